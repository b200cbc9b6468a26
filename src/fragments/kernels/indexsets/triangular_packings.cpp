// Index sets over two matched axes of equal size n between their full and
// packed forms.  Row-packed: pair (r, c), c ≤ r, at r(r+1)/2 + c, the form
// of expressions and views; column-packed: column by column, the order of a
// solver matrix's flat entry positions.
//
//   full from packed:  a row-packed list of runs into full d×d blocks; the
//                      column-packed entry positions of solver matrices into
//                      a full array of signed variable indexes; the upper or
//                      lower triangle of a 5-axis box into its full array.
//   packed from full:  the lower triangle of a dense 5-axis array, row by
//                      row; and a sparse pattern cut to its lower triangle
//                      with new flat indexes in the packed shape
//                      (before, n(n+1)/2, between, after).
//
// The cut leaves its flat indexes out of order; the host drives it as
//
//     nlow = count(sparsity)                reserve nlow slots
//     cut(sparsity) -> rsp, rnidxs, perm    (identity perm)
//     coordinate sort of rsp over the packed shape -> perm
//     gather rnidxs by perm -> nidxs;  gather rsp by perm -> sp
//
// and the count and the cut share one walk, so the count is what the cut
// writes.  Index arithmetic is 32-bit wrapping where the kernels take int
// positions and strides; the cut computes its flat indexes in 64 bits.
#include <algorithm>

#include "frame/frame.hpp"
#include "index_set_helpers.hpp"

namespace fragments::indexsets {
namespace {

using pattern::AxisKey;

// Row-packed position of the pair (r, c), c ≤ r, in 32-bit arithmetic.
i32 row_packed32(i32 r, i32 c) noexcept { return add32(div32(mul32(r, add32(r, 1)), 2), c); }

// Offsets of a 5-axis box coordinate (a, i, b, j, e) under five strides,
// summed left to right in 32-bit wrapping arithmetic.
struct BoxOffsets {
    i32 s0, s1, s2, s3, s4;

    i32 at(i32 a, i32 i, i32 b, i32 j, i32 e) const noexcept {
        i32 p = mul32(a, s0);
        p = add32(p, mul32(i, s1));
        p = add32(p, mul32(b, s2));
        p = add32(p, mul32(j, s3));
        return add32(p, mul32(e, s4));
    }
};

// ------------------------------------------------------------ full from packed

// dim0 blocks, each a full d×d array (rows outer) of runs of dim4 entries,
// read from row-packed runs: element (m, j) takes the run of the pair
// (max(m, j), min(m, j)), so each off-diagonal run is written twice.  Block
// b's runs start dim0step pairs after block b-1's.  Returns pos advanced.
int full_from_row_packed(int d, int dim0, int dim0step, int dim4, CI64 nativeidxs, I64 nidxs, int pos) {
    if (dim0 <= 0 || d <= 0 || dim4 <= 0) return pos;
    const i32 block = mul32(dim0step, dim4);
    for (i32 b = 0; b < dim0; ++b) {
        const i32 first = mul32(b, block);
        for (i32 m = 0; m < d; ++m)
            for (i32 j = 0; j < d; ++j) {
                const i32 pair = row_packed32(std::max(m, j), std::min(m, j));
                const i32 s = add32(first, mul32(pair, dim4));
                for (i32 q = 0; q < dim4; ++q) {
                    nidxs[pos] = nativeidxs[add32(s, q)];
                    pos = add32(pos, 1);
                }
            }
    }
    return pos;
}

// Solver matrix entry positions, consumed in column-packed order per
// (outer, between) block, spread to both mirrored elements of a full 5-axis
// array (innermost stride 1) as signed variable indexes: entry position p
// becomes -p-1, its bitwise complement.
void full_from_column_packed(int dim0, int dim1, int dim2, int dim3, int dim4, CI64 nativeidxs, I64 residxs,
                             int stride0, int stride1, int stride2, int stride3) {
    const BoxOffsets box{stride0, stride1, stride2, stride3, 1};
    i32 k = 0;
    for (i32 a = 0; a < dim0; ++a)
        for (i32 c = 0; c < dim3; ++c)
            for (i32 b = 0; b < dim2; ++b)
                for (i32 r = c; r < dim1; ++r) {
                    const i32 lower = box.at(a, r, b, c, 0);
                    const i32 upper = box.at(a, c, b, r, 0);
                    for (i32 e = 0; e < dim4; ++e) {
                        const i64 v = ~nativeidxs[k];
                        k = add32(k, 1);
                        residxs[add32(lower, e)] = v;
                        residxs[add32(upper, e)] = v;
                    }
                }
}

// The full symmetric int32 array over a 5-axis box from one triangle of it
// in row-major order: with triu the upper triangle (x2 ≥ x1; per matrix the
// column-packed order of the lower one), else the lower (x2 ≤ x1; per matrix
// row-packed).  Each value goes to (a, x1, b, x2, e) and its mirror
// (a, x2, b, x1, e); dim[3] is not read.  Returns inpos advanced.
int full_symmetric_over_box(CI32 dim, int inpos, CI32 nativeidxs, I32 nidxs, CI32 stride, int triu) {
    const i32 d0 = dim[0], n = dim[1], d2 = dim[2], d4 = dim[4];
    const BoxOffsets box{stride[0], stride[1], stride[2], stride[3], stride[4]};
    for (i32 a = 0; a < d0; ++a)
        for (i32 x1 = 0; x1 < n; ++x1)
            for (i32 b = 0; b < d2; ++b) {
                const i32 lo = triu ? x1 : 0;
                const i32 hi = triu ? n : x1 + 1;
                for (i32 x2 = lo; x2 < hi; ++x2)
                    for (i32 e = 0; e < d4; ++e) {
                        const i32 v = nativeidxs[inpos];
                        nidxs[box.at(a, x1, b, x2, e)] = v;
                        nidxs[box.at(a, x2, b, x1, e)] = v;
                        inpos = add32(inpos, 1);
                    }
            }
    return inpos;
}

// ------------------------------------------------------------ packed from full

// The lower triangle of a dense row-major array over the box (dim0, dim1,
// dim2, dim3, dim4), pairs (r, c), c ≤ r, row by row with the between and
// after segments inside each pair: the packed shape (dim0, T, dim2, dim4).
// Returns dstpos advanced.
int lower_triangle_of_dense(int dim0, int dim1, int dim2, int dim3, int dim4, int dstpos, CI64 nativeidxs,
                            I64 nidxs) {
    if (dim0 <= 0 || dim1 <= 0 || dim2 <= 0 || dim4 <= 0) return dstpos;
    for (i32 a = 0; a < dim0; ++a)
        for (i32 r = 0; r < dim1; ++r) {
            const i32 ar = add32(mul32(a, dim1), r);
            for (i32 c = 0; c <= r; ++c)
                for (i32 b = 0; b < dim2; ++b) {
                    const i32 arb = add32(mul32(ar, dim2), b);
                    const i32 run = mul32(add32(mul32(arb, dim3), c), dim4);
                    for (i32 e = 0; e < dim4; ++e) {
                        nidxs[dstpos] = nativeidxs[add32(run, e)];
                        dstpos = add32(dstpos, 1);
                    }
                }
        }
    return dstpos;
}

// The stored elements of a pattern on or below the diagonal of its matched
// axes, in stored order: keep(i, x, r, c) for element i with flat index x,
// row coordinate r = (x / sdiv1) mod dim1 and column c = (x / sdiv3) mod
// dim3 (64-bit), when r ≥ c.
template <class Keep>
void walk_lower_triangle(CI64 sparsity, int dim1, int dim3, int sdiv1, int sdiv3, Keep keep) {
    const i32 n = sparsity.n;
    if (n <= 0) return;
    const AxisKey row(sdiv1, dim1), col(sdiv3, dim3);
    for (i32 i = 0; i < n; ++i) {
        const i64 x = sparsity[i];
        const i64 r = row(x);
        const i64 c = col(x);
        if (r >= c) keep(i, x, r, c);
    }
}

// nlow plus the number of stored elements on or below the diagonal.
int count_lower_triangle(int dim1, int dim3, int nlow, int sdiv1, int sdiv3, CI64 sparsity) {
    walk_lower_triangle(sparsity, dim1, dim3, sdiv1, sdiv3, [&](i32, i64, i64, i64) { nlow = add32(nlow, 1); });
    return nlow;
}

// The cut itself.  Arguments:
//   dim1 .. dim4      sizes of the box axes after the first (dim1 = dim3 = n)
//   sdiv0 .. sdiv4    the pattern's strides of the five box axes
//   sparsity          the pattern's flat indexes; nativeidxs its native indexes
//   rpitch0 .. 3      strides of the packed shape (before, T, between, after)
//   rsp, rnidxs       kept elements' new flat indexes and native indexes,
//                     from dstpos on, in stored order
//   perm, nperm       perm[k] = k for k < nperm, the sort's start
// Returns dstpos advanced by the number kept.
int cut_lower_triangle(int dim1, int dim2, int dim3, int dim4, int dstpos, CI64 nativeidxs, int nperm, I64 perm,
                       I64 rnidxs, int rpitch0, int rpitch1, int rpitch2, int rpitch3, I64 rsp, int sdiv0, int sdiv1,
                       int sdiv2, int sdiv3, int sdiv4, CI64 sparsity) {
    const AxisKey between(sdiv2, dim2), after(sdiv4, dim4);
    walk_lower_triangle(sparsity, dim1, dim3, sdiv1, sdiv3, [&](i32 i, i64 x, i64 r, i64 c) {
        const i64 pair = add64(c, div64(mul64(r, add64(r, 1)), 2));
        i64 f = mul64(rpitch0, div64(x, sdiv0));
        f = add64(f, mul64(rpitch2, between(x)));
        f = add64(f, mul64(rpitch1, pair));
        f = add64(f, mul64(rpitch3, after(x)));
        rnidxs[dstpos] = nativeidxs[i];
        rsp[dstpos] = f;
        dstpos = add32(dstpos, 1);
    });
    for (i32 k = 0; k < nperm; ++k) perm[k] = k;
    return dstpos;
}

// dst[i] = src[perm[i]] for i < n: a cut's results put in sorted order.
void gather_by_permutation(int n, I64 dst, CI64 perm, CI64 src) {
    for (i32 i = 0; i < n; ++i) dst[i] = src[perm[i]];
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments::indexsets;
using namespace fragments;

FRAGMENTS_KERNEL(150, "iiiiOOi", full_from_row_packed, d, dim0, dim0step, dim4, nativeidxs, nidxs, pos);
FRAGMENTS_KERNEL(158, "iiiiiiOO", lower_triangle_of_dense, dim0, dim1, dim2, dim3, dim4, dstpos, nativeidxs, nidxs);
FRAGMENTS_KERNEL(162, "iiiiiO", count_lower_triangle, dim1, dim3, nlow, sdiv1, sdiv3, sparsity);
FRAGMENTS_KERNEL(163, "iiiiiOiOOiiiiOiiiiiO", cut_lower_triangle, dim1, dim2, dim3, dim4, dstpos, nativeidxs, nperm, perm, rnidxs, rpitch0, rpitch1, rpitch2, rpitch3, rsp, sdiv0, sdiv1, sdiv2, sdiv3, sdiv4, sparsity);
FRAGMENTS_KERNEL(164, "iOOO", gather_by_permutation, n, nidxs, perm, rnidxs);
FRAGMENTS_KERNEL_BIND(165, "iOOO", (int n, CI64 perm, CI64 rsp, I64 sp), gather_by_permutation(n, sp, perm, rsp));
FRAGMENTS_KERNEL(205, "iiiiiOOiiii", full_from_column_packed, dim0, dim1, dim2, dim3, dim4, nativeidxs, residxs, stride0, stride1, stride2, stride3);
FRAGMENTS_KERNEL(283, "OiOOOi", full_symmetric_over_box, dim, inpos, nativeidxs, nidxs, stride, triu);
