"""Matrix variable tables, variable map and constraint map."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.model_rows_records import MatrixLayout
from support.stacks import I32_FILL, I64_FILL, filled, i32, i64


# ------------------------------------------------------------ matrix tables


def entry_table(size, ptr, /, **scalars):
    """The entry table writer on fresh sentinel-filled tables of `size`
    entries, with the pointer chain `ptr`; returns (rows, columns, owners)."""
    ri, rj, idx = filled(size), filled(size), filled(size)
    call(3, natbarvar_i=ri, natbarvar_idx=idx, natbarvar_j=rj, natbarvar_ptr=ptr, **scalars)
    return ri, rj, idx


def test_solver_matrices_of_a_model_variable():
    res = filled(5)
    call(0, natbarvarmap_num=i32([0, 3]), natbarvarmap_ptr=i32([9, 4]), res=res, var=1)
    assert res.tolist() == [4, 5, 6, I32_FILL, I32_FILL]


@pytest.mark.parametrize("num", [0, -2])
def test_no_solver_matrices_writes_nothing(num):
    res = filled(3)
    call(0, natbarvarmap_num=i32([num]), natbarvarmap_ptr=i32([4]), res=res, var=0)
    res64 = filled(3, np.int64)
    call(1, natbarvar_dim=i32([3]), natbarvar_ptr=i64([0, 6]), natbarvarmap_num=i32([num]), natbarvarmap_ptr=i32([0]),
         res=res64, var=0)
    assert (res == I32_FILL).all() and (res64 == I64_FILL).all()


def test_entry_positions_of_a_model_variable_use_its_first_matrix():
    # Model variable 1 owns two dimension-3 matrices from solver matrix 2.
    res = filled(14, np.int64)
    call(1, natbarvar_dim=i32([1, 1, 3, 3]), natbarvar_ptr=i64([0, 1, 2, 8, 14]), natbarvarmap_num=i32([1, 2]),
         natbarvarmap_ptr=i32([0, 2]), res=res, var=1)
    assert res.tolist() == list(range(2, 14)) + [I64_FILL, I64_FILL]


def test_entry_count_of_a_model_variable_is_32_bit():
    # 46341 * 46342 wraps in 32 bits to a negative count: nothing written.
    res = filled(4, np.int64)
    call(1, natbarvar_dim=i32([46341]), natbarvar_ptr=i64([0]), natbarvarmap_num=i32([1]), natbarvarmap_ptr=i32([0]),
         res=res, var=0)
    assert (res == I64_FILL).all()


def test_matrix_dimensions():
    dim = filled(6)
    call(2, d=4, n=3, natbarvar_dim=dim, start=2)
    assert dim.tolist() == [I32_FILL] * 2 + [4] * 3 + [I32_FILL]
    call(2, d=7, n=0, natbarvar_dim=dim, start=0)
    assert dim.tolist() == [I32_FILL] * 2 + [4] * 3 + [I32_FILL]


def test_entry_table_example_with_two_dimension_two_matrices():
    ptr = filled(8, np.int64)
    ptr[5] = 10
    ri, rj, idx = entry_table(17, ptr, barlen=3, d=2, firstmat=5, n=2, start=5)
    assert idx[10:16].tolist() == [5, 5, 5, 6, 6, 6]
    assert list(zip(ri[10:16], rj[10:16])) == [(0, 0), (1, 0), (1, 1)] * 2
    assert ptr[5:8].tolist() == [10, 13, 16]
    assert (ri[:10] == I32_FILL).all() and (ri[16:] == I32_FILL).all()
    assert ptr[:5].tolist() == [I64_FILL] * 5


@pytest.mark.parametrize("dims", [[3], [3, 3, 3], [4, 4], [5]])
def test_entry_table_is_column_packed(dims):
    """One call per run of equal dimensions, compared with the layout numpy gives."""
    lay = MatrixLayout(dims)
    d, n = dims[0], len(dims)
    ptr = filled(n + 1, np.int64)
    ptr[0] = 0
    ri, rj, idx = entry_table(lay.npos, ptr, barlen=d * (d + 1) // 2, d=d, firstmat=0, n=n, start=0)
    assert ptr.tolist() == lay.ptr.tolist()
    assert idx.tolist() == lay.owner.tolist()
    assert ri.tolist() == lay.row.tolist()
    assert rj.tolist() == lay.col.tolist()
    # Column-packed and row-packed numbering differ from dimension 3 on.
    assert (ri[2], rj[2]) == (2, 0) and (ri[d], rj[d]) == (1, 1)


def test_entry_table_without_entries_still_extends_the_chain():
    ptr = filled(4, np.int64)
    ptr[1] = 7
    ri, rj, idx = entry_table(4, ptr, barlen=6, d=0, firstmat=1, n=2, start=1)
    assert ptr.tolist() == [I64_FILL, 7, 13, 19]
    assert (ri == I32_FILL).all() and (rj == I32_FILL).all() and (idx == I32_FILL).all()


def test_entry_table_places_entries_from_start_and_chains_from_firstmat():
    ptr = i64([0, 5, 100, 100])
    # entries from ptr[0] = 0, chain from ptr[1]
    ri, rj, idx = entry_table(8, ptr, barlen=1, d=1, firstmat=1, n=2, start=0)
    assert idx[:2].tolist() == [1, 2] and ri[:2].tolist() == [0, 0]
    assert ptr.tolist() == [0, 5, 6, 7]


def test_entry_positions_of_listed_matrices_example():
    res = filled(7, np.int64)
    call(62, barvaridx=i32([0, 1]), groups=1, groupsize=2, natbarvar_ptr=i64([0, 6]), nativeidxs=res, nentry=3)
    assert res.tolist() == [0, 6, 1, 7, 2, 8, I64_FILL]


def test_entry_positions_of_listed_matrices_order():
    rng = np.random.default_rng(3)
    ptr = np.cumsum(np.concatenate([[0], rng.integers(1, 7, size=9)])).astype(np.int64)
    groups, groupsize, nentry = 3, 2, 4
    barvaridx = rng.integers(0, 9, size=groups * groupsize).astype(np.int32)
    res = filled(groups * groupsize * nentry + 1, np.int64)
    call(62, barvaridx=barvaridx, groups=groups, groupsize=groupsize, natbarvar_ptr=ptr, nativeidxs=res, nentry=nentry)
    first = ptr[barvaridx.reshape(groups, groupsize)]  # (group, matrix)
    want = first[:, None, :] + np.arange(nentry)[None, :, None]  # (group, entry, matrix)
    assert res[:-1].tolist() == want.ravel().tolist()
    assert res[-1] == I64_FILL


@pytest.mark.parametrize("extents", [(0, 2, 3), (1, 0, 3), (1, 2, 0), (-1, 2, 3)])
def test_entry_positions_of_listed_matrices_empty(extents):
    groups, groupsize, nentry = extents
    res = filled(8, np.int64)
    call(62, barvaridx=i32([0, 0]), groups=groups, groupsize=groupsize, natbarvar_ptr=i64([4]), nativeidxs=res,
         nentry=nentry)
    assert (res == I64_FILL).all()


# -------------------------------------------------------------- variable map


@pytest.mark.parametrize("number, map_name", [(4, "natvarmap_idx"), (5, "natconmap_idx")])
@pytest.mark.parametrize("start,end", [(2, 5), (0, 1), (3, 3), (5, 2)])
def test_free_a_range_of_slots(number, map_name, start, end):
    slots = np.arange(7, dtype=np.int32)
    call(number, slotend=end, slotstart=start, **{map_name: slots})
    want = np.arange(7)
    want[start:end] = -1
    assert slots.tolist() == want.tolist()


def test_reset_first_slots_of_the_variable_map():
    blockid = np.arange(5, dtype=np.int32)
    idx = np.arange(10, 15, dtype=np.int32)
    call(42, natvarmap_blockid=blockid, natvarmap_idx=idx, nvar=3)
    assert blockid.tolist() == [-1, -1, -1, 3, 4]
    assert idx.tolist() == [-1, -1, -1, 13, 14]
    call(42, natvarmap_blockid=blockid, natvarmap_idx=idx, nvar=0)
    assert idx.tolist() == [-1, -1, -1, 13, 14]


@pytest.mark.parametrize(
    "call",
    [
        lambda lst, m, n, owner: call(45, nativeidxs=lst, natvarmap_idx=m, num=n, owner=owner),
        lambda lst, m, n, owner: call(59, nativeidxs=lst, natvarmap_idx=m, num=n, owner=owner),
        lambda lst, m, n, owner: call(50, n=n, nativeidxs=lst, natvarmap_idx=m, owner=owner),
        lambda lst, m, n, owner: call(97, n=n, natvarmap_idx=m, owner=owner, slackidxs=lst),
    ],
    ids=["45", "59", "50", "97"],
)
def test_owner_assignment(call):
    varmap = np.full(10, -1, np.int32)
    lst = i32([7, 2, 5, 9])
    call(lst, varmap, 3, 42)  # the count, not the list length, bounds the loop
    want = np.full(10, -1)
    want[[7, 2, 5]] = 42
    assert varmap.tolist() == want.tolist()
    call(lst, varmap, 0, 1)
    assert varmap.tolist() == want.tolist()


# ------------------------------------------------------------ constraint map


def test_register_block_with_slacks():
    blockid = np.full(6, -1, np.int32)
    idx = np.full(6, -1, np.int32)
    links = np.full(6, I64_FILL, np.int64)
    call(99, blockid=3, n=4, natconmap_blockid=blockid, natconmap_idx=idx, natconmap_slackidx=links,
         nativeidxs=i32([5, 1, 2, 0]), slackidxs=i32([4, -1, 2147483647, 0]))
    assert links.tolist() == [1, 0, 2147483648, I64_FILL, I64_FILL, 5]
    assert blockid.tolist() == [3, 3, 3, -1, -1, 3]
    assert idx.tolist() == [3, 1, 2, -1, -1, 0]


@pytest.mark.parametrize(
    "call",
    [
        lambda v, idx, links, lst, n: call(69, idxval=v, natconmap_idx=idx, natconmap_slackidx=links, nativeidxs=lst,
                                           num=n),
        lambda v, idx, links, lst, n: call(107, idxval=v, n=n, natconmap_idx=idx, natconmap_slackidx=links,
                                           nativeidxs=lst),
    ],
    ids=["69", "107"],
)
def test_register_plain_rows(call):
    idx = np.full(5, -1, np.int32)
    links = i64([7, 7, 7, 7, 7])
    call(9, idx, links, i32([3, 0, 4]), 2)
    assert idx.tolist() == [9, -1, -1, 9, -1]
    assert links.tolist() == [0, 7, 7, 0, 7]


def release(rows, runb, rune, nlive, num=None):
    n = 6
    blockid = np.arange(n, dtype=np.int32)
    idx = np.arange(n, dtype=np.int32) + 10
    links = np.arange(n, dtype=np.int64) + 100
    runb, rune = i32(runb), i32(rune)
    live = call(41, natconmap_blockid=blockid, natconmap_coderowptrb=runb, natconmap_coderowptre=rune,
                natconmap_idx=idx, natconmap_nlive=nlive, natconmap_slackidx=links, nidxs=i32(rows),
                num=len(rows) if num is None else num)
    return live, blockid, idx, links, runb, rune


def test_release_moves_a_non_empty_run_begin_to_its_end():
    live, blockid, idx, links, runb, rune = release([2], [0, 0, 7, 0, 0, 0], [0, 0, 10, 0, 0, 0], 20)
    assert live == 17
    assert runb[2] == rune[2] == 10
    assert blockid.tolist() == [0, 1, -1, 3, 4, 5]
    assert idx.tolist() == [10, 11, -1, 13, 14, 15]
    assert links.tolist() == [100, 101, 0, 103, 104, 105]


def test_release_leaves_empty_runs_and_counts_each_run_once():
    runb = [4, 9, 3, 0, 0, 0]
    rune = [4, 5, 6, 0, 0, 0]  # row 1's begin is past its end: an empty run
    live, _, _, _, b, e = release([0, 1, 2, 2], runb, rune, 5)
    assert live == 2  # only row 2's run of 3, though it is listed twice
    assert b[:3].tolist() == [4, 9, 6] and e[:3].tolist() == [4, 5, 6]


@pytest.mark.parametrize("num", [0, -1])
def test_release_of_no_rows(num):
    live, blockid, _, _, _, _ = release([1], [0, 0, 0, 0, 0, 0], [0, 5, 0, 0, 0, 0], 8, num=num)
    assert live == 8 and blockid.tolist() == list(range(6))


def test_release_count_wraps_in_32_bits():
    live, *_ = release([0], [0, 0, 0, 0, 0, 0], [3, 0, 0, 0, 0, 0], -2147483647)
    assert live == 2147483646


def test_entry_positions_are_64_bit():
    """Flat entry positions beyond the 32-bit range: the pointer chain, the
    positions of a model variable and of listed matrices carry them whole."""
    base = 2**40 + 3
    ptr = i64([base, 0, 0])
    entry_table(1, ptr, barlen=6, d=0, firstmat=0, n=2, start=0)
    assert ptr.tolist() == [base, base + 6, base + 12]
    res = filled(13, np.int64)
    call(1, natbarvar_dim=i32([3, 3]), natbarvar_ptr=ptr, natbarvarmap_num=i32([2]), natbarvarmap_ptr=i32([0]),
         res=res, var=0)
    assert res[:12].tolist() == [base + q for q in range(12)] and res[12] == I64_FILL
    res = filled(4, np.int64)
    call(62, barvaridx=i32([1, 0]), groups=1, groupsize=2, natbarvar_ptr=ptr, nativeidxs=res, nentry=2)
    assert res.tolist() == [base + 6, base, base + 7, base + 1]
