"""Benchmark: E·A and A·E for a sparse variable view E and a sparse
parameter matrix A, at 300x300 (dense-ish) and 5000x5000 (density 0.001):
the kernels' time for all passes (the column order they read, the size
pass, the build pass) against scipy.sparse multiplying the same two
patterns, measured in one run.

    PYTHONPATH=build/dev:tests python benchmarks/parameter_products.py
"""
from __future__ import annotations

import argparse

import numpy as np
import scipy.sparse as sps

import fragments
from support.stacks import k
from _timing import best_of


def pattern(rng, n, density):
    return np.flatnonzero(rng.random(n * n) < density).astype(np.int64)


def setup(n, eflat, aflat):
    """E as a variable view (stored element x is variable x, one term each)
    on the operand stacks; A's flat indexes and value indexes on the scratch
    stacks, followed by room for a column order."""
    nelem, pnnz = len(eflat), len(aflat)
    wi32 = np.zeros(nelem + 1, np.int32)
    wi64 = np.zeros(2 * nelem, np.int64)
    wf64 = np.zeros(nelem, np.float64)
    k(145)(0, 1, np.arange(nelem, dtype=np.int64), 0, nelem, 0, wf64, wi32, wi64, nelem, eflat)
    xi64 = aflat.copy()
    xi32 = np.zeros(pnnz + max(nelem, pnnz) + n + 2, np.int32)
    xi32[:pnnz] = np.arange(pnnz) % 7
    return wi32, wi64, wf64, xi32, xi64


def e_times_a(n, eflat, aflat, repeat):
    nelem, pnnz = len(eflat), len(aflat)
    wi32, wi64, wf64, xi32, xi64 = setup(n, eflat, aflat)
    ptr, nidxs, sp, cof, psp, pidx = 0, 0, nelem, 0, 0, 0
    pperm, pptr = pnnz, pnnz + pnnz

    def order():  # A's column order: clear, count, prefix sum, scatter
        k(347)(n, pptr, xi32)
        k(348)(n, pnnz, pptr, psp, xi32, xi64)
        k(341)(n, pptr, xi32)
        k(350)(n, pnnz, pperm, pptr, psp, xi32, xi64)

    def size():
        return k(369)(0, n, 0, nelem, n, pnnz, pperm, psp, ptr, 0, 0, 0, sp, wi32, wi64, xi32, xi64)

    order()
    na, ne, nt = size()
    ri32 = np.zeros(ne + 1 + nt + 1 + na, np.int32)
    ri64 = np.zeros(ne + nt, np.int64)
    rf64 = np.zeros(nt + na, np.float64)
    rptr, rcodeptr, rcode, rsp, rnidxs, rcof, rcconst = 0, ne + 1, ne + 1 + nt + 1, 0, ne, 0, nt

    def build():
        return k(370)(0, 0, 0, 0, cof, n, n, 0, 1, 0, nelem, nidxs, 0, n, pidx, pnnz, pperm, psp, ptr, rcconst,
                      rcode, rcodeptr, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64, wi32, wi64, xi32, xi64)

    times = [best_of(repeat, f)[0] for f in (order, size)]
    t_build, built = best_of(repeat, build)
    assert built == (na, ne, nt), (built, (na, ne, nt))
    return sum(times) + t_build, ne, nt, ri64[rsp : rsp + ne]


def a_times_e(n, eflat, aflat, repeat):
    nelem, pnnz = len(eflat), len(aflat)
    wi32, wi64, wf64, xi32, xi64 = setup(n, eflat, aflat)
    ptr, nidxs, sp, cof, psp, pidx = 0, 0, nelem, 0, 0, 0
    xperm, xptr = pnnz, pnnz + nelem
    wshape = np.array([n, n], np.int32)  # E's shape, for the one-call column order
    shape_pos = len(wi32)
    wi32 = np.concatenate([wi32, wshape])

    def order():
        k(375)(nelem, shape_pos, sp, wi32, wi64, xi32, xperm, xptr)

    def size():
        return k(376)(0, n, 0, nelem, n, pnnz, ptr, 0, 0, 0, sp, wi32, wi64, xi32, xi64, xperm, psp)

    order()
    na, ne, nt = size()
    ri32 = np.zeros(ne + 1 + nt + 1 + na, np.int32)
    ri64 = np.zeros(ne + nt, np.int64)
    rf64 = np.zeros(nt + na, np.float64)
    rptr, rcodeptr, rcode, rsp, rnidxs, rcconst = 0, ne + 1, ne + 1 + nt + 1, 0, ne, nt

    def build():
        return k(379)(0, 0, 0, 0, cof, n, 0, 0, nelem, nidxs, 0, n, pidx, pnnz, 0, ptr, rcconst, rcode, rcodeptr,
                      rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64, wi32, wi64, xi32, xi64, xperm, psp)

    times = [best_of(repeat, f)[0] for f in (order, size)]
    t_build, built = best_of(repeat, build)
    assert built == (na, ne, nt, pnnz), (built, (na, ne, nt))
    return sum(times) + t_build, ne, nt, ri64[rsp : rsp + ne]


def csr(n, flat):
    return sps.csr_matrix((np.ones(len(flat)), (flat // n, flat % n)), shape=(n, n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    print(f"module: {fragments.__file__}")
    for n, density in ((300, 0.2), (5000, 0.001)):
        eflat, aflat = pattern(rng, n, density), pattern(rng, n, density)
        E, A = csr(n, eflat), csr(n, aflat)
        for name, run, left, right in (("E·A", e_times_a, E, A), ("A·E", a_times_e, A, E)):
            t_kernels, ne, nt, flat = run(n, eflat, aflat, args.repeat)
            t_scipy, C = best_of(args.repeat, lambda: left @ right)
            C.sort_indices()
            assert ne == C.nnz and nt == int(C.sum()), (ne, C.nnz, nt, C.sum())
            rows = np.repeat(np.arange(n), np.diff(C.indptr))
            assert np.array_equal(flat, rows * n + C.indices)
            print(f"{name} {n}x{n} density {density}: {len(eflat)} stored elements, {len(aflat)} parameters, "
                  f"{ne} result elements, {nt} terms")
            print(f"    kernels (order + size + build) {t_kernels * 1e3:9.3f} ms   scipy {t_scipy * 1e3:9.3f} ms")
            print(f"ratio {name} {n}x{n} density {density} / scipy product: {t_kernels / t_scipy:.2f}")


if __name__ == "__main__":
    main()
