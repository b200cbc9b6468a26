"""Concatenation and stacking of index sets against numpy: concatenate and
stack of reshaped aranges, the joined flat indexes put in order by the
coordinate sort where the join runs along a later axis; the shape steps of
the three kernel families; the object-list kernels through the real module
(strided lists, absent items, refused lists, references and buffer exports
left as they were)."""
import array
import sys

import numpy as np
import pytest

from support.indexsets_sort import FIRST, coordinate_sort
from support.ints import wrap32, wrap64
from support.kernel_signatures import call, message
from support.stacks import I32_FILL, I64_FILL, i32, i64


def objects(items):
    """A one-dimensional numpy array of objects holding `items` as given."""
    a = np.empty(len(items), dtype=object)
    a[:] = items
    return a


# ------------------------------------------------------------ operand sets

def operand(shape, seed, base):
    """A sparse index set over `shape`: native indexes base + flat index of
    a random half of the elements (at least one), increasing flat indexes."""
    rng = np.random.default_rng(seed)
    size = int(np.prod(shape, dtype=np.int64))
    mask = rng.random(size) < 0.5
    if size:
        mask[rng.integers(size)] = True
    flat = np.flatnonzero(mask).astype(np.int64)
    return {"shape": i32(shape), "flat": flat, "native": (base + flat).astype(np.int32), "mask": mask}


def dense_with_holes(op, rank):
    """The operand as a dense array padded to `rank` axes, -1 where nothing is stored."""
    full = np.full(op["mask"].shape, -1, np.int64)
    full[op["mask"]] = op["native"]
    padded = tuple(op["shape"]) + (1,) * (rank - len(op["shape"]))
    return full.reshape(padded)


def expected_join(ops, axis, rank):
    joined = np.concatenate([dense_with_holes(op, rank) for op in ops], axis=axis)
    flat = np.flatnonzero(joined.ravel() >= 0)
    return joined.shape, flat, joined.ravel()[flat]


def sorted_by_coordinates(rshape, rsp, native):
    perm, _, _ = coordinate_sort(FIRST, rshape, rsp)
    return rsp[perm], native[perm]


JOINS = [
    # operand shapes, axis
    ([(2, 3, 4), (2, 5, 4), (2, 1, 4)], 1),
    ([(2, 3, 4), (2, 3, 2)], 2),
    ([(3, 4), (1, 4), (2, 4)], 0),
    ([(3, 2, 5), (3, 2)], 2),        # the second lacks the joining axis: padded with 1
    ([(4, 1), (4,), (4, 3)], 1),
    ([(1, 2, 3, 2), (2, 2, 3, 2)], 0),
    ([(2, 6, 3, 2), (2, 1, 3, 2), (2, 4, 3, 2)], 1),
]


def operands_of(shapes):
    return [operand(s, seed=7 * i + len(s), base=1000 * (i + 1)) for i, s in enumerate(shapes)]


def extent(shape, axis):
    return int(shape[axis]) if axis < len(shape) else 1


@pytest.mark.parametrize("shapes, axis", JOINS)
def test_join_through_the_object_list_family_matches_numpy(shapes, axis):
    ops = operands_of(shapes)
    nops = len(ops)
    shapes_list = objects([op["shape"] for op in ops])
    rnd = call(237, count=nops, nds=i32([len(s) for s in shapes]), rnd=0)
    rshape = np.full(rnd, I32_FILL, np.int32)
    call(238, n=len(ops[0]["shape"]), rshape=rshape, shape0=ops[0]["shape"])
    call(239, begin=len(ops[0]["shape"]), end=rnd, rshape=rshape)
    rshape[axis] = 0
    call(240, axis=axis, nops=nops, rshape=rshape, shapes=shapes_list)
    numnz = i32([len(op["flat"]) for op in ops])
    total = call(236, nops=nops, numnz=numnz, total=0)
    sdims = i32([extent(op["shape"], axis) for op in ops])
    offset = np.full(nops, I32_FILL, np.int32)
    offset[0] = 0
    call(245, nops=nops, offset=offset, sdims=sdims)
    rsp = np.concatenate([op["flat"] for op in ops])
    native = np.concatenate([op["native"] for op in ops])

    want_shape, want_flat, want_native = expected_join(ops, axis, rnd)
    assert tuple(rshape) == want_shape and total == len(want_flat)
    assert offset.tolist() == np.cumsum([0] + sdims.tolist()[:-1]).tolist()
    if axis == 0:
        block = call(307, after=0, base=1, before=rnd, rshape=rshape)
        cur = 0
        for b in range(nops):
            cur = call(244, block=b, cur=cur, delta=int(offset[b]) * block, numnz=numnz, rsp=rsp)
        assert cur == total
        # joined along the first axis: already in flat order
        assert rsp.tolist() == want_flat.tolist() and native.tolist() == want_native.tolist()
    else:
        blocksize = call(243, init=1, j=axis, shape0=rshape)
        end = call(247, axlen=int(rshape[axis]), blocksize=blocksize, cur=0, nops=nops, numnz=numnz,
                   offset=offset, rsp=rsp, sdims=sdims)
        assert end == total
        got_flat, got_native = sorted_by_coordinates(rshape, rsp, native)
        assert got_flat.tolist() == want_flat.tolist() and got_native.tolist() == want_native.tolist()


@pytest.mark.parametrize("shapes, axis", JOINS)
def test_join_one_operand_per_call_matches_numpy(shapes, axis):
    ops = operands_of(shapes)
    nd = max(len(s) for s in shapes)
    widest = next(op for op in ops if len(op["shape"]) == nd)
    rshape = np.full(nd, I32_FILL, np.int32)
    call(302, n=nd, rshape=rshape, shapei=widest["shape"])
    compat, dimlen = True, 0
    dimsizes = np.full(len(ops), I32_FILL, np.int32)
    for iop, op in enumerate(ops):
        compat = call(303, axis=axis, compat=int(compat), rshape=rshape, shapei=op["shape"])
        compat, dimlen = call(304, axis=axis, compat=int(compat), dimlen=dimlen, dimsizes=dimsizes, iop=iop, nd=nd,
                              rshape=rshape, shapei=op["shape"])
    assert compat is True
    assert dimsizes.tolist() == [extent(op["shape"], axis) for op in ops]
    rshape[axis] = dimlen
    want_shape, want_flat, want_native = expected_join(ops, axis, nd)
    assert tuple(rshape) == want_shape
    nnzs = i32([len(op["flat"]) for op in ops])
    assert call(305, nnzs=nnzs, total=0) == len(want_flat)
    assert call(306, nd=nd, prod=1, rshape=rshape) == int(np.prod(want_shape))
    blocksize = call(307, after=axis, base=1, before=nd, rshape=rshape)
    assert blocksize == int(np.prod(want_shape[axis + 1:]))
    itemsizes = i64([int(np.prod(op["shape"])) for op in ops])
    sp = np.concatenate([op["flat"] for op in ops])
    native = np.concatenate([op["native"] for op in ops])
    shift, pos = 0, 0
    for iop, op in enumerate(ops):
        n = len(op["flat"])
        shift = call(308, axisflag=int(axis != 0), blocksize=blocksize, catlen=int(rshape[axis]), dimsizes=dimsizes,
                     iop=iop, itemsizes=itemsizes, nelem=n, pos=pos, shift=shift, sp=sp)
        pos += n
    assert shift == (dimlen if axis else int(itemsizes.sum()))
    got_flat, got_native = sorted_by_coordinates(rshape, sp, native)
    assert got_flat.tolist() == want_flat.tolist() and got_native.tolist() == want_native.tolist()
    if axis == 0:  # already in order before the sort
        assert sp.tolist() == want_flat.tolist()


@pytest.mark.parametrize("layout", ["C", "F"])
@pytest.mark.parametrize("shapes, axis", JOINS)
def test_shape_table_family_matches_numpy(shapes, axis, layout):
    nops, rnd = len(shapes), max(len(s) for s in shapes)
    table = np.full((nops, rnd + 1), I32_FILL, np.int32, order=layout)
    call(266, nops=nops, rnd=rnd, shape=table)
    assert np.all(table[:, :rnd] == 1) and np.all(table[:, rnd] == I32_FILL)
    for row, s in enumerate(shapes):
        call(268, row=row, shape=table, shpi=i32(s))
    call(268, row=0, shape=table, shpi=None)  # an absent shape writes nothing
    padded = [tuple(s) + (1,) * (rnd - len(s)) for s in shapes]
    assert table[:, :rnd].tolist() == [list(p) for p in padded]
    resshape = table[0, :rnd].copy()
    call(269, axis=axis, nops=nops, resshape=resshape, shape=table)
    want = np.concatenate([np.zeros(p) for p in padded], axis=axis).shape
    assert tuple(resshape) == want
    assert call(270, init=1, n=rnd, resshape=resshape) == int(np.prod(want))
    assert call(271, init=1, j=axis, limit=rnd, resshape=resshape) == int(np.prod(want[axis + 1:]))
    assert call(265, shape=resshape, start=1) == int(np.prod(want))


# ------------------------------------------------------ shape step details

def test_padding_an_operand_shape():
    shape = np.full(5, I32_FILL, np.int32)
    call(234, sh=i32([2, 3]), shape=shape)
    call(235, nd=4, sh=i32([2, 3]), shape=shape)
    assert shape.tolist() == [2, 3, 1, 1, I32_FILL]
    call(235, nd=1, sh=i32([2, 3]), shape=shape)  # already long enough
    call(234, sh=None, shape=shape)
    assert shape.tolist() == [2, 3, 1, 1, I32_FILL]
    call(235, nd=2, sh=None, shape=shape)  # no entries: pad from axis 0
    assert shape.tolist() == [1, 1, 1, 1, I32_FILL]
    rev = np.full(4, I32_FILL, np.int32)
    call(234, sh=i32([9, 8, 7, 6, 5])[::-2], shape=rev[::-1])  # reads 5, 7, 9; writes backwards
    assert rev.tolist() == [I32_FILL, 9, 7, 5]


@pytest.mark.parametrize(
    "kernel, args, want",
    [
        (237, dict(count=3, nds=i32([2, 4, 3, 9]), rnd=0), 4),
        (237, dict(count=0, nds=i32([5]), rnd=2), 2),
        (237, dict(count=2, nds=i32([-3, -1]), rnd=-5), -1),
        (241, dict(init=1, nd=3, shape0=i32([4, 2])), 8),
        (241, dict(init=3, nd=1, shape0=i32([4, 2])), 12),
        (241, dict(init=5, nd=2, shape0=None), 5),
        (241, dict(init=1, nd=2, shape0=i32([65536, 65536])), 0),  # 2^32 wraps
        (243, dict(init=1, j=0, shape0=i32([2, 3, 4])), 12),
        (243, dict(init=2, j=-1, shape0=i32([2, 3, 4])), 48),
        (243, dict(init=7, j=2, shape0=i32([2, 3, 4])), 7),
        (265, dict(shape=i32([65536, 65536, 3]), start=2), 6 * 2**32),
        (265, dict(shape=None, start=-4), -4),
        (270, dict(init=2, n=2, resshape=i32([3, 5, 7])), 30),
        (271, dict(init=1, j=0, limit=3, resshape=i32([3, 5, 7, 11])), 35),
        (271, dict(init=1, j=2, limit=2, resshape=i32([3, 5, 7])), 1),
        (306, dict(nd=3, prod=3, rshape=i32([65536, 65536, 2**31 - 1])), wrap64(3 * 2**32 * (2**31 - 1))),
        (306, dict(nd=0, prod=9, rshape=None), 9),
        (307, dict(after=0, base=1, before=3, rshape=i32([2, 3, 4, 5])), 12),
        (307, dict(after=-1, base=2, before=4, rshape=i32([2, 3, 4, 5])), 240),
        (307, dict(after=2, base=6, before=3, rshape=i32([2, 3, 4, 5])), 6),
    ],
)
def test_shape_counts(kernel, args, want):
    got = call(kernel, **args)
    assert got == want and type(got) is int


SUMS = [
    # kernel, how the entries and the start value are passed
    (236, lambda a, n, s: dict(nops=n, numnz=a, total=s)),
    (267, lambda a, n, s: dict(nops=n, numnz=a, total=s)),
    (242, lambda a, n, s: dict(init=s, nops=n, sdims=a)),
]


@pytest.mark.parametrize("kernel, args", SUMS)
@pytest.mark.parametrize(
    "entries, n, start",
    [([3, 5, 1, 100], 3, 0), ([3, 5], 0, 7), ([2**31 - 1, 1], 2, 0), ([-5, 2], 2, -2**31)],
)
def test_plain_sums_wrap_in_32_bits(kernel, args, entries, n, start):
    a = i32(entries)
    assert call(kernel, **args(a, n, start)) == wrap32(start + sum(entries[:n]))
    assert call(kernel, **args(np.repeat(a, 2)[::2], n, start)) == wrap32(start + sum(entries[:n]))


def test_sum_of_every_entry():
    assert call(305, nnzs=i32([4, 0, 6]), total=1) == 11
    assert call(305, nnzs=None, total=-3) == -3
    assert call(305, nnzs=i32([2**31 - 1, 2]), total=0) == wrap32(2**31 + 1)


def test_start_offsets():
    offset = i32([0, I32_FILL, I32_FILL, I32_FILL])
    call(245, nops=3, offset=offset, sdims=i32([3, 5, 1]))
    assert offset.tolist() == [0, 3, 8, I32_FILL]
    offset = i32([4, I32_FILL])
    call(245, nops=1, offset=offset, sdims=i32([3]))
    assert offset.tolist() == [4, I32_FILL]


def test_table_extents_skip_row_zero():
    table = i32([[99, 7], [2, 3], [2, 5]])
    resshape = i32([2, 4])
    call(269, axis=1, nops=3, resshape=resshape, shape=table)
    assert resshape.tolist() == [2, 12]
    call(269, axis=1, nops=1, resshape=resshape, shape=table)
    assert resshape.tolist() == [2, 12]


# --------------------------------------------------------- per-operand checks

@pytest.mark.parametrize(
    "axis, compat, rshape, shapei, want",
    [
        (1, 1, [2, 9], [2, 5], True),
        (1, 1, [2, 9], [3, 5], False),
        (1, 0, [2, 9], [2, 5], False),
        (0, 1, [2, 9], [7, 9], True),
        (1, 1, [2, 9, 4], [2, 5], True),      # only the operand's own axes compared
        (1, 7, [2, 9], None, True),
        (1, 0, [2, 9], None, False),
        (1, 1, [2, 9], [], True),
    ],
)
def test_operand_agrees_off_the_joining_axis(axis, compat, rshape, shapei, want):
    shapei = None if shapei is None else i32(shapei)
    assert call(303, axis=axis, compat=compat, rshape=i32(rshape), shapei=shapei) is want


@pytest.mark.parametrize(
    "axis, compat, rshape, shapei, want_compat, extent_",
    [
        # the operand lacks the joining axis: extent 1; the result axes
        # beyond its rank (other than the joining one) must have size 1
        (2, 1, [2, 3, 7], [2, 3], True, 1),
        (2, 0, [2, 3, 7], [2, 3], False, 1),
        (2, 1, [2, 3, 4], [2], False, 1),
        (2, 1, [2, 1, 4], [2], True, 1),
        (3, 1, [2, 1, 1], [2], True, 1),
        # the operand has the joining axis
        (0, 1, [6, 3, 1], [4, 3], True, 4),
        (0, 1, [6, 3, 2], [4, 3], False, 4),
        (1, 1, [6, 9, 1, 1], [6, 5], True, 5),
        (0, 0, [6, 3, 1], [4, 3], False, 4),
        (1, 1, [2, 9], [2, 5], True, 5),
    ],
)
def test_operand_extent_and_compatibility(axis, compat, rshape, shapei, want_compat, extent_):
    dimsizes = np.full(4, I32_FILL, np.int32)
    got = call(304, axis=axis, compat=compat, dimlen=10, dimsizes=dimsizes, iop=2, nd=len(rshape),
               rshape=i32(rshape), shapei=i32(shapei))
    assert got == (want_compat, 10 + extent_) and type(got[0]) is bool
    assert dimsizes.tolist() == [I32_FILL, I32_FILL, extent_, I32_FILL]


def test_incompatible_operand_without_the_joining_axis_against_numpy():
    # (2,) padded to (2, 1, 1) cannot join (2, 3, 4) along axis 2
    rshape, shapei = i32([2, 3, 4]), i32([2])
    with pytest.raises(ValueError):
        np.concatenate([np.zeros((2, 3, 4)), np.zeros((2, 1, 1))], axis=2)
    got, _ = call(304, axis=2, compat=1, dimlen=0, dimsizes=np.zeros(1, np.int32), iop=0, nd=3, rshape=rshape,
                  shapei=shapei)
    assert got is False


# ------------------------------------------------------- flat index rewrites

def test_shift_of_one_block():
    rsp = i64([I64_FILL, 1, 2, 3, I64_FILL])
    numnz = i32([0, 3])
    assert call(244, block=0, cur=1, delta=100, numnz=numnz, rsp=rsp) == 1
    assert rsp.tolist() == [I64_FILL, 1, 2, 3, I64_FILL]
    assert call(244, block=1, cur=1, delta=2**40, numnz=numnz, rsp=rsp) == 4
    assert rsp.tolist() == [I64_FILL, 1 + 2**40, 2 + 2**40, 3 + 2**40, I64_FILL]
    assert call(244, block=0, cur=0, delta=1, numnz=i32([-2]), rsp=rsp) == 0


def test_join_along_a_later_axis_moves_each_element():
    # one operand (2, 5) at offset 3 of a (2, 9) result: (1, 2) -> (1, 5)
    rsp = i64([7, I64_FILL])
    got = call(247, axlen=9, blocksize=1, cur=0, nops=1, numnz=i32([1]), offset=i32([3]), rsp=rsp, sdims=i32([5]))
    assert got == 1 and rsp.tolist() == [14, I64_FILL]
    # operands without elements are skipped, positions run on
    rsp = i64([I64_FILL, 0, 4, 1])  # (0, 0) and (0, 4) of (2, 5); (1, 0) of (2, 1)
    got = call(247, axlen=9, blocksize=1, cur=1, nops=3, numnz=i32([0, 2, 1]), offset=i32([0, 3, 8]), rsp=rsp,
               sdims=i32([3, 5, 1]))
    assert got == 4 and rsp.tolist() == [I64_FILL, 3, 7, 9 + 8]


def test_one_operand_per_call_advances_the_offset_without_elements():
    sp = i64([5, 6, I64_FILL])
    dims, sizes = i32([2, 3]), i64([12, 2**40])
    assert call(308, axisflag=0, blocksize=1, catlen=0, dimsizes=dims, iop=1, itemsizes=sizes, nelem=0, pos=0,
                shift=7, sp=sp) == 7 + 2**40
    assert sp.tolist() == [5, 6, I64_FILL]
    assert call(308, axisflag=0, blocksize=1, catlen=0, dimsizes=None, iop=0, itemsizes=sizes, nelem=2, pos=0,
                shift=7, sp=sp) == 19
    assert sp.tolist() == [12, 13, I64_FILL]
    assert call(308, axisflag=1, blocksize=4, catlen=9, dimsizes=dims, iop=1, itemsizes=None, nelem=0, pos=0,
                shift=2, sp=sp) == 5
    assert sp.tolist() == [12, 13, I64_FILL]


# ------------------------------------------------- stacking along a new axis

def native_lists(shape, count, seed):
    rng = np.random.default_rng(seed)
    n = int(np.prod(shape))
    return [rng.permutation(n).astype(np.int32) + 100 * j for j in range(count)]


@pytest.mark.parametrize("resshape", [(2,), (3, 4), (2, 1, 3), (), (5, 0)])
@pytest.mark.parametrize("count", [1, 3])
def test_lists_stacked_on_a_new_last_axis_match_numpy_stack(resshape, count):
    lists = native_lists(resshape, count, seed=len(resshape) + count)
    want = np.stack([a.reshape(resshape) for a in lists], axis=-1).ravel()
    # items read through their own strides, the list through its own
    items = [np.repeat(a, 2)[::2] if j % 2 else a for j, a in enumerate(lists)]
    padded = objects([x for a in items for x in (a, "not read")])[::2]
    out = np.full(len(want) + 2, I32_FILL, np.int32)
    call(272, count=count, nativeidxs=out, nd=len(resshape), nidxlist=padded, resshape=i32(resshape))
    assert out[:len(want)].tolist() == want.tolist() and out[len(want):].tolist() == [I32_FILL] * 2


def test_stacking_with_a_scalar_shape_takes_one_entry_per_list():
    a, b, c = i32([1, 2]), i32([3, 4]), i32([5, 6])
    out = np.full(7, I32_FILL, np.int32)
    call(272, count=3, nativeidxs=out, nd=1, nidxlist=objects([a, b, c]), resshape=i32([2]))
    assert out.tolist() == [1, 3, 5, 2, 4, 6, I32_FILL]
    out[:] = I32_FILL
    call(272, count=3, nativeidxs=out, nd=0, nidxlist=objects([a, b, c]), resshape=None)
    assert out.tolist() == [1, 3, 5] + [I32_FILL] * 4


# -------------------------------------------- object lists through the module

def extents_call(nops, shapes, rshape, axis=1):
    return call(240, axis=axis, nops=nops, rshape=rshape, shapes=shapes)


def test_listed_extents_add_up_along_the_axis():
    rshape = i32([2, 0, I32_FILL])
    extents_call(3, objects([i32([2, 3]), i32([2, 5]), i32([2])]), rshape)
    assert rshape.tolist() == [2, 9, I32_FILL]
    # absent items count as operands without axes; strided items and lists
    rshape = i32([I32_FILL, 4])
    items = objects([np.arange(10, dtype=np.int32)[::-3], None, "skipped", i32([1, 2, 3])])
    extents_call(2, items[:2], rshape)
    assert rshape.tolist() == [I32_FILL, 4 + 6 + 1]
    extents_call(2, items[::-1][::3], rshape)  # i32([1, 2, 3]) then the reversed arange
    assert rshape.tolist() == [I32_FILL, 11 + 2 + 6]
    extents_call(0, None, rshape)
    assert rshape.tolist() == [I32_FILL, 19]


def counts_of(objs):
    # Called outside assert statements: the rewritten assert keeps its
    # subexpressions (a list holding the objects) alive while it evaluates.
    return [sys.getrefcount(o) for o in objs]


def growable(values):
    """An int32 item that can only grow while nothing holds a view of it."""
    return array.array("i", values)


def still_unviewed(*arrays):
    for a in arrays:
        a.append(0)  # BufferError if a view were left behind
        a.pop()


LIST_NAME = {240: "shapes", 272: "nidxlist"}


def run_list_kernel(kernel, nread, lst, out):
    if kernel == 240:
        return call(240, axis=0, nops=nread, rshape=out, shapes=lst)
    return call(272, count=nread, nativeidxs=out, nd=1, nidxlist=lst, resshape=i32([2]))


@pytest.mark.parametrize("kernel", [240, 272])
def test_list_kernels_leave_references_and_exports_as_they_were(kernel):
    items = [growable([1, 2]), growable([3, 4]), growable([5, 6])]
    lst = objects(items)
    out = growable([0] * 8)
    before = counts_of(items + [lst, out])
    run_list_kernel(kernel, 3, lst, out)
    after = counts_of(items + [lst, out])
    assert after == before
    still_unviewed(out, *items)
    if kernel == 240:
        assert out.tolist()[0] == 1 + 3 + 5
    else:
        assert out.tolist()[:6] == [1, 3, 5, 2, 4, 6]


REFUSALS = [
    # kernel, items, how many the kernel reads
    (240, lambda g: [g([1]), g([2])], 3),               # more operands than items
    (240, lambda g: [], 1),
    (272, lambda g: [g([1, 2]), g([3, 4])], 3),          # more lists than items
    (272, lambda g: [g([1, 2]), None, g([5, 6])], 3),    # an absent list it would read
    (272, lambda g: [None, g([3, 4])], 2),
    # an item that is not a one-dimensional int32 array, read or not
    (240, lambda g: [g([1]), np.zeros(2), g([2])], 1),
    (240, lambda g: [g([1]), g([2]), np.zeros((1, 2), np.int32)], 2),
    (272, lambda g: [g([1, 2]), np.zeros(2, np.int64)], 1),
    (272, lambda g: [g([1, 2]), g([3, 4]), np.zeros(2, np.int16)], 2),
]


@pytest.mark.parametrize("kernel, make, nread", REFUSALS)
def test_refused_list_raises_its_error_writes_nothing_and_releases_everything(kernel, make, nread):
    items = make(growable)
    lst = objects(items)
    out = growable([I32_FILL] * 8)
    watched = [a for a in items if a is not None] + [lst, out]
    before = counts_of(watched)
    with pytest.raises(ValueError) as exc:
        run_list_kernel(kernel, nread, lst, out)
    assert str(exc.value) == message(LIST_NAME[kernel])
    del exc  # its traceback holds the call's frames
    after = counts_of(watched)
    assert after == before
    assert out.tolist() == [I32_FILL] * 8
    still_unviewed(out, *[a for a in items if isinstance(a, array.array)])


def test_item_without_a_buffer_raises_the_interpreters_error_and_releases():
    items = [growable([1, 2]), "no buffer", growable([5, 6])]
    lst, out = objects(items), growable([I32_FILL] * 8)
    watched = items + [lst, out]
    before = counts_of(watched)
    for kernel in (240, 272):
        with pytest.raises(TypeError):
            run_list_kernel(kernel, 1, lst, out)
    after = counts_of(watched)
    assert after == before
    assert out.tolist() == [I32_FILL] * 8
    still_unviewed(out, items[0], items[2])


@pytest.mark.parametrize(
    "kernel, arguments, name",
    [
        (240, dict(axis=0, nops=0, rshape=np.zeros(2, np.int64), shapes=None), "rshape"),
        (240, dict(axis=0, nops=0, rshape=np.zeros((1, 2), np.int32), shapes=None), "rshape"),
        (272, dict(count=0, nativeidxs=np.zeros(2), nd=0, nidxlist=None, resshape=None), "nativeidxs"),
        (272, dict(count=0, nativeidxs=None, nd=0, nidxlist=None, resshape=np.zeros(2, np.int64)), "resshape"),
        (272, dict(count=0, nativeidxs=None, nd=0, nidxlist=np.zeros(2, np.int32), resshape=None), "nidxlist"),
    ],
)
def test_wrong_arrays_beside_the_lists_are_named(kernel, arguments, name):
    with pytest.raises(ValueError) as exc:
        call(kernel, **arguments)
    assert str(exc.value) == message(name)


def test_lists_must_be_object_arrays():
    for kernel in (240, 272):
        with pytest.raises(ValueError) as exc:
            run_list_kernel(kernel, 1, i32([1, 2]), np.zeros(4, np.int32))
        assert str(exc.value) == message(LIST_NAME[kernel])


def test_absent_lists_not_read_are_accepted():
    out = np.full(4, I32_FILL, np.int32)
    # nothing to stack: the element count of (0,) is 0, absent lists unread
    call(272, count=2, nativeidxs=out, nd=1, nidxlist=objects([None, None]), resshape=i32([0]))
    call(272, count=0, nativeidxs=out, nd=1, nidxlist=None, resshape=i32([3]))
    # lists past `count` are not read and may be absent
    call(272, count=1, nativeidxs=out, nd=1, nidxlist=objects([i32([7, 8]), None]), resshape=i32([2]))
    assert out.tolist() == [7, 8, I32_FILL, I32_FILL]
