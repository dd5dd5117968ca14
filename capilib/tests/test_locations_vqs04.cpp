// Location ids of the typed value, registry, registry callback, Java and marshalling
// functions (the names that error records show), and the two ways in which these
// families depart from the common C function pattern: the registry and the Java loader
// look their object up on every call, and ids of no own method go to the base's wide
// installer from both installing functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VQSUserData.h"
#include "VQX.h"
#include "VQXJavaLoader.h"
#include "VQXListener.h"
#include "capiruntime/frame/seam.h"
#include "fake_frame.h"
#include "vqs_locations.h"
#include "location_names.h"

namespace {

using tb::gen::vqs::location_name;
using frametest::g_records;
using frametest::Record;

TEST(LocationsVqs04, IdsNameTheirFunctions) {
    const struct {
        int32_t id;
        const char *name; // null: the id names nothing
    } cases[] = {
        // Typed value: installers at B+2/B+3, method k at B+11+3k, implementation B+10+3k.
        {100151, "VQS_VQSUserData_RegisterClass"},
        {100152, "VQSUserData_SetObjectProc"},
        {100153, "VQSUserData_SetObjectProcW"},
        {100160, "VQS_VQSUserData_VQUDGetType"},
        {100161, "VQUDGetType"},
        {100173, "VQUDGetString"},
        {100236, "VQUDRemoveFromObjectList"},
        // Registry: a getter without a delete listener, so the installers follow it.
        {100600, "VQX_Marshal"},
        {100602, "VQX_GetSingleton"},
        {100603, "VQX_SetObjectProc"},
        {100604, "VQX_SetObjectProcW"},
        {100605, nullptr},
        {100611, "VQXRegisterInterface"},
        {100635, "VQXGetInterfaceProperty"},
        {100638, "VQXScanForExtensions"},
        {100639, "VQXScanForExtensionsByObject"},
        {100656, "VQXGetInterfaceCriteriaHandler"},
        {100698, "VQXGetRegisteredInterfaceInstanceChangeSeed"},
        {100710, "VQXIsListenerForRegistration"},
        // Callbacks and events; VQXHandleEvent keeps 658 while its implementation keeps
        // its place in the block.
        {100442, "VQXCriteriaMatchingHandler_SetObjectProc"},
        {100451, "VQXInterfaceMatchCriteria"},
        {100471, "VQXAskForInterface"},
        {100491, "VQXFreeProperty"},
        {100511, "VQXReleaseProperty"},
        {100523, "VQXEvent_SetObjectProcW"},
        {100531, "VQXGetEventSource"},
        {100546, "VQXSetEventType"},
        {100552, "VQXListener_SetObjectProc"},
        {100553, "VQXListener_SetObjectProcW"},
        {100560, "VQS_VQXListener_VQXHandleEvent"},
        {100561, nullptr},
        {658, "VQXHandleEvent"},
        // Java.
        {100422, "VQXJavaLoader_GetSingleton"},
        {100423, "VQXJavaLoader_SetObjectProc"},
        {100424, "VQXJavaLoader_SetObjectProcW"},
        {100437, "VQXInstallSecurityManager"},
        {101710, "JavaCore_Marshal"},
        {101712, "JavaCore_GetSingleton"},
        {101713, "JavaCore_OnSingletonDestruction"},
        {101714, "JavaCore_SetObjectProc"},
        {101721, "JCGetInvocationEngineList"},
        {101745, "JCAddRunningEngine"},
        {101752, "JavaInvocationEngine_SetObjectProc"},
        {101779, "JIEThrowException"},
        {101788, "JIEGetDLL"},
        {101803, "JavaInvocationEngineFactory_SetObjectProcW"},
        {101811, "JIEFGetName"},
        {101823, "JIEFGetDLL"},
        // Marshalling.
        {102152, "Marshaller_GetSingleton"},
        {102153, "Marshaller_OnSingletonDestruction"},
        {102155, "Marshaller_SetObjectProcW"},
        {102161, "Marshaller_CreateRequestByID"},
        {102170, "Marshaller_CreateType"},
        {101911, "VQS_MarshalParameter_RegisterClass"},
        {101912, "MarshalParameter_SetObjectProc"},
        {101921, "MarshalParameter_GetFlags"},
        {101990, "MarshalParameter_GetCharValue"},
        {102032, "MarshalParameter_SetOctetValue"},
        {102051, "VQS_MarshalRequest_RegisterClass"},
        {102060, "VQS_MarshalRequest_NewArg"},
        {102070, "MarshalRequest_GetArgList"},
        {102103, "MarshalRequest_GetClassName"},
        {102902, "MarshalType_SetObjectProc"},
        {102913, "VQS_MarshalType_SetTypeID"},
        {102926, "MarshalType_GetSequenceType"},
    };
    frametest::expect_location_names(cases, location_name);
}

// ---- behaviour against fake services ----

using namespace frametest;

// An object with up to three method tables of 40 slots each.
using Object = FakeObject<3, 40>;

class Vqs04 : public FrameTest {};

// The registry and the Java loader are looked up on every call: nothing is cached, no
// delete listener is registered, and each call hands out the lookup's reference.
TEST_F(Vqs04, LookupGettersKeepNothing) {
    const struct {
        int32_t (*get)(VQSObject *);
        int32_t loc;
        const char *className;
    } cases[] = {
        {VQX_GetSingleton, 100602, "com.vexo.vqx.VQX"},
        {VQXJavaLoader_GetSingleton, 100422, "com.vexo.vqx.VQXJavaLoader"},
    };
    Object registry(2, {{14, 0x02011300u}, {34, 0x01020300u}});
    for (const auto &c : cases) {
        SetUp();
        VQSObject out = registry.get();
        EXPECT_EQ(c.get(nullptr), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, c.loc, 107, ""}));

        // Nothing registered under the name: 550 with the name, out null.
        EXPECT_EQ(c.get(&out), -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(g_records.back(), (Record{8, 0, c.loc, 550, c.className}));

        // The class itself unknown: the version lookup's 150 is the cause of a 118.
        g_classStatus = 150;
        EXPECT_EQ(c.get(&out), -1);
        EXPECT_EQ(g_records.back(), (Record{32, 150, c.loc, 118, ""}));
        g_classStatus = 0;

        g_registered = registry.get();
        g_lookups = 0;
        g_records.clear();
        for (int i = 0; i < 2; ++i) {
            out = nullptr;
            EXPECT_EQ(c.get(&out), 0);
            EXPECT_EQ(out, registry.get());
        }
        EXPECT_EQ(g_lookups, 2);
        EXPECT_EQ(g_listeners, 0);
        EXPECT_TRUE(g_records.empty());
    }
}

VQSObject g_scanned = nullptr;
std::string g_scannedPath;
int16_t scan_slot(VQSObject object, const char *path, int16_t mode) {
    g_scanned = object;
    g_scannedPath = path ? path : "";
    return mode == 5 ? 107 : 0;
}

// The object-less scan forms find the registry through their own cell: a failed lookup
// leaves it empty and the next call tries again; once filled it is used without asking.
TEST_F(Vqs04, ScanFindsTheRegistryOnceAndKeepsIt) {
    EXPECT_EQ(VQXScanForExtensions("ext", -1), -1);
    ASSERT_GE(g_records.size(), 2u);
    EXPECT_EQ(g_records.back(), (Record{32, 0, 100638, 118, ""}));

    Object registry(2, {{14, 0x02011300u}, {34, 0x01020300u}});
    registry.tables[1].slots[9] = reinterpret_cast<VQSProc>(scan_slot);
    g_registered = registry.get();
    g_records.clear();
    EXPECT_EQ(VQXScanForExtensions("ext", 0), 0);
    EXPECT_EQ(g_scanned, registry.get());
    EXPECT_EQ(g_scannedPath, "ext");
    int lookups = g_lookups;

    g_registered = nullptr; // the cell keeps the registry it found
    EXPECT_EQ(VQXScanForExtensions("more", -1), 0);
    EXPECT_EQ(g_scannedPath, "more");
    EXPECT_EQ(g_lookups, lookups);
    EXPECT_TRUE(g_records.empty());

    // A refusal of the registry is a 118 with its status; the by-object form names 100639.
    EXPECT_EQ(VQXScanForExtensions("ext", 5), -1);
    EXPECT_EQ(g_records.back(), (Record{32, 107, 100638, 118, ""}));
    EXPECT_EQ(VQXScanForExtensionsByObject(nullptr, "ext", 0), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 100639, 107, ""}));
}

void any_proc() {}

// An id of no own method goes to the base's wide installer from the narrow installer
// too: the root marks the clone slot wide, the generic interface its own slot wide.
TEST_F(Vqs04, OtherIdsGoToTheBaseWideInstaller) {
    Object value(2, {{14, 0x02011300u}, {26, 0x01030300u}});
    EXPECT_EQ(VQSUserData_SetObjectProc(value.get(), any_proc, 722), 0);
    EXPECT_EQ(VQSUserData_SetObjectProc(value.get(), any_proc, 100174), 0);
    ASSERT_EQ(g_rootCalls.size(), 2u);
    EXPECT_EQ(g_rootCalls[0].id, 722);
    EXPECT_TRUE(g_rootCalls[0].wide);
    EXPECT_TRUE(g_rootCalls[1].wide);

    // Own ids: the narrow installer marks nothing on an object without kind flags.
    EXPECT_EQ(VQSUserData_SetObjectProc(value.get(), any_proc, 100173), 0);
    EXPECT_EQ(value.tables[1].slots[4], any_proc);
    EXPECT_TRUE(g_marks.empty());

    Object listener(3, {{14, 0x02011300u}, {5, 0x01010300u}, {1, 0x01000300u}});
    EXPECT_EQ(VQXListener_SetObjectProc(listener.get(), any_proc, 100111), 0);
    EXPECT_EQ(listener.tables[1].slots[0], any_proc);
    EXPECT_EQ(g_marks, (std::vector<Mark>{{1, 0, 0}}));
    EXPECT_EQ(VQXListener_SetObjectProc(listener.get(), any_proc, 658), 0);
    EXPECT_EQ(listener.tables[2].slots[0], any_proc);
}

} // namespace
