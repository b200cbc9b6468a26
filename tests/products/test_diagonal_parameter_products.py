"""Diagonals of products with a parameter matrix A: diag(A·E) with A on the
left (whole-record builds) and diag(E·A) with A on the right (appending
builds from the host's cursors), dense and sparse E, coded and uncoded,
checked against numpy's np.diagonal(A @ E) and np.diagonal(E @ A) of E's
coefficient arrays at random parameter values; each build writes exactly
the room its size pass counted."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.parameter_products import (
    ParamMatrix,
    check_product_room,
    coefficient_array,
    evaluated,
    expected_terms,
    put_order,
    put_parameters,
    random_parameters,
    random_params,
    read_terms,
    result_array,
    stable_column_order,
)
from support.products_records import Rec, load_variable, mark_host_slots, put, random_record, reserve_result, snapshot, stack_size
from support.stacks import I32_FILL, WorkStacks

NVARS = 9
KINDS = ["variable", "sparse variable", "dense", "sparse", "dense coded", "sparse coded"]


def operand(kind, rng, dim0, dim1):
    n = dim0 * dim1
    if "variable" in kind:
        ws = WorkStacks(32 * n + 8192)
        flat = np.arange(n) if kind == "variable" else np.flatnonzero(rng.random(n) < 0.5)
        e, E = load_variable(ws.w, flat, None if kind == "variable" else flat, [dim0, dim1])
        return E, ws, e, n
    density = None if kind.startswith("dense") else 0.5
    E = random_record(rng, [dim0, dim1], density=density, coded=kind.endswith("coded"), nvars=NVARS)
    ws = WorkStacks(stack_size(E, extra=8192))
    return E, ws, put(ws.w, E), NVARS


# ------------------------------------------------------------ drivers

def left_diagonal(E: Rec, ws, e, A: ParamMatrix, nresult):
    """diag(A·E): size pass, room, whole-record build.  Returns (Record,
    rshape position)."""
    colcount = E.shape[1]
    lay = put_parameters(ws.x, A)
    if E.sp is not None:
        colperm = put_order(ws.x, stable_column_order(E.sp, colcount))
        size = call(343, codeptr=e.codeptr, colcount=colcount, colperm=colperm, ncodeatom=e.ncodeatom,
                    nelem=e.nelem, pcols=A.ncols, pnnz=A.nnz, psp=lay.psp, ptr=e.ptr, rncodeatom=0, rnelem=0,
                    rnnz=0, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    else:
        size = call(345, codeptr=e.codeptr, colcount=colcount, ncodeatom=e.ncodeatom, pcols=A.ncols, pnnz=A.nnz,
                    psp=lay.psp, ptr=e.ptr, rncodeatom=0, rnelem=0, rnnz=0, wi32=ws.wi32, xi64=ws.xi64)
    na, ne, nt = size
    r = reserve_result(ws.r, ne, nt, na, True)
    rshape = ws.r.reserve("i32", 1)
    before = snapshot(ws.r)
    args = dict(cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, colcount=colcount,
                ncodeatom=e.ncodeatom, nidxs=e.nidxs, nresult=nresult, pcols=A.ncols, pidx=lay.pidx, pnnz=A.nnz,
                psp=lay.psp, ptr=e.ptr, rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof,
                rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rshape=rshape, rsp=r.sp,
                wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    ws.r.i32[r.ptr] = ws.r.i32[r.codeptr] = I32_FILL  # written by the build itself
    if E.sp is not None:
        out = call(344, **args, colperm=colperm, nelem=e.nelem, rnelem=ne, rnnz=nt, sp=e.sp)
    else:
        out = call(346, **args)
    assert out is None
    if E.sp is not None and ne < 1:  # no element counted: nothing at all is written
        assert ws.ri32[rshape] == I32_FILL and ws.ri32[r.ptr] == I32_FILL
        return r
    assert ws.ri32[rshape] == nresult
    ws.ri32[rshape] = I32_FILL
    if E.sp is not None and nt < 1:  # no term: rcodeptr[0] is not written
        assert ws.ri32[r.codeptr] == I32_FILL
        ws.ri32[r.codeptr] = before[0][r.codeptr]
    check_product_room(ws.r, before, r, (0, 0, 0), E.coded, whole=True)
    return r


def right_diagonal(E: Rec, ws, e, A: ParamMatrix, start=(0, 0, 0), cursors=(0, 0)):
    """diag(E·A): size pass and appending build from the cursors (elem,
    entry) and the running positions start = (atoms, elements, terms)."""
    colcount = E.shape[1]
    lay = put_parameters(ws.x, A)
    pperm = put_order(ws.x, stable_column_order(A.flat, A.ncols))
    a0, e0, t0 = start
    elem, entry = cursors
    common = dict(codeptr=e.codeptr, colcount=colcount, entry=entry, ncodeatom=e.ncodeatom, pcols=A.ncols,
                  pnnz=A.nnz, pperm=pperm, psp=lay.psp, ptr=e.ptr, rncodeatom=a0, rnelem=e0, rnnz=t0,
                  wi32=ws.wi32, xi32=ws.xi32, xi64=ws.xi64)
    if E.sp is not None:
        size = call(351, **common, elem=elem, nelem=e.nelem, sp=e.sp, wi64=ws.wi64)
        stop, (na, ne, nt) = size[:2], size[2:]
    else:
        size = call(353, **common)
        stop, (na, ne, nt) = size[:1], size[1:]
    r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, True, elem0=e0, term0=t0, atom0=a0)
    mark_host_slots(ws.r, r, e0, t0)
    before = snapshot(ws.r)
    args = dict(cconst=e.cconst, code=e.code, codecount=a0, codeptr=e.codeptr, cof=e.cof, colcount=colcount,
                diagcount=e0, entry=entry, ncodeatom=e.ncodeatom, nidxs=e.nidxs, nterm=t0, pcols=A.ncols,
                pidx=lay.pidx, pnnz=A.nnz, pperm=pperm, psp=lay.psp, ptr=e.ptr, rcconst=r.cconst, rcode=r.code,
                rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs,
                rptr=r.ptr, rsp=r.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    if E.sp is not None:
        out = call(352, **args, elem=elem, nelem=e.nelem, sp=e.sp)
        assert out == (na, ne, *stop, nt)
    else:
        out = call(354, **args)
        assert out == (na, ne, *stop, nt)
    check_product_room(ws.r, before, r, start, E.coded)
    return r, stop


def diagonal_of(ws, r, E, nresult, nv, params, start=(0, 0, 0)):
    a0, e0, t0 = start
    values = evaluated(ws.r, r.cof + t0, r.codeptr + t0, r.code, r.cconst, r.nnz - t0, params)
    flat = ws.ri64[r.sp + e0 : r.sp + r.nelem]
    ptr = ws.ri32[r.ptr + e0 : r.ptr + r.nelem + 1] - t0
    return flat, result_array(flat, ptr, ws.ri64[r.nidxs + t0 : r.nidxs + r.nnz], values, nresult, nv)


def stored(E):
    out = np.zeros(E.shape, np.int64)
    out.ravel()[E.flat()] = 1
    return out


# ------------------------------------------------------------ against numpy

@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(4))
def test_left_diagonal_matches_numpy(kind, seed):
    rng = np.random.default_rng(seed)
    k, n = 5, int(rng.integers(3, 7))
    m = int(rng.integers(2, n + 1))  # A's rows within the diagonal's range
    E, ws, e, nv = operand(kind, rng, k, n)
    A = random_parameters(rng, m, k, 0.6, empty_rows=[1])
    params = random_params(rng)
    nresult = min(m, n)
    r = left_diagonal(E, ws, e, A, nresult)
    flat, got = diagonal_of(ws, r, E, nresult, nv, params)
    CE = coefficient_array(E, [k, n], nv, params)
    expected = np.diagonal(A.dense(params) @ CE, axis1=1, axis2=2)
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)
    if E.sp is not None:  # positions where a pair meets
        assert flat.tolist() == np.flatnonzero(np.diagonal(A.pattern() @ stored(E))).tolist()
    else:  # every row of A with entries
        assert flat.tolist() == np.unique(A.rows()).tolist()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(4))
def test_right_diagonal_matches_numpy(kind, seed):
    rng = np.random.default_rng(10 + seed)
    m, k = int(rng.integers(3, 7)), 5
    n = int(rng.integers(2, m + 1))  # A's columns within the diagonal's range
    E, ws, e, nv = operand(kind, rng, m, k)
    A = random_parameters(rng, k, n, 0.6, empty_cols=[1])
    params = random_params(rng)
    start = (3, 2, 4)
    r, stop = right_diagonal(E, ws, e, A, start)
    nresult = min(m, n)
    flat, got = diagonal_of(ws, r, E, nresult, nv, params, start)
    CE = coefficient_array(E, [m, k], nv, params)
    expected = np.diagonal(CE @ A.dense(params), axis1=1, axis2=2)
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)
    if E.sp is not None:
        assert flat.tolist() == np.flatnonzero(np.diagonal(stored(E) @ A.pattern())).tolist()
    else:
        assert flat.tolist() == np.unique(A.cols()).tolist()
        assert stop == (A.nnz,)


# ------------------------------------------------------------ the Parts' examples

def dense_2x2():
    return Rec([2, 2], np.arange(5, dtype=np.int32), np.array([10, 11, 12, 13]), np.ones(4))


def test_left_diagonal_example():
    """A (0,0) p0, (0,1) p1, (1,1) p2 with two columns; E dense 2x2 on
    variables 10..13: 9 atoms, 2 elements, 3 terms; rsp 0, 1; rptr 0, 2, 3."""
    E = dense_2x2()
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([0, 1, 3], np.int64), np.array([0, 1, 2], np.int32), 2, 2)
    lay = put_parameters(ws.x, A)
    size = call(345, codeptr=e.codeptr, colcount=2, ncodeatom=0, pcols=2, pnnz=3, psp=lay.psp, ptr=e.ptr,
                rncodeatom=1, rnelem=2, rnnz=3, wi32=ws.wi32, xi64=ws.xi64)
    assert size == (1 + 9, 2 + 2, 3 + 3)
    r = left_diagonal(E, ws, e, A, 7)
    assert ws.ri64[r.sp : r.sp + 2].tolist() == [0, 1]
    assert ws.ri32[r.ptr : r.ptr + 3].tolist() == [0, 2, 3]
    assert ws.ri32[r.codeptr : r.codeptr + 4].tolist() == [0, 3, 6, 9]
    assert read_terms(ws.r, r.nidxs, r.codeptr, r.code, r.cconst, 0, 3) == [
        (10, [(2, 1.0), (1, 0.0), (5, None)]), (12, [(2, 1.0), (1, 1.0), (5, None)]),
        (13, [(2, 1.0), (1, 2.0), (5, None)])]
    assert ws.rf64[r.cof : r.cof + 3].tolist() == [0.0, 0.0, 0.0]


def test_right_diagonal_example():
    """A (0,0) p0, (1,0) p1, (1,1) p2; E dense 2x2: terms on 10 (p0), 11
    (p1), 13 (p2) appended after d0 elements and t0 terms."""
    E = dense_2x2()
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([0, 2, 3], np.int64), np.array([0, 1, 2], np.int32), 2, 2)
    d0, t0 = 2, 5
    r, _ = right_diagonal(E, ws, e, A, (4, d0, t0))
    assert r.nelem - d0 == 2 and r.nnz - t0 == 3
    assert ws.ri64[r.sp + d0 : r.sp + d0 + 2].tolist() == [0, 1]
    assert ws.ri32[r.ptr + d0 + 1 : r.ptr + d0 + 3].tolist() == [t0 + 2, t0 + 3]
    assert [v for v, _ in read_terms(ws.r, r.nidxs, r.codeptr, r.code, r.cconst, t0, t0 + 3)] == [10, 11, 13]


@pytest.mark.parametrize("coded", [False, True])
def test_dense_pairs_without_terms_still_close(coded):
    """Dense E whose elements on the diagonal pairs hold no terms: elements
    with an empty term range, in both forms."""
    E = Rec([2, 2], np.array([0, 0, 1, 1, 1], np.int32), np.array([5]), np.array([2.0]))
    if coded:
        E.codeptr, E.code, E.cconst = np.array([0, 1], np.int32), np.array([1], np.int32), np.array([3.0])
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([0, 3], np.int64), np.array([4, 5], np.int32), 2, 2)  # (0,0), (1,1)
    r = left_diagonal(E, ws, e, A, 2)  # E(0,0) and E(1,1) hold nothing
    assert ws.ri32[r.ptr : r.ptr + 3].tolist() == [0, 0, 0]
    assert ws.ri64[r.sp : r.sp + 2].tolist() == [0, 1]
    r, _ = right_diagonal(E, ws, e, A)
    assert ws.ri32[r.ptr + 1 : r.ptr + 3].tolist() == [0, 0]


def test_sparse_runs_without_a_common_inner_index():
    """Row i of A and column i of E (left), or row i of E and column i of A
    (right), that share no inner index give no element and no counts."""
    # E 2x2 sparse: (0,1), (1,0).  A: (0,0) and (1,1).
    E = Rec([2, 2], np.array([0, 1, 2], np.int32), np.array([7, 8]), np.ones(2), sp=np.array([1, 2]))
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([0, 3], np.int64), np.array([1, 2], np.int32), 2, 2)
    r = left_diagonal(E, ws, e, A, 2)
    assert (r.nelem, r.nnz) == (0, 0)
    r, _ = right_diagonal(E, ws, e, A)
    assert (r.nelem, r.nnz) == (0, 0)


def test_coded_terms_add_their_own_atoms_plus_four():
    E = Rec([1, 1], np.array([0, 2], np.int32), np.array([3, 4]), np.array([0.5, -1.0]))
    E.codeptr = np.array([0, 2, 3], np.int32)
    E.code = np.array([1, 4, 2], np.int32)
    E.cconst = np.array([1.0, 0.0, 2.5])
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([0], np.int64), np.array([6], np.int32), 1, 1)
    r = left_diagonal(E, ws, e, A, 1)
    assert r.ncodeatom == (2 + 4) + (1 + 4)
    assert read_terms(ws.r, r.nidxs, r.codeptr, r.code, r.cconst, 0, 2) == expected_terms(E, [(0, 6)])
    r, _ = right_diagonal(E, ws, e, A)
    assert read_terms(ws.r, r.nidxs, r.codeptr, r.code, r.cconst, 0, 2) == expected_terms(E, [(0, 6)])


# ------------------------------------------------------------ empty and cursors

@pytest.mark.parametrize("sparse", [False, True])
def test_left_diagonal_without_entries(sparse):
    """pnnz = 0: the size passes return their counters; the dense build
    writes rptr[0], rcodeptr[0] and rshape[0]; the sparse build writes those
    (rcodeptr[0] only when rnnz > 0) when rnelem >= 1 and nothing otherwise."""
    E = dense_2x2()
    if sparse:
        E.sp = np.arange(4)
    ws = WorkStacks(512)
    e = put(ws.w, E)
    psp = ws.x.reserve("i64", 0)
    pidx = ws.x.reserve("i32", 0)
    colperm = put_order(ws.x, np.arange(4, dtype=np.int32))
    rptr, rcodeptr, rshape = 10, 20, 30
    common = dict(cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, colcount=2, ncodeatom=0,
                  nidxs=e.nidxs, nresult=5, pcols=2, pidx=pidx, pnnz=0, psp=psp, ptr=e.ptr, rcconst=40, rcode=40,
                  rcodeptr=rcodeptr, rcof=40, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=40, rptr=rptr,
                  rshape=rshape, rsp=40, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    if not sparse:
        assert call(345, codeptr=e.codeptr, colcount=2, ncodeatom=0, pcols=2, pnnz=0, psp=psp, ptr=e.ptr,
                    rncodeatom=3, rnelem=4, rnnz=5, wi32=ws.wi32, xi64=ws.xi64) == (3, 4, 5)
        call(346, **common)
        written = {rptr: 0, rcodeptr: 0, rshape: 5}
        assert {i: int(v) for i, v in enumerate(ws.ri32) if v != I32_FILL} == written
        return
    assert call(343, codeptr=e.codeptr, colcount=2, colperm=colperm, ncodeatom=0, nelem=4, pcols=2, pnnz=0,
                psp=psp, ptr=e.ptr, rncodeatom=3, rnelem=4, rnnz=5, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64,
                xi32=ws.xi32, xi64=ws.xi64) == (3, 4, 5)
    for rnelem, rnnz, written in [(0, 0, {}), (0, 3, {}), (1, 0, {rptr: 0, rshape: 5}),
                                  (1, 2, {rptr: 0, rcodeptr: 0, rshape: 5})]:
        ws.ri32[:] = I32_FILL
        before = snapshot(ws.r)
        call(344, **common, colperm=colperm, nelem=4, rnelem=rnelem, rnnz=rnnz, sp=e.sp)
        assert {i: int(v) for i, v in enumerate(ws.ri32) if v != I32_FILL} == written
        assert np.array_equal(ws.ri64, before[1]) and np.array_equal(ws.rf64.view(np.int64), before[2])


@pytest.mark.parametrize("sparse", [False, True])
def test_right_diagonal_cursors_at_or_past_the_end(sparse):
    """elem >= nelem or entry >= pnnz (sparse), entry >= pnnz (dense):
    nothing changes and the arguments come back as they were."""
    rng = np.random.default_rng(3)
    E, ws, e, _ = operand("sparse" if sparse else "dense", rng, 3, 3)
    A = random_parameters(rng, 3, 3, 0.7)
    lay = put_parameters(ws.x, A)
    pperm = put_order(ws.x, stable_column_order(A.flat, 3))
    before = snapshot(ws.r)
    common = dict(codeptr=e.codeptr, colcount=3, ncodeatom=e.ncodeatom, pcols=3, pnnz=A.nnz, pperm=pperm,
                  psp=lay.psp, ptr=e.ptr, rncodeatom=7, rnelem=8, rnnz=9, wi32=ws.wi32, xi32=ws.xi32, xi64=ws.xi64)
    build = dict(cconst=e.cconst, code=e.code, codecount=7, codeptr=e.codeptr, cof=e.cof, colcount=3, diagcount=8,
                 ncodeatom=e.ncodeatom, nidxs=e.nidxs, nterm=9, pcols=3, pidx=lay.pidx, pnnz=A.nnz, pperm=pperm,
                 psp=lay.psp, ptr=e.ptr, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32,
                 ri64=ws.ri64, rnidxs=0, rptr=0, rsp=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32,
                 xi64=ws.xi64)
    if sparse:
        for elem, entry in [(e.nelem, 0), (0, A.nnz), (e.nelem + 2, A.nnz + 1)]:
            assert call(351, **common, elem=elem, entry=entry, nelem=e.nelem, sp=e.sp, wi64=ws.wi64) == (
                elem, entry, 7, 8, 9)
            assert call(352, **build, elem=elem, entry=entry, nelem=e.nelem, sp=e.sp) == (7, 8, elem, entry, 9)
    else:
        for entry in [A.nnz, A.nnz + 3]:
            assert call(353, **common, entry=entry) == (entry, 7, 8, 9)
            assert call(354, **build, entry=entry) == (7, 8, entry, 9)
    after = snapshot(ws.r)
    assert all(np.array_equal(a, b) for a, b in zip(before, after))


def test_right_diagonal_sparse_from_later_cursors():
    """The size and build passes started at later cursors cover the rest of
    the walk and stop at the same cursors."""
    rng = np.random.default_rng(21)
    E, ws, e, nv = operand("sparse coded", rng, 6, 6)
    A = random_parameters(rng, 6, 6, 0.5)
    rows = E.sp // 6
    elem = int(np.searchsorted(rows, 2))
    entry = int(np.searchsorted(A.cols()[stable_column_order(A.flat, 6)], 2))
    r, stop = right_diagonal(E, ws, e, A, cursors=(elem, entry))
    params = random_params(rng)
    flat, got = diagonal_of(ws, r, E, 6, nv, params)
    CE = coefficient_array(E, [6, 6], nv, params)
    full = np.diagonal(CE @ A.dense(params), axis1=1, axis2=2)
    np.testing.assert_allclose(got[:, 2:], full[:, 2:], rtol=1e-12, atol=1e-12)
    assert not got[:, :2].any()
