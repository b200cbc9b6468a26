"""Solver rows and coefficient matrices from finished records."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from support.model_rows_records import (
    MatrixLayout,
    expected_rows,
    python_tables,
    random_finished_record,
    read_rows,
    rows_from_operand_stacks,
    rows_from_result_stacks,
    same_rows,
)
from support.stacks import F64_FILL, I32_FILL, I64_FILL, StackSet, i32, i64, k

LAYOUT = MatrixLayout([3, 3, 2])
TABLES = python_tables(LAYOUT)
S = LAYOUT.signed


# ----------------------------------------------------- operand-stack path


def test_slack_rows_counted_from_the_map():
    links = i64([0, 3, -2, 1, 0])
    assert k(19)(i32([0, 1, 2, 3, 4, 1]), links, 6, 10) == 13
    assert k(19)(i32([1]), links, 0, 10) == 10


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
    k(20)(i32([0, 1]), i64([0, 1]), 2, rec.nidxs, rec.ptr, rptrb, stack.i32, stack.i64)
    assert rptrb.tolist() == [I64_FILL, 11, 22]


def test_prefix_sum_keeps_the_base():
    rptrb = i64([7, 1, 0, 3])
    k(21)(3, rptrb)
    assert rptrb.tolist() == [7, 8, 8, 11]
    k(21)(0, rptrb)
    assert rptrb.tolist() == [7, 8, 8, 11]


def test_operand_path_with_no_rows():
    stack = StackSet()
    rptrb = i64([0, 5])
    k(20)(i32([0]), i64([1]), 0, 0, 0, rptrb, stack.i32, stack.i64)
    rsubj = np.full(2, I32_FILL, np.int32)
    rcof = np.full(2, F64_FILL)
    assert k(22)(0, i32([0]), 4, i64([1]), 0, 0, 0, rcof, rsubj, stack.f64, stack.i32, stack.i64) == 4
    assert rptrb.tolist() == [0, 5] and (rsubj == I32_FILL).all() and (rcof == F64_FILL).all()


def test_columns_keep_the_low_32_bits():
    stack = StackSet()
    rec = stack.put_record(shape=[1], ptr=[0, 1], nidxs=[2**32 + 5], cof=[2.0])
    rsubj = np.full(1, I32_FILL, np.int32)
    rcof = np.full(1, F64_FILL)
    k(22)(rec.cof, i32([0]), 0, i64([0]), 1, rec.nidxs, rec.ptr, rcof, rsubj, stack.f64, stack.i32, stack.i64)
    assert rsubj.tolist() == [5]


# ------------------------------------------------------ dense extraction


@pytest.mark.parametrize("number", [26, 31])
def test_dense_extraction_example(number):
    stack = StackSet()
    rec = stack.put_record(shape=[1], ptr=[0, 4], nidxs=[0, 5, 7, 9], cof=[1.0, 2.0, 3.0, 4.0])
    block = np.full(6, F64_FILL)
    q = k(number)(block, rec.cof, 2, rec.nelem, rec.nidxs, rec.ptr, i32([2, 5, 7]), stack.f64, stack.i32,
                  stack.i64)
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
    assert k(26)(block, rec.cof, 0, 4, rec.nidxs, rec.ptr, varidxs, stack.f64, stack.i32, stack.i64) == 20
    assert np.array_equal(block.reshape(4, 5), dense[:, varidxs])


def test_dense_extraction_with_an_empty_list():
    stack = StackSet()
    rec = stack.put_record(shape=[1], ptr=[0, 1], nidxs=[3], cof=[1.0])
    block = np.full(2, F64_FILL)
    assert k(26)(block, rec.cof, 1, 1, rec.nidxs, rec.ptr, None, stack.f64, stack.i32, stack.i64) == 1
    assert (block == F64_FILL).all()


# ------------------------------------------------------------- one row


def test_one_row_counts_linear_parts_and_matrix_entries():
    stack = StackSet()
    nidxs = [S(1, 2, 1), S(1, 1, 1), S(0, 2, 0), 0, 4]
    cof = [6.0, 3.0, 5.0, 1.0, 2.0]
    rec = stack.put_record(shape=[1], ptr=[0, 5], nidxs=nidxs, cof=cof)
    assert k(36)(10, rec.nidxs, 5, 20, stack.i64) == (12, 23)

    subj = np.full(3, I32_FILL, np.int32)
    lin = np.full(3, F64_FILL)
    k(37)(lin, rec.cof, rec.nidxs, 5, stack.f64, stack.i64, subj)
    assert subj.tolist() == [0, 4, I32_FILL] and lin.tolist() == [1.0, 2.0, F64_FILL]

    out = [np.full(4, I32_FILL, np.int32) for _ in range(3)]
    val = np.full(4, F64_FILL)
    k(38)(rec.cof, TABLES.i, TABLES.idx, TABLES.j, rec.nidxs, 3, stack.f64, stack.i64, *out, val)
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
    assert k(74)(5, 6, tables.idx, 1, rec.nidxs, rec.ptr, stack.i32, stack.i64, 7) == (7, 7, 10)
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
    k(75)(cof, rec.cof, 2, rec.nidxs, rec.ptr, ptrb, stack.f64, stack.i32, stack.i64, None, subj)
    assert ptrb.tolist() == [40, 41, 42] and subj.tolist() == [4, 5, I32_FILL]

    n = 4
    barsubj, matdim = np.full(n, I32_FILL, np.int32), np.full(n, I32_FILL, np.int32)
    matnnz = np.full(n, I64_FILL, np.int64)
    matsubi, matsubj = np.full(n, I32_FILL, np.int32), np.full(n, I32_FILL, np.int32)
    matcof = np.full(n, F64_FILL)
    mptr = i64([2, I64_FILL, I64_FILL])
    got = k(76)(1, 2, barsubj, rec.cof, matcof, matdim, matnnz, matsubi, matsubj, TABLES.dim, TABLES.i,
                TABLES.idx, TABLES.j, rec.nidxs, 2, mptr, rec.ptr, stack.f64, stack.i32, stack.i64)
    assert got == (2, 3)
    assert mptr.tolist() == [2, 3, 3]
    assert barsubj.tolist() == [I32_FILL, I32_FILL, 0, I32_FILL]
    assert matsubi.tolist() == [I32_FILL, 1, I32_FILL, I32_FILL] and matcof[1] == 0.5


def test_no_rows_write_nothing():
    stack = StackSet()
    assert k(74)(3, 4, TABLES.idx, 0, 0, 0, stack.i32, stack.i64, 5) == (3, 4, 5)
    ptrb = i64([0, I64_FILL])
    k(75)(None, 0, 0, 0, 0, ptrb, stack.f64, stack.i32, stack.i64, None, None)
    mptr = i64([0, I64_FILL])
    got = k(76)(6, 7, None, 0, None, None, None, None, None, TABLES.dim, TABLES.i, TABLES.idx, TABLES.j, 0, 0,
                mptr, 0, stack.f64, stack.i32, stack.i64)
    assert got == (6, 7) and ptrb.tolist() == [0, I64_FILL] and mptr.tolist() == [0, I64_FILL]


@settings(max_examples=80, deadline=None, derandomize=True)
@given(seed=st.integers(0, 2**32 - 1), coded=st.booleans(), sparse=st.booleans(), with_slack=st.booleans())
def test_random_finished_records(seed, coded, sparse, with_slack):
    """Both paths against a plain reading of the record; the size passes ask
    for exactly the room the build passes fill."""
    rng = np.random.default_rng(seed)
    nelem = int(rng.integers(0, 6))
    desc = _record(rng, nelem, coded, sparse)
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
    return random_finished_record(rng, LAYOUT, 12, nelem, coded=coded, size=(nelem + 3) if sparse else None)


def test_row_pointers_are_64_bit_and_columns_keep_the_low_32_bits():
    """Row pointers are 64-bit sums that continue from a base beyond the
    32-bit range; a column index beyond that range keeps its low 32 bits in
    the one-row and many-row linear parts alike."""
    base = 2**35 + 1
    stack = StackSet()
    rec = stack.put_record(shape=[2], ptr=[0, 2, 3], nidxs=[S(0, 2, 0), 2**32 + 6, 2**33 - 1],
                           cof=[2.0, 1.0, 3.0])
    rptrb = i64([base, base, 0])
    k(20)(i32([0, 1]), i64([0, 2]), 2, rec.nidxs, rec.ptr, rptrb, stack.i32, stack.i64)
    assert rptrb.tolist() == [base, base + 1, 2]
    k(21)(2, rptrb)
    assert rptrb.tolist() == [base, 2 * base + 1, 2 * base + 3]

    subj, cof = np.full(2, I32_FILL, np.int32), np.full(2, F64_FILL)
    ptrb = i64([base, 0, 0])
    k(75)(cof, rec.cof, 2, rec.nidxs, rec.ptr, ptrb, stack.f64, stack.i32, stack.i64, None, subj)
    assert ptrb.tolist() == [base, base + 1, base + 2]
    assert subj.tolist() == [6, -1] and cof.tolist() == [1.0, 3.0]
    subj = np.full(2, I32_FILL, np.int32)
    k(37)(cof, rec.cof, rec.nidxs, 3, stack.f64, stack.i64, subj)
    assert subj.tolist() == [6, -1]

    # The coefficient matrix pointers are the running count itself, not a
    # continuation of the host's ptr[0].
    one = [np.full(2, I32_FILL, np.int32) for _ in range(4)]
    matnnz, matcof = np.full(2, I64_FILL, np.int64), np.full(2, F64_FILL)
    mptr = i64([base, 0, 0])
    got = k(76)(0, 1, one[0], rec.cof, matcof, one[1], matnnz, one[2], one[3], TABLES.dim, TABLES.i,
                TABLES.idx, TABLES.j, rec.nidxs, 2, mptr, rec.ptr, stack.f64, stack.i32, stack.i64)
    assert got == (1, 2) and mptr.tolist() == [base, 2, 2]
    assert one[0].tolist() == [I32_FILL, 0] and matnnz.tolist() == [I64_FILL, 1]
