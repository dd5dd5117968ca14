// What a program reads of its errors and of the system's state, as a program reads them:
// each thread's records are its own (a clear on one thread leaves another's standing), the
// running state after a shut-down is "stopped" whether or not it was asked before, and the
// flat functions' refusals of a null say which function refused and which argument.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "error_records.h"
#include "formnodes_fixture.h"
#include "platform/tests/in_child.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_lists.h"
#include "tamberly/legacy_mime.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/tb_messages.h"
#include "DataPoolManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "stderr_capture.h"

namespace {

using tb::testing::in_child;

struct Newest {
    int32_t type = 0, message = 0;
    std::string text;
};
Newest newest() {
    Newest n;
    char *text = nullptr;
    ZERetrieveError(0, nullptr, &n.type, nullptr, nullptr, &n.message, &text);
    n.text = text ? text : "";
    cp_freeA(text);
    return n;
}

bool start() {
    setenv("TAMBERLY_INI", TB_TEST_INI, 1);
    return VQSInitialize("tb_error_threads", "6.5.0", "6.5") == 0;
}

// A read of a file that is not there, on the calling thread: what the thread reads of its
// failure, as a program reads it before the thread ends.
std::string fail_once() {
    if (VQSObject form = ZFLReadForm("/nonexistent/tb-error-threads/missing.xfdl", 0)) {
        ZFLDestroy(form);
        return "a missing file was read";
    }
    const Newest n = newest();
    return n.message != 0 && n.text.find("missing.xfdl") != std::string::npos ? std::string()
                                                                                : "its own failure read " + n.text;
}

// The resident memory of the process, in KiB.
long resident_kib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The leak and address checkers keep freed memory aside for a while: there the resident
// memory says nothing of what the records hold.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kMemoryTells = false;
#else
constexpr bool kMemoryTells = true;
#endif
#else
constexpr bool kMemoryTells = true;
#endif

// Two threads fail and clear in turn; each reads only its own records: its refusal stays
// after the other has cleared, and its clear leaves the other's.
TEST(ErrorThreads, EachThreadReadsAndClearsOnlyItsOwnRecords) {
    const std::string t = in_child([] {
        if (!start()) return std::string("start failed\n");
        std::string wrong[2];
        std::barrier step(2);
        const char *const wanted = "DPOpenFile: the file name (its first argument) is null";
        const auto run = [&](int me) {
            std::string &w = wrong[me];
            ZEClearError(0);
            step.arrive_and_wait();
            // Both fail.
            if (DPOpenFile(nullptr, "rb") != nullptr) w += "a null file name was opened\n";
            step.arrive_and_wait();
            for (int clearer = 0; clearer < 2; ++clearer) {
                // One clears; the other still reads its refusal, its flag and its stack.
                if (me == clearer) ZEClearError(0);
                step.arrive_and_wait();
                const Newest n = newest();
                const bool mine = me != clearer;
                if (mine && (n.message != TB_MSG_INVALID_PARAMETERS || n.text != wanted))
                    w += "thread " + std::to_string(me) + " after the other's clear read " +
                         std::to_string(n.message) + " \"" + n.text + "\"\n";
                if (mine && ZEIsError() != 0) w += "thread " + std::to_string(me) + " lost its error flag\n";
                if (!mine && (n.type != 0 || ZEIsError() == 0))
                    w += "thread " + std::to_string(me) + " still has a record after its own clear\n";
                const char *stack = ZEGetErrorStack(0);
                const bool stacked = stack && std::string(stack).find("DPOpenFile") != std::string::npos;
                if (stacked != mine) w += "thread " + std::to_string(me) + " stack: \"" + (stack ? stack : "") + "\"\n";
                step.arrive_and_wait();
                // The one that cleared fails again for the next round.
                if (me == clearer && DPOpenFile(nullptr, "rb") != nullptr) w += "opened\n";
                step.arrive_and_wait();
            }
            ZEClearError(0);
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        ShutdownVQS();
        return wrong[0] + wrong[1] + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// The pattern of a server that runs each request on a thread of its own: a thread fails once
// (a read of a missing file), reads its failure before it ends, and is joined; the main
// thread clears its own records. The records end with their threads: the default system
// that served them all holds none of them, the memory of 2,000 threads stays flat, and the
// display at the shut-down shows nothing.
TEST(ErrorThreads, TheRecordsOfThreadsThatFailAndEndEndWithThem) {
    const std::string t = in_child([] {
        if (!start()) return std::string("start failed\n");
        std::string wrong;
        const int32_t system = own_system();
        constexpr int kThreads = 2000, kWarm = 200;
        long warm = 0;
        for (int i = 0; i < kThreads; ++i) {
            std::string read;
            std::thread([&read] { read = fail_once(); }).join();
            if (!read.empty() && wrong.size() < 400) wrong += "thread " + std::to_string(i) + ": " + read + "\n";
            ZEClearError(0);
            if (i + 1 == kWarm) warm = resident_kib();
        }
        const size_t left = records_of(system);
        if (left != 0) wrong += std::to_string(left) + " records of ended threads are kept\n";
        if (ZEIsErrorBySystem(system) == 0) wrong += "the default system still holds an error\n";
        const long grown = resident_kib() - warm;
        if (kMemoryTells && grown > 2048)
            wrong += "the process grew by " + std::to_string(grown) + " KiB over " +
                     std::to_string(kThreads - kWarm) + " threads\n";
        const std::string shown = stderr_of([] { ShutdownVQS(); });
        if (!shown.empty()) wrong += "the display at the shut-down showed " + std::to_string(shown.size()) + " bytes\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// A pool of threads that serve many requests each: a worker reads and clears its failure of
// each request (its records stay the worker's until it clears them), and the records a worker
// leaves when it ends go with it. At no time does the system hold more than the workers'
// records of the moment.
TEST(ErrorThreads, APoolOfThreadsKeepsNoRecordOfAnEndedWorker) {
    const std::string t = in_child([] {
        if (!start()) return std::string("start failed\n");
        const int32_t system = own_system();
        // The records one failure leaves, as the main thread's own stack shows them.
        if (const std::string read = fail_once(); !read.empty()) return read + "\n";
        size_t perFailure = 0;
        for (const char *p = ZEGetErrorStack(0); p && (p = std::strstr(p, "\tat ")); ++p) ++perFailure;
        ZEClearError(0);
        constexpr int kWorkers = 4, kRequests = 250;
        std::string wrong[kWorkers];
        std::atomic<size_t> most{0};
        std::vector<std::thread> pool;
        for (int w = 0; w < kWorkers; ++w)
            pool.emplace_back([w, system, &wrong, &most] {
                for (int r = 0; r < kRequests; ++r) {
                    const std::string read = fail_once();
                    if (!read.empty() && wrong[w].size() < 200) wrong[w] += read + "\n";
                    // Each worker holds its failure of the moment; the system holds no more
                    // than the workers' own.
                    size_t n = records_of(system), seen = most.load();
                    while (n > seen && !most.compare_exchange_weak(seen, n)) {
                    }
                    // The last request's failure is left for the worker's end.
                    if (r + 1 < kRequests) ZEClearError(0);
                }
            });
        for (std::thread &th : pool) th.join();
        std::string all;
        for (const std::string &w : wrong) all += w;
        if (perFailure == 0) all += "a failure left no record\n";
        if (most.load() > perFailure * kWorkers) all += "the system held " + std::to_string(most.load()) + " records at once\n";
        if (const size_t left = records_of(system); left != 0)
            all += std::to_string(left) + " records of the ended workers are kept\n";
        const std::string shown = stderr_of([] { ShutdownVQS(); });
        if (!shown.empty()) all += "the display at the shut-down showed:\n" + shown.substr(0, 300);
        return all + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// A record the first thread leaves is still shown at the shut-down; one a thread that ended
// left is not (its thread read it, or it is gone with it).
TEST(ErrorThreads, TheDisplayAtTheShutDownShowsTheRecordsOfThreadsStillThere) {
    const std::string t = in_child([] {
        if (!start()) return std::string("start failed\n");
        std::string wrong;
        ZERegisterStrError(nullptr, __LINE__, 8, 0, 1015, TB_MSG_CALL_FAILED, "left by the first thread");
        std::thread([] {
            ZERegisterStrError(nullptr, __LINE__, 8, 0, 1015, TB_MSG_CALL_FAILED, "left by an ended thread");
        }).join();
        const std::string shown = stderr_of([] { ShutdownVQS(); });
        if (shown.find("left by the first thread") == std::string::npos) wrong += "the first thread's record is not shown\n";
        if (shown.find("left by an ended thread") != std::string::npos) wrong += "an ended thread's record is shown\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// 100 before any start, 300 running, 500 after ShutdownVQS: also when the state was never
// asked while the system ran, and 300 again after a new start.
TEST(ErrorThreads, TheRunningStateAfterAShutDownIsStopped) {
    for (const bool askedWhileRunning : {false, true}) {
        const std::string t = in_child([askedWhileRunning] {
            std::string wrong;
            if (VQSGetRunningState() != 100) wrong += "before the start: " + std::to_string(VQSGetRunningState()) + "\n";
            if (!start()) return std::string("start failed\n");
            if (askedWhileRunning && VQSGetRunningState() != 300)
                wrong += "running: " + std::to_string(VQSGetRunningState()) + "\n";
            if (ShutdownVQS() != 0) wrong += "the shut-down failed\n";
            if (VQSGetRunningState() != 500) wrong += "stopped: " + std::to_string(VQSGetRunningState()) + "\n";
            if (!start()) return wrong + "the second start failed\n";
            if (VQSGetRunningState() != 300) wrong += "started again: " + std::to_string(VQSGetRunningState()) + "\n";
            ShutdownVQS();
            if (VQSGetRunningState() != 500) wrong += "stopped again: " + std::to_string(VQSGetRunningState()) + "\n";
            return wrong + "done\n";
        });
        EXPECT_EQ(t, "done\n") << (askedWhileRunning ? "asked while running" : "never asked while running");
    }
}

// The flat functions' refusals of a null: each names the function called and the argument.
TEST(ErrorThreads, TheFlatFunctionsNameTheNullTheyRefuse) {
    const std::string t = in_child([] {
        if (!start()) return std::string("start failed\n");
        std::string wrong;
        VQSObject pool = nullptr;
        if (DPOpenTemporary("wb+", &pool) != 0 || !pool) return std::string("no pool\n");
        char *text = nullptr;
        int32_t length = 0, value = 0;
        int16_t count = 0;
        ZUMIMESuffix *table = nullptr;
        char **list = nullptr;
        const struct Case {
            const char *what;
            void (*call)(VQSObject pool, char **text, int32_t *length, int32_t *value, int16_t *count,
                         ZUMIMESuffix **table, char ***list);
            const char *said;
        } cases[] = {
            {"a wildcard match of no pattern", [](auto...) { ZUCSMatchWildcards(nullptr, "x"); },
             "ZUCSMatchWildcards: the pattern (its first argument) is null"},
            {"a plain wildcard match of no text", [](auto...) { ZUMatchWildcards("x", nullptr); },
             "ZUMatchWildcards: the text (its second argument) is null"},
            {"a big read into no buffer", [](VQSObject p, auto...) { DPBigRead(nullptr, 4, p); },
             "DPBigRead: the buffer (its first argument) is null"},
            {"the prefixes into no list", [](VQSObject, char **, int32_t *c, auto...) { ZEListPrefixIgnore(nullptr, c); },
             "ZEListPrefixIgnore: the list (its first argument) is null"},
            {"the prefixes without a count",
             [](VQSObject, char **, int32_t *, int32_t *, int16_t *, ZUMIMESuffix **, char ***l) {
                 ZEListPrefixIgnore(l, nullptr);
             },
             "ZEListPrefixIgnore: the count (its second argument) is null"},
            {"a list's size of no list", [](VQSObject, char **, int32_t *, int32_t *v, auto...) { ZULGetSize(nullptr, 0, v); },
             "ZULGetSize: the list (its first argument) is null"},
            {"Base64 of no bytes", [](VQSObject, char **t, int32_t *l, auto...) { B64EncodeFromMemory(nullptr, 3, t, l); },
             "B64EncodeFromMemory: the data (its first argument) is null"},
            {"a suffix of no text",
             [](VQSObject, char **, int32_t *, int32_t *, int16_t *c, ZUMIMESuffix **tb, char ***) {
                 ZUMIMEAddSuffix(nullptr, tb, c);
             },
             "ZUMIMEAddSuffix: the text (its first argument) is null"},
            {"a file saved to no path", [](auto...) { ZUSaveFile(nullptr, "x", 1, nullptr); },
             "ZUSaveFile: the path (its first argument) is null"},
            {"a file name of no path", [](auto...) { ZUExtrFileName(nullptr); },
             "ZUExtrFileName: the path (its first argument) is null"},
            {"a MIME parameter of no text", [](auto...) { ZUMIMEGetParam(nullptr, "k"); },
             "ZUMIMEGetParam: the text (its first argument) is null"},
            {"a line into no buffer of ten bytes", [](VQSObject p, auto...) { DPGets(nullptr, 10, p); },
             "DPGets: the buffer (its first argument) is null, with a size of 10 (a new line is asked for with a "
             "null buffer and a size of 0)"},
            {"a wide line into no buffer of ten units", [](VQSObject p, auto...) { DPGetsW(nullptr, 10, p); },
             "DPGets: the buffer (its first argument) is null, with a size of 10 (a new line is asked for with a "
             "null buffer and a size of 0)"},
            {"the bytes at hand into no buffer", [](VQSObject p, char **, int32_t *l, auto...) {
                 DPReadAvailableIntoBuffer(p, nullptr, 8, l);
             },
             "DPReadAvailableIntoBuffer: the buffer (its second argument) is null"},
            {"the bytes at hand without a count", [](VQSObject p, auto...) {
                 uint8_t buffer[8];
                 DPReadAvailableIntoBuffer(p, buffer, 8, nullptr);
             },
             "DPReadAvailableIntoBuffer: the count (its fourth argument) is null"},
            {"a class token of no name", [](auto...) {
                 VQSClassToken token{};
                 VQSObject_GetClassToken(nullptr, 1, &token);
             },
             "VQSObject_GetClassToken: the name (its first argument) is null"},
        };
        for (const Case &c : cases) {
            ZEClearError(0);
            c.call(pool, &text, &length, &value, &count, &table, &list);
            const Newest n = newest();
            if (n.message != TB_MSG_INVALID_PARAMETERS || n.text != c.said)
                wrong += std::string(c.what) + ": " + std::to_string(n.message) + " \"" + n.text + "\"\n";
        }
        DPClose(&pool);
        ZEClearError(0);
        ShutdownVQS();
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

} // namespace
