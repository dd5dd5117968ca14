// Shared fixtures of the external event channel's tests: a started core with data pools
// and captured error records (ZecCore), and a channel in a private runtime folder
// (ZecChannel) with helpers to wait for records and to start the peer program.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core_report.h"
#include "datapool/datapool.h"
#include "eventchannel/codec.h"
#include "eventchannel/event_channel.h"
#include "objects/object_system.h"
#include "platform/ascii.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"

extern char **environ;

namespace zectest {

namespace fs = std::filesystem;
namespace core = tb::core;

struct Rec {
    int32_t kind, cause, location, message;
    std::string extra;
};
inline std::vector<Rec> g_records;
inline void sink(const core::ErrorRecordArgs &r) {
    g_records.push_back({r.kind, r.cause, r.location, r.message, r.extra ? r.extra : ""});
}
inline bool has_record(int32_t location, int32_t message) {
    for (const Rec &r : g_records)
        if (r.location == location && r.message == message) return true;
    return false;
}
// The extra texts of the records at the location with the message, one a line.
inline std::string record_texts(int32_t location, int32_t message) {
    std::string texts;
    for (const Rec &r : g_records)
        if (r.location == location && r.message == message) texts += r.extra + "\n";
    return texts;
}

inline char *dup(const char *s) { return s ? cp_strdupA(s) : nullptr; }
inline std::string text(const char *s) { return s ? std::string(s) : std::string("<absent>"); }

class ZecCore : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        core::set_error_sink(&sink);
        ASSERT_EQ(core::ZGInitialize(), 0);
        ASSERT_EQ(core::VQSObject_Initialize(), 0);
        ASSERT_EQ(core::register_registry_classes(), 0);
        ASSERT_EQ(core::VQXInitialize(), 0);
        ASSERT_EQ(core::DPInitialize(), 0);
    }
    void TearDown() override {
        core::VQSObject_PurgeCache();
        core::VQXShutdown();
        core::ZGShutdown();
        core::set_error_sink(nullptr);
    }
};

// A channel whose runtime folder is a fresh private folder of the test.
class ZecChannel : public ZecCore {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ZecCore::SetUp());
        char pattern[] = "/tmp/zec_rt_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime = pattern;
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        hadRuntime = old != nullptr;
        oldRuntime = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_EQ(core::ZECInitialize(0), 0);
    }
    void TearDown() override {
        intptr_t v = 0;
        if (core::ZGLookUpGlobal(nullptr, core::kZecStateGlobal, &v) == 0) core::ZECShutdown(0);
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (hadRuntime) ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::permissions(runtime, fs::perms::owner_all, ec);
        fs::remove_all(runtime, ec);
        ZecCore::TearDown();
    }

    std::string folder() const { return runtime + "/tamberly/zec"; }
    std::string spool() const { return folder() + "/spool"; }

    // The next received record, waiting at most `ms` milliseconds; null when none came.
    static ZECEventRecord *wait_record(int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            ZECEventRecord *r = nullptr;
            EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r), 0);
            if (r || std::chrono::steady_clock::now() > end) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Whether a socket of the identifier (lower case) exists within `ms` milliseconds.
    bool socket_appears(const std::string &name, int ms) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            struct stat st;
            if (::lstat((folder() + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // Whether the identifier's socket (lower case) has gone within `ms` milliseconds.
    bool socket_goes(const std::string &name, int ms) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (fs::exists(fs::symlink_status(folder() + "/" + name))) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

#ifdef ZEC_PEER_PROGRAM
    // Starts the peer program answering under the identifier and waits until it listens.
    pid_t start_peer(const std::string &identifier) {
        std::string program = ZEC_PEER_PROGRAM;
        char *argv[] = {program.data(), const_cast<char *>(identifier.c_str()), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        children.push_back(pid);
        EXPECT_TRUE(socket_appears(tb::platform::lowered(identifier), 10000)) << identifier;
        return pid;
    }
    // Copies the peer program into the folder under the name.
    static void place_peer(const std::string &dir, const std::string &name) {
        fs::copy_file(ZEC_PEER_PROGRAM, dir + "/" + name, fs::copy_options::overwrite_existing);
        fs::permissions(dir + "/" + name, fs::perms::owner_all);
    }
#endif

    // Waits at most `ms` for the child to end; its exit status, or -1 when it runs on.
    int wait_exit(pid_t pid, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(children, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }

    std::string runtime;
    std::string oldRuntime;
    bool hadRuntime = false;
    std::vector<pid_t> children;
};

} // namespace zectest
