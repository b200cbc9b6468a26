"""Benchmark: a sparse expression times a sparse constant matrix, E·M and
M·E, through the kernels the host chains (column order, size pass, build
pass), against scipy's sparse product of the same patterns, in one run.
Ratios are kernel time / scipy time (below 1 is faster).  The last case is
very sparse and large, to show that the cost follows the result and not
rows × entries.  As on the host, the result stacks are allocated once and
reused; scipy allocates its result in every product.

    PYTHONPATH=build/dev:tests python benchmarks/sparse_products.py
"""
from __future__ import annotations

import argparse

import numpy as np
import scipy.sparse as sps

import fragments
from support.kernel_signatures import call
from _timing import best_of

CASES = [
    ("300x300, E 0.3, M 0.12", 300, 0.3, 0.12),
    ("5000x5000, density 0.001", 5000, 0.001, 0.001),
    ("20000x20000, one entry per row", 20000, None, None),
]


def random_pattern(rng, n, density):
    if density is None:  # one entry per row, in a random column
        return sps.csr_matrix((rng.uniform(0.5, 2, n), (np.arange(n), rng.integers(0, n, n))), shape=(n, n))
    m = sps.random(n, n, density=density, random_state=rng, format="csr", data_rvs=lambda k: rng.uniform(0.5, 2, k))
    m.sort_indices()
    return m


def triplets(m):
    m = m.tocsr()
    m.sort_indices()
    return (np.repeat(np.arange(m.shape[0]), np.diff(m.indptr)).astype(np.int32), m.indices.astype(np.int32),
            m.data.astype(np.float64))


def operand(E):
    """E as a variable view on the operand stacks: element x is variable x."""
    flat = np.sort((E.tocoo().row.astype(np.int64) * E.shape[1] + E.tocoo().col)).astype(np.int64)
    n = len(flat)
    wi32 = np.arange(n + 1, dtype=np.int32)
    wi64 = np.concatenate([np.arange(n), flat]).astype(np.int64)
    wf64 = np.ones(n)
    return n, wi32, wi64, wf64


def e_times_m(E, M, repeat):
    dim1 = E.shape[1]
    nelem, wi32, wi64, wf64 = operand(E)
    msubi, msubj, mval = triplets(M)
    mnnz, mdim1 = len(mval), M.shape[1]
    xi32 = np.zeros(mnnz + mdim1 + 1, np.int32)
    sp = nelem
    result = []

    def run():
        call(487, colcount=mdim1, colprefix=mdim1, colptr=mnnz, msubj=msubj, nnz=mnnz, perm=0, wi32=xi32)
        _, rnelem, rnnz = call(469, codeptr=0, dim1=dim1, mnnz=mnnz, morder=0, msubi=msubi, msubj=msubj, mval=mval,
                               ncodeatom=0, nelem=nelem, ptr=0, rncodeatom=0, rnelem=0, rnnz=0, sp=sp, wi32=wi32,
                               wi64=wi64, xi32=xi32)
        if not result:  # the host's result stacks, reused from call to call
            result.extend([np.ones(rnelem + 1, np.int32), np.ones(rnelem + rnnz, np.int64), np.ones(rnnz)])
        ri32, ri64, rf64 = result
        call(470, cconst=0, code=0, codepos=0, codeptr=0, cof=0, dim1=dim1, elempos=0, epos=0, mdim1=mdim1,
             mnnz=mnnz, morder=0, msubi=msubi, msubj=msubj, mval=mval, ncodeatom=0, nelem=nelem, nidxs=0, nnzpos=0,
             ptr=0, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=rf64, ri32=ri32, ri64=ri64, rnidxs=rnelem,
             rptr=0, rsp=0, sp=sp, wf64=wf64, wi32=wi32, wi64=wi64, xi32=xi32)
        return rnnz

    return best_of(repeat, run)


def m_times_e(M, E, repeat):
    dim1 = E.shape[1]
    nelem, wi32, wi64, wf64 = operand(E)
    msubi, msubj, mval = triplets(M)
    mnnz = len(mval)
    xi32 = np.zeros(nelem + dim1 + 1, np.int32)
    sp = nelem
    result = []

    def run():
        call(478, colcount=dim1, colperm=0, colptr=nelem, nelem=nelem, sp=sp, wi64=wi64, xi32=xi32)
        _, rnelem, rnnz = call(479, codeptr=0, dim1=dim1, eorder=0, eptr=nelem, mdim0=M.shape[0], mhassp=1,
                               mnnz=mnnz, msubi=msubi, msubj=msubj, ncodeatom=0, nnz=nelem, ptr=0, rncodeatom=0,
                               rnelem=0, rnnz=0, sp=sp, wi32=wi32, wi64=wi64, xi32=xi32)
        if not result:  # the host's result stacks, reused from call to call
            result.extend([np.ones(rnelem + 1, np.int32), np.ones(rnelem + rnnz, np.int64), np.ones(rnnz)])
        ri32, ri64, rf64 = result
        call(481, cconst=0, code=0, codeptr=0, cof=0, dim1=dim1, eorder=0, eptr=nelem, mnnz=mnnz, msubi=msubi,
             msubj=msubj, mval=mval, nidxs=0, ptr=0, rcconst=0, rcode=0, rcodeptr=0, rcof=0, rf64=rf64, ri32=ri32,
             ri64=ri64, rncodeatom=0, rnidxs=rnelem, rptr=0, rsp=0, sp=sp, wf64=wf64, wi32=wi32, wi64=wi64,
             xi32=xi32)
        return rnnz

    return best_of(repeat, run)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rng = np.random.default_rng(5)
    print(f"module: {fragments.__file__}")
    print("sparse E and M: kernels (column order + size + build) / scipy sparse product of the same patterns")
    for label, n, de, dm in CASES:
        E, M = random_pattern(rng, n, de), random_pattern(rng, n, dm)
        for name, kernels, reference in (("E·M", lambda: e_times_m(E, M, args.repeat), lambda: E @ M),
                                         ("M·E", lambda: m_times_e(M, E, args.repeat), lambda: M @ E)):
            t_kernels, terms = kernels()
            t_scipy, _ = best_of(args.repeat, reference)
            print(f"  {name} {label:32s} {terms:9d} terms  kernels {t_kernels * 1e3:8.2f} ms  "
                  f"scipy {t_scipy * 1e3:7.2f} ms")
            print(f"ratio {name} {label.strip()} / scipy product: {t_kernels / t_scipy:.2f}")


if __name__ == "__main__":
    main()
