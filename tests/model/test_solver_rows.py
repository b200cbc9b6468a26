"""Solver rows and coefficient matrices from finished records."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from support.kernel_signatures import call
from support.model_rows_records import (
    MatrixLayout,
    expected_rows,
    finished_term,
    layout_variables,
    python_tables,
    read_rows,
    rows_from_operand_stacks,
    rows_from_result_stacks,
    same_rows,
)
from support.records import random_record
from support.stacks import F64_FILL, I32_FILL, I64_FILL, StackSet, i32, i64

LAYOUT = MatrixLayout([3, 3, 2])
TABLES = python_tables(LAYOUT)
S = LAYOUT.signed


# ----------------------------------------------------- operand-stack path


def test_slack_rows_counted_from_the_map():
    links = i64([0, 3, -2, 1, 0])
    assert call(19, conidxs=i32([0, 1, 2, 3, 4, 1]), natconmap_slackidx=links, nelem=6, nslack=10) == 13
    assert call(19, conidxs=i32([1]), natconmap_slackidx=links, nelem=0, nslack=10) == 10


def test_operand_path_rows_with_slacks_from_the_map():
    stack = StackSet()
    # Row 0: matrix terms are skipped, variable 0 is column 0; row 1 has no
    # terms and a linear slack; row 2 is tied to a slack matrix entry (no
    # linear slack entry); row 3 is plain.
    rec = stack.put_record(shape=[4], ptr=[0, 4, 4, 5, 7],
                           nidxs=[S(0, 1, 1), S(0, 2, 0), 0, 6, 3, 1, 2],
                           cof=[9.0, 9.0, 1.5, -2.0, 4.0, 0.5, 0.25])
    conidxs = i32([3, 0, 1, 2])
    links = i64([5, -4, 0, 8])  # rows: 0 -> slack var 4; 1 -> matrix entry 3; 2 plain; 3 -> slack var 7
    nslack, rptrb, subj, cof = rows_from_operand_stacks(stack, rec, conidxs, links, base=2)
    assert nslack == 2
    assert rptrb.tolist() == [2, 5, 6, 7, 9]
    assert subj[2:].tolist() == [0, 6, 7, 4, 3, 1, 2]
    assert cof[2:].tolist() == [1.5, -2.0, -1.0, -1.0, 4.0, 0.5, 0.25]


def test_row_lengths_are_added_to_what_is_there():
    stack = StackSet()
    rec = stack.put_record(shape=[2], ptr=[0, 2, 3], nidxs=[S(0, 0, 0), 4, 5], cof=[1.0, 1.0, 1.0])
    rptrb = i64([I64_FILL, 10, 20])
    call(20, conidxs=i32([0, 1]), natconmap_slackidx=i64([0, 1]), nelem=2, nidxs=rec.nidxs, ptr=rec.ptr, rptrb=rptrb,
         wi32=stack.i32, wi64=stack.i64)
    assert rptrb.tolist() == [I64_FILL, 11, 22]


def test_prefix_sum_keeps_the_base():
    rptrb = i64([7, 1, 0, 3])
    call(21, nelem=3, rptrb=rptrb)
    assert rptrb.tolist() == [7, 8, 8, 11]
    call(21, nelem=0, rptrb=rptrb)
    assert rptrb.tolist() == [7, 8, 8, 11]


def test_operand_path_with_no_rows():
    stack = StackSet()
    rptrb = i64([0, 5])
    call(20, conidxs=i32([0]), natconmap_slackidx=i64([1]), nelem=0, nidxs=0, ptr=0, rptrb=rptrb, wi32=stack.i32,
         wi64=stack.i64)
    rsubj = np.full(2, I32_FILL, np.int32)
    rcof = np.full(2, F64_FILL)
    assert call(22, cof=0, conidxs=i32([0]), count=4, natconmap_slackidx=i64([1]), nelem=0, nidxs=0, ptr=0, rcof=rcof,
                rsubj=rsubj, wf64=stack.f64, wi32=stack.i32, wi64=stack.i64) == 4
    assert rptrb.tolist() == [0, 5] and (rsubj == I32_FILL).all() and (rcof == F64_FILL).all()


def test_columns_keep_the_low_32_bits():
    stack = StackSet()
    rec = stack.put_record(shape=[1], ptr=[0, 1], nidxs=[2**32 + 5], cof=[2.0])
    rsubj = np.full(1, I32_FILL, np.int32)
    rcof = np.full(1, F64_FILL)
    call(22, cof=rec.cof, conidxs=i32([0]), count=0, natconmap_slackidx=i64([0]), nelem=1, nidxs=rec.nidxs,
         ptr=rec.ptr, rcof=rcof, rsubj=rsubj, wf64=stack.f64, wi32=stack.i32, wi64=stack.i64)
    assert rsubj.tolist() == [5]


# ------------------------------------------------------ dense extraction


@pytest.mark.parametrize("number", [26, 31])
def test_dense_extraction_example(number):
    stack = StackSet()
    rec = stack.put_record(shape=[1], ptr=[0, 4], nidxs=[0, 5, 7, 9], cof=[1.0, 2.0, 3.0, 4.0])
    block = np.full(6, F64_FILL)
    q = call(number, cof=block, cofpos=rec.cof, count=2, nelem=rec.nelem, nidxs=rec.nidxs, ptr=rec.ptr,
             varidxs=i32([2, 5, 7]), wf64=stack.f64, wi32=stack.i32, wi64=stack.i64)
    assert q == 5
    assert block.tolist() == [F64_FILL, F64_FILL, F64_FILL, 2.0, 3.0, F64_FILL]


@pytest.mark.parametrize("seed", range(5))
def test_dense_extraction_matches_numpy(seed):
    rng = np.random.default_rng(seed)
    nvar = 12
    desc = [rng.choice(nvar, size=rng.integers(0, 6), replace=False) for _ in range(4)]
    mats = [sorted(-1 - rng.choice(LAYOUT.npos, size=rng.integers(0, 3), replace=False)) for _ in range(4)]
    nidxs, cof, ptr = [], [], [0]
    dense = np.zeros((4, nvar))
    for e in range(4):
        for v in mats[e]:
            nidxs.append(int(v))
            cof.append(99.0)
        for v in sorted(desc[e].tolist()):
            c = float(rng.normal())
            nidxs.append(v)
            cof.append(c)
            dense[e, v] = c
        ptr.append(len(nidxs))
    stack = StackSet()
    rec = stack.put_record(shape=[4], ptr=ptr, nidxs=nidxs, cof=cof)
    varidxs = np.sort(rng.choice(nvar, size=5, replace=False)).astype(np.int32)
    block = np.zeros(4 * 5)
    assert call(26, cof=block, cofpos=rec.cof, count=0, nelem=4, nidxs=rec.nidxs, ptr=rec.ptr, varidxs=varidxs,
                wf64=stack.f64, wi32=stack.i32, wi64=stack.i64) == 20
    assert np.array_equal(block.reshape(4, 5), dense[:, varidxs])


def test_dense_extraction_with_an_empty_list():
    stack = StackSet()
    rec = stack.put_record(shape=[1], ptr=[0, 1], nidxs=[3], cof=[1.0])
    block = np.full(2, F64_FILL)
    assert call(26, cof=block, cofpos=rec.cof, count=1, nelem=1, nidxs=rec.nidxs, ptr=rec.ptr, varidxs=None,
                wf64=stack.f64, wi32=stack.i32, wi64=stack.i64) == 1
    assert (block == F64_FILL).all()


# ------------------------------------------------------------- one row


def test_one_row_counts_linear_parts_and_matrix_entries():
    stack = StackSet()
    nidxs = [S(1, 2, 1), S(1, 1, 1), S(0, 2, 0), 0, 4]
    cof = [6.0, 3.0, 5.0, 1.0, 2.0]
    rec = stack.put_record(shape=[1], ptr=[0, 5], nidxs=nidxs, cof=cof)
    assert call(36, lnnz=10, nidxs=rec.nidxs, nnz=5, nsym=20, ri64=stack.i64) == (12, 23)

    subj = np.full(3, I32_FILL, np.int32)
    lin = np.full(3, F64_FILL)
    call(37, cof=lin, cofpos=rec.cof, nidxs=rec.nidxs, nnz=5, rf64=stack.f64, ri64=stack.i64, subj=subj)
    assert subj.tolist() == [0, 4, I32_FILL] and lin.tolist() == [1.0, 2.0, F64_FILL]

    out = [np.full(4, I32_FILL, np.int32) for _ in range(3)]
    val = np.full(4, F64_FILL)
    call(38, cof=rec.cof, natbarvar_i=TABLES.i, natbarvar_idx=TABLES.idx, natbarvar_j=TABLES.j, nidxs=rec.nidxs,
         nnz=3, rf64=stack.f64, ri64=stack.i64, subj=out[0], subk=out[1], subl=out[2], val=val)
    sj, sk, sl = (o.tolist() for o in out)
    assert sj == [1, 1, 0, I32_FILL]
    assert list(zip(sk[:3], sl[:3])) == [(2, 1), (1, 1), (2, 0)]
    assert val.tolist() == [3.0, 3.0, 2.5, F64_FILL]


# ---------------------------------------------- many rows, result stacks


def test_row_on_two_solver_matrices():
    """Signed indexes -9, -8 (one matrix), -3 (another), then 4."""
    lay = MatrixLayout([3, 3])
    tables = python_tables(lay)
    stack = StackSet()
    rec = stack.put_record(shape=[1], ptr=[0, 4], nidxs=[-9, -8, -3, 4], cof=[2.0, 4.0, 6.0, 1.0])
    assert call(74, barnum=5, lnnz=6, natbarvar_idx=tables.idx, nelem=1, nidxs=rec.nidxs, ptr=rec.ptr, ri32=stack.i32,
                ri64=stack.i64, symnnz=7) == (7, 7, 10)
    out = rows_from_result_stacks(stack, rec, tables)
    assert out["mptr"].tolist() == [0, 2]
    assert out["barsubj"].tolist() == [1, 0] and out["matnnz"].tolist() == [2, 1]
    assert out["matdim"].tolist() == [3, 3]
    # Positions 8, 7 are (2, 0), (1, 0) of matrix 1; position 2 is (2, 0) of matrix 0.
    assert out["matsubi"].tolist() == [2, 1, 2] and out["matsubj"].tolist() == [0, 0, 0]
    assert out["matcof"].tolist() == [1.0, 2.0, 3.0]
    assert out["subj"].tolist() == [4] and out["cof"].tolist() == [1.0]


def test_slack_entry_for_every_row_when_given():
    stack = StackSet()
    rec = stack.put_record(shape=[3], ptr=[0, 0, 2, 3], nidxs=[S(0, 0, 0), 3, S(2, 1, 0)],
                           cof=[1.0, 2.0, 3.0])
    out = rows_from_result_stacks(stack, rec, TABLES, slack=i32([9, -1, 11]))
    assert out["ptrb"].tolist() == [0, 1, 3, 4]
    assert out["subj"].tolist() == [9, 3, -1, 11]
    assert out["cof"].tolist() == [-1.0, 2.0, -1.0, -1.0]


def test_all_matrix_row_without_slack_has_no_linear_entries():
    stack = StackSet()
    rec = stack.put_record(shape=[2], ptr=[0, 2, 3], nidxs=[S(0, 1, 0), S(0, 0, 0), 2], cof=[1.0, 1.0, 1.0])
    out = rows_from_result_stacks(stack, rec, TABLES)
    assert out["ptrb"].tolist() == [0, 0, 1]
    assert out["mptr"].tolist() == [0, 1, 1]


def test_pointers_continue_from_the_host_bases():
    stack = StackSet()
    rec = stack.put_record(shape=[2], ptr=[0, 2, 3], nidxs=[S(0, 1, 0), 4, 5], cof=[1.0, 2.0, 3.0])
    subj = np.full(3, I32_FILL, np.int32)
    cof = np.full(3, F64_FILL)
    ptrb = i64([40, I64_FILL, I64_FILL])
    call(75, cof=cof, cofpos=rec.cof, nelem=2, nidxs=rec.nidxs, ptr=rec.ptr, ptrb=ptrb, rf64=stack.f64, ri32=stack.i32,
         ri64=stack.i64, slack=None, subj=subj)
    assert ptrb.tolist() == [40, 41, 42] and subj.tolist() == [4, 5, I32_FILL]

    n = 4
    barsubj, matdim = np.full(n, I32_FILL, np.int32), np.full(n, I32_FILL, np.int32)
    matnnz = np.full(n, I64_FILL, np.int64)
    matsubi, matsubj = np.full(n, I32_FILL, np.int32), np.full(n, I32_FILL, np.int32)
    matcof = np.full(n, F64_FILL)
    mptr = i64([2, I64_FILL, I64_FILL])
    got = call(76, barnnz=1, barnum=2, barsubj=barsubj, cof=rec.cof, matcof=matcof, matdim=matdim, matnnz=matnnz,
               matsubi=matsubi, matsubj=matsubj, natbarvar_dim=TABLES.dim, natbarvar_i=TABLES.i,
               natbarvar_idx=TABLES.idx, natbarvar_j=TABLES.j, nidxs=rec.nidxs, nrows=2, ptr=mptr, ptrpos=rec.ptr,
               rf64=stack.f64, ri32=stack.i32, ri64=stack.i64)
    assert got == (2, 3)
    assert mptr.tolist() == [2, 3, 3]
    assert barsubj.tolist() == [I32_FILL, I32_FILL, 0, I32_FILL]
    assert matsubi.tolist() == [I32_FILL, 1, I32_FILL, I32_FILL] and matcof[1] == 0.5


def test_no_rows_write_nothing():
    stack = StackSet()
    assert call(74, barnum=3, lnnz=4, natbarvar_idx=TABLES.idx, nelem=0, nidxs=0, ptr=0, ri32=stack.i32,
                ri64=stack.i64, symnnz=5) == (3, 4, 5)
    ptrb = i64([0, I64_FILL])
    call(75, cof=None, cofpos=0, nelem=0, nidxs=0, ptr=0, ptrb=ptrb, rf64=stack.f64, ri32=stack.i32, ri64=stack.i64,
         slack=None, subj=None)
    mptr = i64([0, I64_FILL])
    got = call(76, barnnz=6, barnum=7, barsubj=None, cof=0, matcof=None, matdim=None, matnnz=None, matsubi=None,
               matsubj=None, natbarvar_dim=TABLES.dim, natbarvar_i=TABLES.i, natbarvar_idx=TABLES.idx,
               natbarvar_j=TABLES.j, nidxs=0, nrows=0, ptr=mptr, ptrpos=0, rf64=stack.f64, ri32=stack.i32,
               ri64=stack.i64)
    assert got == (6, 7) and ptrb.tolist() == [0, I64_FILL] and mptr.tolist() == [0, I64_FILL]


@settings(max_examples=80, deadline=None, derandomize=True)
@given(seed=st.integers(0, 2**32 - 1), coded=st.booleans(), sparse=st.booleans(), with_slack=st.booleans())
def test_random_finished_records(seed, coded, sparse, with_slack):
    """Both paths against a plain reading of the record; the size passes ask
    for exactly the room the build passes fill."""
    rng = np.random.default_rng(seed)
    desc = _record(rng, int(rng.integers(0, 6)), coded, sparse)
    nelem = len(desc["ptr"]) - 1
    stack = StackSet(1024)
    rec = stack.put_record(**desc)
    slack = rng.integers(20, 30, size=nelem).astype(np.int32) if with_slack else None
    out = rows_from_result_stacks(stack, rec, TABLES, slack)
    want = expected_rows(desc, LAYOUT, None if slack is None else slack.tolist())
    assert same_rows(read_rows(out), want)

    links = np.where(rng.random(nelem) < 0.5, rng.integers(20, 30, size=nelem) + 1, 0).astype(np.int64)
    links = np.where(rng.random(nelem) < 0.2, -1 - rng.integers(0, LAYOUT.npos, size=nelem), links)
    operands = StackSet(1024)
    wrec = operands.put_record(**desc)
    conidxs = rng.permutation(nelem).astype(np.int32)
    nslack, rptrb, subj, cof = rows_from_operand_stacks(operands, wrec, conidxs, links)
    assert nslack == int(np.sum(links[conidxs] > 0))
    want = expected_rows(desc, LAYOUT, [int(q) - 1 if q > 0 else None for q in links[conidxs]])
    for e, (linear, _) in enumerate(want):
        lo, hi = rptrb[e], rptrb[e + 1]
        assert list(zip(subj[lo:hi].tolist(), cof[lo:hi].tolist())) == linear


def _record(rng, nelem, coded, sparse):
    """put_record arguments of a finished record of about nelem elements
    (a sparse one stores some of nelem + 3 flat positions)."""
    shape = [nelem + 3] if sparse else [nelem]
    rec = random_record(rng, shape, density=0.6 if sparse else None, coded=coded, finished=True,
                        variables=layout_variables(LAYOUT, 12), max_terms=8, term=finished_term(coded))
    return rec.pieces()


def test_row_pointers_are_64_bit_and_columns_keep_the_low_32_bits():
    """Row pointers are 64-bit sums that continue from a base beyond the
    32-bit range; a column index beyond that range keeps its low 32 bits in
    the one-row and many-row linear parts alike."""
    base = 2**35 + 1
    stack = StackSet()
    rec = stack.put_record(shape=[2], ptr=[0, 2, 3], nidxs=[S(0, 2, 0), 2**32 + 6, 2**33 - 1],
                           cof=[2.0, 1.0, 3.0])
    rptrb = i64([base, base, 0])
    call(20, conidxs=i32([0, 1]), natconmap_slackidx=i64([0, 2]), nelem=2, nidxs=rec.nidxs, ptr=rec.ptr, rptrb=rptrb,
         wi32=stack.i32, wi64=stack.i64)
    assert rptrb.tolist() == [base, base + 1, 2]
    call(21, nelem=2, rptrb=rptrb)
    assert rptrb.tolist() == [base, 2 * base + 1, 2 * base + 3]

    subj, cof = np.full(2, I32_FILL, np.int32), np.full(2, F64_FILL)
    ptrb = i64([base, 0, 0])
    call(75, cof=cof, cofpos=rec.cof, nelem=2, nidxs=rec.nidxs, ptr=rec.ptr, ptrb=ptrb, rf64=stack.f64, ri32=stack.i32,
         ri64=stack.i64, slack=None, subj=subj)
    assert ptrb.tolist() == [base, base + 1, base + 2]
    assert subj.tolist() == [6, -1] and cof.tolist() == [1.0, 3.0]
    subj = np.full(2, I32_FILL, np.int32)
    call(37, cof=cof, cofpos=rec.cof, nidxs=rec.nidxs, nnz=3, rf64=stack.f64, ri64=stack.i64, subj=subj)
    assert subj.tolist() == [6, -1]

    # The coefficient matrix pointers are the running count itself, not a
    # continuation of the host's ptr[0].
    one = [np.full(2, I32_FILL, np.int32) for _ in range(4)]
    matnnz, matcof = np.full(2, I64_FILL, np.int64), np.full(2, F64_FILL)
    mptr = i64([base, 0, 0])
    got = call(76, barnnz=0, barnum=1, barsubj=one[0], cof=rec.cof, matcof=matcof, matdim=one[1], matnnz=matnnz,
               matsubi=one[2], matsubj=one[3], natbarvar_dim=TABLES.dim, natbarvar_i=TABLES.i,
               natbarvar_idx=TABLES.idx, natbarvar_j=TABLES.j, nidxs=rec.nidxs, nrows=2, ptr=mptr, ptrpos=rec.ptr,
               rf64=stack.f64, ri32=stack.i32, ri64=stack.i64)
    assert got == (1, 2) and mptr.tolist() == [base, 2, 2]
    assert one[0].tolist() == [I32_FILL, 0] and matnnz.tolist() == [I64_FILL, 1]
