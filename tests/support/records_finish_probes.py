"""Probes for the record-finishing tests: a fresh interpreter to run a
memory check in, and program values (through the shared support.opcodes)."""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import fragments

from support import opcodes

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_isolated(code: str, timeout: float = 60.0) -> subprocess.CompletedProcess:
    """Run `code` in a fresh interpreter that imports the same module build.

    Under the sanitizer build the child inherits the preload and options;
    freed memory is not held in quarantine there, so resident size reflects
    what is really kept.
    """
    env = dict(os.environ)
    module_dir = os.path.dirname(os.path.abspath(fragments.__file__))
    env["PYTHONPATH"] = os.pathsep.join([module_dir, TESTS_DIR])
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=0"
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def evaluate(code, cconst, params) -> float:
    """Value of one postfix program given as its opcodes and constants."""
    return opcodes.value(zip(code, cconst), params)
