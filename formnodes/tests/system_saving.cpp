// Saving into a folder that other users may write: every door that writes a file through a
// new file beside it (a form saved, with gzip and as a save, a document in a content type,
// base64 coded from file to file) writes that file through the descriptor that created it
// and opens no name of the folder again, as the kernel's own record of the folder's opens
// (inotify) shows; a new file swapped for a link while the form is written redirects
// nothing; a save through a link replaces the file the link names and keeps the link; a
// file of the longest name the folder allows is saved over itself.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Config.h"
#include "GenericInterface.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "platform/tests/in_child.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_util.h"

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

// ZUMakeBackupFile writes the backup of a file beside it, under the file's name with the
// extension ".bak": `source` is a file of the folder `backups` (outside the folder saved
// into), and the door makes its backup's name a link to the target, which the writer
// follows as it follows every link. What the backup holds is the source's bytes.
int32_t backup_into(const std::string &source, const std::string &target, bool wideForm) {
    const fs::path backup = fs::path(source).replace_extension(".bak");
    std::error_code ec;
    fs::remove(backup, ec);
    fs::create_symlink(target, backup, ec);
    if (ec) return -2;
    const int32_t r = wideForm ? ZUMakeBackupFileW(wide(source).c_str()) : ZUMakeBackupFile(source.c_str());
    fs::remove(backup, ec);
    return r == 1 ? 0 : r; // 1: the backup is made
}

// The doors of the system that write a user's file, each in every text form: every public
// writer that reaches the file replacement has a row here (scripts/check_file_writes.py
// finds them in the sources and fails without one). `input` is a file outside the folder
// that the base64 and copying doors read, `backedUp` a file of a folder of its own whose
// backup is made, `enclosure` an item that holds `input` enclosed, `withData` a form with
// a data model whose instance "leave" is extracted.
std::vector<Door> file_doors(const std::string &input, const std::string &coded, const std::string &backedUp,
                             VQSObject enclosure, VQSObject withData) {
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
        {"ZFLEncodeFromFileW",
         [input](VQSObject, const std::string &t) {
             return int32_t(ZFLEncodeFromFileW(wide(input).c_str(), wide(t).c_str()));
         }},
        {"ZFLDecodeFromFileW",
         [coded](VQSObject, const std::string &t) {
             return int32_t(ZFLDecodeFromFileW(wide(coded).c_str(), wide(t).c_str()));
         }},
        {"B64EncodeFromFile",
         [input](VQSObject, const std::string &t) { return int32_t(B64EncodeFromFile(input.c_str(), t.c_str())); }},
        {"B64EncodeFromFileW",
         [input](VQSObject, const std::string &t) {
             return int32_t(B64EncodeFromFileW(wide(input).c_str(), wide(t).c_str()));
         }},
        {"B64DecodeFromFile",
         [coded](VQSObject, const std::string &t) { return int32_t(B64DecodeFromFile(coded.c_str(), t.c_str())); }},
        {"B64DecodeFromFileW",
         [coded](VQSObject, const std::string &t) {
             return int32_t(B64DecodeFromFileW(wide(coded).c_str(), wide(t).c_str()));
         }},
        {"ZUSaveFile",
         [](VQSObject, const std::string &t) {
             static const char kBytes[] = "bytes saved";
             return ZUSaveFile(t.c_str(), kBytes, static_cast<int32_t>(sizeof kBytes - 1), nullptr);
         }},
        {"ZUSaveFileW",
         [](VQSObject, const std::string &t) {
             static const char kBytes[] = "bytes saved";
             return ZUSaveFileW(wide(t).c_str(), kBytes, static_cast<int32_t>(sizeof kBytes - 1), nullptr);
         }},
        {"ZUCopyFileByName",
         [input](VQSObject, const std::string &t) { return ZUCopyFileByName(input.c_str(), t.c_str()); }},
        {"ZUCopyFileByNameW",
         [input](VQSObject, const std::string &t) { return ZUCopyFileByNameW(wide(input).c_str(), wide(t).c_str()); }},
        {"ZUMakeBackupFile", [backedUp](VQSObject, const std::string &t) { return backup_into(backedUp, t, false); }},
        {"ZUMakeBackupFileW", [backedUp](VQSObject, const std::string &t) { return backup_into(backedUp, t, true); }},
        {"ZFLExtractFile",
         [enclosure](VQSObject, const std::string &t) { return int32_t(ZFLExtractFile(enclosure, t.c_str())); }},
        {"ZFLExtractFileW",
         [enclosure](VQSObject, const std::string &t) { return int32_t(ZFLExtractFileW(enclosure, wide(t).c_str())); }},
        {"ZFLExtractInstance",
         [withData](VQSObject, const std::string &t) {
             return int32_t(ZFLExtractInstance(withData, "leave", nullptr, nullptr, t.c_str(), 0, nullptr, nullptr,
                                               nullptr));
         }},
        {"ZFLExtractInstanceW",
         [withData](VQSObject, const std::string &t) {
             return int32_t(ZFLExtractInstanceW(withData, u"leave", nullptr, nullptr, wide(t).c_str(), 0, nullptr,
                                                nullptr, nullptr));
         }},
    };
}

// The doors that write back a file they read first: a configuration writes the values it
// changed into the file it loaded and follows. They meet only a regular file that holds a
// setting ("saved=..."), as `kFollowed` is; `appData` is a folder any user may write, the
// running program's own configuration folder while the door runs (the configuration also
// writes its program's own file there).
const char kFollowed[] = "saved=the saved form\n";

std::vector<Door> written_back_doors(const std::string &appData) {
    return {
        {"Config_UpdateFiles",
         [appData](VQSObject, const std::string &t) {
             const char *was = std::getenv("TAMBERLY_APPDATA_DIR");
             const std::string before = was ? was : "";
             ::setenv("TAMBERLY_APPDATA_DIR", appData.c_str(), 1);
             VQSObject config = VQSObject_AllocateObjectW(u"com.vexo.util.Config", 0x01000300u, -1, 0);
             int32_t st = config ? 0 : -2;
             if (st == 0) st = Config_LoadFile(config, t.c_str(), 0); // 0: followed, written back
             if (st == 0) st = Config_Set(config, "saved", "written back");
             if (st == 0) st = Config_UpdateFiles(config);
             if (config) VQSObject_ReleaseRef(config);
             if (was) ::setenv("TAMBERLY_APPDATA_DIR", before.c_str(), 1);
             else ::unsetenv("TAMBERLY_APPDATA_DIR");
             return st;
         }},
    };
}

class Saving : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(read_form(sample_form(), form));
        input = outside.write("input.bin", std::string("bytes to code \x01\x02\xff", 17));
        coded = outside.write("coded.b64", "Ynl0ZXMgdG8gY29kZSAK\n");
        fs::create_directory(outside.path / "backups");
        backedUp = (outside.path / "backups" / "form.xfdl").string();
        std::ofstream(backedUp, std::ios::binary) << "a form backed up";
        VQSObject page = ZFLDereferenceW(form.node, u"PAGE1", 0, 0x60000);
        ASSERT_NE(page, nullptr);
        enclosure = ZFLEncloseFile(page, input.c_str(), "application/octet-stream", nullptr, "ENCLOSED");
        ASSERT_NE(enclosure, nullptr) << last_error_text();
        std::ifstream leave(TB_EXAMPLE_FORMS "/leave-data.xfdl", std::ios::binary);
        std::ostringstream bytes;
        bytes << leave.rdbuf();
        ASSERT_TRUE(read_form(bytes.str(), withData)) << last_error_text();
        doors = file_doors(input, coded, backedUp, enclosure, withData.node);
    }
    Form form, withData;
    TempFolder outside;
    std::string input, coded, backedUp;
    VQSObject enclosure = nullptr;
    std::vector<Door> doors;
};

// Each door creates one new file in the folder and opens it once, when it creates it; no
// other name there is opened, the new file's neither (a reopen by name would follow a link
// another user put in its place). The file saved over is never opened either.
TEST_F(Saving, EveryDoorOpensTheNewFileOnceWhenItMakesItAndNoNameAgain) {
    for (const Door &door : doors) {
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
    for (const Door &door : doors) {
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
    for (const Door &door : doors) {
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

// Two numeric ids that no account or group of the machine has, to give the saved file an
// owner and a group other than the saver's; 0 when there are none.
std::pair<uid_t, gid_t> unused_owner() {
    for (unsigned id = 43200; id < 60000; ++id)
        if (!::getpwuid(id) && !::getgrgid(id) && !::getpwuid(id + 1) && !::getgrgid(id + 1)) return {id, id + 1};
    return {0, 0};
}

// The extended attributes of a file, "name=bytes" one a line (the access ACL is
// "system.posix_acl_access"), the system's own label left out.
std::string attributes_of(const fs::path &p) {
    std::string out;
    char names[4096];
    const ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const std::string name = names + at;
        if (name == "security.selinux") continue;
        char value[1024];
        const ssize_t v = ::lgetxattr(p.c_str(), name.c_str(), value, sizeof value);
        out += name + "=" + std::string(value, v > 0 ? static_cast<size_t>(v) : 0) + "\n";
    }
    return out;
}

// An access ACL as the kernel keeps it: the owner rw, the named user rw, the owning group r,
// the mask rw, others nothing (as `setfacl -m u:<user>:rw` leaves a 0640 file, whose mode
// then shows the mask as the group's bits: 0660).
std::string acl_with_user(uid_t user) {
    std::string v;
    auto put = [&](const void *p, size_t n) { v.append(static_cast<const char *>(p), n); };
    const uint32_t version = 2;
    put(&version, 4);
    const struct { uint16_t tag, perm; uint32_t id; } entries[] = {
        {0x01, 6, 0xFFFFFFFFu}, {0x02, 6, user}, {0x04, 4, 0xFFFFFFFFu}, {0x10, 6, 0xFFFFFFFFu}, {0x20, 0, 0xFFFFFFFFu}};
    for (const auto &e : entries) {
        put(&e.tag, 2);
        put(&e.perm, 2);
        put(&e.id, 4);
    }
    return v;
}

// What a file is afterwards: owner, group, mode, kind, links and extended attributes.
struct Afterwards {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char *kind;
    nlink_t links;
    std::string attributes;
    bool operator==(const Afterwards &o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode && std::string(kind) == o.kind && links == o.links &&
               attributes == o.attributes;
    }
};
std::ostream &operator<<(std::ostream &os, const Afterwards &a) {
    return os << a.kind << " " << a.uid << ":" << a.gid << " " << std::oct << a.mode << std::dec << " links " << a.links
              << " attributes [" << a.attributes << "]";
}
Afterwards afterwards(const fs::path &p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {0, 0, 0, "missing", 0, ""};
    const char *kind = S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "folder" : S_ISCHR(st.st_mode) ? "device"
                       : S_ISFIFO(st.st_mode) ? "FIFO" : S_ISSOCK(st.st_mode) ? "socket" : "other";
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), kind, st.st_nlink,
            S_ISREG(st.st_mode) ? attributes_of(p) : std::string()};
}

// Every door over a file that is not simply the saver's own. A file of another owner and
// group keeps them and its mode (root saves it: the new file is given them); a file of two
// names is written in place and keeps both; a file with an ACL entry for another user and a
// "user." attribute keeps both and its mode (whose group bits are the ACL's mask); a file
// everyone may write in a folder the saver (another user) may not write is written in place.
// A FIFO with a reader, /dev/stdout as a pipe to a reader, /dev/null and a character device
// made in the folder are written into as a stream: the reader receives what the door
// writes into a plain file, and each stays what it was. A folder and a socket are refused
// with a text that names the file and what it is, and stay as they were. The doors are
// every writer of a user's file (scripts/check_file_writes.py holds the table to the
// writers it finds in the sources); a configuration's writing back, which writes only a
// file it read, meets the regular files. Giving a file to another user takes root, as CI
// runs the tests.
TEST_F(Saving, EveryDoorKeepsOwnerGroupModeAndLinksAndWritesOrRefusesWhatIsNoRegularFile) {
    ASSERT_EQ(::geteuid(), 0u) << "the saved files are given to a user and a group other than the tester's, which "
                                  "only root may do; run the tests as root (CI does)";
    // Plain names, not a structured binding: the cases' lambdas capture them.
    const std::pair<uid_t, gid_t> owner = unused_owner();
    const uid_t uid = owner.first;
    const gid_t gid = owner.second;
    ASSERT_NE(uid, 0u) << "no unused numeric user and group ids between 43200 and 60000";
    // The saver of the unwritable folder's file, another unused id, must reach the doors'
    // inputs.
    const uid_t saver = uid + 2;
    ASSERT_TRUE(!::getpwuid(saver) && !::getgrgid(saver)) << "the id " << saver << " is an account's or a group's";
    ASSERT_EQ(::chmod(outside.path.c_str(), 0755), 0);
    // The backups' folder takes the link the backup door makes as the saver.
    for (const auto &e : fs::directory_iterator(outside.path))
        ::chmod(e.path().c_str(), fs::is_directory(e.path()) ? 0777 : 0644);
    enum class Reader { None, Fifo, Stdout };
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> make; // makes the folder's "saved.xfdl"
        const char *target;                         // what the door is given; null: the folder's file
        Reader reader;
        bool bySaver;        // saved by `saver`, not root
        const char *refusal; // null: the save is made
        Afterwards after;
    };
    const Case cases[] = {
        {"a file of another owner and group",
         [&](const fs::path &p) {
             std::ofstream(p) << kFollowed;
             ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
         },
         nullptr, Reader::None, false, nullptr, {uid, gid, 0640, "file", 1, ""}},
        {"a file of two names",
         [&](const fs::path &p) {
             std::ofstream(p) << kFollowed;
             ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
             ASSERT_EQ(::link(p.c_str(), (p.parent_path() / "second-name").c_str()), 0);
         },
         nullptr, Reader::None, false, nullptr, {uid, gid, 0604, "file", 2, ""}},
        {"a file with an ACL entry and a user. attribute",
         [&](const fs::path &p) {
             std::ofstream(p) << kFollowed;
             ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
             const std::string acl = acl_with_user(saver);
             ASSERT_EQ(::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
                 << std::strerror(errno);
             ASSERT_EQ(::setxattr(p.c_str(), "user.x", "1", 1, 0), 0) << std::strerror(errno);
         },
         nullptr, Reader::None, false, nullptr,
         {uid, gid, 0660, "file", 1, "system.posix_acl_access=" + acl_with_user(saver) + "\nuser.x=1\n"}},
        {"a file everyone may write in a folder the saver may not write",
         [&](const fs::path &p) {
             std::ofstream(p) << kFollowed;
             ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
             ASSERT_EQ(::chown(p.parent_path().c_str(), uid, gid), 0);
             ASSERT_EQ(::chmod(p.parent_path().c_str(), 0755), 0);
         },
         nullptr, Reader::None, true, nullptr, {uid, gid, 0666, "file", 1, ""}},
        {"a FIFO with a reader", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, nullptr,
         Reader::Fifo, false, nullptr, {0, 0, 0644, "FIFO", 1, ""}},
        {"/dev/stdout as a pipe to a reader", [](const fs::path &) {}, "/dev/stdout", Reader::Stdout, false, nullptr,
         {0, 0, 0, "missing", 0, ""}},
        {"/dev/null", [](const fs::path &) {}, "/dev/null", Reader::None, false, nullptr, {0, 0, 0666, "device", 1, ""}},
        {"a character device made in the folder",
         [](const fs::path &p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); }, nullptr,
         Reader::None, false, nullptr, {0, 0, 0666, "device", 1, ""}},
        {"a folder", [](const fs::path &p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, nullptr, Reader::None, false,
         "it is a folder, not a regular file", {0, 0, 0755, "folder", 2, ""}},
        {"a socket",
         [](const fs::path &p) {
             const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
             ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
             ::close(sock);
         },
         nullptr, Reader::None, false, "it is a socket, not a regular file", {0, 0, 0755, "socket", 1, ""}},
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::vector<Door> all = doors;
    const size_t writtenWhole = all.size();
    fs::create_directory(outside.path / "appdata");
    ASSERT_EQ(::chmod((outside.path / "appdata").c_str(), 0777), 0);
    for (const Door &door : written_back_doors((outside.path / "appdata").string())) all.push_back(door);
    for (size_t d = 0; d < all.size(); ++d) {
        const Door &door = all[d];
        const bool writesBack = d >= writtenWhole;
        // What the door writes into a plain file (a new one; for a door that writes back
        // what it read, one holding a setting), which a reader of a stream receives.
        TempFolder plain;
        if (writesBack) std::ofstream(plain.path / "plain") << kFollowed;
        clear_errors();
        ASSERT_EQ(door.write(form.node, (plain.path / "plain").string()), 0) << door.name << ": " << last_error_text();
        const std::string written = slurp(plain.path / "plain");
        ASSERT_FALSE(written.empty());
        if (writesBack) {
            ASSERT_NE(written, kFollowed) << door.name << " writes back the value it changed";
        }
        ASSERT_LT(written.size(), 60000u) << "a reader holds what the door writes in a pipe's buffer";
        for (const Case &c : cases) {
            // A door that writes back a file it read meets the regular files only.
            if (writesBack && std::string(c.after.kind) != "file") continue;
            SCOPED_TRACE(std::string(door.name) + ", " + c.what);
            TempFolder folder;
            const fs::path file = folder.path / "saved.xfdl";
            const fs::path target = c.target ? fs::path(c.target) : file;
            c.make(file);
            if (c.after.links && !c.target && std::string(c.what) != "a socket")
                ::chmod(file.c_str(), c.after.mode); // past the creation mask
            const std::vector<std::string> before = [&] {
                std::vector<std::string> n;
                for (const auto &e : fs::directory_iterator(folder.path)) n.push_back(e.path().filename().string());
                std::sort(n.begin(), n.end());
                return n;
            }();
            // The reader holds the FIFO or the pipe open before the door writes; what it got is
            // read once the door is done (it fits in the pipe's buffer).
            int reader = -1, pipeEnds[2] = {-1, -1};
            if (c.reader == Reader::Fifo) reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
            if (c.reader == Reader::Stdout) {
                ASSERT_EQ(::pipe(pipeEnds), 0);
                reader = pipeEnds[0];
            }
            int32_t st = -2;
            std::string said;
            if (c.bySaver || c.reader == Reader::Stdout) {
                // A child process: the saver's identity, or standard output the pipe.
                const std::string back = tb::testing::in_child([&]() -> std::string {
                    if (c.bySaver && (::setgroups(0, nullptr) != 0 || ::setresgid(saver, saver, saver) != 0 ||
                                      ::setresuid(saver, saver, saver) != 0))
                        return std::string("could not take the saver's identity: ") + std::strerror(errno);
                    if (c.reader == Reader::Stdout) {
                        ::dup2(pipeEnds[1], 1);
                        ::close(pipeEnds[1]);
                        ::close(pipeEnds[0]);
                    }
                    clear_errors();
                    const int32_t r = door.write(form.node, target.string());
                    return std::to_string(r) + "\n" + (r == 0 ? std::string() : last_error_text());
                }, false); // the system started here is the parent's to shut down
                if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
                const size_t nl = back.find('\n');
                st = nl == std::string::npos ? -2 : std::atoi(back.substr(0, nl).c_str());
                said = nl == std::string::npos ? back : back.substr(nl + 1);
            } else {
                clear_errors();
                st = door.write(form.node, target.string());
                said = last_error_text();
            }
            std::string got;
            if (reader >= 0) {
                char buf[4096];
                for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
                ::close(reader);
            }
            if (c.refusal) {
                EXPECT_EQ(st, -1);
                EXPECT_NE(said.find(file.string() + ": " + c.refusal), std::string::npos) << said;
            } else {
                EXPECT_EQ(st, 0) << said;
                if (c.reader != Reader::None) {
                    EXPECT_EQ(got, written) << "the reader receives what the door writes";
                }
                if (std::string(c.after.kind) == "file") {
                    EXPECT_EQ(slurp(file), written);
                    EXPECT_FALSE(slurp(file).empty());
                }
            }
            if (c.after.links) {
                EXPECT_EQ(afterwards(target), c.after);
            }
            if (c.after.links == 2 && std::string(c.after.kind) == "file") {
                EXPECT_EQ(slurp(folder.path / "second-name"), slurp(file)) << "both names show the saved file";
            }
            std::vector<std::string> now;
            for (const auto &e : fs::directory_iterator(folder.path)) now.push_back(e.path().filename().string());
            std::sort(now.begin(), now.end());
            EXPECT_EQ(now, before) << "nothing new is left beside it";
        }
    }
}

// An access ACL that denies writing to the file's owner and to the named user `denied`,
// and lets everyone else write: u::r--, u:<denied>:r--, g::rw-, m::rw-, o::rw- (the file's
// mode then reads 0466, whose bits alone would let `denied` write as one of the others).
std::string acl_denying(uid_t denied) {
    std::string v;
    auto put = [&](const void *p, size_t n) { v.append(static_cast<const char *>(p), n); };
    const uint32_t version = 2;
    put(&version, 4);
    const struct { uint16_t tag, perm; uint32_t id; } entries[] = {
        {0x01, 4, 0xFFFFFFFFu}, {0x02, 4, denied}, {0x04, 6, 0xFFFFFFFFu}, {0x10, 6, 0xFFFFFFFFu}, {0x20, 6, 0xFFFFFFFFu}};
    for (const auto &e : entries) {
        put(&e.tag, 2);
        put(&e.perm, 2);
        put(&e.id, 4);
    }
    return v;
}

// Every door over a file its caller may not write: the file is refused and left as it was
// (bytes, owner, mode, ACL, nothing beside it), whatever its folder allows, and the caller
// is told that the file may not be written; a file the caller may write is written and keeps
// its owner and mode. The file is its owner's, of mode 0444, of mode 0644, with an ACL that
// denies writing to its owner and to the other user (whose mode's bits alone would let the
// other user write), or of mode 0666 and marked immutable (chattr +i), which refuses root
// too; in a folder of the owner's that everyone may write (0777) or that
// nobody but root may (0555); saved by its owner, by another user and by root, whose rights
// are root's: root writes each. The users are numeric ids no account has (root makes them
// the files' owners, as CI runs the tests); the doors are every writer of a user's file
// (scripts/check_file_writes.py holds the tables to the writers it finds in the sources).
TEST_F(Saving, EveryDoorRefusesAFileItsCallerMayNotWriteWhateverItsFolderAllows) {
    ASSERT_EQ(::geteuid(), 0u) << "the files are given to users other than the tester's, which only root may do; "
                                  "run the tests as root (CI does)";
    const std::pair<uid_t, gid_t> ids = unused_owner();
    ASSERT_NE(ids.first, 0u) << "no unused numeric user and group ids between 43200 and 60000";
    const uid_t owner = ids.first, other = ids.first + 2;
    ASSERT_TRUE(!::getpwuid(other) && !::getgrgid(other)) << "the id " << other << " is an account's or a group's";
    // Both users read the doors' inputs and make the backup's link in the backups' folder.
    ASSERT_EQ(::chmod(outside.path.c_str(), 0755), 0);
    for (const auto &e : fs::directory_iterator(outside.path))
        ::chmod(e.path().c_str(), fs::is_directory(e.path()) ? 0777 : 0644);
    enum Caller { Owner, Other, Root };
    struct Kind {
        const char *what;
        mode_t mode;     // as the file's mode shows it afterwards
        bool acl;        // acl_denying(other)
        bool immutable;  // marked immutable (chattr +i), which refuses root too
        bool writes[3];  // whether the owner, the other user and root may write it
    } kinds[] = {
        {"a file of mode 0444", 0444, false, false, {false, false, true}},
        {"a file of mode 0644", 0644, false, false, {true, false, true}},
        {"a file whose ACL denies its owner and the other user writing", 0466, true, false, {false, false, true}},
        {"a file of mode 0666 marked immutable", 0666, false, true, {false, false, false}},
    };
    // The immutable flag set or cleared through the file's descriptor, as chattr does.
    auto mark_immutable = [](const fs::path &p, bool on) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        int flags = 0;
        const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, true) &&
                          ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        const int err = errno;
        if (fd >= 0) ::close(fd);
        errno = err;
        return done;
    };
    const char *callers[] = {"its owner", "another user", "root"};
    fs::create_directory(outside.path / "appdata");
    ASSERT_EQ(::chmod((outside.path / "appdata").c_str(), 0777), 0);
    std::vector<Door> all = doors;
    for (const Door &door : written_back_doors((outside.path / "appdata").string())) all.push_back(door);
    for (const Door &door : all) {
        // What the door writes into a file it may write.
        TempFolder plain;
        std::ofstream(plain.path / "plain") << kFollowed;
        clear_errors();
        ASSERT_EQ(door.write(form.node, (plain.path / "plain").string()), 0) << door.name << ": " << last_error_text();
        const std::string written = slurp(plain.path / "plain");
        ASSERT_NE(written, kFollowed) << door.name << " writes the file";
        for (const Kind &kind : kinds) {
            for (const mode_t folderMode : {mode_t(0777), mode_t(0555)}) {
                for (const Caller caller : {Owner, Other, Root}) {
                    SCOPED_TRACE(std::string(door.name) + ", " + kind.what + ", in a folder of mode " +
                                 (folderMode == 0777 ? "0777" : "0555") + ", saved by " + callers[caller]);
                    TempFolder folder;
                    const fs::path file = folder.path / "saved.xfdl";
                    std::ofstream(file) << kFollowed;
                    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
                    ASSERT_EQ(::chmod(file.c_str(), kind.acl ? 0666 : kind.mode), 0);
                    if (kind.acl) {
                        const std::string acl = acl_denying(other);
                        ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
                            << std::strerror(errno);
                    }
                    ASSERT_EQ(::chown(folder.path.c_str(), owner, owner), 0);
                    ASSERT_EQ(::chmod(folder.path.c_str(), folderMode), 0);
                    // Cleared again however the case ends, so that the folder can be removed.
                    struct Unmark {
                        std::function<void()> f;
                        ~Unmark() { f(); }
                    } unmark{[&] {
                        if (kind.immutable) mark_immutable(file, false);
                    }};
                    if (kind.immutable) {
                        ASSERT_TRUE(mark_immutable(file, true))
                            << "the file system of " << file << " takes no immutable flag (FS_IOC_SETFLAGS): "
                            << std::strerror(errno);
                    }
                    const Afterwards before = afterwards(file);
                    ASSERT_EQ(before.mode, kind.mode);
                    const std::string back = tb::testing::in_child([&]() -> std::string {
                        const uid_t id = caller == Owner ? owner : caller == Other ? other : 0;
                        if (caller != Root && (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
                                               ::setresuid(id, id, id) != 0))
                            return std::string("could not take the caller's identity: ") + std::strerror(errno);
                        clear_errors();
                        const int32_t r = door.write(form.node, file.string());
                        return std::to_string(r) + "\n" + (r == 0 ? std::string() : last_error_text());
                    }, false); // the system started here is the parent's to shut down
                    const size_t nl = back.find('\n');
                    const int32_t st = nl == std::string::npos ? -2 : std::atoi(back.substr(0, nl).c_str());
                    const std::string said = nl == std::string::npos ? back : back.substr(nl + 1);
                    std::vector<std::string> now;
                    for (const auto &e : fs::directory_iterator(folder.path)) now.push_back(e.path().filename().string());
                    EXPECT_EQ(now, std::vector<std::string>{"saved.xfdl"}) << "nothing new is left beside it";
                    EXPECT_EQ(afterwards(file), before) << "owner, mode and ACL stay";
                    if (kind.writes[caller]) {
                        EXPECT_EQ(st, 0) << said;
                        EXPECT_EQ(slurp(file), written);
                    } else {
                        EXPECT_EQ(st, -1) << said;
                        EXPECT_EQ(slurp(file), kFollowed) << "the refused file is left as it was";
                        const std::string words = folderMode == 0777 || kind.immutable
                                                      ? file.string() + ": the file may not be written"
                                                      : file.string() + ": neither the file nor its folder";
                        EXPECT_NE(said.find(words), std::string::npos) << said;
                        if (kind.immutable) {
                            EXPECT_NE(said.find("the system forbids changing it"), std::string::npos) << said;
                        }
                        EXPECT_NE(said.find("it is left as it was"), std::string::npos) << said;
                    }
                }
            }
        }
    }
}

// What every door says of a target it cannot write, where the reason is known: a file of
// /proc, whose folder takes no new files, is said to be so without the system's "No such
// file or directory", which would read as if the file were missing; /dev/full is a full
// disk, the system's text given once, after the reason; /dev/stdout that is a socket is
// named as given (the backup's name for the backup door, whose target is a link to it) and
// as a socket.
TEST_F(Saving, EveryDoorSaysTheKnownReasonOfARefusal) {
    for (const Door &door : doors) {
        SCOPED_TRACE(door.name);
        clear_errors();
        EXPECT_EQ(door.write(form.node, "/proc/version"), -1);
        std::string said = last_error().text;
        EXPECT_NE(said.find("/proc/version: its folder /proc takes no new files"), std::string::npos) << said;
        EXPECT_EQ(said.find("No such file or directory"), std::string::npos) << said;
        EXPECT_NE(said.find("it is left as it was"), std::string::npos) << said;

        clear_errors();
        EXPECT_EQ(door.write(form.node, "/dev/full"), -1);
        said = last_error().text;
        const size_t reason = said.find(": the disk is full: there is no room for the new content (No space left on device)");
        EXPECT_NE(reason, std::string::npos) << said;
        EXPECT_EQ(said.find("No space left on device"), said.rfind("No space left on device")) << said;
        EXPECT_LT(said.find("No space left on device"), said.size()) << said;
        EXPECT_GT(said.find("No space left on device"), reason) << "the system's text follows the reason: " << said;

        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const std::string back = tb::testing::in_child([&]() -> std::string {
            ::dup2(ends[1], 1);
            ::close(ends[0]);
            ::close(ends[1]);
            clear_errors();
            const int32_t r = door.write(form.node, "/dev/stdout");
            return std::to_string(r) + "\n" + last_error().text;
        }, false);
        ::close(ends[0]);
        ::close(ends[1]);
        EXPECT_EQ(back.rfind("-1\n", 0), 0u) << back;
        // The backup door's target is the backup's name, a link to /dev/stdout.
        const std::string named = std::string(door.name).rfind("ZUMakeBackupFile", 0) == 0
                                      ? fs::path(backedUp).replace_extension(".bak").string()
                                      : "/dev/stdout";
        EXPECT_NE(back.find(named + ": it is a socket, not a regular file"), std::string::npos) << back;
        EXPECT_EQ(back.find("/proc/"), std::string::npos) << back;
    }
}

// Every door when the disk takes no more of the new content than a few bytes (the process
// may make no file larger than 4 bytes, RLIMIT_FSIZE, as a nearly full disk refuses): the
// save fails, says so, and the file keeps its bytes, its mode and its names, with nothing
// left beside it; a file of two names, written in place, as a file replaced by a rename.
// The content of each door is larger than 4 bytes and smaller than a stdio buffer, so a
// writer through a FILE meets the refusal only at its close.
TEST_F(Saving, EveryDoorKeepsTheFileWhenTheDiskTakesNoMore) {
    std::vector<Door> all = doors;
    fs::create_directory(outside.path / "appdata");
    for (const Door &door : written_back_doors((outside.path / "appdata").string())) all.push_back(door);
    for (const Door &door : all) {
        for (const bool twoNames : {false, true}) {
            SCOPED_TRACE(std::string(door.name) + (twoNames ? ", a file of two names" : ", a file"));
            TempFolder folder;
            const fs::path file = folder.path / "saved.xfdl";
            std::ofstream(file) << kFollowed;
            ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
            if (twoNames) {
                ASSERT_EQ(::link(file.c_str(), (folder.path / "second-name").c_str()), 0);
            }
            const Afterwards before = afterwards(file);
            const std::string back = tb::testing::in_child([&]() -> std::string {
                std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
                struct rlimit small {};
                ::getrlimit(RLIMIT_FSIZE, &small);
                small.rlim_cur = 4;
                if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("setrlimit: ") + std::strerror(errno);
                clear_errors();
                const int32_t r = door.write(form.node, file.string());
                return std::to_string(r) + "\n" + (r == 0 ? std::string() : last_error_text());
            }, false); // the system started here is the parent's to shut down
            const size_t nl = back.find('\n');
            const int32_t st = nl == std::string::npos ? -2 : std::atoi(back.substr(0, nl).c_str());
            const std::string said = nl == std::string::npos ? back : back.substr(nl + 1);
            EXPECT_EQ(st, -1) << said;
            EXPECT_EQ(slurp(file), kFollowed) << "the file keeps its bytes";
            EXPECT_EQ(afterwards(file), before);
            EXPECT_NE(said.find("the content is larger than a file may be there"), std::string::npos) << said;
            std::vector<std::string> now;
            for (const auto &e : fs::directory_iterator(folder.path)) now.push_back(e.path().filename().string());
            std::sort(now.begin(), now.end());
            const std::vector<std::string> kept =
                twoNames ? std::vector<std::string>{"saved.xfdl", "second-name"} : std::vector<std::string>{"saved.xfdl"};
            EXPECT_EQ(now, kept) << "nothing new is left beside it";
        }
    }
}

// A form written into a FIFO whose reader stops (a FIFO made to hold one page; its reader, a
// child process, takes 100 bytes and closes it) by the form writers, in a process of its own
// with SIGPIPE's default disposition, which would end it: the write fails, says that the
// program reading it stopped reading, and the process lives.
TEST_F(Saving, AFormWrittenIntoAFifoWhoseReaderStopsFailsWithoutEndingTheCaller) {
    std::string big = sample_form();
    std::string fields;
    for (int i = 0; i < 2000; ++i)
        fields += "<field sid=\"MANY" + std::to_string(i) + "\"><value>a value to make the form long</value></field>\n";
    const size_t page = big.find("</page>");
    ASSERT_NE(page, std::string::npos);
    big.insert(page, fields);
    Form large;
    ASSERT_TRUE(read_form(big, large)) << last_error_text();
    const std::function<int32_t(const std::string &)> writers[] = {
        [&](const std::string &t) { return int32_t(ZFLWriteForm(large.node, t.c_str(), nullptr, 0)); },
        [&](const std::string &t) {
            char *written = nullptr;
            const int32_t st = ZFLWriteDocument(large.node, t.c_str(), nullptr, 0, nullptr, &written);
            cp_freeA(written);
            return st;
        },
    };
    const char *names[] = {"ZFLWriteForm", "ZFLWriteDocument"};
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(names[w]);
        TempFolder folder;
        const std::string fifo = (folder.path / "fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string back = tb::testing::in_child([&]() -> std::string {
            ::signal(SIGPIPE, SIG_DFL);
            int ready[2];
            if (::pipe(ready) != 0) return "pipe failed";
            const pid_t reader = ::fork();
            if (reader == 0) {
                ::close(ready[0]);
                const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
                if (fd < 0 || ::fcntl(fd, F_SETPIPE_SZ, 4096) < 0) _exit(2);
                if (::write(ready[1], "r", 1) != 1) _exit(3);
                char buf[100];
                for (size_t got = 0; got < sizeof buf;) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, -1) < 0) _exit(4);
                    const ssize_t n = ::read(fd, buf, sizeof buf - got);
                    if (n > 0) got += static_cast<size_t>(n);
                }
                ::close(fd);
                _exit(0);
            }
            ::close(ready[1]);
            char r = 0;
            if (::read(ready[0], &r, 1) != 1) return "the reader did not open the FIFO";
            clear_errors();
            const int32_t st = writers[w](fifo);
            const std::string said = last_error_text();
            int status = 0;
            ::waitpid(reader, &status, 0);
            return std::to_string(st) + "\n" + said;
        }, false);
        EXPECT_EQ(back.rfind("-1\n", 0), 0u) << back;
        EXPECT_NE(back.find(fifo + ": the program reading it stopped reading (Broken pipe)"), std::string::npos) << back;
        EXPECT_EQ(back.find("[child ended"), std::string::npos) << "the caller lives: " << back;
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
