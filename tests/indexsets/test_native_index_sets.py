"""Native index sets: spreading, the 2-D transpose, blocks of the combined
index array, scatters by flat index and widening, against numpy."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import F64_FILL, I64_FILL, filled


def sorted_pattern(rng, size, n):
    return np.sort(rng.choice(size, n, replace=False)).astype(np.int64)


# ---------------------------------------------------------------- spreading

@pytest.mark.parametrize("kernel", [167, 168])
def test_spread_values_by_flat_index(kernel):
    rng = np.random.default_rng(kernel)
    sparsity = rng.permutation(30)[:12].astype(np.int64)
    res = rng.normal(size=12)
    res[3] = np.nan
    out = np.full(30, F64_FILL)
    call(kernel, nativeidxs=np.zeros(12, np.int64), res=res, sparsity=sparsity, spread_res=out)
    expect = np.full(30, F64_FILL)
    expect[sparsity] = res
    np.testing.assert_array_equal(out, expect)


@pytest.mark.parametrize("kernel", [167, 168])
def test_spread_counts_nativeidxs_only(kernel):
    sparsity = np.array([4, 1, 0], np.int64)
    res = np.array([1.5, 2.5, 3.5])
    out = np.full(6, F64_FILL)
    call(kernel, nativeidxs=np.zeros(2, np.int64), res=res, sparsity=sparsity, spread_res=out)  # two elements only
    assert out.tolist() == [F64_FILL, 2.5, F64_FILL, F64_FILL, 1.5, F64_FILL]
    call(kernel, nativeidxs=None, res=None, sparsity=None, spread_res=None)  # absent count array: nothing done


# ---------------------------------------------------------------- transpose

@pytest.mark.parametrize("rows, cols, n", [(2, 3, 4), (5, 7, 20), (1, 9, 5), (9, 1, 5), (6, 6, 36), (40, 30, 300)])
def test_sparse_transpose_of_sorted_set_matches_numpy(rows, cols, n):
    rng = np.random.default_rng(rows * cols + n)
    sparsity = sorted_pattern(rng, rows * cols, n)
    nat = rng.integers(-1000, 1000, n).astype(np.int64)
    idxs, sp = filled(n + 2, np.int64), filled(n + 2, np.int64)
    call(169, idxs=idxs, nativeidxs=nat, shape=np.array([rows, cols], np.int32), sp=sp, sparsity=sparsity)
    # numpy: place the set in a dense array, transpose, read the stored ones.
    dense = np.full((rows, cols), I64_FILL)
    mask = np.zeros((rows, cols), bool)
    dense.flat[sparsity] = nat
    mask.flat[sparsity] = True
    assert sp[:n].tolist() == np.flatnonzero(mask.T).tolist()
    assert idxs[:n].tolist() == dense.T[mask.T].tolist()
    assert idxs[n:].tolist() == [I64_FILL] * 2 and sp[n:].tolist() == [I64_FILL] * 2


def test_sparse_transpose_of_unsorted_set_groups_by_column_stably():
    rows, cols = 4, 5
    rng = np.random.default_rng(3)
    sparsity = rng.permutation(rows * cols)[:14].astype(np.int64)
    nat = np.arange(100, 114, dtype=np.int64)
    idxs, sp = filled(14, np.int64), filled(14, np.int64)
    call(169, idxs=idxs, nativeidxs=nat, shape=np.array([rows, cols], np.int32), sp=sp, sparsity=sparsity)
    r, c = np.divmod(sparsity, cols)
    order = np.argsort(c, kind="stable")
    assert idxs.tolist() == nat[order].tolist()
    assert sp.tolist() == (c * rows + r)[order].tolist()


def test_sparse_transpose_worked_example_and_strided_views():
    sparsity = np.zeros(8, np.int64)[::-2]
    sparsity[:] = [0, 2, 4, 5]
    nat = np.array([10, 11, 12, 13], np.int64)
    idxs_buf, sp_buf = filled(8, np.int64), filled(8, np.int64)
    call(169, idxs=idxs_buf[::2], nativeidxs=nat, shape=np.array([2, 3], np.int32), sp=sp_buf[1::2], sparsity=sparsity)
    assert idxs_buf[::2].tolist() == [10, 12, 11, 13]
    assert sp_buf[1::2].tolist() == [0, 3, 4, 5]
    assert idxs_buf[1::2].tolist() == [I64_FILL] * 4 and sp_buf[::2].tolist() == [I64_FILL] * 4


@pytest.mark.parametrize("rows, cols", [(2, 3), (3, 2), (1, 4), (5, 5), (7, 11)])
def test_dense_transpose_matches_numpy(rows, cols):
    nat = np.arange(10, 10 + rows * cols, dtype=np.int64)
    idxs = filled(rows * cols + 1, np.int64)
    call(169, idxs=idxs, nativeidxs=nat, shape=np.array([rows, cols], np.int32), sp=None, sparsity=None)
    assert idxs[:-1].tolist() == nat.reshape(rows, cols).T.ravel().tolist()
    assert idxs[-1] == I64_FILL


@pytest.mark.parametrize(
    "shape, sparsity",
    [
        ([3, 4], np.zeros(0, np.int64)),  # sparse and empty
        ([3, 0], np.array([0, 1, 2], np.int64)),  # no columns but stored elements
        ([3, -2], np.array([0, 1], np.int64)),
    ],
)
def test_sparse_transpose_writes_nothing_without_elements_or_columns(shape, sparsity):
    idxs, sp = filled(4, np.int64), filled(4, np.int64)
    call(169, idxs=idxs, nativeidxs=np.arange(len(sparsity), dtype=np.int64), shape=np.array(shape, np.int32), sp=sp,
         sparsity=sparsity)
    assert idxs.tolist() == [I64_FILL] * 4 and sp.tolist() == [I64_FILL] * 4


@pytest.mark.parametrize("shape", [[0, 3], [3, 0], [-1, 2]])
def test_dense_transpose_of_empty_shape_writes_nothing(shape):
    idxs = filled(4, np.int64)
    call(169, idxs=idxs, nativeidxs=np.arange(4, dtype=np.int64), shape=np.array(shape, np.int32), sp=None,
         sparsity=None)
    assert idxs.tolist() == [I64_FILL] * 4


# ------------------------------------------------------- combined index array

@pytest.mark.parametrize("layout", ["contiguous", "reversed", "every other"])
def test_combined_index_array_from_dense_sparse_and_zero_blocks(layout):
    # Three sets laid into one array: a dense one, a sparse one on a zeroed
    # block, and a sparse one onto what the array already held.
    nindex = {"contiguous": filled(24, np.int64), "reversed": filled(24, np.int64)[::-1], "every other": filled(48, np.int64)[::2]}[layout]
    dense = np.array([5, 6, 7, 8], np.int64)
    sp_a, nat_a = np.array([4, 0, 2], np.int64), np.array([21, 22, 23], np.int64)
    sp_b, nat_b = np.array([1, 3], np.int64), np.array([31, 32], np.int64)
    call(188, nativeidxs=dense if layout == "contiguous" else np.repeat(dense, 2)[::2], nindex=nindex, nindexpos=2)
    call(190, count=6, nindex=nindex, nindexpos=8)
    call(191, nativeidxs=nat_a, nindex=nindex, nindexpos=8, sparsity=sp_a)
    call(191, nativeidxs=nat_b, nindex=nindex, nindexpos=16, sparsity=sp_b)
    expect = filled(24, np.int64)
    expect[2:6] = dense
    expect[8:14] = 0
    expect[8 + sp_a] = nat_a
    expect[16 + sp_b] = nat_b
    assert nindex.tolist() == expect.tolist()


def test_combined_index_blocks_with_absent_or_empty_arrays():
    nindex = filled(4, np.int64)
    call(188, nativeidxs=None, nindex=nindex, nindexpos=0)
    call(190, count=0, nindex=None, nindexpos=3)
    call(190, count=-2, nindex=nindex, nindexpos=0)
    call(191, nativeidxs=None, nindex=nindex, nindexpos=0, sparsity=None)
    assert nindex.tolist() == [I64_FILL] * 4


def test_append_dense_block_to_sparse_set():
    nativeidxs, sparsity = filled(10, np.int64), filled(6, np.int64)
    this = np.array([40, 41, 42], np.int64)
    call(187, nativeidxs=nativeidxs, nativepos=5, sparsity=sparsity, sparsitypos=2, thisnidxs=this)
    assert sparsity.tolist() == [I64_FILL] * 2 + [0, 1, 2] + [I64_FILL]
    assert nativeidxs.tolist() == [I64_FILL] * 5 + [40, 41, 42] + [I64_FILL] * 2
    call(187, nativeidxs=nativeidxs, nativepos=0, sparsity=sparsity, sparsitypos=0, thisnidxs=None)
    assert sparsity[0] == I64_FILL and nativeidxs[0] == I64_FILL


# ------------------------------------------------------------------ scatters

@pytest.mark.parametrize("kernel", [193, 194, 195])
def test_scatter_sparse_set_into_dense_array_like_fancy_assignment(kernel):
    rng = np.random.default_rng(kernel)
    sparsity = rng.permutation(20)[:9].astype(np.int64)
    nat = rng.integers(0, 99, 9).astype(np.int64)
    idxs = filled(20, np.int64)
    call(kernel, idxs=idxs, nativeidxs=nat, sparsity=sparsity)
    expect = filled(20, np.int64)
    expect[sparsity] = nat
    assert idxs.tolist() == expect.tolist()


@pytest.mark.parametrize("kernel, absent", [(193, "nativeidxs"), (194, "sparsity"), (195, "sparsity")])
def test_scatter_with_absent_count_array_does_nothing(kernel, absent):
    nat, sparsity = np.array([7, 8], np.int64), np.array([3, 0], np.int64)
    idxs = filled(4, np.int64)
    call(kernel, idxs=idxs, nativeidxs=None if absent == "nativeidxs" else nat,
         sparsity=None if absent == "sparsity" else sparsity)
    assert idxs.tolist() == [I64_FILL] * 4


def test_scatter_lengths_differ():
    nat = np.array([7, 8, 9], np.int64)
    sparsity = np.array([3, 0], np.int64)
    a, b = filled(4, np.int64), filled(4, np.int64)
    call(193, idxs=a, nativeidxs=nat[:2], sparsity=np.array([3, 0, 1], np.int64))  # stops at len(nativeidxs)
    call(194, idxs=b, nativeidxs=nat, sparsity=sparsity)  # stops at len(sparsity)
    assert a.tolist() == [8, I64_FILL, I64_FILL, 7]
    assert b.tolist() == [8, I64_FILL, I64_FILL, 7]


# ------------------------------------------------------------------ widening

def test_widen_native_indexes_sign_extends():
    src = np.array([-1, 2147483647, -2147483648, 0, 5, 9], np.int32)[::-1]
    r = filled(7, np.int64)
    call(201, nativeidxs=src, r=r)
    assert r.tolist() == [9, 5, 0, -2147483648, 2147483647, -1, I64_FILL]
    call(201, nativeidxs=None, r=r)
    assert r[-1] == I64_FILL
