// Row pointer arrays: the int64 pointers ptrb (nrows + 1 entries) that group
// the entries of a list by row, built by one-slot counting:
//
//     count (row r counted at ptrb[r + 1]), prefix sums (ptrb[r] = start of
//     row r), scatter (ptrb[r] advances to the end of row r), shift back
//     (ptrb[r] = start of row r again, once the caller sets ptrb[0] = 0).
//
// The host clears ptrb before counting.  Rows and positions are int64.
#include "frame/frame.hpp"
#include "kernels/common/counting_sort.hpp"

namespace fragments::sparse {
namespace {

// ptrb[ii[k] + 1] += 1 for k < n.  Linear: O(n).
void count_rows(CI64 ii, int n, I64 ptrb) {
    common::count_keys(ptrb, n, [&](i64 k) { return add64(ii[k], 1); });
}

// Running sums over n + 1 entries: ptrb[k + 1] += ptrb[k], k increasing.
// Linear: O(n).
void prefix_rows(I64 ptrb, int n) {
    common::prefix_counts(ptrb, n);
}

// Stable scatter of idxs into subj by row: subj[ptrb[ii[k]]] = idxs[k], then
// that row's cursor advances; afterwards ptrb[r] is the end of row r.  The
// row is read again after the write, so this one loop stays written out
// rather than going through the shared scatter step.  Linear: O(n).
void scatter_rows(CI64 idxs, CI64 ii, int n, I64 ptrb, I64 subj) {
    for (int k = 0; k < n; ++k) {
        subj[ptrb[ii[k]]] = idxs[k];
        const i64 row = ii[k];
        ptrb[row] = add64(ptrb[row], 1);
    }
}

// End pointers back to start pointers: ptrb[k] = ptrb[k - 1] for k = n
// down to 1.  ptrb[0] is the caller's to set.  Linear: O(n).
void shift_rows_back(I64 ptrb, int n) {
    common::shift_counts_back(ptrb, n);
}

}  // namespace
}  // namespace fragments::sparse

using namespace fragments::sparse;

FRAGMENTS_KERNEL(587, "OiO", count_rows, ii, n, ptrb);
FRAGMENTS_KERNEL(588, "Oi", prefix_rows, ptrb, n);
FRAGMENTS_KERNEL(589, "OOiOO", scatter_rows, idxs, ii, n, ptrb, subj);
FRAGMENTS_KERNEL(590, "Oi", shift_rows_back, ptrb, n);
