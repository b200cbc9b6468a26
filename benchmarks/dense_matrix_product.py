"""Benchmark: a dense expression E of 10^3 elements (a 1 x dim1 row, each
element with `terms` terms on nvars variables) times a dense constant
matrix M (dim1 x mdim1) through the one-pass E·M kernel, against numpy's
`@` of the coefficient arrays (Mᵀ @ C_E, C_E the dim1 x nvars coefficient
array of E), which gives the same result coefficients.

    PYTHONPATH=build/dev:tests python benchmarks/dense_matrix_product.py
    PYTHONPATH=build/dev:tests python benchmarks/dense_matrix_product.py --terms 3 --nvars 50
"""
from __future__ import annotations

import argparse

import numpy as np

import fragments
from support.stacks import k
from _timing import best_of


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dim0", type=int, default=1)
    ap.add_argument("--dim1", type=int, default=1000)
    ap.add_argument("--mdim1", type=int, default=1000)
    ap.add_argument("--terms", type=int, default=1, help="terms per element of E")
    ap.add_argument("--nvars", type=int, default=0, help="variables of E (0: one per term, E = x)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    dim0, dim1, mdim1, terms = args.dim0, args.dim1, args.mdim1, args.terms
    nelem = dim0 * dim1
    nnz = nelem * terms
    nvars = args.nvars or nnz

    # E on the operand stacks: ptr at 0, nidxs and cof at 0 of their stacks.
    wi32 = (np.arange(nelem + 1) * terms).astype(np.int32)
    wi64 = np.arange(nnz, dtype=np.int64) if not args.nvars else rng.integers(0, nvars, nnz).astype(np.int64)
    wf64 = np.ones(nnz) if not args.nvars else rng.uniform(-2, 2, nnz)
    mval = rng.uniform(-2, 2, dim1 * mdim1)

    rnelem, rnnz = dim0 * mdim1, nnz * mdim1
    ri32 = np.zeros(rnelem + 1, np.int32)
    ri64 = np.zeros(rnnz, np.int64)
    rf64 = np.zeros(rnnz, np.float64)

    def product():
        return k(475)(0, 0, 0, 0, 0, dim0, dim1, 0, mdim1, mval, 0, 0, 0, 0, 0, 0, 0, 0, rf64, ri32, ri64, 0, 0,
                      wf64, wi32, wi64)

    t_kernel, out = best_of(args.repeat, product)
    assert out == (0, rnelem, rnnz), out

    # numpy: E's coefficient array (flat position x variable) and the
    # product's, row i·mdim1 + j = sum_k M[k, j] · C_E[i·dim1 + k].
    CE = np.zeros((nelem, nvars))
    np.add.at(CE, (np.repeat(np.arange(nelem), terms), wi64), wf64)
    M = mval.reshape(dim1, mdim1)
    CE3 = CE.reshape(dim0, dim1, nvars)
    t_numpy, C = best_of(args.repeat, lambda: M.T @ CE3)
    C = C.reshape(rnelem, nvars)

    got = np.zeros((rnelem, nvars))
    np.add.at(got, (np.repeat(np.arange(rnelem), np.diff(ri32)), ri64), rf64)
    np.testing.assert_allclose(got, C, rtol=1e-9, atol=1e-9)

    print(f"module: {fragments.__file__}")
    print(f"E {dim0}x{dim1} dense, {terms} term(s) per element on {nvars} variables; M {dim1}x{mdim1} dense")
    print(f"result: {rnelem} elements, {rnnz} terms (equal to numpy's product)")
    print(f"kernel E·M            {t_kernel * 1e3:9.2f} ms")
    print(f"numpy Mᵀ @ C_E        {t_numpy * 1e3:9.2f} ms  ({C.shape[0]}x{C.shape[1]} result)")
    print(f"ratio dense E·M / numpy Mᵀ @ C_E: {t_kernel / t_numpy:.2f}")


if __name__ == "__main__":
    main()
