"""Bound pattern union: the union size and build of a lower and an upper
bound pattern against numpy.union1d with the values aligned, the scatters
into dense storage, the flattening of two dense tables, the pair table of a
constant matrix and the shape product."""
import numpy as np
import pytest
import scipy.sparse as sps

from support.ints import wrap64
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, f64, i32


def finished_pattern(rng, m, n, nnz):
    """A finished triplet matrix: nnz distinct positions in row-major order."""
    flat = np.sort(rng.choice(m * n, size=nnz, replace=False))
    return (flat // n).astype(np.int32), (flat % n).astype(np.int32), rng.standard_normal(nnz)


def union_by_kernels(lower, upper, room=2):
    size = call(293, lsubi=lower[0], lsubj=lower[1], nnz=0, usubi=upper[0], usubj=upper[1])
    inst = np.full((size + room, 2), I32_FILL, np.int32)
    lbv, ubv = np.full(size + room, F64_FILL), np.full(size + room, F64_FILL)
    assert call(294, inst=inst, lbv=lbv, lsubi=lower[0], lsubj=lower[1], lval=lower[2], ubv=ubv, usubi=upper[0],
                usubj=upper[1], uval=upper[2]) is None
    return size, inst, lbv, ubv


@pytest.mark.parametrize("nl, nu, seed", [(10, 14, 0), (0, 6, 1), (7, 0, 2), (0, 0, 3), (30, 30, 4), (1, 40, 5)])
def test_union_against_union1d(nl, nu, seed):
    rng = np.random.default_rng(seed)
    m, n = 7, 9
    lower, upper = finished_pattern(rng, m, n, nl), finished_pattern(rng, m, n, nu)
    size, inst, lbv, ubv = union_by_kernels(lower, upper)

    lflat = lower[0].astype(np.int64) * n + lower[1]
    uflat = upper[0].astype(np.int64) * n + upper[1]
    union = np.union1d(lflat, uflat)
    assert size == len(union)
    assert call(293, lsubi=lower[0], lsubj=lower[1], nnz=1000, usubi=upper[0], usubj=upper[1]) == 1000 + size
    np.testing.assert_array_equal(inst[:size, 0], union // n)
    np.testing.assert_array_equal(inst[:size, 1], union % n)
    # Values aligned to the union, 0.0 where a side has no entry.
    expect_l = np.zeros(len(union))
    expect_u = np.zeros(len(union))
    expect_l[np.searchsorted(union, lflat)] = lower[2]
    expect_u[np.searchsorted(union, uflat)] = upper[2]
    np.testing.assert_array_equal(lbv[:size], expect_l)
    np.testing.assert_array_equal(ubv[:size], expect_u)
    assert np.all(inst[size:] == I32_FILL) and np.all(lbv[size:] == F64_FILL) and np.all(ubv[size:] == F64_FILL)
    # The same pattern as scipy's sum of the two matrices.
    total = (sps.coo_matrix((np.ones(nl), lower[:2]), shape=(m, n))
             + sps.coo_matrix((np.ones(nu), upper[:2]), shape=(m, n))).tocoo()
    assert total.nnz == size


def test_union_example():
    lower = i32([0, 1]), i32([0, 2]), f64([1.0, 2.0])
    upper = i32([0, 0, 2]), i32([0, 3, 0]), f64([5.0, 6.0, 7.0])
    size, inst, lbv, ubv = union_by_kernels(lower, upper, room=0)
    assert size == 4
    assert inst.tolist() == [[0, 0], [0, 3], [1, 2], [2, 0]]
    assert lbv.tolist() == [1.0, 0.0, 2.0, 0.0]
    assert ubv.tolist() == [5.0, 6.0, 0.0, 7.0]


def test_union_compares_rows_before_columns_signed():
    # Row -1 comes first; within row 0 column -2 before column 1.
    lower = i32([-1, 0]), i32([5, 1]), f64([1.0, 2.0])
    upper = i32([0, 0]), i32([-2, 1]), f64([3.0, 4.0])
    size, inst, lbv, ubv = union_by_kernels(lower, upper, room=0)
    assert inst.tolist() == [[-1, 5], [0, -2], [0, 1]]
    assert lbv.tolist() == [1.0, 0.0, 2.0] and ubv.tolist() == [0.0, 3.0, 4.0]


def test_union_build_into_a_transposed_table():
    lower = i32([0, 2]), i32([1, 1]), f64([1.0, 2.0])
    upper = i32([1]), i32([0]), f64([3.0])
    table = np.full((2, 3), I32_FILL, np.int32)
    lbv, ubv = np.full(3, F64_FILL), np.full(3, F64_FILL)
    call(294, inst=table.T, lbv=lbv, lsubi=lower[0], lsubj=lower[1], lval=lower[2], ubv=ubv, usubi=upper[0],
         usubj=upper[1], uval=upper[2])
    assert table.T.tolist() == [[0, 1], [1, 0], [2, 1]]


# ---------------------------------------------------- dense scatters

def scatter(number, ncols, dense, subi, subj, v):
    names = {295: "lval", 296: "uval"}
    call(number, ncols=ncols, subi=subi, subj=subj, v=v, **{names[number]: dense})


@pytest.mark.parametrize("number", [295, 296])
def test_scatter_to_dense_against_dictionary(number):
    rng = np.random.default_rng(number)
    m, n = 5, 4
    subi = rng.integers(0, m, 30).astype(np.int32)
    subj = rng.integers(0, n, 30).astype(np.int32)
    v = rng.standard_normal(30)
    dense = np.full(m * n + 3, F64_FILL)
    scatter(number, n, dense, subi, subj, v)
    last = {}
    for i, j, x in zip(subi.tolist(), subj.tolist(), v.tolist()):
        last[i * n + j] = x  # the later entry stays
    expect = np.full(m * n + 3, F64_FILL)
    for p, x in last.items():
        expect[p] = x
    np.testing.assert_array_equal(dense, expect)


@pytest.mark.parametrize("number", [295, 296])
def test_scatter_to_dense_example_and_bits(number):
    dense = np.full(9, F64_FILL)
    v = np.array([-0.0, np.nan])
    v.view(np.int64)[1] |= 0x77
    scatter(number, 3, dense, i32([1, 0]), i32([2, 0]), v)
    assert dense[5:6].tobytes() == v[:1].tobytes() and dense[0:1].tobytes() == v[1:].tobytes()
    assert np.all(np.delete(dense, [0, 5]) == F64_FILL)


# ------------------------------------------------------------ flattening

@pytest.mark.parametrize("m, n, pos", [(2, 2, 4), (3, 5, 0), (1, 4, 2), (0, 3, 1), (3, 0, 1), (-1, 2, 3)])
def test_flatten_two_tables(m, n, pos):
    rng = np.random.default_rng(abs(m) * 7 + n)
    lb = rng.standard_normal((max(m, 0) + 1, max(n, 0) + 1))  # one row and column more than read
    ub = np.asfortranarray(rng.standard_normal((max(m, 0) + 1, max(n, 0) + 1)))
    size = pos + max(m, 0) * max(n, 0) + 2
    lval, uval = np.full(size, F64_FILL), np.full(size, F64_FILL)
    got = call(297, m=m, n=n, pos=pos, lb=lb, lval=lval, ub=ub, uval=uval)
    rows, cols = max(m, 0), max(n, 0)
    count = rows * cols
    assert got == pos + count
    np.testing.assert_array_equal(lval[pos:pos + count], lb[:rows, :cols].ravel())
    np.testing.assert_array_equal(uval[pos:pos + count], ub[:rows, :cols].ravel())
    for a in (lval, uval):
        assert np.all(a[:pos] == F64_FILL) and np.all(a[pos + count:] == F64_FILL)


# ---------------------------------------------------- pair table, product

def test_pair_table_of_a_constant_matrix():
    rng = np.random.default_rng(8)
    msubi, msubj = rng.integers(-5, 50, 12).astype(np.int32), rng.integers(0, 50, 12).astype(np.int32)
    inst = np.full((14, 2), I32_FILL, np.int32)
    assert call(298, inst=inst, msubi=msubi, msubj=msubj) is None
    np.testing.assert_array_equal(inst[:12], np.column_stack([msubi, msubj]))
    assert np.all(inst[12:] == I32_FILL)


@pytest.mark.parametrize("dim, init", [([], 7), ([2, 3, 4], 1), ([2, 3, 4], -5), ([0, 9], 3),
                                        ([2**31 - 1, 2**31 - 1, 3], 1), ([-4, 2**30], 2**40), ([65536] * 4, 1)])
def test_shape_product(dim, init):
    expect = init
    for d in dim:
        expect = wrap64(expect * d)
    assert call(299, dim=i32(dim), init=init) == expect
    assert call(299, dim=i32(dim), init=init) == call(602, dims_=i32(dim), init=init)
