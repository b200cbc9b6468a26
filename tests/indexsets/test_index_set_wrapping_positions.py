"""Positions, running counts and offsets of the index set kernels near
2^31 - 1: 32-bit ones wrap to the negative side, positions added to 64-bit
flat indexes are widened first, and none of it overflows (which the
sanitized build reports as an error).

Every array here is a single cell seen through a view of stride 0, so any
index, wrapped or not, reaches that cell; what a call leaves there is the
value of its last write."""
from __future__ import annotations

import numpy as np
import pytest

from support.cells import TOP, Cell
from support.indexsets_sort import FAMILIES, count_step, scatter_step
from support.kernel_signatures import call

# Cells only: a plain build passes these whatever its position arithmetic;
# the sanitizer build traps a position that overflows instead of wrapping.
pytestmark = pytest.mark.sanitizer_only

MIN = -(2**31)
TOP64 = 2**63 - 1


def i32(value, n=16):
    return Cell(np.int32, value, n)


def i64(value, n=16):
    return Cell(np.int64, value, n)


def test_blocks_at_the_top_of_the_combined_array():
    nat, sp = i64(-1), i64(-1)
    call(187, nativeidxs=nat.view, nativepos=TOP, sparsity=sp.view, sparsitypos=TOP, thisnidxs=i64(41, 3).view)
    assert (nat.value, sp.value) == (41, 2)  # the block's own flat indexes, the last one 2
    nindex = i64(-1)
    call(188, nativeidxs=i64(7, 3).view, nindex=nindex.view, nindexpos=TOP)
    assert nindex.value == 7
    call(190, count=3, nindex=nindex.view, nindexpos=TOP)
    assert nindex.value == 0
    # position and flat index both at the top: their sum is taken in 64 bits
    call(191, nativeidxs=i64(5).view, nindex=nindex.view, nindexpos=TOP, sparsity=i64(TOP, 3).view)
    assert nindex.value == 5


@pytest.mark.parametrize("ninside, count", [(TOP, MIN + 2), (-1, 2)])
def test_sparse_box_counts_and_write_position_wrap(ninside, count):
    # nd 2 over (2, 2) with every array one cell: flat index 6 leaves key 3
    # (remainder first, then the quotient into the same cell), inside 0 .. 9.
    first, last, shape = i32(0), i32(10), i32(2)
    key, sparsity = i32(-1), i64(6, 3)
    assert call(184, first=first.view, key=key.view, last=last.view, nd=2, ninside=ninside, shape=shape.view,
                sparsity=sparsity.view) == count
    assert key.value == 3
    idxs, sp = i64(-1), i64(-1)
    # box flat index (0·T + 3)·T + 3 = 3·2^31, which is -2^31 in 32 bits
    got = call(185, first=first.view, idxpos=ninside, idxs=idxs.view, key=key.view, last=last.view,
               nativeidxs=i64(44).view, nd=2, shape=shape.view, sliceshape=i32(TOP).view, sp=sp.view,
               sparsity=sparsity.view)
    assert got == count
    assert (idxs.value, sp.value) == (44, MIN)


def test_dense_box_offsets_wrap():
    # strides (T, 1) and first (1, 1): the running offsets start at 2^31 and
    # go round; the gather reads the one native index whatever the offset.
    out = i64(-1)
    call(186, first=i32(1).view, last=i32(3).view, nativeidxs=i64(52).view, nd=2, shape=i32(TOP).view,
         sliceidxs=out.view, slicesize=5)
    assert out.value == 52


def test_strided_slice_positions_wrap_in_64_bits():
    out = i64(-1)
    call(182, nativeidxs=i64(61).view, nelem=3, residxs=out.view, slicefirst=TOP64, slicestep=TOP64)
    assert out.value == 61
    assert call(180, firstidx=i32(1).view, init=TOP64, step=i32(0, 2).view,
                strides=i64(1).view) == -TOP64  # T64 + 1 + 1
    # T64 + 2 · (2^31 - 1) · 2^33 = T64 + 2^65 - 2^34, that is T64 - 2^34 in 64 bits
    assert call(181, step=i32(TOP, 2).view, stepinit=TOP64, strides=i64(2**33).view) == TOP64 - 2**34


@pytest.mark.parametrize("family", ["first", "second", "third"])
def test_coordinate_sort_cursors_wrap(family):
    f = FAMILIES[family]
    ptr, rshape, s, rsp = i32(TOP), i32(TOP), i64(1), i64(9)
    count_step(f, 0, ptr.view, 3, rshape.view, rsp.view, s.view)
    assert ptr.value == MIN + 2
    ptr.base[0] = TOP
    cur, tgt = i32(7), i32(-1)
    scatter_step(f, cur.view, 0, ptr.view, 3, rshape.view, rsp.view, s.view, tgt.view)
    assert (ptr.value, tgt.value) == (MIN + 2, 7)
