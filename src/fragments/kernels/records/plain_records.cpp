// Plain expression records: the host-array form of an uncoded expression
// (inst, ptrb, subj, cof, bfix, shape).  Their checks and size, their
// conversion into the stack layout, two writers of stack-layout records into
// plain arrays (i32, i64, f64 in the role of the result stacks), and the
// shape kernels used with them.
#include "frame/frame.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/records/record_moves.hpp"

namespace fragments::records {
namespace {

// ------------------------------------------------------------------ writers

// A constant sparse matrix (triplets msubi, msubj, mcof with mcols columns)
// as a record of one term on variable vidx per entry; when sparse, each
// entry's row-major flat index msubi*mcols + msubj, formed in 64 bits.
void matrix_as_record(int cof, F64 f64, int hassp, I32 i32, I64 i64, CF64 mcof, int mcols, CI32 msubi, CI32 msubj,
                      int nelem, int nidxs, int nnz, int ptr, int sp, long long vidx) {
    for (int k = 0; k < nnz; ++k) {
        f64[add32(cof, k)] = mcof[k];
        i64[add32(nidxs, k)] = vidx;
    }
    if (hassp)
        for (int k = 0; k < nelem; ++k) i64[add32(sp, k)] = add64(mul64(msubi[k], mcols), msubj[k]);
    write_pointer_run(i32, ptr, nelem, 1);
}

// Identity header with its shape on plain arrays: the shape, ptr = 0..nelem
// and nnz coefficients 1.0; the host supplies the variable indexes.
void identity_header_with_shape(int cof, F64 f64, I32 i32, int nd, int nelem, int nnz, int ptr, int rshape,
                                CI32 shape) {
    for (int k = 0; k < nd; ++k) i32[add32(rshape, k)] = shape[k];
    write_pointer_run(i32, ptr, nelem, 1);
    for (int k = 0; k < nnz; ++k) f64[add32(cof, k)] = 1.0;
}

// A plain record in the stack layout: each element's terms in order, then
// its constant as one more term on variable 0 (whatever its value), with
// element pointers from 0.  The sparsity is inst as it stands.
void plain_record_to_stack(CF64 bfix, int cof, CF64 cof_v, F64 f64, I32 i32, I64 i64, int nd, int nelem,
                           int nidxs, int ptr, CI64 ptrb, CI32 shape, int shapepos, CI64 subj) {
    for (int k = 0; k < nd; ++k) i32[add32(shapepos, k)] = shape[k];
    i32[ptr] = 0;
    int t = 0;
    for (int e = 0; e < nelem; ++e) {
        for (std::int64_t k = ptrb[e]; k < ptrb[e + 1]; ++k) {
            i64[add32(nidxs, t)] = subj[k];
            f64[add32(cof, t)] = cof_v[k];
            t = add32(t, 1);
        }
        i64[add32(nidxs, t)] = 0;
        f64[add32(cof, t)] = bfix[e];
        t = add32(t, 1);
        piece(i32, ptr)[add32(e, 1)] = t;
    }
}

// i64[pos] = n - 1 when n >= 1.
void store_last_index(I64 i64, int n, int pos) {
    if (n >= 1) i64[pos] = static_cast<std::int64_t>(n) - 1;
}

// ------------------------------------------------------------------- checks

// Whether ptrb does not decrease over its nelem steps.
bool pointers_nondecreasing(int nelem, CI64 ptrb) {
    for (int k = 0; k < nelem; ++k)
        if (ptrb[k] > ptrb[k + 1]) return false;
    return true;
}

// Whether the first n flat indexes strictly increase and lie in 0 .. size-1
// (the ends bound the rest once the order holds).
bool flat_indexes_valid(CI64 inst, int n, long long size) {
    if (inst[0] < 0 || inst[n - 1] >= size) return false;
    for (int k = 0; k + 1 < n; ++k)
        if (inst[k] >= inst[k + 1]) return false;
    return true;
}

// Check of a plain record in three independent parts: shape entries not
// negative, element pointers not decreasing, stored flat indexes strictly
// increasing inside the shape.  An absent or empty part keeps its flag;
// the inst part is judged afresh whatever its flag, and with no elements
// there is nothing in it to check, so it is valid.
std::tuple<Flag, Flag, Flag> check_plain_record(CI64 inst, int instok, int nelem, CI64 ptrb, int ptrbok,
                                                int shapeok, long long size, CI32 thisshape) {
    if (thisshape.n >= 1) {
        bool ok = shapeok != 0;
        for (int k = 0; k < thisshape.n && ok; ++k) ok = thisshape[k] >= 0;
        shapeok = ok;
    }
    if (nelem >= 1) ptrbok = ptrbok && pointers_nondecreasing(nelem, ptrb);
    if (inst.n >= 1) instok = nelem <= 0 || flat_indexes_valid(inst, nelem, size);
    return {Flag{instok}, Flag{ptrbok}, Flag{shapeok}};
}

// Check of stored flat indexes over the whole inst array: strictly
// increasing and inside 0 .. size-1, and the flag came in set.
Flag check_flat_indexes(CI64 inst, int instok, long long size) {
    if (inst.n >= 1) {
        bool ok = instok != 0;
        for (int k = 0; k < inst.n && ok; ++k) {
            const i64 x = inst[k];
            ok = x >= 0 && x < size && (k == 0 || inst[k - 1] < x);
        }
        instok = ok;
    }
    return Flag{instok};
}

// Check of element pointers: not decreasing, and the flag came in set.
Flag check_element_pointers(int nelem, CI64 ptrb, int ptrbok) {
    if (nelem >= 1) ptrbok = ptrbok && pointers_nondecreasing(nelem, ptrb);
    return Flag{ptrbok};
}

// ------------------------------------------------------------------- shapes

// init plus the number of axes longer than one.
int long_axis_count(CI32 eshape, int init) {
    for (int k = 0; k < eshape.n; ++k)
        if (eshape[k] > 1) init = add32(init, 1);
    return init;
}

// Adds to sp[i] the flat offset of row i of the multi-index table, column
// by column (sp and s may be one array: each step reads both afresh).
void add_flat_indexes(int count, int nd, CI64 s, I64 sp, CI32x2 sparsity) {
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < nd; ++j) sp[i] = add64(sp[i], mul64(sparsity(i, j), s[j]));
}

}  // namespace
}  // namespace fragments::records

using namespace fragments;
using namespace fragments::records;

FRAGMENTS_KERNEL(501, "iOiOOOiOOiiiiiL", matrix_as_record,
                 cof, f64, hassp, i32, i64, mcof, mcols, msubi, msubj, nelem, nidxs, nnz, ptr, sp, vidx);
FRAGMENTS_KERNEL(502, "iOOiiiiiO", identity_header_with_shape, cof, f64, i32, nd, nelem, nnz, ptr, rshape, shape);
FRAGMENTS_KERNEL(569, "OiiOiiLO", check_plain_record, inst, instok, nelem, ptrb, ptrbok, shapeok, size, thisshape);
FRAGMENTS_KERNEL(570, "iO", fragments::common::whole_shape_product, init, vals);
FRAGMENTS_KERNEL_BIND(571, "iOO", (int nd, I64 s, CI32 shp), fragments::common::row_major_strides64(nd, shp, s));
FRAGMENTS_KERNEL(572, "iiOOO", add_flat_indexes, count, nd, s, sp, sparsity);
FRAGMENTS_KERNEL_BIND(573, "iOO", (int nd, I64 s, CI32 shp), fragments::common::row_major_strides64(nd, shp, s));
FRAGMENTS_KERNEL(574, "iiOOO", add_flat_indexes, count, nd, s, sp, sparsity);
FRAGMENTS_KERNEL_BIND(451, "iOOO", (int nd, fragments::I64 res, fragments::CI64 s, fragments::CI32x2 vsub),
                       add_flat_indexes(vsub.rows, nd, s, res, vsub));
FRAGMENTS_KERNEL(575, "Oi", long_axis_count, eshape, init);
FRAGMENTS_KERNEL(595, "OiOOOOiiiiOOiO", plain_record_to_stack,
                 bfix, cof, cof_v, f64, i32, i64, nd, nelem, nidxs, ptr, ptrb, shape, shapepos, subj);
FRAGMENTS_KERNEL_BIND(596, "iOL", (int nd, CI32 shape, long long size),
                      fragments::common::leading_product64(size, piece(shape, 0), nd));
FRAGMENTS_KERNEL(597, "OiL", check_flat_indexes, inst, instok, size);
FRAGMENTS_KERNEL(598, "iOi", check_element_pointers, nelem, ptrb, ptrbok);
FRAGMENTS_KERNEL(599, "Oii", store_last_index, i64, n, pos);
