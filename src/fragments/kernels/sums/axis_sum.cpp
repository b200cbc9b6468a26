// Sum of a record E along one axis.  With E's shape split around the axis
// into d0 (sizes before it), d1 (its size) and d2 (sizes after it), result
// element (i, j) at flat index i·d2 + j holds the terms of E's elements
// (i, k, j) for k = 0 .. d1-1, in increasing k, copied unchanged (programs
// atom for atom when E is coded).
//
// A dense E is summed in one pass.  A sparse E goes through a sort of its
// stored elements by every coordinate but the summed one, then a count of
// the distinct result positions and the fill of the groups:
//
//     dmax = largest axis size; identity permutation at curperm;
//     (curperm, tgtperm) = sort(...)          -- curperm: the sorted order
//     d0 = leading product, d2 = trailing product, stride0 = d1·d2;
//     rnelem = count(..., lastouter = lastinner = -1)
//     result shape: block move of the first axis entries, then the rest
//     moved down one place; fill(...)
//
// Positions wrap in 32 bits; flat indexes and strides are 64-bit.
#include <tuple>

#include "frame/frame.hpp"
#include "kernels/common/shape_axes.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/indexsets/index_set_helpers.hpp"

namespace fragments::sums {
namespace {

using indexsets::pattern::AxisKey;

// ri32[rstart + k - 1] = wi32[start + k] for axis < k < nd: the entries
// after the axis, moved down one place.
void move_entries_after_axis(int axis, int nd, I32 ri32, int rstart, int start, CI32 wi32) {
    const auto from = piece(wi32, start);
    const auto to = piece(ri32, rstart);
    for (i64 k = i64{axis} + 1; k < nd; ++k) to[low32(k - 1)] = from[low32(k)];
}

// Sort of E's stored elements by every coordinate but `axis`: a counting
// sort pass per remaining axis, last axis first, each stable, scattering
// from curperm into tgtperm and exchanging the two.  Returns the position
// holding the sorted order, then the other.  Summing the last axis needs no
// sort: the stored order already groups the elements.  Each pass is
// O(nelem + axis size); the strides and the axis list are scratch.
std::tuple<int, int> sort_by_other_axes(int curperm, int axis, int nd, int nelem, int bucketptr, int start, int sp,
                                        int tgtperm, CI32 wi32, CI64 wi64, I32 xi32) {
    // Nothing to sort when the summed axis is the last one, or when there is
    // no axis at all (a scalar E would otherwise have its last stride
    // written before its stride table).
    if (axis >= nd - 1 || nd < 1) return {curperm, tgtperm};
    const auto shape = piece(wi32, start);
    const auto flat = piece(wi64, sp);
    Scratch<i64> stride(nd);
    Scratch<i32> axes(nd);  // nd - 1 axes when 0 <= axis < nd; room for all
    stride[nd - 1] = 1;
    for (i32 m = nd - 2; m >= 0; --m) stride[m] = mul64(stride[m + 1], shape[m + 1]);
    i32 naxes = 0;
    for (i32 d = nd - 1; d >= 0; --d)
        if (d != axis) axes[naxes++] = d;
    const auto bucket = piece(xi32, bucketptr);
    for (i32 q = 0; q < naxes; ++q) {
        const i32 d = axes[q];
        const i32 size = shape[d];
        const AxisKey axis_key(stride[d], size);
        const auto key = [&](i32 x) { return low32(axis_key(flat[x])); };
        for (i64 b = 0; b <= size; ++b) bucket[low32(b)] = 0;
        for (i32 x = 0; x < nelem; ++x) {
            const i32 slot = add32(key(x), 1);
            bucket[slot] = add32(bucket[slot], 1);
        }
        for (i32 b = 0; b < size; ++b) bucket[add32(b, 1)] = add32(bucket[add32(b, 1)], bucket[b]);
        const auto from = piece(xi32, curperm);
        const auto to = piece(xi32, tgtperm);
        for (i32 i = 0; i < nelem; ++i) {
            const i32 x = from[i];
            const i32 b = key(x);
            to[bucket[b]] = x;
            bucket[b] = add32(bucket[b], 1);
        }
        std::swap(curperm, tgtperm);
    }
    return {curperm, tgtperm};
}

// The result position of a flat index v of E: its outer block
// (v / stride0) % d0 and its inner block v % d2, without a hardware
// division per element.
struct Split {
    AxisKey outer, inner;
    Split(i64 stride0, i64 d0, i64 d2) : outer(stride0, d0), inner(1, d2) {}
};

// Counts the distinct (outer, inner) keys of E's elements in sorted order,
// continuing from the pair passed in ((-1, -1) counts the first).
std::tuple<long long, long long, int> count_sum_groups(int curperm, int d0, int d2, int nelem, long long lastouter,
                                                       long long lastinner, int rnelem, int stride0, int sp,
                                                       CI64 wi64, CI32 xi32) {
    const Split split(stride0, d0, d2);
    const auto order = piece(xi32, curperm);
    const auto flat = piece(wi64, sp);
    for (i32 q = 0; q < nelem; ++q) {
        const i64 v = flat[order[q]];
        const i64 outer = split.outer(v), inner = split.inner(v);
        if (outer != lastouter || inner != lastinner) rnelem = add32(rnelem, 1);
        lastouter = outer;
        lastinner = inner;
    }
    return {lastouter, lastinner, rnelem};
}

// E's pieces on the operand stacks.
struct Summand {
    Piece<const i32> ptr, codeptr, code;
    Piece<const i64> nidxs;
    Piece<const f64> cof, cconst;
};

// The result's pieces and running counters.
struct Reduced {
    Piece<i32> rptr, rcodeptr, rcode;
    Piece<i64> rnidxs;
    Piece<f64> rcof, rcconst;
    bool coded;
    i32 rncodeatom, rnelem, rnnz;
};

Summand summand(CF64 wf64, CI32 wi32, CI64 wi64, int ptr, int nidxs, int cof, int codeptr, int code, int cconst) {
    return {.ptr = piece(wi32, ptr), .codeptr = piece(wi32, codeptr), .code = piece(wi32, code),
            .nidxs = piece(wi64, nidxs), .cof = piece(wf64, cof), .cconst = piece(wf64, cconst)};
}

Reduced reduced(F64 rf64, I32 ri32, I64 ri64, int rptr, int rnidxs, int rcof, int rcodeptr, int rcode, int rcconst,
                int rcoded, i32 rncodeatom, i32 rnelem, i32 rnnz) {
    return {.rptr = piece(ri32, rptr), .rcodeptr = piece(ri32, rcodeptr).from(1), .rcode = piece(ri32, rcode),
            .rnidxs = piece(ri64, rnidxs), .rcof = piece(rf64, rcof), .rcconst = piece(rf64, rcconst),
            .coded = rcoded > 0, .rncodeatom = rncodeatom, .rnelem = rnelem, .rnnz = rnnz};
}

// Copies the terms of E's element p unchanged: index, cof and, in a coded
// result, the program's atoms, then the term's code pointer (rcodeptr is
// the piece one past the record's, so slot t is the pointer after term t).
void copy_element_terms(const Summand& e, i32 p, Reduced& r) {
    const i32 last = e.ptr[add32(p, 1)];
    for (i32 j = e.ptr[p]; j < last; ++j) {
        r.rnidxs[r.rnnz] = e.nidxs[j];
        r.rcof[r.rnnz] = e.cof[j];
        if (r.coded) {
            const i32 a1 = e.codeptr[add32(j, 1)];
            for (i32 a = e.codeptr[j]; a < a1; ++a) {
                r.rcode[r.rncodeatom] = e.code[a];
                r.rcconst[r.rncodeatom] = e.cconst[a];
                r.rncodeatom = add32(r.rncodeatom, 1);
            }
            r.rcodeptr[r.rnnz] = r.rncodeatom;
        }
        r.rnnz = add32(r.rnnz, 1);
    }
}

// Ends the current result element at the current term.
void close_reduced_element(Reduced& r) {
    r.rptr[add32(r.rnelem, 1)] = r.rnnz;
    r.rnelem = add32(r.rnelem, 1);
}

// The groups of a sparse E in sorted order from position pos on: each run
// of equal (outer, inner) keys becomes one result element at flat index
// inner + outer·d2.
//
//   cconst, code, codeptr,  E's pieces on the operand stacks
//   cof, nidxs, ptr, sp
//   rncodeatom, pos,        running counters, returned advanced
//   rnelem, rnnz
//   curperm                 the sorted order on xi32
//   d0, d2, stride0         the split of E's shape
//   nelem                   E's stored elements
//   rcconst, rcode,         positions of the result's pieces
//   rcodeptr, rcof,
//   rnidxs, rptr, rsp
//   rcoded                  E is coded: programs are copied (> 0)
std::tuple<int, int, int, int> sparse_axis_sum(int cconst, int code, int rncodeatom, int codeptr, int cof,
                                               int curperm, int d0, int d2, int pos, int rnelem, int rnnz, int nelem,
                                               int nidxs, int ptr, int rcconst, int rcode, int rcodeptr, int rcof,
                                               F64 rf64, I32 ri32, I64 ri64, int rcoded, int rnidxs, int rptr,
                                               int rsp, int stride0, int sp, CF64 wf64, CI32 wi32, CI64 wi64,
                                               CI32 xi32) {
    const Summand e = summand(wf64, wi32, wi64, ptr, nidxs, cof, codeptr, code, cconst);
    Reduced r = reduced(rf64, ri32, ri64, rptr, rnidxs, rcof, rcodeptr, rcode, rcconst, rcoded, rncodeatom, rnelem,
                        rnnz);
    const Split split(stride0, d0, d2);
    const auto order = piece(xi32, curperm);
    const auto flat = piece(wi64, sp);
    const auto out_sp = piece(ri64, rsp);
    // The key of the element that ended a run starts the next one.
    i64 outer = 0, inner = 0;
    if (pos < nelem) {
        const i64 v = flat[order[pos]];
        outer = split.outer(v);
        inner = split.inner(v);
    }
    while (pos < nelem) {
        i32 end = add32(pos, 1);
        i64 next_outer = 0, next_inner = 0;
        while (end < nelem) {
            const i64 u = flat[order[end]];
            next_outer = split.outer(u);
            next_inner = split.inner(u);
            if (next_outer != outer || next_inner != inner) break;
            end = add32(end, 1);
        }
        for (i32 q = pos; q < end; ++q) copy_element_terms(e, order[q], r);
        out_sp[r.rnelem] = add64(inner, mul64(outer, d2));
        close_reduced_element(r);
        pos = end;
        outer = next_outer;
        inner = next_inner;
    }
    return {r.rncodeatom, pos, r.rnelem, r.rnnz};
}

// A dense E: for each (i, j), the elements i·stride0 + k·stride1 + j for
// k < d1 (int32 arithmetic), then the element is closed, also when empty.
//
//   cconst, code, codeptr,  E's pieces on the operand stacks
//   cof, nidxs, ptr
//   rncodeatom, rnelem,     running counters, returned advanced
//   rnnz
//   d0, d1, d2,             the split of E's shape and its strides
//   stride0, stride1
//   rcconst, rcode,         positions of the result's pieces
//   rcodeptr, rcof,
//   rnidxs, rptr
//   rcoded                  E is coded: programs are copied (> 0)
std::tuple<int, int, int> dense_axis_sum(int cconst, int code, int rncodeatom, int codeptr, int cof, int d0, int d1,
                                         int d2, int rnelem, int rnnz, int nidxs, int ptr, int rcconst, int rcode,
                                         int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rcoded, int rnidxs,
                                         int rptr, int stride0, int stride1, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Summand e = summand(wf64, wi32, wi64, ptr, nidxs, cof, codeptr, code, cconst);
    Reduced r = reduced(rf64, ri32, ri64, rptr, rnidxs, rcof, rcodeptr, rcode, rcconst, rcoded, rncodeatom, rnelem,
                        rnnz);
    for (i32 i = 0; i < d0; ++i)
        for (i32 j = 0; j < d2; ++j) {
            const i32 first = add32(mul32(i, stride0), j);  // element (i, 0, j)
            for (i32 k = 0; k < d1; ++k) copy_element_terms(e, add32(first, mul32(k, stride1)), r);
            close_reduced_element(r);
        }
    return {r.rncodeatom, r.rnelem, r.rnnz};
}

}  // namespace
}  // namespace fragments::sums

using namespace fragments;
using namespace fragments::sums;

using fragments::common::copy_axes_shifted_down;
using fragments::common::copy_leading_axes;
using fragments::common::stack_leading_product;
using fragments::common::stack_trailing_product;

FRAGMENTS_KERNEL_BIND(526, "iiiO", (int dmax, int n, int start, CI32 wi32),
                      fragments::common::largest_extent_from(0, dmax, n, piece(wi32, start)));
FRAGMENTS_KERNEL_BIND(527, "iiO", (int curperm, int n, I32 xi32),
                      fragments::common::identity_into(piece(xi32, curperm), n));
FRAGMENTS_KERNEL(528, "iiiiiiiiOOO", sort_by_other_axes,
                 curperm, axis, nd, nelem, bucketptr, start, sp, tgtperm, wi32, wi64, xi32);
FRAGMENTS_KERNEL(529, "iiiO", stack_leading_product, acc, n, start, wi32);
FRAGMENTS_KERNEL(535, "iiiO", stack_leading_product, acc, n, start, wi32);
FRAGMENTS_KERNEL(530, "iiiiO", stack_trailing_product, acc, axis, nd, start, wi32);
FRAGMENTS_KERNEL(536, "iiiiO", stack_trailing_product, acc, axis, nd, start, wi32);
FRAGMENTS_KERNEL(531, "iiiiLLiiiOO", count_sum_groups,
                 curperm, d0, d2, nelem, lastouter, lastinner, rnelem, stride0, sp, wi64, xi32);
// The int32 block move of the weighted sums, its arguments in another order.
FRAGMENTS_KERNEL_BIND(532, "iOiiO", (int n, I32 ri32, int rstart, int start, CI32 wi32),
                      copy_forward(ri32, rstart, wi32, start, n));
FRAGMENTS_KERNEL_BIND(537, "iOiiO", (int n, I32 ri32, int rstart, int start, CI32 wi32),
                      copy_forward(ri32, rstart, wi32, start, n));
FRAGMENTS_KERNEL(533, "iiOiiO", move_entries_after_axis, axis, nd, ri32, rstart, start, wi32);
FRAGMENTS_KERNEL(538, "iiOiiO", move_entries_after_axis, axis, nd, ri32, rstart, start, wi32);
FRAGMENTS_KERNEL(534, "iiiiiiiiiiiiiiiiiiOOOiiiiiiOOOO", sparse_axis_sum,
                 cconst, code, rncodeatom, codeptr, cof, curperm, d0, d2, pos, rnelem, rnnz, nelem, nidxs, ptr,
                 rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rcoded, rnidxs, rptr, rsp, stride0, sp, wf64,
                 wi32, wi64, xi32);
FRAGMENTS_KERNEL(539, "iiiiiiiiiiiiiiiiOOOiiiiiOOO", dense_axis_sum,
                 cconst, code, rncodeatom, codeptr, cof, d0, d1, d2, rnelem, rnnz, nidxs, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rcoded, rnidxs, rptr, stride0, stride1, wf64, wi32, wi64);
FRAGMENTS_KERNEL(540, "iOO", copy_leading_axes, n, r, shape);
FRAGMENTS_KERNEL(541, "iOO", copy_axes_shifted_down, axis, r, shape);
