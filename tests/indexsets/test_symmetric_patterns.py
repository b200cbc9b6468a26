"""Symmetric patterns: the position map of a packed int32 list, the
symmetric completion of a sparse pattern (size pass, builds with and
without values) followed by the coordinate sort, the widening copies and
the 5-axis box steps, against numpy masks, triu_indices and products."""
import numpy as np
import pytest

from support.indexsets_sort import FIRST, coordinate_sort
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL

POSITION_MAPS = [196, 206]
SIZES = [197, 199, 207, 209]
BUILDS_WITH_VALUES = [198, 208]
BUILDS = [200, 210]

INT32_MAX = 2**31 - 1


# ----------------------------------------------------------- position map

@pytest.mark.parametrize("kernel", POSITION_MAPS)
@pytest.mark.parametrize("d", [1, 2, 3, 4, 7])
def test_position_map_matches_triu_indices_mirrored(kernel, d):
    t = d * (d + 1) // 2
    rng = np.random.default_rng(d)
    idxs = rng.integers(-5, 1000, t + 6).astype(np.int32)
    idxs[2] = INT32_MAX  # plus one is formed in 64 bits
    idxs[3] = -1  # becomes 0
    idxs.setflags(write=False)
    pos = 2
    ridxs = np.full(d * d + 3, I64_FILL)
    assert call(kernel, d=d, idxs=idxs, pos=pos, ridxs=ridxs) == pos + t
    expect = np.zeros((d, d), np.int64)
    i, j = np.triu_indices(d)
    expect[i, j] = idxs[pos:pos + t].astype(np.int64) + 1
    expect[j, i] = idxs[pos:pos + t].astype(np.int64) + 1
    assert ridxs[: d * d].reshape(d, d).tolist() == expect.tolist()
    assert (ridxs[d * d:] == I64_FILL).all()


@pytest.mark.parametrize("kernel", POSITION_MAPS)
def test_position_map_worked_example_and_empty_matrix(kernel):
    ridxs = np.full(9, I64_FILL)
    assert call(kernel, d=3, idxs=np.arange(10, 16, dtype=np.int32), pos=0, ridxs=ridxs) == 6
    assert ridxs.reshape(3, 3).tolist() == [[11, 12, 13], [12, 14, 15], [13, 15, 16]]
    for d in (0, -4):
        ridxs = np.full(3, I64_FILL)
        assert call(kernel, d=d, idxs=None, pos=7, ridxs=ridxs) == 7
        assert (ridxs == I64_FILL).all()


def test_position_map_at_the_largest_value_does_not_wrap():
    ridxs = np.full(1, I64_FILL)
    call(196, d=1, idxs=np.array([INT32_MAX], np.int32), pos=0, ridxs=ridxs)
    assert ridxs[0] == 2**31


# ---------------------------------------------------- symmetric completion

def lower_pattern(rng, n, density):
    """A sorted pattern of n×n flat indexes on or below the diagonal."""
    mask = np.tril(rng.random((n, n)) < density)
    return np.flatnonzero(mask).astype(np.int64), mask


def complete(d, sp, idxs=None, size_kernel=197, build=198, build_plain=200):
    """The host's completion: size pass from 0, build with values (or without),
    the written slots checked against the reserved room."""
    count = call(size_kernel, d=d, rnelem=0, sp=sp)
    rsp = np.full(count + 3, I64_FILL)
    if idxs is None:
        call(build_plain, d=d, rsp=rsp, sp=sp)
        ridxs = None
    else:
        ridxs = np.full(count + 3, I64_FILL)
        call(build, d=d, idxs=idxs, ridxs=ridxs, rsp=rsp, sp=sp)
        assert (ridxs[count:] == I64_FILL).all()
    assert (rsp[count:] == I64_FILL).all()
    return count, rsp[:count], None if ridxs is None else ridxs[:count]


@pytest.mark.parametrize("size_kernel, build, build_plain", list(zip(SIZES[:2], BUILDS_WITH_VALUES, BUILDS)))
@pytest.mark.parametrize("n, density", [(3, 0.7), (4, 0.5), (6, 0.3), (9, 0.8), (5, 1.0), (1, 1.0)])
def test_completion_then_sort_gives_the_symmetric_pattern(size_kernel, build, build_plain, n, density):
    rng = np.random.default_rng(n * 10 + int(density * 10))
    sp, mask = lower_pattern(rng, n, density)
    idxs = rng.integers(-1, 10**6, len(sp)).astype(np.int32)
    sp.setflags(write=False)  # the completion only reads its source
    idxs.setflags(write=False)
    count, rsp, ridxs = complete(n, sp, idxs, size_kernel, build, build_plain)
    full = mask | mask.T
    assert count == full.sum()
    perm, _, _ = coordinate_sort(FIRST, (n, n), rsp)
    assert rsp[perm].tolist() == np.flatnonzero(full).tolist()
    values = np.zeros((n, n), np.int64)
    values[mask] = idxs
    values = np.where(mask, values, values.T) + 1
    assert ridxs[perm].tolist() == values[full].tolist()
    _, plain, _ = complete(n, sp, None, size_kernel, build, build_plain)
    assert plain.tolist() == rsp.tolist()


@pytest.mark.parametrize("build", BUILDS_WITH_VALUES)
def test_completion_puts_each_mirror_right_behind_its_source(build):
    sp = np.array([1, 4, 7, 0, 6], np.int64)  # 3×3: (0,1) (1,1) (2,1) (0,0) (2,0)
    idxs = np.array([7, 8, 9, 10, 11], np.int32)
    rsp, ridxs = np.full(8, I64_FILL), np.full(8, I64_FILL)
    call(build, d=3, idxs=idxs, ridxs=ridxs, rsp=rsp, sp=sp)
    assert rsp.tolist() == [1, 3, 4, 7, 5, 0, 6, 2]
    assert ridxs.tolist() == [8, 8, 9, 10, 10, 11, 12, 12]


@pytest.mark.parametrize("n", [3, 4, 7])
def test_completion_layout_against_numpy_mirrored_flat_indexes(n):
    # Any pattern inside n×n, in any order: each source is followed by the
    # flat index of its transposed coordinates unless it is on the diagonal.
    rng = np.random.default_rng(n)
    sp = rng.permutation(n * n)[: n * n // 2].astype(np.int64)
    r, c = np.unravel_index(sp, (n, n))
    mirrors = np.ravel_multi_index((c, r), (n, n))
    expect = [v for x, m, rr, cc in zip(sp, mirrors, r, c) for v in ((x,) if rr == cc else (x, m))]
    count, rsp, ridxs = complete(n, sp, np.arange(len(sp), dtype=np.int32))
    assert count == len(expect) and rsp.tolist() == expect
    assert ridxs.tolist() == [i + 1 for i, rr, cc in zip(range(len(sp)), r, c) for _ in range(1 if rr == cc else 2)]


def test_completion_worked_examples():
    assert call(197, d=3, rnelem=5, sp=np.array([0, 1, 4, 5], np.int64)) == 11
    rsp, ridxs = np.full(4, I64_FILL), np.full(4, I64_FILL)
    call(198, d=3, idxs=np.array([7, 8], np.int32), ridxs=ridxs, rsp=rsp, sp=np.array([1, 4], np.int64))
    assert rsp.tolist() == [1, 3, 4, I64_FILL] and ridxs.tolist() == [8, 8, 9, I64_FILL]
    plain = np.full(4, I64_FILL)
    call(200, d=3, rsp=plain, sp=np.array([1, 4], np.int64))
    assert plain.tolist() == rsp.tolist()


@pytest.mark.parametrize(
    "d, sp, count, written",
    [
        # Outside the 3×3 array: row 4 ≠ column 0, so the mirror 4 follows.
        (3, [12], 2, [12, 4]),
        (3, [9, 10, 11], 6, [9, 3, 10, 6, 11, 9]),
        # Negative flat indexes divide with truncation: -4 -> (-1, -1) diagonal.
        (3, [-4, -1], 3, [-4, -1, -3]),
        # No positive size: everything counts as diagonal, nothing is divided.
        (0, [0, 5, -3], 3, [0, 5, -3]),
        (-2, [1, 2], 2, [1, 2]),
        (1, [0, 1, 2], 5, [0, 1, 1, 2, 2]),
    ],
)
def test_size_pass_counts_exactly_what_the_builds_write(d, sp, count, written):
    sp = np.array(sp, np.int64)
    idxs = np.arange(len(sp), dtype=np.int32)
    for size in SIZES:
        assert call(size, d=d, rnelem=0, sp=sp) == count
    for build in BUILDS_WITH_VALUES:
        rsp, ridxs = np.full(count + 2, I64_FILL), np.full(count + 2, I64_FILL)
        call(build, d=d, idxs=idxs, ridxs=ridxs, rsp=rsp, sp=sp)
        assert rsp.tolist() == written + [I64_FILL] * 2
        assert (ridxs[count:] == I64_FILL).all() and (ridxs[:count] >= 1).all()
    for build in BUILDS:
        rsp = np.full(count + 2, I64_FILL)
        call(build, d=d, rsp=rsp, sp=sp)
        assert rsp.tolist() == written + [I64_FILL] * 2


def test_completion_values_are_formed_in_64_bits():
    rsp, ridxs = np.full(2, I64_FILL), np.full(2, I64_FILL)
    call(198, d=2, idxs=np.array([INT32_MAX], np.int32), ridxs=ridxs, rsp=rsp, sp=np.array([1], np.int64))
    assert rsp.tolist() == [1, 2] and ridxs.tolist() == [2**31, 2**31]


def test_completion_without_pattern():
    for size in SIZES:
        assert call(size, d=3, rnelem=9, sp=None) == 9
    for build in BUILDS_WITH_VALUES:
        call(build, d=3, idxs=None, ridxs=None, rsp=None, sp=None)
    for build in BUILDS:
        call(build, d=3, rsp=None, sp=None)


def test_size_pass_count_wraps_in_32_bits():
    assert call(197, d=3, rnelem=INT32_MAX, sp=np.array([1], np.int64)) == -(2**31) + 1


# --------------------------------------------------------- widening copies

@pytest.mark.parametrize("kernel", [211, 212])
def test_widening_copies_sign_extend_every_element(kernel):
    src = np.array([0, -1, INT32_MAX, -(2**31), 17, -5], np.int32)
    out = np.full(14, I64_FILL)
    call(kernel, nativeidxs=src[::-1], r=out[::2])
    assert out[:12:2].tolist() == src[::-1].astype(np.int64).tolist()
    assert (out[1::2] == I64_FILL).all() and out[12] == I64_FILL
    call(kernel, nativeidxs=None, r=out)  # absent: nothing is done
    assert out[1] == I64_FILL


# --------------------------------------------------------- 5-axis box steps

@pytest.mark.parametrize(
    "shape, axis1, axis2",
    [((2, 3, 4, 3, 5), 1, 3), ((3, 3), 0, 1), ((4, 2, 2), 1, 2), ((2, 3, 5, 7, 3, 2, 2), 1, 4), ((5, 1, 5), 0, 2)],
)
@pytest.mark.parametrize("stride4", [1, 3])
def test_box_sizes_and_strides_view_the_array_as_five_axes(shape, axis1, axis2, stride4):
    n = shape[axis1]
    shp = np.array(shape, np.int32)
    dim = np.array([1, n, 1, n, 1], np.int32)
    call(279, axis=axis1, dim=dim, shape=shp)
    call(280, axis1=axis1, axis2=axis2, dim=dim, shape=shp)
    call(281, axis=axis2, dim=dim, nd=len(shape), shape=shp)
    five = (int(np.prod(shape[:axis1])), n, int(np.prod(shape[axis1 + 1:axis2])), n, int(np.prod(shape[axis2 + 1:])))
    assert tuple(dim) == five
    stride = np.array([I32_FILL] * 4 + [stride4], np.int32)
    call(282, dim=dim, stride=stride)
    assert tuple(stride) == tuple(s // 8 * stride4 for s in np.zeros(five, np.int64).strides)
    # Box coordinates address the array as numpy's reshape does.
    a = np.arange(int(np.prod(shape))).reshape(five)
    coord = (five[0] - 1, n - 1, five[2] // 2, 0, five[4] - 1)
    if stride4 == 1:
        assert int(np.dot(coord, stride)) == a[coord]


def test_box_worked_example_and_ranges_that_select_nothing():
    shape = np.array([2, 3, 4, 3, 5], np.int32)
    dim = np.array([1, 3, 1, 3, 1], np.int32)
    call(279, axis=1, dim=dim, shape=shape)
    call(280, axis1=1, axis2=3, dim=dim, shape=shape)
    call(281, axis=3, dim=dim, nd=5, shape=shape)
    stride = np.array([0, 0, 0, 0, 1], np.int32)
    call(282, dim=dim, stride=stride)
    assert dim.tolist() == [2, 3, 4, 3, 5] and stride.tolist() == [180, 60, 15, 5, 1]
    dim = np.array([1, 3, 1, 3, 1], np.int32)
    call(279, axis=0, dim=dim, shape=shape)
    call(280, axis1=1, axis2=2, dim=dim, shape=shape)
    call(281, axis=4, dim=dim, nd=5, shape=shape)
    call(280, axis1=INT32_MAX, axis2=INT32_MAX, dim=dim, shape=None)
    call(281, axis=INT32_MAX, dim=dim, nd=INT32_MAX, shape=None)
    assert dim.tolist() == [1, 3, 1, 3, 1]


def test_box_sizes_multiply_into_the_preset_slots_in_32_bits():
    shape = np.array([65536, 65536, 3, 7, 3, 2], np.int32)
    dim = np.array([5, 3, 2, 3, 10], np.int32)
    call(279, axis=2, dim=dim, shape=shape)  # 5 · 2^32 wraps to 0
    call(280, axis1=2, axis2=4, dim=dim, shape=shape)
    call(281, axis=4, dim=dim, nd=6, shape=shape)
    assert dim.tolist() == [0, 3, 14, 3, 20]


