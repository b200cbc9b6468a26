// Square-root and typed array-copy helpers.  They are part of the native
// library but registered nowhere and called by no kernel.  Each array
// parameter comes as the address of its first element followed by a word
// that the helper does not read.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/python.hpp"

namespace {

// Positions and count are in elements, not bytes, and both arrays are taken as contiguous. With
// 4-byte elements, srcpos 2, dstpos 5 and n 3 copy 12 bytes from src[2..4] to dst[5..7]. The
// ranges must not overlap, as memcpy requires; copy_forward in array.hpp is the copy that defines
// overlap.
template <class T>
inline void block_copy(const T* src, std::int64_t srcpos, T* dst, std::int64_t dstpos, std::int64_t n) {
    // A zero or negative n copies nothing; without the test, -1 would become a huge unsigned size.
    // Positions are not checked against any array length.
    if (n > 0) std::memcpy(dst + dstpos, src + srcpos, static_cast<std::size_t>(n) * sizeof(T));
}

}  // namespace

extern "C" {

// A negative x gives NaN rather than an error; -0.0 stays -0.0.
FRAGMENTS_HIDDEN double brelt_4vexlin_4Utils_4Tools_4sqrt__D(double x) { return std::sqrt(x); }

// The 32-bit positions and count widen to 64 bits in the call, so the offsets do not wrap at 32
// bits.
FRAGMENTS_HIDDEN void brelt_4vexlin_4Utils_4Tools_4arraycopy___3II_3III(const std::int32_t* src, void*, std::int32_t srcpos,
                                                                       std::int32_t* dst, void*, std::int32_t dstpos,
                                                                       std::int32_t n) {
    block_copy(src, srcpos, dst, dstpos, n);
}

FRAGMENTS_HIDDEN void brelt_4vexlin_4Utils_4Tools_4arraycopy___3JI_3JII(const std::int64_t* src, void*, std::int32_t srcpos,
                                                                       std::int64_t* dst, void*, std::int32_t dstpos,
                                                                       std::int32_t n) {
    block_copy(src, srcpos, dst, dstpos, n);
}

// The bytes are copied unconverted, so NaN payloads and signed zeros survive.
FRAGMENTS_HIDDEN void brelt_4vexlin_4Utils_4Tools_4arraycopy___3DI_3DII(const double* src, void*, std::int32_t srcpos,
                                                                       double* dst, void*, std::int32_t dstpos,
                                                                       std::int32_t n) {
    block_copy(src, srcpos, dst, dstpos, n);
}

// Here the positions and count are 64-bit while the elements stay 32-bit, so n may exceed
// 2147483647.
FRAGMENTS_HIDDEN void brelt_4vexlin_4Utils_4Tools_4arraycopy___3IJ_3IJJ(const std::int32_t* src, void*, std::int64_t srcpos,
                                                                       std::int32_t* dst, void*, std::int64_t dstpos,
                                                                       std::int64_t n) {
    block_copy(src, srcpos, dst, dstpos, n);
}

FRAGMENTS_HIDDEN void brelt_4vexlin_4Utils_4Tools_4arraycopy___3JJ_3JJJ(const std::int64_t* src, void*, std::int64_t srcpos,
                                                                       std::int64_t* dst, void*, std::int64_t dstpos,
                                                                       std::int64_t n) {
    block_copy(src, srcpos, dst, dstpos, n);
}

// Same 64-bit indexing for 8-byte elements: n 3 moves 24 bytes.
FRAGMENTS_HIDDEN void brelt_4vexlin_4Utils_4Tools_4arraycopy___3DJ_3DJJ(const double* src, void*, std::int64_t srcpos,
                                                                       double* dst, void*, std::int64_t dstpos,
                                                                       std::int64_t n) {
    block_copy(src, srcpos, dst, dstpos, n);
}

}  // extern "C"
