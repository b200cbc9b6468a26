"""Loaders and transfers of the work stacks."""
import numpy as np
import pytest

from support.ints import wrap64
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL, WorkStacks, i32, i64


# ------------------------------------------------------------- loaders

@pytest.mark.parametrize("hassp", [0, 1])
def test_load_variable(hassp):
    ws = WorkStacks(32)
    nat = i64([5, 0, -3, 9])
    sp = i64([1, 4, 6, 7])
    call(145, cof=20, hassp=hassp, nativeidxs=nat, nidxs=6, nnz=4, ptr=2, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
         sp=12, sparsity=sp if hassp else None)
    assert ws.ri32[2:7].tolist() == [0, 1, 2, 3, 4]
    assert ws.ri64[6:10].tolist() == nat.tolist()
    assert ws.rf64[20:24].tolist() == [1.0] * 4
    assert ws.ri64[12:16].tolist() == (sp.tolist() if hassp else [I64_FILL] * 4)
    # nothing else written
    assert (ws.ri32 != I32_FILL).sum() == 5
    assert (ws.ri64 != I64_FILL).sum() == 4 + 4 * hassp
    assert (ws.rf64 != F64_FILL).sum() == 4


def test_load_empty_variable_writes_only_ptr0():
    ws = WorkStacks(16)
    call(145, cof=0, hassp=1, nativeidxs=i64([]), nidxs=0, nnz=0, ptr=3, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
         sp=0, sparsity=i64([]))
    assert ws.ri32[3] == 0
    assert (ws.ri32 != I32_FILL).sum() == 1
    assert (ws.ri64 != I64_FILL).sum() == 0 and (ws.rf64 != F64_FILL).sum() == 0


def test_identity_header():
    ws = WorkStacks(16)
    call(568, cof=4, nelem=3, nnz=3, ptr=1, rf64=ws.rf64, ri32=ws.ri32)  # cof, nelem, nnz, ptr, rf64, ri32
    assert ws.ri32[1:5].tolist() == [0, 1, 2, 3]
    assert ws.rf64[4:7].tolist() == [1.0] * 3
    assert (ws.ri32 != I32_FILL).sum() == 4 and (ws.rf64 != F64_FILL).sum() == 3


@pytest.mark.parametrize("number", [144, 567])
def test_push_shape(number):
    r = np.full(8, -1, np.int32)
    shape = i32([2, 3, 4])
    if number == 144:
        call(144, nd=2, ri32=r, shape=shape, shapepos=5)  # only nd entries
        assert r.tolist() == [-1] * 5 + [2, 3, -1]
    else:
        call(567, ri32=r, shape=shape[::-1], shapepos=5)  # the whole array, whatever the host's nd
        assert r.tolist() == [-1] * 5 + [4, 3, 2]


# ------------------------------------------------------ pointers and fills

@pytest.mark.parametrize(
    "nnz, rnelem, expect",
    [
        (2, 3, [0, 2, 4, 6]),
        (0, 2, [0, 0, 0]),
        (5, 0, [0]),
        (5, -1, []),
        (2**30, 2, [0, 2**30, -(2**31)]),  # 32-bit products wrap
    ],
)
def test_equal_length_pointers(nnz, rnelem, expect):
    r = np.full(6, I32_FILL, np.int32)
    call(334, nnz=nnz, ri32=r, rnelem=rnelem, rptr=1)
    assert r[1 : 1 + len(expect)].tolist() == expect
    assert (r != I32_FILL).sum() == len(expect)


@pytest.mark.parametrize(
    "nnz, rnelem, src, expect",
    [
        (2, 3, [7, 9], [7, 9, 7, 9, 7, 9]),
        (3, 1, [1, 2, 3], [1, 2, 3]),
        (0, 3, [], []),
        (2, 0, [7, 9], []),
        (2, -2, [7, 9], []),
    ],
)
def test_tile_variable_indexes(nnz, rnelem, src, expect):
    w = np.full(8, I64_FILL, np.int64)
    w[2 : 2 + len(src)] = src
    r = np.full(10, I64_FILL, np.int64)
    call(336, nidxs=2, nnz=nnz, ri64=r, rnelem=rnelem, rnidxs=1, wi64=w)
    assert r[1 : 1 + len(expect)].tolist() == expect
    assert (r != I64_FILL).sum() == len(expect)


@pytest.mark.parametrize("number", [333, 373, 378])
@pytest.mark.parametrize("count", [3, 0, -2])
def test_zero_coefficients(number, count):
    r = np.full(6, 5.0)
    call(number, rcof=1, rf64=r, rnnz=count)
    assert r.tolist() == [5.0] + [0.0] * max(count, 0) + [5.0] * (5 - max(count, 0))


@pytest.mark.parametrize("rsize", [3, 0, -1])
def test_fill_int64_marker(rsize):
    r = np.zeros(6, np.int64)
    call(335, ri64=r, rpos=2, rsize=rsize)
    assert r.tolist() == [0, 0] + [-999] * max(rsize, 0) + [0] * (4 - max(rsize, 0))


@pytest.mark.parametrize("rlen, written", [(2, 3), (0, 1), (-1, 0)])
def test_fill_int32_marker(rlen, written):
    r = np.zeros(6, np.int32)
    call(377, ri32=r, rlen=rlen, rpos=1)
    assert r.tolist() == [0] + [-9999] * written + [0] * (5 - written)


# ---------------------------------------------------------- shape product

@pytest.mark.parametrize("number", [356, 360])
@pytest.mark.parametrize(
    "shape, prod",
    [
        ([], 7),
        ([3, 4], 1),
        ([3, 0, 4], 1),
        ([5, -2], 3),
        ([2**31 - 1] * 3, 1),  # wraps in 64 bits
        ([2**31 - 1, 2**31 - 1, -(2**31)], 5),
    ],
)
def test_shape_element_count(number, shape, prod):
    w = np.full(6, 99, np.int32)
    w[1 : 1 + len(shape)] = shape
    expect = prod
    for s in shape:
        expect = wrap64(expect * s)
    assert call(number, nd=len(shape), prod=prod, shape=1, wi32=w) == expect
    if shape:
        assert call(number, nd=len(shape), prod=prod, shape=1,
                    wi32=w) == wrap64(int(np.prod(np.array(shape, dtype=object))) * prod)


# ------------------------------------------------------------ block moves

@pytest.mark.parametrize("number", [361, 382, 562, 565])
def test_int32_block_move(number):
    w = np.arange(10, dtype=np.int32)
    r = np.full(10, -1, np.int32)
    call(number, nd=4, ri32=r, rshape=5, shape=3, wi32=w)
    assert r.tolist() == [-1] * 5 + [3, 4, 5, 6] + [-1]
    call(number, nd=0, ri32=r, rshape=0, shape=0, wi32=w)
    assert r[0] == -1


@pytest.mark.parametrize("nelem, written", [(3, 4), (0, 1), (-1, 0)])
def test_move_pointers(nelem, written):
    w = i32([9, 0, 2, 5, 6, 9])
    r = np.full(7, -1, np.int32)
    call(381, nelem=nelem, ptr=1, ri32=r, rptr=2, wi32=w)
    assert r.tolist() == [-1, -1] + w[1 : 1 + written].tolist() + [-1] * (5 - written)


def test_move_variable_indexes():
    w = i64([1, -5, 2**40, 3])
    r = np.full(5, 7, np.int64)
    call(383, nidxs=1, nnz=2, ri64=r, rnidxs=3, wi64=w)
    assert r.tolist() == [7, 7, 7, -5, 2**40]


# ------------------------------------------------- whole-record transfer

def transfer(ws, src, rnelem, at=None):
    """Run the dense transfer of record `src` on ws.w to fresh positions on ws.r."""
    at = at or dict(rshape=2, rptr=10, rnidxs=3, rcof=4, rcodeptr=30, rcode=50, rcconst=40)
    call(552, cconst=src.cconst, code=src.code, codeptr=src.codeptr, cof=src.cof, hassp=src.hassp,
         ncodeatom=src.ncodeatom, nd=src.nd, nelem=src.nelem, nidxs=src.nidxs, nnz=src.nnz, ptr=src.ptr,
         rcconst=at["rcconst"], rcode=at["rcode"], rcodeptr=at["rcodeptr"], rcof=at["rcof"], rf64=ws.rf64,
         ri32=ws.ri32, ri64=ws.ri64, rnelem=rnelem, rnidxs=at["rnidxs"], rptr=at["rptr"], rshape=at["rshape"],
         shape=src.shape, sp=src.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    return at


def test_transfer_sparse_record_made_dense():
    ws = WorkStacks(96)
    src = ws.w.put_record(shape=[4], ptr=[0, 2, 5], sp=[1, 3], nidxs=[4, 5, 6, 7, 8],
                          cof=[1.0, 2.0, 3.0, 4.0, 5.0])
    at = transfer(ws, src, 4)
    assert ws.ri32[at["rptr"] : at["rptr"] + 5].tolist() == [0, 0, 2, 2, 5]
    assert ws.ri32[at["rshape"]] == 4
    assert ws.ri64[at["rnidxs"] : at["rnidxs"] + 5].tolist() == [4, 5, 6, 7, 8]
    assert ws.rf64[at["rcof"] : at["rcof"] + 5].tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]
    # uncoded: no code piece written
    assert (ws.ri32[25:] == I32_FILL).all() and (ws.rf64[35:] == F64_FILL).all()


def test_transfer_sparse_matches_a_dense_scatter():
    rng = np.random.default_rng(3)
    ws = WorkStacks(400)
    shape = [3, 5]
    sp = np.sort(rng.choice(15, size=6, replace=False))
    counts = rng.integers(0, 4, size=6)
    ptr = np.concatenate([[0], np.cumsum(counts)])
    nnz = int(ptr[-1])
    src = ws.w.put_record(shape=shape, ptr=ptr, sp=sp, nidxs=rng.integers(0, 50, nnz),
                          cof=rng.normal(size=nnz))
    at = transfer(ws, src, 15, at=dict(rshape=2, rptr=100, rnidxs=3, rcof=4, rcodeptr=0, rcode=0, rcconst=0))
    dense_counts = np.zeros(15, np.int64)
    dense_counts[sp] = counts
    expect = np.concatenate([[0], np.cumsum(dense_counts)])
    assert ws.ri32[100:116].tolist() == expect.tolist()


def test_transfer_coded_dense_record():
    ws = WorkStacks(96)
    src = ws.w.put_record(shape=[2, 1], ptr=[0, 1, 2], nidxs=[3, 4], cof=[0.0, 0.5],
                          codeptr=[0, 2, 3], code=[1, 4, 2], cconst=[7.0, 0.0, 1.5])
    at = transfer(ws, src, 2)
    assert ws.ri32[at["rptr"] : at["rptr"] + 3].tolist() == [0, 1, 2]
    assert ws.ri32[at["rshape"] : at["rshape"] + 2].tolist() == [2, 1]
    assert ws.ri32[at["rcodeptr"] : at["rcodeptr"] + 3].tolist() == [0, 2, 3]
    assert ws.ri32[at["rcode"] : at["rcode"] + 3].tolist() == [1, 4, 2]
    assert ws.rf64[at["rcconst"] : at["rcconst"] + 3].tolist() == [7.0, 0.0, 1.5]


@pytest.mark.parametrize(
    "rshape, shape, expect",
    [
        # destination after an overlapping source: the forward element copy
        # carries the entries it has already written
        (2, 0, [0, 1, 0, 1, 0, 1, 0, 7, 8, 9]),
        # destination before the source: a plain shift
        (0, 2, [2, 3, 4, 5, 6, 5, 6, 7, 8, 9]),
        (3, 3, list(range(10))),
    ],
)
def test_block_move_within_one_array_copies_element_by_element(rshape, shape, expect):
    a = np.arange(10, dtype=np.int32)
    call(361, nd=5, ri32=a, rshape=rshape, shape=shape, wi32=a)
    assert a.tolist() == expect
