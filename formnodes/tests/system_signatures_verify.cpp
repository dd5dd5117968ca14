// Verification, approval, removal and the list services of the signature layer, with the
// test engine (its signature is the SHA-256 digest of the signed bytes; its status words
// can be forced). Each behaviour is one table or one case of the layer's edge lists.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>

#include "Document.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "signatures/lists.h"
#include "signatures/signatures.h"
#include "signatures/verify.h"
#include "support/test_engine.h"

using namespace nctest;
namespace ds = tb::nodecompat::digisign;

namespace {

// Some tests look for an error together with this number, which shows that it was reported under
// the caller's location and not under one of the layer's own.
constexpr int32_t kLoc = 2171; // the report location the tests hand in

// The further items come after BUTTON1. Tests can therefore search for the first end of a button
// in the text and insert options there, knowing that they land in BUTTON1. Both arguments go in as
// markup without escaping, and the format applies to BUTTON1 only.
std::string form_text(const std::string &extraItems = "", const std::string &signformat =
                                                              "application/vnd.xfdl;engine=\"TestEngine\"") {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" + kXfdl65 + "\">\n"
           "   <globalpage sid=\"global\"><global sid=\"global\"><formid><title>T</title></formid></global>"
           "</globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"><label>Page 1</label></global>\n"
           "      <field sid=\"NAME\"><value>Ada</value></field>\n"
           "      <button sid=\"BUTTON1\"><type>signature</type><signature>SIG1</signature>"
           "<signformat>" + signformat + "</signformat>"
           "<itemlocation><ae><ae>extent</ae><ae>4</ae><ae>100</ae></ae></itemlocation></button>\n" +
           extraItems +
           "   </page>\n"
           "</XFDL>\n";
}

// Gives null when no element has the sid, which the tests use to see that an item is gone. The
// reference to the element is released here; the form node is handed on and the callers do not
// release it.
VQSObject node_of(VQSObject root, const char16_t *sid) {
    VQSObject element = element_by_sid(root, sid);
    VQSObject node = nullptr;
    if (element) {
        OMUtils_ConvertToFormNodeP(element, &node);
        VQSObject_ReleaseRef(element);
    }
    return node;
}

// A started test engine for one test.
struct Engine {
    // Kept so that a test can copy the settings it signed with, change one word and hand the copy
    // to configure(). The signature is then a good one and the changed word alone decides the
    // outcome.
    sigtest::TestEngineConfig config;
    // The change is made before the installation, so the engine never runs with other settings
    // than the ones the test asked for.
    explicit Engine(std::function<void(sigtest::TestEngineConfig &)> change = nullptr) {
        if (change) change(config);
        EXPECT_EQ(sigtest::install(config), 0);
    }
    // Leaving the scope takes the engine out again, also when an ASSERT ends the test early. One
    // test uses an inner scope to go on without an engine.
    ~Engine() { sigtest::uninstall(); }
};

// Signs the button with the engine's first certificate; the signature's status word.
uint32_t sign(Form &form, const char16_t *button) {
    VQSObject b = node_of(form.root, button);
    EXPECT_NE(b, nullptr);
    uint32_t status = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    // Asks the engine named by the button for its certificates. The list comes with references,
    // which are released together once the signing is done.
    EXPECT_EQ(ds::get_certificate_list(b, nullptr, &status, &certs, &n, kLoc), 0);
    if (n < 1) {
        ADD_FAILURE() << "no certificate to sign with";
        // No test expects this value, so the caller's comparison with 0 fails too. Going on would
        // read the first entry of an empty list.
        return 0xFFFFFFFF;
    }
    VQSObject signature = nullptr;
    EXPECT_EQ(ZFLSignForm(b, certs[0], nullptr, &status, &signature), 0);
    VQSObject_ReleaseRefListW(certs, n);
    if (signature) VQSObject_ReleaseRef(signature);
    return status;
}

// Changes a value in the DOM behind the form nodes (a signature lock does not stop it);
// the change may give the root element a new form node.
int32_t change_value(Form &form, const char16_t *sid, const char16_t *text) {
    int32_t st = set_value(form.root, sid, text);
    // The old form node may no longer be the one of the root, so form.node is fetched again. A
    // test that went on with the old one could ask a node that is no longer part of the form.
    OMUtils_ConvertToFormNodeP(form.root, &form.node);
    return st;
}

// The form as written (through a temporary file); empty when it was not written.
std::string written(Form &form) {
    char path[] = "/tmp/nctest_signed_XXXXXX";
    // The call creates the file as well as the name. Only the name is needed, because the form is
    // written by path, so the descriptor is closed at once.
    int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    // The result is kept until the file has been read and removed, so a failed write leaves no
    // file behind. The half-written bytes are then dropped in favour of an empty string.
    bool ok = ZFLWriteForm(form.node, path, nullptr, 0) == 0;
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(path);
    return ok ? bytes : std::string();
}

// The form as written, read again into `again`.
bool reread(Form &form, Form &again) {
    const std::string bytes = written(form);
    // An empty text means that the form was not written; the reader is not called then and `again`
    // stays as it was.
    return !bytes.empty() && read_form(bytes, again);
}

// Two signature buttons: the first signs the fields only and does not lock.
std::string lock_off_pair() {
    // The format for the second button is part of its text, while the second argument, with the
    // lock turned off, goes to the first.
    std::string text = form_text("      <button sid=\"BUTTON2\"><type>signature</type><signature>SIG2</signature>"
                                 "<signformat>application/vnd.xfdl;engine=\"TestEngine\"</signformat></button>\n",
                                 "application/vnd.xfdl;lock=\"off\";engine=\"TestEngine\"");
    // The first end of a button is that of BUTTON1, so the filter that keeps only fields applies
    // to its signature. BUTTON2 gets no filter and covers the rest as well, the first signature
    // included.
    text.insert(text.find("</button>"), "<signitems><f>keep</f><t>field</t></signitems>");
    return text;
}

// The start values are ones that no test expects, so an output the call forgot to write shows up
// as a failure.
struct Verified {
    int32_t result = -1;
    uint32_t state = 99;
    int16_t message = -7;
};

// The two options take 0 for yes and -1 for no, so by default nothing is reported. A state that is
// already known may be given without a new check. Tests that change something and need a fresh
// answer call verify_and_lock with kVerifyAfresh or clear SIG_STATE_KNOWN in the table.
Verified verify(Form &form, const char16_t *item, int16_t report = -1, int16_t lock = -1) {
    Verified v;
    VQSObject i = node_of(form.root, item);
    v.result = ds::verify_signature_and_lock(form.node, i, report, lock, &v.state, &v.message, kLoc);
    return v;
}

std::string literal(Form &form, const char16_t *sid, int16_t code) {
    VQSObject n = node_of(form.root, sid);
    TBWChar *kept = nullptr;
    // A missing node, a failed call and a missing option all give a marker text. Unlike an empty
    // string it cannot be mistaken for an option that is there but empty.
    if (!n || ZFLGetLiteralByRefW(n, nullptr, code, &kept) != 0 || !kept) return "<none>";
    return narrow(kept);
}

// A word may have several bits, and the place in the table decides, not the size of the bit.
// 0x28000 is 0x20000 with 0x8000 and gives 13590, the message of the smaller bit, and not 1240.
// 0x18 gives 13552 although 0x10 alone gives 13553.
TEST(SignatureVerification, StatusWordsGiveTheirMessagesInTableOrder) {
    struct Case {
        uint32_t status;
        int16_t message;
    } cases[] = {{0, 0},          {0x1, 13527},     {0x18, 13552},  {0x10, 13553},     {0x8000, 13590},
                 {0x28000, 13590}, {0x20000, 1240}, {0x10000, 859}, {0x4000000, 3467}, {0x80 | 0x40, 13531}};
    for (const Case &c : cases) EXPECT_EQ(ds::message_for_status(c.status), c.message) << std::hex << c.status;
}

TEST(SignatureVerification, ASignedFormVerifiesAndAChangedValueDoesNot) {
    Engine engine;
    Form form;
    ASSERT_TRUE(read_form(form_text(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    Verified v = verify(form, u"SIG1");
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.state, 0u);
    EXPECT_EQ(v.message, 0);
    // The bytes the engine verified are the bytes it signed.
    EXPECT_EQ(sigtest::last_verified_bytes(), sigtest::last_signed_bytes());
    // After signing, the button's option 0x4046 shows the name of the certificate that signed. The
    // same option is what later turns into "INVALID".
    EXPECT_EQ(literal(form, u"BUTTON1", 0x4046), narrow(sigtest::legacy_name(engine.config.certificates[0]).c_str()));

    // The change goes through the document and past the lock, as an edit outside the form
    // functions would. The stored signature stays as it is and no longer fits the value.
    ASSERT_EQ(change_value(form, u"NAME", u"Bob"), 0);
    VQSObject item = node_of(form.root, u"SIG1");
    uint32_t state = 99;
    int16_t message = 0;
    // The flag asks for a new check; the state 0 found above is already stored and would not show
    // the change.
    ASSERT_EQ(ds::verify_and_lock(form.node, item, ds::kVerifyAfresh, &state, &message, nullptr, nullptr, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(message, 13527);
    // The verification also writes to the form: the signer's name on the button is replaced, so a
    // reader of the form does not go on seeing a name for content that was changed.
    EXPECT_EQ(literal(form, u"BUTTON1", 0x4046), "INVALID");
}

TEST(SignatureVerification, AnItemWithoutSignatureBytesReadsInvalidWith13526) {
    Engine engine;
    Form form;
    // The item is linked with BUTTON1 in both directions but its data is empty. There is nothing
    // to hand to an engine, and the result is invalid (state 1) and not merely unverifiable.
    ASSERT_TRUE(read_form(form_text("      <signature sid=\"SIG1\"><signature>BUTTON1</signature>"
                                    "<mimedata></mimedata></signature>\n"),
                          form));
    Verified v = verify(form, u"SIG1");
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.state, 1u);
    EXPECT_EQ(v.message, 13526);
    TBFormGlobals *table = nullptr;
    // Starts at 0, which would be a real entry, so the -1 must come from the call. The call itself
    // succeeds: an item without an entry is an answer and not an error.
    int32_t index = 0;
    ASSERT_EQ(ds::get_sig_info(node_of(form.root, u"SIG1"), nullptr, &table, &index), 0);
    EXPECT_EQ(index, -1) << "the item's entry is emptied";
}

TEST(SignatureVerification, ForcedStatusWordsAreReportedOnlyWhenAsked) {
    struct Case {
        uint32_t word;
        int16_t report;
        int16_t message;
        // The messages expected in the error list, in order. The output holds one message only,
        // while the report may hold several: 0x18 gives 13552 as output, but 13552 and then 13553
        // as reports.
        std::vector<int32_t> reported;
    } cases[] = {
        {0x18, 0, 13552, {13552, 13553}},
        {0x18, -1, 13552, {}},
        {0x20000, 0, 1240, {}}, // quiet: an output only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        Engine engine;
        Form form;
        ASSERT_TRUE(read_form(form_text(), form));
        ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
        // The signing was done with the word at 0. Only the verification sees the changed
        // settings, so the signed bytes still match and the forced word is the sole reason for the
        // result.
        sigtest::TestEngineConfig changed = engine.config;
        changed.verifyWord = c.word;
        sigtest::configure(changed);
        VQSObject item = node_of(form.root, u"SIG1");
        uint32_t state = 99;
        int16_t message = 0;
        clear_errors();
        // The column report uses 0 for yes, as the layer's own options do, and is turned into the
        // flag here.
        uint32_t flags = ds::kVerifyAfresh | (c.report == 0 ? ds::kVerifyReport : 0u);
        ASSERT_EQ(ds::verify_and_lock(form.node, item, flags, &state, &message, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(message, c.message);
        std::vector<int32_t> got;
        // Only errors from the place that reports status words are counted. Others that come up on
        // the way would make the comparison of the lists depend on unrelated calls.
        for (const ErrorRec &r : thread_errors())
            if (r.location == ds::kLocVerifyAndLock) got.push_back(r.message);
        EXPECT_EQ(got, c.reported);
    }
}

TEST(SignatureVerification, WithoutAnEngineTheStatusIs8000AndQuiet) {
    Form form, again;
    {
        // The inner scope ends the life of the engine while the form lives on.
        Engine engine;
        ASSERT_TRUE(read_form(form_text(), form));
        ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    }
    // The engine is gone: the signature read from the stored bytes cannot be checked.
    ASSERT_TRUE(reread(form, again));
    clear_errors();
    VQSObject item = node_of(again.root, u"SIG1");
    uint32_t state = 99;
    int16_t message = 0;
    // Reporting is asked for, so the missing 13590 in the list below is due to the status being a
    // quiet one and not to the flag being off. The message is still given as output.
    ASSERT_EQ(ds::verify_and_lock(again.node, item, ds::kVerifyAfresh | ds::kVerifyReport, &state, &message, nullptr,
                                  nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(message, 13590);
    // Without an engine nobody has compared the bytes, so the signature must not read as valid.
    EXPECT_NE(state, 0u);
    for (const ErrorRec &r : thread_errors()) EXPECT_NE(r.message, 13590);
}

// The form as written, with `from` replaced by `to` (once), read again into `again`.
bool reread_changed(Form &form, const std::string &from, const std::string &to, Form &again) {
    char path[] = "/tmp/nctest_signed_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    bool ok = ZFLWriteForm(form.node, path, nullptr, 0) == 0;
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(path);
    // Takes the first place where the text occurs, so the caller has to pass one that is found
    // nowhere earlier in the file.
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from << " is not in\n" << bytes;
    // The position is checked again after the EXPECT, which only records the failure; replacing at
    // a position that was not found would throw.
    if (!ok || at == std::string::npos) return false;
    bytes.replace(at, from.size(), to);
    return read_form(bytes, again);
}

// A signature leaves out the XFDL option "excludedmetadata" (of any XFDL version) and
// covers an option of that name in any other namespace like any other option.
TEST(SignatureVerification, OnlyTheXfdlExcludedMetadataIsLeftOutOfTheSignature) {
    Engine engine;
    std::string text = form_text();
    const std::string field = "<field sid=\"NAME\"><value>Ada</value>";
    ASSERT_NE(text.find(field), std::string::npos);
    // The four options go into the signed field and differ in their namespace alone: the form's
    // own XFDL version, an older one bound to a prefix, an address that starts like an XFDL one
    // but ends in no version, and a foreign one.
    text.insert(text.find(field) + field.size(),
                "<excludedmetadata>xfdl-1</excludedmetadata>"
                "<x60:excludedmetadata xmlns:x60=\"http://www.tamberly.example/XFDL/6.0\">old-1</x60:excludedmetadata>"
                "<custom:excludedmetadata xmlns:custom=\"http://www.tamberly.example/XFDL/Custom\">custom-1"
                "</custom:excludedmetadata>"
                "<excludedmetadata xmlns=\"urn:other\">other-1</excludedmetadata>");
    Form form;
    ASSERT_TRUE(read_form(text, form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    struct Case {
        const char *from, *to;
        uint32_t state;
    } cases[] = {{"xfdl-1", "xfdl-2", 0}, {"old-1", "old-2", 0}, {"custom-1", "custom-2", 1}, {"other-1", "other-2", 1}};
    // Each round changes one option in a fresh copy of the same signed form. State 0 means that
    // the option was not covered, state 1 that it was; the options whose changes must not matter
    // are the two with an XFDL version.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        Form again;
        ASSERT_TRUE(reread_changed(form, c.from, c.to, again));
        EXPECT_EQ(verify(again, u"SIG1").state, c.state);
    }
}

// Signed content that another document could share its signed bytes with (here an
// attribute value with an edge space, which the writers trim) proves nothing about this
// document: the signature reads unverifiable (state 2, message 859), never valid.
TEST(SignatureVerification, ContentThatSharesItsSignedBytesIsUnverifiable) {
    Engine engine;
    std::string text = form_text();
    const std::string field = "<field sid=\"NAME\"";
    ASSERT_NE(text.find(field), std::string::npos);
    // The attribute is added before the signing and is therefore covered. The cases below change
    // it in the written form.
    text.insert(text.find(field) + field.size(),
                " xmlns:custom=\"http://www.tamberly.example/XFDL/Custom\" custom:note=\"v\"");
    Form form;
    ASSERT_TRUE(read_form(text, form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    // With the edge space trimmed, the second case has the very bytes that were signed, so
    // comparing them alone would call it valid. The third has other bytes and is just a changed
    // value, which gives state 1 with 13527.
    struct Case {
        const char *to;
        uint32_t state;
        int16_t message;
    } cases[] = {{"custom:note=\"v\"", 0, 0}, {"custom:note=\" v\"", 2, 859}, {"custom:note=\"w\"", 1, 13527}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        Form again;
        ASSERT_TRUE(reread_changed(form, "custom:note=\"v\"", c.to, again));
        // The read verified it already; a fresh check gives the same state and its message.
        EXPECT_EQ(verify(again, u"SIG1").state, c.state);
        uint32_t state = 99;
        int16_t message = -7;
        ASSERT_EQ(ds::verify_and_lock(again.node, node_of(again.root, u"SIG1"), ds::kVerifyAfresh, &state, &message,
                                      nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(message, c.message);
    }
}

TEST(SignatureVerification, ASignerThatIsNotTheCertificatesNameReadsTampered) {
    Engine engine;
    Form form, again;
    ASSERT_TRUE(read_form(form_text(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    // The signature now names a certificate whose name is not the "signer" the item
    // shows: the item reads as tampered with even though the signed bytes match.
    sigtest::TestEngineConfig changed = engine.config;
    // The name is changed after the signing but before the form is read again. The item still
    // shows the old signer, while the certificate found with the signature now has another name.
    changed.certificates[0].commonName = u"Mallory";
    sigtest::configure(changed);
    ASSERT_TRUE(reread(form, again));
    // The read verified it: the button shows "INVALID" (which changes what the signature
    // covers, so a later check also finds the bytes changed).
    EXPECT_EQ(literal(again, u"BUTTON1", 0x4046), "INVALID");
    VQSObject item = node_of(again.root, u"SIG1");
    uint32_t state = 99;
    int16_t message = 0;
    clear_errors();
    ASSERT_EQ(ds::verify_and_lock(again.node, item, ds::kVerifyAfresh | ds::kVerifyReport, &state, &message, nullptr,
                                  nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(state, 1u);
    // The error list is searched for 13529 and the single message output is not checked, because
    // the changed button gives this check a second reason to fail.
    EXPECT_NE(find_error(thread_errors(), 13529, ds::kLocVerifyAndLock), nullptr);
}

// The counterpart to the test before it: the same steps with the certificate left alone. It shows
// that writing and reading the form do not themselves change the signed bytes or the signer.
TEST(SignatureVerification, TheCertificatesOwnNameReadsValidAfterAReread) {
    Engine engine;
    Form form, again;
    ASSERT_TRUE(read_form(form_text(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    ASSERT_TRUE(reread(form, again));
    uint32_t state = 99;
    int16_t message = 0;
    ASSERT_EQ(ds::verify_and_lock(again.node, node_of(again.root, u"SIG1"), ds::kVerifyAfresh, &state, &message,
                                  nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(message, 0);
}

TEST(SignatureVerification, AVerificationThatFailsPartWayLeavesNotYetVerified) {
    Engine engine;
    Form form;
    ASSERT_TRUE(read_form(form_text(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    // The entry has to be valid first; otherwise the last check would pass without showing that an
    // earlier state was dropped.
    ASSERT_EQ(verify(form, u"SIG1").state, 0u);
    sigtest::TestEngineConfig changed = engine.config;
    changed.verifyStartWord = 0xFFFFFFFF; // the engine's start fails
    sigtest::configure(changed);
    VQSObject item = node_of(form.root, u"SIG1");
    uint32_t state = 99;
    int16_t message = 0;
    // The return value is left aside, as the test is only about what the outputs and the table say
    // after the broken-off check.
    ds::verify_and_lock(form.node, item, ds::kVerifyAfresh, &state, &message, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(state, 0u);
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ds::get_sig_info(item, nullptr, &table, &index), 0);
    ASSERT_GE(index, 0);
    // Later calls may use the stored state without a new check. If it stayed 0, a verification
    // that never finished would count as a passed one.
    EXPECT_NE(table->signatures[index].state, 0u) << "an earlier valid state is not kept";
}

// State 16 depends on another entry. SIG1 signed the value "Ada" and no longer matches "Bob", but
// SIG2 was made afterwards, covers SIG1 and the new value, and so vouches for the form as it then
// was.
TEST(SignatureVerification, ALaterSignatureApprovesALockOffOneUntilItIsDeleted) {
    Engine engine;
    Form form;
    ASSERT_TRUE(read_form(lock_off_pair(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    // A non-locking signature lets the field change; the later signature covers it all.
    ASSERT_EQ(change_value(form, u"NAME", u"Bob"), 0);
    ASSERT_EQ(sign(form, u"BUTTON2"), 0u);
    Verified first = verify(form, u"SIG1");
    EXPECT_EQ(first.state, 16u) << "valid by approval";
    // Taking out the approver also has to rate again what it approved. SIG1 then stands on its
    // own, falls from 16 to 1, and its button shows "INVALID" instead of a name.
    ASSERT_EQ(ds::delete_signature(form.node, node_of(form.root, u"SIG2"), kLoc), 0);
    EXPECT_EQ(node_of(form.root, u"SIG2"), nullptr);
    Verified after = verify(form, u"SIG1");
    EXPECT_EQ(after.state, 1u);
    EXPECT_EQ(literal(form, u"BUTTON1", 0x4046), "INVALID");
}

TEST(SignatureVerification, DeletingAnApproverThatCannotRateItsDependantChangesNothing) {
    Engine engine;
    Form form;
    ASSERT_TRUE(read_form(lock_off_pair(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    // A non-locking signature lets the field change; the later signature covers it all.
    ASSERT_EQ(change_value(form, u"NAME", u"Bob"), 0);
    ASSERT_EQ(sign(form, u"BUTTON2"), 0u);
    ASSERT_EQ(verify(form, u"SIG1").state, 16u);
    TBFormGlobals *table = nullptr;
    int32_t first = -1, second = -1;
    ASSERT_EQ(ds::get_sig_info(node_of(form.root, u"SIG1"), nullptr, &table, &first), 0);
    ASSERT_EQ(ds::get_sig_info(node_of(form.root, u"SIG2"), nullptr, &table, &second), 0);
    // The approver is kept as an index into the table and not as a pointer, so deleting an entry
    // without updating those that name it would leave them pointing at an empty or reused place.
    ASSERT_EQ(table->signatures[first].approver, second);
    // The approved entry has lost its signature object: it could not be rated again.
    VQSObject kept = table->signatures[first].signature;
    // Set directly in the table, past the functions of the layer, to bring about a failure in the
    // middle of the deletion. The object is kept in a local variable meanwhile.
    table->signatures[first].signature = nullptr;
    clear_errors();
    EXPECT_EQ(ds::delete_signature(form.node, node_of(form.root, u"SIG2"), kLoc), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    // The call gave -1, so the form must be as before: the item is still there, its entry still
    // has its reference and the approval still stands. A deletion that failed half-way would leave
    // SIG1 approved by nothing.
    EXPECT_NE(node_of(form.root, u"SIG2"), nullptr);
    EXPECT_NE(table->signatures[second].reference, nullptr);
    EXPECT_EQ(table->signatures[first].approver, second);
    // The entry gets its object back before the form goes, so that the table is whole again at the
    // end of the test.
    table->signatures[first].signature = kept;
}

TEST(SignatureVerification, HMACChecksAskForACertificateFromACertificateStore) {
    // The two values decide whether the certificate is accepted for a check with a plain secret.
    // With 0 the check is refused with 1669 and the message output is -1; with 1 it is carried out
    // and gives 0 for both outputs.
    for (uint32_t factoryStatus : {0u, 1u}) {
        SCOPED_TRACE(factoryStatus);
        Engine engine([&](sigtest::TestEngineConfig &c) { c.factoryStatus = factoryStatus; });
        Form form;
        ASSERT_TRUE(read_form(form_text(), form));
        ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
        VQSObject *certs = nullptr;
        int32_t n = 0;
        uint32_t word = 0;
        // The button's engine supplies a certificate to pass in. It is held through both checks
        // and released at the end of each round.
        ASSERT_EQ(ds::get_certificate_list(node_of(form.root, u"BUTTON1"), nullptr, &word, &certs, &n, kLoc), 0);
        ASSERT_GE(n, 1);
        VQSObject item = node_of(form.root, u"SIG1");
        uint32_t indicator = 7;
        int16_t message = 0;
        clear_errors();
        int32_t st = ds::validate_hmac_with_secret(item, u"s3cret", certs[0], &indicator, &message, kLoc);
        if (factoryStatus == 0) {
            EXPECT_EQ(st, -1);
            EXPECT_NE(find_error(thread_errors(), 1669, kLoc), nullptr);
            EXPECT_EQ(message, -1);
        } else {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(indicator, 0u);
            EXPECT_EQ(message, 0) << "the test engine verifies the bytes whatever the secret";
        }
        // The hashed secret is not asked about its certificate's store.
        const uint8_t hashed[] = {1, 2, 3, 4};
        // Expected to succeed for both values of the factory status, which is the difference from
        // the call with the plain secret.
        EXPECT_EQ(ds::validate_hmac_with_hashed_secret(item, hashed, 4, certs[0], &indicator, &message, kLoc), 0);
        VQSObject_ReleaseRefListW(certs, n);
    }
}

// The summary is one number for the whole form: 0 when all is well, -1 for invalid, -2 for
// unverifiable and -3 for not authenticated. Each round has a single signature, so the number
// stands for that one.
TEST(SignatureVerification, AllSignaturesSummary) {
    struct Case {
        const char *what;
        uint32_t verifyWord;
        bool change;
        int16_t summary;
    } cases[] = {
        {"valid", 0, false, 0},
        {"changed", 0, true, -1},
        {"unverifiable", 0x10000, false, -2},
        {"not authenticated", 0x20000, false, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        Form form;
        ASSERT_TRUE(read_form(form_text(), form));
        ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
        sigtest::TestEngineConfig changed = engine.config;
        changed.verifyWord = c.verifyWord;
        sigtest::configure(changed);
        if (c.change) {
            ASSERT_EQ(change_value(form, u"NAME", u"Bob"), 0);
        }
        TBFormGlobals *table = nullptr;
        ASSERT_EQ(ds::get_sig_info(form.node, nullptr, &table, nullptr), 0);
        // Clearing the flag makes the call below check each entry again. With the state from the
        // signing still taken as known, neither the forced word nor the changed value would reach
        // the summary.
        for (int32_t i = 0; i < table->signatureCount; ++i) table->signatures[i].flags &= ~SIG_STATE_KNOWN;
        int16_t summary = 99;
        ASSERT_EQ(ds::verify_all_signatures_and_lock(form.node, -1, -1, &summary, kLoc), 0);
        EXPECT_EQ(summary, c.summary);
    }
    Form form;
    ASSERT_TRUE(read_form(form_text(), form));
    int16_t summary = 0;
    clear_errors();
    // The option takes 0 or -1; the value 1 is refused with 107. The form has no signature, so the
    // error comes from the argument and not from a check.
    EXPECT_EQ(ds::verify_all_signatures_and_lock(form.node, 1, -1, &summary, kLoc), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
}

TEST(SignatureVerification, ARemovedItemIsDroppedFromTheSummary) {
    Engine engine;
    Form form;
    ASSERT_TRUE(read_form(form_text(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    VQSObject item = element_by_sid(form.root, u"SIG1");
    ASSERT_NE(item, nullptr);
    VQSObject parent = nullptr, removed = nullptr;
    Node_GetParentNode(item, &parent);
    // The item is taken out through the document and not with delete_signature, so the table is
    // not updated by the function made for that. The item and the returned node each have a
    // reference to release.
    Node_RemoveChild(parent, item, &removed);
    VQSObject_ReleaseRef(item);
    if (removed) VQSObject_ReleaseRef(removed);
    VQSObject_ReleaseRef(parent);
    int16_t summary = 99;
    ASSERT_EQ(ds::verify_all_signatures_and_lock(form.node, -1, -1, &summary, kLoc), 0);
    // The summary is 0 because no signature is left that could be bad; a removed item is not
    // counted as a broken one.
    EXPECT_EQ(summary, 0);
    TBFormGlobals *table = nullptr;
    ASSERT_EQ(ds::get_sig_info(form.node, nullptr, &table, nullptr), 0);
    // An entry without a reference is an empty one. The loop allows for the count staying as it
    // was: what matters is that no entry still refers to the removed item.
    for (int32_t i = 0; i < table->signatureCount; ++i) EXPECT_EQ(table->signatures[i].reference, nullptr);
}

// A signed form whose signature item lost its data (and a signed value changed) is not
// taken for a signed one: every check of all signatures rates it invalid, the item verifies
// invalid with 13526, and the button no longer names the signer.
TEST(SignatureVerification, AnItemStrippedOfItsDataIsABrokenSignature) {
    Engine engine;
    Form form;
    ASSERT_TRUE(read_form(form_text(), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    std::string text = written(form);
    const size_t from = text.find("<mimedata"), to = text.find("</mimedata>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // Cuts from the start of the opening tag to the end of the closing one, so the whole option is
    // gone. The item itself stays, and with it the claim that the form was signed.
    text.erase(from, to + std::strlen("</mimedata>") - from);
    // The length 18 is that of the whole element: 7 for the opening tag, 3 for the value and 8 for
    // the closing tag. The new text is as long as the old.
    text.replace(text.find("<value>Ada</value>"), 18, "<value>Bob</value>");
    Form stripped;
    ASSERT_TRUE(read_form(text, stripped));
    // The second round meets the state that the first one left in the table. It has to give the
    // same answer, so a broken item is not forgotten once it has been rated.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int16_t summary = 99;
        ASSERT_EQ(ds::verify_all_signatures_and_lock(stripped.node, -1, -1, &summary, kLoc), 0);
        EXPECT_EQ(summary, -1);
        EXPECT_EQ(literal(stripped, u"BUTTON1", 0x4046), "INVALID");
        // Set back so that the value checked next must come from the other function, which gives
        // its own summary of the form.
        summary = 99;
        ASSERT_EQ(ZFLGetSignatureVerificationStatus(stripped.node, &summary), 0);
        EXPECT_EQ(summary, -1) << "the form's summary of its signatures";
    }
    Verified v = verify(stripped, u"SIG1");
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.state, 1u);
    EXPECT_EQ(v.message, 13526);
}

// A signed node renamed through the DOM keeps its signature's lock, whether Xerces-C
// renames the node in place (an element with a namespace) or replaces it with a new one (an
// element made without a namespace, renamed into one).
TEST(SignatureVerification, ARenamedLockedNodeStaysLocked) {
    struct Case {
        const char *what;
        bool plainElement; // a child of NAME made without a namespace is renamed, else NAME
    } cases[] = {{"kept by Xerces-C", false}, {"made anew by Xerces-C", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        Form form;
        ASSERT_TRUE(read_form(form_text(), form));
        VQSObject name = element_by_sid(form.root, u"NAME"), document = nullptr, target = nullptr;
        ASSERT_NE(name, nullptr);
        ASSERT_EQ(Node_GetOwnerDocument(name, &document), 0);
        if (c.plainElement) {
            VQSObject made = nullptr;
            ASSERT_EQ(Document_CreateElementW(document, u"note", &made), 0);
            // The element is added before the signing, so the signature covers and locks it like
            // the rest of the field. One added afterwards would have no lock to keep.
            ASSERT_EQ(Node_AppendChild(name, made, &target), 0);
            VQSObject_ReleaseRef(made);
        } else {
            target = name;
            // The target is the same node as name here, so it gets a reference of its own. The
            // releases at the end are then right for both cases.
            VQSObject_AddRef(name);
        }
        ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
        int16_t before = 0;
        ASSERT_EQ(Node_GetSigLockCount(target, &before), 0);
        ASSERT_GE(before, 1) << "the signature locks the node";
        // NAME keeps its namespace and name; the plain element gets a namespace.
        TBWChar *ns = nullptr;
        ASSERT_EQ(Node_GetNamespaceURIW(name, &ns), 0);
        const std::u16string xfdl = ns ? ns : u"";
        cp_freeW(ns);
        VQSObject renamed = nullptr;
        // The field is renamed to the name and namespace it already has, which Xerces-C does in
        // place. The plain element moves into a namespace, which it does by putting a new node in
        // its place; the lock has to be carried over to that node.
        ASSERT_EQ(c.plainElement ? Document_RenameNodeW(document, target, u"urn:example:notes", u"n:note", &renamed)
                                 : Document_RenameNodeW(document, target, xfdl.c_str(), u"field", &renamed),
                  0);
        ASSERT_NE(renamed, nullptr);
        TBWChar *shown = nullptr;
        ASSERT_EQ(Node_GetNodeNameW(renamed, &shown), 0);
        EXPECT_EQ(narrow(shown), c.plainElement ? "n:note" : "field") << "the answer is the renamed node";
        cp_freeW(shown);
        int16_t after = 0;
        EXPECT_EQ(Node_GetSigLockCount(renamed, &after), 0);
        // The count is compared with the one before, not with a fixed number: a renaming may
        // neither lose a lock nor add one.
        EXPECT_EQ(after, before);
        int32_t locked = -1;
        EXPECT_EQ(Node_CheckSignatureStatus(renamed, 0u, nullptr, 0, &locked), 0);
        // The count alone does not tell whether a lock is in force, so the status is asked for as
        // well; 0 is the answer yes.
        EXPECT_EQ(locked, 0) << "the active lock still holds";
        // The locked node refuses to go.
        VQSObject renamedNode = nullptr;
        // The form node is taken from the renamed node and not from the target, which may have
        // been replaced and be outside the form by now.
        ASSERT_EQ(OMUtils_ConvertToFormNodeP(renamed, &renamedNode), 0);
        clear_errors();
        EXPECT_EQ(ZFLDestroy(renamedNode), -1);
        EXPECT_NE(find_error(thread_errors(), 13549), nullptr);
        clear_errors();
        VQSObject_ReleaseRef(renamed);
        VQSObject_ReleaseRef(target);
        VQSObject_ReleaseRef(document);
        VQSObject_ReleaseRef(name);
    }
}

TEST(SignatureLists, IdentityFilterAndNameFilter) {
    Engine engine([](sigtest::TestEngineConfig &c) {
        // The third certificate has neither a common name nor an e-mail, so there is no name to
        // list it by. It is missing from every expected list, also from the one without a filter.
        c.certificates = {sigtest::TestCertificate{}, sigtest::TestCertificate{}, sigtest::TestCertificate{}};
        c.certificates[1].commonName = u"Bob Builder";
        c.certificates[1].email = u"bob@example.org";
        c.certificates[1].fullName = u"CN=Bob Builder, E=bob@example.org, O=Tests";
        c.certificates[2].commonName = u"";
        c.certificates[2].email = u"";
        c.certificates[2].fullName = u"O=Tests";
    });
    struct Case {
        const char *what;
        // Goes into BUTTON1 as markup. The filter is part of the button, while nameFilter is an
        // argument of the call; the cases try them one at a time.
        std::string details;
        const char16_t *nameFilter;
        int32_t result;
        // The expected names carry the engine's name in front, and the name filter is compared
        // with that full form: "TestEngine: B" finds the second certificate, though its own name
        // starts with B. In the filter of two pairs the asterisks stand for any text, and a
        // certificate has to match both pairs.
        std::vector<std::string> names;
    } cases[] = {
        {"every certificate with a name", "", nullptr, 0,
         {"TestEngine: Ada Lovelace, ada@example.org", "TestEngine: Bob Builder, bob@example.org"}},
        {"the prefix counts for the name filter", "", u"TestEngine: B", 0, {"TestEngine: Bob Builder, bob@example.org"}},
        {"two pairs: both must match", 
         "<signdetails><filteridentity><ae><ae>Subject: CN</ae><ae>*Love*</ae></ae>"
         "<ae><ae>Subject: E</ae><ae>ada@*</ae></ae></filteridentity></signdetails>",
         nullptr, 0, {"TestEngine: Ada Lovelace, ada@example.org"}},
        {"a pair of three arguments", 
         "<signdetails><filteridentity><ae><ae>Subject: CN</ae><ae>*</ae><ae>x</ae></ae></filteridentity>"
         "</signdetails>",
         nullptr, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = form_text();
        text.insert(text.find("</button>"), c.details);
        Form form;
        ASSERT_TRUE(read_form(text, form));
        VQSObject button = node_of(form.root, u"BUTTON1");
        char16_t **names = nullptr;
        int32_t n = 0;
        clear_errors();
        int32_t st = ds::get_identity_list(button, c.nameFilter, &names, &n, kLoc);
        // Every failure is turned into -1, since the table only tells success from failure; the
        // reason is checked through the error 3890.
        EXPECT_EQ(st == 0 ? 0 : -1, c.result);
        if (c.result != 0) {
            EXPECT_NE(find_error(thread_errors(), 3890), nullptr);
        }
        std::vector<std::string> got;
        for (int32_t i = 0; i < n; ++i) got.push_back(narrow(names[i]));
        if (names) cp_freelistW(&names, n);
        EXPECT_EQ(got, c.names);
    }
}

TEST(SignatureLists, AStoreStatusGivesAnEmptyListAndTheWord) {
    Engine engine([](sigtest::TestEngineConfig &c) { c.storeWord = 0x20; });
    Form form;
    ASSERT_TRUE(read_form(form_text(), form));
    uint32_t word = 0;
    // The outputs start with values that are plainly wrong, a pointer of 1 and a count of 5. The
    // call has to clear both even when the store gives no certificates, or a caller would walk
    // through a list that is not there.
    VQSObject *certs = reinterpret_cast<VQSObject *>(1);
    int32_t n = 5;
    ASSERT_EQ(ds::get_certificate_list(node_of(form.root, u"BUTTON1"), nullptr, &word, &certs, &n, kLoc), 0);
    EXPECT_EQ(word, 0x20u);
    EXPECT_EQ(certs, nullptr);
    EXPECT_EQ(n, 0);
    int16_t exists = 0;
    // A store that cannot be read is not an error for this call either. With no certificates to
    // compare, the answer is -1, the signer does not exist.
    ASSERT_EQ(ds::does_signer_exist(node_of(form.root, u"BUTTON1"), u"Ada", &exists, kLoc), 0);
    EXPECT_EQ(exists, -1);
}

TEST(SignatureLists, WithoutAnEngineTheListIsEmpty) {
    Form form;
    ASSERT_TRUE(read_form(form_text("", "application/vnd.xfdl;engine=\"NoSuchEngine\""), form));
    VQSObject *certs = nullptr;
    int32_t n = 5;
    // An unknown engine gives success and an empty list, so a caller has to look at the count and
    // not only at the status. The status word is optional here and is passed as null.
    ASSERT_EQ(ds::get_certificate_list(node_of(form.root, u"BUTTON1"), nullptr, nullptr, &certs, &n, kLoc), 0);
    EXPECT_EQ(n, 0);
    char16_t *name = reinterpret_cast<char16_t *>(1);
    int16_t available = 0;
    ASSERT_EQ(ds::digital_signature_engine_available(u"application/vnd.xfdl;engine=\"NoSuchEngine\"", &name,
                                                     &available, kLoc),
              0);
    // The call itself succeeds; that the engine is missing is told by -1 in the output and by the
    // name, which is set to null in place of the start value.
    EXPECT_EQ(available, -1);
    EXPECT_EQ(name, nullptr);
}

TEST(SignatureLists, DemographicsAndTheSignatureObject) {
    Engine engine;
    Form form;
    ASSERT_TRUE(read_form(form_text("      <field sid=\"OTHER\"><value>x</value></field>\n"), form));
    ASSERT_EQ(sign(form, u"BUTTON1"), 0u);
    char16_t *text = nullptr;
    int16_t message = 0;
    ASSERT_EQ(ds::get_signature_demographics(form.node, node_of(form.root, u"SIG1"), -1, &message, &text, kLoc), 0);
    ASSERT_NE(text, nullptr);
    std::string t = narrow(text);
    cp_freeW(text);
    // Searching backwards from position 0 can only match at the start of the text, so this checks
    // the first lines alone. What follows depends on the certificate and is left open.
    EXPECT_EQ(t.rfind("*** Signature is VALID ***\r\n\r\nSigner:   ", 0), 0u) << t;
    VQSObject signature = nullptr;
    // The button is passed and not the item; the call finds the signature through it. The object
    // comes with a reference to release.
    EXPECT_EQ(ds::get_signature(node_of(form.root, u"BUTTON1"), &signature, kLoc), 0);
    EXPECT_NE(signature, nullptr);
    if (signature) VQSObject_ReleaseRef(signature);
    clear_errors();
    // A field is no signature button and is refused with 13513, the same message that signing
    // gives for a button of another type.
    EXPECT_EQ(ds::get_signature(node_of(form.root, u"OTHER"), &signature, kLoc), -1);
    EXPECT_NE(find_error(thread_errors(), 13513), nullptr);
}

} // namespace

// The tests use forms and engines from the first line on, so the system has to be up before any of
// them runs; registering the environment ahead of RUN_ALL_TESTS sees to that.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
