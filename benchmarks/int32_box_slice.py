"""Dense box slice of an int32 index set (_c_closure_324) against numpy's
slicing of the reshaped array, for a host that slices one row at a time and
for one large box.  Inside its guard the kernel copies the box's rows; the
same box with its last bound one past the shape gives the same result but
lies outside the guard, so it shows the element-by-element decoding walk.

    PYTHONPATH=build/dev python benchmarks/int32_box_slice.py
"""
from __future__ import annotations

import argparse

import numpy as np

import fragments
from _timing import best_time

slice_by_decoding = fragments._c_closure_324


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--shape", type=int, nargs=3, default=(100, 200, 300), help="axis sizes")
    ap.add_argument("--rows", type=int, default=20, help="rows sliced one at a time")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    shape = np.asarray(args.shape, np.int32)
    nd = len(shape)
    n = int(np.prod(shape))
    stride = np.array([int(np.prod(shape[k + 1:])) for k in range(nd)], np.int64)
    nidxs = np.random.default_rng(7).permutation(n).astype(np.int32)
    dense = nidxs.reshape(tuple(shape))
    index = np.zeros(nd, np.int32)

    def rows(outside: bool):
        out = np.empty(shape[1] * shape[2], np.int32)
        astop = shape.copy()
        astop[2] += int(outside)
        def run():
            for r in range(args.rows):
                astart = np.array([r, 0, 0], np.int32)
                astop[0] = r + 1
                slice_by_decoding(astart, astop, index, 0, nd, nidxs, out, shape, stride)
        return run, out

    row_out = np.empty(shape[1] * shape[2], np.int32)

    def numpy_rows():
        for r in range(args.rows):
            np.copyto(row_out, dense[r].reshape(-1))

    # a middle box reaching the end of the last axis
    lo, hi = shape // 4, shape - shape // 4
    hi[2] = shape[2]
    big = np.empty(int(np.prod(hi - lo)), np.int32)

    def one_box(outside: bool):
        astop = hi.copy()
        astop[2] += int(outside)
        def run():
            slice_by_decoding(lo, astop, index, 0, nd, nidxs, big, shape, stride)
        return run

    box_out = np.empty_like(big)

    def numpy_box():
        np.copyto(box_out.reshape(tuple(hi - lo)), dense[lo[0]:hi[0], lo[1]:hi[1], lo[2]:])

    walk_rows, out = rows(False)
    walk_rows()
    assert np.array_equal(out, dense[args.rows - 1].ravel())
    t_np_rows = best_time(args.repeat, numpy_rows)
    t_walk_rows = best_time(args.repeat, walk_rows)
    t_decode_rows = best_time(max(1, args.repeat // 5), rows(True)[0])

    one_box(False)()
    assert np.array_equal(big, dense[lo[0]:hi[0], lo[1]:hi[1], lo[2]:].ravel())
    t_np_box = best_time(args.repeat, numpy_box)
    t_walk_box = best_time(args.repeat, one_box(False))
    t_decode_box = best_time(max(1, args.repeat // 5), one_box(True))
    walked = big.copy()
    one_box(True)()
    assert np.array_equal(big, walked)

    print(f"module: {fragments.__file__}")
    print(f"shape {tuple(int(x) for x in shape)}, {n} elements")
    print(f"ratio {args.rows} rows one at a time, box walk / numpy slicing: {t_walk_rows / t_np_rows:.2f}")
    print(f"ratio {args.rows} rows one at a time, decoding walk / numpy slicing: {t_decode_rows / t_np_rows:.2f}")
    print(f"ratio one box of {big.size} points, box walk / numpy slicing: {t_walk_box / t_np_box:.2f}")
    print(f"ratio one box of {big.size} points, decoding walk / numpy slicing: {t_decode_box / t_np_box:.2f}")


if __name__ == "__main__":
    main()
