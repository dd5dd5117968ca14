// Form-node method ZFLDuplicate: a deep copy of a node placed next to or below another
// node of the same or another form, or standing as the root of a form of its own; with
// PLACE_NONE on a form's top node, a copy of the whole form.
#include <cstdio>
#include <string>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formnode/naming.h"
#include "formnode/node.h"
#include "formnode/writing.h"
#include "platform/utf.h"
#include "platform/xfdl_names.h"
#include "formmodel/owned.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr int32_t kLocDuplicate = NC_LOC(ZFLDuplicate);
constexpr const char *kFunction = "ZFLDuplicate";
constexpr int32_t kLocCloneNode = 114422; // the DOM method reached first for a detached node
constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

std::u16string xfdl65_namespace() { return platform::utf8_to_utf16(TB_NAMESPACE_BASE_URI "/XFDL/6.5"); }

// The new qualified name of a renamed option, argument or other element (its namespace in
// `ns`), following the source element's namespace bindings.
int32_t qualified_name(VQSObject source, const std::u16string &name, std::u16string *ns, std::u16string *qname) {
    int32_t st = 0;
    const size_t colon = name.find(u':');
    if (colon != std::u16string::npos) {
        OwnedText bound;
        const std::u16string prefix = name.substr(0, colon);
        if ((st = Node_LookupNamespaceURIW(source, prefix.c_str(), bound.out())) != 0) return st;
        *ns = bound.str();
        int32_t isDefault = -1;
        if (bound.get() && (st = Node_IsDefaultNamespaceW(source, bound.get(), &isDefault)) != 0) return st;
        *qname = isDefault == 0 ? name.substr(colon + 1) : name;
        return 0;
    }
    OwnedText nearest;
    if ((st = find_nearest_xfdl_namespace(source, nearest.out())) != 0) return st;
    *ns = nearest.str();
    if (ns->empty()) *ns = xfdl65_namespace();
    int32_t isDefault = -1;
    if ((st = Node_IsDefaultNamespaceW(source, ns->c_str(), &isDefault)) != 0) return st;
    if (isDefault == 0) {
        *qname = name;
        return 0;
    }
    OwnedText prefix;
    if ((st = Node_LookupPrefixW(source, ns->c_str(), prefix.out())) != 0) return st;
    *qname = prefix.filled() ? prefix.str() + u":" + name : name;
    return 0;
}

// Renames the copy after its source's kind: forms keep their name, pages and items take
// the name as "sid", other elements are renamed.
int32_t rename_copy(VQSObject source, VQSObject copy, const char16_t *name) {
    uint32_t kind = 0;
    int32_t st = Element_GetXFDLType(source, &kind);
    if (st != 0) return st;
    switch (kind) {
    case kKindForm:
        return 0;
    case kKindPage:
    case kKindItem:
        return Element_SetXFDLAttributeW(copy, u"sid", name);
    case kKindOption:
    case kKindArgument:
    case kKindOther: {
        std::u16string ns, qname;
        if ((st = qualified_name(source, name, &ns, &qname)) != 0) return st;
        return Element_SetQualifiedNameW(copy, ns.empty() ? nullptr : ns.c_str(), qname.c_str());
    }
    default:
        return -1;
    }
}

// Whether the copy of `source` may take `name` where `placement` puts it relative to
// `reference`: a page or an item a sid, an option a name the read takes and no other node
// of its new scope holds. Refused under ZFLDuplicate's name before anything is copied.
int32_t check_copy_name(VQSObject source, VQSObject reference, int16_t placement, const char16_t *name,
                        uint32_t version) {
    uint32_t kind = 0;
    if (int32_t st = Element_GetXFDLType(source, &kind); st != 0) {
        NC_CALL(kLocDuplicate, st);
        return st;
    }
    if (kind != kKindPage && kind != kKindItem && kind != kKindOption) return 0;
    OwnedRef parent;
    VQSObject scope = nullptr;
    if (placement == kPlaceLastChild || placement == kPlaceFirstChild) {
        scope = reference;
    } else if (placement == kPlaceAfterNode || placement == kPlaceBeforeNode) {
        if (int32_t st = name_scope(reference, parent.out(), kLocDuplicate); st != 0) return st;
        scope = parent.get();
    }
    if (kind != kKindOption) return check_sid(scope, nullptr, kind, name, version, kFunction, kLocDuplicate);
    std::u16string ns, qname;
    if (int32_t st = qualified_name(source, name, &ns, &qname); st != 0) {
        NC_CALL(kLocDuplicate, st);
        return st;
    }
    const size_t colon = qname.find(u':');
    return check_option_name(scope, nullptr, name, ns.c_str(),
                             colon == std::u16string::npos ? std::u16string_view(qname)
                                                           : std::u16string_view(qname).substr(colon + 1),
                             version, kFunction, kLocDuplicate);
}

// The namespaces in scope at a node: parallel lists of URIs and prefixes ("xmlns" for the
// default namespace).
struct ActiveNamespaces {
    TBWChar **uris = nullptr, **prefixes = nullptr;
    int32_t uriCount = 0, prefixCount = 0;
    ActiveNamespaces() = default;
    ActiveNamespaces(const ActiveNamespaces &) = delete;
    ActiveNamespaces &operator=(const ActiveNamespaces &) = delete;
    ~ActiveNamespaces() {
        cp_freelistW(&uris, uriCount);
        cp_freelistW(&prefixes, prefixCount);
    }
    int32_t read(VQSObject node) { return Node_GetActiveNamespacesW(node, &uris, &uriCount, &prefixes, &prefixCount); }
    int32_t count() const { return uriCount < prefixCount ? uriCount : prefixCount; }
    bool holds(const TBWChar *uri, const TBWChar *prefix) const {
        for (int32_t i = 0; i < count(); ++i)
            if (cp_strcmpW(uris[i], uri) == 0 && cp_strcmpW(prefixes[i], prefix) == 0) return true;
        return false;
    }
};

// Whether the copy itself declares `prefix` ("xmlns" standing for the default namespace).
int32_t declares(VQSObject copy, const TBWChar *prefix, bool *found) {
    *found = false;
    const bool isDefault = cp_strcmpW(prefix, u"xmlns") == 0;
    int32_t has = -1;
    int32_t st = Element_HasAttributeNSW(copy, kXmlnsNamespace, prefix, &has);
    if (st == 0 && has != 0 && isDefault) st = Element_HasAttributeNSW(copy, kXmlnsNamespace, u"xmlns", &has);
    if (st == 0) *found = has == 0;
    return st;
}

// Declares on the copy every namespace in scope at the source that the destination's
// scope (`context`) does not bind the same way, so the copy keeps the meaning of its names.
int32_t carry_namespaces(VQSObject source, VQSObject context, VQSObject copy) {
    ActiveNamespaces at, there;
    int32_t st = at.read(source);
    if (st == 0 && context) st = there.read(context);
    if (st != 0) return st;
    for (int32_t i = 0; i < at.count(); ++i) {
        if (!at.uris[i] || !at.prefixes[i]) continue;
        bool own = false;
        if ((st = declares(copy, at.prefixes[i], &own)) != 0) return st;
        if (own || there.holds(at.uris[i], at.prefixes[i])) continue;
        const std::u16string attribute =
            cp_strcmpW(at.prefixes[i], u"xmlns") == 0 ? std::u16string(u"xmlns") : u"xmlns:" + std::u16string(at.prefixes[i]);
        if ((st = Element_SetAttributeNSW(copy, kXmlnsNamespace, attribute.c_str(), at.uris[i])) != 0) return st;
    }
    return 0;
}

// The reference node's parent (a new reference).
int32_t parent_of(VQSObject node, OwnedRef *parent) {
    int32_t st = Node_GetParentNode(node, parent->out());
    if (st == 0 && !*parent) st = -1;
    return st;
}

// Places the copy relative to the reference node; `placed` receives the inserted node.
int32_t place_copy(VQSObject reference, VQSObject copy, int16_t placement, OwnedRef *placed) {
    int32_t st = 0;
    switch (placement) {
    case kPlaceLastChild:
        return Node_AppendChildWithWS(reference, copy, -1, placed->out());
    case kPlaceFirstChild: {
        OwnedRef first;
        if ((st = Node_GetFirstChild(reference, first.out())) != 0) return st;
        if (!first) return Node_AppendChildWithWS(reference, copy, -1, placed->out());
        return Node_InsertBeforeWithWS(reference, copy, first, -1, placed->out());
    }
    case kPlaceAfterNode: {
        OwnedRef parent, next;
        if ((st = parent_of(reference, &parent)) != 0) return st;
        if ((st = Node_GetNextSibling(reference, next.out())) != 0) return st;
        if (!next) return Node_AppendChildWithWS(parent, copy, -1, placed->out());
        return Node_InsertBeforeWithWS(parent, copy, next, -1, placed->out());
    }
    case kPlaceBeforeNode: {
        OwnedRef parent;
        if ((st = parent_of(reference, &parent)) != 0) return st;
        return Node_InsertBeforeWithWS(parent, copy, reference, -1, placed->out());
    }
    default:
        return -1;
    }
}

// The copy of a whole form: the document work "DuplicateForm" on the form's document
// gives a new document, whose root element is the copy.
int32_t duplicate_form(VQSObject element, OwnedRef *copy) {
    OwnedRef document;
    int32_t st = Node_GetOwnerDocument(element, document.out());
    if (st == 0 && !document) st = -1;
    if (st != 0) return st;
    VQSObject *results = nullptr;
    int32_t count = 0;
    st = Document_PerformWorkW(document, u"DuplicateForm", nullptr, 0, &results, &count);
    OwnedRef newDocument;
    if (st == 0 && (count != 1 || !results || !results[0])) st = -1;
    if (st == 0) st = VQUDGetInterface(results[0], newDocument.out());
    if (results) VQSObject_ReleaseRefListW(results, count);
    if (st == 0 && !newDocument) st = -1;
    if (st == 0) st = Document_GetDocumentElement(newDocument, copy->out());
    if (st == 0 && !*copy) st = -1;
    return st;
}

// A copy standing as the root of a new XFDL 6.5 form of its own.
int32_t duplicate_alone(VQSObject element, OwnedRef *copy) {
    OwnedRef manager, blank, document, removed;
    int32_t st = ObjectModelManager_GetSingleton(manager.out());
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = ObjectModelManager_CreateBlankDOMFormW(manager, xfdl65_namespace().c_str(), blank.out());
    if (st == 0 && !blank) st = -1;
    if (st == 0) st = Node_GetOwnerDocument(blank, document.out());
    if (st == 0 && !document) st = -1;
    if (st == 0) st = Node_RemoveChild(document, blank, removed.out());
    OwnedRef imported, appended;
    if (st == 0) st = Document_ImportNode(document, element, 0, imported.out());
    if (st == 0 && !imported) st = -1;
    if (st == 0) st = Node_AppendChild(document, imported, appended.out());
    if (st == 0) *copy = std::move(imported);
    return st;
}

} // namespace

VQSObject duplicate_node(VQSObject node, VQSObject target, int16_t placement, const char16_t *name) {
    constexpr int32_t loc = kLocDuplicate;
    if (!node) {
        NC_INVALID(loc);
        return nullptr;
    }
    if (placement == 0) placement = kPlaceNone;
    VQSObject element = nullptr;
    if (element_of(node, &element, loc, kLocCloneNode) != 0) return nullptr;
    if (!target && placement != kPlaceNone) {
        // A placed copy goes beside or into its target: only a copy that is a form of its
        // own (PLACE_NONE) takes none.
        char text[192];
        std::snprintf(text, sizeof text,
                      "ZFLDuplicate: the target (its second argument) is null, and the placement %d puts the copy "
                      "beside or into it: only PLACE_NONE takes no target",
                      static_cast<int>(placement));
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, platform::utf8_to_utf16(text).c_str());
        return nullptr;
    }

    int32_t st = 0;
    OwnedRef copy, reference;
    void *global = nullptr;
    const bool wholeForm = placement == kPlaceNone && VQSObject_GetDataW(node, kGlobalRecordName, &global) == 0 &&
                           global != nullptr;
    if (wholeForm) {
        st = duplicate_form(element, &copy);
    } else {
        if (target) {
            st = OMUtils_ConvertToNode(target, reference.out());
            if (st == 0 && !reference) st = -1;
        } else {
            st = add_ref(element);
            if (st == 0) reference.reset(element);
        }
        if (st == 0 && name &&
            check_copy_name(element, reference, placement, name,
                            naming_version(placement == kPlaceNone ? nullptr : reference.get())) != 0)
            return nullptr;
        if (st == 0 && placement == kPlaceNone) {
            st = duplicate_alone(element, &copy);
        } else if (st == 0) {
            OwnedRef here, there;
            int32_t same = -1;
            st = Node_GetOwnerDocument(element, here.out());
            if (st == 0) st = Node_GetOwnerDocument(reference, there.out());
            if (st == 0) st = VQSObject_Equals(here, there, &same);
            if (st == 0)
                st = same == 0 ? Node_CloneNode(element, 0, copy.out()) : Document_ImportNode(there, element, 0, copy.out());
            if (st == 0 && !copy) st = -1;
        }
    }
    if (st != 0) {
        NC_CALL(loc, st);
        return nullptr;
    }
    if (name && (st = rename_copy(element, copy, name)) != 0) {
        NC_CALL(loc, st);
        return nullptr;
    }
    // The namespaces that the copy's new place does not bind as its source did.
    OwnedRef context;
    switch (placement) {
    case kPlaceLastChild:
    case kPlaceFirstChild:
        st = add_ref(reference);
        if (st == 0) context.reset(reference.get());
        break;
    case kPlaceAfterNode:
    case kPlaceBeforeNode:
        st = parent_of(reference, &context);
        break;
    case kPlaceNone:
        break;
    default:
        // The caller's mistake, said before anything is placed.
        NC_REPORT(TB_ERRKIND_CALL, 0, loc, TB_MSG_CALL_FAILED,
                  u"the placement is none of PLACE_LAST_CHILD (1), PLACE_AFTER_NODE (2), PLACE_BEFORE_NODE (3), "
                  u"PLACE_NONE (4 or 0) and PLACE_FIRST_CHILD (5)");
        return nullptr;
    }
    if (st == 0) st = carry_namespaces(element, placement == kPlaceNone ? copy.get() : context.get(), copy);
    if (st != 0) {
        NC_CALL(loc, st);
        return nullptr;
    }
    OwnedRef placed;
    if (placement != kPlaceNone) {
        // A copy without a new name keeps its source's name where it goes, even beside a
        // node of that name: it may be renamed afterwards, and until it is, the form is
        // not written.
        if (!name && (st = Node_SetUserDataW(copy, xfdl_names::kKeepsNameKey, copy, nullptr)) != 0) {
            NC_CALL(loc, st);
            return nullptr;
        }
        if ((st = place_copy(reference, copy, placement, &placed)) != 0 || !placed) {
            NC_PASS(loc, st ? st : -1);
            return nullptr;
        }
    } else {
        placed = std::move(copy);
    }
    VQSObject result = nullptr;
    if ((st = OMUtils_ConvertToFormNodeP(placed, &result)) != 0 || !result) {
        NC_CALL(loc, st ? st : -1);
        return nullptr;
    }
    // A fresh node: no reference code carried over from the node it copies.
    DOMformNodePData *data = nullptr;
    if (get_node_data(result, &data, loc) == 0) data->refCode = 0;
    if (placement == kPlaceNone) {
        FormGlobal *record = nullptr;
        if ((st = get_global(result, &record)) != 0) {
            NC_CALL(loc, st);
            return nullptr;
        }
    }
    return result;
}

} // namespace tb::nodecompat

