// The out-of-line paths of the array views: object lists and their items,
// failed checks, and the none result.
#include <cstdlib>

#include "frame/frame.hpp"

namespace fragments::frame {

namespace {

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

// Release a view and its buffer description (nothing when absent).
void drop(PyObject*& view, Py_buffer& buffer) {
    if (!view) return;
    PyBuffer_Release(&buffer);
    Py_CLEAR(view);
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
    s.item_arrays = static_cast<CI32*>(std::calloc(s.nitems, sizeof(CI32)));
    if (!s.item_views || !s.item_buffers || !s.item_arrays) {
        PyErr_NoMemory();
        return false;
    }
    // Item k sits at the list's buffer plus k times its byte stride.
    const char* base = static_cast<const char*>(s.buffer.buf);
    const Py_ssize_t step = s.buffer.strides[0];
    for (i32 k = 0; k < s.nitems; ++k) {
        PyObject* item = *reinterpret_cast<PyObject* const*>(base + k * step);
        if (item == Py_None) continue;
        // Stored at once so that a failing item is released with the others.
        if (!view_of(item, s.item_views[k], s.item_buffers[k])) return false;
        const Py_buffer& b = s.item_buffers[k];
        if (b.ndim != 1 || !b.format || b.format[0] != 'i') {
            invalid(name);
            return false;
        }
        CI32& a = s.item_arrays[k];
        a.data = static_cast<const i32*>(b.buf);
        a.stride = b.strides[0] / static_cast<Py_ssize_t>(sizeof(i32));
        a.n = static_cast<i32>(b.len / static_cast<Py_ssize_t>(sizeof(i32)));
    }
    return true;
}

}  // namespace

bool reject_view(Slot& slot, const char* name) {
    invalid(name);
    drop(slot.view, slot.buffer);
    return false;
}

void release_items(Slot& s) {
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

bool open_list_view(PyObject* obj, Slot& slot, const char* name) {
    if (!view_of(obj, slot.view, slot.buffer)) return false;
    // The list's own format must be exactly "O".
    const char* f = slot.buffer.format;
    if (slot.buffer.ndim != 1 || !f || f[0] != 'O' || f[1] != '\0') return reject_view(slot, name);
    if (!open_items(slot, name)) {
        release_items(slot);
        drop(slot.view, slot.buffer);
        return false;
    }
    return true;
}

PyObject* raise_invalid(const char* name) {
    invalid(name);
    return nullptr;
}

PyObject* none_result() {
    Py_INCREF(Py_None);
    return Py_None;
}

}  // namespace fragments::frame
