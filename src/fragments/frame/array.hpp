// What a kernel body sees of the host's arrays: small strided views.
//
// A view never owns its buffer; the frame keeps the memoryview alive for the
// call.  Element k sits at data + k*stride (strides in elements, possibly
// negative).  An absent array (None) has null data, stride 0 and length 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace fragments {

using i32 = std::int32_t;
using i64 = std::int64_t;
using f64 = double;

// One-dimensional strided view.
template <class T>
struct Array {
    T* data = nullptr;
    std::ptrdiff_t stride = 0;
    i32 n = 0;  // element count: byte length / item size, as a 32-bit int

    T& operator[](std::ptrdiff_t k) const noexcept { return data[k * stride]; }
};

// Two-dimensional strided view; (i, j) is row i, column j.
template <class T>
struct Array2 {
    T* data = nullptr;
    std::ptrdiff_t stride0 = 0;
    std::ptrdiff_t stride1 = 0;
    i32 rows = 0;
    i32 cols = 0;
    i32 n = 0;  // rows * cols

    T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) const noexcept {
        return data[i * stride0 + j * stride1];
    }
};

using I32 = Array<i32>;
using I64 = Array<i64>;
using F64 = Array<f64>;
using I32x2 = Array2<i32>;
using F64x2 = Array2<f64>;

// An array of objects whose items are int32 arrays (or None, an absent item).
struct ArrayList {
    const I32* items = nullptr;  // one view per item, in the frame's scratch
    i32 n = 0;                   // item count: byte length / 8

    const I32& operator[](std::ptrdiff_t k) const noexcept { return items[k]; }
};

// A kernel's bool result: any nonzero value is True.
struct Flag {
    int value;
};

// Zero-filled scratch memory for one call, freed when the body returns.
// When the memory cannot be had the body unwinds and the frame raises
// MemoryError after releasing its views.
template <class T>
class Scratch {
public:
    explicit Scratch(std::size_t count)
        : p_(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)))) {
        if (!p_) throw std::bad_alloc();
    }
    // Convenience for sizes computed as signed ints; negative means empty.
    explicit Scratch(long long count)
        : Scratch(static_cast<std::size_t>(count > 0 ? count : 0)) {}
    explicit Scratch(int count) : Scratch(static_cast<long long>(count)) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(p_); }

    T& operator[](std::ptrdiff_t k) const noexcept { return p_[k]; }
    T* get() const noexcept { return p_; }

private:
    T* p_;
};

}  // namespace fragments
