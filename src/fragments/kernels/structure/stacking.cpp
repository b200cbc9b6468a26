// Stacking: n operand records, described by the operand table, joined into
// one result record along one axis (an existing axis: concatenation; axis
// = nd: a new axis, one slice per operand).  Every operand is a row-major
// block of d0 × d1s[k] × d2 elements: d0 the axis sizes before the axis,
// d1s[k] its length along it (1 for a new axis), d2 the sizes after it.
//
// Host order:
//     (alldense, mismatch) = 429;  rd1 = 430 or 434;  d0 = 432/438;  d2 = 435/439;
//     result shape: 436 or 445/428, then 446;  (rcoded, na, ne, nt) = 431;  reserve;
//     all dense:  437
//     axis 0:     440
//     otherwise:  433 (offsets);  442 (new flat indexes, srcop, srcpos);
//                 dmax = 441;  (cur, spare) = 443 (counting area of dmax + 1 slots);
//                 444 with cur
// Every build writes a whole record from element, term and atom 0, with
// rptr[0] = 0 and, for a coded result, rcodeptr[0] = 0.  The result is coded
// when any operand is; an uncoded operand's terms then get the zero program
// and a coded operand's atoms are copied verbatim.  The dense path writes no
// sp, the other two an sp entry per element.
//
// Widths: sizes, counters and positions int32, wrapping; flat indexes and
// element-count offsets int64.
#include "kernels/common/operand_table.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/common/counting_sort.hpp"
#include "kernels/records/record_moves.hpp"
#include "kernels/structure/element_walk.hpp"

#include <tuple>
#include <utility>

namespace fragments::structure {
namespace {

// ------------------------------------------------------- checks and sizes

// Operands 1 .. n-1 against the reference shape: mismatch once a rank
// differs or an axis other than `axis` does (a set flag stays set and stops
// the comparisons); alldense while no operand is sparse.  Operand 0 is not
// read.
std::tuple<Flag, Flag> check_operands(int alldense, int axis, CI32 hassp, int mismatch, int n, int nd, CI32 nds,
                                      int refshape, CI32 shape_base, CI32 wi32) {
    bool dense = alldense != 0, differs = mismatch != 0;
    const auto ref = piece(wi32, refshape);
    for (i32 k = 1; k < n; ++k) {
        if (!differs) {
            if (nds[k] != nd) {
                differs = true;
            } else {
                const auto shape = piece(wi32, shape_base[k]);
                for (int j = 0; j < nd && !differs; ++j) differs = j != axis && shape[j] != ref[j];
            }
        }
        dense = dense && hassp[k] == 0;
    }
    return {Flag{dense}, Flag{differs}};
}

// The result's length along the axis: n for a new axis, otherwise rd1 plus
// the operands' lengths along it.
int stacked_length(int axis, int n, int nd, int rd1, CI32 shape_base, CI32 wi32) {
    if (axis >= nd) return n;
    i32 total = rd1;
    for (i32 k = 0; k < n; ++k) total = add32(total, piece(wi32, shape_base[k])[axis]);
    return total;
}

// Size pass: every operand's elements and terms, and when any operand is
// coded (or rcoded is set) its atoms, or one zero-program atom per term of
// an uncoded operand.
std::tuple<Flag, int, int, int> stacked_size(int n, CI32 ncodeatom, CI32 nelem, CI32 nnz, int rcoded,
                                             int rncodeatom, int rnelem, int rnnz) {
    if (n < 1) return {Flag{rcoded}, rncodeatom, rnelem, rnnz};
    bool coded = rcoded != 0;
    for (i32 k = 0; k < n; ++k) coded = coded || ncodeatom[k] > 0;
    for (i32 k = 0; k < n; ++k) {
        rnnz = add32(rnnz, nnz[k]);
        rnelem = add32(rnelem, nelem[k]);
        if (coded) rncodeatom = add32(rncodeatom, ncodeatom[k] > 0 ? ncodeatom[k] : nnz[k]);
    }
    return {Flag{coded}, rncodeatom, rnelem, rnnz};
}

// offset[k] = offset[k-1] + d1s[k-1] for k = 1 .. n-1; offset[0] is the host's.
void stacking_offsets(CI32 d1s, int n, I32 offset) {
    for (i32 k = 1; k < n; ++k) offset[k] = add32(offset[k - 1], d1s[k - 1]);
}

// acc plus d1s[0 .. n-1].
int sum_of_lengths(int acc, CI32 d1s, int n) {
    for (i32 k = 0; k < n; ++k) acc = add32(acc, d1s[k]);
    return acc;
}

// dst[k] = src[k] for k < n.
void copy_shape(int n, I32 dst, CI32 src) { copy_forward(dst, 0, src, 0, n); }

// resshape[axis] += shapes[k][axis] for the items k = 1 .. m-1; resshape
// already holds operand 0's shape.  Every item read must be an array: an
// absent one is refused before resshape is touched.  Item 0 is not read.
void add_stacked_extents(int axis, I32 resshape, ArrayList shapes) {
    for (i32 k = 1; k < shapes.n; ++k)
        if (!shapes[k].data) throw frame::InvalidArgument{"shapes"};
    for (i32 k = 1; k < shapes.n; ++k) resshape[axis] = add32(resshape[axis], shapes[k][axis]);
}

// ---------------------------------------------------------------- builds

// The term-copying fields of the operand table.
inline common::OperandTable term_table(CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, CI32 ncodeatom,
                                       CI32 nidxs_base, CI32 ptr_base) {
    return {.ptr_base = ptr_base, .nidxs_base = nidxs_base, .cof_base = cof_base, .ncodeatom = ncodeatom,
            .codeptr = codeptr, .code = code, .cconst = cconst};
}

// Dense path: for each outer index i < d0 the operands in order, each with
// its d1s[k] · d2 elements of that block, in the row-major order of the
// result.  No sp.
//
//   cconst, code, codeptr, cof_base, ncodeatom, nidxs_base, ptr_base   operand table
//   d0, d1s, d2, n                            blocks and operand count
//   parametric                                nonzero: a coded result
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr   result pieces, written from slot 0
void stack_dense(CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, int d0, CI32 d1s, int d2, int n,
                 CI32 ncodeatom, CI32 nidxs_base, int parametric, CI32 ptr_base, int rcconst, int rcode, int rcodeptr,
                 int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, CF64 wf64, CI32 wi32, CI64 wi64) {
    const auto table = term_table(cconst, code, codeptr, cof_base, ncodeatom, nidxs_base, ptr_base);
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .zero_programs = parametric != 0};
    sink.open(parametric != 0);
    for (i32 i = 0; i < d0; ++i) {
        for (i32 k = 0; k < n; ++k) {
            const i32 d1 = d1s[k];
            if (d1 <= 0) continue;
            const Source src = table_source(table, k, wf64, wi32, wi64);
            for (i32 j = 0; j < d1; ++j) {
                const i32 row = mul32(add32(mul32(i, d1), j), d2);
                for (i32 l = 0; l < d2; ++l) {
                    sink.take(src, add32(row, l));
                    sink.close();
                }
            }
        }
    }
}

// Axis-0 path: the operands one after another, each operand's flat indexes
// (its stored position when dense) shifted by the full element count of the
// operands before it.  A sparse result.
//
//   cconst, code, codeptr, cof_base, ncodeatom, nidxs_base, ptr_base   operand table
//   hassp, nelem, shape_base, sp_base, n, nd  operand table: storage, counts, shapes, rank
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr, rsp   result pieces, written from slot 0
//   rncodeatom                                above 0: a coded result
void stack_axis0(CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, CI32 hassp, int n, CI32 ncodeatom, int nd,
                 CI32 nelem, CI32 nidxs_base, CI32 ptr_base, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                 I32 ri32, I64 ri64, int rncodeatom, int rnidxs, int rptr, int rsp, CI32 shape_base, CI32 sp_base,
                 CF64 wf64, CI32 wi32, CI64 wi64) {
    const auto table = term_table(cconst, code, codeptr, cof_base, ncodeatom, nidxs_base, ptr_base);
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .zero_programs = rncodeatom > 0};
    sink.open(rncodeatom > 0);
    i64 shift = 0;
    for (i32 k = 0; k < n; ++k) {
        const Source src = table_source(table, k, wf64, wi32, wi64);
        const i32 count = nelem[k];
        if (hassp[k] != 0) {
            const auto flat = piece(wi64, sp_base[k]);
            gather(src, count, sink, [&](i32 j) { return Placed{.pos = j, .flat = add64(flat[j], shift)}; });
        } else {
            gather(src, count, sink, [&](i32 j) { return Placed{.pos = j, .flat = add64(j, shift)}; });
        }
        shift = add64(shift, common::product64_of_range(1, piece(wi32, shape_base[k]), 0, nd));
    }
}

// Inner-axis path, step 1: for stored element g of all operands together
// (operand 0's first, each in stored order) its flat index in the result,
// l + d2 · (b · rd1 + offset[k] + a) with x split into (b, a, l) around the
// axis, and its operand and stored position.
//
//   d1s, d2, rd1, offset                      lengths along the axis, inner block, result length, offsets
//   hassp, nelem, sp_base, n                  operand table
//   srcop, srcpos (xi32), tgtsp (xi64)        outputs, one entry per stored element
void stacked_flat_indexes(CI32 d1s, int d2, CI32 hassp, int n, CI32 nelem, CI32 offset, int rd1, CI32 sp_base,
                          int srcop, int srcpos, int tgtsp, CI64 wi64, I32 xi32, I64 xi64) {
    const auto op = piece(xi32, srcop);
    const auto pos = piece(xi32, srcpos);
    const auto target = piece(xi64, tgtsp);
    i32 g = 0;
    for (i32 k = 0; k < n; ++k) {
        const i32 count = nelem[k];
        const bool sparse = hassp[k] != 0;
        const auto flat = sparse ? piece(wi64, sp_base[k]) : Piece<const i64>{};
        const i64 d1 = d1s[k], outer = mul64(d2, d1), start = offset[k];
        for (i32 j = 0; j < count; ++j) {
            const i64 x = sparse ? flat[j] : i64{j};
            const i64 l = rem64(x, d2), a = rem64(div64(x, d2), d1), b = div64(x, outer);
            target[g] = add64(l, mul64(d2, add64(add64(mul64(b, rd1), start), a)));
            op[g] = k;
            pos[g] = j;
            g = add32(g, 1);
        }
    }
}

// Inner-axis path, step 2: the coordinate sort of the rnelem new flat
// indexes over the result shape (rnd axes at rshape on ri32), every axis a
// counting-sort pass, last axis first, one-slot counting at xptr; curperm
// and tgtperm exchange after each pass.  Returns (sorted, spare).  Without
// axes the identity order is written and no pass runs.  One heap table of
// rnd strides; O(rnd · rnelem + sum of the axis sizes).
std::tuple<int, int> sort_by_flat_index(int curperm, CI32 ri32, int rnd, int rnelem, int rshape, int tgtperm,
                                        int tgtsp, I32 xi32, CI64 xi64, int xptr) {
    if (rnd <= 0) {
        common::identity_into(piece(xi32, curperm), rnelem);
        return {curperm, tgtperm};
    }
    const auto shape = piece(ri32, rshape);
    const auto keys = piece(xi64, tgtsp);
    const auto counts = piece(xi32, xptr);
    Scratch<i64> stride(rnd);
    stride[rnd - 1] = 1;
    common::row_major_strides_of(rnd, shape, stride);
    common::identity_into(piece(xi32, curperm), rnelem);
    for (int d = rnd - 1; d >= 0; --d) {
        const i32 size = shape[d];
        const i64 step = stride[d];
        const auto cur = piece(xi32, curperm);
        const auto tgt = piece(xi32, tgtperm);
        auto key = [&](i32 i) { return low32(rem64(div64(keys[cur[i]], step), size)); };
        common::clear_counts(counts, add32(size, 1));
        common::count_keys(counts, rnelem, [&](i64 i) { return add32(key(low32(i)), 1); });
        common::prefix_counts(counts, size);
        common::scatter_keys<common::Advance::read_again>(counts, rnelem, [&](i64 i) { return key(low32(i)); },
                                                           [&](i64 i, i32 place) { tgt[place] = cur[low32(i)]; });
        std::swap(curperm, tgtperm);
    }
    return {curperm, tgtperm};
}

// Inner-axis path, step 3: result element i is stored element xi32[curperm
// + i] of all operands (its operand and position from srcop and srcpos),
// with its new flat index.
//
//   cconst, code, codeptr, cof_base, ncodeatom, nidxs_base, ptr_base   operand table
//   curperm, srcop, srcpos, tgtsp             the sorted order and the step 1 tables
//   parametric                                nonzero: uncoded terms get the zero program
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr, rsp, rnelem   result pieces, from slot 0
//   rncodeatom                                above 0: rcodeptr[0] is written
void stack_gather(CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, int curperm, CI32 ncodeatom,
                  CI32 nidxs_base, int parametric, CI32 ptr_base, int rcconst, int rcode, int rcodeptr, int rcof,
                  F64 rf64, I32 ri32, I64 ri64, int rncodeatom, int rnelem, int rnidxs, int rptr, int rsp, int srcop,
                  int srcpos, int tgtsp, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64) {
    const auto table = term_table(cconst, code, codeptr, cof_base, ncodeatom, nidxs_base, ptr_base);
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .zero_programs = parametric != 0};
    sink.open(rncodeatom > 0);
    const auto order = piece(xi32, curperm);
    const auto op = piece(xi32, srcop);
    const auto pos = piece(xi32, srcpos);
    const auto target = piece(xi64, tgtsp);
    for (i32 i = 0; i < rnelem; ++i) {
        const i32 g = order[i];
        sink.take(table_source(table, op[g], wf64, wi32, wi64), pos[g]);
        sink.close(target[g]);
    }
}

}  // namespace
}  // namespace fragments::structure

using namespace fragments;
using namespace fragments::structure;
using fragments::common::stack_leading_product;
using fragments::common::stack_trailing_product;
using fragments::records::move_int32_block;

FRAGMENTS_KERNEL(428, "iOO", copy_shape, n, shape, shape_);
FRAGMENTS_KERNEL(429, "iiOiiiOiOO", check_operands, alldense, axis, hassp, mismatch, n, nd, nds, refshape, shape_base, wi32);
FRAGMENTS_KERNEL(430, "iiiiOO", stacked_length, axis, n, nd, rd1, shape_base, wi32);
FRAGMENTS_KERNEL(431, "iOOOiiii", stacked_size, n, ncodeatom, nelem, nnz, rcoded, rncodeatom, rnelem, rnnz);
FRAGMENTS_KERNEL(432, "iiiO", stack_leading_product, acc, n, shape, wi32);
FRAGMENTS_KERNEL(433, "OiO", stacking_offsets, d1s, n, offset);
FRAGMENTS_KERNEL(434, "iOi", sum_of_lengths, acc, d1s, n);
FRAGMENTS_KERNEL(435, "iiiiO", stack_trailing_product, acc, axis, nd, shape, wi32);
FRAGMENTS_KERNEL(436, "iOiiO", move_int32_block, n, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(437, "OOOOiOiiOOiOiiiiOOOiiOOO", stack_dense,
                 cconst, code, codeptr, cof_base, d0, d1s, d2, n, ncodeatom, nidxs_base, parametric, ptr_base, rcconst,
                 rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, wf64, wi32, wi64);
FRAGMENTS_KERNEL_BIND(438, "iiiO", (int n, int prod, int shape, CI32 wi32), stack_leading_product(prod, n, shape, wi32));
FRAGMENTS_KERNEL_BIND(439, "iiiiO", (int axis, int nd, int prod, int shape, CI32 wi32),
                      stack_trailing_product(prod, axis, nd, shape, wi32));
FRAGMENTS_KERNEL(440, "OOOOOiOiOOOiiiiOOOiiiiOOOOO", stack_axis0,
                 cconst, code, codeptr, cof_base, hassp, n, ncodeatom, nd, nelem, nidxs_base, ptr_base, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, rsp, shape_base, sp_base, wf64, wi32,
                 wi64);
FRAGMENTS_KERNEL_BIND(441, "iOii", (int dmax, CI32 ri32, int rnd, int rshape),
                      common::largest_extent_from(0, dmax, rnd, piece(ri32, rshape)));
FRAGMENTS_KERNEL(442, "OiOiOOiOiiiOOO", stacked_flat_indexes,
                 d1s, d2, hassp, n, nelem, offset, rd1, sp_base, srcop, srcpos, tgtsp, wi64, xi32, xi64);
FRAGMENTS_KERNEL(443, "iOiiiiiOOi", sort_by_flat_index, curperm, ri32, rnd, rnelem, rshape, tgtperm, tgtsp, xi32, xi64, xptr);
FRAGMENTS_KERNEL(444, "OOOOiOOiOiiiiOOOiiiiiiiiOOOOO", stack_gather,
                 cconst, code, codeptr, cof_base, curperm, ncodeatom, nidxs_base, parametric, ptr_base, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnelem, rnidxs, rptr, rsp, srcop, srcpos, tgtsp, wf64,
                 wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(445, "iOO", copy_shape, nd, resshape, shape);
FRAGMENTS_KERNEL(446, "iOO", add_stacked_extents, axis, resshape, shapes);
