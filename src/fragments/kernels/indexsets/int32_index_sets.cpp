// Slices and searches of native index sets with int32 native indexes
// (`nidxs`) and int64 flat indexes (`sp`; absent for a dense set, element k
// at flat index k): box slices by decoding each element's flat index into
// coordinates, the one-dimensional slice by a flat index range, their size
// passes, the forward search in a sorted sparsity, the flat indexes written
// out as one int64 list, and int32 lists copied into one- and
// two-dimensional arrays.
//
// Width rule: flat indexes, strides and the decoding are signed 64-bit
// (truncating division, remainder with the dividend's sign), coordinates
// int32; counts and positions are int32 and wrap in 32 bits.
//
// Pairs of passes share one traversal, so a size pass always counts what its
// build writes (the host reserves rnidxs and rsp between them):
//
//     sparse box:  count = 325(count, ...); build: kept = 327(kept, ...)
//     range:       count = 328(count, ...); build: count = 329(count, ...)
//
// The dense box slice 324 writes in one pass; its count is the box size.
#include <array>
#include <cstdint>

#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/indexsets/box_walk.hpp"

namespace fragments::indexsets {
namespace {

// ------------------------------------------------------------------ search

// The first position c at or after pos with sp[c] ≥ flat, or len(sp) when
// there is none, one entry at a time.  A position outside the array (at or
// beyond its end, or before its start) is returned as given, nothing read.
int forward_search(long long flat, int pos, CI64 sp) {
    if (pos < 0) return pos;
    i32 c = pos;
    while (c < sp.n && sp[c] < flat) ++c;
    return c;
}

// dest[pos + k] = the flat index of element k: sp[k] for a sparse set,
// k for a dense one (len(nidxs) elements).
void write_flat_indexes(I64 dest, CI32 nidxs, int pos, CI64 sp) {
    const auto d = piece(dest, pos);
    if (sp.data) {
        for (i32 k = 0; k < sp.n; ++k) d[k] = sp[k];
    } else {
        for (i32 k = 0; k < nidxs.n; ++k) d[k] = k;
    }
}

// --------------------------------------------------------------- box slices

// Decode flat index x into index[j] = (x / stride[j]) mod shape[j] for every
// j < nd, then test astart[j] ≤ index[j] < astop[j] from axis 0 up, the
// first failure ending the test.  With nd ≤ 0 nothing is decoded and the
// element is inside.
inline bool decode_inside(i64 x, CI32 astart, CI32 astop, I32 index, int nd, CI32 shape, CI64 stride) {
    for (int j = 0; j < nd; ++j) index[j] = low32(rem64(div64(x, stride[j]), shape[j]));
    for (int j = 0; j < nd; ++j) {
        const i32 v = index[j];
        if (v < astart[j] || v >= astop[j]) return false;
    }
    return true;
}

// The one traversal of the box slices by decoding: for every element
// k < n in order, decode flat_of(k) and hand the element to inside(k) when
// it lies in the box.  O(n·nd).
template <class FlatOf, class Inside>
inline void walk_box_members(CI32 astart, CI32 astop, I32 index, i32 n, int nd, CI32 shape, CI64 stride, FlatOf flat_of,
                             Inside inside) {
    for (i32 k = 0; k < n; ++k)
        if (decode_inside(flat_of(k), astart, astop, index, nd, shape, stride)) inside(k);
}

// Bytes that slots first .. last of a view occupy, as addresses [lo, hi);
// empty when last < first or the view is absent.
struct Span {
    std::uintptr_t lo = 0, hi = 0;
    bool meets(const Span& o) const noexcept { return lo < o.hi && o.lo < hi; }
};

template <class T>
Span span_of(const Array<T>& a, i64 first, i64 last) noexcept {
    if (!a.data || last < first) return {};
    const auto base = reinterpret_cast<std::uintptr_t>(a.data);
    const auto step = static_cast<std::uintptr_t>(a.stride) * sizeof(T);
    const std::uintptr_t x = base + static_cast<std::uintptr_t>(first) * step;
    const std::uintptr_t y = base + static_cast<std::uintptr_t>(last) * step;
    return {x < y ? x : y, (x < y ? y : x) + sizeof(T)};
}

constexpr int kMaxWalkedAxes = 32;

// Whether the dense box slice may copy the box's rows instead of decoding
// every element, with the same writes: 1 ≤ nd ≤ 32, axis sizes ≥ 0 whose
// product is len(nidxs) ≥ 1, `stride` the row-major strides of `shape`
// (the last one 1), 0 ≤ astart[j] ≤ astop[j] ≤ shape[j] on every axis, the
// result positions not wrapping, and neither `index` nor the result slots
// overlapping what the decoding walk reads.  Then element k decodes to its
// own coordinates, the kept elements are the box's points in row-major
// order, and `points` is their number.  O(nd).
bool box_walk_applies(CI32 astart, CI32 astop, CI32 index, i32 kept, int nd, CI32 nidxs, CI32 rnidxs, CI32 shape,
                      CI64 stride, i64& points) {
    const i32 n = nidxs.n;
    if (n < 1 || nd < 1 || nd > kMaxWalkedAxes) return false;
    i64 product = 1;
    for (int j = 0; j < nd; ++j) {
        if (shape[j] < 0) return false;
        product *= shape[j];
        if (product > n) return false;
    }
    if (product != n) return false;
    if (stride[nd - 1] != 1) return false;
    for (int j = nd - 2; j >= 0; --j)
        if (stride[j] != stride[j + 1] * shape[j + 1]) return false;
    points = 1;
    for (int j = 0; j < nd; ++j) {
        const i32 lo = astart[j], hi = astop[j];
        if (lo < 0 || lo > hi || hi > shape[j]) return false;
        points *= hi - lo;
    }
    if (i64{kept} + points - 1 > INT32_MAX) return false;
    const Span scratch = span_of(index, 0, nd - 1);
    const Span out = span_of(rnidxs, kept, i64{kept} + points - 1);
    const Span read[] = {span_of(astart, 0, nd - 1), span_of(astop, 0, nd - 1), span_of(shape, 0, nd - 1),
                         span_of(stride, 0, nd - 1)};
    for (const Span& r : read)
        if (r.meets(scratch) || r.meets(out)) return false;
    return !scratch.meets(out) && !scratch.meets(span_of(nidxs, 0, n - 1));
}

// The box's points of a whole row-major shape, its rows along the last axis
// copied as runs of consecutive elements in the order the decoding walk
// keeps them, the outer axes walked by the box odometer; returns kept
// advanced by `points`.  O(points + nd).
i32 copy_box_rows(CI32 astart, CI32 astop, i32 kept, int nd, CI32 nidxs, I32 rnidxs, CI32 shape, i64 points) {
    if (points <= 0) return kept;
    const int la = nd - 1;
    const i32 run = sub32(astop[la], astart[la]);
    const auto copy_run = [&](i32 at) {
        copy_forward(rnidxs, kept, nidxs, at, run);
        kept = add32(kept, run);
    };
    if (nd == 1) {
        copy_run(astart[0]);
        return kept;
    }
    std::array<i32, kMaxWalkedAxes> stride{}, offset{}, counter{};
    box::walk_box(astart, astop, la, shape, points / run, shape[la], stride.data(), offset.data(), counter.data(),
                  [&](i64, i32 row) { copy_run(add32(row, astart[la])); });
    return kept;
}

// Dense box slice: rnidxs[kept..] = the native indexes of the elements whose
// coordinates lie in the box, in element order; returns kept advanced.
// `index` is left holding the coordinates of the last element decoded.
// Decoding every element costs O(len·nd) for a box-sized result; where the
// set is a whole row-major shape and the box lies inside it, the box's rows
// are copied directly and only the last element is decoded, which leaves
// every slot as the decoding walk does.
int dense_box_slice_by_decoding(CI32 astart, CI32 astop, I32 index, int kept, int nd, CI32 nidxs, I32 rnidxs,
                                CI32 shape, CI64 stride) {
    i64 points = 0;
    if (box_walk_applies(astart, astop, index, kept, nd, nidxs, rnidxs, shape, stride, points)) {
        kept = copy_box_rows(astart, astop, kept, nd, nidxs, rnidxs, shape, points);
        decode_inside(i64{nidxs.n} - 1, astart, astop, index, nd, shape, stride);
        return kept;
    }
    walk_box_members(astart, astop, index, nidxs.n, nd, shape, stride, [](i32 k) { return i64{k}; }, [&](i32 k) {
        rnidxs[kept] = nidxs[k];
        kept = add32(kept, 1);
    });
    return kept;
}

// Sparse box slice, size pass: count plus the number of stored elements
// inside the box (`nidxs` gives only the element count).
int count_sparse_box(CI32 astart, CI32 astop, int count, I32 index, int nd, CI32 nidxs, CI32 shape, CI64 sp,
                     CI64 stride) {
    walk_box_members(astart, astop, index, nidxs.n, nd, shape, stride, [&](i32 k) { return sp[k]; },
                     [&](i32) { count = add32(count, 1); });
    return count;
}

// Sparse box slice, build pass: for each element inside the box, in order,
// rsp[kept] = Σ (index[j] − astart[j])·rstride[j] (differences in 32 bits,
// products and sum in 64), its flat index in the result shape, then
// rnidxs[kept] = its native index; returns kept advanced.
int build_sparse_box(CI32 astart, CI32 astop, I32 index, int kept, int nd, CI32 nidxs, I32 rnidxs, I64 rsp,
                     CI64 rstride, CI32 shape, CI64 sp, CI64 stride) {
    walk_box_members(astart, astop, index, nidxs.n, nd, shape, stride, [&](i32 k) { return sp[k]; }, [&](i32 k) {
        i64 f = 0;
        for (int j = 0; j < nd; ++j) f = add64(f, mul64(sub32(index[j], astart[j]), rstride[j]));
        rsp[kept] = f;
        rnidxs[kept] = nidxs[k];
        kept = add32(kept, 1);
    });
    return kept;
}

// ------------------------------------------------------ one-dimensional slice

// The one traversal of the range slice: inside(k) for every k with
// start ≤ sp[k] < stop, in order (64-bit comparisons).
template <class Inside>
inline void walk_range_members(CI64 sp, i64 start, i64 stop, Inside inside) {
    for (i32 k = 0; k < sp.n; ++k) {
        const i64 x = sp[k];
        if (start <= x && x < stop) inside(k);
    }
}

// Size pass: count plus the number of flat indexes in [start, stop).
int count_range(int count, CI64 sp, int start, int stop) {
    walk_range_members(sp, start, stop, [&](i32) { count = add32(count, 1); });
    return count;
}

// Build pass: each kept element's native index and its flat index minus
// start at position count; returns count advanced.
int build_range(int count, CI32 nidxs, I32 rnidxs, I64 rsp, CI64 sp, int start, int stop) {
    walk_range_members(sp, start, stop, [&](i32 k) {
        rnidxs[count] = nidxs[k];
        rsp[count] = sub64(sp[k], start);
        count = add32(count, 1);
    });
    return count;
}

// ------------------------------------------------------------ lists to tables

// idxs(k, 0) = indexes[k]: down the first column.
void list_down_first_column(I32x2 idxs, CI32 indexes) {
    for (i32 k = 0; k < indexes.n; ++k) idxs(k, 0) = indexes[k];
}

// idxs(0, k) = indexes[k]: along the first row.
void list_along_first_row(I32x2 idxs, CI32 indexes) {
    for (i32 k = 0; k < indexes.n; ++k) idxs(0, k) = indexes[k];
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments;
using namespace fragments::indexsets;
using fragments::common::row_major_strides64;

FRAGMENTS_KERNEL(318, "LiO", forward_search, flat, pos, sp);
FRAGMENTS_KERNEL_BIND(319, "iiO", (int flat, int pos, CI64 sp), forward_search(flat, pos, sp));
FRAGMENTS_KERNEL(321, "OOiO", write_flat_indexes, dest, nidxs, pos, sp);
FRAGMENTS_KERNEL(322, "iOO", row_major_strides64, nd, shape, stride);
FRAGMENTS_KERNEL_BIND(323, "iiO", (int init, int n, CI32 rshape), fragments::common::leading_product(n, init, rshape));
FRAGMENTS_KERNEL(324, "OOOiiOOOO", dense_box_slice_by_decoding, astart, astop, index, kept, nd, nidxs, rnidxs, shape, stride);
FRAGMENTS_KERNEL(325, "OOiOiOOOO", count_sparse_box, astart, astop, count, index, nd, nidxs, shape, sp, stride);
FRAGMENTS_KERNEL(326, "iOO", row_major_strides64, nd, rshape, rstride);
FRAGMENTS_KERNEL(327, "OOOiiOOOOOOO", build_sparse_box, astart, astop, index, kept, nd, nidxs, rnidxs, rsp, rstride, shape, sp, stride);
FRAGMENTS_KERNEL(328, "iOii", count_range, count, sp, start, stop);
FRAGMENTS_KERNEL(329, "iOOOOii", build_range, count, nidxs, rnidxs, rsp, sp, start, stop);
FRAGMENTS_KERNEL_BIND(330, "OOi", (I32 dst, CI32 nidxs, int pos), copy_forward(dst, pos, nidxs, 0, nidxs.n));
FRAGMENTS_KERNEL(331, "OO", list_down_first_column, idxs, indexes);
FRAGMENTS_KERNEL(332, "OO", list_along_first_row, idxs, indexes);
