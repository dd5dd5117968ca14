// The form service's signature questions (which engines exist, an engine's certificates),
// the form's verification summary, the copies of the button's filters, the locks and
// subsets of signatures, and the layer's argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Element.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "signatures/signatures.h"
#include "support/test_engine.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"

namespace {

using namespace nctest;
namespace ds = tb::nodecompat::digisign;

// The part before the colon is the engine name, the same one that sign_button writes into the sign
// format.
constexpr const char16_t *kSigner = u"TestEngine: Ada Lovelace, ada@example.org";

// The version goes into the namespace URI alone, bound both as the default namespace and as the
// xfdl prefix, so a test can write xfdl:compute and later look the attribute up under the same
// URI. The items in more come before the button on the page. Nothing is escaped, so callers pass
// finished XML.
std::string form_with(const std::string &version, const std::string &button, const std::string &more = "") {
    const std::string ns = "http://www.tamberly.example/XFDL/" + version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">" +
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>T</title></formid></global></globalpage>"
           "<page sid=\"PAGE1\"><global sid=\"global\"><label>P</label></global>"
           "<field sid=\"NAME\"><value>Ada</value></field><field sid=\"CITY\"><value>Paris</value></field>" +
           more + button + "</page></XFDL>";
}

// item is the sid the signature item gets when the button is signed; the form need not hold such
// an item beforehand. extra lands inside the button, which is where a test puts its signitemrefs
// filter.
std::string sign_button(const std::string &sid, const std::string &item, const std::string &extra = "") {
    return "<button sid=\"" + sid + "\"><type>signature</type><signature>" + item +
           "</signature><signformat>application/vnd.xfdl; engine=\"TestEngine\"</signformat>" + extra + "</button>";
}

// The status is dropped, so callers judge by the pointer. They release the reference themselves
// when done.
VQSObject xfdl() {
    VQSObject x = nullptr;
    XFDL_GetSingleton(&x);
    return x;
}

// Gives null when the reference finds nothing, which SignFormWithACertificate uses to show that no
// item was created. The callers do not release the result.
VQSObject node(Form &form, const char16_t *reference) { return ZFLDereferenceW(form.node, reference, 0, 0x20000); }

class SignatureServices : public ::testing::Test {
  protected:
    // Errors pile up per thread, so a test that searches thread_errors must not start with entries
    // left by an earlier one.
    void SetUp() override { clear_errors(); }
    // Runs even when an ASSERT leaves the test early, so an installed test engine does not reach
    // the next test.
    void TearDown() override { sigtest::uninstall(); }
};

TEST_F(SignatureServices, NoSignatureEngines) {
    sigtest::WithoutSystemEngines bare;
    // The return value tells whether the question could be answered; the answer itself comes
    // through the pointer, with 0 for yes and -1 for no. Starting from 0 shows that the call
    // really writes the -1.
    int16_t available = 0;
    EXPECT_EQ(ZFLIsDigitalSignaturesAvailable(&available), 0);
    EXPECT_EQ(available, -1);
    clear_errors();
    int16_t exists = 0;
    // Unlike the availability question, this one fails outright without an engine and registers an
    // error. The list was cleared just before, so the entry found must come from this call.
    EXPECT_EQ(ZFLSignerExistsW(u"a", u"b", &exists), -1);
    EXPECT_NE(find_error(thread_errors(), 144, 101122), nullptr);
    clear_errors();
    // A non-null marker that is never dereferenced or freed: the check for null below passes only
    // if the call overwrites it.
    TBWChar *engine = reinterpret_cast<TBWChar *>(1);
    available = 0;
    EXPECT_EQ(ZFLDigitalSignatureEngineAvailableW(u"application/x-tamberly-sig", &engine, &available), 0);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(available, -1);
    clear_errors();
}

TEST_F(SignatureServices, EnginesAndTheirCertificates) {
    VQSObject service = xfdl();
    ASSERT_NE(service, nullptr);
    sigtest::WithoutSystemEngines bare;
    int16_t answer = 5;
    ASSERT_EQ(ZFLIsDigitalSignaturesAvailable(&answer), 0);
    EXPECT_EQ(answer, -1) << "no engine factory is registered";

    sigtest::TestEngineConfig c;
    sigtest::TestCertificate second;
    second.commonName = u"Grace Hopper";
    // Added to the certificate a default configuration already holds (SignFormWithACertificate
    // counts 1 there), so the list below must have 1 + 1 = 2 entries.
    c.certificates.push_back(second);
    ASSERT_EQ(sigtest::install(c), 0);
    ASSERT_EQ(ZFLIsDigitalSignaturesAvailable(&answer), 0);
    EXPECT_EQ(answer, 0);

    VQSObject *certificates = nullptr;
    int32_t count = 0;
    uint32_t storeStatus = 9;
    ASSERT_EQ(ZFLGetEngineCertificateListW(u"TestEngine", &storeStatus, &certificates, &count), 0);
    EXPECT_EQ(storeStatus, 0u);
    EXPECT_EQ(count, 2);
    // The count check above does not stop the test, so the list may still be null here.
    if (certificates) VQSObject_ReleaseRefList(certificates, count);

    // A store that reports a status ends the list empty; the status says why.
    c.storeWord = 0x100;
    sigtest::configure(c);
    // certificates still points at the list released above, so the null check that follows also
    // shows that the call resets the pointer. The return value stays 0: a caller has to read the
    // store status to tell this from a store without certificates.
    ASSERT_EQ(ZFLGetEngineCertificateListW(u"TestEngine", &storeStatus, &certificates, &count), 0);
    EXPECT_EQ(storeStatus, 0x100u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(certificates, nullptr);

    // An engine that is not registered.
    EXPECT_EQ(ZFLGetEngineCertificateListW(u"NoSuchEngine", &storeStatus, &certificates, &count), -1);

    TBWChar *name = nullptr;
    answer = 5;
    // The engine is picked by the engine parameter of the format. An unknown name is an answer,
    // not an error: the call returns 0 and the answer goes from 5 to -1.
    ASSERT_EQ(ZFLDigitalSignatureEngineAvailableW(u"application/vnd.xfdl; engine=\"Other\"", &name,
                                                       &answer),
              0);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(name, nullptr);
    ASSERT_EQ(ZFLDigitalSignatureEngineAvailableW(u"application/vnd.xfdl; engine=\"TestEngine\"",
                                                       &name, &answer),
              0);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(std::u16string(name ? name : u""), u"TestEngine");
    // The name is handed over to the caller, who frees it.
    cp_freeW(name);

    clear_errors();
    int16_t exists = 5;
    // An installed engine does not make this call succeed for these arguments: it still returns -1
    // with error 144, and it sets the answer from 5 to -1.
    EXPECT_EQ(ZFLSignerExistsW(u"a", u"b", &exists), -1);
    EXPECT_EQ(exists, -1);
    const auto errors = thread_errors();
    EXPECT_NE(find_error(errors, 144), nullptr);
    VQSObject_ReleaseRef(service);
}

TEST_F(SignatureServices, VerificationSummary) {
    // Without any engine a signed form is unverifiable, a form without signatures valid.
    sigtest::WithoutSystemEngines bare;
    {
        // The item OLD is what makes this form a signed one. The next form has the same button
        // without that item and gives 0 instead of -2, so an unused signature button does not
        // count as a signature.
        Form form;
        ASSERT_TRUE(read_form(form_with("6.5", sign_button("SIGN", "SIG"),
                                        "<signature sid=\"OLD\"><mimedata>AAAA</mimedata></signature>"),
                              form));
        int16_t summary = 5;
        ASSERT_EQ(ZFLGetSignatureVerificationStatus(form.node, &summary), 0);
        EXPECT_EQ(summary, -2);
    }
    {
        Form form;
        ASSERT_TRUE(read_form(form_with("6.5", sign_button("SIGN", "SIG")), form));
        int16_t summary = 5;
        ASSERT_EQ(ZFLGetSignatureVerificationStatus(form.node, &summary), 0);
        EXPECT_EQ(summary, 0);
    }
    // Both forms above have gone out of scope by now, so the summary below belongs to a form that
    // was read and signed with the engine in place.
    ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
    Form form;
    ASSERT_TRUE(read_form(form_with("6.5", sign_button("SIGN", "SIG")), form));
    ASSERT_EQ(ZFLCreateSignatureW(form.node, node(form, u"PAGE1.SIGN"), kSigner), 0);
    int16_t summary = 5;
    ASSERT_EQ(ZFLGetSignatureVerificationStatus(form.node, &summary), 0);
    EXPECT_EQ(summary, 0);
    // The summary cannot be set from outside: even writing 0, the value it already has, is
    // refused.
    EXPECT_EQ(ZFLSetSignatureVerificationStatus(form.node, 0), -1);
}

// From 6.2 on the copied filters are deep copies without computes and with the namespace
// declarations in scope at the button; before 6.2 they are plain duplicates.
TEST_F(SignatureServices, FilterCopies) {
    ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
    for (const auto &[version, deep] : std::vector<std::pair<std::string, bool>>{{"6.2", true}, {"6.1", false}}) {
        SCOPED_TRACE(version);
        const std::string ns = "http://www.tamberly.example/XFDL/" + version;
        // The compute attribute is the probe for the kind of copy. The keep list names NAME, the
        // button and the signature item but leaves out CITY, which the two ZFLIsSigned checks at
        // the end rely on.
        const std::string filter = "<signitemrefs xfdl:compute=\"'x'\"><filter>keep</filter><itemref>PAGE1.NAME"
                                   "</itemref><itemref>PAGE1.SIGN</itemref><itemref>PAGE1.SIG</itemref>"
                                   "</signitemrefs>";
        Form form;
        // The custom prefix is declared on a sibling of the button, so it is not in scope at the
        // button itself.
        ASSERT_TRUE(read_form(form_with(version, "<box xmlns:custom=\"urn:c\" sid=\"BOX\"/>" +
                                                     sign_button("SIGN", "SIG", filter)),
                              form));
        ASSERT_EQ(ZFLCreateSignatureW(form.node, node(form, u"PAGE1.SIGN"), kSigner), 0);
        // The search starts at the new signature item and not at the button, so it finds the copy
        // and not the original filter.
        VQSObject copy = ZFLDereferenceW(node(form, u"PAGE1.SIG"), nullptr, 0x4048, 0x10000);
        ASSERT_NE(copy, nullptr);
        VQSObject element = nullptr;
        // The attribute test works on a DOM element, so the form node is converted first. The
        // element comes with its own reference, released below.
        ASSERT_EQ(OMUtils_ConvertToNode(copy, &element), 0);
        int32_t present = 0;
        ASSERT_EQ(Element_HasAttributeNSW(element, std::u16string(ns.begin(), ns.end()).c_str(), u"compute", &present),
                  0);
        // present uses 0 for yes, like the other answers here. For 6.2 deep is true, so present
        // must differ from 0: the attribute is gone. For 6.1 it must be 0: the plain duplicate
        // still has it.
        EXPECT_EQ(present == 0, !deep) << "the compute goes with a deep copy";
        VQSObject_ReleaseRef(element);
        // The signature covers NAME and not CITY.
        int32_t answer = 5;
        // 0 means signed and -1 not signed. Starting from 5 tells both apart from an answer that
        // was never written.
        ASSERT_EQ(ZFLIsSigned(node(form, u"PAGE1.NAME"), -1, &answer), 0);
        EXPECT_EQ(answer, 0);
        ASSERT_EQ(ZFLIsSigned(node(form, u"PAGE1.CITY"), -1, &answer), 0);
        EXPECT_EQ(answer, -1);
    }
}

// Two signatures: the second covers everything the first covers and more.
TEST_F(SignatureServices, LocksAndSubsets) {
    ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
    const std::string narrow = "<signitemrefs><filter>keep</filter><itemref>PAGE1.NAME</itemref>"
                               "<itemref>PAGE1.S1</itemref><itemref>PAGE1.I1</itemref></signitemrefs>";
    const std::string wide = "<signitemrefs><filter>keep</filter><itemref>PAGE1.NAME</itemref>"
                             "<itemref>PAGE1.CITY</itemref><itemref>PAGE1.S1</itemref><itemref>PAGE1.I1</itemref>"
                             "<itemref>PAGE1.S2</itemref><itemref>PAGE1.I2</itemref>"
                             "</signitemrefs>";
    Form form;
    ASSERT_TRUE(read_form(form_with("6.5", sign_button("S1", "I1", narrow) + sign_button("S2", "I2", wide)), form));
    // S1 is signed first because the wide filter also lists I1, the item this call creates.
    ASSERT_EQ(ZFLCreateSignatureW(form.node, node(form, u"PAGE1.S1"), kSigner), 0);
    ASSERT_EQ(ZFLCreateSignatureW(form.node, node(form, u"PAGE1.S2"), kSigner), 0);
    VQSObject i1 = node(form, u"PAGE1.I1"), i2 = node(form, u"PAGE1.I2");
    TBFormGlobals *table = nullptr;
    // Each signature has an index in the table of form globals. The subset calls below take and
    // return these indexes, so both are checked to be non-negative before use.
    int32_t x1 = -1, x2 = -1;
    ASSERT_EQ(ds::get_sig_info(i1, nullptr, &table, &x1), 0);
    ASSERT_EQ(ds::get_sig_info(i2, nullptr, &table, &x2), 0);
    ASSERT_GE(x1, 0);
    ASSERT_GE(x2, 0);
    // NAME is listed in both filters, so each signature adds one lock.
    EXPECT_EQ(ZFLGetSigLockCount(node(form, u"PAGE1.NAME")), 2);

    int32_t *indexes = nullptr;
    int32_t count = 0;
    // The third argument picks the direction: -1 asks for the signatures that cover the given one,
    // 0 for those that lie inside it. The given signature is not part of its own answer, hence a
    // count of 1 each way. The array belongs to the caller, who frees it with zt_free.
    ASSERT_EQ(ds::determine_signature_subset(i1, x1, -1, &indexes, &count), 0);
    ASSERT_EQ(count, 1) << "the wide signature covers the narrow one";
    EXPECT_EQ(indexes[0], x2);
    zt_free(indexes);
    ASSERT_EQ(ds::determine_signature_subset(i2, x2, 0, &indexes, &count), 0);
    ASSERT_EQ(count, 1) << "the narrow signature lies inside the wide one";
    EXPECT_EQ(indexes[0], x1);
    zt_free(indexes);

    // Deactivating the wide signature leaves NAME locked by the narrow one only, CITY free.
    ASSERT_EQ(ds::apply_signature_locks(i2, ds::LOCK_ACTIVATION), 0);
    EXPECT_FALSE(ds::is_active(*table, x2));
    EXPECT_EQ(ZFLGetSigLockCount(node(form, u"PAGE1.NAME")), 1);
    int32_t writeable = 5;
    // CITY is listed in the wide filter alone, so with that signature inactive nothing locks it,
    // and 0 stands for writeable.
    ASSERT_EQ(ZFLIsWriteable(node(form, u"PAGE1.CITY"), -1, &writeable), 0);
    EXPECT_EQ(writeable, 0);
    // LOCK_ACTIVATION by itself switches the signature off; together with LOCK_ACTIVE_ON it
    // switches it on again. CITY then turns from 0 to -1, not writeable.
    ASSERT_EQ(ds::apply_signature_locks(i2, ds::LOCK_ACTIVATION | ds::LOCK_ACTIVE_ON), 0);
    ASSERT_EQ(ZFLIsWriteable(node(form, u"PAGE1.CITY"), -1, &writeable), 0);
    EXPECT_EQ(writeable, -1);
}

// Signing with a certificate the caller chose: the status word goes to the caller.
TEST_F(SignatureServices, SignFormWithACertificate) {
    sigtest::TestEngineConfig c;
    ASSERT_EQ(sigtest::install(c), 0);
    VQSObject service = xfdl();
    VQSObject *certificates = nullptr;
    int32_t count = 0;
    uint32_t status = 9;
    ASSERT_EQ(ZFLGetEngineCertificateListW(u"TestEngine", &status, &certificates, &count), 0);
    // Stops the test if the list is not as expected, since certificates[0] is used below.
    ASSERT_EQ(count, 1);
    Form form;
    ASSERT_TRUE(read_form(form_with("6.5", sign_button("SIGN", "SIG")), form));
    VQSObject signature = nullptr;
    ASSERT_EQ(ZFLSignForm(node(form, u"PAGE1.SIGN"), certificates[0], nullptr, &status, &signature), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_NE(signature, nullptr);
    if (signature) VQSObject_ReleaseRef(signature);

    // A fresh form is needed: the first one already holds a SIG item, so a failed signing could
    // not be seen there by the item's absence.
    Form other;
    ASSERT_TRUE(read_form(form_with("6.5", sign_button("SIGN", "SIG")), other));
    // The engine is changed after the certificate list was fetched, and the same certificates[0]
    // is used again, so the new word must take effect for a certificate handed out earlier.
    c.certificates[0].signEndWord = 0x200;
    sigtest::configure(c);
    // The call returns 0 although nothing was signed. Callers must look at the status word or at
    // the signature, which has to be reset to null here since the variable still holds the pointer
    // from the first signing.
    ASSERT_EQ(ZFLSignForm(node(other, u"PAGE1.SIGN"), certificates[0], nullptr, &status, &signature), 0);
    EXPECT_EQ(status, 0x200u);
    EXPECT_EQ(signature, nullptr);
    EXPECT_EQ(node(other, u"PAGE1.SIG"), nullptr);
    VQSObject_ReleaseRefList(certificates, count);
    VQSObject_ReleaseRef(service);
}

// Every registered factory answers its data paths with either list left null (the other as
// the full answer has it, the count beside the null one 0), and each one's engine its hash
// algorithms' count alone: the frame hands a list left null on, and the engines took none.
TEST_F(SignatureServices, EveryFactoryAnswersWithEitherListLeftNull) {
    VQSObject manager = nullptr, *factories = nullptr;
    int32_t count = 0;
    ASSERT_EQ(SecurityManager_GetSingleton(&manager), 0);
    ASSERT_EQ(SecurityManager_GetSecurityEngineFactories(manager, &factories, &count), 0);
    EXPECT_GE(count, 4); // the X.509, Generic RSA, click-wrap and pad engines at least
    // Copies the list and then frees it, so a list may be passed in once only. The caller's
    // pointer is left dangling, because the lambda gets it by value. Null entries become a visible
    // text, as a string cannot be built from a null pointer.
    const auto texts = [](TBWChar **list, int32_t n) {
        std::vector<std::u16string> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(list[i] ? list[i] : u"<null>");
        cp_freelistW(&list, n);
        return out;
    };
    for (int32_t f = 0; f < count; ++f) {
        TBWChar *name = nullptr;
        SecurityEngineFactory_GetNameW(factories[f], &name);
        const std::u16string factoryName = name ? name : u"";
        cp_freeW(name);
        SCOPED_TRACE(std::string(factoryName.begin(), factoryName.end()));
        for (uint32_t which : {0u, 1u, 2u, 3u, 4u, 0x10001u, 0x20001u}) {
            SCOPED_TRACE(which);
            TBWChar **paths = nullptr, **descriptions = nullptr;
            int32_t np = 0, nd = 0;
            // The status is recorded, not required to be 0: a factory may refuse some of these
            // values. What counts is that the calls with a null list give the same status.
            const int32_t full = SecurityEngineFactory_GetDataPathInfoW(factories[f], which, &paths, &np, &descriptions, &nd);
            const std::vector<std::u16string> allPaths = texts(paths, np), allTexts = texts(descriptions, nd);
            clear_errors();
            paths = descriptions = nullptr;
            // Starting at 7 shows that both counts are written. This holds for a refused request
            // too: the expected vector is then empty, so the count must come back as 0.
            np = nd = 7;
            EXPECT_EQ(SecurityEngineFactory_GetDataPathInfoW(factories[f], which, &paths, &np, nullptr, &nd), full);
            EXPECT_EQ(nd, 0);
            EXPECT_EQ(texts(paths, np), full == 0 ? allPaths : std::vector<std::u16string>{});
            np = nd = 7;
            EXPECT_EQ(SecurityEngineFactory_GetDataPathInfoW(factories[f], which, nullptr, &np, &descriptions, &nd), full);
            EXPECT_EQ(np, 0);
            EXPECT_EQ(texts(descriptions, nd), full == 0 ? allTexts : std::vector<std::u16string>{});
            // With no place for any result the status must still be the same.
            EXPECT_EQ(SecurityEngineFactory_GetDataPathInfoW(factories[f], which, nullptr, nullptr, nullptr, nullptr),
                      full);
            clear_errors();
        }
        VQSObject engine = nullptr;
        // A factory whose engine cannot be obtained is skipped for the hash part, and its errors
        // are dropped so the next round starts with an empty list.
        if (SecurityManager_GetSecurityEngineW(manager, factoryName.c_str(), nullptr, &engine) != 0 || !engine) {
            clear_errors();
            continue;
        }
        TBWChar **names = nullptr;
        int32_t n = 0;
        const int32_t listed = SecurityEngine_GetHashAlgorithmsW(engine, &names, &n);
        cp_freelistW(&names, n);
        int32_t alone = 7;
        // Without a list the status must match the full call, and the count must go from 7 to 0,
        // however many names the full call gave.
        EXPECT_EQ(SecurityEngine_GetHashAlgorithmsW(engine, nullptr, &alone), listed);
        EXPECT_EQ(alone, 0);
        VQSObject_ReleaseRef(engine);
        clear_errors();
    }
    VQSObject_ReleaseRefList(factories, count);
    VQSObject_ReleaseRef(manager);
}

TEST_F(SignatureServices, ArgumentChecks) {
    // 107 is the status with which the calls in this test refuse an argument.
    EXPECT_EQ(ds::cleanup_parameters(nullptr), 107);
    Form form;
    ASSERT_TRUE(read_form(form_with("6.5", sign_button("SIGN", "SIG"), "<signature sid=\"SIG\"/>"), form));
    EXPECT_EQ(ds::destroy_signature_item(node(form, u"PAGE1.SIG"), 1), 107);
    VQSObject signature = nullptr;
    // Refused because there is no button node to start from.
    EXPECT_EQ(ds::parse_sign_format_string(nullptr, ds::kOpVerify, u"application/vnd.xfdl", nullptr, nullptr, nullptr,
                                           &signature, 0),
              107);
    TBFormGlobals table{};
    // On a table without entries, index -1 counts as nothing to clear and succeeds, while 3 lies
    // outside the table and is refused.
    EXPECT_EQ(ds::clear_signature_entry(&table, -1), 0);
    EXPECT_EQ(ds::clear_signature_entry(&table, 3), 107);
    // Without an engine and with a report location the search registers 13590 and
    // succeeds with no engine.
    clear_errors();
    VQSObject engine = nullptr;
    EXPECT_EQ(ds::parse_sign_format_string(node(form, u"PAGE1.SIGN"), ds::kOpSign,
                                           u"application/vnd.xfdl; engine=\"Missing\"", nullptr, &engine, nullptr,
                                           nullptr, 2048),
              0);
    EXPECT_EQ(engine, nullptr);
    const auto errors = thread_errors();
    // 2048 is the location passed as the last argument above; the error must be registered under
    // it, and its text must name the engine that was asked for.
    const ErrorRec *e = find_error(errors, 13590, 2048);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->text.find(u"Missing"), std::u16string::npos);
}

} // namespace

// The program has its own main so that the started system is registered as a global environment
// before the tests run. GoogleTest takes ownership of the environment object, so it is not deleted
// here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
