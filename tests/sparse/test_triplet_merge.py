"""Coefficient triplet merge: row numbers from row pointers, row constant
addition and copy, the buffer's order test, and the merge of a buffer of
triplets into a sorted block, checked against numpy and a dictionary-based
merge written here."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, f64, i32, i64

# ---------------------------------------------------- rows from pointers


@pytest.mark.parametrize("ptrb_, nrows", [([0, 2, 2, 3], 3), ([0, 0, 0], 2), ([0, 4, 5, 9, 9, 12], 5),
                                          ([0, 3, 1, 4], 3), ([0, 2], 0), ([0, 2], -1)])
@pytest.mark.parametrize("offset", [None, 0, 10])
def test_rows_from_pointers(ptrb_, nrows, offset):
    ptrb_ = i64(ptrb_)
    size = 16
    buf = np.full(size, I32_FILL, np.int32)
    expect = np.full(size, I32_FILL, np.int32)
    for i in range(max(nrows, 0)):  # a decreasing pair is an empty row
        expect[ptrb_[i]:max(ptrb_[i], ptrb_[i + 1])] = i
    if offset is None:
        call(254, nrows=nrows, ptrb_=ptrb_, subi=buf)
    else:
        whole = np.full(size + offset, I32_FILL, np.int32)
        call(256, nrows=nrows, offset=offset, ptrb_=ptrb_, tmp_subi=whole)
        assert np.all(whole[:offset] == I32_FILL)
        buf = whole[offset:]
    np.testing.assert_array_equal(buf, expect)


def test_rows_from_pointers_agree_with_repeat():
    rng = np.random.default_rng(3)
    counts = rng.integers(0, 4, 30)
    ptrb_ = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    subi = np.full(ptrb_[-1], I32_FILL, np.int32)
    call(254, nrows=30, ptrb_=ptrb_, subi=subi)
    np.testing.assert_array_equal(subi, np.repeat(np.arange(30), counts))


# ------------------------------------------------------- row constants

@pytest.mark.parametrize("number", [255, 257])
@pytest.mark.parametrize("nelem", [-1, 0, 3, 5])
def test_row_constant_addition(number, nelem):
    bfix_ = f64([0.5, -1.0, 2.0, 1e300, -0.0])
    bfix = f64([1.0, 1.0, -2.0, 1e300, 0.0, 9.0])
    before = bfix.copy()
    call(number, bfix=bfix, bfix_=bfix_, nelem=nelem)
    n = max(nelem, 0)
    np.testing.assert_array_equal(bfix[:n], before[:n] + bfix_[:n])
    np.testing.assert_array_equal(bfix[n:], before[n:])


@pytest.mark.parametrize("nelem", [-2, 0, 2, 4])
def test_row_constant_copy_bit_for_bit(nelem):
    bfix = np.array([-0.0, np.nan, np.inf, 5e-324], np.float64)
    bfix.view(np.int64)[1] |= 0x5A5A  # a NaN with a payload
    resbfix = np.full(6, F64_FILL)[::-1]
    call(258, bfix=bfix, nelem=nelem, resbfix=resbfix)
    n = max(nelem, 0)
    assert resbfix[:n].tobytes() == bfix[:n].tobytes()
    assert np.all(resbfix[n:] == F64_FILL)


# ----------------------------------------------------------- order test

@pytest.mark.parametrize("subi, subj, nb, ordered", [
    ([0, 0, 1], [0, 0, 2], 3, True),     # equal neighbours pass
    ([1, 1], [2, 1], 2, False),
    ([4], [9], 1, True),
    ([4], [9], 0, False),                # an empty buffer is not ordered
    ([4], [9], -3, False),
    ([0, 2, 1], [5, 0, 9], 3, False),
    ([0, 2, 1], [5, 0, 9], 2, True),     # only the first nb entries count
    ([0, 1, 1, 3], [9, 0, 0, -1], 4, True),
])
@pytest.mark.parametrize("issorted", [0, 1])
def test_buffer_order_test(subi, subj, nb, ordered, issorted):
    got = call(259, buffer_subi=i32(subi), buffer_subj=i32(subj), issorted=issorted, nb=nb)
    assert got is ordered


@pytest.mark.parametrize("seed", range(4))
def test_buffer_order_test_against_lexsort(seed):
    rng = np.random.default_rng(seed)
    subi = np.sort(rng.integers(0, 4, 20)).astype(np.int32)
    subj = rng.integers(0, 3, 20).astype(np.int32)
    nondecreasing = bool(np.all(np.diff(np.lexsort((subj, subi))) > 0))
    assert call(259, buffer_subi=subi, buffer_subj=subj, issorted=0, nb=20) is nondecreasing
    order = np.lexsort((subj, subi))
    assert call(259, buffer_subi=subi[order], buffer_subj=subj[order], issorted=0, nb=20) is True


# ---------------------------------------------------------------- merge

def dict_merge(a, buffer, sequence):
    """The merge by dictionaries: R and T as lists of (row, column, value).
    a: {(row, column): value} (A's positions); sequence: B's entries in
    sorted order.  A buffer value at a position of A is added to it, in
    sequence order; any other buffer entry is an entry of its own."""
    changed = dict(a)
    touched = set()
    inserted = []
    for e in sequence:
        i, j, v = buffer[e]
        if (i, j) in a:
            changed[(i, j)] = changed[(i, j)] + v
            touched.add((i, j))
        else:
            inserted.append((i, j, v))
    entries = [((i, j), 0, n, (i, j, v)) for n, ((i, j), v) in enumerate(changed.items())]
    entries += [((i, j), 1, n, (i, j, v)) for n, (i, j, v) in enumerate(inserted)]
    entries.sort(key=lambda t: t[:3])
    r = [t[3] for t in entries]
    t = [t[3] for t in entries if t[1] == 1 or t[0] in touched]
    return r, t


class Merge:
    """The merge's arrays with sentinel room around R and T."""

    def __init__(self, a_subi, a_subj, a_cof, b_subi, b_subj, b_cof, newpos=3):
        self.a = i32(a_subi), i32(a_subj), f64(a_cof)
        self.b = i32(b_subi), i32(b_subj), f64(b_cof)
        self.na, self.nb = len(self.a[0]), len(self.b[0])
        room = self.na + self.nb + 2
        self.r = np.full(room, I32_FILL, np.int32), np.full(room, I32_FILL, np.int32), np.full(room, F64_FILL)
        self.newpos = newpos
        troom = newpos + self.nb + 2
        self.t = np.full(troom, I32_FILL, np.int32), np.full(troom, I32_FILL, np.int32), np.full(troom, F64_FILL)

    def run(self, issorted, perm=None, nb=None, merged=-99):
        return call(260, buffer_cof=self.b[2], buffer_subi=self.b[0], buffer_subj=self.b[1], cof=self.a[2],
                    issorted=issorted, merged=merged, na=self.na, nb=self.nb if nb is None else nb,
                    newpos=self.newpos, perm=i64([0]) if perm is None else i64(perm), r_cof=self.r[2],
                    r_subi=self.r[0], r_subj=self.r[1], rescof=self.t[2], ressubi=self.t[0], ressubj=self.t[1],
                    subi=self.a[0], subj=self.a[1])

    def written_r(self, m):
        assert all(np.all(x[m:] == fill) for x, fill in zip(self.r, (I32_FILL, I32_FILL, F64_FILL)))
        return list(zip(*(x[:m].tolist() for x in self.r)))

    def written_t(self, u):
        for x, fill in zip(self.t, (I32_FILL, I32_FILL, F64_FILL)):
            assert np.all(x[:self.newpos] == fill) and np.all(x[u:] == fill)
        return list(zip(*(x[self.newpos:u].tolist() for x in self.t)))


def random_merge(rng, na, nb, m=6, n=5):
    flat = np.sort(rng.choice(m * n, size=na, replace=False))
    a = flat // n, flat % n, rng.standard_normal(na)
    # Buffer positions: some on A's positions, some new, many repeated.
    pool = np.concatenate([flat, rng.integers(0, m * n, 4)]) if na else rng.integers(0, m * n, 4)
    pick = pool[rng.integers(0, len(pool), nb)]
    b = pick // n, pick % n, rng.standard_normal(nb)
    return a, b


@pytest.mark.parametrize("na, nb, seed", [(8, 12, 0), (0, 5, 1), (6, 0, 2), (20, 40, 3), (1, 1, 4), (15, 3, 5),
                                          (3, 25, 6)])
@pytest.mark.parametrize("issorted", [1, 0])
def test_merge_against_dictionary_merge(na, nb, seed, issorted):
    rng = np.random.default_rng(seed)
    a, b = random_merge(rng, na, nb)
    order = np.lexsort((b[1], b[0]))  # stable: repeats keep buffer order
    if issorted:
        b = tuple(x[order] for x in b)
        order = np.arange(nb)
    mg = Merge(*a, *b)
    m, u = mg.run(issorted, perm=order if not issorted else None)
    buffer = list(zip(b[0].tolist(), b[1].tolist(), b[2].tolist()))
    r, t = dict_merge({(i, j): v for i, j, v in zip(a[0].tolist(), a[1].tolist(), a[2].tolist())}, buffer,
                      order.tolist())
    assert (m, u) == (len(r), mg.newpos + len(t))
    assert mg.written_r(m) == r
    assert mg.written_t(u) == t
    # A, B and perm are left as they were.
    assert mg.a[0].tolist() == a[0].tolist() and mg.b[2].tolist() == b[2].tolist()


def test_merge_example_through_perm():
    mg = Merge([0, 2], [1, 0], [1.0, 2.0], [1, 0, 0], [5, 1, 1], [3.0, 0.5, 0.25], newpos=4)
    assert mg.run(0, perm=[1, 2, 0]) == (3, 6)
    assert mg.written_r(3) == [(0, 1, 1.75), (1, 5, 3.0), (2, 0, 2.0)]
    assert mg.written_t(6) == [(0, 1, 1.75), (1, 5, 3.0)]


@pytest.mark.parametrize("issorted", [1, 0])
def test_merge_edges(issorted):
    # Empty buffer: A copied, nothing listed.
    mg = Merge([0, 1], [3, 0], [1.0, 2.0], [9], [9], [9.0])
    assert mg.run(issorted, perm=[0], nb=0) == (2, mg.newpos)
    assert mg.written_r(2) == [(0, 3, 1.0), (1, 0, 2.0)]
    assert mg.written_t(mg.newpos) == []
    # Empty A: the buffer's sequence in both R and T; repeats stay separate.
    mg = Merge([], [], [], [2, 1, 2], [0, 4, 0], [1.0, 2.0, 3.0])
    perm = [1, 0, 2]
    if issorted:
        mg = Merge([], [], [], [1, 2, 2], [4, 0, 0], [2.0, 1.0, 3.0])
    assert mg.run(issorted, perm=perm) == (3, mg.newpos + 3)
    assert mg.written_r(3) == mg.written_t(mg.newpos + 3) == [(1, 4, 2.0), (2, 0, 1.0), (2, 0, 3.0)]


def test_merge_absorption_stops_at_the_buffer_fill():
    """With issorted set and nb below the buffer's length, stale entries past
    nb that share the last absorbed position stay out of the sum."""
    mg = Merge([0, 1], [0, 2], [1.0, 4.0], [0, 1, 1, 1], [0, 2, 2, 2], [0.5, 0.25, 100.0, 1000.0])
    assert mg.run(1, nb=2) == (2, mg.newpos + 2)
    assert mg.written_r(2) == [(0, 0, 1.5), (1, 2, 4.25)]
    assert mg.written_t(mg.newpos + 2) == [(0, 0, 1.5), (1, 2, 4.25)]
    # With nb equal to the length every entry counts.
    mg = Merge([0, 1], [0, 2], [1.0, 4.0], [0, 1, 1, 1], [0, 2, 2, 2], [0.5, 0.25, 100.0, 1000.0])
    assert mg.run(1) == (2, mg.newpos + 2)
    assert mg.written_r(2) == [(0, 0, 1.5), (1, 2, 1104.25)]


def test_merge_through_perm_reads_only_nb_entries():
    mg = Merge([3], [3], [1.0], [3, 3, 3], [3, 3, 3], [0.5, 8.0, 16.0])
    assert mg.run(0, perm=[2, 0, 1], nb=2) == (1, mg.newpos + 1)
    assert mg.written_r(1) == [(3, 3, 1.0 + 16.0 + 0.5)]
