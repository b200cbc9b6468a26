// 64-bit products over ranges of shape entries: each int32 entry widened
// before it is multiplied in, the product wrapping in 64 bits.  The 32-bit
// products are in shape_products.hpp; the range rule is the same (ends
// compared as 64-bit numbers, an empty range returns the start value).
#pragma once

#include "frame/frame.hpp"

namespace fragments::common {

// p × shape[lo] × ... × shape[hi−1] (64-bit wrapping).
inline long long product_of_range64(long long p, CI32 shape, i64 lo, i64 hi) noexcept {
    for (i64 k = lo; k < hi; ++k) p = mul64(p, i64{shape[k]});
    return p;
}

// start × every entry of `shape` (an absent shape gives start).
inline long long whole_shape_product64(CI32 shape, long long start) noexcept {
    return product_of_range64(start, shape, 0, shape.n);
}

}  // namespace fragments::common
