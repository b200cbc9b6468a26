"""Sparse index lists: shape sizes, range checks, linearisation, the order
test, counting and compaction (directly and through a permutation), checked
against numpy's ravel_multi_index and unique and against scipy.sparse."""
import numpy as np
import pytest
import scipy.sparse as sps
from hypothesis import given, settings, strategies as st

from support.kernel_signatures import call
from support.stacks import F64_FILL, I64_FILL, f64, i32, i64

SIZE_OF_SHAPE = [602, 610]
NON_DECREASING = [605, 612]
COUNT = [606, 613]
COUNT_PERM = [608, 615]
COMPACT = [607, 614]
COMPACT_PERM = [609, 616]

FAST = settings(max_examples=150, deadline=None, derandomize=True)


def compact(number, inst_, cof_, lastpos=0, perm=None, room=None):
    """Write the first entry as the host does, compact, return (end, inst, cof)."""
    room = len(inst_) + lastpos + 2 if room is None else room
    inst = np.full(room, I64_FILL, np.int64)
    cof = np.full(room, F64_FILL)
    first = 0 if perm is None else perm[0]
    inst[lastpos], cof[lastpos] = inst_[first], cof_[first]
    if perm is None:
        end = call(number, cof=cof, cof_=cof_, inst=inst, inst_=inst_, lastpos=lastpos)
    else:
        end = call(number, cof=cof, cof_=cof_, inst=inst, inst_=inst_, lastpos=lastpos, perm=perm)
    return end, inst, cof


def unique_summed(inst_, cof_):
    """numpy's reference: distinct indexes and their summed values."""
    uniq, inverse = np.unique(inst_, return_inverse=True)
    sums = np.zeros(len(uniq))
    np.add.at(sums, inverse, cof_)
    return uniq, sums


# -------------------------------------------------------------- shape size

@pytest.mark.parametrize("number", SIZE_OF_SHAPE)
@pytest.mark.parametrize("dims, init", [([2, 3, 4], 1), ([], 7), ([5], 3), ([4, 0, 9], 1), ([3, -2], 1)])
def test_shape_size(number, dims, init):
    assert call(number, dims_=i32(dims), init=init) == init * int(np.prod(dims, dtype=np.int64))


@pytest.mark.parametrize("number", SIZE_OF_SHAPE)
def test_shape_size_is_64_bit_and_wraps(number):
    assert call(number, dims_=i32([100000, 100000]), init=3) == 3 * 10**10
    assert call(number, dims_=i32([]), init=2**40 + 1) == 2**40 + 1
    assert call(number, dims_=i32([3]), init=-(2**40)) == -3 * 2**40
    big = 2**31 - 1
    wrapped = (big**3) % 2**64
    assert call(number, dims_=i32([big, big, big]), init=1) == wrapped - 2**64 * (wrapped >= 2**63)


# ----------------------------------------------------------- range checks

@pytest.mark.parametrize("rows, bad", [
    ([[0, 0, 0], [1, 2, 3]], False),
    ([[0, 0, 0], [2, 0, 0]], True),    # equal to the axis size
    ([[0, 3, 0]], True),
    ([[0, 0, 4]], True),
    ([[0, 0, -1]], True),
    ([[-1, 0, 0], [1, 1, 1]], True),
])
def test_multi_index_range_check(rows, bad):
    dims = i32([2, 3, 4])
    sub = i32(rows)
    assert call(603, dims_=dims, err=0, sub=sub) is bad
    assert call(603, dims_=dims, err=1, sub=sub) is True
    # A column-major copy reads the same entries through its strides.
    assert call(603, dims_=dims, err=0, sub=np.asfortranarray(sub)) is bad


def test_multi_index_range_check_over_no_rows():
    assert call(603, dims_=i32([2]), err=0, sub=np.zeros((0, 1), np.int32)) is False
    assert call(603, dims_=i32([2]), err=1, sub=np.zeros((0, 1), np.int32)) is True


@pytest.mark.parametrize("inst_, n, size, bad", [
    ([0, 4, 2], 3, 5, False),
    ([0, 5, 2], 3, 5, True),          # equal to size
    ([0, -1, 2], 3, 5, True),
    ([0, 1, 9], 2, 5, False),         # beyond n is not scanned
    ([9], 0, 5, False),
    ([9], -1, 5, False),
    ([2**40], 1, 2**41, False),       # 64-bit comparison
    ([2**41], 1, 2**41, True),
])
def test_flat_index_range_check(inst_, n, size, bad):
    assert call(611, err=0, inst_=i64(inst_), n=n, size=size) is bad
    assert call(611, err=1, inst_=i64(inst_), n=n, size=size) is True


# ------------------------------------------------------------- linearise

def test_linearise_example():
    inst_ = i64([I64_FILL, I64_FILL])
    call(604, dims_=i32([2, 3, 4]), inst_=inst_, sub=i32([[1, 2, 3], [0, 0, 0]]))
    np.testing.assert_array_equal(inst_, [23, 0])


@FAST
@given(st.lists(st.integers(1, 6), min_size=1, max_size=4), st.integers(0, 12), st.data())
def test_linearise_matches_ravel_multi_index(dims, nrows, data):
    rows = [[data.draw(st.integers(0, d - 1)) for d in dims] for _ in range(nrows)]
    sub = np.asfortranarray(np.array(rows, np.int32).reshape(nrows, len(dims)))
    inst_ = np.full(nrows + 2, I64_FILL, np.int64)
    call(604, dims_=i32(dims), inst_=inst_, sub=sub)
    expect = np.ravel_multi_index(sub.T, dims) if nrows else np.zeros(0, np.int64)
    np.testing.assert_array_equal(inst_[:nrows], expect)
    assert np.all(inst_[nrows:] == I64_FILL)


def test_linearise_in_64_bits():
    inst_ = i64([0])
    call(604, dims_=i32([100000, 100000, 1000]), inst_=inst_, sub=i32([[99999, 99999, 999]]))
    assert inst_[0] == 100000 * 100000 * 1000 - 1


# ----------------------------------------------------------- order test

@pytest.mark.parametrize("number", NON_DECREASING)
@pytest.mark.parametrize("inst_, ok, expect", [
    ([], 1, True), ([], 0, False), ([7], 1, True), ([7], 0, False),
    ([1, 1, 2, 5], 1, True), ([1, 1, 2, 5], 0, False), ([5, 3], 1, False), ([1, 2, 3, 2], 1, False),
    ([1, 2], 5, True),
])
def test_non_decreasing(number, inst_, ok, expect):
    assert call(number, inst_=i64(inst_), ok=ok) is expect


@pytest.mark.parametrize("number", NON_DECREASING)
@FAST
@given(values=st.lists(st.integers(-2**62, 2**62), max_size=12))
def test_non_decreasing_matches_numpy(number, values):
    inst_ = i64(values)
    assert call(number, inst_=inst_, ok=1) is bool(np.all(np.diff(inst_) >= 0))


# --------------------------------------------------- counting increases

@pytest.mark.parametrize("number", COUNT)
@pytest.mark.parametrize("inst_, nout, expect", [
    ([3, 3, 5, 9, 9, 9], 1, 3), ([3, 3, 5, 9, 9, 9], 0, 2), ([], 4, 4), ([8], 4, 4),
    ([5, 3, 4], 0, 1),                # only strict increases count
])
def test_count_increases(number, inst_, nout, expect):
    assert call(number, inst_=i64(inst_), nout=nout) == expect


@pytest.mark.parametrize("number", COUNT_PERM)
@pytest.mark.parametrize("inst_, perm, nout, expect", [
    ([5, 3], [1, 0], 1, 2), ([5, 3], [0, 1], 1, 1), ([4, 4, 1], [2, 0, 1], 1, 2), ([9], [0], 3, 3),
    ([], [], 2, 2),
])
def test_count_increases_through_perm(number, inst_, perm, nout, expect):
    assert call(number, inst_=i64(inst_), nout=nout, perm=i64(perm)) == expect


# ------------------------------------------------------------ compaction

@pytest.mark.parametrize("number", COMPACT)
def test_compaction_example(number):
    inst_ = i64([3, 3, 5, 9, 9, 9])
    cof_ = f64([1, 2, 3, 4, 5, 6])
    end, inst, cof = compact(number, inst_, cof_)
    assert end == 2
    np.testing.assert_array_equal(inst[:3], [3, 5, 9])
    np.testing.assert_array_equal(cof[:3], [3.0, 3.0, 15.0])
    assert np.all(inst[3:] == I64_FILL) and np.all(cof[3:] == F64_FILL)


@pytest.mark.parametrize("number", COMPACT_PERM)
def test_compaction_through_perm_example(number):
    inst_ = i64([5, 3])
    cof_ = f64([1.5, 2.5])
    end, inst, cof = compact(number, inst_, cof_, perm=i64([1, 0]))
    assert end == 1
    np.testing.assert_array_equal(inst[:2], [3, 5])
    np.testing.assert_array_equal(cof[:2], [2.5, 1.5])


@pytest.mark.parametrize("number, perm", [(607, None), (614, None), (609, [0]), (616, [0])])
@pytest.mark.parametrize("lastpos", [0, 3])
def test_compaction_of_one_entry_writes_nothing(number, perm, lastpos):
    inst_, cof_ = i64([4]), f64([2.0])
    end, inst, cof = compact(number, inst_, cof_, lastpos, None if perm is None else i64(perm))
    assert end == lastpos
    assert np.sum(inst != I64_FILL) == 1 and np.sum(cof != F64_FILL) == 1


@pytest.mark.parametrize("number, perm", [(607, None), (609, [0, 1, 2])])
def test_compaction_sums_in_input_order(number, perm):
    # (1e16 + 1) - 1e16 is 0 in doubles, 1e16 - 1e16 + 1 would be 1.
    inst_ = i64([7, 7, 7])
    cof_ = f64([1e16, 1.0, -1e16])
    end, _, cof = compact(number, inst_, cof_, perm=None if perm is None else i64(perm))
    assert end == 0 and cof[0] == 0.0


@pytest.mark.parametrize("number", COMPACT)
def test_compaction_appends_after_lastpos(number):
    inst_ = i64([1, 2, 2])
    end, inst, cof = compact(number, inst_, f64([1, 2, 3]), lastpos=4)
    assert end == 5
    np.testing.assert_array_equal(inst[4:6], [1, 2])
    np.testing.assert_array_equal(cof[4:6], [1.0, 5.0])
    assert np.all(inst[:4] == I64_FILL)


def test_compaction_in_place():
    inst_ = i64([3, 3, 5, 5, 8])
    cof_ = f64([1, 2, 3, 4, 5])
    assert call(607, cof=cof_, cof_=cof_, inst=inst_, inst_=inst_, lastpos=0) == 2
    np.testing.assert_array_equal(inst_[:3], [3, 5, 8])
    np.testing.assert_array_equal(cof_[:3], [3.0, 7.0, 5.0])


index_lists = st.lists(st.tuples(st.integers(0, 20), st.integers(-50, 50)), min_size=1, max_size=30)


@FAST
@given(index_lists)
def test_sorted_pipeline_matches_numpy_unique(entries):
    entries.sort(key=lambda e: e[0])
    inst_ = i64([e[0] for e in entries])
    cof_ = f64([e[1] for e in entries])  # integers: sums are exact in any order
    uniq, sums = unique_summed(inst_, cof_)
    for count, comp in zip(COUNT, COMPACT):
        assert call(count, inst_=inst_, nout=1) == len(uniq)
        end, inst, cof = compact(comp, inst_, cof_)
        assert end == call(count, inst_=inst_, nout=0)
        np.testing.assert_array_equal(inst[:end + 1], uniq)
        np.testing.assert_array_equal(cof[:end + 1], sums)


@FAST
@given(index_lists)
def test_permuted_pipeline_matches_numpy_unique(entries):
    inst_ = i64([e[0] for e in entries])
    cof_ = f64([e[1] for e in entries])
    perm = np.argsort(inst_, kind="stable").astype(np.int64)
    uniq, sums = unique_summed(inst_, cof_)
    for count, comp in zip(COUNT_PERM, COMPACT_PERM):
        assert call(count, inst_=inst_, nout=1, perm=perm) == len(uniq)
        end, inst, cof = compact(comp, inst_, cof_, perm=perm)
        assert end == call(count, inst_=inst_, nout=0, perm=perm)
        np.testing.assert_array_equal(inst[:end + 1], uniq)
        np.testing.assert_array_equal(cof[:end + 1], sums)


@pytest.mark.parametrize("seed", range(4))
def test_multi_index_list_matches_scipy_sum_duplicates(seed):
    """The host's whole build from unsorted multi-indexes with repeats."""
    rng = np.random.default_rng(seed)
    dims = i32([3, 4, 5])
    n = 40
    sub = np.stack([rng.integers(0, d, n) for d in dims], axis=1).astype(np.int32)
    cof_ = rng.standard_normal(n)

    size = call(602, dims_=dims, init=1)
    assert size == 60
    assert call(603, dims_=dims, err=0, sub=sub) is False
    inst_ = np.zeros(n, np.int64)
    call(604, dims_=dims, inst_=inst_, sub=sub)
    assert call(605, inst_=inst_, ok=1) is bool(np.all(np.diff(inst_) >= 0))
    assert call(611, err=0, inst_=inst_, n=n, size=size) is False
    perm = np.argsort(inst_, kind="stable").astype(np.int64)
    nout = call(608, inst_=inst_, nout=1, perm=perm)
    end, inst, cof = compact(609, inst_, cof_, perm=perm, room=nout)
    assert end == nout - 1

    ref = sps.coo_matrix((cof_, (np.zeros(n, np.int32), inst_)), shape=(1, size))
    ref.sum_duplicates()
    np.testing.assert_array_equal(inst, ref.col)
    np.testing.assert_allclose(cof, ref.data, rtol=1e-12, atol=1e-15)
