// The replacement of a file whole (platform/replace_file.h) over files that are not simply
// the saver's own: a file of another owner and group, a colleague's file saved by a member
// of its group (in a child process that takes that user's identity), a file of two names,
// a device node, a FIFO, a folder, and a new file whose name another user takes while it is
// written. For each: what the file is afterwards (owner, group, mode, kind, links, bytes)
// and what the caller is told. The owners are numeric ids no account of the machine uses,
// which only root may give a file: the tests run as root (as CI does) and fail otherwise.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
#include <string>
#include <vector>

#include "platform/replace_file.h"

namespace fs = std::filesystem;
using tb::platform::FileReplacement;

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

// What a file is, as a row of the tables: owner, group, mode, kind, links and bytes.
struct Shape {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string kind;
    nlink_t links = 0;
    std::string bytes;
    bool operator==(const Shape &o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode && kind == o.kind && links == o.links &&
               bytes == o.bytes;
    }
};

std::ostream &operator<<(std::ostream &os, const Shape &s) {
    return os << s.kind << " " << s.uid << ":" << s.gid << " " << std::oct << s.mode << std::dec << " links "
              << s.links << " \"" << s.bytes << "\"";
}

const char *kind_name(mode_t m) {
    if (S_ISREG(m)) return "file";
    if (S_ISDIR(m)) return "folder";
    if (S_ISCHR(m)) return "character device";
    if (S_ISFIFO(m)) return "FIFO";
    if (S_ISLNK(m)) return "link";
    return "other";
}

Shape shape_of(const fs::path &p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {0, 0, 0, "missing", 0, ""};
    Shape s{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), kind_name(st.st_mode), st.st_nlink, ""};
    if (S_ISREG(st.st_mode)) s.bytes = slurp(p);
    return s;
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
    EXPECT_EQ(shape_of(p), (Shape{ids.owner, ids.group, 0640, "file", 1, "new form"}));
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
    EXPECT_EQ(shape_of(p), (Shape{ids.owner, ids.group, 0660, "file", 1, "the saver's edit"}));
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
    EXPECT_EQ(shape_of(p), (Shape{ids.saver, ids.group, 0640, "file", 1, "new"}));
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
    const Shape want{ids.owner, ids.group, 0604, "file", 2, "new and longer than before"};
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
    EXPECT_EQ(shape_of(p), (Shape{ids.saver, ids.saverGroup, 0600, "file", 1, "another file"}));
    EXPECT_EQ(slurp(folder / "two.xfdl"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"one.xfdl", "two.xfdl"}));
}

// A target that exists and is no regular file is refused before anything is made, by name
// and kind; it stays what it was, directly or through a link, and no new file is left.
TEST_F(ReplaceFile, ATargetThatIsNoRegularFileIsRefused) {
    struct Case {
        const char *what;
        std::function<fs::path()> make;
        int err;
        const char *kind, *said;
    };
    const Case cases[] = {
        {"a character device (a copy of /dev/null's)",
         [&] {
             const fs::path p = folder / "null";
             EXPECT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
             return p;
         },
         EINVAL, "character device", "it is a character device, not a regular file"},
        {"a FIFO",
         [&] {
             const fs::path p = folder / "fifo";
             EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0) << std::strerror(errno);
             return p;
         },
         EINVAL, "FIFO", "it is a FIFO, not a regular file"},
        {"a folder",
         [&] {
             const fs::path p = folder / "sub";
             EXPECT_EQ(::mkdir(p.c_str(), 0755), 0);
             return p;
         },
         EISDIR, "folder", "it is a folder, not a regular file"},
        {"a link to a FIFO",
         [&] {
             const fs::path p = folder / "fifo2";
             EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
             fs::create_symlink("fifo2", folder / "to-fifo");
             return folder / "to-fifo";
         },
         EINVAL, "link", "it is a FIFO, not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = c.make();
        const std::vector<std::string> before = names();
        const Shape was = shape_of(p);
        const Told t = replace(p, "the form");
        EXPECT_EQ(t.err, c.err);
        EXPECT_NE(t.text.find(c.said), std::string::npos) << t.text;
        EXPECT_EQ(shape_of(p), was);
        EXPECT_EQ(shape_of(p).kind, c.kind);
        EXPECT_EQ(names(), before);
    }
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
        EXPECT_EQ(shape_of(p), (Shape{0, 0, 0644, "file", 1, "the saved form"}));
        fs::remove_all(folder);
        fs::create_directory(folder);
    }
}

} // namespace
