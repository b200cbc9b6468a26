// The steps of a stable counting sort, shared by every family that groups
// entries by a small integer key (columns, rows, coordinates, variables):
//
//     clear     counters c[0 .. nslots-1] = 0
//     count     one-slot counting: key k is counted at c[k + 1]
//     prefix    running sums, so c[k] becomes the first place of key k
//     scatter   each entry goes to its key's cursor, which then advances;
//               afterwards c[k] is the end of key k
//     shift     end pointers back to start pointers
//
// A counter array is anything indexed like a view: an Array (absolute
// positions), a Piece (positions from its base, wrapping in 32 bits) or a
// Scratch.  Counters add in their own width: int32 counters wrap in 32 bits,
// int64 ones in 64.  Loop counters are 64-bit, so that a last slot of
// INT_MAX ends the loop instead of overflowing it; a slot number below 2^31
// reaches a Piece unchanged.
#pragma once

#include <type_traits>
#include <utility>

#include "frame/array.hpp"

namespace fragments::common {

template <class C>
using counter_t = std::remove_cvref_t<decltype(std::declval<C&>()[0])>;

// a + b in the counter's own width.
template <class T>
constexpr T counter_add(T a, T b) noexcept {
    if constexpr (sizeof(T) == 8)
        return add64(a, b);
    else
        return add32(a, b);
}

// c[k] = 0 for 0 <= k < nslots; nothing when nslots <= 0.
template <class C>
inline void clear_counts(C&& c, i64 nslots) {
    for (i64 k = 0; k < nslots; ++k) c[low32(k)] = 0;
}

// c[slot_of(i)] += 1 for i = 0 .. n-1 in increasing i; slot_of gives the
// key's counter, one past the key (one-slot counting).
template <class C, class SlotOf>
inline void count_keys(C&& c, i64 n, SlotOf slot_of) {
    using T = counter_t<C>;
    for (i64 i = 0; i < n; ++i) {
        const auto slot = slot_of(i);
        c[slot] = counter_add<T>(c[slot], T{1});
    }
}

// c[k] += c[k-1] for k = 1 .. last in increasing k: counts become the
// first place of each key.  Nothing when last < 1.
template <class C>
inline void prefix_counts(C&& c, i64 last) {
    using T = counter_t<C>;
    for (i64 k = 1; k <= last; ++k) c[low32(k)] = counter_add<T>(c[low32(k)], c[low32(k - 1)]);
}

// How a cursor advances after its entry is placed: from the place read
// before the write (products' column orders), or from the cursor read again
// after the write (every other family).  The two differ only when the
// written entry lands on the cursor itself, which the host never arranges;
// the tests pin each family's own rule.
enum class Advance { from_place, read_again };

// Stable scatter for i = 0 .. n-1 in increasing i: cursor_of(i) names the
// counter of entry i's key, put(i, place) writes the entry at the place that
// counter holds, and the counter advances by one.
template <Advance rule, class C, class CursorOf, class Put>
inline void scatter_keys(C&& c, i64 n, CursorOf cursor_of, Put put) {
    using T = counter_t<C>;
    for (i64 i = 0; i < n; ++i) {
        const auto cursor = cursor_of(i);
        const T place = c[cursor];
        put(i, place);
        if constexpr (rule == Advance::from_place)
            c[cursor] = counter_add<T>(place, T{1});
        else
            c[cursor] = counter_add<T>(c[cursor], T{1});
    }
}

// End pointers back to start pointers: c[k] = c[k-1] for k = last down to 1.
// c[0] is the caller's.
template <class C>
inline void shift_counts_back(C&& c, i64 last) {
    for (i64 k = last; k >= 1; --k) c[low32(k)] = c[low32(k - 1)];
}

}  // namespace fragments::common
