// The installation's Java archives and class path: the walk order ("locales" first,
// folders in name order, archives by extension in any case), folders and archives that
// another user could change passed over, the two API folders' order, and the lines of
// source.txt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "java/java_extensions.h"

using namespace tb::core::java;

namespace {

namespace fs = std::filesystem;

class JavaFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tb_javaext_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // Creates the parent folders as needed and sets mode 0644 whatever the umask, so that an
    // archive is not passed over for its own mode unless a test changes it.
    std::string file(const std::string &rel) {
        fs::path p = fs::path(base_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        ::chmod(p.c_str(), 0644);
        return p.string();
    }
    std::vector<std::string> relative(const std::vector<std::string> &paths) {
        std::vector<std::string> out;
        // Cuts off the temporary folder and the slash after it; each path must therefore start
        // with `base_`.
        for (auto &p : paths) out.push_back(p.substr(base_.size() + 1));
        return out;
    }
    std::string base_;
};

TEST_F(JavaFolders, ArchivesInLoadOrderLocalesFirst) {
    // c.txt has another extension and `jar` has no dot, so neither may appear in the result. Files
    // and folders are sorted together: z/inner.Jar comes after b.jar but before zz.jar.
    for (const char *f : {"mods/b.jar", "mods/A.ZIP", "mods/z/inner.Jar", "mods/Locales/fr.jar", "mods/Locales/de.zip",
                          "mods/c.txt", "mods/jar", "mods/m/n/deep.zip", "mods/zz.jar"})
        file(f);
    fs::create_directories(base_ + "/mods/d.jar"); // a folder named like an archive
    // The trailing slash must not show up as a double slash in the paths returned.
    EXPECT_EQ(relative(java_archives(base_ + "/mods/")),
              (std::vector<std::string>{"mods/Locales/de.zip", "mods/Locales/fr.jar", "mods/A.ZIP", "mods/b.jar",
                                        "mods/m/n/deep.zip", "mods/z/inner.Jar", "mods/zz.jar"}));
    EXPECT_TRUE(java_archives(base_ + "/absent").empty());
}

TEST_F(JavaFolders, ArchivesOthersCouldChangeArePassedOver) {
    std::string open = file("mods/open.jar");
    file("mods/fine.jar");
    // This archive keeps mode 0644; it is the 0777 folder around it that rules it out.
    file("mods/shared/inside.jar");
    ::chmod(open.c_str(), 0666);
    ::chmod((base_ + "/mods/shared").c_str(), 0777);
    EXPECT_EQ(relative(java_archives(base_ + "/mods")), (std::vector<std::string>{"mods/fine.jar"}));
    ::chmod((base_ + "/mods").c_str(), 0757);
    // Write permission for others on the starting folder itself drops everything below it,
    // fine.jar included.
    EXPECT_TRUE(java_archives(base_ + "/mods").empty());
}

TEST_F(JavaFolders, WalkStopsAtItsDepth) {
    std::string deep = "mods";
    // Puts the far archive kMaxFolderDepth + 3 folders below `mods`, past the limit, while
    // near.jar sits one folder down and shows that the walk still returns what it reached.
    for (int i = 0; i < kMaxFolderDepth + 3; ++i) deep += "/d";
    file(deep + "/far.jar");
    file("mods/d/near.jar");
    EXPECT_EQ(relative(java_archives(base_ + "/mods")), (std::vector<std::string>{"mods/d/near.jar"}));
}

TEST_F(JavaFolders, ClassPathTakesTheSecondFolderFirstAndEachFolderOnce) {
    file("one/java/classes/a.jar");
    file("one/java/classes/sub/b.zip");
    // An existing source folder is listed itself, after the archives of its API folder, even when
    // empty. `two` has none and so adds only its archive.
    fs::create_directories(base_ + "/one/java/source");
    file("two/java/classes/c.jar");
    struct Case {
        std::string first, second;
        std::vector<std::string> want;
    } cases[] = {
        {base_ + "/one", base_ + "/two",
         {"two/java/classes/c.jar", "one/java/classes/a.jar", "one/java/classes/sub/b.zip", "one/java/source"}},
        {base_ + "/one", "", {"one/java/classes/a.jar", "one/java/classes/sub/b.zip", "one/java/source"}},
        {base_ + "/one", base_ + "/one/", {"one/java/classes/a.jar", "one/java/classes/sub/b.zip", "one/java/source"}},
        {base_ + "/none", base_ + "/two", {"two/java/classes/c.jar"}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        // The third case gives the same folder twice, once with a trailing slash, and must list
        // its entries once.
        std::vector<std::string> got = relative(installation_class_path(c.first, c.second));
        EXPECT_EQ(got, c.want) << c.first << " | " << c.second;
    }
}

TEST(SourceTxt, LinesNameAClassAndMaybeAnEngine) {
    // Longer than the 1023 characters kept of a line. The rest, engine included, is dropped, and
    // the next line is read as usual.
    const std::string longName(1100, 'a');
    // The first blanks end the class name; what follows is trimmed and gets a `*`, so `Sun VM 17`
    // becomes the pattern `Sun VM 17*`. Without an engine the text stays empty, blank lines give
    // no entry, and a last line needs no newline.
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> want;
    } cases[] = {
        {"com.x.Ext\n", {{"com.x.Ext", ""}}},
        {"  com.x.Ext   Sun VM 17  \r\n\n\t\ncom.y.Other\n", {{"com.x.Ext", "Sun VM 17*"}, {"com.y.Other", ""}}},
        {"a.B\tSun VM 1.4\nc.D", {{"a.B", "Sun VM 1.4*"}, {"c.D", ""}}},
        {"", {}},
        {"   \n \r\n", {}},
        {longName + " engine\nx.Y\n", {{std::string(1023, 'a'), ""}, {"x.Y", ""}}},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const SourceLine &l : parse_source_txt(c.text)) got.emplace_back(l.class_name, l.engine);
        // The message shows at most 40 characters, which keeps the very long line out of the
        // output.
        EXPECT_EQ(got, c.want) << c.text.substr(0, 40);
    }
}

} // namespace
