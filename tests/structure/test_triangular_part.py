"""Triangular part over two matched axes, driven as a host drives it (box
builders, strides, size pass, triangle list, shape move, gather) on dense
and sparse operands, coded or not: the result's dense coefficient array
against numpy's tril/triu of the operand's array over the two axes, its
stored flat indexes against the triangle's positions, element by element
against the operand elements it copies, each gather writing exactly the
room its size pass counted."""
import numpy as np
import pytest

from support.cells import TOP, Window, at
from support.ints import wrap32
from support.kernel_signatures import call
from support.products_records import Rec
from support.stacks import F64_FILL, I32_FILL, I64_FILL, WorkStacks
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
PART = [pytest.param(True, id="lower"), pytest.param(False, id="upper")]


def box_and_strides(ws, shape_at, shape, axis1, axis2):
    """542, 543, 544 and 545 as the host calls them."""
    n = shape[axis1]
    dim = np.asarray([1, n, 1, n, 1], np.int32)
    wi32 = ws.wi32
    assert call(542, dim=dim, shape=shape_at, wi32=wi32, axis1=axis1) is None
    assert call(543, dim=dim, shape=shape_at, wi32=wi32, axis1=axis1, axis2=axis2) is None
    assert call(544, dim=dim, nd=len(shape), shape=shape_at, wi32=wi32, axis2=axis2) is None
    stride = np.asarray([I32_FILL] * 4 + [1], np.int32)
    assert call(545, dim=dim, stride=stride) is None
    return dim, stride


def triangle_mask(shape, axis1, axis2, lower):
    """numpy's tril/triu of an all-ones array over the two axes."""
    ones = np.moveaxis(np.ones(shape), [axis1, axis2], [-2, -1])
    tri = np.tril(ones) if lower else np.triu(ones)
    return np.moveaxis(tri, [-2, -1], [axis1, axis2]).astype(bool)


def triangular_part(op, axis1, axis2, lower, start=(0, 0)):
    """The whole chain; start = (rncodeatom, rnnz) the counters the result
    appends to.  Returns the result record, the list and the box."""
    a0, t0 = start
    shape = list(op.shape)
    ws = workstacks(op, extra=4 * nflat(shape) + 2 * (a0 + t0) + 64)
    o = put(ws.w, op)
    dim, stride = box_and_strides(ws, o.shape, shape, axis1, axis2)
    sparse = op.sp is not None
    got = call(546, codeptr=o.codeptr, dim=dim, hassp=o.hassp, ncodeatom=o.ncodeatom, nelem=op.nelem, ptr=o.ptr,
               rncodeatom=a0, rnnz=t0, sp=o.sp, stride=stride, tril=int(lower), wi32=ws.wi32, wi64=ws.wi64)
    natoms, nterms = got[0] - a0, got[1] - t0
    count = int(triangle_mask(shape, axis1, axis2, lower).sum())
    room = reserve(ws, count, nterms, natoms, coded=op.coded, sparse=True, start=(a0, 0, t0))
    r = room.rec
    listed = call(548 if lower else 549, dim=dim, nlist=0, ri64=ws.ri64, rsp=r.sp, stride=stride)
    assert listed == count
    rshape_at = ws.r.reserve("i32", len(shape))
    assert call(547, nd=len(shape), ri32=ws.ri32, rshape=rshape_at, shape=o.shape, wi32=ws.wi32) is None
    assert ws.ri32[rshape_at:rshape_at + len(shape)].tolist() == shape
    ws.ri32[rshape_at:rshape_at + len(shape)] = I32_FILL
    # The list is part of the room; the snapshot taken before the build
    # must include it.
    room.before = (ws.ri32.copy(), ws.ri64.copy(), ws.rf64.view(np.int64).copy())
    rcodeptr = r.codeptr if op.coded else 0
    out = call(550, cconst=o.cconst, code=o.code, rncodeatom=a0, codeptr=o.codeptr, cof=o.cof, count=count,
               hassp=o.hassp, nelem=op.nelem, nidxs=o.nidxs, rnnz=t0, ptr=o.ptr, rcconst=r.cconst, rcode=r.code,
               rcodeptr=rcodeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, ncodeatom=o.ncodeatom,
               rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=o.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out == got
    return written(ws, room, shape, ptr0=False, codeptr0=False), dim, stride


CASES = [
    pytest.param((3, 3), 0, 1, id="matrix"),
    pytest.param((2, 3, 4, 3), 1, 3, id="between-and-around"),
    pytest.param((3, 2, 3), 0, 2, id="between"),
    pytest.param((4, 4, 2), 0, 1, id="after"),
    pytest.param((2, 4, 4), 1, 2, id="before"),
    pytest.param((2, 1, 3, 1), 1, 3, id="n1"),
]


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("sparse", STORAGE)
@pytest.mark.parametrize("lower", PART)
@pytest.mark.parametrize("shape, axis1, axis2", CASES)
def test_triangular_part_matches_numpy_tril_triu(shape, axis1, axis2, lower, sparse, coded):
    rng = np.random.default_rng(hash((shape, axis1, axis2, lower, sparse, coded)) % 2**32)
    op = operand(rng, shape, sparse=sparse, coded=coded)
    params = parameters(rng)
    res, dim, stride = triangular_part(op, axis1, axis2, lower, start=(5, 3) if coded else (0, 3))
    # The box: (before, n, between, n, after) with row-major strides.
    n = shape[axis1]
    assert dim.tolist() == [int(np.prod(shape[:axis1])), n, int(np.prod(shape[axis1 + 1:axis2])), n,
                            int(np.prod(shape[axis2 + 1:]))]
    assert stride.tolist() == (np.cumprod(dim[:0:-1])[::-1].tolist() + [1])
    mask = triangle_mask(shape, axis1, axis2, lower)
    assert res.sp.tolist() == np.flatnonzero(mask).tolist()
    want = dense_coefficients(op, shape, params) * mask[..., None]
    np.testing.assert_allclose(dense_coefficients(res, shape, params), want, rtol=1e-12, atol=1e-12)
    assert_copies(res, [(op, f) for f in res.sp])


def test_three_by_three_lists():
    ws = WorkStacks()
    at = ws.w.put_i32([3, 3])
    dim, stride = box_and_strides(ws, at, [3, 3], 0, 1)
    assert stride.tolist() == [9, 3, 3, 1, 1]
    rsp = ws.r.reserve("i64", 14)
    end = call(548, dim=dim, nlist=0, ri64=ws.ri64, rsp=rsp, stride=stride)
    # Two lists laid one after the other: the second starts where the first ended.
    end = call(549, dim=dim, nlist=end, ri64=ws.ri64, rsp=rsp, stride=stride)
    assert end == 12
    assert ws.ri64[rsp:rsp + 14].tolist() == [0, 3, 4, 6, 7, 8, 0, 1, 2, 4, 5, 8, I64_FILL, I64_FILL]


@pytest.mark.parametrize("shape, axis1, axis2", [((1, 1), 0, 1), ((3, 1, 2, 1), 1, 3)])
def test_size_one_axes_lower_and_upper_lists_agree(shape, axis1, axis2):
    ws = WorkStacks()
    at = ws.w.put_i32(list(shape))
    dim, stride = box_and_strides(ws, at, list(shape), axis1, axis2)
    lists = []
    for kernel in (548, 549):
        rsp = ws.r.reserve("i64", nflat(shape))
        assert call(kernel, dim=dim, nlist=0, ri64=ws.ri64, rsp=rsp, stride=stride) == nflat(shape)
        lists.append(ws.ri64[rsp:rsp + nflat(shape)].tolist())
    assert lists[0] == lists[1] == list(range(nflat(shape)))


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("lower", PART)
def test_sparse_operand_outside_the_triangle_gives_empty_elements(lower, coded):
    # A 3x3 operand storing only strictly upper (lower part) or strictly
    # lower (upper part) positions.
    sp = [1, 2, 5] if lower else [3, 6, 7]
    op = Rec([3, 3], np.asarray([0, 1, 3, 4], np.int32), np.asarray([1, 2, 3, 4], np.int64),
             np.asarray([0.5, 1.5, -2.0, 3.0]), np.asarray(sp, np.int64))
    if coded:
        op.codeptr = np.arange(5, dtype=np.int32)
        op.code, op.cconst = np.ones(4, np.int32), np.arange(4.0)
    res, _, _ = triangular_part(op, 0, 1, lower, start=(2, 9))
    assert res.nelem == 6 and res.nnz == 0 and res.ptr.tolist() == [0] * 7


@pytest.mark.parametrize("lower", PART)
def test_sparse_operand_without_elements(lower):
    rng = np.random.default_rng(8)
    op = operand(rng, (2, 4, 4), sparse=True, coded=False, density=0.0)
    assert op.nelem == 0
    res, _, _ = triangular_part(op, 1, 2, lower)
    assert res.nelem == 20 and res.ptr.tolist() == [0] * 21


def test_gather_appends_after_the_host_slots():
    # The gather writes rptr[1 ..] and rcodeptr[rnnz + 1 ..] only: slot 0 of
    # each stays the host's, checked by written(ptr0=False, codeptr0=False)
    # in every case above; here with counters far from zero.
    rng = np.random.default_rng(9)
    op = operand(rng, (3, 3), sparse=False, coded=True)
    res, _, _ = triangular_part(op, 0, 1, True, start=(1000, 700))
    assert res.nelem == 6
    np.testing.assert_array_equal(res.ptr, np.concatenate([[0], np.cumsum(np.diff(op.ptr)[[0, 3, 4, 6, 7, 8]])]))


def test_box_strides_and_triangle_lists_wrap_in_32_bits():
    # A preset innermost stride of 2^29 takes the outer strides past the
    # int32 range: strides and listed flat indexes are their 32-bit wraps.
    dim = np.asarray([1, 2, 1, 2, 3], np.int32)
    stride = np.asarray([I32_FILL] * 4 + [2**29], np.int32)
    call(545, dim=dim, stride=stride)
    exact = [2**29 * int(np.prod(dim[k + 1:], dtype=object)) for k in range(5)]
    assert stride.tolist() == [wrap32(s) for s in exact]
    ws = WorkStacks()
    for kernel, keep in ((548, lambda i1, i3: i1 >= i3), (549, lambda i1, i3: i3 >= i1)):
        rsp = ws.r.reserve("i64", 12)
        assert call(kernel, dim=dim, nlist=0, ri64=ws.ri64, rsp=rsp, stride=stride) == 9
        want = [wrap32(i1 * exact[1] + i3 * exact[3] + i4 * exact[4])
                for i1 in range(2) for i3 in range(2) if keep(i1, i3) for i4 in range(3)]
        assert ws.ri64[rsp:rsp + 9].tolist() == want


def test_gather_positions_wrap_to_the_slots_below_zero():
    # A sparse 2x2 operand storing flat indexes 0 and 1, gathered over the
    # lower list (0, 2, 3) into term and atom counters and pieces near
    # 2^31 - 1.
    ws = WorkStacks()
    op = Rec([2, 2], np.asarray([0, 2, 3], np.int32), np.asarray([4, 5, 6], np.int64), np.asarray([1.0, 2.0, 3.0]),
             np.asarray([0, 1], np.int64), np.asarray([0, 1, 2, 3], np.int32), np.asarray([1, 1, 1], np.int32),
             np.asarray([0.0, 1.0, 2.0]))
    o = put(ws.w, op)
    ri32, ri64, rf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    rsp = 2
    ri64[rsp], ri64[rsp + 1], ri64[rsp + 2] = 0, 2, 3
    for w in (ri32, ri64, rf64):
        w.mark()
    rncodeatom, rnnz = TOP - 7, TOP - 6
    rptr, rnidxs, rcof, rcodeptr, rcode, rcconst = 4, TOP - 11, TOP - 12, TOP - 20, TOP - 30, TOP - 40
    got = call(550, cconst=o.cconst, code=o.code, rncodeatom=rncodeatom, codeptr=o.codeptr, cof=o.cof, count=3,
               hassp=1, nelem=2, nidxs=o.nidxs, rnnz=rnnz, ptr=o.ptr, rcconst=rcconst, rcode=rcode,
               rcodeptr=rcodeptr, rcof=rcof, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, ncodeatom=3,
               rnidxs=rnidxs, rptr=rptr, rsp=rsp, sp=o.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert got == (at(rncodeatom, 2), at(rnnz, 2))
    want32 = {rptr + 1: at(rnnz, 2), rptr + 2: at(rnnz, 2), rptr + 3: at(rnnz, 2)}
    want32.update({at(rcode, rncodeatom, t): 1 for t in range(2)})
    want32.update({at(rcodeptr, rnnz, t + 1): at(rncodeatom, t + 1) for t in range(2)})
    want64 = {at(rnidxs, rnnz, t): 4 + t for t in range(2)}
    wantf = {at(rcof, rnnz, t): 1.0 + t for t in range(2)}
    wantf.update({at(rcconst, rncodeatom, t): float(t) for t in range(2)})
    assert (ri32.changed(), ri64.changed(), rf64.changed()) == (want32, want64, wantf)
