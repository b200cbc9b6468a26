// The operand table: the per-operand int32 arrays that the host builds for
// an operator on n operands (stacking along an axis, the n-ary weighted
// sum).  Entry k of each array belongs to operand k and is read with the
// array's own element stride; positions name pieces on the operand stacks,
// and pointer values inside an operand count from that operand's own term
// and code bases.
//
// The code positions of an uncoded operand (ncodeatom[k] <= 0) are never
// read, so the host may leave them unset or pass no code arrays at all when
// no operand is coded.  Only what a kernel names is given to it; the other
// views stay absent.
#pragma once

#include "frame/frame.hpp"

namespace fragments::common {

// Where one operand's pieces lie: positions on wi32 (ptr, codeptr, code),
// wi64 (nidxs) and wf64 (cof, cconst).  The code positions are 0 for an
// uncoded operand.
struct OperandPieces {
    i32 ptr = 0, nidxs = 0, cof = 0, codeptr = 0, code = 0, cconst = 0;
    i32 ncodeatom = 0;

    bool coded() const noexcept { return ncodeatom > 0; }
};

// The table fields that locate the operands' term and code pieces.
struct OperandTable {
    CI32 ptr_base{}, nidxs_base{}, cof_base{}, ncodeatom{}, codeptr{}, code{}, cconst{};

    OperandPieces pieces(i32 k) const noexcept {
        OperandPieces p{.ptr = ptr_base[k], .nidxs = nidxs_base[k], .cof = cof_base[k], .ncodeatom = ncodeatom[k]};
        if (p.coded()) {
            p.codeptr = codeptr[k];
            p.code = code[k];
            p.cconst = cconst[k];
        }
        return p;
    }
};

}  // namespace fragments::common
