// Native index sets between their sparse and dense forms: spreading values
// of stored elements, the two-dimensional transpose, dense blocks appended
// to a sparse set, blocks laid into one combined array, a sparse set
// scattered by flat index, and int32 native indexes widened to int64.
//
// A sparse set stores one native index and one int64 flat index per stored
// element; an absent flat index array means the set is dense.  Flat indexes
// and positions are the host's and are used as given.
#include "frame/frame.hpp"
#include "element_copies.hpp"
#include "kernels/common/counting_sort.hpp"

namespace fragments::indexsets {
namespace {

// spread_res[sparsity[i]] = res[i] for each of the len(nativeidxs) stored
// elements; nativeidxs gives only the count.  O(n).
void spread_values(CI64 nativeidxs, CF64 res, CI64 sparsity, F64 spread_res) {
    const i32 n = nativeidxs.n;
    for (i32 i = 0; i < n; ++i) spread_res[sparsity[i]] = res[i];
}

// Transpose of a (rows, cols) set: element (r, c) moves to flat index
// c*rows + r.  Sparse (sparsity given): one-slot counting by input column,
// stable within a column, so a sorted input gives a sorted sp; O(n + cols).
// A column count <= 0 leaves no column to place an element in: nothing is
// written.  Dense: idxs is written in ascending position; O(rows*cols).
void transpose_2d(I64 idxs, CI64 nativeidxs, CI32 shape, I64 sp, CI64 sparsity) {
    const i32 rows = shape[0];
    const i32 cols = shape[1];
    if (sparsity.data) {
        const i32 n = sparsity.n;
        if (n <= 0 || cols <= 0) return;
        Scratch<i32> counter(static_cast<long long>(cols) + 1);
        common::count_keys(counter, n, [&](i64 i) { return rem64(sparsity[i], cols) + 1; });
        common::prefix_counts(counter, cols);
        common::scatter_keys<common::Advance::from_place>(
            counter, n, [&](i64 i) { return rem64(sparsity[i], cols); },
            [&](i64 i, i32 p) {
                const i64 e = sparsity[i];
                idxs[p] = nativeidxs[i];
                sp[p] = add64(div64(e, cols), mul64(rows, rem64(e, cols)));
            });
        return;
    }
    std::ptrdiff_t out = 0;
    for (i32 c = 0; c < cols; ++c)
        for (i32 r = 0; r < rows; ++r) idxs[out++] = nativeidxs[static_cast<std::ptrdiff_t>(r) * cols + c];
}

// A dense block of len(thisnidxs) elements appended to a sparse set: flat
// indexes 0 .. n-1 at sparsitypos, the native indexes at nativepos.
void append_dense_block(I64 nativeidxs, int nativepos, I64 sparsity, int sparsitypos, CI64 thisnidxs) {
    const i32 n = thisnidxs.n;
    for (i32 i = 0; i < n; ++i) {
        sparsity[static_cast<std::ptrdiff_t>(sparsitypos) + i] = i;
        nativeidxs[static_cast<std::ptrdiff_t>(nativepos) + i] = thisnidxs[i];
    }
}

// A dense set's native indexes copied into the combined array at nindexpos.
void copy_block(CI64 nativeidxs, I64 nindex, int nindexpos) {
    copy_forward(nindex, nindexpos, nativeidxs, 0, nativeidxs.n);
}

// count zeros into the combined array at nindexpos.
void zero_block(int count, I64 nindex, int nindexpos) { fill(nindex, nindexpos, i64{0}, count); }

// A sparse set's native indexes placed by flat index inside the block at
// nindexpos; positions no element reaches keep their values.
void scatter_block(CI64 nativeidxs, I64 nindex, int nindexpos, CI64 sparsity) {
    const i32 n = sparsity.n;
    for (i32 i = 0; i < n; ++i) nindex[add64(sparsity[i], nindexpos)] = nativeidxs[i];
}

// idxs[sparsity[i]] = nativeidxs[i] over the length of nativeidxs.
void scatter_by_native_count(I64 idxs, CI64 nativeidxs, CI64 sparsity) {
    const i32 n = nativeidxs.n;
    for (i32 i = 0; i < n; ++i) idxs[sparsity[i]] = nativeidxs[i];
}

// idxs[sparsity[i]] = nativeidxs[i] over the length of sparsity.
void scatter_by_sparsity_count(I64 idxs, CI64 nativeidxs, CI64 sparsity) {
    const i32 n = sparsity.n;
    for (i32 i = 0; i < n; ++i) idxs[sparsity[i]] = nativeidxs[i];
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments::indexsets;

FRAGMENTS_KERNEL(167, "OOOO", spread_values, nativeidxs, res, sparsity, spread_res);
FRAGMENTS_KERNEL(168, "OOOO", spread_values, nativeidxs, res, sparsity, spread_res);
FRAGMENTS_KERNEL(169, "OOOOO", transpose_2d, idxs, nativeidxs, shape, sp, sparsity);
FRAGMENTS_KERNEL(187, "OiOiO", append_dense_block, nativeidxs, nativepos, sparsity, sparsitypos, thisnidxs);
FRAGMENTS_KERNEL(188, "OOi", copy_block, nativeidxs, nindex, nindexpos);
FRAGMENTS_KERNEL(190, "iOi", zero_block, count, nindex, nindexpos);
FRAGMENTS_KERNEL(191, "OOiO", scatter_block, nativeidxs, nindex, nindexpos, sparsity);
FRAGMENTS_KERNEL(193, "OOO", scatter_by_native_count, idxs, nativeidxs, sparsity);
FRAGMENTS_KERNEL(194, "OOO", scatter_by_sparsity_count, idxs, nativeidxs, sparsity);
FRAGMENTS_KERNEL(195, "OOO", scatter_by_sparsity_count, idxs, nativeidxs, sparsity);
FRAGMENTS_KERNEL(201, "OO", copies::widen_native_indexes, nativeidxs, r);
