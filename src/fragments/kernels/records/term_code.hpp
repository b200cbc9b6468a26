// The scaling suffix of parameter code, shared by every operator that
// copies terms scaled by a constant (products with constant matrices,
// weighted sums).
#pragma once

#include "frame/frame.hpp"

namespace fragments::records {

// Copies the atoms [u0, u1) of a term's program from the operand stacks to
// the result's code pieces from atom position a on, then appends the scaling
// suffix (2, v)(5); the float slot beside the (5) is left alone.  Returns
// the atom position after the suffix, which the caller stores as the term's
// code pointer.  Positions are 32-bit and wrap.
inline i32 append_scaled_program(I32 ri32, F64 rf64, int rcode, int rcconst, i32 a, CI32 wi32, CF64 wf64,
                                 int code, int cconst, i32 u0, i32 u1, f64 v) {
    for (i32 u = u0; u < u1; ++u) {
        ri32[add32(rcode, a)] = wi32[add32(code, u)];
        rf64[add32(rcconst, a)] = wf64[add32(cconst, u)];
        a = add32(a, 1);
    }
    ri32[add32(rcode, a)] = 2;
    rf64[add32(rcconst, a)] = v;
    ri32[add32(rcode, add32(a, 1))] = 5;
    return add32(a, 2);
}

}  // namespace fragments::records
