"""Sorting the terms of each element, merging duplicates, record tests and
moves, checked against numpy's stable argsort, per-variable sums and an
evaluation of the parameter code."""
from __future__ import annotations

import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from support import opcodes
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL, Record, WorkStacks

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1

# ------------------------------------------------------------ helpers


def pointers(lengths):
    return [0] + np.cumsum(lengths, dtype=np.int64).tolist() if lengths else [0]


def stable_permutation(keys, ptr):
    """numpy's stable argsort of each element's keys, as term numbers."""
    keys = np.asarray(keys, np.int64)
    perm = np.empty(len(keys), np.int32)
    for s, e in zip(ptr[:-1], ptr[1:]):
        perm[s:e] = s + np.argsort(keys[s:e], kind="stable")
    return perm


def filled_outside(arr, keep_ranges, fill):
    mask = np.ones(len(arr), bool)
    for a, b in keep_ranges:
        mask[a:b] = False
    return bool(np.all(arr[mask] == fill))


# Elements whose keys span little (counting sort), a lot (merge sort), or the
# whole int64 range (where a signed spread would wrap).
small_keys = st.lists(st.integers(-3, 3), max_size=14)
wide_keys = st.lists(st.integers(INT64_MIN, INT64_MAX), max_size=14)
extreme_keys = st.lists(st.sampled_from([INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX]), max_size=14)
records_of_keys = st.lists(st.one_of(small_keys, wide_keys, extreme_keys), max_size=7)

# ------------------------------------------------------------ sorting


def sort_on_scratch(elements):
    """Run the scratch-stack sort on elements given as lists of keys; returns
    (perm, reference, stacks, perm position, xbuf, scratch size)."""
    lengths = [len(e) for e in elements]
    keys = [x for e in elements for x in e]
    ptr = pointers(lengths)
    ws = WorkStacks(size=256)
    rec = ws.w.put_record(shape=[len(elements)], ptr=ptr, nidxs=keys, cof=[0.0] * len(keys))
    maxlen = call(391, maxlen=0, nelem=rec.nelem, ptr=rec.ptr, wi32=ws.wi32)
    perm = ws.x.reserve("i32", len(keys))
    xbuf = ws.x.reserve("i32", 2 * maxlen)
    call(392, nelem=rec.nelem, nidxs=rec.nidxs, perm=perm, ptr=rec.ptr, wi32=ws.wi32, wi64=ws.wi64, xbuf=xbuf,
         xi32=ws.xi32)
    got = ws.xi32[perm : perm + len(keys)].copy()
    return got, stable_permutation(keys, ptr), ws, perm, xbuf, 2 * maxlen


@settings(max_examples=200, deadline=None, derandomize=True)
@given(records_of_keys)
def test_scratch_sort_is_the_stable_argsort_and_stays_in_its_room(elements):
    got, ref, ws, perm, xbuf, room = sort_on_scratch(elements)
    np.testing.assert_array_equal(got, ref)
    # Only the permutation and the 2*maxlen scratch slots are written.
    assert filled_outside(ws.xi32, [(perm, perm + len(got)), (xbuf, xbuf + room)], I32_FILL)


@pytest.mark.parametrize(
    "keys, expected",
    [
        ([5, 3, 4], [1, 2, 0]),  # spread 2 < 3 terms: counting
        ([5, -7, 100], [1, 0, 2]),  # spread 107: merging
        ([4, 4, 4, 4], [0, 1, 2, 3]),  # spread 0: counting with two counters
        ([2, 1, 2, 1, 2], [1, 3, 0, 2, 4]),  # ties keep source order
        ([9, 9], [0, 1]),
        ([9, 8], [1, 0]),
        ([7], [0]),
        # Spreads of 2^64-1 and 2^63+5 wrap negative in signed 64 bits; they
        # must select merging, not a counting sort over a huge range.
        ([INT64_MAX, INT64_MIN, 0], [1, 2, 0]),
        ([2**62, -(2**62) - 5, 3, 3], [1, 2, 3, 0]),
        ([INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0, 0], [0, 2, 4, 5, 1, 3]),
    ],
)
def test_scratch_sort_cases(keys, expected):
    got, ref, ws, perm, xbuf, room = sort_on_scratch([keys])
    assert got.tolist() == expected == ref.tolist()
    assert filled_outside(ws.xi32, [(perm, perm + len(keys)), (xbuf, xbuf + room)], I32_FILL)


def test_scratch_sort_skips_empty_elements_and_nelem_zero():
    got, ref, ws, perm, xbuf, room = sort_on_scratch([[], [3, 1, 2], [], [0]])
    np.testing.assert_array_equal(got, ref)
    before = ws.xi32.copy()
    call(392, nelem=0, nidxs=0, perm=perm, ptr=0, wi32=ws.wi32, wi64=ws.wi64, xbuf=xbuf, xi32=ws.xi32)
    np.testing.assert_array_equal(ws.xi32, before)


def sort_on_operand(elements, extra_terms=0):
    lengths = [len(e) for e in elements]
    keys = [x for e in elements for x in e] + [0] * extra_terms
    ptr = pointers(lengths)
    ws = WorkStacks(size=256)
    rec = ws.w.put_record(shape=[len(elements)], ptr=ptr, nidxs=keys, cof=[0.0] * len(keys))
    perm = ws.w.reserve("i32", len(keys))
    permbuf = ws.w.reserve("i32", len(keys))
    before = ws.wi32.copy()
    call(393, nelem=rec.nelem, nidxs=rec.nidxs, nnz=len(keys), perm=perm, permbuf=permbuf, ptr=rec.ptr, wi32=ws.wi32,
         wi64=ws.wi64)
    return ws, before, ptr, keys, perm, permbuf


@settings(max_examples=200, deadline=None, derandomize=True)
@given(records_of_keys, st.integers(0, 3))
def test_operand_sort_equals_scratch_sort_and_argsort(elements, extra_terms):
    ws, before, ptr, keys, perm, permbuf = sort_on_operand(elements, extra_terms)
    n = len(keys)
    got = ws.wi32[perm : perm + n]
    ref = stable_permutation(keys, ptr)
    # Terms outside every element keep the identity.
    ref[ptr[-1] :] = np.arange(ptr[-1], n)
    np.testing.assert_array_equal(got, ref)
    np.testing.assert_array_equal(got[: ptr[-1]], sort_on_scratch(elements)[0])
    # permbuf is written only over elements of two terms or more.
    sorted_ranges = [(permbuf + s, permbuf + e) for s, e in zip(ptr[:-1], ptr[1:]) if e - s >= 2]
    mask = np.ones(len(before), bool)
    mask[perm : perm + n] = False
    for a, b in sorted_ranges:
        mask[a:b] = False
    np.testing.assert_array_equal(ws.wi32[mask], before[mask])


def test_operand_sort_with_no_elements_writes_the_identity():
    ws, before, ptr, keys, perm, permbuf = sort_on_operand([], extra_terms=4)
    assert ws.wi32[perm : perm + 4].tolist() == [0, 1, 2, 3]
    assert np.all(ws.wi32[permbuf : permbuf + 4] == I32_FILL)


# ------------------------------------------------------------ longest element


@pytest.mark.parametrize(
    "lengths, maxlen, expected",
    [
        ([3, 0, 5, 2], 0, 5),
        ([3, 0, 5, 2], 9, 9),
        ([], 4, 4),
        ([0, 0], -1, 0),
        ([2], 2, 2),
    ],
)
def test_longest_element(lengths, maxlen, expected):
    ws = WorkStacks()
    pos = ws.w.put_i32(pointers(lengths))
    assert call(391, maxlen=maxlen, nelem=len(lengths), ptr=pos, wi32=ws.wi32) == expected == max([maxlen] + lengths)


# ------------------------------------------------------------ strictness test


@pytest.mark.parametrize(
    "elements, issorted, expected",
    [
        ([[1, 2, 5], [-3, 0]], 1, True),
        ([[1, 2, 2]], 1, False),  # equal neighbours
        ([[1, 3, 2]], 1, False),
        ([[1, 2], [3, 4]], 0, False),  # a false flag stays false
        ([[5], [], [7]], 0, False),  # short elements leave the flag
        ([[5], [], [7]], 1, True),
        ([], 3, True),
        ([[2, 1]], 5, False),
        ([[1, 2]], 5, True),
    ],
)
def test_strictly_sorted(elements, issorted, expected):
    ws = WorkStacks()
    keys = [x for e in elements for x in e]
    rec = ws.w.put_record(shape=[], ptr=pointers([len(e) for e in elements]), nidxs=keys, cof=[0.0] * len(keys))
    ref = bool(issorted) and all(np.all(np.diff(e) > 0) for e in elements)
    assert call(394, issorted=issorted, nelem=rec.nelem, nidxs=rec.nidxs, ptr=rec.ptr, wi32=ws.wi32,
                wi64=ws.wi64) is expected is ref


# ------------------------------------------------------------ tolerance test


def tolerance(cofs, eps, programs=None, xi32_at_codeptr=None, isbig=1):
    ws = WorkStacks()
    cof = ws.w.put_f64(cofs)
    if programs is None:
        return call(395, cconst=0, code=0, codeptr=0, cof=cof, eps=eps, isbig=isbig, ncodeatom=0, nnz=len(cofs),
                    wf64=ws.wf64, wi32=ws.wi32, xi32=ws.xi32)
    codeptr_vals = pointers([len(p) for p in programs])
    codeptr = ws.w.put_i32(codeptr_vals)
    code = ws.w.put_i32([op for p in programs for op, _ in p])
    cconst = ws.w.put_f64([c for p in programs for _, c in p])
    if xi32_at_codeptr is not None:
        ws.xi32[codeptr : codeptr + len(xi32_at_codeptr)] = xi32_at_codeptr
    ncodeatom = codeptr_vals[-1]
    return call(395, cconst=cconst, code=code, codeptr=codeptr, cof=cof, eps=eps, isbig=isbig, ncodeatom=ncodeatom,
                nnz=len(cofs), wf64=ws.wf64, wi32=ws.wi32, xi32=ws.xi32)


def test_tolerance_with_isbig_zero_reads_nothing():
    assert call(395, cconst=0, code=0, codeptr=0, cof=0, eps=1.0, isbig=0, ncodeatom=5, nnz=10, wf64=None, wi32=None,
                xi32=None) is False


@pytest.mark.parametrize(
    "cofs, eps, expected",
    [
        ([1.0, -2.0, 0.5], 0.5, True),  # both bounds are inclusive
        ([1.0, -0.5], 0.5, True),
        ([1.0, 0.49], 0.5, False),
        ([1.0, -0.49], 0.5, False),
        ([0.0, -0.0, 1e-300, -5.0], 0.0, True),  # eps 0 passes every finite value
        ([np.inf, -np.inf], 1e300, True),
        ([1.0, np.nan], 0.0, False),  # NaN never passes
        ([], 1.0, True),
    ],
)
def test_tolerance_uncoded(cofs, eps, expected):
    assert tolerance(cofs, eps) is expected


P = (1, 3.0)  # push parameter 3


@pytest.mark.parametrize(
    "cofs, programs, xi32_at_codeptr, expected",
    [
        # Small coefficients pass when their programs are not a lone constant.
        ([0.0, 0.1], [[P], [(2, 1.0), P, (5, 0.0)]], None, True),
        ([np.nan], [[(2, 0.0), (2, 0.0), (3, 0.0)]], None, True),
        ([5.0], [[(2, 0.0)]], None, True),  # large coefficient: program not looked at
        # A lone push-constant whose constant is 0.0 or less fails, even where
        # the scratch stack points at a constant that would let it pass.
        ([0.0, 0.1, 1.0], [[P], [(2, 0.0)], [(2, -5.0)]], [0, 2, 0, 0], False),
        ([0.1, 1.0], [[(2, -4.0)], [(2, -5.0)]], [1, 0, 0], False),
        ([0.1], [[(10, 0.0)]], None, True),  # the zero marker is not opcode 2
        # A positive (or NaN) constant defers to the constant the scratch
        # stack points at: it passes only when that one is negative or NaN.
        ([0.1, 1.0], [[(2, 3.0)], [(2, -2.0)]], [1, 0, 0], True),
        ([0.1, 1.0], [[(2, 3.0)], [(2, np.nan)]], [1, 0, 0], True),
        ([0.1, 1.0], [[(2, 3.0)], [(2, 7.0)]], [1, 0, 0], False),
        ([0.1, 1.0], [[(2, np.nan)], [(2, 7.0)]], [1, 0, 0], False),
    ],
)
def test_tolerance_coded(cofs, programs, xi32_at_codeptr, expected):
    assert tolerance(cofs, 0.5, programs, xi32_at_codeptr) is expected


# ------------------------------------------------------------ moves


def coded_record(ws_set, rng, nelem=4, hassp=True):
    lengths = rng.integers(0, 4, nelem).tolist()
    nnz = sum(lengths)
    proglen = rng.integers(1, 4, nnz).tolist()
    natoms = sum(proglen)
    return ws_set.put_record(
        shape=[2, nelem],
        ptr=pointers(lengths),
        sp=sorted(rng.choice(50, nelem, replace=False).tolist()) if hassp else None,
        nidxs=rng.integers(-5, 20, nnz).tolist(),
        cof=rng.normal(size=nnz).tolist(),
        codeptr=pointers(proglen),
        code=rng.integers(1, 6, natoms).tolist(),
        cconst=rng.normal(size=natoms).tolist(),
    )


def move_record(ws, src, dst):
    call(396, cconst=src.cconst, code=src.code, codeptr=src.codeptr, cof=src.cof, hassp=src.hassp,
         ncodeatom=src.ncodeatom, nd=src.nd, nelem=src.nelem, nidxs=src.nidxs, nnz=src.nnz, ptr=src.ptr,
         rcconst=dst.cconst, rcode=dst.code, rcodeptr=dst.codeptr, rcof=dst.cof, rf64=ws.rf64, ri32=ws.ri32,
         ri64=ws.ri64, rnidxs=dst.nidxs, rptr=dst.ptr, rshape=dst.shape, rsp=dst.sp, shape=src.shape, sp=src.sp,
         wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)


def reserve_like(stack_set, src):
    """Result positions for a record of src's header, on filler."""
    dst = Record(nd=src.nd, nelem=src.nelem, nnz=src.nnz, ncodeatom=src.ncodeatom, hassp=src.hassp)
    dst.shape = stack_set.reserve("i32", src.nd)
    dst.ptr = stack_set.reserve("i32", src.nelem + 1)
    dst.sp = stack_set.reserve("i64", src.nelem)
    dst.nidxs = stack_set.reserve("i64", src.nnz)
    dst.cof = stack_set.reserve("f64", src.nnz)
    dst.codeptr = stack_set.reserve("i32", src.nnz + 1)
    dst.code = stack_set.reserve("i32", src.ncodeatom)
    dst.cconst = stack_set.reserve("f64", src.ncodeatom)
    return dst


@pytest.mark.parametrize("hassp", [True, False])
def test_coded_record_move_is_verbatim(hassp):
    rng = np.random.default_rng(7)
    ws = WorkStacks()
    src = coded_record(ws.w, rng, hassp=hassp)
    dst = reserve_like(ws.r, src)
    move_record(ws, src, dst)
    assert ws.r.read_record(dst) == ws.w.read_record(src)
    written = ws.r.read_record(dst)
    assert sum(len(v) for v in written.values()) == (
        np.sum(ws.ri32 != I32_FILL) + np.sum(ws.ri64 != I64_FILL) + np.sum(ws.rf64 != F64_FILL)
    )


def test_uncoded_move_copies_no_code_pieces():
    ws = WorkStacks()
    src = ws.w.put_record(shape=[3], ptr=[0, 1, 1, 2], nidxs=[4, 5], cof=[1.0, 2.0])
    move_record(ws, src, src)
    assert ws.ri32[src.shape : src.shape + 1].tolist() == [3]
    assert ws.ri32[src.ptr : src.ptr + 4].tolist() == [0, 1, 1, 2]
    assert np.sum(ws.ri32 != I32_FILL) == 5  # shape and pointers only
    assert np.sum(ws.rf64 != F64_FILL) == 2
    assert np.sum(ws.ri64 != I64_FILL) == 2  # no sparsity either


def test_coded_move_copies_entry_by_entry_ascending():
    """Source and result on one array, the result one slot further: an
    ascending entry-by-entry copy carries the first entry forward."""
    ws = WorkStacks()
    p = ws.w.put_i32([7, 8, 9, 10, 11])
    v = ws.w.put_i64([1, 2, 3, 4])
    f = ws.w.put_f64([0.5, 1.5, 2.5, 3.5])
    call(396, cconst=0, code=0, codeptr=0, cof=f, hassp=0, ncodeatom=0, nd=0, nelem=3, nidxs=v, nnz=3, ptr=p,
         rcconst=0, rcode=0, rcodeptr=0, rcof=f + 1, rf64=ws.wf64, ri32=ws.wi32, ri64=ws.wi64, rnidxs=v + 1,
         rptr=p + 1, rshape=0, rsp=0, shape=0, sp=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert ws.wi32[p : p + 5].tolist() == [7, 7, 7, 7, 7]
    assert ws.wi64[v : v + 4].tolist() == [1, 1, 1, 1]
    assert ws.wf64[f : f + 4].tolist() == [0.5, 0.5, 0.5, 0.5]


def test_int32_block_zero_fill_and_sparsity_transfer():
    ws = WorkStacks()
    src = ws.w.put_i32([3, 1, 4])
    dst = ws.r.reserve("i32", 3)
    call(398, nd=3, ri32=ws.ri32, rshape=dst, shape=src, wi32=ws.wi32)
    assert ws.ri32[dst : dst + 3].tolist() == [3, 1, 4]
    assert np.sum(ws.ri32 != I32_FILL) == 3

    call(399, nnz=2, rcof=5, rf64=ws.rf64)
    assert ws.rf64[5:7].tolist() == [0.0, 0.0] and np.sum(ws.rf64 != F64_FILL) == 2
    call(399, nnz=0, rcof=20, rf64=ws.rf64)
    call(399, nnz=-3, rcof=20, rf64=ws.rf64)
    assert np.sum(ws.rf64 != F64_FILL) == 2

    sp = ws.w.put_i64([2, 5, 9])
    rsp = ws.r.reserve("i64", 3)
    call(400, hassp=1, nelem=3, ri64=ws.ri64, rsp=rsp, sp=sp, wi64=ws.wi64)
    assert ws.ri64[rsp : rsp + 3].tolist() == [2, 5, 9] and np.sum(ws.ri64 != I64_FILL) == 3
    # A cleared flag or no elements writes nothing; absent stacks are harmless then.
    call(400, hassp=0, nelem=3, ri64=None, rsp=rsp, sp=sp, wi64=None)
    call(400, hassp=1, nelem=0, ri64=None, rsp=rsp, sp=sp, wi64=None)



@pytest.mark.parametrize("number", [398, 400])
def test_block_moves_on_one_array_copy_entry_by_entry_ascending(number):
    """Operand and result stack one array, the result one slot further on:
    an ascending entry-by-entry copy carries the first entry forward (a
    block copy would shift the block instead)."""
    if number == 398:
        a = np.arange(10, 16, dtype=np.int32)
        call(398, nd=5, ri32=a, rshape=1, shape=0, wi32=a)
    else:
        a = np.arange(10, 16, dtype=np.int64)
        call(400, hassp=1, nelem=5, ri64=a, rsp=1, sp=0, wi64=a)
    assert a.tolist() == [10] * 6
    # The result before the source overlaps harmlessly: a plain shift.
    b = np.arange(10, 16, dtype=a.dtype)
    if number == 398:
        call(398, nd=5, ri32=b, rshape=0, shape=1, wi32=b)
    else:
        call(400, hassp=1, nelem=5, ri64=b, rsp=0, sp=1, wi64=b)
    assert b.tolist() == [11, 12, 13, 14, 15, 15]


# ------------------------------------------------------------ merging


def lay_out(elements, coded):
    """A record from elements given as lists of (variable, cof, program)."""
    ws = WorkStacks(size=512)
    terms = [t for e in elements for t in e]
    ptr = pointers([len(e) for e in elements])
    kw = {}
    if coded:
        kw = dict(
            codeptr=pointers([len(t[2]) for t in terms]),
            code=[op for t in terms for op, _ in t[2]],
            cconst=[c for t in terms for _, c in t[2]],
        )
    rec = ws.w.put_record(shape=[len(elements)], ptr=ptr, nidxs=[t[0] for t in terms], cof=[t[1] for t in terms], **kw)
    perm_vals = stable_permutation([t[0] for t in terms], ptr)
    perm = ws.x.put_i32(perm_vals) if len(terms) else ws.x.reserve("i32", 0)
    return ws, rec, terms, ptr, perm


def run_merge(elements, coded, nterms0=0, codepos0=0):
    """Size pass then build pass over a record whose permutation comes from
    numpy; the size pass starts from the source's atom count (plus codepos0)
    and the build pass from codepos0, both from nterms0 terms."""
    ws, rec, terms, ptr, perm = lay_out(elements, coded)
    ncodeatom = rec.ncodeatom if coded else 0
    size = call(397, cof=rec.cof, ncodeatom=ncodeatom, nelem=rec.nelem, nidxs=rec.nidxs, perm=perm, ptr=rec.ptr,
                rncodeatom=codepos0 + ncodeatom, rnnz=nterms0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    rptr = ws.r.reserve("i32", rec.nelem + 1)
    rnidxs = ws.r.reserve("i64", nterms0 + len(terms))
    rcof = ws.r.reserve("f64", nterms0 + len(terms))
    rcodeptr = ws.r.reserve("i32", nterms0 + len(terms) + 1)
    rcode = ws.r.reserve("i32", codepos0 + ncodeatom + len(terms))
    rcconst = ws.r.reserve("f64", codepos0 + ncodeatom + len(terms))
    rncodeatom = size[0] if coded else 0
    built = call(401, cconst=rec.cconst, code=rec.code, codepos=codepos0, codeptr=rec.codeptr, cof=rec.cof,
                 ncodeatom=ncodeatom, nelem=rec.nelem, nidxs=rec.nidxs, nterms=nterms0, perm=perm, ptr=rec.ptr,
                 rcconst=rcconst, rcode=rcode, rcodeptr=rcodeptr, rcof=rcof, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
                 rncodeatom=rncodeatom, rnidxs=rnidxs, rptr=rptr, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
                 xi32=ws.xi32)
    na, nt = built
    codeptr = ws.ri32[rcodeptr : rcodeptr + nt + 1].tolist()
    programs, prev = [], codepos0
    for j in range(nterms0, nt):
        end = codeptr[j + 1]
        programs.append(list(zip(ws.ri32[rcode + prev : rcode + end].tolist(),
                                 ws.rf64[rcconst + prev : rcconst + end].tolist())))
        prev = end
    return dict(
        size=size, built=built,
        ptr=ws.ri32[rptr : rptr + rec.nelem + 1].tolist(),
        nidxs=ws.ri64[rnidxs + nterms0 : rnidxs + nt].tolist(),
        cof=ws.rf64[rcof + nterms0 : rcof + nt].tolist(),
        programs=programs,
        ws=ws, slots=dict(rptr=rptr, rcodeptr=rcodeptr, rcode=rcode, rnidxs=rnidxs),
    )


def per_variable_sums(element):
    sums = {}
    for v, c, _ in element:
        sums[v] = sums.get(v, 0.0) + c
    return sums


def random_elements(rng, coded, nelem=5):
    elements = []
    for _ in range(nelem):
        n = int(rng.integers(0, 9))
        vars_ = rng.integers(-3, 5, n)
        cofs = rng.choice([1.5, -1.5, 2.0, 0.25, 0.0, -2.0], n)
        elem = []
        for v, c in zip(vars_.tolist(), cofs.tolist()):
            prog = []
            if coded:
                prog = [[(1, float(rng.integers(0, 4)))], [(2, float(rng.normal()))],
                        [(2, 0.5), (1, 1.0), (5, 0.0)]][int(rng.integers(0, 3))]
            elem.append((v, c, prog))
        elements.append(elem)
    return elements


@pytest.mark.parametrize("seed", range(30))
def test_uncoded_merge_keeps_per_variable_sums(seed):
    rng = np.random.default_rng(seed)
    elements = random_elements(rng, coded=False)
    nterms0 = int(rng.integers(0, 3))
    out = run_merge(elements, coded=False, nterms0=nterms0)
    assert out["size"] == (0, out["built"][1]) and out["built"][0] == 0
    ptr = out["ptr"]
    assert ptr[0] == 0
    start = nterms0
    for i, elem in enumerate(elements):
        # Per-variable sums in source order; zero (and NaN) sums are dropped.
        expected = {v: s for v, s in per_variable_sums(elem).items() if s < 0 or s > 0}
        assert ptr[i + 1] == start + len(expected)
        got_vars = out["nidxs"][start - nterms0 : ptr[i + 1] - nterms0]
        got_cofs = out["cof"][start - nterms0 : ptr[i + 1] - nterms0]
        assert got_vars == sorted(expected)  # strictly increasing
        assert dict(zip(got_vars, got_cofs)) == expected
        start = ptr[i + 1]
    assert out["built"][1] == start


@pytest.mark.parametrize("seed", range(30))
def test_coded_merge_keeps_every_group_and_its_value(seed):
    rng = np.random.default_rng(100 + seed)
    elements = random_elements(rng, coded=True)
    nterms0, codepos0 = int(rng.integers(0, 3)), int(rng.integers(0, 4))
    out = run_merge(elements, coded=True, nterms0=nterms0, codepos0=codepos0)
    groups = [sorted({v for v, _, _ in e}) for e in elements]
    ngroups = sum(len(g) for g in groups)
    nmulti = sum(1 for e, g in zip(elements, groups) for v in g if sum(t[0] == v for t in e) > 1)
    natoms = sum(len(t[2]) for e in elements for t in e)
    expected_counters = (codepos0 + natoms + nmulti, nterms0 + ngroups)
    assert out["size"] == expected_counters == out["built"]
    params = rng.normal(size=4)
    t = 0
    for i, elem in enumerate(elements):
        assert out["ptr"][i + 1] == nterms0 + t + len(groups[i])
        for v in groups[i]:
            members = [m for m in elem if m[0] == v]  # source order
            prog = out["programs"][t]
            assert out["nidxs"][t] == v
            assert out["cof"][t] == sum(c for _, c, _ in members)
            expected = [atom for m in members for atom in m[2]]
            if len(members) > 1:
                expected.append((8, float(len(members))))
            assert prog == expected
            # By the coefficient rule the merged term is worth what its members were.
            before = sum(c + opcodes.value(p, params) for _, c, p in members)
            after = out["cof"][t] + opcodes.value(prog, params)
            assert after == pytest.approx(before, rel=1e-12, abs=1e-12)
            t += 1
    assert out["ptr"][0] == 0


def test_coded_merge_from_nonzero_counters_leaves_earlier_slots():
    out = run_merge([[(3, 1.0, [(1, 0.0)]), (3, 2.0, [(1, 1.0)])]], coded=True, nterms0=2, codepos0=5)
    ws, s = out["ws"], out["slots"]
    assert out["built"] == (8, 3)
    assert ws.ri32[s["rcodeptr"] : s["rcodeptr"] + 4].tolist() == [0, I32_FILL, I32_FILL, 8]
    assert ws.ri32[s["rptr"] : s["rptr"] + 2].tolist() == [0, 3]
    assert np.all(ws.ri32[s["rcode"] : s["rcode"] + 5] == I32_FILL)
    assert ws.ri32[s["rcode"] + 5 : s["rcode"] + 8].tolist() == [1, 1, 8]
    assert np.all(ws.ri64[s["rnidxs"] : s["rnidxs"] + 2] == I64_FILL)


@pytest.mark.parametrize(
    "element, coded, nidxs, cof, code",
    [
        # Two terms on one variable keep source order and merge.
        ([(4, 1.0, [(1, 2.0)]), (1, 3.0, [(2, 1.0)]), (4, 2.0, [(1, 5.0)])], True,
         [1, 4], [3.0, 3.0], [(2, 1.0), (1, 2.0), (1, 5.0), (8, 2.0)]),
        # Cancelling coefficients: dropped uncoded, kept coded with 0.0.
        ([(2, 1.5, []), (2, -1.5, [])], False, [], [], []),
        ([(2, 1.5, [(1, 0.0)]), (2, -1.5, [(1, 1.0)])], True, [2], [0.0], [(1, 0.0), (1, 1.0), (8, 2.0)]),
        # A single coded member keeps its program, with no sum atom.
        ([(6, 0.0, [(2, 0.5), (1, 3.0), (5, 0.0)])], True, [6], [0.0], [(2, 0.5), (1, 3.0), (5, 0.0)]),
        # NaN sums are dropped uncoded.
        ([(1, np.nan, []), (2, np.inf, []), (2, -np.inf, []), (3, 1.0, [])], False, [3], [1.0], []),
        # The sum runs in source order from 0.0.
        ([(5, 1e16, []), (5, -1e16, []), (5, 1.0, [])], False, [5], [1.0], []),
        ([(5, 1e16, []), (5, 1.0, []), (5, -1e16, [])], False, [], [], []),
        # Matrix terms (negative indexes) come first.
        ([(0, 1.0, []), (-2, 1.0, []), (-1, 2.0, [])], False, [-2, -1, 0], [1.0, 2.0, 1.0], []),
    ],
)
def test_merge_cases(element, coded, nidxs, cof, code):
    out = run_merge([element], coded)
    assert out["nidxs"] == nidxs
    assert out["cof"] == cof
    if coded:
        assert [atom for p in out["programs"] for atom in p] == code
    assert out["ptr"] == [0, len(nidxs)]


def test_coded_single_member_sum_starts_from_positive_zero():
    out = run_merge([[(1, -0.0, [(1, 0.0)])]], coded=True)
    assert out["cof"] == [0.0] and not math.copysign(1.0, out["cof"][0]) < 0


@pytest.mark.parametrize("nelem", [0, -1])
def test_merge_build_writes_slot_zero_whatever_nelem(nelem):
    ws = WorkStacks()
    assert call(401, cconst=0, code=0, codepos=4, codeptr=0, cof=0, ncodeatom=1, nelem=nelem, nidxs=0, nterms=7,
                perm=0, ptr=0, rcconst=0, rcode=0, rcodeptr=10, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
                rncodeatom=3, rnidxs=0, rptr=20, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32) == (4, 7)
    assert ws.ri32[20] == 0 and ws.ri32[10] == 0
    assert np.sum(ws.ri32 != I32_FILL) == 2
    # No code pointer slot 0 for an uncoded result.
    ws = WorkStacks()
    call(401, cconst=0, code=0, codepos=0, codeptr=0, cof=0, ncodeatom=0, nelem=nelem, nidxs=0, nterms=0, perm=0,
         ptr=0, rcconst=0, rcode=0, rcodeptr=10, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rncodeatom=0,
         rnidxs=0, rptr=20, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    assert ws.ri32[20] == 0 and np.sum(ws.ri32 != I32_FILL) == 1
    assert call(397, cof=0, ncodeatom=1, nelem=nelem, nidxs=0, perm=0, ptr=0, rncodeatom=3, rnnz=4, wf64=None,
                wi32=None, wi64=None, xi32=None) == (3, 4)


def test_merge_after_the_real_sort_gives_a_strictly_sorted_record():
    rng = np.random.default_rng(5)
    elements = [rng.integers(-4, 4, n).tolist() for n in (0, 1, 2, 7, 12, 3)]
    elements += [rng.integers(INT64_MIN, INT64_MAX, 6, dtype=np.int64).tolist()]
    ws = WorkStacks(size=512)
    keys = [x for e in elements for x in e]
    cofs = rng.normal(size=len(keys)).tolist()
    rec = ws.w.put_record(shape=[len(elements)], ptr=pointers([len(e) for e in elements]), nidxs=keys, cof=cofs)
    perm = ws.x.reserve("i32", len(keys))
    xbuf = ws.x.reserve("i32", 24)
    call(392, nelem=rec.nelem, nidxs=rec.nidxs, perm=perm, ptr=rec.ptr, wi32=ws.wi32, wi64=ws.wi64, xbuf=xbuf,
         xi32=ws.xi32)
    rptr, rnidxs, rcof = ws.r.reserve("i32", 8), ws.r.reserve("i64", len(keys)), ws.r.reserve("f64", len(keys))
    _, nt = call(401, cconst=0, code=0, codepos=0, codeptr=0, cof=rec.cof, ncodeatom=0, nelem=rec.nelem,
                 nidxs=rec.nidxs, nterms=0, perm=perm, ptr=rec.ptr, rcconst=0, rcode=0, rcodeptr=0, rcof=rcof,
                 rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64, rncodeatom=0, rnidxs=rnidxs, rptr=rptr, wf64=ws.wf64,
                 wi32=ws.wi32, wi64=ws.wi64, xi32=ws.xi32)
    assert call(394, issorted=1, nelem=rec.nelem, nidxs=rnidxs, ptr=rptr, wi32=ws.ri32, wi64=ws.ri64) is True
    # Same per-variable sums as a dense numpy accumulation of each element.
    start = 0
    for i, e in enumerate(elements):
        got = dict(zip(ws.ri64[rnidxs + ws.ri32[rptr + i] : rnidxs + ws.ri32[rptr + i + 1]].tolist(),
                       ws.rf64[rcof + ws.ri32[rptr + i] : rcof + ws.ri32[rptr + i + 1]].tolist()))
        u, inv = np.unique(np.asarray(e, np.int64), return_inverse=True)
        sums = np.zeros(len(u))
        np.add.at(sums, inv, cofs[start : start + len(e)])
        assert got.keys() == set(u.tolist())
        np.testing.assert_allclose([got[x] for x in u.tolist()], sums, rtol=1e-12)
        start += len(e)
