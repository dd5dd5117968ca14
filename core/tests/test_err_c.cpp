// The error area reached through the API library's C functions (the generated
// VQSErrorManager_*, VQSErrorSystem_*, VQSError_*, VQSErrorHandler_* forms) with the
// process manager and the global registry running: the calls land in the classes' method
// tables, the manager's and systems' events reach generic-interface listeners, and the
// threads the process manager announces are attached to and detached from the default
// error system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VQSError.h"
#include "VQSErrorHandler.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "VQSProcessManager.h"
#include "core_report.h"
#include "errors/errors.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "threads/process_manager.h"
#include "mutex/recursive_mutex.h"
#include "threads/threads.h"
#include "util/globals.h"
#include "values/typed_value.h"

using namespace tb::core;

namespace {

struct Heard {
    uint32_t type;
    VQSObject source;
    VQSObject object; // not held: compared only
};
std::mutex g_mutex;
std::vector<Heard> g_heard;

TBStatus hear(VQSObject, VQSObject event) {
    uint32_t type = 0;
    VQSObject object = nullptr, source = nullptr;
    thread_event_read(event, &type, &object);
    VQXGetEventSource(event, &source);
    {
        std::lock_guard<std::mutex> g(g_mutex);
        g_heard.push_back(Heard{type, source, object});
    }
    for (VQSObject o : {object, source})
        if (o && is_counted(o)) VQS_VQSObject_ReleaseRef(o);
    return 0;
}
std::vector<Heard> heard(uint32_t type) {
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<Heard> out;
    for (const Heard &h : g_heard)
        if (h.type == type) out.push_back(h);
    return out;
}

uint32_t own_id() {
    uint32_t id = 0;
    ZUGetCurrentThreadID(&id);
    return id;
}

class ErrCTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_heard.clear();
        ASSERT_EQ(VQSObject_Initialize(), 0);
        ZGInitialize();
        ASSERT_EQ(register_registry_classes(), 0);
        ASSERT_EQ(VQXInitialize(), 0);
        ASSERT_EQ(register_error_classes(), 0);
        ASSERT_EQ(register_thread_classes(), 0);
        install_error_routes();
        ASSERT_EQ(process_manager_start(), 0);
        pm_ = process_manager_peek();
        em_ = err_manager();
        ASSERT_NE(pm_, nullptr);
        ASSERT_NE(em_, nullptr);
        ASSERT_EQ(VQSErrorManager_GetDefaultErrorSystem(em_, &default_), 0);
        ASSERT_NE(default_, nullptr);
        listener_ = thread_event_listener(&hear, 0);
        ASSERT_NE(listener_, nullptr);
    }
    void TearDown() override {
        for (VQSObject o : {listener_, default_, em_, pm_})
            if (o) VQS_VQSObject_ReleaseRef(o);
        process_manager_stop();
        shutdown_thread_classes();
        remove_error_routes();
        shutdown_error_classes();
        ZGShutdown();
        VQSObject_PurgeCache();
        VQXShutdown();
    }
    // The calling thread's object, one reference.
    VQSObject current_thread() const {
        VQSObject t = nullptr;
        EXPECT_EQ(VQSProcessManager_GetCurrentThread(pm_, &t), 0);
        return t;
    }
    int32_t active_in_default(VQSObject thread) const {
        int32_t answer = 99;
        EXPECT_EQ(VQSErrorSystem_IsActiveThread(default_, thread, &answer), 0);
        return answer;
    }

    VQSObject pm_ = nullptr, em_ = nullptr, default_ = nullptr, listener_ = nullptr;
};

std::vector<std::string> patterns(VQSObject m) {
    char **list = nullptr;
    int32_t n = -1;
    EXPECT_EQ(VQSErrorManager_ListPrefixIgnore(m, &list, &n), 0);
    std::vector<std::string> out(list, list + (list ? n : 0));
    if (list) cp_freelistA(&list, n);
    return out;
}

} // namespace

TEST_F(ErrCTest, PrefixPatternsThroughTheNarrowAndWideForms) {
    ASSERT_EQ(VQSErrorManager_AddPrefixIgnore(em_, "C:/build/*"), 0);
    ASSERT_EQ(VQSErrorManager_AddPrefixIgnoreW(em_, u"D:/pkg/\u00e9*"), 0);
    ASSERT_EQ(VQSErrorManager_AddPrefixIgnore(em_, "C:/build/*"), 0);
    EXPECT_EQ(patterns(em_), (std::vector<std::string>{"C:/build/*", "D:/pkg/\xc3\xa9*", "C:/build/*"}));
    // Only the first copy goes; an absent pattern changes nothing and succeeds.
    ASSERT_EQ(VQSErrorManager_RemovePrefixIgnore(em_, "C:/build/*"), 0);
    ASSERT_EQ(VQSErrorManager_RemovePrefixIgnore(em_, "absent"), 0);
    EXPECT_EQ(patterns(em_), (std::vector<std::string>{"D:/pkg/\xc3\xa9*", "C:/build/*"}));
    EXPECT_NE(VQSErrorManager_AddPrefixIgnore(em_, nullptr), 0);
}

TEST_F(ErrCTest, RegisteringAndDeregisteringASystemRaisesItsEventsOnTheManager) {
    ASSERT_EQ(GIRegisterListener(em_, listener_, kEventSystemRegistered, 0), 0);
    ASSERT_EQ(GIRegisterListener(em_, listener_, kEventSystemDeregistered, 0), 0);
    VQSObject sys = err_new_system();
    ASSERT_NE(sys, nullptr);
    // Twice registered: twice in the list; one deregistration removes one entry.
    ASSERT_EQ(VQSErrorManager_RegisterErrorSystem(em_, sys), 0);
    ASSERT_EQ(VQSErrorManager_RegisterErrorSystem(em_, sys), 0);
    VQSObject *list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(VQSErrorManager_GetErrorSystemList(em_, &list, &n), 0);
    EXPECT_EQ(std::count(list, list + n, sys), 2);
    VQSObject_ReleaseRefList(list, n);
    ASSERT_EQ(VQSErrorManager_DeregisterErrorSystem(em_, sys), 0);
    ASSERT_EQ(VQSErrorManager_DeregisterErrorSystem(em_, sys), 0);
    ASSERT_EQ(VQSErrorManager_DeregisterErrorSystem(em_, sys), 0); // not registered: no event
    auto added = heard(kEventSystemRegistered), removed = heard(kEventSystemDeregistered);
    ASSERT_EQ(added.size(), 2u);
    ASSERT_EQ(removed.size(), 2u);
    for (const Heard &h : added) EXPECT_TRUE(h.source == em_ && h.object == sys);
    for (const Heard &h : removed) EXPECT_TRUE(h.source == em_ && h.object == sys);
    VQS_VQSObject_ReleaseRef(sys);
}

TEST_F(ErrCTest, HandlerRegistrationRaisesItsEventsOnTheSystem) {
    VQSObject h = err_new_log_handler();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GIRegisterListener(default_, listener_, 0, 0), 0); // every type
    ASSERT_EQ(VQSErrorSystem_RegisterErrorHandler(default_, h), 0);
    ASSERT_EQ(VQSErrorSystem_DeregisterErrorHandler(default_, h), 0);
    ASSERT_EQ(VQSErrorSystem_DeregisterErrorHandler(default_, h), 0);
    ASSERT_EQ(heard(kEventHandlerRegistered).size(), 1u);
    ASSERT_EQ(heard(kEventHandlerDeregistered).size(), 1u);
    EXPECT_EQ(heard(kEventHandlerRegistered)[0].object, h);
    EXPECT_EQ(heard(kEventHandlerDeregistered)[0].source, default_);
    GIDeregisterListener(default_, listener_, 0);
    VQS_VQSObject_ReleaseRef(h);
}

TEST_F(ErrCTest, ARegisteredErrorReadsBackThroughTheRecordFunctions) {
    VQSObject self = current_thread();
    ASSERT_NE(self, nullptr);
    ASSERT_EQ(VQSErrorManager_RegisterErrorHelper(em_, 12, 0x20, 7, 4242, 118, "extra", 99, "src/a.cpp", "stamp",
                                                  self, nullptr),
              0);
    VQSObject sys = nullptr;
    ASSERT_EQ(VQSErrorManager_GetCurrentErrorSystem(em_, &sys), 0);
    ASSERT_EQ(sys, default_);
    VQSObject rec = nullptr;
    ASSERT_EQ(VQSErrorSystem_GetLastError(sys, &rec), 0);
    ASSERT_NE(rec, nullptr);
    int32_t line = 0, code = 0, location = 0;
    uint32_t type = 0, time = 0;
    char *text = nullptr;
    VQSObject thread = nullptr;
    EXPECT_EQ(VQSError_GetErrorLine(rec, &line), 0);
    EXPECT_EQ(VQSError_GetErrorType(rec, &type), 0);
    EXPECT_EQ(VQSError_GetErrorCode(rec, &code), 0);
    EXPECT_EQ(VQSError_GetErrorLocation(rec, &location), 0);
    EXPECT_EQ(VQSError_GetErrorTime(rec, &time), 0);
    EXPECT_EQ(VQSError_GetErrorString(rec, &text), 0);
    EXPECT_EQ(VQSError_GetErrorThread(rec, &thread), 0);
    EXPECT_EQ(line, 12);
    EXPECT_EQ(type, 0x20u);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(location, 4242);
    EXPECT_EQ(time, 99u);
    EXPECT_STREQ(text, "extra");
    EXPECT_EQ(thread, self) << "the record's thread is the process manager's object";
    cp_freeA(text);
    int32_t isError = 99;
    EXPECT_EQ(VQSErrorSystem_IsError(sys, &isError), 0);
    EXPECT_EQ(isError, 0);
    for (VQSObject o : {thread, rec, sys, self})
        if (o) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(ErrCTest, HandlerMatchSettingsRoundTrip) {
    VQSObject h = err_new_handler(nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(VQSErrorHandler_SetMatchErrorType(h, 0x8000'0020u), 0);
    ASSERT_EQ(VQSErrorHandler_SetMatchErrorCode(h, -5), 0);
    ASSERT_EQ(VQSErrorHandler_SetMatchErrorLocation(h, 102640), 0);
    ASSERT_EQ(VQSErrorHandler_SetMatchErrorMessage(h, 118), 0);
    uint32_t type = 0;
    int32_t code = 0, location = 0, message = 0;
    EXPECT_EQ(VQSErrorHandler_GetMatchErrorType(h, &type), 0);
    EXPECT_EQ(VQSErrorHandler_GetMatchErrorCode(h, &code), 0);
    EXPECT_EQ(VQSErrorHandler_GetMatchErrorLocation(h, &location), 0);
    EXPECT_EQ(VQSErrorHandler_GetMatchErrorMessage(h, &message), 0);
    EXPECT_EQ(type, 0x8000'0020u);
    EXPECT_EQ(code, -5);
    EXPECT_EQ(location, 102640);
    EXPECT_EQ(message, 118);
    struct Case {
        uint32_t type;
        int32_t code, location, message;
        int32_t want;
    } cases[] = {{0x20, -5, 102640, 118, 0},  {0x8000'0000u, -5, 102640, 118, 0}, {0x40, -5, 102640, 118, -1},
                 {0x20, 5, 102640, 118, -1},  {0x20, -5, 1, 118, -1},             {0x20, -5, 102640, 107, -1}};
    for (const Case &c : cases) {
        int32_t answer = 99;
        EXPECT_EQ(VQSErrorHandler_IsMatchingHandler(h, c.type, c.code, c.location, c.message, "x", &answer), 0);
        EXPECT_EQ(answer, c.want) << std::hex << c.type << std::dec << " " << c.code << " " << c.location;
    }
    VQS_VQSObject_ReleaseRef(h);
}

TEST_F(ErrCTest, TheManagerListensForThreadsOnTheProcessManagerFirstAmongEqualsLast) {
    for (uint32_t type : {static_cast<uint32_t>(kEventThreadKnown), static_cast<uint32_t>(kEventThreadDetach)}) {
        int16_t answer = -1;
        ASSERT_EQ(GIIsListener(pm_, type, &answer), 0);
        EXPECT_EQ(answer, 0) << type;
    }
    // Order -30000 puts the error manager after listeners of any ordinary order: one of
    // order 0 hears a new thread before the thread is attached.
    static std::atomic<int32_t> seenActive{99};
    static VQSObject sDefault = nullptr;
    sDefault = default_;
    auto early = [](VQSObject, VQSObject event) -> TBStatus {
        uint32_t type = 0;
        VQSObject thread = nullptr;
        thread_event_read(event, &type, &thread);
        // Read without making the calling thread the error system's (which attaches it).
        VQSObject *threads = nullptr;
        int32_t n = 0;
        VQSErrorSystem_GetAttachedThreadList(sDefault, &threads, &n);
        seenActive = std::find(threads, threads + n, thread) != threads + n ? 0 : -1;
        if (threads) VQSObject_ReleaseRefList(threads, n);
        if (thread) VQS_VQSObject_ReleaseRef(thread);
        return 0;
    };
    VQSObject first = thread_event_listener(early, 0);
    ASSERT_EQ(GIRegisterListener(pm_, first, kEventThreadKnown, 0), 0);
    std::thread([&] {
        VQSObject self = current_thread(); // becomes known: 24115
        EXPECT_EQ(active_in_default(self), 0) << "attached when announced";
        EXPECT_EQ(seenActive.load(), -1) << "the earlier listener ran before the attachment";
        // The detach announcement takes the thread out of its system.
        EXPECT_EQ(VQSNotifyListenersOfObject(pm_, self, kEventThreadDetach), 0);
        EXPECT_EQ(active_in_default(self), -1);
        VQS_VQSObject_ReleaseRef(self);
    }).join();
    GIDeregisterListener(pm_, first, kEventThreadKnown);
    VQS_VQSObject_ReleaseRef(first);
}

TEST_F(ErrCTest, AnnouncingAnotherThreadAttachesNobody) {
    std::thread([&] {
        VQSObject other = nullptr;
        ASSERT_EQ(VQSProcessManager_GetThreadByInfo(pm_, own_id() ^ 0x5a5a5a5au, &other), 0);
        ASSERT_NE(other, nullptr);
        // The 24115 for the other id ran on this thread, and attached neither.
        ErrThread *mine = err_thread_by_info(own_id());
        EXPECT_EQ(mine, nullptr) << "the announcing thread was not attached on the other's behalf";
        err_thread_release(mine);
        EXPECT_EQ(active_in_default(other), -1);
        VQS_VQSObject_ReleaseRef(other);
    }).join();
}

TEST_F(ErrCTest, ThreadsThatEndLeaveTheDefaultSystem) {
    VQSObject seen = nullptr;
    std::thread([&] {
        seen = current_thread();
        EXPECT_EQ(active_in_default(seen), 0);
        VQSObject *threads = nullptr;
        int32_t n = 0;
        ASSERT_EQ(VQSErrorSystem_GetAttachedThreadList(default_, &threads, &n), 0);
        EXPECT_NE(std::find(threads, threads + n, seen), threads + n);
        VQSObject_ReleaseRefList(threads, n);
    }).join();
    VQSObject *threads = nullptr;
    int32_t n = 0;
    ASSERT_EQ(VQSErrorSystem_GetAttachedThreadList(default_, &threads, &n), 0);
    EXPECT_EQ(std::find(threads, threads + n, seen), threads + n);
    if (threads) VQSObject_ReleaseRefList(threads, n);
    VQS_VQSObject_ReleaseRef(seen);
}

namespace {
// A runnable's Run that fails on the process manager's thread, with a record of its own.
int32_t failing_run(VQSObject, const VQSObject *, int32_t) {
    register_error("tests/err_c", __LINE__, TB_ERRKIND_NEW, 0, 1015, TB_MSG_INVALID_PARAMETERS, "the runnable's own failure");
    return -1;
}
int32_t list_size_of(VQSObject sys) {
    VQSObject *list = nullptr;
    int32_t n = 0;
    EXPECT_EQ(VQSErrorSystem_GetErrorList(sys, &list, &n), 0);
    if (list) VQSObject_ReleaseRefList(list, n);
    return n;
}
} // namespace

// A thread the process manager starts for a runnable is the runnable's own: what fails there
// (the Run's own record and the manager's over it) is that thread's, and ends with it. The
// thread that started it reads nothing of it, and the default system, which served both,
// holds nothing of it once the thread has ended: however many such threads fail, the records
// do not pile up.
TEST_F(ErrCTest, TheRecordsOfARunnablesThreadEndWithItAndTheStarterReadsNoneOfThem) {
    ZEClearError(0);
    const int32_t seed = ZEGetErrorSeed();
    const int32_t held = list_size_of(default_);
    for (int round = 0; round < 20; ++round) {
        VQSObject r = VQSObject_AllocateObjectImpl(kRunnableClass, kThreadClassVersion, -1, 0);
        ASSERT_NE(r, nullptr);
        r->vepv->levels[kRunnableLevel]->slots[kRunnableRun] = reinterpret_cast<VQSProc>(&failing_run);
        VQSObject t = nullptr;
        ASSERT_EQ(VQSProcessManager_CreateThread(pm_, r, nullptr, 0, &t), 0);
        int32_t ended = 0;
        ASSERT_EQ(VQS_VQSRunnable_Join(r, -1, &ended), 0);
        // The thread's end follows its Run's: wait for it to be gone.
        for (int i = 0; i < 5000 && process_manager_live_threads() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(process_manager_live_threads(), 0);
        if (t) VQS_VQSObject_ReleaseRef(t);
        VQS_VQSObject_ReleaseRef(r);
    }
    EXPECT_EQ(list_size_of(default_), held) << "the ended threads' records are kept";
    EXPECT_EQ(ZEIsError(), -1) << "the starter reads a record of another thread";
    EXPECT_EQ(ZEGetErrorSeed(), seed);
}

// A system that holds a worker's records lets them go when the worker ends, whether the
// manager knows it or not: a copy of the default system made while the worker runs, kept
// registered or kept by the program alone, and a fresh system the program fills with the
// default system's records (as the Java binding's copy that travels with an exception is)
// each hold the worker's record, and none keeps it once the worker has ended.
TEST_F(ErrCTest, ACopiedSystemLetsAnEndedWorkersRecordGo) {
    struct Row {
        const char *name;
        bool clone;    // a copy by VQSErrorSystem_Clone, else a fresh system filled record by record
        bool withManager; // registered with the manager while the worker ends
    };
    const Row rows[] = {
        {"a registered copy", true, true},
        {"an unregistered copy", true, false},
        {"an unregistered fresh system", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZEClearError(0);
        const int32_t held = list_size_of(default_);
        std::mutex m;
        std::condition_variable cv;
        bool registered = false, copied = false;
        std::thread worker([&] {
            register_error("tests/err_c", __LINE__, TB_ERRKIND_NEW, 0, 1016, TB_MSG_INVALID_PARAMETERS,
                           "the worker's own failure");
            std::unique_lock lock(m);
            registered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return copied; });
        });
        VQSObject copy = nullptr;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return registered; });
            if (row.clone) {
                EXPECT_EQ(VQS_VQSErrorSystem_Clone(default_, &copy), 0);
            } else if ((copy = err_new_system())) {
                VQSObject *records = nullptr;
                int32_t n = 0;
                EXPECT_EQ(VQSErrorSystem_GetErrorList(default_, &records, &n), 0);
                for (int32_t i = 0; i < n; ++i) EXPECT_EQ(VQS_VQSErrorSystem_RegisterError(copy, records[i]), 0);
                if (records) VQSObject_ReleaseRefList(records, n);
            }
            if (copy) {
                if (row.withManager) {
                    EXPECT_EQ(VQS_VQSErrorManager_RegisterErrorSystem(em_, copy), 0);
                }
                EXPECT_EQ(list_size_of(copy), held + 1) << "the worker's record was not copied";
            }
            copied = true;
            cv.notify_all();
        }
        worker.join();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(list_size_of(default_), held) << "the system keeps the ended worker's record";
        EXPECT_EQ(list_size_of(copy), held) << "the copy keeps the ended worker's record";
        if (row.withManager) {
            EXPECT_EQ(VQS_VQSErrorManager_DeregisterErrorSystem(em_, copy), 0);
        }
        VQS_VQSObject_ReleaseRef(copy);
    }
}
