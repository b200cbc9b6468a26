// Products of an expression E with sparse constants given as sorted flat
// indexes and values (a sparse index list): the inner product with a
// vector v (one element: the terms of every picked element of E scaled by
// its entry's value), the elementwise product with a pattern M of E's
// shape (a sparse record: each picked element scaled by M's value there),
// and the scalar multiple alpha·E.  Terms are scaled copies: the variable
// index kept, cof times the value, and, for a coded E, the term's own atoms
// followed by (2, value)(5).  Nothing is merged.
//
// Host calling order:
//     inner product:       (multi-index subscripts: 450 strides, 451 flat
//                          subscripts) 447 check -> 448 size -> reserve ->
//                          449 build at the running term and atom positions
//     elementwise product: 461 check -> 462 size -> reserve -> 464 build
//                          (the whole record from slot 0, with its shape)
//     scalar multiple:     465 (the whole record)
//
// A dense E picks element s for subscript s; a sparse E the stored element
// whose flat index equals s (a merge of two ascending lists).  Linear in
// the subscripts plus E's stored elements plus what is written.
#include "kernels/common/shape_products.hpp"
#include "kernels/products/scaled_copy.hpp"
#include "kernels/records/record_moves.hpp"

#include <tuple>

namespace fragments::products {
namespace {

// The elements a sparse constant picks, in subscript order: met(element,
// entry) for every entry i whose subscript s = subs[i] is stored in E.
template <class Met>
inline void walk_picked(int hassp, int nelem, int sp, CI64 subs, CI64 wi64, Met met) {
    if (hassp) {
        merge_equal_keys(
            0, nelem, 0, subs.n, [&](i32 m) { return wi64[add32(sp, m)]; }, [&](i32 i) { return subs[i]; },
            [&](i32 m, i32 i) { met(m, i); });
    } else {
        for (i32 i = 0; i < subs.n; ++i) met(low32(subs[i]), i);
    }
}

// ---------------------------------------------------------- inner product

// Flags an order fault (a subscript not above its predecessor) and a range
// fault of the first or last subscript (below 0 or above maxidx, the
// largest valid one); flags passed in set stay set.
std::tuple<Flag, Flag> check_vector_subscripts(int badindex, int badorder, long long maxidx, CI64 vsub) {
    const i32 n = vsub.n;
    bool order = badorder != 0, range = badindex != 0;
    for (i32 k = 0; k + 1 < n; ++k)
        if (vsub[k] >= vsub[k + 1]) order = true;
    if (n >= 1 && (vsub[0] < 0 || vsub[n - 1] > maxidx)) range = true;
    return {Flag{range}, Flag{order}};
}

// rnnz plus the terms of every picked element.
int inner_product_size(int hassp, int nelem, int ptr, int rnnz, int sp, CI64 vsub, CI32 wi32, CI64 wi64) {
    const auto count = piece(wi32, ptr);
    i32 terms = rnnz;
    walk_picked(hassp, nelem, sp, vsub, wi64,
                [&](i32 m, i32) { terms = add32(terms, sub32(count[add32(m, 1)], count[m])); });
    return terms;
}

// Appends the picked elements' terms scaled by their entries' values at the
// running positions nnzpos (terms) and codepos (atoms; coded result when
// rncodeatom > 0, which needs a coded E).  Writes no element pointer, no
// sparsity and no shape.  Arguments: E's pieces (cconst, code, codeptr,
// cof, nidxs, ptr, sp; nelem stored elements, sparse when hassp), the
// result's pieces (r...), the vector (vcof, vsub).
std::tuple<int, int> inner_product_build(int cconst, int code, int codepos, int codeptr, int cof, int hassp,
                                         int nnzpos, int nelem, int nidxs, int ptr, int rcconst, int rcode,
                                         int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rncodeatom,
                                         int rnidxs, int sp, CF64 vcof, CI64 vsub, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rnidxs = rnidxs, .rcof = rcof, .rcodeptr = rcodeptr,
             .rcode = rcode, .rcconst = rcconst, .coded = rncodeatom > 0, .codepos = codepos, .nnzpos = nnzpos};
    walk_picked(hassp, nelem, sp, vsub, wi64, [&](i32 m, i32 i) { copy_scaled_element(e, m, vcof[i], r); });
    return {r.codepos, r.nnzpos};
}

// ---------------------------------------------------- elementwise product

// Flags a range fault of any flat index (below 0 or at or above size) and
// an order fault; flags passed in set stay set.
std::tuple<Flag, Flag> check_pattern_indexes(int badindex, int badorder, CI64 msp, long long size) {
    const i32 n = msp.n;
    bool range = badindex != 0, order = badorder != 0;
    for (i32 k = 0; k < n; ++k)
        if (msp[k] < 0 || msp[k] >= size) range = true;
    for (i32 k = 0; k + 1 < n; ++k)
        if (msp[k] >= msp[k + 1]) order = true;
    return {Flag{range}, Flag{order}};
}

// Counters of the elementwise product: the picked elements' terms, their
// atoms plus two per term for a coded E, and the elements: added per match
// for a sparse E, set to the pattern's length for a dense E.
std::tuple<int, int, int> elementwise_product_size(int codeptr, int hassp, CI64 msp, int ncodeatom, int nelem,
                                                   int ptr, int rncodeatom, int rnelem, int rnnz, int sp, CI32 wi32,
                                                   CI64 wi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};  // only the pointers are read
    const bool coded = ncodeatom > 0;
    i32 atoms = rncodeatom, elems = rnelem, terms = rnnz;
    walk_picked(hassp, nelem, sp, msp, wi64, [&](i32 m, i32) {
        count_scaled_element(e, coded, m, atoms, terms);
        elems = add32(elems, 1);
    });
    if (!hassp) elems = msp.n;
    return {atoms, elems, terms};
}

// Whole-record build of the elementwise product: rptr[0], rcodeptr[0] when
// rncodeatom > 0, the rnd shape entries, then one element per picked pair
// at the pattern entry's flat index.  Arguments: E's pieces (cconst, code,
// codeptr, cof, nidxs, ptr, shape, sp; nelem stored elements, sparse when
// hassp, coded when ncodeatom > 0), the pattern (mcof, msp), the result's
// pieces (r...).
void elementwise_product_build(int cconst, int code, int codeptr, int cof, int hassp, CF64 mcof, CI64 msp,
                               int ncodeatom, int nelem, int nidxs, int ptr, int rcconst, int rcode, int rcodeptr,
                               int rcof, F64 rf64, I32 ri32, I64 ri64, int rncodeatom, int rnd, int rnidxs, int rptr,
                               int rshape, int rsp, int shape, int sp, CF64 wf64, CI32 wi32, CI64 wi64) {
    ri32[rptr] = 0;
    if (rncodeatom > 0) ri32[rcodeptr] = 0;
    records::move_int32_block(rnd, ri32, rshape, shape, wi32);
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0};
    walk_picked(hassp, nelem, sp, msp, wi64, [&](i32 m, i32 i) {
        copy_scaled_element(e, m, mcof[i], r);
        close_result_element(r, msp[i]);
    });
}

// alpha·E as a whole record: pointers, terms (cof scaled), sparsity, shape
// and, for a coded E, every term's atoms followed by (2, alpha)(5).
// Arguments: alpha; E's pieces and header (cconst, code, codeptr, cof,
// hassp, ncodeatom, nd, nelem, nidxs, nnz, ptr, shape, sp) and the
// result's pieces (r...).
void scalar_multiple(double alpha, int cconst, int code, int codeptr, int cof, int hassp, int ncodeatom, int nd,
                     int nelem, int nidxs, int nnz, int ptr, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                     I32 ri32, I64 ri64, int rnidxs, int rptr, int rshape, int rsp, int shape, int sp, CF64 wf64,
                     CI32 wi32, CI64 wi64) {
    records::copy_pointer_run(ri32, rptr, wi32, ptr, nelem);
    const bool coded = ncodeatom > 0;
    if (coded) ri32[rcodeptr] = 0;
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rnidxs = rnidxs, .rcof = rcof, .rcodeptr = rcodeptr,
             .rcode = rcode, .rcconst = rcconst, .coded = coded};
    copy_scaled_terms(e, 0, nnz, alpha, r);
    records::move_sparsity(hassp, nelem, ri64, rsp, sp, wi64);
    records::move_int32_block(nd, ri32, rshape, shape, wi32);
}

}  // namespace
}  // namespace fragments::products

using namespace fragments;
using namespace fragments::products;

FRAGMENTS_KERNEL_BIND(450, "iOO", (int nd, I64 s, CI32 shape), fragments::common::row_major_strides64(nd, shape, s));
FRAGMENTS_KERNEL(447, "iiLO", check_vector_subscripts, badindex, badorder, maxidx, vsub);
FRAGMENTS_KERNEL(448, "iiiiiOOO", inner_product_size, hassp, nelem, ptr, rnnz, sp, vsub, wi32, wi64);
FRAGMENTS_KERNEL(449, "iiiiiiiiiiiiiiOOOiiiOOOOO", inner_product_build,
                 cconst, code, codepos, codeptr, cof, hassp, nnzpos, nelem, nidxs, ptr, rcconst, rcode, rcodeptr, rcof,
                 rf64, ri32, ri64, rncodeatom, rnidxs, sp, vcof, vsub, wf64, wi32, wi64);
FRAGMENTS_KERNEL(461, "iiOL", check_pattern_indexes, badindex, badorder, msp, size);
FRAGMENTS_KERNEL(462, "iiOiiiiiiiOO", elementwise_product_size,
                 codeptr, hassp, msp, ncodeatom, nelem, ptr, rncodeatom, rnelem, rnnz, sp, wi32, wi64);
FRAGMENTS_KERNEL(464, "iiiiiOOiiiiiiiiOOOiiiiiiiiOOO", elementwise_product_build,
                 cconst, code, codeptr, cof, hassp, mcof, msp, ncodeatom, nelem, nidxs, ptr, rcconst, rcode, rcodeptr,
                 rcof, rf64, ri32, ri64, rncodeatom, rnd, rnidxs, rptr, rshape, rsp, shape, sp, wf64, wi32, wi64);
FRAGMENTS_KERNEL(465, "diiiiiiiiiiiiiiiOOOiiiiiiOOO", scalar_multiple,
                 alpha, cconst, code, codeptr, cof, hassp, ncodeatom, nd, nelem, nidxs, nnz, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rshape, rsp, shape, sp, wf64, wi32, wi64);
