"""Arrays for calling kernels with positions near 2^31 - 1, where position
arithmetic wraps in 32 bits.

- `Cell`: one element seen as n elements of stride 0, so any index, wrapped
  or not, reaches that element; what a call leaves there is its last write.
- `Window`: an ordinary array whose index 0 lies `before` elements into its
  buffer, so the small negative indexes that a wrapped sum such as
  (2^31 - 1 - a) + (2^31 - 1 - b) = -(2 + a + b) lands on are real slots.
  A test then sees exactly which slot a wrapped position names."""
from __future__ import annotations

import numpy as np
from numpy.lib.stride_tricks import as_strided

from support.ints import wrap32

TOP = 2**31 - 1


def at(*terms: int) -> int:
    """The 32-bit wrapped sum of the terms, added left to right."""
    s = 0
    for t in terms:
        s = wrap32(s + t)
    return s


class Cell:
    """One writable element seen as n elements of stride 0."""

    def __init__(self, dtype, value, n=16):
        self.base = np.full(1, value, dtype)
        self.view = as_strided(self.base, shape=(n,), strides=(0,))

    @property
    def value(self):
        return self.base[0].item()


class Window:
    """An array indexed from -before to after-1; `view` is what a kernel gets
    (its element 0 is base[before])."""

    def __init__(self, dtype, fill, before=96, after=16):
        self.before = before
        self.base = np.full(before + after, fill, dtype)
        self.view = self.base[before:]

    def __getitem__(self, i):
        return self.base[self.before + i].item()

    def __setitem__(self, i, v):
        self.base[self.before + i] = v

    def mark(self):
        """Remember the contents, for `changed`."""
        self._marked = self.base.copy()

    def changed(self):
        """{index: value} of every slot whose contents differ from the mark."""
        return {int(j) - self.before: self.base[j].item() for j in np.flatnonzero(self.base != self._marked)}
