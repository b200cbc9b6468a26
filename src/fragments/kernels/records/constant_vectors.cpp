// Constant vectors as expression records, and the checks and linearisation
// of the index lists that say where values sit in a shape.
//
// A constant vector becomes an uncoded record whose element i holds the one
// term (variable 0, bfix[i]) when bfix[i] is nonzero and no term otherwise;
// the host calls the size kernel, reserves room, then pushes the shape, the
// sparsity and the terms in any order.
#include "frame/frame.hpp"
#include "kernels/records/record_moves.hpp"

namespace fragments::records {
namespace {

// nnz plus the number of nonzero entries of bfix (None adds nothing).
int constant_term_count(CF64 bfix, int nnz) {
    for (int k = 0; k < bfix.n; ++k)
        if (nonzero(bfix[k])) nnz = add32(nnz, 1);
    return nnz;
}

// The nelem flat indexes of a sparse index set onto the result stack.
void push_sparsity(int hassp, int nelem, I64 ri64, int rsp, CI64 sparsity) {
    if (!hassp) return;
    for (int k = 0; k < nelem; ++k) ri64[add32(rsp, k)] = sparsity[k];
}

// The terms and end pointers of a constant vector's record, appended behind
// nnz terms; slot 0 of the element pointers is the host's.  Returns the new
// term count.
int constant_vector_terms(CF64 bfix, int nelem, int nnz, int rcof, F64 rf64, I32 ri32, I64 ri64, int rnidxs,
                          int rptr) {
    for (int i = 0; i < nelem; ++i) {
        if (nonzero(bfix[i])) {
            ri64[add32(rnidxs, nnz)] = 0;
            rf64[add32(rcof, nnz)] = bfix[i];
            nnz = add32(nnz, 1);
        }
        piece(ri32, rptr)[add32(i, 1)] = nnz;
    }
    return nnz;
}

// Whether a flat index lies outside 0 .. total-1 (or the flag came in set).
Flag flat_index_out_of_range(int flag, CI64 idxs, long long total) {
    for (int k = 0; k < idxs.n && !flag; ++k) {
        const i64 x = idxs[k];
        if (x < 0 || x >= total) flag = 1;
    }
    return Flag{flag};
}

// Whether a coordinate of the multi-index table lies outside its axis, over
// the table's rows and its first nd columns (or the flag came in set).
Flag multi_index_violated(CI32x2 idxs, int nd, CI32 shape, int violated) {
    int flag = violated;
    for (int i = 0; i < idxs.rows && !flag; ++i)
        for (int j = 0; j < nd; ++j) {
            const i32 x = idxs(i, j);
            if (x < 0 || x >= shape[j]) {
                flag = 1;
                break;
            }
        }
    return Flag{flag};
}

// Flat index of each row of a multi-index table: the sum of its coordinates
// times the row-major strides of shape, all in 64 bits.  The strides live in
// a scratch table of nd entries.  O(rows * nd).
void flat_indexes_by_strides(CI32x2 idxs, int nd, CI32 shape, I64 this_idxs) {
    if (nd <= 0) {
        for (int i = 0; i < idxs.rows; ++i) this_idxs[i] = 0;
        return;
    }
    Scratch<i64> st(nd);
    st[nd - 1] = 1;
    for (int k = nd - 2; k >= 0; --k) st[k] = mul64(st[k + 1], shape[k + 1]);
    for (int i = 0; i < idxs.rows; ++i) {
        i64 x = 0;
        for (int j = 0; j < nd; ++j) x = add64(x, mul64(idxs(i, j), st[j]));
        this_idxs[i] = x;
    }
}

}  // namespace
}  // namespace fragments::records

using namespace fragments;
using namespace fragments::records;

FRAGMENTS_KERNEL(402, "Oi", constant_term_count, bfix, nnz);
// ri32[rshape + k] = shape[k] for k < nd.
FRAGMENTS_KERNEL_BIND(403, "iOiO", (int nd, I32 ri32, int rshape, CI32 shape), push_shape(nd, ri32, shape, rshape));
FRAGMENTS_KERNEL(404, "iiOiO", push_sparsity, hassp, nelem, ri64, rsp, sparsity);
FRAGMENTS_KERNEL(405, "OiiiOOOii", constant_vector_terms, bfix, nelem, nnz, rcof, rf64, ri32, ri64, rnidxs, rptr);
FRAGMENTS_KERNEL_BIND(406, "iOL", (int outofrange, CI64 sparsity, long long total),
                      flat_index_out_of_range(outofrange, sparsity, total));
FRAGMENTS_KERNEL(407, "OiOi", multi_index_violated, idxs, nd, shape, violated);
FRAGMENTS_KERNEL(408, "OiOO", flat_indexes_by_strides, idxs, nd, shape, this_idxs);
FRAGMENTS_KERNEL_BIND(409, "OLi", (CI64 idxs, long long total, int violated),
                      flat_index_out_of_range(violated, idxs, total));
