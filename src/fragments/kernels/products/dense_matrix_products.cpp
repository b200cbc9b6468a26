// Products of expressions with a dense constant matrix M, held row by row
// in a float64 array (entry (k, j) at k·mdim1 + j): E·M for a sparse or a
// dense two-dimensional E (dim0 x dim1), M·E for a sparse E, and a sparse
// variable operand times M.  Each product is one kernel that writes the
// whole result; its sizes come from the operand's header (E·M: dim0·mdim1
// elements, mdim1 copies of each term of E), from the size pass of M·E with
// a dense M, or from the count of distinct rows (485) for the variable
// product.
//
// E·M and M·E write a dense result: elements in row-major order from the
// element cursor, no sp piece.  An element's terms come in ascending inner
// index and, within one element of E, in its stored order; nothing is
// merged, and every entry of M contributes, 0.0 included.  Each term is a
// scaled copy of a term of E (coded E: its atoms and the scaling suffix).
//
// Host's calling order:
//
//     sparse E · M:   473 (clear dim0+1 row pointers at xptr)   474
//     dense E · M:    475
//     M · sparse E:   478 (E's column order at eorder, eptr)    482
//     variable · M:   n = 485(...);  reserve n·mdim1 elements   486
//
// Positions on the stacks wrap in 32 bits; indexes into M are 64-bit.
#include "kernels/products/column_order.hpp"
#include "kernels/products/scaled_copy.hpp"

#include <tuple>

namespace fragments::products {
namespace {

// End the current element of a dense result at the current term: its
// end pointer only, no flat index.
inline void close_dense_element(Result& r) {
    r.ri32[add32(add32(r.rptr, r.elempos), 1)] = r.nnzpos;
    r.elempos = add32(r.elempos, 1);
}

// Sparse E times M.  The row pointers at xptr (dim0+1 slots, cleared by the
// host) get E's stored elements counted by row and become start pointers;
// then element (i, j) holds row i's stored elements, each scaled by
// M[column, j].  O(nelem + dim0 + mdim1 · (dim0 + terms of E)).
//
//   cconst, code, codeptr,  positions of E's pieces on the operand stacks
//   cof, nidxs, ptr
//   dim0, dim1              E's row and column counts (dim1: M's rows)
//   ncodeatom, nelem, sp    E's header (coded when > 0), stored element
//                           count and flat index position
//   codepos, elempos,       write positions of the next atom, element and
//   nnzpos                  term of R, returned advanced
//   mdim1, mval             M's column count and row-major values
//   rcconst, rcode,         positions of R's pieces on the result stacks
//   rcodeptr, rcof,
//   rnidxs, rptr
//   r*/w* stacks            result and operand stacks
//   xi32, xptr              scratch stack and the row pointers' position
std::tuple<int, int, int> sparse_times_dense_matrix(int cconst, int code, int codepos, int codeptr, int cof, int dim0,
                                                    int dim1, int elempos, int mdim1, CF64 mval, int ncodeatom,
                                                    int nelem, int nidxs, int nnzpos, int ptr, int rcconst, int rcode,
                                                    int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs,
                                                    int rptr, int sp, CF64 wf64, CI32 wi32, CI64 wi64, I32 xi32,
                                                    int xptr) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = 0, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codepos, .elempos = elempos, .nnzpos = nnzpos};
    const auto flat = piece(wi64, sp);
    common::count_keys(xi32, nelem, [&](i64 x) { return add64(add32(xptr, 1), div64(flat[low32(x)], dim1)); });
    prefix_sums(xi32, xptr, dim0);
    for (i32 i = 0; i < dim0; ++i) {
        const i32 at = add32(xptr, i);
        const i32 x0 = xi32[at], x1 = xi32[add32(at, 1)];
        for (i32 j = 0; j < mdim1; ++j) {
            for (i32 x = x0; x < x1; ++x)
                copy_scaled_element(e, x, mval[add64(mul64(rem64(flat[x], dim1), mdim1), j)], r);
            close_dense_element(r);
        }
    }
    return {r.codepos, r.elempos, r.nnzpos};
}

// Dense E times M: element (i, j) holds E[i, k] scaled by M[k, j] for
// k = 0 .. dim1-1.  O(dim0 · mdim1 · (dim1 + terms of a row of E)).
//
//   cconst, code, codeptr,  positions of E's pieces on the operand stacks
//   cof, nidxs, ptr
//   dim0, dim1              E's row and column counts (dim1: M's rows)
//   ncodeatom               E's header (coded when > 0)
//   codepos, elempos,       write positions of the next atom, element and
//   nnzpos                  term of R, returned advanced
//   mdim1, mval             M's column count and row-major values
//   rcconst, rcode,         positions of R's pieces on the result stacks
//   rcodeptr, rcof,
//   rnidxs, rptr
//   r*/w* stacks            result and operand stacks
std::tuple<int, int, int> dense_times_dense_matrix(int cconst, int code, int codepos, int codeptr, int cof, int dim0,
                                                   int dim1, int elempos, int mdim1, CF64 mval, int ncodeatom,
                                                   int nidxs, int nnzpos, int ptr, int rcconst, int rcode,
                                                   int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs,
                                                   int rptr, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = 0, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codepos, .elempos = elempos, .nnzpos = nnzpos};
    for (i32 i = 0; i < dim0; ++i) {
        const i32 row = mul32(i, dim1);
        for (i32 j = 0; j < mdim1; ++j) {
            for (i32 k = 0; k < dim1; ++k) copy_scaled_element(e, add32(row, k), mval[add64(mul64(k, mdim1), j)], r);
            close_dense_element(r);
        }
    }
    return {r.codepos, r.elempos, r.nnzpos};
}

// M times sparse E, through E's column order: element (i, c) holds the
// stored elements of E's column c in ascending row k, each scaled by
// M[i, k].  rncodeatom > 0 marks a coded product.
// O(mdim0 · (dim1 + terms of E)).
//
//   cconst, code, codeptr,  positions of E's pieces on the operand stacks
//   cof, nidxs, ptr
//   dim1, sp                E's column count and flat index position
//   eorder, eptr            E's column order on xi32: entry list, start
//                           pointers
//   mdim0                   M's row count (mdim1 is E's row count)
//   rncodeatom              R's atom count: > 0 marks a coded product
//   codepos, elempos,       write positions of the next atom, element and
//   nnzpos                  term of R, returned advanced
//   mdim1, mval             M's column count and row-major values
//   rcconst, rcode,         positions of R's pieces on the result stacks
//   rcodeptr, rcof,
//   rnidxs, rptr
//   r*/w* stacks            result and operand stacks
//   xi32                    scratch stack holding E's column order
std::tuple<int, int, int> dense_matrix_times_sparse(int cconst, int code, int codepos, int codeptr, int cof, int dim1,
                                                    int elempos, int eorder, int eptr, int mdim0, int mdim1,
                                                    CF64 mval, int nidxs, int nnzpos, int ptr, int rcconst, int rcode,
                                                    int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64,
                                                    int rncodeatom, int rnidxs, int rptr, int sp, CF64 wf64,
                                                    CI32 wi32, CI64 wi64, CI32 xi32) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = 0, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = rncodeatom > 0,
             .codepos = codepos, .elempos = elempos, .nnzpos = nnzpos};
    const auto flat = piece(wi64, sp);
    const auto order = piece(xi32, eorder);
    for (i32 i = 0; i < mdim0; ++i) {
        const i64 mrow = mul64(i, mdim1);
        for (i32 c = 0; c < dim1; ++c) {
            const i32 at = add32(eptr, c);
            const i32 y1 = xi32[add32(at, 1)];
            for (i32 y = xi32[at]; y < y1; ++y) {
                const i32 x = order[y];
                copy_scaled_element(e, x, mval[add64(mrow, div64(flat[x], dim1))], r);
            }
            close_dense_element(r);
        }
    }
    return {r.codepos, r.elempos, r.nnzpos};
}

// Number of distinct rows (flat / width) among n strictly increasing flat
// indexes at sp: init when there are none, 1 when nrows <= 1.
int distinct_rows(int n, int sp, CI64 wi64, int init, int nrows, int width) {
    if (n < 1) return init;
    if (nrows <= 1) return 1;
    const auto flat = piece(wi64, sp);
    i32 rows = 1;
    i64 previous = div64(flat[0], width);
    for (i32 x = 1; x < n; ++x) {
        const i64 row = div64(flat[x], width);
        if (row > previous) rows = add32(rows, 1);
        previous = row;
    }
    return rows;
}

// A sparse variable operand (nnz stored elements, each its variable with
// coefficient 1) times M, written from position 0 of each result piece:
// for each row run r and each column c of M, one element at flat index
// r·mdim1 + c holding the run's variables with coefficients
// M[column, c].  No code.  O(mdim1 · (rows + nnz)).
void variables_times_dense_matrix(CF64 mcof, int mdim1, int nidxs, int nnz, int rcof, F64 rf64, I32 ri32, I64 ri64,
                                  int rnidxs, int rptr, int rsp, int sp, CI64 wi64, int width) {
    const auto flat = piece(wi64, sp);
    const auto vars = piece(wi64, nidxs);
    const auto out_ptr = piece(ri32, rptr);
    const auto out_sp = piece(ri64, rsp);
    const auto out_vars = piece(ri64, rnidxs);
    const auto out_cof = piece(rf64, rcof);
    out_ptr[0] = 0;
    i32 e = 0, t = 0;
    i32 x0 = 0;
    while (x0 < nnz) {
        const i64 row = div64(flat[x0], width);
        i32 x1 = x0 + 1;
        while (x1 < nnz && div64(flat[x1], width) == row) ++x1;
        for (i32 c = 0; c < mdim1; ++c) {
            for (i32 x = x0; x < x1; ++x) {
                out_vars[t] = vars[x];
                out_cof[t] = mcof[add64(mul64(rem64(flat[x], width), mdim1), c)];
                t = add32(t, 1);
            }
            out_ptr[add32(e, 1)] = t;
            out_sp[e] = add64(mul64(row, mdim1), c);
            e = add32(e, 1);
        }
        x0 = x1;
    }
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(474, "iiiiiiiiiOiiiiiiiiiOOOiiiOOOOi", sparse_times_dense_matrix,
                 cconst, code, codepos, codeptr, cof, dim0, dim1, elempos, mdim1, mval, ncodeatom, nelem, nidxs,
                 nnzpos, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, sp, wf64, wi32, wi64,
                 xi32, xptr);
FRAGMENTS_KERNEL(475, "iiiiiiiiiOiiiiiiiiOOOiiOOO", dense_times_dense_matrix,
                 cconst, code, codepos, codeptr, cof, dim0, dim1, elempos, mdim1, mval, ncodeatom, nidxs, nnzpos, ptr,
                 rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, wf64, wi32, wi64);
FRAGMENTS_KERNEL(482, "iiiiiiiiiiiOiiiiiiiOOOiiiiOOOO", dense_matrix_times_sparse,
                 cconst, code, codepos, codeptr, cof, dim1, elempos, eorder, eptr, mdim0, mdim1, mval, nidxs, nnzpos,
                 ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, sp, wf64, wi32,
                 wi64, xi32);
FRAGMENTS_KERNEL(485, "iiOiii", distinct_rows, n, sp, wi64, init, nrows, width);
FRAGMENTS_KERNEL(486, "OiiiiOOOiiiiOi", variables_times_dense_matrix,
                 mcof, mdim1, nidxs, nnz, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wi64, width);
