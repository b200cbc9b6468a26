"""Bound vectors of a domain and the 5-axis box, against numpy: flat
indexes through ravel_multi_index, box positions and orders through boolean
masks over np.indices of the same shape."""
import sys
import textwrap

import numpy as np
import pytest

from support.cells import TOP, Cell
from support.child import last_line
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL


def filled(n, fill=F64_FILL):
    return np.full(n, fill, np.float64)


def stacked_shape(shape, at=3):
    """The shape on an int32 stack at position `at`, filler around it."""
    ri32 = np.full(at + len(shape) + 2, I32_FILL, np.int32)
    ri32[at:at + len(shape)] = shape
    return ri32, at


def domain_bounds(bl, bu, *, bypass=0, domlb=None, domscalar=0, domsp=None, domub=None, nd=0, nelem=0,
                  ri32=None, shape=0):
    return call(70, bl=bl, bu=bu, bypass=bypass, domlb=domlb, domscalar=domscalar, domsp=domsp, domub=domub,
                nd=nd, nelem=nelem, ri32=ri32, shape=shape)


def listed_reference(bl, bu, flat, lo, up):
    """Listed entries written in order: a position named twice keeps the later values."""
    bl, bu = bl.copy(), bu.copy()
    for f, a, b in zip(flat, lo, up):
        bl[f], bu[f] = a, b
    return bl, bu


# ------------------------------------------------------------ bound vectors


@pytest.mark.parametrize("bypass, listed", [(0, False), (1, False), (0, True), (1, True)])
def test_scalar_pair_is_broadcast_whatever_else_is_given(bypass, listed):
    bl, bu = filled(7), filled(7)
    domsp = np.zeros((2, 2), np.int32) if listed else None
    assert domain_bounds(bl, bu, bypass=bypass, domlb=np.array([-1.5, 9.0]), domscalar=1, domsp=domsp,
                         domub=np.array([2.5, 9.0]), nd=2, nelem=5) is None
    np.testing.assert_array_equal(bl, [-1.5] * 5 + [F64_FILL] * 2)
    np.testing.assert_array_equal(bu, [2.5] * 5 + [F64_FILL] * 2)


def test_bypass_writes_and_reads_nothing():
    bl, bu = filled(4), filled(4)
    # No values, no shape: the bypass must not reach them.
    domain_bounds(bl, bu, bypass=1, domsp=np.zeros((3, 2), np.int32), nd=2, nelem=4)
    assert (bl == F64_FILL).all() and (bu == F64_FILL).all()


def test_dense_values_fill_nelem_entries():
    lo, up = np.arange(6.0), -np.arange(6.0) - 0.5
    bl, bu = filled(8), filled(8)
    domain_bounds(bl, bu, domlb=lo, domub=up, nelem=5)
    np.testing.assert_array_equal(bl, np.r_[lo[:5], [F64_FILL] * 3])
    np.testing.assert_array_equal(bu, np.r_[up[:5], [F64_FILL] * 3])


def test_listed_entries_of_a_small_shape():
    ri32, at = stacked_shape([2, 3])
    bl, bu = filled(6), filled(6)
    domain_bounds(bl, bu, domlb=np.array([5.0, 6.0]), domsp=np.array([[0, 2], [1, 0]], np.int32),
                  domub=np.array([7.0, 8.0]), nd=2, nelem=99, ri32=ri32, shape=at)
    want_l, want_u = filled(6), filled(6)
    want_l[[2, 3]], want_u[[2, 3]] = [5.0, 6.0], [7.0, 8.0]
    np.testing.assert_array_equal(bl, want_l)
    np.testing.assert_array_equal(bu, want_u)


@pytest.mark.parametrize("seed", range(12))
def test_listed_entries_against_ravel_multi_index(seed):
    rng = np.random.default_rng(seed)
    nd = int(rng.integers(1, 5))
    shape = rng.integers(1, 5, nd)
    size = int(np.prod(shape))
    L = int(rng.integers(0, 2 * size + 1))  # repeats included: the later entry wins
    rows = np.stack([rng.integers(0, s, L) for s in shape], axis=1).astype(np.int32)
    lo, up = rng.normal(size=L), rng.normal(size=L)
    ri32, at = stacked_shape(shape, int(rng.integers(0, 4)))
    bl, bu = filled(size + 2), filled(size + 2)
    domain_bounds(bl, bu, domlb=lo, domsp=rows, domub=up, nd=nd, nelem=0, ri32=ri32, shape=at)
    flat = np.ravel_multi_index(tuple(rows.T), tuple(shape)) if L else np.zeros(0, int)
    want_l, want_u = listed_reference(filled(size + 2), filled(size + 2), flat, lo, up)
    np.testing.assert_array_equal(bl, want_l)
    np.testing.assert_array_equal(bu, want_u)


def test_listed_entries_through_strided_views():
    base = np.zeros((6, 4), np.int32)
    rows = base[::2, ::2]  # 3 rows of 2 columns, neither axis contiguous
    rows[:] = [[1, 2], [0, 0], [1, 1]]
    ri32, at = stacked_shape([2, 3])
    bl, bu = filled(12), filled(12)
    domain_bounds(bl[::2], bu[::-2], domlb=np.arange(6.0)[::2], domsp=rows, domub=np.arange(3.0),
                  nd=2, nelem=0, ri32=ri32, shape=at)
    flat = np.ravel_multi_index(tuple(rows.T), (2, 3))
    want_l, want_u = listed_reference(filled(6), filled(6), flat, [0.0, 2.0, 4.0], [0.0, 1.0, 2.0])
    np.testing.assert_array_equal(bl[::2], want_l)
    np.testing.assert_array_equal(bu[::-2], want_u)
    assert (bl[1::2] == F64_FILL).all() and (bu[0::2] == F64_FILL).all()


@pytest.mark.parametrize("nd", [0, -1, -5])
def test_listed_entries_without_axes_all_land_on_flat_index_zero(nd):
    # No strides to compute and no scratch to take: every entry is element 0,
    # the last one's values stay.
    bl, bu = filled(3), filled(3)
    domain_bounds(bl, bu, domlb=np.array([1.0, 2.0, 3.0]), domsp=np.zeros((3, 0), np.int32),
                  domub=np.array([4.0, 5.0, 6.0]), nd=nd, nelem=3, ri32=None)
    np.testing.assert_array_equal(bl, [3.0, F64_FILL, F64_FILL])
    np.testing.assert_array_equal(bu, [6.0, F64_FILL, F64_FILL])


def test_listed_entries_without_axes_and_without_entries_write_nothing():
    bl, bu = filled(2), filled(2)
    domain_bounds(bl, bu, domlb=np.zeros(0), domsp=np.zeros((0, 0), np.int32), domub=np.zeros(0), nd=0)
    assert (bl == F64_FILL).all() and (bu == F64_FILL).all()


@pytest.mark.parametrize("seed", range(8))
def test_scattered_bound_against_numpy(seed):
    rng = np.random.default_rng(seed)
    nd = int(rng.integers(1, 5))
    shape = rng.integers(1, 5, nd)
    size = int(np.prod(shape))
    R = int(rng.integers(0, size + 1))
    rows = np.stack([rng.integers(0, s, R) for s in shape], axis=1).astype(np.int32)
    vals = rng.normal(size=R)
    stride = np.ones(nd, np.int32)
    stride[:-1] = np.cumprod(shape[::-1])[::-1][1:]
    b = filled(size + 1)
    call(105, b=b, dombnd=vals, domsp=rows, nd=nd, stride=stride)
    want = filled(size + 1)
    flat = np.ravel_multi_index(tuple(rows.T), tuple(shape)) if R else np.zeros(0, int)
    for f, v in zip(flat, vals):
        want[f] = v
    np.testing.assert_array_equal(b, want)


def test_scattered_bound_follows_the_hosts_strides():
    b = filled(20)
    call(105, b=b, dombnd=np.array([1.0, 2.0]), domsp=np.array([[1, 1], [2, 0]], np.int32), nd=2,
         stride=np.array([7, 3], np.int32))
    want = filled(20)
    want[[10, 14]] = [1.0, 2.0]
    np.testing.assert_array_equal(b, want)


def test_scattered_bound_without_table_writes_nothing():
    b = filled(3)
    call(105, b=b, dombnd=None, domsp=None, nd=2, stride=None)
    assert (b == F64_FILL).all()


@pytest.mark.parametrize("n, written", [(0, 0), (-3, 0), (1, 1), (4, 4)])
def test_zero_bounds(n, written):
    bnd = filled(5)
    call(82, bnd=bnd, n=n)
    np.testing.assert_array_equal(bnd, [0.0] * written + [F64_FILL] * (5 - written))


# ------------------------------------------------------------------ 5-axis box


def build_box(shape, axis1, axis2, preset=(1, 1, 1), stride4=1):
    n = shape[axis1]
    dim = np.array([preset[0], n, preset[1], n, preset[2]], np.int32)
    shape = np.asarray(shape, np.int32)
    call(78, axis=axis1, dim=dim, shape=shape)
    call(79, axis1=axis1, axis2=axis2, dim=dim, shape=shape)
    call(80, axis=axis2, dim=dim, nd=len(shape), shape=shape)
    stride = np.full(5, I32_FILL, np.int32)
    stride[4] = stride4
    call(81, dim=dim, stride=stride)
    return dim, stride


def box_cases(seeds=10):
    out = [((2, 3, 4, 3, 5), 1, 3), ((3, 3), 0, 1), ((2, 4, 4), 1, 2), ((4, 2, 4), 0, 2)]
    rng = np.random.default_rng(5)
    for _ in range(seeds):
        nd = int(rng.integers(2, 6))
        a1, a2 = sorted(rng.choice(nd, 2, replace=False))
        shape = list(rng.integers(1, 4, nd))
        shape[a2] = shape[a1] = int(rng.integers(1, 5))
        out.append((tuple(int(s) for s in shape), int(a1), int(a2)))
    return out


def test_box_of_the_five_axis_example():
    dim, stride = build_box((2, 3, 4, 3, 5), 1, 3)
    np.testing.assert_array_equal(dim, [2, 3, 4, 3, 5])
    np.testing.assert_array_equal(stride, [180, 60, 15, 5, 1])


@pytest.mark.parametrize("shape, axis1, axis2", box_cases())
def test_box_addresses_every_element_as_ravel_multi_index_does(shape, axis1, axis2):
    dim, stride = build_box(shape, axis1, axis2)
    np.testing.assert_array_equal(dim, [np.prod(shape[:axis1]), shape[axis1], np.prod(shape[axis1 + 1:axis2]),
                                        shape[axis2], np.prod(shape[axis2 + 1:])])
    idx = np.indices(shape).reshape(len(shape), -1)
    a = np.ravel_multi_index(idx[:axis1], shape[:axis1]) if axis1 else 0
    b = np.ravel_multi_index(idx[axis1 + 1:axis2], shape[axis1 + 1:axis2]) if axis2 > axis1 + 1 else 0
    e = np.ravel_multi_index(idx[axis2 + 1:], shape[axis2 + 1:]) if axis2 < len(shape) - 1 else 0
    box = a * stride[0] + idx[axis1] * stride[1] + b * stride[2] + idx[axis2] * stride[3] + e * stride[4]
    np.testing.assert_array_equal(box, np.ravel_multi_index(idx, shape))


def test_box_strides_scale_with_the_preset_innermost_stride():
    dim, stride = build_box((2, 3, 4, 3, 5), 1, 3, stride4=2)
    np.testing.assert_array_equal(stride, [360, 120, 30, 10, 2])


def test_box_strides_never_read_the_outermost_size():
    stride = np.array([0, 0, 0, 0, 1], np.int32)
    call(81, dim=np.array([I32_FILL, 3, 4, 3, 5], np.int32), stride=stride)
    np.testing.assert_array_equal(stride, [180, 60, 15, 5, 1])


@pytest.mark.parametrize("number, args", [
    (78, dict(axis=0)),
    (78, dict(axis=-2)),
    (79, dict(axis1=1, axis2=2)),
    (79, dict(axis1=3, axis2=1)),
    (80, dict(axis=2, nd=3)),
    (80, dict(axis=2**31 - 1, nd=3)),
])
def test_empty_segments_leave_the_box(number, args):
    dim = np.array([7, 3, 11, 3, 13], np.int32)
    call(number, dim=dim, shape=np.array([2, 3, 3], np.int32), **args)
    np.testing.assert_array_equal(dim, [7, 3, 11, 3, 13])


def test_box_segments_multiply_into_their_slots():
    # Slots not preset to 1 scale the products; slots 1 and 3 stay.
    dim, _ = build_box((2, 3, 4, 3, 5), 1, 3, preset=(10, -1, 3))
    np.testing.assert_array_equal(dim, [20, 3, -4, 3, 15])


def test_box_products_wrap_in_32_bits():
    shape = np.array([1 << 16, 1 << 16, 3, 2, 3], np.int32)
    dim = np.array([1, 2, 1, 2, 1], np.int32)
    call(78, axis=2, dim=dim, shape=shape)
    assert dim[0] == 0


SCRATCH_CHILD = textwrap.dedent(
    """
    import resource
    import numpy as np
    from support.kernel_signatures import call
    from support.stacks import F64_FILL

    bl, bu = np.full(2, F64_FILL), np.full(2, F64_FILL)
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
    try:  # listed entries: 2^30 int32 strides of scratch
        call(70, bl=bl, bu=bu, bypass=0, domlb=np.ones(1), domscalar=0, domsp=np.zeros((1, 1), np.int32),
             domub=np.ones(1), nd=1 << 30, nelem=0, ri32=None, shape=0)
        print("returned")
    except MemoryError:
        print("MemoryError", (bl == F64_FILL).all() and (bu == F64_FILL).all())
    """
)


@pytest.mark.slow  # a fresh interpreter
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_listed_entries_without_scratch_raise_memory_error():
    assert last_line(SCRATCH_CHILD, timeout=60) == "MemoryError True"


def test_shape_position_on_the_stack_wraps_in_32_bits():
    ri32 = Cell(np.int32, 3)  # every stack slot holds 3: shape (3, 3, 3)
    rows = np.array([[2, 1, 0], [0, 2, 2]], np.int32)
    bl, bu = filled(27), filled(27)
    domain_bounds(bl, bu, domlb=np.array([1.0, 2.0]), domsp=rows, domub=np.array([3.0, 4.0]), nd=3,
                  ri32=ri32.view, shape=TOP)
    flat = np.ravel_multi_index(tuple(rows.T), (3, 3, 3))
    want_l, want_u = listed_reference(filled(27), filled(27), flat, [1.0, 2.0], [3.0, 4.0])
    np.testing.assert_array_equal(bl, want_l)
    np.testing.assert_array_equal(bu, want_u)
