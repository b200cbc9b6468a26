"""The module object: its kernels, their order, docstrings, exported symbols."""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import fragments

ROOT = Path(__file__).resolve().parents[2]
# Looser than the build's own rule (a declaration at the start of a line), so
# that a declaration the build would miss (indented, number on the next line)
# shows up as declared but not registered.
KERNEL_LINE = re.compile(r"^[ \t]*FRAGMENTS_KERNEL(?:_BIND)?\(\s*(\d+)\s*,", re.M)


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


def test_import_creates_the_module_and_nothing_else():
    # A fresh interpreter: importing adds no other module, and the API version
    # the module was created with raises no mismatch warning.
    script = ("import sys; before = set(sys.modules); import fragments; "
              "print(sorted(set(sys.modules) - before))")
    out = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-c", script],
                         capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['fragments']"


def test_table_is_in_descending_kernel_order():
    numbers = [int(n.rsplit("_", 1)[1]) for n in registered()]
    assert numbers == sorted(numbers, reverse=True)
    assert all(re.fullmatch(r"_c_closure_(0|[1-9]\d*)", n) for n in registered())


def test_docstrings_are_empty():
    assert fragments.__doc__ == ""
    # A builtin function shows its empty C docstring as None.
    assert all(getattr(fragments, n).__doc__ is None for n in registered())


# The method table test reads interpreter objects through ctypes, outside
# the stable ABI the module keeps to: a builtin function's method entry right
# after its object head, and the module definition's fields.  It holds for
# the interpreters it was checked against; extend the list once checked.
LAYOUT_CHECKED = ((3, 11),)
LAYOUT_KNOWN = (sys.implementation.name == "cpython" and sys.version_info[:2] in LAYOUT_CHECKED
                and not sysconfig.get_config_var("Py_GIL_DISABLED"))


class MethodDef(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("meth", ctypes.c_void_p), ("flags", ctypes.c_int),
                ("doc", ctypes.c_void_p)]


class ModuleDef(ctypes.Structure):
    _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p), ("m_init", ctypes.c_void_p),
                ("m_index", ctypes.c_ssize_t), ("m_copy", ctypes.c_void_p), ("m_name", ctypes.c_char_p),
                ("m_doc", ctypes.c_void_p), ("m_size", ctypes.c_ssize_t), ("m_methods", ctypes.c_void_p),
                ("m_slots", ctypes.c_void_p), ("m_traverse", ctypes.c_void_p), ("m_clear", ctypes.c_void_p),
                ("m_free", ctypes.c_void_p)]


def method_def_address(function):
    # A builtin function object holds its method entry right after its head.
    return ctypes.c_void_p.from_address(id(function) + object.__basicsize__).value


@pytest.mark.layout_dependent
@pytest.mark.skipif(not LAYOUT_KNOWN, reason="object layout not checked for this interpreter")
def test_method_table_and_module_definition():
    names = registered()
    base = method_def_address(getattr(fragments, names[0]))
    table = (MethodDef * (len(names) + 1)).from_address(base)
    # One contiguous table, each function reached through its own entry, in
    # the module's order, then the all-null sentinel.
    for i, name in enumerate(names):
        assert method_def_address(getattr(fragments, name)) == ctypes.addressof(table[i])
        assert table[i].name.decode() == name
        assert table[i].flags == 1  # METH_VARARGS alone
        assert table[i].doc and ctypes.string_at(table[i].doc) == b""  # empty, not absent
    end = table[len(names)]
    assert (end.name, end.meth, end.flags, end.doc) == (None, None, 0, None)

    get_def = ctypes.pythonapi.PyModule_GetDef
    get_def.restype, get_def.argtypes = ctypes.c_void_p, [ctypes.py_object]
    mod = ModuleDef.from_address(get_def(fragments))
    assert mod.m_name == b"fragments"
    assert mod.m_doc == table[0].doc  # the one empty docstring
    assert mod.m_size == -1
    assert mod.m_methods == base
    assert (mod.m_slots, mod.m_traverse, mod.m_clear, mod.m_free) == (None, None, None, None)


def local_symbols():
    """The module's own symbol table (None when the file is stripped)."""
    out = subprocess.run(["nm", fragments.__file__], capture_output=True, text=True).stdout
    return {line.split()[-1]: line.split()[-2] for line in out.splitlines() if len(line.split()) >= 2} or None


HELPERS = [
    "brelt_4vexlin_4Utils_4Tools_4sqrt__D",
    "brelt_4vexlin_4Utils_4Tools_4arraycopy___3II_3III",
    "brelt_4vexlin_4Utils_4Tools_4arraycopy___3JI_3JII",
    "brelt_4vexlin_4Utils_4Tools_4arraycopy___3DI_3DII",
    "brelt_4vexlin_4Utils_4Tools_4arraycopy___3IJ_3IJJ",
    "brelt_4vexlin_4Utils_4Tools_4arraycopy___3JJ_3JJJ",
    "brelt_4vexlin_4Utils_4Tools_4arraycopy___3DJ_3DJJ",
]


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm not available")
def test_helpers_are_in_the_module_as_hidden_functions():
    symbols = local_symbols()
    assert symbols is not None, "the module file carries no symbol table"
    assert {name: symbols.get(name) for name in HELPERS} == {name: "t" for name in HELPERS}


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm not available")
def test_every_kernel_function_in_the_file_is_registered():
    symbols = local_symbols()
    assert symbols is not None, "the module file carries no symbol table"
    defined = sorted(int(s.rsplit("_", 1)[1]) for s in symbols if re.fullmatch(r"fragments_kernel_\d+", s))
    assert defined == sorted(int(n.rsplit("_", 1)[1]) for n in registered())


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
    # signed overflow is checked, and a report stops the run
    assert "__ubsan_handle_add_overflow_abort" in out
