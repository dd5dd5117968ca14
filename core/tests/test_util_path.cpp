// Path utilities of the core: splitting and normalising paths (canonical forms against
// Python's os.path.normpath), the current folder, folder listings and creation, the
// standard folders, process paths and the platform record (against uname).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core_report.h"
#include "platform/places.h"
#include "tamberly/cp_string.h"
#include "util/util_path.h"

using namespace tb::core;
namespace fs = std::filesystem;

namespace {

std::vector<int32_t> g_messages;
// Keeps the message number alone; these tests do not look at the other parts of a record.
void sink(const ErrorRecordArgs &r) { g_messages.push_back(r.message); }

class UtilPaths : public ::testing::Test {
protected:
    // A new folder for each test, removed with all its contents in TearDown.
    fs::path dir;
    void SetUp() override {
        g_messages.clear();
        set_error_sink(sink);
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/tb_path_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        set_error_sink(nullptr);
        fs::remove_all(dir);
    }
};

// Releases s after copying it, and turns null into "<null>" so that a table can name a null
// result, as the file part of "///" does.
std::string take(char *s) {
    std::string r = s ? s : "<null>";
    cp_freeA(s);
    return r;
}

// Trailing slashes are ignored before the split: "a/b//" gives "b" and "a". Without any folder
// part, as in "name", the folder is "/" rather than an empty text or ".".
TEST_F(UtilPaths, FileAndFolderParts) {
    struct {
        const char *path, *file, *folder;
    } cases[] = {{"name", "name", "/"},       {"/a/b/", "b", "/a"},         {"/a/b", "b", "/a"},
                 {"a/b//", "b", "a"},         {"///", "<null>", "/"},        {"/top", "top", "/"}};
    for (const auto &c : cases) {
        EXPECT_EQ(take(ZUExtrFileName(c.path)), c.file) << c.path;
        EXPECT_EQ(take(ZUExtrDirName(c.path)), c.folder) << c.path;
    }
}

// Expected values from Python's os.path.normpath.
TEST_F(UtilPaths, CanonicalPathResolvesDotSegmentsLikeNormpath) {
    // A ".." cancels the segment before it, vanishes at the root, and is kept at the start of a
    // relative path. In "x/../../y/z" the first ".." removes x and the second has nothing left to
    // remove, so the result is "../y/z".
    struct {
        const char *in, *out;
    } cases[] = {{"a/../..", ".."}, {"/../a", "/a"},         {"a//b/./c/", "a/b/c"}, {"/a/b/../../..", "/"},
                 {"./x/./y/..", "x"}, {".", "."},            {"..", ".."},          {"a/b/..", "a"},
                 {"/", "/"},         {"/./", "/"},           {"x/../../y/z", "../y/z"}};
    for (const auto &c : cases) EXPECT_EQ(take(ZUGetCanonicalPath(c.in)), c.out) << c.in;
    EXPECT_EQ(ZUGetCanonicalPath(nullptr), nullptr);
}

TEST_F(UtilPaths, CurrentAndFullPath) {
    // The working folder belongs to the whole process, so it is saved here and restored on the
    // last line for the tests that follow.
    char keep[PATH_MAX];
    ASSERT_NE(getcwd(keep, sizeof keep), nullptr);
    // getcwd reports a path with symbolic links resolved. Comparing with dir itself would fail
    // where /tmp is a link.
    std::string real = fs::canonical(dir).string();
    ASSERT_EQ(chdir(real.c_str()), 0);
    EXPECT_EQ(take(ZUGetCWD()), real);
    EXPECT_EQ(take(ZUGetFullPath("file.txt")), real + "/file.txt");
    EXPECT_EQ(take(ZUGetFullPath("/abs/x")), "/abs/x");
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(take(ZUGetFullPath("file.txt")), "/file.txt"); // no doubled separator at the root
    ASSERT_EQ(chdir(keep), 0);
}

TEST_F(UtilPaths, SeparatorEdits) {
    // Slash, backslash and colon all count as separators and are all replaced by the requested
    // one.
    struct {
        const char *in, *sep, *out;
    } conv[] = {{"a/b\\c/d", "\\", "a\\b\\c\\d"}, {"a\\b\\c", "/", "a/b/c"}, {"c:x:y", "/", "c/x/y"},
                {"a/b", "/", "a/b"}};
    for (const auto &c : conv) {
        std::string buf = c.in;
        // The edit happens in place through a pointer to the buffer, which is why each case is
        // first copied out of its literal.
        char *p = buf.data();
        ASSERT_EQ(ZUConvertFileDelimiter(&p, c.sep), 0);
        EXPECT_STREQ(p, c.out) << c.in;
    }
    std::u16string w = u"a\\b\\c";
    TBWChar *wp = w.data();
    ASSERT_EQ(ZUConvertFileDelimiterW(&wp, u"/"), 0);
    EXPECT_EQ(std::u16string(wp), u"a/b/c");

    struct {
        // One slash is kept when the path consists of nothing else, so the root does not become an
        // empty path.
        const char *in, *out;
    } trim[] = {{"/a/b//", "/a/b"}, {"/", "/"}, {"///", "/"}, {"a", "a"}};
    for (const auto &c : trim) {
        std::string buf = c.in;
        ASSERT_EQ(ZURemoveTrailingDelimiters(buf.data()), 0);
        // The call shortens the text by moving the terminator, while buf.size() keeps its old
        // value; so the comparison stops at the terminator.
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    }
    // Space, backslash and slash each turn into one underscore, so the length stays the same and
    // the buffer is large enough.
    std::string name = "my file\\x/y";
    char *n = name.data();
    ASSERT_EQ(ZUFixFileName(nullptr, &n), 0);
    EXPECT_STREQ(n, "my_file_x_y");

    char *p = name.data();
    char *out = nullptr;
    int16_t flag = 0;
    // name already holds "my_file_x_y" from the step above. It comes back without "/base" in
    // front, and flag moves from 0 to -1.
    ASSERT_EQ(ZUConvertConfigPathToFullPath(&p, "/base", &out, &flag), 0);
    EXPECT_EQ(take(out), name);
    EXPECT_EQ(flag, -1);
}

TEST_F(UtilPaths, ListingReturnsEveryEntryAndRewinds) {
    // The order of folder entries is unspecified, so names are compared as a set.
    std::set<std::string> seen;
    ZUDir *d = ZUOpendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    for (const char *e; (e = ZUReaddir(d)) != nullptr;) seen.insert(e);
    EXPECT_EQ(seen, (std::set<std::string>{".", ".."}));
    // A null result alone can also mean the normal end of the list. errno is cleared first to show
    // that a read past the end sets EBADF.
    errno = 0;
    EXPECT_EQ(ZUReaddir(d), nullptr);
    EXPECT_EQ(errno, EBADF);
    // The file is created while the folder is still open; only after the rewind is it sure to
    // appear in the listing.
    std::ofstream(dir / "f") << "x";
    ZURewinddir(d);
    seen.clear();
    for (const char *e; (e = ZUReaddir(d)) != nullptr;) seen.insert(e);
    EXPECT_EQ(seen, (std::set<std::string>{".", "..", "f"}));
    EXPECT_EQ(ZUClosedir(d), 0);
    EXPECT_EQ(ZUClosedir(nullptr), 0);
    EXPECT_EQ(ZUOpendir((dir / "none").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A folder that cannot be opened is reported through errno alone and records no error.
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(UtilPaths, CreatingFoldersWithTheirParents) {
    fs::path deep = dir / "one" / "two" / "three";
    ASSERT_EQ(ZUCreateAllDirs(deep.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    // A folder that already exists counts as success for both creation functions, so callers need
    // not test for it first.
    EXPECT_EQ(ZUCreateAllDirs(deep.c_str()), 0);
    EXPECT_EQ(ZUCreateDir((dir / "one").c_str()), 0);
    std::ofstream(dir / "file") << "x";
    g_messages.clear();
    // A regular file in the place of the folder is a failure, unlike an existing folder.
    EXPECT_EQ(ZUCreateAllDirs((dir / "file").c_str()), -1);
    EXPECT_EQ(g_messages, std::vector<int32_t>{145});
    EXPECT_EQ(ZUCreateDir((dir / "file").c_str()), -1);
    EXPECT_EQ(ZUCreateAllDirs((dir / "file" / "below").c_str()), -1);
    EXPECT_FALSE(fs::exists(dir / "file" / "below"));
}

TEST_F(UtilPaths, StandardFoldersFollowThePlatformPlaces) {
    // All four places are redirected into the test folder, so the real user folders are not
    // touched. None of the targets exists yet, which is what lets the loop check their creation.
    setenv("TAMBERLY_APPDATA_DIR", (dir / "user").c_str(), 1);
    setenv("TAMBERLY_COMMON_APPDATA_DIR", (dir / "common").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (dir / "desk").c_str(), 1);
    struct {
        int16_t (*fn)(char **);
        const char *sub;
    } cases[] = {{ZUGetUserFolder, "user"},
                 {ZUGetAllUserFolder, "common"},
                 {ZUGetPersonalFolder, "docs"},
                 {ZUGetDesktopFolder, "desk"}};
    for (const auto &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(c.fn(&out), 0) << c.sub;
        EXPECT_EQ(take(out), (dir / c.sub).string());
        EXPECT_TRUE(fs::is_directory(dir / c.sub)); // created when missing
    }
    // All users' folder that cannot be had: the user's.
    std::ofstream(dir / "blocked") << "x";
    setenv("TAMBERLY_COMMON_APPDATA_DIR", (dir / "blocked" / "common").c_str(), 1);
    char *out = nullptr;
    ASSERT_EQ(ZUGetAllUserFolder(&out), 0);
    EXPECT_EQ(take(out), (dir / "user").string());
    // With the user's own folder blocked as well there is nothing to fall back on, so the call
    // fails and clears its output.
    setenv("TAMBERLY_APPDATA_DIR", (dir / "blocked" / "user").c_str(), 1);
    g_messages.clear();
    out = reinterpret_cast<char *>(1);
    EXPECT_EQ(ZUGetUserFolder(&out), -1);
    EXPECT_EQ(out, nullptr);
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(g_messages.back(), 1001);
    // The variables would otherwise still point into a folder that TearDown deletes, and later
    // tests in the process would see them.
    for (const char *v : {"TAMBERLY_APPDATA_DIR", "TAMBERLY_COMMON_APPDATA_DIR", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR"})
        unsetenv(v);
}

TEST_F(UtilPaths, ProcessPaths) {
    // The kernel's link to the running executable gives an expected value independent of the code
    // under test.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char *out = nullptr;
    ASSERT_EQ(ZUGetPathOfProcess(static_cast<int32_t>(getpid()), &out), 0);
    EXPECT_EQ(take(out), self);
    // Process id 0 stands for the calling program itself.
    ASSERT_EQ(ZUGetPathOfProcess(0, &out), 0);
    EXPECT_EQ(take(out), tb::platform::program_path());
    ASSERT_EQ(ZUGetPathOfSelf(&out), 0);
    EXPECT_EQ(take(out), tb::platform::program_path());
    ASSERT_EQ(ZUGetFolderPathOfSelf(&out), 0);
    EXPECT_EQ(take(out), fs::path(tb::platform::program_path()).parent_path().string());
    g_messages.clear();
    // Linux process ids stay far below INT32_MAX, so no such process can exist.
    EXPECT_EQ(ZUGetPathOfProcess(INT32_MAX, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_messages, std::vector<int32_t>{1001});
}

TEST_F(UtilPaths, PlatformRecordDescribesTheMachine) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    ZUPlatformInfo *info = nullptr;
    ASSERT_EQ(ZUGetPlatformInfo(&info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->processor, u.machine);
    std::string m = u.machine;
    EXPECT_STREQ(info->machine, (m == "x86_64" || m == "i686" || m == "i386") ? "IBMPC" : "Unknown");
    // rfind with start 0 can match only at the beginning, so a result of 0 means "starts with".
    // The long form needs a space after the system name, the short one does not.
    EXPECT_EQ(std::string(info->system).rfind(std::string(u.sysname) + " ", 0), 0u);
    EXPECT_EQ(std::string(info->shortSystem).rfind(u.sysname, 0), 0u);
    // Takes the address of the pointer so that it can set it to null after releasing the record.
    ZUFreePlatformInfo(&info);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(ZUGetPlatformInfo(nullptr), -1);
}

} // namespace
