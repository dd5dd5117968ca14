// Compute handling: the computes of a form document follow its tree. The "compute"
// attributes of a subtree become compute objects of the document's compute system, made
// through the compute manager's "XFDL" engine; a changed attribute replaces them, a
// removed one takes them away; insertions and removals are reported to the compute
// system; a signature's lock takes an element's computes away until it is lifted; and
// transient elements keep the value that the model first met as user data.
#include <cstdint>
#include <string>
#include <vector>

#include "ComputeManager.h"
#include "ComputeManager_impl.h"
#include "Document.h"
#include "DocumentTraversal.h"
#include "Element.h"
#include "Element_impl.h"
#include "Event.h"
#include "Node.h"
#include "TreeWalker.h"
#include "TreeWalker_impl.h"
#include "VQSUserData.h"
#include "compute/compute_system_calls.h"
#include "modulekit/direct_calls.h"
#include "module/model.h"
#include "support/compute_util.h"
#include "support/report.h"
#include "support/typed_values.h"
#include "tamberly/legacy_forms.h"

#define FM_SOURCE u"src/formmodel/compute/computes"

using tb::formmodel::OwnedRef;
using tb::formmodel::OwnedText;
namespace cs = tb::formmodel::compute_system;

namespace {

constexpr int32_t kLocHandleComputes = 3267;
constexpr int32_t kLocRemoveComputes = 3437;
constexpr int32_t kLocNewNode = 4177;
constexpr int32_t kLocRemovedNode = 4178;
constexpr int32_t kLocSingleCompute = 5965;
constexpr int32_t kLocLockHandlers = 5966;
constexpr int32_t kLocTransient = 11632;
constexpr int32_t kLocAddCompute = 117611; // ComputeSystem_AddCompute
constexpr int32_t kLocAddRef = 756;        // VQSObject_AddRef

// What the tree walker shows: elements, then the DOM's built-in XFDL filters.
constexpr uint32_t kShowElements = 0x1u;
constexpr uint32_t kShowComputes = 0x20000u;
constexpr uint32_t kShowUnlockedOnly = 0x400000u;
constexpr uint32_t kShowTransients = 0x1000000u;

// Read flag: no transient records.
constexpr uint32_t kReadNoTransients = 0x8000u;

// Change kinds, numbered as the DOM numbers attribute changes.
constexpr int32_t kModified = 1;
constexpr int32_t kAdded = 2;
constexpr int32_t kRemoved = 3;

constexpr int32_t kFlagsAddCompute = 1;

constexpr const TBWChar *kComputeAttribute = u"compute";
constexpr const TBWChar *kEngineName = u"XFDL";
constexpr const TBWChar *kTransientKey = u"TransientValue";
constexpr const TBWChar *kTraversal = u"com.Tamberly.dom.traversal.DocumentTraversal";

bool running_or_suspended(int32_t state) { return state == TB_COMPUTE_RUNNING || state == TB_COMPUTE_SUSPENDED; }

// The walk's step and the methods asked once per compute, their slots called without the
// call frame where the frame would do nothing else (modulekit/direct_calls.h); a failure is
// recorded as the frame records it.
constexpr tb::modulekit::FrameMethod kGetXFDLAttribute = TB_FRAME_METHOD(Element, GetXFDLAttribute);
constexpr tb::modulekit::FrameMethod kIsTransient = TB_FRAME_METHOD(Element, IsTransient);
constexpr tb::modulekit::FrameMethod kNewCompute = TB_FRAME_METHOD(ComputeManager, NewCompute);
constexpr tb::modulekit::FrameMethod kNextNode = TB_FRAME_METHOD(TreeWalker, NextNode);

int32_t next_node(VQSObject walker, VQSObject *node) {
    return tb::modulekit::call_one_out<TreeWalker_NextNode_SlotW>(kNextNode, walker, &TreeWalker_NextNode, node);
}

int32_t compute_attribute(VQSObject element, TBWChar **text) {
    return tb::modulekit::call_one_out<Element_GetXFDLAttribute_SlotW>(kGetXFDLAttribute, element,
                                                                       &Element_GetXFDLAttributeW, text,
                                                                       kComputeAttribute);
}

int32_t is_transient(VQSObject element, int32_t *transient) {
    return tb::modulekit::call_one_out<Element_IsTransient_SlotW>(kIsTransient, element, &Element_IsTransient,
                                                                  transient);
}

int32_t new_compute(VQSObject manager, const TBWChar *text, VQSObject system, VQSObject element,
                    VQSObject *compute) {
    return tb::modulekit::call_one_out<ComputeManager_NewCompute_SlotW>(
        kNewCompute, manager, &ComputeManager_NewComputeW, compute, kEngineName, text, system, kFlagsAddCompute,
        element, element, static_cast<VQSObject>(nullptr));
}

// The owner document of `node` when `document` is null (held by `owned`).
int32_t document_of(VQSObject node, VQSObject *document, OwnedRef &owned, int32_t location) {
    if (*document) return 0;
    if (int32_t st = Node_GetOwnerDocument(node, owned.out()); st != 0) {
        FM_CALL(location, st);
        return st;
    }
    *document = owned;
    return 0;
}

// The document's record when `globals` is null.
int32_t globals_of(VQSObject document, TBFormGlobals **globals, int32_t location) {
    if (*globals) return 0;
    void *record = nullptr;
    if (int32_t st = FormModel_GetGlobals(document, &record); st != 0 || !record) {
        FM_CALL(location, st);
        return st != 0 ? st : -1;
    }
    *globals = static_cast<TBFormGlobals *>(record);
    return 0;
}

// A tree walker over `root` and its descendants that shows `show`.
int32_t walker_of(VQSObject document, VQSObject root, uint32_t show, OwnedRef &walker, int32_t location) {
    OwnedRef traversal;
    int32_t st = VQSObject_QueryInterfaceW(document, kTraversal, traversal.out());
    if (st == 0) st = DocumentTraversal_CreateIncludedTreeWalker(traversal, root, show, nullptr, -1, walker.out());
    if (st == 0 && !walker) st = -1;
    if (st != 0) FM_CALL(location, st);
    return st;
}

// Whether some element of the subtree of `root` may have a transient record made: the
// document's work "TransientCandidates" names the elements with a transient attribute.
int32_t transient_candidates(VQSObject document, VQSObject root, bool *any) {
    *any = true;
    OwnedRef argument(tb::formmodel::typed_object(root, {FM_SOURCE, kLocHandleComputes}));
    if (!argument) return -1;
    VQSObject arg = argument;
    VQSObject *results = nullptr;
    int32_t count = 0;
    int32_t st = Document_PerformWorkW(document, u"TransientCandidates", &arg, 1, &results, &count);
    if (results) VQSObject_ReleaseRefListW(results, count);
    if (st == 0) *any = count > 0;
    return st;
}

// Whether `root` is an element without element children that has no compute (when
// computes are shown) and is not transient (when transient records are), so that the walk
// would find nothing (*nothing true). A failing look-up gives its status.
int32_t leaf_without_work(VQSObject root, uint32_t show, bool *nothing) {
    *nothing = false;
    uint16_t type = 0;
    if (Node_GetNodeType(root, &type) != 0 || type != 1) return 0;
    OwnedRef child;
    if (int32_t st = Node_GetFirstChildByType(root, 1, child.out()); st != 0) return st;
    if (child) return 0;
    if (show & kShowComputes) {
        OwnedText text;
        if (int32_t st = compute_attribute(root, text.out()); st != 0) return st;
        if (cp_isEmptyW(text.get()) != 0) return 0;
    }
    if (show & kShowTransients) {
        int32_t transient = -1;
        if (int32_t st = is_transient(root, &transient); st != 0) return st;
        if (transient == 0) return 0;
    }
    *nothing = true;
    return 0;
}

} // namespace

int32_t FormModel_HandleComputes(VQSObject root, int32_t kind, VQSObject document, TBFormGlobals *globals) {
    if (!root) {
        FM_INVALID(kLocHandleComputes);
        return -1;
    }
    OwnedRef ownDocument;
    if (int32_t st = document_of(root, &document, ownDocument, kLocHandleComputes); st != 0) return st;
    if (int32_t st = globals_of(document, &globals, kLocHandleComputes); st != 0) return st;

    uint32_t show = globals->computeState == TB_COMPUTE_OFF ? kShowElements
                                                             : kShowElements | kShowComputes | kShowUnlockedOnly;
    if (!(globals->readFlags & kReadNoTransients)) show |= kShowTransients;
    if (show == kShowElements) return 0; // no computes and no transient records
    if (!(show & kShowComputes)) {
        // Transient records alone: none to make when no element of the subtree carries a
        // transient attribute, which the DOM module tells by a read-only scan, without
        // the walk.
        bool any = true;
        if (int32_t st = transient_candidates(document, root, &any); st != 0) {
            FM_CALL(kLocHandleComputes, st);
            return st;
        }
        if (!any) return 0;
    }

    // A new element without element children (an option given its value, say) is the only
    // node the walk could show: when it carries neither a compute nor a transient mark
    // there is nothing to do, and making the walker costs more than asking.
    bool nothing = false;
    if (int32_t st = leaf_without_work(root, show, &nothing); st != 0 || nothing) {
        if (st != 0) FM_CALL(kLocHandleComputes, st);
        return st;
    }

    OwnedRef walker, manager;
    if (int32_t st = walker_of(document, root, show, walker, kLocHandleComputes); st != 0) return st;
    if (show & kShowComputes) {
        int32_t st = ComputeManager_GetSingleton(manager.out());
        if (st == 0 && !manager) st = -1;
        if (st != 0) {
            FM_CALL(kLocHandleComputes, st);
            return st;
        }
    }
    for (;;) {
        OwnedRef node;
        if (int32_t st = next_node(walker, node.out()); st != 0) {
            FM_CALL(kLocHandleComputes, st);
            return st;
        }
        if (!node) break;
        if (show & kShowComputes) {
            OwnedText text;
            int32_t st = compute_attribute(node, text.out());
            if (st == 0 && cp_isEmptyW(text.get()) != 0)
                st = FormModel_HandleSingleCompute(node, kind, document, globals, manager, text.get());
            if (st != 0) {
                FM_CALL(kLocHandleComputes, st);
                return st;
            }
        }
        if (show & kShowTransients) {
            int32_t transient = -1;
            int32_t st = is_transient(node, &transient);
            if (st == 0 && transient == 0) st = FormModel_HandleTransient(node);
            if (st != 0) {
                FM_CALL(kLocHandleComputes, st);
                return st;
            }
        }
    }
    return 0;
}

namespace {

// Where a compute sits, for the record of one that cannot be made: the sids of its page and
// item, then the names of the option's elements ("PAGE1.FULL.value"). The form's root
// element is left out; the walk is bounded.
std::u16string compute_place(VQSObject element) {
    constexpr int kMostLevels = 64;
    std::vector<std::u16string> parts;
    OwnedRef current;
    VQSObject node = element;
    for (int level = 0; node && level < kMostLevels; ++level) {
        OwnedRef parent;
        uint16_t type = 0;
        if (Node_GetParentNode(node, parent.out()) != 0 || !parent || Node_GetNodeType(parent, &type) != 0 ||
            type != 1)
            break; // the root element
        OwnedText sid, name;
        if (Element_GetAttributeW(node, u"sid", sid.out()) == 0 && sid.get() && *sid.get()) parts.emplace_back(sid.get());
        else if (Node_GetLocalNameW(node, name.out()) == 0 && name.get()) parts.emplace_back(name.get());
        current = std::move(parent);
        node = current;
    }
    std::u16string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += u'.';
        out += *it;
    }
    return out;
}

} // namespace

int32_t FormModel_HandleSingleCompute(VQSObject element, int32_t kind, VQSObject document, TBFormGlobals *globals,
                                      VQSObject computeManager, const TBWChar *text) {
    if (!element) {
        FM_INVALID(kLocSingleCompute);
        return -1;
    }
    OwnedRef ownDocument, ownManager;
    if (int32_t st = document_of(element, &document, ownDocument, kLocSingleCompute); st != 0) return st;
    if (int32_t st = globals_of(document, &globals, kLocSingleCompute); st != 0) return st;
    const int32_t state = globals->computeState;
    if (state == TB_COMPUTE_OFF) return 0;
    VQSObject system = globals->computeSystem;

    if (!computeManager) {
        int32_t st = ComputeManager_GetSingleton(ownManager.out());
        if (st == 0 && !ownManager) st = -1;
        if (st != 0) {
            FM_CALL(kLocSingleCompute, st);
            return st;
        }
        computeManager = ownManager;
    }
    if (kind == kModified || kind == kRemoved) {
        if (int32_t st = cs::remove_all_computes(system, element, 0); st != 0) {
            FM_CALL(kLocSingleCompute, st);
            return st;
        }
    }
    if (kind != kModified && kind != kAdded) return 0;
    // A compute made without a compute system would belong to nobody and never run.
    if (!system) {
        FM_INVALID(kLocAddCompute);
        FM_CALL(kLocSingleCompute, -1);
        return -1;
    }
    OwnedText ownText;
    if (!text) {
        if (int32_t st = compute_attribute(element, ownText.out()); st != 0) {
            FM_CALL(kLocSingleCompute, st);
            return st;
        }
        text = ownText.get();
    }
    OwnedRef compute;
    if (int32_t st = new_compute(computeManager, text, system, element, compute.out()); st != 0) {
        // The record names the compute's item and option: the compute's own parser knows
        // only its text.
        const std::u16string place = compute_place(element);
        FM_REPORT(TB_ERRKIND_CALL, st, kLocSingleCompute, TB_MSG_CALL_FAILED, place.empty() ? nullptr : place.c_str());
        return st;
    }
    if (compute && running_or_suspended(state)) {
        if (int32_t st = cs::execute_compute(system, compute); st != 0) {
            FM_CALL(kLocSingleCompute, st);
            return st;
        }
    }
    return 0;
}

namespace {

// Tells the document's compute system that `node` came or went (`kind`), when the
// document's compute state is one `active` accepts.
int32_t node_event(VQSObject node, VQSObject document, TBFormGlobals *globals, int32_t kind, bool (*active)(int32_t),
                   int32_t location) {
    if (!node) {
        FM_INVALID(location);
        return -1;
    }
    OwnedRef ownDocument;
    if (int32_t st = document_of(node, &document, ownDocument, location); st != 0) return st;
    if (int32_t st = globals_of(document, &globals, location); st != 0) return st;
    if (!active(globals->computeState)) return 0;
    if (int32_t st = cs::event(globals->computeSystem, kind, node); st != 0) {
        FM_CALL(location, st);
        return st;
    }
    return 0;
}

bool not_off(int32_t state) { return state != TB_COMPUTE_OFF; }

} // namespace

int32_t FormModel_HandleNewNodeForComputes(VQSObject node, VQSObject document, TBFormGlobals *globals) {
    return node_event(node, document, globals, cs::kEventInserted, &running_or_suspended, kLocNewNode);
}

int32_t FormModel_HandleRemovedNodeForComputes(VQSObject node, VQSObject document, TBFormGlobals *globals) {
    return node_event(node, document, globals, cs::kEventRemoved, &not_off, kLocRemovedNode);
}

int32_t FormModel_HandleTransient(VQSObject element) {
    if (!element) {
        FM_INVALID(kLocTransient);
        return -1;
    }
    OwnedRef record;
    if (int32_t st = Node_GetUserDataW(element, kTransientKey, record.out()); st != 0) {
        FM_CALL(kLocTransient, 0);
        return -1;
    }
    if (record) return 0; // the value met first stays
    record.reset(tb::formmodel::new_typed_value());
    if (!record) {
        FM_CALL(kLocTransient, 0);
        return -1;
    }
    OwnedText value;
    int32_t st = Element_GetXFDLValueW(element, value.out());
    if (st == 0) st = VQUDSetStringW(record, value.get());
    if (st == 0) st = Node_SetUserDataW(element, kTransientKey, record, nullptr);
    if (st != 0) {
        FM_CALL(kLocTransient, st);
        return st;
    }
    return 0;
}

int32_t FormModel_RemoveComputes(VQSObject root, VQSObject document, TBFormGlobals *globals) {
    if (!root) {
        FM_INVALID(kLocRemoveComputes);
        return -1;
    }
    OwnedRef ownDocument;
    if (int32_t st = document_of(root, &document, ownDocument, kLocRemoveComputes); st != 0) return st;
    if (int32_t st = globals_of(document, &globals, kLocRemoveComputes); st != 0) return st;
    if (globals->computeState == TB_COMPUTE_OFF) return 0;
    if (!globals->computeSystem) {
        FM_INVALID(kLocAddRef);
        FM_CALL(kLocRemoveComputes, -1);
        return -1;
    }
    // The compute system stays alive for the walk, whatever its handlers do meanwhile.
    if (int32_t st = VQSObject_AddRef(globals->computeSystem); st != 0) {
        FM_CALL(kLocRemoveComputes, st);
        return st;
    }
    OwnedRef system(globals->computeSystem), walker;
    if (int32_t st = walker_of(document, root, kShowElements | kShowComputes, walker, kLocRemoveComputes); st != 0)
        return st;
    for (;;) {
        OwnedRef node;
        if (int32_t st = next_node(walker, node.out()); st != 0) {
            FM_CALL(kLocRemoveComputes, st);
            return st;
        }
        if (!node) break;
        if (int32_t st = cs::remove_all_computes(system, node, 0); st != 0) {
            FM_CALL(kLocRemoveComputes, st);
            return st;
        }
    }
    return 0;
}

namespace {

// The lock handlers: the event's target loses (kind 3) or regains (kind 2) its computes.
TBStatus handle_lock_change(VQSObject listener, VQSObject event, int32_t kind) {
    if (!listener || !event) {
        FM_INVALID(kLocLockHandlers);
        return -1;
    }
    OwnedRef element;
    int32_t st = Event_GetTargetNode(event, element.out());
    if (st == 0 && !element) st = -1;
    if (st == 0) st = FormModel_HandleSingleCompute(element, kind, nullptr, nullptr, nullptr, nullptr);
    if (st != 0) {
        FM_CALL(kLocLockHandlers, st);
        return st;
    }
    return 0;
}

} // namespace

TBStatus FormModel_HandleComputeNodeLocked(VQSObject listener, VQSObject event) {
    return handle_lock_change(listener, event, kRemoved);
}

TBStatus FormModel_HandleComputeNodeUnlocked(VQSObject listener, VQSObject event) {
    return handle_lock_change(listener, event, kAdded);
}
