"""The benchmark scripts follow the convention benchmarks/run_all.py reads,
and run_all turns what they print into its table and exit status."""
from __future__ import annotations

import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

BENCHMARKS = Path(__file__).resolve().parents[2] / "benchmarks"
RUN_ALL = BENCHMARKS / "run_all.py"
SCRIPTS = sorted(p for p in BENCHMARKS.glob("*.py") if p != RUN_ALL and not p.name.startswith("_"))


@pytest.mark.parametrize("script", SCRIPTS, ids=[p.stem for p in SCRIPTS])
def test_script_prints_its_module_file_and_ratio_lines(script):
    text = script.read_text()
    assert re.search(r"""print\(f["']module: \{fragments\.__file__\}["']\)""", text), "no module line"
    assert re.search(r"""print\(f?["']ratio \S""", text), "no ratio line"


GOOD = """
import fragments
print(f"module: {fragments.__file__}")
print("size 10")
print("ratio first / numpy: 0.50")
print("ratio second, strided / scipy: 2.25")
"""
SILENT = """
print("no figures here")
"""
FAILING = """
import fragments
print(f"module: {fragments.__file__}")
print("ratio partial / numpy: 1.00")
raise SystemExit(3)
"""


@pytest.mark.parametrize("scripts, status, rows", [
    ({"good": GOOD}, 0, [("good.py", "first / numpy", "0.50"), ("good.py", "second, strided / scipy", "2.25")]),
    ({"good": GOOD, "silent": SILENT}, 1, [("good.py", "first / numpy", "0.50"),
                                           ("good.py", "second, strided / scipy", "2.25"),
                                           ("silent.py", "FAILED: no 'module:' line", None)]),
    ({"failing": FAILING, "_helper": SILENT}, 1, [("failing.py", "partial / numpy", "1.00"),
                                                  ("failing.py", "FAILED: exit 3", None)]),
])
def test_run_all_tabulates_ratio_lines_and_reports_broken_scripts(tmp_path, scripts, status, rows):
    for name, body in scripts.items():
        (tmp_path / f"{name}.py").write_text(textwrap.dedent(body))
    proc = subprocess.run([sys.executable, str(RUN_ALL), "--dir", str(tmp_path)], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == status, proc.stdout + proc.stderr
    table = proc.stdout.split("\n\n")[1].splitlines()[2:]
    got = [re.split(r"\s{2,}", line.strip()) for line in table]
    assert len(got) == len(rows), table
    for cells, (script, label, value) in zip(got, rows):
        assert cells[0] == script and cells[1].startswith(label)
        if value is not None:
            assert cells[2] == value
    assert "_helper" not in proc.stdout
