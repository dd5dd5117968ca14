// The standard callbacks of lists: value frees, key comparisons and key hashes.
#define TB_SOURCE "src/zelkutil/zelklist"

#include "containers/lists.h"

#include <type_traits>

#include "core_report.h"
#include "objects/object_system.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// ================================================================ standard callbacks

namespace {

void free_object(intptr_t value, bool delete_uncounted) {
    auto object = reinterpret_cast<VQSObject>(value);
    if (object == nullptr) return;
    if ((object->flags & VQS_OBJ_COUNTED) != 0) {
        VQSObject_ReleaseRef(object);
    } else if (delete_uncounted) {
        tb::core::VQSObject_DeleteObject(object);
    }
}

// The ELF hash over the code units of a key.
template <typename Unit>
uint32_t elf_hash(const Unit *key) {
    uint32_t h = 0;
    for (; *key; ++key) {
        using U = std::make_unsigned_t<Unit>;
        h = (h << 4) + static_cast<U>(*key);
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
    }
    return h;
}

template <typename Unit>
uint32_t key_hash_of(const Unit *key, intptr_t number) {
    if (key == nullptr) return static_cast<uint32_t>(number >> 3);
    return elf_hash(key);
}

int32_t three_way(intptr_t a, intptr_t b) { return (a > b) - (a < b); }

} // namespace

void ZULStringFree(ZULList *, const char *, intptr_t, intptr_t value) {
    if (value != 0) cp_freeW(reinterpret_cast<TBWChar *>(value));
}
void ZULStringFreeW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    if (value != 0) cp_freeW(reinterpret_cast<TBWChar *>(value));
}
void ZULObjectEntryFree(ZULList *, const char *, intptr_t, intptr_t value) {
    free_object(value, true);
}
void ZULObjectEntryFreeW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    free_object(value, true);
}
void ZULObjectEntryReleaseRef(ZULList *, const char *, intptr_t, intptr_t value) {
    free_object(value, false);
}
void ZULObjectEntryReleaseRefW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    free_object(value, false);
}
void ZULListEntryFree(ZULList *, const char *, intptr_t, intptr_t value) {
    if (value != 0) ZULDestroyList(reinterpret_cast<ZULList *>(value), 0);
}
void ZULListEntryFreeW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    if (value != 0) ZULDestroyList(reinterpret_cast<ZULList *>(value), 0);
}

int32_t ZULStringKeyCompare(ZULList *, const char *keyStringA, intptr_t keyNumberA, intptr_t,
                            const char *keyStringB, intptr_t keyNumberB, intptr_t) {
    if (keyNumberA != 0 || keyNumberB != 0) return three_way(keyNumberA, keyNumberB);
    return cp_strcmpA(keyStringA, keyStringB);
}
int32_t ZULStringKeyCompareW(ZULList *, const TBWChar *keyStringA, intptr_t keyNumberA, intptr_t,
                             const TBWChar *keyStringB, intptr_t keyNumberB, intptr_t) {
    if (keyNumberA != 0 || keyNumberB != 0) return three_way(keyNumberA, keyNumberB);
    return cp_strcmpW(keyStringA, keyStringB);
}
int32_t ZULPointerKeyCompare(ZULList *, const char *, intptr_t, intptr_t valueA, const char *,
                             intptr_t, intptr_t valueB) {
    return three_way(valueA, valueB);
}
int32_t ZULPointerKeyCompareW(ZULList *, const TBWChar *, intptr_t, intptr_t valueA,
                              const TBWChar *, intptr_t, intptr_t valueB) {
    return three_way(valueA, valueB);
}

uint32_t ZULStringKeyHash(const char *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}
uint32_t ZULStringKeyHashW(const TBWChar *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}
uint32_t ZULPointerKeyHash(const char *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}
uint32_t ZULPointerKeyHashW(const TBWChar *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}

} // namespace tb::core
