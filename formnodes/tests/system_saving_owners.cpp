// Saves by a user who is not root, through the doors: a colleague's file in a folder their
// group shares stays the colleague's, of its group and mode (the new file cannot be given
// to the colleague, so the content is written in place once complete), and the caller is
// told 0; a FIFO in the shared folder is refused by name. The saver is a child process that
// takes a user and group id no account of the machine has, then starts the system; giving
// files to such ids takes root, as CI runs the tests, and the test fails otherwise.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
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

#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "platform/tests/in_child.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util.h"

namespace fs = std::filesystem;
using tb::testing::in_child;

namespace {

struct Ids {
    uid_t owner = 0, saver = 0;
    gid_t group = 0, saverGroup = 0;
};

// Four numeric ids that no account or group of the machine has.
Ids unused_ids() {
    unsigned found[4] = {};
    int n = 0;
    for (unsigned id = 43300; id < 60000 && n < 4; ++id)
        if (!::getpwuid(id) && !::getgrgid(id)) found[n++] = id;
    return {found[0], found[2], found[1], found[3]};
}

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string newest_text() {
    char *text = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, nullptr, &text);
    const std::string t = text ? text : "";
    cp_freeA(text);
    return t;
}

// A door, as the saver calls it: its status and the newest record's text.
struct Door {
    const char *name;
    std::function<int32_t(VQSObject form, const std::string &target)> save;
};

const std::vector<Door> &doors() {
    static const std::vector<Door> all = {
        {"ZFLWriteForm", [](VQSObject f, const std::string &t) { return int32_t(ZFLWriteForm(f, t.c_str(), nullptr, 0)); }},
        {"ZFLWriteDocument",
         [](VQSObject f, const std::string &t) {
             char *written = nullptr;
             const int32_t st = ZFLWriteDocument(f, t.c_str(), nullptr, 0, nullptr, &written);
             cp_freeA(written);
             return st;
         }},
        {"ZUSaveFile",
         [](VQSObject, const std::string &t) {
             static const char kBytes[] = "bytes saved";
             return ZUSaveFile(t.c_str(), kBytes, static_cast<int32_t>(sizeof kBytes - 1), nullptr);
         }},
    };
    return all;
}

class SavingOwners : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "the files are given to users and groups other than the tester's, which only root "
                                      "may do; run the tests as root (CI does)";
        ids = unused_ids();
        ASSERT_NE(ids.saverGroup, 0u) << "no four unused numeric user and group ids between 43300 and 60000";
        // The shared folder: the colleague's, writable by its group.
        ASSERT_EQ(::chown(shared.path.c_str(), ids.owner, ids.group), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(shared.path.c_str(), 0770), 0);
        // The saver's home, for whatever the system keeps there.
        ASSERT_EQ(::chown(home.path.c_str(), ids.saver, ids.saverGroup), 0);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(shared.path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs `body` as the saver (a member of the shared folder's group) with the system
    // started: what it returns, or why it could not run.
    std::string as_saver(const std::function<std::string()> &body) {
        return in_child([&]() -> std::string {
            const gid_t groups[] = {ids.group};
            if (::setgroups(1, groups) != 0 || ::setresgid(ids.saverGroup, ids.saverGroup, ids.saverGroup) != 0 ||
                ::setresuid(ids.saver, ids.saver, ids.saver) != 0)
                return std::string("could not take the saver's identity: ") + std::strerror(errno);
            ::setenv("HOME", home.path.c_str(), 1);
            ::setenv("TAMBERLY_INI", TB_TEST_INI, 1);
            if (VQSInitialize("tb_saving_owners", "6.5.0", "6.5") != 0) return "the system did not start: " + newest_text();
            std::string out = body();
            ShutdownVQS();
            return out;
        });
    }
    Ids ids;
    nctest::TempFolder shared, home;
};

// The saver may write the colleague's 0660 file but not give a file to the colleague: at
// every door the save answers 0, and the file is still the colleague's, of its group and
// mode, with the new content, and nothing else is left in the folder.
TEST_F(SavingOwners, AColleaguesFileSavedByAMemberOfItsGroupStaysTheirs) {
    for (size_t i = 0; i < doors().size(); ++i) {
        const Door &door = doors()[i];
        SCOPED_TRACE(door.name);
        const fs::path target = shared.path / "shared.xfdl";
        { std::ofstream(target, std::ios::binary) << nctest::sample_form(); }
        ASSERT_EQ(::chown(target.c_str(), ids.owner, ids.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
        const std::string said = as_saver([&] {
            VQSObject form = ZFLReadForm(target.c_str(), 0);
            if (!form) return "the form was not read: " + newest_text();
            // The colleague's form as the saver edits it.
            if (ZFLSetLiteralByRef(form, "PAGE1.NAME.value", 0, "Grace") != 0) return "no edit: " + newest_text();
            ZEClearError(0);
            const int32_t st = doors()[i].save(form, target.string());
            const std::string text = st == 0 ? std::string() : newest_text();
            ZFLDestroy(form);
            return std::to_string(st) + "|" + text;
        });
        EXPECT_EQ(said, "0|");
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ids.owner);
        EXPECT_EQ(st.st_gid, ids.group);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_NE(slurp(target), nctest::sample_form());
        EXPECT_FALSE(slurp(target).empty());
        EXPECT_EQ(names(), std::vector<std::string>{"shared.xfdl"});
        fs::remove(target);
    }
}

// A FIFO in the shared folder is refused by name at every door, and stays a FIFO.
TEST_F(SavingOwners, AFifoInTheSharedFolderIsRefusedByName) {
    const fs::path fifo = shared.path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0660), 0);
    ASSERT_EQ(::chown(fifo.c_str(), ids.owner, ids.group), 0);
    const fs::path source = home.path / "form.xfdl";
    { std::ofstream(source, std::ios::binary) << nctest::sample_form(); }
    const std::string said = as_saver([&] {
        VQSObject form = ZFLReadForm(source.c_str(), 0);
        if (!form) return "the form was not read: " + newest_text();
        std::string out;
        for (const Door &door : doors()) {
            ZEClearError(0);
            const int32_t st = door.save(form, fifo.string());
            const std::string text = newest_text();
            out += std::string(door.name) + " " + std::to_string(st) + " " +
                   (text.find(fifo.string() + ": it is a FIFO, not a regular file") != std::string::npos ? "named"
                                                                                                          : text) +
                   "\n";
        }
        ZEClearError(0);
        ZFLDestroy(form);
        return out;
    });
    EXPECT_EQ(said, "ZFLWriteForm -1 named\nZFLWriteDocument -1 named\nZUSaveFile -1 named\n");
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names(), std::vector<std::string>{"fifo"});
}

} // namespace
