"""Road test: a small model whose finished records become solver rows.

Three solver matrices (dimensions 3, 3 and 2) are created through the table
kernels, variables and constraints are registered in the maps, and four
finished records (dense, sparse, coded, and a variable view loaded by the
record loader) are turned into rows.  The rows, read as one sparse matrix
over the native variables, and the coefficient matrices, read as symmetric
matrices, must be what the records describe; slack entries must sit where
the constraint map puts them; solution values must read back through the
same maps as numpy fancy indexing does.
"""
import numpy as np
import pytest
import scipy.sparse as sps

from support.kernel_signatures import call
from support.model_rows_records import (
    MatrixLayout,
    Tables,
    expected_rows,
    python_tables,
    read_rows,
    rows_from_operand_stacks,
    rows_from_result_stacks,
    same_rows,
    symmetric,
)
from support.stacks import I32_FILL, I64_FILL, Record, StackSet, i32, i64

DIMS = [3, 3, 2]
NVAR = 13  # 0 constant, 1..8 decision variables, 9..12 slack variables
SLACKS = [9, 10, 11, 12]
NCON = 14


class Model:
    def __init__(self):
        self.layout = MatrixLayout(DIMS)
        lay = self.layout
        npos = lay.npos

        # Matrix variable tables, built as the host does.
        self.tables = Tables(
            dim=np.zeros(3, np.int32),
            ptr=np.zeros(4, np.int64),
            i=np.full(npos, I32_FILL, np.int32),
            j=np.full(npos, I32_FILL, np.int32),
            idx=np.full(npos, I32_FILL, np.int32),
        )
        t = self.tables
        call(2, d=3, n=2, natbarvar_dim=t.dim, start=0)
        call(2, d=2, n=1, natbarvar_dim=t.dim, start=2)
        call(3, barlen=6, d=3, firstmat=0, n=2, natbarvar_i=t.i, natbarvar_idx=t.idx, natbarvar_j=t.j,
             natbarvar_ptr=t.ptr, start=0)
        call(3, barlen=3, d=2, firstmat=2, n=1, natbarvar_i=t.i, natbarvar_idx=t.idx, natbarvar_j=t.j,
             natbarvar_ptr=t.ptr, start=2)
        self.barvarmap_num = i32([2, 1])
        self.barvarmap_ptr = i32([0, 2])

        # Variable map.
        self.varmap_idx = np.full(NVAR, -1, np.int32)
        self.varmap_blockid = np.full(NVAR, -1, np.int32)
        call(45, nativeidxs=i32(range(1, 9)), natvarmap_idx=self.varmap_idx, num=8, owner=7)
        call(97, n=len(SLACKS), natvarmap_idx=self.varmap_idx, owner=8, slackidxs=i32(SLACKS))

        # Constraint map.
        self.con_idx = np.full(NCON, -1, np.int32)
        self.con_blockid = np.full(NCON, -1, np.int32)
        self.con_slackidx = np.zeros(NCON, np.int64)
        self.con_type = np.zeros(2, np.int32)

        s = lay.signed
        self.stacks = StackSet(512)
        self.operands = StackSet(256)
        self.records = {}

        # R1: dense, uncoded; rows 0..2, each with a linear slack.  Element 2
        # lost all its terms to zero-term dropping: its row is its slack.
        self.records["dense"] = dict(
            shape=[3],
            ptr=[0, 7, 10, 10],
            nidxs=sorted([s(0, 2, 0), s(0, 1, 1), s(1, 2, 1), s(1, 0, 0), 0, 3, 5])
            + sorted([s(2, 1, 0), 1, 2]),
            cof=None,
        )
        dense_cof = {s(0, 2, 0): 4.0, s(0, 1, 1): 3.0, s(1, 2, 1): -6.0, s(1, 0, 0): 1.5, 0: 2.0, 3: 1.0, 5: -1.0}
        e1_cof = {s(2, 1, 0): 2.0, 1: 1.0, 2: 1.0}
        nid = self.records["dense"]["nidxs"]
        self.records["dense"]["cof"] = [dense_cof[v] for v in nid[:7]] + [e1_cof[v] for v in nid[7:]]
        self.rows = {"dense": [0, 1, 2]}
        call(99, blockid=0, n=3, natconmap_blockid=self.con_blockid, natconmap_idx=self.con_idx,
             natconmap_slackidx=self.con_slackidx, nativeidxs=i32([0, 1, 2]), slackidxs=i32([9, 10, 11]))

        # R2: sparse (3 of 5 stored), uncoded; plain rows 3..5.  Element 2
        # touches two solver matrices.
        e0 = sorted([(s(0, 2, 1), 8.0), (s(0, 0, 0), 1.0), (4, 2.0)])
        e1 = [(6, 1.0), (7, -3.0)]
        e2 = sorted([(s(1, 1, 1), -1.0), (s(1, 2, 0), 0.5), (s(2, 1, 1), 2.0)])
        terms = e0 + e1 + e2
        self.records["sparse"] = dict(shape=[5], sp=[0, 2, 4], ptr=[0, 3, 5, 8],
                                      nidxs=[v for v, _ in terms], cof=[c for _, c in terms])
        self.rows["sparse"] = [3, 4, 5]
        call(69, idxval=1, natconmap_idx=self.con_idx, natconmap_slackidx=self.con_slackidx, nativeidxs=i32([3, 4, 5]),
             num=3)

        # R3: coded, in simplified form: parametric terms have cof 0.0 and a
        # program, the others the zero marker with their value in cof.
        # Rows 6 (plain) and 7 (linear slack 12), built on the operand stacks.
        e0 = [(s(0, 1, 0), 0.0, [(1, 0.0)]), (1, 2.5, [(10, 0.0)]), (8, 0.0, [(1, 1.0), (2, 3.0), (5, 0.0)])]
        e1 = sorted([(s(2, 0, 0), -4.0, [(10, 0.0)]), (s(2, 1, 1), 0.0, [(1, 2.0)])])
        terms = e0 + e1
        codeptr = np.concatenate([[0], np.cumsum([len(p) for _, _, p in terms])]).tolist()
        self.records["coded"] = dict(
            shape=[2], ptr=[0, 3, 5], nidxs=[v for v, _, _ in terms], cof=[c for _, c, _ in terms],
            codeptr=codeptr, code=[op for _, _, p in terms for op, _ in p],
            cconst=[c for _, _, p in terms for _, c in p])
        self.rows["coded"] = [6, 7]
        call(99, blockid=1, n=2, natconmap_blockid=self.con_blockid, natconmap_idx=self.con_idx,
             natconmap_slackidx=self.con_slackidx, nativeidxs=i32([6, 7]), slackidxs=i32([-1, 12]))

        # Rows 12 and 13 are tied to entries of a slack matrix (links written
        # as the matrix slack block kernels write them).
        self.con_slackidx[12] = ~lay.position(0, 2, 0)
        self.con_slackidx[13] = ~lay.position(2, 1, 1)

        self.placed = {name: self.stacks.put_record(**desc) for name, desc in self.records.items()}
        self.placed_operands = {"coded": self.operands.put_record(**self.records["coded"])}

        # R4: a sparse variable view loaded as a record; plain rows 8..11.
        view = i64([2, s(0, 2, 0), 6, s(1, 2, 1)])
        sparsity = i64([1, 3, 4, 7])
        pos = {kind: self.stacks.reserve(kind, n) for kind, n in (("i32", 5), ("i64", 8), ("f64", 4))}
        call(145, cof=pos["f64"], hassp=1, nativeidxs=view, nidxs=pos["i64"], nnz=4, ptr=pos["i32"],
             rf64=self.stacks.f64, ri32=self.stacks.i32, ri64=self.stacks.i64, sp=pos["i64"] + 4, sparsity=sparsity)
        self.placed["view"] = Record(nd=1, nelem=4, nnz=4, ncodeatom=0, hassp=1, ptr=pos["i32"],
                                     sp=pos["i64"] + 4, nidxs=pos["i64"], cof=pos["f64"])
        self.records["view"] = dict(ptr=[0, 1, 2, 3, 4], nidxs=view.tolist(), cof=[1.0] * 4)
        self.rows["view"] = [8, 9, 10, 11]
        call(107, idxval=2, n=4, natconmap_idx=self.con_idx, natconmap_slackidx=self.con_slackidx,
             nativeidxs=i32([8, 9, 10, 11]))

    def slack_of_rows(self, rows):
        """The linear slack variable of each row per the constraint map, or None."""
        links = self.con_slackidx[rows]
        return [int(q) - 1 if q > 0 else None for q in links]


@pytest.fixture(scope="module")
def model():
    return Model()


@pytest.fixture(scope="module")
def built(model):
    """Every record's rows: R1, R2, R4 on the result stacks (R1 with the slack
    entries of its block), R3's linear part on the operand stacks and its
    coefficient matrices on the result stacks."""
    out = {}
    for name in ("dense", "sparse", "view", "coded"):
        slack = None
        if name == "dense":
            slack = (model.con_slackidx[model.rows[name]] - 1).astype(np.int32)
        out[name] = rows_from_result_stacks(model.stacks, model.placed[name], model.tables, slack)
    conidxs = i32(model.rows["coded"])
    out["coded_linear"] = rows_from_operand_stacks(model.operands, model.placed_operands["coded"], conidxs,
                                                   model.con_slackidx)
    return out


def test_tables_follow_the_column_packed_layout(model):
    want = python_tables(model.layout)
    for name in ("dim", "ptr", "i", "j", "idx"):
        assert np.array_equal(getattr(model.tables, name), getattr(want, name)), name
    # Offsets of a dimension-3 matrix: (r, c) at c*d - c(c-1)/2 + (r - c).
    for r in range(3):
        for c in range(r + 1):
            assert model.layout.position(1, r, c) == 6 + c * 3 - c * (c - 1) // 2 + (r - c)


def test_entry_positions_of_model_matrix_variables(model):
    t = model.tables
    res = np.full(3, I32_FILL, np.int32)
    call(0, natbarvarmap_num=model.barvarmap_num, natbarvarmap_ptr=model.barvarmap_ptr, res=res, var=0)
    assert res.tolist() == [0, 1, I32_FILL]
    pos = np.full(13, I64_FILL, np.int64)
    call(1, natbarvar_dim=t.dim, natbarvar_ptr=t.ptr, natbarvarmap_num=model.barvarmap_num,
         natbarvarmap_ptr=model.barvarmap_ptr, res=pos, var=0)
    assert pos.tolist() == list(range(12)) + [I64_FILL]
    call(1, natbarvar_dim=t.dim, natbarvar_ptr=t.ptr, natbarvarmap_num=model.barvarmap_num,
         natbarvarmap_ptr=model.barvarmap_ptr, res=pos, var=1)
    assert pos[:3].tolist() == [12, 13, 14]


def test_maps_after_registration(model):
    assert model.varmap_idx.tolist() == [-1] + [7] * 8 + [8] * 4
    assert model.con_idx.tolist() == [0, 1, 2, 1, 1, 1, 0, 1, 2, 2, 2, 2, -1, -1]
    assert model.con_blockid.tolist() == [0, 0, 0, -1, -1, -1, 1, 1] + [-1] * 6
    assert model.con_slackidx[:12].tolist() == [10, 11, 12, 0, 0, 0, 0, 13, 0, 0, 0, 0]


@pytest.mark.parametrize("name", ["dense", "sparse", "view", "coded"])
def test_rows_and_coefficient_matrices_are_what_the_record_describes(model, built, name):
    slack = model.slack_of_rows(model.rows[name]) if name == "dense" else None
    want = expected_rows(model.records[name], model.layout, slack)
    assert same_rows(read_rows(built[name]), want)


def global_linear_matrix(model, built):
    """All linear rows as one csr matrix over (native constraint, native variable)."""
    total = sps.csr_matrix((NCON, NVAR))
    blocks = [(name, built[name]["ptrb"], built[name]["subj"], built[name]["cof"])
              for name in ("dense", "sparse", "view")]
    _, rptrb, rsubj, rcof = built["coded_linear"]
    blocks.append(("coded", rptrb, rsubj, rcof))
    for name, ptrb, subj, cof in blocks:
        rows = model.rows[name]
        block = sps.csr_matrix((cof, subj, ptrb), shape=(len(rows), NVAR))
        place = sps.csr_matrix((np.ones(len(rows)), (rows, np.arange(len(rows)))), shape=(NCON, len(rows)))
        total = total + place @ block
    return total


def test_rows_read_as_one_sparse_matrix(model, built):
    got = global_linear_matrix(model, built).toarray()
    want = np.zeros((NCON, NVAR))
    for name, rows in model.rows.items():
        desc = model.records[name]
        for e, c in enumerate(rows):
            for t in range(desc["ptr"][e], desc["ptr"][e + 1]):
                if desc["nidxs"][t] >= 0:
                    want[c, desc["nidxs"][t]] += desc["cof"][t]
    for c in range(NCON):
        if model.con_slackidx[c] > 0:
            want[c, model.con_slackidx[c] - 1] = -1.0
    assert np.array_equal(got, want)
    # Slack entries exactly where the constraint map says.
    slack_part = got[:, SLACKS]
    links = model.con_slackidx
    for c in range(NCON):
        expect = np.zeros(len(SLACKS))
        if links[c] > 0:
            expect[SLACKS.index(links[c] - 1)] = -1.0
        assert np.array_equal(slack_part[c], expect), c


def test_coefficient_matrices_give_the_record_value_on_any_matrix(model, built):
    """<C, X> over each row's coefficient matrices equals the sum of cof * X[r, c]
    over the row's matrix terms, for symmetric X: the halving is right."""
    rng = np.random.default_rng(5)
    xs = []
    for d in DIMS:
        a = rng.normal(size=(d, d))
        xs.append(a + a.T)
    lay = model.layout
    for name in ("dense", "sparse", "view", "coded"):
        desc = model.records[name]
        got_rows = read_rows(built[name])
        for e, (_, mats) in enumerate(got_rows):
            assert len({m for m, _ in mats}) == len(mats), "one coefficient matrix per solver matrix"
            got = sum(float(np.sum(symmetric(lower) * xs[m])) for m, lower in mats)
            want = 0.0
            for t in range(desc["ptr"][e], desc["ptr"][e + 1]):
                v = desc["nidxs"][t]
                if v < 0:
                    p = -v - 1
                    want += desc["cof"][t] * xs[lay.owner[p]][lay.row[p], lay.col[p]]
            assert got == pytest.approx(want, abs=1e-12)


def test_one_row_path_agrees_with_the_many_row_path(model, built):
    rec = model.placed["dense"]
    st = model.stacks
    b, e = 0, 7  # element 0
    lnnz, nsym = call(36, lnnz=0, nidxs=rec.nidxs + b, nnz=e - b, nsym=0, ri64=st.i64)
    assert (lnnz, nsym) == (3, 4)
    subj = np.full(lnnz, I32_FILL, np.int32)
    cof = np.full(lnnz, np.nan)
    call(37, cof=cof, cofpos=rec.cof + b, nidxs=rec.nidxs + b, nnz=e - b, rf64=st.f64, ri64=st.i64, subj=subj)
    got_linear, got_mats = read_rows(built["dense"])[0]
    assert list(zip(subj.tolist(), cof.tolist())) == got_linear[:-1]  # no slack entry
    t = model.tables
    sj, sk, sl = (np.full(nsym, I32_FILL, np.int32) for _ in range(3))
    val = np.full(nsym, np.nan)
    call(38, cof=rec.cof + b, natbarvar_i=t.i, natbarvar_idx=t.idx, natbarvar_j=t.j, nidxs=rec.nidxs + b, nnz=nsym,
         rf64=st.f64, ri64=st.i64, subj=sj, subk=sk, subl=sl, val=val)
    for m, lower in got_mats:
        mine = np.zeros_like(lower)
        for q in np.flatnonzero(sj == m):
            mine[sk[q], sl[q]] += val[q]
        assert np.array_equal(mine, lower)


def test_dense_extraction_matches_the_dense_rows(model, built):
    rec = model.placed_operands["coded"]
    st = model.operands
    varidxs = i32([0, 1, 2, 8, 12])
    block = np.full(2 * 5 + 2, np.nan)
    block[1 : 1 + 10] = 0.0
    q = call(26, cof=block, cofpos=rec.cof, count=1, nelem=rec.nelem, nidxs=rec.nidxs, ptr=rec.ptr, varidxs=varidxs,
             wf64=st.f64, wi32=st.i32, wi64=st.i64)
    assert q == 11
    dense = global_linear_matrix(model, built).toarray()
    want = dense[model.rows["coded"]][:, varidxs]
    want[:, list(varidxs).index(12)] = 0.0  # slack entries are not record terms
    assert np.array_equal(block[1:11].reshape(2, 5), want)
    assert np.isnan(block[0]) and np.isnan(block[11])


def test_solution_values_read_back_through_the_maps(model):
    rng = np.random.default_rng(11)
    npos = model.layout.npos
    xx, slx, sux = (rng.normal(size=NVAR) for _ in range(3))
    xc, slc, suc = (rng.normal(size=NCON) for _ in range(3))
    barx, bars = (rng.normal(size=npos) for _ in range(2))
    rows = rng.permutation(NCON).astype(np.int32)
    links = model.con_slackidx[rows]
    entry = np.where(links < 0, ~links, 0)
    slackvar = np.where(links > 0, links - 1, 0)
    off = 2

    res = np.full(NCON + 4, np.nan)
    call(11, barx=barx, n=NCON, natconmap_slackidx=model.con_slackidx, nativeidxs=rows, off=off, res=res, xc=xc, xx=xx)
    want = np.where(links < 0, barx[entry], np.where(links > 0, xx[slackvar], xc[rows]))
    assert np.array_equal(res[off : off + NCON], want)
    assert np.isnan(res[:off]).all() and np.isnan(res[off + NCON :]).all()

    for flag, row_side, entry_sign in ((1, slc[rows], 1.0), (0, -suc[rows], -1.0)):
        res = np.full(NCON + 4, np.nan)
        call(10, bars=bars, flag=flag, n=NCON, natconmap_slackidx=model.con_slackidx, nativeidxs=rows, off=off,
             res=res, slc=slc, slx=slx, suc=suc, sux=sux)
        want = np.where(links < 0, entry_sign * bars[entry],
                        np.where(links > 0, slx[slackvar] - sux[slackvar], row_side))
        assert np.array_equal(res[off : off + NCON], want)

    view = i64(model.records["view"]["nidxs"] + [0, 9])
    nat = np.where(view > 0, view, 0)
    ent = np.where(view < 0, ~view, 0)
    for number, want in (
        (12, np.where(view > 0, xx[nat], 0.0)),
        (13, np.where(view > 0, -xx[nat], 0.0)),
    ):
        res = np.full(len(view), np.nan)
        call(number, n=len(view), nativeidxs=view, off=0, res=res, xx=xx)
        assert np.array_equal(res, want)
    res = np.full(len(view), np.nan)
    call(14, barx=barx, n=len(view), nativeidxs=view, off=0, res=res, xx=xx)
    assert np.array_equal(res, np.where(view > 0, xx[nat], np.where(view < 0, barx[ent], 0.0)))


def test_release_frees_the_rows_and_gives_up_their_runs(model):
    con_idx, blockid, slackidx = model.con_idx.copy(), model.con_blockid.copy(), model.con_slackidx.copy()
    runb = np.zeros(NCON, np.int32)
    rune = np.zeros(NCON, np.int32)
    runb[6], rune[6] = 0, 2  # the coded rows' parametric entries
    runb[7], rune[7] = 2, 3
    live = call(41, natconmap_blockid=blockid, natconmap_coderowptrb=runb, natconmap_coderowptre=rune,
                natconmap_idx=con_idx, natconmap_nlive=3, natconmap_slackidx=slackidx, nidxs=i32([6, 7]), num=2)
    assert live == 0
    assert runb[6] == rune[6] == 2 and runb[7] == rune[7] == 3
    keep = np.ones(NCON, bool)
    keep[[6, 7]] = False
    assert (con_idx[~keep] == -1).all() and (blockid[~keep] == -1).all() and (slackidx[~keep] == 0).all()
    assert np.array_equal(con_idx[keep], model.con_idx[keep])
    assert np.array_equal(slackidx[keep], model.con_slackidx[keep])


def finish_uncoded(raw: StackSet, rec: Record, scratch: StackSet, result: StackSet) -> Record:
    """Finish an uncoded record the way the host does before assembly: sort
    each element's terms by variable index, size the merge, merge the terms
    of each variable (a sum of zero leaves no term) onto the result stacks."""
    maxlen = call(391, maxlen=0, nelem=rec.nelem, ptr=rec.ptr, wi32=raw.i32)
    perm = scratch.reserve("i32", rec.nnz)
    xbuf = scratch.reserve("i32", 2 * maxlen + 64)
    call(392, nelem=rec.nelem, nidxs=rec.nidxs, perm=perm, ptr=rec.ptr, wi32=raw.i32, wi64=raw.i64, xbuf=xbuf,
         xi32=scratch.i32)
    _, rnnz = call(397, cof=rec.cof, ncodeatom=0, nelem=rec.nelem, nidxs=rec.nidxs, perm=perm, ptr=rec.ptr,
                   rncodeatom=0, rnnz=0, wf64=raw.f64, wi32=raw.i32, wi64=raw.i64, xi32=scratch.i32)
    out = Record(nd=1, nelem=rec.nelem, nnz=rnnz, ncodeatom=0, hassp=0,
                 ptr=result.reserve("i32", rec.nelem + 1), nidxs=result.reserve("i64", rnnz),
                 cof=result.reserve("f64", rnnz))
    got = call(401, cconst=0, code=0, codepos=0, codeptr=0, cof=rec.cof, ncodeatom=0, nelem=rec.nelem, nidxs=rec.nidxs,
               nterms=0, perm=perm, ptr=rec.ptr, rcconst=0, rcode=0, rcodeptr=0, rcof=out.cof, rf64=result.f64,
               ri32=result.i32, ri64=result.i64, rncodeatom=0, rnidxs=out.nidxs, rptr=out.ptr, wf64=raw.f64,
               wi32=raw.i32, wi64=raw.i64, xi32=scratch.i32)
    assert got == (0, rnnz)
    assert call(394, issorted=1, nelem=out.nelem, nidxs=out.nidxs, ptr=out.ptr, wi32=result.i32, wi64=result.i64)
    return out


@pytest.mark.parametrize("seed", range(4))
def test_raw_records_finished_by_the_merge_become_the_rows_scipy_sums(model, seed):
    """Unsorted terms with repeats on native variables and on entries of the
    dimension-3 matrices, some cancelling, finished by the sort and merge
    kernels: each row's linear part is the scipy sum of the raw triplets plus
    its slack, and each coefficient matrix, completed to a symmetric matrix,
    is the scipy sum of the raw matrix terms with off-diagonal ones split
    over the two mirrored entries."""
    rng = np.random.default_rng(100 + seed)
    lay = model.layout
    nrows = 6
    row_of, var_of, cof_of = [], [], []
    ptr = [0]
    for e in range(nrows):
        nlin, nmat = int(rng.integers(0, 5)), int(rng.integers(0, 7))
        terms = [(int(v), float(rng.integers(-6, 7)) / 2) for v in rng.integers(0, 9, size=nlin)]
        terms += [(-1 - int(p), float(rng.integers(-6, 7)) / 2) for p in rng.integers(0, lay.npos, size=nmat)]
        if terms:  # one term that another one cancels exactly
            v, c = terms[int(rng.integers(0, len(terms)))]
            terms.append((v, -c))
        if e == 2:  # a row whose terms all cancel: only its slack entry is left
            terms = [(5, 1.5), (lay.signed(0, 2, 1), -2.0), (5, -1.5), (lay.signed(0, 2, 1), 2.0)]
        order = rng.permutation(len(terms))
        for q in order:
            row_of.append(e)
            var_of.append(terms[q][0])
            cof_of.append(terms[q][1])
        ptr.append(len(var_of))
    raw, scratch, result = StackSet(256), StackSet(512), StackSet(256)
    rec = raw.put_record(shape=[nrows], ptr=ptr, nidxs=var_of, cof=cof_of)
    fin = finish_uncoded(raw, rec, scratch, result)
    slack = rng.choice(SLACKS, size=nrows).astype(np.int32)
    out = rows_from_result_stacks(result, fin, model.tables, slack)

    row_of, var_of, cof_of = np.array(row_of), np.array(var_of, np.int64), np.array(cof_of)
    lin = var_of >= 0
    want = sps.coo_matrix(
        (np.concatenate([cof_of[lin], -np.ones(nrows)]),
         (np.concatenate([row_of[lin], np.arange(nrows)]), np.concatenate([var_of[lin], slack]))),
        shape=(nrows, NVAR)).toarray()
    got = sps.csr_matrix((out["cof"], out["subj"], out["ptrb"]), shape=(nrows, NVAR)).toarray()
    assert np.array_equal(got, want)
    assert out["ptrb"][3] - out["ptrb"][2] == 1 and out["subj"][out["ptrb"][2]] == slack[2]

    pos = ~var_of[~lin]
    m, r, c = lay.owner[pos], lay.row[pos], lay.col[pos]
    half = np.where(r == c, 1.0, 0.5) * cof_of[~lin]
    rows_m = row_of[~lin]
    for e, (_, mats) in enumerate(read_rows(out)):
        touched = {}
        for mm in range(len(DIMS)):
            sel = (rows_m == e) & (m == mm)
            d = DIMS[mm]
            rr = np.concatenate([r[sel], c[sel][r[sel] != c[sel]]])
            cc = np.concatenate([c[sel], r[sel][r[sel] != c[sel]]])
            vv = np.concatenate([half[sel], half[sel][r[sel] != c[sel]]])
            dense = sps.coo_matrix((vv, (rr, cc)), shape=(d, d)).toarray()
            if dense.any():
                touched[mm] = dense
        assert [mm for mm, _ in mats] == sorted(touched, reverse=True)  # one per matrix, in term order
        for mm, lower in mats:
            assert np.array_equal(symmetric(lower), touched[mm]), (e, mm)
