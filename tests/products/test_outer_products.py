"""Outer products of a constant vector a with a plain expression record E
and with a vector of variables, on host arrays, checked against numpy: the
result's coefficients over (E's flat index, a's position) are np.outer of
E's coefficient column and a's dense form for every variable, its
constants np.outer(ebfix, a).  Result arrays are filled with sentinels and
one spare slot past the counted room, so every written slot shows."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import F64_FILL, I64_FILL

NVARS = 7
SPARE = 2  # sentinel slots past the counted room


# ------------------------------------------------------------ fixtures


def plain_record(rng, nflat, density, max_terms=3):
    """(einst, eptrb, esubj, ecof, ebfix) of a random plain record over nflat
    positions; some elements have no terms."""
    einst = np.flatnonzero(rng.random(nflat) < density).astype(np.int64)
    counts = rng.integers(0, max_terms + 1, len(einst))
    eptrb = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    nnz = int(eptrb[-1])
    esubj = rng.integers(0, NVARS, nnz).astype(np.int64)
    ecof = np.round(rng.uniform(-3, 3, nnz), 2)
    ebfix = np.round(rng.uniform(-2, 2, len(einst)), 2)
    return einst, eptrb, esubj, ecof, ebfix


def constant_vector(rng, dima, na):
    """a's stored values and their positions: dense when na = dima."""
    sub = np.arange(dima) if na == dima else np.sort(rng.choice(dima, na, replace=False))
    a = np.round(rng.uniform(-2, 2, na), 3)
    a[0] = 0.0 if na > 2 else a[0]  # a stored zero still makes terms
    return a, sub.astype(np.int32)


def room(n, dtype, fill, strided=False):
    """n result slots plus SPARE, filled with the sentinel; every other slot
    of a twice-as-long array when strided."""
    if strided:
        return np.full(2 * (n + SPARE), fill, dtype)[::2]
    return np.full(n + SPARE, fill, dtype)


def dense_a(a, sub, dima):
    full = np.zeros(dima)
    full[sub] = a
    return full


def coefficients(flat, ptrb, subj, cof, nflat):
    """Coefficient matrix (flat position x variable) of a plain record."""
    out = np.zeros((nflat, NVARS))
    rows = np.repeat(flat, np.diff(ptrb))
    np.add.at(out, (rows, subj), cof)
    return out


def expected_outer(einst, eptrb, esubj, ecof, ebfix, a, sub, dima, nflat):
    """Coefficients and constants of the outer product over the result's
    flat positions (E's, then a's), from numpy's outer product."""
    ce = coefficients(einst, eptrb, esubj, ecof, nflat)
    full = dense_a(a, sub, dima)
    coef = np.stack([np.outer(ce[:, v], full).ravel() for v in range(NVARS)], axis=1)
    be = np.zeros(nflat)
    be[einst] = ebfix
    return coef, np.outer(be, full).ravel()


CASES = [
    # nflat, density of E, dima, na
    pytest.param(6, 1.0, 1, 1, id="dense E, one entry"),
    pytest.param(9, 0.5, 4, 1, id="sparse E, one sparse entry"),
    pytest.param(8, 0.6, 3, 3, id="sparse E, dense a"),
    pytest.param(10, 1.0, 6, 3, id="dense E, sparse a"),
    pytest.param(12, 0.4, 5, 2, id="sparse E, sparse a"),
]


# ------------------------------------------------------------ E-major


@pytest.mark.parametrize("strided", [False, True], ids=["contiguous", "strided"])
@pytest.mark.parametrize("nflat, density, dima, na", CASES)
@pytest.mark.parametrize("seed", range(3))
def test_element_major_matches_numpy_outer(nflat, density, dima, na, strided, seed):
    rng = np.random.default_rng(seed)
    einst, eptrb, esubj, ecof, ebfix = plain_record(rng, nflat, density)
    a, sub = constant_vector(rng, dima, na)
    ne, nnz = len(einst), int(eptrb[-1])
    nres, tres = ne * na, nnz * na
    ptrb, subj = room(nres + 1, np.int64, I64_FILL, strided), room(tres, np.int64, I64_FILL, strided)
    cof, bfix = room(tres, np.float64, F64_FILL, strided), room(nres, np.float64, F64_FILL, strided)
    ptrb[0] = 4  # the host's first pointer: the others count on from it
    inst = einst.copy()
    call(576, a=a, bfix=bfix, cof=cof, dima=dima, ebfix=ebfix, ecof=ecof, einst=inst, eptrb=eptrb, esubj=esubj,
         ptrb=ptrb, sub=sub, subj=subj)

    # Written exactly the counted room.
    for arr, n, fill in ((ptrb, nres + 1, I64_FILL), (subj, tres, I64_FILL), (cof, tres, F64_FILL),
                         (bfix, nres, F64_FILL)):
        assert (arr[n:] == fill).all()
        assert not (arr[:n] == fill).any()
    # Result position i·na + j is element i with entry j.
    flat = (einst[:, None] * dima + sub[None, :]).ravel()
    assert ptrb[0] == 4
    ptr = np.asarray(ptrb[: nres + 1]) - 4
    np.testing.assert_array_equal(ptr, np.concatenate([[0], np.cumsum(np.repeat(np.diff(eptrb), na))]))
    coef, const = expected_outer(einst, eptrb, esubj, ecof, ebfix, a, sub, dima, nflat)
    got = coefficients(flat, ptr, np.asarray(subj[:tres]), np.asarray(cof[:tres]), nflat * dima)
    np.testing.assert_allclose(got, coef, rtol=1e-15, atol=0)
    full_b = np.zeros(nflat * dima)
    full_b[flat] = bfix[:nres]
    np.testing.assert_allclose(full_b, const, rtol=1e-15, atol=0)
    # Each element keeps its terms in order, scaled by its entry.
    np.testing.assert_array_equal(subj[:tres], np.concatenate(
        [np.tile(esubj[eptrb[i]:eptrb[i + 1]], na) for i in range(ne)] + [np.zeros(0, np.int64)]))
    # The flat indexes go over einst only when a has one entry; otherwise
    # einst keeps E's flat indexes and nothing past it is touched.
    np.testing.assert_array_equal(inst, flat if na == 1 else einst)


def test_element_major_with_one_entry_rewrites_einst_in_place():
    """a = (2.5) at position 2 of 4: einst[i] becomes 4·einst[i] + 2, each
    element keeps its terms scaled by 2.5 and bfix[i] = 2.5·ebfix[i]."""
    inst = np.array([0, 3, 5], np.int64)
    eptrb = np.array([0, 2, 2, 3], np.int64)
    ptrb, subj, cof, bfix = (np.full(4, I64_FILL), np.full(3, I64_FILL), np.full(3, F64_FILL),
                             np.full(3, F64_FILL))
    ptrb[0] = 0
    call(576, a=np.array([2.5]), bfix=bfix, cof=cof, dima=4, ebfix=np.array([1.0, -2.0, 0.5]),
         ecof=np.array([1.0, -1.0, 4.0]), einst=inst, eptrb=eptrb, esubj=np.array([6, 1, 3], np.int64),
         ptrb=ptrb, sub=np.array([2], np.int32), subj=subj)
    assert inst.tolist() == [2, 14, 22]
    assert ptrb.tolist() == [0, 2, 2, 3]
    assert subj.tolist() == [6, 1, 3]
    assert cof.tolist() == [2.5, -2.5, 10.0]
    assert bfix.tolist() == [2.5, -5.0, 1.25]


def test_element_major_without_bfix_writes_no_constants():
    """bfix and ebfix absent: pointers and terms only."""
    ptrb, subj, cof = np.zeros(5, np.int64), np.full(4, I64_FILL), np.full(4, F64_FILL)
    call(576, a=np.array([1.0, -3.0]), bfix=None, cof=cof, dima=2, ebfix=None, ecof=np.array([2.0, 5.0]),
         einst=np.array([0, 1], np.int64), eptrb=np.array([0, 1, 2], np.int64), esubj=np.array([4, 2], np.int64),
         ptrb=ptrb, sub=np.array([0, 1], np.int32), subj=subj)
    assert ptrb.tolist() == [0, 1, 2, 3, 4]
    assert subj.tolist() == [4, 4, 2, 2]
    assert cof.tolist() == [2.0, -6.0, 5.0, -15.0]


@pytest.mark.parametrize("number", [576, 578, 579])
def test_empty_einst_writes_nothing(number):
    sentinel = np.full(4, I64_FILL)
    fsentinel = np.full(4, F64_FILL)
    empty_i64, empty_f64 = np.zeros(0, np.int64), np.zeros(0)
    a = np.array([1.0, 2.0])
    if number == 576:
        out = call(576, a=a, bfix=fsentinel, cof=fsentinel, dima=2, ebfix=empty_f64, ecof=empty_f64,
                   einst=empty_i64, eptrb=np.zeros(1, np.int64), esubj=empty_i64, ptrb=sentinel,
                   sub=np.array([0, 1], np.int32), subj=sentinel)
        assert out is None
    elif number == 578:
        assert call(578, dima=2, einst=empty_i64, eptrb=np.zeros(1, np.int64), j=1, pos=9, ptrb=sentinel,
                    sub=np.array([0, 1], np.int32)) == 9
    else:
        assert call(579, a=a, bfix=fsentinel, ebfix=empty_f64, einst=empty_i64) is None
    assert (sentinel == I64_FILL).all() and (fsentinel == F64_FILL).all()


# ------------------------------------------------------------ a-major


@pytest.mark.parametrize("nflat, density, dima, na", CASES)
@pytest.mark.parametrize("seed", range(3))
def test_entry_major_calls_match_numpy_outer(nflat, density, dima, na, seed):
    """For each entry j: 578 writes the pointers of positions j·nE .. and 577
    the coefficients; 579 writes every constant.  subj is the host's: E's
    esubj repeated na times."""
    rng = np.random.default_rng(100 + seed)
    einst, eptrb, esubj, ecof, ebfix = plain_record(rng, nflat, density)
    a, sub = constant_vector(rng, dima, na)
    ne, nnz = len(einst), int(eptrb[-1])
    nres, tres = ne * na, nnz * na
    ptrb, cof = room(nres + 1, np.int64, I64_FILL), room(tres, np.float64, F64_FILL)
    bfix = room(nres, np.float64, F64_FILL)
    ptrb[0] = 0
    inst = einst.copy()
    pos = tpos = 0
    flats = []
    for j in range(na):
        before = inst.copy()
        got = call(578, dima=dima, einst=inst, eptrb=eptrb, j=j, pos=pos, ptrb=ptrb, sub=sub)
        assert got == pos + ne
        # Only the first call may store flat indexes over einst, which it
        # reads for the same positions; later calls leave einst alone.
        flats.append(einst * dima + sub[j])
        np.testing.assert_array_equal(inst, flats[-1] if pos == 0 else before)
        pos = got
        call(577, a=a, cof=cof, ecof=ecof, ennz=nnz, j=j, pos=tpos)
        tpos += nnz
    call(579, a=a, bfix=bfix, ebfix=ebfix, einst=inst)

    for arr, n, fill in ((ptrb, nres + 1, I64_FILL), (cof, tres, F64_FILL), (bfix, nres, F64_FILL)):
        assert (arr[n:] == fill).all()
        assert not (arr[:n] == fill).any()
    flat = np.concatenate(flats + [np.zeros(0, np.int64)])
    subj = np.tile(esubj, na)
    coef, const = expected_outer(einst, eptrb, esubj, ecof, ebfix, a, sub, dima, nflat)
    np.testing.assert_allclose(coefficients(flat, ptrb[: nres + 1], subj, cof[:tres], nflat * dima), coef,
                               rtol=1e-15, atol=0)
    full_b = np.zeros(nflat * dima)
    full_b[flat] = bfix[:nres]
    np.testing.assert_allclose(full_b, const, rtol=1e-15, atol=0)


def test_entry_major_pointers_continue_from_pos():
    """A call at pos > 0 counts on from ptrb[pos] and writes no flat index."""
    inst = np.array([1, 4], np.int64)
    ptrb = np.full(6, I64_FILL)
    ptrb[3] = 10
    assert call(578, dima=3, einst=inst, eptrb=np.array([0, 2, 5], np.int64), j=1, pos=3, ptrb=ptrb,
                sub=np.array([0, 2], np.int32)) == 5
    assert ptrb.tolist() == [I64_FILL] * 3 + [10, 12, 15]
    assert inst.tolist() == [1, 4]


@pytest.mark.parametrize("ennz", [0, -1])
def test_entry_coefficients_without_terms_write_nothing(ennz):
    cof = np.full(3, F64_FILL)
    call(577, a=np.array([2.0]), cof=cof, ecof=np.array([1.0]), ennz=ennz, j=0, pos=0)
    assert (cof == F64_FILL).all()


def test_entry_major_constants_without_bfix_or_entries():
    bfix = np.full(4, F64_FILL)
    call(579, a=np.array([2.0]), bfix=None, ebfix=np.array([1.0, 2.0]), einst=np.array([0, 1], np.int64))
    call(579, a=np.zeros(0), bfix=bfix, ebfix=np.array([1.0, 2.0]), einst=np.array([0, 1], np.int64))
    assert (bfix == F64_FILL).all()


# ------------------------------------------------------------ variable vector


def variable_outer(a, sub, dima, vsize, vright, inst_room=True):
    n = len(a) * vsize
    ptrb, subj = room(n + 1, np.int64, I64_FILL), room(n, np.int64, I64_FILL)
    cof, inst = room(n, np.float64, F64_FILL), room(n, np.int64, I64_FILL)
    ptrb[0] = 0
    call(580, a=a, cof=cof, dima=dima, inst=inst, ptrb=ptrb, sub=sub, subj=subj, vright=vright, vsize=vsize)
    assert (ptrb[n + 1:] == I64_FILL).all() and (subj[n:] == I64_FILL).all() and (cof[n:] == F64_FILL).all()
    assert (inst[n:] == I64_FILL).all()
    return ptrb[: n + 1], subj[:n], cof[:n], inst[:n]


@pytest.mark.parametrize("vright, cof, subj", [
    (1, [1, 1, 1, 2, 2, 2], [0, 1, 2, 0, 1, 2]),
    (0, [1, 2, 1, 2, 1, 2], [0, 0, 1, 1, 2, 2]),
])
@pytest.mark.parametrize("sparse", [False, True])
def test_variable_vector_examples(vright, cof, subj, sparse):
    """a = (1, 2), vsize 3: dense (dima 2) leaves inst alone; sparse at
    positions (1, 3) of 5 writes the flat indexes."""
    dima, sub = (5, np.array([1, 3], np.int32)) if sparse else (2, np.array([0, 1], np.int32))
    ptrb, got_subj, got_cof, inst = variable_outer(np.array([1.0, 2.0]), sub, dima, 3, vright)
    assert ptrb.tolist() == list(range(7))
    assert got_subj.tolist() == subj and got_cof.tolist() == cof
    if not sparse:
        assert (inst == I64_FILL).all()
    else:
        assert inst.tolist() == ([3, 4, 5, 9, 10, 11] if vright else [1, 3, 6, 8, 11, 13])


@pytest.mark.parametrize("vright", [1, 0])
@pytest.mark.parametrize("dima, na", [(4, 4), (7, 3)])
def test_variable_vector_matches_numpy_outer(vright, dima, na):
    """The coefficient matrix of a ⊗ x (vright) or x ⊗ a, over the result's
    flat positions, is np.outer of a's dense form with the identity's rows."""
    rng = np.random.default_rng(dima + vright)
    a, sub = constant_vector(rng, dima, na)
    vsize = 5
    ptrb, subj, cof, inst = variable_outer(a, sub, dima, vsize, vright)
    flat = np.asarray(inst) if dima != na else np.arange(na * vsize)
    got = np.zeros((dima * vsize, vsize))
    np.add.at(got, (np.repeat(flat, np.diff(ptrb)), subj), cof)
    full = dense_a(a, sub, dima)
    eye = np.eye(vsize)
    expected = (np.stack([np.outer(full, eye[v]).ravel() for v in range(vsize)], axis=1) if vright
                else np.stack([np.outer(eye[v], full).ravel() for v in range(vsize)], axis=1))
    np.testing.assert_array_equal(got, expected)
    assert (np.diff(flat) > 0).all()  # either order is row-major over its shape
