"""Row code evaluation: the row list and the program values of the live
entries of the parameter code store, alone and after storing coded records."""
from __future__ import annotations

import math
import random

import numpy as np
import pytest

from support.model_code_reference import (
    StoreArrays,
    count_of,
    program_value,
    random_elements,
    stored_terms,
)
from support.ints import wrap32
from support.kernel_signatures import call, defaults
from support.records import Rec, put
from support.stacks import F64_FILL, I32_FILL, StackSet, WorkStacks, i32

PARAMS = np.array([1.5, -2.0, 4.25, 0.5, 3.0, -0.75], np.float64)


def layout(entries):
    """Store arrays in the entry layout for a list of (nidx, atoms) entries."""
    codeptr, code, cconst = [0], [], []
    for _, atoms in entries:
        for op, c in atoms:
            code.append(op)
            cconst.append(c)
        codeptr.append(len(code))
    return dict(
        codenidx=np.array([v for v, _ in entries], np.int64),
        codeptr=np.array(codeptr, np.int32),
        code=np.array(code or [0], np.int32),
        cconst=np.array(cconst or [0.0], np.float64),
    )


def evaluate(arrays, rowptrb, rowptre, *, nrows=None, nent=0, nout=None, param_value=PARAMS, stackbase=4,
             stackdepth=0, xf64=None):
    nout = nout if nout is not None else nent + max(len(arrays["codenidx"]), 1)
    subj = np.full(nout, I32_FILL, np.int32)
    val = np.full(nout, F64_FILL, np.float64)
    xf64 = np.full(64, F64_FILL) if xf64 is None else xf64
    got = call(18, cconst=arrays["cconst"], code=arrays["code"], codenidx=arrays["codenidx"],
                     codeptr=arrays["codeptr"], nent=nent, nrows=len(rowptrb) if nrows is None else nrows,
                     param_value=param_value, rowptrb=i32(rowptrb), rowptre=i32(rowptre), stackbase=stackbase,
                     stackdepth=stackdepth, subj=subj, val=val, xf64=xf64)
    return got, subj, val


def value_of(atoms, **kw):
    _, _, val = evaluate(layout([(1, atoms)]), [0], [1], **kw)
    return float(val[0])


# ------------------------------------------------------- one program each

P = PARAMS
CASES = [
    ([(1, 3.0)], P[3]),
    ([(1, 2.7)], P[2]),  # truncation toward zero
    ([(1, -0.5)], P[0]),
    ([(2, 2.0), (1, 0.0), (5, 0.0)], 2.0 * P[0]),
    ([(1, 0.0), (1, 1.0), (1, 2.0), (8, 3.0)], P[0] + P[1] + P[2]),
    ([(1, 0.0), (1, 1.0), (1, 2.0), (8, 3.9)], P[0] + P[1] + P[2]),
    ([(1, 4.0), (1, 0.0), (1, 1.0), (8, 2.0), (5, 0.0)], P[4] * (P[0] + P[1])),
    ([(8, 0.0)], 0.0),
    ([(8, -3.0)], 0.0),
    ([(1, 1.0), (8, 1.0)], P[1]),
    ([(1, 5.0), (1, 2.0), (3, 0.0)], P[5] + P[2]),
    ([(1, 5.0), (4, 0.0)], -P[5]),
    ([(1, 1.0), (6, 0.0)], 1.0 / P[1]),
    ([(2, 7.0), (1, 3.0), (6, 0.0), (3, 0.0)], 7.0 + 1.0 / P[3]),
    # atoms of no effect anywhere in the program
    ([(0, 99.0), (1, 2.0), (10, 0.0), (7, 1.0), (2, 3.0), (9, 5.0), (5, 0.0), (11, 0.0), (-1, 0.0)], P[2] * 3.0),
    ([(2, 4.0), (100, 2.0), (4, 0.0)], -4.0),
]


@pytest.mark.parametrize("atoms, expect", CASES)
def test_program_value(atoms, expect):
    assert value_of(atoms) == pytest.approx(expect, rel=1e-15)


def test_signs_of_zero_and_infinity():
    zero = np.array([0.0])
    assert math.copysign(1.0, value_of([(2, 0.0), (4, 0.0)])) == -1.0  # 0.0 becomes -0.0
    assert value_of([(1, 0.0), (4, 0.0), (6, 0.0)], param_value=zero) == -math.inf
    # a sum of one value is taken from 0.0: -0.0 comes back as +0.0
    assert math.copysign(1.0, value_of([(2, -0.0), (8, 1.0)])) == 1.0
    assert math.copysign(1.0, value_of([(2, -0.0)])) == -1.0


def test_variable_index_keeps_its_low_32_bits():
    idx = [-4, 0, 7, 2**32 + 7, -(2**32) - 1, 2**31]
    arrays = layout([(v, [(1, 0.0)]) for v in idx])
    _, subj, _ = evaluate(arrays, [0], [len(idx)])
    assert subj.tolist() == [wrap32(v) for v in idx] == [-4, 0, 7, 7, -1, -(2**31)]


def test_value_is_read_from_the_bottom_slot_and_depth_restarts():
    xf64 = np.full(16, F64_FILL)
    base = 3
    xf64[base] = 11.0
    # entry 0 starts at depth 2: its value lands in slot 2, the bottom slot
    # keeps 11.0; entry 1 starts at depth 0 again.
    arrays = layout([(1, [(2, 5.0)]), (2, [(2, 6.0), (1, 0.0), (3, 0.0)])])
    got, subj, val = evaluate(arrays, [0], [2], stackbase=base, stackdepth=2, xf64=xf64)
    assert got == (2, 0)
    assert val.tolist() == [11.0, 6.0 + P[0]]
    assert xf64[base + 2] == 5.0
    assert xf64[base + 1] == P[0]


def test_program_without_atoms_writes_the_bottom_slot_as_left():
    xf64 = np.full(16, F64_FILL)
    xf64[5] = 2.5
    arrays = layout([(1, []), (2, [(2, 8.0)]), (3, [])])
    got, subj, val = evaluate(arrays, [0], [3], stackbase=5, stackdepth=0, xf64=xf64)
    assert got == (3, 0)
    assert val.tolist() == [2.5, 8.0, 8.0]
    assert subj.tolist() == [1, 2, 3]


@pytest.mark.parametrize("nrows, rowptrb, rowptre", [(0, [0], [1]), (-2, [0], [1]), (2, [1, 3], [1, 2])])
@pytest.mark.parametrize("stackdepth", [0, 5])
def test_no_live_entries_write_nothing(nrows, rowptrb, rowptre, stackdepth):
    arrays = layout([(1, [(1, 0.0)])] * 3)
    xf64 = np.full(16, F64_FILL)
    got, subj, val = evaluate(arrays, rowptrb, rowptre, nrows=nrows, nent=4, nout=6, stackdepth=stackdepth,
                              xf64=xf64)
    assert got == (4, stackdepth)
    assert (subj == I32_FILL).all() and (val == F64_FILL).all() and (xf64 == F64_FILL).all()
    b = i32(rowptrb)
    subi = np.full(6, I32_FILL, np.int32)
    assert call(17, natconmap_coderowptrb=b, natconmap_coderowptre=i32(rowptre), ncon=nrows, nent=4,
                      subi=subi) == 4
    assert (subi == I32_FILL).all()


def test_row_list_takes_run_lengths_in_32_bits():
    # end - begin wraps to 3 in 32 bits (a 64-bit length would be negative)
    b = i32([0, 2**31 - 2, 5])
    e = i32([1, -(2**31) + 1, 5])
    subi = np.full(7, I32_FILL, np.int32)
    assert call(17, natconmap_coderowptrb=b, natconmap_coderowptre=e, ncon=3, nent=1, subi=subi) == 5
    assert subi.tolist() == [I32_FILL, 0, 1, 1, 1, I32_FILL, I32_FILL]


def test_rows_and_values_pair_up_from_nent():
    entries = [(3, [(1, 0.0)]), (-4, [(1, 1.0)]), (5, [(1, 2.0), (4, 0.0)]), (9, [(1, 3.0)])]
    arrays = layout(entries)
    # rows 0 and 1 with runs [0, 2), [2, 3); row 2 empty, row 3 reversed
    b, e = [0, 2, 3, 4], [2, 3, 3, 3]
    subi = np.full(7, I32_FILL, np.int32)
    n = call(17, natconmap_coderowptrb=i32(b), natconmap_coderowptre=i32(e), ncon=4, nent=2, subi=subi)
    got, subj, val = evaluate(arrays, b, e, nent=2, nout=7)
    assert n == got[0] == 5
    assert subi.tolist() == [I32_FILL] * 2 + [0, 0, 1] + [I32_FILL] * 2
    assert subj.tolist() == [I32_FILL] * 2 + [3, -4, 5] + [I32_FILL] * 2
    assert val[2:5].tolist() == [P[0], P[1], -P[2]]
    assert (val[[0, 1, 5, 6]] == F64_FILL).all()


def test_strided_views_are_followed():
    entries = [(3, [(1, 0.0), (2, 2.0), (5, 0.0)]), (4, [(1, 5.0)])]
    a = layout(entries)
    spread = {k: np.repeat(v, 2)[::2] for k, v in a.items()}
    assert not spread["code"].flags.c_contiguous
    params = np.repeat(PARAMS, 3)[::3]
    xf64 = np.full(40, F64_FILL)[::2]
    rowb = np.array([0, 0], np.int32)[::2]
    rowe = np.array([2, 0], np.int32)[::2]
    subj = np.full(4, I32_FILL, np.int32)[::2]
    val = np.full(4, F64_FILL)[::2]
    got = call(18, cconst=spread["cconst"], code=spread["code"], codenidx=spread["codenidx"],
                     codeptr=spread["codeptr"], nent=0, nrows=1, param_value=params, rowptrb=rowb, rowptre=rowe,
                     stackbase=1, stackdepth=0, subj=subj, val=val, xf64=xf64)
    assert got == (2, 0)
    assert subj.tolist() == [3, 4] and val.tolist() == [2.0 * P[0], P[5]]


# --------------------------------------------- store, then re-evaluate


class Host:
    """What the host keeps around the store: the store arrays, its counters,
    the live count, and the programs each constraint should hold."""

    def __init__(self, ncon, nentry, natom):
        self.store = StoreArrays(ncon, nentry, natom)
        self.store.codeptr[0] = 0
        self.centry = 0
        self.codeatom = 0
        self.nlive = 0
        self.nonneg = 0
        self.live = {c: [] for c in range(ncon)}  # the reference: kept terms per constraint
        self.ncon = ncon

    def args(self, rec):
        s = self.store
        return dict(cconst=rec.cconst, centry=self.centry, code=rec.code, codeatom=self.codeatom,
                    codeptr=rec.codeptr, natconmap_cconst=s.cconst, natconmap_code=s.code,
                    natconmap_codenidx=s.codenidx, natconmap_codeptr=s.codeptr, natconmap_coderowptrb=s.coderowptrb,
                    natconmap_coderowptre=s.coderowptre, nelem=rec.nelem, nidxs=rec.nidxs, nonneg=self.nonneg,
                    ptr=rec.ptr)

    def run_lengths(self, cons):
        return sum(int(self.store.coderowptre[c] - self.store.coderowptrb[c]) for c in cons)

    def triplets(self, param_value):
        rows, cols, vals = [], [], []
        for c in range(self.ncon):
            for v, atoms in self.live[c]:
                rows.append(c)
                cols.append(wrap32(v))
                vals.append(program_value(atoms, param_value))
        return rows, cols, vals

    def evaluate(self, xstack: StackSet, param_value):
        s = self.store
        subi = np.full(self.nlive + 2, I32_FILL, np.int32)
        subj = np.full(self.nlive + 2, I32_FILL, np.int32)
        val = np.full(self.nlive + 2, F64_FILL)
        n = call(17, natconmap_coderowptrb=s.coderowptrb, natconmap_coderowptre=s.coderowptre,
                       ncon=self.ncon, nent=1, subi=subi)
        base = xstack.reserve("f64", 40)
        got = call(18, cconst=s.cconst, code=s.code, codenidx=s.codenidx, codeptr=s.codeptr, nent=1,
                         nrows=self.ncon, param_value=param_value, rowptrb=s.coderowptrb, rowptre=s.coderowptre,
                         stackbase=base, stackdepth=0, subj=subj, val=val, xf64=xstack.f64)
        assert n == got[0] == 1 + self.nlive
        assert got[1] == 0
        assert subi[0] == subj[0] == I32_FILL and subi[-1] == subj[-1] == I32_FILL
        return subi[1:-1].tolist(), subj[1:-1].tolist(), val[1:-1]


def check_triplets(host, ws, param_value):
    rows, cols, vals = host.evaluate(ws.x, param_value)
    erows, ecols, evals = host.triplets(param_value)
    assert rows == erows
    assert cols == ecols
    np.testing.assert_allclose(vals, evals, rtol=1e-12, atol=0.0)


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("twins", [(67, 25, 23), (88, 29, 27), (102, 25, 27)])
def test_store_then_reevaluate(seed, twins):
    result_store, operand_store, drop = twins
    rng = random.Random(seed)
    nparam = 6
    ncon = 14
    ws = WorkStacks(16384)

    # batches: A on the result stacks, B (replacing some) on the operand
    # stacks, C by the gated store, D replacing after drops
    cons = list(range(ncon))
    rng.shuffle(cons)
    a_cons = cons[:8]
    b_cons = [cons[1], cons[3], cons[9], cons[10], cons[5]]  # replaces three of A, two untouched so far
    c_cons = cons[12:14]
    elem = {name: random_elements(rng, len(cs), nparam) for name, cs in
            (("A", a_cons), ("B", b_cons), ("C", c_cons))}
    rec_a = put(ws.r, Rec.of_elements(elem["A"]))
    rec_b = put(ws.w, Rec.of_elements(elem["B"]))
    rec_c = put(ws.r, Rec.of_elements(elem["C"]))

    # size passes give the room for the whole session (D counted below)
    e_a, t_a = call(66, centry=0, code=rec_a.code, codeptr=rec_a.codeptr, nelem=rec_a.nelem, ptr=rec_a.ptr,
                          ri32=ws.ri32, rncodeatom=0)
    e_b, t_b = call(24, centry=e_a, code=rec_b.code, codeptr=rec_b.codeptr, nelem=rec_b.nelem,
                          ptr=rec_b.ptr, rncodeatom=t_a, wi32=ws.wi32)
    e_c, t_c = call(72, centry=e_b, code=rec_c.code, codeptr=rec_c.codeptr, nelem=rec_c.nelem,
                          ptr=rec_c.ptr, ri32=ws.ri32, rncodeatom=t_b)
    d_cons = [cons[1], cons[0], cons[11]]
    elem["D"] = random_elements(rng, len(d_cons), nparam)
    rec_d = put(ws.w, Rec.of_elements(elem["D"]))
    e_d, t_d = call(28, centry=e_c, code=rec_d.code, codeptr=rec_d.codeptr, nelem=rec_d.nelem,
                          ptr=rec_d.ptr, rncodeatom=t_c, wi32=ws.wi32)
    assert (e_d, t_d) == tuple(map(sum, zip(*(count_of(elem[b]) for b in "ABCD"))))

    host = Host(ncon, e_d, t_d)
    s = host.store

    # every constraint starts with an empty run
    call(71, centry=0, natconmap_coderowptrb=s.coderowptrb, natconmap_coderowptre=s.coderowptre,
               nativeidxs=i32(range(ncon)), ncon=ncon)

    # A: result stacks; the live count is the host's to raise
    host.centry, host.codeatom, flag = call(result_store, **host.args(rec_a), nativeidxs=i32(a_cons),
                                                  rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64)
    for c, terms in zip(a_cons, elem["A"]):
        host.live[c] = stored_terms(terms)
    host.nlive += e_a
    assert host.centry == e_a and host.codeatom == t_a

    # B: operand stacks; old runs are given up and the count lowered by them
    given_up = host.run_lengths(b_cons)
    before = host.nlive
    host.centry, host.codeatom, nlive, flag = call(operand_store, **host.args(rec_b), conidxs=i32(b_cons),
                                                         natconmap_nlive=host.nlive, wf64=ws.wf64,
                                                         wi32=ws.wi32, wi64=ws.wi64)
    assert nlive == before - given_up
    for c, terms in zip(b_cons, elem["B"]):
        host.live[c] = stored_terms(terms)
    host.nlive = nlive + (e_b - e_a)
    assert (host.centry, host.codeatom) == (e_b, t_b)

    # C: gated store raises the count by cdelta per element; the host wants
    # one per stored entry and corrects for it
    cdelta = 3
    before = host.nlive
    host.centry, host.codeatom, nlive, flag = call(73, **host.args(rec_c), cdelta=cdelta,
                                                         natconmap_nlive=host.nlive, nativeidxs=i32(c_cons),
                                                         rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64)
    assert nlive == before + cdelta * len(c_cons)
    for c, terms in zip(c_cons, elem["C"]):
        host.live[c] = stored_terms(terms)
    host.nlive = before + (e_c - e_b)
    assert (host.centry, host.codeatom) == (e_c, t_c)

    assert host.nlive == sum(len(v) for v in host.live.values())
    check_triplets(host, ws, PARAMS)
    # new parameter values come back as new coefficients
    params2 = np.array([rng.uniform(-5, 5) for _ in range(nparam)])
    check_triplets(host, ws, params2)

    # drops: one constraint listed twice, one with an empty run
    empty = next(c for c in range(ncon) if not host.live[c])
    drops = [cons[3], cons[0], empty, cons[3]]
    expect = host.nlive - host.run_lengths(set(drops))
    nlive = call(drop, conidxs=i32(drops), natconmap_coderowptrb=s.coderowptrb,
                       natconmap_coderowptre=s.coderowptre, natconmap_nlive=host.nlive, ncon=len(drops))
    assert nlive == expect
    for c in drops:
        host.live[c] = []
        assert s.coderowptrb[c] == s.coderowptre[c]
    host.nlive = nlive

    # D: replace again, among them a dropped constraint
    given_up = host.run_lengths(d_cons)
    host.centry, host.codeatom, nlive, flag = call(operand_store, **host.args(rec_d), conidxs=i32(d_cons),
                                                         natconmap_nlive=host.nlive, wf64=ws.wf64,
                                                         wi32=ws.wi32, wi64=ws.wi64)
    assert nlive == host.nlive - given_up
    for c, terms in zip(d_cons, elem["D"]):
        host.live[c] = stored_terms(terms)
    host.nlive = nlive + (e_d - e_c)
    assert (host.centry, host.codeatom) == (e_d, t_d)
    assert host.nlive == sum(len(v) for v in host.live.values())

    params3 = np.array([rng.uniform(-5, 5) for _ in range(nparam)])
    check_triplets(host, ws, params3)


def test_two_dimensional_array_is_refused():
    values = defaults(18, length=4)
    values["val"] = np.zeros((2, 2))
    with pytest.raises(ValueError, match="'val'"):
        call(18, **values)
