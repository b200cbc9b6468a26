// Symmetric patterns of n×n index sets: the position map of a packed int32
// list over the full matrix, and the symmetric completion of a sparse
// pattern (every off-diagonal stored element joined by its mirror), with
// the int32 widening copies and the 5-axis box steps the symmetric views
// use under their own numbers.
//
// Flat index x of an n×n array has row x / n and column x mod n (signed
// 64-bit); its mirror is x / n + n·(x mod n).  The completion is driven as
//
//     rnelem = size(sp, rnelem = 0)     reserve rnelem slots
//     build(sp) -> rsp (, ridxs)        each mirror right behind its source
//     coordinate sort of rsp            when a finished pattern is needed
//
// Size and build share one walk and one diagonal test (row = column; with
// n ≤ 0 everything counts as diagonal, so no division is made), so the build
// writes exactly the count of its size pass for every flat index, also one
// outside n×n.  Values carried in ridxs are the packed list's int32 entries
// plus one, formed in 64 bits.
#include "frame/frame.hpp"
#include "element_copies.hpp"
#include "index_set_helpers.hpp"
#include "kernels/common/five_axis_box.hpp"

namespace fragments::indexsets {
namespace {

using pattern::InvariantDivisor;

// Row and column of flat indexes in an n×n array, the division by n set up
// once: non-negative indexes take the multiply-high path, others the plain
// truncating division.
class MatrixCoordinates {
public:
    explicit MatrixCoordinates(i64 n) : n_(n), fast_(n > 0) {
        if (fast_) by_n_ = InvariantDivisor(static_cast<std::uint64_t>(n));
    }
    // (x / n, x mod n); n must not be 0.
    std::pair<i64, i64> split(i64 x) const noexcept {
        if (fast_ && x >= 0) {
            const auto q = static_cast<i64>(by_n_.divide(static_cast<std::uint64_t>(x)));
            return {q, x - q * n_};
        }
        return {div64(x, n_), rem64(x, n_)};
    }
    i64 n() const noexcept { return n_; }

private:
    i64 n_;
    bool fast_;
    InvariantDivisor by_n_;
};

// The one walk of the completion: emit(i, x) for every stored element i,
// followed by emit(i, mirror) when x lies off the diagonal.
template <class Emit>
void walk_completion(int d, CI64 sp, Emit emit) {
    const i32 len = sp.n;
    if (len <= 0) return;
    if (d <= 0) {
        for (i32 i = 0; i < len; ++i) emit(i, sp[i]);
        return;
    }
    const MatrixCoordinates m(d);
    for (i32 i = 0; i < len; ++i) {
        const i64 x = sp[i];
        emit(i, x);
        const auto [row, col] = m.split(x);
        if (row != col) emit(i, add64(row, mul64(m.n(), col)));
    }
}

// rnelem plus the size of the completion of sp (32-bit count).
int completion_size(int d, int rnelem, CI64 sp) {
    walk_completion(d, sp, [&](i32, i64) { rnelem = add32(rnelem, 1); });
    return rnelem;
}

// The completion of sp into rsp from 0, each entry carrying idxs of its
// source element plus one in ridxs.
void complete_with_values(int d, CI32 idxs, I64 ridxs, I64 rsp, CI64 sp) {
    std::ptrdiff_t p = 0;
    walk_completion(d, sp, [&](i32 i, i64 x) {
        rsp[p] = x;
        ridxs[p] = i64{idxs[i]} + 1;
        ++p;
    });
}

// The completion of sp alone.
void complete_pattern(int d, I64 rsp, CI64 sp) {
    std::ptrdiff_t p = 0;
    walk_completion(d, sp, [&](i32, i64 x) { rsp[p++] = x; });
}

// ridxs over the d×d flat indexes: the upper triangle row by row (the
// column-packed order of the lower one) takes idxs[pos], idxs[pos+1], ...,
// each plus one in 64 bits, written at (i, j) and its mirror (j, i).
// Returns pos advanced by d(d+1)/2.
int position_map_from_packed(int d, CI32 idxs, int pos, I64 ridxs) {
    for (i32 i = 0; i < d; ++i)
        for (i32 j = i; j < d; ++j) {
            const i64 v = i64{idxs[pos]} + 1;
            ridxs[i64{i} * d + j] = v;
            ridxs[i64{j} * d + i] = v;
            pos = add32(pos, 1);
        }
    return pos;
}

}  // namespace
}  // namespace fragments::indexsets

using namespace fragments::indexsets;
using namespace fragments::common;
using fragments::indexsets::copies::widen_native_indexes;

FRAGMENTS_KERNEL(196, "iOiO", position_map_from_packed, d, idxs, pos, ridxs);
FRAGMENTS_KERNEL(197, "iiO", completion_size, d, rnelem, sp);
FRAGMENTS_KERNEL(198, "iOOOO", complete_with_values, d, idxs, ridxs, rsp, sp);
FRAGMENTS_KERNEL(199, "iiO", completion_size, d, rnelem, sp);
FRAGMENTS_KERNEL(200, "iOO", complete_pattern, d, rsp, sp);
FRAGMENTS_KERNEL(206, "iOiO", position_map_from_packed, d, idxs, pos, ridxs);
FRAGMENTS_KERNEL(207, "iiO", completion_size, d, rnelem, sp);
FRAGMENTS_KERNEL(208, "iOOOO", complete_with_values, d, idxs, ridxs, rsp, sp);
FRAGMENTS_KERNEL(209, "iiO", completion_size, d, rnelem, sp);
FRAGMENTS_KERNEL(210, "iOO", complete_pattern, d, rsp, sp);
FRAGMENTS_KERNEL(211, "OO", widen_native_indexes, nativeidxs, r);
FRAGMENTS_KERNEL(212, "OO", widen_native_indexes, nativeidxs, r);
FRAGMENTS_KERNEL(279, "iOO", box_sizes_before, axis, dim, shape);
FRAGMENTS_KERNEL(280, "iiOO", box_sizes_between, axis1, axis2, dim, shape);
FRAGMENTS_KERNEL(281, "iOiO", box_sizes_after, axis, dim, nd, shape);
FRAGMENTS_KERNEL(282, "OO", box_strides, dim, stride);
