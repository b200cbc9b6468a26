// The per-constraint parameter code store: empty runs, dropped runs, the
// size passes that count coded entries and atoms, the stores of finished
// coded records from the operand or result stacks, and the copy of one
// element's coded entries into separate arrays.
//
// Every element of the source record belongs to one native constraint.  Its
// terms whose program is not a lone constant become coded entries (signed
// variable index plus the program's atoms), appended at the store's end; the
// constraint's run [coderowptrb, coderowptre) then covers them.  The store is
// append-only: a replaced or dropped run leaves dead entries behind, and the
// host's live count `natconmap_nlive` tracks what is still covered.
//
// Counters, pointers, run bounds and stack positions are 32-bit: a position
// plus an index wraps like any other int sum.
#include <tuple>

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/program_code.hpp"
#include "kernels/common/runs.hpp"

namespace fragments::model {
namespace {

using namespace common::opcodes;

// A finished coded record on one stack set, by the positions of the pieces
// the store reads.
struct CodedRecord {
    CI32 s32 = {};
    CI64 s64 = {};
    CF64 sf = {};
    i32 ptr = 0;
    i32 codeptr = 0;
    i32 code = 0;
    i32 nidxs = 0;
    i32 cconst = 0;
};

// Where coded entries go: the store's arrays, or the separate arrays of a
// row code copy, which share the layout.
struct CodeSink {
    I32 code;
    F64 cconst;
    I32 codeptr;
    I64 codenidx;
};

// Running counters of an append: next entry, next atom, and the flag telling
// whether the last entry written was on a native variable.
struct Append {
    i32 entry;
    i32 atom;
    int nonneg;
};

// A program of one atom that pushes a constant, or is the zero marker,
// carries no parametric value.  The opcode is read only when the program
// has exactly one atom.
inline bool lone_constant(const CodedRecord& r, i32 a0, i32 a1) noexcept {
    if (sub32(a1, a0) != 1) return false;
    const i32 op = r.s32[add32(r.code, a0)];
    return op == op_const || op == op_zero_marker;
}

// Atoms a store copies for a program [a0, a1): none when the bounds do not
// increase, so the count passes never fall below what the stores append.
inline i32 program_length(i32 a0, i32 a1) noexcept { return a1 > a0 ? sub32(a1, a0) : 0; }

// Entries and atoms that element `elem` adds to the store.
inline void count_coded_element(const CodedRecord& r, i32 elem, i32& entries, i32& atoms) noexcept {
    const auto [t0, t1] = common::run_of(piece(r.s32, r.ptr), elem);
    for (i32 j = t0; j < t1; ++j) {
        const auto [a0, a1] = common::run_of(piece(r.s32, r.codeptr), j);
        if (lone_constant(r, a0, a1)) continue;
        entries = add32(entries, 1);
        atoms = add32(atoms, program_length(a0, a1));
    }
}

// Append the coded entries of element `elem` to the sink, in term order:
// its atoms, then the entry's end pointer, then its variable index.
inline void store_coded_element(const CodedRecord& r, i32 elem, const CodeSink& out, Append& at) noexcept {
    const auto [t0, t1] = common::run_of(piece(r.s32, r.ptr), elem);
    for (i32 j = t0; j < t1; ++j) {
        const auto [a0, a1] = common::run_of(piece(r.s32, r.codeptr), j);
        if (lone_constant(r, a0, a1)) continue;
        at.atom = common::copy_atoms(piece(out.code, 0), piece(out.cconst, 0), at.atom, piece(r.s32, r.code),
                                     piece(r.sf, r.cconst), a0, a1);
        out.codeptr[add32(at.entry, 1)] = at.atom;
        const i64 v = r.s64[add32(r.nidxs, j)];
        out.codenidx[at.entry] = v;
        at.nonneg = v >= 0 ? 1 : 0;
        at.entry = add32(at.entry, 1);
    }
}

// Give each listed constraint the empty run [centry, centry).  O(ncon).
void set_empty_runs(int centry, I32 natconmap_coderowptrb, I32 natconmap_coderowptre, CI32 nativeidxs, int ncon) {
    for (int k = 0; k < ncon; ++k) {
        const i32 c = nativeidxs[k];
        natconmap_coderowptrb[c] = centry;
        natconmap_coderowptre[c] = centry;
    }
}

// Drop the runs of the listed constraints: each becomes empty at its begin
// and the live count falls by its length (0 for an empty run or a constraint
// listed twice).  Returns the live count.  O(ncon).
int drop_runs(CI32 conidxs, CI32 natconmap_coderowptrb, I32 natconmap_coderowptre, int natconmap_nlive, int ncon) {
    i32 live = natconmap_nlive;
    for (int k = 0; k < ncon; ++k) {
        const i32 c = conidxs[k];
        live = sub32(live, sub32(natconmap_coderowptre[c], natconmap_coderowptrb[c]));
        natconmap_coderowptre[c] = natconmap_coderowptrb[c];
    }
    return live;
}

// Size pass over elements 0 .. nelem-1 on one int32 stack: adds the entries
// and atoms the matching store appends.  O(terms).
std::tuple<int, int> count_elements(CI32 s32, int centry, int code, int codeptr, int nelem, int ptr, int rncodeatom) {
    const CodedRecord r{.s32 = s32, .ptr = ptr, .codeptr = codeptr, .code = code};
    i32 entries = centry, atoms = rncodeatom;
    for (int i = 0; i < nelem; ++i) count_coded_element(r, i, entries, atoms);
    return {entries, atoms};
}

// Size pass of one element on the result stacks (the row code copy's size).
std::tuple<int, int> count_result_element(int centry, int code, int codeptr, int ptr, CI32 ri32, int rncodeatom) {
    const CodedRecord r{.s32 = ri32, .ptr = ptr, .codeptr = codeptr, .code = code};
    i32 entries = centry, atoms = rncodeatom;
    count_coded_element(r, 0, entries, atoms);
    return {entries, atoms};
}

// Store elements 0 .. nelem-1 from the operand stacks, element i under
// constraint conidxs[i].  The constraint's old run is given up (the live
// count falls by its length, its entries stay as dead ones) and replaced by
// the entries appended now.  O(terms + atoms).
// Arguments:
//   wf64, wi32, wi64                              the operand stacks, holding the record at
//                                                 ptr, nidxs, codeptr, code, cconst
//   nelem, conidxs                                element count; element i goes to constraint conidxs[i]
//   natconmap_code, _cconst, _codeptr, _codenidx  the store: opcodes, constants, entry pointers, entry indexes
//   natconmap_coderowptrb, _coderowptre           each constraint's run of entries [b, e) in the store
//   natconmap_nlive                               live entry count, returned updated
//   centry, codeatom, nonneg                      next store entry, next store atom, last-entry-native flag (returned)
std::tuple<int, int, int, Flag> store_operand_elements(int cconst, int centry, int code, int codeatom, int codeptr,
                                                       CI32 conidxs, F64 natconmap_cconst, I32 natconmap_code,
                                                       I64 natconmap_codenidx, I32 natconmap_codeptr,
                                                       I32 natconmap_coderowptrb, I32 natconmap_coderowptre,
                                                       int natconmap_nlive, int nelem, int nidxs, int nonneg,
                                                       int ptr, CF64 wf64, CI32 wi32, CI64 wi64) {
    const CodedRecord r{.s32 = wi32, .s64 = wi64, .sf = wf64, .ptr = ptr, .codeptr = codeptr, .code = code,
                        .nidxs = nidxs, .cconst = cconst};
    const CodeSink out{.code = natconmap_code, .cconst = natconmap_cconst, .codeptr = natconmap_codeptr,
                       .codenidx = natconmap_codenidx};
    Append at{.entry = centry, .atom = codeatom, .nonneg = nonneg};
    i32 live = natconmap_nlive;
    for (int i = 0; i < nelem; ++i) {
        const i32 c = conidxs[i];
        live = sub32(live, sub32(natconmap_coderowptre[c], natconmap_coderowptrb[c]));
        natconmap_coderowptrb[c] = at.entry;
        store_coded_element(r, i, out, at);
        natconmap_coderowptre[c] = at.entry;
    }
    return {at.entry, at.atom, live, Flag{at.nonneg}};
}

// Store elements 0 .. nelem-1 from the result stacks, element i under
// constraint nativeidxs[i].  The run pointers are overwritten without
// reading the old run; the live count is the host's to keep.
// O(terms + atoms).
// Arguments:
//   rf64, ri32, ri64                              the result stacks, holding the record at
//                                                 ptr, nidxs, codeptr, code, cconst
//   nelem, nativeidxs                             element count; element i goes to constraint nativeidxs[i]
//   natconmap_code, _cconst, _codeptr, _codenidx  the store: opcodes, constants, entry pointers, entry indexes
//   natconmap_coderowptrb, _coderowptre           each constraint's run of entries [b, e), overwritten
//   centry, codeatom, nonneg                      next store entry, next store atom, last-entry-native flag (returned)
std::tuple<int, int, Flag> store_result_elements(int cconst, int centry, int code, int codeatom, int codeptr,
                                                 F64 natconmap_cconst, I32 natconmap_code, I64 natconmap_codenidx,
                                                 I32 natconmap_codeptr, I32 natconmap_coderowptrb,
                                                 I32 natconmap_coderowptre, CI32 nativeidxs, int nelem, int nidxs,
                                                 int nonneg, int ptr, CF64 rf64, CI32 ri32, CI64 ri64) {
    const CodedRecord r{.s32 = ri32, .s64 = ri64, .sf = rf64, .ptr = ptr, .codeptr = codeptr, .code = code,
                        .nidxs = nidxs, .cconst = cconst};
    const CodeSink out{.code = natconmap_code, .cconst = natconmap_cconst, .codeptr = natconmap_codeptr,
                       .codenidx = natconmap_codenidx};
    Append at{.entry = centry, .atom = codeatom, .nonneg = nonneg};
    for (int i = 0; i < nelem; ++i) {
        const i32 c = nativeidxs[i];
        natconmap_coderowptrb[c] = at.entry;
        store_coded_element(r, i, out, at);
        natconmap_coderowptre[c] = at.entry;
    }
    return {at.entry, at.atom, Flag{at.nonneg}};
}

// Gated store from the result stacks: with cdelta > 0 each element's entries
// are stored and the live count rises by cdelta per element (whatever the
// element holds); with cdelta <= 0 every listed constraint only gets the
// empty run at the store's end.  No old run is subtracted.
// O(terms + atoms).
// Arguments:
//   rf64, ri32, ri64                              the result stacks, holding the record at
//                                                 ptr, nidxs, codeptr, code, cconst
//   nelem, nativeidxs                             element count; element i goes to constraint nativeidxs[i]
//   cdelta                                        live entries added per element; <= 0 stores empty runs only
//   natconmap_code, _cconst, _codeptr, _codenidx  the store: opcodes, constants, entry pointers, entry indexes
//   natconmap_coderowptrb, _coderowptre           each constraint's run of entries [b, e), overwritten
//   natconmap_nlive                               live entry count, returned updated
//   centry, codeatom, nonneg                      next store entry, next store atom, last-entry-native flag (returned)
std::tuple<int, int, int, Flag> store_result_elements_gated(int cconst, int cdelta, int centry, int code,
                                                            int codeatom, int codeptr, F64 natconmap_cconst,
                                                            I32 natconmap_code, I64 natconmap_codenidx,
                                                            I32 natconmap_codeptr, I32 natconmap_coderowptrb,
                                                            I32 natconmap_coderowptre, int natconmap_nlive,
                                                            CI32 nativeidxs, int nelem, int nidxs, int nonneg, int ptr,
                                                            CF64 rf64, CI32 ri32, CI64 ri64) {
    const CodedRecord r{.s32 = ri32, .s64 = ri64, .sf = rf64, .ptr = ptr, .codeptr = codeptr, .code = code,
                        .nidxs = nidxs, .cconst = cconst};
    const CodeSink out{.code = natconmap_code, .cconst = natconmap_cconst, .codeptr = natconmap_codeptr,
                       .codenidx = natconmap_codenidx};
    Append at{.entry = centry, .atom = codeatom, .nonneg = nonneg};
    i32 live = natconmap_nlive;
    for (int i = 0; i < nelem; ++i) {
        const i32 c = nativeidxs[i];
        natconmap_coderowptrb[c] = at.entry;
        if (cdelta > 0) {
            store_coded_element(r, i, out, at);
            live = add32(live, cdelta);
        }
        natconmap_coderowptre[c] = at.entry;
    }
    return {at.entry, at.atom, live, Flag{at.nonneg}};
}

// Copy the coded entries of the one element whose pointer is at ri32[ptr]
// into separate arrays from index 0 (rcodeptr[0] is the host's).  Returns the
// flag of the last entry copied.  O(terms + atoms).
Flag copy_row_code(int cconst, int code, int codeptr, int nidxs, int nonneg, int ptr, F64 rcconst, I32 rcode,
                   I64 rcodenidx, I32 rcodeptr, CF64 rf64, CI32 ri32, CI64 ri64) {
    const CodedRecord r{.s32 = ri32, .s64 = ri64, .sf = rf64, .ptr = ptr, .codeptr = codeptr, .code = code,
                        .nidxs = nidxs, .cconst = cconst};
    const CodeSink out{.code = rcode, .cconst = rcconst, .codeptr = rcodeptr, .codenidx = rcodenidx};
    Append at{.entry = 0, .atom = 0, .nonneg = nonneg};
    store_coded_element(r, 0, out, at);
    return Flag{at.nonneg};
}

}  // namespace
}  // namespace fragments::model

using namespace fragments;
using namespace fragments::model;

FRAGMENTS_KERNEL(71, "iOOOi", set_empty_runs, centry, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, ncon);
FRAGMENTS_KERNEL(86, "iOOOi", set_empty_runs, centry, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, ncon);
FRAGMENTS_KERNEL(93, "iOOOi", set_empty_runs, centry, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, ncon);
FRAGMENTS_KERNEL(100, "iOOOi", set_empty_runs,
                 centry, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, ncon);
FRAGMENTS_KERNEL(108, "iOOOi", set_empty_runs,
                 centry, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, ncon);
FRAGMENTS_KERNEL(23, "OOOii", drop_runs,
                 conidxs, natconmap_coderowptrb, natconmap_coderowptre, natconmap_nlive, ncon);
FRAGMENTS_KERNEL(27, "OOOii", drop_runs,
                 conidxs, natconmap_coderowptrb, natconmap_coderowptre, natconmap_nlive, ncon);
FRAGMENTS_KERNEL_BIND(24, "iiiiiiO", (int centry, int code, int codeptr, int nelem, int ptr, int rncodeatom,
                                      CI32 wi32),
                      count_elements(wi32, centry, code, codeptr, nelem, ptr, rncodeatom));
FRAGMENTS_KERNEL_BIND(28, "iiiiiiO", (int centry, int code, int codeptr, int nelem, int ptr, int rncodeatom,
                                      CI32 wi32),
                      count_elements(wi32, centry, code, codeptr, nelem, ptr, rncodeatom));
FRAGMENTS_KERNEL_BIND(66, "iiiiiOi", (int centry, int code, int codeptr, int nelem, int ptr, CI32 ri32,
                                      int rncodeatom),
                      count_elements(ri32, centry, code, codeptr, nelem, ptr, rncodeatom));
FRAGMENTS_KERNEL_BIND(72, "iiiiiOi", (int centry, int code, int codeptr, int nelem, int ptr, CI32 ri32,
                                      int rncodeatom),
                      count_elements(ri32, centry, code, codeptr, nelem, ptr, rncodeatom));
FRAGMENTS_KERNEL_BIND(87, "iiiiiOi", (int centry, int code, int codeptr, int nelem, int ptr, CI32 ri32,
                                      int rncodeatom),
                      count_elements(ri32, centry, code, codeptr, nelem, ptr, rncodeatom));
FRAGMENTS_KERNEL_BIND(94, "iiiiiOi", (int centry, int code, int codeptr, int nelem, int ptr, CI32 ri32,
                                      int rncodeatom),
                      count_elements(ri32, centry, code, codeptr, nelem, ptr, rncodeatom));
FRAGMENTS_KERNEL_BIND(101, "iiiiiOi", (int centry, int code, int codeptr, int nelem, int ptr, CI32 ri32,
                                       int rncodeatom),
                      count_elements(ri32, centry, code, codeptr, nelem, ptr, rncodeatom));
FRAGMENTS_KERNEL(39, "iiiiOi", count_result_element, centry, code, codeptr, ptr, ri32, rncodeatom);
FRAGMENTS_KERNEL(25, "iiiiiOOOOOOOiiiiiOOO", store_operand_elements,
                 cconst, centry, code, codeatom, codeptr, conidxs, natconmap_cconst, natconmap_code, natconmap_codenidx,
                 natconmap_codeptr, natconmap_coderowptrb, natconmap_coderowptre, natconmap_nlive, nelem, nidxs,
                 nonneg, ptr, wf64, wi32, wi64);
FRAGMENTS_KERNEL(29, "iiiiiOOOOOOOiiiiiOOO", store_operand_elements,
                 cconst, centry, code, codeatom, codeptr, conidxs, natconmap_cconst, natconmap_code, natconmap_codenidx,
                 natconmap_codeptr, natconmap_coderowptrb, natconmap_coderowptre, natconmap_nlive, nelem, nidxs,
                 nonneg, ptr, wf64, wi32, wi64);
FRAGMENTS_KERNEL(67, "iiiiiOOOOOOOiiiiOOO", store_result_elements,
                 cconst, centry, code, codeatom, codeptr, natconmap_cconst, natconmap_code, natconmap_codenidx,
                 natconmap_codeptr, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, nelem, nidxs, nonneg,
                 ptr, rf64, ri32, ri64);
FRAGMENTS_KERNEL(88, "iiiiiOOOOOOOiiiiOOO", store_result_elements,
                 cconst, centry, code, codeatom, codeptr, natconmap_cconst, natconmap_code, natconmap_codenidx,
                 natconmap_codeptr, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, nelem, nidxs, nonneg,
                 ptr, rf64, ri32, ri64);
FRAGMENTS_KERNEL(95, "iiiiiOOOOOOOiiiiOOO", store_result_elements,
                 cconst, centry, code, codeatom, codeptr, natconmap_cconst, natconmap_code, natconmap_codenidx,
                 natconmap_codeptr, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, nelem, nidxs, nonneg,
                 ptr, rf64, ri32, ri64);
FRAGMENTS_KERNEL(102, "iiiiiOOOOOOOiiiiOOO", store_result_elements,
                 cconst, centry, code, codeatom, codeptr, natconmap_cconst, natconmap_code, natconmap_codenidx,
                 natconmap_codeptr, natconmap_coderowptrb, natconmap_coderowptre, nativeidxs, nelem, nidxs, nonneg,
                 ptr, rf64, ri32, ri64);
FRAGMENTS_KERNEL(73, "iiiiiiOOOOOOiOiiiiOOO", store_result_elements_gated,
                 cconst, cdelta, centry, code, codeatom, codeptr, natconmap_cconst, natconmap_code, natconmap_codenidx,
                 natconmap_codeptr, natconmap_coderowptrb, natconmap_coderowptre, natconmap_nlive, nativeidxs, nelem,
                 nidxs, nonneg, ptr, rf64, ri32, ri64);
FRAGMENTS_KERNEL(40, "iiiiiiOOOOOOO", copy_row_code,
                 cconst, code, codeptr, nidxs, nonneg, ptr, rcconst, rcode, rcodenidx, rcodeptr, rf64, ri32, ri64);
