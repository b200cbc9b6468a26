"""Allocation failure on purpose, over every kernel call of the suite that
allocates.

Each test directory of the kernels runs once more in a child interpreter
that preloads an allocator shim (tests/native/failing_allocator.cpp) and
the recorder plugin (support/allocation_recorder.py).  The recorder keeps
the calls during which the module allocates (scratch, the object-list
frame's tables, the faster walks' working memory) and replays each with
its first, second, ... allocation failing.  A failed allocation must end
the call with MemoryError and every array as it was, or, where the memory
only speeds a walk up, give the same result and the same arrays as without
the failure; no call may keep a block of memory or a reference, and many
failing calls must not grow the process.

Which sources allocate is read from the sources themselves, so a kernel
that takes memory without a replayed call in the suite shows up here.
"""
from __future__ import annotations

import json
import re
import sys
from pathlib import Path

import pytest

import fragments
from support.child import start_child
from support.failing_allocator import build_shim
from support.kernel_signatures import SIGNATURES

ROOT = Path(__file__).resolve().parents[2]
TESTS = ROOT / "tests"
KERNELS = ROOT / "src" / "fragments" / "kernels"
# Directories of the kernels' tests (the module's and the frame's own tests
# look at the module object itself, which the recorder wraps).
RECORDED = sorted(d for d in TESTS.iterdir()
                  if d.is_dir() and d.name not in {"module", "frame", "native", "support"} and any(d.glob("test_*.py")))
MEMORY_GROWTH_LIMIT = 4 << 20
# Kernels that build their working state on the host's scratch stacks
# before they take memory of their own: a failed call may leave those
# stacks written (and any argument sharing their arrays), nothing else.
SCRATCH_STACKS = {
    380: {"xi32", "xf64"},  # the simplifier's node graph
}

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs LD_PRELOAD and /proc"),
]


@pytest.fixture(scope="module")
def reports(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("allocation")
    shim = build_shim(tmp)
    if shim is None:
        pytest.skip("no C++ compiler to build the allocator shim")
    children = {}
    for d in RECORDED:
        out, err = open(tmp / f"{d.name}.out", "w"), open(tmp / f"{d.name}.err", "w")
        report = tmp / f"{d.name}.json"
        # no quarantine: freed blocks would stay resident and look kept
        proc = start_child(["-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "support.allocation_recorder",
                            "--capture=sys", str(d)], out, err, preload=shim, cwd=ROOT,
                           asan_options={"quarantine_size_mb": 0, "thread_local_quarantine_size_kb": 0},
                           extra={"FRAGMENTS_TEST_ALLOCATOR_SHIM": str(shim),
                                  "FRAGMENTS_TEST_ALLOCATION_REPORT": str(report)})
        children[d.name] = (proc, out, err, report)
    try:
        for proc, out, err, _ in children.values():
            proc.wait(timeout=900)
            out.close()
            err.close()
    finally:
        for proc, *_ in children.values():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    found = {}
    for name, (proc, _, _, report) in children.items():
        # The directory's own tests decide nothing here (1: some failed);
        # a crash or a missing report does.
        tail = (tmp / f"{name}.out").read_text()[-3000:] + (tmp / f"{name}.err").read_text()[-3000:]
        assert proc.returncode in (0, 1) and report.exists(), f"{name}: exit {proc.returncode}\n{tail}"
        found[name] = json.loads(report.read_text())
    return found


def cases(reports):
    return [c for r in reports.values() for c in r["cases"]]


# ----------------------------------------------------------- the sources

DECLARATION = re.compile(r"^FRAGMENTS_KERNEL(?:_BIND)?\((\d+),", re.M)
INCLUDE = re.compile(r'^#include "(kernels/[^"]+)"', re.M)
SCRATCH = re.compile(r"\bScratch<")
RAW = re.compile(r"\bstd::(?:malloc|calloc|realloc)\(")


def text_with_headers(path: Path, seen=None) -> str:
    """A source with the kernels' headers it includes, transitively."""
    seen = set() if seen is None else seen
    text = path.read_text()
    for header in INCLUDE.findall(text):
        target = KERNELS.parent / header
        if target not in seen and target.exists():
            seen.add(target)
            text += text_with_headers(target, seen)
    return text


def allocating_sources() -> dict[str, tuple[set[int], bool, bool]]:
    """source -> (kernels declared there, takes scratch, takes raw memory)
    for every kernel source that allocates, itself or through its headers."""
    out = {}
    for path in sorted(KERNELS.rglob("*.cpp")):
        text = text_with_headers(path)
        scratch, raw = bool(SCRATCH.search(text)), bool(RAW.search(text))
        if scratch or raw:
            out[str(path.relative_to(KERNELS))] = ({int(n) for n in DECLARATION.findall(path.read_text())},
                                                    scratch, raw)
    return out


def list_kernels() -> set[int]:
    """Kernels that take an object list, from the signature table."""
    return {n for n, row in SIGNATURES.items() if ":LIST" in row}


# ----------------------------------------------------------------- tests

def describe(case, r=None):
    where = f"kernel {case['number']} from {case['test']}"
    return where if r is None else f"{where}, allocation {r['fail_at']} ({r['failed_kind']}): {r['outcome']}"


def names_of(number):
    return [word.partition(":")[0] for word in SIGNATURES[number].split()] if number in SIGNATURES else []


def may_change(case) -> set[int]:
    """Regions a call failing for memory may leave written."""
    allowed = SCRATCH_STACKS.get(case["number"], set())
    return {region for name, regions in zip(names_of(case["number"]), case["argument_regions"]) if name in allowed
            for region in regions}


def arguments_in(case, regions) -> list[str]:
    names = names_of(case["number"]) or [f"#{i}" for i in range(len(case["argument_regions"]))]
    return [name for name, rs in zip(names, case["argument_regions"]) if set(rs) & regions]


def test_a_failed_allocation_raises_memory_error_untouched_or_changes_nothing(reports):
    faults = []
    for case in cases(reports):
        base = case["baseline"]
        if base["allocations"] != case["recorded_allocations"]:
            faults.append(f"{describe(case)}: {base['allocations']} allocations on replay, "
                          f"{case['recorded_allocations']} when recorded")
        for r in case["failing"]:
            if r["failures"] != 1:
                faults.append(f"{describe(case, r)}: the allocation to fail was not made")
            elif r["outcome"][:2] == ["raised", "MemoryError"]:
                changed = set(r["changed_regions"]) - may_change(case)
                if changed:
                    faults.append(f"{describe(case, r)}: changed {arguments_in(case, changed)}")
            elif not r["same_as_baseline"]:
                faults.append(f"{describe(case, r)}: neither MemoryError nor the result without the failure "
                              f"{base['outcome']}")
    assert not faults, "\n".join(faults)


def test_no_call_keeps_memory_or_references(reports):
    faults = []
    for case in cases(reports):
        for r in [dict(case["baseline"], fail_at=0, failed_kind="")] + case["failing"]:
            if r["live"]:
                faults.append(f"{describe(case, r)}: {r['live']} blocks kept")
            if not r["refs_kept"]:
                faults.append(f"{describe(case, r)}: a reference count changed")
    assert not faults, "\n".join(faults)
    growth = {name: r["memory_growth"] for name, r in reports.items()}
    assert all(g < MEMORY_GROWTH_LIMIT for g in growth.values()), growth


def test_faster_walks_fall_back_to_the_literal_walk(reports):
    # Memory that only speeds a walk up is taken with malloc (scratch and
    # the frame's tables are zero-filled calloc), and sources without
    # scratch take no other: its failure must not show.
    sources = allocating_sources()
    speed_only = {n for kernels, scratch, raw in sources.values() if raw and not scratch for n in kernels}
    faults, fell_back = [], set()
    for case in cases(reports):
        for r in case["failing"]:
            if r["failed_kind"] == "malloc" or case["number"] in speed_only:
                if r["same_as_baseline"]:
                    fell_back.add(case["number"])
                else:
                    faults.append(f"{describe(case, r)}: expected {case['baseline']['outcome']}")
    assert not faults, "\n".join(faults)
    # every source with such memory had a replayed call fall back
    missing = sorted(source for source, (kernels, _, raw) in sources.items() if raw and not kernels & fell_back)
    assert not missing, missing


def test_object_list_frame_raises_memory_error_untouched(reports):
    # The frame's item tables are the call's first allocations.
    registered = {n for n in list_kernels() if hasattr(fragments, f"_c_closure_{n}")}
    first = {}
    for case in cases(reports):
        if case["number"] in registered and case["failing"]:
            first.setdefault(case["number"], []).append(case["failing"][0])
    assert set(first) == registered
    faults = [f"kernel {n}: {r['outcome']}" for n, rs in first.items() for r in rs
              if r["outcome"][:2] != ["raised", "MemoryError"] or not r["untouched"]]
    assert not faults, "\n".join(faults)


def test_every_allocating_source_has_replayed_calls(reports):
    replayed = {c["number"] for c in cases(reports) if c["failing"]}
    unreplayable = {k: v for r in reports.values() for k, v in r["unreplayable"].items()}
    missing = {source: sorted(kernels) for source, (kernels, _, _) in allocating_sources().items()
               if not kernels & replayed}
    assert not missing, f"sources that allocate with no replayed call: {missing}; unreplayable calls: {unreplayable}"
