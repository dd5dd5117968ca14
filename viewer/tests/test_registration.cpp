// Desktop registration in a temporary HOME: the files pass the desktop's own tools.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "registration/xdg_registration.h"

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;

// Returns the whole file, or an empty string when it cannot be opened. A search for text that must
// be absent therefore also passes when the file is gone.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs a command line of fixed words in the test's environment; its output and status.
int run(const std::string &command, std::string *output) {
    // Callers use one string for several commands, and the loop below appends to it.
    output->clear();
    // The shell runs the line, so a caller may put a variable assignment before the command. Error
    // output is joined in, so that a failed check can print the tool's own message.
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), p)) *output += buffer.data();
    const int status = ::pclose(p);
    // Gives the exit status, or -1 when the command was ended by a signal. A tool that is not
    // installed gives the shell's 127, so it fails the checks for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test its own home and points the XDG variables at it. The environment belongs to the
// whole process, so SetUp saves the old values before it changes them and TearDown puts them back.
class Registration : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, as mkdtemp puts the final name over the X characters.
        char pattern[] = "/tmp/viewer_xdg_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
        // The same two folders go into places, for the code under test, and into the variables
        // below, for the desktop's tools. If they differed, the tools would not see what was
        // registered.
        places.dataHome = home + "/share";
        places.configHome = home + "/config";
        for (const char *v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
            // The value is copied into a string at once, as a later setenv may make the pointer
            // invalid. nullopt records a variable that was not set, which is not the same as an
            // empty one.
            const char *old = getenv(v);
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", places.dataHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", places.configHome.c_str(), 1);
        // Only the test's data folder: the system's MIME database plays no part.
        setenv("XDG_DATA_DIRS", (home + "/none").c_str(), 1);
        // Keeps the desktop of the running session out of the results. The xdg-mime commands name
        // a desktop themselves.
        unsetenv("XDG_CURRENT_DESKTOP");
        // The desktop's own tools skip entries whose program does not exist.
        program = home + "/bin dir/lumaview";
        fs::create_directories(home + "/bin dir");
        // The unnamed stream is closed at the end of the statement, so the script is complete
        // before it is made executable.
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    void TearDown() override {
        for (auto &[name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::error_code ec;
        // With the error code given, a failed removal does not throw out of TearDown.
        fs::remove_all(home, ec);
    }
    std::string home, program;
    XdgPlaces places;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Registration, DesktopEntryMimePackageAndDefault) {
    std::string error;
    ASSERT_TRUE(register_viewer(places, program, &error)) << error;
    const std::string desktop = places.dataHome + "/applications/lumaview.desktop";
    std::string out;
    EXPECT_EQ(run("desktop-file-validate '" + desktop + "'", &out), 0) << out;
    // The validator can print warnings and still end with 0, so its output must be empty as well.
    EXPECT_EQ(out, "");
    // The whole path, quoted, with its blank.
    EXPECT_NE(slurp(desktop).find("Exec=\"" + program + "\" %f"), std::string::npos);
    EXPECT_EQ(run("xmllint --noout '" + places.dataHome + "/mime/packages/tamberly-xfdl.xml'", &out), 0) << out;
    // The user's MIME database knows the types by their globs, and the alias.
    EXPECT_NE(slurp(places.dataHome + "/mime/globs2").find("application/vnd.xfdl:*.xfdl"), std::string::npos);
    EXPECT_NE(slurp(places.dataHome + "/mime/globs2").find("application/vnd.xfdl:*.frm"), std::string::npos);
    EXPECT_NE(slurp(places.dataHome + "/mime/aliases").find("application/x-xfdl application/vnd.xfdl"),
              std::string::npos);
    std::ofstream(home + "/order.xfdl") << "<XFDL/>";
    EXPECT_EQ(run("XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype '" + home + "/order.xfdl'", &out), 0) << out;
    EXPECT_EQ(out, "application/vnd.xfdl\n");
    EXPECT_EQ(run("XDG_CURRENT_DESKTOP=GNOME xdg-mime query default application/vnd.xfdl", &out), 0) << out;
    EXPECT_EQ(out, "lumaview.desktop\n");

    // Registering again changes nothing.
    const auto listBefore = slurp(places.configHome + "/mimeapps.list");
    // The modification time shows more than the text would: a file written again with the same
    // content would get a new one.
    const auto stamp = fs::last_write_time(desktop);
    ASSERT_TRUE(register_viewer(places, program, &error)) << error;
    EXPECT_EQ(slurp(places.configHome + "/mimeapps.list"), listBefore);
    EXPECT_EQ(fs::last_write_time(desktop), stamp);

    ASSERT_TRUE(unregister_viewer(places, &error)) << error;
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_FALSE(fs::exists(places.dataHome + "/mime/packages/tamberly-xfdl.xml"));
    EXPECT_EQ(slurp(places.configHome + "/mimeapps.list").find("lumaview"), std::string::npos);
}

TEST_F(Registration, AnotherProgramsDefaultAndFilesAreKept) {
    // A file stream makes no folders. Without these two calls the files below would not be
    // written, and no error would show.
    fs::create_directories(places.configHome);
    fs::create_directories(places.dataHome + "/applications");
    // The list has a default for application/vnd.xfdl but none for application/x-xfdl, so
    // registration must leave the first alone and may fill in the second.
    const std::string list = "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                             "application/vnd.xfdl=otherviewer.desktop;\ntext/html=browser.desktop;\n";
    std::ofstream(places.configHome + "/mimeapps.list") << list;
    std::ofstream(places.dataHome + "/applications/otherviewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\nMimeType=application/vnd.xfdl;\n";
    std::string error;
    ASSERT_TRUE(register_viewer(places, program, &error)) << error;
    const std::string after = slurp(places.configHome + "/mimeapps.list");
    EXPECT_NE(after.find("application/vnd.xfdl=otherviewer.desktop;"), std::string::npos);
    EXPECT_NE(after.find("application/x-xfdl=lumaview.desktop;"), std::string::npos);
    EXPECT_NE(after.find("text/plain=editor.desktop;"), std::string::npos);
    std::string out;
    EXPECT_EQ(run("XDG_CURRENT_DESKTOP=GNOME xdg-mime query default application/vnd.xfdl", &out), 0);
    EXPECT_EQ(out, "otherviewer.desktop\n");
    // Unregistering removes our line only; a desktop file that is not ours stays.
    ASSERT_TRUE(unregister_viewer(places, &error)) << error;
    // Compared whole: the order, the blank line and the other sections must come back just as they
    // were before registration.
    EXPECT_EQ(slurp(places.configHome + "/mimeapps.list"), list);
    // The earlier unregister took our entry away, so this file has our name but not our content.
    // Unregistering must succeed and leave it there.
    std::ofstream(places.dataHome + "/applications/lumaview.desktop") << "[Desktop Entry]\nName=someone else's\n";
    ASSERT_TRUE(unregister_viewer(places, &error)) << error;
    EXPECT_TRUE(fs::exists(places.dataHome + "/applications/lumaview.desktop"));
}

TEST(RegistrationText, ExecQuotingOfAwkwardPaths) {
    EXPECT_EQ(desktop_exec_value("/usr/bin/lumaview"), "\"/usr/bin/lumaview\" %f");
    // The dollar sign gets two backslashes in the file: one escapes it inside the quoted argument,
    // and that backslash is doubled because the entry's string values have escapes of their own.
    EXPECT_EQ(desktop_exec_value("/a b/$x/lumaview"), "\"/a b/\\\\$x/lumaview\" %f");
    // A percent sign starts a field code such as %f in an Exec line, so a literal one is doubled.
    EXPECT_EQ(desktop_exec_value("/50%/lumaview"), "\"/50%%/lumaview\" %f");
    const std::string longPath = "/" + std::string(300, 'd') + "/lumaview";
    EXPECT_NE(desktop_exec_value(longPath).find(longPath), std::string::npos); // never cut
}

// The trust points folder under the all-users folder: made with its parent, kept when
// there, refused when a file is in the way or the folder cannot be written.
TEST(TrustPoints, TheFolderIsMadeOnceAndRefusedWhereItCannotBe) {
    char pattern[] = "/tmp/viewer_trust_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    std::string why;
    // Returns the folder's path, or an empty string with the reason in why.
    const std::string made = prepare_trust_points(root, &why);
    EXPECT_EQ(made, root + "/Tamberly/KTRV47TrustPoints") << why;
    EXPECT_TRUE(fs::is_directory(made));
    // The mask leaves the plain permission bits, which must be 0755: the owner may write, others
    // may read and enter.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    // A marker: if the second call made the folder anew, this file would be lost.
    std::ofstream(made + "/kept") << "x";
    EXPECT_EQ(prepare_trust_points(root, &why), made);
    EXPECT_TRUE(fs::exists(made + "/kept"));
    // A file where the folder goes.
    fs::create_directory(root + "/other");
    // A plain file takes the name of the parent folder, so the failure comes one level above the
    // folder asked for, and the reason must name that path.
    std::ofstream(root + "/other/Tamberly") << "file";
    EXPECT_EQ(prepare_trust_points(root + "/other", &why), "");
    EXPECT_NE(why.find("/other/Tamberly"), std::string::npos) << why;
    // No folder to make it in.
    EXPECT_EQ(prepare_trust_points(root + "/missing", &why), "");
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    fs::remove_all(root);
}

} // namespace
} // namespace tb::viewer
