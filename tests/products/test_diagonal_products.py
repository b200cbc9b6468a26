"""Diagonals of E·M and M·E with a sparse constant matrix M: the size and
build passes driven as the host drives them, compared with np.diag of the
dense product of E's coefficient array and M (parameter code evaluated),
with exactly the room the size pass counts written, and the term order."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.products_records import (
    changed_outside,
    coefficient_matrix,
    put,
    random_matrix,
    random_record,
    read,
    reserve_result,
    snapshot,
    stack_size,
    triplets,
    unwritten_result_slots,
)
from support.stacks import WorkStacks, i32

PARAMS = np.array([0.5, -1.25, 2.0, 3.5, -0.75])
NVARS = 9


def dense_diagonal(R, n):
    """R's coefficient rows at its diagonal positions, as an (n, NVARS) array."""
    return coefficient_matrix(R, n, NVARS, PARAMS)


def expected_right(E, M, rows, cols, n):
    """diag(E·M)[i] = sum_k E[i, k] M[k, i], per variable."""
    CE = coefficient_matrix(E, rows * cols, NVARS, PARAMS).reshape(rows, cols, NVARS)
    Md = M.toarray()
    return np.stack([np.einsum("kv,k->v", CE[i], Md[:, i]) for i in range(n)])


def expected_left(E, M, rows, cols):
    """diag(M·E)[r] = sum_k M[r, k] E[k, r], per variable, r < cols."""
    CE = coefficient_matrix(E, rows * cols, NVARS, PARAMS).reshape(rows, cols, NVARS)
    Md = M.toarray()
    return np.stack([np.einsum("k,kv->v", Md[r], CE[:, r]) for r in range(cols)])


def diag_right(E, M, rows, cols, length):
    """diag(E·M): column index of M, size pass, build pass."""
    msubi, msubj, mval = triplets(M)
    mnnz, mdim1 = len(mval), M.shape[1]
    ws = WorkStacks(stack_size(E, extra=8 * E.nnz * max(1, mnnz) + 4 * mnnz + 512))
    e = put(ws.w, E)
    colptr, order = ws.x.reserve("i32", mdim1 + 1), ws.x.reserve("i32", mnnz)
    call(452, mdim1=mdim1, mnnz=mnnz, msubj=msubj, xi32=ws.xi32, xmcolptr=colptr, xmorder=order)
    np.testing.assert_array_equal(ws.xi32[order:order + mnnz], np.argsort(msubj, kind="stable"))
    hassp = int(E.sp is not None)
    common = dict(codeptr=e.codeptr, dim1=cols, hassp=hassp, len=length, mnnz=mnnz, msubi=msubi, msubj=msubj,
                  ncodeatom=e.ncodeatom, nelem=e.nelem, ptr=e.ptr, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64,
                  xi32=ws.xi32, xmorder=order)
    atoms, nelem, nnz = call(453, rncodeatom=1, rnelem=2, rnnz=3, **common)
    atoms, nelem, nnz = atoms - 1, nelem - 2, nnz - 3
    r = reserve_result(ws.r, nelem, nnz, atoms, E.coded)
    before = snapshot(ws.r)
    out = call(454, cconst=e.cconst, code=e.code, codepos=0, cof=e.cof, elempos=0, mval=mval, nidxs=e.nidxs,
               nnzpos=0, rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
               ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, wf64=ws.wf64, **common)
    assert out == (atoms, nelem, nnz)
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    return read(ws.r, r, [length])


@pytest.mark.parametrize("rows, cols, mcols", [(4, 4, 4), (3, 5, 3), (5, 3, 6), (6, 6, 2)])
@pytest.mark.parametrize("density", [None, 0.5])
@pytest.mark.parametrize("coded", [False, True])
def test_diagonal_of_e_times_m(rows, cols, mcols, density, coded):
    rng = np.random.default_rng(rows * 100 + cols * 10 + mcols + coded)
    E = random_record(rng, [rows, cols], density=density, coded=coded, nvars=NVARS)
    M = random_matrix(rng, cols, mcols, 0.5)
    length = min(rows, mcols)
    R = diag_right(E, M, rows, cols, length)
    assert np.all(np.diff(R.sp) > 0) and np.all(R.sp < length)
    np.testing.assert_allclose(dense_diagonal(R, length), expected_right(E, M, rows, cols, length), atol=1e-12)


def test_diagonal_of_e_times_m_keeps_the_order_of_m_rows_and_terms():
    # Dense 2x2 E with element f holding one term on variable f; M's column 0
    # has entries in rows 1 and 0: element 0 holds E[0,0]·M[0,0] then E[0,1]·M[1,0].
    from support.products_records import Rec
    E = Rec([2, 2], i32([0, 1, 2, 3, 4]), np.arange(4, dtype=np.int64), np.ones(4))
    import scipy.sparse as sps
    M = sps.csr_matrix(np.array([[2.0, 0.0], [3.0, 5.0]]))
    R = diag_right(E, M, 2, 2, 2)
    assert R.sp.tolist() == [0, 1]
    assert R.ptr.tolist() == [0, 2, 3]
    assert R.nidxs.tolist() == [0, 1, 3]
    assert R.cof.tolist() == [2.0, 3.0, 5.0]


def test_dense_diagonal_stops_at_its_length():
    # M wider than E has rows: the column runs from `len` on are not visited.
    rng = np.random.default_rng(2)
    E = random_record(rng, [2, 3], density=None, nvars=NVARS)
    M = random_matrix(rng, 3, 7, 0.9)
    R = diag_right(E, M, 2, 3, 2)
    assert set(R.sp.tolist()) <= {0, 1}
    np.testing.assert_allclose(dense_diagonal(R, 2), expected_right(E, M, 2, 3, 2), atol=1e-12)


def diag_left(E, M, rows, cols):
    """diag(M·E) through the dense or the sparse pair."""
    msubi, msubj, mval = triplets(M)
    ws = WorkStacks(stack_size(E, extra=8 * E.nnz * max(1, len(mval)) + 4 * E.nelem + 512))
    e = put(ws.w, E)
    pieces = dict(codeptr=e.codeptr, dim1=cols, msubi=msubi, msubj=msubj, ncodeatom=e.ncodeatom, ptr=e.ptr,
                  wi32=ws.wi32)
    if E.sp is None:
        mpos, atoms, nelem, nnz = call(456, mpos=0, rncodeatom=0, rnelem=0, rnnz=0, **pieces)
        assert mpos == len(msubi)
        r = reserve_result(ws.r, nelem, nnz, atoms, E.coded)
        rshape = ws.r.reserve("i32", 1)
        before = snapshot(ws.r)
        assert call(457, cconst=e.cconst, code=e.code, cof=e.cof, len=cols, mval=mval, nidxs=e.nidxs,
                    rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
                    ri64=ws.ri64, rncodeatom=atoms, rnidxs=r.nidxs, rptr=r.ptr, rshape=rshape, rsp=r.sp, wf64=ws.wf64,
                    wi64=ws.wi64, **{k: v for k, v in pieces.items() if k != "wi32"}, wi32=ws.wi32) is None
        assert ws.ri32[rshape] == cols
        changed = changed_outside(ws.r, before, r)
        assert changed["i32"] == [rshape] and changed["i64"] == [] and changed["f64"] == []
    else:
        colptr, order = ws.x.reserve("i32", cols + 1), ws.x.reserve("i32", E.nelem)
        atoms, nelem, nnz = call(458, nelem=e.nelem, rncodeatom=0, rnelem=0, rnnz=0, sp=e.sp, wi64=ws.wi64,
                                 xecolptr=colptr, xeorder=order, xi32=ws.xi32, **pieces)
        np.testing.assert_array_equal(ws.xi32[order:order + E.nelem], np.argsort(E.sp % cols, kind="stable"))
        r = reserve_result(ws.r, nelem, nnz, atoms, E.coded)
        before = snapshot(ws.r)
        out = call(459, cconst=e.cconst, code=e.code, codepos=0, cof=e.cof, elempos=0, epos=0, mpos=0, mval=mval,
                   nelem=e.nelem, nidxs=e.nidxs, nnzpos=0, rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr,
                   rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp,
                   sp=e.sp, wf64=ws.wf64, wi64=ws.wi64, xeorder=order, xi32=ws.xi32,
                   **{k: v for k, v in pieces.items() if k != "wi32"}, wi32=ws.wi32)
        assert out[0] == atoms and out[1] == nelem and out[4] == nnz
        assert out[3] >= len(msubi) or out[2] >= E.nelem
        assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    return read(ws.r, r, [cols])


@pytest.mark.parametrize("rows, cols, mrows", [(4, 4, 4), (5, 3, 3), (3, 5, 5), (4, 3, 6)])
@pytest.mark.parametrize("density", [None, 0.5])
@pytest.mark.parametrize("coded", [False, True])
def test_diagonal_of_m_times_e(rows, cols, mrows, density, coded):
    rng = np.random.default_rng(rows * 100 + cols * 10 + mrows + coded + 7)
    E = random_record(rng, [rows, cols], density=density, coded=coded, nvars=NVARS)
    M = random_matrix(rng, mrows, rows, 0.5)
    R = diag_left(E, M, rows, cols)
    assert np.all(np.diff(R.sp) > 0) and np.all(R.sp < cols)
    np.testing.assert_allclose(dense_diagonal(R, cols), expected_left(E, M, rows, cols)[:cols], atol=1e-12)


def test_dense_left_diagonal_leaves_out_rows_past_the_columns():
    # M has more rows than E has columns: rows 3 and 4 of M are left out, so
    # no element of E past its columns is read and no element is made there.
    rng = np.random.default_rng(4)
    E = random_record(rng, [4, 3], density=None, nvars=NVARS)
    M = random_matrix(rng, 5, 4, 0.8)
    R = diag_left(E, M, 4, 3)
    assert R.sp.tolist() == sorted(set(triplets(M)[0].tolist()) & {0, 1, 2})


def test_dense_left_size_from_a_later_cursor_counts_nothing_past_the_end():
    ws = WorkStacks(32)
    out = call(456, codeptr=0, dim1=2, mpos=3, msubi=i32([0, 1, 1]), msubj=i32([0, 0, 1]), ncodeatom=0, ptr=0,
               rncodeatom=4, rnelem=5, rnnz=6, wi32=ws.wi32)
    assert out == (3, 4, 5, 6)


@pytest.mark.parametrize("kernel", [455, 460])
@pytest.mark.parametrize("msubi, msubj, flags", [
    ([0, 0, 1], [0, 2, 1], (False, False)),
    ([0, 3, 1], [0, 1, 1], (True, True)),   # row 3 out of range, then out of order
    ([0, 0], [1, 1], (False, True)),        # same position twice
    ([0], [3], (True, False)),              # column equal to mdim1
])
def test_check_of_m(kernel, msubi, msubj, flags):
    out = call(kernel, badindex=0, badorder=0, mdim0=3, mdim1=3, mnnz=len(msubi), msubi=i32(msubi), msubj=i32(msubj))
    assert out == flags
    assert call(kernel, badindex=1, badorder=1, mdim0=3, mdim1=3, mnnz=0, msubi=i32([]), msubj=i32([])) == (True, True)
