"""Index array utilities: grouping positions by outer and inner coordinates,
the bounding box of a run, fills, the two odometer steps and bisection,
checked against numpy (stable argsort, min/max, ndindex, searchsorted)."""
import itertools
import sys
import textwrap

import numpy as np
import pytest

from support.cells import TOP, Cell
from support.child import last_line
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL, i32, i64

# ------------------------------------------------------------- grouping


def outer_inner_keys(val, d1, d2):
    val = np.asarray(val, np.int64)
    return (val // (d1 * d2)) * d2 + val % d2


@pytest.mark.parametrize("d0, d1, d2, n, seed", [(2, 3, 2, 10, 0), (5, 4, 3, 200, 1), (1, 7, 1, 9, 2),
                                                 (4, 1, 6, 50, 3), (3, 3, 3, 1, 4),
                                                 (3, 2**20, 2**12, 60, 5)])  # d1 d2 = 2^32
def test_grouping_against_stable_argsort(d0, d1, d2, n, seed):
    rng = np.random.default_rng(seed)
    val = rng.integers(0, d0 * d1 * d2, n).astype(np.int64)
    perm = rng.permutation(n).astype(np.int64)
    nb = d0 * d2
    ptrb = np.full(nb + 3, I64_FILL, np.int64)
    before = perm.copy()
    assert call(111, d0=d0, d1=d1, d2=d2, perm=perm, ptrb=ptrb, val=val) is None
    keys = outer_inner_keys(val[before], d1, d2)
    np.testing.assert_array_equal(perm, before[np.argsort(keys, kind="stable")])
    # End pointers: ptrb[b] is the end of bucket b, ptrb[nb] the total.
    ends = np.cumsum(np.bincount(keys, minlength=nb))
    np.testing.assert_array_equal(ptrb[:nb], ends)
    assert ptrb[nb] == n
    assert np.all(ptrb[nb + 1:] == I64_FILL)
    # The row pointer shift back turns them into start pointers.
    call(590, ptrb=ptrb, n=nb)
    ptrb[0] = 0
    np.testing.assert_array_equal(ptrb[:nb + 1], np.concatenate([[0], ends]))


def test_grouping_example():
    perm = i64([0, 1, 2, 3])
    ptrb = np.full(5, 9, np.int64)
    call(111, d0=2, d1=3, d2=2, perm=perm, ptrb=ptrb, val=i64([7, 0, 11, 2]))
    assert perm.tolist() == [1, 3, 0, 2]
    assert ptrb.tolist() == [2, 2, 2, 4, 4]


def test_grouping_of_no_positions_clears_the_pointers():
    ptrb = np.full(7, 9, np.int64)
    call(111, d0=2, d1=5, d2=3, perm=i64([]), ptrb=ptrb, val=i64([]))
    assert ptrb.tolist() == [0] * 7


SCRATCH_CHILD = textwrap.dedent(
    """
    import resource
    import numpy as np
    from numpy.lib.stride_tricks import as_strided
    from support.stacks import I64_FILL, k

    # perm: one slot seen as 2^31 - 1 int64 positions, whose copy (16 GiB)
    # cannot be had under the cap below.
    cell = np.full(1, 3, np.int64)
    perm = as_strided(cell, shape=(2**31 - 1,), strides=(0,))
    ptrb = np.full(4, I64_FILL, np.int64)
    val = np.array([1, 2], np.int64)
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
    try:
        k(111)(1, 1, 3, perm, ptrb, val)
        print("no error")
    except MemoryError:
        print("MemoryError", (ptrb == I64_FILL).all(), cell[0] == 3)
    """
)


@pytest.mark.slow  # a fresh interpreter
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_grouping_without_scratch_raises_memory_error_and_writes_nothing():
    assert last_line(SCRATCH_CHILD, timeout=60) == "MemoryError True True"


# ------------------------------------------------------------ bounding box

@pytest.mark.parametrize("number, dtype", [(112, np.int64), (113, np.int32)])
@pytest.mark.parametrize("begin, limit, seed", [(0, 1, 0), (3, 17, 1), (0, 30, 2), (29, 30, 3)])
def test_bounding_box_against_numpy(number, dtype, begin, limit, seed):
    rng = np.random.default_rng(seed)
    vals1 = rng.integers(-1000, 1000, 40).astype(dtype)
    vals2 = rng.integers(-(2**30), 2**30, 40).astype(dtype)
    idx = rng.integers(0, 40, 30).astype(np.int64)
    run = idx[begin:limit]
    res = np.full(5, -77, dtype)
    call(number, begin=begin, idx=idx, limit=limit, res=res, vals1=vals1, vals2=vals2)
    assert res.tolist() == [vals1[run].min(), vals1[run].max(), vals2[run].min(), vals2[run].max(), -77]
    res = np.full(5, -77, dtype)
    call(number, begin=begin, idx=idx, limit=limit, res=res, vals1=vals1, vals2=None)
    assert res.tolist() == [vals1[run].min(), vals1[run].max(), -77, -77, -77]


# ------------------------------------------------------------------- fill

@pytest.mark.parametrize("number", [114, 115, 117])
@pytest.mark.parametrize("n", [-2, 0, 1, 4])
def test_fill(number, n):
    buf = np.full(12, I64_FILL, np.int64)
    call(number, n=n, st=buf[::2], value=-(2**40) - 3)
    written = np.zeros(12, bool)
    written[:2 * max(n, 0):2] = True
    assert np.all(buf[written] == -(2**40) - 3) and np.all(buf[~written] == I64_FILL)


# -------------------------------------------------------- odometer steps

@pytest.mark.parametrize("dims, strides", [
    ((2, 3), (3, 1)),                  # row-major
    ((2, 3), (1, 2)),                  # column-major
    ((4,), (-7,)),
    ((3, 1, 2), (100, 10, 1)),         # padded: a carry jumps past the row's end
    ((2, 2, 2, 3), (-2**40, 5, 17, 3)),
])
def test_odometer_visits_every_multi_index_with_its_offset(dims, strides):
    nd = len(dims)
    strides = i64(strides)
    base = 1000
    ii = np.zeros(nd, np.int32)
    st = np.full(nd, base, np.int64)
    indexes = list(np.ndindex(*dims))
    for step, multi in enumerate(indexes):
        assert ii[::-1].tolist() == list(multi), step
        assert st[0] == base + int(np.dot(multi, strides))
        call(116, dims=i32(dims), ii=ii, nd=nd, st=st, strides=strides)
    # The outermost counter is not wrapped after the last multi-index.
    assert ii.tolist() == [0] * (nd - 1) + [dims[0]]
    assert st[0] == base + dims[0] * strides[0]


def test_odometer_example():
    ii, st = i32([2, 0]), i64([2, 0])
    call(116, dims=i32([2, 3]), ii=ii, nd=2, st=st, strides=i64([3, 1]))
    assert ii.tolist() == [0, 1] and st.tolist() == [3, 3]


@pytest.mark.parametrize("first, last", [((0, 0, 0), (2, 2, 2)), ((1, -2), (3, 1)), ((5,), (8,)),
                                         ((0, 2, 1, 0), (2, 4, 2, 3))])
def test_box_step_visits_the_box_last_axis_fastest(first, last):
    ndidx = i32(first)
    for multi in itertools.product(*(range(a, b) for a, b in zip(first, last))):
        assert tuple(ndidx.tolist()) == multi
        call(120, first=i32(first), last=i32(last), ndidx=ndidx)
    assert ndidx.tolist() == [last[0]] + list(first[1:])


@pytest.mark.parametrize("start, expect", [((0, 1, 1), (1, 0, 0)), ((1, 1, 1), (2, 0, 0)), ((0, 0, 0), (0, 0, 1))])
def test_box_step_examples(start, expect):
    ndidx = i32(start)
    call(120, first=i32([0, 0, 0]), last=i32([2, 2, 2]), ndidx=ndidx)
    assert tuple(ndidx.tolist()) == expect


def test_box_step_without_axes_writes_nothing():
    # An empty ndidx in the middle of a buffer: nothing before it is touched.
    buf = np.full(6, I32_FILL, np.int32)
    call(120, first=i32([]), last=i32([]), ndidx=buf[3:3])
    assert np.all(buf == I32_FILL)


# ------------------------------------------------------------- bisection

def c_mid(lo, hi):
    s = lo + hi
    return -((-s) // 2) if s < 0 else s // 2


def bisect_model(lo, hi, goes_left):
    while lo < hi - 1:
        mid = c_mid(lo, hi)
        if goes_left(mid):
            hi = mid
        else:
            lo = mid
    return lo, hi


@pytest.mark.parametrize("seed", range(6))
def test_bisection_against_searchsorted(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 40))
    values = np.sort(rng.integers(-20, 20, n)).astype(np.int64)
    for key in list(range(-22, 23)) + [-(2**62), 2**62]:
        up = call(118, lo=-1, hi=n, key=key, values=values)
        low = call(119, lo=-1, hi=n, key=key, values=values)
        assert up[1] == np.searchsorted(values, key, side="right")
        assert low[1] == np.searchsorted(values, key, side="left")
        if n:
            assert up[0] == up[1] - 1 and low[0] == low[1] - 1
        # A sub-bracket: the answer within (lo, hi).
        lo = int(rng.integers(-1, n + 1))
        hi = int(rng.integers(lo, n + 1)) if lo < n else n
        inner = values[lo + 1:hi] if hi > lo + 1 else values[:0]
        got = call(118, lo=lo, hi=hi, key=key, values=values)
        expect_hi = lo + 1 + np.searchsorted(inner, key, side="right") if hi > lo + 1 else hi
        assert got == (expect_hi - 1 if hi > lo + 1 else lo, expect_hi)
        got = call(119, lo=lo, hi=hi, key=key, values=values)
        expect_hi = lo + 1 + np.searchsorted(inner, key, side="left") if hi > lo + 1 else hi
        assert got == (expect_hi - 1 if hi > lo + 1 else lo, expect_hi)


def test_bisection_example():
    values = i64([10, 20, 20, 30])
    assert call(118, lo=-1, hi=4, key=20, values=values) == (2, 3)
    assert call(119, lo=-1, hi=4, key=20, values=values) == (0, 1)


@pytest.mark.parametrize("number", [118, 119])
@pytest.mark.parametrize("lo, hi", [(3, 4), (5, 5), (7, 2), (0, -(2**31)), (TOP, TOP)])
def test_bisection_bracket_already_narrow(number, lo, hi):
    """lo >= hi - 1 on entry (hi - 1 taken without wrapping): nothing probed."""
    values = Cell(np.int64, 0).view
    assert call(number, lo=lo, hi=hi, key=0, values=values) == (lo, hi)


# Brackets whose sum leaves 32 bits, through a stride-0 cell holding one
# value, so that every probed position reads it: the key below the value
# drives hi down, the key at or above it drives lo up.
WIDE_BRACKETS = [(TOP - 3, TOP), (TOP - 10, TOP), (2**30, TOP), (-(2**31), -(2**31) + 5), (-(2**31), 3),
                 (-5, TOP)]


@pytest.mark.parametrize("lo, hi", WIDE_BRACKETS)
@pytest.mark.parametrize("key", [-1, 0, 1])
def test_bisection_midpoint_does_not_overflow(lo, hi, key):
    values = Cell(np.int64, 0, n=4).view
    assert call(118, lo=lo, hi=hi, key=key, values=values) == bisect_model(lo, hi, lambda mid: key < 0)
    assert call(119, lo=lo, hi=hi, key=key, values=values) == bisect_model(lo, hi, lambda mid: not (0 < key))
