// The checks of the names given to pages, items and options (formnode/naming.h).
#include "formnode/naming.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "VQSUserData.h"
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

// The children of `item` of namespace `space` and local name `local` (the first two), as
// the document's read-only work "OptionsNamed" finds them: a name the document never held
// costs no walk, and a walk there costs no call per child. False when the document did not
// answer (it does not know the work, or the work failed): the caller then walks itself.
bool options_named_by_work(VQSObject item, std::u16string_view space, std::u16string_view local,
                           std::vector<OwnedRef> *found) {
    constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
    constexpr uint32_t kTypedValueVersion = 0x01030300u;
    OwnedRef document;
    if (Node_GetOwnerDocument(item, document.out()) != 0 || !document) return false;
    OwnedRef args[3];
    for (OwnedRef &a : args)
        if (!(a.o = VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, -1, 0))) return false;
    const std::u16string spaceText(space), localText(local);
    if (VQUDSetInterface(args[0].get(), item) != 0 || VQUDSetStringW(args[1].get(), spaceText.c_str()) != 0 ||
        VQUDSetStringW(args[2].get(), localText.c_str()) != 0)
        return false;
    VQSObject values[3] = {args[0].get(), args[1].get(), args[2].get()};
    VQSObject *results = nullptr;
    int32_t count = 0;
    bool answered = Document_PerformWorkW(document.get(), u"OptionsNamed", values, 3, &results, &count) == 0;
    for (int32_t i = 0; answered && i < count; ++i) {
        OwnedRef child;
        answered = results && results[i] && VQUDGetInterface(results[i], child.out()) == 0 && child;
        if (answered) found->push_back(std::move(child));
    }
    if (results) VQSObject_ReleaseRefListW(results, count);
    return answered;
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
    // Whether the name is taken by a child other than `self`.
    auto taken_by = [&](VQSObject child, bool *taken) -> int32_t {
        bool same = false;
        if (int32_t s = same_element(child, self, &same, location); s != 0) return s;
        *taken = !same;
        return 0;
    };
    // The first few children are asked one by one; past them, the document finds the
    // children of the name for all of them at once, so that an item of many options costs
    // the same check as one of few.
    constexpr int kAskedOneByOne = 8;
    int asked = 0;
    OwnedRef child;
    if (int32_t st = Node_GetFirstChildByType(item, kElementNode, child.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    while (child) {
        if (++asked == kAskedOneByOne + 1) {
            std::vector<OwnedRef> named;
            if (options_named_by_work(item, space, local, &named)) {
                for (const OwnedRef &n : named) {
                    bool taken = false;
                    if (int32_t s = taken_by(n.get(), &taken); s != 0) return s;
                    if (taken)
                        return refuse(function, location, xfdl_names::taken_refusal(xfdl_names::Named::Option, given));
                }
                return 0;
            }
        }
        OwnedText childLocal, childNs;
        int32_t st = Node_GetLocalNameW(child, childLocal.out());
        if (st == 0) st = Node_GetNamespaceURIW(child, childNs.out());
        if (st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (childLocal.str() == local && childNs.str() == space) {
            bool taken = false;
            if (int32_t s = taken_by(child.get(), &taken); s != 0) return s;
            if (taken) return refuse(function, location, xfdl_names::taken_refusal(xfdl_names::Named::Option, given));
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
