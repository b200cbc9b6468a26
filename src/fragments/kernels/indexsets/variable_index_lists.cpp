// Variable index lists: the host turns a list of int64 variable indexes
// into a strictly increasing int32 list.  It tests whether the list already
// increases strictly and narrows it; otherwise it sorts it (its own
// permutation `perm`, under which varidxs is non-decreasing) and keeps the
// distinct values:
//
//     if 261(increasing = 1, n, varidxs):  262 (varidxs32[1..n]); slot 0 is the host's
//     else:  varidxs32[p] = varidxs[perm[0]] (the host); m = 263(ndistinct = 1);
//            264(count = p + 1) writes the other m − 1 distinct values
//
// Width rule: values are compared as int64 and narrowed to their low 32
// bits; counts and write positions are int32 and wrap in 32 bits.  Every
// kernel is one pass over the first n entries.
#include "frame/frame.hpp"

namespace fragments::indexsets {
namespace {

// Validity flag (AND-ed): whether varidxs[0 .. n−1] increases strictly.
// A cleared flag returns False without reading the list.
Flag strictly_increasing(int increasing, int n, CI64 varidxs) {
    if (increasing == 0) return Flag{0};
    for (int k = 1; k < n; ++k)
        if (varidxs[k - 1] >= varidxs[k]) return Flag{0};
    return Flag{1};
}

// varidxs32[k + 1] = low 32 bits of varidxs[k] for k < n; slot 0 untouched.
void narrow_shifted(int n, CI64 varidxs, I32 varidxs32) {
    for (int k = 0; k < n; ++k) varidxs32[i64{k} + 1] = low32(varidxs[k]);
}

// The one walk of both distinct-value passes: for k = 1 .. n−1 in order,
// each value varidxs[perm[k]] that is greater than the one before it in
// perm order goes to `found`.  The first value is never passed on.
template <class Found>
inline void walk_new_values(int n, CI64 perm, CI64 varidxs, Found found) {
    for (int k = 1; k < n; ++k) {
        const i64 v = varidxs[perm[k]];
        if (varidxs[perm[k - 1]] < v) found(v);
    }
}

// Size pass: ndistinct plus the number of values that start a new run.
int count_new_values(int n, int ndistinct, CI64 perm, CI64 varidxs) {
    walk_new_values(n, perm, varidxs, [&](i64) { ndistinct = add32(ndistinct, 1); });
    return ndistinct;
}

// Build pass: each such value narrowed to varidxs32[count], count advanced.
int write_new_values(int count, int n, CI64 perm, CI64 varidxs, I32 varidxs32) {
    walk_new_values(n, perm, varidxs, [&](i64 v) {
        varidxs32[count] = low32(v);
        count = add32(count, 1);
    });
    return count;
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments::indexsets;

FRAGMENTS_KERNEL(261, "iiO", strictly_increasing, increasing, n, varidxs);
FRAGMENTS_KERNEL(262, "iOO", narrow_shifted, n, varidxs, varidxs32);
FRAGMENTS_KERNEL(263, "iiOO", count_new_values, n, ndistinct, perm, varidxs);
FRAGMENTS_KERNEL(264, "iiOOO", write_new_values, count, n, perm, varidxs, varidxs32);
