// The library's one heap: every block the string and memory functions hand out comes
// from the C runtime's malloc, so cp_freeA, cp_freeW and zt_free are interchangeable.
#define TB_SOURCE "src/charp/charp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "report.h"
#include "tamberly/cp_string.h"

extern "C" {

char *cp_mallocA(int32_t count) {
    if (count < 0) return nullptr;
    return static_cast<char *>(std::malloc(count ? static_cast<size_t>(count) : 1));
}

TBWChar *cp_mallocW(int32_t count) {
    if (count < 0) return nullptr;
    return static_cast<TBWChar *>(std::malloc(count ? static_cast<size_t>(count) * sizeof(TBWChar) : 2));
}

void cp_freeA(void *block) { std::free(block); }
void cp_freeW(void *block) { std::free(block); }

char *cp_reallocA(char *block, int32_t newCount, int32_t /*oldCount*/) {
    if (!block) return cp_mallocA(newCount);
    if (newCount <= 0) {
        std::free(block);
        return nullptr;
    }
    return static_cast<char *>(std::realloc(block, static_cast<size_t>(newCount)));
}

TBWChar *cp_reallocW(TBWChar *block, int32_t newCount, int32_t /*oldCount*/) {
    if (!block) return cp_mallocW(newCount);
    if (newCount <= 0) {
        std::free(block);
        return nullptr;
    }
    return static_cast<TBWChar *>(std::realloc(block, static_cast<size_t>(newCount) * sizeof(TBWChar)));
}

void *zt_malloc(ptrdiff_t size) {
    if (size < 0) {
        TB_REPORT_INVALID(1993);
        return nullptr;
    }
    return std::malloc(size ? static_cast<size_t>(size) : 1);
}

void *zt_cmalloc(ptrdiff_t size) {
    if (size < 0) {
        TB_REPORT_INVALID(1994);
        return nullptr;
    }
    return std::calloc(size ? static_cast<size_t>(size) : 1, 1);
}

void zt_free(void *block) { std::free(block); }

} // extern "C"

TB_ALIAS(cp_malloc, cp_mallocA);
TB_ALIAS(cp_free, cp_freeA);
TB_ALIAS(cp_realloc, cp_reallocA);
