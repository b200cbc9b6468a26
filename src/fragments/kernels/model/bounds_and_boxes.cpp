// Bound vectors of a domain and the 5-axis box of two matched axes.
//
// A domain gives its bounds as a scalar pair, dense values in flat order, or
// listed entries addressed by the rows of a multi-index table; the kernels
// here write them into float64 vectors with one entry per element of the
// constrained expression (flat, row-major).  Entries a kernel does not name
// keep the host's values; an entry named twice takes the later values.
// Flat indexes of listed entries are 32-bit sums of 32-bit products.
//
// The box is built by the host in this order:
//
//     dim = (1, n, 1, n, 1); stride[4] = 1
//     box_sizes_before(axis1); box_sizes_between(axis1, axis2); box_sizes_after(axis2)
//     box_strides(dim, stride)
#include "frame/frame.hpp"
#include "kernels/common/five_axis_box.hpp"

namespace fragments::model {
namespace {

// Flat index of row t of a multi-index table under int32 strides st[k]
// (any indexable of int32): the 32-bit sum over the first nd columns.
template <class Strides>
inline i32 flat_index32(CI32x2 table, i32 t, int nd, const Strides& st) noexcept {
    i32 f = 0;
    for (int k = 0; k < nd; ++k) f = add32(f, mul32(st[k], table(t, k)));
    return f;
}

// Bound vectors from domain bounds, tested in this order: a scalar pair
// broadcast over nelem entries; `bypass`, which writes nothing; listed
// entries at the rows of `domsp` (one per entry of `domlb`), their flat
// indexes from the expression's shape held on ri32 at `shape`; dense values
// for nelem entries.  The listed path takes nd int32 strides of scratch;
// with no axes every entry has flat index 0 and no scratch is taken.
void domain_bounds(F64 bl, F64 bu, int bypass, CF64 domlb, int domscalar, CI32x2 domsp, CF64 domub, int nd,
                   int nelem, CI32 ri32, int shape) {
    if (domscalar) {
        for (i32 k = 0; k < nelem; ++k) {
            bl[k] = domlb[0];
            bu[k] = domub[0];
        }
        return;
    }
    if (bypass) return;
    if (domsp.data) {
        auto write_listed = [&](const auto& st) {
            for (i32 t = 0; t < domlb.n; ++t) {
                const i32 f = flat_index32(domsp, t, nd, st);
                bl[f] = domlb[t];
                bu[f] = domub[t];
            }
        };
        if (nd <= 0) {  // no axes: every entry is element 0
            write_listed(CI32{});
            return;
        }
        // Row-major int32 strides of the stacked shape, last one 1.
        Scratch<i32> st(nd);
        const auto dims = piece(ri32, shape);
        st[nd - 1] = 1;
        for (int k = nd - 2; k >= 0; --k) st[k] = mul32(st[k + 1], dims[k + 1]);
        write_listed(st);
        return;
    }
    for (i32 k = 0; k < nelem; ++k) {
        bl[k] = domlb[k];
        bu[k] = domub[k];
    }
}

// One bound scattered to the rows of `domsp` under the host's strides;
// an absent table writes nothing.
void scattered_bound(F64 b, CF64 dombnd, CI32x2 domsp, int nd, CI32 stride) {
    for (i32 t = 0; t < domsp.rows; ++t) b[flat_index32(domsp, t, nd, stride)] = dombnd[t];
}

// bnd[0 .. n-1] = 0.0.
void zero_bounds(F64 bnd, int n) {
    if (n > 0) fill(bnd, 0, 0.0, n);
}

}  // namespace
}  // namespace fragments::model

using namespace fragments::model;

FRAGMENTS_KERNEL(70, "OOiOiOOiiOi", domain_bounds, bl, bu, bypass, domlb, domscalar, domsp, domub, nd, nelem, ri32, shape);
FRAGMENTS_KERNEL(78, "iOO", fragments::common::box_sizes_before, axis, dim, shape);
FRAGMENTS_KERNEL(79, "iiOO", fragments::common::box_sizes_between, axis1, axis2, dim, shape);
FRAGMENTS_KERNEL(80, "iOiO", fragments::common::box_sizes_after, axis, dim, nd, shape);
FRAGMENTS_KERNEL(81, "OO", fragments::common::box_strides, dim, stride);
FRAGMENTS_KERNEL(82, "Oi", zero_bounds, bnd, n);
FRAGMENTS_KERNEL(105, "OOOiO", scattered_bound, b, dombnd, domsp, nd, stride);
