// The error system: registration and the error-seed protocol, error systems with their
// thread attachments and stack text, handlers, and the routes into the system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "err_fixture.h"
#include "errors/err_internal.h"
#include "capiruntime/frame/seam.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"

using namespace tb::core;
using errtest::id_of;

namespace {

struct Owned {
    char *p;
    explicit Owned(char *q) : p(q) {}
    ~Owned() { cp_freeA(p); }
    std::string str() const { return p ? p : ""; }
};

void reg(int32_t type, int32_t code = 0, int32_t loc = 500, int32_t msg = 107,
         const char *text = nullptr, const char *file = "src/x/unit") {
    ZERegisterStrErrorEx(nullptr, file, "Jan  1 2024", 42, type, code, loc, msg, text);
}

VQSObject current_system() {
    VQSObject m = err_manager(), s = nullptr;
    VQS_VQSErrorManager_GetCurrentErrorSystem(m, &s);
    VQS_VQSObject_ReleaseRef(m);
    return s;
}

int32_t list_size(VQSObject s) {
    VQSObject *list = nullptr;
    int32_t n = 0;
    VQS_VQSErrorSystem_GetErrorList(s, &list, &n);
    if (list) VQSObject_ReleaseRefList(list, n);
    return n;
}

class ErrTest : public errtest::ErrorClasses {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ErrorClasses::SetUp());
        sys_ = current_system();
        ASSERT_NE(sys_, nullptr);
        ZEClearError(0);
    }
    void TearDown() override {
        VQS_VQSObject_ReleaseRef(sys_);
        ErrorClasses::TearDown();
    }
    VQSObject sys_ = nullptr;
};

} // namespace

TEST_F(ErrTest, RegistrationFillsTheLastErrorAndMovesTheSeed) {
    int32_t before = ZEGetErrorSeed();
    EXPECT_EQ(ZEIsError(), -1);
    ZERegisterErrorEx(nullptr, "src/a", "stamp", 7, 8, 3, 900, 108, "%s-%d", "low", 5);
    EXPECT_EQ(ZEIsError(), 0);
    EXPECT_NE(ZEGetErrorSeed(), before);

    int32_t line = 0, type = 0, code = 0, loc = 0, msg = 0;
    char *text = nullptr;
    EXPECT_EQ(ZERetrieveError(0, &line, &type, &code, &loc, &msg, &text), 8);
    Owned t(text);
    EXPECT_EQ(t.str(), "low-5");
    EXPECT_EQ((std::vector<int32_t>{line, code, loc, msg}), (std::vector<int32_t>{7, 3, 900, 108}));

    // A record without a format has no text; records of type 4096 count but never
    // become the last error.
    ZEClearError(0);
    int32_t seed = ZEGetErrorSeed();
    reg(4096);
    EXPECT_EQ(ZEGetErrorSeed(), seed + 1);
    EXPECT_EQ(ZEIsError(), -1);
    EXPECT_EQ(list_size(sys_), 1);
    ZERegisterErrorEx(nullptr, nullptr, nullptr, 1, 8, 0, 1, 107, nullptr);
    char *none = reinterpret_cast<char *>(1);
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, nullptr, &none);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ErrTest, RetrieveBySystemFindsTheNewestRecordOfAType) {
    reg(64, 2, 1);
    reg(32, 0, 2, 118);
    int32_t type = 64, loc = 0;
    EXPECT_EQ(ZERetrieveErrorBySystem(id_of(sys_), nullptr, &type, nullptr, &loc, nullptr, nullptr,
                                      nullptr, nullptr), 64);
    EXPECT_EQ(loc, 1);
    type = 16;
    EXPECT_EQ(ZERetrieveErrorBySystem(id_of(sys_), nullptr, &type, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr), 0);
    EXPECT_EQ(type, 0);
}

// Each thread keeps its own seed and flag; a registration on one thread of a shared
// system moves that thread's seed and flag only: the other thread has no error of its own.
TEST_F(ErrTest, SeedProtocolAcrossThreads) {
    std::atomic<int32_t> otherSeed{0}, otherIsError{1};
    std::atomic<int> phase{0};
    std::thread other([&] {
        int32_t before = ZEGetErrorSeed();
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        otherSeed = ZEGetErrorSeed() - before;
        otherIsError = ZEIsError();
        phase = 3;
    });
    while (phase != 1) std::this_thread::yield();
    reg(8);
    phase = 2;
    while (phase != 3) std::this_thread::yield();
    other.join();
    EXPECT_EQ(otherSeed.load(), 0);  // both threads share the default system, not their records
    EXPECT_EQ(otherIsError.load(), -1);

    // Concurrent registrations lose none.
    int32_t before = ZEGetErrorSeedBySystem(id_of(sys_));
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([] {
            for (int k = 0; k < 50; ++k) reg(8, k);
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(ZEGetErrorSeedBySystem(id_of(sys_)) - before, 200);
}

// A record that is dropped still has to show as a failure to the seed test of the
// value-returning call during which it was registered.
TEST_F(ErrTest, DroppedRecordsStayVisibleToTheSeedTest) {
    static VQSObject s_sys;
    s_sys = sys_;
    struct Case {
        const char *name;
        void (*setup)();
        void (*undo)();
    } cases[] = {
        {"disabled", [] { ZEDisableSystem(0); }, [] { ZEEnableSystem(0); }},
        {"system status", [] { VQS_VQSErrorSystem_SetStatus(s_sys, 1); },
         [] { VQS_VQSErrorSystem_SetStatus(s_sys, 0); }},
        {"no system", [] { VQS_VQSErrorSystem_DetachThread(s_sys, err_current_thread()); },
         [] { VQS_VQSErrorSystem_AttachThread(s_sys, err_current_thread()); }},
    };
    for (const Case &c : cases) {
        ZEClearError(0);
        int32_t listed = list_size(sys_);
        c.setup();
        int32_t before = ZEGetErrorSeed();
        reg(8);
        EXPECT_NE(ZEGetErrorSeed(), before) << c.name;
        EXPECT_EQ(ZEIsError(), 0) << c.name;
        c.undo();
        EXPECT_EQ(list_size(sys_), listed) << c.name;
        ZEClearError(0);
        EXPECT_EQ(ZEIsError(), -1) << c.name;
    }
}

TEST_F(ErrTest, AHandlerRegisteringWhilePerformingIsDroppedVisibly) {
    static int32_t s_seedInside = 0, s_seedAfter = 0, s_isError = -1;
    VQSObject h = err_new_handler([](VQSObject, VQSObject, VQSObject) -> int16_t {
        s_seedInside = ZEGetErrorSeed();
        reg(8, 0, 777);
        s_seedAfter = ZEGetErrorSeed();
        s_isError = ZEIsError();
        return 0;
    });
    ASSERT_EQ(VQS_VQSErrorSystem_RegisterErrorHandler(sys_, h), 0);
    reg(8, 0, 1);
    EXPECT_NE(s_seedAfter, s_seedInside);
    EXPECT_EQ(s_isError, 0);
    EXPECT_EQ(list_size(sys_), 1); // the nested record was not stored
    VQS_VQSErrorSystem_DeregisterErrorHandler(sys_, h);
    VQS_VQSObject_ReleaseRef(h);
}

TEST_F(ErrTest, AttachDetachAndSuspendMoveTheThreadBetweenSystems) {
    int32_t idB = 0;
    ASSERT_EQ(ZECreateSystem(&idB), 0);
    uint32_t me = err_thread_info(err_current_thread());
    VQSObject cached = current_system(); // fills the one-entry lookup
    VQS_VQSObject_ReleaseRef(cached);

    ASSERT_EQ(ZEAttachThreadToSystem(idB, me), 0);
    VQSObject now = current_system();
    EXPECT_EQ(id_of(now), idB); // the lookup does not survive the attachment
    VQS_VQSObject_ReleaseRef(now);
    int32_t sysId = 0;
    EXPECT_EQ(ZEGetSystemByThread(me, &sysId), 0);
    EXPECT_EQ(sysId, idB);
    reg(8);
    EXPECT_EQ(ZEIsErrorBySystem(idB), 0);
    EXPECT_EQ(ZEIsErrorBySystem(id_of(sys_)), -1);

    // Nested attachment to the same system counts up and down.
    ASSERT_EQ(ZEAttachThreadToSystem(idB, me), 0);
    ASSERT_EQ(ZEDetachThreadFromSystem(idB, me), 0);
    now = current_system();
    EXPECT_EQ(id_of(now), idB);
    VQS_VQSObject_ReleaseRef(now);
    ASSERT_EQ(ZEDetachThreadFromSystem(idB, me), 0);

    now = current_system();
    EXPECT_EQ(now, sys_); // resumed in the default system
    VQS_VQSObject_ReleaseRef(now);
    EXPECT_EQ(ZEIsError(), -1); // the default system's state, not B's
    // Detaching a thread that is not attached succeeds.
    EXPECT_EQ(ZEDetachThreadFromSystem(idB, me), 0);
    EXPECT_EQ(ZEDestroySystem(idB), 0);
    EXPECT_EQ(ZEIsErrorBySystem(idB), 0); // gone: the lookup fails
}

TEST_F(ErrTest, StackTextFormatsAFailureAndItsCallPath) {
    ASSERT_EQ(ZEAddPrefixIgnore("/BUILD/*/"), 0);
    reg(8, 0, 100, 107, "boom", "/build/x/src/a.cpp");
    ZERegisterStrErrorEx(nullptr, "src/b", "st", 9, 32, -5, 200, 118, "ctx");
    reg(32, 7, 300, 118);
    reg(4096);
    reg(64, 255, 400, 1001);
    Owned stack(ZEGetErrorStack(0));
    std::string s = stack.str();
    std::regex expected(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} 0 prog : Message=107 boom\r\n"
        "\tat Location=100\\(src/a\\.cpp:42 Jan  1 2024\\):\\d+:8\r\n"
        "\r\n\tat Location=200\\(src/b:9 st\\):\\d+:32( \\+\\d+)? ctx -> -5\r\n"
        "\r\n\tat Location=300\\(src/x/unit:42 Jan  1 2024\\):\\d+:32( \\+\\d+)? -> 7\r\n"
        ".* 0 prog : [^\r]*\r\n\tat Location=400\\(src/x/unit:42 Jan  1 2024\\):\\d+:64( \\+\\d+)? -> FF\r\n");
    EXPECT_TRUE(std::regex_match(s, expected)) << s;
    // Cached until the list changes.
    Owned again(ZEGetErrorStack(0));
    EXPECT_EQ(again.str(), s);
    ZEClearError(0);
    EXPECT_EQ(ZEGetErrorStack(0), nullptr);
}

// Many threads asking for a stack that is not built yet must not wait on each other's
// read locks.
TEST_F(ErrTest, ConcurrentStackBuildsFinish) {
    for (int round = 0; round < 20; ++round) {
        reg(8, round);
        std::vector<std::thread> ts;
        std::atomic<int> empty{0};
        for (int i = 0; i < 4; ++i)
            ts.emplace_back([&, id = id_of(sys_)] {
                Owned s(ZEGetErrorStackBySystem(id));
                if (!s.p) ++empty;
            });
        for (auto &t : ts) t.join();
        EXPECT_EQ(empty.load(), 0);
    }
}

TEST_F(ErrTest, HighestTypeAndSerialisation) {
    for (int32_t t : {32, 64, 32, 8, 8}) reg(t, 0, t);
    VQSObject best = nullptr;
    ASSERT_EQ(VQS_VQSErrorSystem_GetHighestTypeError(sys_, &best), 0);
    VQSObject *list = nullptr;
    int32_t n = 0;
    VQS_VQSErrorSystem_GetErrorList(sys_, &list, &n);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(best, list[3]);
    VQS_VQSObject_ReleaseRef(best);

    Owned ser(nullptr);
    ASSERT_EQ(VQS_VQSErrorSystem_GetSerializedErrors(sys_, &ser.p), 0);
    EXPECT_EQ(ser.str(), "||||");
    // Loading cannot succeed with records that save nothing: it fails and keeps the list
    // (which gains the record of that failure).
    EXPECT_NE(VQS_VQSErrorSystem_LoadSerializedErrors(sys_, ser.p), 0);
    VQSObject *after = nullptr;
    int32_t m = 0;
    VQS_VQSErrorSystem_GetErrorList(sys_, &after, &m);
    ASSERT_EQ(m, 6);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(after[i], list[i]);
    VQSObject_ReleaseRefList(after, m);
    EXPECT_EQ(ZEIsError(), 0);

    VQSObject copy = nullptr;
    ASSERT_EQ(VQS_VQSErrorSystem_Clone(sys_, &copy), 0);
    EXPECT_NE(id_of(copy), id_of(sys_));
    EXPECT_EQ(list_size(copy), 6);
    VQS_VQSObject_ReleaseRef(copy);
    VQSObject_ReleaseRefList(list, n);
}

TEST_F(ErrTest, HandlersMatchByTypeFieldsTextAndStatus) {
    VQSObject h = err_new_handler(nullptr);
    struct Case {
        int32_t maskType, status;
        const char *pattern;
        int32_t type;
        const char *text;
        int32_t want;
    } cases[] = {
        {0, 0, "*", 8, "x", 0},        {0, 0, "*", 64, nullptr, 0},
        {0, 0, "*", 4096, "x", -1},    {4096, 0, "*", 4096, "x", 0},
        {4096, 0, "*", 8, "x", -1},    {40, 0, "*", 32, "x", 0},
        {40, 0, "*", 64, "x", -1},     {0, 0, "*memory*", 8, "out of memory now", 0},
        {0, 0, "*memory*", 8, "OUT OF MEMORY", -1}, {0, 0, "*memory*", 8, nullptr, 0},
        {0, 1, "*", 8, "x", -1},
    };
    for (const Case &c : cases) {
        VQS_VQSErrorHandler_SetMatchErrorType(h, c.maskType);
        VQS_VQSErrorHandler_SetStatus(h, c.status);
        VQS_VQSErrorHandler_SetMatchErrorString(h, c.pattern);
        int32_t answer = 1;
        ASSERT_EQ(VQS_VQSErrorHandler_IsMatchingHandler(h, c.type, 0, 1, 1, c.text, &answer), 0);
        EXPECT_EQ(answer, c.want) << c.maskType << " " << c.pattern << " " << c.type;
    }
    VQS_VQSErrorHandler_SetMatchErrorType(h, 0);
    VQS_VQSErrorHandler_SetMatchErrorCode(h, 5);
    int32_t answer = 1;
    VQS_VQSErrorHandler_IsMatchingHandler(h, 8, 6, 1, 1, nullptr, &answer);
    EXPECT_EQ(answer, -1);
    VQS_VQSObject_ReleaseRef(h);
}

TEST_F(ErrTest, MatchingHandlersPerformInOrderElseTheDefault) {
    static std::vector<int> s_calls;
    s_calls.clear();
    VQSObject a = err_new_handler([](VQSObject, VQSObject, VQSObject) -> int16_t { s_calls.push_back(1); return 0; });
    VQSObject b = err_new_handler([](VQSObject, VQSObject, VQSObject) -> int16_t { s_calls.push_back(2); return 0; });
    VQSObject d = err_new_handler([](VQSObject, VQSObject, VQSObject) -> int16_t { s_calls.push_back(9); return 0; });
    VQS_VQSErrorHandler_SetMatchErrorType(b, 8);
    VQS_VQSErrorSystem_RegisterErrorHandler(sys_, a);
    VQS_VQSErrorSystem_RegisterErrorHandler(sys_, b);
    VQSObject m = err_manager();
    VQS_VQSErrorManager_SetDefaultErrorHandler(m, d);
    reg(8);
    reg(32);
    VQS_VQSErrorHandler_SetStatus(a, -1);
    reg(64);
    EXPECT_EQ(s_calls, (std::vector<int>{1, 2, 1, 9}));
    VQS_VQSErrorManager_SetDefaultErrorHandler(m, nullptr);
    VQS_VQSObject_ReleaseRef(m);
    for (VQSObject h : {a, b}) VQS_VQSErrorSystem_DeregisterErrorHandler(sys_, h);
    for (VQSObject h : {a, b, d}) VQS_VQSObject_ReleaseRef(h);
}

TEST_F(ErrTest, EventHandlerForwardsTheSystemToEachListener) {
    struct Seen {
        VQSObject listener, source, data;
        int32_t type;
    };
    static std::vector<Seen> s_seen;
    s_seen.clear();
    set_error_event_dispatch([](VQSObject l, int32_t type, VQSObject src, VQSObject data) -> int16_t {
        s_seen.push_back({l, src, data, type});
        return 0;
    });
    VQSObject h = err_new_event_handler();
    VQS_VQSErrorSystem_RegisterErrorHandler(sys_, h);
    reg(8); // no listeners: nothing sent, success
    EXPECT_TRUE(s_seen.empty());
    VQSObject l1 = err_new_record(), l2 = err_new_record();
    VQS_VQSEventErrorHandler_RegisterListener(h, l1, 0);
    VQS_VQSEventErrorHandler_RegisterListener(h, l2, 0);
    reg(8);
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].listener, l1);
    EXPECT_EQ(s_seen[1].listener, l2);
    for (auto &s : s_seen) {
        EXPECT_EQ(s.type, 24110);
        EXPECT_EQ(s.source, h);
        EXPECT_EQ(s.data, sys_);
    }
    VQS_VQSEventErrorHandler_DeregisterListener(h, l1);
    VQS_VQSEventErrorHandler_DeregisterListener(h, l2);
    VQS_VQSErrorSystem_DeregisterErrorHandler(sys_, h);
    set_error_event_dispatch(nullptr);
    for (VQSObject o : {h, l1, l2}) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(ErrTest, LogHandlerAppendsRecordsAndReportsWhenItCannotWrite) {
    char dir[] = "/tmp/tb_errlog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/errors.log";
    VQSObject h = err_new_log_handler();
    ASSERT_EQ(VQS_VQSLogErrorHandler_SetLogFile(h, path.c_str()), 0);
    VQS_VQSErrorSystem_RegisterErrorHandler(sys_, h);
    reg(8, 0, 11, 107, "first");
    reg(8, 0, 12, 107, "second");
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string log = all.str();
    size_t first = log.find("first"), second = log.find("second");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_NE(log.find("Location=12"), std::string::npos);

    // A log that cannot be written is a failed Perform.
    VQS_VQSLogErrorHandler_SetLogFile(h, (std::string(dir) + "/missing/errors.log").c_str());
    VQSObject rec = err_new_record();
    EXPECT_NE(VQS_VQSErrorHandler_Perform(h, sys_, rec), 0);
    VQS_VQSLogErrorHandler_SetLogFile(h, nullptr);
    EXPECT_NE(VQS_VQSErrorHandler_Perform(h, sys_, rec), 0);
    VQS_VQSErrorSystem_DeregisterErrorHandler(sys_, h);
    VQS_VQSObject_ReleaseRef(rec);
    VQS_VQSObject_ReleaseRef(h);
    std::remove(path.c_str());
    rmdir(dir);
}

// A handler lists the systems it is registered with, each with a reference for the
// caller; it holds none itself, so a system that ends leaves its handlers' lists.
TEST_F(ErrTest, HandlerListsItsSystemsWithoutKeepingThemAlive) {
    VQSObject h = err_new_handler(nullptr);
    VQSObject s = err_new_system();
    int32_t id = id_of(s);
    ASSERT_EQ(VQS_VQSErrorSystem_RegisterErrorHandler(s, h), 0);
    VQSObject *list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(VQS_VQSErrorHandler_GetRegisteredErrorSystemList(h, &list, &n), 0);
    ASSERT_EQ(n, 1);
    VQS_VQSObject_ReleaseRef(s); // the list's reference is left
    EXPECT_EQ(id_of(list[0]), id); // read from a live object (ASan would catch a dead one)
    VQSObject_ReleaseRefList(list, n); // the system ends here
    ASSERT_EQ(VQS_VQSErrorHandler_GetRegisteredErrorSystemList(h, &list, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    VQS_VQSObject_ReleaseRef(h);
}

TEST_F(ErrTest, RoutesBringCoreCapilibAndFrameReportsHere) {
    tb::capi::set_stub_unbound(0);
    int32_t seed = tb::frame::error_seed();
    EXPECT_EQ(seed, ZEGetErrorSeed());
    tb::capi::report("src/charp/charp", 10, 8, 0, 4321, 107, nullptr, false);
    tb::frame::register_error("gen/stub", 11, 32, 3, 4322, 118);
    ZERegisterStrErrorEx(nullptr, "src/core", nullptr, 12, 8, 0, 4323, 108, nullptr);
    tb::capi::set_stub_unbound(-1);
    EXPECT_EQ(tb::frame::is_error(), 0);
    EXPECT_EQ(tb::frame::error_seed(), seed + 3);
    VQSObject *list = nullptr;
    int32_t n = 0;
    VQS_VQSErrorSystem_GetErrorList(sys_, &list, &n);
    std::vector<int32_t> locs;
    for (int32_t i = 0; i < n; ++i) {
        int32_t loc = 0;
        VQS_VQSError_GetErrorLocation(list[i], &loc);
        locs.push_back(loc);
    }
    EXPECT_EQ(locs, (std::vector<int32_t>{4321, 4322, 4323}));
    VQSObject_ReleaseRefList(list, n);
}

TEST_F(ErrTest, PrefixListAndLibraryVersion) {
    ZEAddPrefixIgnore("a*");
    ZEAddPrefixIgnore("b");
    ZEAddPrefixIgnore("a*");
    ZERemovePrefixIgnore("a*");
    char **list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(ZEListPrefixIgnore(&list, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0], "b");
    EXPECT_STREQ(list[1], "a*");
    cp_freelistA(&list, n);
    Owned v(ZEGetLibVersion());
    EXPECT_EQ(v.str(), "sarvekError library v46");
}
