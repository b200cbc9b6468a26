"""Shapes brought to a common rank: the rank range over the operands, shapes
copied into a target array or a shape-table row and padded with trailing
axes of size 1 (checked against numpy's expand_dims of an array of that
shape, and the padded shapes against numpy's broadcast_shapes), and the
leading product."""
import numpy as np
import pytest

from support.ints import wrap32
from support.kernel_signatures import call
from support.stacks import I32_FILL


def padded(shape, nd):
    """numpy's shape of an array of `shape` with axes of size 1 appended up to nd."""
    return list(np.expand_dims(np.empty(shape), tuple(range(len(shape), nd))).shape)


# ------------------------------------------------------------ rank range

@pytest.mark.parametrize("nds, start, want", [
    ([2, 3, 1], (2, 2), (3, 1)),
    ([7], (4, 4), (4, 4)),  # n = 1: entry 0 is never read
    ([], (5, 6), (5, 6)),
])
def test_rank_range_examples(nds, start, want):
    arr = np.asarray(nds, np.int32)
    assert call(581, maxnd=start[0], minnd=start[1], n=len(nds), nds=arr) == want


def test_rank_range_folds_entries_one_on_against_numpy():
    rng = np.random.default_rng(581)
    for _ in range(20):
        n = int(rng.integers(2, 9))
        nds = rng.integers(0, 7, n).astype(np.int32)
        start = int(rng.integers(0, 7))
        # Entry 0 out of every range: it must not be read.
        nds[0] = 99 if rng.random() < 0.5 else -99
        got = call(581, maxnd=start, minnd=start, n=n, nds=nds)
        assert got == (max(start, int(nds[1:].max())), min(start, int(nds[1:].min())))


def test_rank_range_reads_a_strided_array():
    nds = np.asarray([0, 9, 4, 9, 1, 9], np.int32)[::2]  # (0, 4, 1)
    assert call(581, maxnd=2, minnd=2, n=3, nds=nds) == (4, 1)


# ------------------------------------------------------------ copy and pad into an array

def copy_pad(pair, s, nd, room):
    """The pair of kernels (copy, pad) writing s into a target of `room` slots."""
    target = np.full(room, I32_FILL, np.int32)
    src = np.asarray(s, np.int32)
    copy, pad = pair
    if copy == 582:
        assert call(582, s=src, shape=target) is None
        assert call(583, nd=nd, s=src, shape=target) is None
    else:
        assert call(copy, n=len(s), sh=src, shape=target) is None
        assert call(pad, nd=nd, pos=len(s), shape=target) is None
    return target


PAIRS = [pytest.param((582, 583), id="582-583"), pytest.param((591, 592), id="591-592"),
         pytest.param((593, 594), id="593-594")]


@pytest.mark.parametrize("pair", PAIRS)
@pytest.mark.parametrize("s, nd", [((4, 5), 4), ((3,), 1), ((), 3), ((2, 3, 4), 3), ((6, 1, 2), 5)])
def test_copy_then_pad_gives_numpy_padded_shape(pair, s, nd):
    target = copy_pad(pair, s, nd, nd + 2)
    assert target[:nd].tolist() == padded(s, nd)
    assert (target[nd:] == I32_FILL).all()


@pytest.mark.parametrize("pair", PAIRS)
@pytest.mark.parametrize("shapes", [
    [(3,), (3, 1, 4), (1, 2)],
    [(2, 5), (2,), ()],
    [(3,), (2,)],            # no common shape
    [(4, 1), (1, 4, 2)],
])
def test_padded_shapes_broadcast_like_their_arrays(pair, shapes):
    nd = max(len(s) for s in shapes)
    rows = [tuple(copy_pad(pair, s, nd, nd).tolist()) for s in shapes]
    arrays = [np.expand_dims(np.zeros(s), tuple(range(len(s), nd))) for s in shapes]
    try:
        want = np.broadcast(*arrays).shape
    except ValueError:
        with pytest.raises(ValueError):
            np.broadcast_shapes(*rows)
    else:
        assert np.broadcast_shapes(*rows) == want


@pytest.mark.parametrize("length, nd", [(3, 3), (4, 2)])
def test_pad_whose_source_is_long_enough_writes_nothing(length, nd):
    target = np.full(5, I32_FILL, np.int32)
    call(583, nd=nd, s=np.full(length, 7, np.int32), shape=target)
    call(592, nd=nd, pos=length, shape=target)
    call(594, nd=nd, pos=length, shape=target)
    assert (target == I32_FILL).all()


def test_pad_reads_only_the_length_of_its_source():
    target = np.full(4, I32_FILL, np.int32)
    call(583, nd=4, s=np.asarray([I32_FILL] * 1, np.int32), shape=target)
    assert target.tolist() == [I32_FILL, 1, 1, 1]
    target[:] = I32_FILL
    call(583, nd=2, s=None, shape=target)
    assert target.tolist() == [1, 1, I32_FILL, I32_FILL]


@pytest.mark.parametrize("copy", [591, 593])
def test_copy_of_n_entries_takes_n_not_the_source_length(copy):
    target = np.full(4, I32_FILL, np.int32)
    call(copy, n=2, sh=np.asarray([5, 6, 7], np.int32), shape=target)
    assert target.tolist() == [5, 6, I32_FILL, I32_FILL]
    call(copy, n=0, sh=np.asarray([8], np.int32), shape=target)
    call(copy, n=-3, sh=np.asarray([8], np.int32), shape=target)
    assert target.tolist() == [5, 6, I32_FILL, I32_FILL]


def test_copy_and_pad_through_strided_views():
    base = np.full(8, I32_FILL, np.int32)
    target = base[::2]
    call(582, s=np.asarray([4, 9, 5, 9], np.int32)[::2], shape=target)
    call(583, nd=4, s=np.asarray([0, 0], np.int32), shape=target)
    assert base.tolist() == [4, I32_FILL, 5, I32_FILL, 1, I32_FILL, 1, I32_FILL]


# ------------------------------------------------------------ shape table rows

@pytest.mark.parametrize("order", ["C", "F"])
def test_table_rows_get_numpy_padded_shapes(order):
    shapes = [(4, 5), (3,), (), (2, 3, 4, 5)]
    nd = 4
    table = np.asfortranarray(np.full((len(shapes) + 1, nd + 1), I32_FILL, np.int32)) if order == "F" else \
        np.full((len(shapes) + 1, nd + 1), I32_FILL, np.int32)
    for row, s in enumerate(shapes):
        shp = np.asarray(s, np.int32)
        assert call(584, row=row, shapes=table, shp=shp) is None
        assert call(585, row=row, nd=nd, shapes=table, shp=shp) is None
    for row, s in enumerate(shapes):
        assert table[row, :nd].tolist() == padded(s, nd)
    assert (table[:, nd] == I32_FILL).all() and (table[len(shapes)] == I32_FILL).all()


def test_table_row_padding_of_an_absent_source_fills_the_row():
    table = np.full((2, 3), I32_FILL, np.int32)
    call(585, row=1, nd=3, shapes=table, shp=None)
    assert table.tolist() == [[I32_FILL] * 3, [1, 1, 1]]
    call(585, row=0, nd=3, shapes=table, shp=np.zeros(3, np.int32))
    assert table[0].tolist() == [I32_FILL] * 3


# ------------------------------------------------------------ leading product

@pytest.mark.parametrize("shape, n, size", [
    ((2, 3, 4), 2, 1), ((2, 3, 4), 3, 5), ((2, 3, 4), 0, 7), ((5,), -1, 9),
    ((65536, 65536, 3), 2, 1), ((46341, 46341), 2, -1), ((0, 7), 2, 3),
])
def test_leading_product_matches_numpy_prod_wrapped(shape, n, size):
    arr = np.asarray(shape, np.int32)
    want = wrap32(size * int(np.prod(np.asarray(shape[:max(n, 0)], dtype=object), initial=1)))
    assert call(586, n=n, shape=arr, size=size) == want
