// The scaled copy of a run of terms, shared by products and sums: each term
// keeps its variable index and has its cof multiplied by the weight.  In a
// coded result a term of a coded source keeps its atoms followed by the
// scaling suffix (op_const, v)(op_multiply), and a term of an uncoded source
// gets the zero program (op_const, 0.0); an uncoded result gets no atoms.
// Positions wrap in 32 bits.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/program_code.hpp"

namespace fragments::common {

// The pieces of a record the terms are copied from.  coded: its terms'
// atoms are copied and suffixed.
struct TermSource {
    CF64 wf64;
    CI32 wi32;
    CI64 wi64;
    int nidxs, cof, codeptr, code, cconst;
    bool coded;
};

// The pieces of the record the terms are appended to.  coded: the result
// carries programs.
struct TermSink {
    F64 rf64;
    I32 ri32;
    I64 ri64;
    int rnidxs, rcof, rcodeptr, rcode, rcconst;
    bool coded;
};

// Where the next term and the next atom go.
struct TermCursor {
    i32 term, atom;
};

// Appends the source's terms [first, last) scaled by v at the cursor;
// returns the cursor after them.  Each term's code pointer (slot term + 1)
// is written only in a coded result.
inline TermCursor copy_scaled_terms(const TermSource& e, i32 first, i32 last, f64 v, const TermSink& r,
                                    TermCursor at) {
    i32 t = at.term, a = at.atom;
    for (i32 s = first; s < last; ++s) {
        r.ri64[add32(r.rnidxs, t)] = e.wi64[add32(e.nidxs, s)];
        r.rf64[add32(r.rcof, t)] = v * e.wf64[add32(e.cof, s)];
        if (e.coded) {
            const i32 cp = add32(e.codeptr, s);
            const i32 u1 = e.wi32[add32(cp, 1)];
            a = append_scaled_program(r.ri32, r.rf64, r.rcode, r.rcconst, a, e.wi32, e.wf64, e.code, e.cconst,
                                      e.wi32[cp], u1, v);
            piece(r.ri32, r.rcodeptr)[add32(t, 1)] = a;
        } else if (r.coded) {
            r.ri32[add32(r.rcode, a)] = op_const;
            r.rf64[add32(r.rcconst, a)] = 0.0;
            a = add32(a, 1);
            piece(r.ri32, r.rcodeptr)[add32(t, 1)] = a;
        }
        t = add32(t, 1);
    }
    return {t, a};
}

}  // namespace fragments::common
