// The compute system's entry index and link lists (system/entry_tables.h) against the
// standard containers they stand in for: the same answers after every step of long runs of
// additions and removals, through growth, wrapped probe runs and removals that shift later
// entries back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "system/entry_tables.h"

using tb::compute::tables::AddressIndex;
using tb::compute::tables::ShortList;

namespace {

struct IndexRun {
    const char *name;
    size_t keys;       // distinct addresses drawn from
    int steps;         // additions and removals
    int addPercent;    // share of additions
    uintptr_t stride;  // distance between addresses (objects are 16-byte aligned or more)
};

TEST(ComputeEntryTables, TheIndexAnswersAsAnUnorderedMap) {
    const IndexRun runs[] = {
        {"few keys, many removals", 40, 20000, 50, 16},
        {"growth past thousands", 20000, 60000, 80, 16},
        {"large strides", 3000, 30000, 60, 4096},
        {"dense keys, half removed", 500, 50000, 50, 16},
    };
    for (const IndexRun &run : runs) {
        SCOPED_TRACE(run.name);
        std::mt19937_64 random(12345);
        AddressIndex<int *> index;
        std::unordered_map<uintptr_t, int *> expected;
        std::vector<uintptr_t> pool;
        for (size_t i = 0; i < run.keys; ++i) pool.push_back(0x10000 + i * run.stride);
        for (int step = 0; step < run.steps; ++step) {
            const uintptr_t key = pool[random() % pool.size()];
            int *value = reinterpret_cast<int *>(key ^ 0x8);
            if (static_cast<int>(random() % 100) < run.addPercent) {
                const bool added = index.emplace(key, value);
                ASSERT_EQ(added, expected.emplace(key, value).second) << "step " << step;
            } else {
                ASSERT_EQ(index.erase(key), expected.erase(key)) << "step " << step;
            }
            ASSERT_EQ(index.size(), expected.size());
            ASSERT_EQ(index.empty(), expected.empty());
            // Now and then every address is asked, also those not in the index.
            if (step % 997 == 0 || step + 1 == run.steps) {
                for (uintptr_t k : pool) {
                    auto it = index.find(k);
                    auto want = expected.find(k);
                    ASSERT_EQ(it != index.end(), want != expected.end()) << "key " << k;
                    if (want != expected.end()) { ASSERT_EQ(it->second, want->second); }
                    ASSERT_EQ(index.count(k), expected.count(k));
                }
            }
        }
        // Emptied again, it finds nothing and takes every key anew.
        for (uintptr_t k : pool) index.erase(k);
        EXPECT_TRUE(index.empty());
        for (uintptr_t k : pool) EXPECT_EQ(index.find(k), index.end());
        EXPECT_TRUE(index.emplace(pool.front(), nullptr));
        EXPECT_FALSE(index.emplace(pool.front(), nullptr));
        EXPECT_FALSE(index.emplace(0, nullptr)) << "no object has address 0";
    }
}

TEST(ComputeEntryTables, ShortListsKeepTheirOrderInsideAndOnTheHeap) {
    int items[9];
    for (size_t length : {0u, 1u, 2u, 3u, 9u}) {
        SCOPED_TRACE(length);
        ShortList<int> list;
        std::vector<int *> expected;
        for (size_t i = 0; i < length; ++i) {
            list.push_back(&items[i]);
            expected.push_back(&items[i]);
        }
        ASSERT_EQ(list.size(), expected.size());
        EXPECT_EQ(list.empty(), expected.empty());
        EXPECT_EQ(std::vector<int *>(list.begin(), list.end()), expected);
        for (size_t i = 0; i < length; ++i) EXPECT_EQ(list[i], expected[i]);
        if (length) {
            EXPECT_EQ(list.back(), expected.back());
            list[0] = &items[8];
            expected[0] = &items[8];
        }
        // Swapped with a short list (inside) both ways, and emptied by a swap.
        ShortList<int> other;
        other.push_back(&items[5]);
        list.swap(other);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], &items[5]);
        EXPECT_EQ(std::vector<int *>(other.begin(), other.end()), expected);
        other.swap(list);
        EXPECT_EQ(std::vector<int *>(list.begin(), list.end()), expected);
        while (!list.empty()) {
            EXPECT_EQ(list.back(), expected.back());
            list.pop_back();
            expected.pop_back();
        }
        ShortList<int>().swap(other);
        EXPECT_TRUE(other.empty());
        other.push_back(&items[1]);
        EXPECT_EQ(other[0], &items[1]);
    }
}

} // namespace
