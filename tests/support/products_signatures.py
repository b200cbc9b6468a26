"""Argument lists of kernels written as "name name:kind ...", and calls that
pass one array argument with the wrong element type.

Kinds: no suffix an int, ":L" a long long, ":d" a double, ":i32", ":i64",
":f64" one-dimensional arrays of that type.
"""
from __future__ import annotations

import numpy as np

from support.stacks import k

ARRAY_DTYPES = {"i32": np.int32, "i64": np.int64, "f64": np.float64}
# A dtype each array kind must refuse.
WRONG_DTYPES = {"i32": np.float64, "i64": np.int32, "f64": np.int64}


def parse(signature: str) -> list[tuple[str, str]]:
    out = []
    for word in signature.split():
        name, _, kind = word.partition(":")
        out.append((name, kind or "i"))
    return out


def array_names(signature: str) -> list[str]:
    return [name for name, kind in parse(signature) if kind in ARRAY_DTYPES]


def call_with_wrong_dtype(number: int, signature: str, wrong: str):
    """Call the kernel with valid values everywhere except argument `wrong`."""
    args = []
    for name, kind in parse(signature):
        if kind == "i" or kind == "L":
            args.append(0)
        elif kind == "d":
            args.append(0.0)
        else:
            dtype = WRONG_DTYPES[kind] if name == wrong else ARRAY_DTYPES[kind]
            args.append(np.zeros(2, dtype))
    return k(number)(*args)


def cases(table: dict[int, str]):
    """(number, signature, array name) for every array argument of every kernel."""
    return [(n, sig, name) for n, sig in table.items() for name in array_names(sig)]
