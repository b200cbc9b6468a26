"""Plain-Python references for the parameter code store and its evaluation:
program values (through the shared opcode table of support.opcodes), a
generator of random finished coded records, and a model of what a store
appends.

A program is a list of (opcode, constant) atoms; a record element is a list
of terms (signed variable index, cof, program).
"""
from __future__ import annotations

import random

import numpy as np

from support import opcodes
from support.records import random_record

INVALID_OPCODES = (7, 9, 10, 11, 12, 100, -1, -6)


def program_value(atoms, param_value) -> float:
    """Value of a well-formed program started on an empty stack."""
    return opcodes.value(atoms, param_value)


def is_lone_constant(atoms) -> bool:
    return len(atoms) == 1 and (atoms[0][0] & ~8) == 2


# ------------------------------------------------------------- generation


def random_expression(rng: random.Random, nparam: int, depth: int) -> list:
    """A well-formed postfix program of the opcodes the evaluator knows."""
    if depth == 0 or rng.random() < 0.3:
        kind = rng.random()
        if kind < 0.05:
            return [(1, -0.5)]  # truncates to parameter 0
        if kind < 0.6:
            # a parameter index held as a double; the fraction is cut off
            return [(1, rng.randrange(nparam) + rng.choice([0.0, 0.25, 0.9]))]
        if kind < 0.9:
            return [(2, rng.uniform(-3.0, 3.0))]
        return [(8, rng.choice([0.0, -2.0]))]  # pushes 0.0
    op = rng.choice(["add", "mul", "neg", "recip", "sum", "sum1"])
    if op in ("add", "mul"):
        return (random_expression(rng, nparam, depth - 1) + random_expression(rng, nparam, depth - 1)
                + [(3 if op == "add" else 5, rng.uniform(-9, 9))])
    if op == "neg":
        return random_expression(rng, nparam, depth - 1) + [(4, 0.0)]
    if op == "recip":
        return random_expression(rng, nparam, depth - 1) + [(6, 0.0)]
    if op == "sum1":
        return random_expression(rng, nparam, depth - 1) + [(8, 1.0)]
    n = rng.randint(2, 4)
    atoms = []
    for _ in range(n):
        atoms += random_expression(rng, nparam, depth - 1)
    return atoms + [(8, float(n) + rng.choice([0.0, 0.5]))]


def random_program(rng: random.Random, nparam: int) -> list:
    """Programs as finished records carry them: mostly parametric, some lone
    constants, some with atoms of no effect mixed in."""
    r = rng.random()
    if r < 0.12:
        return [(2, rng.uniform(-2, 2))]  # lone constant: not stored
    if r < 0.2:
        return [(10, 0.0)]  # zero marker alone: not stored
    atoms = random_expression(rng, nparam, rng.randint(0, 3))
    if rng.random() < 0.3:
        # atoms of no effect anywhere in the program
        for _ in range(rng.randint(1, 2)):
            atoms.insert(rng.randint(0, len(atoms)), (rng.choice((0,) + INVALID_OPCODES), rng.uniform(-5, 5)))
    return atoms


def random_elements(rng: random.Random, nelem: int, nparam: int) -> list:
    """The elements of a random finished coded record (the record fixture's
    generator): strictly increasing signed indexes, each term with a program
    of random_program."""
    term = lambda _: (rng.uniform(-1, 1), random_program(rng, nparam))  # noqa: E731
    rec = random_record(np.random.default_rng(rng.getrandbits(32)), [nelem], density=None, coded=True,
                        finished=True, variables=range(-20, 40), max_terms=4, term=term)
    return rec.elements()


def stored_terms(terms: list) -> list:
    """The terms of an element that a store keeps, in order."""
    return [(v, atoms) for v, _, atoms in terms if not is_lone_constant(atoms)]


def count_of(elements: list) -> tuple[int, int]:
    """Entries and atoms that storing these elements appends."""
    kept = [atoms for terms in elements for _, atoms in stored_terms(terms)]
    return len(kept), sum(len(a) for a in kept)


class StoreArrays:
    """The store's arrays, filled with values no kernel writes."""

    FILL_I32 = -424242
    FILL_I64 = -42424242424
    FILL_F64 = -4.5

    def __init__(self, ncon: int, nentry: int, natom: int):
        self.coderowptrb = np.full(ncon, self.FILL_I32, np.int32)
        self.coderowptre = np.full(ncon, self.FILL_I32, np.int32)
        self.codenidx = np.full(nentry, self.FILL_I64, np.int64)
        self.codeptr = np.full(nentry + 1, self.FILL_I32, np.int32)
        self.code = np.full(max(natom, 1), self.FILL_I32, np.int32)
        self.cconst = np.full(max(natom, 1), self.FILL_F64, np.float64)

    def run(self, c: int) -> tuple[int, int]:
        return int(self.coderowptrb[c]), int(self.coderowptre[c])

    def entries_of(self, c: int) -> list:
        """(signed index, program) of every entry of constraint c's run."""
        b, e = self.run(c)
        out = []
        for j in range(b, e):
            a0, a1 = int(self.codeptr[j]), int(self.codeptr[j + 1])
            atoms = [(int(self.code[a]), float(self.cconst[a])) for a in range(a0, a1)]
            out.append((int(self.codenidx[j]), atoms))
        return out
