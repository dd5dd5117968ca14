// Saves by a user who is not root, through the doors: a colleague's file in a folder their
// group shares stays the colleague's, of its group and mode (the new file cannot be given
// to the colleague, so the content is written in place once complete), and the caller is
// told 0; a FIFO in the shared folder is written into as a stream and stays the
// colleague's. The saver is a child process that takes a user and group id no account of
// the machine has, then starts the system from a copy of the staged installation in a
// folder the test makes (the build's own folders may be closed to other users, as a
// checkout in a 0700 folder is); giving files to such ids takes root, as CI runs the tests,
// and the test fails otherwise.
#include <fcntl.h>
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

// The staged installation named by the build's binding file, copied into `into` with a
// binding file of its own that other users may read: the path of that file, or empty with
// *why saying what could not be copied.
std::string stage_for_other_users(const fs::path &into, std::string *why) {
    std::ifstream ini(TB_TEST_INI);
    std::string line, api;
    while (std::getline(ini, line))
        if (line.rfind("* = ", 0) == 0) api = line.substr(4);
    if (api.empty()) {
        *why = std::string("the binding file ") + TB_TEST_INI + " names no installation";
        return {};
    }
    std::error_code ec;
    fs::copy(api, into / "API", fs::copy_options::recursive, ec);
    if (ec) {
        *why = "the staged installation " + api + " could not be copied to " + (into / "API").string() + ": " + ec.message();
        return {};
    }
    // Readable and searchable by all (never writable: the binder trusts no module others may change).
    ::chmod(into.c_str(), 0755);
    for (const auto &e : fs::recursive_directory_iterator(into / "API"))
        fs::permissions(e.path(), fs::perms::group_read | fs::perms::others_read |
                                      (e.is_directory() ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none),
                        fs::perm_options::add);
    ::chmod((into / "API").c_str(), 0755);
    const fs::path binding = into / "TamberlyAPI.ini";
    std::ofstream(binding) << "[API]\n* = " << (into / "API").string() << "\n";
    ::chmod(binding.c_str(), 0644);
    return binding.string();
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
        std::string why;
        binding = stage_for_other_users(installation.path, &why);
        ASSERT_FALSE(binding.empty()) << why;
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
            // What the start needs, as the saver reaches it.
            for (const fs::path &needed : {fs::path(binding), fs::path(binding).parent_path() / "API" / "system" / "core.vqx"})
                if (::access(needed.c_str(), R_OK) != 0)
                    return "the saver cannot read " + needed.string() + ": " + std::strerror(errno);
            ::setenv("TAMBERLY_INI", binding.c_str(), 1);
            if (VQSInitialize("tb_saving_owners", "6.5.0", "6.5") != 0) return "the system did not start: " + newest_text();
            std::string out = body();
            ShutdownVQS();
            return out;
        });
    }
    Ids ids;
    nctest::TempFolder shared, home, installation;
    std::string binding;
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

// A colleague's FIFO in the shared folder, read by another program, is written into as a
// stream at every door, as a shell's redirection writes it: each door answers 0, the reader
// receives what each wrote, and the FIFO stays the colleague's, of its group and mode, with
// nothing made beside it.
TEST_F(SavingOwners, AFifoInTheSharedFolderIsWrittenIntoAsAStream) {
    const fs::path fifo = shared.path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0660), 0);
    ASSERT_EQ(::chown(fifo.c_str(), ids.owner, ids.group), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0660), 0);
    const fs::path source = home.path / "form.xfdl";
    { std::ofstream(source, std::ios::binary) << nctest::sample_form(); }
    ::chmod(source.c_str(), 0644);
    // The reader holds the FIFO open while the doors write (what they write fits in its
    // buffer) and reads it once they are done.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const std::string said = as_saver([&] {
        VQSObject form = ZFLReadForm(source.c_str(), 0);
        if (!form) return "the form was not read: " + newest_text();
        std::string out;
        for (const Door &door : doors()) {
            ZEClearError(0);
            const int32_t st = door.save(form, fifo.string());
            out += std::string(door.name) + " " + std::to_string(st) + (st == 0 ? std::string() : " " + newest_text()) + "\n";
        }
        ZEClearError(0);
        ZFLDestroy(form);
        return out;
    });
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(reader);
    EXPECT_EQ(said, "ZFLWriteForm 0\nZFLWriteDocument 0\nZUSaveFile 0\n");
    // Two forms, then ZUSaveFile's bytes.
    const std::string kBytes = "bytes saved";
    ASSERT_GT(got.size(), kBytes.size());
    EXPECT_EQ(got.substr(got.size() - kBytes.size()), kBytes);
    const std::string forms = got.substr(0, got.size() - kBytes.size());
    EXPECT_EQ(forms.substr(0, forms.size() / 2), forms.substr(forms.size() / 2)) << "each form door wrote the form";
    EXPECT_NE(forms.find("<XFDL"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, ids.owner);
    EXPECT_EQ(st.st_gid, ids.group);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(names(), std::vector<std::string>{"fifo"});
}

} // namespace
