// The gather of a box's points from an index set, over heap scratch for
// the box walk's tables (kept apart from box_walk.hpp, which takes no
// memory of its own).
#pragma once

#include "kernels/indexsets/box_walk.hpp"

namespace fragments::indexsets::box {

// sliceidxs[m] = nativeidxs[flat offset of the box's m-th point] for
// m < slicesize (the box's element count, trusted), walked over three
// zero-filled heap tables of nd entries; int32 or int64 native indexes.  A
// shape without axes is a scalar: its one element is every point.
template <class T>
inline void gather_box(CI32 first, CI32 last, Array<const T> nativeidxs, int nd, CI32 shape, Array<T> sliceidxs,
                       int slicesize) {
    if (nd <= 0) {
        for (int m = 0; m < slicesize; ++m) sliceidxs[m] = nativeidxs[0];
        return;
    }
    Scratch<i32> stride(nd), offset(nd), counter(nd);
    walk_box(first, last, nd, shape, slicesize, 1, stride.get(), offset.get(), counter.get(),
             [&](i64 m, i32 at) { sliceidxs[m] = nativeidxs[at]; });
}

}  // namespace fragments::indexsets::box
