"""Index sets of views: squeeze, axis permutation of dense native index
arrays, the result-shape steps, and repeats of sparse patterns and dense
arrays along a new outer, inner or middle axis, against numpy's squeeze,
transpose, repeat, tile and broadcast of reshaped aranges (followed by the
coordinate sort where the result comes out of flat order)."""
import sys
import textwrap

import numpy as np
import pytest

from support.cells import Cell
from support.child import last_line
from support.indexsets_sort import FIRST, coordinate_sort
from support.ints import wrap32
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL


def i32(v):
    """An int32 array, read-only: the shape steps and the transposes only
    read their shapes and permutations."""
    a = np.array(v, np.int32)
    a.setflags(write=False)
    return a


def frozen(a):
    a = np.array(a)
    a.setflags(write=False)
    return a


def sparse_of(mask, values):
    """The stored elements of a mask in flat order, with their values
    (read-only: the repeats only read their sources)."""
    return frozen(np.flatnonzero(mask).astype(np.int64)), frozen(values[mask].astype(np.int64))


# ------------------------------------------------------------------- squeeze

@pytest.mark.parametrize(
    "shape", [(1, 3, 1, 4), (1, 1), (2, 0, 1), (5,), (1,), (), (3, 1, 1, 2, 1, 7), (1, 2, 1)],
)
def test_squeeze_matches_numpy(shape):
    expect = np.squeeze(np.zeros(shape)).shape
    shp = i32(shape)
    assert call(213, nd=len(shape), rnd=0, shape=shp) == len(expect)
    assert call(213, nd=len(shape), rnd=10, shape=shp) == 10 + len(expect)
    realshape = np.full(len(shape) + 1, I32_FILL, np.int32)
    call(214, nd=len(shape), realshape=realshape, shape=shp)
    assert tuple(realshape[: len(expect)]) == expect
    assert (realshape[len(expect):] == I32_FILL).all()


def test_squeeze_keeps_negative_sizes_and_reads_only_nd_axes():
    shape = i32([-1, 1, 0, -7, 1, 4])
    realshape = np.full(6, I32_FILL, np.int32)
    call(214, nd=4, realshape=realshape, shape=shape)
    assert realshape.tolist() == [-1, 0, -7] + [I32_FILL] * 3
    assert call(213, nd=4, rnd=0, shape=shape) == 3
    assert call(213, nd=0, rnd=5, shape=None) == 5 and call(213, nd=-3, rnd=5, shape=None) == 5
    call(214, nd=0, realshape=None, shape=None)


@pytest.mark.parametrize("shape, start", [((2, 3, 4), 1), ((2, 3, 4), 5), ((), 7), ((0, 9), 3), ((65536, 65536, 3), 1),
                                          ((46341, 46341), -1)])
def test_element_count_of_shape(shape, start):
    expect = start
    for s in shape:
        expect = wrap32(expect * s)
    # The shape products share their bodies with the model's, which ask a
    # writable shape.
    assert call(215, nd=len(shape), shape=np.array(shape, np.int32), start=start) == expect
    assert call(215, nd=0, shape=None, start=start) == start


# ----------------------------------------------------------------- transpose

def permuted(shape, perm):
    shp, prm = i32(shape), i32(perm)
    nd = len(shape)
    pstrides = np.full(nd, I64_FILL)
    if nd:
        pstrides[-1] = 1
    call(216, nd=nd, perm=prm, pstrides=pstrides, shape=shp)
    return shp, prm, pstrides


TRANSPOSES = [
    ((2, 3, 4), (2, 0, 1)), ((2, 3), (1, 0)), ((3, 4, 5), (0, 2, 1)), ((2, 3, 4, 5), (3, 1, 0, 2)),
    ((5,), (0,)), ((1, 4, 1, 3), (3, 2, 1, 0)), ((2, 2, 3, 2, 2), (4, 0, 3, 1, 2)), ((7, 6), (0, 1)),
]


@pytest.mark.parametrize("shape, perm", TRANSPOSES)
def test_dense_transpose_matches_numpy_transpose(shape, perm):
    n = int(np.prod(shape))
    shp, prm, pstrides = permuted(shape, perm)
    assert pstrides.tolist() == [s // 8 for s in np.zeros([shape[p] for p in perm], np.int64).strides]
    nat = np.random.default_rng(n).integers(-10**15, 10**15, n)
    residxs = np.full(n + 2, I64_FILL)
    call(217, nativeidxs=frozen(nat), nd=len(shape), nelem=n, perm=prm, pstrides=frozen(pstrides), residxs=residxs,
         shape=shp)
    assert residxs[:n].tolist() == np.transpose(nat.reshape(shape), perm).ravel().tolist()
    assert (residxs[n:] == I64_FILL).all()


@pytest.mark.parametrize("shape, perm", TRANSPOSES)
def test_transposed_positions_sorted_by_coordinates_give_numpy_transpose(shape, perm):
    n = int(np.prod(shape))
    shp, prm, pstrides = permuted(shape, perm)
    ressp = np.full(n + 1, I64_FILL)
    call(218, nd=len(shape), nelem=n, perm=prm, pstrides=frozen(pstrides), ressp=ressp, shape=shp)
    assert ressp[n] == I64_FILL
    source_in_result_order = np.transpose(np.arange(n).reshape(shape), perm).ravel()
    expect = np.empty(n, np.int64)
    expect[source_in_result_order] = np.arange(n)
    assert ressp[:n].tolist() == expect.tolist()
    order, _, _ = coordinate_sort(FIRST, [shape[p] for p in perm], ressp[:n])
    assert order.tolist() == source_in_result_order.tolist()


def test_transpose_worked_examples():
    shp, prm, pstrides = permuted((2, 3, 4), (2, 0, 1))
    assert pstrides.tolist() == [6, 3, 1]
    residxs = np.full(24, I64_FILL)
    nat = np.arange(100, 124, dtype=np.int64)
    call(217, nativeidxs=nat, nd=3, nelem=24, perm=prm, pstrides=pstrides, residxs=residxs, shape=shp)
    assert residxs[21] == 115 and residxs[13] == 106


def test_permuted_strides_scale_with_the_preset_last_stride_and_need_two_axes():
    pstrides = np.array([I64_FILL, I64_FILL, 10], np.int64)
    call(216, nd=3, perm=i32([2, 0, 1]), pstrides=pstrides, shape=i32([2, 3, 4]))
    assert pstrides.tolist() == [60, 30, 10]
    pstrides = np.full(2, I64_FILL)
    call(216, nd=1, perm=i32([0]), pstrides=pstrides, shape=i32([5]))
    call(216, nd=0, perm=None, pstrides=None, shape=None)
    assert (pstrides == I64_FILL).all()
    pstrides = np.array([I64_FILL, 2**40], np.int64)
    call(216, nd=2, perm=i32([0, 1]), pstrides=pstrides, shape=i32([3, 2**20]))
    assert pstrides.tolist() == [2**60, 2**40]  # 64-bit product


@pytest.mark.parametrize("kernel", [217, 218])
def test_transpose_of_scalar_and_of_empty_set(kernel):
    out = np.full(3, I64_FILL)
    args = dict(nd=0, nelem=1, perm=None, pstrides=None, shape=None)
    if kernel == 217:
        call(217, nativeidxs=np.array([42], np.int64), residxs=out, **args)
    else:
        call(218, ressp=out, **args)
    assert out.tolist() == [42 if kernel == 217 else 0, I64_FILL, I64_FILL]
    out[:] = I64_FILL
    args = dict(nd=2, nelem=0, perm=i32([1, 0]), pstrides=np.array([2, 1], np.int64), shape=i32([2, 3]))
    if kernel == 217:
        call(217, nativeidxs=None, residxs=out, **args)
    else:
        call(218, ressp=out, **args)
    assert (out == I64_FILL).all()


@pytest.mark.slow  # a fresh interpreter
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_transpose_scratch_failure_raises_memory_error_and_writes_nothing():
    child = textwrap.dedent(
        """
        import resource
        import numpy as np
        from support.stacks import I64_FILL, k

        out = np.full(2, I64_FILL)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
        raised = []
        for number, args in ((217, (np.ones(1, np.int64), 1 << 29, 1, None, None, out, None)),
                             (218, (1 << 29, 1, None, None, out, None))):
            try:  # 2^29 int32 entries of multi-index scratch
                k(number)(*args)
            except MemoryError:
                raised.append(number)
        print(raised, bool((out == I64_FILL).all()))
        """
    )
    assert last_line(child, timeout=60) == "[217, 218] True"


# --------------------------------------------------------------- shape steps

@pytest.mark.parametrize("kernel, args", [
    (219, dict(init=3, n=2)), (219, dict(init=1, n=4)), (219, dict(init=5, n=0)),
    (220, dict(init=2, j=0, limit=3)), (220, dict(init=1, j=-1, limit=4)), (220, dict(init=7, j=2, limit=3)),
])
def test_products_of_shape_ranges(kernel, args):
    shape = [2, 3, 5, 7]
    if kernel == 219:
        expect = args["init"] * int(np.prod(shape[: args["n"]]))
    else:
        expect = args["init"] * int(np.prod(shape[args["j"] + 1: args["limit"]]))
    assert call(kernel, **args, shape=np.array(shape, np.int32)) == expect


def test_result_shape_with_new_unit_axes():
    # (3, 4) with two new axes of size 1 in front of the last: (3, 1, 1, 4).
    shape = i32([3, 4])
    rshape = np.full(5, I32_FILL, np.int32)
    call(221, n=1, rshape=rshape, shape=shape)
    call(222, begin=1, end=3, rshape=rshape)
    rshape[3] = shape[1]
    assert rshape[:4].tolist() == list(np.expand_dims(np.zeros((3, 4)), (1, 2)).shape) and rshape[4] == I32_FILL
    call(222, begin=3, end=3, rshape=rshape)
    call(222, begin=4, end=1, rshape=rshape)
    call(221, n=0, rshape=rshape, shape=None)
    assert rshape[3] == 4 and rshape[4] == I32_FILL
    # The last axis below 2^31 - 1: the range end never overflows.
    cell = Cell(np.int32, I32_FILL, n=2**31 - 1)
    call(222, begin=2**31 - 2, end=2**31 - 1, rshape=cell.view)
    assert cell.value == 1


# ------------------------------------------------------------ sparse repeats

def random_sparse(rng, shape, density=0.4):
    mask = rng.random(shape) < density
    values = rng.integers(0, 10**12, shape)
    return mask, values


@pytest.mark.parametrize("shape, ncopy", [((2, 3), 2), ((4,), 3), ((2, 3, 4), 1), ((3, 5), 4), ((1,), 5)])
def test_outer_repeat_matches_numpy_stack(shape, ncopy):
    rng = np.random.default_rng(ncopy * 7 + len(shape))
    mask, values = random_sparse(rng, shape)
    tsp, tnat = sparse_of(mask, values)
    n = len(tsp)
    rsp, rnat = np.full(3 + ncopy * n + 2, I64_FILL), np.full(3 + ncopy * n + 2, I64_FILL)
    got = call(223, blocksize=int(np.prod(shape)), cur=3, ncopy=ncopy, nelem=n, rnativeidxs=rnat, rsp=rsp,
               tnativeidxs=tnat, tsp=tsp)
    assert got == 3 + ncopy * n
    esp, enat = sparse_of(np.stack([mask] * ncopy), np.stack([values] * ncopy))
    assert rsp[3:got].tolist() == esp.tolist() and rnat[3:got].tolist() == enat.tolist()
    for a in (rsp, rnat):
        assert (a[:3] == I64_FILL).all() and (a[got:] == I64_FILL).all()


@pytest.mark.parametrize("shape, ncopy", [((2, 3), 2), ((4,), 3), ((2, 3, 4), 1), ((3, 5), 4)])
def test_inner_repeat_matches_numpy_repeat(shape, ncopy):
    rng = np.random.default_rng(ncopy * 11 + len(shape))
    mask, values = random_sparse(rng, shape)
    tsp, tnat = sparse_of(mask, values)
    n = len(tsp)
    rsp, rnat = np.full(ncopy * n + 2, I64_FILL), np.full(ncopy * n + 2, I64_FILL)
    got = call(224, cur=0, ncopy=ncopy, nelem=n, rnativeidxs=rnat, rsp=rsp, tnativeidxs=tnat, tsp=tsp)
    assert got == ncopy * n
    esp, enat = sparse_of(np.repeat(mask[..., None], ncopy, -1), np.repeat(values[..., None], ncopy, -1))
    assert rsp[:got].tolist() == esp.tolist() and rnat[:got].tolist() == enat.tolist()
    assert (rsp[got:] == I64_FILL).all() and (rnat[got:] == I64_FILL).all()


@pytest.mark.parametrize(
    "outer, b1, inner, ncopy",
    [((2,), 2, (3,), 2), ((3,), 4, (2, 2), 3), ((), 3, (4,), 2), ((2, 2), 3, (), 2), ((1,), 1, (5,), 4),
     ((3,), 2, (2,), 1)],
)
def test_middle_repeat_sorted_matches_numpy_tile(outer, b1, inner, ncopy):
    shape = outer + (b1,) + inner
    b2 = int(np.prod(inner))
    rng = np.random.default_rng(len(shape) * 13 + ncopy * b1)
    mask, values = random_sparse(rng, shape, 0.5)
    tsp, tnat = sparse_of(mask, values)
    n = len(tsp)
    rsp, rnat = np.full(ncopy * n + 1, I64_FILL), np.full(ncopy * n + 1, I64_FILL)
    got = call(225, b1=b1, b2=b2, cur=0, ncopy=ncopy, nelem=n, ostride=ncopy * b1 * b2, rnativeidxs=rnat, rsp=rsp,
               split0=b1 * b2, split1=b2, tnativeidxs=tnat, tsp=tsp)
    assert got == ncopy * n and rsp[got] == I64_FILL and rnat[got] == I64_FILL
    reps = [1] * len(shape)
    reps[len(outer)] = ncopy
    rshape = outer + (ncopy * b1,) + inner
    order, _, _ = coordinate_sort(FIRST, rshape, rsp[:got])
    esp, enat = sparse_of(np.tile(mask, reps), np.tile(values, reps))
    assert rsp[:got][order].tolist() == esp.tolist()
    assert rnat[:got][order].tolist() == enat.tolist()


def test_sparse_repeat_worked_examples_and_chained_positions():
    rsp, rnat = np.full(6, I64_FILL), np.full(6, I64_FILL)
    cur = call(223, blocksize=6, cur=0, ncopy=2, nelem=2, rnativeidxs=rnat, rsp=rsp,
               tnativeidxs=np.array([5, 6], np.int64), tsp=np.array([1, 4], np.int64))
    assert cur == 4 and rsp[:4].tolist() == [1, 4, 7, 10] and rnat[:4].tolist() == [5, 6, 5, 6]
    cur = call(224, cur=cur, ncopy=2, nelem=1, rnativeidxs=rnat, rsp=rsp, tnativeidxs=np.array([9], np.int64),
               tsp=np.array([2], np.int64))
    assert cur == 6 and rsp[4:].tolist() == [4, 5] and rnat[4:].tolist() == [9, 9]
    rsp = np.full(3, I64_FILL)
    call(224, cur=0, ncopy=3, nelem=1, rnativeidxs=np.full(3, 0, np.int64), rsp=rsp,
         tnativeidxs=np.array([1], np.int64), tsp=np.array([2], np.int64))
    assert rsp.tolist() == [6, 7, 8]
    rsp, rnat = np.full(3, I64_FILL), np.full(3, I64_FILL)
    assert call(225, b1=2, b2=3, cur=1, ncopy=2, nelem=1, ostride=12, rnativeidxs=rnat, rsp=rsp, split0=6, split1=3,
                tnativeidxs=np.array([8], np.int64), tsp=np.array([4], np.int64)) == 3
    assert rsp.tolist() == [I64_FILL, 4, 10] and rnat.tolist() == [I64_FILL, 8, 8]


@pytest.mark.parametrize("ncopy, nelem", [(0, 3), (-2, 3), (2, 0), (3, -1)])
def test_sparse_repeats_without_copies_or_elements_write_nothing(ncopy, nelem):
    rsp, rnat = np.full(8, I64_FILL), np.full(8, I64_FILL)
    tsp, tnat = np.array([1, 2, 3], np.int64), np.array([4, 5, 6], np.int64)
    assert call(223, blocksize=4, cur=5, ncopy=ncopy, nelem=nelem, rnativeidxs=rnat, rsp=rsp, tnativeidxs=tnat,
                tsp=tsp) == 5
    assert call(224, cur=5, ncopy=ncopy, nelem=nelem, rnativeidxs=rnat, rsp=rsp, tnativeidxs=tnat, tsp=tsp) == 5
    # b2 = 0 is never divided by when nothing is copied or no element is read.
    assert call(225, b1=0, b2=0, cur=5, ncopy=ncopy, nelem=nelem, ostride=0, rnativeidxs=rnat, rsp=rsp, split0=0,
                split1=0, tnativeidxs=tnat, tsp=tsp) == 5
    assert (rsp == I64_FILL).all() and (rnat == I64_FILL).all()


def test_sparse_repeats_compute_in_64_bits():
    rsp, rnat = np.full(4, I64_FILL), np.full(4, I64_FILL)
    tsp, tnat = np.array([2**40], np.int64), np.array([1], np.int64)
    call(223, blocksize=2**45, cur=0, ncopy=2, nelem=1, rnativeidxs=rnat, rsp=rsp, tnativeidxs=tnat, tsp=tsp)
    assert rsp[:2].tolist() == [2**40, 2**45 + 2**40]
    call(224, cur=2, ncopy=2, nelem=1, rnativeidxs=rnat, rsp=rsp, tnativeidxs=tnat, tsp=tsp)
    assert rsp[2:].tolist() == [2**41, 2**41 + 1]
    rsp = np.full(2, I64_FILL)
    call(225, b1=65536, b2=65536, cur=0, ncopy=2, nelem=1, ostride=1, rnativeidxs=rnat, rsp=rsp, split0=2**31 - 1,
         split1=1, tnativeidxs=tnat, tsp=np.array([3], np.int64))
    assert rsp.tolist() == [3 * 65536 + 3, 3 * 65536 + 3 + 2**32]


# -------------------------------------------------------------- dense repeat

@pytest.mark.parametrize("b0, b1, b2, ncopy", [(1, 2, 2, 2), (2, 3, 4, 3), (3, 1, 5, 2), (2, 4, 1, 1), (1, 3, 3, 4)])
def test_dense_repeat_matches_numpy_tile(b0, b1, b2, ncopy):
    n = b0 * b1 * b2
    src = np.full(2 + n + 1, I64_FILL)
    src[2:2 + n] = np.random.default_rng(n).integers(-10**9, 10**9, n)
    out = np.full(ncopy * n + 2, I64_FILL)
    got = call(233, b0=b0, b1=b1, b2=b2, cur=2, ncopy=ncopy, rnativeidxs=out, s0=ncopy * b1 * b2, s1=b2,
               tnativeidxs=frozen(src))
    assert got == 2 + n
    x = src[2:2 + n].reshape(b0, b1, b2)
    assert out[: ncopy * n].tolist() == np.tile(x, (1, ncopy, 1)).ravel().tolist()
    assert out[: ncopy * n].tolist() == np.broadcast_to(x[:, None], (b0, ncopy, b1, b2)).ravel().tolist()
    assert (out[ncopy * n:] == I64_FILL).all()


def test_dense_repeat_worked_example_and_empty_boxes():
    out = np.full(9, I64_FILL)
    src = np.array([1, 2, 3, 4], np.int64)
    assert call(233, b0=1, b1=2, b2=2, cur=0, ncopy=2, rnativeidxs=out, s0=8, s1=2, tnativeidxs=src) == 4
    assert out.tolist() == [1, 2, 3, 4, 1, 2, 3, 4, I64_FILL]
    out[:] = I64_FILL
    # No copies: nothing written, the source position still advances.
    assert call(233, b0=2, b1=2, b2=1, cur=3, ncopy=0, rnativeidxs=out, s0=0, s1=1, tnativeidxs=None) == 7
    for b0, b1, b2 in ((0, 2, 2), (2, 0, 2), (2, 2, 0), (-1, 2, 2)):
        assert call(233, b0=b0, b1=b1, b2=b2, cur=3, ncopy=2, rnativeidxs=out, s0=8, s1=2, tnativeidxs=None) == 3
    assert (out == I64_FILL).all()


# ------------------------------------------------------------- positions

TOP = 2**31 - 1


@pytest.mark.parametrize("number, args", [
    (223, dict(blocksize=5, ncopy=2, nelem=2)),
    (224, dict(ncopy=3, nelem=2)),
    (225, dict(b1=2, b2=1, ncopy=2, nelem=2, ostride=4, split0=2, split1=1)),
])
def test_sparse_repeat_returns_the_low_32_bits_of_its_64_bit_position(number, args):
    # Positions are 64-bit: past 2^31 - 1 they keep counting (a stride-0
    # cell takes every write), and the position returned keeps its low 32
    # bits.
    rsp, rnat = Cell(np.int64, I64_FILL), Cell(np.int64, I64_FILL)
    tsp, tnat = np.array([1, 3], np.int64), np.array([8, 9], np.int64)
    got = call(number, **args, cur=TOP, rnativeidxs=rnat.view, rsp=rsp.view, tnativeidxs=tnat, tsp=tsp)
    written = 4 if number != 224 else 6
    assert got == TOP + written - 2**32
    assert rnat.value == 9


def test_dense_repeat_read_position_wraps_in_32_bits():
    src = Cell(np.int64, 5)
    out = np.full(4, I64_FILL)
    assert call(233, b0=1, b1=2, b2=1, cur=TOP, ncopy=2, rnativeidxs=out, s0=4, s1=1, tnativeidxs=src.view) == \
        TOP + 2 - 2**32
    assert out.tolist() == [5] * 4


def test_dense_repeat_destination_offsets_wrap_in_32_bits():
    # s0 = 2^31 - 1: outer index 1 starts at 2^31 - 1, copy 1 of it at
    # 2^31 - 1 + 2 which wraps to -(2^31) + 1; a stride-0 destination takes
    # both, the last write winning.
    src = np.array([10, 11], np.int64)
    out = Cell(np.int64, I64_FILL)
    assert call(233, b0=2, b1=1, b2=1, cur=0, ncopy=2, rnativeidxs=out.view, s0=TOP, s1=2,
                tnativeidxs=src) == 2
    assert out.value == 11


