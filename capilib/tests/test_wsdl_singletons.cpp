// The four singleton lookups of the web-service family, one table: the factory, the
// manager, the operation kinds and the WSIF service factory. A lookup finds the object once
// and caches it; later callers get references of their own; the delete listener empties
// the cache under the same lock that the cache's readers take with their reference, so no
// caller takes a reference on a dying object; a listener that cannot be registered leaves
// the cache empty and gives back the lookup's reference.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "WSDLFactory.h"
#include "WSDLManager.h"
#include "WSDLOperationType.h"
#include "WSIFServiceFactory.h"
#include "fake_frame.h"
#include "capiruntime/frame/frame.h"

namespace {

using namespace frametest;

struct Object : FakeObject<3, 8> {
    Object(int levels, uint16_t flags) : FakeObject(levels, 0x01000300u, flags) {}
};

std::atomic<int> g_refs{0};
int16_t addRef(VQSObject) {
    ++g_refs;
    return 0;
}
int16_t releaseRef(VQSObject) {
    --g_refs;
    return 0;
}

struct Singleton {
    const char *className;
    int32_t (*get)(VQSObject *);
    int levels;
    int32_t loc; // B + 2
};
const Singleton kSingletons[] = {
    {"com.Tamberly.wsdl.factory.WSDLFactory", WSDLFactory_GetSingleton, 3, 127302},
    {"com.Tamberly.wsdl.WSDLManager", WSDLManager_GetSingleton, 3, 130402},
    {"com.Tamberly.wsdl.WSDLOperationType", WSDLOperationType_GetSingleton, 2, 126502},
    {"com.Tamberly.wsif.WSIFServiceFactory", WSIFServiceFactory_GetSingleton, 3, 128202},
};

class WsdlSingletons : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        g_refs = 0;
    }
    void TearDown() override {
        tb::frame::clear_singleton_caches();
        FrameTest::TearDown();
    }
};

TEST_F(WsdlSingletons, LookupsFailWithTheirReasons) {
    for (const Singleton &s : kSingletons) {
        SCOPED_TRACE(s.className);
        SetUp();
        VQSObject found = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(s.get(nullptr), -1);
        // The class is known, no implementation is registered: 550 with the full name.
        EXPECT_EQ(s.get(&found), -1);
        EXPECT_EQ(found, nullptr);
        // No class of the name at all: the version lookup's 150 as the cause of 118.
        g_classStatus = 150;
        found = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(s.get(&found), -1);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(g_records, (std::vector<Record>{
                                 {8, 0, s.loc, 107, ""}, {8, 0, s.loc, 550, s.className}, {32, 150, s.loc, 118, ""}}));
    }
}

TEST_F(WsdlSingletons, CachedReferencesDeletionAndListenerFailure) {
    for (const Singleton &s : kSingletons) {
        SCOPED_TRACE(s.className);
        SetUp();
        Object single(s.levels, VQS_OBJ_COUNTED);
        single.fill(0, VQS_ROOT_ADD_REF, addRef);
        single.fill(0, VQS_ROOT_RELEASE_REF, releaseRef);
        g_registered = single.get();
        VQSObject a = nullptr, b = nullptr;
        ASSERT_EQ(s.get(&a), 0);
        ASSERT_EQ(s.get(&b), 0); // from the cache: a reference of its own, no lookup
        EXPECT_EQ(a, single.get());
        EXPECT_EQ(b, single.get());
        EXPECT_EQ(g_lookups, 1);
        EXPECT_EQ(g_listeners, 1);
        EXPECT_EQ(g_refs, 1);
        // The singleton dies: the next call looks it up again.
        ASSERT_NE(g_listener, nullptr);
        EXPECT_EQ(g_listener(single.get()), 0);
        ASSERT_EQ(s.get(&a), 0);
        EXPECT_EQ(g_lookups, 2);
        EXPECT_EQ(g_listeners, 2);
        // A listener that cannot be registered: nothing cached, nothing handed out, and the
        // lookup's reference given back.
        g_listener(single.get());
        g_listenerStatus = 5;
        g_refs = 0;
        a = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(s.get(&a), -1);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(g_refs, -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{32, 5, s.loc, 118, ""}}));
        g_listenerStatus = 0;
        ASSERT_EQ(s.get(&a), 0);
        EXPECT_EQ(g_lookups, 4);
        // An object that counts no references is handed out without one.
        g_listener(single.get());
        Object plain(s.levels, 0);
        plain.fill(0, VQS_ROOT_ADD_REF, addRef);
        g_registered = plain.get();
        g_refs = 0;
        ASSERT_EQ(s.get(&a), 0);
        ASSERT_EQ(s.get(&b), 0);
        EXPECT_EQ(b, plain.get());
        EXPECT_EQ(g_refs, 0);
        g_registered = nullptr;
    }
}

// Two threads asking at once: one lookup, one listener, and each caller a reference of
// its own (the first the lookup's, the second one added from the cache).
TEST_F(WsdlSingletons, TwoThreadsShareOneLookup) {
    for (const Singleton &s : kSingletons) {
        SCOPED_TRACE(s.className);
        SetUp();
        Object single(s.levels, VQS_OBJ_COUNTED);
        single.fill(0, VQS_ROOT_ADD_REF, addRef);
        single.fill(0, VQS_ROOT_RELEASE_REF, releaseRef);
        g_registered = single.get();
        VQSObject a = nullptr, b = nullptr;
        std::thread t1([&] { EXPECT_EQ(s.get(&a), 0); });
        std::thread t2([&] { EXPECT_EQ(s.get(&b), 0); });
        t1.join();
        t2.join();
        EXPECT_EQ(a, single.get());
        EXPECT_EQ(b, single.get());
        EXPECT_EQ(g_lookups, 1);
        EXPECT_EQ(g_listeners, 1);
        EXPECT_EQ(g_refs, 1);
        // A reader and the listener at once: the reader either takes its reference before
        // the cache is emptied or looks the singleton up anew.
        VQSObject c = nullptr;
        std::thread reader([&] { EXPECT_EQ(s.get(&c), 0); });
        std::thread dying([&] { g_listener(single.get()); });
        reader.join();
        dying.join();
        EXPECT_EQ(c, single.get());
        g_registered = nullptr;
    }
}

} // namespace
