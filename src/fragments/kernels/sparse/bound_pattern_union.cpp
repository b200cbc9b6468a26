// Bound pattern union: a bounded matrix quantity with a lower bound L
// (lsubi, lsubj, lval) and an upper bound U (usubi, usubj, uval), each a
// triplet matrix in finished form, is brought onto one pattern.  The host:
//
//     n = union size of L and U (from nnz = 0)
//     union build: the pair table inst (n rows of (row, column)) with the
//                  lower and upper values lbv, ubv aligned to it, 0.0 on the
//                  side that has no entry at a position
//
// and, for bounds given otherwise, scatters of triplet values into dense
// row-major storage, the flattening of two dense tables, the pair table of
// a constant matrix and a shape product.  The size pass and the build pass
// share one merge walk, so the count is exactly what the build writes.
//
// Indexes compare as signed int32; entry counts are the arrays' lengths;
// dense positions and the flattening position are 32-bit and wrap.
#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/sparse/dense_scatter.hpp"

namespace fragments::sparse {
namespace {

// A pattern's two index arrays; its entry count is the length of subi.
struct Pattern {
    CI32 subi;
    CI32 subj;
    i32 size() const noexcept { return subi.n; }
};

// True when entry i of p comes before entry j of q in (row, column) order.
inline bool before(Pattern p, i32 i, Pattern q, i32 j) noexcept {
    return p.subi[i] < q.subi[j] || (p.subi[i] == q.subi[j] && p.subj[i] < q.subj[j]);
}

// The merge walk over L and U: lower_only(i), upper_only(j) and both(i, j)
// once per position of the union, in walk order; the rest of L, then the
// rest of U, once the other pattern is exhausted.
template <class LowerOnly, class UpperOnly, class Both>
inline void walk_union(Pattern l, Pattern u, LowerOnly lower_only, UpperOnly upper_only, Both both) {
    i32 i = 0, j = 0;
    while (i < l.size() && j < u.size()) {
        if (before(l, i, u, j)) {
            lower_only(i++);
        } else if (before(u, j, l, i)) {
            upper_only(j++);
        } else {
            both(i++, j++);
        }
    }
    while (i < l.size()) lower_only(i++);
    while (j < u.size()) upper_only(j++);
}

// nnz plus the number of distinct positions of L and U.
long long union_size(CI32 lsubi, CI32 lsubj, long long nnz, CI32 usubi, CI32 usubj) {
    i64 c = nnz;
    const auto one = [&](auto...) { c = add64(c, 1); };
    walk_union(Pattern{.subi = lsubi, .subj = lsubj}, Pattern{.subi = usubi, .subj = usubj}, one, one, one);
    return c;
}

// Writes the union from row 0 of inst and position 0 of lbv and ubv: each
// position once, with its lower and upper value (0.0 where a side has no
// entry); a shared position takes its indexes from U.
void union_build(I32x2 inst, F64 lbv, CI32 lsubi, CI32 lsubj, CF64 lval, F64 ubv, CI32 usubi, CI32 usubj,
                 CF64 uval) {
    i32 k = 0;
    const auto put = [&](i32 row, i32 col, f64 lo, f64 up) {
        inst(k, 0) = row;
        inst(k, 1) = col;
        lbv[k] = lo;
        ubv[k] = up;
        ++k;
    };
    walk_union(
        Pattern{.subi = lsubi, .subj = lsubj}, Pattern{.subi = usubi, .subj = usubj},
        [&](i32 i) { put(lsubi[i], lsubj[i], lval[i], 0.0); },
        [&](i32 j) { put(usubi[j], usubj[j], 0.0, uval[j]); },
        [&](i32 i, i32 j) { put(usubi[j], usubj[j], lval[i], uval[j]); });
}

// lval[pos + n i + j] = lb(i, j), uval[...] = ub(i, j), row by row; returns
// the position after the last value.
int flatten_bound_tables(int m, int n, int pos, CF64x2 lb, F64 lval, CF64x2 ub, F64 uval) {
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            lval[pos] = lb(i, j);
            uval[pos] = ub(i, j);
            pos = add32(pos, 1);
        }
    }
    return pos;
}

// inst(k, 0) = msubi[k], inst(k, 1) = msubj[k] for every entry of msubi.
void constant_matrix_pairs(I32x2 inst, CI32 msubi, CI32 msubj) {
    for (i32 k = 0; k < msubi.n; ++k) {
        inst(k, 0) = msubi[k];
        inst(k, 1) = msubj[k];
    }
}

}  // namespace
}  // namespace fragments::sparse

using namespace fragments;
using namespace fragments::sparse;

FRAGMENTS_KERNEL(293, "OOLOO", union_size, lsubi, lsubj, nnz, usubi, usubj);
FRAGMENTS_KERNEL(294, "OOOOOOOOO", union_build, inst, lbv, lsubi, lsubj, lval, ubv, usubi, usubj, uval);
FRAGMENTS_KERNEL(295, "iOOOO", scatter_to_dense, ncols, lval, subi, subj, v);
FRAGMENTS_KERNEL_BIND(296, "iOOOO", (int ncols, CI32 subi, CI32 subj, F64 uval, CF64 v),
                      scatter_to_dense(ncols, uval, subi, subj, v));
FRAGMENTS_KERNEL(297, "iiiOOOO", flatten_bound_tables, m, n, pos, lb, lval, ub, uval);
FRAGMENTS_KERNEL(298, "OOO", constant_matrix_pairs, inst, msubi, msubj);
FRAGMENTS_KERNEL_BIND(299, "OL", (CI32 dim, long long init), fragments::common::whole_shape_product64(init, dim));
