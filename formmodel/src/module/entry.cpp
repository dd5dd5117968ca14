// The module entry: C_ExtensionInit, FormModel_INIT with the registration order of the
// 37 classes, the start-up listener that runs the twelve start-up steps on event 24003,
// and procedures 757 and 758 of the core's procedure table.
#include "tamberly/tb_version.h"
#include "module/entry.h"

#include <iterator>

#include "VQS_API.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/skel/skel_frame.h"
#include "modulekit/classes.h"
#include "module/classes.h"
#include "support/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

// Brings the module up in two phases. C_ExtensionInit stores the registry and calls
// FormModel_INIT, which walks kClasses, registers the listener and installs the two procedures;
// when event 24003 arrives later, FormModel_LISTENERONSTARTUP walks kSteps. The flag g_initialised
// guards the first phase, and forget_module_state resets it when the object system ends, so that
// the next load goes through the whole phase again. Both walks stop at the first failing entry and
// undo nothing that ran before it.
#define FM_SOURCE u"src/formmodel/module/entry"

namespace {

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = 1685;
constexpr int32_t kLocListener = 1698;
constexpr uint32_t kEventStartupComplete = 24003;
constexpr int32_t kListenerPriority = 1990;
constexpr int32_t kHandleEventId = 658;

// Array order is registration order, since FormModel_INIT walks it front to back. It uses only the
// function of an entry; the name is there for callers of class_registrations, so a wrong name
// would not show up as a failed registration here.
const tb::formmodel::ClassRegistration kClasses[] = {
    {u"com.Tamberly.event.ActionEvent", VQS_ActionEvent_RegisterClass},
    {u"com.Tamberly.event.ActionListener", VQS_ActionListener_RegisterClass},
    {u"com.Tamberly.formmodel.Canonicalizer", VQS_Canonicalizer_RegisterClass},
    {u"com.Tamberly.formmodel.Container", VQS_Container_RegisterClass},
    {u"com.Tamberly.event.ContainerEvent", VQS_ContainerEvent_RegisterClass},
    {u"com.Tamberly.event.ContainerListener", VQS_ContainerListener_RegisterClass},
    {u"com.Tamberly.formmodel.DataPoolFilterStreamTranslator", VQS_DataPoolFilterStreamTranslator_RegisterClass},
    {u"com.Tamberly.schema.DOMSchema", VQS_DOMSchema_RegisterClass},
    {u"com.Tamberly.event.EventObject", VQS_EventObject_RegisterClass},
    {u"com.Tamberly.schema.FileSchema", VQS_FileSchema_RegisterClass},
    {u"com.Tamberly.formmodel.FormParser", VQS_FormParser_RegisterClass},
    {u"com.Tamberly.formmodel.FormTransformer", VQS_FormTransformer_RegisterClass},
    {u"com.Tamberly.formmodel.NodeFactory", VQS_NodeFactory_RegisterClass},
    {u"ObjectModelManager", VQS_ObjectModelManager_RegisterClass},
    {u"com.Tamberly.formmodel.OMNode", VQS_OMNode_RegisterClass},
    {u"OMUtils", VQS_OMUtils_RegisterClass},
    {u"com.Tamberly.event.PropertyChangeEvent", VQS_PropertyChangeEvent_RegisterClass},
    {u"com.Tamberly.event.PropertyChangeListener", VQS_PropertyChangeListener_RegisterClass},
    {u"com.Tamberly.formmodel.Requirement", VQS_Requirement_RegisterClass},
    {u"com.Tamberly.formmodel.Requirements", VQS_Requirements_RegisterClass},
    {u"com.Tamberly.formmodel.RequirementAction", VQS_RequirementAction_RegisterClass},
    {u"com.Tamberly.formmodel.RequirementComponent", VQS_RequirementComponent_RegisterClass},
    {u"SchemaManager", VQS_SchemaManager_RegisterClass},
    {u"com.Tamberly.schema.Schema", VQS_Schema_RegisterClass},
    {u"com.Tamberly.formmodel.StandardContainer", VQS_StandardContainer_RegisterClass},
    {u"com.Tamberly.formmodel.StandardFormParser", VQS_StandardFormParser_RegisterClass},
    {u"com.Tamberly.formmodel.StandardNodeFactory", VQS_StandardNodeFactory_RegisterClass},
    {u"com.Tamberly.formmodel.StandardOMNode", VQS_StandardOMNode_RegisterClass},
    {u"com.Tamberly.schema.StandardSchema", VQS_StandardSchema_RegisterClass},
    {u"com.Tamberly.formmodel.StreamTranslator", VQS_StreamTranslator_RegisterClass},
    {u"com.Tamberly.formmodel.XFDL61DescriptionRequirementAction",
     VQS_XFDL61DescriptionRequirementAction_RegisterClass},
    {u"com.Tamberly.formmodel.XFDL61ClassRequirementComponent", VQS_XFDL61ClassRequirementComponent_RegisterClass},
    {u"com.Tamberly.formmodel.XFDL61ClassInstanceRequirementComponent",
     VQS_XFDL61ClassInstanceRequirementComponent_RegisterClass},
    {u"com.Tamberly.formmodel.XFDL61FunctionCallRequirementComponent",
     VQS_XFDL61FunctionCallRequirementComponent_RegisterClass},
    {u"com.Tamberly.formmodel.XFDL61JavaVMRequirementComponent", VQS_XFDL61JavaVMRequirementComponent_RegisterClass},
    {u"com.Tamberly.formmodel.XFDL61Requirement", VQS_XFDL61Requirement_RegisterClass},
    {u"com.Tamberly.formmodel.XFDL61Requirements", VQS_XFDL61Requirements_RegisterClass},
};
static_assert(std::size(kClasses) == 37, "the module registers 37 classes");

// The steps run in this order and a failing one keeps those after it from running: if the third
// fails, the fourth to twelfth are not called for that event.
const tb::formmodel::StartupStep kSteps[] = {
    {u"VQS_ObjectModelManager_RunOnStartup", VQS_ObjectModelManager_RunOnStartup},
    {u"VQS_XFDL61Requirements_RunOnStartup", VQS_XFDL61Requirements_RunOnStartup},
    {u"VQS_XFDL61Requirement_RunOnStartup", VQS_XFDL61Requirement_RunOnStartup},
    {u"VQS_XFDL61ClassInstanceRequirementComponent_RunOnStartup",
     VQS_XFDL61ClassInstanceRequirementComponent_RunOnStartup},
    {u"VQS_XFDL61ClassRequirementComponent_RunOnStartup", VQS_XFDL61ClassRequirementComponent_RunOnStartup},
    {u"VQS_XFDL61FunctionCallRequirementComponent_RunOnStartup",
     VQS_XFDL61FunctionCallRequirementComponent_RunOnStartup},
    {u"VQS_XFDL61JavaVMRequirementComponent_RunOnStartup", VQS_XFDL61JavaVMRequirementComponent_RunOnStartup},
    {u"VQS_XFDL61DescriptionRequirementAction_RunOnStartup", VQS_XFDL61DescriptionRequirementAction_RunOnStartup},
    {u"VQS_OMUtils_RunOnStartup", VQS_OMUtils_RunOnStartup},
    {u"VQS_StandardFormParser_RunOnStartup", VQS_StandardFormParser_RunOnStartup},
    {u"VQS_DataPoolFilterStreamTranslator_RunOnStartup", VQS_DataPoolFilterStreamTranslator_RunOnStartup},
    {u"VQS_SchemaManager_RunOnStartup", VQS_SchemaManager_RunOnStartup},
};
static_assert(std::size(kSteps) == 12, "twelve start-up steps");

// 0 once FormModel_INIT has completed; a later call does nothing more.
int32_t g_initialised = -1;

// The object system ended: the declared classes register again at a later start, and so
// does the start-up listener (ended with the registry). The kit's guards and the
// procedures given to it are reset by the module's end procedure too.
void forget_module_state() {
    tb::skel::forget_registrations();
    // With the flag left at 0, FormModel_INIT would return at once under the new object system and
    // register nothing.
    g_initialised = -1;
}

// The object is dereferenced without a test, so callers pass a non-null one. The release goes
// through the slot table of the object's own root level.
TBStatus release(VQSObject object) {
    return reinterpret_cast<VQSRefProc>(object->vepv->levels[0]->slots[VQS_ROOT_RELEASE_REF])(object);
}

} // namespace

namespace tb::formmodel {

// Gives out the table itself, not a copy: it has static storage, so the pointer stays valid and is
// not to be freed. `count` is written without a test and must not be null.
const ClassRegistration *class_registrations(int32_t *count) {
    *count = static_cast<int32_t>(std::size(kClasses));
    return kClasses;
}

const StartupStep *startup_steps(int32_t *count) {
    *count = static_cast<int32_t>(std::size(kSteps));
    return kSteps;
}

} // namespace tb::formmodel

extern "C" {

TBStatus C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    // Hooked before any class registers, so that a FormModel_INIT that fails halfway is also
    // forgotten when the object system ends.
    tb::modulekit::on_object_system_end(&forget_module_state);
    ActualOnDebugStringf("formmodel.vqx version %s", TB_VERSION_TEXT);
    if (int32_t r = FormModel_INIT(vqx); r != 0) {
        FM_CALL(kLocExtensionInit, r);
        // The status of FormModel_INIT is only recorded; the caller gets -1 whatever it was.
        return -1;
    }
    return 0;
}

// The flag turns 0 only after the last step, so a call after a failure begins again with the first
// class, while a call after a success returns early.
int32_t FormModel_INIT(VQSObject vqx) {
    // Tested ahead of the flag, so a null registry is refused with -1 even when the module is
    // already initialised.
    if (!vqx) {
        FM_INVALID(kLocInit);
        return -1;
    }
    if (g_initialised == 0) return 0;
    for (const tb::formmodel::ClassRegistration &c : kClasses) {
        if (int32_t r = c.registerClass(); r != 0) {
            FM_CALL(kLocInit, r);
            return r;
        }
    }
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    if (!listener) {
        FM_CALL(kLocInit, 0);
        return -1;
    }
    // The procedure goes in before the listener is registered; the other way round, an event could
    // reach a listener that has no handler yet.
    int32_t s = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&FormModel_LISTENERONSTARTUP),
                                           kHandleEventId);
    if (s == 0) s = VQXRegisterListener(vqx, listener, kEventStartupComplete, kListenerPriority);
    if (s != 0) {
        FM_CALL(kLocInit, s);
        release(listener);
        return s;
    }
    // Whether registration worked or failed, the reference from the allocation is given back, here
    // or above; the module keeps no pointer to the listener.
    if (TBStatus r = release(listener); r != 0) {
        FM_CALL(kLocInit, r);
        return r;
    }
    VQSObject api = nullptr;
    VQS_API_GetSingleton(&api);
    if (!api) {
        FM_INVALID(kLocInit);
        return -1;
    }
    s = VQSCoreSetProcedure(api, 758, reinterpret_cast<intptr_t>(&FormModel_GetFormatRelatedItemImpl), 0);
    if (s == 0) s = VQSCoreSetProcedure(api, 757, reinterpret_cast<intptr_t>(&FormModel_GetCheckRecImpl), 0);
    // Given back before the status is looked at, so both outcomes release `api` once. When 758
    // succeeds and 757 fails, 758 stays installed and the flag stays -1.
    VQSObject_ReleaseRef(api);
    if (s != 0) {
        FM_CALL(kLocInit, s);
        return s;
    }
    g_initialised = 0;
    return 0;
}

TBStatus FormModel_LISTENERONSTARTUP(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        FM_INVALID(kLocListener);
        return -1;
    }
    uint32_t type = 0;
    if (TBStatus s = VQXGetEventType(event, &type); s != 0) {
        FM_CALL(kLocListener, s);
        return -1;
    }
    // Other events are not an error: they are answered with 0 and run nothing.
    if (type != kEventStartupComplete) return 0;
    for (const tb::formmodel::StartupStep &step : kSteps) {
        if (int32_t r = step.run(); r != 0) {
            FM_CALL(kLocListener, r);
            return r;
        }
    }
    return 0;
}

} // extern "C"
