"""Position arithmetic of the column orders and the constant matrix products
is 32-bit and wraps: a position near 2^31 - 1 plus an index goes round to
the negative side instead of overflowing (which the sanitized build reports
as an error).

The first tests pass every array as a single cell seen through a view of
stride 0 and every position as 2^31 - 1, so any index reaches that cell and
the test checks the last value written and the returned counters.  The
window tests lay a small record out so that each position plus the index
added to it wraps to a small negative slot of an ordinary array, and check
every slot written."""
from __future__ import annotations

import numpy as np
import pytest

from support.cells import TOP, Cell, Window, at
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL

# ------------------------------------------------- column index and orders


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("number", [339, 347, 364])
def test_clear_at_the_top(number):
    x = Cell(np.int32, 7)
    call(number, colcount=3, colptr=TOP, xi32=x.view)
    assert x.value == 0


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("number", [340, 348, 365])
def test_count_at_the_top(number):
    keys, x = Cell(np.int64, 7), Cell(np.int32, 0)
    if number == 340:  # colcount colptr count sp wi64 xi32
        call(number, colcount=5, colptr=TOP, count=3, sp=TOP, wi64=keys.view, xi32=x.view)
    else:  # pcols pnnz pptr psp xi32 xi64
        call(number, pcols=5, pnnz=3, pptr=TOP, psp=TOP, xi32=x.view, xi64=keys.view)
    assert x.value == 3


@pytest.mark.sanitizer_only
def test_prefix_sums_at_the_top():
    for number in (341, 366):
        x = Cell(np.int32, 1)
        call(number, colcount=3, colptr=TOP, xi32=x.view)
        assert x.value == 8  # three doublings
    x = Cell(np.int32, 1)
    call(349, nslot=4, pptr=TOP, xi32=x.view)
    assert x.value == 8


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("number", [342, 350, 367])
def test_scatter_at_the_top(number):
    # Pointers and entry list share the cell: each key writes its number,
    # then the cursor slot + 1, so the cell ends at its start plus count.
    keys, x = Cell(np.int64, 7), Cell(np.int32, 5)
    if number == 342:
        call(number, colcount=5, colperm=TOP, colptr=TOP, count=3, sp=TOP, wi64=keys.view, xi32=x.view)
    else:
        call(number, pcols=5, pnnz=3, pperm=TOP, pptr=TOP, psp=TOP, xi32=x.view, xi64=keys.view)
    assert x.value == 8


@pytest.mark.sanitizer_only
def test_record_column_index_at_the_top():
    # d = 3 read at shape + 1; clear, count two keys, three doublings, then
    # two scatter steps: 0, 2, 16, 18.
    shape, keys, x = Cell(np.int32, 3), Cell(np.int64, 7), Cell(np.int32, 9)
    call(375, nelem=2, shape=TOP, sp=TOP, wi32=shape.view, wi64=keys.view, xi32=x.view, xperm=TOP, xptr=TOP)
    assert x.value == 18


@pytest.mark.sanitizer_only
def test_column_orders_at_the_top():
    # one column: the entry list, then the two pointers, nnz last
    w, msubj = Cell(np.int32, 9), Cell(np.int32, 0)
    call(487, colcount=1, colprefix=1, colptr=TOP, msubj=msubj.view, nnz=3, perm=TOP, wi32=w.view)
    assert w.value == 3
    # the sorting branches end with the shift back's slot 0
    w, msubj = Cell(np.int32, 9), Cell(np.int32, 1)
    call(487, colcount=2, colprefix=2, colptr=TOP, msubj=msubj.view, nnz=3, perm=TOP, wi32=w.view)
    assert w.value == 0
    x = Cell(np.int32, 9)
    call(468, clearcount=-1, clearpos=TOP, colptr=TOP, mdim1=2, mnnz=2, mslot=TOP, msubj=msubj.view, xi32=x.view)
    assert x.value == 0
    x, keys = Cell(np.int32, 9), Cell(np.int64, 7)
    call(478, colcount=3, colperm=TOP, colptr=TOP, nelem=2, sp=TOP, wi64=keys.view, xi32=x.view)
    assert x.value == 0
    x = Cell(np.int32, 7)
    call(473, n=2, xi32=x.view, xptr=TOP)
    assert x.value == 0


def test_scatter_entry_positions_wrap_to_the_slot_below_zero():
    # Cursors near the top: the entry list position colperm + cursor wraps.
    x = Window(np.int32, I32_FILL)
    x[0], x[1] = TOP - 20, TOP - 10  # cursors of columns 0 and 1
    keys = np.array([3, 4], np.int64)  # columns 1, 0
    x.mark()
    call(342, colcount=2, colperm=TOP - 1, colptr=0, count=2, sp=0, wi64=keys, xi32=x.view)
    assert x.changed() == {at(TOP - 1, TOP - 10): 0, at(TOP - 1, TOP - 20): 1, 0: TOP - 19, 1: TOP - 9}


# ------------------------------------------------- products E·M and scalar·M


@pytest.mark.sanitizer_only
def test_scalar_times_matrix_at_the_top():
    ri32, ri64, rf64 = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    wi32, wi64, wf64 = Cell(np.int32, 4), Cell(np.int64, 11), Cell(np.float64, 2.0)
    msubi, msubj, mval = Cell(np.int32, 2), Cell(np.int32, 2), Cell(np.float64, 1.5)
    # two entries of M, two coded terms each (no own atoms: both code
    # pointers read the cell), so 4 terms and 8 suffix atoms
    got = call(466, cconst=TOP, code=TOP, codepos=TOP, codeptr=TOP, cof=TOP, mdim1=3, mnnz=2, msubi=msubi.view,
               msubj=msubj.view, mval=mval.view, ncodeatom=1, nidxs=TOP, nnz=2, nnzpos=TOP, rcconst=TOP, rcode=TOP,
               rcodeptr=TOP, rcof=TOP, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rnidxs=TOP, rptr=TOP, rsp=TOP,
               wf64=wf64.view, wi32=wi32.view, wi64=wi64.view)
    assert got == (at(TOP, 8), at(TOP, 4))
    # last writes: the element pointer, the flat index 2·3 + 2, the suffix constant
    assert (ri32.value, ri64.value, rf64.value) == (at(TOP, 4), 8, 1.5)


def sparse_e_cells():
    """E's one row run: three stored elements at flat index 6 (row 1,
    column 2 with dim1 = 4), each meeting M's row 2 in column 1."""
    return dict(msubi=Cell(np.int32, 2), msubj=Cell(np.int32, 1), mval=Cell(np.float64, 1.5),
                wi32=Cell(np.int32, 5), wi64=Cell(np.int64, 6), wf64=Cell(np.float64, 2.0), xi32=Cell(np.int32, 0))


@pytest.mark.sanitizer_only
def test_sparse_e_times_matrix_at_the_top():
    c = sparse_e_cells()
    got = call(469, codeptr=TOP, dim1=4, mnnz=3, morder=TOP, msubi=c["msubi"].view, msubj=c["msubj"].view,
               mval=c["mval"].view, ncodeatom=1, nelem=3, ptr=TOP, rncodeatom=TOP, rnelem=TOP, rnnz=2**40, sp=TOP,
               wi32=c["wi32"].view, wi64=c["wi64"].view, xi32=c["xi32"].view)
    assert got == (TOP, at(TOP, 1), 2**40)  # one element; the cell's terms are empty
    ri32, ri64, rf64 = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    got = call(470, cconst=TOP, code=TOP, codepos=TOP, codeptr=TOP, cof=TOP, dim1=4, elempos=TOP, epos=0, mdim1=5,
               mnnz=3, morder=TOP, msubi=c["msubi"].view, msubj=c["msubj"].view, mval=c["mval"].view, ncodeatom=1,
               nelem=3, nidxs=TOP, nnzpos=TOP - 1, ptr=TOP, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP,
               rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rnidxs=TOP, rptr=TOP, rsp=TOP, sp=TOP,
               wf64=c["wf64"].view, wi32=c["wi32"].view, wi64=c["wi64"].view, xi32=c["xi32"].view)
    assert got == (TOP, at(TOP, 1), 3, TOP - 1)
    assert (ri32.value, ri64.value, rf64.value) == (TOP - 1, 1 * 5 + 1, -1.0)


@pytest.mark.sanitizer_only
def test_dense_e_times_matrix_at_the_top():
    msubi, mval = Cell(np.int32, 0), Cell(np.float64, 1.5)
    wi32, wi64, wf64, xi32 = Cell(np.int32, 5), Cell(np.int64, 6), Cell(np.float64, 2.0), Cell(np.int32, 0)
    # column runs read the cell at both ends, so no element is met
    got = call(471, codeptr=TOP, dim0=2, dim1=4, mcolptr=TOP, mdim1=3, morder=TOP, msubi=msubi.view, ncodeatom=1,
               ptr=TOP, rncodeatom=TOP - 5, rnnz=TOP - 6, wi32=wi32.view, xi32=xi32.view)
    assert got == (TOP - 5, TOP - 6)
    ri32, ri64, rf64 = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    got = call(472, cconst=TOP, code=TOP, codepos=TOP, codeptr=TOP, cof=TOP, dim0=2, dim1=4, mcolptr=TOP, mdim1=3,
               morder=TOP, msubi=msubi.view, mval=mval.view, nidxs=TOP, nnzpos=TOP - 1, ptr=TOP, rcconst=TOP,
               rcode=TOP, rcodeptr=TOP, rcof=TOP, relempos=TOP, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view,
               rncodeatom=1, rnidxs=TOP, rptr=TOP, rsp=TOP, wf64=wf64.view, wi32=wi32.view, wi64=wi64.view,
               xi32=xi32.view)
    assert got == (TOP, TOP - 1, at(TOP, 6))  # every one of the 2·3 elements closed
    assert (ri32.value, ri64.value, rf64.value) == (TOP - 1, 1 * 3 + 2, -1.0)


def test_dense_e_times_matrix_positions_wrap_to_the_slots_below_zero():
    """E dense 1 x 2, M 2 x 1 with its one entry (1, 0) = 2.5: R's element
    (0, 0) holds E[0, 1]'s two coded terms (one and two atoms) scaled by 2.5.
    Every piece position is near the top and every index added to it too,
    so each sum wraps to a slot just below 0."""
    msubi, mval = np.array([1], np.int32), np.array([2.5])
    xi32 = Window(np.int32, I32_FILL)
    mcolptr, morder = 0, TOP - 1
    xi32[0], xi32[1] = TOP - 20, TOP - 19  # column 0's run: list position TOP - 20
    xi32[at(morder, TOP - 20)] = 0  # ... which holds M's entry 0
    wi32, wi64, wf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    ptr, nidxs, cof, codeptr, code, cconst = 0, TOP - 1, TOP - 2, TOP - 3, TOP - 4, TOP - 5
    s0 = TOP - 30  # E[0, 1] (element 1) owns terms s0, s0 + 1
    wi32[ptr + 1], wi32[ptr + 2] = s0, s0 + 2
    wi64[at(nidxs, s0)], wi64[at(nidxs, s0 + 1)] = 7, 8
    wf64[at(cof, s0)], wf64[at(cof, s0 + 1)] = 1.0, -3.0
    u0 = TOP - 50  # term s0 has atom u0, term s0 + 1 atoms u0 + 1, u0 + 2
    for j, u in enumerate((u0, u0 + 1, u0 + 3)):
        wi32[at(codeptr, s0, j)] = u
    for j, (op, c) in enumerate([(11, 0.25), (12, 0.5), (13, 0.75)]):
        wi32[at(code, u0, j)] = op
        wf64[at(cconst, u0, j)] = c

    na, nt = call(471, codeptr=codeptr, dim0=1, dim1=2, mcolptr=mcolptr, mdim1=1, morder=morder, msubi=msubi,
                  ncodeatom=1, ptr=ptr, rncodeatom=TOP - 3, rnnz=TOP - 1, wi32=wi32.view, xi32=xi32.view)
    assert (na, nt) == (at(TOP - 3, 3 + 2 * 2), at(TOP - 1, 2))  # both counters wrap

    ri32, ri64, rf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    rptr, rsp, rnidxs, rcof, rcode, rcconst, rcodeptr = TOP - 6, TOP - 7, TOP - 8, TOP - 9, TOP - 10, TOP - 12, TOP - 11
    codepos, nnzpos, relempos = TOP - 60, TOP - 70, TOP - 80
    for w in (ri32, ri64, rf64):
        w.mark()
    got = call(472, cconst=cconst, code=code, codepos=codepos, codeptr=codeptr, cof=cof, dim0=1, dim1=2,
               mcolptr=mcolptr, mdim1=1, morder=morder, msubi=msubi, mval=mval, nidxs=nidxs, nnzpos=nnzpos, ptr=ptr,
               rcconst=rcconst, rcode=rcode, rcodeptr=rcodeptr, rcof=rcof, relempos=relempos, rf64=rf64.view,
               ri32=ri32.view, ri64=ri64.view, rncodeatom=1, rnidxs=rnidxs, rptr=rptr, rsp=rsp, wf64=wf64.view,
               wi32=wi32.view, wi64=wi64.view, xi32=xi32.view)
    a1, a2 = codepos + 3, codepos + 7  # atom positions after each copied term
    assert got == (a2, nnzpos + 2, relempos + 1)
    assert ri64.changed() == {at(rnidxs, nnzpos): 7, at(rnidxs, nnzpos + 1): 8, at(rsp, relempos): 0}
    assert rf64.changed() == {
        at(rcof, nnzpos): 2.5, at(rcof, nnzpos + 1): -7.5,
        at(rcconst, codepos): 0.25, at(rcconst, codepos + 1): 2.5,  # the slot beside the 5 stays
        at(rcconst, a1): 0.5, at(rcconst, a1 + 1): 0.75, at(rcconst, a1 + 2): 2.5,
    }
    assert ri32.changed() == {
        at(rcode, codepos): 11, at(rcode, codepos + 1): 2, at(rcode, codepos + 2): 5,
        at(rcode, a1): 12, at(rcode, a1 + 1): 13, at(rcode, a1 + 2): 2, at(rcode, a1 + 3): 5,
        at(rcodeptr, nnzpos, 1): a1, at(rcodeptr, nnzpos + 1, 1): a2,
        at(rptr, relempos, 1): nnzpos + 2,
    }


# ------------------------------------------------------ products M·E


@pytest.mark.sanitizer_only
def test_matrix_times_expression_at_the_top():
    msubi, msubj, mval = Cell(np.int32, 0), Cell(np.int32, 1), Cell(np.float64, 1.5)
    wi32, wi64, wf64, xi32 = Cell(np.int32, 5), Cell(np.int64, 6), Cell(np.float64, 2.0), Cell(np.int32, 0)
    # sparse E: each column run of E reads the cell at both ends, so nothing meets
    got = call(479, codeptr=TOP, dim1=3, eorder=TOP, eptr=TOP, mdim0=2, mhassp=1, mnnz=2, msubi=msubi.view,
               msubj=msubj.view, ncodeatom=1, nnz=4, ptr=TOP, rncodeatom=TOP - 1, rnelem=TOP - 2, rnnz=2**40, sp=TOP,
               wi32=wi32.view, wi64=wi64.view, xi32=xi32.view)
    assert got == (TOP - 1, TOP - 2, 2**40)
    # dense E: M's one row run of two entries gives dim1 = 3 elements
    got = call(480, codeptr=TOP, dim1=3, mdim0=2, mhassp=1, mnnz=2, msubi=msubi.view, msubj=msubj.view, ncodeatom=1,
               nnz=4, ptr=TOP, rncodeatom=TOP - 1, rnelem=TOP, rnnz=2**40, wi32=wi32.view)
    assert got == (TOP - 1, at(TOP, 3), 2**40)
    ri32, ri64, rf64 = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    call(481, cconst=TOP, code=TOP, codeptr=TOP, cof=TOP, dim1=3, eorder=TOP, eptr=TOP, mnnz=2, msubi=msubi.view,
         msubj=msubj.view, mval=mval.view, nidxs=TOP, ptr=TOP, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP,
         rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rncodeatom=1, rnidxs=TOP, rptr=TOP, rsp=TOP, sp=TOP,
         wf64=wf64.view, wi32=wi32.view, wi64=wi64.view, xi32=xi32.view)
    assert (ri32.value, ri64.value, rf64.value) == (-1, -1, -1.0)
    got = call(483, cconst=TOP, code=TOP, codepos=TOP, codeptr=TOP, cof=TOP, dim1=3, elempos=TOP, mnnz=2, mpos=0,
               msubi=msubi.view, msubj=msubj.view, mval=mval.view, nidxs=TOP, nnzpos=TOP - 1, ptr=TOP, rcconst=TOP,
               rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rncodeatom=1,
               rnidxs=TOP, rptr=TOP, rsp=TOP, wf64=wf64.view, wi32=wi32.view, wi64=wi64.view)
    assert got == (TOP, at(TOP, 3), 2, TOP - 1)
    assert (ri32.value, ri64.value, rf64.value) == (TOP - 1, 0 * 3 + 2, -1.0)


def test_matrix_times_sparse_e_positions_wrap_to_the_slots_below_zero():
    """M 1 x 1 with entry (0, 0) = 2.0 times sparse E 1 x 1 whose one stored
    element (number TOP - 30) has one coded term of two atoms.  Column run,
    entry list, element, term and atom positions are all near the top and
    wrap; the build writes R from position 0 of each piece."""
    msubi, msubj, mval = np.array([0], np.int32), np.array([0], np.int32), np.array([2.0])
    xi32 = Window(np.int32, I32_FILL)
    eptr, eorder = 0, TOP - 1
    xi32[eptr], xi32[eptr + 1] = TOP - 20, TOP - 19  # column 0's run: list position TOP - 20
    x = TOP - 30
    xi32[at(eorder, TOP - 20)] = x
    wi32, wi64, wf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    sp, ptr, codeptr, nidxs, cof, code, cconst = TOP - 2, TOP - 3, TOP - 4, TOP - 5, TOP - 6, TOP - 7, TOP - 8
    wi64[at(sp, x)] = 0  # flat index: row 0, column 0
    s = TOP - 40
    wi32[at(ptr, x)], wi32[at(ptr, x, 1)] = s, s + 1
    u = TOP - 60
    wi32[at(codeptr, s)], wi32[at(codeptr, s, 1)] = u, u + 2
    wi64[at(nidxs, s)] = 9
    wf64[at(cof, s)] = 1.5
    wi32[at(code, u)], wi32[at(code, u, 1)] = 21, 22
    wf64[at(cconst, u)], wf64[at(cconst, u, 1)] = 0.125, 0.375

    got = call(479, codeptr=codeptr, dim1=1, eorder=eorder, eptr=eptr, mdim0=1, mhassp=1, mnnz=1, msubi=msubi,
               msubj=msubj, ncodeatom=1, nnz=1, ptr=ptr, rncodeatom=TOP - 2, rnelem=TOP, rnnz=5, sp=sp, wi32=wi32.view,
               wi64=wi64.view, xi32=xi32.view)
    assert got == (at(TOP - 2, 2 + 2), at(TOP, 1), 6)

    ri32, ri64, rf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    for w in (ri32, ri64, rf64):
        w.mark()
    # rcconst rcode rcodeptr rcof ... rncodeatom rnidxs rptr rsp
    call(481, cconst=cconst, code=code, codeptr=codeptr, cof=cof, dim1=1, eorder=eorder, eptr=eptr, mnnz=1,
         msubi=msubi, msubj=msubj, mval=mval, nidxs=nidxs, ptr=ptr, rcconst=4, rcode=3, rcodeptr=8, rcof=2,
         rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rncodeatom=4, rnidxs=1, rptr=10, rsp=2, sp=sp, wf64=wf64.view,
         wi32=wi32.view, wi64=wi64.view, xi32=xi32.view)
    assert ri64.changed() == {1: 9, 2: 0}
    assert rf64.changed() == {2: 3.0, 4: 0.125, 5: 0.375, 6: 2.0}
    assert ri32.changed() == {3: 21, 4: 22, 5: 2, 6: 5, 9: 4, 11: 1}
