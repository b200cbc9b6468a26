// The module entry point, its definition and the method table.
//
// The table lists every kernel the build found (one FRAGMENTS_KERNEL line
// each, collected into registered_kernels.inc) in descending kernel order,
// followed by the sentinel.  It is built at compile time; importing the
// module does nothing but create it.
#include <algorithm>
#include <array>
#include <cstddef>

#include "frame/python.hpp"

#define FRAGMENTS_REGISTER(N) extern "C" PyObject* fragments_kernel_##N(PyObject*, PyObject*);
#include "registered_kernels.inc"
#undef FRAGMENTS_REGISTER

namespace {

struct Entry {
    int number;
    PyCFunction function;
};

constexpr Entry kRegistered[] = {
    {-1, nullptr},  // keeps the array non-empty; dropped below
#define FRAGMENTS_REGISTER(N) {N, fragments_kernel_##N},
#include "registered_kernels.inc"
#undef FRAGMENTS_REGISTER
};

constexpr std::size_t kCount = std::size(kRegistered) - 1;

constexpr std::array<Entry, kCount> sorted_descending() {
    std::array<Entry, kCount> e{};
    for (std::size_t i = 0; i < kCount; ++i) e[i] = kRegistered[i + 1];
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.number > b.number; });
    return e;
}

constexpr auto kSorted = sorted_descending();

constexpr bool numbers_valid() {
    for (std::size_t i = 0; i < kCount; ++i) {
        if (kSorted[i].number < 0 || kSorted[i].number > 636) return false;
        if (i > 0 && kSorted[i - 1].number == kSorted[i].number) return false;
    }
    return true;
}
static_assert(numbers_valid(), "kernel numbers must be unique and within 0..636");

// "_c_closure_" followed by the decimal number, one row per entry.
struct Names {
    char text[kCount ? kCount : 1][16];
};

constexpr Names make_names() {
    Names n{};
    for (std::size_t i = 0; i < kCount; ++i) {
        const char prefix[] = "_c_closure_";
        std::size_t p = 0;
        for (; prefix[p]; ++p) n.text[i][p] = prefix[p];
        char digits[4]{};
        int d = 0, v = kSorted[i].number;
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (d) n.text[i][p++] = digits[--d];
        n.text[i][p] = '\0';
    }
    return n;
}

constexpr Names kNames = make_names();
constexpr char kEmptyDoc[] = "";

constexpr std::array<PyMethodDef, kCount + 1> make_table() {
    std::array<PyMethodDef, kCount + 1> t{};
    for (std::size_t i = 0; i < kCount; ++i)
        t[i] = PyMethodDef{kNames.text[i], kSorted[i].function, METH_VARARGS, kEmptyDoc};
    t[kCount] = PyMethodDef{nullptr, nullptr, 0, nullptr};
    return t;
}

constinit std::array<PyMethodDef, kCount + 1> FragmentsMethods = make_table();

PyModuleDef FragmentsModule = {
    PyModuleDef_HEAD_INIT,
    "fragments",
    kEmptyDoc,
    -1,
    FragmentsMethods.data(),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_fragments(void) { return PyModule_Create2(&FragmentsModule, 1013); }
