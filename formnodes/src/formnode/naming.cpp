// The checks of the names given to pages, items and options (formnode/naming.h).
#include "formnode/naming.h"

#include <cstdio>
#include <string>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "platform/xfdl_names.h"
#include "platform/utf.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr int16_t kElementNode = 1;
constexpr uint32_t kNewestRules = 0x06050300u;
// The version the read takes for a form whose root has neither a namespace nor a version.
constexpr const char16_t *kAssumedVersion = u"5.1.0";

using xfdl_names::quoted;

xfdl_names::Named named(uint32_t kind) { return static_cast<xfdl_names::Named>(kind); }

int32_t refuse(const char *function, int32_t location, const std::string &why) {
    refuse_argument_by(function, location, why);
    return -1;
}

// Whether `a` and `b` are the same element (two objects may stand for one).
int32_t same_element(VQSObject a, VQSObject b, bool *same, int32_t location) {
    *same = a == b;
    if (*same || !a || !b) return 0;
    int32_t equal = -1;
    if (int32_t st = VQSObject_Equals(a, b, &equal); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    *same = equal == 0;
    return 0;
}

constexpr std::u16string_view kGlobal = u"global";

// Whether `element` is a global page (`kind` a page) or a global item: of that type, its sid
// "global".
int32_t is_global(VQSObject element, uint32_t kind, bool *global, int32_t location) {
    *global = false;
    OwnedText local, sid;
    int32_t st = Node_GetLocalNameW(element, local.out());
    if (st == 0) st = Element_GetXFDLAttributeW(element, u"sid", sid.out());
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    *global = local.str() == (kind == kKindPage ? u"globalpage" : kGlobal) && sid.str() == kGlobal;
    return 0;
}

} // namespace

uint32_t naming_version(VQSObject element) {
    // As the read judges a form's names: by the XFDL namespace of its root element, else
    // by the root's "version" (5.1.0 when it has none). What cannot be asked gives the
    // newest rules.
    OwnedRef document, root;
    OwnedText ns, versionText;
    if (!element) return kNewestRules;
    if (Node_GetOwnerDocument(element, document.out()) != 0 || !document ||
        Document_GetDocumentElement(document, root.out()) != 0 || !root || Node_GetNamespaceURIW(root, ns.out()) != 0)
        return kNewestRules;
    if (ns.filled()) {
        const int32_t number = XFDLUtils_GetVersionNumberW(ns.get());
        return number > 0 ? static_cast<uint32_t>(number) : kNewestRules;
    }
    if (Element_GetAttributeW(root, u"version", versionText.out()) != 0) return kNewestRules;
    uint32_t number = 0;
    if (ZUConvertVersionStringToNumberW(versionText.filled() ? versionText.get() : kAssumedVersion, &number) != 0 ||
        number == 0)
        return kNewestRules;
    return number;
}

int32_t name_scope(VQSObject element, VQSObject *scope, int32_t location) {
    *scope = nullptr;
    OwnedRef parent;
    if (int32_t st = Node_GetParentNode(element, parent.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    uint16_t type = 0;
    if (parent) {
        if (int32_t st = Node_GetNodeType(parent, &type); st != 0) {
            NC_CALL(location, st);
            return st;
        }
    }
    if (type == static_cast<uint16_t>(kElementNode)) *scope = parent.release();
    return 0;
}

int32_t check_sid(VQSObject scope, VQSObject self, uint32_t kind, const char16_t *sid, uint32_t version,
                  const char *function, int32_t location) {
    const std::string why = xfdl_names::character_refusal(
        named(kind), sid, sid ? std::u16string_view(sid) : std::u16string_view(), version);
    if (!why.empty()) return refuse(function, location, why);
    if (self) {
        bool global = false;
        if (int32_t st = is_global(self, kind, &global, location); st != 0) return st;
        if (global && std::u16string_view(sid) != kGlobal)
            return refuse(function, location, xfdl_names::global_refusal(named(kind), sid));
    }
    if (!scope) return 0;
    OwnedRef holder;
    if (int32_t st = Element_GetElementBySIDW(scope, sid, holder.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    bool same = false;
    if (int32_t st = same_element(holder.get(), self, &same, location); st != 0) return st;
    if (holder && !same)
        return refuse(function, location, xfdl_names::taken_refusal(named(kind), sid));
    return 0;
}

int32_t check_option_name(VQSObject item, VQSObject self, const char16_t *given, const char16_t *ns,
                          std::u16string_view local, uint32_t version, const char *function, int32_t location) {
    const std::string why = xfdl_names::character_refusal(xfdl_names::Named::Option, given, local, version);
    if (!why.empty()) return refuse(function, location, why);
    if (!item) return 0;
    const std::u16string_view space = ns ? std::u16string_view(ns) : std::u16string_view();
    OwnedRef child;
    if (int32_t st = Node_GetFirstChildByType(item, kElementNode, child.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    while (child) {
        OwnedText childLocal, childNs;
        int32_t st = Node_GetLocalNameW(child, childLocal.out());
        if (st == 0) st = Node_GetNamespaceURIW(child, childNs.out());
        if (st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (childLocal.str() == local && childNs.str() == space) {
            bool same = false;
            if (int32_t s = same_element(child.get(), self, &same, location); s != 0) return s;
            if (!same)
                return refuse(function, location, xfdl_names::taken_refusal(xfdl_names::Named::Option, given));
        }
        OwnedRef next;
        if (int32_t s = Node_GetNextSiblingByType(child, kElementNode, next.out()); s != 0) {
            NC_CALL(location, s);
            return s;
        }
        child = std::move(next);
    }
    return 0;
}

} // namespace tb::nodecompat
