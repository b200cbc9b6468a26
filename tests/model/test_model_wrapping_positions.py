"""Position and counter arithmetic of the model kernels is 32-bit and wraps.

Two kinds of fixture:

- A position near 2^31 - 1 plus an index goes round to the negative side.
  Such an index reaches no real array, so the arrays it reaches are a single
  cell seen through a view of stride 0: any index, wrapped or not, reaches
  that cell, and what a call leaves there is the value of its last write.
- A position of -2^31 plus an index read from the host's data that is
  itself near -2^31 goes round to a small index, which a plain array holds:
  the test then sees exactly which slots were read.  A sum done in 64 bits
  instead would reach 2^32 slots before the array.
"""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.cells import TOP, Cell

BOTTOM = -(2**31)


def low(p):
    """An index that, added to the position BOTTOM, wraps round to p."""
    return BOTTOM + p


# ------------------------------------------------------ parameter code store


def coded_source():
    """One element of three terms on plain stacks, read through positions of
    BOTTOM: its pointers at 0..1, term j's atom bounds at 4 + j, opcodes and
    constants at 10..13, variable indexes at 4 + j.  Term 0 is the lone
    constant (2, c) and is skipped; term 1 is (1, 1.5), (4) on variable -9,
    term 2 is (1, 3.5) on variable 17."""
    s32 = np.full(16, -1, np.int32)
    s32[0:2] = [low(4), low(7)]
    s32[4:8] = [low(10), low(11), low(13), low(14)]
    s32[10:14] = [2, 1, 4, 1]
    s64 = np.full(8, -1, np.int64)
    s64[4:7] = [99, -9, 17]
    sf = np.full(16, -1.0)
    sf[10:14] = [0.5, 1.5, 2.5, 3.5]
    pos = dict(ptr=0, codeptr=BOTTOM, code=BOTTOM, nidxs=BOTTOM, cconst=BOTTOM)
    return s32, s64, sf, pos


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("number", [24, 28, 66, 72, 87, 94, 101, 39])
def test_count_reads_terms_and_opcodes_through_wrapped_positions(number):
    s32, _, _, pos = coded_source()
    args = dict(centry=TOP, code=pos["code"], codeptr=pos["codeptr"], ptr=0, rncodeatom=TOP - 2)
    args["wi32" if number in (24, 28) else "ri32"] = s32
    if number != 39:
        args["nelem"] = 1
    # two stored entries of 2 and 1 atoms, the counters wrapping past the top
    assert call(number, **args) == (BOTTOM + 1, BOTTOM)
    # element pointers at the top: both bounds read the one cell, no terms
    cell = Cell(np.int32, 5)
    args["wi32" if number in (24, 28) else "ri32"] = cell.view
    args["ptr"] = TOP
    if number != 39:
        args["nelem"] = 3
    assert call(number, **args) == (TOP, TOP - 2)


class Sink:
    """Store arrays whose entry-indexed pieces are cells (the entry counter
    starts at the top) and whose atom-indexed pieces are plain arrays."""

    def __init__(self):
        self.codeptr = Cell(np.int32, -5)
        self.codenidx = Cell(np.int64, -5)
        self.code = np.full(4, -1, np.int32)
        self.cconst = np.full(4, -1.0)
        self.coderowptrb = np.array([0, 0, 5], np.int32)
        self.coderowptre = np.array([0, 0, 9], np.int32)

    def args(self):
        return dict(natconmap_cconst=self.cconst, natconmap_code=self.code, natconmap_codenidx=self.codenidx.view,
                    natconmap_codeptr=self.codeptr.view, natconmap_coderowptrb=self.coderowptrb,
                    natconmap_coderowptre=self.coderowptre)

    def check(self):
        assert self.code.tolist() == [1, 4, 1, -1]
        assert self.cconst.tolist() == [1.5, 2.5, 3.5, -1.0]
        assert self.codeptr.value == 3 and self.codenidx.value == 17  # the last entry's
        assert (self.coderowptrb[2], self.coderowptre[2]) == (TOP, BOTTOM + 1)


def store_call(number, sink, s32, s64, sf, pos, **extra):
    stacks = dict(wi32=s32, wi64=s64, wf64=sf) if number in (25, 29) else dict(ri32=s32, ri64=s64, rf64=sf)
    return call(number, cconst=pos["cconst"], centry=TOP, code=pos["code"], codeatom=0,
                      codeptr=pos["codeptr"], nelem=1, nidxs=pos["nidxs"], nonneg=0, ptr=pos["ptr"],
                      **sink.args(), **stacks, **extra)


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("number", [25, 29])
def test_operand_store_through_wrapped_positions(number):
    s32, s64, sf, pos = coded_source()
    sink = Sink()
    got = store_call(number, sink, s32, s64, sf, pos, conidxs=np.array([2], np.int32), natconmap_nlive=TOP)
    assert got == (BOTTOM + 1, 3, TOP - 4, True)  # the old run [5, 9) given up
    sink.check()


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("number", [67, 88, 95, 102])
def test_result_store_through_wrapped_positions(number):
    s32, s64, sf, pos = coded_source()
    sink = Sink()
    got = store_call(number, sink, s32, s64, sf, pos, nativeidxs=np.array([2], np.int32))
    assert got == (BOTTOM + 1, 3, True)
    sink.check()


@pytest.mark.sanitizer_only
def test_gated_store_through_wrapped_positions():
    s32, s64, sf, pos = coded_source()
    sink = Sink()
    got = store_call(73, sink, s32, s64, sf, pos, cdelta=3, natconmap_nlive=TOP - 1,
                     nativeidxs=np.array([2], np.int32))
    assert got == (BOTTOM + 1, 3, BOTTOM + 1, True)
    sink.check()


def test_row_code_copy_through_wrapped_positions():
    s32, s64, sf, pos = coded_source()
    rcode = np.full(4, -1, np.int32)
    rcconst = np.full(4, -1.0)
    rcodeptr = np.full(4, -1, np.int32)
    rcodenidx = np.full(3, -1, np.int64)
    got = call(40, cconst=pos["cconst"], code=pos["code"], codeptr=pos["codeptr"], nidxs=pos["nidxs"],
                     nonneg=0, ptr=0, rcconst=rcconst, rcode=rcode, rcodenidx=rcodenidx, rcodeptr=rcodeptr,
                     rf64=sf, ri32=s32, ri64=s64)
    assert got is True
    assert rcode.tolist() == [1, 4, 1, -1] and rcconst.tolist() == [1.5, 2.5, 3.5, -1.0]
    assert rcodeptr.tolist() == [-1, 2, 3, -1] and rcodenidx.tolist() == [-9, 17, -1]


# ------------------------------------------------------- row code evaluation


@pytest.mark.sanitizer_only
def test_entry_rows_written_past_the_top():
    subi = Cell(np.int32, -5)
    b = np.array([0, 4], np.int32)
    e = np.array([1, 6], np.int32)
    # row 0 at TOP - 1, row 1 at TOP and BOTTOM
    assert call(17, natconmap_coderowptrb=b, natconmap_coderowptre=e, ncon=2, nent=TOP - 1,
                      subi=subi.view) == BOTTOM + 1
    assert subi.value == 1


@pytest.mark.sanitizer_only
def test_row_code_evaluation_with_the_stack_and_output_at_the_top():
    # (2, 3.0), (2, 4.0), (5): the two pushes land at TOP and BOTTOM, both the
    # cell, so the product is 4 * 4; the bottom slot is that cell too
    xf64 = Cell(np.float64, -1.0)
    subj, val = Cell(np.int32, 0), Cell(np.float64, 0.0)
    code = np.array([2, 2, 5], np.int32)
    cconst = np.array([3.0, 4.0, 0.0])
    codeptr = np.array([0, 3], np.int32)
    codenidx = np.array([-4], np.int64)
    got = call(18, cconst=cconst, code=code, codenidx=codenidx, codeptr=codeptr, nent=TOP, nrows=1,
                     param_value=np.zeros(1), rowptrb=np.array([0], np.int32), rowptre=np.array([1], np.int32),
                     stackbase=TOP, stackdepth=0, subj=subj.view, val=val.view, xf64=xf64.view)
    assert got == (BOTTOM, 0)
    assert (subj.value, val.value, xf64.value) == (-4, 16.0, 16.0)
    # a first entry starting at a depth of BOTTOM + 1 on a stack based at
    # BOTTOM: the sum of its two pushes goes to slot BOTTOM + 1
    xf64 = Cell(np.float64, -1.0)
    code = np.array([2, 2, 8], np.int32)
    cconst = np.array([3.0, 4.0, 2.0])
    got = call(18, cconst=cconst, code=code, codenidx=codenidx, codeptr=codeptr, nent=0, nrows=1,
                     param_value=np.zeros(1), rowptrb=np.array([0], np.int32), rowptre=np.array([1], np.int32),
                     stackbase=BOTTOM, stackdepth=BOTTOM + 1, subj=subj.view, val=val.view, xf64=xf64.view)
    assert got == (1, 0)
    assert val.value == 8.0  # both pushes write the cell: 4 + 4


# ------------------------------------------------------------ shape products


@pytest.mark.sanitizer_only
def test_stack_shape_products_past_the_top():
    ri32 = Cell(np.int32, 2)
    # entries TOP - 1, TOP and BOTTOM: three factors 2
    assert call(35, count=3, ri32=ri32.view, rshape=TOP - 1) == 24
    assert call(68, count=3, init=5, ri32=ri32.view, rshape=TOP - 1) == 40


# ------------------------------------------------------------- solver rows


@pytest.mark.sanitizer_only
def test_linear_rows_fill_through_wrapped_positions():
    # terms low(4), low(5), low(6): variables 7, -2 (skipped), 0 at 4..6 of the
    # int64 stack, coefficients at 4..6; the row has a linear slack 3
    wi32 = np.array([low(4), low(7)], np.int32)
    wi64 = np.array([-1, -1, -1, -1, 7, -2, 0], np.int64)
    wf64 = np.array([-1.0, -1.0, -1.0, -1.0, 1.5, 2.5, 3.5])
    slack = np.array([0, 4], np.int64)
    rsubj, rcof = Cell(np.int32, -5), Cell(np.float64, -5.0)
    # cof conidxs count natconmap_slackidx nelem nidxs ptr rcof rsubj wf64 wi32 wi64
    got = call(22, cof=BOTTOM, conidxs=np.array([1], np.int32), count=TOP - 1, natconmap_slackidx=slack, nelem=1,
               nidxs=BOTTOM, ptr=0, rcof=rcof.view, rsubj=rsubj.view, wf64=wf64, wi32=wi32, wi64=wi64)
    assert got == BOTTOM + 1  # three entries from TOP - 1
    assert (rsubj.value, rcof.value) == (3, -1.0)  # the slack entry last


@pytest.mark.sanitizer_only
def test_coefficient_matrices_through_wrapped_positions():
    # one row of two matrix terms (flat entries 0 and 1 of solver matrix 3)
    # and a linear one; headers and entries written from the top
    ri32 = np.array([low(4), low(7)], np.int32)
    ri64 = np.array([-1, -1, -1, -1, -1, -2, 5], np.int64)
    rf64 = np.array([-1.0, -1.0, -1.0, -1.0, 2.0, 6.0, 9.0])
    cells = {name: Cell(dt, -5) for name, dt in [("barsubj", np.int32), ("matdim", np.int32), ("matnnz", np.int64),
                                                 ("matsubi", np.int32), ("matsubj", np.int32)]}
    matcof = Cell(np.float64, -5.0)
    ptr = np.array([7, -1], np.int64)
    got = call(76, barnnz=TOP - 1, barnum=TOP, barsubj=cells["barsubj"].view, cof=BOTTOM, matcof=matcof.view,
               matdim=cells["matdim"].view, matnnz=cells["matnnz"].view, matsubi=cells["matsubi"].view,
               matsubj=cells["matsubj"].view, natbarvar_dim=np.array([0, 0, 0, 2], np.int32),
               natbarvar_i=np.array([0, 1], np.int32), natbarvar_idx=np.array([3, 3], np.int32),
               natbarvar_j=np.array([0, 0], np.int32), nidxs=BOTTOM, nrows=1, ptr=ptr, ptrpos=0, rf64=rf64, ri32=ri32,
               ri64=ri64)
    assert got == (BOTTOM, BOTTOM)  # two entries from TOP - 1, one header from TOP
    assert {name: c.value for name, c in cells.items()} == dict(barsubj=3, matdim=2, matnnz=2, matsubi=1, matsubj=0)
    assert matcof.value == 3.0  # the off-diagonal entry (1, 0), halved
    assert ptr.tolist() == [7, BOTTOM]


# ----------------------------------------------- solution values and maps


@pytest.mark.sanitizer_only
def test_row_activities_written_past_the_top():
    res = Cell(np.float64, -5.0)
    slack = np.array([0, 2, -1], np.int64)
    # barx n natconmap_slackidx nativeidxs off res xc xx
    call(11, barx=np.array([8.0]), n=3, natconmap_slackidx=slack, nativeidxs=np.array([0, 1, 2], np.int32),
         off=TOP - 1, res=res.view, xc=np.array([1.0]), xx=np.array([0.0, 4.0]))
    assert res.value == 8.0  # row 2 (matrix entry 0) at BOTTOM


@pytest.mark.sanitizer_only
def test_matrix_tables_past_the_top():
    dim = Cell(np.int32, 0)
    call(2, d=6, n=3, natbarvar_dim=dim.view, start=TOP - 1)
    assert dim.value == 6
    ptr = Cell(np.int64, 10)
    # barlen d firstmat n natbarvar_i natbarvar_idx natbarvar_j natbarvar_ptr start
    call(3, barlen=4, d=0, firstmat=TOP - 1, n=2, natbarvar_i=None, natbarvar_idx=None, natbarvar_j=None,
         natbarvar_ptr=ptr.view, start=TOP)
    assert ptr.value == 18  # two steps of 4 along the chain, slots TOP and BOTTOM
