"""Benchmark: the sum along one axis of a sparse 1000×1000 record with 10^6
terms (every element stored, one term each), through the kernels the host
chains (largest extent, identity order, sort, group count, fill), against
scipy.sparse's .sum(axis=k) of the record's coefficient matrix and the
equivalent numpy reduction of its dense array.  Ratios are kernel time /
reference time (below 1 is faster), measured in one run.

    PYTHONPATH=build/dev:tests python benchmarks/axis_sum.py
"""
from __future__ import annotations

import argparse

import numpy as np
import scipy.sparse as sps

import fragments
from support.kernel_signatures import call
from _timing import best_time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1000)
    ap.add_argument("--cols", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rows, cols = args.rows, args.cols
    n = rows * cols
    rng = np.random.default_rng(3)

    # Operand stacks: shape, ptr, sp, nidxs, cof of E.
    wi32 = np.concatenate([[rows, cols], np.arange(n + 1)]).astype(np.int32)
    shape, ptr = 0, 2
    wi64 = np.concatenate([np.arange(n), rng.integers(0, 5000, n)]).astype(np.int64)
    sp, nidxs = 0, n
    wf64 = rng.uniform(-1, 1, n)
    xi32 = np.zeros(2 * n + max(rows, cols) + 1, np.int32)
    ri32 = np.zeros(n + 1, np.int32)
    ri64 = np.zeros(2 * n, np.int64)
    rf64 = np.zeros(n)
    A = sps.csr_matrix((wf64, (np.repeat(np.arange(rows), cols), np.tile(np.arange(cols), rows))), shape=(rows, cols))
    D = A.toarray()

    def kernels(axis):
        def run():
            dmax = call(526, dmax=0, n=2, start=shape, wi32=wi32)
            call(527, curperm=0, n=n, xi32=xi32)
            cur, _ = call(528, curperm=0, axis=axis, nd=2, nelem=n, bucketptr=2 * n, start=shape, sp=sp,
                          tgtperm=n, wi32=wi32, wi64=wi64, xi32=xi32)
            d0 = call(529, acc=1, n=axis, start=shape, wi32=wi32)
            d2 = call(530, acc=1, axis=axis, nd=2, start=shape, wi32=wi32)
            stride0 = d2 * (rows, cols)[axis]
            _, _, rnelem = call(531, curperm=cur, d0=d0, d2=d2, nelem=n, lastouter=-1, lastinner=-1, rnelem=0,
                                stride0=stride0, sp=sp, wi64=wi64, xi32=xi32)
            call(534, cconst=0, code=0, rncodeatom=0, codeptr=0, cof=0, curperm=cur, d0=d0, d2=d2, pos=0,
                 rnelem=0, rnnz=0, nelem=n, nidxs=nidxs, ptr=ptr, rcconst=0, rcode=0, rcodeptr=0, rcof=0,
                 rf64=rf64, ri32=ri32, ri64=ri64, rcoded=0, rnidxs=0, rptr=0, rsp=n, stride0=stride0, sp=sp,
                 wf64=wf64, wi32=wi32, wi64=wi64, xi32=xi32)
            assert rnelem == (rows, cols)[1 - axis] and dmax == max(rows, cols)
        return run

    print(f"module: {fragments.__file__}")
    print(f"sum along an axis of a sparse {rows}x{cols} record, {n} terms (kernel time / reference time)")
    for axis in (1, 0):
        t_kernels = best_time(args.repeat, kernels(axis))
        t_scipy = best_time(args.repeat, lambda: A.sum(axis=axis))
        t_numpy = best_time(args.repeat, lambda: D.sum(axis=axis))
        print(f"  axis {axis}: kernels {t_kernels * 1e3:8.2f} ms   scipy {t_scipy * 1e3:7.2f} ms   "
              f"numpy {t_numpy * 1e3:7.2f} ms")
        print(f"ratio axis {axis} sum / scipy sparse sum: {t_kernels / t_scipy:.2f}")
        print(f"ratio axis {axis} sum / numpy dense sum: {t_kernels / t_numpy:.2f}")


if __name__ == "__main__":
    main()
