"""Every registered kernel with a row in the signature table refuses a call
with one argument too few or too many, and each wrong element type or
dimension count of each of its array arguments with the message naming
that argument (an object list: a plain int32 array, a list of two
dimensions, an item of another element type).  The other arguments are
0 and None, so no body can run."""
from __future__ import annotations

import numpy as np
import pytest

import fragments
from support.kernel_signatures import SIGNATURES, arguments

KERNELS = sorted(n for n in SIGNATURES if hasattr(fragments, f"_c_closure_{n}"))
SCALARS = {"i": 0, "L": 0, "d": 0.0}
ARRAYS = {"I32": (np.int32, 1), "I64": (np.int64, 1), "F64": (np.float64, 1), "I32x2": (np.int32, 2),
          "F64x2": (np.float64, 2)}


def objects(items, shape=None):
    a = np.empty(len(items), dtype=object)
    a[:] = items
    return a.reshape(shape) if shape else a


def wrong_values(kind: str) -> list[np.ndarray]:
    if kind == "LIST":
        return [np.zeros(2, np.int32), objects([np.zeros(1, np.int32)] * 4, (2, 2)),
                objects([np.zeros(1, np.int32), np.zeros(1, np.int64)])]
    dtype, ndim = ARRAYS[kind]
    other = [np.zeros((2,) * ndim, t) for t in (np.int32, np.int64, np.float64) if t is not dtype]
    return other + [np.zeros((2,) * (3 - ndim), dtype)]


def base(number: int) -> list:
    return [SCALARS.get(kind) for _, kind in arguments(number)]


@pytest.mark.parametrize("number", KERNELS)
def test_wrong_counts_and_wrong_arrays_are_refused(number):
    kernel = getattr(fragments, f"_c_closure_{number}")
    args = base(number)
    for count in (len(args) - 1, len(args) + 1):
        if count >= 0:
            with pytest.raises(TypeError):
                kernel(*(args + [0])[:count])
    for position, (name, kind) in enumerate(arguments(number)):
        if kind in SCALARS:
            continue
        for bad in wrong_values(kind):
            call = list(args)
            call[position] = bad
            with pytest.raises(ValueError) as caught:
                kernel(*call)
            assert str(caught.value) == f"Invalid array shape or type for argument '{name}'", \
                (number, name, bad.dtype, bad.ndim)
