"""Fixed cost of the kernel frame and throughput of a block move.

Times the int32 block move (_c_closure_361) against the equivalent numpy
slice assignment, and against a hand-written C frame doing the same work
(parse, one view per array, the two checks, release), built from
tests/native/probe.cpp.  Run from the repository root:

    python benchmarks/frame_overhead.py
"""
import sys
import tempfile
import timeit
from pathlib import Path

import numpy as np

import fragments

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from support.probe import build_probe  # noqa: E402


def best(stmt, number, repeat=7):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def main():
    probe = build_probe(Path(tempfile.mkdtemp()))
    move = fragments._c_closure_361
    print(f"module: {fragments.__file__}")

    print("small: 8 int32 entries")
    w = np.arange(64, dtype=np.int32)
    r = np.zeros(64, np.int32)
    t_kernel = best(lambda: move(8, r, 16, 4, w), 200_000)
    t_numpy = best(lambda: r.__setitem__(slice(16, 24), w[4:12]), 200_000)
    print(f"  kernel      {t_kernel * 1e9:8.1f} ns")
    print(f"  numpy slice {t_numpy * 1e9:8.1f} ns")
    print(f"ratio small move / numpy slice assignment: {t_kernel / t_numpy:.2f}")
    if probe is not None:
        t_hand = best(lambda: probe.handwritten_block_move(8, r, 16, 4, w), 200_000)
        print(f"  hand frame  {t_hand * 1e9:8.1f} ns")
        print(f"ratio small move / hand-written C frame: {t_kernel / t_hand:.2f}")

    n = 1 << 20
    for label, wv, rv, nw in [
        ("large contiguous: 2^20 entries", np.arange(n, dtype=np.int32), np.zeros(n, np.int32), None),
        ("large strided: 2^20 entries, stride 3 / 2", np.arange(3 * n, dtype=np.int32)[::3],
         np.zeros(2 * n, np.int32)[::2], None),
    ]:
        print(label)
        t_kernel = best(lambda: move(n, rv, 0, 0, wv), 20)
        t_numpy = best(lambda: rv.__setitem__(slice(0, n), wv[:n]), 20)
        print(f"  kernel      {t_kernel * 1e6:8.1f} us")
        print(f"  numpy slice {t_numpy * 1e6:8.1f} us")
        print(f"ratio {label.split(':')[0]} move / numpy slice assignment: {t_kernel / t_numpy:.2f}")


if __name__ == "__main__":
    main()
