// Builders of parameter code: a parameter loaded as a coded record, and the
// product-term code of an expression's terms multiplied by parameters.
//
// A product term's program is (op_const, cof), then the term's own atoms
// followed by (op_add) when the operand is coded, then (op_param, p),
// (op_multiply); the product term's cof is 0.0, so its coefficient is
// (cof + own value) * value of p.  The float slots beside the add and
// multiply atoms are not written.
#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/program_code.hpp"
#include "kernels/records/record_moves.hpp"

namespace fragments::records {
namespace {

using namespace common::opcodes;

// Writes the product-term code of one operand term at atom m of the
// result's code pieces and returns the atom position after it.  `coded`
// says whether the operand's own atoms (a0 .. a1-1, read from its code
// pointers) go in; a1 <= a0 copies none and moves m by a1 - a0.  The
// parameter index p() is taken only when its atom is written: it may lie in
// one of the arrays written before it.
template <class ParamIndex>
i32 write_product_term(F64 rf64, I32 ri32, int rcode, int rcconst, i32 m, CF64 wf64, CI32 wi32, int cof_at,
                       bool coded, int ptrcode_at, int code, int cconst, ParamIndex p) {
    const auto out_code = piece(ri32, rcode);
    const auto out_cconst = piece(rf64, rcconst);
    out_code[m] = op_const;
    out_cconst[m] = wf64[cof_at];
    m = add32(m, 1);
    if (coded) {
        const i32 a0 = wi32[ptrcode_at];
        const i32 a1 = wi32[add32(ptrcode_at, 1)];
        common::copy_atoms(out_code, out_cconst, m, piece(wi32, code), piece(wf64, cconst), a0, a1);
        m = add32(m, sub32(a1, a0));
        out_code[m] = op_add;
        m = add32(m, 1);
    }
    out_code[m] = op_param;
    out_cconst[m] = static_cast<double>(p());
    out_code[add32(m, 1)] = op_multiply;
    return add32(m, 2);
}

// A parameter as a coded record: one term per element on variable 0 with
// cof 0.0 and the program (op_param, index), so element i stands for the value of
// parameter nidxs[i].  Writes ptr[0] and codeptr[0] itself.  O(nelem + nd).
// Arguments:
//   nidxs                        the parameters' value indexes, one per element
//   nelem, nd, shape, hassp, sp  element count, shape, and the flat indexes of a sparse parameter
//   rf64, ri32, ri64             result stacks; R at rptr, rshape, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
void load_parameter(int hassp, int nd, int nelem, CI32 nidxs, int rcconst, int rcode, int rcodeptr, int rcof,
                    F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rshape, int rsp, CI32 shape,
                    CI64 sp) {
    ri32[rptr] = 0;
    for (int k = 0; k < nd; ++k) ri32[add32(rshape, k)] = shape[k];
    for (int i = 0; i < nelem; ++i) {
        ri64[add32(rnidxs, i)] = 0;
        rf64[add32(rcof, i)] = 0.0;
    }
    write_pointer_run(ri32, rptr, nelem, 1);
    write_pointer_run(ri32, rcodeptr, nelem, 1);
    if (hassp)
        for (int i = 0; i < nelem; ++i) ri64[add32(rsp, i)] = sp[i];
    for (int i = 0; i < nelem; ++i) {
        ri32[add32(rcode, i)] = op_param;
        rf64[add32(rcconst, i)] = static_cast<double>(nidxs[i]);
    }
}

// Code of rnelem parameters times one operand element of nnz terms: result
// term i*nnz + j gets the product-term code of operand term j with the
// parameter xi32[params + i].  Appends code pointers from slot 1 on and
// writes nothing else of the result.  O(rnelem * (nnz + atoms)).
// Arguments:
//   wf64, wi32               operand stacks; the element has nnz terms: cofs at cof, code pointers at ptrcode
//   code, cconst, ncodeatom  the operand's programs and its atom count (> 0: coded)
//   xi32, params, rnelem     scratch stack: rnelem parameter indexes at params
//   rf64, ri32               result stacks: code pointers at rcodeptr, programs at rcode, rcconst
void parameter_vector_times_element(int cconst, int code, int cof, int ncodeatom, int nnz, int params,
                                    int ptrcode, int rcconst, int rcode, int rcodeptr, F64 rf64, I32 ri32,
                                    int rnelem, CF64 wf64, CI32 wi32, CI32 xi32) {
    const bool coded = ncodeatom != 0;
    i32 m = 0;
    for (int i = 0; i < rnelem; ++i) {
        for (int j = 0; j < nnz; ++j) {
            const int p_at = add32(params, i);
            m = write_product_term(rf64, ri32, rcode, rcconst, m, wf64, wi32, add32(cof, j), coded,
                                   add32(ptrcode, j), code, cconst, [&] { return xi32[p_at]; });
            piece(ri32, rcodeptr).from(1)[add32(mul32(i, nnz), j)] = m;
        }
    }
}

// An expression times one parameter: the operand record copied to the
// result with every term's cof zeroed and its program replaced by the
// product-term code with `param`.  Writes codeptr[0] itself.
// O(nnz + rnelem + rnd + atoms).
// Arguments:
//   wf64, wi32, wi64           operand stacks; E at ptr, shape, sp, nidxs, cof, ptrcode (code pointers), code, cconst
//   nnz, ncodeatom             E's term and atom counts (atoms > 0: coded)
//   param                      the parameter index
//   rf64, ri32, ri64           result stacks; R at rptr, rshape, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
//   rnnz, rnelem, rnd, rhassp  R's term, element and axis counts, and whether it is sparse
void expression_times_parameter(int cconst, int code, int cof, int ncodeatom, int nidxs, int nnz, int param,
                                int ptr, int ptrcode, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                                int rhassp, I32 ri32, I64 ri64, int rnd, int rnelem, int rnidxs, int rnnz,
                                int rptr, int rshape, int rsp, int shape, int sp, CF64 wf64, CI32 wi32,
                                CI64 wi64) {
    for (int k = 0; k < rnnz; ++k) rf64[add32(rcof, k)] = 0.0;
    copy_pointer_run(ri32, rptr, wi32, ptr, rnelem);
    copy_forward(ri32, rshape, wi32, shape, rnd);
    copy_forward(ri64, rnidxs, wi64, nidxs, nnz);
    if (rhassp)
        copy_forward(ri64, rsp, wi64, sp, rnelem);
    ri32[rcodeptr] = 0;
    const bool coded = ncodeatom > 0;
    i32 m = 0;
    for (int t = 0; t < nnz; ++t) {
        m = write_product_term(rf64, ri32, rcode, rcconst, m, wf64, wi32, add32(cof, t), coded, add32(ptrcode, t),
                               code, cconst, [=] { return param; });
        piece(ri32, rcodeptr)[add32(t, 1)] = m;
    }
}

}  // namespace
}  // namespace fragments::records

using namespace fragments::records;

FRAGMENTS_KERNEL(320, "iiiOiiiiOOOiiiiOO", load_parameter,
                 hassp, nd, nelem, nidxs, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rshape,
                 rsp, shape, sp);
FRAGMENTS_KERNEL(337, "iiiiiiiiiiOOiOOO", parameter_vector_times_element,
                 cconst, code, cof, ncodeatom, nnz, params, ptrcode, rcconst, rcode, rcodeptr, rf64, ri32, rnelem,
                 wf64, wi32, xi32);
FRAGMENTS_KERNEL(338, "iiiiiiiiiiiiiOiOOiiiiiiiiiOOO", expression_times_parameter,
                 cconst, code, cof, ncodeatom, nidxs, nnz, param, ptr, ptrcode, rcconst, rcode, rcodeptr, rcof,
                 rf64, rhassp, ri32, ri64, rnd, rnelem, rnidxs, rnnz, rptr, rshape, rsp, shape, sp, wf64, wi32,
                 wi64);
