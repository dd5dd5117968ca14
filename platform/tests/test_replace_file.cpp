// The replacement of a file whole (platform/replace_file.h) over files that are not simply
// the saver's own: a file of another owner and group, a colleague's file saved by a member
// of its group (in a child process that takes that user's identity), a writable file in a
// folder the saver may not write, a file of two names, a file with an ACL entry and
// extended attributes, a character device, a FIFO with a reader, /dev/stdout and /dev/fd/N
// as a pipe, /dev/null, a folder, a block device, a socket, and a new file whose name
// another user takes while it is written. For each: what the file is afterwards (owner,
// group, mode, kind, links, attributes, bytes), what a reader received, and what the caller
// is told. The owners are numeric ids no account of the machine uses, which only root may
// give a file: the tests run as root (as CI does) and fail otherwise.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "platform/tests/in_child.h"

namespace fs = std::filesystem;

// Moments inside the replacement where another program may change the folder, reached by
// giving this program's own stat and llistxattr, which the replacement (linked into it)
// calls: each runs the system's own and then, once, what the test armed for that path.
namespace {
std::function<void()> g_afterStat, g_afterListAttributes;
std::string g_statPath;
template <class F> F real(const char *name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }
} // namespace

extern "C" int stat(const char *path, struct stat *st) {
    static const auto system = real<int (*)(const char *, struct stat *)>("stat");
    const int r = system(path, st);
    if (g_afterStat && g_statPath == path) std::exchange(g_afterStat, nullptr)();
    return r;
}

extern "C" ssize_t llistxattr(const char *path, char *list, size_t size) {
    static const auto system = real<ssize_t (*)(const char *, char *, size_t)>("llistxattr");
    const ssize_t r = system(path, list, size);
    if (g_afterListAttributes) std::exchange(g_afterListAttributes, nullptr)();
    return r;
}
using tb::platform::FileReplacement;
using tb::testing::in_child;

namespace {

// Two user ids and two group ids that no account or group of the machine has.
struct Ids {
    uid_t owner = 0, saver = 0;
    gid_t group = 0, saverGroup = 0;
};

bool unused_id(unsigned id) { return ::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr; }

Ids unused_ids() {
    Ids ids;
    unsigned found[4] = {};
    int n = 0;
    for (unsigned id = 43100; id < 60000 && n < 4; ++id)
        if (unused_id(id)) found[n++] = id;
    ids.owner = found[0];
    ids.group = found[1];
    ids.saver = found[2];
    ids.saverGroup = found[3];
    return ids;
}

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The extended attributes of a file, as "name=hex bytes" in the kernel's order of names,
// one a line (the access ACL is "system.posix_acl_access").
std::string attributes_of(const fs::path &p) {
    std::string out;
    char names[4096];
    const ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const std::string name = names + at;
        if (name == "security.selinux") continue; // the system's own label, whatever the save
        char value[1024];
        const ssize_t v = ::lgetxattr(p.c_str(), name.c_str(), value, sizeof value);
        out += name + "=";
        static const char kHex[] = "0123456789abcdef";
        for (ssize_t i = 0; i < v; ++i) {
            out += kHex[static_cast<unsigned char>(value[i]) >> 4];
            out += kHex[value[i] & 15];
        }
        out += "\n";
    }
    return out;
}

// What a file is, as a row of the tables: owner, group, mode, kind, links, bytes and
// extended attributes.
struct Shape {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string kind;
    nlink_t links = 0;
    std::string bytes;
    std::string attributes;
    bool operator==(const Shape &o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode && kind == o.kind && links == o.links &&
               bytes == o.bytes && attributes == o.attributes;
    }
};

std::ostream &operator<<(std::ostream &os, const Shape &s) {
    return os << s.kind << " " << s.uid << ":" << s.gid << " " << std::oct << s.mode << std::dec << " links "
              << s.links << " \"" << s.bytes << "\" attributes [" << s.attributes << "]";
}

const char *kind_name(mode_t m) {
    if (S_ISREG(m)) return "file";
    if (S_ISDIR(m)) return "folder";
    if (S_ISCHR(m)) return "character device";
    if (S_ISBLK(m)) return "block device";
    if (S_ISFIFO(m)) return "FIFO";
    if (S_ISSOCK(m)) return "socket";
    if (S_ISLNK(m)) return "link";
    return "other";
}

Shape shape_of(const fs::path &p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {0, 0, 0, "missing", 0, "", ""};
    Shape s{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), kind_name(st.st_mode), st.st_nlink, "", ""};
    if (S_ISREG(st.st_mode)) {
        s.bytes = slurp(p);
        s.attributes = attributes_of(p);
    }
    return s;
}

// An access ACL as the kernel keeps it in "system.posix_acl_access" (version 2, then
// entries of tag, permissions and id, sorted by tag and id): the owner rw, one named user
// rw, the owning group r, the mask rw, others nothing, as `setfacl -m u:<user>:rw` leaves a
// 0640 file (whose mode then shows the mask as the group's bits: 0660).
std::string acl_with_user(uid_t user) {
    std::string v;
    auto put32 = [&](uint32_t x) { v.append(reinterpret_cast<const char *>(&x), 4); };
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        v.append(reinterpret_cast<const char *>(&tag), 2);
        v.append(reinterpret_cast<const char *>(&perm), 2);
        put32(id);
    };
    put32(2);
    entry(0x01, 6, 0xFFFFFFFFu); // the owner
    entry(0x02, 6, user);        // the named user
    entry(0x04, 4, 0xFFFFFFFFu); // the owning group
    entry(0x10, 6, 0xFFFFFFFFu); // the mask
    entry(0x20, 0, 0xFFFFFFFFu); // others
    return v;
}

bool set_attribute(const fs::path &p, const char *name, const std::string &value) {
    return ::lsetxattr(p.c_str(), name, value.data(), value.size(), 0) == 0;
}

// What the caller is told: the errno of the step that failed (0 when the file was replaced),
// the replacement's own text, and whether it wrote in place.
struct Told {
    int err = 0;
    std::string text;
    bool inPlace = false;
};

Told replace(const std::string &target, const std::string &bytes) {
    FileReplacement file;
    Told t;
    t.err = file.open(target);
    t.inPlace = file.in_place();
    if (t.err == 0) t.err = file.write(bytes.data(), bytes.size());
    if (t.err == 0) t.err = file.commit();
    t.text = file.explain();
    return t;
}

class ReplaceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The files are given to other users: only root may do that.
        ASSERT_EQ(::geteuid(), 0u) << "these tests give files to users and groups other than the tester's, which only "
                                      "root may do; run them as root (CI does)";
        ids = unused_ids();
        ASSERT_NE(ids.saverGroup, 0u) << "no four unused numeric user and group ids between 43100 and 60000";
        char tmpl[] = "/tmp/tb-replace-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr) << std::strerror(errno);
        folder = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path file(const char *name, const std::string &bytes, uid_t uid, gid_t gid, mode_t mode) {
        const fs::path p = folder / name;
        std::ofstream(p, std::ios::binary) << bytes;
        EXPECT_EQ(::chown(p.c_str(), uid, gid), 0) << std::strerror(errno);
        EXPECT_EQ(::chmod(p.c_str(), mode), 0) << std::strerror(errno);
        return p;
    }
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    Ids ids;
    fs::path folder;
};

// Root saves another user's file: the new file is given the file's owner and group (its
// owner can still read their form), with its mode, and takes its place.
TEST_F(ReplaceFile, AFileOfAnotherOwnerAndGroupKeepsThemWhenRootSavesIt) {
    const fs::path p = file("theirs.xfdl", "old", ids.owner, ids.group, 0640);
    const Told t = replace(p, "new form");
    EXPECT_EQ(t.err, 0) << t.text;
    EXPECT_FALSE(t.inPlace) << "root may give the new file its owner: it replaces the file";
    EXPECT_EQ(shape_of(p), (Shape{ids.owner, ids.group, 0640, "file", 1, "new form", ""}));
    EXPECT_EQ(names(), std::vector<std::string>{"theirs.xfdl"});
}

// A user saves, in a folder their group shares, a colleague's file of that group: they may
// write it but not give a file to the colleague, so the content is written in place once it
// is complete beside it. The file stays the colleague's, of its group and mode, and no new
// file is left. The saver runs in a child process with the user's and group's ids.
TEST_F(ReplaceFile, AColleaguesFileStaysTheirsWhenAMemberOfItsGroupSavesIt) {
    ASSERT_EQ(::chown(folder.c_str(), ids.owner, ids.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    const fs::path p = file("shared.xfdl", "the colleague's form", ids.owner, ids.group, 0660);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        const gid_t groups[] = {ids.group};
        std::string out;
        if (::setgroups(1, groups) != 0 || ::setresgid(ids.saverGroup, ids.saverGroup, ids.saverGroup) != 0 ||
            ::setresuid(ids.saver, ids.saver, ids.saver) != 0) {
            out = std::string("could not take the saver's identity: ") + std::strerror(errno);
        } else {
            const Told t = replace(p, "the saver's edit");
            out = std::to_string(t.err) + "|" + (t.inPlace ? "in place" : "replaced") + "|" + t.text;
        }
        static_cast<void>(::write(fds[1], out.data(), out.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, "0|in place|");
    EXPECT_EQ(shape_of(p), (Shape{ids.owner, ids.group, 0660, "file", 1, "the saver's edit", ""}));
    EXPECT_EQ(names(), std::vector<std::string>{"shared.xfdl"});
}

// A user's own file of a second group of theirs: the new file, made with the user's first
// group, is given the file's group (a user may give their file a group of their own) and
// replaces the file.
TEST_F(ReplaceFile, AUsersFileOfAnotherGroupOfTheirsKeepsItsGroup) {
    ASSERT_EQ(::chown(folder.c_str(), ids.saver, ids.saverGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const fs::path p = file("mine.xfdl", "old", ids.saver, ids.group, 0640);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const gid_t groups[] = {ids.saverGroup, ids.group};
        if (::setgroups(2, groups) != 0 || ::setresgid(ids.saverGroup, ids.saverGroup, ids.saverGroup) != 0 ||
            ::setresuid(ids.saver, ids.saver, ids.saver) != 0)
            ::_exit(2);
        const Told t = replace(p, "new");
        ::_exit(t.err != 0 ? 3 : t.inPlace ? 4 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no identity, 3: the save failed, 4: written in place";
    EXPECT_EQ(shape_of(p), (Shape{ids.saver, ids.group, 0640, "file", 1, "new", ""}));
}

// A file of two names is written in place: both names keep showing the one file, with its
// owner, group and mode, and nothing else is left in the folder.
TEST_F(ReplaceFile, AFileOfTwoNamesIsWrittenInPlaceAndKeepsBoth) {
    const fs::path p = file("one.xfdl", "old", ids.owner, ids.group, 0604);
    const fs::path other = folder / "two.xfdl";
    ASSERT_EQ(::link(p.c_str(), other.c_str()), 0);
    const Told t = replace(p, "new and longer than before");
    EXPECT_EQ(t.err, 0) << t.text;
    EXPECT_TRUE(t.inPlace);
    const Shape want{ids.owner, ids.group, 0604, "file", 2, "new and longer than before", ""};
    EXPECT_EQ(shape_of(p), want);
    EXPECT_EQ(shape_of(other), want);
    EXPECT_EQ(names(), (std::vector<std::string>{"one.xfdl", "two.xfdl"}));
    // Shorter content cuts the file to it.
    EXPECT_EQ(replace(other, "short").err, 0);
    EXPECT_EQ(slurp(p), "short");
}

// A file written in place whose name another file takes before the content is copied:
// neither file changes and the caller is told.
TEST_F(ReplaceFile, AFileWrittenInPlaceWhoseNameAnotherFileTookIsLeftAlone) {
    const fs::path p = file("one.xfdl", "old", ids.owner, ids.group, 0644);
    ASSERT_EQ(::link(p.c_str(), (folder / "two.xfdl").c_str()), 0);
    const fs::path theirs = file("theirs", "another file", ids.saver, ids.saverGroup, 0600);
    FileReplacement r;
    ASSERT_EQ(r.open(p), 0);
    ASSERT_TRUE(r.in_place());
    ASSERT_EQ(r.write("new", 3), 0);
    ASSERT_EQ(::rename(theirs.c_str(), p.c_str()), 0);
    EXPECT_EQ(r.commit(), EEXIST);
    EXPECT_TRUE(r.moved());
    EXPECT_NE(r.explain().find("another file took its name"), std::string::npos) << r.explain();
    EXPECT_EQ(shape_of(p), (Shape{ids.saver, ids.saverGroup, 0600, "file", 1, "another file", ""}));
    EXPECT_EQ(slurp(folder / "two.xfdl"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"one.xfdl", "two.xfdl"}));
}

// Runs `body` in a child process as the user `uid` of the group `gid` (and of `groups`):
// what it returns, or why it could not take that identity.
std::string as_user(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<std::string()> &body) {
    return in_child([&]() -> std::string {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            return std::string("could not take the saver's identity: ") + std::strerror(errno);
        return body();
    });
}

std::string told(const Told &t) { return std::to_string(t.err) + "|" + (t.inPlace ? "in place" : "replaced") + "|" + t.text; }

// A regular file the saver may write in a folder the saver may not write: no new file can be
// made beside it, so the content is gathered apart and copied into the file, which keeps its
// owner, group, mode, attributes and links. Where the file may not be written either, or it
// is new, the save is refused in words saying which may not be written, and nothing changes.
TEST_F(ReplaceFile, AFileInAFolderTheSaverMayNotWriteIsWrittenInPlaceWhereTheFileMayBe) {
    ASSERT_EQ(::chown(folder.c_str(), ids.owner, ids.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    struct Case {
        const char *what;
        mode_t mode;      // the file's; 0: no file
        const char *said; // null: written in place
    } cases[] = {
        {"a file everyone may write", 0666, nullptr},
        {"a file its group may write", 0664, nullptr},
        {"a file the saver may not write", 0644, "neither the file nor its folder "},
        {"a new file", 0, "its folder "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = folder / "ro.xfdl";
        if (c.mode) {
            file("ro.xfdl", "old", ids.owner, ids.group, c.mode);
            ASSERT_TRUE(set_attribute(p, "user.kept", "1")) << std::strerror(errno);
        }
        Shape want = shape_of(p);
        if (!c.said) want.bytes = "the saver's edit";
        const std::string said = as_user(ids.saver, ids.saverGroup, {ids.group}, [&] { return told(replace(p, "the saver's edit")); });
        if (c.said) {
            EXPECT_EQ(said.rfind(std::to_string(EACCES) + "|", 0), 0u) << said;
            EXPECT_NE(said.find(p.string() + ": " + c.said), std::string::npos) << said;
            EXPECT_EQ(said.find("it is left as it was") != std::string::npos, c.mode != 0) << said;
        } else {
            EXPECT_EQ(said, "0|in place|");
        }
        EXPECT_EQ(shape_of(p), want);
        EXPECT_EQ(names(), c.mode ? std::vector<std::string>{"ro.xfdl"} : std::vector<std::string>{});
        fs::remove(p);
    }
}

// A file's access ACL and extended attributes are kept by every save: the new file is given
// them before it takes the name (root saving a user's file), the ACL the folder's default
// ACL gives a new file is taken off where the old file had none, and where the saver may not
// set an attribute (a "security." one that only a privileged process sets, set by root on
// the saver's own file) the file is written in place and keeps it. The mode (whose group bits are the ACL's mask) stays.
TEST_F(ReplaceFile, AFilesAclAndExtendedAttributesAreKept) {
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> make;
        bool asOwner; // saved by the file's owner rather than root
        bool inPlace;
    };
    const Case cases[] = {
        {"an ACL entry for another user and a user. attribute, saved by root",
         [&](const fs::path &p) {
             file("f.xfdl", "old", ids.owner, ids.group, 0640);
             ASSERT_TRUE(set_attribute(p, "system.posix_acl_access", acl_with_user(ids.saver))) << std::strerror(errno);
             ASSERT_TRUE(set_attribute(p, "user.x", "1")) << std::strerror(errno);
         },
         false, false},
        {"the same, saved by its owner",
         [&](const fs::path &p) {
             file("f.xfdl", "old", ids.owner, ids.group, 0640);
             ASSERT_TRUE(set_attribute(p, "system.posix_acl_access", acl_with_user(ids.saver))) << std::strerror(errno);
             ASSERT_TRUE(set_attribute(p, "user.x", "1")) << std::strerror(errno);
         },
         true, false},
        {"no ACL in a folder whose default ACL gives one",
         [&](const fs::path &p) {
             file("f.xfdl", "old", ids.owner, ids.group, 0644);
             ASSERT_TRUE(set_attribute(folder, "system.posix_acl_default", acl_with_user(ids.saver)))
                 << std::strerror(errno);
             static_cast<void>(p);
         },
         false, false},
        {"a security. attribute on the owner's own file",
         [&](const fs::path &p) {
             file("f.xfdl", "old", ids.owner, ids.group, 0644);
             ASSERT_TRUE(set_attribute(p, "security.tb", "label")) << std::strerror(errno);
         },
         true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(folder.c_str(), ids.owner, ids.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const fs::path p = folder / "f.xfdl";
        c.make(p);
        Shape want = shape_of(p);
        ASSERT_FALSE(c.what[0] == 'a' && want.attributes.empty()) << "the file system keeps no attributes here";
        want.bytes = "the new form";
        const std::string said = c.asOwner
                                     ? as_user(ids.owner, ids.group, {ids.group}, [&] { return told(replace(p, "the new form")); })
                                     : told(replace(p, "the new form"));
        EXPECT_EQ(said, std::string("0|") + (c.inPlace ? "in place" : "replaced") + "|");
        EXPECT_EQ(shape_of(p), want);
        EXPECT_EQ(names(), std::vector<std::string>{"f.xfdl"});
        fs::remove_all(folder);
        fs::create_directory(folder);
    }
}

// A FIFO or a character device, by its name or through a link (one of the folder's, or the
// kernel's /dev/stdout and /dev/fd/N to a pipe, whose text "pipe:[N]" is no path), is
// written into as a stream: the reader receives the bytes, it stays what it was (owner,
// group, mode, kind), and nothing is made beside it. A regular file reached through
// /dev/stdout (`prog > out`) is written in place, so that standard output keeps its file. A folder, a block device and a socket
// are refused before anything is made, by name and kind, and stay as they were.
TEST_F(ReplaceFile, AFifoOrACharacterDeviceIsWrittenAsAStreamAndOtherKindsAreRefused) {
    const std::string bytes = "the form, as a stream";
    // Runs the save with the write end of a pipe as the given descriptor (in a child, as
    // standard output for /dev/stdout): what the caller is told and what the reader got.
    auto through_pipe = [&](int wanted) -> std::pair<std::string, std::string> {
        int data[2];
        EXPECT_EQ(::pipe(data), 0);
        const std::string said = in_child([&] {
            ::close(data[0]);
            if (::dup2(data[1], wanted) < 0) return std::string("no descriptor");
            ::close(data[1]);
            const std::string target = wanted == 1 ? "/dev/stdout" : "/dev/fd/" + std::to_string(wanted);
            return told(replace(target, bytes));
        });
        ::close(data[1]);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(data[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ::close(data[0]);
        return {said, got};
    };
    // Runs the save with a regular file open as standard output (`prog > out`) and given as
    // /dev/stdout: what the caller is told, and whether the file is still the one standard
    // output holds (written in place, not replaced).
    auto through_stdout_file = [&]() -> std::pair<std::string, std::string> {
        const fs::path out = folder / "out";
        std::ofstream(out) << "old";
        struct stat before {};
        ::stat(out.c_str(), &before);
        const std::string said = in_child([&] {
            const int fd = ::open(out.c_str(), O_WRONLY);
            if (fd < 0 || ::dup2(fd, 1) < 0) return std::string("no descriptor");
            ::close(fd);
            const std::string t = told(replace("/dev/stdout", bytes));
            struct stat held {};
            ::fstat(1, &held);
            return t + (held.st_ino == before.st_ino && held.st_nlink == 1 ? "" : " (standard output lost its file)");
        });
        const std::string got = slurp(out);
        fs::remove(out);
        return {said, got};
    };
    // Saves into the FIFO while this process holds it open for reading (the content fits in
    // the pipe's buffer): what the caller is told and what the reader got.
    auto into_fifo = [&](const fs::path &target, const fs::path &fifo) -> std::pair<std::string, std::string> {
        const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(in, 0) << std::strerror(errno);
        const std::string said = told(replace(target, bytes));
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ::close(in);
        return {said, got};
    };
    struct Case {
        const char *what;
        std::function<std::pair<std::string, std::string>()> save; // what the caller is told, what a reader got
        const char *kind;                                           // what the target is before and after
        const char *refusal;                                        // null: written
        fs::path target;
        bool inPlace = false; // a regular file written in place
    };
    const fs::path fifo = folder / "fifo", device = folder / "null", sub = folder / "sub", block = folder / "block",
                   socket = folder / "socket";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0640), 0) << std::strerror(errno);
    ASSERT_EQ(::chown(fifo.c_str(), ids.owner, ids.group), 0);
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(::mknod(block.c_str(), S_IFBLK | 0600, ::makedev(7, 200)), 0) << std::strerror(errno);
    fs::create_symlink("fifo", folder / "to-fifo");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
    auto plain = [&](const fs::path &p) { return [&, p] { return std::make_pair(told(replace(p, bytes)), std::string()); }; };
    const Case cases[] = {
        {"a FIFO with a reader", [&] { return into_fifo(fifo, fifo); }, "FIFO", nullptr, fifo},
        {"a link to a FIFO with a reader", [&] { return into_fifo(folder / "to-fifo", fifo); }, "FIFO", nullptr, fifo},
        {"/dev/stdout as a pipe", [&] { return through_pipe(1); }, nullptr, nullptr, {}},
        {"/dev/fd/47 as a pipe", [&] { return through_pipe(47); }, nullptr, nullptr, {}},
        {"/dev/stdout as a regular file", through_stdout_file, nullptr, nullptr, {}, true},
        {"/dev/null", plain("/dev/null"), "character device", nullptr, "/dev/null"},
        {"a character device made in the folder", plain(device), "character device", nullptr, device},
        {"a folder", plain(sub), "folder", "it is a folder, not a regular file", sub},
        {"a block device", plain(block), "block device", "it is a block device, not a regular file", block},
        {"a socket", plain(socket), "socket", "it is a socket, not a regular file", socket},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = names();
        const Shape was = c.target.empty() ? Shape{} : shape_of(c.target);
        if (c.kind) {
            EXPECT_EQ(was.kind, c.kind);
        }
        const auto [said, got] = c.save();
        if (c.refusal) {
            EXPECT_NE(said.find(c.target.string() + ": " + c.refusal), std::string::npos) << said;
            EXPECT_EQ(said.rfind(std::to_string(c.refusal == std::string("it is a folder, not a regular file") ? EISDIR : EINVAL) + "|", 0), 0u) << said;
        } else {
            EXPECT_EQ(said, std::string("0|") + (c.inPlace ? "in place" : "replaced") + "|");
            if (!c.kind || std::string(c.kind) == "FIFO") {
                EXPECT_EQ(got, bytes);
            }
        }
        if (!c.target.empty()) {
            EXPECT_EQ(shape_of(c.target), was);
        }
        EXPECT_EQ(names(), before) << "nothing is made beside it";
    }
    ::close(sock);
}

// Another user swaps the new file's name for a file of theirs while the content is written
// (the folder is theirs to write): whether the save is then refused at its commit or given
// up (a refused write), the file under the new file's name is the other user's and keeps
// every byte, and the file saved over stays as it was.
TEST_F(ReplaceFile, ASaveRefusedAfterItsNewFileWasSwappedDeletesNothingOfTheOtherFile) {
    for (const bool refusedAtCommit : {true, false}) {
        SCOPED_TRACE(refusedAtCommit ? "refused at its commit" : "given up after a refused write");
        const fs::path p = file("saved.xfdl", "the saved form", 0, 0, 0644);
        FileReplacement r;
        ASSERT_EQ(r.open(p), 0);
        ASSERT_EQ(r.write("half a form", 11), 0);
        const fs::path temporary = r.temporary();
        ASSERT_FALSE(temporary.empty());
        ASSERT_EQ(::rename(temporary.c_str(), (folder / "moved-away").c_str()), 0);
        std::ofstream(temporary, std::ios::binary) << "the other user's file";
        ASSERT_EQ(::chown(temporary.c_str(), ids.saver, ids.saverGroup), 0);
        if (refusedAtCommit) {
            EXPECT_EQ(r.commit(), EEXIST);
            EXPECT_TRUE(r.taken());
            EXPECT_NE(r.explain().find("replaced by another file"), std::string::npos) << r.explain();
        } else {
            r.discard();
        }
        const Shape other = shape_of(temporary);
        EXPECT_EQ(other.kind, "file");
        EXPECT_EQ(other.uid, ids.saver);
        EXPECT_EQ(other.bytes, "the other user's file");
        EXPECT_EQ(shape_of(p), (Shape{0, 0, 0644, "file", 1, "the saved form", ""}));
        fs::remove_all(folder);
        fs::create_directory(folder);
    }
}


// Another file takes the file's name while its attributes are read for the new file (here
// right after their names are listed): the replacement finds, after the copy, that the name
// is no longer the file it found, and writes in place instead, where its check of the file
// under the name refuses: the commit fails, saying another file took the name, and that
// file keeps its bytes; nothing is left beside it.
TEST_F(ReplaceFile, AFileThatTakesTheNameWhileItsAttributesAreCopiedIsLeftAlone) {
    const fs::path p = file("saved.xfdl", "the saved form", 0, 0, 0644);
    ASSERT_TRUE(set_attribute(p, "user.x", "1")) << std::strerror(errno);
    const fs::path other = file("other", "the other file", ids.saver, ids.saverGroup, 0600);
    ASSERT_TRUE(set_attribute(other, "user.y", "2")) << std::strerror(errno);
    g_afterListAttributes = [&] { ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0) << std::strerror(errno); };
    FileReplacement r;
    EXPECT_EQ(r.open(p), 0) << r.explain();
    g_afterListAttributes = nullptr;
    EXPECT_TRUE(r.in_place()) << "the name was found to be another file after the copy";
    EXPECT_EQ(r.write("the new form", 12), 0);
    EXPECT_EQ(r.commit(), EEXIST);
    EXPECT_TRUE(r.moved());
    EXPECT_NE(r.explain().find("another file took its name"), std::string::npos) << r.explain();
    EXPECT_EQ(shape_of(p), (Shape{ids.saver, ids.saverGroup, 0600, "file", 1, "the other file", "user.y=32\n"}));
    EXPECT_EQ(names(), std::vector<std::string>{"saved.xfdl"});
}

// A regular file takes the name of a FIFO between the look at the name and the open of it as
// a stream: the opened file is found to be no FIFO and no device, and is refused, neither
// written nor cut; the caller is told that another file took the name.
TEST_F(ReplaceFile, ARegularFileThatTakesAFifosNameBeforeItsOpenIsNotWrittenAsAStream) {
    const fs::path p = folder / "saved.xfdl";
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    g_statPath = p.string();
    g_afterStat = [&] {
        ASSERT_EQ(::unlink(p.c_str()), 0);
        std::ofstream(p, std::ios::binary) << "a regular file";
    };
    FileReplacement r;
    const int opened = r.open(p);
    g_afterStat = nullptr;
    EXPECT_EQ(opened, EEXIST);
    if (opened == 0) {
        EXPECT_EQ(r.write("XX", 2), 0);
        r.commit();
    }
    EXPECT_NE(r.explain().find("another file took its name"), std::string::npos) << r.explain();
    const Shape after = shape_of(p);
    EXPECT_EQ(after.kind, "file");
    EXPECT_EQ(after.bytes, "a regular file");
    EXPECT_EQ(names(), std::vector<std::string>{"saved.xfdl"});
}

} // namespace
