"""Products with parameter matrices and patterns, for their tests: random
parameter matrices laid out on the scratch stacks, stable column orders
from numpy, the product-term programs a result term must carry, a check of
the room a build wrote, dense coefficient arrays of results evaluated at
parameter values, and an exact Python model of the sparse matrix-product
walks as defined (every row of one operand against every column run of the
other), writing what the build passes write.

A parameter matrix is (flat, pidx, ncols): strictly increasing int64 flat
indexes (row-major), one int32 parameter value index per entry.  Its dense
value at parameter values `params` is params[pidx] at each entry.
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from support.products_records import Rec, coefficient_matrix, term_values
from support.stacks import F64_FILL, I32_FILL, I64_FILL, StackSet

NPARAMS = 7


@dataclass
class ParamMatrix:
    flat: np.ndarray  # int64, strictly increasing
    pidx: np.ndarray  # int32 value index per entry
    nrows: int
    ncols: int

    @property
    def nnz(self) -> int:
        return len(self.flat)

    def rows(self):
        return self.flat // self.ncols

    def cols(self):
        return self.flat % self.ncols

    def dense(self, params) -> np.ndarray:
        out = np.zeros((self.nrows, self.ncols))
        out[self.rows(), self.cols()] = np.asarray(params)[self.pidx]
        return out

    def pattern(self) -> np.ndarray:
        out = np.zeros((self.nrows, self.ncols), np.int64)
        out[self.rows(), self.cols()] = 1
        return out


def random_parameters(rng, nrows, ncols, density, *, empty_rows=(), empty_cols=()) -> ParamMatrix:
    keep = rng.random((nrows, ncols)) < density
    keep[list(empty_rows), :] = False
    keep[:, list(empty_cols)] = False
    flat = np.flatnonzero(keep.ravel()).astype(np.int64)
    pidx = rng.integers(0, NPARAMS, len(flat)).astype(np.int32)
    return ParamMatrix(flat, pidx, nrows, ncols)


def random_params(rng) -> np.ndarray:
    return np.round(rng.uniform(-2, 2, NPARAMS), 3)


@dataclass
class ParamLayout:
    psp: int
    pidx: int
    perm: int = 0  # a stable column order's entry list, when laid out


def put_parameters(x: StackSet, A: ParamMatrix, flat=None, pidx=None) -> ParamLayout:
    """A's flat indexes on x.i64 and value indexes on x.i32 (`flat`, `pidx`
    override A's own, for inputs outside a product's contract)."""
    flat = A.flat if flat is None else flat
    pidx = A.pidx if pidx is None else pidx
    psp = x.put_i64(flat) if len(flat) else x.reserve("i64", 0)
    pi = x.put_i32(pidx) if len(pidx) else x.reserve("i32", 0)
    return ParamLayout(psp, pi)


def stable_column_order(flat, ncols) -> np.ndarray:
    """Positions of `flat` ordered by column (flat mod ncols), stably."""
    return np.argsort(np.asarray(flat, np.int64) % ncols, kind="stable").astype(np.int32)


def put_order(x: StackSet, order) -> int:
    return x.put_i32(order) if len(order) else x.reserve("i32", 0)


# ------------------------------------------------------------ product terms

def product_program(E: Rec, t: int, p: int):
    """The program a product term of E's term t with parameter index p
    carries; None stands for a float slot that stays unwritten."""
    own = E.program(t) + [(3, None)] if E.coded else []
    return [(2, float(E.cof[t]))] + own + [(1, float(p)), (5, None)]


def expected_terms(E: Rec, pairs):
    """(variable, program) of every result term of the matched (E element,
    parameter index) pairs, in order."""
    out = []
    for x, p in pairs:
        for t in E.terms(x):
            out.append((int(E.nidxs[t]), product_program(E, t, p)))
    return out


def read_terms(stack: StackSet, nidxs, codeptr, code, cconst, t0, t1):
    """(variable, program) of result terms t0 .. t1-1 on a stack set (atom
    constants that hold the filler read as None)."""
    out = []
    for t in range(t0, t1):
        a0, a1 = int(stack.i32[codeptr + t]), int(stack.i32[codeptr + t + 1])
        atoms = []
        for a in range(a0, a1):
            c = float(stack.f64[cconst + a])
            atoms.append((int(stack.i32[code + a]), None if c == F64_FILL else c))
        out.append((int(stack.i64[nidxs + t]), atoms))
    return out


# ------------------------------------------------------------ dense values

def coefficient_array(E: Rec, shape, nvars, params) -> np.ndarray:
    """E's coefficients as an array of shape (nvars, *shape)."""
    C = coefficient_matrix(E, int(np.prod(shape)), nvars, params)
    return C.T.reshape((nvars, *shape))


def result_array(flat, ptr, nidxs, values, nflat, nvars) -> np.ndarray:
    """Coefficient array (nvars, nflat) of a result given by its pieces and
    its terms' evaluated coefficients."""
    out = np.zeros((nvars, nflat))
    rows = np.repeat(np.asarray(flat, np.int64), np.diff(np.asarray(ptr, np.int64)))
    np.add.at(out, (np.asarray(nidxs, np.int64), rows), values)
    return out


def evaluated(stack: StackSet, cof, codeptr, code, cconst, nnz, params, cof_written=True) -> np.ndarray:
    """Each result term's coefficient: cof (0.0 where the host fills it)
    plus its program's value."""
    rec = Rec([], np.zeros(1, np.int32), np.zeros(nnz, np.int64),
              stack.f64[cof : cof + nnz].copy() if cof_written else np.zeros(nnz))
    rec.codeptr = stack.i32[codeptr : codeptr + nnz + 1].copy()
    rec.code = stack.i32[code : code + int(rec.codeptr[-1])].copy() if nnz else np.zeros(0, np.int32)
    rec.cconst = stack.f64[cconst : cconst + int(rec.codeptr[-1])].copy() if nnz else np.zeros(0)
    if nnz == 0:
        return np.zeros(0)
    return term_values(rec, params)


# ------------------------------------------------------------ C arithmetic

def cdiv(a: int, b: int) -> int:
    """Signed division truncating toward zero, as int64 division does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def cmod(a: int, b: int) -> int:
    return a - b * cdiv(a, b)


# ------------------------------------------------------------ the literal walks

def literal_sparse_times_parameters(sp, nelem, edim1, psp_flat, pperm, pcols):
    """E·A for a sparse E, walked as defined.  Returns the events in order:
    ("pair", E element, A entry) and ("close", row, column)."""
    events = []
    pnnz = len(psp_flat)
    h = 0
    while h < nelem:
        r = cdiv(int(sp[h]), edim1)
        h1 = h
        while h1 < nelem and sp[h1] < edim1 * (r + 1):
            h1 += 1
        if pnnz >= 1:
            t = 0
            while t < pnnz:
                c = cmod(int(psp_flat[pperm[t]]), pcols)
                t1 = t
                while t1 < pnnz and cmod(int(psp_flat[pperm[t1]]), pcols) == c:
                    t1 += 1
                u, v, matched = h, t, 0
                while u < h1 and v < t1:
                    ke = cmod(int(sp[u]), edim1)
                    ka = cdiv(int(psp_flat[pperm[v]]), pcols)
                    if ke < ka:
                        u += 1
                    else:
                        if ke == ka:
                            events.append(("pair", u, int(pperm[v])))
                            matched += 1
                            u += 1
                        v += 1
                if matched:
                    events.append(("close", r, c))
                t = t1
        h = h1
    return events


def literal_parameters_times_sparse(sp, nelem, edim1, psp_flat, pcols, xperm, ppos=0):
    """A·E for a sparse E from A's entry ppos, walked as defined.  Returns
    the events (as above) and where the walk stopped."""
    events = []
    pnnz = len(psp_flat)
    h = ppos
    while h < pnnz:
        r = cdiv(int(psp_flat[h]), pcols)
        h1 = h
        while h1 < pnnz and psp_flat[h1] < pcols * (r + 1):
            h1 += 1
        if nelem >= 1:
            t = 0
            while t < nelem:
                c = cmod(int(sp[xperm[t]]), edim1)
                t1 = t
                while t1 < nelem and cmod(int(sp[xperm[t1]]), edim1) == c:
                    t1 += 1
                u, w, matched = h, t, 0
                while u < h1 and w < t1:
                    ka = cmod(int(psp_flat[u]), pcols)
                    ke = cdiv(int(sp[xperm[w]]), edim1)
                    if ka < ke:
                        u += 1
                    elif ka > ke:
                        w += 1
                    else:
                        events.append(("pair", int(xperm[w]), u))
                        matched += 1
                        u += 1
                        w += 1
                if matched:
                    events.append(("close", r, c))
                t = t1
        h = h1
    return events, h


@dataclass
class Room:
    """Where a build writes: piece positions on the result stacks and the
    running positions it starts from."""

    rnidxs: int
    rcof: int
    rcodeptr: int
    rcode: int
    rcconst: int
    rptr: int
    rsp: int
    codepos: int = 0
    elempos: int = 0
    nnzpos: int = 0


def model_build(ws, e, E: Rec, events, value_index, room: Room, *, flat_of, write_cof=True):
    """Writes on ws.r what a build pass writes for the events, exactly:
    the product terms of each pair and, per close, the element pointer and
    the flat index flat_of(row, column).  Returns (codepos, elempos,
    nnzpos).  `value_index(entry)` is the A entry's parameter value index."""
    r = ws.r
    codepos, elempos, nnzpos = room.codepos, room.elempos, room.nnzpos
    for ev in events:
        if ev[0] == "pair":
            _, x, q = ev
            p = value_index(q)
            for u in range(int(ws.wi32[e.ptr + x]), int(ws.wi32[e.ptr + x + 1])):
                r.i64[room.rnidxs + nnzpos] = ws.wi64[e.nidxs + u]
                if write_cof:
                    r.f64[room.rcof + nnzpos] = 0.0
                r.i32[room.rcode + codepos] = 2
                r.f64[room.rcconst + codepos] = ws.wf64[e.cof + u]
                codepos += 1
                if E.coded:
                    for a in range(int(ws.wi32[e.codeptr + u]), int(ws.wi32[e.codeptr + u + 1])):
                        r.i32[room.rcode + codepos] = ws.wi32[e.code + a]
                        r.f64[room.rcconst + codepos] = ws.wf64[e.cconst + a]
                        codepos += 1
                    r.i32[room.rcode + codepos] = 3
                    codepos += 1
                r.i32[room.rcode + codepos] = 1
                r.f64[room.rcconst + codepos] = float(p)
                r.i32[room.rcode + codepos + 1] = 5
                codepos += 2
                r.i32[room.rcodeptr + nnzpos + 1] = codepos
                nnzpos += 1
        else:
            _, row, col = ev
            r.i32[room.rptr + elempos + 1] = nnzpos
            r.i64[room.rsp + elempos] = flat_of(row, col)
            elempos += 1
    return codepos, elempos, nnzpos


def model_counts(ws, e, E: Rec, events, start=(0, 0, 0)):
    """(atoms, elements, terms) a size pass adds for the events."""
    atoms, elems, terms = start
    for ev in events:
        if ev[0] == "pair":
            x = ev[1]
            t0, t1 = int(ws.wi32[e.ptr + x]), int(ws.wi32[e.ptr + x + 1])
            n = t1 - t0
            terms += n
            if E.coded:
                atoms += int(ws.wi32[e.codeptr + t1]) - int(ws.wi32[e.codeptr + t0]) + 4 * n
            else:
                atoms += 3 * n
        else:
            elems += 1
    return atoms, elems, terms


def stacks_equal(a: StackSet, b: StackSet) -> bool:
    """The two stack sets hold the same bytes."""
    return (np.array_equal(a.i32, b.i32) and np.array_equal(a.i64, b.i64)
            and np.array_equal(a.f64.view(np.int64), b.f64.view(np.int64)))


def fill_result(stack: StackSet) -> None:
    stack.i32[:] = I32_FILL
    stack.i64[:] = I64_FILL
    stack.f64[:] = F64_FILL


# ------------------------------------------------------------ result room

def check_product_room(stack: StackSet, before, rec, start, ecoded: bool, cof_written: bool = True,
                       whole: bool = False) -> None:
    """A build of product terms wrote exactly its room on `stack`: nothing
    outside the record's pieces, every slot it owes from `start` = (atom,
    element, term) on, the float beside each term's closing (5) and, for a
    coded E, beside its (3) left alone, cof left alone when the host fills
    it, and the host's slots before the first element and term kept (a
    `whole`-record build writes them as 0 itself)."""
    from support.products_records import HOST_SLOT, changed_outside, host_slots, restore_host_slots

    a0, e0, t0 = start
    assert changed_outside(stack, before, rec) == {"i32": [], "i64": [], "f64": []}
    assert np.all(stack.i32[rec.ptr + e0 + 1 : rec.ptr + rec.nelem + 1] != I32_FILL)
    if rec.hassp:
        assert np.all(stack.i64[rec.sp + e0 : rec.sp + rec.nelem] != I64_FILL)
    assert np.all(stack.i64[rec.nidxs + t0 : rec.nidxs + rec.nnz] != I64_FILL)
    cof = stack.f64[rec.cof + t0 : rec.cof + rec.nnz]
    assert np.all(cof == 0.0) if cof_written else np.all(cof == F64_FILL)
    assert np.all(stack.i32[rec.codeptr + t0 + 1 : rec.codeptr + rec.nnz + 1] != I32_FILL)
    assert np.all(stack.i32[rec.code + a0 : rec.code + rec.ncodeatom] != I32_FILL)
    unwritten = np.zeros(rec.ncodeatom, bool)
    for t in range(t0, rec.nnz):
        end = int(stack.i32[rec.codeptr + t + 1])
        unwritten[end - 1] = True
        if ecoded:
            unwritten[end - 3] = True
    cconst = stack.f64[rec.cconst : rec.cconst + rec.ncodeatom]
    assert np.all((cconst == F64_FILL)[a0:] == unwritten[a0:])
    if whole:
        assert int(stack.i32[rec.ptr]) == 0
        assert rec.ncodeatom == 0 or int(stack.i32[rec.codeptr]) == 0
        return
    assert set(host_slots(stack, rec, e0, t0)) == {HOST_SLOT}
    restore_host_slots(stack, rec, e0, t0, a0)
