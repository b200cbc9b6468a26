// Triplet matrices (subi, subj, val): building them from dense data and
// diagonal patterns, block offsets, value scaling, zero dropping, range
// checks, extents, row starts, and scattering back into dense storage.
//
// Builders write entries in the order of their input and return their write
// position advanced; they never sort or merge.  Row and column indexes and
// the positions built from them are 32-bit and wrap; positions into the
// entry arrays that the host passes as int64 stay 64-bit.
#include "frame/frame.hpp"
#include "kernels/sparse/dense_scatter.hpp"

namespace fragments::sparse {
namespace {

// out[k] = scale * in[k] for k < size; size <= 0 writes nothing.
// Linear: O(size).
void scale_values(F64 out, double scale, int size, CF64 in) {
    for (int k = 0; k < size; ++k) out[k] = scale * in[k];
}

// acc plus the first n block extents, wrapping in 32 bits: with acc = 0 the
// first row (or column) of block n of a block matrix.  Linear: O(n).
int block_offset(int acc, CI32 dims, int n) {
    for (int k = 0; k < n; ++k) acc = add32(acc, dims[k]);
    return acc;
}

// The diagonal positions (msubi[k], msubi[k]), k < diaglen, of a pattern
// placed in a block whose top-left corner is (offi, offj), written as
// pattern entries from dstpos on.  Linear: O(diaglen).
void place_block_diagonal(long long diaglen, long long dstpos, CI32 msubi, int offi, int offj, I32 subi,
                          I32 subj) {
    for (long long k = 0; k < diaglen; ++k) {
        const i64 dst = add64(dstpos, k);
        subi[dst] = add32(offi, msubi[k]);
        subj[dst] = add32(offj, msubi[k]);
    }
}

// Every position of the m x n dense matrix `data` as an entry, zeros
// included, row-major from pos on; values copied as they are.  Returns the
// position after the last entry.  Linear: O(m n).
int dense_to_triplets(CF64x2 data, int m, int n, int pos, I32 subi, I32 subj, F64 val) {
    for (int j = 0; j < m; ++j) {
        for (int k = 0; k < n; ++k) {
            subi[pos] = j;
            subj[pos] = k;
            val[pos] = data(j, k);
            pos = add32(pos, 1);
        }
    }
    return pos;
}

// The pattern of a full m x n matrix, row-major from pos on.  Returns the
// position after the last entry.  Linear: O(m n).
int dense_pattern(int m, int n, int pos, I32 subi, I32 subj) {
    for (int j = 0; j < m; ++j) {
        for (int k = 0; k < n; ++k) {
            subi[pos] = j;
            subj[pos] = k;
            pos = add32(pos, 1);
        }
    }
    return pos;
}

// An m x n row-major block of `data` starting at pos, stored column-major
// into newdata with leading dimension ld: newdata[i + j ld] = row i, column j.
// Returns the position in `data` just after the block.  Linear: O(m n).
int block_to_column_major(CF64 data, int m, int n, F64 newdata, int pos, int ld) {
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) newdata[add32(i, mul32(j, ld))] = data[add32(pos, j)];
        if (n > 0) pos = add32(pos, n);
    }
    return pos;
}

// The largest row and column index among the first n entries, or the
// extents passed in when they are larger.  Linear: O(n).
std::tuple<int, int> triplet_extents(int maxi, int maxj, int n, CI32 subi, CI32 subj) {
    for (int k = 0; k < n; ++k) {
        if (subi[k] > maxi) maxi = subi[k];
        if (subj[k] > maxj) maxj = subj[k];
    }
    return {maxi, maxj};
}

// Error flag, OR-ed: set when any of the first nnz entries lies outside the
// m x n index range.  Linear: O(nnz).
Flag triplet_range_error(int m, int n, long long nnz, int err, CI32 subi, CI32 subj) {
    if (err) return Flag{err};
    for (long long k = 0; k < nnz; ++k) {
        const i32 i = subi[k];
        const i32 j = subj[k];
        if (i < 0 || i >= m || j < 0 || j >= n) return Flag{1};
    }
    return Flag{0};
}

// nnz plus the number of nonzero values (NaN, 0.0 and -0.0 are zero) over
// the whole of val.  Linear: O(len).
int count_nonzero_values(int nnz, CF64 val) {
    for (i32 k = 0; k < val.n; ++k)
        if (nonzero(val[k])) nnz = add32(nnz, 1);
    return nnz;
}

// Copies the entries of (subi_, subj_, val_) whose value is nonzero to
// (subi, subj, val) from pos on, in their order; returns the position after
// the last kept entry.  Counts exactly what count_nonzero_values counts.
// Linear: O(len).
int drop_zero_entries(int pos, I32 subi, CI32 subi_, I32 subj, CI32 subj_, F64 val, CF64 val_) {
    for (i32 k = 0; k < val_.n; ++k) {
        const f64 v = val_[k];
        if (!nonzero(v)) continue;
        val[pos] = v;
        subj[pos] = subj_[k];
        subi[pos] = subi_[k];
        pos = add32(pos, 1);
    }
    return pos;
}

// Row starts of entries sorted by row from pos on: ptrb[i] = first entry of
// row i for i < m (an empty row gets the start of the next one; ptrb[m] is
// left to the caller).  Returns the position after row m-1.
// Linear: O(m + entries scanned).
long long row_starts(int m, long long nnz, long long pos, I64 ptrb, CI32 subi) {
    for (int i = 0; i < m; ++i) {
        ptrb[i] = pos;
        while (pos < nnz && subi[pos] == i) ++pos;
    }
    return pos;
}

}  // namespace
}  // namespace fragments::sparse

using namespace fragments::sparse;

FRAGMENTS_KERNEL(600, "OdiO", scale_values, new_uval, scale, size, uval);
FRAGMENTS_KERNEL(601, "OdiO", scale_values, new_vval, scale, size, vval);
FRAGMENTS_KERNEL(617, "LLOiiOO", place_block_diagonal, diaglen, dstpos, msubi, offi, offj, subi, subj);
FRAGMENTS_KERNEL(618, "iOi", block_offset, acc, idims, n);
FRAGMENTS_KERNEL(619, "iOi", block_offset, acc, jdims, n);
FRAGMENTS_KERNEL(620, "OiiiOOO", dense_to_triplets, data, m, n, pos, subi, subj, val);
FRAGMENTS_KERNEL(621, "iiiOO", triplet_extents, maxi, maxj, n, subi, subj);
FRAGMENTS_KERNEL(622, "iiiOO", triplet_extents, maxi, maxj, n, subi, subj);
FRAGMENTS_KERNEL(623, "OiiOii", block_to_column_major, data, m, n, newdata, pos, ld);
FRAGMENTS_KERNEL(624, "iiiOO", dense_pattern, m, n, pos, subi, subj);
FRAGMENTS_KERNEL(625, "iiLiOO", triplet_range_error, m, n, nnz, err, subi_, subj_);
FRAGMENTS_KERNEL(626, "iO", count_nonzero_values, nnz, val_);
FRAGMENTS_KERNEL(627, "iOOOOOO", drop_zero_entries, pos, subi, subi_, subj, subj_, val, val_);
FRAGMENTS_KERNEL(628, "iLLOO", row_starts, m, nnz, pos, ptrb, subi);
FRAGMENTS_KERNEL(629, "iOOOO", scatter_to_dense, ncols, r, subi, subj, val);
