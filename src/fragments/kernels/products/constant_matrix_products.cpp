// Products of an expression with a sparse constant matrix M on its right:
// E·M for a two-dimensional E (dim0 x dim1) and M (dim1 x mdim1, triplets
// in finished row-major form), and a scalar e times every entry of M.
//
// Result element (i, j) holds, for each k met in ascending order, the terms
// of E[i, k] scaled by M[k, j] (nothing merged or reordered).  The results
// are sparse records, their elements in row-major order.  E·M comes as a
// size pass and a build pass that walk the same structure; M's columns are
// read through its column order on xi32 (entry list at morder; for dense E
// also the start pointers at mcolptr).
#include "kernels/products/row_accumulation.hpp"
#include "kernels/products/scaled_copy.hpp"

#include <tuple>

namespace fragments::products {
namespace {

// e times each entry k of M: result element k holds e's nnz terms scaled by
// mval[k], at flat index msubi[k]·mdim1 + msubj[k] (32-bit).  Elements are
// written at element position k; when e is coded, codeptr slot 0 too.
// Linear: O(mnnz · (nnz + atoms of e)).
// Arguments:
//   wf64, wi32, wi64                 operand stacks; e has nnz terms at nidxs, cof, codeptr, code, cconst
//   ncodeatom                        e's atom count: > 0 makes the result coded
//   msubi, msubj, mval, mnnz, mdim1  M's entries (row, column, value), their count, M's column count
//   rf64, ri32, ri64                 result stacks; R at rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
//   nnzpos, codepos                  R's term and atom cursors on entry (returned advanced)
std::tuple<int, int> scalar_times_matrix(int cconst, int code, int codepos, int codeptr, int cof, int mdim1,
                                         int mnnz, CI32 msubi, CI32 msubj, CF64 mval, int ncodeatom, int nidxs,
                                         int nnz, int nnzpos, int rcconst, int rcode, int rcodeptr, int rcof,
                                         F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, CF64 wf64,
                                         CI32 wi32, CI64 wi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .nidxs = nidxs, .cof = cof, .codeptr = codeptr,
                    .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0};
    r.codepos = codepos;
    r.nnzpos = nnzpos;
    if (r.coded) ri32[rcodeptr] = 0;
    for (i32 k = 0; k < mnnz; ++k) {
        copy_scaled_terms(e, 0, nnz, mval[k], r);
        ri64[add32(rsp, k)] = add32(mul32(msubi[k], mdim1), msubj[k]);
        piece(ri32, rptr)[add32(k, 1)] = r.nnzpos;
    }
    return {r.codepos, r.nnzpos};
}

// ---------------------------------------------------------------- sparse E

// The walk of sparse E times M shared by the size and the build pass (the
// size pass, whose sums do not depend on the order of the calls, passes
// Ordered = false): for
// each row run of E's stored elements and each column run of M (in the
// order of M's entry list), merge E's columns with M's rows; on a match
// `met(x, m)` is called with E's element x and M's entry m.  After each
// (row, column) pair with a match `closed(row, column)` is called.  Every
// match counts, whatever the value of M's entry: a product with a negative
// or zero entry is still a product term.  Returns the element cursor at
// the end (nelem when it started below it).
//
// Inputs in the products' contract take the row-by-row accumulation
// instead, which makes the same calls in the same order at a cost that
// follows the result.
//
// Flat indexes are never negative, so within the run of row r (flat
// indexes in [r·dim1, r·dim1 + dim1)) an element's column is its flat index
// minus r·dim1: no division per merge step.
template <bool Ordered, class Met, class Closed>
inline i32 walk_sparse_rows(int dim1, int mnnz, int morder, CI32 msubi, CI32 msubj, int nelem, int sp, CI64 wi64,
                            CI32 xi32, i32 x0, Met met, Closed closed) {
    i32 end = 0;
    if (accumulate_rows_times_matrix<Ordered>(dim1, mnnz, morder, msubi, msubj, nelem, sp, wi64, xi32, x0, end, met, closed))
        return end;
    while (x0 < nelem) {
        const i64 row = div64(wi64[add32(sp, x0)], dim1);
        const i64 base = mul64(row, dim1);
        const i64 next = add64(base, dim1);
        i32 x1 = x0 + 1;
        while (x1 < nelem && wi64[add32(sp, x1)] < next) ++x1;
        i32 p = 0;
        while (p < mnnz) {
            const i32 col = msubj[xi32[add32(morder, p)]];
            i32 q = p + 1;
            while (q < mnnz && msubj[xi32[add32(morder, q)]] == col) ++q;
            // E's columns in the row run against M's rows in the column run.
            const bool contributed = merge_equal_keys(
                x0, x1, p, q, [&](i32 x) { return sub64(wi64[add32(sp, x)], base); },
                [&](i32 y) { return msubi[xi32[add32(morder, y)]]; },
                [&](i32 x, i32 y) { met(x, xi32[add32(morder, y)]); });
            if (contributed) closed(row, col);
            p = q;
        }
        x0 = x1;
    }
    return x0;
}

// Size pass of sparse E times M: atoms and elements in 32 bits, terms in
// 64.  Per row run of E: O(mnnz + merges).
// Arguments:
//   wi32, wi64                operand stacks; E at ptr (element pointers), sp (flat indexes), codeptr
//   nelem, dim1, ncodeatom    E's element count, its column count, its atom count (> 0: coded)
//   msubi, msubj, mval, mnnz  M's entries (row, column, value) and their count
//   xi32, morder              scratch stack: M's entries in column order at morder
//   rncodeatom, rnelem, rnnz  running atom, element and term counts (returned)
std::tuple<int, int, i64> sparse_times_matrix_size(int codeptr, int dim1, int mnnz, int morder, CI32 msubi,
                                                   CI32 msubj, CF64 mval, int ncodeatom, int nelem, int ptr,
                                                   int rncodeatom, int rnelem, long long rnnz, int sp, CI32 wi32,
                                                   CI64 wi64, CI32 xi32) {
    if (nelem < 1 || mnnz < 1) return {rncodeatom, rnelem, rnnz};
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    i32 atoms = rncodeatom, elems = rnelem;
    i64 terms = rnnz;
    walk_sparse_rows<false>(
        dim1, mnnz, morder, msubi, msubj, nelem, sp, wi64, xi32, 0,
        [&](i32 x, i32) { count_scaled_element(e, coded, x, atoms, terms); },
        [&](i64, i32) { elems = add32(elems, 1); });
    return {atoms, elems, terms};
}

// Build pass of sparse E times M from E's element cursor epos: one result
// element per (row of E, column of M) pair with a match.
// Arguments:
//   wf64, wi32, wi64                 operand stacks; E at ptr, sp, nidxs, cof, codeptr, code, cconst
//   nelem, dim1, ncodeatom           E's element count, its column count, its atom count (> 0: coded)
//   epos                             E's element to start from
//   msubi, msubj, mval, mnnz, mdim1  M's entries (row, column, value), their count, M's column count
//   xi32, morder                     scratch stack: M's entries in column order at morder
//   rf64, ri32, ri64                 result stacks; R at rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
//   codepos, elempos, nnzpos         R's atom, element and term cursors on entry (returned advanced)
std::tuple<int, int, int, int> sparse_times_matrix_build(
    int cconst, int code, int codepos, int codeptr, int cof, int dim1, int elempos, int epos, int mdim1, int mnnz,
    int morder, CI32 msubi, CI32 msubj, CF64 mval, int ncodeatom, int nelem, int nidxs, int nnzpos, int ptr,
    int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp,
    int sp, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0};
    r.codepos = codepos;
    r.elempos = elempos;
    r.nnzpos = nnzpos;
    const i32 end = walk_sparse_rows<true>(
        dim1, mnnz, morder, msubi, msubj, nelem, sp, wi64, xi32, epos,
        [&](i32 x, i32 m) { copy_scaled_element(e, x, mval[m], r); },
        [&](i64 row, i32 col) { close_result_element(r, add64(mul64(row, mdim1), col)); });
    return {r.codepos, r.elempos, end, r.nnzpos};
}

// ----------------------------------------------------------------- dense E

// The walk of dense E times M shared by both passes: for each row i < dim0
// of E and each column j < mdim1 of M, `met(x, m)` for each entry m of M's
// column j in column order, x being E's element (i, msubi[m]), then
// `closed(i, j)`.
template <class Met, class Closed>
inline void walk_dense_rows(int dim0, int dim1, int mcolptr, int mdim1, int morder, CI32 msubi, CI32 xi32, Met met,
                            Closed closed) {
    for (i32 i = 0; i < dim0; ++i) {
        const i32 row = mul32(i, dim1);
        for (i32 j = 0; j < mdim1; ++j) {
            const i32 at = add32(mcolptr, j);
            const i32 s1 = xi32[add32(at, 1)];
            for (i32 s = xi32[at]; s < s1; ++s) {
                const i32 m = xi32[add32(morder, s)];
                met(add32(row, msubi[m]), m);
            }
            closed(i, j);
        }
    }
}

// Size pass of dense E times M: the terms (and atoms) of every element
// E[i, k] met by an entry M[k, j], counted in 32 bits.  R has dim0·mdim1
// elements, so none are counted.  Linear: O(dim0 · (mnnz + mdim1)).
std::tuple<int, int> dense_times_matrix_size(int codeptr, int dim0, int dim1, int mcolptr, int mdim1, int morder,
                                             CI32 msubi, int ncodeatom, int ptr, int rncodeatom, int rnnz, CI32 wi32,
                                             CI32 xi32) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    i32 atoms = rncodeatom, terms = rnnz;
    walk_dense_rows(
        dim0, dim1, mcolptr, mdim1, morder, msubi, xi32,
        [&](i32 x, i32) { count_scaled_element(e, coded, x, atoms, terms); }, [](i32, i32) {});
    return {atoms, terms};
}

// Build pass of dense E times M: every element (i, j) of R is written, in
// row-major order, also when it gets no terms.  rncodeatom is only tested
// for being nonzero (a coded product).
// Arguments:
//   wf64, wi32, wi64           operand stacks; E (dim0 by dim1) at ptr, nidxs, cof, codeptr, code, cconst
//   msubi, mval, mdim1         M's entry rows and values, and its column count
//   xi32, mcolptr, morder      scratch stack: M's column pointers and its entries in column order
//   rncodeatom                 nonzero for a coded product
//   rf64, ri32, ri64           result stacks; R at rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
//   codepos, relempos, nnzpos  R's atom, element and term cursors on entry (returned advanced)
std::tuple<int, int, int> dense_times_matrix_build(int cconst, int code, int codepos, int codeptr, int cof, int dim0,
                                                   int dim1, int mcolptr, int mdim1, int morder, CI32 msubi, CF64 mval,
                                                   int nidxs, int nnzpos, int ptr, int rcconst, int rcode,
                                                   int rcodeptr, int rcof, int relempos, F64 rf64, I32 ri32, I64 ri64,
                                                   int rncodeatom, int rnidxs, int rptr, int rsp, CF64 wf64, CI32 wi32,
                                                   CI64 wi64, CI32 xi32) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rncodeatom != 0};
    r.codepos = codepos;
    r.elempos = relempos;
    r.nnzpos = nnzpos;
    walk_dense_rows(
        dim0, dim1, mcolptr, mdim1, morder, msubi, xi32, [&](i32 x, i32 m) { copy_scaled_element(e, x, mval[m], r); },
        [&](i32 i, i32 j) { close_result_element(r, add64(mul64(i, mdim1), j)); });
    return {r.codepos, r.nnzpos, r.elempos};
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(466, "iiiiiiiOOOiiiiiiiiOOOiiiOOO", scalar_times_matrix,
                 cconst, code, codepos, codeptr, cof, mdim1, mnnz, msubi, msubj, mval, ncodeatom, nidxs, nnz, nnzpos,
                 rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, wf64, wi32, wi64);
FRAGMENTS_KERNEL(469, "iiiiOOOiiiiiLiOOO", sparse_times_matrix_size,
                 codeptr, dim1, mnnz, morder, msubi, msubj, mval, ncodeatom, nelem, ptr, rncodeatom, rnelem, rnnz, sp,
                 wi32, wi64, xi32);
FRAGMENTS_KERNEL(470, "iiiiiiiiiiiOOOiiiiiiiiiOOOiiiiOOOO", sparse_times_matrix_build,
                 cconst, code, codepos, codeptr, cof, dim1, elempos, epos, mdim1, mnnz, morder, msubi, msubj, mval,
                 ncodeatom, nelem, nidxs, nnzpos, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr,
                 rsp, sp, wf64, wi32, wi64, xi32);
FRAGMENTS_KERNEL(471, "iiiiiiOiiiiOO", dense_times_matrix_size,
                 codeptr, dim0, dim1, mcolptr, mdim1, morder, msubi, ncodeatom, ptr, rncodeatom, rnnz, wi32, xi32);
FRAGMENTS_KERNEL(472, "iiiiiiiiiiOOiiiiiiiiOOOiiiiOOOO", dense_times_matrix_build,
                 cconst, code, codepos, codeptr, cof, dim0, dim1, mcolptr, mdim1, morder, msubi, mval, nidxs, nnzpos,
                 ptr, rcconst, rcode, rcodeptr, rcof, relempos, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, rsp, wf64,
                 wi32, wi64, xi32);
