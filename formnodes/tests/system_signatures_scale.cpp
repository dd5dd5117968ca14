// Verification and signing of many signatures, each covering the whole form
// (support/many_signatures.h): every signature reads valid; a verification looks up no
// signature entry for the nodes it covers, and the signing's look-ups for every node it
// covers make one reference text and compare one entry each, however many signatures the
// form has (the DOM's counts of its look-ups).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Document.h"
#include "VQSUserData.h"
#include "formnodes_fixture.h"
#include "signatures/signatures.h"
#include "support/many_signatures.h"
#include "support/test_engine.h"
#include "tamberly/form_globals.h"

using namespace nctest;
namespace ds = tb::nodecompat::digisign;

namespace {

constexpr int kFields = 60;
constexpr int kSignatures = 40; // more than 32: the further lock words are in play
// The form holds one more button, left unsigned, which a test signs.

// What the document's signature look-ups have done so far (its work
// "SignatureLookupCounts").
struct LookupCounts {
    uint64_t lookups = 0, referencesMade = 0, entriesCompared = 0;
};

LookupCounts lookup_counts(VQSObject form) {
    LookupCounts c;
    VQSObject element = nullptr, document = nullptr;
    TBFormGlobals *table = nullptr;
    EXPECT_EQ(ds::get_sig_info(form, &element, &table, nullptr), 0);
    if (!element || Node_GetOwnerDocument(element, &document) != 0 || !document) {
        ADD_FAILURE() << "no document";
        if (element) VQSObject_ReleaseRef(element);
        return c;
    }
    VQSObject *results = nullptr;
    int32_t count = 0;
    EXPECT_EQ(Document_PerformWorkW(document, u"SignatureLookupCounts", nullptr, 0, &results, &count), 0);
    EXPECT_EQ(count, 3);
    uint64_t *out[] = {&c.lookups, &c.referencesMade, &c.entriesCompared};
    for (int32_t i = 0; i < count && i < 3; ++i) {
        intptr_t raw = 0;
        EXPECT_EQ(VQUDGetRaw(results[i], &raw), 0);
        if (raw) *out[i] = reinterpret_cast<const std::atomic<uint64_t> *>(raw)->load();
    }
    if (results) VQSObject_ReleaseRefListW(results, count);
    VQSObject_ReleaseRef(document);
    VQSObject_ReleaseRef(element);
    return c;
}

class ManySignatures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
        signedForm_ = new std::string(sigtest::signed_many_signatures_form(kFields, kSignatures + 1, kSignatures));
        sigtest::uninstall();
    }
    static void TearDownTestSuite() {
        delete signedForm_;
        signedForm_ = nullptr;
    }
    void SetUp() override {
        clear_errors();
        ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0);
        ASSERT_NE(signedForm_, nullptr);
        ASSERT_FALSE(signedForm_->empty()) << "the form could not be signed";
    }
    void TearDown() override { sigtest::uninstall(); }
    static std::string *signedForm_;
};
std::string *ManySignatures::signedForm_ = nullptr;

TEST_F(ManySignatures, EverySignatureOfTheFormReadsValid) {
    VQSObject form = sigtest::read_many_signatures_form(*signedForm_);
    ASSERT_NE(form, nullptr);
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ds::get_sig_info(form, nullptr, &table, &index), 0);
    ASSERT_NE(table, nullptr);
    int32_t signatures = 0;
    for (int32_t i = 0; i < table->signatureCount; ++i)
        if (table->signatures[i].reference) {
            ++signatures;
            EXPECT_EQ(table->signatures[i].state, SIG_STATE_VALID) << i;
        }
    EXPECT_EQ(signatures, kSignatures);
    int16_t summary = 7;
    ASSERT_EQ(ZFLVerifyAllSignatures(form, -1, &summary), 0);
    EXPECT_EQ(summary, 0);
    ZFLDestroy(form);
}

// A fresh verification of every signature: the content check reads the lock words of the
// covered nodes in the DOM's own walk, so no look-up of a signature's entry is made for
// each node (before: one for every element a signature covers, each making the
// signature's reference text and comparing it with the entries up to its own, nodes × n
// texts and nodes × n² comparisons for n signatures).
TEST_F(ManySignatures, AFreshVerificationLooksUpNoEntryForTheNodesItCovers) {
    VQSObject form = sigtest::read_many_signatures_form(*signedForm_);
    ASSERT_NE(form, nullptr);
    TBFormGlobals *table = nullptr;
    ASSERT_EQ(ds::get_sig_info(form, nullptr, &table, nullptr), 0);
    ASSERT_NE(table, nullptr);
    for (int32_t i = 0; i < table->signatureCount; ++i) table->signatures[i].flags &= ~SIG_STATE_KNOWN;
    const LookupCounts before = lookup_counts(form);
    int16_t summary = 7;
    ASSERT_EQ(ZFLVerifyAllSignatures(form, -1, &summary), 0);
    EXPECT_EQ(summary, 0);
    const LookupCounts after = lookup_counts(form);
    EXPECT_LE(after.lookups - before.lookups, static_cast<uint64_t>(2 * kSignatures));
    EXPECT_LE(after.referencesMade - before.referencesMade, static_cast<uint64_t>(2 * kSignatures));
    EXPECT_LE(after.entriesCompared - before.entriesCompared, static_cast<uint64_t>(4 * kSignatures));
    ZFLDestroy(form);
}

// Signing compares one entry a look-up: each look-up of a signature's entry is found through
// the table's index. The normalisation of the covered content asks none for the nodes it
// covers (below); the look-ups left are those of the form model's listeners.
TEST_F(ManySignatures, SigningComparesOneEntryPerLookUp) {
    VQSObject form = sigtest::read_many_signatures_form(*signedForm_);
    ASSERT_NE(form, nullptr);
    const LookupCounts before = lookup_counts(form);
    const std::string last = "PAGE1.B" + std::to_string(kSignatures);
    const std::u16string ref(last.begin(), last.end());
    VQSObject button = ZFLDereferenceW(form, ref.c_str(), 0, 0x20000);
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(ZFLCreateSignatureW(form, button, sigtest::kManySigner), 0);
    const LookupCounts after = lookup_counts(form);
    const uint64_t lookups = after.lookups - before.lookups;
    EXPECT_LE(after.referencesMade - before.referencesMade, lookups);
    EXPECT_LE(after.entriesCompared - before.entriesCompared, lookups + static_cast<uint64_t>(2 * kSignatures));
    int16_t summary = 7;
    ASSERT_EQ(ZFLVerifyAllSignatures(form, -1, &summary), 0);
    EXPECT_EQ(summary, 0);
    ZFLDestroy(form);
}

// The normalisation of the content a signature covers finds the elements whose values it
// changes by the document's own walk, which reads the covered nodes' lock words: it looks
// up no signature entry for each node it covers (a walk through the node interface asked
// of each element whether the signature locks it, one look-up of the entry each). The
// trimming it does is Signing.EdgeSpaceOfAttributeValuesIsTrimmedBeforeSigning's.
TEST_F(ManySignatures, TheNormalisationOfTheCoveredContentLooksUpNoEntryForTheNodesItCovers) {
    VQSObject form = sigtest::read_many_signatures_form(*signedForm_);
    ASSERT_NE(form, nullptr);
    VQSObject item = ZFLDereferenceW(form, u"PAGE1.S0", 0, 0x20000);
    ASSERT_NE(item, nullptr);
    const LookupCounts before = lookup_counts(form);
    ASSERT_EQ(ds::normalize_signed_content(item, 0), 0);
    const LookupCounts after = lookup_counts(form);
    EXPECT_LE(after.lookups - before.lookups, static_cast<uint64_t>(2 * kSignatures));
    EXPECT_LE(after.referencesMade - before.referencesMade, static_cast<uint64_t>(2 * kSignatures));
    int16_t summary = 7;
    ASSERT_EQ(ZFLVerifyAllSignatures(form, -1, &summary), 0);
    EXPECT_EQ(summary, 0);
    ZFLDestroy(form);
}

// ---- the marks shared by the signatures of the same filters ----

const std::string kNs = "http://www.tamberly.example/XFDL/6.5";
const std::string kOmitSignatures =
    "<signitems><ae>omit</ae><ae>signature</ae></signitems><signoptions><ae>omit</ae><ae>signer</ae></signoptions>";

std::string button(int n, const std::string &filters = kOmitSignatures) {
    const std::string s = std::to_string(n);
    return "      <button sid=\"B" + s + "\"><type>signature</type><value>Sign " + s + "</value><signature>S" + s +
           "</signature><signformat>application/vnd.xfdl;engine=\"TestEngine\"</signformat>" + filters +
           "</button>\n";
}

std::string fields(int from, int to) {
    std::string f;
    for (int i = from; i < to; ++i) {
        const std::string n = std::to_string(i);
        f += "      <field sid=\"F" + n + "\"><value>Value of field " + n + "</value></field>\n";
        if (i % 2 == 0) f += "      <!-- after field " + n + " -->\n";
    }
    return f;
}

std::string page(const std::string &sid, const std::string &body) {
    return "   <page sid=\"" + sid + "\">\n      <global sid=\"global\"><label>" + sid + "</label></global>\n" + body +
           "   </page>\n";
}

std::string form(const std::string &pages) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + kNs + "\" xmlns:xfdl=\"" + kNs +
           "\">\n   <globalpage sid=\"global\">\n      <global sid=\"global\"><formid><title>Shared marks</title>"
           "</formid></global>\n   </globalpage>\n" +
           pages + "</XFDL>\n";
}

// The form signed by its buttons in the order given, as written; "" when a step fails.
std::string signed_by(const std::string &text, const std::vector<std::string> &buttons) {
    VQSObject f = sigtest::read_many_signatures_form(text);
    if (!f) return {};
    bool ok = true;
    for (const std::string &b : buttons) {
        const std::u16string ref(b.begin(), b.end());
        VQSObject node = ZFLDereferenceW(f, ref.c_str(), 0, 0x20000);
        ok = ok && node && ZFLCreateSignatureW(f, node, sigtest::kManySigner) == 0;
    }
    std::string bytes = ok ? sigtest::written_bytes(f) : std::string();
    ZFLDestroy(f);
    return bytes;
}

// The signature items of the form's entries, in the entries' order.
std::vector<VQSObject> signature_items(VQSObject f) {
    std::vector<VQSObject> items;
    TBFormGlobals *table = nullptr;
    EXPECT_EQ(ds::get_sig_info(f, nullptr, &table, nullptr), 0);
    for (int32_t i = 0; table && i < table->signatureCount; ++i)
        if (table->signatures[i].reference)
            if (VQSObject item = ZFLDereferenceW(f, table->signatures[i].reference, 0, 0x20000)) items.push_back(item);
    return items;
}

// Every entry's state, one a line, and the summary.
std::string states(VQSObject f, int16_t summary) {
    std::string s = "summary " + std::to_string(summary) + "\n";
    TBFormGlobals *table = nullptr;
    EXPECT_EQ(ds::get_sig_info(f, nullptr, &table, nullptr), 0);
    for (int32_t i = 0; table && i < table->signatureCount; ++i)
        if (table->signatures[i].reference) s += std::to_string(table->signatures[i].state) + "\n";
    return s;
}

void forget_states(VQSObject f) {
    TBFormGlobals *table = nullptr;
    ASSERT_EQ(ds::get_sig_info(f, nullptr, &table, nullptr), 0);
    for (int32_t i = 0; table && i < table->signatureCount; ++i) table->signatures[i].flags &= ~SIG_STATE_KNOWN;
}

// Whether each option of the form is covered and locked by a signature, one a line.
std::string locks(VQSObject f) {
    std::string s;
    for (VQSObject p = ZFLGetChildren(f); p; p = ZFLGetNext(p))
        for (VQSObject item = ZFLGetChildren(p); item; item = ZFLGetNext(item))
            for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option)) {
                int32_t covered = -1, locked = -1;
                EXPECT_EQ(ZFLCheckSignatureStatus(option, 1, nullptr, 1, &covered), 0);
                EXPECT_EQ(ZFLCheckSignatureStatus(option, 0, nullptr, 0, &locked), 0);
                s += std::to_string(covered) + std::to_string(locked);
            }
    return s;
}

// The signed bytes of the item, written into memory (flag WRITE_FOR_SIGNATURE).
std::string signed_write(VQSObject f, VQSObject item) {
    void *buffer = nullptr;
    VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
    if (!out) return "(no pool)";
    TBWChar *written = nullptr;
    const int16_t st = ZFLWriteDocumentPoolW(f, out, item, 0x20, nullptr, &written);
    if (written) cp_freeW(written);
    const int64_t length = DPTell(out);
    DPClose(&out);
    std::string bytes = st == 0 && length > 0 ? std::string(static_cast<const char *>(buffer), length) : "(failed)";
    zt_free(buffer);
    return bytes;
}

// Verifying every signature of a form, and writing the bytes each signs one after the
// other, gives what each signature gives alone: its verification and its write after a
// plain save, whose marking is whole (the signature's marking then is its own). Over
// signatures of the same and of other filters, on two pages, one covering the others,
// comments between the items, and a form whose signed content was changed afterwards.
TEST_F(ManySignatures, EverySignatureVerifiesAndWritesAsItDoesAlone) {
    const std::string sameFilters = form(page("PAGE1", fields(0, 6) + button(0) + button(1) + button(2) + button(3)));
    const std::string tampered = [&] {
        std::string bytes = signed_by(sameFilters, {"PAGE1.B0", "PAGE1.B1", "PAGE1.B2", "PAGE1.B3"});
        const size_t at = bytes.find("Value of field 3");
        if (at != std::string::npos) bytes.replace(at, 16, "Changed field  3");
        return bytes;
    }();
    const struct {
        const char *what;
        std::string bytes;
        int16_t summary; // of the verification of every signature
    } cases[] = {
        {"the same filters", signed_by(sameFilters, {"PAGE1.B0", "PAGE1.B1", "PAGE1.B2", "PAGE1.B3"}), 0},
        {"other filters among them",
         signed_by(form(page("PAGE1", fields(0, 6) + button(0) + button(1) +
                                          button(2, kOmitSignatures + "<signitemrefs><ae>omit</ae><ae>PAGE1.F1</ae>"
                                                                      "</signitemrefs>") +
                                          button(3))),
                   {"PAGE1.B0", "PAGE1.B1", "PAGE1.B2", "PAGE1.B3"}),
         0},
        {"signatures on two pages, one of them signing its own page only",
         signed_by(form(page("PAGE1", fields(0, 4) + button(0) + button(1)) +
                        page("PAGE2", fields(4, 8) + button(2) +
                                          button(3, kOmitSignatures +
                                                        "<signpagerefs><ae>keep</ae><ae>PAGE2</ae></signpagerefs>"))),
                   {"PAGE1.B0", "PAGE2.B2", "PAGE1.B1", "PAGE2.B3"}),
         0},
        {"a signature covering the others",
         signed_by(form(page("PAGE1", fields(0, 6) + button(0) + button(1) + button(3) +
                                          button(2, "<signitems><ae>omit</ae><ae>field</ae></signitems><signoptions>"
                                                    "<ae>omit</ae><ae>signer</ae></signoptions>"))),
                   {"PAGE1.B0", "PAGE1.B1", "PAGE1.B3", "PAGE1.B2"}),
         0},
        {"a form changed after its signing", tampered, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty()) << "the form could not be signed";
        // Shared: one verification of them all, then the writes one after the other, twice.
        VQSObject shared = sigtest::read_many_signatures_form(c.bytes);
        ASSERT_NE(shared, nullptr);
        forget_states(shared);
        int16_t summary = 7;
        ASSERT_EQ(ZFLVerifyAllSignaturesAndLock(shared, -1, 0, &summary), 0);
        EXPECT_EQ(summary, c.summary);
        const std::string sharedStates = states(shared, summary), sharedLocks = locks(shared);
        const std::vector<VQSObject> items = signature_items(shared);
        ASSERT_EQ(items.size(), 4u);
        std::vector<std::string> writes;
        for (VQSObject item : items) writes.push_back(signed_write(shared, item));
        for (size_t k = items.size(); k-- > 0;) EXPECT_EQ(signed_write(shared, items[k]), writes[k]) << k;
        // Alone: each verification and each write after a plain save.
        VQSObject alone = sigtest::read_many_signatures_form(c.bytes);
        ASSERT_NE(alone, nullptr);
        forget_states(alone);
        int16_t all = 0;
        const std::vector<VQSObject> aloneItems = signature_items(alone);
        ASSERT_EQ(aloneItems.size(), items.size());
        for (VQSObject item : aloneItems) {
            ASSERT_FALSE(sigtest::written_bytes(alone).empty());
            uint32_t state = 0;
            int16_t message = 0;
            ASSERT_EQ(ZFLVerifySignatureAndLockW(alone, item, nullptr, -1, 0, &state, &message), 0);
            if (state != SIG_STATE_VALID) all = -1;
        }
        EXPECT_EQ(states(alone, all), sharedStates);
        EXPECT_EQ(locks(alone), sharedLocks);
        for (size_t k = 0; k < aloneItems.size(); ++k) {
            ASSERT_FALSE(sigtest::written_bytes(alone).empty());
            EXPECT_EQ(signed_write(alone, aloneItems[k]), writes[k]) << k;
        }
        ZFLDestroy(alone);
        ZFLDestroy(shared);
    }
}

// The content check of every signature of a form, one after the other in one document,
// finds what it finds for each signature checked alone in a document of its own: over
// signatures of the same filters and one that leaves a field out, after a change of that
// field gives it a construct (which also breaks the signatures that cover it), and after
// the document changes again between the checks (the construct moves to a field that
// every signature covers), and after constructs come into fields before and after it (each
// change only a field's text: the check finds again only the fields changed).
TEST_F(ManySignatures, ContentCheckOfEverySignatureFindsWhatItFindsAlone) {
    const std::string text = signed_by(
        form(page("PAGE1", fields(0, 6) + button(0) + button(1) +
                               button(2, kOmitSignatures + "<signitemrefs><ae>omit</ae><ae>PAGE1.F1</ae></signitemrefs>") +
                               button(3))),
        {"PAGE1.B0", "PAGE1.B1", "PAGE1.B2", "PAGE1.B3"});
    ASSERT_FALSE(text.empty()) << "the form could not be signed";
    using Change = std::pair<const char16_t *, const char16_t *>; // option, value
    const std::vector<std::vector<Change>> stages = {
        {{u"PAGE1.F1.value", u"a &#65; spelt"}},
        {{u"PAGE1.F1.value", u"plain again"}, {u"PAGE1.F3.value", u"&#66;"}},
        {{u"PAGE1.F5.value", u"&#67;"}, {u"PAGE1.F0.value", u"&#68;"}, {u"PAGE1.F3.value", u"plain"}},
    };
    auto change = [](VQSObject f, const std::vector<Change> &changes) {
        for (const Change &c : changes)
            ASSERT_EQ(ZFLSetLiteralByRefExW(f, nullptr, c.first, 0, nullptr, nullptr, c.second), 0);
    };
    auto check = [](VQSObject item) {
        char16_t *found = nullptr;
        EXPECT_EQ(ds::check_signed_content(item, 1, &found), 0);
        const std::u16string s = found ? found : u"(none)";
        if (found) cp_freeW(found);
        return s;
    };
    // Shared: one document through both stages, its signatures checked one after the other.
    VQSObject shared = sigtest::read_many_signatures_form(text);
    ASSERT_NE(shared, nullptr);
    const std::vector<VQSObject> items = signature_items(shared);
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::vector<std::u16string>> found(stages.size());
    std::string sharedStates;
    for (size_t stage = 0; stage < stages.size(); ++stage) {
        change(shared, stages[stage]);
        for (VQSObject item : items) found[stage].push_back(check(item));
        if (stage == 0) {
            forget_states(shared);
            int16_t summary = 7;
            ASSERT_EQ(ZFLVerifyAllSignaturesAndLock(shared, -1, 0, &summary), 0);
            EXPECT_NE(summary, 0);
            sharedStates = states(shared, 0); // the entries' states
        }
    }
    // What the stages give: the field left out by the third signature only.
    EXPECT_NE(found[0][0], u"(none)");
    EXPECT_EQ(found[0][2], u"(none)");
    for (size_t stage = 1; stage < stages.size(); ++stage)
        for (const std::u16string &f : found[stage]) EXPECT_NE(f, u"(none)");
    // Alone: a document of its own for every stage and signature.
    for (size_t stage = 0; stage < stages.size(); ++stage)
        for (size_t k = 0; k < items.size(); ++k) {
            SCOPED_TRACE("stage " + std::to_string(stage) + ", signature " + std::to_string(k));
            VQSObject alone = sigtest::read_many_signatures_form(text);
            ASSERT_NE(alone, nullptr);
            for (size_t s = 0; s <= stage; ++s) change(alone, stages[s]);
            const std::vector<VQSObject> aloneItems = signature_items(alone);
            ASSERT_EQ(aloneItems.size(), items.size());
            EXPECT_EQ(check(aloneItems[k]), found[stage][k]);
            ZFLDestroy(alone);
        }
    // The first stage's verification, each signature alone.
    VQSObject alone = sigtest::read_many_signatures_form(text);
    ASSERT_NE(alone, nullptr);
    change(alone, stages[0]);
    forget_states(alone);
    for (VQSObject item : signature_items(alone)) {
        uint32_t state = 0;
        int16_t message = 0;
        ASSERT_EQ(ZFLVerifySignatureAndLockW(alone, item, nullptr, -1, 0, &state, &message), 0);
    }
    EXPECT_EQ(states(alone, 0), sharedStates);
    ZFLDestroy(alone);
    ZFLDestroy(shared);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
