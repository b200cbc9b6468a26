// Solver rows from the elements of a finished record: one row per element.
// Terms on native variables (variable 0, the constant, included) form the
// row's linear part in a linear row block (row pointers, columns, values);
// terms on flat entry positions form symmetric coefficient matrices, one per
// run of consecutive matrix terms of one solver matrix, each given by its
// lower triangle with off-diagonal values halved (an entry (r, c), r > c,
// stands for both (r, c) and (c, r)).  A row whose slack link names a linear
// slack variable gets one more entry for it, with coefficient -1.0.
//
// Within an element of a finished record the signed variable indexes
// strictly increase, so the matrix terms come first and those of one solver
// matrix together; the kernels that split a row rely on that order.  The
// fixed coefficient cof of each term is written; parametric parts are kept
// elsewhere.
#include "frame/frame.hpp"
#include "kernels/common/runs.hpp"
#include "signed_links.hpp"

namespace fragments::model {
namespace {

// Half the coefficient off the diagonal: the entry stands for both triangles.
inline f64 lower_triangle_value(i32 r, i32 c, f64 cof) { return r == c ? cof : 0.5 * cof; }

// -------------------------------------------- rows from the operand stacks

// nslack plus the number of listed rows whose slack link names a linear
// slack variable.
int count_linear_slack_rows(CI32 conidxs, CI64 natconmap_slackidx, int nelem, int nslack) {
    i32 count = nslack;
    for (i32 i = 0; i < nelem; ++i)
        if (natconmap_slackidx[conidxs[i]] > 0) count = add32(count, 1);
    return count;
}

// Adds each row's length to rptrb[i+1]: its terms on native variables plus
// one for a linear slack.  The host clears the slots beforehand.
void add_row_lengths(CI32 conidxs, CI64 natconmap_slackidx, int nelem, int nidxs, int ptr, I64 rptrb,
                     CI32 wi32, CI64 wi64) {
    for (i32 i = 0; i < nelem; ++i) {
        const auto [b, e] = common::run_of(piece(wi32, ptr), i);
        i64 len = 0;
        for (i32 t = b; t < e; ++t)
            if (wi64[add32(nidxs, t)] >= 0) ++len;
        if (natconmap_slackidx[conidxs[i]] > 0) ++len;
        rptrb[i + 1] = add64(rptrb[i + 1], len);
    }
}

// Row lengths into row pointers: rptrb[j+1] += rptrb[j]; rptrb[0] is the
// block's base and is not written.
void prefix_sum_row_pointers(int nelem, I64 rptrb) {
    for (i32 j = 0; j < nelem; ++j) rptrb[j + 1] = add64(rptrb[j + 1], rptrb[j]);
}

// Row i's terms on native variables, in record order, appended to the
// (subj, cof) block from position q; matrix terms are skipped.  Returns the
// position after the last one written.
i32 append_native_terms(CI32 ptrs, int ptr, i32 i, CI64 nidx, int nidxs, CF64 cofs, int cof, I32 subj, F64 out,
                        i32 q) {
    const auto [b, e] = common::run_of(piece(ptrs, ptr), i);
    for (i32 t = b; t < e; ++t) {
        const i64 v = nidx[add32(nidxs, t)];
        if (v < 0) continue;
        subj[q] = low32(v);
        out[q] = cofs[add32(cof, t)];
        q = add32(q, 1);
    }
    return q;
}

// Fill the linear row block from position count: each row's terms on native
// variables in record order, then its slack entry when it has a linear
// slack.  Returns the position after the last entry.  Matrix terms are
// skipped.  Linear: O(terms).
int fill_linear_rows(int cof, CI32 conidxs, int count, CI64 natconmap_slackidx, int nelem, int nidxs, int ptr,
                     F64 rcof, I32 rsubj, CF64 wf64, CI32 wi32, CI64 wi64) {
    i32 q = count;
    for (i32 i = 0; i < nelem; ++i) {
        q = append_native_terms(wi32, ptr, i, wi64, nidxs, wf64, cof, rsubj, rcof, q);
        const i64 k = natconmap_slackidx[conidxs[i]];
        if (k > 0) {
            rsubj[q] = low32(slack_variable(k));
            rcof[q] = -1.0;
            q = add32(q, 1);
        }
    }
    return q;
}

// ------------------------------------------------------ dense extraction

// Each row's coefficients over the L sorted native variables of varidxs,
// into a block of L slots per row from position count: a merge of the row's
// increasing terms with the list, writing only the slots whose variable
// occurs.  Returns count + nelem*L.  O(nelem * L + terms).
int dense_row_coefficients(F64 cof, int cofpos, int count, int nelem, int nidxs, int ptr, CI32 varidxs,
                           CF64 wf64, CI32 wi32, CI64 wi64) {
    const i32 L = varidxs.n;
    i32 q = count;
    for (i32 i = 0; i < nelem; ++i) {
        i32 t = wi32[add32(ptr, i)];
        const i32 e = piece(wi32, ptr)[add32(i, 1)];
        i32 m = 0;
        while (t < e && m < L) {
            const i64 a = varidxs[m];
            const i64 v = wi64[add32(nidxs, t)];
            if (a < v) {
                ++m;
            } else if (a > v) {
                ++t;
            } else {
                cof[add32(q, m)] = wf64[add32(cofpos, t)];
                ++m;
                ++t;
            }
        }
        q = add32(q, L);
    }
    return q;
}

// ------------------------------------------- one row on the result stacks

// Counts the nnz terms at ri64[nidxs]: matrix terms into nsym, the others
// into lnnz.  Returns (lnnz, nsym).
std::tuple<int, int> count_row_terms(int lnnz, int nidxs, int nnz, int nsym, CI64 ri64) {
    for (i32 t = 0; t < nnz; ++t) {
        if (ri64[add32(nidxs, t)] < 0)
            nsym = add32(nsym, 1);
        else
            lnnz = add32(lnnz, 1);
    }
    return {lnnz, nsym};
}

// The row's terms on native variables into subj/cof from position 0; no
// slack entry.
void write_row_linear_part(F64 cof, int cofpos, int nidxs, int nnz, CF64 rf64, CI64 ri64, I32 subj) {
    i32 q = 0;
    for (i32 t = 0; t < nnz; ++t) {
        const i64 v = ri64[add32(nidxs, t)];
        if (v < 0) continue;
        subj[q] = low32(v);
        cof[q] = rf64[add32(cofpos, t)];
        q = add32(q, 1);
    }
}

// Every term of the range as a matrix entry, at its own index t: solver
// matrix, row, column, and the value halved off the diagonal.
void write_row_matrix_entries(int cof, CI32 natbarvar_i, CI32 natbarvar_idx, CI32 natbarvar_j, int nidxs, int nnz,
                              CF64 rf64, CI64 ri64, I32 subj, I32 subk, I32 subl, F64 val) {
    for (i32 t = 0; t < nnz; ++t) {
        const i64 p = entry_position(ri64[add32(nidxs, t)]);
        subj[t] = natbarvar_idx[p];
        subk[t] = natbarvar_i[p];
        subl[t] = natbarvar_j[p];
        val[t] = lower_triangle_value(subk[t], subl[t], rf64[add32(cof, t)]);
    }
}

// --------------------------------------- many rows on the result stacks

// The walk over one row's leading matrix terms [b, e), shared by the size
// and the build pass: from t = b while the term lies on a matrix entry, one
// run of consecutive terms on entries of one solver matrix after another;
// `entry(t, p)` for each term t of a run (p its entry position), then
// `run_end(matrix, t0, t)` for the run [t0, t).  Returns the first term
// after the runs.  Each term's index is read as the walk reaches it.
template <class Entry, class RunEnd>
inline i32 walk_matrix_runs(i32 b, i32 e, int nidxs, CI64 ri64, CI32 natbarvar_idx, Entry entry, RunEnd run_end) {
    i32 t = b;
    while (t < e && ri64[add32(nidxs, t)] < 0) {
        const i32 matrix = natbarvar_idx[entry_position(ri64[add32(nidxs, t)])];
        const i32 t0 = t;
        while (t < e) {
            const i64 v = ri64[add32(nidxs, t)];
            if (v >= 0) break;
            const i64 p = entry_position(v);
            if (natbarvar_idx[p] != matrix) break;
            entry(t, p);
            ++t;
        }
        run_end(matrix, t0, t);
    }
    return t;
}

// Sizes of the rows' coefficient matrices and linear parts: per row, one
// coefficient matrix per run of leading matrix terms of one solver matrix
// (barnum), the leading matrix terms (symnnz), and every term from the first
// native one on (lnnz; slack entries are not counted).
// Returns (barnum, lnnz, symnnz).  Linear: O(terms).
std::tuple<int, int, int> count_rows_and_matrices(int barnum, int lnnz, CI32 natbarvar_idx, int nelem, int nidxs,
                                                  int ptr, CI32 ri32, CI64 ri64, int symnnz) {
    for (i32 i = 0; i < nelem; ++i) {
        const auto [b, e] = common::run_of(piece(ri32, ptr), i);
        const i32 t = walk_matrix_runs(
            b, e, nidxs, ri64, natbarvar_idx, [](i32, i64) {}, [&](i32, i32, i32) { barnum = add32(barnum, 1); });
        const i32 leading = sub32(t, b);
        symnnz = add32(symnnz, leading);
        lnnz = add32(lnnz, sub32(sub32(e, b), leading));
    }
    return {barnum, lnnz, symnnz};
}

// The linear row block from entry 0: each row's terms on native variables,
// then, when slack is given, one entry (slack[i], -1.0) for every row; the
// row pointers continue from ptrb[0].  Linear: O(terms + nelem).
void write_linear_row_block(F64 cof, int cofpos, int nelem, int nidxs, int ptr, I64 ptrb, CF64 rf64, CI32 ri32,
                            CI64 ri64, CI32 slack, I32 subj) {
    const bool with_slack = slack.data != nullptr;
    i32 q = 0;
    for (i32 i = 0; i < nelem; ++i) {
        const i32 start = q;
        q = append_native_terms(ri32, ptr, i, ri64, nidxs, rf64, cofpos, subj, cof, q);
        i32 len = sub32(q, start);
        if (with_slack) {
            subj[q] = slack[i];
            cof[q] = -1.0;
            q = add32(q, 1);
            len = add32(len, 1);
        }
        ptrb[i + 1] = add64(ptrb[i], len);
    }
}

// The coefficient matrix list of the rows: per run of leading matrix terms
// of one solver matrix, its entries (row, column, value halved off the
// diagonal) from position barnnz and its header (solver matrix, dimension,
// entry count) at position barnum; ptr[i+1] = barnum after row i.  Returns
// (barnnz, barnum).  Linear: O(matrix terms + nrows).
// Arguments:
//   rf64, ri32, ri64             the result stacks: row pointers at ptrpos, indexes at nidxs, cofs at cof
//   nrows                        rows to walk
//   natbarvar_idx, _i, _j, _dim  per matrix entry: its solver matrix, row, column; per matrix: dimension
//   matsubi, matsubj, matcof     the entries written, from position barnnz
//   barsubj, matdim, matnnz      one header per run (matrix, dimension, entry count) from barnum
//   ptr                          per row, the header count after it (ptr[i + 1])
std::tuple<int, int> write_coefficient_matrices(int barnnz, int barnum, I32 barsubj, int cof, F64 matcof,
                                                I32 matdim, I64 matnnz, I32 matsubi, I32 matsubj,
                                                CI32 natbarvar_dim, CI32 natbarvar_i, CI32 natbarvar_idx,
                                                CI32 natbarvar_j, int nidxs, int nrows, I64 ptr, int ptrpos,
                                                CF64 rf64, CI32 ri32, CI64 ri64) {
    for (i32 i = 0; i < nrows; ++i) {
        const auto [b, e] = common::run_of(piece(ri32, ptrpos), i);
        walk_matrix_runs(
            b, e, nidxs, ri64, natbarvar_idx,
            [&](i32 t, i64 p) {
                matsubi[barnnz] = natbarvar_i[p];
                matsubj[barnnz] = natbarvar_j[p];
                matcof[barnnz] = lower_triangle_value(matsubi[barnnz], matsubj[barnnz], rf64[add32(cof, t)]);
                barnnz = add32(barnnz, 1);
            },
            [&](i32 matrix, i32 t0, i32 t) {
                barsubj[barnum] = matrix;
                matdim[barnum] = natbarvar_dim[matrix];
                matnnz[barnum] = sub32(t, t0);
                barnum = add32(barnum, 1);
            });
        ptr[i + 1] = barnum;
    }
    return {barnnz, barnum};
}

}  // namespace
}  // namespace fragments::model

using namespace fragments::model;

FRAGMENTS_KERNEL(19, "OOii", count_linear_slack_rows, conidxs, natconmap_slackidx, nelem, nslack);
FRAGMENTS_KERNEL(20, "OOiiiOOO", add_row_lengths, conidxs, natconmap_slackidx, nelem, nidxs, ptr, rptrb, wi32, wi64);
FRAGMENTS_KERNEL(21, "iO", prefix_sum_row_pointers, nelem, rptrb);
FRAGMENTS_KERNEL(22, "iOiOiiiOOOOO", fill_linear_rows,
                 cof, conidxs, count, natconmap_slackidx, nelem, nidxs, ptr, rcof, rsubj, wf64, wi32, wi64);
FRAGMENTS_KERNEL(26, "OiiiiiOOOO", dense_row_coefficients,
                 cof, cofpos, count, nelem, nidxs, ptr, varidxs, wf64, wi32, wi64);
FRAGMENTS_KERNEL(31, "OiiiiiOOOO", dense_row_coefficients,
                 cof, cofpos, count, nelem, nidxs, ptr, varidxs, wf64, wi32, wi64);
FRAGMENTS_KERNEL(36, "iiiiO", count_row_terms, lnnz, nidxs, nnz, nsym, ri64);
FRAGMENTS_KERNEL(37, "OiiiOOO", write_row_linear_part, cof, cofpos, nidxs, nnz, rf64, ri64, subj);
FRAGMENTS_KERNEL(38, "iOOOiiOOOOOO", write_row_matrix_entries,
                 cof, natbarvar_i, natbarvar_idx, natbarvar_j, nidxs, nnz, rf64, ri64, subj, subk, subl, val);
FRAGMENTS_KERNEL(74, "iiOiiiOOi", count_rows_and_matrices,
                 barnum, lnnz, natbarvar_idx, nelem, nidxs, ptr, ri32, ri64, symnnz);
FRAGMENTS_KERNEL(75, "OiiiiOOOOOO", write_linear_row_block,
                 cof, cofpos, nelem, nidxs, ptr, ptrb, rf64, ri32, ri64, slack, subj);
FRAGMENTS_KERNEL(76, "iiOiOOOOOOOOOiiOiOOO", write_coefficient_matrices,
                 barnnz, barnum, barsubj, cof, matcof, matdim, matnnz, matsubi, matsubj, natbarvar_dim, natbarvar_i,
                 natbarvar_idx, natbarvar_j, nidxs, nrows, ptr, ptrpos, rf64, ri32, ri64);
