// The DOM module's entry: C_ExtensionInit, the start-up routine that registers the
// module's classes in their fixed order and its three system listeners, and the listener
// that starts and stops Xerces-C with the system.
#define XDOM_SOURCE "xdom/module/entry"
#include "tamberly/tb_version.h"
#include "module/entry.h"

#include <atomic>

#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "bridge/bridge.h"
#include "c14n/classes.h"
#include "events/event_classes.h"
#include "events/event_objects.h"
#include "module/classes.h"
#include "parse/parse_classes.h"
#include "module/lifetime.h"
#include "nodes/xerces_node.h"
#include "support/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "traversal/traversal.h"
#include "nodes/userdata_adapters.h"
#include "tracker/node_tracker.h"

// The library's global registry setter (declared by the library's runtime, not public).
extern "C" void VQSSetGlobalVQXW(VQSObject vqx);

namespace tb::xdom {
namespace {

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocListener = 2368;
constexpr int32_t kLocInit = 2369;
constexpr int32_t kListenerMethodId = 658;
constexpr int32_t kListenerPriority = 2000;
// System events: start-up complete, explicit shutdown, automatic shutdown at exit.
constexpr uint32_t kEventStarted = 24003;
constexpr uint32_t kEventShutdown = 400;
constexpr uint32_t kEventExitShutdown = 401;

// The module's classes in registration order. A row whose routine is null belongs to an
// area not built yet and is skipped; each area puts its routine into its own row.
const ClassRow kClassOrder[] = {
    {u"com.Tamberly.dom.views.xerces.XercesAbstractView", &VQS_XercesAbstractView_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesAttr", &VQS_XercesAttr_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesCDATASection", &VQS_XercesCDATASection_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesCharacterData", &VQS_XercesCharacterData_RegisterClass},
    {u"com.Tamberly.dom.xercse.XercesComment", &VQS_XercesComment_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesCustomEvent", &VQS_XercesCustomEvent_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesDocument", &VQS_XercesDocument_RegisterClass},
    {u"com.Tamberly.dom.events.Xerces.XercesDocumentEvent", &VQS_XercesDocumentEvent_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesDocumentFragment", &VQS_XercesDocumentFragment_RegisterClass},
    {u"com.Tamberly.dom.traversal.xerces.XercesDocumentTraversal", &VQS_XercesDocumentTraversal_RegisterWithDocument},
    {u"com.Tamberly.dom.xerces.XercesDocumentType", &VQS_XercesDocumentType_RegisterClass},
    {u"com.Tamberly.dom.views.xerces.XercesDocumentView", &VQS_XercesDocumentView_RegisterClass},
    {u"com.Tamberly.dom.ls.xerces.XercesDOMBuilder", &VQS_XercesDOMBuilder_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesDOMConfiguration", &VQS_XercesDOMConfiguration_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesDOMError", &VQS_XercesDOMError_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesDOMImplementation", &VQS_XercesDOMImplementation_RegisterClass},
    {u"com.Tamberly.dom.ls.xerces.XercesDOMImplementationLS", &VQS_XercesDOMImplementationLS_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesDOMImplementationSource", &VQS_XercesDOMImplementationSource_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesDOMLocator", &VQS_XercesDOMLocator_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesElement", &VQS_XercesElement_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesEntity", &VQS_XercesEntity_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesEntityReference", &VQS_XercesEntityReference_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesEvent", &VQS_XercesEvent_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesEventListener", &VQS_XercesEventListener_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesEventListenerGroup", &VQS_XercesEventListenerGroup_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesEventSystem", &VQS_XercesEventSystem_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesEventTarget", &VQS_XercesEventTarget_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesMouseEvent", &VQS_XercesMouseEvent_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesMutationEvent", &VQS_XercesMutationEvent_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesMutationAfterEvent", &VQS_XercesMutationAfterEvent_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesMutationNameEvent", &VQS_XercesMutationNameEvent_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesNamedNodeMap", &VQS_XercesNamedNodeMap_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesNode", &VQS_XercesNode_RegisterClass},
    {u"com.Tamberly.dom.traversal.xerces.XercesNodeFilter", &VQS_XercesNodeFilter_RegisterClass},
    {u"com.Tamberly.dom.traversal.xerces.XercesNodeIterator", &VQS_XercesNodeIterator_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesNodeList", &VQS_XercesNodeList_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesNodeTracker", &VQS_XercesNodeTracker_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesNodeTrackerListener", &VQS_XercesNodeTrackerListener_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesNotation", &VQS_XercesNotation_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesProcessingInstruction", &VQS_XercesProcessingInstruction_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesText", &VQS_XercesText_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesTextEvent", &VQS_XercesTextEvent_RegisterClass},
    {u"com.Tamberly.dom.traversal.xerces.XercesTreeWalker", &VQS_XercesTreeWalker_RegisterClass},
    {u"com.Tamberly.dom.events.xerces.XercesUIEvent", &VQS_XercesUIEvent_RegisterClass},
    {u"com.Tamberly.dom.xerces.XercesUserDataHandler", &VQS_XercesUserDataHandler_RegisterClass},
    {u"com.Tamberly.dom.traversal.xerces.XercesXFDLNodeFilter", &VQS_XercesXFDLNodeFilter_RegisterClass},
    // The canonicalizers of XFDL forms, newest first.
    {u"com.Tamberly.parsers.xfdl62.XFDL62Canonicalizer", &VQS_XFDL62Canonicalizer_RegisterClass},
    {u"com.Tamberly.parsers.xfdl61.XFDL61Canonicalizer", &VQS_XFDL61Canonicalizer_RegisterClass},
    {u"com.Tamberly.parsers.xfdl60.XFDL60Canonicalizer", &VQS_XFDL60Canonicalizer_RegisterClass},
    {u"com.Tamberly.parsers.xfdl44.XFDL44Canonicalizer", &VQS_XFDL44Canonicalizer_RegisterClass},
};

TBStatus start_xerces_step() { return xerces_start(kLocListener); }

// What runs once the system has started (event 24003), in order.
const StartupRow kStartupSteps[] = {
    {"Xerces-C", &start_xerces_step},
    {"VQS_XercesDOMImplementationSource_RunOnStartup", &VQS_XercesDOMImplementationSource_RunOnStartup},
    // One object of each canonicalizer class (XFDL 6.2, 6.1, 6.0, 4.4) entered in the
    // election; a class that fails stays out without keeping the others out.
    {"VQS_XFDL62Canonicalizer_RunOnStartup .. VQS_XFDL44Canonicalizer_RunOnStartup", &run_canonicalizer_startups},
};

constexpr uint32_t kListenedEvents[] = {kEventStarted, kEventShutdown, kEventExitShutdown};

// Steps of XDom_Init done so far: the classes, then each listener. A repeated call after a
// failure goes on from where the last one stopped; after success it does nothing.
std::atomic<int32_t> g_listenersDone{0};
std::atomic<bool> g_initDone{false};

TBStatus register_listener(VQSObject vqx, uint32_t event) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", kClassVersion, -1, 0);
    if (!listener) {
        XDOM_CALL(kLocInit, 0);
        return -1;
    }
    TBStatus st = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&XDom_ListenerOnStartup),
                                             kListenerMethodId);
    if (st == 0) st = VQXRegisterListener(vqx, listener, event, kListenerPriority);
    if (st != 0) {
        XDOM_CALL(kLocInit, st);
        VQSObject_ReleaseRef(listener);
        return st;
    }
    st = VQSObject_ReleaseRef(listener);
    if (st != 0) {
        XDOM_CALL(kLocInit, st);
        return st;
    }
    return 0;
}

} // namespace

TBStatus register_classes(const ClassRow *rows, int32_t count, int32_t location) {
    for (int32_t i = 0; i < count; ++i) {
        if (!rows[i].registerClass) continue;
        TBStatus st = rows[i].registerClass();
        if (st != 0) {
            XDOM_CALL(location, st);
            return st;
        }
    }
    return 0;
}

TBStatus run_startup_steps(const StartupRow *rows, int32_t count, int32_t location) {
    for (int32_t i = 0; i < count; ++i) {
        if (!rows[i].run) continue;
        TBStatus st = rows[i].run();
        if (st != 0) {
            XDOM_CALL(location, st);
            return -1;
        }
    }
    return 0;
}

} // namespace tb::xdom

using namespace tb::xdom;

extern "C" TBStatus XDom_Init(VQSObject vqx) {
    if (!vqx) {
        XDOM_INVALID(kLocInit);
        return -1;
    }
    if (g_initDone.load()) return 0;
    TBStatus st = register_classes(kClassOrder, static_cast<int32_t>(std::size(kClassOrder)), kLocInit);
    if (st != 0) return st;
    for (int32_t i = g_listenersDone.load(); i < static_cast<int32_t>(std::size(kListenedEvents)); ++i) {
        st = register_listener(vqx, kListenedEvents[i]);
        if (st != 0) return st;
        g_listenersDone.store(i + 1);
    }
    g_initDone.store(true);
    return 0;
}

extern "C" int16_t XDom_ListenerOnStartup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        XDOM_INVALID(kLocListener);
        return -1;
    }
    uint32_t type = 0;
    TBStatus st = VQXGetEventType(event, &type);
    if (st != 0) {
        XDOM_CALL(kLocListener, st);
        return -1;
    }
    if (type == kEventShutdown || type == kEventExitShutdown) return xerces_stop(kLocListener) == 0 ? 0 : -1;
    if (type == kEventStarted)
        return run_startup_steps(kStartupSteps, static_cast<int32_t>(std::size(kStartupSteps)), kLocListener);
    return 0;
}

// The module's end procedure, which the core runs when the object system ends: every class
// record is gone, so the classes register again at a later start, the class tokens are
// looked up again, and the start-up listeners (ended with the registry) are registered again.
extern "C" TB_API void C_ExtensionEnd() {
    forget_registrations();
    forget_tokens();
    g_listenersDone.store(0);
    g_initDone.store(false);
}

extern "C" TB_API TBStatus C_ExtensionInit(VQSObject extension, VQSObject vqx) {
    (void)extension;
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("xdom.vqx version %s", TB_VERSION_TEXT);
    TBStatus st = XDom_Init(vqx);
    if (st != 0) {
        XDOM_CALL(kLocExtensionInit, st);
        return -1;
    }
    return 0;
}
