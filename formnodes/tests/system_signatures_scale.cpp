// Verification and signing of many signatures, each covering the whole form
// (support/many_signatures.h): every signature reads valid; a verification looks up no
// signature entry for the nodes it covers, and the signing's look-ups for every node it
// covers make one reference text and compare one entry each, however many signatures the
// form has (the DOM's counts of its look-ups).
#include <gtest/gtest.h>

#include <atomic>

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

// Signing asks, for every node the new signature covers, whether it locks the node (the
// normalisation of the covered content): the signature item's entry is found through the
// table's index, one entry compared a look-up, and its reference text is made again only
// after a change of the document's elements (fewer texts than look-ups).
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
    // Every element the signature covers is asked about: the fields' and buttons' options.
    EXPECT_GE(lookups, static_cast<uint64_t>(kFields) * 4);
    EXPECT_LT(after.referencesMade - before.referencesMade, lookups / 2);
    EXPECT_LE(after.entriesCompared - before.entriesCompared, lookups + static_cast<uint64_t>(2 * kSignatures));
    int16_t summary = 7;
    ASSERT_EQ(ZFLVerifyAllSignatures(form, -1, &summary), 0);
    EXPECT_EQ(summary, 0);
    ZFLDestroy(form);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
