// The steps shared by the products with a parameter matrix or pattern:
// counting what one matched E element adds to the result, writing its
// terms with the product-term code, and closing a result element.
//
// A product term keeps the E term's variable index, has cof 0.0 and the
// program (2, cof); then, when E is coded, the term's own atoms followed by
// (3); then (1, p) and (5), p being the parameter value index of the
// matched entry.  The float slots beside (3) and (5) are left alone.  An
// uncoded term thus takes 3 atoms, a coded one its own length plus 4.
//
// Positions are 32-bit and wrap: a piece position plus a term, atom or
// element number is added in 32 bits.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"

namespace fragments::products {

// E as the parameter products read it (every piece only read).
struct OperandView {
    CF64 wf64{};
    CI32 wi32{};
    CI64 wi64{};
    int ptr = 0, nidxs = 0, cof = 0, codeptr = 0, code = 0, cconst = 0;
    bool coded = false;  // ncodeatom > 0: the terms' own atoms are copied

    // Terms of element f: [first, last).
    i32 first_term(i32 f) const { return wi32[add32(ptr, f)]; }
    i32 end_term(i32 f) const { return wi32[add32(add32(ptr, f), 1)]; }
};

// The result's pieces and running positions.  `write_cof` is false for the
// products whose host zero-fills the result's cof range beforehand.
struct ProductTerms {
    F64 rf64{};
    I32 ri32{};
    I64 ri64{};
    int rnidxs = 0, rcof = 0, rcodeptr = 0, rcode = 0, rcconst = 0;
    int rptr = 0, rsp = 0;
    bool write_cof = true;
    i32 codepos = 0, nnzpos = 0, elempos = 0;
};

// What matching element f adds: its terms, and 3 atoms per term (uncoded E)
// or its own atoms plus 4 per term (coded E).
inline void count_product_terms(const OperandView& e, i32 f, i32& atoms, i32& terms) {
    const i32 t0 = e.first_term(f), t1 = e.end_term(f);
    const i32 n = sub32(t1, t0);
    terms = add32(terms, n);
    if (e.coded) {
        const i32 own = sub32(e.wi32[add32(e.codeptr, t1)], e.wi32[add32(e.codeptr, t0)]);
        atoms = add32(atoms, add32(own, mul32(4, n)));
    } else {
        atoms = add32(atoms, mul32(3, n));
    }
}

// Appends the terms of element f times parameter value index p.  The views
// and positions are read into locals first: stores through the result
// views may alias any memory the compiler cannot see to be local.
inline void append_product_terms(const OperandView& e, i32 f, i32 p, ProductTerms& r) {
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
    const bool coded = e.coded, write_cof = r.write_cof;
    const i32 t1 = e.end_term(f);
    const f64 param = static_cast<f64>(p);
    i32 t = r.nnzpos, a = r.codepos;
    for (i32 u = e.first_term(f); u < t1; ++u) {
        ri64[add32(rnidxs, t)] = wi64[add32(nidxs, u)];
        if (write_cof) rf64[add32(rcof, t)] = 0.0;
        ri32[add32(rcode, a)] = op_const;
        rf64[add32(rcconst, a)] = wf64[add32(cof, u)];
        a = add32(a, 1);
        if (coded) {
            const i32 cp = add32(codeptr, u);
            const i32 q1 = wi32[add32(cp, 1)];
            for (i32 q = wi32[cp]; q < q1; ++q) {
                ri32[add32(rcode, a)] = wi32[add32(code, q)];
                rf64[add32(rcconst, a)] = wf64[add32(cconst, q)];
                a = add32(a, 1);
            }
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

// Ends the current result element at the current term, with flat index d.
inline void close_product_element(ProductTerms& r, i64 d) {
    r.ri32[add32(add32(r.rptr, r.elempos), 1)] = r.nnzpos;
    r.ri64[add32(r.rsp, r.elempos)] = d;
    r.elempos = add32(r.elempos, 1);
}

// The same without a flat index (elements whose flat index the host keeps).
inline void close_product_element(ProductTerms& r) {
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
