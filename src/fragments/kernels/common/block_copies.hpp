// The one rule for moving blocks of entries between views.
//
//   copy_forward(dst, dpos, src, spos, n)   (frame/array.hpp)
//       dst[dpos + k] = src[spos + k] for k = 0 .. n-1, in increasing k,
//       exactly as the entry-by-entry loop, also when one array is passed as
//       both and the ranges overlap.  It goes through memmove only where
//       that gives the same result (contiguous views, no overlap or a
//       destination at or before the source).  Every block of a known
//       length moves through it; no kernel writes that loop by hand.
//   copy_pointer_run / write_pointer_run (below)
//       pointer pieces of n + 1 entries: the counter is 64-bit so that
//       n = INT_MAX ends, and positions wrap in 32 bits as every position
//       plus an index does.
//
// Positions: copy_forward adds positions and counts in 64 bits where the
// stacks' rule wraps in 32.  The two readings differ only for a position
// plus count at or beyond 2^31, which lies outside every view of distinct
// entries (a view holds at most 2^31 - 1 of them; through a view of stride
// 0 every index reaches the same entry either way), so they agree on every
// move that stays inside its arrays.
#pragma once

#include "frame/array.hpp"

namespace fragments::common {

// A pointer piece of n equal elements: a[pos + k] = k * step for k = 0 .. n
// (n + 1 entries, none when n < 0).  Positions and products wrap in 32 bits.
inline void write_pointer_run(I32 a, int pos, int n, int step) {
    for (i64 k = 0; k <= n; ++k) a[add32(pos, low32(k))] = mul32(low32(k), step);
}

// dst[dpos + k] = src[spos + k] for k = 0 .. n, entry by entry in ascending
// order (one array may be passed as both), positions wrapping in 32 bits.
inline void copy_pointer_run(I32 dst, int dpos, CI32 src, int spos, int n) {
    for (i64 k = 0; k <= n; ++k) dst[add32(dpos, low32(k))] = src[add32(spos, low32(k))];
}

}  // namespace fragments::common
