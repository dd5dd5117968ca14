// The "Generic RSA" engine in a started system, over fake engine factories made by the
// test: the factory's merged parameters, status, vote and data paths, the engines' stores
// and certificates, and the verdict of its signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DefaultSignature.h"
#include "Store.h"
#include "fake_engines.h"
#include "rsaseal.h"
#include "started_system.h"

namespace {

using fake::Config;

// Owns one object reference and releases it at the end of the scope. Copying is deleted because
// two owners would release the same reference twice.
struct Obj {
    VQSObject p = nullptr;
    Obj() = default;
    explicit Obj(VQSObject o) : p(o) {}
    ~Obj() {
        if (p) VQSObject_ReleaseRef(p);
    }
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    // For use as an output parameter while the holder is empty; a reference already held would be
    // overwritten without being released.
    VQSObject *out() { return &p; }
};

// Copies a heap text and frees it. Null becomes an empty string, so a test using this cannot tell
// the two apart.
std::u16string take(TBWChar *s) {
    std::u16string r = s ? std::u16string(s) : std::u16string();
    cp_freeW(s);
    return r;
}

// Takes over a returned list: each text is freed as it is copied, then the array that held them.
std::vector<std::u16string> take_list(TBWChar **items, int32_t count) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(take(items[i]));
    cp_freeW(items);
    return out;
}

// Gives each test a manager in which the only enabled concrete engines are the fakes it adds. The
// manager is a singleton, so whatever SetUp and add change in its factory list has to be undone in
// TearDown.
class GenericRsa : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
        VQSObject *list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(SecurityManager_GetSecurityEngineFactories(manager.p, &list, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            std::u16string name;
            TBWChar *n = nullptr;
            SecurityEngineFactory_GetNameW(list[i], &n);
            name = take(n);
            uint32_t status = 0;
            SecurityEngineFactory_GetStatus(list[i], &status);
            // The name is tested before the status, so the generic factory itself is never taken
            // out of the manager.
            if (name == tb::rsaseal::kEngineName) {
                generic = list[i];
                // The list's own references are dropped below, so the fixture needs one of its own
                // to use the factory later.
                VQSObject_AddRef(generic);
            } else if (status & 1) {
                // Engines of other modules stay out of these tests; they come back afterwards.
                VQSObject_AddRef(list[i]);
                // The added reference keeps the factory alive while it is deregistered, so that
                // TearDown can register the same object again.
                others.push_back(list[i]);
                SecurityManager_DeregisterSecurityEngineFactory(manager.p, list[i]);
            }
        }
        // Must come after the loop, which has by now added a reference to each factory the fixture
        // keeps.
        VQSObject_ReleaseRefList(list, count);
        ASSERT_NE(generic, nullptr) << "the module registers its factory on start-up";
    }
    // Takes the fakes out before the other factories come back. The manager's own reference is
    // held by an Obj member and so is released only after this has run.
    void TearDown() override {
        for (VQSObject f : fakes) {
            SecurityManager_DeregisterSecurityEngineFactory(manager.p, f);
            VQSObject_ReleaseRef(f);
        }
        for (VQSObject f : others) {
            SecurityManager_RegisterSecurityEngineFactory(manager.p, f);
            VQSObject_ReleaseRef(f);
        }
        if (generic) VQSObject_ReleaseRef(generic);
    }

    // Registers a fake and keeps the reference for TearDown. The order of these calls matters: the
    // tests expect delegation and merging to follow it.
    void add(const Config &c) {
        VQSObject f = fake::make_factory(c);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(SecurityManager_RegisterSecurityEngineFactory(manager.p, f), 0);
        fakes.push_back(f);
    }

    // A starting configuration with two stores and the default status of 1; tests change single
    // fields before passing it to add.
    static Config engine(const char16_t *name, uint32_t verdict = 0) {
        Config c;
        c.name = name;
        c.verdict = verdict;
        c.stores = {u"MY", u"CA"};
        return c;
    }

    // A new Generic RSA engine with "signengine" set when given.
    VQSObject make_engine(const char16_t *signengine = nullptr) {
        // The dictionary lives only until this function returns, while the engine's reference goes
        // to the caller, who wraps it in an Obj.
        Obj data(VQSObject_AllocateObjectW(u"com.vexo.StringDictionary", 0x01010300u, -1, 0));
        if (signengine) StringDictionary_SetStringItemW(data.p, u"signengine", signengine);
        VQSObject e = nullptr;
        EXPECT_EQ(SecurityEngineFactory_CreateSecurityEngine(generic, data.p, &e), 0);
        return e;
    }

    struct ParamRow {
        std::u16string name, description;
    };
    // Reads the generic factory's parameters through the public calls, count first and then each
    // index, keeping only the name and description.
    std::vector<ParamRow> params() {
        std::vector<ParamRow> rows;
        int32_t count = 0;
        EXPECT_EQ(SecurityEngineFactory_GetParamCount(generic, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            TBWChar *name = nullptr, *label = nullptr, *description = nullptr, *def = nullptr, **values = nullptr;
            int32_t valueCount = 0;
            uint32_t kind = 0, flags = 0;
            EXPECT_EQ(SecurityEngineFactory_GetParamInfoW(generic, i, &name, &label, &description, &kind, &values,
                                                          &valueCount, &def, &flags),
                      0);
            rows.push_back({take(name), take(description)});
            // Called only to free the label; the default text and the value list are likewise
            // taken just to release them.
            take(label);
            take(def);
            take_list(values, valueCount);
        }
        return rows;
    }

    Obj manager;
    VQSObject generic = nullptr;
    std::vector<VQSObject> others, fakes;
};

// Both A and B offer "hashalg"; it must appear once, with the description of A, which was
// registered first.
TEST_F(GenericRsa, MergesTheParametersOfTheRsaCapableFactoriesFirstOfferWins) {
    Config a = engine(u"FakeA"), b = engine(u"FakeB"), c = engine(u"FakePlain");
    a.status = 0x1;
    a.params = {{u"hashalg", u"digest of A"}, {u"csp", u"provider"}};
    b.status = 0x1 | 0x4;
    b.params = {{u"hashalg", u"digest of B"}, {u"extra", u"only B"}};
    c.status = 0x2; // not RSA-capable: left out
    c.params = {{u"plainonly", u"never merged"}};
    add(a);
    add(b);
    add(c);
    std::vector<ParamRow> rows = params();
    // Counts by name instead of comparing the whole list, so a duplicate shows as 2 and the order
    // of rows does not matter.
    auto count_of = [&](const std::u16string &n) {
        int k = 0;
        for (const ParamRow &r : rows) k += r.name == n;
        return k;
    };
    EXPECT_EQ(count_of(u"hashalg"), 1);
    EXPECT_EQ(count_of(u"csp"), 1);
    EXPECT_EQ(count_of(u"extra"), 1);
    EXPECT_EQ(count_of(u"plainonly"), 0);
    for (const ParamRow &r : rows) {
        if (r.name == u"hashalg") {
            EXPECT_EQ(r.description, u"digest of A");
        }
    }
    uint32_t status = 0;
    ASSERT_EQ(SecurityEngineFactory_GetStatus(generic, &status), 0);
    // The status is the union of the merged factories: 0x1 from A and 0x5 from B give 0x5, while
    // the 0x2 of FakePlain stays out.
    EXPECT_EQ(status, 0x1u | 0x4u);

    // A factory registered after the first use moves the seed: the next call sees it.
    Config d = engine(u"FakeLate");
    d.params = {{u"late", u"added later"}};
    add(d);
    rows = params();
    EXPECT_EQ(count_of(u"late"), 1);
}

// The name is compared exactly: "Generic RSA" gets the vote of 95 and "generic rsa" gets 0, while
// a missing item and an empty one count the same.
TEST_F(GenericRsa, VotesForOperationsThatNameNoEngineOrItself) {
    struct Case {
        const char16_t *engine; // null: no item
        int32_t vote;
    } cases[] = {{nullptr, 95}, {u"", 95}, {u"Generic RSA", 95}, {u"CryptoAPI", 0}, {u"generic rsa", 0}};
    for (const Case &c : cases) {
        Obj dict(VQSObject_AllocateObjectW(u"com.vexo.StringDictionary", 0x01010300u, -1, 0));
        if (c.engine) StringDictionary_SetStringItemW(dict.p, u"engine", c.engine);
        // Neither expected vote is -7, so a call that succeeds without writing its output is
        // noticed.
        int32_t vote = -7;
        ASSERT_EQ(DefaultSecurityEngineFactory_VoteOnOperationalUse(generic, 2, dict.p, &vote), 0);
        EXPECT_EQ(vote, c.vote);
    }
}

TEST_F(GenericRsa, DataPathsAreTheUnionOrTheCommonPathsSortedByName) {
    Config a = engine(u"FakeA"), b = engine(u"FakeB");
    // The paths are given out of order, and differently in A and B, so that the sorting shows in
    // the result.
    a.paths = {{u"Zeta", u"z of A"}, {u"Shared", u"shared of A"}, {u"OnlyA", u"a"}};
    b.paths = {{u"Shared", u"shared of B"}, {u"OnlyB", u"b"}, {u"Zeta", u"z of B"}};
    add(a);
    add(b);
    // For a path both factories have, the union gives B's text, the later one, while the common
    // list keeps A's. "OnlyA" and "OnlyB" appear in the union alone.
    struct Case {
        uint32_t kind;
        std::vector<std::u16string> names, texts;
    } cases[] = {
        {0x00000001u, {u"OnlyA", u"OnlyB", u"Shared", u"Zeta"}, {u"a", u"b", u"shared of B", u"z of B"}},
        {0x00010001u, {u"Shared", u"Zeta"}, {u"shared of A", u"z of A"}},
    };
    for (const Case &c : cases) {
        TBWChar **names = nullptr, **texts = nullptr;
        int32_t n = 0, t = 0;
        ASSERT_EQ(SecurityEngineFactory_GetDataPathInfoW(generic, c.kind, &names, &n, &texts, &t), 0);
        EXPECT_EQ(take_list(names, n), c.names);
        EXPECT_EQ(take_list(texts, t), c.texts);
    }
}

// Locations have the form factory name, colon, store name; they follow the order of registration
// and, within a factory, the order of its own list.
TEST_F(GenericRsa, EnginesReachTheStoresOfTheConcreteEnginesByName) {
    add(engine(u"FakeA"));
    add(engine(u"FakeB"));
    Obj e(make_engine());
    ASSERT_NE(e.p, nullptr);
    TBWChar **locations = nullptr;
    int32_t count = 0;
    ASSERT_EQ(SecurityEngine_GetDefaultStoreLocationListW(e.p, &locations, &count), 0);
    // The engine never holds itself: no "Generic RSA:" locations.
    EXPECT_EQ(take_list(locations, count),
              (std::vector<std::u16string>{u"FakeA:MY", u"FakeA:CA", u"FakeB:MY", u"FakeB:CA"}));

    Obj store;
    ASSERT_EQ(SecurityEngine_GetStoreW(e.p, u"FakeB:CA", store.out()), 0);
    ASSERT_NE(store.p, nullptr);
    // Climbs from the store to its engine to the factory, whose name proves that the prefix picked
    // the right concrete engine, since both fakes have a "CA" store.
    Obj storeEngine, storeFactory;
    ASSERT_EQ(Store_GetEngine(store.p, storeEngine.out()), 0);
    ASSERT_EQ(SecurityEngine_GetSecurityEngineFactory(storeEngine.p, storeFactory.out()), 0);
    TBWChar *name = nullptr;
    SecurityEngineFactory_GetNameW(storeFactory.p, &name);
    EXPECT_EQ(take(name), u"FakeB");

    // In turn: no engine prefix, an unknown engine, and a known engine without such a store.
    for (const char16_t *bad : {u"CA", u"Nope:CA", u"FakeA:ROOT"}) {
        Obj none;
        xdomtest::clear_errors();
        // Three characters stay within even the shortest literal, "CA", whose third is the
        // terminator.
        EXPECT_NE(SecurityEngine_GetStoreW(e.p, bad, none.out()), 0) << std::string(bad, bad + 3);
        EXPECT_EQ(none.p, nullptr);
    }
    // A null location is the default store, which this engine has not: it fails as an empty
    // location does (no store of any engine), never refused as an invalid argument.
    const auto messages = [&](const char16_t *location) {
        Obj none;
        xdomtest::clear_errors();
        // The status comes first and the thread's error messages follow in order, so comparing two
        // such lists compares both. An unexpected store gives an empty list, which the check on
        // the empty location rejects.
        std::vector<int32_t> got{SecurityEngine_GetStoreW(e.p, location, none.out())};
        for (const xdomtest::ErrorRec &r : xdomtest::thread_errors()) got.push_back(r.message);
        return none.p ? std::vector<int32_t>{} : got;
    };
    const std::vector<int32_t> empty = messages(u"");
    ASSERT_FALSE(empty.empty());
    EXPECT_NE(empty[0], 0);
    EXPECT_EQ(messages(nullptr), empty);
}

// Verdicts of two concrete engines and what the Generic RSA signature makes of them.
TEST_F(GenericRsa, SignaturesReduceTheVerdictsByRank) {
    add(engine(u"FakeA"));
    add(engine(u"FakeB"));
    // The last three rows turn on bit 0x800000, which alone ranks 1. After a clean result (rank 2)
    // it still wins; when it comes first, a later clean result cannot displace it; and after 0x40
    // (rank 4) it is held back. In the row with 0x20 and 0x40, ranks 3 and 4, B is chosen and 0x20
    // is added to give 0x60.
    struct Case {
        uint32_t a, b;
        const char16_t *signengine;
        uint32_t status;
        const char16_t *chosen; // null: the demographic text is left alone
    } cases[] = {
        {0x0, 0x40, nullptr, 0x40, u"FakeB"},       // an expiry outranks a clean result
        {0x80, 0x0, nullptr, 0x0, u"FakeB"},        // a clean result outranks a trust warning
        {0x8000, 0x8000, nullptr, 0x8000, nullptr}, // nothing verified: no choice
        {0x80, 0x80, nullptr, 0x80, u"FakeA"},      // a tie keeps the earlier engine
        {0x80, 0x80, u"FakeB", 0x80, u"FakeB"},     // ... and the preferred engine comes first
        {0x80, 0x80, u"Missing", 0x80, u"FakeA"},   // an unknown preference changes nothing
        {0x20, 0x40, nullptr, 0x60, u"FakeB"},      // the revocation survives the expiry
        {0x0, 0x800000, nullptr, 0x800000, u"FakeB"},
        {0x800000, 0x0, nullptr, 0x800000, u"FakeA"},
        {0x40, 0x800000, nullptr, 0x40, u"FakeA"},
    };
    const uint8_t blob[] = {'s', 'i', 'g'};
    const uint8_t data[] = "the signed bytes";
    for (const Case &c : cases) {
        // The factories stay registered for all rows and only their verdicts change. The engine
        // and signature are made anew, so no text or status is carried over from the row before.
        fake::set_verdict(u"FakeA", c.a);
        fake::set_verdict(u"FakeB", c.b);
        Obj e(make_engine(c.signengine));
        Obj sig;
        ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(e.p, blob, sizeof blob, sig.out()), 0);
        ASSERT_TRUE(VQSObject_IsInstanceOfW(sig.p, tb::rsaseal::kSignatureClass) == 0);
        // No row expects this value, so a status left unwritten would fail the comparison.
        uint32_t status = 0xFFFFFFFFu;
        // The length leaves out the literal's terminating zero.
        ASSERT_EQ(Signature_Verify(sig.p, data, sizeof data - 1, nullptr, &status), 0);
        EXPECT_EQ(status, c.status) << std::hex << c.a << " " << c.b;
        uint32_t stored = 0;
        // The reduced verdict must also be kept in the signature, not just returned by the call.
        ASSERT_EQ(Signature_GetStatus(sig.p, &stored), 0);
        EXPECT_EQ(stored, c.status);
        TBWChar *info = nullptr;
        Signature_GetInfoW(sig.p, 1, &info);
        std::u16string text = take(info);
        std::u16string expected;
        // The generic signature puts a heading with the chosen engine's name before that engine's
        // own text. With no choice the expected text stays empty.
        if (c.chosen) expected = u"Verify Engine:   " + std::u16string(c.chosen) + u"\r\n\r\ntext of " + c.chosen;
        EXPECT_EQ(text, expected);
    }
}

// A's 0x10 ranks 3 and B's clean result ranks 2, so 0x10 must win. The calls go in the order
// start, next, end, all with the state that the start returned.
TEST_F(GenericRsa, StreamedVerificationMatchesTheOneCall) {
    add(engine(u"FakeA", 0x10));
    add(engine(u"FakeB", 0x0));
    Obj e(make_engine());
    const uint8_t blob[] = {'s'};
    Obj sig;
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(e.p, blob, 1, sig.out()), 0);
    Obj state;
    ASSERT_EQ(Signature_VerifyStart(sig.p, nullptr, state.out()), 0);
    const uint8_t part[] = "abc";
    ASSERT_EQ(Signature_VerifyNext(sig.p, state.p, part, 3), 0);
    ASSERT_EQ(Signature_VerifyNext(sig.p, state.p, part, 3), 0);
    // Starts at 0, which is not the expected 0x10, so the check cannot pass on an unwritten value.
    uint32_t status = 0;
    ASSERT_EQ(Signature_VerifyEnd(sig.p, state.p, nullptr, &status), 0);
    EXPECT_EQ(status, 0x10u);
}

TEST_F(GenericRsa, FirstAnswersFollowTheDelegationOrder) {
    Config a = engine(u"FakeA"), b = engine(u"FakeB");
    a.dataPath = u"from A";
    b.dataPath = u"from B";
    // Only B has a certificate, so without a preference the search has to go on past A, which is
    // asked first and has none.
    b.signingCert = u"cert of B";
    add(a);
    add(b);
    // The cast is needed because a bare nullptr has a type of its own, and the braced list would
    // then have no single element type.
    for (const char16_t *pref : {static_cast<const char16_t *>(nullptr), u"FakeB"}) {
        Obj e(make_engine(pref));
        const uint8_t blob[] = {'s'};
        Obj sig;
        ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(e.p, blob, 1, sig.out()), 0);
        TBWChar *text = nullptr;
        int32_t flag = 0;
        ASSERT_EQ(Signature_GetDataByPathW(sig.p, u"Anything", 0, &flag, &text), 0);
        // Both engines have a text for any path, so the answer shows which was asked first: A by
        // registration, or B when preferred.
        EXPECT_EQ(take(text), pref ? u"from B" : u"from A");
        Obj cert;
        ASSERT_EQ(Signature_GetSigningCert(sig.p, cert.out()), 0);
        EXPECT_NE(cert.p, nullptr) << "only B has a certificate; it is found either way";
    }
}

TEST_F(GenericRsa, ABlobThatAnyEngineCannotReadGivesNoSignature) {
    add(engine(u"FakeA"));
    add(engine(u"FakeB"));
    Obj e(make_engine());
    // Both fakes refuse this text; the length passed below drops the terminating zero so that it
    // matches exactly.
    const char bad[] = "unreadable";
    Obj sig;
    xdomtest::clear_errors();
    EXPECT_NE(SecurityEngine_GetSignatureFromBlob(e.p, reinterpret_cast<const uint8_t *>(bad), sizeof bad - 1,
                                                  sig.out()),
              0);
    EXPECT_EQ(sig.p, nullptr);
    // Besides the failed status, the thread's error records must hold message 118, a callee's
    // failure passed on, at location 13949.
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 118, 13949), nullptr);
}

TEST_F(GenericRsa, ObjectDataReachEveryConcreteEngine) {
    add(engine(u"FakeA"));
    add(engine(u"FakeB"));
    Obj e(make_engine());
    Obj value(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    ASSERT_EQ(SecurityEngine_SetObjectDataW(e.p, u"formNodeP", value.p), 0);
    // The concrete engines are reached through their stores: a store got from the generic engine
    // leads back to the engine that made it.
    for (const char16_t *location : {u"FakeA:MY", u"FakeB:MY"}) {
        Obj store, concrete, got;
        ASSERT_EQ(SecurityEngine_GetStoreW(e.p, location, store.out()), 0);
        ASSERT_EQ(Store_GetEngine(store.p, concrete.out()), 0);
        ASSERT_EQ(SecurityEngine_GetObjectDataW(concrete.p, u"formNodeP", got.out()), 0);
        // Compares the pointers: each concrete engine must hold the very object that was set, not
        // a copy.
        EXPECT_EQ(got.p, value.p);
    }
}

// SetUp has removed the other enabled factories and no fake is added, so the engine has nobody to
// ask. Finding no certificate is then a success with a null result.
TEST_F(GenericRsa, WithoutConcreteEnginesNothingIsFoundAndNothingFails) {
    Obj e(make_engine());
    ASSERT_NE(e.p, nullptr);
    // Starts at 7 so that the expected 0 shows the call really wrote the flag.
    uint32_t flag = 7;
    Obj cert;
    EXPECT_EQ(SecurityEngine_GetCertificateByZTNameW(e.p, u"anyone", &flag, cert.out()), 0);
    EXPECT_EQ(cert.p, nullptr);
    EXPECT_EQ(flag, 0u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    // The environment was registered first, so the system starts before the first test and stops
    // after the last. GoogleTest owns that object and deletes it, so it must not be deleted here.
    return RUN_ALL_TESTS();
}
