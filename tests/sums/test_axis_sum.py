"""Sums along one axis of 1- to 4-axis records, dense and sparse, coded or
not, driven as the host drives them and compared with numpy.sum(axis=k) of
the record's dense coefficient array, term by term with the order the
result must keep, and the shape and sort steps against numpy."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.products_records import (
    Rec,
    changed_outside,
    coefficient_matrix,
    put,
    random_record,
    read,
    reserve_result,
    snapshot,
    stack_size,
    unwritten_result_slots,
)
from support.stacks import I32_FILL, WorkStacks, i32, i64

PARAMS = np.array([0.5, -1.25, 2.0, 3.5, -0.75])
NVARS = 8
SHAPES = [[5], [3, 4], [2, 3, 4], [2, 3, 2, 3]]


def split_of(ws, rec, axis, nd):
    d0 = call(529, acc=1, n=axis, start=rec.shape, wi32=ws.wi32)
    d2 = call(530, acc=1, axis=axis, nd=nd, start=rec.shape, wi32=ws.wi32)
    assert call(535, acc=1, n=axis, start=rec.shape, wi32=ws.wi32) == d0
    assert call(536, acc=1, axis=axis, nd=nd, start=rec.shape, wi32=ws.wi32) == d2
    return d0, d2


def result_shape(ws, rec, axis, nd, kernels=(532, 533)):
    """The shape without the axis, through the block move and the shift."""
    rstart = ws.r.reserve("i32", nd)
    move, shift = kernels
    call(move, n=axis, ri32=ws.ri32, rstart=rstart, start=rec.shape, wi32=ws.wi32)
    call(shift, axis=axis, nd=nd, ri32=ws.ri32, rstart=rstart, start=rec.shape, wi32=ws.wi32)
    return ws.ri32[rstart:rstart + nd - 1].tolist(), rstart


def axis_sum(E: Rec, axis: int):
    """Runs the host's road for E along `axis`; returns the result record."""
    nd = len(E.shape)
    ws = WorkStacks(stack_size(E, extra=8 * E.nnz + 8 * int(np.prod(E.shape)) + 256))
    e = put(ws.w, E)
    rshape, rstart = result_shape(ws, e, axis, nd)
    assert rshape == E.shape[:axis] + E.shape[axis + 1:]
    assert result_shape(ws, e, axis, nd, (537, 538))[0] == rshape
    d0, d2 = split_of(ws, e, axis, nd)
    d1 = E.shape[axis]
    stride0 = d1 * d2
    rcoded = int(E.coded)
    pieces = dict(cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, nidxs=e.nidxs, ptr=e.ptr,
                  rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rcoded=rcoded, wf64=ws.wf64, wi32=ws.wi32,
                  wi64=ws.wi64)
    if E.sp is None:
        r = reserve_result(ws.r, d0 * d2, E.nnz, E.ncodeatom, E.coded, hassp=False)
        before = snapshot(ws.r)
        out = call(539, rncodeatom=0, d0=d0, d1=d1, d2=d2, rnelem=0, rnnz=0, rcconst=r.cconst, rcode=r.code,
                   rcodeptr=r.codeptr, rcof=r.cof, rnidxs=r.nidxs, rptr=r.ptr, stride0=stride0, stride1=d2,
                   **pieces)
        assert out == (E.ncodeatom, d0 * d2, E.nnz)
    else:
        nelem = E.nelem
        dmax = call(526, dmax=0, n=nd, start=e.shape, wi32=ws.wi32)
        assert dmax == max(E.shape)
        cur, tgt = ws.x.reserve("i32", nelem), ws.x.reserve("i32", nelem)
        bucket = ws.x.reserve("i32", dmax + 1)
        call(527, curperm=cur, n=nelem, xi32=ws.xi32)
        cur, tgt = call(528, curperm=cur, axis=axis, nd=nd, nelem=nelem, bucketptr=bucket, start=e.shape, sp=e.sp,
                        tgtperm=tgt, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
        order = ws.xi32[cur:cur + nelem]
        # A stable sort by every coordinate but the summed one.
        coords = np.unravel_index(E.sp, E.shape)
        keys = [coords[d] for d in range(nd) if d != axis]
        want = np.lexsort(keys[::-1]) if keys else np.arange(nelem)
        assert order.tolist() == want.tolist()
        lastouter, lastinner, rnelem = call(531, curperm=cur, d0=d0, d2=d2, nelem=nelem, lastouter=-1,
                                            lastinner=-1, rnelem=0, stride0=stride0, sp=e.sp, wi64=ws.wi64,
                                            xi32=ws.xi32)
        flats = sorted({(int(v) // stride0 % d0) * d2 + int(v) % d2 for v in E.sp})
        assert rnelem == len(flats)
        r = reserve_result(ws.r, rnelem, E.nnz, E.ncodeatom, E.coded)
        before = snapshot(ws.r)
        out = call(534, rncodeatom=0, curperm=cur, d0=d0, d2=d2, pos=0, rnelem=0, rnnz=0, nelem=nelem,
                   rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rnidxs=r.nidxs, rptr=r.ptr,
                   rsp=r.sp, stride0=stride0, sp=e.sp, xi32=ws.xi32, **pieces)
        assert out == (E.ncodeatom, nelem, rnelem, E.nnz)
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    return read(ws.r, r, rshape)


def dense_coefficients(E: Rec):
    nflat = int(np.prod(E.shape))
    return coefficient_matrix(E, nflat, NVARS, PARAMS).reshape(*E.shape, NVARS)


def assert_groups_in_order(R: Rec, E: Rec, axis: int):
    """Result element (i, j) holds E's elements (i, k, j) in increasing k,
    each element's terms (and programs) as stored."""
    shape = E.shape
    at = {int(f): x for x, f in enumerate(E.flat())}
    for x, f in enumerate(R.flat().tolist()):
        outer = np.unravel_index(f, shape[:axis] + shape[axis + 1:]) if len(shape) > 1 else ()
        want = []
        for kk in range(shape[axis]):
            full = tuple(outer[:axis]) + (kk,) + tuple(outer[axis:])
            src = at.get(int(np.ravel_multi_index(full, shape)))
            if src is not None:
                want += list(E.terms(src))
        got = list(R.terms(x))
        assert R.nidxs[got].tolist() == E.nidxs[want].tolist()
        assert R.cof[got].tolist() == E.cof[want].tolist()
        if E.coded:
            assert [R.program(t) for t in got] == [E.program(t) for t in want]


CASES = [(shape, axis) for shape in SHAPES for axis in range(len(shape))]


@pytest.mark.parametrize("shape, axis", CASES, ids=[f"{s}-{a}" for s, a in CASES])
@pytest.mark.parametrize("density", [None, 0.5], ids=["dense", "sparse"])
@pytest.mark.parametrize("coded", [False, True], ids=["uncoded", "coded"])
def test_axis_sum_matches_numpy(shape, axis, density, coded):
    rng = np.random.default_rng(len(shape) * 10 + axis + (density is not None) * 100 + coded * 1000)
    E = random_record(rng, shape, density=density, coded=coded, nvars=NVARS)
    R = axis_sum(E, axis)
    want = dense_coefficients(E).sum(axis=axis).reshape(-1, NVARS)
    got = coefficient_matrix(R, want.shape[0], NVARS, PARAMS)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12)
    assert_groups_in_order(R, E, axis)
    if density is not None:
        assert np.all(np.diff(R.sp) > 0)


def test_elements_differing_only_in_the_summed_coordinate_merge_lower_first():
    # Shape (2, 3), sum axis 0: flat 4 = (1, 1) and flat 1 = (0, 1) meet.
    E = Rec([2, 3], i32([0, 1, 3, 4]), i64([7, 5, 6, 2]), np.array([1.0, 2.0, 3.0, 4.0]), sp=i64([1, 4, 5]))
    R = axis_sum(E, 0)
    assert R.sp.tolist() == [1, 2]
    assert R.ptr.tolist() == [0, 3, 4]
    assert R.nidxs.tolist() == [7, 5, 6, 2]


def test_dense_sum_with_an_empty_axis_writes_empty_elements():
    ws = WorkStacks(64)
    rptr = ws.r.reserve("i32", 7)
    ws.ri32[rptr] = 0
    out = call(539, cconst=0, code=0, rncodeatom=0, codeptr=0, cof=0, d0=2, d1=0, d2=3, rnelem=0, rnnz=0, nidxs=0,
               ptr=0, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rcoded=0,
               rnidxs=0, rptr=rptr, stride0=0, stride1=3, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out == (0, 6, 0)
    assert ws.ri32[rptr:rptr + 7].tolist() == [0] * 7


def test_sparse_fill_past_its_end_writes_nothing():
    ws = WorkStacks(32)
    before = ws.ri32.copy(), ws.ri64.copy()
    out = call(534, cconst=0, code=0, rncodeatom=3, codeptr=0, cof=0, curperm=0, d0=1, d2=1, pos=4, rnelem=2,
               rnnz=5, nelem=4, nidxs=0, ptr=0, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32,
               ri64=ws.ri64, rcoded=1, rnidxs=0, rptr=0, rsp=0, stride0=1, sp=0, wf64=ws.wf64, wi32=ws.wi32,
               wi64=ws.wi64, xi32=ws.xi32)
    assert out == (3, 4, 2, 5)
    assert np.array_equal(ws.ri32, before[0]) and np.array_equal(ws.ri64, before[1])


@pytest.mark.parametrize("start, want", [((-1, -1), 3), ((0, 0), 2), ((1, 0), 3)])
def test_group_count_continues_from_the_pair_passed_in(start, want):
    # Keys in sorted order: (0, 0), (0, 0), (0, 1), (1, 0) with d0 = 2, d2 = 2, stride0 = 4.
    ws = WorkStacks(32)
    sp = ws.w.put_i64([0, 4 * 2 + 0, 1, 4 + 0])
    perm = ws.x.put_i32([0, 1, 2, 3])
    lo, li, n = call(531, curperm=perm, d0=2, d2=2, nelem=4, lastouter=start[0], lastinner=start[1], rnelem=0,
                     stride0=4, sp=sp, wi64=ws.wi64, xi32=ws.xi32)
    assert (lo, li, n) == (1, 0, want)


def test_sort_leaves_the_order_alone_for_the_last_axis_and_for_a_scalar():
    ws = WorkStacks(32)
    shape = ws.w.put_i32([2, 3])
    sp = ws.w.put_i64([5, 1, 3])
    cur = ws.x.put_i32([0, 1, 2])
    tgt = ws.x.reserve("i32", 3)
    before = ws.xi32.copy()
    args = dict(curperm=cur, nelem=3, bucketptr=ws.x.reserve("i32", 4), start=shape, sp=sp, tgtperm=tgt,
                wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    assert call(528, axis=1, nd=2, **args) == (cur, tgt)
    assert call(528, axis=-3, nd=0, **args) == (cur, tgt)
    assert np.array_equal(ws.xi32, before)


def test_largest_entry_products_and_identity():
    ws = WorkStacks(32)
    s = ws.w.put_i32([3, 7, 2, 5])
    assert call(526, dmax=4, n=4, start=s, wi32=ws.wi32) == 7
    assert call(526, dmax=9, n=0, start=s, wi32=ws.wi32) == 9
    assert call(529, acc=2, n=3, start=s, wi32=ws.wi32) == 84
    assert call(530, acc=1, axis=1, nd=4, start=s, wi32=ws.wi32) == 10
    assert call(530, acc=6, axis=3, nd=4, start=s, wi32=ws.wi32) == 6
    # 32-bit wrapping: 65536 · 65536 · 3 wraps to 0.
    big = ws.w.put_i32([65536, 65536, 3])
    assert call(529, acc=1, n=3, start=big, wi32=ws.wi32) == 0
    p = ws.x.reserve("i32", 5)
    call(527, curperm=p, n=5, xi32=ws.xi32)
    assert ws.xi32[p:p + 5].tolist() == [0, 1, 2, 3, 4]
    assert ws.xi32[p + 5] == I32_FILL


@pytest.mark.parametrize("shape, axis", [([4, 5, 6], 0), ([4, 5, 6], 1), ([4, 5, 6], 2), ([7], 0)])
def test_shape_without_the_axis_on_host_arrays(shape, axis):
    shape = i32(shape)
    r = np.full(len(shape), I32_FILL, np.int32)
    call(540, n=axis, r=r, shape=shape)
    call(541, axis=axis, r=r, shape=shape)
    assert r[:len(shape) - 1].tolist() == np.delete(shape, axis).tolist()
    assert r[len(shape) - 1] == I32_FILL
