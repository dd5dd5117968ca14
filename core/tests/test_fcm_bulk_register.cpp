// Registering a package's whole table of form functions through the flat function: the
// manager's default listener becomes the package's criteria handler in the registry, then
// each record reaches the manager singleton in order, and the first failure stops the run.
// A recording manager stands in as the published function-call manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FunctionCallManager_impl.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "service_fixture.h"
#include "tamberly/legacy_forms.h"

namespace core = tb::core;

namespace {

using svctest::g_records;

constexpr uint32_t kV = 0x01000300u;
constexpr const char16_t *kManagerClass = u"com.vexo.xfdl.FunctionCallManager";
constexpr const char16_t *kListenerClass = u"test.fcm.Listener";
constexpr const char16_t *kPackageClass = u"test.fcm.Package";
constexpr int32_t kLocBulk = 12580;

// What the manager was asked to register, one line per call:
// "<package>/<name> <id> <flags> <parameters> <version> <description>".
std::vector<std::string> g_registered;
VQSObject g_functionCall = nullptr; // the object every registration named
std::string g_failOn;               // a function name whose registration fails
int32_t g_failStatus = 0;
bool g_noListener = false;
VQSObject g_listener = nullptr; // the last listener handed out

std::string u8(const TBWChar *text) { return text ? tb::platform::utf16_to_utf8(text) : "<null>"; }

VQSObject manager_listener(VQSObject) {
    if (g_noListener) return nullptr;
    g_listener = core::VQSObject_AllocateObjectImpl(kListenerClass, kV, 0, 0);
    return g_listener;
}
int32_t manager_register(VQSObject, VQSObject functionCall, const TBWChar *package, const TBWChar *name,
                         uint32_t id, uint32_t flags, const TBWChar *parameters, uint32_t version,
                         const TBWChar *description) {
    g_functionCall = functionCall;
    g_registered.push_back(u8(package) + "/" + u8(name) + " " + std::to_string(id) + " " + std::to_string(flags) +
                           " " + u8(parameters) + " " + std::to_string(version) + " " + u8(description));
    return u8(name) == g_failOn ? g_failStatus : 0;
}

class BulkRegister : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        g_registered.clear();
        g_functionCall = nullptr;
        g_failOn.clear();
        g_failStatus = 0;
        g_noListener = false;
        g_listener = nullptr;
        core::TableBuffer own(FunctionCallManager_SlotCount, FunctionCallManager_VERSION);
        own.set(FunctionCallManager_Slot_FCMGetDefaultListener, reinterpret_cast<VQSProc>(&manager_listener));
        own.set(FunctionCallManager_Slot_FCMRegisterFunctionCall, reinterpret_cast<VQSProc>(&manager_register));
        ASSERT_EQ(core::register_class_tables(kManagerClass, FunctionCallManager_VERSION, kV,
                                              core::kGenericInterfaceClass, core::kGenericInterfaceVersion, 0x402,
                                              {nullptr, nullptr, own.epv()}, nullptr, 0),
                  0);
        for (const char16_t *name : {kListenerClass, kPackageClass}) {
            core::TableBuffer none(0, kV);
            ASSERT_EQ(core::register_class_tables(name, kV, kV, core::kRootClassName, core::kRootVersion, 0x402,
                                                  {nullptr, none.epv()}, nullptr, 0),
                      0);
        }
        manager = core::VQSObject_AllocateObjectImpl(kManagerClass, FunctionCallManager_VERSION, 0, 0);
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(core::VQXRegisterInterface(core::VQXGetGlobalVQX(), manager, kManagerClass,
                                             FunctionCallManager_VERSION, kV, kV, 0, nullptr, 0, nullptr),
                  0);
        package = core::VQSObject_AllocateObjectImpl(kPackageClass, kV, 0, 0);
        ASSERT_NE(package, nullptr);
        // Registered under its own class, as a package registers its object.
        ASSERT_EQ(core::VQXRegisterInterface(core::VQXGetGlobalVQX(), package, kPackageClass, kV, kV, kV, 0,
                                             nullptr, 0, nullptr),
                  0);
    }
    void TearDown() override {
        if (package) VQSObject_ReleaseRef(package);
        if (manager) VQSObject_ReleaseRef(manager);
        ServiceTest::TearDown();
    }
    VQSObject handler_of_package() {
        VQSObject handler = nullptr;
        core::VQXGetInterfaceCriteriaHandler(core::VQXGetGlobalVQX(), package, &handler);
        return handler;
    }

    VQSObject manager = nullptr;
    VQSObject package = nullptr;
};

const FunctionCallRecordW kTable[] = {
    {u"strlen", 101, 0x20, u"S", 0x01000300u, u"Length of a text."},
    {u"toggle", 502, 0x17, u"SS*", 0x01010300u, u"Watches a value."},
    {u"empty", 900, 0, u"", 0x01000300u, nullptr},
};

TEST_F(BulkRegister, EveryRecordReachesTheSingletonInOrderAfterTheHandlerIsSet) {
    EXPECT_EQ(FCMBulkRegisterFunctionCallsW(manager, package, u"system", kTable, 3), 0);
    EXPECT_EQ(g_registered, (std::vector<std::string>{
                                "system/strlen 101 32 S 16777984 Length of a text.",
                                "system/toggle 502 23 SS* 16843520 Watches a value.",
                                "system/empty 900 0  16777984 <null>",
                            }));
    EXPECT_EQ(g_functionCall, package);
    ASSERT_NE(g_listener, nullptr);
    VQSObject handler = handler_of_package();
    EXPECT_EQ(handler, g_listener) << "the manager's listener is the package's criteria handler";
    int32_t refs = 0;
    ASSERT_EQ(VQSObject_GetRefCount(g_listener, &refs), 0);
    if (handler) VQSObject_ReleaseRef(handler);
    EXPECT_EQ(refs, 2) << "the registration's and the getter's: the bulk call kept none";
    EXPECT_TRUE(g_records.empty());
}

// The narrow form converts the names and texts of a copy of the table for the core.
TEST_F(BulkRegister, TheNarrowFormConvertsTheRecords) {
    const FunctionCallRecord narrowTable[] = {{"caf\xc3\xa9", 7, 1, "N", 3, "\xe2\x82\xac"}};
    EXPECT_EQ(FCMBulkRegisterFunctionCalls(manager, package, "mine", narrowTable, 1), 0);
    EXPECT_EQ(g_registered, std::vector<std::string>{"mine/caf\xc3\xa9 7 1 N 3 \xe2\x82\xac"});
}

// The first failure stops the run; what came before stays registered.
TEST_F(BulkRegister, TheFirstFailureStopsTheRun) {
    g_failOn = "toggle";
    g_failStatus = 13707;
    EXPECT_NE(FCMBulkRegisterFunctionCallsW(manager, package, u"system", kTable, 3), 0);
    ASSERT_EQ(g_registered.size(), 2u) << "the third record is never asked for";
    EXPECT_TRUE(has_record(kLocBulk, 118));
}

TEST_F(BulkRegister, RefusedCallsRegisterNothing) {
    struct Case {
        const char *what;
        VQSObject manager, object;
        const TBWChar *package;
        const FunctionCallRecordW *calls;
        int32_t count;
    };
    const Case cases[] = {
        {"count 0", manager, package, u"system", kTable, 0},
        {"negative count", manager, package, u"system", kTable, -1},
        {"no manager", nullptr, package, u"system", kTable, 3},
        {"no function-call object", manager, nullptr, u"system", kTable, 3},
        {"no package name", manager, package, nullptr, kTable, 3},
        {"no records", manager, package, u"system", nullptr, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_records.clear();
        EXPECT_EQ(FCMBulkRegisterFunctionCallsW(c.manager, c.object, c.package, c.calls, c.count), -1);
        EXPECT_TRUE(g_registered.empty());
        EXPECT_EQ(g_listener, nullptr) << "refused before the listener is asked for";
    }
    // A count of 0 reaches the core and is refused there with 107.
    g_records.clear();
    EXPECT_EQ(FCMBulkRegisterFunctionCallsW(manager, package, u"system", kTable, 0), -1);
    EXPECT_TRUE(has_record(kLocBulk, 107));
}

// No listener from the manager, or a package the registry does not know: nothing is
// registered.
TEST_F(BulkRegister, NoListenerOrAnUnregisteredPackageStopsBeforeAnyRecord) {
    g_noListener = true;
    EXPECT_EQ(FCMBulkRegisterFunctionCallsW(manager, package, u"system", kTable, 3), -1);
    EXPECT_TRUE(has_record(kLocBulk, 118));
    EXPECT_TRUE(g_registered.empty());

    g_noListener = false;
    g_records.clear();
    VQSObject stranger = core::VQSObject_AllocateObjectImpl(kPackageClass, kV, 0, 0);
    ASSERT_NE(stranger, nullptr);
    EXPECT_NE(FCMBulkRegisterFunctionCallsW(manager, stranger, u"system", kTable, 3), 0);
    EXPECT_TRUE(has_record(kLocBulk, 118));
    EXPECT_TRUE(g_registered.empty());
    VQSObject_ReleaseRef(stranger);
}

} // namespace
