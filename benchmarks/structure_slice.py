"""Slicing a dense 1000 x 1000 expression record row by row (one term per
element), through the slice size and build passes as the host drives them,
against numpy slicing of the record's coefficient array and variable index
array (a copy of each row).

The dense slice walks only the box; for comparison, a few rows are also
sliced with a box one column wider than the shape, which the kernels take
by the element-by-element scan (same result, every operand element tested).

    PYTHONPATH=build/dev python benchmarks/structure_slice.py
"""
from __future__ import annotations

import argparse

import numpy as np

import fragments
from _timing import best_time


def k(number: int):
    return getattr(fragments, f"_c_closure_{number}")


class Layout:
    """The operand record on wi32/wi64/wf64 and the room of one row's slice."""

    def __init__(self, rows: int, cols: int, rng):
        n = rows * cols
        self.rows, self.cols, self.n = rows, cols, n
        self.shape_at, self.ptr = 0, 2
        self.wi32 = np.zeros(2 + n + 1, np.int32)
        self.wi32[:2] = (rows, cols)
        self.wi32[self.ptr : self.ptr + n + 1] = np.arange(n + 1)
        self.wi64 = rng.integers(0, 1000, n).astype(np.int64)  # nidxs at 0
        self.wf64 = rng.uniform(-1, 1, n)  # cof at 0
        self.st = np.array([cols, 1], np.int64)
        self.rst = np.array([cols, 1], np.int64)
        self.ri32 = np.zeros(cols + 2, np.int32)
        self.ri64 = np.zeros(cols + 1, np.int64)
        self.rf64 = np.zeros(cols + 1, np.float64)

    def slice_row(self, i: int, width: int) -> None:
        first = np.array([i, 0], np.int32)
        last = np.array([i + 1, width], np.int32)
        k(415)(0, first, 0, last, 0, 2, self.n, self.ptr, 0, 0, 0, self.shape_at, 0, self.st, self.wi32, self.wi64)
        k(418)(0, 0, 0, 0, 0, first, 0, 0, 0, last, 0, 2, self.n, 0, self.ptr, 0, 0, 0, 0, self.rf64, self.ri32,
               self.ri64, 0, 0, 0, self.rst, self.shape_at, 0, self.st, self.wf64, self.wi32, self.wi64)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", type=int, default=1000)
    ap.add_argument("--cols", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--scan-rows", type=int, default=10, help="rows sliced by the element scan")
    args = ap.parse_args()

    rng = np.random.default_rng(20240601)
    lay = Layout(args.rows, args.cols, rng)
    cof = lay.wf64.reshape(args.rows, args.cols)
    var = lay.wi64.reshape(args.rows, args.cols)

    lay.slice_row(args.rows // 2, args.cols)
    assert np.array_equal(lay.rf64[: args.cols], cof[args.rows // 2]), "slice disagrees with numpy"
    assert np.array_equal(lay.ri64[: args.cols], var[args.rows // 2]), "slice disagrees with numpy"

    def kernels():
        for i in range(args.rows):
            lay.slice_row(i, args.cols)

    def numpy_rows():
        for i in range(args.rows):
            cof[i : i + 1, :].copy()
            var[i : i + 1, :].copy()

    def scanned():
        for i in range(args.scan_rows):
            lay.slice_row(i, args.cols + 1)

    t_kernels = best_time(args.repeat, kernels)
    t_numpy = best_time(args.repeat, numpy_rows)
    t_scan = best_time(1, scanned) / args.scan_rows * args.rows
    print(f"module: {fragments.__file__}")
    print(f"dense {args.rows} x {args.cols} record, sliced row by row, best of {args.repeat}")
    print(f"  slice size + build passes (box walk): {t_kernels * 1e3:10.2f} ms")
    print(f"  numpy row slices of cof and nidxs:    {t_numpy * 1e3:10.2f} ms")
    print(f"ratio row-by-row slices (box walk) / numpy row slices: {t_kernels / t_numpy:.2f}")
    print(f"  element scan (box beyond the shape), extrapolated from {args.scan_rows} rows: {t_scan * 1e3:.0f} ms")
    print(f"ratio row-by-row slices (element scan, extrapolated) / numpy row slices: {t_scan / t_numpy:.2f}")


if __name__ == "__main__":
    main()
