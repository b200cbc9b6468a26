"""N-ary weighted sums w0·E0 + ... + w(n-1)·E(n-1) through the operand
table: the dense-result build and the one-pass sparse merge, driven as the
host drives them and compared with the same sum of the operands' dense
coefficient arrays in numpy, term by term with a model of the result's
layout, and (for the merge) with an exact model of the literal scan."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.products_records import (
    Rec,
    changed_outside,
    coefficient_matrix,
    put,
    random_record,
    read,
    reserve_result,
    snapshot,
    stack_size,
    unwritten_result_slots,
)
from support.stacks import F64_FILL, I32_FILL, WorkStacks, i32, i64

PARAMS = np.array([0.5, -1.25, 2.0, 3.5, -0.75])
SHAPE = [3, 4]
NFLAT = 12
NVARS = 10

TABLE_FIELDS = ("nd", "shape_base", "ptr_base", "sp_base", "nidxs_base", "cof_base", "codeptr", "code", "cconst",
                "ncodeatom", "nelem", "nnz")


def operand_table(ws: WorkStacks, recs: list[Rec], weights) -> dict:
    """Each operand on the operand stacks and the host's table of it."""
    placed = [put(ws.w, r) for r in recs]
    table = {f: i32([getattr(p, {"shape_base": "shape", "ptr_base": "ptr", "sp_base": "sp",
                                  "nidxs_base": "nidxs", "cof_base": "cof"}.get(f, f)) for p in placed])
             for f in TABLE_FIELDS}
    table["w"] = np.asarray(weights, np.float64)
    return table


def expected_terms(X: Rec, x: int, w: float, rcoded: bool):
    """The result terms made from element x of an operand of weight w."""
    out = []
    for t in X.terms(x):
        if not rcoded:
            program = None
        elif X.coded:
            program = X.program(t) + [(2, w), (5, None)]
        else:
            program = [(2, 0.0)]
        out.append((int(X.nidxs[t]), w * X.cof[t], program))
    return out


def assert_layout(R: Rec, recs: list[Rec], weights, rcoded: bool, flats):
    """Element at flat index f: operand 0's terms at f, then operand 1's, ...
    exactly, programs included (the float beside a (5) is never written)."""
    at = [{int(f): x for x, f in enumerate(X.flat())} for X in recs]
    assert R.flat().tolist() == list(flats)
    for x, f in enumerate(flats):
        want = []
        for X, pos, w in zip(recs, at, weights):
            if f in pos:
                want += expected_terms(X, pos[f], w, rcoded)
        got = list(R.terms(x))
        assert len(got) == len(want), f"element at {f}"
        for t, (var, cof, program) in zip(got, want):
            assert R.nidxs[t] == var
            np.testing.assert_equal(R.cof[t], cof)
            if program is None:
                continue
            atoms = R.program(t)
            assert [op for op, _ in atoms] == [op for op, _ in program]
            floats = [v for _, v in atoms]
            if program[-1][1] is None:
                assert floats[-1] == F64_FILL
                floats, program = floats[:-1], program[:-1]
            np.testing.assert_equal(floats, [v for _, v in program])


def result_sizes(recs, rcoded):
    nnz = sum(X.nnz for X in recs)
    atoms = sum(X.ncodeatom + 2 * X.nnz if X.coded else X.nnz for X in recs) if rcoded else 0
    return nnz, atoms


def dense_result_sum(recs: list[Rec], weights, rcoded=None):
    """The dense-result build, step by step as the host runs it."""
    n = len(recs)
    ws = WorkStacks(stack_size(*recs, extra=16 * sum(X.nnz for X in recs) + 4 * NFLAT + 512))
    t = operand_table(ws, recs, weights)
    assert call(511, n=n, nd=t["nd"], same=1, shape_base=t["shape_base"], wi32=ws.wi32) is True
    coded = call(512, rcoded=0, n=n, ncodeatom=t["ncodeatom"])
    assert coded is any(X.coded for X in recs)
    rcoded = int(coded) if rcoded is None else rcoded
    atoms, nnz = call(513, rcoded=rcoded, n=n, ncodeatom=t["ncodeatom"], nnz=t["nnz"], rncodeatom=0, rnnz=0)
    assert (nnz, atoms) == result_sizes(recs, rcoded)
    r = reserve_result(ws.r, NFLAT, nnz, atoms, rcoded > 0, hassp=False)
    rshape = ws.r.reserve("i32", len(SHAPE))
    xc = ws.x.reserve("i32", NFLAT + 1)
    before = snapshot(ws.r)
    call(515, nd=t["nd"], ri32=ws.ri32, rshape=rshape, shape_base=t["shape_base"], wi32=ws.wi32)
    call(516, ri32=ws.ri32, rnelem=NFLAT, rptr=r.ptr)
    call(517, rcoded=rcoded, rnelem=NFLAT, xcodeptr=xc, xi32=ws.xi32)
    common = dict(rcoded=rcoded, codeptr=t["codeptr"], ncodeatom=t["ncodeatom"], nelem=t["nelem"],
                  ptr_base=t["ptr_base"], ri32=ws.ri32, rptr=r.ptr, wi32=ws.wi32, xcodeptr=xc, xi32=ws.xi32)
    for kk, X in enumerate(recs):
        if X.sp is not None:
            call(518, k=kk, sp_base=t["sp_base"], wi64=ws.wi64, **common)
        else:
            call(519, k=kk, **common)
    call(520, ri32=ws.ri32, rnelem=NFLAT, rptr=r.ptr)
    call(521, rcoded=rcoded, rnelem=NFLAT, xcodeptr=xc, xi32=ws.xi32)
    fill = dict(rcoded=rcoded, cconst=t["cconst"], code=t["code"], codeptr=t["codeptr"], cof_base=t["cof_base"],
                ncodeatom=t["ncodeatom"], nelem=t["nelem"], nidxs_base=t["nidxs_base"], ptr_base=t["ptr_base"],
                rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
                ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, w=t["w"], wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
                xcodeptr=xc, xi32=ws.xi32)
    for kk, X in enumerate(recs):
        if X.sp is not None:
            assert call(522, k=kk, sp_base=t["sp_base"], **fill) is None
        else:
            assert call(523, k=kk, **fill) is None
    call(524, ri32=ws.ri32, rnelem=NFLAT, rptr=r.ptr)
    # rptr[0] still holds the end of element 0; the host sets it to 0.
    assert ws.ri32[r.ptr] == sum(len(X.terms(x)) for X in recs for x, f in enumerate(X.flat()) if f == 0)
    ws.ri32[r.ptr] = 0
    if rcoded > 0:
        ws.ri32[r.codeptr] = 0
    changed = changed_outside(ws.r, before, r)
    assert changed["i64"] == [] and changed["f64"] == []
    assert changed["i32"] == list(range(rshape, rshape + len(SHAPE)))
    assert ws.ri32[rshape:rshape + len(SHAPE)].tolist() == SHAPE
    assert unwritten_result_slots(ws.r, r) == {}
    return read(ws.r, r, SHAPE)


def sparse_result_sum(recs: list[Rec], weights, rcoded=None):
    """The k-way count, then the one-pass merge."""
    n = len(recs)
    ws = WorkStacks(stack_size(*recs, extra=16 * sum(X.nnz for X in recs) + 4 * NFLAT + 512))
    t = operand_table(ws, recs, weights)
    rcoded = int(any(X.coded for X in recs)) if rcoded is None else rcoded
    flats = sorted(set().union(*[set(X.flat().tolist()) for X in recs]))
    out = call(514, rcoded=rcoded, n=n, ncodeatom=t["ncodeatom"], nelem=t["nelem"], nnz=t["nnz"], rncodeatom=4,
               rnelem=3, rnnz=5, sp_base=t["sp_base"], wi64=ws.wi64)
    nnz, atoms = result_sizes(recs, rcoded)
    assert out == (4 + atoms, 3 + len(flats), 5 + nnz)
    r = reserve_result(ws.r, len(flats), nnz, atoms, rcoded > 0)
    ws.ri32[r.ptr] = I32_FILL
    if rcoded > 0:
        ws.ri32[r.codeptr] = I32_FILL
    before = snapshot(ws.r)
    assert call(525, rcoded=rcoded, cconst=t["cconst"], code=t["code"], codeptr=t["codeptr"],
                cof_base=t["cof_base"], n=n, ncodeatom=t["ncodeatom"], nelem=t["nelem"],
                nidxs_base=t["nidxs_base"], ptr_base=t["ptr_base"], rcconst=r.cconst, rcode=r.code,
                rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs,
                rptr=r.ptr, rsp=r.sp, sp_base=t["sp_base"], w=t["w"], wf64=ws.wf64, wi32=ws.wi32,
                wi64=ws.wi64) is None
    # Slot 0 of ptr and codeptr is the host's.
    assert ws.ri32[r.ptr] == I32_FILL
    ws.ri32[r.ptr] = 0
    if rcoded > 0:
        assert ws.ri32[r.codeptr] == I32_FILL
        ws.ri32[r.codeptr] = 0
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    return read(ws.r, r, SHAPE), flats


def random_operands(rng, n, storage, coding):
    recs = []
    for kk in range(n):
        sparse = storage == "sparse" or (storage == "mixed" and kk % 2 == 1)
        coded = coding == "all" or (coding == "some" and kk % 2 == 0)
        recs.append(random_record(rng, SHAPE, density=0.5 if sparse else None, coded=coded, nvars=NVARS))
    return recs


def dense_sum(recs, weights):
    return sum(w * coefficient_matrix(X, NFLAT, NVARS, PARAMS) for X, w in zip(recs, weights))


@pytest.mark.parametrize("n", [2, 3, 5])
@pytest.mark.parametrize("storage", ["dense", "mixed", "sparse"])
@pytest.mark.parametrize("coding", ["none", "some", "all"])
def test_dense_result_sum_matches_numpy(n, storage, coding):
    rng = np.random.default_rng(n * 31 + len(storage) * 7 + len(coding))
    recs = random_operands(rng, n, storage, coding)
    weights = rng.uniform(-2, 2, n).round(3)
    R = dense_result_sum(recs, weights)
    np.testing.assert_allclose(coefficient_matrix(R, NFLAT, NVARS, PARAMS), dense_sum(recs, weights),
                               rtol=1e-12, atol=1e-12)
    assert_layout(R, recs, weights, R.coded, range(NFLAT))


@pytest.mark.parametrize("n", [2, 3, 5, 40])
@pytest.mark.parametrize("coding", ["none", "some", "all"])
def test_sparse_result_sum_matches_numpy(n, coding):
    rng = np.random.default_rng(n * 13 + len(coding))
    recs = random_operands(rng, n, "sparse", coding)
    weights = rng.uniform(-2, 2, n).round(3)
    R, flats = sparse_result_sum(recs, weights)
    np.testing.assert_allclose(coefficient_matrix(R, NFLAT, NVARS, PARAMS), dense_sum(recs, weights),
                               rtol=1e-12, atol=1e-12)
    assert_layout(R, recs, weights, R.coded, flats)


def test_uncoded_operands_of_a_coded_result_get_zero_programs_and_zero_weights_keep_terms():
    A = Rec(SHAPE, i32([0] + [2] + [2] * 11), i64([3, 4]), np.array([1.0, 2.0]))
    B = Rec(SHAPE, i32([0] + [1] * 12), i64([5]), np.array([4.0]), codeptr=i32([0, 1]), code=i32([1]),
            cconst=np.array([2.0]))
    R = dense_result_sum([A, B], [0.0, 0.5])
    assert R.ptr[:2].tolist() == [0, 3]
    assert R.nidxs[:3].tolist() == [3, 4, 5]
    assert R.cof[:3].tolist() == [0.0, 0.0, 2.0]
    assert R.code.tolist() == [2, 2, 1, 2, 5]
    assert R.codeptr.tolist() == [0, 1, 2, 5]


def test_same_shape_and_coded_tests():
    ws = WorkStacks(64)
    s0, s1, s2 = ws.w.put_i32([3, 4]), ws.w.put_i32([3, 4]), ws.w.put_i32([3, 5])
    nd = i32([2, 2, 2])
    same = lambda n, flag, bases: call(511, n=n, nd=nd, same=flag, shape_base=i32(bases), wi32=ws.wi32)
    assert same(3, 1, [s0, s1, s1]) is True
    assert same(3, 1, [s0, s1, s2]) is False
    assert same(2, 0, [s0, s1]) is False
    assert same(1, 7, [s0]) is True and same(0, 0, []) is False
    assert call(511, n=2, nd=i32([2, 1]), same=1, shape_base=i32([s0, s1]), wi32=ws.wi32) is False
    assert call(512, rcoded=0, n=2, ncodeatom=i32([0, 0, 5])) is False
    assert call(512, rcoded=0, n=3, ncodeatom=i32([0, 0, 5])) is True
    assert call(512, rcoded=1, n=0, ncodeatom=i32([])) is True


def test_totals_count_atoms_only_for_a_coded_result():
    table = dict(n=2, ncodeatom=i32([5, 0]), nnz=i32([3, 3]), rncodeatom=1, rnnz=2)
    assert call(513, rcoded=1, **table) == (1 + 11 + 3, 8)
    assert call(513, rcoded=0, **table) == (1, 8)


@pytest.mark.parametrize("kernel", [516, 520, 524])
def test_pointer_runs_leave_slot_minus_one_and_past_the_end_alone(kernel):
    ri32 = np.full(8, I32_FILL, np.int32)
    ri32[1:5] = [2, 3, 4, 5]
    call(kernel, ri32=ri32, rnelem=3, rptr=1)
    want = {516: [0, 0, 0, 0], 520: [2, 5, 9, 14], 524: [2, 2, 3, 4]}[kernel]
    assert ri32[1:5].tolist() == want
    assert ri32[0] == I32_FILL and ri32[5:].tolist() == [I32_FILL] * 3
    before = ri32.copy()
    call(kernel, ri32=ri32, rnelem=-1 if kernel == 516 else 0, rptr=1)
    assert np.array_equal(ri32, before)


@pytest.mark.parametrize("kernel", [517, 521])
def test_code_cursors_are_kept_only_for_a_coded_result(kernel):
    xi32 = i32([I32_FILL, 1, 2, 3, I32_FILL])
    call(kernel, rcoded=0, rnelem=2, xcodeptr=1, xi32=xi32)
    assert xi32[1:4].tolist() == [1, 2, 3]
    call(kernel, rcoded=1, rnelem=2, xcodeptr=1, xi32=xi32)
    assert xi32[1:4].tolist() == ([0, 0, 0] if kernel == 517 else [1, 3, 6])
    assert xi32[0] == I32_FILL and xi32[4] == I32_FILL


# -------------------------------------------------- the merge, fast and literal

def literal_merge(sps: list[list[int]]):
    """The k-way scan as written: the candidate starts at -1 ("none"); each
    step takes, in operand order, every operand whose head is the minimum.
    Returns [(u, [(k, element), ...]), ...]."""
    cursor = [0] * len(sps)
    out = []
    while True:
        u = -1
        for kk, sp in enumerate(sps):
            if cursor[kk] < len(sp) and (u == -1 or sp[cursor[kk]] < u):
                u = sp[cursor[kk]]
        if u == -1:
            return out
        taken = []
        for kk, sp in enumerate(sps):
            if cursor[kk] < len(sp) and sp[cursor[kk]] == u:
                taken.append((kk, cursor[kk]))
                cursor[kk] += 1
        out.append((u, taken))


def merge_operands(sps):
    """Records with the given flat index lists; element x of operand k has
    one term on variable 100·k + x, so the result shows who was taken."""
    recs = []
    for kk, sp in enumerate(sps):
        m = len(sp)
        recs.append(Rec([1000], np.arange(m + 1, dtype=np.int32), 100 * kk + np.arange(m, dtype=np.int64),
                        np.ones(m), sp=np.asarray(sp, np.int64)))
    return recs


def run_merge(sps):
    recs = merge_operands(sps)
    n = len(recs)
    ws = WorkStacks(stack_size(*recs, extra=64))
    t = operand_table(ws, recs, np.ones(n))
    steps = literal_merge(sps)
    nnz = sum(len(taken) for _, taken in steps)
    count = call(514, rcoded=0, n=n, ncodeatom=t["ncodeatom"], nelem=t["nelem"], nnz=t["nnz"], rncodeatom=0,
                 rnelem=0, rnnz=0, sp_base=t["sp_base"], wi64=ws.wi64)
    r = reserve_result(ws.r, len(steps), nnz, 0, False)
    call(525, rcoded=0, cconst=t["cconst"], code=t["code"], codeptr=t["codeptr"], cof_base=t["cof_base"], n=n,
         ncodeatom=t["ncodeatom"], nelem=t["nelem"], nidxs_base=t["nidxs_base"], ptr_base=t["ptr_base"], rcconst=0,
         rcode=0, rcodeptr=0, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr,
         rsp=r.sp, sp_base=t["sp_base"], w=t["w"], wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    got = read(ws.r, r)
    return count[1], got, steps


def assert_merge_matches_the_literal_scan(sps):
    rnelem, got, steps = run_merge(sps)
    assert rnelem == len(steps)
    assert got.sp.tolist() == [u for u, _ in steps]
    want_vars = [100 * kk + x for _, taken in steps for kk, x in taken]
    assert got.nidxs.tolist() == want_vars
    assert got.ptr.tolist() == np.cumsum([0] + [len(taken) for _, taken in steps]).tolist()


@pytest.mark.parametrize("seed", range(6))
def test_merge_of_many_sorted_lists_matches_the_literal_scan(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 60))
    sps = [sorted(rng.choice(200, int(rng.integers(0, 12)), replace=False).tolist()) for _ in range(n)]
    assert_merge_matches_the_literal_scan(sps)


@pytest.mark.parametrize("sps", [
    [[5, 2], [3]],                    # decreasing inside an operand
    [[3, 3, 4], [3]],                 # repeated flat index
    [[-1, 4], [2]],                   # a head of -1 reads as "none"
    [[7, -1], [2, 9]],
    [[-3, 0], [-3]],                  # other negative heads merge as values
    [[], [1, 1], []],
])
def test_merge_outside_the_sorted_contract_follows_the_literal_scan(sps):
    assert_merge_matches_the_literal_scan(sps)


@pytest.mark.parametrize("seed", range(4))
def test_merge_of_unsorted_random_lists_follows_the_literal_scan(seed):
    rng = np.random.default_rng(100 + seed)
    sps = [rng.integers(0, 30, int(rng.integers(0, 8))).tolist() for _ in range(int(rng.integers(1, 25)))]
    assert_merge_matches_the_literal_scan(sps)


def test_sparse_count_examples():
    ws = WorkStacks(64)
    a, b = ws.w.put_i64([0, 2]), ws.w.put_i64([2, 5])
    table = dict(rcoded=0, ncodeatom=i32([0, 0]), nelem=i32([2, 2]), nnz=i32([0, 0]), rncodeatom=0, rnnz=0,
                 wi64=ws.wi64)
    assert call(514, n=2, rnelem=10, sp_base=i32([a, b]), **table) == (0, 13, 0)
    assert call(514, n=2, rnelem=0, sp_base=i32([a, a]), **table) == (0, 2, 0)
    assert call(514, n=0, rnelem=1, sp_base=i32([a, a]), **table) == (0, 1, 0)
