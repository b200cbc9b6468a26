// Programs of parameter code on a pair of stacks: atom k of a program is the
// opcode at code[k] on an int32 stack with its constant at cconst[k] on a
// float64 stack.  Copying a program's atoms and appending the scaling
// suffix are shared by every family that moves coded terms (records,
// model, products, sums).  Positions wrap in 32 bits, as Piece does.
#pragma once

#include <type_traits>

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"

namespace fragments::common {

// The end of an atom range: a number, or a callable that reads the end
// again before every atom, for callers whose rule is to read a stack value
// where it is used.
template <class End>
constexpr i32 atom_bound(const End& end) {
    if constexpr (std::is_invocable_v<const End&>)
        return end();
    else
        return end;
}

// Copies the atoms [first, last) of a program, opcode then constant, atom
// by atom in ascending order, to out_code / out_cconst from position at on.
// Returns the position after the last atom copied (at itself when the range
// is empty).
template <class End>
inline i32 copy_atoms(Piece<i32> out_code, Piece<f64> out_cconst, i32 at, Piece<const i32> code,
                      Piece<const f64> cconst, i32 first, End last) {
    for (i32 a = first; a < atom_bound(last); ++a) {
        out_code[at] = code[a];
        out_cconst[at] = cconst[a];
        at = add32(at, 1);
    }
    return at;
}

// Copies the atoms [u0, u1) of a term's program from the operand stacks to
// the result's code pieces from atom position a on, then appends the scaling
// suffix (op_const, v)(op_multiply); the float slot beside the multiply is
// left alone.  Returns the atom position after the suffix, which the caller
// stores as the term's code pointer.
inline i32 append_scaled_program(I32 ri32, F64 rf64, int rcode, int rcconst, i32 a, CI32 wi32, CF64 wf64,
                                 int code, int cconst, i32 u0, i32 u1, f64 v) {
    const auto out_code = piece(ri32, rcode);
    const auto out_cconst = piece(rf64, rcconst);
    a = copy_atoms(out_code, out_cconst, a, piece(wi32, code), piece(wf64, cconst), u0, u1);
    out_code[a] = op_const;
    out_cconst[a] = v;
    out_code[add32(a, 1)] = op_multiply;
    return add32(a, 2);
}

}  // namespace fragments::common
