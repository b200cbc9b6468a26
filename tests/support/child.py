"""Child interpreters for the tests that must run apart: a capped or
interposed allocator, a crash that must not take the suite with it.

The child imports the same `fragments` as the parent (its directory first
on PYTHONPATH) and the tests' support package.  Under the sanitizer run it
keeps the sanitizer runtimes preloaded; a preloaded shim of the tests'
own goes before them, which the address sanitizer then has to be told to
accept.
"""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1]


def sanitized() -> bool:
    """True in the sanitizer run (the sanitizer runtimes are preloaded)."""
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def child_env(preload: str | os.PathLike | None = None, extra: dict | None = None) -> dict:
    """The environment of a child: PYTHONPATH reaching the parent's module
    and tests/, `preload` first in LD_PRELOAD, the address sanitizer's
    quarantine off (freed blocks otherwise stay resident and look leaked)."""
    import fragments

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(Path(fragments.__file__).resolve().parent), str(TESTS)]
        + [p for p in [env.get("PYTHONPATH", "")] if p])
    if preload is not None:
        env["LD_PRELOAD"] = ":".join([str(preload)] + [p for p in [env.get("LD_PRELOAD", "")] if p])
    if sanitized():
        options = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o]
        options += ["quarantine_size_mb=0", "thread_local_quarantine_size_kb=0"]
        if preload is not None:
            options.append("verify_asan_link_order=0")
        env["ASAN_OPTIONS"] = ":".join(options)
    env.update(extra or {})
    return env


def run_python(args: list[str], preload=None, extra: dict | None = None, timeout: float = 120,
               cwd=None) -> subprocess.CompletedProcess:
    """Run `python args...` in a child; output captured as text."""
    return subprocess.run([sys.executable, *args], env=child_env(preload, extra), capture_output=True, text=True,
                          timeout=timeout, cwd=cwd)


def start_python(args: list[str], stdout, stderr, preload=None, extra: dict | None = None,
                 cwd=None) -> subprocess.Popen:
    """Start `python args...` in a child writing to the open files stdout
    and stderr, for children that run side by side."""
    return subprocess.Popen([sys.executable, *args], env=child_env(preload, extra), stdout=stdout, stderr=stderr,
                            cwd=cwd)
