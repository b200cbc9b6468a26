// Block moves and fills of record pieces that several record kernels share;
// every move follows the rule of kernels/common/block_copies.hpp.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/block_copies.hpp"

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

// The pointer-run moves live with the block-copy rule.
using common::copy_pointer_run;
using common::write_pointer_run;

}  // namespace fragments::records
