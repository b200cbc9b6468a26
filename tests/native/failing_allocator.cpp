// A test-only allocator shim, preloaded into a child interpreter (first in
// LD_PRELOAD).  It forwards malloc, calloc, realloc and free to the next
// definitions (the C library's, or the sanitizer's), and counts the
// allocations called from one watched address range (the module under
// test) and the frees of the blocks they returned, whoever frees them.  Armed with an index n, the n-th watched allocation returns
// null, as an exhausted allocator would.  The module itself has no switch.
//
// Control, through ctypes:
//     failing_allocator_watch(lo, hi, n)  watch [lo, hi), fail the n-th
//                                         allocation from it (0: none);
//                                         resets the counters
//     failing_allocator_counts(out)       out[0] allocations asked for,
//                                         out[1] of their blocks freed,
//                                         out[2] allocations failed, out[3]
//                                         the kind of the last failed one
//                                         (1 malloc, 2 calloc, 3 realloc),
//                                         out[4] blocks still held, out[5]
//                                         blocks too many to track
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>

namespace {

using Malloc = void* (*)(std::size_t);
using Calloc = void* (*)(std::size_t, std::size_t);
using Realloc = void* (*)(void*, std::size_t);
using Free = void (*)(void*);

Malloc next_malloc;
Calloc next_calloc;
Realloc next_realloc;
Free next_free;

// dlsym may allocate while the next definitions are looked up: those few
// blocks come from here (zero-filled, never freed).
alignas(16) char boot[1 << 14];
std::size_t boot_used;
bool resolving;

void* boot_block(std::size_t n) {
    n = (n + 15) & ~std::size_t{15};
    if (n > sizeof boot - boot_used) return nullptr;
    void* p = boot + boot_used;
    boot_used += n;
    return p;
}

bool in_boot(const void* p) {
    const char* c = static_cast<const char*>(p);
    return c >= boot && c < boot + sizeof boot;
}

bool resolve() {
    if (next_malloc) return true;
    if (resolving) return false;
    resolving = true;
    next_malloc = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
    next_calloc = reinterpret_cast<Calloc>(dlsym(RTLD_NEXT, "calloc"));
    next_realloc = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
    next_free = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
    return true;
}

std::uintptr_t watch_lo, watch_hi;
long fail_at;
long allocations, frees, failures, failed_kind, untracked;

// The watched blocks not yet freed (a call holds a few at a time).
constexpr long kTracked = 4096;
void* held[kTracked];
long nheld;

void* track(void* p) {
    if (!p) return p;
    if (nheld < kTracked)
        held[nheld++] = p;
    else
        ++untracked;
    return p;
}

// Drops p from the held blocks; false when it is not one of them.
bool untrack(void* p) {
    for (long k = nheld - 1; k >= 0; --k)
        if (held[k] == p) {
            held[k] = held[--nheld];
            return true;
        }
    return false;
}

bool watched(const void* caller) {
    const auto a = reinterpret_cast<std::uintptr_t>(caller);
    return a >= watch_lo && a < watch_hi;
}

// One more watched allocation of this kind: true when it is the one to fail.
bool fails(long kind) {
    if (++allocations != fail_at) return false;
    ++failures;
    failed_kind = kind;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void failing_allocator_watch(std::uintptr_t lo, std::uintptr_t hi, long n) {
    watch_lo = lo;
    watch_hi = hi;
    fail_at = n;
    allocations = frees = failures = failed_kind = untracked = 0;
    nheld = 0;
}

__attribute__((visibility("default"))) void failing_allocator_counts(long* out) {
    out[0] = allocations;
    out[1] = frees;
    out[2] = failures;
    out[3] = failed_kind;
    out[4] = nheld;
    out[5] = untracked;
}

__attribute__((visibility("default"))) void* malloc(std::size_t n) {
    if (!resolve()) return boot_block(n);
    if (!watched(__builtin_return_address(0))) return next_malloc(n);
    return fails(1) ? nullptr : track(next_malloc(n));
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
    if (!resolve()) return boot_block(count * size);
    if (!watched(__builtin_return_address(0))) return next_calloc(count, size);
    return fails(2) ? nullptr : track(next_calloc(count, size));
}

__attribute__((visibility("default"))) void* realloc(void* p, std::size_t n) {
    if (!resolve()) return nullptr;
    const bool from_watched = watched(__builtin_return_address(0));
    if (from_watched && fails(3)) return nullptr;
    if (in_boot(p)) {
        void* q = next_malloc(n);
        if (q) {
            const char* from = static_cast<const char*>(p);
            const std::size_t room = static_cast<std::size_t>(boot + sizeof boot - from);
            for (std::size_t i = 0; i < n && i < room; ++i) static_cast<char*>(q)[i] = from[i];
        }
        return from_watched ? track(q) : q;
    }
    // A held block stays held where it moves; a failed move keeps it.
    const bool was_held = p && nheld && untrack(p);
    void* q = next_realloc(p, n);
    if (!q) return was_held ? track(p), nullptr : nullptr;
    return was_held || from_watched ? track(q) : q;
}

__attribute__((visibility("default"))) void free(void* p) {
    if (!p || in_boot(p)) return;
    if (nheld && untrack(p)) ++frees;
    if (resolve()) next_free(p);
}

}  // extern "C"
