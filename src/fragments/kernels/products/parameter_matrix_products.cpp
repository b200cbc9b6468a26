// Matrix products of a two-dimensional expression E (edim0 x edim1) with a
// parameter matrix A (pcols columns): E·A and A·E, E dense or sparse.
//
// Result element (r, c) holds, for each inner index k met in ascending
// order, the terms of E(r, k) times A(k, c) (E·A) or of E(k, c) times
// A(r, k) (A·E), each with the product-term code.  Results are coded and
// come out in row-major order; E·A and sparse A·E write their flat indexes.
// The A·E builds leave the result's cof to the host's zero fill.
//
// Host calling order:
//     E·A:  column index of A's flat indexes (entry list at pperm)
//           368 (dense E) or 369 (sparse E) size -> reserve, rptr[0],
//           rcodeptr[0] -> 370 build (dense or sparse by hassp)
//     A·E, dense E:  372 size -> reserve, zero-fill cof -> 374 build
//           from the row start ppos (or 371, one step at a time, for a
//           dense A)
//     A·E, sparse E: column index of E's sparsity (entry list at xperm)
//           376 size -> reserve, zero-fill cof -> 379 build from ppos
//
// The sparse walks as defined pair every row of one operand with every
// column run of the other: Θ(rows · entries) whatever the output.  Inside
// their contract (flat indexes of E and A strictly increasing and not
// negative, a stable column order, column counts at least 1) they run as a
// row-by-row accumulation instead (row_accumulation.hpp): for each row of
// the left operand the matching rows of the right one are looked up (row
// pointers, or bisection), the matched pairs filed by result column, and
// the touched columns emitted in ascending order, each with its pairs in
// ascending inner index -- the same pairs in the same order, so every slot
// and counter comes out the same.  A linear check decides; outside the
// contract, or when the working memory cannot be had, the walk runs as
// defined.
#include "kernels/products/parameter_terms.hpp"
#include "kernels/products/row_accumulation.hpp"
#include "kernels/products/scaled_copy.hpp"

#include <optional>
#include <tuple>

namespace fragments::products {
namespace {

// A sparse E's stored elements: flat index x at wi64[sp + x].
struct SparseOperand {
    CI64 wi64{};
    int sp = 0, nelem = 0, edim1 = 1;

    i64 flat(i32 x) const { return wi64[add32(sp, x)]; }
    // End of the row run from x: the first position whose flat index is at
    // least edim1·(r + 1), bounded by nelem.
    i32 row_end(i32 x, i64 r) const {
        const i64 limit = mul64(edim1, add64(r, 1));
        while (x < nelem && flat(x) < limit) ++x;
        return x;
    }
};

// ------------------------------------------------------ contract checks

// The n list entries order[0 .. n) are the stable column order of the n
// keys: each entry in [0, n) and (column, entry) strictly increasing along
// the list, which makes the list a permutation sorted by column and, within
// a column, by position.
template <class Order, class Column>
inline bool stable_column_order(i32 n, Order order, Column column) {
    i64 pc = -1;
    i32 pe = -1;
    for (i32 v = 0; v < n; ++v) {
        const i32 e = order(v);
        if (e < 0 || e >= n) return false;
        const i64 c = column(e);
        if (c < pc || (c == pc && e <= pe)) return false;
        pc = c;
        pe = e;
    }
    return true;
}

// ------------------------------------------------- row-by-row accumulation

// Each item's result column as a rank among the distinct columns of its
// stable column order `order` (list position -> item), ascending, and the
// columns themselves: the dense column numbers the pair file is keyed by.
struct ColumnRanks {
    std::optional<Scratch<i32>> rank;
    std::optional<Scratch<i64>> column;
    i32 ncol = 0;

    // False when the memory cannot be had.
    template <class Order, class Column>
    bool build(i32 nitem, Order order, Column column_of) {
        for (i32 v = 0; v < nitem; ++v)
            if (v == 0 || column_of(order(v)) != column_of(order(v - 1))) ++ncol;
        try {
            rank.emplace(nitem);
            column.emplace(ncol);
        } catch (const std::bad_alloc&) {
            return false;
        }
        i32 c = -1;
        for (i32 v = 0; v < nitem; ++v) {
            const i64 col = column_of(order(v));
            if (v == 0 || col != (*column)[c]) (*column)[++c] = col;
            (*rank)[order(v)] = c;
        }
        return true;
    }
};

// ------------------------------------------------------------- E·A sparse

// E·A for a sparse E, as defined: for each row run of E and each column
// run of A's entry list (at pperm), E's columns merged with A's rows; each
// match calls met(E element, A entry), each (row, column) with a match
// closed(row, column).
template <class Met, class Closed>
inline void literal_sparse_times_parameters(const SparseOperand& E, const ParameterMatrix& A, int pperm, CI32 xi32,
                                            Met met, Closed closed) {
    const auto entry = [&](i32 v) { return xi32[add32(pperm, v)]; };
    i32 h = 0;
    while (h < E.nelem) {
        const i64 r = div64(E.flat(h), E.edim1);
        const i32 h1 = E.row_end(h, r);
        i32 t = 0;
        while (t < A.pnnz) {
            const i64 c = A.col(entry(t));
            i32 t1 = t + 1;
            while (t1 < A.pnnz && A.col(entry(t1)) == c) ++t1;
            const bool matched = merge_equal_keys(
                h, h1, t, t1, [&](i32 u) { return rem64(E.flat(u), E.edim1); },
                [&](i32 v) { return A.row(entry(v)); }, [&](i32 u, i32 v) { met(u, entry(v)); });
            if (matched) closed(r, c);
            t = t1;
        }
        h = h1;
    }
}

// The same walk; inside the contract by row-by-row accumulation: each row
// run of E looks up the rows of A its columns name and files the pairs by
// A's column.  Ordered = false (a size pass) leaves the pairs and elements
// unordered: only their totals count.
template <bool Ordered, class Met, class Closed>
inline void sparse_times_parameters(const SparseOperand& E, const ParameterMatrix& A, int pperm, CI32 xi32, Met met,
                                    Closed closed) {
    if (E.nelem < 1 || A.pnnz < 1) return;  // nothing meets
    const auto entry = [&](i32 v) { return xi32[add32(pperm, v)]; };
    const auto column = [&](i32 q) { return A.col(q); };
    const bool contract = E.edim1 >= 1 && A.pcols >= 1 && flat_indexes_increasing(piece(E.wi64, E.sp), 0, E.nelem) &&
                          flat_indexes_increasing(piece(A.xi64, A.psp), 0, A.pnnz) &&
                          stable_column_order(A.pnnz, entry, column);
    ColumnRanks ranks;
    if (contract && ranks.build(A.pnnz, entry, column)) {
        // A row run of E meets each entry of A at most once (its columns differ).
        PairFile file(ranks.ncol, A.pnnz);
        if (file.ready()) {
            const RowIndex rows_of_a(A.pnnz, [&](i32 q) { return A.row(q); });
            i32 h = 0;
            while (h < E.nelem) {
                const i64 r = div64(E.flat(h), E.edim1);
                const i64 base = mul64(r, E.edim1);
                const i32 h1 = E.row_end(h, r);
                file.template row<Ordered>(
                    [&](auto&& file_pair) {
                        for (i32 u = h; u < h1; ++u) {
                            i32 q0 = 0, q1 = 0;
                            rows_of_a.range(sub64(E.flat(u), base), q0, q1);  // E's column: A's row
                            for (i32 q = q0; q < q1; ++q) file_pair((*ranks.rank)[q], u, q);
                        }
                    },
                    met, [&](i32 c) { closed(r, (*ranks.column)[c]); });
                h = h1;
            }
            return;
        }
    }
    literal_sparse_times_parameters(E, A, pperm, xi32, met, closed);
}

// ------------------------------------------------------------- A·E sparse

// A·E for a sparse E from A's entry `start`, as defined: for each row run
// of A and each column run of E's entry list (at xperm), A's columns merged
// with E's rows; each match calls met(E element, A entry), each (row,
// column) with a match closed(row, column).  Returns
// where it stopped.
template <class Met, class Closed>
inline i32 literal_parameters_times_sparse(const SparseOperand& E, const ParameterMatrix& A, int xperm, CI32 xi32,
                                           i32 start, Met met, Closed closed) {
    const auto elem = [&](i32 w) { return xi32[add32(xperm, w)]; };
    i32 h = start;
    while (h < A.pnnz) {
        const i64 r = A.row(h);
        const i32 h1 = A.row_end(h, r);
        i32 t = 0;
        while (t < E.nelem) {
            const i64 c = rem64(E.flat(elem(t)), E.edim1);
            i32 t1 = t + 1;
            while (t1 < E.nelem && rem64(E.flat(elem(t1)), E.edim1) == c) ++t1;
            const bool matched = merge_equal_keys(
                h, h1, t, t1, [&](i32 u) { return A.col(u); },
                [&](i32 w) { return div64(E.flat(elem(w)), E.edim1); }, [&](i32 u, i32 w) { met(elem(w), u); });
            if (matched) closed(r, c);
            t = t1;
        }
        h = h1;
    }
    return h;
}

// The same walk; inside the contract by row-by-row accumulation: each row
// run of A looks up the rows of E its columns name and files the pairs by
// E's column.
template <bool Ordered, class Met, class Closed>
inline i32 parameters_times_sparse(const SparseOperand& E, const ParameterMatrix& A, int xperm, CI32 xi32, i32 start,
                                   Met met, Closed closed) {
    const auto elem = [&](i32 w) { return xi32[add32(xperm, w)]; };
    const auto column = [&](i32 x) { return rem64(E.flat(x), E.edim1); };
    const bool contract = start >= 0 && start < A.pnnz && E.nelem >= 1 && E.edim1 >= 1 && A.pcols >= 1 &&
                          flat_indexes_increasing(piece(A.xi64, A.psp), start, A.pnnz) &&
                          flat_indexes_increasing(piece(E.wi64, E.sp), 0, E.nelem) &&
                          stable_column_order(E.nelem, elem, column);
    ColumnRanks ranks;
    if (contract && ranks.build(E.nelem, elem, column)) {
        // A row run of A meets each element of E at most once.
        PairFile file(ranks.ncol, E.nelem);
        if (file.ready()) {
            const RowIndex rows_of_e(E.nelem, [&](i32 x) { return div64(E.flat(x), E.edim1); });
            i32 h = start;
            while (h < A.pnnz) {
                const i64 r = A.row(h);
                const i64 base = mul64(r, A.pcols);
                const i32 h1 = A.row_end(h, r);
                file.template row<Ordered>(
                    [&](auto&& file_pair) {
                        for (i32 u = h; u < h1; ++u) {
                            i32 x0 = 0, x1 = 0;
                            rows_of_e.range(sub64(A.flat(u), base), x0, x1);  // A's column: E's row
                            for (i32 x = x0; x < x1; ++x) file_pair((*ranks.rank)[x], x, u);
                        }
                    },
                    met, [&](i32 c) { closed(r, (*ranks.column)[c]); });
                h = h1;
            }
            return h;
        }
    }
    return literal_parameters_times_sparse(E, A, xperm, xi32, start, met, closed);
}

// ---------------------------------------------------------------- dense E

// The column runs of A's entry list at pperm, in list order: run(t, t1, c).
template <class Run>
inline void for_each_column_run(const ParameterMatrix& A, int pperm, CI32 xi32, Run run) {
    const auto entry = [&](i32 v) { return xi32[add32(pperm, v)]; };
    i32 t = 0;
    while (t < A.pnnz) {
        const i64 c = A.col(entry(t));
        i32 t1 = t + 1;
        while (t1 < A.pnnz && A.col(entry(t1)) == c) ++t1;
        run(t, t1, c);
        t = t1;
    }
}

// E·A, dense E: for every row r of E and every column run of A, each
// entry (k, c) of the run meets E's element r·edim1 + k; every (row,
// column run) pair closes an element.
template <class Met, class Closed>
inline void dense_times_parameters(int edim0, int edim1, const ParameterMatrix& A, int pperm, CI32 xi32, Met met,
                                   Closed closed) {
    for (i32 r = 0; r < edim0; ++r) {
        const i32 row = mul32(r, edim1);
        for_each_column_run(A, pperm, xi32, [&](i32 t, i32 t1, i64 c) {
            for (i32 v = t; v < t1; ++v) {
                const i32 q = xi32[add32(pperm, v)];
                met(add32(row, low32(A.row(q))), q);
            }
            closed(r, c);
        });
    }
}

// A·E, dense E, from A's entry `start`: for every row run of A and every
// column j < edim1, each entry (r, k) of the run meets E's element
// k·edim1 + j; every (row run, j) pair closes an element.  Returns where it
// stopped.
template <class Met, class Closed>
inline i32 parameters_times_dense(int edim1, const ParameterMatrix& A, i32 start, Met met, Closed closed) {
    i32 h = start;
    while (h < A.pnnz) {
        const i32 h1 = A.row_end(h, A.row(h));
        for (i32 j = 0; j < edim1; ++j) {
            for (i32 q = h; q < h1; ++q) met(add32(mul32(low32(A.col(q)), edim1), j), q);
            closed();
        }
        h = h1;
    }
    return h;
}

// ------------------------------------------------------------- the passes

struct Counts {
    i32 atoms, elems, terms;
};

std::tuple<int, int, int> dense_times_parameters_size(int codeptr, int edim0, int edim1, int ncodeatom, int pcols,
                                                      int pnnz, int pperm, int psp, int ptr, int rncodeatom,
                                                      int rnelem, int rnnz, CI32 wi32, CI32 xi32, CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    Counts n{rncodeatom, rnelem, rnnz};
    // Column runs outside, rows inside: the build's pairs in another order.
    for_each_column_run(A, pperm, xi32, [&](i32 t, i32 t1, i64) {
        for (i32 v = t; v < t1; ++v) {
            const i32 k = low32(A.row(xi32[add32(pperm, v)]));
            for (i32 r = 0; r < edim0; ++r) count_product_terms(e, coded, add32(k, mul32(r, edim1)), n.atoms, n.terms);
        }
        n.elems = add32(n.elems, edim0);
    });
    return {n.atoms, n.elems, n.terms};
}

// Size pass of E·A, sparse E.  Arguments: E's pointers (codeptr, ptr on
// wi32), sparsity (sp on wi64; nelem stored elements, edim1 columns),
// ncodeatom > 0 when coded; A (pcols, pnnz, psp on xi64; its column entry
// list at pperm on xi32); the running counters rncodeatom, rnelem, rnnz.
std::tuple<int, int, int> sparse_times_parameters_size(int codeptr, int edim1, int ncodeatom, int nelem, int pcols,
                                                       int pnnz, int pperm, int psp, int ptr, int rncodeatom,
                                                       int rnelem, int rnnz, int sp, CI32 wi32, CI64 wi64, CI32 xi32,
                                                       CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    const SparseOperand E{.wi64 = wi64, .sp = sp, .nelem = nelem, .edim1 = edim1};
    Counts n{rncodeatom, rnelem, rnnz};
    sparse_times_parameters<false>(
        E, A, pperm, xi32, [&](i32 x, i32) { count_product_terms(e, coded, x, n.atoms, n.terms); },
        [&](i64, i64) { n.elems = add32(n.elems, 1); });
    return {n.atoms, n.elems, n.terms};
}

// Build pass of E·A, dense or sparse E (hassp), at the running positions
// codepos, elempos, nnzpos.  Arguments: E's pieces (cconst, code, codeptr,
// cof, nidxs, ptr; edim0 x edim1; coded when ncodeatom > 0; sparse: nelem
// stored elements at sp), A (pcols, pidx, pnnz, psp; its column entry list
// at pperm), the result's pieces (r...).
std::tuple<int, int, int> times_parameters_build(int cconst, int code, int codepos, int codeptr, int cof, int edim0,
                                                 int edim1, int elempos, int hassp, int ncodeatom, int nelem,
                                                 int nidxs, int nnzpos, int pcols, int pidx, int pnnz, int pperm,
                                                 int psp, int ptr, int rcconst, int rcode, int rcodeptr, int rcof,
                                                 F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int sp,
                                                 CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz, .pcols = pcols};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0, .codepos = codepos,
             .elempos = elempos, .nnzpos = nnzpos};
    const auto met = [&](i32 x, i32 q) { append_product_terms(e, x, A.value_index(q), r); };
    const auto closed = [&](i64 row, i64 c) { close_result_element(r, add64(c, mul64(pcols, row))); };
    if (hassp) {
        const SparseOperand E{.wi64 = wi64, .sp = sp, .nelem = nelem, .edim1 = edim1};
        sparse_times_parameters<true>(E, A, pperm, xi32, met, closed);
    } else {
        dense_times_parameters(edim0, edim1, A, pperm, xi32, met, closed);
    }
    return {r.codepos, r.elempos, r.nnzpos};
}

// One pair of A·E with a dense A and a dense E: the terms of E's element
// k·edim1 + j times A(i, k), whose value index sits at pidx + i·pcols + k.
// Writes no element pointer.
std::tuple<int, int> parameters_times_dense_step(int cconst, int code, int codepos, int codeptr, int cof, int edim1,
                                                 int i, int j, int k, int ncodeatom, int nidxs, int nnzpos, int pcols,
                                                 int pidx, int ptr, int rcconst, int rcode, int rcodeptr, int rcof,
                                                 F64 rf64, I32 ri32, I64 ri64, int rnidxs, CF64 wf64, CI32 wi32,
                                                 CI64 wi64, CI32 xi32) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rnidxs = rnidxs, .rcof = rcof, .rcodeptr = rcodeptr,
             .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0, .codepos = codepos, .nnzpos = nnzpos};
    const i32 p = xi32[add32(pidx, add32(mul32(i, pcols), k))];
    append_product_terms(e, add32(mul32(k, edim1), j), p, r);
    return {r.codepos, r.nnzpos};
}

std::tuple<int, int, int> parameters_times_dense_size(int codeptr, int edim1, int ncodeatom, int pcols, int pnnz,
                                                      int ptr, int rncodeatom, int rnelem, int rnnz, CI32 wi32,
                                                      CI64 xi64, int psp) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    Counts n{rncodeatom, rnelem, rnnz};
    parameters_times_dense(
        edim1, A, 0, [&](i32 x, i32) { count_product_terms(e, coded, x, n.atoms, n.terms); },
        [&] { n.elems = add32(n.elems, 1); });
    return {n.atoms, n.elems, n.terms};
}

// Build pass of A·E, dense E, from A's entry ppos (the first of a row) at
// the running positions codepos, elempos, nnzpos; writes no cof and no
// flat indexes.  Arguments: E's pieces (cconst, code, codeptr, cof, nidxs,
// ptr; edim1 columns; coded when ncodeatom > 0), A (pcols, pidx, pnnz,
// psp), the result's pieces (r...).  Returns ppos advanced to pnnz.
std::tuple<int, int, int, int> parameters_times_dense_build(int cconst, int code, int codepos, int codeptr, int cof,
                                                            int edim1, int elempos, int ppos, int ncodeatom,
                                                            int nidxs, int nnzpos, int pcols, int pidx, int pnnz,
                                                            int ptr, int rcconst, int rcode, int rcodeptr, F64 rf64,
                                                            I32 ri32, I64 ri64, int rnidxs, int rptr, CF64 wf64,
                                                            CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64, int psp) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz, .pcols = pcols};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcodeptr = rcodeptr,
             .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0, .codepos = codepos, .elempos = elempos,
             .nnzpos = nnzpos};  // cof is the host's
    const i32 end = parameters_times_dense(
        edim1, A, ppos, [&](i32 x, i32 q) { append_product_terms(e, x, A.value_index(q), r, false); },
        [&] { close_element_pointer(r); });
    return {r.codepos, r.elempos, end, r.nnzpos};
}

// Size pass of A·E, sparse E, over all of A.  Arguments: E's pointers
// (codeptr, ptr), sparsity (sp; nelem stored elements, edim1 columns) and
// column entry list (xperm on xi32), ncodeatom > 0 when coded; A (pcols,
// pnnz, psp); the running counters rncodeatom, rnelem, rnnz.
std::tuple<int, int, int> parameters_times_sparse_size(int codeptr, int edim1, int ncodeatom, int nelem, int pcols,
                                                       int pnnz, int ptr, int rncodeatom, int rnelem, int rnnz,
                                                       int sp, CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64, int xperm,
                                                       int psp) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    const SparseOperand E{.wi64 = wi64, .sp = sp, .nelem = nelem, .edim1 = edim1};
    Counts n{rncodeatom, rnelem, rnnz};
    parameters_times_sparse<false>(
        E, A, xperm, xi32, 0, [&](i32 x, i32) { count_product_terms(e, coded, x, n.atoms, n.terms); },
        [&](i64, i64) { n.elems = add32(n.elems, 1); });
    return {n.atoms, n.elems, n.terms};
}

// Build pass of A·E, sparse E, from A's entry ppos at the running positions
// codepos, elempos, nnzpos; writes no cof.  Arguments: E's pieces (cconst,
// code, codeptr, cof, nidxs, ptr, sp; edim1 columns, nelem stored elements,
// coded when ncodeatom > 0; its column entry list at xperm), A (pcols,
// pidx, pnnz, psp), the result's pieces (r...).  Returns ppos advanced to
// pnnz.
std::tuple<int, int, int, int> parameters_times_sparse_build(
    int cconst, int code, int codepos, int codeptr, int cof, int edim1, int elempos, int ncodeatom, int nelem,
    int nidxs, int nnzpos, int pcols, int pidx, int pnnz, int ppos, int ptr, int rcconst, int rcode, int rcodeptr,
    F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int sp, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32,
    CI64 xi64, int xperm, int psp) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz, .pcols = pcols};
    const SparseOperand E{.wi64 = wi64, .sp = sp, .nelem = nelem, .edim1 = edim1};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0, .codepos = codepos,
             .elempos = elempos, .nnzpos = nnzpos};  // cof is the host's
    const i32 end = parameters_times_sparse<true>(
        E, A, xperm, xi32, ppos, [&](i32 x, i32 q) { append_product_terms(e, x, A.value_index(q), r, false); },
        [&](i64 row, i64 c) { close_result_element(r, add64(c, mul64(edim1, row))); });
    return {r.codepos, r.elempos, r.nnzpos, end};
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(368, "iiiiiiiiiiiiOOO", dense_times_parameters_size,
                 codeptr, edim0, edim1, ncodeatom, pcols, pnnz, pperm, psp, ptr, rncodeatom, rnelem, rnnz, wi32, xi32,
                 xi64);
FRAGMENTS_KERNEL(369, "iiiiiiiiiiiiiOOOO", sparse_times_parameters_size,
                 codeptr, edim1, ncodeatom, nelem, pcols, pnnz, pperm, psp, ptr, rncodeatom, rnelem, rnnz, sp, wi32,
                 wi64, xi32, xi64);
FRAGMENTS_KERNEL(370, "iiiiiiiiiiiiiiiiiiiiiiiOOOiiiiOOOOO", times_parameters_build,
                 cconst, code, codepos, codeptr, cof, edim0, edim1, elempos, hassp, ncodeatom, nelem, nidxs, nnzpos,
                 pcols, pidx, pnnz, pperm, psp, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr,
                 rsp, sp, wf64, wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(371, "iiiiiiiiiiiiiiiiiiiOOOiOOOO", parameters_times_dense_step,
                 cconst, code, codepos, codeptr, cof, edim1, i, j, k, ncodeatom, nidxs, nnzpos, pcols, pidx, ptr,
                 rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, wf64, wi32, wi64, xi32);
FRAGMENTS_KERNEL(372, "iiiiiiiiiOOi", parameters_times_dense_size,
                 codeptr, edim1, ncodeatom, pcols, pnnz, ptr, rncodeatom, rnelem, rnnz, wi32, xi64, psp);
FRAGMENTS_KERNEL(374, "iiiiiiiiiiiiiiiiiiOOOiiOOOOOi", parameters_times_dense_build,
                 cconst, code, codepos, codeptr, cof, edim1, elempos, ppos, ncodeatom, nidxs, nnzpos, pcols, pidx,
                 pnnz, ptr, rcconst, rcode, rcodeptr, rf64, ri32, ri64, rnidxs, rptr, wf64, wi32, wi64, xi32, xi64,
                 psp);
FRAGMENTS_KERNEL(376, "iiiiiiiiiiiOOOOii", parameters_times_sparse_size,
                 codeptr, edim1, ncodeatom, nelem, pcols, pnnz, ptr, rncodeatom, rnelem, rnnz, sp, wi32, wi64, xi32,
                 xi64, xperm, psp);
FRAGMENTS_KERNEL(379, "iiiiiiiiiiiiiiiiiiiOOOiiiiOOOOOii", parameters_times_sparse_build,
                 cconst, code, codepos, codeptr, cof, edim1, elempos, ncodeatom, nelem, nidxs, nnzpos, pcols, pidx,
                 pnnz, ppos, ptr, rcconst, rcode, rcodeptr, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64, wi32, wi64,
                 xi32, xi64, xperm, psp);
