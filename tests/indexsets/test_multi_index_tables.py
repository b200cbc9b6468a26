"""Multi-index tables, checks, picks, strided slices and box slices against
numpy: ravel_multi_index, fancy indexing and slicing of reshaped aranges."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from support.indexsets_sort import tdiv, trem
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL


def table(values, layout):
    """A (rows, cols) int32 table laid out row-major, column-major, or as the
    transposed view of a (cols, rows) array."""
    a = np.asarray(values, np.int32)
    if layout == "C":
        return np.ascontiguousarray(a)
    if layout == "F":
        return np.asfortranarray(a)
    return np.ascontiguousarray(a.T).T


def empty_table(rows, cols, layout):
    return table(np.full((rows, cols), I32_FILL), layout)


LAYOUTS = ["C", "F", "T"]


def row_major(shape):
    s = np.ones(len(shape), np.int64)
    for d in range(len(shape) - 2, -1, -1):
        s[d] = s[d + 1] * shape[d + 1]
    return s


# ------------------------------------------------------------ building tables

@pytest.mark.parametrize("layout", LAYOUTS)
def test_tables_from_coordinate_arrays(layout):
    i0, i1, i2 = (np.arange(5, dtype=np.int32) * m + m for m in (1, 10, 100))
    m3 = empty_table(6, 3, layout)
    call(171, i0=i0, i1=i1, i2=i2, midxs=m3)
    assert np.array_equal(m3[:5], np.stack([i0, i1, i2], axis=1))
    assert np.all(m3[5] == I32_FILL)
    m2 = empty_table(6, 3, layout)
    call(172, i0=i0, i1=i1[::-1], midxs=m2)
    assert np.array_equal(m2[:5, :2], np.stack([i0, i1[::-1]], axis=1))
    assert np.all(m2[:, 2] == I32_FILL) and np.all(m2[5] == I32_FILL)
    call(171, i0=None, i1=None, i2=None, midxs=m3)
    call(172, i0=None, i1=None, midxs=m2)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_one_multi_index_as_first_row(layout):
    m = empty_table(2, 4, layout)
    call(170, index=np.array([3, 1, 4], np.int32), midx=m)
    assert m.tolist() == [[3, 1, 4, I32_FILL], [I32_FILL] * 4]
    call(170, index=None, midx=m)


# ------------------------------------------------------------------- checks

@pytest.mark.parametrize("layout", LAYOUTS)
def test_table_check_matches_numpy(layout):
    shape = np.array([3, 4, 5], np.int32)
    rng = np.random.default_rng(1)
    for _ in range(20):
        vals = rng.integers(-1, 6, (4, 3))
        bad = bool(np.any((vals < 0) | (vals >= shape)))
        assert call(173, invalid=0, midxs=table(vals, layout), shape=shape) is bad
    ok = table([[2, 3, 4], [0, 0, 0]], layout)
    assert call(173, invalid=0, midxs=ok, shape=shape) is False
    assert call(173, invalid=5, midxs=ok, shape=shape) is True
    assert call(173, invalid=0, midxs=table([[2, 4, 4]], layout), shape=shape) is True  # equal to the size
    assert call(173, invalid=0, midxs=np.zeros((0, 3), np.int32), shape=shape) is False
    assert call(173, invalid=1, midxs=None, shape=None) is True
    assert call(173, invalid=0, midxs=None, shape=None) is False


def test_axis0_check():
    shape = np.array([4, 99], np.int32)
    assert call(178, idxs=np.array([0, 3, 2], np.int32), invalid=0, shape=shape) is False
    assert call(178, idxs=np.array([0, 4], np.int32), invalid=0, shape=shape) is True
    assert call(178, idxs=np.array([-1], np.int32), invalid=0, shape=shape) is True
    assert call(178, idxs=np.array([1], np.int32), invalid=7, shape=shape) is True
    assert call(178, idxs=None, invalid=0, shape=None) is False and call(178, idxs=None, invalid=2, shape=None) is True


@pytest.mark.parametrize("kernel", [174, 179])
def test_strides_of_tables(kernel):
    s = np.array([0, 0, 1], np.int64)
    call(kernel, nd=3, shape=np.array([2, 3, 4], np.int32), strides=s)
    assert s.tolist() == [12, 4, 1]
    s = np.array([0, 0, 0, 1], np.int64)
    call(kernel, nd=4, shape=np.array([7, 1 << 16, 1 << 16, 1 << 16], np.int32), strides=s)
    assert s[0] == 1 << 48


# ------------------------------------------------------ pick by multi-index

@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("shape", [(5,), (3, 4), (2, 3, 4), (3, 1, 2, 5)])
def test_pick_by_multi_index_matches_fancy_indexing(layout, shape):
    rng = np.random.default_rng(len(shape))
    nat = rng.integers(-10**12, 10**12, int(np.prod(shape)))
    midx = np.stack([rng.integers(0, s, 15) for s in shape], axis=1)
    idxs = np.full(16, I64_FILL)
    strides = row_major(shape)
    call(175, idxs=idxs, midxs=table(midx, layout), nativeidxs=nat, nd=len(shape), strides=strides)
    expect = nat.reshape(shape)[tuple(midx.T)]
    assert idxs[:15].tolist() == expect.tolist() and idxs[15] == I64_FILL
    flat = np.ravel_multi_index(tuple(midx.T), shape)
    for row in (0, 7, 14):
        for kernel in (176, 177):
            assert call(kernel, elem=row, init=1000, midxs=table(midx, layout), nd=len(shape),
                        strides=strides) == 1000 + flat[row]


def test_pick_with_no_axes_reads_the_first_entry():
    idxs = np.full(4, I64_FILL)
    call(175, idxs=idxs, midxs=np.zeros((3, 2), np.int32), nativeidxs=np.array([42, 43], np.int64), nd=0, strides=None)
    assert idxs.tolist() == [42, 42, 42, I64_FILL]
    assert call(176, elem=1, init=-7, midxs=np.zeros((3, 2), np.int32), nd=0, strides=None) == -7
    call(175, idxs=idxs, midxs=None, nativeidxs=None, nd=2, strides=None)


def test_row_offset_wraps_in_64_bits():
    m = np.array([[2, 1]], np.int32)
    strides = np.array([1 << 62, 5], np.int64)
    assert call(177, elem=0, init=3, midxs=m, nd=2, strides=strides) == -(1 << 63) + 8


# ----------------------------------------------------------- strided slices

@pytest.mark.parametrize(
    "shape, first, step, nelem",
    [((3, 4), (0, 1), (1, 1), 3), ((6,), (5,), (-2,), 3), ((4, 5, 6), (3, 0, 5), (-1, 2, -1), 3),
     ((5, 5), (0, 4), (1, -1), 5), ((2, 3), (1, 1), (0, 0), 4)],
)
def test_strided_slice_matches_numpy(shape, first, step, nelem):
    nat = np.arange(100, 100 + int(np.prod(shape)), dtype=np.int64)
    strides = row_major(shape)
    first, step = np.array(first, np.int32), np.array(step, np.int32)
    off = call(180, firstidx=first, init=0, step=step, strides=strides)
    inc = call(181, step=step, stepinit=0, strides=strides)
    res = np.full(nelem + 1, I64_FILL)
    call(182, nativeidxs=nat, nelem=nelem, residxs=res, slicefirst=off, slicestep=inc)
    i = np.arange(nelem)
    expect = nat.reshape(shape)[tuple(first[d] + i * step[d] for d in range(len(shape)))]
    assert res[:nelem].tolist() == expect.tolist() and res[nelem] == I64_FILL


def test_strided_slice_worked_example_and_start_values():
    strides = np.array([4, 1], np.int64)
    assert call(180, firstidx=np.array([0, 1], np.int32), init=0, step=np.array([1, 1], np.int32), strides=strides) == 1
    assert call(181, step=np.array([1, 1], np.int32), stepinit=0, strides=strides) == 5
    # Only the length of step bounds the first offset.
    assert call(180, firstidx=np.array([2, 3], np.int32), init=10, step=np.array([9], np.int32), strides=strides) == 18
    assert call(180, firstidx=np.array([2, 3], np.int32), init=10, step=None, strides=strides) == 10
    assert call(181, step=None, stepinit=-3, strides=None) == -3
    res = np.full(2, I64_FILL)
    call(182, nativeidxs=None, nelem=0, residxs=res, slicefirst=0, slicestep=1)
    call(182, nativeidxs=np.array([1, 2], np.int64), nelem=-1, residxs=res, slicefirst=0, slicestep=1)
    assert res.tolist() == [I64_FILL] * 2


# ---------------------------------------------------------------- box size

def test_box_size():
    assert call(183, first=np.array([1, 0], np.int32), last=np.array([3, 4], np.int32), nd=2, size=1) == 8
    assert call(183, first=None, last=None, nd=0, size=6) == 6
    assert call(183, first=np.array([0, 0], np.int32), last=np.array([65536, 65536], np.int32), nd=2,
                size=1) == 0  # wraps
    assert call(183, first=np.array([0], np.int32), last=np.array([3], np.int32), nd=1, size=-2) == -6


# -------------------------------------------------------- sparse box slice

def sparse_box_reference(shape, sparsity, first, last):
    """Inside mask and flat index inside the box, from numpy's unravel and ravel."""
    coords = np.array(np.unravel_index(sparsity, shape)) if len(sparsity) else np.zeros((len(shape), 0), int)
    inside = np.all((coords >= np.array(first)[:, None]) & (coords < np.array(last)[:, None]), axis=0)
    sliceshape = tuple(np.array(last) - np.array(first))
    local = coords[:, inside] - np.array(first)[:, None]
    box_sp = np.ravel_multi_index(tuple(local), sliceshape) if inside.any() else np.zeros(0, int)
    return inside, box_sp


def run_sparse_box(shape, sparsity, nat, first, last, ninside=0, idxpos=0, room=None):
    nd = len(shape)
    shape_a = np.array(shape, np.int32)
    first_a, last_a = np.array(first, np.int32), np.array(last, np.int32)
    key = np.full(nd + 1, I32_FILL, np.int32)
    count = call(184, first=first_a, key=key, last=last_a, nd=nd, ninside=ninside, shape=shape_a, sparsity=sparsity)
    key_after_count = key.copy()
    room = room or count - ninside + idxpos + 1
    idxs, sp = np.full(room, I64_FILL), np.full(room, I64_FILL)
    end = call(185, first=first_a, idxpos=idxpos, idxs=idxs, key=key, last=last_a, nativeidxs=nat, nd=nd,
               shape=shape_a, sliceshape=last_a - first_a, sp=sp, sparsity=sparsity)
    return count, end, idxs, sp, key_after_count, key


def test_sparse_box_slice_worked_example():
    sparsity = np.array([0, 5, 6, 7, 10], np.int64)
    nat = np.array([50, 51, 52, 53, 54], np.int64)
    count, end, idxs, sp, key, _ = run_sparse_box((3, 4), sparsity, nat, (1, 1), (3, 3), ninside=4, idxpos=2)
    assert count == 7 and end == 5
    assert idxs.tolist() == [I64_FILL] * 2 + [51, 52, 54] + [I64_FILL]
    assert sp.tolist() == [I64_FILL] * 2 + [0, 1, 3] + [I64_FILL]
    assert key[:2].tolist() == [2, 2] and key[2] == I32_FILL  # the last element decoded


@pytest.mark.parametrize("shape", [(9,), (5, 6), (4, 3, 5), (3, 4, 2, 3)])
def test_sparse_box_slice_matches_numpy_slicing(shape):
    rng = np.random.default_rng(sum(shape))
    size = int(np.prod(shape))
    for _ in range(5):
        sparsity = np.sort(rng.choice(size, size // 2, replace=False)).astype(np.int64)
        first = [int(rng.integers(0, s)) for s in shape]
        last = [int(rng.integers(f + 1, s + 1)) for f, s in zip(first, shape)]
        nat = rng.integers(0, 10**9, len(sparsity)).astype(np.int64)
        count, end, idxs, sp, _, _ = run_sparse_box(shape, sparsity, nat, first, last)
        # numpy: the set as a dense array of element numbers, sliced to the box.
        dense = np.full(size, -1)
        dense[sparsity] = np.arange(len(sparsity))
        box = dense.reshape(shape)[tuple(slice(f, l) for f, l in zip(first, last))]
        picked = box[box >= 0]
        assert count == end == len(picked)
        assert idxs[:count].tolist() == nat[picked].tolist()
        assert sp[:count].tolist() == np.flatnonzero(box.ravel() >= 0).tolist()
        assert idxs[count] == I64_FILL and sp[count] == I64_FILL


@settings(max_examples=80, deadline=None, derandomize=True)
@given(data=st.data())
def test_sparse_box_slice_unsorted_keeps_input_order(data):
    nd = data.draw(st.integers(1, 3))
    shape = data.draw(st.lists(st.integers(1, 5), min_size=nd, max_size=nd))
    size = int(np.prod(shape))
    sparsity = np.array(data.draw(st.lists(st.integers(0, size - 1), max_size=20)), np.int64)
    first = [data.draw(st.integers(0, s - 1)) for s in shape]
    last = [data.draw(st.integers(f + 1, s)) for f, s in zip(first, shape)]
    nat = np.arange(1000, 1000 + len(sparsity), dtype=np.int64)
    count, end, idxs, sp, _, _ = run_sparse_box(shape, sparsity, nat, first, last)
    inside, box_sp = sparse_box_reference(shape, sparsity, first, last)
    assert count == end == inside.sum()
    assert idxs[:count].tolist() == nat[inside].tolist()
    assert sp[:count].tolist() == list(box_sp)


def test_sparse_box_decoding_truncates_and_leaves_axis0_unreduced():
    # Outside the shape: key[0] is the quotient left, not reduced by shape[0];
    # negative flat indexes split with C truncation.
    shape = np.array([3, 4], np.int32)
    key = np.full(2, I32_FILL, np.int32)
    for x in (-5, -12, 23, 51):
        n = call(184, first=np.array([0, 0], np.int32), key=key, last=np.array([100, 4], np.int32), nd=2, ninside=0,
                 shape=shape, sparsity=np.array([x], np.int64))
        assert key.tolist() == [int(tdiv(x, 4)), int(trem(x, 4))]
        assert n == int(tdiv(x, 4) >= 0 and trem(x, 4) >= 0)


def test_sparse_box_decoding_reads_the_axis_size_after_writing_the_key():
    # key passed as the shape itself: key[1] = 23 % 4 = 3 overwrites shape[1],
    # and the quotient is taken by the size now stored there, 23 / 3 = 7.
    first, last = np.array([0, 0], np.int32), np.array([100, 100], np.int32)
    sparsity = np.array([23], np.int64)
    both = np.array([3, 4], np.int32)
    assert call(184, first=first, key=both, last=last, nd=2, ninside=0, shape=both, sparsity=sparsity) == 1
    assert both.tolist() == [7, 3]
    both = np.array([3, 4], np.int32)
    idxs, sp = np.full(2, I64_FILL), np.full(2, I64_FILL)
    sliceshape = np.array([100, 100], np.int32)
    assert call(185, first=first, idxpos=0, idxs=idxs, key=both, last=last, nativeidxs=np.array([9], np.int64), nd=2,
                shape=both, sliceshape=sliceshape, sp=sp, sparsity=sparsity) == 1
    assert both.tolist() == [7, 3]
    assert idxs.tolist() == [9, I64_FILL] and sp.tolist() == [7 * 100 + 3, I64_FILL]


def test_sparse_box_with_absent_sparsity_does_nothing():
    key = np.full(2, I32_FILL, np.int32)
    assert call(184, first=None, key=key, last=None, nd=2, ninside=9, shape=None, sparsity=None) == 9
    assert call(185, first=None, idxpos=4, idxs=None, key=key, last=None, nativeidxs=None, nd=2, shape=None,
                sliceshape=None, sp=None, sparsity=None) == 4
    assert key.tolist() == [I32_FILL] * 2


def test_sparse_box_without_axes_takes_every_element_and_leaves_key():
    sparsity = np.array([0, 0], np.int64)
    key = np.zeros(0, np.int32)
    assert call(184, first=None, key=key, last=None, nd=0, ninside=1, shape=None, sparsity=sparsity) == 3
    idxs, sp = np.full(3, I64_FILL), np.full(3, I64_FILL)
    assert call(185, first=None, idxpos=1, idxs=idxs, key=key, last=None, nativeidxs=np.array([8, 9], np.int64), nd=0,
                shape=None, sliceshape=None, sp=sp, sparsity=sparsity) == 3
    assert idxs.tolist() == [I64_FILL, 8, 9] and sp.tolist() == [I64_FILL, 0, 0]


# --------------------------------------------------------- dense box slice

@pytest.mark.parametrize(
    "shape, first, last",
    [((3, 4), (1, 1), (3, 3)), ((7,), (2,), (6,)), ((4, 5, 6), (1, 0, 2), (3, 5, 5)), ((4, 5, 6), (0, 0, 0), (4, 5, 6)),
     ((2, 3, 4, 5), (1, 1, 0, 2), (2, 3, 4, 4)), ((3, 1, 4), (2, 0, 3), (3, 1, 4)), ((5, 2, 3), (0, 1, 0), (5, 2, 3))],
)
def test_dense_box_slice_matches_numpy_slicing(shape, first, last):
    rng = np.random.default_rng(len(shape) * 7)
    nat = rng.integers(-10**15, 10**15, int(np.prod(shape)))
    first_a, last_a, shape_a = (np.array(v, np.int32) for v in (first, last, shape))
    size = call(183, first=first_a, last=last_a, nd=len(shape), size=1)
    out = np.full(size + 2, I64_FILL)[::-1]
    call(186, first=first_a, last=last_a, nativeidxs=nat, nd=len(shape), shape=shape_a, sliceidxs=out, slicesize=size)
    expect = nat.reshape(shape)[tuple(slice(f, l) for f, l in zip(first, last))].ravel()
    assert out[:size].tolist() == expect.tolist() and out[size:].tolist() == [I64_FILL] * 2


def test_dense_box_slice_visits_offsets_in_row_major_order():
    out = np.full(5, I64_FILL)
    call(186, first=np.array([1, 1], np.int32), last=np.array([3, 3], np.int32),
         nativeidxs=np.arange(12, dtype=np.int64), nd=2, shape=np.array([3, 4], np.int32), sliceidxs=out, slicesize=4)
    assert out.tolist() == [5, 6, 9, 10, I64_FILL]


def test_dense_box_slice_without_axes_is_a_scalar():
    out = np.full(3, I64_FILL)
    call(186, first=None, last=None, nativeidxs=np.array([77, 78], np.int64), nd=0, shape=None, sliceidxs=out,
         slicesize=1)
    assert out.tolist() == [77, I64_FILL, I64_FILL]
    call(186, first=None, last=None, nativeidxs=np.array([77], np.int64), nd=-1, shape=None, sliceidxs=out, slicesize=0)
    assert out.tolist() == [77, I64_FILL, I64_FILL]


def test_dense_box_slice_of_empty_box_writes_nothing():
    out = np.full(2, I64_FILL)
    call(186, first=np.array([1, 2], np.int32), last=np.array([1, 4], np.int32),
         nativeidxs=np.arange(12, dtype=np.int64), nd=2, shape=np.array([3, 4], np.int32), sliceidxs=out, slicesize=0)
    assert out.tolist() == [I64_FILL] * 2
