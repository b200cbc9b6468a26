"""Products of a matrix of variables X with a sparse constant matrix M, X·M
and M·X, dense and sparse X, driven as the host drives them and compared
with the dense products in numpy; the sparse grids also against an exact
model of the literal pair-merge walk, inside and outside the ordered runs
that let them accumulate by key."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.products_records import merge_equal_keys, random_matrix, triplets
from support.stacks import F64_FILL, I32_FILL, I64_FILL, i32, i64


def variables(rows, cols):
    """Variable index of X's element (a, b): distinct, never 0."""
    return (np.arange(rows * cols, dtype=np.int64) + 7).reshape(rows, cols)


def coefficients(ptr, sp, nidxs, cof, nflat, nvars):
    out = np.zeros((nflat, nvars))
    rows = np.repeat(np.asarray(sp, np.int64), np.diff(ptr))
    np.add.at(out, (rows, np.asarray(nidxs, np.int64)), cof)
    return out


def reference_x_times_m(V, mask, M):
    """Coefficient matrix of X·M: element (i, j) holds M[k, j] on X's (i, k)."""
    rows, inner = V.shape
    Md = M.toarray()
    out = np.zeros((rows * Md.shape[1], V.max() + 1))
    for i in range(rows):
        for k in range(inner):
            if mask[i, k]:
                out[i * Md.shape[1]:(i + 1) * Md.shape[1], V[i, k]] += Md[k]
    return out


def reference_m_times_x(M, V, mask):
    """Coefficient matrix of M·X: element (r, h) holds M[r, k] on X's (k, h)."""
    Md = M.toarray()
    inner, cols = V.shape
    out = np.zeros((Md.shape[0] * cols, V.max() + 1))
    for r in range(Md.shape[0]):
        for k in range(inner):
            for h in range(cols):
                if mask[k, h]:
                    out[r * cols + h, V[k, h]] += Md[r, k]
    return out


class Room:
    """Sentinel-filled result arrays."""

    def __init__(self, nelem, nnz):
        self.ri32 = np.full(nelem + 3, I32_FILL, np.int32)
        self.ri64 = np.full(nelem + nnz + 3, I64_FILL, np.int64)
        self.rf64 = np.full(nnz + 2, F64_FILL)
        self.rptr, self.rsp, self.rnidxs, self.rcof = 1, 1, nelem + 2, 1
        self.nelem, self.nnz = nelem, nnz

    def args(self):
        return dict(rcof=self.rcof, rf64=self.rf64, ri32=self.ri32, ri64=self.ri64, rnidxs=self.rnidxs,
                    rptr=self.rptr, rsp=self.rsp)

    def result(self):
        n, t = self.nelem, self.nnz
        ptr = self.ri32[self.rptr:self.rptr + n + 1]
        assert self.ri32[0] == I32_FILL and np.all(self.ri32[self.rptr + n + 1:] == I32_FILL)
        assert np.all(self.ri64[self.rnidxs + t:] == I64_FILL) and self.ri64[0] == I64_FILL
        assert np.all(self.rf64[self.rcof + t:] == F64_FILL) and self.rf64[0] == F64_FILL
        return (ptr, self.ri64[self.rsp:self.rsp + n], self.ri64[self.rnidxs:self.rnidxs + t],
                self.rf64[self.rcof:self.rcof + t])


def column_order_on(wi32, msubj, mdim1, perm, mptr):
    call(487, colcount=mdim1, colprefix=mdim1, colptr=mptr, msubj=msubj, nnz=len(msubj), perm=perm, wi32=wi32)


def x_times_m(V, mask, M):
    """X·M through the dense or the sparse road; returns the result arrays."""
    rows, inner = V.shape
    msubi, msubj, mcof = triplets(M)
    mnnz, mdim1 = len(mcof), M.shape[1]
    dense = mask.all()
    flat = np.flatnonzero(mask).astype(np.int64)
    nsp = len(flat)
    wi64 = np.concatenate([V.ravel() if dense else V.ravel()[flat], flat]).astype(np.int64)
    nidxs, sp = 0, len(flat) if not dense else rows * inner
    wi32 = np.full(mnnz + mdim1 + 1 + 3 * nsp + rows + 1 + 8, I32_FILL, np.int32)
    perm, mptr = 0, mnnz
    column_order_on(wi32, msubj, mdim1, perm, mptr)
    if dense:
        ncols = call(488, msubj=msubj, ncols=3, nnz=mnnz, perm=perm, wi32=wi32) - 3
        room = Room(rows * ncols, rows * mnnz)
        room.ri32[room.rptr] = 0
        out = call(489, elempos=0, entrypos=0, mcof=mcof, mdim1=mdim1, msubi=msubi, msubj=msubj, nidxs=nidxs,
                   nnz=mnnz, perm=perm, wi32=wi32, wi64=wi64, xrows=rows, xwidth=inner, **room.args())
        assert out == (room.nelem, room.nnz)
        return room.result()
    ptr, xsubi, xsubj = mptr + mdim1 + 1, mptr + mdim1 + 2 + rows, mptr + mdim1 + 2 + rows + nsp
    call(490, ptr=ptr, wi32=wi32, xrows=rows)
    call(491, nd=2, nsp=nsp, ptr=ptr, sp=sp, wi32=wi32, wi64=wi64, xrows=rows, xshape=i32([rows, inner]),
         xsubi=xsubi, xsubj=xsubj)
    np.testing.assert_array_equal(wi32[ptr:ptr + rows + 1], np.searchsorted(flat // inner, np.arange(rows + 1)))
    grid = dict(mdim1=mdim1, mptr=mptr, msubi=msubi, perm=perm, ptr=ptr, wi32=wi32, xrows=rows, xsubj=xsubj)
    nelem, nterm = call(492, nelem=0, nterm=0, **grid)
    room = Room(nelem, nterm)
    assert call(493, mcof=mcof, nidxs=nidxs, wi64=wi64, **grid, **room.args()) is None
    return room.result()


def m_times_x(M, V, mask):
    inner, cols = V.shape
    msubi, msubj, mcof = triplets(M)
    mnnz, mdim0 = len(mcof), M.shape[0]
    dense = mask.all()
    flat = np.flatnonzero(mask).astype(np.int64)
    nsp = len(flat)
    xi64 = np.concatenate([V.ravel() if dense else V.ravel()[flat], flat]).astype(np.int64)
    nidxs, sp = 0, (inner * cols if dense else nsp)
    if dense:
        nelem, nnz = call(495, mnnz=mnnz, msubi=msubi, rnelem=0, rnnz=5, xcols=cols)
        room = Room(nelem, nnz)
        assert call(497, mcof=mcof, mnnz=mnnz, msubi=msubi, msubj=msubj, nidxs=nidxs, xcols=cols, xi64=xi64,
                    **room.args()) is None
        return room.result()
    xi32 = np.full(mdim0 + 1 + 3 * nsp + cols + 1 + 8, I32_FILL, np.int32)
    mptr, perm, ptr, xsubi, xsubj = 0, mdim0 + 1, mdim0 + 1 + nsp, mdim0 + 2 + nsp + cols, mdim0 + 2 + 2 * nsp + cols
    nelem, nnz = call(494, mdim0=mdim0, mptr=mptr, msubi=msubi, msubj=msubj, nd=2, nsp=nsp, perm=perm, ptr=ptr,
                      rnelem=0, rnnz=0, sp=sp, xcols=cols, xi32=xi32, xi64=xi64, xsubi=xsubi, xsubj=xsubj)
    np.testing.assert_array_equal(xi32[perm:perm + nsp], np.argsort(flat % cols, kind="stable"))
    room = Room(nelem, nnz)
    assert call(496, mcof=mcof, mdim0=mdim0, mptr=mptr, msubj=msubj, nidxs=nidxs, perm=perm, ptr=ptr, xcols=cols,
                xi32=xi32, xi64=xi64, xsubi=xsubi, **room.args()) is None
    return room.result()


SHAPES = [(3, 4, 5), (6, 2, 3), (1, 5, 1), (8, 8, 8)]


# Each side of the product: the seed's weights, the variable operand's and
# M's shapes from (outer, inner, cols), the product and its reference, and
# the inner index of a result term on variable v.
SIDES = [
    pytest.param(dict(seed=(31, 7), x=lambda a, i, c: (a, i), m=lambda a, i, c: (i, c),
                      run=lambda V, mask, M: x_times_m(V, mask, M),
                      reference=lambda V, mask, M: reference_x_times_m(V, mask, M),
                      inner_of=lambda v, i, c: (v - 7) % i), id="X-times-M"),
    pytest.param(dict(seed=(37, 5), x=lambda a, i, c: (i, c), m=lambda a, i, c: (a, i),
                      run=lambda V, mask, M: m_times_x(M, V, mask),
                      reference=lambda V, mask, M: reference_m_times_x(M, V, mask),
                      inner_of=lambda v, i, c: (v - 7) // c), id="M-times-X"),
]


@pytest.mark.parametrize("side", SIDES)
@pytest.mark.parametrize("outer, inner, cols", SHAPES)
@pytest.mark.parametrize("xdensity", [1.0, 0.4])
@pytest.mark.parametrize("mdensity", [0.3, 0.8])
def test_product_matches_numpy(side, outer, inner, cols, xdensity, mdensity):
    wo, wi = side["seed"]
    rng = np.random.default_rng(outer * wo + inner * wi + cols + int(10 * xdensity + 100 * mdensity))
    xshape = side["x"](outer, inner, cols)
    V = variables(*xshape)
    mask = rng.random(xshape) < xdensity if xdensity < 1 else np.ones(xshape, bool)
    M = random_matrix(rng, *side["m"](outer, inner, cols), mdensity)
    ptr, sp, nidxs, cof = side["run"](V, mask, M)
    assert np.all(np.diff(sp) > 0)
    got = coefficients(ptr, sp, nidxs, cof, outer * cols, V.max() + 1)
    np.testing.assert_array_equal(got, side["reference"](V, mask, M))
    # Inside an element the terms come in ascending inner index.
    for e in range(len(sp)):
        inner_of = side["inner_of"](np.asarray(nidxs[ptr[e]:ptr[e + 1]]), inner, cols)
        assert np.all(np.diff(inner_of) > 0)


# ------------------------------------------------------ the grid, exactly

def literal_grid(left_runs, left_key, right_runs, right_key):
    """[(a, b, [(i, q), ...]), ...] for every (row, column) with a match."""
    out = []
    for a, (i0, i1) in enumerate(left_runs):
        for b, (q0, q1) in enumerate(right_runs):
            pairs = []
            if merge_equal_keys(i0, i1, q0, q1, left_key, right_key, lambda i, q: pairs.append((i, q))):
                out.append((a, b, pairs))
    return out


def grid_case(rng, nrows, ncols, nleft, nright, ordered):
    """Runs over left positions and right positions with random keys;
    ordered: keys strictly increasing inside every run."""
    def runs(n, nruns, keys_range):
        cuts = np.sort(rng.integers(0, n + 1, nruns - 1))
        bounds = np.concatenate([[0], cuts, [n]]).astype(np.int32)
        keys = np.zeros(n, np.int32)
        for s, e in zip(bounds[:-1], bounds[1:]):
            m = e - s
            keys[s:e] = (np.sort(rng.choice(keys_range, m, replace=False)) if ordered
                         else rng.integers(0, keys_range, m))
        return bounds, keys
    lb, lk = runs(nleft, nrows, 24)
    rb, rk = runs(nright, ncols, 24)
    return lb, lk, rb, rk


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("ordered", [True, False])
def test_x_times_m_grid_is_the_literal_walk(seed, ordered):
    rng = np.random.default_rng(seed)
    xrows, mdim1 = int(rng.integers(1, 6)), int(rng.integers(1, 6))
    lb, xcols_of, rb, mrow_keys = grid_case(rng, xrows, mdim1, int(rng.integers(0, 20)), int(rng.integers(0, 20)),
                                            ordered)
    nleft, nright = len(xcols_of), len(mrow_keys)
    # wi32: X's row pointers, X's columns, M's column pointers, M's entry list (reversed, so perm matters).
    perm_values = np.arange(nright, dtype=np.int32)[::-1].copy()
    msubi = np.zeros(nright, np.int32)
    msubi[perm_values] = mrow_keys
    wi32 = np.concatenate([lb, xcols_of, rb, perm_values]).astype(np.int32)
    ptr, xsubj, mptr, perm = 0, len(lb), len(lb) + nleft, len(lb) + nleft + len(rb)
    grid = dict(mdim1=mdim1, mptr=mptr, msubi=msubi, perm=perm, ptr=ptr, wi32=wi32, xrows=xrows, xsubj=xsubj)
    want = literal_grid(list(zip(lb[:-1], lb[1:])), lambda k: xcols_of[k], list(zip(rb[:-1], rb[1:])),
                        lambda p: mrow_keys[p])
    nterm = sum(len(p) for _, _, p in want)
    assert call(492, nelem=3, nterm=4, **grid) == (3 + len(want), 4 + nterm)
    room = Room(len(want), nterm)
    wi64 = np.arange(nleft, dtype=np.int64) + 1000
    mcof = np.arange(nright, dtype=np.float64) + 0.5
    call(493, mcof=mcof, nidxs=0, wi64=wi64, **grid, **room.args())
    ptr_, sp, nidxs, cof = room.result()
    assert sp.tolist() == [a * mdim1 + b for a, b, _ in want]
    assert nidxs.tolist() == [1000 + k for _, _, pairs in want for k, _ in pairs]
    assert cof.tolist() == [perm_values[p] + 0.5 for _, _, pairs in want for _, p in pairs]
    assert ptr_.tolist() == np.cumsum([0] + [len(p) for _, _, p in want]).tolist()


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("ordered", [True, False])
def test_m_times_x_grid_is_the_literal_walk(seed, ordered):
    rng = np.random.default_rng(50 + seed)
    mdim0, xcols = int(rng.integers(1, 6)), int(rng.integers(1, 6))
    lb, mcols_of, rb, xrow_keys = grid_case(rng, mdim0, xcols, int(rng.integers(0, 20)), int(rng.integers(0, 20)),
                                            ordered)
    nleft, nright = len(mcols_of), len(xrow_keys)
    perm_values = np.arange(nright, dtype=np.int32)[::-1].copy()
    xsubi_values = np.zeros(nright, np.int32)
    xsubi_values[perm_values] = xrow_keys
    xi32 = np.concatenate([lb, rb, perm_values, xsubi_values]).astype(np.int32)
    mptr, ptr, perm, xsubi = 0, len(lb), len(lb) + len(rb), len(lb) + len(rb) + nright
    want = literal_grid(list(zip(lb[:-1], lb[1:])), lambda m: mcols_of[m], list(zip(rb[:-1], rb[1:])),
                        lambda q: xrow_keys[q])
    nterm = sum(len(p) for _, _, p in want)
    room = Room(len(want), nterm)
    xi64 = np.arange(nright, dtype=np.int64) + 2000
    mcof = np.arange(nleft, dtype=np.float64) + 0.25
    call(496, mcof=mcof, mdim0=mdim0, mptr=mptr, msubj=i32(mcols_of), nidxs=0, perm=perm, ptr=ptr, xcols=xcols,
         xi32=xi32, xi64=xi64, xsubi=xsubi, **room.args())
    ptr_, sp, nidxs, cof = room.result()
    assert sp.tolist() == [a * xcols + b for a, b, _ in want]
    assert nidxs.tolist() == [2000 + perm_values[q] for _, _, pairs in want for _, q in pairs]
    assert cof.tolist() == [m + 0.25 for _, _, pairs in want for m, _ in pairs]
    assert ptr_.tolist() == np.cumsum([0] + [len(p) for _, _, p in want]).tolist()


# ------------------------------------------------------ small kernels

def test_column_count_and_dense_fill_examples():
    msubj = i32([0, 0, 2])
    wi32 = i32([0, 1, 2])
    assert call(488, msubj=msubj, ncols=5, nnz=3, perm=0, wi32=wi32) == 7
    assert call(488, msubj=msubj, ncols=5, nnz=0, perm=0, wi32=wi32) == 5
    # M's entries only in column 2 of 3, xrows = 2: flat indexes 2 and 5.
    room = Room(2, 2)
    out = call(489, elempos=0, entrypos=0, mcof=np.array([4.0]), mdim1=3, msubi=i32([1]), msubj=i32([2]), nidxs=0,
               nnz=1, perm=0, wi32=i32([0]), wi64=i64([10, 11, 12, 13]), xrows=2, xwidth=2, **room.args())
    assert out == (2, 2)
    room.ri32[room.rptr] = 0
    _, sp, nidxs, cof = room.result()
    assert sp.tolist() == [2, 5] and nidxs.tolist() == [11, 13] and cof.tolist() == [4.0, 4.0]


def test_split_of_a_row_vector():
    wi32 = np.full(12, I32_FILL, np.int32)
    call(491, nd=1, nsp=3, ptr=0, sp=0, wi32=wi32, wi64=i64([0, 3, 4]), xrows=1, xshape=i32([5, 1]), xsubi=2,
         xsubj=5)
    assert wi32[:2].tolist() == [0, 3] and wi32[2:5].tolist() == [0, 0, 0] and wi32[5:8].tolist() == [0, 3, 4]


def test_dense_m_times_x_sizes_and_fill():
    assert call(495, mnnz=3, msubi=i32([0, 0, 3]), rnelem=0, rnnz=9, xcols=2) == (4, 6)
    assert call(495, mnnz=3, msubi=i32([0, 0, 3]), rnelem=1, rnnz=9, xcols=2) == (6, 6)
    assert call(495, mnnz=0, msubi=i32([]), rnelem=2, rnnz=9, xcols=3) == (6, 0)


@pytest.mark.parametrize("kernel, args, want", [
    (498, dict(mdim0=2, mdim1=3, msubi=i32([0, 1]), msubj=i32([2, 0]), valid=1), True),
    (498, dict(mdim0=2, mdim1=3, msubi=i32([0, 0]), msubj=i32([1, 1]), valid=1), False),
    (498, dict(mdim0=2, mdim1=3, msubi=i32([]), msubj=i32([]), valid=0), False),
    (499, dict(badindex=0, mdim0=2, mdim1=3, msubi=i32([0, 2]), msubj=i32([0, 0])), True),
    (499, dict(badindex=0, mdim0=2, mdim1=3, msubi=i32([1, 0]), msubj=i32([2, 0])), False),
    (500, dict(badorder=0, msubi=i32([1, 0]), msubj=i32([0, 0])), True),
    (500, dict(badorder=0, msubi=i32([0, 0, 1]), msubj=i32([0, 1, 0])), False),
    (500, dict(badorder=1, msubi=i32([]), msubj=i32([])), True),
])
def test_checks_of_m(kernel, args, want):
    assert call(kernel, **args) is want
