// Shape arithmetic of the model: element counts of a shape or of a range of
// its axes, the largest extent, row-major strides in 64 and 32 bits, and the
// identity permutation that starts a counting sort.
//
// Every reducer folds the selected entries into the caller's start value
// (1 for a plain product, an earlier result to chain ranges) in wrapping
// 32-bit arithmetic.  All kernels are single loops over at most nd entries.
#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"

namespace fragments::model {
namespace {

using namespace fragments;
using namespace fragments::common;

// init × shape[k] for 0 ≤ k < count, skipping axis1 and axis2 (an axis
// named twice is skipped once; one outside the range skips nothing).
int product_without_two_axes(int axis1, int axis2, int count, int init, CI32 shape) {
    int p = init;
    for (int k = 0; k < count; ++k)
        if (k != axis1 && k != axis2) p = mul32(p, shape[k]);
    return p;
}

// (before × the sizes ahead of `axis`, beyond × the sizes behind it,
// entire × all nd sizes); the axis itself is in neither of the first two.
std::tuple<int, int, int> products_around_axis(int axis, int before, int beyond, int entire, int nd,
                                               CI32 shape) {
    const int ahead = product_of_range(before, shape, 0, axis);
    const int behind = product_of_range(beyond, shape, i64{axis} + 1, nd);
    const int whole = product_of_range(entire, shape, 0, nd);
    return {ahead, behind, whole};
}


// int32 row-major strides below a last stride the caller preset:
// strides[k] = strides[k+1] × shape[k+1] for k = nd−2 down to 0.
void row_major_strides32(int nd, CI32 shape, I32 strides) {
    if (nd < 2) return;
    for (int k = nd - 2; k >= 0; --k) strides[k] = mul32(strides[k + 1], shape[k + 1]);
}

// The same with the last stride set to 1 first: plain row-major strides.
void unit_row_major_strides32(int nd, CI32 shape, I32 strides) {
    if (nd < 1) return;
    strides[nd - 1] = 1;
    row_major_strides32(nd, shape, strides);
}


}  // namespace
}  // namespace fragments::model

using namespace fragments::model;
using namespace fragments::common;

FRAGMENTS_KERNEL(33, "iOO", row_major_strides64, nd, shape, strides);
// The same product started from count itself: count × the count entries
// (for a shape of nd axes, nd × its element count).  count < 1 gives count.
FRAGMENTS_KERNEL_BIND(35, "iOi", (int count, CI32 ri32, int rshape), stack_leading_product(count, count, rshape, ri32));
FRAGMENTS_KERNEL(43, "iOO", unit_row_major_strides32, nd, shape, strides);
FRAGMENTS_KERNEL(44, "iO", whole_shape_product, init, shape);
FRAGMENTS_KERNEL(46, "iOO", row_major_strides32, nd, shape, strides);
// init × shape[1] × ... × shape[len−1]: the element count without axis 0.
FRAGMENTS_KERNEL_BIND(47, "iO", (int init, CI32 shape), product_of_range(init, shape, 1, shape.n));
FRAGMENTS_KERNEL(48, "iiO", leading_product, count, init, shape);
FRAGMENTS_KERNEL(49, "iiiO", product_between, axis, init, limit, shape);
FRAGMENTS_KERNEL(52, "iOO", unit_row_major_strides32, nd, shape, strides);
FRAGMENTS_KERNEL(53, "iO", whole_shape_product, init, shape);
FRAGMENTS_KERNEL(55, "iiO", largest_extent, init, nd, shape);
FRAGMENTS_KERNEL(56, "Oi", identity_permutation32, curperm, n);
FRAGMENTS_KERNEL(60, "iiO", leading_product, count, init, shape);
FRAGMENTS_KERNEL(61, "iiiO", product_between, axis, init, limit, shape);
FRAGMENTS_KERNEL(63, "iiO", leading_product, count, init, shape);
FRAGMENTS_KERNEL_BIND(64, "iiiO", (int axis, int end, int init, CI32 shape),
                      common::product_between(axis, init, end, shape));
FRAGMENTS_KERNEL_BIND(65, "iiiO", (int axis, int end, int init, CI32 shape),
                      common::product_between(axis, init, end, shape));
// init × ri32[rshape] × ... × ri32[rshape+count−1]: a shape held on the
// result stack.
FRAGMENTS_KERNEL_BIND(68, "iiOi", (int count, int init, CI32 ri32, int rshape),
                      stack_leading_product(init, count, rshape, ri32));
FRAGMENTS_KERNEL(77, "iiiiO", product_without_two_axes, axis1, axis2, count, init, shape);
FRAGMENTS_KERNEL(89, "iiO", leading_product, count, init, shape);
FRAGMENTS_KERNEL(90, "iiO", leading_product, count, init, shape);
FRAGMENTS_KERNEL(91, "iiiO", product_between, axis, init, limit, shape);
FRAGMENTS_KERNEL(96, "iiiiiO", products_around_axis, axis, before, beyond, entire, nd, shape);
FRAGMENTS_KERNEL_BIND(103, "iiO", (int init, int n, CI32 shape), common::leading_product(n, init, shape));
FRAGMENTS_KERNEL(104, "iOO", row_major_strides32, nd, shape, stride);
FRAGMENTS_KERNEL(106, "iOO", row_major_strides32, nd, shape, stride);
