"""Selection matrices and matrix slack blocks.  Selection lists follow
numpy.tril_indices (row order); a block's visiting order is the row-major
order of a boolean mask over np.indices of the box; slack links are checked
against the column-packed offsets built directly here.  Dimensions of 3 and
more tell the row-packed and column-packed numberings apart."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL


def column_packed(d):
    """{(r, c): offset} numbering the lower triangle column by column."""
    pairs = [(r, c) for c in range(d) for r in range(c, d)]
    return {p: k for k, p in enumerate(pairs)}


def link(natbarvar_ptr, s, r, c, d):
    return -(int(natbarvar_ptr[s]) + column_packed(d)[(r, c)]) - 1


# ---------------------------------------------------------- selection matrices


@pytest.mark.parametrize("d", [0, -2, 1, 2, 3, 4, 6])
def test_selection_pairs_follow_tril_indices(d):
    m = max(d, 0) * (max(d, 0) + 1) // 2
    subi, subj = np.full(m + 3, I32_FILL, np.int32), np.full(m + 3, I32_FILL, np.int32)
    call(84, d=d, matsubi=subi, matsubj=subj)
    rows, cols = np.tril_indices(max(d, 0))
    np.testing.assert_array_equal(subi, np.r_[rows, [I32_FILL] * 3])
    np.testing.assert_array_equal(subj, np.r_[cols, [I32_FILL] * 3])


@pytest.mark.parametrize("d", [0, -1, 1, 2, 3, 5])
def test_selection_diagonal_is_minus_one_and_off_diagonal_stays(d):
    m = max(d, 0) * (max(d, 0) + 1) // 2
    matcof = np.full(m + 2, F64_FILL)
    call(83, d=d, matcof=matcof)
    rows, cols = np.tril_indices(max(d, 0))
    want = np.full(m + 2, F64_FILL)
    want[:m][rows == cols] = -1.0
    np.testing.assert_array_equal(matcof, want)


def test_selection_diagonal_of_dimension_three():
    matcof = np.full(6, F64_FILL)
    call(83, d=3, matcof=matcof)
    np.testing.assert_array_equal(matcof, [-1.0, F64_FILL, -1.0, F64_FILL, F64_FILL, -1.0])


# ---------------------------------------------------------------- shared form


def shared_block(dim, tril, seed=0):
    """Runs the shared form with distinct handles, slack matrices and
    native constraints; returns the inputs and outputs."""
    rng = np.random.default_rng(seed)
    D0, n, D2, _, D4 = dim
    nouter = D0 * D2 * D4
    count = nouter * n * (n + 1) // 2
    matidxs = 1000 + rng.permutation(n * (n + 1) // 2).astype(np.int64)
    slacks = rng.permutation(nouter + 2)[:nouter].astype(np.int32)
    dims = rng.integers(1, 5, nouter + 2)
    natbarvar_ptr = np.r_[0, np.cumsum(dims * (dims + 1) // 2)].astype(np.int64)
    nativeidxs = rng.permutation(count + 4)[:count].astype(np.int32)
    out = dict(slackidx=np.full(count + 4, I64_FILL, np.int64), barsubj=np.full(count + 1, I32_FILL, np.int32),
               slackmat=np.full(count + 1, I64_FILL, np.int64))
    call(85, dim=np.array(dim, np.int32), matidxs=matidxs, natbarvar_ptr=natbarvar_ptr,
         natconmap_slackidx=out["slackidx"], nativeidxs=nativeidxs, slackbarsubj=out["barsubj"],
         slackmat=out["slackmat"], slacks=slacks, tril=tril)
    return dict(matidxs=matidxs, slacks=slacks, natbarvar_ptr=natbarvar_ptr, nativeidxs=nativeidxs, **out)


def expected_visits(dim, tril):
    """(outer position, r, c) of each visit: the box elements (a, i, b, j, e)
    of the mask i >= j (tril) or i <= j, in row-major order."""
    idx = np.indices(dim).reshape(5, -1)
    a, i, b, j, e = idx
    mask = i >= j if tril else i <= j
    outer = (a * dim[2] + b) * dim[4] + e
    r, c = (i, j) if tril else (j, i)
    return outer[mask], r[mask], c[mask]


DIMS = [(1, 3, 1, 3, 1), (2, 3, 1, 3, 1), (1, 4, 2, 4, 3), (2, 3, 3, 3, 2), (1, 1, 1, 1, 1), (2, 5, 1, 5, 1)]


@pytest.mark.parametrize("tril", [1, 0, -7])
@pytest.mark.parametrize("dim", DIMS)
def test_shared_block_visits_the_box_mask_in_row_major_order(dim, tril):
    got = shared_block(dim, tril, seed=sum(dim))
    outer, r, c = expected_visits(dim, tril != 0)
    count = len(outer)
    n = dim[1]
    row_packed = r * (r + 1) // 2 + c
    np.testing.assert_array_equal(got["slackmat"], np.r_[got["matidxs"][row_packed], [I64_FILL]])
    s = got["slacks"][outer]
    np.testing.assert_array_equal(got["barsubj"], np.r_[s, [I32_FILL]])
    want = np.full(count + 4, I64_FILL, np.int64)
    for p in range(count):
        want[got["nativeidxs"][p]] = link(got["natbarvar_ptr"], s[p], r[p], c[p], n)
    np.testing.assert_array_equal(got["slackidx"], want)


@pytest.mark.parametrize("tril, order, offsets", [
    (1, [0, 1, 2, 3, 4, 5], [0, 1, 3, 2, 4, 5]),
    (0, [0, 1, 3, 2, 4, 5], [0, 1, 2, 3, 4, 5]),
])
def test_shared_block_of_one_three_by_three_matrix(tril, order, offsets):
    matidxs = np.arange(10, 16, dtype=np.int64)
    slackmat, barsubj = np.zeros(6, np.int64), np.zeros(6, np.int32)
    slackidx = np.zeros(6, np.int64)
    call(85, dim=np.array([1, 3, 1, 3, 1], np.int32), matidxs=matidxs, natbarvar_ptr=np.array([100, 106]),
         natconmap_slackidx=slackidx, nativeidxs=np.arange(6, dtype=np.int32), slackbarsubj=barsubj,
         slackmat=slackmat, slacks=np.array([0], np.int32), tril=tril)
    np.testing.assert_array_equal(slackmat, matidxs[order])
    np.testing.assert_array_equal(barsubj, 0)
    np.testing.assert_array_equal(slackidx, [-(100 + q) - 1 for q in offsets])


def test_shared_block_registers_nothing_and_ignores_dim3():
    slackidx = np.full(3, I64_FILL, np.int64)
    call(85, dim=np.array([1, 2, 1, I32_FILL, 1], np.int32), matidxs=np.array([7, 8, 9]),
         natbarvar_ptr=np.array([0, 3]), natconmap_slackidx=slackidx, nativeidxs=np.array([2, 1, 0], np.int32),
         slackbarsubj=np.zeros(3, np.int32), slackmat=np.zeros(3, np.int64), slacks=np.array([1], np.int32),
         tril=1)
    np.testing.assert_array_equal(slackidx, [-6, -5, -4])


def test_empty_boxes_reach_no_array():
    for dim in [(0, 3, 1, 3, 1), (1, 0, 1, 0, 1), (1, 3, 0, 3, 1), (1, 3, 1, 3, 0)]:
        call(85, dim=np.array(dim, np.int32), matidxs=None, natbarvar_ptr=None, natconmap_slackidx=None,
             nativeidxs=None, slackbarsubj=None, slackmat=None, slacks=None, tril=1)


# ---------------------------------------------------------------- direct form


def direct_block(d, dim0, dim4, ncon=None, seed=0, blockid=2, objtype=5):
    rng = np.random.default_rng(seed)
    count = dim0 * dim4 * d * (d + 1) // 2
    ncon = count if ncon is None else ncon
    slacks = rng.permutation(dim0 * dim4 + 2)[:dim0 * dim4].astype(np.int32)
    dims = rng.integers(1, 5, dim0 * dim4 + 2)
    natbarvar_ptr = np.r_[0, np.cumsum(dims * (dims + 1) // 2)].astype(np.int64)
    nnat = max(count, ncon) + 3
    nativeidxs = rng.permutation(nnat)[:max(count, ncon)].astype(np.int32)
    out = dict(
        barsubj=np.full(count + 1, I32_FILL, np.int32), matcof=np.full(count + 1, F64_FILL),
        matsubi=np.full(count + 1, I32_FILL, np.int32), matsubj=np.full(count + 1, I32_FILL, np.int32),
        blockids=np.full(nnat, I32_FILL, np.int32), idx=np.full(nnat, I32_FILL, np.int32),
        slackidx=np.full(nnat, I64_FILL, np.int64), type=np.full(blockid + 2, I32_FILL, np.int32))
    call(92, barsubj=out["barsubj"], blockid=blockid, d=d, dim0=dim0, dim4=dim4, matcof=out["matcof"],
         matsubi=out["matsubi"], matsubj=out["matsubj"], natbarvar_ptr=natbarvar_ptr,
         natconmap_blockid=out["blockids"], natconmap_idx=out["idx"], natconmap_slackidx=out["slackidx"],
         natconmap_type=out["type"], nativeidxs=nativeidxs, ncon=ncon, objtype=objtype, slacks=slacks)
    return dict(slacks=slacks, natbarvar_ptr=natbarvar_ptr, nativeidxs=nativeidxs, ncon=ncon, **out)


@pytest.mark.parametrize("d, dim0, dim4", [(2, 1, 1), (3, 1, 1), (3, 2, 2), (4, 2, 3), (1, 3, 1), (5, 1, 2)])
def test_direct_block_against_a_direct_construction(d, dim0, dim4):
    got = direct_block(d, dim0, dim4, seed=d * 10 + dim0 + dim4)
    sub, subi, subj, cof, links = [], [], [], [], []
    for f in range(dim0):
        for c in range(d):
            for r in range(c, d):
                for j in range(dim4):
                    s = got["slacks"][f * dim4 + j]
                    sub.append(s), subi.append(r), subj.append(c)
                    cof.append(-1.0 if r == c else -0.5)
                    links.append(link(got["natbarvar_ptr"], s, r, c, d))
    count = len(sub)
    np.testing.assert_array_equal(got["barsubj"], sub + [I32_FILL])
    np.testing.assert_array_equal(got["matsubi"], subi + [I32_FILL])
    np.testing.assert_array_equal(got["matsubj"], subj + [I32_FILL])
    np.testing.assert_array_equal(got["matcof"], cof + [F64_FILL])
    nat = got["nativeidxs"]
    want_links = np.full(len(got["slackidx"]), I64_FILL, np.int64)
    want_links[nat[:count]] = links
    np.testing.assert_array_equal(got["slackidx"], want_links)
    want_block = np.full(len(got["blockids"]), I32_FILL, np.int32)
    want_block[nat] = 2
    want_idx = np.full(len(got["idx"]), I32_FILL, np.int32)
    want_idx[nat] = np.arange(len(nat))
    np.testing.assert_array_equal(got["blockids"], want_block)
    np.testing.assert_array_equal(got["idx"], want_idx)
    np.testing.assert_array_equal(got["type"], [I32_FILL, I32_FILL, -6, I32_FILL])


def test_direct_block_of_dimension_two():
    got = direct_block(2, 1, 1)
    np.testing.assert_array_equal(got["matsubi"][:3], [0, 1, 1])
    np.testing.assert_array_equal(got["matsubj"][:3], [0, 0, 1])
    np.testing.assert_array_equal(got["matcof"][:3], [-1.0, -0.5, -1.0])
    first = got["natbarvar_ptr"][got["slacks"][0]]
    np.testing.assert_array_equal(got["slackidx"][got["nativeidxs"]], [-(first + q) - 1 for q in range(3)])


@pytest.mark.parametrize("d, dim0, dim4", [(0, 2, 2), (3, 0, 2), (3, 2, 0)])
def test_direct_block_without_entries_still_registers(d, dim0, dim4):
    got = direct_block(d, dim0, dim4, ncon=4, objtype=-1)
    assert (got["barsubj"] == I32_FILL).all() and (got["matcof"] == F64_FILL).all()
    assert (got["slackidx"] == I64_FILL).all()
    nat = got["nativeidxs"][:4]
    assert (got["blockids"][nat] == 2).all()
    np.testing.assert_array_equal(got["idx"][nat], np.arange(4))
    np.testing.assert_array_equal(got["type"], [I32_FILL, I32_FILL, 0, I32_FILL])


@pytest.mark.parametrize("d, dim0, dim4", [(3, 1, 1), (4, 2, 3)])
def test_direct_block_links_match_the_shared_form_with_one_between_segment(d, dim0, dim4):
    direct = direct_block(d, dim0, dim4, seed=3)
    slackidx = np.full(len(direct["slackidx"]), I64_FILL, np.int64)
    count = len(direct["barsubj"]) - 1
    call(85, dim=np.array([dim0, d, 1, d, dim4], np.int32), matidxs=np.zeros(d * (d + 1) // 2, np.int64),
         natbarvar_ptr=direct["natbarvar_ptr"], natconmap_slackidx=slackidx, nativeidxs=direct["nativeidxs"],
         slackbarsubj=np.zeros(count, np.int32), slackmat=np.zeros(count, np.int64), slacks=direct["slacks"],
         tril=0)
    np.testing.assert_array_equal(slackidx, direct["slackidx"])


