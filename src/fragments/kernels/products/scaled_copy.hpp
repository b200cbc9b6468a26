// The steps shared by the products with a constant matrix: counting an
// element of the operand E, copying its terms scaled by an entry of the
// matrix, merging two sorted runs, and closing a result element.
//
// The scaled copy itself is common::copy_scaled_terms, which the sums use
// too.
//
// Positions are 32-bit and wrap: a piece position plus a term, atom or
// element number is added in 32 bits.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/runs.hpp"
#include "kernels/common/scaled_copy.hpp"

namespace fragments::products {

// An expression record on the operand stacks, as the products read it.
struct Operand {
    CF64 wf64 = {};
    CI32 wi32 = {};
    CI64 wi64 = {};
    int ptr = 0, nidxs = 0, cof = 0, codeptr = 0, code = 0, cconst = 0;
};

// The result record being written and its write positions.
struct Result {
    F64 rf64 = {};
    I32 ri32 = {};
    I64 ri64 = {};
    int rptr = 0, rsp = 0, rnidxs = 0, rcof = 0, rcodeptr = 0, rcode = 0, rcconst = 0;
    bool coded = false;  // atoms are copied and suffixed
    i32 codepos = 0, elempos = 0, nnzpos = 0;
};

// Terms of element f's run: [first, last).
using TermRun = common::Run;

inline TermRun terms_of(const Operand& e, i32 f) { return common::run_of(piece(e.wi32, e.ptr), f); }

// What copying element f writes: its terms and, when coded, its atoms plus
// two suffix atoms per term.  R64 is the width of the term counter.
template <class R64>
inline void count_scaled_element(const Operand& e, bool coded, i32 f, i32& rncodeatom, R64& rnnz) {
    const TermRun t = terms_of(e, f);
    const i32 terms = sub32(t.last, t.first);
    if constexpr (sizeof(R64) == 8)
        rnnz = add64(rnnz, terms);
    else
        rnnz = add32(rnnz, terms);
    if (coded) {
        const i32 atoms = sub32(e.wi32[add32(e.codeptr, t.last)], e.wi32[add32(e.codeptr, t.first)]);
        rncodeatom = add32(rncodeatom, add32(atoms, mul32(2, terms)));
    }
}

// Scaled copy of E's terms [first, last) by v, appended at r's positions;
// E's atoms go in exactly when r is coded.
inline void copy_scaled_terms(const Operand& e, i32 first, i32 last, f64 v, Result& r) {
    const common::TermSource source{.wf64 = e.wf64, .wi32 = e.wi32, .wi64 = e.wi64, .nidxs = e.nidxs,
                                    .cof = e.cof, .codeptr = e.codeptr, .code = e.code, .cconst = e.cconst,
                                    .coded = r.coded};
    const common::TermSink sink{.rf64 = r.rf64, .ri32 = r.ri32, .ri64 = r.ri64, .rnidxs = r.rnidxs,
                                .rcof = r.rcof, .rcodeptr = r.rcodeptr, .rcode = r.rcode, .rcconst = r.rcconst,
                                .coded = r.coded};
    const common::TermCursor at = common::copy_scaled_terms(source, first, last, v, sink, {r.nnzpos, r.codepos});
    r.nnzpos = at.term;
    r.codepos = at.atom;
}

inline void copy_scaled_element(const Operand& e, i32 f, f64 v, Result& r) {
    const TermRun t = terms_of(e, f);
    copy_scaled_terms(e, t.first, t.last, v, r);
}

// Step two ascending key sequences, positions [i, i1) and [j, j1), against
// each other: the side with the smaller key advances, both advance on equal
// keys, and each pair of equal keys calls match(i, j).  Returns whether any
// pair matched.  Only the side that advanced has its key read again, and a
// run of steps on one side stays in its own short loop.
template <class KeyI, class KeyJ, class Match>
inline bool merge_equal_keys(i32 i, i32 i1, i32 j, i32 j1, KeyI key_i, KeyJ key_j, Match match) {
    if (i >= i1 || j >= j1) return false;
    bool matched = false;
    auto a = key_i(i);
    auto b = key_j(j);
    for (;;) {
        while (a < b) {
            if (++i == i1) return matched;
            a = key_i(i);
        }
        while (b < a) {
            if (++j == j1) return matched;
            b = key_j(j);
        }
        if (a == b) {
            match(i, j);
            matched = true;
            if (++i == i1 || ++j == j1) return matched;
            a = key_i(i);
            b = key_j(j);
        }
    }
}

// End the current result element at the current term, with flat index d.
inline void close_result_element(Result& r, i64 d) {
    piece(r.ri32, r.rptr)[add32(r.elempos, 1)] = r.nnzpos;
    r.ri64[add32(r.rsp, r.elempos)] = d;
    r.elempos = add32(r.elempos, 1);
}

}  // namespace fragments::products
