"""A pytest plugin for a child that preloads the failing allocator: it runs
the suite's own kernel calls, keeps those during which the module
allocates, and at the end of the session replays each of them with every
one of its allocations made to fail in turn.

Loaded with `-p support.allocation_recorder`; the environment names the
shim (FRAGMENTS_TEST_ALLOCATOR_SHIM) and the JSON report to write
(FRAGMENTS_TEST_ALLOCATION_REPORT).

A recorded call is a snapshot of its arguments taken just before it: the
bytes of every memory region its arrays span (overlapping arrays share one
region, so aliased stacks stay aliased) and each array's place in them;
object lists are snapshotted item by item.  A replay rebuilds the
arguments over fresh copies of the regions.  Calls with buffers that are
not numpy arrays are not replayed.

For each replay the report gives the outcome (the result or the exception,
and the region bytes after the call), the shim's counts of the module's
allocations and frees, and whether any argument's reference count changed.
"""
from __future__ import annotations

import ctypes
import json
import os
import sys
from collections import Counter
from dataclasses import dataclass, field

import numpy as np

try:
    from numpy.lib.array_utils import byte_bounds
except ImportError:  # numpy 1.x
    byte_bounds = np.byte_bounds

import fragments

from support.failing_allocator import Watch

PROBES_PER_KERNEL = 500   # calls of a kernel looked at, at most
CASES_PER_KERNEL = 3      # calls kept per kernel that allocate
MAX_FAILED_INDEX = 16     # allocations of one call made to fail in turn, at most
REPEATS = 20              # rounds of every failing replay for the memory check


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Unreplayable(Exception):
    pass


@dataclass
class Snapshot:
    regions: list[bytes]
    # Per argument: ("value", v) | ("none",) | ("array", spec) | ("list", [spec | None])
    # with spec = (region, offset, shape, strides, dtype, writeable).
    args: list

    @staticmethod
    def take(args) -> "Snapshot":
        arrays = []  # every ndarray the call sees, items of object lists included

        def spec_of(a):
            if not isinstance(a, np.ndarray) or a.dtype == object:
                raise Unreplayable(type(a).__name__)
            arrays.append(a)
            return len(arrays) - 1

        shape_args = []
        for a in args:
            if a is None:
                shape_args.append(("none",))
            elif isinstance(a, np.ndarray) and a.dtype == object:
                if a.ndim != 1:
                    raise Unreplayable("object array of 2 dimensions")
                shape_args.append(("list", [None if item is None else spec_of(item) for item in a]))
            elif isinstance(a, np.ndarray):
                shape_args.append(("array", spec_of(a)))
            elif isinstance(a, (int, float, np.integer, np.floating)):
                shape_args.append(("value", a))
            else:
                raise Unreplayable(type(a).__name__)

        # Merge the arrays' byte spans into regions.
        bounds = [byte_bounds(a) if a.size else (a.ctypes.data, a.ctypes.data) for a in arrays]
        order = sorted(range(len(arrays)), key=lambda i: bounds[i])
        region_of, spans = {}, []
        for i in order:
            lo, hi = bounds[i]
            if spans and lo < spans[-1][1]:
                spans[-1][1] = max(spans[-1][1], hi)
            else:
                spans.append([lo, hi])
            region_of[i] = len(spans) - 1
        regions = [ctypes.string_at(lo, hi - lo) for lo, hi in spans]
        specs = [(region_of[i], arrays[i].ctypes.data - spans[region_of[i]][0], arrays[i].shape,
                  arrays[i].strides, arrays[i].dtype.str, bool(arrays[i].flags.writeable))
                 for i in range(len(arrays))]

        def resolved(entry):
            if entry[0] == "array":
                return ("array", specs[entry[1]])
            if entry[0] == "list":
                return ("list", [None if s is None else specs[s] for s in entry[1]])
            return entry

        return Snapshot(regions, [resolved(e) for e in shape_args])

    def regions_of_arguments(self) -> list[list[int]]:
        """The regions each argument spans (an object list: its items')."""
        out = []
        for entry in self.args:
            if entry[0] == "array":
                out.append([entry[1][0]])
            elif entry[0] == "list":
                out.append(sorted({s[0] for s in entry[1] if s is not None}))
            else:
                out.append([])
        return out

    def materialise(self):
        """(arguments, region buffers, every object whose reference count matters)."""
        buffers = [np.frombuffer(bytearray(r), np.uint8) for r in self.regions]

        def view(spec):
            region, offset, shape, strides, dtype, writeable = spec
            a = np.ndarray(shape, np.dtype(dtype), buffer=buffers[region], offset=offset, strides=strides)
            a.flags.writeable = writeable
            return a

        args, watched = [], []
        for entry in self.args:
            if entry[0] == "value":
                args.append(entry[1])
            elif entry[0] == "none":
                args.append(None)
            elif entry[0] == "array":
                args.append(view(entry[1]))
                watched.append(args[-1])
            else:
                items = [None if s is None else view(s) for s in entry[1]]
                lst = np.empty(len(items), dtype=object)
                lst[:] = items
                args.append(lst)
                watched += [lst] + [x for x in items if x is not None]
        return args, buffers, watched


@dataclass
class Case:
    number: int
    test: str
    snapshot: Snapshot
    allocations: int


@dataclass
class Recorder:
    watch: Watch
    cases: dict = field(default_factory=dict)
    probes: Counter = field(default_factory=Counter)
    unreplayable: Counter = field(default_factory=Counter)
    kernels: dict = field(default_factory=dict)

    def install(self):
        for name in list(vars(fragments)):
            if name.startswith("_c_closure_"):
                number = int(name.rsplit("_", 1)[1])
                self.kernels[number] = getattr(fragments, name)
                setattr(fragments, name, self.wrapper(number, self.kernels[number]))

    def uninstall(self):
        for number, kernel in self.kernels.items():
            setattr(fragments, f"_c_closure_{number}", kernel)

    def wrapper(self, number, kernel):
        def recorded(*args):
            kept = self.cases.setdefault(number, [])
            if self.probes[number] >= PROBES_PER_KERNEL or len(kept) >= CASES_PER_KERNEL:
                return kernel(*args)
            self.probes[number] += 1
            try:
                snapshot = Snapshot.take(args)
            except Unreplayable as exc:
                snapshot = None
                reason = str(exc)
            try:
                with self.watch.failing(0):
                    return kernel(*args)
            finally:
                n = self.watch.last.allocations
                if n and snapshot is None:
                    self.unreplayable[f"{number}: {reason}"] += 1
                elif n:
                    kept.append(Case(number, os.environ.get("PYTEST_CURRENT_TEST", ""), snapshot, n))

        return recorded

    # ------------------------------------------------------------ replays

    def replay(self, case: Case, fail_at: int) -> dict:
        kernel = self.kernels[case.number]
        args, buffers, watched = case.snapshot.materialise()
        refs = [sys.getrefcount(x) for x in watched]
        with self.watch.failing(fail_at):
            try:
                outcome = ["result", repr(kernel(*args))]
            except Exception as exc:  # the outcome under test
                outcome = ["raised", type(exc).__name__, str(exc)]
        counts = self.watch.last
        refs_after = [sys.getrefcount(x) for x in watched]
        return {
            "outcome": outcome,
            "state": [b.tobytes() for b in buffers],
            "allocations": counts.allocations,
            "failures": counts.failures,
            "failed_kind": counts.failed_kind,
            "live": counts.live + counts.untracked,
            "refs_kept": refs_after == refs,
        }

    def check(self, case: Case) -> dict:
        before = list(case.snapshot.regions)
        baseline = self.replay(case, 0)
        failing = [dict(self.replay(case, n), fail_at=n)
                   for n in range(1, min(baseline["allocations"], MAX_FAILED_INDEX) + 1)]
        for r in failing:
            r["untouched"] = r["state"] == before
            r["changed_regions"] = [i for i, (a, b) in enumerate(zip(r["state"], before)) if a != b]
            r["same_as_baseline"] = r["outcome"] == baseline["outcome"] and r["state"] == baseline["state"]
            del r["state"]
        del baseline["state"]
        return {"number": case.number, "test": case.test, "recorded_allocations": case.allocations,
                "argument_regions": case.snapshot.regions_of_arguments(),
                "baseline": baseline, "failing": failing}

    def memory_growth(self, cases) -> int:
        """Resident growth over REPEATS rounds of every failing replay."""
        def rounds(count):
            for _ in range(count):
                for case in cases:
                    for n in range(1, min(case.allocations, MAX_FAILED_INDEX) + 1):
                        self.replay(case, n)

        rounds(3)
        before = resident_bytes()
        rounds(REPEATS)
        return resident_bytes() - before

    def report(self) -> dict:
        cases = [c for kept in self.cases.values() for c in kept]
        return {
            "probed": sorted(n for n, count in self.probes.items() if count),
            "unreplayable": dict(self.unreplayable),
            "cases": [self.check(c) for c in cases],
            "memory_growth": self.memory_growth(cases),
        }


_recorder: Recorder | None = None


def pytest_configure(config):
    global _recorder
    _recorder = Recorder(Watch(os.environ["FRAGMENTS_TEST_ALLOCATOR_SHIM"]))
    _recorder.install()


def pytest_sessionfinish(session, exitstatus):
    _recorder.uninstall()
    report = _recorder.report()
    report["exitstatus"] = int(exitstatus)
    with open(os.environ["FRAGMENTS_TEST_ALLOCATION_REPORT"], "w") as f:
        json.dump(report, f)
