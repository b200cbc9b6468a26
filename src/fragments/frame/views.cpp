// Making, checking and releasing the array views of a kernel call.
#include <cstdlib>

#include "frame/frame.hpp"

namespace fragments::frame {

namespace {

// Request strides and format; writability is not checked (the host passes
// writable arrays wherever a body writes).
constexpr int kBufferFlags = PyBUF_STRIDES | PyBUF_FORMAT;

bool format_ok(const Py_buffer& b, Elem elem) {
    const char* f = b.format ? b.format : "B";
    switch (elem) {
        case Elem::i32: return f[0] == 'i';
        case Elem::i64: return f[0] == 'l' || f[0] == 'q';
        case Elem::f64: return f[0] == 'd';
        case Elem::list: return f[0] == 'O' && f[1] == '\0';
        case Elem::none: break;
    }
    return false;
}

void invalid(const char* name) {
    PyErr_Format(PyExc_ValueError, "Invalid array shape or type for argument '%s'", name);
}

// A memoryview of obj with its buffer description; false with the
// interpreter's exception when obj exports no buffer.
bool view_of(PyObject* obj, PyObject*& view, Py_buffer& buffer) {
    view = PyMemoryView_FromObject(obj);
    if (!view) return false;
    if (PyObject_GetBuffer(view, &buffer, kBufferFlags) != 0) {
        Py_CLEAR(view);
        return false;
    }
    return true;
}

void drop(PyObject*& view, Py_buffer& buffer) {
    if (buffer.obj) PyBuffer_Release(&buffer);
    Py_CLEAR(view);
}

void drop_items(Slot& s) {
    for (i32 k = 0; k < s.nitems; ++k)
        if (s.item_views && s.item_views[k]) drop(s.item_views[k], s.item_buffers[k]);
    std::free(s.item_views);
    std::free(s.item_buffers);
    std::free(s.item_arrays);
    s.item_views = nullptr;
    s.item_buffers = nullptr;
    s.item_arrays = nullptr;
    s.nitems = 0;
}

void drop_slot(Slot& s) {
    drop_items(s);
    drop(s.view, s.buffer);
}

// The items of an object list: one int32 view each, None items absent.
bool open_items(Slot& s, const char* name) {
    const Py_ssize_t count = s.buffer.len / static_cast<Py_ssize_t>(sizeof(PyObject*));
    s.nitems = static_cast<i32>(count);
    if (s.nitems <= 0) {
        s.nitems = 0;
        return true;
    }
    s.item_views = static_cast<PyObject**>(std::calloc(s.nitems, sizeof(PyObject*)));
    s.item_buffers = static_cast<Py_buffer*>(std::calloc(s.nitems, sizeof(Py_buffer)));
    s.item_arrays = static_cast<I32*>(std::calloc(s.nitems, sizeof(I32)));
    if (!s.item_views || !s.item_buffers || !s.item_arrays) {
        PyErr_NoMemory();
        return false;
    }
    const char* base = static_cast<const char*>(s.buffer.buf);
    const Py_ssize_t step = s.buffer.strides[0];
    for (i32 k = 0; k < s.nitems; ++k) {
        PyObject* item = *reinterpret_cast<PyObject* const*>(base + k * step);
        if (item == Py_None) continue;
        // Stored at once so that a failing item is released with the others.
        if (!view_of(item, s.item_views[k], s.item_buffers[k])) return false;
        const Py_buffer& b = s.item_buffers[k];
        if (b.ndim != 1 || !format_ok(b, Elem::i32)) {
            invalid(name);
            return false;
        }
        I32& a = s.item_arrays[k];
        a.data = static_cast<i32*>(b.buf);
        a.stride = b.strides[0] / 4;
        a.n = static_cast<i32>(b.len / 4);
    }
    return true;
}

}  // namespace

bool open_view(PyObject* obj, Slot& slot, Elem elem, int ndim, const char* name) {
    if (obj == Py_None) return true;  // absent: the slot stays empty
    if (!view_of(obj, slot.view, slot.buffer)) return false;
    // Dimension count first, then the element type.
    if (slot.buffer.ndim != ndim || !format_ok(slot.buffer, elem)) {
        invalid(name);
        drop(slot.view, slot.buffer);
        return false;
    }
    if (elem == Elem::list && !open_items(slot, name)) {
        drop_slot(slot);
        return false;
    }
    return true;
}

void release_views(Slot* slots, int count) {
    for (int k = count - 1; k >= 0; --k) drop_slot(slots[k]);
}

PyObject* none_result() {
    Py_INCREF(Py_None);
    return Py_None;
}

}  // namespace fragments::frame
