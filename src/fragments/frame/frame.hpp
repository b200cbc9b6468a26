// The kernel frame: parse, view and check arrays, run the body, release the
// views, build the result.  Every kernel is declared once with
//
//     FRAGMENTS_KERNEL(145, "iiOiiiOOOiO", load_variable,
//                      cof, hassp, nativeidxs, nidxs, nnz, ptr, rf64, ri32, ri64, sp, sparsity)
//
// (the macro at the start of a line: the build collects the kernel numbers
// from these lines into the method table).  A twin whose host arguments come
// in another order binds its adapter at its own declaration:
//
//     FRAGMENTS_KERNEL_BIND(227, "iOi", (int nd, CI32 shape, int pos),
//                           shape_product(shape, pos, nd))
//
// (the argument names are the adapter's parameter names).  The body is an ordinary function
// whose parameter types say what each argument is:
//
//     int            'i'   a 32-bit integer
//     long long      'L'   a 64-bit integer (int64_t is accepted too)
//     double         'd'   a double
//     I32, I64, F64  'O'   a one-dimensional int32 / int64 / float64 array
//                          the body writes (a read-only buffer is refused)
//     CI32, CI64, CF64 'O' the same, only read (read-only buffers accepted)
//     I32x2, F64x2   'O'   a two-dimensional int32 / float64 array
//     CI32x2, CF64x2 'O'   the same, only read
//     ArrayList      'O'   an array of objects whose items are int32 arrays
//
// and whose return type says what the kernel returns: void (None), int,
// long long / int64_t (int64), Flag (bool) or a std::tuple of those.  The
// format string is derived from the parameter types and checked against the
// literal one at compile time, and so is the number of argument names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/python.hpp"
#include "frame/array.hpp"
#include "frame/arith.hpp"

namespace fragments::frame {

// ---------------------------------------------------------------- strings

template <std::size_t N>
struct FixedString {
    char text[N]{};
    constexpr FixedString(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::size_t size() const { return N - 1; }
    constexpr const char* c_str() const { return text; }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The argument names of a declaration, split into NUL-terminated names for
// the error messages.  The list is either the names themselves ("cof,
// hassp, ...") or an adapter's parameter list ("(int nd, CI32 shape)"); in
// both, a name is the last identifier of its comma-separated segment.
constexpr bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

template <FixedString List>
struct ArgNames {
    // [begin, end) of each segment's last identifier.
    struct Spans {
        std::array<std::size_t, List.size() + 1> begin{}, end{};
        std::size_t count = 0;
    };
    static constexpr Spans spans = [] {
        Spans s{};
        // Plain loops over the characters: the sanitized build cannot
        // evaluate string_view's search at compile time.
        const char* v = List.text;
        const std::size_t size = List.size();
        std::size_t seg = 0;
        while (seg <= size) {
            std::size_t stop = seg;
            while (stop < size && v[stop] != ',') ++stop;
            std::size_t e = stop;
            while (e > seg && !ident_char(v[e - 1])) --e;
            std::size_t b = e;
            while (b > seg && ident_char(v[b - 1])) --b;
            if (e > b) {
                s.begin[s.count] = b;
                s.end[s.count] = e;
                ++s.count;
            }
            seg = stop + 1;
        }
        return s;
    }();
    static constexpr std::size_t count = spans.count;

    struct Table {
        std::array<char, List.size() + count + 1> text{};
        std::array<std::size_t, count + 1> start{};
    };

    static constexpr Table table = [] {
        Table t{};
        std::size_t out = 0;
        for (std::size_t n = 0; n < count; ++n) {
            t.start[n] = out;
            for (std::size_t i = spans.begin[n]; i < spans.end[n]; ++i) t.text[out++] = List.text[i];
            t.text[out++] = '\0';
        }
        return t;
    }();

    static constexpr const char* name(std::size_t k) { return table.text.data() + table.start[k]; }
};

// ---------------------------------------------------------- argument kinds

enum class Elem : char { none, i32, i64, f64, list };

template <class T>
struct ArgKind;  // no kind: the body takes a parameter type the frame cannot pass

template <>
struct ArgKind<int> {
    static constexpr char letter = 'i';
    using target = int;
};
template <>
struct ArgKind<long long> {
    static constexpr char letter = 'L';
    using target = long long;
};
template <>
struct ArgKind<long> {
    static_assert(sizeof(long) == 8, "int64_t parameters need a 64-bit long");
    static constexpr char letter = 'L';
    using target = long long;
};
template <>
struct ArgKind<double> {
    static constexpr char letter = 'd';
    using target = double;
};

template <class T>
struct ElemOf : ElemOf<std::remove_const_t<T>> {};  // a read-only view: same element
template <>
struct ElemOf<i32> {
    static constexpr Elem value = Elem::i32;
};
template <>
struct ElemOf<i64> {
    static constexpr Elem value = Elem::i64;
};
template <>
struct ElemOf<f64> {
    static constexpr Elem value = Elem::f64;
};

template <class T>
struct ArgKind<Array<T>> {
    static constexpr char letter = 'O';
    static constexpr Elem elem = ElemOf<T>::value;
    static constexpr int ndim = 1;
    static constexpr bool writable = !std::is_const_v<T>;
    using target = PyObject*;
};
template <class T>
struct ArgKind<Array2<T>> {
    static constexpr char letter = 'O';
    static constexpr Elem elem = ElemOf<T>::value;
    static constexpr int ndim = 2;
    static constexpr bool writable = !std::is_const_v<T>;
    using target = PyObject*;
};
template <>
struct ArgKind<ArrayList> {
    static constexpr char letter = 'O';
    static constexpr Elem elem = Elem::list;
    static constexpr int ndim = 1;
    static constexpr bool writable = false;
    using target = PyObject*;
};

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class T>
constexpr bool is_array_arg = ArgKind<Bare<T>>::letter == 'O';

// ------------------------------------------------------------ array views

// One array argument's hold on the host's buffer for the call.
struct Slot {
    PyObject* view = nullptr;  // the memoryview; the buffer is valid while it is set
    Py_buffer buffer;          // its buffer description (stable ABI)
    // Object list only: per-item memoryviews, buffers and body views, each a
    // zero-filled table of nitems entries taken for the call.
    PyObject** item_views = nullptr;
    Py_buffer* item_buffers = nullptr;
    CI32* item_arrays = nullptr;
    i32 nitems = 0;
};

// The rare paths, out of line: an object list with its items; a view that
// failed its checks (sets the ValueError naming the argument, releases the
// view, returns false); an object list's item views and tables.
FRAGMENTS_HIDDEN bool open_list_view(PyObject* obj, Slot& slot, const char* name);
FRAGMENTS_HIDDEN bool reject_view(Slot& slot, const char* name);
FRAGMENTS_HIDDEN void release_items(Slot& slot);

// Buffer requests take strides and format, and writability exactly for the
// views the body writes: a read-only buffer there fails with the
// interpreter's BufferError before any body runs.
inline constexpr int kBufferFlags = PyBUF_STRIDES | PyBUF_FORMAT;
inline constexpr int kWritableBufferFlags = kBufferFlags | PyBUF_WRITABLE;

// Make and check the view of one array argument: the dimension count first,
// then the first character of the format.  On failure the exception is set
// and this argument's own view is already released; the caller releases the
// earlier ones.  `name` names the argument in the message.
inline bool open_view(PyObject* obj, Slot& slot, Elem elem, int ndim, bool writable, const char* name) {
    if (obj == Py_None) return true;  // absent: the slot stays empty
    if (elem == Elem::list) return open_list_view(obj, slot, name);
    slot.view = PyMemoryView_FromObject(obj);
    if (!slot.view) return false;
    if (PyObject_GetBuffer(slot.view, &slot.buffer, writable ? kWritableBufferFlags : kBufferFlags) != 0) {
        Py_CLEAR(slot.view);
        return false;
    }
    const char f = slot.buffer.format ? slot.buffer.format[0] : 'B';
    const bool type_ok = elem == Elem::i32 ? f == 'i' : elem == Elem::i64 ? (f == 'l' || f == 'q') : f == 'd';
    if (slot.buffer.ndim != ndim || !type_ok) return reject_view(slot, name);
    return true;
}

// Release slots[count-1] .. slots[0], each object list's items first.
inline void release_views(Slot* slots, int count) {
    for (int k = count - 1; k >= 0; --k) {
        Slot& s = slots[k];
        if (s.item_views || s.item_buffers || s.item_arrays) release_items(s);
        if (s.view) {
            PyBuffer_Release(&s.buffer);
            Py_CLEAR(s.view);
        }
    }
}

// The views a body receives from an open slot (absent: all zero).
template <class T>
inline Array<T> array_of(const Slot& s) noexcept {
    Array<T> a;
    if (s.view) {
        a.data = static_cast<T*>(s.buffer.buf);
        a.stride = s.buffer.strides[0] / static_cast<Py_ssize_t>(sizeof(T));
        a.n = static_cast<i32>(s.buffer.len / static_cast<Py_ssize_t>(sizeof(T)));
    }
    return a;
}

template <class T>
inline Array2<T> array2_of(const Slot& s) noexcept {
    Array2<T> a;
    if (s.view) {
        a.data = static_cast<T*>(s.buffer.buf);
        a.stride0 = s.buffer.strides[0] / static_cast<Py_ssize_t>(sizeof(T));
        a.stride1 = s.buffer.strides[1] / static_cast<Py_ssize_t>(sizeof(T));
        a.rows = static_cast<i32>(s.buffer.shape[0]);
        a.cols = static_cast<i32>(s.buffer.shape[1]);
        a.n = static_cast<i32>(s.buffer.len / static_cast<Py_ssize_t>(sizeof(T)));
    }
    return a;
}

inline ArrayList list_of(const Slot& s) noexcept {
    ArrayList l;
    l.items = s.item_arrays;
    l.n = s.nitems;
    return l;
}

template <class P>
inline P body_arg(const Slot& s) noexcept {
    if constexpr (std::is_same_v<P, ArrayList>) {
        return list_of(s);
    } else if constexpr (ArgKind<P>::ndim == 2) {
        return array2_of<std::remove_reference_t<decltype(*P{}.data)>>(s);
    } else {
        return array_of<std::remove_reference_t<decltype(*P{}.data)>>(s);
    }
}

// ----------------------------------------------------------------- results

FRAGMENTS_HIDDEN PyObject* none_result();

// Thrown by a body that refuses an argument (an object list's item count or
// an absent item it must read) before it writes anything; the frame turns
// it into the argument's ValueError, the same message as a failed view
// check.  `name` is the argument's name, a string literal.
struct InvalidArgument {
    const char* name;
};

// Sets the ValueError naming argument `name`; returns nullptr.
FRAGMENTS_HIDDEN PyObject* raise_invalid(const char* name);

template <class>
inline constexpr bool unsupported_result = false;

// Any other result type is refused at compile time: a bool or a char would
// otherwise promote to int and come back as an int, not a bool.
template <class T>
inline PyObject* to_python(const T&) {
    static_assert(unsupported_result<T>,
                  "a kernel returns void, int, long long / int64_t, Flag or a std::tuple of those");
    return nullptr;
}

inline PyObject* to_python(int v) { return PyLong_FromLong(v); }
inline PyObject* to_python(long v) { return PyLong_FromLongLong(v); }
inline PyObject* to_python(long long v) { return PyLong_FromLongLong(v); }
inline PyObject* to_python(Flag f) { return PyBool_FromLong(f.value); }

template <class... T>
inline PyObject* to_python(const std::tuple<T...>& t) {
    PyObject* tuple = PyTuple_New(sizeof...(T));
    if (!tuple) return nullptr;
    bool ok = true;
    Py_ssize_t k = 0;
    std::apply(
        [&](const auto&... v) {
            // Stop at the first item that cannot be made: never hand back a
            // tuple with an empty slot.
            ((ok = ok && [&] {
                  PyObject* item = to_python(v);
                  if (!item) return false;
                  PyTuple_SetItem(tuple, k++, item);
                  return true;
              }()),
             ...);
        },
        t);
    if (!ok) {
        Py_DECREF(tuple);
        return nullptr;
    }
    return tuple;
}

// --------------------------------------------------------- signatures

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using result = R;
    using args = std::tuple<Bare<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
    static constexpr std::array<char, sizeof...(A) + 1> format{ArgKind<Bare<A>>::letter..., '\0'};
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <auto Body, FixedString Format>
constexpr bool format_matches() {
    using S = Signature<decltype(Body)>;
    if (Format.size() != S::arity) return false;
    for (std::size_t i = 0; i < S::arity; ++i)
        if (Format.text[i] != S::format[i]) return false;
    return true;
}

// Slot index of each argument (arrays only), counted in argument order.
template <class Args, std::size_t... I>
constexpr std::array<int, sizeof...(I) + 1> slot_indexes(std::index_sequence<I...>) {
    std::array<int, sizeof...(I) + 1> out{};
    constexpr bool arr[] = {is_array_arg<std::tuple_element_t<I, Args>>..., false};
    int n = 0;
    for (std::size_t i = 0; i < sizeof...(I); ++i) out[i] = arr[i] ? n++ : -1;
    out[sizeof...(I)] = n;  // total
    return out;
}

// ------------------------------------------------------------------- run

template <auto Body, FixedString Format, FixedString Names, std::size_t... I>
inline PyObject* run_kernel(PyObject* args, std::index_sequence<I...>) {
    using S = Signature<decltype(Body)>;
    using Args = typename S::args;
    using R = typename S::result;
    using N = ArgNames<Names>;
    constexpr auto slot = slot_indexes<Args>(std::index_sequence<I...>{});
    constexpr int nslots = slot[S::arity];

    // 1. Parse: one zeroed target per letter.
    std::tuple<typename ArgKind<std::tuple_element_t<I, Args>>::target...> target{};
    if (!PyArg_ParseTuple(args, Format.c_str(), &std::get<I>(target)...)) return nullptr;

    // 2. Views, in argument order; stop at the first failure.
    Slot slots[nslots > 0 ? nslots : 1];
    int opened = 0;
    auto open = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) -> bool {
        using A = std::tuple_element_t<K, Args>;
        if constexpr (is_array_arg<A>) {
            if (!open_view(std::get<K>(target), slots[slot[K]], ArgKind<A>::elem, ArgKind<A>::ndim,
                           ArgKind<A>::writable, N::name(K)))
                return false;
            ++opened;
        }
        return true;
    };
    if (!(open(std::integral_constant<std::size_t, I>{}) && ...)) {
        release_views(slots, opened);
        return nullptr;
    }

    // 3. Body over the raw buffers.
    auto arg = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using A = std::tuple_element_t<K, Args>;
        if constexpr (is_array_arg<A>) {
            return body_arg<A>(slots[slot[K]]);
        } else {
            return static_cast<A>(std::get<K>(target));
        }
    };

    // A body that cannot have its scratch, or that finds an argument it
    // must refuse before writing anything, unwinds; the views are released
    // before the exception is set.
    using Result = std::conditional_t<std::is_void_v<R>, char, R>;
    Result r{};
    try {
        if constexpr (std::is_void_v<R>)
            Body(arg(std::integral_constant<std::size_t, I>{})...);
        else
            r = Body(arg(std::integral_constant<std::size_t, I>{})...);
    } catch (const std::bad_alloc&) {
        release_views(slots, opened);
        return PyErr_NoMemory();
    } catch (const InvalidArgument& bad) {
        release_views(slots, opened);
        return raise_invalid(bad.name);
    }
    release_views(slots, opened);
    if constexpr (std::is_void_v<R>)
        return none_result();
    else
        return to_python(r);
}

template <auto Body, FixedString Format, FixedString Names>
inline PyObject* run(PyObject* args) {
    using S = Signature<decltype(Body)>;
    static_assert(format_matches<Body, Format>(),
                  "format string does not match the body's parameter types");
    static_assert(ArgNames<Names>::count == S::arity,
                  "argument name count does not match the format string");
    return run_kernel<Body, Format, Names>(args, std::make_index_sequence<S::arity>{});
}

}  // namespace fragments::frame

// Declares kernel _c_closure_NUM: its format, its body and its argument
// names in positional order.  Must stand at the start of a line.
#define FRAGMENTS_KERNEL(NUM, FORMAT, BODY, ...)                                                  \
    extern "C" FRAGMENTS_HIDDEN PyObject* fragments_kernel_##NUM(PyObject*, PyObject* args) {     \
        return ::fragments::frame::run<&BODY, ::fragments::frame::FixedString{FORMAT},             \
                                       ::fragments::frame::FixedString{#__VA_ARGS__}>(args);       \
    }                                                                                             \
    static_assert(true, "")

// Declares kernel _c_closure_NUM as an adapter over a shared body: PARAMS is
// the host's parameter list in positional order (its names name the
// arguments), the rest the call it makes.  Must stand at the start of a line.
#define FRAGMENTS_KERNEL_BIND(NUM, FORMAT, PARAMS, ...)                                           \
    static auto fragments_bound_##NUM PARAMS { return __VA_ARGS__; }                              \
    extern "C" FRAGMENTS_HIDDEN PyObject* fragments_kernel_##NUM(PyObject*, PyObject* args) {     \
        return ::fragments::frame::run<&fragments_bound_##NUM, ::fragments::frame::FixedString{FORMAT}, \
                                       ::fragments::frame::FixedString{#PARAMS}>(args);           \
    }                                                                                             \
    static_assert(true, "")
