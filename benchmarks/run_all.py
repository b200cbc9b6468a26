"""Runs every benchmark script in this directory and prints a summary table.

    python benchmarks/run_all.py [--only NAME ...] [--timeout SECONDS] [--dir DIR]

A script joins by being a .py file here (not starting with "_", not this
file) that, run with no arguments, prints

    module: <path of the fragments module file it timed>
    ratio <what was timed>: <kernel time / reference time>

the second line once per figure, the ratio a plain number (below 1: the
kernel is faster).  Other lines are free.  Each script runs in its own
interpreter with the same environment (so PYTHONPATH=build/dev times the
development build) and tests/ on its path for the test support helpers;
the table lists every ratio with its script, and a
script that fails, prints no module line or no ratio line is reported
and makes the exit status 1.
"""
from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
MODULE = re.compile(r"^module: (.+)$", re.M)
RATIO = re.compile(r"^ratio (.+): ([-+0-9.eE]+|nan|inf)\s*$", re.M)


def scripts(directory: Path, only: list[str]) -> list[Path]:
    found = sorted(p for p in directory.glob("*.py") if p.name != Path(__file__).name and not p.name.startswith("_"))
    return [p for p in found if not only or p.stem in only]


def run(script: Path, timeout: float) -> dict:
    start = time.perf_counter()
    try:
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", ""), str(HERE.parent / "tests")] if p)
        proc = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=timeout,
                              cwd=HERE.parent, env=env)
        out, err, code = proc.stdout, proc.stderr, proc.returncode
    except subprocess.TimeoutExpired as exc:
        out = exc.stdout.decode() if isinstance(exc.stdout, bytes) else exc.stdout or ""
        err, code = f"timed out after {timeout:.0f} s", None
    modules = sorted(set(MODULE.findall(out)))
    ratios = [(label.strip(), float(value)) for label, value in RATIO.findall(out)]
    problems = []
    if code != 0:
        problems.append(f"exit {code}: {err.strip().splitlines()[-1] if err.strip() else ''}")
    if not modules:
        problems.append("no 'module:' line")
    if not ratios:
        problems.append("no 'ratio ...: value' line")
    return {"script": script.name, "seconds": time.perf_counter() - start, "modules": modules, "ratios": ratios,
            "problems": problems}


def table(results: list[dict]) -> str:
    rows = [(r["script"], label, f"{value:.2f}") for r in results for label, value in r["ratios"]]
    rows += [(r["script"], "FAILED: " + "; ".join(r["problems"]), "") for r in results if r["problems"]]
    head = ("script", "ratio (kernel time / reference time, below 1 is faster)", "value")
    widths = [max(len(row[i]) for row in rows + [head]) for i in range(3)]
    line = lambda row: f"{row[0]:<{widths[0]}}  {row[1]:<{widths[1]}}  {row[2]:>{widths[2]}}"  # noqa: E731
    return "\n".join([line(head), "  ".join("-" * w for w in widths)] + [line(row) for row in rows])


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", nargs="*", default=[], help="script names without .py")
    ap.add_argument("--timeout", type=float, default=600, help="seconds per script")
    ap.add_argument("--dir", type=Path, default=HERE, help="where the scripts are (default: here)")
    args = ap.parse_args()
    results = []
    for script in scripts(args.dir, args.only):
        print(f"running {script.name} ...", flush=True)
        results.append(run(script, args.timeout))
        print(f"  {results[-1]['seconds']:.1f} s", flush=True)
    modules = sorted({m for r in results for m in r["modules"]})
    print()
    print(table(results))
    print()
    print("module timed: " + (", ".join(modules) if modules else "none reported"))
    if len(modules) > 1:
        print("warning: the scripts timed different module files")
    return 1 if any(r["problems"] for r in results) or len(modules) > 1 else 0


if __name__ == "__main__":
    sys.exit(main())
