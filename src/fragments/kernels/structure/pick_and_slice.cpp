// Pick and slice: result records that select elements of one operand record.
//
// Pick: result element i copies the operand element at flat index idxs[i],
// in list order.  A dense operand stores it at position idxs[i]; for a
// sparse one the lookup pass finds the stored position by binary search
// over sp and keeps it in spos on xi32 (-1: not stored, an element without
// terms).  Slice: every operand element whose coordinates lie in the box
// [first, last), in operand order; a dense operand gives the dense box, a
// sparse one a sparse record whose flat indexes are re-expressed in the
// box's shape through its strides rst.
//
// Host order:
//     dense pick:   (na, nt) = 410;  reserve;  411
//     sparse pick:  (na, nt) = 412 (writes spos);  reserve;  413 (reads spos)
//     slice:        414 (st, st[nd-1] preset);  (na, ne, nt) = 415;
//                   416 (result shape);  417 (rst, rst[nd-1] preset);  reserve;  418
// No kernel here writes slot 0 of rptr or rcodeptr: the host does.  The
// result is coded exactly when the operand is (ncodeatom > 0).
//
// Widths: counters and positions int32, wrapping; flat indexes, strides and
// coordinates int64.
//
// The slice of a dense operand tests every operand element against the box
// as written; when the operand's layout is the plain one (row-major strides,
// element count the shape's product, box inside the shape) the walk visits
// only the box, with an odometer and running offsets, in the same order.
#include "kernels/common/shape_products.hpp"
#include "kernels/records/record_moves.hpp"
#include "kernels/structure/element_walk.hpp"

#include <tuple>

namespace fragments::structure {
namespace {

// ---------------------------------------------------------------- pick

// Dense pick: result element i is operand element idxs[i].
template <class Pass>
void pick_dense(const Source& src, CI64 idxs, Pass& pass) {
    gather(src, idxs.n, pass, [&](i32 i) { return low32(idxs[i]); });
}

std::tuple<int, int> pick_dense_size(int codeptr, CI64 idxs, int ncodeatom, int ptr, int rncodeatom, int rnnz,
                                     CI32 wi32) {
    const Source src{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr, .coded = ncodeatom > 0};
    Tally tally{.atoms = rncodeatom, .terms = rnnz};
    pick_dense(src, idxs, tally);
    return {tally.atoms, tally.terms};
}

// Dense pick, build: result element i (end pointer at rptr[i + 1]) copies
// operand element idxs[i]; terms and atoms append from the counters.
//
//   cconst, code, codeptr, cof, nidxs, ptr, ncodeatom   the operand (wf64/wi32/wi64)
//   idxs                                      the picked flat indexes
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr   result pieces (rf64/ri32/ri64)
//   rncodeatom, rnnz                          running counters, returned advanced
std::tuple<int, int> pick_dense_build(int cconst, int code, int rncodeatom, int codeptr, int cof, CI64 idxs,
                                      int rnnz, int ncodeatom, int nidxs, int ptr, int rcconst, int rcode,
                                      int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr,
                                      CF64 wf64, CI32 wi32, CI64 wi64) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .atoms = rncodeatom, .terms = rnnz};
    pick_dense(src, idxs, sink);
    return {sink.atoms, sink.terms};
}

// The first of the nelem stored positions whose flat index is not below
// key (nelem when there is none): l is the last position known to lie
// below it, u the first known not to.
inline i32 first_not_below(Piece<const i64> sp, i32 nelem, i64 key) {
    i32 l = -1, u = nelem;
    while (i64{u} - l > 1) {
        const i32 m = static_cast<i32>((i64{l} + u + 1) / 2);
        if (sp[m] < key)
            l = m;
        else
            u = m;
    }
    return l + 1;
}

// Sparse pick, lookup and size: spos[i] is the stored position of flat
// index idxs[i], or -1.  O(len(idxs) · log nelem).
std::tuple<int, int> pick_sparse_size(int codeptr, CI64 idxs, int ncodeatom, int nelem, int ptr, int rncodeatom,
                                      int rnnz, int sp, int spos, CI32 wi32, CI64 wi64, I32 xi32) {
    const Source src{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr, .coded = ncodeatom > 0};
    const auto flat = piece(wi64, sp);
    const auto found = piece(xi32, spos);
    Tally tally{.atoms = rncodeatom, .terms = rnnz};
    for (i32 i = 0; i < idxs.n; ++i) {
        const i64 key = idxs[i];
        const i32 p = first_not_below(flat, nelem, key);
        if (p < nelem && flat[p] == key) {
            found[i] = p;
            tally.take(src, p);
        } else {
            found[i] = -1;
        }
    }
    return {tally.atoms, tally.terms};
}

// Sparse pick, build: one result element per listed index, a copy of the
// stored element spos[i] when there is one.  Arguments as the dense build's,
// with spos (on xi32) in place of the values of idxs, of which only the
// length is used.
std::tuple<int, int> pick_sparse_build(int cconst, int code, int rncodeatom, int codeptr, int cof, CI64 idxs,
                                       int rnnz, int ncodeatom, int nidxs, int ptr, int rcconst, int rcode,
                                       int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr,
                                       int spos, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .atoms = rncodeatom, .terms = rnnz};
    const auto found = piece(xi32, spos);
    for (i32 i = 0; i < idxs.n; ++i) {
        const i32 p = found[i];
        if (p >= 0) sink.take(src, p);
        sink.close();
    }
    return {sink.atoms, sink.terms};
}

// ---------------------------------------------------------------- slice

// Strides of the operand's shape at position `shape` on wi32.
void operand_strides(int nd, int shape, I64 st, CI32 wi32) { common::row_major_strides_of(nd, piece(wi32, shape), st); }

// The box of a slice over the operand's shape.
struct Box {
    CI32 first, last;
    CI64 st;
    Piece<const i32> shape;
    int nd;
};

// The product of the box's extents (32-bit; 1 without axes).
inline i32 box_volume(const Box& b) {
    i32 v = 1;
    for (int k = 0; k < b.nd; ++k) v = mul32(v, sub32(b.last[k], b.first[k]));
    return v;
}

// Axes the odometer walk keeps in local arrays.
constexpr int kMaxBoxAxes = 32;

// Whether walking the box alone visits exactly the elements the literal scan
// keeps, in its order: 1 <= nd <= 32, st the row-major strides of the shape
// with st[nd-1] = 1, nelem the shape's element count and the box inside the
// shape.  Then element e has coordinates (e / st[k]) % shape[k] = its
// row-major coordinates.  O(nd).
bool box_walk_applies(const Box& b, i32 nelem) {
    if (b.nd < 1 || b.nd > kMaxBoxAxes) return false;
    i64 stride = 1;
    for (int k = b.nd - 1; k >= 0; --k) {
        const i32 size = b.shape[k];
        if (b.st[k] != stride) return false;
        if (b.first[k] < 0 || b.first[k] > b.last[k] || b.last[k] > size) return false;
        stride *= size;  // 0 <= size; both factors below 2^31
        if (stride > INT32_MAX) return false;
    }
    return stride == nelem;
}

// The literal scan: every operand element e in order (flat index sp[e] when
// sparse, e when dense), kept when its coordinates lie in the box;
// visit(e, rflat) with, for a sparse operand and kFlat, its flat index in
// the box's shape (strides rst).  O(nelem · nd).
template <bool kFlat, class Visit>
void scan_box(const Box& b, int hassp, i32 nelem, Piece<const i64> sp, CI64 rst, Visit visit) {
    for (i32 e = 0; e < nelem; ++e) {
        const i64 x = hassp ? sp[e] : i64{e};
        i64 rflat = 0;
        bool inside = true;
        for (int k = 0; k < b.nd; ++k) {
            const i64 c = rem64(div64(x, b.st[k]), b.shape[k]);
            if (c < b.first[k] || c >= b.last[k]) {
                inside = false;
                break;
            }
            if (kFlat && hassp) rflat = add64(rflat, mul64(c - b.first[k], rst[k]));
        }
        if (inside) visit(e, rflat);
    }
}

// The dense box alone, in row-major order: runs along the last axis, the
// outer axes stepped by an odometer with a running offset (no division);
// visit_run(e, n) takes the n consecutive elements from e.  Only under
// box_walk_applies, so every offset is below nelem.  O(box).
template <class VisitRun>
void walk_dense_box(const Box& b, VisitRun visit_run) {
    const int la = b.nd - 1;
    i32 counter[kMaxBoxAxes];
    i64 start = 0;
    for (int k = 0; k < b.nd; ++k) {
        if (b.first[k] == b.last[k]) return;  // an empty box
        counter[k] = b.first[k];
        start += i64{b.first[k]} * b.st[k];
    }
    const i32 run = b.last[la] - b.first[la];
    for (;;) {
        visit_run(static_cast<i32>(start), run);
        int k = la - 1;
        for (; k >= 0; --k) {
            start += b.st[k];
            if (++counter[k] < b.last[k]) break;
            counter[k] = b.first[k];
            start -= i64{b.last[k] - b.first[k]} * b.st[k];
        }
        if (k < 0) return;
    }
}

// The slice walk shared by the size and the build pass: visit(e, rflat)
// per kept element of the scan, or visit_run(e, n) per run of the box walk.
template <bool kFlat, class Visit, class VisitRun>
void walk_slice(const Box& b, int hassp, i32 nelem, Piece<const i64> sp, CI64 rst, Visit visit, VisitRun visit_run) {
    if (!hassp && box_walk_applies(b, nelem))
        walk_dense_box(b, visit_run);
    else
        scan_box<kFlat>(b, hassp, nelem, sp, rst, visit);
}

// Slice, size: terms and atoms of the kept elements; the element count is
// counted for a sparse operand and replaced by the box volume for a dense
// one.
//
//   codeptr, ptr, shape, sp                   operand pieces (wi32/wi64)
//   hassp, ncodeatom, nd, nelem               operand header
//   first, last, st                           the box and the operand's strides
//   rncodeatom, rnelem, rnnz                  running counters, returned advanced
std::tuple<int, int, int> slice_size(int codeptr, CI32 first, int hassp, CI32 last, int ncodeatom, int nd,
                                     int nelem, int ptr, int rncodeatom, int rnelem, int rnnz, int shape, int sp,
                                     CI64 st, CI32 wi32, CI64 wi64) {
    const Source src{.wi32 = wi32, .ptr = ptr, .codeptr = codeptr, .coded = ncodeatom > 0};
    const Box box{.first = first, .last = last, .st = st, .shape = piece(wi32, shape), .nd = nd};
    Tally tally{.atoms = rncodeatom, .elems = hassp ? rnelem : box_volume(box), .terms = rnnz};
    walk_slice<false>(
        box, hassp, nelem, piece(wi64, sp), CI64{},
        [&](i32 e, i64) {
            tally.take(src, e);
            if (hassp) tally.close();
        },
        [&](i32 e, i32 n) { tally.take_run(src, e, n); });
    return {tally.atoms, tally.elems, tally.terms};
}

// Slice, build: the kept elements appended from the counters passed in;
// a sparse operand's also get their flat index in the box's shape.
//
//   cconst, code, codeptr, cof, nidxs, ptr   operand pieces (wf64/wi32/wi64)
//   ncodeatom, nd, nelem, hassp, shape, sp   operand header, shape and sp positions
//   first, last, st                          the box and the operand's strides
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr, rsp, rst
//                                            result pieces (rf64/ri32/ri64), its strides
//   rncodeatom, rnelem, rnnz                 running counters, returned advanced
std::tuple<int, int, int> slice_build(int cconst, int code, int rncodeatom, int codeptr, int cof, CI32 first,
                                      int hassp, int rnelem, int rnnz, CI32 last, int ncodeatom, int nd, int nelem,
                                      int nidxs, int ptr, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                                      I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, CI64 rst, int shape, int sp,
                                      CI64 st, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    const Box box{.first = first, .last = last, .st = st, .shape = piece(wi32, shape), .nd = nd};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .atoms = rncodeatom, .elems = rnelem,
              .terms = rnnz};
    walk_slice<true>(
        box, hassp, nelem, piece(wi64, sp), rst,
        [&](i32 e, i64 rflat) {
            sink.take(src, e);
            if (hassp)
                sink.close(rflat);
            else
                sink.close();
        },
        [&](i32 e, i32 n) { sink.append_run(src, e, n); });
    return {sink.atoms, sink.elems, sink.terms};
}

}  // namespace
}  // namespace fragments::structure

using namespace fragments;
using namespace fragments::structure;
using fragments::records::push_shape;

FRAGMENTS_KERNEL(410, "iOiiiiO", pick_dense_size, codeptr, idxs, ncodeatom, ptr, rncodeatom, rnnz, wi32);
FRAGMENTS_KERNEL(411, "iiiiiOiiiiiiiiOOOiiOOO", pick_dense_build,
                 cconst, code, rncodeatom, codeptr, cof, idxs, rnnz, ncodeatom, nidxs, ptr, rcconst, rcode, rcodeptr,
                 rcof, rf64, ri32, ri64, rnidxs, rptr, wf64, wi32, wi64);
FRAGMENTS_KERNEL(412, "iOiiiiiiiOOO", pick_sparse_size,
                 codeptr, idxs, ncodeatom, nelem, ptr, rncodeatom, rnnz, sp, spos, wi32, wi64, xi32);
FRAGMENTS_KERNEL(413, "iiiiiOiiiiiiiiOOOiiiOOOO", pick_sparse_build,
                 cconst, code, rncodeatom, codeptr, cof, idxs, rnnz, ncodeatom, nidxs, ptr, rcconst, rcode, rcodeptr,
                 rcof, rf64, ri32, ri64, rnidxs, rptr, spos, wf64, wi32, wi64, xi32);
FRAGMENTS_KERNEL(414, "iiOO", operand_strides, nd, shape, st, wi32);
FRAGMENTS_KERNEL(415, "iOiOiiiiiiiiiOOO", slice_size,
                 codeptr, first, hassp, last, ncodeatom, nd, nelem, ptr, rncodeatom, rnelem, rnnz, shape, sp, st, wi32,
                 wi64);
FRAGMENTS_KERNEL(416, "iOOi", push_shape, nd, ri32, rshape, rstart);
FRAGMENTS_KERNEL_BIND(417, "iOO", (int nd, CI32 rshape, I64 rst), common::row_major_strides_of(nd, rshape, rst));
FRAGMENTS_KERNEL(418, "iiiiiOiiiOiiiiiiiiiOOOiiiOiiOOOO", slice_build,
                 cconst, code, rncodeatom, codeptr, cof, first, hassp, rnelem, rnnz, last, ncodeatom, nd, nelem, nidxs,
                 ptr, rcconst, rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, rst, shape, sp, st, wf64,
                 wi32, wi64);
