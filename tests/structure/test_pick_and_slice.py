"""Pick and slice of dense and sparse records, coded or not, through their
size and build passes as a host drives them, checked against numpy fancy
indexing and slicing of the operand's dense coefficient array and element
by element against the operand elements numpy's index maps name.  The slice
of a dense operand is also checked byte for byte against an exact model of
its element-by-element scan, inside and outside the layout its box walk
takes."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import I64_FILL
from support.structure_records import (
    NVARS,
    assert_copies,
    dense_coefficients,
    nflat,
    operand,
    parameters,
    put,
    reserve,
    workstacks,
    written,
)


def operand_args(o, names):
    """The operand's piece positions and header under the kernels' names."""
    table = {"cconst": o.cconst, "code": o.code, "codeptr": o.codeptr, "cof": o.cof, "ncodeatom": o.ncodeatom,
             "nidxs": o.nidxs, "ptr": o.ptr, "nelem": o.nelem, "shape": o.shape, "sp": o.sp, "nd": o.nd,
             "hassp": o.hassp}
    return {n: table[n] for n in names}


def result_args(ws, r):
    return {"rcconst": r.cconst, "rcode": r.code, "rcodeptr": r.codeptr, "rcof": r.cof, "rnidxs": r.nidxs,
            "rptr": r.ptr, "rf64": ws.rf64, "ri32": ws.ri32, "ri64": ws.ri64}


def stacks(ws, which="w"):
    s = getattr(ws, which)
    return {f"{which}i32": s.i32, f"{which}i64": s.i64, f"{which}f64": s.f64}


# ------------------------------------------------------------ pick

def pick(op, idxs, start=(0, 0)):
    """Pick through the size and build passes; start = (atom0, term0), the
    counters of an append.  Returns the appended result and the stacks."""
    ws = workstacks(op, extra=16 * len(idxs))
    o = put(ws.w, op)
    idxs = np.asarray(idxs, np.int64)
    a0, t0 = start
    w = stacks(ws)
    if op.sp is None:
        na, nt = call(410, idxs=idxs, rncodeatom=a0, rnnz=t0, wi32=ws.wi32,
                      **operand_args(o, ["codeptr", "ncodeatom", "ptr"]))
    else:
        spos = ws.x.reserve("i32", len(idxs))
        na, nt = call(412, idxs=idxs, rncodeatom=a0, rnnz=t0, spos=spos, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32,
                      **operand_args(o, ["codeptr", "ncodeatom", "nelem", "ptr", "sp"]))
        found = np.searchsorted(op.sp, idxs)
        stored = (found < len(op.sp)) & (op.sp[np.minimum(found, len(op.sp) - 1)] == idxs) if len(op.sp) else \
            np.zeros(len(idxs), bool)
        assert ws.xi32[spos : spos + len(idxs)].tolist() == np.where(stored, found, -1).tolist()
    if not op.coded:
        assert na == a0
    room = reserve(ws, len(idxs), nt - t0, na - a0, coded=op.coded, sparse=False, start=(a0, 0, t0))
    common = dict(idxs=idxs, rncodeatom=a0, rnnz=t0, **w, **result_args(ws, room.rec),
                  **operand_args(o, ["cconst", "code", "codeptr", "cof", "ncodeatom", "nidxs", "ptr"]))
    if op.sp is None:
        out = call(411, **common)
    else:
        out = call(413, spos=spos, xi32=ws.xi32, **common)
    assert out == (na, nt)
    return written(ws, room, [len(idxs)], ptr0=False, codeptr0=False), ws


STORAGE = [pytest.param(False, id="dense"), pytest.param(True, id="sparse")]
CODING = [pytest.param(False, id="uncoded"), pytest.param(True, id="coded")]


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("sparse", STORAGE)
@pytest.mark.parametrize("shape", [(7,), (3, 4), (2, 3, 2)])
def test_pick_matches_numpy_fancy_indexing(shape, sparse, coded):
    rng = np.random.default_rng(hash((shape, sparse, coded)) % 2**32)
    op = operand(rng, shape, sparse=sparse, coded=coded)
    n = nflat(shape)
    idxs = rng.integers(0, n, 2 * n)  # any order, repeats, stored or not
    params = parameters(rng)
    res, _ = pick(op, idxs)
    want = dense_coefficients(op, shape, params).reshape(n, NVARS)[idxs]
    np.testing.assert_allclose(dense_coefficients(res, [len(idxs)], params), want, rtol=1e-12, atol=1e-12)
    assert_copies(res, [(op, f) for f in idxs])


@pytest.mark.parametrize("sparse", STORAGE)
def test_pick_appends_from_the_counters_passed_in(sparse):
    rng = np.random.default_rng(5)
    op = operand(rng, (4, 3), sparse=sparse, coded=True)
    idxs = rng.integers(0, 12, 9)
    res, _ = pick(op, idxs, start=(7, 5))
    assert_copies(res, [(op, f) for f in idxs])


@pytest.mark.parametrize("sparse", STORAGE)
@pytest.mark.parametrize("coded", CODING)
def test_empty_pick_returns_the_counters_and_writes_nothing(sparse, coded):
    op = operand(np.random.default_rng(1), (3, 3), sparse=sparse, coded=coded)
    res, _ = pick(op, [], start=(4, 6))
    assert res.nelem == 0


# Stored flat indexes, listed indexes and the stored positions found.
LOOKUPS = [
    pytest.param([2, 5, 9], [2], [0], id="first-stored"),
    pytest.param([4], [4, 3, 5], [0, -1, -1], id="single-stored"),
    pytest.param([], [0, 1, 7], [-1, -1, -1], id="none-stored"),
    pytest.param([1, 3, 8], [2, 9, 8, 0, 3], [-1, -1, 2, -1, 1], id="between-and-beyond"),
]


@pytest.mark.parametrize("sp, idxs, spos", LOOKUPS)
def test_sparse_pick_lookup(sp, idxs, spos):
    rng = np.random.default_rng(2)
    op = operand(rng, (10,), sparse=True, coded=True)
    op.sp = np.asarray(sp, np.int64)
    counts = rng.integers(1, 3, len(sp))
    op.ptr = np.concatenate([[0], np.cumsum(counts)]).astype(np.int32)
    op.nidxs, op.cof = op.nidxs[: op.ptr[-1]], op.cof[: op.ptr[-1]]
    if len(sp) == 0 or op.codeptr is None:
        op.codeptr = op.code = op.cconst = None
    else:
        op.codeptr = op.codeptr[: op.ptr[-1] + 1]
        op.code, op.cconst = op.code[: op.codeptr[-1]], op.cconst[: op.codeptr[-1]]
    res, ws = pick(op, idxs)  # checks spos against numpy's searchsorted
    assert_copies(res, [(op, f) for f in idxs])
    # An index without a stored element gives an element without terms.
    for i, p in enumerate(spos):
        assert (res.ptr[i + 1] == res.ptr[i]) == (p < 0)


def test_coded_term_without_atoms_gets_an_empty_program():
    rng = np.random.default_rng(3)
    op = operand(rng, (3,), sparse=False, coded=True, max_terms=2)
    op.ptr = np.array([0, 2, 2, 3], np.int32)
    op.nidxs, op.cof = np.array([1, 2, 3], np.int64), np.array([0.5, -1.0, 2.0])
    op.codeptr = np.array([0, 1, 1, 3], np.int32)  # term 1 has no atoms
    op.code, op.cconst = np.array([1, 2, 1], np.int32), np.array([0.0, 1.5, 2.0])
    res, _ = pick(op, [0, 2, 0])
    assert res.codeptr.tolist() == [0, 1, 1, 3, 4, 4]
    assert_copies(res, [(op, 0), (op, 2), (op, 0)])


# ------------------------------------------------------------ slice

def slice_record(op, first, last, start=(0, 0, 0)):
    """Slice through 414, 415, 416, 417 and 418; start = (atom0, elem0,
    term0) of an append.  Returns the result, its shape and the counters."""
    ws = workstacks(op, extra=64)
    o = put(ws.w, op)
    nd = len(op.shape)
    first, last = np.asarray(first, np.int32), np.asarray(last, np.int32)
    a0, e0, t0 = start
    st = np.full(nd, I64_FILL, np.int64)
    if nd:
        st[-1] = 1
    call(414, nd=nd, shape=o.shape, st=st, wi32=ws.wi32)
    w = stacks(ws)
    na, ne, nt = call(415, first=first, last=last, rncodeatom=a0, rnelem=e0, rnnz=t0, st=st, wi32=ws.wi32,
                      wi64=ws.wi64, **operand_args(o, ["codeptr", "hassp", "ncodeatom", "nd", "nelem", "ptr",
                                                       "shape", "sp"]))
    if not op.coded:
        assert na == a0
    rshape = (last - first).astype(np.int32)
    rshape_at = ws.r.reserve("i32", nd)
    call(416, nd=nd, ri32=ws.ri32, rshape=rshape, rstart=rshape_at)
    assert ws.ri32[rshape_at : rshape_at + nd].tolist() == rshape.tolist()
    rst = np.full(nd, I64_FILL, np.int64)
    if nd:
        rst[-1] = 1
    call(417, nd=nd, rshape=rshape, rst=rst)
    sparse = op.sp is not None
    nelem = ne - e0 if sparse else ne
    room = reserve(ws, nelem, nt - t0, na - a0, coded=op.coded, sparse=sparse, start=(a0, e0 if sparse else 0, t0))
    out = call(418, first=first, last=last, rncodeatom=a0, rnelem=e0 if sparse else 0, rnnz=t0, rst=rst,
               st=st, rsp=room.rec.sp, **w, **result_args(ws, room.rec),
               **operand_args(o, ["cconst", "code", "codeptr", "cof", "hassp", "ncodeatom", "nd", "nelem", "nidxs",
                                  "ptr", "shape", "sp"]))
    assert out == (na, ne if sparse else nelem, nt)
    return written(ws, room, rshape.tolist(), ptr0=False, codeptr0=False), rshape


def box(first, last):
    return tuple(slice(f, l) for f, l in zip(first, last))


SLICES = [
    pytest.param((6,), [1], [5], id="1d"),
    pytest.param((4, 5), [1, 0], [3, 5], id="rows"),
    pytest.param((4, 5), [0, 2], [4, 3], id="column"),
    pytest.param((3, 4, 5), [1, 1, 2], [3, 3, 5], id="3d-inner"),
    pytest.param((3, 4, 5), [0, 0, 0], [3, 4, 5], id="whole"),
    pytest.param((2, 1, 3, 2), [1, 0, 1, 0], [2, 1, 3, 2], id="4d"),
]


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("sparse", STORAGE)
@pytest.mark.parametrize("shape, first, last", SLICES)
def test_slice_matches_numpy_slicing(shape, first, last, sparse, coded):
    rng = np.random.default_rng(hash((shape, tuple(first), sparse, coded)) % 2**32)
    op = operand(rng, shape, sparse=sparse, coded=coded)
    params = parameters(rng)
    res, rshape = slice_record(op, first, last)
    want = dense_coefficients(op, shape, params)[box(first, last)]
    np.testing.assert_allclose(dense_coefficients(res, rshape, params), want, rtol=1e-12, atol=1e-12)
    inside = np.arange(nflat(shape)).reshape(shape)[box(first, last)].ravel()
    if sparse:
        kept = [f for f in op.sp if f in set(inside.tolist())]
        assert res.sp.tolist() == [int(np.flatnonzero(inside == f)[0]) for f in kept]
        assert_copies(res, [(op, f) for f in kept])
    else:
        assert_copies(res, [(op, f) for f in inside])


def test_sparse_slice_appends_from_the_counters_passed_in():
    rng = np.random.default_rng(8)
    op = operand(rng, (4, 5), sparse=True, coded=True)
    res, _ = slice_record(op, [1, 1], [4, 4], start=(3, 2, 5))
    inside = set(np.arange(20).reshape(4, 5)[1:4, 1:4].ravel().tolist())
    assert_copies(res, [(op, f) for f in op.sp if f in inside])


@pytest.mark.parametrize("sparse", STORAGE)
def test_empty_box_keeps_nothing(sparse):
    op = operand(np.random.default_rng(4), (3, 4), sparse=sparse, coded=True)
    res, rshape = slice_record(op, [1, 2], [3, 2])
    assert res.nelem == 0 and rshape.tolist() == [2, 0]


@pytest.mark.parametrize("sparse", STORAGE)
def test_slice_without_axes_keeps_every_element(sparse):
    rng = np.random.default_rng(6)
    op = operand(rng, (), sparse=sparse, density=1.0, coded=True)
    res, _ = slice_record(op, [], [])
    assert res.nelem == 1
    if sparse:
        assert res.sp.tolist() == [0]
    assert_copies(res, [(op, 0)])


# ------------------------------------------------------------ slice: the scan, modelled exactly

def trunc_div(a: int, b: int) -> int:
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def trunc_rem(a: int, b: int) -> int:
    return a - b * trunc_div(a, b)


def model_slice(args: dict, build: bool):
    """The element-by-element scan of the slice passes in Python, on copies
    of the stacks: every operand element tested against the box, the kept
    ones counted or copied.  Returns the counters and the result stacks."""
    a = dict(args)
    wi32, wi64, wf64 = a["wi32"], a["wi64"], a["wf64"]
    ri32, ri64, rf64 = (a[n].copy() for n in ("ri32", "ri64", "rf64")) if build else (None, None, None)
    nd, hassp, coded = a["nd"], a["hassp"], a["ncodeatom"] > 0
    atoms, elems, terms = a["rncodeatom"], a["rnelem"], a["rnnz"]
    if not build and not hassp:
        elems = 1
        for k in range(nd):
            elems *= int(a["last"][k]) - int(a["first"][k])
    for e in range(a["nelem"]):
        x = int(wi64[a["sp"] + e]) if hassp else e
        rflat, inside = 0, True
        for k in range(nd):
            c = trunc_rem(trunc_div(x, int(a["st"][k])), int(wi32[a["shape"] + k]))
            if not int(a["first"][k]) <= c < int(a["last"][k]):
                inside = False
                break
            if build:
                rflat += (c - int(a["first"][k])) * int(a["rst"][k])
        if not inside:
            continue
        p0, p1 = int(wi32[a["ptr"] + e]), int(wi32[a["ptr"] + e + 1])
        if not build:
            terms += p1 - p0
            if coded:
                atoms += int(wi32[a["codeptr"] + p1]) - int(wi32[a["codeptr"] + p0])
            if hassp:
                elems += 1
            continue
        for t in range(p0, p1):
            ri64[a["rnidxs"] + terms] = wi64[a["nidxs"] + t]
            rf64[a["rcof"] + terms] = wf64[a["cof"] + t]
            if coded:
                for at in range(int(wi32[a["codeptr"] + t]), int(wi32[a["codeptr"] + t + 1])):
                    ri32[a["rcode"] + atoms] = wi32[a["code"] + at]
                    rf64[a["rcconst"] + atoms] = wf64[a["cconst"] + at]
                    atoms += 1
                ri32[a["rcodeptr"] + terms + 1] = atoms
            terms += 1
        if hassp:
            ri64[a["rsp"] + elems] = rflat
        ri32[a["rptr"] + elems + 1] = terms
        elems += 1
    return (atoms, elems, terms), (ri32, ri64, rf64)


SIZE_ARGS = ["codeptr", "first", "hassp", "last", "ncodeatom", "nd", "nelem", "ptr", "rncodeatom", "rnelem", "rnnz",
             "shape", "sp", "st", "wi32", "wi64"]


def scan_against_model(op, first, last, st, nelem=None, rnelem=(0, 0)):
    """Runs 415 and 418 on one layout and compares the counters and every
    slot of the result stacks with the model's."""
    ws = workstacks(op, extra=4 * op.nnz + 64)
    o = put(ws.w, op)
    nd = len(op.shape)
    rst = np.ones(nd, np.int64)
    if nd:
        call(417, nd=nd, rshape=np.maximum(np.asarray(last) - np.asarray(first), 1).astype(np.int32), rst=rst)
    room = {n: ws.r.reserve(kind, size) for n, kind, size in [
        ("rptr", "i32", op.nelem + 2), ("rsp", "i64", op.nelem + 1), ("rnidxs", "i64", op.nnz),
        ("rcof", "f64", op.nnz), ("rcodeptr", "i32", op.nnz + 1), ("rcode", "i32", op.ncodeatom),
        ("rcconst", "f64", op.ncodeatom)]}
    args = dict(cconst=o.cconst, code=o.code, codeptr=o.codeptr, cof=o.cof, first=np.asarray(first, np.int32),
                hassp=o.hassp, last=np.asarray(last, np.int32), ncodeatom=o.ncodeatom, nd=nd,
                nelem=op.nelem if nelem is None else nelem, nidxs=o.nidxs, ptr=o.ptr, rncodeatom=3, rnnz=2,
                rst=rst, shape=o.shape, sp=o.sp, st=np.asarray(st, np.int64), rf64=ws.rf64, ri32=ws.ri32,
                ri64=ws.ri64, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, **room)
    size_in = dict(args, rnelem=rnelem[0])
    got = call(415, **{n: size_in[n] for n in SIZE_ARGS})
    assert got == model_slice(size_in, build=False)[0]
    build_in = dict(args, rnelem=rnelem[1])
    want, stacks_after = model_slice(build_in, build=True)
    got = call(418, **build_in)
    assert got == want
    for name, arr in zip(("ri32", "ri64", "rf64"), stacks_after):
        np.testing.assert_array_equal(getattr(ws, name).view(np.int64 if name == "rf64" else arr.dtype),
                                      arr.view(np.int64) if name == "rf64" else arr, err_msg=name)
    return got


def row_major(shape):
    st = np.ones(len(shape), np.int64)
    for k in range(len(shape) - 2, -1, -1):
        st[k] = st[k + 1] * shape[k + 1]
    return st


# Dense layouts the box walk takes (inside), and layouts it leaves to the
# scan (outside): the two must give the same bytes as the model.
SCANS = [
    pytest.param((4, 5), [1, 1], [3, 4], None, None, id="inside-2d"),
    pytest.param((3, 4, 5), [0, 1, 2], [3, 3, 5], None, None, id="inside-3d"),
    pytest.param((2, 3, 1, 4), [1, 0, 0, 1], [2, 3, 1, 3], None, None, id="inside-4d"),
    pytest.param((6,), [2], [6], None, None, id="inside-1d"),
    pytest.param((3, 4), [0, 4], [3, 4], None, None, id="inside-empty-axis"),
    pytest.param((1,) * 32 + (3,), [0] * 32 + [1], [1] * 32 + [3], None, None, id="outside-33-axes"),
    pytest.param((4, 5), [1, 1], [3, 7], None, None, id="outside-box-beyond-shape"),
    pytest.param((4, 5), [-1, 0], [2, 5], None, None, id="outside-negative-first"),
    pytest.param((4, 5), [1, 0], [3, 5], None, 14, id="outside-fewer-elements"),
    pytest.param((4, 5), [0, 1], [2, 4], [10, 2], None, id="outside-scaled-strides"),
    pytest.param((), [], [], None, None, id="outside-no-axes"),
]


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("shape, first, last, st, nelem", SCANS)
def test_dense_slice_walk_matches_the_scan_byte_for_byte(shape, first, last, st, nelem, coded):
    rng = np.random.default_rng(hash((shape, tuple(first), coded)) % 2**32)
    op = operand(rng, shape, sparse=False, coded=coded)
    scan_against_model(op, first, last, row_major(shape) if st is None else st, nelem)


def test_dense_slice_walk_with_a_decreasing_pointer_matches_the_scan():
    # An element whose end pointer lies below its start copies nothing, and
    # the next one starts from its own pointer again.
    op = operand(np.random.default_rng(13), (3, 4), sparse=False, coded=False, max_terms=2)
    op.ptr = np.array([0, 2, 3, 1, 4, 5, 5, 6, 8, 9, 9, 10, 12], np.int32)
    op.nidxs, op.cof = np.arange(12, dtype=np.int64), np.linspace(-1, 1, 12)
    scan_against_model(op, [0, 0], [3, 4], row_major((3, 4)))
    scan_against_model(op, [1, 1], [3, 3], row_major((3, 4)))


@pytest.mark.parametrize("shape, first, last", [((5, 4), [1, 1], [4, 3]), ((3, 3, 3), [0, 1, 0], [2, 3, 3])])
def test_sparse_slice_matches_the_scan_byte_for_byte(shape, first, last):
    op = operand(np.random.default_rng(11), shape, sparse=True, coded=True)
    scan_against_model(op, first, last, row_major(shape))


def test_dense_slice_size_counts_the_box_and_build_counts_on():
    # The size pass replaces any element count passed in by the box volume;
    # the build adds its kept elements to the count passed in.
    op = operand(np.random.default_rng(12), (4, 5), sparse=False, coded=True)
    got = scan_against_model(op, [1, 1], [3, 4], row_major((4, 5)), rnelem=(99, 5))
    assert got[1] == 5 + 6


@pytest.mark.parametrize("seed", range(24))
def test_random_dense_boxes_match_the_scan_byte_for_byte(seed):
    # Shapes of one to four axes (an axis of size 0 included now and then),
    # boxes anywhere inside them, coded or not.
    rng = np.random.default_rng(1000 + seed)
    nd = int(rng.integers(1, 5))
    shape = tuple(int(s) for s in rng.integers(0 if seed % 6 == 0 else 1, 5, nd))
    first = [int(rng.integers(0, s + 1)) for s in shape]
    last = [int(rng.integers(f, s + 1)) for f, s in zip(first, shape)]
    op = operand(rng, shape, sparse=False, coded=bool(seed % 2))
    scan_against_model(op, first, last, row_major(shape))
