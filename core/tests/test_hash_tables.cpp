// Extensible array and hash table: sizing, growth and shrinking that keep every entry,
// key rules, hashing and the error records of refused calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/hash_tables.h"
#include "core_report.h"
#include "tamberly/cp_string.h"

using namespace tb::core;

namespace {

struct Rec {
    int32_t kind, cause, location, message;
};
std::vector<Rec> g_records;
void sink(const ErrorRecordArgs &r) { g_records.push_back({r.kind, r.cause, r.location, r.message}); }

class Tables : public ::testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        set_error_sink(sink);
    }
    void TearDown() override { set_error_sink(nullptr); }
};

std::u16string key_of(int i) {
    std::u16string s = u"key-";
    for (char c : std::to_string(i)) s.push_back(static_cast<char16_t>(c));
    return s;
}

uint32_t zero_hash(const void *, uintptr_t) { return 0; }

bool is_pow2(uint32_t n) { return n && (n & (n - 1)) == 0; }

} // namespace

TEST_F(Tables, NewRoundsMinimumAndSizeToPowersOfTwo) {
    struct Case {
        uint32_t minimum, initial, size, min;
    } cases[] = {
        {0, 0, 2, 2}, {2, 10, 8, 2}, {3, 3, 2, 2}, {10, 12, 8, 8}, {10, 5, 8, 8}, {16, 100, 64, 16},
    };
    for (const auto &c : cases) {
        HashTable *t = HTNew(c.minimum, c.initial, nullptr, 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size, c.size) << c.minimum << "," << c.initial;
        EXPECT_EQ(t->minimum, c.min) << c.minimum << "," << c.initial;
        EXPECT_EQ(t->count, 0u);
        // Without a callback the default hash is used, and it takes narrow strings.
        EXPECT_EQ(t->hash, &HTDefaultHash);
        EXPECT_EQ(t->stringKind, -1);
        EXPECT_EQ(HTDestroy(&t), 0);
        EXPECT_EQ(t, nullptr);
    }
}

// Grows through many doublings and shrinks back, with string and numeric keys mixed;
// after every step each live key is found with its value and each removed key is not.
TEST_F(Tables, GrowthAndShrinkKeepEveryEntry) {
    for (int32_t kind : {-1, 0}) {
        HashTable *t = HTNew(2, 10, kind == 0 ? nullptr : HTDefaultHash, kind);
        ASSERT_NE(t, nullptr);
        constexpr int N = 1500;
        for (int i = 1; i <= N; ++i) {
            ASSERT_EQ(HTAddElement(t, key_of(i).c_str(), 0, i), 0);
            ASSERT_EQ(HTAddElement(t, nullptr, static_cast<uintptr_t>(i) * 8, -i), 0);
            ASSERT_LE(t->count, t->size); // at most one element per bucket on average
            ASSERT_TRUE(is_pow2(t->size));
        }
        EXPECT_EQ(t->count, 2u * N);
        uint32_t grown = t->size;
        EXPECT_GE(grown, 2u * N);

        for (int i = 1; i <= N; ++i) {
            if (i % 10 == 0) continue; // keep every tenth pair
            ASSERT_EQ(HTDeleteElement(t, key_of(i).c_str(), 0), 0);
            ASSERT_EQ(HTDeleteElement(t, nullptr, static_cast<uintptr_t>(i) * 8), 0);
        }
        EXPECT_EQ(t->count, 2u * (N / 10));
        EXPECT_LT(t->size, grown);
        EXPECT_GT(t->size / 4, 0u);
        EXPECT_LT(t->size / 4, t->count); // shrunk down to above a quarter load
        for (int i = 1; i <= N; ++i) {
            intptr_t v = 99;
            int16_t want = i % 10 == 0 ? 0 : 150;
            ASSERT_EQ(HTFindElement(t, key_of(i).c_str(), 0, &v), want) << i;
            EXPECT_EQ(v, want == 0 ? i : 0);
            ASSERT_EQ(HTFindElement(t, nullptr, static_cast<uintptr_t>(i) * 8, &v), want) << i;
            EXPECT_EQ(v, want == 0 ? -i : 0);
        }
        HTDestroy(&t);
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Tables, ShrinkStopsAtMinimumAndNotOnEmpty) {
    HashTable *t = HTNew(8, 8, nullptr, 0);
    for (uintptr_t k = 1; k <= 64; ++k) ASSERT_EQ(HTAddElement(t, nullptr, k, 1), 0);
    for (uintptr_t k = 1; k <= 63; ++k) ASSERT_EQ(HTDeleteElement(t, nullptr, k), 0);
    EXPECT_EQ(t->size, 8u);
    HTDestroy(&t);

    t = HTNew(0, 0, nullptr, 0);
    for (uintptr_t k = 1; k <= 4; ++k) ASSERT_EQ(HTAddElement(t, nullptr, k, 1), 0);
    ASSERT_EQ(t->size, 4u);
    for (uintptr_t k = 1; k <= 2; ++k) ASSERT_EQ(HTDeleteElement(t, nullptr, k), 0);
    EXPECT_EQ(t->size, 4u) << "two of four buckets is above a quarter load";
    ASSERT_EQ(HTDeleteElement(t, nullptr, 3), 0);
    EXPECT_EQ(t->size, 2u);
    HTDestroy(&t);

    t = HTNew(2, 8, nullptr, 0);
    ASSERT_EQ(HTAddElement(t, nullptr, 1, 1), 0);
    ASSERT_EQ(HTDeleteElement(t, nullptr, 1), 0);
    EXPECT_EQ(t->count, 0u);
    EXPECT_EQ(t->size, 8u) << "deleting the last element never shrinks";
    HTDestroy(&t);
}

TEST_F(Tables, SameKeyTwiceKeepsOneElementWithTheSecondValue) {
    HashTable *t = HTNew(0, 0, nullptr, 0);
    ASSERT_EQ(HTAddElement(t, u"name", 0, 1), 0);
    ASSERT_EQ(HTAddElement(t, u"name", 0, 2), 0);
    intptr_t v = 0;
    EXPECT_EQ(HTFindElement(t, u"name", 0, &v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(t->count, 1u);
    HTDestroy(&t);
}

// Numeric keys hash to the number shifted right by 3 under the default hash.
TEST_F(Tables, DefaultHashPlacesNumericKeysByShiftedValue) {
    HashTable *t = HTNew(2, 8, nullptr, 0);
    ASSERT_EQ(t->size, 8u);
    ASSERT_EQ(HTAddElement(t, nullptr, 8, 100), 0);
    ASSERT_EQ(HTAddElement(t, nullptr, 16, 200), 0);
    ASSERT_NE(t->buckets[1], nullptr);
    ASSERT_NE(t->buckets[2], nullptr);
    EXPECT_EQ(t->buckets[1]->items[0].value, 100);
    EXPECT_EQ(t->buckets[2]->items[0].value, 200);
    EXPECT_EQ(HTDefaultHash(nullptr, static_cast<uintptr_t>(-16)), static_cast<uint32_t>(-2)) << "arithmetic shift";
    HTDestroy(&t);
}

// A string key must never match a numeric key's missing string, even the empty string.
TEST_F(Tables, StringAndNumericKeysNeverMatchEachOther) {
    HashTable *t = HTNew(2, 2, zero_hash, 0); // everything in bucket 0
    ASSERT_EQ(HTAddElement(t, nullptr, 5, 50), 0);
    intptr_t v = 1;
    EXPECT_EQ(HTFindElement(t, u"", 0, &v), 150);
    ASSERT_EQ(HTAddElement(t, u"", 0, 60), 0);
    EXPECT_EQ(t->count, 2u);
    EXPECT_EQ(HTFindElement(t, nullptr, 5, &v), 0);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(HTFindElement(t, u"", 0, &v), 0);
    EXPECT_EQ(v, 60);
    HTDestroy(&t);
}

TEST_F(Tables, RefusedCallsRegisterInvalidParametersAndChangeNothing) {
    HashTable *t = HTNew(0, 0, nullptr, 0);
    ASSERT_EQ(HTAddElement(t, u"a", 0, 1), 0);
    intptr_t v = 0;
    struct Case {
        const char *what;
        int16_t status;
        int32_t location;
    } cases[] = {
        {"add both", HTAddElement(t, u"b", 2, 1), 16300},
        {"add neither", HTAddElement(t, nullptr, 0, 1), 16300},
        {"add zero value", HTAddElement(t, u"b", 0, 0), 16300},
        {"add null table", HTAddElement(nullptr, u"b", 0, 1), 16300},
        {"find both", HTFindElement(t, u"a", 1, &v), 16304},
        {"find neither", HTFindElement(t, nullptr, 0, &v), 16304},
        {"find null out", HTFindElement(t, u"a", 0, nullptr), 16304},
        {"delete neither", HTDeleteElement(t, nullptr, 0), 16302},
        {"destroy null address", HTDestroy(nullptr), 16312},
    };
    ASSERT_EQ(g_records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].status, -1) << cases[i].what;
        EXPECT_EQ(g_records[i].kind, 8) << cases[i].what;
        EXPECT_EQ(g_records[i].message, 107) << cases[i].what;
        EXPECT_EQ(g_records[i].location, cases[i].location) << cases[i].what;
    }
    EXPECT_EQ(t->count, 1u);
    HTDestroy(&t);
}

TEST_F(Tables, AbsentKeysAnswer150WithoutARecord) {
    HashTable *t = HTNew(0, 0, nullptr, 0);
    intptr_t v = 7;
    EXPECT_EQ(HTFindElement(t, u"none", 0, &v), 150); // bucket has no array yet
    EXPECT_EQ(v, 0);
    ASSERT_EQ(HTAddElement(t, u"one", 0, 1), 0);
    ASSERT_EQ(HTDeleteElement(t, u"one", 0), 0);
    v = 7;
    EXPECT_EQ(HTFindElement(t, u"one", 0, &v), 150); // emptied bucket keeps its array
    EXPECT_EQ(v, 0);
    EXPECT_EQ(HTDeleteElement(t, u"one", 0), 150);
    EXPECT_EQ(HTDumpStats(t), 0);
    EXPECT_TRUE(g_records.empty());
    HTDestroy(&t);
}

namespace {
std::string g_narrow_seen;
std::u16string g_wide_seen;
uint32_t narrow_hash(const void *s, uintptr_t) {
    g_narrow_seen = s ? static_cast<const char *>(s) : "(null)";
    return 0;
}
uint32_t wide_hash(const void *s, uintptr_t) {
    g_wide_seen = s ? static_cast<const char16_t *>(s) : u"(null)";
    return 0;
}
} // namespace

// A narrow-kind callback gets the key as UTF-8; a wide-kind one the UTF-16 key itself.
TEST_F(Tables, HashCallbackGetsTheKeyInItsStringKind) {
    const char16_t key[] = u"gr\u00FC\u00DF \U0001F600";
    HashTable *a = HTNewA(0, 0, narrow_hash);
    ASSERT_EQ(HTAddElement(a, key, 0, 1), 0);
    EXPECT_EQ(g_narrow_seen, "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    ASSERT_EQ(HTAddElement(a, nullptr, 3, 1), 0);
    EXPECT_EQ(g_narrow_seen, "(null)");
    HashTable *w = HTNewW(0, 0, wide_hash);
    ASSERT_EQ(HTAddElement(w, key, 0, 1), 0);
    EXPECT_EQ(g_wide_seen, key);
    HTDestroy(&a);
    HTDestroy(&w);
}

// The ELF hash of the System V ABI: "abc" hashes to 0x6783; high nibbles fold back in.
TEST_F(Tables, ElfHashMatchesTheAbiDefinition) {
    EXPECT_EQ(HTElfHash("abc", 0), 0x6783u);
    EXPECT_EQ(HTElfHash("", 0), 0u);
    auto reference = [](const char *s) { // the ABI's own formulation
        unsigned long h = 0, g;
        while (*s) {
            h = (h << 4) + static_cast<unsigned char>(*s++);
            if ((g = h & 0xf0000000)) h ^= g >> 24;
            h &= ~g;
        }
        return static_cast<uint32_t>(h);
    };
    for (const char *s : {"printf", "a much longer symbol name for folding", "\xC3\xBC\xFF\x80"})
        EXPECT_EQ(HTElfHash(s, 0), reference(s)) << s;
}

TEST_F(Tables, ArrayGrowsByDoublingAndShrinksAtAQuarter) {
    ExtArray *a = EANew(0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity, 0u);
    EXPECT_EQ(a->items, nullptr);
    std::vector<uint32_t> caps;
    for (uintptr_t k = 1; k <= 9; ++k) {
        ASSERT_EQ(EAAddElement(a, nullptr, k, static_cast<intptr_t>(k * 10)), 0);
        caps.push_back(a->capacity);
    }
    EXPECT_EQ(caps, (std::vector<uint32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    caps.clear();
    for (uintptr_t k = 1; k <= 8; ++k) {
        ASSERT_EQ(EADeleteElement(a, nullptr, k), 0);
        caps.push_back(a->capacity);
    }
    EXPECT_EQ(caps, (std::vector<uint32_t>{16, 16, 16, 16, 8, 8, 4, 2}));
    intptr_t v = 0;
    ASSERT_EQ(EAFindElement(a, nullptr, 9, &v), 0);
    EXPECT_EQ(v, 90);
    EADestroy(&a);
    EXPECT_EQ(a, nullptr);

    a = EANew(8, 2); // the minimum is the floor
    EXPECT_EQ(a->capacity, 8u);
    for (uintptr_t k = 1; k <= 9; ++k) ASSERT_EQ(EAAddElement(a, nullptr, k, 1), 0);
    for (uintptr_t k = 1; k <= 8; ++k) ASSERT_EQ(EADeleteElement(a, nullptr, k), 0);
    EXPECT_EQ(a->capacity, 8u);
    EADestroy(&a);
}

TEST_F(Tables, ArrayDeletionMovesTheLastTripleIntoTheGap) {
    ExtArray *a = EANew(0, 4);
    ASSERT_EQ(EAAddElement(a, u"first", 0, 1), 0);
    ASSERT_EQ(EAAddElement(a, u"second", 0, 2), 0);
    ASSERT_EQ(EAAddElement(a, u"third", 0, 3), 0);
    ASSERT_EQ(EADeleteElement(a, u"first", 0), 0);
    ASSERT_EQ(a->count, 2u);
    EXPECT_EQ(std::u16string(a->items[0].keyString), u"third");
    EXPECT_EQ(a->items[0].value, 3);
    EXPECT_EQ(a->items[2].keyString, nullptr);
    EXPECT_EQ(a->items[2].value, 0);
    EXPECT_EQ(EAReplaceElement(a, u"first", 0, 9), 150);
    EXPECT_EQ(EAReplaceElement(a, u"second", 0, 0), -1);
    EXPECT_EQ(EAAddElement(a, u"x", 0, 0), -1);
    EXPECT_EQ(g_records.size(), 2u);
    EADestroy(&a);

    ExtArray *empty = EANew(0, 0);
    EXPECT_EQ(EAReplaceElement(empty, nullptr, 1, 1), 150);
    EADestroy(&empty);
}
