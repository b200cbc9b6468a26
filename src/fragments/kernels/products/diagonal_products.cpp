// Diagonals of the products of a two-dimensional record E with a sparse
// constant matrix M (finished triplets): diag(E·M), element i the sum over k
// of E[i, k]·M[k, i], and diag(M·E), element r the sum over k of
// M[r, k]·E[k, r].  The result is a one-dimensional sparse record whose
// flat indexes are the diagonal positions, in increasing order; an
// element's terms are scaled copies of E's terms, in the order the walk
// meets them, nothing merged.
//
// Each size pass and its build pass drive one walk: the walk calls met(f, m)
// for E's element f and M's entry m, and closed(d) after the terms of
// diagonal position d.  The host's calling order:
//
//     diag(E·M):  column index of M (entry list at xmorder); size; build
//     diag(M·E), dense E:  size from mpos = 0; build (writes from slot 0)
//     diag(M·E), sparse E: size (also builds E's column order); build
//
// Positions wrap in 32 bits; E's flat indexes and diagonal positions are
// 64-bit.
#include <tuple>

#include "kernels/products/column_order.hpp"
#include "kernels/products/scaled_copy.hpp"

namespace fragments::products {
namespace {

// Column index of M: entry list at xmorder in stable column order, start
// pointers at xmcolptr (mdim1 + 1 slots, the first 0 even for no column).
void diagonal_column_index(int mdim1, int mnnz, CI32 msubj, I32 xi32, int xmcolptr, int xmorder) {
    clear_slots(xi32, xmcolptr, mdim1);
    count_subscripts(msubj, mnnz, xi32, xmcolptr);
    prefix_sums(xi32, xmcolptr, mdim1);
    scatter_subscripts(msubj, mnnz, xi32, xmcolptr, xmorder);
    shift_back(xi32, xmcolptr, mdim1);
}

// ----------------------------------------------------------- diag(E·M)

// Dense E: each column run c of M's entry list (c < len, the diagonal's
// length, so a wider M never reaches past E's rows) meets E's row c at the
// columns msubi[m]; every visited run gives an element.  Sparse E: for each
// diagonal position i < len, E's row i against M's column i by a merge on
// the inner index, an element only when something matched.
// Linear: O(mnnz + nelem + len).
template <class Met, class Closed>
void walk_diagonal_right(int dim1, int hassp, int len, int mnnz, CI32 msubi, CI32 msubj, int nelem, int sp,
                         CI64 wi64, CI32 xi32, int xmorder, Met met, Closed closed) {
    const auto order = piece(xi32, xmorder);
    if (!hassp) {
        i32 p = 0;
        while (p < mnnz) {
            const i32 c = msubj[order[p]];
            if (c >= len) return;
            i32 q = p + 1;
            while (q < mnnz && msubj[order[q]] == c) ++q;
            const i32 row = mul32(c, dim1);
            for (i32 y = p; y < q; ++y) met(add32(row, msubi[order[y]]), order[y]);
            closed(c);
            p = q;
        }
        return;
    }
    const auto flat = piece(wi64, sp);
    i32 x0 = 0, y0 = 0;
    for (i32 i = 0; i < len; ++i) {
        i32 x1 = x0;
        while (x1 < nelem && div64(flat[x1], dim1) == i) ++x1;
        i32 y1 = y0;
        while (y1 < mnnz && msubj[order[y1]] == i) ++y1;
        const bool matched = merge_equal_keys(
            x0, x1, y0, y1, [&](i32 x) { return rem64(flat[x], dim1); },
            [&](i32 y) { return i64{msubi[order[y]]}; }, [&](i32 x, i32 y) { met(x, order[y]); });
        if (matched) closed(i);
        x0 = x1;
        y0 = y1;
    }
}

std::tuple<int, int, int> diagonal_right_size(int codeptr, int dim1, int hassp, int len, int mnnz, CI32 msubi,
                                              CI32 msubj, int ncodeatom, int nelem, int ptr, int rncodeatom,
                                              int rnelem, int rnnz, int sp, CI32 wi32, CI64 wi64, CI32 xi32,
                                              int xmorder) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    walk_diagonal_right(
        dim1, hassp, len, mnnz, msubi, msubj, nelem, sp, wi64, xi32, xmorder,
        [&](i32 f, i32) { count_scaled_element(e, coded, f, rncodeatom, rnnz); },
        [&](i64) { rnelem = add32(rnelem, 1); });
    return {rncodeatom, rnelem, rnnz};
}

std::tuple<int, int, int> diagonal_right_build(int cconst, int code, int codepos, int codeptr, int cof, int dim1,
                                               int elempos, int hassp, int len, int mnnz, CI32 msubi, CI32 msubj,
                                               CF64 mval, int ncodeatom, int nelem, int nidxs, int nnzpos, int ptr,
                                               int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32,
                                               I64 ri64, int rnidxs, int rptr, int rsp, int sp, CF64 wf64, CI32 wi32,
                                               CI64 wi64, CI32 xi32, int xmorder) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codepos, .elempos = elempos, .nnzpos = nnzpos};
    walk_diagonal_right(
        dim1, hassp, len, mnnz, msubi, msubj, nelem, sp, wi64, xi32, xmorder,
        [&](i32 f, i32 m) { copy_scaled_element(e, f, mval[m], r); }, [&](i64 d) { close_result_element(r, d); });
    return {r.codepos, r.elempos, r.nnzpos};
}

// ------------------------------------------------------ diag(M·E), dense E

// M's entries from k0 in runs of equal row g; entry k meets E's element
// (msubj[k], msubi[k]).  Entries whose row is not a column of E (row >=
// dim1; a tail, M being row-major) are left out, so no element of E outside
// its columns is read.  Every run gives an element.
template <class Met, class Closed>
void walk_diagonal_left_dense(int dim1, i32 k0, CI32 msubi, CI32 msubj, Met met, Closed closed) {
    const i32 n = msubi.n;
    if (k0 >= n || msubi[k0] >= dim1) return;
    i32 g = msubi[k0];
    for (i32 k = k0; k < n && msubi[k] < dim1; ++k) {
        if (msubi[k] != g) {
            closed(g);
            g = msubi[k];
        }
        met(add32(mul32(msubj[k], dim1), msubi[k]), k);
    }
    closed(g);
}

std::tuple<int, int, int, int> diagonal_left_dense_size(int codeptr, int dim1, int mpos, CI32 msubi, CI32 msubj,
                                                        int ncodeatom, int ptr, int rncodeatom, int rnelem,
                                                        int rnnz, CI32 wi32) {
    if (mpos >= msubi.n) return {mpos, rncodeatom, rnelem, rnnz};
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    walk_diagonal_left_dense(
        dim1, mpos, msubi, msubj, [&](i32 f, i32) { count_scaled_element(e, coded, f, rncodeatom, rnnz); },
        [&](i32) { rnelem = add32(rnelem, 1); });
    return {msubi.n, rncodeatom, rnelem, rnnz};
}

// Writes the whole result from slot 0 of each piece, its shape entry too.
//
//   cconst, code, codeptr,  E's pieces on the operand stacks
//   cof, nidxs, ptr
//   dim1                    E's column count (the diagonal's positions)
//   len                     the shape entry written at rshape
//   msubi, msubj, mval      M's triplets (entry count: msubi's length)
//   ncodeatom               E coded: rcodeptr[0] is written
//   rncodeatom              the result's atom count: atoms are copied (> 0)
//   rcconst, rcode,         positions of the result's pieces
//   rcodeptr, rcof, rnidxs,
//   rptr, rshape, rsp
void diagonal_left_dense_build(int cconst, int code, int codeptr, int cof, int dim1, int len, CI32 msubi,
                               CI32 msubj, CF64 mval, int ncodeatom, int nidxs, int ptr, int rcconst, int rcode,
                               int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rncodeatom, int rnidxs,
                               int rptr, int rshape, int rsp, CF64 wf64, CI32 wi32, CI64 wi64) {
    ri32[rptr] = 0;
    if (ncodeatom > 0) ri32[rcodeptr] = 0;
    ri32[rshape] = len;
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rncodeatom > 0};
    walk_diagonal_left_dense(
        dim1, 0, msubi, msubj, [&](i32 f, i32 k) { copy_scaled_element(e, f, mval[k], r); },
        [&](i32 g) { close_result_element(r, g); });
}

// ----------------------------------------------------- diag(M·E), sparse E

// From M's entry m and the order position h: a run of M's row g against
// the run of E's column g (order positions with that column), merged on the
// inner index (M's column against E's row); an element when something
// matched.  Unequal heads step one entry or one position.  Returns the
// cursors where the walk stopped.  Linear: O(n + nelem).
template <class Met, class Closed>
std::tuple<i32, i32> walk_diagonal_left_sparse(int dim1, i32 m, i32 h, CI32 msubi, CI32 msubj, int nelem, int sp,
                                               CI64 wi64, CI32 xi32, int xeorder, Met met, Closed closed) {
    const i32 n = msubi.n;
    const auto flat = piece(wi64, sp);
    const auto order = piece(xi32, xeorder);
    const auto column = [&](i32 z) { return rem64(flat[order[z]], dim1); };
    while (m < n && h < nelem) {
        const i32 g = msubi[m];
        const i64 b = column(h);
        if (g < b) {
            ++m;
        } else if (b < g) {
            ++h;
        } else {
            i32 m1 = m + 1;
            while (m1 < n && msubi[m1] == g) ++m1;
            i32 h1 = h + 1;
            while (h1 < nelem && column(h1) == g) ++h1;
            const bool matched = merge_equal_keys(
                m, m1, h, h1, [&](i32 y) { return i64{msubj[y]}; },
                [&](i32 z) { return div64(flat[order[z]], dim1); }, [&](i32 y, i32 z) { met(order[z], y); });
            if (matched) closed(g);
            m = m1;
            h = h1;
        }
    }
    return {m, h};
}

std::tuple<int, int, int> diagonal_left_sparse_size(int codeptr, int dim1, CI32 msubi, CI32 msubj, int ncodeatom,
                                                    int nelem, int ptr, int rncodeatom, int rnelem, int rnnz, int sp,
                                                    CI32 wi32, CI64 wi64, int xecolptr, int xeorder, I32 xi32) {
    sparsity_column_order(dim1, xeorder, xecolptr, nelem, sp, wi64, xi32);
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    walk_diagonal_left_sparse(
        dim1, 0, 0, msubi, msubj, nelem, sp, wi64, xi32, xeorder,
        [&](i32 f, i32) { count_scaled_element(e, coded, f, rncodeatom, rnnz); },
        [&](i32) { rnelem = add32(rnelem, 1); });
    return {rncodeatom, rnelem, rnnz};
}

std::tuple<int, int, int, int, int> diagonal_left_sparse_build(
    int cconst, int code, int codepos, int codeptr, int cof, int dim1, int elempos, int epos, int mpos, CI32 msubi,
    CI32 msubj, CF64 mval, int ncodeatom, int nelem, int nidxs, int nnzpos, int ptr, int rcconst, int rcode,
    int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int sp, CF64 wf64,
    CI32 wi32, CI64 wi64, int xeorder, CI32 xi32) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codepos, .elempos = elempos, .nnzpos = nnzpos};
    const auto [m, h] = walk_diagonal_left_sparse(
        dim1, mpos, epos, msubi, msubj, nelem, sp, wi64, xi32, xeorder,
        [&](i32 f, i32 k) { copy_scaled_element(e, f, mval[k], r); }, [&](i32 g) { close_result_element(r, g); });
    return {r.codepos, r.elempos, h, m, r.nnzpos};
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(452, "iiOOii", diagonal_column_index, mdim1, mnnz, msubj, xi32, xmcolptr, xmorder);
FRAGMENTS_KERNEL(453, "iiiiiOOiiiiiiiOOOi", diagonal_right_size,
                 codeptr, dim1, hassp, len, mnnz, msubi, msubj, ncodeatom, nelem, ptr, rncodeatom, rnelem, rnnz, sp,
                 wi32, wi64, xi32, xmorder);
FRAGMENTS_KERNEL(454, "iiiiiiiiiiOOOiiiiiiiiiOOOiiiiOOOOi", diagonal_right_build,
                 cconst, code, codepos, codeptr, cof, dim1, elempos, hassp, len, mnnz, msubi, msubj, mval, ncodeatom,
                 nelem, nidxs, nnzpos, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp,
                 wf64, wi32, wi64, xi32, xmorder);
FRAGMENTS_KERNEL(456, "iiiOOiiiiiO", diagonal_left_dense_size,
                 codeptr, dim1, mpos, msubi, msubj, ncodeatom, ptr, rncodeatom, rnelem, rnnz, wi32);
FRAGMENTS_KERNEL(457, "iiiiiiOOOiiiiiiiOOOiiiiiOOO", diagonal_left_dense_build,
                 cconst, code, codeptr, cof, dim1, len, msubi, msubj, mval, ncodeatom, nidxs, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, rshape, rsp, wf64, wi32, wi64);
FRAGMENTS_KERNEL(458, "iiOOiiiiiiiOOiiO", diagonal_left_sparse_size,
                 codeptr, dim1, msubi, msubj, ncodeatom, nelem, ptr, rncodeatom, rnelem, rnnz, sp, wi32, wi64,
                 xecolptr, xeorder, xi32);
FRAGMENTS_KERNEL(459, "iiiiiiiiiOOOiiiiiiiiiOOOiiiiOOOiO", diagonal_left_sparse_build,
                 cconst, code, codepos, codeptr, cof, dim1, elempos, epos, mpos, msubi, msubj, mval, ncodeatom, nelem,
                 nidxs, nnzpos, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64,
                 wi32, wi64, xeorder, xi32);
