"""Sparse matrix assembly: the counting passes by column and by row, the
distinct count and duplicate merge that finish a triplet matrix, the
transposing scatter and the merge step, checked against scipy.sparse
(tocsr, sum_duplicates, .T), numpy's stable sorts and a dictionary merge."""
import numpy as np
import pytest
import scipy.sparse as sps

from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, f64, i32, i64

# The host's twin kernels, one row per trio: (count both, prefix rows,
# prefix columns).  The single-array counts 129 and 132 go with the last.
TWINS = [(121, 122, 123), (125, 126, 127), (None, 133, 130)]


def random_triplets(rng, m, n, nnz, distinct=None):
    """Unsorted triplets with repeats: nnz entries drawn from `distinct`
    random positions (rows 0 and m-1 and column 0 left empty when m, n > 2)."""
    lo_i, hi_i = (1, m - 1) if m > 2 else (0, m)
    lo_j = 1 if n > 2 else 0
    distinct = distinct or max(1, nnz // 2)
    pi = rng.integers(lo_i, hi_i, distinct)
    pj = rng.integers(lo_j, n, distinct)
    pick = rng.integers(0, distinct, nnz)
    return pi[pick].astype(np.int32), pj[pick].astype(np.int32), rng.standard_normal(nnz)


def finish(subi, subj, val, m, n, twins=TWINS[2], sentinel_room=3):
    """The host's chain: orders by column then by row, counts and merges.
    Returns every intermediate the chain leaves."""
    count_both, prefix_rows, prefix_cols = twins
    nnz = len(subi)
    cptrb = np.zeros(n + 2, np.int64)
    rptrb = np.zeros(m + 2, np.int64)
    cols = np.full(nnz, I32_FILL, np.int32)
    rows = np.full(nnz, I32_FILL, np.int32)
    if count_both is None:
        assert call(129, cptrb=cptrb, nnz=nnz, subj=subj) is None
    else:
        call(count_both, cptrb=cptrb, nnz=nnz, rptrb=rptrb, subi=subi, subj=subj)
        counted_rows = rptrb.copy()
    call(prefix_cols, cptrb=cptrb, n=n)
    assert call(131, cols=cols, cptrb=cptrb, nnz=nnz, subj=subj) is None
    if count_both is None:
        call(132, nnz=nnz, rptrb=rptrb, subi=subi)
    else:
        np.testing.assert_array_equal(rptrb, counted_rows)
    call(prefix_rows, n=m, rptrb=rptrb)
    assert call(134, cols=cols, cptrb=cptrb, ncols=n, rows=rows, rptrb=rptrb, subi=subi) is None
    nout = call(135, nnz=nnz, nout=1, rows=rows, subi=subi, subj=subj)
    size = nout + sentinel_room
    tsubi = np.full(size, I32_FILL, np.int32)
    tsubj = np.full(size, I32_FILL, np.int32)
    tval = np.full(size, F64_FILL)
    first = rows[0]
    tsubi[0], tsubj[0], tval[0] = subi[first], subj[first], val[first]
    merged = call(136, nout=1, nnz=nnz, rows=rows, subi=subi, subj=subj, tsubi=tsubi, tsubj=tsubj, tval=tval,
                  val=val)
    return dict(cptrb=cptrb, rptrb=rptrb, cols=cols, rows=rows, nout=nout, merged=merged,
                tsubi=tsubi, tsubj=tsubj, tval=tval)


def dict_merge(subi, subj, val):
    """{(row, column): value}, each position's values summed in entry order."""
    out = {}
    for i, j, v in zip(subi.tolist(), subj.tolist(), val.tolist()):
        out[(i, j)] = out[(i, j)] + v if (i, j) in out else v
    return out


# ------------------------------------------------------------ finishing

@pytest.mark.parametrize("twins", TWINS, ids=["121-122-123", "125-126-127", "129-132-133-130"])
@pytest.mark.parametrize("m, n, nnz, seed", [(6, 5, 40, 0), (40, 30, 500, 1), (1, 1, 7, 2), (3, 50, 90, 3),
                                             (200, 2, 300, 4), (9, 9, 1, 5)])
def test_finishing_chain_against_scipy(twins, m, n, nnz, seed):
    rng = np.random.default_rng(seed)
    subi, subj, val = random_triplets(rng, m, n, nnz)
    got = finish(subi, subj, val, m, n, twins)

    # The two stable passes: by column, then by row within column order.
    np.testing.assert_array_equal(got["cols"], np.argsort(subj, kind="stable"))
    np.testing.assert_array_equal(got["rows"], np.lexsort((np.arange(nnz), subj, subi)))
    # Both bucket arrays end as start pointers in their first nb + 1 slots.
    np.testing.assert_array_equal(got["cptrb"][:n + 1], np.concatenate([[0], np.cumsum(np.bincount(subj, minlength=n))]))
    np.testing.assert_array_equal(got["rptrb"][:m + 1], np.concatenate([[0], np.cumsum(np.bincount(subi, minlength=m))]))

    csr = sps.coo_matrix((val, (subi, subj)), shape=(m, n)).tocsr()
    csr.sum_duplicates()
    nout = got["nout"]
    assert nout == got["merged"] == csr.nnz
    np.testing.assert_array_equal(got["tsubi"][:nout], np.repeat(np.arange(m), np.diff(csr.indptr)))
    np.testing.assert_array_equal(got["tsubj"][:nout], csr.indices)
    np.testing.assert_allclose(got["tval"][:nout], csr.data, rtol=1e-13, atol=1e-15)
    # Exactly: values of one position summed in entry order.
    ref = dict_merge(subi, subj, val)
    assert [ref[(i, j)] for i, j in zip(got["tsubi"][:nout].tolist(), got["tsubj"][:nout].tolist())] \
        == got["tval"][:nout].tolist()
    for a, fill in (("tsubi", I32_FILL), ("tsubj", I32_FILL), ("tval", F64_FILL)):
        assert np.all(got[a][nout:] == fill)


def test_finishing_small_example():
    subi, subj, val = i32([1, 0, 0, 0]), i32([0, 1, 1, 0]), f64([1.0, 2.0, 3.0, 4.0])
    got = finish(subi, subj, val, 2, 2, sentinel_room=0)
    assert got["cols"].tolist() == [0, 3, 1, 2]
    assert got["rows"].tolist() == [3, 1, 2, 0]
    assert got["nout"] == got["merged"] == 3
    assert list(zip(got["tsubi"].tolist(), got["tsubj"].tolist(), got["tval"].tolist())) == \
        [(0, 0, 4.0), (0, 1, 5.0), (1, 0, 1.0)]


def test_zero_sums_stay_entries():
    subi, subj, val = i32([0, 0, 1]), i32([1, 1, 0]), f64([2.5, -2.5, 1.0])
    got = finish(subi, subj, val, 2, 2)
    assert got["merged"] == 2
    assert got["tval"][:2].tolist() == [0.0, 1.0]


# -------------------------------------------------------- the single steps

@pytest.mark.parametrize("nnz", [0, -1, -(2**40)])
@pytest.mark.parametrize("number", [121, 125, 129, 132])
def test_counting_nothing_changes_nothing(number, nnz):
    cptrb, rptrb = np.full(4, 7, np.int64), np.full(4, 7, np.int64)
    args = dict(cptrb=cptrb, rptrb=rptrb, subi=i32([0]), subj=i32([0]), nnz=nnz)
    keep = {121: args, 125: args, 129: {"cptrb": cptrb, "nnz": nnz, "subj": args["subj"]},
            132: {"rptrb": rptrb, "nnz": nnz, "subi": args["subi"]}}[number]
    call(number, **keep)
    assert cptrb.tolist() == [7] * 4 and rptrb.tolist() == [7] * 4


@pytest.mark.parametrize("number, name", [(122, "rptrb"), (126, "rptrb"), (133, "rptrb"),
                                          (123, "cptrb"), (127, "cptrb"), (130, "cptrb")])
def test_prefix_two_slot(number, name):
    """Counts at key + 2; prefix over nb leaves the last bucket's count in slot
    nb + 1, over nb + 1 the total; n <= 1 changes nothing; slots 0 and 1 stay."""
    counts = [0, 0, 3, 0, 2, 5]  # keys 0..3 of a 4-bucket array
    for n, expect in [(4, [0, 0, 3, 3, 5, 5]), (5, [0, 0, 3, 3, 5, 10]), (1, counts), (0, counts), (-3, counts)]:
        ptr = i64(counts)
        call(number, **{name: ptr, "n": n})
        assert ptr.tolist() == expect, n
    ptr = i64([9, 8, 1, 1])
    call(number, **{name: ptr, "n": 3})
    assert ptr.tolist() == [9, 8, 9, 10]


def test_scatters_read_strided_views():
    rng = np.random.default_rng(11)
    subi, subj, _ = random_triplets(rng, 5, 4, 30)
    nnz = len(subi)
    wide_i = np.full(2 * nnz, 99, np.int32)
    wide_i[::2] = subi
    wide_j = np.full(3 * nnz, 99, np.int32)[::-1].copy()
    wide_j[::-3] = subj  # reversed view
    cptrb = np.zeros(2 * 6, np.int64)[::2]
    rptrb = np.zeros(7, np.int64)
    cols = np.full(2 * nnz, I32_FILL, np.int32)
    rows = np.full(nnz, I32_FILL, np.int32)
    call(121, cptrb=cptrb, nnz=nnz, rptrb=rptrb, subi=wide_i[::2], subj=wide_j[::-3])
    call(123, cptrb=cptrb, n=4)
    call(131, cols=cols[::2], cptrb=cptrb, nnz=nnz, subj=wide_j[::-3])
    call(122, n=5, rptrb=rptrb)
    call(134, cols=cols[::2], cptrb=cptrb, ncols=4, rows=rows, rptrb=rptrb, subi=wide_i[::2])
    np.testing.assert_array_equal(cols[::2], np.argsort(subj, kind="stable"))
    assert np.all(cols[1::2] == I32_FILL)
    np.testing.assert_array_equal(rows, np.lexsort((np.arange(nnz), subj, subi)))


@pytest.mark.parametrize("nnz", [1, 0, -2])
def test_distinct_count_and_merge_of_at_most_one_entry(nnz):
    rows, sub = i32([0]), i32([4])
    assert call(135, nnz=nnz, nout=6, rows=rows, subi=sub, subj=sub) == 6
    t = np.full(2, I32_FILL, np.int32), np.full(2, I32_FILL, np.int32), np.full(2, F64_FILL)
    assert call(136, nout=1, nnz=nnz, rows=rows, subi=sub, subj=sub, tsubi=t[0], tsubj=t[1], tval=t[2],
                val=f64([3.0])) == 1
    assert all(np.all(a == fill) for a, fill in zip(t, (I32_FILL, I32_FILL, F64_FILL)))


def test_distinct_count_compares_rows_and_columns():
    # Same row different column, same column different row, a repeat.
    subi, subj = i32([0, 0, 1, 1, 1]), i32([2, 3, 3, 3, 0])
    assert call(135, nnz=5, nout=1, rows=i32([0, 1, 2, 3, 4]), subi=subi, subj=subj) == 4
    assert call(135, nnz=5, nout=10, rows=i32([3, 2, 1, 0, 4]), subi=subi, subj=subj) == 13


# --------------------------------------------------- transposing scatter

def transposed_by_kernel(number, csr, index_dtype, strided=False):
    m, n = csr.shape
    # Column starts from two-slot counting with the prefix over ncols + 1,
    # read from the array's second slot.
    cptrb = np.zeros(n + 2, np.int64)
    subi = np.repeat(np.arange(m), np.diff(csr.indptr)).astype(np.int32)
    subj = csr.indices.astype(np.int32)
    call(129, cptrb=cptrb, nnz=csr.nnz, subj=subj)
    call(130, cptrb=cptrb, n=n + 1)
    starts = cptrb[1:]
    size = csr.nnz + 2
    tsubi = np.full(size, -5, index_dtype)
    tsubj = np.full(size, -5, index_dtype)
    tval = np.full(2 * size if strided else size, F64_FILL)
    out_val = tval[::2] if strided else tval
    call(number, cptrb=starts, nrows=m, rptrb=csr.indptr.astype(np.int64), subj=subj, tsubi=tsubi,
         tsubj=tsubj, tval=out_val, val=csr.data)
    return starts, tsubi, tsubj, out_val, tval


@pytest.mark.parametrize("number, index_dtype", [(124, np.int64), (128, np.int32)])
@pytest.mark.parametrize("m, n, nnz, seed", [(6, 7, 20, 0), (30, 12, 200, 1), (1, 5, 4, 2), (8, 1, 6, 3)])
def test_transposing_scatter_against_scipy_transpose(number, index_dtype, m, n, nnz, seed):
    rng = np.random.default_rng(seed)
    subi, subj, val = random_triplets(rng, m, n, nnz)
    csr = sps.coo_matrix((val, (subi, subj)), shape=(m, n)).tocsr()
    csr.sum_duplicates()
    starts, tsubi, tsubj, out_val, whole = transposed_by_kernel(number, csr, index_dtype, strided=number == 128)
    t = csr.T.tocsr()
    t.sort_indices()
    nnz = csr.nnz
    # Read with tsubj as the row and tsubi as the column: A.T in row-major order.
    np.testing.assert_array_equal(tsubj[:nnz], np.repeat(np.arange(n), np.diff(t.indptr)))
    np.testing.assert_array_equal(tsubi[:nnz], t.indices)
    np.testing.assert_array_equal(out_val[:nnz], t.data)
    assert tsubi.dtype == index_dtype
    assert np.all(tsubi[nnz:] == -5) and np.all(out_val[nnz:] == F64_FILL)
    if number == 128:
        assert np.all(whole[1::2] == F64_FILL)
    # Each column's cursor ends at the end of its output.
    np.testing.assert_array_equal(starts[:n], t.indptr[1:])


def test_transposing_scatter_skips_empty_rows():
    # Rows 0 and 2 empty; row 1 holds columns 2 and 0.
    cptrb = i64([0, 1, 1])
    tsubi, tsubj, tval = np.full(3, -1, np.int64), np.full(3, -1, np.int64), np.full(3, F64_FILL)
    call(124, cptrb=cptrb, nrows=3, rptrb=i64([0, 0, 2, 2]), subj=i32([2, 0]), tsubi=tsubi, tsubj=tsubj,
         tval=tval, val=f64([5.0, 6.0]))
    assert tsubi.tolist() == [1, 1, -1] and tsubj.tolist() == [0, 2, -1]
    assert tval.tolist() == [6.0, 5.0, F64_FILL]
    assert cptrb.tolist() == [1, 1, 2]


# ------------------------------------------------------------- merge step

def merge_reference(src, left, mid, right, vals):
    """Both runs sorted: by key, the right run's items before the left's
    on equal keys, each run's own order kept."""
    items = np.asarray(src[left:right])
    run = np.where(np.arange(left, right) < mid, 1, 0)
    keys = np.asarray(vals)[items]
    return items[np.lexsort((np.arange(len(items)), run, keys))]


@pytest.mark.parametrize("left, mid, right, seed", [(2, 7, 13, 0), (0, 0, 6, 1), (1, 9, 9, 2), (3, 4, 5, 3),
                                                   (0, 20, 40, 4), (5, 5, 5, 5)])
def test_merge_step_against_sorted_runs(left, mid, right, seed):
    rng = np.random.default_rng(seed)
    vals = rng.integers(-3, 4, 50).astype(np.int32)  # many equal keys
    src = np.full(45, -1, np.int32)
    items = rng.permutation(50)[:right - left].astype(np.int32)
    for a, b in ((left, mid), (mid, right)):
        run = items[a - left:b - left]
        items[a - left:b - left] = run[np.argsort(vals[run], kind="stable")]
    src[left:right] = items
    tgt = np.full(45, I32_FILL, np.int32)
    assert call(137, left=left, mid=mid, right=right, src=src, tgt=tgt, vals=vals) is None
    np.testing.assert_array_equal(tgt[left:right], merge_reference(src, left, mid, right, vals))
    assert np.all(tgt[:left] == I32_FILL) and np.all(tgt[right:] == I32_FILL)


def test_merge_step_takes_the_right_item_on_equal_keys():
    vals = i32([5, 5, 1])
    tgt = np.full(3, I32_FILL, np.int32)
    call(137, left=0, mid=1, right=3, src=i32([0, 2, 1]), tgt=tgt, vals=vals)
    # Runs (0) and (2, 1): 0 and 1 share key 5; key 1 first, then the right 1, then 0.
    assert tgt.tolist() == [2, 1, 0]
