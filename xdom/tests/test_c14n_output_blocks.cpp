// The blocks the canonical writers encode into, kept from one write to the next.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "c14n/output_blocks.h"

namespace c14n = tb::xdom::c14n;

namespace {

std::vector<c14n::OutputBlock> take(size_t n) {
    std::vector<c14n::OutputBlock> blocks;
    for (size_t i = 0; i < n; ++i) blocks.push_back(c14n::take_output_block());
    return blocks;
}

// Whatever the process's writes left kept, taken and let go so each case starts empty.
void empty_the_store() {
    for (int round = 0; round < 64 && c14n::kept_output_blocks() > 0; ++round) {
        auto none = take(0);
        c14n::give_back_output_blocks(none);
    }
    ASSERT_EQ(c14n::kept_output_blocks(), 0u);
}

} // namespace

// A write's blocks are taken again by the next write: the same memory, no new block.
TEST(OutputBlocks, TheNextWriteTakesTheBlocksTheLastOneFilled) {
    empty_the_store();
    auto first = take(5);
    std::set<const uint8_t *> addresses;
    for (auto &b : first) {
        ASSERT_TRUE(b);
        b[0] = 1;
        b[c14n::kOutputBlockBytes - 1] = 2; // the whole block is the writer's
        addresses.insert(b.get());
    }
    c14n::give_back_output_blocks(first);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(c14n::kept_output_blocks(), 5u);
    auto second = take(5);
    for (auto &b : second) EXPECT_EQ(addresses.count(b.get()), 1u);
    EXPECT_EQ(c14n::kept_output_blocks(), 0u);
    c14n::give_back_output_blocks(second);
    EXPECT_EQ(c14n::kept_output_blocks(), 5u);
}

// A smaller write halves what stays kept, a run of them lets it go; a larger write keeps
// all it filled; an empty slot among the blocks given back is passed over.
TEST(OutputBlocks, WhatStaysKeptFollowsTheWrites) {
    empty_the_store();
    auto big = take(40);
    c14n::give_back_output_blocks(big);
    EXPECT_EQ(c14n::kept_output_blocks(), 40u);
    struct Step {
        size_t filled;
        size_t kept;
    };
    // Each step takes `filled` blocks (from the kept ones first) and gives them back.
    const Step steps[] = {{1, 20}, {1, 10}, {2, 5}, {1, 2}, {1, 1}, {1, 1}, {64, 64}, {3, 32}};
    for (const Step &s : steps) {
        auto blocks = take(s.filled);
        c14n::give_back_output_blocks(blocks);
        EXPECT_EQ(c14n::kept_output_blocks(), s.kept) << s.filled;
    }
    std::vector<c14n::OutputBlock> gappy = take(3);
    gappy[1].reset();
    c14n::give_back_output_blocks(gappy);
    EXPECT_EQ(c14n::kept_output_blocks(), 16u); // half of 32; the two blocks among them
}

// Writes on several threads take and give back blocks at once: no block is handed to two
// of them.
TEST(OutputBlocks, ThreadsTakeBlocksOfTheirOwn) {
    empty_the_store();
    std::vector<std::thread> threads;
    std::vector<std::set<const uint8_t *>> seen(4);
    std::vector<bool> clash(4, false);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &seen, &clash] {
            for (int round = 0; round < 200; ++round) {
                auto blocks = take(3);
                for (auto &b : blocks) {
                    b[0] = static_cast<uint8_t>(t);
                    seen[t].insert(b.get());
                }
                for (auto &b : blocks)
                    if (b[0] != static_cast<uint8_t>(t)) clash[t] = true;
                c14n::give_back_output_blocks(blocks);
            }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_FALSE(clash[t]) << t;
    EXPECT_LE(c14n::kept_output_blocks(), 12u);
}
