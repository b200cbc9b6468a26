"""Timing shared by the benchmark scripts (not a benchmark: run_all skips
files starting with an underscore)."""
from __future__ import annotations

import time


def best_of(repeat, fn):
    """The best time of `repeat` runs of fn() and the last run's result."""
    best, out = float("inf"), None
    for _ in range(max(1, repeat)):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def best_time(repeat, fn):
    """The best time of `repeat` runs of fn()."""
    return best_of(repeat, fn)[0]
