"""Position arithmetic of the sort, merge, constant-vector and plain-record
kernels is 32-bit and wraps: a position near 2^31 - 1 plus a term, element
or pointer number goes round to the negative side instead of overflowing
(which the sanitized build reports as an error).

Single cells seen through stride-0 views stand for arrays whose every index
reaches one element; Windows give the sort kernels real slots just below 0,
where a wrapped sum lands, so the permutation they write can be read back."""
from __future__ import annotations

import numpy as np
import pytest

from support.cells import TOP, Cell, Window, at
from support.kernel_signatures import call

INT_MIN = -(2**31)


def sort_record(keys):
    """An element of len(keys) terms that ends at term 2^31 - 1; with nidxs
    at the top its keys sit at the slots just below 0 of a Window."""
    n = len(keys)
    s = TOP - n
    wi64 = Window(np.int64, -99)
    for j, key in enumerate(keys):
        wi64[at(TOP, s + j)] = key
    return s, TOP, wi64


def stable_order(s, keys):
    return [s + j for j in sorted(range(len(keys)), key=lambda j: keys[j])]


# two terms, a counting sort (keys span less than the term count) and a merge sort
SORT_CASES = [[7, 3], [3, 7], [5, 3, 4, 3], [30, 10, 20], [9, -40, 9, 2**40, -40]]


@pytest.mark.parametrize("keys", SORT_CASES)
def test_scratch_sort_of_an_element_ending_at_the_top(keys):
    s, e, wi64 = sort_record(keys)
    wi32 = np.array([s, e], np.int32)
    xi32 = Window(np.int32, -7)
    xi32.mark()
    call(392, nelem=1, nidxs=TOP, perm=TOP, ptr=0, wi32=wi32, wi64=wi64.view, xbuf=4, xi32=xi32.view)
    got = [xi32[at(TOP, s + j)] for j in range(len(keys))]
    assert got == stable_order(s, keys)
    # only the permutation slots below 0 and the scratch room from slot 4
    assert all(j < 0 or 4 <= j < 4 + 2 * len(keys) for j in xi32.changed())


@pytest.mark.parametrize("keys", SORT_CASES)
def test_operand_sort_of_an_element_ending_at_the_top(keys):
    s, e, wi64 = sort_record(keys)
    n = len(keys)
    wi32 = Window(np.int32, -7)
    wi32[12], wi32[13] = s, e
    perm, permbuf = TOP, TOP - 8  # perm slots -n-2 .. -3, buffer 8 below
    for j in range(n):
        wi32[at(perm, s + j)] = s + j  # the identity step is skipped: nnz = 0
    call(393, nelem=1, nidxs=TOP, nnz=0, perm=perm, permbuf=permbuf, ptr=12, wi32=wi32.view, wi64=wi64.view)
    assert [wi32[at(perm, s + j)] for j in range(n)] == stable_order(s, keys)


@pytest.mark.parametrize("keys, want", [([1, 2, 3], True), ([1, 3, 3], False), ([2, 1], False)])
def test_sortedness_of_an_element_ending_at_the_top(keys, want):
    s, e, wi64 = sort_record(keys)
    assert call(394, issorted=1, nelem=1, nidxs=TOP, ptr=0, wi32=np.array([s, e], np.int32), wi64=wi64.view) is want


@pytest.mark.sanitizer_only
def test_longest_element_and_tolerance_at_the_top():
    assert call(391, maxlen=-1, nelem=3, ptr=TOP, wi32=Cell(np.int32, 5).view) == 0
    wf = Cell(np.float64, 2.0)
    assert call(395, cconst=TOP, code=TOP, codeptr=TOP, cof=TOP, eps=1.0, isbig=1, ncodeatom=0, nnz=3, wf64=wf.view,
                wi32=Cell(np.int32, 0).view, xi32=Cell(np.int32, 0).view) is True
    wf = Cell(np.float64, 0.5)  # coded: a pointer cell gives empty programs, so each small term passes
    assert call(395, cconst=TOP, code=TOP, codeptr=TOP, cof=TOP, eps=1.0, isbig=1, ncodeatom=1, nnz=3, wf64=wf.view,
                wi32=Cell(np.int32, 4).view, xi32=Cell(np.int32, 0).view) is True


@pytest.mark.sanitizer_only
def test_coded_record_move_at_the_top():
    r32, r64, rf = Cell(np.int32, 0), Cell(np.int64, 0), Cell(np.float64, 0.0)
    w32, w64, wf = Cell(np.int32, 6), Cell(np.int64, 8), Cell(np.float64, 1.25)
    call(396, cconst=TOP, code=TOP, codeptr=TOP, cof=TOP, hassp=1, ncodeatom=2, nd=2, nelem=3, nidxs=TOP, nnz=3,
         ptr=TOP, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf.view, ri32=r32.view, ri64=r64.view,
         rnidxs=TOP, rptr=TOP, rshape=TOP, rsp=TOP, shape=TOP, sp=TOP, wf64=wf.view, wi32=w32.view, wi64=w64.view)
    assert (r32.value, r64.value, rf.value) == (6, 8, 1.25)


@pytest.mark.sanitizer_only
@pytest.mark.parametrize("ncodeatom, want", [(0, (5, INT_MIN)), (1, (6, INT_MIN))])
def test_merge_size_pass_at_the_top(ncodeatom, want):
    # one element of two terms; every permutation entry names the top term,
    # so both members share one key: one group of two members
    wf, w64, x32 = Cell(np.float64, 1.5), Cell(np.int64, 4), Cell(np.int32, TOP)
    wi32 = np.array([TOP - 2, TOP], np.int32)
    assert call(397, cof=TOP, ncodeatom=ncodeatom, nelem=1, nidxs=TOP, perm=TOP, ptr=0, rncodeatom=5, rnnz=TOP,
                wf64=wf.view, wi32=wi32, wi64=w64.view, xi32=x32.view) == want


@pytest.mark.sanitizer_only
def test_merge_build_pass_at_the_top():
    wf, w64, x32 = Cell(np.float64, 1.5), Cell(np.int64, 4), Cell(np.int32, TOP)
    wi32 = np.array([TOP - 2, TOP], np.int32)
    r32, r64, rf = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    got = call(401, cconst=TOP, code=TOP, codepos=3, codeptr=TOP, cof=TOP, ncodeatom=0, nelem=1, nidxs=TOP, nterms=TOP,
               perm=TOP, ptr=0, rcconst=TOP, rcode=TOP, rcodeptr=TOP, rcof=TOP, rf64=rf.view, ri32=r32.view,
               ri64=r64.view, rncodeatom=0, rnidxs=TOP, rptr=TOP, wf64=wf.view, wi32=wi32, wi64=w64.view,
               xi32=x32.view)
    assert got == (3, INT_MIN)  # the running term count wraps too
    assert (r32.value, r64.value, rf.value) == (INT_MIN, 4, 3.0)


@pytest.mark.sanitizer_only
def test_constant_vector_at_the_top():
    r32, r64, rf = Cell(np.int32, -1), Cell(np.int64, -1), Cell(np.float64, -1.0)
    bfix = np.array([1.5, 0.0, 2.5])
    assert call(405, bfix=bfix, nelem=3, nnz=TOP, rcof=TOP, rf64=rf.view, ri32=r32.view, ri64=r64.view, rnidxs=TOP,
                rptr=TOP) == INT_MIN + 1
    assert (r32.value, r64.value, rf.value) == (INT_MIN + 1, 0, 2.5)
    call(404, hassp=1, nelem=3, ri64=r64.view, rsp=TOP, sparsity=np.array([4, 5, 6], np.int64))
    assert r64.value == 6


@pytest.mark.sanitizer_only
def test_plain_record_writers_at_the_top():
    f, i32, i64 = Cell(np.float64, 0.0), Cell(np.int32, -1), Cell(np.int64, -1)
    call(501, cof=TOP, f64=f.view, hassp=1, i32=i32.view, i64=i64.view, mcof=np.array([1.0, 2.0]), mcols=5,
         msubi=np.array([0, 1], np.int32), msubj=np.array([2, 3], np.int32), nelem=2, nidxs=TOP, nnz=2, ptr=TOP,
         sp=TOP, vidx=9)
    assert (f.value, i32.value, i64.value) == (2.0, 2, 8)  # pointers last; the flat index 1*5 + 3 after vidx
    call(502, cof=TOP, f64=f.view, i32=i32.view, nd=2, nelem=3, nnz=2, ptr=TOP, rshape=TOP,
         shape=np.array([4, 4], np.int32))
    assert (f.value, i32.value) == (1.0, 3)
    call(595, bfix=np.array([10.0, 20.0]), cof=TOP, cof_v=np.array([1.0, 2.0, 3.0]), f64=f.view, i32=i32.view,
         i64=i64.view, nd=1, nelem=2, nidxs=TOP, ptr=TOP, ptrb=np.array([0, 2, 3], np.int64),
         shape=np.array([4], np.int32), shapepos=TOP, subj=np.array([7, 8, 9], np.int64))
    assert (f.value, i32.value, i64.value) == (20.0, 5, 0)  # the second element's constant term last


@pytest.mark.parametrize("number", [571, 573])
@pytest.mark.parametrize("nd", [INT_MIN, INT_MIN + 1])
def test_strides_of_a_most_negative_rank_write_nothing(number, nd):
    s = np.full(4, 7, np.int64)
    call(number, nd=nd, s=s, shp=np.array([2, 3, 4, 5], np.int32))
    assert s.tolist() == [7, 7, 7, 7]
