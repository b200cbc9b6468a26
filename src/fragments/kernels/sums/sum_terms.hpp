// The steps every weighted sum shares: an operand's pieces and weight, the
// result's pieces and running counters, and the append of one operand
// element's terms, weighted.
//
// A term of an operand whose atoms are copied keeps them, followed by the
// scaling suffix (2, w)(5); any other term of a coded result gets the zero
// program (2, 0.0); an uncoded result gets no atoms.  Positions wrap in 32
// bits.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/records/term_code.hpp"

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
    F64 rf64;
    I32 ri32;
    I64 ri64;
    int rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst;
    bool coded;
    i32 nnz, ncodeatom;
};

// The operand stacks.
struct Operands {
    CF64 wf64;
    CI32 wi32;
    CI64 wi64;
};

// Append the terms of element i of an operand, weighted.
inline void append_weighted_element(const Operands& w, const Addend& o, i32 i, Sum& s) {
    const i32 at = add32(o.ptr, i);
    const i32 first = w.wi32[at], last = w.wi32[add32(at, 1)];
    const f64 c = o.weight;
    i32 t = s.nnz, k = s.ncodeatom;
    for (i32 j = first; j < last; ++j) {
        s.ri64[add32(s.rnidxs, t)] = w.wi64[add32(o.nidxs, j)];
        s.rf64[add32(s.rcof, t)] = c * w.wf64[add32(o.cof, j)];
        if (o.coded) {
            const i32 cp = add32(o.codeptr, j);
            const i32 a1 = w.wi32[add32(cp, 1)];
            k = records::append_scaled_program(s.ri32, s.rf64, s.rcode, s.rcconst, k, w.wi32, w.wf64, o.code,
                                               o.cconst, w.wi32[cp], a1, c);
            s.ri32[add32(add32(s.rcodeptr, t), 1)] = k;
        } else if (s.coded) {
            s.ri32[add32(s.rcode, k)] = common::op_const;
            s.rf64[add32(s.rcconst, k)] = 0.0;
            k = add32(k, 1);
            s.ri32[add32(add32(s.rcodeptr, t), 1)] = k;
        }
        t = add32(t, 1);
    }
    s.nnz = t;
    s.ncodeatom = k;
}

// End result element e at the current term.
inline void close_sum_element(Sum& s, i32 e) { s.ri32[add32(add32(s.rptr, e), 1)] = s.nnz; }

}  // namespace fragments::sums
