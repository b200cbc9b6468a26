"""Position arithmetic of the structure operators is 32-bit and wraps: a
piece position near 2^31 - 1 plus a term, atom or element number near it
goes round to a small negative slot instead of overflowing.  Windows (see
support.cells) make those slots real, so the tests check every slot written,
for the dense slice's box walk (block moves of a run of terms) and for its
element scan."""
from __future__ import annotations

import numpy as np
import pytest

from support.cells import TOP, Window, at
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL


def slice_at_the_top(width: int, coded: bool):
    """A dense 1-D operand of three one-term elements whose term numbers lie
    near the top, sliced [0, width) into counters near the top."""
    wi32, wi64, wf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    ri32, ri64, rf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    sa = TOP - 10  # the operand's first term number
    ptr, shape, nidxs, cof, codeptr, code, cconst = 0, 6, TOP - 1, TOP - 2, TOP - 3, TOP - 4, TOP - 5
    for e in range(4):
        wi32[ptr + e] = sa + e
    wi32[shape] = 3
    for t in range(3):
        wi64[at(nidxs, sa, t)], wf64[at(cof, sa, t)] = 10 + t, 0.5 + t
        wi32[at(codeptr, sa, t)] = TOP - 20 + t
        wi32[at(code, TOP - 20, t)], wf64[at(cconst, TOP - 20, t)] = 1, float(t)
    wi32[at(codeptr, sa, 3)] = TOP - 17
    rnnz, rncodeatom, rnelem = TOP - 6, TOP - 7, TOP - 8
    rptr, rnidxs, rcof, rcodeptr, rcode, rcconst = TOP - 9, TOP - 11, TOP - 12, TOP - 13, TOP - 14, TOP - 15
    for w in (ri32, ri64, rf64):
        w.mark()
    got = call(418, cconst=cconst, code=code, rncodeatom=rncodeatom, codeptr=codeptr, cof=cof,
               first=np.array([0], np.int32), hassp=0, rnelem=rnelem, rnnz=rnnz, last=np.array([width], np.int32),
               ncodeatom=3 if coded else 0, nd=1, nelem=3, nidxs=nidxs, ptr=ptr, rcconst=rcconst, rcode=rcode,
               rcodeptr=rcodeptr, rcof=rcof, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rnidxs=rnidxs, rptr=rptr,
               rsp=0, rst=np.array([1], np.int64), shape=shape, sp=0, st=np.array([1], np.int64), wf64=wf64.view,
               wi32=wi32.view, wi64=wi64.view)
    want32 = {at(rptr, rnelem, e + 1): at(rnnz, e + 1) for e in range(3)}
    want64 = {at(rnidxs, rnnz, t): 10 + t for t in range(3)}
    wantf = {at(rcof, rnnz, t): 0.5 + t for t in range(3)}
    if coded:
        want32.update({at(rcodeptr, rnnz, t + 1): at(rncodeatom, t + 1) for t in range(3)})
        want32.update({at(rcode, rncodeatom, t): 1 for t in range(3)})
        wantf.update({at(rcconst, rncodeatom, t): float(t) for t in range(3)})
    assert got == (at(rncodeatom, 3) if coded else rncodeatom, at(rnelem, 3), at(rnnz, 3))
    assert (ri32.changed(), ri64.changed(), rf64.changed()) == (want32, want64, wantf)


@pytest.mark.parametrize("coded", [False, True])
@pytest.mark.parametrize("width", [pytest.param(3, id="box-walk"), pytest.param(4, id="element-scan")])
def test_dense_slice_positions_wrap_to_the_slots_below_zero(width, coded):
    slice_at_the_top(width, coded)


def test_stacking_sums_wrap_in_32_bits():
    from support.ints import wrap32
    from support.stacks import WorkStacks

    ws = WorkStacks()
    bases = np.asarray([ws.w.put_i32([TOP, 2]), ws.w.put_i32([5, 2])], np.int32)
    assert call(430, axis=0, n=2, nd=2, rd1=1, shape_base=bases, wi32=ws.wi32) == wrap32(TOP + 6)
    d1s = np.asarray([TOP, 3], np.int32)
    assert call(434, acc=2, d1s=d1s, n=2) == wrap32(TOP + 5)
    offset = np.asarray([4, 0], np.int32)
    call(433, d1s=d1s, n=2, offset=offset)
    assert offset.tolist() == [4, wrap32(TOP + 4)]
    counts = np.asarray([TOP, 2], np.int32)
    assert call(431, n=2, ncodeatom=np.zeros(2, np.int32), nelem=counts, nnz=counts, rcoded=1, rncodeatom=1,
                rnelem=0, rnnz=0) == (True, wrap32(1 + TOP + 2), wrap32(TOP + 2), wrap32(TOP + 2))
