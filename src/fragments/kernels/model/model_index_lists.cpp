// Index lists and multi-index tables of the model: compaction of int64
// index lists into int32 ones, sortedness tests folded into a validity flag,
// linearisation of multi-index tables (plain, range-checked, in permutation
// order), one stable counting sort pass over a table column, and the swap of
// the two inner axes of an int32 block.
//
// Narrowing keeps the low 32 bits; running positions wrap in 32 bits, flat
// indexes are 64-bit sums.  The host orders a table's rows by
//
//     identity permutation into A; for ipass = 0 .. nd-1: pass(A -> B); swap A, B
//     linearise_in_order(A)
//
// each pass counting at key+1 (one-slot counting), so the counters end at
// the bucket ends.  Every kernel is linear in the entries it visits.
#include "frame/frame.hpp"

namespace fragments::model {
namespace {

// ---------------------------------------------------------------- compaction

// count + the number of entries of idxs above zero.
int count_positive(int count, CI64 idxs) {
    i32 r = count;
    for (i32 k = 0; k < idxs.n; ++k)
        if (idxs[k] > 0) r = add32(r, 1);
    return r;
}

// total + the number of entries of nativeidxs at or above zero.
int count_nonnegative(CI64 nativeidxs, int total) {
    i32 r = total;
    for (i32 k = 0; k < nativeidxs.n; ++k)
        if (nativeidxs[k] >= 0) r = add32(r, 1);
    return r;
}

// The entries of idxs above zero, narrowed, appended to out from len;
// returns len advanced.
int gather_positive(CI64 idxs, int len, I32 out) {
    i32 at = len;
    for (i32 k = 0; k < idxs.n; ++k)
        if (idxs[k] > 0) {
            out[at] = low32(idxs[k]);
            at = add32(at, 1);
        }
    return at;
}

// ---------------------------------------------------------------- sortedness

// Whether list[0 .. n-1] strictly increases.
inline bool strictly_increasing(CI64 list, i32 n) noexcept {
    for (i32 i = 1; i < n; ++i)
        if (list[i - 1] >= list[i]) return false;
    return true;
}

// The flag, cleared unless varidxs_[0 .. n-1] strictly increases; fewer
// than two entries give the flag unchanged.
Flag first_n_increasing(int n, CI64 varidxs_, int verified) {
    if (n < 2) return {verified};
    return {verified != 0 && strictly_increasing(varidxs_, n)};
}

// The flag, cleared unless the whole of sp strictly increases.
Flag all_increasing(int ok, CI64 sp) {
    if (sp.n <= 1) return {ok};
    return {ok != 0 && strictly_increasing(sp, sp.n)};
}

// ----------------------------------------------------------- linearisation

// sp[k] = the flat index of table row k under int64 strides, each entry
// widened before its product.
void linearise_rows64(int nd, int nnz, I64 sp, CI32x2 sparsity, CI64 strides) {
    for (i32 k = 0; k < nnz; ++k) {
        i64 f = 0;
        for (int d = 0; d < nd; ++d) f = add64(f, mul64(sparsity(k, d), strides[d]));
        sp[k] = f;
    }
}

// The flat index of row r over the first nd columns: 32-bit products
// widened and summed in 64 bits.
inline i64 row_flat_index(CI32x2 table, i32 r, int nd, CI32 strides) noexcept {
    i64 f = 0;
    for (int d = 0; d < nd; ++d) f = add64(f, mul32(table(r, d), strides[d]));
    return f;
}

// sparsity[i] = the flat index of table row curperm[i].
void linearise_in_order(CI32 curperm, CI32x2 midxs, int n, int nd, I64 sparsity, CI32 strides) {
    for (i32 i = 0; i < n; ++i) sparsity[i] = row_flat_index(midxs, curperm[i], nd, strides);
}

// The flat index of each of the first n rows of sp, its columns checked in
// order against the shape.  The first row with an entry below zero or at or
// above its axis size sets the flag and stops the writes; a flag set on
// entry writes nothing.  Returns the flag.
Flag linearise_checked(int err, int n, CI32 shape, CI32x2 sp, I64 sparsity, CI32 strides) {
    if (err) return {1};
    for (i32 i = 0; i < n; ++i) {
        for (i32 d = 0; d < sp.cols; ++d)
            if (sp(i, d) < 0 || sp(i, d) >= shape[d]) return {1};
        sparsity[i] = row_flat_index(sp, i, sp.cols, strides);
    }
    return {0};
}

// --------------------------------------------------------- counting sort pass

// One stable pass on column e = nd - ipass - 1 (pass 0 sorts by the last
// column), keys in 0 .. shape[e]-1: clear shape[e]+1 counters, count each
// row in storage order at key+1, prefix-sum into bucket starts, scatter the
// rows of curperm into tgtperm.  ptr ends at the bucket ends.
void column_sort_pass(CI32 curperm, int ipass, CI32x2 midxs, int n, int nd, I32 ptr, CI32 shape, I32 tgtperm) {
    const i32 e = sub32(sub32(nd, ipass), 1);
    const i32 K = shape[e];
    for (i64 k = 0; k <= K; ++k) ptr[k] = 0;
    for (i32 r = 0; r < n; ++r) {
        const i64 slot = i64{midxs(r, e)} + 1;
        ptr[slot] = add32(ptr[slot], 1);
    }
    for (i64 k = 1; k <= K; ++k) ptr[k] = add32(ptr[k], ptr[k - 1]);
    for (i32 i = 0; i < n; ++i) {
        const i32 r = curperm[i];
        const i32 key = midxs(r, e);
        tgtperm[ptr[key]] = r;
        ptr[key] = add32(ptr[key], 1);
    }
}

// ------------------------------------------------------------ inner axis swap

// Every h×n block of the [m][h][n] block `in` written transposed, as an n×h
// block, to out from outpos; returns outpos advanced.
int swap_inner_axes(int h, int m, int n, CI32 in, int outpos, I32 out) {
    i32 at = outpos;
    for (i64 i = 0; i < m; ++i)
        for (i64 j = 0; j < n; ++j)
            for (i64 l = 0; l < h; ++l) {
                out[at] = in[(i * h + l) * n + j];
                at = add32(at, 1);
            }
    return at;
}

// The same swap of slackidxs into permidxs from 0, done only when axis is
// before the last axis of shape (only its length is used).
void swap_inner_axes_before_last(int axis, int h, int m, int n, I32 permidxs, CI32 shape, CI32 slackidxs) {
    if (i64{axis} < i64{shape.n} - 1) swap_inner_axes(h, m, n, slackidxs, 0, permidxs);
}

}  // namespace
}  // namespace fragments::model

using namespace fragments;
using namespace fragments::model;

FRAGMENTS_KERNEL(6, "iO", count_positive, count, idxs);
FRAGMENTS_KERNEL(7, "OiO", gather_positive, idxs, len, nativeidxs);
FRAGMENTS_KERNEL(8, "iO", count_positive, count, idxs);
FRAGMENTS_KERNEL(9, "OiO", gather_positive, idxs, len, nativeidxs);
FRAGMENTS_KERNEL(15, "Oi", count_nonnegative, nativeidxs, total);
FRAGMENTS_KERNEL_BIND(16, "iOO", (int len, CI64 nativeidxs, I32 subj), gather_positive(nativeidxs, len, subj));
FRAGMENTS_KERNEL(30, "iOi", first_n_increasing, n, varidxs_, verified);
FRAGMENTS_KERNEL(32, "iO", all_increasing, ok, sp);
FRAGMENTS_KERNEL(34, "iiOOO", linearise_rows64, nd, nnz, sp, sparsity, strides);
FRAGMENTS_KERNEL(51, "iiiOiO", swap_inner_axes, h, m, n, nativeidxs, outpos, permidxs);
FRAGMENTS_KERNEL(54, "iiOOOO", linearise_checked, err, n, shape, sp, sparsity, strides);
FRAGMENTS_KERNEL(57, "OiOiiOOO", column_sort_pass, curperm, ipass, midxs, n, nd, ptr, shape, tgtperm);
FRAGMENTS_KERNEL(58, "OOiiOO", linearise_in_order, curperm, midxs, n, nd, sparsity, strides);
FRAGMENTS_KERNEL(98, "iiiiOOO", swap_inner_axes_before_last, axis, h, m, n, permidxs, shape, slackidxs);
