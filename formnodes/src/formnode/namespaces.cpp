// Form-node methods: the XML side of a node. Its qualified name, the namespaces in scope
// and their declarations, whether it lies in an XFDL namespace and which version that
// names, and its attributes: generic ones by namespace and local name, and XFDL ones
// (attributes in the form's XFDL namespace, such as "sid" and "compute").
#include <string>
#include <vector>

#include "Attr.h"
#include "Element.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "formmodel/owned.h"
#include "formmodel/xfdl_versions.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// The namespace of namespace declarations.
constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

// Location ids of the DOM methods, for a node whose element is gone.
constexpr int32_t kDomGetAttributes = 114441;
constexpr int32_t kDomGetLocalName = 114480;
constexpr int32_t kDomGetNamespaceURI = 114471;
constexpr int32_t kDomGetPrefix = 114474;
constexpr int32_t kDomGetActiveNamespaces = 114564;
constexpr int32_t kDomLookupPrefix = 114504;
constexpr int32_t kDomLookupNamespaceURI = 114510;
constexpr int32_t kDomIsInXFDLNamespace = 114534;
constexpr int32_t kDomGetXFDLVersion = 114540;
constexpr int32_t kDomSetAttributeNS = 115538;
constexpr int32_t kDomRemoveAttributeNS = 115541;
constexpr int32_t kDomGetAttributeNodeNS = 115544;
constexpr int32_t kDomGetXFDLAttribute = 115595;
constexpr int32_t kDomSetXFDLAttribute = 115598;

// Checks the node and a required result address (cleared first by the caller).
template <class T> int32_t element_and_result(VQSObject node, T *result, VQSObject *element, int32_t location,
                                              int32_t domLocation) {
    if (int32_t st = element_of(node, element, location, domLocation); st != 0) return -1;
    if (!result) {
        NC_INVALID(location);
        return -1;
    }
    return 0;
}

// One string result of a DOM getter on the element.
using TextGetter = int32_t (*)(VQSObject, char16_t **);
int32_t text_result(VQSObject node, char16_t **result, TextGetter getter, int32_t location, int32_t domLocation) {
    if (result) *result = nullptr;
    VQSObject element = nullptr;
    if (element_and_result(node, result, &element, location, domLocation) != 0) return -1;
    if (int32_t st = getter(element, result); st != 0) {
        *result = nullptr;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_local_name(VQSObject node, char16_t **name) {
    return text_result(node, name, &Node_GetLocalNameW, NC_LOC(ZFLGetLocalName), kDomGetLocalName);
}

int32_t get_namespace_uri(VQSObject node, char16_t **uri) {
    return text_result(node, uri, &Node_GetNamespaceURIW, NC_LOC(ZFLGetNamespaceURI), kDomGetNamespaceURI);
}

int32_t get_prefix(VQSObject node, char16_t **prefix) {
    return text_result(node, prefix, &Node_GetPrefixW, NC_LOC(ZFLGetPrefix), kDomGetPrefix);
}

// A list result pair: asked for when both addresses are given. A list without its count is
// refused (the caller could never free it); a count without its list asks for nothing and
// keeps its 0.
bool pair_given(const void *list, const int32_t *count, bool &given) {
    given = list && count;
    return !list || count;
}

// What the methods with two list results share before their work: both pairs cleared,
// the node's element, and which pairs the caller asked for (a list without its count is refused
// with 107). -1 after a record.
int32_t two_list_results(VQSObject node, char16_t ***first, int32_t *firstCount, char16_t ***second,
                         int32_t *secondCount, VQSObject *element, bool &wantFirst, bool &wantSecond,
                         int32_t location, int32_t domLocation) {
    if (first) *first = nullptr;
    if (firstCount) *firstCount = 0;
    if (second) *second = nullptr;
    if (secondCount) *secondCount = 0;
    if (element_of(node, element, location, domLocation) != 0) return -1;
    if (!pair_given(first, firstCount, wantFirst) || !pair_given(second, secondCount, wantSecond)) {
        NC_INVALID(location);
        return -1;
    }
    return 0;
}

int32_t get_active_namespace_uris(VQSObject node, char16_t ***uris, int32_t *uriCount, char16_t ***prefixes,
                                  int32_t *prefixCount) {
    constexpr int32_t location = NC_LOC(ZFLGetActiveNamespaceURIs);
    VQSObject element = nullptr;
    bool wantUris = false, wantPrefixes = false;
    if (two_list_results(node, uris, uriCount, prefixes, prefixCount, &element, wantUris, wantPrefixes, location,
                         kDomGetActiveNamespaces) != 0)
        return -1;
    if (!wantUris && !wantPrefixes) return 0;
    char16_t **u = nullptr, **p = nullptr;
    int32_t un = 0, pn = 0;
    if (int32_t st = Node_GetActiveNamespacesW(element, &u, &un, &p, &pn); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (wantUris) {
        *uris = u;
        *uriCount = un;
    } else {
        cp_freelistW(&u, un);
    }
    if (wantPrefixes) {
        *prefixes = p;
        *prefixCount = pn;
    } else {
        cp_freelistW(&p, pn);
    }
    return 0;
}

int32_t get_prefix_from_namespace_uri(VQSObject node, const char16_t *uri, char16_t **prefix) {
    constexpr int32_t location = NC_LOC(ZFLGetPrefixFromNamespaceURI);
    if (prefix) *prefix = nullptr;
    VQSObject element = nullptr;
    if (element_and_result(node, prefix, &element, location, kDomLookupPrefix) != 0) return -1;
    if (int32_t st = Node_LookupPrefixW(element, uri, prefix); st != 0) {
        *prefix = nullptr;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_namespace_uri_from_prefix(VQSObject node, const char16_t *prefix, char16_t **uri) {
    constexpr int32_t location = NC_LOC(ZFLGetNamespaceURIFromPrefix);
    if (uri) *uri = nullptr;
    VQSObject element = nullptr;
    if (element_and_result(node, uri, &element, location, kDomLookupNamespaceURI) != 0) return -1;
    if (int32_t st = Node_LookupNamespaceURIW(element, prefix, uri); st != 0) {
        *uri = nullptr;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// The qualified name of the declaration of `prefix`: "xmlns:<prefix>", or "xmlns" (the
// default namespace) for no prefix.
std::u16string declaration_name(const char16_t *prefix) {
    return prefix && prefix[0] ? u"xmlns:" + std::u16string(prefix) : std::u16string(u"xmlns");
}

int32_t add_namespace(VQSObject node, const char16_t *uri, const char16_t *prefix) {
    constexpr int32_t location = NC_LOC(ZFLAddNamespace);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomSetAttributeNS) != 0) return -1;
    if (!uri) {
        NC_INVALID(location);
        return -1;
    }
    std::u16string name = declaration_name(prefix);
    if (int32_t st = Element_SetAttributeNSW(element, kXmlnsNamespace, name.c_str(), uri); st != 0) {
        NC_PASS(location, st);
        return st;
    }
    return 0;
}

int32_t remove_namespace(VQSObject node, const char16_t *prefix, const char16_t *) {
    constexpr int32_t location = NC_LOC(ZFLRemoveNamespace);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomRemoveAttributeNS) != 0) return -1;
    // The declaration's local name is the prefix, or "xmlns" for the default namespace.
    const char16_t *local = prefix && prefix[0] ? prefix : u"xmlns";
    if (int32_t st = Element_RemoveAttributeNSW(element, kXmlnsNamespace, local); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t is_xfdl(VQSObject node, int32_t *answer) {
    constexpr int32_t location = NC_LOC(ZFLIsXFDL);
    if (answer) *answer = -1;
    VQSObject element = nullptr;
    if (element_and_result(node, answer, &element, location, kDomIsInXFDLNamespace) != 0) return -1;
    if (int32_t st = Node_IsInXFDLNamespace(element, answer); st != 0) {
        *answer = -1;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_version(VQSObject node, uint32_t *version) {
    constexpr int32_t location = NC_LOC(ZFLGetVersion);
    if (version) *version = 0;
    VQSObject element = nullptr;
    if (element_and_result(node, version, &element, location, kDomGetXFDLVersion) != 0) return -1;
    if (int32_t st = Node_GetXFDLVersion(element, version); st != 0) {
        *version = 0;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// ---- attribute lists ----

// A list of new strings handed over to the caller as a cp_freelistW array.
struct TextList {
    std::vector<char16_t *> items;
    TextList() = default;
    TextList(const TextList &) = delete;
    TextList &operator=(const TextList &) = delete;
    ~TextList() {
        for (char16_t *s : items) cp_freeW(s);
    }
    // Moves the strings into one new array; false (nothing moved) when memory runs out.
    bool hand_over(char16_t ***out, int32_t *count) {
        *out = nullptr;
        *count = 0;
        if (items.empty()) return true;
        auto **array = static_cast<char16_t **>(zt_cmalloc(static_cast<ptrdiff_t>(items.size() * sizeof(char16_t *))));
        if (!array) return false;
        for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
        *out = array;
        *count = static_cast<int32_t>(items.size());
        items.clear();
        return true;
    }
};

// Calls `visit(attribute)` for each attribute of the element in attribute order; stops at
// the first non-zero answer and passes it on.
template <class Visit> int32_t each_attribute(VQSObject element, int32_t location, Visit visit) {
    OwnedRef map;
    if (int32_t st = Node_GetAttributes(element, map.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (!map) return 0;
    uint32_t length = 0;
    if (int32_t st = NamedNodeMap_GetLength(map, &length); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    for (uint32_t i = 0; i < length; ++i) {
        OwnedRef attribute;
        if (int32_t st = NamedNodeMap_Item(map, i, attribute.out()); st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (!attribute) continue;
        if (int32_t st = visit(attribute.get()); st != 0) return st;
    }
    return 0;
}

int32_t get_xfdl_attribute_list(VQSObject node, char16_t ***names, int32_t *count) {
    constexpr int32_t location = NC_LOC(ZFLGetXFDLAttributeList);
    if (names) *names = nullptr;
    if (count) *count = 0;
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomGetAttributes) != 0) return -1;
    if (!names || !count) {
        NC_INVALID(location);
        return -1;
    }
    TextList list;
    int32_t st = each_attribute(element, location, [&](VQSObject attribute) -> int32_t {
        int32_t inXfdl = -1;
        if (int32_t s = Node_IsInXFDLNamespace(attribute, &inXfdl); s != 0) {
            NC_CALL(location, s);
            return s;
        }
        if (inXfdl != 0) return 0;
        OwnedText local;
        if (int32_t s = Node_GetLocalNameW(attribute, local.out()); s != 0) {
            NC_CALL(location, s);
            return s;
        }
        list.items.push_back(local.release());
        return 0;
    });
    if (st != 0) return st;
    if (!list.hand_over(names, count)) {
        NC_NO_MEMORY(location);
        return -1;
    }
    return 0;
}

int32_t get_attribute_list(VQSObject node, char16_t ***uris, int32_t *uriCount, char16_t ***names,
                           int32_t *nameCount) {
    constexpr int32_t location = NC_LOC(ZFLGetAttributeList);
    VQSObject element = nullptr;
    bool wantUris = false, wantNames = false;
    if (two_list_results(node, uris, uriCount, names, nameCount, &element, wantUris, wantNames, location,
                         kDomGetAttributes) != 0)
        return -1;
    if (!wantUris && !wantNames) return 0;
    TextList uriList, nameList;
    int32_t st = each_attribute(element, location, [&](VQSObject attribute) -> int32_t {
        OwnedText uri, local;
        if (int32_t s = Node_GetNamespaceURIW(attribute, uri.out()); s != 0) {
            NC_CALL(location, s);
            return s;
        }
        if (int32_t s = Node_GetLocalNameW(attribute, local.out()); s != 0) {
            NC_CALL(location, s);
            return s;
        }
        uriList.items.push_back(uri.release());
        nameList.items.push_back(local.release());
        return 0;
    });
    if (st != 0) return st;
    char16_t **u = nullptr, **n = nullptr;
    int32_t un = 0, nn = 0;
    if ((wantUris && !uriList.hand_over(&u, &un)) || (wantNames && !nameList.hand_over(&n, &nn))) {
        cp_freelistW(&u, un);
        NC_NO_MEMORY(location);
        return -1;
    }
    if (wantUris) {
        *uris = u;
        *uriCount = un;
    }
    if (wantNames) {
        *names = n;
        *nameCount = nn;
    }
    return 0;
}

// ---- XFDL attributes ----

int32_t get_xfdl_attribute(VQSObject node, const char16_t *name, char16_t **value) {
    constexpr int32_t location = NC_LOC(ZFLGetXFDLAttribute);
    if (value) *value = nullptr;
    VQSObject element = nullptr;
    if (element_and_result(node, value, &element, location, kDomGetXFDLAttribute) != 0) return -1;
    if (!name) {
        NC_INVALID(location);
        return -1;
    }
    if (int32_t st = Element_GetXFDLAttributeW(element, name, value); st != 0) {
        *value = nullptr;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t set_xfdl_attribute(VQSObject node, const char16_t *name, const char16_t *value) {
    constexpr int32_t location = NC_LOC(ZFLSetXFDLAttribute);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomSetXFDLAttribute) != 0) return -1;
    if (!name) {
        NC_INVALID(location);
        return -1;
    }
    if (int32_t st = Element_SetXFDLAttributeW(element, name, value); st != 0) {
        NC_PASS(location, st);
        return st;
    }
    return 0;
}

int32_t remove_xfdl_attribute(VQSObject node, const char16_t *name) {
    constexpr int32_t location = NC_LOC(ZFLRemoveXFDLAttribute);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomRemoveAttributeNS) != 0) return -1;
    if (!name) {
        NC_INVALID(location);
        return -1;
    }
    // Every XFDL namespace once: the version table lists some namespaces for several
    // version numbers, next to one another.
    const char16_t *previous = nullptr;
    for (const formmodel::VersionRow &row : formmodel::kXFDLVersions) {
        if (previous && std::u16string_view(previous) == row.ns) continue;
        previous = row.ns;
        if (int32_t st = Element_RemoveAttributeNSW(element, row.ns, name); st != 0) {
            NC_PASS(location, st);
            return st;
        }
    }
    // An unqualified attribute of an element in an XFDL namespace is an XFDL attribute too
    // (as "sid" is written): it goes as well, or the attribute would still be read back.
    int32_t inXfdl = -1;
    if (int32_t st = Node_IsInXFDLNamespace(element, &inXfdl); st != 0) {
        NC_PASS(location, st);
        return st;
    }
    if (inXfdl == 0) {
        if (int32_t st = Element_RemoveAttributeNSW(element, nullptr, name); st != 0) {
            NC_PASS(location, st);
            return st;
        }
    }
    return 0;
}

// ---- generic attributes ----

// The attribute of `ns` (or none) and `local` on the element, where an unqualified
// attribute and one in the element's own namespace stand for each other.
int32_t find_attribute(VQSObject element, const char16_t *ns, const char16_t *local, OwnedRef &attribute,
                       int32_t location) {
    if (int32_t st = Element_GetAttributeNodeNSW(element, ns, local, attribute.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (attribute) return 0;
    OwnedText own;
    if (int32_t st = Node_GetNamespaceURIW(element, own.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    const char16_t *other = nullptr;
    if (ns && ns[0]) {
        if (own.empty() || own.str() != ns) return 0;
        other = nullptr; // the unqualified attribute
    } else {
        if (own.empty()) return 0;
        other = own.get();
    }
    if (int32_t st = Element_GetAttributeNodeNSW(element, other, local, attribute.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_attribute(VQSObject node, const char16_t *ns, const char16_t *local, char16_t **value) {
    constexpr int32_t location = NC_LOC(ZFLGetAttribute);
    if (value) *value = nullptr;
    VQSObject element = nullptr;
    if (element_and_result(node, value, &element, location, kDomGetAttributeNodeNS) != 0) return -1;
    if (!local) {
        NC_INVALID(location);
        return -1;
    }
    OwnedRef attribute;
    if (int32_t st = find_attribute(element, ns, local, attribute, location); st != 0) return st;
    if (!attribute) return 0;
    if (int32_t st = Attr_GetValueW(attribute, value); st != 0) {
        *value = nullptr;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// The namespace of namespace declarations.
constexpr std::u16string_view kDeclarationsNamespace = u"http://www.w3.org/2000/xmlns/";

int32_t set_attribute(VQSObject node, const char16_t *ns, const char16_t *local, const char16_t *value) {
    constexpr int32_t location = NC_LOC(ZFLSetAttribute);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomGetAttributeNodeNS) != 0) return -1;
    if (!local || !local[0]) {
        NC_INVALID(location);
        return -1;
    }
    OwnedRef attribute;
    if (int32_t st = find_attribute(element, ns, local, attribute, location); st != 0) return st;
    if (attribute) {
        if (int32_t st = Attr_SetValueW(attribute, value); st != 0) {
            NC_PASS(location, st);
            return st;
        }
        return 0;
    }
    if (!ns || !ns[0]) {
        if (int32_t st = Element_SetAttributeNSW(element, nullptr, local, value); st != 0) {
            NC_PASS(location, st);
            return st;
        }
        return 0;
    }
    OwnedText prefix, own;
    std::u16string qualified;
    if (std::u16string_view(ns) == kDeclarationsNamespace) {
        // A declaration: XML binds its prefix xmlns to that namespace itself, and declares
        // the default namespace under the name xmlns alone. What it may declare is the DOM's
        // to judge.
        qualified = std::u16string_view(local) == u"xmlns" ? std::u16string(u"xmlns") : u"xmlns:" + std::u16string(local);
    } else {
        if (int32_t st = Node_LookupPrefixW(element, ns, prefix.out()); st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (int32_t st = Node_GetNamespaceURIW(element, own.out()); st != 0) {
            NC_CALL(location, st);
            return st;
        }
        const bool ownNamespace = own.filled() && own.str() == ns;
        if (prefix.filled() && !ownNamespace) {
            qualified = prefix.str() + u":" + local;
        } else if (ownNamespace) {
            qualified = local;
        } else {
            // No prefix is bound to the namespace here. An unprefixed attribute is in no
            // namespace whatever the default namespace is, so the attribute cannot be written
            // in that namespace without declaring a prefix: refused.
            refuse_argument_by("ZFLSetAttribute", location,
                               "no prefix is bound to the namespace " + platform::utf16_to_utf8(ns) +
                                   " at the node, and an attribute without a prefix is in no namespace: declare a "
                                   "prefix for it first (ZFLAddNamespace)");
            return -1;
        }
    }
    if (int32_t st = Element_SetAttributeNSW(element, ns, qualified.c_str(), value); st != 0) {
        NC_PASS(location, st);
        return st;
    }
    return 0;
}

int32_t remove_attribute(VQSObject node, const char16_t *ns, const char16_t *local) {
    constexpr int32_t location = NC_LOC(ZFLRemoveAttribute);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomGetAttributeNodeNS) != 0) return -1;
    if (!local) {
        NC_INVALID(location);
        return -1;
    }
    OwnedRef attribute;
    if (int32_t st = find_attribute(element, ns, local, attribute, location); st != 0) return st;
    if (!attribute) return 0;
    OwnedRef removed;
    if (int32_t st = Element_RemoveAttributeNode(element, attribute, removed.out()); st != 0) {
        NC_PASS(location, st);
        return st;
    }
    return 0;
}

} // namespace

void fill_namespace_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLGetLocalName, get_local_name);
    NC_SLOT(table, ZFLGetNamespaceURI, get_namespace_uri);
    NC_SLOT(table, ZFLGetPrefix, get_prefix);
    NC_SLOT(table, ZFLGetActiveNamespaceURIs, get_active_namespace_uris);
    NC_SLOT(table, ZFLGetPrefixFromNamespaceURI, get_prefix_from_namespace_uri);
    NC_SLOT(table, ZFLGetNamespaceURIFromPrefix, get_namespace_uri_from_prefix);
    NC_SLOT(table, ZFLAddNamespace, add_namespace);
    NC_SLOT(table, ZFLRemoveNamespace, remove_namespace);
    NC_SLOT(table, ZFLIsXFDL, is_xfdl);
    NC_SLOT(table, ZFLGetVersion, get_version);
    NC_SLOT(table, ZFLGetXFDLAttributeList, get_xfdl_attribute_list);
    NC_SLOT(table, ZFLGetXFDLAttribute, get_xfdl_attribute);
    NC_SLOT(table, ZFLSetXFDLAttribute, set_xfdl_attribute);
    NC_SLOT(table, ZFLRemoveXFDLAttribute, remove_xfdl_attribute);
    NC_SLOT(table, ZFLGetAttributeList, get_attribute_list);
    NC_SLOT(table, ZFLGetAttribute, get_attribute);
    NC_SLOT(table, ZFLSetAttribute, set_attribute);
    NC_SLOT(table, ZFLRemoveAttribute, remove_attribute);
}

} // namespace tb::nodecompat
