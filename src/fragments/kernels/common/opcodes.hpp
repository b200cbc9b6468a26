// The opcodes of parameter code.  A term's program is postfix: each atom is
// an int32 opcode with a float64 constant at the same index, and a
// well-formed program leaves exactly one value on the evaluation stack.
#pragma once

#include "frame/array.hpp"

namespace fragments::common {

// An inline namespace, so that a file can take the opcode names alone:
// `using namespace common::opcodes;`.
inline namespace opcodes {

enum Opcode : i32 {
    op_noop = 0,        // nothing
    op_param = 1,       // push parameter value number trunc(constant)
    op_const = 2,       // push the constant
    op_add = 3,         // pop the top, add it to the new top
    op_negate = 4,      // negate the top
    op_multiply = 5,    // pop the top, multiply the new top by it
    op_reciprocal = 6,  // replace the top by its reciprocal
    op_sum = 8,         // replace the top trunc(constant) values by their sum
    op_zero_marker = 10,  // a folded term's sole atom (constant 0.0); evaluators skip it
};

}  // namespace opcodes
}  // namespace fragments::common
