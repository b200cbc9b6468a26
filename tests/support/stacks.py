"""Work stacks as numpy arrays, expression records laid out on them and the
sentinel fills, so that a test sees exactly which slots a kernel wrote:

    ws = WorkStacks()
    rec = ws.w.put_record(shape=[4], ptr=[0, 2, 5], sp=[1, 3], nidxs=[...], cof=[...])
    call(552, ..., rf64=ws.rf64, ri32=ws.ri32, ..., wi64=ws.wi64)

(call from support.kernel_signatures; k(number) is the bare kernel, for
calls that test positions themselves.)
"""
from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

import fragments

# Values no kernel writes, so a test sees exactly which slots a kernel touched.
I32_FILL = -123456
I64_FILL = -12345678901
F64_FILL = -7.25


def k(number: int):
    """The kernel _c_closure_<number>."""
    return getattr(fragments, f"_c_closure_{number}")


@dataclass
class Record:
    """Where a record's pieces lie on a stack set, and its header."""

    nd: int
    nelem: int
    nnz: int
    ncodeatom: int
    hassp: int
    shape: int = 0
    ptr: int = 0
    sp: int = 0
    nidxs: int = 0
    cof: int = 0
    codeptr: int = 0
    code: int = 0
    cconst: int = 0


@dataclass
class StackSet:
    """One stack set: an int32, an int64 and a float64 array.

    `put_*` append blocks at a running cursor per array (leaving a gap of
    filler between blocks) and return the block's position.
    """

    size: int = 256
    gap: int = 3
    i32: np.ndarray = field(init=False)
    i64: np.ndarray = field(init=False)
    f64: np.ndarray = field(init=False)

    def __post_init__(self):
        self.i32 = np.full(self.size, I32_FILL, np.int32)
        self.i64 = np.full(self.size, I64_FILL, np.int64)
        self.f64 = np.full(self.size, F64_FILL, np.float64)
        self._cur = {"i32": self.gap, "i64": self.gap, "f64": self.gap}

    def _put(self, kind: str, values) -> int:
        arr = getattr(self, kind)
        values = np.asarray(values, dtype=arr.dtype).ravel()
        pos = self._cur[kind]
        arr[pos : pos + len(values)] = values
        self._cur[kind] = pos + len(values) + self.gap
        assert self._cur[kind] <= len(arr), "stack set too small for the test"
        return pos

    def reserve(self, kind: str, n: int) -> int:
        """Position of a block of n filler entries."""
        pos = self._cur[kind]
        self._cur[kind] = pos + n + self.gap
        assert self._cur[kind] <= len(getattr(self, kind)), "stack set too small for the test"
        return pos

    def put_i32(self, values) -> int:
        return self._put("i32", values)

    def put_i64(self, values) -> int:
        return self._put("i64", values)

    def put_f64(self, values) -> int:
        return self._put("f64", values)

    def put_record(self, shape, ptr, nidxs, cof, sp=None, codeptr=None, code=None, cconst=None) -> Record:
        """Lay out a record's pieces; returns their positions and the header.
        support.records.put lays out a Rec through this."""
        shape = list(shape)
        ptr = list(ptr)
        nidxs = list(nidxs)
        coded = code is not None and len(code) > 0
        rec = Record(
            nd=len(shape),
            nelem=len(ptr) - 1,
            nnz=len(nidxs),
            ncodeatom=len(code) if coded else 0,
            hassp=1 if sp is not None else 0,
        )
        rec.shape = self.put_i32(shape) if shape else self.reserve("i32", 0)
        rec.ptr = self.put_i32(ptr)
        if sp is not None:
            rec.sp = self.put_i64(sp) if len(sp) else self.reserve("i64", 0)
        rec.nidxs = self.put_i64(nidxs) if nidxs else self.reserve("i64", 0)
        rec.cof = self.put_f64(cof) if len(cof) else self.reserve("f64", 0)
        if coded:
            rec.codeptr = self.put_i32(codeptr)
            rec.code = self.put_i32(code)
            rec.cconst = self.put_f64(cconst)
        return rec

    def read_record(self, rec: Record) -> dict:
        """The pieces of a record as lists."""
        out = {
            "shape": self.i32[rec.shape : rec.shape + rec.nd].tolist(),
            "ptr": self.i32[rec.ptr : rec.ptr + rec.nelem + 1].tolist(),
            "nidxs": self.i64[rec.nidxs : rec.nidxs + rec.nnz].tolist(),
            "cof": self.f64[rec.cof : rec.cof + rec.nnz].tolist(),
        }
        if rec.hassp:
            out["sp"] = self.i64[rec.sp : rec.sp + rec.nelem].tolist()
        if rec.ncodeatom > 0:
            out["codeptr"] = self.i32[rec.codeptr : rec.codeptr + rec.nnz + 1].tolist()
            out["code"] = self.i32[rec.code : rec.code + rec.ncodeatom].tolist()
            out["cconst"] = self.f64[rec.cconst : rec.cconst + rec.ncodeatom].tolist()
        return out


class WorkStacks:
    """The three stack sets: operand (w), result (r) and scratch (x)."""

    def __init__(self, size: int = 256):
        self.w = StackSet(size)
        self.r = StackSet(size)
        self.x = StackSet(size)



# The names the kernels use: ws.wi32 is ws.w.i32, ws.rf64 is ws.r.f64, ...
for _set in "wrx":
    for _type in ("i32", "i64", "f64"):
        setattr(WorkStacks, f"{_set}{_type}",
                property(lambda self, s=_set, t=_type: getattr(getattr(self, s), t)))
del _set, _type


def filled(n: int, dtype=np.int32) -> np.ndarray:
    """n slots holding the sentinel of their element type."""
    dtype = np.dtype(dtype)
    return np.full(n, {np.dtype(np.int32): I32_FILL, np.dtype(np.int64): I64_FILL}.get(dtype, F64_FILL), dtype)


def i32(values) -> np.ndarray:
    return np.asarray(values, dtype=np.int32)


def i64(values) -> np.ndarray:
    return np.asarray(values, dtype=np.int64)


def f64(values) -> np.ndarray:
    return np.asarray(values, dtype=np.float64)


def untouched_i32(arr: np.ndarray, keep: slice | None = None) -> bool:
    """True when every entry outside `keep` still holds the filler."""
    mask = np.ones(len(arr), bool)
    if keep is not None:
        mask[keep] = False
    return bool(np.all(arr[mask] == I32_FILL))
