// Shapes brought to a common rank before operands of different ranks are
// combined: the smallest and largest rank among the operands, a shape
// copied into a target (a plain int32 array or one row of the shape table)
// with its remaining axes filled with 1, and the product of a shape's
// leading entries.
//
// Host order, per operand of rank r into a target of rank nd:
//     (maxnd, minnd) = 581 over the operands' ranks (start values: operand 0's)
//     582 then 583, or 584 then 585 (table row), or 591/593 with n = r then
//     592/594 with pos = r
// A copy's source rank is its array's length (582, 584) or n (591, 593);
// 583 and 585 read only the length of their source, never its entries.
//
// Widths: 32-bit ints throughout; the leading product wraps.
#include "kernels/common/shape_axes.hpp"
#include "kernels/common/shape_products.hpp"

#include <algorithm>
#include <tuple>

namespace fragments::structure {
namespace {

// The rank range folded over nds[1 .. n-1] from the host's start values
// (entry 0 is never read).
std::tuple<int, int> rank_range(int maxnd, int minnd, int n, CI32 nds) {
    for (i32 k = 1; k < n; ++k) {
        minnd = std::min(minnd, nds[k]);
        maxnd = std::max(maxnd, nds[k]);
    }
    return {maxnd, minnd};
}

// shapes[row][k] = shp[k] for k < len(shp).
void copy_into_row(int row, I32x2 shapes, CI32 shp) {
    for (i32 k = 0; k < shp.n; ++k) shapes(row, k) = shp[k];
}

// shapes[row][k] = 1 for len(shp) <= k < nd; an absent shp has length 0.
void pad_row(int row, int nd, I32x2 shapes, CI32 shp) {
    for (i32 k = shp.n; k < nd; ++k) shapes(row, k) = 1;
}

}  // namespace
}  // namespace fragments::structure

using namespace fragments;
using namespace fragments::structure;
using fragments::common::copy_leading_axes;
using fragments::common::leading_product;
using fragments::common::unit_axes;

FRAGMENTS_KERNEL(581, "iiiO", rank_range, maxnd, minnd, n, nds);
FRAGMENTS_KERNEL_BIND(582, "OO", (CI32 s, I32 shape), copy_leading_axes(s.n, shape, s));
FRAGMENTS_KERNEL_BIND(583, "iOO", (int nd, CI32 s, I32 shape), unit_axes(s.n, nd, shape));
FRAGMENTS_KERNEL(584, "iOO", copy_into_row, row, shapes, shp);
FRAGMENTS_KERNEL(585, "iiOO", pad_row, row, nd, shapes, shp);
FRAGMENTS_KERNEL_BIND(586, "iOi", (int n, CI32 shape, int size), leading_product(n, size, shape));
FRAGMENTS_KERNEL_BIND(591, "iOO", (int n, CI32 sh, I32 shape), copy_leading_axes(n, shape, sh));
FRAGMENTS_KERNEL_BIND(592, "iiO", (int nd, int pos, I32 shape), unit_axes(pos, nd, shape));
FRAGMENTS_KERNEL_BIND(593, "iOO", (int n, CI32 sh, I32 shape), copy_leading_axes(n, shape, sh));
FRAGMENTS_KERNEL_BIND(594, "iiO", (int nd, int pos, I32 shape), unit_axes(pos, nd, shape));
