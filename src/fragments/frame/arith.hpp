// Integer and float rules shared by every kernel.
//
// Kernels compute in two's complement and wrap without error: in 32 bits
// where a value is an int, in 64 bits where it is an int64.  Signed overflow
// is undefined in C++, so every intended wrap goes through these helpers,
// which do the arithmetic in unsigned types and convert back (well defined
// since C++20).
#pragma once

#include <cstdint>

namespace fragments {

// 32-bit wrapping arithmetic.
constexpr std::int32_t add32(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t sub32(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t mul32(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t neg32(std::int32_t a) noexcept {
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}

// 64-bit wrapping arithmetic.
constexpr std::int64_t add64(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t sub64(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
constexpr std::int64_t mul64(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
constexpr std::int64_t neg64(std::int64_t a) noexcept {
    return static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(a));
}

// A 64-bit value stored into an int32 slot keeps its low 32 bits.
constexpr std::int32_t low32(std::int64_t v) noexcept { return static_cast<std::int32_t>(v); }

// Division truncating toward zero, remainder with the dividend's sign (the
// C++ rule).  The one overflowing case, INT_MIN / -1, wraps to INT_MIN with
// remainder 0 instead of trapping.  Division by zero is the caller's fault.
constexpr std::int32_t div32(std::int32_t a, std::int32_t b) noexcept {
    return (b == -1) ? neg32(a) : a / b;
}
constexpr std::int32_t rem32(std::int32_t a, std::int32_t b) noexcept {
    return (b == -1) ? 0 : a % b;
}
constexpr std::int64_t div64(std::int64_t a, std::int64_t b) noexcept {
    return (b == -1) ? neg64(a) : a / b;
}
constexpr std::int64_t rem64(std::int64_t a, std::int64_t b) noexcept {
    return (b == -1) ? 0 : a % b;
}

// Float to int32 by truncation toward zero.  NaN and values outside the
// int32 range give INT32_MIN, as the processor's own conversion does; the
// plain C++ cast would be undefined there.
constexpr std::int32_t trunc_i32(double x) noexcept {
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<std::int32_t>(x);
    return INT32_MIN;
}

// A float is nonzero only when it is less than or greater than zero:
// NaN, 0.0 and -0.0 all count as zero.
constexpr bool nonzero(double x) noexcept { return x < 0.0 || x > 0.0; }

}  // namespace fragments
