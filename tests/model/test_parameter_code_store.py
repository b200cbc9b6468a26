"""Parameter code store: empty runs, drops, size passes, stores from the
operand and result stacks, the gated store and the row code copy."""
from __future__ import annotations

import random

import numpy as np
import pytest

from support.model_code_reference import (
    StoreArrays,
    count_of,
    random_elements,
    stored_terms,
)
from support.kernel_signatures import call
from support.records import Rec, put
from support.stacks import I32_FILL, StackSet, i32

EMPTY_RUNS = (71, 86, 93, 100, 108)
DROPS = (23, 27)
COUNT_OPERAND = (24, 28)
COUNT_RESULT = (66, 72, 87, 94, 101)
STORE_OPERAND = (25, 29)
STORE_RESULT = (67, 88, 95, 102)


# ---------------------------------------------------------------- callers


def store_args(stacks: StackSet, rec, store: StoreArrays, *, centry, codeatom, nonneg, nelem=None):
    return dict(
        cconst=rec.cconst, centry=centry, code=rec.code, codeatom=codeatom, codeptr=rec.codeptr,
        natconmap_cconst=store.cconst, natconmap_code=store.code, natconmap_codenidx=store.codenidx,
        natconmap_codeptr=store.codeptr, natconmap_coderowptrb=store.coderowptrb,
        natconmap_coderowptre=store.coderowptre, nelem=rec.nelem if nelem is None else nelem, nidxs=rec.nidxs,
        nonneg=nonneg, ptr=rec.ptr,
    )


def store_operand(number, w: StackSet, rec, store, conidxs, *, centry, codeatom, nlive, nonneg=0, nelem=None):
    return call(number, **store_args(w, rec, store, centry=centry, codeatom=codeatom, nonneg=nonneg,
                                           nelem=nelem),
                      conidxs=i32(conidxs), natconmap_nlive=nlive, wf64=w.f64, wi32=w.i32, wi64=w.i64)


def store_result(number, r: StackSet, rec, store, conidxs, *, centry, codeatom, nonneg=0, nelem=None):
    return call(number, **store_args(r, rec, store, centry=centry, codeatom=codeatom, nonneg=nonneg,
                                           nelem=nelem),
                      nativeidxs=i32(conidxs), rf64=r.f64, ri32=r.i32, ri64=r.i64)


def store_gated(r: StackSet, rec, store, conidxs, *, cdelta, centry, codeatom, nlive, nonneg=0):
    return call(73, **store_args(r, rec, store, centry=centry, codeatom=codeatom, nonneg=nonneg),
                      cdelta=cdelta, natconmap_nlive=nlive, nativeidxs=i32(conidxs), rf64=r.f64, ri32=r.i32,
                      ri64=r.i64)


def count(number, s: StackSet, rec, *, centry=0, rncodeatom=0, nelem=None):
    stack = {"wi32": s.i32} if number in COUNT_OPERAND else {"ri32": s.i32}
    return call(number, centry=centry, code=rec.code, codeptr=rec.codeptr,
                      nelem=rec.nelem if nelem is None else nelem, ptr=rec.ptr, rncodeatom=rncodeatom, **stack)


def fresh_store(ncon, nentry, natom, first_atom=0):
    store = StoreArrays(ncon, nentry, natom)
    store.codeptr[0] = first_atom
    return store


# ------------------------------------------------------------ empty runs


@pytest.mark.parametrize("number", EMPTY_RUNS)
def test_empty_runs_point_both_ends_at_the_store_end(number):
    b = np.full(6, I32_FILL, np.int32)
    e = np.full(6, I32_FILL, np.int32)
    assert call(number, centry=17, natconmap_coderowptrb=b, natconmap_coderowptre=e,
                      nativeidxs=i32([4, 1, 4]), ncon=3) is None
    assert b.tolist() == [I32_FILL, 17, I32_FILL, I32_FILL, 17, I32_FILL]
    assert e.tolist() == b.tolist()


@pytest.mark.parametrize("number", EMPTY_RUNS)
@pytest.mark.parametrize("ncon", [0, -1])
def test_empty_runs_with_no_constraints_write_nothing(number, ncon):
    b = np.full(3, I32_FILL, np.int32)
    call(number, centry=5, natconmap_coderowptrb=b, natconmap_coderowptre=b, nativeidxs=None, ncon=ncon)
    assert (b == I32_FILL).all()


# ------------------------------------------------------------------ drops


@pytest.mark.parametrize("number", DROPS)
@pytest.mark.parametrize(
    "runs, conidxs, nlive, expect_nlive, expect_runs",
    [
        # run [7, 10): count falls by 3, empty at its begin
        ({0: (7, 10)}, [0], 30, 27, {0: (7, 7)}),
        # an empty run subtracts nothing; a constraint listed twice only once
        ({0: (7, 10), 1: (4, 4), 2: (12, 20)}, [2, 1, 2, 0], 11, 0, {0: (7, 7), 1: (4, 4), 2: (12, 12)}),
        # the count is 32-bit and wraps
        ({0: (0, 5)}, [0], -(2**31) + 2, 2**31 - 3, {0: (0, 0)}),
        # so is the run's length: end - begin wraps to 3
        ({0: (2**31 - 2, -(2**31) + 1)}, [0], 10, 7, {0: (2**31 - 2, 2**31 - 2)}),
    ],
)
def test_drop_empties_runs_at_their_begin(number, runs, conidxs, nlive, expect_nlive, expect_runs):
    b = np.full(4, I32_FILL, np.int32)
    e = np.full(4, I32_FILL, np.int32)
    for c, (rb, re) in runs.items():
        b[c], e[c] = rb, re
    got = call(number, conidxs=i32(conidxs), natconmap_coderowptrb=b, natconmap_coderowptre=e,
                     natconmap_nlive=nlive, ncon=len(conidxs))
    assert got == expect_nlive
    for c, (rb, re) in expect_runs.items():
        assert (b[c], e[c]) == (rb, re)
    assert b[3] == e[3] == I32_FILL


@pytest.mark.parametrize("number", DROPS)
def test_drop_of_no_constraints_returns_the_count(number):
    b = i32([1])
    e = i32([5])
    assert call(number, conidxs=None, natconmap_coderowptrb=b, natconmap_coderowptre=e,
                      natconmap_nlive=9, ncon=0) == 9
    assert (b[0], e[0]) == (1, 5)


# --------------------------------------------------------- what is stored

# One term per case: its program, and whether it becomes an entry.
PROGRAMS = [
    ([(2, 3.5)], False),  # lone constant
    ([(10, 0.0)], False),  # zero marker
    ([(2, 0.0)], False),  # zero program
    ([(1, 2.0)], True),
    ([(1, 2.0), (4, 0.0)], True),
    ([(2, 1.5), (1, 0.0), (5, 0.0)], True),  # begins with a constant, stored whole
    ([(10, 0.0), (1, 3.0), (3, 0.0)], True),
    ([(8, 0.0)], True),  # pushes 0.0, but is not a lone constant
    ([(0, 0.0)], True),
    ([(3, 2.0)], True),  # 3 & ~8 != 2
    ([(26, 1.0)], True),  # 26 & ~8 == 18
    ([(-6, 0.0)], True),
    ([], True),  # no atoms: an entry with no atoms
]


@pytest.mark.parametrize("atoms, stored", PROGRAMS)
@pytest.mark.parametrize("number", STORE_RESULT + STORE_OPERAND + (73,))
def test_lone_constants_are_never_stored(number, atoms, stored):
    s = StackSet(128)
    elements = [[(3, 0.5, [(1, 4.0)]), (6, 0.0, atoms), (8, 0.0, [(1, 5.0), (1, 6.0), (5, 0.0)])]]
    rec = put(s, Rec.of_elements(elements))
    store = fresh_store(2, 3, 8, first_atom=0)
    store.coderowptrb[1] = store.coderowptre[1] = 0
    kw = dict(centry=0, codeatom=0)
    if number in STORE_OPERAND:
        got = store_operand(number, s, rec, store, [1], nlive=0, **kw)[:2]
    elif number == 73:
        got = store_gated(s, rec, store, [1], cdelta=1, nlive=0, **kw)[:2]
    else:
        got = store_result(number, s, rec, store, [1], **kw)[:2]
    expect = [(3, [(1, 4.0)])] + ([(6, atoms)] if stored else []) + [(8, [(1, 5.0), (1, 6.0), (5, 0.0)])]
    assert store.entries_of(1) == [(v, [(op, float(c)) for op, c in a]) for v, a in expect]
    assert got == (len(expect), sum(len(a) for _, a in expect))
    assert store.run(0) == (StoreArrays.FILL_I32, StoreArrays.FILL_I32)


@pytest.mark.parametrize("atoms, stored", PROGRAMS)
@pytest.mark.parametrize("number", COUNT_OPERAND + COUNT_RESULT)
def test_count_skips_exactly_the_lone_constants(number, atoms, stored):
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0), (4, 0.0)]), (2, 0.0, atoms)]]))
    assert count(number, s, rec, centry=10, rncodeatom=100) == (
        10 + 1 + int(stored), 100 + 2 + (len(atoms) if stored else 0))


def test_opcode_is_not_read_for_a_program_without_atoms():
    # The program of the last term is empty and its atom bound is one past
    # the end of the int32 stack: reading its opcode would run off the array.
    ptr, codeptr, code = [0, 2], [0, 1, 1], [1]
    wi32 = np.array(ptr + codeptr + code, np.int32)
    wi64 = np.array([5, 6], np.int64)
    wf64 = np.array([7.0], np.float64)
    rec = dict(ptr=0, codeptr=2, code=5, nidxs=0, cconst=0)
    for number in COUNT_OPERAND:
        assert call(number, centry=0, code=rec["code"], codeptr=rec["codeptr"], nelem=1, ptr=rec["ptr"],
                          rncodeatom=0, wi32=wi32) == (2, 1)
    store = fresh_store(1, 2, 1)
    got = call(25, cconst=0, centry=0, code=5, codeatom=0, codeptr=2, conidxs=i32([0]),
                     natconmap_cconst=store.cconst, natconmap_code=store.code, natconmap_codenidx=store.codenidx,
                     natconmap_codeptr=store.codeptr, natconmap_coderowptrb=i32([0]), natconmap_coderowptre=i32([0]),
                     natconmap_nlive=0, nelem=1, nidxs=0, nonneg=0, ptr=0, wf64=wf64, wi32=wi32, wi64=wi64)
    assert got == (2, 1, 0, True)
    assert store.codeptr.tolist() == [0, 1, 1]


# ------------------------------------------------- size pass = build pass


def _pairs():
    for c in COUNT_OPERAND:
        for s in STORE_OPERAND:
            yield c, s
    for c in COUNT_RESULT:
        for s in STORE_RESULT + (73,):
            yield c, s


@pytest.mark.parametrize("count_number, store_number", list(_pairs()))
@pytest.mark.parametrize("seed", range(3))
def test_count_agrees_with_store_and_store_matches_reference(count_number, store_number, seed):
    rng = random.Random(seed * 1000 + store_number)
    elements = random_elements(rng, rng.randint(1, 6), nparam=5)
    s = StackSet(2048)
    rec = put(s, Rec.of_elements(elements))
    centry0, atom0 = 3, 11
    nent, natom = count(count_number, s, rec, centry=centry0, rncodeatom=atom0)
    assert (nent - centry0, natom - atom0) == count_of(elements)

    ncon = len(elements) + 2
    conidxs = rng.sample(range(ncon), len(elements))
    # store arrays exactly as large as the size pass asks for
    store = StoreArrays(ncon, nent, natom)
    store.codeptr[centry0] = atom0
    store.coderowptrb[:] = store.coderowptre[:] = centry0
    kw = dict(centry=centry0, codeatom=atom0, nonneg=0)
    if store_number in STORE_OPERAND:
        got = store_operand(store_number, s, rec, store, conidxs, nlive=0, **kw)
        assert got[:2] == (nent, natom) and got[2] == 0
    elif store_number == 73:
        got = store_gated(s, rec, store, conidxs, cdelta=1, nlive=0, **kw)
        assert got[:2] == (nent, natom) and got[2] == len(elements)
    else:
        got = store_result(store_number, s, rec, store, conidxs, **kw)
        assert got[:2] == (nent, natom)

    # entries appended in element order, each run covering its element's terms
    expect_entry = centry0
    last_nonneg = False
    for terms, c in zip(elements, conidxs):
        kept = stored_terms(terms)
        assert store.run(c) == (expect_entry, expect_entry + len(kept))
        assert store.entries_of(c) == [(v, [(op, float(k)) for op, k in a]) for v, a in kept]
        expect_entry += len(kept)
        if kept:
            last_nonneg = kept[-1][0] >= 0
    assert got[-1] is last_nonneg
    assert store.codeptr[centry0] == atom0
    assert (store.codeptr[:centry0] == StoreArrays.FILL_I32).all()
    assert (store.codenidx[:centry0] == StoreArrays.FILL_I64).all()


@pytest.mark.parametrize("count_number", COUNT_OPERAND + COUNT_RESULT)
def test_count_never_falls_below_what_a_store_appends(count_number):
    # Term 0's atom bounds decrease (5 -> 2): a store copies none of its
    # atoms, so the size pass must not subtract them from term 1's three.
    s = StackSet(64)
    rec = s.put_record(shape=[1], ptr=[0, 2], nidxs=[1, 2], cof=[0.0, 0.0], codeptr=[5, 2, 5],
                       code=[1, 1, 1, 1, 1, 1], cconst=[0.0] * 6)
    assert count(count_number, s, rec) == (2, 3)
    store = fresh_store(1, 2, 3)
    store.coderowptrb[0] = store.coderowptre[0] = 0
    assert store_result(67, s, rec, store, [0], centry=0, codeatom=0)[:2] == (2, 3)
    assert store.codeptr.tolist() == [0, 0, 3]


@pytest.mark.parametrize("number", COUNT_OPERAND + COUNT_RESULT)
@pytest.mark.parametrize("nelem", [0, -3])
def test_count_of_no_elements_returns_the_counters(number, nelem):
    s = StackSet(32)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0)])]]))
    assert count(number, s, rec, centry=4, rncodeatom=9, nelem=nelem) == (4, 9)


def test_one_element_count_is_the_row_code_copy_size():
    s = StackSet(256)
    elements = [[(2, 0.0, [(1, 1.0)])], [(-3, 0.0, [(2, 1.0)]), (4, 0.0, [(1, 0.0), (1, 1.0), (3, 0.0)]),
                                        (7, 0.0, [])], [(9, 0.0, [(1, 0.0)])]]
    rec = put(s, Rec.of_elements(elements))
    # element 1's pointer stands at ptr + 1
    got = call(39, centry=0, code=rec.code, codeptr=rec.codeptr, ptr=rec.ptr + 1, ri32=s.i32, rncodeatom=0)
    assert got == (2, 3)
    assert call(39, centry=5, code=rec.code, codeptr=rec.codeptr, ptr=rec.ptr + 1, ri32=s.i32,
                      rncodeatom=6) == (7, 9)


# ------------------------------------------------------ stores and counts


def test_result_store_example_two_coded_terms():
    s = StackSet(128)
    p3 = [(1, 0.0), (1, 1.0), (5, 0.0)]
    p5 = [(2, 2.0), (1, 1.0), (5, 0.0), (1, 3.0), (3, 0.0)]
    rec = put(s, Rec.of_elements([[(4, 1.0, p3), (9, 2.0, p5)]]))
    store = fresh_store(3, 2, 8)
    assert store_result(67, s, rec, store, [2], centry=0, codeatom=0) == (2, 8, True)
    assert store.codeptr.tolist() == [0, 3, 8]
    assert store.codenidx.tolist() == [4, 9]
    assert store.run(2) == (0, 2)
    assert store.code.tolist() == [op for op, _ in p3 + p5]
    assert store.cconst.tolist() == [c for _, c in p3 + p5]


@pytest.mark.parametrize("number", STORE_OPERAND)
def test_operand_store_replaces_an_old_run(number):
    s = StackSet(128)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0)]), (2, 0.0, [(2, 9.0)]), (5, 0.0, [(1, 1.0), (4, 0.0)])]]))
    store = fresh_store(4, 22, 40)
    store.codenidx[7:10] = [70, 80, 90]
    store.codeptr[7:11] = [14, 15, 16, 17]
    store.codeptr[20] = 30
    store.coderowptrb[3], store.coderowptre[3] = 7, 10
    got = store_operand(number, s, rec, store, [3], centry=20, codeatom=30, nlive=12)
    assert got == (22, 33, 9, True)
    assert store.run(3) == (20, 22)
    assert store.entries_of(3) == [(1, [(1, 0.0)]), (5, [(1, 1.0), (4, 0.0)])]
    # the old entries stay in the arrays, dead
    assert store.codenidx[7:10].tolist() == [70, 80, 90]
    assert store.codeptr[7:11].tolist() == [14, 15, 16, 17]


def test_operand_store_of_a_constraint_listed_twice_keeps_the_second():
    s = StackSet(128)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0)]), (2, 0.0, [(1, 1.0)])], [(3, 0.0, [(1, 2.0)])]]))
    store = fresh_store(2, 3, 3)
    store.coderowptrb[1] = store.coderowptre[1] = 0
    got = store_operand(25, s, rec, store, [1, 1], centry=0, codeatom=0, nlive=5)
    # the first element's run of 2 is given up by the second store
    assert got == (3, 3, 3, True)
    assert store.run(1) == (2, 3)
    assert store.entries_of(1) == [(3, [(1, 2.0)])]


@pytest.mark.parametrize("number", STORE_OPERAND + STORE_RESULT + (73,))
def test_element_of_lone_constants_gets_an_empty_run(number):
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(1, 0.5, [(2, 3.0)]), (4, 0.0, [(10, 0.0)])], []]))
    store = fresh_store(3, 1, 1)
    store.coderowptrb[:] = [5, 5, 2]
    store.coderowptre[:] = [5, 5, 4]
    kw = dict(centry=6, codeatom=8, nonneg=7)
    if number in STORE_OPERAND:
        got = store_operand(number, s, rec, store, [2, 0], nlive=10, **kw)
        assert got == (6, 8, 8, True)  # the old run [2, 4) of constraint 2 is given up
    elif number == 73:
        got = store_gated(s, rec, store, [2, 0], cdelta=3, nlive=10, **kw)
        assert got == (6, 8, 16, True)  # raised per element whatever is stored
    else:
        assert store_result(number, s, rec, store, [2, 0], **kw) == (6, 8, True)
    assert store.run(2) == (6, 6) and store.run(0) == (6, 6) and store.run(1) == (5, 5)
    assert (store.codeptr[1:] == StoreArrays.FILL_I32).all()
    assert (store.codenidx == StoreArrays.FILL_I64).all()
    assert (store.code == StoreArrays.FILL_I32).all()


@pytest.mark.parametrize("number", STORE_OPERAND + STORE_RESULT + (73,))
@pytest.mark.parametrize("nelem", [0, -1])
def test_store_of_no_elements_returns_what_was_passed(number, nelem):
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0)])]]))
    store = fresh_store(1, 1, 1)
    kw = dict(centry=3, codeatom=4, nonneg=2, nelem=nelem)
    if number in STORE_OPERAND:
        assert store_operand(number, s, rec, store, [0], nlive=7, **kw) == (3, 4, 7, True)
    elif number == 73:
        kw.pop("nelem")
        got = call(73, **store_args(s, rec, store, nelem=nelem, **kw), cdelta=2, natconmap_nlive=7,
                         nativeidxs=i32([0]), rf64=s.f64, ri32=s.i32, ri64=s.i64)
        assert got == (3, 4, 7, True)
    else:
        assert store_result(number, s, rec, store, [0], **kw) == (3, 4, True)
    assert store.run(0) == (StoreArrays.FILL_I32, StoreArrays.FILL_I32)
    assert (store.codeptr[1:] == StoreArrays.FILL_I32).all()


@pytest.mark.parametrize("order, expect", [([5, -4], False), ([-4, 5], True), ([0], True), ([-1], False)])
@pytest.mark.parametrize("number", (25, 67, 73))
def test_flag_tells_the_sign_of_the_last_entry(number, order, expect):
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(v, 0.0, [(1, 0.0)]) for v in order]]))
    store = fresh_store(1, len(order), len(order))
    store.coderowptrb[0] = store.coderowptre[0] = 0
    for passed in (0, 1):
        kw = dict(centry=0, codeatom=0, nonneg=passed)
        if number == 25:
            got = store_operand(25, s, rec, store, [0], nlive=0, **kw)
        elif number == 73:
            got = store_gated(s, rec, store, [0], cdelta=1, nlive=0, **kw)
        else:
            got = store_result(67, s, rec, store, [0], **kw)
        assert got[-1] is expect


@pytest.mark.parametrize("cdelta", [0, -2])
def test_gated_store_switched_off_only_sets_empty_runs(cdelta):
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0)])], [(2, 0.0, [(1, 1.0)])]]))
    store = fresh_store(3, 2, 2)
    store.coderowptrb[:] = [0, 1, 2]
    store.coderowptre[:] = [1, 2, 3]
    got = store_gated(s, rec, store, [2, 0], cdelta=cdelta, centry=9, codeatom=4, nlive=6, nonneg=0)
    assert got == (9, 4, 6, False)
    assert store.run(2) == (9, 9) and store.run(0) == (9, 9) and store.run(1) == (1, 2)
    assert (store.codeptr[1:] == StoreArrays.FILL_I32).all()


def test_gated_store_raises_the_count_per_element():
    s = StackSet(128)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0)]), (2, 0.0, [(1, 1.0)])], [], [(3, 0.0, [(2, 1.0)])]]))
    store = fresh_store(3, 2, 2)
    store.coderowptrb[:] = store.coderowptre[:] = [50, 60, 70]  # not read
    got = store_gated(s, rec, store, [0, 1, 2], cdelta=2, centry=0, codeatom=0, nlive=1, nonneg=0)
    assert got == (2, 2, 7, True)
    assert [store.run(c) for c in range(3)] == [(0, 2), (2, 2), (2, 2)]


def test_result_store_overwrites_runs_without_reading_them():
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0)])]]))
    store = fresh_store(1, 1, 1)
    store.coderowptrb[0], store.coderowptre[0] = 1000, -1000
    assert store_result(88, s, rec, store, [0], centry=0, codeatom=0) == (1, 1, True)
    assert store.run(0) == (0, 1)


def test_counters_wrap_in_32_bits():
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(1, 0.0), (4, 0.0)])]]))
    top = 2**31 - 1
    assert count(66, s, rec, centry=top, rncodeatom=top - 1) == (-(2**31), -(2**31))


# ------------------------------------------------------- row code copy


def test_row_code_copy_writes_the_entries_of_one_element_from_index_0():
    s = StackSet(256)
    elements = [
        [(1, 0.0, [(1, 0.0)])],
        [(-3, 0.0, [(2, 1.0)]), (-2, 0.0, [(1, 0.0), (1, 1.0), (3, 0.0)]), (4, 1.0, [(10, 0.0)]),
         (7, 0.0, [(1, 2.0), (4, 0.0)])],
    ]
    rec = put(s, Rec.of_elements(elements))
    rcode = np.full(6, I32_FILL, np.int32)
    rcconst = np.full(6, -1.5)
    rcodeptr = np.full(4, I32_FILL, np.int32)
    rcodenidx = np.full(3, -77, np.int64)
    got = call(40, cconst=rec.cconst, code=rec.code, codeptr=rec.codeptr, nidxs=rec.nidxs, nonneg=0,
                     ptr=rec.ptr + 1, rcconst=rcconst, rcode=rcode, rcodenidx=rcodenidx, rcodeptr=rcodeptr,
                     rf64=s.f64, ri32=s.i32, ri64=s.i64)
    assert got is True
    assert rcodenidx.tolist() == [-2, 7, -77]
    assert rcodeptr.tolist() == [I32_FILL, 3, 5, I32_FILL]
    assert rcode.tolist() == [1, 1, 3, 1, 4, I32_FILL]
    assert rcconst.tolist() == [0.0, 1.0, 0.0, 2.0, 0.0, -1.5]


@pytest.mark.parametrize("seed", range(16))
def test_row_code_copy_fits_its_size_pass_and_matches_the_reference(seed):
    rng = random.Random(7000 + seed)
    elements = random_elements(rng, 4, nparam=5)
    s = StackSet(1024)
    rec = put(s, Rec.of_elements(elements))
    i = rng.randrange(len(elements))
    n, m = call(39, centry=0, code=rec.code, codeptr=rec.codeptr, ptr=rec.ptr + i, ri32=s.i32,
                      rncodeatom=0)
    assert (n, m) == count_of([elements[i]])
    # copy arrays exactly as large as the size pass asks for, plus one
    # filler slot each that must stay untouched
    rcode = np.full(m + 1, I32_FILL, np.int32)
    rcconst = np.full(m + 1, -1.5)
    rcodeptr = np.full(n + 2, I32_FILL, np.int32)
    rcodeptr[0] = 0
    rcodenidx = np.full(n + 1, -77, np.int64)
    passed = rng.choice([0, 1])
    got = call(40, cconst=rec.cconst, code=rec.code, codeptr=rec.codeptr, nidxs=rec.nidxs, nonneg=passed,
                     ptr=rec.ptr + i, rcconst=rcconst, rcode=rcode, rcodenidx=rcodenidx, rcodeptr=rcodeptr,
                     rf64=s.f64, ri32=s.i32, ri64=s.i64)
    kept = stored_terms(elements[i])
    assert got is (kept[-1][0] >= 0 if kept else bool(passed))
    copied = [(int(rcodenidx[e]), [(int(rcode[a]), float(rcconst[a])) for a in range(rcodeptr[e], rcodeptr[e + 1])])
              for e in range(n)]
    assert copied == [(v, [(op, float(c)) for op, c in a]) for v, a in kept]
    assert rcode[m] == I32_FILL and rcconst[m] == -1.5 and rcodeptr[n + 1] == I32_FILL and rcodenidx[n] == -77


@pytest.mark.parametrize("nonneg, expect", [(0, False), (3, True)])
def test_row_code_copy_of_lone_constants_returns_the_passed_flag(nonneg, expect):
    s = StackSet(64)
    rec = put(s, Rec.of_elements([[(1, 0.0, [(2, 1.0)]), (2, 0.0, [(10, 0.0)])]]))
    out = np.full(2, I32_FILL, np.int32)
    got = call(40, cconst=rec.cconst, code=rec.code, codeptr=rec.codeptr, nidxs=rec.nidxs, nonneg=nonneg,
                     ptr=rec.ptr, rcconst=None, rcode=None, rcodenidx=None, rcodeptr=out, rf64=s.f64,
                     ri32=s.i32, ri64=s.i64)
    assert got is expect
    assert (out == I32_FILL).all()
