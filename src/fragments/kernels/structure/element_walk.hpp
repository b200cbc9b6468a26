// The element walk that every structure operator shares.  A result record
// is built element by element, in result order, from stored elements of one
// or more operand records; each operator supplies only the order (its index
// map: pick list, box, transpose, tiling, stacking) and hands the elements
// to a pass:
//
//     pass.take(src, p)    element p of operand src joins the current result element
//     pass.close()         the current result element ends
//     pass.close(flat)     ... with this flat index (sparse results)
//
// `Tally` counts what a build would write (size passes); `Sink` writes it
// (build passes).  A size pass and its build pass run one walk template
// with the two, so the room counted is the room written.
//
// Copying a term: its variable index and cof; then, when its record is
// coded, its atoms in order and its code pointer; when its record is
// uncoded but the result gives such terms the zero program, (2, 0.0) and
// its code pointer.  Terms are never merged or reordered.  An element's end
// pointer goes to rptr[elems + 1]; slot 0 of rptr and rcodeptr is the
// caller's to write.
//
// Positions are 32-bit and wrap (stack pieces); the counters are int32 and
// wrap; flat indexes are int64.
#pragma once

#include "frame/frame.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/operand_table.hpp"

namespace fragments::structure {

// An operand record on the operand stacks, only read.
struct Source {
    CF64 wf64{};
    CI32 wi32{};
    CI64 wi64{};
    int ptr = 0, nidxs = 0, cof = 0, codeptr = 0, code = 0, cconst = 0;
    bool coded = false;  // ncodeatom > 0: its programs are copied
};

// Operand k of an operand table on the operand stacks.
inline Source table_source(const common::OperandTable& table, i32 k, CF64 wf64, CI32 wi32, CI64 wi64) {
    const common::OperandPieces p = table.pieces(k);
    return {.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = p.ptr, .nidxs = p.nidxs, .cof = p.cof,
            .codeptr = p.codeptr, .code = p.code, .cconst = p.cconst, .coded = p.coded()};
}

// Terms of stored element p: [first, last).
struct TermRun {
    i32 first, last;
};

inline TermRun terms_of(const Source& s, i32 p) {
    const auto ptr = piece(s.wi32, s.ptr);
    return {ptr[p], ptr[add32(p, 1)]};
}

// Size pass: the atoms, elements and terms a Sink would write, added to the
// counters passed in.  An element's atoms are the span of its terms' code
// pointers.
struct Tally {
    i32 atoms = 0, elems = 0, terms = 0;

    void take(const Source& s, i32 p) {
        const TermRun r = terms_of(s, p);
        terms = add32(terms, sub32(r.last, r.first));
        if (s.coded) {
            const auto codeptr = piece(s.wi32, s.codeptr);
            atoms = add32(atoms, sub32(codeptr[r.last], codeptr[r.first]));
        }
    }
    void close() { elems = add32(elems, 1); }
    void close(i64) { close(); }

    // take() of elements p .. p+n-1 at once: their term and atom counts
    // telescope, exactly as the element by element sums wrap.
    void take_run(const Source& s, i32 p, i32 n) {
        const auto ptr = piece(s.wi32, s.ptr);
        const i32 first = ptr[p], last = ptr[add32(p, n)];
        terms = add32(terms, sub32(last, first));
        if (s.coded) {
            const auto codeptr = piece(s.wi32, s.codeptr);
            atoms = add32(atoms, sub32(codeptr[last], codeptr[first]));
        }
    }
};

// Whether n entries from position pos name n consecutive slots, as they do
// unless pos + k wraps past the largest int32 position.
inline bool unwrapped_range(i32 pos, i64 n) { return i64{pos} + n <= i64{INT32_MAX} + 1; }

// Build pass: the result record and its running counters (write offsets
// and pointer values at once).
struct Sink {
    F64 rf64{};
    I32 ri32{};
    I64 ri64{};
    int rptr = 0, rsp = 0, rnidxs = 0, rcof = 0, rcodeptr = 0, rcode = 0, rcconst = 0;
    bool zero_programs = false;  // terms of uncoded operands get (2, 0.0)
    i32 atoms = 0, elems = 0, terms = 0;

    void take(const Source& s, i32 p) {
        const TermRun r = terms_of(s, p);
        copy_terms(s, r.first, r.last);
    }

    void close() {
        piece(ri32, rptr)[add32(elems, 1)] = terms;
        elems = add32(elems, 1);
    }

    void close(i64 flat) {
        piece(ri64, rsp)[elems] = flat;
        close();
    }

    // take() and close() of elements p .. p+n-1 in turn.  Uncoded terms
    // without zero programs, with element pointers that never decrease and
    // position ranges that do not wrap, move as two block copies; the
    // slots and values written are those of the element by element copy.
    void append_run(const Source& s, i32 p, i32 n) {
        const auto ptr = piece(s.wi32, s.ptr);
        const i32 first = ptr[p];
        bool plain = !s.coded && !zero_programs;
        for (i32 j = 0; plain && j < n; ++j) plain = ptr[add32(p, j)] <= ptr[add32(add32(p, j), 1)];
        const i64 total = plain ? i64{ptr[add32(p, n)]} - first : 0;
        const i32 from_nidxs = add32(s.nidxs, first), from_cof = add32(s.cof, first);
        const i32 to_nidxs = add32(rnidxs, terms), to_cof = add32(rcof, terms);
        if (!plain || !unwrapped_range(from_nidxs, total) || !unwrapped_range(from_cof, total) ||
            !unwrapped_range(to_nidxs, total) || !unwrapped_range(to_cof, total)) {
            for (i32 j = 0; j < n; ++j) {
                take(s, add32(p, j));
                close();
            }
            return;
        }
        copy_forward(ri64, to_nidxs, s.wi64, from_nidxs, total);
        copy_forward(rf64, to_cof, s.wf64, from_cof, total);
        const auto out_ptr = piece(ri32, rptr);
        for (i32 j = 0; j < n; ++j) {
            elems = add32(elems, 1);
            out_ptr[elems] = add32(terms, sub32(ptr[add32(add32(p, j), 1)], first));
        }
        terms = add32(terms, low32(total));
    }

    // ptr[0] = 0 and, for a coded result, codeptr[0] = 0: the start of a
    // whole record written from term 0 and atom 0.
    void open(bool coded) {
        ri32[rptr] = 0;
        if (coded) ri32[rcodeptr] = 0;
    }

    void copy_terms(const Source& s, i32 first, i32 last) {
        const auto nidxs = piece(s.wi64, s.nidxs);
        const auto cof = piece(s.wf64, s.cof);
        const auto out_nidxs = piece(ri64, rnidxs);
        const auto out_cof = piece(rf64, rcof);
        for (i32 t = first; t < last; ++t) {
            out_nidxs[terms] = nidxs[t];
            out_cof[terms] = cof[t];
            if (s.coded)
                copy_program(s, t);
            else if (zero_programs)
                append_zero_program();
            terms = add32(terms, 1);
        }
    }

private:
    // Term t's atoms in order, then its code pointer (also when it has none).
    void copy_program(const Source& s, i32 t) {
        const auto codeptr = piece(s.wi32, s.codeptr);
        const auto code = piece(s.wi32, s.code);
        const auto cconst = piece(s.wf64, s.cconst);
        const auto out_code = piece(ri32, rcode);
        const auto out_cconst = piece(rf64, rcconst);
        const i32 a1 = codeptr[add32(t, 1)];
        for (i32 a = codeptr[t]; a < a1; ++a) {
            out_code[atoms] = code[a];
            out_cconst[atoms] = cconst[a];
            atoms = add32(atoms, 1);
        }
        piece(ri32, rcodeptr)[add32(terms, 1)] = atoms;
    }

    void append_zero_program() {
        piece(ri32, rcode)[atoms] = common::op_const;
        piece(rf64, rcconst)[atoms] = 0.0;
        atoms = add32(atoms, 1);
        piece(ri32, rcodeptr)[add32(terms, 1)] = atoms;
    }
};

// A stored element and, for a sparse result, its flat index there.
struct Placed {
    i32 pos;
    i64 flat;
};

// Result elements 0 .. n-1 in order, element i the copy of the operand
// element at(i) names: a stored position (dense result) or a Placed
// (sparse result).  `at` is called once per element, in order.
template <class Pass, class At>
inline void gather(const Source& src, i32 n, Pass& pass, At at) {
    for (i32 i = 0; i < n; ++i) {
        const auto p = at(i);
        if constexpr (std::is_same_v<std::remove_cv_t<decltype(p)>, Placed>) {
            pass.take(src, p.pos);
            pass.close(p.flat);
        } else {
            pass.take(src, p);
            pass.close();
        }
    }
}

}  // namespace fragments::structure
