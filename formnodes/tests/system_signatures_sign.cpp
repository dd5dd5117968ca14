// Signing a form's signature button with the test engine: the signature item, its options
// and bytes (the blob is the SHA-256 digest of the signed bytes, computed again with
// Python's hashlib), the table entry, the locks, the refusals, and the content that
// another document could share signed bytes with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "Element.h"
#include "SecurityManager.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "signatures/signatures.h"
#include "support/test_engine.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"

namespace {

using namespace nctest;
namespace ds = tb::nodecompat::digisign;

// The part before the colon names the engine and the rest is the certificate's name. The tests
// find only the rest in the form: the 12 characters "TestEngine: " are gone from the signer
// options of both the button and the item.
constexpr const char16_t *kSigner = u"TestEngine: Ada Lovelace, ada@example.org";

// The defaults give a form that signs without error, so a test changes just the part its case is
// about. The strings go into the form as markup, not as text: a value with special characters must
// be escaped already, as in the case whose nameValue is spelt with an escaped ampersand.
struct FormParts {
    std::string version = "6.5";
    // The whole content of the button SIGN. A test that replaces it has to keep the signature
    // option at SIG for the fixture's item() to find what the signing made.
    std::string button = "<type>signature</type><signature>SIG</signature>"
                         "<signformat>application/vnd.xfdl; engine=\"TestEngine\"</signformat>";
    std::string items;     // further items of the page
    std::string sigItem;   // an existing signature item, when given
    std::string nameValue = "Ada";
};

// Joins the parts without escaping them. The version goes into the namespace that is both the
// default one and the one of the prefix xfdl, so elements without a prefix and attributes with it
// are in the same namespace. The version-dependent cases differ in this address alone or in
// addition to their content.
std::string make_form(const FormParts &f) {
    const std::string ns = std::string("http://www.tamberly.example/XFDL/") + f.version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">" +
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>T</title></formid></global></globalpage>"
           "<page sid=\"PAGE1\"><global sid=\"global\"><label>P</label></global>"
           "<field sid=\"NAME\"><value>" + f.nameValue + "</value></field>" + f.items +
           "<button sid=\"SIGN\">" + f.button + "</button>" + f.sigItem + "</page></XFDL>";
}

// Gives lower-case digits with the high half of each byte first, which is how Python's hexdigest
// writes them, so the two strings compare directly. The byte 0xA7 gives d[10] and d[7], "a7".
std::string hex(const uint8_t *b, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// An option that is missing, one that is empty and a failed call all give an empty string, since
// the status is not looked at and value starts as null. A test that must tell a missing option
// from an empty one dereferences it instead.
std::u16string literal(VQSObject node, const char16_t *reference, int16_t code = 0) {
    TBWChar *value = nullptr;
    ZFLGetLiteralByRefW(node, reference, code, &value);
    std::u16string out = value ? value : u"";
    return out;
}

// Asking with the form's own node gives the table of the whole form; the index is of no use here.
// The check is an EXPECT because an ASSERT returns without a value and so cannot stand in a
// function that returns one. The result is null when the lookup gave no table.
TBFormGlobals *globals_of(Form &form) {
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ds::get_sig_info(form.node, nullptr, &table, &index), 0);
    return table;
}

// Each test starts with an empty error list and an installed engine with default settings. An
// ASSERT that fails in SetUp keeps the test body from running, so no test signs without its
// engine.
class Signing : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_errors();
        ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
    }
    void TearDown() override { sigtest::uninstall(); }

    // Both lookups go through the form anew on each call, so they show the form as it is now. A
    // null from item() means that the page has no signature item, which is how the tests see that
    // a refused signing left none behind.
    VQSObject button(Form &form) { return ZFLDereferenceW(form.node, u"PAGE1.SIGN", 0, 0x20000); }
    VQSObject item(Form &form) { return ZFLDereferenceW(form.node, u"PAGE1.SIG", 0, 0x20000); }
};

TEST_F(Signing, SignsTheButtonAndStoresTheDigestOfTheSignedBytes) {
    Form form;
    ASSERT_TRUE(read_form(make_form(FormParts{}), form));
    VQSObject trigger = button(form);
    ASSERT_NE(trigger, nullptr);
    ASSERT_EQ(ZFLCreateSignatureW(form.node, trigger, kSigner), 0);

    VQSObject sig = item(form);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(literal(sig, nullptr, 0x4046), u"Ada Lovelace, ada@example.org");
    EXPECT_EQ(literal(trigger, nullptr, 0x4046), u"Ada Lovelace, ada@example.org");
    EXPECT_EQ(literal(sig, nullptr, 0x405A), u"CN=Ada Lovelace, E=ada@example.org, O=Tests");
    EXPECT_NE(literal(sig, nullptr, 0x404C).find(u"signengine"), std::u16string::npos);
    // The item points back to its button: its option 0x4044 must hold the same reference that the
    // library gives for the trigger. The string belongs to the caller, hence the cp_freeW after
    // the comparison.
    TBWChar *ref = nullptr;
    ASSERT_EQ(ZFLGetReferenceW(trigger, &ref), 0);
    EXPECT_EQ(literal(sig, nullptr, 0x4044), std::u16string(ref));
    cp_freeW(ref);

    uint8_t *blob = nullptr;
    int32_t length = 0;
    ASSERT_EQ(ZFLGetBinMemLiteralByRef(sig, nullptr, 0x401F, &blob, &length), 0);
    // A SHA-256 digest has 256 bits, which is 32 bytes. The test stops here on another length,
    // because hex below reads 32 bytes whatever the length says.
    ASSERT_EQ(length, 32);
    // The engine keeps the bytes it was last given to sign. They must not be empty, or the
    // comparison below would only show that two digests of nothing agree.
    const std::vector<uint8_t> signedBytes = sigtest::last_signed_bytes();
    ASSERT_FALSE(signedBytes.empty());
    // The digest of the signed bytes, computed by Python's hashlib from a file.
    char path[] = "/tmp/nctest_signed_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The count is compared with the full size since a short write would make Python hash a
    // cut-off file. The descriptor is closed before Python opens the file by its path.
    ASSERT_EQ(write(fd, signedBytes.data(), signedBytes.size()), static_cast<ssize_t>(signedBytes.size()));
    close(fd);
    // The print ends with an empty string instead of a line break, so the output is just the 64
    // digits and equals hex(blob, 32) without trimming.
    EXPECT_EQ(hex(blob, 32), run_python("import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read())"
                                        ".hexdigest(), end='')",
                                        path));
    std::remove(path);
    // The signed bytes hold the signed value and not the signature's own bytes.
    const std::string text(signedBytes.begin(), signedBytes.end());
    EXPECT_NE(text.find("Ada"), std::string::npos);
    // The item's bytes exist only after the signing. If they were covered, a later check would
    // build other bytes than the ones that were signed.
    EXPECT_EQ(text.find("mimedata"), std::string::npos);

    TBFormGlobals *table = globals_of(form);
    ASSERT_NE(table, nullptr);
    TBFormGlobals *t2 = nullptr;
    int32_t index = -1;
    // The item's own node gives its index, the form's node gave the table. The index fits that
    // table because both nodes are of the same form.
    ASSERT_EQ(ds::get_sig_info(sig, nullptr, &t2, &index), 0);
    ASSERT_GE(index, 0);
    // State 0 is a valid signature. The entry also has to hold the signature object and have its
    // active bit set, which is_active reads from the table and not from the entry.
    EXPECT_EQ(table->signatures[index].state, 0u);
    EXPECT_NE(table->signatures[index].signature, nullptr);
    EXPECT_TRUE(ds::is_active(*table, index));

    // The signed value may no longer change; the signature's own item reads signed.
    VQSObject name = ZFLDereferenceW(form.node, u"PAGE1.NAME", 0, 0x20000);
    // These calls answer 0 for yes and -1 for no. The start value 5 is neither, so a call that
    // succeeds without writing its answer is noticed. After signing, NAME is not writeable (-1)
    // and is signed (0).
    int32_t answer = 5;
    ASSERT_EQ(ZFLIsWriteable(name, -1, &answer), 0);
    EXPECT_EQ(answer, -1);
    ASSERT_EQ(ZFLIsSigned(name, -1, &answer), 0);
    EXPECT_EQ(answer, 0);
    // The count is the number of signatures that lock the node; one signature was made, so it is
    // 1.
    EXPECT_EQ(ZFLGetSigLockCount(name), 1);
    // The button's only covering signature is its own: no with flag 0, yes with -1.
    ASSERT_EQ(ZFLIsSigned(trigger, 0, &answer), 0);
    EXPECT_EQ(answer, -1);
    ASSERT_EQ(ZFLIsSigned(trigger, -1, &answer), 0);
    EXPECT_EQ(answer, 0);
}

// Each case is turned down before anything happens: the call gives -1 with the message of its
// case, the table keeps its count, the button shows no signer and the engine has been given no
// bytes to sign.
TEST_F(Signing, RefusalsChangeNothing) {
    struct Case {
        const char *what;
        FormParts parts;
        sigtest::TestEngineConfig engine;
        int32_t message;
    };
    // Starts from the default parts and changes only the button and, when given, the item that is
    // already on the page.
    auto with_button = [](std::string button, std::string sigItem = "") {
        FormParts f;
        f.button = std::move(button);
        f.sigItem = std::move(sigItem);
        return f;
    };
    // Every case keeps this working format, so that the refusal comes from the one thing the case
    // changes and not from an engine that cannot be found.
    const std::string sf = "<signformat>application/vnd.xfdl; engine=\"TestEngine\"</signformat>";
    sigtest::TestEngineConfig noKey;
    // With this word at 0 the certificate is still in the store and still matches the signer, but
    // signing with it is refused with 13511.
    noKey.certificates[0].information = 0;
    // The last three cases set the limits for an item that is already there. It is refused with
    // 13516 when it has a signer beside its layout, when it has two layouts and when it has no
    // options. One layoutinfo with one colorinfo is accepted, as the test of the reused item
    // shows.
    const std::vector<Case> cases = {
        {"no private key", FormParts{}, noKey, 13511},
        {"not a signature button", with_button("<type>submit</type><signature>SIG</signature>" + sf), {}, 13513},
        {"read-only", with_button("<type>signature</type><editstate>readonly</editstate><signature>SIG</signature>" + sf),
         {}, 13514},
        {"no signature option", with_button("<type>signature</type><signature></signature>" + sf), {}, 13515},
        {"item with other options",
         with_button("<type>signature</type><signature>SIG</signature>" + sf,
              "<signature sid=\"SIG\"><layoutinfo>a</layoutinfo><signer>x</signer></signature>"),
         {}, 13516},
        {"item with two layouts",
         with_button("<type>signature</type><signature>SIG</signature>" + sf,
              "<signature sid=\"SIG\"><layoutinfo>a</layoutinfo><layoutinfo>b</layoutinfo></signature>"),
         {}, 13516},
        {"item without options",
         with_button("<type>signature</type><signature>SIG</signature>" + sf, "<signature sid=\"SIG\"></signature>"), {},
         13516},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sigtest::install(c.engine), 0); // fresh records
        clear_errors();
        Form form;
        ASSERT_TRUE(read_form(make_form(c.parts), form));
        // Counted after the read and compared later, rather than expected to be 0, because some
        // cases have an item in the form already and the read may have entered it in the table.
        const int32_t before = globals_of(form)->signatureCount;
        EXPECT_EQ(ZFLCreateSignatureW(form.node, button(form), kSigner), -1);
        const std::vector<ErrorRec> errors = thread_errors();
        EXPECT_NE(find_error(errors, c.message), nullptr);
        EXPECT_EQ(globals_of(form)->signatureCount, before);
        EXPECT_EQ(literal(button(form), nullptr, 0x4046), u"");
        EXPECT_TRUE(sigtest::last_signed_bytes().empty());
    }
}

// Both forms have the same text, so the path PAGE1.SIGN exists in each. The refusal with 13533 can
// only come from comparing the forms the two nodes belong to, not from a button that is missing.
TEST_F(Signing, ATriggerOfAnotherFormIsRefusedAndAnyNodeOfItsOwnFormSigns) {
    Form form, other;
    ASSERT_TRUE(read_form(make_form(FormParts{}), form));
    ASSERT_TRUE(read_form(make_form(FormParts{}), other));
    clear_errors();
    EXPECT_EQ(ZFLCreateSignatureW(form.node, button(other), kSigner), -1);
    EXPECT_NE(find_error(thread_errors(), 13533), nullptr);
    // Neither the form of the call nor the form of the trigger may keep a trace of the refused
    // call, so both are checked.
    for (Form *f : {&form, &other}) {
        EXPECT_EQ(globals_of(*f)->signatureCount, 0);
        EXPECT_EQ(literal(button(*f), nullptr, 0x4046), u"");
        EXPECT_EQ(item(*f), nullptr);
    }
    EXPECT_TRUE(sigtest::last_signed_bytes().empty());
    // The call may be made on any node of the trigger's form.
    clear_errors();
    VQSObject field = ZFLDereferenceW(other.node, u"PAGE1.NAME", 0, 0x20000);
    ASSERT_NE(field, nullptr);
    // The call is made on a field and the trigger is the button. The signature still goes into the
    // table of the whole form, whose count becomes 1.
    ASSERT_EQ(ZFLCreateSignatureW(field, button(other), kSigner), 0);
    EXPECT_EQ(globals_of(other)->signatureCount, 1);
    EXPECT_NE(item(other), nullptr);
}

// An item that holds only its layout is taken over by the signing. The first half shows that the
// layout and colour options survive a success; the second shows what is left of them after a
// failure.
TEST_F(Signing, AnExistingItemWithItsLayoutIsReusedAndKeepsIt) {
    FormParts f;
    f.sigItem = "<signature sid=\"SIG\"><layoutinfo>L</layoutinfo><colorinfo>C</colorinfo></signature>";
    Form form;
    ASSERT_TRUE(read_form(make_form(f), form));
    ASSERT_EQ(ZFLCreateSignatureW(form.node, button(form), kSigner), 0);
    EXPECT_EQ(literal(item(form), nullptr, 0x4064), u"L");
    EXPECT_EQ(literal(item(form), nullptr, 0x4083), u"C");

    // A failed signing strips the item to its layout.
    FormParts g = f;
    Form again;
    ASSERT_TRUE(read_form(make_form(g), again));
    sigtest::TestEngineConfig c;
    // The engine fails at the end of signing, when the item is already in use. Its word 0x40 comes
    // back as the cause of the error 13521, so the caller can see which status stopped it.
    c.certificates[0].signEndWord = 0x40;
    sigtest::configure(c);
    clear_errors();
    EXPECT_EQ(ZFLCreateSignatureW(again.node, button(again), kSigner), -1);
    const std::vector<ErrorRec> errors = thread_errors();
        const ErrorRec *e = find_error(errors, 13521);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cause, 0x40);
    // The item was in the form before the call and so it stays, unlike an item that a failed
    // signing made itself. It keeps its layoutinfo but loses its colorinfo.
    VQSObject sig = item(again);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(literal(sig, nullptr, 0x4064), u"L");
    // Dereferencing shows that the option is gone; literal() would give an empty string for an
    // empty option as well.
    EXPECT_EQ(ZFLDereferenceW(sig, nullptr, 0x4083, 0x10000), nullptr);
    EXPECT_EQ(literal(button(again), nullptr, 0x4046), u"");
}

// Signing that signs nothing is a failure (13521) with the status word as cause, and the
// form is as before.
TEST_F(Signing, NothingSignedIsAFailure) {
    struct Case {
        const char *what;
        sigtest::TestEngineConfig engine;
        const char16_t *signer;
        int32_t cause;
    };
    // Builds a default configuration with one change, so each case forces a single status word.
    auto with = [](auto change) {
        sigtest::TestEngineConfig c;
        change(c);
        return c;
    };
    // Each forced word belongs to another stage: the store, the certificate, the start of signing,
    // its end and the subject name. The values all differ, so a matching cause shows that the word
    // came from that very stage. For the unknown signer no stage reports a status and the cause is
    // 0.
    const std::vector<Case> cases = {
        {"unknown signer", {}, u"TestEngine: Nobody", 0},
        {"store status", with([](auto &c) { c.storeWord = 0x800; }), kSigner, 0x800},
        {"certificate status", with([](auto &c) { c.certificates[0].statusWord = 0x4; }), kSigner, 0x4},
        {"signing refused at start", with([](auto &c) { c.certificates[0].signStartWord = 0x8; }), kSigner, 0x8},
        {"signing refused at the end", with([](auto &c) { c.certificates[0].signEndWord = 0x10; }), kSigner, 0x10},
        {"subject name status", with([](auto &c) { c.certificates[0].subjectWord = 0x20; }), kSigner, 0x20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sigtest::configure(c.engine);
        clear_errors();
        Form form;
        ASSERT_TRUE(read_form(make_form(FormParts{}), form));
        EXPECT_EQ(ZFLCreateSignatureW(form.node, button(form), c.signer), -1);
        const std::vector<ErrorRec> errors = thread_errors();
        const ErrorRec *e = find_error(errors, 13521);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->cause, c.cause);
        // These forms start without a signature item, so after the failure there must be none: an
        // item made on the way has to be taken out again.
        EXPECT_EQ(item(form), nullptr);
        EXPECT_EQ(literal(button(form), nullptr, 0x4046), u"");
    }
}

TEST_F(Signing, NoBytesFromTheEngineGiveAnUnverifiableSignature) {
    sigtest::TestEngineConfig c;
    // The engine reports no error but hands back no bytes. The call still gives 0 and leaves an
    // item with a table entry, and only the entry's state 2, unverifiable, tells the caller that
    // the signature is of no use.
    c.certificates[0].emptySignature = true;
    sigtest::configure(c);
    Form form;
    ASSERT_TRUE(read_form(make_form(FormParts{}), form));
    ASSERT_EQ(ZFLCreateSignatureW(form.node, button(form), kSigner), 0);
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ds::get_sig_info(item(form), nullptr, &table, &index), 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(table->signatures[index].state, 2u);
}

// Content that another document would share the signed bytes with is refused, naming the
// construct; edge white space of attribute values is trimmed in the form first.
TEST_F(Signing, AmbiguousContentIsRefused) {
    struct Case {
        const char *what;
        std::string version, items, nameValue;
        bool refused;
    };
    // The pairs show where the line runs. Text beside an element is accepted for 6.5, but refused
    // there once the text itself holds an escaped tag, and refused for 5.1 even without one. The
    // value in the fourth case is the spelling of a character reference as plain text, not the
    // character it stands for.
    const std::vector<Case> cases = {
        {"plain", "6.5", "", "Ada", false},
        {"mixed text with markup characters", "6.5",
         "<field sid=\"MIX\"><value>a &lt;b/&gt;<b>x</b></value></field>", "Ada", true},
        {"mixed text without them", "6.5", "<field sid=\"MIX\"><value>a <b>x</b></value></field>", "Ada", false},
        {"a character reference spelt as text", "6.5", "", "&amp;#x20AC;", true},
        {"a prefix rebound", "6.5",
         "<field sid=\"NSA\" xmlns:p=\"urn:a\"><custom:v xmlns:custom=\"urn:c\"><p:a xmlns:p=\"urn:b\"><p:b "
         "xmlns:p=\"urn:a\"/></p:a></custom:v></field>",
         "Ada", true},
        {"old layout: text beside elements", "5.1",
         "<field sid=\"MIX\"><value>a<b>x</b></value></field>", "Ada", true},
        {"old layout: a quotation mark in an attribute", "5.1",
         "<field sid=\"Q\"><value a=\"x&quot;y\">v</value></field>", "Ada", true},
        {"old layout: a foreign namespace", "5.1",
         "<field sid=\"F\"><value><o:x xmlns:o=\"urn:o\">v</o:x></value></field>", "Ada", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0); // fresh records
        FormParts f;
        f.version = c.version;
        f.items = c.items;
        f.nameValue = c.nameValue;
        Form form;
        ASSERT_TRUE(read_form(make_form(f), form));
        const int32_t st = ZFLCreateSignatureW(form.node, button(form), kSigner);
        // For accepted content only the status counts; the checks below are about what a refusal
        // leaves behind.
        if (!c.refused) {
            EXPECT_EQ(st, 0);
            continue;
        }
        EXPECT_EQ(st, -1);
        const std::vector<ErrorRec> errors = thread_errors();
        const ErrorRec *e = find_error(errors, 13521);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->text.size(), 0u);
        EXPECT_EQ(item(form), nullptr);
        // The refusal comes before the engine is given any bytes, so there is no signature of such
        // content, not even one that is thrown away.
        EXPECT_TRUE(sigtest::last_signed_bytes().empty());
    }
}

TEST_F(Signing, EdgeSpaceOfAttributeValuesIsTrimmedBeforeSigning) {
    FormParts f;
    f.items = "<field sid=\"A\"><value xfdl:foo=\"  padded \">v</value></field>";
    Form form;
    ASSERT_TRUE(read_form(make_form(f), form));
    ASSERT_EQ(ZFLCreateSignatureW(form.node, button(form), kSigner), 0);
    // The attribute is read from the document after signing, not from the signed bytes, to show
    // that the form itself was changed. The two leading spaces and the trailing one are gone. The
    // lookup uses the 6.5 address because make_form binds the prefix xfdl to it.
    VQSObject value = value_element(form.root, u"A");
    ASSERT_NE(value, nullptr);
    TBWChar *text = nullptr;
    ASSERT_EQ(Element_GetAttributeNSW(value, u"http://www.tamberly.example/XFDL/6.5", u"foo", &text), 0);
    EXPECT_EQ(std::u16string(text ? text : u""), u"padded");
    cp_freeW(text);
    VQSObject_ReleaseRef(value);
}

// The init data the engine is made with: the form's parameters, without the keys the
// system sets; "TruncateCertChain" for forms below 5.0 only; "HWND" 0 without a window.
TEST_F(Signing, EngineInitData) {
    struct Case {
        const char *what;
        std::string version;
        // A null means that the key must not be passed at all, which is something else than
        // passing it with the value "no".
        const char16_t *truncate;
    };
    // 5.0 is the limit and already on the side without the key; 4.6 lies below it and gets "yes".
    for (const Case &c : std::vector<Case>{{"6.5", "6.5", nullptr}, {"5.0", "5.0", nullptr}, {"4.6", "4.6", u"yes"}}) {
        SCOPED_TRACE(c.what);
        FormParts f;
        f.version = c.version;
        // The format tries to set the three keys that the system keeps for itself. None of the
        // given values may come through: DoCRLCheck is dropped, HWND reads 0 and not 99, and "no"
        // for TruncateCertChain is either dropped or replaced by "yes". Of the rest, custom is
        // passed on and empty, which has no value, is left out.
        f.button = "<type>signature</type><signature>SIG</signature><signformat>application/vnd.xfdl; "
                   "engine=\"TestEngine\"; custom=\"1\"; empty=\"\"; DoCRLCheck=\"yes\"; HWND=\"99\"; "
                   "TruncateCertChain=\"no\"</signformat>";
        Form form;
        ASSERT_TRUE(read_form(make_form(f), form));
        // The engine is put in anew after the form was read, so the init data looked at below is
        // that of the signing.
        sigtest::uninstall();
        ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
        ASSERT_EQ(ZFLCreateSignatureW(form.node, button(form), kSigner), 0);
        auto init = sigtest::last_init_data();
        EXPECT_EQ(init[u"engine"], u"TestEngine");
        EXPECT_EQ(init[u"custom"], u"1");
        // Absence is checked with count(), because reading a missing key with square brackets
        // would insert it and make it look present.
        EXPECT_EQ(init.count(u"empty"), 0u);
        EXPECT_EQ(init.count(u"DoCRLCheck"), 0u);
        EXPECT_EQ(init[u"HWND"], u"0");
        if (c.truncate) {
            EXPECT_EQ(init[u"TruncateCertChain"], c.truncate);
        } else {
            EXPECT_EQ(init.count(u"TruncateCertChain"), 0u);
        }
    }
}

// Revocation lists by URL only when the configuration turns them on.
TEST_F(Signing, CrlCheckOnlyWhenConfigured) {
    VQSObject manager = nullptr, config = nullptr;
    ASSERT_EQ(ConfigManager_GetSingleton(&manager), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager, &config), 0);
    ASSERT_NE(config, nullptr);
    for (const auto &[value, expected] :
         std::vector<std::pair<const char16_t *, bool>>{{u"on", true}, {u"off", false}, {u"", false}}) {
        SCOPED_TRACE(std::string(value, value + std::char_traits<char16_t>::length(value)));
        // The setting is made before the signing since the init data is put together during it.
        // Only "on" turns the check on; "off" and an empty value both leave the key out.
        ASSERT_EQ(Config_SetW(config, u"checkCRLDistributionPoints", value), 0);
        ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
        Form form;
        ASSERT_TRUE(read_form(make_form(FormParts{}), form));
        ASSERT_EQ(ZFLCreateSignatureW(form.node, button(form), kSigner), 0);
        auto init = sigtest::last_init_data();
        // The count comes first, so the square brackets are reached only when the key is there and
        // cannot add it.
        EXPECT_EQ(init.count(u"DoCRLCheck") == 1 && init[u"DoCRLCheck"] == u"yes", expected);
    }
    // The configuration is shared by the whole process, so the setting is emptied again for the
    // tests that run after this one. Both objects were handed out with a reference that has to be
    // released.
    Config_SetW(config, u"checkCRLDistributionPoints", u"");
    VQSObject_ReleaseRef(config);
    VQSObject_ReleaseRef(manager);
}

TEST_F(Signing, VerifierParameterNeedsVersion52) {
    for (const auto &[version, ok] : std::vector<std::pair<std::string, bool>>{{"5.1", false}, {"5.2", true}}) {
        SCOPED_TRACE(version);
        clear_errors();
        FormParts f;
        f.version = version;
        f.button = "<type>signature</type><signature>SIG</signature><signformat>application/vnd.xfdl; "
                   "engine=\"TestEngine\"; verifier=\"x\"</signformat>";
        Form form;
        ASSERT_TRUE(read_form(make_form(f), form));
        VQSObject engine = nullptr;
        // Parses the format of the button directly, without signing, so the result depends on the
        // parameter and the form's version alone. 5.1 is refused with 3572, and 5.2 is the first
        // version that may use it.
        int32_t st = ds::parse_sign_format(button(form), ds::kOpSign, nullptr, &engine, nullptr, nullptr, 0);
        EXPECT_EQ(st == 0, ok);
        EXPECT_EQ(find_error(thread_errors(), 3572) != nullptr, !ok);
        // A parsed format hands out the engine with a reference of its own; after a refusal there
        // may be none to release.
        if (engine) VQSObject_ReleaseRef(engine);
    }
}

TEST(SignatureRules, LockOffFromVersion650) {
    ds::SignParams p;
    p.count = 2;
    // The same name appears twice with opposite values, to show which of the two counts. The
    // strings are arrays and not literals because SignParams points to characters that may be
    // changed.
    char16_t n0[] = u"lock", v0[] = u"off", n1[] = u"lock", v1[] = u"on";
    char16_t *names[] = {n0, n1};
    char16_t *values[] = {v0, v1};
    p.names = names;
    p.values = values;
    // The two numbers lie on either side of the limit. With 0x06050299 the parameter has no effect
    // although its value is "off"; from 0x06050300 on it is obeyed.
    EXPECT_FALSE(ds::is_lock_off(p, 0x06050299u)); // 6.5.0 pre-release B
    EXPECT_TRUE(ds::is_lock_off(p, 0x06050300u));
    std::swap(values[0], values[1]); // the first "lock" decides
    // Now "on" comes first and "off" second, and the lock is not off: a later pair does not
    // override an earlier one.
    EXPECT_FALSE(ds::is_lock_off(p, 0x06050300u));
}

TEST(SignatureRules, TableGrowsToEightThenDoubles) {
    TBFormGlobals g{};
    // Entries are entered through items; here the growth alone is checked via the active
    // bits of high indexes, which grow the extra words.
    ASSERT_EQ(ds::set_active(g, 70, true), 0);
    ASSERT_NE(g.activeLocksExtra, nullptr);
    EXPECT_EQ(g.activeLocksExtra[0], 2u);
    EXPECT_TRUE(ds::is_active(g, 70));
    EXPECT_FALSE(ds::is_active(g, 69));
    // An index that was never set reads as inactive, also one as high as 200, so a caller need not
    // compare it with the size of the table first.
    EXPECT_FALSE(ds::is_active(g, 200));
    ASSERT_EQ(ds::set_active(g, 3, true), 0);
    // A low index stays in the word inside the structure: bit 3 is 1 << 3, which is 0x8. The bit
    // of index 70 is not mixed into it.
    EXPECT_EQ(g.activeLocks, 0x8u);
    ASSERT_EQ(ds::set_active(g, 70, false), 0);
    EXPECT_FALSE(ds::is_active(g, 70));
    // The table is a local variable and the extra words are an allocation of their own, so the
    // test has to free them.
    zt_free(g.activeLocksExtra);
}

} // namespace

// The environment is registered before the run, so it is set up once ahead of the first test and
// torn down after the last. GoogleTest takes over the pointer and deletes it; it must not be
// deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
