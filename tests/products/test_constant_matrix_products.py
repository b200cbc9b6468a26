"""Products of expression records with sparse constant matrices, E·M and
M·E, through their size and build passes, checked against numpy: the
coefficient matrix of E·M is kron(I, Mᵀ) times E's, that of M·E is
kron(M, I) times E's.  Coded operands are checked through an evaluator of
their parameter code."""
import numpy as np
import pytest
import scipy.sparse as sps

from support.products_records import (
    HOST_SLOT,
    Rec,
    assert_terms,
    changed_outside,
    coefficient_matrix,
    host_slots,
    load_variable,
    mark_host_slots,
    put,
    random_matrix,
    random_record,
    read,
    reserve_result,
    restore_host_slots,
    snapshot,
    stack_size,
    triplets,
    unwritten_result_slots,
)
from support.kernel_signatures import call, defaults
from support.stacks import F64_FILL, I32_FILL, WorkStacks, f64, i32

NVARS = 12
PARAMS = np.array([0.5, -1.25, 2.0, 3.5, -0.75])

# ------------------------------------------------------------ drivers


def matrix_column_order(ws, msubj, mdim1):
    """M's entry list and start pointers on xi32."""
    morder = ws.x.reserve("i32", len(msubj))
    mcolptr = ws.x.reserve("i32", mdim1 + 1)
    call(487, colcount=mdim1, colprefix=mdim1, colptr=mcolptr, msubj=msubj, nnz=len(msubj), perm=morder, wi32=ws.xi32)
    return morder, mcolptr


def sparsity_column_order(ws, e, dim1):
    eorder = ws.x.reserve("i32", e.nelem)
    eptr = ws.x.reserve("i32", dim1 + 1)
    call(478, colcount=dim1, colperm=eorder, colptr=eptr, nelem=e.nelem, sp=e.sp, wi64=ws.wi64, xi32=ws.xi32)
    return eorder, eptr


def appended_part(res: Rec, e0, t0, a0) -> Rec:
    """The elements, terms and atoms a build appended after the host's slots."""
    out = Rec(res.shape, res.ptr[e0:] - t0, res.nidxs[t0:], res.cof[t0:], None if res.sp is None else res.sp[e0:])
    if res.coded:
        out.codeptr = res.codeptr[t0:] - a0
        out.code = res.code[a0:]
        out.cconst = res.cconst[a0:]
    return out


def prepare_room(ws, r, start):
    """Mark the host's slots before the build; returns the snapshot to check against."""
    a0, e0, t0 = start
    mark_host_slots(ws.r, r, e0, t0)
    return snapshot(ws.r)


def check_room(ws, before, r, start):
    """The build wrote exactly the reserved room: every slot it owes, nothing
    outside, and not the host's slots before its first element and term."""
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    a0, e0, t0 = start
    assert unwritten_result_slots(ws.r, r, e0, t0, a0) == {}
    assert set(host_slots(ws.r, r, e0, t0)) == {HOST_SLOT}
    restore_host_slots(ws.r, r, e0, t0, a0)


def e_times_m(E: Rec, ws, e, dim0, dim1, M, start=(0, 0, 0)):
    """E·M through the size and build passes; returns the appended result."""
    msubi, msubj, mval = triplets(M)
    mdim1, mnnz = M.shape[1], len(msubi)
    morder, mcolptr = matrix_column_order(ws, msubj, mdim1)
    a0, e0, t0 = start
    coded = E.coded
    if E.sp is not None:
        na, ne, nt = call(469, codeptr=e.codeptr, dim1=dim1, mnnz=mnnz, morder=morder, msubi=msubi, msubj=msubj,
                          mval=mval, ncodeatom=e.ncodeatom, nelem=e.nelem, ptr=e.ptr, rncodeatom=a0, rnelem=e0,
                          rnnz=t0, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
        r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, coded, elem0=e0, term0=t0, atom0=a0)
        before = prepare_room(ws, r, start)
        out = call(470, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, dim1=dim1, elempos=e0,
                   epos=0, mdim1=mdim1, mnnz=mnnz, morder=morder, msubi=msubi, msubj=msubj, mval=mval,
                   ncodeatom=e.ncodeatom, nelem=e.nelem, nidxs=e.nidxs, nnzpos=t0, ptr=e.ptr, rcconst=r.cconst,
                   rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
                   rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
                   xi32=ws.xi32)
        assert out == (na, ne, e.nelem, nt)
    else:
        na, nt = call(471, codeptr=e.codeptr, dim0=dim0, dim1=dim1, mcolptr=mcolptr, mdim1=mdim1, morder=morder,
                      msubi=msubi, ncodeatom=e.ncodeatom, ptr=e.ptr, rncodeatom=a0, rnnz=t0, wi32=ws.wi32,
                      xi32=ws.xi32)
        ne = e0 + dim0 * mdim1
        r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, coded, elem0=e0, term0=t0, atom0=a0)
        before = prepare_room(ws, r, start)
        out = call(472, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, dim0=dim0, dim1=dim1,
                   mcolptr=mcolptr, mdim1=mdim1, morder=morder, msubi=msubi, mval=mval, nidxs=e.nidxs, nnzpos=t0,
                   ptr=e.ptr, rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, relempos=e0,
                   rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rncodeatom=na if coded else 0, rnidxs=r.nidxs, rptr=r.ptr,
                   rsp=r.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
        assert out == (na, nt, ne)
    check_room(ws, before, r, start)
    return appended_part(read(ws.r, r, [dim0, mdim1]), e0, t0, a0)


def m_times_e(E: Rec, ws, e, dim1, M, start=(0, 0, 0)):
    """M·E through the size and build passes (sparse-M branch)."""
    msubi, msubj, mval = triplets(M)
    mdim0, mnnz = M.shape[0], len(msubi)
    coded = E.coded
    if E.sp is not None:
        assert start == (0, 0, 0), "the sparse-E build writes from position 0"
        eorder, eptr = sparsity_column_order(ws, e, dim1)
        na, ne, nt = call(479, codeptr=e.codeptr, dim1=dim1, eorder=eorder, eptr=eptr, mdim0=mdim0, mhassp=1,
                          mnnz=mnnz, msubi=msubi, msubj=msubj, ncodeatom=e.ncodeatom, nnz=e.nnz, ptr=e.ptr,
                          rncodeatom=0, rnelem=0, rnnz=0, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
        r = reserve_result(ws.r, ne, nt, na, coded)
        before = prepare_room(ws, r, start)
        out = call(481, cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, dim1=dim1, eorder=eorder,
                   eptr=eptr, mnnz=mnnz, msubi=msubi, msubj=msubj, mval=mval, nidxs=e.nidxs, ptr=e.ptr,
                   rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
                   ri64=ws.ri64, rncodeatom=na, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=e.sp, wf64=ws.wf64,
                   wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
        assert out is None
    else:
        a0, e0, t0 = start
        na, ne, nt = call(480, codeptr=e.codeptr, dim1=dim1, mdim0=mdim0, mhassp=1, mnnz=mnnz, msubi=msubi,
                          msubj=msubj, ncodeatom=e.ncodeatom, nnz=e.nnz, ptr=e.ptr, rncodeatom=a0, rnelem=e0, rnnz=t0,
                          wi32=ws.wi32)
        r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, coded, elem0=e0, term0=t0, atom0=a0)
        before = prepare_room(ws, r, start)
        out = call(483, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, dim1=dim1, elempos=e0,
                   mnnz=mnnz, mpos=0, msubi=msubi, msubj=msubj, mval=mval, nidxs=e.nidxs, nnzpos=t0, ptr=e.ptr,
                   rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
                   ri64=ws.ri64, rncodeatom=na if coded else 0, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, wf64=ws.wf64,
                   wi32=ws.wi32, wi64=ws.wi64)
        assert out == (na, ne, mnnz, nt)
    check_room(ws, before, r, start)
    a0, e0, t0 = start
    return appended_part(read(ws.r, r, [mdim0, dim1]), e0, t0, a0)


# ------------------------------------------------------------ expected terms

def expected_elements(E: Rec, pairs):
    """For each result element (flat, [(E flat, value), ...]) the terms it
    must hold: E's terms of each met element in order, scaled."""
    where = {int(f): x for x, f in enumerate(E.flat())}
    out = []
    for flat, met in pairs:
        terms = []
        for ef, v in met:
            x = where[ef]
            for t in E.terms(x):
                program = E.program(t) + [(2, v), (5, None)] if E.coded else None
                terms.append((int(E.nidxs[t]), v * E.cof[t], program))
        out.append((flat, terms))
    return out


def right_pairs(E: Rec, dim0, dim1, M, sparse):
    """(i, j) pairs of E·M with the elements E[i, k] met by M[k, j], k ascending."""
    stored = set(E.flat().tolist())
    csc = sps.csc_matrix(M)
    csc.sort_indices()
    pairs = []
    for i in range(dim0):
        for j in range(M.shape[1]):
            rows = csc.indices[csc.indptr[j] : csc.indptr[j + 1]]
            vals = csc.data[csc.indptr[j] : csc.indptr[j + 1]]
            met = [(i * dim1 + kk, v) for kk, v in zip(rows, vals) if i * dim1 + kk in stored]
            if met or not sparse:
                pairs.append((i * M.shape[1] + j, met))
    return pairs


def left_pairs(E: Rec, dim1, M, sparse):
    """(r, c) pairs of M·E with the elements E[k, c] met by M[r, k], k ascending."""
    stored = set(E.flat().tolist())
    csr = sps.csr_matrix(M)
    csr.sort_indices()
    pairs = []
    for r in range(M.shape[0]):
        cols = csr.indices[csr.indptr[r] : csr.indptr[r + 1]]
        vals = csr.data[csr.indptr[r] : csr.indptr[r + 1]]
        if len(cols) == 0:
            continue
        for c in range(dim1):
            met = [(kk * dim1 + c, v) for kk, v in zip(cols, vals) if kk * dim1 + c in stored]
            if met or not sparse:
                pairs.append((r * dim1 + c, met))
    return pairs


def assert_elements(R: Rec, expected):
    assert R.flat().tolist() == [flat for flat, _ in expected]
    # Copied atoms keep their constants; the suffix carries v and the float
    # beside its (5) is not written.
    for x, (_, terms) in enumerate(expected):
        assert_terms(R, x, terms)
    assert not R.coded or all(R.program(t) for t in range(R.nnz))


# ------------------------------------------------------------ operands

def operand(kind, rng, dim0, dim1):
    """A two-dimensional E laid out on fresh work stacks, and the stacks."""
    shape = [dim0, dim1]
    n = dim0 * dim1
    if kind in ("variable", "sparse variable"):
        ws = WorkStacks(8 * n + 4096)
        flat = np.arange(n) if kind == "variable" else np.flatnonzero(rng.random(n) < 0.5)
        # x[f] is variable f: E's coefficient matrix selects the stored positions.
        e, E = load_variable(ws.w, flat, None if kind == "variable" else flat, shape)
        return E, ws, e
    density = None if kind.startswith("dense") else 0.5
    E = random_record(rng, shape, density=density, coded=kind.endswith("coded"), nvars=NVARS)
    ws = WorkStacks(stack_size(E, extra=40 * n * 12 + 4096))
    return E, ws, put(ws.w, E)


def nvars_of(kind, dim0, dim1):
    return dim0 * dim1 if "variable" in kind else NVARS


KINDS = ["variable", "sparse variable", "dense", "sparse", "dense coded", "sparse coded"]


def matrix(rng, nrows, ncols):
    """Random M with negative entries, stored zeros, an empty row and an empty column."""
    return random_matrix(rng, nrows, ncols, 0.45, empty_rows=[1], empty_cols=[ncols - 2], zeros=2)


# ------------------------------------------------------------ E times M

@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(4))
def test_expression_times_matrix_matches_numpy(kind, seed):
    rng = np.random.default_rng(seed)
    dim0, dim1, mdim1 = int(rng.integers(2, 6)), 5, 6
    E, ws, e = operand(kind, rng, dim0, dim1)
    M = matrix(rng, dim1, mdim1)
    R = e_times_m(E, ws, e, dim0, dim1, M)
    nv = nvars_of(kind, dim0, dim1)
    CE = coefficient_matrix(E, dim0 * dim1, nv, PARAMS)
    CR = coefficient_matrix(R, dim0 * mdim1, nv, PARAMS)
    expected = sps.kron(sps.eye(dim0), M.T).toarray() @ CE
    np.testing.assert_allclose(CR, expected, rtol=1e-12, atol=1e-12)
    if kind == "variable":  # x·M: the Kronecker form of M itself
        np.testing.assert_array_equal(CR, sps.kron(sps.eye(dim0), M.T).toarray())
    assert_elements(R, expected_elements(E, right_pairs(E, dim0, dim1, M, E.sp is not None)))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(4))
def test_matrix_times_expression_matches_numpy(kind, seed):
    rng = np.random.default_rng(seed)
    dim0, dim1, mdim0 = 5, int(rng.integers(2, 6)), 6
    E, ws, e = operand(kind, rng, dim0, dim1)
    M = matrix(rng, mdim0, dim0)
    R = m_times_e(E, ws, e, dim1, M)
    nv = nvars_of(kind, dim0, dim1)
    CE = coefficient_matrix(E, dim0 * dim1, nv, PARAMS)
    CR = coefficient_matrix(R, mdim0 * dim1, nv, PARAMS)
    expected = sps.kron(M, sps.eye(dim1)).toarray() @ CE
    np.testing.assert_allclose(CR, expected, rtol=1e-12, atol=1e-12)
    if kind == "variable":  # M·x
        np.testing.assert_array_equal(CR, sps.kron(M, sps.eye(dim1)).toarray())
    assert_elements(R, expected_elements(E, left_pairs(E, dim1, M, E.sp is not None)))


# The sparse-E build of M·E always writes from position 0: it does not append.
@pytest.mark.parametrize("kind, side", [(kind, "right") for kind in ("sparse", "sparse coded", "dense", "dense coded")]
                         + [("dense", "left"), ("dense coded", "left")])
def test_appending_builds_continue_from_the_host_slots(kind, side):
    """Size passes add to their counters and the build writes after them."""
    rng = np.random.default_rng(11)
    E, ws, e = operand(kind, rng, 4, 4)
    M = matrix(rng, 4, 4)
    start = (7 if E.coded else 0, 2, 5)
    run = (lambda s: e_times_m(E, ws, e, 4, 4, M, s)) if side == "right" else (lambda s: m_times_e(E, ws, e, 4, M, s))
    appended = run(start)
    fresh_ws = WorkStacks(len(ws.ri32))
    fresh_e = put(fresh_ws.w, E)
    fresh = (e_times_m(E, fresh_ws, fresh_e, 4, 4, M) if side == "right" else m_times_e(E, fresh_ws, fresh_e, 4, M))
    for name in ("ptr", "nidxs", "cof", "sp", "codeptr", "code"):
        np.testing.assert_array_equal(getattr(appended, name), getattr(fresh, name))


@pytest.mark.parametrize("value", [0.0, -1.5, np.nan])
@pytest.mark.parametrize("coded", [False, True])
def test_sparse_e_matches_every_entry_whatever_its_value(value, coded):
    """An entry of M that is zero, negative or NaN still makes product terms,
    in the size pass and the build pass alike."""
    cof = np.linspace(1, 2, 8)
    E = Rec([2, 3], np.array([0, 1, 3, 4, 5, 6, 8], np.int32), np.arange(8), cof, sp=np.arange(6))
    if coded:
        E.codeptr = np.arange(9, dtype=np.int32)
        E.code = np.ones(8, np.int32)
        E.cconst = np.arange(8) % 5 * 1.0
    # M: column 0 holds rows 0 and 1, column 1 holds row 2 only.
    M = sps.csr_matrix((f64([value, 2.0, value]), ([0, 1, 2], [0, 0, 1])), shape=(3, 2))
    ws = WorkStacks(stack_size(E, extra=512))
    R = e_times_m(E, ws, put(ws.w, E), 2, 3, M)
    assert R.flat().tolist() == [0, 1, 2, 3]
    assert np.diff(R.ptr).tolist() == [3, 1, 2, 2]
    v = value
    np.testing.assert_array_equal(
        R.cof, [v * cof[0], 2 * cof[1], 2 * cof[2], v * cof[3], v * cof[4], 2 * cof[5], v * cof[6], v * cof[7]])
    assert_elements(R, expected_elements(E, right_pairs(E, 2, 3, M, True)))


def test_sparse_e_example_with_one_element():
    """E row 0 stores columns 0 and 2; M has (0, 1) = 2.0 and (2, 1) = 3.0."""
    E = Rec([1, 3], np.array([0, 2, 3], np.int32), np.array([4, 5, 6]), f64([1.0, -1.0, 0.5]), sp=np.array([0, 2]))
    M = sps.csr_matrix((f64([2.0, 3.0]), ([0, 2], [1, 1])), shape=(3, 2))
    ws = WorkStacks(256)
    R = e_times_m(E, ws, put(ws.w, E), 1, 3, M)
    assert R.flat().tolist() == [1]
    assert R.nidxs.tolist() == [4, 5, 6]
    assert R.cof.tolist() == [2.0, -2.0, 1.5]


def test_coded_copy_appends_the_scaling_suffix():
    """A term with a three-atom program scaled by 1.5 gets five atoms."""
    E = Rec([1, 1], np.array([0, 1], np.int32), np.array([3]), f64([2.0]), sp=np.array([0]),
            codeptr=np.array([0, 3], np.int32), code=np.array([1, 1, 3], np.int32), cconst=f64([1.0, 2.0, 9.0]))
    M = sps.csr_matrix(np.array([[1.5]]))
    for sparse in (True, False):
        if not sparse:
            E.sp = None
        ws = WorkStacks(256)
        R = e_times_m(E, ws, put(ws.w, E), 1, 1, M)
        assert R.code.tolist() == [1, 1, 3, 2, 5]
        assert R.cconst[:4].tolist() == [1.0, 2.0, 9.0, 1.5]
        assert R.cconst[4] == F64_FILL
        assert R.codeptr.tolist() == [0, 5]
        assert R.cof.tolist() == [3.0]


@pytest.mark.parametrize("coded", [False, True])
def test_matrix_without_entries(coded):
    rng = np.random.default_rng(5)
    E = random_record(rng, [3, 2], density=0.7, coded=coded)
    M = sps.csr_matrix((2, 4))
    ws = WorkStacks(stack_size(E, extra=256))
    e = put(ws.w, E)
    assert e.nelem >= 1
    msubi, msubj, mval = triplets(M)
    assert call(469, codeptr=e.codeptr, dim1=2, mnnz=0, morder=0, msubi=msubi, msubj=msubj, mval=mval,
                ncodeatom=e.ncodeatom, nelem=e.nelem, ptr=e.ptr, rncodeatom=3, rnelem=4, rnnz=5, sp=e.sp, wi32=ws.wi32,
                wi64=ws.wi64, xi32=ws.xi32) == (3, 4, 5)
    before = snapshot(ws.r)
    out = call(470, cconst=e.cconst, code=e.code, codepos=3, codeptr=e.codeptr, cof=e.cof, dim1=2, elempos=4, epos=1,
               mdim1=4, mnnz=0, morder=0, msubi=msubi, msubj=msubj, mval=mval, ncodeatom=e.ncodeatom, nelem=e.nelem,
               nidxs=e.nidxs, nnzpos=5, ptr=e.ptr, rcconst=10, rcode=10, rcodeptr=10, rcof=10, rf64=ws.rf64,
               ri32=ws.ri32, ri64=ws.ri64, rnidxs=10, rptr=10, rsp=10, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32,
               wi64=ws.wi64, xi32=ws.xi32)
    assert out == (3, 4, e.nelem, 5)
    assert all(np.array_equal(a, b) for a, b in zip(before, snapshot(ws.r)))
    # Dense E: every (i, j) is an element, all empty.
    D = random_record(rng, [3, 2], density=None, coded=coded)
    ws = WorkStacks(stack_size(D, extra=256))
    R = e_times_m(D, ws, put(ws.w, D), 3, 2, M)
    assert R.flat().tolist() == list(range(12))
    assert R.ptr.tolist() == [0] * 13
    # M·E: nothing at all.
    ws = WorkStacks(stack_size(D, extra=256))
    R = m_times_e(D, ws, put(ws.w, D), 2, sps.csr_matrix((4, 3)))
    assert R.nelem == 0 and R.nnz == 0


def test_left_product_with_a_dense_matrix_counts_in_closed_form():
    """mhassp = 0: the counts of every row of M meeting every element of E,
    replacing rnelem and rnnz; rncodeatom as passed when E is uncoded."""
    z = i32([0])
    ws = WorkStacks(16)
    for coded, atoms in ((0, 9), (11, 2 * 11 + 2 * 14)):
        got479 = call(479, codeptr=0, dim1=3, eorder=0, eptr=0, mdim0=2, mhassp=0, mnnz=0, msubi=z, msubj=z,
                      ncodeatom=coded, nnz=7, ptr=0, rncodeatom=9, rnelem=5, rnnz=4, sp=0, wi32=ws.wi32, wi64=ws.wi64,
                      xi32=ws.xi32)
        got480 = call(480, codeptr=0, dim1=3, mdim0=2, mhassp=0, mnnz=0, msubi=z, msubj=z, ncodeatom=coded, nnz=7,
                      ptr=0, rncodeatom=9, rnelem=5, rnnz=4, wi32=ws.wi32)
        assert got479 == got480 == (atoms, 6, 14)


def test_left_dense_build_resumes_from_its_entry_cursor():
    """mpos skips the row runs of M before it; M without entries writes nothing."""
    rng = np.random.default_rng(8)
    E = random_record(rng, [3, 2], density=None)
    M = random_matrix(rng, 4, 3, 0.8)
    msubi, msubj, mval = triplets(M)
    skip = int(np.searchsorted(msubi, msubi[0], side="right"))  # the first row run
    ws = WorkStacks(stack_size(E, extra=1024))
    e = put(ws.w, E)
    full = m_times_e(E, ws, e, 2, M)
    r = reserve_result(ws.r, full.nelem, full.nnz, 0, False)
    out = call(483, cconst=0, code=0, codepos=0, codeptr=0, cof=e.cof, dim1=2, elempos=0, mnnz=len(msubi), mpos=skip,
               msubi=msubi, msubj=msubj, mval=mval, nidxs=e.nidxs, nnzpos=0, ptr=e.ptr, rcconst=0, rcode=0, rcodeptr=0,
               rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rncodeatom=0, rnidxs=r.nidxs, rptr=r.ptr,
               rsp=r.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out[1:3] == (full.nelem - 2, len(msubi))
    np.testing.assert_array_equal(ws.ri64[r.sp : r.sp + full.nelem - 2], full.sp[2:])
    np.testing.assert_array_equal(ws.ri32[r.ptr + 1 : r.ptr + full.nelem - 1], full.ptr[3:] - full.ptr[2])
    before = snapshot(ws.r)
    assert call(483, cconst=0, code=0, codepos=1, codeptr=0, cof=e.cof, dim1=2, elempos=3, mnnz=0, mpos=0, msubi=msubi,
                msubj=msubj, mval=mval, nidxs=e.nidxs, nnzpos=4, ptr=e.ptr, rcconst=0, rcode=0, rcodeptr=0, rcof=r.cof,
                rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rncodeatom=0, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp,
                wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64) == (1, 3, 0, 4)
    assert all(np.array_equal(a, b) for a, b in zip(before, snapshot(ws.r)))


# ------------------------------------------------------------ scalar times M

@pytest.mark.parametrize("coded", [False, True])
@pytest.mark.parametrize("seed", range(3))
def test_scalar_times_matrix_matches_numpy(coded, seed):
    rng = np.random.default_rng(seed)
    e_rec = random_record(rng, [], density=None, coded=coded, max_terms=4)
    while e_rec.nnz == 0:
        e_rec = random_record(rng, [], density=None, coded=coded, max_terms=4)
    M = matrix(rng, 4, 5)
    msubi, msubj, mval = triplets(M)
    mnnz, nnz = len(msubi), e_rec.nnz
    ws = WorkStacks(stack_size(e_rec, extra=40 * mnnz * (nnz + 1) + 512))
    e = put(ws.w, e_rec)
    atoms = mnnz * (e_rec.ncodeatom + 2 * nnz)
    r = reserve_result(ws.r, mnnz, mnnz * nnz, atoms, coded)
    before = prepare_room(ws, r, (0, 0, 0))
    out = call(466, cconst=e.cconst, code=e.code, codepos=0, codeptr=e.codeptr, cof=e.cof, mdim1=5, mnnz=mnnz,
               msubi=msubi, msubj=msubj, mval=mval, ncodeatom=e.ncodeatom, nidxs=e.nidxs, nnz=nnz, nnzpos=0,
               rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
               ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out == (atoms if coded else 0, mnnz * nnz)
    # The scalar product writes codeptr slot 0 itself (coded e), never ptr slot 0.
    assert host_slots(ws.r, r) == ((HOST_SLOT, 0) if coded else (HOST_SLOT,))
    ws.ri32[r.ptr] = 0
    assert changed_outside(ws.r, before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r) == {}
    R = read(ws.r, r)
    assert R.sp.tolist() == (msubi * 5 + msubj).tolist()
    ce = coefficient_matrix(e_rec, 1, NVARS, PARAMS)[0]
    CR = coefficient_matrix(R, 20, NVARS, PARAMS)
    np.testing.assert_allclose(CR, np.outer(M.toarray().ravel(), ce), rtol=1e-12, atol=1e-12)


def test_scalar_without_terms_and_matrix_without_entries():
    M = sps.csr_matrix((f64([2.0, -1.0]), ([0, 1], [2, 0])), shape=(2, 3))
    msubi, msubj, mval = triplets(M)
    ws = WorkStacks(64)
    out = call(466, cconst=0, code=0, codepos=0, codeptr=0, cof=0, mdim1=3, mnnz=2, msubi=msubi, msubj=msubj,
               mval=mval, ncodeatom=0, nidxs=0, nnz=0, nnzpos=0, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64,
               ri32=ws.ri32, ri64=ws.ri64, rnidxs=10, rptr=20, rsp=30, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert out == (0, 0)
    assert ws.ri64[30:32].tolist() == [2, 3]
    assert ws.ri32[21:23].tolist() == [0, 0]
    # No entries, coded scalar: only codeptr slot 0 is written.
    ws = WorkStacks(64)
    before = snapshot(ws.r)
    z = i32([])
    assert call(466, cconst=0, code=0, codepos=4, codeptr=0, cof=0, mdim1=3, mnnz=0, msubi=z, msubj=z, mval=f64([]),
                ncodeatom=2, nidxs=0, nnz=1, nnzpos=6, rcconst=0, rcode=0, rcodeptr=40, rcof=0, rf64=ws.rf64,
                ri32=ws.ri32, ri64=ws.ri64, rnidxs=0, rptr=0, rsp=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64) == (4, 6)
    after = snapshot(ws.r)
    assert np.flatnonzero(after[0] != before[0]).tolist() == [40] and ws.ri32[40] == 0
    assert np.array_equal(after[1], before[1]) and np.array_equal(after[2], before[2])


@pytest.mark.parametrize("side", ["right", "left"])
@pytest.mark.parametrize("sparse", [True, False])
def test_suffix_goes_on_every_term_of_a_coded_record(side, sparse):
    """A term of a coded record whose own program is empty still gets the
    scaling suffix, and the size pass counts it."""
    E = Rec([1, 1], np.array([0, 2], np.int32), np.array([3, 4]), f64([2.0, 1.0]),
            sp=np.array([0]) if sparse else None,
            codeptr=np.array([0, 1, 1], np.int32), code=np.array([1], np.int32), cconst=f64([2.0]))
    M = sps.csr_matrix(np.array([[-0.5]]))
    ws = WorkStacks(256)
    e = put(ws.w, E)
    R = e_times_m(E, ws, e, 1, 1, M) if side == "right" else m_times_e(E, ws, e, 1, M)
    assert R.code.tolist() == [1, 2, 5, 2, 5]
    assert R.codeptr.tolist() == [0, 3, 5]
    assert R.cconst[[0, 1, 3]].tolist() == [2.0, -0.5, -0.5]


# ------------------------------------------------------------ cursors and widths

@pytest.mark.parametrize("coded", [False, True])
def test_sparse_e_build_resumes_from_its_element_cursor(coded):
    """Started at the first stored element of row 1, the build writes the
    result elements of rows 1.. exactly as the full build does, and returns
    epos at nelem."""
    rng = np.random.default_rng(3)
    E = random_record(rng, [4, 5], density=0.7, coded=coded, max_terms=2)
    M = matrix(rng, 5, 6)
    ws = WorkStacks(stack_size(E, extra=40 * 4 * 6 * 12 + 4096))
    e = put(ws.w, E)
    full = e_times_m(E, ws, e, 4, 5, M)
    x0 = int(np.searchsorted(E.sp, 5))  # first stored element in row 1
    e1 = int(np.searchsorted(full.sp, 6))  # first result element in row 1
    assert 0 < x0 < E.nelem and 0 < e1 < full.nelem
    t1 = int(full.ptr[e1])
    a1 = int(full.codeptr[t1]) if coded else 0
    tail = (full.nelem - e1, full.nnz - t1, full.ncodeatom - a1)
    msubi, msubj, mval = triplets(M)
    morder, _ = matrix_column_order(ws, msubj, 6)
    r = reserve_result(ws.r, *tail, coded)
    out = call(470, cconst=e.cconst, code=e.code, codepos=0, codeptr=e.codeptr, cof=e.cof, dim1=5, elempos=0, epos=x0,
               mdim1=6, mnnz=len(msubi), morder=morder, msubi=msubi, msubj=msubj, mval=mval, ncodeatom=e.ncodeatom,
               nelem=e.nelem, nidxs=e.nidxs, nnzpos=0, ptr=e.ptr, rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr,
               rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=e.sp,
               wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    assert out == (tail[2], tail[0], E.nelem, tail[1])
    R = read(ws.r, r)
    np.testing.assert_array_equal(R.sp, full.sp[e1:])
    np.testing.assert_array_equal(R.ptr, full.ptr[e1:] - t1)
    np.testing.assert_array_equal(R.nidxs, full.nidxs[t1:])
    np.testing.assert_array_equal(R.cof, full.cof[t1:])
    if coded:
        np.testing.assert_array_equal(R.codeptr, full.codeptr[t1:] - a1)
        np.testing.assert_array_equal(R.code, full.code[a1:])


def wrap32(v):
    return (v + 2**31) % 2**32 - 2**31


def test_scalar_product_flat_index_is_formed_in_32_bits():
    ws = WorkStacks(64)
    call(466, cconst=0, code=0, codepos=0, codeptr=0, cof=0, mdim1=50000, mnnz=1, msubi=i32([50000]), msubj=i32([5]),
         mval=f64([1.0]), ncodeatom=0, nidxs=0, nnz=0, nnzpos=0, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=ws.rf64,
         ri32=ws.ri32, ri64=ws.ri64, rnidxs=0, rptr=10, rsp=20, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert ws.ri64[20] == wrap32(50000 * 50000 + 5) < 0
    assert ws.ri32[11] == 0


def test_size_pass_counters_wrap_at_their_own_widths():
    """Atoms and elements are 32-bit counters, the sparse-E term counter is
    64-bit, the dense-E term counter 32-bit."""
    rng = np.random.default_rng(9)
    E = random_record(rng, [3, 4], density=0.8, coded=True)
    D = random_record(rng, [3, 4], density=None, coded=True)
    M = matrix(rng, 4, 5)
    msubi, msubj, mval = triplets(M)
    ws = WorkStacks(stack_size(E, D, extra=512))
    e, d = put(ws.w, E), put(ws.w, D)
    morder, mcolptr = matrix_column_order(ws, msubj, 5)
    sparse = lambda a, el, t: call(469, codeptr=e.codeptr, dim1=4, mnnz=len(msubi), morder=morder, msubi=msubi,
                                   msubj=msubj, mval=mval, ncodeatom=e.ncodeatom, nelem=e.nelem, ptr=e.ptr,
                                   rncodeatom=a, rnelem=el, rnnz=t, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    na, ne, nt = sparse(0, 0, 0)
    big = 2**31 - 3
    assert sparse(big, big, 2**40) == (wrap32(big + na), wrap32(big + ne), 2**40 + nt)
    dense = lambda a, t: call(471, codeptr=d.codeptr, dim0=3, dim1=4, mcolptr=mcolptr, mdim1=5, morder=morder,
                              msubi=msubi, ncodeatom=d.ncodeatom, ptr=d.ptr, rncodeatom=a, rnnz=t, wi32=ws.wi32,
                              xi32=ws.xi32)
    na, nt = dense(0, 0)
    assert dense(big, big) == (wrap32(big + na), wrap32(big + nt))


def test_dense_matrix_closed_form_counts_at_their_own_widths():
    """rnelem = mdim0·dim1 and rncodeatom = mdim0·ncodeatom + 2·rnnz in 32
    bits, rnnz = mdim0·nnz in 64."""
    z = i32([0])
    ws = WorkStacks(16)
    mdim0 = dim1 = nnz = 50000
    want = (wrap32(mdim0 * 7 + 2 * mdim0 * nnz), wrap32(mdim0 * dim1), mdim0 * nnz)
    assert call(479, codeptr=0, dim1=dim1, eorder=0, eptr=0, mdim0=mdim0, mhassp=0, mnnz=0, msubi=z, msubj=z,
                ncodeatom=7, nnz=nnz, ptr=0, rncodeatom=1, rnelem=2, rnnz=3, sp=0, wi32=ws.wi32, wi64=ws.wi64,
                xi32=ws.xi32) == want
    assert call(480, codeptr=0, dim1=dim1, mdim0=mdim0, mhassp=0, mnnz=0, msubi=z, msubj=z, ncodeatom=7, nnz=nnz,
                ptr=0, rncodeatom=1, rnelem=2, rnnz=3, wi32=ws.wi32) == want


def dense_e_times_m(ws, e, one):
    morder, mcolptr = matrix_column_order(ws, one, 1)
    return dict(codepos=0, dim0=1, dim1=1, mcolptr=mcolptr, mdim1=1, morder=morder, msubi=one, nnzpos=0,
                relempos=0, xi32=ws.xi32)


def dense_m_times_e(ws, e, one):
    return dict(codepos=0, dim1=1, elempos=0, mnnz=1, mpos=0, msubi=one, msubj=one, nnzpos=0)


def sparse_m_times_e(ws, e, one):
    eorder, eptr = sparsity_column_order(ws, e, 1)
    return dict(dim1=1, eorder=eorder, eptr=eptr, mnnz=1, msubi=one, msubj=one, sp=e.sp, xi32=ws.xi32)


# kernel, whether E is sparse, the arguments of its own operand walk, and
# whether rncodeatom = -1 makes it copy atoms
ATOM_COUNT_TESTS = [
    pytest.param(472, False, dense_e_times_m, True, id="472-nonzero"),
    pytest.param(483, False, dense_m_times_e, False, id="483-positive"),
    pytest.param(481, True, sparse_m_times_e, False, id="481-positive"),
]


@pytest.mark.parametrize("kernel, sparse, walk, copies_atoms", ATOM_COUNT_TESTS)
def test_build_passes_test_the_result_atom_count_nonzero_versus_positive(kernel, sparse, walk, copies_atoms):
    """rncodeatom = -1: the dense E·M build copies atoms (any nonzero count
    marks a coded result), the left builds do not (only a count above 0)."""
    E = Rec([1, 1], i32([0, 1]), np.array([3]), f64([2.0]), sp=np.array([0]) if sparse else None,
            codeptr=i32([0, 1]), code=i32([1]), cconst=f64([4.0]))
    ws = WorkStacks(128)
    e = put(ws.w, E)
    one, val = i32([0]), f64([1.5])
    rcode, rcconst, rcodeptr = ws.r.reserve("i32", 3), ws.r.reserve("f64", 3), ws.r.reserve("i32", 2)
    rptr, rsp, rnidxs, rcof = ws.r.reserve("i32", 2), ws.r.reserve("i64", 1), ws.r.reserve("i64", 1), \
        ws.r.reserve("f64", 1)
    call(kernel, **walk(ws, e, one), cconst=e.cconst, code=e.code, codeptr=e.codeptr, cof=e.cof, mval=val,
         nidxs=e.nidxs, ptr=e.ptr, rcconst=rcconst, rcode=rcode, rcodeptr=rcodeptr, rcof=rcof, rf64=ws.rf64,
         ri32=ws.ri32, ri64=ws.ri64, rncodeatom=-1, rnidxs=rnidxs, rptr=rptr, rsp=rsp, wf64=ws.wf64, wi32=ws.wi32,
         wi64=ws.wi64)
    assert ws.ri64[rnidxs] == 3 and ws.rf64[rcof] == 3.0 and ws.ri32[rptr + 1] == 1
    if copies_atoms:
        assert ws.ri32[rcode : rcode + 3].tolist() == [1, 2, 5]
        assert ws.ri32[rcodeptr + 1] == 3
    else:
        assert ws.ri32[rcode : rcode + 3].tolist() == [I32_FILL] * 3
        assert ws.ri32[rcodeptr + 1] == I32_FILL


@pytest.mark.parametrize(
    "number, given",
    [
        pytest.param(469, dict(dim1=1), id="469-sparse-E"),
        pytest.param(479, dict(dim1=1, mhassp=1), id="479-sparse-E"),
        pytest.param(480, dict(dim1=1, mhassp=1), id="480-dense-E"),
    ],
)
def test_a_long_long_term_counter_comes_back_beyond_32_bits(number, given):
    big = 2**40 + 3
    assert call(number, **{**defaults(number), **given, "rnnz": big}) == (0, 0, big)
