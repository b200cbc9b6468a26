// Products of a matrix of model variables X with a sparse constant matrix
// M (finished triplets msubi, msubj, mcof): X·M and M·X.  Every element of X
// is one variable with coefficient 1.0, so a product term is a variable of
// X with a value of M as its coefficient; the result is a sparse, uncoded
// record whose elements (only those with terms) come in increasing flat
// index, their terms in ascending inner index, nothing merged.
//
// The host's calling order:
//
//     X·M, dense X:  M's column order on wi32; column count; fill
//     X·M, sparse X: M's column order on wi32; clear X's row pointers;
//                    split X into rows and columns; size; fill
//     M·X, dense X:  size; fill
//     M·X, sparse X: size (also builds M's row pointers and X's rows,
//                    columns and column order on xi32); fill
//
// The sparse products merge every row of the left operand with every
// column of the right one; a size pass and its fill drive one walk, which
// takes the key-filed accumulation (row_accumulation.hpp) whenever the runs
// are in order.  Positions wrap in 32 bits; flat indexes are 64-bit.
#include <tuple>

#include "kernels/products/column_order.hpp"
#include "kernels/products/row_accumulation.hpp"
#include "kernels/products/scaled_copy.hpp"

namespace fragments::products {
namespace {

// The result: element pointers, flat indexes, variables and coefficients,
// with the next element and term positions.
struct VariableProduct {
    Piece<i32> ptr;
    Piece<i64> sp, nidxs;
    Piece<f64> cof;
    i32 e = 0, t = 0;

    void add(i64 variable, f64 value) {
        nidxs[t] = variable;
        cof[t] = value;
        t = add32(t, 1);
    }
    void close(i64 flat) {
        ptr[add32(e, 1)] = t;
        sp[e] = flat;
        e = add32(e, 1);
    }
};

VariableProduct product_at(I32 ri32, int rptr, I64 ri64, int rsp, int rnidxs, F64 rf64, int rcof, i32 e, i32 t) {
    return {.ptr = piece(ri32, rptr), .sp = piece(ri64, rsp), .nidxs = piece(ri64, rnidxs),
            .cof = piece(rf64, rcof), .e = e, .t = t};
}

// ------------------------------------------------------------------ X·M

// ncols plus the number of runs of equal column in M's entry list: the
// columns of M that hold entries.
int matrix_column_count(CI32 msubj, int ncols, int nnz, int perm, CI32 wi32) {
    if (nnz < 1) return ncols;
    const auto order = piece(wi32, perm);
    i32 runs = 1;
    for (i32 p = 1; p < nnz; ++p)
        if (msubj[order[p]] != msubj[order[p - 1]]) runs = add32(runs, 1);
    return add32(ncols, runs);
}

// Dense X (rows of xwidth variables) times M: for each row i and each run
// of equal column c in M's entry list, one element at i·mdim1 + c holding
// X's (i, msubi[m]) scaled by mcof[m] for the run's entries m.
std::tuple<int, int> dense_variables_times_matrix(int elempos, int entrypos, CF64 mcof, int mdim1, CI32 msubi,
                                                  CI32 msubj, int nidxs, int nnz, int perm, int rcof, F64 rf64,
                                                  I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, CI32 wi32,
                                                  CI64 wi64, int xrows, int xwidth) {
    VariableProduct r = product_at(ri32, rptr, ri64, rsp, rnidxs, rf64, rcof, elempos, entrypos);
    if (nnz <= 0) return {r.e, r.t};
    const auto order = piece(wi32, perm);
    const auto x = piece(wi64, nidxs);
    for (i32 i = 0; i < xrows; ++i) {
        const i32 row = mul32(i, xwidth);
        i32 p = 0;
        while (p < nnz) {
            const i32 c = msubj[order[p]];
            for (; p < nnz && msubj[order[p]] == c; ++p) {
                const i32 m = order[p];
                r.add(x[add32(row, msubi[m])], mcof[m]);
            }
            r.close(add64(mul64(i, mdim1), c));
        }
    }
    return {r.e, r.t};
}

// wi32[ptr + a] = 0 for a = 0 .. xrows.
void clear_variable_rows(int ptr, I32 wi32, int xrows) { clear_slots(wi32, ptr, xrows); }

// Sparse X's row and column per stored element, and its row pointers in
// start form (the rows come in order, so no shift back).
void split_variables(int nd, int nsp, int ptr, int sp, I32 wi32, CI64 wi64, int xrows, CI32 xshape, int xsubi,
                     int xsubj) {
    const auto flat = piece(wi64, sp);
    const auto rows = piece(wi32, xsubi);
    const auto cols = piece(wi32, xsubj);
    const auto start = piece(wi32, ptr);
    if (nd == 1) {
        for (i32 k = 0; k < nsp; ++k) {
            rows[k] = 0;
            cols[k] = low32(flat[k]);
        }
        start[0] = 0;
        start[1] = nsp;
        return;
    }
    const i32 w = xshape[1];
    for (i32 k = 0; k < nsp; ++k) {
        rows[k] = low32(div64(flat[k], w));
        cols[k] = low32(rem64(flat[k], w));
    }
    start[0] = 0;
    common::count_keys(start, nsp, [&](i64 k) { return add32(rows[low32(k)], 1); });
    common::prefix_counts(start, xrows);
}

// The grid of sparse X times M: X's row i (positions ptr[i] .. ptr[i+1]-1,
// key its column) against M's column j (entry-list positions mptr[j] ..
// mptr[j+1]-1, key M's row); met(k, m) for X's element k and M's entry m.
template <bool Ordered, class Met, class Closed>
void walk_variables_times_matrix(int mdim1, int mptr, CI32 msubi, int perm, int ptr, CI32 wi32, int xrows,
                                 int xsubj, Met met, Closed closed) {
    const auto rows = piece(wi32, ptr);
    const auto cols = piece(wi32, mptr);
    const auto order = piece(wi32, perm);
    const auto xcol = piece(wi32, xsubj);
    const auto left_run = [&](i32 i, i32& b, i32& e) { b = rows[i], e = rows[add32(i, 1)]; };
    const auto right_run = [&](i32 j, i32& b, i32& e) { b = cols[j], e = cols[add32(j, 1)]; };
    const auto left_key = [&](i32 k) { return i64{xcol[k]}; };
    const auto right_key = [&](i32 p) { return i64{msubi[order[p]]}; };
    walk_grid<Ordered>(xrows, left_run, left_key, mdim1, right_run, right_key,
                       [&](i32 k, i32 p) { met(k, order[p]); }, closed);
}

std::tuple<int, int> sparse_variables_times_matrix_size(int mdim1, int mptr, CI32 msubi, int nelem, int nterm,
                                                        int perm, int ptr, CI32 wi32, int xrows, int xsubj) {
    walk_variables_times_matrix<false>(
        mdim1, mptr, msubi, perm, ptr, wi32, xrows, xsubj, [&](i32, i32) { nterm = add32(nterm, 1); },
        [&](i32, i32) { nelem = add32(nelem, 1); });
    return {nelem, nterm};
}

void sparse_variables_times_matrix(CF64 mcof, int mdim1, int mptr, CI32 msubi, int nidxs, int perm, int ptr,
                                   int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, CI32 wi32,
                                   CI64 wi64, int xrows, int xsubj) {
    ri32[rptr] = 0;
    VariableProduct r = product_at(ri32, rptr, ri64, rsp, rnidxs, rf64, rcof, 0, 0);
    const auto x = piece(wi64, nidxs);
    walk_variables_times_matrix<true>(
        mdim1, mptr, msubi, perm, ptr, wi32, xrows, xsubj, [&](i32 k, i32 m) { r.add(x[k], mcof[m]); },
        [&](i32 i, i32 j) { r.close(add64(mul64(i, mdim1), j)); });
}

// ------------------------------------------------------------------ M·X

// The grid of M times sparse X: M's row r (entries mptr[r] .. mptr[r+1]-1,
// key its column) against X's column c (order positions ptr[c] ..
// ptr[c+1]-1, key X's row); met(m, k) for M's entry m and X's element k.
template <bool Ordered, class Met, class Closed>
void walk_matrix_times_variables(int mdim0, int mptr, CI32 msubj, int perm, int ptr, int xcols, CI32 xi32,
                                 int xsubi, Met met, Closed closed) {
    const auto mrows = piece(xi32, mptr);
    const auto cols = piece(xi32, ptr);
    const auto order = piece(xi32, perm);
    const auto xrow = piece(xi32, xsubi);
    const auto left_run = [&](i32 r, i32& b, i32& e) { b = mrows[r], e = mrows[add32(r, 1)]; };
    const auto right_run = [&](i32 c, i32& b, i32& e) { b = cols[c], e = cols[add32(c, 1)]; };
    const auto left_key = [&](i32 m) { return i64{msubj[m]}; };
    const auto right_key = [&](i32 q) { return i64{xrow[order[q]]}; };
    walk_grid<Ordered>(mdim0, left_run, left_key, xcols, right_run, right_key,
                       [&](i32 m, i32 q) { met(m, order[q]); }, closed);
}

// Builds M's row pointers, X's rows, columns and column order on xi32,
// then counts the grid.
//
//   mdim0, mptr          M's row count; its row pointers' position on xi32
//   msubi, msubj         M's triplets (entry count: msubi's length)
//   nd, nsp, sp          X's axis count, stored elements and flat indexes
//                        (on xi64)
//   perm, ptr            X's column order: entry list and start pointers
//   xcols                X's column count
//   xsubi, xsubj         X's row and column per stored element
//   rnelem, rnnz         running counts, returned updated
std::tuple<int, int> matrix_times_sparse_variables_size(int mdim0, int mptr, CI32 msubi, CI32 msubj, int nd,
                                                        int nsp, int perm, int ptr, int rnelem, int rnnz, int sp,
                                                        int xcols, I32 xi32, CI64 xi64, int xsubi, int xsubj) {
    const auto mrows = piece(xi32, mptr);
    common::clear_counts(mrows, add32(mdim0, 1));
    common::count_keys(mrows, msubi.n, [&](i64 k) { return add32(msubi[low32(k)], 1); });
    common::prefix_counts(mrows, mdim0);
    const auto flat = piece(xi64, sp);
    const auto rows = piece(xi32, xsubi);
    const auto cols = piece(xi32, xsubj);
    for (i32 k = 0; k < nsp; ++k) {
        if (nd == 1) {
            rows[k] = low32(flat[k]);
            cols[k] = 0;
        } else {
            rows[k] = low32(div64(flat[k], xcols));
            cols[k] = low32(rem64(flat[k], xcols));
        }
    }
    if (nd <= 1) {
        xi32[ptr] = 0;
        xi32[add32(ptr, 1)] = nsp;
        const auto order = piece(xi32, perm);
        for (i32 k = 0; k < nsp; ++k) order[k] = k;
    } else {
        clear_slots(xi32, ptr, xcols);
        common::count_keys(piece(xi32, ptr), nsp, [&](i64 k) { return add32(cols[low32(k)], 1); });
        prefix_sums(xi32, ptr, xcols);
        const auto order = piece(xi32, perm);
        common::scatter_keys<common::Advance::from_place>(
            piece(xi32, ptr), nsp, [&](i64 k) { return cols[low32(k)]; },
            [&](i64 k, i32 place) { order[place] = low32(k); });
        shift_back(xi32, ptr, xcols);
    }
    walk_matrix_times_variables<false>(
        mdim0, mptr, msubj, perm, ptr, xcols, xi32, xsubi, [&](i32, i32) { rnnz = add32(rnnz, 1); },
        [&](i32, i32) { rnelem = add32(rnelem, 1); });
    return {rnelem, rnnz};
}

void matrix_times_sparse_variables(CF64 mcof, int mdim0, int mptr, CI32 msubj, int nidxs, int perm, int ptr,
                                   int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int xcols,
                                   CI32 xi32, CI64 xi64, int xsubi) {
    ri32[rptr] = 0;
    VariableProduct r = product_at(ri32, rptr, ri64, rsp, rnidxs, rf64, rcof, 0, 0);
    const auto x = piece(xi64, nidxs);
    walk_matrix_times_variables<true>(
        mdim0, mptr, msubj, perm, ptr, xcols, xi32, xsubi, [&](i32 m, i32 k) { r.add(x[k], mcof[m]); },
        [&](i32 row, i32 c) { r.close(add64(mul64(row, xcols), c)); });
}

// The rows of M that hold entries: runs of equal msubi among the first
// mnnz entries.
i32 matrix_row_runs(int mnnz, CI32 msubi) {
    i32 u = 0;
    for (i32 k = 0; k < mnnz; ++k)
        if (k == 0 || msubi[k] != msubi[k - 1]) u = add32(u, 1);
    return u;
}

// Size of M times dense X: xcols elements per row of M with entries.
std::tuple<int, int> matrix_times_dense_variables_size(int mnnz, CI32 msubi, int rnelem, int rnnz, int xcols) {
    return {mul32(xcols, add32(rnelem, matrix_row_runs(mnnz, msubi))), mnnz < 1 ? 0 : mul32(mnnz, xcols)};
}

// M times dense X (rows of xcols variables): for each run of equal row r
// and each column h, one element at r·xcols + h holding X's (msubj[m], h)
// scaled by mcof[m] for the run's entries m.
void matrix_times_dense_variables(CF64 mcof, int mnnz, CI32 msubi, CI32 msubj, int nidxs, int rcof, F64 rf64,
                                  I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int xcols, CI64 xi64) {
    ri32[rptr] = 0;
    VariableProduct r = product_at(ri32, rptr, ri64, rsp, rnidxs, rf64, rcof, 0, 0);
    const auto x = piece(xi64, nidxs);
    i32 k0 = 0;
    while (k0 < mnnz) {
        const i32 row = msubi[k0];
        i32 k1 = k0 + 1;
        while (k1 < mnnz && msubi[k1] == row) ++k1;
        for (i32 h = 0; h < xcols; ++h) {
            for (i32 m = k0; m < k1; ++m) r.add(x[add32(mul32(msubj[m], xcols), h)], mcof[m]);
            r.close(add64(mul64(row, xcols), h));
        }
        k0 = k1;
    }
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(488, "OiiiO", matrix_column_count, msubj, ncols, nnz, perm, wi32);
FRAGMENTS_KERNEL(489, "iiOiOOiiiiOOOiiiOOii", dense_variables_times_matrix,
                 elempos, entrypos, mcof, mdim1, msubi, msubj, nidxs, nnz, perm, rcof, rf64, ri32, ri64, rnidxs, rptr,
                 rsp, wi32, wi64, xrows, xwidth);
FRAGMENTS_KERNEL(490, "iOi", clear_variable_rows, ptr, wi32, xrows);
FRAGMENTS_KERNEL(491, "iiiiOOiOii", split_variables, nd, nsp, ptr, sp, wi32, wi64, xrows, xshape, xsubi, xsubj);
FRAGMENTS_KERNEL(492, "iiOiiiiOii", sparse_variables_times_matrix_size,
                 mdim1, mptr, msubi, nelem, nterm, perm, ptr, wi32, xrows, xsubj);
FRAGMENTS_KERNEL(493, "OiiOiiiiOOOiiiOOii", sparse_variables_times_matrix,
                 mcof, mdim1, mptr, msubi, nidxs, perm, ptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, wi32, wi64,
                 xrows, xsubj);
FRAGMENTS_KERNEL(494, "iiOOiiiiiiiiOOii", matrix_times_sparse_variables_size,
                 mdim0, mptr, msubi, msubj, nd, nsp, perm, ptr, rnelem, rnnz, sp, xcols, xi32, xi64, xsubi, xsubj);
FRAGMENTS_KERNEL(495, "iOiii", matrix_times_dense_variables_size, mnnz, msubi, rnelem, rnnz, xcols);
FRAGMENTS_KERNEL(496, "OiiOiiiiOOOiiiiOOi", matrix_times_sparse_variables,
                 mcof, mdim0, mptr, msubj, nidxs, perm, ptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, xcols, xi32,
                 xi64, xsubi);
FRAGMENTS_KERNEL(497, "OiOOiiOOOiiiiO", matrix_times_dense_variables,
                 mcof, mnnz, msubi, msubj, nidxs, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, xcols, xi64);
