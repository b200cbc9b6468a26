"""Reference computations and array layouts for the shape kernels' tests.

The oracles compute with numpy (which wraps int32 / int64 products the way
the kernels do) or with Python integers reduced to the kernels' width; the
layouts give strided and reversed views so that a kernel which ignores an
array's stride is caught.
"""
from __future__ import annotations

import numpy as np

from support.stacks import I32_FILL, I64_FILL


def wrapped_product32(start, values) -> int:
    """start × the values, wrapping in 32 bits (numpy's own int32 product)."""
    return int(np.multiply.reduce(np.array([start, *values], dtype=np.int64).astype(np.int32), dtype=np.int32))


def wrapped_product64(start, values) -> int:
    """start × the values, wrapping in 64 bits."""
    return int(np.multiply.reduce(np.array([start, *values], dtype=np.int64), dtype=np.int64))


def select(values, lo, hi):
    """values[lo:hi] with the kernels' signed bounds: empty when lo >= hi."""
    lo = max(lo, 0)
    return list(values[lo:hi]) if hi > lo else []


def spaced(values, dtype=np.int32, step=3, fill=None):
    """A view of `values` with `step` elements between entries; the slots in
    between hold the filler.  Returns (view, backing buffer)."""
    values = np.asarray(values, dtype=dtype)
    if fill is None:
        fill = I32_FILL if np.dtype(dtype) == np.int32 else I64_FILL
    buf = np.full(max(step * len(values), 1), fill, dtype=dtype)
    view = buf[::step][: len(values)]
    view[:] = values
    return view, buf


def reversed_view(values, dtype=np.int32):
    """A view of `values` with a negative stride."""
    buf = np.array(values[::-1], dtype=dtype)
    return buf[::-1]


def layouts(values, dtype=np.int32):
    """The same entries as a contiguous, a spaced and a reversed array."""
    return [
        np.array(values, dtype=dtype),
        spaced(values, dtype)[0],
        reversed_view(list(values), dtype),
    ]


def gaps_untouched(buf: np.ndarray, step: int = 3) -> bool:
    """True when every slot of `buf` outside the spaced view holds the filler."""
    mask = np.ones(len(buf), bool)
    mask[::step] = False
    fill = I32_FILL if buf.dtype == np.int32 else I64_FILL
    return bool(np.all(buf[mask] == fill))


def rng():
    return np.random.default_rng(20240601)


S234 = [2, 3, 4]
# Entries whose products overflow 32 bits, with negative sizes among them.
BIG = [46341, -3, 65537, 7, 1 << 20, -1]


def shape_cases():
    """Shapes for the products: empty, small, overflowing, with a zero or
    negative entry, and seeded random ones."""
    g = rng()
    cases = [[], [5], S234, [2, 3, 4, 5], BIG, [0, 3, 4]]
    cases += [list(g.integers(-9, 40, size=g.integers(0, 7))) for _ in range(30)]
    return cases
