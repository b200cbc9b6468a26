"""Column index of a row-major flat index list, built step by step or in one
call, compared with numpy's stable sort by column."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import WorkStacks, i32, i64, untouched_i32

CLEAR = [339, 347, 364]
PREFIX = [341, 366]


def expected_index(keys, d):
    """Stable column order and end pointers (colptr[k] = entries in columns <= k, colptr[d] = n)."""
    cols = np.asarray(keys, np.int64) % d if len(keys) else np.zeros(0, np.int64)
    perm = np.argsort(cols, kind="stable")
    ends = np.cumsum(np.bincount(cols, minlength=d)) if d > 0 else np.zeros(0, np.int64)
    return perm.tolist(), ends.tolist() + [len(keys)]


def build_in_steps(keys, d, route, clear, prefix):
    """Clear, count, prefix sum and scatter with the chosen kernels; the keys
    lie on wi64 (route "w") or on xi64 (route "x")."""
    ws = WorkStacks(512)
    n = len(keys)
    ptr = ws.x.reserve("i32", d + 1)
    perm = ws.x.reserve("i32", n)
    call(clear, colcount=d, colptr=ptr, xi32=ws.xi32)
    if route == "w":
        sp = ws.w.put_i64(keys) if n else ws.w.reserve("i64", 0)
        call(340, colcount=d, colptr=ptr, count=n, sp=sp, wi64=ws.wi64, xi32=ws.xi32)
    else:
        sp = ws.x.put_i64(keys) if n else ws.x.reserve("i64", 0)
        call(route, pcols=d, pnnz=n, pptr=ptr, psp=sp, xi32=ws.xi32, xi64=ws.xi64)
    if prefix == "349 d+1":
        call(349, nslot=d + 1, pptr=ptr, xi32=ws.xi32)
    elif prefix == "349 d":
        call(349, nslot=d, pptr=ptr, xi32=ws.xi32)
    else:
        call(prefix, colcount=d, colptr=ptr, xi32=ws.xi32)
    if route == "w":
        call(342, colcount=d, colperm=perm, colptr=ptr, count=n, sp=sp, wi64=ws.wi64, xi32=ws.xi32)
    else:
        call({348: 350, 365: 367}[route], pcols=d, pnnz=n, pperm=perm, pptr=ptr, psp=sp, xi32=ws.xi32, xi64=ws.xi64)
    return ws.xi32[perm : perm + n].tolist(), ws.xi32[ptr : ptr + d + 1].tolist(), ws, (ptr, perm)


@pytest.mark.parametrize("route", ["w", 348, 365])
@pytest.mark.parametrize("clear", CLEAR)
@pytest.mark.parametrize("prefix", PREFIX + ["349 d+1"])
@pytest.mark.parametrize("seed", range(3))
def test_steps_match_stable_column_sort(route, clear, prefix, seed):
    rng = np.random.default_rng(seed)
    d = int(rng.integers(1, 9))
    keys = np.sort(rng.choice(d * 7, size=int(rng.integers(0, 30)), replace=False))
    perm, ptr, ws, (p0, q0) = build_in_steps(keys, d, route, clear, prefix)
    assert (perm, ptr) == expected_index(keys, d)
    # Nothing but the pointer array and the entry list was written on xi32.
    assert untouched_i32(ws.xi32, np.r_[p0 : p0 + d + 1, q0 : q0 + len(keys)])
    # Strictly increasing keys: each column's run lists its rows in order.
    starts = [0] + ptr[:-2]
    for c in range(d):
        rows = [keys[e] // d for e in perm[starts[c] : ptr[c]]]
        assert rows == sorted(rows)


@pytest.mark.parametrize("route", ["w", 348, 365])
@pytest.mark.parametrize("seed", range(3))
def test_steps_are_stable_for_keys_in_any_order(route, seed):
    """Unsorted keys with repeats: each column's run keeps the key list's order,
    which is numpy's stable sort by column and no sort by (column, key)."""
    rng = np.random.default_rng(100 + seed)
    d = int(rng.integers(2, 7))
    keys = rng.integers(0, d * 5, size=int(rng.integers(5, 40)))
    perm, ptr, *_ = build_in_steps(keys, d, route, 339, 341)
    assert (perm, ptr) == expected_index(keys, d)


def test_twin_scatters_on_scratch_keys_leave_the_same_index():
    keys = [1, 2, 4, 5]
    assert build_in_steps(keys, 3, 348, 339, 341)[:2] == build_in_steps(keys, 3, 365, 364, 366)[:2]
    assert build_in_steps(keys, 3, 348, 339, 341)[:2] == ([0, 2, 1, 3], [0, 2, 4, 4])


def test_prefix_with_one_slot_fewer_keeps_the_entry_list():
    """With nslot = d the entry list is the same and slot d keeps the count of column d-1."""
    keys = [1, 2, 4, 5, 7, 8]  # columns 1, 2, 1, 2, 1, 2 with d = 3
    perm_full, ptr_full, *_ = build_in_steps(keys, 3, "w", 339, "349 d+1")
    perm_short, ptr_short, *_ = build_in_steps(keys, 3, "w", 339, "349 d")
    assert perm_short == perm_full == [0, 2, 4, 1, 3, 5]
    assert ptr_full == [0, 3, 6, 6]
    assert ptr_short == [0, 3, 6, 3]


@pytest.mark.parametrize(
    "keys, d, perm, ptr",
    [
        ([], 4, [], [0, 0, 0, 0, 0]),
        ([3, 5, 6], 1, [0, 1, 2], [3, 3]),
        ([1, 2, 4, 5], 3, [0, 2, 1, 3], [0, 2, 4, 4]),
    ],
)
def test_edge_cases(keys, d, perm, ptr):
    assert build_in_steps(keys, d, "w", 339, 341)[:2] == (perm, ptr)


@pytest.mark.parametrize("colcount", [-1, -5, 2147483647])
@pytest.mark.parametrize("clear", CLEAR)
def test_clear_with_no_slots_writes_nothing(clear, colcount):
    ws = WorkStacks(16)
    call(clear, colcount=colcount, colptr=4, xi32=ws.xi32)
    assert untouched_i32(ws.xi32)


def test_degenerate_counts_change_nothing():
    ws = WorkStacks(32)
    ws.wi64[:] = 1
    ws.xi64[:] = 1
    call(340, colcount=3, colptr=4, count=0, sp=0, wi64=ws.wi64, xi32=ws.xi32)
    call(340, colcount=3, colptr=4, count=-2, sp=0, wi64=ws.wi64, xi32=ws.xi32)
    call(348, pcols=3, pnnz=-1, pptr=4, psp=0, xi32=ws.xi32, xi64=ws.xi64)
    call(365, pcols=3, pnnz=0, pptr=4, psp=0, xi32=ws.xi32, xi64=ws.xi64)
    call(342, colcount=3, colperm=8, colptr=4, count=0, sp=0, wi64=ws.wi64, xi32=ws.xi32)
    call(350, pcols=3, pnnz=-1, pperm=8, pptr=4, psp=0, xi32=ws.xi32, xi64=ws.xi64)
    call(367, pcols=3, pnnz=0, pperm=8, pptr=4, psp=0, xi32=ws.xi32, xi64=ws.xi64)
    for prefix in PREFIX:
        call(prefix, colcount=0, colptr=4, xi32=ws.xi32)
        call(prefix, colcount=-3, colptr=4, xi32=ws.xi32)
    call(349, nslot=1, pptr=4, xi32=ws.xi32)
    call(349, nslot=-7, pptr=4, xi32=ws.xi32)
    assert untouched_i32(ws.xi32)


@pytest.mark.parametrize("seed", range(4))
def test_one_call_build_of_a_record_sparsity(seed):
    rng = np.random.default_rng(seed)
    rows, cols = int(rng.integers(1, 6)), int(rng.integers(1, 7))
    keys = np.flatnonzero(rng.random(rows * cols) < 0.5)
    ws = WorkStacks(256)
    shape = ws.w.put_i32([rows, cols])
    sp = ws.w.put_i64(keys) if len(keys) else ws.w.reserve("i64", 0)
    ptr = ws.x.reserve("i32", cols + 1)
    perm = ws.x.reserve("i32", len(keys))
    call(375, nelem=len(keys), shape=shape, sp=sp, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xperm=perm, xptr=ptr)
    got = ws.xi32[perm : perm + len(keys)].tolist(), ws.xi32[ptr : ptr + cols + 1].tolist()
    assert got == expected_index(keys, cols)
    assert untouched_i32(ws.xi32, np.r_[ptr : ptr + cols + 1, perm : perm + len(keys)])


def test_one_call_build_with_no_columns_clears_one_slot():
    ws = WorkStacks(32)
    shape = ws.w.put_i32([4, 0])
    call(375, nelem=0, shape=shape, sp=0, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32, xperm=20, xptr=10)
    assert ws.xi32[10] == 0
    assert untouched_i32(ws.xi32, slice(10, 11))
