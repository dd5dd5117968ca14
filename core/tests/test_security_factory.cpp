// The default engine factory: its three parameter groups (engine, verifiers, built-in),
// the "lock" parameter of an engine named "Silanis" (once), indexes refused when negative
// or huge, names, help, status and default data (a null dictionary clears it), data-path
// modes, engines of the configured class, and its vote, cast directly and through the
// security manager's real vote.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CertificateVerifier_impl.h"
#include "DefaultSecurityEngineFactory.h"
#include "DictionaryManager.h"
#include "StringDictionary.h"
#include "modules/extension.h"
#include "security_fixture.h"
#include "startup/startup.h"

namespace {

using namespace sectest;

// Holds its own copies of one parameter reply, so tests can compare whole strings and the choice
// list with == instead of handling raw buffers.
struct Record {
    std::u16string name, label, description, defaultValue;
    uint32_t type = 0, flags = 0;
    std::vector<std::u16string> choices;
};

// Gives each test its own factory, created after the base fixture is up and dropped before it goes
// down. The tests therefore start from an unnamed factory without an engine class, and settings
// from one test do not reach the next.
class FactoryTest : public SecurityTest {
  protected:
    // The order matters: the base set-up comes first, then the initialisation event, without which
    // dictionary() would have no manager to ask. The wrapper around the base call is needed
    // because a fatal failure inside it would otherwise only leave that function and let this one
    // carry on.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SecurityTest::SetUp());
        // The dictionary manager is published when the system's initialisation completes.
        ASSERT_EQ(core::registry_notify(core::VQXGetGlobalVQX(), core::kEventSystemInitialised, nullptr), 0);
        factory.o = make(core::kDefaultFactoryClass, core::kDefaultFactoryVersion);
        ASSERT_NE(factory.o, nullptr);
        // Drops what set-up itself may have recorded, so that later record checks concern the
        // test's own calls.
        g_records.clear();
    }
    // The factory's reference goes first, while the environment built by the base fixture still
    // stands.
    void TearDown() override {
        factory.reset();
        SecurityTest::TearDown();
    }
    // Starts from -1, so a call that failed to write its output cannot be mistaken for a real
    // count.
    int32_t count() {
        int32_t n = -1;
        EXPECT_EQ(SecurityEngineFactory_GetParamCount(factory.o, &n), 0);
        return n;
    }
    // Expects success, so it suits indexes from 0 to count() - 1. The refused indexes are tested
    // by calling the interface directly. Strings and choices come back as buffers that the caller
    // must dispose of.
    Record param(int32_t index) {
        TBWChar *n = nullptr, *l = nullptr, *d = nullptr, *v = nullptr, **c = nullptr;
        int32_t cc = 0;
        Record r;
        EXPECT_EQ(SecurityEngineFactory_GetParamInfoW(factory.o, index, &n, &l, &d, &r.type, &c, &cc, &v, &r.flags), 0);
        r.name = take(n);
        r.label = take(l);
        r.description = take(d);
        r.defaultValue = take(v);
        // The elements must be read before the array that holds their pointers is freed below.
        // With a count of 0 the loop does not touch the array pointer, which may be null.
        for (int32_t i = 0; i < cc; ++i) r.choices.push_back(take(c[i]));
        zt_free(c);
        return r;
    }
    // Builds a string dictionary from key and value pairs; an empty list gives an empty
    // dictionary. The returned reference belongs to the caller, and the tests put it straight into
    // an Obj.
    VQSObject dictionary(std::initializer_list<std::pair<const char16_t *, const char16_t *>> items) {
        Obj dm;
        EXPECT_EQ(DictionaryManager_GetSingleton(dm.out()), 0);
        VQSObject d = nullptr;
        EXPECT_EQ(DictionaryManager_CreateW(dm.o, u"application/x-stringdictionary", &d), 0);
        for (auto &[k, v] : items) EXPECT_EQ(StringDictionary_SetStringItemW(d, k, v), 0);
        return d;
    }
    // Owns the fixture's reference to the factory under test; the factory calls borrow factory.o.
    Obj factory;
};

// With no name, no engine parameters and no verifier registered here, just the built-in group
// contributes, so "delete" sits at index 0 and the count is 1.
TEST_F(FactoryTest, ANewFactoryOffersTheDeleteParameter) {
    EXPECT_EQ(count(), 1);
    Record r = param(0);
    EXPECT_EQ(r.name, u"delete");
    EXPECT_EQ(r.label, u"Allow Signature Delete");
    EXPECT_EQ(r.description, u"Indicates whether the user can delete the signature");
    EXPECT_EQ(r.type, 1u);
    EXPECT_EQ(r.choices, (std::vector<std::u16string>{u"on", u"off"}));
    EXPECT_EQ(r.defaultValue, u"on");
    EXPECT_EQ(r.flags, 2u);
    // Past the end, negative: 107, outputs emptied.
    uint32_t type = 7;
    EXPECT_EQ(SecurityEngineFactory_GetParamInfoW(factory.o, 1, nullptr, nullptr, nullptr, &type, nullptr, nullptr,
                                                  nullptr, nullptr),
              -1);
    // The variable started at 7, so this shows that a refused index still overwrites the output
    // with the "no type" value.
    EXPECT_EQ(type, 0xFFFFFFFFu);
    EXPECT_EQ(SecurityEngineFactory_GetParamInfoW(factory.o, -1, nullptr, nullptr, nullptr, &type, nullptr, nullptr,
                                                  nullptr, nullptr),
              -1);
    EXPECT_TRUE(mediatest::has_message(107));
}

// The steps share one factory and run in order, so each expected count builds on the steps before
// it. Inserting or moving a step changes the counts that follow.
TEST_F(FactoryTest, ParameterGroupsFollowTheirRules) {
    struct Step {
        const char *what;
        std::function<int32_t()> call;
        int32_t result, countAfter;
    };
    const TBWChar *choices[] = {u"a", u"b", u"c"};
    // Counts traced from the initial 1 ("delete"): "lock" makes 2; naming again keeps 2; four
    // engine slots plus two built-in make 6; an engine "delete" hides the built-in one, 4 + 1 = 5;
    // both refusals keep 5; clearing the engine group leaves 1.
    Step steps[] = {
        {"Silanis adds lock", [&] { return DefaultSecurityEngineFactory_SetNameW(factory.o, u"Silanis"); }, 0, 2},
        {"Silanis again adds nothing", [&] { return DefaultSecurityEngineFactory_SetNameW(factory.o, u"Silanis"); }, 0,
         2},
        {"index 3 grows the engine group to 4",
         [&] {
             // The engine group is empty here, so writing index 3 also brings slots 0 to 2 into
             // being without content. The length argument 3 must match the choices array.
             return DefaultSecurityEngineFactory_SetParamInfoW(factory.o, 3, u"p3", u"P3", u"third", 5, choices, 3,
                                                               u"b", 9);
         },
         0, 6},
        {"an engine parameter named delete replaces the built-in one",
         [&] {
             // Slot 0 already exists from the previous step, so the engine group stays at four
             // entries and the total falls by the one built-in entry that gives way.
             return DefaultSecurityEngineFactory_SetParamInfoW(factory.o, 0, u"delete", u"D", u"d", 1, nullptr, 0,
                                                               nullptr, 0);
         },
         0, 5},
        {"a negative index is refused",
         [&] {
             return DefaultSecurityEngineFactory_SetParamInfoW(factory.o, -1, u"x", nullptr, nullptr, 0, nullptr, 0,
                                                               nullptr, 0);
         },
         -1, 5},
        {"a huge index is refused",
         [&] {
             // Growing the group to hold this index would take 2147483648 entries, one more than
             // an int32_t count can express.
             return DefaultSecurityEngineFactory_SetParamInfoW(factory.o, 0x7FFFFFFF, u"x", nullptr, nullptr, 0,
                                                               nullptr, 0, nullptr, 0);
         },
         -1, 5},
        {"clearing keeps the built-in group", [&] { return DefaultSecurityEngineFactory_ClearParamInfo(factory.o); }, 0,
         1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.result);
        EXPECT_EQ(count(), s.countAfter);
        // Matches the step by the start of its description, so rewording that text would silently
        // skip these checks. The layout is inspected here because the next step changes it.
        if (std::string(s.what).rfind("index 3", 0) == 0) {
            // Unfilled slots count as valid indexes: param() expects the call to succeed, and the
            // type 0xFFFFFFFF marks the gap. Past the end the same type comes with a result of -1.
            for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(param(i).type, 0xFFFFFFFFu);
            Record r = param(3);
            EXPECT_EQ(r.name, u"p3");
            EXPECT_EQ(r.choices, (std::vector<std::u16string>{u"a", u"b", u"c"}));
            EXPECT_EQ(r.flags, 9u);
            // Engine slots take indexes 0 to 3, the built-in "delete" takes 4, and "lock" follows
            // at 5.
            EXPECT_EQ(param(5).name, u"lock");
        }
    }
    // After clearing, "lock" (the one left) is the only parameter.
    EXPECT_EQ(param(0).name, u"lock");
}

// A verifier with the parameters "delete" and "level".
int32_t verifier_count(VQSObject, int32_t *n) { return *n = 2, 0; }
// Stands in for the verifier's own method. The strings are allocated afresh for each call because
// the receiver takes them over; a literal here would end up being freed.
int32_t verifier_param(VQSObject, int32_t index, TBWChar **name, TBWChar **label, TBWChar **description,
                       uint32_t *type, TBWChar ***choices, int32_t *choiceCount, TBWChar **value, uint32_t *flags) {
    *name = cp_strdupW(index == 0 ? u"delete" : u"level");
    *label = cp_strdupW(u"L");
    *description = nullptr;
    *type = 3;
    *choices = nullptr;
    *choiceCount = 0;
    *value = nullptr;
    *flags = 0;
    return 0;
}

TEST_F(FactoryTest, VerifierParametersAreListedOnceBetweenEngineAndBuiltIn) {
    Obj verifier(make(u"com.vexo.security.CertificateVerifier", 0x01010300u));
    // The cast removes the compiler's check of the signature, so each function must have exactly
    // the parameters of the method whose ID it is installed under.
    ASSERT_EQ(CertificateVerifier_SetObjectProcW(verifier.o, reinterpret_cast<VQSProc>(&verifier_count),
                                                 CertificateVerifier_ID_GetParamCount),
              0);
    ASSERT_EQ(CertificateVerifier_SetObjectProcW(verifier.o, reinterpret_cast<VQSProc>(&verifier_param),
                                                 CertificateVerifier_ID_GetParamInfo),
              0);
    // The verifier is made known to the manager alone; the factory is not told, yet its parameter
    // list changes.
    ASSERT_EQ(SecurityManager_RegisterCertificateVerifier(manager.o, verifier.o), 0);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetParamInfoW(factory.o, 0, u"own", nullptr, nullptr, 0, nullptr, 0,
                                                         nullptr, 0),
              0);
    // Engine "own", verifier "level" ("delete" is already built in), built-in "delete".
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(param(0).name, u"own");
    EXPECT_EQ(param(1).name, u"level");
    EXPECT_EQ(param(1).type, 3u);
    EXPECT_EQ(param(2).name, u"delete");
    ASSERT_EQ(SecurityManager_DeregisterCertificateVerifier(manager.o, verifier.o), 0);
    // The list follows the current registrations: once the verifier is gone, "own" and the
    // built-in "delete" remain.
    EXPECT_EQ(count(), 2);
}

TEST_F(FactoryTest, NamesHelpStatusDefaultDataAndPaths) {
    TBWChar *text = nullptr;
    // An unnamed factory answers with success and a null string, so callers must test the pointer
    // and not just the result.
    EXPECT_EQ(SecurityEngineFactory_GetNameW(factory.o, &text), 0);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetInfoW(factory.o, 0, u"CryptoAPI"), 0);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetInfoW(factory.o, 1, u"Help"), 0);
    EXPECT_EQ(SecurityEngineFactory_GetInfoW(factory.o, 0, &text), 0);
    EXPECT_EQ(take(text), u"CryptoAPI");
    EXPECT_EQ(SecurityEngineFactory_GetInfoW(factory.o, 1, &text), 0);
    EXPECT_EQ(take(text), u"Help");
    // Items 0 and 1 are the ones accepted here; reading item 2 and writing item 7 both fail.
    EXPECT_EQ(SecurityEngineFactory_GetInfoW(factory.o, 2, &text), -1);
    EXPECT_TRUE(has_record(13483, 144));
    EXPECT_EQ(DefaultSecurityEngineFactory_SetInfoW(factory.o, 7, u"x"), -1);
    // A null text clears the item: the read below succeeds and gives null.
    ASSERT_EQ(DefaultSecurityEngineFactory_SetInfoW(factory.o, 1, nullptr), 0);
    EXPECT_EQ(SecurityEngineFactory_GetInfoW(factory.o, 1, &text), 0);
    EXPECT_EQ(text, nullptr);

    uint32_t status = 7;
    EXPECT_EQ(SecurityEngineFactory_GetStatus(factory.o, &status), 0);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetStatus(factory.o, 0x20), 0);
    EXPECT_EQ(SecurityEngineFactory_GetStatus(factory.o, &status), 0);
    EXPECT_EQ(status, 0x20u);

    Obj data(dictionary({{u"k", u"v"}})), got;
    ASSERT_EQ(DefaultSecurityEngineFactory_SetDefaultData(factory.o, data.o), 0);
    EXPECT_EQ(SecurityEngineFactory_GetDefaultData(factory.o, got.out()), 0);
    // Compares pointers: the factory hands back the very dictionary it was given, not a copy.
    EXPECT_EQ(got.o, data.o);
    // A null dictionary clears the default data and succeeds.
    EXPECT_EQ(DefaultSecurityEngineFactory_SetDefaultData(factory.o, nullptr), 0);
    EXPECT_EQ(SecurityEngineFactory_GetDefaultData(factory.o, got.out()), 0);
    EXPECT_EQ(got.o, nullptr);

    TBWChar **names = nullptr, **texts = nullptr;
    int32_t nn = 7, nt = 7;
    // The mode travels in the high 16 bits and the low half stays 2, so the arguments are 0x00002,
    // 0x10002 and 0x20002. Mode 3 is refused further down.
    for (uint32_t mode : {0u, 1u, 2u}) {
        EXPECT_EQ(SecurityEngineFactory_GetDataPathInfoW(factory.o, (mode << 16) | 2, &names, &nn, &texts, &nt), 0);
        EXPECT_EQ(nn, nt);
        // The two arrays run in parallel. Their strings are freed one by one before the arrays,
        // each kind with its own release function.
        for (int32_t i = 0; i < nn; ++i) cp_freeW(names[i]);
        for (int32_t i = 0; i < nt; ++i) cp_freeW(texts[i]);
        zt_free(names);
        zt_free(texts);
    }
    g_records.clear();
    EXPECT_EQ(SecurityEngineFactory_GetDataPathInfoW(factory.o, 3u << 16, &names, &nn, &texts, &nt), -1);
    EXPECT_TRUE(has_record(492, 491));
    // The refused call resets the count too, so a caller looping over it would do nothing.
    EXPECT_EQ(nn, 0);
}

// Creating an engine needs a configured class, copies initial data into the engine and ties it to
// the factory that made it.
TEST_F(FactoryTest, EnginesAreOfTheConfiguredClassAndKnowTheirFactory) {
    Obj engine;
    EXPECT_EQ(SecurityEngineFactory_CreateSecurityEngine(factory.o, nullptr, engine.out()), -1); // no class yet
    ASSERT_EQ(DefaultSecurityEngineFactory_SetSecurityEngineClassW(factory.o, core::kDefaultEngineClass,
                                                                   core::kDefaultEngineVersion),
              0);
    Obj init(dictionary({{u"hashalg", u"md5"}, {u"other", u"x"}}));
    ASSERT_EQ(SecurityEngineFactory_CreateSecurityEngine(factory.o, init.o, engine.out()), 0);
    ASSERT_NE(engine.o, nullptr);
    Obj back;
    EXPECT_EQ(SecurityEngine_GetSecurityEngineFactory(engine.o, back.out()), 0);
    EXPECT_EQ(back.o, factory.o);
    TBWChar *value = nullptr;
    EXPECT_EQ(SecurityEngine_GetDataW(engine.o, u"hashalg", &value), 0);
    EXPECT_EQ(take(value), u"md5");
    // The link to the factory is set once.
    EXPECT_EQ(SecurityEngine_SetSecurityEngineFactory(engine.o, factory.o), -1);
    EXPECT_TRUE(mediatest::has_message(13499));
}

// Two factories of the same class differ in name alone, so the name decides which one a request
// selects.
TEST_F(FactoryTest, VotesDirectAndThroughTheManager) {
    ASSERT_EQ(DefaultSecurityEngineFactory_SetNameW(factory.o, u"CryptoAPI"), 0);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetSecurityEngineClassW(factory.o, core::kDefaultEngineClass,
                                                                   core::kDefaultEngineVersion),
              0);
    Obj other(make(core::kDefaultFactoryClass, core::kDefaultFactoryVersion));
    ASSERT_EQ(DefaultSecurityEngineFactory_SetNameW(other.o, u"Other"), 0);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetSecurityEngineClassW(other.o, core::kDefaultEngineClass,
                                                                   core::kDefaultEngineVersion),
              0);
    ASSERT_EQ(SecurityManager_RegisterSecurityEngineFactory(manager.o, factory.o), 0);
    ASSERT_EQ(SecurityManager_RegisterSecurityEngineFactory(manager.o, other.o), 0);
    // In these cases a match on "signengine" with usage 2 earns 90 and a match on "engine" earns
    // 85. In the fourth, CryptoAPI gets 85 through "engine" while Other gets 90 through
    // "signengine" and wins. With usage 0 "signengine" earns nothing, so the third ends without an
    // engine.
    struct Case {
        uint32_t usage;
        const char16_t *signengine, *engine;
        int32_t vote;         // CryptoAPI's
        const char16_t *winner; // null: no engine
    } cases[] = {
        {0, nullptr, u"CryptoAPI", 85, u"CryptoAPI"},
        {2, u"CryptoAPI", nullptr, 90, u"CryptoAPI"},
        {0, u"CryptoAPI", nullptr, 0, nullptr},
        {2, u"Other", u"CryptoAPI", 85, u"Other"},
        {2, u"Nobody", u"Nobody", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vote);
        // Starts empty and receives a key just where the case names one, so a null in the table
        // means an absent key, not an empty value.
        Obj request(dictionary({}));
        if (c.signengine) {
            ASSERT_EQ(StringDictionary_SetStringItemW(request.o, u"signengine", c.signengine), 0);
        }
        if (c.engine) {
            ASSERT_EQ(StringDictionary_SetStringItemW(request.o, u"engine", c.engine), 0);
        }
        // Starting at -1 tells a vote of 0 that was really cast from an output left alone.
        int32_t vote = -1;
        EXPECT_EQ(DefaultSecurityEngineFactory_VoteOnOperationalUse(factory.o, c.usage, request.o, &vote), 0);
        EXPECT_EQ(vote, c.vote);
        Obj engine;
        ASSERT_EQ(SecurityManager_DetermineSecurityEngine(manager.o, request.o, c.usage, engine.out()), 0);
        // A vote of 0 does not elect: the manager still reports success, but gives no engine, and
        // there is then no maker to ask.
        if (!c.winner) {
            EXPECT_EQ(engine.o, nullptr);
            continue;
        }
        ASSERT_NE(engine.o, nullptr);
        // The engine does not carry the winner's name, so it is found by going from the engine to
        // its factory and reading the name there.
        Obj maker;
        ASSERT_EQ(SecurityEngine_GetSecurityEngineFactory(engine.o, maker.out()), 0);
        TBWChar *name = nullptr;
        ASSERT_EQ(SecurityEngineFactory_GetNameW(maker.o, &name), 0);
        EXPECT_EQ(take(name), c.winner);
    }
    // Both factories leave the manager's registry before their holders release them.
    EXPECT_EQ(SecurityManager_DeregisterSecurityEngineFactory(manager.o, factory.o), 0);
    EXPECT_EQ(SecurityManager_DeregisterSecurityEngineFactory(manager.o, other.o), 0);
}

} // namespace
