// Index sets of three views of a variable: the squeeze (axes of size 1
// dropped from a shape), the axis permutation of a dense native index array,
// and repeats of a pattern along a new outer, inner or middle axis (sparse:
// flat and native indexes; dense: native indexes), with the shape steps the
// host builds their result shapes from.
//
//     transpose:  pstrides[nd-1] = 1; strides(perm) -> pstrides;
//                 dense(nativeidxs) -> residxs   or   positions -> ressp,
//                 then the coordinate sort orders ressp
//     repeats:    cur = repeat(..., cur) for each piece of the result; the
//                 middle-axis repeat lists its result by source element, and
//                 the coordinate sort orders it
//
// Widths: the transpose splits and sums in 32 bits; the sparse repeats
// widen every scalar and compute positions and flat indexes in 64 bits (the
// position they return keeps its low 32 bits); the dense repeat and the
// shape steps are 32-bit.
#include "frame/frame.hpp"
#include "kernels/common/shape_axes.hpp"
#include "kernels/common/shape_products.hpp"

namespace fragments::indexsets {
namespace {

// ------------------------------------------------------------------- squeeze

// rnd plus the number of axes k < nd whose size is not 1.
int count_non_unit_axes(int nd, int rnd, CI32 shape) {
    for (int k = 0; k < nd; ++k)
        if (shape[k] != 1) rnd = add32(rnd, 1);
    return rnd;
}

// The sizes other than 1 of shape[0 .. nd-1], in order, into realshape
// (zero and negative sizes are kept); nothing else of realshape is written.
void drop_unit_axes(int nd, I32 realshape, CI32 shape) {
    std::ptrdiff_t j = 0;
    for (int k = 0; k < nd; ++k)
        if (shape[k] != 1) realshape[j++] = shape[k];
}

// --------------------------------------------------------------- transpose

// pstrides[k] = shape[perm[k+1]] · pstrides[k+1] for k = nd-2 down to 0
// (64-bit): row-major strides of the permuted shape below the preset last.
void permuted_strides(int nd, CI32 perm, I64 pstrides, CI32 shape) {
    for (int k = nd - 2; k >= 0; --k) pstrides[k] = mul64(i64{shape[perm[k + 1]]}, pstrides[k + 1]);
}

// place(i, t) for each source element i < nelem, t its flat index in the
// permuted shape: i split into its multi-index in shape (last axis
// fastest) in the nd-entry scratch, then t = Σ idx[perm[k]] · pstrides[k],
// all in 32-bit arithmetic.  With nd ≤ 0, t = 0.
template <class Place>
void walk_permuted_positions(int nd, int nelem, CI32 perm, CI64 pstrides, CI32 shape, Place place) {
    Scratch<i32> idx(nd);
    for (i32 i = 0; i < nelem; ++i) {
        i32 w = i;
        for (int k = nd - 1; k >= 0; --k) {
            idx[k] = rem32(w, shape[k]);
            w = div32(w, shape[k]);
        }
        i32 t = 0;
        for (int k = 0; k < nd; ++k) t = add32(t, mul32(idx[perm[k]], low32(pstrides[k])));
        place(i, t);
    }
}

// residxs[t] = nativeidxs[i]: the dense array in the permuted shape.
void transpose_dense(CI64 nativeidxs, int nd, int nelem, CI32 perm, CI64 pstrides, I64 residxs, CI32 shape) {
    walk_permuted_positions(nd, nelem, perm, pstrides, shape, [&](i32 i, i32 t) { residxs[t] = nativeidxs[i]; });
}

// ressp[i] = t: each element's flat index in the permuted shape, in source
// order (unsorted).
void transposed_positions(int nd, int nelem, CI32 perm, CI64 pstrides, I64 ressp, CI32 shape) {
    walk_permuted_positions(nd, nelem, perm, pstrides, shape, [&](i32 i, i32 t) { ressp[i] = t; });
}

// ---------------------------------------------------------- sparse repeats

// ncopy copies of the pattern along a new outermost axis, copy c shifted by
// c · blocksize, written from cur on.  Returns the position after the last.
int repeat_outer(long long blocksize, int cur, int ncopy, int nelem, I64 rnativeidxs, I64 rsp, CI64 tnativeidxs,
                 CI64 tsp) {
    if (ncopy <= 0 || nelem <= 0) return cur;
    i64 at = cur;
    for (i64 c = 0; c < ncopy; ++c) {
        const i64 shift = mul64(c, blocksize);
        for (i32 j = 0; j < nelem; ++j) {
            rsp[add64(at, j)] = add64(shift, tsp[j]);
            rnativeidxs[add64(at, j)] = tnativeidxs[j];
        }
        at = add64(at, nelem);
    }
    return low32(at);
}

// Each element repeated ncopy times along a new innermost axis: flat index
// x becomes x · ncopy + q.  Returns the position after the last.
int repeat_inner(int cur, int ncopy, int nelem, I64 rnativeidxs, I64 rsp, CI64 tnativeidxs, CI64 tsp) {
    if (ncopy <= 0) return cur;
    i64 at = cur;
    for (i32 k = 0; k < nelem; ++k) {
        const i64 x = mul64(tsp[k], ncopy);
        const i64 v = tnativeidxs[k];
        for (i64 q = 0; q < ncopy; ++q) {
            rsp[at] = add64(x, q);
            rnativeidxs[at] = v;
            at = add64(at, 1);
        }
    }
    return low32(at);
}

// Each element repeated ncopy times along a middle axis: flat index x
// splits into an outer part x / split0, a middle coordinate
// (x / split1) % b1 and an inner part x % b2; copy q lands at
// ostride · outer + b2 · middle + inner + q · b1 · b2.  The result runs by
// source element, not by flat index.  Returns the position after the last.
int repeat_middle(int b1, int b2, int cur, int ncopy, int nelem, int ostride, I64 rnativeidxs, I64 rsp, int split0,
                  int split1, CI64 tnativeidxs, CI64 tsp) {
    if (ncopy <= 0) return cur;
    const i64 step = mul64(b1, b2);
    i64 at = cur;
    for (i32 k = 0; k < nelem; ++k) {
        const i64 x = tsp[k];
        i64 base = mul64(ostride, div64(x, split0));
        base = add64(base, mul64(b2, rem64(div64(x, split1), b1)));
        base = add64(base, rem64(x, b2));
        const i64 v = tnativeidxs[k];
        for (i64 q = 0; q < ncopy; ++q) {
            rsp[add64(at, q)] = add64(base, mul64(q, step));
            rnativeidxs[add64(at, q)] = v;
        }
        at = add64(at, ncopy);
    }
    return low32(at);
}

// ------------------------------------------------------------ dense repeat

// The source, read from cur as b0 · b1 groups of b2 elements, with each
// group written ncopy times: element k of group (i, j), copy q, at
// i · s0 + j · s1 + q · b1 · s1 + k (32-bit).  Without copies nothing is
// read, but the position still passes every group.  Returns the source
// position after the last group.
int repeat_dense(int b0, int b1, int b2, int cur, int ncopy, I64 rnativeidxs, int s0, int s1, CI64 tnativeidxs) {
    if (b0 <= 0 || b1 <= 0 || b2 <= 0) return cur;
    const i32 copy_step = mul32(b1, s1);
    for (i32 i = 0; i < b0; ++i)
        for (i32 j = 0; j < b1; ++j) {
            const i32 group = add32(mul32(i, s0), mul32(j, s1));
            for (i32 k = 0; k < b2 && ncopy > 0; ++k) {
                const i64 v = tnativeidxs[add32(cur, k)];
                const i32 first = add32(group, k);
                for (i32 q = 0; q < ncopy; ++q) rnativeidxs[add32(first, mul32(q, copy_step))] = v;
            }
            cur = add32(cur, b2);
        }
    return cur;
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments::indexsets;
using namespace fragments;
using fragments::common::copy_leading_axes;
using fragments::common::unit_axes;

FRAGMENTS_KERNEL(213, "iiO", count_non_unit_axes, nd, rnd, shape);
FRAGMENTS_KERNEL(214, "iOO", drop_unit_axes, nd, realshape, shape);
FRAGMENTS_KERNEL_BIND(215, "iOi", (int nd, CI32 shape, int start), common::leading_product(nd, start, shape));
FRAGMENTS_KERNEL(216, "iOOO", permuted_strides, nd, perm, pstrides, shape);
FRAGMENTS_KERNEL(217, "OiiOOOO", transpose_dense, nativeidxs, nd, nelem, perm, pstrides, residxs, shape);
FRAGMENTS_KERNEL(218, "iiOOOO", transposed_positions, nd, nelem, perm, pstrides, ressp, shape);
FRAGMENTS_KERNEL_BIND(219, "iiO", (int init, int n, CI32 shape), fragments::common::leading_product(n, init, shape));
FRAGMENTS_KERNEL_BIND(220, "iiiO", (int init, int j, int limit, CI32 shape), common::product_between(j, init, limit, shape));
FRAGMENTS_KERNEL(221, "iOO", copy_leading_axes, n, rshape, shape);
FRAGMENTS_KERNEL(222, "iiO", unit_axes, begin, end, rshape);
FRAGMENTS_KERNEL(223, "LiiiOOOO", repeat_outer, blocksize, cur, ncopy, nelem, rnativeidxs, rsp, tnativeidxs, tsp);
FRAGMENTS_KERNEL(224, "iiiOOOO", repeat_inner, cur, ncopy, nelem, rnativeidxs, rsp, tnativeidxs, tsp);
FRAGMENTS_KERNEL(225, "iiiiiiOOiiOO", repeat_middle, b1, b2, cur, ncopy, nelem, ostride, rnativeidxs, rsp, split0, split1, tnativeidxs, tsp);
FRAGMENTS_KERNEL(233, "iiiiiOiiO", repeat_dense, b0, b1, b2, cur, ncopy, rnativeidxs, s0, s1, tnativeidxs);
