// The property manager and descriptors: complete lists root first, hiding by an
// ancestor, the cache dropped on registration, bulk registration, the descriptor
// getters and binding setters through the library's functions, and lookups that miss
// the cache from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Property.h"
#include "PropertyManager.h"
#include "tamberly/legacy_objects.h"
#include "property_fixture.h"
#include "tamberly/cp_string.h"

namespace core = tb::core;
using proptest::kBase;
using proptest::kDerived;
using proptest::kTestVersion;

namespace {

using Names = std::vector<std::u16string>;

// Gives the shared fixture a suite name of its own; manager, add and names_of come from there.
class Properties : public proptest::PropertyTest {};

TEST_F(Properties, ClassWithoutPropertiesHasAnEmptyList) {
    // The out arguments start with values that are neither null nor zero, so the checks prove that
    // the call wrote them.
    VQSObject *list = reinterpret_cast<VQSObject *>(1);
    int32_t count = -1;
    EXPECT_EQ(core::VQS_PropertyManager_GetPropertyList(manager, kDerived, kTestVersion, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    VQSObject p = reinterpret_cast<VQSObject>(1);
    // A property that does not exist is no error: the status is 0 and the result null. Callers
    // must test both.
    EXPECT_EQ(core::VQS_PropertyManager_GetProperty(manager, kDerived, kTestVersion, u"a", &p), 0);
    EXPECT_EQ(p, nullptr);
}

TEST_F(Properties, CompleteListRunsFromTheRootAndAnAncestorHidesItsNamesake) {
    // The derived class's property is registered before the one of its base, so the root-first
    // order checked below cannot come from the order of registration.
    VQSObject own = add(u"a", kDerived, true);
    add(u"b", kDerived);
    VQSObject inherited = add(u"a", kBase, true);
    // Hiding does not shorten the list: both properties named a are in it, the ancestor's first.
    // It only decides which one a lookup by name returns.
    EXPECT_EQ(names_of(kDerived), (Names{u"a", u"a", u"b"}));
    EXPECT_EQ(names_of(kBase), (Names{u"a"}));
    VQSObject found = nullptr;
    ASSERT_EQ(core::VQS_PropertyManager_GetProperty(manager, kDerived, kTestVersion, u"a", &found), 0);
    EXPECT_EQ(found, inherited);
    EXPECT_NE(found, own);
    // The lookup hands over a reference, which is released before found is used for the next
    // result.
    VQSObject_ReleaseRef(found);
    // Names compare case-sensitively.
    ASSERT_EQ(core::VQS_PropertyManager_GetProperty(manager, kDerived, kTestVersion, u"A", &found), 0);
    EXPECT_EQ(found, nullptr);
    VQSObject_ReleaseRef(own);
    VQSObject_ReleaseRef(inherited);
}

// Reading a list caches it, so each step here reads first and registers afterwards; otherwise a
// stale cache would go unnoticed.
TEST_F(Properties, RegistrationDropsTheCachedListsOfTheClassAndItsSubclasses) {
    add(u"d", kDerived);
    EXPECT_EQ(names_of(kDerived), (Names{u"d"})); // cached now
    // An empty result is read as well, so the later registration on the base must replace that one
    // too.
    EXPECT_EQ(names_of(kBase), Names{});
    add(u"base", kBase);
    // A subclass's cached list would otherwise keep its old contents.
    EXPECT_EQ(names_of(kDerived), (Names{u"base", u"d"}));
    EXPECT_EQ(names_of(kBase), (Names{u"base"}));
    add(u"d2", kDerived);
    EXPECT_EQ(names_of(kDerived), (Names{u"base", u"d", u"d2"}));
}

TEST_F(Properties, PropertiesAreFiledUnderTheExactClassVersion) {
    VQSObject p = nullptr;
    // Filed under version 0x01000301 of the base class, which is not the version the derived
    // class's list draws on, so nothing is inherited.
    ASSERT_EQ(core::VQS_PropertyManager_RegisterProperty(manager, u"v2", kBase, 0x01000301u, nullptr, 0, 1, nullptr,
                                                         nullptr, 0, 0, 0, nullptr, 0, &p),
              0);
    VQSObject_ReleaseRef(p);
    EXPECT_EQ(names_of(kDerived), Names{});
}

TEST_F(Properties, DescriptorGettersThroughTheLibrary) {
    VQSObject p = nullptr;
    // Node type 2, content type 3 and flags 9 all differ, so a getter that reads a neighbouring
    // field gives a wrong number.
    ASSERT_EQ(PropertyManager_RegisterPropertyW(manager, u"name", kDerived, kTestVersion, u"rec", 0x01020300u, 2,
                                                u"local", u"urn:ns/", 0x06000000u, 0x07000000u, 3, u"dflt", 0x9,
                                                &p),
              0);
    ASSERT_NE(p, nullptr);
    char *text = nullptr;
    // The name was registered as wide text and comes back narrow here. The caller owns each
    // returned string and frees it with the function for its width, cp_freeA or cp_freeW.
    EXPECT_EQ(Property_GetName(p, &text), 0);
    EXPECT_STREQ(text, "name");
    cp_freeA(text);
    TBWChar *wide = nullptr;
    EXPECT_EQ(Property_GetDefaultStringValueW(p, &wide), 0);
    EXPECT_EQ(std::u16string(wide), u"dflt");
    cp_freeW(wide);
    int16_t nodeType = 0;
    int32_t contentType = 0;
    uint32_t flags = 0, version = 0;
    EXPECT_EQ(Property_GetNodeType(p, &nodeType), 0);
    EXPECT_EQ(Property_GetContentType(p, &contentType), 0);
    EXPECT_EQ(Property_GetFlags(p, &flags), 0);
    EXPECT_EQ(Property_GetPropertyClassVersion(p, &version), 0);
    EXPECT_EQ(nodeType, 2);
    EXPECT_EQ(contentType, 3);
    EXPECT_EQ(flags, 0x9u);
    EXPECT_EQ(version, 0x01020300u);
    // A null out argument is refused by the function before the implementation is asked.
    EXPECT_EQ(Property_GetNodeType(p, nullptr), -1);
    EXPECT_FALSE(proptest::has(proptest::g_core, 121425, 107));
    VQSObject_ReleaseRef(p);
}

TEST_F(Properties, BindingSettersReachTheCoreThroughTheProcedureTable) {
    VQSObject p = add(u"p", kDerived, true);
    // Binding to a variable sets kind 1 and stores the offset, here 24.
    EXPECT_EQ(Property_SetVariable(p, 1, 24), 0);
    EXPECT_EQ(core::property_data(p)->bindingKind, 1);
    EXPECT_EQ(core::property_data(p)->variableOffset, 24);
    // Captures nothing, which is what lets it convert to the plain function pointer the setter
    // takes. It receives the property name as narrow text.
    auto access = [](VQSObject, const char *, int32_t, VQSObject, int32_t, VQSObject, TBWChar **) -> int16_t {
        return 0;
    };
    EXPECT_EQ(Property_SetFunction(p, access), 0);
    // The function binding replaces the variable binding set above, as a property has one kind at
    // a time. The narrow setter marks accessNarrow with -1, whereas bulk registration, whose
    // access function takes wide text, leaves it 0.
    EXPECT_EQ(core::property_data(p)->bindingKind, 2);
    EXPECT_EQ(core::property_data(p)->accessNarrow, -1);
    EXPECT_EQ(Property_SetContainerIDRef(p, "id"), 0);
    // Given as narrow text but stored wide.
    EXPECT_EQ(std::u16string(core::property_data(p)->containerIdRef), u"id");
    EXPECT_EQ(Property_SetVariable(nullptr, 1, 0), -1);
    VQSObject_ReleaseRef(p);
}

// Access and update functions for the table records. The tests only look at how they are stored,
// so they do nothing.
int16_t bulk_access(VQSObject, const TBWChar *, int32_t, VQSObject, int32_t, VQSObject, TBWChar **) { return 0; }
int16_t bulk_update(VQSObject, const TBWChar *, VQSObject, void *) { return 0; }

// Builds a record that carries a variable offset of 16 as well as an access function, whatever the
// binding. The binding number alone then decides the kind: 1, 2 and 3 are accepted and 0 is
// unknown.
VQSPropertyTableEntry entry(const TBWChar *name, int32_t binding) {
    return VQSPropertyTableEntry{name,       kDerived, kTestVersion, u"rec", kTestVersion, 1, u"n", u"urn:x", 0, 0,
                                 0,          nullptr,  0,            &bulk_update, binding, 16, &bulk_access};
}

TEST_F(Properties, BulkRegistrationStopsAtTheFirstUnknownBinding) {
    // The bad record sits fourth of five, with a valid one behind it, to tell stopping at the
    // error from skipping the record and from undoing the earlier ones.
    const VQSPropertyTableEntry table[] = {entry(u"one", 1), entry(u"two", 2), entry(u"three", 3), entry(u"bad", 0),
                                           entry(u"after", 1)};
    EXPECT_EQ(PropertyManager_BulkRegisterProperties(0x01000300u, table, 5), -1);
    EXPECT_TRUE(proptest::has(proptest::g_core, 4207, 144));
    // The records before the bad one stay registered; it and those after it do not.
    EXPECT_EQ(names_of(kDerived), (Names{u"one", u"two", u"three"}));
    VQSObject p = nullptr;
    ASSERT_EQ(core::VQS_PropertyManager_GetProperty(manager, kDerived, kTestVersion, u"two", &p), 0);
    EXPECT_EQ(core::property_data(p)->bindingKind, 2);
    EXPECT_EQ(core::property_data(p)->accessNarrow, 0);
    // The descriptor keeps the update function as a generic procedure pointer, so the comparison
    // needs the same cast.
    EXPECT_EQ(core::property_data(p)->updateFunction, reinterpret_cast<VQSProc>(&bulk_update));
    VQSObject_ReleaseRef(p);
    ASSERT_EQ(core::VQS_PropertyManager_GetProperty(manager, kDerived, kTestVersion, u"three", &p), 0);
    EXPECT_EQ(core::property_data(p)->bindingKind, 3);
    VQSObject_ReleaseRef(p);
}

// The format version is checked before any record is read in, so even a valid record is not
// registered when 0x01010300 is given in place of 0x01000300.
TEST_F(Properties, BulkRegistrationRefusesAnotherFormatAndRegistersNothing) {
    const VQSPropertyTableEntry table[] = {entry(u"one", 1)};
    EXPECT_EQ(PropertyManager_BulkRegisterProperties(0x01010300u, table, 1), -1);
    EXPECT_TRUE(proptest::has(proptest::g_core, 4207, 107));
    EXPECT_EQ(names_of(kDerived), Names{});
    // A count of zero succeeds and registers nothing, while a null table with a count of one
    // fails.
    EXPECT_EQ(PropertyManager_BulkRegisterProperties(0x01000300u, table, 0), 0);
    EXPECT_EQ(PropertyManager_BulkRegisterProperties(0x01000300u, nullptr, 1), -1);
}

TEST_F(Properties, SingletonLookupFindsTheStartUpManager) {
    VQSObject found = nullptr;
    ASSERT_EQ(PropertyManager_GetSingleton(&found), 0);
    // The lookup returns the very object the fixture uses, with a reference that the caller
    // releases.
    EXPECT_EQ(found, manager);
    VQSObject_ReleaseRef(found);
}

// Threads that each miss the cache take the write lock only after giving up the read
// lock: two readers waiting for each other to leave would hang here.
TEST_F(Properties, ConcurrentCacheMissesDoNotDeadlock) {
    // Registered on the base before the threads start, so every lookup through the derived class
    // has to find it and a null result is a real failure.
    add(u"shared", kBase);
    constexpr int kThreads = 8;
    // Counted atomically by the threads and checked once after they have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The four even-numbered threads register on every tenth pass, 20 times each. Each
                // registration on the base drops the derived class's cached list too, so the
                // lookups keep missing the cache during the whole run.
                if (t % 2 == 0 && i % 10 == 0) {
                    VQSObject p = nullptr;
                    // The same name is registered again and again, and each call is expected to
                    // succeed: a duplicate is not an error.
                    if (core::VQS_PropertyManager_RegisterProperty(manager, u"more", kBase, kTestVersion, nullptr, 0,
                                                                   1, nullptr, nullptr, 0, 0, 0, nullptr, 0, &p) != 0)
                        ++failures;
                    VQSObject_ReleaseRef(p);
                }
                VQSObject found = nullptr;
                // A missing property also returns status 0, so the pointer has to be checked along
                // with it.
                if (core::VQS_PropertyManager_GetProperty(manager, kDerived, kTestVersion, u"shared", &found) != 0 ||
                    !found)
                    ++failures;
                VQSObject_ReleaseRef(found);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
