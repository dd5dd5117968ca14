// The default certificate, signature and store: fresh objects read as not verified, data
// paths through certificates and signatures, signing through classes that supply only
// SignMessage, only the three pieces or neither, the fail-closed verification, and the
// store's lookups by signer name and by filter.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Certificate_impl.h"
#include "DSOMFilter.h"
#include "DataPathFilter.h"
#include "DefaultCertificate.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSignature.h"
#include "DefaultStore.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "SecurityEngine_impl.h"
#include "Store_impl.h"
#include "StringDictionary.h"
#include "modules/extension.h"
#include "security/defaults.h"
#include "security/paths.h"
#include "security_fixture.h"
#include "startup/startup.h"

namespace {

using namespace sectest;
namespace sec = tb::core::security;

// Exercises the default certificate, signature, store and engine classes through their C
// functions, with single methods of single objects replaced by test procedures. own_object gives
// an object private method tables first, so an installed procedure affects that object alone. The
// procedures take their answers from file-level variables, which a test sets before the call and
// resets where later tests could be affected. What must not mix between concurrent calls, the
// signed pieces and the verification script, is kept per thread.
constexpr uint32_t kNotVerified = 0x10000u;

// An object of a default class whose methods the test may replace for it alone.
VQSObject own_object(const char16_t *cls, uint32_t version) {
    VQSObject o = make(cls, version);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns an object.
    EXPECT_NE(o, nullptr);
    EXPECT_EQ(core::make_vepv_private(o), 0);
    return o;
}
VQSObject certificate() { return own_object(sec::kDefaultCertificateClass, 0x01000300u); }
VQSObject signature() { return own_object(sec::kDefaultSignatureClass, 0x01010300u); }

// Numbers the parts separately for each code, in the order given: {2, A}, {2, B}, {0, CN=A} sets
// code 2 at index 0 and 1, and code 0 at index 0.
VQSObject name_of(std::initializer_list<std::pair<uint32_t, const char16_t *>> parts) {
    VQSObject n = make(sec::kDistinguishedNameClass, 0x01010300u);
    // The code indexes this vector directly, so only codes 0 to 9 may be passed.
    std::vector<int32_t> next(10, 0);
    for (auto &[code, text] : parts) EXPECT_EQ(DistinguishedName_SetW(n, code, next[code]++, text), 0);
    return n;
}

std::string bytes_of(const uint8_t *b, int32_t n) {
    return b ? std::string(reinterpret_cast<const char *>(b), n) : "<none>";
}

class SecurityDefaults : public SecurityTest {};

TEST_F(SecurityDefaults, FreshObjectsReadAsNotVerified) {
    Obj c(certificate()), s(signature());
    // The starting values are deliberately wrong: code must turn from 9 to 0, and status from 0,
    // which would mean valid, to kNotVerified. A call that succeeds without writing them is
    // noticed.
    uint32_t code = 9, status = 0;
    ASSERT_EQ(Certificate_GetStatus(c.o, &code, &status), 0);
    EXPECT_EQ(status, kNotVerified);
    EXPECT_EQ(code, 0u);
    // Back to the value for valid, so that the next check proves Verify wrote the status itself.
    status = 0;
    ASSERT_EQ(Certificate_Verify(c.o, &code, &status), 0);
    EXPECT_EQ(status, kNotVerified);
    Obj got;
    code = 9;
    ASSERT_EQ(Certificate_GetCRL(c.o, &code, got.out()), 0);
    EXPECT_EQ(got.o, nullptr);
    EXPECT_EQ(code, 0u);
    code = 9;
    ASSERT_EQ(Certificate_GetIssuer(c.o, &code, got.out()), 0); // the answer, none, is complete
    EXPECT_EQ(got.o, nullptr);
    EXPECT_EQ(code, 0u);
    TBWChar *text = nullptr;
    EXPECT_EQ(Certificate_GetInfoW(c.o, 7, &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(DefaultCertificate_SetInfoW(c.o, 7, u"x"), 0);
    status = 0;
    ASSERT_EQ(Signature_GetStatus(s.o, &status), 0);
    EXPECT_EQ(status, kNotVerified);
    g_records.clear();
    // The certificate above answers a kind that was never set with null and success. The signature
    // instead refuses kind 2 in both the getter and the setter, each with message 118 at its own
    // location.
    EXPECT_EQ(Signature_GetInfoW(s.o, 2, &text), -1);
    EXPECT_TRUE(has_record(13447, 118));
    EXPECT_EQ(DefaultSignature_SetInfoW(s.o, 2, u"x"), -1);
    EXPECT_TRUE(has_record(105363, 118));
    uint8_t *blob = nullptr;
    int32_t length = -1;
    ASSERT_EQ(Signature_GetBlob(s.o, &blob, &length), 0);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(length, 0);
    // The zero byte in the middle shows that the blob is kept by its length and not as text ending
    // at the first zero.
    ASSERT_EQ(DefaultSignature_SetBlob(s.o, reinterpret_cast<const uint8_t *>("\x01\x00\x02"), 3), 0);
    ASSERT_EQ(Signature_GetBlob(s.o, &blob, &length), 0);
    EXPECT_EQ(bytes_of(blob, length), std::string("\x01\x00\x02", 3));
    // The getter hands out a buffer that belongs to the caller, to be freed with zt_free.
    zt_free(blob);
    // A non-null marker that is never dereferenced; the call has to replace it with null to say
    // that there is no image.
    uint8_t *image = reinterpret_cast<uint8_t *>(1);
    TBWChar *mime = nullptr;
    ASSERT_EQ(Signature_GetImageByTypeW(s.o, 8, 10, 10, &mime, &code, &image, &length), 0);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(SecurityDefaults, DataPathsThroughSignaturesAndCertificates) {
    Obj c(certificate()), s(signature()), issuerCert(certificate());
    // Codes 0, 1 and 2 each get two parts, so the paths below can show how repeated parts are
    // joined, "A, B", and how a trailing index picks one of them.
    Obj subject(name_of({{2, u"A"}, {2, u"B"}, {0, u"CN=A"}, {0, u"CN=B"}, {1, u"A"}, {1, u"B"}}));
    Obj issuer(name_of({{2, u"Root CA"}}));
    ASSERT_EQ(DefaultCertificate_SetDistinguishedName(c.o, 0, subject.o), 0);
    ASSERT_EQ(DefaultCertificate_SetDistinguishedName(c.o, 1, issuer.o), 0);
    ASSERT_EQ(DefaultCertificate_SetInfoW(c.o, 2, u"20301231"), 0);
    ASSERT_EQ(DefaultCertificate_SetInfoW(issuerCert.o, 3, u"7F"), 0);
    ASSERT_EQ(DefaultSignature_SetSigningCert(s.o, c.o), 0);
    ASSERT_EQ(DefaultSignature_SetInfoW(s.o, 0, u"2026-12-15"), 0);
    struct Case {
        // Spaces in a path do not count, even inside a step ("C N"), but case does: "signingcert"
        // finds nothing. A trailing number is an index from 0, so "CN: 1" gives B and "CN: 2" is
        // past the end. An index on a step that has no list, such as EndDate or All, finds
        // nothing, and neither does one that is not a number.
        const char16_t *path;
        // -1 stands for true and 0 for false: for EndDate, -1 gives "20301231" and 0 gives
        // "EndDate=20301231".
        int32_t valueOnly;
        const char *expected;
    } cases[] = {
        {u"SigningCert:Subject:CN", -1, "A, B"},
        {u" SigningCert : Subject : C N ", -1, "A, B"},
        {u"signingcert: Subject: CN", -1, "<none>"},
        {u"SigningCert: Subject: CN", 0, "CN=A, CN=B"},
        {u"SigningCert: Subject: CN: 1", 0, "CN=B"},
        {u"SigningCert: Subject: CN: 1", -1, "B"},
        {u"SigningCert: Subject: CN: 2", -1, "<none>"},
        {u"SigningCert: Subject: CN: x", -1, "<none>"},
        {u"SigningCert: Subject: All: 0", -1, "<none>"},
        {u"SigningCert: Subject: All", 0, "CN=A, CN=B"},
        {u"SigningCert: EndDate", 0, "EndDate=20301231"},
        {u"SigningCert: EndDate: 1", -1, "<none>"},
        {u"SigningCert: Serial", -1, "<none>"},
        {u"SigningCert: Issuer: CN", -1, "Root CA"},
        {u"SigningCert: IssuerCert: Serial", -1, "<none>"}, // no issuer certificate yet
        {u"LastVerificationStatus", -1, "00010000"},
        {u"LastVerificationStatus", 0, "LastVerificationStatus=00010000"},
        {u"CreateDate", 0, "CreateDate=2026-12-15"},
        {u"Demographics", -1, "<none>"},
        {u"HashAlg", -1, "<none>"},
        {u"Approver: CreateDate", -1, "<none>"},
        {u"Engine: Name", -1, "<none>"},
    };
    for (const Case &k : cases) {
        TBWChar *answer = nullptr;
        int32_t flag = 0;
        EXPECT_EQ(Signature_GetDataByPathW(s.o, k.path, k.valueOnly, &flag, &answer), 0);
        std::u16string got = take(answer);
        EXPECT_EQ(std::string(got.begin(), got.end()), k.expected) << std::string(k.path, k.path + 0) << k.expected;
        // The flag started at 0 and has to come back as -1 in each row, including the rows that
        // find nothing.
        EXPECT_EQ(flag, -1);
    }
    ASSERT_EQ(DefaultCertificate_SetIssuer(c.o, issuerCert.o), 0);
    TBWChar *answer = nullptr;
    ASSERT_EQ(Signature_GetDataByPathW(s.o, u"SigningCert: IssuerCert: Serial", -1, nullptr, &answer), 0);
    EXPECT_EQ(take(answer), u"7F");
    // The status word as eight lower-case hexadecimal digits, as Python's '%08x' writes it.
    const uint32_t words[] = {0u, 1u, 0x10000u, 0xFF7C7B17u, 0x008184E8u, 0xFFFFFFFFu, 0xABCDEFu};
    // Builds a one-line program that prints the words in order, separated by spaces. The comma
    // left after the last word is legal in a Python list.
    std::string program = "print(\" \".join(\"%08x\" % w for w in [";
    for (uint32_t w : words) program += std::to_string(w) + ",";
    program += "]))";
    std::string expected = python(program), mine;
    for (uint32_t w : words) {
        ASSERT_EQ(DefaultSignature_SetStatus(s.o, w), 0);
        ASSERT_EQ(Signature_GetDataByPathW(s.o, u"LastVerificationStatus", -1, nullptr, &answer), 0);
        std::u16string t = take(answer);
        mine += (mine.empty() ? "" : " ") + std::string(t.begin(), t.end());
    }
    // Python's print ends its output with a line break, which the collected words lack.
    EXPECT_EQ(mine + "\n", expected);
}

// ---- signing ----

// What the test classes' methods see and answer.
uint32_t g_startWord = 0;
bool g_endEmpty = false; // the end answers word 0 and no signature
// The pieces gather here and not in the signing context. The start, next and end of one signature
// must therefore run on one thread, and a thread can have only one such signature open at a time.
thread_local std::string g_pieces;
// Threads that wait in piece_next until this many are signing at once (0: none wait).
std::atomic<int> g_inside{0};
// A plain int, so it may change only while no signing thread runs: it is set before the threads
// start and reset after they are joined.
int g_meet = 0;

int32_t sign_whole(VQSObject, const uint8_t *m, int32_t n, VQSObject, uint32_t *code, uint8_t **sig, int32_t *len) {
    std::string out = "SIG:" + bytes_of(m, n);
    if (n == 0) out = "SIG:";
    *sig = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(out.size())));
    std::memcpy(*sig, out.data(), out.size());
    *len = static_cast<int32_t>(out.size());
    if (code) *code = 0;
    return 0;
}
int32_t piece_start(VQSObject, VQSObject, uint32_t *code, VQSObject *state) {
    g_pieces = "PIECES:";
    // A stop is told by the word alone: the procedure still returns 0 and hands out a context, so
    // the caller has to look at the word as well as at the status.
    if (code) *code = g_startWord;
    *state = make(u"com.vexo.VQSUserData", 0x01030300u);
    return 0;
}
int32_t piece_next(VQSObject, VQSObject, const uint8_t *d, int32_t n) {
    // Each arriving thread counts itself and then waits until g_meet threads have come, which
    // forces the signatures to overlap. The count is not lowered here, so once the number is
    // reached later pieces pass without waiting.
    if (g_meet) {
        ++g_inside;
        while (g_inside.load() < g_meet) std::this_thread::yield();
    }
    g_pieces += bytes_of(d, n);
    return 0;
}
int32_t piece_end(VQSObject, VQSObject, uint32_t *code, uint8_t **sig, int32_t *len) {
    if (code) *code = 0;
    // Leaves before sig and len are written, so the caller gets success, word 0 and no signature
    // all at once.
    if (g_endEmpty) return 0;
    *sig = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(g_pieces.size())));
    std::memcpy(*sig, g_pieces.data(), g_pieces.size());
    *len = static_cast<int32_t>(g_pieces.size());
    return 0;
}

// For certificates only, since it goes through the certificate's installer. A failed ASSERT
// returns from this helper alone; the calling test is marked as failed but goes on.
void install(VQSObject o, VQSProc proc, int32_t id) { ASSERT_EQ(Certificate_SetObjectProcW(o, proc, id), 0); }

TEST_F(SecurityDefaults, SigningThroughEitherHalfOfTheMethods) {
    Obj whole(certificate()), pieces(certificate()), neither(certificate());
    install(whole.o, reinterpret_cast<VQSProc>(&sign_whole), Certificate_ID_SignMessage);
    install(pieces.o, reinterpret_cast<VQSProc>(&piece_start), Certificate_ID_SignMessageStart);
    install(pieces.o, reinterpret_cast<VQSProc>(&piece_next), Certificate_ID_SignMessageNext);
    install(pieces.o, reinterpret_cast<VQSProc>(&piece_end), Certificate_ID_SignMessageEnd);
    g_startWord = 0;
    const auto *msg = reinterpret_cast<const uint8_t *>("abcd");

    // Only SignMessage: the default pieces collect the bytes and sign them in one call.
    Obj context;
    // None of the procedures gives the word 9, so reading 0 afterwards shows that the call wrote
    // it.
    uint32_t code = 9;
    ASSERT_EQ(Certificate_SignMessageStart(whole.o, nullptr, &code, context.out()), 0);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(Certificate_SignMessageNext(whole.o, context.o, msg, 2), 0);
    // The message comes in two halves, "ab" and "cd". The signature "SIG:abcd" shows that
    // sign_whole saw them joined, as separate calls would have repeated the prefix.
    ASSERT_EQ(Certificate_SignMessageNext(whole.o, context.o, msg + 2, 2), 0);
    uint8_t *sig = nullptr;
    int32_t len = 0;
    ASSERT_EQ(Certificate_SignMessageEnd(whole.o, context.o, &code, &sig, &len), 0);
    EXPECT_EQ(bytes_of(sig, len), "SIG:abcd");
    zt_free(sig);
    // A count that would pass 32 bits is refused before anything is copied.
    g_records.clear();
    // The message holds only four bytes, so the refusal must come from the count itself, before
    // the data is read.
    EXPECT_EQ(Certificate_SignMessageNext(whole.o, context.o, msg, INT32_MAX), -1);
    EXPECT_TRUE(has_record(13438, 108));
    context.reset();

    // Only the pieces: the default SignMessage runs them.
    ASSERT_EQ(Certificate_SignMessage(pieces.o, msg, 4, nullptr, &code, &sig, &len), 0);
    EXPECT_EQ(bytes_of(sig, len), "PIECES:abcd");
    zt_free(sig);
    // A start that stops with a status word: no signature, the word to the caller ...
    g_startWord = 5;
    // The pointer still holds the address of the signature just freed, so it is cleared to make
    // the null check below mean something.
    sig = nullptr;
    ASSERT_EQ(Certificate_SignMessage(pieces.o, msg, 4, nullptr, &code, &sig, &len), 0);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(sig, nullptr);
    // ... and without a word to carry it, a failure.
    EXPECT_EQ(Certificate_SignMessage(pieces.o, msg, 4, nullptr, nullptr, &sig, &len), -1);
    EXPECT_EQ(sig, nullptr);
    g_startWord = 0;
    // An end that says nothing and signs nothing is a failure, not a success without a
    // signature.
    g_endEmpty = true;
    EXPECT_EQ(Certificate_SignMessage(pieces.o, msg, 4, nullptr, &code, &sig, &len), -1);
    EXPECT_EQ(sig, nullptr);
    g_endEmpty = false;

    // Neither: the defaults would call each other without end; the second entry stops.
    g_records.clear();
    EXPECT_EQ(Certificate_SignMessage(neither.o, msg, 4, nullptr, &code, &sig, &len), -1);
    EXPECT_EQ(sig, nullptr);
    EXPECT_TRUE(has_record(13436, 144));
    ASSERT_EQ(Certificate_SignMessageStart(neither.o, nullptr, &code, context.out()), 0);
    // The start succeeds because it only opens a context for collecting. The gap shows at the end,
    // where the default needs SignMessage and the default SignMessage would lead back to the
    // pieces.
    EXPECT_NE(Certificate_SignMessageEnd(neither.o, context.o, &code, &sig, &len), 0);
    EXPECT_EQ(sig, nullptr);
}

// The guard against the defaults calling each other is per thread: two threads signing
// with one certificate at the same time both succeed.
TEST_F(SecurityDefaults, TwoThreadsSignWithOneCertificateAtOnce) {
    Obj pieces(certificate());
    install(pieces.o, reinterpret_cast<VQSProc>(&piece_start), Certificate_ID_SignMessageStart);
    install(pieces.o, reinterpret_cast<VQSProc>(&piece_next), Certificate_ID_SignMessageNext);
    install(pieces.o, reinterpret_cast<VQSProc>(&piece_end), Certificate_ID_SignMessageEnd);
    g_startWord = 0;
    // Both counters are set before the threads exist. With g_meet at 2, neither thread leaves
    // piece_next until the other has entered it, so a guard shared between threads would make one
    // of the two calls fail.
    g_inside = 0;
    g_meet = 2;
    auto sign = [&](const char *text, std::string *out) {
        uint8_t *sig = nullptr;
        int32_t len = 0;
        uint32_t code = 9;
        int32_t st = Certificate_SignMessage(pieces.o, reinterpret_cast<const uint8_t *>(text),
                                             static_cast<int32_t>(std::strlen(text)), nullptr, &code, &sig, &len);
        if (st != 0) ++g_inside; // never reached the meeting point: do not keep the other waiting
        *out = st == 0 ? bytes_of(sig, len) : "failed";
        zt_free(sig);
    };
    std::string a, b;
    std::thread ta(sign, "one", &a), tb(sign, "two", &b);
    ta.join();
    tb.join();
    // Reset after both joins; otherwise a later test that signs on one thread through piece_next
    // could wait for a partner that never comes.
    g_meet = 0;
    EXPECT_EQ(a, "PIECES:one");
    EXPECT_EQ(b, "PIECES:two");
}

// ---- verification ----

struct VerifyScript {
    // The first five fields are the answers of the procedures, in the order the table below gives
    // them: {0, 7, 0, 0, 0} makes the start return success with word 7.
    int32_t startStatus = 0;
    uint32_t startWord = 0;
    int32_t endStatus = 0;
    uint32_t endWord = 0;
    uint32_t verdict = 0;
    // Filled by v_next and not by the table. 0xDEAD is neither 0 nor kNotVerified, so a run that
    // never reached v_next cannot pass for one that saw either status.
    uint32_t statusSeenWhileRunning = 0xDEADu;
};
// Each thread scripts its own verifications. This relies on the procedures being called on the
// thread that asked for the verification.
thread_local VerifyScript t_script;

int32_t v_start(VQSObject, VQSObject, uint32_t *code, VQSObject *context) {
    if (code) *code = t_script.startWord;
    *context = make(u"com.vexo.VQSUserData", 0x01030300u);
    return t_script.startStatus;
}
int32_t v_next(VQSObject o, VQSObject, const uint8_t *, int32_t) {
    // The test stores status 0 before it starts, so reading kNotVerified here proves that the
    // earlier result was withdrawn before the first piece was handled.
    Signature_GetStatus(o, &t_script.statusSeenWhileRunning);
    return 0;
}
// The engine's end stores what it found as the signature's status: its word, else the
// verdict.
int32_t v_end(VQSObject o, VQSObject, uint32_t *code, uint32_t *result) {
    if (code) *code = t_script.endWord;
    *result = t_script.verdict;
    // The word wins over the verdict: word 3 with verdict 0 stores 3, not 0. An end that fails, as
    // with status 118, stores nothing, so the signature keeps the status it had while running.
    if (t_script.endStatus == 0) DefaultSignature_SetStatus(o, t_script.endWord ? t_script.endWord : t_script.verdict);
    return t_script.endStatus;
}

// These three procedures serve both Verify and VerifyWithData, which the test expects to give the
// same results from the same script.
VQSObject verifying_signature() {
    VQSObject s = signature();
    EXPECT_EQ(Signature_SetObjectProcW(s, reinterpret_cast<VQSProc>(&v_start), Signature_ID_VerifyStartWithData), 0);
    EXPECT_EQ(Signature_SetObjectProcW(s, reinterpret_cast<VQSProc>(&v_next), Signature_ID_VerifyNext), 0);
    EXPECT_EQ(Signature_SetObjectProcW(s, reinterpret_cast<VQSProc>(&v_end), Signature_ID_VerifyEnd), 0);
    return s;
}

TEST_F(SecurityDefaults, VerificationGivesValidOnlyWhenEveryStepSaysSo) {
    struct Case {
        const char *what;
        VerifyScript script;
        bool withWord;
        // Concerns the returned status only. A stop with a word is not a failure: start word 7
        // returns 0, yet the result is kNotVerified, so a caller must read the result and not just
        // the status.
        bool fails;
        uint32_t result;
    } cases[] = {
        {"start and end say valid", {0, 0, 0, 0, 0}, true, false, 0},
        {"start and end say valid, no caller word", {0, 0, 0, 0, 0}, false, false, 0},
        {"start stops with a word", {0, 7, 0, 0, 0}, true, false, kNotVerified},
        {"start stops with a word, no caller word", {0, 7, 0, 0, 0}, false, false, kNotVerified},
        {"start fails", {-1, 0, 0, 0, 0}, true, true, kNotVerified},
        {"end fails", {0, 0, 118, 0, 0}, true, true, kNotVerified},
        {"end gives a word", {0, 0, 0, 3, 0}, true, false, kNotVerified},
        {"end gives a word, no caller word", {0, 0, 0, 3, 0}, false, false, kNotVerified},
        {"end says invalid", {0, 0, 0, 0, kNotVerified}, true, false, kNotVerified},
    };
    for (const Case &c : cases) {
        Obj s(verifying_signature());
        // Without this the signature would read as not verified from the beginning, and the check
        // of the status seen while running would prove nothing.
        ASSERT_EQ(DefaultSignature_SetStatus(s.o, 0), 0); // an earlier "valid"
        t_script = c.script;
        // 0xBB equals neither of the expected results, so a verification that leaves its result
        // unwritten fails the comparison, also in the rows where the call itself fails.
        uint32_t code = 0xAAu, result = 0xBBu;
        int32_t st =
            Signature_Verify(s.o, reinterpret_cast<const uint8_t *>("m"), 1, c.withWord ? &code : nullptr, &result);
        EXPECT_EQ(st != 0, c.fails) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        // Only a start with status 0 and word 0 leads on to v_next. In the other rows the field
        // was never filled and has nothing to say.
        if (c.script.startStatus == 0 && c.script.startWord == 0) {
            EXPECT_EQ(t_script.statusSeenWhileRunning, kNotVerified) << c.what;
        }
        // The signature's state follows: 0 (valid) only after a valid verification, never
        // otherwise.
        uint32_t state = 99;
        ASSERT_EQ(SecurityManager_GetSignatureState(manager.o, s.o, &state), 0) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(state, 0u) << c.what;
        } else {
            // Either of the two other states will do; what matters is that it is not 0, although
            // the signature was marked valid before the run.
            EXPECT_TRUE(state == 1u || state == 2u) << c.what << " " << state;
        }
        // Spoiled again so that VerifyWithData has to write its own result and cannot pass on the
        // one left by Verify.
        result = 0xBBu;
        st = Signature_VerifyWithData(s.o, reinterpret_cast<const uint8_t *>("m"), 1, nullptr,
                                      c.withWord ? &code : nullptr, &result);
        EXPECT_EQ(st != 0, c.fails) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
    uint32_t result = 0;
    EXPECT_EQ(Signature_Verify(nullptr, nullptr, 0, nullptr, &result), -1);
    // A signature whose class verifies nothing itself (the interface's default start),
    // fresh or holding a blob of garbage: never valid.
    Obj bare(signature());
    uint32_t state = 99;
    ASSERT_EQ(SecurityManager_GetSignatureState(manager.o, bare.o, &state), 0);
    EXPECT_EQ(state, 2u);
    ASSERT_EQ(DefaultSignature_SetBlob(bare.o, reinterpret_cast<const uint8_t *>("\xff\x00garbage"), 9), 0);
    // Starts as valid, so the check shows that the failing call overwrote it: a caller who ignores
    // the returned status still does not read a valid result.
    result = 0;
    EXPECT_NE(Signature_Verify(bare.o, reinterpret_cast<const uint8_t *>("m"), 1, nullptr, &result), 0);
    EXPECT_EQ(result, kNotVerified);
    ASSERT_EQ(SecurityManager_GetSignatureState(manager.o, bare.o, &state), 0);
    EXPECT_EQ(state, 2u);
}

TEST_F(SecurityDefaults, ConcurrentVerificationsKeepTheirOwnVerdicts) {
    Obj s(verifying_signature());
    auto run = [&](uint32_t endWord, uint32_t expected, bool *ok) {
        // Must be set inside the thread: t_script has one copy per thread, and setting it before
        // the start would fill only the copy of the main thread.
        t_script = {0, 0, 0, endWord, 0};
        *ok = true;
        for (int i = 0; i < 200; ++i) {
            // Both threads use one signature, and v_end stores 0 from one and 4 from the other in
            // its shared status. The result of a call must come from its own run; one read back
            // from that status would now and then be the other thread's.
            uint32_t result = 0xBB;
            if (Signature_Verify(s.o, reinterpret_cast<const uint8_t *>("m"), 1, nullptr, &result) != 0 ||
                result != expected)
                *ok = false;
        }
    };
    bool good = false, bad = false;
    std::thread a(run, 0u, 0u, &good), b(run, 4u, kNotVerified, &bad);
    a.join();
    b.join();
    EXPECT_TRUE(good);
    EXPECT_TRUE(bad);
}

// ---- store ----

VQSObject g_factory = nullptr;
// Borrowed pointers: the references are held by the test's own variables, and store_list adds one
// for each entry it hands out.
std::vector<VQSObject> g_storeCerts;
uint32_t g_storeWord = 0;

int32_t factory_named(VQSObject, TBWChar **name) {
    *name = cp_strdupW(u"N");
    return 0;
}
int32_t engine_factory(VQSObject, VQSObject *factory) {
    // The caller receives a reference of its own to release. Without this one, that release would
    // use up the reference the test holds.
    VQSObject_AddRef(g_factory);
    *factory = g_factory;
    return 0;
}
int32_t store_list(VQSObject, uint32_t, uint32_t *code, VQSObject **out, int32_t *count) {
    if (code) *code = g_storeWord;
    // With a word set, neither the list nor the count is written, so a caller must look at the
    // word before using them.
    if (g_storeWord) return 0;
    *out = static_cast<VQSObject *>(malloc(g_storeCerts.size() * sizeof(VQSObject)));
    for (size_t i = 0; i < g_storeCerts.size(); ++i) {
        // One reference per entry goes out with the array, because the receiver releases the
        // entries together with the list.
        VQSObject_AddRef(g_storeCerts[i]);
        (*out)[i] = g_storeCerts[i];
    }
    *count = static_cast<int32_t>(g_storeCerts.size());
    return 0;
}

TEST_F(SecurityDefaults, StoreFindsCertificatesBySignerNameAndFilter) {
    Obj factory(own_object(u"com.vexo.security.SecurityEngineFactory", 0x01020300u));
    ASSERT_EQ(SecurityEngineFactory_SetObjectProcW(factory.o, reinterpret_cast<VQSProc>(&factory_named),
                                                   SecurityEngineFactory_ID_GetName),
              0);
    g_factory = factory.o;
    Obj engine(own_object(u"com.vexo.security.SecurityEngine", 0x01010300u));
    ASSERT_EQ(SecurityEngine_SetObjectProcW(engine.o, reinterpret_cast<VQSProc>(&engine_factory),
                                            SecurityEngine_ID_GetSecurityEngineFactory),
              0);
    Obj store(own_object(sec::kDefaultStoreClass, 0x01000300u));
    ASSERT_EQ(Store_SetObjectProcW(store.o, reinterpret_cast<VQSProc>(&store_list), Store_ID_GetCertificatesEx), 0);
    // The store reaches the name "N" through this engine and its factory, which is why the signer
    // "N: C" is understood below.
    ASSERT_EQ(DefaultStore_SetEngine(store.o, engine.o), 0);
    Obj c1(certificate()), c2(certificate());
    Obj n1(name_of({{2, u"C"}})), n2(name_of({{2, u"D"}, {3, u"d@example.org"}}));
    ASSERT_EQ(DefaultCertificate_SetDistinguishedName(c1.o, 0, n1.o), 0);
    ASSERT_EQ(DefaultCertificate_SetDistinguishedName(c2.o, 0, n2.o), 0);
    g_storeCerts = {c1.o, c2.o};
    g_storeWord = 0;

    struct Case {
        // The signer must match the whole name exactly. "D" misses the certificate that also has
        // an address, "C, " is not "C", and the prefix "n" does not stand for "N". The prefix may
        // be left out: "C" finds the same certificate as "N: C".
        const char16_t *signer;
        VQSObject expected;
    } cases[] = {
        {u"N: C", c1.o},
        {u"C", c1.o},
        {u"n: C", nullptr},
        {u"C, ", nullptr},
        {u"D, d@example.org", c2.o},
        {u"N: D, d@example.org", c2.o},
        {u"D", nullptr},
        {u"", nullptr},
    };
    for (const Case &c : cases) {
        Obj found;
        uint32_t code = 9;
        // A signer that is not found is no error: the call returns 0 with word 0 and a null
        // certificate.
        ASSERT_EQ(Store_GetCertificateExW(store.o, c.signer, &code, found.out()), 0);
        EXPECT_EQ(found.o, c.expected) << std::string(c.signer, c.signer + 0);
        EXPECT_EQ(code, 0u);
    }
    Obj viaPlain;
    ASSERT_EQ(Store_GetCertificateW(store.o, u"N: C", viaPlain.out()), 0);
    EXPECT_EQ(viaPlain.o, c1.o);

    VQSObject *list = nullptr;
    int32_t count = 0;
    uint32_t code = 9;
    // Without a filter the whole listing is passed on, in the order in which store_list gave it.
    ASSERT_EQ(Store_GetFilteredCertificates(store.o, 0, nullptr, &code, &list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], c1.o);
    EXPECT_EQ(list[1], c2.o);
    core::VQSObject_ReleaseRefList(list, count);
    Obj filter(make(sec::kDataPathFilterClass, 0x01000300u));
    ASSERT_EQ(DataPathFilter_SetType(filter.o, 0), 0);
    // Only the second certificate has a part that "*@example.org" can match. The first has no such
    // part at all and must be dropped, not cause a failure.
    ASSERT_EQ(DataPathFilter_SetExpressionW(filter.o, u"Subject: E", 2, u"*@example.org"), 0);
    { // the filter on its own
        TBWChar *answer = nullptr;
        ASSERT_EQ(Certificate_GetDataByPathW(c2.o, u"Subject: E", -1, nullptr, &answer), 0);
        EXPECT_EQ(take(answer), u"d@example.org");
        int32_t rejected = 0;
        ASSERT_EQ(DSOMFilter_Accept(filter.o, c2.o, nullptr, &rejected), 0);
        EXPECT_EQ(rejected, 0);
    }
    ASSERT_EQ(Store_GetFilteredCertificates(store.o, 0, filter.o, &code, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], c2.o);
    core::VQSObject_ReleaseRefList(list, count);
    // A listing that stops with a status word hands the word on and no list.
    g_storeWord = 6;
    // The last list was released but the pointer still holds its address, so it is cleared before
    // the check for null.
    list = nullptr;
    ASSERT_EQ(Store_GetFilteredCertificates(store.o, 0, filter.o, &code, &list, &count), 0);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(list, nullptr);
    Obj none;
    // The same signer found the first certificate above. Word 6 now tells the caller that the
    // listing stopped, whereas a signer that is merely unknown gives word 0.
    ASSERT_EQ(Store_GetCertificateExW(store.o, u"C", &code, none.out()), 0);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(none.o, nullptr);
    // Both globals refer to objects that the test releases when its variables go out of scope, so
    // they are emptied here to leave no pointers behind for later tests.
    g_storeCerts.clear();
    g_factory = nullptr;
}

// ---- engines ----

int32_t factory_info(VQSObject, uint32_t kind, TBWChar **text) {
    *text = kind == 0 ? cp_strdupW(u"Test engine") : kind == 1 ? cp_strdupW(u"helps") : nullptr;
    return 0;
}

TEST_F(SecurityDefaults, EngineDataPaths) {
    ASSERT_EQ(core::registry_notify(core::VQXGetGlobalVQX(), core::kEventSystemInitialised, nullptr), 0);
    Obj engine(make(core::kDefaultEngineClass, core::kDefaultEngineVersion));
    ASSERT_NE(engine.o, nullptr);
    Obj factory(own_object(u"com.vexo.security.SecurityEngineFactory", 0x01020300u));
    ASSERT_EQ(SecurityEngineFactory_SetObjectProcW(factory.o, reinterpret_cast<VQSProc>(&factory_info),
                                                   SecurityEngineFactory_ID_GetInfo),
              0);
    ASSERT_EQ(SecurityEngine_SetSecurityEngineFactory(engine.o, factory.o), 0);
    Obj dm, init;
    ASSERT_EQ(DictionaryManager_GetSingleton(dm.out()), 0);
    ASSERT_EQ(DictionaryManager_CreateW(dm.o, u"application/x-stringdictionary", init.out()), 0);
    ASSERT_EQ(StringDictionary_SetStringItemW(init.o, u"Provider", u"X"), 0);
    ASSERT_EQ(SecurityEngine_SetInitData(engine.o, init.o), 0);
    // The test reads back only the registered names and computes no digest, so a single digest
    // class can serve for both.
    for (const char16_t *alg : {u"sha256", u"sha512"})
        ASSERT_EQ(
            DefaultSecurityEngine_RegisterHashAlgorithmW(engine.o, alg, core::kDigestSHA256Class, core::kDigestVersion),
            0);
    Obj c(certificate());
    ASSERT_EQ(DefaultCertificate_SetEngine(c.o, engine.o), 0);
    struct Case {
        // A path must end at a value: "Init" alone finds nothing, and so does a step too many, as
        // in "Name: x". With valueOnly 0 the label is repeated for each item, "HashAlg=sha256,
        // HashAlg=sha512", and for "Init: Provider" it is the last step, "Provider=X".
        const char16_t *path;
        int32_t valueOnly;
        const char *expected;
    } cases[] = {
        {u"Init: Provider", -1, "X"},
        {u"Init: Provider", 0, "Provider=X"},
        {u"Init", -1, "<none>"},
        {u"Init: Missing", -1, "<none>"},
        {u"HashAlg", 0, "HashAlg=sha256, HashAlg=sha512"},
        {u"HashAlg", -1, "sha256, sha512"},
        {u"HashAlg: 1", 0, "HashAlg=sha512"},
        {u"HashAlg: 2", -1, "<none>"},
        {u"Name", -1, "Test engine"},
        {u"Name", 0, "Name=Test engine"},
        {u"Name: x", -1, "<none>"},
        {u"Help", 0, "Help=helps"},
        {u"Other", -1, "<none>"},
    };
    for (const Case &k : cases) {
        TBWChar *answer = nullptr;
        EXPECT_EQ(SecurityEngine_GetDataByPathW(engine.o, k.path, k.valueOnly, nullptr, &answer), 0);
        std::u16string got = take(answer);
        EXPECT_EQ(std::string(got.begin(), got.end()), k.expected);
    }
    TBWChar *answer = nullptr;
    // The certificate passes what follows "Engine:" on to its engine, so the answer is the one the
    // engine gave for "Name" itself.
    ASSERT_EQ(Certificate_GetDataByPathW(c.o, u"Engine: Name", -1, nullptr, &answer), 0);
    EXPECT_EQ(take(answer), u"Test engine");
    // The signing name is the name of the engine's factory; a factory that cannot say it
    // makes the call fail.
    EXPECT_EQ(Certificate_GetSigningNameW(c.o, &answer), -1);
    // The factory is already attached to the engine, which is attached to the certificate. The new
    // procedure takes effect at the next call because all of them refer to the same factory
    // object.
    ASSERT_EQ(SecurityEngineFactory_SetObjectProcW(factory.o, reinterpret_cast<VQSProc>(&factory_named),
                                                   SecurityEngineFactory_ID_GetName),
              0);
    ASSERT_EQ(Certificate_GetSigningNameW(c.o, &answer), 0);
    EXPECT_EQ(take(answer), u"N");
}

} // namespace
