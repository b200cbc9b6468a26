// Re-evaluation of the parameter code store after parameter values change:
// the row of every live coded entry, and the value of every live entry's
// program with the current parameter values.  Called over the same rows from
// the same output position, the two fill parallel (row, variable, value)
// triplets; the value is the program's alone, without the fixed coefficient.
#include <tuple>

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"

namespace fragments::model {
namespace {

using namespace common::opcodes;

// Row i once for each entry of its run, rows 0 .. ncon-1 in order, written
// from subi[nent].  Returns nent advanced.  O(ncon + entries).
int list_entry_rows(CI32 natconmap_coderowptrb, CI32 natconmap_coderowptre, int ncon, int nent, I32 subi) {
    i32 out = nent;
    for (int i = 0; i < ncon; ++i) {
        const i32 d = sub32(natconmap_coderowptre[i], natconmap_coderowptrb[i]);
        if (d <= 0) continue;
        for (i32 k = 0; k < d; ++k) subi[add32(out, k)] = i;
        out = add32(out, d);
    }
    return out;
}

// Run the atoms [a0, a1) of one program on the evaluation stack whose bottom
// slot is xf64[base], starting at depth d; returns the depth it leaves.
// Slot k sits at base + k, a 32-bit sum like the depth itself.
// Nothing is checked: the program, the depth and the indexes are trusted.
// Opcodes without an effect (no-op, zero marker, invalid ones) are passed
// over.
inline i32 run_program(CI32 code, CF64 cconst, i32 a0, i32 a1, CF64 param_value, F64 xf64, i32 base, i32 d) noexcept {
    auto x = [&](i32 k) -> double& { return xf64[add32(base, k)]; };
    for (i32 a = a0; a < a1; ++a) {
        switch (code[a]) {
            case op_param:  // push parameter; the constant is its value index
                x(d) = param_value[trunc_i32(cconst[a])];
                d = add32(d, 1);
                break;
            case op_const:  // push constant
                x(d) = cconst[a];
                d = add32(d, 1);
                break;
            case op_add:  // add: second + top
                x(sub32(d, 2)) = x(sub32(d, 2)) + x(sub32(d, 1));
                d = sub32(d, 1);
                break;
            case op_negate:  // negate (flips the sign of a zero too)
                x(sub32(d, 1)) = -x(sub32(d, 1));
                break;
            case op_multiply:  // multiply: second * top
                x(sub32(d, 2)) = x(sub32(d, 2)) * x(sub32(d, 1));
                d = sub32(d, 1);
                break;
            case op_reciprocal:  // reciprocal
                x(sub32(d, 1)) = 1.0 / x(sub32(d, 1));
                break;
            case op_sum: {  // top n values replaced by their sum; n <= 0 pushes 0.0
                const i32 n = trunc_i32(cconst[a]);
                if (n <= 0) {
                    x(d) = 0.0;
                    d = add32(d, 1);
                } else {
                    const i32 lo = sub32(d, n);
                    double s = 0.0;
                    for (i32 k = lo; k < d; ++k) s += x(k);
                    x(lo) = s;
                    d = add32(lo, 1);
                }
                break;
            }
            default:
                break;
        }
    }
    return d;
}

// Evaluate every entry of the runs [rowptrb[i], rowptre[i]) of rows
// 0 .. nrows-1 in order: subj gets the low 32 bits of the entry's signed
// variable index and val the bottom slot of the stack after its program.
// The first entry starts at depth stackdepth, every later one at depth 0.
// Returns (nent advanced, final depth).  O(entries + atoms).
std::tuple<int, int> evaluate_row_code(CF64 cconst, CI32 code, CI64 codenidx, CI32 codeptr, int nent, int nrows,
                                       CF64 param_value, CI32 rowptrb, CI32 rowptre, int stackbase, int stackdepth,
                                       I32 subj, F64 val, F64 xf64) {
    const i32 base = stackbase;
    i32 out = nent;
    i32 d = stackdepth;
    for (int i = 0; i < nrows; ++i) {
        const i32 e0 = rowptrb[i];
        const i32 e1 = rowptre[i];
        for (i32 j = e0; j < e1; ++j) {  // j < e1, so j + 1 cannot overflow
            d = run_program(code, cconst, codeptr[j], codeptr[j + 1], param_value, xf64, base, d);
            subj[out] = low32(codenidx[j]);
            val[out] = xf64[base];
            out = add32(out, 1);
            d = 0;
        }
    }
    return {out, d};
}

}  // namespace
}  // namespace fragments::model

using namespace fragments::model;

FRAGMENTS_KERNEL(17, "OOiiO", list_entry_rows, natconmap_coderowptrb, natconmap_coderowptre, ncon, nent, subi);
FRAGMENTS_KERNEL(18, "OOOOiiOOOiiOOO", evaluate_row_code,
                 cconst, code, codenidx, codeptr, nent, nrows, param_value, rowptrb, rowptre, stackbase, stackdepth,
                 subj, val, xf64);
