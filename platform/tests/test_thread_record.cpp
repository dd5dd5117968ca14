// A thread's record: serves for the thread's whole life, its last destructors included,
// and is freed when the thread ends, wherever it was first made.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "platform/thread_record.h"

namespace {

std::atomic<int> g_live{0};
struct Counted {
    int uses = 0;
    Counted() { g_live.fetch_add(1); }
    ~Counted() { g_live.fetch_sub(1); }
};
using Records = tb::platform::ThreadRecord<Counted>;

pthread_key_t g_key;
std::atomic<int> g_usedAtEnd{0};
void at_end(void *) {
    if (Counted *c = Records::get()) {
        ++c->uses;
        g_usedAtEnd.fetch_add(1);
    }
}

// A thread-local of the program, made before the record so that it ends after the thread's
// other thread-locals.
struct LaterUse {
    bool armed = false;
    ~LaterUse() {
        if (armed) at_end(nullptr);
    }
};
thread_local LaterUse t_later;

} // namespace

// Made in the thread's life, in its thread-specific data destructor, in a thread-local's
// destructor of the program, or in both places: each use finds the record and the thread's
// end frees it.
TEST(ThreadRecord, ServesAtTheThreadsEndAndIsFreedWithIt) {
    ASSERT_EQ(pthread_key_create(&g_key, &at_end), 0);
    constexpr int Life = 1, Key = 2, Local = 4;
    // The main thread's own record, when another test made it, lives on with the process.
    const int before = g_live.load();
    for (int places : {Life, Key, Local, Life | Key, Life | Local, Key | Local, Life | Key | Local}) {
        g_usedAtEnd = 0;
        std::thread([places] {
            if (places & Local) t_later.armed = true;
            if (places & Life) Records::get()->uses = 10;
            if (places & Key) pthread_setspecific(g_key, &g_key);
        }).join();
        EXPECT_EQ(g_live.load(), before) << "places " << places;
        EXPECT_EQ(g_usedAtEnd.load(), ((places & Key) ? 1 : 0) + ((places & Local) ? 1 : 0)) << "places " << places;
    }
    pthread_key_delete(g_key);
}

// Each thread has its own record; find() makes none.
TEST(ThreadRecord, EachThreadHasItsOwn) {
    Counted *mine = Records::get();
    ASSERT_NE(mine, nullptr);
    Counted *other = mine;
    bool none = false;
    std::thread([&] {
        none = Records::find() == nullptr;
        other = Records::get();
    }).join();
    EXPECT_TRUE(none);
    EXPECT_NE(other, mine);
    EXPECT_EQ(Records::find(), mine);
}
