// Signing with the debug log at the sign-message level: every message about to be signed
// goes to a numbered dump file of the log folder, created new with mode 0600 and holding
// exactly the signed bytes, while the log itself only names the bytes' length and SHA-256
// digest and never holds them. While the log is on, a document dump writes the signed
// form in its canonical form to its own private file. Without a switch file nothing is
// dumped.
//
// The log's switch is examined once, when the API library is loaded, so each scenario
// runs this program again in a child process with the log folder in its environment; the
// child starts the system, signs a form with the test engine, writes the signed bytes
// where the parent asks and ends.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "support/test_engine.h"
#include "tamberly/debugdump.h"
#include "tamberly/formnode_functions.h"

extern char **environ;

namespace {

using namespace nctest;

// A value that appears in the signed bytes and nowhere else.
constexpr const char *kSecret = "Secret-4f1c-value";

std::string signed_form() {
    const std::string ns = "http://www.tamberly.example/XFDL/6.5";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\">"
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>T</title></formid></global></globalpage>"
           "<page sid=\"PAGE1\"><global sid=\"global\"><label>P</label></global>"
           "<field sid=\"NAME\"><value>" + std::string(kSecret) + "</value></field>"
           "<button sid=\"SIGN\"><type>signature</type><signature>SIG</signature>"
           "<signformat>application/vnd.xfdl; engine=\"TestEngine\"</signformat></button></page></XFDL>";
}

// The child: signs the form and writes the bytes the engine signed to `out`.
int sign_in_child(const char *out) {
    xdomtest::StartedSystem system;
    system.SetUp();
    int rc = 1;
    if (sigtest::install(sigtest::TestEngineConfig{}) == 0) {
        Form form;
        if (read_form(signed_form(), form)) {
            VQSObject button = ZFLDereferenceW(form.node, u"PAGE1.SIGN", 0, 0x20000);
            if (button && ZFLCreateSignatureW(form.node, button, u"TestEngine: Ada Lovelace, ada@example.org") == 0) {
                const std::vector<uint8_t> bytes = sigtest::last_signed_bytes();
                std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
                rc = bytes.empty() ? 1 : 0;
                // The document dumps of the signed form: by its DOM element and by its form node.
                ActualOnDebugFormNodeW(u"signed form", nullptr, form.root);
                ActualOnDebugFormNodeP("signed form", nullptr, form.node);
            }
        }
        sigtest::uninstall();
    }
    system.TearDown();
    return rc;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string sha256_hex(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// The document dumps the child made: the form, by its element and by its form node.
void expect_document_dumps(const std::string &dir) {
    for (const char *name : {"document-signer-1.xml", "document-signer-2.xml"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const std::string text = read_file(dir + "/" + name);
        EXPECT_NE(text.find("<XFDL"), std::string::npos) << text;
        EXPECT_NE(text.find(kSecret), std::string::npos) << text;
    }
    const std::string log = read_file(dir + "/signer.log");
    EXPECT_NE(log.find("signed form Writing document to " + dir + "/document-signer-1.xml"), std::string::npos) << log;
}

class SignMessageDumps : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nc_signdump_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        logDir_ = base_ + "/log";
        ASSERT_EQ(mkdir(logDir_.c_str(), 0700), 0);
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0); }

    // Runs the child; the bytes it signed.
    std::string sign() {
        const std::string out = base_ + "/signed.bin";
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("TAMBERLY_LOG_DIR=", 0) != 0 && v.rfind("TAMBERLY_PROGRAM_PATH=", 0) != 0 &&
                v.rfind("TAMBERLY_DEBUG_STDERR=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("TAMBERLY_LOG_DIR=" + logDir_);
        env.push_back("TAMBERLY_PROGRAM_PATH=/opt/tamberly/signer");
        env.push_back("TB_SIGN_IN_CHILD=" + out);
        std::vector<char *> envp;
        for (std::string &v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char *argv[] = {self, nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not sign";
        return read_file(out);
    }

    std::string base_, logDir_;
};

TEST_F(SignMessageDumps, SignMessageLevelDumpsTheSignedBytesToPrivateFiles) {
    std::ofstream(logDir_ + "/signer.qvl") << "signmessage\n";
    const std::string bytes = sign();
    ASSERT_NE(bytes.find(kSecret), std::string::npos);

    std::vector<std::string> dumps;
    for (const std::string &name : entries(logDir_))
        if (name.rfind("signmessage-signer-", 0) == 0) dumps.push_back(name);
    ASSERT_FALSE(dumps.empty());
    EXPECT_EQ(dumps.front(), "signmessage-signer-1.xml");
    bool found = false;
    for (const std::string &name : dumps) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(lstat((logDir_ + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (read_file(logDir_ + "/" + name) == bytes) found = true;
    }
    EXPECT_TRUE(found) << "no dump holds the signed bytes";

    // The log names each dump and the digest of the bytes, and never holds the bytes.
    const std::string log = read_file(logDir_ + "/signer.log");
    EXPECT_NE(log.find("Writing sign message to " + logDir_ + "/signmessage-signer-1.xml"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes, SHA-256 " + sha256_hex(bytes)), std::string::npos) << log;
    EXPECT_EQ(log.find(kSecret), std::string::npos);
    EXPECT_EQ(log.find(bytes), std::string::npos);
    EXPECT_EQ(log.find("<XFDL"), std::string::npos);
    expect_document_dumps(logDir_);
}

TEST_F(SignMessageDumps, WithoutASwitchNothingIsDumped) {
    const std::string bytes = sign();
    ASSERT_NE(bytes.find(kSecret), std::string::npos);
    for (const std::string &name : entries(logDir_)) {
        EXPECT_EQ(name.rfind("signmessage-", 0), std::string::npos) << name;
        EXPECT_EQ(name.rfind("document-", 0), std::string::npos) << name;
    }
    EXPECT_EQ(read_file(logDir_ + "/signer.log").find(kSecret), std::string::npos);
}

// A switch file without the sign-message mark switches the log on but dumps nothing.
TEST_F(SignMessageDumps, LevelOneDumpsNoMessages) {
    std::ofstream(logDir_ + "/signer.qvl") << "on\n";
    const std::string bytes = sign();
    ASSERT_NE(bytes.find(kSecret), std::string::npos);
    for (const std::string &name : entries(logDir_)) EXPECT_EQ(name.rfind("signmessage-", 0), std::string::npos) << name;
    const std::string log = read_file(logDir_ + "/signer.log");
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(kSecret), std::string::npos);
    expect_document_dumps(logDir_);
}

} // namespace

int main(int argc, char **argv) {
    if (const char *out = std::getenv("TB_SIGN_IN_CHILD")) return sign_in_child(out);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
