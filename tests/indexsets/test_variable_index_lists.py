"""Variable index lists against numpy: the strict-increase test, the
narrowing with its one-slot shift, and the distinct values written in sorted
order (numpy's unique), the size pass counting what the build writes."""
import numpy as np
import pytest

from support.ints import wrap32
from support.kernel_signatures import call
from support.stacks import I32_FILL, i64


@pytest.mark.parametrize(
    "values, n, increasing, want",
    [
        ([1, 2, 3], 3, 1, True),
        ([1, 1, 2], 3, 1, False),
        ([3, 2], 2, 1, False),
        ([1, 2, 3], 3, 0, False),
        ([5, 1], 1, 1, True),     # only the first n entries count
        ([], 0, 1, True),
        ([], 0, 0, False),
        ([7], 1, 5, True),
        ([-2**62, 2**40, 2**62], 3, 1, True),
        ([0, 2**32, 1], 3, 1, False),  # compared as int64, not narrowed
    ],
)
def test_strict_increase(values, n, increasing, want):
    got = call(261, increasing=increasing, n=n, varidxs=i64(values))
    assert got is want


def test_strict_increase_against_numpy():
    rng = np.random.default_rng(3)
    for _ in range(50):
        v = np.cumsum(rng.integers(0, 3, 8)).astype(np.int64)
        want = bool(np.all(np.diff(v) > 0))
        assert call(261, increasing=1, n=len(v), varidxs=v) is want
        assert call(261, increasing=1, n=len(v), varidxs=np.repeat(v, 2)[::2]) is want
    assert call(261, increasing=0, n=3, varidxs=None) is False  # the list is not read


def test_narrowing_shifts_by_one_slot_and_keeps_the_low_bits():
    out = np.full(5, I32_FILL, np.int32)
    call(262, n=3, varidxs=i64([7, 8, 9]), varidxs32=out)
    assert out.tolist() == [I32_FILL, 7, 8, 9, I32_FILL]
    wide = i64([2**31, -2**31 - 1, 2**40 + 5, -1])
    call(262, n=4, varidxs=wide[::-1], varidxs32=out[::-1])
    assert out[::-1].tolist() == [I32_FILL] + wide[::-1].astype(np.int32).tolist()
    before = out.copy()
    call(262, n=0, varidxs=None, varidxs32=out)
    call(262, n=-4, varidxs=None, varidxs32=out)
    assert out.tolist() == before.tolist()


def distinct(values, perm, first_at=1):
    """Size and build pass; the host's first value before `first_at`."""
    v, p = i64(values), i64(perm)
    n = len(v)
    m = call(263, n=n, ndistinct=1, perm=p, varidxs=v)
    out = np.full(first_at + m + 2, I32_FILL, np.int32)
    end = call(264, count=first_at, n=n, perm=p, varidxs=v, varidxs32=out)
    return m, end, out


def test_distinct_values_in_sorted_order():
    m, end, out = distinct([5, 3, 5, 1], [3, 1, 0, 2])
    assert m == 3 and end == 3
    assert out.tolist() == [I32_FILL, 3, 5, I32_FILL, I32_FILL, I32_FILL]


@pytest.mark.parametrize("seed", range(12))
def test_distinct_values_match_numpy_unique(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 40))
    values = rng.integers(-2**40, 2**40, n) if seed % 3 == 0 else rng.integers(0, 10, n)
    perm = np.argsort(values, kind="stable")
    m, end, out = distinct(values, perm, first_at=2)
    want = np.unique(values)
    assert m == len(want) and end == 2 + len(want) - 1
    # the first value is the host's: the build writes the others after it
    assert out[2:end].tolist() == want[1:].astype(np.int32).tolist()
    assert out[:2].tolist() == [I32_FILL] * 2 and np.all(out[end:] == I32_FILL)


@pytest.mark.parametrize("n", [0, 1, -3])
def test_short_lists_leave_the_counts_alone(n):
    assert call(263, n=n, ndistinct=4, perm=None, varidxs=None) == 4
    out = np.full(3, I32_FILL, np.int32)
    assert call(264, count=2, n=n, perm=None, varidxs=None, varidxs32=out) == 2
    assert out.tolist() == [I32_FILL] * 3


def test_the_count_wraps_in_32_bits():
    v, p = i64([1, 2, 3]), i64([0, 1, 2])
    assert call(263, n=3, ndistinct=2**31 - 1, perm=p, varidxs=v) == wrap32(2**31 + 1)
