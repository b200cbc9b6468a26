"""Shape products, largest extents, row-major strides and the identity
permutation of the model, checked against numpy."""
import numpy as np
import pytest

from support.shapes_oracles import (
    BIG,
    S234,
    gaps_untouched,
    layouts,
    select,
    shape_cases,
    spaced,
    wrapped_product32,
)
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL, WorkStacks


WHOLE = [44, 53]
LEADING = [(48, "count"), (60, "count"), (63, "count"), (89, "count"), (90, "count"), (103, "n")]
BETWEEN = [(49, "limit"), (61, "limit"), (91, "limit"), (64, "end"), (65, "end")]
UNIT_STRIDES32 = [(43, "strides"), (52, "strides")]
PRESET_STRIDES32 = [(46, "strides"), (104, "stride"), (106, "stride")]


# ------------------------------------------------------------- products


@pytest.mark.parametrize("num", WHOLE)
def test_whole_product_against_numpy(num):
    for shape in shape_cases():
        for init in (1, 5, -7, 2**31 - 1):
            for arr in layouts(shape):
                assert call(num, init=init, shape=arr) == wrapped_product32(init, shape)


@pytest.mark.parametrize("num", WHOLE + [47])
def test_whole_products_of_absent_shape_give_init(num):
    assert call(num, init=9, shape=None) == 9


def test_product_after_first_axis():
    assert call(47, init=1, shape=np.array(S234, np.int32)) == 12
    assert call(47, init=3, shape=np.array([8], np.int32)) == 3
    for shape in shape_cases():
        for arr in layouts(shape):
            assert call(47, init=-5, shape=arr) == wrapped_product32(-5, shape[1:])


@pytest.mark.parametrize("num,count_name", LEADING)
def test_leading_products_against_numpy(num, count_name):
    for shape in shape_cases():
        for count in range(-2, len(shape) + 1):
            for arr in layouts(shape):
                got = call(num, init=3, shape=arr, **{count_name: count})
                assert got == wrapped_product32(3, select(shape, 0, count))
    # The two scalars stand in other orders in the twins: count 2, init 1.
    assert call(num, init=1, shape=np.array(S234, np.int32), **{count_name: 2}) == 6
    assert call(num, init=7, shape=None, **{count_name: 0}) == 7


@pytest.mark.parametrize("num,limit_name", BETWEEN)
def test_products_between_axes_against_numpy(num, limit_name):
    s = np.array(S234, np.int32)
    assert call(num, axis=0, init=5, shape=s, **{limit_name: 3}) == 60
    assert call(num, axis=2, init=5, shape=s, **{limit_name: 3}) == 5
    # An inverted range selects nothing; the largest axis does not wrap round.
    assert call(num, axis=2, init=5, shape=s, **{limit_name: 1}) == 5
    assert call(num, axis=2**31 - 1, init=5, shape=s, **{limit_name: 3}) == 5
    for shape in shape_cases():
        for axis in range(-1, len(shape)):
            for limit in range(-1, len(shape) + 1):
                arr = spaced(shape)[0]
                got = call(num, axis=axis, init=-2, shape=arr, **{limit_name: limit})
                assert got == wrapped_product32(-2, select(shape, axis + 1, limit))


def test_product_without_two_axes():
    s = np.array([2, 3, 4, 5], np.int32)
    assert call(77, axis1=1, axis2=3, count=4, init=1, shape=s) == 8
    assert call(77, axis1=1, axis2=1, count=4, init=1, shape=s) == 40
    assert call(77, axis1=-1, axis2=9, count=4, init=1, shape=s) == 120
    assert call(77, axis1=3, axis2=1, count=4, init=1, shape=s) == 8  # the two axes play the same role
    for shape in shape_cases():
        n = len(shape)
        for a1 in range(-1, n + 1):
            for a2 in (a1, 0, n - 1):
                for count in (n, n - 1):
                    kept = [shape[i] for i in range(max(count, 0)) if i not in (a1, a2)]
                    for arr in layouts(shape):
                        assert call(77, axis1=a1, axis2=a2, count=count, init=3,
                                    shape=arr) == wrapped_product32(3, kept)


@pytest.mark.parametrize("axis,expected", [(1, (2, 4, 24)), (0, (1, 12, 24)), (2, (6, 1, 24))])
def test_products_around_axis(axis, expected):
    assert call(96, axis=axis, before=1, beyond=1, entire=1, nd=3, shape=np.array(S234, np.int32)) == expected


def test_products_around_axis_against_numpy():
    for shape in shape_cases():
        nd = len(shape)
        for axis in range(-1, nd + 1):
            for arr in layouts(shape):
                got = call(96, axis=axis, before=2, beyond=-3, entire=5, nd=nd, shape=arr)
                assert got == (
                    wrapped_product32(2, select(shape, 0, axis)),
                    wrapped_product32(-3, select(shape, axis + 1, nd)),
                    wrapped_product32(5, shape),
                )
    # nd 0 selects nothing: the three start values come back unchanged.
    assert call(96, axis=0, before=2, beyond=3, entire=4, nd=0, shape=None) == (2, 3, 4)


def test_stack_shape_products():
    ws = WorkStacks()
    pos = ws.r.put_i32(S234)
    assert call(35, count=3, ri32=ws.ri32, rshape=pos) == 72
    assert call(35, count=0, ri32=ws.ri32, rshape=pos) == 0
    assert call(35, count=-4, ri32=ws.ri32, rshape=pos) == -4
    assert call(68, count=3, init=1, ri32=ws.ri32, rshape=pos) == 24
    assert call(68, count=2, init=5, ri32=ws.ri32, rshape=pos + 1) == 60
    assert call(68, count=0, init=5, ri32=ws.ri32, rshape=pos) == 5
    big = ws.r.put_i32(BIG)
    assert call(35, count=len(BIG), ri32=ws.ri32, rshape=big) == wrapped_product32(len(BIG), BIG)
    assert call(68, count=len(BIG), init=1, ri32=ws.ri32, rshape=big) == wrapped_product32(1, BIG)
    assert call(35, count=0, ri32=None, rshape=0) == 0 and call(68, count=0, init=4, ri32=None, rshape=0) == 4


def test_largest_extent():
    s = np.array([2, 7, 3], np.int32)
    assert call(55, init=0, nd=3, shape=s) == 7
    assert call(55, init=9, nd=3, shape=s) == 9
    assert call(55, init=4, nd=0, shape=None) == 4
    assert call(55, init=-5, nd=2, shape=np.array([-8, -6, 100], np.int32)) == -5  # only nd entries
    for shape in shape_cases():
        for nd in range(len(shape) + 1):
            for arr in layouts(shape):
                assert call(55, init=-10, nd=nd, shape=arr) == max([-10, *shape[:nd]])


# -------------------------------------------------------------- strides


def numpy_strides(shape):
    """Row-major strides in elements, as numpy lays out a C-order array."""
    return [s // 8 for s in np.empty(shape, np.int64).strides]


# numpy gives an empty array zero strides, so no extent here is 0.
STRIDE_SHAPES = [[2, 3, 4], [5], [3, 1, 2, 2], [1, 1], [6, 5, 4, 3, 2]]


@pytest.mark.parametrize("shape", STRIDE_SHAPES)
@pytest.mark.parametrize("last", [1, 2])
def test_int64_strides_match_numpy(shape, last):
    nd = len(shape)
    view, buf = spaced([I64_FILL] * (nd - 1) + [last] + [I64_FILL], np.int64)
    call(33, nd=nd, shape=np.array(shape, np.int32), strides=view)
    assert view[:nd].tolist() == [last * s for s in numpy_strides(shape)]
    assert view[nd] == I64_FILL and gaps_untouched(buf)


def test_int64_strides_edges():
    shape = np.array(S234, np.int32)
    st = np.array([I64_FILL, I64_FILL, 2], np.int64)
    call(33, nd=3, shape=shape, strides=st)
    assert st.tolist() == [24, 8, 2]
    st = np.array([5, 6, 7], np.int64)
    call(33, nd=1, shape=shape, strides=st)
    assert st.tolist() == [5, 6, 7]
    call(33, nd=0, shape=None, strides=None)
    # An empty axis zeroes the strides in front of it only.
    st = np.array([0, 0, 1], np.int64)
    call(33, nd=3, shape=np.array([4, 0, 3], np.int32), strides=st)
    assert st.tolist() == [0, 3, 1]
    # 64-bit strides: 2^16 · 2^16 · 2^16 would wrap to 0 in 32 bits.
    st = np.array([0, 0, 0, 1], np.int64)
    call(33, nd=4, shape=np.array([3, 1 << 16, 1 << 16, 1 << 16], np.int32), strides=st)
    assert st.tolist() == [2**48, 2**32, 2**16, 1]


@pytest.mark.parametrize("num,name", UNIT_STRIDES32)
@pytest.mark.parametrize("shape", STRIDE_SHAPES)
def test_unit_int32_strides_match_numpy(num, name, shape):
    nd = len(shape)
    view, buf = spaced([I32_FILL] * (nd + 1))
    call(num, nd=nd, shape=np.array(shape, np.int32), **{name: view})
    assert view[:nd].tolist() == numpy_strides(shape)
    assert view[nd] == I32_FILL and gaps_untouched(buf)


@pytest.mark.parametrize("num,name", PRESET_STRIDES32)
@pytest.mark.parametrize("shape", STRIDE_SHAPES)
def test_preset_int32_strides_match_numpy(num, name, shape):
    nd = len(shape)
    view, buf = spaced([I32_FILL] * (nd - 1) + [3, I32_FILL])
    call(num, nd=nd, shape=np.array(shape, np.int32), **{name: view})
    assert view[:nd].tolist() == [3 * s for s in numpy_strides(shape)]
    assert view[nd] == I32_FILL and gaps_untouched(buf)


@pytest.mark.parametrize("num,name", UNIT_STRIDES32 + PRESET_STRIDES32)
def test_int32_strides_wrap(num, name):
    shape = [5, 1 << 16, 1 << 16, 3]
    st = np.array([0, 0, 0, 1], np.int32)
    call(num, nd=4, shape=np.array(shape, np.int32), **{name: st})
    # 32-bit products: 3·2^16·2^16 wraps to 0 exactly as numpy's int32 does.
    expected = np.cumprod(np.array([1, 3, 1 << 16, 1 << 16], np.int32), dtype=np.int32)[::-1]
    assert st.tolist() == expected.tolist() == [0, 3 << 16, 3, 1]


def test_int32_strides_small_nd():
    for num, name in UNIT_STRIDES32:
        st = np.array([7, 7], np.int32)
        call(num, nd=1, shape=np.array([9], np.int32), **{name: st})
        assert st.tolist() == [1, 7]
        call(num, nd=0, shape=None, **{name: None})
    for num, name in PRESET_STRIDES32:
        st = np.array([7, 7], np.int32)
        call(num, nd=1, shape=np.array([9], np.int32), **{name: st})
        assert st.tolist() == [7, 7]


def test_strides_turn_multi_indexes_into_flat_indexes():
    shape = [3, 4, 2, 5]
    st32 = np.zeros(4, np.int32)
    st64 = np.array([0, 0, 0, 1], np.int64)
    call(43, nd=4, shape=np.array(shape, np.int32), strides=st32)
    call(33, nd=4, shape=np.array(shape, np.int32), strides=st64)
    coords = np.array(np.unravel_index(np.arange(120), shape)).T
    assert np.array_equal(coords @ st32, np.ravel_multi_index(coords.T, shape))
    assert np.array_equal(coords @ st64, np.arange(120))


# ------------------------------------------------------------ permutation


def test_identity_permutation():
    view, buf = spaced([I32_FILL] * 5)
    call(56, curperm=view, n=4)
    assert view.tolist() == [0, 1, 2, 3, I32_FILL] and gaps_untouched(buf)
    call(56, curperm=None, n=0)
    call(56, curperm=None, n=-3)
    # It is the order numpy's stable sort gives an already sorted key.
    perm = np.full(6, I32_FILL, np.int32)
    call(56, curperm=perm, n=6)
    assert np.array_equal(perm, np.argsort(np.zeros(6), kind="stable"))


# ------------------------------------------------------------------ frame
