// Row normalisation: the terms of every element sorted by variable index and
// the terms on one variable merged, so that each (row, variable) pair of the
// model appears once.  The host calls the sort, then the size pass of the
// merge, reserves room, then the build pass; the other kernels here size the
// sort's scratch, test records and move their pieces.
//
// Sort permutations hold term numbers (the values the element pointers use),
// not offsets inside an element.  The host may pass one array under several
// names, so values that live on a stack are read where they are used.
#include <algorithm>
#include <cmath>

#include "frame/frame.hpp"
#include "kernels/common/counting_sort.hpp"
#include "kernels/common/opcodes.hpp"
#include "kernels/common/program_code.hpp"
#include "kernels/records/record_moves.hpp"

namespace fragments::records {
namespace {

using namespace common::opcodes;

// ------------------------------------------------------------------ sorting

// One bottom-up merge pass of run width w over slots 0 .. n-1: runs
// [a, a+w) and [a+w, a+2w) of src are merged into dst, ties taken from the
// left run (stable); a run without a partner is copied.  src(j) and dst(j)
// are the slots, key_of(v) the sort key of a held value v.
template <class Src, class Dst, class Key>
void merge_pass(const Src& src, const Dst& dst, i64 n, i64 w, const Key& key_of) {
    for (i64 a = 0; a < n; a += 2 * w) {
        const i64 mid = std::min(a + w, n);
        const i64 end = std::min(a + 2 * w, n);
        i64 l = a, r = mid, out = a;
        while (l < mid && r < end) {
            const i32 lv = src(l);
            const i32 rv = src(r);
            if (key_of(lv) <= key_of(rv)) {
                dst(out++) = lv;
                ++l;
            } else {
                dst(out++) = rv;
                ++r;
            }
        }
        while (l < mid) dst(out++) = src(l++);
        while (r < end) dst(out++) = src(r++);
    }
}

// Stable order of the len >= 3 terms s .. s+len-1 by a counting sort over
// the key range: range + 2 counters from xbuf, counted at key - lo + 1, so
// that after the prefix sum counter key - lo is the first slot of its key.
void counting_sort_element(int s, int len, i64 lo, int range, int nidxs, int perm, CI64 wi64, int xbuf,
                           I32 xi32) {
    const i64 counters = i64{range} + 1;
    const auto counts = piece(xi32, xbuf);
    const auto keys = piece(wi64, add32(nidxs, s));
    const auto order = piece(xi32, add32(perm, s));
    const auto bucket = [&](i64 j) { return low32(sub64(keys[low32(j)], lo)); };
    common::clear_counts(counts, counters + 1);
    common::count_keys(counts, len, [&](i64 j) { return add32(bucket(j), 1); });
    common::prefix_counts(counts, counters);
    common::scatter_keys<common::Advance::read_again>(counts, len, bucket,
                                                      [&](i64 j, i32 place) { order[place] = add32(s, low32(j)); });
}

// Stable order of the len terms from s by bottom-up merging between two
// buffers of len slots at xbuf and xbuf + len, holding offsets from s.
void merge_sort_element(int s, int len, int nidxs, int perm, CI64 wi64, int xbuf, I32 xi32) {
    const int keys = add32(nidxs, s);
    const int second = add32(xbuf, len);
    const auto key_of = [&](i32 j) { return wi64[add32(keys, j)]; };
    const auto buffer_a = [&](i64 j) -> i32& { return xi32[add32(xbuf, low32(j))]; };
    const auto buffer_b = [&](i64 j) -> i32& { return xi32[add32(second, low32(j))]; };
    for (int j = 0; j < len; ++j) buffer_a(j) = j;
    bool last_in_b = true;
    for (i64 w = 1;; w *= 2) {
        if (last_in_b)
            merge_pass(buffer_a, buffer_b, len, w, key_of);
        else
            merge_pass(buffer_b, buffer_a, len, w, key_of);
        if (2 * w >= len) break;
        last_in_b = !last_in_b;
    }
    const int first = add32(perm, s);
    for (int j = 0; j < len; ++j) xi32[add32(first, j)] = add32(s, last_in_b ? buffer_b(j) : buffer_a(j));
}

// Per element, the stable sort permutation of its terms by variable index,
// written at perm on xi32.  Elements of one or two terms are settled
// directly; longer ones by counting when their keys span fewer values than
// they have terms (linear), else by merging (n log n).  The key spread is
// compared unsigned: keys far apart must not look like a small range.
void sort_element_terms(int nelem, int nidxs, int perm, int ptr, CI32 wi32, CI64 wi64, int xbuf, I32 xi32) {
    for (int i = 0; i < nelem; ++i) {
        const int at = add32(ptr, i);
        const int s = wi32[at];
        const int e = wi32[add32(at, 1)];
        const int len = sub32(e, s);
        if (len == 1) {
            xi32[add32(perm, s)] = s;
        } else if (len == 2) {
            const int s1 = add32(s, 1);
            const bool swap = wi64[add32(nidxs, s1)] < wi64[add32(nidxs, s)];
            xi32[add32(perm, s)] = swap ? s1 : s;
            xi32[add32(perm, s1)] = swap ? s : s1;
        } else if (len >= 3) {
            i64 lo = wi64[add32(nidxs, s)], hi = lo;
            for (int j = 1; j < len; ++j) {
                const i64 key = wi64[add32(nidxs, add32(s, j))];
                lo = std::min(lo, key);
                hi = std::max(hi, key);
            }
            const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
            if (range < static_cast<std::uint64_t>(len))
                counting_sort_element(s, len, lo, static_cast<int>(range), nidxs, perm, wi64, xbuf, xi32);
            else
                merge_sort_element(s, len, nidxs, perm, wi64, xbuf, xi32);
        }
    }
}

// The same stable permutation on wi32 at perm, sorted in place over all nnz
// terms with permbuf as the second buffer, both addressed by term number.
// An element of len >= 2 terms takes 1 + floor(log2 len) passes of widths
// 1, 2, 4, ...; the last one may only copy.  n log n per element.
void sort_element_terms_on_operand(int nelem, int nidxs, int nnz, int perm, int permbuf, int ptr, I32 wi32,
                                   CI64 wi64) {
    for (int k = 0; k < nnz; ++k) wi32[add32(perm, k)] = k;
    const auto key_of = [&](i32 v) { return wi64[add32(nidxs, v)]; };
    for (int i = 0; i < nelem; ++i) {
        const int at = add32(ptr, i);
        const int s = wi32[at];
        const int e = wi32[add32(at, 1)];
        const int len = sub32(e, s);
        if (len < 2) continue;
        int passes = 1;
        for (int l = len; l > 1; l >>= 1) ++passes;
        const int in_perm_at = add32(perm, s);
        const int in_buf_at = add32(permbuf, s);
        const auto in_perm = [&](i64 j) -> i32& { return wi32[add32(in_perm_at, low32(j))]; };
        const auto in_buf = [&](i64 j) -> i32& { return wi32[add32(in_buf_at, low32(j))]; };
        for (int p = 0; p < passes; ++p) {
            const i64 w = i64{1} << p;
            if (p % 2 == 0)
                merge_pass(in_perm, in_buf, len, w, key_of);
            else
                merge_pass(in_buf, in_perm, len, w, key_of);
        }
        if ((passes - 1) % 2 == 0)
            for (int j = 0; j < len; ++j) in_perm(j) = in_buf(j);
    }
}

// ------------------------------------------------------------------- tests

// The largest term count of the nelem elements, at least maxlen.
int longest_element(int maxlen, int nelem, int ptr, CI32 wi32) {
    int m = maxlen;
    for (int k = 0; k < nelem; ++k) {
        const int at = add32(ptr, k);
        const int d = sub32(wi32[add32(at, 1)], wi32[at]);
        if (d >= m) m = d;
    }
    return m;
}

// Whether every element's variable indexes strictly increase; a false
// incoming flag stays false.
Flag strictly_sorted(int issorted, int nelem, int nidxs, int ptr, CI32 wi32, CI64 wi64) {
    int flag = issorted;
    for (int i = 0; i < nelem && flag; ++i) {
        const int at = add32(ptr, i);
        const int s = wi32[at];
        const int e = wi32[add32(at, 1)];
        if (sub32(e, s) < 2) continue;
        flag = 1;
        for (int t = s; t + 1 < e; ++t) {
            const int key = add32(nidxs, t);
            if (wi64[key] >= wi64[add32(key, 1)]) {
                flag = 0;
                break;
            }
        }
    }
    return Flag{flag};
}

// Whether every coefficient lies at eps or beyond in magnitude (a NaN never
// does).  In a coded record a small coefficient only fails when its program
// is a single push-constant atom, judged by that constant and, for a
// positive or NaN constant, by the constant the scratch stack points at.
Flag coefficients_beyond_tolerance(int cconst, int code, int codeptr, int cof, double eps, int isbig,
                                   int ncodeatom, int nnz, CF64 wf64, CI32 wi32, CI32 xi32) {
    if (!isbig) return Flag{0};
    for (int t = 0; t < nnz; ++t) {
        const double c = wf64[add32(cof, t)];
        if (c <= -eps || c >= eps) continue;
        if (ncodeatom <= 0) return Flag{0};
        const int at = add32(codeptr, t);
        const int a0 = wi32[at];
        if (sub32(wi32[add32(at, 1)], a0) != 1 || wi32[add32(code, a0)] != op_const) continue;
        if (wf64[add32(cconst, a0)] <= 0.0) return Flag{0};
        const double other = wf64[add32(cconst, xi32[at])];
        if (!(other < 0.0 || std::isnan(other))) return Flag{0};
    }
    return Flag{1};
}

// ------------------------------------------------------------------- moves

// A whole coded record moved verbatim, piece by piece and entry by entry in
// ascending order (the block-copy rule), from the operand stacks to the
// result stacks.
// Arguments:
//   wf64, wi32, wi64                  operand stacks; the record at shape, ptr, sp, nidxs, cof, codeptr, code, cconst
//   nd, nelem, nnz, ncodeatom, hassp  its axis, element, term and atom counts, and whether it is sparse
//   rf64, ri32, ri64                  result stacks; the copy at rshape, rptr, rsp, rnidxs, rcof,
//                                     rcodeptr, rcode, rcconst
void move_coded_record(int cconst, int code, int codeptr, int cof, int hassp, int ncodeatom, int nd, int nelem,
                       int nidxs, int nnz, int ptr, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                       I32 ri32, I64 ri64, int rnidxs, int rptr, int rshape, int rsp, int shape, int sp, CF64 wf64,
                       CI32 wi32, CI64 wi64) {
    copy_forward(ri32, rshape, wi32, shape, nd);
    copy_pointer_run(ri32, rptr, wi32, ptr, nelem);
    copy_forward(ri64, rnidxs, wi64, nidxs, nnz);
    copy_forward(rf64, rcof, wf64, cof, nnz);
    if (hassp)
        copy_forward(ri64, rsp, wi64, sp, nelem);
    if (ncodeatom > 0) {
        copy_forward(ri32, rcode, wi32, code, ncodeatom);
        copy_forward(rf64, rcconst, wf64, cconst, ncodeatom);
        copy_pointer_run(ri32, rcodeptr, wi32, codeptr, nnz);
    }
}

// ------------------------------------------------------------------ merging

// End (exclusive) of the merge group that starts at permutation slot j < e:
// the run of slots whose terms carry the variable index of slot j's term.
int group_end(int j, int e, int nidxs, int perm, CI64 wi64, CI32 xi32) {
    const i64 v = wi64[add32(nidxs, xi32[add32(perm, j)])];
    int g = j + 1;
    while (g < e && wi64[add32(nidxs, xi32[add32(perm, g)])] == v) ++g;
    return g;
}

// Sum of the members' coefficients in member order, starting from 0.0.
double group_sum(int j, int g, int cof, int perm, CF64 wf64, CI32 xi32) {
    double sum = 0.0;
    for (int m = j; m < g; ++m) sum += wf64[add32(cof, xi32[add32(perm, m)])];
    return sum;
}

// Size pass of the merge: the terms left after merging each element's groups
// (an uncoded group summing to zero or NaN leaves none) and, in a coded
// record, the sum atoms the groups of several members add.  Linear.
std::tuple<int, int> count_merged_terms(int cof, int ncodeatom, int nelem, int nidxs, int perm, int ptr,
                                        int rncodeatom, int rnnz, CF64 wf64, CI32 wi32, CI64 wi64, CI32 xi32) {
    for (int i = 0; i < nelem; ++i) {
        const int at = add32(ptr, i);
        const int s = wi32[at];
        const int e = wi32[add32(at, 1)];
        for (int j = s, g; j < e; j = g) {
            g = group_end(j, e, nidxs, perm, wi64, xi32);
            if (ncodeatom > 0) {
                rnnz = add32(rnnz, 1);
                if (sub32(g, j) > 1) rncodeatom = add32(rncodeatom, 1);
            } else if (nonzero(group_sum(j, g, cof, perm, wf64, xi32))) {
                rnnz = add32(rnnz, 1);
            }
        }
    }
    return {rncodeatom, rnnz};
}

// Build pass of the merge: one term per kept group, written behind nterms
// (terms) and codepos (atoms); a coded group keeps its members' programs
// concatenated, followed by (op_sum, n) for n > 1 members.  Writes slot 0 of the
// element pointers (and of the code pointers when the result is coded) and
// the end pointer of every element.  Linear in terms and atoms.
// Arguments:
//   wf64, wi32, wi64  operand stacks; the record at ptr, nidxs, cof, codeptr, code, cconst
//   nelem, ncodeatom  its element and atom counts (atoms > 0: coded)
//   xi32, perm        scratch stack: each element's terms in variable order
//   rf64, ri32, ri64  result stacks; R at rptr, rnidxs, rcof, rcodeptr, rcode, rcconst
//   rncodeatom        > 0 for a coded result
//   nterms, codepos   R's term and atom cursors on entry (returned advanced)
std::tuple<int, int> merge_sorted_terms(int cconst, int code, int codepos, int codeptr, int cof, int ncodeatom,
                                        int nelem, int nidxs, int nterms, int perm, int ptr, int rcconst,
                                        int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64,
                                        int rncodeatom, int rnidxs, int rptr, CF64 wf64, CI32 wi32, CI64 wi64,
                                        CI32 xi32) {
    ri32[rptr] = 0;
    if (rncodeatom > 0) ri32[rcodeptr] = 0;
    for (int i = 0; i < nelem; ++i) {
        const int at = add32(ptr, i);
        const int s = wi32[at];
        const int e = wi32[add32(at, 1)];
        for (int j = s, g; j < e; j = g) {
            g = group_end(j, e, nidxs, perm, wi64, xi32);
            const i64 v = wi64[add32(nidxs, xi32[add32(perm, j)])];
            if (ncodeatom <= 0) {
                const double sum = group_sum(j, g, cof, perm, wf64, xi32);
                if (!nonzero(sum)) continue;
                ri64[add32(rnidxs, nterms)] = v;
                rf64[add32(rcof, nterms)] = sum;
                nterms = add32(nterms, 1);
                continue;
            }
            double sum = 0.0;
            for (int m = j; m < g; ++m) {
                const int t = xi32[add32(perm, m)];
                sum += wf64[add32(cof, t)];
                const int tp = add32(codeptr, t);
                codepos = common::copy_atoms(piece(ri32, rcode), piece(rf64, rcconst), codepos, piece(wi32, code),
                                             piece(wf64, cconst), wi32[tp], [&] { return wi32[add32(tp, 1)]; });
            }
            const int members = sub32(g, j);
            if (members > 1) {
                ri32[add32(rcode, codepos)] = op_sum;
                rf64[add32(rcconst, codepos)] = static_cast<double>(members);
                codepos = add32(codepos, 1);
            }
            piece(ri32, rcodeptr)[add32(nterms, 1)] = codepos;
            ri64[add32(rnidxs, nterms)] = v;
            rf64[add32(rcof, nterms)] = sum;
            nterms = add32(nterms, 1);
        }
        piece(ri32, rptr)[add32(i, 1)] = nterms;
    }
    return {codepos, nterms};
}

}  // namespace
}  // namespace fragments::records

using namespace fragments;
using namespace fragments::records;

FRAGMENTS_KERNEL(391, "iiiO", longest_element, maxlen, nelem, ptr, wi32);
FRAGMENTS_KERNEL(392, "iiiiOOiO", sort_element_terms, nelem, nidxs, perm, ptr, wi32, wi64, xbuf, xi32);
FRAGMENTS_KERNEL(393, "iiiiiiOO", sort_element_terms_on_operand, nelem, nidxs, nnz, perm, permbuf, ptr, wi32, wi64);
FRAGMENTS_KERNEL(394, "iiiiOO", strictly_sorted, issorted, nelem, nidxs, ptr, wi32, wi64);
FRAGMENTS_KERNEL(395, "iiiidiiiOOO", coefficients_beyond_tolerance,
                 cconst, code, codeptr, cof, eps, isbig, ncodeatom, nnz, wf64, wi32, xi32);
FRAGMENTS_KERNEL(396, "iiiiiiiiiiiiiiiOOOiiiiiiOOO", move_coded_record,
                 cconst, code, codeptr, cof, hassp, ncodeatom, nd, nelem, nidxs, nnz, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rshape, rsp, shape, sp, wf64, wi32, wi64);
FRAGMENTS_KERNEL(397, "iiiiiiiiOOOO", count_merged_terms,
                 cof, ncodeatom, nelem, nidxs, perm, ptr, rncodeatom, rnnz, wf64, wi32, wi64, xi32);
FRAGMENTS_KERNEL(398, "iOiiO", move_int32_block, nd, ri32, rshape, shape, wi32);
// rf64[rcof + k] = 0.0 for k < nnz.
FRAGMENTS_KERNEL_BIND(399, "iiO", (int nnz, int rcof, F64 rf64), zero_coefficients(rcof, rf64, nnz));
FRAGMENTS_KERNEL(400, "iiOiiO", move_sparsity, hassp, nelem, ri64, rsp, sp, wi64);
FRAGMENTS_KERNEL(401, "iiiiiiiiiiiiiiiOOOiiiOOOO", merge_sorted_terms,
                 cconst, code, codepos, codeptr, cof, ncodeatom, nelem, nidxs, nterms, perm, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rncodeatom, rnidxs, rptr, wf64, wi32, wi64, xi32);
