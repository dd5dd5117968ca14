// The extensible array and the hash table built on it (see hash_tables.h).
#include "containers/hash_tables.h"

#include <cerrno>
#include <cstring>

#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"

// Each half of this file defines TB_SOURCE, its own unit name, before it reports.
#include "core_report.h"

namespace tb::core {

namespace {

// Location ids of the array's operations and inner steps.
constexpr int32_t kLocEAReplaceElement = 1;
constexpr int32_t kLocEAAddElement = 16306;
constexpr int32_t kLocEADeleteElement = 16307;
constexpr int32_t kLocEAFindElement = 16309;
constexpr int32_t kLocEAReplaceArray = 16310;
constexpr int32_t kLocEANew = 16315;
constexpr int32_t kLocEAGrow = 16316;
constexpr int32_t kLocEAShrink = 16317;

// Location ids of the table's operations and inner steps.
constexpr int32_t kLocHTAddElement = 16300;
constexpr int32_t kLocHTStoreElement = 16301;
constexpr int32_t kLocHTDeleteElement = 16302;
constexpr int32_t kLocHTFindElement = 16304;
constexpr int32_t kLocHTReplaceTable = 16305;
constexpr int32_t kLocHTNew = 16311;
constexpr int32_t kLocHTDestroy = 16312;
constexpr int32_t kLocHTGrow = 16313;
constexpr int32_t kLocHTShrink = 16314;
constexpr int32_t kLocCallAsciiHash = 3282;

constexpr int16_t kNoEntry = 150;

// A key is a string with number 0, or no string with a non-zero number.
bool valid_key(const TBWChar *keyString, uintptr_t keyNumber) {
    return keyString ? keyNumber == 0 : keyNumber != 0;
}

bool same_wide(const TBWChar *a, const TBWChar *b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A string key matches only string-keyed triples (a numeric triple's null string must not
// equal an empty key string), a number only numeric triples.
bool triple_matches(const EATriple &t, const TBWChar *keyString, uintptr_t keyNumber) {
    if (keyString) return t.keyString && same_wide(t.keyString, keyString);
    return !t.keyString && t.keyNumber == keyNumber;
}

TBWChar *dup_wide(const TBWChar *s) {
    size_t n = 0;
    while (s[n]) ++n;
    auto *copy = static_cast<TBWChar *>(zt_malloc(static_cast<ptrdiff_t>((n + 1) * sizeof(TBWChar))));
    if (copy) std::memcpy(copy, s, (n + 1) * sizeof(TBWChar));
    return copy;
}

int64_t find_index(const ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber) {
    for (uint32_t i = 0; i < array->count; ++i)
        if (triple_matches(array->items[i], keyString, keyNumber)) return i;
    return -1;
}

uint32_t floor_pow2(uint32_t n) {
    uint32_t p = 1;
    while (p <= n / 2) p <<= 1;
    return p;
}

} // namespace

// =====================================================================================
// Extensible array
// =====================================================================================

#define TB_SOURCE "src/hashtbl/extarray"

namespace {

// Resizes the items to n triples; triples beyond the old capacity come zeroed.
int16_t ea_replace_array(ExtArray *array, uint32_t n) {
    void *items = array->items;
    if (zt_resize(&items, static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(EATriple)),
                  static_cast<ptrdiff_t>(array->capacity) * static_cast<ptrdiff_t>(sizeof(EATriple))) != 0) {
        TB_CORE_ERROR(8, errno, kLocEAReplaceArray, 108, nullptr);
        return -1;
    }
    array->items = static_cast<EATriple *>(items);
    array->capacity = n;
    return 0;
}

int16_t ea_grow(ExtArray *array) {
    if (array->count < array->capacity) return 0;
    if (array->capacity > UINT32_MAX / 2) {
        TB_CORE_ERROR(8, ENOMEM, kLocEAGrow, 108, nullptr);
        return -1;
    }
    uint32_t n = array->capacity ? array->capacity * 2 : 1;
    if (n < array->minimum) n = array->minimum;
    if (int16_t st = ea_replace_array(array, n)) {
        TB_CORE_CALL(kLocEAGrow, st);
        return st;
    }
    return 0;
}

int16_t ea_shrink(ExtArray *array) {
    if (array->count == 0 || array->capacity / 4 < array->count) return 0;
    uint32_t n = array->capacity / 2;
    if (n < array->minimum) return 0;
    if (int16_t st = ea_replace_array(array, n)) {
        TB_CORE_CALL(kLocEAShrink, st);
        return st;
    }
    return 0;
}

// Appends a triple that takes over the given key string (no copy, no checks).
int16_t ea_append_owned(ExtArray *array, TBWChar *keyString, uintptr_t keyNumber, intptr_t value) {
    if (int16_t st = ea_grow(array)) return st;
    array->items[array->count++] = EATriple{keyString, keyNumber, value};
    return 0;
}

// Frees the items and the record but not the key strings (they have been handed on).
void ea_free_shell(ExtArray *array) {
    if (!array) return;
    zt_free(array->items);
    zt_free(array);
}

} // namespace

ExtArray *EANew(uint32_t minimum, uint32_t initialCapacity) {
    auto *array = static_cast<ExtArray *>(zt_cmalloc(sizeof(ExtArray)));
    if (!array) {
        TB_CORE_NO_MEMORY(kLocEANew);
        return nullptr;
    }
    array->minimum = minimum;
    uint32_t capacity = minimum > initialCapacity ? minimum : initialCapacity;
    if (capacity) {
        array->items = static_cast<EATriple *>(
            zt_cmalloc(static_cast<ptrdiff_t>(capacity) * static_cast<ptrdiff_t>(sizeof(EATriple))));
        if (!array->items) {
            TB_CORE_NO_MEMORY(kLocEANew);
            zt_free(array);
            return nullptr;
        }
    }
    array->capacity = capacity;
    return array;
}

void EADestroy(ExtArray **array) {
    if (!array || !*array) return;
    ExtArray *a = *array;
    for (uint32_t i = 0; i < a->count; ++i) zt_free(a->items[i].keyString);
    ea_free_shell(a);
    *array = nullptr;
}

int16_t EAAddElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber, intptr_t value) {
    if (!array || value == 0 || !valid_key(keyString, keyNumber)) {
        TB_CORE_INVALID(kLocEAAddElement);
        return -1;
    }
    TBWChar *copy = nullptr;
    if (keyString) {
        copy = dup_wide(keyString);
        if (!copy) {
            TB_CORE_NO_MEMORY(kLocEAAddElement);
            return -1;
        }
    }
    if (int16_t st = ea_append_owned(array, copy, keyNumber, value)) {
        zt_free(copy);
        TB_CORE_CALL(kLocEAAddElement, st);
        return st;
    }
    return 0;
}

int16_t EAReplaceElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber, intptr_t value) {
    if (!array || value == 0 || !valid_key(keyString, keyNumber)) {
        TB_CORE_INVALID(kLocEAReplaceElement);
        return -1;
    }
    int64_t i = find_index(array, keyString, keyNumber);
    if (i < 0) return kNoEntry;
    array->items[i].value = value;
    return 0;
}

int16_t EAFindElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber, intptr_t *value) {
    if (!array || !value || !valid_key(keyString, keyNumber)) {
        TB_CORE_INVALID(kLocEAFindElement);
        return -1;
    }
    int64_t i = find_index(array, keyString, keyNumber);
    if (i < 0) {
        *value = 0;
        return kNoEntry;
    }
    *value = array->items[i].value;
    return 0;
}

int16_t EADeleteElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber) {
    if (!array || !valid_key(keyString, keyNumber)) {
        TB_CORE_INVALID(kLocEADeleteElement);
        return -1;
    }
    int64_t i = find_index(array, keyString, keyNumber);
    if (i < 0) return kNoEntry;
    zt_free(array->items[i].keyString);
    uint32_t last = array->count - 1;
    array->items[i] = array->items[last];
    array->items[last] = EATriple{nullptr, 0, 0};
    array->count = last;
    // The element is gone whatever the shrink does: a failed shrink keeps the larger
    // block and is only recorded, so the caller's element count stays true.
    if (int16_t st = ea_shrink(array)) TB_CORE_CALL(kLocEADeleteElement, st);
    return 0;
}

#undef TB_SOURCE

// =====================================================================================
// Hash table
// =====================================================================================

#define TB_SOURCE "src/hashtbl/hashtabl"

uint32_t HTLookup2(const unsigned char *k, uint32_t length, uint32_t initval) {
    auto mix = [](uint32_t &a, uint32_t &b, uint32_t &c) {
        a -= b; a -= c; a ^= (c >> 13);
        b -= c; b -= a; b ^= (a << 8);
        c -= a; c -= b; c ^= (b >> 13);
        a -= b; a -= c; a ^= (c >> 12);
        b -= c; b -= a; b ^= (a << 16);
        c -= a; c -= b; c ^= (b >> 5);
        a -= b; a -= c; a ^= (c >> 3);
        b -= c; b -= a; b ^= (a << 10);
        c -= a; c -= b; c ^= (b >> 15);
    };
    uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = initval;
    uint32_t len = length;
    while (len >= 12) {
        a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
        b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
        c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
        mix(a, b, c);
        k += 12;
        len -= 12;
    }
    c += length;
    switch (len) { // the first byte of c is kept for the length
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
    }
    mix(a, b, c);
    return c;
}

uint32_t HTDefaultHash(const void *keyString, uintptr_t keyNumber) {
    if (!keyString) return static_cast<uint32_t>(static_cast<intptr_t>(keyNumber) >> 3);
    const auto *s = static_cast<const unsigned char *>(keyString);
    return HTLookup2(s, static_cast<uint32_t>(std::strlen(reinterpret_cast<const char *>(s))), 0);
}

uint32_t HTElfHash(const void *keyString, uintptr_t /*keyNumber*/) {
    if (!keyString) return 0;
    uint32_t h = 0;
    for (const auto *s = static_cast<const unsigned char *>(keyString); *s; ++s) {
        h = (h << 4) + *s;
        if (uint32_t g = h & 0xF0000000u) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
    }
    return h;
}

namespace {

// The bucket index of a key; a narrow-kind callback gets the key converted for the call.
int16_t bucket_of(const HashTable *table, const TBWChar *keyString, uintptr_t keyNumber, uint32_t *index) {
    uint32_t h;
    if (keyString && table->stringKind == -1) {
        char *narrow = nullptr;
        if (cp_convertWToA(keyString, &narrow) != 0 || !narrow) {
            cp_freeA(narrow);
            TB_CORE_CALL(kLocCallAsciiHash, -1);
            return -1;
        }
        h = table->hash(narrow, keyNumber);
        cp_freeA(narrow);
    } else {
        h = table->hash(keyString, keyNumber);
    }
    *index = h & (table->size - 1);
    return 0;
}

// Stores the value under the key in the bucket it hashes to, counting a new key.
int16_t ht_store(HashTable *table, const TBWChar *keyString, uintptr_t keyNumber, intptr_t value) {
    uint32_t index;
    if (int16_t st = bucket_of(table, keyString, keyNumber, &index)) {
        TB_CORE_CALL(kLocHTStoreElement, st);
        return st;
    }
    ExtArray *&bucket = table->buckets[index];
    if (!bucket) {
        bucket = EANew(0, 0);
        if (!bucket) {
            TB_CORE_CALL(kLocHTStoreElement, 0);
            return -1;
        }
    } else {
        int16_t st = EAReplaceElement(bucket, keyString, keyNumber, value);
        if (st == 0) return 0;
        if (st != kNoEntry) {
            TB_CORE_CALL(kLocHTStoreElement, st);
            return st;
        }
    }
    if (int16_t st = EAAddElement(bucket, keyString, keyNumber, value)) {
        TB_CORE_CALL(kLocHTStoreElement, st);
        return st;
    }
    ++table->count;
    return 0;
}

void free_buckets(ExtArray **buckets, uint32_t size, bool withKeys) {
    if (!buckets) return;
    for (uint32_t i = 0; i < size; ++i) {
        if (withKeys)
            EADestroy(&buckets[i]);
        else
            ea_free_shell(buckets[i]);
    }
    zt_free(buckets);
}

// Rebuilds the table with newSize buckets. The triples move with their key copies, so a
// resize allocates no strings; on any failure the table is left exactly as it was.
int16_t ht_replace_table(HashTable *table, uint32_t newSize) {
    HashTable *temp = HTNew(table->minimum, newSize, table->hash, table->stringKind);
    if (!temp) {
        TB_CORE_ERROR(8, errno, kLocHTReplaceTable, 108, nullptr);
        return -1;
    }
    for (uint32_t b = 0; b < table->size; ++b) {
        ExtArray *from = table->buckets[b];
        if (!from) continue;
        for (uint32_t i = 0; i < from->count; ++i) {
            const EATriple &t = from->items[i];
            uint32_t index;
            int16_t st = bucket_of(temp, t.keyString, t.keyNumber, &index);
            if (st == 0) {
                ExtArray *&to = temp->buckets[index];
                if (!to) to = EANew(0, 0);
                st = to ? ea_append_owned(to, t.keyString, t.keyNumber, t.value) : -1;
            }
            if (st != 0) {
                // The key strings still belong to the old buckets.
                free_buckets(temp->buckets, temp->size, false);
                zt_free(temp);
                TB_CORE_CALL(kLocHTReplaceTable, st);
                return st;
            }
        }
    }
    ExtArray **old = table->buckets;
    uint32_t oldSize = table->size;
    table->buckets = temp->buckets;
    table->size = temp->size;
    zt_free(temp);
    free_buckets(old, oldSize, false);
    return 0;
}

int16_t ht_grow(HashTable *table) {
    if (table->count < table->size) return 0;
    if (table->size > UINT32_MAX / 2) return 0; // as large as a table gets: buckets just fill
    uint32_t n = table->size ? table->size * 2 : 2;
    if (n < table->minimum) n = table->minimum;
    if (int16_t st = ht_replace_table(table, n)) {
        TB_CORE_CALL(kLocHTGrow, st);
        return st;
    }
    return 0;
}

int16_t ht_shrink(HashTable *table) {
    if (table->count == 0 || table->size / 4 < table->count) return 0;
    uint32_t n = table->size / 2;
    if (n < table->minimum) return 0;
    if (int16_t st = ht_replace_table(table, n)) {
        TB_CORE_CALL(kLocHTShrink, st);
        return st;
    }
    return 0;
}

} // namespace

HashTable *HTNew(uint32_t minimum, uint32_t initialSize, HTHashProc hash, int32_t stringKind) {
    auto *table = static_cast<HashTable *>(zt_cmalloc(sizeof(HashTable)));
    if (!table) {
        TB_CORE_NO_MEMORY(kLocHTNew);
        return nullptr;
    }
    table->minimum = minimum < 3 ? 2 : floor_pow2(minimum);
    table->size = table->minimum < initialSize ? floor_pow2(initialSize) : table->minimum;
    table->hash = hash ? hash : HTDefaultHash;
    table->stringKind = hash ? stringKind : -1;
    table->buckets = static_cast<ExtArray **>(
        zt_cmalloc(static_cast<ptrdiff_t>(table->size) * static_cast<ptrdiff_t>(sizeof(ExtArray *))));
    if (!table->buckets) {
        TB_CORE_NO_MEMORY(kLocHTNew);
        zt_free(table);
        return nullptr;
    }
    return table;
}

HashTable *HTNewA(uint32_t minimum, uint32_t initialSize, HTHashProc hash) {
    return HTNew(minimum, initialSize, hash, -1);
}

HashTable *HTNewW(uint32_t minimum, uint32_t initialSize, HTHashProc hash) {
    return HTNew(minimum, initialSize, hash, 0);
}

int16_t HTDestroy(HashTable **table) {
    if (!table) {
        TB_CORE_INVALID(kLocHTDestroy);
        return -1;
    }
    if (!*table) return 0;
    free_buckets((*table)->buckets, (*table)->size, true);
    zt_free(*table);
    *table = nullptr;
    return 0;
}

int16_t HTAddElement(HashTable *table, const TBWChar *keyString, uintptr_t keyNumber, intptr_t value) {
    if (!table || value == 0 || !valid_key(keyString, keyNumber)) {
        TB_CORE_INVALID(kLocHTAddElement);
        return -1;
    }
    if (int16_t st = ht_grow(table)) {
        TB_CORE_CALL(kLocHTAddElement, st);
        return st;
    }
    if (int16_t st = ht_store(table, keyString, keyNumber, value)) {
        TB_CORE_CALL(kLocHTAddElement, st);
        return st;
    }
    return 0;
}

int16_t HTFindElement(HashTable *table, const TBWChar *keyString, uintptr_t keyNumber, intptr_t *value) {
    if (!table || !value || !valid_key(keyString, keyNumber)) {
        TB_CORE_INVALID(kLocHTFindElement);
        return -1;
    }
    *value = 0;
    uint32_t index;
    if (int16_t st = bucket_of(table, keyString, keyNumber, &index)) {
        TB_CORE_CALL(kLocHTFindElement, st);
        return st;
    }
    ExtArray *bucket = table->buckets[index];
    if (!bucket) return kNoEntry;
    int16_t st = EAFindElement(bucket, keyString, keyNumber, value);
    if (st != 0 && st != kNoEntry) TB_CORE_CALL(kLocHTFindElement, st);
    return st;
}

int16_t HTDeleteElement(HashTable *table, const TBWChar *keyString, uintptr_t keyNumber) {
    if (!table || !valid_key(keyString, keyNumber)) {
        TB_CORE_INVALID(kLocHTDeleteElement);
        return -1;
    }
    uint32_t index;
    if (int16_t st = bucket_of(table, keyString, keyNumber, &index)) {
        TB_CORE_CALL(kLocHTDeleteElement, st);
        return st;
    }
    ExtArray *bucket = table->buckets[index];
    if (!bucket) return kNoEntry;
    int16_t st = EADeleteElement(bucket, keyString, keyNumber);
    if (st != 0) {
        if (st != kNoEntry) TB_CORE_CALL(kLocHTDeleteElement, st);
        return st;
    }
    --table->count;
    // The key is gone; a failed shrink leaves the table at its size and is only recorded.
    if (int16_t shrunk = ht_shrink(table)) TB_CORE_CALL(kLocHTDeleteElement, shrunk);
    return 0;
}

int16_t HTDumpStats(HashTable *table) {
    if (!table) {
        TB_CORE_INVALID(0);
        return -1;
    }
    uint32_t used = 0;
    for (uint32_t i = 0; i < table->size; ++i)
        if (table->buckets[i] && table->buckets[i]->count > 0) ++used;
    if (used < 10) return 0;
    ActualOnDebugStringf("HTDumpStats(%#08lX): cur size: %d, %d of %d buckets in use, with an avg of %f items each",
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)),
                         static_cast<int>(table->count), static_cast<int>(used), static_cast<int>(table->size),
                         static_cast<double>(table->count) / used);
    return 0;
}

#undef TB_SOURCE

} // namespace tb::core
