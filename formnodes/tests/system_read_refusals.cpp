// A form the reader refuses tells its caller why. Every layer that passes the failure on
// leaves a record of its own ("Internal function call failed.") on top; ZERetrieveError
// gives for it the text of the failure found below: the XML parser's line and column, the
// item and option of a compute that cannot be made, the system's reason a file cannot be
// opened, the signature item whose data cannot be decoded. Through the form service
// (ZFLReadForm, the viewer's flags) and the object model manager
// (ObjectModelManager_ReadDOMForm).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"

using namespace nctest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kInteractiveRead = 0x300000;

// The newest record's message and text, then the records are cleared.
std::pair<int32_t, std::string> refusal() {
    char *text = nullptr;
    int32_t message = 0;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
    std::string out = text ? text : "";
    cp_freeA(text);
    ZEClearError(0);
    return {message, out};
}

struct Inputs {
    std::string folder;
    Inputs() {
        char pattern[] = "/tmp/nc_refusals_XXXXXX";
        if (::mkdtemp(pattern)) folder = pattern;
    }
    ~Inputs() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string write(const std::string &name, const std::string &bytes) const {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

struct Case {
    const char *what;
    std::string path;
    std::vector<std::string> reason; // what the refusal's text names
};

std::vector<Case> cases(const Inputs &in) {
    const std::string form = sample_form();
    std::string badCompute = form;
    badCompute.replace(badCompute.find("'1' + '2'"), 9, "'1' +. +. '2'");
    // A signature item whose data has one base64 character changed: the gzip stream inside
    // no longer inflates.
    std::string damagedSignature = form;
    damagedSignature.insert(damagedSignature.find("   </page>"),
                            "      <button sid=\"SIGNBUTTON\"><type>signature</type><signature>SIG1</signature>"
                            "<signer>Ada</signer></button>\n"
                            "      <signature sid=\"SIG1\"><signature>SIGNBUTTON</signature><signer>Ada</signer>"
                            "<mimedata xfdl:encoding=\"base64-gzip\">"
                            "H4sIAAAAAAACAyvOTM9LLCktSlVIqixJLVbIA1NIVCiGC2aWpOYicWmvBgDzjkaOkAAAAA=="
                            "</mimedata></signature>\n");
    return {
        {"missing file", in.folder + "/missing.xfdl", {"missing.xfdl", "No such file or directory"}},
        {"not XML", in.write("text.xfdl", "this is not a form\n"), {"line 1, char 1", "invalid document structure"}},
        {"empty file", in.write("empty.xfdl", ""), {"line 1, char 1"}},
        {"truncated", in.write("truncated.xfdl", form.substr(0, form.find("<value>Ada</value>") + 10)),
         {"line 11, char 35", "last tag started is 'value'"}},
        {"bad compute", in.write("compute.xfdl", badCompute),
         {"PAGE1.DAYS.value", "A general parser error has occurred."}},
        {"damaged signature data", in.write("damaged.xfdl", damagedSignature),
         {"damaged.xfdl", "PAGE1.SIG1", "The signature data could not be decoded"}},
    };
}

TEST(ReadRefusals, TheFormServiceGivesTheReadersReason) {
    Inputs in;
    for (const Case &c : cases(in)) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        VQSObject form = ZFLReadForm(c.path.c_str(), kInteractiveRead);
        EXPECT_EQ(form, nullptr);
        if (form) ZFLDestroy(form);
        const auto [message, text] = refusal();
        EXPECT_EQ(message, TB_MSG_CALL_FAILED);
        for (const std::string &part : c.reason) EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
    }
}

TEST(ReadRefusals, TheObjectModelManagerGivesTheParsersReason) {
    Inputs in;
    VQSObject m = manager();
    ASSERT_NE(m, nullptr);
    for (const Case &c : cases(in)) {
        // The object model manager reads from a pool (it knows no file) and, like the
        // compute case, leaves the later stages to the form service.
        if (std::string(c.what) == "missing file" || std::string(c.what) == "bad compute" ||
            std::string(c.what) == "damaged signature data")
            continue;
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        VQSObject pool = DPOpenFile(c.path.c_str(), "rb"), root = nullptr;
        ASSERT_NE(pool, nullptr);
        EXPECT_NE(ObjectModelManager_ReadDOMForm(m, pool, "application/vnd.xfdl", 0x2, &root), 0);
        DPClose(&pool);
        if (root) VQSObject_ReleaseRef(root);
        const auto [message, text] = refusal();
        EXPECT_EQ(message, TB_MSG_CALL_FAILED);
        for (const std::string &part : c.reason) EXPECT_NE(text.find(part), std::string::npos) << text;
    }
    VQSObject_ReleaseRef(m);
}

// The error stack a refused read leaves (the text of an exception that Java code gets):
// it starts with the first record's text, not an empty line, and every record names its
// location as the others do (a function's name), never as a bare number.
TEST(ReadRefusals, TheErrorStackOfARefusedReadStartsWithItsTextAndNamesEveryLocation) {
    Inputs in;
    for (const Case &c : cases(in)) {
        if (std::string(c.what) == "missing file") continue; // the system's reason alone
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        VQSObject form = ZFLReadForm(c.path.c_str(), kInteractiveRead);
        EXPECT_EQ(form, nullptr);
        if (form) ZFLDestroy(form);
        const char *stack = ZEGetErrorStack(0); // kept by the library
        const std::string text = stack ? stack : "";
        ZEClearError(0);
        ASSERT_FALSE(text.empty());
        // The first line: the time, the program and the first record's text.
        const std::string first = text.substr(0, text.find('\r'));
        const size_t colon = first.find(" : ");
        ASSERT_NE(colon, std::string::npos) << text;
        EXPECT_NE(first.find_first_not_of(' ', colon + 3), std::string::npos) << "a first line without text:\n" << text;
        for (size_t at = text.find("Location="); at != std::string::npos; at = text.find("Location=", at + 1))
            ADD_FAILURE() << "a location without its name: " << text.substr(at, 16) << "\n" << text;
    }
}

// A record that carries a text of its own keeps it, and a failure found by the reporting
// function itself is given as it was registered.
TEST(ReadRefusals, RecordsWithATextOfTheirOwnKeepIt) {
    ZEClearError(0);
    ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_NEW, 0, 1, TB_MSG_INVALID_PARAMETERS, "inner");
    ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_CALL, -1, 2, TB_MSG_CALL_FAILED, "outer");
    EXPECT_EQ(refusal().second, "outer");
    ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_NEW, 0, 1, TB_MSG_INVALID_PARAMETERS, "inner");
    EXPECT_EQ(refusal().second, "inner");
    // A bare pass-on over a pass-on with a text and the failure itself.
    ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_NEW, 0, 1, TB_MSG_INVALID_PARAMETERS, "inner");
    ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_CALL, -1, 2, TB_MSG_CALL_FAILED, "outer");
    ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_CALL, -1, 3, TB_MSG_CALL_FAILED, nullptr);
    EXPECT_EQ(refusal().second, "outer: Invalid Parameters. inner");
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
