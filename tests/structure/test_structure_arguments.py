"""The structure kernels' argument lists: every array argument refused under
its own name, the object list's items checked as int32 arrays, the operand
table read only where an operand has the piece, and the sort's scratch
failure reported as MemoryError with the host's arrays untouched."""
import sys
import textwrap

import numpy as np
import pytest

from support.child import last_line
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL, WorkStacks
from support.structure_records import operand, operand_table, reserve, workstacks, written


@pytest.mark.parametrize("bad", [np.zeros(2, np.int64), np.zeros((1, 2), np.int32), 7])
def test_a_wrong_item_of_the_shape_list_is_refused(bad):
    shapes = np.empty(2, dtype=object)
    shapes[0], shapes[1] = np.zeros(2, np.int32), bad
    resshape = np.asarray([1, 2], np.int32)
    with pytest.raises((ValueError, TypeError)) as exc:
        call(446, axis=0, resshape=resshape, shapes=shapes)
    if exc.type is ValueError:
        assert str(exc.value) == "Invalid array shape or type for argument 'shapes'"
    assert resshape.tolist() == [1, 2]


# ------------------------------------------------------------ the operand table

def test_no_operand_reads_no_table_entry():
    ws = WorkStacks()
    r = dict(rcconst=0, rcode=0, rcodeptr=0, rcof=0, rnidxs=0, rptr=2, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64)
    w = dict(wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    none = dict.fromkeys(["cconst", "code", "codeptr", "cof_base", "ncodeatom", "nidxs_base", "ptr_base"])
    assert call(429, alldense=1, axis=0, hassp=None, mismatch=0, n=0, nd=2, nds=None, refshape=0, shape_base=None,
                wi32=ws.wi32) == (True, False)
    assert call(430, axis=0, n=0, nd=2, rd1=4, shape_base=None, wi32=ws.wi32) == 4
    assert call(431, n=0, ncodeatom=None, nelem=None, nnz=None, rcoded=0, rncodeatom=1, rnelem=2,
                rnnz=3) == (False, 1, 2, 3)
    assert call(434, acc=5, d1s=None, n=0) == 5
    call(433, d1s=None, n=0, offset=None)
    call(437, d0=3, d1s=None, d2=2, n=0, parametric=1, **none, **r, **w)
    call(440, n=0, nd=2, rncodeatom=1, rsp=0, hassp=None, nelem=None, shape_base=None, sp_base=None, **none, **r,
         **w)
    call(442, d1s=None, d2=1, hassp=None, n=0, nelem=None, offset=None, rd1=0, sp_base=None, srcop=0, srcpos=0,
         tgtsp=0, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    # Only the whole-record builds write their first pointers.
    assert ws.ri32[2] == 0 and ws.ri32[0] == 0
    assert (ws.ri32[3:] == I32_FILL).all() and (ws.ri64 == I64_FILL).all()


@pytest.mark.parametrize("path", ["dense", "axis0", "gather"])
def test_uncoded_operands_need_no_code_table(path):
    # Absent code arrays: an uncoded operand's code positions are never read,
    # nor a dense operand's sp_base.
    rng = np.random.default_rng(30)
    recs = [operand(rng, (2, 3), sparse=False, coded=False), operand(rng, (1, 3), sparse=False, coded=False)]
    ws = workstacks(*recs)
    laid, t = operand_table(ws, recs)
    nelem, nnz = sum(x.nelem for x in recs), sum(x.nnz for x in recs)
    room = reserve(ws, nelem, nnz, 0, coded=False, sparse=path != "dense")
    rr = room.rec
    pieces = dict(cconst=None, code=None, codeptr=None, cof_base=t["cof_base"], ncodeatom=t["ncodeatom"],
                  nidxs_base=t["nidxs_base"], ptr_base=t["ptr_base"], rcconst=0, rcode=0, rcodeptr=0, rcof=rr.cof,
                  rnidxs=rr.nidxs, rptr=rr.ptr, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, wf64=ws.wf64,
                  wi32=ws.wi32, wi64=ws.wi64)
    if path == "dense":
        call(437, d0=1, d1s=np.asarray([6, 3], np.int32), d2=1, n=2, parametric=0, **pieces)
    elif path == "axis0":
        call(440, n=2, nd=2, rncodeatom=0, rsp=rr.sp, hassp=t["hassp"], nelem=t["nelem"],
             shape_base=t["shape_base"], sp_base=None, **pieces)
    else:
        srcop, srcpos, order = ws.x.put_i32([0, 1, 0]), ws.x.put_i32([5, 2, 0]), ws.x.put_i32([2, 0, 1])
        tgtsp = ws.x.put_i64([4, 7, 9])
        room = reserve(ws, 3, sum(recs[k].ptr[j + 1] - recs[k].ptr[j] for k, j in [(0, 5), (1, 2), (0, 0)]), 0,
                       coded=False, sparse=True)
        rr = room.rec
        pieces.update(rcof=rr.cof, rnidxs=rr.nidxs, rptr=rr.ptr)
        call(444, curperm=order, parametric=0, rncodeatom=0, rnelem=3, rsp=rr.sp, srcop=srcop, srcpos=srcpos,
             tgtsp=tgtsp, xi32=ws.xi32, xi64=ws.xi64, **pieces)
        res = written(ws, room, [3], ptr0=True, codeptr0=True)
        assert res.sp.tolist() == [9, 4, 7]
        return
    res = written(ws, room, [3, 3], ptr0=True, codeptr0=True)
    assert res.nnz == nnz


# ------------------------------------------------------------ scratch failure

CHILD = textwrap.dedent(
    """
    import resource
    import numpy as np
    from support.stacks import I32_FILL, k

    xi32 = np.full(8, I32_FILL, np.int32)
    ri32 = np.array([2, 3], np.int32)
    xi64 = np.zeros(4, np.int64)
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
    try:  # 2^30 int64 strides
        k(443)(0, ri32, 1 << 30, 2, 0, 2, 0, xi32, xi64, 4)
        print("no error")
    except MemoryError:
        print("MemoryError", bool((xi32 == I32_FILL).all()))
    """
)


@pytest.mark.slow  # a fresh interpreter
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_sort_scratch_failure_raises_memory_error_before_writing():
    assert last_line(CHILD, timeout=60) == "MemoryError True"
