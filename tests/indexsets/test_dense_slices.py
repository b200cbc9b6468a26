"""Slices of dense int32 index arrays against numpy: strides of a shape,
flat offsets (ravel_multi_index), box sizes, and the box gather against
slicing a reshaped array."""
import numpy as np
import pytest

from support.ints import wrap32
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL, i32, i64


STRIDES = [
    (273, lambda nd, shape, s: dict(nd=nd, shape=shape, strides=s)),
    (322, lambda nd, shape, s: dict(nd=nd, shape=shape, stride=s)),
    (326, lambda nd, shape, s: dict(nd=nd, rshape=shape, rstride=s)),
]


@pytest.mark.parametrize("kernel, args", STRIDES)
@pytest.mark.parametrize("shape", [(2, 3, 4), (5,), (7, 1, 3, 2), (65536, 65536, 65536)])
def test_row_major_strides_match_numpy(kernel, args, shape):
    nd = len(shape)
    s = np.full(nd + 1, I64_FILL, np.int64)
    s[nd - 1] = 1
    call(kernel, **args(nd, i32(shape), s))
    if np.prod(shape, dtype=object) < 2**40:
        assert s[:nd].tolist() == [x // 8 for x in np.zeros(shape, np.int64).strides]
    assert s[:nd].tolist() == [int(np.prod(shape[k + 1:], dtype=object)) for k in range(nd)]
    assert s[nd] == I64_FILL
    # the preset last stride scales every other one and is only read
    s = np.full(nd, I64_FILL, np.int64)
    s[nd - 1] = 3
    call(kernel, **args(nd, i32(shape)[::-1][::-1], s[::-1][::-1]))
    assert s.tolist() == [3 * int(np.prod(shape[k + 1:], dtype=object)) for k in range(nd)]


@pytest.mark.parametrize("kernel, args", STRIDES)
def test_strides_of_one_axis_write_nothing(kernel, args):
    s = i64([I64_FILL, I64_FILL])
    call(kernel, **args(1, i32([9]), s))
    call(kernel, **args(0, None, s))
    assert s.tolist() == [I64_FILL, I64_FILL]


def test_flat_offset_matches_ravel_multi_index():
    shape = (3, 4, 5)
    strides = i64([20, 5, 1])
    rng = np.random.default_rng(0)
    for _ in range(20):
        idx = rng.integers(0, shape)
        want = int(np.ravel_multi_index(tuple(idx), shape))
        assert call(274, idxa=i32(idx), init=7, nd=3, strides=strides) == 7 + want
    assert call(274, idxa=i32([1, 2, 3]), init=0, nd=3, strides=i64([12, 4, 1])) == 23
    assert call(274, idxa=None, init=-4, nd=0, strides=None) == -4
    # 64-bit products, 32-bit running sum
    big = call(274, idxa=i32([3, 2**31 - 1]), init=5, nd=2, strides=i64([2**33 + 1, 2**20]))
    assert big == wrap32(5 + 3 * (2**33 + 1) + (2**31 - 1) * 2**20)


@pytest.mark.parametrize(
    "first, last, nd, size, want",
    [([1, 0, 2], [3, 4, 5], 3, 1, 24), ([1, 0], [3, 4], 1, 5, 10), ([0], [0], 1, 1, 0), ([], [], 0, 9, 9),
     ([0, 0], [65536, 65536], 2, 1, 0)],
)
def test_box_size(first, last, nd, size, want):
    assert call(275, firsta=i32(first), lasta=i32(last), nd=nd, size=size) == want


@pytest.mark.parametrize("kernel", [277, 278])
def test_shape_product_from_start(kernel):
    assert call(kernel, shape=i32([2, 3, 4]), start=5) == 120
    assert call(kernel, shape=None, start=-6) == -6
    assert call(kernel, shape=i32([65536, 65537]), start=1) == wrap32(65536 * 65537)


# ------------------------------------------------------------ the box gather

def gather(shape, first, last, nativeidxs, extra=3):
    box = tuple(slice(f, l) for f, l in zip(first, last))
    size = call(275, firsta=i32(first), lasta=i32(last), nd=len(shape), size=1)
    out = np.full(size + extra, I32_FILL, np.int32)
    call(276, firsta=i32(first), lasta=i32(last), nativeidxs=nativeidxs, nd=len(shape), shape=i32(shape),
         sliceidxs=out, slicesize=size)
    return box, out, size


def test_box_gather_reads_the_box_points_in_row_major_order():
    reads = np.arange(100, 106, dtype=np.int32)
    _, out, size = gather((2, 3), (0, 1), (2, 3), reads)
    assert size == 4 and out.tolist() == [101, 102, 104, 105] + [I32_FILL] * 3


@pytest.mark.parametrize("seed", range(16))
def test_box_gather_matches_numpy_slicing(seed):
    rng = np.random.default_rng(seed)
    nd = 1 + seed % 4
    shape = tuple(int(x) for x in rng.integers(1, 6, nd))
    first = [int(rng.integers(0, s)) for s in shape]
    last = [int(rng.integers(f + 1, s + 1)) for f, s in zip(first, shape)]
    n = int(np.prod(shape))
    native = rng.permutation(n).astype(np.int32) + 1000
    view = np.repeat(native, 2)[::2] if seed % 2 else native
    box, out, size = gather(shape, first, last, view)
    want = native.reshape(shape)[box].ravel()
    assert size == want.size
    assert out[:size].tolist() == want.tolist() and np.all(out[size:] == I32_FILL)


def test_box_gather_of_no_points_writes_nothing():
    out = np.full(4, I32_FILL, np.int32)
    call(276, firsta=i32([0, 1]), lasta=i32([2, 3]), nativeidxs=np.arange(6, dtype=np.int32), nd=2,
         shape=i32([2, 3]), sliceidxs=out, slicesize=0)
    assert out.tolist() == [I32_FILL] * 4


@pytest.mark.parametrize("nd", [0, -1, -5])
def test_box_gather_of_a_scalar_repeats_its_one_element(nd):
    # a shape without axes: no strides, offsets or counters to keep
    out = np.full(4, I32_FILL, np.int32)
    call(276, firsta=None, lasta=None, nativeidxs=i32([42, 7]), nd=nd, shape=None, sliceidxs=out, slicesize=3)
    assert out.tolist() == [42, 42, 42, I32_FILL]
