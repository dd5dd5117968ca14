// Server notarizations of signature-pad signatures, made and checked by the real "Generic
// RSA" engine over the "CryptoAPI" engine with the notaries of the keyed click-wrap tests:
// a verifier who proves the secret and supplies a certificate adds a notarization;
// verifiers without the secret are answered by the first deciding notarization (a tampered
// one fails); notaries of an untrusted root decide nothing; the data paths.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "formNodeP.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "sealui/capture.h"
#include "signing/hmacseal/tests/notary_pki.h"
#include "tamberly/formnode_functions.h"

namespace {

using namespace cwtest;

// The smallest form these tests need: one page with one signature item, reached as PAGE1.SIG1,
// under which the notarizations are later stored.
const char *kForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global"><global sid="global"><formid><title>N</title></formid></global></globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>P</label></global>
      <signature sid="SIG1"><signer>nobody</signer></signature>
   </page>
</XFDL>)";

// Goes through a temporary file because ZFLReadForm is given a path. The braces around the stream
// close it before the form is read. The result is null when no file could be made, and the caller
// destroys the form.
VQSObject read_form(const std::string &text) {
    char path[] = "/tmp/padnotary_form_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return nullptr;
    close(fd);
    { std::ofstream(path) << text; }
    VQSObject root = ZFLReadForm(path, 0x8);
    std::remove(path);
    return root;
}

void load_test_pad() {
    // SetUp runs many times in one process, but the pad is registered once. The flag is set only
    // after every step has succeeded, so a failed attempt is repeated by the next test.
    static bool loaded = false;
    if (loaded) return;
    void *module = dlopen(TB_TESTPAD, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<int16_t (*)(VQSObject, VQSObject)>(dlsym(module, "C_ExtensionInit"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry(nullptr, VQSGetGlobalVQXW()), 0);
    loaded = true;
}

const Pairs kInit = {{"question1Text", "Name?"}, {"question2Text", "PIN?"}, {"HMACSigner", "answer1"},
                     {"HMACSecret", "answer2"},   {"tsp", "testpad"}};

class PadNotarization : public ::testing::Test {
  protected:
    void SetUp() override {
        xdomtest::clear_errors();
        // A fatal failure inside a helper returns from the helper only; the wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(load_test_pad());
        // Plays the signer without a window: it types both answers, confirms the secret one,
        // captures and accepts with a fixed signing time. The secret "s3cr3t" must match the one
        // notarize supplies later.
        backend.captureScript = [](tb::sealui::CaptureDialog &d, tb::sealui::WindowHandle w) {
            d.set_text(tb::sealui::Field::Answer, 0, u"Rex");
            d.set_text(tb::sealui::Field::Answer, 1, u"s3cr3t");
            d.set_text(tb::sealui::Field::Confirm, 1, u"s3cr3t");
            d.click_capture(w);
            d.click_capture(w);
            return d.accept(1700000000, nullptr, nullptr) ? tb::sealui::kDialogAccepted : tb::sealui::kDialogRejected;
        };
        // The backend is registered by address and is a member of the fixture, so TearDown must
        // unregister it before the fixture is destroyed.
        tb::sealui::set_backend(&backend);
        root = read_form(kForm);
        ASSERT_NE(root, nullptr);
        item = ZFLDereference(root, "PAGE1.SIG1", 0, 0x20000);
        ASSERT_NE(item, nullptr);
        *signer.out() = engine("SignaturePad", kInit);
        ASSERT_NE(signer.o, nullptr);
        Obj cert(certificate(signer.o));
        ASSERT_NE(cert.o, nullptr);
        // Only the signed bytes are kept; each check opens its own signature object from them.
        blob = sign(cert.o, "abc", {});
        ASSERT_FALSE(blob.empty());
        *verifier.out() = engine("SignaturePad", kInit);
        // Hands the form's signature item to the verifying engine. New notarizations then appear
        // under this item, where notarization_count looks for them.
        Obj holder(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        ASSERT_EQ(VQUDSetInterface(holder.o, item), 0);
        ASSERT_EQ(SecurityEngine_SetObjectData(verifier.o, "formNodeP", holder.o), 0);
    }
    void TearDown() override {
        tb::sealui::set_backend(nullptr);
        if (root) ZFLDestroy(root);
        // Cleared so that a second TearDown, after the explicit one in the loop below, cannot
        // destroy the same form twice.
        root = nullptr;
    }

    // A null `secret` leaves that entry out, which makes a verifier who cannot prove it. The
    // caller owns the returned dictionary, and `who` matters only with a certificate.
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
        // The count before adding is also the zero-based index of the new entry: with one
        // notarization present, the next is found at [1].
        const size_t before = notarization_count();
        Obj sig(signature(verifier.o, blob)), d(data("s3cr3t", true, who));
        // Starts at a value no check expects, so a verification that leaves it untouched fails the
        // test.
        uint32_t result = 9;
        ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
        EXPECT_EQ(result, 0u);
        ASSERT_EQ(notarization_count(), before + 1);
        if (tamper) {
            VQSObject child = ZFLDereference(item, ("excludedmetadata[servernotarizations][" +
                                                    std::to_string(before) + "]").c_str(), 0, 0x10000);
            ASSERT_NE(child, nullptr);
            char *literal = nullptr;
            ASSERT_EQ(ZFLGetLiteral(child, &literal), 0);
            ASSERT_NE(literal, nullptr);
            Bytes bytes = decode64(literal);
            ASSERT_GT(bytes.size(), 16u);
            // XOR with 1 changes the byte whatever its value, while the length of the blob stays
            // the same.
            bytes[bytes.size() - 8] ^= 0x01; // inside the signature value, which ends the blob
            std::string text = encode64(bytes);
            // Stored notarizations must have no line breaks, as notarization_count checks, so the
            // whitespace of the encoded text is removed.
            text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(c) != 0; }),
                       text.end());
            ASSERT_EQ(ZFLSetLiteralEx(child, nullptr, text.c_str()), 0);
        }
    }
    size_t notarization_count() {
        size_t n = 0;
        // A form without the option counts as zero notarizations.
        VQSObject option = ZFLDereference(item, "excludedmetadata[servernotarizations]", 0, 0x10000);
        for (VQSObject c = option ? ZFLGetChildren(option) : nullptr; c; c = ZFLGetNext(c)) {
            char *literal = nullptr;
            ZFLGetLiteral(c, &literal);
            EXPECT_TRUE(literal && *literal && !std::strpbrk(literal, "\r\n"));
            ++n;
        }
        return n;
    }

    tb::sealui::ScriptedBackend backend;
    VQSObject root = nullptr, item = nullptr;
    Obj signer, verifier;
    std::string blob;
};

TEST_F(PadNotarization, AddedAfterAProvenSecret) {
    // A second notary must add an entry beside the first and not replace it.
    notarize(notary::kTrusted);
    notarize(notary::kTrustedTwo);
    EXPECT_EQ(notarization_count(), 2u);
    // A wrong secret adds nothing.
    Obj sig(signature(verifier.o, blob)), d(data("guess", true));
    // The expected failure is not 0, so starting at 0 shows that the call really stored a result.
    uint32_t result = 0;
    ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
    EXPECT_EQ(result, 0x400000u);
    EXPECT_EQ(notarization_count(), 2u);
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
    // Compared only for the last notary of a case, through its LastVerificationStatus.
    uint32_t status; // of its verification
};

TEST_F(PadNotarization, VerifiersWithoutTheSecret) {
    // `result` is the verdict expected without the secret; an empty `signer` means that no
    // notarization vouches for the signature.
    struct Case {
        const char *what;
        std::vector<Notary> notaries;
        uint32_t result;
        std::string signer;
    } cases[] = {
        {"none", {}, 0x20000, ""},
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
        // Each case needs a fresh form, since notarizations left from the previous one would
        // change both the count and which one decides.
        TearDown();
        SetUp();
        for (const Notary &n : c.notaries) notarize(n.name, n.tamper);
        // Created after the notarizations are made and destroyed at the end of each pass, so it is
        // in effect only while the signature is verified and queried.
        notary::VerifierStores elsewhere;
        Obj sig(signature(verifier.o, blob));
        uint32_t result = 9;
        // No data dictionary is passed, so the answer has to come from the notarizations.
        ASSERT_EQ(verify(sig.o, "abc", &result), 0);
        EXPECT_EQ(result, c.result);
        const std::string text = info(sig.o, 1);
        if (!c.signer.empty()) {
            EXPECT_NE(text.find("Authenticated by: " + c.signer), std::string::npos) << text;
            // The notarization's own information follows: its engine and its signer.
            EXPECT_NE(text.find("CryptoAPI"), std::string::npos) << text;
            // The search starts at this heading, so the name found cannot be the one in the
            // "Authenticated by" line. substr(3) drops "CN=" and leaves "Notary One".
            const size_t certificateInfo = text.find("Certificate Information:");
            ASSERT_NE(certificateInfo, std::string::npos) << text;
            EXPECT_NE(text.find(c.signer.substr(3), certificateInfo), std::string::npos) << text;
            EXPECT_EQ(path(sig.o, "Notarization:SigningCert: Subject: All"), c.signer);
        } else {
            EXPECT_EQ(text.find("Authenticated by"), std::string::npos);
        }
        EXPECT_EQ(path(sig.o, "Notarization:Count"), "Notarization=" + std::to_string(c.notaries.size()));
        if (!c.notaries.empty()) {
            char expected[16];
            // The status is printed as eight hex digits: 0x88 becomes 00000088. In the tampered
            // case the last notary is the good one, so 00000000 is expected here although the
            // first one decided the result.
            std::snprintf(expected, sizeof expected, "%08x", c.notaries.back().status);
            EXPECT_EQ(path(sig.o, ("Notarization:" + std::to_string(c.notaries.size() - 1)).c_str()),
                      std::string("LastVerificationStatus=") + expected);
        }
        EXPECT_FALSE(has_path(sig.o, "Notarization:5"));
        // Twenty digits exceed a 64-bit number. Such an index must be reported as absent, like 5,
        // and must not wrap round to an existing entry.
        EXPECT_FALSE(has_path(sig.o, "Notarization:99999999999999999999"));
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new notary::PkiSystem);
    // The registered environment is set up before the first test runs, so the notaries'
    // certificates are ready for every SetUp.
    return RUN_ALL_TESTS();
}
