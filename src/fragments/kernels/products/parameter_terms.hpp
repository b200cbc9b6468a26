// The steps shared by the products with a parameter matrix or pattern:
// counting what one matched E element adds to the result, writing its
// terms with the product-term code, closing an element whose flat index
// the host keeps, and the parameter matrix as the products read it.
//
// A product term keeps the E term's variable index, has cof 0.0 and the
// program (2, cof); then, when E is coded, the term's own atoms followed by
// (3); then (1, p) and (5), p being the parameter value index of the
// matched entry.  The float slots beside (3) and (5) are left alone.  An
// uncoded term thus takes 3 atoms, a coded one its own length plus 4.
//
// E is read as an Operand and the result written as a Result
// (scaled_copy.hpp); the Result's `coded` says whether E is coded (its
// terms' atoms are copied).  Positions are 32-bit and wrap: a piece
// position plus a term, atom or element number is added in 32 bits.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/program_code.hpp"
#include "kernels/products/scaled_copy.hpp"

namespace fragments::products {

// What matching element f adds: its terms, and 3 atoms per term (uncoded E)
// or its own atoms plus 4 per term (coded E).
inline void count_product_terms(const Operand& e, bool coded, i32 f, i32& atoms, i32& terms) {
    const TermRun run = terms_of(e, f);
    const i32 n = sub32(run.last, run.first);
    terms = add32(terms, n);
    if (coded) {
        const i32 own = sub32(e.wi32[add32(e.codeptr, run.last)], e.wi32[add32(e.codeptr, run.first)]);
        atoms = add32(atoms, add32(own, mul32(4, n)));
    } else {
        atoms = add32(atoms, mul32(3, n));
    }
}

// Appends the terms of element f times parameter value index p at r's
// positions; their cof (0.0) only when write_cof (the other products'
// hosts zero-fill it).  The views and positions are read into locals
// first: a store through a result view may alias any memory the compiler
// cannot see to be local.
inline void append_product_terms(const Operand& e, i32 f, i32 p, Result& r, bool write_cof = true) {
    using namespace common;
    const CF64 wf64 = e.wf64;
    const CI32 wi32 = e.wi32;
    const CI64 wi64 = e.wi64;
    const F64 rf64 = r.rf64;
    const I32 ri32 = r.ri32;
    const I64 ri64 = r.ri64;
    const i32 nidxs = e.nidxs, cof = e.cof, codeptr = e.codeptr, code = e.code, cconst = e.cconst;
    const i32 rnidxs = r.rnidxs, rcof = r.rcof, rcodeptr = add32(r.rcodeptr, 1), rcode = r.rcode,
              rcconst = r.rcconst;
    const bool coded = r.coded;
    const TermRun run = terms_of(e, f);
    const f64 param = static_cast<f64>(p);
    i32 t = r.nnzpos, a = r.codepos;
    for (i32 u = run.first; u < run.last; ++u) {
        ri64[add32(rnidxs, t)] = wi64[add32(nidxs, u)];
        if (write_cof) rf64[add32(rcof, t)] = 0.0;
        ri32[add32(rcode, a)] = op_const;
        rf64[add32(rcconst, a)] = wf64[add32(cof, u)];
        a = add32(a, 1);
        if (coded) {
            const i32 cp = add32(codeptr, u);
            a = copy_atoms(piece(ri32, rcode), piece(rf64, rcconst), a, piece(wi32, code), piece(wf64, cconst),
                           wi32[cp], wi32[add32(cp, 1)]);
            ri32[add32(rcode, a)] = op_add;
            a = add32(a, 1);
        }
        ri32[add32(rcode, a)] = op_param;
        rf64[add32(rcconst, a)] = param;
        ri32[add32(add32(rcode, a), 1)] = op_multiply;
        a = add32(a, 2);
        ri32[add32(rcodeptr, t)] = a;
        t = add32(t, 1);
    }
    r.nnzpos = t;
    r.codepos = a;
}

// Ends the current result element at the current term without writing a
// flat index (the host keeps the element's flat index).
inline void close_element_pointer(Result& r) {
    r.ri32[add32(add32(r.rptr, r.elempos), 1)] = r.nnzpos;
    r.elempos = add32(r.elempos, 1);
}

// A parameter matrix (or pattern) on the scratch stacks: pnnz entries with
// strictly increasing flat indexes at xi64[psp..], value indexes at
// xi32[pidx..]; entry b lies in row flat / pcols and column flat % pcols.
struct ParameterMatrix {
    CI32 xi32{};
    CI64 xi64{};
    int psp = 0, pidx = 0, pnnz = 0, pcols = 1;

    i64 flat(i32 b) const { return xi64[add32(psp, b)]; }
    i64 row(i32 b) const { return div64(flat(b), pcols); }
    i64 col(i32 b) const { return rem64(flat(b), pcols); }
    i32 value_index(i32 b) const { return xi32[add32(pidx, b)]; }
    // End of the run of entries from b whose flat index lies below
    // pcols·(row + 1) (the rest of row `row`), bounded by pnnz.
    i32 row_end(i32 b, i64 row) const {
        const i64 limit = mul64(pcols, add64(row, 1));
        while (b < pnnz && flat(b) < limit) ++b;
        return b;
    }
};

}  // namespace fragments::products
