"""Sparse E·M and M·E: the passes make exactly the calls of the literal
walk, in its order, whichever way they reach them.

Inside the products' contract (E's flat indexes strictly increasing and
non-negative, M in finished row-major form, a valid stable column order)
the kernels accumulate row by row; outside it they run the literal walk.
Both are checked here against an exact Python model of the literal walk,
byte for byte: E's element x holds one term on variable x and M's entry m
has the value m + 1, so the result's terms name the (element, entry) pair of
every call, its pointers the closed elements and its flat indexes the
(row, column) of each."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.products_records import merge_equal_keys
from support.stacks import F64_FILL, I32_FILL, I64_FILL


def trunc_div(a: int, b: int) -> int:
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def literal_rows_times_matrix(dim1, msubi, msubj, morder, sp, x0):
    """E·M: [('met', x, m) | ('closed', row, col)] and the final cursor."""
    events, nelem, mnnz = [], len(sp), len(msubi)
    while x0 < nelem:
        row = trunc_div(int(sp[x0]), dim1)
        base, nxt = row * dim1, row * dim1 + dim1
        x1 = x0 + 1
        while x1 < nelem and sp[x1] < nxt:
            x1 += 1
        p = 0
        while p < mnnz:
            col = int(msubj[morder[p]])
            q = p + 1
            while q < mnnz and msubj[morder[q]] == col:
                q += 1
            if merge_equal_keys(x0, x1, p, q, lambda x: int(sp[x]) - base, lambda y: int(msubi[morder[y]]),
                                lambda x, y: events.append(("met", x, int(morder[y])))):
                events.append(("closed", row, col))
            p = q
        x0 = x1
    return events, x0


def literal_matrix_times_columns(dim1, msubi, msubj, eorder, eptr, sp):
    """M·E: [('met', x, k) | ('closed', row, col)]."""
    events, mnnz, p = [], len(msubi), 0
    while p < mnnz:
        q = p + 1
        while q < mnnz and msubi[q] == msubi[p]:
            q += 1
        row = int(msubi[p])
        for c in range(dim1):
            y0, y1 = int(eptr[c]), int(eptr[c + 1])
            if merge_equal_keys(p, q, y0, y1, lambda k: int(msubj[k]) * dim1 + c, lambda y: int(sp[eorder[y]]),
                                lambda k, y: events.append(("met", int(eorder[y]), k))):
                events.append(("closed", row, c))
        p = q
    return events


def expected_result(events, ncols):
    """The record a build makes from the calls: one term per call."""
    ptr, flats, nidxs, cofs = [0], [], [], []
    for ev in events:
        if ev[0] == "met":
            nidxs.append(ev[1])
            cofs.append(float(ev[2] + 1))
        else:
            ptr.append(len(nidxs))
            flats.append(ev[1] * ncols + ev[2])
    return ptr, flats, nidxs, cofs


class Stacks:
    """E as a variable view on the operand stacks (element x: variable x),
    scratch for the column order, and sentinel-filled result room."""

    def __init__(self, sp, nres):
        n = len(sp)
        self.nelem = n
        self.wi32 = np.arange(n + 1, dtype=np.int32)
        self.wi64 = np.concatenate([np.asarray(sp, np.int64), np.arange(n, dtype=np.int64)])
        self.wf64 = np.ones(n)
        self.sp, self.nidxs = 0, n
        self.ri32 = np.full(nres + 4, I32_FILL, np.int32)
        self.ri64 = np.full(2 * nres + 4, I64_FILL, np.int64)
        self.rf64 = np.full(nres + 4, F64_FILL)
        self.rptr, self.rsp, self.rnidxs, self.rcof = 1, 0, nres + 2, 1

    def result(self, nelem, nnz, start=0):
        return (self.ri32[self.rptr + start:self.rptr + nelem + 1].tolist(),
                self.ri64[self.rsp + start:self.rsp + nelem].tolist(),
                self.ri64[self.rnidxs:self.rnidxs + nnz].tolist(),
                self.rf64[self.rcof:self.rcof + nnz].tolist())

    def untouched_past(self, nelem, nnz):
        return (np.all(self.ri32[self.rptr + nelem + 1:] == I32_FILL) and self.ri32[0] == I32_FILL
                and np.all(self.ri64[self.rsp + nelem:self.rnidxs] == I64_FILL)
                and np.all(self.ri64[self.rnidxs + nnz:] == I64_FILL)
                and np.all(self.rf64[self.rcof + nnz:] == F64_FILL) and self.rf64[0] == F64_FILL)


def matrix(msubi, msubj):
    msubi, msubj = np.asarray(msubi, np.int32), np.asarray(msubj, np.int32)
    return msubi, msubj, np.arange(1, len(msubi) + 1, dtype=np.float64)


def e_times_m(dim1, mdim1, msubi, msubj, morder, sp, epos=0):
    msubi, msubj, mval = matrix(msubi, msubj)
    events, end = literal_rows_times_matrix(dim1, msubi, msubj, morder, sp, epos)
    ptr, flats, nidxs, cofs = expected_result(events, mdim1)
    st = Stacks(sp, len(nidxs) + 2)
    xi32 = np.asarray(morder, np.int32)
    common = dict(codeptr=0, dim1=dim1, mnnz=len(msubi), morder=0, msubi=msubi, msubj=msubj, mval=mval,
                  ncodeatom=0, nelem=st.nelem, ptr=0, sp=st.sp, wi32=st.wi32, wi64=st.wi64, xi32=xi32)
    if epos == 0:
        size = call(469, rncodeatom=5, rnelem=7, rnnz=2**40, **common)
        assert size == ((5, 7, 2**40) if st.nelem < 1 or len(msubi) < 1 else (5, 7 + len(flats), 2**40 + len(nidxs)))
    st.ri32[st.rptr] = 0
    out = call(470, cconst=0, code=0, codepos=0, cof=0, elempos=0, epos=epos, mdim1=mdim1, nidxs=st.nidxs,
               nnzpos=0, rcconst=0, rcode=0, rcodeptr=0, rcof=st.rcof, rf64=st.rf64, ri32=st.ri32, ri64=st.ri64,
               rnidxs=st.rnidxs, rptr=st.rptr, rsp=st.rsp, wf64=st.wf64, **common)
    assert out == (0, len(flats), end, len(nidxs))
    assert st.result(len(flats), len(nidxs)) == (ptr, flats, nidxs, cofs)
    assert st.untouched_past(len(flats), len(nidxs))


def m_times_e(dim1, msubi, msubj, eorder, eptr, sp):
    msubi, msubj, mval = matrix(msubi, msubj)
    events = literal_matrix_times_columns(dim1, msubi, msubj, eorder, eptr, sp)
    ptr, flats, nidxs, cofs = expected_result(events, dim1)
    st = Stacks(sp, len(nidxs) + 2)
    xi32 = np.concatenate([np.asarray(eorder, np.int32), np.asarray(eptr, np.int32)])
    eptr_pos = len(eorder)
    size = call(479, codeptr=0, dim1=dim1, eorder=0, eptr=eptr_pos, mdim0=0, mhassp=1, mnnz=len(msubi),
                msubi=msubi, msubj=msubj, ncodeatom=0, nnz=st.nelem, ptr=0, rncodeatom=3, rnelem=4, rnnz=2**40,
                sp=st.sp, wi32=st.wi32, wi64=st.wi64, xi32=xi32)
    assert size == (3, 4 + len(flats), 2**40 + len(nidxs))
    st.ri32[st.rptr] = 0
    assert call(481, cconst=0, code=0, codeptr=0, cof=0, dim1=dim1, eorder=0, eptr=eptr_pos, mnnz=len(msubi),
                msubi=msubi, msubj=msubj, mval=mval, nidxs=st.nidxs, ptr=0, rcconst=0, rcode=0, rcodeptr=0,
                rcof=st.rcof, rf64=st.rf64, ri32=st.ri32, ri64=st.ri64, rncodeatom=0, rnidxs=st.rnidxs,
                rptr=st.rptr, rsp=st.rsp, sp=st.sp, wf64=st.wf64, wi32=st.wi32, wi64=st.wi64, xi32=xi32) is None
    assert st.result(len(flats), len(nidxs)) == (ptr, flats, nidxs, cofs)
    assert st.untouched_past(len(flats), len(nidxs))


def random_sparse(rng, nrows, ncols, density):
    cells = np.flatnonzero(rng.random(nrows * ncols) < density)
    return (cells // ncols).astype(np.int32), (cells % ncols).astype(np.int32), cells.astype(np.int64)


def column_order(keys, ncols):
    """The stable order of positions by key, and its start pointers."""
    order = np.argsort(keys, kind="stable").astype(np.int32)
    start = np.concatenate([[0], np.cumsum(np.bincount(keys, minlength=ncols))]).astype(np.int32)
    return order, start


SHAPES = [(1, 1, 1), (4, 5, 3), (7, 3, 9), (12, 12, 12), (30, 8, 25)]


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("density", [0.05, 0.3, 0.9])
@pytest.mark.parametrize("seed", range(3))
def test_e_times_m_in_contract(shape, density, seed):
    rng = np.random.default_rng(seed)
    dim0, dim1, mdim1 = shape
    _, _, sp = random_sparse(rng, dim0, dim1, density)
    msubi, msubj, _ = random_sparse(rng, dim1, mdim1, density)
    morder, _ = column_order(msubj, mdim1)
    e_times_m(dim1, mdim1, msubi, msubj, morder, sp)
    if len(sp) > 2:  # a build started mid-record, even inside a row run
        e_times_m(dim1, mdim1, msubi, msubj, morder, sp, epos=int(rng.integers(1, len(sp))))


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("density", [0.05, 0.3, 0.9])
@pytest.mark.parametrize("seed", range(3))
def test_m_times_e_in_contract(shape, density, seed):
    rng = np.random.default_rng(10 + seed)
    mdim0, inner, dim1 = shape
    msubi, msubj, _ = random_sparse(rng, mdim0, inner, density)
    _, cols, sp = random_sparse(rng, inner, dim1, density)
    eorder, eptr = column_order(cols, dim1)
    m_times_e(dim1, msubi, msubj, eorder, eptr, sp)


def test_very_sparse_products_with_many_empty_rows_and_columns():
    rng = np.random.default_rng(3)
    n = 400
    sp = np.sort(rng.choice(n * n, n, replace=False)).astype(np.int64)
    cells = np.sort(rng.choice(n * n, n, replace=False))
    msubi, msubj = (cells // n).astype(np.int32), (cells % n).astype(np.int32)
    morder, _ = column_order(msubj, n)
    e_times_m(n, n, msubi, msubj, morder, sp)
    eorder, eptr = column_order((sp % n).astype(np.int64), n)
    m_times_e(n, msubi, msubj, eorder, eptr, sp)


# Inputs outside the contract: the literal walk's calls, whatever they are.
E_TIMES_M_OUTSIDE = {
    "E unsorted": dict(dim1=3, mdim1=3, msubi=[0, 1, 2], msubj=[1, 0, 2], morder=[1, 0, 2], sp=[4, 0, 3, 8]),
    "E repeated": dict(dim1=3, mdim1=2, msubi=[0, 1, 1], msubj=[1, 0, 1], morder=[1, 0, 2], sp=[1, 1, 4]),
    "E negative": dict(dim1=3, mdim1=2, msubi=[0, 2], msubj=[0, 1], morder=[0, 1], sp=[-2, 0, 5]),
    "M unsorted": dict(dim1=3, mdim1=3, msubi=[1, 0, 2], msubj=[0, 1, 1], morder=[0, 1, 2], sp=[0, 1, 5]),
    "M column negative": dict(dim1=2, mdim1=3, msubi=[0, 1], msubj=[-1, 2], morder=[0, 1], sp=[0, 1, 3]),
    "order unstable": dict(dim1=3, mdim1=2, msubi=[0, 1, 2], msubj=[0, 0, 1], morder=[1, 0, 2], sp=[0, 1, 2]),
    "order not by column": dict(dim1=2, mdim1=2, msubi=[0, 1], msubj=[1, 0], morder=[0, 1], sp=[0, 1, 2, 3]),
}


@pytest.mark.parametrize("case", E_TIMES_M_OUTSIDE.values(), ids=E_TIMES_M_OUTSIDE.keys())
def test_e_times_m_outside_the_contract_runs_the_literal_walk(case):
    e_times_m(**case)


M_TIMES_E_OUTSIDE = {
    "E unsorted": dict(dim1=2, msubi=[0, 0, 1], msubj=[0, 1, 1], eorder=[1, 0, 2], eptr=[0, 2, 3], sp=[2, 0, 3]),
    "order not by column": dict(dim1=2, msubi=[0, 1], msubj=[0, 1], eorder=[1, 0, 2], eptr=[0, 1, 3],
                                sp=[0, 1, 2]),
    "pointers not from 0": dict(dim1=2, msubi=[0, 1], msubj=[0, 1], eorder=[0, 0, 1], eptr=[1, 2, 3],
                                sp=[0, 3]),
    "M unsorted": dict(dim1=2, msubi=[1, 0, 1], msubj=[0, 1, 1], eorder=[0, 2, 1], eptr=[0, 2, 3],
                       sp=[0, 1, 2]),
    "order unstable": dict(dim1=1, msubi=[0, 1], msubj=[0, 1], eorder=[1, 0], eptr=[0, 2], sp=[0, 1]),
}


@pytest.mark.parametrize("case", M_TIMES_E_OUTSIDE.values(), ids=M_TIMES_E_OUTSIDE.keys())
def test_m_times_e_outside_the_contract_runs_the_literal_walk(case):
    m_times_e(**case)
