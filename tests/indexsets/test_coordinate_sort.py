"""Coordinate sort: the step kernels driven as the host drives them, against
numpy's stable argsort and lexsort, pass by pass and as a whole."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from support.indexsets_sort import (
    FAMILIES,
    FIRST,
    Slots,
    axis_keys,
    coordinate_sort,
    count_rule,
    count_step,
    row_major_strides,
    run_pass,
    scatter_rule,
    scatter_step,
    tdiv,
    trem,
)
from support.kernel_signatures import call
from support.stacks import I32_FILL

FAMILY_IDS = list(FAMILIES)
FAMILY_OF_COUNT = {f.count: f for f in FAMILIES.values()}


def random_pattern(rng, shape, n, duplicates=True):
    size = int(np.prod(shape, dtype=np.int64))
    if duplicates:
        return rng.integers(0, size, n).astype(np.int64)
    return rng.choice(size, min(n, size), replace=False).astype(np.int64)


@pytest.mark.parametrize("family", FAMILY_IDS)
@pytest.mark.parametrize(
    "shape, n",
    [((7,), 30), ((4, 5), 40), ((3, 1, 6), 50), ((2, 3, 4, 5), 200), ((9, 2, 4), 70), ((1,), 5), ((5, 3), 1)],
)
def test_sort_matches_numpy_stable_argsort_and_lexsort(family, shape, n):
    rng = np.random.default_rng(n * 31 + len(shape))
    rsp = random_pattern(rng, shape, n)
    keep = rsp.copy()
    perm, first, second = coordinate_sort(FAMILIES[family], shape, rsp)
    assert np.array_equal(perm, np.argsort(rsp, kind="stable"))
    coords = np.unravel_index(rsp, shape)
    assert np.array_equal(perm, np.lexsort(coords[::-1]))
    # The result sits in the array first passed as curperm when nd is even.
    assert perm is (first if len(shape) % 2 == 0 else second)
    assert np.array_equal(rsp, keep)  # the pattern itself never moves


@pytest.mark.parametrize("family", FAMILY_IDS)
def test_each_pass_is_a_stable_one_slot_counting_pass(family):
    f = FAMILIES[family]
    shape = np.array([3, 4, 6], np.int32)
    rng = np.random.default_rng(5)
    rsp = random_pattern(rng, shape, 60)
    strides = np.array([24, 6, 1])
    passes = []
    perm, _, _ = coordinate_sort(f, shape, rsp, passes)
    order = np.arange(len(rsp))
    nbucket = 6 if f.takes_nbucket else None
    for d, ptr, written in passes:
        keys = (rsp // strides[d]) % shape[d]
        order = order[np.argsort(keys[order], kind="stable")]
        assert np.array_equal(written, order), f"pass on axis {d}"
        # End pointers: ptr[k] is the end of bucket k, the last slot the total.
        ends = np.cumsum(np.bincount(keys, minlength=shape[d]))
        if f.takes_nbucket:  # every counter up to nbucket takes part
            expect = np.concatenate([ends, np.full(nbucket - shape[d] + 1, len(rsp))])
            assert np.array_equal(ptr, expect), f"pass on axis {d}"
        else:  # slots 0 .. shape[d] only
            assert np.array_equal(ptr[: shape[d] + 1], np.append(ends, len(rsp))), f"pass on axis {d}"
    assert np.array_equal(perm, order)


def test_worked_example_two_by_three():
    shape = np.array([2, 3], np.int32)
    rsp = np.array([5, 0, 4, 1], np.int64)
    passes = []
    perm, _, _ = coordinate_sort(FIRST, shape, rsp, passes)
    assert passes[0][0] == 1 and passes[0][2].tolist() == [1, 2, 3, 0]
    assert passes[1][0] == 0 and passes[1][2].tolist() == [1, 3, 2, 0]
    assert perm.tolist() == [1, 3, 2, 0]


@pytest.mark.parametrize("family", FAMILY_IDS)
def test_duplicates_keep_start_order_and_nd_zero_keeps_start(family):
    f = FAMILIES[family]
    rsp = np.array([7, 3, 7, 3, 0, 7], np.int64)
    perm, _, _ = coordinate_sort(f, [2, 4], rsp)
    assert perm.tolist() == [4, 1, 3, 0, 2, 5]
    perm0, first, _ = coordinate_sort(f, np.zeros(0, np.int32), np.zeros(3, np.int64))
    assert perm0 is first and perm0.tolist() == [0, 1, 2]


@pytest.mark.parametrize("family", FAMILY_IDS)
@settings(max_examples=60, deadline=None, derandomize=True)
@given(data=st.data())
def test_sort_random_shapes(family, data):
    nd = data.draw(st.integers(1, 4))
    shape = data.draw(st.lists(st.integers(1, 6), min_size=nd, max_size=nd))
    size = int(np.prod(shape))
    rsp = np.array(data.draw(st.lists(st.integers(0, size - 1), max_size=40)), np.int64)
    perm, _, _ = coordinate_sort(FAMILIES[family], shape, rsp)
    assert np.array_equal(perm, np.argsort(rsp, kind="stable"))


def test_permutation_arrays_may_be_strided_views():
    shape = np.array([4, 3, 5], np.int32)
    rsp_buf = np.zeros(2 * 50, np.int64)
    rsp = rsp_buf[::-2]
    rsp[:] = np.random.default_rng(2).integers(0, 60, 50)
    s = row_major_strides(FIRST, shape)
    ptr = np.zeros(2 * 6, np.int32)[::2]
    a_buf, b_buf = np.full(150, I32_FILL, np.int32), np.full(150, I32_FILL, np.int32)
    cur, tgt = a_buf[::3], b_buf[::-3]
    call(228, curperm=cur, rnelem=50)
    for d in (2, 1, 0):
        run_pass(FIRST, d, ptr, 50, shape, rsp, s, cur, tgt)
        cur, tgt = tgt, cur
    assert np.array_equal(cur, np.argsort(rsp, kind="stable"))
    assert np.all(np.delete(a_buf, np.arange(0, 150, 3)) == I32_FILL)


def test_large_flat_indexes_and_wide_strides():
    # Strides beyond 32 bits; keys from the division-free path must agree
    # with plain integer division.
    shape = np.array([3, 1 << 20, 1 << 19, 3], np.int32)
    rng = np.random.default_rng(9)
    size = int(np.prod(shape, dtype=np.int64))
    rsp = rng.integers(0, size, 500, dtype=np.int64)
    rsp[:4] = [0, size - 1, size // 2, size - 3]
    perm, _, _ = coordinate_sort(FIRST, shape, rsp)
    assert np.array_equal(perm, np.argsort(rsp, kind="stable"))


@pytest.mark.parametrize("count", [230, 251, 313])
@pytest.mark.parametrize(
    "stride, size",
    [(1, 1), (1, 7), (2, 2), (3, 64), (1 << 32, 5), ((1 << 62) + 12345, 2), ((1 << 63) - 1, 1),
     (1000003, 97), (1 << 40, 33), (6700417, 3)],
)
def test_count_keys_for_arbitrary_divisors(count, stride, size):
    rng = np.random.default_rng(stride % 1000 + size)
    x = rng.integers(0, 1 << 63, 300, dtype=np.int64, endpoint=False)
    x[:5] = [0, 1, stride - 1 if stride > 1 else 0, (1 << 63) - 1, stride * (size - 1) % ((1 << 63) - 1)]
    rshape = np.array([size], np.int32)
    s = np.array([stride], np.int64)
    ptr = np.zeros(size + 1, np.int32)
    count_step(FAMILY_OF_COUNT[count], 0, ptr, len(x), rshape, x, s)
    keys = np.array([(int(v) // stride) % size for v in x])
    assert ptr.tolist() == [0] + np.bincount(keys, minlength=size).tolist()


def test_negative_flat_indexes_truncate_toward_zero():
    # Outside the contract, but the key rule is C division: a negative flat
    # index gives a key <= 0, counted below slot 1 (here inside a larger buffer).
    x = np.array([-1, -4, -5, -9, 3, 9, -12], np.int64)
    stride, size = 2, 3
    buf = np.zeros(20, np.int32)
    ptr = buf[10:]
    call(230, d=0, ptr=ptr, rnelem=len(x), rshape=np.array([size], np.int32), rsp=x, s=np.array([stride], np.int64))
    keys = axis_keys(x, stride, size)
    assert keys.tolist() == [0, -2, -2, -1, 1, 1, 0]
    expect = np.zeros(20, np.int64)
    np.add.at(expect, keys + 11, 1)
    assert buf.tolist() == expect.tolist()
    assert tdiv(-7, 2) == -3 and trem(-7, 2) == -1


def test_shape_shared_with_counters_buffer_still_sorts_correctly():
    # The host may pass shape and counters as views of one stack; the axis
    # size then sits inside the counters' reach and is re-read per element.
    stack = np.zeros(40, np.int32)
    ptr = stack[:]
    rshape = stack[30:32]
    rshape[:] = [3, 31]
    s = np.array([31, 1], np.int64)
    rsp = np.array([5, 40, 2, 70, 33, 1, 64], np.int64)  # axis-1 keys < 10
    n = len(rsp)
    for d in (1,):
        ptr[: 10 + 1] = 0
        call(230, d=d, ptr=ptr, rnelem=n, rshape=rshape, rsp=rsp, s=s)
        keys = rsp % 31
        assert ptr[1:11].tolist() == np.bincount(keys, minlength=10).tolist()
        ptr[1:11] = np.cumsum(ptr[1:11])
        cur = np.arange(n, dtype=np.int32)
        tgt = np.full(n, -1, np.int32)
        call(232, curperm=cur, d=d, ptr=ptr, rnelem=n, rshape=rshape, rsp=rsp, s=s, tgtperm=tgt)
        assert tgt.tolist() == np.argsort(keys, kind="stable").tolist()
    assert rshape.tolist() == [3, 31]


@pytest.mark.parametrize("family", FAMILY_IDS)
def test_empty_pattern_reads_no_array(family):
    f = FAMILIES[family]
    ptr = np.full(5, 9, np.int32)
    rshape = np.array([4], np.int32)
    # Only the bucket steps touch ptr; the third family is given its
    # bucket count, the others the extent of axis 0 of rshape.
    shape = None if f.takes_nbucket else rshape
    f.step(f.count, d=0, ptr=None, n=0, rshape=shape, rsp=None, s=None)
    f.step(f.scatter, cur=None, d=0, ptr=None, n=0 if f.takes_nbucket else -1, rshape=shape, rsp=None, s=None,
           tgt=None)
    f.step(f.clear, ptr=ptr, **f.buckets(0, rshape, 4))
    f.step(f.prefix, ptr=ptr, **f.buckets(0, rshape, 4))
    assert ptr.tolist() == [0, 0, 0, 0, 0]
    f.step(f.identity, cur=None, n=0)


def test_axis_of_size_one_copies_the_permutation():
    rshape = np.array([1, 5], np.int32)
    rsp = np.array([3, 1, 4, 1, 0], np.int64)
    s = np.array([5, 1], np.int64)
    ptr = np.zeros(6, np.int32)
    cur = np.array([4, 2, 0, 1, 3], np.int32)
    tgt = np.full(5, -1, np.int32)
    run_pass(FIRST, 0, ptr, 5, rshape, rsp, s, cur, tgt)
    assert tgt.tolist() == cur.tolist()
    assert ptr[:2].tolist() == [5, 5]


@pytest.mark.parametrize("clear, prefix", [(229, 231), (250, 252)])
def test_clear_and_prefix_follow_the_axis_size(clear, prefix):
    ptr = np.full(4, 7, np.int32)
    call(clear, d=0, ptr=ptr, rshape=np.array([0, 2], np.int32))
    assert ptr.tolist() == [0, 7, 7, 7]
    call(prefix, d=0, ptr=ptr, rshape=np.array([0, 2], np.int32))
    assert ptr.tolist() == [0, 7, 7, 7]
    call(clear, d=1, ptr=ptr, rshape=np.array([0, -3], np.int32))
    assert ptr.tolist() == [0, 7, 7, 7]
    call(clear, d=1, ptr=ptr, rshape=np.array([0, 2], np.int32))
    assert ptr.tolist() == [0, 0, 0, 7]
    ptr[:] = [2, 3, 4, 5]
    call(prefix, d=1, ptr=ptr, rshape=np.array([0, 3], np.int32))
    assert ptr.tolist() == [2, 5, 9, 14]


def test_third_family_bucket_count_from_the_host():
    ptr = np.full(6, 7, np.int32)
    call(312, nbucket=-1, ptr=ptr)
    assert ptr.tolist() == [7] * 6
    call(312, nbucket=4, ptr=ptr)
    assert ptr.tolist() == [0, 0, 0, 0, 0, 7]
    # Counters above the axis size stay 0 and carry the total forward.
    rsp = np.array([2, 0, 2, 1], np.int64)
    call(313, d=0, ptr=ptr, rnelem=4, rshape=np.array([3], np.int32), rstrides=np.array([1], np.int64), sp=rsp)
    call(314, nbucket=4, ptr=ptr)
    assert ptr.tolist() == [0, 1, 2, 4, 4, 7]
    perm2 = np.full(4, -1, np.int32)
    call(315, d=0, perm=np.arange(4, dtype=np.int32), perm2=perm2, ptr=ptr, rnelem=4, rshape=np.array([3], np.int32),
         rstrides=np.array([1], np.int64), sp=rsp)
    assert perm2.tolist() == [1, 3, 0, 2]
    assert ptr.tolist() == [1, 2, 4, 4, 4, 7]


@pytest.mark.parametrize("kernel", [226, 248])
def test_largest_extent(kernel):
    shape = np.array([2, 7, 3], np.int32)
    assert call(kernel, init=0, nd=3, rshape=shape) == 7
    assert call(kernel, init=9, nd=3, rshape=shape) == 9
    assert call(kernel, init=-5, nd=0, rshape=None) == -5
    assert call(kernel, init=0, nd=1, rshape=shape) == 2


def test_largest_inner_extent_leaves_axis_zero_out():
    assert call(309, init=0, nd=3, rshape=np.array([9, 2, 4], np.int32)) == 4
    assert call(309, init=3, nd=1, rshape=np.array([100], np.int32)) == 3
    assert call(309, init=-1, nd=0, rshape=None) == -1
    assert call(309, init=5, nd=3, rshape=np.array([9, 2, 4], np.int32)) == 5


@pytest.mark.parametrize("family", FAMILY_IDS)
def test_strides(family):
    f = FAMILIES[family]
    s = np.array([-1, -1, 1], np.int64)
    f.step(f.strides, nd=3, rshape=np.array([2, 3, 4], np.int32), s=s)
    assert s.tolist() == [12, 4, 1]
    s = np.array([-1, -1, -1, 2], np.int64)
    f.step(f.strides, nd=4, rshape=np.array([5, 1 << 16, 1 << 16, 1 << 16], np.int32), s=s)
    assert s.tolist() == [1 << 49, 1 << 33, 1 << 17, 2]
    s = np.array([5], np.int64)
    f.step(f.strides, nd=1, rshape=np.array([3], np.int32), s=s)
    assert s.tolist() == [5]


@pytest.mark.parametrize("family", FAMILY_IDS)
def test_identity_permutation(family):
    f = FAMILIES[family]
    buf = np.full(8, I32_FILL, np.int32)
    f.step(f.identity, cur=buf[::2], n=3)
    assert buf.tolist() == [0, I32_FILL, 1, I32_FILL, 2, I32_FILL, I32_FILL, I32_FILL]


@pytest.mark.parametrize("count", [230, 251, 313])
@pytest.mark.parametrize(
    "stride, size",
    [(1, (1 << 31) - 1), (3, (1 << 30) + 1), ((1 << 31) + 11, 3 << 29), ((1 << 30) - 1, (1 << 31) - 2),
     (7, 46341), (1 << 20, (1 << 16) + 1)],
)
def test_count_keys_for_large_axis_sizes(count, stride, size):
    # Flat indexes whose axis coordinate is small although the quotient by
    # the stride spans many multiples of the axis size.
    rng = np.random.default_rng(size % 977 + stride % 31)
    top = ((1 << 63) - 1) // stride // size - 1
    m = rng.integers(0, top, 200, endpoint=True)
    r = rng.integers(0, 64, 200)
    t = rng.integers(0, stride, 200)
    x = np.array([(int(a) * size + int(b)) * stride + int(c) for a, b, c in zip(m, r, t)], np.int64)
    x[0] = (top * size + 63) * stride + stride - 1
    r[0] = 63
    ptr = np.zeros(65, np.int32)
    count_step(FAMILY_OF_COUNT[count], 0, ptr, len(x),
               np.array([size], np.int32), x, np.array([stride], np.int64))
    assert ptr.tolist() == [0] + np.bincount(r, minlength=64).tolist()


@pytest.mark.parametrize("family", FAMILY_IDS)
def test_sort_with_shape_counters_and_permutations_side_by_side_on_one_stack(family):
    # As a host lays them out on the int32 scratch stack: the shape, then
    # the counters, then the two permutations, each right behind the other.
    f = FAMILIES[family]
    shape = [3, 5, 4]
    n = 70
    rsp = np.random.default_rng(11).integers(0, 60, n).astype(np.int64)
    nb = 5
    stack = np.full(3 + nb + 1 + 2 * n + 2, I32_FILL, np.int32)
    rshape, ptr = stack[0:3], stack[3:3 + nb + 1]
    a, b = stack[4 + nb:4 + nb + n], stack[4 + nb + n:4 + nb + 2 * n]
    rshape[:] = shape
    s = row_major_strides(f, rshape)
    f.step(f.identity, cur=a, n=n)
    cur, tgt = a, b
    for d in (2, 1, 0):
        run_pass(f, d, ptr, n, rshape, rsp, s, cur, tgt, nb)
        cur, tgt = tgt, cur
    assert cur is b and np.array_equal(cur, np.argsort(rsp, kind="stable"))
    assert rshape.tolist() == shape and stack[-2:].tolist() == [I32_FILL] * 2


# Steps whose writes reach what they read: the axis size they divide by (a
# negative axis size, stride or flat index, or a cursor outside the target
# permutation) or the cursor they advance, with the arrays as views of one
# buffer.  Outside the host's protocol, but the steps still follow their
# element-by-element rule, every value read when the rule uses it.
COUNT_ALIASING = {
    "negative axis size, counters on the shape itself": dict(
        buf=[0, 0, -3, 0, 0, 0], rshape=(0, 3), ptr=0, d=2, rsp=[1, 1, 1, 4], s=[1, 1, 1]),
    "negative flat index counted below ptr[0], on the axis size": dict(
        buf=[0, 5] + [0] * 14, rshape=(0, 2), ptr=4, d=1, rsp=[-4, 7, 8], s=[5, 1]),
    "negative stride": dict(buf=[0, 5] + [0] * 14, rshape=(0, 2), ptr=4, d=1, rsp=[4, 7, 8], s=[5, -1]),
}

SCATTER_ALIASING = {
    "cursor outside the target permutation, on the axis size": dict(
        buf=[0, 4] + [0] * 10 + [-7, 0, 1, 2, 3] + [0] * 3, rshape=(0, 2), ptr=12, tgt=(8, 4), d=1,
        rsp=[5, 0, 6], s=[4, 1], cur=[1, 0, 2]),
    "negative flat index, its cursor is the axis size": dict(
        buf=[0, 4, 0, 0, 0, 1, 2, 3, 4] + [0] * 11, rshape=(0, 2), ptr=4, tgt=(12, 4), d=1,
        rsp=[-3, 5, 2], s=[4, 1], cur=[0, 1, 2]),
    # tgtperm[1] is ptr[2]: the cursor advances from what the write left.
    "target permutation over the counters": dict(
        buf=[5, 7, 1] + [0] * 9 + [3, 0], rshape=(12, 1), ptr=0, tgt=(1, 3), d=0,
        rsp=[2, 0, 1], s=[1], cur=[0, 1, 2]),
}


@pytest.mark.parametrize("family", FAMILY_IDS)
@pytest.mark.parametrize("case", list(COUNT_ALIASING))
def test_count_follows_its_rule_when_counters_reach_the_axis_size(family, case):
    c = COUNT_ALIASING[case]
    rsp, s = np.array(c["rsp"], np.int64), np.array(c["s"], np.int64)
    (ro, nd), po = c["rshape"], c["ptr"]
    got = np.array(c["buf"], np.int32)
    count_step(FAMILIES[family], c["d"], got[po:], len(rsp), got[ro:ro + nd], rsp, s)
    want = np.array(c["buf"], np.int32)
    count_rule(c["d"], Slots(want, po), len(rsp), Slots(want, ro), rsp, s)
    assert got.tolist() == want.tolist()


@pytest.mark.parametrize("family", FAMILY_IDS)
@pytest.mark.parametrize("case", list(SCATTER_ALIASING))
def test_scatter_follows_its_rule_when_writes_reach_its_operands(family, case):
    c = SCATTER_ALIASING[case]
    rsp, s = np.array(c["rsp"], np.int64), np.array(c["s"], np.int64)
    cur = np.array(c["cur"], np.int32)
    (ro, nd), po, (to, nt) = c["rshape"], c["ptr"], c["tgt"]
    got = np.array(c["buf"], np.int32)
    scatter_step(FAMILIES[family], cur, c["d"], got[po:], len(rsp), got[ro:ro + nd], rsp, s, got[to:to + nt])
    want = np.array(c["buf"], np.int32)
    scatter_rule(cur, c["d"], Slots(want, po), len(rsp), Slots(want, ro), rsp, s, Slots(want, to))
    assert got.tolist() == want.tolist()
