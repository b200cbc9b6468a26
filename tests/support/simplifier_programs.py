"""Parameter programs for the tests of the code kernels: an evaluator of the
opcode table, a model of the simplifier's folding, a seeded program
generator, and a harness that lays a simplifier call out on stacks with
filler gaps around every area, so a test also sees what was written outside
the room the host gives.

`model_term` is a second implementation of the folding in Python, kept to
pin the exact node numbering; it is a model to keep in step with the
kernel, not an independent reference.  The independent checks are the
hand-derived tables of the tests and the evaluator (the value of a program
survives simplification).
"""
from __future__ import annotations

import math
import random
from dataclasses import dataclass, field

import numpy as np

from support import opcodes
from support.kernel_signatures import call
from support.opcodes import ADD, CONST, MUL, NEG, NOOP, PARAM, RECIP, SUM, ZERO, reciprocal, trunc_i32
from support.stacks import F64_FILL, I32_FILL, StackSet

VALID_OPCODES = {NOOP, PARAM, CONST, ADD, NEG, MUL, RECIP, SUM}

# The shared table's truncation, under the name the folding model uses.
trunc32 = trunc_i32


# ---------------------------------------------------------------- evaluator


@dataclass
class Evaluation:
    stack: list
    largest: float  # largest magnitude of any value on the stack, or inf/nan
    finite: bool  # no intermediate value was infinite or NaN


def evaluate(program, params) -> Evaluation:
    """Runs a program [(op, c), ...] by the opcode table, without checks,
    noting the largest magnitude and whether every value stayed finite."""
    largest = 0.0
    finite = True

    def note(v):
        nonlocal largest, finite
        if math.isfinite(v):
            largest = max(largest, abs(v))
        else:
            finite = False

    st = opcodes.run(program, params, observe=note)
    return Evaluation(st, largest, finite)


# ------------------------------------------------------- reference model


@dataclass
class Folded:
    """The node graph of one term as the simplifier builds it."""

    op: list = field(default_factory=list)  # None: a number used up by keep
    value: list = field(default_factory=list)  # None: not written
    children: list = field(default_factory=list)
    stack: list = field(default_factory=list)
    error: int | None = None

    def make(self, op, value=None, children=()):
        self.op.append(op)
        self.value.append(value)
        self.children.append(list(children))
        return len(self.op) - 1

    def const(self, n):
        return self.op[n] == CONST

    def keep(self, x):
        self.stack.append(x)
        self.make(None)

    def postfix(self, n, out):
        for c in self.children[n]:
            self.postfix(c, out)
        out.append((self.op[n], self.value[n]))


def fold(program, positions) -> Folded:
    """Folds one term's atoms; positions[i] is atom i's position."""
    g = Folded()
    st = g.stack
    for (op, c), pos in zip(program, positions):
        need = {ADD: 2, MUL: 2, NEG: 1, RECIP: 1}.get(op, 0)
        if op not in VALID_OPCODES or len(st) < need:
            g.error = pos
            continue
        if op == SUM:
            n = trunc32(c)
            if n < 0 or n > len(st):
                g.error = pos
                continue
        if op in (PARAM, CONST):
            st.append(g.make(op, c))
        elif op in (ADD, MUL):
            r = st.pop()
            l = st.pop()
            lc, rc = g.const(l), g.const(r)
            vl, vr = g.value[l], g.value[r]
            if lc and rc:
                st.append(g.make(CONST, vl + vr if op == ADD else vl * vr))
            elif op == ADD and lc and vl == 0:
                g.keep(r)
            elif op == ADD and rc and vr == 0:
                g.keep(l)
            elif op == MUL and ((lc and vl == 0) or (rc and vr == 0)):
                st.append(g.make(CONST, 0.0))
            elif op == MUL and rc and vr == 1:
                g.keep(l)
            elif op == MUL and lc and vl == 1:
                g.keep(r)
            else:
                st.append(g.make(op, c, (l, r)))
        elif op in (NEG, RECIP):
            x = st.pop()
            if g.const(x):
                v = g.value[x]
                if op == NEG:
                    v = -v
                else:
                    v = reciprocal(v)
                st.append(g.make(CONST, v))
            else:
                st.append(g.make(op, None, (x,)))
        elif op == SUM:
            n = trunc32(c)
            if n == 0:
                st.append(g.make(CONST, 0.0))
            elif n >= 2:
                b = [st.pop() for _ in range(n)]
                consts = [x for x in b if g.const(x)]
                # The exchange scan of the simplifier, written out.
                i, kk = 0, n - 1
                while i < kk:
                    if g.const(b[i]):
                        i += 1
                        continue
                    while True:
                        if g.const(b[kk]):
                            b[i], b[kk] = b[kk], b[i]
                            i += 1
                            kk -= 1
                            break
                        kk -= 1
                        if i >= kk:
                            break
                l = len(consts)
                assert all(g.const(x) for x in b[:l])
                s = 0.0
                for x in b[:l]:
                    s += g.value[x]
                if l >= 2 and l == n:
                    st.append(g.make(CONST, s))
                elif l >= 2:
                    kn = g.make(CONST, s)
                    st.append(g.make(SUM, float(n - l + 1), [kn] + b[l:]))
                else:
                    st.append(g.make(SUM, float(n), b))
    return g


@dataclass
class TermResult:
    error: int | None  # the error the term reports, None when it is written
    output: list | None  # [(op, c), ...] or None
    cof: float  # the fixed part afterwards
    stackdepth: int
    treesize: int
    graph: Folded


def model_term(program, cof, positions) -> TermResult:
    g = fold(program, positions)
    if g.error is not None:
        return TermResult(g.error, None, cof, len(g.stack), len(g.op), g)
    if len(g.stack) != 1:
        return TermResult(len(g.op), None, cof, len(g.stack), len(g.op), g)
    r = g.stack[0]
    if g.const(r):
        return TermResult(None, [(ZERO, 0.0)], cof + g.value[r], 1, len(g.op), g)
    out: list = []
    g.postfix(r, out)
    if cof < 0 or cof > 0:
        out += [(CONST, cof), (ADD, None)]
        cof = 0.0
    return TermResult(None, out, cof, 0, len(g.op), g)


# ------------------------------------------------------------- generator


class ProgramGenerator:
    """Seeded random programs: well-formed ones built from expression trees
    (with many constants 0 and 1, sums and no-ops), and atom soup."""

    CONSTS = [0.0, -0.0, 1.0, 1.0, 2.0, -1.5, 0.5, 3.0, -2.0, 0.25]

    def __init__(self, seed: int, nparams: int = 4):
        self.rng = random.Random(seed)
        self.nparams = nparams

    def constant(self):
        r = self.rng
        return r.choice(self.CONSTS) if r.random() < 0.7 else round(r.uniform(-4, 4), 3)

    def parameter(self):
        p = self.rng.randrange(self.nparams)
        # the index is read by truncation: p + 0.7 still names p
        return float(p) + (0.7 if self.rng.random() < 0.2 else 0.0)

    def tree(self, depth: int) -> list:
        r = self.rng
        if depth <= 0 or r.random() < 0.25:
            u = r.random()
            if u < 0.5:
                return [(PARAM, self.parameter())]
            if u < 0.95:
                return [(CONST, self.constant())]
            return [(SUM, 0.0)]
        u = r.random()
        if u < 0.25:
            return self.tree(depth - 1) + self.tree(depth - 1) + [(ADD, self.constant())]
        if u < 0.5:
            return self.tree(depth - 1) + self.tree(depth - 1) + [(MUL, self.constant())]
        if u < 0.6:
            return self.tree(depth - 1) + [(NEG, 0.0)]
        if u < 0.67:
            return self.tree(depth - 1) + [(RECIP, 0.0)]
        if u < 0.72:
            return self.tree(depth - 1) + [(SUM, 1.0)]
        if u < 0.76:
            return self.tree(depth - 1) + [(NOOP, 9.0)]
        n = r.randint(2, 6)
        out = []
        for _ in range(n):
            out += self.tree(depth - 2)
        return out + [(SUM, float(n) + (0.5 if r.random() < 0.2 else 0.0))]

    def valid(self, depth: int = 5) -> list:
        return self.tree(depth)

    def soup(self, length: int) -> list:
        ops = [0, 1, 1, 2, 2, 2, 3, 4, 5, 6, 8, 8, 7, 9, 10, -1, 11]
        out = []
        for _ in range(length):
            op = self.rng.choice(ops)
            c = float(self.rng.randint(-1, 4)) if op == SUM else self.constant()
            if op == PARAM:
                c = self.parameter()
            out.append((op, c))
        return out


def failing_atom(program, positions):
    """Position of the last atom of a term that fails, from the stack depth
    alone (folding never changes the depth an atom leaves), and the depth at
    the end."""
    depth = 0
    bad = None
    for (op, c), pos in zip(program, positions):
        need = {ADD: 2, MUL: 2, NEG: 1, RECIP: 1}.get(op, 0)
        n = trunc32(c) if op == SUM else 0
        if op not in VALID_OPCODES or depth < need or (op == SUM and not 0 <= n <= depth):
            bad = pos
            continue
        depth += {PARAM: 1, CONST: 1, ADD: -1, MUL: -1}.get(op, 0)
        if op == SUM:
            depth += 1 if n == 0 else 1 - n if n >= 2 else 0
    return bad, depth


# ---------------------------------------------------------------- harness


@dataclass
class Areas:
    """Positions of one simplifier call's areas and their sizes."""

    code_base: int
    code_consts_base: int
    ptr_base: int
    fixterm_base: int
    treeop: int
    treeconst: int
    childptr: int
    childlist: int
    stack: int
    target_code_base: int
    target_const_base: int
    target_ptr_base: int
    natoms: int  # the largest term's atom count A
    nout: int  # output room


class SimplifierCall:
    """One call of the simplifier on the programs of nnz terms.

    The input code lies in its own arrays (like a record's pieces), the node
    graph on xi32/xf64 with exactly the room the host reserves (2A, 2A + 1,
    A entries) and a gap of filler after every area; the output goes to
    target areas on the same xi32/xf64 arrays (shared=True, as the host
    does) or on separate arrays.
    """

    GAP = 4

    def __init__(self, programs, cofs, *, shared=True, end=0, error=-1, stackdepth=7, treesize=9,
                 out_room=None, ptr_override=None):
        self.programs = [list(p) for p in programs]
        self.nnz = len(self.programs)
        lengths = [len(p) for p in self.programs]
        A = max(lengths, default=0)
        total = sum(lengths)
        self.total = total
        nout = out_room if out_room is not None else max(end, 0) + sum(n + 2 for n in lengths)
        g = self.GAP
        code_base, consts_base, ptr_base, fix_base = 3, 5, 2, 1
        # Atom positions start at 1, not 0, so that an error position is told
        # apart from a term-relative one.
        self.first_atom = 1
        self.code = np.full(code_base + self.first_atom + total + g, I32_FILL, np.int32)
        self.code_consts = np.full(consts_base + self.first_atom + total + g, F64_FILL, np.float64)
        self.ptr = np.full(ptr_base + self.nnz + 1 + g, I32_FILL, np.int32)
        self.fixterm = np.full(fix_base + self.nnz + g, F64_FILL, np.float64)
        pos = self.first_atom
        self.positions = []
        starts = []
        for p in self.programs:
            starts.append(pos)
            self.positions.append(list(range(pos, pos + len(p))))
            for op, c in p:
                self.code[code_base + pos] = op
                self.code_consts[consts_base + pos] = c
                pos += 1
        starts.append(pos)
        self.starts = starts
        self.ptr[ptr_base : ptr_base + self.nnz + 1] = starts if ptr_override is None else ptr_override
        self.fixterm[fix_base : fix_base + self.nnz] = cofs
        self.cofs_in = list(map(float, cofs))

        self.x = StackSet(size=g + 2 * A + g + (2 * A + 1) + g + 2 * A + g + A + g + nout + g + self.nnz + 1 + g + 8)
        self.x.gap = g
        treeop = self.x.reserve("i32", 2 * A)
        childptr = self.x.reserve("i32", 2 * A + 1)
        childlist = self.x.reserve("i32", 2 * A)
        stack = self.x.reserve("i32", A)
        treeconst = self.x.reserve("f64", 2 * A)
        if shared:
            self.target_code = self.x.i32
            self.target_const = self.x.f64
            self.target_ptr = self.x.i32
            tcode = self.x.reserve("i32", nout)
            tconst = self.x.reserve("f64", nout + 3)  # another base than tcode
            tconst += 3
            tptr = self.x.reserve("i32", self.nnz + 1)
        else:
            self.target_code = np.full(nout + 2 + g, I32_FILL, np.int32)
            self.target_const = np.full(nout + 6 + g, F64_FILL, np.float64)
            self.target_ptr = np.full(self.nnz + 1 + 3 + g, I32_FILL, np.int32)
            tcode, tconst, tptr = 2, 6, 3
        self.areas = Areas(code_base, consts_base, ptr_base, fix_base, treeop, treeconst, childptr, childlist,
                           stack, tcode, tconst, tptr, A, nout)
        self.shared = shared
        self.args_in = dict(end=end, error=error, stackdepth=stackdepth, treesize=treesize)

    def run(self):
        a = self.areas
        s = self.args_in
        self.xi32_before = self.x.i32.copy()
        self.xf64_before = self.x.f64.copy()
        self.result = call(380, childlist=a.childlist, childptr=a.childptr, code=self.code, code_base=a.code_base,
                           code_consts=self.code_consts, code_consts_base=a.code_consts_base, end=s["end"],
                           error=s["error"], fixterm=self.fixterm, fixterm_base=a.fixterm_base, nnz=self.nnz,
                           ptr=self.ptr, ptr_base=a.ptr_base, stack=a.stack, stackdepth=s["stackdepth"],
                           target_code=self.target_code, target_code_base=a.target_code_base,
                           target_const=self.target_const, target_const_base=a.target_const_base,
                           target_ptr=self.target_ptr, target_ptr_base=a.target_ptr_base, treeconst=a.treeconst,
                           treeop=a.treeop, treesize=s["treesize"], xf64=self.x.f64, xi32=self.x.i32)
        return self.result

    # ----- reading back

    def output(self, begin: int, end: int):
        a = self.areas
        ops = self.target_code[a.target_code_base + begin : a.target_code_base + end].tolist()
        cs = self.target_const[a.target_const_base + begin : a.target_const_base + end].tolist()
        return list(zip(ops, cs))

    def target_ptr_entry(self, t: int) -> int:
        return int(self.target_ptr[self.areas.target_ptr_base + t])

    def cof(self, t: int) -> float:
        return float(self.fixterm[self.areas.fixterm_base + t])

    def node_areas(self):
        a = self.areas
        x32, xf = self.x.i32, self.x.f64
        A = a.natoms
        return dict(
            treeop=x32[a.treeop : a.treeop + 2 * A].tolist(),
            childptr=x32[a.childptr : a.childptr + 2 * A + 1].tolist(),
            childlist=x32[a.childlist : a.childlist + 2 * A].tolist(),
            treeconst=xf[a.treeconst : a.treeconst + 2 * A].tolist(),
        )

    def gaps_untouched(self) -> bool:
        """Every xi32/xf64 entry outside the reserved areas still holds its filler."""
        a = self.areas
        A = a.natoms
        keep32 = np.zeros(len(self.x.i32), bool)
        keepf = np.zeros(len(self.x.f64), bool)
        for pos, n in [(a.treeop, 2 * A), (a.childptr, 2 * A + 1), (a.childlist, 2 * A), (a.stack, A)]:
            keep32[pos : pos + n] = True
        keepf[a.treeconst : a.treeconst + 2 * A] = True
        if self.shared:
            keep32[a.target_code_base : a.target_code_base + a.nout] = True
            keep32[a.target_ptr_base : a.target_ptr_base + self.nnz + 1] = True
            keepf[a.target_const_base : a.target_const_base + a.nout] = True
        ok32 = np.all(self.x.i32[~keep32] == I32_FILL)
        okf = np.all(self.x.f64[~keepf] == F64_FILL)
        return bool(ok32 and okf)


def simplified_form_problems(output, cof_after, cof_before) -> list[str]:
    """What keeps a written term from the simplified form (empty: none)."""
    problems = []
    if output == [(ZERO, 0.0)]:
        return problems
    ops = [op for op, _ in output]
    if any(op in (0, 7, 9, 10) or op not in VALID_OPCODES for op in ops):
        problems.append(f"opcode outside the simplified set in {ops}")
    if PARAM not in ops:
        problems.append("no push-parameter atom")
    if len(output) == 1 and ops[0] in (CONST, ZERO):
        problems.append("lone constant")
    depth = 0
    for op, c in output:
        need = {ADD: 2, MUL: 2, NEG: 1, RECIP: 1}.get(op, 0)
        if op == SUM:
            n = trunc32(c)
            need = n
            if n < 2:
                problems.append(f"sum of {n}")
        if depth < need:
            problems.append("operator without operands")
            break
        depth += {PARAM: 1, CONST: 1, ADD: -1, MUL: -1}.get(op, 0)
        if op == SUM:
            depth += 1 - trunc32(c)
    if depth != 1:
        problems.append(f"leaves depth {depth}")
    if not (cof_after == 0.0 or (math.isnan(cof_after) and math.isnan(cof_before))):
        problems.append(f"cof {cof_after} left beside a program")
    return problems

