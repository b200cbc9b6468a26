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

#include "frame/arith.hpp"

namespace fragments {

using i32 = std::int32_t;
using i64 = std::int64_t;
using f64 = double;

// One-dimensional strided view.  Array<T> is a view the body writes (the
// frame asks the host for a writable buffer); Array<const T> one it only
// reads, so the compiler refuses a write through it.  A writable view
// converts to a read-only one.
template <class T>
struct Array {
    T* data = nullptr;
    std::ptrdiff_t stride = 0;
    i32 n = 0;  // element count: byte length / item size, as a 32-bit int

    T& operator[](std::ptrdiff_t k) const noexcept { return data[k * stride]; }

    template <class U = T, std::enable_if_t<!std::is_const_v<U>, int> = 0>
    operator Array<const U>() const noexcept {
        return {data, stride, n};
    }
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

    template <class U = T, std::enable_if_t<!std::is_const_v<U>, int> = 0>
    operator Array2<const U>() const noexcept {
        return {data, stride0, stride1, rows, cols, n};
    }
};

// One piece of a stack: the stack's view and the piece's base position.
// piece[k] is stack[base + k] with the position sum wrapped in 32 bits, the
// host's rule for every position plus an index; widening to 64 bits stays
// explicit in the kernels that ask for it.
template <class T>
struct Piece {
    Array<T> stack;
    i32 base = 0;

    T& operator[](i32 k) const noexcept { return stack[add32(base, k)]; }
    // The piece that starts k entries further on.
    Piece from(i32 k) const noexcept { return {stack, add32(base, k)}; }

    template <class U = T, std::enable_if_t<!std::is_const_v<U>, int> = 0>
    operator Piece<const U>() const noexcept {
        return {stack, base};
    }
};

template <class T>
constexpr Piece<T> piece(Array<T> stack, i32 base) noexcept {
    return {stack, base};
}

// dst[dpos + k] = src[spos + k] for k = 0 .. n-1, in increasing k, exactly
// as the element-by-element loop does even when the two ranges overlap.
// Contiguous blocks go through memmove wherever that gives the same result
// (no overlap, or a destination at or before the source).
template <class T, class S>
inline void copy_forward(Array<T> dst, std::ptrdiff_t dpos, Array<S> src, std::ptrdiff_t spos,
                         std::ptrdiff_t n) noexcept {
    static_assert(std::is_same_v<T, std::remove_const_t<S>>, "copy between views of one element type");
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

// Views the body writes.
using I32 = Array<i32>;
using I64 = Array<i64>;
using F64 = Array<f64>;
using I32x2 = Array2<i32>;
using F64x2 = Array2<f64>;
// Views the body only reads.
using CI32 = Array<const i32>;
using CI64 = Array<const i64>;
using CF64 = Array<const f64>;
using CI32x2 = Array2<const i32>;
using CF64x2 = Array2<const f64>;

// An array of objects whose items are int32 arrays (or None, an absent
// item); the items are only read.
struct ArrayList {
    const CI32* items = nullptr;  // one view per item, in the frame's scratch
    i32 n = 0;                    // item count: byte length / 8

    const CI32& operator[](std::ptrdiff_t k) const noexcept { return items[k]; }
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
