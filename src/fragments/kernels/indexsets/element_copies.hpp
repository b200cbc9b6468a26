// Element-by-element copies that several index set files declare kernels
// over: int32 native indexes widened to int64.
#pragma once

#include "frame/frame.hpp"

namespace fragments::indexsets::copies {

// r[i] = nativeidxs[i], sign-extended, over every element of nativeidxs (an
// absent array copies nothing).
inline void widen_native_indexes(CI32 nativeidxs, I64 r) noexcept {
    const i32 n = nativeidxs.n;
    for (i32 i = 0; i < n; ++i) r[i] = nativeidxs[i];
}

}  // namespace fragments::indexsets::copies
