// The extensible array and the hash table: the core's key index.
//
// A HashTable maps a key to a non-zero value. A key is either a wide string (non-null
// keyString, keyNumber 0) or a number (null keyString, non-zero keyNumber); any other
// combination is refused with 107. Each bucket is an ExtArray of (key, number, value)
// triples, created when a key first falls into it and kept when it empties.
//
// The table doubles when an addition finds as many elements as buckets and halves when a
// deletion leaves it at a quarter load, never below its minimum; every element survives a
// resize. Neither container locks: its users serialise access.
//
// Statuses: 0 success, -1 a failure registered here, 150 the key is absent (no record),
// other statuses are a callee's, registered as a failed call (type 32, message 118).
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::core {

// One stored element. The key string is the array's own copy (or null).
struct EATriple {
    TBWChar *keyString;
    uintptr_t keyNumber;
    intptr_t value; // never 0
};

struct ExtArray {
    uint32_t count;    // triples in use
    uint32_t capacity; // triples allocated
    uint32_t minimum;  // capacity below which the array never shrinks
    EATriple *items;
};

// Hash callback: (key string or null, key number) -> hash. For a table of string kind -1
// the key string is a narrow (UTF-8) `const char *`, for kind 0 a wide `const TBWChar *`.
using HTHashProc = uint32_t (*)(const void *keyString, uintptr_t keyNumber);

struct HashTable {
    uint32_t count;   // elements stored
    uint32_t size;    // buckets, a power of two
    uint32_t minimum; // size below which the table never shrinks, a power of two
    ExtArray **buckets;
    HTHashProc hash;
    int32_t stringKind; // -1 the hash callback takes narrow strings, 0 wide
};

// ---- extensible array (used by the hash table) ----

ExtArray *EANew(uint32_t minimum, uint32_t initialCapacity);
void EADestroy(ExtArray **array);
int16_t EAAddElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber, intptr_t value);
int16_t EAReplaceElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber, intptr_t value);
int16_t EAFindElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber, intptr_t *value);
int16_t EADeleteElement(ExtArray *array, const TBWChar *keyString, uintptr_t keyNumber);

// ---- hash table ----

// A null hash callback selects HTDefaultHash and string kind -1.
HashTable *HTNew(uint32_t minimum, uint32_t initialSize, HTHashProc hash, int32_t stringKind);
HashTable *HTNewA(uint32_t minimum, uint32_t initialSize, HTHashProc hash);
HashTable *HTNewW(uint32_t minimum, uint32_t initialSize, HTHashProc hash);
int16_t HTDestroy(HashTable **table);
int16_t HTAddElement(HashTable *table, const TBWChar *keyString, uintptr_t keyNumber, intptr_t value);
int16_t HTFindElement(HashTable *table, const TBWChar *keyString, uintptr_t keyNumber, intptr_t *value);
int16_t HTDeleteElement(HashTable *table, const TBWChar *keyString, uintptr_t keyNumber);
int16_t HTDumpStats(HashTable *table);

// Default hash (narrow kind): a null key string gives the key number shifted right by 3
// (arithmetic); a string gives the lookup2 hash (Jenkins) of its bytes, initial value 0.
uint32_t HTDefaultHash(const void *keyString, uintptr_t keyNumber);
// ELF hash of a narrow key string (string keys only; a null key string gives 0).
uint32_t HTElfHash(const void *keyString, uintptr_t keyNumber);
// The lookup2 hash (Jenkins) of `length` bytes with the given initial value.
uint32_t HTLookup2(const unsigned char *key, uint32_t length, uint32_t initval);

} // namespace tb::core
