"""Row pointer arrays built by count, prefix, scatter and shift back,
checked against scipy.sparse CSR row pointers and a stable numpy sort."""
import numpy as np
import pytest
import scipy.sparse as sps
from hypothesis import given, settings, strategies as st

from support.kernel_signatures import call
from support.stacks import I64_FILL, i64


def build_rows(ii, idxs, nrows):
    """The host's whole sequence; returns ptrb after every step and subj."""
    n = len(ii)
    ptrb = np.zeros(nrows + 1, np.int64)
    subj = np.full(n, I64_FILL, np.int64)
    call(587, ii=ii, n=n, ptrb=ptrb)
    counted = ptrb.copy()
    call(588, ptrb=ptrb, n=nrows)
    starts = ptrb.copy()
    call(589, idxs=idxs, ii=ii, n=n, ptrb=ptrb, subj=subj)
    ends = ptrb.copy()
    call(590, ptrb=ptrb, n=nrows)
    ptrb[0] = 0
    return counted, starts, ends, ptrb, subj


def test_example_two_rows():
    _, starts, ends, ptrb, subj = build_rows(i64([1, 0, 1]), i64([7, 8, 9]), 2)
    np.testing.assert_array_equal(starts, [0, 1, 3])
    np.testing.assert_array_equal(ends[:2], [1, 3])
    np.testing.assert_array_equal(ptrb, [0, 1, 3])
    np.testing.assert_array_equal(subj, [8, 7, 9])


@settings(max_examples=150, deadline=None, derandomize=True)
@given(st.integers(1, 12).flatmap(
    lambda nrows: st.tuples(st.just(nrows), st.lists(st.integers(0, nrows - 1), max_size=40))))
def test_build_matches_scipy_and_stable_sort(case):
    nrows, rows = case
    ii = i64(rows)
    idxs = i64(np.arange(len(rows)) * 3 + 11)
    counted, starts, ends, ptrb, subj = build_rows(ii, idxs, nrows)

    np.testing.assert_array_equal(counted[1:], np.bincount(ii, minlength=nrows))
    assert counted[0] == 0
    # scipy's CSR row pointers of the (row, position) pattern, repeats kept
    # apart because every entry has its own column.
    csr = sps.csr_matrix((np.ones(len(rows)), (ii, np.arange(len(rows)))), shape=(nrows, max(len(rows), 1)))
    np.testing.assert_array_equal(starts, csr.indptr)
    np.testing.assert_array_equal(ends[:nrows], csr.indptr[1:])
    assert ends[nrows] == len(rows)
    np.testing.assert_array_equal(ptrb, csr.indptr)
    # Grouped by row, input order kept within a row.
    np.testing.assert_array_equal(subj, idxs[np.argsort(ii, kind="stable")])


def test_prefix_and_shift_use_n_plus_one_entries():
    ptrb = i64([1, 2, 3, 4, 99])
    call(588, ptrb=ptrb, n=3)
    np.testing.assert_array_equal(ptrb, [1, 3, 6, 10, 99])
    call(590, ptrb=ptrb, n=3)
    np.testing.assert_array_equal(ptrb, [1, 1, 3, 6, 99])


@pytest.mark.parametrize("number", [588, 590])
@pytest.mark.parametrize("n", [0, -2])
def test_prefix_and_shift_with_no_rows_write_nothing(number, n):
    ptrb = i64([5, 6])
    call(number, ptrb=ptrb, n=n)
    np.testing.assert_array_equal(ptrb, [5, 6])


def test_count_adds_to_existing_counts():
    ptrb = i64([0, 2, 0, 1])
    call(587, ii=i64([2, 0, 2, 9]), n=3, ptrb=ptrb)
    np.testing.assert_array_equal(ptrb, [0, 3, 0, 3])


def test_scatter_on_strided_arrays():
    buf = np.full(8, I64_FILL, np.int64)
    subj = buf[::2]
    pbuf = i64([0, -1, 2, -1, 99])
    call(589, idxs=i64([5, 6, 7, 8]), ii=i64([1, 0, 1, 0]), n=4, ptrb=pbuf[::2], subj=subj)
    np.testing.assert_array_equal(buf[::2], [6, 8, 5, 7])
    assert np.all(buf[1::2] == I64_FILL)
    np.testing.assert_array_equal(pbuf, [2, -1, 4, -1, 99])
