"""Probes for the record-finishing tests: a fresh interpreter to run a
memory check in, program values, and the calls of the argument-name checks
(both through the shared support.opcodes and support.signatures)."""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import numpy as np

import fragments

from support import opcodes, signatures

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


# The wrong array each kind is given by call_with_wrong_array.
_WRONG = {
    "i32": lambda: np.zeros(4, np.int64),
    "i64": lambda: np.zeros(4, np.int32),
    "f64": lambda: np.zeros(4, np.int64),
    "i32x2": lambda: np.zeros(4, np.int32),  # one dimension short
}


def array_arguments(signature):
    """The (position, name) of every array argument of a signature, which is a
    list of (name, kind) with kind one of i, L, d, i32, i64, f64, i32x2."""
    return [(p, name) for p, name, _ in signatures.array_arguments(signature)]


def call_with_wrong_array(number: int, signature, position: int):
    """Call a kernel with harmless arguments (all counts 0) except one array
    of the wrong type or shape; returns the raised exception."""
    bad = _WRONG[signature[position][1]]()
    return ValueError(signatures.refusal(number, signature, position, bad))
