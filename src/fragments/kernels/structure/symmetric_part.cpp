// Symmetric part of an expression record E over two matched axes of equal
// size n, seen through the 5-axis box dim = (before, n, between, n, after)
// with int64 row-major strides: S(p, q) = 0.5·(E(p, q) + E(q, p)), S = E on
// the diagonal.  Terms are not merged: a result element lists the terms of
// the elements it is made of, in order, each halved (cof × 0.5 and, in a
// coded result, the scaling suffix (2, 0.5)(5) after its copied atoms) or,
// for a diagonal element, plainly copied.  The result is coded exactly when
// E is.
//
// Host order:
//     dim = (1, n, 1, n, 1);  554, 555, 556 on E's shape;  stride[4] = 1;  557
//     dense E:   (rncodeatom, rnnz) = 564 from 2·(ncodeatom + 2·nnz) and
//                2·nnz (it subtracts what the diagonal saves);  reserve;  566
//     sparse E:  560 (transposed flat indexes T into xsp);  558 (identity
//                permutation at curperm);  (curperm, spare) = 559 with
//                sortidx = (1, 2, 3, 0);  561 (size);  reserve;  563
// Both builds append from the counters passed in (rptr[0] and rcodeptr[0]
// are the host's).  551 (a shape product with an overflow flag) and 553 (the
// kernel frame alone) belong to the same family.
//
// Widths: box sizes int32; strides, flat indexes and transposed indexes
// int64; element positions, counters and positions int32, wrapping.
#include "kernels/common/counting_sort.hpp"
#include "kernels/common/five_axis_box.hpp"
#include "kernels/common/scaled_copy.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/structure/element_walk.hpp"

#include <tuple>
#include <utility>

namespace fragments::structure {
namespace {

constexpr f64 kHalf = 0.5;

// ---------------------------------------------------------------- box steps

// prod × the first n shape entries, with ok cleared for good by the first
// factor whose product leaves the 32-bit range (a zero factor never clears
// it).  The product is formed in 64 bits, exact for two int32 factors; the
// stored product is its 32-bit wrap.
std::tuple<Flag, int> checked_shape_product(int n, int ok, int prod, int shape, CI32 wi32) {
    const auto entries = piece(wi32, shape);
    for (i32 k = 0; k < n; ++k) {
        const i32 x = entries[k];
        const i64 p = i64{prod} * i64{x};
        ok = (ok != 0 && (x == 0 || p == i64{low32(p)})) ? 1 : 0;
        prod = low32(p);
    }
    return {Flag{ok}, prod};
}

// The kernel frame alone: the array check of wi32.
void frame_only(int, int, int, CI32) {}

// Box coordinate k of flat index x: (x / stride[k]) % dim[k].
inline i64 box_coordinate(i64 x, CI32 dim, CI64 stride, int k) { return rem64(div64(x, stride[k]), dim[k]); }

// x with its coordinates on the two matched axes exchanged.
inline i64 transposed_flat(i64 x, CI32 dim, CI64 stride) {
    i64 t = mul64(box_coordinate(x, dim, stride, 0), stride[0]);
    t = add64(t, mul64(box_coordinate(x, dim, stride, 3), stride[1]));
    t = add64(t, mul64(box_coordinate(x, dim, stride, 2), stride[2]));
    t = add64(t, mul64(box_coordinate(x, dim, stride, 1), stride[3]));
    return add64(t, mul64(box_coordinate(x, dim, stride, 4), stride[4]));
}

// xi64[xsp + i] = the transposed flat index of stored element i.
void transposed_flat_indexes(CI32 dim, int n, int sp, CI64 stride, CI64 wi64, I64 xi64, int xsp) {
    const auto flat = piece(wi64, sp);
    const auto out = piece(xi64, xsp);
    for (i32 i = 0; i < n; ++i) out[i] = transposed_flat(flat[i], dim, stride);
}

// The coordinate sort of the n stored elements over the box slots
// sortidx[0 .. 3], least significant first: per slot a of size s > 1 one
// stable counting-sort pass from curperm into tgtperm (one-slot counting in
// the s + 1 slots at xptr), after which the two exchange.  Returns
// (sorted, spare).  O(4·n + the slot sizes).
std::tuple<int, int> sort_by_box_coordinates(int curperm, CI32 dim, int n, CI32 sortidx, int sp, CI64 stride,
                                             int tgtperm, CI64 wi64, I32 xi32, int xptr) {
    const auto flat = piece(wi64, sp);
    const auto counts = piece(xi32, xptr);
    for (int pass = 0; pass < 4; ++pass) {
        const i32 a = sortidx[pass];
        const i32 size = dim[a];
        if (size <= 1) continue;
        const i64 step = stride[a];
        const auto cur = piece(Array<const i32>(xi32), curperm);
        const auto tgt = piece(xi32, tgtperm);
        auto key = [&](i64 i) { return low32(rem64(div64(flat[cur[low32(i)]], step), size)); };
        common::clear_counts(counts, i64{size} + 1);
        common::count_keys(counts, n, [&](i64 i) { return add32(key(i), 1); });
        common::prefix_counts(counts, size);
        common::scatter_keys<common::Advance::read_again>(counts, n, key,
                                                          [&](i64 i, i32 place) { tgt[place] = cur[low32(i)]; });
        std::swap(curperm, tgtperm);
    }
    return {curperm, tgtperm};
}

// ---------------------------------------------------------------- the two copies

// Size pass: a plain copy counts an element's terms and atoms, a halved
// copy two atoms more per term when the result is coded.
struct HalvingTally {
    Tally tally;

    void plain(const Source& s, i32 p) { tally.take(s, p); }
    void halved(const Source& s, i32 p) {
        tally.take(s, p);
        if (s.coded) {
            const TermRun r = terms_of(s, p);
            tally.atoms = add32(tally.atoms, mul32(2, sub32(r.last, r.first)));
        }
    }
    void close(i64) { tally.close(); }
};

// Build pass: the plain copy is the shared element copy; the halved copy
// writes each term's cof × 0.5 and, when the result is coded, its atoms
// followed by (2, 0.5)(5) and its code pointer.
struct HalvingSink {
    Sink sink;

    void plain(const Source& s, i32 p) { sink.take(s, p); }
    void halved(const Source& s, i32 p) {
        const TermRun r = terms_of(s, p);
        const common::TermSource from{.wf64 = s.wf64, .wi32 = s.wi32, .wi64 = s.wi64, .nidxs = s.nidxs,
                                      .cof = s.cof, .codeptr = s.codeptr, .code = s.code, .cconst = s.cconst,
                                      .coded = s.coded};
        const common::TermSink to{.rf64 = sink.rf64, .ri32 = sink.ri32, .ri64 = sink.ri64, .rnidxs = sink.rnidxs,
                                  .rcof = sink.rcof, .rcodeptr = sink.rcodeptr, .rcode = sink.rcode,
                                  .rcconst = sink.rcconst, .coded = s.coded};
        const common::TermCursor next =
            common::copy_scaled_terms(from, r.first, r.last, kHalf, to, {.term = sink.terms, .atom = sink.atoms});
        sink.terms = next.term;
        sink.atoms = next.atom;
    }
    void close() { sink.close(); }
    void close(i64 flat) { sink.close(flat); }
};

// ---------------------------------------------------------------- dense path

// Dense size pass: corrections to counters the host starts at 2·nnz terms
// and 2·(ncodeatom + 2·nnz) atoms (every element copied twice, halved):
// each diagonal element, copied once and plainly, takes back its terms and
// its atoms plus 4 per term.  Visits only the diagonal.
std::tuple<int, int> symmetric_dense_size(int codeptr, CI32 dim, int hascode, int ptr, int rncodeatom, int rnnz,
                                          CI64 stride, CI32 wi32) {
    const auto elem_ptr = piece(wi32, ptr);
    const auto term_codeptr = piece(wi32, codeptr);
    const i64 diagonal_step = add64(stride[1], stride[3]);
    for (i32 i0 = 0; i0 < dim[0]; ++i0) {
        for (i32 i2 = 0; i2 < dim[2]; ++i2) {
            for (i32 i4 = 0; i4 < dim[4]; ++i4) {
                const i64 base = add64(add64(mul64(i0, stride[0]), mul64(i2, stride[2])), mul64(i4, stride[4]));
                for (i32 k = 0; k < dim[1]; ++k) {
                    const i32 x = low32(add64(base, mul64(k, diagonal_step)));
                    const i32 first = elem_ptr[x], last = elem_ptr[add32(x, 1)];
                    const i32 terms = sub32(last, first);
                    rnnz = sub32(rnnz, terms);
                    if (hascode > 0)
                        rncodeatom = sub32(rncodeatom, add32(sub32(term_codeptr[last], term_codeptr[first]),
                                                             mul32(4, terms)));
                }
            }
        }
    }
    return {rncodeatom, rnnz};
}

// Dense build pass: every box position in row-major order, E's element
// `elem` (running on from the value passed) plainly on the diagonal, else
// halved and followed by its mirror halved; one result element each.
//
//   cconst, code, codeptr, cof, nidxs, ptr       E's pieces
//   dim, stride                                  the box and its strides (stride[4] = 1)
//   elem, relem                                  E's element and the result element, running
//   codepos, nnz                                 atom and term counters, running
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr result pieces
//   rncodeatom                                   nonzero: the result is coded
std::tuple<int, int, int, int> symmetric_dense_build(int cconst, int code, int codepos, int codeptr, int cof,
                                                     CI32 dim, int elem, int nidxs, int nnz, int ptr, int rcconst,
                                                     int rcode, int rcodeptr, int rcof, int relem, F64 rf64,
                                                     I32 ri32, I64 ri64, int rncodeatom, int rnidxs, int rptr,
                                                     CI64 stride, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = rncodeatom != 0};
    HalvingSink out{Sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
                         .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .atoms = codepos,
                         .elems = relem, .terms = nnz}};
    for (i32 i0 = 0; i0 < dim[0]; ++i0) {
        for (i32 i1 = 0; i1 < dim[1]; ++i1) {
            for (i32 i2 = 0; i2 < dim[2]; ++i2) {
                for (i32 i3 = 0; i3 < dim[3]; ++i3) {
                    // The mirror's flat index with i4 = 0: i3 on axis 1, i1 on axis 2.
                    const i64 mirror = add64(add64(mul64(i0, stride[0]), mul64(i3, stride[1])),
                                             add64(mul64(i2, stride[2]), mul64(i1, stride[3])));
                    for (i32 i4 = 0; i4 < dim[4]; ++i4) {
                        if (i1 == i3) {
                            out.plain(src, elem);
                        } else {
                            out.halved(src, elem);
                            out.halved(src, low32(add64(mirror, i4)));
                        }
                        out.close();
                        elem = add32(elem, 1);
                    }
                }
            }
        }
    }
    return {out.sink.atoms, elem, out.sink.terms, out.sink.elems};
}

// ---------------------------------------------------------------- sparse path

// The merge of E's n stored elements in their own order (cursor i, keys
// sp) with the same elements in transposed order (cursor j over the
// permutation at curperm, keys T at xsp).  Each step makes one result
// element at the smaller key: element i halved, or element g = perm[j]
// halved at its transposed index, or, on equal keys, element i plainly
// when it is its own mirror (the diagonal) and else element i halved
// followed by its stored mirror g halved.  Runs while either cursor is
// below n; the flat indexes come out strictly increasing.
template <class Pass>
inline void merge_with_mirrors(const Source& src, i32 n, CI64 wi64, int sp, CI32 xi32, int curperm, CI64 xi64,
                               int xsp, i32& i, i32& j, Pass& pass) {
    const auto own = piece(wi64, sp);
    const auto perm = piece(xi32, curperm);
    const auto mirrored = piece(xi64, xsp);
    while (i < n || j < n) {
        const bool has_i = i < n, has_j = j < n;
        const i32 g = has_j ? perm[j] : 0;
        if (has_i && (!has_j || own[i] < mirrored[g])) {
            pass.halved(src, i);
            pass.close(own[i]);
            i = add32(i, 1);
        } else if (has_j && (!has_i || mirrored[g] < own[i])) {
            pass.halved(src, g);
            pass.close(mirrored[g]);
            j = add32(j, 1);
        } else {
            if (g == i) {
                pass.plain(src, i);
            } else {
                pass.halved(src, i);
                pass.halved(src, g);
            }
            pass.close(own[i]);
            i = add32(i, 1);
            j = add32(j, 1);
        }
    }
}

// Sparse size pass: the atoms, elements and terms the sparse build writes,
// added to the counters.
std::tuple<int, int, int> symmetric_sparse_size(int codeptr, int curperm, int hascode, int n, int ptr,
                                                int rncodeatom, int rnelem, int rnnz, int sp, CI32 wi32, CI64 wi64,
                                                CI32 xi32, CI64 xi64, int xsp) {
    const Source src{.wi32 = wi32, .wi64 = wi64, .ptr = ptr, .codeptr = codeptr, .coded = hascode > 0};
    HalvingTally count{Tally{.atoms = rncodeatom, .elems = rnelem, .terms = rnnz}};
    i32 i = 0, j = 0;
    merge_with_mirrors(src, n, wi64, sp, xi32, curperm, xi64, xsp, i, j, count);
    return {count.tally.atoms, count.tally.elems, count.tally.terms};
}

// Sparse build pass: the merge from the cursors elem and mpos, result
// element dpos on, with its flat index at rsp + dpos.
//
//   cconst, code, codeptr, cof, nidxs, ptr, sp   E's pieces; n stored elements
//   curperm, xsp                                 the transposed order and indexes (scratch)
//   elem, mpos                                   the two merge cursors, running
//   codepos, dpos, nnz                           atom, element and term counters, running
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr, rsp   result pieces
//   rncodeatom                                   nonzero: the result is coded
std::tuple<int, int, int, int, int> symmetric_sparse_build(
    int cconst, int code, int codepos, int codeptr, int cof, int curperm, int dpos, int elem, int mpos, int n,
    int nidxs, int nnz, int ptr, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64,
    int rncodeatom, int rnidxs, int rptr, int rsp, int sp, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32, CI64 xi64,
    int xsp) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = rncodeatom != 0};
    HalvingSink out{Sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs,
                         .rcof = rcof, .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .atoms = codepos,
                         .elems = dpos, .terms = nnz}};
    i32 i = elem, j = mpos;
    merge_with_mirrors(src, n, wi64, sp, xi32, curperm, xi64, xsp, i, j, out);
    return {out.sink.atoms, out.sink.elems, i, j, out.sink.terms};
}

}  // namespace
}  // namespace fragments::structure

using namespace fragments;
using namespace fragments::structure;
using fragments::common::box_sizes_after_of;
using fragments::common::box_sizes_before_of;
using fragments::common::box_sizes_between_of;
using fragments::common::box_strides64;
using fragments::common::identity_into;

FRAGMENTS_KERNEL(551, "iiiiO", checked_shape_product, n, ok, prod, shape, wi32);
FRAGMENTS_KERNEL(553, "iiiO", frame_only, unused1, unused2, unused3, wi32);
FRAGMENTS_KERNEL_BIND(554, "OiiO", (I32 dim, int n, int shape, CI32 wi32),
                      box_sizes_before_of(n, dim, piece(wi32, shape)));
FRAGMENTS_KERNEL_BIND(555, "OiiiO", (I32 dim, int k1, int k2, int shape, CI32 wi32),
                      box_sizes_between_of(k1, k2, dim, piece(wi32, shape)));
FRAGMENTS_KERNEL_BIND(556, "OiiiO", (I32 dim, int k1, int k2, int shape, CI32 wi32),
                      box_sizes_after_of(k1, dim, k2, piece(wi32, shape)));
FRAGMENTS_KERNEL(557, "OO", box_strides64, dim, stride);
FRAGMENTS_KERNEL_BIND(558, "iiO", (int curperm, int n, I32 xi32), identity_into(piece(xi32, curperm), n));
FRAGMENTS_KERNEL(559, "iOiOiOiOOi", sort_by_box_coordinates,
                 curperm, dim, n, sortidx, sp, stride, tgtperm, wi64, xi32, xptr);
FRAGMENTS_KERNEL(560, "OiiOOOi", transposed_flat_indexes, dim, n, sp, stride, wi64, xi64, xsp);
FRAGMENTS_KERNEL(561, "iiiiiiiiiOOOOi", symmetric_sparse_size,
                 codeptr, curperm, hascode, n, ptr, rncodeatom, rnelem, rnnz, sp, wi32, wi64, xi32, xi64, xsp);
FRAGMENTS_KERNEL(563, "iiiiiiiiiiiiiiiiiOOOiiiiiOOOOOi", symmetric_sparse_build,
                 cconst, code, codepos, codeptr, cof, curperm, dpos, elem, mpos, n, nidxs, nnz, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, rsp, sp, wf64, wi32, wi64, xi32, xi64,
                 xsp);
FRAGMENTS_KERNEL(564, "iOiiiiOO", symmetric_dense_size, codeptr, dim, hascode, ptr, rncodeatom, rnnz, stride, wi32);
FRAGMENTS_KERNEL(566, "iiiiiOiiiiiiiiiOOOiiiOOOO", symmetric_dense_build,
                 cconst, code, codepos, codeptr, cof, dim, elem, nidxs, nnz, ptr, rcconst, rcode, rcodeptr, rcof,
                 relem, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, stride, wf64, wi32, wi64);
