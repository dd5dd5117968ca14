// The library's one heap: every block the string and memory functions hand out comes
// from the C runtime's malloc, so cp_freeA, cp_freeW and zt_free are interchangeable.
//
// The cp_ allocation functions fail silently; the zt_ functions report invalid
// parameters (a negative size or count, a missing block) but not an exhausted heap.
#define TB_SOURCE "src/charp/charp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capiruntime/report.h"
#include "tamberly/cp_string.h"

namespace {

// Location ids of the memory functions' reports.
constexpr int32_t kLocZtMalloc = 1993;
constexpr int32_t kLocZtCmalloc = 1994;
constexpr int32_t kLocZtRealloc = 1995;
constexpr int32_t kLocZtMemset = 1996;
constexpr int32_t kLocZtMemclear = 1997;
constexpr int32_t kLocZtMemcpy = 1998;
constexpr int32_t kLocZtResize = 1999;

// Copies count bytes one by one from the first onward. Where the destination starts
// inside the source, a forward copy repeats the source's head, and callers may rely on
// that; everywhere else memmove gives the same result faster.
void forward_copy(unsigned char *dst, const unsigned char *src, size_t count) {
    auto d = reinterpret_cast<uintptr_t>(dst);
    auto s = reinterpret_cast<uintptr_t>(src);
    if (d <= s || d - s >= count) {
        std::memmove(dst, src, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) dst[i] = src[i];
}

// Wide counterpart of forward_copy, in 16-bit units.
void forward_copy_units(char16_t *dst, const char16_t *src, size_t count) {
    auto d = reinterpret_cast<uintptr_t>(dst);
    auto s = reinterpret_cast<uintptr_t>(src);
    if (d <= s || d - s >= count * sizeof(char16_t)) {
        std::memmove(dst, src, count * sizeof(char16_t));
        return;
    }
    for (size_t i = 0; i < count; ++i) dst[i] = src[i];
}

} // namespace

extern "C" {

char *cp_mallocA(int32_t count) {
    if (count < 0) return nullptr;
    return static_cast<char *>(std::malloc(count ? static_cast<size_t>(count) : 1));
}

TBWChar *cp_mallocW(int32_t count) {
    if (count < 0) return nullptr;
    return static_cast<TBWChar *>(
        std::malloc(count ? static_cast<size_t>(count) * sizeof(TBWChar) : sizeof(TBWChar)));
}

void cp_freeA(void *block) { std::free(block); }
void cp_freeW(void *block) { std::free(block); }

// A negative new count is a failure like any other: NULL, and the block stays the
// caller's (freeing it here would leave the caller with a dangling pointer).
char *cp_reallocA(char *block, int32_t newCount, int32_t /*oldCount*/) {
    if (!block) return cp_mallocA(newCount);
    if (newCount < 0) return nullptr;
    if (newCount == 0) {
        std::free(block);
        return nullptr;
    }
    return static_cast<char *>(std::realloc(block, static_cast<size_t>(newCount)));
}

TBWChar *cp_reallocW(TBWChar *block, int32_t newCount, int32_t /*oldCount*/) {
    if (!block) return cp_mallocW(newCount);
    if (newCount < 0) return nullptr;
    if (newCount == 0) {
        std::free(block);
        return nullptr;
    }
    return static_cast<TBWChar *>(
        std::realloc(block, static_cast<size_t>(newCount) * sizeof(TBWChar)));
}

void *cp_memcpyA(void *dst, const void *src, int32_t n) {
    if (!dst) return nullptr;
    if (src && n > 0)
        forward_copy(static_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src),
                     static_cast<size_t>(n));
    return dst;
}

TBWChar *cp_memcpyW(TBWChar *dst, const TBWChar *src, int32_t n) {
    if (!dst) return nullptr;
    if (src && n > 0) forward_copy_units(dst, src, static_cast<size_t>(n));
    return dst;
}

// The wide form counts bytes too, and fills with one byte value.
void *cp_memsetA(void *dst, int value, int32_t n) {
    if (dst && n > 0) std::memset(dst, value & 0xFF, static_cast<size_t>(n));
    return dst;
}

TBWChar *cp_memsetW(TBWChar *dst, int value, int32_t n) {
    if (dst && n > 0) std::memset(dst, value & 0xFF, static_cast<size_t>(n));
    return dst;
}

void *zt_malloc(ptrdiff_t size) {
    if (size < 0) {
        TB_REPORT_INVALID(kLocZtMalloc);
        return nullptr;
    }
    return std::malloc(size ? static_cast<size_t>(size) : 1);
}

void *zt_cmalloc(ptrdiff_t size) {
    if (size < 0) {
        TB_REPORT_INVALID(kLocZtCmalloc);
        return nullptr;
    }
    return std::calloc(size ? static_cast<size_t>(size) : 1, 1);
}

void zt_free(void *block) { std::free(block); }

void zt_clear(void **var) {
    if (!var || !*var) return;
    std::free(*var);
    *var = nullptr;
}

void *zt_realloc(void *block, ptrdiff_t newSize, ptrdiff_t oldSize) {
    if (newSize < 0 || oldSize < 0) {
        TB_REPORT_INVALID(kLocZtRealloc);
        return nullptr;
    }
    if (!block) return zt_malloc(newSize);
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, static_cast<size_t>(newSize));
}

// Resizes the block a variable holds to newSize bytes, zero-filling from oldSize on.
// A negative old size is refused too: it would place the zero-fill before the block.
int32_t zt_resize(void **var, ptrdiff_t newSize, ptrdiff_t oldSize) {
    if (!var || newSize < 0 || oldSize < 0) {
        TB_REPORT_INVALID(kLocZtResize);
        return -1;
    }
    if (!*var) {
        if (newSize == 0) return 0;
        void *block = zt_cmalloc(newSize);
        if (!block) {
            TB_REPORT_NO_MEMORY(kLocZtResize, errno);
            return -1;
        }
        *var = block;
        return 0;
    }
    if (newSize == 0) {
        std::free(*var);
        *var = nullptr;
        return 0;
    }
    void *block = zt_realloc(*var, newSize, oldSize);
    if (!block) {
        TB_REPORT_NO_MEMORY(kLocZtResize, errno);
        return -1;
    }
    *var = block;
    if (newSize > oldSize)
        std::memset(static_cast<unsigned char *>(block) + oldSize, 0,
                    static_cast<size_t>(newSize - oldSize));
    return 0;
}

void zt_memset(void *block, int value, ptrdiff_t count) {
    if (count < 0) {
        TB_REPORT_INVALID(kLocZtMemset);
        return;
    }
    if (block && count) std::memset(block, value & 0xFF, static_cast<size_t>(count));
}

void zt_memclear(void *block, ptrdiff_t count) {
    if (count < 0) {
        TB_REPORT_INVALID(kLocZtMemclear);
        return;
    }
    if (block && count) std::memset(block, 0, static_cast<size_t>(count));
}

void zt_memcpy(void *dst, const void *src, ptrdiff_t count) {
    if (count < 0 || !dst || (!src && count != 0)) {
        TB_REPORT_INVALID(kLocZtMemcpy);
        return;
    }
    if (count)
        forward_copy(static_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src),
                     static_cast<size_t>(count));
}

// A count of 0 or less compares nothing (a negative count would otherwise become a
// huge unsigned size).
int zt_memcmp(const void *a, const void *b, ptrdiff_t count) {
    if (count <= 0) return 0;
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    return std::memcmp(a, b, static_cast<size_t>(count));
}

} // extern "C"

TB_ALIAS(cp_malloc, cp_mallocA);
TB_ALIAS(cp_free, cp_freeA);
TB_ALIAS(cp_realloc, cp_reallocA);
TB_ALIAS(cp_memcpy, cp_memcpyA);
TB_ALIAS(cp_memset, cp_memsetA);
