"""Builds and imports the test-only probe module (tests/native/probe.cpp)
from the frame's own sources with the system C++ compiler."""
from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SRC = ROOT / "src" / "fragments"


def build_probe(outdir: Path):
    cxx = os.environ.get("CXX", "g++")
    if shutil.which(cxx) is None:
        return None
    target = outdir / "fragments_probe.abi3.so"
    cmd = [
        cxx, "-std=c++20", "-O2", "-shared", "-fPIC", "-fvisibility=hidden",
        "-DPy_LIMITED_API=0x030B0000",
        f"-I{sysconfig.get_paths()['include']}", f"-I{SRC}",
        str(ROOT / "tests" / "native" / "probe.cpp"),
        str(SRC / "frame" / "views.cpp"),
        str(SRC / "frame" / "helpers.cpp"),
        "-o", str(target),
    ]
    if os.environ.get("FRAGMENTS_TEST_SANITIZED"):
        cmd[1:1] = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all"]
    subprocess.run(cmd, check=True)
    spec = importlib.util.spec_from_file_location("fragments_probe", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
