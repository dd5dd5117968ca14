// A signed form of XFDL 5.0, saved, reads back with its signature valid, whatever its root
// says of its version: a root whose "version" attribute the read knows is written in the
// old layout the signature covers (no namespace declaration outside it), a root without
// one in the layout the read holds, and so is a form whose value the old layout cannot
// carry (a character beyond the first plane).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "support/test_engine.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"

using namespace nctest;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

VQSObject node_of(VQSObject root, const char16_t *sid) {
    VQSObject element = element_by_sid(root, sid);
    VQSObject node = nullptr;
    if (element) {
        OMUtils_ConvertToFormNodeP(element, &node);
        VQSObject_ReleaseRef(element);
    }
    return node;
}

bool sign(Form &form, const char16_t *sid) {
    VQSObject button = node_of(form.root, sid);
    if (!button) return false;
    uint32_t status = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    if (ZFLGetCertificateList(button, nullptr, &status, &certs, &n) != 0 || n < 1) return false;
    VQSObject signature = nullptr;
    int32_t st = ZFLSignForm(button, certs[0], nullptr, &status, &signature);
    VQSObject_ReleaseRefListW(certs, n);
    if (signature) VQSObject_ReleaseRef(signature);
    return st == 0 && status == 0;
}

uint32_t state_of(Form &form, const char16_t *sid) {
    int16_t summary = 0;
    ZFLVerifyAllSignaturesAndLock(form.node, -1, -1, &summary);
    VQSObject item = node_of(form.root, sid);
    uint32_t state = 32;
    int16_t message = 0;
    if (!item || ZFLVerifySignatureAndLock(form.node, item, nullptr, -1, -1, &state, &message) != 0) state = 32;
    return state;
}

TEST(OlderSignedSave, ASignedFormOfVersion50ReadsBackWithItsSignatureValid) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    std::string form = slurp(std::string(TB_TEST_FORMS "/") + "signing_50.xfdl");
    ASSERT_FALSE(form.empty());
    for (size_t at; (at = form.find("@ENGINE@")) != std::string::npos;) form.replace(at, 8, "TestEngine");
    const std::string attribute = " version=\"5.0.0\"";
    ASSERT_NE(form.find(attribute), std::string::npos);
    struct Case {
        const char *what;
        std::string root; // the root's version attribute
        bool oldLayout;   // written in the layout the signature covers
        std::string value = "<value>Ada</value>"; // the value of PAGE1.NAME
    } cases[] = {
        {"version 5.0.0", attribute, true},
        {"version 5.0", " version=\"5.0\"", true},
        {"no version attribute", "", false},
        // What the old layout cannot carry (a signature refuses an element of another
        // namespace in these versions): the 6.0 layout, the signature still valid.
        {"version 5.0.0, a value beyond the first plane", attribute, false, "<value>Ada \xF0\x9F\x93\x81</value>"},
        // The layout writes a text plain or escaped by its characters: a character beyond
        // the first plane whose two halves are written as they stand (U+10000), and one
        // whose two halves the escaped text would make references (U+32080, after an
        // "\xC3\xA9" that escapes the text), are each found as the text is encoded.
        {"version 5.0.0, U+10000 in a plain text", attribute, false, "<value>Ada \xF0\x90\x80\x80</value>"},
        {"version 5.0.0, U+32080 in an escaped text", attribute, false,
         "<value>Ad\xC3\xA9 \xF0\xB2\x82\x80</value>"},
    };
    for (const Case &c : cases) {
        for (uint32_t flags : {0u, static_cast<uint32_t>(WRITE_FOR_SAVE)}) {
            SCOPED_TRACE(std::string(c.what) + (flags ? ", save" : ", write"));
            std::string text = form;
            text.replace(text.find(attribute), attribute.size(), c.root);
            text.replace(text.find("<value>Ada</value>"), 18, c.value);
            Form signedForm;
            ASSERT_TRUE(read_form(text, signedForm));
            ASSERT_TRUE(sign(signedForm, u"BUTTON1"));
            ASSERT_EQ(state_of(signedForm, u"SIG1"), 0u);
            char path[] = "/tmp/nctest_older_signed_XXXXXX";
            int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            close(fd);
            ASSERT_EQ(ZFLWriteForm(signedForm.node, path, nullptr, flags), 0);
            const std::string written = slurp(path);
            std::remove(path);
            EXPECT_EQ(written.find("xmlns") == std::string::npos, c.oldLayout) << written;
            Form back;
            ASSERT_TRUE(read_form(written, back)) << written;
            EXPECT_EQ(ZFLGetFormVersion(back.node), 0x05000300u);
            EXPECT_EQ(state_of(back, u"SIG1"), 0u) << written;
        }
    }
    sigtest::uninstall();
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
