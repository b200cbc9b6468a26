// Coefficient triplet merge: a block of coefficients kept as a triplet
// matrix A (subi, subj, cof; na entries strictly increasing in (row,
// column)) takes new coefficients from a buffer B (buffer_subi, buffer_subj,
// buffer_cof; nb entries in any order, repeats allowed).  The host:
//
//     issorted = order test of B
//     if not issorted: perm = positions of B in non-decreasing (row, column) order
//     (m, newpos) = merge A and B into R (r_subi, r_subj, r_cof) from 0,
//                   listing what B inserted or changed in T (ressubi,
//                   ressubj, rescof) from newpos
//
// The merge sums the buffer values at a position A holds into that entry
// (A's value first, then the buffer's in sequence order), inserts every
// other buffer entry as an entry of its own, and keeps R in (row, column)
// order; T lists the inserted and changed entries with their values in R.
// Alongside: row numbers from row pointers, and per-row constant vectors
// added and copied.
//
// Entry positions are int64; row and column indexes int32.  Everything is
// one linear pass; nothing is allocated.
#include "frame/frame.hpp"

namespace fragments::sparse {
namespace {

// tmp_subi[offset + p] = i for every position p of row i, p in
// [ptrb_[i], ptrb_[i+1]).  Linear: O(nrows + entries).
void rows_from_pointers(int nrows, long long offset, CI64 ptrb_, I32 tmp_subi) {
    for (int i = 0; i < nrows; ++i) {
        const i64 end = ptrb_[i64{i} + 1];
        for (i64 p = ptrb_[i]; p < end; ++p) tmp_subi[add64(offset, p)] = i;
    }
}

// bfix[k] += bfix_[k] for k < nelem.
void add_row_constants(F64 bfix, CF64 bfix_, int nelem) {
    for (int k = 0; k < nelem; ++k) bfix[k] = bfix[k] + bfix_[k];
}

// resbfix[k] = bfix[k] for k < nelem, bit for bit.
void copy_row_constants(CF64 bfix, int nelem, F64 resbfix) { copy_forward(resbfix, 0, bfix, 0, nelem); }

// True when the first nb buffer entries are non-decreasing in (row, column);
// an empty buffer is not ordered.  The flag passed in is replaced.
Flag buffer_in_order(CI32 buffer_subi, CI32 buffer_subj, int issorted, long long nb) {
    if (nb < 1) return Flag{0};
    for (long long k = 1; k < nb; ++k) {
        const i32 pi = buffer_subi[k - 1], i = buffer_subi[k];
        if (pi > i || (pi == i && buffer_subj[k - 1] > buffer_subj[k])) return Flag{0};
    }
    return Flag{1};
}

// One triplet matrix's three arrays.
template <class I, class V>
struct Triplets {
    Array<I> subi;
    Array<I> subj;
    Array<V> cof;
};
using Source = Triplets<const i32, const f64>;
using Sink = Triplets<i32, f64>;

// Position comparison in (row, column) order: negative, zero or positive.
inline int compare_positions(i32 ai, i32 aj, i32 bi, i32 bj) noexcept {
    if (ai != bi) return ai < bi ? -1 : 1;
    if (aj != bj) return aj < bj ? -1 : 1;
    return 0;
}

inline void put(Sink out, i64 at, i32 i, i32 j, f64 v) noexcept {
    out.subi[at] = i;
    out.subj[at] = j;
    out.cof[at] = v;
}

// The buffer read in non-decreasing order: entry j itself, or entry perm[j].
struct InOrder {
    i64 operator()(i64 j) const noexcept { return j; }
};
struct ThroughPerm {
    CI64 perm;
    i64 operator()(i64 j) const noexcept { return perm[j]; }
};

// The merge walk over A (na entries) and the buffer sequence b(j) = entry
// at(j) of B (nb entries): writes R from 0 and T from u; returns (m, u).
// Absorbing buffer entries into an entry of A stops at nb, the buffer's
// fill, whether or not the buffer was read through perm.
template <class At>
std::tuple<long long, long long> merge_walk(Source a, long long na, Source b, long long nb, At at, Sink r, Sink t,
                                            i64 u) {
    i64 l = 0, j = 0, m = 0;
    while (l < na && j < nb) {
        const i32 ai = a.subi[l], aj = a.subj[l];
        const i64 q = at(j);
        const int c = compare_positions(ai, aj, b.subi[q], b.subj[q]);
        if (c < 0) {
            put(r, m++, ai, aj, a.cof[l++]);
        } else if (c > 0) {
            const i32 bi = b.subi[q], bj = b.subj[q];
            const f64 bv = b.cof[q];
            put(r, m++, bi, bj, bv);
            put(t, u++, bi, bj, bv);
            ++j;
        } else {
            f64 v = a.cof[l];
            for (; j < nb; ++j) {
                const i64 e = at(j);
                if (b.subi[e] != ai || b.subj[e] != aj) break;
                v = v + b.cof[e];
            }
            put(r, m++, ai, aj, v);
            put(t, u++, ai, aj, v);
            ++l;
        }
    }
    for (; l < na; ++l) put(r, m++, a.subi[l], a.subj[l], a.cof[l]);
    for (; j < nb; ++j) {
        const i64 q = at(j);
        const i32 bi = b.subi[q], bj = b.subj[q];
        const f64 bv = b.cof[q];
        put(r, m++, bi, bj, bv);
        put(t, u++, bi, bj, bv);
    }
    return {m, u};
}

// Merges the buffer into the sorted block.  Arguments:
//   buffer_cof, buffer_subi, buffer_subj   the buffer B, nb entries
//   cof, subi, subj                        the sorted block A, na entries
//   issorted                               nonzero: B is in order; zero: read through perm
//   merged                                 not read (the entry count of R is returned)
//   newpos                                 where T starts
//   perm                                   B's positions in order, when issorted is zero
//   r_cof, r_subi, r_subj                  R, written from 0 (na + nb entries reserved)
//   rescof, ressubi, ressubj               T, written from newpos (nb entries reserved)
// Returns (entries of R, position after T's last entry).
std::tuple<long long, long long> merge_buffer(CF64 buffer_cof, CI32 buffer_subi, CI32 buffer_subj, CF64 cof,
                                              int issorted, long long merged, long long na, long long nb,
                                              long long newpos, CI64 perm, F64 r_cof, I32 r_subi, I32 r_subj,
                                              F64 rescof, I32 ressubi, I32 ressubj, CI32 subi, CI32 subj) {
    const Source a{.subi = subi, .subj = subj, .cof = cof};
    const Source b{.subi = buffer_subi, .subj = buffer_subj, .cof = buffer_cof};
    const Sink r{.subi = r_subi, .subj = r_subj, .cof = r_cof};
    const Sink t{.subi = ressubi, .subj = ressubj, .cof = rescof};
    if (issorted) return merge_walk(a, na, b, nb, InOrder{}, r, t, newpos);
    return merge_walk(a, na, b, nb, ThroughPerm{perm}, r, t, newpos);
}

}  // namespace
}  // namespace fragments::sparse

using namespace fragments;
using namespace fragments::sparse;

FRAGMENTS_KERNEL_BIND(254, "iOO", (int nrows, CI64 ptrb_, I32 subi), rows_from_pointers(nrows, 0, ptrb_, subi));
FRAGMENTS_KERNEL(256, "iLOO", rows_from_pointers, nrows, offset, ptrb_, tmp_subi);
FRAGMENTS_KERNEL(255, "OOi", add_row_constants, bfix, bfix_, nelem);
FRAGMENTS_KERNEL(257, "OOi", add_row_constants, bfix, bfix_, nelem);
FRAGMENTS_KERNEL(258, "OiO", copy_row_constants, bfix, nelem, resbfix);
FRAGMENTS_KERNEL(259, "OOiL", buffer_in_order, buffer_subi, buffer_subj, issorted, nb);
FRAGMENTS_KERNEL(260, "OOOOiLLLLOOOOOOOOO", merge_buffer, buffer_cof, buffer_subi, buffer_subj, cof, issorted, merged,
                 na, nb, newpos, perm, r_cof, r_subi, r_subj, rescof, ressubi, ressubj, subi, subj);
