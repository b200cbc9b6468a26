"""Axis permutations and two-dimensional transposes of dense and sparse
records, coded or not, checked against numpy's transpose of the operand's
dense coefficient array and element by element against the operand
elements numpy's index maps name."""
import itertools

import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL
from support.structure_records import (
    assert_copies,
    dense_coefficients,
    nflat,
    operand,
    parameters,
    put,
    reserve,
    workstacks,
    written,
)

CODING = [pytest.param(False, id="uncoded"), pytest.param(True, id="coded")]


def row_major(shape, dtype=np.int64):
    st = np.ones(len(shape), np.int64)
    for k in range(len(shape) - 2, -1, -1):
        st[k] = st[k + 1] * shape[k + 1]
    return st.astype(dtype)


def pieces(o):
    return dict(cconst=o.cconst, code=o.code, codeptr=o.codeptr, cof=o.cof, nidxs=o.nidxs, ptr=o.ptr,
                ncodeatom=o.ncodeatom)


def result_pieces(ws, r):
    return dict(rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rnidxs=r.nidxs, rptr=r.ptr,
                rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64)


def operand_stacks(ws):
    return dict(wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)


def transposed_sources(shape, axes):
    """Operand flat index of each result element of np.transpose(·, axes)."""
    return np.transpose(np.arange(nflat(shape)).reshape(shape), axes).ravel()


# ------------------------------------------------------------ permuted shape

@pytest.mark.parametrize("axes", list(itertools.permutations(range(3))))
def test_permuted_shape_takes_result_axis_k_from_operand_axis_dperm_k(axes):
    ws = workstacks()
    shape = [2, 3, 5]
    at = ws.w.put_i32(shape)
    rshape = ws.r.reserve("i32", 3)
    call(419, dperm=np.asarray(axes, np.int32), nd=3, ri32=ws.ri32, rshape=rshape, shape=at, wi32=ws.wi32)
    assert tuple(ws.ri32[rshape : rshape + 3]) == np.transpose(np.empty(shape), axes).shape
    assert ws.ri32[rshape + 3] == I32_FILL


# ------------------------------------------------------------ general permutation

def dense_permute(op, axes):
    """422 with the result's shape on wi32 and its strides, dperm the
    result axis holding each operand axis."""
    shape = op.shape
    rshape = [shape[a] for a in axes]
    ws = workstacks(op, extra=64)
    o = put(ws.w, op)
    rshape_at = ws.w.put_i32(rshape) if rshape else 0
    room = reserve(ws, op.nelem, op.nnz, op.ncodeatom, coded=op.coded, sparse=False)
    out = call(422, dperm=np.argsort(axes).astype(np.int32), dstride=row_major(shape, np.int32), nd=len(shape),
               nelem=op.nelem, shape=rshape_at, stride=row_major(rshape), **pieces(o),
               **result_pieces(ws, room.rec), **operand_stacks(ws))
    assert out is None
    return written(ws, room, rshape, ptr0=True, codeptr0=True)


def sparse_permute(op, axes, start=(0, 0, 0)):
    """420, the host's sort, 421 appending from start = (atom0, elem0, term0)."""
    shape = op.shape
    rshape = [shape[a] for a in axes]
    ws = workstacks(op, extra=64)
    o = put(ws.w, op)
    shape_at = ws.w.put_i32(shape) if shape else 0
    sp = np.full(op.nelem, I64_FILL, np.int64)
    call(420, dperm=np.argsort(axes).astype(np.int32), dstride=row_major(rshape, np.int32), insp=o.sp,
         nd=len(shape), nelem=op.nelem, shape=shape_at, sp=sp, stride=row_major(shape), wi32=ws.wi32, wi64=ws.wi64)
    new = transposed_sources(shape, axes)
    where = np.empty(len(new), np.int64)
    where[new] = np.arange(len(new))
    assert sp.tolist() == where[op.sp].tolist()
    perm = np.argsort(sp, kind="stable").astype(np.int64)
    a0, e0, t0 = start
    room = reserve(ws, op.nelem, op.nnz, op.ncodeatom, coded=op.coded, sparse=True, start=(a0, 0, t0))
    out = call(421, nelem=op.nelem, perm=perm, rncodeatom=a0, rnelem=e0, rnnz=t0, rsp=room.rec.sp, sp=sp,
               **pieces(o), **result_pieces(ws, room.rec), **operand_stacks(ws))
    assert out == (a0 + (op.ncodeatom if op.coded else 0), e0 + op.nelem, t0 + op.nnz)
    return written(ws, room, rshape, ptr0=False, codeptr0=False)


PERMUTATIONS = [
    pytest.param((3, 4), (1, 0), id="2d"),
    pytest.param((2, 3, 4), (2, 0, 1), id="3d-cycle"),
    pytest.param((2, 3, 4), (0, 2, 1), id="3d-swap"),
    pytest.param((2, 1, 3, 2), (3, 1, 0, 2), id="4d"),
    pytest.param((5,), (0,), id="1d-identity"),
    pytest.param((), (), id="scalar"),
]


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("shape, axes", PERMUTATIONS)
def test_dense_permutation_matches_numpy_transpose(shape, axes, coded):
    rng = np.random.default_rng(hash((shape, axes, coded)) % 2**32)
    op = operand(rng, shape, sparse=False, coded=coded)
    params = parameters(rng)
    res = dense_permute(op, axes)
    rshape = [shape[a] for a in axes]
    want = np.transpose(dense_coefficients(op, shape, params), tuple(axes) + (len(shape),))
    np.testing.assert_allclose(dense_coefficients(res, rshape, params), want, rtol=1e-12, atol=1e-12)
    assert_copies(res, [(op, f) for f in transposed_sources(shape, axes)])


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("shape, axes", PERMUTATIONS)
def test_sparse_permutation_matches_numpy_transpose(shape, axes, coded):
    rng = np.random.default_rng(hash((shape, axes, coded, 1)) % 2**32)
    op = operand(rng, shape, sparse=True, coded=coded, density=0.6 if shape else 1.0)
    params = parameters(rng)
    res = sparse_permute(op, axes)
    rshape = [shape[a] for a in axes]
    want = np.transpose(dense_coefficients(op, shape, params), tuple(axes) + (len(shape),))
    np.testing.assert_allclose(dense_coefficients(res, rshape, params), want, rtol=1e-12, atol=1e-12)
    src = transposed_sources(shape, axes)
    assert res.sp.tolist() == sorted(res.sp.tolist())
    assert_copies(res, [(op, src[f]) for f in res.sp])


def test_gather_appends_terms_and_returns_the_element_count_advanced():
    # rptr and rsp are written from slot 0 whatever rnelem comes in.
    op = operand(np.random.default_rng(7), (3, 4), sparse=True, coded=True)
    res = sparse_permute(op, (1, 0), start=(6, 9, 4))
    src = transposed_sources((3, 4), (1, 0))
    assert_copies(res, [(op, src[f]) for f in res.sp])


# ------------------------------------------------------------ two-dimensional transposes

def transpose_2d(op, nrows, ncols):
    ws = workstacks(op, extra=4 * ncols + 64)
    o = put(ws.w, op)
    sparse = op.sp is not None
    room = reserve(ws, op.nelem, op.nnz, op.ncodeatom, coded=op.coded, sparse=sparse)
    common = dict(nrows=nrows, ncols=ncols, **pieces(o), **result_pieces(ws, room.rec), **operand_stacks(ws))
    if sparse:
        xperm, xptr = ws.x.reserve("i32", op.nelem), ws.x.reserve("i32", ncols + 1)
        call(423, sp=o.sp, nelem=op.nelem, xperm=xperm, xptr=xptr, rsp=room.rec.sp, xi32=ws.xi32, **common)
        cols = op.sp % ncols
        # The column index: entries by column, rows increasing; end pointers.
        assert ws.xi32[xperm : xperm + op.nelem].tolist() == np.argsort(cols, kind="stable").tolist()
        ends = np.cumsum(np.bincount(cols, minlength=ncols)) if op.nelem else np.zeros(ncols, int)
        assert ws.xi32[xptr : xptr + ncols + 1].tolist() == ends.tolist() + [ends[-1] if ncols else 0]
    else:
        call(424, **common)
    return written(ws, room, [ncols, nrows], ptr0=True, codeptr0=False)


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("sparse", [pytest.param(False, id="dense"), pytest.param(True, id="sparse")])
@pytest.mark.parametrize("nrows, ncols", [(3, 4), (1, 5), (4, 1), (2, 2)])
def test_transpose_matches_numpy(nrows, ncols, sparse, coded):
    rng = np.random.default_rng(hash((nrows, ncols, sparse, coded)) % 2**32)
    op = operand(rng, (nrows, ncols), sparse=sparse, coded=coded)
    params = parameters(rng)
    res = transpose_2d(op, nrows, ncols)
    want = np.transpose(dense_coefficients(op, (nrows, ncols), params), (1, 0, 2))
    np.testing.assert_allclose(dense_coefficients(res, [ncols, nrows], params), want, rtol=1e-12, atol=1e-12)
    src = transposed_sources((nrows, ncols), (1, 0))
    flats = res.sp if sparse else range(nrows * ncols)
    assert_copies(res, [(op, src[f]) for f in flats])


def test_sparse_transpose_of_one_column_keeps_the_row_order():
    op = operand(np.random.default_rng(9), (5, 3), sparse=True, coded=False, density=1.0)
    op.sp = np.array([0 * 3 + 1, 2 * 3 + 1, 4 * 3 + 1], np.int64)  # column 1, rows 0, 2, 4
    op.ptr = op.ptr[:4]
    op.nidxs, op.cof = op.nidxs[: op.ptr[-1]], op.cof[: op.ptr[-1]]
    res = transpose_2d(op, 5, 3)
    assert res.sp.tolist() == [1 * 5 + 0, 1 * 5 + 2, 1 * 5 + 4]
    assert_copies(res, [(op, f) for f in op.sp])


@pytest.mark.parametrize("sparse", [False, True])
def test_transpose_without_elements_writes_only_the_first_pointer(sparse):
    op = operand(np.random.default_rng(10), (0, 3) if not sparse else (2, 3), sparse=sparse, coded=False,
                 density=0.0)
    res = transpose_2d(op, 0 if not sparse else 2, 3)
    assert res.nelem == 0
