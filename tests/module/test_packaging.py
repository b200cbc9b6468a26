"""The wheel's promises: the platform tag pyproject.toml gives the Linux
wheel holds for the module file (no newer runtime symbol versions, no
library outside the policy), and an installed distribution carries its
name, licence and tag."""
from __future__ import annotations

import importlib.metadata
import os
import platform
import re
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import fragments

ROOT = Path(__file__).resolve().parents[2]
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())
PY_API = PYPROJECT["tool"]["scikit-build"]["wheel"]["py-api"]

# The manylinux_2_17 (manylinux2014) policy: the newest symbol version of
# each runtime a module may need, and the libraries it may link.
POLICIES = {
    (2, 17): {
        "versions": {"GLIBC": (2, 17), "GLIBCXX": (3, 4, 19), "CXXABI": (1, 3, 7), "GCC": (4, 8, 0)},
        "libraries": {"libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libc.so.6",
                      "libnsl.so.1", "libutil.so.1", "libpthread.so.0", "libresolv.so.2", "libcrypt.so.1",
                      "ld-linux-x86-64.so.2"},
    },
}


def linux_platform_tag() -> str:
    """The platform tag pyproject.toml sets for this machine's Linux wheel."""
    for override in PYPROJECT["tool"]["scikit-build"].get("overrides", []):
        cond = override["if"]
        if cond.get("platform-system") == "linux" and cond.get("platform-machine") == platform.machine():
            return override["env"]["_PYTHON_HOST_PLATFORM"]
    pytest.skip(f"no platform tag set for {platform.machine()}")


def glibc_level(tag: str) -> tuple[int, int]:
    m = re.fullmatch(r"manylinux_(\d+)_(\d+)_\w+", tag)
    assert m, tag
    return int(m.group(1)), int(m.group(2))


def version(text: str) -> tuple[int, ...]:
    return tuple(int(x) for x in text.split("."))


needs_objdump = pytest.mark.skipif(shutil.which("objdump") is None or not sys.platform.startswith("linux"),
                                   reason="needs objdump on Linux")


@needs_objdump
@pytest.mark.skipif(bool(os.environ.get("FRAGMENTS_TEST_SANITIZED")), reason="the sanitized build links its runtimes")
def test_module_needs_nothing_newer_than_its_wheel_tag_allows():
    policy = POLICIES[glibc_level(linux_platform_tag())]
    dynamic = subprocess.run(["objdump", "-T", fragments.__file__], capture_output=True, text=True,
                             check=True).stdout
    needed = {}
    for runtime, number in re.findall(r"\b(GLIBCXX|GLIBC|CXXABI|GCC)_([0-9.]+)\b", dynamic):
        needed[runtime] = max(needed.get(runtime, ()), version(number))
    assert needed, "no versioned symbols found"
    too_new = {r: v for r, v in needed.items() if v > policy["versions"][r]}
    assert not too_new, too_new
    headers = subprocess.run(["objdump", "-p", fragments.__file__], capture_output=True, text=True,
                             check=True).stdout
    libraries = set(re.findall(r"^\s*NEEDED\s+(\S+)", headers, re.M))
    assert libraries and libraries <= policy["libraries"], libraries - policy["libraries"]


def installed_distribution():
    """The installed distribution that holds this very module file, if any."""
    name = PYPROJECT["project"]["name"]
    try:
        dist = importlib.metadata.distribution(name)
    except importlib.metadata.PackageNotFoundError:
        return None
    here = Path(fragments.__file__).resolve()
    files = [Path(dist.locate_file(f)).resolve() for f in dist.files or []]
    return dist if here in files else None


def test_installed_distribution_carries_name_licence_and_tag():
    dist = installed_distribution()
    if dist is None:
        pytest.skip("the module is not an installed distribution (a development build)")
    meta = dist.metadata
    assert meta["Name"] == PYPROJECT["project"]["name"] != "fragments"
    assert meta["License-Expression"] == "MIT"
    assert meta["Summary"]
    licence = [f for f in dist.files if f.name == "LICENSE"]
    assert licence and dist.locate_file(licence[0]).read_text().startswith("MIT License")
    tags = [line.split(": ", 1)[1] for line in dist.read_text("WHEEL").splitlines() if line.startswith("Tag: ")]
    if sys.platform.startswith("linux"):
        assert tags == [f"{PY_API}-abi3-{linux_platform_tag()}"]
    else:
        assert tags and all(t.startswith(f"{PY_API}-abi3-") for t in tags)
