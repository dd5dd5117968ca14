// Server notarizations of keyed click-wrap signatures, made and checked by the real
// "Generic RSA" engine over the "CryptoAPI" engine with notaries of a throw-away PKI: an
// authenticated verification with a certificate adds the next notarization (no white
// space); a verifier without the secret is authenticated by a good notarization; the first
// deciding notarization wins (a tampered one fails); notaries of an untrusted root decide
// nothing; the "Notarization" data paths and their bounded index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "formNodeP.h"
#include <unistd.h>

#include <fstream>
#include "notary_pki.h"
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

    VQSObject data(const char *secret, bool withCertificate, const std::u16string &who = notary::kTrusted) {
        VQSObject d = VQSObject_AllocateObjectW(u"com.vexo.ObjectDictionary", 0x01010300u, 0, 0);
        if (secret) {
            Obj v(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
            VQUDSetString(v.o, secret);
            ObjectDictionary_SetItem(d, "secret", v.o);
        }
        if (withCertificate) {
            Obj c(notary::certificate(who));
            ObjectDictionary_SetItem(d, "certificate", c.o);
        }
        return d;
    }
    // Adds a notarization by the notary; with `tamper`, one byte of its signature value is
    // then changed in the form, so that it fails.
    void notarize(const std::u16string &who, bool tamper = false) {
        const size_t before = notarizations().size();
        Obj sig(signature(verifier.o, blob)), d(data("rex", true, who));
        uint32_t result = 9;
        ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
        EXPECT_EQ(result, 0u);
        ASSERT_EQ(notarizations().size(), before + 1);
        if (tamper) {
            VQSObject child = ZFLDereference(item, ("excludedmetadata[servernotarizations][" +
                                                    std::to_string(before) + "]").c_str(), 0, 0x10000);
            ASSERT_NE(child, nullptr);
            Bytes bytes = decode64(notarizations().back());
            ASSERT_GT(bytes.size(), 16u);
            bytes[bytes.size() - 8] ^= 0x01; // inside the signature value, which ends the blob
            std::string text = encode64(bytes);
            text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(c) != 0; }),
                       text.end());
            ASSERT_EQ(ZFLSetLiteralEx(child, nullptr, text.c_str()), 0);
        }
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
    for (int i = 0; i < 4; ++i) notarize(i % 2 ? notary::kTrustedTwo : notary::kTrusted);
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

// What the "CryptoAPI" engine reports for the notaries: a signature value that does not fit
// the data, and a chain whose root no store holds.
constexpr uint32_t kTampered = 0x1;
constexpr uint32_t kUntrustedRoot = 0x88; // issuer not found, not trusted
const std::string kNotaryOne = "CN=Notary One";
const std::string kNotaryTwo = "CN=Notary Two";

struct Notary {
    std::u16string name;
    bool tamper;
    uint32_t status; // of its verification
};

TEST_F(Notarization, VerifiersWithoutTheSecret) {
    struct Case {
        const char *what;
        std::vector<Notary> notaries;
        uint32_t result;
        std::string signer;
    } cases[] = {
        {"one good", {{notary::kTrusted, false, 0}}, 0, kNotaryOne},
        {"first tampered, second good: the first decides",
         {{notary::kTrusted, true, kTampered}, {notary::kTrustedTwo, false, 0}},
         0x400000 | kTampered,
         ""},
        {"first only untrusted, second good",
         {{notary::kUntrusted, false, kUntrustedRoot}, {notary::kTrustedTwo, false, 0}},
         0,
         kNotaryTwo},
        {"only untrusted: nothing decides",
         {{notary::kUntrusted, false, kUntrustedRoot}, {notary::kUntrustedTwo, false, kUntrustedRoot}},
         0x20000,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (const Notary &n : c.notaries) notarize(n.name, n.tamper);
        notary::VerifierStores elsewhere;
        Obj sig(signature(verifier.o, blob));
        uint32_t result = 9;
        ASSERT_EQ(verify(sig.o, "abc", &result), 0);
        EXPECT_EQ(result, c.result);
        std::string text = info(sig.o, 1);
        if (!c.signer.empty()) {
            EXPECT_NE(text.find("Authenticated by: " + c.signer), std::string::npos) << text;
            // The notarization's own information follows: its engine and its signer.
            EXPECT_NE(text.find("CryptoAPI"), std::string::npos) << text;
            const size_t certificateInfo = text.find("Certificate Information:");
            ASSERT_NE(certificateInfo, std::string::npos) << text;
            EXPECT_NE(text.find(c.signer.substr(3), certificateInfo), std::string::npos) << text;
            EXPECT_EQ(path(sig.o, "Notarization:SigningCert: Subject: All"), c.signer);
            EXPECT_EQ(path(sig.o, "Notarization"), "00000000");
        } else {
            EXPECT_EQ(text.find("Authenticated by"), std::string::npos);
        }
        // Every notarization is listed, each with its status.
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08x", c.notaries[1 % c.notaries.size()].status);
        EXPECT_EQ(path(sig.o, c.notaries.size() > 1 ? "Notarization:1:LastVerificationStatus" : "Notarization:0"),
                  expected);
        EXPECT_FALSE(has_path(sig.o, "Notarization:5"));
        EXPECT_FALSE(has_path(sig.o, "Notarization:99999999999999999999"));
    }
}

TEST_F(Notarization, TheSecretStillDecidesWhenGiven) {
    notarize(notary::kTrusted, true);
    Obj sig(signature(verifier.o, blob)), d(data("rex", false));
    uint32_t result = 9;
    ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
    EXPECT_EQ(result, 0u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new notary::PkiSystem);
    return RUN_ALL_TESTS();
}
