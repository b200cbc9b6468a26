"""Per-family argument tables and their wrong-array check: the older way,
superseded by tests/support/kernel_signatures.py and the generated
tests/frame/test_signatures.py, which check every registered kernel from its
one row.  Kept only while tests written against it are still being merged;
new tests do not use it.

Kernel argument lists as tables, and the check that every array argument
is refused under its own name.

A signature lists a kernel's arguments in positional order, either as words
"name" or "name:kind" or as a list of (name, kind) pairs.  Kinds: i an int
(also a bare name), L a long long, d a double; i32, i64, f64 one-dimensional
arrays and i32x2, f64x2 two-dimensional ones (upper case reads the same).

A wrong array is one of another element type with the right dimension
count, or of the right element type with the other dimension count; the
frame must refuse each with the message naming that argument, which also
pins down the argument's position.
"""
from __future__ import annotations

import numpy as np
import pytest

from support.stacks import k

SCALARS = {"i": 0, "L": 0, "d": 0.0}
ELEMENT_TYPES = (np.int32, np.int64, np.float64)
_ARRAYS = {
    "i32": (np.int32, 1),
    "i64": (np.int64, 1),
    "f64": (np.float64, 1),
    "i32x2": (np.int32, 2),
    "f64x2": (np.float64, 2),
}


def message(name: str) -> str:
    """The frame's refusal of array argument `name`."""
    return f"Invalid array shape or type for argument '{name}'"


def parse(signature) -> list[tuple[str, str]]:
    """(name, kind) per argument in positional order; a bare name is an int."""
    if isinstance(signature, str):
        out = []
        for word in signature.split():
            name, _, kind = word.partition(":")
            out.append((name, kind or "i"))
        return out
    return [(name, kind) for name, kind in signature]


def array_kind(kind: str):
    """(element type, dimension count) of an array kind; None for a scalar."""
    if kind in SCALARS:
        return None
    return _ARRAYS[kind.lower()]


def array_arguments(signature) -> list[tuple[int, str, str]]:
    """(position, name, kind) of every array argument."""
    return [(p, name, kind) for p, (name, kind) in enumerate(parse(signature)) if array_kind(kind)]


def good(kind: str, n: int = 1):
    """A well-typed value: 0 for a scalar, zeros (n entries per axis) for an array."""
    if kind in SCALARS:
        return SCALARS[kind]
    dtype, ndim = array_kind(kind)
    return np.zeros((n,) * ndim, dtype)


def wrong_values(kind: str, n: int = 1) -> list[tuple[str, np.ndarray]]:
    """(label, array) for every way an array argument of this kind is wrong:
    each other element type, then the other dimension count."""
    dtype, ndim = array_kind(kind)
    out = [(np.dtype(t).name, np.zeros((n,) * ndim, t)) for t in ELEMENT_TYPES if t is not dtype]
    other = 2 if ndim == 1 else 1
    out.append((f"{other}d", np.zeros((n,) * other, dtype)))
    return out


def arguments(signature, replace: dict | None = None, n: int = 1, absent: bool = False) -> list:
    """Well-typed arguments (absent=True: None for every array), with the
    positions in `replace` given the value it holds for them."""
    args = [None if absent and array_kind(kind) else good(kind, n) for _, kind in parse(signature)]
    for position, value in (replace or {}).items():
        args[position] = value
    return args


def refusal(number: int, signature, position: int, bad, n: int = 1, absent: bool = False) -> str:
    """The ValueError message kernel `number` raises when argument `position`
    is `bad` and every other argument is well typed."""
    try:
        k(number)(*arguments(signature, {position: bad}, n, absent))
    except ValueError as exc:
        return str(exc)
    raise AssertionError(f"kernel {number} took {bad!r} for argument {parse(signature)[position][0]!r}")


def wrong_array_cases(table: dict, n: int = 1) -> list:
    """pytest params (number, position, name, bad) over every wrong value of
    every array argument of every kernel of `table` (number: signature)."""
    return [
        pytest.param(number, position, name, bad, id=f"{number}-{name}-{label}")
        for number, signature in table.items()
        for position, name, kind in array_arguments(signature)
        for label, bad in wrong_values(kind, n)
    ]


def wrong_array_test(table: dict, n: int = 1, absent: bool = False):
    """A parametrized test: each wrong value of each array argument of each
    kernel of `table` is refused with the message naming that argument.
    Assign it to a test_ name in a test module."""

    @pytest.mark.parametrize("number, position, name, bad", wrong_array_cases(table, n))
    def test(number, position, name, bad):
        got = refusal(number, table[number], position, bad, n, absent)
        assert got == message(name), f"kernel {number}, argument {position}: {got!r}"

    return test
