"""A kernel declaration whose format string or argument names disagree with
its body's signature must fail to compile, not fail at call time."""
import os
import shutil
import subprocess
import sysconfig

import pytest

from support.probe import SRC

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
