// The click-wrap engine "DevorAzev" through the security framework's C functions: "abc"
// signed without a dialog gives the record Python builds byte for byte; verification of
// unchanged, changed and re-encoded data; the consent run by the scripted backend (answers,
// rejection, the exact "SkipDialog" comparison, no owner window); parameters, data paths,
// the store's one certificate and an undecodable blob.
#include <gtest/gtest.h>

#include <string>

#include "DefaultSecurityEngineFactory.h"
#include "Hash.h"
#include "sealkit/clickrecord.h"
#include "sealkit/digests.h"
#include "signing/clickwrap/tests/engine_fixture.h"

namespace {

using namespace cwtest;
using tb::sealui::ConsentStep;
using tb::sealui::Field;

constexpr const char *kEngine = "DevorAzev";

class ClickSeal : public ::testing::Test {
  protected:
    // Errors left by an earlier test must not satisfy a later has_error.
    void SetUp() override { xdomtest::clear_errors(); }
};

// A printf format whose one "%s" takes the algorithm, so a literal percent sign added here must be
// doubled. The data is "abc" in hex.
const char *kDefaultsJson = R"({"clickTime":"19700101T000000","data":"616263","hashAlg":"%s",
"title":"Click-Wrap Signing Ceremony","buttonPrompt":"Click the Accept button to sign.","acceptText":"Accept",
"rejectText":"Not Accept"})";

// The filled text takes about 200 of the 512 bytes; snprintf would cut a longer one without a
// word, and the comparison with Python's record would then fail.
std::string defaults_json(const char *alg) {
    char buf[512];
    std::snprintf(buf, sizeof buf, kDefaultsJson, alg);
    return buf;
}

TEST_F(ClickSeal, AbcSignedWithoutDialogMatchesPythonAndVerifies) {
    for (const char *alg : {"sha1", "md5"}) {
        SCOPED_TRACE(alg);
        Obj e(engine(kEngine, {{"hashalg", alg}}));
        ASSERT_NE(e.o, nullptr);
        Obj cert(certificate(e.o));
        // No "SignTime" is passed, so the click time is 0 and the record is the same on every run,
        // which the comparison by bytes needs.
        std::string blob = sign(cert.o, "abc", {{"SkipDialog", "yes"}});
        ASSERT_FALSE(blob.empty());
        // The record, byte for byte, as Python builds it (click time 0: no "SignTime").
        EXPECT_EQ(hex(decode64(blob)), python_record("plain", defaults_json(alg)));
        Obj sig(signature(e.o, blob));
        uint32_t result = 0;
        ASSERT_EQ(verify(sig.o, "abc", &result), 0);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(path(sig.o, "TitleText"), "Click-Wrap Signing Ceremony");
        // A path may carry a prefix up to a colon and blanks between its words, and still finds
        // "TitleText". Case does count, as the next check shows.
        EXPECT_EQ(path(sig.o, "sig1 : Title Text"), "Click-Wrap Signing Ceremony");
        EXPECT_FALSE(has_path(sig.o, "titletext"));
        // The engine got no main text, and a text that was not recorded has no path at all, rather
        // than an empty value.
        EXPECT_FALSE(has_path(sig.o, "MainText"));
        EXPECT_EQ(info(sig.o, 13), "Click-Wrap Signing Ceremony");
        std::string demographics = info(sig.o, 1);
        EXPECT_NE(demographics.find(std::string("Hash Algorithm:   ") + alg), std::string::npos);
        EXPECT_NE(demographics.find("Click Sign Time: 19700101T000000\r\n\r\n"), std::string::npos);
        EXPECT_NE(demographics.find("Reject Text: Not Accept\r\n\r\n"), std::string::npos);
        // Changed data.
        Obj again(signature(e.o, blob));
        // The return value tells whether the check could be run, `result` what it found: 0 for a
        // match, 1 for a mismatch. Changed data is therefore no failure of the call.
        ASSERT_EQ(verify(again.o, "abd", &result), 0);
        EXPECT_EQ(result, 1u);
    }
}

TEST_F(ClickSeal, ARecordChangedAndReencodedFailsOnItsPrimaryDigest) {
    Obj e(engine(kEngine, {{"question1Text", "Name?"}, {"answer1Text", "Ann"}}));
    Obj cert(certificate(e.o));
    // 4102444800 seconds is the first moment of 2100 in UTC. It is past the largest signed 32-bit
    // value (2147483647), so the time has to be carried in a wider type.
    std::string blob = sign(cert.o, "abc", {{"SkipDialog", "on"}, {"SignTime", "4102444800"}});
    Bytes der = decode64(blob);
    tb::sealkit::ClickRecord r;
    ASSERT_TRUE(tb::sealkit::decode_record(der.data(), der.size(), tb::sealkit::RecordKind::Plain, &r));
    EXPECT_EQ(r.clickTime, "21000101T000000"); // any year
    EXPECT_EQ(r.answer[0], "Ann");
    // Only the answer changes; the digests decoded with the record are written back as they were.
    // The signed data is still "abc", so the mismatch comes from the record's own digest, which
    // was made over "Ann".
    r.answer[0] = "Bob";
    std::string forged = encode64(tb::sealkit::encode_record(r, tb::sealkit::RecordKind::Plain));
    Obj sig(signature(e.o, forged));
    uint32_t result = 0;
    ASSERT_EQ(verify(sig.o, "abc", &result), 0);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(path(sig.o, "Answer1Text"), "Bob"); // the texts are kept even when changed
}

TEST_F(ClickSeal, SigningParametersReplaceAnswers) {
    // Engine parameter names match whatever their case: "QUESTION1TEXT" sets the first question,
    // read back below as "Question1Text".
    Obj e(engine(kEngine, {{"QUESTION1TEXT", "Name?"}, {"answer1Text", "Ann"}, {"TitleText", ""}}));
    Obj cert(certificate(e.o));
    // The same answer is given twice, "Ann" to the engine and "Zed" for this signing; the one for
    // this signing is recorded.
    std::string blob = sign(cert.o, "abc", {{"SkipDialog", "true"}, {"Answer1Text", "Zed"}});
    Obj sig(signature(e.o, blob));
    uint32_t result = 1;
    ASSERT_EQ(verify(sig.o, "abc", &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(path(sig.o, "Question1Text"), "Name?");
    EXPECT_EQ(path(sig.o, "Answer1Text"), "Zed");
    EXPECT_EQ(path(sig.o, "TitleText"), "Click-Wrap Signing Ceremony"); // empty value: default kept
}

TEST_F(ClickSeal, ConsentByTheScriptedBackend) {
    // `code` is the status that signing hands back: 0 for consent, 1 when the dialog ends without
    // it. `skip` is the "SkipDialog" value, null to leave the parameter out.
    struct Case {
        const char *what;
        const char *skip;
        std::vector<ConsentStep> script;
        uint32_t code;
        bool signs;
        std::string answer;
    } cases[] = {
        {"typed and accepted", nullptr,
         {{ConsentStep::Type, Field::Answer, 0, "Ann"}, {ConsentStep::ClickAccept}}, 0, true, "Ann"},
        {"\"YES\" is not \"yes\": the dialog shows", "YES",
         {{ConsentStep::Type, Field::Answer, 0, "Bo"}, {ConsentStep::ClickAccept}}, 0, true, "Bo"},
        {"rejected", nullptr, {{ConsentStep::ClickReject}}, 1, false, ""},
        {"closed", nullptr, {{ConsentStep::Close}}, 1, false, ""},
        {"accept while disabled does nothing", nullptr, {{ConsentStep::ClickAccept}}, 1, false, ""},
    };
    // The first question is asked in every case, so Accept stays disabled until an answer is
    // typed. In the last case the click has no effect, the script ends and the outcome is 1, as
    // for a closed dialog.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new backend for each case, so that its count of consent runs starts afresh.
        Scripted scripted;
        scripted.backend.consentScript = c.script;
        Obj e(engine(kEngine, {{"question1Text", "Name?"}}));
        Obj cert(certificate(e.o));
        Pairs params;
        if (c.skip) params.push_back({"SkipDialog", c.skip});
        // Start values that no case expects, so that an output left unwritten is noticed.
        int32_t st = -7;
        uint32_t code = 9;
        std::string blob = sign(cert.o, "abc", params, &st, &code);
        // One run in every case, which for "YES" proves that the dialog was not skipped.
        EXPECT_EQ(scripted.backend.consentRuns, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(!blob.empty(), c.signs);
        // Without consent there is no blob, hence no signature to verify.
        if (!c.signs) continue;
        EXPECT_EQ(st, 0);
        Obj sig(signature(e.o, blob));
        uint32_t result = 1;
        ASSERT_EQ(verify(sig.o, "abc", &result), 0);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(path(sig.o, "Answer1Text"), c.answer);
        EXPECT_NE(path(sig.o, "Question1Text"), "");
    }
}

TEST_F(ClickSeal, WithoutAnOwnerWindowSigningFails) {
    Scripted scripted;
    scripted.backend.activeWindow = 0;
    Obj e(engine(kEngine, {}));
    Obj cert(certificate(e.o));
    VQSObject state = nullptr;
    uint32_t code = 0;
    // The missing owner is found at the start of signing, before any dialog runs, and no state is
    // handed out that the caller would have to release. The location below is 11400 + kSignStart
    // (11).
    EXPECT_NE(Certificate_SignMessageStart(cert.o, nullptr, &code, &state), 0);
    EXPECT_EQ(state, nullptr);
    EXPECT_TRUE(has_error(13564, 11411));
    EXPECT_EQ(scripted.backend.consentRuns, 0);
}

TEST_F(ClickSeal, AnUndecodableBlobFailsVerification) {
    Obj e(engine(kEngine, {}));
    // Three ways to be undecodable: characters outside base64; a well-formed DER sequence holding
    // just the integer 1, which is no record; and an empty sequence followed by a stray byte.
    for (std::string blob : {std::string("!!!!"), encode64(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}),
                             encode64(Bytes{0x30, 0x00, 0x00})}) {
        // Cleared for each blob, or the error of the first would satisfy the check for the others.
        xdomtest::clear_errors();
        Obj sig(signature(e.o, blob));
        uint32_t result = 0;
        // The blob is judged when it is verified: the call itself fails, unlike a mismatch, which
        // returns 0 with result 1.
        EXPECT_NE(verify(sig.o, "abc", &result), 0) << blob;
        EXPECT_TRUE(has_error(13928, 13914)) << blob;
    }
}

TEST_F(ClickSeal, AnAlgorithmTheEngineDoesNotKnowFailsVerification) {
    Obj e(engine(kEngine, {}));
    tb::sealkit::ClickRecord r;
    // The record decodes, but the engine has hash classes for SHA-1 and MD5 only. The error is
    // thus 107 from Hash_Hash's location, not the 13928 of an undecodable blob.
    r.hashAlg = "sha256";
    Obj sig(signature(e.o, encode64(tb::sealkit::encode_record(r, tb::sealkit::RecordKind::Plain))));
    uint32_t result = 0;
    EXPECT_NE(verify(sig.o, "abc", &result), 0);
    EXPECT_TRUE(has_error(107, 104564));
}

// The kit's class registration: a failed registration leaves its marker unset, so that
// the next start-up tries again; once registered, the class is not registered twice.
TEST_F(ClickSeal, ClassMarkersAreSetOnlyAfterSuccess) {
    tb::sealkit::EngineClass row = tb::sealkit::md5_hash_class(u"test.kit.MD5Hash", 11429, u"tests/kit");
    row.name = nullptr; // a row that cannot register
    // The marker belongs to this one class; `done` is -1 while unregistered and 0 after success.
    // All three calls share it, so the second shows the retry and the third the early success.
    tb::modulekit::ClassGuard marker;
    EXPECT_NE(tb::sealkit::register_engine_class(row, marker), 0);
    EXPECT_EQ(marker.done, -1);
    // 11429 is the location given to the row above, equal to 11400 + kMd5Register (29).
    EXPECT_TRUE(has_error(107, 11429));
    row.name = u"test.kit.MD5Hash";
    EXPECT_EQ(tb::sealkit::register_engine_class(row, marker), 0);
    EXPECT_EQ(marker.done, 0);
    EXPECT_EQ(tb::sealkit::register_engine_class(row, marker), 0);
    // The class works: a digest of "abc" through its HashStart, HashNext and HashEnd.
    Obj hash(VQSObject_AllocateObjectW(u"test.kit.MD5Hash", 0x01000300u, 0, 0));
    ASSERT_NE(hash.o, nullptr);
    uint8_t *digest = nullptr;
    int32_t n = 0;
    ASSERT_EQ(Hash_Hash(hash.o, reinterpret_cast<const uint8_t *>("abc"), 3, &digest, &n), 0);
    EXPECT_EQ(hex(Bytes(digest, digest + n)), "900150983cd24fb0d6963f7d28e17f72"); // RFC 1321
    // The digest is a buffer the caller owns, and it goes back to the API library's heap.
    zt_free(digest);
}

TEST_F(ClickSeal, TheStoreGivesOneAcceptedCertificate) {
    Obj e(engine(kEngine, {}));
    Obj cert(certificate(e.o));
    Obj name;
    ASSERT_EQ(Certificate_GetDistinguishedName(cert.o, 0, nullptr, name.out()), 0);
    char *cn = nullptr;
    ASSERT_EQ(DistinguishedName_Get(name.o, 2, 0, &cn), 0);
    EXPECT_EQ(take(cn), "Accepted");
    char *friendly = nullptr;
    ASSERT_EQ(Certificate_GetInfo(cert.o, 6, &friendly), 0);
    // The friendly name contains the factory's name, so it changes with Flavour::factoryName.
    EXPECT_EQ(take(friendly), "Default DevorAzev Certificate");
}

TEST_F(ClickSeal, FactoryParametersAndDataPaths) {
    Obj e(engine(kEngine, {}));
    Obj factory;
    ASSERT_EQ(SecurityEngine_GetSecurityEngineFactory(e.o, factory.out()), 0);
    char *name = nullptr;
    ASSERT_EQ(SecurityEngineFactory_GetName(factory.o, &name), 0);
    EXPECT_EQ(take(name), "DevorAzev");
    struct Row {
        int32_t index;
        const char *key, *display;
        uint32_t flags;
        // The number of allowed values: two for the hash algorithm, none for the free texts.
        int32_t choices;
    } rows[] = {{0, "hashalg", "Hash Algorithm", 1, 2},
                {1, "titleText", "Title Text", 3, 0},
                {13, "answer5Text", "Answer 5 Text", 3, 0},
                {14, "echoPrompt", "Echo Prompt", 0, 0},
                {18, "rejectText", "Reject Text", 3, 0}};
    for (const Row &r : rows) {
        char *key = nullptr, *display = nullptr, *description = nullptr, *def = nullptr, **choices = nullptr;
        uint32_t kind = 0, last = 0;
        int32_t count = 0;
        ASSERT_EQ(SecurityEngineFactory_GetParamInfo(factory.o, r.index, &key, &display, &description, &kind, &choices,
                                                     &count, &def, &last),
                  0);
        EXPECT_EQ(take(key), r.key);
        EXPECT_EQ(take(display), r.display);
        EXPECT_EQ(kind, r.flags);
        EXPECT_EQ(last, 2u);
        EXPECT_EQ(count, r.choices);
        // Each choice is a string of its own and is freed before the array that holds the
        // pointers.
        for (int32_t i = 0; i < count; ++i) cp_freeA(choices[i]);
        zt_free(choices);
        take(description);
        take(def);
    }
    // Lists the data path names of one kind and leaves the call's status in `*st`. Names and texts
    // have separate counts and are released separately; the counts start at 0, so a call that
    // fills nothing leaves the loops idle.
    auto paths = [&](uint32_t which, int32_t *st) {
        char **names = nullptr, **texts = nullptr;
        int32_t n = 0, t = 0;
        *st = SecurityEngineFactory_GetDataPathInfo(factory.o, which, &names, &n, &texts, &t);
        std::vector<std::string> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(take(names[i]));
        for (int32_t i = 0; i < t; ++i) take(texts[i]);
        zt_free(names);
        zt_free(texts);
        return out;
    };
    int32_t st = -1;
    // Kind 1 is known but has no paths: an empty list with status 0, where an unknown kind such as
    // 4 below fails.
    EXPECT_TRUE(paths(1, &st).empty());
    EXPECT_EQ(st, 0);
    // The added bit 0x10000 asks for the same kind with some names left out, "Answer1Text" among
    // them.
    std::vector<std::string> all = paths(2, &st), filtered = paths(2 | 0x10000, &st);
    // Must stop the test when it fails: with fewer than 18 names the unsigned subtraction below
    // would wrap round and index far outside the vector.
    ASSERT_GE(all.size(), 18u);
    EXPECT_EQ(all[all.size() - 18], "Answer1Text");
    EXPECT_EQ(all.back(), "RejectText");
    for (const std::string &p : filtered) EXPECT_NE(p, "Answer1Text");
    paths(4, &st);
    EXPECT_NE(st, 0);
    // Message 486 and location 485 are the module's own msgBadObjectKind and locPathInfo.
    EXPECT_TRUE(has_error(486, 485));
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    // Runs the registered environment's set-up before the first test and its tear-down after the
    // last. GoogleTest owns that object, so nothing here deletes it.
    return RUN_ALL_TESTS();
}
