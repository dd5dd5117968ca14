// Lists and hash lists: keys, positions, options, sorted order, cursors, entry locks
// across threads, deferred destruction and the registry of global lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "containers/lists.h"
#include "core_report.h"
#include "tamberly/cp_string.h"

using namespace tb::core;

// Counted fault injection for the tests of this program: while t_fail_at is not negative,
// the allocation it counts down to (0: the next one) fails as if memory ran out (throwing,
// or null from the forms that do not throw). Every form of new and delete is replaced, so
// that a block is always freed by the allocator that made it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // the replacements pair malloc with free
#endif
namespace {
// The count is per thread, so arming it leaves the other threads' allocations alone. A value of 2
// lets two allocations through, fails the third and ends at -1, so each arming causes one failure
// at most.
thread_local long t_fail_at = -1;
// Stays set until a test clears it. It tells an allocation that was made to fail from a count that
// did not run out.
thread_local bool t_failed = false;
} // namespace

// A request for zero bytes asks malloc for one, since malloc(0) may return null and this form of
// new must not. A real shortage throws just as the injected one does.
void *operator new(std::size_t n) {
    if (t_fail_at >= 0 && t_fail_at-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Uses the same countdown as the throwing form, but reports failure by a null result because it is
// noexcept.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    if (t_fail_at >= 0 && t_fail_at-- == 0) {
        t_failed = true;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}
// The array forms go through the scalar ones, so one array request counts as one allocation and
// the countdown sits in two places only.
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new[](std::size_t n, const std::nothrow_t &tag) noexcept { return operator new(n, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Guards g_records and g_freed. The error sink and the free callback run on whichever thread makes
// the list call, so the tests with worker threads append to them concurrently.
std::mutex g_lock;
// Errors in the order they were reported, kept until clear_records().
std::vector<ErrorRecordArgs> g_records;
std::vector<intptr_t> g_freed;  // values handed to the recording free callback

// Installed as the error sink by SetUp(). It stores a copy of the record, which messages() later
// reduces to its number.
void capture(const ErrorRecordArgs &r) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_records.push_back(r);
}

// The list values in these tests are plain numbers, so nothing is released here. The order of
// g_freed is the order in which the lists gave the values up.
void record_free(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_freed.push_back(value);
}

// Returns a copy made under the lock, so a comparison in a test neither holds the lock nor sees
// the vector change.
std::vector<intptr_t> freed() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_freed;
}

// Reduces the captured records to their message numbers, in order, so that a test can compare the
// whole sequence and notice an extra error as well as an absent one.
std::vector<int32_t> messages() {
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<int32_t> out;
    for (const auto &r : g_records) out.push_back(r.message);
    return out;
}

// Tests with several cases call this between them, since they compare the complete contents and
// leftovers of one case would fail the next.
void clear_records() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_records.clear();
    g_freed.clear();
}

class ListTest : public ::testing::Test {
protected:
    // The vectors are globals that outlive a test, so they are emptied before the sink can add to
    // them.
    void SetUp() override {
        clear_records();
        set_error_sink(capture);
    }
    // The global lists go first, while the sink is still installed. A test that stops early at an
    // ASSERT thus does not leave its id registered for the next one.
    void TearDown() override {
        ZULShutdownGlobalLists();
        set_error_sink(nullptr);
    }

    // Id 0 makes a list without a global id, which is then named by its pointer with 0 in the id
    // argument of each call. Keys may be strings or numbers, although the hash callback is the one
    // named for strings.
    static ZULList *hash_list(ZULFreeFuncW free_fn = record_free) {
        return ZULCreateHashW(0, free_fn, ZULStringKeyHashW);
    }
    static ZULList *seq_list(ZULFreeFuncW free_fn = record_free) { return ZULCreateW(0, free_fn); }

    // Values of a sequential list in position order.
    static std::vector<intptr_t> values(ZULList *l) {
        // Positions that answer with a nonzero status are left out of the result, so it can be
        // shorter than the reported size.
        std::vector<intptr_t> out;
        int32_t n = 0;
        ZULGetSize(l, 0, &n);
        for (int32_t i = 0; i < n; ++i) {
            intptr_t v = 0;
            // The lock starts as null in each round and is released after failed reads too, so no
            // entry stays locked between positions.
            ZULEntryLock lock = nullptr;
            if (ZULGet(l, 0, i, &v, &lock) == 0) out.push_back(v);
            ZULReleaseEntryLock(l, 0, &lock);
        }
        return out;
    }

    // Values of a hash list in list order, walked forward with a fresh cursor.
    static std::vector<intptr_t> walk(ZULList *l) {
        // The walk stops at the first nonzero status. The cursor is released afterwards even if no
        // entry was found, because the first step creates one on an empty list too.
        std::vector<intptr_t> out;
        ZULCursor *c = nullptr;
        intptr_t v = 0;
        ZULEntryLock lock = nullptr;
        while (ZULGetNextW(l, 0, &c, nullptr, nullptr, &v, &lock) == 0) {
            out.push_back(v);
            ZULReleaseEntryLock(l, 0, &lock);
        }
        ZULReleaseCursor(l, 0, &c);
        return out;
    }

    // Releases the entry before returning, so the value is a snapshot that another thread may
    // already have replaced. The status is saved first, which keeps the result of the release from
    // hiding it.
    static int16_t get(ZULList *l, const TBWChar *key, intptr_t number, intptr_t *v) {
        ZULEntryLock lock = nullptr;
        int16_t st = ZULGetByKey(l, 0, key, number, v, &lock);
        ZULReleaseEntryLock(l, 0, &lock);
        return st;
    }
};

TEST_F(ListTest, HashListFindsStringAndNumericKeysByTheirOwnKind) {
    ZULList *l = hash_list();
    ASSERT_NE(l, nullptr);
    struct Key {
        const TBWChar *s;
        intptr_t n;
        intptr_t v;
    };
    // A string key carries the number 0 and a numeric key a null string. The empty string counts
    // as a string key, and u"7" (value 9) must stay apart from the number 7 (value 5).
    const Key keys[] = {
        {u"alpha", 0, 1},   {u"Grüße", 0, 2},           {u"日本語", 0, 3},
        {u"", 0, 4},        {nullptr, 7, 5},            {nullptr, INTPTR_MAX - 3, 6},
        {nullptr, -8, 7},   {nullptr, INTPTR_MIN + 1, 8}, {u"7", 0, 9},
    };
    // All keys go in before the first lookup. If two of them were taken for the same key, the
    // later value would show up under the earlier one.
    for (const Key &k : keys) ASSERT_EQ(ZULSetByKey(l, 0, k.s, k.n, k.v, nullptr), 0);
    for (const Key &k : keys) {
        intptr_t v = 0;
        EXPECT_EQ(get(l, k.s, k.n, &v), 0);
        EXPECT_EQ(v, k.v);
    }
    // The misses lie close to stored keys: the number 8 where -8 exists, and ALPHA where only
    // alpha does.
    intptr_t v = 0;
    EXPECT_EQ(get(l, u"beta", 0, &v), ZUL_NO_ENTRY);
    EXPECT_EQ(get(l, nullptr, 8, &v), ZUL_NO_ENTRY);
    EXPECT_EQ(get(l, u"ALPHA", 0, &v), ZUL_NO_ENTRY);
    EXPECT_TRUE(messages().empty()) << "absent keys are answers, not errors";
    ZULDestroyList(l, 0);
}

// Many keys, skewed lookups (reordering by hits) and destructions: every remaining key
// is still found through the probe, the chain walk and the index alike.
TEST_F(ListTest, ManyKeysSurviveReorderingAndDestruction) {
    // Mode 1 demands a place for the entry lock in ZULGetByKey, while mode 3 is used here with
    // null in its stead. The lookups below choose the argument by mode.
    for (int32_t threadsafe : {1, 3}) {
        ZULList *l = hash_list(nullptr);
        ASSERT_EQ(ZULSetOption(l, 0, u"threadsafe", threadsafe), 0);
        const int n = 300;
        std::map<std::u16string, intptr_t> expect;
        for (int i = 0; i < n; ++i) {
            std::u16string key;
            // Widening char by char is enough because the generated keys are plain ASCII.
            for (char ch : "key" + std::to_string(i)) key.push_back(static_cast<char16_t>(ch));
            ASSERT_EQ(ZULSetByKey(l, 0, key.c_str(), 0, i, nullptr), 0);
            // Numbers start at 1000, since a null string with the number 0 is refused as no key.
            // The values are negated so that a numeric entry mistaken for the string entry of the
            // same i is noticed, except at i = 0.
            ASSERT_EQ(ZULSetByKey(l, 0, nullptr, 1000 + i, -i, nullptr), 0);
            expect[key] = i;
        }
        for (int round = 0; round < 5; ++round) {
            // The stride depends on i, so the walk visits 0, 1, 3, 7, 8, 10, 14 and so on. Each of
            // the five rounds hits the same subset and skips the rest, which is what skews the hit
            // counts.
            for (int i = 0; i < n; i += 1 + (i % 7)) {
                intptr_t v;
                ZULEntryLock lock = nullptr;
                ASSERT_EQ(ZULGetByKey(l, 0, nullptr, 1000 + i, &v, threadsafe == 1 ? &lock : nullptr), 0);
                EXPECT_EQ(v, -i);
                ZULReleaseEntryLock(l, 0, &lock);
            }
        }
        // Takes out every third numeric key, 1000, 1003 up to 1297, while all string keys stay.
        for (int i = 0; i < n; i += 3) ASSERT_EQ(ZULDestroyByKey(l, 0, nullptr, 1000 + i), 0);
        for (int i = 0; i < n; ++i) {
            intptr_t v = 0;
            ZULEntryLock lock = nullptr;
            int16_t st = ZULGetByKey(l, 0, nullptr, 1000 + i, &v, threadsafe == 1 ? &lock : nullptr);
            ZULReleaseEntryLock(l, 0, &lock);
            EXPECT_EQ(st, i % 3 == 0 ? ZUL_NO_ENTRY : 0) << i;
        }
        for (const auto &[key, value] : expect) {
            intptr_t v = 0;
            ZULEntryLock lock = nullptr;
            ASSERT_EQ(ZULGetByKey(l, 0, key.c_str(), 0, &v, threadsafe == 1 ? &lock : nullptr), 0);
            ZULReleaseEntryLock(l, 0, &lock);
            EXPECT_EQ(v, value);
        }
        int32_t size = 0;
        ZULGetSize(l, 0, &size);
        // With n = 300 there are 600 entries, and (300 + 2) / 3 = 100 were destroyed, which leaves
        // 500. The rounding up counts i = 0.
        EXPECT_EQ(size, n + n - (n + 2) / 3);
        ZULDestroyList(l, 0);
    }
}

TEST_F(ListTest, SetByKeyReplacesFreesOldValueAndAdvancesSeed) {
    ZULList *l = hash_list();
    // The seeds are compared for difference only, so the test does not depend on the starting
    // value or the step.
    uint32_t seed0 = 0, seed1 = 0, seed2 = 0;
    ZULGetChangeSeed(l, 0, &seed0);
    ASSERT_EQ(ZULSetByKey(l, 0, u"k", 0, 10, nullptr), 0);
    ZULGetChangeSeed(l, 0, &seed1);
    ASSERT_EQ(ZULSetByKey(l, 0, u"k", 0, 20, nullptr), 0);
    ZULGetChangeSeed(l, 0, &seed2);
    EXPECT_NE(seed0, seed1);
    EXPECT_NE(seed1, seed2);
    // Replacing 10 by 20 frees the old value at once, because no one holds a lock on the entry.
    // The 20 is freed when the list goes.
    EXPECT_EQ(freed(), std::vector<intptr_t>{10});
    int32_t size = 0;
    ZULGetSize(l, 0, &size);
    EXPECT_EQ(size, 1);
    intptr_t v = 0;
    EXPECT_EQ(get(l, u"k", 0, &v), 0);
    EXPECT_EQ(v, 20);
    ZULDestroyList(l, 0);
    EXPECT_EQ(freed(), (std::vector<intptr_t>{10, 20}));
}

TEST_F(ListTest, OperationsRefuseTheWrongListKindAndBadNaming) {
    ZULList *h = hash_list();
    ZULList *s = seq_list();
    intptr_t v;
    ZULEntryLock lock = nullptr;
    ZULCursor *c = nullptr;
    // The calls are stored as lambdas so that each runs inside the loop, after the records of the
    // previous one were cleared.
    const std::pair<const char *, std::function<int16_t()>> calls[] = {
        {"get by key on sequential", [&] { return ZULGetByKey(s, 0, u"k", 0, &v, &lock); }},
        {"set by key on sequential", [&] { return ZULSetByKey(s, 0, u"k", 0, 1, nullptr); }},
        {"next on sequential", [&] { return ZULGetNextW(s, 0, &c, nullptr, nullptr, &v, &lock); }},
        {"get on hash", [&] { return ZULGet(h, 0, 0, &v, &lock); }},
        {"append on hash", [&] { return ZULAppend(h, 0, 1, nullptr); }},
        {"lock order on hash", [&] { return ZULLockOrder(h, 0); }},
        {"uniquevalue on hash", [&] { return ZULSetOption(h, 0, u"uniquevalue", 1); }},
        {"no list", [&] { return ZULAppend(nullptr, 0, 1, nullptr); }},
        {"pointer and id", [&] { return ZULAppend(s, 5, 1, nullptr); }},
        {"no key", [&] { return ZULSetByKey(h, 0, nullptr, 0, 1, nullptr); }},
        {"key both ways", [&] { return ZULSetByKey(h, 0, u"k", 3, 1, nullptr); }},
        {"negative index", [&] { return ZULGet(s, 0, -1, &v, &lock); }},
        {"insert past end", [&] { return ZULInsert(s, 0, 1, 1, nullptr); }},
        {"entry lock missing", [&] { return ZULGetByKey(h, 0, u"k", 0, &v, nullptr); }},
    };
    // Matched to the calls by position, so a new row needs an entry at the same place here. 1907
    // answers a hash list operation on a sequential list, 1932 the reverse, and 107 bad arguments,
    // such as both a pointer and an id or an insert at position 1 of an empty list.
    const int32_t expect[] = {1907, 1907, 1907, 1932, 1932, 1932, 1932, 107, 107, 107, 107, 107, 107, 107};
    int i = 0;
    for (const auto &[name, call] : calls) {
        clear_records();
        EXPECT_EQ(call(), -1) << name;
        // The exact vector demands one message per refused call, neither none nor two.
        EXPECT_EQ(messages(), std::vector<int32_t>{expect[i]}) << name;
        ++i;
    }
    // Nothing was changed and every list lock was given back: another thread can use them.
    std::thread([&] {
        // Starts at -1 so that a size of 0 is known to have been written by the call.
        int32_t n = -1;
        EXPECT_EQ(ZULGetSize(s, 0, &n), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(ZULAppend(s, 0, 1, nullptr), 0);
        EXPECT_EQ(ZULSetByKey(h, 0, u"k", 0, 1, nullptr), 0);
    }).join();
    ZULDestroyList(h, 0);
    ZULDestroyList(s, 0);
}

TEST_F(ListTest, SequentialPositions) {
    ZULList *l = seq_list();
    for (intptr_t v : {10, 20, 30}) ASSERT_EQ(ZULAppend(l, 0, v, nullptr), 0);
    // Inserting at 0 gives 5, 10, 20, 30. Position 4 then equals the size, which is allowed and
    // appends 40, and position 2 puts 15 in front of 20.
    ASSERT_EQ(ZULInsert(l, 0, 0, 5, nullptr), 0);
    ASSERT_EQ(ZULInsert(l, 0, 4, 40, nullptr), 0);
    ASSERT_EQ(ZULInsert(l, 0, 2, 15, nullptr), 0);
    EXPECT_EQ(values(l), (std::vector<intptr_t>{5, 10, 15, 20, 30, 40}));
    // Position 1 holds 10, so that is the value handed to the free callback.
    ASSERT_EQ(ZULSet(l, 0, 1, 11, nullptr), 0);
    EXPECT_EQ(freed(), std::vector<intptr_t>{10});
    // Removes the 5, and the later values move down by one position.
    ASSERT_EQ(ZULDestroy(l, 0, 0), 0);
    EXPECT_EQ(values(l), (std::vector<intptr_t>{11, 15, 20, 30, 40}));
    intptr_t v;
    ZULEntryLock lock = nullptr;
    // Five entries remain, so position 5 is just past the end. That is answered with ZUL_NO_ENTRY,
    // whereas a negative position is refused as an error.
    EXPECT_EQ(ZULGet(l, 0, 5, &v, &lock), ZUL_NO_ENTRY);
    EXPECT_EQ(ZULDestroy(l, 0, 5), ZUL_NO_ENTRY);
    // Growth past the initial capacity keeps the order.
    for (intptr_t i = 0; i < 50; ++i) ASSERT_EQ(ZULAppend(l, 0, 100 + i, nullptr), 0);
    auto all = values(l);
    // The 5 values left from above plus 50 appended ones. The last appended is 100 + 49 = 149.
    ASSERT_EQ(all.size(), 55u);
    EXPECT_EQ(all.back(), 149);
    ZULDestroyList(l, 0);
    EXPECT_EQ(freed().size(), 57u);  // 10 replaced, 5 destroyed, 55 at the end
}

TEST_F(ListTest, AutosortKeepsValuesInOrderUnlessAnEntryIsLocked) {
    ZULList *l = seq_list(nullptr);
    // The comparator is set before autosort is switched on, so the first append is already ordered
    // by value.
    ASSERT_EQ(ZULSetCompareFunctionW(l, 0, ZULPointerKeyCompareW), 0);
    ASSERT_EQ(ZULSetOption(l, 0, u"autosort", 1), 0);
    // Values far apart: a comparator by subtraction would wrap and misplace them.
    const intptr_t big = INTPTR_MAX - 1, small = INTPTR_MIN + 2;
    for (intptr_t v : {intptr_t(5), intptr_t(1), big, intptr_t(3), small, intptr_t(-1)})
        ASSERT_EQ(ZULAppend(l, 0, v, nullptr), 0);
    EXPECT_EQ(values(l), (std::vector<intptr_t>{small, -1, 1, 3, 5, big}));
    // Position 0 holds the smallest value. Its replacement 4 belongs between 3 and 5 and ends up
    // at position 3.
    ASSERT_EQ(ZULSet(l, 0, 0, 4, nullptr), 0);  // re-sorted into place
    EXPECT_EQ(values(l), (std::vector<intptr_t>{-1, 1, 3, 4, 5, big}));

    ZULEntryLock held = nullptr;
    intptr_t v;
    // Holding any entry, here the first one, suspends the ordered insert, so the 2 below goes to
    // the end instead of between 1 and 3.
    ASSERT_EQ(ZULGet(l, 0, 0, &v, &held), 0);
    ASSERT_EQ(ZULAppend(l, 0, 2, nullptr), 0);
    EXPECT_EQ(values(l).back(), 2) << "appended at the end while an entry lock is in use";
    // The release must come before the sort, which then moves the 2 into its place.
    ZULReleaseEntryLock(l, 0, &held);
    ASSERT_EQ(ZULSort(l, 0), 0);
    EXPECT_EQ(values(l), (std::vector<intptr_t>{-1, 1, 2, 3, 4, 5, big}));
    ZULDestroyList(l, 0);
}

TEST_F(ListTest, SortOrdersSequentialAndHashLists) {
    ZULList *s = seq_list(nullptr);
    // Holds the value 1 twice, so the sort must keep both equal entries.
    for (intptr_t v : {5, 1, 4, 1, 3}) ZULAppend(s, 0, v, nullptr);
    ASSERT_EQ(ZULSetCompareFunctionW(s, 0, ZULPointerKeyCompareW), 0);
    ASSERT_EQ(ZULSort(s, 0), 0);
    EXPECT_EQ(values(s), (std::vector<intptr_t>{1, 1, 3, 4, 5}));
    EXPECT_TRUE(messages().empty());
    ZULDestroyList(s, 0);

    // A hash list sorts without a comparator of its own, by key string. Each value is the index of
    // its key, so alpha, bravo, charlie, delta, echo reads back as 1, 3, 2, 0, 4.
    ZULList *h = hash_list(nullptr);
    const TBWChar *keys[] = {u"delta", u"alpha", u"charlie", u"bravo", u"echo"};
    for (intptr_t i = 0; i < 5; ++i) ZULSetByKey(h, 0, keys[i], 0, i, nullptr);
    ASSERT_EQ(ZULSort(h, 0), 0);  // default compare: key strings
    EXPECT_EQ(walk(h), (std::vector<intptr_t>{1, 3, 2, 0, 4}));
    ZULDestroyList(h, 0);
}

// Compares the values by their tens only, so 10 and 11 are equal (1 and 1) and 5 comes before both
// (0). The difference of the two tests gives -1, 0 or 1 without subtracting the values themselves.
int32_t compare_value_halves(ZULList *, const TBWChar *, intptr_t, intptr_t a, const TBWChar *,
                             intptr_t, intptr_t b) {
    return (a / 10 > b / 10) - (a / 10 < b / 10);
}

TEST_F(ListTest, HashSortPutsTheLaterHalfFirstOnEqualKeys) {
    ZULList *h = hash_list(nullptr);
    ZULSetCompareFunctionW(h, 0, compare_value_halves);
    // Values 10 and 11 compare equal; [10, 11] splits into [10] and [11].
    ZULSetByKey(h, 0, nullptr, 1, 10, nullptr);
    ZULSetByKey(h, 0, nullptr, 2, 11, nullptr);
    ZULSetByKey(h, 0, nullptr, 3, 5, nullptr);
    ASSERT_EQ(ZULSort(h, 0), 0);
    // A stable sort would give 5, 10, 11. Here 11 passes the equal 10, so callers cannot rely on
    // insertion order among equal entries.
    EXPECT_EQ(walk(h), (std::vector<intptr_t>{5, 11, 10}));
    ZULDestroyList(h, 0);
}

TEST_F(ListTest, UniqueValues) {
    ZULList *l = seq_list(nullptr);
    // Duplicates are judged by the comparator, so it is set before the option that needs it.
    ASSERT_EQ(ZULSetCompareFunctionW(l, 0, ZULPointerKeyCompareW), 0);
    ASSERT_EQ(ZULSetOption(l, 0, u"uniquevalue", 1), 0);
    ASSERT_EQ(ZULAppend(l, 0, 7, nullptr), 0);
    ASSERT_EQ(ZULAppend(l, 0, 8, nullptr), 0);
    // The refusal leaves the list as it was, and ZULInsert below applies the same rule as
    // ZULAppend.
    EXPECT_EQ(ZULAppend(l, 0, 7, nullptr), -1);
    EXPECT_EQ(messages(), std::vector<int32_t>{1949});
    EXPECT_EQ(ZULInsert(l, 0, 0, 8, nullptr), -1);

    // With the error switched off, adding a duplicate returns 0 and hands out the entry that is
    // already there. The unchanged seed and the unchanged values show that nothing was added.
    ASSERT_EQ(ZULSetOption(l, 0, u"uniquevalueerror", 0), 0);
    uint32_t before = 0, after = 0;
    ZULGetChangeSeed(l, 0, &before);
    ZULEntryLock lock = nullptr;
    ASSERT_EQ(ZULAppend(l, 0, 8, &lock), 0);
    ZULGetChangeSeed(l, 0, &after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(values(l), (std::vector<intptr_t>{7, 8}));
    // The handed-out lock is the existing entry's: another thread cannot take it.
    std::thread([&] {
        intptr_t v;
        ZULEntryLock other = nullptr;
        ZULList *list = l;
        EXPECT_EQ(ZULGet(list, 0, 0, &v, &other), 0);
        ZULReleaseEntryLock(list, 0, &other);
    }).join();
    ASSERT_NE(lock, nullptr);
    // A successful release also sets the caller's lock variable back to null.
    EXPECT_EQ(ZULReleaseEntryLock(l, 0, &lock), 0);
    EXPECT_EQ(lock, nullptr);
    ZULDestroyList(l, 0);
}

TEST_F(ListTest, Options) {
    ZULList *l = hash_list();
    // Each mode is read back after it is set, and the last round returns to 1 from 3, so switching
    // down is covered too.
    for (int32_t ts : {0, 1, 2, 3, 1}) {
        ASSERT_EQ(ZULSetOption(l, 0, u"threadsafe", ts), 0);
        int32_t got = -1;
        ASSERT_EQ(ZULGetOption(l, 0, u"threadsafe", &got), 0);
        EXPECT_EQ(got, ts);
    }
    struct Case {
        const TBWChar *name;
        int32_t value;
        int32_t message;
    };
    // A known option with a value out of range gives 1931, and an unknown name gives 1930.
    const Case bad[] = {{u"threadsafe", 7, 1931}, {u"autosort", 2, 1931}, {u"colour", 1, 1930}};
    for (const Case &c : bad) {
        clear_records();
        EXPECT_EQ(ZULSetOption(l, 0, c.name, c.value), -1);
        EXPECT_EQ(messages(), std::vector<int32_t>{c.message});
    }
    // In mode 2 a caller may not ask for an entry lock, and in mode 0 below not for the list lock
    // either. Both are refused with 1908.
    ASSERT_EQ(ZULSetOption(l, 0, u"threadsafe", 2), 0);
    ZULEntryLock lock = nullptr;
    clear_records();
    EXPECT_EQ(ZULSetByKey(l, 0, u"k", 0, 1, &lock), -1);
    EXPECT_EQ(messages(), std::vector<int32_t>{1908});
    ASSERT_EQ(ZULSetOption(l, 0, u"threadsafe", 0), 0);
    clear_records();
    EXPECT_EQ(ZULLockList(l, 0), -1);
    EXPECT_EQ(messages(), std::vector<int32_t>{1908});
    ZULDestroyList(l, 0);
}

TEST_F(ListTest, CursorsWalkBothWaysAndSurviveDestruction) {
    ZULList *l = hash_list(nullptr);
    for (intptr_t i = 1; i <= 4; ++i) ZULSetByKey(l, 0, nullptr, i, i * 10, nullptr);
    EXPECT_EQ(walk(l), (std::vector<intptr_t>{10, 20, 30, 40}));

    ZULCursor *c = nullptr;
    intptr_t v = 0;
    ZULEntryLock lock = nullptr;
    // The status is kept before the release overwrites nothing but the lock. Letting go at each
    // step matters, because a held entry would postpone the destructions below.
    auto next = [&] {
        int16_t st = ZULGetNextW(l, 0, &c, nullptr, nullptr, &v, &lock);
        ZULReleaseEntryLock(l, 0, &lock);
        return st;
    };
    auto prev = [&] {
        int16_t st = ZULGetPreviousW(l, 0, &c, nullptr, nullptr, &v, &lock);
        ZULReleaseEntryLock(l, 0, &lock);
        return st;
    };
    ASSERT_EQ(next(), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(v, 20);
    // The cursor stands on 20 when its entry goes. The next step still reaches 30, and the step
    // back from there goes to 10, since 20 is no longer in the list.
    ASSERT_EQ(ZULDestroyByKey(l, 0, nullptr, 2), 0);  // the entry the cursor stands on
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(v, 30) << "the step after a destroyed entry yields its follower";
    ASSERT_EQ(prev(), 0);
    EXPECT_EQ(v, 10);
    // Two steps lead from 10 over 30 to 40.
    ASSERT_EQ(next(), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(v, 40);
    // Destroys the tail under the cursor, so there is no follower. The step reports the end, and
    // the one after it starts again at the head.
    ASSERT_EQ(ZULDestroyByKey(l, 0, nullptr, 4), 0);
    EXPECT_EQ(next(), ZUL_NO_ENTRY);
    ASSERT_EQ(next(), 0) << "a forward walk starts over after its end";
    EXPECT_EQ(v, 10);
    // The cursor is back on the first entry, so there is nothing before it. Unlike the forward
    // walk, a second step does not wrap to the other end.
    EXPECT_EQ(prev(), ZUL_NO_ENTRY);
    EXPECT_EQ(prev(), ZUL_NO_ENTRY) << "a backward walk stays ended";
    EXPECT_EQ(ZULReleaseCursor(l, 0, &c), 0);
    EXPECT_EQ(c, nullptr);

    // A backward walk from a new cursor starts at the tail.
    ASSERT_EQ(prev(), 0);
    EXPECT_EQ(v, 30);
    ZULReleaseCursor(l, 0, &c);

    // An empty list still leaves a cursor to release.
    ZULClear(l, 0);
    // The step finds nothing but still creates the cursor, so the caller must release it whatever
    // the status was.
    EXPECT_EQ(next(), ZUL_NO_ENTRY);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(ZULReleaseCursor(l, 0, &c), 0);
    // Releasing a cursor variable that is still null is refused rather than ignored.
    ZULCursor *stranger = nullptr;
    EXPECT_EQ(ZULReleaseCursor(l, 0, &stranger), -1);
    ZULDestroyList(l, 0);
}

TEST_F(ListTest, CursorKeyFormsAndTheirOwnership) {
    ZULList *l = hash_list(nullptr);
    ZULSetByKey(l, 0, u"größe", 0, 1, nullptr);
    ZULSetByKey(l, 0, nullptr, 42, 2, nullptr);

    // Narrow keys are kept per cursor: a second cursor's step leaves the first's intact.
    ZULCursor *a = nullptr;
    ZULCursor *b = nullptr;
    const char *ka = nullptr;
    const char *kb = nullptr;
    // Both cursors stop on the same entry, so this thread holds its lock twice. The second request
    // does not wait, and each lock is released on its own.
    ZULEntryLock la = nullptr, lb = nullptr;
    ASSERT_EQ(ZULGetNext(l, 0, &a, &ka, nullptr, nullptr, &la), 0);
    ASSERT_EQ(ZULGetNext(l, 0, &b, &kb, nullptr, nullptr, &lb), 0);
    ASSERT_NE(ka, nullptr);
    EXPECT_STREQ(ka, "größe");
    EXPECT_STREQ(kb, "größe");
    // Different addresses with equal text show that each cursor has its own copy of the key.
    EXPECT_NE(ka, kb);
    ZULReleaseEntryLock(l, 0, &la);
    ZULReleaseEntryLock(l, 0, &lb);
    // The second step of the first cursor reaches the numeric key 42, which sets the key pointer
    // to null rather than leaving the previous text in it.
    ASSERT_EQ(ZULGetNext(l, 0, &a, &ka, nullptr, nullptr, &la), 0);
    EXPECT_EQ(ka, nullptr) << "a numeric key has no narrow string";
    ZULReleaseEntryLock(l, 0, &la);
    EXPECT_EQ(ZULGetNext(l, 0, &a, nullptr, nullptr, nullptr, &la), -1) << "narrow key is required";
    ZULReleaseCursor(l, 0, &a);
    ZULReleaseCursor(l, 0, &b);

    // Ex forms hand out copies that the caller owns, also for numeric keys.
    ZULCursor *c = nullptr;
    std::vector<std::u16string> keys;
    TBWChar *k = nullptr;
    intptr_t number = 0;
    ZULEntryLock lock = nullptr;
    // Walks from the tail, so the numeric key comes first and yields an empty string, not null.
    // Each copy, the empty one included, goes back through cp_freeW before the next step
    // overwrites the pointer.
    while (ZULGetPreviousEx(l, 0, &c, &k, &number, nullptr, &lock) == 0) {
        ASSERT_NE(k, nullptr);
        keys.emplace_back(k);
        cp_freeW(k);
        ZULReleaseEntryLock(l, 0, &lock);
    }
    ZULReleaseCursor(l, 0, &c);
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"", u"größe"}));
    ZULDestroyList(l, 0);
}

TEST_F(ListTest, OrderLockKeepsPositionsUntilUnlocked) {
    ZULList *l = seq_list();
    for (intptr_t v : {1, 2, 3}) ZULAppend(l, 0, v, nullptr);
    // While the order is locked, a destroyed entry keeps its place, so the 2 is still found at
    // position 1 after the first entry is gone.
    ASSERT_EQ(ZULLockOrder(l, 0), 0);
    ASSERT_EQ(ZULDestroy(l, 0, 0), 0);
    intptr_t v = 0;
    ZULEntryLock lock = nullptr;
    EXPECT_EQ(ZULGet(l, 0, 0, &v, &lock), ZUL_NO_ENTRY);
    ASSERT_EQ(ZULGet(l, 0, 1, &v, &lock), 0);
    EXPECT_EQ(v, 2);
    ZULReleaseEntryLock(l, 0, &lock);
    // The value is not freed yet either. Unlocking the order removes the empty place and runs the
    // free callback.
    EXPECT_TRUE(freed().empty());
    ASSERT_EQ(ZULUnlockOrder(l, 0), 0);
    EXPECT_EQ(values(l), (std::vector<intptr_t>{2, 3}));
    EXPECT_EQ(freed(), std::vector<intptr_t>{1});
    ZULDestroyList(l, 0);
}

// Releasing the order lock compacts the array of a sequential list. An allocation that
// fails meanwhile (each one in turn, until a release meets none) leaves no entry doubled
// or lost, and the lock released.
TEST_F(ListTest, OrderLockReleaseSurvivesAFailingAllocation) {
    bool injected = true;
    // Round 0 fails the first allocation inside the unlock, round 1 the second, and so on. The
    // loop ends with the first round in which the unlock made too few allocations for the
    // countdown to run out.
    for (long failAt = 0; injected; ++failAt) {
        // A bound in case each round keeps meeting an allocation to fail, which would otherwise
        // loop without end.
        ASSERT_LT(failAt, 64);
        SCOPED_TRACE(failAt);
        clear_records();
        // Clearing the records keeps the capacity, and a round frees five values at most, so eight
        // places are enough.
        g_freed.reserve(8); // the free callback itself does not allocate
        ZULList *l = seq_list();
        for (intptr_t v : {1, 2, 3, 4, 5}) ASSERT_EQ(ZULAppend(l, 0, v, nullptr), 0);
        ASSERT_EQ(ZULLockOrder(l, 0), 0);
        // Positions do not shift under the order lock, so 1 and then 3 hit the values 2 and 4.
        // Without the lock the second call would hit the 5.
        ASSERT_EQ(ZULDestroy(l, 0, 1), 0);
        ASSERT_EQ(ZULDestroy(l, 0, 3), 0);
        t_failed = false;
        // Armed directly before the call under test and switched off right after it, so that
        // building the list and the allocating checks run normally.
        t_fail_at = failAt;
        int16_t st = ZULUnlockOrder(l, 0);
        t_fail_at = -1;
        injected = t_failed;
        // The unlock has to report success even in the rounds where an allocation failed inside
        // it.
        ASSERT_EQ(st, 0);
        ASSERT_EQ(values(l), (std::vector<intptr_t>{1, 3, 5}));
        EXPECT_EQ(freed(), (std::vector<intptr_t>{2, 4}));
        // Released: a destruction now takes effect at once.
        ASSERT_EQ(ZULDestroy(l, 0, 0), 0);
        EXPECT_EQ(values(l), (std::vector<intptr_t>{3, 5}));
        EXPECT_EQ(freed(), (std::vector<intptr_t>{2, 4, 1}));
        ZULDestroyList(l, 0);
    }
}

TEST_F(ListTest, ChangeSeedMovesOnlyOnChanges) {
    ZULList *l = seq_list(nullptr);
    ZULAppend(l, 0, 1, nullptr);
    struct Case {
        const char *name;
        std::function<int16_t()> op;
        bool advances;
    };
    // The cases run in order on one list that starts as [1]: append gives [1, 2], insert [3, 1,
    // 2], set [4, 1, 2] and destroy [1, 2]. Sorting, setting an option and clearing leave the seed
    // alone, so an equal seed does not prove that the entries are still there.
    const Case cases[] = {
        {"append", [&] { return ZULAppend(l, 0, 2, nullptr); }, true},
        {"insert", [&] { return ZULInsert(l, 0, 0, 3, nullptr); }, true},
        {"set", [&] { return ZULSet(l, 0, 0, 4, nullptr); }, true},
        {"destroy", [&] { return ZULDestroy(l, 0, 0); }, true},
        {"sort", [&] { return ZULSort(l, 0); }, false},
        {"option", [&] { return ZULSetOption(l, 0, u"threadsafe", 2); }, false},
        {"clear", [&] { return ZULClear(l, 0); }, false},
    };
    for (const Case &c : cases) {
        uint32_t before = 0, after = 0;
        ZULGetChangeSeed(l, 0, &before);
        ASSERT_EQ(c.op(), 0) << c.name;
        ZULGetChangeSeed(l, 0, &after);
        EXPECT_EQ(before != after, c.advances) << c.name;
    }
    ZULDestroyList(l, 0);
}

TEST_F(ListTest, ClearAndAppendListMoveOrFreeEveryValue) {
    ZULList *a = hash_list();
    ZULList *b = hash_list();
    ZULSetByKey(a, 0, u"x", 0, 1, nullptr);
    ZULSetByKey(a, 0, u"y", 0, 2, nullptr);
    ZULSetByKey(b, 0, u"y", 0, 3, nullptr);
    // The destination comes first. The 1 and 2 move from a to b, where the 2 replaces the 3 under
    // the same key, and the 3 is the only value freed.
    ASSERT_EQ(ZULAppendList(b, 0, a, 0), 0);
    int32_t na = -1, nb = -1;
    ZULGetSize(a, 0, &na);
    ZULGetSize(b, 0, &nb);
    EXPECT_EQ(na, 0);
    EXPECT_EQ(nb, 2) << "one entry per key in the destination";
    intptr_t v = 0;
    ASSERT_EQ(get(b, u"y", 0, &v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(freed(), std::vector<intptr_t>{3});
    ASSERT_EQ(ZULClear(b, 0), 0);
    ZULGetSize(b, 0, &nb);
    EXPECT_EQ(nb, 0);
    // The 3 from the transfer plus the 1 and 2 freed by the clear.
    EXPECT_EQ(freed().size(), 3u);

    ZULList *s = seq_list();
    ZULList *t = seq_list();
    for (intptr_t x : {1, 2, 3}) ZULAppend(s, 0, x, nullptr);
    ZULAppend(t, 0, 2, nullptr);
    ZULSetCompareFunctionW(t, 0, ZULPointerKeyCompareW);
    ZULSetOption(t, 0, u"uniquevalue", 1);
    // Entries move one at a time. The 1 is already in t when the 2 meets its duplicate, and it is
    // not moved back, so a failed transfer leaves both lists changed.
    EXPECT_EQ(ZULAppendList(t, 0, s, 0), -1) << "duplicate 2 stops the transfer";
    EXPECT_EQ(values(t), (std::vector<intptr_t>{2, 1}));
    EXPECT_EQ(values(s), (std::vector<intptr_t>{2, 3})) << "the source keeps what was not moved";
    EXPECT_EQ(ZULAppendList(b, 0, s, 0), -1) << "kinds must match";
    for (ZULList *l : {a, b, s, t}) ZULDestroyList(l, 0);
}

TEST_F(ListTest, DestructionOfLockedEntriesWaitsForTheLastHolder) {
    for (bool no_free : {false, true}) {
        clear_records();
        ZULList *l = hash_list();
        ZULEntryLock held = nullptr;
        // The lock handed out by the set keeps the entry alive during the destruction requested by
        // the other thread.
        ASSERT_EQ(ZULSetByKey(l, 0, u"k", 0, 99, &held), 0);
        std::thread([&] {
            // The destroying thread does not wait for the holder. It marks the entry as gone and
            // returns, so join() finishes while the lock is still held.
            int16_t st = no_free ? ZULDestroyWithNoFreeByKey(l, 0, u"k", 0)
                                 : ZULDestroyByKey(l, 0, u"k", 0);
            EXPECT_EQ(st, 0);
            intptr_t v;
            EXPECT_EQ(get(l, u"k", 0, &v), ZUL_NO_ENTRY) << "gone from lookups at once";
        }).join();
        EXPECT_TRUE(freed().empty()) << "freed only when the holder lets go";
        ASSERT_EQ(ZULReleaseEntryLock(l, 0, &held), 0);
        // Without the free callback the entry still goes at the release, but its value stays with
        // the caller. Destroying the list afterwards must not free it a second time or make up for
        // it.
        EXPECT_EQ(freed(), no_free ? std::vector<intptr_t>{} : std::vector<intptr_t>{99});
        ZULDestroyList(l, 0);
        EXPECT_EQ(freed().size(), no_free ? 0u : 1u);
    }
}

TEST_F(ListTest, WaiterForADestroyedEntryGetsNoEntryOrAddsAnew) {
    for (bool setter : {false, true}) {
        clear_records();
        ZULList *l = hash_list();
        ZULEntryLock held = nullptr;
        ASSERT_EQ(ZULSetByKey(l, 0, u"k", 0, 1, &held), 0);
        // Starts at a value that neither expected result uses, so a status that was not written is
        // noticed.
        std::atomic<int16_t> status{-100};
        std::thread waiter([&] {
            ZULEntryLock lock = nullptr;
            intptr_t v;
            status = setter ? ZULSetByKey(l, 0, u"k", 0, 2, &lock)
                            : ZULGetByKey(l, 0, u"k", 0, &v, &lock);
            ZULReleaseEntryLock(l, 0, &lock);
        });
        // The pause makes waiting likely but does not guarantee it. A waiter that starts late
        // finds the key gone and reaches the same results.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it start waiting
        // The holder itself requests the destruction, which takes effect for lookups now and for
        // the value at the release below.
        ASSERT_EQ(ZULDestroyByKey(l, 0, u"k", 0), 0);
        ASSERT_EQ(ZULReleaseEntryLock(l, 0, &held), 0);
        waiter.join();
        EXPECT_EQ(status.load(), setter ? 0 : ZUL_NO_ENTRY);
        intptr_t v = 0;
        EXPECT_EQ(get(l, u"k", 0, &v), setter ? 0 : ZUL_NO_ENTRY);
        // In the setter case the new value 2 is in a fresh entry and still alive here, so only the
        // 1 has been freed.
        EXPECT_EQ(freed(), std::vector<intptr_t>{1}) << "the destroyed value freed once";
        ZULDestroyList(l, 0);
    }
}

TEST_F(ListTest, EntryLocksAcrossThreadsKeepTheListConsistent) {
    ZULList *l = hash_list(nullptr);
    std::atomic<long> sets{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // Keys run from 1 to 13 and leave out 0, which would be refused. So few keys for
                // four threads make them meet on the same entries often.
                intptr_t key = 1 + (i * 7 + t) % 13;
                ZULEntryLock lock = nullptr;
                intptr_t v = 0;
                // Adding the thread number shifts the sequence, so threads at the same i do
                // different things to the list.
                switch ((i + t) % 4) {
                case 0:
                    ASSERT_EQ(ZULSetByKey(l, 0, nullptr, key, i, nullptr), 0);
                    ++sets;
                    break;
                case 1: {
                    int16_t st = ZULGetByKey(l, 0, nullptr, key, &v, &lock);
                    // Another thread may have destroyed the key, so a miss is a valid answer. Any
                    // other status is a failure.
                    ASSERT_TRUE(st == 0 || st == ZUL_NO_ENTRY) << st;
                    if (st == 0) std::this_thread::yield();  // hold it a moment
                    ZULReleaseEntryLock(l, 0, &lock);
                    break;
                }
                case 2: {
                    int16_t st = ZULDestroyByKey(l, 0, nullptr, key);
                    ASSERT_TRUE(st == 0 || st == ZUL_NO_ENTRY) << st;
                    break;
                }
                default: {
                    // Each walk has a cursor of its own and holds one entry at a time, while other
                    // threads add and destroy entries around it.
                    ZULCursor *c = nullptr;
                    while (ZULGetNextW(l, 0, &c, nullptr, nullptr, &v, &lock) == 0)
                        ZULReleaseEntryLock(l, 0, &lock);
                    ZULReleaseCursor(l, 0, &c);
                }
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    int32_t size = -1;
    ZULGetSize(l, 0, &size);
    // The kept count must agree with the entries reached through the links. An entry lost or
    // counted twice during the race would make them differ.
    EXPECT_EQ(static_cast<size_t>(size), walk(l).size());
    EXPECT_GT(sets.load(), 0);
    EXPECT_TRUE(messages().empty());
    ZULDestroyList(l, 0);
}

TEST_F(ListTest, ListDestructionWaitsForEntryLocksAndReferences) {
    EXPECT_EQ(ZULDestroyList(nullptr, 0), 0);
    ZULList *l = hash_list();
    ZULSetByKey(l, 0, u"a", 0, 1, nullptr);
    ZULEntryLock held = nullptr;
    intptr_t v;
    ASSERT_EQ(ZULGetByKey(l, 0, u"a", 0, &v, &held), 0);
    // The request succeeds at once, but the list lives on because of the held entry. That is why
    // the pointer may still be used for the second request and for the release.
    ASSERT_EQ(ZULDestroyList(l, 0), 0);
    ASSERT_EQ(ZULDestroyList(l, 0), 0) << "a second request changes nothing";
    EXPECT_TRUE(freed().empty());
    // This release completes the destruction, so the pointer must not be used after it.
    ASSERT_EQ(ZULReleaseEntryLock(l, 0, &held), 0);
    EXPECT_EQ(freed(), std::vector<intptr_t>{1});

    clear_records();
    ZULList *m = hash_list();
    ZULSetByKey(m, 0, u"b", 0, 2, nullptr);
    // An extra reference delays the destruction as a held entry does, and ZULReleaseRef is then
    // the call that frees the list and its values.
    ASSERT_EQ(ZULAddRef(m, 0), 0);
    ASSERT_EQ(ZULDestroyList(m, 0), 0);
    EXPECT_TRUE(freed().empty());
    ASSERT_EQ(ZULReleaseRef(m, 0), 0) << "the last extra reference lets the list go";
    EXPECT_EQ(freed(), std::vector<intptr_t>{2});
}

TEST_F(ListTest, GlobalListsAreNamedByTheirId) {
    ZULList *l = ZULCreateW(4321, record_free);
    ASSERT_NE(l, nullptr);
    // A null pointer with a nonzero id selects the list in the registry. Giving both is refused.
    ASSERT_EQ(ZULAppend(nullptr, 4321, 5, nullptr), 0);
    // An id in use cannot be taken again: the second create returns null and reports 1899.
    EXPECT_EQ(ZULCreateW(4321, nullptr), nullptr);
    EXPECT_EQ(messages(), std::vector<int32_t>{1899});
    int32_t n = 0;
    ASSERT_EQ(ZULGetSize(nullptr, 4321, &n), 0);
    EXPECT_EQ(n, 1) << "the first list is unaffected";
    ASSERT_EQ(ZULDestroyList(nullptr, 4321), 0);
    EXPECT_EQ(freed(), std::vector<intptr_t>{5});
    clear_records();
    // After the destruction the id answers with ZUL_NO_GLOBAL_LIST. For an append this is a plain
    // status without an error record, unlike the size query below.
    EXPECT_EQ(ZULAppend(nullptr, 4321, 5, nullptr), ZUL_NO_GLOBAL_LIST);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(ZULGetSize(nullptr, 4321, &n), ZUL_NO_GLOBAL_LIST);
    EXPECT_EQ(messages(), std::vector<int32_t>{149}) << "the size query registers 149";

    // Still registered at shutdown: destroyed with the registry.
    ASSERT_NE(ZULCreateHashW(77, record_free, ZULPointerKeyHashW), nullptr);
    ASSERT_EQ(ZULSetByKey(nullptr, 77, nullptr, 1, 6, nullptr), 0);
    // TearDown() calls this once more, so a second shutdown with nothing registered has to work.
    ZULShutdownGlobalLists();
    EXPECT_EQ(freed(), std::vector<intptr_t>{6});
    EXPECT_EQ(ZULSetByKey(nullptr, 77, nullptr, 1, 6, nullptr), ZUL_NO_GLOBAL_LIST);
}

TEST_F(ListTest, GlobalRegistryIsSafeAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> duplicates{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Thread 0 uses 100 to 199, thread 1 uses 1100 to 1199, and so on. These ranges
                // meet neither each other nor the shared ids 50 to 54, so creating one's own list
                // must succeed.
                const int32_t own = 100 + t * 1000 + i;
                const int32_t shared = 50 + i % 5;  // contended by every thread
                ZULList *l = ZULCreateW(own, nullptr);
                ASSERT_NE(l, nullptr);
                // Null means that another thread has this id registered at the moment, which is an
                // expected outcome here.
                ZULList *s = ZULCreateW(shared, nullptr);
                if (s == nullptr) ++duplicates;
                intptr_t v = 0;
                ZULEntryLock lock = nullptr;
                ASSERT_EQ(ZULAppend(nullptr, own, i, nullptr), 0);
                ASSERT_EQ(ZULGet(nullptr, own, 0, &v, &lock), 0);
                ZULReleaseEntryLock(nullptr, own, &lock);
                EXPECT_EQ(v, i);
                ASSERT_EQ(ZULDestroyList(nullptr, own), 0);
                // Only the thread that created the shared list destroys it, and it does so by
                // pointer, so it cannot hit a later list under the same id.
                if (s != nullptr) ZULDestroyList(s, 0);
            }
        });
    }
    for (auto &t : threads) t.join();
    int32_t n;
    EXPECT_EQ(ZULGetSize(nullptr, 100, &n), ZUL_NO_GLOBAL_LIST);
}

TEST(ListCallbacks, ComparatorsAreThreeWayAtFullWidth) {
    struct Case {
        intptr_t a, b;
        int sign;
    };
    const Case cases[] = {
        {1, 2, -1},          {2, 1, 1},         {5, 5, 0},
        {INTPTR_MIN, 1, -1}, {INTPTR_MAX, -1, 1}, {INTPTR_MIN, INTPTR_MAX, -1},
    };
    // Only the sign of a comparison matters, so the size of the result is reduced to -1, 0 or 1.
    auto sign = [](int32_t x) { return (x > 0) - (x < 0); };
    for (const Case &c : cases) {
        // The pointer comparators look at the values, the last argument of each side. The string
        // comparators below get null strings and must fall back to the numeric keys.
        EXPECT_EQ(sign(ZULPointerKeyCompareW(nullptr, nullptr, 0, c.a, nullptr, 0, c.b)), c.sign);
        EXPECT_EQ(sign(ZULPointerKeyCompare(nullptr, nullptr, 0, c.a, nullptr, 0, c.b)), c.sign);
        EXPECT_EQ(sign(ZULStringKeyCompareW(nullptr, nullptr, c.a, 0, nullptr, c.b, 0)), c.sign);
        EXPECT_EQ(sign(ZULStringKeyCompare(nullptr, nullptr, c.a, 0, nullptr, c.b, 0)), c.sign);
    }
    EXPECT_LT(ZULStringKeyCompareW(nullptr, u"abc", 0, 0, u"abd", 0, 0), 0);
    EXPECT_EQ(ZULStringKeyCompare(nullptr, "abc", 0, 0, "abc", 0, 0), 0);
}

TEST(ListCallbacks, HashesFollowTheElfHash) {
    // The ELF hash of "abc" is 0x6783; long keys exercise the high-nibble folding.
    EXPECT_EQ(ZULStringKeyHash("abc", 0), 0x6783u);
    EXPECT_EQ(ZULStringKeyHashW(u"abc", 0), 0x6783u);
    EXPECT_EQ(ZULPointerKeyHashW(u"abc", 0), 0x6783u);
    // An independent form of the hash to compare with. The top four bits are folded into bits 4 to
    // 7 and then cleared, so the result stays below 2^28 and the next shift loses nothing.
    auto reference = [](const std::string &s) {
        uint32_t h = 0;
        for (unsigned char c : s) {
            h = (h << 4) + c;
            uint32_t g = h & 0xF0000000u;
            if (g) h ^= g >> 24;
            h &= ~g;
        }
        return h;
    };
    const std::string longer = "a fairly long key string to fold the high nibble";
    EXPECT_EQ(ZULStringKeyHash(longer.c_str(), 0), reference(longer));
    // Without a string the number is hashed: 64 gives 8 and -16 gives -2, an eighth in both cases.
    // The sign is kept, so the second result wraps to 0xFFFFFFFE.
    EXPECT_EQ(ZULPointerKeyHash(nullptr, 64), 8u);
    EXPECT_EQ(ZULPointerKeyHashW(nullptr, -16), static_cast<uint32_t>(-2));
}

} // namespace

// Lists named by their global id while another thread destroys them: every operation
// either runs on the live list or answers 149, never touches a freed one (ASan, TSan).
class ListGlobalIdStress : public ListTest {};

TEST_F(ListGlobalIdStress, OperationsByIdRaceDestructionSafely) {
    constexpr int kRounds = 150;
    constexpr int32_t kSeqId = 9101;
    constexpr int32_t kHashId = 9102;
    // Atomic because both worker threads count in them.
    std::atomic<int> ran_live{0}, saw_gone{0};
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_NE(ZULCreateW(kSeqId, nullptr), nullptr);
        ASSERT_NE(ZULCreateHashW(kHashId, nullptr, ZULPointerKeyHashW), nullptr);
        std::atomic<bool> go{false};
        // Spins until both threads exist and the flag is set, so that their calls overlap the
        // destruction instead of running before it.
        auto user = [&](bool hash) {
            while (!go.load()) std::this_thread::yield();
            // Starts at 1 because i is also the numeric key, and 0 would be refused.
            for (int i = 1; i < 400; ++i) {
                int16_t st;
                if (hash) {
                    st = ZULSetByKey(nullptr, kHashId, nullptr, i, i, nullptr);
                    if (st == 0) {
                        intptr_t v = 0;
                        ZULEntryLock lock = nullptr;
                        st = ZULGetByKey(nullptr, kHashId, nullptr, i, &v, &lock);
                        if (st == 0) {
                            EXPECT_EQ(v, i);
                            // The held entry keeps the list: its release finishes a
                            // destruction requested meanwhile.
                            EXPECT_EQ(ZULReleaseEntryLock(nullptr, kHashId, &lock), 0);
                        }
                        // The entry may vanish between the set and the get while the list is being
                        // destroyed. That is not a failure, and the next call by id finds out
                        // whether the list is gone.
                        if (st == ZUL_NO_ENTRY) st = 0;  // destroyed entry, list alive
                    }
                } else {
                    st = ZULAppend(nullptr, kSeqId, i, nullptr);
                    int32_t n = 0;
                    // Each step runs only if the one before returned 0, so st holds the first
                    // status that says the list is gone.
                    if (st == 0) st = ZULGetSize(nullptr, kSeqId, &n);
                    uint32_t seed = 0;
                    if (st == 0) st = ZULGetChangeSeed(nullptr, kSeqId, &seed);
                }
                // The expected end for a thread that outlives its list. Any other nonzero status
                // fails the assertion below.
                if (st == ZUL_NO_GLOBAL_LIST) {
                    ++saw_gone;
                    return;
                }
                ASSERT_EQ(st, 0);
                ++ran_live;
            }
        };
        std::thread a(user, false), b(user, true);
        go = true;
        // The delay steps through 0, 20 and so on up to 120 microseconds, which moves the
        // destruction to different points of the running operations.
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 20));
        EXPECT_EQ(ZULDestroyList(nullptr, kSeqId), 0);
        int16_t st = ZULDestroyList(nullptr, kHashId);
        EXPECT_TRUE(st == 0 || st == ZUL_NO_GLOBAL_LIST) << st;
        // Both threads are joined before the ids are checked, since a held entry can keep the hash
        // list until its release. The ids must be free again for the next round to create its
        // lists.
        a.join();
        b.join();
        int32_t n = 0;
        EXPECT_EQ(ZULGetSize(nullptr, kSeqId, &n), ZUL_NO_GLOBAL_LIST);
        EXPECT_EQ(ZULAppend(nullptr, kHashId, 1, nullptr), ZUL_NO_GLOBAL_LIST);
    }
    EXPECT_GT(ran_live.load() + saw_gone.load(), 0);
    // Only the size queries register their 149; nothing else failed.
    for (int32_t m : messages()) EXPECT_EQ(m, ZUL_NO_GLOBAL_LIST);
}

TEST_F(ListGlobalIdStress, WaiterForTheLockOfAListDestroyedMeanwhileAnswersNoSuchList) {
    // The list lock is held across calls; one thread waits to destroy the list by its
    // id, another waits to append by its id. Whichever comes second after the release
    // finds the list gone (or, when it came first, ran on the live list).
    constexpr int32_t kId = 9103;
    int gone = 0;
    for (int round = 0; round < 40; ++round) {
        ZULList *l = ZULCreateW(kId, nullptr);
        ASSERT_NE(l, nullptr);
        // Taken by this thread so that both threads below have to wait on a list that exists when
        // they start.
        ASSERT_EQ(ZULLockList(l, 0), 0);
        // The start value differs from each accepted result. Plain variables are enough, as they
        // are read only after the joins.
        int16_t destroyed = -2, appended = -2;
        std::thread destroyer([&] { destroyed = ZULDestroyList(nullptr, kId); });
        std::thread user([&] { appended = ZULAppend(nullptr, kId, 8, nullptr); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The pointer is still valid here because the destroyer cannot finish while the lock is
        // held. After the unlock the list may be gone at any moment, so only the results are
        // looked at.
        ASSERT_EQ(ZULUnlockList(l, 0), 0);
        destroyer.join();
        user.join();
        EXPECT_EQ(destroyed, 0);
        EXPECT_TRUE(appended == 0 || appended == ZUL_NO_GLOBAL_LIST) << appended;
        if (appended == ZUL_NO_GLOBAL_LIST) ++gone;
    }
    EXPECT_TRUE(messages().empty());
    (void)gone;  // how often each order came up depends on the scheduler
}
