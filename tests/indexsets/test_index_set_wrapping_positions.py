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
from support.stacks import k

MIN = -(2**31)
TOP64 = 2**63 - 1


def i32(value, n=16):
    return Cell(np.int32, value, n)


def i64(value, n=16):
    return Cell(np.int64, value, n)


def test_blocks_at_the_top_of_the_combined_array():
    nat, sp = i64(-1), i64(-1)
    k(187)(nat.view, TOP, sp.view, TOP, i64(41, 3).view)
    assert (nat.value, sp.value) == (41, 2)  # the block's own flat indexes, the last one 2
    nindex = i64(-1)
    k(188)(i64(7, 3).view, nindex.view, TOP)
    assert nindex.value == 7
    k(190)(3, nindex.view, TOP)
    assert nindex.value == 0
    # position and flat index both at the top: their sum is taken in 64 bits
    k(191)(i64(5).view, nindex.view, TOP, i64(TOP, 3).view)
    assert nindex.value == 5


@pytest.mark.parametrize("ninside, count", [(TOP, MIN + 2), (-1, 2)])
def test_sparse_box_counts_and_write_position_wrap(ninside, count):
    # nd 2 over (2, 2) with every array one cell: flat index 6 leaves key 3
    # (remainder first, then the quotient into the same cell), inside 0 .. 9.
    first, last, shape = i32(0), i32(10), i32(2)
    key, sparsity = i32(-1), i64(6, 3)
    assert k(184)(first.view, key.view, last.view, 2, ninside, shape.view, sparsity.view) == count
    assert key.value == 3
    idxs, sp = i64(-1), i64(-1)
    # box flat index (0·T + 3)·T + 3 = 3·2^31, which is -2^31 in 32 bits
    got = k(185)(first.view, ninside, idxs.view, key.view, last.view, i64(44).view, 2, shape.view,
                 i32(TOP).view, sp.view, sparsity.view)
    assert got == count
    assert (idxs.value, sp.value) == (44, MIN)


def test_dense_box_offsets_wrap():
    # strides (T, 1) and first (1, 1): the running offsets start at 2^31 and
    # go round; the gather reads the one native index whatever the offset.
    out = i64(-1)
    k(186)(i32(1).view, i32(3).view, i64(52).view, 2, i32(TOP).view, out.view, 5)
    assert out.value == 52


def test_strided_slice_positions_wrap_in_64_bits():
    out = i64(-1)
    k(182)(i64(61).view, 3, out.view, TOP64, TOP64)
    assert out.value == 61
    assert k(180)(i32(1).view, TOP64, i32(0, 2).view, i64(1).view) == -TOP64  # T64 + 1 + 1
    # T64 + 2 · (2^31 - 1) · 2^33 = T64 + 2^65 - 2^34, that is T64 - 2^34 in 64 bits
    assert k(181)(i32(TOP, 2).view, TOP64, i64(2**33).view) == TOP64 - 2**34


@pytest.mark.parametrize("family", [(230, 232), (251, 253), (313, 315)])
def test_coordinate_sort_cursors_wrap(family):
    count, scatter = family
    ptr, rshape, s, rsp = i32(TOP), i32(TOP), i64(1), i64(9)
    if count == 313:
        k(count)(0, ptr.view, 3, rshape.view, s.view, rsp.view)
    else:
        k(count)(0, ptr.view, 3, rshape.view, rsp.view, s.view)
    assert ptr.value == MIN + 2
    ptr.base[0] = TOP
    cur, tgt = i32(7), i32(-1)
    if scatter == 315:
        k(scatter)(0, cur.view, tgt.view, ptr.view, 3, rshape.view, s.view, rsp.view)
    else:
        k(scatter)(cur.view, 0, ptr.view, 3, rshape.view, rsp.view, s.view, tgt.view)
    assert (ptr.value, tgt.value) == (MIN + 2, 7)
