// Step kernels of the coordinate sort: a least-significant-digit counting
// sort of the stored elements of a pattern by the coordinates of their flat
// indexes, one stable pass per axis, last axis first.  The host drives it:
//
//     strides (last one preset to 1), K = largest axis size, ptr of K+1 slots,
//     identity permutation into A;
//     for d = nd-1 down to 0:  clear, count, prefix, scatter A -> B; swap A, B
//
// after which A (the array last written) lists the element numbers in
// increasing flat index order, ties in start order.  Counters use one-slot
// counting: keys are counted at key+1, the prefix sum turns the counts into
// bucket starts, and the scatter advances each start, leaving ptr[k] at the
// end of bucket k.  Each pass is O(rnelem + bucket count); the passes move
// no pattern data, only element numbers.
//
// Three families of the same steps exist; the third takes its bucket count
// from the host and names its arrays differently.
#include "frame/frame.hpp"
#include "index_set_helpers.hpp"
#include "kernels/common/counting_sort.hpp"
#include "kernels/common/shape_products.hpp"

namespace fragments::indexsets {
namespace {

using pattern::AxisKey;
using pattern::outside_slots;

// ptr[0 .. nbucket] = 0 (nbucket+1 slots); nothing when nbucket < 0.
void clear_counters(int nbucket, I32 ptr) { common::clear_counts(ptr, i64{nbucket} + 1); }

// ptr[k+1] += ptr[k] for k < nbucket: counts become bucket starts.
void prefix_counters(int nbucket, I32 ptr) { common::prefix_counts(ptr, nbucket); }

// Count pass: ptr[key+1] += 1 for each element in stored order, key its
// coordinate on axis d.  With a positive axis size and stride, and neither
// of them inside the counters' reach, the two are read once and the keys
// come from the division-free path; that holds while the flat indexes are
// non-negative (keys 0 .. size-1, counters 1 .. size).  From the first
// negative flat index on, whose key may point below the counters, and for
// any other size or stride, both are read again for every element.
void count_axis_keys(int d, I32 ptr, int rnelem, CI32 rshape, CI64 rsp, CI64 s) {
    if (rnelem <= 0) return;
    i32 k = 0;
    const i32 size = rshape[d];
    const i64 stride = s[d];
    if (size > 0 && stride > 0 && outside_slots(&rshape[d], ptr, 0, size) && outside_slots(&s[d], ptr, 0, size)) {
        const AxisKey key(stride, size);
        for (; k < rnelem; ++k) {
            const i64 x = rsp[k];
            if (x < 0) break;
            const i64 slot = key(x) + 1;
            ptr[slot] = add32(ptr[slot], 1);
        }
    }
    for (; k < rnelem; ++k) {
        const i64 slot = AxisKey::plain(rsp[k], s[d], rshape[d]) + 1;
        ptr[slot] = add32(ptr[slot], 1);
    }
}

constexpr i32 kPrefetchDistance = 64;

// Scatter pass: in curperm order each element number goes to the next free
// position of its bucket in tgtperm, and that bucket's cursor (read again
// after the write) advances; stable.  The axis size and stride are read
// once on the count pass's terms and while every cursor lies inside
// tgtperm's rnelem slots (always, after a count and prefix sum over the
// same elements); from the first element outside those terms on, both are
// read again for every element.
void scatter_axis(CI32 curperm, int d, I32 ptr, int rnelem, CI32 rshape, CI64 rsp, CI64 s, I32 tgtperm) {
    if (rnelem <= 0) return;
    i32 k = 0;
    const i32 size = rshape[d];
    const i64 stride = s[d];
    if (size > 0 && stride > 0 && outside_slots(&rshape[d], ptr, 0, size) && outside_slots(&s[d], ptr, 0, size) &&
        outside_slots(&rshape[d], tgtperm, 0, rnelem - 1) && outside_slots(&s[d], tgtperm, 0, rnelem - 1)) {
        const AxisKey key(stride, size);
        // After the first pass curperm visits rsp in scattered order: fetch
        // the flat index a few elements ahead (a hint only, no semantics).
        const i32 ahead = rnelem > kPrefetchDistance ? rnelem - kPrefetchDistance : 0;
        const auto n = static_cast<std::uint32_t>(rnelem);
        for (; k < rnelem; ++k) {
            if (k < ahead) __builtin_prefetch(&rsp[curperm[k + kPrefetchDistance]]);
            const i32 e = curperm[k];
            const i64 x = rsp[e];
            if (x < 0) break;
            const i64 b = key(x);
            const i32 p = ptr[b];
            if (static_cast<std::uint32_t>(p) >= n) break;
            tgtperm[p] = e;
            ptr[b] = add32(ptr[b], 1);
        }
    }
    for (; k < rnelem; ++k) {
        const i32 e = curperm[k];
        const i64 b = AxisKey::plain(rsp[e], s[d], rshape[d]);
        const i32 p = ptr[b];
        tgtperm[p] = e;
        ptr[b] = add32(ptr[b], 1);
    }
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments;
using namespace fragments::indexsets;
using fragments::common::identity_permutation32;
using fragments::common::largest_extent;
using fragments::common::row_major_strides64;

FRAGMENTS_KERNEL(226, "iiO", largest_extent, init, nd, rshape);
FRAGMENTS_KERNEL(227, "iOO", row_major_strides64, nd, rshape, s);
FRAGMENTS_KERNEL(228, "Oi", identity_permutation32, curperm, rnelem);
// Clear the counters of a pass over axis d: rshape[d]+1 slots.
FRAGMENTS_KERNEL_BIND(229, "iOO", (int d, I32 ptr, CI32 rshape), clear_counters(rshape[d], ptr));
FRAGMENTS_KERNEL(230, "iOiOOO", count_axis_keys, d, ptr, rnelem, rshape, rsp, s);
// Prefix sum of the counters of a pass over axis d.
FRAGMENTS_KERNEL_BIND(231, "iOO", (int d, I32 ptr, CI32 rshape), prefix_counters(rshape[d], ptr));
FRAGMENTS_KERNEL(232, "OiOiOOOO", scatter_axis, curperm, d, ptr, rnelem, rshape, rsp, s, tgtperm);

FRAGMENTS_KERNEL(246, "Oi", identity_permutation32, curperm, rnelem);
FRAGMENTS_KERNEL(248, "iiO", largest_extent, init, nd, rshape);
FRAGMENTS_KERNEL(249, "iOO", row_major_strides64, nd, rshape, s);
FRAGMENTS_KERNEL_BIND(250, "iOO", (int d, I32 ptr, CI32 rshape), clear_counters(rshape[d], ptr));
FRAGMENTS_KERNEL(251, "iOiOOO", count_axis_keys, d, ptr, rnelem, rshape, rsp, s);
FRAGMENTS_KERNEL_BIND(252, "iOO", (int d, I32 ptr, CI32 rshape), prefix_counters(rshape[d], ptr));
FRAGMENTS_KERNEL(253, "OiOiOOOO", scatter_axis, curperm, d, ptr, rnelem, rshape, rsp, s, tgtperm);

// The largest of init and rshape[1 .. nd-1]: axis 0 left out.
FRAGMENTS_KERNEL_BIND(309, "iiO", (int init, int nd, CI32 rshape), common::largest_extent_from(1, init, nd, rshape));
FRAGMENTS_KERNEL(310, "iOO", row_major_strides64, nd, rshape, rstrides);
FRAGMENTS_KERNEL(311, "Oi", identity_permutation32, perm, rnelem);
FRAGMENTS_KERNEL(312, "iO", clear_counters, nbucket, ptr);
// Third family: count with the strides before the flat indexes.
FRAGMENTS_KERNEL_BIND(313, "iOiOOO", (int d, I32 ptr, int rnelem, CI32 rshape, CI64 rstrides, CI64 sp),
                      count_axis_keys(d, ptr, rnelem, rshape, sp, rstrides));
FRAGMENTS_KERNEL(314, "iO", prefix_counters, nbucket, ptr);
// Third family: scatter from perm into perm2.
FRAGMENTS_KERNEL_BIND(315, "iOOOiOOO", (int d, CI32 perm, I32 perm2, I32 ptr, int rnelem, CI32 rshape, CI64 rstrides,
                                        CI64 sp),
                      scatter_axis(perm, d, ptr, rnelem, rshape, sp, rstrides, perm2));
