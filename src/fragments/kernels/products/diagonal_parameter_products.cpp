// Diagonals of matrix products with a parameter matrix A: diag(A·E) with A
// on the left (m x k) and diag(E·A) with A on the right (k x n), for a
// two-dimensional E with colcount columns, dense or sparse.
//
// Result element i holds, for each inner index j in ascending order, the
// terms of E(j, i) (left) or E(i, j) (right) times parameter A(i, j) or
// A(j, i), each with the product-term code; it is stored, at flat index i,
// when a pair met (sparse E) or when A has entries there (dense E).  The
// result is a one-dimensional sparse coded record.
//
// Host calling order, A on the left (whole-record builds):
//     sparse E: column index of E's sparsity (entry list at colperm)
//               343 size -> reserve room -> 344 build
//     dense E:  345 size -> reserve room -> 346 build
// A on the right (appending builds from the host's cursors and counters):
//     column index of A's flat indexes (entry list at pperm)
//     sparse E: 351 size -> reserve room -> 352 build
//     dense E:  353 size -> reserve room -> 354 build
//
// Each pair of passes drives one walk; the walks are linear in E's stored
// elements plus A's entries.  Positions wrap in 32 bits.
#include "kernels/products/parameter_terms.hpp"

#include <tuple>

namespace fragments::products {
namespace {

// ------------------------------------------------------ A on the left

// diag(A·E), sparse E: A's rows (row-major) against E's columns (through
// E's column entry list at colperm).  For a row i of A meeting column i of
// E the two runs are merged on the inner index (A's column, E's row); each
// match calls met(E element, A entry), and a diagonal position with a
// match calls closed(i).
template <class Met, class Closed>
inline void walk_left_sparse(const ParameterMatrix& A, int colcount, int colperm, int nelem, int sp, CI64 wi64,
                             CI32 xi32, Met met, Closed closed) {
    if (A.pnnz < 1) return;
    const auto elem = [&](i32 a) { return xi32[add32(colperm, a)]; };
    const auto flat = [&](i32 a) { return wi64[add32(sp, elem(a))]; };
    const auto col = [&](i32 a) { return rem64(flat(a), colcount); };
    // End of the run of list positions from a whose elements lie in column c.
    const auto column_end = [&](i32 a, i64 c) {
        while (a < nelem && col(a) == c) ++a;
        return a;
    };
    i32 a = 0, b = 0;
    while (a < nelem && b < A.pnnz) {
        const i64 r = A.row(b), c = col(a);
        if (r < c) {
            b = A.row_end(b, r);
        } else if (c < r) {
            a = column_end(a, c);
        } else {
            const i32 b1 = A.row_end(b, r), a1 = column_end(a, c);
            const bool matched = merge_equal_keys(
                b, b1, a, a1, [&](i32 q) { return A.col(q); }, [&](i32 x) { return div64(flat(x), colcount); },
                [&](i32 q, i32 x) { met(elem(x), q); });
            if (matched) closed(r);
            a = a1;
            b = b1;
        }
    }
}

// diag(A·E), dense E: every entry (i, j) of A meets E's element
// j·colcount + i; every row run of A closes diagonal position i.
template <class Met, class Closed>
inline void walk_left_dense(const ParameterMatrix& A, int colcount, Met met, Closed closed) {
    i32 b = 0;
    while (b < A.pnnz) {
        const i64 i = A.row(b);
        const i32 b1 = A.row_end(b, i);
        for (i32 q = b; q < b1; ++q) met(add32(mul32(low32(A.col(q)), colcount), low32(i)), q);
        closed(i);
        b = b1;
    }
}

// Counters of a walk: atoms, elements, terms.
struct Counts {
    i32 atoms, elems, terms;
};

// Size pass, sparse E.  Arguments: E's pointers (codeptr, ptr on wi32),
// sparsity (sp on wi64; nelem stored elements, colcount columns) and column
// entry list (colperm on xi32), ncodeatom > 0 when coded; A (pcols, pnnz,
// psp on xi64); the running counters rncodeatom, rnelem, rnnz.
std::tuple<int, int, int> left_diagonal_sparse_size(int codeptr, int colcount, int colperm, int ncodeatom, int nelem,
                                                    int pcols, int pnnz, int psp, int ptr, int rncodeatom,
                                                    int rnelem, int rnnz, int sp, CI32 wi32, CI64 wi64, CI32 xi32,
                                                    CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    Counts n{rncodeatom, rnelem, rnnz};
    walk_left_sparse(
        A, colcount, colperm, nelem, sp, wi64, xi32, [&](i32 f, i32) { count_product_terms(e, coded, f, n.atoms, n.terms); },
        [&](i64) { n.elems = add32(n.elems, 1); });
    return {n.atoms, n.elems, n.terms};
}

// Whole-record build, sparse E.  Arguments: E's pieces (cconst, code,
// codeptr, cof, nidxs, ptr, sp on the w stacks; colcount columns; its
// column entry list at colperm on xi32; ncodeatom > 0 when coded; nelem
// stored elements), A (pcols, pidx, pnnz, psp on the x stacks), the
// result's piece positions (r...), its length nresult and its counted
// element and term totals rnelem, rnnz: with rnelem < 1 nothing is written,
// and rcodeptr[0] only when rnnz > 0.
void left_diagonal_sparse_build(int cconst, int code, int codeptr, int cof, int colcount, int colperm, int ncodeatom,
                                int nelem, int nidxs, int nresult, int pcols, int pidx, int pnnz, int psp, int ptr,
                                int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64,
                                int rnelem, int rnidxs, int rnnz, int rptr, int rshape, int rsp, int sp, CF64 wf64,
                                CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64) {
    if (rnelem < 1) return;
    ri32[rptr] = 0;
    if (rnnz > 0) ri32[rcodeptr] = 0;
    ri32[rshape] = nresult;
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz, .pcols = pcols};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0};
    walk_left_sparse(
        A, colcount, colperm, nelem, sp, wi64, xi32, [&](i32 f, i32 q) { append_product_terms(e, f, A.value_index(q), r); },
        [&](i64 i) { close_result_element(r, i); });
}

std::tuple<int, int, int> left_diagonal_dense_size(int codeptr, int colcount, int ncodeatom, int pcols, int pnnz,
                                                   int psp, int ptr, int rncodeatom, int rnelem, int rnnz, CI32 wi32,
                                                   CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    Counts n{rncodeatom, rnelem, rnnz};
    walk_left_dense(
        A, colcount, [&](i32 f, i32) { count_product_terms(e, coded, f, n.atoms, n.terms); },
        [&](i64) { n.elems = add32(n.elems, 1); });
    return {n.atoms, n.elems, n.terms};
}

// Whole-record build, dense E: writes rptr[0], rcodeptr[0] and rshape[0]
// = nresult, then one element per row run of A.  Arguments as for the
// sparse build, without the column index and the counted totals.
void left_diagonal_dense_build(int cconst, int code, int codeptr, int cof, int colcount, int ncodeatom, int nidxs,
                               int nresult, int pcols, int pidx, int pnnz, int psp, int ptr, int rcconst, int rcode,
                               int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rshape,
                               int rsp, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64) {
    ri32[rptr] = 0;
    ri32[rcodeptr] = 0;
    ri32[rshape] = nresult;
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz, .pcols = pcols};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0};
    walk_left_dense(
        A, colcount, [&](i32 f, i32 q) { append_product_terms(e, f, A.value_index(q), r); },
        [&](i64 i) { close_result_element(r, i); });
}

// ----------------------------------------------------- A on the right

// diag(E·A), sparse E, from the cursors elem (E's stored elements) and
// entry (A's column entry list at pperm): E's rows against A's columns.
// The size pass steps its cursors one position at a time past a row or
// column that meets nothing, the build pass a whole run at a time; both
// stop at the same positions.  For a row i of E meeting column i of A the
// runs are merged on the inner index (E's column, A's row).
template <bool WholeRuns, class Met, class Closed>
inline void walk_right_sparse(const ParameterMatrix& A, int colcount, int pperm, int nelem, int sp, CI64 wi64,
                              CI32 xi32, i32& elem, i32& entry, Met met, Closed closed) {
    const auto b = [&](i32 y) { return xi32[add32(pperm, y)]; };
    const auto flat = [&](i32 x) { return wi64[add32(sp, x)]; };
    const auto row = [&](i32 x) { return div64(flat(x), colcount); };
    const auto col = [&](i32 y) { return A.col(b(y)); };
    const auto row_end = [&](i32 x, i64 r) {
        const i64 limit = mul64(colcount, add64(r, 1));
        while (x < nelem && flat(x) < limit) ++x;
        return x;
    };
    const auto column_end = [&](i32 y, i64 c) {
        while (y < A.pnnz && col(y) == c) ++y;
        return y;
    };
    while (elem < nelem && entry < A.pnnz) {
        const i64 r = row(elem), c = col(entry);
        if (r < c) {
            elem = WholeRuns ? row_end(elem, r) : elem + 1;
        } else if (c < r) {
            entry = WholeRuns ? column_end(entry, c) : entry + 1;
        } else {
            const i32 x1 = row_end(elem, r), y1 = column_end(entry, c);
            const bool matched = merge_equal_keys(
                elem, x1, entry, y1, [&](i32 x) { return rem64(flat(x), colcount); },
                [&](i32 y) { return A.row(b(y)); }, [&](i32 x, i32 y) { met(x, b(y)); });
            if (matched) closed(r);
            elem = x1;
            entry = y1;
        }
    }
}

// diag(E·A), dense E, from list position entry: each column run i of A's
// entry list meets E(i, j) for every member (j, i); every run closes
// diagonal position i.  Returns pnnz (entry unchanged when past it).
template <class Met, class Closed>
inline i32 walk_right_dense(const ParameterMatrix& A, int colcount, int pperm, CI32 xi32, i32 entry, Met met,
                            Closed closed) {
    const auto b = [&](i32 y) { return xi32[add32(pperm, y)]; };
    while (entry < A.pnnz) {
        const i64 i = A.col(b(entry));
        i32 y1 = entry + 1;
        while (y1 < A.pnnz && A.col(b(y1)) == i) ++y1;
        for (i32 y = entry; y < y1; ++y) met(add32(mul32(low32(i), colcount), low32(A.row(b(y)))), b(y));
        closed(i);
        entry = y1;
    }
    return entry;
}

// Size pass, sparse E, from the cursors elem and entry.  Arguments: E's
// pointers (codeptr, ptr), sparsity (sp; nelem stored elements, colcount
// columns), ncodeatom > 0 when coded; A (pcols, pnnz, psp; its column
// entry list at pperm); the running counters rncodeatom, rnelem, rnnz.
// Returns the cursors where the walk stopped and the counters.
std::tuple<int, int, int, int, int> right_diagonal_sparse_size(int codeptr, int colcount, int elem, int entry,
                                                               int ncodeatom, int nelem, int pcols, int pnnz,
                                                               int pperm, int psp, int ptr, int rncodeatom,
                                                               int rnelem, int rnnz, int sp, CI32 wi32, CI64 wi64,
                                                               CI32 xi32, CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    Counts n{rncodeatom, rnelem, rnnz};
    i32 x = elem, y = entry;
    walk_right_sparse<false>(
        A, colcount, pperm, nelem, sp, wi64, xi32, x, y,
        [&](i32 f, i32) { count_product_terms(e, coded, f, n.atoms, n.terms); }, [&](i64) { n.elems = add32(n.elems, 1); });
    return {x, y, n.atoms, n.elems, n.terms};
}

// Appending build, sparse E, from the cursors elem and entry.  Arguments:
// E's pieces (cconst, code, codeptr, cof, nidxs, ptr, sp; colcount columns,
// nelem stored elements, coded when ncodeatom > 0), A (pcols, pidx, pnnz,
// psp; its column entry list at pperm), the result's pieces (r...) and its
// running positions codecount (atoms), diagcount (elements), nterm (terms).
std::tuple<int, int, int, int, int> right_diagonal_sparse_build(
    int cconst, int code, int codecount, int codeptr, int cof, int colcount, int diagcount, int elem, int entry,
    int ncodeatom, int nelem, int nidxs, int nterm, int pcols, int pidx, int pnnz, int pperm, int psp, int ptr,
    int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int sp,
    CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz, .pcols = pcols};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codecount, .elempos = diagcount, .nnzpos = nterm};
    i32 x = elem, y = entry;
    walk_right_sparse<true>(
        A, colcount, pperm, nelem, sp, wi64, xi32, x, y,
        [&](i32 f, i32 q) { append_product_terms(e, f, A.value_index(q), r); },
        [&](i64 i) { close_result_element(r, i); });
    return {r.codepos, r.elempos, x, y, r.nnzpos};
}

std::tuple<int, int, int, int> right_diagonal_dense_size(int codeptr, int colcount, int entry, int ncodeatom,
                                                         int pcols, int pnnz, int pperm, int psp, int ptr,
                                                         int rncodeatom, int rnelem, int rnnz, CI32 wi32, CI32 xi32,
                                                         CI64 xi64) {
    const Operand e{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr};
    const bool coded = ncodeatom > 0;
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pnnz = pnnz, .pcols = pcols};
    Counts n{rncodeatom, rnelem, rnnz};
    const i32 end = walk_right_dense(
        A, colcount, pperm, xi32, entry, [&](i32 f, i32) { count_product_terms(e, coded, f, n.atoms, n.terms); },
        [&](i64) { n.elems = add32(n.elems, 1); });
    return {end, n.atoms, n.elems, n.terms};
}

// Appending build, dense E, from list position entry; arguments as for the
// sparse build without E's sparsity and element cursor.
std::tuple<int, int, int, int> right_diagonal_dense_build(int cconst, int code, int codecount, int codeptr, int cof,
                                                          int colcount, int diagcount, int entry, int ncodeatom,
                                                          int nidxs, int nterm, int pcols, int pidx, int pnnz,
                                                          int pperm, int psp, int ptr, int rcconst, int rcode,
                                                          int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64,
                                                          int rnidxs, int rptr, int rsp, CF64 wf64, CI32 wi32,
                                                          CI64 wi64, CI32 xi32, CI64 xi64) {
    const Operand e{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                    .codeptr = codeptr, .code = code, .cconst = cconst};
    const ParameterMatrix A{.xi32 = xi32, .xi64 = xi64, .psp = psp, .pidx = pidx, .pnnz = pnnz, .pcols = pcols};
    Result r{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
             .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .coded = ncodeatom > 0,
             .codepos = codecount, .elempos = diagcount, .nnzpos = nterm};
    const i32 end = walk_right_dense(
        A, colcount, pperm, xi32, entry, [&](i32 f, i32 q) { append_product_terms(e, f, A.value_index(q), r); },
        [&](i64 i) { close_result_element(r, i); });
    return {r.codepos, r.elempos, end, r.nnzpos};
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(343, "iiiiiiiiiiiiiOOOO", left_diagonal_sparse_size,
                 codeptr, colcount, colperm, ncodeatom, nelem, pcols, pnnz, psp, ptr, rncodeatom, rnelem, rnnz, sp,
                 wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(344, "iiiiiiiiiiiiiiiiiiiOOOiiiiiiiOOOOO", left_diagonal_sparse_build,
                 cconst, code, codeptr, cof, colcount, colperm, ncodeatom, nelem, nidxs, nresult, pcols, pidx, pnnz,
                 psp, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnelem, rnidxs, rnnz, rptr, rshape, rsp,
                 sp, wf64, wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(345, "iiiiiiiiiiOO", left_diagonal_dense_size,
                 codeptr, colcount, ncodeatom, pcols, pnnz, psp, ptr, rncodeatom, rnelem, rnnz, wi32, xi64);
FRAGMENTS_KERNEL(346, "iiiiiiiiiiiiiiiiiOOOiiiiOOOOO", left_diagonal_dense_build,
                 cconst, code, codeptr, cof, colcount, ncodeatom, nidxs, nresult, pcols, pidx, pnnz, psp, ptr, rcconst,
                 rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rshape, rsp, wf64, wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(351, "iiiiiiiiiiiiiiiOOOO", right_diagonal_sparse_size,
                 codeptr, colcount, elem, entry, ncodeatom, nelem, pcols, pnnz, pperm, psp, ptr, rncodeatom, rnelem,
                 rnnz, sp, wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(352, "iiiiiiiiiiiiiiiiiiiiiiiOOOiiiiOOOOO", right_diagonal_sparse_build,
                 cconst, code, codecount, codeptr, cof, colcount, diagcount, elem, entry, ncodeatom, nelem, nidxs,
                 nterm, pcols, pidx, pnnz, pperm, psp, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs,
                 rptr, rsp, sp, wf64, wi32, wi64, xi32, xi64);
FRAGMENTS_KERNEL(353, "iiiiiiiiiiiiOOO", right_diagonal_dense_size,
                 codeptr, colcount, entry, ncodeatom, pcols, pnnz, pperm, psp, ptr, rncodeatom, rnelem, rnnz, wi32,
                 xi32, xi64);
FRAGMENTS_KERNEL(354, "iiiiiiiiiiiiiiiiiiiiiOOOiiiOOOOO", right_diagonal_dense_build,
                 cconst, code, codecount, codeptr, cof, colcount, diagcount, entry, ncodeatom, nidxs, nterm, pcols,
                 pidx, pnnz, pperm, psp, ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, wf64,
                 wi32, wi64, xi32, xi64);
