// Weighted sum alpha·A + beta·B of two records of one shape: each result
// element holds the terms of A's matching element scaled by alpha, then
// those of B's scaled by beta; nothing is merged or dropped.  Builds for
// dense + dense, dense A + sparse B and sparse + sparse, the counts the host
// sizes them with, and an int32 block move.
//
// In a coded result a term of a coded operand keeps its atoms followed by
// the scaling suffix (op_const, c)(op_multiply), whatever its program's
// length, and a term of an uncoded operand gets the zero program
// (op_const, 0.0).
//
// Counters and positions are 32-bit and wrap: a piece position plus an
// element, term or atom number is added in 32 bits.
#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/sums/sum_terms.hpp"

#include <tuple>

namespace fragments::sums {
namespace {

// One operand of a binary sum from the host's pieces: its terms' atoms are
// copied when it has any.
inline Addend addend(int ptr, int nidxs, int cof, int codeptr, int code, int cconst, int ncodeatom, f64 weight) {
    return {.ptr = ptr, .nidxs = nidxs, .cof = cof, .codeptr = codeptr, .code = code, .cconst = cconst,
            .coded = ncodeatom > 0, .weight = weight};
}

// rnelem plus the number of distinct flat indexes of two strictly
// increasing lists: the elements the sparse + sparse sum writes.
// Linear: O(anelem + bnelem).
int union_count(int anelem, int bnelem, int rnelem, int asp, int bsp, CI64 wi64) {
    i32 i = 0, j = 0, n = rnelem;
    while (i < anelem && j < bnelem) {
        n = add32(n, 1);
        const i64 a = wi64[add32(asp, i)], b = wi64[add32(bsp, j)];
        if (a <= b) ++i;
        if (b <= a) ++j;
    }
    return add32(n, add32(sub32(anelem, i), sub32(bnelem, j)));
}

// Dense + dense over rnelem elements; appends from the running counters
// and leaves slot 0 of the pointers to the host.  Linear in the terms.
// Arguments:
//   wf64, wi32, wi64                              operand stacks
//   aptr, anidxs, acof, acodeptr, acode, acconst  A's pieces; B's likewise with the prefix b
//   ancodeatom, bncodeatom                        A's and B's atom counts (> 0: its atoms are copied)
//   alpha, beta                                   A's and B's weights
//   rf64, ri32, ri64                              result stacks; R at rptr, rnidxs, rcof, rcodeptr, rcode, rcconst
//   rcoded, rnelem                                whether R is coded, and its element count
//   rnnz, rncodeatom                              R's term and atom cursors on entry (returned advanced)
std::tuple<int, int> dense_plus_dense(int acconst, int bcconst, int acode, int bcode, int rncodeatom, int acodeptr,
                                      int bcodeptr, int acof, int bcof, int rnnz, double alpha, double beta,
                                      int ancodeatom, int bncodeatom, int anidxs, int bnidxs, int aptr, int bptr,
                                      int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64,
                                      int rcoded, int rnelem, int rnidxs, int rptr, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Operands w{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64};
    const Addend a = addend(aptr, anidxs, acof, acodeptr, acode, acconst, ancodeatom, alpha);
    const Addend b = addend(bptr, bnidxs, bcof, bcodeptr, bcode, bcconst, bncodeatom, beta);
    Sum s{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
          .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rcoded > 0, .nnz = rnnz,
          .ncodeatom = rncodeatom};
    for (i32 e = 0; e < rnelem; ++e) {
        append_weighted_element(w, a, e, s);
        append_weighted_element(w, b, e, s);
        close_sum_element(s, e);
    }
    return {s.ncodeatom, s.nnz};
}

// Dense A + sparse B from the cursors apos, bpos: B's element q sits at
// flat index bsp[q], A's element p at p.  The result is dense in A's
// elements, with any element of B below apos appended on its own first.
// Arguments:
//   wf64, wi32, wi64                              operand stacks
//   aptr, anidxs, acof, acodeptr, acode, acconst  A's pieces; B's likewise with the prefix b
//   bsp                                           B's flat indexes
//   anelem, bnelem                                A's and B's element counts
//   ancodeatom, bncodeatom                        A's and B's atom counts (> 0: its atoms are copied)
//   alpha, beta                                   A's and B's weights
//   apos, bpos                                    the element cursors of A and B (returned advanced)
//   rf64, ri32, ri64                              result stacks; R at rptr, rnidxs, rcof, rcodeptr, rcode, rcconst
//   rcoded                                        whether R is coded
//   rnelem, rnnz, rncodeatom                      R's element, term and atom cursors (returned advanced)
std::tuple<int, int, int, int, int> dense_plus_sparse(
    int acconst, int bcconst, int acode, int bcode, int rncodeatom, int acodeptr, int bcodeptr, int acof, int bcof,
    int rnelem, int apos, int bpos, double alpha, double beta, int ancodeatom, int bncodeatom, int anelem,
    int bnelem, int anidxs, int bnidxs, int rnnz, int aptr, int bptr, int rcconst, int rcode, int rcodeptr, int rcof,
    F64 rf64, I32 ri32, I64 ri64, int rcoded, int rnidxs, int rptr, int bsp, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Operands w{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64};
    const Addend a = addend(aptr, anidxs, acof, acodeptr, acode, acconst, ancodeatom, alpha);
    const Addend b = addend(bptr, bnidxs, bcof, bcodeptr, bcode, bcconst, bncodeatom, beta);
    Sum s{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
          .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rcoded > 0, .nnz = rnnz,
          .ncodeatom = rncodeatom};
    i32 p = apos, q = bpos, e = rnelem;
    for (;;) {
        const bool b_left = q < bnelem;
        const i64 fb = b_left ? wi64[add32(bsp, q)] : 0;
        if (p < anelem && !(b_left && fb < p)) {
            const bool both = b_left && fb == p;
            append_weighted_element(w, a, p, s);
            if (both) {
                append_weighted_element(w, b, q, s);
                q = add32(q, 1);
            }
            p = add32(p, 1);
        } else if (b_left) {
            append_weighted_element(w, b, q, s);
            q = add32(q, 1);
        } else {
            break;
        }
        close_sum_element(s, e);
        e = add32(e, 1);
    }
    return {s.ncodeatom, e, p, q, s.nnz};
}

// Sparse + sparse: the merge of the two sparsities, writing the whole
// result from position 0 (pointer slot 0 included).
// Linear: O(anelem + bnelem + terms).
// Arguments:
//   wf64, wi32, wi64                              operand stacks
//   aptr, anidxs, acof, acodeptr, acode, acconst  A's pieces; B's likewise with the prefix b
//   asp, bsp                                      A's and B's flat indexes, strictly increasing
//   anelem, bnelem                                A's and B's element counts
//   ancodeatom, bncodeatom                        A's and B's atom counts (> 0: its atoms are copied)
//   alpha, beta                                   A's and B's weights
//   rf64, ri32, ri64                              result stacks; R at rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
//   rcoded                                        whether R is coded
void sparse_plus_sparse(int acconst, int bcconst, int acode, int bcode, int acodeptr, int bcodeptr, int acof,
                        int bcof, double alpha, double beta, int ancodeatom, int bncodeatom, int anelem, int bnelem,
                        int anidxs, int bnidxs, int aptr, int bptr, int rcconst, int rcode, int rcodeptr, int rcof,
                        F64 rf64, I32 ri32, I64 ri64, int rcoded, int rnidxs, int rptr, int rsp, int asp, int bsp,
                        CF64 wf64, CI32 wi32, CI64 wi64) {
    const Operands w{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64};
    const Addend a = addend(aptr, anidxs, acof, acodeptr, acode, acconst, ancodeatom, alpha);
    const Addend b = addend(bptr, bnidxs, bcof, bcodeptr, bcode, bcconst, bncodeatom, beta);
    Sum s{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
          .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rcoded > 0, .nnz = 0, .ncodeatom = 0};
    ri32[rptr] = 0;
    if (s.coded) ri32[rcodeptr] = 0;
    i32 p = 0, q = 0, e = 0;
    auto close = [&](i64 flat) {
        close_sum_element(s, e);
        ri64[add32(rsp, e)] = flat;
        e = add32(e, 1);
    };
    while (p < anelem && q < bnelem) {
        const i64 fa = wi64[add32(asp, p)], fb = wi64[add32(bsp, q)];
        if (fa <= fb) append_weighted_element(w, a, p, s);
        if (fb <= fa) append_weighted_element(w, b, q, s);
        close(fa <= fb ? fa : fb);
        if (fa <= fb) p = add32(p, 1);
        if (fb <= fa) q = add32(q, 1);
    }
    for (; p < anelem; p = add32(p, 1)) {
        append_weighted_element(w, a, p, s);
        close(wi64[add32(asp, p)]);
    }
    for (; q < bnelem; q = add32(q, 1)) {
        append_weighted_element(w, b, q, s);
        close(wi64[add32(bsp, q)]);
    }
}

}  // namespace
}  // namespace fragments::sums

using namespace fragments;
using namespace fragments::sums;

// ri32[rstart + k] = wi32[start + k] for k < n: a block move (the block-copy rule).
FRAGMENTS_KERNEL_BIND(503, "OiiiO", (I32 ri32, int n, int rstart, int start, CI32 wi32),
                      copy_forward(ri32, rstart, wi32, start, n));
FRAGMENTS_KERNEL_BIND(505, "OiiiO", (I32 ri32, int n, int rstart, int start, CI32 wi32),
                      copy_forward(ri32, rstart, wi32, start, n));
FRAGMENTS_KERNEL_BIND(509, "OiiiO", (I32 ri32, int n, int rstart, int start, CI32 wi32),
                      copy_forward(ri32, rstart, wi32, start, n));
FRAGMENTS_KERNEL_BIND(507, "iiLO", (int n, int start, long long init, CI32 wi32),
                      fragments::common::leading_product64(init, piece(wi32, start), n));
FRAGMENTS_KERNEL(508, "iiiiiO", union_count, anelem, bnelem, rnelem, asp, bsp, wi64);
FRAGMENTS_KERNEL(504, "iiiiiiiiiiddiiiiiiiiiiOOOiiiiOOO", dense_plus_dense,
                 acconst, bcconst, acode, bcode, rncodeatom, acodeptr, bcodeptr, acof, bcof, rnnz, alpha, beta,
                 ancodeatom, bncodeatom, anidxs, bnidxs, aptr, bptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64,
                 rcoded, rnelem, rnidxs, rptr, wf64, wi32, wi64);
FRAGMENTS_KERNEL(506, "iiiiiiiiiiiiddiiiiiiiiiiiiiOOOiiiiOOO", dense_plus_sparse,
                 acconst, bcconst, acode, bcode, rncodeatom, acodeptr, bcodeptr, acof, bcof, rnelem, apos, bpos,
                 alpha, beta, ancodeatom, bncodeatom, anelem, bnelem, anidxs, bnidxs, rnnz, aptr, bptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rcoded, rnidxs, rptr, bsp, wf64, wi32, wi64);
FRAGMENTS_KERNEL(510, "iiiiiiiiddiiiiiiiiiiiiOOOiiiiiiOOO", sparse_plus_sparse,
                 acconst, bcconst, acode, bcode, acodeptr, bcodeptr, acof, bcof, alpha, beta, ancodeatom, bncodeatom,
                 anelem, bnelem, anidxs, bnidxs, aptr, bptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rcoded,
                 rnidxs, rptr, rsp, asp, bsp, wf64, wi32, wi64);
