// The 5-axis box: an array of any rank with two matched axes of equal size n
// seen as five axes (before, n, between, n, after).  The host presets
// dim = (1, n, 1, n, 1) and stride[4]; these steps multiply the outer
// segments into slots 0, 2 and 4 and derive the row-major strides, so that
// box coordinate (a, i, b, j, e) sits at a·stride[0] + i·stride[1] +
// b·stride[2] + j·stride[3] + e·stride[4].  Used by the model's matrix slack
// blocks, the index sets' symmetric arrays and the triangular and symmetric
// parts of expression records.
//
// The box sizes and strides are also the model's 5-axis box kernels; the
// same box feeds the two triangle numberings at the end of this header.
//
// All products are 32-bit wrapping (the strides also come in 64 bits), each
// factor multiplied into its slot in turn (a slot not preset to 1 scales the
// result).  Slots 1 and 3 are never
// written.  Range ends are compared as 64-bit numbers so `axis + 1` cannot
// overflow.
#pragma once

#include "frame/frame.hpp"

namespace fragments::common {

// dim[0] ×= shape[k] for k < axis: the sizes in front of the first matched
// axis.  `shape` is a view or a stack piece (a shape at a position on an
// int32 stack), here and in the two builders below.
template <class Shape>
inline void box_sizes_before_of(int axis, I32 dim, const Shape& shape) noexcept {
    for (int k = 0; k < axis; ++k) dim[0] = mul32(dim[0], shape[k]);
}

// dim[2] ×= shape[k] for axis1 < k < axis2: the sizes between the matched axes.
template <class Shape>
inline void box_sizes_between_of(int axis1, int axis2, I32 dim, const Shape& shape) noexcept {
    for (i64 k = i64{axis1} + 1; k < axis2; ++k) dim[2] = mul32(dim[2], shape[k]);
}

// dim[4] ×= shape[k] for axis < k < nd: the sizes behind the second matched axis.
template <class Shape>
inline void box_sizes_after_of(int axis, I32 dim, int nd, const Shape& shape) noexcept {
    for (i64 k = i64{axis} + 1; k < nd; ++k) dim[4] = mul32(dim[4], shape[k]);
}

inline void box_sizes_before(int axis, I32 dim, CI32 shape) noexcept { box_sizes_before_of(axis, dim, shape); }

inline void box_sizes_between(int axis1, int axis2, I32 dim, CI32 shape) noexcept {
    box_sizes_between_of(axis1, axis2, dim, shape);
}

inline void box_sizes_after(int axis, I32 dim, int nd, CI32 shape) noexcept { box_sizes_after_of(axis, dim, nd, shape); }

// Row-major strides over the box from the preset stride[4], innermost
// first; dim[0] is not read.
inline void box_strides(CI32 dim, I32 stride) noexcept {
    stride[3] = mul32(dim[4], stride[4]);
    stride[2] = mul32(stride[3], dim[3]);
    stride[1] = mul32(stride[2], dim[2]);
    stride[0] = mul32(stride[1], dim[1]);
}

// The same strides in 64 bits, each box size widened first.
inline void box_strides64(CI32 dim, I64 stride) noexcept {
    stride[3] = mul64(i64{dim[4]}, stride[4]);
    stride[2] = mul64(i64{dim[3]}, stride[3]);
    stride[1] = mul64(i64{dim[2]}, stride[2]);
    stride[0] = mul64(i64{dim[1]}, stride[1]);
}

// The lower triangle of a d×d matrix, pairs (r, c) with c <= r, is numbered
// two ways: row-packed, row by row (selection matrices), and column-packed,
// column by column (the entries of every solver matrix, so every flat entry
// position).  The two agree for d <= 2 only.

// Position of pair (r, c), c <= r, in the row-packed triangle.
constexpr i64 row_packed_position(i64 r, i64 c) noexcept { return r * (r + 1) / 2 + c; }

// Offset of pair (r, c), c <= r, in the column-packed triangle of dimension d.
constexpr i64 column_packed_offset(i64 r, i64 c, i64 d) noexcept { return c * d - c * (c - 1) / 2 + (r - c); }

}  // namespace fragments::common
