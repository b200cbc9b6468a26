"""Benchmark: a sparse matrix of variables X times a sparse constant matrix
M, X·M and M·X, through the kernels the host chains (M's column order, X's
rows or columns, size pass, fill), against scipy's sparse product of the same
patterns, in one run.  Ratios are kernel time / scipy time (below 1 is
faster).  As on the host, the result stacks are allocated once and reused;
scipy allocates its result in every product.

    PYTHONPATH=build/dev:tests python benchmarks/variable_matrix_products.py
"""
from __future__ import annotations

import argparse

import numpy as np
import scipy.sparse as sps

import fragments
from support.kernel_signatures import call
from _timing import best_of

CASES = [("300x300, density 0.1", 300, 0.1), ("5000x5000, density 0.001", 5000, 0.001)]


def pattern(rng, n, density):
    m = sps.random(n, n, density=density, random_state=rng, format="csr", data_rvs=lambda k: rng.uniform(0.5, 2, k))
    m.sort_indices()
    return m


def triplets(m):
    return (np.repeat(np.arange(m.shape[0]), np.diff(m.indptr)).astype(np.int32), m.indices.astype(np.int32),
            m.data.astype(np.float64))


def x_times_m(X, M, repeat):
    n = X.shape[0]
    flat = (X.tocoo().row.astype(np.int64) * n + X.tocoo().col)
    flat.sort()
    nsp = len(flat)
    msubi, msubj, mcof = triplets(M)
    mnnz = len(mcof)
    wi64 = np.concatenate([np.arange(nsp), flat]).astype(np.int64)
    wi32 = np.zeros(mnnz + n + 1 + n + 1 + 2 * nsp, np.int32)
    perm, mptr, ptr, xsubi = 0, mnnz, mnnz + n + 1, mnnz + 2 * n + 2
    xsubj = xsubi + nsp

    grid = dict(mdim1=n, mptr=mptr, msubi=msubi, perm=perm, ptr=ptr, wi32=wi32, xrows=n, xsubj=xsubj)
    result = []

    def run():
        call(487, colcount=n, colprefix=n, colptr=mptr, msubj=msubj, nnz=mnnz, perm=perm, wi32=wi32)
        call(490, ptr=ptr, wi32=wi32, xrows=n)
        call(491, nd=2, nsp=nsp, ptr=ptr, sp=nsp, wi32=wi32, wi64=wi64, xrows=n, xshape=np.array([n, n], np.int32),
             xsubi=xsubi, xsubj=xsubj)
        nelem, nterm = call(492, nelem=0, nterm=0, **grid)
        if not result:  # the host's result stacks, reused from call to call
            result.extend([np.ones(nelem + 1, np.int32), np.ones(nelem + nterm, np.int64), np.ones(nterm)])
        ri32, ri64, rf64 = result
        call(493, mcof=mcof, nidxs=0, rcof=0, rf64=rf64, ri32=ri32, ri64=ri64, rnidxs=nelem, rptr=0, rsp=0,
             wi64=wi64, **grid)
        return nterm

    return best_of(repeat, run)


def m_times_x(M, X, repeat):
    n = X.shape[0]
    flat = (X.tocoo().row.astype(np.int64) * n + X.tocoo().col)
    flat.sort()
    nsp = len(flat)
    msubi, msubj, mcof = triplets(M)
    xi64 = np.concatenate([np.arange(nsp), flat]).astype(np.int64)
    xi32 = np.zeros(n + 1 + nsp + n + 1 + 2 * nsp, np.int32)
    mptr, perm, ptr, xsubi = 0, n + 1, n + 1 + nsp, 2 * n + 2 + nsp
    xsubj = xsubi + nsp

    result = []

    def run():
        nelem, nnz = call(494, mdim0=n, mptr=mptr, msubi=msubi, msubj=msubj, nd=2, nsp=nsp, perm=perm, ptr=ptr,
                          rnelem=0, rnnz=0, sp=nsp, xcols=n, xi32=xi32, xi64=xi64, xsubi=xsubi, xsubj=xsubj)
        if not result:  # the host's result stacks, reused from call to call
            result.extend([np.ones(nelem + 1, np.int32), np.ones(nelem + nnz, np.int64), np.ones(nnz)])
        ri32, ri64, rf64 = result
        call(496, mcof=mcof, mdim0=n, mptr=mptr, msubj=msubj, nidxs=0, perm=perm, ptr=ptr, rcof=0, rf64=rf64,
             ri32=ri32, ri64=ri64, rnidxs=nelem, rptr=0, rsp=0, xcols=n, xi32=xi32, xi64=xi64, xsubi=xsubi)
        return nnz

    return best_of(repeat, run)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rng = np.random.default_rng(11)
    print(f"module: {fragments.__file__}")
    print("sparse variable matrix X and constant M: kernels / scipy sparse product of the same patterns")
    for label, n, density in CASES:
        X, M = pattern(rng, n, density), pattern(rng, n, density)
        for name, kernels, reference in (("X·M", lambda: x_times_m(X, M, args.repeat), lambda: X @ M),
                                         ("M·X", lambda: m_times_x(M, X, args.repeat), lambda: M @ X)):
            t_kernels, terms = kernels()
            t_scipy, _ = best_of(args.repeat, reference)
            print(f"  {name} {label:28s} {terms:9d} terms  kernels {t_kernels * 1e3:8.2f} ms  "
                  f"scipy {t_scipy * 1e3:7.2f} ms")
            print(f"ratio {name} {label.strip()} / scipy product: {t_kernels / t_scipy:.2f}")


if __name__ == "__main__":
    main()
