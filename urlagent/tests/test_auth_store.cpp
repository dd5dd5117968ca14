// Stored authorization: which URLs are kept, the user information written into a URL
// (read back with Python's urllib), server and proxy entries apart, and the housekeeping
// (browser process, idle time, machine start) in each store: the file store and the
// kernel keyring (which fails, saying why, where no key can be added to the keyring).
#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "api_fixture.h"
#include "auth/auth_store.h"
#include "tamberly/legacy_errors.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty string rather than an error, so callers
// check separately that the file was there: by stat, or by asserting that an expected word is
// found in the text.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The argument travels as sys.argv[1] and is not pasted into the code, so a URL with quotes or
// percent signs needs no escaping. A failed run is recorded with EXPECT, and whatever was printed
// is still returned for the caller's comparison.
std::string python(const std::string &code, const std::string &arg) {
    int status = -1;
    std::string out = testing::run_capture({"python3", "-c", code, arg}, &status);
    EXPECT_EQ(status, 0) << code;
    return out;
}

TEST(AuthStore, WhichUrlsAreKept) {
    struct Case {
        const char *url;
        bool kept;
    } cases[] = {
        {"http://h.example/p", true},       {"https://h.example/p?x=1", true},
        {"https://h.example/a@b", true},    {"http://u@h.example/p", false},
        {"https://u:p@h.example", false},   {"ftp://h.example/p", false},
        {"HTTP://h.example/p", false},      {"Https://h.example/p", false},
        {"mailto:a@b", false},              {"h.example/p", false},
    };
    for (const Case &c : cases) EXPECT_EQ(auth_url_qualifies(c.url), c.kept) << c.url;
}

// The characters listed as safe in the Python call must match those encode_userinfo leaves alone.
// The separators of a URL are not among them: "u:ser@x" becomes "u%3Aser%40x". The surrogateescape
// step gives back the raw bytes of a non-ASCII argument, so the accented text is quoted byte by
// byte.
TEST(AuthStore, UserInformationEncodedAsPythonQuotes) {
    const std::vector<std::string> texts = {"plain", "u:ser@x", "p@ss:w/%", "a b#c?d[e]", "sub!$&'()*+,;=",
                                            "caf\xc3\xa9", "-._~"};
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys,urllib.parse\nfor a in sys.argv[1:]:\n"
                                     " print(urllib.parse.quote(a.encode('utf-8','surrogateescape'),"
                                     "safe=\"-._~!$&'()*+,;=\"))"};
    std::string expected;
    // One Python run quotes all the texts and prints a line for each, so expected must be built in
    // the same order as the arguments are added.
    for (const std::string &t : texts) {
        argv.push_back(t);
        expected += encode_userinfo(t) + "\n";
    }
    int status = -1;
    EXPECT_EQ(testing::run_capture(argv, &status), expected);
    EXPECT_EQ(status, 0);
}

// The stores' tests: the file store, and the kernel keyring as a test of its own. The
// keyring is never left out quietly: where no key can be added to the user's keyring the
// keyring's tests fail and say so.
class AuthStoreFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEClearError(0);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterized tests have a slash in their name, which would otherwise make a nested
        // folder: "ForgottenAfterTheIdleTime/file" gives "auth_ForgottenAfterTheIdleTime_file".
        for (char &c : name)
            if (c == '/') c = '_'; // "Test/keyring"
        dir = testing::test_home() + "/tmp/auth_" + name;
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        set_auth_folder(dir + "/store");
        // The user keyring is shared by all processes of the user, so the process id keeps test
        // programs running side by side apart. ForgottenWhenTheMachineStartsAgain builds the same
        // name to find the ring; change both together.
        set_auth_keyring_name("tamberly-urlagent-auth-test-" + std::to_string(::getpid()));
        // The lambda holds the fixture's address, so TearDown has to take the clock away before
        // the fixture is destroyed. Tests move time by adding to now.
        set_auth_clock([this] { return now; });
        set_auth_idle_seconds(9000);
    }
    // A failed ASSERT leaves this helper before backends is filled. Called from SetUp, it also
    // keeps the test body from running, while TearDown still runs and finds no store to clear.
    void use(AuthBackend backend) {
        if (backend == AuthBackend::keyring) {
            // The file backend is named here, yet keyring is expected afterwards: what is checked
            // is the backend in effect after this call, before the keyring is set by name below.
            set_auth_backend(AuthBackend::file, true);
            ASSERT_EQ(auth_backend(), AuthBackend::keyring)
                << "no key can be added to the user's kernel keyring here (add_key: " << keyring_error()
                << "): the keyring store cannot be tested";
        }
        set_auth_backend(backend);
        backends = {backend};
    }
    static std::string keyring_error() {
        // Tries the same kind of operation again just to learn the reason, since errno from the
        // store's own attempt may be long overwritten. A probe key that does get added is unlinked
        // at once, and errno is then not read because it means nothing after a success.
        const key_serial_t k = add_key("user", "tamberly-auth-probe", "x", 1, KEY_SPEC_USER_KEYRING);
        if (k >= 0) {
            keyctl_unlink(k, KEY_SPEC_USER_KEYRING);
            return "it works now";
        }
        return std::strerror(errno);
    }
    void TearDown() override {
        // Clearing comes before the folder and clock are reset, because clear_auth_store has to
        // reach the store this test used and not the default one.
        for (AuthBackend b : backends) {
            set_auth_backend(b);
            clear_auth_store();
        }
        set_auth_clock(nullptr);
        set_auth_folder("");
        set_auth_backend(AuthBackend::file, true);
        ZEClearError(0);
    }
    int64_t now = 1700000000;
    std::string dir;
    std::vector<AuthBackend> backends;
};

class AuthStoreBackends : public AuthStoreFixture, public ::testing::WithParamInterface<AuthBackend> {
  protected:
    void SetUp() override {
        // The base set-up goes first: folder, keyring name, clock and idle time must be in place
        // before use() selects a backend.
        AuthStoreFixture::SetUp();
        use(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Stores, AuthStoreBackends, ::testing::Values(AuthBackend::file, AuthBackend::keyring),
                         [](const ::testing::TestParamInfo<AuthBackend> &i) {
                             // The returned word becomes the end of the test's name, so it must be
                             // unique within the suite and hold no punctuation.
                             return std::string(i.param == AuthBackend::file ? "file" : "keyring");
                         });

class AuthStoreFile : public AuthStoreFixture {
  protected:
    void SetUp() override {
        AuthStoreFixture::SetUp();
        use(AuthBackend::file);
    }
};

TEST_P(AuthStoreBackends, StoredPairGoesIntoTheUrlEncoded) {
    for (AuthBackend b : backends) {
        SCOPED_TRACE(b == AuthBackend::file ? "file" : "keyring");
        set_auth_backend(b);
        const std::string user = "u:ser@x", password = "p@ss:w/%";
        ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "https://h.example/p/form?x=1", user, password), 0);
        std::string adjusted;
        // Another query of the same address finds the entry.
        ASSERT_EQ(SarvekURLAdjustForAuth("firefox", 100, "https://h.example/p/form?y=2", &adjusted), 0);
        // Python splits the URL independently of the code under test. Had the colon in the user
        // name stayed unencoded, the user would read back as "u"; an unencoded slash in the
        // password would end the host part early.
        EXPECT_EQ(python("import sys,urllib.parse as u;s=u.urlsplit(sys.argv[1]);"
                         "print(u.unquote(s.username),u.unquote(s.password),s.hostname,s.path,s.query,sep='|')",
                         adjusted),
                  user + "|" + password + "|h.example|/p/form|y=2\n");
        // Other addresses, and a URL naming its own user, stay as they are.
        for (const char *other : {"https://h.example/other", "https://v@h.example/p/form", "http://h.example/p/form"}) {
            // The three differ from the stored address in path, in naming a user, and in scheme.
            // No match is still a success, and adjusted must be written anew, since it holds the
            // result of the call before.
            ASSERT_EQ(SarvekURLAdjustForAuth("firefox", 100, other, &adjusted), 0);
            EXPECT_EQ(adjusted, other);
        }
        // A proxy's pair is not a server's, nor the other way round.
        ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "http://proxy.example/", "pu", "pp", AuthKind::proxy), 0);
        ASSERT_EQ(SarvekURLAdjustForAuth("firefox", 100, "http://proxy.example/", &adjusted), 0);
        EXPECT_EQ(adjusted, "http://proxy.example/");
        std::string u, p;
        EXPECT_TRUE(find_auth_entry("firefox", 100, "http://proxy.example/", AuthKind::proxy, &u, &p));
        EXPECT_EQ(u + "|" + p, "pu|pp");
        EXPECT_FALSE(find_auth_entry("firefox", 100, "https://h.example/p/form", AuthKind::proxy, &u, &p));
        clear_auth_store();
    }
}

TEST_P(AuthStoreBackends, ForgottenWhenTheBrowserProcessChanges) {
    for (AuthBackend b : backends) {
        SCOPED_TRACE(b == AuthBackend::file ? "file" : "keyring");
        set_auth_backend(b);
        ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "https://h.example/p", "u", "p"), 0);
        ASSERT_EQ(SarvekURLAddAuthEntry("chromium", 7, "https://h.example/p", "cu", "cp"), 0);
        std::string u, p;
        EXPECT_FALSE(find_auth_entry("firefox", 101, "https://h.example/p", AuthKind::server, &u, &p));
        // The old process's entries went with the first lookup by the new one.
        EXPECT_FALSE(find_auth_entry("firefox", 100, "https://h.example/p", AuthKind::server, &u, &p));
        // Another browser's are untouched.
        EXPECT_TRUE(find_auth_entry("chromium", 7, "https://h.example/p", AuthKind::server, &u, &p));
        // Both browsers stored a pair for the same URL, so the value shows that chromium's own
        // entry was found and not firefox's.
        EXPECT_EQ(u, "cu");
        clear_auth_store();
    }
}

TEST_P(AuthStoreBackends, ForgottenAfterTheIdleTime) {
    for (AuthBackend b : backends) {
        SCOPED_TRACE(b == AuthBackend::file ? "file" : "keyring");
        set_auth_backend(b);
        std::string u, p;
        if (b == AuthBackend::file) {
            ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "https://h.example/p", "u", "p"), 0);
            // With an idle limit of 9000 seconds, the second lookup comes 16000 seconds after
            // storing but 8000 after the last use, so it succeeds only if the first lookup
            // restarted the count. The last step, 9001, is just over the limit.
            now += 8000; // a use starts the idle time anew
            EXPECT_TRUE(find_auth_entry("firefox", 100, "https://h.example/p", AuthKind::server, &u, &p));
            now += 8000;
            EXPECT_TRUE(find_auth_entry("firefox", 100, "https://h.example/p", AuthKind::server, &u, &p));
            now += 9001;
            EXPECT_FALSE(find_auth_entry("firefox", 100, "https://h.example/p", AuthKind::server, &u, &p));
        } else {
            // The keyring's own timeout runs on the kernel's clock.
            set_auth_idle_seconds(1);
            ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "https://h.example/p", "u", "p"), 0);
            EXPECT_TRUE(find_auth_entry("firefox", 100, "https://h.example/p", AuthKind::server, &u, &p));
            // More than twice the one-second timeout, counted from after the lookup above, so it
            // is long enough even if that lookup restarted the timeout.
            std::this_thread::sleep_for(std::chrono::milliseconds(2200));
            EXPECT_FALSE(find_auth_entry("firefox", 100, "https://h.example/p", AuthKind::server, &u, &p));
            set_auth_idle_seconds(9000);
        }
        clear_auth_store();
    }
}

TEST_P(AuthStoreBackends, ForgottenWhenTheMachineStartsAgain) {
    for (AuthBackend b : backends) {
        SCOPED_TRACE(b == AuthBackend::file ? "file" : "keyring");
        set_auth_backend(b);
        ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "https://h.example/p", "u", "p"), 0);
        if (b == AuthBackend::file) {
            std::string text = read_file(dir + "/store/store");
            const size_t at = text.find("boot ");
            ASSERT_NE(at, std::string::npos);
            // Replaces the rest of the line and leaves its newline, so the lines after it stay
            // intact. The stored boot value then no longer matches the running machine, as after a
            // restart.
            text.replace(at, text.find('\n', at) - at, "boot another-boot");
            std::ofstream(dir + "/store/store", std::ios::trunc) << text;
        } else {
            // The last argument, 0, asks for the ring's id without linking it into another
            // keyring.
            const long ring = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring",
                                            ("tamberly-urlagent-auth-test-" + std::to_string(::getpid())).c_str(), 0);
            ASSERT_GE(ring, 0);
            // Adding a key whose type and description already exist in the ring updates its
            // contents, so this overwrites the store's boot value. The length 12 counts the text
            // without its closing null.
            ASSERT_GE(add_key("user", "boot", "another-boot", 12, static_cast<key_serial_t>(ring)), 0);
        }
        std::string u, p;
        EXPECT_FALSE(find_auth_entry("firefox", 100, "https://h.example/p", AuthKind::server, &u, &p));
        clear_auth_store();
    }
}

TEST_F(AuthStoreFile, FileHoldsNoSecretInTheClear) {
    set_auth_backend(AuthBackend::file);
    ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "https://secret-host.example/p", "alice-user", "hunter2-pass"), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/store").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char *f : {"/store/store", "/store/key"}) {
        ASSERT_EQ(::stat((dir + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        const std::string text = read_file(dir + f);
        for (const char *secret : {"alice-user", "hunter2-pass", "secret-host", "firefox"})
            EXPECT_EQ(text.find(secret), std::string::npos) << f << " holds " << secret;
    }
    // A sealed entry moved under another name does not open.
    ASSERT_EQ(SarvekURLAddAuthEntry("firefox", 100, "https://other.example/p", "bob", "pw"), 0);
    std::string u, p;
    // Shows that the entry opens before the swap, so the failures at the end can be put down to
    // the swap alone. It also comes before the file is read, as a lookup counts as a use and may
    // change the store.
    EXPECT_TRUE(find_auth_entry("firefox", 100, "https://secret-host.example/p", AuthKind::server, &u, &p));
    EXPECT_EQ(u + "|" + p, "alice-user|hunter2-pass");
    std::istringstream in(read_file(dir + "/store/store"));
    std::vector<std::string> lines, sealed;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        // The sealed part is taken to be whatever follows the last space of an entry line.
        if (line.rfind("entry ", 0) == 0) sealed.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(sealed.size(), 2u);
    std::string swapped;
    for (std::string line : lines) {
        if (line.rfind("entry ", 0) == 0) {
            const std::string mine = line.substr(line.rfind(' ') + 1);
            // Keeps everything up to the last space and exchanges the rest: "entry a X" and "entry
            // b Y" become "entry a Y" and "entry b X". Both sealed parts are unaltered, merely in
            // the wrong place.
            line = line.substr(0, line.rfind(' ') + 1) + (mine == sealed[0] ? sealed[1] : sealed[0]);
        }
        swapped += line + "\n";
    }
    // The temporary stream closes at the end of this statement, so the swapped text is on disk
    // before the lookups read it.
    std::ofstream(dir + "/store/store", std::ios::trunc) << swapped;
    EXPECT_FALSE(find_auth_entry("firefox", 100, "https://secret-host.example/p", AuthKind::server, &u, &p));
    EXPECT_FALSE(find_auth_entry("firefox", 100, "https://other.example/p", AuthKind::server, &u, &p));
}

} // namespace
} // namespace tb::urlagent
