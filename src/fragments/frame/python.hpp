// The one place that includes the interpreter's headers.
//
// The module is built against the limited API of Python 3.11 so that its
// abi3 file name is honest: every buffer description is taken through
// PyObject_GetBuffer on a memoryview, never read from inside the object.
#pragma once

#define PY_SSIZE_T_CLEAN
#ifndef Py_LIMITED_API
#error "fragments is built against the limited API (Py_LIMITED_API=0x030B0000)"
#endif
#include <Python.h>

#define FRAGMENTS_HIDDEN __attribute__((visibility("hidden")))
