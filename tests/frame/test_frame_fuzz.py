"""The frame under random argument tuples, for every registered kernel with
a row in the signature table.

Each tuple is built to fail in the frame before any body runs: a wrong
argument count, a scalar of the wrong kind or out of range, or an array
argument that is no buffer or has the wrong element type or dimension
count (an object list: wrong itself or in one item).  The other positions
hold well-formed values of every sort (None, zero-length, strided,
reversed and transposed views, numpy scalars), and positions after the
failing one anything at all.  The exception is predicted from the first
failing argument: the interpreter's TypeError, OverflowError or
BufferError, or the module's ValueError with its exact message.
"""
from __future__ import annotations

import random

import numpy as np
import pytest

import fragments
from support.kernel_signatures import SIGNATURES, arguments

TUPLES_PER_KERNEL = 24
I32_RANGE = (-(2**31), 2**31 - 1)
I64_RANGE = (-(2**63), 2**63 - 1)

KERNELS = sorted(n for n in SIGNATURES if hasattr(fragments, f"_c_closure_{n}"))

ARRAY_TYPES = {"I32": (np.int32, 1), "I64": (np.int64, 1), "F64": (np.float64, 1),
               "I32x2": (np.int32, 2), "F64x2": (np.float64, 2)}
OTHER_TYPES = (np.int32, np.int64, np.float64, np.uint32, np.int16, np.float32, np.uint64, np.complex128, np.bool_,
               np.longlong)


def message(name: str) -> str:
    return f"Invalid array shape or type for argument '{name}'"


def accepted(dtype, ndim: int, kind: str) -> bool:
    want, want_ndim = ARRAY_TYPES[kind]
    if ndim != want_ndim:
        return False
    char = np.dtype(dtype).char
    if want is np.int32:
        return char == "i"
    if want is np.int64:
        return char in "lq"
    return char == "d"


# ------------------------------------------------------------ good values

def good_scalar(rng: random.Random, kind: str):
    if kind == "d":
        return rng.choice([0.0, -1.5, 1e300, float("nan"), 3, np.float64(2.5)])
    lo, hi = I32_RANGE if kind == "i" else I64_RANGE
    return rng.choice([0, 1, -1, lo, hi, rng.randint(lo, hi), np.int32(7), True])


def shaped(rng: random.Random, dtype, ndim: int):
    """A view of the given type and dimension count: contiguous, strided,
    reversed, transposed or zero-length."""
    if ndim == 1:
        n = rng.choice([0, 1, 5])
        base = np.arange(3 * n).astype(dtype)
        return rng.choice([base[:n], base[::3], base[::-3], base[n:n]])
    base = np.arange(12).astype(dtype).reshape(3, 4)
    return rng.choice([base, base.T, base[::2, ::-1], base[:0], base[:, :0]])


def int32_item(rng: random.Random):
    return rng.choice([None, shaped(rng, np.int32, 1)])


def object_list(items):
    a = np.empty(len(items), dtype=object)
    a[:] = items
    return a


def good_array(rng: random.Random, kind: str):
    if rng.random() < 0.3:
        return None
    if kind == "LIST":
        return object_list([int32_item(rng) for _ in range(rng.choice([0, 1, 3]))])
    dtype, ndim = ARRAY_TYPES[kind]
    if dtype is np.int64 and rng.random() < 0.3:
        dtype = np.longlong  # format "q"
    return shaped(rng, dtype, ndim)


def good(rng: random.Random, kind: str):
    return good_array(rng, kind) if kind not in ("i", "L", "d") else good_scalar(rng, kind)


def anything(rng: random.Random, kind: str):
    """A value for a position the frame never reaches."""
    return rng.choice([good(rng, kind), None, "x", object(), 2**80, np.zeros((2, 2, 2), np.uint8)])


# ------------------------------------------------------------- bad values

def bad_scalar(rng: random.Random, kind: str):
    """(value, exception type) for a scalar the parser refuses."""
    cases = [("3", TypeError), (None, TypeError), ([1], TypeError), (np.zeros(3), TypeError)]
    if kind == "d":
        cases += [(10**400, OverflowError), (1j, TypeError)]
    else:
        lo, hi = I32_RANGE if kind == "i" else I64_RANGE
        cases += [(hi + 1, OverflowError), (lo - 1, OverflowError), (hi + rng.randint(1, 2**70), OverflowError),
                  (1.5, TypeError), (np.float64(2.0), TypeError)]
    return rng.choice(cases)


def bad_array(rng: random.Random, kind: str, name: str):
    """(value, exception types, message) for an array argument the frame refuses."""
    not_buffers = [(v, (TypeError,), None) for v in ([1, 2], 5, "ab", object(), 1.5)]
    if kind == "LIST":
        wrong_item = rng.choice([np.zeros(2), np.zeros((1, 2), np.int32), np.zeros(2, np.int64)])
        return rng.choice(not_buffers + [
            (shaped(rng, np.int32, 1), (ValueError,), message(name)),
            (object_list([np.zeros(1, np.int32)] * 4).reshape(2, 2), (ValueError,), message(name)),
            (object_list([int32_item(rng), wrong_item]), (ValueError,), message(name)),
            (object_list([shaped(rng, np.int32, 1), 5]), (TypeError,), None),
        ])
    dtype, ndim = ARRAY_TYPES[kind]
    wrong = [(t, d) for t in OTHER_TYPES for d in (0, 1, 2, 3) if not accepted(t, d, kind)]
    t, d = rng.choice(wrong)
    value = np.zeros((2,) * d, t) if d != 1 and d != 2 else shaped(rng, t, d)
    # A read-only buffer is refused first where the body writes (BufferError)
    # and by its format where the body only reads.
    read_only = rng.choice([bytes(8), bytes(0), np.zeros(3, np.float32)])
    if isinstance(read_only, np.ndarray):
        read_only.flags.writeable = False
    return rng.choice(not_buffers + [(value, (ValueError,), message(name))] * 6
                      + [(read_only, (ValueError, BufferError), message(name))])


# ------------------------------------------------------------------ tuples

def fuzz_tuple(rng: random.Random, number: int):
    """(arguments, exception types, ValueError message or None)."""
    args = arguments(number)
    kinds = [kind for _, kind in args]
    scalars = [p for p, k in enumerate(kinds) if k in ("i", "L", "d")]
    arrays = [p for p, k in enumerate(kinds) if k not in ("i", "L", "d")]
    modes = ["count"] + ["scalar"] * bool(scalars) + ["array"] * 3 * bool(arrays)
    mode = rng.choice(modes)
    if mode == "count":
        n = rng.choice([n for n in (len(args) - 2, len(args) - 1, len(args) + 1, len(args) + 2) if n >= 0])
        values = [good(rng, kinds[i]) if i < len(kinds) else anything(rng, "i") for i in range(n)]
        return values, (TypeError,), None
    if mode == "scalar":
        p = rng.choice(scalars)
        value, exc = bad_scalar(rng, kinds[p])
        values = [good(rng, k) if i < p and i in scalars else anything(rng, k) for i, k in enumerate(kinds)]
        values[p] = value
        return values, (exc,), None
    p = rng.choice(arrays)
    value, excs, text = bad_array(rng, kinds[p], args[p][0])
    values = [good(rng, k) if i < p or i in scalars else anything(rng, k) for i, k in enumerate(kinds)]
    values[p] = value
    return values, excs, text


@pytest.mark.parametrize("number", KERNELS)
def test_random_tuples_fail_in_the_frame_as_predicted(number):
    rng = random.Random(number)
    kernel = getattr(fragments, f"_c_closure_{number}")
    for _ in range(TUPLES_PER_KERNEL):
        values, excs, text = fuzz_tuple(rng, number)
        with pytest.raises(Exception) as caught:
            kernel(*values)
        exc = caught.value
        shown = [type(v).__name__ for v in values]
        assert isinstance(exc, excs), f"{number} {shown}: {type(exc).__name__}: {exc}"
        if isinstance(exc, ValueError):
            assert str(exc) == text, f"{number} {shown}"
