"""A fresh interpreter for the memory tests.

The child imports the same module build and the test support.  Under the
sanitizer build it inherits the preload and options, with the options a test
adds (freed memory held in quarantine would count as resident, a capped
allocation size lets an allocation fail).  A shim of the tests' own can be
preloaded before everything else (the address sanitizer is then told to
accept not being first)."""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import fragments

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def child_env(asan_options: dict | None = None, paths=(), preload=None, extra: dict | None = None) -> dict:
    """The child's environment: the module build, the tests folder and
    `paths` on its import path, `preload` first in LD_PRELOAD, `extra` set."""
    env = dict(os.environ)
    module_dir = os.path.dirname(os.path.abspath(fragments.__file__))
    env["PYTHONPATH"] = os.pathsep.join([module_dir, TESTS_DIR, *paths, env.get("PYTHONPATH", "")])
    asan_options = dict(asan_options or {})
    if preload is not None:
        env["LD_PRELOAD"] = ":".join(p for p in [str(preload), env.get("LD_PRELOAD", "")] if p)
        asan_options["verify_asan_link_order"] = 0
    if UNDER_ASAN and asan_options:
        extra_options = ":".join(f"{key}={value}" for key, value in asan_options.items())
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":" + extra_options
    env.update(extra or {})
    return env


def run_child(code: str, *args: str, asan_options: dict | None = None, paths=(), timeout: float = 120.0):
    """Run `code` (dedented) with `args` as its sys.argv[1:]; `paths` go on
    the child's import path after the module build and the tests folder.
    Returns the subprocess.CompletedProcess with text output."""
    env = child_env(asan_options, paths)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], env=env, capture_output=True,
                          text=True, timeout=timeout)


def last_line(code: str, *args: str, **options) -> str:
    """The last line a child running `code` printed; the test fails with the
    child's output when it does not exit cleanly.  `options` as run_child."""
    proc = run_child(code, *args, **options)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = proc.stdout.strip().split("\n")
    return lines[-1]


def start_child(args: list[str], stdout, stderr, preload=None, asan_options: dict | None = None,
                extra: dict | None = None, cwd=None) -> subprocess.Popen:
    """Start `python args...` writing to the open files stdout and stderr,
    for children that run side by side; options as child_env."""
    env = child_env(asan_options, preload=preload, extra=extra)
    return subprocess.Popen([sys.executable, *args], env=env, stdout=stdout, stderr=stderr, cwd=cwd)
