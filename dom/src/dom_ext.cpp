// The module entry: C_ExtensionInit, DOM_Init with the registration order of the 65
// classes, and the start-up listener.
#include "tamberly/tb_version.h"
#include "dom_ext.h"

#include <iterator>

#include "VQXEvent_impl.h"
#include "VQXListener_impl.h"
#include "VQX_impl.h"
#include "delegate/delegates.h"
#include "dom_report.h"
#include "dom_skels.h"
#include "event_listener.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/skel/skel_frame.h"
#include "simple_node_list.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

// Loading runs from C_ExtensionInit, which stores the registry, into DOM_Init, which walks a fixed
// table of registration functions and then attaches one listener object to that registry. The flag
// g_initialised links the calls: it is set only when the whole sequence has succeeded and is put
// back by C_ExtensionEnd, so one start does the work once and a later start does it again. Errors
// are recorded where they are noticed, so a failure inside DOM_Init is recorded there and once
// more by the entry. The listener's handler runs later, when the registry calls it, and touches
// none of this state.
#define TB_DOM_SOURCE u"src/dom/dom_ext"

namespace {

// Location ids for the error records: each names the function that reports, so two failures with
// the same cause can still be told apart.
constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = 2366;
constexpr int32_t kLocListener = 2367;
// System initialisation complete, and the listener's place among its listeners.
constexpr uint32_t kEventStartupComplete = 24003;
// Passed with the event number when the listener is registered; the header quotes both values, so
// a change here has to be made there too.
constexpr int32_t kListenerOrder = 2000;
// The id under which DOM_Init installs DOM_ListenerOnStartup as the handler of this one listener
// object, in place of what its class provides.
constexpr int32_t kHandleEventId = 658;

// 0 once DOM_Init has registered its start-up listener; the entry then does nothing more.
int32_t g_initialised = -1;

// Adjacent literals join at compile time and the u prefix covers both, so the row "Attr" gets the
// single char16_t name "com.Tamberly.dom.Attr". The name argument must therefore be a plain string
// literal, not a variable.
#define TB_DOM_CLASS(name, fn) {u"com.Tamberly.dom." name, &fn}
// DOM_Init calls only the functions, from the top down; the names are there for users of
// class_registrations. Keep a class below the one it derives from where the table has it so:
// SimpleNodeList, for one, registers with NodeList as its parent and stands after it.
const tb::dom::ClassRegistration kClasses[] = {
    TB_DOM_CLASS("views.AbstractView", VQS_AbstractView_RegisterClass),
    TB_DOM_CLASS("Attr", VQS_Attr_RegisterClass),
    TB_DOM_CLASS("CDATASection", VQS_CDATASection_RegisterClass),
    TB_DOM_CLASS("CharacterData", VQS_CharacterData_RegisterClass),
    TB_DOM_CLASS("Comment", VQS_Comment_RegisterClass),
    TB_DOM_CLASS("events.CustomEvent", VQS_CustomEvent_RegisterClass),
    TB_DOM_CLASS("Document", VQS_Document_RegisterClass),
    TB_DOM_CLASS("events.DocumentEvent", VQS_DocumentEvent_RegisterClass),
    TB_DOM_CLASS("DocumentFragment", VQS_DocumentFragment_RegisterClass),
    TB_DOM_CLASS("traversal.DocumentTraversal", VQS_DocumentTraversal_RegisterClass),
    TB_DOM_CLASS("DocumentType", VQS_DocumentType_RegisterClass),
    TB_DOM_CLASS("views.DocumentView", VQS_DocumentView_RegisterClass),
    TB_DOM_CLASS("DOMConfiguration", VQS_DOMConfiguration_RegisterClass),
    TB_DOM_CLASS("DOMError", VQS_DOMError_RegisterClass),
    TB_DOM_CLASS("DOMErrorHandler", VQS_DOMErrorHandler_RegisterClass),
    TB_DOM_CLASS("DOMImplementation", VQS_DOMImplementation_RegisterClass),
    TB_DOM_CLASS("DOMImplementationSource", VQS_DOMImplementationSource_RegisterClass),
    TB_DOM_CLASS("DOMLocator", VQS_DOMLocator_RegisterClass),
    TB_DOM_CLASS("Element", VQS_Element_RegisterClass),
    TB_DOM_CLASS("Entity", VQS_Entity_RegisterClass),
    TB_DOM_CLASS("EntityReference", VQS_EntityReference_RegisterClass),
    TB_DOM_CLASS("events.Event", VQS_Event_RegisterClass),
    TB_DOM_CLASS("events.EventListener", VQS_EventListener_RegisterClass),
    TB_DOM_CLASS("events.EventListenerGroup", VQS_EventListenerGroup_RegisterClass),
    TB_DOM_CLASS("events.EventSystem", VQS_EventSystem_RegisterClass),
    TB_DOM_CLASS("events.EventTarget", VQS_EventTarget_RegisterClass),
    TB_DOM_CLASS("events.MouseEvent", VQS_MouseEvent_RegisterClass),
    TB_DOM_CLASS("events.MutationEvent", VQS_MutationEvent_RegisterClass),
    TB_DOM_CLASS("events.MutationAfterEvent", VQS_MutationAfterEvent_RegisterClass),
    TB_DOM_CLASS("events.MutationNameEvent", VQS_MutationNameEvent_RegisterClass),
    TB_DOM_CLASS("NamedNodeMap", VQS_NamedNodeMap_RegisterClass),
    TB_DOM_CLASS("Node", VQS_Node_RegisterClass),
    TB_DOM_CLASS("traversal.NodeFilter", VQS_NodeFilter_RegisterClass),
    TB_DOM_CLASS("traversal.NodeIterator", VQS_NodeIterator_RegisterClass),
    TB_DOM_CLASS("NodeList", VQS_NodeList_RegisterClass),
    TB_DOM_CLASS("NodeTracker", VQS_NodeTracker_RegisterClass),
    TB_DOM_CLASS("Notation", VQS_Notation_RegisterClass),
    TB_DOM_CLASS("ProcessingInstruction", VQS_ProcessingInstruction_RegisterClass),
    TB_DOM_CLASS("SimpleNodeList", VQS_SimpleNodeList_RegisterClass),
    TB_DOM_CLASS("Text", VQS_Text_RegisterClass),
    TB_DOM_CLASS("events.TextEvent", VQS_TextEvent_RegisterClass),
    TB_DOM_CLASS("traversal.TreeWalker", VQS_TreeWalker_RegisterClass),
    TB_DOM_CLASS("events.UIEvent", VQS_UIEvent_RegisterClass),
    TB_DOM_CLASS("UserDataHandler", VQS_UserDataHandler_RegisterClass),
    TB_DOM_CLASS("traversal.XFDLNodeFilter", VQS_XFDLNodeFilter_RegisterClass),
    TB_DOM_CLASS("xpath.XPathEvaluator", VQS_XPathEvaluator_RegisterClass),
    TB_DOM_CLASS("xpath.XPathExpression", VQS_XPathExpression_RegisterClass),
    TB_DOM_CLASS("xpath.XPathNamespace", VQS_XPathNamespace_RegisterClass),
    TB_DOM_CLASS("xpath.XPathNSResolver", VQS_XPathNSResolver_RegisterClass),
    TB_DOM_CLASS("xpath.XPathResult", VQS_XPathResult_RegisterClass),
    TB_DOM_CLASS("ls.DocumentLS", VQS_DocumentLS_RegisterClass),
    TB_DOM_CLASS("ls.DOMBuilder", VQS_DOMBuilder_RegisterClass),
    TB_DOM_CLASS("ls.DOMBuilderFilter", VQS_DOMBuilderFilter_RegisterClass),
    TB_DOM_CLASS("ls.DOMEntityResolver", VQS_DOMEntityResolver_RegisterClass),
    TB_DOM_CLASS("ls.DOMImplementationLS", VQS_DOMImplementationLS_RegisterClass),
    TB_DOM_CLASS("ls.DOMInputSource", VQS_DOMInputSource_RegisterClass),
    TB_DOM_CLASS("ls.DOMWriter", VQS_DOMWriter_RegisterClass),
    TB_DOM_CLASS("ls.DOMWriterFilter", VQS_DOMWriterFilter_RegisterClass),
    TB_DOM_CLASS("ls.ElementLS", VQS_ElementLS_RegisterClass),
    TB_DOM_CLASS("ls.LSLoadEvent", VQS_LSLoadEvent_RegisterClass),
    TB_DOM_CLASS("ls.LSProgressEvent", VQS_LSProgressEvent_RegisterClass),
    TB_DOM_CLASS("delegate.DelegateAttr", VQS_DelegateAttr_RegisterClass),
    TB_DOM_CLASS("delegate.DelegateDocument", VQS_DelegateDocument_RegisterClass),
    TB_DOM_CLASS("delegate.DelegateElement", VQS_DelegateElement_RegisterClass),
    TB_DOM_CLASS("delegate.DelegateNode", VQS_DelegateNode_RegisterClass),
};
#undef TB_DOM_CLASS
// Adding or dropping a row stops the build here until the number is changed too, which is the
// moment to correct the same count in the comments.
static_assert(std::size(kClasses) == 65, "the module registers 65 classes");

// Drops one reference through the object's own root table.
TBStatus release(VQSObject object) {
    // Level 0 of an object's tables is the root class, so this works for an object of whatever
    // class. Neither the object nor its table is checked: pass a live, non-null object.
    return reinterpret_cast<VQSRefProc>(object->vepv->levels[0]->slots[VQS_ROOT_RELEASE_REF])(object);
}

} // namespace

namespace tb::dom {

// Hands out the static table itself, not a copy: the caller must not free it, and it stays valid
// as long as the module is loaded. `count` is written unconditionally and must not be null.
const ClassRegistration *class_registrations(int32_t *count) {
    *count = static_cast<int32_t>(std::size(kClasses));
    // The array decays to a pointer to its first row, so the count is the caller's only way to
    // know where it ends.
    return kClasses;
}

} // namespace tb::dom

extern "C" {

// The module's end procedure, which the core runs when the object system ends: the
// classes register again at a later start, and so does the start-up listener (ended with
// the registry).
TB_API void C_ExtensionEnd() {
    tb::skel::forget_registrations();
    // Has to go together with the line above: were the flag still 0, the next DOM_Init would
    // return before its class loop and the forgotten classes would stay unregistered.
    g_initialised = -1;
}

// The extension object is not used. The registry is stored before DOM_Init because the
// registrations and the allocation there go through the API library.
TBStatus C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringfW(u"dom.vqx version %s", TB_VERSION_TEXT_W);
    int32_t r = DOM_Init(vqx);
    if (r != 0) {
        // The caller sees only -1; the real status survives as the cause in the records. If a
        // class registration answers 150, DOM_Init records 150 at 2366, this line records it again
        // at 507, and the entry returns -1.
        TB_DOM_CALL(kLocExtensionInit, r);
        return -1;
    }
    return 0;
}

int32_t DOM_Init(VQSObject vqx) {
    if (!vqx) {
        TB_DOM_INVALID(kLocInit);
        return -1;
    }
    // Tested after the null check, so a null registry is refused with -1 even when the module is
    // already initialised.
    if (g_initialised == 0) return 0;
    for (const tb::dom::ClassRegistration &c : kClasses) {
        // The first failure ends the loop and its status is returned unchanged. Classes registered
        // before it stay registered, and since the flag is still -1 a later call starts again from
        // the first row; a registration function must therefore answer 0 for a class it has
        // already registered.
        if (int32_t r = c.registerClass(); r != 0) {
            TB_DOM_CALL(kLocInit, r);
            return r;
        }
    }
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    if (!listener) {
        // The allocation answers with a pointer only, so there is no status to give as the cause
        // and 0 is recorded.
        TB_DOM_CALL(kLocInit, 0);
        return -1;
    }
    // The handler goes in before the listener is registered, so the registry is not given a
    // listener that lacks it.
    int32_t s = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&DOM_ListenerOnStartup),
                                           kHandleEventId);
    // Both steps share `s`: if the handler could not be installed the registration is skipped, and
    // either failure reaches the one clean-up below.
    if (s == 0) {
        // Straight through the registry's own table: no C function, hook or version check.
        auto registerListener = reinterpret_cast<VQX_VQXRegisterListener_SlotW>(
            vqx->vepv->levels[VQX_LEVEL]->slots[VQX_Slot_VQXRegisterListener]);
        s = registerListener(vqx, listener, kEventStartupComplete, kListenerOrder);
    }
    if (s != 0) {
        TB_DOM_CALL(kLocInit, s);
        // Gives up the reference from the allocation. The result of this release is dropped so
        // that the caller gets `s`, the failure that came first.
        release(listener);
        return s;
    }
    // From here the registry's reference keeps the listener alive.
    if (TBStatus r = release(listener); r != 0) {
        TB_DOM_CALL(kLocInit, r);
        return r;
    }
    // Set last, so that no earlier return can leave the module marked as initialised.
    g_initialised = 0;
    return 0;
}

TBStatus DOM_ListenerOnStartup(VQSObject listener, VQSObject event) {
    // DOM_Init passes this function through a reinterpret_cast, which would hide a wrong
    // signature; the comparison makes the compiler catch it.
    static_assert(std::is_same_v<decltype(&DOM_ListenerOnStartup), VQXListener_VQXHandleEvent_SlotW>);
    if (!listener || !event) {
        TB_DOM_INVALID(kLocListener);
        return -1;
    }
    const VEPV *set = event->vepv;
    // The count is compared before the level is indexed: a level n exists only when levelCount is
    // at least n + 1. An object with fewer levels gives a null table and is turned away below.
    const EPV *table = set && set->levelCount > VQXEvent_LEVEL ? set->levels[VQXEvent_LEVEL] : nullptr;
    // The same rule for slots: with a slotCount equal to the wanted index, the table ends just
    // before that slot. An empty slot is refused as well, since it would be called through a null
    // pointer.
    if (!table || table->slotCount <= VQXEvent_Slot_VQXGetEventType || !table->slots[VQXEvent_Slot_VQXGetEventType]) {
        TB_DOM_CALL(kLocListener, -1);
        return -1;
    }
    uint32_t type = 0;
    auto getType = reinterpret_cast<VQXEvent_VQXGetEventType_SlotW>(table->slots[VQXEvent_Slot_VQXGetEventType]);
    if (TBStatus s = getType(event, &type); s != 0) {
        // The event's own status is kept as the cause in the record, while the registry is told
        // only -1.
        TB_DOM_CALL(kLocListener, s);
        return -1;
    }
    return 0;
}

} // extern "C"
