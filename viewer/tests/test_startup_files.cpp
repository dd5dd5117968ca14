// Start-up files: stale temporary files, per-user folders, RunOnce and older preferences.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "app/plugin_map.h"
#include "app/startup_files.h"

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/viewer_files_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const std::string &path, const std::string &text, time_t mtime = 0) {
        std::ofstream(path) << text;
        if (mtime) {
            utimbuf t{mtime, mtime};
            ASSERT_EQ(::utime(path.c_str(), &t), 0);
        }
    }
    std::string root;
};

TEST_F(TempFolder, StaleTemporaryFilesOlderThanTheBootGoNewerAndForeignOnesStay) {
    const time_t boot = boot_time();
    ASSERT_GT(boot, 0);
    ASSERT_LE(boot, ::time(nullptr));
    write(root + "/ZT_TMP_old.xfdl", "x", boot - 3600);
    write(root + "/zt_tmp_lower.xfd", "x", boot - 3600); // the pattern ignores case
    write(root + "/ZT_TMP_new.xfdl", "x", boot + 10);
    write(root + "/other_old.xfdl", "x", boot - 3600);
    write(root + "/target.txt", "keep", boot - 3600);
    // A link to an old file, a folder and a second link of an old file all stay.
    ASSERT_EQ(::symlink((root + "/target.txt").c_str(), (root + "/ZT_TMP_link").c_str()), 0);
    ASSERT_EQ(::mkdir((root + "/ZT_TMP_dir").c_str(), 0700), 0);
    write(root + "/hard.txt", "x", boot - 3600);
    ASSERT_EQ(::link((root + "/hard.txt").c_str(), (root + "/ZT_TMP_hard").c_str()), 0);

    EXPECT_EQ(delete_stale_temp_files(root, "ZT_TMP_*", boot), 2);
    EXPECT_FALSE(fs::exists(root + "/ZT_TMP_old.xfdl"));
    EXPECT_FALSE(fs::exists(root + "/zt_tmp_lower.xfd"));
    for (const char *kept : {"ZT_TMP_new.xfdl", "other_old.xfdl", "target.txt", "ZT_TMP_dir", "ZT_TMP_hard"})
        EXPECT_TRUE(fs::exists(root + "/" + kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(root + "/ZT_TMP_link"));
    EXPECT_EQ(delete_stale_temp_files(root + "/missing", "ZT_TMP_*", boot), -1);
}

// A link and a fifo older than the boot match the pattern and are the user's own, with one
// link each: only their kind keeps them (the link's own time is set, not its target's).
TEST_F(TempFolder, OldEntriesThatAreNotRegularFilesStay) {
    const time_t boot = boot_time();
    const timespec old[2] = {{boot - 3600, 0}, {boot - 3600, 0}};
    write(root + "/target.txt", "keep", boot - 3600);
    ASSERT_EQ(::symlink((root + "/target.txt").c_str(), (root + "/ZT_TMP_link").c_str()), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/ZT_TMP_link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::mkfifo((root + "/ZT_TMP_fifo").c_str(), 0600), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/ZT_TMP_fifo").c_str(), old, 0), 0);
    struct stat st;
    ASSERT_EQ(::lstat((root + "/ZT_TMP_link").c_str(), &st), 0);
    ASSERT_LT(st.st_mtime, boot); // age alone would delete it

    EXPECT_EQ(delete_stale_temp_files(root, "ZT_TMP_*", boot), 0);
    EXPECT_TRUE(fs::is_symlink(root + "/ZT_TMP_link"));
    EXPECT_TRUE(fs::is_fifo(root + "/ZT_TMP_fifo"));
    EXPECT_TRUE(fs::exists(root + "/target.txt"));
}

// An old file of another user in the same folder stays: only the user's own files go. Giving
// a file away needs root; elsewhere the test is skipped (listed in .ci/allowed-skips).
TEST_F(TempFolder, AnotherUsersOldFileStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const time_t boot = boot_time();
    write(root + "/ZT_TMP_theirs.xfdl", "x", boot - 3600);
    write(root + "/ZT_TMP_mine.xfdl", "x", boot - 3600);
    ASSERT_EQ(::chown((root + "/ZT_TMP_theirs.xfdl").c_str(), 65534, 65534), 0);

    EXPECT_EQ(delete_stale_temp_files(root, "ZT_TMP_*", boot), 1);
    EXPECT_TRUE(fs::exists(root + "/ZT_TMP_theirs.xfdl"));
    EXPECT_FALSE(fs::exists(root + "/ZT_TMP_mine.xfdl"));
}

TEST_F(TempFolder, RunOnceTwiceCopiesTheNewestOlderPreferencesOnce) {
    const std::string user = root + "/Tamberly";
    for (const char *v : {"Viewer 5.9", "Viewer 6.1", "Viewer 6.0", "Viewer 0.9", "Viewer 6.x"}) {
        fs::create_directories(user + "/" + v + "/prefs");
        write(user + "/" + v + "/prefs/prefs.config", v);
    }
    fs::create_directories(user + "/Viewer 7.2"); // no preferences file: does not count
    EXPECT_EQ(run_once(user), 0);
    std::ifstream copied(prefs_folder(user) + "/prefs.config");
    std::string text((std::istreambuf_iterator<char>(copied)), {});
    EXPECT_EQ(text, "Viewer 6.1");
    EXPECT_TRUE(fs::exists(prefs_folder(user) + "/RunOnce"));
    for (const char *f : {"archive", "backup", "prefs"}) EXPECT_TRUE(fs::is_directory(viewer_folder(user) + "/" + f));
    // The second run finds the marker and changes nothing.
    write(prefs_folder(user) + "/prefs.config", "edited");
    EXPECT_EQ(run_once(user), 1);
    std::ifstream again(prefs_folder(user) + "/prefs.config");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "edited");
}

TEST_F(TempFolder, AnExistingPreferencesFileIsNeverOverwritten) {
    const std::string user = root + "/Tamberly";
    ASSERT_TRUE(prepare_user_folders(user));
    fs::create_directories(user + "/Viewer 6.1/prefs");
    write(user + "/Viewer 6.1/prefs/prefs.config", "old");
    write(prefs_folder(user) + "/prefs.config", "mine");
    EXPECT_TRUE(copy_previous_preferences(user));
    std::ifstream in(prefs_folder(user) + "/prefs.config");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "mine");
}

} // namespace
} // namespace tb::viewer

namespace tb::viewer {
namespace {

TEST_F(TempFolder, PluginMapEntriesArePrivateCutAtTheQueryAndClearedOncePerBoot) {
    ASSERT_TRUE(register_with_map(root, 101, "https://example.org/form.xfdl?session=secret", 1000000));
    EXPECT_EQ(page_of(root, 101), "https://example.org/form.xfdl");
    struct stat st;
    ASSERT_EQ(::stat((plugin_map_folder(root) + "/101").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(plugin_map_folder(root).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The same boot (within the minute) keeps the other entries; a new boot clears them.
    ASSERT_TRUE(register_with_map(root, 102, "/tmp/b.xfdl", 1000010));
    EXPECT_EQ(page_of(root, 101), "https://example.org/form.xfdl");
    ASSERT_TRUE(register_with_map(root, 103, "/tmp/c.xfdl", 2000000));
    EXPECT_EQ(page_of(root, 101), "");
    EXPECT_EQ(page_of(root, 103), "/tmp/c.xfdl");
    unregister_from_map(root, 103);
    EXPECT_EQ(page_of(root, 103), "");
    // A folder that others can read is refused.
    ASSERT_EQ(::chmod(plugin_map_folder(root).c_str(), 0755), 0);
    EXPECT_FALSE(register_with_map(root, 104, "/tmp/d.xfdl", 2000000));
}

} // namespace
} // namespace tb::viewer
