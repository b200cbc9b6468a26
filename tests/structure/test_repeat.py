"""Repeat of dense and sparse records, coded or not, checked against numpy's
tile of the operand's dense coefficient array along the axis, element by
element against the operand elements the same tiling of an index map names,
and the shape products the host sizes it with."""
import numpy as np
import pytest

from support.ints import wrap32
from support.kernel_signatures import call
from support.stacks import I32_FILL, WorkStacks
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
STORAGE = [pytest.param(False, id="dense"), pytest.param(True, id="sparse")]


def repeat(op, axis, n, rncodeatom=None):
    """425 and 426 for d0 and d2, then 427; returns the result and its shape."""
    ws = workstacks(op, extra=8 * (n + 1) * (op.nnz + op.nelem + 4) + 64)
    o = put(ws.w, op)
    shape, nd = list(op.shape), len(op.shape)
    d0 = call(425, acc=1, n=axis, shape=o.shape, wi32=ws.wi32)
    d2 = call(426, acc=1, axis=axis, nd=nd, shape=o.shape, wi32=ws.wi32)
    d1 = shape[axis]
    assert (d0, d2) == (int(np.prod(shape[:axis])), int(np.prod(shape[axis + 1 :])))
    sparse = op.sp is not None
    room = reserve(ws, n * op.nelem if sparse else d0 * n * d1 * d2, n * op.nnz, n * op.ncodeatom, coded=op.coded,
                   sparse=sparse)
    rshape_at = ws.r.reserve("i32", nd)
    r = room.rec
    rcodeptr = r.codeptr if op.coded else ws.r.reserve("i32", 2)
    out = call(427, cconst=o.cconst, code=o.code, codeptr=o.codeptr, cof=o.cof, d0=d0, d1=d1, d2=d2, axis=axis,
               hassp=o.hassp, n=n, ncodeatom=o.ncodeatom, nd=nd, nelem=op.nelem, nidxs=o.nidxs, ptr=o.ptr,
               rcconst=r.cconst, rcode=r.code, rcodeptr=rcodeptr, rcof=r.cof, rd1=n * d1, rf64=ws.rf64,
               ri32=ws.ri32, ri64=ws.ri64, rncodeatom=n * op.ncodeatom if rncodeatom is None else rncodeatom,
               rnidxs=r.nidxs, rptr=r.ptr, rshape=rshape_at, rsp=r.sp, shape=o.shape, sp=o.sp, wf64=ws.wf64,
               wi32=ws.wi32, wi64=ws.wi64)
    assert out is None
    rshape = shape[:axis] + [n * d1] + shape[axis + 1 :]
    assert ws.ri32[rshape_at : rshape_at + nd].tolist() == rshape
    ws.ri32[rshape_at : rshape_at + nd] = I32_FILL
    extra_codeptr = None
    if not op.coded:
        extra_codeptr = ws.ri32[rcodeptr : rcodeptr + 2].tolist()
        ws.ri32[rcodeptr : rcodeptr + 2] = I32_FILL
    return written(ws, room, rshape, ptr0=True, codeptr0=True), rshape, extra_codeptr


CASES = [
    pytest.param((4,), 0, 3, id="1d"),
    pytest.param((2, 3), 0, 2, id="axis0"),
    pytest.param((2, 3), 1, 3, id="last-axis"),
    pytest.param((2, 3, 2), 1, 2, id="middle-axis"),
    pytest.param((3, 2), 1, 1, id="once"),
]


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("sparse", STORAGE)
@pytest.mark.parametrize("shape, axis, n", CASES)
def test_repeat_matches_numpy_tile(shape, axis, n, sparse, coded):
    rng = np.random.default_rng(hash((shape, axis, n, sparse, coded)) % 2**32)
    op = operand(rng, shape, sparse=sparse, coded=coded)
    params = parameters(rng)
    res, rshape, _ = repeat(op, axis, n)
    reps = [1] * (len(shape) + 1)
    reps[axis] = n
    want = np.tile(dense_coefficients(op, shape, params), reps)
    np.testing.assert_allclose(dense_coefficients(res, rshape, params), want, rtol=1e-12, atol=1e-12)
    src = np.tile(np.arange(nflat(shape)).reshape(shape), reps[:-1]).ravel()
    if sparse:
        assert res.sp.tolist() == sorted(np.flatnonzero(np.isin(src, op.sp)).tolist())
        assert_copies(res, [(op, src[f]) for f in res.sp])
    else:
        assert_copies(res, [(op, f) for f in src])


def test_sparse_repeat_lays_down_each_outer_block_n_times():
    rng = np.random.default_rng(3)
    op = operand(rng, (2, 2), sparse=True, coded=False, density=1.0)
    op.sp = np.array([1, 2], np.int64)
    op.ptr = op.ptr[:3]
    op.nidxs, op.cof = op.nidxs[: op.ptr[-1]], op.cof[: op.ptr[-1]]
    res, rshape, _ = repeat(op, 1, 2)
    assert rshape == [2, 4] and res.sp.tolist() == [1, 3, 4, 6]
    assert_copies(res, [(op, 1), (op, 1), (op, 2), (op, 2)])


@pytest.mark.parametrize("sparse", STORAGE)
def test_repeat_zero_times_writes_the_shape_and_first_pointers_only(sparse):
    op = operand(np.random.default_rng(4), (2, 3), sparse=sparse, coded=True)
    res, rshape, _ = repeat(op, 1, 0)
    assert rshape == [2, 0] and res.nelem == 0


def test_uncoded_operand_in_a_coded_result_writes_only_the_first_code_pointer():
    op = operand(np.random.default_rng(5), (2, 3), sparse=False, coded=False)
    res, _, codeptr = repeat(op, 0, 2, rncodeatom=1)
    assert codeptr == [0, I32_FILL]
    assert not res.coded


# ------------------------------------------------------------ shape products

PRODUCTS = [  # shape, (425 n), (426 axis): empty ranges give acc back
    pytest.param([3, 4, 5], 2, 0, id="inner"),
    pytest.param([3, 4, 5], 0, 2, id="empty-ranges"),
    pytest.param([3, 4, 5], -1, 5, id="beyond-ranges"),
    pytest.param([65536, 65536, 3], 3, -1, id="wrapping"),
]


@pytest.mark.parametrize("shape, n, axis", PRODUCTS)
@pytest.mark.parametrize("acc", [1, 7, -2])
def test_shape_products_from_a_start_value(shape, n, axis, acc):
    ws = WorkStacks()
    at = ws.w.put_i32(shape)
    nd = len(shape)
    lead = call(425, acc=acc, n=n, shape=at, wi32=ws.wi32)
    trail = call(426, acc=acc, axis=axis, nd=nd, shape=at, wi32=ws.wi32)
    assert lead == wrap32(acc * int(np.prod(shape[: max(n, 0)], dtype=object)))
    assert trail == wrap32(acc * int(np.prod(shape[axis + 1 :], dtype=object)))
