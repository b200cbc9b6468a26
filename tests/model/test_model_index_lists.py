"""Index lists and multi-index tables of the model against numpy: counts
and gathers against boolean masks, sortedness against np.diff, flat indexes
against ravel_multi_index, the counting sort passes against np.lexsort,
np.unique and np.searchsorted of the same keys."""
import numpy as np
import pytest

from support.cells import TOP, Cell
from support.kernel_signatures import call
from support.stacks import I32_FILL, I64_FILL


LISTS = [
    np.array([3, 0, -2, 5], np.int64),
    np.array([2**32 + 7, -(2**40), 2**31, 1, 0], np.int64),
    np.zeros(0, np.int64),
    np.arange(-3, 9, dtype=np.int64)[::-2],
    np.random.default_rng(1).integers(-5, 6, 40),
]


def low32(a):
    return np.asarray(a, np.int64).astype(np.int32)  # keeps the low 32 bits


# ---------------------------------------------------------------- compaction


@pytest.mark.parametrize("number", [6, 8])
@pytest.mark.parametrize("idxs", LISTS + [None])
def test_count_positive(number, idxs):
    want = 10 + (0 if idxs is None else int(np.count_nonzero(idxs > 0)))
    assert call(number, count=10, idxs=idxs) == want


@pytest.mark.parametrize("idxs", LISTS + [None])
def test_count_nonnegative_counts_zeros(idxs):
    want = 0 if idxs is None else int(np.count_nonzero(idxs >= 0))
    assert call(15, nativeidxs=idxs, total=0) == want


def test_counts_wrap_in_32_bits():
    ones = np.ones(3, np.int64)
    assert call(6, count=2**31 - 2, idxs=ones) == -(2**31) + 1
    assert call(15, nativeidxs=ones, total=2**31 - 1) == -(2**31) + 2


def gather(number, idxs, len_, out):
    if number == 16:
        return call(16, len=len_, nativeidxs=idxs, subj=out)
    return call(number, idxs=idxs, len=len_, nativeidxs=out)


@pytest.mark.parametrize("number", [7, 9, 16])
@pytest.mark.parametrize("idxs", LISTS)
def test_gather_positive_against_a_mask(number, idxs):
    out = np.full(len(idxs) + 6, I32_FILL, np.int32)
    kept = low32(idxs[idxs > 0])
    assert gather(number, idxs, 4, out) == 4 + len(kept)
    np.testing.assert_array_equal(out, np.r_[[I32_FILL] * 4, kept, [I32_FILL] * (len(idxs) + 2 - len(kept))])


@pytest.mark.parametrize("number", [7, 9, 16])
def test_gather_of_nothing_positive_reaches_no_output(number):
    assert gather(number, None, 3, None) == 3
    assert gather(number, np.array([0, -1, -(2**62)], np.int64), 3, None) == 3


def test_count_and_gathers_agree_as_their_tests_do():
    idxs = np.array([3, 0, -2, 5, 0, 7], np.int64)
    out = np.full(6, I32_FILL, np.int32)
    assert call(6, count=0, idxs=idxs) == gather(7, idxs, 0, out) == 3
    assert call(15, nativeidxs=idxs, total=0) - np.count_nonzero(idxs == 0) == gather(16, idxs, 0, out)


# ---------------------------------------------------------------- sortedness


SEQUENCES = [
    [1, 4, 9], [1, 4, 4], [5, 3], [7], [], [-(2**62), 0, 2**62], [1, 2, 3, 2], [0, 1, 2, 3, 4, 5, 6, 6],
]


@pytest.mark.parametrize("flag", [1, 0, -3])
@pytest.mark.parametrize("seq", SEQUENCES)
def test_whole_list_increasing(seq, flag):
    sp = np.array(seq, np.int64)
    want = bool(flag) if len(seq) <= 1 else bool(flag) and bool(np.all(np.diff(sp) > 0))
    assert call(32, ok=flag, sp=sp) is want


@pytest.mark.parametrize("flag", [1, 0])
def test_absent_list_gives_the_flag(flag):
    assert call(32, ok=flag, sp=None) is bool(flag)


@pytest.mark.parametrize("flag", [1, 0, 2])
@pytest.mark.parametrize("n", [0, 1, 2, 3, 4])
def test_first_n_increasing(n, flag):
    lst = np.array([1, 4, 9, 2, 2], np.int64)
    want = bool(flag) if n < 2 else bool(flag) and bool(np.all(np.diff(lst[:n]) > 0))
    assert call(30, n=n, varidxs_=lst, verified=flag) is want


def test_first_n_reads_only_n_entries():
    assert call(30, n=1, varidxs_=None, verified=1) is True
    assert call(30, n=3, varidxs_=np.array([1, 4, 9, 2], np.int64), verified=1) is True
    assert call(30, n=3, varidxs_=np.array([1, 4, 4], np.int64), verified=1) is False


# ------------------------------------------------------------- linearisation


def random_table(rng, nd, n, shape=None):
    shape = rng.integers(1, 6, nd) if shape is None else np.asarray(shape)
    table = np.stack([rng.integers(0, s, n) for s in shape], 1).astype(np.int32) if nd else \
        np.zeros((n, 0), np.int32)
    return shape.astype(np.int32), table


def strides_of(shape, dtype):
    s = np.ones(len(shape), dtype)
    for k in range(len(shape) - 2, -1, -1):
        s[k] = s[k + 1] * shape[k + 1]
    return s


def flat(table, shape):
    if table.shape[1] == 0:
        return np.zeros(len(table), np.int64)
    return np.ravel_multi_index(tuple(table.T), tuple(shape)).astype(np.int64)


@pytest.mark.parametrize("seed", range(8))
def test_rows_linearised_with_int64_strides(seed):
    rng = np.random.default_rng(seed)
    nd = int(rng.integers(0, 5))
    shape, table = random_table(rng, nd, 12)
    nnz = int(rng.integers(0, 13))
    sp = np.full(14, I64_FILL, np.int64)
    call(34, nd=nd, nnz=nnz, sp=sp, sparsity=table, strides=strides_of(shape, np.int64))
    np.testing.assert_array_equal(sp, np.r_[flat(table, shape)[:nnz], [I64_FILL] * (14 - nnz)])


def test_int64_strides_widen_each_entry():
    sp = np.zeros(1, np.int64)
    call(34, nd=2, nnz=1, sp=sp, sparsity=np.array([[3, 5]], np.int32), strides=np.array([2**40, 2**33]))
    assert sp[0] == 3 * 2**40 + 5 * 2**33


def test_rows_linearised_small_example():
    sp = np.zeros(2, np.int64)
    call(34, nd=2, nnz=2, sp=sp, sparsity=np.array([[1, 2], [0, 3]], np.int32), strides=np.array([4, 1]))
    np.testing.assert_array_equal(sp, [6, 3])


def test_no_axes_give_flat_index_zero():
    sp = np.full(3, I64_FILL, np.int64)
    call(34, nd=0, nnz=2, sp=sp, sparsity=np.zeros((2, 0), np.int32), strides=None)
    np.testing.assert_array_equal(sp, [0, 0, I64_FILL])
    out = np.full(3, I64_FILL, np.int64)
    call(58, curperm=np.array([1, 0], np.int32), midxs=None, n=2, nd=0, sparsity=out, strides=None)
    np.testing.assert_array_equal(out, [0, 0, I64_FILL])


@pytest.mark.parametrize("seed", range(10))
def test_checked_rows_stop_at_the_first_out_of_range_row(seed):
    rng = np.random.default_rng(seed)
    nd = int(rng.integers(1, 4))
    shape, table = random_table(rng, nd, 10)
    bad = int(rng.integers(0, 12))  # 10 or 11: no bad row
    if bad < 10:
        col = int(rng.integers(0, nd))
        table[bad, col] = shape[col] if rng.random() < 0.5 else -1
    n = int(rng.integers(0, 11))
    out = np.full(11, I64_FILL, np.int64)
    got = call(54, err=0, n=n, shape=shape, sp=table, sparsity=out, strides=strides_of(shape, np.int32))
    inside = np.all((table >= 0) & (table < shape), axis=1)[:n]
    nwritten = int(np.argmin(inside)) if not inside.all() else n
    assert got is (not inside.all())
    np.testing.assert_array_equal(out[:nwritten], flat(table[:nwritten], shape))
    assert (out[nwritten:] == I64_FILL).all()


def test_checked_rows_example_and_a_flag_set_on_entry():
    table = np.array([[1, 2], [2, 0], [0, 3]], np.int32)
    args = dict(n=3, shape=np.array([2, 4], np.int32), sp=table, strides=np.array([4, 1], np.int32))
    out = np.full(3, I64_FILL, np.int64)
    assert call(54, err=0, sparsity=out, **args) is True
    np.testing.assert_array_equal(out, [6, I64_FILL, I64_FILL])
    out = np.full(3, I64_FILL, np.int64)
    assert call(54, err=1, sparsity=out, **args) is True
    assert (out == I64_FILL).all()


def test_checked_rows_without_columns_are_zero():
    out = np.full(3, I64_FILL, np.int64)
    assert call(54, err=0, n=2, shape=None, sp=np.zeros((4, 0), np.int32), sparsity=out, strides=None) is False
    np.testing.assert_array_equal(out, [0, 0, I64_FILL])


def test_int32_strides_products_wrap_before_widening():
    # 32-bit products, 64-bit sums: 2^16 * 2^16 wraps to 0, two 2^30 add to 2^31.
    table = np.array([[1 << 16, 1 << 15, 1 << 15]], np.int32)
    strides = np.array([1 << 16, 1 << 15, 1 << 15], np.int32)
    out = np.zeros(1, np.int64)
    call(58, curperm=np.array([0], np.int32), midxs=table, n=1, nd=3, sparsity=out, strides=strides)
    assert out[0] == 2**31
    call(54, err=0, n=1, shape=np.full(3, 2**31 - 1, np.int32), sp=table, sparsity=out, strides=strides)
    assert out[0] == 2**31


# ---------------------------------------------------------- counting sort pass


def sort_rows(table, shape):
    """The passes over every column, permutation arrays exchanged after each;
    returns the final permutation and the flat indexes in its order."""
    n, nd = table.shape
    a, b = np.full(n, I32_FILL, np.int32), np.full(n, I32_FILL, np.int32)
    call(56, curperm=a, n=n)
    ptr = np.full(int(max(shape, default=0)) + 2, I32_FILL, np.int32)
    for ipass in range(nd):
        call(57, curperm=a, ipass=ipass, midxs=table, n=n, nd=nd, ptr=ptr, shape=shape, tgtperm=b)
        a, b = b, a
    out = np.full(n, I64_FILL, np.int64)
    call(58, curperm=a, midxs=table, n=n, nd=nd, sparsity=out, strides=strides_of(shape, np.int32))
    return a, out


def test_one_pass_example():
    table = np.array([[1], [0], [1], [0]], np.int32)
    ptr, tgt = np.full(4, I32_FILL, np.int32), np.full(4, I32_FILL, np.int32)
    call(57, curperm=np.arange(4, dtype=np.int32), ipass=0, midxs=table, n=4, nd=1, ptr=ptr,
         shape=np.array([2], np.int32), tgtperm=tgt)
    np.testing.assert_array_equal(tgt, [1, 3, 0, 2])
    np.testing.assert_array_equal(ptr, [2, 4, 4, I32_FILL])


def test_two_passes_example():
    perm, out = sort_rows(np.array([[1, 0], [0, 1], [0, 0]], np.int32), np.array([2, 2], np.int32))
    np.testing.assert_array_equal(perm, [2, 1, 0])
    np.testing.assert_array_equal(out, [0, 1, 2])


@pytest.mark.parametrize("seed", range(12))
def test_passes_sort_rows_as_lexsort_does(seed):
    rng = np.random.default_rng(seed)
    nd = int(rng.integers(1, 5))
    shape, table = random_table(rng, nd, int(rng.integers(0, 40)))
    perm, out = sort_rows(table, shape)
    keys = flat(table, shape)
    np.testing.assert_array_equal(perm, np.lexsort(table.T[::-1]) if len(table) else [])
    np.testing.assert_array_equal(out, np.sort(keys))
    np.testing.assert_array_equal(np.unique(out), np.unique(keys))


@pytest.mark.parametrize("seed", range(6))
def test_pass_leaves_bucket_ends(seed):
    rng = np.random.default_rng(seed)
    nd = int(rng.integers(1, 4))
    shape, table = random_table(rng, nd, int(rng.integers(0, 30)))
    n = len(table)
    curperm = rng.permutation(n).astype(np.int32)
    ipass = int(rng.integers(0, nd))
    e = nd - ipass - 1
    K = int(shape[e])
    ptr = np.full(K + 3, I32_FILL, np.int32)
    tgt = np.full(n, I32_FILL, np.int32)
    call(57, curperm=curperm, ipass=ipass, midxs=table, n=n, nd=nd, ptr=ptr, shape=shape, tgtperm=tgt)
    keys = table[:, e]
    # stable: rows in curperm order within each key
    np.testing.assert_array_equal(tgt, curperm[np.argsort(keys[curperm], kind="stable")])
    ends = np.searchsorted(np.sort(keys), np.arange(K + 1), side="right")
    np.testing.assert_array_equal(ptr, np.r_[ends, [I32_FILL] * 2])


# ----------------------------------------------------------- inner axis swap


@pytest.mark.parametrize("m, h, n", [(1, 2, 3), (2, 3, 4), (3, 1, 5), (2, 4, 1), (0, 2, 3), (2, 0, 3), (2, 3, -1)])
def test_inner_axes_swap_against_transpose(m, h, n):
    size = max(m, 0) * max(h, 0) * max(n, 0)
    src = np.arange(100, 100 + size, dtype=np.int32)
    out = np.full(size + 4, I32_FILL, np.int32)
    got = call(51, h=h, m=m, n=n, nativeidxs=src, outpos=2, permidxs=out)
    want = src.reshape(max(m, 0), max(h, 0), max(n, 0)).transpose(0, 2, 1).ravel()
    assert got == 2 + size
    np.testing.assert_array_equal(out, np.r_[[I32_FILL] * 2, want, [I32_FILL] * 2])


@pytest.mark.parametrize("axis, written", [(0, True), (1, True), (2, False), (5, False), (-2**31, True)])
def test_slack_swap_only_before_the_last_axis(axis, written):
    src = np.arange(6, dtype=np.int32)
    out = np.full(7, I32_FILL, np.int32)
    call(98, axis=axis, h=2, m=1, n=3, permidxs=out, shape=np.zeros(3, np.int32), slackidxs=src)
    want = np.r_[src.reshape(1, 2, 3).transpose(0, 2, 1).ravel(), [I32_FILL]] if written else \
        np.full(7, I32_FILL, np.int32)
    np.testing.assert_array_equal(out, want)


def test_slack_swap_with_absent_shape_writes_nothing():
    call(98, axis=-1, h=2, m=1, n=3, permidxs=None, shape=None, slackidxs=None)


# ------------------------------------------------------- positions near 2^31


def test_running_positions_wrap_in_32_bits():
    out = Cell(np.int32, I32_FILL)
    assert gather(7, np.array([4, -1, 9], np.int64), TOP, out.view) == -(2**31) + 1
    assert out.value == 9  # the last write, at the wrapped position
    out = Cell(np.int32, I32_FILL)
    src = np.arange(6, dtype=np.int32)
    assert call(51, h=2, m=1, n=3, nativeidxs=src, outpos=TOP - 2, permidxs=out.view) == -(2**31) + 3
    assert out.value == 5
