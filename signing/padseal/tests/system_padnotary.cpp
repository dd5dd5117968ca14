// Server notarizations of signature-pad signatures with the stand-in "Generic RSA" engine
// of the keyed click-wrap tests: a verifier who proves the secret and supplies a
// certificate adds a notarization; verifiers without the secret are answered by the first
// deciding notarization; chain-trust-only statuses decide nothing; the data paths.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "formNodeP.h"
#include "legacy/legacy_rt.h"
#include "sealui/capture.h"
#include "signing/hmacseal/tests/notary_engine.h"
#include "tamberly/formnode_functions.h"

namespace {

using namespace cwtest;

const char *kForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global"><global sid="global"><formid><title>N</title></formid></global></globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>P</label></global>
      <signature sid="SIG1"><signer>nobody</signer></signature>
   </page>
</XFDL>)";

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
        ASSERT_NO_FATAL_FAILURE(load_test_pad());
        ASSERT_NO_FATAL_FAILURE(notary::install());
        backend.captureScript = [](tb::sealui::CaptureDialog &d, tb::sealui::WindowHandle w) {
            d.set_text(tb::sealui::Field::Answer, 0, u"Rex");
            d.set_text(tb::sealui::Field::Answer, 1, u"s3cr3t");
            d.set_text(tb::sealui::Field::Confirm, 1, u"s3cr3t");
            d.click_capture(w);
            d.click_capture(w);
            return d.accept(1700000000, nullptr, nullptr) ? tb::sealui::kDialogAccepted : tb::sealui::kDialogRejected;
        };
        tb::sealui::set_backend(&backend);
        root = read_form(kForm);
        ASSERT_NE(root, nullptr);
        item = ZFLDereference(root, "PAGE1.SIG1", 0, 0x20000);
        ASSERT_NE(item, nullptr);
        *signer.out() = engine("SignaturePad", kInit);
        ASSERT_NE(signer.o, nullptr);
        Obj cert(certificate(signer.o));
        ASSERT_NE(cert.o, nullptr);
        blob = sign(cert.o, "abc", {});
        ASSERT_FALSE(blob.empty());
        *verifier.out() = engine("SignaturePad", kInit);
        Obj holder(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        ASSERT_EQ(VQUDSetInterface(holder.o, item), 0);
        ASSERT_EQ(SecurityEngine_SetObjectData(verifier.o, "formNodeP", holder.o), 0);
    }
    void TearDown() override {
        tb::sealui::set_backend(nullptr);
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
    void notarize(uint32_t status, const std::string &name) {
        notary::g_status = status;
        notary::g_name = name;
        Obj sig(signature(verifier.o, blob)), d(data("s3cr3t", true));
        uint32_t result = 9;
        ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
        EXPECT_EQ(result, 0u);
    }
    size_t notarization_count() {
        size_t n = 0;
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
    notarize(0, "Notary One");
    notarize(0, "Notary Two");
    EXPECT_EQ(notarization_count(), 2u);
    // A wrong secret adds nothing.
    Obj sig(signature(verifier.o, blob)), d(data("guess", true));
    uint32_t result = 0;
    ASSERT_EQ(verify(sig.o, "abc", &result, d.o), 0);
    EXPECT_EQ(result, 0x400000u);
    EXPECT_EQ(notarization_count(), 2u);
}

TEST_F(PadNotarization, VerifiersWithoutTheSecret) {
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, std::string>> notaries;
        uint32_t result;
        std::string signer;
    } cases[] = {
        {"none", {}, 0x20000, ""},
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
        const std::string text = info(sig.o, 1);
        if (!c.signer.empty()) {
            EXPECT_NE(text.find("Authenticated by: " + c.signer), std::string::npos) << text;
            EXPECT_NE(text.find("Notarized by "), std::string::npos);
            EXPECT_EQ(path(sig.o, "Notarization:SigningCert: Subject: All"), c.signer);
        } else {
            EXPECT_EQ(text.find("Authenticated by"), std::string::npos);
        }
        EXPECT_EQ(path(sig.o, "Notarization:Count"), "Notarization=" + std::to_string(c.notaries.size()));
        if (!c.notaries.empty()) {
            char expected[16];
            std::snprintf(expected, sizeof expected, "%08x", c.notaries.back().first);
            EXPECT_EQ(path(sig.o, ("Notarization:" + std::to_string(c.notaries.size() - 1)).c_str()),
                      std::string("LastVerificationStatus=") + expected);
        }
        EXPECT_FALSE(has_path(sig.o, "Notarization:5"));
        EXPECT_FALSE(has_path(sig.o, "Notarization:99999999999999999999"));
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
