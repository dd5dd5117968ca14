// Walks and item locks: walks while the dictionary changes, the end and the new start of
// a walk, optional keys, clean-up after a failed step, and item locks between threads
// (every wait bounded: a blocked call must finish once the holder lets go).
#include <chrono>
#include <future>
#include <thread>

#include "dict_fixture.h"

namespace dicttest {
namespace {

using namespace std::chrono_literals;
constexpr auto kBlocked = 150ms;  // long enough to see a call waiting
constexpr auto kBound = 10s;      // a released wait ends well within this

using DictionaryWalks = DictTest;

std::string next_key(VQSObject it, bool *end = nullptr) {
    char *k = nullptr;
    VQSObject item = nullptr;
    if (DictionaryIterator_GetNext(it, &k, &item) != 0) return "<error>";
    if (end) *end = !k;
    std::string s = k ? k : "<end>";
    cp_freeA(k);
    release(item);
    return s;
}

TEST_F(DictionaryWalks, AnEmptyDictionaryEndsAtOnceEveryTime) {
    VQSObject d = strings();
    VQSObject it = nullptr;
    ASSERT_EQ(ObjectDictionary_GetForwardIterator(d, &it), 0);
    EXPECT_EQ(next_key(it), "<end>");
    EXPECT_EQ(next_key(it), "<end>");
    release(it);
    release(d);
}

TEST_F(DictionaryWalks, WalksSeeChangesMadeDuringThem) {
    VQSObject d = strings();
    for (const char *k : {"a", "b", "c"}) StringDictionary_SetStringItem(d, k, k);
    VQSObject it = nullptr;
    ASSERT_EQ(ObjectDictionary_GetForwardIterator(d, &it), 0);
    EXPECT_EQ(next_key(it), "a");
    // An item stored during the walk is reached.
    StringDictionary_SetStringItem(d, "d", "d");
    EXPECT_EQ(next_key(it), "b");
    // Removing the item the walk stands on: the walk goes on with the one after it.
    ASSERT_EQ(ObjectDictionary_RemoveItem(d, "b"), 0);
    EXPECT_EQ(next_key(it), "c");
    EXPECT_EQ(next_key(it), "d");
    EXPECT_EQ(next_key(it), "<end>");
    // After the end the walk starts over.
    EXPECT_EQ(next_key(it), "a");
    release(it);
    release(d);
}

TEST_F(DictionaryWalks, AKeyIsHandedOutOnlyWhenWanted) {
    VQSObject d = strings();
    StringDictionary_SetStringItem(d, "k", "v");
    VQSObject it = nullptr;
    ASSERT_EQ(ObjectDictionary_GetForwardIterator(d, &it), 0);
    VQSObject item = nullptr;
    ASSERT_EQ(DictionaryIterator_GetNext(it, nullptr, &item), 0);
    ASSERT_NE(item, nullptr);
    release(item);
    EXPECT_EQ(DictionaryIterator_GetNext(it, nullptr, nullptr), -1);
    release(it);
    // The string walk, narrow and wide, with and without keys.
    ASSERT_EQ(StringDictionary_GetForwardStringIterator(d, &it), 0);
    char *v = nullptr;
    ASSERT_EQ(StringDictionaryIterator_GetNextString(it, nullptr, &v), 0);
    EXPECT_STREQ(v, "v");
    cp_freeA(v);
    TBWChar *wk = nullptr, *wv = nullptr;
    ASSERT_EQ(StringDictionaryIterator_GetNextStringW(it, &wk, &wv), 0); // the end
    EXPECT_EQ(wk, nullptr);
    EXPECT_EQ(wv, nullptr);
    ASSERT_EQ(StringDictionaryIterator_GetNextStringW(it, &wk, &wv), 0); // starts over
    EXPECT_EQ(a(wk), "k");
    EXPECT_EQ(a(wv), "v");
    cp_freeW(wk);
    cp_freeW(wv);
    release(it);
    release(d);
}

// SetItem of `key` on another thread; finishes when the item is free.
std::future<int32_t> set_elsewhere(VQSObject d, const char *key, const char *value) {
    return std::async(std::launch::async, [=] { return StringDictionary_SetStringItem(d, key, value); });
}

TEST_F(DictionaryWalks, AFailedKeyConversionLeavesNothingLocked) {
    VQSObject d = strings();
    StringDictionary_SetStringItem(d, "k", "v");
    VQSObject it = nullptr;
    ASSERT_EQ(ObjectDictionary_GetForwardIterator(d, &it), 0);
    char *key = reinterpret_cast<char *>(1);
    VQSObject lock = reinterpret_cast<VQSObject>(1), item = reinterpret_cast<VQSObject>(1);
    tb::frame::set_conversion_fault(0); // the key's conversion to narrow fails
    EXPECT_EQ(DictionaryIterator_GetNextWithLock(it, &key, &lock, &item), -1);
    tb::frame::set_conversion_fault(-1);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(item, nullptr);
    // The entry was given free: another thread stores into it at once.
    auto other = set_elsewhere(d, "k", "w");
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);
    EXPECT_EQ(item_text(d, "k"), "w");
    release(it);
    release(d);
}

TEST_F(DictionaryWalks, AHeldItemWaitsOtherThreadsUntilReleaseLock) {
    VQSObject d = strings();
    StringDictionary_SetStringItem(d, "k", "v");
    VQSObject lock = nullptr, item = nullptr;
    ASSERT_EQ(ObjectDictionary_GetItemWithLock(d, "k", &lock, &item), 0);
    ASSERT_NE(lock, nullptr);
    release(item);
    auto reader = std::async(std::launch::async, [d] { return item_text(d, "k"); });
    EXPECT_EQ(reader.wait_for(kBlocked), std::future_status::timeout);
    // The holder's thread re-locks and reads freely.
    EXPECT_EQ(item_text(d, "k"), "v");
    VQSObject again = nullptr;
    ASSERT_EQ(ObjectDictionary_GetItemWithLock(d, "k", &again, &item), 0);
    release(item);
    release(again);
    EXPECT_EQ(reader.wait_for(kBlocked), std::future_status::timeout);
    EXPECT_EQ(ObjectDictionary_ReleaseLock(d, lock), 0);
    ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(reader.get(), "v");
    // A second release does nothing; the lock's release later neither.
    EXPECT_EQ(ObjectDictionary_ReleaseLock(d, lock), 0);
    release(lock);
    release(d);
}

TEST_F(DictionaryWalks, AHeldItemWaitsOtherThreadsUntilTheLocksLastRelease) {
    VQSObject d = strings();
    StringDictionary_SetStringItem(d, "k", "v");
    VQSObject lock = nullptr, item = nullptr;
    ASSERT_EQ(ObjectDictionary_GetItemWithLock(d, "k", &lock, &item), 0);
    release(item);
    auto writer = set_elsewhere(d, "k", "w");
    EXPECT_EQ(writer.wait_for(kBlocked), std::future_status::timeout);
    release(lock);
    ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(writer.get(), 0);
    EXPECT_EQ(item_text(d, "k"), "w");
    release(d);
}

TEST_F(DictionaryWalks, WaitingWritersDoNotBlockTheHolder) {
    // A thread waits inside SetItem or RemoveItem for the held item; the holder meanwhile
    // stores another item (the dictionary's write lock) and gives its lock free through
    // ReleaseLock: neither may wait for the waiting thread.
    for (bool removing : {false, true}) {
        SCOPED_TRACE(removing);
        VQSObject d = strings();
        StringDictionary_SetStringItem(d, "k", "v");
        VQSObject lock = nullptr, item = nullptr;
        ASSERT_EQ(ObjectDictionary_GetItemWithLock(d, "k", &lock, &item), 0);
        release(item);
        auto waiting = removing ? std::async(std::launch::async, [d] { return ObjectDictionary_RemoveItem(d, "k"); })
                                : set_elsewhere(d, "k", "w");
        EXPECT_EQ(waiting.wait_for(kBlocked), std::future_status::timeout);
        EXPECT_EQ(StringDictionary_SetStringItem(d, "other", "o"), 0);
        EXPECT_EQ(StringDictionary_SetStringItem(d, "k", "mine"), 0);
        EXPECT_EQ(ObjectDictionary_ReleaseLock(d, lock), 0);
        ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 0);
        EXPECT_EQ(item_text(d, "k"), removing ? "<absent>" : "w");
        release(lock);
        release(d);
    }
}

TEST_F(DictionaryWalks, AnItemWalkedWithALockIsHeldAgainstRemoval) {
    VQSObject d = strings();
    for (const char *k : {"a", "b"}) StringDictionary_SetStringItem(d, k, k);
    VQSObject it = nullptr;
    ASSERT_EQ(ObjectDictionary_GetForwardIterator(d, &it), 0);
    char *key = nullptr;
    VQSObject lock = nullptr, item = nullptr;
    ASSERT_EQ(DictionaryIterator_GetNextWithLock(it, &key, &lock, &item), 0);
    EXPECT_STREQ(key, "a");
    cp_freeA(key);
    release(item);
    auto remover = std::async(std::launch::async, [d] { return ObjectDictionary_RemoveItem(d, "a"); });
    EXPECT_EQ(remover.wait_for(kBlocked), std::future_status::timeout);
    EXPECT_EQ(item_text(d, "a"), "a");
    release(lock);
    ASSERT_EQ(remover.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(remover.get(), 0);
    EXPECT_EQ(item_text(d, "a"), "<absent>");
    // The walk goes on after the removed item; the last step with a lock, then the end
    // with three nulls, then the first item again.
    ASSERT_EQ(DictionaryIterator_GetNextWithLock(it, &key, &lock, &item), 0);
    EXPECT_STREQ(key, "b");
    cp_freeA(key);
    release(item);
    release(lock);
    ASSERT_EQ(DictionaryIterator_GetNextWithLock(it, &key, &lock, &item), 0);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(item, nullptr);
    ASSERT_EQ(DictionaryIterator_GetNextWithLock(it, &key, &lock, &item), 0);
    EXPECT_STREQ(key, "b");
    cp_freeA(key);
    release(item);
    release(lock);
    release(it);
    release(d);
}

TEST_F(DictionaryWalks, AStepWhoseItemIsRemovedWhileItWaitsGoesOn) {
    VQSObject d = strings();
    for (const char *k : {"a", "b", "c"}) StringDictionary_SetStringItem(d, k, k);
    VQSObject lock = nullptr, item = nullptr;
    ASSERT_EQ(ObjectDictionary_GetItemWithLock(d, "b", &lock, &item), 0);
    release(item);
    VQSObject it = nullptr;
    ASSERT_EQ(ObjectDictionary_GetForwardIterator(d, &it), 0);
    EXPECT_EQ(next_key(it), "a");
    auto walker = std::async(std::launch::async, [it] { return next_key(it); });
    EXPECT_EQ(walker.wait_for(kBlocked), std::future_status::timeout);
    // The holder removes the item the walk waits for, then lets it go.
    EXPECT_EQ(ObjectDictionary_RemoveItem(d, "b"), 0);
    EXPECT_EQ(ObjectDictionary_ReleaseLock(d, lock), 0);
    ASSERT_EQ(walker.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(walker.get(), "c");
    EXPECT_EQ(next_key(it), "<end>");
    release(lock);
    release(it);
    release(d);
}

TEST_F(DictionaryWalks, ConcurrentWalkersAndWriters) {
    VQSObject d = strings();
    std::atomic<bool> stop{false};
    std::vector<std::future<int>> workers;
    for (int w = 0; w < 2; ++w)
        workers.push_back(std::async(std::launch::async, [&, w] {
            int failures = 0;
            for (int i = 0; i < 300; ++i) {
                std::string key = "k" + std::to_string((i * 7 + w) % 23);
                if (i % 3 == 2) failures += ObjectDictionary_RemoveItem(d, key.c_str()) != 0;
                else failures += StringDictionary_SetStringItem(d, key.c_str(), "v") != 0;
            }
            return failures;
        }));
    for (int r = 0; r < 2; ++r)
        workers.push_back(std::async(std::launch::async, [&] {
            int failures = 0;
            while (!stop) {
                VQSObject it = nullptr;
                if (ObjectDictionary_GetForwardIterator(d, &it) != 0) return failures + 1;
                for (int steps = 0; steps < 50; ++steps) {
                    bool end = false;
                    if (next_key(it, &end) == "<error>") ++failures;
                    if (end) break;
                }
                release(it);
            }
            return failures;
        }));
    EXPECT_EQ(workers[0].get(), 0);
    EXPECT_EQ(workers[1].get(), 0);
    stop = true;
    EXPECT_EQ(workers[2].get(), 0);
    EXPECT_EQ(workers[3].get(), 0);
    release(d);
}

} // namespace
} // namespace dicttest
