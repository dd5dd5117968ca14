// The security interfaces' default classes and the security manager: registration at
// start-up, the factory registry (names taken, other objects, change seed, events raised
// after the manager's lock, so that a listener may call the manager from another thread),
// engines by name and by vote, the "AllowedEngines" policy, profile values, verifiers and
// the signature states with their approval chains.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#include "Certificate.h"
#include "CertificateVerifier.h"
#include "GenericInterface.h"
#include "generic/generic_interface.h"
#include "security_fixture.h"
#include "startup/startup.h"

namespace {

using namespace sectest;

// These versions must agree with the ones registered for the same classes at start-up, which the
// first test lists; make() asks for a class by name and version.
constexpr uint32_t kFactoryVersion = 0x01020300u;
constexpr uint32_t kEngineVersion = 0x01010300u;
constexpr uint32_t kSignatureVersion = 0x01020300u;
// The method ID under which member_vote is installed in a voting member.
constexpr int32_t kCastVoteId = 2040;

// Factories of the interface's default class whose name, engines and voting member the
// test supplies.
struct TestFactory {
    std::u16string name;
    // The vote that member_vote casts for this factory; 0 stands for no support.
    int32_t score = 0;
    // A reference owned by this entry and released in TearDown.
    VQSObject member = nullptr;
    // Counts the engines made, which lets a test tell afterwards which factory served a request.
    int engines = 0;
};
// Guards g_factories in the callbacks below. It is not recursive, so code holding it must not call
// into anything that may come back to one of them.
std::mutex g_lock;
// The installed methods are plain functions without a context argument; they find their data by
// the object they are called on.
std::map<VQSObject, TestFactory> g_factories;

// Gives the caller a fresh copy, so the string stays valid without the lock and can be freed by
// its receiver.
int32_t factory_name(VQSObject f, TBWChar **name) {
    std::lock_guard<std::mutex> g(g_lock);
    *name = cp_strdupW(g_factories[f].name.c_str());
    return 0;
}
int32_t factory_engine(VQSObject f, VQSObject, VQSObject *engine) {
    {
        // The lock covers just the counter and ends with this block, so it is not held while
        // make() runs class code.
        std::lock_guard<std::mutex> g(g_lock);
        ++g_factories[f].engines;
    }
    *engine = make(u"com.vexo.security.SecurityEngine", kEngineVersion);
    return *engine ? 0 : -1;
}
// Adds a reference for the caller. Without it, the caller's release would use up the one that the
// map entry owns, and TearDown would release it a second time.
int32_t factory_member(VQSObject f, VQSObject *member) {
    std::lock_guard<std::mutex> g(g_lock);
    *member = g_factories[f].member;
    VQSObject_AddRef(*member);
    return 0;
}
// A voting member receives itself, not its factory, so the entry is found by searching for the
// member. Usage and request are ignored: the score is fixed per factory, and an unknown member
// votes 0.
int16_t member_vote(VQSObject member, uint32_t, const char *, const VQSObject *, int32_t, int32_t *vote) {
    std::lock_guard<std::mutex> g(g_lock);
    *vote = 0;
    for (auto &[f, t] : g_factories)
        if (t.member == member) *vote = t.score;
    return 0;
}

// Adds factories with a scripted name, score and engine counter to the base fixture. Their
// references live in g_factories until TearDown, so tests use the pointers without releasing them.
class SecurityManagerTest : public SecurityTest {
  protected:
    void TearDown() override {
        // Releases both references of each entry; this has to come before clear(), which would
        // lose the pointers.
        for (auto &[f, t] : g_factories) {
            VQSObject_ReleaseRef(t.member);
            VQSObject_ReleaseRef(f);
        }
        g_factories.clear();
        SecurityTest::TearDown();
    }
    // Creates a default-class factory, replaces three of its methods and links it with a voting
    // member. The returned pointer is borrowed from the map. A score left at 0 suits tests that
    // look engines up by name.
    VQSObject factory(const std::u16string &name, int32_t score = 0) {
        VQSObject f = make(u"com.vexo.security.SecurityEngineFactory", kFactoryVersion);
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(SecurityEngineFactory_SetObjectProcW(f, reinterpret_cast<VQSProc>(&factory_name),
                                                       SecurityEngineFactory_ID_GetName),
                  0);
        EXPECT_EQ(SecurityEngineFactory_SetObjectProcW(f, reinterpret_cast<VQSProc>(&factory_engine),
                                                       SecurityEngineFactory_ID_CreateSecurityEngine),
                  0);
        EXPECT_EQ(SecurityEngineFactory_SetObjectProcW(f, reinterpret_cast<VQSProc>(&factory_member),
                                                       SecurityEngineFactory_ID_GetVotingMember),
                  0);
        VQSObject m = make(core::kVotingMemberClass, core::kVotingMemberVersion);
        EXPECT_EQ(VotingMember_SetObjectProc(m, reinterpret_cast<VQSProc>(&member_vote), kCastVoteId), 0);
        // Ties the member's vote to this factory, so that a win by the member selects f.
        EXPECT_EQ(VMSetElectableObject(m, f), 0);
        std::lock_guard<std::mutex> g(g_lock);
        // The entry is stored last, once the member exists. Until then the callbacks would find an
        // empty default entry for f.
        g_factories[f] = {name, score, m, 0};
        return f;
    }
    int engines_of(VQSObject f) {
        std::lock_guard<std::mutex> g(g_lock);
        return g_factories[f].engines;
    }
    // Reads the counter that moves when the set of registered factories changes; -1 would show
    // that the call wrote nothing.
    int32_t seed() {
        int32_t s = -1;
        EXPECT_EQ(SecurityManager_GetSecurityEngineFactoryChangeSeed(manager.o, &s), 0);
        return s;
    }
    // The factory whose engine GetSecurityEngine gives for the name (null for no engine).
    VQSObject engine_maker(const char16_t *name) {
        // The engine does not tell which test factory made it, so the counters are noted before
        // the request and compared after it; the one that moved belongs to the maker.
        std::map<VQSObject, int> before;
        for (auto &[f, t] : g_factories) before[f] = t.engines;
        Obj engine;
        EXPECT_EQ(SecurityManager_GetSecurityEngineW(manager.o, name, nullptr, engine.out()), 0);
        // Having no engine for a name is a successful answer, so it is told by the null pointer
        // and not by the result.
        if (!engine.o) return nullptr;
        for (auto &[f, t] : g_factories)
            if (t.engines != before[f]) return f;
        return nullptr;
    }
};

// Events seen by the listener, and the factory count that a second thread read through the
// manager while the listener ran.
std::vector<uint32_t> g_events;
// One entry per event, in the same order as g_events.
std::vector<int32_t> g_countsSeen;
// A borrowed pointer for record_event, which has no access to the fixture; the test must set it
// before it registers the listener.
VQSObject g_manager = nullptr;

// Notes the event and then reads the registry from a second thread. Calling from this thread would
// prove little, as a recursive lock would let its owner in again. If the manager raised events
// under its lock, the second thread would wait for it and join() would never return.
TBStatus record_event(VQSObject, VQSObject event) {
    uint32_t type = 0;
    core::VQXGetEventType(event, &type);
    g_events.push_back(type);
    // Stays -1 if the second thread's call fails, which matches none of the expected counts.
    int32_t count = -1;
    std::thread other([&] {
        VQSObject *list = nullptr;
        if (SecurityManager_GetSecurityEngineFactories(g_manager, &list, &count) == 0)
            core::VQSObject_ReleaseRefList(list, count);
    });
    // The thread writes to a local variable by reference, so it must have finished before count is
    // read and goes out of scope.
    other.join();
    g_countsSeen.push_back(count);
    return 0;
}

TEST_F(SecurityManagerTest, StartUpRegistersTheInterfaceClassesAndPublishesTheManager) {
    const std::pair<const char16_t *, uint32_t> classes[] = {
        {u"com.vexo.security.Certificate", 0x01020300u},         {u"com.vexo.security.CertificateVerifier", 0x01010300u},
        {u"com.vexo.security.CRL", 0x01000300u},                 {u"com.vexo.security.Hash", 0x01000300u},
        {u"com.Tamberly.TabletSigning.PacketCallback", 0x01000300u}, {u"com.vexo.security.SecurityEngine", 0x01010300u},
        {u"com.vexo.security.SecurityEngineFactory", 0x01020300u}, {u"com.vexo.security.Signature", 0x01020300u},
        {u"com.vexo.security.Store", 0x01010300u},               {u"com.Tamberly.TabletSigning.TabletCaptureData", 0x01000300u},
        {u"com.Tamberly.TabletSigning.TabletHardware", 0x01000300u}, {core::kSecurityManagerClass, 0x01010300u},
    };
    for (auto &[cls, version] : classes) {
        // Starts at a value other than the expected 0, so an answer that was never written fails
        // the check.
        int16_t answer = -1;
        EXPECT_EQ(core::VQSObject_IsClassRegistered(cls, version, &answer), 0);
        EXPECT_EQ(answer, 0);
    }
    EXPECT_EQ(core::register_security_interface_classes(), 0); // a later call does nothing
    EXPECT_EQ(core::VQS_SecurityManager_RegisterClass(), 0);
    // Repeated registration must be silent as well as successful: no record may have been left.
    EXPECT_TRUE(g_records.empty());
    // An object of a default class answers every method as unimplemented.
    Obj cert(make(u"com.vexo.security.Certificate", 0x01020300u));
    ASSERT_NE(cert.o, nullptr);
    uint32_t status = 0;
    // A deliberately odd, non-null address that is never dereferenced. Together with the other
    // preset values it shows that the unimplemented method still resets its outputs.
    uint8_t *blob = reinterpret_cast<uint8_t *>(8);
    int32_t length = 7;
    EXPECT_EQ(Certificate_GetBlob(cert.o, &status, &blob, &length), -1);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(has_record(104619, 144));
    // The singleton is the one published object.
    Obj again;
    ASSERT_EQ(SecurityManager_GetSingleton(again.out()), 0);
    EXPECT_EQ(again.o, manager.o);
}

TEST_F(SecurityManagerTest, AnEmptyRegistryAnswersNothingWithSuccess) {
    // Preset to non-empty values, so the checks prove that the call itself emptied both outputs.
    VQSObject *list = reinterpret_cast<VQSObject *>(8);
    int32_t count = 7;
    EXPECT_EQ(SecurityManager_GetSecurityEngineFactories(manager.o, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    // The dictionary is left empty: with no factory registered there is nobody to vote, whatever
    // the request says.
    Obj engine, hash, dict(make(u"com.vexo.StringDictionary", 0x01000300u));
    EXPECT_EQ(SecurityManager_GetSecurityEngineW(manager.o, u"none", nullptr, engine.out()), 0);
    EXPECT_EQ(engine.o, nullptr);
    EXPECT_EQ(SecurityManager_LookupHashAlgorithmW(manager.o, u"sha256", hash.out()), 0);
    EXPECT_EQ(hash.o, nullptr);
    EXPECT_EQ(SecurityManager_DetermineSecurityEngine(manager.o, dict.o, 2, engine.out()), 0);
    EXPECT_EQ(engine.o, nullptr);
    EXPECT_EQ(seed(), 0);
    // The revocation-list checkers are not kept.
    EXPECT_EQ(SecurityManager_RegisterCRLChecker(manager.o, manager.o), -1);
    EXPECT_TRUE(has_record(104331, 144));
    EXPECT_EQ(SecurityManager_GetCRLCheckers(manager.o, &list, &count), -1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(SecurityManagerTest, FactoriesAreFiledByNameAndChangesAreAnnouncedAfterTheLock) {
    // These vectors are globals and outlive a test, so they are emptied before the listener can
    // add to them.
    g_events.clear();
    g_countsSeen.clear();
    g_manager = manager.o;
    Obj listener(core::new_event_listener(&record_event));
    ASSERT_EQ(::GIRegisterListener(manager.o, listener.o, core::kEventFactoryRegistered, 0), 0);
    ASSERT_EQ(::GIRegisterListener(manager.o, listener.o, core::kEventFactoryDeregistered, 0), 0);

    // "twin" has the name of "a" but is a different object, which separates a clash of names from
    // a repeated registration.
    VQSObject a = factory(u"alpha"), twin = factory(u"alpha"), b = factory(u"beta");
    // The steps build on each other. A message of 0 means that the step must succeed without
    // leaving a record; seedAfter and events are running totals.
    struct Step {
        const char *what;
        bool reg;
        VQSObject f;
        int32_t result, message, seedAfter;
        size_t events;
    } steps[] = {
        {"register", true, a, 0, 0, 1, 1},
        {"register the same again", true, a, -1, 13930, 1, 1},
        {"another under the taken name", true, twin, -1, 13930, 1, 1},
        {"deregister another of that name", false, twin, -1, 13931, 1, 1},
        {"deregister an unknown name", false, b, -1, 13932, 1, 1},
        {"register a second name", true, b, 0, 0, 2, 2},
        {"deregister", false, a, 0, 0, 3, 3},
        {"register again", true, a, 0, 0, 4, 4},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Cleared for each step, so a message found below comes from this step and not from an
        // earlier refusal.
        g_records.clear();
        const int32_t r = s.reg ? SecurityManager_RegisterSecurityEngineFactory(manager.o, s.f)
                                : SecurityManager_DeregisterSecurityEngineFactory(manager.o, s.f);
        EXPECT_EQ(r, s.result);
        if (s.message) {
            EXPECT_TRUE(mediatest::has_message(s.message));
        } else {
            EXPECT_TRUE(g_records.empty());
        }
        // Just the successful changes move the seed: 1 after "a", still 1 through the four
        // refusals, then 2, 3 and 4.
        EXPECT_EQ(seed(), s.seedAfter);
        EXPECT_EQ(g_events.size(), s.events);
    }
    // The sequence is register "a", register "b", deregister "a", register "a". The counts
    // compared next, 1, 2, 1, 2, also show that a change is already visible when its event
    // arrives.
    EXPECT_EQ(g_events, (std::vector<uint32_t>{24118, 24118, 24119, 24118}));
    // Each listener ran without the manager's lock: another thread read the registry.
    EXPECT_EQ(g_countsSeen, (std::vector<int32_t>{1, 2, 1, 2}));
    // The first factory of the name makes the engines.
    EXPECT_EQ(engine_maker(u"alpha"), a);
    // The twin was never accepted, so it must not have been asked for an engine.
    EXPECT_EQ(engines_of(twin), 0);
    EXPECT_EQ(engine_maker(u"beta"), b);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(SecurityManager_GetSecurityEngineFactories(manager.o, &list, &count), 0);
    EXPECT_EQ(count, 2);
    core::VQSObject_ReleaseRefList(list, count);
    // Both calls still reach the listener, which stays registered until after them; the recorded
    // events are therefore compared earlier.
    EXPECT_EQ(SecurityManager_DeregisterSecurityEngineFactory(manager.o, a), 0);
    EXPECT_EQ(SecurityManager_DeregisterSecurityEngineFactory(manager.o, b), 0);
    ::GIDeregisterListener(manager.o, listener.o, core::kEventFactoryRegistered);
    ::GIDeregisterListener(manager.o, listener.o, core::kEventFactoryDeregistered);
}

TEST_F(SecurityManagerTest, TheAllowedEnginesPolicyLimitsNamesAndVotes) {
    // Beta's 90 beats alpha's 85, so beta wins the vote in every case and the policy alone decides
    // whether an engine results.
    VQSObject a = factory(u"alpha", 85), b = factory(u"beta", 90);
    ASSERT_EQ(SecurityManager_RegisterSecurityEngineFactory(manager.o, a), 0);
    ASSERT_EQ(SecurityManager_RegisterSecurityEngineFactory(manager.o, b), 0);
    Obj dict(make(u"com.vexo.StringDictionary", 0x01000300u));
    // Names are compared whole and without surrounding spaces: "alph" does not admit "alpha",
    // while " alpha , beta " admits both. An empty list and a lone comma set no limit. With
    // "alpha" alone, the vote yields no engine: the barred winner is not replaced by the
    // runner-up.
    struct Case {
        const char16_t *policy; // null: not set
        bool alpha, beta, vote;  // engines given by name, and by the vote (won by beta)
    } cases[] = {
        {nullptr, true, true, true},
        {u"", true, true, true},
        {u"alpha", true, false, false},
        {u"beta", false, true, true},
        {u" alpha , beta ", true, true, true},
        {u"gamma", false, false, false},
        {u"alph", false, false, false},
        {u",", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.policy ? std::string(c.policy, c.policy + std::char_traits<char16_t>::length(c.policy))
                              : "unset");
        // A null policy leaves the profile as it is rather than clearing it, so the unset case has
        // to stay first in the table.
        if (c.policy) {
            ASSERT_EQ(SecurityManager_SetProfileValueW(manager.o, core::kAllowedEnginesKey, c.policy), 0);
        }
        EXPECT_EQ(engine_maker(u"alpha") != nullptr, c.alpha);
        EXPECT_EQ(engine_maker(u"beta") != nullptr, c.beta);
        Obj engine;
        EXPECT_EQ(SecurityManager_DetermineSecurityEngine(manager.o, dict.o, 2, engine.out()), 0);
        // An engine barred by the policy is not an error: the call succeeds and gives null.
        EXPECT_EQ(engine.o != nullptr, c.vote);
    }
    // The profile keeps the latest value of a key.
    TBWChar *value = nullptr;
    ASSERT_EQ(SecurityManager_GetProfileValueW(manager.o, core::kAllowedEnginesKey, &value), 0);
    // The comma is the policy of the last case, so adding a case at the end changes this value.
    EXPECT_EQ(take(value), u",");
    ASSERT_EQ(SecurityManager_GetProfileValueW(manager.o, u"unknown", &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(SecurityManager_DeregisterSecurityEngineFactory(manager.o, a), 0);
    EXPECT_EQ(SecurityManager_DeregisterSecurityEngineFactory(manager.o, b), 0);
}

TEST_F(SecurityManagerTest, VerifiersAreKeptOnceInRegistrationOrder) {
    Obj v1(make(u"com.vexo.security.CertificateVerifier", 0x01010300u));
    Obj v2(make(u"com.vexo.security.CertificateVerifier", 0x01010300u));
    EXPECT_EQ(SecurityManager_RegisterCertificateVerifier(manager.o, v1.o), 0);
    EXPECT_EQ(SecurityManager_RegisterCertificateVerifier(manager.o, v2.o), 0);
    // Unlike a factory, a verifier registered twice is accepted with success, and the list does
    // not grow.
    EXPECT_EQ(SecurityManager_RegisterCertificateVerifier(manager.o, v1.o), 0);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(SecurityManager_GetCertificateVerifiers(manager.o, &list, &count), 0);
    // This must stop the test on failure, because the next lines index the list.
    ASSERT_EQ(count, 2);
    // The first verifier keeps its place, although its second registration came after that of v2.
    EXPECT_EQ(list[0], v1.o);
    EXPECT_EQ(list[1], v2.o);
    core::VQSObject_ReleaseRefList(list, count);
    EXPECT_EQ(SecurityManager_DeregisterCertificateVerifier(manager.o, v1.o), 0);
    // Removal is stricter than registration: taking out an absent verifier fails and leaves a
    // record.
    EXPECT_EQ(SecurityManager_DeregisterCertificateVerifier(manager.o, v1.o), -1);
    EXPECT_TRUE(has_record(104352, 13933));
    EXPECT_EQ(SecurityManager_DeregisterCertificateVerifier(manager.o, v2.o), 0);
    ASSERT_EQ(SecurityManager_GetCertificateVerifiers(manager.o, &list, &count), 0);
    // The variable still held the released list from before, so null here shows that the call
    // reset it.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
}

// Signatures whose status and approver the test sets.
struct TestSignature {
    uint32_t status = 0;
    // Borrowed: the approver is itself a key of g_signatures, and that entry keeps it alive.
    VQSObject approver = nullptr;
    bool fails = false;
};
std::map<VQSObject, TestSignature> g_signatures;
// Writes the status even when it reports failure, so the manager has to go by the result and not
// by the word.
int32_t signature_status(VQSObject s, uint32_t *status) {
    *status = g_signatures[s].status;
    return g_signatures[s].fails ? 7 : 0;
}
int32_t signature_approver(VQSObject s, VQSObject *approver) {
    *approver = g_signatures[s].approver;
    // The caller receives a reference of its own; a signature without an approver gives null,
    // still with success.
    if (*approver) VQSObject_AddRef(*approver);
    return 0;
}

// Adds signatures with a scripted status and approver; g_signatures owns one reference to each
// until TearDown.
class SignatureStateTest : public SecurityManagerTest {
  protected:
    void TearDown() override {
        // Releases the keys alone. The approvers are keys as well, so releasing them through the
        // entries would drop them twice.
        for (auto &[s, t] : g_signatures) VQSObject_ReleaseRef(s);
        g_signatures.clear();
        SecurityManagerTest::TearDown();
    }
    VQSObject signature(uint32_t status, VQSObject approver = nullptr) {
        VQSObject s = make(u"com.vexo.security.Signature", kSignatureVersion);
        EXPECT_EQ(Signature_SetObjectProcW(s, reinterpret_cast<VQSProc>(&signature_status), Signature_ID_GetStatus), 0);
        EXPECT_EQ(Signature_SetObjectProcW(s, reinterpret_cast<VQSProc>(&signature_approver),
                                           Signature_ID_GetApprovingSignature),
                  0);
        g_signatures[s] = {status, approver, false};
        return s;
    }
    // Starts from 99, which is no state, so an output left unwritten shows up. Pass true for fails
    // when the call is expected to report an error.
    uint32_t state(VQSObject s, bool fails = false) {
        uint32_t st = 99;
        const int32_t r = SecurityManager_GetSignatureState(manager.o, s, &st);
        EXPECT_EQ(r != 0, fails);
        return st;
    }
};

TEST_F(SignatureStateTest, RandomStatusWordsFollowTheMasks) {
    // Expected states computed by python3 from the same words with the masks' rule.
    std::mt19937 rng(20261215);
    // Hand-picked edges: 0x00020000 lies in neither mask and gives 4, 0x00010000 and 0x00820000
    // meet the second mask alone and give 2, and 1 meets the first and gives 1. Both full masks
    // and the word with all bits set are included.
    std::vector<uint32_t> words = {0, 0x00020000u, 0x00010000u, 1, 0xFF7C7B17u, 0x008184E8u, 0xFFFFFFFFu, 0x00820000u};
    for (int i = 0; i < 200; ++i) {
        uint32_t w = rng();
        words.push_back(w);
        // The first mask has 23 bits, so a plain random word almost surely gives 1. Keeping just
        // these bits, the second mask plus 0x00020000, makes the other states turn up too.
        words.push_back(w & 0x008384E8u); // the unverifiable and not-authenticated bits only
    }
    std::ostringstream program;
    // One program handles the whole list, which avoids starting Python for each word. Its tests
    // are ordered: zero first, then the first mask, which outranks the second.
    program << "w=[";
    for (uint32_t w : words) program << w << ",";
    program << "]\nfor x in w: print(0 if x==0 else 1 if x&0xFF7C7B17 else 2 if x&0x008184E8 else 4)";
    std::istringstream expected(python(program.str()));
    for (uint32_t w : words) {
        SCOPED_TRACE(w);
        // Created without an approver, so a word that meets the first mask stays at state 1 and
        // cannot become approved.
        VQSObject s = signature(w);
        uint32_t want = 99;
        // Results are read in the order of the words. If the output ran out, want would keep 99
        // and the comparison would fail.
        expected >> want;
        EXPECT_EQ(state(s), want);
    }
}

TEST_F(SignatureStateTest, AnInvalidSignatureIsApprovedOnlyByAValidApprover) {
    VQSObject valid = signature(0);
    VQSObject unverifiable = signature(0x00010000u);
    VQSObject approvedByValid = signature(1, valid);
    VQSObject approvedByUnverifiable = signature(1, unverifiable);
    // Its approver reaches state 16, yet that does not carry over: approval requires an approver
    // whose own status is valid, so approval does not pass along a chain.
    VQSObject approvedByApproved = signature(1, approvedByValid);
    EXPECT_EQ(state(approvedByValid), 16u);
    EXPECT_EQ(state(approvedByUnverifiable), 1u);
    EXPECT_EQ(state(approvedByApproved), 1u); // its approver is itself invalid
    // A cycle of invalid signatures approving each other: neither is approved.
    VQSObject x = signature(1), y = signature(1, x);
    // The cycle can be closed only now, since y needed x to exist first. The checks also show that
    // following approvers comes to an end.
    g_signatures[x].approver = y;
    EXPECT_EQ(state(x), 1u);
    EXPECT_EQ(state(y), 1u);
    // A signature approving itself.
    VQSObject self = signature(1);
    g_signatures[self].approver = self;
    EXPECT_EQ(state(self), 1u);
    // A failing GetStatus leaves state 2 and fails.
    VQSObject failing = signature(0);
    g_signatures[failing].fails = true;
    // The status word is 0, which would give state 0 if the failure were ignored.
    EXPECT_EQ(state(failing, true), 2u);
    // No signature, no result pointer.
    uint32_t st = 0;
    EXPECT_EQ(SecurityManager_GetSignatureState(manager.o, nullptr, &st), -1);
    // The signature is valid here, so the refusal is due to the missing result pointer.
    EXPECT_EQ(SecurityManager_GetSignatureState(manager.o, valid, nullptr), -1);
}

} // namespace
