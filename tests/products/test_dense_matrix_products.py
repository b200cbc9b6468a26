"""Products with a dense constant matrix M (row-major values): sparse and
dense E·M, M·sparse E, and a sparse variable operand times M, checked
against numpy: the coefficient matrix of E·M is kron(I, Mᵀ) @ E's, that of
M·E is kron(M, I) @ E's, coded operands evaluated at fixed parameter values.
Results are built into sentinel-filled room of exactly the counted size,
so every slot a kernel owes and every slot it must leave show."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.products_records import (
    HOST_SLOT,
    Rec,
    changed_outside,
    coefficient_matrix,
    host_slots,
    load_variable,
    mark_host_slots,
    put,
    random_record,
    read,
    reserve_result,
    snapshot,
    stack_size,
    unwritten_result_slots,
)
from support.stacks import F64_FILL, I64_FILL, WorkStacks, f64

NVARS = 12
PARAMS = np.array([0.5, -1.25, 2.0, 3.5, -0.75])


# ------------------------------------------------------------ fixtures


def dense_matrix(rng, nrows, ncols):
    """Random values with negative entries and some exact zeros."""
    m = np.round(rng.uniform(-2, 2, (nrows, ncols)), 3)
    m[rng.random((nrows, ncols)) < 0.2] = 0.0
    return m


def operand(kind, rng, dim0, dim1):
    """A two-dimensional E on fresh work stacks: a (sparse) variable view,
    or a random record, sparse or dense, coded or not."""
    n = dim0 * dim1
    if "variable" in kind:
        ws = WorkStacks(8 * n + 4096)
        flat = np.arange(n) if kind == "variable" else np.flatnonzero(rng.random(n) < 0.5)
        e, E = load_variable(ws.w, flat, None if kind == "variable" else flat, [dim0, dim1])
        return E, ws, e
    E = random_record(rng, [dim0, dim1], density=None if kind.startswith("dense") else 0.5,
                      coded=kind.endswith("coded"), nvars=NVARS)
    ws = WorkStacks(stack_size(E, extra=60 * n * 12 + 4096))
    return E, ws, put(ws.w, E)


KINDS = ["variable", "sparse variable", "dense", "sparse", "dense coded", "sparse coded"]
SPARSE_KINDS = [kind for kind in KINDS if kind.startswith("sparse")]


def appended(R: Rec, start) -> Rec:
    """The part of a result after the host's first slots."""
    a0, e0, t0 = start
    out = Rec(R.shape, R.ptr[e0:] - t0, R.nidxs[t0:], R.cof[t0:])
    if R.coded:
        out.codeptr, out.code, out.cconst = R.codeptr[t0:] - a0, R.code[a0:], R.cconst[a0:]
    return out


def build(ws, counts, coded, start, run):
    """Reserve a dense result of `counts` (elements, terms, atoms) after the
    host's `start` (atoms, elements, terms), run the kernel and check that
    it wrote exactly that room; returns the kernel's result and the record."""
    nelem, nnz, natoms = counts
    a0, e0, t0 = start
    r = reserve_result(ws.r, nelem, nnz, natoms, coded, hassp=False, elem0=e0, term0=t0, atom0=a0)
    mark_host_slots(ws.r, r, e0, t0)
    before = snapshot(ws.r)
    out = run(r)
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r, e0, t0, a0) == {}
    assert set(host_slots(ws.r, r, e0, t0)) == {HOST_SLOT}
    ws.r.i32[r.ptr + e0] = t0
    if coded:
        ws.r.i32[r.codeptr + t0] = a0
    return out, r


def copies(E: Rec, count):
    """Size of a result holding `count` scaled copies of every term of E."""
    return count * E.nnz, count * (E.ncodeatom + 2 * E.nnz) if E.coded else 0


# ------------------------------------------------------------ drivers


def sparse_times_m(E, ws, e, dim0, dim1, M, start):
    """474, after clearing its row pointers with 473."""
    mdim1 = M.shape[1]
    xptr = ws.x.reserve("i32", dim0 + 1)
    call(473, n=dim0, xi32=ws.xi32, xptr=xptr)
    nnz, natoms = copies(E, mdim1)
    a0, e0, t0 = start
    out, r = build(ws, (dim0 * mdim1, nnz, natoms), E.coded, start, lambda r: call(
        474, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, dim0=dim0, dim1=dim1,
        elempos=e0, mdim1=mdim1, mval=M.ravel(), ncodeatom=e.ncodeatom, nelem=e.nelem, nidxs=e.nidxs, nnzpos=t0,
        ptr=e.ptr, rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
        ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
        xi32=ws.xi32, xptr=xptr))
    assert out == (a0 + natoms, e0 + dim0 * mdim1, t0 + nnz)
    # The row pointers are left as start pointers of E's rows.
    rows = np.bincount(E.sp // dim1, minlength=dim0)
    np.testing.assert_array_equal(ws.xi32[xptr : xptr + dim0 + 1], np.concatenate([[0], np.cumsum(rows)]))
    return r


def dense_times_m(E, ws, e, dim0, dim1, M, start):
    """475."""
    mdim1 = M.shape[1]
    nnz, natoms = copies(E, mdim1)
    a0, e0, t0 = start
    out, r = build(ws, (dim0 * mdim1, nnz, natoms), E.coded, start, lambda r: call(
        475, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, dim0=dim0, dim1=dim1,
        elempos=e0, mdim1=mdim1, mval=M.ravel(), ncodeatom=e.ncodeatom, nidxs=e.nidxs, nnzpos=t0, ptr=e.ptr,
        rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
        rnidxs=r.nidxs, rptr=r.ptr, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64))
    assert out == (a0 + natoms, e0 + dim0 * mdim1, t0 + nnz)
    return r


def m_times_sparse(E, ws, e, dim1, M, start):
    """482, with E's column order from 478 and its sizes from the size pass
    of M·E for a dense M (479, mhassp = 0)."""
    mdim0, mdim1 = M.shape
    eorder, eptr = ws.x.reserve("i32", e.nelem), ws.x.reserve("i32", dim1 + 1)
    call(478, colcount=dim1, colperm=eorder, colptr=eptr, nelem=e.nelem, sp=e.sp, wi64=ws.wi64, xi32=ws.xi32)
    z = np.zeros(1, np.int32)
    natoms, nelem, nnz = call(479, codeptr=e.codeptr, dim1=dim1, eorder=eorder, eptr=eptr, mdim0=mdim0, mhassp=0,
                              mnnz=0, msubi=z, msubj=z, ncodeatom=e.ncodeatom, nnz=e.nnz, ptr=e.ptr, rncodeatom=0,
                              rnelem=0, rnnz=0, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    assert (nnz, natoms) == copies(E, mdim0) and nelem == mdim0 * dim1
    a0, e0, t0 = start
    out, r = build(ws, (nelem, nnz, natoms), E.coded, start, lambda r: call(
        482, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, dim1=dim1, elempos=e0,
        eorder=eorder, eptr=eptr, mdim0=mdim0, mdim1=mdim1, mval=M.ravel(), nidxs=e.nidxs, nnzpos=t0, ptr=e.ptr,
        rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
        rncodeatom=natoms, rnidxs=r.nidxs, rptr=r.ptr, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
        xi32=ws.xi32))
    assert out == (a0 + natoms, e0 + nelem, t0 + nnz)
    return r


# ------------------------------------------------------------ expected terms


def expected_terms(E: Rec, met):
    """The terms of one result element: for each (E flat index, value) met,
    in order, the stored element's terms scaled by the value."""
    where = {int(f): x for x, f in enumerate(E.flat())}
    out = []
    for f, v in met:
        if f not in where:
            continue
        for t in E.terms(where[f]):
            out.append((int(E.nidxs[t]), v * E.cof[t], E.program(t) + [(2, v), (5, None)] if E.coded else None))
    return out


def assert_terms(R: Rec, elements):
    assert R.nelem == len(elements)
    for x, terms in enumerate(elements):
        got = list(R.terms(x))
        assert len(got) == len(terms), x
        for t, (var, cof, program) in zip(got, terms):
            assert R.nidxs[t] == var
            np.testing.assert_equal(R.cof[t], cof)
            if program is not None:
                atoms = R.program(t)
                assert [a for a, _ in atoms] == [a for a, _ in program]
                np.testing.assert_equal([c for _, c in atoms[:-1]], [c for _, c in program[:-1]])
                assert atoms[-1][1] == F64_FILL  # the float beside the suffix's (5) is left alone


# ------------------------------------------------------------ E times M and M times E

STARTS = [pytest.param((0, 0, 0), id="fresh"), pytest.param((7, 2, 5), id="appending")]


@pytest.mark.parametrize("start", STARTS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(3))
def test_expression_times_dense_matrix_matches_numpy(kind, seed, start):
    rng = np.random.default_rng(seed)
    dim0, dim1, mdim1 = int(rng.integers(2, 5)), int(rng.integers(1, 5)), int(rng.integers(1, 6))
    E, ws, e = operand(kind, rng, dim0, dim1)
    M = dense_matrix(rng, dim1, mdim1)
    if E.sp is not None:
        r = sparse_times_m(E, ws, e, dim0, dim1, M, start)
    else:
        r = dense_times_m(E, ws, e, dim0, dim1, M, start)
    R = appended(read(ws.r, r, [dim0, mdim1]), start)
    nv = dim0 * dim1 if "variable" in kind else NVARS
    CE = coefficient_matrix(E, dim0 * dim1, nv, PARAMS)
    np.testing.assert_allclose(coefficient_matrix(R, dim0 * mdim1, nv, PARAMS),
                               np.kron(np.eye(dim0), M.T) @ CE, rtol=1e-12, atol=1e-12)
    assert_terms(R, [expected_terms(E, [(i * dim1 + k, M[k, j]) for k in range(dim1)])
                     for i in range(dim0) for j in range(mdim1)])


@pytest.mark.parametrize("start", STARTS)
@pytest.mark.parametrize("kind", SPARSE_KINDS)
@pytest.mark.parametrize("seed", range(3))
def test_dense_matrix_times_sparse_expression_matches_numpy(kind, seed, start):
    rng = np.random.default_rng(50 + seed)
    dim0, dim1, mdim0 = int(rng.integers(1, 5)), int(rng.integers(2, 5)), int(rng.integers(1, 5))
    E, ws, e = operand(kind, rng, dim0, dim1)
    M = dense_matrix(rng, mdim0, dim0)
    r = m_times_sparse(E, ws, e, dim1, M, start)
    R = appended(read(ws.r, r, [mdim0, dim1]), start)
    nv = dim0 * dim1 if "variable" in kind else NVARS
    CE = coefficient_matrix(E, dim0 * dim1, nv, PARAMS)
    np.testing.assert_allclose(coefficient_matrix(R, mdim0 * dim1, nv, PARAMS),
                               np.kron(M, np.eye(dim1)) @ CE, rtol=1e-12, atol=1e-12)
    assert_terms(R, [expected_terms(E, [(k * dim1 + c, M[i, k]) for k in range(dim0)])
                     for i in range(mdim0) for c in range(dim1)])


def test_sparse_times_dense_matrix_with_an_empty_row():
    """E row 1 stores nothing: its mdim1 elements have no terms; a stored
    0.0 of M copies the terms with coefficient 0.0 and suffix (2, 0.0)(5)."""
    E = Rec([3, 2], np.array([0, 1, 3, 4], np.int32), np.array([3, 4, 5, 6]), f64([1.0, 2.0, -1.0, 0.5]),
            sp=np.array([1, 4, 5]), codeptr=np.array([0, 1, 2, 3, 4], np.int32),
            code=np.array([1, 1, 1, 1], np.int32), cconst=f64([0, 1, 2, 3]))
    M = np.array([[1.5, 0.0], [2.0, -1.0]])
    ws = WorkStacks(stack_size(E, extra=512))
    r = sparse_times_m(E, ws, put(ws.w, E), 3, 2, M, (0, 0, 0))
    R = read(ws.r, r, [3, 2])
    assert np.diff(R.ptr).tolist() == [1, 1, 0, 0, 3, 3]
    assert R.cof.tolist() == [2.0, -1.0, 3.0, -1.5, 1.0, 0.0, -0.0, -0.5]
    assert R.code.tolist() == [1, 2, 5] * 8
    assert R.cconst[1::3].tolist() == [2.0, -1.0, 1.5, 1.5, 2.0, 0.0, 0.0, -1.0]


@pytest.mark.parametrize("coded", [False, True])
def test_dense_times_matrix_with_no_inner_columns(coded):
    """dim1 = 0: dim0·mdim1 elements without terms."""
    ws = WorkStacks(64)
    E = Rec([3, 0], np.zeros(1, np.int32), np.zeros(0, np.int64), np.zeros(0))
    e = put(ws.w, E)
    out, r = build(ws, (6, 0, 0), False, (3 if coded else 0, 1, 2), lambda r: call(
        475, cconst=0, code=0, codepos=3 if coded else 0, codeptr=0, cof=e.cof, dim0=3, dim1=0, elempos=1,
        mdim1=2, mval=np.zeros(0), ncodeatom=4 if coded else 0, nidxs=e.nidxs, nnzpos=2, ptr=e.ptr, rcconst=0,
        rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=0, rptr=r.ptr,
        wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64))
    assert out == (3 if coded else 0, 7, 2)
    assert ws.ri32[r.ptr + 2 : r.ptr + 8].tolist() == [2] * 6


def test_dense_matrix_times_sparse_wraps_positions_near_2_31():
    """Write positions near 2^31 wrap in 32 bits, as every stack position
    does: a result piece at position p is reached through p + 2^32."""
    E = Rec([2, 1], np.array([0, 1, 2], np.int32), np.array([4, 9]), f64([1.0, 2.0]), sp=np.array([0, 1]))
    M = np.array([[3.0, -1.0]])
    ws = WorkStacks(stack_size(E, extra=256))
    e = put(ws.w, E)
    eorder, eptr = ws.x.reserve("i32", 2), ws.x.reserve("i32", 2)
    call(478, colcount=1, colperm=eorder, colptr=eptr, nelem=2, sp=e.sp, wi64=ws.wi64, xi32=ws.xi32)
    r = reserve_result(ws.r, 1, 2, 0, False, hassp=False)
    big = 2**31 - 1
    out = call(482, cconst=0, code=0, codepos=0, codeptr=0, cof=e.cof, dim1=1, elempos=big, eorder=eorder,
               eptr=eptr, mdim0=1, mdim1=2, mval=M.ravel(), nidxs=e.nidxs, nnzpos=big, ptr=e.ptr, rcconst=0, rcode=0,
               rcodeptr=0, rcof=r.cof - big, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rncodeatom=0,
               rnidxs=r.nidxs - big, rptr=r.ptr - big, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
               xi32=ws.xi32)
    assert out == (0, -2**31, -2**31 + 1)
    assert ws.ri64[r.nidxs : r.nidxs + 2].tolist() == [4, 9]
    assert ws.rf64[r.cof : r.cof + 2].tolist() == [3.0, -2.0]
    assert ws.ri32[r.ptr + 1] == -2**31 + 1


# ------------------------------------------------------------ distinct rows


@pytest.mark.parametrize("flat, width, n, init, nrows, expected", [
    ([0, 1, 5, 6], 3, 4, 0, 5, 3),
    ([0, 1, 5, 6], 3, 0, 7, 5, 7),
    ([0, 1, 5, 6], 3, -1, 7, 5, 7),
    ([0, 4, 8, 9], 3, 4, 0, 1, 1),
    ([0, 4, 8, 9], 3, 4, 0, 0, 1),
    ([2, 3, 7], 1, 3, 0, 9, 3),
    ([0, 1, 5, 6], 3, 2, 0, 5, 1),  # only the first n indexes count
])
def test_distinct_rows_examples(flat, width, n, init, nrows, expected):
    wi64 = np.full(len(flat) + 4, I64_FILL)
    wi64[2 : 2 + len(flat)] = flat
    assert call(485, n=n, sp=2, wi64=wi64, init=init, nrows=nrows, width=width) == expected


@pytest.mark.parametrize("seed", range(4))
def test_distinct_rows_matches_numpy(seed):
    rng = np.random.default_rng(seed)
    width = int(rng.integers(1, 6))
    flat = np.flatnonzero(rng.random(60) < 0.3).astype(np.int64)
    assert call(485, n=len(flat), sp=0, wi64=flat, init=-1, nrows=60 // width,
                width=width) == len(np.unique(flat // width))


# ------------------------------------------------------------ variable operand times M


def variables_times_m(flat, variables, width, M, nrows):
    """486 on a fresh stack set with room for n·mdim1 elements, n = 485's count."""
    mdim1 = M.shape[1]
    nnz = len(flat)
    ws = WorkStacks(4 * nnz * (mdim1 + 1) + 256)
    sp, nidxs = ws.w.put_i64(flat) if nnz else 0, ws.w.put_i64(variables) if nnz else 0
    rows = call(485, n=nnz, sp=sp, wi64=ws.wi64, init=0, nrows=nrows, width=width)
    r = reserve_result(ws.r, rows * mdim1, nnz * mdim1, 0, False)
    ws.r.i32[r.ptr] = HOST_SLOT
    before = snapshot(ws.r)
    assert call(486, mcof=M.ravel(), mdim1=mdim1, nidxs=nidxs, nnz=nnz, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
                ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=sp, wi64=ws.wi64, width=width) is None
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    assert ws.ri32[r.ptr] == 0  # 486 writes its first pointer itself
    return read(ws.r, r, [nrows, mdim1])


def test_variables_times_matrix_example():
    """width 2, mdim1 2, flat indexes 1, 2, 3 (rows 0, 1, 1; columns 1, 0, 1)."""
    M = np.array([[1.0, 2.0], [3.0, 4.0]])
    R = variables_times_m(np.array([1, 2, 3]), np.array([7, 8, 9]), 2, M, 2)
    assert R.sp.tolist() == [0, 1, 2, 3]
    assert R.ptr.tolist() == [0, 1, 2, 4, 6]
    assert R.nidxs.tolist() == [7, 7, 8, 9, 8, 9]
    assert R.cof.tolist() == [3.0, 4.0, 1.0, 3.0, 2.0, 4.0]


def test_variables_times_matrix_without_elements_writes_only_the_first_pointer():
    ws = WorkStacks(32)
    before = snapshot(ws.r)
    call(486, mcof=np.ones(4), mdim1=2, nidxs=0, nnz=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=0,
         rptr=5, rsp=0, sp=0, wi64=ws.wi64, width=2)
    after = snapshot(ws.r)
    assert np.flatnonzero(after[0] != before[0]).tolist() == [5] and ws.ri32[5] == 0
    assert np.array_equal(after[1], before[1]) and np.array_equal(after[2], before[2])


@pytest.mark.parametrize("seed", range(4))
def test_variables_times_matrix_matches_numpy(seed):
    """X (nrows x width, stored entry x the variable x) times M: the
    coefficient matrix is kron(I, Mᵀ) @ X's over the rows X stores."""
    rng = np.random.default_rng(seed)
    nrows, width, mdim1 = 5, int(rng.integers(1, 5)), int(rng.integers(1, 4))
    flat = np.flatnonzero(rng.random(nrows * width) < 0.4).astype(np.int64)
    variables = rng.permutation(len(flat)).astype(np.int64)
    M = dense_matrix(rng, width, mdim1)
    R = variables_times_m(flat, variables, width, M, nrows)
    stored_rows = np.unique(flat // width)
    assert R.sp.tolist() == (stored_rows[:, None] * mdim1 + np.arange(mdim1)).ravel().tolist()
    X = np.zeros((nrows * width, len(flat)))
    X[flat, variables] = 1.0
    np.testing.assert_array_equal(coefficient_matrix(R, nrows * mdim1, len(flat)),
                                  np.kron(np.eye(nrows), M.T) @ X)
