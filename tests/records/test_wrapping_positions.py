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
from support.kernel_signatures import call

# Cells only: a plain build passes these whatever its position arithmetic;
# the sanitizer build traps a position that overflows instead of wrapping.
pytestmark = pytest.mark.sanitizer_only


def cells(i32=3, i64=9, f64=2.5):
    return Cell(np.int32, i32), Cell(np.int64, i64), Cell(np.float64, f64)


def test_load_variable_and_identity_header():
    r32, r64, rf = cells()
    nat, spa = Cell(np.int64, 41), Cell(np.int64, 42)
    call(145, cof=TOP, hassp=1, nativeidxs=nat.view, nidxs=TOP, nnz=2, ptr=TOP, rf64=rf.view, ri32=r32.view,
         ri64=r64.view, sp=TOP, sparsity=spa.view)
    assert (r32.value, r64.value, rf.value) == (2, 42, 1.0)  # ptr ends at nnz, sparsity after indexes
    r32, _, rf = cells()
    call(568, cof=TOP, nelem=2, nnz=2, ptr=TOP, rf64=rf.view, ri32=r32.view)
    assert (r32.value, rf.value) == (2, 1.0)


def test_pointer_and_shape_kernels():
    r32, _, _ = cells()
    call(334, nnz=3, ri32=r32.view, rnelem=2, rptr=TOP)
    assert r32.value == 6
    w32 = Cell(np.int32, 3)
    assert call(356, nd=2, prod=5, shape=TOP, wi32=w32.view) == 45
    assert call(360, nd=2, prod=5, shape=TOP, wi32=w32.view) == 45
    assert call(387, nd=2, ok=0, prodmax=8, shape=TOP, wi32=w32.view) is True


def test_dense_transfer_of_a_sparse_record():
    r32, r64, rf = cells()
    w32, w64, wf = Cell(np.int32, 5), Cell(np.int64, 0), Cell(np.float64, 1.5)
    call(552, cconst=TOP, code=TOP, codeptr=TOP, cof=TOP, hassp=1, ncodeatom=1, nd=2, nelem=2, nidxs=TOP, nnz=2,
         ptr=TOP, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf.view, ri32=r32.view, ri64=r64.view, rnelem=2,
         rnidxs=TOP, rptr=TOP, rshape=TOP, shape=TOP, sp=TOP, wf64=wf.view, wi32=w32.view, wi64=w64.view)
    # zeroed pointers, term counts 5 - 5, running sums of zeros
    assert (r32.value, r64.value, rf.value) == (0, 0, 1.5)


def test_parameter_record():
    r32, r64, rf = cells()
    idx, shape, sp = Cell(np.int32, 7), Cell(np.int32, 4), Cell(np.int64, 11)
    call(320, hassp=1, nd=2, nelem=2, nidxs=idx.view, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf.view,
         ri32=r32.view, ri64=r64.view, rnidxs=TOP, rptr=TOP, rshape=TOP, rsp=TOP, shape=shape.view, sp=sp.view)
    assert (r32.value, r64.value, rf.value) == (1, 11, 7.0)  # code, sparsity, constant last


def test_parameter_products():
    r32, _, rf = cells()
    w32, wf, x32 = Cell(np.int32, 0), Cell(np.float64, 1.5), Cell(np.int32, 4)
    call(337, cconst=TOP, code=TOP, cof=TOP, ncodeatom=1, nnz=2, params=TOP, ptrcode=TOP, rcconst=TOP, rcode=TOP,
         rcodeptr=TOP, rf64=rf.view, ri32=r32.view, rnelem=2, wf64=wf.view, wi32=w32.view, xi32=x32.view)
    assert (r32.value, rf.value) == (16, 4.0)  # four terms of four atoms; the parameter last
    r32, r64, rf = cells()
    w32, w64 = Cell(np.int32, 0), Cell(np.int64, 13)
    call(338, cconst=TOP, code=TOP, cof=TOP, ncodeatom=1, nidxs=TOP, nnz=2, param=6, ptr=TOP, ptrcode=TOP, rcconst=TOP,
         rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf.view, rhassp=1, ri32=r32.view, ri64=r64.view, rnd=2, rnelem=2,
         rnidxs=TOP, rnnz=2, rptr=TOP, rshape=TOP, rsp=TOP, shape=TOP, sp=TOP, wf64=wf.view, wi32=w32.view,
         wi64=w64.view)
    assert (r32.value, r64.value, rf.value) == (8, 13, 6.0)


def test_simplifier_term_and_pointer_positions():
    # the pointer piece at the top: an empty program (both bounds read the cell)
    ptr, code, consts, fix = Cell(np.int32, 0), Cell(np.int32, 1), Cell(np.float64, 0.0), Cell(np.float64, 1.0)
    x32, xf = Cell(np.int32, 0), Cell(np.float64, 0.0)
    assert call(380, childlist=0, childptr=0, code=code.view, code_base=0, code_consts=consts.view, code_consts_base=0,
                end=0, error=-1, fixterm=fix.view, fixterm_base=0, nnz=1, ptr=ptr.view, ptr_base=TOP, stack=0,
                stackdepth=0, target_code=x32.view, target_code_base=0, target_const=xf.view, target_const_base=0,
                target_ptr=x32.view, target_ptr_base=0, treeconst=0, treeop=0, treesize=0, xf64=xf.view,
                xi32=x32.view) == (0, 0, 0, 0)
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
    got = call(380, childlist=8, childptr=4, code=code, code_base=0, code_consts=consts, code_consts_base=0, end=0,
               error=-1, fixterm=fix.view, fixterm_base=TOP, nnz=2, ptr=ptr, ptr_base=0, stack=12, stackdepth=0,
               target_code=tcode, target_code_base=0, target_const=tconst, target_const_base=0, target_ptr=tptr.view,
               target_ptr_base=TOP - 1, treeconst=0, treeop=0, treesize=0, xf64=xf64, xi32=xi32)
    assert got == (2, -1, 0, 1)
    assert tcode[:2].tolist() == [1, 1] and tconst[:2].tolist() == [0.0, 1.0]
    assert tptr.value == 2 and fix.value == 0.0


def test_transfers_and_zero_dropping():
    r32, r64, rf = cells()
    w64, wf = Cell(np.int64, 17), Cell(np.float64, -0.5)
    call(384, cof=TOP, nnz=2, rcof=TOP, rf64=rf.view, wf64=wf.view)
    assert rf.value == -0.5
    call(389, cof=TOP, hassp=1, nelem=2, nidxs=TOP, nnz=2, ptr=TOP, rcof=TOP, rf64=rf.view, ri32=r32.view,
         ri64=r64.view, rnidxs=TOP, rptr=TOP, rsp=TOP, sp=TOP, wf64=wf.view, wi64=w64.view)
    assert (r32.value, r64.value) == (3, 17)
    # element pointers at the top: every element reads the same bounds, so no terms
    w32, x32 = Cell(np.int32, 0), Cell(np.int32, 0)
    assert call(386, cof=TOP, nelem=2, ptr=TOP, rncodeatom=4, rnelem=5, rnnz=6, wf64=wf.view, wi32=w32.view, xcode=TOP,
                xcodeptr=TOP, xi32=x32.view) == (4, 5, 6)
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
    got = call(390, atoms=0, cof=0, elems=0, nelem=2, nidxs=TOP, nterms=0, ptr=0, rcconst=0, rcode=4, rcodeptr=0,
               rcof=4, rf64=rf64, rhassp=1, ri32=ri32, ri64=ri64, rnidxs=0, rptr=8, rsp=4, sp=TOP, wf64=wf64,
               wi32=wi32, wi64=w64.view, xcconst=0, xcode=3, xcodeptr=0, xf64=xf64, xi32=xi32)
    assert got == (2, 2, 2)
    assert ri64[:2].tolist() == [23, 23] and ri64[4:6].tolist() == [23, 23]  # indexes and sparsity
    assert ri32[9:11].tolist() == [1, 2] and ri32[4:6].tolist() == [10, 10] and rf64[4:6].tolist() == [1.0, 2.0]
