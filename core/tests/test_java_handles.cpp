// The handle table behind the Java proxies: live, forged and stale handles, a second
// take, and many threads adding and taking at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "java/handle_table.h"

using tb::core::java::HandleTable;

namespace {

TEST(JavaHandles, LiveForgedAndStaleHandles) {
    HandleTable t;
    int a = 1, b = 2, c = 3;
    int64_t ha = t.add(&a), hb = t.add(&b);
    ASSERT_NE(ha, 0);
    ASSERT_NE(hb, 0);
    ASSERT_NE(ha, hb);
    EXPECT_EQ(t.get(ha), &a);
    EXPECT_EQ(t.get(hb), &b);
    EXPECT_EQ(t.add(nullptr), 0);
    // Forged values: zero, an address, a neighbour index, a wrong generation, negatives.
    const int64_t forged[] = {0,
                              static_cast<int64_t>(reinterpret_cast<intptr_t>(&a)),
                              (ha & ~int64_t(0xffffffff)) | 3,
                              ha + (int64_t(1) << 32),
                              -1,
                              INT64_MIN,
                              ha & 0xffffffff};
    for (int64_t f : forged) {
        EXPECT_EQ(t.get(f), nullptr) << f;
        EXPECT_EQ(t.take(f), nullptr) << f;
    }
    EXPECT_EQ(t.size(), 2u);
    // Take once; the second take and later gets find nothing, even when the slot is
    // reused by another object.
    EXPECT_EQ(t.take(ha), &a);
    EXPECT_EQ(t.take(ha), nullptr);
    EXPECT_EQ(t.get(ha), nullptr);
    int64_t hc = t.add(&c);
    EXPECT_EQ(hc & 0xffffffff, ha & 0xffffffff) << "the emptied slot is reused";
    EXPECT_NE(hc, ha);
    EXPECT_EQ(t.get(ha), nullptr);
    EXPECT_EQ(t.get(hc), &c);
    EXPECT_EQ(t.size(), 2u);
}

TEST(JavaHandles, ThreadsAddAndTakeAtOnce) {
    HandleTable t;
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<int> objects(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            std::vector<int64_t> mine;
            for (int r = 0; r < kRounds; ++r) {
                int64_t h = t.add(&objects[static_cast<size_t>(k)]);
                if (h == 0) ++wrong;
                mine.push_back(h);
                if (r % 3 == 2) {
                    for (int64_t x : mine)
                        if (t.take(x) != &objects[static_cast<size_t>(k)]) ++wrong;
                    for (int64_t x : mine)
                        if (t.get(x) != nullptr) ++wrong;
                    mine.clear();
                }
            }
            for (int64_t x : mine)
                if (t.take(x) != &objects[static_cast<size_t>(k)]) ++wrong;
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.size(), 0u);
}

} // namespace

namespace {

// The pinned look-up: the pin may refuse; a handle taken meanwhile is never pinned.
TEST(JavaHandles, PinnedLookUp) {
    HandleTable t;
    int a = 1;
    const int64_t h = t.add(&a);
    static int pins = 0;
    pins = 0;
    auto accept = [](void *) {
        ++pins;
        return true;
    };
    auto refuse = [](void *) {
        ++pins;
        return false;
    };
    EXPECT_EQ(t.get_pinned(h, accept), &a);
    EXPECT_EQ(t.get_pinned(h, refuse), nullptr);
    EXPECT_EQ(pins, 2);
    EXPECT_EQ(t.get_pinned(h + (int64_t(1) << 32), accept), nullptr);
    EXPECT_EQ(t.get_pinned(0, accept), nullptr);
    EXPECT_EQ(pins, 2) << "a handle that is not live is never pinned";
    EXPECT_EQ(t.take(h), &a);
    EXPECT_EQ(t.get_pinned(h, accept), nullptr);
    EXPECT_EQ(pins, 2);
}

} // namespace

namespace {

// Runs `readers` threads, each calling read(its number) over and over, while write() runs on
// a thread of its own; the readers stop once write() has returned.
template <typename Read, typename Write> void readers_race_writer(int readers, Read read, Write write) {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            while (!done.load()) read(r);
        });
    std::thread writer([&] {
        write();
        done = true;
    });
    writer.join();
    for (auto &t : threads) t.join();
}

} // namespace

namespace {

// Look-ups take no lock: while one thread takes handles and reuses their slots for other
// objects (new chunks being made too), look-ups of the old handles from other threads find
// their own object or nothing, never the object of a later handle in the same slot.
TEST(JavaHandles, LockFreeLookUpsNeverSeeAnotherGenerationsObject) {
    HandleTable t;
    constexpr int kReaders = 4, kRounds = 20000;
    constexpr size_t kLive = 64;
    static int objects[2 * kLive];
    std::vector<std::atomic<int64_t>> handles(kLive);
    std::vector<std::atomic<int>> owner(kLive);
    for (size_t i = 0; i < kLive; ++i) {
        handles[i] = t.add(&objects[i], i % 2 == 0);
        owner[i] = static_cast<int>(i);
    }
    std::atomic<int> wrong{0};
    std::vector<size_t> next(kReaders);
    for (int r = 0; r < kReaders; ++r) next[static_cast<size_t>(r)] = static_cast<size_t>(r);
    const auto read = [&](int r) {
        size_t &i = next[static_cast<size_t>(r)];
        i = (i + 7) % kLive;
        const int64_t h = handles[i].load();
        void *got = t.get(h);
        void *pinned = t.get_pinned(h, [](void *) { return true; });
        // Through `h` only this index's objects (the two the writer swaps) can be found,
        // never the other object the writer puts into the emptied slot.
        for (void *p : {got, pinned})
            if (p && p != &objects[i] && p != &objects[i + kLive]) ++wrong;
    };
    readers_race_writer(kReaders, read, [&] {
        std::vector<int64_t> extra;
        for (int round = 0; round < kRounds; ++round) {
            const size_t i = static_cast<size_t>(round) % kLive;
            const int64_t old = handles[i].load();
            if (t.take(old) == nullptr) ++wrong;
            // Another slot's object takes the emptied slot, then this index's next object.
            const int64_t other = t.add(&objects[(i + 1) % kLive + kLive]);
            const int now = owner[i].load() == static_cast<int>(i) ? static_cast<int>(i + kLive) : static_cast<int>(i);
            const int64_t fresh = t.add(&objects[static_cast<size_t>(now)], round % 3 == 0);
            if (t.get(old) != nullptr) ++wrong;
            owner[i] = now;
            handles[i] = fresh;
            if (t.take(other) == nullptr) ++wrong;
            // Grow the table now and then, so that look-ups meet chunks being made.
            if (round % 64 == 0)
                for (int k = 0; k < 256; ++k) extra.push_back(t.add(&objects[0]));
        }
        for (int64_t h : extra) t.take(h);
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.size(), kLive);
}

} // namespace

namespace {

// A counted handle's pin runs while the handle still holds its reference: a take that
// races the look-up returns (and its caller gives the reference back) only after every
// pin that saw the handle live is done. The pin stands in for taking a reference: it
// finds the object still held and stays inside a while, so a take that did not wait would
// let the taker "give the reference back" in the middle of it.
TEST(JavaHandles, TakeWaitsForAPinThatSawTheHandleLive) {
    HandleTable t;
    struct Counted {
        std::atomic<bool> held{true};
    };
    constexpr int kRounds = 300;
    static std::atomic<int> wrong;
    wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        static Counted object;
        object.held = true;
        const int64_t h = t.add(&object, true);
        std::atomic<bool> go{false};
        std::thread reader([&] {
            while (!go.load()) std::this_thread::yield();
            t.get_pinned(h, [](void *p) {
                auto *o = static_cast<Counted *>(p);
                for (int i = 0; i < 200; ++i) {
                    if (!o->held.load()) ++wrong;
                    std::this_thread::yield();
                }
                return true;
            });
        });
        go = true;
        // Give the reader a moment to reach its pin on some rounds, none on others.
        for (int i = 0; i < round % 7; ++i) std::this_thread::yield();
        bool counted = false;
        if (t.take(h, &counted) != &object || !counted) ++wrong;
        object.held = false; // the handle's reference given back
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.size(), 0u);
}

} // namespace

namespace {

// A handle that the proxies of one object share: no proxy's take ends it, only the end of
// its object (take_shared with that object); the other kinds are never taken that way.
TEST(JavaHandles, SharedHandlesEndOnlyWithTheirObject) {
    HandleTable t;
    int a = 1, b = 2, c = 3;
    const int64_t shared = t.add_shared(&a);
    ASSERT_NE(shared, 0);
    EXPECT_EQ(t.add_shared(nullptr), 0);
    EXPECT_EQ(t.get(shared), &a);
    EXPECT_EQ(t.get_pinned(shared, [](void *) { return true; }), &a) << "pinned as a handle without a reference";
    EXPECT_TRUE(t.shared(shared));
    EXPECT_TRUE(t.shared_of(shared, &a));
    EXPECT_FALSE(t.shared_of(shared, &b));
    bool counted = true;
    EXPECT_EQ(t.take(shared, &counted), nullptr) << "a proxy's give-up leaves a shared handle";
    EXPECT_FALSE(counted);
    EXPECT_EQ(t.get(shared), &a);
    EXPECT_FALSE(t.take_shared(shared, &b)) << "another object's end leaves it";
    EXPECT_EQ(t.size(), 1u);
    EXPECT_TRUE(t.take_shared(shared, &a));
    EXPECT_EQ(t.get(shared), nullptr);
    EXPECT_FALSE(t.shared(shared));
    EXPECT_FALSE(t.shared_of(shared, &a));
    EXPECT_FALSE(t.take_shared(shared, &a)) << "a second end takes nothing";
    EXPECT_EQ(t.size(), 0u);
    // Handles of a proxy each, counted or not, are not shared: an object's end leaves them,
    // and a shared handle's emptied slot reused for one is not shared either.
    struct Case {
        bool counted;
        int *object;
    } cases[] = {{false, &b}, {true, &c}};
    for (const Case &k : cases) {
        const int64_t own = t.add(k.object, k.counted);
        EXPECT_EQ(own & 0xffffffff, shared & 0xffffffff) << "the emptied slot is reused";
        EXPECT_FALSE(t.shared(own));
        EXPECT_FALSE(t.shared_of(own, k.object));
        EXPECT_FALSE(t.take_shared(own, k.object));
        EXPECT_FALSE(t.shared_of(shared, k.object)) << "the old shared handle names nothing";
        EXPECT_EQ(t.take(own, &counted), k.object);
        EXPECT_EQ(counted, k.counted);
    }
    EXPECT_EQ(t.size(), 0u);
}

// A shared handle's lock-free check names its own object or nothing: while one thread ends
// shared handles and reuses their slots for other objects' shared handles, checks of the
// old handles never report the slot's later object.
TEST(JavaHandles, LockFreeSharedChecksNeverSeeAnotherGenerationsObject) {
    HandleTable t;
    constexpr int kReaders = 4, kRounds = 20000;
    constexpr size_t kLive = 32;
    static int objects[2 * kLive];
    std::vector<std::atomic<int64_t>> handles(kLive);
    for (size_t i = 0; i < kLive; ++i) handles[i] = t.add_shared(&objects[i]);
    std::atomic<int> wrong{0};
    std::vector<size_t> next(kReaders);
    for (int r = 0; r < kReaders; ++r) next[static_cast<size_t>(r)] = static_cast<size_t>(r);
    const auto read = [&](int r) {
        size_t &i = next[static_cast<size_t>(r)];
        i = (i + 5) % kLive;
        const int64_t h = handles[i].load();
        // `h` was made for objects[i]: the other object of the pair never owns it.
        if (t.shared_of(h, &objects[i + kLive])) ++wrong;
    };
    readers_race_writer(kReaders, read, [&] {
        for (int round = 0; round < kRounds; ++round) {
            const size_t i = static_cast<size_t>(round) % kLive;
            const int64_t old = handles[i].load();
            if (!t.take_shared(old, &objects[i])) ++wrong;
            // The emptied slot's next shared handle is the pair's other object's, then this
            // index's own again.
            const int64_t other = t.add_shared(&objects[i + kLive]);
            const int64_t fresh = t.add_shared(&objects[i]);
            handles[i] = fresh;
            if (!t.take_shared(other, &objects[i + kLive])) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.size(), kLive);
}

} // namespace

namespace {

// What a hold gives back, counted per object: the handle's reference goes back exactly once,
// never while a hold of it remains.
struct HeldObject {
    std::atomic<bool> referenced{true};
    std::atomic<int> givenBack{0};
};
void give_back(void *p) {
    auto *o = static_cast<HeldObject *>(p);
    o->referenced = false;
    ++o->givenBack;
}
bool no_pin(void *) { return false; }
bool holdable(void *) { return true; }

// The ways a hold ends: `unhold`, or (a Java native's frame) one taken from the hold's count
// word by its holder, with `settle` when that leaves exactly kOwed there, or (the frame's
// hold made alone) a plain store of 0 into the word, with `settle_alone` when the take's
// flag is set, or a hold made alone ended by `unhold_alone` (the frame's way before its
// proxy gives the handle up).
enum class HoldEnd { Unhold, CountWord, Alone, UnholdAlone };
const char *name_of(HoldEnd how) {
    switch (how) {
    case HoldEnd::Unhold: return "ended by unhold";
    case HoldEnd::CountWord: return "ended from the count word";
    case HoldEnd::Alone: return "made alone";
    case HoldEnd::UnholdAlone: return "made alone, ended by unhold_alone";
    }
    return "";
}
bool made_alone(HoldEnd how) { return how == HoldEnd::Alone || how == HoldEnd::UnholdAlone; }
// A hold as the way `how` makes it: one made alone asks for it (the frame's way).
void *hold_as(HandleTable &t, int64_t h, HoldEnd how, bool *held, std::atomic<uint32_t> **word,
              std::atomic<bool> **alone, bool (*pin)(void *) = &no_pin) {
    return t.hold(h, pin, &holdable, &give_back, held, word, made_alone(how) ? alone : nullptr);
}
void end_hold(HandleTable &t, int64_t h, std::atomic<uint32_t> *word, HoldEnd how, std::atomic<bool> *alone = nullptr) {
    if (how == HoldEnd::Unhold) {
        t.unhold(h, &give_back);
        return;
    }
    if (how == HoldEnd::UnholdAlone && alone) {
        t.unhold_alone(h, &give_back);
        return;
    }
    ASSERT_NE(word, nullptr) << "a hold answers its count word";
    if (how == HoldEnd::Alone && alone) {
        word->store(0, std::memory_order_release);
        if (alone->load(std::memory_order_acquire)) t.settle_alone(h, &give_back);
        return;
    }
    if (word->fetch_sub(1, std::memory_order_acq_rel) - 1 == HandleTable::kOwed) t.settle(h, &give_back);
}

// A take of a held handle does not wait for the hold (a call that holds its proxy's handle
// may give the proxy up itself, from a listener, and would otherwise wait for itself): it
// leaves the handle's reference to the last hold, whose end gives it back, and only then
// does the slot serve another handle. Handles that hold no reference are pinned instead.
TEST(JavaHandles, ATakeOfAHeldHandleLeavesItsReferenceToTheLastHold) {
    struct Case {
        const char *what;
        int holds;         // holds made before the take
        int holdsAfter;    // made after it: none is given the object
        bool takenBefore;  // the take comes before every hold
    };
    const Case cases[] = {
        {"one hold, taken by its holder", 1, 0, false},
        {"two holds", 2, 0, false},
        {"a hold tried after the take", 1, 1, false},
        {"no hold", 0, 0, false},
        {"only holds tried after the take", 0, 2, true},
    };
    for (const HoldEnd how : {HoldEnd::Unhold, HoldEnd::CountWord, HoldEnd::Alone, HoldEnd::UnholdAlone})
    for (const Case &c : cases) {
        // A handle is held alone by one call at a time (a second call is pinned, below).
        if (made_alone(how) && c.holds > 1) continue;
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(name_of(how));
        HandleTable t;
        ASSERT_TRUE(t.alone_holds()) << "this process cannot register for expedited membarrier fences";
        HeldObject object;
        const int64_t h = t.add(&object, true);
        bool held = false;
        std::atomic<uint32_t> *word = nullptr;
        std::atomic<bool> *alone = nullptr;
        for (int i = 0; i < c.holds; ++i) {
            ASSERT_EQ(hold_as(t, h, how, &held, &word, &alone), &object);
            EXPECT_TRUE(held);
            EXPECT_EQ(alone != nullptr, made_alone(how)) << "a hold is made alone only when asked";
        }
        // On a thread of its own, so that a take that waited for the holds fails here
        // instead of hanging (its holds are then ended, so that it returns).
        bool counted = true;
        void *taken = nullptr;
        std::atomic<bool> done{false};
        std::thread taker([&] {
            taken = t.take(h, &counted);
            done = true;
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        if (!done) {
            ADD_FAILURE() << "the take waited for the holds";
            for (int i = 0; i < c.holds; ++i) end_hold(t, h, word, how, alone);
            taker.join();
            continue;
        }
        taker.join();
        EXPECT_EQ(taken, &object);
        EXPECT_EQ(counted, c.holds == 0) << "the taker gives the reference back only when nothing holds it";
        if (counted) give_back(&object);
        EXPECT_EQ(t.size(), 0u);
        for (int i = 0; i < c.holdsAfter; ++i) {
            std::atomic<uint32_t> sentinel{0};
            std::atomic<uint32_t> *none = &sentinel;
            std::atomic<bool> flag{false};
            std::atomic<bool> *noFlag = &flag;
            EXPECT_EQ(hold_as(t, h, how, &held, &none, &noFlag), nullptr);
            EXPECT_FALSE(held);
            EXPECT_EQ(none, nullptr) << "no count word without a hold";
            if (made_alone(how)) {
                EXPECT_EQ(noFlag, nullptr) << "no flag without a hold";
            }
        }
        int other = 0;
        for (int i = 0; i < c.holds; ++i) {
            EXPECT_TRUE(object.referenced) << "given back while held";
            const int64_t next = t.add(&other);
            EXPECT_NE(next & 0xffffffff, h & 0xffffffff) << "the slot served another handle while held";
            t.take(next);
            end_hold(t, h, word, how, alone);
        }
        EXPECT_FALSE(object.referenced);
        EXPECT_EQ(object.givenBack.load(), 1);
        EXPECT_EQ(t.add(&other) & 0xffffffff, h & 0xffffffff) << "the slot serves again once let go";
    }
    // While a call holds a handle alone, another hold of it is a pin (its count word is not
    // the other's to change); once that call's hold ended, the next is made alone again.
    {
        HandleTable t;
        HeldObject object;
        const int64_t h = t.add(&object, true);
        bool held = false;
        std::atomic<uint32_t> *word = nullptr;
        std::atomic<bool> *alone = nullptr;
        ASSERT_EQ(hold_as(t, h, HoldEnd::Alone, &held, &word, &alone), &object);
        ASSERT_NE(alone, nullptr);
        static int secondPins;
        secondPins = 0;
        const auto counting_pin = [](void *) { return ++secondPins > 0; };
        for (const HoldEnd second : {HoldEnd::Alone, HoldEnd::CountWord}) {
            SCOPED_TRACE(name_of(second));
            bool held2 = true;
            std::atomic<uint32_t> *word2 = nullptr;
            std::atomic<bool> *alone2 = nullptr;
            EXPECT_EQ(hold_as(t, h, second, &held2, &word2, &alone2, +counting_pin), &object);
            EXPECT_FALSE(held2) << "pinned, not held";
            EXPECT_EQ(alone2, nullptr);
        }
        EXPECT_EQ(secondPins, 2);
        end_hold(t, h, word, HoldEnd::Alone, alone);
        std::atomic<bool> *again = nullptr;
        ASSERT_EQ(hold_as(t, h, HoldEnd::Alone, &held, &word, &again), &object);
        EXPECT_NE(again, nullptr) << "held alone again";
        end_hold(t, h, word, HoldEnd::Alone, again);
        bool counted = false;
        EXPECT_EQ(t.take(h, &counted), &object);
        EXPECT_TRUE(counted);
    }
    // A handle that holds no reference is pinned, not held.
    HandleTable t;
    int plain = 0;
    const int64_t h = t.add(&plain);
    bool held = true;
    EXPECT_EQ(t.hold(h, [](void *) { return true; }, &holdable, &give_back, &held), &plain);
    EXPECT_FALSE(held);
    EXPECT_EQ(t.hold(h, &no_pin, &holdable, &give_back, &held), nullptr) << "the pin refused";
    EXPECT_EQ(t.hold(0, [](void *) { return true; }, &holdable, &give_back, &held), nullptr);
    // A counted handle whose object `holdable` refuses is pinned, and a take waits for
    // that pin as for any other (the handle's reference then goes back through the taker).
    HeldObject refused;
    const int64_t r = t.add(&refused, true);
    static int pins;
    pins = 0;
    EXPECT_EQ(t.hold(r, [](void *) { return ++pins > 0; }, [](void *) { return false; }, &give_back, &held),
              &refused);
    EXPECT_FALSE(held);
    EXPECT_EQ(pins, 1);
    bool counted = false;
    EXPECT_EQ(t.take(r, &counted), &refused);
    EXPECT_TRUE(counted) << "nothing holds it: the taker gives the reference back";
    EXPECT_EQ(refused.givenBack.load(), 0);
}

// Holds racing takes and reuses of their slots: an object is never given back while a hold
// that found it is in place, and each handle's reference goes back exactly once, by the
// taker or by the last hold, however the two interleave (holds of an old handle included,
// still counting in the slot while it serves the next one).
TEST(JavaHandles, HoldsRacingTakesGiveEachReferenceBackOnceAndNeverWhileHeld) {
    HandleTable t;
    ASSERT_TRUE(t.alone_holds()) << "this process cannot register for expedited membarrier fences";
    constexpr int kReaders = 6, kRounds = 20000;
    constexpr size_t kLive = 8;
    static HeldObject objects[kRounds];
    std::vector<std::atomic<int64_t>> handles(kLive);
    std::vector<std::atomic<int>> round_of(kLive);
    for (size_t i = 0; i < kLive; ++i) {
        objects[i].referenced = true;
        objects[i].givenBack = 0;
        handles[i] = t.add(&objects[i], true);
        round_of[i] = static_cast<int>(i);
    }
    std::atomic<int> wrong{0};
    std::vector<size_t> next(kReaders);
    for (int r = 0; r < kReaders; ++r) next[static_cast<size_t>(r)] = static_cast<size_t>(r);
    const auto read = [&](int r) {
        size_t &i = next[static_cast<size_t>(r)];
        i = (i + 3) % kLive;
        const int64_t h = handles[i].load();
        bool held = false;
        std::atomic<uint32_t> *word = nullptr;
        std::atomic<bool> *alone = nullptr;
        // The readers make and end their holds each way in turn, a Java native's frame's
        // among them (a hold asked alone while another is alone is a pin, which refuses here).
        constexpr HoldEnd kWays[] = {HoldEnd::Unhold, HoldEnd::CountWord, HoldEnd::Alone, HoldEnd::UnholdAlone};
        const HoldEnd how = kWays[r % 4];
        auto *o = static_cast<HeldObject *>(hold_as(t, h, how, &held, &word, &alone));
        if (!o) return;
        for (int k = 0; k < 3; ++k) {
            if (!o->referenced.load()) ++wrong;
            std::this_thread::yield();
        }
        end_hold(t, h, word, alone ? how : made_alone(how) ? HoldEnd::CountWord : how, alone);
    };
    readers_race_writer(kReaders, read, [&] {
        for (int round = static_cast<int>(kLive); round < kRounds; ++round) {
            const size_t i = static_cast<size_t>(round) % kLive;
            bool counted = false;
            void *taken = t.take(handles[i].load(), &counted);
            if (taken != &objects[round_of[i].load()]) ++wrong;
            if (counted) give_back(taken);
            HeldObject &fresh = objects[round];
            fresh.referenced = true;
            fresh.givenBack = 0;
            round_of[i] = round;
            handles[i] = t.add(&fresh, true);
        }
    });
    for (size_t i = 0; i < kLive; ++i) {
        bool counted = false;
        void *taken = t.take(handles[i].load(), &counted);
        if (counted) give_back(taken);
    }
    for (int round = 0; round < kRounds; ++round)
        if (objects[round].givenBack.load() != 1) ++wrong;
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.size(), 0u);
}

} // namespace
