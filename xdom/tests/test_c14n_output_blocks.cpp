// The blocks the canonical writers encode into, kept from one write to the next.
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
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
    while (c14n::kept_output_blocks() > 0) c14n::take_output_block().reset();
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

// What one thread keeps is bounded: from its second write on, a write larger than the
// thread's own cache and the process's store fills both, the blocks beyond them go; an
// empty slot among the blocks given back is passed over.
TEST(OutputBlocks, WhatStaysKeptIsBoundedForTheProcess) {
    empty_the_store();
    auto before = take(1); // this thread's first write, if it had none yet
    c14n::give_back_output_blocks(before);
    empty_the_store();
    const size_t most = c14n::kKeptOutputBlocksMost;
    const size_t one = c14n::kThreadOutputBlocksMost + c14n::kStoredOutputBlocksMost;
    ASSERT_LT(one, most);
    struct Step {
        size_t filled;
        size_t kept; // after the step
    };
    // Each step takes `filled` blocks (from the kept ones first) and gives them back.
    const Step steps[] = {{1, 1}, {most + 40, one}, {3, one}, {most, one}, {0, one}};
    for (const Step &s : steps) {
        auto blocks = take(s.filled);
        c14n::give_back_output_blocks(blocks);
        EXPECT_EQ(c14n::kept_output_blocks(), s.kept) << s.filled;
    }
    empty_the_store();
    std::vector<c14n::OutputBlock> gappy = take(3);
    gappy[1].reset();
    c14n::give_back_output_blocks(gappy);
    EXPECT_EQ(c14n::kept_output_blocks(), 2u);
}

// A pool of threads that wait after their writes: threads that each wrote once keep no
// block of their own, only the store's; threads that each wrote twice keep their own, up
// to the process's bound; and when they end, the process keeps the store's blocks alone.
TEST(OutputBlocks, APoolOfThreadsKeepsTheBoundsWhileWaitingAndAfter) {
    constexpr int kThreads = 12;
    constexpr size_t kFilled = c14n::kThreadOutputBlocksMost + 2;
    static_assert(kThreads * c14n::kThreadOutputBlocksMost > c14n::kKeptOutputBlocksMost);
    for (int writes : {1, 2}) {
        empty_the_store();
        std::mutex lock;
        std::condition_variable changed;
        int done = 0;
        bool go = false;
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t)
            pool.emplace_back([&] {
                for (int w = 0; w < writes; ++w) {
                    auto blocks = take(kFilled);
                    c14n::give_back_output_blocks(blocks);
                }
                std::unique_lock<std::mutex> hold(lock);
                ++done;
                changed.notify_all();
                changed.wait(hold, [&] { return go; });
            });
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return done == kThreads; });
        }
        EXPECT_EQ(c14n::kept_output_blocks(), writes == 1 ? c14n::kStoredOutputBlocksMost : c14n::kKeptOutputBlocksMost)
            << writes << " writes, waiting";
        {
            std::lock_guard<std::mutex> hold(lock);
            go = true;
        }
        changed.notify_all();
        for (std::thread &t : pool) t.join();
        EXPECT_EQ(c14n::kept_output_blocks(), c14n::kStoredOutputBlocksMost) << writes << " writes, ended";
    }
}

// Writes on several threads, each larger than the bound, take and give back blocks at
// once: no block is handed to two of them, and once they ended the process keeps the
// store's bound.
TEST(OutputBlocks, ThreadsTakeBlocksOfTheirOwnAndKeepTheBound) {
    empty_the_store();
    std::vector<std::thread> threads;
    std::vector<std::set<const uint8_t *>> seen(8);
    std::vector<bool> clash(8, false);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &seen, &clash] {
            for (int round = 0; round < 100; ++round) {
                auto blocks = take(c14n::kKeptOutputBlocksMost / 2 + 3);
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
    for (int t = 0; t < 8; ++t) EXPECT_FALSE(clash[t]) << t;
    // However the threads interleaved, their ends gave their own blocks to the store, which
    // keeps its bound for the next write; the rest went back to the system.
    EXPECT_EQ(c14n::kept_output_blocks(), c14n::kStoredOutputBlocksMost);
}

// A thread's own end: blocks taken and given back from its thread-specific data's
// destructor, after its C++ thread-locals ended, with and without a write before on the
// thread, serve as at any other time and stay with the process's bounded store.
namespace {
pthread_key_t g_endKey;
void at_thread_end(void *arg) {
    auto *ok = static_cast<bool *>(arg);
    auto blocks = take(3);
    for (auto &b : blocks) b[c14n::kOutputBlockBytes - 1] = 7;
    c14n::give_back_output_blocks(blocks);
    *ok = blocks.empty();
}
} // namespace

TEST(OutputBlocks, TakenAndGivenBackAtAThreadsEnd) {
    ASSERT_EQ(pthread_key_create(&g_endKey, &at_thread_end), 0);
    for (bool earlier : {false, true}) {
        empty_the_store();
        bool ok = false;
        std::thread t([&] {
            if (earlier) {
                auto blocks = take(2);
                c14n::give_back_output_blocks(blocks);
            }
            pthread_setspecific(g_endKey, &ok);
        });
        t.join();
        EXPECT_TRUE(ok) << earlier;
        EXPECT_EQ(c14n::kept_output_blocks(), 3u) << earlier;
    }
    pthread_key_delete(g_endKey);
}
