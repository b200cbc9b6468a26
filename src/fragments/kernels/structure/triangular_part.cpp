// Triangular part of an expression record over two matched axes of equal
// size n (axis1 < axis2), seen through the 5-axis box dim = (before, n,
// between, n, after) with int32 row-major strides.  The lower part keeps the
// box positions (i0, i1, i2, i3, i4) with i1 >= i3, the upper part those
// with i3 >= i1.  The result keeps the operand's shape and is sparse: its
// stored flat indexes are every position of the triangle, in increasing
// order; a position a sparse operand does not store becomes an element
// without terms.
//
// Host order:
//     dim = (1, n, 1, n, 1);  542, 543, 544 on the operand's shape;
//     stride[4] = 1;  545;
//     (rncodeatom, rnnz) = 546 (size pass, tril selects the lower part);
//     reserve;  count = 548 (lower) or 549 (upper) with nlist = 0 into rsp;
//     547 (shape);  set rptr[0] (and rcodeptr[0]);  550 with that count
// The gather appends from the counters passed in, writes neither slot 0 and
// copies programs verbatim when the operand is coded.
//
// Widths: box sizes, strides and flat indexes of box positions int32,
// wrapping; a sparse operand's flat indexes int64 (64-bit division by the
// strides); counters and positions int32, wrapping.
#include "kernels/common/five_axis_box.hpp"
#include "kernels/records/record_moves.hpp"
#include "kernels/structure/element_walk.hpp"

#include <tuple>

namespace fragments::structure {
namespace {

// Each box position of the triangle, in row-major order (i4 innermost),
// handed to f as its flat index i0·stride[0] + ... + i4·stride[4].
template <class F>
inline void walk_triangle(CI32 dim, CI32 stride, bool lower, F f) {
    const i32 n = dim[1];
    for (i32 i0 = 0; i0 < dim[0]; ++i0) {
        const i32 at0 = mul32(i0, stride[0]);
        for (i32 i1 = 0; i1 < n; ++i1) {
            const i32 at1 = add32(at0, mul32(i1, stride[1]));
            const i32 first = lower ? 0 : i1;
            const i64 end = lower ? i64{i1} + 1 : n;
            for (i32 i2 = 0; i2 < dim[2]; ++i2) {
                const i32 at2 = add32(at1, mul32(i2, stride[2]));
                for (i32 i3 = first; i3 < end; ++i3) {
                    const i32 at3 = add32(at2, mul32(i3, stride[3]));
                    for (i32 i4 = 0; i4 < dim[4]; ++i4) f(add32(at3, mul32(i4, stride[4])));
                }
            }
        }
    }
}

// Whether flat index x lies in the triangle: its coordinates on the two
// matched axes, r along axis1 and c along axis2, satisfy r >= c (lower) or
// c >= r (upper).
inline bool in_triangle(i64 x, CI32 dim, CI32 stride, bool lower) {
    const i64 n = dim[1];
    const i64 r = rem64(div64(x, stride[1]), n), c = rem64(div64(x, stride[3]), n);
    return lower ? r >= c : c >= r;
}

// Size pass: the terms and, for a coded operand, the atoms of the kept
// elements, added to the counters.  Dense: the triangle's positions are the
// element positions; sparse: one scan of the stored flat indexes.
std::tuple<int, int> triangle_size(int codeptr, CI32 dim, int hassp, int ncodeatom, int nelem, int ptr,
                                   int rncodeatom, int rnnz, int sp, CI32 stride, int tril, CI32 wi32, CI64 wi64) {
    const Source src{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr, .coded = ncodeatom > 0};
    Tally tally{.atoms = rncodeatom, .terms = rnnz};
    const bool lower = tril != 0;
    if (hassp) {
        const auto flat = piece(wi64, sp);
        for (i32 p = 0; p < nelem; ++p)
            if (in_triangle(flat[p], dim, stride, lower)) tally.take(src, p);
    } else {
        walk_triangle(dim, stride, lower, [&](i32 p) { tally.take(src, p); });
    }
    return {tally.atoms, tally.terms};
}

// The triangle's flat indexes in increasing order at ri64[rsp + nlist ..];
// returns nlist advanced by their number.
template <bool Lower>
int triangle_list(CI32 dim, int nlist, I64 ri64, int rsp, CI32 stride) {
    const auto out = piece(ri64, rsp);
    walk_triangle(dim, stride, Lower, [&](i32 x) {
        out[nlist] = x;
        nlist = add32(nlist, 1);
    });
    return nlist;
}

// Gather: result element i is the operand element at the listed flat index
// L[i] = ri64[rsp + i], i < count; for a sparse operand a listed position it
// does not store is an element without terms (one merge of the two
// increasing sequences).  Element pointers go to rptr[1 .. count]; terms
// and atoms append from the counters passed in.
//
//   cconst, code, codeptr, cof, nidxs, ptr, sp   operand pieces
//   hassp, ncodeatom, nelem                      operand header
//   count, rsp                                   the triangle list on ri64
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr result pieces
//   rncodeatom, rnnz                             running counters, returned
std::tuple<int, int> triangle_gather(int cconst, int code, int rncodeatom, int codeptr, int cof, int count, int hassp,
                                     int nelem, int nidxs, int rnnz, int ptr, int rcconst, int rcode, int rcodeptr,
                                     int rcof, F64 rf64, I32 ri32, I64 ri64, int ncodeatom, int rnidxs, int rptr,
                                     int rsp, int sp, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .atoms = rncodeatom, .terms = rnnz};
    const auto list = piece(Array<const i64>(ri64), rsp);
    if (!hassp) {
        gather(src, count, sink, [&](i32 i) { return low32(list[i]); });
        return {sink.atoms, sink.terms};
    }
    const auto flat = piece(wi64, sp);
    i32 i = 0, p = 0;
    while (i < count && p < nelem) {
        const i64 s = flat[p], x = list[i];
        if (s < x) {
            p = add32(p, 1);
            continue;
        }
        if (s == x) {
            sink.take(src, p);
            p = add32(p, 1);
        }
        sink.close();
        i = add32(i, 1);
    }
    for (; i < count; i = add32(i, 1)) sink.close();
    return {sink.atoms, sink.terms};
}

}  // namespace
}  // namespace fragments::structure

using namespace fragments;
using namespace fragments::structure;
using fragments::common::box_sizes_after_of;
using fragments::common::box_sizes_before_of;
using fragments::common::box_sizes_between_of;
using fragments::common::box_strides;
using fragments::records::move_int32_block;

FRAGMENTS_KERNEL_BIND(542, "OiOi", (I32 dim, int shape, CI32 wi32, int axis1),
                      box_sizes_before_of(axis1, dim, piece(wi32, shape)));
FRAGMENTS_KERNEL_BIND(543, "OiOii", (I32 dim, int shape, CI32 wi32, int axis1, int axis2),
                      box_sizes_between_of(axis1, axis2, dim, piece(wi32, shape)));
FRAGMENTS_KERNEL_BIND(544, "OiiOi", (I32 dim, int nd, int shape, CI32 wi32, int axis2),
                      box_sizes_after_of(axis2, dim, nd, piece(wi32, shape)));
FRAGMENTS_KERNEL(545, "OO", box_strides, dim, stride);
FRAGMENTS_KERNEL(546, "iOiiiiiiiOiOO", triangle_size,
                 codeptr, dim, hassp, ncodeatom, nelem, ptr, rncodeatom, rnnz, sp, stride, tril, wi32, wi64);
FRAGMENTS_KERNEL(547, "iOiiO", move_int32_block, nd, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(548, "OiOiO", triangle_list<true>, dim, nlist, ri64, rsp, stride);
FRAGMENTS_KERNEL(549, "OiOiO", triangle_list<false>, dim, nlist, ri64, rsp, stride);
FRAGMENTS_KERNEL(550, "iiiiiiiiiiiiiiiOOOiiiiiOOO", triangle_gather,
                 cconst, code, rncodeatom, codeptr, cof, count, hassp, nelem, nidxs, rnnz, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, ncodeatom, rnidxs, rptr, rsp, sp, wf64, wi32, wi64);
