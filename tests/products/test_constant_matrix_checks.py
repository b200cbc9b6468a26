"""Column orders of a constant matrix and of a record's sparsity in
start-pointer form, and the checks of a triplet matrix's finished form."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import WorkStacks, i32, untouched_i32


def start_pointers(cols, d):
    return [0] + np.cumsum(np.bincount(np.asarray(cols, np.int64), minlength=d)).tolist()


# ------------------------------------------------------------ column orders

def order_of_matrix(msubj, colcount, colprefix):
    ws = WorkStacks(256)
    ptr = ws.w.reserve("i32", colcount + 1)
    perm = ws.w.reserve("i32", len(msubj))
    call(487, colcount=colcount, colprefix=colprefix, colptr=ptr, msubj=i32(msubj), nnz=len(msubj), perm=perm,
         wi32=ws.wi32)
    assert untouched_i32(ws.wi32, np.r_[ptr : ptr + colcount + 1, perm : perm + len(msubj)])
    return ws.wi32[perm : perm + len(msubj)].tolist(), ws.wi32[ptr : ptr + colcount + 1].tolist()


@pytest.mark.parametrize("shift", [0, 1])  # colprefix = colcount - 1 or colcount
@pytest.mark.parametrize("seed", range(6))
def test_matrix_order_is_a_stable_sort_by_column(seed, shift):
    rng = np.random.default_rng(seed)
    d = int(rng.integers(2, 9))
    msubj = rng.integers(0, d, int(rng.integers(0, 40)))
    perm, ptr = order_of_matrix(msubj, d, d - 1 + shift)
    assert perm == np.argsort(msubj, kind="stable").tolist()
    assert ptr == start_pointers(msubj, d)


@pytest.mark.parametrize(
    "msubj, colcount, colprefix, perm, ptr",
    [
        ([2, 0, 2, 1], 3, 2, [1, 3, 0, 2], [0, 1, 2, 4]),
        ([2, 0, 2, 1], 3, 3, [1, 3, 0, 2], [0, 1, 2, 4]),
        ([7, -4, 123], 1, 0, [0, 1, 2], [0, 3]),  # one column: msubj is not read
        ([], 3, 3, [], [0, 0, 0, 0]),
    ],
)
def test_matrix_order_cases(msubj, colcount, colprefix, perm, ptr):
    assert order_of_matrix(msubj, colcount, colprefix) == (perm, ptr)


@pytest.mark.parametrize("seed", range(4))
def test_slot_list_is_the_inverse_of_the_entry_list(seed):
    rng = np.random.default_rng(seed)
    d = int(rng.integers(1, 8))
    msubj = rng.integers(0, d, int(rng.integers(0, 30)))
    n = len(msubj)
    ws = WorkStacks(256)
    ptr = ws.x.reserve("i32", d + 1)
    slot = ws.x.reserve("i32", n)
    clear = ws.x.put_i32([5, 5, 5])
    call(468, clearcount=2, clearpos=clear, colptr=ptr, mdim1=d, mnnz=n, mslot=slot, msubj=i32(msubj), xi32=ws.xi32)
    order = np.argsort(msubj, kind="stable")
    inverse = np.empty(n, np.int64)
    inverse[order] = np.arange(n)
    assert ws.xi32[slot : slot + n].tolist() == inverse.tolist()
    assert ws.xi32[ptr : ptr + d + 1].tolist() == start_pointers(msubj, d)
    assert ws.xi32[clear : clear + 3].tolist() == [0, 0, 0]
    assert untouched_i32(ws.xi32, np.r_[ptr : ptr + d + 1, slot : slot + n, clear : clear + 3])


def test_slot_list_example():
    ws = WorkStacks(64)
    call(468, clearcount=-1, clearpos=0, colptr=10, mdim1=3, mnnz=4, mslot=20, msubj=i32([2, 0, 2, 1]), xi32=ws.xi32)
    assert ws.xi32[20:24].tolist() == [2, 0, 3, 1]
    assert ws.xi32[10:14].tolist() == [0, 1, 2, 4]
    assert untouched_i32(ws.xi32, np.r_[10:14, 20:24])


def order_of_sparsity(flat, colcount):
    ws = WorkStacks(256)
    sp = ws.w.put_i64(flat) if len(flat) else ws.w.reserve("i64", 0)
    ptr = ws.x.reserve("i32", max(colcount, 0) + 1)
    perm = ws.x.reserve("i32", len(flat))
    call(478, colcount=colcount, colperm=perm, colptr=ptr, nelem=len(flat), sp=sp, wi64=ws.wi64, xi32=ws.xi32)
    written = np.r_[ptr : ptr + max(colcount, 0) + 1, perm : perm + len(flat)]
    assert untouched_i32(ws.xi32, written)
    return ws.xi32[perm : perm + len(flat)].tolist(), ws.xi32[ptr : ptr + max(colcount, 0) + 1].tolist()


@pytest.mark.parametrize("seed", range(5))
def test_sparsity_order_groups_elements_by_column(seed):
    rng = np.random.default_rng(seed)
    rows, cols = int(rng.integers(1, 7)), int(rng.integers(1, 7))
    flat = np.flatnonzero(rng.random(rows * cols) < 0.6)
    perm, ptr = order_of_sparsity(flat, cols)
    assert perm == np.argsort(flat % cols, kind="stable").tolist()
    assert ptr == start_pointers(flat % cols, cols)


def test_sparsity_order_cases():
    assert order_of_sparsity([1, 2, 4, 5], 3) == ([0, 2, 1, 3], [0, 0, 2, 4])
    # Keys out of order (columns 2, 1, 1, 2, 1): runs keep the stored order.
    assert order_of_sparsity([5, 1, 4, 2, 7], 3) == ([1, 2, 4, 0, 3], [0, 0, 3, 5])
    # No columns and no elements: the first pointer slot is still set to 0.
    assert order_of_sparsity([], -1) == ([], [0])


@pytest.mark.parametrize("n, written", [(-1, 0), (2147483647, 0), (0, 1), (3, 4)])
def test_clear_of_row_pointers(n, written):
    ws = WorkStacks(32)
    call(473, n=n, xi32=ws.xi32, xptr=5)
    assert ws.xi32[5 : 5 + written].tolist() == [0] * written
    assert untouched_i32(ws.xi32, slice(5, 5 + written))


# ------------------------------------------------------------ checks

def reference_flags(msubi, msubj, mdim0, mdim1):
    """(bad index, bad order) over the whole matrix."""
    bad_index = any(not (0 <= i < mdim0 and 0 <= j < mdim1) for i, j in zip(msubi, msubj))
    pairs = list(zip(msubi, msubj))
    bad_order = any(pairs[t] >= pairs[t + 1] for t in range(len(pairs) - 1))
    return bad_index, bad_order


MATRICES = {
    "finished": ([0, 0, 1, 3], [1, 2, 0, 2]),
    "empty": ([], []),
    "one entry": ([1], [1]),
    "row too large": ([0, 4], [0, 1]),
    "negative column": ([0, 1], [0, -1]),
    "column too large": ([0, 1], [0, 3]),
    "duplicate": ([0, 0], [1, 1]),
    "rows decrease": ([2, 1], [0, 0]),
    "columns decrease": ([1, 1], [2, 0]),
    "out of range and unsorted": ([4, 0], [0, 0]),
    "unsorted then out of range": ([2, 1, 0], [0, 0, 5]),
}
FLAGS = [(0, 0), (1, 0), (0, 1), (1, 1)]


@pytest.mark.parametrize("name", MATRICES)
@pytest.mark.parametrize("flags", FLAGS)
def test_checks_fold_what_they_find_into_the_flags(name, flags):
    msubi, msubj = MATRICES[name]
    mdim0, mdim1, n = 4, 3, len(msubi)
    a, b = i32(msubi), i32(msubj)
    bad_index, bad_order = reference_flags(msubi, msubj, mdim0, mdim1)
    index_in, order_in = flags
    index = bool(index_in) or bad_index
    order = bool(order_in) or bad_order
    assert call(467, badindex=index_in, badorder=order_in, mdim0=mdim0, mdim1=mdim1, mnnz=n, msubi=a,
                msubj=b) == (index, order)
    # The stopping form only looks at the order when the range part is clean.
    assert call(484, badindex=index_in, badorder=order_in, mdim0=mdim0, mdim1=mdim1, mnnz=n, msubi=a,
                msubj=b) == (index, order if not index else bool(order_in))
    assert call(476, badindex=index_in, mdim0=mdim0, mdim1=mdim1, mnnz=n, msubi=a, msubj=b) is index
    assert call(477, badorder=order_in, mnnz=n, msubi=a, msubj=b) is order


def test_stopping_check_keeps_the_order_flag_after_a_bad_index():
    a, b = i32([4, 0]), i32([0, 0])  # row 4 is out of range and the entries are unsorted
    assert call(484, badindex=0, badorder=0, mdim0=4, mdim1=3, mnnz=2, msubi=a, msubj=b) == (True, False)
    assert call(467, badindex=0, badorder=0, mdim0=4, mdim1=3, mnnz=2, msubi=a, msubj=b) == (True, True)


def test_checks_look_at_only_mnnz_entries():
    a, b = i32([0, 0, 9]), i32([0, 1, 0])
    assert call(467, badindex=0, badorder=0, mdim0=2, mdim1=2, mnnz=2, msubi=a, msubj=b) == (False, False)
    assert call(484, badindex=0, badorder=0, mdim0=2, mdim1=2, mnnz=2, msubi=a, msubj=b) == (False, False)
    assert call(476, badindex=0, mdim0=2, mdim1=2, mnnz=2, msubi=a, msubj=b) is False
    assert call(477, badorder=0, mnnz=2, msubi=a, msubj=b) is False
    assert call(476, badindex=0, mdim0=2, mdim1=2, mnnz=3, msubi=a, msubj=b) is True
    assert call(477, badorder=0, mnnz=3, msubi=a, msubj=b) is False
