// Products over ranges of shape entries, row-major strides, the largest axis
// size and the identity permutation, shared by every family that walks
// shapes (model, index sets, structure operators, products, sums).
//
// A product starts from the caller's start value and multiplies the selected
// int32 shape entries in, in increasing index order, wrapping in 32 bits; an
// empty selection returns the start value.  Range ends are compared as 64-bit
// numbers so that `axis + 1` cannot overflow: a range whose lower end lies at
// or above its upper end selects nothing.
#pragma once

#include "frame/frame.hpp"

namespace fragments::common {

// p × shape[lo] × ... × shape[hi−1] (32-bit wrapping).  `shape` is a view or
// a stack piece (a shape at a position on an int32 stack).
template <class Shape>
inline int product_of_range(int p, const Shape& shape, i64 lo, i64 hi) noexcept {
    for (i64 k = lo; k < hi; ++k) p = mul32(p, shape[k]);
    return p;
}

// The same product in 64 bits, each entry widened first.
template <class Shape>
inline i64 product64_of_range(i64 p, const Shape& shape, i64 lo, i64 hi) noexcept {
    for (i64 k = lo; k < hi; ++k) p = mul64(p, shape[k]);
    return p;
}

// init × every entry of `shape` (an absent shape gives init).
inline int whole_shape_product(int init, CI32 shape) noexcept {
    return product_of_range(init, shape, 0, shape.n);
}

// init × shape[0] × ... × shape[count−1].
inline int leading_product(int count, int init, CI32 shape) noexcept {
    return product_of_range(init, shape, 0, count);
}

// init × shape[k] for axis < k < limit.
inline int product_between(int axis, int init, int limit, CI32 shape) noexcept {
    return product_of_range(init, shape, i64{axis} + 1, limit);
}

// init × piece[0] × ... × piece[count−1], each entry widened to 64 bits
// before the product, wrapping in 64 bits.
inline i64 leading_product64(i64 init, Piece<const i32> shape, int count) noexcept {
    i64 p = init;
    for (int k = 0; k < count; ++k) p = mul64(p, i64{shape[k]});
    return p;
}

// init × every entry of `shape` in 64 bits: with init = 1 the number of flat
// positions of the shape.
inline i64 whole_shape_product64(i64 init, CI32 shape) noexcept {
    return leading_product64(init, piece(shape, 0), shape.n);
}

// p × shape[lo] × ... × shape[hi−1] in 64 bits, each entry widened first;
// range ends compared as 64-bit numbers, an empty range returns p.
inline i64 product_of_range64(i64 p, CI32 shape, i64 lo, i64 hi) noexcept {
    for (i64 k = lo; k < hi; ++k) p = mul64(p, i64{shape[k]});
    return p;
}

// int64 row-major strides: strides[k] = shape[k+1] × strides[k+1] for
// k = nd−2 down to 0, each shape entry widened before the 64-bit product.
// strides[nd−1] is the caller's (1 for plain strides; any other value scales
// them all) and is only read.  Linear: O(nd).  `shape` and `strides` are
// views, stack pieces or scratch.
template <class Shape, class Strides>
inline void row_major_strides_of(int nd, const Shape& shape, const Strides& strides) noexcept {
    if (nd < 2) return;
    for (int k = nd - 2; k >= 0; --k) strides[k] = mul64(i64{shape[k + 1]}, strides[k + 1]);
}

inline void row_major_strides64(int nd, CI32 shape, I64 strides) noexcept { row_major_strides_of(nd, shape, strides); }

// The largest of init and shape[first .. nd-1] (signed comparison); an
// entry equal to the running maximum replaces it.
template <class Shape>
inline int largest_extent_from(int first, int init, int nd, const Shape& shape) {
    int m = init;
    for (int k = first; k < nd; ++k)
        if (shape[k] >= m) m = shape[k];
    return m;
}

// The largest of init and shape[0 .. nd-1].
inline int largest_extent(int init, int nd, CI32 shape) { return largest_extent_from(0, init, nd, shape); }

// perm[k] = k for k < n: the start permutation of a counting sort (a view
// or a stack piece).
template <class Perm>
inline void identity_into(const Perm& perm, int n) {
    for (int k = 0; k < n; ++k) perm[k] = k;
}

inline void identity_permutation32(I32 perm, int n) { identity_into(perm, n); }

// Products of the entries of a shape held at position `shape` on an int32
// stack, in 32-bit wrapping arithmetic from the start value acc: the first
// n entries (d0 of an axis n), and the entries after `axis` up to nd (d2).
// The structure operators and the sums along an axis size their blocks
// with these.
inline int stack_leading_product(int acc, int n, int shape, CI32 wi32) noexcept {
    return product_of_range(acc, piece(wi32, shape), 0, n);
}

inline int stack_trailing_product(int acc, int axis, int nd, int shape, CI32 wi32) noexcept {
    return product_of_range(acc, piece(wi32, shape), i64{axis} + 1, nd);
}

}  // namespace fragments::common
