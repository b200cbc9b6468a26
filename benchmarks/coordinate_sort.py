"""Full coordinate sort of 10^6 random sparse elements of a 3-axis shape,
driven through the step kernels as the host drives them, against numpy's
stable argsort of the same flat indexes.

    PYTHONPATH=build/dev python benchmarks/coordinate_sort.py
"""
from __future__ import annotations

import argparse

import numpy as np

import fragments
from _timing import best_time


def k(number: int):
    return getattr(fragments, f"_c_closure_{number}")


def coordinate_sort(rshape: np.ndarray, rsp: np.ndarray) -> np.ndarray:
    """The sorting permutation, one counting sort pass per axis, last axis first."""
    nd, n = len(rshape), len(rsp)
    s = np.empty(nd, np.int64)
    if nd:
        s[nd - 1] = 1
    k(227)(nd, rshape, s)
    ptr = np.empty(k(226)(0, nd, rshape) + 1, np.int32)
    cur, tgt = np.empty(n, np.int32), np.empty(n, np.int32)
    k(228)(cur, n)
    for d in range(nd - 1, -1, -1):
        k(229)(d, ptr, rshape)
        k(230)(d, ptr, n, rshape, rsp, s)
        k(231)(d, ptr, rshape)
        k(232)(cur, d, ptr, n, rshape, rsp, s, tgt)
        cur, tgt = tgt, cur
    return cur


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--n", type=int, default=1_000_000, help="stored elements")
    ap.add_argument("--shape", type=int, nargs=3, default=(200, 300, 400), help="axis sizes")
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()

    rng = np.random.default_rng(20240601)
    rshape = np.asarray(args.shape, np.int32)
    size = int(np.prod(rshape, dtype=np.int64))
    rsp = rng.choice(size, size=args.n, replace=False).astype(np.int64)

    perm = coordinate_sort(rshape, rsp)
    assert np.array_equal(perm, np.argsort(rsp, kind="stable")), "coordinate sort disagrees with numpy"

    t_kernels = best_time(args.repeat, lambda: coordinate_sort(rshape, rsp))
    t_numpy = best_time(args.repeat, lambda: np.argsort(rsp, kind="stable"))
    print(f"module: {fragments.__file__}")
    print(f"shape {tuple(args.shape)}, {args.n} stored elements, best of {args.repeat}")
    print(f"  coordinate sort (step kernels): {t_kernels * 1e3:8.2f} ms")
    print(f"  numpy argsort(kind='stable'):   {t_numpy * 1e3:8.2f} ms")
    print(f"ratio coordinate sort / numpy stable argsort: {t_kernels / t_numpy:.2f}")


if __name__ == "__main__":
    main()
