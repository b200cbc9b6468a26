"""Assembly of 10^6 random triplets with repeats into finished compressed
form, driven through the kernels as the host chains them (counting sort by
column, then by row in column order, distinct count, duplicate merge, row
starts), against scipy's coo_matrix(...).tocsr() with sum_duplicates().
Prints the ratio kernel time / scipy time (below 1: the kernels are faster).

    PYTHONPATH=build/dev python benchmarks/sparse_assembly.py
"""
from __future__ import annotations

import argparse

import numpy as np
import scipy.sparse as sps

import fragments
from _timing import best_time


def k(number: int):
    return getattr(fragments, f"_c_closure_{number}")


def assemble(subi: np.ndarray, subj: np.ndarray, val: np.ndarray, m: int, n: int):
    """(indptr, indices, data) of the finished matrix, through the kernels."""
    nnz = len(subi)
    cptrb = np.zeros(n + 2, np.int64)
    rptrb = np.zeros(m + 2, np.int64)
    cols = np.empty(nnz, np.int32)
    rows = np.empty(nnz, np.int32)
    k(129)(cptrb, nnz, subj)                          # count columns
    k(130)(cptrb, n)                                  # prefix over column buckets
    k(131)(cols, cptrb, nnz, subj)                    # scatter by column
    k(132)(nnz, rptrb, subi)                          # count rows
    k(133)(m, rptrb)                                  # prefix over row buckets
    k(134)(cols, cptrb, n, rows, rptrb, subi)         # scatter by row in column order
    nout = k(135)(nnz, 1, rows, subi, subj)           # distinct positions
    tsubi = np.empty(nout, np.int32)
    tsubj = np.empty(nout, np.int32)
    tval = np.empty(nout, np.float64)
    first = rows[0]
    tsubi[0], tsubj[0], tval[0] = subi[first], subj[first], val[first]
    k(136)(1, nnz, rows, subi, subj, tsubi, tsubj, tval, val)  # merge duplicates
    indptr = np.empty(m + 1, np.int64)
    k(628)(m, nout, 0, indptr, tsubi)                 # row starts
    indptr[m] = nout
    return indptr, tsubj, tval


def scipy_assemble(subi, subj, val, m, n):
    csr = sps.coo_matrix((val, (subi, subj)), shape=(m, n)).tocsr()
    csr.sum_duplicates()
    return csr


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nnz", type=int, default=1_000_000, help="triplets")
    ap.add_argument("--distinct", type=int, default=600_000, help="distinct positions they are drawn from")
    ap.add_argument("--shape", type=int, nargs=2, default=(20_000, 20_000), help="rows, columns")
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()

    m, n = args.shape
    rng = np.random.default_rng(20240602)
    pool_i = rng.integers(0, m, args.distinct)
    pool_j = rng.integers(0, n, args.distinct)
    pick = rng.integers(0, args.distinct, args.nnz)
    subi = pool_i[pick].astype(np.int32)
    subj = pool_j[pick].astype(np.int32)
    val = rng.standard_normal(args.nnz)

    indptr, indices, data = assemble(subi, subj, val, m, n)
    ref = scipy_assemble(subi, subj, val, m, n)
    assert np.array_equal(indptr, ref.indptr) and np.array_equal(indices, ref.indices), "pattern disagrees"
    assert np.allclose(data, ref.data, rtol=1e-12, atol=1e-14), "values disagree"

    t_kernels = best_time(args.repeat, lambda: assemble(subi, subj, val, m, n))
    t_scipy = best_time(args.repeat, lambda: scipy_assemble(subi, subj, val, m, n))
    print(f"module: {fragments.__file__}")
    print(f"{m} x {n}, {args.nnz} triplets ({ref.nnz} distinct positions), best of {args.repeat}")
    print(f"  kernels (129..136, 628):            {t_kernels * 1e3:8.2f} ms")
    print(f"  scipy tocsr() + sum_duplicates():   {t_scipy * 1e3:8.2f} ms")
    print(f"ratio triplet assembly / scipy tocsr() + sum_duplicates(): {t_kernels / t_scipy:.2f}")


if __name__ == "__main__":
    main()
