"""Weighted sums alpha·A + beta·B of dense and sparse records, coded or not,
compared with the same sum of their coefficient matrices in numpy, and the
counting and block-move kernels the host sizes them with."""
import numpy as np
import pytest

from support.products_records import (
    HOST_SLOT,
    Rec,
    assert_terms,
    changed_outside,
    coefficient_matrix,
    host_slots,
    mark_host_slots,
    put,
    random_record,
    read,
    reserve_result,
    restore_host_slots,
    snapshot,
    stack_size,
    unwritten_result_slots,
)
from support.kernel_signatures import call
from support.stacks import WorkStacks, i32, i64, untouched_i32

PARAMS = np.array([0.5, -1.25, 2.0, 3.5, -0.75])
SHAPE = [3, 4]
NFLAT = 12
NVARS = 12


def result_size(A: Rec, B: Rec, coded: bool):
    """Terms and atoms of the sum: a coded operand brings its atoms plus two
    per term, an uncoded one a zero program per term."""
    nnz = A.nnz + B.nnz
    atoms = sum(X.ncodeatom + 2 * X.nnz if X.coded else X.nnz for X in (A, B)) if coded else 0
    return nnz, atoms


def weighted_sum(A: Rec, B: Rec, alpha, beta, start=(0, 0, 0), rcoded=None):
    """Run the build kernel that fits A's and B's storage; returns the
    appended part of the result and the stacks."""
    ws = WorkStacks(stack_size(A, B, extra=12 * (A.nnz + B.nnz) + 512))
    a, b = put(ws.w, A), put(ws.w, B)
    coded = A.coded or B.coded
    rcoded = int(coded) if rcoded is None else rcoded
    a0, e0, t0 = start
    nnz, atoms = result_size(A, B, rcoded > 0)
    sparse = A.sp is not None
    if sparse:
        assert start == (0, 0, 0), "the sparse sum writes from position 0"
        nelem = call(508, anelem=a.nelem, bnelem=b.nelem, rnelem=0, asp=a.sp, bsp=b.sp, wi64=ws.wi64)
    else:
        nelem = call(507, n=a.nd, start=a.shape, init=1, wi32=ws.wi32)
    r = reserve_result(ws.r, nelem, nnz, atoms, rcoded > 0, hassp=sparse, elem0=e0, term0=t0, atom0=a0)
    mark_host_slots(ws.r, r, e0, t0)
    before = snapshot(ws.r)
    # The arguments every build kernel takes: both operands, their weights,
    # the result's pieces and the stacks.
    both = dict(acconst=a.cconst, bcconst=b.cconst, acode=a.code, bcode=b.code, acodeptr=a.codeptr,
                bcodeptr=b.codeptr, acof=a.cof, bcof=b.cof, alpha=alpha, beta=beta, ancodeatom=a.ncodeatom,
                bncodeatom=b.ncodeatom, anidxs=a.nidxs, bnidxs=b.nidxs, aptr=a.ptr, bptr=b.ptr, rcconst=r.cconst,
                rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
                rcoded=rcoded, rnidxs=r.nidxs, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    if sparse:
        out = call(510, **both, anelem=a.nelem, bnelem=b.nelem, rptr=r.ptr, rsp=r.sp, asp=a.sp, bsp=b.sp)
        assert out is None
    elif B.sp is None:
        out = call(504, **both, rncodeatom=a0, rnnz=t0, rnelem=nelem, rptr=r.ptr + e0)
        assert out == (a0 + atoms, t0 + nnz)
    else:
        out = call(506, **both, rncodeatom=a0, rnelem=e0, apos=0, bpos=0, anelem=a.nelem, bnelem=b.nelem, rnnz=t0,
                   rptr=r.ptr, bsp=b.sp)
        assert out == (a0 + atoms, e0 + nelem, a.nelem, b.nelem, t0 + nnz)
    # The sparse sum writes its own slot 0 of ptr (and codeptr); the dense
    # sums leave the slots before their first element and term to the host.
    slot = 0 if sparse else HOST_SLOT
    assert host_slots(ws.r, r, e0, t0) == ((slot, slot) if r.ncodeatom > 0 else (slot,))
    restore_host_slots(ws.r, r, e0, t0, a0)
    # Exactly the room the sizes promise is written.
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r, e0, t0, a0) == {}
    res = read(ws.r, r, A.shape)
    out = Rec(A.shape, res.ptr[e0:] - t0, res.nidxs[t0:], res.cof[t0:], None if res.sp is None else res.sp[e0:])
    if res.coded:
        out.codeptr, out.code, out.cconst = res.codeptr[t0:] - a0, res.code[a0:], res.cconst[a0:]
    return out, ws, r


def expected_terms(X: Rec, x: int, c: float, coded_result: bool):
    """Result terms made from element x of an operand with weight c."""
    out = []
    for t in X.terms(x):
        if X.coded:
            program = X.program(t) + [(2, c), (5, None)]
        elif coded_result:
            program = [(2, 0.0)]
        else:
            program = None
        out.append((int(X.nidxs[t]), c * X.cof[t], program))
    return out


def assert_terms_in_order(R: Rec, A: Rec, B: Rec, alpha, beta):
    """Each result element: A's terms scaled by alpha, then B's scaled by beta."""
    a_at = {int(f): x for x, f in enumerate(A.flat())}
    b_at = {int(f): x for x, f in enumerate(B.flat())}
    assert R.flat().tolist() == sorted(set(a_at) | set(b_at))
    for x, f in enumerate(R.flat().tolist()):
        want = []
        if f in a_at:
            want += expected_terms(A, a_at[f], alpha, R.coded)
        if f in b_at:
            want += expected_terms(B, b_at[f], beta, R.coded)
        assert_terms(R, x, want)


def operands(rng, storage, coding):
    a_sparse, b_sparse = {"dense+dense": (0, 0), "dense+sparse": (0, 1), "sparse+sparse": (1, 1)}[storage]
    A = random_record(rng, SHAPE, density=0.6 if a_sparse else None, coded="A" in coding, nvars=NVARS)
    B = random_record(rng, SHAPE, density=0.6 if b_sparse else None, coded="B" in coding, nvars=NVARS)
    return A, B


STORAGE = ["dense+dense", "dense+sparse", "sparse+sparse"]
CODING = ["", "A", "B", "AB"]
WEIGHTS = [(1.5, -0.5), (0.0, 2.25), (-1.0, 0.0)]


@pytest.mark.parametrize("storage", STORAGE)
@pytest.mark.parametrize("coding", CODING)
@pytest.mark.parametrize("weights", WEIGHTS)
@pytest.mark.parametrize("seed", range(2))
def test_weighted_sum_matches_numpy(storage, coding, weights, seed):
    rng = np.random.default_rng(seed)
    alpha, beta = weights
    A, B = operands(rng, storage, coding)
    R, _, _ = weighted_sum(A, B, alpha, beta)
    CA = coefficient_matrix(A, NFLAT, NVARS, PARAMS)
    CB = coefficient_matrix(B, NFLAT, NVARS, PARAMS)
    CR = coefficient_matrix(R, NFLAT, NVARS, PARAMS)
    np.testing.assert_allclose(CR, alpha * CA + beta * CB, rtol=1e-12, atol=1e-12)
    assert_terms_in_order(R, A, B, alpha, beta)
    assert (R.sp is None) == (storage != "sparse+sparse")


@pytest.mark.parametrize("storage", ["dense+dense", "dense+sparse"])
@pytest.mark.parametrize("coding", CODING)
def test_dense_sums_append_to_their_counters(storage, coding):
    rng = np.random.default_rng(7)
    A, B = operands(rng, storage, coding)
    start = (6 if coding else 0, 2, 5)
    appended, _, _ = weighted_sum(A, B, 0.5, 3.0, start)
    fresh, _, _ = weighted_sum(A, B, 0.5, 3.0)
    for name in ("ptr", "nidxs", "cof", "codeptr", "code"):
        np.testing.assert_array_equal(getattr(appended, name), getattr(fresh, name))


def test_uncoded_operands_in_a_coded_result_get_zero_programs():
    rng = np.random.default_rng(4)
    A, B = operands(rng, "dense+sparse", "")
    R, _, _ = weighted_sum(A, B, 2.0, -1.0, rcoded=1)
    assert R.code.tolist() == [2] * R.nnz
    assert R.cconst.tolist() == [0.0] * R.nnz
    assert R.codeptr.tolist() == list(range(R.nnz + 1))
    np.testing.assert_allclose(coefficient_matrix(R, NFLAT, NVARS, PARAMS),
                               2.0 * coefficient_matrix(A, NFLAT, NVARS) - coefficient_matrix(B, NFLAT, NVARS))


def test_equal_flat_indexes_share_one_element_with_a_first():
    A = Rec(SHAPE, i32([0, 2]), i64([5, 5]), np.array([1.0, 2.0]), sp=i64([3]))
    B = Rec(SHAPE, i32([0, 1, 2]), i64([5, 6]), np.array([4.0, 8.0]), sp=i64([3, 7]))
    R, _, _ = weighted_sum(A, B, 0.5, 0.25)
    assert R.flat().tolist() == [3, 7]
    assert R.ptr.tolist() == [0, 3, 4]
    assert R.nidxs.tolist() == [5, 5, 5, 6]
    assert R.cof.tolist() == [0.5, 1.0, 1.0, 2.0]


# ------------------------------------------------------------ dense + sparse cursors

def dense_plus_sparse(ws, a, b, apos, bpos, anelem, bnelem, counters=(0, 0, 0), positions=None):
    a0, e0, t0 = counters
    p = positions or dict(rcconst=0, rcode=0, rcodeptr=0, rcof=0, rnidxs=0, rptr=0)
    return call(506, acconst=a.cconst, bcconst=b.cconst, acode=a.code, bcode=b.code, rncodeatom=a0, acodeptr=a.codeptr,
                bcodeptr=b.codeptr, acof=a.cof, bcof=b.cof, rnelem=e0, apos=apos, bpos=bpos, alpha=1.0, beta=1.0,
                ancodeatom=a.ncodeatom, bncodeatom=b.ncodeatom, anelem=anelem, bnelem=bnelem, anidxs=a.nidxs,
                bnidxs=b.nidxs, rnnz=t0, aptr=a.ptr, bptr=b.ptr, rcconst=p["rcconst"], rcode=p["rcode"],
                rcodeptr=p["rcodeptr"], rcof=p["rcof"], rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rcoded=0,
                rnidxs=p["rnidxs"], rptr=p["rptr"], bsp=b.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)


def test_dense_plus_sparse_takes_an_element_of_b_below_apos_alone():
    A = Rec([4], i32([0, 1, 2, 3, 4]), i64([10, 11, 12, 13]), np.ones(4))
    B = Rec([4], i32([0, 1, 2]), i64([20, 21]), np.array([2.0, 3.0]), sp=i64([1, 3]))
    ws = WorkStacks(256)
    a, b = put(ws.w, A), put(ws.w, B)
    rptr, rnidxs, rcof = ws.r.reserve("i32", 4), ws.r.reserve("i64", 3), ws.r.reserve("f64", 3)
    ws.ri32[rptr] = 0
    pos = dict(rcconst=0, rcode=0, rcodeptr=0, rcof=rcof, rnidxs=rnidxs, rptr=rptr)
    # From apos = 2: B's element at flat 1 comes alone, then A[2], then A[3] with B's flat 3.
    assert dense_plus_sparse(ws, a, b, 2, 0, 4, 2, positions=pos) == (0, 3, 4, 2, 4)
    assert ws.ri64[rnidxs : rnidxs + 4].tolist() == [20, 12, 13, 21]
    assert ws.ri32[rptr : rptr + 4].tolist() == [0, 1, 2, 4]


def test_dense_plus_sparse_at_its_end_writes_nothing():
    A = Rec([2], i32([0, 1, 2]), i64([1, 2]), np.ones(2))
    B = Rec([2], i32([0, 1]), i64([3]), np.ones(1), sp=i64([1]))
    ws = WorkStacks(64)
    a, b = put(ws.w, A), put(ws.w, B)
    before = snapshot(ws.r)
    assert dense_plus_sparse(ws, a, b, 2, 1, 2, 1, counters=(4, 5, 6)) == (4, 5, 2, 1, 6)
    assert all(np.array_equal(x, y) for x, y in zip(before, snapshot(ws.r)))


# ------------------------------------------------------------ edge cases

def test_dense_plus_dense_without_elements_writes_nothing():
    ws = WorkStacks(64)
    before = snapshot(ws.r)
    for rnelem in (0, -3):
        assert call(504, acconst=0, bcconst=0, acode=0, bcode=0, rncodeatom=7, acodeptr=0, bcodeptr=0, acof=0, bcof=0,
                    rnnz=9, alpha=1.0, beta=1.0, ancodeatom=1, bncodeatom=1, anidxs=0, bnidxs=0, aptr=0, bptr=0,
                    rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rcoded=1,
                    rnelem=rnelem, rnidxs=0, rptr=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64) == (7, 9)
    assert all(np.array_equal(x, y) for x, y in zip(before, snapshot(ws.r)))


@pytest.mark.parametrize("rcoded", [0, 1])
def test_sparse_sum_of_empty_operands_writes_the_first_pointers(rcoded):
    ws = WorkStacks(64)
    before = snapshot(ws.r)
    call(510, acconst=0, bcconst=0, acode=0, bcode=0, acodeptr=0, bcodeptr=0, acof=0, bcof=0, alpha=1.0, beta=1.0,
         ancodeatom=0, bncodeatom=0, anelem=0, bnelem=0, anidxs=0, bnidxs=0, aptr=0, bptr=0, rcconst=0, rcode=0,
         rcodeptr=30, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rcoded=rcoded, rnidxs=0, rptr=10, rsp=0, asp=0,
         bsp=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    after = snapshot(ws.r)
    assert np.flatnonzero(after[0] != before[0]).tolist() == ([10, 30] if rcoded else [10])
    assert ws.ri32[10] == 0 and (not rcoded or ws.ri32[30] == 0)
    assert np.array_equal(after[1], before[1]) and np.array_equal(after[2], before[2])


@pytest.mark.parametrize("empty", ["A", "B"])
def test_sparse_sum_with_one_empty_operand_is_the_other_scaled(empty):
    rng = np.random.default_rng(2)
    X = random_record(rng, SHAPE, density=0.5, coded=True)
    E = Rec(SHAPE, i32([0]), i64([]), np.zeros(0), sp=i64([]))
    A, B = (E, X) if empty == "A" else (X, E)
    R, _, _ = weighted_sum(A, B, -2.0, -2.0)
    assert R.flat().tolist() == X.flat().tolist()
    np.testing.assert_array_equal(np.diff(R.ptr), np.diff(X.ptr))
    np.testing.assert_allclose(coefficient_matrix(R, NFLAT, NVARS, PARAMS),
                               -2.0 * coefficient_matrix(X, NFLAT, NVARS, PARAMS))


@pytest.mark.parametrize("seed", range(5))
def test_union_count_matches_numpy(seed):
    rng = np.random.default_rng(seed)
    a = np.flatnonzero(rng.random(30) < rng.random())
    b = np.flatnonzero(rng.random(30) < rng.random())
    ws = WorkStacks(128)
    asp = ws.w.put_i64(a) if len(a) else ws.w.reserve("i64", 0)
    bsp = ws.w.put_i64(b) if len(b) else ws.w.reserve("i64", 0)
    assert call(508, anelem=len(a), bnelem=len(b), rnelem=4, asp=asp, bsp=bsp,
                wi64=ws.wi64) == 4 + len(np.union1d(a, b))


def test_union_count_of_equal_and_empty_lists():
    ws = WorkStacks(64)
    p = ws.w.put_i64([1, 5, 9])
    assert call(508, anelem=3, bnelem=3, rnelem=2, asp=p, bsp=p, wi64=ws.wi64) == 5
    assert call(508, anelem=3, bnelem=0, rnelem=2, asp=p, bsp=0, wi64=ws.wi64) == 5
    assert call(508, anelem=0, bnelem=3, rnelem=0, asp=0, bsp=p, wi64=ws.wi64) == 3


@pytest.mark.parametrize(
    "entries, init, expected",
    [
        ([], 7, 7),
        ([3, 4], 1, 12),
        ([3, 0, 5], 1, 0),
        ([-2, 3], 5, -30),
        ([4], 2**62, 0),  # wraps in 64 bits
        ([2147483647, 2147483647, 3], 1, (2147483647**2 * 3 + 2**63) % 2**64 - 2**63),
    ],
)
def test_shape_product(entries, init, expected):
    ws = WorkStacks(32)
    start = ws.w.put_i32(entries + [99]) if entries else 0
    assert call(507, n=len(entries), start=start, init=init, wi32=ws.wi32) == expected


@pytest.mark.parametrize("kernel", [503, 505, 509])
def test_int32_block_move(kernel):
    ws = WorkStacks(32)
    start = ws.w.put_i32([4, -1, 8, 6])
    call(kernel, ri32=ws.ri32, n=3, rstart=10, start=start, wi32=ws.wi32)
    assert ws.ri32[10:13].tolist() == [4, -1, 8]
    assert untouched_i32(ws.ri32, slice(10, 13))
    for n in (0, -1):
        call(kernel, ri32=ws.ri32, n=n, rstart=20, start=start, wi32=ws.wi32)
    assert untouched_i32(ws.ri32, slice(10, 13))


def test_suffix_goes_on_every_term_of_a_coded_operand():
    """A coded term with an empty program still gets (2, c)(5)."""
    A = Rec([2], i32([0, 2, 2]), i64([1, 2]), np.array([1.0, 1.0]),
            codeptr=i32([0, 0, 1]), code=i32([1]), cconst=np.array([3.0]))
    B = Rec([2], i32([0, 0, 1]), i64([5]), np.array([4.0]))
    R, _, _ = weighted_sum(A, B, 2.0, 0.5)
    assert R.code.tolist() == [2, 5, 1, 2, 5, 2]
    assert R.codeptr.tolist() == [0, 2, 5, 6]
    assert R.cconst[[0, 2, 3, 5]].tolist() == [2.0, 3.0, 2.0, 0.0]


def test_shape_product_start_is_a_64_bit_integer():
    ws = np.array([3, 5], np.int32)
    assert call(507, n=2, start=0, init=2**40, wi32=ws) == 15 * 2**40
    with pytest.raises(TypeError):
        call(507, n=2, start=0, init=1.5, wi32=ws)
