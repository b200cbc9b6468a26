"""The module object: its kernels, their order, docstrings, exported symbols."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import fragments

ROOT = Path(__file__).resolve().parents[2]
KERNEL_LINE = re.compile(r"^FRAGMENTS_KERNEL\((\d+),", re.M)


def declared_kernels():
    found = []
    for path in sorted((ROOT / "src" / "fragments" / "kernels").rglob("*.cpp")):
        found += [int(n) for n in KERNEL_LINE.findall(path.read_text())]
    return found


def registered():
    # The module dict keeps the method table's order.
    return [name for name in vars(fragments) if name.startswith("_c_closure_")]


def test_every_declared_kernel_is_registered_once_and_nothing_else():
    declared = declared_kernels()
    assert len(declared) == len(set(declared)), "a kernel number is declared twice"
    names = registered()
    assert sorted(names) == sorted(f"_c_closure_{n}" for n in declared)
    extra = {n for n in vars(fragments) if not n.startswith("_c_closure_")}
    assert extra <= {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_table_is_in_descending_kernel_order():
    numbers = [int(n.rsplit("_", 1)[1]) for n in registered()]
    assert numbers == sorted(numbers, reverse=True)
    assert all(re.fullmatch(r"_c_closure_(0|[1-9]\d*)", n) for n in registered())


def test_docstrings_are_empty():
    assert fragments.__doc__ == ""
    # A builtin function shows its empty C docstring as None.
    assert all(getattr(fragments, n).__doc__ is None for n in registered())


def test_file_carries_the_stable_abi_tag():
    assert Path(fragments.__file__).name == "fragments.abi3.so"


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm not available")
def test_entry_point_is_the_only_exported_symbol():
    out = subprocess.run(["nm", "-D", "--defined-only", fragments.__file__],
                         capture_output=True, text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_fragments"]


@pytest.mark.skipif(not os.environ.get("FRAGMENTS_TEST_SANITIZED") or shutil.which("nm") is None,
                    reason="only for the sanitizer run")
def test_sanitizer_run_uses_the_sanitized_build():
    out = subprocess.run(["nm", "-D", fragments.__file__], capture_output=True, text=True, check=True).stdout
    assert "__asan_init" in out and "__ubsan_handle" in out
