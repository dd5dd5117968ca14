// Form-node lifecycle: creating and destroying nodes, the form-level record of a form's
// root node, the cached results a node keeps, what happens when the object system
// passivates or deletes a form node, and the stand-alone nodes of DOM nodes outside the
// form tree.
#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "UserDataHandler.h"
#include "UserDataHandler_impl.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formnode/lifecycle.h"
#include "formnode/naming.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "formmodel/owned.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_lists.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr int32_t kLocOnDestruction = 1886;
constexpr int32_t kLocCreateNode = 1889;
constexpr int32_t kLocDestroy = 1929;
constexpr int32_t kLocGetGlobal = 3108;
constexpr int32_t kLocNearestNamespace = 3110;
constexpr int32_t kLocOnPassivate = 3956;
constexpr int32_t kLocConvertDetached = 5984;
constexpr int32_t kLocCleanupDetached = 5985;
constexpr int32_t kLocCleanupCached = 6210;
constexpr int32_t kLocFreePoolChain = 6993;
constexpr int32_t kLocIsTransient = 11675;
constexpr int32_t kLocCheckLocks = 12472;

// The DOM methods a detached node would have been asked (their C function ids).
constexpr int32_t kLocDomGetOwnerDocument = 114444;
constexpr int32_t kLocDomSetUserData = 114519;
constexpr int32_t kLocDomGetXFDLType = 119902;
constexpr int32_t kLocDomIsTransient = 119944;

constexpr int32_t kMsgLockedBySignature = 13549; // "Unable to destroy the node because it is locked by a digital signature."
constexpr int32_t kStatusNoData = 150;
constexpr uint16_t kElementNode = 1;
constexpr int16_t kOperationDeleted = 3;
constexpr uint32_t kClassVersion = 0x01000300u;

// Events of node destruction.
constexpr uint32_t kEventFormDestroyed = 24102;
constexpr uint32_t kEventNodeDestroyed = 24108;
constexpr uint32_t kEventChildDestroyed = 24109;
constexpr uint32_t kEventNodeOfFormDestroyed = 24110;

constexpr const char16_t *kDetachedHashKey = u"DOMFormNodeP_DetachedHash";
constexpr const char16_t *kXfdl65Namespace = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.5";
constexpr const char16_t *kStandaloneClass = u"com.vexo.xfdl.FCIFormNodeP";

// The DOM's own answers that are yes/no: 0 is yes.
constexpr int32_t kYes = 0;

bool given(const char16_t *text) { return text && *text; }

// ---- cached results ----

enum FreeWith { kFreeWide, kFreeNarrow, kFreeBlock, kFreeNothing };

struct CachedRow {
    const char16_t *name;
    uint32_t group;
    FreeWith freeWith;
};

// Every named result a node may keep, in the order they are freed.
constexpr CachedRow kCachedRows[] = {
    {u"DOMformNodeP_ZFLGetInfo_type", kCacheInfo, kFreeWide},
    {u"DOMformNodeP_ZFLGetInfo_literal", kCacheInfo, kFreeWide},
    {u"DOMformNodeP_ZFLGetInfo_computation", kCacheInfo, kFreeWide},
    {u"DOMformNodeP_ZFLGetInfo_identifier", kCacheInfo, kFreeWide},
    {u"DOMformNodeP_ZFLGetLiteral_return", kCacheLiteral, kFreeWide},
    {u"ZFLGetLiteralByRef_returnPtrW", kCacheLiteral, kFreeWide},
    {u"ZFLGetInfo_theTypePtrW", kCacheInfo, kFreeWide},
    {u"ZFLGetInfo_theLiteralPtrW", kCacheInfo, kFreeWide},
    {u"ZFLGetInfo_theComputationPtrW", kCacheInfo, kFreeWide},
    {u"ZFLGetInfo_theIdentifierPtrW", kCacheInfo, kFreeWide},
    {u"ZFLGetLiteral_returnPtrW", kCacheLiteral, kFreeWide},
    {u"ZFLGetLiteralByRef_returnPtrA", kCacheLiteral, kFreeNarrow},
    {u"ZFLGetInfo_theTypePtrA", kCacheInfo, kFreeNarrow},
    {u"ZFLGetInfo_theLiteralPtrA", kCacheInfo, kFreeNarrow},
    {u"ZFLGetInfo_theComputationPtrA", kCacheInfo, kFreeNarrow},
    {u"ZFLGetInfo_theIdentifierPtrA", kCacheInfo, kFreeNarrow},
    {u"ZFLGetLiteral_returnPtrA", kCacheLiteral, kFreeNarrow},
    {u"DOMformNodeP_ZFLGetLiteralWithEncoding_theLiteralPtr", kCacheLiteralWithEncoding, kFreeBlock},
    {u"ZFLGetBinMemLiteralByRef_theBinPtr", kCacheBinaryGet, kFreeBlock},
    {u"ZFLGetBinMemLiteralByRef_theBinSizePtr", kCacheBinaryGet, kFreeNothing},
    {u"ZFLSetBinMemLiteralByRef_theBin", kCacheBinarySet, kFreeBlock},
};

// ---- the form-level record ----

// Reads the root's form-level record without making one: null when absent.
int32_t read_global(VQSObject node, FormGlobal **record, int32_t location) {
    *record = nullptr;
    void *raw = nullptr;
    int32_t st = VQSObject_GetDataW(node, kGlobalRecordName, &raw);
    if (st == kStatusNoData) return 0;
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    *record = static_cast<FormGlobal *>(raw);
    return 0;
}

// Frees the root's form-level record and releases the document it holds: a root that is
// passivated or deleted gives its form's document back, so a form whose caller never
// destroyed it does not keep its whole DOM alive. ZFLDestroy has already released the
// document of the form it ends and left the record empty.
void free_global(VQSObject node, FormGlobal *record, bool removeName) {
    if (!record) return;
    if (removeName) VQSObject_SetDataW(node, kGlobalRecordName, nullptr);
    VQSObject document = record->document;
    record->document = nullptr;
    zt_free(record);
    release(document);
}

// Takes the element's user data "formNodeP" away, so that the element no longer names
// this object and its deletion no longer reaches it.
int32_t detach_element(DOMformNodePData *data, int32_t location) {
    VQSObject element = data->element;
    data->element = nullptr;
    if (!element) return 0;
    if (int32_t st = Node_SetUserDataW(element, kFormNodeKey, nullptr, nullptr); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// ---- the stand-alone nodes of detached DOM nodes ----

// The document's hash list of stand-alone nodes lives in a typed value stored as the
// document's user data; when the document is deleted, its handler destroys the list and
// with it every stand-alone node. The store keeps its own reference on the typed value and
// gives it back itself.
int32_t cleanup_detached_nodes(VQSObject handler, int16_t operation, const TBWChar *, VQSObject data, VQSObject,
                               VQSObject) {
    if (!handler || !data || operation != kOperationDeleted) return 0;
    intptr_t raw = 0;
    if (int32_t st = VQUDGetRaw(data, &raw); st != 0) {
        NC_CALL(kLocCleanupDetached, st);
        return st;
    }
    if (raw == 0) return 0;
    if (int32_t st = VQUDSetRaw(data, 0); st != 0) {
        NC_CALL(kLocCleanupDetached, st);
        return st;
    }
    if (int32_t st = ZULDestroyList(reinterpret_cast<ZULList *>(raw), 0); st != 0) {
        NC_CALL(kLocCleanupDetached, st);
        return st;
    }
    return 0;
}

// The document's hash list, made and stored on first use.
int32_t detached_hash(VQSObject document, ZULList **list) {
    *list = nullptr;
    OwnedRef stored;
    if (int32_t st = Node_GetUserDataW(document, kDetachedHashKey, stored.out()); st != 0) {
        NC_CALL(kLocConvertDetached, st);
        return st;
    }
    if (stored.o) {
        intptr_t raw = 0;
        if (int32_t st = VQUDGetRaw(stored.o, &raw); st != 0 || raw == 0) {
            NC_CALL(kLocConvertDetached, st);
            return st ? st : -1;
        }
        *list = reinterpret_cast<ZULList *>(raw);
        return 0;
    }
    ZULList *made = ZULCreateHashW(0, &ZULObjectEntryFreeW, &ZULStringKeyHashW);
    if (!made) {
        NC_CALL(kLocConvertDetached, 0);
        return -1;
    }
    int32_t st = ZULSetOptionW(made, 0, u"threadsafe", 2);
    OwnedRef value(st == 0 ? VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0) : nullptr);
    if (st == 0 && !value.o) st = -1;
    if (st == 0) st = VQUDSetRaw(value.o, reinterpret_cast<intptr_t>(made));
    OwnedRef handler(st == 0 ? VQSObject_AllocateObjectW(u"com.Tamberly.dom.UserDataHandler", kClassVersion, -1, 0)
                         : nullptr);
    if (st == 0 && !handler.o) st = -1;
    if (st == 0)
        st = UserDataHandler_SetObjectProcW(handler.o, reinterpret_cast<VQSProc>(&cleanup_detached_nodes),
                                            UserDataHandler_ID_Handle);
    if (st == 0) st = Node_SetUserDataW(document, kDetachedHashKey, value.o, handler.o);
    if (st != 0) {
        if (value.o) VQUDSetRaw(value.o, 0);
        ZULDestroyList(made, 0);
        NC_CALL(kLocConvertDetached, st);
        return st;
    }
    *list = made;
    return 0;
}

// ---- ZFLCreateNode ----

// The kind and name of a new node made next to (sibling) or below the node.
bool new_node_kind(uint32_t kind, bool sibling, const char16_t *type, const char16_t *identifier,
                   uint32_t *newKind, const char16_t **name) {
    switch (kind) {
    case kKindForm:
        if (sibling) return false;
        *newKind = kKindPage;
        *name = type;
        return true;
    case kKindPage:
        *newKind = sibling ? kKindPage : kKindItem;
        *name = type;
        return true;
    case kKindItem:
        *newKind = sibling ? kKindItem : kKindOption;
        *name = sibling ? type : identifier;
        return true;
    case kKindOption:
        *newKind = sibling ? kKindOption : kKindArgument;
        *name = identifier;
        return true;
    case kKindArgument:
    case kKindOther:
        *newKind = kind;
        *name = identifier;
        return true;
    default:
        return false;
    }
}

// A refused request: kind 32, cause 0, message 118 with the reason as the record's text,
// the output left null.
int32_t refuse_create(const std::u16string &reason) {
    NC_REPORT(TB_ERRKIND_CALL, 0, kLocCreateNode, TB_MSG_CALL_FAILED, reason.c_str());
    return -1;
}

const char16_t *kind_name(uint32_t kind) {
    switch (kind) {
    case kKindForm: return u"form";
    case kKindPage: return u"page";
    case kKindItem: return u"item";
    case kKindOption: return u"option";
    case kKindArgument: return u"argument";
    default: return u"node";
    }
}

// The pieces one after another (a text built by appending, never by prepending).
std::u16string joined(std::initializer_list<std::u16string_view> parts) {
    std::u16string text;
    for (std::u16string_view part : parts) text.append(part);
    return text;
}

std::u16string quoted(const char16_t *text) { return joined({u"\"", text ? text : u"", u"\""}); }

std::u16string placement_refused(int16_t placement) {
    return joined({u"placement ", platform::utf8_to_utf16(std::to_string(placement)),
                   u" is none of PLACE_LAST_CHILD (1), PLACE_AFTER_NODE (2), PLACE_BEFORE_NODE (3) and "
                   u"PLACE_FIRST_CHILD (5)"});
}

// Puts `child` into place relative to `node`.
int32_t place(VQSObject node, VQSObject child, int16_t placement) {
    OwnedRef inserted, parent, anchor;
    int32_t st = 0;
    switch (placement) {
    case kPlaceLastChild:
        st = Node_AppendChildWithWS(node, child, 0, inserted.out());
        break;
    case kPlaceAfterNode:
        st = Node_GetParentNode(node, parent.out());
        if (st == 0 && !parent.o) st = -1;
        if (st == 0) st = Node_GetNextSibling(node, anchor.out());
        if (st == 0)
            st = anchor.o ? Node_InsertBeforeWithWS(parent.o, child, anchor.o, 0, inserted.out())
                               : Node_AppendChildWithWS(parent.o, child, 0, inserted.out());
        break;
    case kPlaceBeforeNode:
        st = Node_GetParentNode(node, parent.out());
        if (st == 0 && !parent.o) st = -1;
        if (st == 0) st = Node_InsertBeforeWithWS(parent.o, child, node, 0, inserted.out());
        break;
    case kPlaceFirstChild:
        st = Node_GetFirstChild(node, anchor.out());
        if (st == 0)
            st = anchor.o ? Node_InsertBeforeWithWS(node, child, anchor.o, 0, inserted.out())
                               : Node_AppendChildWithWS(node, child, 0, inserted.out());
        break;
    default:
        return refuse_create(placement_refused(placement));
    }
    // A place the DOM refuses (before a page's global item, among others) is refused under
    // this function's name.
    if (st != 0) {
        NC_PASS(kLocCreateNode, st);
        return st;
    }
    return 0;
}

// Sets the attribute `local` ("sid", "compute") of a new element: in no namespace, or,
// when the element's own prefix is bound to a namespace outside XFDL, qualified by the
// XFDL namespace's prefix at the node.
int32_t set_node_attribute(VQSObject element, const char16_t *local, const char16_t *value, bool foreignPrefix,
                           const char16_t *xfdlPrefix, const char16_t *xfdlNamespace) {
    if (foreignPrefix && given(xfdlPrefix)) {
        std::u16string qualified = std::u16string(xfdlPrefix) + u":" + local;
        return Element_SetAttributeNSW(element, xfdlNamespace, qualified.c_str(), value);
    }
    return Element_SetAttributeNSW(element, nullptr, local, value);
}

// How the element of a new node named `name` is written at `element`: its namespace (a
// prefix's, else the nearest XFDL namespace), its qualified name, and the form's XFDL
// namespace and prefix there for its attributes.
struct NewName {
    OwnedText xfdlNamespace, xfdlPrefix, elementNamespace;
    std::u16string qname;
    bool foreignPrefix = false;
};

int32_t new_name_of(VQSObject element, const char16_t *name, NewName &out) {
    int32_t st = find_nearest_xfdl_namespace(element, out.xfdlNamespace.out());
    if (st == 0 && !out.xfdlNamespace.p && !(out.xfdlNamespace.p = cp_strdupW(kXfdl65Namespace))) st = -1;
    int32_t isDefault = -1;
    if (st == 0) st = Node_IsDefaultNamespaceW(element, out.xfdlNamespace.p, &isDefault);
    // The form's prefix names a new element only where its namespace is not the default
    // one, and its attributes only under a prefixed name: looking it up walks every
    // ancestor's attributes, so a plain name in the default namespace goes without.
    std::u16string whole(name);
    const size_t colon = whole.find(u':');
    if (st == 0 && (isDefault != kYes || colon != std::u16string::npos))
        st = Node_LookupPrefixW(element, out.xfdlNamespace.p, out.xfdlPrefix.out());
    if (st != 0) return st;
    if (colon != std::u16string::npos) {
        std::u16string prefix = whole.substr(0, colon);
        st = Node_LookupNamespaceURIW(element, prefix.c_str(), out.elementNamespace.out());
        int32_t prefixIsDefault = -1;
        if (st == 0 && out.elementNamespace.p)
            st = Node_IsDefaultNamespaceW(element, out.elementNamespace.p, &prefixIsDefault);
        out.qname = prefixIsDefault == kYes ? whole.substr(colon + 1) : whole;
        out.foreignPrefix = !out.elementNamespace.p || XFDLUtils_IsXFDLNamespaceW(out.elementNamespace.p) != kYes;
        return st;
    }
    if (!(out.elementNamespace.p = cp_strdupW(out.xfdlNamespace.p))) return -1;
    out.qname = isDefault == kYes || !given(out.xfdlPrefix.p) ? whole
                                                              : std::u16string(out.xfdlPrefix.p) + u":" + whole;
    return 0;
}

// Whether the new node may take its name where it goes: below `element`, or beside it
// (`sibling`). A page or an item is refused a sid the read refuses; an option a name.
int32_t check_name_of_new(VQSObject element, bool sibling, uint32_t newKind, const char16_t *identifier,
                          const NewName &written, uint32_t version, const char *function, int32_t location) {
    if (newKind != kKindPage && newKind != kKindItem && newKind != kKindOption) return 0;
    OwnedRef parent;
    if (sibling) {
        if (int32_t st = name_scope(element, parent.out(), location); st != 0) return st;
    }
    VQSObject scope = sibling ? parent.get() : element;
    if (newKind != kKindOption) return check_sid(scope, nullptr, newKind, identifier, version, function, location);
    const std::u16string_view qname(written.qname);
    const size_t colon = qname.find(u':');
    return check_option_name(scope, nullptr, identifier ? identifier : u"ae", written.elementNamespace.p,
                             colon == std::u16string_view::npos ? qname : qname.substr(colon + 1), version, function,
                             location);
}

int32_t create_node(VQSObject node, int16_t placement, const TBWChar *type, const TBWChar *literal,
                    const TBWChar *compute, const TBWChar *identifier, VQSObject *newNode) {
    if (!node || !newNode) {
        NC_INVALID(kLocCreateNode);
        return -1;
    }
    *newNode = nullptr;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocCreateNode, kLocDomGetXFDLType); st != 0) return st;
    uint32_t kind = 0;
    if (int32_t st = Element_GetXFDLType(element, &kind); st != 0) {
        NC_CALL(kLocCreateNode, st);
        return st;
    }
    // What the request cannot make is refused before anything is made, with the reason.
    if (placement != kPlaceLastChild && placement != kPlaceAfterNode && placement != kPlaceBeforeNode &&
        placement != kPlaceFirstChild)
        return refuse_create(placement_refused(placement));
    bool sibling = placement == kPlaceAfterNode || placement == kPlaceBeforeNode;
    uint32_t newKind = 0;
    const char16_t *name = nullptr;
    if (!new_node_kind(kind, sibling, type, identifier, &newKind, &name))
        return refuse_create(kind == kKindForm ? u"a form has no siblings: a page goes below it (PLACE_LAST_CHILD)"
                                               : u"the node is of no kind that takes new nodes");
    const char16_t *madeKind = kind_name(newKind);
    bool named = newKind == kKindPage || newKind == kKindItem;
    if (named && (given(literal) || given(compute)))
        return refuse_create(joined({u"a new ", madeKind, u" takes no ", given(literal) ? u"literal " : u"compute ",
                                     quoted(given(literal) ? literal : compute),
                                     u": values belong to its options (create the option \"value\" below the item)"}));
    if (newKind == kKindPage && (!type || (cp_strcmpW(type, u"page") != 0 && cp_strcmpW(type, u"globalpage") != 0)))
        return refuse_create(joined({u"a new page has the type \"page\" or \"globalpage\", not ", quoted(type)}));
    if (!named && given(type))
        return refuse_create(joined({u"a new ", madeKind, u" takes no type (", quoted(type),
                                     u" given): it is named by its identifier, such as \"value\""}));
    if (!name) name = u"ae";

    NewName written;
    if (int32_t st = new_name_of(element, name, written); st != 0) {
        NC_CALL(kLocCreateNode, st);
        return st;
    }
    if (check_name_of_new(element, sibling, newKind, identifier, written, naming_version(element), "ZFLCreateNode",
                          kLocCreateNode) != 0)
        return -1;
    const bool foreignPrefix = written.foreignPrefix;
    OwnedText &xfdlNamespace = written.xfdlNamespace, &xfdlPrefix = written.xfdlPrefix,
              &elementNamespace = written.elementNamespace;
    const std::u16string &qname = written.qname;

    OwnedRef document, made;
    int32_t st = Node_GetOwnerDocument(element, document.out());
    if (st == 0 && !document.o) st = -1;
    if (st == 0) st = Document_CreateElementNSW(document.o, elementNamespace.p, qname.c_str(), made.out());
    if (st == 0 && !made.o) st = -1;
    if (st == 0 && named && identifier)
        st = set_node_attribute(made.o, u"sid", identifier, foreignPrefix, xfdlPrefix.p, xfdlNamespace.p);
    if (st == 0 && !named && compute)
        st = set_node_attribute(made.o, u"compute", compute, foreignPrefix, xfdlPrefix.p, xfdlNamespace.p);
    if (st == 0 && !named && given(literal)) {
        OwnedRef text, appended;
        st = Document_CreateTextNodeW(document.o, literal, text.out());
        if (st == 0 && !text.o) st = -1;
        if (st == 0) st = Node_AppendChild(made.o, text.o, appended.out());
    }
    if (st != 0) {
        NC_PASS(kLocCreateNode, st);
        return st;
    }
    if (st = place(element, made.o, placement); st != 0) return st;
    if (st = form_node_of(made.release(), newNode, true); st != 0) {
        NC_CALL(kLocCreateNode, st);
        return st;
    }
    return 0;
}

// ---- ZFLDestroy ----

int32_t notify(VQSObject listeners, VQSObject node, uint32_t event) {
    if (int32_t st = VQSNotifyListenersOfObjectW(listeners, node, event); st != 0) {
        NC_CALL(kLocDestroy, st);
        return st;
    }
    return 0;
}

// The form itself: its root's form node leaves the element, the form-level record gives
// the document back, and the object ends.
int32_t destroy_form(VQSObject node, VQSObject top, FormGlobal *record) {
    if (int32_t st = notify(top, node, kEventNodeOfFormDestroyed); st != 0) return st;
    if (int32_t st = notify(node, node, kEventNodeDestroyed); st != 0) return st;
    if (int32_t st = notify(node, node, kEventFormDestroyed); st != 0) return st;
    DOMformNodePData *data = nullptr;
    if (int32_t st = get_node_data(node, &data, kLocDestroy); st != 0) return st;
    if (!data->element) {
        NC_INVALID(kLocDomSetUserData);
        NC_CALL(kLocDestroy, 0);
        return -1;
    }
    if (int32_t st = detach_element(data, kLocDestroy); st != 0) return st;
    VQSObject document = record->document;
    record->document = nullptr;
    if (document) {
        int32_t count = 0;
        VQSObject_GetRefCount(document, &count);
        if (count < 2)
            ActualOnDebugStringfW(u"-------- ZFLDestroy() potentially successful (external refcount is 0). --------");
        else
            ActualOnDebugStringfW(u"-------- ZFLDestroy() FAILED. Ref count is %d (should be 1). --------", count);
        // The document's last references are traced, so that a holder that keeps it alive shows.
        std::atomic_ref<uint16_t>(document->flags).fetch_or(static_cast<uint16_t>(VQS_OBJ_REF_TRACE));
        release(document);
    }
    if (int32_t st = VQSObject_DeleteObjectW(node); st != 0) {
        NC_CALL(kLocDestroy, st);
        return st;
    }
    return 0;
}

// Any node below the form: it leaves the tree; its form node ends with its element.
int32_t destroy_node(VQSObject node, VQSObject top) {
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocDestroy, kLocDomGetXFDLType); st != 0) return st;
    if (int32_t st = check_destroy_locks(element); st != 0) {
        NC_CALL(kLocDestroy, st);
        return st;
    }
    // The parent is found before anyone hears of the destruction: a node without one (a
    // form root without its form-level record) is not destroyed, and nobody is told it was.
    VQSObject parent = ZFLGetParent(node);
    if (!parent) {
        NC_CALL(kLocDestroy, 0);
        return -1;
    }
    if (int32_t st = notify(top, node, kEventNodeOfFormDestroyed); st != 0) return st;
    if (int32_t st = notify(parent, node, kEventChildDestroyed); st != 0) return st;
    if (int32_t st = notify(node, node, kEventNodeDestroyed); st != 0) return st;
    // The listeners may have changed the node: its element is asked for again.
    if (int32_t st = element_of(node, &element, kLocDestroy, kLocDomGetXFDLType); st != 0) return st;
    OwnedRef domParent, removed;
    int32_t st = Node_GetParentNode(element, domParent.out());
    if (st == 0 && !domParent.o) st = -1;
    if (st == 0) st = Node_RemoveChildWithWS(domParent.o, element, removed.out());
    // A removal the DOM refuses (a page's global item) is refused under this function's name.
    if (st != 0) {
        NC_PASS(kLocDestroy, st);
        return st;
    }
    return 0;
}

int32_t destroy(VQSObject node) {
    VQSObject element = nullptr;
    // A null node, or a node of a form destroyed already.
    if (element_of(node, &element, kLocDestroy, kLocDomSetUserData) != 0) return -1;
    FormGlobal *record = nullptr;
    if (int32_t st = read_global(node, &record, kLocDestroy); st != 0) return st;
    VQSObject top = ZFLGetTopNode(node);
    if (!top) {
        NC_CALL(kLocDestroy, 0);
        return -1;
    }
    return record ? destroy_form(node, top, record) : destroy_node(node, top);
}

} // namespace

// ---- shared helpers ----

int32_t get_global(VQSObject root, FormGlobal **record) {
    if (record) *record = nullptr;
    FormGlobal *found = nullptr;
    if (int32_t st = read_global(root, &found, kLocGetGlobal); st != 0) return st;
    if (!found) {
        VQSObject element = nullptr;
        if (int32_t st = element_of(root, &element, kLocGetGlobal, kLocDomGetOwnerDocument); st != 0) return st;
        auto *made = static_cast<FormGlobal *>(zt_cmalloc(sizeof(FormGlobal)));
        if (!made) {
            NC_NO_MEMORY(kLocGetGlobal);
            return -1;
        }
        int32_t st = Node_GetOwnerDocument(element, &made->document);
        if (st == 0 && !made->document) st = -1;
        if (st == 0) st = VQSObject_SetDataW(root, kGlobalRecordName, made);
        // The node's end looks for a form-level record only where one was attached.
        DOMformNodePData *data = nullptr;
        if (st == 0 && get_node_data(root, &data, kLocGetGlobal) == 0) data->hasGlobal = true;
        if (st != 0) {
            release(made->document);
            zt_free(made);
            NC_CALL(kLocGetGlobal, st);
            return st;
        }
        found = made;
    }
    if (record) *record = found;
    return 0;
}

int32_t convert_detached_node(VQSObject domNode, const char16_t *reference, VQSObject *formNode) {
    if (formNode) *formNode = nullptr;
    if (!domNode || !reference || !formNode) {
        NC_INVALID(kLocConvertDetached);
        return -1;
    }
    OwnedRef document;
    int32_t st = Node_GetOwnerDocument(domNode, document.out());
    if (st == 0 && !document.o) st = -1;
    if (st != 0) {
        NC_CALL(kLocConvertDetached, st);
        return st;
    }
    ZULList *list = nullptr;
    if (st = detached_hash(document.o, &list); st != 0) return st;
    intptr_t value = 0;
    st = ZULGetByKeyW(list, 0, reference, 0, &value, nullptr);
    if (st == kStatusNoData) {
        VQSObject made = VQSObject_AllocateObjectW(kStandaloneClass, kClassVersion, -1, 0);
        if (!made) {
            NC_CALL(kLocConvertDetached, 0);
            return -1;
        }
        if (st = ZULSetByKeyW(list, 0, reference, 0, reinterpret_cast<intptr_t>(made), nullptr); st != 0) {
            VQSObject_DeleteObjectW(made);
            NC_CALL(kLocConvertDetached, st);
            return st;
        }
        value = reinterpret_cast<intptr_t>(made);
    } else if (st != 0) {
        NC_CALL(kLocConvertDetached, st);
        return st;
    }
    auto standalone = reinterpret_cast<VQSObject>(value);
    uint16_t type = 0;
    OwnedText literal;
    st = Node_GetNodeType(domNode, &type);
    if (st == 0 && type == kElementNode) st = Element_GetXFDLValueW(domNode, literal.out());
    if (st == 0) st = ZFLSetLiteralW(standalone, literal.p);
    if (st != 0) {
        NC_CALL(kLocConvertDetached, st);
        return st;
    }
    *formNode = standalone;
    return 0;
}

int32_t cleanup_cached_data(VQSObject node, DOMformNodePData *data, int32_t clear) {
    if (!node || !data) {
        NC_INVALID(kLocCleanupCached);
        return -1;
    }
    // Most nodes never kept a result: nothing to look for.
    if (data->cacheMask == 0) return 0;
    for (const CachedRow &row : kCachedRows) {
        if ((data->cacheMask & row.group) != row.group) continue;
        void *value = nullptr;
        int32_t st = VQSObject_GetDataW(node, row.name, &value);
        if (st == kStatusNoData) continue;
        if (st != 0) {
            NC_CALL(kLocCleanupCached, st);
            return -1;
        }
        // The name is cleared before the value goes, so that nothing is left pointing at it.
        if (clear == -1 && (st = VQSObject_SetDataW(node, row.name, nullptr)) != 0) {
            NC_CALL(kLocCleanupCached, st);
            return st;
        }
        if (!value) continue;
        switch (row.freeWith) {
        case kFreeWide: cp_freeW(value); break;
        case kFreeNarrow: cp_freeA(value); break;
        case kFreeBlock: zt_free(value); break;
        case kFreeNothing: break;
        }
    }
    data->cacheMask = 0;
    return 0;
}

int32_t is_transient(VQSObject node, int32_t *flag) {
    if (flag) *flag = -1;
    if (!node || !flag) {
        NC_INVALID(kLocIsTransient);
        return -1;
    }
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocIsTransient, kLocDomIsTransient); st != 0) return st;
    if (int32_t st = Element_IsTransient(element, flag); st != 0) {
        NC_CALL(kLocIsTransient, st);
        return st;
    }
    return 0;
}

void free_pool_chain(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    auto pool = reinterpret_cast<VQSObject>(value);
    if (pool && DPClose(&pool) != 0) NC_CALL(kLocFreePoolChain, 0);
}

#undef NC_SOURCE
#define NC_SOURCE u"DOMformNodePUtils"

int32_t find_nearest_xfdl_namespace(VQSObject element, char16_t **uri) {
    if (uri) *uri = nullptr;
    if (!element || !uri) {
        NC_INVALID(kLocNearestNamespace);
        return -1;
    }
    if (int32_t st = add_ref(element); st != 0) {
        NC_CALL(kLocNearestNamespace, st);
        return st;
    }
    OwnedRef node(element);
    while (node.o) {
        int32_t inXfdl = -1;
        if (int32_t st = Node_IsInXFDLNamespace(node.o, &inXfdl); st != 0) {
            NC_CALL(kLocNearestNamespace, st);
            return st;
        }
        if (inXfdl == kYes) {
            if (int32_t st = Node_GetNamespaceURIW(node.o, uri); st != 0) {
                NC_CALL(kLocNearestNamespace, st);
                return st;
            }
            return 0;
        }
        VQSObject parent = nullptr;
        if (int32_t st = Node_GetParentNode(node.o, &parent); st != 0) {
            NC_CALL(kLocNearestNamespace, st);
            return st;
        }
        release(node.release());
        node.o = parent;
    }
    return 0;
}

int32_t check_destroy_locks(VQSObject element) {
    if (!element) {
        NC_INVALID(kLocCheckLocks);
        return -1;
    }
    // Depth first in document order; the walk holds one reference per level it stands on.
    int32_t locked = -1;
    if (int32_t st = Node_CheckSignatureStatus(element, 0, nullptr, 0, &locked); st != 0) {
        NC_CALL(kLocCheckLocks, st);
        return st;
    }
    if (locked == kYes) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocCheckLocks, kMsgLockedBySignature, nullptr);
        return -1;
    }
    OwnedRef child;
    if (int32_t st = Node_GetFirstChild(element, child.out()); st != 0) {
        NC_CALL(kLocCheckLocks, st);
        return st;
    }
    while (child.o) {
        if (int32_t st = check_destroy_locks(child.o); st != 0) return st;
        VQSObject next = nullptr;
        if (int32_t st = Node_GetNextSibling(child.o, &next); st != 0) {
            NC_CALL(kLocCheckLocks, st);
            return st;
        }
        release(child.release());
        child.o = next;
    }
    return 0;
}

#undef NC_SOURCE
#define NC_SOURCE u"DOMformNodeP"

// ---- the class's listeners ----

int32_t on_passivate(VQSObject node, uintptr_t) {
    DOMformNodePData *data = nullptr;
    if (int32_t st = get_node_data(node, &data, kLocOnPassivate); st != 0) return st;
    if (int32_t st = detach_element(data, kLocOnDestruction); st != 0) return st;
    data->refCode = 0;
    if (data->hasGlobal) {
        FormGlobal *record = nullptr;
        if (int32_t st = read_global(node, &record, kLocOnDestruction); st != 0) return st;
        free_global(node, record, true);
        data->hasGlobal = false;
    }
    return cleanup_cached_data(node, data, -1);
}

TBStatus on_destruction(VQSObject node) {
    DOMformNodePData *data = nullptr;
    if (int32_t st = get_node_data(node, &data, kLocOnDestruction); st != 0) return st;
    if (int32_t st = detach_element(data, kLocOnDestruction); st != 0) return st;
    if (data->hasGlobal) {
        FormGlobal *record = nullptr;
        if (int32_t st = read_global(node, &record, kLocOnDestruction); st != 0) return st;
        free_global(node, record, false);
        data->hasGlobal = false;
    }
    return cleanup_cached_data(node, data, 0);
}

int32_t check_created_name(VQSObject node, int16_t placement, const char16_t *type, const char16_t *identifier,
                           const char *function, int32_t location) {
    VQSObject element = nullptr;
    uint32_t kind = 0, newKind = 0;
    const char16_t *name = nullptr;
    const bool sibling = placement == kPlaceAfterNode || placement == kPlaceBeforeNode;
    // What is no request for a page, item or option the creation refuses itself.
    if (element_of(node, &element, location, kLocDomGetXFDLType) != 0) return -1;
    if (Element_GetXFDLType(element, &kind) != 0 || !new_node_kind(kind, sibling, type, identifier, &newKind, &name))
        return 0;
    NewName written;
    if (int32_t st = new_name_of(element, name ? name : u"ae", written); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return check_name_of_new(element, sibling, newKind, identifier, written, naming_version(element), function,
                             location);
}

void fill_lifecycle_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLCreateNode, create_node);
    NC_SLOT(table, ZFLDestroy, destroy);
}

} // namespace tb::nodecompat
