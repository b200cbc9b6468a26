// Coordinates given three ways, used on native index sets with int64 native
// indexes: multi-index tables (one row of coordinates per element), boxes
// (a half-open range per axis, dense or sparse) and strided slices (a first
// multi-index and a per-axis step).  Also the range checks of coordinates
// against a shape and the element count of a box.
//
// Two-dimensional tables are read and written through both of their strides,
// so column-major and transposed tables work as well as row-major ones.
#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/indexsets/box_gather.hpp"

namespace fragments::indexsets {
namespace {

// ------------------------------------------------------------ building tables

// One multi-index as the first row of midx: midx(0, k) = index[k].
void put_multi_index(CI32 index, I32x2 midx) {
    const i32 n = index.n;
    for (i32 k = 0; k < n; ++k) midx(0, k) = index[k];
}

// A three-column table from one coordinate array per axis; len(i0) rows.
void table_from_three_axes(CI32 i0, CI32 i1, CI32 i2, I32x2 midxs) {
    const i32 n = i0.n;
    for (i32 i = 0; i < n; ++i) {
        midxs(i, 0) = i0[i];
        midxs(i, 1) = i1[i];
        midxs(i, 2) = i2[i];
    }
}

// A two-column table from one coordinate array per axis; len(i0) rows.
void table_from_two_axes(CI32 i0, CI32 i1, I32x2 midxs) {
    const i32 n = i0.n;
    for (i32 i = 0; i < n; ++i) {
        midxs(i, 0) = i0[i];
        midxs(i, 1) = i1[i];
    }
}

// ------------------------------------------------------------------- checks

// Error flag (OR-ed): set when any coordinate of the table lies outside
// 0 .. shape[k]-1 on its axis.  Every entry is examined.
Flag check_table_in_shape(int invalid, CI32x2 midxs, CI32 shape) {
    int flag = invalid;
    for (i32 i = 0; i < midxs.rows; ++i)
        for (i32 k = 0; k < midxs.cols; ++k) {
            const i32 v = midxs(i, k);
            if (v < 0 || v >= shape[k]) flag = 1;
        }
    return Flag{flag};
}

// Error flag (OR-ed): set when any index lies outside 0 .. shape[0]-1.
Flag check_indexes_in_axis0(CI32 idxs, int invalid, CI32 shape) {
    int flag = invalid;
    const i32 n = idxs.n;
    if (n > 0) {
        const i32 size = shape[0];
        for (i32 i = 0; i < n; ++i) {
            const i32 v = idxs[i];
            if (v < 0 || v >= size) flag = 1;
        }
    }
    return Flag{flag};
}

// ------------------------------------------------------ pick by multi-index

// init + sum of midxs(row, k) * strides[k] over k < nd, in 64 bits.
inline i64 row_offset(i64 init, CI32x2 midxs, i32 row, int nd, CI64 strides) {
    i64 off = init;
    for (int k = 0; k < nd; ++k) off = add64(off, mul64(midxs(row, k), strides[k]));
    return off;
}

// idxs[i] = nativeidxs[flat offset of row i]; one row per picked element.
void pick_by_multi_index(I64 idxs, CI32x2 midxs, CI64 nativeidxs, int nd, CI64 strides) {
    for (i32 i = 0; i < midxs.rows; ++i) idxs[i] = nativeidxs[row_offset(0, midxs, i, nd, strides)];
}

// ----------------------------------------------------------- strided slices

// init + the flat offset of the first multi-index, over len(step) axes.
long long strided_first_offset(CI32 firstidx, long long init, CI32 step, CI64 strides) {
    const i32 m = step.n;
    i64 off = init;
    for (i32 k = 0; k < m; ++k) off = add64(off, mul64(firstidx[k], strides[k]));
    return off;
}

// stepinit + the flat distance between consecutive elements of the slice.
long long strided_step(CI32 step, long long stepinit, CI64 strides) {
    const i32 m = step.n;
    i64 off = stepinit;
    for (i32 k = 0; k < m; ++k) off = add64(off, mul64(step[k], strides[k]));
    return off;
}

// residxs[i] = nativeidxs[slicefirst + i * slicestep] for i < nelem.
void strided_gather(CI64 nativeidxs, int nelem, I64 residxs, long long slicefirst, long long slicestep) {
    i64 pos = slicefirst;
    for (int i = 0; i < nelem; ++i) {
        residxs[i] = nativeidxs[pos];
        pos = add64(pos, slicestep);
    }
}

// ---------------------------------------------------------------- box slices

// Split flat index x into key[0 .. nd-1]: remainders from the last axis
// towards axis 1, key[0] the quotient left (not reduced by shape[0]).
// shape[k] is read again for the quotient, after the write of key[k].
inline void decode_flat_index(i64 x, I32 key, int nd, CI32 shape) {
    for (int k = nd - 1; k >= 1; --k) {
        key[k] = low32(rem64(x, shape[k]));
        x = div64(x, shape[k]);
    }
    key[0] = low32(x);
}

// Whether the decoded key lies in the box on every axis (axis 0 first,
// stopping at the first axis outside).
inline bool key_inside(CI32 first, CI32 key, CI32 last, int nd) {
    for (int k = 0; k < nd; ++k) {
        const i32 v = key[k];
        if (v < first[k] || v >= last[k]) return false;
    }
    return true;
}

// The one traversal of the sparse box slice, shared by its size and build
// passes: inside(i) for every stored element i, in input order, whose flat
// index sparsity[i] decodes (into key) to a point of the box.  A shape
// without axes (nd <= 0) has nothing to decode and every element lies in
// the empty box; key is then not written.  O(n * nd), nd-1 divisions per
// element.
template <class Inside>
inline void walk_sparse_box(CI32 first, I32 key, CI32 last, int nd, CI32 shape, CI64 sparsity, Inside inside) {
    const i32 n = sparsity.n;
    for (i32 i = 0; i < n; ++i) {
        if (nd >= 1) {
            decode_flat_index(sparsity[i], key, nd, shape);
            if (!key_inside(first, key, last, nd)) continue;
        }
        inside(i);
    }
}

// Size pass of the sparse box slice: ninside plus the number of stored
// elements inside the box.
int sparse_box_count(CI32 first, I32 key, CI32 last, int nd, int ninside, CI32 shape, CI64 sparsity) {
    i32 count = ninside;
    walk_sparse_box(first, key, last, nd, shape, sparsity, [&](i32) { count = add32(count, 1); });
    return count;
}

// Build pass of the sparse box slice: each inside element's native index
// and its flat index inside the box (row-major over sliceshape, 32-bit)
// written at idxpos, in input order; returns idxpos advanced.
int sparse_box_build(CI32 first, int idxpos, I64 idxs, I32 key, CI32 last, CI64 nativeidxs, int nd, CI32 shape,
                     CI32 sliceshape, I64 sp, CI64 sparsity) {
    i32 pos = idxpos;
    walk_sparse_box(first, key, last, nd, shape, sparsity, [&](i32 i) {
        idxs[pos] = nativeidxs[i];
        i32 f = 0;
        for (int k = 0; k < nd; ++k) f = add32(mul32(f, sliceshape[k]), sub32(key[k], first[k]));
        sp[pos] = f;
        pos = add32(pos, 1);
    });
    return pos;
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments;
using namespace fragments::indexsets;
using fragments::common::row_major_strides64;

FRAGMENTS_KERNEL(170, "OO", put_multi_index, index, midx);
FRAGMENTS_KERNEL(171, "OOOO", table_from_three_axes, i0, i1, i2, midxs);
FRAGMENTS_KERNEL(172, "OOO", table_from_two_axes, i0, i1, midxs);
FRAGMENTS_KERNEL(173, "iOO", check_table_in_shape, invalid, midxs, shape);
FRAGMENTS_KERNEL(174, "iOO", row_major_strides64, nd, shape, strides);
FRAGMENTS_KERNEL(175, "OOOiO", pick_by_multi_index, idxs, midxs, nativeidxs, nd, strides);
// The flat offset of row elem of the table, added to init.
FRAGMENTS_KERNEL_BIND(176, "iLOiO", (int elem, long long init, CI32x2 midxs, int nd, CI64 strides),
                      row_offset(init, midxs, elem, nd, strides));
FRAGMENTS_KERNEL_BIND(177, "iLOiO", (int elem, long long init, CI32x2 midxs, int nd, CI64 strides),
                      row_offset(init, midxs, elem, nd, strides));
FRAGMENTS_KERNEL(178, "OiO", check_indexes_in_axis0, idxs, invalid, shape);
FRAGMENTS_KERNEL(179, "iOO", row_major_strides64, nd, shape, strides);
FRAGMENTS_KERNEL(180, "OLOO", strided_first_offset, firstidx, init, step, strides);
FRAGMENTS_KERNEL(181, "OLO", strided_step, step, stepinit, strides);
FRAGMENTS_KERNEL(182, "OiOLL", strided_gather, nativeidxs, nelem, residxs, slicefirst, slicestep);
FRAGMENTS_KERNEL(183, "OOii", box::box_size, first, last, nd, size);
FRAGMENTS_KERNEL(184, "OOOiiOO", sparse_box_count, first, key, last, nd, ninside, shape, sparsity);
FRAGMENTS_KERNEL(185, "OiOOOOiOOOO", sparse_box_build,
                 first, idxpos, idxs, key, last, nativeidxs, nd, shape, sliceshape, sp, sparsity);
// Dense box slice: the native indexes of the box's points in row-major order.
FRAGMENTS_KERNEL(186, "OOOiOOi", box::gather_box<i64>, first, last, nativeidxs, nd, shape, sliceidxs, slicesize);
