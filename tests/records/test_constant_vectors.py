"""Constant vectors as records, range checks of flat and multi-index lists
and their linearisation, against plain numpy comparisons and
numpy.ravel_multi_index."""
from __future__ import annotations

import numpy as np
import pytest

from support.kernel_signatures import call
from support.child import run_child
from support.stacks import F64_FILL, I32_FILL, I64_FILL, WorkStacks, f64, i32, i64

# ------------------------------------------------------------ constant vector


def numpy_nonzero(b):
    b = np.asarray(b, np.float64)
    return (b < 0) | (b > 0)


@pytest.mark.parametrize(
    "bfix, nnz",
    [
        ([2.0, 0.0, np.nan, -1.0], 0),
        ([0.0, -0.0, np.nan], 3),  # -0.0 and NaN are zero
        ([np.inf, -np.inf, 5e-324], 1),
        ([], 4),
    ],
)
def test_term_count(bfix, nnz):
    assert call(402, bfix=f64(bfix), nnz=nnz) == nnz + int(np.count_nonzero(numpy_nonzero(bfix)))


def test_term_count_absent_and_strided():
    assert call(402, bfix=None, nnz=7) == 7
    b = f64([1.0, 0.0, 2.0, 0.0, 3.0, 0.0])
    assert call(402, bfix=b[::2], nnz=0) == 3 and call(402, bfix=b[1::2], nnz=0) == 0


def load_constant_vector(bfix, nnz0=0):
    ws = WorkStacks()
    b = f64(bfix)
    n = len(b)
    rptr = ws.r.reserve("i32", n + 1)
    rnidxs = ws.r.reserve("i64", nnz0 + n)
    rcof = ws.r.reserve("f64", nnz0 + n)
    result = call(405, bfix=b, nelem=n, nnz=nnz0, rcof=rcof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=rnidxs,
                  rptr=rptr)
    return ws, result, rptr, rnidxs, rcof


def test_constant_vector_example():
    ws, nnz, rptr, rnidxs, rcof = load_constant_vector([2.0, 0.0, np.nan, -1.0])
    assert nnz == 2 == call(402, bfix=f64([2.0, 0.0, np.nan, -1.0]), nnz=0)
    assert ws.ri64[rnidxs : rnidxs + 2].tolist() == [0, 0]
    assert ws.rf64[rcof : rcof + 2].tolist() == [2.0, -1.0]
    assert ws.ri32[rptr] == I32_FILL  # slot 0 is the host's
    assert ws.ri32[rptr + 1 : rptr + 5].tolist() == [1, 1, 1, 2]
    assert np.sum(ws.ri32 != I32_FILL) == 4 and np.sum(ws.ri64 != I64_FILL) == 2


@pytest.mark.parametrize("seed", range(5))
def test_constant_vector_against_numpy(seed):
    rng = np.random.default_rng(seed)
    b = rng.choice([0.0, -0.0, np.nan, 1.5, -2.0, 3.0], 20)
    nnz0 = int(rng.integers(0, 5))
    ws, nnz, rptr, rnidxs, rcof = load_constant_vector(b, nnz0)
    keep = numpy_nonzero(b)
    assert nnz == nnz0 + keep.sum() == call(402, bfix=b, nnz=nnz0)
    np.testing.assert_array_equal(ws.ri32[rptr + 1 : rptr + 21], nnz0 + np.cumsum(keep))
    np.testing.assert_array_equal(ws.rf64[rcof + nnz0 : rcof + nnz], b[keep])
    assert np.all(ws.ri64[rnidxs + nnz0 : rnidxs + nnz] == 0)
    # Slots before the starting count are left alone.
    assert np.all(ws.ri64[rnidxs : rnidxs + nnz0] == I64_FILL)
    assert np.all(ws.rf64[rcof : rcof + nnz0] == F64_FILL)


def test_all_zero_constant_vector_gives_elements_without_terms():
    ws, nnz, rptr, rnidxs, rcof = load_constant_vector([0.0, 0.0, 0.0], nnz0=3)
    assert nnz == 3
    assert ws.ri32[rptr + 1 : rptr + 4].tolist() == [3, 3, 3]
    assert np.sum(ws.ri64 != I64_FILL) == 0 and np.sum(ws.rf64 != F64_FILL) == 0


@pytest.mark.parametrize("nelem", [0, -2])
def test_constant_vector_without_elements_writes_nothing(nelem):
    ws = WorkStacks()
    assert call(405, bfix=None, nelem=nelem, nnz=6, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rnidxs=0,
                rptr=0) == 6
    assert np.sum(ws.ri32 != I32_FILL) == 0


def test_shape_and_sparsity_push():
    ws = WorkStacks()
    call(403, nd=3, ri32=ws.ri32, rshape=10, shape=i32([4, 0, 2]))
    assert ws.ri32[10:13].tolist() == [4, 0, 2] and np.sum(ws.ri32 != I32_FILL) == 3
    call(403, nd=0, ri32=ws.ri32, rshape=20, shape=None)
    assert np.sum(ws.ri32 != I32_FILL) == 3

    call(404, hassp=1, nelem=3, ri64=ws.ri64, rsp=5, sparsity=i64([1, 7, 8, 99]))
    assert ws.ri64[5:8].tolist() == [1, 7, 8] and np.sum(ws.ri64 != I64_FILL) == 3
    call(404, hassp=0, nelem=3, ri64=ws.ri64, rsp=30, sparsity=i64([1, 2, 3]))  # dense: nothing
    call(404, hassp=1, nelem=0, ri64=ws.ri64, rsp=30, sparsity=None)
    assert np.sum(ws.ri64 != I64_FILL) == 3



def test_pushes_from_the_result_array_itself_copy_entry_by_entry_ascending():
    """Source and result one array, the result one slot further on: the
    ascending copy carries the first entry forward."""
    a = np.arange(20, 25, dtype=np.int32)
    call(403, nd=4, ri32=a, rshape=1, shape=a)
    assert a.tolist() == [20] * 5
    b = np.arange(20, 25, dtype=np.int64)
    call(404, hassp=1, nelem=4, ri64=b, rsp=1, sparsity=b)
    assert b.tolist() == [20] * 5


def test_constant_vector_compacted_in_place():
    """bfix is the coefficient stack itself: the nonzero constants move to
    the front in order, each read where it stands before it is overwritten."""
    b = f64([0.0, 3.0, np.nan, -1.0, 0.0, 4.0])
    original = b.copy()
    ri32 = np.full(8, I32_FILL, np.int32)
    ri64 = np.full(8, I64_FILL, np.int64)
    assert call(405, bfix=b, nelem=6, nnz=0, rcof=0, rf64=b, ri32=ri32, ri64=ri64, rnidxs=0, rptr=0) == 3
    np.testing.assert_array_equal(b[:3], original[numpy_nonzero(original)])
    np.testing.assert_array_equal(b[3:], original[3:])
    assert ri32[1:7].tolist() == [0, 1, 1, 2, 2, 3] and ri32[0] == I32_FILL


# ------------------------------------------------------------ flat index range checks

# Both range checks, with their arguments in their own orders.
FLAT_CHECKS = {
    406: lambda flag, idxs, total: call(406, outofrange=flag, sparsity=idxs, total=total),
    409: lambda flag, idxs, total: call(409, idxs=idxs, total=total, violated=flag),
}


@pytest.mark.parametrize("number", FLAT_CHECKS)
@pytest.mark.parametrize(
    "idxs, total, flag, expected",
    [
        ([0, 9], 10, 0, False),  # both ends accepted
        ([3, -1], 10, 0, True),
        ([10], 10, 0, True),
        ([0, 1], 10, 1, True),  # a set flag stays set
        ([], 10, 0, False),
        (None, 10, 0, False),
        (None, 10, 1, True),
        ([2**62], 2**62, 0, True),  # totals beyond 32 bits
        ([2**62 - 1], 2**62, 0, False),
        ([-(2**63)], 5, 0, True),
        ([0], 0, 0, True),
    ],
)
def test_flat_index_range_checks(number, idxs, total, flag, expected):
    arr = None if idxs is None else i64(idxs)
    assert FLAT_CHECKS[number](flag, arr, total) is expected


@pytest.mark.parametrize("number", FLAT_CHECKS)
def test_flat_index_range_checks_against_numpy(number):
    rng = np.random.default_rng(number)
    for _ in range(50):
        total = int(rng.integers(1, 40))
        x = rng.integers(-3, 43, int(rng.integers(1, 12)))
        ref = bool(np.any((x < 0) | (x >= total)))
        assert FLAT_CHECKS[number](0, x, total) is ref
        assert FLAT_CHECKS[number](0, x[::-2], total) is bool(np.any((x[::-2] < 0) | (x[::-2] >= total)))


# ------------------------------------------------------------ multi-index tables


@pytest.mark.parametrize(
    "table, nd, shape, violated, expected",
    [
        ([[0, 0], [1, 2]], 2, [2, 3], 0, False),
        ([[0, 0], [1, 3]], 2, [2, 3], 0, True),  # coordinate equal to its axis size
        ([[0, -1]], 2, [2, 3], 0, True),
        ([[0, 0]], 2, [2, 3], 1, True),  # a set flag stays set
        ([[1, 99]], 1, [2], 0, False),  # columns beyond nd are not read
        ([[5, 5]], 0, [], 0, False),
        ([[5, 5]], 0, [], 1, True),
    ],
)
def test_multi_index_range_check(table, nd, shape, violated, expected):
    assert call(407, idxs=i32(table), nd=nd, shape=i32(shape), violated=violated) is expected


def test_multi_index_range_check_absent_table_and_against_numpy():
    assert call(407, idxs=None, nd=3, shape=None, violated=0) is False
    assert call(407, idxs=None, nd=3, shape=None, violated=1) is True
    rng = np.random.default_rng(3)
    for _ in range(50):
        nd = int(rng.integers(1, 4))
        shape = rng.integers(0, 5, nd).astype(np.int32)
        table = rng.integers(-1, 6, (int(rng.integers(1, 6)), nd + 1)).astype(np.int32)
        ref = bool(np.any((table[:, :nd] < 0) | (table[:, :nd] >= shape)))
        assert call(407, idxs=table, nd=nd, shape=shape, violated=0) is ref
        # A column-major (transposed) table is read through its strides.
        assert call(407, idxs=np.asfortranarray(table), nd=nd, shape=shape, violated=0) is ref


def linearise(table, nd, shape):
    out = np.full(len(table), I64_FILL, np.int64)
    call(408, idxs=table, nd=nd, shape=shape, this_idxs=out)
    return out


@pytest.mark.parametrize(
    "shape",
    [[5], [2, 3, 4], [7, 1, 3, 2], [3, 100000, 100000], [1, 2**31 - 1, 2**31 - 1]],
)
def test_linearisation_matches_ravel_multi_index(shape):
    rng = np.random.default_rng(len(shape))
    shape = i32(shape)
    table = np.stack([rng.integers(0, s, 30) for s in shape], axis=1).astype(np.int32)
    ref = np.ravel_multi_index(tuple(table.T.astype(np.int64)), tuple(int(s) for s in shape))
    np.testing.assert_array_equal(linearise(table, len(shape), shape), ref)


def test_linearisation_cases():
    assert linearise(i32([[1, 2, 3]]), 3, i32([2, 3, 4])).tolist() == [23]
    # Only the first nd columns count, and shape[0] never enters a stride.
    assert linearise(i32([[1, 2, 3], [4, 0, 1]]), 2, i32([-9, 10, 7])).tolist() == [12, 40]
    assert linearise(i32([[3, 7], [8, 9]]), 0, i32([])).tolist() == [0, 0]
    # Coordinates outside the shape are linearised arithmetically.
    assert linearise(i32([[-1, 5]]), 2, i32([4, 3])).tolist() == [2]
    out = np.full(3, 5, np.int64)
    call(408, idxs=np.zeros((0, 2), np.int32), nd=2, shape=i32([1, 1]), this_idxs=out)
    assert out.tolist() == [5, 5, 5]


@pytest.mark.slow  # a fresh interpreter
def test_linearisation_frees_its_table_every_call():
    """Many calls with a sizeable stride table: the process keeps no memory."""
    result = run_child(
        """
        import numpy as np
        from support.kernel_signatures import call
        def resident_pages():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1])
        nd = 500_000                      # a 4 MB table per call
        table = np.zeros((1, nd), np.int32)
        shape = np.ones(nd, np.int32)
        out = np.zeros(1, np.int64)
        for _ in range(20):
            call(408, idxs=table, nd=nd, shape=shape, this_idxs=out)
        before = resident_pages()
        for _ in range(300):              # 1.2 GB if the table were kept
            call(408, idxs=table, nd=nd, shape=shape, this_idxs=out)
        grown = (resident_pages() - before) * 4096
        print(grown)
        assert grown < 100 * 2**20, grown
        """,
        asan_options=dict(quarantine_size_mb=0),
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.slow  # a fresh interpreter
def test_linearisation_without_memory_raises_memory_error():
    """When the stride table cannot be had the call fails cleanly and the
    output is untouched; the next call works."""
    result = run_child(
        """
        import resource
        import numpy as np
        from support.kernel_signatures import call
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * 4096
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + 2**30, hard))
        out = np.full(2, 77, np.int64)
        try:
            call(408, idxs=np.zeros((2, 2), np.int32), nd=2**31 - 1, shape=np.ones(2, np.int32), this_idxs=out)
        except MemoryError:
            pass
        else:
            raise AssertionError("no MemoryError")
        assert out.tolist() == [77, 77]
        # The views are released before the error: arrays that cannot grow
        # while a buffer of theirs is held grow again afterwards.
        import array
        shape, res = array.array("i", [1, 1]), array.array("q", [77, 77])
        try:
            call(408, idxs=np.zeros((2, 2), np.int32), nd=2**31 - 1, shape=shape, this_idxs=res)
        except MemoryError:
            pass
        else:
            raise AssertionError("no MemoryError")
        shape.append(1)
        res.append(5)
        assert res.tolist() == [77, 77, 5]
        call(408, idxs=np.array([[1, 2]], np.int32), nd=2, shape=np.array([3, 4], np.int32), this_idxs=out)
        assert out.tolist() == [6, 77]
        print("ok")
        """
    )
    assert result.returncode == 0 and "ok" in result.stdout, result.stdout + result.stderr
