"""Plain expression records: checks, size, conversion to the stack layout,
the two plain writers and the shape kernels, against plain numpy
comparisons, numpy.ravel_multi_index and dense products."""
from __future__ import annotations

import numpy as np
import pytest

from support.ints import wrap32, wrap64
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL, f64, i32, i64


def plain_arrays(n=64):
    return (np.full(n, I32_FILL, np.int32), np.full(n, I64_FILL, np.int64), np.full(n, F64_FILL, np.float64))


# ------------------------------------------------------------ constant matrix as a record


def matrix_record(msubi, msubj, mcof, mcols, hassp, vidx=-3, base=(2, 5, 30, 11)):
    a32, a64, af = plain_arrays()
    cof, nidxs, sp, ptr = base
    n = len(mcof)
    call(501, cof=cof, f64=af, hassp=hassp, i32=a32, i64=a64, mcof=f64(mcof), mcols=mcols, msubi=i32(msubi),
         msubj=i32(msubj), nelem=n, nidxs=nidxs, nnz=n, ptr=ptr, sp=sp, vidx=vidx)
    return a32, a64, af


def test_matrix_as_record_against_ravel_multi_index():
    rng = np.random.default_rng(1)
    rows, cols = 9, 13
    flat = np.sort(rng.choice(rows * cols, 20, replace=False))
    msubi, msubj = np.unravel_index(flat, (rows, cols))
    mcof = rng.normal(size=20)
    a32, a64, af = matrix_record(msubi, msubj, mcof, cols, hassp=1)
    cof, nidxs, sp, ptr = 2, 5, 30, 11
    np.testing.assert_array_equal(a64[sp : sp + 20], np.ravel_multi_index((msubi, msubj), (rows, cols)))
    np.testing.assert_array_equal(af[cof : cof + 20], mcof)
    assert np.all(a64[nidxs : nidxs + 20] == -3)
    assert a32[ptr : ptr + 21].tolist() == list(range(21))
    assert np.sum(a32 != I32_FILL) == 21 and np.sum(af != F64_FILL) == 20


def test_matrix_flat_indexes_past_two_to_the_31():
    """row * columns beyond 32 bits: the flat index is formed in 64 bits."""
    msubi, msubj, mcols = [0, 70_000, 99_999], [5, 39_999, 0], 40_000
    a32, a64, af = matrix_record(msubi, msubj, [1.0, 2.0, 3.0], mcols, hassp=1, base=(0, 0, 10, 0))
    ref = np.ravel_multi_index((i64(msubi), i64(msubj)), (100_000, mcols))
    assert a64[10:13].tolist() == ref.tolist() == [5, 2_800_039_999, 3_999_960_000]


def test_dense_matrix_record_writes_no_sparsity_and_empty_one_writes_ptr0():
    a32, a64, af = matrix_record([0, 1], [1, 0], [4.0, 5.0], 2, hassp=0, vidx=2**40, base=(0, 0, 30, 0))
    assert a64[0:2].tolist() == [2**40, 2**40]
    assert np.sum(a64 != I64_FILL) == 2
    a32, a64, af = plain_arrays()
    call(501, cof=0, f64=af, hassp=1, i32=a32, i64=a64, mcof=None, mcols=3, msubi=None, msubj=None, nelem=0, nidxs=0,
         nnz=0, ptr=4, sp=0, vidx=1)
    assert a32[4] == 0 and np.sum(a32 != I32_FILL) == 1 and np.sum(a64 != I64_FILL) == 0


def test_identity_header_with_shape():
    a32, a64, af = plain_arrays()
    call(502, cof=20, f64=af, i32=a32, nd=2, nelem=3, nnz=3, ptr=5, rshape=0, shape=i32([3, 1]))
    assert a32[0:2].tolist() == [3, 1] and a32[5:9].tolist() == [0, 1, 2, 3]
    assert af[20:23].tolist() == [1.0] * 3
    assert np.sum(a32 != I32_FILL) == 6 and np.sum(af != F64_FILL) == 3 and np.all(a64 == I64_FILL)



def test_plain_writers_copy_entry_by_entry_ascending_on_one_array():
    """Source and destination one array, the destination one slot further
    on: the ascending element-by-element copy carries the first entry
    forward (a block copy would shift the block instead)."""
    a32, a64, af = plain_arrays(16)
    af[:4] = [1.5, 2.5, 3.5, 4.5]
    call(501, cof=1, f64=af, hassp=0, i32=a32, i64=a64, mcof=af, mcols=4, msubi=None, msubj=None, nelem=3, nidxs=0,
         nnz=3, ptr=8, sp=0, vidx=7)
    assert af[:4].tolist() == [1.5] * 4 and a64[:3].tolist() == [7] * 3

    a32, a64, af = plain_arrays(16)
    a32[:3] = [4, 5, 6]
    call(502, cof=0, f64=af, i32=a32, nd=2, nelem=0, nnz=0, ptr=10, rshape=1, shape=a32)
    assert a32[:3].tolist() == [4, 4, 4] and a32[10] == 0

    a32, a64, af = plain_arrays(16)
    a32[:3] = [4, 5, 6]
    call(595, bfix=None, cof=0, cof_v=None, f64=af, i32=a32, i64=a64, nd=2, nelem=0, nidxs=0, ptr=10, ptrb=None,
         shape=a32, shapepos=1, subj=None)
    assert a32[:3].tolist() == [4, 4, 4] and a32[10] == 0


# ------------------------------------------------------------ record checks


def check(inst, nelem, ptrb, size, thisshape, instok=1, ptrbok=1, shapeok=1):
    return call(569, inst=inst, instok=instok, nelem=nelem, ptrb=ptrb, ptrbok=ptrbok, shapeok=shapeok, size=size,
                thisshape=thisshape)


@pytest.mark.parametrize(
    "inst, instok, size, expected",
    [
        (None, 0, 6, False),  # absent: returned as it came
        (None, 1, 6, True),
        ([0, 2, 5], 0, 6, True),  # valid: true even when it came in false
        ([-1, 4], 1, 6, False),
        ([2], 1, 2, False),
        ([0, 0], 1, 6, False),
        ([1, 3, 2], 1, 6, False),
        ([0, 5], 1, 6, True),
    ],
)
def test_record_check_inst_part(inst, instok, size, expected):
    arr = None if inst is None else i64(inst)
    nelem = 2 if inst is None else len(inst)
    got = check(arr, nelem, i64(list(range(nelem + 1))), size, i32([size]), instok=instok)
    assert got == (expected, True, True)
    if inst is not None:
        # The stored-index check agrees whenever the incoming flag is set.
        assert call(597, inst=arr, instok=1, size=size) is expected


def test_record_check_without_elements_does_not_read_before_inst():
    """nelem 0 with entries in inst: nothing to check, the part is valid,
    and the entry just before the array is never taken for inst[nelem-1]."""
    backing = i64([2**40, 0, 1])
    inst = backing[1:]
    assert check(inst, 0, i64([0]), 10, None, instok=0) == (True, True, True)
    assert check(inst, -1, i64([0]), 10, None, instok=0) == (True, True, True)


@pytest.mark.parametrize(
    "ptrb, nelem, ptrbok, expected",
    [
        ([0, 3, 2], 2, 1, False),
        ([0, 0, 0], 2, 1, True),
        ([0, 1, 4], 2, 0, False),  # a false flag stays false
        ([5, 1], 0, 1, True),  # no steps: nothing checked
        ([5, 1], 0, 0, False),
        ([0, 2, 1, 9], 1, 1, True),  # only nelem steps
    ],
)
def test_element_pointer_checks(ptrb, nelem, ptrbok, expected):
    arr = i64(ptrb)
    assert check(None, nelem, arr, 4, None, ptrbok=ptrbok) == (True, expected, True)
    assert call(598, nelem=nelem, ptrb=arr, ptrbok=ptrbok) is expected


@pytest.mark.parametrize(
    "shape, shapeok, expected",
    [
        ([2, 0, 3], 1, True),
        ([2, -1], 1, False),
        ([2, 3], 0, False),
        ([], 0, False),  # empty: as it came
        (None, 1, True),
    ],
)
def test_record_check_shape_part(shape, shapeok, expected):
    arr = None if shape is None else i32(shape)
    assert check(None, 0, None, 0, arr, shapeok=shapeok) == (True, True, expected)


def test_record_checks_against_numpy():
    rng = np.random.default_rng(11)
    for _ in range(100):
        nelem = int(rng.integers(1, 8))
        shape = rng.integers(-1, 5, int(rng.integers(1, 4))).astype(np.int32)
        size = int(np.prod(shape.astype(np.int64)))
        inst = np.sort(rng.integers(-1, 12, nelem)) if rng.random() < 0.8 else rng.integers(-1, 12, nelem)
        ptrb = np.cumsum(rng.integers(-1, 3, nelem + 1))
        inst_ref = bool(np.all(np.diff(inst) > 0) and inst[0] >= 0 and inst[-1] < size)
        ptrb_ref = bool(np.all(np.diff(ptrb) >= 0))
        shape_ref = bool(np.all(shape >= 0))
        assert call(596, nd=len(shape), shape=shape, size=1) == size
        assert check(inst, nelem, ptrb, size, shape) == (inst_ref, ptrb_ref, shape_ref)
        assert call(597, inst=inst, instok=1,
                    size=size) is bool(np.all((inst >= 0) & (inst < size)) and np.all(np.diff(inst) > 0))
        assert call(598, nelem=nelem, ptrb=ptrb, ptrbok=1) is ptrb_ref


@pytest.mark.parametrize(
    "inst, instok, size, expected",
    [(None, 1, 3, True), (None, 0, 3, False), ([], 1, 3, True), ([0, 1, 2], 0, 3, False), ([0, 1, 2], 1, 3, True)],
)
def test_stored_index_check_flag(inst, instok, size, expected):
    arr = None if inst is None else i64(inst)
    assert call(597, inst=arr, instok=instok, size=size) is expected


# ------------------------------------------------------------ shapes


@pytest.mark.parametrize(
    "init, vals",
    [(65536, [65536]), (1, [3, 4, 5]), (7, []), (-3, [2**31 - 1, 5, -9]), (1, [46341, 46341])],
)
def test_int32_product_wraps(init, vals):
    expected = init
    for v in vals:
        expected = wrap32(expected * v)
    assert call(570, init=init, vals=i32(vals)) == expected
    assert call(570, init=init, vals=None) == init


@pytest.mark.parametrize(
    "nd, shape, size, expected",
    [
        (0, [], 5, 5),
        (3, [2, 3, 4], 1, 24),
        (2, [100_000, 100_000], 1, 10**10),  # entries widened before the product
        (4, [65536] * 4, 3, 0),  # wraps modulo 2^64
        (2, [2, 0], 9, 0),
        (2, [-3, 5], 2, -30),
    ],
)
def test_shape_size(nd, shape, size, expected):
    got = call(596, nd=nd, shape=i32(shape), size=size)
    assert got == expected == wrap64(size * int(np.prod(shape, dtype=object) if shape else 1))


@pytest.mark.parametrize("number", [571, 573])
@pytest.mark.parametrize("shape", [[2, 3, 4], [100_000, 100_000, 100_000], [5, 1, 7, 2]])
def test_row_major_strides(number, shape):
    s = np.full(len(shape), I64_FILL, np.int64)
    s[-1] = 1
    call(number, nd=len(shape), s=s, shp=i32(shape))
    ref = [int(np.prod(shape[j + 1 :], dtype=object)) for j in range(len(shape))]
    assert s.tolist() == ref


@pytest.mark.parametrize("number", [571, 573])
def test_strides_keep_the_callers_last_stride(number):
    s = i64([0, 0, 3])
    call(number, nd=3, s=s, shp=i32([2, 3, 4]))
    assert s.tolist() == [36, 12, 3]
    s = i64([9])
    call(number, nd=1, s=s, shp=i32([4]))
    assert s.tolist() == [9]


@pytest.mark.parametrize("number", [572, 574])
def test_flat_indexes_of_a_table_match_ravel_multi_index(number):
    rng = np.random.default_rng(number)
    shape = (4, 70_000, 30_000)  # flat indexes beyond 32 bits
    table = np.stack([rng.integers(0, s, 25) for s in shape], axis=1).astype(np.int32)
    s = i64([70_000 * 30_000, 30_000, 1])
    sp = rng.integers(-5, 5, 25).astype(np.int64)  # the host's preset offsets
    preset = sp.copy()
    call(number, count=25, nd=3, s=s, sp=sp, sparsity=table)
    np.testing.assert_array_equal(sp, preset + np.ravel_multi_index(tuple(table.T.astype(np.int64)), shape))


@pytest.mark.parametrize("number", [572, 574])
def test_flat_indexes_count_and_nd_bounds(number):
    table = i32([[1, 2], [3, 4], [5, 6]])
    s = i64([10, 1])
    sp = i64([100, 200, 300])
    call(number, count=2, nd=1, s=s, sp=sp, sparsity=table)  # two rows, first column only
    assert sp.tolist() == [110, 230, 300]
    call(number, count=0, nd=2, s=s, sp=sp, sparsity=table)
    call(number, count=3, nd=0, s=s, sp=sp, sparsity=table)
    assert sp.tolist() == [110, 230, 300]



@pytest.mark.parametrize("number", [572, 574])
def test_flat_indexes_with_strides_and_offsets_on_one_array(number):
    """s and sp one array: every step reads sp[i] and s[j] where they stand,
    so a stride already raised by an earlier row or column is used raised."""
    table = i32([[1, 2, 3], [4, 5, 6], [7, 8, 9]])
    a = i64([10, 20, 30])
    ref = a.tolist()
    for i in range(3):
        for j in range(3):
            ref[i] = wrap64(ref[i] + int(table[i, j]) * ref[j])
    call(number, count=3, nd=3, s=a, sp=a, sparsity=table)
    assert a.tolist() == ref == [150, 3900, 322800]


def test_long_axis_count():
    assert call(575, eshape=i32([1, 3, 1, 2]), init=0) == 2
    assert call(575, eshape=i32([1, 3, 1, 2]), init=5) == 7
    assert call(575, eshape=i32([0, -4, 1]), init=1) == 1
    assert call(575, eshape=None, init=4) == 4


def test_last_index_store():
    a = np.full(4, I64_FILL, np.int64)
    call(599, i64=a, n=0, pos=2)
    call(599, i64=a, n=-3, pos=2)
    assert np.all(a == I64_FILL)
    call(599, i64=a, n=5, pos=2)
    assert a.tolist() == [I64_FILL, I64_FILL, 4, I64_FILL]


# ------------------------------------------------------------ conversion to the stack layout


def convert(ptrb, subj, cof_v, bfix, shape, base=(3, 40, 6, 9)):
    """Run the conversion with pieces at the given positions (cof, shapepos,
    nidxs, ptr); returns the plain arrays."""
    a32, a64, af = plain_arrays(96)
    cof, shapepos, nidxs, ptr = base
    call(595, bfix=f64(bfix), cof=cof, cof_v=f64(cof_v), f64=af, i32=a32, i64=a64, nd=len(shape), nelem=len(bfix),
         nidxs=nidxs, ptr=ptr, ptrb=i64(ptrb), shape=i32(shape), shapepos=shapepos, subj=i64(subj))
    return a32, a64, af


def test_conversion_example():
    a32, a64, af = convert([0, 2, 2], [7, -1], [1.5, 2.5], [0.0, 5.0], [2])
    cof, shapepos, nidxs, ptr = 3, 40, 6, 9
    assert a32[ptr : ptr + 3].tolist() == [0, 3, 4]
    assert a64[nidxs : nidxs + 4].tolist() == [7, -1, 0, 0]
    assert af[cof : cof + 4].tolist() == [1.5, 2.5, 0.0, 5.0]
    assert a32[shapepos] == 2
    assert np.sum(a32 != I32_FILL) == 4 and np.sum(a64 != I64_FILL) == 4 and np.sum(af != F64_FILL) == 4


def test_conversion_against_numpy():
    rng = np.random.default_rng(2)
    nelem = 12
    counts = rng.integers(0, 4, nelem)
    ptrb = np.concatenate([[0], np.cumsum(counts)])
    subj = rng.integers(-4, 30, ptrb[-1])
    cof_v = rng.normal(size=ptrb[-1])
    bfix = rng.choice([0.0, 1.0, -2.5, np.nan], nelem)
    a32, a64, af = convert(ptrb, subj, cof_v, bfix, [3, 4], base=(0, 90, 0, 0))
    ref_nidxs = np.concatenate([np.append(subj[ptrb[e] : ptrb[e + 1]], 0) for e in range(nelem)])
    ref_cof = np.concatenate([np.append(cof_v[ptrb[e] : ptrb[e + 1]], bfix[e]) for e in range(nelem)])
    n = len(ref_nidxs)
    assert n == nelem + ptrb[-1]
    np.testing.assert_array_equal(a64[:n], ref_nidxs)
    np.testing.assert_array_equal(af[:n], ref_cof)  # NaN constants included
    np.testing.assert_array_equal(a32[: nelem + 1], ptrb + np.arange(nelem + 1))
    assert a32[90:92].tolist() == [3, 4]


def test_conversion_without_elements_writes_ptr0_and_shape():
    a32, a64, af = plain_arrays()
    call(595, bfix=None, cof=0, cof_v=None, f64=af, i32=a32, i64=a64, nd=1, nelem=0, nidxs=0, ptr=5, ptrb=None,
         shape=i32([0]), shapepos=2, subj=None)
    assert a32[5] == 0 and a32[2] == 0 and np.sum(a32 != I32_FILL) == 2
    assert np.all(a64 == I64_FILL) and np.all(af == F64_FILL)
