"""Integer oracles with the kernels' arithmetic: two's-complement wrapping to
32 and 64 bits, and division truncated toward zero (Python and numpy floor)."""
from __future__ import annotations

import numpy as np


def wrap32(v: int) -> int:
    """Low 32 bits of an integer, as a signed int32."""
    return (v + 2**31) % 2**32 - 2**31


def wrap64(v: int) -> int:
    """Low 64 bits of an integer, as a signed int64."""
    return (v + 2**63) % 2**64 - 2**63


def c_divmod(a: int, b: int) -> tuple[int, int]:
    """Quotient truncated toward zero, remainder with the dividend's sign
    (Python integers, no width)."""
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return q, a - q * b


def tdiv(a, b):
    """Integer quotient truncated toward zero, elementwise in int64."""
    a = np.asarray(a, np.int64)
    b = np.asarray(b, np.int64)
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def trem(a, b):
    """Remainder with the sign of the dividend, elementwise in int64."""
    a = np.asarray(a, np.int64)
    b = np.asarray(b, np.int64)
    return a - b * tdiv(a, b)
