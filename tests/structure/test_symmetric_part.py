"""Symmetric part over two matched axes, driven as a host drives it: the box
builders and int64 strides, then for a dense operand the diagonal size pass
and the box build, for a sparse one the transposed flat indexes, the sort
into transposed order, the merge size pass and build.  The result's dense
coefficient array is checked against numpy's (A + A^T)/2 of the operand's
array over the two axes, its stored flat indexes against the union of the
stored positions and their mirrors, every element against the operand
elements it is made of (halved terms with the scaling suffix, diagonal
elements copied plainly), each build writing exactly the room its size pass
counted.  Also the shape product with its overflow flag and the sort's
passes against numpy's lexsort."""
import numpy as np
import pytest

from support.cells import TOP, Window, at
from support.ints import wrap32
from support.kernel_signatures import call
from support.products_records import Rec
from support.stacks import F64_FILL, I32_FILL, I64_FILL, WorkStacks
from support.structure_records import (
    dense_coefficients,
    nflat,
    operand,
    parameters,
    put,
    reserve,
    result_terms,
    terms_at,
    workstacks,
    written,
)

CODING = [pytest.param(False, id="uncoded"), pytest.param(True, id="coded")]
INT_MIN, INT_MAX = -2**31, 2**31 - 1


def bits(x) -> int:
    return int(np.float64(x).view(np.int64))


def box(ws, shape_at, shape, axis1, axis2):
    """554, 555, 556 and 557 as the host calls them: (dim, int64 strides)."""
    n = shape[axis1]
    dim = np.asarray([1, n, 1, n, 1], np.int32)
    wi32 = ws.wi32
    assert call(554, dim=dim, n=axis1, shape=shape_at, wi32=wi32) is None
    assert call(555, dim=dim, k1=axis1, k2=axis2, shape=shape_at, wi32=wi32) is None
    assert call(556, dim=dim, k1=axis2, k2=len(shape), shape=shape_at, wi32=wi32) is None
    stride = np.asarray([I64_FILL] * 4 + [1], np.int64)
    assert call(557, dim=dim, stride=stride) is None
    return dim, stride


def mirror_of(shape, axis1, axis2):
    """Flat index of each position's mirror (the two axes' coordinates exchanged)."""
    return np.swapaxes(np.arange(nflat(shape)).reshape(shape), axis1, axis2).ravel()


def symmetrised(op, shape, axis1, axis2, params):
    c = dense_coefficients(op, shape, params)
    return 0.5 * (c + np.swapaxes(c, axis1, axis2))


def halved(terms):
    """The halved copy of terms in the form of terms_at: cof × 0.5 and, for
    a coded term, (2, 0.5)(5) after its atoms (the float beside the (5)
    left as the filler)."""
    out = []
    for v, cof_bits, program in terms:
        cof = np.int64(cof_bits).view(np.float64)
        suffix = None if program is None else program + [(2, float(bits(0.5))), (5, float(bits(F64_FILL)))]
        out.append((v, bits(0.5 * cof), suffix))
    return out


def assert_symmetric_elements(res, op, mirror):
    """Every result element: its own position's element plainly on the
    diagonal, else its own element halved (when stored) followed by its
    mirror's halved (when stored)."""
    for x, f in enumerate(res.flat()):
        m = int(mirror[f])
        want = terms_at(op, int(f)) if m == f else halved(terms_at(op, int(f))) + halved(terms_at(op, m))
        assert result_terms(res, x) == want, f"result element {x} at {f}"


# ------------------------------------------------------------ dense path

def symmetric_dense(op, axis1, axis2, start=(0, 0, 0), counters=(0, 0)):
    """564 then 566; start = (codepos, relem, nnz) of the appending build,
    counters the amounts added to the host's size-pass start values."""
    a0, e0, t0 = start
    shape = list(op.shape)
    ws = workstacks(op, extra=16 * (nflat(shape) + op.nnz + op.ncodeatom) + 2 * (a0 + e0 + t0) + 64)
    o = put(ws.w, op)
    dim, stride = box(ws, o.shape, shape, axis1, axis2)
    ca, ct = counters
    got = call(564, codeptr=o.codeptr, dim=dim, hascode=o.ncodeatom, ptr=o.ptr,
               rncodeatom=ca + 2 * (op.ncodeatom + 2 * op.nnz), rnnz=ct + 2 * op.nnz, stride=stride, wi32=ws.wi32)
    natoms, nterms = got[0] - ca, got[1] - ct
    if not op.coded:
        assert natoms == 4 * op.nnz  # no atoms counted: the start value comes back
        natoms = 0
    room = reserve(ws, nflat(shape), nterms, natoms, coded=op.coded, sparse=False, start=(a0, e0, t0))
    r = room.rec
    out = call(566, cconst=o.cconst, code=o.code, codepos=a0, codeptr=o.codeptr, cof=o.cof, dim=dim, elem=0,
               nidxs=o.nidxs, nnz=t0, ptr=o.ptr, rcconst=r.cconst, rcode=r.code,
               rcodeptr=r.codeptr if op.coded else 0, rcof=r.cof, relem=e0, rf64=ws.rf64, ri32=ws.ri32,
               ri64=ws.ri64, rncodeatom=o.ncodeatom, rnidxs=r.nidxs, rptr=r.ptr, stride=stride, wf64=ws.wf64,
               wi32=ws.wi32, wi64=ws.wi64)
    assert out == (a0 + natoms, nflat(shape), t0 + nterms, e0 + nflat(shape))
    return written(ws, room, shape, ptr0=False, codeptr0=False), dim, stride


CASES = [
    pytest.param((3, 3), 0, 1, id="matrix"),
    pytest.param((2, 3, 2, 3), 1, 3, id="between-and-around"),
    pytest.param((3, 2, 3), 0, 2, id="between"),
    pytest.param((4, 4, 2), 0, 1, id="after"),
    pytest.param((2, 4, 4), 1, 2, id="before"),
    pytest.param((2, 1, 3, 1), 1, 3, id="n1"),
]


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("shape, axis1, axis2", CASES)
def test_dense_symmetric_part_matches_numpy(shape, axis1, axis2, coded):
    rng = np.random.default_rng(hash((shape, axis1, axis2, coded, "dense")) % 2**32)
    op = operand(rng, shape, sparse=False, coded=coded)
    params = parameters(rng)
    res, dim, stride = symmetric_dense(op, axis1, axis2, start=(4, 2, 3), counters=(11, 7))
    n = shape[axis1]
    assert dim.tolist() == [int(np.prod(shape[:axis1])), n, int(np.prod(shape[axis1 + 1:axis2])), n,
                            int(np.prod(shape[axis2 + 1:]))]
    assert stride.tolist() == np.cumprod(dim[:0:-1].astype(np.int64))[::-1].tolist() + [1]
    np.testing.assert_allclose(dense_coefficients(res, shape, params), symmetrised(op, shape, axis1, axis2, params),
                               rtol=1e-12, atol=1e-12)
    assert_symmetric_elements(res, op, mirror_of(shape, axis1, axis2))


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("shape, axis1, axis2", [((0, 3, 3), 1, 2), ((2, 0, 0), 1, 2), ((3, 3, 0), 0, 1)])
def test_dense_passes_over_an_empty_box_change_nothing(shape, axis1, axis2, coded):
    ws = WorkStacks()
    at = ws.w.put_i32(list(shape))
    dim, stride = box(ws, at, list(shape), axis1, axis2)
    before = ws.r.i32.copy(), ws.r.i64.copy(), ws.r.f64.copy()
    h = int(coded)
    assert call(564, codeptr=0, dim=dim, hascode=h, ptr=0, rncodeatom=5, rnnz=6, stride=stride,
                wi32=ws.wi32) == (5, 6)
    out = call(566, cconst=0, code=0, codepos=5, codeptr=0, cof=0, dim=dim, elem=0, nidxs=0, nnz=6, ptr=0,
               rcconst=0, rcode=0, rcodeptr=0, rcof=0, relem=2, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
               rncodeatom=h, rnidxs=0, rptr=0, stride=stride, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out == (5, 0, 6, 2)
    for a, b in zip(before, (ws.r.i32, ws.r.i64, ws.r.f64)):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("coded", CODING)
def test_dense_size_pass_only_subtracts_diagonal_terms(coded):
    # Diagonal elements of a 3x3 operand without terms: nothing to take back.
    rng = np.random.default_rng(12)
    op = operand(rng, (3, 3), sparse=False, coded=coded, max_terms=2)
    counts = np.diff(op.ptr).copy()
    counts[[0, 4, 8]] = 0
    counts[1] = max(counts[1], 1)
    keep = np.concatenate([np.arange(op.ptr[e], op.ptr[e] + counts[e]) for e in range(9)]).astype(int)
    op = Rec([3, 3], np.concatenate([[0], np.cumsum(counts)]).astype(np.int32), op.nidxs[keep], op.cof[keep])
    if coded:
        op.codeptr = np.arange(len(keep) + 1, dtype=np.int32)
        op.code, op.cconst = np.ones(len(keep), np.int32), np.zeros(len(keep))
    ws = workstacks(op)
    o = put(ws.w, op)
    dim, stride = box(ws, o.shape, [3, 3], 0, 1)
    assert call(564, codeptr=o.codeptr, dim=dim, hascode=o.ncodeatom, ptr=o.ptr, rncodeatom=-3, rnnz=40,
                stride=stride, wi32=ws.wi32) == (-3, 40)
    res, _, _ = symmetric_dense(op, 0, 1)
    assert res.nnz == 2 * op.nnz


# ------------------------------------------------------------ sparse path

def transposed_order(ws, o, op, dim, stride):
    """560, 558 and 559 with sortidx (1, 2, 3, 0): (T position, sorted
    permutation position)."""
    n = op.nelem
    xsp = ws.x.reserve("i64", n)
    assert call(560, dim=dim, n=n, sp=o.sp, stride=stride, wi64=ws.wi64, xi64=ws.xi64, xsp=xsp) is None
    cur, tgt = ws.x.reserve("i32", n), ws.x.reserve("i32", n)
    xptr = ws.x.reserve("i32", int(dim.max()) + 1)
    assert call(558, curperm=cur, n=n, xi32=ws.xi32) is None
    assert ws.xi32[cur:cur + n].tolist() == list(range(n))
    sortidx = np.asarray([1, 2, 3, 0], np.int32)
    got = call(559, curperm=cur, dim=dim, n=n, sortidx=sortidx, sp=o.sp, stride=stride, tgtperm=tgt, wi64=ws.wi64,
               xi32=ws.xi32, xptr=xptr)
    passes = int((dim[sortidx] > 1).sum())
    assert got == ((cur, tgt) if passes % 2 == 0 else (tgt, cur))
    return xsp, got[0]


def symmetric_sparse(op, axis1, axis2, start=(0, 0, 0)):
    """The sparse chain; start = (codepos, dpos, nnz) of the appending build
    and the size pass's start counters."""
    a0, e0, t0 = start
    shape = list(op.shape)
    n = op.nelem
    ws = workstacks(op, extra=16 * (nflat(shape) + op.nnz + op.ncodeatom) + 2 * (a0 + e0 + t0) + 64)
    o = put(ws.w, op)
    dim, stride = box(ws, o.shape, shape, axis1, axis2)
    xsp, perm = transposed_order(ws, o, op, dim, stride)
    mirror = mirror_of(shape, axis1, axis2)
    t = ws.xi64[xsp:xsp + n]
    np.testing.assert_array_equal(t, mirror[op.sp])
    np.testing.assert_array_equal(ws.xi32[perm:perm + n], np.argsort(t, kind="stable"))
    got = call(561, codeptr=o.codeptr, curperm=perm, hascode=o.ncodeatom, n=n, ptr=o.ptr, rncodeatom=a0, rnelem=e0,
               rnnz=t0, sp=o.sp, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64, xsp=xsp)
    natoms, nelem, nterms = got[0] - a0, got[1] - e0, got[2] - t0
    if not op.coded:
        assert natoms == 0
    room = reserve(ws, nelem, nterms, natoms, coded=op.coded, sparse=True, start=(a0, e0, t0))
    r = room.rec
    out = call(563, cconst=o.cconst, code=o.code, codepos=a0, codeptr=o.codeptr, cof=o.cof, curperm=perm, dpos=e0,
               elem=0, mpos=0, n=n, nidxs=o.nidxs, nnz=t0, ptr=o.ptr, rcconst=r.cconst, rcode=r.code,
               rcodeptr=r.codeptr if op.coded else 0, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
               rncodeatom=o.ncodeatom, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=o.sp, wf64=ws.wf64, wi32=ws.wi32,
               wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64, xsp=xsp)
    assert out == (got[0], got[1], n, n, got[2])
    return written(ws, room, shape, ptr0=False, codeptr0=False)


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("density", [0.3, 0.7, 1.0])
@pytest.mark.parametrize("shape, axis1, axis2", CASES)
def test_sparse_symmetric_part_matches_numpy(shape, axis1, axis2, density, coded):
    rng = np.random.default_rng(hash((shape, axis1, axis2, density, coded, "sparse")) % 2**32)
    op = operand(rng, shape, sparse=True, coded=coded, density=density)
    params = parameters(rng)
    res = symmetric_sparse(op, axis1, axis2, start=(3, 2, 5))
    mirror = mirror_of(shape, axis1, axis2)
    assert res.sp.tolist() == np.union1d(op.sp, mirror[op.sp]).tolist()
    np.testing.assert_allclose(dense_coefficients(res, shape, params), symmetrised(op, shape, axis1, axis2, params),
                               rtol=1e-12, atol=1e-12)
    assert_symmetric_elements(res, op, mirror)


@pytest.mark.parametrize("coded", CODING)
@pytest.mark.parametrize("sp, want_sp", [
    ([1], [1, 3]),        # mirror not stored: two elements, each the element halved
    ([4], [4]),           # diagonal: one plain copy
    ([2, 6], [2, 6]),     # both stored: each the element halved, then its mirror halved
    ([0, 5, 7, 8], [0, 5, 7, 8]),
])
def test_sparse_three_by_three(sp, want_sp, coded):
    nterms = 2 * len(sp)
    op = Rec([3, 3], np.arange(0, nterms + 1, 2, dtype=np.int32), np.arange(1, nterms + 1, dtype=np.int64),
             np.linspace(1.0, 2.0, nterms), np.asarray(sp, np.int64))
    if coded:
        op.codeptr = np.arange(nterms + 1, dtype=np.int32)
        op.code, op.cconst = np.ones(nterms, np.int32), np.arange(nterms, dtype=np.float64)
    res = symmetric_sparse(op, 0, 1)
    assert res.sp.tolist() == want_sp
    assert_symmetric_elements(res, op, mirror_of([3, 3], 0, 1))


@pytest.mark.parametrize("coded", CODING)
def test_sparse_passes_without_elements(coded):
    ws = WorkStacks()
    before = ws.r.i32.copy(), ws.r.i64.copy(), ws.r.f64.copy()
    h = int(coded)
    assert call(561, codeptr=0, curperm=0, hascode=h, n=0, ptr=0, rncodeatom=3, rnelem=4, rnnz=5, sp=0,
                wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64, xsp=0) == (3, 4, 5)
    assert call(563, cconst=0, code=0, codepos=3, codeptr=0, cof=0, curperm=0, dpos=4, elem=0, mpos=0, n=0,
                nidxs=0, nnz=5, ptr=0, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32,
                ri64=ws.ri64, rncodeatom=h, rnidxs=0, rptr=0, rsp=0, sp=0, wf64=ws.wf64, wi32=ws.wi32,
                wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64, xsp=0) == (3, 4, 0, 0, 5)
    for a, b in zip(before, (ws.r.i32, ws.r.i64, ws.r.f64)):
        np.testing.assert_array_equal(a, b)


# ------------------------------------------------------------ box steps

@pytest.mark.parametrize("shape, axis1, axis2", [
    ((2, 3, 4, 3, 5), 1, 3), ((3, 3), 0, 1), ((4, 2, 2), 1, 2), ((2, 2, 7), 0, 1), ((5, 6, 6, 2), 1, 2)])
def test_box_builders_match_numpy_products(shape, axis1, axis2):
    ws = WorkStacks()
    ws.w.put_i32([99, 99])
    at = ws.w.put_i32(list(shape))
    dim, stride = box(ws, at, list(shape), axis1, axis2)
    n = shape[axis1]
    want = [int(np.prod(shape[:axis1])), n, int(np.prod(shape[axis1 + 1:axis2])), n, int(np.prod(shape[axis2 + 1:]))]
    assert dim.tolist() == want
    assert stride.tolist() == [int(np.prod(want[k + 1:])) for k in range(5)]


def test_box_builders_with_empty_ranges_leave_their_slots():
    ws = WorkStacks()
    at = ws.w.put_i32([3, 3, 4])
    dim = np.asarray([7, 3, 5, 3, 6], np.int32)
    call(554, dim=dim, n=0, shape=at, wi32=ws.wi32)
    call(555, dim=dim, k1=0, k2=1, shape=at, wi32=ws.wi32)   # adjacent matched axes
    call(556, dim=dim, k1=2, k2=3, shape=at, wi32=ws.wi32)   # second axis the last
    assert dim.tolist() == [7, 3, 5, 3, 6]
    call(556, dim=dim, k1=1, k2=3, shape=at, wi32=ws.wi32)   # preset slots scale the product
    assert dim.tolist() == [7, 3, 5, 3, 24]


def test_box_strides_are_64_bit():
    dim = np.asarray([1, 70000, 3, 70000, 5], np.int32)
    stride = np.asarray([0, 0, 0, 0, 2], np.int64)
    call(557, dim=dim, stride=stride)
    assert stride.tolist() == [2 * 5 * 70000 * 3 * 70000, 2 * 5 * 70000 * 3, 2 * 5 * 70000, 2 * 5, 2]


def test_transposed_flat_index_of_a_diagonal_element_is_its_own():
    shape = [2, 3, 2, 3]
    ws = WorkStacks()
    at = ws.w.put_i32(shape)
    dim, stride = box(ws, at, shape, 1, 3)
    flat = np.arange(nflat(shape))
    sp = ws.w.put_i64(flat)
    xsp = ws.x.reserve("i64", len(flat))
    call(560, dim=dim, n=len(flat), sp=sp, stride=stride, wi64=ws.wi64, xi64=ws.xi64, xsp=xsp)
    t = ws.xi64[xsp:xsp + len(flat)]
    mirror = mirror_of(shape, 1, 3)
    np.testing.assert_array_equal(t, mirror)
    coords = np.unravel_index(flat, shape)
    diagonal = coords[1] == coords[3]
    np.testing.assert_array_equal(t[diagonal], flat[diagonal])
    assert (t[~diagonal] != flat[~diagonal]).all()


@pytest.mark.parametrize("sortidx", [(1, 2, 3, 0), (4, 3, 2, 1), (0, 4, 1, 3), (2, 2, 0, 4)])
def test_box_coordinate_sort_matches_numpy_lexsort(sortidx):
    rng = np.random.default_rng(sum(sortidx))
    dim = np.asarray([2, 3, 4, 3, 2], np.int32)
    stride = np.asarray([np.prod(dim[k + 1:]) for k in range(5)], np.int64)
    flat = np.sort(rng.choice(int(np.prod(dim)), 40, replace=False)).astype(np.int64)
    ws = WorkStacks()
    sp = ws.w.put_i64(flat)
    start = rng.permutation(len(flat)).astype(np.int32)  # any start order: the sort is stable over it
    cur = ws.x.put_i32(start)
    tgt = ws.x.reserve("i32", len(flat))
    xptr = ws.x.reserve("i32", 5)
    got = call(559, curperm=cur, dim=dim, n=len(flat), sortidx=np.asarray(sortidx, np.int32), sp=sp, stride=stride,
               tgtperm=tgt, wi64=ws.wi64, xi32=ws.xi32, xptr=xptr)
    passes = sum(dim[a] > 1 for a in sortidx)
    assert got == ((cur, tgt) if passes % 2 == 0 else (tgt, cur))
    coords = [(flat[start] // stride[a]) % dim[a] for a in sortidx]
    want = start[np.lexsort(coords)]
    np.testing.assert_array_equal(ws.xi32[got[0]:got[0] + len(flat)], want)


def test_sort_over_slots_of_size_one_moves_nothing():
    dim = np.asarray([1, 1, 1, 1, 1], np.int32)
    stride = np.ones(5, np.int64)
    ws = WorkStacks()
    sp = ws.w.put_i64([0])
    cur = ws.x.put_i32([0])
    tgt = ws.x.reserve("i32", 1)
    xptr = ws.x.reserve("i32", 2)
    before = ws.x.i32.copy()
    assert call(559, curperm=cur, dim=dim, n=1, sortidx=np.asarray([1, 2, 3, 0], np.int32), sp=sp, stride=stride,
                tgtperm=tgt, wi64=ws.wi64, xi32=ws.xi32, xptr=xptr) == (cur, tgt)
    np.testing.assert_array_equal(ws.x.i32, before)


# ------------------------------------------------------------ product with an overflow flag

def checked_product(entries, ok, prod):
    """Reference: exact products, ok cleared for good by a non-zero factor
    whose product leaves the int32 range; the product kept as its wrap."""
    for x in entries:
        p = prod * x
        ok = bool(ok) and (x == 0 or INT_MIN <= p <= INT_MAX)
        prod = wrap32(p)
    return bool(ok), prod


@pytest.mark.parametrize("entries, ok, prod", [
    ([2, 3, 4], 1, 1),
    ([65536, 65536], 1, 1),            # overflows to 0
    ([65536, 65536, 0, 5], 1, 1),      # a later zero cannot set ok again
    ([46341, 46341], 1, 1),
    ([46340, 46340], 1, 1),
    ([-1], 1, INT_MIN),                # INT_MIN × -1 leaves the range
    ([-1], 1, INT_MAX),
    ([1, -1, 2], 1, INT_MIN // 2),     # -2^30 × -1 × 2 = 2^31
    ([2, -1], 1, INT_MIN // 2),        # 2^31 wraps then × -1
    ([0, 7], 1, 123),
    ([3], 0, 5),                       # a cleared ok stays cleared
    ([], 7, 9),                        # nothing to multiply: both unchanged
])
def test_checked_shape_product(entries, ok, prod):
    ws = WorkStacks()
    at = ws.w.put_i32([11] + entries)
    got = call(551, n=len(entries), ok=ok, prod=prod, shape=at + 1, wi32=ws.wi32)
    assert got == checked_product(entries, ok, prod)


def test_checked_shape_product_of_int_min_by_minus_one():
    ws = WorkStacks()
    at = ws.w.put_i32([-1])
    assert call(551, n=1, ok=1, prod=INT_MIN, shape=at, wi32=ws.wi32) == (False, INT_MIN)


def test_frame_only_kernel_returns_none_and_writes_nothing():
    wi32 = np.full(4, I32_FILL, np.int32)
    assert call(553, unused1=1, unused2=-5, unused3=2**31 - 1, wi32=wi32) is None
    assert (wi32 == I32_FILL).all()


# ------------------------------------------------------------ positions near the top

def test_sparse_build_positions_wrap_to_the_slots_below_zero():
    # One coded off-diagonal element of a 2x2 operand, written into result
    # pieces and counters near 2^31 - 1: each position plus counter wraps
    # to a small negative slot.
    ws = WorkStacks()
    op = Rec([2, 2], np.asarray([0, 1], np.int32), np.asarray([7], np.int64), np.asarray([3.0]),
             np.asarray([1], np.int64), np.asarray([0, 1], np.int32), np.asarray([1], np.int32), np.asarray([2.0]))
    o = put(ws.w, op)
    xsp, perm = ws.x.put_i64([2]), ws.x.put_i32([0])
    ri32, ri64, rf64 = Window(np.int32, I32_FILL), Window(np.int64, I64_FILL), Window(np.float64, F64_FILL)
    for w in (ri32, ri64, rf64):
        w.mark()
    codepos, dpos, nnz = TOP - 7, TOP - 8, TOP - 6
    rptr, rsp, rnidxs, rcof, rcodeptr, rcode, rcconst = TOP - 30, TOP - 30, TOP - 11, TOP - 12, TOP - 20, TOP - 40, \
        TOP - 50
    got = call(563, cconst=o.cconst, code=o.code, codepos=codepos, codeptr=o.codeptr, cof=o.cof, curperm=perm,
               dpos=dpos, elem=0, mpos=0, n=1, nidxs=o.nidxs, nnz=nnz, ptr=o.ptr, rcconst=rcconst, rcode=rcode,
               rcodeptr=rcodeptr, rcof=rcof, rf64=rf64.view, ri32=ri32.view, ri64=ri64.view, rncodeatom=1,
               rnidxs=rnidxs, rptr=rptr, rsp=rsp, sp=o.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32,
               xi64=ws.xi64, xsp=xsp)
    assert got == (at(codepos, 6), at(dpos, 2), 1, 1, at(nnz, 2))
    want32, want64, wantf = {}, {}, {}
    for k, flat in enumerate([1, 2]):  # the element at its own index, then at its mirror's
        a = at(codepos, 3 * k)
        want32.update({at(rcode, a): 1, at(rcode, a, 1): 2, at(rcode, a, 2): 5,
                       at(rcodeptr, nnz, k + 1): at(a, 3), at(rptr, dpos, k + 1): at(nnz, k + 1)})
        want64.update({at(rnidxs, nnz, k): 7, at(rsp, dpos, k): flat})
        wantf.update({at(rcof, nnz, k): 1.5, at(rcconst, a): 2.0, at(rcconst, a, 1): 0.5})
    assert (ri32.changed(), ri64.changed(), rf64.changed()) == (want32, want64, wantf)
