"""Position arithmetic of the record kernels is 32-bit and wraps: a position
near 2^31 - 1 plus an index goes round to the negative side instead of
overflowing (which the sanitized build reports as an error).

Every array here is a single cell seen through a view of stride 0, so any
index, wrapped or not, reaches that cell; what a call leaves there is the
value of its last write."""
from __future__ import annotations

import numpy as np
import pytest

from support.cells import TOP, Cell
from support.stacks import k



def cells(i32=3, i64=9, f64=2.5):
    return Cell(np.int32, i32), Cell(np.int64, i64), Cell(np.float64, f64)


def test_load_variable_and_identity_header():
    r32, r64, rf = cells()
    nat, spa = Cell(np.int64, 41), Cell(np.int64, 42)
    k(145)(TOP, 1, nat.view, TOP, 2, TOP, rf.view, r32.view, r64.view, TOP, spa.view)
    assert (r32.value, r64.value, rf.value) == (2, 42, 1.0)  # ptr ends at nnz, sparsity after indexes
    r32, _, rf = cells()
    k(568)(TOP, 2, 2, TOP, rf.view, r32.view)
    assert (r32.value, rf.value) == (2, 1.0)


def test_pointer_and_shape_kernels():
    r32, _, _ = cells()
    k(334)(3, r32.view, 2, TOP)
    assert r32.value == 6
    w32 = Cell(np.int32, 3)
    assert k(356)(2, 5, TOP, w32.view) == 45
    assert k(360)(2, 5, TOP, w32.view) == 45
    assert k(387)(2, 0, 8, TOP, w32.view) is True


def test_dense_transfer_of_a_sparse_record():
    r32, r64, rf = cells()
    w32, w64, wf = Cell(np.int32, 5), Cell(np.int64, 0), Cell(np.float64, 1.5)
    k(552)(TOP, TOP, TOP, TOP, 1, 1, 2, 2, TOP, 2, TOP, TOP, TOP, TOP, TOP, rf.view, r32.view, r64.view, 2, TOP,
           TOP, TOP, TOP, TOP, wf.view, w32.view, w64.view)
    # zeroed pointers, term counts 5 - 5, running sums of zeros
    assert (r32.value, r64.value, rf.value) == (0, 0, 1.5)


def test_parameter_record():
    r32, r64, rf = cells()
    idx, shape, sp = Cell(np.int32, 7), Cell(np.int32, 4), Cell(np.int64, 11)
    k(320)(1, 2, 2, idx.view, TOP, TOP, TOP, TOP, rf.view, r32.view, r64.view, TOP, TOP, TOP, TOP, shape.view,
           sp.view)
    assert (r32.value, r64.value, rf.value) == (1, 11, 7.0)  # code, sparsity, constant last


def test_parameter_products():
    r32, _, rf = cells()
    w32, wf, x32 = Cell(np.int32, 0), Cell(np.float64, 1.5), Cell(np.int32, 4)
    k(337)(TOP, TOP, TOP, 1, 2, TOP, TOP, TOP, TOP, TOP, rf.view, r32.view, 2, wf.view, w32.view, x32.view)
    assert (r32.value, rf.value) == (16, 4.0)  # four terms of four atoms; the parameter last
    r32, r64, rf = cells()
    w32, w64 = Cell(np.int32, 0), Cell(np.int64, 13)
    k(338)(TOP, TOP, TOP, 1, TOP, 2, 6, TOP, TOP, TOP, TOP, TOP, TOP, rf.view, 1, r32.view, r64.view, 2, 2, TOP,
           2, TOP, TOP, TOP, TOP, TOP, wf.view, w32.view, w64.view)
    assert (r32.value, r64.value, rf.value) == (8, 13, 6.0)


def test_simplifier_term_and_pointer_positions():
    # the pointer piece at the top: an empty program (both bounds read the cell)
    ptr, code, consts, fix = Cell(np.int32, 0), Cell(np.int32, 1), Cell(np.float64, 0.0), Cell(np.float64, 1.0)
    x32, xf = Cell(np.int32, 0), Cell(np.float64, 0.0)
    assert k(380)(0, 0, code.view, 0, consts.view, 0, 0, -1, fix.view, 0, 1, ptr.view, TOP, 0, 0, x32.view, 0,
                  xf.view, 0, x32.view, 0, 0, 0, 0, xf.view, x32.view) == (0, 0, 0, 0)
    # two one-parameter terms whose fixed parts and output pointers sit at the top
    ptr = np.array([0, 1, 2], np.int32)
    code = np.array([1, 1], np.int32)
    consts = np.array([0.0, 1.0])
    xi32 = np.full(16, -1, np.int32)
    xf64 = np.full(8, -1.0)
    tcode = np.full(8, -1, np.int32)
    tconst = np.full(8, -1.0)
    tptr = Cell(np.int32, -1)
    fix = Cell(np.float64, 0.0)
    got = k(380)(8, 4, code, 0, consts, 0, 0, -1, fix.view, TOP, 2, ptr, 0, 12, 0, tcode, 0, tconst, 0, tptr.view,
                 TOP - 1, 0, 0, 0, xf64, xi32)
    assert got == (2, -1, 0, 1)
    assert tcode[:2].tolist() == [1, 1] and tconst[:2].tolist() == [0.0, 1.0]
    assert tptr.value == 2 and fix.value == 0.0


def test_transfers_and_zero_dropping():
    r32, r64, rf = cells()
    w64, wf = Cell(np.int64, 17), Cell(np.float64, -0.5)
    k(384)(TOP, 2, TOP, rf.view, wf.view)
    assert rf.value == -0.5
    k(389)(TOP, 1, 2, TOP, 2, TOP, TOP, rf.view, r32.view, r64.view, TOP, TOP, TOP, TOP, wf.view, w64.view)
    assert (r32.value, r64.value) == (3, 17)
    # element pointers at the top: every element reads the same bounds, so no terms
    w32, x32 = Cell(np.int32, 0), Cell(np.int32, 0)
    assert k(386)(TOP, 2, TOP, 4, 5, 6, wf.view, w32.view, TOP, TOP, x32.view) == (4, 5, 6)
    # sparsity at the top: two kept one-term elements
    wi32 = np.array([0, 1, 2], np.int32)
    wf64 = np.array([1.0, 2.0])
    xi32 = np.array([0, 1, 2, 10, 10], np.int32)
    xf64 = np.zeros(2)
    ri32 = np.full(12, -1, np.int32)
    ri64 = np.full(8, -1, np.int64)
    rf64 = np.full(8, -1.0)
    w64 = Cell(np.int64, 23)
    # atoms cof elems nelem nidxs nterms ptr rcconst rcode rcodeptr rcof ...
    got = k(390)(0, 0, 0, 2, TOP, 0, 0, 0, 4, 0, 4, rf64, 1, ri32, ri64, 0, 8, 4, TOP, wf64, wi32, w64.view, 0, 3, 0,
                 xf64, xi32)
    assert got == (2, 2, 2)
    assert ri64[:2].tolist() == [23, 23] and ri64[4:6].tolist() == [23, 23]  # indexes and sparsity
    assert ri32[9:11].tolist() == [1, 2] and ri32[4:6].tolist() == [10, 10] and rf64[4:6].tolist() == [1.0, 2.0]
