// What a program reads of its errors and of the system's state, as a program reads them:
// each thread's records are its own (a clear on one thread leaves another's standing), the
// running state after a shut-down is "stopped" whether or not it was asked before, and the
// flat functions' refusals of a null say which function refused and which argument.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>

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
#include "tamberly/tb_messages.h"
#include "DataPoolManager.h"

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
