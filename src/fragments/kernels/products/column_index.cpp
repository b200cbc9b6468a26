// Column index of a row-major list of flat indexes: an int32 entry list of
// the list's positions in stable column order (column = flat mod d) and an
// int32 pointer array of d+1 slots, left in end-pointer form.  Built on the
// scratch stack either one step per call (clear, count, prefix sum,
// scatter) or in one call for the sparsity of a two-dimensional record.
//
// Every build is linear in the keys plus the columns.
#include "kernels/products/column_order.hpp"

namespace fragments::products {
namespace {

// Prefix sum with nslot-1 additions (none when nslot < 2).
void slot_prefix_sums(int nslot, int pptr, I32 xi32) {
    if (nslot >= 2) prefix_sums(xi32, pptr, nslot - 1);
}

// All four steps for the nelem stored elements of a two-dimensional sparse
// record; its column count is the second entry of its shape.
void build_record_column_index(int nelem, int shape, int sp, CI32 wi32, CI64 wi64, I32 xi32, int xperm,
                               int xptr) {
    const i32 d = wi32[add32(shape, 1)];
    clear_slots(xi32, xptr, d);
    count_columns(wi64, sp, nelem, d, xi32, xptr);
    prefix_sums(xi32, xptr, d);
    scatter_columns(wi64, sp, nelem, d, xi32, xptr, xperm);
}

}  // namespace
}  // namespace fragments::products

using namespace fragments;
using namespace fragments::products;

// Clear colcount+1 pointer slots.
FRAGMENTS_KERNEL_BIND(339, "iiO", (int colcount, int colptr, I32 xi32), clear_slots(xi32, colptr, colcount));
FRAGMENTS_KERNEL_BIND(347, "iiO", (int colcount, int colptr, I32 xi32), clear_slots(xi32, colptr, colcount));
FRAGMENTS_KERNEL_BIND(364, "iiO", (int colcount, int colptr, I32 xi32), clear_slots(xi32, colptr, colcount));
// Count the count keys at wi64[sp..] by column.
FRAGMENTS_KERNEL_BIND(340, "iiiiOO", (int colcount, int colptr, int count, int sp, CI64 wi64, I32 xi32),
                      count_columns(wi64, sp, count, colcount, xi32, colptr));
// Count the pnnz keys of a parameter matrix at xi64[psp..] by column.
FRAGMENTS_KERNEL_BIND(348, "iiiiOO", (int pcols, int pnnz, int pptr, int psp, I32 xi32, CI64 xi64),
                      count_columns(xi64, psp, pnnz, pcols, xi32, pptr));
FRAGMENTS_KERNEL_BIND(365, "iiiiOO", (int pcols, int pnnz, int pptr, int psp, I32 xi32, CI64 xi64),
                      count_columns(xi64, psp, pnnz, pcols, xi32, pptr));
// Prefix sum with colcount additions: slots 0..colcount become running sums.
FRAGMENTS_KERNEL_BIND(341, "iiO", (int colcount, int colptr, I32 xi32), prefix_sums(xi32, colptr, colcount));
FRAGMENTS_KERNEL_BIND(366, "iiO", (int colcount, int colptr, I32 xi32), prefix_sums(xi32, colptr, colcount));
FRAGMENTS_KERNEL(349, "iiO", slot_prefix_sums, nslot, pptr, xi32);
// Scatter the keys at wi64[sp..] into the entry list at colperm.
FRAGMENTS_KERNEL_BIND(342, "iiiiiOO", (int colcount, int colperm, int colptr, int count, int sp, CI64 wi64, I32 xi32),
                      scatter_columns(wi64, sp, count, colcount, xi32, colptr, colperm));
// Scatter the keys of a parameter matrix into the entry list at pperm.
FRAGMENTS_KERNEL_BIND(350, "iiiiiOO", (int pcols, int pnnz, int pperm, int pptr, int psp, I32 xi32, CI64 xi64),
                      scatter_columns(xi64, psp, pnnz, pcols, xi32, pptr, pperm));
FRAGMENTS_KERNEL_BIND(367, "iiiiiOO", (int pcols, int pnnz, int pperm, int pptr, int psp, I32 xi32, CI64 xi64),
                      scatter_columns(xi64, psp, pnnz, pcols, xi32, pptr, pperm));
FRAGMENTS_KERNEL(375, "iiiOOOii", build_record_column_index, nelem, shape, sp, wi32, wi64, xi32, xperm, xptr);
