// Selection matrices and matrix slack blocks.
//
// A constraint on an expression with two matched axes of size n is tied,
// per outer position (a, b, e) of its 5-axis box and lower-triangle pair
// (r, c), to entry (r, c) of that outer position's slack matrix: the native
// constraint gets the slack link -(natbarvar_ptr[s] + q(r, c)) - 1 (q the
// column-packed offset) and a one-entry coefficient matrix carrying minus
// that entry (-1.0 on the diagonal, -0.5 off it, the symmetric convention).
//
// Shared form, the host's order:
//
//     matcof = off-diagonal values; selection_diagonal(n, matcof)
//     selection_pairs(n, matsubi, matsubj)      -> host makes matidxs
//     shared_slack_block(dim, matidxs, ..., tril)
//
// Direct form: direct_slack_block writes a triplet per native constraint and
// registers the block in the constraint map.  Both visit the same walk; the
// direct form is the shared one with tril = 0 and a between segment of 1.
// Positions count from element 0 of every array; pair positions are 64-bit,
// outer positions 32-bit.
#include "frame/frame.hpp"
#include "kernels/common/five_axis_box.hpp"

namespace fragments::model {
namespace {

using common::column_packed_offset;
using common::row_packed_position;

// matcof[b(b+1)/2 - 1] = -1.0 for b = 1 .. d: the diagonal of the row-packed
// selection list; the other entries are the host's.
void selection_diagonal(int d, F64 matcof) {
    for (i64 b = 1; b <= d; ++b) matcof[row_packed_position(b - 1, b - 1)] = -1.0;
}

// (matsubi, matsubj) = (r, c) for every pair in row-packed order.
void selection_pairs(int d, I32 matsubi, I32 matsubj) {
    i64 p = 0;
    for (i32 r = 0; r < d; ++r)
        for (i32 c = 0; c <= r; ++c, ++p) {
            matsubi[p] = r;
            matsubj[p] = c;
        }
}

// Visits the native constraints of a slack block in the order the host
// lists them: visit(p, outer, r, c) with p the running position, outer the
// outer position number (a·D2 + b)·D4 + e and (r, c) the lower-triangle
// pair.  `tril` nonzero: the box elements (a, r, b, c, e) with c <= r in
// row-major order; zero: the elements (a, c, b, r, e) with c <= r, each
// tied to the mirrored pair (r, c).
template <class Visit>
inline void walk_slack_block(i32 D0, i32 n, i32 D2, i32 D4, bool tril, Visit&& visit) {
    i64 p = 0;
    auto inner = [&](i32 a, i32 b, i32 r, i32 c) {
        const i32 first = mul32(add32(mul32(a, D2), b), D4);
        for (i32 e = 0; e < D4; ++e) visit(p++, add32(first, e), r, c);
    };
    for (i32 a = 0; a < D0; ++a)
        for (i32 u = 0; u < n; ++u)
            for (i32 b = 0; b < D2; ++b) {
                if (tril)
                    for (i32 v = 0; v <= u; ++v) inner(a, b, u, v);
                else
                    for (i32 v = u; v < n; ++v) inner(a, b, v, u);
            }
}

// The slack link of a row tied to entry (r, c) of slack matrix s of
// dimension d: minus its flat entry position, minus one.
inline i64 slack_link_to_entry(CI64 natbarvar_ptr, i32 s, i32 r, i32 c, i32 d) noexcept {
    return ~add64(natbarvar_ptr[s], column_packed_offset(r, c, d));
}

// Shared form: each native constraint names the selection matrix of its
// pair (slackmat), its slack matrix (slackbarsubj) and gets its slack link.
// Nothing is registered in the constraint map.  dim[3] is not read.
void shared_slack_block(CI32 dim, CI64 matidxs, CI64 natbarvar_ptr, I64 natconmap_slackidx, CI32 nativeidxs,
                        I32 slackbarsubj, I64 slackmat, CI32 slacks, int tril) {
    const i32 n = dim[1];
    walk_slack_block(dim[0], n, dim[2], dim[4], tril != 0, [&](i64 p, i32 outer, i32 r, i32 c) {
        const i32 s = slacks[outer];
        slackmat[p] = matidxs[row_packed_position(r, c)];
        slackbarsubj[p] = s;
        natconmap_slackidx[nativeidxs[p]] = slack_link_to_entry(natbarvar_ptr, s, r, c, n);
    });
}

// Direct form: one triplet (slack matrix, r, c, -1.0 or -0.5) per native
// constraint, pairs in column-packed order, inner positions innermost; then
// the block is registered: its type is the complement of objtype and the
// first ncon native constraints get the block and their position in it.
//
//   barsubj, matsubi, matsubj, matcof   the triplets (output)
//   blockid, objtype                    the block's number and kind
//   d                                   the slack matrices' dimension
//   dim0, dim4                          outer and inner position counts
//   natbarvar_ptr, slacks               slack matrices and their entries
//   natconmap_*                         the constraint map (output)
//   nativeidxs, ncon                    the block's native constraints
void direct_slack_block(I32 barsubj, int blockid, int d, int dim0, int dim4, F64 matcof, I32 matsubi, I32 matsubj,
                        CI64 natbarvar_ptr, I32 natconmap_blockid, I32 natconmap_idx, I64 natconmap_slackidx,
                        I32 natconmap_type, CI32 nativeidxs, int ncon, int objtype, CI32 slacks) {
    walk_slack_block(dim0, d, 1, dim4, false, [&](i64 K, i32 outer, i32 r, i32 c) {
        const i32 s = slacks[outer];
        barsubj[K] = s;
        matsubi[K] = r;
        matsubj[K] = c;
        matcof[K] = r == c ? -1.0 : -0.5;
        natconmap_slackidx[nativeidxs[K]] = slack_link_to_entry(natbarvar_ptr, s, r, c, d);
    });
    natconmap_type[blockid] = ~objtype;
    for (i32 k = 0; k < ncon; ++k) {
        natconmap_blockid[nativeidxs[k]] = blockid;
        natconmap_idx[nativeidxs[k]] = k;
    }
}

}  // namespace
}  // namespace fragments::model

using namespace fragments::model;

FRAGMENTS_KERNEL(83, "iO", selection_diagonal, d, matcof);
FRAGMENTS_KERNEL(84, "iOO", selection_pairs, d, matsubi, matsubj);
FRAGMENTS_KERNEL(85, "OOOOOOOOi", shared_slack_block, dim, matidxs, natbarvar_ptr, natconmap_slackidx, nativeidxs, slackbarsubj, slackmat, slacks, tril);
FRAGMENTS_KERNEL(92, "OiiiiOOOOOOOOOiiO", direct_slack_block,
                 barsubj, blockid, d, dim0, dim4, matcof, matsubi, matsubj, natbarvar_ptr, natconmap_blockid,
                 natconmap_idx, natconmap_slackidx, natconmap_type, nativeidxs, ncon, objtype, slacks);
