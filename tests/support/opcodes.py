"""Parameter code in plain Python: the opcode table applied to a float64
stack, the one reference every test uses for a program's value.

A program is a sequence of (opcode, constant) atoms.  Evaluation applies the
table without checks, as the kernels' evaluators do: an atom of no effect
(no-op, zero marker, invalid opcode) is passed over, and a program that
finds too few values raises IndexError here.
"""
from __future__ import annotations

import math

NOOP, PARAM, CONST, ADD, NEG, MUL, RECIP, SUM, ZERO = 0, 1, 2, 3, 4, 5, 6, 8, 10
INT32_MIN = -(2**31)


def trunc_i32(x) -> int:
    """A double converted to int32 by truncation toward zero; NaN and values
    outside the int32 range give INT32_MIN, as the processor's conversion."""
    x = float(x)
    if -2147483649.0 < x < 2147483648.0:
        return int(x)
    return INT32_MIN


def reciprocal(x) -> float:
    """1.0 / x in IEEE arithmetic: a zero gives an infinity of its sign
    (Python itself raises there)."""
    x = float(x)
    if x == 0.0:
        return math.copysign(math.inf, x)
    return 1.0 / x


def parameter(params, c) -> float:
    """The parameter a push-parameter atom names: its constant truncated."""
    i = trunc_i32(c)
    if i < 0:
        # Python would quietly count from the end; no host passes this.
        raise IndexError(f"parameter index {i} (constant {c!r})")
    return float(params[i])


def run(atoms, params, stack: list | None = None, observe=None) -> list:
    """Applies the atoms to `stack` (a list, top at the end; a new empty one
    by default) and returns it.  `observe`, when given, is called with the
    value every effective atom leaves on the top."""
    st = [] if stack is None else stack
    for op, c in atoms:
        if op == PARAM:
            st.append(parameter(params, c))
        elif op == CONST:
            st.append(float(c))
        elif op == ADD:
            top = st.pop()
            st[-1] = st[-1] + top
        elif op == NEG:
            st[-1] = -st[-1]
        elif op == MUL:
            top = st.pop()
            st[-1] = st[-1] * top
        elif op == RECIP:
            st[-1] = reciprocal(st[-1])
        elif op == SUM:
            n = trunc_i32(c)
            if n <= 0:
                st.append(0.0)
            else:
                # From 0.0, deepest value first, as the kernels add: a sum of
                # one -0.0 gives +0.0.
                total = 0.0
                for v in st[-n:]:
                    total = total + v
                del st[-n:]
                st.append(total)
        else:
            continue  # no-op, zero marker and invalid opcodes
        if observe is not None:
            observe(st[-1])
    return st


def value(atoms, params) -> float:
    """The value of a well-formed program started on an empty stack."""
    atoms = list(atoms)
    st = run(atoms, params)
    assert len(st) == 1, f"program {atoms} leaves {len(st)} values"
    return st[0]
