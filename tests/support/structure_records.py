"""Records for the structure-operator tests: random operands (dense or
sparse, coded or not) laid on the operand stacks, result room reserved as a
host reserves it between a size and a build pass, and any result record read
back and evaluated into a dense coefficient array of its shape.

A record's dense coefficient array has the record's shape plus one last
axis over the variables: entry (..., v) is the sum of the coefficients of
the terms on variable v at that position, a coded term's coefficient being
its cof plus its program's value at the given parameter values.  Positions
a record does not store are zero.

Besides the coefficient arrays, `expected_terms` and `assert_copies` check a
result element by element against the operand elements a numpy index map
names, so the order of terms and their programs is checked too."""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from support.products_records import (
    HOST_SLOT,
    Rec,
    changed_outside,
    coefficient_matrix,
    host_slots,
    mark_host_slots,
    put,
    random_record,
    read,
    reserve_result,
    restore_host_slots,
    snapshot,
    stack_size,
    unwritten_result_slots,
)
from support.stacks import Record, WorkStacks

NVARS = 8
NPARAMS = 5


def parameters(rng) -> np.ndarray:
    """Random parameter values for evaluating programs."""
    return np.round(rng.uniform(-2.0, 2.0, NPARAMS), 3)


def operand(rng, shape, *, sparse: bool, coded: bool, density: float = 0.6, max_terms: int = 3) -> Rec:
    """A random record of `shape` (dense, or sparse storing each position
    with probability `density`); a coded record gets programs on every term."""
    return random_record(rng, list(shape), density=density if sparse else None, coded=coded, nvars=NVARS,
                         max_terms=max_terms, nparams=NPARAMS)


def nflat(shape) -> int:
    return int(np.prod(shape, dtype=np.int64)) if len(shape) else 1


def dense_coefficients(rec: Rec, shape, params) -> np.ndarray:
    """The record's dense coefficient array, of shape (*shape, NVARS)."""
    return coefficient_matrix(rec, nflat(shape), NVARS, params).reshape(*shape, NVARS)


def workstacks(*recs: Rec, extra: int = 0) -> WorkStacks:
    return WorkStacks(stack_size(*recs, extra=extra) + 16 * sum(r.nnz + r.nelem for r in recs))


# ------------------------------------------------------------ result room

@dataclass
class Room:
    """Result room on ws.r as the host reserves it, with the slots before the
    first element and term marked, and the stack contents before the build."""

    rec: Record
    start: tuple  # (atom0, elem0, term0)
    before: tuple


def reserve(ws: WorkStacks, nelem: int, nnz: int, natoms: int, *, coded: bool, sparse: bool,
            start=(0, 0, 0)) -> Room:
    a0, e0, t0 = start
    r = reserve_result(ws.r, nelem, nnz, natoms, coded, hassp=sparse, elem0=e0, term0=t0, atom0=a0)
    mark_host_slots(ws.r, r, e0, t0)
    return Room(r, start, snapshot(ws.r))


def written(ws: WorkStacks, room: Room, shape, *, ptr0: bool, codeptr0: bool) -> Rec:
    """Checks that the build wrote exactly the room its size pass counted
    (every slot it owes, nothing outside it) and slot 0 of ptr and codeptr
    only where it owns them (then as 0); returns the appended record."""
    r = room.rec
    a0, e0, t0 = room.start
    want = (0 if ptr0 else HOST_SLOT,) + ((0 if codeptr0 else HOST_SLOT,) if r.ncodeatom > 0 else ())
    assert host_slots(ws.r, r, e0, t0) == want
    restore_host_slots(ws.r, r, e0, t0, a0)
    assert changed_outside(ws.r, room.before, r) == {"i32": [], "i64": [], "f64": []}
    assert unwritten_result_slots(ws.r, r, e0, t0, a0) == {}
    res = read(ws.r, r, list(shape))
    out = Rec(list(shape), res.ptr[e0:] - t0, res.nidxs[t0:], res.cof[t0:], None if res.sp is None else res.sp[e0:])
    if res.coded:
        out.codeptr, out.code, out.cconst = res.codeptr[t0:] - a0, res.code[a0:], res.cconst[a0:]
    return out


# ------------------------------------------------------------ element checks

def terms_at(rec: Rec, flat: int, *, zero_program: bool = False) -> list:
    """The terms (variable, cof bits, program) of the element at flat index
    `flat`, [] when the record does not store it.  An uncoded record's terms
    carry the zero program when `zero_program`, else no program."""
    where = np.flatnonzero(rec.flat() == flat)
    if len(where) == 0:
        return []
    e = int(where[0])
    out = []
    for t in rec.terms(e):
        if rec.coded:
            program = [(op, float(np.float64(c).view(np.int64))) for op, c in rec.program(t)]
        elif zero_program:
            program = [(2, 0)]
        else:
            program = None
        out.append((int(rec.nidxs[t]), int(np.float64(rec.cof[t]).view(np.int64)), program))
    return out


def result_terms(res: Rec, x: int) -> list:
    """The terms of stored result element x in the form of `terms_at`."""
    out = []
    for t in res.terms(x):
        program = ([(op, float(np.float64(c).view(np.int64))) for op, c in res.program(t)] if res.coded else None)
        out.append((int(res.nidxs[t]), int(np.float64(res.cof[t]).view(np.int64)), program))
    return out


def assert_copies(res: Rec, sources, zero_program: bool = False):
    """Result element x holds exactly the terms of operand element
    sources[x] = (operand record, flat index), in order; (None, None) for an
    element that must stay without terms."""
    assert res.nelem == len(sources)
    for x, (op, flat) in enumerate(sources):
        want = [] if op is None else terms_at(op, int(flat), zero_program=zero_program and not op.coded)
        assert result_terms(res, x) == want, f"result element {x}"


# ------------------------------------------------------------ operand table

def operand_table(ws: WorkStacks, recs) -> tuple[list, dict]:
    """Lays the records on ws.w and builds the operand table over them: one
    int32 array per field, entry k for operand k.  Code positions of an
    uncoded operand and sp_base of a dense one hold a value no kernel may
    use.  Returns the laid-out records and the table."""
    laid = [put(ws.w, rec) for rec in recs]
    unused = -777

    def field(f):
        return np.asarray([f(o, r) for o, r in zip(laid, recs)], np.int32)

    table = {
        "nds": field(lambda o, r: len(r.shape)),
        "shape_base": field(lambda o, r: o.shape),
        "ptr_base": field(lambda o, r: o.ptr),
        "nidxs_base": field(lambda o, r: o.nidxs),
        "cof_base": field(lambda o, r: o.cof),
        "sp_base": field(lambda o, r: o.sp if r.sp is not None else unused),
        "codeptr": field(lambda o, r: o.codeptr if r.coded else unused),
        "code": field(lambda o, r: o.code if r.coded else unused),
        "cconst": field(lambda o, r: o.cconst if r.coded else unused),
        "ncodeatom": field(lambda o, r: r.ncodeatom),
        "hassp": field(lambda o, r: int(r.sp is not None)),
        "nelem": field(lambda o, r: r.nelem),
        "nnz": field(lambda o, r: r.nnz),
    }
    table["nd"] = table["nds"]
    return laid, table
