// Error systems and their handlers end: a system holds its handlers, a handler keeps
// only a plain pointer to each system it is registered with, and a system's end takes
// it off its handlers' lists. Each case watches the objects' deletion; under
// LeakSanitizer a system or handler kept alive past the test is also reported at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "err_fixture.h"
#include "errors/err_flat_handlers.h"
#include "errors/err_internal.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"

using namespace tb::core;
using errtest::id_of;

namespace {

// Objects whose deletion was seen, by address.
std::set<VQSObject> g_deleted;

TBStatus note_deleted(VQSObject o) {
    g_deleted.insert(o);
    return 0;
}

// Watches an object's deletion; the object is returned unchanged.
VQSObject watched(VQSObject o) {
    EXPECT_NE(o, nullptr);
    if (o) {
        EXPECT_EQ(VQSObject_RegisterDeleteListener(o, &note_deleted, 0, 0), 0);
    }
    return o;
}

bool deleted(VQSObject o) { return g_deleted.count(o) != 0; }

// The ids of the systems a handler lists.
std::vector<int32_t> listed_ids(VQSObject h) {
    VQSObject *list = nullptr;
    int32_t n = 0;
    EXPECT_EQ(VQS_VQSErrorHandler_GetRegisteredErrorSystemList(h, &list, &n), 0);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < n; ++i) ids.push_back(id_of(list[i]));
    if (list) VQSObject_ReleaseRefList(list, n);
    return ids;
}

VQSObject system_by_id(int32_t id) {
    VQSObject m = err_manager(), s = nullptr;
    VQS_VQSErrorManager_GetErrorSystemByID(m, id, &s);
    VQS_VQSObject_ReleaseRef(m);
    return s;
}

class ErrLeaks : public errtest::ErrorClasses {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ErrorClasses::SetUp());
        g_deleted.clear();
    }
};

} // namespace

// Each kind of handler goes with the last system it is registered with; the system
// goes with its last reference.
TEST_F(ErrLeaks, ASystemEndsWithItsLastReferenceAndTakesItsHandlers) {
    struct Case {
        const char *name;
        VQSObject (*make)();
    };
    const Case cases[] = {
        {"base handler", [] { return err_new_handler(nullptr); }},
        {"event handler", [] { return err_new_event_handler(); }},
        {"log handler", [] { return err_new_log_handler(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_deleted.clear();
        VQSObject s = watched(err_new_system());
        VQSObject h = watched(c.make());
        ASSERT_EQ(VQS_VQSErrorSystem_RegisterErrorHandler(s, h), 0);
        VQS_VQSObject_ReleaseRef(h); // the system's hold is left
        EXPECT_FALSE(deleted(h));
        EXPECT_EQ(listed_ids(h), std::vector<int32_t>{id_of(s)});
        VQS_VQSObject_ReleaseRef(s);
        EXPECT_TRUE(deleted(s));
        EXPECT_TRUE(deleted(h));
    }
}

// A handler registered with two systems lists only the one still alive, and goes with it.
TEST_F(ErrLeaks, AHandlerListsOnlyTheSystemsStillAlive) {
    VQSObject a = watched(err_new_system());
    VQSObject b = watched(err_new_system());
    VQSObject h = watched(err_new_handler(nullptr));
    ASSERT_EQ(VQS_VQSErrorSystem_RegisterErrorHandler(a, h), 0);
    ASSERT_EQ(VQS_VQSErrorSystem_RegisterErrorHandler(b, h), 0);
    VQS_VQSObject_ReleaseRef(h);
    int32_t idB = id_of(b);
    VQS_VQSObject_ReleaseRef(a);
    EXPECT_TRUE(deleted(a));
    EXPECT_FALSE(deleted(h));
    EXPECT_EQ(listed_ids(h), std::vector<int32_t>{idB});
    VQS_VQSObject_ReleaseRef(b);
    EXPECT_TRUE(deleted(b));
    EXPECT_TRUE(deleted(h));
}

// Systems made and filled through the flat functions: whichever way the manager lets
// a system go, the system and its flat handlers end.
TEST_F(ErrLeaks, FlatSystemsEndWithTheirHandlersHoweverTheManagerLetsThemGo) {
    enum class End { Destroy, Deregister };
    for (End end : {End::Destroy, End::Deregister}) {
        SCOPED_TRACE(end == End::Destroy ? "ZEDestroySystem" : "DeregisterErrorSystem");
        g_deleted.clear();
        int32_t id = 0;
        ASSERT_EQ(ZECreateSystem(&id), 0);
        VQSObject s = watched(system_by_id(id));
        intptr_t printed = 0, bare = 0;
        ASSERT_EQ(ZERegisterErrorHandlerBySystem(id, 2, "/nonexistent/log", nullptr, 0, 0, 0, 0, "*", &printed), 0);
        ASSERT_EQ(ZENewHandlerBySystem(id, &bare), 0);
        watched(reinterpret_cast<VQSObject>(printed));
        watched(reinterpret_cast<VQSObject>(bare));
        int32_t listedId = 0;
        EXPECT_EQ(ZEGetHandlerSystemID(bare, &listedId), 0);
        EXPECT_EQ(listedId, id);
        if (end == End::Destroy) {
            EXPECT_EQ(ZEDestroySystem(id), 0);
        } else {
            VQSObject m = err_manager();
            EXPECT_EQ(VQS_VQSErrorManager_DeregisterErrorSystem(m, s), 0);
            VQS_VQSObject_ReleaseRef(m);
        }
        EXPECT_FALSE(deleted(s)); // this test's reference still holds it
        VQS_VQSObject_ReleaseRef(s);
        EXPECT_TRUE(deleted(s));
        EXPECT_TRUE(deleted(reinterpret_cast<VQSObject>(printed)));
        EXPECT_TRUE(deleted(reinterpret_cast<VQSObject>(bare)));
    }
}

// One thread lists a handler's systems while another makes systems, registers the
// handler with each and lets each go: every system listed is alive while it is read
// (AddressSanitizer and ThreadSanitizer watch), and every system ends.
TEST_F(ErrLeaks, ListingAHandlersSystemsWhileTheyEnd) {
    VQSObject h = err_new_handler(nullptr);
    ASSERT_NE(h, nullptr);
    constexpr int kSystems = 300;
    std::atomic<bool> done{false};
    std::atomic<int> ended{0};
    std::thread maker([&] {
        for (int i = 0; i < kSystems; ++i) {
            VQSObject s = err_new_system();
            if (!s) continue;
            if (VQS_VQSErrorSystem_RegisterErrorHandler(s, h) == 0) ended.fetch_add(1);
            VQS_VQSObject_ReleaseRef(s);
        }
        done.store(true);
    });
    int rounds = 0;
    while (!done.load() || rounds == 0) {
        VQSObject *list = nullptr;
        int32_t n = 0;
        ASSERT_EQ(VQS_VQSErrorHandler_GetRegisteredErrorSystemList(h, &list, &n), 0);
        for (int32_t i = 0; i < n; ++i) EXPECT_GT(id_of(list[i]), 0);
        if (list) VQSObject_ReleaseRefList(list, n);
        ++rounds;
    }
    maker.join();
    EXPECT_EQ(ended.load(), kSystems);
    EXPECT_TRUE(listed_ids(h).empty()); // every system ended and left the list
    VQS_VQSObject_ReleaseRef(h);
}

namespace {
// A record of the given thread (null: made without a thread) registered with `sys`.
void register_record(VQSObject sys, ErrThread *thread, const char *text) {
    VQSObject rec = err_new_record();
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(VQS_VQSError_SetErrorData(rec, 1, 1, 0, 1, 107, text, 0, nullptr, nullptr, thread, nullptr), 0);
    ASSERT_EQ(VQS_VQSErrorSystem_RegisterError(sys, rec), 0);
    VQS_VQSObject_ReleaseRef(rec);
}

// The texts of the records the calling thread sees in `sys`.
std::vector<std::string> seen_texts(VQSObject sys) {
    VQSObject *list = nullptr;
    int32_t n = 0;
    EXPECT_EQ(VQS_VQSErrorSystem_GetErrorList(sys, &list, &n), 0);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < n; ++i) {
        char *t = nullptr;
        VQS_VQSError_GetErrorString(list[i], &t);
        texts.push_back(t ? t : "");
        cp_freeA(t);
    }
    if (list) VQSObject_ReleaseRefList(list, n);
    return texts;
}
} // namespace

// A thread's end takes its own records out of every system that holds them; a record made
// without a thread is every thread's and stays, in the same system as in another.
TEST_F(ErrLeaks, AThreadsEndLeavesTheRecordsMadeWithoutAThread) {
    VQSObject shared = err_new_system(), other = err_new_system();
    ASSERT_TRUE(shared && other);
    auto *ending = new ErrThread;
    register_record(shared, nullptr, "no thread, before");
    register_record(shared, ending, "the thread's");
    register_record(shared, nullptr, "no thread, after");
    register_record(other, nullptr, "no thread, elsewhere");
    register_record(other, ending, "the thread's, elsewhere");
    err_thread_records_end(ending);
    EXPECT_EQ(seen_texts(shared), (std::vector<std::string>{"no thread, before", "no thread, after"}));
    EXPECT_EQ(seen_texts(other), std::vector<std::string>{"no thread, elsewhere"});
    err_thread_release(ending);
    VQS_VQSObject_ReleaseRef(shared);
    VQS_VQSObject_ReleaseRef(other);
}

// A system that is deleted leaves the table of live systems, whatever records of a living
// thread it held; that thread's end, later, finds none of them.
TEST_F(ErrLeaks, ADeletedSystemLeavesTheLiveTable) {
    const size_t before = err_live_systems();
    auto *living = new ErrThread;
    std::vector<VQSObject> systems;
    for (int i = 0; i < 20; ++i) {
        VQSObject sys = watched(err_new_system());
        ASSERT_NE(sys, nullptr);
        register_record(sys, living, "a living thread's");
        systems.push_back(sys);
    }
    EXPECT_EQ(err_live_systems(), before + systems.size());
    for (VQSObject sys : systems) VQS_VQSObject_ReleaseRef(sys);
    for (VQSObject sys : systems) EXPECT_TRUE(deleted(sys));
    EXPECT_EQ(err_live_systems(), before);
    err_thread_records_end(living); // every system it held records in is gone
    EXPECT_EQ(err_live_systems(), before);
    err_thread_release(living);
}
