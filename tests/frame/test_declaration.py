"""A kernel declaration whose format string or argument names disagree with
its body's signature must fail to compile, not fail at call time."""
import os
import shutil
import subprocess
import sysconfig

import pytest

from support.probe import SRC

# Every case compiles a translation unit.
pytestmark = pytest.mark.slow

CXX = os.environ.get("CXX", "g++")

BODY = """
#include "frame/frame.hpp"
using namespace fragments;
namespace {
int body(int n, I32 a, long long p, F64x2 m, double d) { return n; }
}
"""


@pytest.mark.skipif(shutil.which(CXX) is None, reason="no C++ compiler")
@pytest.mark.parametrize(
    "declaration, error",
    [
        ('FRAGMENTS_KERNEL(1, "iOLOd", body, n, a, p, m, d);', None),
        ('FRAGMENTS_KERNEL(1, "iOiOd", body, n, a, p, m, d);', "format string does not match"),
        ('FRAGMENTS_KERNEL(1, "iOLO", body, n, a, p, m);', "format string does not match"),
        ('FRAGMENTS_KERNEL(1, "iOLOd", body, n, a, p, m);', "argument name count"),
        ('FRAGMENTS_KERNEL(1, "OOLOd", body, n, a, p, m, d);', "format string does not match"),
    ],
)
def test_format_is_checked_at_compile_time(tmp_path, declaration, error):
    source = tmp_path / "decl.cpp"
    source.write_text(BODY + declaration + "\n")
    result = subprocess.run(
        [CXX, "-std=c++20", "-fsyntax-only", "-DPy_LIMITED_API=0x030B0000",
         f"-I{sysconfig.get_paths()['include']}", f"-I{SRC}", str(source)],
        capture_output=True, text=True,
    )
    if error is None:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode != 0 and error in result.stderr


RESULT_BODY = """
#include "frame/frame.hpp"
using namespace fragments;
namespace {
using R = RESULT;
R body(int n) { return R(); }
}
FRAGMENTS_KERNEL(1, "i", body, n);
"""


@pytest.mark.skipif(shutil.which(CXX) is None, reason="no C++ compiler")
@pytest.mark.parametrize(
    "result, ok",
    [
        ("void", True),
        ("int", True),
        ("long long", True),
        ("std::int64_t", True),
        ("Flag", True),
        ("std::tuple<int, long long, Flag, std::int64_t>", True),
        # would promote to int and come back as an int instead of a bool
        ("bool", False),
        ("std::tuple<int, bool>", False),
        ("char", False),
        ("double", False),
    ],
)
def test_result_type_is_checked_at_compile_time(tmp_path, result, ok):
    source = tmp_path / "result.cpp"
    source.write_text(RESULT_BODY.replace("RESULT", result))
    outcome = subprocess.run(
        [CXX, "-std=c++20", "-fsyntax-only", "-DPy_LIMITED_API=0x030B0000",
         f"-I{sysconfig.get_paths()['include']}", f"-I{SRC}", str(source)],
        capture_output=True, text=True,
    )
    if ok:
        assert outcome.returncode == 0, outcome.stderr
    else:
        assert outcome.returncode != 0 and "a kernel returns void, int" in outcome.stderr
