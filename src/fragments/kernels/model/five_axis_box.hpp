// The 5-axis box and the two triangle packings of the model.
//
// A 5-axis box views an array with two matched axes of equal size n as the
// five-axis array dim = (before, n, between, n, after): the host presets dim
// to (1, n, 1, n, 1) and the builders below multiply the outer segments of
// the shape into slots 0, 2 and 4 (slots 1 and 3 are never written).  Its
// strides are row-major over dim below a preset innermost stride.  All box
// arithmetic is 32-bit and wraps.
//
// The lower triangle of a d×d matrix, pairs (r, c) with c <= r, is numbered
// two ways: row-packed, row by row (selection matrices), and column-packed,
// column by column (the entries of every solver matrix, so every flat entry
// position).  The two agree for d <= 2 only.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"

namespace fragments::model {

// dim[0] × shape[0 .. axis-1]: the sizes in front of the first matched axis.
inline void box_multiply_before(int axis, I32 dim, CI32 shape) noexcept {
    if (axis <= 0) return;
    dim[0] = common::product_of_range(dim[0], shape, 0, axis);
}

// dim[2] × shape[axis1+1 .. axis2-1]: the sizes between the matched axes.
inline void box_multiply_between(int axis1, int axis2, I32 dim, CI32 shape) noexcept {
    if (i64{axis1} + 1 >= axis2) return;
    dim[2] = common::product_of_range(dim[2], shape, i64{axis1} + 1, axis2);
}

// dim[4] × shape[axis+1 .. nd-1]: the sizes behind the second matched axis.
inline void box_multiply_after(int axis, I32 dim, int nd, CI32 shape) noexcept {
    if (i64{axis} + 1 >= nd) return;
    dim[4] = common::product_of_range(dim[4], shape, i64{axis} + 1, nd);
}

// Row-major strides over the box below the preset stride[4]; dim[0] is not
// read.  Written innermost first, each from the one just written.
inline void box_strides(CI32 dim, I32 stride) noexcept {
    stride[3] = mul32(dim[4], stride[4]);
    stride[2] = mul32(stride[3], dim[3]);
    stride[1] = mul32(stride[2], dim[2]);
    stride[0] = mul32(stride[1], dim[1]);
}

// Position of pair (r, c), c <= r, in the row-packed triangle.
constexpr i64 row_packed_position(i64 r, i64 c) noexcept { return r * (r + 1) / 2 + c; }

// Offset of pair (r, c), c <= r, in the column-packed triangle of dimension d.
constexpr i64 column_packed_offset(i64 r, i64 c, i64 d) noexcept { return c * d - c * (c - 1) / 2 + (r - c); }

}  // namespace fragments::model
