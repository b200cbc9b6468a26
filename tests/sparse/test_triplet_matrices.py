"""Triplet matrices: dense conversion, diagonal blocks, block offsets,
scaling, zero dropping, range checks, extents, row starts and the scatter
back to dense storage, checked against numpy and scipy.sparse."""
import math

import numpy as np
import pytest
import scipy.sparse as sps

from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL, f64, filled, i32

RNG_SEEDS = range(5)


def random_coo(rng, m, n, nnz):
    """Random unsorted triplets with repeats."""
    return (rng.integers(0, m, nnz).astype(np.int32), rng.integers(0, n, nnz).astype(np.int32),
            rng.standard_normal(nnz))


# --------------------------------------------------------------- scaling

@pytest.mark.parametrize("number, out_name, src_name", [(600, "new_uval", "uval"), (601, "new_vval", "vval")])
@pytest.mark.parametrize("size", [-3, 0, 1, 5])
def test_scaling_writes_exactly_size_entries(number, out_name, src_name, size):
    src = f64([1.5, -2.0, 0.0, 4.0, 7.0, 9.0])
    out = filled(6, np.float64)
    assert call(number, scale=-2.5, size=size, **{out_name: out, src_name: src}) is None
    n = max(size, 0)
    np.testing.assert_array_equal(out[:n], -2.5 * src[:n])
    assert np.all(out[n:] == F64_FILL)


def test_scaling_in_place_and_strided():
    buf = np.arange(10, dtype=np.float64)
    view = buf[::2]
    call(600, new_uval=view, scale=3.0, size=5, uval=view)
    np.testing.assert_array_equal(buf[::2], 3.0 * np.arange(0, 10, 2))
    np.testing.assert_array_equal(buf[1::2], np.arange(1, 10, 2))


# ---------------------------------------------------------- block offsets

@pytest.mark.parametrize("number, dims", [(618, "idims"), (619, "jdims")])
@pytest.mark.parametrize("acc, n, expect", [(0, 0, 0), (7, 0, 7), (7, -2, 7), (0, 1, 3), (10, 3, 19)])
def test_block_offset(number, dims, acc, n, expect):
    assert call(number, acc=acc, n=n, **{dims: i32([3, 4, 2, 100])}) == expect


def test_block_offset_wraps_in_32_bits():
    dims = i32([2**31 - 1, 5])
    assert call(618, acc=0, idims=dims, n=2) == np.int32(2**31 - 1 + 5 - 2**32)


# ------------------------------------------------------ diagonal placement

def test_diagonal_at_block_offset_against_scipy():
    # The diagonal pattern at rows/columns (1, 3, 4) of a 5x5 block placed at
    # (2, 6) of a block matrix: the same positions scipy's block_diag puts it.
    msubi = i32([1, 3, 4])
    subi, subj = filled(9, np.int32), filled(9, np.int32)
    assert call(617, diaglen=3, dstpos=4, msubi=msubi, offi=2, offj=6, subi=subi, subj=subj) is None
    np.testing.assert_array_equal(subi[4:7], [3, 5, 6])
    np.testing.assert_array_equal(subj[4:7], [7, 9, 10])
    assert np.all(subi[:4] == I32_FILL) and np.all(subi[7:] == I32_FILL)
    assert np.all(subj[:4] == I32_FILL) and np.all(subj[7:] == I32_FILL)

    block = sps.coo_matrix((np.ones(3), (msubi, msubi)), shape=(5, 5))
    big = sps.block_array([[sps.coo_matrix((2, 6)), None], [None, block]]).tocoo()
    np.testing.assert_array_equal(subi[4:7], big.row)
    np.testing.assert_array_equal(subj[4:7], big.col)


@pytest.mark.parametrize("diaglen", [0, -1, -(2**32) + 1])  # the last is 1 in its low 32 bits
def test_diagonal_with_no_length_writes_nothing(diaglen):
    subi, subj = filled(3, np.int32), filled(3, np.int32)
    call(617, diaglen=diaglen, dstpos=0, msubi=i32([1]), offi=2, offj=2, subi=subi, subj=subj)
    assert np.all(subi == I32_FILL) and np.all(subj == I32_FILL)


def test_diagonal_takes_a_64_bit_destination():
    # Zero-stride targets: every position is element 0, so a destination
    # beyond 32 bits stays inside the buffer.
    subi = np.lib.stride_tricks.as_strided(filled(1, np.int32), shape=(2**33,), strides=(0,))
    subj = np.lib.stride_tricks.as_strided(filled(1, np.int32), shape=(2**33,), strides=(0,))
    call(617, diaglen=1, dstpos=2**32 + 5, msubi=i32([4]), offi=1, offj=2, subi=subi, subj=subj)
    assert (subi[0], subj[0]) == (5, 6)


# -------------------------------------------------------- dense conversion

@pytest.mark.parametrize("m, n", [(2, 3), (1, 1), (0, 4), (3, 0), (4, 5)])
def test_dense_to_triplets_every_position_row_major(m, n):
    rng = np.random.default_rng(m * 10 + n)
    # A transposed (non-contiguous) view with zeros and a -0.0 among the values.
    dense = np.asfortranarray(rng.standard_normal((m, n)))
    if dense.size:
        dense[0, -1] = 0.0
        dense[-1, 0] = -0.0
    pos = 5
    size = pos + m * n + 2
    subi, subj, val = filled(size, np.int32), filled(size, np.int32), filled(size, np.float64)
    assert call(620, data=dense, m=m, n=n, pos=pos, subi=subi, subj=subj, val=val) == pos + m * n

    rows, cols = np.indices((m, n))
    np.testing.assert_array_equal(subi[pos:pos + m * n], rows.ravel())
    np.testing.assert_array_equal(subj[pos:pos + m * n], cols.ravel())
    # Bit for bit: -0.0 stays -0.0.
    assert val[pos:pos + m * n].tobytes() == np.ascontiguousarray(dense).ravel().tobytes()
    for a, fill in ((subi, I32_FILL), (subj, I32_FILL), (val, F64_FILL)):
        assert np.all(a[:pos] == fill) and np.all(a[pos + m * n:] == fill)

    # Every position is an entry: scipy sees the same matrix.
    if m * n:
        coo = sps.coo_matrix((val[pos:pos + m * n], (subi[pos:pos + m * n], subj[pos:pos + m * n])),
                             shape=(m, n))
        np.testing.assert_array_equal(coo.toarray(), dense)


def test_dense_to_triplets_reads_m_n_from_arguments():
    dense = np.arange(12, dtype=np.float64).reshape(3, 4)
    subi, subj, val = filled(6, np.int32), filled(6, np.int32), filled(6, np.float64)
    assert call(620, data=dense, m=2, n=3, pos=0, subi=subi, subj=subj, val=val) == 6
    np.testing.assert_array_equal(val, [0, 1, 2, 4, 5, 6])


@pytest.mark.parametrize("m, n, pos", [(2, 3, 0), (3, 2, 4), (0, 3, 2), (2, 0, 2)])
def test_dense_pattern(m, n, pos):
    size = pos + m * n + 1
    subi, subj = filled(size, np.int32), filled(size, np.int32)
    assert call(624, m=m, n=n, pos=pos, subi=subi, subj=subj) == pos + m * n
    rows, cols = np.indices((m, n))
    np.testing.assert_array_equal(subi[pos:pos + m * n], rows.ravel())
    np.testing.assert_array_equal(subj[pos:pos + m * n], cols.ravel())
    assert np.all(subi[:pos] == I32_FILL) and subi[-1] == I32_FILL


@pytest.mark.parametrize("m, n, ld", [(2, 3, 4), (3, 2, 3), (1, 4, 1), (4, 1, 6)])
def test_block_to_column_major(m, n, ld):
    pos = 3
    block = np.arange(1.0, m * n + 1).reshape(m, n)
    data = np.concatenate([np.full(pos, -1.0), block.ravel(), [-2.0]])
    newdata = filled(ld * n + m, np.float64)
    assert call(623, data=data, m=m, n=n, newdata=newdata, pos=pos, ld=ld) == pos + m * n
    # Column j of the block starts at j * ld.
    expect = filled(ld * n + m, np.float64)
    for j in range(n):
        expect[j * ld:j * ld + m] = block[:, j]
    np.testing.assert_array_equal(newdata[:ld * n].reshape(n, ld).T[:m], block)
    np.testing.assert_array_equal(newdata, expect)


def test_block_to_column_major_example_ld4():
    data = f64([10, 11, 12, 20, 21, 22])
    newdata = filled(10, np.float64)
    assert call(623, data=data, m=2, n=3, newdata=newdata, pos=0, ld=4) == 6
    written = {0: 10, 4: 11, 8: 12, 1: 20, 5: 21, 9: 22}
    for p in range(10):
        assert newdata[p] == written.get(p, F64_FILL)


@pytest.mark.parametrize("m, n", [(0, 3), (3, 0), (2, -1)])
def test_block_to_column_major_empty(m, n):
    newdata = filled(4, np.float64)
    assert call(623, data=f64([1, 2, 3]), m=m, n=n, newdata=newdata, pos=1, ld=2) == 1
    assert np.all(newdata == F64_FILL)


# ----------------------------------------------------------------- extents

@pytest.mark.parametrize("number", [621, 622])
@pytest.mark.parametrize("seed", RNG_SEEDS)
def test_extents_against_numpy(number, seed):
    rng = np.random.default_rng(seed)
    subi, subj, _ = random_coo(rng, 50, 70, 30)
    n = int(rng.integers(1, 31))
    assert call(number, maxi=-1, maxj=-1, n=n, subi=subi, subj=subj) == (subi[:n].max(), subj[:n].max())
    assert call(number, maxi=1000, maxj=5, n=n, subi=subi, subj=subj) == (1000, max(5, subj[:n].max()))


@pytest.mark.parametrize("number", [621, 622])
@pytest.mark.parametrize("n", [0, -4])
def test_extents_over_no_entries(number, n):
    assert call(number, maxi=3, maxj=-7, n=n, subi=i32([9]), subj=i32([9])) == (3, -7)


def test_extents_compare_signed():
    assert call(621, maxi=-5, maxj=-5, n=2, subi=i32([-3, -9]), subj=i32([-9, -4])) == (-3, -4)


# ------------------------------------------------------------- range check

@pytest.mark.parametrize("subi, subj, bad", [
    ([0, 2, 1], [0, 3, 1], False),
    ([0, 3, 1], [0, 0, 0], True),     # row == m
    ([0, -1, 1], [0, 0, 0], True),    # negative row
    ([0, 0, 1], [4, 0, 0], True),     # column == n
    ([0, 0, 1], [0, 0, -2], True),    # negative column, last entry
])
def test_range_check(subi, subj, bad):
    assert call(625, m=3, n=4, nnz=3, err=0, subi_=i32(subi), subj_=i32(subj)) is bad
    assert call(625, m=3, n=4, nnz=3, err=1, subi_=i32(subi), subj_=i32(subj)) is True
    assert call(625, m=3, n=4, nnz=3, err=5, subi_=i32(subi), subj_=i32(subj)) is True


@pytest.mark.parametrize("nnz", [0, -1])
@pytest.mark.parametrize("err", [0, 1])
def test_range_check_over_no_entries(nnz, err):
    assert call(625, m=3, n=4, nnz=nnz, err=err, subi_=i32([-1]), subj_=i32([-1])) is bool(err)


def test_range_check_takes_a_64_bit_count():
    # 2**32 entries (0 in the low 32 bits), all out of range through a zero stride.
    bad = np.lib.stride_tricks.as_strided(i32([-1]), shape=(2**32,), strides=(0,))
    assert call(625, m=3, n=4, nnz=2**32, err=0, subi_=bad, subj_=bad) is True


def test_range_check_only_first_nnz_entries():
    assert call(625, m=3, n=4, nnz=2, err=0, subi_=i32([0, 1, 9]), subj_=i32([0, 1, 9])) is False


# ------------------------------------------------- nonzero count and drop

ZERO_CASES = [
    f64([1.0, 0.0, -0.0, np.nan, -3.0, np.inf, 1e-300, 0.0]),
    f64([0.0, 0.0]),
    f64([]),
    f64([np.nan, -np.inf]),
]


@pytest.mark.parametrize("vals", ZERO_CASES)
def test_zero_drop_and_count_agree_with_numpy(vals):
    n = len(vals)
    keep = (vals < 0) | (vals > 0)
    subi_, subj_ = i32(np.arange(n) + 100), i32(np.arange(n) + 200)
    pos = 2
    subi, subj, val = filled(n + 3, np.int32), filled(n + 3, np.int32), filled(n + 3, np.float64)
    end = call(627, pos=pos, subi=subi, subi_=subi_, subj=subj, subj_=subj_, val=val, val_=vals)
    assert end == pos + keep.sum()
    assert call(626, nnz=pos, val_=vals) == end
    np.testing.assert_array_equal(val[pos:end], vals[keep])
    np.testing.assert_array_equal(subi[pos:end], subi_[keep])
    np.testing.assert_array_equal(subj[pos:end], subj_[keep])
    assert np.all(val[end:] == F64_FILL) and np.all(subi[:pos] == I32_FILL)


@pytest.mark.parametrize("seed", RNG_SEEDS)
def test_zero_drop_matches_scipy_eliminate_zeros(seed):
    rng = np.random.default_rng(seed)
    m, n, nnz = 6, 7, 40
    subi_, subj_, vals = random_coo(rng, m, n, nnz)
    vals[rng.random(nnz) < 0.4] = 0.0
    subi, subj, val = (np.zeros(nnz, np.int32), np.zeros(nnz, np.int32), np.zeros(nnz))
    end = call(627, pos=0, subi=subi, subi_=subi_, subj=subj, subj_=subj_, val=val, val_=vals)
    ref = sps.coo_matrix((vals, (subi_, subj_)), shape=(m, n))
    ref.eliminate_zeros()
    np.testing.assert_array_equal(subi[:end], ref.row)
    np.testing.assert_array_equal(subj[:end], ref.col)
    np.testing.assert_array_equal(val[:end], ref.data)


def test_zero_drop_in_place():
    subi = i32([0, 1, 2, 3])
    subj = i32([4, 5, 6, 7])
    val = f64([0.0, 2.0, 0.0, 3.0])
    assert call(627, pos=0, subi=subi, subi_=subi, subj=subj, subj_=subj, val=val, val_=val) == 2
    np.testing.assert_array_equal(subi[:2], [1, 3])
    np.testing.assert_array_equal(subj[:2], [5, 7])
    np.testing.assert_array_equal(val[:2], [2.0, 3.0])


# -------------------------------------------------------------- row starts

def test_row_starts_example():
    ptrb = filled(5, np.int64)
    assert call(628, m=4, nnz=6, pos=0, ptrb=ptrb, subi=i32([0, 0, 2, 2, 2, 3])) == 6
    np.testing.assert_array_equal(ptrb[:4], [0, 2, 2, 5])
    assert ptrb[4] == I64_FILL


@pytest.mark.parametrize("seed", RNG_SEEDS)
def test_row_starts_match_scipy_csr(seed):
    # A finished matrix (sorted, no repeats) whose last rows are empty.
    rng = np.random.default_rng(seed)
    m, n, nnz = 9, 5, 25
    flat = np.sort(rng.choice((m - 2) * n, nnz, replace=False))
    subi, subj = i32(flat // n), i32(flat % n)
    csr = sps.coo_matrix((rng.standard_normal(nnz), (subi, subj)), shape=(m, n)).tocsr()
    ptrb = filled(m + 1, np.int64)
    assert call(628, m=m, nnz=nnz, pos=0, ptrb=ptrb, subi=subi) == nnz
    np.testing.assert_array_equal(ptrb[:m], csr.indptr[:m])
    assert ptrb[m] == I64_FILL


@pytest.mark.parametrize("seed", RNG_SEEDS)
def test_row_starts_with_repeats_match_bincount(seed):
    rng = np.random.default_rng(seed)
    m = 8
    subi = i32(np.sort(rng.integers(0, m, 30)))
    ptrb = filled(m + 1, np.int64)
    assert call(628, m=m, nnz=30, pos=0, ptrb=ptrb, subi=subi) == 30
    starts = np.concatenate([[0], np.cumsum(np.bincount(subi, minlength=m))])
    np.testing.assert_array_equal(ptrb[:m], starts[:m])


def test_row_starts_from_an_offset_and_before_nnz():
    # Entries 0..1 belong to an earlier block; rows beyond nnz are not scanned.
    subi = i32([7, 7, 0, 1, 1, 2, 0])
    ptrb = filled(4, np.int64)
    assert call(628, m=3, nnz=5, pos=2, ptrb=ptrb, subi=subi) == 5
    np.testing.assert_array_equal(ptrb[:3], [2, 3, 5])


def test_row_starts_with_64_bit_positions():
    # pos = 2**32 and nnz = 2**32 + 1 are 0 and 1 in their low 32 bits; a
    # zero-stride subi holds row 0 at every position.
    subi = np.lib.stride_tricks.as_strided(i32([0]), shape=(2**33,), strides=(0,))
    ptrb = filled(3, np.int64)
    assert call(628, m=2, nnz=2**32 + 1, pos=2**32, ptrb=ptrb, subi=subi) == 2**32 + 1
    np.testing.assert_array_equal(ptrb[:2], [2**32, 2**32 + 1])
    assert ptrb[2] == I64_FILL


def test_row_starts_stop_at_unsorted_row():
    # Row 2 takes entry 1; entry 2 (row 1) stops the scan, so row 3 never
    # reaches its own entry and starts where the scan stopped.
    subi = i32([0, 2, 1, 3])
    ptrb = filled(5, np.int64)
    assert call(628, m=4, nnz=4, pos=0, ptrb=ptrb, subi=subi) == 2
    np.testing.assert_array_equal(ptrb[:4], [0, 1, 1, 2])


# --------------------------------------------------------- scatter to dense

@pytest.mark.parametrize("seed", RNG_SEEDS)
def test_scatter_to_dense_matches_scipy(seed):
    rng = np.random.default_rng(seed)
    m, n = 5, 6
    flat = rng.choice(m * n, 12, replace=False)
    subi, subj = i32(flat // n), i32(flat % n)
    vals = rng.standard_normal(12)
    r = np.full(m * n + 4, F64_FILL)
    assert call(629, ncols=n, r=r, subi=subi, subj=subj, val=vals) is None
    ref = sps.coo_matrix((vals, (subi, subj)), shape=(m, n)).toarray().ravel()
    touched = np.zeros(m * n, bool)
    touched[flat] = True
    np.testing.assert_array_equal(r[:m * n][touched], ref[touched])
    assert np.all(r[:m * n][~touched] == F64_FILL) and np.all(r[m * n:] == F64_FILL)


def test_scatter_later_entry_wins_and_bits_kept():
    r = np.full(6, F64_FILL)
    call(629, ncols=3, r=r, subi=i32([1, 0, 1]), subj=i32([2, 1, 2]), val=f64([1.0, -0.0, 2.0]))
    assert r[5] == 2.0
    assert math.copysign(1.0, r[1]) == -1.0 and r[1] == 0.0
    assert np.all(r[[0, 2, 3, 4]] == F64_FILL)


def test_scatter_position_wraps_in_32_bits():
    # 65536 * 65536 + 3 wraps to 3 in 32-bit signed arithmetic.
    r = np.full(8, F64_FILL)
    call(629, ncols=65536, r=r, subi=i32([65536]), subj=i32([3]), val=f64([4.5]))
    assert r[3] == 4.5
    assert np.all(np.delete(r, 3) == F64_FILL)


def test_scatter_strided_target():
    buf = np.full(12, F64_FILL)
    r = buf[::2]
    call(629, ncols=2, r=r, subi=i32([0, 2]), subj=i32([1, 0]), val=f64([1.0, 2.0]))
    np.testing.assert_array_equal(buf[[2, 8]], [1.0, 2.0])
    assert np.all(buf[1::2] == F64_FILL)
