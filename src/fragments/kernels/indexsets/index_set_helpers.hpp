// Small pieces shared by the index set kernels: the coordinate of a flat
// index on one axis computed without a hardware division per element, and
// the address test that lets a loop read an axis size once.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace fragments::indexsets::pattern {

// Unsigned 64-bit division by a divisor fixed for a whole loop, as one
// multiply-high, a subtraction and two shifts (the round-up method for
// invariant divisors; exact for every dividend below 2^64 and every divisor
// 1 .. 2^63-1).
class InvariantDivisor {
public:
    InvariantDivisor() = default;
    explicit InvariantDivisor(std::uint64_t d) {
        int l = 0;  // ceil(log2 d)
        while (l < 63 && (std::uint64_t{1} << l) < d) ++l;
        const unsigned __int128 num = static_cast<unsigned __int128>((std::uint64_t{1} << l) - d) << 64;
        magic_ = static_cast<std::uint64_t>(num / d) + 1;
        shift1_ = l < 1 ? l : 1;
        shift2_ = l > 1 ? l - 1 : 0;
    }
    std::uint64_t divide(std::uint64_t n) const noexcept {
        const auto t = static_cast<std::uint64_t>((static_cast<unsigned __int128>(magic_) * n) >> 64);
        return (t + ((n - t) >> shift1_)) >> shift2_;
    }

private:
    std::uint64_t magic_ = 1;
    int shift1_ = 0;
    int shift2_ = 0;
};

// Coordinate of flat index x on one axis: (x / stride) % size in signed
// 64-bit arithmetic, quotient truncated toward zero, remainder with the sign
// of the dividend.  With a positive stride and size a non-negative x (every
// flat index inside the shape) takes the division-free path; anything else
// takes the plain signed division, so the result is the same for every x.
class AxisKey {
public:
    AxisKey(i64 stride, i64 size) : stride_(stride), size_(size), fast_(stride > 0 && size > 0) {
        if (fast_) {
            by_stride_ = InvariantDivisor(static_cast<std::uint64_t>(stride));
            by_size_ = InvariantDivisor(static_cast<std::uint64_t>(size));
        }
    }
    i64 operator()(i64 x) const noexcept {
        if (fast_ && x >= 0) {
            const std::uint64_t q = by_stride_.divide(static_cast<std::uint64_t>(x));
            return static_cast<i64>(q - by_size_.divide(q) * static_cast<std::uint64_t>(size_));
        }
        return plain(x, stride_, size_);
    }
    static i64 plain(i64 x, i64 stride, i64 size) noexcept { return rem64(div64(x, stride), size); }

private:
    i64 stride_, size_;
    bool fast_;
    InvariantDivisor by_stride_, by_size_;
};

// True when no byte of *p lies in slots lo .. hi of view a, so that writes
// to those slots cannot change *p.  Addresses are compared as integers.
template <class T, class U>
inline bool outside_slots(const U* p, const Array<T>& a, i64 lo, i64 hi) noexcept {
    if (!a.data || hi < lo) return true;
    const auto base = reinterpret_cast<std::uintptr_t>(a.data);
    const auto step = static_cast<std::uintptr_t>(a.stride) * sizeof(T);
    const std::uintptr_t x = base + static_cast<std::uintptr_t>(lo) * step;
    const std::uintptr_t y = base + static_cast<std::uintptr_t>(hi) * step;
    const std::uintptr_t begin = x < y ? x : y;
    const std::uintptr_t end = (x < y ? y : x) + sizeof(T);
    const auto q = reinterpret_cast<std::uintptr_t>(p);
    return q + sizeof(U) <= begin || q >= end;
}

}  // namespace fragments::indexsets::pattern
