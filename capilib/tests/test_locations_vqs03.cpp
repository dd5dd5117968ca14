// The generated functions of the generic interface, extension, procedure table, error,
// configuration, process, thread, mutex, strings manager and identifier factory
// interfaces: the location table against the ids and names these interfaces are known
// by, the result widths each family fixes, and the departures from the common pattern
// (kept ids, optional methods, object-less forms) with no implementation behind them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ConfigManager.h"
#include "Extension.h"
#include "ExtensionContext.h"
#include "GenericInterface.h"
#include "IdentifierFactory.h"
#include "StringsManager.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "VQSEventErrorHandler.h"
#include "VQSProcessManager.h"
#include "VQS_API.h"
#include "capiruntime/frame/seam.h"
#include "fake_object.h"
#include "frame_records.h"
#include "vqs_locations.h"
#include "location_names.h"

namespace {

using tb::gen::vqs::location_name;
using frametest::g_records;
using frametest::Record;

TEST(LocationsVqs03, QuotedIdsCarryTheirNames) {
    struct Case {
        int32_t id;
        const char *name;
    };
    const Case cases[] = {
        {100100, "GenericInterface_Marshal"},
        {100101, "VQS_GenericInterface_RegisterClass"},
        {100102, "GenericInterface_SetObjectProc"},
        {100103, "GenericInterface_SetObjectProcW"},
        {100110, "VQS_GenericInterface_GIGetVQX"},
        {100111, "GIGetVQX"},
        {100123, "GIIsListener"},
        // The extension routine keeps its old id; its implementation keeps its block id.
        {507, "ExtensionInit"},
        {100410, "VQS_Extension_ExtensionInit"},
        {100402, "Extension_SetObjectProc"},
        {103702, "ExtensionContext_GetSingleton"},
        {103703, "ExtensionContext_OnSingletonDestruction"},
        {103704, "ExtensionContext_SetObjectProc"},
        {103710, "VQS_ExtensionContext_PushContext"},
        {103711, "ExtensionContext_PushContext"},
        {100251, "VQS_VQS_API_RegisterClass"},
        {100252, "VQS_API_GetSingleton"},
        {100255, "VQS_API_SetObjectProcW"},
        {100260, "VQS_VQS_API_VQSCoreGetProcedure"},
        {100261, "VQSCoreGetProcedure"},
        {100267, "VQSCoreSetProcedure"},
        {102601, "VQS_VQSErrorManager_RegisterClass"},
        {102610, "VQS_VQSErrorManager_AddPrefixIgnore"},
        {102611, "VQSErrorManager_AddPrefixIgnore"},
        {102662, "VQSErrorManager_AttachCurrentThreadToDefaultErrorSystem"},
        {102520, "VQS_VQSErrorSystem_GetErrorSeed"},
        {102521, "VQSErrorSystem_GetErrorSeed"},
        {102587, "VQSErrorSystem_GetHighestTypeError"},
        {102340, "VQS_VQSError_GetErrorLine"},
        {102341, "VQSError_GetErrorLine"},
        {102386, "VQSError_GetErrorLocationString"},
        {102410, "VQS_VQSErrorHandler_SetMatchErrorType"},
        {102459, "VQSErrorHandler_Perform"},
        {102471, "VQS_VQSLogErrorHandler_RegisterClass"},
        {102483, "VQS_VQSLogErrorHandler_GetLogFile"},
        {102484, "VQSLogErrorHandler_GetLogFile"},
        {102493, "VQSEventErrorHandler_SetObjectProcW"},
        {102506, "VQS_VQSEventErrorHandler_GetListenerList"},
        {102507, "VQSEventErrorHandler_GetListenerList"},
        {113000, "ConfigManager_Marshal"},
        {113001, "VQS_ConfigManager_RegisterClass"},
        {113002, "ConfigManager_GetSingleton"},
        {113003, "ConfigManager_OnSingletonDestruction"},
        {113004, "ConfigManager_SetObjectProc"},
        {113005, "ConfigManager_SetObjectProcW"},
        {113010, "VQS_ConfigManager_GenerateConfig"},
        {113011, "ConfigManager_GenerateConfig"},
        {113126, "Config_List"},
        {113150, "Config_RemoveConfigChangeListener"},
        {114211, "ConfigChangeListener_configChanged"},
        {102710, "VQS_VQSProcessManager_GetCurrentProcess"},
        {102711, "VQSProcessManager_GetCurrentProcess"},
        {102741, "VQSProcessManager_DeRegisterIdleCallback"},
        {103060, "VQS_VQSProcess_GetName"},
        {103061, "VQSProcess_GetName"},
        {103410, "VQS_VQSMutex_WaitForMutex"},
        {103426, "VQSMutex_ReleaseMutexByThread"},
        {103460, "VQS_VQSSignalEvent_Signal"},
        {103470, "VQSSignalEvent_Reset"},
        {103001, "VQS_VQSRunnable_RegisterClass"},
        {103010, "VQS_VQSRunnable_Run"},
        {103011, "VQSRunnable_Run"},
        {103083, "VQS_VQSThread_GetLocale"},
        {103072, "VQSThread_SetObjectProc"},
        // The strings interfaces: installers and registrations carry "VQS", methods do not.
        {103600, "StringsCallback_Marshal"},
        {103601, "VQS_VQSStringsCallback_RegisterClass"},
        {103602, "VQSStringsCallback_SetObjectProc"},
        {103610, "VQS_StringsCallback_VQSCallbackLookupString"},
        {103611, "StringsCallback_VQSCallbackLookupString"},
        {103651, "VQS_VQSStringsManager_RegisterClass"},
        {103652, "StringsManager_GetSingleton"},
        {103654, "VQSStringsManager_SetObjectProc"},
        {103655, "VQSStringsManager_SetObjectProcW"},
        {103663, "VQS_StringsManager_VQSRegisterStringCallback"},
        {103664, "StringsManager_VQSRegisterStringCallback"},
        {101603, "IdentifierFactory_OnSingletonDestruction"},
        {101604, "IdentifierFactory_SetObjectProc"},
        {101610, "VQS_IdentifierFactory_IDFGetUUID"},
        {101611, "IDFGetUUID"},
        {101612, "IDFGetUUIDByObject"},
    };
    frametest::expect_location_names(cases, location_name);
}

TEST(LocationsVqs03, IdsWithoutAFunctionHaveNoName) {
    const int32_t ids[] = {
        100112, // by-object id of a plain interface
        100411, // the extension routine's block id: its functions use 507
        506,    // a kept id moves no implementation id below it
        508,
        100262, // by-object id of a singleton whose functions take the object
        102612, 113012, 103662,
        102342, 103412,
    };
    for (int32_t id : ids) EXPECT_EQ(location_name(id), nullptr) << id;
}

// Each interface owns a block from its base id; no id of it lies beyond its last method,
// so a miscounted or misplaced method shows as a stray id before the next block.
TEST(LocationsVqs03, BlocksEndAtTheirLastMethod) {
    struct Block {
        int32_t first, last, next;
    };
    const Block blocks[] = {
        {100100, 100123, 100130}, {100400, 100410, 100420}, {103700, 103726, 103730},
        {100250, 100267, 100270}, {102600, 102662, 102700}, {102510, 102587, 102600},
        {102330, 102386, 102400}, {102400, 102462, 102470}, {102470, 102484, 102490},
        {102490, 102507, 102510}, {113000, 113020, 113030}, {113100, 113150, 113160},
        {114200, 114211, 114220}, {102700, 102741, 102800}, {103050, 103064, 103070},
        {103400, 103426, 103450}, {103450, 103470, 103500}, {103000, 103041, 103050},
        {103070, 103087, 103100}, {103650, 103664, 103670}, {103600, 103611, 103620},
        {101600, 101612, 101620},
    };
    for (const Block &b : blocks) {
        EXPECT_NE(location_name(b.first), nullptr) << b.first;
        EXPECT_NE(location_name(b.last), nullptr) << b.last;
        for (int32_t id = b.last + 1; id < b.next; ++id)
            EXPECT_EQ(location_name(id), nullptr) << "stray id " << id << " after block " << b.first;
    }
}

// The widths each family fixes: statuses, booleans and installers.
TEST(LocationsVqs03, ResultWidthsOfEachFamily) {
    // The generic interface and extensions: 16-bit statuses and booleans.
    static_assert(std::is_same_v<decltype(&GIIsListener), int16_t (*)(VQSObject, uint32_t, int16_t *)>);
    static_assert(std::is_same_v<decltype(&GenericInterface_SetObjectProc), int16_t (*)(VQSObject, VQSProc, int32_t)>);
    static_assert(std::is_same_v<decltype(&ExtensionInit), int16_t (*)(VQSObject, VQSObject)>);
    static_assert(std::is_same_v<decltype(&ExtensionContext_SetObjectProc), int32_t (*)(VQSObject, VQSProc, int32_t)>);
    static_assert(std::is_same_v<decltype(&ExtensionContext_GetStringW),
                                 int32_t (*)(VQSObject, const TBWChar *, TBWChar **)>);
    // The procedure table: a 16-bit lookup of a procedure (an address), 32-bit otherwise,
    // 16-bit installers.
    static_assert(std::is_same_v<decltype(&VQSCoreGetProcedure), int16_t (*)(VQSObject, int32_t, intptr_t *)>);
    static_assert(std::is_same_v<decltype(&VQSCoreGetProcedureMultibyte), int32_t (*)(VQSObject, int32_t, int32_t *)>);
    static_assert(std::is_same_v<decltype(&VQSCoreSetProcedure), int32_t (*)(VQSObject, int32_t, intptr_t, int32_t)>);
    static_assert(std::is_same_v<decltype(&VQS_API_SetObjectProcW), int16_t (*)(VQSObject, VQSProc, int32_t)>);
    // The newer families: 32-bit statuses, booleans and installers.
    static_assert(std::is_same_v<decltype(&VQSErrorSystem_IsActiveThread), int32_t (*)(VQSObject, VQSObject, int32_t *)>);
    static_assert(std::is_same_v<decltype(&VQSError_SetObjectProc), int32_t (*)(VQSObject, VQSProc, int32_t)>);
    static_assert(std::is_same_v<decltype(&VQSErrorManager_ListPrefixIgnoreW),
                                 int32_t (*)(VQSObject, TBWChar ***, int32_t *)>);
    static_assert(std::is_same_v<decltype(&VQSEventErrorHandler_GetListenerList),
                                 int32_t (*)(VQSObject, VQSObject **, int32_t *)>);
    // The identifier factory: 16-bit statuses and installers, a 32-bit flag.
    static_assert(std::is_same_v<decltype(&IDFGetUUID), int16_t (*)(int32_t, char **)>);
    static_assert(std::is_same_v<decltype(&IDFGetUUIDWByObject), int16_t (*)(VQSObject, int32_t, TBWChar **)>);
    static_assert(std::is_same_v<decltype(&IdentifierFactory_SetObjectProc), int16_t (*)(VQSObject, VQSProc, int32_t)>);
    static_assert(std::is_same_v<decltype(&IdentifierFactory_GetSingleton), int32_t (*)(VQSObject *)>);
    SUCCEED();
}

// ---- the departures, driven with nothing registered ----

const tb::frame::Services kRecording{
    nullptr,
    nullptr,
    [](const char *, int32_t, int32_t kind, int32_t cause, int32_t location, int32_t message,
       const char *extra) { frametest::record_report(kind, cause, location, message, extra); },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// A two- or three-level object whose own table has the given version and no slot filled.
struct Object : frametest::FakeObject<3, 24> {
    Object(int32_t level, uint32_t version) : FakeObject(level + 1, 0x01010300u) {
        tables[level].version = version;
    }
    VQSObject obj() { return get(); }
};

class Departures : public ::testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        tb::frame::set_services(&kRecording);
    }
    void TearDown() override { tb::frame::set_services(nullptr); }
};

TEST_F(Departures, FailCleanlyWithoutAnImplementation) {
    Object extension(2, 0x01000300u);           // Extension: nothing installed under 507
    Object api(1, 0x01010300u);                 // a procedure table older than 1.2.0
    Object listener(1, 0x01000300u);            // a generic interface older than 1.1.0
    Object error(1, 0x01000300u);               // an error record older than 1.1.0
    Object manager(2, 0x01000300u);             // a process manager older than 1.1.0
    intptr_t procedure = 99;
    int32_t kind = 99;
    int16_t listening = 99;
    char *text = reinterpret_cast<char *>(&kind);
    VQSObject found = api.obj();

    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t result;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"ExtensionInit reports at its kept id",
         [&] { return ExtensionInit(nullptr, nullptr); }, -1, {{8, 0, 507, 107, ""}}},
        {"an empty extension slot is too old at 507",
         [&] { return ExtensionInit(extension.obj(), nullptr); }, -1, {{8, 0, 507, 749, ""}}},
        {"the extension installer takes 507 for its slot",
         [&] {
             int32_t st = Extension_SetObjectProc(extension.obj(), reinterpret_cast<VQSProc>(&ExtensionInit), 507);
             return st != 0 ? st : extension.tables[2].slots[0] ? 0 : 1;
         },
         0, {}},
        {"procedure lookup on a 1.1 table reaches the empty slot",
         [&] { return VQSCoreGetProcedure(api.obj(), 5, &procedure); }, -1, {{8, 0, 100261, 749, ""}}},
        {"kind lookup on a 1.1 table answers narrow without a record",
         [&] { return VQSCoreGetProcedureMultibyte(api.obj(), 5, &kind) | (kind + 1); }, 0, {}},
        {"setting a procedure on a 1.1 table fails without a record",
         [&] { return VQSCoreSetProcedure(api.obj(), 757, 1, 0); }, -1, {}},
        {"GIIsListener on a 1.0 table: nobody listens",
         [&] { return GIIsListener(listener.obj(), 5, &listening) | (listening + 1); }, 0, {}},
        {"an optional error-record method on a 1.0 table gives null",
         [&] { return VQSError_GetErrorMessageString(error.obj(), &text) | (text != nullptr); }, 0, {}},
        {"loading serialized errors on a 1.0 table is too old",
         [&] { return VQSError_LoadSerializedErrors(error.obj(), "x"); }, -1, {{8, 0, 102380, 749, ""}}},
        {"idle callbacks need a 1.1 process manager",
         [&] { return VQSProcessManager_RegisterIdleCallback(manager.obj(), nullptr, 0); }, -1,
         {{8, 0, 102738, 749, ""}}},
        {"no error manager registered",
         [&] { return VQSErrorManager_GetSingleton(&found) | (found != nullptr); }, -1,
         {{8, 0, 102602, 550, "com.vexo.error.VQSErrorManager"}}},
        {"no strings manager registered",
         [&] { return StringsManager_GetSingleton(&found); }, -1,
         {{8, 0, 103652, 550, "com.vexo.StringsManager"}}},
        {"no procedure table registered",
         [&] { return VQS_API_GetSingleton(&found); }, -1, {{8, 0, 100252, 550, "com.vexo.VQS_API"}}},
        {"the object-less identifier form reports the missing factory twice",
         [&] { return IDFGetUUID(0, &text) | (text != nullptr); }, -1,
         {{8, 0, 101602, 550, "com.vexo.util.IdentifierFactory"}, {32, 0, 101611, 118, ""}}},
        {"the identifier by-object form reports at its own id",
         [&] { return IDFGetUUIDByObject(nullptr, 0, &text); }, -1, {{8, 0, 101612, 107, ""}}},
        {"the strings installer has its own id",
         [&] { return VQSStringsManager_SetObjectProc(nullptr, nullptr, 103661); }, -1,
         {{8, 0, 103654, 107, ""}}},
        {"a singleton's wide installer sits at B+5",
         [&] { return ConfigManager_SetObjectProcW(nullptr, nullptr, 113011); }, -1,
         {{8, 0, 113005, 107, ""}}},
    };
    for (const Case &c : cases) {
        g_records.clear();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(g_records, c.records) << c.what;
    }
}

} // namespace
