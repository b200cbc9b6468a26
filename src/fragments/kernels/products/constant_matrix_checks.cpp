// Column orders and checks of the operands of constant matrix products.
//
// The order builders group a triplet matrix M by its column subscripts, or
// the stored elements of a sparse record by their column, and leave the
// pointer array in start-pointer form: ptr[c] is the number of keys in
// columns below c and column c's run is perm[ptr[c] .. ptr[c+1]).  The
// checks test M's finished form (indexes in range; entries strictly
// increasing in (row, column)) and fold what they find into error flags.
#include "kernels/products/column_order.hpp"

#include <tuple>

namespace fragments::products {
namespace {

// Column order of M kept as a slot list (the position each entry takes in
// the stable column order, the inverse of an entry list), then a second
// range of clearcount+1 slots cleared.  Linear: O(mnnz + mdim1).
void column_slots_of_matrix(int clearcount, int clearpos, int colptr, int mdim1, int mnnz, int mslot, CI32 msubj,
                            I32 xi32) {
    clear_slots(xi32, colptr, mdim1);
    count_subscripts(msubj, mnnz, xi32, colptr);
    prefix_sums(xi32, colptr, mdim1);
    for (i32 k = 0; k < mnnz; ++k) {
        const i32 cursor = add32(colptr, msubj[k]);
        const i32 slot = xi32[cursor];
        xi32[add32(mslot, k)] = slot;
        xi32[cursor] = add32(slot, 1);
    }
    shift_back(xi32, colptr, mdim1);
    clear_slots(xi32, clearpos, clearcount);
}

// Column order of M as an entry list with start pointers, on the array
// passed as wi32.  One column needs no sort.  colprefix is colcount-1 or
// colcount: the scatter only uses slots below colcount as cursors and the
// shift back rewrites the last one, so both give the same index.
// Linear: O(nnz + colcount).
void column_order_of_matrix(int colcount, int colprefix, int colptr, CI32 msubj, int nnz, int perm, I32 wi32) {
    if (colcount == 1) {
        for (i32 k = 0; k < nnz; ++k) wi32[add32(perm, k)] = k;
        wi32[colptr] = 0;
        wi32[add32(colptr, 1)] = nnz;
        return;
    }
    wi32[colptr] = 0;
    clear_slots(wi32, colptr, colcount);
    count_subscripts(msubj, nnz, wi32, colptr);
    prefix_sums(wi32, colptr, colprefix);
    scatter_subscripts(msubj, nnz, wi32, colptr, perm);
    shift_back(wi32, colptr, colcount);
}

// Clear n+1 slots of xi32 from xptr.
void clear_row_pointers(int n, I32 xi32, int xptr) { clear_slots(xi32, xptr, n); }

// Entry k lies outside the mdim0 x mdim1 matrix.
inline bool out_of_range(int mdim0, int mdim1, CI32 msubi, CI32 msubj, i32 k) {
    const i32 i = msubi[k], j = msubj[k];
    return i < 0 || i >= mdim0 || j < 0 || j >= mdim1;
}

// Entries k and k+1 are not strictly increasing in (row, column).
inline bool out_of_order(CI32 msubi, CI32 msubj, i32 k) {
    const i32 i0 = msubi[k], i1 = msubi[k + 1];
    return i0 > i1 || (i0 == i1 && msubj[k] >= msubj[k + 1]);
}

// First entry out of range, scanning from the start; false when none.
bool any_out_of_range(int mdim0, int mdim1, int mnnz, CI32 msubi, CI32 msubj) {
    for (i32 k = 0; k < mnnz; ++k)
        if (out_of_range(mdim0, mdim1, msubi, msubj, k)) return true;
    return false;
}

// First pair out of order; false when none.
bool any_out_of_order(int mnnz, CI32 msubi, CI32 msubj) {
    for (i32 k = 0; k + 1 < mnnz; ++k)
        if (out_of_order(msubi, msubj, k)) return true;
    return false;
}

// Full scan: every entry and every consecutive pair is visited.
std::tuple<Flag, Flag> check_matrix_full(int badindex, int badorder, int mdim0, int mdim1, int mnnz, CI32 msubi,
                                         CI32 msubj) {
    bool index = badindex != 0, order = badorder != 0;
    for (i32 k = 0; k < mnnz; ++k)
        if (out_of_range(mdim0, mdim1, msubi, msubj, k)) index = true;
    for (i32 k = 0; k + 1 < mnnz; ++k)
        if (out_of_order(msubi, msubj, k)) order = true;
    return {Flag{index}, Flag{order}};
}

// Stopping form: the range scan stops at the first bad entry, and the
// order is only looked at when the range part leaves badindex clear.
std::tuple<Flag, Flag> check_matrix_stopping(int badindex, int badorder, int mdim0, int mdim1, int mnnz,
                                             CI32 msubi, CI32 msubj) {
    bool index = badindex != 0, order = badorder != 0;
    if (!index && mnnz >= 1) index = any_out_of_range(mdim0, mdim1, mnnz, msubi, msubj);
    if (!index && !order && mnnz >= 2) order = any_out_of_order(mnnz, msubi, msubj);
    return {Flag{index}, Flag{order}};
}

// Range check alone, stopping at the first bad entry.
Flag check_matrix_range(int badindex, int mdim0, int mdim1, int mnnz, CI32 msubi, CI32 msubj) {
    if (badindex != 0) return Flag{1};
    return Flag{any_out_of_range(mdim0, mdim1, mnnz, msubi, msubj)};
}

// Order check alone, stopping at the first bad pair.
Flag check_matrix_order(int badorder, int mnnz, CI32 msubi, CI32 msubj) {
    if (badorder != 0) return Flag{1};
    return Flag{any_out_of_order(mnnz, msubi, msubj)};
}

// The checks of the variable-matrix products take M's entry count from the
// length of msubi and visit every entry.
Flag matrix_valid(int mdim0, int mdim1, CI32 msubi, CI32 msubj, int valid) {
    bool ok = valid != 0;
    for (i32 k = 0; k < msubi.n; ++k)
        if (out_of_range(mdim0, mdim1, msubi, msubj, k)) ok = false;
    for (i32 k = 0; k + 1 < msubi.n; ++k)
        if (out_of_order(msubi, msubj, k)) ok = false;
    return Flag{ok};
}

Flag matrix_index_bad(int badindex, int mdim0, int mdim1, CI32 msubi, CI32 msubj) {
    bool bad = badindex != 0;
    for (i32 k = 0; k < msubi.n; ++k)
        if (out_of_range(mdim0, mdim1, msubi, msubj, k)) bad = true;
    return Flag{bad};
}

Flag matrix_order_bad(int badorder, CI32 msubi, CI32 msubj) {
    bool bad = badorder != 0;
    for (i32 k = 0; k + 1 < msubi.n; ++k)
        if (out_of_order(msubi, msubj, k)) bad = true;
    return Flag{bad};
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(468, "iiiiiiOO", column_slots_of_matrix,
                 clearcount, clearpos, colptr, mdim1, mnnz, mslot, msubj, xi32);
FRAGMENTS_KERNEL(487, "iiiOiiO", column_order_of_matrix, colcount, colprefix, colptr, msubj, nnz, perm, wi32);
FRAGMENTS_KERNEL(478, "iiiiiOO", sparsity_column_order, colcount, colperm, colptr, nelem, sp, wi64, xi32);
FRAGMENTS_KERNEL(473, "iOi", clear_row_pointers, n, xi32, xptr);
FRAGMENTS_KERNEL(467, "iiiiiOO", check_matrix_full, badindex, badorder, mdim0, mdim1, mnnz, msubi, msubj);
FRAGMENTS_KERNEL(484, "iiiiiOO", check_matrix_stopping, badindex, badorder, mdim0, mdim1, mnnz, msubi, msubj);
FRAGMENTS_KERNEL(476, "iiiiOO", check_matrix_range, badindex, mdim0, mdim1, mnnz, msubi, msubj);
FRAGMENTS_KERNEL(477, "iiOO", check_matrix_order, badorder, mnnz, msubi, msubj);
FRAGMENTS_KERNEL(455, "iiiiiOO", check_matrix_full, badindex, badorder, mdim0, mdim1, mnnz, msubi, msubj);
FRAGMENTS_KERNEL(460, "iiiiiOO", check_matrix_full, badindex, badorder, mdim0, mdim1, mnnz, msubi, msubj);
FRAGMENTS_KERNEL(498, "iiOOi", matrix_valid, mdim0, mdim1, msubi, msubj, valid);
FRAGMENTS_KERNEL(499, "iiiOO", matrix_index_bad, badindex, mdim0, mdim1, msubi, msubj);
FRAGMENTS_KERNEL(500, "iOO", matrix_order_bad, badorder, msubi, msubj);
