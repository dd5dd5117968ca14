// The keyed click-wrap engine "HMAC-DevorAzev" through the security framework's C
// functions: the record keyed with the digest of "rex" equals the one Python builds;
// verification by secret, hashed secret, a wrong one and none; changed data; the list
// rules of the initialisation data; the signer's name on the certificate; secret answers
// never recorded; confirmation in the dialog; paths.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>

#include "sealkit/clickrecord.h"
#include "signing/clickwrap/tests/engine_fixture.h"

namespace {

using namespace cwtest;
using tb::sealui::ConsentStep;
using tb::sealui::Field;

// Must equal the factoryName that the module entry sets, because the engine is looked up by it.
constexpr const char *kEngine = "HMAC-DevorAzev";
// Results for unchanged data: the first when no secret is given, the second when the one given
// doesn't fit.
constexpr uint32_t kNotAuthenticated = 0x20000, kWrongSecret = 0x400000;

// Errors are cleared before each test, so has_error can't find one left by an earlier test.
class HmacSeal : public ::testing::Test {
  protected:
    void SetUp() override { xdomtest::clear_errors(); }
};

// Answer 1 names the signer and is filled in already. Answer 2 is the secret and has no text here,
// so a test must supply it through a signing parameter or the dialog.
const Pairs kInit = {{"question1Text", "Name?"}, {"question2Text", "Pet?"}, {"HMACSigner", "answer1"},
                     {"HMACSecret", "answer2"},   {"answer1Text", "Ann"}};

// An object dictionary of verification data.
VQSObject verification(const char *secret, const Bytes *hashed) {
    // Returned even when both arguments are null. The empty dictionary then still takes verify
    // through the call with data, which is how the table tests "none".
    VQSObject d = VQSObject_AllocateObjectW(u"com.vexo.ObjectDictionary", 0x01010300u, 0, 0);
    EXPECT_NE(d, nullptr);
    if (secret) {
        Obj v(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        EXPECT_EQ(VQUDSetString(v.o, secret), 0);
        EXPECT_EQ(ObjectDictionary_SetItem(d, "secret", v.o), 0);
    }
    // The digest goes in as raw octets, not as hex text.
    if (hashed) {
        Obj v(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        EXPECT_EQ(VQUDSetOctetList(v.o, 1, hashed->data(), static_cast<int32_t>(hashed->size())), 0);
        EXPECT_EQ(ObjectDictionary_SetItem(d, "hashedSecret", v.o), 0);
    }
    return d;
}

// The raw 20 bytes, the form in which a hashed secret is handed to the engine.
Bytes sha1_of(const std::string &s) {
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(reinterpret_cast<const unsigned char *>(s.data()), s.size(), out.data());
    return out;
}

// Compares whole records byte by byte, so a change in the order, encoding or default text of a
// field shows up here.
TEST_F(HmacSeal, RecordKeyedWithTheSecretMatchesPython) {
    Obj e(engine(kEngine, kInit));
    ASSERT_NE(e.o, nullptr);
    Obj cert(certificate(e.o));
    // The parameters replace the dialog: the secret comes from Answer2Text, while answer 1 keeps
    // its initial "Ann".
    std::string blob = sign(cert.o, "abc", {{"SkipDialog", "yes"}, {"Answer2Text", "rex"}});
    ASSERT_FALSE(blob.empty());
    // "616263" is "abc" in hex. The second answer is empty although a secret was given, because
    // the record must not contain it; the script gets the secret in a field of its own. With the
    // dialog skipped, the expected click time is the start of 1970.
    const char *json = R"({"clickTime":"19700101T000000","data":"616263","title":"Click-Wrap Signing Ceremony",
"buttonPrompt":"Click the Accept button to sign.","acceptText":"Accept","rejectText":"Not Accept","hashAlg":"sha1",
"question":["Name?","Pet?","","",""],"answer":["Ann","","","",""],"signerList":"answer1","secretList":"answer2",
"secret":"rex"})";
    // The blob is base64 and the script prints hex, so the blob is brought to hex before
    // comparing.
    EXPECT_EQ(hex(decode64(blob)), python_record("hmac", json));
    // The certificate names the signer.
    Obj name;
    // Asked after signing, since the name comes from the answer used there.
    ASSERT_EQ(Certificate_GetDistinguishedName(cert.o, 0, nullptr, name.out()), 0);
    char *cn = nullptr;
    ASSERT_EQ(DistinguishedName_Get(name.o, 2, 0, &cn), 0);
    EXPECT_EQ(take(cn), "Ann");
}

// Fixes which finding wins. Changed data gives 1 whatever secret is offered; only for unchanged
// data does the secret decide between 0, wrong and not authenticated.
TEST_F(HmacSeal, VerificationTable) {
    Obj e(engine(kEngine, kInit));
    Obj cert(certificate(e.o));
    std::string blob = sign(cert.o, "abc", {{"SkipDialog", "yes"}, {"Answer2Text", "rex"}});
    // The wrong digest is a valid SHA-1 of a text one letter off, so only its value can make it
    // fail.
    Bytes right = sha1_of("rex"), wrong = sha1_of("rey");
    struct Case {
        const char *what;
        std::string data;
        const char *secret;
        const Bytes *hashed;
        uint32_t result;
    } cases[] = {
        {"secret", "abc", "rex", nullptr, 0},
        {"hashed secret", "abc", nullptr, &right, 0},
        {"secret wins over a hashed one", "abc", "rex", &wrong, 0},
        {"wrong secret", "abc", "rey", nullptr, kWrongSecret},
        {"wrong hashed secret", "abc", nullptr, &wrong, kWrongSecret},
        {"none", "abc", nullptr, nullptr, kNotAuthenticated},
        {"changed data, no secret", "abd", nullptr, nullptr, 1},
        {"changed data, right secret", "abd", "rex", nullptr, 1},
        {"changed data, wrong secret", "abd", "rey", nullptr, 1},
    };
    // Each case gets a new signature object, so a status stored by one case can't satisfy the
    // next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Obj sig(signature(e.o, blob)), data(verification(c.secret, c.hashed));
        uint32_t result = 0;
        ASSERT_EQ(verify(sig.o, c.data, &result, data.o), 0);
        EXPECT_EQ(result, c.result);
        // No case expects 7, so a status that isn't written fails the comparison.
        uint32_t status = 7;
        ASSERT_EQ(Signature_GetStatus(sig.o, &status), 0);
        EXPECT_EQ(status, c.result);
        // The fields must be readable after every outcome, even with a wrong secret or changed
        // data. Names are accepted with and without the "sig:" prefix.
        EXPECT_EQ(path(sig.o, "isHMAC"), "1");
        EXPECT_EQ(path(sig.o, "HMACSecret"), "answer2");
        EXPECT_EQ(path(sig.o, "sig:HMACSigner"), "answer1");
        EXPECT_EQ(path(sig.o, "Answer1Text"), "Ann");
        EXPECT_FALSE(has_path(sig.o, "Answer2Text")); // the secret is never recorded
    }
    // The demographics show the secret answer as such.
    Obj sig(signature(e.o, blob));
    uint32_t result = 0;
    // Without a dictionary this goes through the plain verify call, and must give the same result
    // as the empty dictionary in the table.
    ASSERT_EQ(verify(sig.o, "abc", &result), 0);
    EXPECT_EQ(result, kNotAuthenticated);
    std::string text = info(sig.o, 1);
    EXPECT_NE(text.find("Pet?\r\n** Secret **\r\n\r\n"), std::string::npos);
    EXPECT_NE(text.find("Name?\r\nAnn\r\n\r\n"), std::string::npos);
    EXPECT_EQ(text.find("rex"), std::string::npos);
}

// Checks each rule twice: the factory's validation must report the listed messages, and signing
// with the same data must fail.
TEST_F(HmacSeal, InitialisationDataRules) {
    struct Case {
        const char *what;
        Pairs data;
        std::vector<int32_t> messages;
    } cases[] = {
        {"valid", kInit, {}},
        {"no signer", {{"question1Text", "a"}, {"HMACSecret", "answer1"}}, {1249}},
        {"same answer in both", {{"question1Text", "a"}, {"HMACSigner", "answer1"}, {"HMACSecret", "answer1"}},
         {1250}},
        {"a sixth answer", {{"question1Text", "a"}, {"HMACSigner", "answer1"}, {"HMACSecret", "answer6"}}, {1252}},
        {"a signer without its question", {{"question1Text", "a"}, {"HMACSigner", "answer3"}, {"HMACSecret", "answer1"}},
         {1251}},
        {"read-only secret",
         {{"question1Text", "a"}, {"question2Text", "b"}, {"HMACSigner", "answer1"}, {"HMACSecret", "answer2"},
          {"readonly", "answer2"}},
         {1472}},
        {"blanks are dropped",
         {{"question1Text", "a"}, {"question3Text", "b"}, {"question2Text", "c"}, {"HMACSigner", " answer1, answer3"},
          {"HMACSecret", "answer2"}},
         {}},
    };
    // The factory comes from an engine with valid data. Validation takes its data as an argument,
    // so one factory serves all cases.
    Obj e(engine(kEngine, kInit));
    Obj factory;
    ASSERT_EQ(SecurityEngine_GetSecurityEngineFactory(e.o, factory.out()), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Obj data(string_dictionary(c.data));
        char *message = nullptr;
        // The status is 0 even for invalid data; the verdict is in the text, which is empty when
        // the data is valid.
        ASSERT_EQ(SecurityEngineFactory_ValidateInitData(factory.o, data.o, &message), 0);
        std::string text = take(message);
        std::string expected;
        // The expected text is built from the localised strings, one line for each message, so the
        // test depends on the ids and not on the wording.
        for (int32_t id : c.messages) {
            char *m = nullptr;
            LocalizationManager_GetString(nullptr, static_cast<uint32_t>(id), &m);
            expected += take(m) + "\n";
        }
        EXPECT_EQ(text, expected);
        // Signing with invalid data fails before any dialog.
        if (c.messages.empty()) continue;
        // Created anew in each round, so consentRuns counts only the dialogs of this case.
        Scripted scripted;
        // Creating an engine with invalid data succeeds; the data is refused only when signing.
        Obj bad(engine(kEngine, c.data));
        Obj cert(certificate(bad.o));
        int32_t st = 0;
        std::string blob = sign(cert.o, "abc", {}, &st);
        EXPECT_NE(st, 0);
        EXPECT_TRUE(blob.empty());
        EXPECT_TRUE(has_error(1266));
        EXPECT_EQ(scripted.backend.consentRuns, 0);
        // Error 1266 is expected in each invalid case, so one left over would hide a case that
        // doesn't report it.
        xdomtest::clear_errors();
    }
}

TEST_F(HmacSeal, SignerNamesJoinedAndSecretsConfirmedInTheDialog) {
    Scripted scripted;
    // Field indexes count from 0, so index 1 is answer2, the secret. The first confirmation,
    // "rexx", differs from "rex", so the first Accept must not close the dialog; after the
    // corrected confirmation the second one does.
    scripted.backend.consentScript = {
        {ConsentStep::Type, Field::Answer, 0, "Ann"},     {ConsentStep::Type, Field::Answer, 2, "Lee"},
        {ConsentStep::Type, Field::Answer, 1, "rex"},     {ConsentStep::Type, Field::Confirm, 1, "rexx"},
        {ConsentStep::ClickAccept},                       {ConsentStep::Type, Field::Confirm, 1, "rex"},
        {ConsentStep::ClickAccept}};
    Pairs init = {{"question1Text", "First?"}, {"question2Text", "Pet?"}, {"question3Text", "Last?"},
                  {"HMACSigner", "answer1, answer3"}, {"HMACSecret", "answer2"}};
    Obj e(engine(kEngine, init));
    Obj cert(certificate(e.o));
    std::string blob = sign(cert.o, "abc", {});
    ASSERT_FALSE(blob.empty());
    // The one notice belongs to the refused Accept; the second must raise none.
    ASSERT_EQ(scripted.backend.notices.size(), 1u);
    Obj name;
    ASSERT_EQ(Certificate_GetDistinguishedName(cert.o, 0, nullptr, name.out()), 0);
    char *cn = nullptr;
    ASSERT_EQ(DistinguishedName_Get(name.o, 2, 0, &cn), 0);
    // The names are joined with a comma and a blank, leaving out answer 2, which isn't in the
    // signer list.
    EXPECT_EQ(take(cn), "Ann, Lee");
    // Verifying with "rex" shows that the record was keyed with the confirmed secret and not with
    // the mistyped confirmation.
    Obj sig(signature(e.o, blob)), data(verification("rex", nullptr));
    uint32_t result = 1;
    ASSERT_EQ(verify(sig.o, "abc", &result, data.o), 0);
    EXPECT_EQ(result, 0u);
}

// kInit has no text for answer 2, and the skipped dialog can't ask for one, so the secret stays
// empty. Signing must then fail rather than use an empty key.
TEST_F(HmacSeal, EmptySecretsLeaveNoKey) {
    Obj e(engine(kEngine, kInit));
    Obj cert(certificate(e.o));
    int32_t st = 0;
    std::string blob = sign(cert.o, "abc", {{"SkipDialog", "yes"}}, &st);
    EXPECT_NE(st, 0);
    EXPECT_TRUE(blob.empty());
    EXPECT_TRUE(has_error(107, 1254));
}

TEST_F(HmacSeal, AnAlgorithmTheEngineDoesNotKnowFailsVerification) {
    Obj e(engine(kEngine, kInit));
    tb::sealkit::ClickRecord r;
    // The record itself can be decoded, so the failure comes from the algorithm's name alone.
    r.hashAlg = "sha256";
    Obj sig(signature(e.o, encode64(tb::sealkit::encode_record(r, tb::sealkit::RecordKind::Hmac))));
    uint32_t result = 0;
    // The call itself must fail with a nonzero status. This differs from a bad signature, where
    // the status is 0 and the result word tells the outcome.
    EXPECT_NE(verify(sig.o, "abc", &result), 0);
    EXPECT_TRUE(has_error(13415, 912));
}

TEST_F(HmacSeal, VersionTwoRecordsDoNotDecode) {
    Obj e(engine(kEngine, kInit));
    std::string two = python_record("hmac", R"({"version":2,"secret":"x"})");
    // The script prints hex while the engine takes base64, so the record is converted. Getting the
    // signature from the blob still succeeds; the version is refused on verification.
    Obj sig(signature(e.o, encode64(unhex(two))));
    uint32_t result = 0;
    EXPECT_NE(verify(sig.o, "", &result), 0);
    // These are the msgDecodeFailed and locDecodeFailed values of the module entry.
    EXPECT_TRUE(has_error(945, 932));
}

// Samples the parameter list by index, so a parameter added or removed in the middle shifts the
// later rows and fails the test.
TEST_F(HmacSeal, FactoryParametersAndPaths) {
    Obj e(engine(kEngine, kInit));
    Obj factory;
    ASSERT_EQ(SecurityEngine_GetSecurityEngineFactory(e.o, factory.out()), 0);
    struct Row {
        int32_t index;
        const char *key;
        uint32_t flags;
    } rows[] = {{0, "hashalg", 1}, {13, "answer5Text", 3}, {14, "HMACSigner", 3}, {15, "HMACSecret", 3},
                {16, "readonly", 0},  {17, "echoPrompt", 0},  {21, "rejectText", 3}};
    for (const Row &r : rows) {
        char *key = nullptr, *display = nullptr, *description = nullptr, *def = nullptr, **choices = nullptr;
        uint32_t kind = 0, last = 0;
        int32_t count = 0;
        ASSERT_EQ(SecurityEngineFactory_GetParamInfo(factory.o, r.index, &key, &display, &description, &kind, &choices,
                                                     &count, &def, &last),
                  0);
        EXPECT_EQ(take(key), r.key);
        EXPECT_EQ(kind, r.flags);
        EXPECT_EQ(last, 2u);
        // The choices are freed one by one with cp_freeA, then the array with zt_free, as with the
        // path names further down.
        for (int32_t i = 0; i < count; ++i) cp_freeA(choices[i]);
        zt_free(choices);
        take(display), take(description), take(def);
    }
    char **names = nullptr, **texts = nullptr;
    int32_t n = 0, t = 0;
    ASSERT_EQ(SecurityEngineFactory_GetDataPathInfo(factory.o, 2, &names, &n, &texts, &t), 0);
    // An assertion, because a shorter list would make the index n - 20 negative. The last 20 names
    // must run from "Answer1Text" to "HMACSecret"; names before them are left open.
    ASSERT_GE(n, 20);
    EXPECT_STREQ(names[n - 20], "Answer1Text");
    EXPECT_STREQ(names[n - 1], "HMACSecret");
    for (int32_t i = 0; i < n; ++i) cp_freeA(names[i]);
    for (int32_t i = 0; i < t; ++i) cp_freeA(texts[i]);
    zt_free(names);
    zt_free(texts);
    // Kind 5 is not known to the engine, and must give the msgBadObjectKind and locPathInfo values
    // of the module entry.
    EXPECT_NE(SecurityEngineFactory_GetDataPathInfo(factory.o, 5, &names, &n, &texts, &t), 0);
    EXPECT_TRUE(has_error(886, 885));
}

} // namespace

// GoogleTest takes ownership of the environment and deletes it, so it must come from new. It is
// set up once before the first test, so all tests share one started system.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
