"""Expression records for the product and sum tests: the record fixture
(support.records: Rec, put, random_record), a small evaluator of parameter
code, coefficient matrices read from records, the result room a host
reserves, and constant matrices as row-major triplets.

A record's coefficient matrix has one row per flat position of its shape and
one column per variable; entry (f, v) is the sum of the coefficients of the
terms on variable v in the element at flat index f, a coded term's
coefficient being its cof plus the value of its program.
"""
from __future__ import annotations

import numpy as np
import scipy.sparse as sps

from support import opcodes
from support.kernel_signatures import call
from support.records import Rec, put, random_record  # the record fixture, used here and by the family tests
from support.stacks import F64_FILL, I32_FILL, I64_FILL, Record, StackSet


# ------------------------------------------------------------ parameter code

def evaluate_program(atoms, params) -> float:
    """Value of a postfix program of (opcode, constant) atoms."""
    return opcodes.value(atoms, params)


def term_values(rec: Rec, params=None) -> np.ndarray:
    """Each term's coefficient: cof, plus its program's value when coded."""
    values = np.asarray(rec.cof, np.float64).copy()
    if rec.coded:
        for t in range(rec.nnz):
            values[t] += evaluate_program(rec.program(t), params)
    return values


def coefficient_matrix(rec: Rec, nflat: int, nvars: int, params=None) -> np.ndarray:
    values = term_values(rec, params)
    flat = rec.flat()
    rows = np.repeat(flat, np.diff(np.asarray(rec.ptr, np.int64)))
    out = np.zeros((nflat, nvars))
    np.add.at(out, (rows, np.asarray(rec.nidxs, np.int64)), values)
    return out


# ------------------------------------------------------------ result terms

def assert_terms(R: Rec, x: int, want: list) -> None:
    """Element x of the result R holds exactly the terms `want`, in order:
    (variable, cof, program), the program None where the result is uncoded.
    A None constant in a program stands for a float the build leaves
    unwritten (the one beside the (5) of a scaling suffix)."""
    got = list(R.terms(x))
    assert len(got) == len(want)
    for t, (var, cof, program) in zip(got, want):
        assert R.nidxs[t] == var
        np.testing.assert_equal(R.cof[t], cof)
        if program is not None:
            atoms = R.program(t)
            assert [op for op, _ in atoms] == [op for op, _ in program]
            for (_, const), (_, expected) in zip(atoms, program):
                if expected is None:
                    assert const == F64_FILL
                else:
                    np.testing.assert_equal(const, expected)


# ------------------------------------------------------------ merge walk

def merge_equal_keys(i, i1, j, j1, key_i, key_j, match) -> bool:
    """The merge of two ascending key runs [i, i1) and [j, j1) that the
    literal product walks use: match(i, j) for every pair of equal keys, both
    sides advancing past it; True when any pair matched.  A model of the
    kernels' step (it follows their order of comparisons), for testing a
    faster walk against the literal one, not an independent reference."""
    if i >= i1 or j >= j1:
        return False
    matched = False
    a, b = key_i(i), key_j(j)
    while True:
        while a < b:
            i += 1
            if i == i1:
                return matched
            a = key_i(i)
        while b < a:
            j += 1
            if j == j1:
                return matched
            b = key_j(j)
        if a == b:
            match(i, j)
            matched = True
            i += 1
            if i == i1:
                return matched
            j += 1
            if j == j1:
                return matched
            a, b = key_i(i), key_j(j)


# ------------------------------------------------------------ layout

def stack_size(*recs: Rec, extra: int = 0) -> int:
    """A stack size large enough for the records and `extra` more entries."""
    total = sum(len(r.ptr) + r.nnz + r.ncodeatom * 2 + len(r.shape) + r.nelem for r in recs)
    return 4 * total + extra + 64


def load_variable(stack: StackSet, nativeidxs, sparsity=None, shape=()) -> tuple[Record, Rec]:
    """A variable view loaded onto a stack set by the record loader: one term
    per stored element with coefficient 1.0."""
    nativeidxs = np.asarray(nativeidxs, np.int64)
    n = len(nativeidxs)
    hassp = sparsity is not None
    rec = Record(nd=len(shape), nelem=n, nnz=n, ncodeatom=0, hassp=int(hassp))
    rec.ptr = stack.reserve("i32", n + 1)
    rec.nidxs = stack.reserve("i64", n)
    rec.cof = stack.reserve("f64", n)
    rec.sp = stack.reserve("i64", n) if hassp else 0
    sparsity = np.asarray(sparsity, np.int64) if hassp else None
    call(145, cof=rec.cof, hassp=int(hassp), nativeidxs=nativeidxs, nidxs=rec.nidxs, nnz=n, ptr=rec.ptr,
         rf64=stack.f64, ri32=stack.i32, ri64=stack.i64, sp=rec.sp, sparsity=sparsity)
    return rec, read(stack, rec, shape)


def read(stack: StackSet, rec: Record, shape=()) -> Rec:
    """The pieces of a record on a stack set."""
    out = Rec(
        list(shape),
        stack.i32[rec.ptr : rec.ptr + rec.nelem + 1].copy(),
        stack.i64[rec.nidxs : rec.nidxs + rec.nnz].copy(),
        stack.f64[rec.cof : rec.cof + rec.nnz].copy(),
    )
    if rec.hassp:
        out.sp = stack.i64[rec.sp : rec.sp + rec.nelem].copy()
    if rec.ncodeatom > 0:
        out.codeptr = stack.i32[rec.codeptr : rec.codeptr + rec.nnz + 1].copy()
        out.code = stack.i32[rec.code : rec.code + rec.ncodeatom].copy()
        out.cconst = stack.f64[rec.cconst : rec.cconst + rec.ncodeatom].copy()
    return out


# ------------------------------------------------------------ result room

def reserve_result(stack: StackSet, nelem: int, nnz: int, ncodeatom: int, coded: bool, hassp: bool = True,
                   elem0: int = 0, term0: int = 0, atom0: int = 0) -> Record:
    """Room for a result record of the counted size, as the host reserves it
    between a size and a build pass, with the slots before the first element
    and term written: an appending build starts at (elem0, term0, atom0)."""
    rec = Record(nd=2, nelem=elem0 + nelem, nnz=term0 + nnz, ncodeatom=atom0 + ncodeatom if coded else 0,
                 hassp=int(hassp))
    rec.ptr = stack.reserve("i32", rec.nelem + 1)
    stack.i32[rec.ptr + elem0] = term0
    if hassp:
        rec.sp = stack.reserve("i64", rec.nelem)
    rec.nidxs = stack.reserve("i64", rec.nnz)
    rec.cof = stack.reserve("f64", rec.nnz)
    if coded:
        rec.codeptr = stack.reserve("i32", rec.nnz + 1)
        stack.i32[rec.codeptr + term0] = atom0
        rec.code = stack.reserve("i32", atom0 + ncodeatom)
        rec.cconst = stack.reserve("f64", atom0 + ncodeatom)
    return rec


def snapshot(stack: StackSet):
    return stack.i32.copy(), stack.i64.copy(), stack.f64.view(np.int64).copy()


def changed_outside(stack: StackSet, before, rec: Record) -> dict:
    """Entries that changed since `before` outside the record's pieces."""
    i32, i64, f64 = before
    keep32 = np.zeros(len(i32), bool)
    keep64 = np.zeros(len(i64), bool)
    keepf = np.zeros(len(f64), bool)
    keep32[rec.ptr : rec.ptr + rec.nelem + 1] = True
    if rec.hassp:
        keep64[rec.sp : rec.sp + rec.nelem] = True
    keep64[rec.nidxs : rec.nidxs + rec.nnz] = True
    keepf[rec.cof : rec.cof + rec.nnz] = True
    if rec.ncodeatom > 0:
        keep32[rec.codeptr : rec.codeptr + rec.nnz + 1] = True
        keep32[rec.code : rec.code + rec.ncodeatom] = True
        keepf[rec.cconst : rec.cconst + rec.ncodeatom] = True
    return {
        "i32": np.flatnonzero((stack.i32 != i32) & ~keep32).tolist(),
        "i64": np.flatnonzero((stack.i64 != i64) & ~keep64).tolist(),
        "f64": np.flatnonzero((stack.f64.view(np.int64) != f64) & ~keepf).tolist(),
    }


def unwritten_result_slots(stack: StackSet, rec: Record, elem0: int = 0, term0: int = 0, atom0: int = 0) -> dict:
    """Slots of the reserved pieces that a build should have written but that
    still hold the filler (the float beside a (5) atom is left unwritten)."""
    out = {
        "ptr": np.flatnonzero(stack.i32[rec.ptr + elem0 + 1 : rec.ptr + rec.nelem + 1] == I32_FILL).tolist(),
        "nidxs": np.flatnonzero(stack.i64[rec.nidxs + term0 : rec.nidxs + rec.nnz] == I64_FILL).tolist(),
        "cof": np.flatnonzero(stack.f64[rec.cof + term0 : rec.cof + rec.nnz] == F64_FILL).tolist(),
    }
    if rec.hassp:
        out["sp"] = np.flatnonzero(stack.i64[rec.sp + elem0 : rec.sp + rec.nelem] == I64_FILL).tolist()
    if rec.ncodeatom > 0:
        out["codeptr"] = np.flatnonzero(
            stack.i32[rec.codeptr + term0 + 1 : rec.codeptr + rec.nnz + 1] == I32_FILL).tolist()
        code = stack.i32[rec.code + atom0 : rec.code + rec.ncodeatom]
        out["code"] = np.flatnonzero(code == I32_FILL).tolist()
        cconst = stack.f64[rec.cconst + atom0 : rec.cconst + rec.ncodeatom]
        # Floats beside a (5) stay unwritten; every other atom's float is written.
        suffix_mul = (code == 5) & (np.arange(len(code)) > 0) & (np.roll(code, 1) == 2)
        out["cconst"] = np.flatnonzero((cconst == F64_FILL) & ~suffix_mul).tolist()
    return {name: slots for name, slots in out.items() if slots}


# ------------------------------------------------------------ constant matrices

def random_matrix(rng, nrows: int, ncols: int, density: float, *, empty_rows=(), empty_cols=(),
                  zeros: int = 0) -> sps.csr_matrix:
    """A random sparse matrix with entries in [-2, 2), the given rows and
    columns empty and `zeros` stored entries set to 0.0."""
    m = sps.random(nrows, ncols, density=density, random_state=rng, format="csr",
                   data_rvs=lambda n: np.round(rng.uniform(-2, 2, n), 3))
    m = m.tolil()
    for r in empty_rows:
        m[r, :] = 0
    for c in empty_cols:
        m[:, c] = 0
    m = m.tocsr()
    m.eliminate_zeros()
    m.sort_indices()
    if zeros and m.nnz:
        m.data[rng.choice(m.nnz, min(zeros, m.nnz), replace=False)] = 0.0
    return m


def triplets(m) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Row-major triplets (msubi, msubj, mval) of a matrix, stored zeros kept."""
    csr = sps.csr_matrix(m)
    csr.sort_indices()
    rows = np.repeat(np.arange(csr.shape[0]), np.diff(csr.indptr))
    return rows.astype(np.int32), csr.indices.astype(np.int32), csr.data.astype(np.float64)


# ------------------------------------------------------------ host slots

# A value no build writes into a pointer slot: marks the slots before the
# first element and term, which the host provides for an appending build.
HOST_SLOT = -97531


def mark_host_slots(stack: StackSet, rec: Record, elem0: int = 0, term0: int = 0) -> None:
    stack.i32[rec.ptr + elem0] = HOST_SLOT
    if rec.ncodeatom > 0:
        stack.i32[rec.codeptr + term0] = HOST_SLOT


def host_slots(stack: StackSet, rec: Record, elem0: int = 0, term0: int = 0) -> tuple:
    """The ptr slot before the first element and, in a coded record, the
    codeptr slot before the first term."""
    ptr = int(stack.i32[rec.ptr + elem0])
    return (ptr, int(stack.i32[rec.codeptr + term0])) if rec.ncodeatom > 0 else (ptr,)


def restore_host_slots(stack: StackSet, rec: Record, elem0: int = 0, term0: int = 0, atom0: int = 0) -> None:
    stack.i32[rec.ptr + elem0] = term0
    if rec.ncodeatom > 0:
        stack.i32[rec.codeptr + term0] = atom0
