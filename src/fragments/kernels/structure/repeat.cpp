// Repeat: an operand record tiled n times along one axis.  With the
// operand's shape read as blocks (d0, d1, d2) around the axis, the result
// has blocks (d0, n·d1, d2): within each outer block the operand's d1·d2
// elements are laid down n times, one copy after the other.  Its size is
// known in advance (n times the operand's elements, terms and atoms), so
// one build pass writes the whole record from element, term and atom 0.
//
// Host order:
//     d0 = 425(1, axis, shape, wi32);  d2 = 426(1, axis, nd, shape, wi32);
//     d1 = wi32[shape + axis];  reserve n times the operand;  427
// 427 writes rptr[0] and, when rncodeatom != 0, rcodeptr[0]; programs are
// copied when the operand is coded (no zero programs).
//
// Widths: element numbers and positions int32, wrapping; a sparse
// operand's flat indexes and their split into (block, axis, inner) int64.
#include "kernels/common/shape_products.hpp"
#include "kernels/structure/element_walk.hpp"

namespace fragments::structure {
namespace {

// Repeat, build.  Linear in the result plus one scan of a sparse operand's
// flat indexes to find its outer blocks.
//
//   cconst, code, codeptr, cof, nidxs, ptr, shape, sp   operand pieces
//   hassp, ncodeatom, nd, nelem               operand header
//   d0, d1, d2, axis, n, rd1                  blocks of the operand's shape, the axis, copies, n·d1
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr, rshape, rsp   result pieces, written from slot 0
//   rncodeatom                                nonzero: the result is coded
void repeat_build(int cconst, int code, int codeptr, int cof, int d0, int d1, int d2, int axis, int hassp, int n,
                  int ncodeatom, int nd, int nelem, int nidxs, int ptr, int rcconst, int rcode, int rcodeptr, int rcof,
                  int rd1, F64 rf64, I32 ri32, I64 ri64, int rncodeatom, int rnidxs, int rptr, int rshape, int rsp,
                  int shape, int sp, CF64 wf64, CI32 wi32, CI64 wi64) {
    const auto out_shape = piece(ri32, rshape);
    const auto in_shape = piece(wi32, shape);
    for (int k = 0; k < nd; ++k) out_shape[k] = in_shape[k];
    out_shape[axis] = rd1;

    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst};
    sink.open(rncodeatom != 0);

    if (hassp) {
        // Runs of stored elements sharing an outer block, each laid down n times.
        const auto flat = piece(wi64, sp);
        const i64 block = mul64(d1, d2);
        i32 e0 = 0;
        while (e0 < nelem) {
            const i64 next_block = mul64(add64(div64(flat[e0], block), 1), block);
            i32 e1 = add32(e0, 1);
            while (e1 < nelem && flat[e1] < next_block) e1 = add32(e1, 1);
            for (i32 r = 0; r < n; ++r) {
                for (i32 e = e0; e < e1; ++e) {
                    const i64 x = flat[e];
                    const i64 s = div64(x, block), d = rem64(div64(x, d2), d1), inner = rem64(x, d2);
                    sink.take(src, e);
                    sink.close(add64(inner, mul64(add64(add64(d, mul64(r, d1)), mul64(s, rd1)), d2)));
                }
            }
            e0 = e1;
        }
        return;
    }
    const i32 run = mul32(d1, d2);
    for (i32 j = 0; j < d0; ++j) {
        const i32 first = mul32(j, run);
        for (i32 r = 0; r < n; ++r) {
            for (i32 c = 0; c < run; ++c) {
                sink.take(src, add32(first, c));
                sink.close();
            }
        }
    }
}

}  // namespace
}  // namespace fragments::structure

using namespace fragments::structure;
using fragments::common::stack_leading_product;
using fragments::common::stack_trailing_product;

FRAGMENTS_KERNEL(425, "iiiO", stack_leading_product, acc, n, shape, wi32);
FRAGMENTS_KERNEL(426, "iiiiO", stack_trailing_product, acc, axis, nd, shape, wi32);
FRAGMENTS_KERNEL(427, "iiiiiiiiiiiiiiiiiiiiOOOiiiiiiiOOO", repeat_build,
                 cconst, code, codeptr, cof, d0, d1, d2, axis, hassp, n, ncodeatom, nd, nelem, nidxs, ptr, rcconst,
                 rcode, rcodeptr, rcof, rd1, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, rshape, rsp, shape, sp, wf64,
                 wi32, wi64);
