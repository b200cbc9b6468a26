// The 64-bit size of a shape: a start value times every axis size, for the
// families that count flat positions in int64.
#pragma once

#include "frame/frame.hpp"

namespace fragments::common {

// init x dims[0] x ... x dims[len-1] in wrapping int64 arithmetic; an empty
// (or absent) dims gives init.  With init = 1 the number of flat positions.
inline long long shape_size64(CI32 dims, long long init) noexcept {
    i64 p = init;
    for (i32 k = 0; k < dims.n; ++k) p = mul64(p, dims[k]);
    return p;
}

}  // namespace fragments::common
