// The points of a box (a half-open range per axis) in row-major order of
// the box, last axis fastest, walked by a multi-index odometer with running
// offsets: one addition per step, one reset and one addition per axis a
// carry passes, no division.  Strides and offsets are int32 and wrap in 32
// bits; the caller owns the three tables of nd entries (heap scratch or a
// fixed array) and gives the number of points to visit.
#pragma once

#include "frame/frame.hpp"

namespace fragments::indexsets::box {

// size × Π (last[k] − first[k]) over k < nd, in 32-bit arithmetic.
inline int box_size(CI32 first, CI32 last, int nd, int size) {
    i32 p = size;
    for (int k = 0; k < nd; ++k) p = mul32(p, sub32(last[k], first[k]));
    return p;
}

// visit(m, offset) for m = 0 .. count−1, offset the flat offset of the box's
// m-th point in `shape` (row-major strides, the last one `last_stride`: 1
// for the box's points; the extent of one more, inner axis for the starts
// of the box's rows along that axis).  Needs nd ≥ 1.
// After each point the odometer advances: the last counter and offset step
// on; every counter of an axis k ≥ 1 that has reached last[k], going from
// the last axis towards axis 1, is reset to first[k] and carries into axis
// k−1 (axis 0 is never tested); then the offsets behind the last axis that
// moved restart from its offset.
template <class Visit>
inline void walk_box(CI32 first, CI32 last, int nd, CI32 shape, i64 count, i32 last_stride, i32* stride, i32* offset,
                     i32* counter, Visit visit) {
    const int la = nd - 1;
    stride[la] = last_stride;
    for (int k = nd - 2; k >= 0; --k) stride[k] = mul32(stride[k + 1], shape[k + 1]);
    i32 start = 0;
    for (int k = 0; k < nd; ++k) start = add32(start, mul32(first[k], stride[k]));
    for (int k = 0; k < nd; ++k) {
        offset[k] = start;
        counter[k] = first[k];
    }
    for (i64 m = 0; m < count; ++m) {
        visit(m, offset[la]);
        counter[la] = add32(counter[la], 1);
        offset[la] = add32(offset[la], stride[la]);
        if (counter[la] >= last[la]) {
            int k = la;
            while (k >= 1 && counter[k] >= last[k]) {
                counter[k] = first[k];
                counter[k - 1] = add32(counter[k - 1], 1);
                offset[k - 1] = add32(offset[k - 1], stride[k - 1]);
                --k;
            }
            for (int j = k + 1; j <= la; ++j) offset[j] = offset[k];
        }
    }
}

}  // namespace fragments::indexsets::box
