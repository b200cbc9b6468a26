"""Index sets between their full and packed forms over two matched axes:
row-packed and column-packed lists spread to full symmetric arrays, the
lower triangle of dense arrays, and the lower-triangle cut of a sparse
pattern followed by the coordinate sort and the gathers, against numpy's
tril_indices / triu_indices and masks of the full arrays."""
import numpy as np
import pytest

from support.indexsets_sort import FIRST, coordinate_sort
from support.kernel_signatures import call
from support.cells import Cell, Window
from support.stacks import I32_FILL, I64_FILL


def tri(n):
    return n * (n + 1) // 2


def frozen(a):
    """A read-only copy: the kernels only read their source arrays."""
    a = np.array(a)
    a.setflags(write=False)
    return a


def mirrored_pair_numbers(d, order):
    """d×d array holding the number of each pair in the given triangle
    order ("row": np.tril_indices, row-packed; "column": the lower triangle
    column by column, i.e. np.triu_indices read transposed), at both (r, c)
    and (c, r)."""
    if order == "row":
        r, c = np.tril_indices(d)
    else:
        c, r = np.triu_indices(d)
    out = np.full((d, d), -1, np.int64)
    out[r, c] = np.arange(len(r))
    out[c, r] = np.arange(len(r))
    return out


def box_visit_numbers(shape5, upper):
    """Over a 5-axis grid (a, x1, b, x2, e), the visiting number of each
    element with x2 >= x1 (upper) or x2 <= x1 (lower) in row-major order,
    spread to its mirror (a, x2, b, x1, e): -1 nowhere."""
    d0, n, d2, _, d4 = shape5
    x1 = np.arange(n)[None, :, None, None, None]
    x2 = np.arange(n)[None, None, None, :, None]
    keep = np.broadcast_to((x2 >= x1) if upper else (x2 <= x1), shape5)
    num = np.full(shape5, -1, np.int64)
    num[keep] = np.arange(int(keep.sum()))
    mirrored = num.transpose(0, 3, 2, 1, 4)
    return np.where(num >= 0, num, mirrored)


# --------------------------------------------------------- row-packed to full

@pytest.mark.parametrize("d", [1, 2, 3, 4, 6])
@pytest.mark.parametrize("dim0, dim4, extra", [(1, 1, 0), (2, 1, 0), (3, 2, 1), (2, 3, 4)])
def test_row_packed_runs_fill_full_blocks_like_tril_indices(d, dim0, dim4, extra):
    # Block b's packed runs start dim0step pairs after block b-1's; a step
    # longer than the triangle leaves unread pairs between blocks.
    step = tri(d) + extra
    rng = np.random.default_rng(d * 100 + dim0 * 10 + dim4)
    packed = rng.integers(-10**12, 10**12, dim0 * step * dim4 + 3)
    pos = 5
    nidxs = np.full(pos + dim0 * d * d * dim4 + 4, I64_FILL)
    got = call(150, d=d, dim0=dim0, dim0step=step, dim4=dim4, nativeidxs=frozen(packed), nidxs=nidxs, pos=pos)
    assert got == pos + dim0 * d * d * dim4
    pairs = mirrored_pair_numbers(d, "row")
    runs = packed[: dim0 * step * dim4].reshape(dim0, step, dim4)
    expect = runs[:, pairs, :]  # (dim0, d, d, dim4)
    assert nidxs[pos:got].tolist() == expect.ravel().tolist()
    assert (nidxs[:pos] == I64_FILL).all() and (nidxs[got:] == I64_FILL).all()


def test_row_packed_worked_example_through_strided_views():
    a = np.arange(100, 106, dtype=np.int64)
    buf = np.full(24, I64_FILL)
    got = call(150, d=3, dim0=1, dim0step=6, dim4=1, nativeidxs=a[::-1][::-1], nidxs=buf[::2], pos=1)
    assert got == 10
    assert buf[2:20:2].reshape(3, 3).tolist() == [[100, 101, 103], [101, 102, 104], [103, 104, 105]]
    assert (buf[1::2] == I64_FILL).all() and buf[0] == I64_FILL and (buf[20::2] == I64_FILL).all()


@pytest.mark.parametrize("d, dim0, dim4", [(0, 1, 1), (3, 0, 1), (3, 1, 0), (-2, 1, 1), (3, -1, 2), (3, 2, -1)])
def test_row_packed_without_blocks_writes_nothing(d, dim0, dim4):
    nidxs = np.full(8, I64_FILL)
    assert call(150, d=d, dim0=dim0, dim0step=6, dim4=dim4, nativeidxs=None, nidxs=nidxs, pos=4) == 4
    assert (nidxs == I64_FILL).all()


# ----------------------------------------------------- lower triangle of dense

@pytest.mark.parametrize("dims", [(1, 3, 1, 3, 1), (2, 4, 1, 4, 1), (2, 3, 2, 3, 3), (1, 5, 3, 5, 2), (3, 1, 2, 1, 2)])
def test_lower_triangle_of_dense_array_matches_tril_indices(dims):
    dim0, n, dim2, _, dim4 = dims
    size = int(np.prod(dims))
    nat = np.random.default_rng(size).permutation(size).astype(np.int64) * 7 - 3
    out = np.full(3 + dim0 * tri(n) * dim2 * dim4 + 2, I64_FILL)
    got = call(158, dim0=dim0, dim1=n, dim2=dim2, dim3=n, dim4=dim4, dstpos=3, nativeidxs=frozen(nat), nidxs=out)
    r, c = np.tril_indices(n)
    expect = nat.reshape(dims).transpose(0, 1, 3, 2, 4)[:, r, c]  # (dim0, T, dim2, dim4)
    assert got == 3 + expect.size
    assert out[3:got].tolist() == expect.ravel().tolist()
    assert (out[:3] == I64_FILL).all() and (out[got:] == I64_FILL).all()


def test_lower_triangle_worked_example():
    out = np.full(8, I64_FILL)
    got = call(158, dim0=1, dim1=3, dim2=1, dim3=3, dim4=1, dstpos=1, nativeidxs=np.arange(9, dtype=np.int64), nidxs=out)
    assert got == 7
    assert out.tolist() == [I64_FILL, 0, 3, 4, 6, 7, 8, I64_FILL]


@pytest.mark.parametrize("zero", ["dim0", "dim1", "dim2", "dim4"])
def test_lower_triangle_of_empty_box_writes_nothing(zero):
    dims = dict(dim0=2, dim1=3, dim2=2, dim3=3, dim4=2)
    dims[zero] = 0
    out = np.full(4, I64_FILL)
    assert call(158, **dims, dstpos=2, nativeidxs=None, nidxs=out) == 2
    assert (out == I64_FILL).all()


# ------------------------------------------------- lower-triangle cut, sorted

def row_major(shape):
    return [s // 8 for s in np.zeros(shape, np.int64).strides]


def cut_arguments(dims):
    """Strides of the pattern's 5-axis shape and of its packed shape, by
    argument name, and the packed shape."""
    d0, n, d2, _, d4 = dims
    packed = (d0, tri(n), d2, d4)
    sdiv = {f"sdiv{k}": s for k, s in enumerate(row_major(dims))}
    rpitch = {f"rpitch{k}": s for k, s in enumerate(row_major(packed))}
    return sdiv, rpitch, packed


@pytest.mark.parametrize(
    "dims, density", [((1, 3, 1, 3, 1), 0.6), ((2, 4, 3, 4, 2), 0.3), ((3, 5, 1, 5, 1), 0.5), ((1, 6, 2, 6, 3), 0.9),
                      ((2, 3, 2, 3, 2), 1.0)],
)
def test_cut_sort_and_gather_give_the_packed_lower_triangle(dims, density):
    rng = np.random.default_rng(int(np.prod(dims)))
    d0, n, d2, _, d4 = dims
    mask = rng.random(dims) < density
    sparsity = frozen(np.flatnonzero(mask).astype(np.int64))
    nat = frozen(rng.integers(0, 10**9, len(sparsity)).astype(np.int64))
    sdiv, rpitch, packed = cut_arguments(dims)
    common = dict(dim1=n, dim3=n, sdiv1=sdiv["sdiv1"], sdiv3=sdiv["sdiv3"], sparsity=sparsity)

    nlow = call(162, **common, nlow=0)
    rsp, rnidxs = np.full(nlow + 2, I64_FILL), np.full(nlow + 2, I64_FILL)
    perm64 = np.full(nlow + 2, I64_FILL)
    end = call(163, **common, dim2=d2, dim4=d4, dstpos=0, nativeidxs=nat, nperm=nlow, perm=perm64, rnidxs=rnidxs,
               rsp=rsp, **{k: v for k, v in sdiv.items() if k not in ("sdiv1", "sdiv3")}, **rpitch)
    assert end == nlow  # the count is what the cut writes
    assert perm64[:nlow].tolist() == list(range(nlow)) and (perm64[nlow:] == I64_FILL).all()
    assert (rsp[nlow:] == I64_FILL).all() and (rnidxs[nlow:] == I64_FILL).all()

    perm, _, _ = coordinate_sort(FIRST, packed, rsp[:nlow])
    sp, nidxs = np.full(nlow + 1, I64_FILL), np.full(nlow + 1, I64_FILL)
    call(164, n=nlow, nidxs=nidxs, perm=frozen(perm.astype(np.int64)), rnidxs=frozen(rnidxs))
    call(165, n=nlow, perm=frozen(perm.astype(np.int64)), rsp=frozen(rsp), sp=sp)

    # numpy: the packed shape's mask and values from the full arrays.
    values = np.zeros(dims, np.int64)
    values[mask] = nat
    r, c = np.tril_indices(n)
    pmask = mask.transpose(0, 1, 3, 2, 4)[:, r, c]
    pvalues = values.transpose(0, 1, 3, 2, 4)[:, r, c]
    assert sp[:nlow].tolist() == np.flatnonzero(pmask).tolist()
    assert nidxs[:nlow].tolist() == pvalues[pmask].tolist()
    assert sp[nlow] == I64_FILL and nidxs[nlow] == I64_FILL


def test_cut_worked_example_counts_and_keeps_the_lower_elements():
    sparsity = np.array([1, 3, 8], np.int64)
    common = dict(dim1=3, dim3=3, sdiv1=3, sdiv3=1, sparsity=sparsity)
    assert call(162, **common, nlow=5) == 7  # element 1 lies above the diagonal
    rsp, rnidxs, perm = (np.full(6, I64_FILL) for _ in range(3))
    got = call(163, **common, dim2=1, dim4=1, dstpos=2, nativeidxs=np.array([10, 11, 12], np.int64), nperm=3,
               perm=perm, rnidxs=rnidxs, rpitch0=0, rpitch1=1, rpitch2=0, rpitch3=0, rsp=rsp, sdiv0=9, sdiv2=3,
               sdiv4=1)
    assert got == 4
    assert rsp.tolist() == [I64_FILL, I64_FILL, 1, 5, I64_FILL, I64_FILL]
    assert rnidxs.tolist() == [I64_FILL, I64_FILL, 11, 12, I64_FILL, I64_FILL]
    assert perm.tolist() == [0, 1, 2, I64_FILL, I64_FILL, I64_FILL]


def test_cut_without_pattern_counts_nothing_and_writes_only_the_permutation():
    common = dict(dim1=3, dim3=3, sdiv1=3, sdiv3=1, sparsity=None)
    assert call(162, **common, nlow=4) == 4
    perm = np.full(3, I64_FILL)
    got = call(163, **common, dim2=1, dim4=1, dstpos=6, nativeidxs=None, nperm=2, perm=perm, rnidxs=None,
               rpitch0=0, rpitch1=1, rpitch2=0, rpitch3=0, rsp=None, sdiv0=9, sdiv2=3, sdiv4=1)
    assert got == 6 and perm.tolist() == [0, 1, I64_FILL]


@pytest.mark.parametrize("n", [0, -3])
def test_gathers_without_count_write_nothing(n):
    out = np.full(3, I64_FILL)
    call(164, n=n, nidxs=out, perm=None, rnidxs=None)
    call(165, n=n, perm=None, rsp=None, sp=out)
    assert (out == I64_FILL).all()


def test_gathers_follow_the_permutation_through_strided_views():
    src = np.arange(10, 20, dtype=np.int64)[::-1]
    perm = np.array([3, 0, 9, 4], np.int64)
    for number, names in ((164, ("nidxs", "rnidxs")), (165, ("sp", "rsp"))):
        buf = np.full(8, I64_FILL)
        call(number, n=4, perm=perm[::-1][::-1], **{names[0]: buf[1::2], names[1]: src})
        assert buf[1::2].tolist() == src[perm].tolist() and (buf[::2] == I64_FILL).all()


# ---------------------------------------------- column-packed to full, negated

def box_strides(shape5, pad=0):
    """Row-major strides of a 5-axis shape with `pad` unused slots after each
    row of the last axis, so that sentinels show what is written."""
    d0, n1, d2, n3, d4 = shape5
    s3 = d4 + pad
    s2 = s3 * n3
    s1 = s2 * d2
    s0 = s1 * n1
    return s0, s1, s2, s3


@pytest.mark.parametrize("dims", [(1, 3, 1, 3, 1), (1, 4, 1, 4, 1), (2, 3, 2, 3, 2), (1, 5, 3, 5, 1), (3, 2, 1, 2, 4)])
@pytest.mark.parametrize("pad", [0, 2])
def test_column_packed_positions_fill_the_full_array_with_complements(dims, pad):
    d0, n, d2, _, d4 = dims
    s0, s1, s2, s3 = box_strides(dims, pad)
    count = d0 * tri(n) * d2 * d4
    positions = np.random.default_rng(count).integers(0, 10**6, count).astype(np.int64)
    residxs = np.full(d0 * s0 + 3, I64_FILL)
    call(205, dim0=d0, dim1=n, dim2=d2, dim3=n, dim4=d4, nativeidxs=frozen(positions), residxs=residxs,
         stride0=s0, stride1=s1, stride2=s2, stride3=s3)
    # Visiting order a, c, b, r >= c, e: the grid (a, c, b, r, e) upper part.
    expect = -positions[box_visit_numbers(dims, upper=True)] - 1
    at = (np.arange(d0)[:, None, None, None, None] * s0 + np.arange(n)[None, :, None, None, None] * s1
          + np.arange(d2)[None, None, :, None, None] * s2 + np.arange(n)[None, None, None, :, None] * s3
          + np.arange(d4)[None, None, None, None, :])
    assert residxs[at].tolist() == expect.tolist()
    untouched = np.ones(len(residxs), bool)
    untouched[at.ravel()] = False
    assert (residxs[untouched] == I64_FILL).all()


def test_column_packed_single_matrix_against_triu_indices():
    # One 3×3 solver matrix: its entry positions in their own (column-packed)
    # order, p0 .. p5.
    p = np.array([40, 41, 42, 43, 44, 45], np.int64)
    residxs = np.full(9, I64_FILL)
    call(205, dim0=1, dim1=3, dim2=1, dim3=3, dim4=1, nativeidxs=p, residxs=residxs,
         stride0=9, stride1=3, stride2=0, stride3=1)
    assert residxs.reshape(3, 3).tolist() == [[~40, ~41, ~42], [~41, ~43, ~44], [~42, ~44, ~45]]
    c, r = np.triu_indices(3)
    assert residxs.reshape(3, 3)[r, c].tolist() == (~p).tolist()


def test_column_packed_negation_is_the_complement_at_the_extremes():
    p = np.array([0, 2**63 - 1, -2**63], np.int64)
    residxs = np.full(4, I64_FILL)
    call(205, dim0=1, dim1=2, dim2=1, dim3=2, dim4=1, nativeidxs=p, residxs=residxs,
         stride0=4, stride1=2, stride2=0, stride3=1)
    assert residxs.tolist() == [-1, -2**63, -2**63, 2**63 - 1]


# ------------------------------------------------ full symmetric array of a box

def build_box(shape, axis1, axis2, stride4=1):
    """dim and stride of the 5-axis box of shape's matched axes, built by the
    box kernels in the host's order."""
    shape = np.asarray(shape, np.int32)
    n = int(shape[axis1])
    dim = np.array([1, n, 1, n, 1], np.int32)
    call(279, axis=axis1, dim=dim, shape=shape)
    call(280, axis1=axis1, axis2=axis2, dim=dim, shape=shape)
    call(281, axis=axis2, dim=dim, nd=len(shape), shape=shape)
    stride = np.array([I32_FILL] * 4 + [stride4], np.int32)
    call(282, dim=dim, stride=stride)
    return dim, stride


@pytest.mark.parametrize("triu", [1, 0, -7])
@pytest.mark.parametrize(
    "shape, axis1, axis2", [((3, 3), 0, 1), ((4, 4), 0, 1), ((2, 3, 3), 1, 2), ((3, 2, 3, 2), 0, 2),
                            ((2, 4, 3, 4, 2), 1, 3), ((2, 2, 3, 2, 3, 2), 2, 4)],
)
def test_full_symmetric_array_from_one_triangle_of_a_box(triu, shape, axis1, axis2):
    dim, stride = build_box(shape, axis1, axis2)
    dims = tuple(int(v) for v in dim)
    count = dims[0] * tri(dims[1]) * dims[2] * dims[4]
    rng = np.random.default_rng(count + abs(triu))
    values = rng.integers(-2**31, 2**31, count + 4).astype(np.int32)
    nidxs = np.full(int(np.prod(shape)) + 2, I32_FILL, np.int32)
    got = call(283, dim=frozen(dim), inpos=3, nativeidxs=frozen(values), nidxs=nidxs, stride=frozen(stride),
               triu=triu)
    assert got == 3 + count
    expect = values[3 + box_visit_numbers(dims, upper=bool(triu))]
    assert nidxs[:-2].reshape(shape).tolist() == expect.reshape(shape).tolist()
    assert (nidxs[-2:] == I32_FILL).all()


@pytest.mark.parametrize("triu, indices", [(1, np.triu_indices), (0, np.tril_indices)])
def test_full_symmetric_single_matrix_against_numpy_triangles(triu, indices):
    n = 5
    dim, stride = build_box((n, n), 0, 1)
    g = np.arange(500, 500 + tri(n), dtype=np.int32)
    nidxs = np.full(n * n, I32_FILL, np.int32)
    assert call(283, dim=dim, inpos=0, nativeidxs=g, nidxs=nidxs, stride=stride, triu=triu) == tri(n)
    full = nidxs.reshape(n, n)
    i, j = indices(n)
    assert full[i, j].tolist() == g.tolist() and (full == full.T).all()


def test_full_symmetric_worked_examples_of_both_orders():
    dim = np.array([1, 3, 1, 3, 1], np.int32)
    stride = np.array([9, 3, 3, 1, 1], np.int32)
    g = np.arange(10, 16, dtype=np.int32)
    for triu, rows in ((1, [[10, 11, 12], [11, 13, 14], [12, 14, 15]]), (0, [[10, 11, 13], [11, 12, 14], [13, 14, 15]])):
        nidxs = np.full(9, I32_FILL, np.int32)
        assert call(283, dim=dim, inpos=0, nativeidxs=g, nidxs=nidxs, stride=stride, triu=triu) == 6
        assert nidxs.reshape(3, 3).tolist() == rows


# ------------------------------------------------------- 32-bit positions

def test_row_packed_block_offsets_wrap_in_32_bits():
    # dim0step · dim4 = 2^32 - 4 wraps to -4: block 1 starts 4 slots before
    # block 0, which a window over the buffer makes real slots.
    src = Window(np.int64, I64_FILL, before=8, after=8)
    src.base[:] = np.arange(100, 116)
    nidxs = np.full(2 * 4 * 2, I64_FILL)
    assert call(150, d=2, dim0=2, dim0step=2**31 - 2, dim4=2, nativeidxs=src.view, nidxs=nidxs, pos=0) == 16
    pairs = mirrored_pair_numbers(2, "row")
    block0 = [src[2 * p + q] for p in pairs.ravel() for q in range(2)]
    block1 = [src[-4 + 2 * p + q] for p in pairs.ravel() for q in range(2)]
    assert nidxs.tolist() == block0 + block1


@pytest.mark.parametrize("number, args, count, last", [
    (150, dict(d=2, dim0=1, dim0step=3, dim4=1, nativeidxs=np.arange(3, dtype=np.int64)), 4, 2),
    (158, dict(dim0=1, dim1=2, dim2=1, dim3=2, dim4=1, nativeidxs=np.arange(4, dtype=np.int64)), 3, 3),
])
def test_write_position_wraps_in_32_bits(number, args, count, last):
    cell = Cell(np.int64, I64_FILL)
    top = 2**31 - 1
    position = "pos" if number == 150 else "dstpos"
    got = call(number, **args, nidxs=cell.view, **{position: top})
    assert got == top + count - 2**32
    assert cell.value == last  # the last value written, wherever the position wrapped to


def test_symmetric_box_read_position_wraps_in_32_bits():
    dim = np.array([1, 2, 1, 2, 1], np.int32)
    stride = np.array([4, 2, 2, 1, 1], np.int32)
    src = Cell(np.int32, 77)
    nidxs = np.full(4, I32_FILL, np.int32)
    assert call(283, dim=dim, inpos=2**31 - 2, nativeidxs=src.view, nidxs=nidxs, stride=stride, triu=1) == -(2**31) + 1
    assert nidxs.tolist() == [77] * 4


