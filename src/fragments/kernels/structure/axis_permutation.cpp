// Axis permutations and two-dimensional transposes of one operand record.
//
// General permutation.  The permuted shape takes result axis k from operand
// axis dperm[k].  A dense operand is gathered in one pass: result element i
// takes the operand element whose coordinates are i's put back in operand
// order (dperm[j] the result axis holding operand axis j, `stride` and the
// shape the result's, `dstride` the operand's strides).  A sparse operand's
// stored elements get their flat indexes in the permuted shape, the host
// orders them into `perm`, and the gather writes them in that order.
// Transposes: a dense double loop, and a sparse form that orders the stored
// elements by column (column index on xi32) in the same kernel.
//
// Host order:
//     dense:   419 (shape);  422
//     sparse:  419 (shape);  420 (new flat indexes into sp);  host sorts into perm;  421
//     2-D:     423 or 424 alone (the host writes the shape)
// 422, 423 and 424 write a whole record from term and atom 0 and its
// rptr[0]; 422 also rcodeptr[0] for a coded operand, the transposes never.
// 421 appends from the counters passed in and writes neither slot 0.
//
// Widths: counters and positions int32, wrapping; flat indexes and strides
// int64.  Each pass is linear in the elements (times nd for the index
// arithmetic) plus the copied terms and atoms.
#include "kernels/products/column_order.hpp"
#include "kernels/structure/element_walk.hpp"

#include <tuple>

namespace fragments::structure {
namespace {

// ri32[rshape + k] = wi32[shape + dperm[k]] for k < nd.
void permuted_shape(CI32 dperm, int nd, I32 ri32, int rshape, int shape, CI32 wi32) {
    const auto in = piece(wi32, shape);
    const auto out = piece(ri32, rshape);
    for (int k = 0; k < nd; ++k) out[k] = in[dperm[k]];
}

// sp[i]: stored element i's flat index wi64[insp + i] with its coordinates
// (x / stride[j]) % shape[j] moved to result axis dperm[j] (strides
// dstride).  Not sorted.  O(nelem · nd).
void permuted_flat_indexes(CI32 dperm, CI32 dstride, int insp, int nd, int nelem, int shape, I64 sp, CI64 stride,
                           CI32 wi32, CI64 wi64) {
    const auto in = piece(wi64, insp);
    const auto extent = piece(wi32, shape);
    for (i32 i = 0; i < nelem; ++i) {
        const i64 x = in[i];
        i64 y = 0;
        for (int j = 0; j < nd; ++j) y = add64(y, mul64(rem64(div64(x, stride[j]), extent[j]), dstride[dperm[j]]));
        sp[i] = y;
    }
}

// Sparse permutation, gather: result element i (from slot 0 of rptr and
// rsp) is stored element perm[i] with flat index sp[perm[i]]; the term and
// atom counters run on from the values passed in, the element count is
// returned as rnelem + nelem.
//
//   cconst, code, codeptr, cof, nidxs, ptr, ncodeatom, nelem   the operand
//   perm, sp                                  host arrays: order, new flat indexes
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr, rsp   result pieces
//   rncodeatom, rnelem, rnnz                  running counters, returned advanced
std::tuple<int, int, int> gather_in_order(int cconst, int code, int rncodeatom, int codeptr, int cof, int nidxs,
                                          int ptr, int rnelem, int rnnz, int ncodeatom, int nelem, CI64 perm,
                                          int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32,
                                          I64 ri64, int rnidxs, int rptr, int rsp, CI64 sp, CF64 wf64, CI32 wi32,
                                          CI64 wi64) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst, .atoms = rncodeatom, .terms = rnnz};
    gather(src, nelem, sink, [&](i32 i) {
        const i32 e = low32(perm[i]);
        return Placed{.pos = e, .flat = sp[e]};
    });
    return {sink.atoms, add32(rnelem, sink.elems), sink.terms};
}

// Dense permutation: result element i is the operand element
// sum_j dstride[j] · ((i / stride[dperm[j]]) % shape[dperm[j]]).
// O(nelem · nd) plus the copies.
//
//   cconst, code, codeptr, cof, nidxs, ptr, ncodeatom, nelem   the operand
//   dperm, dstride, stride, shape (on wi32)   the permutation, operand strides, result strides and shape
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr   result pieces, written from slot 0
void dense_permutation(int cconst, int code, int codeptr, CI32 dperm, CI32 dstride, int cof, int nidxs, int ptr,
                       int ncodeatom, int nd, int nelem, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64,
                       I32 ri32, I64 ri64, int rnidxs, int rptr, int shape, CI64 stride, CF64 wf64, CI32 wi32,
                       CI64 wi64) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst};
    sink.open(src.coded);
    const auto extent = piece(wi32, shape);
    gather(src, nelem, sink, [&](i32 i) {
        i64 from = 0;
        for (int j = 0; j < nd; ++j) {
            const i32 axis = dperm[j];
            from = add64(from, mul64(dstride[j], rem64(div64(i, stride[axis]), extent[axis])));
        }
        return low32(from);
    });
}

// Sparse transpose of an nrows × ncols record: its elements ordered by
// column (entry list at xperm, ncols + 1 counters at xptr, left as end
// pointers), each column in increasing row order, written with the
// transposed flat indexes s / ncols + (s % ncols) · nrows.
// O(nelem + ncols) plus the copies.
//
//   cconst, code, codeptr, cof, nidxs, ptr, sp, ncodeatom, nelem   the operand
//   nrows, ncols                              its shape
//   xperm, xptr                               column index on xi32
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr, rsp   result pieces, written from slot 0
void sparse_transpose(int cconst, int code, int codeptr, int nrows, int ncols, int cof, int nidxs, int ptr, int sp,
                      int ncodeatom, int nelem, int xperm, int xptr, int rcconst, int rcode, int rcodeptr, int rcof,
                      F64 rf64, I32 ri32, I64 ri64, int rnidxs, int rptr, int rsp, CF64 wf64, CI32 wi32, CI64 wi64,
                      I32 xi32) {
    using namespace products;
    clear_slots(xi32, xptr, ncols);
    count_columns(wi64, sp, nelem, ncols, xi32, xptr);
    prefix_sums(xi32, xptr, ncols);
    scatter_columns(wi64, sp, nelem, ncols, xi32, xptr, xperm);

    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rsp = rsp, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst};
    sink.open(false);
    const auto order = piece(static_cast<CI32>(xi32), xperm);
    const auto flat = piece(wi64, sp);
    gather(src, nelem, sink, [&](i32 j) {
        const i32 e = order[j];
        const i64 s = flat[e];
        return Placed{.pos = e, .flat = add64(div64(s, ncols), mul64(rem64(s, ncols), nrows))};
    });
}

// Dense transpose: result element (i, j) of the ncols × nrows shape is
// operand element (j, i).  Only rptr[0] when either extent is below 1.
//
//   cconst, code, codeptr, cof, nidxs, ptr, ncodeatom   the operand
//   nrows, ncols                              its shape
//   rcconst, rcode, rcodeptr, rcof, rnidxs, rptr   result pieces, written from slot 0
void dense_transpose(int cconst, int code, int codeptr, int nrows, int ncols, int cof, int nidxs, int ptr,
                     int ncodeatom, int rcconst, int rcode, int rcodeptr, int rcof, F64 rf64, I32 ri32, I64 ri64,
                     int rnidxs, int rptr, CF64 wf64, CI32 wi32, CI64 wi64) {
    const Source src{.wf64 = wf64, .wi32 = wi32, .wi64 = wi64, .ptr = ptr, .nidxs = nidxs, .cof = cof,
                     .codeptr = codeptr, .code = code, .cconst = cconst, .coded = ncodeatom > 0};
    Sink sink{.rf64 = rf64, .ri32 = ri32, .ri64 = ri64, .rptr = rptr, .rnidxs = rnidxs, .rcof = rcof,
              .rcodeptr = rcodeptr, .rcode = rcode, .rcconst = rcconst};
    sink.open(false);
    for (i32 i = 0; i < ncols; ++i) {
        for (i32 j = 0; j < nrows; ++j) {
            sink.take(src, add32(mul32(j, ncols), i));
            sink.close();
        }
    }
}

}  // namespace
}  // namespace fragments::structure

using namespace fragments::structure;

FRAGMENTS_KERNEL(419, "OiOiiO", permuted_shape, dperm, nd, ri32, rshape, shape, wi32);
FRAGMENTS_KERNEL(420, "OOiiiiOOOO", permuted_flat_indexes, dperm, dstride, insp, nd, nelem, shape, sp, stride, wi32, wi64);
FRAGMENTS_KERNEL(421, "iiiiiiiiiiiOiiiiOOOiiiOOOO", gather_in_order,
                 cconst, code, rncodeatom, codeptr, cof, nidxs, ptr, rnelem, rnnz, ncodeatom, nelem, perm, rcconst,
                 rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64, wi32, wi64);
FRAGMENTS_KERNEL(422, "iiiOOiiiiiiiiiiOOOiiiOOOO", dense_permutation,
                 cconst, code, codeptr, dperm, dstride, cof, nidxs, ptr, ncodeatom, nd, nelem, rcconst, rcode, rcodeptr,
                 rcof, rf64, ri32, ri64, rnidxs, rptr, shape, stride, wf64, wi32, wi64);
FRAGMENTS_KERNEL(423, "iiiiiiiiiiiiiiiiiOOOiiiOOOO", sparse_transpose,
                 cconst, code, codeptr, nrows, ncols, cof, nidxs, ptr, sp, ncodeatom, nelem, xperm, xptr, rcconst, rcode,
                 rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, wf64, wi32, wi64, xi32);
FRAGMENTS_KERNEL(424, "iiiiiiiiiiiiiOOOiiOOO", dense_transpose,
                 cconst, code, codeptr, nrows, ncols, cof, nidxs, ptr, ncodeatom, rcconst, rcode, rcodeptr, rcof, rf64,
                 ri32, ri64, rnidxs, rptr, wf64, wi32, wi64);
