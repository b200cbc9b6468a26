// Steps of the column orders the products sort by: a counting sort of
// entries by their column, kept on an int32 stack as an entry list and a
// pointer array of one slot per column and one more.
//
// Counting is one-slot: a column c is counted at ptr[c + 1], the prefix sum
// turns the counts into bucket starts, and the scatter advances each
// bucket's cursor, which leaves end pointers.  A shift back turns those into
// start pointers.
//
// Positions are 32-bit and wrap: a slot position plus an index or a cursor
// is added in 32 bits, and plus a column taken from an int64 key in 64.
#pragma once

#include "frame/frame.hpp"

namespace fragments::products {

// Zero count+1 slots from pos; nothing when count+1 (32-bit) is below 1.
inline void clear_slots(I32 a, int pos, int count) {
    const i32 slots = add32(count, 1);
    for (i32 k = 0; k < slots; ++k) a[add32(pos, k)] = 0;
}

// Running sums over `additions` steps: a[pos+k+1] += a[pos+k], k ascending.
inline void prefix_sums(I32 a, int pos, int additions) {
    for (i32 k = 0; k < additions; ++k) {
        const i32 at = add32(pos, k);
        a[add32(at, 1)] = add32(a[add32(at, 1)], a[at]);
    }
}

// Count n int64 keys by column key mod d at ptr[column + 1].
inline void count_columns(CI64 keys, int keypos, int n, int d, I32 a, int ptr) {
    for (i32 i = 0; i < n; ++i) {
        const i64 slot = add64(add32(ptr, 1), rem64(keys[add32(keypos, i)], d));
        a[slot] = add32(a[slot], 1);
    }
}

// Scatter entry numbers 0..n-1 in order to the cursor of their column and
// advance the cursor.  Stable: entries of one column keep their order.
inline void scatter_columns(CI64 keys, int keypos, int n, int d, I32 a, int ptr, int perm) {
    for (i32 i = 0; i < n; ++i) {
        const i64 cursor = add64(ptr, rem64(keys[add32(keypos, i)], d));
        const i32 slot = a[cursor];
        a[add32(perm, slot)] = i;
        a[cursor] = add32(slot, 1);
    }
}

// The same two steps keyed by int32 column subscripts.
inline void count_subscripts(CI32 subj, int n, I32 a, int ptr) {
    for (i32 k = 0; k < n; ++k) {
        const i32 slot = add32(add32(ptr, subj[k]), 1);
        a[slot] = add32(a[slot], 1);
    }
}

inline void scatter_subscripts(CI32 subj, int n, I32 a, int ptr, int perm) {
    for (i32 k = 0; k < n; ++k) {
        const i32 cursor = add32(ptr, subj[k]);
        const i32 slot = a[cursor];
        a[add32(perm, slot)] = k;
        a[cursor] = add32(slot, 1);
    }
}

// End pointers to start pointers over n+1 slots: a[k] = a[k-1] for k = n
// down to 1, then a[0] = 0.
inline void shift_back(I32 a, int pos, int n) {
    for (i32 k = n; k >= 1; --k) {
        const i32 at = add32(pos, k);
        a[at] = a[sub32(at, 1)];
    }
    a[pos] = 0;
}

}  // namespace fragments::products
