// Shared fixture of the tests that need the whole core running: a temporary folder with
// the user's and all users' application-data places and an API folder, and the core
// started on them for a program "Viewer" 6.5.0 (shut down after each test).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "entry/entry.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registry.h"

namespace startedtest {

namespace fs = std::filesystem;

inline std::u16string w(const std::string &s) { return tb::platform::utf8_to_utf16(s); }
inline std::string a(const TBWChar *s) { return s ? tb::platform::utf16_to_utf8(s) : std::string(); }

inline std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void write_text(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class StartedCore : public ::testing::Test {
  protected:
    fs::path root, user, allUsers, api;
    // Set before SetUp to start without the core (the places are made all the same).
    bool startCore = true;

    void SetUp() override {
        umask(022);
        char tmpl[] = "/tmp/tb_started_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
        user = root / "user";
        allUsers = root / "all";
        api = root / "api";
        for (const fs::path &p : {user, allUsers, api}) fs::create_directories(p);
        setenv("TAMBERLY_APPDATA_DIR", user.c_str(), 1);
        setenv("TAMBERLY_COMMON_APPDATA_DIR", allUsers.c_str(), 1);
        Prepare();
        if (startCore) {
            ASSERT_EQ(Start(), 0);
        }
    }
    void TearDown() override {
        tb::core::ShutdownVQS();
        unsetenv("TAMBERLY_APPDATA_DIR");
        unsetenv("TAMBERLY_COMMON_APPDATA_DIR");
        fs::remove_all(root);
    }
    // Files a test needs before the start.
    virtual void Prepare() {}
    TBStatus Start() {
        std::u16string folder = w(api.string());
        return VQSQuickInit3(folder.c_str(), folder.c_str(), nullptr, u"Viewer", u"6.5.0", u"6.5", nullptr, 0);
    }
    // "<base>/Tamberly/<product> <version>/prefs/prefs.config"
    static fs::path prefs_file(const fs::path &base, const std::string &product, const std::string &version) {
        return base / "Tamberly" / (product + " " + version) / "prefs" / "prefs.config";
    }
    // A registered singleton with a reference, or null.
    static VQSObject singleton(const char16_t *name) {
        int16_t match = -1;
        VQSObject found = nullptr;
        tb::core::VQXLookupInterface(tb::core::VQXGetGlobalVQX(), name, 0x01000300u, 0, nullptr, 0, &match, &found);
        return found;
    }
};

} // namespace startedtest
