"""Shape products, result-shape copies, linearisation, flat-index splits and
index-list joins of the index sets, checked against numpy."""
import numpy as np
import pytest

from support.shapes_oracles import (
    S234,
    gaps_untouched,
    layouts,
    rng,
    select,
    shape_cases,
    spaced,
    wrapped_product32,
    wrapped_product64,
)
from support.ints import c_divmod, wrap32, wrap64
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL


def positive_shapes(count=60, max_nd=5, max_extent=6):
    g = rng()
    return [list(g.integers(1, max_extent + 1, size=g.integers(1, max_nd + 1))) for _ in range(count)]


# ------------------------------------------------------------- products

LEADING = [(146, "n"), (155, "n"), (159, "n"), (202, "count")]
BETWEEN = [(204, "axis", "limit"), (203, "axis", "end"), (156, "j", "limit"), (160, "j", "limit")]
AFTER_AXIS = [147, 157, 161]
WHOLE32 = [(189, "init"), (192, "start")]
WHOLE64 = [(166, "shape"), (284, "shape"), (292, "dims")]


@pytest.mark.parametrize("num,count_name", LEADING)
def test_leading_products_against_numpy(num, count_name):
    assert call(num, init=1, shape=np.array(S234, np.int32), **{count_name: 2}) == 6
    for shape in shape_cases():
        for count in range(-1, len(shape) + 1):
            for arr in layouts(shape):
                got = call(num, init=-3, shape=arr, **{count_name: count})
                assert got == wrapped_product32(-3, select(shape, 0, count))


@pytest.mark.parametrize("num,axis_name,limit_name", BETWEEN)
def test_products_between_axes_against_numpy(num, axis_name, limit_name):
    s = np.array([2, 3, 4, 5], np.int32)
    assert call(num, init=1, shape=s, **{axis_name: 0, limit_name: 3}) == 12
    assert call(num, init=1, shape=s, **{axis_name: 2, limit_name: 3}) == 1
    assert call(num, init=4, shape=s, **{axis_name: 3, limit_name: 0}) == 4
    for shape in shape_cases():
        for axis in range(-1, len(shape)):
            for limit in range(-1, len(shape) + 1):
                got = call(num, init=7, shape=spaced(shape)[0], **{axis_name: axis, limit_name: limit})
                assert got == wrapped_product32(7, select(shape, axis + 1, limit))


@pytest.mark.parametrize("num", AFTER_AXIS)
def test_products_after_an_axis(num):
    s = np.array(S234, np.int32)
    assert [call(num, init=1, j=j, shape=s) for j in (0, -1, 2, 5)] == [12, 24, 1, 1]
    # With 0 <= j < nd the product is numpy's row-major stride of axis j.
    shape = [3, 4, 2, 5]
    strides = [st // 8 for st in np.empty(shape).strides]
    assert [call(num, init=1, j=j, shape=np.array(shape, np.int32)) for j in range(4)] == strides
    for shape in shape_cases():
        for j in range(-1, len(shape) + 1):
            for arr in layouts(shape):
                assert call(num, init=-2, j=j, shape=arr) == wrapped_product32(-2, select(shape, j + 1, len(shape)))


@pytest.mark.parametrize("num,start_name", WHOLE32)
def test_whole_products_32(num, start_name):
    assert call(num, shape=None, **{start_name: 4}) == 4
    assert call(num, shape=np.array([2, 3], np.int32), **{start_name: 4}) == 24
    # 2^16 · 2^16 wraps to 0 in 32 bits.
    assert call(num, shape=np.array([65536, 65536], np.int32), **{start_name: 1}) == 0
    for shape in shape_cases():
        for arr in layouts(shape):
            assert call(num, shape=arr, **{start_name: 9}) == wrapped_product32(9, shape)


@pytest.mark.parametrize("num,shape_name", WHOLE64)
def test_whole_products_64(num, shape_name):
    def run(shape, start):
        return call(num, start=start, **{shape_name: shape})

    assert run(np.array([65536, 65536], np.int32), 1) == 2**32
    assert run(None, -5) == -5
    assert run(np.array([2**31 - 1, 2**31 - 1], np.int32), -1) == -((2**31 - 1) ** 2)
    # Beyond 64 bits the product wraps like numpy's int64.
    wide = [2**31 - 1] * 3 + [-7]
    assert run(np.array(wide, np.int32), 2**40) == wrapped_product64(2**40, wide)
    for shape in shape_cases():
        for arr in layouts(shape):
            assert run(arr, -(2**33)) == wrapped_product64(-(2**33), shape)


# ---------------------------------------------------------- shape copies


@pytest.mark.parametrize("num", [148, 152])
def test_copy_leading_axes(num):
    shape = np.array([2, 3, 4, 5], np.int32)
    for n in range(-1, 5):
        view, buf = spaced([I32_FILL] * 5)
        call(num, n=n, rshape=view, shape=shape)
        assert view.tolist() == select([2, 3, 4, 5], 0, n) + [I32_FILL] * (5 - max(n, 0))
        assert gaps_untouched(buf)
    call(num, n=0, rshape=None, shape=None)


def test_copy_axes_after():
    view, buf = spaced([I32_FILL] * 4)
    call(153, axis=0, n=3, rshape=view, shape=np.array(S234, np.int32))
    assert view.tolist() == [I32_FILL, 3, 4, I32_FILL] and gaps_untouched(buf)
    r = np.full(4, I32_FILL, np.int32)
    call(153, axis=2, n=2, rshape=r, shape=np.array(S234, np.int32))
    call(153, axis=-1, n=0, rshape=None, shape=None)
    assert (r == I32_FILL).all()


def test_insert_axis_matches_numpy():
    g = rng()
    for shape in positive_shapes():
        for a in range(-1, len(shape)):
            size = int(g.integers(1, 5))
            rshape, buf = spaced([I32_FILL] * (len(shape) + 2))
            src = np.array(shape, np.int32)
            call(148, n=a + 1, rshape=rshape, shape=src)
            rshape[a + 1] = size
            call(149, axis=a, rshape=rshape, shape=src)
            x = np.empty(shape)
            expected = np.repeat(np.expand_dims(x, a + 1), size, axis=a + 1).shape
            assert tuple(rshape[: len(shape) + 1]) == expected
            assert rshape[len(shape) + 1] == I32_FILL and gaps_untouched(buf)


def test_insert_axis_example():
    rshape = np.full(4, I32_FILL, np.int32)
    shape = np.array(S234, np.int32)
    call(148, n=1, rshape=rshape, shape=shape)
    rshape[1] = 7
    call(149, axis=0, rshape=rshape, shape=shape)
    assert rshape.tolist() == [2, 7, 3, 4]
    # Only the entries behind the new axis are written by the shifted copy.
    r = np.full(4, I32_FILL, np.int32)
    call(149, axis=0, rshape=r, shape=shape)
    assert r.tolist() == [I32_FILL, I32_FILL, 3, 4]


def test_remove_axis_matches_numpy():
    for shape in positive_shapes():
        for a in range(len(shape)):
            rshape, buf = spaced([I32_FILL] * len(shape))
            src = np.array(shape, np.int32)
            call(148, n=a, rshape=rshape, shape=src)
            call(154, axis=a, rshape=rshape, shape=src)
            expected = np.zeros(shape).sum(axis=a).shape
            assert tuple(rshape[: len(shape) - 1]) == expected
            assert rshape[len(shape) - 1] == I32_FILL and gaps_untouched(buf)


def test_remove_axis_example():
    rshape = np.full(3, I32_FILL, np.int32)
    shape = np.array(S234, np.int32)
    call(148, n=1, rshape=rshape, shape=shape)
    call(154, axis=1, rshape=rshape, shape=shape)
    assert rshape.tolist() == [2, 4, I32_FILL]
    # In place: removing axis 0 of a shape shifts it down by one.
    own = np.array([2, 3, 4, 5], np.int32)
    call(154, axis=0, rshape=own, shape=own)
    assert own.tolist() == [3, 4, 5, 5]


def test_identity_permutation64():
    view, buf = spaced([I64_FILL] * 4, np.int64)
    call(151, n=3, perm=view)
    assert view.tolist() == [0, 1, 2, I64_FILL] and gaps_untouched(buf)
    assert view.dtype == np.int64
    call(151, n=0, perm=None)
    call(151, n=-2, perm=None)


@pytest.mark.parametrize("shape", [[2, 3, 4], [3, 1, 2, 2], [6, 5, 4, 3, 2], [7]])
def test_int64_strides_match_numpy(shape):
    nd = len(shape)
    view, buf = spaced([I64_FILL] * (nd - 1) + [1, I64_FILL], np.int64)
    call(289, nd=nd, shape=np.array(shape, np.int32), st=view)
    assert view[:nd].tolist() == [s // 8 for s in np.empty(shape).strides]
    assert view[nd] == I64_FILL and gaps_untouched(buf)
    st = np.array([0, 0, 0, 1], np.int64)
    call(289, nd=4, shape=np.array([9, 1 << 16, 1 << 16, 1 << 16], np.int32), st=st)
    assert st.tolist() == [2**48, 2**32, 2**16, 1]


# ------------------------------------------------------- linearisation


def random_key(g, shape):
    return [int(g.integers(0, s)) for s in shape]


def test_forward_linearisation_matches_ravel_multi_index():
    g = rng()
    assert call(285, key=np.array([1, 2, 3], np.int32), prefix=1, shape=np.array(S234, np.int32)) == 23
    for shape in positive_shapes():
        key = random_key(g, shape)
        flat = int(np.ravel_multi_index(key, shape))
        for arr in layouts(key):
            assert call(285, key=arr, prefix=key[0], shape=spaced(shape)[0]) == flat
        # key[0] and shape[0] are never read.
        wild_key = np.array([-999] + key[1:], np.int32)
        wild_shape = np.array([0] + shape[1:], np.int32)
        assert call(285, key=wild_key, prefix=key[0], shape=wild_shape) == flat
        # A prefix holding the flat index of the outer axes continues it.
        m = int(g.integers(1, len(shape) + 1))
        outer = int(np.ravel_multi_index(key[:m], shape[:m]))
        assert call(285, key=np.array([0] + key[m:], np.int32), prefix=outer,
                    shape=np.array([0] + shape[m:], np.int32)) == flat


def test_forward_linearisation_edges():
    assert call(285, key=np.array([5], np.int32), prefix=17, shape=np.array([3], np.int32)) == 17
    assert call(285, key=None, prefix=-4, shape=None) == -4
    # 64-bit wrapping arithmetic.
    got = call(285, key=np.array([0, 3], np.int32), prefix=2**62, shape=np.array([0, 4], np.int32))
    assert got == wrap64(2**62 * 4 + 3) == 3


def first_fastest_index(coords, dims):
    """Linear index with the first coordinate fastest, read off a transposed
    reshaped arange: element coords of arange(N).reshape(dims reversed).T."""
    table = np.arange(int(np.prod(dims))).reshape(tuple(reversed(dims))).T
    return int(table[tuple(coords)])


@pytest.mark.parametrize("num", [316, 317])
def test_backward_linearisation_matches_numpy(num):
    g = rng()
    idx = np.array([1, 2, 9], np.int32)
    assert call(num, indexes=idx, init=1, nd=3, shape=np.array([9, 3, 4], np.int32)) == 19
    for shape in positive_shapes():
        nd = len(shape)
        # indexes[k] pairs with shape[k+1]; init is the coordinate of one more,
        # slowest, axis; indexes[nd-1] and shape[0] are never read.
        coords = random_key(g, shape[1:])
        init = int(g.integers(0, 4))
        indexes = coords + [-77]
        wild_shape = [-3] + shape[1:]
        got = call(num, indexes=spaced(indexes)[0], init=init, nd=nd, shape=np.array(wild_shape, np.int32))
        dims = shape[1:] + [init + 1]
        assert got == int(np.ravel_multi_index(coords + [init], dims, order="F"))
        assert got == first_fastest_index(coords + [init], dims)


@pytest.mark.parametrize("num", [316, 317])
def test_backward_linearisation_edges(num):
    assert call(num, indexes=None, init=42, nd=0, shape=None) == 42
    assert call(num, indexes=None, init=42, nd=1, shape=None) == 42
    assert call(num, indexes=None, init=42, nd=-5, shape=None) == 42
    got = call(num, indexes=np.array([5, 0], np.int32), init=2**62, nd=2, shape=np.array([0, 8], np.int32))
    assert got == wrap64(2**62 * 8 + 5)


# -------------------------------------------------------------- splits


def c_split(pos, shape):
    """Coordinates by repeated truncating division from the last axis."""
    coords = [0] * len(shape)
    for d in range(len(shape) - 1, 0, -1):
        pos, coords[d] = c_divmod(pos, shape[d])
    if shape:
        coords[0] = pos
    return coords


def signed_cases():
    g = rng()
    cases = [(-1, [2, 3]), (-23, S234), (-7, [5, -3]), (10, [4, -3]), (-(2**40) - 5, [7, 9, 11])]
    for _ in range(40):
        shape = [int(v) for v in g.choice([-5, -2, -1, 1, 2, 3, 7], size=g.integers(1, 5))]
        cases.append((int(g.integers(-(10**6), 10**6)), shape))
    return cases


# The two flat-index splits name their coordinate output differently.
SPLIT_OUT = {286: "dest", 288: "res"}


def split(num, out, pos, shape):
    return call(num, pos=pos, shape=shape, **{SPLIT_OUT[num]: out})


@pytest.mark.parametrize("num", [286, 288])
def test_split_matches_unravel_index(num):
    for shape in positive_shapes():
        size = int(np.prod(shape))
        for pos in {0, size - 1, size // 2, size // 3}:
            out, buf = spaced([I32_FILL] * (len(shape) + 1))
            split(num, out, pos, np.array(shape, np.int32))
            assert out[: len(shape)].tolist() == [int(c) for c in np.unravel_index(pos, shape)]
            assert out[len(shape)] == I32_FILL and gaps_untouched(buf)


@pytest.mark.parametrize("num", [286, 288])
def test_split_truncates_toward_zero(num):
    out = np.full(2, I32_FILL, np.int32)
    split(num, out, -1, np.array([2, 3], np.int32))
    assert out.tolist() == [0, -1]
    for pos, shape in signed_cases():
        out = np.full(len(shape), I32_FILL, np.int32)
        split(num, out, pos, np.array(shape, np.int32))
        expected = c_split(pos, shape)
        assert out.tolist() == [wrap32(c) for c in expected]
    # The outer coordinate keeps only its low 32 bits.
    out = np.full(1, I32_FILL, np.int32)
    split(num, out, 2**32 + 5, np.array([3], np.int32))
    assert out.tolist() == [5]


def test_split_of_an_empty_shape():
    dest = np.full(2, I32_FILL, np.int32)
    call(286, dest=dest, pos=7, shape=np.array([], np.int32))
    call(286, dest=dest, pos=7, shape=None)
    assert dest.tolist() == [I32_FILL, I32_FILL]
    call(286, dest=None, pos=7, shape=None)
    res = np.full(2, I32_FILL, np.int32)
    call(288, pos=9, res=res, shape=None)
    assert res.tolist() == [9, I32_FILL]
    call(288, pos=-11, res=res, shape=np.array([], np.int32))
    assert res.tolist() == [-11, I32_FILL]


def test_inner_coordinates_match_unravel_index():
    out = np.full(3, I32_FILL, np.int32)
    assert call(287, k=out, nd=3, pos=23, shape=np.array(S234, np.int32)) == 1
    assert out.tolist() == [I32_FILL, 2, 3]
    for shape in positive_shapes():
        size = int(np.prod(shape))
        wild = np.array([-9] + shape[1:], np.int32)  # shape[0] unread
        for pos in {0, size - 1, size // 2}:
            out, buf = spaced([I32_FILL] * len(shape))
            first = call(287, k=out, nd=len(shape), pos=pos, shape=wild)
            coords = [int(c) for c in np.unravel_index(pos, shape)]
            assert first == coords[0]
            assert out.tolist() == [I32_FILL] + coords[1:] and gaps_untouched(buf)
    for pos, shape in signed_cases():
        out = np.full(len(shape), I32_FILL, np.int32)
        first = call(287, k=out, nd=len(shape), pos=pos, shape=np.array(shape, np.int32))
        expected = c_split(pos, shape)
        assert first == expected[0] and out.tolist()[1:] == expected[1:]


def test_inner_coordinates_of_one_axis():
    out = np.full(2, I32_FILL, np.int32)
    assert call(287, k=out, nd=1, pos=-(2**40), shape=np.array([5, 5], np.int32)) == -(2**40)
    assert call(287, k=None, nd=0, pos=6, shape=None) == 6
    assert out.tolist() == [I32_FILL, I32_FILL]


def test_split_and_linearise_are_inverse():
    g = rng()
    for shape in positive_shapes(30):
        size = int(np.prod(shape))
        sh = np.array(shape, np.int32)
        for pos in g.integers(0, size, size=4):
            key = np.full(len(shape), I32_FILL, np.int32)
            call(286, dest=key, pos=int(pos), shape=sh)
            assert call(285, key=key, prefix=int(key[0]), shape=sh) == pos


# ---------------------------------------------------------------- joins


def test_join_two_lists_matches_concatenate():
    g = rng()
    for n1, n2 in [(2, 1), (0, 3), (4, 0), (0, 0), (5, 6)]:
        set1 = g.integers(-50, 50, size=n1).astype(np.int32)
        set2 = g.integers(-50, 50, size=n2).astype(np.int32)
        r, buf = spaced([I32_FILL] * (n1 + n2 + 1))
        call(290, r=r, set1=spaced(set1)[0])
        call(291, r=r, set1=set1[::-1].copy()[::-1], set2=spaced(set2)[0])
        assert r[: n1 + n2].tolist() == np.concatenate([set1, set2]).tolist()
        assert r[n1 + n2] == I32_FILL and gaps_untouched(buf)


def test_join_example_and_absent_first_list():
    r = np.full(4, I32_FILL, np.int32)
    set1, set2 = np.array([5, 6], np.int32), np.array([7], np.int32)
    call(290, r=r, set1=set1)
    call(291, r=r, set1=set1, set2=set2)
    assert r.tolist() == [5, 6, 7, I32_FILL]
    r = np.full(3, I32_FILL, np.int32)
    call(290, r=None, set1=None)
    call(291, r=r, set1=None, set2=set2)
    assert r.tolist() == [7, I32_FILL, I32_FILL]
    call(291, r=None, set1=set1, set2=None)
    # Only set1's length matters to the second copy, not its entries.
    r = np.full(3, I32_FILL, np.int32)
    call(291, r=r, set1=np.array([0, 0], np.int32), set2=set2)
    assert r.tolist() == [I32_FILL, I32_FILL, 7]


# ------------------------------------------------------------------ frame
