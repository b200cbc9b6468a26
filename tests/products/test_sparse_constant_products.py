"""Products of an expression E with sparse constants: the inner product
with a sparse vector (strides, flat subscripts, check, size and build),
the elementwise product with a sparse pattern of E's shape (check, size,
whole-record build), the element count of a shape, and the scalar multiple
alpha·E.  Results are checked against numpy on E's coefficient array at
random parameter values; builds write exactly the room counted."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.products_records import (
    Rec,
    changed_outside,
    coefficient_matrix,
    load_variable,
    put,
    random_record,
    read,
    reserve_result,
    snapshot,
    stack_size,
    term_values,
    unwritten_result_slots,
)
from support.stacks import F64_FILL, I32_FILL, I64_FILL, WorkStacks

NVARS = 9
PARAMS = np.array([0.5, -1.25, 2.0, 3.5, -0.75])
KINDS = ["variable", "sparse variable", "dense", "sparse", "dense coded", "sparse coded"]


def operand(kind, rng, shape):
    n = int(np.prod(shape))
    if "variable" in kind:
        ws = WorkStacks(32 * n + 4096)
        flat = np.arange(n) if kind == "variable" else np.flatnonzero(rng.random(n) < 0.5)
        e, E = load_variable(ws.w, flat, None if kind == "variable" else flat, shape)
        e.shape = ws.w.put_i32(shape)  # the loader leaves the shape to the host
        return E, ws, e, n
    density = None if kind.startswith("dense") else 0.5
    E = random_record(rng, shape, density=density, coded=kind.endswith("coded"), nvars=NVARS)
    ws = WorkStacks(stack_size(E, extra=4096))
    return E, ws, put(ws.w, E), NVARS


def scaled_programs(E: Rec, picks):
    """(variable, cof, program) of the scaled copies of the picked (element,
    value) pairs' terms; None marks the unwritten float beside (5)."""
    out = []
    for x, v in picks:
        for t in E.terms(x):
            program = E.program(t) + [(2, v), (5, None)] if E.coded else None
            out.append((int(E.nidxs[t]), v * E.cof[t], program))
    return out


def assert_scaled_terms(R: Rec, expected):
    assert R.nnz == len(expected)
    for t, (var, cof, program) in enumerate(expected):
        assert R.nidxs[t] == var
        np.testing.assert_equal(R.cof[t], cof)
        if program is not None:
            atoms = R.program(t)
            assert [a for a, _ in atoms] == [a for a, _ in program]
            np.testing.assert_equal([c for _, c in atoms[:-1]], [c for _, c in program[:-1]])
            assert atoms[-1][1] == F64_FILL


# ------------------------------------------------------------ strides and subscripts

@pytest.mark.parametrize("shape, last", [([2, 3, 4], 1), ([5, 1, 7, 2], 1), ([3, 4], 10), ([6], 1), ([], 1)])
def test_row_major_strides(shape, last):
    nd = len(shape)
    s = np.full(max(nd, 1), -5, np.int64)
    if nd:
        s[nd - 1] = last
    call(450, nd=nd, s=s, shape=np.asarray(shape, np.int32) if nd else np.zeros(1, np.int32))
    if nd == 0:
        assert s.tolist() == [-5]
    else:
        expected = (np.array(np.zeros(shape).strides) // 8 * last).tolist()
        assert s.tolist() == expected


def test_strides_in_64_bits():
    s = np.array([0, 0, 1], np.int64)
    call(450, nd=3, s=s, shape=np.array([3, 100000, 100000], np.int32))
    assert s.tolist() == [10**10, 100000, 1]


@pytest.mark.parametrize("preset", [0, 7])
def test_flat_subscripts(preset):
    rng = np.random.default_rng(1)
    shape = [3, 4, 5]
    vsub = rng.integers(0, 3, (6, 4)).astype(np.int32)  # one column beyond nd
    s = np.array([20, 5, 1], np.int64)
    res = np.full(6, preset, np.int64)
    call(451, nd=3, res=res, s=s, vsub=vsub)
    assert res.tolist() == (preset + vsub[:, :3].astype(np.int64) @ s).tolist()
    # The Part's example: (1, 2, 3) in shape (2, 3, 4) is 23.
    res = np.zeros(1, np.int64)
    call(451, nd=3, res=res, s=np.array([12, 4, 1], np.int64), vsub=np.array([[1, 2, 3]], np.int32))
    assert res.tolist() == [23]
    assert shape  # the table's extents come from vsub itself


# ------------------------------------------------------------ checks

def vector_flags(vsub, maxidx):
    v = np.asarray(vsub, np.int64)
    order = bool(len(v) > 1 and np.any(np.diff(v) <= 0))
    rng = bool(len(v) and (v[0] < 0 or v[-1] > maxidx))
    return rng, order


def pattern_flags(msp, size):
    m = np.asarray(msp, np.int64)
    return bool(np.any((m < 0) | (m >= size))), bool(len(m) > 1 and np.any(np.diff(m) <= 0))


CHECK_CASES = [[], [3], [-1], [9], [10], [0, 2, 2], [0, 3, 5], [5, 3], [0, 11, 4], [-2, 4, 9]]


@pytest.mark.parametrize("vsub", CHECK_CASES)
@pytest.mark.parametrize("flags_in", [(0, 0), (1, 0), (0, 1)])
def test_vector_subscript_check(vsub, flags_in):
    """Order over every neighbour; range of the first and last subscript
    against an inclusive maxidx; flags passed in set stay set."""
    badindex, badorder = flags_in
    got = call(447, badindex=badindex, badorder=badorder, maxidx=9, vsub=np.asarray(vsub, np.int64))
    rng_flag, order = vector_flags(vsub, 9)
    assert got == (rng_flag or bool(badindex), order or bool(badorder))


@pytest.mark.parametrize("msp", CHECK_CASES)
@pytest.mark.parametrize("flags_in", [(0, 0), (1, 0), (0, 1)])
def test_pattern_index_check(msp, flags_in):
    """Every index against an exclusive size; order over every neighbour."""
    badindex, badorder = flags_in
    got = call(461, badindex=badindex, badorder=badorder, msp=np.asarray(msp, np.int64), size=10)
    rng_flag, order = pattern_flags(msp, 10)
    assert got == (rng_flag or bool(badindex), order or bool(badorder))


def test_checks_differ_on_the_bound_and_the_middle():
    """A last subscript equal to the bound passes the vector check (largest
    valid subscript) and fails the pattern check (element count); a middle
    index out of range is seen only by the pattern check."""
    v = np.array([0, 5], np.int64)
    assert call(447, badindex=0, badorder=0, maxidx=5, vsub=v) == (False, False)
    assert call(461, badindex=0, badorder=0, msp=v, size=5) == (True, False)
    v = np.array([0, 3, 5], np.int64)
    assert call(461, badindex=0, badorder=0, msp=v, size=5) == (True, False)


# ------------------------------------------------------------ inner product

def picked(E: Rec, subs):
    where = {int(f): x for x, f in enumerate(E.flat())}
    return [(where[int(s)], i) for i, s in enumerate(subs) if int(s) in where]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(3))
def test_inner_product_matches_numpy(kind, seed):
    rng = np.random.default_rng(seed)
    shape = [3, 4]
    n = 12
    E, ws, e, nv = operand(kind, rng, shape)
    vsub = np.flatnonzero(rng.random(n) < 0.6).astype(np.int64)
    vcof = np.round(rng.uniform(-2, 2, len(vsub)), 3)
    nnz0, pos0 = 3, 5
    nt = call(448, hassp=e.hassp, nelem=e.nelem, ptr=e.ptr, rnnz=nnz0, sp=e.sp, vsub=vsub, wi32=ws.wi32,
              wi64=ws.wi64)
    picks = [(x, vcof[i]) for x, i in picked(E, vsub)]
    assert nt - nnz0 == sum(len(E.terms(x)) for x, _ in picks)
    # The host counts the coded result's atoms: the picked terms' own plus 2 each.
    natoms = sum(len(E.program(t)) + 2 for x, _ in picks for t in E.terms(x)) if E.coded else 0
    r = reserve_result(ws.r, 1, nt - nnz0, natoms, E.coded, hassp=False, term0=nnz0, atom0=pos0)
    before = snapshot(ws.r)
    out = call(449, cconst=e.cconst, code=e.code, codepos=pos0, codeptr=e.codeptr, cof=e.cof, hassp=e.hassp,
               nnzpos=nnz0, nelem=e.nelem, nidxs=e.nidxs, ptr=e.ptr, rcconst=r.cconst, rcode=r.code,
               rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
               rncodeatom=natoms if E.coded else 0, rnidxs=r.nidxs, sp=e.sp, vcof=vcof, vsub=vsub, wf64=ws.wf64,
               wi32=ws.wi32, wi64=ws.wi64)
    assert out == ((pos0 + natoms) if E.coded else pos0, nt)
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    # No element pointer is written: the host's.
    assert ws.ri32[r.ptr + 1] == I32_FILL
    ws.ri32[r.ptr + 1] = nt
    ws.ri32[r.ptr] = nnz0
    assert unwritten_result_slots(ws.r, r, 0, nnz0, pos0) == {}
    R = read(ws.r, r, [])
    part = Rec([], np.array([0, nt - nnz0], np.int32), R.nidxs[nnz0:], R.cof[nnz0:])
    if E.coded:
        part.codeptr, part.code, part.cconst = R.codeptr[nnz0:] - pos0, R.code[pos0:], R.cconst[pos0:]
    assert_scaled_terms(part, scaled_programs(E, picks))
    CE = coefficient_matrix(E, n, nv, PARAMS)
    dense_v = np.zeros(n)
    dense_v[vsub] = vcof
    np.testing.assert_allclose(coefficient_matrix(part, 1, nv, PARAMS)[0], dense_v @ CE, rtol=1e-12, atol=1e-12)


def test_inner_product_sparse_picks_only_stored_flats():
    """E stores 1, 4, 7; subscripts 0, 4, 7, 9 pick 4 and 7 only."""
    E = Rec([10], np.array([0, 1, 3, 4], np.int32), np.array([5, 6, 7, 8]), np.array([1.0, 2.0, 3.0, 4.0]),
            sp=np.array([1, 4, 7]))
    ws = WorkStacks(256)
    e = put(ws.w, E)
    vsub = np.array([0, 4, 7, 9], np.int64)
    assert call(448, hassp=1, nelem=3, ptr=e.ptr, rnnz=0, sp=e.sp, vsub=vsub, wi32=ws.wi32, wi64=ws.wi64) == 3
    out = call(449, cconst=0, code=0, codepos=0, codeptr=0, cof=e.cof, hassp=1, nnzpos=0, nelem=3, nidxs=e.nidxs,
               ptr=e.ptr, rcconst=0, rcode=0, rcodeptr=0, rcof=10, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
               rncodeatom=0, rnidxs=10, sp=e.sp, vcof=np.array([9.0, 2.0, -1.0, 9.0]), vsub=vsub, wf64=ws.wf64,
               wi32=ws.wi32, wi64=ws.wi64)
    assert out == (0, 3)
    assert ws.ri64[10:13].tolist() == [6, 7, 8]
    assert ws.rf64[10:13].tolist() == [4.0, 6.0, -4.0]
    assert np.all(ws.ri32 == I32_FILL)  # uncoded: no code pointer


def test_inner_product_empty_vector():
    E = Rec([4], np.array([0, 1, 2, 3, 4], np.int32), np.arange(4), np.ones(4))
    ws = WorkStacks(256)
    e = put(ws.w, E)
    empty = np.zeros(0, np.int64)
    assert call(448, hassp=0, nelem=4, ptr=e.ptr, rnnz=6, sp=0, vsub=empty, wi32=ws.wi32, wi64=ws.wi64) == 6
    before = snapshot(ws.r)
    out = call(449, cconst=0, code=0, codepos=2, codeptr=0, cof=e.cof, hassp=0, nnzpos=6, nelem=4, nidxs=e.nidxs,
               ptr=e.ptr, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
               rncodeatom=1, rnidxs=0, sp=0, vcof=np.zeros(0), vsub=empty, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out == (2, 6)
    assert all(np.array_equal(a, b) for a, b in zip(before, snapshot(ws.r)))


# ------------------------------------------------------------ elementwise product

def elementwise(E: Rec, ws, e, msp, mcof, start=(0, 0, 0)):
    a0, e0, t0 = start
    size = call(462, codeptr=e.codeptr, hassp=e.hassp, msp=msp, ncodeatom=e.ncodeatom, nelem=e.nelem, ptr=e.ptr,
                rncodeatom=a0, rnelem=e0, rnnz=t0, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64)
    na, ne, nt = size
    r = reserve_result(ws.r, ne - (e0 if E.sp is not None else 0), nt - t0, na - a0, E.coded)
    rshape = ws.r.reserve("i32", len(E.shape))
    ws.ri32[r.ptr] = I32_FILL
    if E.coded:
        ws.ri32[r.codeptr] = I32_FILL
    before = snapshot(ws.r)
    out = call(464, cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, hassp=e.hassp, mcof=mcof, msp=msp,
               ncodeatom=e.ncodeatom, nelem=e.nelem, nidxs=e.nidxs, ptr=e.ptr, rcconst=r.cconst, rcode=r.code,
               rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rncodeatom=r.ncodeatom,
               rnd=len(E.shape), rnidxs=r.nidxs, rptr=r.ptr, rshape=rshape, rsp=r.sp, shape=e.shape, sp=e.sp,
               wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out is None
    assert ws.ri32[rshape : rshape + len(E.shape)].tolist() == list(E.shape)
    ws.ri32[rshape : rshape + len(E.shape)] = I32_FILL
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    assert ws.ri32[r.ptr] == 0 and (r.ncodeatom == 0 or ws.ri32[r.codeptr] == 0)
    return size, read(ws.r, r, E.shape)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(3))
def test_elementwise_product_matches_numpy(kind, seed):
    rng = np.random.default_rng(20 + seed)
    shape = [3, 4]
    n = 12
    E, ws, e, nv = operand(kind, rng, shape)
    msp = np.flatnonzero(rng.random(n) < 0.6).astype(np.int64)
    mcof = np.round(rng.uniform(-2, 2, len(msp)), 3)
    start = (2, 4, 3)
    (na, ne, nt), R = elementwise(E, ws, e, msp, mcof, start)
    picks = picked(E, msp)
    assert nt - 3 == R.nnz and na - 2 == R.ncodeatom
    assert ne == (4 + len(picks) if E.sp is not None else len(msp))  # dense: set to the pattern's length
    assert R.flat().tolist() == [int(msp[i]) for _, i in picks]
    assert_scaled_terms(R, scaled_programs(E, [(x, mcof[i]) for x, i in picks]))
    dense_m = np.zeros(n)
    dense_m[msp] = mcof
    expected = coefficient_matrix(E, n, nv, PARAMS) * dense_m[:, None]
    np.testing.assert_allclose(coefficient_matrix(R, n, nv, PARAMS), expected, rtol=1e-12, atol=1e-12)


def test_elementwise_example():
    """E stores 2, 3, 8; pattern 3, 4, 8 with 2.0, 5.0, -1.0: elements 3 and
    8, coefficients doubled and negated."""
    E = Rec([9], np.array([0, 1, 3, 4], np.int32), np.array([1, 2, 3, 4]), np.array([1.0, 2.0, 3.0, 4.0]),
            sp=np.array([2, 3, 8]))
    ws = WorkStacks(256)
    e = put(ws.w, E)
    (na, ne, nt), R = elementwise(E, ws, e, np.array([3, 4, 8], np.int64), np.array([2.0, 5.0, -1.0]))
    assert (na, ne, nt) == (0, 2, 3)
    assert R.sp.tolist() == [3, 8]
    assert R.cof.tolist() == [4.0, 6.0, -4.0]


def test_elementwise_empty_pattern():
    """The size pass returns its atom and term counters; elements unchanged
    for a sparse E and 0 for a dense one; the build writes rptr[0], rcodeptr[0]
    when coded, and the shape."""
    rng = np.random.default_rng(4)
    empty = np.zeros(0, np.int64)
    for kind in ("sparse coded", "dense coded"):
        E, ws, e, _ = operand(kind, rng, [2, 3])
        (na, ne, nt), R = elementwise(E, ws, e, empty, np.zeros(0), (5, 7, 9))
        assert (na, nt) == (5, 9)
        assert ne == (7 if E.sp is not None else 0)
        assert R.nnz == 0 and R.nelem == 0  # the build wrote only rptr[0] (and the shape)
    # With rncodeatom > 0 (a coded result) rcodeptr[0] is written too.
    ri32 = np.full(16, I32_FILL, np.int32)
    call(464, cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, hassp=e.hassp, mcof=np.zeros(0), msp=empty,
         ncodeatom=e.ncodeatom, nelem=e.nelem, nidxs=e.nidxs, ptr=e.ptr, rcconst=0, rcode=0, rcodeptr=4, rcof=0,
         rf64=np.zeros(1), ri32=ri32, ri64=np.zeros(1, np.int64), rncodeatom=1, rnd=2, rnidxs=0, rptr=1, rshape=8,
         rsp=0, shape=e.shape, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert {i: int(v) for i, v in enumerate(ri32) if v != I32_FILL} == {1: 0, 4: 0, 8: 2, 9: 3}


def test_coded_term_under_a_value():
    """(1, 0.0) with cof 0.5 under 3.0: cof 1.5, program (1, 0.0)(2, 3.0)(5)."""
    E = Rec([2], np.array([0, 1, 1], np.int32), np.array([4]), np.array([0.5]))
    E.codeptr, E.code, E.cconst = np.array([0, 1], np.int32), np.array([1], np.int32), np.array([0.0])
    ws = WorkStacks(256)
    e = put(ws.w, E)
    _, R = elementwise(E, ws, e, np.array([0], np.int64), np.array([3.0]))
    assert R.cof.tolist() == [1.5]
    assert R.program(0) == [(1, 0.0), (2, 3.0), (5, F64_FILL)]


# ------------------------------------------------------------ element count

@pytest.mark.parametrize("entries, nd, size, expected", [
    ([2, 3, 4], 3, 1, 24), ([2, 3, 4], 2, 5, 30), ([2, 3, 4], 0, 7, 7), ([2, 3], -1, 7, 7),
    ([100000, 100000, 3], 3, 1, 3 * 10**10), ([5, 0, 2], 3, 1, 0)])
def test_shape_element_count(entries, nd, size, expected):
    wi32 = np.full(8, I32_FILL, np.int32)
    wi32[3 : 3 + len(entries)] = entries
    assert call(463, nd=nd, size=size, start=3, wi32=wi32) == expected


# ------------------------------------------------------------ scalar multiple

@pytest.mark.parametrize("kind", ["dense", "sparse", "dense coded", "sparse coded"])
@pytest.mark.parametrize("alpha", [2.5, -1.0, 0.0])
def test_scalar_multiple(kind, alpha):
    rng = np.random.default_rng(9)
    E, ws, e, nv = operand(kind, rng, [3, 4])
    E.cof[0] = np.nan
    ws.wf64[e.cof] = np.nan
    r = reserve_result(ws.r, E.nelem, E.nnz, E.ncodeatom + 2 * E.nnz, E.coded, hassp=E.sp is not None)
    rshape = ws.r.reserve("i32", 2)
    ws.ri32[r.ptr] = I32_FILL
    if E.coded:
        ws.ri32[r.codeptr] = I32_FILL
    before = snapshot(ws.r)
    out = call(465, alpha=alpha, cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, hassp=e.hassp,
               ncodeatom=e.ncodeatom, nd=2, nelem=e.nelem, nidxs=e.nidxs, nnz=e.nnz, ptr=e.ptr, rcconst=r.cconst,
               rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
               rnidxs=r.nidxs, rptr=r.ptr, rshape=rshape, rsp=r.sp, shape=e.shape, sp=e.sp, wf64=ws.wf64,
               wi32=ws.wi32, wi64=ws.wi64)
    assert out is None
    assert ws.ri32[rshape : rshape + 2].tolist() == [3, 4]
    ws.ri32[rshape : rshape + 2] = I32_FILL
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    R = read(ws.r, r, [3, 4])
    assert R.ptr.tolist() == E.ptr.tolist()
    assert (R.sp is None) == (E.sp is None) and (R.sp is None or R.sp.tolist() == E.sp.tolist())
    assert np.isnan(R.cof[0])  # alpha 0.0 keeps a NaN coefficient NaN
    assert_scaled_terms(R, scaled_programs(E, [(x, alpha) for x in range(E.nelem)]))
    E.cof[0] = R.cof[0] = 0.0
    np.testing.assert_allclose(coefficient_matrix(R, 12, nv, PARAMS), alpha * coefficient_matrix(E, 12, nv, PARAMS),
                               rtol=1e-12, atol=1e-12)
