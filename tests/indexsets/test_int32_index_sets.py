"""Slices and searches of int32 index sets against numpy: box slices by
decoding against slicing a reshaped array, one-dimensional slices against a
boolean mask, the forward search against searchsorted; the dense box slice's
walk over the box against an exact model of the element-by-element decoding
walk, byte for byte."""
import numpy as np
import pytest

from support.cells import TOP, Cell
from support.ints import c_divmod, wrap32
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL, i32, i64


def row_major(shape):
    return i64([int(np.prod(shape[k + 1:], dtype=np.int64)) for k in range(len(shape))])


# ------------------------------------------------------------------- search

SEARCHES = [318, 319]


@pytest.mark.parametrize("kernel", SEARCHES)
def test_forward_search_matches_searchsorted(kernel):
    sp = i64([2, 5, 9])
    for flat, pos, want in [(5, 0, 1), (6, 0, 2), (10, 0, 3), (1, 0, 0), (7, 3, 3), (-9, 3, 3), (5, 2, 2)]:
        assert call(kernel, flat=flat, pos=pos, sp=sp) == want
    assert call(kernel, flat=4, pos=6, sp=None) == 6
    rng = np.random.default_rng(5)
    sp = np.unique(rng.integers(0, 200, 60)).astype(np.int64)
    for flat in rng.integers(-5, 210, 40):
        for pos in (0, 7, len(sp) - 1, len(sp), len(sp) + 4):
            want = max(pos, int(np.searchsorted(sp, flat, side="left"))) if pos <= len(sp) else pos
            assert call(kernel, flat=int(flat), pos=pos, sp=sp) == want
            assert call(kernel, flat=int(flat), pos=pos, sp=np.repeat(sp, 3)[::3]) == want


def test_wide_flat_index_is_compared_in_full():
    sp = i64([1, 2**32, 2**32 + 5])
    assert call(318, flat=2**32 + 1, pos=0, sp=sp) == 2
    assert call(319, flat=2**31 - 1, pos=0, sp=sp) == 1  # widened, not truncated
    assert call(319, flat=-2**31, pos=0, sp=i64([-2**31 - 1, -2**31])) == 1


@pytest.mark.parametrize("kernel", SEARCHES)
@pytest.mark.parametrize("pos", [-1, -2, -2**31])
def test_forward_search_never_reads_before_the_array(kernel, pos):
    # the two entries before the array are below flat: a scan that read
    # them would move on to position 0 or beyond
    buf = i64([0, 0, 3, 8])
    assert call(kernel, flat=5, pos=pos, sp=buf[2:]) == pos
    assert call(kernel, flat=5, pos=pos, sp=i64([])) == pos


# -------------------------------------------------------- flat indexes out

def test_flat_indexes_written_out():
    dest = np.full(7, I64_FILL, np.int64)
    call(321, dest=dest, nidxs=np.zeros(4, np.int32), pos=2, sp=None)
    assert dest.tolist() == [I64_FILL, I64_FILL, 0, 1, 2, 3, I64_FILL]
    dest[:] = I64_FILL
    sp = i64([3, 2**40, 11])
    call(321, dest=dest[::-1], nidxs=None, pos=1, sp=sp)
    assert dest[::-1].tolist() == [I64_FILL, 3, 2**40, 11, I64_FILL, I64_FILL, I64_FILL]
    dest[:] = I64_FILL
    call(321, dest=dest, nidxs=np.zeros(4, np.int32), pos=0, sp=i64([]))  # given but empty: nothing
    assert dest.tolist() == [I64_FILL] * 7


def test_copies_and_counts():
    dst = np.full(6, I32_FILL, np.int32)
    call(330, dst=dst, nidxs=i32([4, 5, 6]), pos=2)
    assert dst.tolist() == [I32_FILL, I32_FILL, 4, 5, 6, I32_FILL]
    call(330, dst=dst, nidxs=None, pos=0)
    assert dst.tolist() == [I32_FILL, I32_FILL, 4, 5, 6, I32_FILL]
    assert call(323, init=2, n=2, rshape=i32([3, 5, 7])) == 30
    assert call(323, init=2, n=0, rshape=None) == 2


@pytest.mark.parametrize("layout", ["C", "F"])
def test_lists_into_tables(layout):
    col = np.full((4, 2), I32_FILL, np.int32, order=layout)
    call(331, idxs=col, indexes=i32([7, 8, 9]))
    assert col[:, 0].tolist() == [7, 8, 9, I32_FILL] and np.all(col[:, 1] == I32_FILL)
    row = np.full((2, 4), I32_FILL, np.int32, order=layout)
    call(332, idxs=row, indexes=i32([7, 8, 9]))
    assert row[0].tolist() == [7, 8, 9, I32_FILL] and np.all(row[1] == I32_FILL)


# ------------------------------------------------------ one-dimensional slice

def range_slice(sp, nidxs, start, stop, count=0):
    n = call(328, count=count, sp=sp, start=start, stop=stop)
    rn = np.full(n + 2, I32_FILL, np.int32)
    rsp = np.full(n + 2, I64_FILL, np.int64)
    end = call(329, count=count, nidxs=nidxs, rnidxs=rn, rsp=rsp, sp=sp, start=start, stop=stop)
    return n, end, rn, rsp


def test_range_slice_of_a_small_set():
    n, end, rn, rsp = range_slice(i64([1, 4, 6, 9]), i32([10, 11, 12, 13]), 4, 9)
    assert n == end == 2
    assert rn.tolist() == [11, 12, I32_FILL, I32_FILL] and rsp.tolist() == [0, 2, I64_FILL, I64_FILL]


@pytest.mark.parametrize("seed", range(8))
def test_range_slice_matches_a_mask(seed):
    rng = np.random.default_rng(seed)
    sp = np.unique(rng.integers(-50, 400, 80)).astype(np.int64)
    nidxs = rng.integers(0, 10**6, len(sp)).astype(np.int32)
    start, stop = sorted(int(x) for x in rng.integers(-60, 420, 2))
    keep = (sp >= start) & (sp < stop)
    n, end, rn, rsp = range_slice(sp, nidxs, start, stop, count=1)
    assert n == end == 1 + keep.sum()
    assert rn[1:end].tolist() == nidxs[keep].tolist() and rsp[1:end].tolist() == (sp[keep] - start).tolist()
    assert rn[0] == I32_FILL and rsp[0] == I64_FILL and np.all(rn[end:] == I32_FILL)


def test_range_slice_of_an_absent_sparsity_returns_the_count():
    assert range_slice(None, None, 0, 10, count=3)[:2] == (3, 3)


# ------------------------------------------------------------ sparse box slice

def sparse_box(shape, astart, astop, sp, nidxs, kept=0):
    nd = len(shape)
    rshape = np.asarray(astop) - np.asarray(astart)
    index = np.full(nd + 1, I32_FILL, np.int32)
    count = call(325, astart=i32(astart), astop=i32(astop), count=kept, index=index, nd=nd, nidxs=nidxs,
                 shape=i32(shape), sp=sp, stride=row_major(shape))
    rn = np.full(count + 2, I32_FILL, np.int32)
    rsp = np.full(count + 2, I64_FILL, np.int64)
    end = call(327, astart=i32(astart), astop=i32(astop), index=index, kept=kept, nd=nd, nidxs=nidxs, rnidxs=rn,
               rsp=rsp, rstride=row_major(tuple(rshape)), shape=i32(shape), sp=sp, stride=row_major(shape))
    return count, end, rn, rsp


def test_sparse_box_slice_of_a_small_set():
    count, end, rn, rsp = sparse_box((3, 4), (1, 1), (3, 3), i64([0, 5, 6, 7, 10]), i32([20, 21, 22, 23, 24]))
    assert count == end == 3
    assert rsp[:3].tolist() == [0, 1, 3] and rn[:3].tolist() == [21, 22, 24]


@pytest.mark.parametrize("seed", range(12))
def test_sparse_box_slice_matches_numpy(seed):
    rng = np.random.default_rng(seed)
    nd = 1 + seed % 4
    shape = tuple(int(x) for x in rng.integers(1, 7, nd))
    astart = [int(rng.integers(0, s)) for s in shape]
    astop = [int(rng.integers(f, s + 1)) for f, s in zip(astart, shape)]
    size = int(np.prod(shape))
    sp = np.flatnonzero(rng.random(size) < 0.6).astype(np.int64)
    nidxs = rng.permutation(len(sp)).astype(np.int32) + 500
    box = tuple(slice(a, b) for a, b in zip(astart, astop))
    dense = np.full(size, -1, np.int64)
    dense[sp] = nidxs
    sliced = dense.reshape(shape)[box].ravel()
    want_rsp = np.flatnonzero(sliced >= 0)
    count, end, rn, rsp = sparse_box(shape, astart, astop, sp, nidxs, kept=2)
    assert count == end == 2 + len(want_rsp)
    assert rsp[2:end].tolist() == want_rsp.tolist() and rn[2:end].tolist() == sliced[want_rsp].tolist()
    assert np.all(rn[:2] == I32_FILL) and np.all(rsp[end:] == I64_FILL)


def test_box_slices_of_a_shape_without_axes_keep_every_element():
    index = i32([I32_FILL])
    sp, nidxs = i64([4, 9]), i32([1, 2])
    assert call(325, astart=None, astop=None, count=0, index=index, nd=0, nidxs=nidxs, shape=None, sp=sp,
                stride=None) == 2
    rn, rsp = np.full(3, I32_FILL, np.int32), np.full(3, I64_FILL, np.int64)
    assert call(327, astart=None, astop=None, index=index, kept=0, nd=0, nidxs=nidxs, rnidxs=rn, rsp=rsp,
                rstride=None, shape=None, sp=sp, stride=None) == 2
    assert rn.tolist() == [1, 2, I32_FILL] and rsp.tolist() == [0, 0, I64_FILL] and index[0] == I32_FILL
    rn[:] = I32_FILL
    assert call(324, astart=None, astop=None, index=index, kept=1, nd=0, nidxs=nidxs, rnidxs=rn, shape=None,
                stride=None) == 3
    assert rn.tolist() == [I32_FILL, 1, 2] and index[0] == I32_FILL


# ------------------------------------------------------------- dense box slice

def decoding_walk(astart, astop, index, kept, nd, nidxs, rnidxs, shape, stride):
    """The dense box slice element by element, on the arrays themselves (so
    arrays that share memory behave as they do in the kernel)."""
    for k in range(len(nidxs)):
        for j in range(nd):
            q, _ = c_divmod(k, int(stride[j]))
            index[j] = c_divmod(q, int(shape[j]))[1]
        if all(astart[j] <= index[j] < astop[j] for j in range(nd)):
            rnidxs[kept] = nidxs[k]
            kept = wrap32(kept + 1)
    return kept


def contiguous(values):
    """(buffer, view) holding `values`: the view is what the kernel gets."""
    buf = np.array(values, np.int32)
    return buf, buf


def strided(values):
    buf = np.full(2 * len(values), I32_FILL, np.int32)
    buf[::2] = values
    return buf, buf[::2]


def reversed_(values):
    buf = np.ascontiguousarray(np.asarray(values, np.int32)[::-1])
    return buf, buf[::-1]


LAYOUTS = {"contiguous": contiguous, "strided": strided, "reversed": reversed_}


def both_walks(astart, astop, nidxs, shape, stride, kept=0, nd=None, room=None, layout=contiguous):
    """(kernel result, model result): returned count, index slots and
    result buffer, each run on its own sentinel-filled arrays, nidxs and
    the result both laid out by `layout`."""
    nd = len(shape) if nd is None else nd
    room = len(nidxs) + 2 + kept if room is None else room
    out = []
    for run in (lambda **a: call(324, **a), lambda **a: decoding_walk(**a)):
        index = np.full(nd + 2, I32_FILL, np.int32)
        rn_buf, rn = layout(np.full(room, I32_FILL))
        _, source = layout(nidxs)
        got = run(astart=i32(astart), astop=i32(astop), index=index, kept=kept, nd=nd, nidxs=source, rnidxs=rn,
                  shape=i32(shape), stride=i64(stride))
        out.append((got, index.tobytes(), rn_buf.tobytes()))
    return out


def test_dense_box_slice_of_a_small_set():
    rn = np.full(6, I32_FILL, np.int32)
    index = np.full(3, I32_FILL, np.int32)
    nidxs = np.arange(100, 112, dtype=np.int32)
    got = call(324, astart=i32([1, 1]), astop=i32([3, 3]), index=index, kept=0, nd=2, nidxs=nidxs, rnidxs=rn,
               shape=i32([3, 4]), stride=i64([4, 1]))
    assert got == 4 and rn.tolist() == [105, 106, 109, 110, I32_FILL, I32_FILL]
    assert index.tolist() == [2, 3, I32_FILL]  # the last element decoded: 11 = (2, 3)


def random_box(rng, shape):
    astart = [int(rng.integers(0, s + 1)) for s in shape]
    astop = [int(rng.integers(a, s + 1)) for a, s in zip(astart, shape)]
    return astart, astop


@pytest.mark.parametrize("seed", range(20))
def test_dense_box_slice_matches_numpy_slicing(seed):
    rng = np.random.default_rng(seed)
    nd = 1 + seed % 5
    shape = tuple(int(x) for x in rng.integers(1, 6, nd))
    astart, astop = random_box(rng, shape)
    nidxs = rng.permutation(int(np.prod(shape))).astype(np.int32)
    view = nidxs if seed % 2 else np.repeat(nidxs, 2)[::-2][::-1]
    box = tuple(slice(a, b) for a, b in zip(astart, astop))
    want = nidxs.reshape(shape)[box].ravel()
    rn = np.full(3 + want.size + 2, I32_FILL, np.int32)
    index = np.full(nd, I32_FILL, np.int32)
    got = call(324, astart=i32(astart), astop=i32(astop), index=index, kept=3, nd=nd, nidxs=view, rnidxs=rn,
               shape=i32(shape), stride=row_major(shape))
    assert got == 3 + want.size
    assert rn[3:got].tolist() == want.tolist() and np.all(rn[:3] == I32_FILL) and np.all(rn[got:] == I32_FILL)
    assert index.tolist() == list(np.unravel_index(len(nidxs) - 1, shape))


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("seed", range(24))
def test_box_walk_equals_the_decoding_walk_byte_for_byte(seed, layout):
    # whole row-major shapes with boxes inside them: the kernel walks the box
    rng = np.random.default_rng(100 + seed)
    nd = 1 + seed % 6
    shape = tuple(int(x) for x in rng.integers(1, 5, nd))
    astart, astop = random_box(rng, shape)
    nidxs = rng.integers(-10**6, 10**6, int(np.prod(shape))).astype(np.int32)
    kernel, model = both_walks(astart, astop, nidxs, shape, row_major(shape), kept=int(rng.integers(0, 4)),
                               layout=LAYOUTS[layout])
    assert kernel == model


def off_guard_cases():
    shape = (3, 4)
    n = 12
    s = [4, 1]
    ar = np.arange(n, dtype=np.int32) + 50
    return [
        # label, astart, astop, nidxs, shape, stride, extra keyword arguments
        ("column-major strides", [0, 1], [2, 3], ar, shape, [1, 3], {}),
        ("last stride not 1", [0, 0], [2, 2], ar, shape, [8, 2], {}),
        ("fewer elements than the shape", [1, 1], [3, 3], ar[:7], shape, s, {}),
        ("more elements than the shape", [1, 1], [3, 3], np.arange(30, dtype=np.int32), shape, s, {}),
        ("box past the shape", [1, 2], [4, 6], ar, shape, s, {}),
        ("box before the shape", [-1, -2], [2, 3], ar, shape, s, {}),
        ("box reversed", [2, 1], [1, 3], ar, shape, s, {}),
        ("negative axis size", [0, 0], [1, 1], ar[:6], (-2, -3), [-3, 1], {}),
        ("no elements", [0, 0], [2, 2], ar[:0], shape, s, {}),
        ("33 axes", [0] * 33, [1] * 33, ar[:1], (1,) * 33, [1] * 33, {}),
        ("only the first axes decoded", [0], [2], ar, shape, s, {"nd": 1}),
    ]


@pytest.mark.parametrize("label, astart, astop, nidxs, shape, stride, extra", off_guard_cases(),
                         ids=[c[0] for c in off_guard_cases()])
def test_inputs_outside_the_walk_decode_every_element(label, astart, astop, nidxs, shape, stride, extra):
    kernel, model = both_walks(astart, astop, nidxs, shape, stride, **extra)
    assert kernel == model


class LastWrite:
    """The model's side of a Cell: any position, one slot."""

    def __init__(self, value):
        self.value = value

    def __setitem__(self, _, v):
        self.value = int(v)


def test_result_positions_that_wrap_follow_the_decoding_walk():
    # kept near INT_MAX: the positions of the box's points run past it and
    # wrap; every one lands on the same cell, which keeps the last write
    nidxs = np.arange(12, dtype=np.int32) + 40
    cell = Cell(np.int32, I32_FILL)
    index = np.full(2, I32_FILL, np.int32)
    got = call(324, astart=i32([1, 1]), astop=i32([3, 3]), index=index, kept=TOP - 1, nd=2, nidxs=nidxs,
               rnidxs=cell.view, shape=i32([3, 4]), stride=i64([4, 1]))
    last, model_index = LastWrite(I32_FILL), np.full(2, I32_FILL, np.int32)
    want = decoding_walk(i32([1, 1]), i32([3, 3]), model_index, TOP - 1, 2, nidxs, last, i32([3, 4]), i64([4, 1]))
    assert got == want == wrap32(TOP + 3)
    assert cell.value == last.value == 40 + 10 and index.tolist() == model_index.tolist()


def test_shared_scratch_follows_the_decoding_walk():
    # `index` is the box's own start array: the decoding walk overwrites the
    # box as it goes, and the kernel must do exactly the same
    nidxs = np.arange(12, dtype=np.int32) + 70
    results = []
    for run in (lambda **a: call(324, **a), lambda **a: decoding_walk(**a)):
        box = i32([1, 1, I32_FILL])
        rn = np.full(14, I32_FILL, np.int32)
        got = run(astart=box, astop=i32([3, 3]), index=box, kept=0, nd=2, nidxs=nidxs, rnidxs=rn, shape=i32([3, 4]),
                  stride=i64([4, 1]))
        results.append((got, box.tobytes(), rn.tobytes()))
    assert results[0] == results[1]


@pytest.mark.parametrize("ahead", [-3, -1, 0, 1, 2, 5])
@pytest.mark.parametrize("box", [((1, 1), (3, 4)), ((0, 0), (3, 4)), ((2, 0), (3, 3))])
def test_result_written_over_the_native_indexes_follows_the_decoding_walk(ahead, box):
    # rnidxs and nidxs in one buffer, the result `ahead` slots after the
    # native indexes: later reads see earlier writes exactly as element by
    # element
    results = []
    for run in (lambda **a: call(324, **a), lambda **a: decoding_walk(**a)):
        buf = np.arange(30, dtype=np.int32) + 70
        nidxs, rnidxs = buf[6:18], buf[6 + ahead:]
        index = np.full(2, I32_FILL, np.int32)
        got = run(astart=i32(box[0]), astop=i32(box[1]), index=index, kept=0, nd=2, nidxs=nidxs, rnidxs=rnidxs,
                  shape=i32([3, 4]), stride=i64([4, 1]))
        results.append((got, index.tobytes(), buf.tobytes()))
    assert results[0] == results[1]
