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
#include "kernels/common/counting_sort.hpp"

namespace fragments::products {

// Zero count+1 slots from pos; nothing when count+1 (32-bit) is below 1.
inline void clear_slots(I32 a, int pos, int count) { common::clear_counts(piece(a, pos), add32(count, 1)); }

// Running sums over `additions` steps: a[pos+k+1] += a[pos+k], k ascending.
inline void prefix_sums(I32 a, int pos, int additions) { common::prefix_counts(piece(a, pos), additions); }

// Count n int64 keys by column key mod d at ptr[column + 1].
inline void count_columns(CI64 keys, int keypos, int n, int d, I32 a, int ptr) {
    const auto key = piece(keys, keypos);
    common::count_keys(a, n, [&](i64 i) { return add64(add32(ptr, 1), rem64(key[low32(i)], d)); });
}

// Scatter entry numbers 0..n-1 in order to the cursor of their column and
// advance the cursor.  Stable: entries of one column keep their order.
inline void scatter_columns(CI64 keys, int keypos, int n, int d, I32 a, int ptr, int perm) {
    const auto key = piece(keys, keypos);
    const auto entries = piece(a, perm);
    common::scatter_keys<common::Advance::from_place>(
        a, n, [&](i64 i) { return add64(ptr, rem64(key[low32(i)], d)); },
        [&](i64 i, i32 place) { entries[place] = low32(i); });
}

// The same two steps keyed by int32 column subscripts.
inline void count_subscripts(CI32 subj, int n, I32 a, int ptr) {
    common::count_keys(piece(a, ptr), n, [&](i64 k) { return add32(subj[k], 1); });
}

inline void scatter_subscripts(CI32 subj, int n, I32 a, int ptr, int perm) {
    const auto entries = piece(a, perm);
    common::scatter_keys<common::Advance::from_place>(
        piece(a, ptr), n, [&](i64 k) { return subj[k]; }, [&](i64 k, i32 place) { entries[place] = low32(k); });
}

// End pointers to start pointers over n+1 slots: a[k] = a[k-1] for k = n
// down to 1, then a[0] = 0.
inline void shift_back(I32 a, int pos, int n) {
    common::shift_counts_back(piece(a, pos), n);
    a[pos] = 0;
}

// Column order of a sparse record's stored elements (column = flat mod
// colcount): entry list at colperm, start pointers at colptr.
// Linear: O(nelem + colcount).
inline void sparsity_column_order(int colcount, int colperm, int colptr, int nelem, int sp, CI64 wi64, I32 xi32) {
    clear_slots(xi32, colptr, colcount);
    count_columns(wi64, sp, nelem, colcount, xi32, colptr);
    prefix_sums(xi32, colptr, colcount);
    scatter_columns(wi64, sp, nelem, colcount, xi32, colptr, colperm);
    shift_back(xi32, colptr, colcount);
}

}  // namespace fragments::products
