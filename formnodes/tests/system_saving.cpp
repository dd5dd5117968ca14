// Saving into a folder that other users may write: every door that writes a file through a
// new file beside it (a form saved, with gzip and as a save, a document in a content type,
// base64 coded from file to file) writes that file through the descriptor that created it
// and opens no name of the folder again, as the kernel's own record of the folder's opens
// (inotify) shows; a new file swapped for a link while the form is written redirects
// nothing; a save through a link replaces the file the link names and keeps the link; a
// file of the longest name the folder allows is saved over itself.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GenericInterface.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/formnode_constants.h"

using namespace nctest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

mode_t mode_of(const fs::path &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A folder as a shared one is: mode 0777 without the sticky bit.
struct SharedFolder : TempFolder {
    SharedFolder() { ::chmod(path.c_str(), 0777); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The opens of files in a folder, as the kernel reports them, by name.
class FolderOpens {
  public:
    explicit FolderOpens(const fs::path &folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The closes are watched too: the kernel merges an event into the one before it when
        // both are the same, so two opens of a name with nothing between read as one.
        if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE | IN_CREATE);
    }
    ~FolderOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0 && watch_ >= 0; }
    // The opens reported since the last call, by name.
    std::map<std::string, int> opens() {
        std::map<std::string, int> counted;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char *p = buffer; p < buffer + n;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                if (e->len && (e->mask & IN_OPEN)) ++counted[e->name];
                p += sizeof(inotify_event) + e->len;
            }
        }
        return counted;
    }

  private:
    int fd_ = -1, watch_ = -1;
};

std::u16string wide(const std::string &s) { return tb::platform::utf8_to_utf16(s); }

// The newest error record's text and the stack of records, read and cleared.
std::string last_error_text() {
    const LastError e = last_error();
    return e.text + "\n" + e.stack;
}

// A door that writes a file: it writes `target` from what it is given.
struct Door {
    const char *name;
    std::function<int32_t(VQSObject form, const std::string &target)> write;
};

// The doors of the system that write a file through a new file beside it. `input` is a
// file outside the folder that the base64 doors code.
std::vector<Door> file_doors(const std::string &input, const std::string &coded) {
    return {
        {"ZFLWriteForm", [](VQSObject f, const std::string &t) { return int32_t(ZFLWriteForm(f, t.c_str(), nullptr, 0)); }},
        {"ZFLWriteFormW",
         [](VQSObject f, const std::string &t) { return int32_t(ZFLWriteFormW(f, wide(t).c_str(), nullptr, 0)); }},
        {"ZFLWriteForm, gzip",
         [](VQSObject f, const std::string &t) { return int32_t(ZFLWriteForm(f, t.c_str(), nullptr, WRITE_GZIP)); }},
        {"ZFLWriteForm, for a save",
         [](VQSObject f, const std::string &t) { return int32_t(ZFLWriteForm(f, t.c_str(), nullptr, WRITE_FOR_SAVE)); }},
        {"ZFLWriteDocument",
         [](VQSObject f, const std::string &t) {
             char *written = nullptr;
             int32_t st = ZFLWriteDocument(f, t.c_str(), nullptr, 0, nullptr, &written);
             cp_freeA(written);
             return st;
         }},
        {"ZFLWriteDocumentW",
         [](VQSObject f, const std::string &t) {
             TBWChar *written = nullptr;
             int32_t st = ZFLWriteDocumentW(f, wide(t).c_str(), nullptr, 0, u"application/vnd.xfdl", &written);
             cp_freeW(written);
             return st;
         }},
        {"ZFLEncodeFromFile",
         [input](VQSObject, const std::string &t) { return int32_t(ZFLEncodeFromFile(input.c_str(), t.c_str())); }},
        {"ZFLDecodeFromFile",
         [coded](VQSObject, const std::string &t) { return int32_t(ZFLDecodeFromFile(coded.c_str(), t.c_str())); }},
    };
}

class Saving : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(read_form(sample_form(), form));
        input = outside.write("input.bin", std::string("bytes to code \x01\x02\xff", 17));
        coded = outside.write("coded.b64", "Ynl0ZXMgdG8gY29kZSAK\n");
    }
    Form form;
    TempFolder outside;
    std::string input, coded;
};

// Each door creates one new file in the folder and opens it once, when it creates it; no
// other name there is opened, the new file's neither (a reopen by name would follow a link
// another user put in its place). The file saved over is never opened either.
TEST_F(Saving, EveryDoorOpensTheNewFileOnceWhenItMakesItAndNoNameAgain) {
    for (const Door &door : file_doors(input, coded)) {
        SCOPED_TRACE(door.name);
        SharedFolder folder;
        const std::string target = folder.write("saved.xfdl", "the saved form");
        FolderOpens watch(folder.path);
        ASSERT_TRUE(watch.watching()) << std::strerror(errno);
        clear_errors();
        ASSERT_EQ(door.write(form.node, target), 0);
        const std::map<std::string, int> opens = watch.opens();
        EXPECT_EQ(opens.count("saved.xfdl"), 0u);
        ASSERT_EQ(opens.size(), 1u) << "one new file, opened once";
        EXPECT_EQ(opens.begin()->second, 1) << opens.begin()->first << " was opened again";
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"saved.xfdl"});
        EXPECT_NE(slurp(target), "the saved form");
    }
}

// While the form is written another user swaps the new file for a link to a file of the
// saver's elsewhere (here in the listener the writer calls before it writes). The file the
// link names keeps its bytes and its mode, and the file saved over stays as it was: the
// save fails and says why.
std::string g_swapFolder;
int16_t swap_new_file(VQSObject, VQSObject) {
    for (const auto &e : fs::directory_iterator(g_swapFolder)) {
        const std::string name = e.path().filename().string();
        if (name == "saved.xfdl" || name == "stolen") continue;
        fs::rename(e.path(), fs::path(g_swapFolder) / "stolen");
        fs::create_symlink(fs::path(g_swapFolder).parent_path() / (fs::path(g_swapFolder).filename().string() + ".victim"),
                           e.path());
    }
    return 0;
}

TEST_F(Saving, ANewFileSwappedForALinkWhileTheFormIsWrittenRedirectsNothing) {
    SharedFolder folder;
    g_swapFolder = folder.path.string();
    const fs::path victim = folder.path.string() + ".victim";
    std::ofstream(victim, std::ios::binary) << "the saver's other file";
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string target = folder.write("saved.xfdl", "the saved form");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    VQSObject top = ZFLGetTopNode(form.node);
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    ASSERT_NE(listener, nullptr);
    VQXListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&swap_new_file), 658);
    ASSERT_EQ(GIRegisterListener(top, listener, 24103, 0), 0);
    const std::function<int32_t()> saves[] = {
        [&] { return int32_t(ZFLWriteForm(form.node, target.c_str(), nullptr, 0)); },
        [&] {
            char *written = nullptr;
            int32_t st = ZFLWriteDocument(form.node, target.c_str(), nullptr, 0, nullptr, &written);
            EXPECT_EQ(written, nullptr);
            return st;
        },
    };
    for (const auto &save : saves) {
        clear_errors();
        EXPECT_EQ(save(), -1);
        const std::string why = last_error_text();
        EXPECT_NE(why.find("replaced by another file"), std::string::npos) << why;
        EXPECT_EQ(slurp(victim), "the saver's other file");
        EXPECT_EQ(mode_of(victim) & 07777, 0600u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(slurp(target), "the saved form");
        for (const auto &e : fs::directory_iterator(folder.path))
            if (e.path().filename() != "saved.xfdl") fs::remove(e.path());
    }
    GIDeregisterListener(top, listener, 24103);
    VQSObject_ReleaseRef(listener);
    fs::remove(victim);
}

// A save through a link, relative or absolute, and through a chain of them, replaces the
// file that the last link names, in its own folder and with its mode; every link stays as
// it was; no new file is left beside either.
TEST_F(Saving, ASaveThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
    struct Shape {
        const char *what;
        std::vector<std::string> links; // each link's text, the first the saved name's
    } shapes[] = {
        {"a relative link", {"../real/form.xfdl"}},
        {"an absolute link", {"@/real/form.xfdl"}},
        {"a chain of two", {"middle.xfdl", "../real/form.xfdl"}},
    };
    for (const Door &door : file_doors(input, coded)) {
        for (const Shape &shape : shapes) {
            SCOPED_TRACE(std::string(door.name) + ", " + shape.what);
            TempFolder top;
            fs::create_directory(top.path / "links");
            fs::create_directory(top.path / "real");
            const fs::path real = top.path / "real" / "form.xfdl";
            std::ofstream(real, std::ios::binary) << "the saved form";
            ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
            std::vector<fs::path> names = {top.path / "links" / "saved.xfdl"};
            if (shape.links.size() > 1) names.push_back(top.path / "links" / "middle.xfdl");
            std::vector<std::string> texts;
            for (size_t i = 0; i < shape.links.size(); ++i) {
                std::string text = shape.links[i];
                if (text[0] == '@') text = top.path.string() + text.substr(1);
                texts.push_back(text);
                fs::create_symlink(text, names[i]);
            }
            clear_errors();
            ASSERT_EQ(door.write(form.node, names[0].string()), 0) << last_error_text();
            for (size_t i = 0; i < names.size(); ++i) {
                ASSERT_TRUE(fs::is_symlink(names[i]));
                EXPECT_EQ(fs::read_symlink(names[i]).string(), texts[i]);
            }
            EXPECT_NE(slurp(real), "the saved form");
            EXPECT_FALSE(slurp(real).empty());
            EXPECT_EQ(mode_of(real) & 07777, 0640u);
            EXPECT_EQ(std::distance(fs::directory_iterator(top.path / "real"), fs::directory_iterator()), 1);
            EXPECT_EQ(std::distance(fs::directory_iterator(top.path / "links"), fs::directory_iterator()),
                      static_cast<long>(names.size()));
        }
    }
}

// A file of a name as long as the folder allows (and a little shorter) is made and then
// saved over itself: the new file beside it has a short name of its own.
TEST_F(Saving, AFileOfTheLongestNameIsSavedOverItself) {
    const long longest = ::pathconf(outside.path.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 16);
    for (const Door &door : file_doors(input, coded)) {
        for (long length : {longest - 10, longest - 7, longest - 6, longest}) {
            SCOPED_TRACE(std::string(door.name) + ", a name of " + std::to_string(length));
            TempFolder folder;
            const std::string name = std::string(static_cast<size_t>(length) - 5, 'n') + ".xfdl";
            const std::string target = (folder.path / name).string();
            clear_errors();
            ASSERT_EQ(door.write(form.node, target), 0) << last_error_text();
            const std::string first = slurp(target);
            ASSERT_FALSE(first.empty());
            ASSERT_EQ(door.write(form.node, target), 0) << last_error_text();
            EXPECT_EQ(slurp(target).size(), first.size());
            EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
