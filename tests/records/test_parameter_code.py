"""Builders of parameter code: a parameter as a record (_c_closure_320) and
the product-term code of parameter products (_c_closure_337, _c_closure_338)."""
from __future__ import annotations

import math

import numpy as np
import pytest

from support.kernel_signatures import call
from support.simplifier_programs import ADD, CONST, MUL, PARAM, evaluate
from support.stacks import F64_FILL, I32_FILL, I64_FILL, StackSet, WorkStacks, i32, i64

PVALUES = np.array([0.5, -1.25, 2.0, 3.5, -0.75, 1.5, 4.0, -2.5, 0.25, 1.75, -3.0])


def untouched(arr, fill, *keep):
    """Entries outside the given (pos, n) blocks still hold the filler."""
    mask = np.ones(len(arr), bool)
    for pos, n in keep:
        mask[pos : pos + max(n, 0)] = False
    return bool(np.all(arr[mask] == fill))


def program(ri32, rf64, rcode, rcconst, begin, end):
    return list(zip(ri32[rcode + begin : rcode + end].tolist(), rf64[rcconst + begin : rcconst + end].tolist()))


def value(prog):
    st = evaluate(prog, PVALUES).stack
    assert len(st) == 1
    return st[0]


# ------------------------------------------------------ parameter records


def call_320(r: StackSet, nelem, idx, shape, sp=None):
    nd = len(shape)
    pos = dict(
        rshape=r.reserve("i32", nd), rptr=r.reserve("i32", nelem + 1), rcodeptr=r.reserve("i32", nelem + 1),
        rcode=r.reserve("i32", nelem), rnidxs=r.reserve("i64", nelem), rsp=r.reserve("i64", nelem),
        rcof=r.reserve("f64", nelem), rcconst=r.reserve("f64", nelem))
    call(320, hassp=0 if sp is None else 1, nd=nd, nelem=nelem, nidxs=None if idx is None else i32(idx),
         rcconst=pos["rcconst"], rcode=pos["rcode"], rcodeptr=pos["rcodeptr"], rcof=pos["rcof"], rf64=r.f64,
         ri32=r.i32, ri64=r.i64, rnidxs=pos["rnidxs"], rptr=pos["rptr"], rshape=pos["rshape"], rsp=pos["rsp"],
         shape=None if shape is None else i32(shape), sp=None if sp is None else i64(sp))
    return pos


@pytest.mark.parametrize("sp", [None, [1, 6]], ids=["dense", "sparse"])
def test_parameter_record(sp):
    r = StackSet()
    p = call_320(r, 2, [4, 7], [2, 4] if sp else [2], sp)
    n = 2
    assert r.i32[p["rptr"] : p["rptr"] + 3].tolist() == [0, 1, 2]
    assert r.i32[p["rcodeptr"] : p["rcodeptr"] + 3].tolist() == [0, 1, 2]
    assert r.i64[p["rnidxs"] : p["rnidxs"] + n].tolist() == [0, 0]
    assert r.f64[p["rcof"] : p["rcof"] + n].tolist() == [0.0, 0.0]
    assert r.i32[p["rcode"] : p["rcode"] + n].tolist() == [1, 1]
    assert r.f64[p["rcconst"] : p["rcconst"] + n].tolist() == [4.0, 7.0]
    nd = 2 if sp else 1
    assert r.i32[p["rshape"] : p["rshape"] + nd].tolist() == ([2, 4] if sp else [2])
    assert untouched(r.i32, I32_FILL, (p["rptr"], 3), (p["rcodeptr"], 3), (p["rcode"], n), (p["rshape"], nd))
    assert untouched(r.f64, F64_FILL, (p["rcof"], n), (p["rcconst"], n))
    written64 = [(p["rnidxs"], n)] + ([(p["rsp"], n)] if sp else [])
    assert untouched(r.i64, I64_FILL, *written64)
    if sp:
        assert r.i64[p["rsp"] : p["rsp"] + n].tolist() == sp
    # by the coefficient rule element i is the value of parameter idx[i]
    for e, idx in enumerate([4, 7]):
        prog = program(r.i32, r.f64, p["rcode"], p["rcconst"], e, e + 1)
        assert r.f64[p["rcof"] + e] + value(prog) == PVALUES[idx]


@pytest.mark.parametrize("nelem", [0, -2])
def test_parameter_record_without_elements(nelem):
    r = StackSet()
    p = call_320(r, nelem, None, [3], sp=None)
    assert r.i32[p["rshape"]] == 3
    assert r.i32[p["rptr"]] == 0
    if nelem == 0:
        assert r.i32[p["rcodeptr"]] == 0
        keep = [(p["rshape"], 1), (p["rptr"], 1), (p["rcodeptr"], 1)]
    else:
        keep = [(p["rshape"], 1), (p["rptr"], 1)]
    assert untouched(r.i32, I32_FILL, *keep)
    assert untouched(r.f64, F64_FILL) and untouched(r.i64, I64_FILL)


# -------------------------------------------------- product-term code


def coded_operand(w: StackSet, cofs, programs):
    """Lays an element's terms out on the operand stacks: coefficients,
    code pointers and atoms (programs None: an uncoded operand)."""
    cof = w.put_f64(cofs)
    if programs is None:
        return dict(cof=cof, ptrcode=w.reserve("i32", 0), code=w.reserve("i32", 0), cconst=w.reserve("f64", 0),
                    ncodeatom=0)
    ptrs = [0]
    for p in programs:
        ptrs.append(ptrs[-1] + len(p))
    atoms = [a for p in programs for a in p]
    return dict(
        cof=cof,
        ptrcode=w.put_i32(ptrs),
        code=w.put_i32([op for op, _ in atoms]) if atoms else w.reserve("i32", 0),
        cconst=w.put_f64([c for _, c in atoms]) if atoms else w.reserve("f64", 0),
        ncodeatom=len(atoms),
    )


def product_code(cof, own, p, coded):
    out = [(CONST, cof)] + (list(own) + [(ADD, None)] if coded else []) + [(PARAM, float(p)), (MUL, None)]
    return out


def same_atoms(got, want):
    assert [op for op, _ in got] == [op for op, _ in want]
    for (_, g), (_, w) in zip(got, want):
        if w is not None:
            assert g == w
        else:
            assert g == F64_FILL  # the slots beside (3) and (5) are not written


OPERANDS = {
    "uncoded": ([2.0, 3.0], None),
    "coded": ([1.5, -2.0, 0.0], [[(PARAM, 2.0)], [(PARAM, 1.0), (CONST, 2.0), (MUL, 0.0)], [(CONST, 0.5)]]),
    "empty-program": ([1.0, 4.0], [[], [(PARAM, 3.0)]]),
}


@pytest.mark.parametrize("operand", OPERANDS)
def test_parameter_vector_times_element(operand):
    cofs, programs = OPERANDS[operand]
    ws = WorkStacks(512)
    op = coded_operand(ws.w, cofs, programs)
    params = [5, 0, 9]
    xparams = ws.x.put_i32(params)
    nnz = len(cofs)
    rnelem = len(params)
    rcodeptr = ws.r.reserve("i32", rnelem * nnz + 1)
    rcode = ws.r.reserve("i32", 100)
    rcconst = ws.r.reserve("f64", 100) + 7
    call(337, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=op["ncodeatom"], nnz=nnz, params=xparams,
         ptrcode=op["ptrcode"], rcconst=rcconst, rcode=rcode, rcodeptr=rcodeptr, rf64=ws.rf64, ri32=ws.ri32,
         rnelem=rnelem, wf64=ws.wf64, wi32=ws.wi32, xi32=ws.xi32)
    cp = ws.ri32[rcodeptr : rcodeptr + rnelem * nnz + 1].tolist()
    assert cp[0] == I32_FILL  # slot 0 is the host's
    start = 0
    coded = programs is not None
    for i, p in enumerate(params):
        for j in range(nnz):
            end = cp[1 + i * nnz + j]
            got = program(ws.ri32, ws.rf64, rcode, rcconst, start, end)
            own = programs[j] if coded else []
            same_atoms(got, product_code(cofs[j], own, p, coded))
            if own or not coded:  # a coded term without atoms gets no well-formed product
                own_value = value(own) if own else 0.0
                assert math.isclose(value(got), (cofs[j] + own_value) * PVALUES[p])
            start = end
    assert untouched(ws.ri32, I32_FILL, (rcodeptr + 1, rnelem * nnz), (rcode, start))
    assert untouched(ws.r.i64, I64_FILL)


def test_parameter_vector_times_element_uncoded_atom_count():
    ws = WorkStacks()
    op = coded_operand(ws.w, [2.0], None)
    xparams = ws.x.put_i32([1, 2])
    rcodeptr, rcode, rcconst = ws.r.reserve("i32", 3), ws.r.reserve("i32", 6), ws.r.reserve("f64", 6)
    call(337, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=0, nnz=1, params=xparams,
         ptrcode=op["ptrcode"], rcconst=rcconst, rcode=rcode, rcodeptr=rcodeptr, rf64=ws.rf64, ri32=ws.ri32, rnelem=2,
         wf64=ws.wf64, wi32=ws.wi32, xi32=ws.xi32)
    assert ws.ri32[rcodeptr : rcodeptr + 3].tolist() == [I32_FILL, 3, 6]
    assert ws.ri32[rcode : rcode + 6].tolist() == [2, 1, 5, 2, 1, 5]


@pytest.mark.parametrize("rnelem,nnz", [(0, 2), (-1, 2), (2, 0), (3, -1)])
def test_parameter_vector_times_element_writes_nothing_when_empty(rnelem, nnz):
    ws = WorkStacks()
    op = coded_operand(ws.w, [1.0, 2.0], [[(PARAM, 0.0)], [(PARAM, 1.0)]])
    xparams = ws.x.put_i32([1, 2, 3])
    call(337, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=op["ncodeatom"], nnz=nnz, params=xparams,
         ptrcode=op["ptrcode"], rcconst=10, rcode=20, rcodeptr=30, rf64=ws.rf64, ri32=ws.ri32, rnelem=rnelem,
         wf64=ws.wf64, wi32=ws.wi32, xi32=ws.xi32)
    assert untouched(ws.ri32, I32_FILL) and untouched(ws.rf64, F64_FILL)


def record_338(ws, cofs, programs, nidxs, ptr, shape, sp):
    w = ws.w
    op = coded_operand(w, cofs, programs)
    op.update(nidxs=w.put_i64(nidxs), ptr=w.put_i32(ptr), shape=w.put_i32(shape),
              sp=w.put_i64(sp) if sp else w.reserve("i64", 0))
    return op


@pytest.mark.parametrize("sparse", [False, True])
@pytest.mark.parametrize("operand", OPERANDS)
def test_expression_times_parameter(operand, sparse):
    cofs, programs = OPERANDS[operand]
    nnz = len(cofs)
    ws = WorkStacks(512)
    ptr = [0, 1, nnz]
    sp = [2, 5] if sparse else None
    op = record_338(ws, cofs, programs, [7, -3, 11][:nnz], ptr, [2, 3], sp)
    r = ws.r
    pos = dict(rcof=r.reserve("f64", nnz), rptr=r.reserve("i32", 3), rshape=r.reserve("i32", 2),
               rnidxs=r.reserve("i64", nnz), rsp=r.reserve("i64", 2), rcodeptr=r.reserve("i32", nnz + 1),
               rcode=r.reserve("i32", 40), rcconst=r.reserve("f64", 40) + 3)
    param = 6
    call(338, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=op["ncodeatom"], nidxs=op["nidxs"],
         nnz=nnz, param=param, ptr=op["ptr"], ptrcode=op["ptrcode"], rcconst=pos["rcconst"], rcode=pos["rcode"],
         rcodeptr=pos["rcodeptr"], rcof=pos["rcof"], rf64=ws.rf64, rhassp=int(sparse), ri32=ws.ri32, ri64=ws.ri64,
         rnd=2, rnelem=2, rnidxs=pos["rnidxs"], rnnz=nnz, rptr=pos["rptr"], rshape=pos["rshape"], rsp=pos["rsp"],
         shape=op["shape"], sp=op["sp"], wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert r.f64[pos["rcof"] : pos["rcof"] + nnz].tolist() == [0.0] * nnz
    assert r.i32[pos["rptr"] : pos["rptr"] + 3].tolist() == ptr
    assert r.i32[pos["rshape"] : pos["rshape"] + 2].tolist() == [2, 3]
    assert r.i64[pos["rnidxs"] : pos["rnidxs"] + nnz].tolist() == [7, -3, 11][:nnz]
    if sparse:
        assert r.i64[pos["rsp"] : pos["rsp"] + 2].tolist() == sp
    else:
        assert untouched(r.i64, I64_FILL, (pos["rnidxs"], nnz))
    cp = r.i32[pos["rcodeptr"] : pos["rcodeptr"] + nnz + 1].tolist()
    assert cp[0] == 0
    coded = programs is not None
    for t in range(nnz):
        got = program(r.i32, r.f64, pos["rcode"], pos["rcconst"], cp[t], cp[t + 1])
        own = programs[t] if coded else []
        same_atoms(got, product_code(cofs[t], own, param, coded))
        if own or not coded:
            own_value = value(own) if own else 0.0
            assert math.isclose(value(got), (cofs[t] + own_value) * PVALUES[param])
    assert cp[-1] == sum(3 + (len(p) + 1 if coded else 0) for p in (programs or [[]] * nnz))
    assert untouched(r.i32, I32_FILL, (pos["rptr"], 3), (pos["rshape"], 2), (pos["rcodeptr"], nnz + 1),
                     (pos["rcode"], cp[-1]))


def test_expression_times_parameter_examples():
    # uncoded (2.0, 3.0) times parameter 5, and a coded 1.5 + p2 times p9
    for cofs, programs, param, want, want_ptr in [
        ([2.0, 3.0], None, 5, [(2, 2.0), (1, 5.0), (5, None), (2, 3.0), (1, 5.0), (5, None)], [0, 3, 6]),
        ([1.5], [[(1, 2.0)]], 9, [(2, 1.5), (1, 2.0), (3, None), (1, 9.0), (5, None)], [0, 5]),
    ]:
        ws = WorkStacks()
        nnz = len(cofs)
        op = record_338(ws, cofs, programs, [1] * nnz, [0, nnz], [nnz], None)
        call(338, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=op["ncodeatom"], nidxs=op["nidxs"],
             nnz=nnz, param=param, ptr=op["ptr"], ptrcode=op["ptrcode"], rcconst=100, rcode=100, rcodeptr=80, rcof=60,
             rf64=ws.rf64, rhassp=0, ri32=ws.ri32, ri64=ws.ri64, rnd=1, rnelem=1, rnidxs=60, rnnz=nnz, rptr=40,
             rshape=50, rsp=0, shape=op["shape"], sp=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
        assert ws.ri32[80 : 80 + nnz + 1].tolist() == want_ptr
        same_atoms(program(ws.ri32, ws.rf64, 100, 100, 0, want_ptr[-1]), want)
        assert ws.rf64[60 : 60 + nnz].tolist() == [0.0] * nnz


def test_expression_times_parameter_zeroes_rnnz_coefficients():
    # rnnz, not nnz, counts the zeroed coefficients; no terms: only codeptr[0]
    ws = WorkStacks()
    op = record_338(ws, [], None, [], [0], [], None)
    call(338, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=0, nidxs=op["nidxs"], nnz=0, param=3,
         ptr=op["ptr"], ptrcode=op["ptrcode"], rcconst=100, rcode=100, rcodeptr=80, rcof=60, rf64=ws.rf64, rhassp=0,
         ri32=ws.ri32, ri64=ws.ri64, rnd=0, rnelem=0, rnidxs=60, rnnz=4, rptr=40, rshape=50, rsp=0, shape=op["shape"],
         sp=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
    assert ws.rf64[60:64].tolist() == [0.0] * 4
    assert untouched(ws.rf64, F64_FILL, (60, 4))
    assert ws.ri32[40] == 0 and ws.ri32[80] == 0
    assert untouched(ws.ri32, I32_FILL, (40, 1), (80, 1))


def test_parameter_vector_index_read_when_its_atom_is_written():
    # The host passes one int32 array as ri32 and xi32.  The code of element
    # 1 starts on the slot of its own parameter index: its (2) atom lands
    # there before the (1, p) atom reads the index, which is then 2.
    a = np.full(16, I32_FILL, np.int32)
    params = 6
    a[params : params + 2] = [4, 9]
    rf64 = np.full(16, F64_FILL)
    wf64 = np.array([1.5])
    wi32 = np.zeros(2, np.int32)
    rcode = params - 2
    call(337, cconst=0, code=0, cof=0, ncodeatom=0, nnz=1, params=params, ptrcode=0, rcconst=0, rcode=rcode,
         rcodeptr=12, rf64=rf64, ri32=a, rnelem=2, wf64=wf64, wi32=wi32, xi32=a)
    assert a[rcode : rcode + 6].tolist() == [2, 1, 5, 2, 1, 5]
    assert rf64[:6].tolist()[::3] == [1.5, 1.5]
    assert [rf64[1], rf64[4]] == [4.0, 2.0]
    assert a[13:15].tolist() == [3, 6]


@pytest.mark.parametrize("ncodeatom", [-1, 0, 2])
def test_coded_flag_of_the_two_products(ncodeatom):
    # the vector product copies the operand's atoms for any nonzero atom
    # count, the expression product only for a positive one
    cofs, programs = [1.0], [[(PARAM, 3.0), (CONST, 2.0)]]
    for number in (337, 338):
        ws = WorkStacks(256)
        op = coded_operand(ws.w, cofs, programs)
        if number == 337:
            xparams = ws.x.put_i32([5])
            call(337, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=ncodeatom, nnz=1, params=xparams,
                 ptrcode=op["ptrcode"], rcconst=100, rcode=100, rcodeptr=80, rf64=ws.rf64, ri32=ws.ri32, rnelem=1,
                 wf64=ws.wf64, wi32=ws.wi32, xi32=ws.xi32)
            coded = ncodeatom != 0
        else:
            op.update(nidxs=ws.w.put_i64([1]), ptr=ws.w.put_i32([0, 1]), shape=ws.w.put_i32([1]))
            call(338, cconst=op["cconst"], code=op["code"], cof=op["cof"], ncodeatom=ncodeatom, nidxs=op["nidxs"],
                 nnz=1, param=5, ptr=op["ptr"], ptrcode=op["ptrcode"], rcconst=100, rcode=100, rcodeptr=80, rcof=60,
                 rf64=ws.rf64, rhassp=0, ri32=ws.ri32, ri64=ws.ri64, rnd=1, rnelem=1, rnidxs=60, rnnz=1, rptr=40,
                 rshape=50, rsp=0, shape=op["shape"], sp=0, wf64=ws.wf64, wi32=ws.wi32, wi64=ws.wi64)
            coded = ncodeatom > 0
        end = int(ws.ri32[81])
        got = program(ws.ri32, ws.rf64, 100, 100, 0, end)
        same_atoms(got, product_code(1.0, programs[0], 5, coded))
