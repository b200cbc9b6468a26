// Block moves and fills of record pieces that several record kernels share.
#pragma once

#include "frame/frame.hpp"

namespace fragments::records {

// ri32[shapepos + k] = shape[k] for k < nd.
inline void push_shape(int nd, I32 ri32, CI32 shape, int shapepos) { copy_forward(ri32, shapepos, shape, 0, nd); }

// Zero a coefficient piece: rf64[rcof + k] = 0.0 for k < rnnz.
inline void zero_coefficients(int rcof, F64 rf64, int rnnz) { fill(rf64, rcof, 0.0, rnnz); }

// Block move of nd int32 entries from the operand to the result stack.
inline void move_int32_block(int nd, I32 ri32, int rshape, int shape, CI32 wi32) {
    copy_forward(ri32, rshape, wi32, shape, nd);
}

// The nelem flat indexes of a sparse record, operand to result stack; a
// dense record (hassp = 0) has none.
inline void move_sparsity(int hassp, int nelem, I64 ri64, int rsp, int sp, CI64 wi64) {
    if (hassp) copy_forward(ri64, rsp, wi64, sp, nelem);
}

// A pointer piece of n equal elements: a[pos + k] = k * step for k = 0 .. n
// (n + 1 entries, none when n < 0).  Positions and products wrap in 32 bits;
// the counter is 64-bit so that n = INT_MAX ends.
inline void write_pointer_run(I32 a, int pos, int n, int step) {
    for (i64 k = 0; k <= n; ++k) a[add32(pos, low32(k))] = mul32(low32(k), step);
}

// dst[dpos + k] = src[spos + k] for k = 0 .. n, entry by entry in ascending
// order (one array may be passed as both), positions wrapping in 32 bits.
inline void copy_pointer_run(I32 dst, int dpos, CI32 src, int spos, int n) {
    for (i64 k = 0; k <= n; ++k) dst[add32(dpos, low32(k))] = src[add32(spos, low32(k))];
}

}  // namespace fragments::records
