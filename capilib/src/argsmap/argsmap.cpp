// The argument map: named, typed values handed to a new object through one pointer.
//
// A map is one zero-filled block: a header (the addresses of the three arrays, the
// count in use and the capacity) followed by the name, value and type arrays of
// `capacity` elements each. Names are the caller's pointers, never copied or freed.
//
// Narrow entries (class 2) are kept as a narrow copy, and the entry's type word
// remembers that the stored text is narrow: a class 2 read of a class 2 entry copies
// the narrow text, while a class 2 read of a class 1 (wide) entry converts the wide
// text to narrow. A class 1 read of a narrow entry is a class mismatch.
//
// Every report of the map goes straight to the error system, also before binding.
#include <cerrno>
#include <cstring>

#include "capiruntime/report.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"

struct AMArgsMap {
    const TBWChar **names;
    intptr_t *values;
    uint32_t *types;
    int32_t count;
    int32_t capacity;
};

namespace {

constexpr const char *kSource = "src/zelkutil/ArgsMap";

constexpr int32_t kLocNew = 6629;
constexpr int32_t kLocSet = 6628;
constexpr int32_t kLocGet = 6630;
constexpr int32_t kLocDestroy = 6631;

constexpr uint32_t kClassMask = 0xFFFF0000u;

void report_invalid(int32_t line, int32_t loc) {
    tb::capi::report(kSource, line, TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, nullptr, true);
}
void report_no_memory(int32_t line, int32_t loc, int cause) {
    tb::capi::report(kSource, line, TB_ERRKIND_NEW, cause, loc, TB_MSG_OUT_OF_MEMORY, nullptr, true);
}
void report_failed_call(int32_t line, int32_t loc) {
    tb::capi::report(kSource, line, TB_ERRKIND_CALL, 0, loc, TB_MSG_CALL_FAILED, nullptr, true);
}
void report_unsupported(int32_t line, int32_t loc) {
    tb::capi::report(kSource, line, TB_ERRKIND_CALL, 0, loc, TB_MSG_UNIMPLEMENTED, nullptr, true);
}

bool is_plain_class(uint32_t cls) { return cls >= AM_CLASS_INT4 && cls <= AM_CLASS_INT7; }

bool names_equal(const TBWChar *a, const TBWChar *b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// New copies from the library's heap (freed by the receiver with cp_freeW / cp_freeA).
TBWChar *dup_wide(const TBWChar *s) {
    size_t n = 0;
    while (s[n]) ++n;
    auto *r = static_cast<TBWChar *>(zt_malloc(static_cast<ptrdiff_t>((n + 1) * sizeof(TBWChar))));
    if (r) std::memcpy(r, s, (n + 1) * sizeof(TBWChar));
    return r;
}

char *dup_narrow(const char *s) {
    size_t n = std::strlen(s);
    auto *r = static_cast<char *>(zt_malloc(static_cast<ptrdiff_t>(n + 1)));
    if (r) std::memcpy(r, s, n + 1);
    return r;
}

bool is_counted(intptr_t value) {
    auto object = reinterpret_cast<VQSObject>(value);
    return object && (object->flags & VQS_OBJ_COUNTED);
}

int32_t find(const AMArgsMap *map, const TBWChar *name) {
    for (int32_t i = 0; i < map->count; ++i)
        if (names_equal(map->names[i], name)) return i;
    return -1;
}

// Releases what the entry owns (by its type word) and clears its value. A value that
// cannot be released is reported under `loc` and dropped, so that nothing else stops.
void release_entry(AMArgsMap *map, int32_t i, int32_t loc) {
    intptr_t value = map->values[i];
    uint32_t type = map->types[i];
    map->values[i] = 0;
    if (!value || (type & AM_OPT_BYREF)) return;
    switch (type & kClassMask) {
    case AM_CLASS_WSTRING:
    case AM_CLASS_STRING:
        zt_free(reinterpret_cast<void *>(value));
        return;
    case AM_CLASS_INT4:
    case AM_CLASS_INT5:
    case AM_CLASS_INT6:
    case AM_CLASS_INT7:
        return;
    case AM_CLASS_OBJECT:
        if (is_counted(value) && VQSObject_ReleaseRef(reinterpret_cast<VQSObject>(value)) != 0)
            report_failed_call(__LINE__, loc);
        return;
    default:
        // A block or an unknown class is only ever held by reference; an owned value of
        // such a class cannot be released.
        report_failed_call(__LINE__, loc);
        return;
    }
}

} // namespace

extern "C" {

AMArgsMap *AM_New(int32_t capacity) {
    if (capacity < 0) {
        report_invalid(__LINE__, kLocNew);
        return nullptr;
    }
    const size_t n = static_cast<size_t>(capacity);
    const size_t names_at = sizeof(AMArgsMap);
    const size_t values_at = names_at + n * sizeof(const TBWChar *);
    const size_t types_at = values_at + n * sizeof(intptr_t);
    const size_t size = types_at + n * sizeof(uint32_t);
    auto *block = static_cast<unsigned char *>(zt_cmalloc(static_cast<ptrdiff_t>(size)));
    if (!block) {
        report_no_memory(__LINE__, kLocNew, errno);
        return nullptr;
    }
    auto *map = reinterpret_cast<AMArgsMap *>(block);
    map->names = reinterpret_cast<const TBWChar **>(block + names_at);
    map->values = reinterpret_cast<intptr_t *>(block + values_at);
    map->types = reinterpret_cast<uint32_t *>(block + types_at);
    map->count = 0;
    map->capacity = capacity;
    return map;
}

AMArgsMap *AM_Set(AMArgsMap *map, const TBWChar *name, uint32_t type, intptr_t value) {
    if (!map || !name) {
        report_invalid(__LINE__, kLocSet);
        return nullptr;
    }
    int32_t i = find(map, name);
    if (i < 0) {
        if (map->count >= map->capacity) {
            report_failed_call(__LINE__, kLocSet);
            return nullptr;
        }
        i = map->count++;
        map->names[i] = name;
    } else {
        release_entry(map, i, kLocSet);
    }
    // From here on a failure leaves the entry with the new type word and no value.
    map->types[i] = type;
    map->values[i] = 0;

    if (type & AM_OPT_BYREF) {
        map->values[i] = value;
        return map;
    }
    if (type & AM_OPT_UNSUPPORTED) {
        report_unsupported(__LINE__, kLocSet);
        return nullptr;
    }
    switch (type & kClassMask) {
    case AM_CLASS_WSTRING:
    case AM_CLASS_STRING: {
        if (!value) return map;
        void *copy = (type & kClassMask) == AM_CLASS_WSTRING
                         ? static_cast<void *>(dup_wide(reinterpret_cast<const TBWChar *>(value)))
                         : static_cast<void *>(dup_narrow(reinterpret_cast<const char *>(value)));
        if (!copy) {
            report_no_memory(__LINE__, kLocSet, errno);
            return nullptr;
        }
        map->values[i] = reinterpret_cast<intptr_t>(copy);
        return map;
    }
    case AM_CLASS_INT4:
    case AM_CLASS_INT5:
    case AM_CLASS_INT6:
    case AM_CLASS_INT7:
        map->values[i] = value;
        return map;
    case AM_CLASS_OBJECT:
        if (is_counted(value) && VQSObject_AddRef(reinterpret_cast<VQSObject>(value)) != 0) {
            report_failed_call(__LINE__, kLocSet);
            return nullptr;
        }
        map->values[i] = value;
        return map;
    default: // blocks are accepted only by reference; unknown classes never
        report_failed_call(__LINE__, kLocSet);
        return nullptr;
    }
}

intptr_t AM_Get(AMArgsMap *map, const TBWChar *name, uint32_t type) {
    if (!map || !name) {
        report_invalid(__LINE__, kLocGet);
        return 0;
    }
    const int32_t i = find(map, name);
    if (i < 0) return 0;
    const uint32_t wanted = type & kClassMask;
    const uint32_t stored = map->types[i] & kClassMask;
    const intptr_t value = map->values[i];

    if (type & AM_OPT_BYREF) {
        if (wanted != stored) {
            report_unsupported(__LINE__, kLocGet);
            return 0;
        }
        map->values[i] = 0; // the caller owns it now
        return value;
    }
    if (type & AM_OPT_UNSUPPORTED) {
        report_unsupported(__LINE__, kLocGet);
        return 0;
    }
    // The classes must agree, so that an integer is never read as a pointer. Plain
    // values (classes 4 to 7) are interchangeable, and a wide string may be read as
    // its narrow conversion.
    const bool compatible = wanted == stored || (is_plain_class(wanted) && is_plain_class(stored)) ||
                            (wanted == AM_CLASS_STRING && stored == AM_CLASS_WSTRING);
    if (!compatible) {
        report_unsupported(__LINE__, kLocGet);
        return 0;
    }
    switch (wanted) {
    case AM_CLASS_WSTRING: {
        if (!value) return 0;
        TBWChar *copy = dup_wide(reinterpret_cast<const TBWChar *>(value));
        if (!copy) report_no_memory(__LINE__, kLocGet, errno);
        return reinterpret_cast<intptr_t>(copy);
    }
    case AM_CLASS_STRING: {
        if (!value) return 0;
        if (stored == AM_CLASS_STRING) {
            char *copy = dup_narrow(reinterpret_cast<const char *>(value));
            if (!copy) report_no_memory(__LINE__, kLocGet, errno);
            return reinterpret_cast<intptr_t>(copy);
        }
        char *narrow = nullptr;
        if (cp_convertWToA(reinterpret_cast<const TBWChar *>(value), &narrow) != 0 || !narrow) {
            report_failed_call(__LINE__, kLocGet);
            return 0;
        }
        return reinterpret_cast<intptr_t>(narrow);
    }
    case AM_CLASS_INT4:
    case AM_CLASS_INT5:
    case AM_CLASS_INT6:
    case AM_CLASS_INT7:
        return value;
    case AM_CLASS_OBJECT:
        if (!(type & AM_OPT_NOREF) && is_counted(value) &&
            VQSObject_AddRef(reinterpret_cast<VQSObject>(value)) != 0) {
            report_failed_call(__LINE__, kLocGet);
            return 0;
        }
        return value;
    default: // blocks are read only by taking them (option 1); unknown classes never
        report_failed_call(__LINE__, kLocGet);
        return 0;
    }
}

void AM_Destroy(AMArgsMap *map) {
    if (!map) return;
    // Whatever cannot be released is reported; the rest is still released and the
    // block always freed.
    for (int32_t i = 0; i < map->count; ++i) release_entry(map, i, kLocDestroy);
    zt_free(map);
}

} // extern "C"
