// Shape and index arithmetic of the index sets: element counts of axis
// ranges (32-bit and 64-bit), result shapes built by copying, inserting and
// removing axes, the int64 identity permutation, conversions between
// multi-indexes and row-major flat indexes, and the join of two index lists.
//
// Flat indexes are int64; splitting one divides by each axis size widened to
// 64 bits, truncating toward zero (a negative flat index keeps its sign in
// the remainders).  Every kernel is one loop over at most a shape's axes or
// a list's entries.
#include "frame/frame.hpp"
#include "kernels/common/shape_axes.hpp"
#include "kernels/common/shape_products.hpp"

namespace fragments::indexsets {
namespace {

using common::product_of_range;

// rshape[i] = shape[i] for axis < i < n.
void copy_axes_after(int axis, int n, I32 rshape, CI32 shape) {
    for (i64 i = i64{axis} + 1; i < n; ++i) rshape[i] = shape[i];
}

// rshape[i+1] = shape[i] for axis < i < len: the axes behind `axis` moved
// up one place, leaving rshape[axis+1] for a new axis.
void copy_axes_shifted_up(int axis, I32 rshape, CI32 shape) {
    for (i64 i = i64{axis} + 1; i < shape.n; ++i) rshape[i + 1] = shape[i];
}

// perm[i] = i for i < n, as int64.
void identity_permutation64(int n, I64 perm) {
    for (int i = 0; i < n; ++i) perm[i] = i;
}

// Horner's rule from the outer axes in: f = prefix, then
// f = f × shape[k] + key[k] for k = 1 .. len(key)−1.  With prefix = key[0]
// this is the row-major flat index of `key`; key[0] and shape[0] are unread.
long long linearise_forward(CI32 key, long long prefix, CI32 shape) {
    i64 f = prefix;
    for (int k = 1; k < key.n; ++k) f = add64(mul64(f, i64{shape[k]}), i64{key[k]});
    return f;
}

// Horner's rule from the inner axes out: f = init, then
// f = f × shape[k+1] + indexes[k] for k = nd−2 down to 0, so that indexes[k]
// pairs with shape[k+1]: the first-coordinate-fastest index of
// (indexes[0], ..., indexes[nd−2], init) in the box shape[1..nd−1].
long long linearise_backward(CI32 indexes, long long init, int nd, CI32 shape) {
    i64 f = init;
    if (nd < 2) return f;
    for (int k = nd - 2; k >= 0; --k) f = add64(mul64(f, i64{shape[k + 1]}), i64{indexes[k]});
    return f;
}

// Peel the coordinates of axes last .. 1 off a flat index into out[d]
// (remainder narrowed to int32) and return what is left, the coordinate of
// axis 0 for a flat index inside the shape.
i64 split_inner_axes(i64 pos, int last, I32 out, CI32 shape) {
    for (int d = last; d >= 1; --d) {
        out[d] = low32(rem64(pos, i64{shape[d]}));
        pos = div64(pos, i64{shape[d]});
    }
    return pos;
}

// The multi-index of `pos` in `shape` into dest; nothing for an empty shape.
void split_flat_index(I32 dest, long long pos, CI32 shape) {
    if (shape.n < 1) return;
    const i64 outer = split_inner_axes(pos, shape.n - 1, dest, shape);
    dest[0] = low32(outer);
}

// The same into res, except that res[0] is written for an empty shape too
// (then with pos itself).
void split_flat_index_into_first(long long pos, I32 res, CI32 shape) {
    const i64 outer = split_inner_axes(pos, shape.n - 1, res, shape);
    res[0] = low32(outer);
}

// Coordinates of axes nd−1 .. 1 into k (k[0] untouched); returns the rest.
long long split_inner_coordinates(I32 k, int nd, long long pos, CI32 shape) {
    if (nd < 2) return pos;
    return split_inner_axes(pos, nd - 1, k, shape);
}

// r[k] = set1[k]: the first list at the front of the joined list.
void join_first_list(I32 r, CI32 set1) {
    for (int k = 0; k < set1.n; ++k) r[k] = set1[k];
}

// r[len(set1) + k] = set2[k]: the second list behind the first (set1's
// entries are not read, only its length).
void join_second_list(I32 r, CI32 set1, CI32 set2) {
    const i64 o = set1.n;
    for (int k = 0; k < set2.n; ++k) r[o + k] = set2[k];
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments;
using namespace fragments::indexsets;
using fragments::common::copy_axes_shifted_down;
using fragments::common::copy_leading_axes;
using fragments::common::leading_product;
using fragments::common::product_between;
using fragments::common::row_major_strides64;
using fragments::common::whole_shape_product;

FRAGMENTS_KERNEL_BIND(146, "iiO", (int init, int n, CI32 shape), common::leading_product(n, init, shape));
// init × shape[j+1] × ... × shape[len−1]: with 0 ≤ j < len the row-major
// stride of axis j, with j = −1 the whole element count.
FRAGMENTS_KERNEL_BIND(147, "iiO", (int init, int j, CI32 shape), product_of_range(init, shape, i64{j} + 1, shape.n));
FRAGMENTS_KERNEL(148, "iOO", copy_leading_axes, n, rshape, shape);
FRAGMENTS_KERNEL(149, "iOO", copy_axes_shifted_up, axis, rshape, shape);
FRAGMENTS_KERNEL(151, "iO", identity_permutation64, n, perm);
FRAGMENTS_KERNEL(152, "iOO", copy_leading_axes, n, rshape, shape);
FRAGMENTS_KERNEL(153, "iiOO", copy_axes_after, axis, n, rshape, shape);
FRAGMENTS_KERNEL(154, "iOO", copy_axes_shifted_down, axis, rshape, shape);
FRAGMENTS_KERNEL_BIND(155, "iiO", (int init, int n, CI32 shape), common::leading_product(n, init, shape));
// init × shape[k] for j < k < limit.
FRAGMENTS_KERNEL_BIND(156, "iiiO", (int init, int j, int limit, CI32 shape),
                      product_of_range(init, shape, i64{j} + 1, limit));
FRAGMENTS_KERNEL_BIND(157, "iiO", (int init, int j, CI32 shape), product_of_range(init, shape, i64{j} + 1, shape.n));
FRAGMENTS_KERNEL_BIND(159, "iiO", (int init, int n, CI32 shape), common::leading_product(n, init, shape));
FRAGMENTS_KERNEL_BIND(160, "iiiO", (int init, int j, int limit, CI32 shape),
                      product_of_range(init, shape, i64{j} + 1, limit));
FRAGMENTS_KERNEL_BIND(161, "iiO", (int init, int j, CI32 shape), product_of_range(init, shape, i64{j} + 1, shape.n));
FRAGMENTS_KERNEL_BIND(166, "OL", (CI32 shape, long long start), common::whole_shape_product64(start, shape));
FRAGMENTS_KERNEL(189, "iO", whole_shape_product, init, shape);
// start × every entry of `shape`, in 32 bits, the start value last.
FRAGMENTS_KERNEL_BIND(192, "Oi", (CI32 shape, int start), product_of_range(start, shape, 0, shape.n));
FRAGMENTS_KERNEL(202, "iiO", leading_product, count, init, shape);
FRAGMENTS_KERNEL_BIND(203, "iiiO", (int axis, int end, int init, CI32 shape),
                      common::product_between(axis, init, end, shape));
FRAGMENTS_KERNEL(204, "iiiO", product_between, axis, init, limit, shape);
FRAGMENTS_KERNEL_BIND(284, "OL", (CI32 shape, long long start), common::whole_shape_product64(start, shape));
FRAGMENTS_KERNEL(285, "OLO", linearise_forward, key, prefix, shape);
FRAGMENTS_KERNEL(286, "OLO", split_flat_index, dest, pos, shape);
FRAGMENTS_KERNEL(287, "OiLO", split_inner_coordinates, k, nd, pos, shape);
FRAGMENTS_KERNEL(288, "LOO", split_flat_index_into_first, pos, res, shape);
FRAGMENTS_KERNEL(289, "iOO", row_major_strides64, nd, shape, st);
FRAGMENTS_KERNEL(290, "OO", join_first_list, r, set1);
FRAGMENTS_KERNEL(291, "OOO", join_second_list, r, set1, set2);
FRAGMENTS_KERNEL_BIND(292, "OL", (CI32 dims, long long start), common::whole_shape_product64(start, dims));
FRAGMENTS_KERNEL(316, "OLiO", linearise_backward, indexes, init, nd, shape);
FRAGMENTS_KERNEL(317, "OLiO", linearise_backward, indexes, init, nd, shape);
