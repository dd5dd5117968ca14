// The default signing ceremony with a scripted view and form operations made by the test:
// banners and buttons of the viewer dialog, the rules for Delete and its questions,
// signing with the engine rules, the certificate choice, the busy flag, and what happens
// without a view or window.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Certificate.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "tamberly/formnode_functions.h"
#include "DefaultCertificate.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "ceremony/ceremony.h"
#include "ceremony/ceremony_class.h"
#include "scripted_view.h"
#include "started_system.h"
#include "tamberly/legacy_objects.h"

namespace {

using namespace tb::sealstage;

// Stand-ins for the nodes: the operations of the test never look into them.
int g_nodes[4];
VQSObject node(int i) { return reinterpret_cast<VQSObject>(&g_nodes[i]); }
VQSObject const kForm = node(0), kButton = node(1), kItem = node(2);

// Form operations answered from plain fields. The defaults describe an unsigned button that may be
// signed, whose signature state is valid and whose signer "Ann" is one of the user's identities,
// so a test sets just what its case changes. `sign` and `delete_signature` flip `isSigned`, which
// lets a later refresh of the dialog see the effect of a command.
struct FakeOps : FormOps {
    std::map<int16_t, std::u16string> buttonOptions{{kOptSignature, u"sig1"}};
    std::u16string itemFormat;
    bool resolves = true, isSigned = false;
    std::u16string text;
    // One entry per fetch of the demographic text, holding the `verify` flag, so tests check both
    // how often and how the text was asked for.
    std::vector<bool> verifyAsked;
    // 1 leaves Sign and Delete available; 0 takes both away.
    int32_t locked = 1;
    // At this version "delete=off" in the item's format is obeyed; the Delete test sets 0x06000300
    // to see it ignored.
    uint32_t itemVersion = 0x06050300u;
    uint32_t state = 0;
    bool hmac = false;
    std::vector<std::u16string> certNames; // one certificate per name
    std::vector<std::u16string> columns;
    bool handled = false;
    // The starting text tells "never asked" from "asked with an empty filter", which some engines
    // in the signing test expect.
    std::u16string filterAsked = u"(none)";
    uint32_t signStatus = 0;
    int32_t signs = 0, deletes = 0;
    bool ownerKnown = true;
    std::u16string ownerEngine = u"CryptoAPI", ownerCN = u"Ann";
    uint32_t ownerStatus = 1;
    std::vector<std::u16string> myIdentities{u"Ann"};
    std::u16string noCertText, noCertTitle;

    // The button answers from the map, the item knows just its sign format, and everything else is
    // empty, like an absent option.
    std::u16string option(VQSObject n, int16_t code) override {
        if (n == kButton) {
            auto it = buttonOptions.find(code);
            return it == buttonOptions.end() ? u"" : it->second;
        }
        return n == kItem && code == kOptSignFormat ? itemFormat : u"";
    }
    VQSObject signature_item(VQSObject) override { return resolves ? kItem : nullptr; }
    bool item_signed(VQSObject) override { return isSigned; }
    int32_t demographics(VQSObject, VQSObject, bool verify, std::u16string *t) override {
        verifyAsked.push_back(verify);
        *t = text;
        return 0;
    }
    int32_t locked_value(VQSObject) override { return locked; }
    uint32_t version(VQSObject) override { return itemVersion; }
    uint32_t signature_state(VQSObject, bool *h) override {
        *h = hmac;
        return state;
    }
    // The list and `handled` are set independently, so a test can claim that a store dealt with
    // the request while certificates are present.
    int32_t certificates(VQSObject, const std::u16string &filter, bool *h, std::vector<VQSObject> *list) override {
        filterAsked = filter;
        *h = handled;
        for (const std::u16string &n : certNames) {
            // Real certificate objects are needed because references to them are handed over and
            // released, and because `certificate_value` reads the name back from them. Field 1 set
            // here is the same field read there.
            VQSObject c = VQSObject_AllocateObjectW(u"com.vexo.security.DefaultCertificate", 0x01000300u, -1, 0);
            DefaultCertificate_SetInfoW(c, 1, n.c_str());
            list->push_back(c);
        }
        return 0;
    }
    int32_t identities(VQSObject, const std::u16string &, std::vector<std::u16string> *list) override {
        *list = myIdentities;
        return 0;
    }
    // Returns 0 and marks the item signed even when `signStatus` is nonzero. A `changed` of -1 in
    // those cases can therefore come just from the status word.
    int32_t sign(VQSObject, VQSObject, uint32_t *status) override {
        ++signs;
        *status = signStatus;
        isSigned = true;
        // "Signed" is the leading part that the split drops, so the dialog's first line becomes
        // "By Ann".
        text = u"Signed\r\n\r\nBy Ann\r\n\r\n";
        return 0;
    }
    int32_t delete_signature(VQSObject, VQSObject) override {
        ++deletes;
        isSigned = false;
        return 0;
    }
    bool signature_owner(VQSObject, std::u16string *engine, uint32_t *status, std::u16string *cn) override {
        *engine = ownerEngine;
        *status = ownerStatus;
        *cn = ownerCN;
        return ownerKnown;
    }
    bool signer_exists(VQSObject, const std::u16string &signer) override {
        for (const auto &i : myIdentities)
            if (i == signer) return true;
        return false;
    }
    void no_certificate_texts(VQSObject, std::u16string *t, std::u16string *title) override {
        *t = noCertText;
        *title = noCertTitle;
    }
    // Shows the flags in the text: 608 gives "plain 608" and other values "plain 96", which the
    // Advanced test then finds in the view.
    int32_t signed_text(VQSObject, VQSObject, uint32_t flags, std::u16string *t) override {
        *t = u"plain " + std::u16string(flags == 608 ? u"608" : u"96");
        return 0;
    }
    std::vector<std::u16string> dialog_columns(VQSObject) override { return columns; }
    // Echoes path and name, so a list line shows which path was asked of which certificate:
    // "Subject: CN" on "a" gives "Subject: CN=a".
    std::u16string certificate_value(VQSObject c, const std::u16string &path) override {
        TBWChar *name = nullptr;
        Certificate_GetInfoW(c, 1, &name);
        std::u16string n = name ? name : u"";
        cp_freeW(name);
        return path + u"=" + n;
    }
    uintptr_t form_window(VQSObject) override { return 0; }
    std::u16string format_param(const std::u16string &format, const char16_t *key) override {
        // "a=b;c=d": enough of the MIME parameter syntax for the tests.
        std::u16string k = std::u16string(key) + u"=";
        // In "engine=CryptoAPI;delete=off" the text "delete=" is found at 17; adding its length of
        // 7 gives 24, where the value "off" begins.
        size_t at = format.find(k);
        if (at == std::u16string::npos) return {};
        at += k.size();
        size_t end = format.find(u';', at);
        // With no further semicolon the value runs to the end. For "engine" the value starts at 7
        // and the semicolon is at 16, so 9 characters are taken: "CryptoAPI".
        return format.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
    }
};

// Any nonzero value will do: `execute` refuses window 0, and the scripted view never uses the
// handle.
constexpr uintptr_t kWindow = 0x1234;

// Narrows a name for failure messages by casting each character, which is enough for the ASCII
// engine names used here. Null gives an empty string.
std::string n8(const char16_t *s) {
    std::string out;
    for (; s && *s; ++s) out += static_cast<char>(*s);
    return out;
}

// Sign needs all three conditions: a form that isn't read-only, an available engine and a nonzero
// lock value. The first case meets them all and each of the others breaks one.
TEST(Ceremony, UnsignedButtonShowsNoSignatureAndSignOnlyWhenItMaySign) {
    struct Case {
        bool readOnly, engineUnavailable;
        int32_t locked;
        bool sign;
    } cases[] = {{false, false, 1, true}, {true, false, 1, false}, {false, true, 1, false}, {false, false, 0, false}};
    for (const Case &c : cases) {
        FakeOps ops;
        ops.locked = c.locked;
        ScriptedView view;
        // Starts at a value the ceremony doesn't use, so the -1 expected below proves that
        // `execute` wrote it.
        int32_t changed = 7;
        ASSERT_EQ(Ceremony(ops, &view).execute(kWindow, kForm, kButton, u"", c.readOnly, c.engineUnavailable,
                                               &changed),
                  0);
        EXPECT_EQ(changed, -1);
        // The script is empty, so the view records just the closing state.
        ASSERT_EQ(view.shown.size(), 1u);
        const ViewerState &s = view.shown[0];
        EXPECT_EQ(s.displayState, 1);
        EXPECT_EQ(s.banner, u"No Signature");
        EXPECT_FALSE(s.advancedEnabled);
        EXPECT_FALSE(s.deleteEnabled);
        EXPECT_EQ(s.signEnabled, c.sign);
        // Focus goes to Sign when it is enabled and otherwise to OK, as Advanced and Delete are
        // off too.
        EXPECT_EQ(s.focus, c.sign ? kCmdSign : kCmdOK);
        for (const auto &l : s.lines) EXPECT_EQ(l, u"");
    }
}

// Each signature state maps to a display state and a banner. States 1 and 8 share the invalid
// banner, and a signed button never offers Sign, whatever its state.
TEST(Ceremony, SignedButtonBannersFollowTheSignatureState) {
    struct Case {
        uint32_t state;
        int32_t display;
        const char16_t *banner;
    } cases[] = {{0, 2, u"Signature Is Valid"},  {1, 3, u"Signature Is Invalid"},
                 {2, 4, u"Unable To Verify Signature"}, {4, 5, u"Verified, Not Authenticated"},
                 {16, 6, u"Valid by Approval"},  {8, 3, u"Signature Is Invalid"}};
    for (const Case &c : cases) {
        FakeOps ops;
        ops.isSigned = true;
        ops.state = c.state;
        // "State" is dropped, the next four parts fill the lines from "Signer: Ann" to "To", and
        // the rest becomes the details. The single line break within "more\r\ndetails" doesn't
        // cut.
        ops.text = u"State\r\n\r\nSigner: Ann\r\n\r\nIssuer\r\n\r\nFrom\r\n\r\nTo\r\n\r\nmore\r\ndetails";
        ScriptedView view;
        int32_t changed = 0;
        ASSERT_EQ(Ceremony(ops, &view).execute(kWindow, kForm, kButton, u"", false, false, &changed), 0);
        const ViewerState &s = view.shown.at(0);
        EXPECT_EQ(s.displayState, c.display);
        EXPECT_EQ(s.banner, c.banner);
        EXPECT_FALSE(s.signEnabled);
        EXPECT_TRUE(s.advancedEnabled);
        EXPECT_TRUE(s.deleteEnabled);
        EXPECT_EQ(s.focus, kCmdAdvanced);
        EXPECT_EQ(s.lines[0], u"Signer: Ann");
        EXPECT_EQ(s.lines[3], u"To");
        EXPECT_EQ(s.details, u"more\r\ndetails");
        EXPECT_EQ(ops.verifyAsked, std::vector<bool>{true}) << "the dialog opens with a verified text";
    }
}

// The part before the first blank line is dropped, and up to four parts that end in a blank line
// become lines. What remains is the details: "tail" has no closing blank line and so is no line,
// while "5" comes after the fourth line and keeps its trailing break.
TEST(Ceremony, DemographicTextIsCutAtBlankLines) {
    struct Case {
        const char16_t *text;
        std::vector<std::u16string> lines;
        const char16_t *details;
    } cases[] = {
        {u"no blank line at all", {u"", u"", u"", u""}, u""},
        {u"S\r\n\r\nA\r\n\r\nB\r\n\r\n", {u"A", u"B", u"", u""}, u""},
        {u"S\r\n\r\nA\r\n\r\ntail", {u"A", u"", u"", u""}, u"tail"},
        {u"S\r\n\r\n1\r\n\r\n2\r\n\r\n3\r\n\r\n4\r\n\r\n5\r\n\r\n", {u"1", u"2", u"3", u"4"}, u"5\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SplitText s = split_demographics(c.text);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.lines[i], c.lines[static_cast<size_t>(i)]);
        EXPECT_EQ(s.details, c.details);
    }
}

// Delete needs a writable form, a nonzero lock value and a format that doesn't forbid it. The
// format is set on the signature item and not on the button, since it is the signature's own rule
// that counts.
TEST(Ceremony, DeleteIsOfferedByFormStateLockAndTheSignaturesFormat) {
    struct Case {
        bool readOnly;
        int32_t locked;
        uint32_t version;
        const char16_t *format;
        bool resolves, enabled;
    } cases[] = {
        {false, 1, 0x06050300u, u"", true, true},
        {true, 1, 0x06050300u, u"", true, false},
        {false, 0, 0x06050300u, u"", true, false},
        {false, 1, 0x06050300u, u"engine=CryptoAPI;delete=off", true, false},
        {false, 1, 0x06000300u, u"engine=CryptoAPI;delete=off", true, true}, // older forms ignore it
        {false, 1, 0x06050300u, u"engine=CryptoAPI;delete=on", true, true},
    };
    for (const Case &c : cases) {
        FakeOps ops;
        ops.isSigned = true;
        ops.text = u"S\r\n\r\n";
        ops.locked = c.locked;
        ops.itemVersion = c.version;
        ops.itemFormat = c.format;
        ScriptedView view;
        int32_t changed = 0;
        ASSERT_EQ(Ceremony(ops, &view).execute(kWindow, kForm, kButton, u"", c.readOnly, false, &changed), 0);
        EXPECT_EQ(view.shown.at(0).deleteEnabled, c.enabled) << c.version;
    }
}

// The order of the checks shows in the cases: an invalid signature or an HMAC one is questioned
// although "Ann" is the user's own identity. Next comes ownership: "Zed" isn't among the
// identities, so question 960 is asked. For Entrust the button's signer option replaces the common
// name, so option "Ann" with common name "Zed" passes without a question and the reverse asks.
TEST(Ceremony, DeleteAsksUnlessTheSignatureIsProvablyTheUsers) {
    struct Case {
        uint32_t state;
        bool hmac;
        const char16_t *engine;
        uint32_t factoryStatus;
        const char16_t *cn, *signerOption;
        int32_t question; // message asked, 0: none
    } cases[] = {
        {1, false, u"CryptoAPI", 1, u"Ann", u"", 957},   // invalid
        {0, true, u"CryptoAPI", 1, u"Ann", u"", 1485},   // notarized, even when the user's own
        {0, false, u"CryptoAPI", 1, u"Ann", u"", 0},     // the user's certificate: no question
        {0, false, u"CryptoAPI", 1, u"Zed", u"", 960},   // somebody else's
        {0, false, u"RozUr", 2, u"", u"", 960},          // no certificate identity: never assumed
        {0, false, u"Entrust", 0, u"Zed", u"Ann", 0},    // Entrust: the signer option decides
        {0, false, u"Entrust", 0, u"Ann", u"Zed", 960},
    };
    for (const Case &c : cases) {
        FakeOps ops;
        ops.isSigned = true;
        ops.state = c.state;
        ops.hmac = c.hmac;
        ops.ownerEngine = c.engine;
        ops.ownerStatus = c.factoryStatus;
        ops.ownerCN = c.cn;
        ops.buttonOptions[kOptSigner] = c.signerOption;
        ScriptedView view;
        // 5 is neither of the two answers: 0 means the form changed and -1 that it didn't.
        int32_t changed = 5;
        ASSERT_EQ(Ceremony(ops, &view).handle_delete(kWindow, kForm, kButton, u"", u"text", false, &changed), 0);
        if (c.question) {
            ASSERT_EQ(view.asked.size(), 1u) << n8(c.engine);
            // The expected wording is looked up by message number, so the test follows the message
            // texts instead of repeating them.
            TBWChar *expected = cp_smprintfW(u"%#s", c.question);
            EXPECT_EQ(view.asked[0].first, std::u16string(expected));
            cp_freeW(expected);
        } else {
            EXPECT_TRUE(view.asked.empty()) << n8(c.engine);
        }
        // The scripted view says yes when no answers are queued, so the deletion goes ahead in
        // every case, asked or not.
        EXPECT_EQ(ops.deletes, 1);
        EXPECT_EQ(changed, 0);
    }
    // "No" keeps the signature.
    FakeOps ops;
    // An invalid state guarantees the question, which the queued "no" then answers. The call still
    // returns 0: declining isn't an error, and just `changed` tells that nothing happened.
    ops.state = 1;
    ScriptedView view;
    view.answers = {false};
    int32_t changed = 5;
    ASSERT_EQ(Ceremony(ops, &view).handle_delete(kWindow, kForm, kButton, u"", u"text", false, &changed), 0);
    EXPECT_EQ(ops.deletes, 0);
    EXPECT_EQ(changed, -1);
}

// Two rules are checked together. The caller's filter "Ann" reaches the certificate search for
// CryptoAPI and RozUr, while the other engines are asked with an empty filter. A nonzero sign
// status leaves `changed` at -1 for any engine here, but just CryptoAPI tells the user about the
// key.
TEST(Ceremony, SigningFollowsTheEngineRules) {
    struct Case {
        const char16_t *engine;
        uint32_t signStatus;
        const char16_t *filterAsked;
        bool keyMessage;
        int32_t changed;
    } cases[] = {
        {u"CryptoAPI", 0, u"Ann", false, 0},
        {u"CryptoAPI", 1, u"Ann", true, -1},
        {u"RozUr", 0, u"Ann", false, 0},
        {u"DevorAzev", 0, u"", false, 0},
        {u"HMAC-DevorAzev", 0, u"", false, 0},
        {u"SignaturePad", 0, u"", false, 0},
        // A status word means no signature was made (the name, capture or consent was
        // abandoned): nothing changed, and these engines say nothing of a private key.
        {u"RozUr", 1, u"Ann", false, -1},
        {u"DevorAzev", 1, u"", false, -1},
        {u"SignaturePad", 1, u"", false, -1},
    };
    for (const Case &c : cases) {
        FakeOps ops;
        // With exactly one certificate the list is skipped, so the view needs no choice and
        // `choiceLines` must stay empty.
        ops.certNames = {u"only"};
        ops.signStatus = c.signStatus;
        ops.buttonOptions[kOptSignFormat] = u"engine=" + std::u16string(c.engine);
        ScriptedView view;
        int32_t changed = 5;
        ASSERT_EQ(Ceremony(ops, &view).handle_sign(kWindow, kForm, kButton, u"Ann", &changed), 0);
        EXPECT_EQ(ops.filterAsked, c.filterAsked) << n8(c.engine);
        EXPECT_EQ(ops.signs, 1);
        EXPECT_TRUE(view.choiceLines.empty()) << "one certificate is taken without a list";
        EXPECT_EQ(!view.informed.empty(), c.keyMessage) << n8(c.engine);
        EXPECT_EQ(changed, c.changed) << n8(c.engine);
    }
}

TEST(Ceremony, SeveralCertificatesAreChosenFromAList) {
    FakeOps ops;
    ops.certNames = {u"a", u"b", u"c"};
    ScriptedView view;
    // The choice is a zero-based index into the lines, so 2 picks "c".
    view.choice = 2;
    VQSObject cert = nullptr;
    ASSERT_EQ(Ceremony(ops, &view).get_certificate(kWindow, kButton, u"", &cert), 0);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(ops.certificate_value(cert, u"x"), u"x=c");
    // `get_certificate` hands the chosen reference to its caller, who has to release it.
    VQSObject_ReleaseRef(cert);
    // Without dialog columns the lines are built from "Subject: CN" and "EndDate", joined by a
    // comma and a blank.
    EXPECT_EQ(view.choiceLines,
              (std::vector<std::u16string>{u"Subject: CN=a, EndDate=a", u"Subject: CN=b, EndDate=b",
                                           u"Subject: CN=c, EndDate=c"}));
    // Columns named by the form replace the default pair and keep their order.
    ops.columns = {u"Issuer: CN", u"Serial"};
    view.choice = -1;
    ASSERT_EQ(Ceremony(ops, &view).get_certificate(kWindow, kButton, u"", &cert), 0);
    // `cert` still held the pointer released above, so null here shows that the method clears its
    // out value itself. Cancelling is a success status with no certificate.
    EXPECT_EQ(cert, nullptr) << "nothing chosen, nothing signed";
    EXPECT_EQ(view.choiceLines.at(0), u"Issuer: CN=a, Serial=a");
}

TEST(Ceremony, NoCertificatesAreToldWithTheEnginesTextsOrTheStandardOnes) {
    FakeOps ops;
    ScriptedView view;
    VQSObject cert = nullptr;
    ASSERT_EQ(Ceremony(ops, &view).get_certificate(kWindow, kButton, u"", &cert), 0);
    ASSERT_EQ(view.informed.size(), 1u);
    // The engine texts are empty at first, so the standard title is used.
    EXPECT_EQ(view.informed[0].second, u"NO IDENTITY FOUND");
    ops.noCertText = u"Insert your card";
    ops.noCertTitle = u"No card";
    ASSERT_EQ(Ceremony(ops, &view).get_certificate(kWindow, kButton, u"", &cert), 0);
    EXPECT_EQ(view.informed.at(1), (std::pair<std::u16string, std::u16string>{u"Insert your card", u"No card"}));
    // Now there is a certificate, but the store claims the request. Neither a certificate nor a
    // message may come out, so the count of messages stays at 2.
    ops.handled = true;
    ops.certNames = {u"a"};
    ASSERT_EQ(Ceremony(ops, &view).get_certificate(kWindow, kButton, u"", &cert), 0);
    EXPECT_EQ(cert, nullptr) << "a store that handled the request gives none";
    EXPECT_EQ(view.informed.size(), 2u);
}

// Sign opens the certificate list, and while it is open the callback sends four more commands to
// the same dialog. Each must return 0, which keeps the dialog running, and beep without acting.
// Two certificates are needed, as a single one would open no list and the callback would never
// run.
TEST(Ceremony, CommandsDuringTheCertificateChoiceBeepAndDoNothing) {
    FakeOps ops;
    ops.certNames = {u"a", u"b"};
    ScriptedView view;
    // OK follows Sign so that the view records a second state, taken after signing.
    view.script = {kCmdSign, kCmdOK};
    view.duringChoice = [&] {
        EXPECT_TRUE(ceremony_busy());
        for (int32_t cmd : {kCmdSign, kCmdDelete, kCmdAdvanced, kCmdOK}) EXPECT_EQ(view.dialog->command(cmd), 0);
    };
    int32_t changed = 5;
    ASSERT_EQ(Ceremony(ops, &view).execute(kWindow, kForm, kButton, u"", false, false, &changed), 0);
    EXPECT_EQ(view.beeps, 4);
    EXPECT_EQ(ops.signs, 1) << "the refused Sign did not sign again";
    // The busy flag must be down again once the command ends, or later commands would be refused
    // as well.
    EXPECT_FALSE(ceremony_busy());
    EXPECT_EQ(changed, 0);
    // The unsigned button had no text to fetch; after signing it was fetched, unverified,
    // and the dialog shows it.
    EXPECT_EQ(ops.verifyAsked, (std::vector<bool>{false}));
    // Index 1 is the state refreshed before OK, so it shows the outcome of Sign: a valid signature
    // with the new text's first line.
    EXPECT_EQ(view.shown.at(1).displayState, 2);
    EXPECT_EQ(view.shown.at(1).lines[0], u"By Ann");
}

// The item's format picks the flags for writing the signed text: "cval=off" gives 608, and without
// it 96 is used.
TEST(Ceremony, AdvancedWritesTheSignedTextAsTheFormatSays) {
    for (const char16_t *format : {u"engine=CryptoAPI", u"engine=CryptoAPI;cval=off"}) {
        FakeOps ops;
        ops.itemFormat = format;
        ScriptedView view;
        ASSERT_EQ(Ceremony(ops, &view).handle_advanced(kWindow, kForm, kButton, u"demo"), 0);
        EXPECT_EQ(view.advancedPlain, std::u16string(format).find(u"cval=off") != std::u16string::npos
                                          ? u"plain 608"
                                          : u"plain 96");
    }
}

TEST(Ceremony, WithoutAViewOrAWindowNothingRuns) {
    FakeOps ops;
    ScriptedView view;
    int32_t changed = 5;
    xdomtest::clear_errors();
    EXPECT_NE(Ceremony(ops, nullptr).execute(kWindow, kForm, kButton, u"", false, false, &changed), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 13564, 102810), nullptr);
    // Cleared again so that the error of the first call can't satisfy the check for the second.
    xdomtest::clear_errors();
    EXPECT_NE(Ceremony(ops, &view).execute(0, kForm, kButton, u"", false, false, &changed), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 13564, 102810), nullptr);
    // Even a refused run sets `changed`, so callers don't read the old 5 as a result.
    EXPECT_EQ(changed, -1);
}

// The system's own form operations on a form built here.
TEST(CeremonyFormOps, ReadOptionsResolveTheSignatureItemAndTakeFormatParametersApart) {
    VQSObject root = nullptr;
    ASSERT_EQ(ZFLCreateFormW(u"6.5.0", u"page1", &root), 0);
    // The page is the second child of the new form's root, hence the step past the first.
    VQSObject page = ZFLGetNext(ZFLGetChildren(root));
    VQSObject button = ZFLCreateW(page, 1, u"button", nullptr, nullptr, u"signHere");
    VQSObject item = ZFLCreateW(page, 1, u"signature", nullptr, nullptr, u"sig1");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(item, nullptr);
    // This literal is the link under test: `signature_item` reads "sig1" from the button and
    // resolves it to the item of that name.
    ASSERT_EQ(ZFLSetLiteralByRefW(button, u"signature", 0, u"sig1"), 0);
    // Blanks follow the semicolons here, so the system's parameter parser is exercised, and not
    // the simple search of `FakeOps`.
    ASSERT_EQ(ZFLSetLiteralByRefW(button, u"signformat", 0, u"application/vnd.xfdl; engine=CryptoAPI; delete=off"),
              0);
    FormOps &ops = system_form_ops();
    for (int round = 0; round < 2; ++round) { // read twice: the texts stay the node's
        EXPECT_EQ(ops.option(button, kOptSignature), u"sig1");
        std::u16string format = ops.option(button, kOptSignFormat);
        EXPECT_EQ(ops.format_param(format, u"engine"), u"CryptoAPI");
        EXPECT_EQ(ops.format_param(format, u"delete"), u"off");
        EXPECT_EQ(ops.format_param(format, u"cval"), u"");
        EXPECT_EQ(ops.option(button, kOptSigner), u"");
    }
    // The handle is compared and not released, as the operation gives out no reference.
    EXPECT_EQ(ops.signature_item(button), item);
    EXPECT_FALSE(ops.item_signed(item)) << "an empty signature item holds no signature";
    // No window was stored in this form's data, so the answer is 0.
    EXPECT_EQ(ops.form_window(root), 0u);
    ZFLDestroy(root);
}

// Looks the ceremony up by class, version and criterion, the way a user of the module would, so it
// needs the system started and the module's entry run beforehand.
TEST(Ceremony, TheModulePublishesTheCeremonyUnderItsCriterion) {
    VQSObject found = nullptr;
    const TBWChar *criteria[] = {kCriterion};
    int16_t match = 0;
    ASSERT_EQ(VQXLookupInterfaceW(VQSGetGlobalVQXW(), kCeremonyClass, kCeremonyVersion, 0, criteria, 1, &match, &found),
              0);
    ASSERT_NE(found, nullptr);
    // 0 is this function's yes, which is why the comparison sits inside `EXPECT_TRUE`.
    EXPECT_TRUE(VQSObject_IsInstanceOfW(found, kCeremonyClass) == 0);
    // The lookup gave out a reference of its own; the registry keeps the published object.
    VQSObject_ReleaseRef(found);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    // The environment has to be added before this call, which sets it up ahead of the first test.
    // GoogleTest owns the environment object and deletes it, so nothing is freed here.
    return RUN_ALL_TESTS();
}
