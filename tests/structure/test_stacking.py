"""Stacking of dense and sparse records, coded or not, along an existing axis
and along a new last axis, through the checks, sizes, shapes and each of
the three build paths as a host drives them; checked against numpy's
concatenate and stack of the operands' dense coefficient arrays and element
by element against the operand elements the same joining of index maps
names."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import I32_FILL, WorkStacks
from support.structure_records import (
    assert_copies,
    dense_coefficients,
    nflat,
    operand,
    operand_table,
    parameters,
    reserve,
    workstacks,
    written,
)

TERM_FIELDS = ["cconst", "code", "codeptr", "cof_base", "ncodeatom", "nidxs_base", "ptr_base"]


def fields(table, names):
    return {n: table[n] for n in names}


def operand_stacks(ws):
    return dict(wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)


def result_pieces(ws, r):
    return dict(rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rnidxs=r.nidxs, rptr=r.ptr,
                rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64)


def stack(recs, axis, path):
    """Stacks the records along `axis` (len(shape): a new last axis) by the
    given build path; returns the result and its shape."""
    n = len(recs)
    ws = workstacks(*recs, extra=64 * (sum(r.nelem for r in recs) + 8))
    laid, t = operand_table(ws, recs)
    shape0 = list(recs[0].shape)
    nd = len(shape0)
    new_axis = axis == nd
    alldense, mismatch = call(429, alldense=1, axis=axis, hassp=t["hassp"], mismatch=0, n=n, nd=nd, nds=t["nds"],
                              refshape=t["shape_base"][0], shape_base=t["shape_base"], wi32=ws.wi32)
    assert (alldense, mismatch) == (all(r.sp is None for r in recs[1:]), False)
    d1s = np.asarray([1 if new_axis else r.shape[axis] for r in recs], np.int32)
    rd1 = call(430, axis=axis, n=n, nd=nd, rd1=0, shape_base=t["shape_base"], wi32=ws.wi32)
    assert rd1 == call(434, acc=0, d1s=d1s, n=n) == int(d1s.sum())
    d0 = call(432, acc=1, n=axis, shape=t["shape_base"][0], wi32=ws.wi32)
    d2 = call(435, acc=1, axis=axis, nd=nd, shape=t["shape_base"][0], wi32=ws.wi32)
    assert (d0, d2) == (call(438, n=axis, prod=1, shape=t["shape_base"][0], wi32=ws.wi32),
                        call(439, axis=axis, nd=nd, prod=1, shape=t["shape_base"][0], wi32=ws.wi32))
    rshape = shape0 + [n] if new_axis else shape0[:axis] + [rd1] + shape0[axis + 1 :]
    rnd = len(rshape)
    rshape_at = ws.r.put_i32(rshape) if rshape else 0

    rcoded, na, ne, nt = call(431, n=n, ncodeatom=t["ncodeatom"], nelem=t["nelem"], nnz=t["nnz"], rcoded=0,
                              rncodeatom=0, rnelem=0, rnnz=0)
    assert rcoded == any(r.coded for r in recs)
    assert (ne, nt) == (sum(r.nelem for r in recs), sum(r.nnz for r in recs))
    assert na == (sum(r.ncodeatom if r.coded else r.nnz for r in recs) if rcoded else 0)
    sparse_result = path != "dense"
    room = reserve(ws, ne, nt, na, coded=rcoded, sparse=sparse_result)
    r = room.rec
    table = fields(t, TERM_FIELDS)
    if path == "dense":
        assert alldense and recs[0].sp is None
        call(437, d0=d0, d1s=d1s, d2=d2, n=n, parametric=int(rcoded), **table, **result_pieces(ws, r),
             **operand_stacks(ws))
    elif path == "axis0":
        assert axis == 0 and not new_axis
        call(440, n=n, nd=nd, rncodeatom=na, rsp=r.sp, **fields(t, ["hassp", "nelem", "shape_base", "sp_base"]),
             **table, **result_pieces(ws, r), **operand_stacks(ws))
    else:
        offset = np.full(n, I32_FILL, np.int32)
        offset[0] = 0
        call(433, d1s=d1s, n=n, offset=offset)
        assert offset.tolist() == np.concatenate([[0], np.cumsum(d1s)[:-1]]).tolist()
        srcop, srcpos, tgtsp = ws.x.reserve("i32", ne), ws.x.reserve("i32", ne), ws.x.reserve("i64", ne)
        call(442, d1s=d1s, d2=d2, n=n, offset=offset, rd1=rd1, srcop=srcop, srcpos=srcpos, tgtsp=tgtsp,
             wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64, **fields(t, ["hassp", "nelem", "sp_base"]))
        dmax = call(441, dmax=0, ri32=ws.ri32, rnd=rnd, rshape=rshape_at)
        assert dmax == max(rshape)
        curperm, tgtperm, xptr = ws.x.reserve("i32", ne), ws.x.reserve("i32", ne), ws.x.reserve("i32", dmax + 1)
        cur, spare = call(443, curperm=curperm, ri32=ws.ri32, rnd=rnd, rnelem=ne, rshape=rshape_at, tgtperm=tgtperm,
                          tgtsp=tgtsp, xi32=ws.xi32, xi64=ws.xi64, xptr=xptr)
        assert (cur, spare) == ((curperm, tgtperm) if rnd % 2 == 0 else (tgtperm, curperm))
        keys = ws.xi64[tgtsp : tgtsp + ne]
        assert ws.xi32[cur : cur + ne].tolist() == np.argsort(keys, kind="stable").tolist()
        call(444, curperm=cur, parametric=int(rcoded), rncodeatom=na, rnelem=ne, rsp=r.sp, srcop=srcop,
             srcpos=srcpos, tgtsp=tgtsp, xi32=ws.xi32, xi64=ws.xi64, **table, **result_pieces(ws, r),
             **operand_stacks(ws))
    return written(ws, room, rshape, ptr0=True, codeptr0=True), rshape, bool(rcoded)


def joined(arrays, axis, nd):
    return np.stack(arrays, axis=nd) if axis == nd else np.concatenate(arrays, axis=axis)


def operands(rng, shapes, storage, coding):
    return [operand(rng, s, sparse=st == "s", coded=c == "c") for s, st, c in zip(shapes, storage, coding)]


# (shapes, axis, storage per operand d/s, coding per operand u/c, paths)
CASES = [
    pytest.param([(2, 3), (4, 3)], 0, "dd", "uc", ["dense", "axis0", "inner"], id="axis0-dense"),
    pytest.param([(2, 3), (1, 3), (3, 3)], 0, "sds", "cuc", ["axis0", "inner"], id="axis0-mixed"),
    pytest.param([(2, 3), (2, 1), (2, 2)], 1, "ddd", "ccu", ["dense", "inner"], id="last-axis-dense"),
    pytest.param([(2, 3), (2, 2)], 1, "sd", "uu", ["inner"], id="last-axis-mixed"),
    pytest.param([(2, 2, 3), (2, 3, 3)], 1, "ds", "cc", ["inner"], id="middle-axis"),
    pytest.param([(3, 2), (3, 2), (3, 2)], 2, "ddd", "ucu", ["dense", "inner"], id="new-axis-dense"),
    pytest.param([(3, 2), (3, 2)], 2, "ss", "cu", ["inner"], id="new-axis-sparse"),
    pytest.param([(4,), (2,)], 0, "ss", "uu", ["axis0", "inner"], id="1d"),
    pytest.param([(2, 3)], 1, "s", "c", ["inner"], id="one-operand"),
    pytest.param([(2, 3), (2, 0), (2, 2)], 1, "ddd", "cuu", ["dense", "inner"], id="empty-operand"),
    pytest.param([(0, 3), (2, 3)], 0, "sd", "uc", ["axis0", "inner"], id="axis0-empty-operand"),
]


@pytest.mark.parametrize("shapes, axis, storage, coding, paths", CASES)
def test_stacking_matches_numpy_concatenate_and_stack(shapes, axis, storage, coding, paths):
    rng = np.random.default_rng(hash((tuple(shapes), axis, storage, coding)) % 2**32)
    recs = operands(rng, shapes, storage, coding)
    params = parameters(rng)
    nd = len(shapes[0])
    want = joined([dense_coefficients(r, s, params) for r, s in zip(recs, shapes)], axis, nd)
    labels = joined([np.arange(nflat(s)).reshape(s) + (k << 20) for k, s in enumerate(shapes)], axis, nd).ravel()
    for path in paths:
        res, rshape, rcoded = stack(recs, axis, path)
        np.testing.assert_allclose(dense_coefficients(res, rshape, params), want, rtol=1e-12, atol=1e-12,
                                   err_msg=path)
        stored = [f for f, lab in enumerate(labels) if recs[lab >> 20].sp is None
                  or (lab & 0xFFFFF) in set(recs[lab >> 20].sp.tolist())]
        flats = range(len(labels)) if path == "dense" else res.sp.tolist()
        if path != "dense":
            assert res.sp.tolist() == stored
        assert_copies(res, [(recs[labels[f] >> 20], labels[f] & 0xFFFFF) for f in flats], zero_program=rcoded)


def test_axis0_shifts_by_the_full_element_count_of_an_empty_operand():
    rng = np.random.default_rng(21)
    recs = [operand(rng, (2, 3), sparse=True, coded=False, density=0.0),
            operand(rng, (1, 3), sparse=False, coded=False)]
    res, rshape, _ = stack(recs, 0, "axis0")
    assert rshape == [3, 3] and res.sp.tolist() == [6, 7, 8]


# ------------------------------------------------------------ checks, sizes, shapes

def check(rows, shapes, nds, hassp, axis, nd, alldense=1, mismatch=0):
    ws = WorkStacks()
    bases = np.asarray([ws.w.put_i32(s) if len(s) else 0 for s in shapes], np.int32)
    ref = ws.w.put_i32(rows)
    return call(429, alldense=alldense, axis=axis, hassp=np.asarray(hassp, np.int32), mismatch=mismatch,
                n=len(shapes), nd=nd, nds=np.asarray(nds, np.int32), refshape=ref, shape_base=bases, wi32=ws.wi32)


CHECKS = [
    # reference shape, operand shapes, ranks, sparse flags, axis, (alldense, mismatch) in, out
    pytest.param([2, 3], [[9, 9], [5, 3], [1, 3]], [7, 2, 2], [1, 0, 0], 0, (1, 0), (True, False), id="agree"),
    pytest.param([2, 3], [[2, 3], [2, 4]], [2, 2], [0, 1], 0, (1, 0), (False, True), id="other-axis-differs"),
    pytest.param([2, 3], [[2, 3], [2, 3]], [2, 3], [0, 0], 1, (1, 0), (True, True), id="rank-differs"),
    pytest.param([2, 3], [[2, 3], [2, 3]], [2, 2], [0, 0], 2, (1, 0), (True, False), id="new-axis-agree"),
    pytest.param([2, 3], [[2, 3], [2, 4]], [2, 2], [0, 0], 2, (1, 0), (True, True), id="new-axis-compares-all"),
    pytest.param([2, 3], [[2, 3], [2, 3]], [2, 2], [0, 0], 0, (1, 5), (True, True), id="set-mismatch-stays"),
    pytest.param([2, 3], [[2, 3], [2, 3]], [2, 2], [0, 0], 0, (0, 0), (False, False), id="cleared-dense-stays"),
    pytest.param([2, 3], [[2, 3]], [9], [1], 0, (3, 2), (True, True), id="one-operand-unchanged"),
]


@pytest.mark.parametrize("ref, shapes, nds, hassp, axis, flags, want", CHECKS)
def test_operand_check(ref, shapes, nds, hassp, axis, flags, want):
    # Operand 0 is never read: its rank, shape and storage are anything.
    assert check(ref, shapes, nds, hassp, axis, 2, *flags) == want


def test_stacked_length_of_a_new_axis_is_the_operand_count():
    ws = WorkStacks()
    bases = np.asarray([ws.w.put_i32([2, 5]), ws.w.put_i32([2, 7])], np.int32)
    assert call(430, axis=2, n=2, nd=2, rd1=10, shape_base=bases, wi32=ws.wi32) == 2
    assert call(430, axis=1, n=2, nd=2, rd1=10, shape_base=bases, wi32=ws.wi32) == 22
    assert call(430, axis=1, n=0, nd=2, rd1=10, shape_base=bases, wi32=ws.wi32) == 10


SIZES = [  # ncodeatom, nelem, nnz, rcoded in -> (rcoded, atoms, elems, terms) added to (5, 6, 7)
    pytest.param([0, 0], [3, 4], [5, 6], 0, (False, 0, 7, 11), id="uncoded"),
    pytest.param([0, 9], [3, 4], [5, 6], 0, (True, 14, 7, 11), id="one-coded"),
    pytest.param([0, 0], [3, 4], [5, 6], 1, (True, 11, 7, 11), id="coded-on-entry"),
    pytest.param([-1, 4], [2, 0], [3, 0], 0, (True, 7, 2, 3), id="negative-count-uncoded"),
]


@pytest.mark.parametrize("ncodeatom, nelem, nnz, rcoded, want", SIZES)
def test_stacked_size(ncodeatom, nelem, nnz, rcoded, want):
    got = call(431, n=len(nelem), ncodeatom=np.asarray(ncodeatom, np.int32), nelem=np.asarray(nelem, np.int32),
               nnz=np.asarray(nnz, np.int32), rcoded=rcoded, rncodeatom=5, rnelem=6, rnnz=7)
    assert got == (want[0], 5 + want[1], 6 + want[2], 7 + want[3])


def test_stacked_size_without_operands_returns_its_values():
    empty = np.zeros(0, np.int32)
    assert call(431, n=0, ncodeatom=empty, nelem=empty, nnz=empty, rcoded=3, rncodeatom=5, rnelem=6,
                rnnz=7) == (True, 5, 6, 7)


@pytest.mark.parametrize("n", [0, 1, 2, 4])
def test_offsets_are_running_sums_and_offset0_is_the_hosts(n):
    d1s = np.asarray([3, 1, 4, 1], np.int32)
    offset = np.full(4, I32_FILL, np.int32)
    offset[0] = 10
    call(433, d1s=d1s, n=n, offset=offset)
    want = (10 + np.concatenate([[0], np.cumsum(d1s)[:-1]])).tolist()
    assert offset.tolist() == want[: max(n, 1)] + [I32_FILL] * (4 - max(n, 1))


def test_result_shape_from_a_list_of_shapes():
    shapes = [np.asarray(s, np.int32) for s in ([2, 3, 4], [2, 5, 4], [2, 1, 4])]
    resshape = np.full(4, I32_FILL, np.int32)
    call(445, nd=3, resshape=resshape, shape=shapes[0])
    items = np.empty(len(shapes), dtype=object)
    items[:] = shapes
    call(446, axis=1, resshape=resshape, shapes=items)
    assert resshape.tolist() == list(np.concatenate([np.empty(s) for s in shapes], axis=1).shape) + [I32_FILL]
    copy = np.full(4, I32_FILL, np.int32)
    call(428, n=3, shape=copy, shape_=resshape)
    assert copy.tolist() == resshape.tolist()


@pytest.mark.parametrize("items", [0, 1])
def test_result_shape_from_fewer_than_two_shapes_changes_nothing(items):
    resshape = np.asarray([2, 3], np.int32)
    shapes = np.empty(items, dtype=object)
    if items:
        shapes[0] = None  # item 0 is never read
    call(446, axis=1, resshape=resshape, shapes=shapes)
    assert resshape.tolist() == [2, 3]


def test_an_absent_shape_is_refused_before_the_result_shape_changes():
    resshape = np.asarray([2, 3], np.int32)
    shapes = np.empty(3, dtype=object)
    shapes[0], shapes[1], shapes[2] = None, np.asarray([2, 4], np.int32), None
    with pytest.raises(ValueError, match="Invalid array shape or type for argument 'shapes'"):
        call(446, axis=1, resshape=resshape, shapes=shapes)
    assert resshape.tolist() == [2, 3]


def test_largest_extent_and_shape_block_move():
    ws = WorkStacks()
    at = ws.r.put_i32([3, 9, 2])
    assert call(441, dmax=4, ri32=ws.ri32, rnd=3, rshape=at) == 9
    assert call(441, dmax=11, ri32=ws.ri32, rnd=3, rshape=at) == 11
    assert call(441, dmax=-5, ri32=ws.ri32, rnd=0, rshape=at) == -5
    src = ws.w.put_i32([6, 7, 8])
    dst = ws.r.reserve("i32", 3)
    call(436, n=3, ri32=ws.ri32, rshape=dst, shape=src, wi32=ws.wi32)
    assert ws.ri32[dst : dst + 4].tolist() == [6, 7, 8, I32_FILL]


# ------------------------------------------------------------ the sort by new flat index

@pytest.mark.parametrize("rnd", [0, -1])
def test_sort_without_axes_writes_the_identity_and_keeps_the_positions(rnd):
    ws = WorkStacks()
    cur, tgt, xptr = ws.x.reserve("i32", 4), ws.x.reserve("i32", 4), ws.x.reserve("i32", 3)
    keys = ws.x.put_i64([3, 1, 2, 0])
    before = ws.xi32.copy()
    got = call(443, curperm=cur, ri32=ws.ri32, rnd=rnd, rnelem=4, rshape=0, tgtperm=tgt, tgtsp=keys, xi32=ws.xi32,
               xi64=ws.xi64, xptr=xptr)
    assert got == (cur, tgt)
    assert ws.xi32[cur : cur + 4].tolist() == [0, 1, 2, 3]
    before[cur : cur + 4] = [0, 1, 2, 3]
    assert ws.xi32.tolist() == before.tolist()


@pytest.mark.parametrize("rshape", [[3], [2, 3], [2, 1, 3]])
def test_sort_without_elements_clears_the_counters_and_exchanges_per_axis(rshape):
    ws = WorkStacks()
    at = ws.r.put_i32(rshape)
    cur, tgt = ws.x.reserve("i32", 0), ws.x.reserve("i32", 0)
    xptr = ws.x.reserve("i32", max(rshape) + 1)
    got = call(443, curperm=cur, ri32=ws.ri32, rnd=len(rshape), rnelem=0, rshape=at, tgtperm=tgt, tgtsp=0,
               xi32=ws.xi32, xi64=ws.xi64, xptr=xptr)
    assert got == ((cur, tgt) if len(rshape) % 2 == 0 else (tgt, cur))
    # Each pass clears its axis size plus one slots; the first pass is the last axis.
    cleared = max(rshape[d] for d in range(len(rshape))) + 1
    assert ws.xi32[xptr : xptr + cleared].tolist() == [0] * cleared
