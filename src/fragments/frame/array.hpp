// What a kernel body sees of the host's arrays: small strided views.
//
// A view never owns its buffer; the frame keeps the memoryview alive for the
// call.  Element k sits at data + k*stride (strides in elements, possibly
// negative).  An absent array (None) has null data, stride 0 and length 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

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

// dst[dpos + k] = src[spos + k] for k = 0 .. n-1, in increasing k, exactly
// as the element-by-element loop does even when the two ranges overlap.
// Contiguous blocks go through memmove wherever that gives the same result
// (no overlap, or a destination at or before the source).
template <class T>
inline void copy_forward(Array<T> dst, std::ptrdiff_t dpos, Array<T> src, std::ptrdiff_t spos,
                         std::ptrdiff_t n) noexcept {
    if (n <= 0) return;
    T* d = dst.data + dpos * dst.stride;
    const T* s = src.data + spos * src.stride;
    if (dst.stride == 1 && src.stride == 1 && (d <= s || d >= s + n)) {
        std::memmove(d, s, static_cast<std::size_t>(n) * sizeof(T));
        return;
    }
    for (std::ptrdiff_t k = 0; k < n; ++k, d += dst.stride, s += src.stride) *d = *s;
}

// dst[dpos + k] = v for k = 0 .. n-1.
template <class T>
inline void fill(Array<T> dst, std::ptrdiff_t dpos, T v, std::ptrdiff_t n) noexcept {
    T* d = dst.data + dpos * dst.stride;
    for (std::ptrdiff_t k = 0; k < n; ++k, d += dst.stride) *d = v;
}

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
    // count entries of any integer type; zero or negative means empty.
    template <class N, std::enable_if_t<std::is_integral_v<N>, int> = 0>
    explicit Scratch(N count)
        : p_(static_cast<T*>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, sizeof(T)))) {
        if (!p_) throw std::bad_alloc();
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(p_); }

    T& operator[](std::ptrdiff_t k) const noexcept { return p_[k]; }
    T* get() const noexcept { return p_; }

private:
    T* p_;
};

}  // namespace fragments
