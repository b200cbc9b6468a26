"""Result transfers (_c_closure_384, 385, 388, 389), the shape size test
(_c_closure_387) and zero-term dropping (_c_closure_386 size pass,
_c_closure_390 build pass), also after the code simplifier."""
from __future__ import annotations

import math
import random

import numpy as np
import pytest

from support.kernel_signatures import call
from support.simplifier_programs import CONST, PARAM, ZERO, ProgramGenerator, evaluate
from support.stacks import F64_FILL, I32_FILL, I64_FILL, StackSet, WorkStacks

NAN = math.nan
PVALUES = np.array([0.7, -1.3, 1.9, -0.6])


def untouched(arr, fill, *keep):
    mask = np.ones(len(arr), bool)
    for pos, n in keep:
        mask[pos : pos + max(n, 0)] = False
    return bool(np.all(arr[mask] == fill))


# ------------------------------------------------------------- transfers


@pytest.mark.parametrize("nnz", [3, 0, -1])
def test_coefficient_transfer(nnz):
    ws = WorkStacks()
    src = ws.w.put_f64([1.5, -0.0, NAN])
    call(384, cof=src, nnz=nnz, rcof=20, rf64=ws.rf64, wf64=ws.wf64)
    n = max(nnz, 0)
    got = ws.rf64[20 : 20 + n]
    np.testing.assert_array_equal(got, ws.wf64[src : src + n])
    assert untouched(ws.rf64, F64_FILL, (20, n))


def test_coefficient_transfer_through_strided_views():
    base = np.full(40, F64_FILL)
    rf64 = base[::2]
    wf64 = np.arange(30.0)[::-3]  # 29, 26, 23, ...: a negative stride
    call(384, cof=1, nnz=4, rcof=2, rf64=rf64, wf64=wf64)
    assert rf64[2:6].tolist() == wf64[1:5].tolist() == [26.0, 23.0, 20.0, 17.0]
    assert np.all(base[1::2] == F64_FILL)


@pytest.mark.parametrize("hassp,nelem,written", [(1, 3, 3), (1, 0, 0), (1, -2, 0), (0, 3, 0)])
def test_sparsity_transfer(hassp, nelem, written):
    ws = WorkStacks()
    sp = ws.w.put_i64([2, 5, 9])
    call(385, hassp=hassp, nelem=nelem, ri64=ws.ri64, rsp=10, sp=sp, wi64=ws.wi64)
    assert ws.ri64[10 : 10 + written].tolist() == [2, 5, 9][:written]
    assert untouched(ws.ri64, I64_FILL, (10, written))


def test_sparsity_transfer_unflagged_accepts_absent_arrays():
    assert call(385, hassp=0, nelem=5, ri64=None, rsp=0, sp=0, wi64=None) is None


SIZE_TESTS = [
    # shape, prodmax, result
    ([3, 4], 11, True),
    ([3, 4], 12, False),
    ([3, 0, 5], 0, False),
    ([3, 0, 5], 2**31 - 1, False),
    ([], -1, True),
    ([], 1, False),
    ([], 0, True),
    # 64-bit products: 2^32 is not 0, and (2^16)^4 wraps to 0
    ([65536, 65536], 2**31 - 1, True),
    ([65536] * 4, 0, False),
    ([65536] * 4, -1, True),
    ([-2, 3], -7, True),
    ([-2, 3], -6, False),
    ([2**31 - 1, 2**31 - 1], 2**31 - 1, True),
]


@pytest.mark.parametrize("shape,prodmax,want", SIZE_TESTS)
def test_shape_size_test(shape, prodmax, want):
    w = StackSet()
    pos = w.put_i32(shape) if shape else 5
    got = call(387, nd=len(shape), ok=0, prodmax=prodmax, shape=pos, wi32=w.i32)
    assert got is want


def test_shape_size_test_ignores_ok_and_negative_nd():
    w = StackSet()
    pos = w.put_i32([0])
    assert call(387, nd=-1, ok=1, prodmax=0, shape=pos, wi32=w.i32) is True  # no axes: the product is 1
    assert call(387, nd=1, ok=1, prodmax=0, shape=pos, wi32=w.i32) is False


@pytest.mark.parametrize("nd", [3, 0, -1])
def test_int32_block_transfer(nd):
    ws = WorkStacks()
    src = ws.w.put_i32([4, -1, 7])
    call(388, nd=nd, ri32=ws.ri32, rshape=30, shape=src, wi32=ws.wi32)
    n = max(nd, 0)
    assert ws.ri32[30 : 30 + n].tolist() == [4, -1, 7][:n]
    assert untouched(ws.ri32, I32_FILL, (30, n))


def test_uncoded_record_transfer():
    ws = WorkStacks()
    nidxs = ws.w.put_i64([5, -2, 8])
    cof = ws.w.put_f64([1.0, 2.5, -3.0])
    ptr = ws.r.put_i32([0, 2, 3])
    sp = ws.r.put_i64([1, 4])
    call(389, cof=cof, hassp=1, nelem=2, nidxs=nidxs, nnz=3, ptr=ptr, rcof=100, rf64=ws.rf64, ri32=ws.ri32,
         ri64=ws.ri64, rnidxs=100, rptr=100, rsp=120, sp=sp, wf64=ws.wf64, wi64=ws.wi64)
    assert ws.ri64[100:103].tolist() == [5, -2, 8]
    assert ws.rf64[100:103].tolist() == [1.0, 2.5, -3.0]
    assert ws.ri32[100:103].tolist() == [0, 2, 3]
    assert ws.ri64[120:122].tolist() == [1, 4]
    assert untouched(ws.rf64, F64_FILL, (100, 3))
    assert untouched(ws.ri32, I32_FILL, (ptr, 3), (100, 3))
    assert untouched(ws.ri64, I64_FILL, (sp, 2), (100, 3), (120, 2))


@pytest.mark.parametrize("shift", [1, -1, 0])
def test_uncoded_record_transfer_moves_overlapping_pieces_entry_by_entry(shift):
    # Both moves stay within one result array and go in ascending order, each
    # entry read just before it is written: moving up by one repeats the
    # first entry, moving down by one shifts.
    ws = WorkStacks()
    ptr = ws.r.put_i32([0, 2, 3, 7])
    sp = ws.r.put_i64([1, 4, 6])
    old_ptr, old_sp = [0, 2, 3, 7], [1, 4, 6]
    call(389, cof=0, hassp=1, nelem=3, nidxs=0, nnz=0, ptr=ptr, rcof=0, rf64=ws.rf64, ri32=ws.ri32, ri64=ws.ri64,
         rnidxs=0, rptr=ptr + shift, rsp=sp + shift, sp=sp, wf64=ws.wf64, wi64=ws.wi64)
    if shift == 1:
        assert ws.ri32[ptr : ptr + 5].tolist() == [0] * 5
        assert ws.ri64[sp : sp + 4].tolist() == [1] * 4
    elif shift == -1:
        assert ws.ri32[ptr - 1 : ptr + 4].tolist() == old_ptr[:] + [7]
        assert ws.ri64[sp - 1 : sp + 3].tolist() == old_sp + [6]
    else:
        assert ws.ri32[ptr : ptr + 4].tolist() == old_ptr
    assert untouched(ws.rf64, F64_FILL)  # nnz = 0: no coefficient moved


@pytest.mark.parametrize("nelem,nptr", [(0, 1), (-1, 0)])
def test_uncoded_record_transfer_without_elements(nelem, nptr):
    ws = WorkStacks()
    ptr = ws.r.put_i32([0])
    call(389, cof=0, hassp=1, nelem=nelem, nidxs=0, nnz=0, ptr=ptr, rcof=0, rf64=None, ri32=ws.ri32, ri64=ws.ri64,
         rnidxs=0, rptr=50, rsp=60, sp=0, wf64=None, wi64=None)
    assert ws.ri32[50 : 50 + nptr].tolist() == [0] * nptr
    assert untouched(ws.ri32, I32_FILL, (ptr, 1), (50, nptr))
    assert untouched(ws.ri64, I64_FILL)


# ----------------------------------------------------- zero-term dropping


class DropCase:
    """A source record for zero-term dropping: element pointers, indexes,
    sparsity and coefficients on the operand stacks, simplified-code layout
    (code pointers, opcodes on xi32, constants on xf64) on the scratch
    stacks."""

    def __init__(self, elements, sparse=True, ws=None):
        # elements: list of lists of (cof, program)
        self.ws = ws or WorkStacks(1024)
        w, x = self.ws.w, self.ws.x
        self.elements = elements
        terms = [t for e in elements for t in e]
        self.terms = terms
        ptr = [0]
        for e in elements:
            ptr.append(ptr[-1] + len(e))
        self.nelem = len(elements)
        self.ptr = w.put_i32(ptr)
        self.nidxs = w.put_i64([100 + t for t in range(len(terms))]) if terms else w.reserve("i64", 0)
        self.sp_values = [3 * e + 1 for e in range(self.nelem)]
        self.sp = w.put_i64(self.sp_values) if self.nelem else w.reserve("i64", 0)
        self.cof = w.put_f64([c for c, _ in terms]) if terms else w.reserve("f64", 0)
        cp = [0]
        for _, p in terms:
            cp.append(cp[-1] + len(p))
        atoms = [a for _, p in terms for a in p]
        self.xcodeptr = x.put_i32(cp)
        # one more atom after the last program, for an empty program at the end
        self.xcode = x.put_i32([op for op, _ in atoms] + [ZERO])
        self.xcconst = x.put_f64([c for _, c in atoms] + [0.0])
        self.sparse = sparse

    def size(self, atoms=0, elems=0, nterms=0):
        ws = self.ws
        return call(386, cof=self.cof, nelem=self.nelem, ptr=self.ptr, rncodeatom=atoms, rnelem=elems, rnnz=nterms,
                    wf64=ws.wf64, wi32=ws.wi32, xcode=self.xcode, xcodeptr=self.xcodeptr, xi32=ws.xi32)

    def build(self, atoms=0, elems=0, nterms=0, pos=None):
        ws = self.ws
        r = ws.r
        self.pos = pos or dict(rptr=r.reserve("i32", 40), rsp=r.reserve("i64", 40), rnidxs=r.reserve("i64", 60),
                               rcof=r.reserve("f64", 60), rcodeptr=r.reserve("i32", 60),
                               rcode=r.reserve("i32", 200), rcconst=r.reserve("f64", 200) + 5)
        p = self.pos
        return call(390, atoms=atoms, cof=self.cof, elems=elems, nelem=self.nelem, nidxs=self.nidxs, nterms=nterms,
                    ptr=self.ptr, rcconst=p["rcconst"], rcode=p["rcode"], rcodeptr=p["rcodeptr"], rcof=p["rcof"],
                    rf64=ws.rf64, rhassp=int(self.sparse), ri32=ws.ri32, ri64=ws.ri64, rnidxs=p["rnidxs"],
                    rptr=p["rptr"], rsp=p["rsp"], sp=self.sp, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
                    xcconst=self.xcconst, xcode=self.xcode, xcodeptr=self.xcodeptr, xf64=ws.xf64, xi32=ws.xi32)

    def result(self, atoms0, elems0, nterms0, counters):
        """The written record as (sp, [[(nidx, cof, program), ...], ...])."""
        atoms, elems, nterms = counters
        r, p = self.ws.r, self.pos
        ends = r.i32[p["rptr"] + elems0 + 1 : p["rptr"] + elems + 1].tolist()
        cps = r.i32[p["rcodeptr"] + nterms0 + 1 : p["rcodeptr"] + nterms + 1].tolist()
        out, t, a = [], nterms0, atoms0
        for end in ends:
            el = []
            while t < end:
                e = cps[t - nterms0]
                prog = list(zip(r.i32[p["rcode"] + a : p["rcode"] + e].tolist(),
                                r.f64[p["rcconst"] + a : p["rcconst"] + e].tolist()))
                el.append((int(r.i64[p["rnidxs"] + t]), float(r.f64[p["rcof"] + t]), prog))
                a, t = e, t + 1
            out.append(el)
        sp = r.i64[p["rsp"] + elems0 : p["rsp"] + elems].tolist()
        return sp, out


def kept(cof, program):
    """The keep rule: what a term keeps, or None when it is dropped."""
    if cof < 0 or cof > 0:
        return cof, program[:1]
    if len(program) >= 2 or (program[:1] and program[0][0] != ZERO):
        return 0.0, program
    return None


def expected(case):
    sp, out = [], []
    t = 0
    for e, terms in enumerate(case.elements):
        el = []
        for cof, prog in terms:
            kk = kept(cof, prog)
            if kk is not None:
                el.append((100 + t, kk[0], kk[1]))
            t += 1
        if el:
            out.append(el)
            sp.append(case.sp_values[e])
    return sp, out


M = [(ZERO, 0.0)]
PP = [(PARAM, 1.0), (CONST, 2.0), (5, 0.0)]
KEEP_RULE_ELEMENTS = [
    [(1.5, M), (0.0, M), (-0.0, M), (NAN, M)],  # only the first is kept
    [(0.0, M), (NAN, M)],  # falls empty
    [],  # had no terms
    [(0.0, PP), (NAN, [(PARAM, 0.0)]), (2.0, PP)],  # zero (NaN) cof keeps the program; nonzero its first atom
    [(-0.0, [(CONST, 4.0)]), (0.0, [(PARAM, 2.0), (ZERO, 0.0)])],  # lone non-marker atom, marker not first
]


@pytest.mark.parametrize("sparse", [True, False])
def test_keep_rule(sparse):
    case = DropCase(KEEP_RULE_ELEMENTS, sparse=sparse)
    sizes = case.size()
    counters = case.build()
    assert counters == sizes == (1 + 3 + 1 + 1 + 1 + 2, 3, 1 + 3 + 2)
    sp, out = case.result(0, 0, 0, counters)
    want_sp, want = expected(case)
    assert out == want
    assert out[0] == [(100, 1.5, M)]
    assert out[1] == [(106, 0.0, PP), (107, 0.0, [(PARAM, 0.0)]), (108, 2.0, PP[:1])]
    r, p = case.ws.r, case.pos
    assert r.i32[p["rptr"]] == I32_FILL and r.i32[p["rcodeptr"]] == I32_FILL  # the host's slots
    if sparse:
        assert sp == want_sp == [1, 10, 13]
    else:
        assert untouched(r.i64, I64_FILL, (p["rnidxs"], counters[2]))


def test_counters_append_behind_earlier_content():
    case = DropCase(KEEP_RULE_ELEMENTS)
    a0, e0, t0 = 7, 2, 5
    sizes = case.size(a0, e0, t0)
    counters = case.build(a0, e0, t0)
    assert sizes == counters == (a0 + 9, e0 + 3, t0 + 6)
    sp, out = case.result(a0, e0, t0, counters)
    assert (sp, out) == expected(case)
    r, p = case.ws.r, case.pos
    assert untouched(r.i32[p["rptr"] : p["rptr"] + e0 + 1], I32_FILL)
    assert untouched(r.i32[p["rcodeptr"] : p["rcodeptr"] + t0 + 1], I32_FILL)
    assert untouched(r.i32[p["rcode"] : p["rcode"] + a0], I32_FILL)
    assert untouched(r.f64[p["rcof"] : p["rcof"] + t0], F64_FILL)


def test_empty_programs_count_one_atom_and_get_none():
    # Not simplified code: a zero-cof term without atoms is kept (the atom
    # after it decides, here a zero marker is not at its own start) and the
    # size pass counts one atom that the build pass does not write.
    case = DropCase([[(0.0, []), (0.0, [(PARAM, 0.0)])]])
    case.ws.xi32[case.xcode] = PARAM  # the opcode at the empty program's start
    assert case.size() == (2, 1, 2)
    counters = case.build()
    assert counters == (1, 1, 2)
    sp, out = case.result(0, 0, 0, counters)
    assert out == [[(100, 0.0, []), (101, 0.0, [(PARAM, 0.0)])]]


def test_empty_program_dropped_when_a_marker_stands_at_its_start():
    case = DropCase([[(0.0, []), (0.0, M)]])
    # the empty program starts where the next term's marker is
    assert case.size() == (0, 0, 0)
    assert case.build() == (0, 0, 0)
    assert untouched(case.ws.ri32, I32_FILL) and untouched(case.ws.ri64, I64_FILL)


@pytest.mark.parametrize("nelem", [0, -1])
def test_dropping_without_elements(nelem):
    case = DropCase([[(1.0, M)]])
    case.nelem = nelem
    assert case.size(3, 4, 5) == (3, 4, 5)
    assert case.build(3, 4, 5) == (3, 4, 5)
    assert untouched(case.ws.ri32, I32_FILL) and untouched(case.ws.rf64, F64_FILL)


def test_only_element_without_terms_is_dropped():
    case = DropCase([[]])
    assert case.size() == (0, 0, 0) == case.build()
    assert untouched(case.ws.ri64, I64_FILL)


def term_value(cof, program):
    if program == M:
        return cof
    st = evaluate(program, PVALUES).stack
    assert len(st) == 1
    return cof + st[0]


@pytest.mark.parametrize("seed", range(6))
def test_simplify_then_drop_keeps_every_coefficient(seed):
    # A coded record is simplified into the scratch stacks and then dropped:
    # every term's coefficient by the coefficient rule survives, terms whose
    # value folded to zero go, and so do the elements they leave empty.
    rng = random.Random(seed)
    gen = ProgramGenerator(seed + 40)
    elements = []
    for _ in range(rng.randint(1, 7)):
        terms = []
        for _ in range(rng.randint(0, 4)):
            u = rng.random()
            if u < 0.3:
                prog = [(CONST, rng.choice([0.0, 1.0, -2.0])), (PARAM, 0.0), (5, 0.0)]
            elif u < 0.45:
                prog = [(CONST, 0.0)]
            else:
                prog = gen.valid(rng.randint(1, 4))
                while not evaluate(prog, PVALUES).finite:
                    prog = gen.valid(rng.randint(1, 4))
            terms.append((rng.choice([0.0, 0.0, 1.0, -0.5]), prog))
        elements.append(terms)
    ws = WorkStacks(4096)
    w, x = ws.w, ws.x
    terms = [t for e in elements for t in e]
    nnz = len(terms)
    ptr = [0]
    for e in elements:
        ptr.append(ptr[-1] + len(e))
    cp = [0]
    for _, p in terms:
        cp.append(cp[-1] + len(p))
    atoms = [a for _, p in terms for a in p]
    src = dict(ptr=w.put_i32(ptr), nidxs=w.put_i64(list(range(100, 100 + nnz)) or [0]),
               sp=w.put_i64([2 * e for e in range(len(elements))]), cof=w.put_f64([c for c, _ in terms] or [0.0]),
               codeptr=w.put_i32(cp), code=w.put_i32([o for o, _ in atoms] or [0]),
               cconst=w.put_f64([c for _, c in atoms] or [0.0]))
    before = [term_value(c, p) for c, p in terms]
    A = max((len(p) for _, p in terms), default=0)
    node = dict(treeop=x.reserve("i32", 2 * A), childptr=x.reserve("i32", 2 * A + 1),
                childlist=x.reserve("i32", 2 * A), stack=x.reserve("i32", A), treeconst=x.reserve("f64", 2 * A))
    xcodeptr = x.reserve("i32", nnz + 1)
    xcode = x.reserve("i32", len(atoms) + 2 * nnz)
    xcconst = x.reserve("f64", len(atoms) + 2 * nnz)
    ws.xi32[xcodeptr] = 0  # the host's slot 0
    end, error, _, _ = call(380, childlist=node["childlist"], childptr=node["childptr"], code=ws.wi32,
                            code_base=src["code"], code_consts=ws.wf64, code_consts_base=src["cconst"], end=0,
                            error=-1, fixterm=ws.wf64, fixterm_base=src["cof"], nnz=nnz, ptr=ws.wi32,
                            ptr_base=src["codeptr"], stack=node["stack"], stackdepth=0, target_code=ws.xi32,
                            target_code_base=xcode, target_const=ws.xf64, target_const_base=xcconst,
                            target_ptr=ws.xi32, target_ptr_base=xcodeptr, treeconst=node["treeconst"],
                            treeop=node["treeop"], treesize=0, xf64=ws.xf64, xi32=ws.xi32)
    assert error == -1
    sizes = call(386, cof=src["cof"], nelem=len(elements), ptr=src["ptr"], rncodeatom=0, rnelem=0, rnnz=0,
                 wf64=ws.wf64, wi32=ws.wi32, xcode=xcode, xcodeptr=xcodeptr, xi32=ws.xi32)
    r = ws.r
    pos = dict(rptr=r.reserve("i32", len(elements) + 1), rsp=r.reserve("i64", len(elements)),
               rnidxs=r.reserve("i64", nnz), rcof=r.reserve("f64", nnz), rcodeptr=r.reserve("i32", nnz + 1),
               rcode=r.reserve("i32", sizes[0]), rcconst=r.reserve("f64", sizes[0]))
    ws.ri32[pos["rptr"]] = 0
    ws.ri32[pos["rcodeptr"]] = 0
    counters = call(390, atoms=0, cof=src["cof"], elems=0, nelem=len(elements), nidxs=src["nidxs"], nterms=0,
                    ptr=src["ptr"], rcconst=pos["rcconst"], rcode=pos["rcode"], rcodeptr=pos["rcodeptr"],
                    rcof=pos["rcof"], rf64=ws.rf64, rhassp=1, ri32=ws.ri32, ri64=ws.ri64, rnidxs=pos["rnidxs"],
                    rptr=pos["rptr"], rsp=pos["rsp"], sp=src["sp"], wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64,
                    xcconst=xcconst, xcode=xcode, xcodeptr=xcodeptr, xf64=ws.xf64, xi32=ws.xi32)
    assert counters == sizes
    # read the result back
    rptr = ws.ri32[pos["rptr"] : pos["rptr"] + counters[1] + 1].tolist()
    rcp = ws.ri32[pos["rcodeptr"] : pos["rcodeptr"] + counters[2] + 1].tolist()
    got = {}
    for t in range(counters[2]):
        prog = list(zip(ws.ri32[pos["rcode"] + rcp[t] : pos["rcode"] + rcp[t + 1]].tolist(),
                        ws.rf64[pos["rcconst"] + rcp[t] : pos["rcconst"] + rcp[t + 1]].tolist()))
        nidx = int(ws.ri64[pos["rnidxs"] + t])
        got[nidx - 100] = term_value(float(ws.rf64[pos["rcof"] + t]), prog)
        assert prog == M or ws.rf64[pos["rcof"] + t] == 0.0
    for t, v in enumerate(before):
        if t in got:
            assert math.isclose(got[t], v, rel_tol=1e-9, abs_tol=1e-9), (terms[t], got[t], v)
        else:
            assert abs(v) < 1e-12, terms[t]  # only terms of value zero go
    # elements: kept exactly when one of their terms is, with their flat index
    kept_elements = [e for e in range(len(elements)) if any(ptr[e] <= t < ptr[e + 1] for t in got)]
    assert ws.ri64[pos["rsp"] : pos["rsp"] + counters[1]].tolist() == [2 * e for e in kept_elements]
    assert rptr == [0] + list(np.cumsum([sum(ptr[e] <= t < ptr[e + 1] for t in got) for e in kept_elements]))


def test_dropping_through_reversed_views():
    # all stacks passed as negative-stride views give the same counters and
    # the same result as contiguous ones
    plain = DropCase(KEEP_RULE_ELEMENTS)
    want = (plain.size(), plain.build())
    case = DropCase(KEEP_RULE_ELEMENTS)
    for s in (case.ws.w, case.ws.r, case.ws.x):
        for name in ("i32", "i64", "f64"):
            setattr(s, name, getattr(s, name)[::-1].copy()[::-1])
    assert case.ws.ri32.strides[0] < 0
    assert (case.size(), case.build(pos=plain.pos)) == want
    for name in ("i32", "i64", "f64"):
        np.testing.assert_array_equal(getattr(case.ws.r, name), getattr(plain.ws.r, name))
