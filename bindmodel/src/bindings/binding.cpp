// XFDL60Binding: one `bind` element of a form's data model. It ties an option of a form
// item to a node of an XML instance and keeps both in step: a text change of the option
// is converted and written into the instance node, a text change of the instance node is
// converted and written into the option, and the option takes the instance value when it
// comes into the document. Two node trackers follow the two nodes; a depth count stops a
// ring of bindings that keep triggering each other.
#include "bindings/binding.h"

#include <cstddef>
#include <string>
#include <vector>

#include "Attr.h"
#include "BindModel.h"
#include "Binding_impl.h"
#include "ComputeSystem.h"
#include "Container.h"
#include "Document.h"
#include "Element.h"
#include "Instances.h"
#include "Node.h"
#include "NodeFactory.h"
#include "NodeList.h"
#include "NodeTracker_impl.h"
#include "OMNode.h"
#include "ObjectModelManager.h"
#include "PropertyManager.h"
#include "PropertyMonitor.h"
#include "bindings/bound_index.h"
#include "bindings/convert.h"
#include "bindings/held.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#include "support/node_factory.h"

#define BM_SOURCE u"src/bindmodel/bindings/XFDL60Binding"
#include "support/property_update.h"
#include "support/report.h"

namespace tb::bindmodel::bindings {
namespace {

enum : int32_t {
    kLocGetInstance = 3481,
    kLocGetBoundOption = 3482,
    kLocSetBoundOption = 3483,
    kLocGetRef = 3659,
    kLocSetRef = 3660,
    kLocGetRefInstance = 3488,
    kLocSetRefInstance = 3489,
    kLocIsEnabled = 3490,
    kLocGetBoundOptionNode = 3491,
    kLocGetRefNode = 3492,
    kLocRebuild = 3655,
    kLocGetAssociatedNode = 6599,
    kLocOnDestruction = 3480,
    kLocRegister = 3478,
    kLocStartup = 3656,
    kLocVerifyBound = 3708,
    kLocBoundAttached = 3709,
    kLocBoundTextChanged = 3657,
    kLocInstanceTextChanged = 3658,
    kLocPropertyUpdated = 4236,
    // Methods named when the object they are called on is missing.
    kLocOwnerDocument = 114444,
    kLocTrackerNode = 121211,
    kLocNodeType = 114420,
    kLocCreateTracker = 115113,
    kLocGetInstances = 120414,
    kLocListItem = 114611,
    kLocForceUpdate = 121611,
    kLocInstancesGetTracker = 120914,
};

enum : int32_t { kMsgArrayElement = 3710, kMsgSameOption = 3712 };

constexpr int16_t kElementNode = 1;
constexpr int16_t kAttributeNode = 2;
constexpr int16_t kTextNode = 3;
constexpr int16_t kCDataNode = 4;
constexpr uint32_t kElementReference = 0x70000u;
constexpr uint32_t kCreateOption = 0x1u;
constexpr uint32_t kTrackAttachAndText = 9;
constexpr int32_t kUserDataNotCounted = -1;
constexpr const char16_t *kScheme = u"XFDL";
constexpr const char16_t *kXFDLBase = u"" TB_NAMESPACE_BASE_URI "/XFDL/";
constexpr const char16_t *kBindModelInterface = u"com.Tamberly.bindmodel.BindModel";
constexpr const char16_t *kBindingsList = u"Bindings";

int32_t g_dataToken = 0;
modulekit::ClassGuard g_guard;

// ---- small steps ----

int32_t failed(int32_t location, int32_t status) {
    BM_CALL(location, status);
    return status != 0 ? status : -1;
}

int32_t missing(int32_t callee, int32_t location) {
    BM_INVALID(callee);
    BM_CALL(location, -1);
    return -1;
}

int32_t lock_read(VQSObject o) { return VQSObject_LockForRead(o, VQS_TIMEOUT_DEFAULT); }
int32_t lock_write(VQSObject o) { return VQSObject_LockForWrite(o, VQS_TIMEOUT_DEFAULT); }

bool same_text(const TBWChar *a, const TBWChar *b) {
    if (!a || !b) return a == b;
    return cp_strcmpW(a, b) == 0;
}

// The form-model record of the document a node belongs to (null when the document has
// none, as a document not read through the object model).
int32_t globals_of(VQSObject node, TBFormGlobals **out, int32_t location) {
    *out = nullptr;
    Ref document;
    if (int32_t st = Node_GetOwnerDocument(node, document.out()); st != 0) return failed(location, st);
    if (!document) return missing(kLocOwnerDocument, location);
    void *g = nullptr;
    if (int32_t st = FormModel_GetGlobals(document, &g); st != 0) return failed(location, st);
    *out = static_cast<TBFormGlobals *>(g);
    return 0;
}

bool propagation_off(const TBFormGlobals *g) { return g && (g->readFlags & kReadFlagNoBindings); }

// The document's computes held off for the length of one write: the compute system's
// "active" option set to "off" when it was "on", and set back to "on" afterwards.
class ComputesPaused {
  public:
    ComputesPaused(const TBFormGlobals *g, int32_t location) : location_(location) {
        system_ = g ? g->computeSystem : nullptr;
        if (!system_) return;
        Text active;
        if (int32_t st = ComputeSystem_GetOptionW(system_, u"active", active.out()); st != 0) {
            status_ = failed(location_, st);
            return;
        }
        if (!same_text(active.get(), u"on")) return;
        if (int32_t st = ComputeSystem_SetOptionW(system_, u"active", u"off"); st != 0) {
            status_ = failed(location_, st);
            return;
        }
        paused_ = true;
    }
    ComputesPaused(const ComputesPaused &) = delete;
    ComputesPaused &operator=(const ComputesPaused &) = delete;
    ~ComputesPaused() {
        if (paused_)
            if (int32_t st = ComputeSystem_SetOptionW(system_, u"active", u"on"); st != 0) BM_CALL(location_, st);
    }
    int32_t status() const { return status_; }

  private:
    VQSObject system_ = nullptr;
    int32_t location_;
    int32_t status_ = 0;
    bool paused_ = false;
};

// One write through the binding counted for the loop guard: the depth goes up for the
// write and down afterwards, and the guard is lifted once no write is in progress.
class CountedWrite {
  public:
    explicit CountedWrite(BindingRecord *rec) : rec_(rec) { ++rec_->depth; }
    CountedWrite(const CountedWrite &) = delete;
    CountedWrite &operator=(const CountedWrite &) = delete;
    ~CountedWrite() {
        if (--rec_->depth == 0) rec_->suppressed = 0;
    }

  private:
    BindingRecord *rec_;
};

// The node a tracker follows now (null for no tracker or no node).
int32_t tracked_node(VQSObject tracker, VQSObject *node, int32_t location) {
    *node = nullptr;
    if (!tracker) return 0;
    if (int32_t st = NodeTracker_GetDOMNode(tracker, node); st != 0) return failed(location, st);
    return 0;
}

// The text of an element (its XFDL value) or attribute; other nodes fail.
int32_t node_text(VQSObject node, TBWChar **text, int32_t location) {
    *text = nullptr;
    uint16_t type = 0;
    if (int32_t st = Node_GetNodeType(node, &type); st != 0) return failed(location, st);
    int32_t st = 0;
    if (type == kAttributeNode) st = Attr_GetValueW(node, text);
    else if (type == kElementNode) st = Element_GetXFDLValueW(node, text);
    else return failed(location, 0);
    return st != 0 ? failed(location, st) : 0;
}

// The text of an instance node as a binding reads it. An attribute gives its value, an
// element its text children, as its XFDL value does; but where that value stops at an
// element child, an element that holds text (a text child other than white space) keeps
// its text: "text<x/>" is "text". Element-only content has no text.
int32_t instance_text(VQSObject node, TBWChar **text, int32_t location) {
    if (int32_t st = node_text(node, text, location); st != 0 || *text) return st;
    std::u16string joined;
    bool elementChild = false, holdsText = false;
    Ref child;
    if (int32_t st = Node_GetFirstChild(node, child.out()); st != 0) return failed(location, st);
    while (child) {
        uint16_t type = 0;
        if (int32_t st = Node_GetNodeType(child, &type); st != 0) return failed(location, st);
        if (type == kElementNode) {
            elementChild = true;
        } else if (type == kTextNode || type == kCDataNode) {
            Text value;
            if (int32_t st = Node_GetNodeValueW(child, value.out()); st != 0) return failed(location, st);
            for (const TBWChar *p = value.get(); p && *p; ++p)
                if (*p != u' ' && *p != u'\t' && *p != u'\r' && *p != u'\n') holdsText = true;
            if (value.get()) joined += value.get();
        }
        Ref next;
        if (int32_t st = Node_GetNextSibling(child, next.out()); st != 0) return failed(location, st);
        child.reset(next.release());
    }
    if (!elementChild || !holdsText) return 0;
    *text = cp_strdupW(joined.c_str());
    if (!*text) {
        BM_NO_MEMORY(location);
        return -1;
    }
    return 0;
}

using TextReader = int32_t (*)(VQSObject node, TBWChar **text, int32_t location);

// Writes text into an element (its XFDL value) or attribute; other nodes fail. With
// `keepComputed` an element that carries an XFDL "compute" keeps its value.
int32_t write_text(VQSObject node, const TBWChar *text, bool keepComputed, int32_t location) {
    uint16_t type = 0;
    if (int32_t st = Node_GetNodeType(node, &type); st != 0) return failed(location, st);
    if (type == kAttributeNode) {
        int32_t st = Attr_SetValueW(node, text ? text : u"");
        return st != 0 ? failed(location, st) : 0;
    }
    if (type != kElementNode) return failed(location, 0);
    if (keepComputed) {
        int32_t present = kNo;
        if (int32_t st = Element_HasXFDLAttributeW(node, u"compute", &present); st != 0)
            return failed(location, st);
        if (present == kYes) return 0;
    }
    int32_t st = Element_SetXFDLValueW(node, text);
    return st != 0 ? failed(location, st) : 0;
}

// Whether the binding is enabled, as `IsEnabled` answers.
int32_t enabled(VQSObject binding, int32_t *answer);

// The instance node's text, converted, into the bound option: the attach and rebuild copy
// (no depth count, no compute pause, an option with a compute is written too).
int32_t copy_instance_to_bound(VQSObject binding, BindingRecord *rec, int32_t location) {
    Ref instanceNode, boundNode;
    if (int32_t st = tracked_node(rec->instanceTracker, instanceNode.out(), location); st != 0) return st;
    if (int32_t st = tracked_node(rec->boundTracker, boundNode.out(), location); st != 0) return st;
    if (!instanceNode || !boundNode) return 0;
    Text text, converted;
    if (int32_t st = instance_text(instanceNode, text.out(), location); st != 0) return st;
    if (int32_t st = InstanceToBoundText(binding, text.get(), converted.out()); st != 0) return failed(location, st);
    return write_text(boundNode, converted.get(), false, location);
}

// The record of a binding whose tracker reported a text change (null, reported, when the
// call is malformed). A write nested deeper than the guard allows stops the propagation.
BindingRecord *entered_record(VQSObject tracker, VQSObject binding, int32_t location) {
    if (!tracker || !binding) {
        BM_INVALID(location);
        return nullptr;
    }
    BindingRecord *rec = binding_record(binding, location);
    if (rec && rec->depth >= kMaxDepth) rec->suppressed = 1;
    return rec;
}

using TextConverter = int32_t (*)(VQSObject binding, const TBWChar *text, TBWChar **out);

// Writes a changed text, converted, into the other side of the binding: nothing while the
// form's propagation is off, computes paused and the write counted for the loop guard.
// A target that already reads (by `current`) as the converted text is left as it is: the
// echo of a copy changes nothing, so that the copy of an instance value into its option
// at a read never rewrites the instance (whose text may be split by comments or
// elements, which a write would join).
int32_t write_converted(VQSObject binding, BindingRecord *rec, VQSObject target, const TBWChar *text,
                        TextConverter convert, TextReader current, bool keepComputed, int32_t location) {
    TBFormGlobals *g = nullptr;
    if (int32_t st = globals_of(target, &g, location); st != 0) return st;
    if (propagation_off(g)) return 0;
    Text converted, now;
    if (int32_t st = convert(binding, text, converted.out()); st != 0) return failed(location, st);
    if (int32_t st = current(target, now.out(), location); st != 0) return st;
    if (same_text(now.get() ? now.get() : u"", converted.get() ? converted.get() : u"")) return 0;
    ComputesPaused paused(g, location);
    if (paused.status() != 0) return paused.status();
    CountedWrite write(rec);
    return write_text(target, converted.get(), keepComputed, location);
}

// ---- the Binding table ----

int32_t unimplemented_out(VQSObject binding, VQSObject *out, int32_t location) {
    if (out) *out = nullptr;
    if (!binding || !out) {
        BM_INVALID(location);
        return -1;
    }
    BM_UNIMPLEMENTED(location);
    return -1;
}

int32_t get_instance(VQSObject binding, VQSObject *instance) {
    return unimplemented_out(binding, instance, kLocGetInstance);
}
int32_t get_bound_option(VQSObject binding, VQSObject *option) {
    return unimplemented_out(binding, option, kLocGetBoundOption);
}
int32_t set_bound_option(VQSObject binding, VQSObject) {
    if (!binding) {
        BM_INVALID(kLocSetBoundOption);
        return -1;
    }
    BM_UNIMPLEMENTED(kLocSetBoundOption);
    return -1;
}

// GetRef and GetRefInstance: a copy of one field under the read lock.
int32_t get_field(VQSObject binding, TBWChar **out, TBWChar *BindingRecord::*field, int32_t location) {
    if (out) *out = nullptr;
    if (!binding || !out) {
        BM_INVALID(location);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, location);
    if (!rec) return -1;
    if (int32_t st = lock_read(binding); st != 0) return failed(location, st);
    TBWChar *copy = nullptr;
    bool noMemory = false;
    if (rec->*field) {
        copy = cp_strdupW(rec->*field);
        noMemory = !copy;
    }
    int32_t st = VQSObject_ReleaseReadLock(binding);
    if (noMemory) {
        BM_NO_MEMORY(location);
        return -1;
    }
    if (st != 0) {
        cp_freeW(copy);
        return failed(location, st);
    }
    *out = copy;
    return 0;
}

// SetRef and SetRefInstance: the field replaced under the write lock when the text differs.
int32_t set_field(VQSObject binding, const TBWChar *text, TBWChar *BindingRecord::*field, int32_t location) {
    if (!binding) {
        BM_INVALID(location);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, location);
    if (!rec) return -1;
    if (int32_t st = lock_write(binding); st != 0) return failed(location, st);
    int32_t st = same_text(rec->*field, text) ? 0 : cp_replaceW(&(rec->*field), text);
    int32_t unlocked = VQSObject_ReleaseWriteLock(binding);
    if (st != 0) return failed(location, st);
    if (unlocked != 0) return failed(location, unlocked);
    return 0;
}

int32_t get_ref(VQSObject b, TBWChar **out) { return get_field(b, out, &BindingRecord::ref, kLocGetRef); }
int32_t set_ref(VQSObject b, const TBWChar *t) { return set_field(b, t, &BindingRecord::ref, kLocSetRef); }
int32_t get_ref_instance(VQSObject b, TBWChar **out) {
    return get_field(b, out, &BindingRecord::instanceID, kLocGetRefInstance);
}
int32_t set_ref_instance(VQSObject b, const TBWChar *t) {
    return set_field(b, t, &BindingRecord::instanceID, kLocSetRefInstance);
}

int32_t is_enabled(VQSObject binding, int32_t *answer) {
    if (answer) *answer = kNo;
    if (!binding || !answer) {
        BM_INVALID(kLocIsEnabled);
        return -1;
    }
    return enabled(binding, answer);
}

int32_t enabled(VQSObject binding, int32_t *answer) {
    *answer = kNo;
    BindingRecord *rec = binding_record(binding, kLocIsEnabled);
    if (!rec) return -1;
    Ref element;
    if (int32_t st = OMNode_GetDOMNode(binding, element.out()); st != 0) return failed(kLocIsEnabled, st);
    if (!element) {
        BM_INVALID(kLocIsEnabled);
        return -1;
    }
    TBFormGlobals *g = nullptr;
    if (int32_t st = globals_of(element, &g, kLocIsEnabled); st != 0) return st;
    if (propagation_off(g) || !rec->boundTracker || !rec->instanceTracker) return 0;
    Ref bound, instance;
    if (int32_t st = tracked_node(rec->boundTracker, bound.out(), kLocIsEnabled); st != 0) return st;
    if (int32_t st = tracked_node(rec->instanceTracker, instance.out(), kLocIsEnabled); st != 0) return st;
    if (bound && instance) *answer = kYes;
    return 0;
}

int32_t tracker_node_of(VQSObject binding, VQSObject *node, VQSObject BindingRecord::*tracker, int32_t location) {
    if (node) *node = nullptr;
    if (!binding || !node) {
        BM_INVALID(location);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, location);
    if (!rec) return -1;
    return tracked_node(rec->*tracker, node, location);
}

int32_t get_bound_option_node(VQSObject b, VQSObject *node) {
    return tracker_node_of(b, node, &BindingRecord::boundTracker, kLocGetBoundOptionNode);
}
int32_t get_ref_node(VQSObject b, VQSObject *node) {
    return tracker_node_of(b, node, &BindingRecord::instanceTracker, kLocGetRefNode);
}

int32_t instance_updated(VQSObject binding, BindingRecord *rec, const TBWChar *name, VQSObject node);

// A binding whose instance node does not exist (an instance read or enclosed without it)
// has it made, as the first reading of its settings makes it when a form is read, so that
// a rebuild leaves the form as the next read of its file will: the new, empty node's text
// is then copied into the option. The `ref` child of the `bind` element gives the
// reference its context, as at that first reading.
int32_t make_missing_instance_node(VQSObject binding, BindingRecord *rec) {
    constexpr int32_t loc = kLocRebuild;
    if (!rec->ref || !rec->instanceTracker) return 0;
    Ref node, element, child;
    if (int32_t st = tracked_node(rec->instanceTracker, node.out(), loc); st != 0 || node) return st;
    if (int32_t st = OMNode_GetDOMNode(binding, element.out()); st != 0) return failed(loc, st);
    if (!element) return 0;
    Text uri;
    if (int32_t st = Node_GetNamespaceURIW(element, uri.out()); st != 0) return failed(loc, st);
    if (int32_t st = Node_GetFirstChildByType(element, kElementNode, child.out()); st != 0) return failed(loc, st);
    while (child) {
        Text local, childUri;
        if (int32_t st = Node_GetLocalNameW(child, local.out()); st != 0) return failed(loc, st);
        if (int32_t st = Node_GetNamespaceURIW(child, childUri.out()); st != 0) return failed(loc, st);
        if (same_text(local.get(), u"ref") && same_text(childUri.get(), uri.get()))
            return instance_updated(binding, rec, u"ref", child);
        Ref next;
        if (int32_t st = Node_GetNextSiblingByType(child, kElementNode, next.out()); st != 0) return failed(loc, st);
        child.reset(next.release());
    }
    return 0;
}

int32_t rebuild(VQSObject binding) {
    if (!binding) {
        BM_INVALID(kLocRebuild);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, kLocRebuild);
    if (!rec) return -1;
    if (int32_t st = lock_write(binding); st != 0) return failed(kLocRebuild, st);
    int32_t st = refresh_settings(binding);
    if (st == 0) st = make_missing_instance_node(binding, rec);
    int32_t answer = kNo;
    if (st == 0) st = enabled(binding, &answer);
    if (st == 0 && answer == kYes) st = copy_instance_to_bound(binding, rec, kLocRebuild);
    if (st != 0) BM_CALL(kLocRebuild, st);
    int32_t unlocked = VQSObject_ReleaseWriteLock(binding);
    if (st != 0) return st;
    if (unlocked != 0) return failed(kLocRebuild, unlocked);
    return 0;
}

int32_t get_associated_node(VQSObject binding, VQSObject *node) {
    if (node) *node = nullptr;
    if (!binding || !node) {
        BM_INVALID(kLocGetAssociatedNode);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, kLocGetAssociatedNode);
    if (!rec) return -1;
    Text associated;
    if (int32_t st = get_field(binding, associated.out(), &BindingRecord::associated, kLocGetAssociatedNode); st != 0)
        return st;
    if (!associated.get()) return 0;
    Ref element, child;
    if (int32_t st = OMNode_GetDOMNode(binding, element.out()); st != 0) return failed(kLocGetAssociatedNode, st);
    if (!element) {
        BM_INVALID(kLocGetAssociatedNode);
        return -1;
    }
    // "[associated]" from the `bind` element names its `associated` child; the setting's
    // reference is read from there.
    if (int32_t st = Element_GetSingleByReferenceW(element, kScheme, u"[associated]", kElementReference, element,
                                                   child.out());
        st != 0)
        return failed(kLocGetAssociatedNode, st);
    if (!child) return 0;
    if (int32_t st = Element_GetSingleByReferenceW(child, kScheme, associated.get(), kElementReference, child, node);
        st != 0)
        return failed(kLocGetAssociatedNode, st);
    return 0;
}

// ---- checks and tracker procedures ----

// Whether `option` may be bound by `binding`: no option with child elements, and no other
// binding of the same bindings container bound to it now. The other bindings are found
// through the record of bound options (bound_index.h), which lists every binding whose
// bound option is `option`, so the check costs the same however many bindings the model
// holds; each one listed is asked for its bound option, since it may have come to bind
// another node since it was recorded.
int32_t VerifyBound(VQSObject binding, VQSObject option) {
    if (!binding || !option) {
        BM_INVALID(kLocVerifyBound);
        return -1;
    }
    Ref child;
    if (int32_t st = Node_GetFirstChildByType(option, kElementNode, child.out()); st != 0)
        return failed(kLocVerifyBound, st);
    if (child) {
        BM_REPORT(TB_ERRKIND_NEW, 0, kLocVerifyBound, kMsgArrayElement, nullptr);
        return -1;
    }
    std::vector<VQSObject> listed;
    if (!bound_to(option, &listed)) {
        BM_NO_MEMORY(kLocVerifyBound);
        return -1;
    }
    if (listed.empty()) return 0;
    Ref parent;
    if (int32_t st = OMNode_GetParent(binding, parent.out()); st != 0) return failed(kLocVerifyBound, st);
    if (!parent) return 0;
    for (VQSObject other : listed) {
        if (other == binding) continue;
        int32_t same = -1;
        if (int32_t st = VQSObject_Equals(other, binding, &same); st != 0) return failed(kLocVerifyBound, st);
        if (same == 0) continue;
        // Only the bindings of the same container are compared.
        Ref otherParent;
        if (int32_t st = OMNode_GetParent(other, otherParent.out()); st != 0) return failed(kLocVerifyBound, st);
        if (!otherParent) continue;
        if (int32_t st = VQSObject_Equals(otherParent, parent, &same); st != 0) return failed(kLocVerifyBound, st);
        if (same != 0) continue;
        Ref node;
        if (int32_t st = Binding_GetBoundOptionNode(other, node.out()); st != 0) return failed(kLocVerifyBound, st);
        if (!node) continue;
        if (int32_t st = VQSObject_Equals(node, option, &same); st != 0) return failed(kLocVerifyBound, st);
        if (same == 0) {
            BM_REPORT(TB_ERRKIND_NEW, 0, kLocVerifyBound, kMsgSameOption, nullptr);
            return -1;
        }
    }
    return 0;
}

// Form to instance: the option's new text, converted, into the instance node.
int32_t BoundTextChanged(VQSObject tracker, VQSObject, const TBWChar *text, VQSObject binding) {
    constexpr int32_t loc = kLocBoundTextChanged;
    BindingRecord *rec = entered_record(tracker, binding, loc);
    if (!rec) return -1;
    Ref instanceNode;
    if (int32_t st = tracked_node(rec->instanceTracker, instanceNode.out(), loc); st != 0) return st;
    if (!instanceNode) return 0;
    // A node that a signature covers keeps its value: writing it would break the signature.
    int32_t locked = kNo;
    if (int32_t st = Node_CheckSignatureStatus(instanceNode, 0, nullptr, 0, &locked); st != 0) return failed(loc, st);
    if (locked == kYes || rec->suppressed) return 0;
    return write_converted(binding, rec, instanceNode, text, &BoundToInstanceText, &instance_text, false, loc);
}

// Instance to form: the instance node's new text, converted, into the bound option; an
// option whose value a compute gives keeps it.
int32_t InstanceTextChanged(VQSObject tracker, VQSObject, const TBWChar *, VQSObject binding) {
    constexpr int32_t loc = kLocInstanceTextChanged;
    BindingRecord *rec = entered_record(tracker, binding, loc);
    if (!rec) return -1;
    Ref boundNode, instanceNode;
    if (int32_t st = tracked_node(rec->boundTracker, boundNode.out(), loc); st != 0) return st;
    if (!boundNode || rec->suppressed) return 0;
    // The tracker tells the node's XFDL value, which an element child cuts off; the node
    // is read again as a binding reads it.
    if (int32_t st = tracked_node(tracker, instanceNode.out(), loc); st != 0) return st;
    if (!instanceNode) return 0;
    Text text;
    if (int32_t st = instance_text(instanceNode, text.out(), loc); st != 0) return st;
    return write_converted(binding, rec, boundNode, text.get(), &InstanceToBoundText, &node_text, true, loc);
}

// The bound option came into the document: it is checked and takes the instance value.
int32_t BoundAttached(VQSObject tracker, VQSObject, VQSObject binding) {
    constexpr int32_t loc = kLocBoundAttached;
    if (!tracker || !binding) {
        BM_INVALID(loc);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, loc);
    if (!rec) return -1;
    Ref option;
    if (int32_t st = tracked_node(tracker, option.out(), loc); st != 0) return st;
    if (!option) return missing(kLocTrackerNode, loc);
    if (int32_t st = VerifyBound(binding, option); st != 0) return failed(loc, st);
    if (int32_t st = index_bound(binding, rec, option); st != 0) return failed(loc, st);
    int32_t answer = kNo;
    if (int32_t st = enabled(binding, &answer); st != 0) return failed(loc, st);
    if (answer != kYes) return 0;
    return copy_instance_to_bound(binding, rec, loc);
}

// ---- property updates ----

int32_t bound_option_updated(VQSObject binding, BindingRecord *rec, VQSObject node) {
    constexpr int32_t loc = kLocPropertyUpdated;
    if (rec->boundTracker) {
        VQSObject_ReleaseRef(rec->boundTracker);
        rec->boundTracker = nullptr;
    }
    unindex_bound(binding, rec);
    if (!node || !rec->boundOption) return 0;
    Ref option;
    if (int32_t st = Element_GetSingleByReferenceW(node, kScheme, rec->boundOption, kElementReference | kCreateOption,
                                                   node, option.out());
        st != 0)
        return failed(loc, st);
    if (option)
        if (int32_t st = VerifyBound(binding, option); st != 0) return failed(loc, st);
    Ref document, tracker;
    if (int32_t st = Node_GetOwnerDocument(node, document.out()); st != 0) return failed(loc, st);
    if (!document) return missing(kLocOwnerDocument, loc);
    if (int32_t st = Document_CreateNodeTracker(document, tracker.out()); st != 0) return failed(loc, st);
    if (!tracker) return missing(kLocCreateTracker, loc);
    int32_t st = NodeTracker_SetObjectProcW(tracker, reinterpret_cast<VQSProc>(&BoundTextChanged),
                                            NodeTracker_ID_OnTextChange);
    if (st == 0)
        st = NodeTracker_SetObjectProcW(tracker, reinterpret_cast<VQSProc>(&BoundAttached), NodeTracker_ID_OnAttach);
    if (st == 0)
        st = NodeTracker_InitW(tracker, node, kScheme, rec->boundOption, kElementReference, node, kTrackAttachAndText,
                               binding, kUserDataNotCounted);
    if (st != 0) return failed(loc, st);
    rec->boundTracker = tracker.release();
    // The option the tracker follows is recorded for the check of later bindings.
    Ref tracked;
    if ((st = tracked_node(rec->boundTracker, tracked.out(), loc)) != 0) return st;
    if (tracked && (st = index_bound(binding, rec, tracked)) != 0) return failed(loc, st);
    return 0;
}

int32_t instance_updated(VQSObject binding, BindingRecord *rec, const TBWChar *name, VQSObject node) {
    constexpr int32_t loc = kLocPropertyUpdated;
    if (rec->instanceTracker) {
        VQSObject_ReleaseRef(rec->instanceTracker);
        rec->instanceTracker = nullptr;
    }
    if (!rec->ref) return 0;
    if (!node) {
        BM_INVALID(loc);
        return -1;
    }
    Ref document, model, instances;
    if (int32_t st = Node_GetOwnerDocument(node, document.out()); st != 0) return failed(loc, st);
    if (!document) return missing(kLocOwnerDocument, loc);
    if (int32_t st = VQSObject_QueryInterfaceW(document, kBindModelInterface, model.out()); st != 0)
        return failed(loc, st);
    if (!model) return missing(kLocGetInstances, loc);
    if (int32_t st = BindModel_GetInstances(model, instances.out()); st != 0) return failed(loc, st);
    if (!instances) return missing(kLocInstancesGetTracker, loc);
    // The `ref` element gives the reference its namespace context.
    Ref refElement;
    if (same_text(name, u"ref")) {
        if (int32_t st = VQSObject_AddRef(node); st != 0) return failed(loc, st);
        refElement.reset(node);
    } else {
        Ref parent, list;
        Text uri;
        if (int32_t st = Node_GetParentNode(node, parent.out()); st != 0) return failed(loc, st);
        if (int32_t st = Node_GetNamespaceURIW(node, uri.out()); st != 0) return failed(loc, st);
        if (parent) {
            if (int32_t st = Element_GetElementsByTagNameNSW(parent, uri.get(), u"ref", list.out()); st != 0)
                return failed(loc, st);
            if (!list) return missing(kLocListItem, loc);
            if (int32_t st = NodeList_Item(list, 0, refElement.out()); st != 0) return failed(loc, st);
        }
    }
    // The instance node is made when it does not exist yet.
    Ref instance;
    if (int32_t st = Instances_GetInstanceByIDW(instances, -1, rec->instanceID, instance.out()); st != 0)
        return failed(loc, st);
    if (instance) {
        Ref instanceElement, made;
        if (int32_t st = OMNode_GetDOMNode(instance, instanceElement.out()); st != 0) return failed(loc, st);
        if (instanceElement)
            if (int32_t st = Element_GetSingleByReferenceW(instanceElement, kScheme, rec->ref,
                                                           kElementReference | kCreateOption, refElement, made.out());
                st != 0)
                return failed(loc, st);
    }
    Ref tracker;
    if (int32_t st = Instances_GetTrackerW(instances, rec->instanceID, kScheme, rec->ref, refElement, binding,
                                           kUserDataNotCounted, tracker.out());
        st != 0)
        return failed(loc, st);
    if (!tracker) return missing(kLocInstancesGetTracker, loc);
    if (int32_t st = NodeTracker_SetObjectProcW(tracker, reinterpret_cast<VQSProc>(&InstanceTextChanged),
                                                NodeTracker_ID_OnTextChange);
        st != 0)
        return failed(loc, st);
    rec->instanceTracker = tracker.release();
    return 0;
}

int16_t PropertyUpdated(VQSObject binding, const TBWChar *name, VQSObject property, void *node) {
    if (!binding || !name || !property) {
        BM_INVALID(kLocPropertyUpdated);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, kLocPropertyUpdated);
    if (!rec) return -1;
    auto *element = static_cast<VQSObject>(node);
    if (same_text(name, u"boundOption")) return static_cast<int16_t>(bound_option_updated(binding, rec, element));
    if (same_text(name, u"ref") || same_text(name, u"instanceID"))
        return static_cast<int16_t>(instance_updated(binding, rec, name, element));
    return 0;
}

// ---- settings ----

// One setting of a binding: the property, the child element it is read from and its field.
struct Setting {
    const char16_t *property;
    const char16_t *child;
    TBWChar *BindingRecord::*text; // null for the yes/no setting
    size_t offset;
};

const Setting kSettings[] = {
    {u"instanceID", u"instanceid", &BindingRecord::instanceID, offsetof(BindingRecord, instanceID)},
    {u"ref", u"ref", &BindingRecord::ref, offsetof(BindingRecord, ref)},
    {u"boundOption", u"boundoption", &BindingRecord::boundOption, offsetof(BindingRecord, boundOption)},
    {u"associated", u"associated", &BindingRecord::associated, offsetof(BindingRecord, associated)},
    {u"autoFormat", u"autoformat", nullptr, offsetof(BindingRecord, autoFormat)},
};

} // namespace

BindingRecord *binding_record(VQSObject binding, int32_t location) {
    void *data = nullptr;
    int32_t st = binding ? VQSObject_GetDataByToken(binding, g_dataToken, &data) : -1;
    if (st != 0 || !data) {
        BM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<BindingRecord *>(data);
}

int32_t refresh_settings(VQSObject binding) {
    constexpr int32_t loc = kLocForceUpdate;
    if (!binding_record(binding, loc)) return -1;
    // The monitor reads the settings from the `bind` element and runs PropertyUpdated for
    // each string setting that changed.
    if (int32_t st = force_property_update(binding, BM_SOURCE); st != 0) return failed(loc, st);
    return 0;
}

namespace {

TBStatus on_destruction(VQSObject binding) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(binding, g_dataToken, &data) != 0 || !data) return 0;
    auto *rec = static_cast<BindingRecord *>(data);
    cp_clearW(&rec->instanceID);
    cp_clearW(&rec->ref);
    cp_clearW(&rec->boundOption);
    cp_clearW(&rec->associated);
    // The trackers name the binding without a reference: they go first.
    for (VQSObject *t : {&rec->boundTracker, &rec->instanceTracker}) {
        if (*t) VQSObject_ReleaseRef(*t);
        *t = nullptr;
    }
    unindex_bound(binding, rec);
    return 0;
}

int32_t register_properties() {
    VQSPropertyTableEntry table[5] = {};
    for (size_t i = 0; i < 5; ++i) {
        const Setting &s = kSettings[i];
        VQSPropertyTableEntry &e = table[i];
        e.name = s.property;
        e.className = kBindingClass;
        e.classVersion = kVersion;
        e.propertyClassName = kBindingClass;
        e.propertyClassVersion = kVersion;
        e.nodeType = kElementNode;
        e.localNodeName = s.child;
        e.namespaceURI = kXFDLBase;
        e.startVersion = kFirstVersion;
        e.endVersion = kLastVersion;
        e.contentType = s.text ? 0 : 3;
        e.defaultValue = s.text ? nullptr : u"on";
        e.flags = 1; // an empty text counts as absent
        e.updateFunction = s.text ? reinterpret_cast<VQSPropertyUpdateProcW>(&PropertyUpdated) : nullptr;
        e.bindingKind = 1; // a field of the binding's record
        e.variableOffset = static_cast<int32_t>(s.offset);
    }
    return PropertyManager_BulkRegisterProperties(0x01000300u, table, 5);
}

} // namespace

} // namespace tb::bindmodel::bindings

namespace tb::bindmodel {

using namespace bindings;

int32_t register_binding_class() {
    static modulekit::Table<Binding_SlotCount> table;
    table.version = Binding_VERSION;
    table.set(Binding_Slot_GetInstance, &get_instance);
    table.set(Binding_Slot_GetBoundOption, &get_bound_option);
    table.set(Binding_Slot_SetBoundOption, &set_bound_option);
    table.set(Binding_Slot_GetRef, &get_ref);
    table.set(Binding_Slot_SetRef, &set_ref);
    table.set(Binding_Slot_GetRefInstance, &get_ref_instance);
    table.set(Binding_Slot_SetRefInstance, &set_ref_instance);
    table.set(Binding_Slot_IsEnabled, &is_enabled);
    table.set(Binding_Slot_GetBoundOptionNode, &get_bound_option_node);
    table.set(Binding_Slot_GetRefNode, &get_ref_node);
    table.set(Binding_Slot_Rebuild, &rebuild);
    table.set(Binding_Slot_GetAssociatedNode, &get_associated_node);
    modulekit::ClassDefinition def{};
    def.name = kBindingClass;
    def.version = kVersion;
    def.interfaceName = u"com.Tamberly.bindmodel.Binding";
    def.interfaceVersion = Binding_VERSION;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    def.levelCount = 3;
    def.levels[1] = {nullptr, u"com.Tamberly.formmodel.StandardOMNode", kVersion};
    def.levels[2] = {table.epv(), nullptr};
    def.onDestruction = &on_destruction;
    def.dataSize = sizeof(BindingRecord);
    def.dataToken = &g_dataToken;
    return modulekit::register_class(def, g_guard);
}

int32_t binding_on_startup() {
    if (int32_t st = register_properties(); st != 0) return failed(kLocStartup, st);
    return register_node_factory(kBindingClass, kVersion, u"bind", kXfdl60Version, kXfdl65Version, kLocStartup);
}

} // namespace tb::bindmodel
