// Elementwise product of an expression E with a parameter pattern A laid
// over E's shape: at every flat index f stored in both, the terms of E(f)
// times parameter A(f), each with the product-term code.  With a dense E
// the result holds A's entries in A's order; with a sparse E the common
// flat indexes in ascending order.
//
// Host calling order:
//     355 size (atoms, terms) or 359 size (atoms, elements, terms)
//     reserve room; rptr[0], rcodeptr[0] in place
//     sparse E: 357 (terms only) or 362 (terms and elements) from the
//               cursors elem, pentry, appending at the running positions
//     dense E:  358 (terms only) or 363 (terms, and element b at slot b)
//
// Every walk is one merge of E's sparsity with A's flat indexes (sparse E)
// or one pass over A (dense E).  Positions wrap in 32 bits.
#include "kernels/products/parameter_terms.hpp"

#include <tuple>

namespace fragments::products {
namespace {

// Sparse E from the cursors x (E's stored elements) and b (A's entries):
// equal flat indexes call met(x, b, flat).  The cursors end where the
// merge stopped.
template <class Met>
inline void walk_sparse_pattern(const ParameterMatrix& A, int nelem, int sp, CI64 wi64, i32& x, i32& b, Met met) {
    while (x < nelem && b < A.pnnz) {
        const i64 g = wi64[add32(sp, x)], h = A.flat(b);
        if (g < h) {
            ++x;
        } else if (h < g) {
            ++b;
        } else {
            met(x, b, g);
            ++x;
            ++b;
        }
    }
}

// Dense E: every entry b meets E's element at its flat index.
template <class Met>
inline void walk_dense_pattern(const ParameterMatrix& A, Met met) {
    for (i32 b = 0; b < A.pnnz; ++b) met(low32(A.flat(b)), b, A.flat(b));
}

// Size pass over the whole of E and A: the atoms and terms of every match,
// and the matches themselves (sparse E).
template <class Matched>
inline void count_pattern_matches(const Operand& e, bool coded, const ParameterMatrix& A, int hassp, int nelem,
                                  int sp, CI64 wi64, i32& atoms, i32& terms, Matched matched) {
    const auto met = [&](i32 f, i32, i64) {
        count_product_terms(e, coded, f, atoms, terms);
        matched();
    };
    if (hassp) {
        i32 x = 0, b = 0;
        walk_sparse_pattern(A, nelem, sp, wi64, x, b, met);
    } else {
        walk_dense_pattern(A, met);
    }
}

std::tuple<int, int> pattern_product_size(int codeptr, int hassp, int ncodeatom, int nelem, int pnnz, int psp,
                                          int ptr, int rncodeatom, int rnnz, int sp, CI32 wi32, CI64 wi64,
                                          CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi64 = xi64, .psp = psp, .pnnz = pnnz};
    i32 atoms = rncodeatom, terms = rnnz;
    count_pattern_matches(e, coded, A, hassp, nelem, sp, wi64, atoms, terms, [] {});
    return {atoms, terms};
}

// As above, with the elements: one per match for a sparse E; for a dense
// E the count is set to pnnz (its builds place entry b at element slot b
// from the start of the result), replacing the value passed in.
std::tuple<int, int, int> pattern_product_size_with_elements(int codeptr, int hassp, int ncodeatom, int nelem,
                                                             int pnnz, int psp, int ptr, int rncodeatom, int rnelem,
                                                             int rnnz, int sp, CI32 wi32, CI64 wi64, CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi64 = xi64, .psp = psp, .pnnz = pnnz};
    i32 atoms = rncodeatom, terms = rnnz, elems = rnelem;
    count_pattern_matches(e, coded, A, hassp, nelem, sp, wi64, atoms, terms, [&] { elems = add32(elems, 1); });
    if (!hassp) elems = pnnz;
    return {atoms, elems, terms};
}

// Appending builds, sparse E, from the cursors elem and pentry.
// Arguments: E's pieces (cconst, code, codeptr, cof, nidxs, ptr, sp; nelem
// stored elements, coded when ncodeatom > 0), A (pidx, pnnz, psp), the
// result's pieces (r...) and running positions codecount (atoms), nterm
// (terms) and, with elements, elemcount.
std::tuple<int, int, int, int> sparse_pattern_terms_build(int cconst, int code, int codecount, int codeptr, int cof,
                                                          int elem, int ncodeatom, int nelem, int nidxs, int nterm,
                                                          int pentry, int pidx, int pnnz, int psp, int ptr,
                                                          int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                                                          I32 ri32, I64 ri64, int rnidxs, int sp, CF64 wf64,
                                                          CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rnidxs = rnidxs, .rcof = rcof, .rcodeptr = rcodeptr,
             .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0, .codepos = codecount, .nnzpos = nterm};
    i32 x = elem, b = pentry;
    walk_sparse_pattern(A, nelem, sp, wi64, x, b,
                        [&](i32 f, i32 q, i64) { append_product_terms(e, f, A.value_index(q), r); });
    return {r.codepos, x, r.nnzpos, b};
}

std::tuple<int, int, int, int, int> sparse_pattern_elements_build(
    int cconst, int code, int codecount, int codeptr, int cof, int elem, int elemcount, int ncodeatom, int nelem,
    int nidxs, int nterm, int pentry, int pidx, int pnnz, int psp, int ptr, int rcconst, int rcode, int rcodeptr,
    int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int sp, CF64 wf64, CI32 wi32, CI64 wi64,
    CI32 xi32, CI64 xi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codecount, .elempos = elemcount, .nnzpos = nterm};
    i32 x = elem, b = pentry;
    walk_sparse_pattern(A, nelem, sp, wi64, x, b, [&](i32 f, i32 q, i64 g) {
        append_product_terms(e, f, A.value_index(q), r);
        close_result_element(r, g);
    });
    return {r.codepos, x, r.elempos, r.nnzpos, b};
}

// Builds, dense E: entry b meets E's element at its flat index.  Arguments
// as for the sparse builds without E's sparsity and the cursors.
std::tuple<int, int> dense_pattern_terms_build(int cconst, int code, int codecount, int codeptr, int cof,
                                               int ncodeatom, int nidxs, int nterm, int pidx, int pnnz, int psp,
                                               int ptr, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                                               I32 ri32, I64 ri64, int rnidxs, CF64 wf64, CI32 wi32, CI64 wi64,
                                               CI32 xi32, CI64 xi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rnidxs = rnidxs, .rcof = rcof, .rcodeptr = rcodeptr,
             .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0, .codepos = codecount, .nnzpos = nterm};
    walk_dense_pattern(A, [&](i32 f, i32 q, i64) { append_product_terms(e, f, A.value_index(q), r); });
    return {r.codepos, r.nnzpos};
}

// With elements: entry b's element goes to slot b of rptr and rsp.
std::tuple<int, int> dense_pattern_elements_build(int cconst, int code, int codecount, int codeptr, int cof,
                                                  int ncodeatom, int nidxs, int nterm, int pidx, int pnnz, int psp,
                                                  int ptr, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                                                  I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, CF64 wf64,
                                                  CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codecount, .nnzpos = nterm};
    walk_dense_pattern(A, [&](i32 f, i32 q, i64 g) {
        append_product_terms(e, f, A.value_index(q), r);
        r.elempos = q;
        close_result_element(r, g);
    });
    return {r.codepos, r.nnzpos};
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(355, "iiiiiiiiiiOOO", pattern_product_size,
                 codeptr, hassp, ncodeatom, nelem, pnnz, psp, ptr, rncodeatom, rnnz, sp, wi32, wi64, xi64);
FRAGMENTS_KERNEL(359, "iiiiiiiiiiiOOO", pattern_product_size_with_elements,
                 codeptr, hassp, ncodeatom, nelem, pnnz, psp, ptr, rncodeatom, rnelem, rnnz, sp, wi32, wi64, xi64);
FRAGMENTS_KERNEL(357, "iiiiiiiiiiiiiiiiiiiOOOiiOOOOO", sparse_pattern_terms_build,
                 cconst, code, codecount, codeptr, cof, elem, ncodeatom, nelem, nidxs, nterm, pentry, pidx, pnnz, psp,
                 ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, sp, wf64, wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(362, "iiiiiiiiiiiiiiiiiiiiOOOiiiiOOOOO", sparse_pattern_elements_build,
                 cconst, code, codecount, codeptr, cof, elem, elemcount, ncodeatom, nelem, nidxs, nterm, pentry, pidx,
                 pnnz, psp, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64, wi32,
                 wi64, xi32, xi64);
FRAGMENTS_KERNEL(358, "iiiiiiiiiiiiiiiiOOOiOOOOO", dense_pattern_terms_build,
                 cconst, code, codecount, codeptr, cof, ncodeatom, nidxs, nterm, pidx, pnnz, psp, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rnidxs, wf64, wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(363, "iiiiiiiiiiiiiiiiOOOiiiOOOOO", dense_pattern_elements_build,
                 cconst, code, codecount, codeptr, cof, ncodeatom, nidxs, nterm, pidx, pnnz, psp, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, wf64, wi32, wi64, xi32, xi64);
