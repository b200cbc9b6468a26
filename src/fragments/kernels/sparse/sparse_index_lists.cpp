// Sparse index lists: sorted int64 flat indexes `inst` with one float64
// value each in `cof`, built from an input list (inst_, cof_) in any order
// with repeats.  The host sizes the shape, checks and linearises the
// multi-indexes (or checks the flat indexes), tests the order, counts the
// distinct indexes and compacts; an unsorted input goes through `perm`, the
// positions of inst_ in non-decreasing order of their indexes.
//
// Flat indexes and shape products are int64 and wrap; counts are 32-bit.
#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"

namespace fragments::sparse {
namespace {

// Error flag, OR-ed: set when any multi-index coordinate sub(i, j) lies
// outside [0, dims[j]).  Linear: O(rows cols).
Flag multi_index_range_error(CI32 dims, int err, CI32x2 sub) {
    if (err) return Flag{err};
    for (i32 i = 0; i < sub.rows; ++i) {
        for (i32 j = 0; j < sub.cols; ++j) {
            const i32 v = sub(i, j);
            if (v < 0 || v >= dims[j]) return Flag{1};
        }
    }
    return Flag{0};
}

// Error flag, OR-ed: set at the first of the first n flat indexes outside
// [0, size).  A set flag is returned without scanning.  Linear: O(n).
Flag flat_index_range_error(int err, CI64 inst, int n, long long size) {
    if (err) return Flag{err};
    for (int k = 0; k < n; ++k) {
        const i64 v = inst[k];
        if (v < 0 || v >= size) return Flag{1};
    }
    return Flag{0};
}

// Row-major flat index of every row of sub in the shape dims (Horner form
// over the columns, int64).  Linear: O(rows cols).
void flat_indexes_by_horner(CI32 dims, I64 inst, CI32x2 sub) {
    for (i32 i = 0; i < sub.rows; ++i) {
        i64 l = 0;
        for (i32 j = 0; j < sub.cols; ++j) l = add64(mul64(l, dims[j]), sub(i, j));
        inst[i] = l;
    }
}

// Validity flag, AND-ed: cleared at the first decrease of inst.
// Linear: O(len).
Flag non_decreasing(CI64 inst, int ok) {
    if (inst.n < 2 || !ok) return Flag{ok};
    for (i32 k = 1; k < inst.n; ++k)
        if (inst[k] < inst[k - 1]) return Flag{0};
    return Flag{ok};
}

// The input list read in sorted order: position k directly, or through perm.
struct Direct {
    i64 operator()(i32 k) const noexcept { return k; }
};
struct Permuted {
    CI64 perm;
    i64 operator()(i32 k) const noexcept { return perm[k]; }
};

// nout plus the number of strict increases between neighbours of inst read
// in order `at`.  Linear: O(len).
template <class At>
int count_increases_in(CI64 inst, int nout, At at) {
    for (i32 k = 0; k + 1 < inst.n; ++k)
        if (inst[at(k)] < inst[at(k + 1)]) nout = add32(nout, 1);
    return nout;
}

// Compact (inst_, cof_) read in order `at` into (inst, cof): each new index
// starts an entry, a repeated one adds its value to the last entry, in input
// order.  The caller has written entry lastpos from the first input entry;
// returns the position of the last entry written.  Linear: O(len).
template <class At>
int compact_in(F64 cof, CF64 cof_, I64 inst, CI64 inst_, int lastpos, At at) {
    for (i32 k = 0; k + 1 < inst_.n; ++k) {
        if (inst_[at(k)] < inst_[at(k + 1)]) {
            lastpos = add32(lastpos, 1);
            inst[lastpos] = inst_[at(k + 1)];
            cof[lastpos] = cof_[at(k + 1)];
        } else {
            cof[lastpos] = cof[lastpos] + cof_[at(k + 1)];
        }
    }
    return lastpos;
}

}  // namespace
}  // namespace fragments::sparse

using namespace fragments;
using namespace fragments::sparse;

FRAGMENTS_KERNEL_BIND(602, "OL", (CI32 dims_, long long init), fragments::common::whole_shape_product64(init, dims_));
FRAGMENTS_KERNEL(603, "OiO", multi_index_range_error, dims_, err, sub);
FRAGMENTS_KERNEL(604, "OOO", flat_indexes_by_horner, dims_, inst_, sub);
FRAGMENTS_KERNEL(605, "Oi", non_decreasing, inst_, ok);
// For sorted inst and nout = 1: the number of distinct indexes.
FRAGMENTS_KERNEL_BIND(606, "Oi", (CI64 inst_, int nout), count_increases_in(inst_, nout, Direct{}));
// For sorted input the sparse index list itself.
FRAGMENTS_KERNEL_BIND(607, "OOOOi", (F64 cof, CF64 cof_, I64 inst, CI64 inst_, int lastpos),
                      compact_in(cof, cof_, inst, inst_, lastpos, Direct{}));
FRAGMENTS_KERNEL_BIND(608, "OiO", (CI64 inst_, int nout, CI64 perm), count_increases_in(inst_, nout, Permuted{perm}));
FRAGMENTS_KERNEL_BIND(609, "OOOOiO", (F64 cof, CF64 cof_, I64 inst, CI64 inst_, int lastpos, CI64 perm),
                      compact_in(cof, cof_, inst, inst_, lastpos, Permuted{perm}));
FRAGMENTS_KERNEL_BIND(610, "OL", (CI32 dims_, long long init), fragments::common::whole_shape_product64(init, dims_));
FRAGMENTS_KERNEL(611, "iOiL", flat_index_range_error, err, inst_, n, size);
FRAGMENTS_KERNEL(612, "Oi", non_decreasing, inst_, ok);
FRAGMENTS_KERNEL_BIND(613, "Oi", (CI64 inst_, int nout), count_increases_in(inst_, nout, Direct{}));
FRAGMENTS_KERNEL_BIND(614, "OOOOi", (F64 cof, CF64 cof_, I64 inst, CI64 inst_, int lastpos),
                      compact_in(cof, cof_, inst, inst_, lastpos, Direct{}));
FRAGMENTS_KERNEL_BIND(615, "OiO", (CI64 inst_, int nout, CI64 perm), count_increases_in(inst_, nout, Permuted{perm}));
FRAGMENTS_KERNEL_BIND(616, "OOOOiO", (F64 cof, CF64 cof_, I64 inst, CI64 inst_, int lastpos, CI64 perm),
                      compact_in(cof, cof_, inst, inst_, lastpos, Permuted{perm}));
