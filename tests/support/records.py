"""The record fixture of the tests: an expression record as a Python value,
its layout on a stack set, and random records with the options the families
need.

`Rec` holds a record's pieces relative to its own bases.  It is built from
its pieces, from its elements (`Rec.of_elements`: per element a list of
(variable, cof, program) terms, a program a list of (opcode, constant)
atoms) or at random (`random_record`: dense or sparse, coded or not,
finished or not).  `put` lays it out on a stack set through
`StackSet.put_record` and returns where its pieces lie (a `Record`).
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from support.stacks import Record, StackSet


@dataclass
class Rec:
    """The pieces of a record, relative to its own bases."""

    shape: list
    ptr: np.ndarray
    nidxs: np.ndarray
    cof: np.ndarray
    sp: np.ndarray | None = None
    codeptr: np.ndarray | None = None
    code: np.ndarray | None = None
    cconst: np.ndarray | None = None

    @classmethod
    def of_elements(cls, elements: list, shape=None, sp=None, coded: bool = True) -> "Rec":
        """A record whose element e holds the terms elements[e].  A coded
        record whose programs are all empty still gets its code pieces (one
        atom of filler), so that it reads as coded."""
        ptr, nidxs, cof, codeptr, code, cconst = [0], [], [], [0], [], []
        for terms in elements:
            for v, c, atoms in terms:
                nidxs.append(v)
                cof.append(c)
                for op, const in atoms or ():
                    code.append(op)
                    cconst.append(const)
                codeptr.append(len(code))
            ptr.append(len(nidxs))
        rec = cls(list(shape) if shape is not None else [len(elements)], np.asarray(ptr, np.int32),
                  np.asarray(nidxs, np.int64), np.asarray(cof, np.float64),
                  None if sp is None else np.asarray(sp, np.int64))
        if coded:
            if not code:
                code, cconst = [0], [0.0]
            rec.codeptr = np.asarray(codeptr, np.int32)
            rec.code = np.asarray(code, np.int32)
            rec.cconst = np.asarray(cconst, np.float64)
        return rec

    @property
    def coded(self) -> bool:
        return self.code is not None and len(self.code) > 0

    @property
    def nelem(self) -> int:
        return len(self.ptr) - 1

    @property
    def nnz(self) -> int:
        return len(self.nidxs)

    @property
    def ncodeatom(self) -> int:
        return len(self.code) if self.coded else 0

    def flat(self) -> np.ndarray:
        """Flat index of each stored element."""
        return np.asarray(self.sp, np.int64) if self.sp is not None else np.arange(self.nelem, dtype=np.int64)

    def terms(self, e: int):
        return range(int(self.ptr[e]), int(self.ptr[e + 1]))

    def program(self, t: int):
        a0, a1 = int(self.codeptr[t]), int(self.codeptr[t + 1])
        return list(zip(self.code[a0:a1].tolist(), self.cconst[a0:a1].tolist()))

    def elements(self) -> list:
        """Per element its (variable, cof, program) terms; programs are
        empty lists in an uncoded record."""
        return [[(int(self.nidxs[t]), float(self.cof[t]), self.program(t) if self.coded else [])
                 for t in self.terms(e)] for e in range(self.nelem)]

    def pieces(self) -> dict:
        """The pieces as lists, keyed as StackSet.put_record takes them."""
        out = dict(shape=list(self.shape), ptr=np.asarray(self.ptr).tolist(), nidxs=np.asarray(self.nidxs).tolist(),
                   cof=np.asarray(self.cof).tolist())
        if self.sp is not None:
            out["sp"] = np.asarray(self.sp).tolist()
        if self.coded:
            out.update(codeptr=self.codeptr.tolist(), code=self.code.tolist(), cconst=self.cconst.tolist())
        return out


def put(stack: StackSet, rec: Rec) -> Record:
    """Lay out a record on a stack set."""
    return stack.put_record(**rec.pieces())


# Program shapes a coded term may carry; p, q are parameter indexes, c a constant.
_PROGRAMS = [
    lambda p, q, c: [(1, p)],
    lambda p, q, c: [(2, c), (1, p), (5, 0.0)],
    lambda p, q, c: [(1, p), (1, q), (3, 0.0)],
    lambda p, q, c: [(1, p), (2, c), (1, q), (8, 3.0)],
    lambda p, q, c: [(1, p), (4, 0.0)],
]


def random_term(rng, coded: bool, nparams: int = 5):
    """(cof, program) of a term: a cof with two decimals in [-3, 3) and, in a
    coded record, one of a few parametric program shapes."""
    cof = round(float(rng.uniform(-3, 3)), 2)
    if not coded:
        return cof, None
    make = _PROGRAMS[rng.integers(len(_PROGRAMS))]
    return cof, make(int(rng.integers(nparams)), int(rng.integers(nparams)), float(rng.uniform(-2, 2)))


def random_record(rng, shape, *, density=1.0, coded=False, finished=False, nvars=12, max_terms=3, nparams=5,
                  variables=None, term=None) -> Rec:
    """A random record of the given shape (rng a numpy Generator).

    density: None for a dense record, otherwise sparse with each flat
    position stored with that probability.  Each element gets 0..max_terms
    terms on `variables` (default 0 .. nvars-1): repeats allowed and in any
    order, or, when `finished`, distinct and increasing as a finished record
    holds them.  term(rng) gives each term's (cof, program); by default
    random_term.  A coded record without terms stays uncoded: it has no
    atoms to carry.
    """
    variables = np.arange(nvars) if variables is None else np.asarray(list(variables))
    term = term or (lambda g: random_term(g, coded, nparams))
    nflat = int(np.prod(shape)) if len(shape) else 1
    if density is None:
        sp = None
        nelem = nflat
    else:
        sp = np.flatnonzero(rng.random(nflat) < density).astype(np.int64)
        nelem = len(sp)
    elements = []
    for _ in range(nelem):
        count = int(rng.integers(0, max_terms + 1))
        if finished:
            chosen = np.sort(rng.choice(variables, size=min(count, len(variables)), replace=False))
        else:
            chosen = rng.choice(variables, size=count) if len(variables) else []
        elements.append([(int(v), *term(rng)) for v in chosen])
    has_terms = any(elements)
    return Rec.of_elements(elements, shape=shape, sp=sp, coded=coded and has_terms)
