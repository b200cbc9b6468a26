// The steps every weighted sum shares: an operand's pieces and weight, the
// result's pieces and running counters, and the append of one operand
// element's terms, weighted.
//
// A term of an operand whose atoms are copied keeps them, followed by the
// scaling suffix (op_const, w)(op_multiply); any other term of a coded
// result gets the zero program (op_const, 0.0); an uncoded result gets no
// atoms.  Positions wrap in 32
// bits.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/runs.hpp"
#include "kernels/common/scaled_copy.hpp"

namespace fragments::sums {

// One operand's pieces on the operand stacks and its weight; `coded`: its
// terms' atoms are copied and suffixed.
struct Addend {
    int ptr, nidxs, cof, codeptr, code, cconst;
    bool coded;
    f64 weight;
};

// The result's pieces and its running term and atom counters; `coded`: the
// result carries programs.
struct Sum {
    F64 rf64 = {};
    I32 ri32 = {};
    I64 ri64 = {};
    int rptr = 0, rsp = 0, rnidxs = 0, rcof = 0, rcodeptr = 0, rcode = 0, rcconst = 0;
    bool coded = false;
    i32 nnz = 0, ncodeatom = 0;
};

// The operand stacks.
struct Operands {
    CF64 wf64;
    CI32 wi32;
    CI64 wi64;
};

// Append the terms of element i of an operand, weighted.
inline void append_weighted_element(const Operands& w, const Addend& o, i32 i, Sum& s) {
    const auto [first, last] = common::run_of(piece(w.wi32, o.ptr), i);
    const common::TermSource source{.wf64 = w.wf64, .wi32 = w.wi32, .wi64 = w.wi64, .nidxs = o.nidxs,
                                    .cof = o.cof, .codeptr = o.codeptr, .code = o.code, .cconst = o.cconst,
                                    .coded = o.coded};
    const common::TermSink sink{.rf64 = s.rf64, .ri32 = s.ri32, .ri64 = s.ri64, .rnidxs = s.rnidxs,
                                .rcof = s.rcof, .rcodeptr = s.rcodeptr, .rcode = s.rcode, .rcconst = s.rcconst,
                                .coded = s.coded};
    const common::TermCursor end = common::copy_scaled_terms(source, first, last, o.weight, sink,
                                                                 {.term = s.nnz, .atom = s.ncodeatom});
    s.nnz = end.term;
    s.ncodeatom = end.atom;
}

// End result element e at the current term.
inline void close_sum_element(Sum& s, i32 e) { piece(s.ri32, s.rptr)[add32(e, 1)] = s.nnz; }

}  // namespace fragments::sums
