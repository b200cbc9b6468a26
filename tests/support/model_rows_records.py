"""Solver matrix layouts, finished records and what their solver rows must be.

The layout of the solver matrices is worked out here in plain numpy, apart
from the kernels that build the tables: the lower-triangle entries of each
matrix numbered column by column (the upper triangle read row by row,
transposed).  `expected_rows` reads a record's description the way a reader
of the model would: every term on a native variable is a linear entry, every
term on a matrix entry is half of a symmetric pair off the diagonal.

The `rows_from_*` helpers drive the row kernels the way the host does (size
pass, room, build pass) and check that the build passes fill exactly the
room the size passes asked for.
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL, I64_FILL


def column_packed_pairs(d: int) -> list[tuple[int, int]]:
    """(row, column) of each lower-triangle entry of a d x d matrix, column by column."""
    upper_rows, upper_cols = np.triu_indices(d)
    return list(zip(upper_cols.tolist(), upper_rows.tolist()))


class MatrixLayout:
    """Solver matrices of the given dimensions laid out one after another."""

    def __init__(self, dims):
        self.dims = [int(d) for d in dims]
        sizes = [d * (d + 1) // 2 for d in self.dims]
        self.ptr = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
        self.npos = int(self.ptr[-1])
        self.owner = np.repeat(np.arange(len(self.dims)), sizes).astype(np.int32)
        pairs = [rc for d in self.dims for rc in column_packed_pairs(d)]
        self.row = np.array([r for r, _ in pairs], np.int32)
        self.col = np.array([c for _, c in pairs], np.int32)

    def position(self, m: int, r: int, c: int) -> int:
        """Flat entry position of entry (r, c), r >= c, of solver matrix m."""
        lo, hi = int(self.ptr[m]), int(self.ptr[m + 1])
        for p in range(lo, hi):
            if self.row[p] == r and self.col[p] == c:
                return p
        raise KeyError((m, r, c))

    def signed(self, m: int, r: int, c: int) -> int:
        """The signed variable index of that entry."""
        return -self.position(m, r, c) - 1


@dataclass
class Tables:
    """The matrix variable tables as the kernels see them."""

    dim: np.ndarray
    ptr: np.ndarray
    i: np.ndarray
    j: np.ndarray
    idx: np.ndarray


def python_tables(layout: MatrixLayout) -> Tables:
    return Tables(
        dim=np.array(layout.dims, np.int32),
        ptr=layout.ptr.copy(),
        i=layout.row.copy(),
        j=layout.col.copy(),
        idx=layout.owner.copy(),
    )


def layout_variables(layout: MatrixLayout, nvar: int) -> list:
    """The signed variable indexes of a model: every matrix entry (negative)
    and nvar native variables."""
    return [-p - 1 for p in range(layout.npos)] + list(range(nvar))


def finished_term(coded: bool):
    """term(rng) for random_record: an uncoded term has a nonzero cof; in a
    coded record a term is either parametric (cof 0.0 and a program on one
    parameter) or the zero marker with its value in cof."""

    def term(rng):
        if coded and rng.random() < 0.5:
            program = [(1, float(rng.integers(0, 5)))]
            if rng.random() < 0.5:
                program += [(2, 3.0), (5, 0.0)]
            return 0.0, program
        cof = float(rng.choice([-2.5, -1.0, 0.75, 1.0, 3.0])) * float(rng.integers(1, 4))
        return cof, [(10, 0.0)] if coded else None

    return term


def expected_rows(record: dict, layout: MatrixLayout, slack=None):
    """Per element: its linear entries [(column, value)] in term order, then
    the slack entry (slack[i], -1.0) when slack is given and slack[i] is not
    None; and its coefficient matrices [(solver matrix, lower triangle)]."""
    rows = []
    ptr, nidxs, cof = record["ptr"], record["nidxs"], record["cof"]
    for e in range(len(ptr) - 1):
        linear, mats = [], []
        for t in range(ptr[e], ptr[e + 1]):
            v, c = nidxs[t], cof[t]
            if v >= 0:
                linear.append((v, c))
                continue
            p = -v - 1
            m, r, col = int(layout.owner[p]), int(layout.row[p]), int(layout.col[p])
            if not mats or mats[-1][0] != m:
                d = layout.dims[m]
                mats.append((m, np.zeros((d, d))))
            mats[-1][1][r, col] += c if r == col else c / 2
        if slack is not None and slack[e] is not None:
            linear.append((int(slack[e]), -1.0))
        rows.append((linear, mats))
    return rows


def symmetric(lower: np.ndarray) -> np.ndarray:
    """The symmetric matrix a lower triangle stands for."""
    return lower + lower.T - np.diag(np.diag(lower))


def rows_from_result_stacks(stack, rec, tables: Tables, slack=None):
    """Rows of a finished record on the result stacks: sizes (74), then the
    linear row block (75) and the coefficient matrix list (76)."""
    barnum, lnnz, symnnz = call(74, barnum=0, lnnz=0, natbarvar_idx=tables.idx, nelem=rec.nelem, nidxs=rec.nidxs,
                                ptr=rec.ptr, ri32=stack.i32, ri64=stack.i64, symnnz=0)
    nlin = lnnz + (rec.nelem if slack is not None else 0)
    # One filler slot past the room the sizes ask for: it must stay untouched.
    subj = np.full(nlin + 1, I32_FILL, np.int32)
    cof = np.full(nlin + 1, F64_FILL)
    ptrb = np.full(rec.nelem + 1, I64_FILL, np.int64)
    ptrb[0] = 0
    call(75, cof=cof, cofpos=rec.cof, nelem=rec.nelem, nidxs=rec.nidxs, ptr=rec.ptr, ptrb=ptrb, rf64=stack.f64,
         ri32=stack.i32, ri64=stack.i64, slack=slack, subj=subj)
    assert subj[nlin] == I32_FILL and cof[nlin] == F64_FILL
    assert ptrb[rec.nelem] == nlin

    barsubj = np.full(barnum + 1, I32_FILL, np.int32)
    matdim = np.full(barnum + 1, I32_FILL, np.int32)
    matnnz = np.full(barnum + 1, I64_FILL, np.int64)
    matsubi = np.full(symnnz + 1, I32_FILL, np.int32)
    matsubj = np.full(symnnz + 1, I32_FILL, np.int32)
    matcof = np.full(symnnz + 1, F64_FILL)
    mptr = np.full(rec.nelem + 1, I64_FILL, np.int64)
    mptr[0] = 0
    counters = call(76, barnnz=0, barnum=0, barsubj=barsubj, cof=rec.cof, matcof=matcof, matdim=matdim, matnnz=matnnz,
                    matsubi=matsubi, matsubj=matsubj, natbarvar_dim=tables.dim, natbarvar_i=tables.i,
                    natbarvar_idx=tables.idx, natbarvar_j=tables.j, nidxs=rec.nidxs, nrows=rec.nelem, ptr=mptr,
                    ptrpos=rec.ptr, rf64=stack.f64, ri32=stack.i32, ri64=stack.i64)
    assert counters == (symnnz, barnum)
    assert barsubj[barnum] == I32_FILL and matsubi[symnnz] == I32_FILL and matcof[symnnz] == F64_FILL
    return dict(ptrb=ptrb, subj=subj[:nlin], cof=cof[:nlin], mptr=mptr, barsubj=barsubj[:barnum],
                matdim=matdim[:barnum], matnnz=matnnz[:barnum], matsubi=matsubi[:symnnz],
                matsubj=matsubj[:symnnz], matcof=matcof[:symnnz])


def read_rows(out) -> list:
    """The kernels' row block and coefficient matrix list, per row, in the
    form of `expected_rows`."""
    rows = []
    entry = 0
    starts = np.concatenate([[0], np.cumsum(out["matnnz"])])
    for i in range(len(out["ptrb"]) - 1):
        lo, hi = int(out["ptrb"][i]), int(out["ptrb"][i + 1])
        linear = list(zip(out["subj"][lo:hi].tolist(), out["cof"][lo:hi].tolist()))
        mats = []
        for b in range(int(out["mptr"][i]), int(out["mptr"][i + 1])):
            d = int(out["matdim"][b])
            lower = np.zeros((d, d))
            for q in range(int(starts[b]), int(starts[b + 1])):
                r, c = int(out["matsubi"][q]), int(out["matsubj"][q])
                assert r >= c, "coefficient matrices hold the lower triangle only"
                lower[r, c] += out["matcof"][q]
                entry += 1
            mats.append((int(out["barsubj"][b]), lower))
        rows.append((linear, mats))
    assert entry == len(out["matcof"])
    return rows


def rows_from_operand_stacks(stack, rec, conidxs, slackidx, base=0):
    """Linear rows of a record on the operand stacks: slack count (19), row
    lengths (20), row pointers (21) and fill (22) from position base."""
    nslack = call(19, conidxs=conidxs, natconmap_slackidx=slackidx, nelem=rec.nelem, nslack=0)
    rptrb = np.zeros(rec.nelem + 1, np.int64)
    rptrb[0] = base
    call(20, conidxs=conidxs, natconmap_slackidx=slackidx, nelem=rec.nelem, nidxs=rec.nidxs, ptr=rec.ptr, rptrb=rptrb,
         wi32=stack.i32, wi64=stack.i64)
    call(21, nelem=rec.nelem, rptrb=rptrb)
    total = int(rptrb[rec.nelem])
    rsubj = np.full(total + 1, I32_FILL, np.int32)
    rcof = np.full(total + 1, F64_FILL)
    q = call(22, cof=rec.cof, conidxs=conidxs, count=base, natconmap_slackidx=slackidx, nelem=rec.nelem,
             nidxs=rec.nidxs, ptr=rec.ptr, rcof=rcof, rsubj=rsubj, wf64=stack.f64, wi32=stack.i32, wi64=stack.i64)
    assert q == total
    assert rsubj[total] == I32_FILL and rcof[total] == F64_FILL
    return nslack, rptrb, rsubj[:total], rcof[:total]


def same_rows(got, want) -> bool:
    if len(got) != len(want):
        return False
    for (gl, gm), (wl, wm) in zip(got, want):
        if gl != wl or len(gm) != len(wm):
            return False
        for (g_m, g_lower), (w_m, w_lower) in zip(gm, wm):
            if g_m != w_m or not np.array_equal(g_lower, w_lower):
                return False
    return True
