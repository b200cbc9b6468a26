"""The allocator shim of tests/native/failing_allocator.cpp: building it,
and, inside a child that preloads it, watching the module's allocations.

    shim = build_shim(tmpdir)            # in the parent; None without g++
    ... child started with preload=shim ...
    watch = Watch(shim)                  # in the child
    with watch.failing(n):               # the n-th allocation made from
        kernel(*args)                    # the module's code fails
    watch.last                           # Counts of that call
"""
from __future__ import annotations

import contextlib
import ctypes
import os
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SOURCE = ROOT / "tests" / "native" / "failing_allocator.cpp"

KINDS = {1: "malloc", 2: "calloc", 3: "realloc"}


def build_shim(outdir: Path):
    """Compile the shim into outdir; None when there is no C++ compiler."""
    cxx = os.environ.get("CXX", "g++")
    if shutil.which(cxx) is None:
        return None
    target = Path(outdir) / "failing_allocator.so"
    subprocess.run([cxx, "-std=c++20", "-O2", "-shared", "-fPIC", "-fvisibility=hidden", str(SOURCE),
                    "-o", str(target), "-ldl"], check=True)
    return target


def mapped_range(path: str) -> tuple[int, int]:
    """[lo, hi) spanning every mapping of the file at `path` in this process."""
    real = os.path.realpath(path)
    spans = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            parts = line.split()
            if len(parts) >= 6 and parts[5] == real:
                lo, hi = (int(x, 16) for x in parts[0].split("-"))
                spans.append((lo, hi))
    assert spans, f"{real} is not mapped"
    return min(lo for lo, _ in spans), max(hi for _, hi in spans)


@dataclass(frozen=True)
class Counts:
    allocations: int  # asked for from the module's code, failed ones included
    frees: int        # of the blocks they returned, freed
    failures: int     # allocations made to fail
    failed_kind: str  # "malloc", "calloc" or "realloc" of the failed one ("" when none)
    live: int         # blocks obtained and not given back
    untracked: int    # blocks beyond what the shim can follow (then live is short)


class Watch:
    """The shim's controls, watching the module's own code."""

    def __init__(self, shim, module_file: str | None = None):
        import fragments

        self.lib = ctypes.CDLL(str(shim))
        self.lib.failing_allocator_watch.argtypes = [ctypes.c_size_t, ctypes.c_size_t, ctypes.c_long]
        self.lib.failing_allocator_watch.restype = None
        self.lib.failing_allocator_counts.argtypes = [ctypes.POINTER(ctypes.c_long)]
        self.lib.failing_allocator_counts.restype = None
        self.lo, self.hi = mapped_range(module_file or fragments.__file__)
        self._out = (ctypes.c_long * 6)()
        self.last: Counts | None = None

    @contextlib.contextmanager
    def failing(self, n: int):
        """Fail the n-th allocation the module makes in the block (0: none)."""
        self.lib.failing_allocator_watch(self.lo, self.hi, n)
        try:
            yield self
        finally:
            self.lib.failing_allocator_counts(self._out)
            self.lib.failing_allocator_watch(0, 0, 0)
            a, f, n_failed, kind, live, untracked = self._out
            self.last = Counts(a, f, n_failed, KINDS.get(kind, ""), live, untracked)
