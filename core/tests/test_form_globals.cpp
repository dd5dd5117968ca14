// The per-document record of the forms object model as the core reads it, and the switch
// of a document's compute system between reading, running, suspended and absent: what
// each switch asks of the compute system, in order, through the library's flat functions.
// A recording compute system stands in under the compute system's class name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ComputeSystem_impl.h"
#include "Node_impl.h"
#include "VQSUserData.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "service_fixture.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

namespace core = tb::core;

namespace {

using svctest::g_records;

constexpr uint32_t kV = 0x01000300u;
constexpr const char16_t *kSystemClass = u"com.Tamberly.compute.ComputeSystem";
constexpr const char16_t *kDocumentClass = u"test.forms.Document";
constexpr int32_t kLocGetGlobals = 3348;
constexpr int32_t kLocSetState = 3528;

// What the compute systems were asked, in order ("in_startup=on", "event 1 null", ...).
std::vector<std::string> g_log;
int32_t g_optionStatus = 0;
// The record whose compute system is being deleted, and what its field held then.
TBFormGlobals *g_watched = nullptr;
std::vector<VQSObject> g_fieldAtDeletion;

// The document's user data under the record's key: a typed value handed out with a
// reference for the caller, none, or a failure.
VQSObject g_userData = nullptr;
int32_t g_userDataStatus = 0;
std::u16string g_userDataKey;

int32_t system_set_option(VQSObject, const TBWChar *name, const TBWChar *value) {
    g_log.push_back(tb::platform::utf16_to_utf8(name) + "=" + tb::platform::utf16_to_utf8(value));
    return g_optionStatus;
}
int32_t system_event(VQSObject, int32_t type, VQSObject node) {
    g_log.push_back("event " + std::to_string(type) + (node ? " node" : " null"));
    return 0;
}
TBStatus system_deleted(VQSObject) {
    if (g_watched) g_fieldAtDeletion.push_back(g_watched->computeSystem);
    g_log.push_back("deleted");
    return 0;
}
int32_t document_get_user_data(VQSObject, const TBWChar *key, VQSObject *data) {
    g_userDataKey = key ? key : u"";
    *data = nullptr;
    if (g_userDataStatus) return g_userDataStatus;
    if (g_userData) VQSObject_AddRef(g_userData);
    *data = g_userData;
    return 0;
}

class FormGlobals : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        g_log.clear();
        g_optionStatus = 0;
        g_watched = nullptr;
        g_fieldAtDeletion.clear();
        g_userData = nullptr;
        g_userDataStatus = 0;
        core::TableBuffer sys(ComputeSystem_Slot_GetOption + 1, kV);
        sys.set(ComputeSystem_Slot_Event, reinterpret_cast<VQSProc>(&system_event));
        sys.set(ComputeSystem_Slot_SetOption, reinterpret_cast<VQSProc>(&system_set_option));
        ASSERT_EQ(core::register_class_tables(kSystemClass, kV, kV, core::kRootClassName, core::kRootVersion, 0x402,
                                              {nullptr, sys.epv()}, nullptr, 0),
                  0);
        core::TableBuffer node(Node_Slot_GetUserData + 1, kV);
        node.set(Node_Slot_GetUserData, reinterpret_cast<VQSProc>(&document_get_user_data));
        ASSERT_EQ(core::register_class_tables(kDocumentClass, kV, kV, core::kRootClassName, core::kRootVersion,
                                              0x402, {nullptr, node.epv()}, nullptr, 0),
                  0);
        document = core::VQSObject_AllocateObjectImpl(kDocumentClass, kV, 0, 0);
        ASSERT_NE(document, nullptr);
    }
    void TearDown() override {
        g_watched = nullptr;
        if (globals.computeSystem) VQSObject_ReleaseRef(globals.computeSystem);
        if (g_userData) VQSObject_ReleaseRef(g_userData);
        if (document) VQSObject_ReleaseRef(document);
        ServiceTest::TearDown();
    }
    // Gives the record a compute system in the given state, as earlier switches left it.
    void start_in(int32_t state) {
        globals.computeSystem = core::VQSObject_AllocateObjectImpl(kSystemClass, kV, 0, 0);
        ASSERT_NE(globals.computeSystem, nullptr);
        globals.computeState = state;
    }
    static std::vector<std::string> log() { return g_log; }

    VQSObject document = nullptr;
    TBFormGlobals globals{};
};

using Log = std::vector<std::string>;

// With a compute system in place, each switch asks only for its options (and the event of
// a start from anything but suspended or running).
TEST_F(FormGlobals, SwitchesOfAnExistingComputeSystem) {
    struct Case {
        int32_t from, to;
        Log asked;
    } cases[] = {
        {TB_COMPUTE_STARTING, TB_COMPUTE_STARTING, {"in_startup=on"}},
        {TB_COMPUTE_RUNNING, TB_COMPUTE_STARTING, {"in_startup=on"}},
        {TB_COMPUTE_RUNNING, TB_COMPUTE_SUSPENDED, {"in_startup=off", "active=off"}},
        {TB_COMPUTE_SUSPENDED, TB_COMPUTE_SUSPENDED, {"in_startup=off", "active=off"}},
        {TB_COMPUTE_RUNNING, TB_COMPUTE_RUNNING, {"in_startup=off"}},
        {TB_COMPUTE_SUSPENDED, TB_COMPUTE_RUNNING, {"in_startup=off", "active=on"}},
        {TB_COMPUTE_STARTING, TB_COMPUTE_RUNNING, {"in_startup=off", "event 1 null"}},
        // A record whose state says off but holds a system (or any unknown state) evaluates.
        {TB_COMPUTE_OFF, TB_COMPUTE_RUNNING, {"in_startup=off", "event 1 null"}},
        {0, TB_COMPUTE_RUNNING, {"in_startup=off", "event 1 null"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        ASSERT_NO_FATAL_FAILURE(start_in(c.from));
        VQSObject system = globals.computeSystem;
        g_log.clear();
        EXPECT_EQ(FormModel_SetComputeSystemState(document, &globals, c.to), 0);
        EXPECT_EQ(log(), c.asked);
        EXPECT_EQ(globals.computeState, c.to);
        EXPECT_EQ(globals.computeSystem, system) << "the same compute system";
        VQSObject_ReleaseRef(globals.computeSystem);
        globals.computeSystem = nullptr;
    }
    EXPECT_TRUE(g_records.empty());
}

// A switch to reading or suspended makes the compute system that the record lacks.
TEST_F(FormGlobals, ReadingAndSuspendedMakeAMissingComputeSystem) {
    struct Case {
        int32_t to;
        Log asked;
    } cases[] = {
        {TB_COMPUTE_STARTING, {"in_startup=on"}},
        {TB_COMPUTE_SUSPENDED, {"in_startup=off", "active=off"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        globals.computeState = TB_COMPUTE_OFF;
        g_log.clear();
        EXPECT_EQ(FormModel_SetComputeSystemState(document, &globals, c.to), 0);
        ASSERT_NE(globals.computeSystem, nullptr);
        int32_t refs = 0;
        ASSERT_EQ(VQSObject_GetRefCount(globals.computeSystem, &refs), 0);
        EXPECT_EQ(refs, 1) << "the record holds the only reference";
        EXPECT_EQ(log(), c.asked);
        EXPECT_EQ(globals.computeState, c.to);
        VQSObject_ReleaseRef(globals.computeSystem);
        globals.computeSystem = nullptr;
    }
}

// Off clears the record's field before it lets the compute system go, so nothing that the
// deletion runs finds a dying system in the record; off again has nothing to release.
TEST_F(FormGlobals, OffReleasesTheComputeSystemAfterClearingTheField) {
    ASSERT_NO_FATAL_FAILURE(start_in(TB_COMPUTE_RUNNING));
    ASSERT_EQ(core::VQSObject_RegisterDeleteListener(globals.computeSystem, &system_deleted, 0, 0), 0);
    g_watched = &globals;
    EXPECT_EQ(FormModel_SetComputeSystemState(document, &globals, TB_COMPUTE_OFF), 0);
    EXPECT_EQ(globals.computeSystem, nullptr);
    EXPECT_EQ(g_fieldAtDeletion, std::vector<VQSObject>{nullptr});
    EXPECT_EQ(globals.computeState, TB_COMPUTE_OFF);
    EXPECT_EQ(FormModel_SetComputeSystemState(document, &globals, TB_COMPUTE_OFF), 0);
    EXPECT_EQ(log(), Log{"deleted"});
    EXPECT_TRUE(g_records.empty());
}

// An unknown state or a missing argument changes nothing.
TEST_F(FormGlobals, RefusedSwitchesChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(start_in(TB_COMPUTE_SUSPENDED));
    VQSObject system = globals.computeSystem;
    struct Case {
        const char *what;
        void *document;
        void *globals;
        int32_t state;
        int32_t message;
    } cases[] = {
        {"state 5", document, &globals, 5, 118},
        {"state 0", document, &globals, 0, 118},
        {"state -1", document, &globals, -1, 118},
        {"no document", nullptr, &globals, TB_COMPUTE_RUNNING, 107},
        {"no record", document, nullptr, TB_COMPUTE_RUNNING, 107},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_records.clear();
        EXPECT_EQ(FormModel_SetComputeSystemState(c.document, c.globals, c.state), -1);
        ASSERT_EQ(g_records.size(), 1u);
        EXPECT_EQ(g_records[0].location, kLocSetState);
        EXPECT_EQ(g_records[0].message, c.message);
        EXPECT_EQ(g_records[0].cause, 0);
    }
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(globals.computeState, TB_COMPUTE_SUSPENDED);
    EXPECT_EQ(globals.computeSystem, system);
}

// A compute system that refuses an option: the failure is passed on (the C function answers
// -1 after its own record of the system's status), the later options and the event are not
// asked for; the new state is stored all the same.
TEST_F(FormGlobals, ARefusedOptionStopsTheSwitch) {
    ASSERT_NO_FATAL_FAILURE(start_in(TB_COMPUTE_STARTING));
    g_optionStatus = 42;
    EXPECT_EQ(FormModel_SetComputeSystemState(document, &globals, TB_COMPUTE_RUNNING), -1);
    EXPECT_EQ(log(), Log{"in_startup=off"});
    EXPECT_EQ(globals.computeState, TB_COMPUTE_RUNNING);
    ASSERT_FALSE(g_records.empty());
    EXPECT_EQ(g_records.back().location, kLocSetState);
    EXPECT_EQ(g_records.back().message, 118);
    EXPECT_EQ(g_records.back().cause, -1);
}

// Running without a compute system makes one and builds the computes of the document;
// a document that cannot be walked leaves the new system in the record, still reading.
TEST_F(FormGlobals, ABuildThatFailsLeavesTheSystemReading) {
    globals.computeState = TB_COMPUTE_STARTING;
    EXPECT_NE(FormModel_SetComputeSystemState(document, &globals, TB_COMPUTE_RUNNING), 0);
    EXPECT_NE(globals.computeSystem, nullptr);
    EXPECT_EQ(log(), Log{"in_startup=on"});
    EXPECT_TRUE(svctest::ServiceTest::has_record(kLocSetState, 118));
}

// ---- reading the record ----

TEST_F(FormGlobals, TheRecordIsTheRawPointerOfTheDocumentsTypedValue) {
    g_userData = core::VQSObject_AllocateObjectImpl(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    ASSERT_NE(g_userData, nullptr);
    ASSERT_EQ(VQUDSetRaw(g_userData, reinterpret_cast<intptr_t>(&globals)), 0);
    void *found = nullptr;
    EXPECT_EQ(FormModel_GetGlobals(document, &found), 0);
    EXPECT_EQ(found, &globals);
    EXPECT_EQ(g_userDataKey, u"com.Tamberly.formmodel.ObjectModelManager");
    int32_t refs = 0;
    ASSERT_EQ(VQSObject_GetRefCount(g_userData, &refs), 0);
    EXPECT_EQ(refs, 1) << "the reference handed out is given back";
    EXPECT_TRUE(g_records.empty());
}

TEST_F(FormGlobals, ReadingTheRecordFails) {
    struct Case {
        const char *what;
        int32_t userDataStatus;
        void *document;
        bool out;
        int32_t status, message, cause;
    } cases[] = {
        {"no record on the document", 0, nullptr, true, -1, 118, 0},
        {"the user data fails", 7, nullptr, true, -1, 118, -1},
        {"no document", 0, reinterpret_cast<void *>(-1), true, -1, 107, 0},
        {"no result place", 0, nullptr, false, -1, 107, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_records.clear();
        g_userDataStatus = c.userDataStatus;
        void *found = &globals;
        void *doc = c.document == reinterpret_cast<void *>(-1) ? nullptr : document;
        EXPECT_EQ(FormModel_GetGlobals(doc, c.out ? &found : nullptr), c.status);
        if (c.out && doc) {
            EXPECT_EQ(found, nullptr);
        }
        ASSERT_FALSE(g_records.empty());
        EXPECT_EQ(g_records.back().location, kLocGetGlobals);
        EXPECT_EQ(g_records.back().message, c.message);
        if (c.message == 107) {
            EXPECT_EQ(g_records.back().cause, c.cause);
        }
    }
}

} // namespace
