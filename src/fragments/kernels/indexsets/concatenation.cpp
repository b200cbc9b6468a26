// Concatenation of index sets: the index set of a view that joins several
// operands along an existing axis (operands of lower rank padded with
// trailing axes of size 1), and the stacking of dense native index arrays
// along a new last axis.  The kernels build the result shape, the extents
// and start offsets of the operands along the joining axis, and rewrite the
// operands' flat indexes, appended one operand after another in one int64
// array, in place into result flat indexes.
//
// Width rule: shapes, counts, extents, offsets and positions are int32 and
// wrap in 32 bits; flat indexes, block sizes, element counts of whole shapes
// and the running flat shift are int64 and wrap in 64 bits.
//
// Three families hold the operand shapes differently; the host drives each
// one roughly so (the order of calls and where it keeps the per-operand
// arrays are its own):
//
//     object list `shapes`:  rnd = 237(nds); 238 + 239 (operand 0 padded to
//         rnd axes); rshape[axis] = 0; 240 (extents along the axis);
//         offset[0] = 0; 245 (start offsets); total = 236(numnz);
//         axis 0:     cur = 244(block, cur, delta = offset·blocksize) per operand
//         otherwise:  blocksize = 243; cur = 247 (all operands in one call)
//     shape table:  266 (fill with 1); 268 per operand (its row);
//         resshape = operand 0's row; 269 (extents of operands 1..); 270/271
//         (element counts), 265; 272 (dense lists stacked on a new last axis)
//     one call per operand:  302 (result shape from operand 0); per operand
//         compat = 303, (compat, dimlen) = 304; total = 305; 306/307 (size,
//         block size); shift = 308 per operand
//
// A join along the first axis keeps increasing operands increasing; along
// any other axis the result is grouped by operand, not in flat index order,
// and the coordinate sort gives the permutation that orders it.
#include <tuple>

#include "frame/frame.hpp"
#include "kernels/common/shape_axes.hpp"
#include "kernels/common/shape_products.hpp"

namespace fragments::indexsets {
namespace {

using common::product_of_range;
using common::product_of_range64;

// ----------------------------------------------------------- operand counts

// init + a[0] + ... + a[count−1], 32-bit wrapping.
int sum_of_first(int init, int count, CI32 a) {
    i32 s = init;
    for (int k = 0; k < count; ++k) s = add32(s, a[k]);
    return s;
}

// init × shape0[0] × ... × shape0[nd−1], the axes shape0 lacks counting 1:
// the element count of an operand padded to nd axes.
int padded_element_count(int init, int nd, CI32 shape0) {
    const i64 present = nd < shape0.n ? nd : shape0.n;
    return product_of_range(init, shape0, 0, present);
}

// ------------------------------------------------------------- result shape

// rshape[axis] += each operand's extent along `axis`: entry `axis` of its
// shape when it has more axes than that, else 1 (an absent item has no
// axes).  The host presets rshape[axis]; nothing else is written.  An
// operand the list does not hold refuses the list before anything is
// written.
void add_listed_extents(int axis, int nops, I32 rshape, ArrayList shapes) {
    if (nops > shapes.n) throw frame::InvalidArgument{"shapes"};
    for (int k = 0; k < nops; ++k) {
        const CI32& sh = shapes[k];
        const i32 extent = sh.n > axis ? sh[axis] : 1;
        rshape[axis] = add32(rshape[axis], extent);
    }
}

// offset[k] = offset[k−1] + sdims[k−1] for k = 1 .. nops−1: the start of each
// operand along the joining axis; offset[0] is the host's.
void start_offsets(int nops, I32 offset, CI32 sdims) {
    for (int k = 1; k < nops; ++k) offset[k] = add32(offset[k - 1], sdims[k - 1]);
}

// ---------------------------------------------------------------- the table

// shape(i, j) = 1 for i < nops, j < rnd.
void fill_shape_table(int nops, int rnd, I32x2 shape) {
    for (int i = 0; i < nops; ++i)
        for (int j = 0; j < rnd; ++j) shape(i, j) = 1;
}

// One operand's shape into the first entries of its row.
void operand_shape_into_row(int row, I32x2 shape, CI32 shpi) {
    for (i32 k = 0; k < shpi.n; ++k) shape(row, k) = shpi[k];
}

// resshape[axis] += shape(i, axis) for i = 1 .. nops−1; row 0 is operand
// 0's, already in resshape.
void add_table_extents(int axis, int nops, I32 resshape, CI32x2 shape) {
    for (int i = 1; i < nops; ++i) resshape[axis] = add32(resshape[axis], shape(i, axis));
}

// ------------------------------------------------------ per-operand checks

// Whether operand i agrees with the result on every axis it has other than
// the joining one (the first mismatch ends the scan); an operand without
// axes passes on the flag as given.
Flag agrees_off_axis(int axis, int compat, CI32 rshape, CI32 shapei) {
    if (shapei.n == 0) return Flag{compat != 0};
    if (compat == 0) return Flag{0};
    for (i32 i = 0; i < shapei.n; ++i)
        if (i != axis && shapei[i] != rshape[i]) return Flag{0};
    return Flag{1};
}

// The operand's extent along the joining axis (1 when it lacks the axis)
// into dimsizes[iop] and added to dimlen.  A compatible operand stays
// compatible only when every result axis from its rank on, other than the
// joining one, has size 1 (the first failure ends the scan); this holds
// whether or not the operand has the joining axis.
std::tuple<Flag, int> operand_along_axis(int axis, int compat, int dimlen, I32 dimsizes, int iop, int nd, CI32 rshape,
                                         CI32 shapei) {
    const i32 rank = shapei.n;
    if (axis < rank) {
        dimsizes[iop] = shapei[axis];
        dimlen = add32(dimlen, shapei[axis]);
    } else {
        dimsizes[iop] = 1;
        dimlen = add32(dimlen, 1);
    }
    bool ok = compat != 0;
    for (i64 i = rank; ok && i < nd; ++i)
        if (i != axis && rshape[i] != 1) ok = false;
    return {Flag{ok}, dimlen};
}

// ------------------------------------------------------ flat index rewrite

// Flat index v of an operand of shape (outer..., u, inner...), blocksize the
// element count of its inner axes, moved to the result whose extent along
// the joining axis is len, the operand starting at `start` along it:
// (o, a, i) becomes (o, start + a, i).  Signed 64-bit, wrapping.
inline i64 joined_flat_index(i64 v, i64 blocksize, i64 u, i64 len, i64 start) {
    const i64 outer = div64(v, mul64(blocksize, u));
    const i64 along = rem64(div64(v, blocksize), u);
    const i64 row = add64(mul64(outer, len), add64(start, along));
    return add64(mul64(blocksize, row), rem64(v, blocksize));
}

// Join along the first axis: the numnz[block] flat indexes from rsp[cur]
// on are shifted by delta; returns the position after them (cur when the
// operand has no elements).
int shift_operand_block(int block, int cur, long long delta, CI32 numnz, I64 rsp) {
    const i32 e = numnz[block];
    if (e < 1) return cur;
    const auto p = piece(rsp, cur);
    for (i32 j = 0; j < e; ++j) p[j] = add64(p[j], delta);
    return add32(cur, e);
}

// Join along any axis, every operand in one call: operand k's numnz[k]
// flat indexes from cur on are moved into the result (extent axlen along
// the axis), operand k of extent sdims[k] starting at offset[k].  Operands
// without elements are skipped.  Returns the position after the last one.
int rewrite_joined_operands(int axlen, int blocksize, int cur, int nops, CI32 numnz, CI32 offset, I64 rsp,
                            CI32 sdims) {
    for (int k = 0; k < nops; ++k) {
        const i32 n = numnz[k];
        if (n < 1) continue;
        const i64 u = sdims[k];
        const i64 start = offset[k];
        for (i32 e = 0; e < n; ++e) {
            rsp[cur] = joined_flat_index(rsp[cur], blocksize, u, axlen, start);
            cur = add32(cur, 1);
        }
    }
    return cur;
}

// One operand per call: its nelem flat indexes from sp[pos] on rewritten
// with the running offset `shift`, which is returned advanced, also for an
// operand without elements.  Along a later axis (axisflag ≠ 0) shift counts
// positions along the joining axis and advances by the operand's extent;
// along the first axis it counts flat positions and advances by the
// operand's element count.
long long rewrite_operand(int axisflag, long long blocksize, int catlen, CI32 dimsizes, int iop, CI64 itemsizes,
                          int nelem, int pos, long long shift, I64 sp) {
    const auto p = piece(sp, pos);
    if (axisflag != 0) {
        const i64 u = dimsizes[iop];
        for (int j = 0; j < nelem; ++j) p[j] = joined_flat_index(p[j], blocksize, u, catlen, shift);
        return add64(shift, u);
    }
    for (int j = 0; j < nelem; ++j) p[j] = add64(p[j], shift);
    return add64(shift, itemsizes[iop]);
}

// --------------------------------------------------- stacking native lists

// The dense native index array of shape (resshape..., count): entry
// i·count + j is nidxlist[j][i], for i below the element count of resshape
// (1 for no axes).  Every list it reads must be present in the object list,
// or the object list is refused before anything is written.
void interleave_index_lists(int count, I32 nativeidxs, int nd, ArrayList nidxlist, CI32 resshape) {
    const i32 n = product_of_range(1, resshape, 0, nd);
    if (n < 1 || count < 1) return;
    if (count > nidxlist.n) throw frame::InvalidArgument{"nidxlist"};
    for (int j = 0; j < count; ++j)
        if (!nidxlist[j].data) throw frame::InvalidArgument{"nidxlist"};
    i32 out = 0;
    for (i32 i = 0; i < n; ++i)
        for (int j = 0; j < count; ++j) {
            nativeidxs[out] = nidxlist[j][i];
            out = add32(out, 1);
        }
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments;
using namespace fragments::indexsets;
using fragments::common::copy_leading_axes;
using fragments::common::largest_extent;
using fragments::common::product_between;
using fragments::common::unit_axes;

// Operand shapes in an object list, with per-operand count arrays.
FRAGMENTS_KERNEL_BIND(234, "OO", (CI32 sh, I32 shape), copy_leading_axes(sh.n, shape, sh));
FRAGMENTS_KERNEL_BIND(235, "iOO", (int nd, CI32 sh, I32 shape), unit_axes(sh.n, nd, shape));
FRAGMENTS_KERNEL_BIND(236, "iOi", (int nops, CI32 numnz, int total), sum_of_first(total, nops, numnz));
FRAGMENTS_KERNEL_BIND(237, "iOi", (int count, CI32 nds, int rnd), largest_extent(rnd, count, nds));
FRAGMENTS_KERNEL(238, "iOO", copy_leading_axes, n, rshape, shape0);
FRAGMENTS_KERNEL(239, "iiO", unit_axes, begin, end, rshape);
FRAGMENTS_KERNEL(240, "iiOO", add_listed_extents, axis, nops, rshape, shapes);
FRAGMENTS_KERNEL(241, "iiO", padded_element_count, init, nd, shape0);
FRAGMENTS_KERNEL(242, "iiO", sum_of_first, init, nops, sdims);
FRAGMENTS_KERNEL_BIND(243, "iiO", (int init, int j, CI32 shape0), product_of_range(init, shape0, i64{j} + 1, shape0.n));
FRAGMENTS_KERNEL(244, "iiLOO", shift_operand_block, block, cur, delta, numnz, rsp);
FRAGMENTS_KERNEL(245, "iOO", start_offsets, nops, offset, sdims);
FRAGMENTS_KERNEL(247, "iiiiOOOO", rewrite_joined_operands, axlen, blocksize, cur, nops, numnz, offset, rsp, sdims);

// Operand shapes in the shape table.
FRAGMENTS_KERNEL_BIND(265, "OL", (CI32 shape, long long start), fragments::common::whole_shape_product64(start, shape));
FRAGMENTS_KERNEL(266, "iiO", fill_shape_table, nops, rnd, shape);
FRAGMENTS_KERNEL_BIND(267, "iOi", (int nops, CI32 numnz, int total), sum_of_first(total, nops, numnz));
FRAGMENTS_KERNEL(268, "iOO", operand_shape_into_row, row, shape, shpi);
FRAGMENTS_KERNEL(269, "iiOO", add_table_extents, axis, nops, resshape, shape);
FRAGMENTS_KERNEL_BIND(270, "iiO", (int init, int n, CI32 resshape), fragments::common::leading_product(n, init, resshape));
FRAGMENTS_KERNEL_BIND(271, "iiiO", (int init, int j, int limit, CI32 resshape), product_between(j, init, limit, resshape));
FRAGMENTS_KERNEL(272, "iOiOO", interleave_index_lists, count, nativeidxs, nd, nidxlist, resshape);

// One call per operand.
FRAGMENTS_KERNEL(302, "iOO", copy_leading_axes, n, rshape, shapei);
FRAGMENTS_KERNEL(303, "iiOO", agrees_off_axis, axis, compat, rshape, shapei);
FRAGMENTS_KERNEL(304, "iiiOiiOO", operand_along_axis, axis, compat, dimlen, dimsizes, iop, nd, rshape, shapei);
FRAGMENTS_KERNEL_BIND(305, "Oi", (CI32 nnzs, int total), sum_of_first(total, nnzs.n, nnzs));
FRAGMENTS_KERNEL_BIND(306, "iLO", (int nd, long long prod, CI32 rshape), product_of_range64(prod, rshape, 0, nd));
FRAGMENTS_KERNEL_BIND(307, "iLiO", (int after, long long base, int before, CI32 rshape),
                      product_of_range64(base, rshape, i64{after} + 1, before));
FRAGMENTS_KERNEL(308, "iLiOiOiiLO", rewrite_operand, axisflag, blocksize, catlen, dimsizes, iop, itemsizes, nelem, pos, shift, sp);
