// Data fragments with the system started: the per-user store on disk (names, places,
// modes, the stored document's reader) and the fragments of forms with a data model,
// asked through a test option-dialogs object that answers Yes, No or closes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bindmodel_fixture.h"
#include "fragments/store.h"
#include "tamberly/tb_messages.h"

using namespace bmtest;
namespace fs = std::filesystem;
namespace frag = tb::bindmodel::fragments;

namespace {

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Each test has an application-data folder of its own.
class FragmentStore : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/bm_frag_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        appData_ = base_ / "user";
        setenv("TAMBERLY_APPDATA_DIR", appData_.c_str(), 1);
        xdomtest::clear_errors();
    }
    void TearDown() override {
        unsetenv("TAMBERLY_APPDATA_DIR");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    fs::path base_, appData_;
};

// A name becomes one path component: separators, "..", NUL, control characters, a
// leading "." and "%" itself are written as "%XX"; other text stays as UTF-8. Names that
// cannot be a component are refused.
TEST_F(FragmentStore, NamesBecomeSinglePathComponents) {
    struct Case {
        std::u16string name;
        const char *component; // null: refused
    } const cases[] = {
        {u"contact", "contact"},
        {u"acme.forms", "acme.forms"},
        {u"..", "%2E."},
        {u".", "%2E"},
        {u".hidden", "%2Ehidden"},
        {u"a/b", "a%2Fb"},
        {u"..\\..\\x", "%2E.%5C..%5Cx"},
        {std::u16string(u"a\0b", 3), "a%00b"},
        {u"line\nbreak\x7f", "line%0Abreak%7F"},
        {u"100%", "100%25"},
        {u"Z\u00fcrich \U0001F600", "Z\xc3\xbcrich \xf0\x9f\x98\x80"},
        {u"", nullptr},
        {std::u16string(1, char16_t(0xD800)), nullptr},
        {std::u16string(u"x") + char16_t(0xDC00), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(tb::platform::utf16_to_utf8(c.name)));
        std::string component;
        const bool ok = frag::encode_component(c.name, &component);
        EXPECT_EQ(ok, c.component != nullptr);
        if (c.component) {
            EXPECT_EQ(component, c.component);
        }
    }
}

// The place of a fragment: <application data>/Tamberly/DataFragments/<package>/<name>.
TEST_F(FragmentStore, StoredFileLiesInThePackageFolderOfTheUser) {
    std::string path;
    ASSERT_TRUE(frag::stored_path(u"acme.forms", u"contact", &path));
    EXPECT_EQ(path, (appData_ / "Tamberly" / "DataFragments" / "acme.forms" / "contact").string());
    EXPECT_FALSE(frag::stored_exists(u"acme.forms", u"contact"));
    ASSERT_EQ(frag::write_stored(u"acme.forms", u"contact", "<a/>", 1), 0);
    EXPECT_TRUE(frag::stored_exists(u"acme.forms", u"contact"));
    std::string bytes;
    ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &bytes, 1), 0);
    EXPECT_EQ(bytes, "<a/>");
    // A second store replaces the copy whole.
    ASSERT_EQ(frag::write_stored(u"acme.forms", u"contact", "<b/>", 1), 0);
    ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &bytes, 1), 0);
    EXPECT_EQ(bytes, "<b/>");
    // Nothing but the file is left in the package folder.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(appData_ / "Tamberly" / "DataFragments" / "acme.forms"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"contact"});
}

// Whatever the names hold, every file the store writes resolves (os.path.realpath) to a
// file two levels below the store root, and nothing is written anywhere else; links
// planted in the store are not followed.
TEST_F(FragmentStore, HostileNamesNeverLeaveTheStoreRoot) {
    const std::vector<std::pair<std::u16string, std::u16string>> names = {
        {u"..", u".."},
        {u"../../..", u"escape"},
        {u"pkg", u"../../../escape"},
        {u"/tmp", u"abs"},
        {u"..\\..", u"back"},
        {u".", u"."},
        {std::u16string(u"p\0/..", 5), u"nul"},
        {u"pkg", u"\x01\x1f"},
        {u".config", u".bashrc"},
        {u"linked", u"file"},
        {u"pkg", u"linkfile"},
    };
    const fs::path root = appData_ / "Tamberly" / "DataFragments";
    ASSERT_EQ(frag::write_stored(u"pkg", u"first", "x", 1), 0);
    // A package folder that is a link to a folder outside, and a file name that is a link
    // to a file outside.
    fs::create_directories(base_ / "outside");
    fs::create_directory_symlink(base_ / "outside", root / "linked");
    fs::create_symlink(base_ / "outside" / "target", root / "pkg" / "linkfile");
    std::string paths;
    for (const auto &[package, name] : names) {
        const int32_t st = frag::write_stored(package, name, "data", 1);
        std::string path;
        ASSERT_TRUE(frag::stored_path(package, name, &path));
        if (st == 0) paths += path + '\n';
        else EXPECT_TRUE(package == u"linked" || name == u"linkfile") << path;
    }
    // Written through a link: nothing.
    EXPECT_TRUE(fs::is_empty(base_ / "outside"));
    const std::string program = R"(
import os, sys
root = os.path.realpath(sys.argv[1])
base = os.path.realpath(sys.argv[2])
bad = []
for line in open(sys.argv[3]).read().splitlines():
    real = os.path.realpath(line)
    if os.path.dirname(os.path.dirname(real)) != root or not os.path.isfile(real):
        bad.append(real)
# every file below the temporary folder sits in the store, two levels down (the links
# the test planted aside)
for folder, dirs, files in os.walk(base):
    for f in files:
        if os.path.islink(os.path.join(folder, f)) or f == "paths.txt":
            continue
        p = os.path.realpath(os.path.join(folder, f))
        if os.path.dirname(os.path.dirname(p)) != root:
            bad.append(p)
print("ok" if not bad else "\n".join(bad))
)";
    const fs::path list = base_ / "paths.txt";
    {
        std::ofstream out(list);
        out << paths;
    }
    EXPECT_EQ(run_python(program, root.string() + " " + appData_.string() + " " + list.string()), "ok\n");
    fs::remove(list);
}

// Folders the store makes are 0700 and its files 0600, whatever the process's mask.
TEST_F(FragmentStore, FoldersArePrivateAndFilesToo) {
    for (mode_t mask : {mode_t(0), mode_t(0277), mode_t(022)}) {
        SCOPED_TRACE(mask);
        std::error_code ignored;
        fs::remove_all(appData_, ignored);
        const mode_t old = umask(mask);
        const int32_t st = frag::write_stored(u"acme.forms", u"contact", "<a/>", 1);
        umask(old);
        ASSERT_EQ(st, 0);
        const fs::path folders[] = {appData_, appData_ / "Tamberly", appData_ / "Tamberly" / "DataFragments",
                                    appData_ / "Tamberly" / "DataFragments" / "acme.forms"};
        for (const fs::path &f : folders) {
            struct stat s {};
            ASSERT_EQ(stat(f.c_str(), &s), 0) << f;
            EXPECT_EQ(s.st_mode & 07777, 0700u) << f;
        }
        struct stat s {};
        ASSERT_EQ(stat((folders[3] / "contact").c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0600u);
    }
}

// A stored file that is missing or cannot be read is a failure, never an empty success;
// a failed write leaves the stored copy as it was.
TEST_F(FragmentStore, UnreadableOrUnwritableCopiesFail) {
    std::string bytes = "left";
    EXPECT_NE(frag::read_stored(u"acme.forms", u"missing", &bytes, 7052), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), TB_MSG_OS_ERROR, 7052), nullptr);
    ASSERT_EQ(frag::write_stored(u"acme.forms", u"first", "one", 1), 0);
    // A folder in the file's place can be neither read nor replaced.
    const fs::path folder = appData_ / "Tamberly" / "DataFragments" / "acme.forms" / "dir";
    fs::create_directories(folder);
    EXPECT_NE(frag::read_stored(u"acme.forms", u"dir", &bytes, 1), 0);
    EXPECT_NE(frag::write_stored(u"acme.forms", u"dir", "two", 1), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    // A store folder that cannot be written to fails the write; the copy stays.
    if (geteuid() != 0) {
        const fs::path package = folder.parent_path();
        fs::permissions(package, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(frag::write_stored(u"acme.forms", u"first", "changed", 1), 0);
        fs::permissions(package, fs::perms::owner_all);
        ASSERT_EQ(frag::read_stored(u"acme.forms", u"first", &bytes, 1), 0);
        EXPECT_EQ(bytes, "one");
    }
}

// The reader takes the first storage-identifier and the first content element of the
// fragment namespace among the root's element children, in any order and whatever the
// root is; both must be there. No external entity is read.
TEST_F(FragmentStore, StoredDocumentReaderRules) {
    const std::string df = "http://www.tamberly.example/DataFragment/1.0";
    struct Case {
        const char *name;
        std::string xml;
        bool ok;
        const char16_t *id;
        const char16_t *node; // local name of the stored node, null for none
    } const cases[] = {
        {"plain", "<datafragment xmlns='" + df + "'><storageid>ID-1</storageid><content><person/></content></datafragment>",
         true, u"ID-1", u"person"},
        {"other root", "<r xmlns='urn:x' xmlns:df='" + df + "'><df:storageid>A</df:storageid><df:content><p/></df:content></r>",
         true, u"A", u"p"},
        {"content first, extras", "<d:x xmlns:d='" + df + "'><d:content><q/><z/></d:content><other/><d:storageid>B</d:storageid><d:storageid>C</d:storageid></d:x>",
         true, u"B", u"q"},
        {"empty id", "<d:x xmlns:d='" + df + "'><d:storageid/><d:content>\n <q/></d:content></d:x>", true, u"", u"q"},
        {"children elsewhere", "<datafragment xmlns='" + df + "'><storageid xmlns='urn:x'>A</storageid><content xmlns='urn:x'><p/></content></datafragment>",
         false, nullptr, nullptr},
        {"no content", "<d:x xmlns:d='" + df + "'><d:storageid>A</d:storageid></d:x>", false, nullptr, nullptr},
        {"not XML", "<d:x xmlns:d='" + df + "'><d:storageid>", false, nullptr, nullptr},
        {"empty", "", false, nullptr, nullptr},
        {"external entity", "<!DOCTYPE d:x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><d:x xmlns:d='" + df +
                                "'><d:storageid>&e;</d:storageid><d:content><p/></d:content></d:x>",
         true, u"", u"p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBWChar *id = reinterpret_cast<TBWChar *>(1);
        VQSObject node = reinterpret_cast<VQSObject>(1);
        const int32_t st = frag::parse_stored(c.xml, &id, &node, 7052);
        if (!c.ok) {
            EXPECT_NE(st, 0);
            EXPECT_EQ(id, nullptr);
            EXPECT_EQ(node, nullptr);
            continue;
        }
        // A refused external entity may fail the whole parse; it never brings the file in.
        if (std::string(c.name) == "external entity" && st != 0) continue;
        ASSERT_EQ(st, 0);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(std::u16string(id), c.id);
        ASSERT_NE(node, nullptr);
        TBWChar *local = nullptr;
        ASSERT_EQ(Node_GetLocalNameW(node, &local), 0);
        EXPECT_EQ(std::u16string(local), c.node);
        cp_freeW(local);
        cp_freeW(id);
        VQSObject_ReleaseRef(node);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
