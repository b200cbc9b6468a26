"""Positions of the parameter products wrap in 32 bits: result positions
and running counters near 2^31 - 1 plus a term, atom or element number go
round to small negative slots of a Window instead of overflowing (which the
sanitized build reports), and the returned counters wrap the same way."""
import numpy as np
import pytest

from support.cells import TOP, Window, at
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL

# E: one dense element (at flat 0) holding one term on variable 42, cof 1.5,
# coded or not; A / the pattern: one entry at flat 0 with value index 3.
P = 3


def operand(coded):
    wi32 = np.array([0, 1, 0, 2, 1, 4], np.int32)  # ptr at 0; codeptr at 2; code at 4 (two atoms)
    wi64 = np.array([42], np.int64)
    wf64 = np.array([1.5, 2.0, 0.0])  # cof at 0; cconst at 1
    return dict(ptr=0, codeptr=2, code=4, cof=0, cconst=1, nidxs=0, ncodeatom=2 if coded else 0,
                wi32=wi32, wi64=wi64, wf64=wf64)


def expected_writes(coded, rcode, rcconst, rcodeptr, rnidxs, rcof, codepos, nnzpos, write_cof=True):
    """The slots the product term of E's term times parameter P occupies,
    from the wrapped sums of positions and counters."""
    i32, i64, f64 = {}, {}, {}
    atoms = [(2, 1.5)] + ([(1, 2.0), (4, 0.0), (3, None)] if coded else []) + [(1, float(P)), (5, None)]
    for k, (op, c) in enumerate(atoms):
        a = at(codepos, k)
        i32[at(rcode, a)] = op
        if c is not None:
            f64[at(rcconst, a)] = c
    end = at(codepos, len(atoms))
    i32[at(rcodeptr, nnzpos, 1)] = end
    i64[at(rnidxs, nnzpos)] = 42
    if write_cof:
        f64[at(rcof, nnzpos)] = 0.0
    return i32, i64, f64, end


def windows():
    return Window(np.int32, I32_FILL, 128), Window(np.int64, I64_FILL, 128), Window(np.float64, F64_FILL, 128)


POSITIONS = dict(rcode=TOP - 2, rcconst=TOP - 30, rcodeptr=TOP - 60, rnidxs=TOP - 5, rcof=TOP - 70)
COUNTERS = dict(codepos=TOP - 7, nnzpos=TOP - 3)


@pytest.mark.parametrize("coded", [False, True])
@pytest.mark.parametrize("kernel", [363, 358, 371, 374])
def test_term_positions_wrap(kernel, coded):
    e = operand(coded)
    ri32, ri64, rf64 = windows()
    for w in (ri32, ri64, rf64):
        w.mark()
    xi32 = np.array([P], np.int32)
    xi64 = np.array([0], np.int64)
    # 363 places entry b at element slot b: its element positions are plain
    # small negative slots; 374 appends at elempos, where they wrap.
    rptr, rsp = (-20, -30) if kernel == 363 else (TOP - 90, 0)
    common = dict(cconst=e["cconst"], code=e["code"], codeptr=e["codeptr"], cof=e["cof"],
                  ncodeatom=e["ncodeatom"], nidxs=e["nidxs"], ptr=e["ptr"], rcconst=POSITIONS["rcconst"],
                  rcode=POSITIONS["rcode"], rcodeptr=POSITIONS["rcodeptr"], rf64=rf64.view, ri32=ri32.view,
                  ri64=ri64.view, rnidxs=POSITIONS["rnidxs"], wf64=e["wf64"], wi32=e["wi32"], wi64=e["wi64"],
                  xi32=xi32)
    codepos, nnzpos = COUNTERS["codepos"], COUNTERS["nnzpos"]
    write_cof = kernel != 374
    i32, i64, f64, end = expected_writes(coded, POSITIONS["rcode"], POSITIONS["rcconst"], POSITIONS["rcodeptr"],
                                         POSITIONS["rnidxs"], POSITIONS["rcof"], codepos, nnzpos, write_cof)
    counters = dict(codecount=codepos, nterm=nnzpos) if kernel in (358, 363) else dict(codepos=codepos,
                                                                                        nnzpos=nnzpos)
    if kernel == 363:
        out = call(363, **common, **counters, pidx=0, pnnz=1, psp=0, rcof=POSITIONS["rcof"], rptr=rptr, rsp=rsp,
                   xi64=xi64)
        i32[at(rptr, 0, 1)] = at(nnzpos, 1)
        i64[at(rsp, 0)] = 0
        assert out == (end, at(nnzpos, 1))
    elif kernel == 358:
        out = call(358, **common, **counters, pidx=0, pnnz=1, psp=0, rcof=POSITIONS["rcof"], xi64=xi64)
        assert out == (end, at(nnzpos, 1))
    elif kernel == 371:  # i = j = k = 0 in a 1x1 dense A times a 1x1 E
        out = call(371, **common, **counters, edim1=1, i=0, j=0, k=0, pcols=1, pidx=0, rcof=POSITIONS["rcof"])
        assert out == (end, at(nnzpos, 1))
    else:
        out = call(374, **common, **counters, edim1=1, elempos=TOP - 1, ppos=0, pcols=1, pidx=0, pnnz=1, rptr=rptr,
                   xi64=xi64, psp=0)
        i32[at(rptr, TOP - 1, 1)] = at(nnzpos, 1)
        assert out == (end, at(TOP - 1, 1), 1, at(nnzpos, 1))
    assert ri32.changed() == i32
    assert ri64.changed() == i64
    assert rf64.changed() == f64
