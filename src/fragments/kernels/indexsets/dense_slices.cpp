// Slices of dense index arrays whose entries are int32 native indexes: the
// int64 row-major strides of a shape, the flat offset of one multi-index,
// the element count of a box (firsta inclusive, lasta exclusive) and the
// gather of the box's entries in row-major order of the box.
//
// Width rule: strides are int64 (each shape entry widened before the
// product); the flat offset of a multi-index keeps a 32-bit running sum of
// 64-bit products; the gather walks with int32 strides and offsets.
#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/indexsets/box_gather.hpp"

namespace fragments::indexsets {
namespace {

// init + Σ idxa[k]·strides[k] over k < nd: each product formed in 64 bits,
// the sum held in 32 bits (the low 32 bits of the exact sum).
int multi_index_offset(CI32 idxa, int init, int nd, CI64 strides) {
    i32 s = init;
    for (int k = 0; k < nd; ++k) s = add32(s, low32(mul64(idxa[k], strides[k])));
    return s;
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments;
using namespace fragments::indexsets;
using fragments::common::row_major_strides64;
using fragments::common::whole_shape_product;
using fragments::indexsets::box::box_size;

FRAGMENTS_KERNEL(273, "iOO", row_major_strides64, nd, shape, strides);
FRAGMENTS_KERNEL(274, "OiiO", multi_index_offset, idxa, init, nd, strides);
FRAGMENTS_KERNEL(275, "OOii", box_size, firsta, lasta, nd, size);
FRAGMENTS_KERNEL(276, "OOOiOOi", box::gather_box<i32>, firsta, lasta, nativeidxs, nd, shape, sliceidxs, slicesize);
FRAGMENTS_KERNEL_BIND(277, "Oi", (CI32 shape, int start), whole_shape_product(start, shape));
FRAGMENTS_KERNEL_BIND(278, "Oi", (CI32 shape, int start), whole_shape_product(start, shape));
