// Small steps the host uses while it walks and groups index arrays: a
// counting sort of positions by the outer and inner coordinates of their
// linear indexes in a three-axis box, the bounding box of a run, filling an
// int64 array, two odometer steps (with running offsets, and inside a box),
// and bisection over a sorted int64 array.
//
// The grouping counts with one-slot counting and leaves end pointers; the
// host shifts them back (row pointer arrays) when it wants start pointers.
// Linear indexes, offsets and keys are int64; counters, box indexes and
// bisection positions are 32-bit.  A bisection midpoint is formed from the
// 64-bit sum of its bracket, so brackets near 2^31 - 1 cannot overflow.
#include "frame/frame.hpp"

namespace fragments::sparse {
namespace {

// Key of linear index v in a d0 x d1 x d2 box: its first and last
// coordinates, i0 d2 + i2, the middle one dropped.  plane = d1 d2 in 64 bits.
inline i64 outer_inner_key(i64 v, i64 plane, i64 d2) noexcept {
    return add64(mul64(div64(v, plane), d2), rem64(v, d2));
}

// Orders the positions in perm stably by the key of val[position] and
// leaves ptrb[b] at the end of bucket b (ptrb[d0 d2] the total).  The copy
// of perm the scatter reads from is taken before anything is written, so a
// failed allocation leaves the host's arrays as they were.
// Linear: O(len(val) + d0 d2).
void group_by_outer_inner(int d0, int d1, int d2, I64 perm, I64 ptrb, CI64 val) {
    Scratch<i64> from(perm.n);
    const i64 plane = mul64(d1, d2);
    const i32 nb = mul32(d0, d2);
    for (i64 b = 0; b <= nb; ++b) ptrb[b] = 0;
    for (i32 i = 0; i < val.n; ++i) {
        const i64 s = add64(outer_inner_key(val[perm[i]], plane, d2), 1);
        ptrb[s] = add64(ptrb[s], 1);
    }
    for (i64 b = 0; b < nb; ++b) ptrb[b + 1] = add64(ptrb[b + 1], ptrb[b]);
    for (i32 i = 0; i < perm.n; ++i) from[i] = perm[i];
    for (i32 i = 0; i < val.n; ++i) {
        const i64 t = from[i];
        const i64 b = outer_inner_key(val[t], plane, d2);
        const i64 p = ptrb[b];
        perm[p] = t;
        ptrb[b] = add64(p, 1);
    }
}

// res[0], res[1] = min and max of vals1 over the run idx[begin .. limit-1]
// (begin < limit); res[2], res[3] the same of vals2 when it is given.  The
// running bounds live in res itself, read where they are compared.
template <class T>
void run_bounding_box(long long begin, CI64 idx, long long limit, Array<T> res, Array<const T> vals1,
                      Array<const T> vals2) {
    const auto bounds = [&](Array<const T> vals, std::ptrdiff_t at) {
        res[at] = vals[idx[begin]];
        res[at + 1] = vals[idx[begin]];
        for (long long i = begin + 1; i < limit; ++i) {
            const T v = vals[idx[i]];
            if (v < res[at]) res[at] = v;
            if (v > res[at + 1]) res[at + 1] = v;
        }
    };
    bounds(vals1, 0);
    if (vals2.data) bounds(vals2, 2);
}

// st[i] = value for i < n.
void fill_int64(int n, I64 st, long long value) { fill(st, 0, i64{value}, n); }

// Advances the multi-index held innermost first in ii by one, carrying
// into outer counters; st[k] is the running offset at which the counters
// below level k restart.  The outermost counter is never wrapped.  nd >= 1.
void odometer_step(CI32 dims, I32 ii, int nd, I64 st, CI64 strides) {
    ii[0] = add32(ii[0], 1);
    st[0] = add64(st[0], strides[nd - 1]);
    int k = 0;
    while (k < nd - 1 && ii[k] == dims[nd - 1 - k]) {
        ii[k] = 0;
        ii[k + 1] = add32(ii[k + 1], 1);
        st[k + 1] = add64(st[k + 1], strides[nd - 2 - k]);
        ++k;
    }
    for (int j = 0; j < k; ++j) st[j] = st[k];
}

// Advances ndidx, last axis fastest, inside the box [first, last); the first
// axis is never wrapped.  An empty ndidx (no axes) has nothing to advance.
void box_step(CI32 first, CI32 last, I32 ndidx) {
    if (ndidx.n < 1) return;
    i32 k = ndidx.n - 1;
    ndidx[k] = add32(ndidx[k], 1);
    while (k >= 1 && ndidx[k] >= last[k]) {
        ndidx[k] = first[k];
        ndidx[k - 1] = add32(ndidx[k - 1], 1);
        --k;
    }
}

// Narrows (lo, hi) until hi - lo <= 1, probing the midpoint of the 64-bit
// sum; `goes_left(mid)` says whether mid replaces hi.  lo and hi themselves
// are never probed.
template <class GoesLeft>
inline std::tuple<int, int> bisect(int lo, int hi, GoesLeft goes_left) {
    while (i64{lo} < i64{hi} - 1) {
        const i32 mid = static_cast<i32>((i64{lo} + hi) / 2);
        if (goes_left(mid))
            hi = mid;
        else
            lo = mid;
    }
    return {lo, hi};
}

// Final hi: the first position whose value exceeds key.
std::tuple<int, int> bisect_upper(int lo, int hi, long long key, CI64 values) {
    return bisect(lo, hi, [&](i32 mid) { return key < values[mid]; });
}

// Final hi: the first position whose value is at least key.
std::tuple<int, int> bisect_lower(int lo, int hi, long long key, CI64 values) {
    return bisect(lo, hi, [&](i32 mid) { return !(values[mid] < key); });
}

}  // namespace
}  // namespace fragments::sparse

using namespace fragments;
using namespace fragments::sparse;

FRAGMENTS_KERNEL(111, "iiiOOO", group_by_outer_inner, d0, d1, d2, perm, ptrb, val);
FRAGMENTS_KERNEL(112, "LOLOOO", run_bounding_box<i64>, begin, idx, limit, res, vals1, vals2);
FRAGMENTS_KERNEL(113, "LOLOOO", run_bounding_box<i32>, begin, idx, limit, res, vals1, vals2);
FRAGMENTS_KERNEL(114, "iOL", fill_int64, n, st, value);
FRAGMENTS_KERNEL(115, "iOL", fill_int64, n, st, value);
FRAGMENTS_KERNEL(117, "iOL", fill_int64, n, st, value);
FRAGMENTS_KERNEL(116, "OOiOO", odometer_step, dims, ii, nd, st, strides);
FRAGMENTS_KERNEL(120, "OOO", box_step, first, last, ndidx);
FRAGMENTS_KERNEL(118, "iiLO", bisect_upper, lo, hi, key, values);
FRAGMENTS_KERNEL(119, "iiLO", bisect_lower, lo, hi, key, values);
