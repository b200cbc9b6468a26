// Sparse matrix assembly: counting sort passes that order the entries of a
// triplet matrix (subi, subj, val) by column and then by row, the count of
// its distinct positions, the merge that sums repeated positions, the
// transposing scatter, and one merge step of a merge sort.  The host drives
// the finishing of an nrows x ncols matrix of nnz entries:
//
//     clear cptrb (ncols + 2 slots) and rptrb (nrows + 2 slots)
//     count columns; prefix cptrb over ncols; scatter by column -> cols
//     count rows; prefix rptrb over nrows; scatter by row in column order -> rows
//     nout = count distinct positions from 1
//     write entry rows[0] at output position 0; merge duplicates from nout = 1
//
// The bucket pointer arrays use two-slot counting: a key b is counted at
// slot b + 2, the prefix turns slot b + 1 into the first position of bucket
// b, and the scatter advances slot b + 1, leaving slots 0 .. nb as start
// pointers.  The transposing scatter instead takes start pointers as they
// stand and advances slot j itself.
//
// Entry numbers are int32 (fewer than 2^31 entries); pointer slots and
// positions are int64; key + 1 and key + 2 are formed in 64 bits.  Every
// kernel is linear in its entries plus its buckets.
#include "frame/frame.hpp"

namespace fragments::sparse {
namespace {

// Slot of key b at `shift` (1: scatter cursor, 2: count) of a bucket
// pointer array.
inline i64 slot(i32 b, int shift) noexcept { return i64{b} + shift; }

// The walks over a permutation ask for the entries they will gather this
// many iterations ahead: entry numbers arrive in random order, so each
// gather is a cache miss, and asking early lets many of them overlap.  The
// look-ahead reads only slots the walk itself reads later and writes
// nothing, so what the kernels write is unchanged.
constexpr i64 kAhead = 24;

// Asks for the cache line of a[k], to be read (or written) soon.
template <class T>
inline void prefetch(Array<T> a, i64 k) noexcept {
    __builtin_prefetch(&a[k], std::is_const_v<T> ? 0 : 1);
}

// ptr[keys[k] + 2] += 1 for k < nnz.
inline void count_keys(I64 ptr, long long nnz, CI32 keys) noexcept {
    for (long long k = 0; k < nnz; ++k) {
        const i64 s = slot(keys[k], 2);
        ptr[s] = add64(ptr[s], 1);
    }
}

// Counts entries by column and by row in one pass over the entries.
void count_columns_and_rows(I64 cptrb, long long nnz, I64 rptrb, CI32 subi, CI32 subj) {
    for (long long k = 0; k < nnz; ++k) {
        const i64 c = slot(subj[k], 2);
        cptrb[c] = add64(cptrb[c], 1);
        const i64 r = slot(subi[k], 2);
        rptrb[r] = add64(rptrb[r], 1);
    }
}

void count_columns(I64 cptrb, long long nnz, CI32 subj) { count_keys(cptrb, nnz, subj); }

void count_rows(long long nnz, I64 rptrb, CI32 subi) { count_keys(rptrb, nnz, subi); }

// ptr[s + 1] += ptr[s] for s = 1 .. n-1: with n = nb, slot b + 1 becomes the
// first position of bucket b; with n = nb + 1 slot nb + 1 the total too.
// Slots 0 and 1 are left alone.
void prefix_buckets(I64 ptr, int n) {
    for (i64 s = 1; s < n; ++s) ptr[s + 1] = add64(ptr[s + 1], ptr[s]);
}

// Stable scatter of the entry numbers by column: cols[cptrb[subj[k] + 1]++]
// = k.  Afterwards cptrb[0 .. ncols] are start pointers by column.
void scatter_by_column(I32 cols, I64 cptrb, long long nnz, CI32 subj) {
    for (long long k = 0; k < nnz; ++k) {
        if (k + kAhead < nnz) prefetch(cols, cptrb[slot(subj[k + kAhead], 1)]);
        const i64 s = slot(subj[k], 1);
        const i64 p = cptrb[s];
        cols[p] = low32(k);
        cptrb[s] = add64(p, 1);
    }
}

// Stable scatter by row of the entry numbers taken column by column from
// cols: rows lists the entries in (row, column, entry number) order and
// rptrb[0 .. nrows] become start pointers by row.
void scatter_by_row_in_column_order(CI32 cols, CI64 cptrb, int ncols, I32 rows, I64 rptrb, CI32 subi) {
    const i64 last = ncols > 0 ? cptrb[ncols] : 0;  // the walk reads cols below this
    for (int j = 0; j < ncols; ++j) {
        const i64 end = cptrb[i64{j} + 1];
        for (i64 k = cptrb[j]; k < end; ++k) {
            if (k + kAhead < last) prefetch(subi, cols[k + kAhead]);
            const i32 t = cols[k];
            const i64 s = slot(subi[t], 1);
            const i64 p = rptrb[s];
            rows[p] = t;
            rptrb[s] = add64(p, 1);
        }
    }
}

// nout plus the number of neighbours in rows order whose positions differ:
// with nout = 1 the number of distinct positions.
int count_distinct_positions(long long nnz, int nout, CI32 rows, CI32 subi, CI32 subj) {
    if (nnz < 2) return nout;
    i32 t = rows[0];
    i32 pi = subi[t], pj = subj[t];
    for (long long k = 1; k < nnz; ++k) {
        if (k + kAhead < nnz) {
            prefetch(subi, rows[k + kAhead]);
            prefetch(subj, rows[k + kAhead]);
        }
        t = rows[k];
        const i32 i = subi[t], j = subj[t];
        if (i != pi || j != pj) nout = add32(nout, 1);
        pi = i;
        pj = j;
    }
    return nout;
}

// Walks the entries in rows order and sums each run of one position into
// the last entry written (at nout - 1, the first one written by the caller),
// appending an entry at each new position.  Returns the entry count; counts
// exactly what count_distinct_positions counts.
int merge_duplicates(int nout, long long nnz, CI32 rows, CI32 subi, CI32 subj, I32 tsubi, I32 tsubj, F64 tval,
                     CF64 val) {
    for (long long k = 1; k < nnz; ++k) {
        if (k + kAhead < nnz) {
            const i32 ahead = rows[k + kAhead];
            prefetch(subi, ahead);
            prefetch(subj, ahead);
            prefetch(val, ahead);
        }
        const i32 t = rows[k];
        const i32 last = sub32(nout, 1);
        if (subi[t] == tsubi[last] && subj[t] == tsubj[last]) {
            tval[last] = tval[last] + val[t];
        } else {
            tsubi[nout] = subi[t];
            tsubj[nout] = subj[t];
            tval[nout] = val[t];
            nout = add32(nout, 1);
        }
    }
    return nout;
}

// Scatters the entries of each row i (positions [rptrb[i], rptrb[i+1]) of
// subj and val) to the cursor of their column, cptrb[j], which starts at
// the column's first output position and ends at its end.  The output is
// ordered by column and, within a column, by row: read with tsubj as the
// row it is the transpose in row-major order.
template <class T>
void transposing_scatter(I64 cptrb, int nrows, CI64 rptrb, CI32 subj, Array<T> tsubi, Array<T> tsubj, F64 tval,
                         CF64 val) {
    for (int i = 0; i < nrows; ++i) {
        const i64 end = rptrb[i64{i} + 1];
        for (i64 k = rptrb[i]; k < end; ++k) {
            const i32 j = subj[k];
            const i64 p = cptrb[j];
            tsubi[p] = i;
            tsubj[p] = j;
            tval[p] = val[k];
            cptrb[j] = add64(p, 1);
        }
    }
}

// One merge of the runs src[left, mid) and src[mid, right), each ordered by
// vals[item], into tgt[left, right).  On equal keys the right run's item
// goes first.
void merge_step(int left, int mid, int right, CI32 src, I32 tgt, CI32 vals) {
    i32 i = left, j = mid, f = left;
    while (i < mid && j < right) {
        if (vals[src[i]] < vals[src[j]]) {
            tgt[f] = src[i];
            ++i;
        } else {
            tgt[f] = src[j];
            ++j;
        }
        f = add32(f, 1);
    }
    for (; i < mid; ++i, f = add32(f, 1)) tgt[f] = src[i];
    for (; j < right; ++j, f = add32(f, 1)) tgt[f] = src[j];
}

}  // namespace
}  // namespace fragments::sparse

using namespace fragments;
using namespace fragments::sparse;

// Counting, two-slot: both arrays at once, by column, by row.
FRAGMENTS_KERNEL(121, "OLOOO", count_columns_and_rows, cptrb, nnz, rptrb, subi, subj);
FRAGMENTS_KERNEL(125, "OLOOO", count_columns_and_rows, cptrb, nnz, rptrb, subi, subj);
FRAGMENTS_KERNEL(129, "OLO", count_columns, cptrb, nnz, subj);
FRAGMENTS_KERNEL(132, "LOO", count_rows, nnz, rptrb, subi);
// Prefix over row buckets (count first) and over column buckets.
FRAGMENTS_KERNEL_BIND(122, "iO", (int n, I64 rptrb), prefix_buckets(rptrb, n));
FRAGMENTS_KERNEL_BIND(126, "iO", (int n, I64 rptrb), prefix_buckets(rptrb, n));
FRAGMENTS_KERNEL_BIND(133, "iO", (int n, I64 rptrb), prefix_buckets(rptrb, n));
FRAGMENTS_KERNEL(123, "Oi", prefix_buckets, cptrb, n);
FRAGMENTS_KERNEL(127, "Oi", prefix_buckets, cptrb, n);
FRAGMENTS_KERNEL(130, "Oi", prefix_buckets, cptrb, n);
// Scatters, distinct count and duplicate merge.
FRAGMENTS_KERNEL(131, "OOLO", scatter_by_column, cols, cptrb, nnz, subj);
FRAGMENTS_KERNEL(134, "OOiOOO", scatter_by_row_in_column_order, cols, cptrb, ncols, rows, rptrb, subi);
FRAGMENTS_KERNEL(135, "LiOOO", count_distinct_positions, nnz, nout, rows, subi, subj);
FRAGMENTS_KERNEL(136, "iLOOOOOOO", merge_duplicates, nout, nnz, rows, subi, subj, tsubi, tsubj, tval, val);
// Transposing scatter with int64 and with int32 output indexes.
FRAGMENTS_KERNEL(124, "OiOOOOOO", transposing_scatter<i64>, cptrb, nrows, rptrb, subj, tsubi, tsubj, tval, val);
FRAGMENTS_KERNEL(128, "OiOOOOOO", transposing_scatter<i32>, cptrb, nrows, rptrb, subj, tsubi, tsubj, tval, val);
FRAGMENTS_KERNEL(137, "iiiOOO", merge_step, left, mid, right, src, tgt, vals);
