// Closing an operator's work on the result stacks: block transfers, the
// transfer of an uncoded record, a shape size test, and the size and build
// passes of zero-term dropping, which copy a record with simplified code
// (opcodes and code pointers on xi32, constants on xf64) keeping only the
// terms that still carry something and the elements that keep a term.
#include "frame/frame.hpp"
#include "kernels/common/runs.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/program_code.hpp"
#include "kernels/records/record_moves.hpp"

namespace fragments::records {
namespace {

using namespace common::opcodes;

// rf64[rcof + k] = wf64[cof + k] for k < nnz.
void move_coefficients(int cof, int nnz, int rcof, F64 rf64, CF64 wf64) {
    copy_forward(rf64, rcof, wf64, cof, nnz);
}

// True when the product of the nd shape entries (64-bit, wrapping) exceeds
// prodmax.
Flag shape_exceeds(int nd, int ok, int prodmax, int shape, CI32 wi32) {
    i64 p = 1;
    for (int k = 0; k < nd; ++k) p = mul64(p, wi32[add32(shape, k)]);
    return Flag{p > static_cast<i64>(prodmax)};
}

// An uncoded record whose terms lie on the operand stacks and whose element
// pointers and sparsity already lie on the result stacks.  The pointer and
// sparsity moves stay within one array and go entry by entry in ascending
// order, so overlapping ranges move as the host expects.
// Arguments:
//   wf64, wi64         operand stacks: the terms at nidxs, cof
//   ri32, ri64         result stacks: element pointers at ptr, flat indexes at sp, moved to rptr, rsp
//   nelem, nnz, hassp  element and term counts, and whether the record is sparse
//   rf64, ri64         result stacks: the terms go to rnidxs, rcof
void transfer_uncoded_record(int cof, int hassp, int nelem, int nidxs, int nnz, int ptr, int rcof, F64 rf64,
                             I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, int sp, CF64 wf64, CI64 wi64) {
    copy_forward(ri64, rnidxs, wi64, nidxs, nnz);
    copy_forward(rf64, rcof, wf64, cof, nnz);
    copy_pointer_run(ri32, rptr, ri32, ptr, nelem);
    if (hassp)
        copy_forward(ri64, rsp, ri64, sp, nelem);
}

// What zero-term dropping does with one term.
enum class Keep { first_atom, whole_program, drop };

// The keep rule, shared by both passes: a nonzero coefficient keeps the
// program's first atom; a zero one (NaN included) keeps the whole program
// unless the program is at most one atom starting with the zero marker.
Keep keep_rule(double x, i32 start, i32 length, CI32 xi32, int xcode) {
    if (nonzero(x)) return Keep::first_atom;
    if (length >= 2) return Keep::whole_program;
    return xi32[add32(xcode, start)] == op_zero_marker ? Keep::drop : Keep::whole_program;
}

// Size pass of zero-term dropping: the atoms, elements and terms the build
// pass will write, added to the counters passed in.  O(terms).
std::tuple<int, int, int> drop_zero_terms_size(int cof, int nelem, int ptr, int rncodeatom, int rnelem, int rnnz,
                                               CF64 wf64, CI32 wi32, int xcode, int xcodeptr, CI32 xi32) {
    for (int i = 0; i < nelem; ++i) {
        const auto [t0, t1] = common::run_of(piece(wi32, ptr), i);
        bool kept = false;
        for (i32 t = t0; t < t1; ++t) {
            const i32 s = xi32[add32(xcodeptr, t)];
            const i32 n = sub32(piece(xi32, xcodeptr)[add32(t, 1)], s);
            switch (keep_rule(wf64[add32(cof, t)], s, n, xi32, xcode)) {
                case Keep::first_atom:
                    rncodeatom = add32(rncodeatom, 1);
                    break;
                case Keep::whole_program:
                    // A program below two atoms counts one.
                    rncodeatom = add32(rncodeatom, n >= 2 ? n : 1);
                    break;
                case Keep::drop:
                    continue;
            }
            rnnz = add32(rnnz, 1);
            kept = true;
        }
        if (kept) rnelem = add32(rnelem, 1);
    }
    return {rncodeatom, rnelem, rnnz};
}

// Build pass of zero-term dropping: appends the kept terms, their atoms and
// the kept elements behind the counters passed in (slot 0 of the result's
// pointers is the host's) and returns (atoms, elems, nterms).  O(terms +
// atoms).
// Arguments:
//   wf64, wi32, wi64      operand stacks; the record at ptr, sp, nidxs, cof
//   xf64, xi32            the stacks holding its programs at xcodeptr, xcode, xcconst
//   nelem                 its element count
//   rf64, ri32, ri64      result stacks; R at rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst
//   rhassp                whether R keeps flat indexes
//   atoms, elems, nterms  R's atom, element and term cursors on entry (returned advanced)
std::tuple<int, int, int> drop_zero_terms_build(int atoms, int cof, int elems, int nelem, int nidxs, int nterms,
                                                int ptr, int rcconst, int rcode, int rcodeptr, int rcof,
                                                F64 rf64, int rhassp, I32 ri32, I64 ri64, int rnidxs, int rptr,
                                                int rsp, int sp, CF64 wf64, CI32 wi32, CI64 wi64, int xcconst,
                                                int xcode, int xcodeptr, CF64 xf64, CI32 xi32) {
    for (int i = 0; i < nelem; ++i) {
        const auto [t0, t1] = common::run_of(piece(wi32, ptr), i);
        bool kept = false;
        for (i32 t = t0; t < t1; ++t) {
            const double x = wf64[add32(cof, t)];
            const i32 s = xi32[add32(xcodeptr, t)];
            const i32 n = sub32(piece(xi32, xcodeptr)[add32(t, 1)], s);
            const Keep rule = keep_rule(x, s, n, xi32, xcode);
            if (rule == Keep::drop) continue;
            ri64[add32(rnidxs, nterms)] = wi64[add32(nidxs, t)];
            if (rule == Keep::first_atom) {
                rf64[add32(rcof, nterms)] = x;
                ri32[add32(rcode, atoms)] = xi32[add32(xcode, s)];
                rf64[add32(rcconst, atoms)] = xf64[add32(xcconst, s)];
                atoms = add32(atoms, 1);
            } else {
                rf64[add32(rcof, nterms)] = 0.0;
                atoms = common::copy_atoms(piece(ri32, rcode), piece(rf64, rcconst), atoms, piece(xi32, xcode),
                                           piece(xf64, xcconst), s, add32(s, n));
            }
            piece(ri32, rcodeptr)[add32(nterms, 1)] = atoms;
            nterms = add32(nterms, 1);
            kept = true;
        }
        if (kept) {
            piece(ri32, rptr)[add32(elems, 1)] = nterms;
            if (rhassp) ri64[add32(rsp, elems)] = wi64[add32(sp, i)];
            elems = add32(elems, 1);
        }
    }
    return {atoms, elems, nterms};
}

}  // namespace
}  // namespace fragments::records

using namespace fragments::records;

FRAGMENTS_KERNEL(384, "iiiOO", move_coefficients, cof, nnz, rcof, rf64, wf64);
FRAGMENTS_KERNEL(385, "iiOiiO", move_sparsity, hassp, nelem, ri64, rsp, sp, wi64);
FRAGMENTS_KERNEL(386, "iiiiiiOOiiO", drop_zero_terms_size,
                 cof, nelem, ptr, rncodeatom, rnelem, rnnz, wf64, wi32, xcode, xcodeptr, xi32);
FRAGMENTS_KERNEL(387, "iiiiO", shape_exceeds, nd, ok, prodmax, shape, wi32);
FRAGMENTS_KERNEL(388, "iOiiO", move_int32_block, nd, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(389, "iiiiiiiOOOiiiiOO", transfer_uncoded_record,
                 cof, hassp, nelem, nidxs, nnz, ptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64, wi64);
FRAGMENTS_KERNEL(390, "iiiiiiiiiiiOiOOiiiiOOOiiiOO", drop_zero_terms_build,
                 atoms, cof, elems, nelem, nidxs, nterms, ptr, rcconst, rcode, rcodeptr, rcof, rf64, rhassp, ri32,
                 ri64, rnidxs, rptr, rsp, sp, wf64, wi32, wi64, xcconst, xcode, xcodeptr, xf64, xi32);
