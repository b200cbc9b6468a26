// Pair code: parameter code in which every atom is two int32 words, its
// opcode at word 2k and its argument at word 2k+1, with the float64
// constant of atom k at consts[k].  The argument is the parameter value
// index of a push-parameter atom, the count of a sum atom and the constant's
// index of a push-constant atom (which relocation shifts; evaluation takes
// the constant by the atom's own number instead).
//
// Program i is the words [ptr[i], ptr[i+1]).  The evaluation stack is xf64
// from stackbase, slot k at stackbase + k (32-bit sums), and is carried from
// one program to the next: each program starts at the depth the previous one
// left and adds its top value to target[pos + i].  Nothing is checked.
// O(words) for both kernels.
#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"

namespace fragments::model {
namespace {

using namespace fragments::common;

// Adds shift to the argument of every push-constant atom among the first
// `size` words.
void relocate_pair_code(I32 code, int shift, int size) {
    for (i64 w = 0; w < size; w += 2)
        if (code[w] == op_const) code[w + 1] = add32(code[w + 1], shift);
}

// Runs the atoms at words w0, w0+2, ... below w1 on the stack at depth d;
// returns the depth left.  Opcodes without an effect are passed over.
inline i32 run_pair_program(CF64 P, CI32 code, CF64 consts, i64 w0, i64 w1, Piece<f64> x, i32 d) noexcept {
    for (i64 w = w0; w < w1; w += 2) {
        const i32 arg = code[w + 1];
        switch (code[w]) {
            case op_param:
                x[d] = P[arg];
                d = add32(d, 1);
                break;
            case op_const:  // the atom's own constant, whatever its argument
                x[d] = consts[w / 2];
                d = add32(d, 1);
                break;
            case op_add:
                x[sub32(d, 2)] = x[sub32(d, 2)] + x[sub32(d, 1)];
                d = sub32(d, 1);
                break;
            case op_negate:
                x[sub32(d, 1)] = -x[sub32(d, 1)];
                break;
            case op_multiply:
                x[sub32(d, 2)] = x[sub32(d, 2)] * x[sub32(d, 1)];
                d = sub32(d, 1);
                break;
            case op_reciprocal:
                x[sub32(d, 1)] = 1.0 / x[sub32(d, 1)];
                break;
            case op_sum:  // the top arg values replaced by their sum; arg <= 0 pushes 0.0
                if (arg <= 0) {
                    x[d] = 0.0;
                    d = add32(d, 1);
                } else {
                    const i32 lo = sub32(d, arg);
                    double s = 0.0;
                    for (i32 k = lo; k != d; k = add32(k, 1)) s += x[k];
                    x[lo] = s;
                    d = add32(lo, 1);
                }
                break;
            default:
                break;
        }
    }
    return d;
}

// Evaluates programs 0 .. len(ptr)-2 in turn, each adding its top value to
// target[pos + i] and leaving it on the stack.  Returns the final depth.
int evaluate_pair_code(CF64 P, CI32 code, CF64 consts, int pos, CI32 ptr, int stackbase, int stackdepth, F64 target,
                       F64 xf64) {
    const auto x = piece(xf64, stackbase);
    const auto out = piece(target, pos);
    i32 d = stackdepth;
    for (i32 i = 0; i + 1 < ptr.n; ++i) {
        d = run_pair_program(P, code, consts, ptr[i], ptr[i + 1], x, d);
        out[i] = out[i] + x[sub32(d, 1)];
    }
    return d;
}

}  // namespace
}  // namespace fragments::model

using namespace fragments::model;

FRAGMENTS_KERNEL(300, "Oii", relocate_pair_code, code, shift, size);
FRAGMENTS_KERNEL(301, "OOOiOiiOO", evaluate_pair_code, P, code, consts, pos, ptr, stackbase, stackdepth, target, xf64);
