// A test-only extension module built by the test suite from the frame's own
// sources.  It exercises what the real module cannot show yet or cannot
// reach from Python: the object-list argument, every result kind, scratch
// failure, the unexported helper functions, and buffers with formats that
// no Python object exports.
#include <cstdint>
#include <cstring>
#include <tuple>

#include "frame/frame.hpp"

using namespace fragments;

extern "C" {
double brelt_4vexlin_4Utils_4Tools_4sqrt__D(double);
void brelt_4vexlin_4Utils_4Tools_4arraycopy___3II_3III(const std::int32_t*, void*, std::int32_t, std::int32_t*, void*,
                                                      std::int32_t, std::int32_t);
void brelt_4vexlin_4Utils_4Tools_4arraycopy___3JI_3JII(const std::int64_t*, void*, std::int32_t, std::int64_t*, void*,
                                                      std::int32_t, std::int32_t);
void brelt_4vexlin_4Utils_4Tools_4arraycopy___3DI_3DII(const double*, void*, std::int32_t, double*, void*, std::int32_t,
                                                      std::int32_t);
void brelt_4vexlin_4Utils_4Tools_4arraycopy___3IJ_3IJJ(const std::int32_t*, void*, std::int64_t, std::int32_t*, void*,
                                                      std::int64_t, std::int64_t);
void brelt_4vexlin_4Utils_4Tools_4arraycopy___3JJ_3JJJ(const std::int64_t*, void*, std::int64_t, std::int64_t*, void*,
                                                      std::int64_t, std::int64_t);
void brelt_4vexlin_4Utils_4Tools_4arraycopy___3DJ_3DJJ(const double*, void*, std::int64_t, double*, void*, std::int64_t,
                                                      std::int64_t);
}

namespace {

// For each item k of `shapes`: out[2k] = its element count, out[2k+1] = the
// sum of its entries read through its stride (-1 for an absent item).
void list_summary(I32 before, ArrayList shapes, I32 out) {
    for (int k = 0; k < shapes.n; ++k) {
        const CI32& a = shapes[k];
        if (!a.data) {
            out[2 * k] = -1;
            out[2 * k + 1] = -1;
            continue;
        }
        int s = 0;
        for (int i = 0; i < a.n; ++i) s = add32(s, a[i]);
        out[2 * k] = a.n;
        out[2 * k + 1] = s;
    }
}

int result_int(int v) { return v; }
long long result_int64(long long v) { return v; }
Flag result_bool(int v) { return Flag{v}; }
std::tuple<int, long long, Flag> result_tuple(int a, long long b, int c) { return {a, b, Flag{c}}; }

// Element count and stride as the body sees them, of a 1-D and a 2-D view.
std::tuple<int, long long, int, int, long long, long long> view_shape(I64 a, F64x2 m) {
    return {a.n, static_cast<long long>(a.stride), m.rows, m.cols, static_cast<long long>(m.stride0),
            static_cast<long long>(m.stride1)};
}

// Takes `count` int64 entries of scratch; with an absurd count the calloc
// fails and the frame must raise MemoryError after releasing `keep`.
int scratch_sum(long long count, I32 keep) {
    Scratch<i64> s(count);
    i64 t = 0;
    for (long long k = 0; k < count && k < 16; ++k) t += s[k];
    return static_cast<int>(t);
}

}  // namespace

// Refuses `shapes` when it has fewer than `need` items, before writing out[0].
int refuse_short_list(int need, ArrayList shapes, I32 out) {
    if (shapes.n < need) throw frame::InvalidArgument{"shapes"};
    out[0] = shapes.n;
    return shapes.n;
}

FRAGMENTS_KERNEL(900, "OOO", list_summary, before, shapes, out);
FRAGMENTS_KERNEL(907, "iOO", refuse_short_list, need, shapes, out);
FRAGMENTS_KERNEL(901, "i", result_int, v);
FRAGMENTS_KERNEL(902, "L", result_int64, v);
FRAGMENTS_KERNEL(903, "i", result_bool, v);
FRAGMENTS_KERNEL(904, "iLi", result_tuple, a, b, c);
FRAGMENTS_KERNEL(905, "OO", view_shape, a, m);
FRAGMENTS_KERNEL(906, "LO", scratch_sum, count, keep);

namespace {

// ---- the helper functions, driven on numpy arrays through the frame ----

void copy_i32(I32 src, int srcpos, I32 dst, int dstpos, int n, int wide) {
    if (wide)
        brelt_4vexlin_4Utils_4Tools_4arraycopy___3IJ_3IJJ(src.data, nullptr, srcpos, dst.data, nullptr, dstpos, n);
    else
        brelt_4vexlin_4Utils_4Tools_4arraycopy___3II_3III(src.data, nullptr, srcpos, dst.data, nullptr, dstpos, n);
}
void copy_i64(I64 src, int srcpos, I64 dst, int dstpos, int n, int wide) {
    if (wide)
        brelt_4vexlin_4Utils_4Tools_4arraycopy___3JJ_3JJJ(src.data, nullptr, srcpos, dst.data, nullptr, dstpos, n);
    else
        brelt_4vexlin_4Utils_4Tools_4arraycopy___3JI_3JII(src.data, nullptr, srcpos, dst.data, nullptr, dstpos, n);
}
void copy_f64(F64 src, int srcpos, F64 dst, int dstpos, int n, int wide) {
    if (wide)
        brelt_4vexlin_4Utils_4Tools_4arraycopy___3DJ_3DJJ(src.data, nullptr, srcpos, dst.data, nullptr, dstpos, n);
    else
        brelt_4vexlin_4Utils_4Tools_4arraycopy___3DI_3DII(src.data, nullptr, srcpos, dst.data, nullptr, dstpos, n);
}
// The 64-bit variants with positions beyond 32 bits: the arrays' addresses
// are passed `bias` elements early and the positions `bias` elements later,
// so the same entries move only when the positions are used in full width.
template <class T>
T* biased(T* p, long long bias) {
    return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(p) - static_cast<std::uintptr_t>(bias) * sizeof(T));
}
void wide_copy_i32(I32 src, long long srcpos, I32 dst, long long dstpos, long long n, long long bias) {
    brelt_4vexlin_4Utils_4Tools_4arraycopy___3IJ_3IJJ(biased(src.data, bias), nullptr, srcpos + bias,
                                                      biased(dst.data, bias), nullptr, dstpos + bias, n);
}
void wide_copy_i64(I64 src, long long srcpos, I64 dst, long long dstpos, long long n, long long bias) {
    brelt_4vexlin_4Utils_4Tools_4arraycopy___3JJ_3JJJ(biased(src.data, bias), nullptr, srcpos + bias,
                                                      biased(dst.data, bias), nullptr, dstpos + bias, n);
}
void wide_copy_f64(F64 src, long long srcpos, F64 dst, long long dstpos, long long n, long long bias) {
    brelt_4vexlin_4Utils_4Tools_4arraycopy___3DJ_3DJJ(biased(src.data, bias), nullptr, srcpos + bias,
                                                      biased(dst.data, bias), nullptr, dstpos + bias, n);
}
void square_roots(F64 x, F64 out) {
    for (int k = 0; k < x.n; ++k) out[k] = brelt_4vexlin_4Utils_4Tools_4sqrt__D(x[k]);
}

// A hand-written frame for one block move (parse, one view per array, the
// two checks, release), the yardstick of the frame's fixed cost.
PyObject* handwritten_block_move(PyObject*, PyObject* args) {
    int nd, rshape, shape;
    PyObject *ro, *wo;
    if (!PyArg_ParseTuple(args, "iOiiO", &nd, &ro, &rshape, &shape, &wo)) return nullptr;
    PyObject* rv = PyMemoryView_FromObject(ro);
    if (!rv) return nullptr;
    Py_buffer rb;
    if (PyObject_GetBuffer(rv, &rb, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        Py_DECREF(rv);
        return nullptr;
    }
    if (rb.ndim != 1 || rb.format[0] != 'i') {
        PyErr_SetString(PyExc_ValueError, "Invalid array shape or type for argument 'ri32'");
        PyBuffer_Release(&rb);
        Py_DECREF(rv);
        return nullptr;
    }
    PyObject* wv = PyMemoryView_FromObject(wo);
    if (!wv) {
        PyBuffer_Release(&rb);
        Py_DECREF(rv);
        return nullptr;
    }
    Py_buffer wb;
    if (PyObject_GetBuffer(wv, &wb, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        Py_DECREF(wv);
        PyBuffer_Release(&rb);
        Py_DECREF(rv);
        return nullptr;
    }
    if (wb.ndim != 1 || wb.format[0] != 'i') {
        PyErr_SetString(PyExc_ValueError, "Invalid array shape or type for argument 'wi32'");
        PyBuffer_Release(&wb);
        Py_DECREF(wv);
        PyBuffer_Release(&rb);
        Py_DECREF(rv);
        return nullptr;
    }
    std::int32_t* r = static_cast<std::int32_t*>(rb.buf);
    const std::int32_t* w = static_cast<const std::int32_t*>(wb.buf);
    const Py_ssize_t rs = rb.strides[0] / 4, ws = wb.strides[0] / 4;
    for (int k = 0; k < nd; ++k) r[(rshape + k) * rs] = w[(shape + k) * ws];
    PyBuffer_Release(&wb);
    Py_DECREF(wv);
    PyBuffer_Release(&rb);
    Py_DECREF(rv);
    Py_RETURN_NONE;
}

}  // namespace

FRAGMENTS_KERNEL(910, "OiOiii", copy_i32, src, srcpos, dst, dstpos, n, wide);
FRAGMENTS_KERNEL(911, "OiOiii", copy_i64, src, srcpos, dst, dstpos, n, wide);
FRAGMENTS_KERNEL(912, "OiOiii", copy_f64, src, srcpos, dst, dstpos, n, wide);
FRAGMENTS_KERNEL(913, "OO", square_roots, x, out);
FRAGMENTS_KERNEL(914, "OLOLLL", wide_copy_i32, src, srcpos, dst, dstpos, n, bias);
FRAGMENTS_KERNEL(915, "OLOLLL", wide_copy_i64, src, srcpos, dst, dstpos, n, bias);
FRAGMENTS_KERNEL(916, "OLOLLL", wide_copy_f64, src, srcpos, dst, dstpos, n, bias);

// ---- a buffer exporter with any format, ndim 1 (with format "O" and
// itemsize 8 its bytes are read as object references: an object list) ----

namespace {

struct Exporter {
    PyObject_HEAD
    PyObject* bytes;  // a bytearray holding the data
    char format[16];
    Py_ssize_t itemsize;
    Py_ssize_t shape[1];
    Py_ssize_t strides[1];
    Py_ssize_t exports;  // views alive now
    Py_ssize_t total;    // views ever made
    Py_ssize_t released_at;  // release_clock at its last release (0: never)
};

// Counts buffer releases over all exporters, so that a test sees the order
// in which the frame let go of its views.
Py_ssize_t release_clock = 0;

int exporter_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* e = reinterpret_cast<Exporter*>(self);
    Py_buffer inner;
    if (PyObject_GetBuffer(e->bytes, &inner, PyBUF_SIMPLE) != 0) return -1;
    void* buf = inner.buf;
    Py_ssize_t len = inner.len;
    PyBuffer_Release(&inner);  // the bytearray is kept alive by the exporter
    e->shape[0] = len / e->itemsize;
    e->strides[0] = e->itemsize;
    view->obj = self;
    Py_INCREF(self);
    view->buf = buf;
    view->len = e->shape[0] * e->itemsize;
    view->readonly = 0;
    view->itemsize = e->itemsize;
    view->format = (flags & PyBUF_FORMAT) ? e->format : nullptr;
    view->ndim = 1;
    view->shape = e->shape;
    view->strides = e->strides;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    ++e->exports;
    ++e->total;
    return 0;
}

void exporter_releasebuffer(PyObject* self, Py_buffer*) {
    auto* e = reinterpret_cast<Exporter*>(self);
    --e->exports;
    e->released_at = ++release_clock;
}

void exporter_dealloc(PyObject* self) {
    auto* e = reinterpret_cast<Exporter*>(self);
    Py_XDECREF(e->bytes);
    PyTypeObject* tp = Py_TYPE(self);
    freefunc f = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    f(self);
    Py_DECREF(tp);
}

PyType_Slot exporter_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(exporter_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(exporter_releasebuffer)},
    {Py_tp_dealloc, reinterpret_cast<void*>(exporter_dealloc)},
    {0, nullptr},
};

PyType_Spec exporter_spec = {"fragments_probe.Exporter", sizeof(Exporter), 0, Py_TPFLAGS_DEFAULT, exporter_slots};

PyObject* exporter_type = nullptr;

// exporter(bytearray, format, itemsize)
PyObject* make_exporter(PyObject*, PyObject* args) {
    PyObject* bytes;
    const char* format;
    Py_ssize_t itemsize;
    if (!PyArg_ParseTuple(args, "Osn", &bytes, &format, &itemsize)) return nullptr;
    PyObject* obj = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(exporter_type), 0);
    if (!obj) return nullptr;
    auto* e = reinterpret_cast<Exporter*>(obj);
    Py_INCREF(bytes);
    e->bytes = bytes;
    std::strncpy(e->format, format, sizeof(e->format) - 1);
    e->itemsize = itemsize;
    e->exports = 0;
    e->total = 0;
    e->released_at = 0;
    return obj;
}

PyObject* exporter_exports(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    auto* e = reinterpret_cast<Exporter*>(obj);
    return Py_BuildValue("(nn)", e->exports, e->total);
}

// released_at(exporter): the release clock at its last release, 0 if never.
PyObject* exporter_released_at(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    return PyLong_FromSsize_t(reinterpret_cast<Exporter*>(obj)->released_at);
}

#define PROBE_ENTRY(N) {"k" #N, fragments_kernel_##N, METH_VARARGS, nullptr}

PyMethodDef probe_methods[] = {
    PROBE_ENTRY(900), PROBE_ENTRY(901), PROBE_ENTRY(902), PROBE_ENTRY(903), PROBE_ENTRY(904),
    PROBE_ENTRY(905), PROBE_ENTRY(906), PROBE_ENTRY(907), PROBE_ENTRY(910), PROBE_ENTRY(911), PROBE_ENTRY(912),
    PROBE_ENTRY(913), PROBE_ENTRY(914), PROBE_ENTRY(915), PROBE_ENTRY(916),
    {"handwritten_block_move", handwritten_block_move, METH_VARARGS, nullptr},
    {"exporter", make_exporter, METH_VARARGS, nullptr},
    {"exports", exporter_exports, METH_VARARGS, nullptr},
    {"released_at", exporter_released_at, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {PyModuleDef_HEAD_INIT, "fragments_probe", nullptr, -1, probe_methods,
                            nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_fragments_probe(void) {
    exporter_type = PyType_FromSpec(&exporter_spec);
    if (!exporter_type) return nullptr;
    return PyModule_Create(&probe_module);
}
