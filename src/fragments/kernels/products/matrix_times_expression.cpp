// Products of a sparse constant matrix M on the left with an expression:
// M·E for M (mdim0 rows, triplets in finished row-major form) and a
// two-dimensional E with dim1 columns.
//
// Result element (r, c) holds, for each entry M[r, k] of M's row run in
// order, the terms of E[k, c] scaled by M[r, k] (nothing merged).  Results
// are sparse records in row-major order with dim1 columns.  Every entry of
// M contributes, whatever its value.  A sparse E is read through its column
// order on xi32 (entry list at eorder, start pointers at eptr).
#include "kernels/products/row_accumulation.hpp"
#include "kernels/products/scaled_copy.hpp"

#include <tuple>

namespace fragments::products {
namespace {

// End of the row run of M that starts at entry p.
inline i32 row_run_end(CI32 msubi, int mnnz, i32 p) {
    const i32 row = msubi[p];
    i32 q = p + 1;
    while (q < mnnz && msubi[q] == row) ++q;
    return q;
}

// Counters of the product with a dense M: every one of its mdim0 rows
// meets every element of E.  The counters passed in are replaced, except
// rncodeatom for an uncoded E.
inline std::tuple<int, int, i64> dense_matrix_counts(int dim1, int mdim0, int ncodeatom, int nnz, int rncodeatom) {
    const i64 terms = mul64(mdim0, nnz);
    const i32 atoms = ncodeatom > 0 ? add32(mul32(mdim0, ncodeatom), mul32(2, low32(terms))) : rncodeatom;
    return {atoms, mul32(mdim0, dim1), terms};
}

// The walk of M times sparse E shared by both passes (the size pass, whose
// sums do not depend on the order of the calls, passes Ordered = false):
// for each row run
// [p, q) of M and each column c of E, merge M's columns with the rows of
// E's column run; on a match `met(x, k)` is called with E's element x and
// M's entry k, and after a (row, column) pair with a match
// `closed(row, c)`.
template <bool Ordered, class Met, class Closed>
inline void walk_sparse_columns(int dim1, int eorder, int eptr, int mnnz, CI32 msubi, CI32 msubj, int sp, CI64 wi64,
                                CI32 xi32, Met met, Closed closed) {
    // Inputs in the products' contract: the same calls, in the same order,
    // by row-by-row accumulation.
    if (accumulate_matrix_times_columns<Ordered>(dim1, eorder, eptr, mnnz, msubi, msubj, sp, wi64, xi32, met, closed)) return;
    i32 p = 0;
    while (p < mnnz) {
        const i32 q = row_run_end(msubi, mnnz, p);
        const i32 row = msubi[p];
        for (i32 c = 0; c < dim1; ++c) {
            const i32 at = add32(eptr, c);
            const i32 y0 = xi32[at], y1 = xi32[add32(at, 1)];
            // E's element x lies in column c, so its row compares with M's
            // column b as its flat index with b·dim1 + c.
            const bool matched = merge_equal_keys(
                p, q, y0, y1, [&](i32 k) { return add64(mul64(msubj[k], dim1), c); },
                [&](i32 y) { return wi64[add32(sp, xi32[add32(eorder, y)])]; },
                [&](i32 k, i32 y) { met(xi32[add32(eorder, y)], k); });
            if (matched) closed(row, c);
        }
        p = q;
    }
}

// The walk of M times dense E shared by both passes, from M's entry p on:
// for each row run [p, q) of M and each column c < dim1 of E, `met(x, k)`
// for each entry k of the run, x being E's element (msubj[k], c), then
// `closed(row, c)`.  Returns the entry after the last run.
template <class Met, class Closed>
inline i32 walk_dense_columns(int dim1, int mnnz, i32 p, CI32 msubi, CI32 msubj, Met met, Closed closed) {
    while (p < mnnz) {
        const i32 q = row_run_end(msubi, mnnz, p);
        const i32 row = msubi[p];
        for (i32 c = 0; c < dim1; ++c) {
            for (i32 k = p; k < q; ++k) met(add32(mul32(msubj[k], dim1), c), k);
            closed(row, c);
        }
        p = q;
    }
    return p;
}

// Size pass of M times sparse E (atoms, elements in 32 bits; terms in 64).
// With a dense M (mhassp = 0) the closed-form totals are returned instead.
// Per row run of M: O(dim1 + merged lengths).
// Arguments:
//   wi32, wi64                         operand stacks; E at ptr (element pointers), sp (flat indexes), codeptr
//   nnz, ncodeatom, dim1               E's term and atom counts (atoms > 0: coded) and its column count
//   msubi, msubj, mnnz, mdim0, mhassp  M's entries (row, column), their count, M's row count, M sparse
//   xi32, eorder, eptr                 scratch stack: E's elements in column order and its column pointers
//   rncodeatom, rnelem, rnnz           running atom, element and term counts (returned)
std::tuple<int, int, i64> matrix_times_sparse_size(int codeptr, int dim1, int eorder, int eptr, int mdim0,
                                                   int mhassp, int mnnz, CI32 msubi, CI32 msubj, int ncodeatom,
                                                   int nnz, int ptr, int rncodeatom, int rnelem, long long rnnz,
                                                   int sp, CI32 wi32, CI64 wi64, CI32 xi32) {
    if (mhassp == 0) return dense_matrix_counts(dim1, mdim0, ncodeatom, nnz, rncodeatom);
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    i32 atoms = rncodeatom, elems = rnelem;
    i64 terms = rnnz;
    walk_sparse_columns<false>(
        dim1, eorder, eptr, mnnz, msubi, msubj, sp, wi64, xi32,
        [&](i32 x, i32) { count_scaled_element(e, coded, x, atoms, terms); },
        [&](i32, i32) { elems = add32(elems, 1); });
    return {atoms, elems, terms};
}

// Size pass of M times dense E: dim1 elements per row run of M, each with
// the terms of the elements E[k, c] its entries meet.  With a dense M the
// closed-form totals.  Linear: O(dim1 · mnnz).
std::tuple<int, int, i64> matrix_times_dense_size(int codeptr, int dim1, int mdim0, int mhassp, int mnnz,
                                                  CI32 msubi, CI32 msubj, int ncodeatom, int nnz, int ptr,
                                                  int rncodeatom, int rnelem, long long rnnz, CI32 wi32) {
    if (mhassp == 0) return dense_matrix_counts(dim1, mdim0, ncodeatom, nnz, rncodeatom);
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    i32 atoms = rncodeatom, elems = rnelem;
    i64 terms = rnnz;
    walk_dense_columns(
        dim1, mnnz, 0, msubi, msubj, [&](i32 x, i32) { count_scaled_element(e, coded, x, atoms, terms); },
        [&](i32, i32) { elems = add32(elems, 1); });
    return {atoms, elems, terms};
}

// Build pass of M times sparse E.  It writes the whole result from position
// 0 of each piece (the slots before the first element and term are the
// host's); rncodeatom > 0 marks a coded product.
// Arguments:
//   wf64, wi32, wi64          operand stacks; E at ptr, sp, nidxs, cof, codeptr, code, cconst
//   dim1                      E's column count
//   msubi, msubj, mval, mnnz  M's entries (row, column, value) and their count
//   xi32, eorder, eptr        scratch stack: E's elements in column order and its column pointers
//   rncodeatom                > 0 for a coded product
//   rf64, ri32, ri64          result stacks; R at rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
void matrix_times_sparse_build(int cconst, int code, int codeptr, int cof, int dim1, int eorder, int eptr, int mnnz,
                               CI32 msubi, CI32 msubj, CF64 mval, int nidxs, int ptr, int rcconst, int rcode,
                               int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rncodeatom, int rnidxs,
                               int rptr, int rsp, int sp, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rncodeatom > 0};
    walk_sparse_columns<true>(
        dim1, eorder, eptr, mnnz, msubi, msubj, sp, wi64, xi32,
        [&](i32 x, i32 k) { copy_scaled_element(e, x, mval[k], r); },
        [&](i32 row, i32 c) { close_result_element(r, add64(mul64(row, dim1), c)); });
}

// Build pass of M times dense E from M's entry cursor mpos: dim1 elements
// per row run, also when they get no terms.
// Arguments:
//   wf64, wi32, wi64                operand stacks; E at ptr, nidxs, cof, codeptr, code, cconst
//   dim1                            E's column count
//   msubi, msubj, mval, mnnz, mpos  M's entries (row, column, value), their count, the first to take
//   rncodeatom                      > 0 for a coded product
//   rf64, ri32, ri64                result stacks; R at rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
//   codepos, elempos, nnzpos        R's atom, element and term cursors on entry (returned advanced)
std::tuple<int, int, int, int> matrix_times_dense_build(int cconst, int code, int codepos, int codeptr, int cof,
                                                        int dim1, int elempos, int mnnz, int mpos, CI32 msubi,
                                                        CI32 msubj, CF64 mval, int nidxs, int nnzpos, int ptr,
                                                        int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                                                        I32 ri32, I64 ri64, int rncodeatom, int rnidxs, int rptr,
                                                        int rsp, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rncodeatom > 0};
    r.codepos = codepos;
    r.elempos = elempos;
    r.nnzpos = nnzpos;
    const i32 end = walk_dense_columns(
        dim1, mnnz, mpos, msubi, msubj, [&](i32 x, i32 k) { copy_scaled_element(e, x, mval[k], r); },
        [&](i32 row, i32 c) { close_result_element(r, add64(mul64(row, dim1), c)); });
    return {r.codepos, r.elempos, end, r.nnzpos};
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(479, "iiiiiiiOOiiiiiLiOOO", matrix_times_sparse_size,
                 codeptr, dim1, eorder, eptr, mdim0, mhassp, mnnz, msubi, msubj, ncodeatom, nnz, ptr, rncodeatom,
                 rnelem, rnnz, sp, wi32, wi64, xi32);
FRAGMENTS_KERNEL(480, "iiiiiOOiiiiiLO", matrix_times_dense_size,
                 codeptr, dim1, mdim0, mhassp, mnnz, msubi, msubj, ncodeatom, nnz, ptr, rncodeatom, rnelem, rnnz,
                 wi32);
FRAGMENTS_KERNEL(481, "iiiiiiiiOOOiiiiiiOOOiiiiiOOOO", matrix_times_sparse_build,
                 cconst, code, codeptr, cof, dim1, eorder, eptr, mnnz, msubi, msubj, mval, nidxs, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, rsp, sp, wf64, wi32, wi64, xi32);
FRAGMENTS_KERNEL(483, "iiiiiiiiiOOOiiiiiiiOOOiiiiOOO", matrix_times_dense_build,
                 cconst, code, codepos, codeptr, cof, dim1, elempos, mnnz, mpos, msubi, msubj, mval, nidxs, nnzpos,
                 ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, rsp, wf64, wi32,
                 wi64);
