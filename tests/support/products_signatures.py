"""Argument lists of kernels written as "name name:kind ...", and calls that
pass one array argument with the wrong element type.

Kinds: no suffix an int, ":L" a long long, ":d" a double, ":i32", ":i64",
":f64" one-dimensional arrays of that type.  The parsing and the calls are
those of support.signatures; these names stay for the tests that use them.
"""
from __future__ import annotations

import numpy as np

from support import signatures
from support.signatures import parse
from support.stacks import k

ARRAY_DTYPES = {"i32": np.int32, "i64": np.int64, "f64": np.float64}
# A dtype each array kind must refuse.
WRONG_DTYPES = {"i32": np.float64, "i64": np.int32, "f64": np.int64}


def array_names(signature: str) -> list[str]:
    return [name for _, name, _ in signatures.array_arguments(signature)]


def call_with_wrong_dtype(number: int, signature: str, wrong: str):
    """Call the kernel with valid values everywhere except argument `wrong`."""
    args = parse(signature)
    position = [name for name, _ in args].index(wrong)
    bad = np.zeros(2, WRONG_DTYPES[args[position][1]])
    return k(number)(*signatures.arguments(signature, {position: bad}, n=2))


def cases(table: dict[int, str]):
    """(number, signature, array name) for every array argument of every kernel."""
    return [(n, sig, name) for n, sig in table.items() for name in array_names(sig)]
