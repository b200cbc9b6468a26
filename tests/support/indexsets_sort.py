"""The coordinate sort driven through its step kernels the way the host
drives it, for each of the three kernel families, and the axis keys with
the kernels' truncating integer division."""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from support.ints import tdiv, trem
from support.kernel_signatures import call


@dataclass(frozen=True)
class Family:
    """Kernel numbers of one family of coordinate sort steps, and the names
    its arguments go by.  A step is called by role (cur, tgt, n, s, rsp and
    the kernels' own names otherwise); `names` renames the roles whose
    argument name differs in this family, so one scenario drives every
    family in its own argument order."""

    largest: int
    strides: int
    identity: int
    clear: int
    count: int
    prefix: int
    scatter: int
    takes_nbucket: bool = False
    names: tuple = (("cur", "curperm"), ("tgt", "tgtperm"), ("n", "rnelem"))

    def step(self, number: int, **roles):
        """Call kernel `number` of this family with its arguments by role."""
        rename = dict(self.names)
        return call(number, **{rename.get(role, role): value for role, value in roles.items()})

    def buckets(self, d, rshape, nbucket) -> dict:
        """The roles of the clear and prefix steps: the bucket count itself,
        or the axis whose extent it is."""
        return dict(nbucket=nbucket) if self.takes_nbucket else dict(d=d, rshape=rshape)


FIRST = Family(226, 227, 228, 229, 230, 231, 232)
SECOND = Family(248, 249, 246, 250, 251, 252, 253)
THIRD = Family(309, 310, 311, 312, 313, 314, 315, takes_nbucket=True,
               names=(("cur", "perm"), ("tgt", "perm2"), ("n", "rnelem"), ("s", "rstrides"), ("rsp", "sp")))
FAMILIES = {"first": FIRST, "second": SECOND, "third": THIRD}


def row_major_strides(f: Family, rshape: np.ndarray) -> np.ndarray:
    nd = len(rshape)
    s = np.zeros(nd, np.int64)
    if nd:
        s[nd - 1] = 1
    f.step(f.strides, nd=nd, rshape=rshape, s=s)
    return s


def run_pass(f: Family, d, ptr, n, rshape, rsp, s, cur, tgt, nbucket=None):
    """One counting sort pass on axis d, from cur into tgt."""
    f.step(f.clear, ptr=ptr, **f.buckets(d, rshape, nbucket))
    count_step(f, d, ptr, n, rshape, rsp, s)
    f.step(f.prefix, ptr=ptr, **f.buckets(d, rshape, nbucket))
    scatter_step(f, cur, d, ptr, n, rshape, rsp, s, tgt)


def coordinate_sort(f: Family, rshape, rsp, passes=None):
    """Returns (permutation, first array, second array): the two arrays as
    handed to the first pass (first = its curperm), so a caller can check
    which one ends up holding the result.  `passes`, when a list, receives
    (d, ptr copy, written permutation copy) after every pass."""
    rshape = np.asarray(rshape, np.int32)
    nd, n = len(rshape), len(rsp)
    s = row_major_strides(f, rshape)
    # The third family's largest inner extent leaves axis 0 out: the host
    # covers it through the start value.
    init = int(rshape[0]) if f.takes_nbucket and nd else 0
    nbucket = f.step(f.largest, init=init, nd=nd, rshape=rshape)
    ptr = np.zeros(nbucket + 1, np.int32)
    first, second = np.full(n, -1, np.int32), np.full(n, -1, np.int32)
    f.step(f.identity, cur=first, n=n)
    cur, tgt = first, second
    for d in range(nd - 1, -1, -1):
        run_pass(f, d, ptr, n, rshape, rsp, s, cur, tgt, nbucket)
        if passes is not None:
            passes.append((d, ptr.copy(), tgt.copy()))
        cur, tgt = tgt, cur
    return cur, first, second


def axis_keys(flat, stride, size):
    """(flat / stride) % size with C truncation."""
    return trem(tdiv(flat, stride), size)


def count_step(f: Family, d, ptr, n, rshape, rsp, s):
    """The count kernel of family f."""
    return f.step(f.count, d=d, ptr=ptr, n=n, rshape=rshape, rsp=rsp, s=s)


def scatter_step(f: Family, cur, d, ptr, n, rshape, rsp, s, tgt):
    """The scatter kernel of family f."""
    return f.step(f.scatter, cur=cur, d=d, ptr=ptr, n=n, rshape=rshape, rsp=rsp, s=s, tgt=tgt)


class Slots:
    """Slot i of an array that starts at offset `off` of the flat buffer
    `buf`, read and written one at a time: an index below 0 or past the
    array's end reaches the neighbouring slots of the buffer, as a kernel's
    view into a larger stack does (an index outside the buffer fails)."""

    def __init__(self, buf: np.ndarray, off: int = 0):
        self.buf, self.off = buf, off

    def _at(self, i):
        j = self.off + int(i)
        assert 0 <= j < len(self.buf), "outside the buffer"
        return j

    def __getitem__(self, i):
        return int(self.buf[self._at(i)])

    def __setitem__(self, i, v):
        self.buf[self._at(i)] = v


def wrap32(v: int) -> int:
    return (v + 2**31) % 2**32 - 2**31


def count_rule(d, ptr, n, rshape, rsp, s):
    """The count step element by element, every value read when it is used:
    a model of the step rule (not an independent reference), for the cases
    where the step's arrays overlap."""
    for i in range(n):
        slot = int(axis_keys(rsp[i], s[d], rshape[d])) + 1
        ptr[slot] = wrap32(ptr[slot] + 1)


def scatter_rule(cur, d, ptr, n, rshape, rsp, s, tgt):
    """The scatter step element by element, every value read when it is used:
    a model of the step rule, like count_rule."""
    for i in range(n):
        e = cur[i]
        b = int(axis_keys(rsp[e], s[d], rshape[d]))
        tgt[ptr[b]] = e
        ptr[b] = wrap32(ptr[b] + 1)
