"""Position arithmetic of the weighted sums is 32-bit and wraps: a position
near 2^31 - 1 plus an index goes round to the negative side instead of
overflowing (which the sanitized build reports as an error).

The first tests pass every array as a single cell seen through a view of
stride 0 and every position as 2^31 - 1, so any index reaches that cell and
the test checks the last value written and the returned counters.  The
window test lays two records out so that each position plus the index added
to it wraps to a small negative slot of an ordinary array, and checks every
slot written."""
from __future__ import annotations

import numpy as np
import pytest

from support.cells import TOP, Cell, Window, at
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("number", [503, 505, 509])
def test_block_move_at_the_top(number):
    r, w = Cell(np.int32, -1), Cell(np.int32, 9)
    call(number, ri32=r.view, n=3, rstart=TOP, start=TOP, wi32=w.view)
    assert r.value == 9


@pytest.mark.sanitizer_only
def test_counts_at_the_top():
    assert call(507, n=3, start=TOP, init=2, wi32=Cell(np.int32, 3).view) == 54
    # one cell for both lists: two shared indexes and B's third
    assert call(508, anelem=2, bnelem=3, rnelem=TOP, asp=TOP, bsp=TOP, wi64=Cell(np.int64, 5).view) == at(TOP, 3)


@pytest.mark.sanitizer_only
def test_dense_plus_dense_at_the_top():
    # element pointers read the cell at both ends: three empty elements
    ri32, ri64, rf64 = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    wi32, wi64, wf64 = Cell(np.int32, 5), Cell(np.int64, 6), Cell(np.float64, 2.0)
    got = call(504, acconst=TOP, bcconst=TOP, acode=TOP, bcode=TOP, rncodeatom=TOP - 1, acodeptr=TOP, bcodeptr=TOP,
               acof=TOP, bcof=TOP, rnnz=TOP - 2, alpha=1.5, beta=2.5, ancodeatom=1, bncodeatom=0, anidxs=TOP,
               bnidxs=TOP, aptr=TOP, bptr=TOP, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf64.view,
               ri32=ri32.view, ri64=ri64.view, rcoded=1, rnelem=3, rnidxs=TOP, rptr=TOP, wf64=wf64.view,
               wi32=wi32.view, wi64=wi64.view)
    assert got == (TOP - 1, TOP - 2)
    assert (ri32.value, ri64.value, rf64.value) == (TOP - 2, -1, -1.0)


@pytest.mark.sanitizer_only
def test_dense_plus_sparse_at_the_top():
    # B's elements both sit at flat index 1: A's 0, then A's 1 with B's 0,
    # then B's 1 (below A's 2), then A's 2
    ri32, ri64, rf64 = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    wi32, wi64, wf64 = Cell(np.int32, 5), Cell(np.int64, 1), Cell(np.float64, 2.0)
    got = call(506, acconst=TOP, bcconst=TOP, acode=TOP, bcode=TOP, rncodeatom=TOP - 1, acodeptr=TOP, bcodeptr=TOP,
               acof=TOP, bcof=TOP, rnelem=TOP, apos=0, bpos=0, alpha=1.5, beta=2.5, ancodeatom=1, bncodeatom=1,
               anelem=3, bnelem=2, anidxs=TOP, bnidxs=TOP, rnnz=TOP - 2, aptr=TOP, bptr=TOP, rcconst=TOP, rcode=TOP,
               rcodeptr=TOP, rcof=TOP, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rcoded=1, rnidxs=TOP, rptr=TOP,
               bsp=TOP, wf64=wf64.view, wi32=wi32.view, wi64=wi64.view)
    assert got == (TOP - 1, at(TOP, 4), 3, 2, TOP - 2)
    assert (ri32.value, ri64.value, rf64.value) == (TOP - 2, -1, -1.0)


@pytest.mark.sanitizer_only
def test_sparse_plus_sparse_at_the_top():
    ri32, ri64, rf64 = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    wi32, wi64, wf64 = Cell(np.int32, 5), Cell(np.int64, 6), Cell(np.float64, 2.0)
    call(510, acconst=TOP, bcconst=TOP, acode=TOP, bcode=TOP, acodeptr=TOP, bcodeptr=TOP, acof=TOP, bcof=TOP,
         alpha=1.5, beta=2.5, ancodeatom=1, bncodeatom=1, anelem=2, bnelem=3, anidxs=TOP, bnidxs=TOP, aptr=TOP,
         bptr=TOP, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view,
         rcoded=1, rnidxs=TOP, rptr=TOP, rsp=TOP, asp=TOP, bsp=TOP, wf64=wf64.view, wi32=wi32.view, wi64=wi64.view)
    # last writes: the pointer of B's third element (no terms) and its flat index
    assert (ri32.value, ri64.value, rf64.value) == (0, 6, -1.0)


def test_dense_plus_dense_positions_wrap_to_the_slots_below_zero():
    """One element each: A's one coded term (two atoms) weighted 1.5, B's one
    uncoded term weighted -2.0 (zero program in the coded result).  Term and
    atom numbers, piece positions and the result counters are all near the
    top, so every position sum wraps to a slot just below 0."""
    wi32, wi64, wf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    aptr, anidxs, acof, acodeptr, acode, acconst = 0, TOP - 1, TOP - 2, TOP - 3, TOP - 4, TOP - 5
    bptr, bnidxs, bcof = 2, TOP - 6, TOP - 7
    sa, sb, u = TOP - 10, TOP - 30, TOP - 20
    wi32[aptr], wi32[aptr + 1] = sa, sa + 1
    wi32[bptr], wi32[bptr + 1] = sb, sb + 1
    wi64[at(anidxs, sa)], wf64[at(acof, sa)] = 4, 3.0
    wi64[at(bnidxs, sb)], wf64[at(bcof, sb)] = 5, 0.5
    wi32[at(acodeptr, sa)], wi32[at(acodeptr, sa, 1)] = u, u + 2
    wi32[at(acode, u)], wi32[at(acode, u, 1)] = 31, 32
    wf64[at(acconst, u)], wf64[at(acconst, u, 1)] = 0.25, 0.75

    ri32, ri64, rf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    rnidxs, rcof, rcodeptr, rcode, rcconst, rptr = TOP - 8, TOP - 9, TOP - 11, TOP - 12, TOP - 13, 0
    t, a = TOP - 40, TOP - 50  # running term and atom counters
    for w in (ri32, ri64, rf64):
        w.mark()
    got = call(504, acconst=acconst, bcconst=0, acode=acode, bcode=0, rncodeatom=a, acodeptr=acodeptr, bcodeptr=0,
               acof=acof, bcof=bcof, rnnz=t, alpha=1.5, beta=-2.0, ancodeatom=2, bncodeatom=0, anidxs=anidxs,
               bnidxs=bnidxs, aptr=aptr, bptr=bptr, rcconst=rcconst, rcode=rcode, rcodeptr=rcodeptr, rcof=rcof,
               rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rcoded=1, rnelem=1, rnidxs=rnidxs, rptr=rptr,
               wf64=wf64.view, wi32=wi32.view, wi64=wi64.view)
    a1 = a + 4  # after A's two atoms and its suffix
    assert got == (a1 + 1, t + 2)
    assert ri64.changed() == {at(rnidxs, t): 4, at(rnidxs, t + 1): 5}
    assert rf64.changed() == {
        at(rcof, t): 4.5, at(rcof, t + 1): -1.0,
        at(rcconst, a): 0.25, at(rcconst, a + 1): 0.75, at(rcconst, a + 2): 1.5,  # the slot beside the 5 stays
        at(rcconst, a1): 0.0,
    }
    assert ri32.changed() == {
        at(rcode, a): 31, at(rcode, a + 1): 32, at(rcode, a + 2): 2, at(rcode, a + 3): 5, at(rcode, a1): 2,
        at(rcodeptr, t, 1): a1, at(rcodeptr, t + 1, 1): a1 + 1,
        rptr + 1: t + 2,
    }
