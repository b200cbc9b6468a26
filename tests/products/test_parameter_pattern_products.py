"""Elementwise product of an expression E with a parameter pattern A over
E's shape: the result's coefficients at random parameter values equal
numpy's A * E on E's coefficient array at the flat indexes both store,
dense and sparse E, coded and uncoded; the two size passes agree and each
build writes exactly the room they counted; the terms-only builds write
the same terms as the builds with elements."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.parameter_products import (
    ParamMatrix,
    check_product_room,
    coefficient_array,
    evaluated,
    expected_terms,
    put_parameters,
    random_params,
    read_terms,
    result_array,
)
from support.products_records import Rec, load_variable, mark_host_slots, put, random_record, reserve_result, snapshot, stack_size
from support.stacks import I32_FILL, I64_FILL, WorkStacks

NVARS = 9
KINDS = ["variable", "sparse variable", "dense", "sparse", "dense coded", "sparse coded"]


def operand(kind, rng, shape):
    n = int(np.prod(shape))
    if "variable" in kind:
        ws = WorkStacks(32 * n + 4096)
        flat = np.arange(n) if kind == "variable" else np.flatnonzero(rng.random(n) < 0.5)
        e, E = load_variable(ws.w, flat, None if kind == "variable" else flat, shape)
        return E, ws, e, n
    density = None if kind.startswith("dense") else 0.5
    E = random_record(rng, shape, density=density, coded=kind.endswith("coded"), nvars=NVARS)
    ws = WorkStacks(stack_size(E, extra=4096))
    return E, ws, put(ws.w, E), NVARS


def random_pattern(rng, n, density, E=None):
    """A parameter pattern over n flat positions (for a dense E, only
    positions E stores, which is every one)."""
    flat = np.flatnonzero(rng.random(n) < density).astype(np.int64)
    return ParamMatrix(flat, rng.integers(0, 7, len(flat)).astype(np.int32), 1, max(n, 1))


def sizes(E, ws, e, A, lay, start):
    a0, e0, t0 = start
    common = dict(codeptr=e.codeptr, hassp=e.hassp, ncodeatom=e.ncodeatom, nelem=e.nelem, pnnz=A.nnz, psp=lay.psp,
                  ptr=e.ptr, rncodeatom=a0, rnnz=t0, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64, xi64=ws.xi64)
    na, ne, nt = call(359, **common, rnelem=e0)
    assert call(355, **common) == (na, nt)
    return na, ne, nt


def build_args(e, ws, A, lay, r, a0, t0):
    return dict(cconst=e.cconst, code=e.code, codecount=a0, codeptr=e.codeptr, cof=e.cof, ncodeatom=e.ncodeatom,
                nidxs=e.nidxs, nterm=t0, pidx=lay.pidx, pnnz=A.nnz, psp=lay.psp, ptr=e.ptr, rcconst=r.cconst,
                rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
                rnidxs=r.nidxs, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)


def pattern_product(E: Rec, ws, e, A: ParamMatrix, start=(0, 0, 0)):
    """Size passes, room, the build with elements and, on a copy of the
    room, the terms-only build.  Returns the result Record."""
    lay = put_parameters(ws.x, A)
    a0, e0, t0 = start
    na, ne, nt = sizes(E, ws, e, A, lay, start)
    if E.sp is None:
        assert ne == A.nnz and e0 == 0  # dense: element b at slot b from the start
    r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, True, elem0=e0, term0=t0, atom0=a0)
    mark_host_slots(ws.r, r, e0, t0)
    before = snapshot(ws.r)
    args = build_args(e, ws, A, lay, r, a0, t0)
    if E.sp is not None:
        out = call(362, **args, elem=0, elemcount=e0, nelem=e.nelem, pentry=0, rptr=r.ptr, rsp=r.sp, sp=e.sp)
        assert out[0] == na and out[2:4] == (ne, nt)
        stop = (out[1], out[4])
    else:
        assert call(363, **args, rptr=r.ptr, rsp=r.sp) == (na, nt)
    check_product_room(ws.r, before, r, start, E.coded)
    full = [a.copy() for a in (ws.ri32, ws.ri64, ws.rf64)]
    # The terms-only build on the same room: the same terms, no elements.
    ws.r.i32[:], ws.r.i64[:], ws.r.f64[:] = before[0], before[1], before[2].view(np.float64)
    if E.sp is not None:
        out = call(357, **args, elem=0, nelem=e.nelem, pentry=0, sp=e.sp)
        assert out == (na, stop[0], nt, stop[1])
    else:
        assert call(358, **args) == (na, nt)
    terms = [slice(r.nidxs + t0, r.nidxs + r.nnz), slice(r.codeptr + t0 + 1, r.codeptr + r.nnz + 1),
             slice(r.code + a0, r.code + r.ncodeatom)]
    assert np.array_equal(ws.ri64[terms[0]], full[1][terms[0]])
    assert np.array_equal(ws.ri32[terms[1]], full[0][terms[1]])
    assert np.array_equal(ws.ri32[terms[2]], full[0][terms[2]])
    floats = np.r_[r.cof + t0 : r.cof + r.nnz, r.cconst + a0 : r.cconst + r.ncodeatom]
    assert np.array_equal(ws.rf64[floats].view(np.int64), full[2][floats].view(np.int64))
    assert np.all(ws.ri32[r.ptr + e0 + 1 : r.ptr + r.nelem + 1] == I32_FILL)
    if r.hassp:
        assert np.all(ws.ri64[r.sp + e0 : r.sp + r.nelem] == I64_FILL)
    ws.r.i32[:], ws.r.i64[:], ws.r.f64[:] = full
    return r


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(4))
def test_pattern_product_matches_numpy(kind, seed):
    rng = np.random.default_rng(seed)
    shape = [3, int(rng.integers(2, 5))]
    n = int(np.prod(shape))
    E, ws, e, nv = operand(kind, rng, shape)
    A = random_pattern(rng, n, 0.6)
    params = random_params(rng)
    start = (4, 0, 3) if E.sp is None else (4, 2, 3)
    r = pattern_product(E, ws, e, A, start)
    a0, e0, t0 = start
    values = evaluated(ws.r, r.cof + t0, r.codeptr + t0, r.code, r.cconst, r.nnz - t0, params)
    flat = ws.ri64[r.sp + e0 : r.sp + r.nelem]
    got = result_array(flat, ws.ri32[r.ptr + e0 : r.ptr + r.nelem + 1] - t0, ws.ri64[r.nidxs + t0 : r.nidxs + r.nnz],
                       values, n, nv)
    CE = coefficient_array(E, [n], nv, params)
    pattern = np.zeros(n)
    pattern[A.flat] = np.asarray(params)[A.pidx]
    np.testing.assert_allclose(got, CE * pattern, rtol=1e-12, atol=1e-12)
    common = np.intersect1d(E.flat(), A.flat)
    assert flat.tolist() == (common.tolist() if E.sp is not None else A.flat.tolist())


def test_sparse_matches_and_elements():
    """E stores 1, 3, 5; A holds 0, 3, 5, 7: matches at 3 and 5 only."""
    E = Rec([8], np.array([0, 1, 3, 4], np.int32), np.array([10, 11, 12, 13]), np.array([1.0, 2.0, 3.0, 4.0]),
            sp=np.array([1, 3, 5]))
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([0, 3, 5, 7], np.int64), np.array([6, 5, 4, 3], np.int32), 1, 8)
    r = pattern_product(E, ws, e, A, (0, 1, 0))
    assert r.nelem - 1 == 2
    assert ws.ri64[r.sp + 1 : r.sp + 3].tolist() == [3, 5]
    assert read_terms(ws.r, r.nidxs, r.codeptr, r.code, r.cconst, 0, r.nnz) == expected_terms(E, [(1, 5), (2, 4)])


@pytest.mark.parametrize("coded", [False, True])
def test_dense_entry_on_an_element_without_terms(coded):
    """The size passes count nothing for it; the build with elements still
    writes rsp[b] and an rptr[b+1] equal to rptr[b]."""
    E = Rec([3], np.array([0, 1, 1, 2], np.int32), np.array([7, 9]), np.array([1.5, 2.5]))
    if coded:
        E.codeptr, E.code, E.cconst = np.array([0, 1, 2], np.int32), np.array([1, 1], np.int32), np.array([0.0, 1.0])
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([0, 1, 2], np.int64), np.array([2, 3, 4], np.int32), 1, 3)
    r = pattern_product(E, ws, e, A)
    assert ws.ri32[r.ptr : r.ptr + 4].tolist() == [0, 1, 1, 2]
    assert ws.ri64[r.sp : r.sp + 3].tolist() == [0, 1, 2]
    assert r.ncodeatom == (2 * (1 + 4) if coded else 2 * 3)


def test_dense_element_count_replaces_the_counter():
    rng = np.random.default_rng(5)
    E, ws, e, _ = operand("dense", rng, [2, 3])
    A = random_pattern(rng, 6, 0.5)
    lay = put_parameters(ws.x, A)
    out = call(359, codeptr=e.codeptr, hassp=0, ncodeatom=0, nelem=e.nelem, pnnz=A.nnz, psp=lay.psp, ptr=e.ptr,
               rncodeatom=0, rnelem=17, rnnz=0, sp=0, wi32=ws.wi32, wi64=ws.wi64, xi64=ws.xi64)
    assert out[1] == A.nnz


@pytest.mark.parametrize("case", ["no stored elements", "no entries", "cursors at the end"])
def test_sparse_nothing_to_walk(case):
    """nelem < 1, pnnz < 1 or cursors past the ends: counters and cursors
    come back unchanged and nothing is written."""
    E = Rec([6], np.array([0, 1, 2], np.int32), np.array([1, 2]), np.ones(2), sp=np.array([1, 4]))
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([1, 4], np.int64), np.array([0, 1], np.int32), 1, 6)
    lay = put_parameters(ws.x, A)
    nelem, pnnz, elem, pentry = 2, 2, 0, 0
    if case == "no stored elements":
        nelem = 0
    elif case == "no entries":
        pnnz = 0
    else:
        elem, pentry = 2, 1
    before = snapshot(ws.r)
    common = dict(codeptr=0, hassp=1, ncodeatom=0, nelem=nelem, pnnz=pnnz, psp=lay.psp, ptr=e.ptr, rncodeatom=3,
                  rnnz=5, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64, xi64=ws.xi64)
    if case != "cursors at the end":
        assert call(355, **common) == (3, 5)
        assert call(359, **common, rnelem=4) == (3, 4, 5)
    args = dict(cconst=0, code=0, codecount=3, codeptr=0, cof=e.cof, elem=elem, ncodeatom=0, nelem=nelem,
                nidxs=e.nidxs, nterm=5, pentry=pentry, pidx=lay.pidx, pnnz=pnnz, psp=lay.psp, ptr=e.ptr, rcconst=0,
                rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=0, sp=e.sp,
                wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    assert call(357, **args) == (3, elem, 5, pentry)
    assert call(362, **args, elemcount=4, rptr=0, rsp=0) == (3, elem, 4, 5, pentry)
    after = snapshot(ws.r)
    assert all(np.array_equal(a, b) for a, b in zip(before, after))


def test_sparse_builds_from_later_cursors():
    """Started at (elem, pentry), the builds walk the rest of the merge and
    return where it stopped."""
    E = Rec([10], np.array([0, 1, 2, 3, 4], np.int32), np.array([1, 2, 3, 4]), np.ones(4), sp=np.array([1, 3, 6, 8]))
    ws = WorkStacks(512)
    e = put(ws.w, E)
    A = ParamMatrix(np.array([1, 3, 6, 9], np.int64), np.array([5, 6, 7, 8], np.int32), 1, 10)
    lay = put_parameters(ws.x, A)
    r = reserve_result(ws.r, 1, 1, 3, True)
    args = build_args(e, ws, A, lay, r, 0, 0)
    out = call(362, **args, elem=2, elemcount=0, nelem=4, pentry=2, rptr=r.ptr, rsp=r.sp, sp=e.sp)
    assert out == (3, 4, 1, 1, 3)  # match at 6; stops when E runs out
    assert ws.ri64[r.sp] == 6 and ws.ri64[r.nidxs] == 3
    assert read_terms(ws.r, r.nidxs, r.codeptr, r.code, r.cconst, 0, 1) == expected_terms(E, [(2, 7)])
