// Result shapes built axis by axis: the leading axes of an operand's shape
// copied over, and runs of new axes of size 1.  Shared by the operators that
// insert, pad or join axes (index sets, structure operators).
#pragma once

#include "frame/frame.hpp"

namespace fragments::common {

// rshape[k] = shape[k] for 0 ≤ k < n.
inline void copy_leading_axes(int n, I32 rshape, CI32 shape) noexcept {
    for (int k = 0; k < n; ++k) rshape[k] = shape[k];
}

// rshape[k] = 1 for begin ≤ k < end; nothing when begin ≥ end.
inline void unit_axes(int begin, int end, I32 rshape) noexcept {
    for (i64 k = begin; k < end; ++k) rshape[k] = 1;
}

// rshape[k−1] = shape[k] for axis < k < len(shape): axis `axis` removed,
// the axes behind it moved down one place.
inline void copy_axes_shifted_down(int axis, I32 rshape, CI32 shape) noexcept {
    for (i64 k = i64{axis} + 1; k < shape.n; ++k) rshape[k - 1] = shape[k];
}

}  // namespace fragments::common
