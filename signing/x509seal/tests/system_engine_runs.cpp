// Programs that verify forms signed with the "CryptoAPI" engine and the user's store that
// examples/signing_store.py makes (as the README's user does), run as processes of their
// own: a program that reads a tampered form, verifies it with the
// report off and ends prints nothing on stderr (the summary says it all), a program that
// reads a form one of whose signature items lost its data sees, from the read's own
// verification alone, that signature broken and the others as signed, and a program
// that verifies many signatures reads the user's stores once (the debug log names a file
// of the store that holds no certificate each time the store is read).
//
// Each program is this test program again, in a child process (TB_RUN_CHILD names what it
// does): it starts the system with that store, does its work with the functions a program
// calls and ends.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/many_signatures.h"
#include "tamberly/legacy_errors.h"
#include "winseal_fixture.h"

extern char **environ;

namespace {

using namespace wstest;

constexpr int kFields = 20, kSignatures = 4;

// The store of examples/signing_store.py, made once: the environment that names it.
const std::vector<std::string> &example_store() {
    static const std::vector<std::string> env = [] {
        const std::string folder = places().root + "/example";
        int st = -1;
        sh("python3 " + shell_quoted(std::string(TB_SOURCE_DIR) + "/examples/signing_store.py") + " " +
               shell_quoted(folder) + " > /dev/null",
           &st);
        EXPECT_EQ(st, 0);
        return std::vector<std::string>{"TAMBERLY_APPDATA_DIR=" + folder + "/appdata",
                                        "TAMBERLY_WINDOWS_DIR=" + folder + "/windows"};
    }();
    return env;
}

std::string example_my_store() { return places().root + "/example/appdata/tamberly/certificates/MY"; }

// The store's signing identity by its legacy name, as a program finds it: the first of the
// "CryptoAPI" engine.
std::u16string store_signer() { return sigtest::first_identity("CryptoAPI"); }

// The child's work. "sign <file>": the form of many signatures signed by the store's signer,
// written to the file. "verify <file>": the form read from the file and all its signatures
// verified with the report off; prints "summary <n>". "read <file>": the form read from
// the file and, before any call of its own verifies a signature, what the read left: the
// lines "read" (followed by " with records" when the thread holds any) and "B<i> <signer>"
// for every button; then "summary <n>" of ZFLGetSignatureVerificationStatus and
// "S0 <state> <message>" of verifying the first signature item with the report off.
int child(const std::string &what, const std::string &file) {
    xdomtest::StartedSystem system;
    system.SetUp();
    int rc = 1;
    if (what == "sign") {
        const std::u16string signer = store_signer();
        const std::string bytes =
            signer.empty() ? std::string() : sigtest::signed_many_signatures_form(kFields, kSignatures, -1, signer, "CryptoAPI");
        if (FILE *f = bytes.empty() ? nullptr : std::fopen(file.c_str(), "wb")) {
            rc = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? 0 : 1;
            std::fclose(f);
        }
    } else if (what == "verify") {
        if (VQSObject form = ZFLReadForm(file.c_str(), 0)) {
            int16_t summary = 7;
            if (ZFLVerifyAllSignatures(form, -1, &summary) == 0) {
                std::printf("summary %d\n", summary);
                rc = 0;
            }
            ZFLDestroy(form);
        }
    } else if (what == "read") {
        if (VQSObject form = ZFLReadForm(file.c_str(), 0)) {
            std::printf("read%s\n", ZEIsError() == 0 ? " with records" : "");
            for (int i = 0; i < kSignatures; ++i) {
                const std::string signer = "PAGE1.B" + std::to_string(i) + ".signer";
                char *shown = nullptr;
                const int16_t st = ZFLGetLiteralByRef(form, signer.c_str(), 0, &shown);
                std::printf("B%d %s\n", i, st == 0 && shown ? shown : "<none>");
            }
            int16_t summary = 7;
            const int16_t st = ZFLGetSignatureVerificationStatus(form, &summary);
            std::printf("summary %d\n", st == 0 ? summary : 99);
            VQSObject item = ZFLDereferenceW(form, u"PAGE1.S0", 0, 0x20000);
            char *text = nullptr;
            uint32_t state = 99;
            int16_t message = -7;
            if (item && ZFLVerifySignatureAndLock(form, item, &text, -1, -1, &state, &message) == 0) {
                std::printf("S0 %u %d\n", state, message);
                rc = 0;
            }
            ZFLDestroy(form);
        }
    }
    std::fflush(stdout);
    system.TearDown();
    return rc;
}

struct ChildRun {
    int status = -1;
    std::string out, err;
};

// Runs the child with the work and the file, and the extra environment; what it printed.
ChildRun run_child(const std::string &what, const std::string &file, const std::vector<std::string> &extra = {}) {
    const std::string outFile = places().root + "/child.out", errFile = places().root + "/child.err";
    std::vector<std::string> env;
    // A leak checker in the build (the sanitizer suite) reports the suppressions it used on
    // stderr at the child's end; that report is the checker's, not the program's output.
    std::string leakOptions = "LSAN_OPTIONS=print_suppressions=0";
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("LSAN_OPTIONS=", 0) == 0) {
            leakOptions = v + ":print_suppressions=0";
            continue;
        }
        if (v.rfind("TAMBERLY_LOG_DIR=", 0) != 0 && v.rfind("TAMBERLY_PROGRAM_PATH=", 0) != 0 &&
            v.rfind("TAMBERLY_ERROR_DISPLAY=", 0) != 0 && v.rfind("TAMBERLY_APPDATA_DIR=", 0) != 0 &&
            v.rfind("TAMBERLY_WINDOWS_DIR=", 0) != 0 && v.rfind("TB_RUN_", 0) != 0)
            env.push_back(v);
    }
    env.push_back(leakOptions);
    for (const std::string &v : example_store()) env.push_back(v);
    env.push_back("TB_RUN_CHILD=" + what);
    env.push_back("TB_RUN_FILE=" + file);
    for (const std::string &v : extra) env.push_back(v);
    std::vector<char *> envp;
    for (std::string &v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, nullptr};
    pid_t pid = 0;
    ChildRun r;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) == 0) {
        int status = -1;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = read_file(outFile);
    r.err = read_file(errFile);
    return r;
}

// A file for the child and what the work must print for it.
struct ChildCase {
    const char *what;
    std::string file, out;
};

// Runs the child with the work on each case's file: it ends with status 0, prints what the
// case says and nothing on its error output.
void expect_quiet_runs(const std::string &work, const std::vector<ChildCase> &cases) {
    for (const ChildCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun r = run_child(work, c.file);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// The signed form, made once by a child; "" when the signing failed.
const std::string &signed_file() {
    static const std::string file = [] {
        const std::string f = places().root + "/signed.xfdl";
        const ChildRun r = run_child("sign", f);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? f : std::string();
    }();
    return file;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(CryptoAPIRuns, ATamperedFormVerifiedWithTheReportOffPrintsNothing) {
    ASSERT_FALSE(signed_file().empty());
    std::string bytes = read_file(signed_file());
    const size_t at = bytes.find("Value of field 0<");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 16, "Value of field X");
    const std::string tampered = places().root + "/tampered.xfdl";
    write_file(tampered, bytes);
    // The signed form with the first signature's data no signature the engine can read:
    // its first bytes changed, encoded again as the item holds them (base64 of gzip).
    const std::string script = places().root + "/unreadable.py", unreadable = places().root + "/unreadable.xfdl";
    write_file(script, "import base64, gzip, re, sys\n"
                       "s = open(sys.argv[1]).read()\n"
                       "m = re.search(r'(<mimedata encoding=\"base64-gzip\">)(.*?)(</mimedata>)', s, re.S)\n"
                       "raw = bytearray(gzip.decompress(base64.b64decode(re.sub(r'\\s', '', m.group(2)))))\n"
                       "raw[1] ^= 0x7f\n"
                       "s = s[:m.start(2)] + base64.b64encode(gzip.compress(bytes(raw))).decode() + s[m.end(2):]\n"
                       "open(sys.argv[2], 'w').write(s)\n");
    int st = -1;
    sh("python3 " + shell_quoted(script) + " " + shell_quoted(signed_file()) + " " + shell_quoted(unreadable), &st);
    ASSERT_EQ(st, 0);
    expect_quiet_runs("verify", {{"tampered", tampered, "summary -1\n"},
                                 {"a signature its engine cannot read", unreadable, "summary -1\n"},
                                 {"as signed", signed_file(), "summary 0\n"}});
}

// A program that reads a form whose first signature item lost its data ("mimedata"), and
// nothing else changed, is told by what the read itself did that the form's signatures are
// broken: the read succeeds quietly, the first button no longer names the signer, the
// summary is -1 and the item verifies invalid as holding no signature. The other
// signatures, which do not cover the signature items, keep their signers; the form as
// signed reads valid by the same steps.
TEST(CryptoAPIRuns, AReadOfAFormWhoseSignatureLostItsDataShowsItBroken) {
    ASSERT_FALSE(signed_file().empty());
    const std::string bytes = read_file(signed_file());
    const size_t signer = bytes.find("<signer>"), signerEnd = bytes.find("</signer>", signer);
    ASSERT_NE(signerEnd, std::string::npos);
    const std::string name = bytes.substr(signer + 8, signerEnd - signer - 8);
    ASSERT_FALSE(name.empty());
    std::string stripped = bytes;
    const std::string start = "<signature sid=\"S0\">";
    const size_t item = stripped.find(start);
    ASSERT_NE(item, std::string::npos);
    const size_t from = stripped.find("<mimedata", item), to = stripped.find("</mimedata>", item),
                 next = stripped.find(" sid=\"", item + start.size());
    ASSERT_NE(to, std::string::npos);
    ASSERT_LT(to, next) << "the item holds its data";
    stripped.erase(from, to + std::strlen("</mimedata>") - from);
    const std::string strippedFile = places().root + "/stripped.xfdl";
    write_file(strippedFile, stripped);
    std::string others; // the lines of the buttons after the first
    for (int i = 1; i < kSignatures; ++i) others += "B" + std::to_string(i) + " " + name + "\n";
    expect_quiet_runs(
        "read", {{"stripped of its data", strippedFile, "read\nB0 INVALID\n" + others + "summary -1\nS0 1 13526\n"},
                 {"as signed", signed_file(), "read\nB0 " + name + "\n" + others + "summary 0\nS0 0 0\n"}});
}

TEST(CryptoAPIRuns, AVerificationOfManySignaturesReadsTheStoresOnce) {
    ASSERT_FALSE(signed_file().empty());
    const std::string junk = example_my_store() + "/junk.cer";
    write_file(junk, "no certificate\n");
    const std::string logDir = places().root + "/log";
    ASSERT_EQ(::mkdir(logDir.c_str(), 0700), 0);
    write_file(logDir + "/verifier.qvl", "on\n");
    // A store that changed within the last moments is read again at every look, as a later
    // change within the same tick of the file system's clock could not be told: the
    // program starts once the store has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const ChildRun r = run_child("verify", signed_file(),
                            {"TAMBERLY_LOG_DIR=" + logDir, "TAMBERLY_PROGRAM_PATH=/opt/tamberly/verifier"});
    ::unlink(junk.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "summary 0\n");
    // The read of the form verified every signature and the program all of them again:
    // the store was read once for all of them.
    const std::string log = read_file(logDir + "/verifier.log");
    EXPECT_EQ(count_of(log, junk + ": no certificate or revocation list"), 1u) << log;
}

} // namespace

int main(int argc, char **argv) {
    if (const char *what = std::getenv("TB_RUN_CHILD")) {
        const char *file = std::getenv("TB_RUN_FILE");
        return child(what, file ? file : "");
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new wstest::EngineSystem);
    return RUN_ALL_TESTS();
}
