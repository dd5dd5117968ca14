// Server notarizations of keyed click-wrap signatures, with a stand-in "Generic RSA"
// engine: an authenticated verification with a certificate adds the next notarization (no
// white space); a verifier without the secret is authenticated by a good notarization;
// the first deciding notarization wins; chain-trust-only statuses decide nothing; the
// "Notarization" data paths and their bounded index.
#include <gtest/gtest.h>

#include <string>

#include "formNodeP.h"
#include <unistd.h>

#include <fstream>
#include "notary_engine.h"
#include "tamberly/formnode_functions.h"

namespace {

using namespace cwtest;

constexpr const char *kEngine = "HMAC-DevorAzev";
const Pairs kInit = {{"question1Text", "Name?"}, {"question2Text", "Pet?"}, {"HMACSigner", "answer1"},
                     {"HMACSecret", "answer2"},   {"answer1Text", "Ann"}};

const char *kForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global"><global sid="global"><formid><title>N</title></formid></global></globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>P</label></global>
      <signature sid="SIG1"><signer>nobody</signer></signature>
   </page>
</XFDL>)";

// Reads the form from a temporary file (0x8: without starting the compute system).
VQSObject read_form(const std::string &text) {
    char path[] = "/tmp/cwtest_form_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return nullptr;
    close(fd);
    { std::ofstream(path) << text; }
    VQSObject root = ZFLReadForm(path, 0x8);
    std::remove(path);
    return root;
}

class Notarization : public ::testing::Test {
  protected:
    void SetUp() override {
        xdomtest::clear_errors();
        notary::install();
        root = read_form(kForm);
        ASSERT_NE(root, nullptr);
        item = ZFLDereference(root, "PAGE1.SIG1", 0, 0x20000);
        ASSERT_NE(item, nullptr);
        *signer.out() = engine(kEngine, kInit);
        Obj cert(certificate(signer.o));
        blob = sign(cert.o, "abc", {{"SkipDialog", "yes"}, {"Answer2Text", "rex"}});
        ASSERT_FALSE(blob.empty());
        *verifier.out() = engine(kEngine, kInit);
        Obj holder(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        ASSERT_EQ(VQUDSetInterface(holder.o, item), 0);
        ASSERT_EQ(SecurityEngine_SetObjectData(verifier.o, "formNodeP", holder.o), 0);
    }
    void TearDown() override {
        if (root) ZFLDestroy(root);
        root = nullptr;
    }

    VQSObject data(const char *secret, bool withCertificate) {
        VQSObject d = VQSObject_AllocateObjectW(u"com.vexo.ObjectDictionary", 0x01010300u, 0, 0);
        if (secret) {
            Obj v(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
            VQUDSetString(v.o, secret);
            ObjectDictionary_SetItem(d, "secret", v.o);
        }
        if (withCertificate) {
            Obj c(notary::certificate());
            ObjectDictionary_SetItem(d, "certificate", c.o);
        }
        return d;
    }
    // Adds a notarization that verifies with `status`.
    void notarize(uint32_t status, const std::string &name) {
        notary::g_status = status;
        notary::g_name = name;
        Obj sig(signature(verifier.o, blob)), d(data("rex", true));
        uint32_t result = 9;
        ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
        EXPECT_EQ(result, 0u);
    }
    std::vector<std::string> notarizations() {
        std::vector<std::string> out;
        VQSObject option = ZFLDereference(item, "excludedmetadata[servernotarizations]", 0, 0x10000);
        for (VQSObject c = option ? ZFLGetChildren(option) : nullptr; c; c = ZFLGetNext(c)) {
            char *literal = nullptr;
            ZFLGetLiteral(c, &literal);
            out.push_back(literal ? literal : "");
        }
        return out;
    }

    VQSObject root = nullptr, item = nullptr;
    Obj signer, verifier;
    std::string blob;
};

TEST_F(Notarization, EachAuthenticatedVerificationWithACertificateAddsOne) {
    for (int i = 0; i < 4; ++i) notarize(0, "Notary One");
    std::vector<std::string> list = notarizations();
    ASSERT_EQ(list.size(), 4u);
    for (const std::string &n : list) {
        EXPECT_FALSE(n.empty());
        EXPECT_EQ(n.find_first_of(" \t\r\n"), std::string::npos);
    }
    // A wrong secret adds nothing.
    Obj sig(signature(verifier.o, blob)), d(data("rey", true));
    uint32_t result = 0;
    ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
    EXPECT_EQ(result, 0x400000u);
    EXPECT_EQ(notarizations().size(), 4u);
}

TEST_F(Notarization, VerifiersWithoutTheSecret) {
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, std::string>> notaries;
        uint32_t result;
        std::string signer;
    } cases[] = {
        {"one good", {{0, "Notary One"}}, 0, "CN=Notary One"},
        {"first fails, second good: the first decides", {{0x2, "Bad"}, {0, "Good"}}, 0x400002, ""},
        {"first only untrusted, second good", {{0x8, "Untrusted"}, {0, "Good"}}, 0, "CN=Good"},
        {"only untrusted or expired: nothing decides", {{0x8, "U"}, {0x800000, "E"}}, 0x20000, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (auto &[status, name] : c.notaries) notarize(status, name);
        Obj sig(signature(verifier.o, blob));
        uint32_t result = 9;
        ASSERT_EQ(verify(sig.o, "abc", &result), 0);
        EXPECT_EQ(result, c.result);
        std::string text = info(sig.o, 1);
        if (!c.signer.empty()) {
            EXPECT_NE(text.find("Authenticated by: " + c.signer), std::string::npos) << text;
            EXPECT_NE(text.find("Notarized by "), std::string::npos);
            EXPECT_EQ(path(sig.o, "Notarization:SigningCert: Subject: All"), c.signer);
            EXPECT_EQ(path(sig.o, "Notarization"), "00000000");
        } else {
            EXPECT_EQ(text.find("Authenticated by"), std::string::npos);
        }
        // Every notarization is listed, each with its status.
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08x", c.notaries[1 % c.notaries.size()].first);
        EXPECT_EQ(path(sig.o, c.notaries.size() > 1 ? "Notarization:1:LastVerificationStatus" : "Notarization:0"),
                  expected);
        EXPECT_FALSE(has_path(sig.o, "Notarization:5"));
        EXPECT_FALSE(has_path(sig.o, "Notarization:99999999999999999999"));
    }
}

TEST_F(Notarization, TheSecretStillDecidesWhenGiven) {
    notarize(0x2, "Bad");
    Obj sig(signature(verifier.o, blob)), d(data("rex", false));
    uint32_t result = 9;
    ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
    EXPECT_EQ(result, 0u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
