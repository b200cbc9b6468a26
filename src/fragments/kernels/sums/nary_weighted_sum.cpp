// Weighted sum w[0]·E0 + ... + w[n-1]·E(n-1) of n records of one shape,
// reached through the operand table (one int32 entry per operand for each
// piece position and header value, float64 weights w).  Each result element
// holds operand 0's terms at its flat index, then operand 1's, and so on,
// each scaled by its operand's weight; nothing is merged or dropped.
//
// Dense result (any mix of dense and sparse operands), a counting-sort
// build that the host drives:
//
//     same-shape and coded tests; totals; result shape;
//     clear rptr[0..rnelem] and the code cursors xc[0..rnelem];
//     per operand: count (sparse or dense)  -> rptr[e+1], xc[e+1] = sizes
//     prefix sums of rptr and xc            -> first term / atom of e
//     per operand, k ascending: fill        -> rptr[e], xc[e] advance
//     shift rptr up one place; the host sets rptr[0] = rcodeptr[0] = 0
//
// Sparse result (every operand sparse): a k-way merge of the operands'
// flat index lists, counted in one call and written in another.
//
// Positions wrap in 32 bits; a flat index used as an element position is
// taken as its low 32 bits.
#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "frame/frame.hpp"
#include "kernels/common/counting_sort.hpp"
#include "kernels/common/operand_table.hpp"
#include "kernels/sums/sum_terms.hpp"

namespace fragments::sums {
namespace {

// The operand table of the sums: where the operands' pieces lie (the
// shared table), with the element counts, the flat index positions of
// sparse operands and the weights beside it; entry k belongs to operand k.
struct SumOperands {
    common::OperandTable at;
    CI32 nelem{};
    CI32 sp_base{};  // sparse operands only
    CF64 w{};
};

// Operand k as an addend of a result that is coded or not; its code
// positions are read only when it is coded.
Addend addend_of(const SumOperands& t, i32 k, bool rcoded) {
    const common::OperandPieces p = t.at.pieces(k);
    return Addend{.ptr = p.ptr,
                  .nidxs = p.nidxs,
                  .cof = p.cof,
                  .codeptr = p.codeptr,
                  .code = p.code,
                  .cconst = p.cconst,
                  .coded = rcoded && p.coded(),
                  .weight = t.w[k]};
}

// True when same is set and operands 1 .. n-1 have operand 0's rank and
// shape.  Linear in the shape entries.
Flag same_shapes(int n, CI32 nd, int same, CI32 shape_base, CI32 wi32) {
    if (n <= 1) return {same != 0};
    if (!same) return {false};
    const auto first = piece(wi32, shape_base[0]);
    const i32 rank = nd[0];
    for (i32 k = 1; k < n; ++k) {
        if (nd[k] != rank) return {false};
        const auto shape = piece(wi32, shape_base[k]);
        for (i32 m = 0; m < rank; ++m)
            if (shape[m] != first[m]) return {false};
    }
    return {true};
}

// True when rcoded is set or some operand is coded.
Flag any_coded(int rcoded, int n, CI32 ncodeatom) {
    if (rcoded) return {true};
    for (i32 k = 0; k < n; ++k)
        if (ncodeatom[k] > 0) return {true};
    return {false};
}

// Terms and atoms of the result: a coded operand brings its atoms plus two
// per term, an uncoded one a zero program per term.
std::tuple<int, int> sum_totals(int rcoded, int n, CI32 ncodeatom, CI32 nnz, int rncodeatom, int rnnz) {
    for (i32 k = 0; k < n; ++k) {
        rnnz = add32(rnnz, nnz[k]);
        if (rcoded) rncodeatom = add32(rncodeatom, ncodeatom[k] > 0 ? add32(ncodeatom[k], mul32(2, nnz[k])) : nnz[k]);
    }
    return {rncodeatom, rnnz};
}

// ---------------------------------------------------------------- k-way merge

// Drives the merge of the operands' flat index lists: step(u) runs once per
// distinct current minimum u with each operand whose head equals u passed,
// in increasing k, to take(k) (which advances that operand's cursor).
//
// The literal walk scans every head for every result element, O(n) per
// element; the candidate starts as -1 ("none"), so a head of -1 is never
// taken.  A heap keyed by (flat index, operand), whose advanced heads go
// back only after the step, takes the same operands in the same order for
// any heads other than -1: it runs when every list is non-negative and
// strictly increasing (checked in one linear pass) and its memory can be
// had.
class Merge {
public:
    Merge(const SumOperands& t, int n, CI64 wi64) : t_(t), n_(n), wi64_(wi64), cursor_(n) {}

    template <class Take, class Step>
    void run(Take take, Step step) {
        if (n_ < 1) return;
        if (lists_in_order()) {
            if (auto* heap = static_cast<Head*>(std::malloc(sizeof(Head) * static_cast<std::size_t>(n_)))) {
                run_heap(heap, take, step);
                std::free(heap);
                return;
            }
        }
        run_scan(take, step);
    }

    // Operand k's current flat index.
    i64 head(i32 k) const { return wi64_[add32(t_.sp_base[k], cursor_[k])]; }
    i32 cursor(i32 k) const { return cursor_[k]; }
    void advance(i32 k) { cursor_[k] = add32(cursor_[k], 1); }

    // The literal scan, for the tests' byte-for-byte comparison.
    template <class Take, class Step>
    void run_scan(Take take, Step step) {
        for (;;) {
            i64 u = -1;
            for (i32 k = 0; k < n_; ++k)
                if (cursor_[k] < t_.nelem[k]) {
                    const i64 v = head(k);
                    if (u == -1 || v < u) u = v;
                }
            if (u == -1) return;
            for (i32 k = 0; k < n_; ++k)
                if (cursor_[k] < t_.nelem[k] && head(k) == u) take(k);
            step(u);
        }
    }

private:
    struct Head {
        i64 flat;
        i32 k;
        bool operator>(const Head& o) const { return flat != o.flat ? flat > o.flat : k > o.k; }
    };

    bool lists_in_order() const {
        for (i32 k = 0; k < n_; ++k) {
            const auto sp = piece(wi64_, t_.sp_base[k]);
            i64 prev = -1;
            for (i32 i = 0; i < t_.nelem[k]; ++i) {
                if (sp[i] <= prev) return false;
                prev = sp[i];
            }
        }
        return true;
    }

    template <class Take, class Step>
    void run_heap(Head* heap, Take take, Step step) {
        const auto later = [](const Head& a, const Head& b) { return a > b; };
        i32 size = 0;
        for (i32 k = 0; k < n_; ++k)
            if (cursor_[k] < t_.nelem[k]) heap[size++] = Head{.flat = head(k), .k = k};
        std::make_heap(heap, heap + size, later);
        while (size > 0) {
            const i64 u = heap[0].flat;
            // Pop every head at u (they leave in increasing k), then push
            // the advanced ones back: the step sees the heads it started with.
            // Popped heads collect at heap[rest ..]; each is read before a
            // push can reach its slot.
            i32 rest = size;
            while (rest > 0 && heap[0].flat == u) {
                std::pop_heap(heap, heap + rest, later);
                --rest;
                take(heap[rest].k);
            }
            const i32 taken = size - rest;
            size = rest;
            for (i32 q = 0; q < taken; ++q) {
                const i32 k = heap[rest + q].k;
                if (cursor_[k] < t_.nelem[k]) {
                    heap[size] = Head{.flat = head(k), .k = k};
                    std::push_heap(heap, heap + ++size, later);
                }
            }
            step(u);
        }
    }

    const SumOperands& t_;
    i32 n_;
    CI64 wi64_;
    Scratch<i32> cursor_;
};

// The totals, then one more element per distinct flat index over all the
// operands (every operand sparse).
std::tuple<int, int, int> sparse_sum_size(int rcoded, int n, CI32 ncodeatom, CI32 nelem, CI32 nnz, int rncodeatom,
                                          int rnelem, int rnnz, CI32 sp_base, CI64 wi64) {
    std::tie(rncodeatom, rnnz) = sum_totals(rcoded, n, ncodeatom, nnz, rncodeatom, rnnz);
    const SumOperands t{.at = {.ncodeatom = ncodeatom}, .nelem = nelem, .sp_base = sp_base};
    if (n >= 1) {
        Merge merge(t, n, wi64);
        merge.run([&](i32 k) { merge.advance(k); }, [&](i64) { rnelem = add32(rnelem, 1); });
    }
    return {rncodeatom, rnelem, rnnz};
}

// The one-pass merge build (every operand sparse): result element e holds
// the terms of every operand stored at the e-th distinct flat index, in
// operand order.  Writes from position 0 of each result piece, except
// rptr[0] and rcodeptr[0], which the host writes.
//
//   rcoded                  result carries programs (nonzero)
//   cconst, code, codeptr,  operand table: piece positions and header
//   cof_base, ncodeatom,    values of each operand (int32 arrays)
//   nelem, nidxs_base,
//   ptr_base, sp_base
//   n                       operand count
//   rcconst, rcode,         positions of the result's pieces
//   rcodeptr, rcof, rnidxs,
//   rptr, rsp
//   w                       operand weights
//   r*/w* stacks            result and operand stacks
void sparse_sum_build(int rcoded, CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, int n, CI32 ncodeatom,
                      CI32 nelem, CI32 nidxs_base, CI32 ptr_base, int rcconst, int rcode, int rcodeptr, int rcof,
                      F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, CI32 sp_base, CF64 w, CF64 wf64,
                      CI32 wi32, CI64 wi64) {
    if (n < 1) return;
    const SumOperands t{.at = {.ptr_base = ptr_base,
                                .nidxs_base = nidxs_base,
                                .cof_base = cof_base,
                                .ncodeatom = ncodeatom,
                                .codeptr = codeptr,
                                .code = code,
                                .cconst = cconst},
                        .nelem = nelem,
                        .sp_base = sp_base,
                        .w = w};
    const Operands ops{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64};
    Sum s{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
          .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rcoded != 0};
    const auto out_sp = piece(ri64, rsp);
    i32 e = 0;
    Merge merge(t, n, wi64);
    merge.run(
        [&](i32 k) {
            append_weighted_element(ops, addend_of(t, k, rcoded != 0), merge.cursor(k), s);
            merge.advance(k);
        },
        [&](i64 u) {
            close_sum_element(s, e);
            out_sp[e] = u;
            e = add32(e, 1);
        });
}

// ------------------------------------------------------ dense-result build

// operand 0's shape as the result's.
void push_sum_shape(CI32 nd, I32 ri32, int rshape, CI32 shape_base, CI32 wi32) {
    const auto from = piece(wi32, shape_base[0]);
    const auto to = piece(ri32, rshape);
    for (i32 m = 0; m < nd[0]; ++m) to[m] = from[m];
}

// The counting-sort steps over the rnelem + 1 result pointers (and, for a
// coded result, the code cursors): clear all of them (none when rnelem is
// negative), running sums over rnelem steps, and the shift of end pointers
// back to start pointers (rptr[0] is left alone).
void clear_code_cursors(int rcoded, int rnelem, int xcodeptr, I32 xi32) {
    if (rcoded > 0) common::clear_counts(piece(xi32, xcodeptr), i64{rnelem} + 1);
}

void prefix_code_cursors(int rcoded, int rnelem, int xcodeptr, I32 xi32) {
    if (rcoded > 0) common::prefix_counts(piece(xi32, xcodeptr), rnelem);
}

// The stored elements of operand k, each with its result element e: its
// flat index when the operand is sparse, its position when dense.
template <class Visit>
void for_each_element(const SumOperands& t, i32 k, bool sparse, CI64 wi64, Visit visit) {
    const i32 count = t.nelem[k];
    if (sparse) {
        const auto sp = piece(wi64, t.sp_base[k]);
        for (i32 i = 0; i < count; ++i) visit(i, low32(sp[i]));
    } else {
        for (i32 i = 0; i < count; ++i) visit(i, i);
    }
}

// Count pass of operand k: element e's term count into rptr[e+1] and its
// atom count into xc[e+1].
void count_operand(int rcoded, CI32 codeptr, int k, CI32 ncodeatom, CI32 nelem, CI32 ptr_base, I32 ri32, int rptr,
                   CI32 sp_base, CI32 wi32, CI64 wi64, int xcodeptr, I32 xi32, bool sparse) {
    const SumOperands t{.at = {.ncodeatom = ncodeatom, .codeptr = codeptr}, .nelem = nelem, .sp_base = sp_base};
    const auto ptr = piece(wi32, ptr_base[k]);
    const auto rp = piece(ri32, rptr).from(1);
    const auto xc = piece(xi32, xcodeptr).from(1);
    const bool coded = ncodeatom[k] > 0;
    const auto cp = piece(wi32, coded ? codeptr[k] : 0);
    for_each_element(t, k, sparse, wi64, [&](i32 i, i32 e) {
        const i32 first = ptr[i], last = ptr[add32(i, 1)];
        const i32 m = sub32(last, first);
        rp[e] = add32(rp[e], m);
        if (coded)
            xc[e] = add32(xc[e], add32(sub32(cp[last], cp[first]), mul32(2, m)));
        else if (rcoded)
            xc[e] = add32(xc[e], m);
    });
}

// Fill pass of operand k: its terms of element e go to the cursors rptr[e]
// (terms) and xc[e] (atoms), which advance past them.
//
//   rcoded                  result carries programs (nonzero)
//   cconst, code, codeptr,  operand table entries read for operand k only
//   cof_base, ncodeatom,
//   nelem, nidxs_base,
//   ptr_base, sp_base, w
//   k                       the operand
//   rcconst, rcode,         positions of the result's pieces
//   rcodeptr, rcof,
//   rnidxs, rptr
//   xcodeptr                position of the code cursors on xi32
void fill_operand(int rcoded, CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, int k, CI32 ncodeatom,
                  CI32 nelem, CI32 nidxs_base, CI32 ptr_base, int rcconst, int rcode, int rcodeptr, int rcof,
                  F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, CI32 sp_base, CF64 w, CF64 wf64, CI32 wi32,
                  CI64 wi64, int xcodeptr, I32 xi32, bool sparse) {
    const SumOperands t{.at = {.ptr_base = ptr_base,
                                .nidxs_base = nidxs_base,
                                .cof_base = cof_base,
                                .ncodeatom = ncodeatom,
                                .codeptr = codeptr,
                                .code = code,
                                .cconst = cconst},
                        .nelem = nelem,
                        .sp_base = sp_base,
                        .w = w};
    const Operands ops{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64};
    const Addend a = addend_of(t, k, rcoded != 0);
    const auto rp = piece(ri32, rptr);
    const auto xc = piece(xi32, xcodeptr);
    Sum s{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
          .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rcoded != 0};
    for_each_element(t, k, sparse, wi64, [&](i32 i, i32 e) {
        s.nnz = rp[e];
        if (s.coded) s.ncodeatom = xc[e];
        append_weighted_element(ops, a, i, s);
        rp[e] = s.nnz;
        if (s.coded) xc[e] = s.ncodeatom;
    });
}

}  // namespace
}  // namespace fragments::sums

using namespace fragments;
using namespace fragments::sums;

FRAGMENTS_KERNEL(511, "iOiOO", same_shapes, n, nd, same, shape_base, wi32);
FRAGMENTS_KERNEL(512, "iiO", any_coded, rcoded, n, ncodeatom);
FRAGMENTS_KERNEL(513, "iiOOii", sum_totals, rcoded, n, ncodeatom, nnz, rncodeatom, rnnz);
FRAGMENTS_KERNEL(514, "iiOOOiiiOO", sparse_sum_size,
                 rcoded, n, ncodeatom, nelem, nnz, rncodeatom, rnelem, rnnz, sp_base, wi64);
FRAGMENTS_KERNEL(515, "OOiOO", push_sum_shape, nd, ri32, rshape, shape_base, wi32);
FRAGMENTS_KERNEL_BIND(516, "Oii", (I32 ri32, int rnelem, int rptr),
                      common::clear_counts(piece(ri32, rptr), i64{rnelem} + 1));
FRAGMENTS_KERNEL(517, "iiiO", clear_code_cursors, rcoded, rnelem, xcodeptr, xi32);
FRAGMENTS_KERNEL_BIND(518, "iOiOOOOiOOOiO",
                      (int rcoded, CI32 codeptr, int k, CI32 ncodeatom, CI32 nelem, CI32 ptr_base, I32 ri32, int rptr,
                       CI32 sp_base, CI32 wi32, CI64 wi64, int xcodeptr, I32 xi32),
                      count_operand(rcoded, codeptr, k, ncodeatom, nelem, ptr_base, ri32, rptr, sp_base, wi32, wi64,
                                    xcodeptr, xi32, true));
FRAGMENTS_KERNEL_BIND(519, "iOiOOOOiOiO",
                      (int rcoded, CI32 codeptr, int k, CI32 ncodeatom, CI32 nelem, CI32 ptr_base, I32 ri32, int rptr,
                       CI32 wi32, int xcodeptr, I32 xi32),
                      count_operand(rcoded, codeptr, k, ncodeatom, nelem, ptr_base, ri32, rptr, {}, wi32, {}, xcodeptr,
                                    xi32, false));
FRAGMENTS_KERNEL_BIND(520, "Oii", (I32 ri32, int rnelem, int rptr), common::prefix_counts(piece(ri32, rptr), rnelem));
FRAGMENTS_KERNEL(521, "iiiO", prefix_code_cursors, rcoded, rnelem, xcodeptr, xi32);
FRAGMENTS_KERNEL_BIND(522, "iOOOOiOOOOiiiiOOOiiOOOOOiO",
                      (int rcoded, CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, int k, CI32 ncodeatom,
                       CI32 nelem, CI32 nidxs_base, CI32 ptr_base, int rcconst, int rcode, int rcodeptr, int rcof,
                       F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, CI32 sp_base, CF64 w, CF64 wf64, CI32 wi32,
                       CI64 wi64, int xcodeptr, I32 xi32),
                      fill_operand(rcoded, cconst, code, codeptr, cof_base, k, ncodeatom, nelem, nidxs_base, ptr_base,
                                   rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, sp_base, w, wf64,
                                   wi32, wi64, xcodeptr, xi32, true));
FRAGMENTS_KERNEL_BIND(523, "iOOOOiOOOOiiiiOOOiiOOOOiO",
                      (int rcoded, CI32 cconst, CI32 code, CI32 codeptr, CI32 cof_base, int k, CI32 ncodeatom,
                       CI32 nelem, CI32 nidxs_base, CI32 ptr_base, int rcconst, int rcode, int rcodeptr, int rcof,
                       F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, CF64 w, CF64 wf64, CI32 wi32, CI64 wi64,
                       int xcodeptr, I32 xi32),
                      fill_operand(rcoded, cconst, code, codeptr, cof_base, k, ncodeatom, nelem, nidxs_base, ptr_base,
                                   rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, {}, w, wf64, wi32,
                                   wi64, xcodeptr, xi32, false));
FRAGMENTS_KERNEL_BIND(524, "Oii", (I32 ri32, int rnelem, int rptr),
                      common::shift_counts_back(piece(ri32, rptr), rnelem));
FRAGMENTS_KERNEL(525, "iOOOOiOOOOiiiiOOOiiiOOOOO", sparse_sum_build,
                 rcoded, cconst, code, codeptr, cof_base, n, ncodeatom, nelem, nidxs_base, ptr_base, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp_base, w, wf64, wi32, wi64);
