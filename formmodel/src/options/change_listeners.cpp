// The model change listeners: every insertion, removal, attribute change and value change
// of a form document reaches these handlers inside the DOM operation that made it, and
// they keep the controlled options, check records, computes, version, encodings, signature
// state and the document's change lists in step.
#define FM_SOURCE u"src/formmodel/options/change_listeners"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "ComputeSystem.h"
#include "ComputeSystem_impl.h"
#include "Document.h"
#include "Attr.h"
#include "Element.h"
#include "Event.h"
#include "MutationAfterEvent.h"
#include "MutationEvent.h"
#include "Node.h"
#include "UserDataHandler.h"
#include "VQSUserData.h"
#include "VQSUserData_impl.h"
#include "modulekit/classes.h"
#include "modulekit/direct_calls.h"
#include "options/options_internal.h"
#include "support/options_util.h"
#include "support/report.h"
#include "support/typed_values.h"
#include "tamberly/cp_string.h"
#include "internal/document_work_once.h"
#include "tamberly/debuglog.h"
#include "tamberly/format_tree.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"

using namespace tb::formmodel::options;

int32_t ChangeListUserDataHandler_handle(VQSObject handler, int16_t operation, const TBWChar *key, VQSObject data,
                                         VQSObject source, VQSObject destination);

namespace {

constexpr int32_t kLocInsertedAtRoot = 6924;
constexpr int32_t kLocInsertedNodes = 3225;
constexpr int32_t kLocRemovedNodes = 3952;
constexpr int32_t kLocComputeChanges = 3226;
constexpr int32_t kLocDataChanges = 3227;
constexpr int32_t kLocRemoveFromLists = 4176;
constexpr int32_t kModelOrder = 10100;
constexpr uint32_t kNoChangeLists = 0x100;

constexpr const char16_t *kChangeListKey = u"0-20";
constexpr const char16_t *kFormatChangeListKey = u"0-10";

std::u16string local_name(VQSObject node) {
    Text name;
    if (node) Node_GetLocalNameW(node, name.out());
    return name.str();
}

// The event's target with its XFDL type (0 for a node that is no element).
TBStatus target_of(VQSObject event, Held *target, uint32_t *type, int32_t location) {
    *type = 0;
    TBStatus st = Event_GetTargetNode(event, target->out());
    if (st == 0 && !*target) st = -1;
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    uint16_t nodeType = 0;
    if ((st = Node_GetNodeType(*target, &nodeType)) == 0 && nodeType == 1) st = Element_GetXFDLType(*target, type);
    if (st != 0) FM_CALL(location, st);
    return st;
}

// The element's document and the document's globals; a failure is recorded at `location`.
TBStatus context_of(VQSObject element, Held *document, TBFormGlobals **globals, int32_t location) {
    TBStatus st = document_of(element, document->out(), location);
    if (st == 0) st = globals_of(*document, globals, location);
    if (st != 0) FM_CALL(location, st);
    return st;
}

// ---- change lists ----

// The module's one handler of the change lists' user data, made on first use in each start
// of the system: the handler ends with the start, so the module forgets it then.
std::mutex g_handlerLock;
VQSObject g_changeListHandler = nullptr;
void forget_change_list_handler() {
    std::lock_guard<std::mutex> hold(g_handlerLock);
    g_changeListHandler = nullptr;
}

TBStatus change_list_handler(VQSObject *out) {
    std::lock_guard<std::mutex> hold(g_handlerLock);
    if (!g_changeListHandler) {
        VQSObject handler =
            VQSObject_AllocateObjectW(u"com.Tamberly.dom.UserDataHandler", 0x01000300u, static_cast<int16_t>(-1), 0);
        if (!handler) return -1;
        TBStatus st = UserDataHandler_SetObjectProcW(handler, reinterpret_cast<VQSProc>(&ChangeListUserDataHandler_handle),
                                                     115811);
        if (st != 0) {
            release(handler);
            return st;
        }
        tb::modulekit::on_object_system_end(&forget_change_list_handler);
        g_changeListHandler = handler;
    }
    *out = g_changeListHandler;
    return 0;
}

// The document's change list, made (empty, holding its nodes without references) when
// missing; a new reference.
TBStatus change_list(VQSObject document, VQSObject *out, int32_t location) {
    *out = nullptr;
    TBStatus st = node_user_data(document, kChangeListKey, out);
    if (st != 0 || *out) {
        if (st != 0) FM_CALL(location, st);
        return st;
    }
    VQSObject handler = nullptr;
    if ((st = change_list_handler(&handler)) != 0) {
        FM_CALL(location, st);
        return st;
    }
    Held list(tb::formmodel::new_typed_value());
    if (!list) {
        FM_CALL(location, -1);
        return -1;
    }
    st = VQUDSetObjectList(list, nullptr, 0);
    if (st == 0) st = VQUDSetFreeValueFlag(list, -1);
    if (st == 0) st = set_node_user_data(document, kChangeListKey, list, handler);
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    *out = list.release();
    return 0;
}

// A change list's addition and removal, their slots called without the call frame where
// the frame would do nothing else (modulekit/direct_calls.h): a method replaced on the list
// or its class runs as before, and a failure is recorded as the frame records it. Each
// listed option is added once and taken out once, so the frame's tests and presets came
// twice for every watch.
TBStatus add_to_list(VQSObject list, VQSObject node, int16_t *added) {
    static constexpr tb::modulekit::FrameMethod kAdd = TB_FRAME_METHOD(VQSUserData, VQUDAddToObjectList);
    auto slot = tb::modulekit::plain_slot<VQSUserData_VQUDAddToObjectList_SlotW>(list, kAdd);
    if (!slot) return VQUDAddToObjectList(list, node, -1, -1, added);
    *added = -1;
    TBStatus st = slot(list, node, -1, -1, added);
    return st == 0 ? 0 : tb::modulekit::failed_as_frame(kAdd, st);
}

TBStatus remove_from_list(VQSObject list, VQSObject node) {
    static constexpr tb::modulekit::FrameMethod kRemove = TB_FRAME_METHOD(VQSUserData, VQUDRemoveFromObjectList);
    auto slot = tb::modulekit::plain_slot<VQSUserData_VQUDRemoveFromObjectList_SlotW>(list, kRemove);
    if (!slot) return VQUDRemoveFromObjectList(list, node, -1);
    TBStatus st = slot(list, node, -1);
    return st == 0 ? 0 : tb::modulekit::failed_as_frame(kRemove, st);
}

// The watch objects of listed nodes the DOM module does not watch (watch_listed_node): a
// typed value stored on the node under the list's watch key; when the node's store lets go
// of it (the node's wrapper ends, with or without a deletion notice), its deletion listener
// takes the node out of the list. The watched node
// and the list lie in the watch's own extra area (the caller's room after the object's
// level words), so that neither making a watch nor its end needs a table, a lock or an
// allocation of its own. A watch given up before it was stored holds no list.
struct Watch {
    VQSObject node; // no reference
    VQSObject list; // one reference, or none
};
constexpr int32_t kWatchRoom = static_cast<int32_t>(sizeof(Watch));

Watch *watch_record(VQSObject watch) {
    return reinterpret_cast<Watch *>(&watch->levelWords[watch->vepv->levelCount]);
}

int16_t watch_ended(VQSObject watch) {
    Watch *w = watch_record(watch);
    VQSObject list = w->list;
    if (!list) return 0;
    w->list = nullptr;
    remove_from_list(list, w->node);
    release(list);
    return 0;
}

// A new typed value for a watch, with the room of its record.
VQSObject new_watch_value() { return tb::formmodel::new_typed_value(kWatchRoom); }

// The watch key of a list: a fixed prefix and the list's address in lower-case
// hexadecimal without leading zeros. Written into the caller's buffer: nothing is kept
// between calls, and nothing is allocated for each watch.
struct WatchKey {
    static constexpr char16_t kPrefix[] = u"com.Tamberly.formmodel.Listed.";
    static constexpr size_t kPrefixLength = std::size(kPrefix) - 1;
    char16_t text[kPrefixLength + 2 * sizeof(uintptr_t) + 1];

    explicit WatchKey(VQSObject list) {
        std::copy(kPrefix, kPrefix + kPrefixLength, text);
        char16_t digits[2 * sizeof(uintptr_t)];
        size_t n = 0;
        uintptr_t address = reinterpret_cast<uintptr_t>(list);
        do {
            digits[n++] = u"0123456789abcdef"[address & 0xFu];
            address >>= 4;
        } while (address != 0);
        char16_t *out = text + kPrefixLength;
        while (n != 0) *out++ = digits[--n];
        *out = 0;
    }
    const char16_t *c_str() const { return text; }
};

// Adds an option to the document's change list once.
TBStatus list_change(VQSObject element, VQSObject document) {
    Held list;
    TBStatus st = change_list(document, list.out(), kLocDataChanges);
    if (st != 0) return st;
    int16_t added = -1;
    st = add_to_list(list, element, &added);
    if (st != 0) {
        FM_CALL(kLocDataChanges, st);
        return st;
    }
    if (added != 0) return 0;
    // The list holds its nodes without a reference.
    release(element);
    if ((st = tb::formmodel::watch_listed_node(element, list)) != 0) {
        remove_from_list(list, element);
        FM_CALL(kLocDataChanges, st);
    }
    return st;
}

// ComputeSystem_Event, its slot called without the call frame where the frame would do
// nothing else (modulekit/direct_calls.h); a failure recorded as the frame records it.
TBStatus compute_system_event(VQSObject system, int32_t type, VQSObject node) {
    static constexpr tb::modulekit::FrameMethod kEvent = TB_FRAME_METHOD(ComputeSystem, Event);
    auto slot = tb::modulekit::plain_slot<ComputeSystem_Event_SlotW>(system, kEvent);
    if (!slot) return ComputeSystem_Event(system, type, node);
    TBStatus st = slot(system, type, node);
    return st == 0 ? 0 : tb::modulekit::failed_as_frame(kEvent, st);
}

TBStatus tell_compute_system(TBFormGlobals *globals, int32_t type, VQSObject node, int32_t location) {
    if (globals->computeState == TB_COMPUTE_OFF) return 0;
    if (!globals->computeSystem) {
        FM_INVALID(location);
        return -1;
    }
    TBStatus st = compute_system_event(globals->computeSystem, type, node);
    if (st != 0) FM_CALL(location, st);
    return st;
}

} // namespace

int32_t FormModel_WatchListedNode(VQSObject node, VQSObject list) {
    if (!node || !list) {
        FM_INVALID(kLocDataChanges);
        return -1;
    }
    const WatchKey key(list);
    Held present;
    TBStatus st = node_user_data(node, key.c_str(), present.out());
    if (st != 0) return st;
    if (present) return 0;
    Held watch(new_watch_value());
    if (!watch) return -1;
    if ((st = VQSObject_AddRef(list)) != 0) return st;
    Watch *record = watch_record(watch);
    *record = Watch{node, list};
    st = VQSObject_RegisterDeleteListenerW(watch, &watch_ended, 0, 0);
    if (st == 0) st = set_node_user_data(node, key.c_str(), watch, nullptr);
    if (st != 0 && record->list) {
        // Given up: its end, now or whenever a store lets go of it, leaves the list alone.
        record->list = nullptr;
        release(list);
    }
    return st;
}

namespace {
// The DOM module's reading and watching of format values and of wrappers' ends, asked once
// per process (internal/document_work_once.h).
tb::DocumentWorkOnce g_valueCalls{u"FormatValueRead"};
} // namespace

const TBFormatValueCalls *tb::formmodel::format_value_calls(VQSObject node) {
    return reinterpret_cast<const TBFormatValueCalls *>(g_valueCalls.answer(node));
}

const TBFormatValueCalls *tb::formmodel::known_format_value_calls() {
    return reinterpret_cast<const TBFormatValueCalls *>(g_valueCalls.known());
}

namespace {

// The end of a listed node's wrapper: the node leaves its change list, and the watch's
// reference on the list goes.
void listed_node_ended(VQSObject node, void *context) {
    auto list = static_cast<VQSObject>(context);
    // A node no longer listed is not found, which is no failure; the list's own failure
    // has its records, and the wrapper's end goes on regardless.
    VQUDRemoveFromObjectList(list, node, -1);
    VQSObject_ReleaseRef(list);
}

} // namespace

// The DOM module keeps the watch in the node's record, without an object of its own (every
// option a copy's computes change is listed, and every formatted item of a read form by its
// first check); elsewhere, or for a second list, the node carries a watch object of its own
// under the list's key. The watch holds one reference on the list until the node's wrapper
// ends.
int32_t tb::formmodel::watch_listed_node(VQSObject node, VQSObject list) {
    if (const TBFormatValueCalls *calls = format_value_calls(node)) {
        if (int32_t st = VQSObject_AddRef(list); st != 0) return st;
        const int32_t kept = calls->watch_end(node, &listed_node_ended, list);
        if (kept != 1) VQSObject_ReleaseRef(list);
        if (kept == 1 || kept == 2) return 0;
        if (kept == -1) return -1;
    }
    return FormModel_WatchListedNode(node, list);
}

int32_t ChangeListUserDataHandler_handle(VQSObject, int16_t, const TBWChar *, VQSObject, VQSObject, VQSObject) {
    // The document's store gives back its own reference on the list when the document
    // goes; the list is not released here a second time.
    return 0;
}

namespace tb::formmodel::options {

namespace {

// The removed node and every element below it (the lists hold options, cells and items,
// all elements), in document order, each once, until `each` fails: a walk down the removed
// subtree by its elements' links, so that a removal costs what it removes, whatever the
// lists hold. The removed subtree is out of the document, so nothing but it lies below it.
template <class Each> TBStatus each_removed_element(VQSObject removed, Each &&each) {
    if (TBStatus st = each(removed); st != 0) return st;
    Held at;
    if (TBStatus st = Node_GetFirstChildByType(removed, 1, at.out()); st != 0) return st;
    while (at) {
        if (TBStatus st = each(at.get()); st != 0) return st;
        Held next;
        if (TBStatus st = Node_GetFirstChildByType(at, 1, next.out()); st != 0) return st;
        // No child: the next sibling of the node or of the nearest node above it that has
        // one, below the removed node.
        while (!next) {
            if (TBStatus st = Node_GetNextSiblingByType(at, 1, next.out()); st != 0) return st;
            if (next) break;
            Held up;
            if (TBStatus st = Node_GetParentNode(at, up.out()); st != 0) return st;
            int32_t same = -1;
            if (!up || up.get() == removed) return 0;
            if (TBStatus st = Node_IsSameNode(up, removed, &same); st != 0) return st;
            if (same == 0) return 0;
            at = std::move(up);
        }
        at = std::move(next);
    }
    return 0;
}

} // namespace

TBStatus FormModelListener_RemoveNodesFromChangeLists(VQSObject removed, VQSObject document) {
    if (!removed || !document) {
        FM_INVALID(kLocRemoveFromLists);
        return -1;
    }
    Held lists[2];
    const char16_t *keys[2] = {kChangeListKey, kFormatChangeListKey};
    for (size_t i = 0; i < 2; ++i)
        if (TBStatus st = node_user_data(document, keys[i], lists[i].out()); st != 0) {
            FM_CALL(kLocRemoveFromLists, st);
            return st;
        }
    if (!lists[0] && !lists[1]) return 0;
    // A node that is not listed is not found, which is no failure.
    TBStatus st = each_removed_element(removed, [&](VQSObject node) -> TBStatus {
        for (Held &list : lists)
            if (list)
                if (TBStatus failed = remove_from_list(list, node); failed != 0) return failed;
        return 0;
    });
    if (st != 0) FM_CALL(kLocRemoveFromLists, st);
    return st;
}

} // namespace tb::formmodel::options

TBStatus FormModelListener_HandleElementInsertedAtRoot(VQSObject, VQSObject event) {
    Held target;
    uint32_t type = 0;
    TBStatus st = target_of(event, &target, &type, kLocInsertedAtRoot);
    if (st != 0) return st;
    Held document, root;
    if ((st = Node_GetOwnerDocument(target, document.out())) == 0 && document)
        st = Document_GetDocumentElement(document, root.out());
    if (st == 0 && root && root.o == target.o) st = ObjectModelManager_RegisterListeners(root, document, nullptr, 0);
    if (st != 0) FM_CALL(kLocInsertedAtRoot, st);
    return st;
}

TBStatus FormModelListener_HandleInsertedNodes(VQSObject, VQSObject event) {
    constexpr int32_t kLoc = kLocInsertedNodes;
    Held element;
    uint32_t type = 0;
    TBStatus st = target_of(event, &element, &type, kLoc);
    if (st != 0) return st;
    if (type == 0) return 0;
    Held document;
    TBFormGlobals *globals = nullptr;
    if ((st = context_of(element, &document, &globals, kLoc)) != 0) return st;
    switch (type) {
    case 1:
        st = FormModel_CreateFormatRecords(element, 1, document, globals);
        break;
    case 2:
        st = FormModel_CreatePageControlledObjects(element, 2, document, globals);
        if (st == 0) st = FormModel_CreateFormatRecords(element, 2, document, globals);
        break;
    case 3:
        st = FormModel_CreateItemControlledObjects(element, 3, document, globals);
        if (st == 0) st = FormModel_CreateFormatRecords(element, 3, document, globals);
        break;
    case 4: {
        const std::u16string name = local_name(element);
        if (name == u"format") {
            st = FormModel_CreateFormatRecords(element, 4, document, globals);
        } else if (name == u"version" && is_form_version_option(element)) {
            st = FormModel_RegisterListener(element, xfdl60(), u"DOMXFDLValueChanged",
                                            reinterpret_cast<VQSProc>(&FormModelListener_HandleVersionChanges),
                                            kModelOrder, 0, nullptr, nullptr);
            Text value;
            if (st == 0) st = Element_GetXFDLValueW(element, value.out());
            if (st == 0 && !value.empty()) {
                uint32_t current = 0;
                Text currentText;
                st = Node_GetXFDLVersion(element, &current);
                if (st == 0) st = ZUConvertVersionNumberToStringW(current, currentText.out());
                if (st == 0) st = FormModelListener_ApplyVersionChange(element, value.p, currentText.p);
            }
        }
        break;
    }
    default:
        break;
    }
    if (st == 0) st = FormModel_HandleComputes(element, 2, document, globals);
    if (st == 0) st = FormModel_HandleNewNodeForComputes(element, document, globals);
    if (st == 0) st = FormModelListener_UpdateSignatureState(element, document, 2, globals);
    if (st != 0) FM_CALL(kLoc, st);
    return st;
}

TBStatus FormModelListener_HandleRemovedNodesAfterRemoval(VQSObject, VQSObject event) {
    constexpr int32_t kLoc = kLocRemovedNodes;
    Held element;
    uint32_t type = 0;
    TBStatus st = target_of(event, &element, &type, kLoc);
    if (st != 0) return st;
    if (type == 0) return 0;
    Held document;
    TBFormGlobals *globals = nullptr;
    if ((st = context_of(element, &document, &globals, kLoc)) != 0) return st;
    if (type == 2 || type == 3) {
        Held parent;
        st = MutationAfterEvent_GetParent(event, parent.out());
        if (st == 0 && type == 2)
            st = FormModel_RemovePageControlledObjects(element, 2, parent, document, globals);
        else if (st == 0)
            st = FormModel_RemoveItemControlledObjects(element, 3, parent, document, globals);
    }
    if (st == 0) st = FormModel_HandleRemovedNodeForComputes(element, document, globals);
    if (st == 0) st = FormModelListener_UpdateSignatureState(element, document, 3, globals);
    if (st == 0 && !(globals->readFlags & kNoChangeLists))
        st = FormModelListener_RemoveNodesFromChangeLists(element, document);
    if (st != 0) FM_CALL(kLoc, st);
    return st;
}

TBStatus FormModelListener_HandleComputeChanges(VQSObject, VQSObject event) {
    constexpr int32_t kLoc = kLocComputeChanges;
    ActualOnDebugStringfW(u"FORMMODELListener_HandleComputeChanges");
    Held element, attribute;
    uint32_t type = 0;
    TBStatus st = target_of(event, &element, &type, kLoc);
    if (st != 0) return st;
    if (type == 0) return 0;
    uint16_t change = 0;
    if ((st = MutationEvent_GetAttrChange(event, &change)) == 0)
        st = MutationEvent_GetRelatedNode(event, attribute.out());
    if (st == 0 && !attribute) st = -1;
    if (st != 0) {
        FM_CALL(kLoc, st);
        return st;
    }
    int32_t inXfdl = -1;
    if ((st = Node_IsInXFDLNamespace(attribute, &inXfdl)) != 0) {
        FM_CALL(kLoc, st);
        return st;
    }
    if (inXfdl != 0) return 0;
    const std::u16string name = local_name(attribute);
    if (name == u"compute") st = FormModel_HandleSingleCompute(element, change, nullptr, nullptr, nullptr, nullptr);
    else if (name == u"encoding" && change == 1 && type == 4)
        st = FormModelListener_HandleEncodingChanges(element, event);
    if (st != 0) FM_CALL(kLoc, st);
    return st;
}

namespace {

// A changed value of an option or a cell: listed, told to the compute system, and the
// signatures' state brought up to date.
TBStatus data_changed(VQSObject element, VQSObject document, TBFormGlobals *globals) {
    constexpr int32_t kLoc = kLocDataChanges;
    TBStatus st = 0;
    if (!(globals->readFlags & kNoChangeLists)) st = list_change(element, document);
    if (st == 0) st = tell_compute_system(globals, 1, element, kLoc);
    if (st == 0) st = FormModelListener_UpdateSignatureState(element, document, 1, globals);
    if (st != 0) FM_CALL(kLoc, st);
    return st;
}

} // namespace

TBStatus FormModelListener_DataChanged(VQSObject listener, VQSObject element, VQSObject document, uint32_t type) {
    if (type != 4 && type != 5) return 0;
    // The record the listener was registered with, else the one the document's user data holds.
    TBFormGlobals *globals = value_listener_record(listener, document);
    if (!globals) {
        TBStatus st = globals_of(document, &globals, kLocDataChanges);
        if (st != 0) {
            FM_CALL(kLocDataChanges, st);
            return st;
        }
    }
    return data_changed(element, document, globals);
}

TBStatus FormModelListener_HandleDataChanges(VQSObject, VQSObject event) {
    constexpr int32_t kLoc = kLocDataChanges;
    Held element;
    uint32_t type = 0;
    TBStatus st = target_of(event, &element, &type, kLoc);
    if (st != 0) return st;
    if (type != 4 && type != 5) return 0;
    Held document;
    TBFormGlobals *globals = nullptr;
    if ((st = context_of(element, &document, &globals, kLoc)) != 0) return st;
    return data_changed(element, document, globals);
}
