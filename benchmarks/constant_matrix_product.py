"""Benchmark: one sparse E times a sparse constant matrix M, about 10^6
result terms, through M's column order, the size pass and the build pass,
against scipy.sparse multiplying the equivalent coefficient matrices
(kron(I, Mᵀ) times E's coefficient matrix).

    PYTHONPATH=build/dev:tests python benchmarks/constant_matrix_product.py
"""
from __future__ import annotations

import argparse

import numpy as np
import scipy.sparse as sps

import fragments
from support.stacks import k
from _timing import best_of


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dim0", type=int, default=300)
    ap.add_argument("--dim1", type=int, default=300)
    ap.add_argument("--mdim1", type=int, default=300)
    ap.add_argument("--edensity", type=float, default=0.3)
    ap.add_argument("--mdensity", type=float, default=0.124)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    dim0, dim1, mdim1 = args.dim0, args.dim1, args.mdim1

    # E: a sparse variable view, its stored element number x being variable x.
    flat = np.flatnonzero(rng.random(dim0 * dim1) < args.edensity).astype(np.int64)
    nelem = len(flat)
    M = sps.random(dim1, mdim1, density=args.mdensity, random_state=rng, format="csr",
                   data_rvs=lambda n: rng.uniform(-2, 2, n))
    M.sort_indices()
    msubi = np.repeat(np.arange(dim1), np.diff(M.indptr)).astype(np.int32)
    msubj = M.indices.astype(np.int32)
    mval = M.data.astype(np.float64)
    mnnz = len(mval)

    wi32 = np.zeros(nelem + 1, np.int32)
    wi64 = np.zeros(2 * nelem, np.int64)
    wf64 = np.zeros(nelem, np.float64)
    ptr, nidxs, sp, cof = 0, 0, nelem, 0
    k(145)(cof, 1, np.arange(nelem, dtype=np.int64), nidxs, nelem, ptr, wf64, wi32, wi64, sp, flat)

    xi32 = np.zeros(mnnz + mdim1 + 1, np.int32)
    morder, mcolptr = 0, mnnz

    def column_order():
        k(487)(mdim1, mdim1, mcolptr, msubj, mnnz, morder, xi32)

    def size_pass():
        return k(469)(0, dim1, mnnz, morder, msubi, msubj, mval, 0, nelem, ptr, 0, 0, 0, sp, wi32, wi64, xi32)

    column_order()
    _, rnelem, rnnz = size_pass()
    ri32 = np.zeros(rnelem + 1, np.int32)
    ri64 = np.zeros(rnelem + rnnz, np.int64)
    rf64 = np.zeros(rnnz, np.float64)
    rptr, rsp, rnidxs, rcof = 0, 0, rnelem, 0

    def build_pass():
        return k(470)(0, 0, 0, 0, cof, dim1, 0, 0, mdim1, mnnz, morder, msubi, msubj, mval, 0, nelem, nidxs, 0, ptr,
                      0, 0, 0, rcof, rf64, ri32, ri64, rnidxs, rptr, rsp, sp, wf64, wi32, wi64, xi32)

    t_order, _ = best_of(args.repeat, column_order)
    t_size, counts = best_of(args.repeat, size_pass)
    t_build, built = best_of(args.repeat, build_pass)
    assert built == (0, rnelem, nelem, rnnz), (built, counts)

    # scipy: the coefficient matrix of E (flat positions x variables) and
    # the Kronecker form of M that maps it to the coefficient matrix of E·M.
    AE = sps.csr_matrix((np.ones(nelem), (flat, np.arange(nelem))), shape=(dim0 * dim1, nelem))
    t_kron, K = best_of(args.repeat, lambda: sps.kron(sps.identity(dim0, format="csr"), M.T, format="csr"))
    t_scipy, C = best_of(args.repeat, lambda: K @ AE)

    # The same matrix from the built record: row = result flat index, column = variable.
    rows = np.repeat(ri64[rsp : rsp + rnelem], np.diff(ri32[rptr : rptr + rnelem + 1]))
    R = sps.csr_matrix((rf64[rcof : rcof + rnnz], (rows, ri64[rnidxs : rnidxs + rnnz])), shape=C.shape)
    diff = abs(R - C).max() if C.nnz else 0.0
    assert diff == 0.0 and R.nnz == C.nnz, (diff, R.nnz, C.nnz)

    kernels = t_order + t_size + t_build
    print(f"module: {fragments.__file__}")
    print(f"E {dim0}x{dim1} sparse, {nelem} stored elements; M {dim1}x{mdim1}, {mnnz} entries")
    print(f"result: {rnelem} elements, {rnnz} terms (scipy product: {C.nnz} entries, identical)")
    print(f"column order     {t_order * 1e3:9.2f} ms")
    print(f"size pass        {t_size * 1e3:9.2f} ms")
    print(f"build pass       {t_build * 1e3:9.2f} ms")
    print(f"kernels total    {kernels * 1e3:9.2f} ms")
    print(f"scipy kron(I,Mt) {t_kron * 1e3:9.2f} ms  ({K.nnz} entries)")
    print(f"scipy K @ A_E    {t_scipy * 1e3:9.2f} ms")
    print(f"ratio kernels / scipy product: {kernels / t_scipy:.2f}")
    print(f"ratio kernels / scipy kron + product: {kernels / (t_kron + t_scipy):.2f}")


if __name__ == "__main__":
    main()
