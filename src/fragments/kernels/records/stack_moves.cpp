// Loaders and transfers of the work stacks: a variable view as a record,
// shapes, identity headers, block moves from the operand stacks, fills,
// tiling, the element count of a shape, and a whole record made dense.
//
// Positions are element offsets into the stack arrays; pointer pieces hold
// values relative to the record's own first term, so they move verbatim.
#include "frame/frame.hpp"
#include "kernels/common/markers.hpp"
#include "kernels/common/shape_products.hpp"
#include "kernels/records/record_moves.hpp"

namespace fragments::records {
namespace {

// Push a shape counting the whole shape array (None pushes nothing).
void push_whole_shape(I32 ri32, CI32 shape, int shapepos) {
    copy_forward(ri32, shapepos, shape, 0, shape.n);
}

// A variable view as an uncoded record of nnz one-term elements with
// coefficient 1.0: ptr = 0..nnz, nidxs = nativeidxs, sp = sparsity when
// sparse.  No shape is written.  Linear: O(nnz).
void load_variable(int cof, int hassp, CI64 nativeidxs, int nidxs, int nnz, int ptr, F64 rf64, I32 ri32,
                   I64 ri64, int sp, CI64 sparsity) {
    write_pointer_run(ri32, ptr, nnz, 1);
    copy_forward(ri64, nidxs, nativeidxs, 0, nnz);
    if (hassp) copy_forward(ri64, sp, sparsity, 0, nnz);
    fill(rf64, cof, 1.0, nnz);
}

// Fill rsize int64 entries with the int64 marker (-999), for the host.
void fill_int64_marker(I64 ri64, int rpos, int rsize) {
    fill<i64>(ri64, rpos, common::kUnsetInt64, rsize);
}

// Fill rlen + 1 int32 entries with the int32 marker (-9999), for the host.
void fill_int32_marker(I32 ri32, int rlen, int rpos) {
    if (rlen >= 0) fill<i32>(ri32, rpos, common::kUnsetInt32, static_cast<i64>(rlen) + 1);
}

// Repeat the nnz variable indexes at wi64[nidxs] rnelem times.
void tile_variable_indexes(int nidxs, int nnz, I64 ri64, int rnelem, int rnidxs, CI64 wi64) {
    if (nnz <= 0) return;
    for (int i = 0; i < rnelem; ++i) {
        const int row = add32(rnidxs, mul32(i, nnz));
        copy_forward(ri64, row, wi64, nidxs, nnz);
    }
}

// A whole pointer piece: nelem + 1 entries, copied unchanged.
void move_pointers(int nelem, int ptr, I32 ri32, int rptr, CI32 wi32) {
    if (nelem >= 0) copy_forward(ri32, rptr, wi32, ptr, static_cast<i64>(nelem) + 1);
}

// nnz variable indexes from the operand to the result stack.
void move_variable_indexes(int nidxs, int nnz, I64 ri64, int rnidxs, CI64 wi64) {
    copy_forward(ri64, rnidxs, wi64, nidxs, nnz);
}

// Identity header: ptr = 0..nelem and nnz coefficients 1.0, no indexes.
void identity_header(int cof, int nelem, int nnz, int ptr, F64 rf64, I32 ri32) {
    write_pointer_run(ri32, ptr, nelem, 1);
    fill(rf64, cof, 1.0, nnz);
}

// Copy a whole record from the operand stacks to the result stacks and make
// it dense: a sparse source's element pointers are spread over all rnelem
// flat positions (an element that was not stored owns no terms).
// Linear: O(nnz + ncodeatom + rnelem).
// Arguments:
//   wf64, wi32, wi64                  operand stacks; the record at shape, ptr, sp, nidxs, cof, codeptr, code, cconst
//   nd, nelem, nnz, ncodeatom, hassp  its axis, element, term and atom counts, and whether it is sparse
//   rnelem                            the dense element count
//   rf64, ri32, ri64                  result stacks; the copy at rshape, rptr, rnidxs, rcof, rcodeptr, rcode, rcconst
void transfer_record_dense(int cconst, int code, int codeptr, int cof, int hassp, int ncodeatom, int nd,
                           int nelem, int nidxs, int nnz, int ptr, int rcconst, int rcode, int rcodeptr,
                           int rcof, F64 rf64, I32 ri32, I64 ri64, int rnelem, int rnidxs, int rptr,
                           int rshape, int shape, int sp, CF64 wf64, CI32 wi32, CI64 wi64) {
    copy_forward(ri32, rshape, wi32, shape, nd);
    copy_forward(ri64, rnidxs, wi64, nidxs, nnz);
    copy_forward(rf64, rcof, wf64, cof, nnz);
    if (ncodeatom > 0) {
        if (nnz >= 0) copy_forward(ri32, rcodeptr, wi32, codeptr, static_cast<i64>(nnz) + 1);
        copy_forward(ri32, rcode, wi32, code, ncodeatom);
        copy_forward(rf64, rcconst, wf64, cconst, ncodeatom);
    }
    if (hassp) {
        write_pointer_run(ri32, rptr, rnelem, 0);
        // Term count of each stored element, one slot after its flat index.
        for (int i = 0; i < nelem; ++i) {
            const i64 f = wi64[add32(sp, i)];
            ri32[add64(add64(f, rptr), 1)] = sub32(piece(wi32, ptr)[add32(i, 1)], wi32[add32(ptr, i)]);
        }
        for (int k = 0; k < rnelem; ++k) {
            const i32 at = add32(rptr, k);
            ri32[add32(at, 1)] = add32(ri32[add32(at, 1)], ri32[at]);
        }
    } else if (rnelem >= 0) {
        copy_forward(ri32, rptr, wi32, ptr, static_cast<i64>(rnelem) + 1);
    }
}

}  // namespace
}  // namespace fragments::records

using namespace fragments;
using namespace fragments::records;

FRAGMENTS_KERNEL(144, "iOOi", push_shape, nd, ri32, shape, shapepos);
FRAGMENTS_KERNEL(145, "iiOiiiOOOiO", load_variable,
                 cof, hassp, nativeidxs, nidxs, nnz, ptr, rf64, ri32, ri64, sp, sparsity);
FRAGMENTS_KERNEL(333, "iOi", zero_coefficients, rcof, rf64, rnnz);
// Pointers of rnelem elements of nnz terms each: k * nnz for k = 0..rnelem.
FRAGMENTS_KERNEL_BIND(334, "iOii", (int nnz, I32 ri32, int rnelem, int rptr),
                      write_pointer_run(ri32, rptr, rnelem, nnz));
FRAGMENTS_KERNEL(335, "Oii", fill_int64_marker, ri64, rpos, rsize);
FRAGMENTS_KERNEL(336, "iiOiiO", tile_variable_indexes, nidxs, nnz, ri64, rnelem, rnidxs, wi64);
FRAGMENTS_KERNEL_BIND(356, "iLiO", (int nd, long long prod, int shape, CI32 wi32),
                      fragments::common::leading_product64(prod, piece(wi32, shape), nd));
FRAGMENTS_KERNEL_BIND(360, "iLiO", (int nd, long long prod, int shape, CI32 wi32),
                      fragments::common::leading_product64(prod, piece(wi32, shape), nd));
FRAGMENTS_KERNEL_BIND(463, "iLiO", (int nd, long long size, int start, CI32 wi32),
                      fragments::common::leading_product64(size, piece(wi32, start), nd));
FRAGMENTS_KERNEL(361, "iOiiO", move_int32_block, nd, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(373, "iOi", zero_coefficients, rcof, rf64, rnnz);
FRAGMENTS_KERNEL(377, "Oii", fill_int32_marker, ri32, rlen, rpos);
FRAGMENTS_KERNEL(378, "iOi", zero_coefficients, rcof, rf64, rnnz);
FRAGMENTS_KERNEL(381, "iiOiO", move_pointers, nelem, ptr, ri32, rptr, wi32);
FRAGMENTS_KERNEL(382, "iOiiO", move_int32_block, nd, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(383, "iiOiO", move_variable_indexes, nidxs, nnz, ri64, rnidxs, wi64);
FRAGMENTS_KERNEL(552, "iiiiiiiiiiiiiiiOOOiiiiiiOOO", transfer_record_dense,
                 cconst, code, codeptr, cof, hassp, ncodeatom, nd, nelem, nidxs, nnz, ptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rnelem, rnidxs, rptr, rshape, shape, sp, wf64, wi32, wi64);
FRAGMENTS_KERNEL(562, "iOiiO", move_int32_block, nd, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(565, "iOiiO", move_int32_block, nd, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(567, "OOi", push_whole_shape, ri32, shape, shapepos);
FRAGMENTS_KERNEL(568, "iiiiOO", identity_header, cof, nelem, nnz, ptr, rf64, ri32);
