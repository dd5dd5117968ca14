// The root-object holder: the language settable once to 2 or 4, the root object kept
// by identity without references, reached through the library's functions.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "RootObjectHolder.h"
#include "core_report.h"
#include "legacy_link_fixture.h"
#include "objects/object_system.h"
#include "rootobject/root_holder.h"
#include "tamberly/legacy_objects.h"

namespace core = tb::core;

namespace {

// Drives the holder through its C functions while a sink collects the location and message of the
// records the core reports. The fixture starts the library, installs the sink and allocates a new
// holder for each test, so the language, which can be set only once, is unset whenever a test
// begins. A test then compares the status a call returns and, where a call is refused, looks for
// the matching record. The records share one vector, which is locked for writing because setters
// run on several threads in one test.
struct Rec {
    int32_t location, message;
};
std::vector<Rec> g_core;
std::mutex g_lock; // records come from several threads in one test
void core_sink(const core::ErrorRecordArgs &r) {
    std::lock_guard<std::mutex> g(g_lock);
    g_core.push_back({r.location, r.message});
}
// Reads the records without taking g_lock, so it may run only when no other thread can still be
// reporting. The tests that call it make their holder calls on a single thread.
bool has(const std::vector<Rec> &recs, int32_t location, int32_t message) {
    for (const Rec &r : recs)
        if (r.location == location && r.message == message) return true;
    return false;
}

class RootHolder : public tbtest::LegacyTableLink {
  protected:
    void SetUp() override {
        g_core.clear();
        // A fatal failure in the base start-up returns only from that function. The macro ends
        // this set-up too, before a holder is allocated from a library that did not start.
        ASSERT_NO_FATAL_FAILURE(LegacyTableLink::SetUp());
        // After the start-up, which routes the records to the error system.
        core::set_error_sink(&core_sink);
        holder = core::VQSObject_AllocateObjectImpl(core::kRootObjectHolderClass, core::kRootObjectHolderVersion, 0, 0);
        ASSERT_NE(holder, nullptr);
    }
    void TearDown() override {
        // The holder is still null when the set-up stopped early. It is released before the base
        // class takes down what its own SetUp began.
        if (holder) VQSObject_ReleaseRef(holder);
        LegacyTableLink::TearDown();
        core::set_error_sink(nullptr);
    }
    int32_t language() {
        // No test expects -5, so a getter that reports success without writing its answer shows up
        // as a wrong language.
        int32_t l = -5;
        EXPECT_EQ(RootObjectHolder_GetSourceLanguage(holder, &l), 0);
        return l;
    }
    VQSObject holder = nullptr;
};

TEST_F(RootHolder, NewHolderHasNoLanguageAndNoRoot) {
    EXPECT_EQ(language(), 0);
    // A non-null marker that is never dereferenced: the check for null passes only if the getter
    // really wrote null.
    VQSObject root = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(RootObjectHolder_GetRootObject(holder, &root), 0);
    EXPECT_EQ(root, nullptr);
}

TEST_F(RootHolder, LanguageIsTwoOrFourAndSetOnce) {
    EXPECT_EQ(RootObjectHolder_SetSourceLanguage(holder, 3), -1);
    EXPECT_TRUE(has(g_core, 128423, 107));
    // A refused code does not use up the single setting: the language is still 0 and the 2 that
    // follows is accepted.
    EXPECT_EQ(language(), 0);
    EXPECT_EQ(RootObjectHolder_SetSourceLanguage(holder, 2), 0);
    EXPECT_EQ(language(), 2);
    // 4 is a permitted code, so this refusal comes only from the language being set already. It is
    // told apart by message 6450, where the bad code 3 gave 107.
    EXPECT_EQ(RootObjectHolder_SetSourceLanguage(holder, 4), -1);
    EXPECT_TRUE(has(g_core, 128423, 6450));
    EXPECT_EQ(language(), 2);
    // A second setting of the same code is refused as well.
    EXPECT_EQ(RootObjectHolder_SetSourceLanguage(holder, 2), -1);
}

TEST_F(RootHolder, OnlyOneOfManyConcurrentSettersWins) {
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Even t asks for 4 and odd t for 2, four threads each. t is captured by value because
            // the loop goes on changing it while the threads run.
            if (core::VQS_RootObjectHolder_SetSourceLanguage(holder, t % 2 ? 2 : 4) == 0) ++wins;
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    // Which of the two codes wins depends on the scheduling, so the test asks only that one was
    // kept.
    EXPECT_NE(language(), 0);
}

TEST_F(RootHolder, RootIsKeptByIdentityWithoutReferences) {
    VQSObject root = core::VQSObject_AllocateObjectImpl(core::kRootObjectHolderClass, core::kRootObjectHolderVersion,
                                                        0, 0);
    ASSERT_NE(root, nullptr);
    int32_t before = 0, after = 0;
    core::VQS_VQSObject_GetRefCount(root, &before);
    ASSERT_EQ(RootObjectHolder_SetRootObject(holder, root), 0);
    VQSObject got = nullptr;
    ASSERT_EQ(RootObjectHolder_GetRootObject(holder, &got), 0);
    EXPECT_EQ(got, root);
    core::VQS_VQSObject_GetRefCount(root, &after);
    EXPECT_EQ(after, before);
    // A later call replaces it; none is allowed.
    ASSERT_EQ(RootObjectHolder_SetRootObject(holder, nullptr), 0);
    ASSERT_EQ(RootObjectHolder_GetRootObject(holder, &got), 0);
    EXPECT_EQ(got, nullptr);
    // This gives back the test's own reference from the allocation; the holder took none, so
    // replacing the root released nothing.
    VQSObject_ReleaseRef(root);
}

TEST_F(RootHolder, MissingHolderOrOutIsRefused) {
    VQSObject got = nullptr;
    EXPECT_EQ(RootObjectHolder_GetRootObject(nullptr, &got), -1);
    EXPECT_EQ(RootObjectHolder_GetRootObject(holder, nullptr), -1);
    // The holder stands in as a root here only to have a non-null second argument, so that the
    // missing first argument is the one reason to refuse.
    EXPECT_EQ(RootObjectHolder_SetRootObject(nullptr, holder), -1);
    EXPECT_TRUE(has(g_core, 6448, 107));
    EXPECT_TRUE(has(g_core, 6449, 107));
    EXPECT_EQ(core::VQS_RootObjectHolder_GetSourceLanguage(holder, nullptr), -1);
    EXPECT_EQ(RootObjectHolder_SetSourceLanguage(nullptr, 2), -1);
}

} // namespace
