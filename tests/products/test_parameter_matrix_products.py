"""Matrix products with a parameter matrix A, E·A and A·E, dense and sparse
E, coded and uncoded, through their size and build passes: the result's
coefficients at random parameter values equal numpy's E @ A and A @ E of
E's coefficient arrays; each build writes exactly the room its size pass
counted; and the sparse products write, byte for byte, what the walks as
defined (an exact Python model) write, for inputs inside their contract
(where the kernels accumulate row by row) and outside it."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.parameter_products import (
    Room,
    check_product_room,
    coefficient_array,
    evaluated,
    expected_terms,
    literal_parameters_times_sparse,
    literal_sparse_times_parameters,
    model_build,
    model_counts,
    put_order,
    put_parameters,
    random_parameters,
    random_params,
    read_terms,
    result_array,
    stable_column_order,
    stacks_equal,
)
from support.products_records import (
    Rec,
    load_variable,
    mark_host_slots,
    put,
    random_record,
    reserve_result,
    snapshot,
    stack_size,
)
from support.stacks import WorkStacks, k

NVARS = 9
KINDS = ["variable", "sparse variable", "dense", "sparse", "dense coded", "sparse coded"]


def operand(kind, rng, dim0, dim1, extra=0):
    """A two-dimensional E of the given kind on fresh work stacks."""
    n = dim0 * dim1
    if "variable" in kind:
        ws = WorkStacks(16 * n + extra + 4096)
        flat = np.arange(n) if kind == "variable" else np.flatnonzero(rng.random(n) < 0.5)
        e, E = load_variable(ws.w, flat, None if kind == "variable" else flat, [dim0, dim1])
        return E, ws, e, n
    density = None if kind.startswith("dense") else 0.5
    E = random_record(rng, [dim0, dim1], density=density, coded=kind.endswith("coded"), nvars=NVARS)
    ws = WorkStacks(stack_size(E, extra=extra + 4096))
    return E, ws, put(ws.w, E), NVARS


def room_of(r) -> Room:
    return Room(rnidxs=r.nidxs, rcof=r.cof, rcodeptr=r.codeptr, rcode=r.code, rcconst=r.cconst, rptr=r.ptr,
                rsp=r.sp)


# ------------------------------------------------------------ drivers

def e_times_a(E: Rec, ws, e, A, start=(0, 0, 0), perm=None):
    """E·A through its size and build passes, as the host calls them.
    Returns (result Record, returned build tuple, size tuple)."""
    dim0, dim1 = E.shape
    lay = put_parameters(ws.x, A)
    lay.perm = put_order(ws.x, stable_column_order(A.flat, A.ncols) if perm is None else perm)
    a0, e0, t0 = start
    common = dict(codeptr=e.codeptr, edim1=dim1, ncodeatom=e.ncodeatom, pcols=A.ncols, pnnz=A.nnz,
                  pperm=lay.perm, psp=lay.psp, ptr=e.ptr, rncodeatom=a0, rnelem=e0, rnnz=t0, wi32=ws.wi32,
                  xi32=ws.xi32, xi64=ws.xi64)
    if E.sp is not None:
        size = call(369, **common, nelem=e.nelem, sp=e.sp, wi64=ws.wi64)
    else:
        size = call(368, **common, edim0=dim0)
    na, ne, nt = size
    r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, True, elem0=e0, term0=t0, atom0=a0)
    mark_host_slots(ws.r, r, e0, t0)
    before = snapshot(ws.r)
    built = call(370, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, edim0=dim0,
                 edim1=dim1, elempos=e0, hassp=e.hassp, ncodeatom=e.ncodeatom, nelem=e.nelem, nidxs=e.nidxs,
                 nnzpos=t0, pcols=A.ncols, pidx=lay.pidx, pnnz=A.nnz, pperm=lay.perm, psp=lay.psp, ptr=e.ptr,
                 rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
                 ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32,
                 wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    assert built == (na, ne, nt)
    check_product_room(ws.r, before, r, start, E.coded)
    return r, lay


def a_times_e(E: Rec, ws, e, A, start=(0, 0, 0), ppos=0, perm=None):
    """A·E through its size and build passes (the host zero-fills the cof
    range before the build).  Returns (result Record, layout)."""
    dim0, dim1 = E.shape
    lay = put_parameters(ws.x, A)
    a0, e0, t0 = start
    common = dict(codeptr=e.codeptr, edim1=dim1, ncodeatom=e.ncodeatom, pcols=A.ncols, pnnz=A.nnz, ptr=e.ptr,
                  rncodeatom=a0, rnelem=e0, rnnz=t0, wi32=ws.wi32, xi64=ws.xi64, psp=lay.psp)
    if E.sp is not None:
        lay.perm = put_order(ws.x, stable_column_order(E.sp, dim1) if perm is None else perm)
        size = call(376, **common, nelem=e.nelem, sp=e.sp, wi64=ws.wi64, xi32=ws.xi32, xperm=lay.perm)
    else:
        size = call(372, **common)
    na, ne, nt = size
    r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, True, hassp=E.sp is not None, elem0=e0, term0=t0,
                       atom0=a0)
    mark_host_slots(ws.r, r, e0, t0)
    before = snapshot(ws.r)
    build = dict(cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, edim1=dim1, elempos=e0,
                 ncodeatom=e.ncodeatom, nidxs=e.nidxs, nnzpos=t0, pcols=A.ncols, pidx=lay.pidx, pnnz=A.nnz,
                 ppos=ppos, ptr=e.ptr, rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rf64=ws.rf64,
                 ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
                 xi32=ws.xi32, xi64=ws.xi64, psp=lay.psp)
    if E.sp is not None:
        built = call(379, **build, nelem=e.nelem, rsp=r.sp, sp=e.sp, xperm=lay.perm)
        assert built == (na, ne, nt, max(ppos, A.nnz))
    else:
        built = call(374, **build)
        assert built == (na, ne, max(ppos, A.nnz), nt)
    check_product_room(ws.r, before, r, start, E.coded, cof_written=False)
    return r, lay


def result_coefficients(ws, r, E, nflat, nvars, params, flat, start=(0, 0, 0), cof_written=True):
    a0, e0, t0 = start
    values = evaluated(ws.r, r.cof + t0, r.codeptr + t0, r.code, r.cconst, r.nnz - t0, params, cof_written)
    ptr = ws.ri32[r.ptr + e0 : r.ptr + r.nelem + 1]
    nidxs = ws.ri64[r.nidxs + t0 : r.nidxs + r.nnz]
    return result_array(flat, ptr - t0, nidxs, values, nflat, nvars)


def stored_pattern(E: Rec):
    out = np.zeros(E.shape, np.int64)
    out.ravel()[E.flat()] = 1
    return out


# ------------------------------------------------------------ against numpy

@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(4))
def test_expression_times_parameters_matches_numpy(kind, seed):
    rng = np.random.default_rng(seed)
    dim0, dim1, pcols = int(rng.integers(2, 6)), 5, 6
    E, ws, e, nv = operand(kind, rng, dim0, dim1, extra=20000)
    A = random_parameters(rng, dim1, pcols, 0.5, empty_rows=[1], empty_cols=[4])
    params = random_params(rng)
    r, _ = e_times_a(E, ws, e, A)
    flat = ws.ri64[r.sp : r.sp + r.nelem]
    got = result_coefficients(ws, r, E, dim0 * pcols, nv, params, flat)
    CE = coefficient_array(E, [dim0, dim1], nv, params)
    expected = (CE @ A.dense(params)).reshape(nv, -1)
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)
    # Stored elements: sparse E, the (r, c) with a met pair; dense E, every
    # row with every column of A that has entries.
    if E.sp is not None:
        pattern = (stored_pattern(E) @ A.pattern()) > 0
    else:
        pattern = np.ones((dim0, 1), np.int64) @ (A.pattern().sum(axis=0, keepdims=True) > 0)
    assert flat.tolist() == np.flatnonzero(pattern).tolist()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(4))
def test_parameters_times_expression_matches_numpy(kind, seed):
    rng = np.random.default_rng(seed)
    dim0, dim1, prows = 5, int(rng.integers(2, 6)), 6
    E, ws, e, nv = operand(kind, rng, dim0, dim1, extra=20000)
    A = random_parameters(rng, prows, dim0, 0.5, empty_rows=[2], empty_cols=[1])
    params = random_params(rng)
    r, _ = a_times_e(E, ws, e, A)
    k(373)(r.cof, ws.rf64, r.nnz)  # the host's zero fill (rcof, rf64, rnnz)
    if E.sp is not None:
        flat = ws.ri64[r.sp : r.sp + r.nelem]
    else:  # every row of A with entries, by every column of E, in order
        rows = np.unique(A.rows())
        flat = (rows[:, None] * dim1 + np.arange(dim1)).ravel()
        assert len(flat) == r.nelem
    got = result_coefficients(ws, r, E, prows * dim1, nv, params, flat)
    CE = coefficient_array(E, [dim0, dim1], nv, params)
    expected = (A.dense(params) @ CE).reshape(nv, -1)
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)
    if E.sp is not None:
        assert flat.tolist() == np.flatnonzero((A.pattern() @ stored_pattern(E)) > 0).tolist()


# ------------------------------------------------------------ the walks as defined

def model_e_times_a(E, ws, e, A, lay, perm, r, start, flat=None):
    events = literal_sparse_times_parameters(E.sp, E.nelem, E.shape[1], A.flat if flat is None else flat, perm,
                                             A.ncols)
    room = room_of(r)
    room.codepos, room.elempos, room.nnzpos = start
    out = model_build(ws, e, E, events, lambda q: int(ws.xi32[lay.pidx + q]), room,
                      flat_of=lambda row, c: c + A.ncols * row)
    return events, out


def run_sparse_e_times_a(E, ws, e, A, perm, start, flat=None):
    """Size and build pass of sparse E·A on sentinel room, and the model's
    writes on a copy of the same room: both stack sets and all counters."""
    lay = put_parameters(ws.x, A, flat=flat)
    lay.perm = put_order(ws.x, perm)
    a0, e0, t0 = start
    size = call(369, codeptr=e.codeptr, edim1=E.shape[1], ncodeatom=e.ncodeatom, nelem=e.nelem, pcols=A.ncols,
                pnnz=A.nnz, pperm=lay.perm, psp=lay.psp, ptr=e.ptr, rncodeatom=a0, rnelem=e0, rnnz=t0, sp=e.sp,
                wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    na, ne, nt = size
    r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, True, elem0=e0, term0=t0, atom0=a0)
    model_r = [arr.copy() for arr in (ws.ri32, ws.ri64, ws.rf64)]
    built = call(370, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, edim0=E.shape[0],
                 edim1=E.shape[1], elempos=e0, hassp=1, ncodeatom=e.ncodeatom, nelem=e.nelem, nidxs=e.nidxs,
                 nnzpos=t0, pcols=A.ncols, pidx=lay.pidx, pnnz=A.nnz, pperm=lay.perm, psp=lay.psp, ptr=e.ptr,
                 rcconst=r.cconst, rcode=r.code, rcodeptr=r.codeptr, rcof=r.cof, rf64=ws.rf64, ri32=ws.ri32,
                 ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp, sp=e.sp, wf64=ws.wf64, wi32=ws.wi32,
                 wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64)
    native = [arr.copy() for arr in (ws.ri32, ws.ri64, ws.rf64)]
    ws.r.i32[:], ws.r.i64[:], ws.r.f64[:] = model_r
    events, out = model_e_times_a(E, ws, e, A, lay, perm, r, start, flat)
    assert built == out
    assert size == model_counts(ws, e, E, events, start)
    return native, [ws.ri32, ws.ri64, ws.rf64], events


def run_sparse_a_times_e(E, ws, e, A, perm, start, ppos=0, flat=None):
    lay = put_parameters(ws.x, A, flat=flat)
    lay.perm = put_order(ws.x, perm)
    a0, e0, t0 = start
    pflat = A.flat if flat is None else flat
    # The size pass walks all of A; the build from ppos appends that part.
    events, stop = literal_parameters_times_sparse(E.sp, E.nelem, E.shape[1], pflat, A.ncols, perm, ppos)
    all_events, _ = literal_parameters_times_sparse(E.sp, E.nelem, E.shape[1], pflat, A.ncols, perm, 0)
    size = call(376, codeptr=e.codeptr, edim1=E.shape[1], ncodeatom=e.ncodeatom, nelem=e.nelem, pcols=A.ncols,
                pnnz=A.nnz, ptr=e.ptr, rncodeatom=a0, rnelem=e0, rnnz=t0, sp=e.sp, wi32=ws.wi32, wi64=ws.wi64,
                xi32=ws.xi32, xi64=ws.xi64, xperm=lay.perm, psp=lay.psp)
    assert size == model_counts(ws, e, E, all_events, start)
    na, ne, nt = size
    r = reserve_result(ws.r, ne - e0, nt - t0, na - a0, True, elem0=e0, term0=t0, atom0=a0)
    model_r = [arr.copy() for arr in (ws.ri32, ws.ri64, ws.rf64)]
    built = call(379, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, edim1=E.shape[1],
                 elempos=e0, ncodeatom=e.ncodeatom, nelem=e.nelem, nidxs=e.nidxs, nnzpos=t0, pcols=A.ncols,
                 pidx=lay.pidx, pnnz=A.nnz, ppos=ppos, ptr=e.ptr, rcconst=r.cconst, rcode=r.code,
                 rcodeptr=r.codeptr, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=r.nidxs, rptr=r.ptr, rsp=r.sp,
                 sp=e.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xi64=ws.xi64, xperm=lay.perm,
                 psp=lay.psp)
    native = [arr.copy() for arr in (ws.ri32, ws.ri64, ws.rf64)]
    ws.r.i32[:], ws.r.i64[:], ws.r.f64[:] = model_r
    room = room_of(r)
    room.codepos, room.elempos, room.nnzpos = start
    out = model_build(ws, e, E, events, lambda q: int(ws.xi32[lay.pidx + q]), room,
                      flat_of=lambda row, c: c + E.shape[1] * row, write_cof=False)
    assert built == (out[0], out[1], out[2], stop)
    return native, [ws.ri32, ws.ri64, ws.rf64], events


def same_bytes(native, model):
    a32, a64, af = native
    b32, b64, bf = model
    return (np.array_equal(a32, b32) and np.array_equal(a64, b64)
            and np.array_equal(af.view(np.int64), bf.view(np.int64)))


def random_sparse_operand(rng, dim0, dim1, density, coded):
    E = random_record(rng, [dim0, dim1], density=density, coded=coded, nvars=NVARS)
    ws = WorkStacks(stack_size(E, extra=200000))
    return E, ws, put(ws.w, E)


@pytest.mark.parametrize("coded", [False, True])
@pytest.mark.parametrize("seed", range(6))
def test_sparse_products_write_what_the_defined_walks_write(coded, seed):
    """Inside the contract: random shapes and densities, appending after
    the host's slots; every slot and every counter as the walk defines."""
    rng = np.random.default_rng(100 + seed)
    dim0, dim1, other = (int(v) for v in rng.integers(1, 12, 3))
    density = float(rng.choice([0.1, 0.4, 0.9]))
    start = (int(rng.integers(0, 5)), int(rng.integers(0, 3)), int(rng.integers(0, 4)))
    if not coded:
        start = (start[0], start[1], start[2])
    E, ws, e = random_sparse_operand(rng, dim0, dim1, density, coded)
    A = random_parameters(rng, dim1, other, float(rng.choice([0.2, 0.6, 1.0])))
    native, model, events = run_sparse_e_times_a(E, ws, e, A, stable_column_order(A.flat, A.ncols), start)
    assert same_bytes(native, model)
    E, ws, e = random_sparse_operand(rng, dim0, dim1, density, coded)
    A = random_parameters(rng, other, dim0, float(rng.choice([0.2, 0.6, 1.0])))
    native, model, events = run_sparse_a_times_e(E, ws, e, A, stable_column_order(E.sp, dim1), start)
    assert same_bytes(native, model)


@pytest.mark.parametrize("seed", range(3))
def test_sparse_a_times_e_from_a_row_start(seed):
    """The build from the first entry of a later row appends exactly the
    walk's part from there and returns ppos = pnnz."""
    rng = np.random.default_rng(300 + seed)
    E, ws, e = random_sparse_operand(rng, 6, 5, 0.6, seed % 2 == 1)
    A = random_parameters(rng, 7, 6, 0.5)
    rows = A.rows()
    ppos = int(np.searchsorted(rows, rows[len(rows) // 2]))
    native, model, events = run_sparse_a_times_e(E, ws, e, A, stable_column_order(E.sp, 5), (0, 0, 0), ppos)
    assert same_bytes(native, model)


def shuffled(rng, n):
    return rng.permutation(n).astype(np.int32)


# Inputs outside the contract: the kernels walk as defined.
OUTSIDE = ["unsorted sparsity", "random column order", "repeated flat index", "unstable column order"]


@pytest.mark.parametrize("case", OUTSIDE)
@pytest.mark.parametrize("seed", range(3))
def test_sparse_products_outside_the_contract_walk_as_defined(case, seed):
    rng = np.random.default_rng(500 + seed)
    dim0, dim1, other = 5, 6, 4
    for side in ("right", "left"):
        E, ws, e = random_sparse_operand(rng, dim0, dim1, 0.6, seed == 1)
        A = random_parameters(rng, dim1 if side == "right" else other, other if side == "right" else dim0, 0.6)
        flat = None
        if side == "right":
            keys, ncols = A.flat, A.ncols
        else:
            keys, ncols = E.sp, dim1
        perm = stable_column_order(keys, ncols)
        if case == "unsorted sparsity":
            sp = E.sp.copy()
            sp[[0, -1]] = sp[[-1, 0]]
            ws.wi64[e.sp : e.sp + e.nelem] = sp
            E.sp = sp
            if side == "left":
                perm = stable_column_order(sp, dim1)
        elif case == "random column order":
            perm = shuffled(rng, len(perm))
        elif case == "repeated flat index":
            flat = A.flat.copy()
            flat[1] = flat[0]
            if side == "right":
                perm = stable_column_order(flat, ncols)
        else:  # two entries of one column swapped
            cols = np.asarray(keys) % ncols
            for v in range(len(perm) - 1):
                if cols[perm[v]] == cols[perm[v + 1]]:
                    perm[v], perm[v + 1] = perm[v + 1], perm[v]
                    break
        if side == "right":
            native, model, _ = run_sparse_e_times_a(E, ws, e, A, perm, (2, 1, 3), flat)
        else:
            native, model, _ = run_sparse_a_times_e(E, ws, e, A, perm, (2, 1, 3), 0, flat)
        assert same_bytes(native, model)


# ------------------------------------------------------------ edge cases

def small_operand(coded):
    """E 2x3, sparse, elements at (0,0), (0,2), (1,1); element 1 without terms."""
    E = Rec([2, 3], np.array([0, 1, 1, 3], np.int32), np.array([10, 11, 12]), np.array([1.5, -2.0, 0.25]),
            sp=np.array([0, 2, 4]))
    if coded:
        E.codeptr = np.array([0, 2, 3, 5], np.int32)
        E.code = np.array([1, 4, 1, 2, 5], np.int32)
        E.cconst = np.array([3.0, 0.0, 1.0, 0.5, 0.0])
    return E


@pytest.mark.parametrize("coded", [False, True])
def test_product_term_programs(coded):
    """Each term gets (2, cof), its own atoms and (3) when E is coded, then
    (1, p), (5), cof 0.0; a pair whose element has no terms still makes an
    element (sparse E·A)."""
    E = small_operand(coded)
    ws = WorkStacks(512)
    e = put(ws.w, E)
    # A 3x2: (0,0) p4, (1,1) p2, (2,0) p6, (2,1) p1.
    from support.parameter_products import ParamMatrix
    A = ParamMatrix(np.array([0, 3, 4, 5], np.int64), np.array([4, 2, 6, 1], np.int32), 3, 2)
    r, _ = e_times_a(E, ws, e, A)
    # (0,0): E(0,0)·p4 + E(0,2)·p6; (0,1): E(0,2)·p1, E(0,2) without
    # terms; (1,1): E(1,1)·p2 with E(1,1)'s two terms.
    assert ws.ri64[r.sp : r.sp + r.nelem].tolist() == [0, 1, 3]
    assert ws.ri32[r.ptr : r.ptr + r.nelem + 1].tolist() == [0, 1, 1, 3]
    expected = expected_terms(E, [(0, 4), (1, 6), (1, 1), (2, 2)])
    assert read_terms(ws.r, r.nidxs, r.codeptr, r.code, r.cconst, 0, r.nnz) == expected
    sizes = [len(p) for _, p in expected]
    assert sizes == ([6, 5, 6] if coded else [3, 3, 3])


def test_dense_e_times_a_closes_every_column_with_entries():
    """E dense 2 rows; A has 3 columns, entries only in columns 0 and 2:
    four elements at 0, 2, 3, 5, also when they get no terms."""
    E = Rec([2, 2], np.array([0, 1, 1, 2, 2], np.int32), np.array([7, 8]), np.array([1.0, 2.0]))
    ws = WorkStacks(512)
    e = put(ws.w, E)
    from support.parameter_products import ParamMatrix
    A = ParamMatrix(np.array([2, 3], np.int64), np.array([0, 1], np.int32), 2, 3)  # (0,2), (1,0)
    r, _ = e_times_a(E, ws, e, A)
    assert ws.ri64[r.sp : r.sp + r.nelem].tolist() == [0, 2, 3, 5]
    # E(0,0) holds variable 7, E(1,0) variable 8, E(0,1) and E(1,1) nothing:
    # (0,0) = E(0,1)·A(1,0) and (1,0) = E(1,1)·A(1,0) get no terms.
    assert ws.ri32[r.ptr : r.ptr + 5].tolist() == [0, 0, 1, 1, 2]
    assert ws.ri64[r.nidxs : r.nidxs + 2].tolist() == [7, 8]


def test_dense_a_times_e_elements_of_rows_with_entries():
    """A with entries in rows 0 and 2 only: the elements are those rows'
    edim1 each, with no sparsity written."""
    E = Rec([2, 3], np.array([0, 1, 2, 3, 4, 5, 6], np.int32), np.arange(6) + 20, np.ones(6))
    ws = WorkStacks(1024)
    e = put(ws.w, E)
    from support.parameter_products import ParamMatrix
    A = ParamMatrix(np.array([1, 4, 5], np.int64), np.array([3, 1, 2], np.int32), 3, 2)  # (0,1) (2,0) (2,1)
    r, _ = a_times_e(E, ws, e, A)
    assert r.nelem == 6
    assert np.diff(ws.ri32[r.ptr : r.ptr + 7]).tolist() == [1, 1, 1, 2, 2, 2]
    assert ws.ri64[r.nidxs : r.nidxs + r.nnz].tolist() == [23, 24, 25, 20, 23, 21, 24, 22, 25]


@pytest.mark.parametrize("kind", ["dense", "sparse", "sparse coded"])
def test_no_parameter_entries(kind):
    """A without entries: counters back unchanged, nothing written, and the
    A·E builds return ppos unchanged."""
    rng = np.random.default_rng(7)
    E, ws, e, _ = operand(kind, rng, 3, 4)
    from support.parameter_products import ParamMatrix
    A = ParamMatrix(np.zeros(0, np.int64), np.zeros(0, np.int32), 4, 3)
    before = snapshot(ws.r)
    r, _ = e_times_a(E, ws, e, A, start=(5, 2, 4))
    assert (r.nelem, r.nnz) == (2, 4)
    A2 = ParamMatrix(np.zeros(0, np.int64), np.zeros(0, np.int32), 3, 3)
    r, _ = a_times_e(E, ws, e, A2, start=(5, 2, 4), ppos=3)
    assert (r.nelem, r.nnz) == (2, 4)


def test_single_step_of_dense_products():
    """One pair of A·E with dense A and E: element k·edim1 + j times the
    value index at pidx + i·pcols + k."""
    E = small_operand(True)
    E.sp = None
    E.ptr = np.array([0, 1, 1, 3, 3, 3, 3], np.int32)
    E.shape = [2, 3]
    ws = WorkStacks(512)
    e = put(ws.w, E)
    pidx = ws.x.put_i32([9, 8, 7, 6, 5, 4])  # dense A 3x2
    t0, a0 = 2, 5
    out = call(371, cconst=e.cconst, code=e.code, codepos=a0, codeptr=e.codeptr, cof=e.cof, edim1=3, i=2, j=2, k=0,
               ncodeatom=e.ncodeatom, nidxs=e.nidxs, nnzpos=t0, pcols=2, pidx=pidx, ptr=e.ptr, rcconst=40,
               rcode=40, rcodeptr=20, rcof=10, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=10, wf64=ws.wf64,
               wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    # Element 2 holds terms 1 and 2; the value index is pidx[2·2 + 0] = 5.
    expected = expected_terms(E, [(2, 5)])
    n_atoms = sum(len(p) for _, p in expected)
    assert out == (a0 + n_atoms, t0 + 2)
    ws.ri32[20 + t0] = a0
    assert read_terms(ws.r, 10, 20, 40, 40, t0, t0 + 2) == expected
    assert ws.rf64[10 + t0 : 12 + t0].tolist() == [0.0, 0.0]


@pytest.mark.slow
@pytest.mark.parametrize("coded", [False, True])
def test_larger_sparse_products_against_the_defined_walks(coded):
    rng = np.random.default_rng(900 + coded)
    E, ws, e = random_sparse_operand(rng, 30, 40, 0.15, coded)
    A = random_parameters(rng, 40, 35, 0.1)
    native, model, events = run_sparse_e_times_a(E, ws, e, A, stable_column_order(A.flat, A.ncols), (0, 0, 0))
    assert same_bytes(native, model) and events
    E, ws, e = random_sparse_operand(rng, 30, 40, 0.15, coded)
    A = random_parameters(rng, 35, 30, 0.1)
    native, model, events = run_sparse_a_times_e(E, ws, e, A, stable_column_order(E.sp, 40), (0, 0, 0))
    assert same_bytes(native, model) and events


# ------------------------------------------------------------ working memory

_LIMITED = r"""
import resource, sys
import numpy as np
import fragments
from support.kernel_signatures import call

n, out, limited = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "limited"
# E: one row of n stored elements, one term each; A: n x 2 with (k, k % 2).
sp = np.arange(n, dtype=np.int64)
wi32 = np.arange(n + 1, dtype=np.int32)
wi64 = np.concatenate([sp, np.arange(n, dtype=np.int64) + 7])
wf64 = np.ones(n)
psp = np.arange(n, dtype=np.int64) * 2 + np.arange(n) % 2
perm = np.argsort(psp % 2, kind="stable").astype(np.int32)
xi32 = np.concatenate([np.arange(n, dtype=np.int32) % 5, perm])
ri32 = np.zeros(4 * n + 4, np.int32)  # rptr at 0 (2 elements), rcodeptr at 3, rcode at n + 4
ri64 = np.zeros(2 + n, np.int64)
rf64 = np.zeros(n + 3 * n)
with open("/proc/self/status") as f:
    vm = next(int(line.split()[1]) for line in f if line.startswith("VmSize:"))
if limited:
    resource.setrlimit(resource.RLIMIT_AS, ((vm + 1024) * 1024, resource.RLIM_INFINITY))
    try:  # the cap holds: 4 MB more cannot be had
        np.empty(500_000)
        raise SystemExit("the address space cap does not hold")
    except MemoryError:
        pass
size = call(369, codeptr=0, edim1=n, ncodeatom=0, nelem=n, pcols=2, pnnz=n, pperm=n, psp=0, ptr=0, rncodeatom=0,
            rnelem=0, rnnz=0, sp=0, wi32=wi32, wi64=wi64, xi32=xi32, xi64=psp)
built = call(370, cconst=0, code=0, codepos=0, codeptr=0, cof=0, edim0=1, edim1=n, elempos=0, hassp=1, ncodeatom=0,
             nelem=n, nidxs=n, nnzpos=0, pcols=2, pidx=0, pnnz=n, pperm=n, psp=0, ptr=0, rcconst=n, rcode=n + 4,
             rcodeptr=3, rcof=0, rf64=rf64, ri32=ri32, ri64=ri64, rnidxs=2, rptr=0, rsp=0,
             sp=0, wf64=wf64, wi32=wi32, wi64=wi64, xi32=xi32, xi64=psp)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
np.savez(out, size=np.array(size), built=np.array(built), ri32=ri32, ri64=ri64, rf64=rf64)
"""


@pytest.mark.slow
def test_products_without_working_memory_walk_as_defined(tmp_path):
    """With the address space capped just above what the process holds, the
    accumulation's working memory cannot be had: the kernels walk as
    defined and write the same result, without a new failure."""
    import os
    import subprocess
    import sys

    if os.environ.get("FRAGMENTS_TEST_SANITIZED"):
        pytest.skip("the sanitizer's shadow memory needs the address space")
    n = 400_000
    runs = {}
    for name in ("limited", "free"):
        out = tmp_path / f"{name}.npz"
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        subprocess.run([sys.executable, "-c", _LIMITED, str(n), str(out), name], check=True, env=env, timeout=120)
        runs[name] = np.load(out)
    for key in ("size", "built", "ri32", "ri64", "rf64"):
        assert np.array_equal(runs["limited"][key], runs["free"][key]), key
    assert tuple(runs["free"]["size"]) == (3 * n, 2, n)
