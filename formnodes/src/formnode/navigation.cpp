// Form-node methods: walking the form tree in the legacy model (form, pages, items,
// options, arguments; other elements are passed over), asking what a node is, renaming
// and retyping it, and a few small structures (a cell item, a unique name, a tabbed list
// of literals, relative coordinates).
#include <climits>
#include <string>
#include <unordered_set>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formmodel/xfdl_versions.h"
#include "formnode/direct_calls.h"
#include "formnode/naming.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "platform/xfdl_names.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/xfdl_functions.h"
#include "xfdlcodes/codes.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// Location ids of the methods.
constexpr int32_t kLocGetInfo = 2034;
constexpr int32_t kLocTraverse = 2114;
constexpr int32_t kLocGetRefCode = 2115;
constexpr int32_t kLocSetRefCode = 2116;
constexpr int32_t kLocGetChildren = 2118;
constexpr int32_t kLocGetParent = 2119;
constexpr int32_t kLocGetNext = 2132;
constexpr int32_t kLocGetPrevious = 2133;
constexpr int32_t kLocGetLast = 2134;
constexpr int32_t kLocSetIdentifier = 2135;
constexpr const char *kFunctionSetIdentifier = "ZFLSetIdentifier";
constexpr int32_t kLocSetType = 2136;
constexpr int32_t kLocSetCoordinates = 2137;
constexpr int32_t kLocCountChildren = 2146;
constexpr int32_t kLocGenerateUniqueName = 2147;
constexpr int32_t kLocBuildTabbedList = 2148;
constexpr int32_t kLocNodeDebug = 2149;
constexpr int32_t kLocGetDepth = 2152;
constexpr int32_t kLocGetTopNode = 2160;
constexpr int32_t kLocGetLineNumbers = 2161;
constexpr int32_t kLocCreateCell = 2181;
constexpr int32_t kLocGetNodeType = 2675;
constexpr int32_t kLocGetInfoEx = 2847;
constexpr int32_t kLocGetType = 6138;
constexpr int32_t kLocGetIdentifier = 6139;
// The interface's id of ZFLCreateCell, under which a node that is no page is refused.
constexpr int32_t kLocCreateCellInterface = 101444;

// Location ids of the DOM methods, for a node whose element is gone.
constexpr int32_t kDomGetNodeType = 114420;
constexpr int32_t kDomGetParentNode = 114423;
constexpr int32_t kDomGetOwnerDocument = 114444;
constexpr int32_t kDomGetFirstChildByType = 114594;
constexpr int32_t kDomGetNextSiblingByType = 114588;
constexpr int32_t kDomGetPreviousSiblingByType = 114591;
constexpr int32_t kDomGetXFDLType = 119902;

constexpr int32_t kMsgInvalidReference = 12308; // "An invalid reference was detected."

constexpr int16_t kElementNode = 1;
constexpr uint32_t kVersion60 = 0x06000300u;
constexpr int32_t kFindItemTypes = 0x20000;
constexpr int32_t kFindOptions = 0x10000;
constexpr int16_t kUnknownItemType = 0x3FFF;
constexpr int16_t kUnknownOption = 0x7FFF;
constexpr int16_t kCoordinatesCode = 0x4005;

bool known_kind(uint32_t kind) { return kind >= kKindForm && kind <= kKindOther; }

// The XFDL namespace of the newest version, used where a node has no XFDL namespace
// around it.
const char16_t *newest_xfdl_namespace() { return formmodel::kXFDLVersions[0].ns; }

// A new caller-owned copy of `text`; null (after a record) when memory runs out.
char16_t *new_text(const std::u16string &text, int32_t location) {
    char16_t *copy = cp_strdupW(text.c_str());
    if (!copy) NC_NO_MEMORY(location);
    return copy;
}

// The node's kind read from an element (Element_GetXFDLType).
int32_t element_kind(VQSObject element, uint32_t *kind, int32_t location) {
    *kind = 0;
    if (int32_t st = direct::xfdl_type(element, kind); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// The element's qualified name as the legacy model writes it: "prefix:local" when the
// element is outside every XFDL namespace and has a prefix, else the local name.
int32_t legacy_name(VQSObject element, OwnedText &name, int32_t location) {
    if (int32_t st = direct::local_name(element, name.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    int32_t inXfdl = -1;
    if (int32_t st = direct::in_xfdl_namespace(element, &inXfdl); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (inXfdl == 0) return 0;
    OwnedText prefix;
    if (int32_t st = direct::prefix(element, prefix.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (prefix.empty()) return 0;
    std::u16string full = prefix.str() + u":" + name.str();
    char16_t *copy = new_text(full, location);
    if (!copy) return -1;
    *name.out() = copy;
    return 0;
}

// The element's qualified name exactly as written (prefix, ":" and local name, or the
// local name alone).
int32_t written_name(VQSObject element, std::u16string &name, int32_t location) {
    OwnedText local, prefix;
    if (int32_t st = Node_GetLocalNameW(element, local.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (int32_t st = Node_GetPrefixW(element, prefix.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    name = prefix.empty() ? local.str() : prefix.str() + u":" + local.str();
    return 0;
}

// The qualified name of `local` in `ns` at `element`: the bare name when `ns` is the
// default namespace there, else the namespace's prefix, a colon and the name.
int32_t qualify_in(VQSObject element, const char16_t *ns, const std::u16string &local, std::u16string &qualified,
                   int32_t location) {
    int32_t isDefault = -1;
    if (int32_t st = Node_IsDefaultNamespaceW(element, ns, &isDefault); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (isDefault == 0) {
        qualified = local;
        return 0;
    }
    OwnedText prefix;
    if (int32_t st = Node_LookupPrefixW(element, ns, prefix.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    qualified = prefix.empty() ? local : prefix.str() + u":" + local;
    return 0;
}

// The namespace and qualified name that an element takes for `name` at `element`: a
// prefixed name keeps the namespace its prefix is bound to (and drops the prefix when
// that namespace is the default one there); a bare name goes into the nearest XFDL
// namespace (the newest one when there is none), prefixed unless that is the default.
int32_t xfdl_rename_target(VQSObject element, const char16_t *name, OwnedText &ns, std::u16string &qualified,
                           int32_t location) {
    std::u16string text(name ? name : u"");
    size_t colon = text.find(u':');
    if (colon != std::u16string::npos) {
        std::u16string prefix = text.substr(0, colon);
        if (int32_t st = Node_LookupNamespaceURIW(element, prefix.c_str(), ns.out()); st != 0) {
            NC_CALL(location, st);
            return st;
        }
        // A prefix bound nowhere names no namespace: refused, rather than dropping the
        // prefix and leaving the element in no namespace. The reserved prefixes are bound
        // nowhere in a form's tree: "xmlns" names declarations alone, and "xml" no node.
        if (ns.empty()) {
            const std::string given = xfdl_names::quoted(text), bare = platform::utf16_to_utf8(prefix);
            const std::string why =
                prefix == u"xmlns" ? given + ": its prefix is xmlns, which XML keeps for declarations and which names no "
                                             "element"
                : prefix == u"xml"
                    ? given + ": its prefix is xml, which names the namespace of XML itself "
                              "(http://www.w3.org/XML/1998/namespace), which holds no node of a form"
                    : given + ": its prefix " + bare + " is bound to no namespace where the node stands (declare it "
                                                       "first, as ZFLAddNamespace does)";
            NC_REFUSE(location, why.c_str());
            return -1;
        }
        int32_t isDefault = -1;
        if (int32_t st = Node_IsDefaultNamespaceW(element, ns.get(), &isDefault); st != 0) {
            NC_CALL(location, st);
            return st;
        }
        qualified = isDefault == 0 ? text.substr(colon + 1) : text;
        return 0;
    }
    if (int32_t st = find_nearest_xfdl_namespace(element, ns.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (!ns.get()) {
        char16_t *fallback = new_text(newest_xfdl_namespace(), location);
        if (!fallback) return -1;
        *ns.out() = fallback;
    }
    return qualify_in(element, ns.get(), text, qualified, location);
}


// The local name of a qualified name: what follows its prefix's colon.
std::u16string_view local_part(const std::u16string &qualified) {
    const size_t colon = qualified.find(u':');
    return colon == std::u16string::npos ? std::u16string_view(qualified)
                                         : std::u16string_view(qualified).substr(colon + 1);
}

// ---- what a node is ----

int32_t get_node_type(VQSObject node, uint32_t *kind) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocGetNodeType) != 0) return -1;
    if (!kind) {
        NC_INVALID(kLocGetNodeType);
        return -1;
    }
    *kind = 0;
    return kind_of(node, kind, kLocGetNodeType) == 0 ? 0 : -1;
}

int16_t get_ref_code(VQSObject node) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocGetRefCode) != 0) return -1;
    if (data->refCode != 0) return data->refCode;
    uint32_t kind = 0;
    if (kind_of(node, &kind, kLocGetRefCode) != 0) return -1;
    VQSObject element = data->element;
    int32_t inXfdl = -1;
    if (int32_t st = Node_IsInXFDLNamespace(element, &inXfdl); st != 0) {
        NC_CALL(kLocGetRefCode, st);
        return -1;
    }
    int16_t code = kUnknownOption;
    if (inXfdl != 0) {
        code = kind == kKindItem ? kUnknownItemType : kUnknownOption;
    } else if (kind == kKindItem || kind == kKindOption) {
        OwnedText local;
        if (int32_t st = Node_GetLocalNameW(element, local.out()); st != 0) {
            NC_CALL(kLocGetRefCode, st);
            return -1;
        }
        code = ZFLFindCodeByNameW(local.get(), kind == kKindItem ? kFindItemTypes : kFindOptions);
        // The tables answer 0x2000 + n or 0x3FFF for item types, 0x4000 + n or 0x7FFF for
        // options; anything else is a failed lookup, which is not kept.
        const bool known = kind == kKindItem ? (code & 0xF000) == 0x2000 || code == kUnknownItemType
                                             : (code & 0xF000) == 0x4000 || code == kUnknownOption;
        if (!known) {
            NC_CALL(kLocGetRefCode, 0);
            return -1;
        }
    }
    data->refCode = code;
    return code;
}

int32_t set_ref_code(VQSObject node, int16_t code) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocSetRefCode) != 0) return -1;
    OwnedText name;
    *name.out() = ZFLFindNameByCodeW(code);
    if (!name.get()) {
        NC_REPORT(TB_ERRKIND_CALL, 0, kLocSetRefCode, TB_MSG_CALL_FAILED,
                  u"the reference code names no XFDL item type or option (ZFLFindCodeByName gives the codes)");
        return -1;
    }
    int16_t st = ZFLSetTypeW(node, name.get());
    data->refCode = 0;
    if (st != 0) {
        NC_PASS(kLocSetRefCode, st);
        return st;
    }
    return 0;
}

int32_t set_type(VQSObject node, const char16_t *type) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocSetType) != 0) return -1;
    if (!type || !type[0]) {
        NC_INVALID(kLocSetType);
        return -1;
    }
    uint32_t kind = 0;
    if (kind_of(node, &kind, kLocSetType) != 0) return -1;
    if (kind != kKindItem) {
        NC_REPORT(TB_ERRKIND_CALL, 0, kLocSetType, TB_MSG_CALL_FAILED,
                  u"only an item has a type: the node is a form, page, option or argument");
        return -1;
    }
    VQSObject element = data->element;
    OwnedText ns;
    std::u16string qualified;
    if (CDFindItemTypeCodeW(type) == XFDL_ITEM_NOT_FOUND) {
        // A foreign type keeps the namespace its prefix (or the default) is bound to.
        std::u16string text(type);
        size_t colon = text.find(u':');
        std::u16string prefix = colon == std::u16string::npos ? std::u16string() : text.substr(0, colon);
        if (int32_t st = Node_LookupNamespaceURIW(element, colon == std::u16string::npos ? nullptr : prefix.c_str(),
                                                  ns.out());
            st != 0) {
            NC_CALL(kLocSetType, st);
            return st;
        }
        qualified = text;
    } else {
        if (int32_t st = find_nearest_xfdl_namespace(element, ns.out()); st != 0) {
            NC_CALL(kLocSetType, st);
            return st;
        }
        if (!ns.get()) {
            char16_t *fallback = new_text(newest_xfdl_namespace(), kLocSetType);
            if (!fallback) return -1;
            *ns.out() = fallback;
        }
        if (qualify_in(element, ns.get(), type, qualified, kLocSetType) != 0) return -1;
    }
    // A name the DOM refuses (the global page's or a global item's type among them) is
    // refused under this function's name.
    if (int32_t st = Element_SetQualifiedNameW(element, ns.get(), qualified.c_str()); st != 0) {
        NC_PASS(kLocSetType, st);
        return st;
    }
    data->refCode = 0;
    return 0;
}

int32_t set_identifier(VQSObject node, const char16_t *identifier) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocSetIdentifier) != 0) return -1;
    uint32_t kind = 0;
    if (kind_of(node, &kind, kLocSetIdentifier) != 0) return -1;
    VQSObject element = data->element;
    if (kind == kKindForm) return 0;
    // A name the next read would refuse is refused here, before the node changes.
    OwnedRef scope;
    if (kind == kKindPage || kind == kKindItem || kind == kKindOption) {
        if (int32_t st = name_scope(element, scope.out(), kLocSetIdentifier); st != 0) return st;
    }
    const uint32_t version = naming_version(element);
    switch (kind) {
    case kKindPage:
    case kKindItem:
        if (check_sid(scope, element, kind, identifier, version, kFunctionSetIdentifier, kLocSetIdentifier) != 0)
            return -1;
        if (int32_t st = Element_SetXFDLAttributeW(element, u"sid", identifier); st != 0) {
            NC_PASS(kLocSetIdentifier, st);
            return st;
        }
        return 0;
    case kKindOption:
    case kKindArgument:
    case kKindOther: {
        if (kind != kKindOption && (!identifier || !identifier[0])) {
            NC_INVALID(kLocSetIdentifier);
            return -1;
        }
        if (kind == kKindOption && (!identifier || !identifier[0]))
            return check_option_name(nullptr, element, identifier, nullptr, {}, version, kFunctionSetIdentifier,
                                     kLocSetIdentifier);
        OwnedText ns;
        std::u16string qualified;
        if (xfdl_rename_target(element, identifier, ns, qualified, kLocSetIdentifier) != 0) return -1;
        if (kind == kKindOption &&
            check_option_name(scope, element, identifier, ns.get(), local_part(qualified), version,
                              kFunctionSetIdentifier, kLocSetIdentifier) != 0)
            return -1;
        if (int32_t st = Element_SetQualifiedNameW(element, ns.get(), qualified.c_str()); st != 0) {
            NC_PASS(kLocSetIdentifier, st);
            return st;
        }
        data->refCode = 0;
        return 0;
    }
    default:
        NC_CALL(kLocSetIdentifier, 0);
        return -1;
    }
}

// ---- node information ----

// ZFLGetInfoExW of a node whose record the caller holds (the outputs preset).
int32_t info_of(const DOMformNodePData *data, char16_t **type, char16_t **literal, char16_t **compute,
                char16_t **identifier) {
    if (!type && !literal && !compute && !identifier) return 0;
    uint32_t kind = 0;
    if (kind_of(data, &kind, kLocGetInfoEx) != 0) return -1;
    if (!known_kind(kind)) {
        NC_CALL(kLocGetInfoEx, 0);
        return -1;
    }
    VQSObject element = data->element;
    OwnedText t, l, c, id;
    bool valueNode = kind == kKindOption || kind == kKindArgument || kind == kKindOther;
    if (type && (kind == kKindPage || kind == kKindItem)) {
        if (legacy_name(element, t, kLocGetInfoEx) != 0) return -1;
        if (kind == kKindPage && t.str() == u"globalpage") {
            uint32_t version = 0;
            if (int32_t st = Node_GetXFDLVersion(element, &version); st != 0) {
                NC_CALL(kLocGetInfoEx, st);
                return st;
            }
            if (version < kVersion60) {
                char16_t *global = new_text(u"global", kLocGetInfoEx);
                if (!global) return -1;
                *t.out() = global;
            }
        }
    }
    if (literal && valueNode) {
        if (int32_t st = Element_GetXFDLValueW(element, l.out()); st != 0) {
            NC_CALL(kLocGetInfoEx, st);
            return st;
        }
    }
    if (compute && valueNode) {
        if (int32_t st = Element_GetXFDLAttributeW(element, u"compute", c.out()); st != 0) {
            NC_CALL(kLocGetInfoEx, st);
            return st;
        }
    }
    if (identifier) {
        if (kind == kKindPage || kind == kKindItem) {
            if (int32_t st = Element_GetXFDLAttributeW(element, u"sid", id.out()); st != 0) {
                NC_CALL(kLocGetInfoEx, st);
                return st;
            }
        } else if (valueNode) {
            if (legacy_name(element, id, kLocGetInfoEx) != 0) return -1;
            if (kind == kKindArgument && id.str() == u"ae") id.out();
        }
    }
    if (type) *type = t.release();
    if (literal) *literal = l.release();
    if (compute) *compute = c.release();
    if (identifier) *identifier = id.release();
    return 0;
}

int32_t get_info_ex(VQSObject node, char16_t **type, char16_t **literal, char16_t **compute, char16_t **identifier,
                    const char16_t *) {
    for (char16_t **out : {type, literal, compute, identifier})
        if (out) *out = nullptr;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocGetInfoEx) != 0) return -1;
    return info_of(data, type, literal, compute, identifier);
}

// ZFLGetInfoExW on a node whose record the caller holds: while the node's slot holds this
// class's own method and nothing stands before it, the method's body runs on the record at
// hand (what the call would do, without finding the record again); otherwise the call.
int16_t info_ex_of(VQSObject node, const DOMformNodePData *data, char16_t **type, char16_t **identifier) {
    if (direct::info_ex_slot(node) != reinterpret_cast<VQSProc>(&get_info_ex))
        return direct::info_ex(node, type, nullptr, nullptr, identifier, nullptr);
    if (type) *type = nullptr;
    if (identifier) *identifier = nullptr;
    return direct::info_ex_answer(info_of(data, type, nullptr, nullptr, identifier));
}

int32_t get_info(VQSObject node, char16_t **type, char16_t **literal, char16_t **compute, char16_t **identifier) {
    for (char16_t **out : {type, literal, compute, identifier})
        if (out) *out = nullptr;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocGetInfo) != 0) return -1;
    data->cacheMask |= kCacheInfo;
    char16_t *fresh[4] = {};
    int16_t st = direct::info_ex(node, type ? &fresh[0] : nullptr, literal ? &fresh[1] : nullptr,
                               compute ? &fresh[2] : nullptr, identifier ? &fresh[3] : nullptr, nullptr);
    if (st != 0) {
        for (char16_t *f : fresh) cp_freeW(f);
        NC_CALL(kLocGetInfo, st);
        return st;
    }
    static constexpr const char16_t *kNames[4] = {
        u"DOMformNodeP_ZFLGetInfo_type", u"DOMformNodeP_ZFLGetInfo_literal",
        u"DOMformNodeP_ZFLGetInfo_computation", u"DOMformNodeP_ZFLGetInfo_identifier"};
    char16_t **outs[4] = {type, literal, compute, identifier};
    char16_t *stable[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!outs[i]) continue;
        char16_t *taken = fresh[i];
        fresh[i] = nullptr;
        if (int32_t cst = cache_result_string(node, kNames[i], taken, &stable[i], kLocGetInfo); cst != 0) {
            for (char16_t *f : fresh) cp_freeW(f);
            return cst;
        }
    }
    for (int i = 0; i < 4; ++i)
        if (outs[i]) *outs[i] = stable[i];
    return 0;
}

int32_t get_type(VQSObject node, char16_t **type) {
    if (type) *type = nullptr;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocGetType) != 0) return -1;
    if (!type) {
        NC_REFUSE(kLocGetType, "the address of the type (its last argument) is null");
        return -1;
    }
    if (!data->element) {
        refuse_destroyed(kLocGetType, kLocGetType);
        return -1;
    }
    if (int16_t st = info_ex_of(node, data, type, nullptr); st != 0) {
        NC_CALL(kLocGetType, st);
        return st;
    }
    return 0;
}

int32_t get_identifier(VQSObject node, char16_t **identifier) {
    if (identifier) *identifier = nullptr;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocGetIdentifier) != 0) return -1;
    if (!identifier) {
        NC_REFUSE(kLocGetIdentifier, "the address of the identifier (its last argument) is null");
        return -1;
    }
    if (!data->element) {
        refuse_destroyed(kLocGetIdentifier, kLocGetIdentifier);
        return -1;
    }
    if (int16_t st = info_ex_of(node, data, nullptr, identifier); st != 0) {
        NC_CALL(kLocGetIdentifier, st);
        return st;
    }
    return 0;
}

// ---- walking ----

// Steps from `start` (a reference the walk takes over) along element siblings in one
// direction while the element reached is of kind "other"; answers the element found (a
// reference) or null.
int32_t skip_other(OwnedRef &current, bool forward, int32_t location) {
    while (current) {
        uint32_t kind = 0;
        if (element_kind(current, &kind, location) != 0) return -1;
        if (kind != kKindOther) return 0;
        OwnedRef next;
        int32_t st = forward ? direct::next_sibling_by_type(current, kElementNode, next.out())
                             : Node_GetPreviousSiblingByType(current, kElementNode, next.out());
        if (st != 0) {
            NC_CALL(location, st);
            return st;
        }
        current = std::move(next);
    }
    return 0;
}

// The form node of `element` (a reference the caller hands over), null for none.
VQSObject answer_node(OwnedRef &element, int32_t location) {
    VQSObject formNode = nullptr;
    if (int32_t st = form_node_of(element.release(), &formNode, true); st != 0) {
        NC_CALL(location, st);
        return nullptr;
    }
    return formNode;
}

VQSObject get_parent(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetParent, kDomGetXFDLType) != 0) return nullptr;
    uint32_t kind = 0;
    if (element_kind(element, &kind, kLocGetParent) != 0) return nullptr;
    if (kind == kKindForm) return nullptr;
    OwnedRef parent;
    if (int32_t st = Node_GetParentNode(element, parent.out()); st != 0) {
        NC_CALL(kLocGetParent, st);
        return nullptr;
    }
    if (!parent) return nullptr;
    // Above a root element that is no form lies the document: no form node there.
    uint16_t type = 0;
    if (int32_t st = Node_GetNodeType(parent, &type); st != 0) {
        NC_CALL(kLocGetParent, st);
        return nullptr;
    }
    if (type != static_cast<uint16_t>(kElementNode)) return nullptr;
    return answer_node(parent, kLocGetParent);
}

// The form node of the element one step from `element` (`step`: its first element child, or
// its next element sibling), elements of kind "other" passed over; null for none or after a
// record. The step is the DOM module's one call where it takes it (tamberly/form_node_step.h):
// an element that has its object already is then answered without a reference, and its form
// node found from that object as the method's answer would be. Otherwise, and for an element
// passed over, the walk calls the methods.
VQSObject step_to_form_node(VQSObject element, int32_t step, int32_t location) {
    const bool firstChild = step == TB_FORM_NODE_STEP_FIRST_CHILD;
    OwnedRef reached;
    int32_t walked = 0;
    if (TBFormNodeStepProc proc = direct::form_node_step()) {
        int32_t held = 0;
        VQSObject found = nullptr;
        if (int32_t st = proc(element, step, &direct::form_node_step_slot, &walked, &held, &found); st != 0) {
            NC_CALL(location, direct::form_node_step_failed(step, st));
            return nullptr;
        }
        if (walked && found && !held) {
            uint32_t kind = 0;
            if (element_kind(found, &kind, location) != 0) return nullptr;
            if (kind != kKindOther) {
                VQSObject formNode = nullptr;
                if (int32_t st = form_node_of(found, &formNode, false); st != 0) {
                    NC_CALL(location, st);
                    return nullptr;
                }
                return formNode;
            }
            // Passed over: with the reference the method's answer holds.
            if (int32_t st = add_ref(found); st != 0) {
                NC_CALL(location, st);
                return nullptr;
            }
        }
        if (walked) reached.reset(found);
    }
    if (!walked) {
        int32_t st = firstChild ? direct::first_child_by_type(element, kElementNode, reached.out())
                                : direct::next_sibling_by_type(element, kElementNode, reached.out());
        if (st != 0) {
            NC_CALL(location, st);
            return nullptr;
        }
        // An element the method has just answered is a live one: its document is asked for
        // the step, once.
        if (reached && !direct::form_node_step()) direct::learn_form_node_step(reached.get());
    }
    if (skip_other(reached, true, location) != 0) return nullptr;
    return answer_node(reached, location);
}

VQSObject get_children(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetChildren, kDomGetFirstChildByType) != 0) return nullptr;
    return step_to_form_node(element, TB_FORM_NODE_STEP_FIRST_CHILD, kLocGetChildren);
}

VQSObject get_next(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetNext, kDomGetNextSiblingByType) != 0) return nullptr;
    return step_to_form_node(element, TB_FORM_NODE_STEP_NEXT_SIBLING, kLocGetNext);
}

VQSObject get_previous(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetPrevious, kDomGetPreviousSiblingByType) != 0) return nullptr;
    OwnedRef previous;
    if (int32_t st = Node_GetPreviousSiblingByType(element, kElementNode, previous.out()); st != 0) {
        NC_CALL(kLocGetPrevious, st);
        return nullptr;
    }
    if (skip_other(previous, false, kLocGetPrevious) != 0) return nullptr;
    return answer_node(previous, kLocGetPrevious);
}

VQSObject get_last(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetLast, kDomGetParentNode) != 0) return nullptr;
    OwnedRef parent, last;
    if (int32_t st = Node_GetParentNode(element, parent.out()); st != 0) {
        NC_CALL(kLocGetLast, st);
        return nullptr;
    }
    if (parent) {
        if (int32_t st = Node_GetLastChild(parent, last.out()); st != 0) {
            NC_CALL(kLocGetLast, st);
            return nullptr;
        }
    }
    if (!last) {
        NC_INVALID(kDomGetNodeType);
        NC_CALL(kLocGetLast, 0);
        return nullptr;
    }
    uint16_t type = 0;
    if (int32_t st = Node_GetNodeType(last, &type); st != 0) {
        NC_CALL(kLocGetLast, st);
        return nullptr;
    }
    if (type != static_cast<uint16_t>(kElementNode)) {
        OwnedRef previous;
        if (int32_t st = Node_GetPreviousSiblingByType(last, kElementNode, previous.out()); st != 0) {
            NC_CALL(kLocGetLast, st);
            return nullptr;
        }
        last = std::move(previous);
    }
    if (skip_other(last, false, kLocGetLast) != 0) return nullptr;
    return answer_node(last, kLocGetLast);
}

VQSObject get_top_node(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetTopNode, kDomGetOwnerDocument) != 0) return nullptr;
    OwnedRef document, root;
    if (int32_t st = Node_GetOwnerDocument(element, document.out()); st != 0 || !document) {
        NC_CALL(kLocGetTopNode, st);
        return nullptr;
    }
    if (int32_t st = Document_GetDocumentElement(document, root.out()); st != 0) {
        NC_CALL(kLocGetTopNode, st);
        return nullptr;
    }
    return answer_node(root, kLocGetTopNode);
}

int16_t count_children(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocCountChildren, kDomGetFirstChildByType) != 0) return -1;
    OwnedRef child;
    if (int32_t st = Node_GetFirstChildByType(element, kElementNode, child.out()); st != 0) {
        NC_CALL(kLocCountChildren, st);
        return -1;
    }
    int32_t count = 0;
    while (child) {
        // The count is 16 bits wide; past its top it stays there rather than turn negative
        // and read as a failure.
        if (count < INT16_MAX) ++count;
        OwnedRef next;
        if (int32_t st = Node_GetNextSiblingByType(child, kElementNode, next.out()); st != 0) {
            NC_CALL(kLocCountChildren, st);
            return -1;
        }
        child = std::move(next);
    }
    return static_cast<int16_t>(count);
}

int16_t get_depth(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetDepth, kDomGetXFDLType) != 0) return -1;
    uint32_t kind = 0;
    if (element_kind(element, &kind, kLocGetDepth) != 0) return -1;
    switch (kind) {
    case kKindForm: return 0;
    case kKindPage: return 1;
    case kKindItem: return 2;
    case kKindOption: return 3;
    case kKindArgument:
    case kKindOther: break;
    default:
        NC_CALL(kLocGetDepth, 0);
        return -1;
    }
    add_ref(element);
    OwnedRef current(element);
    int32_t steps = 0;
    while (kind == kKindArgument || kind == kKindOther) {
        OwnedRef parent;
        if (int32_t st = Node_GetParentNode(current, parent.out()); st != 0 || !parent) {
            NC_CALL(kLocGetDepth, st);
            return -1;
        }
        ++steps;
        current = std::move(parent);
        uint16_t type = 0;
        if (int32_t st = Node_GetNodeType(current, &type); st != 0) {
            NC_CALL(kLocGetDepth, st);
            return -1;
        }
        if (type != static_cast<uint16_t>(kElementNode)) break; // the document above the root
        if (element_kind(current, &kind, kLocGetDepth) != 0) return -1;
    }
    return static_cast<int16_t>(steps + 3 > INT16_MAX ? INT16_MAX : steps + 3);
}

// ---- names and lists ----

// A prefix is a name of the newest forms' rules.
bool valid_name(const char16_t *text) {
    return text && xfdl_names::is_valid_name(text, xfdl_names::kVersionWideNames);
}

char16_t *generate_unique_name(VQSObject node, const char16_t *prefix) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGenerateUniqueName, kDomGetXFDLType) != 0) return nullptr;
    if (!valid_name(prefix)) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocGenerateUniqueName, kMsgInvalidReference, prefix);
        return nullptr;
    }
    uint32_t kind = 0;
    if (element_kind(element, &kind, kLocGenerateUniqueName) != 0) return nullptr;
    if (!known_kind(kind)) {
        NC_CALL(kLocGenerateUniqueName, 0);
        return nullptr;
    }
    const std::u16string base(prefix);
    // The names already taken, gathered in one walk of the element children: the sids of
    // a form's pages and of a page's items, the qualified names of the children of any
    // other node.
    const bool bySid = kind == kKindForm || kind == kKindPage;
    std::unordered_set<std::u16string> taken;
    OwnedRef child;
    if (int32_t st = Node_GetFirstChildByType(element, kElementNode, child.out()); st != 0) {
        NC_CALL(kLocGenerateUniqueName, st);
        return nullptr;
    }
    while (child) {
        if (bySid) {
            OwnedText sid;
            if (int32_t st = Element_GetXFDLAttributeW(child, u"sid", sid.out()); st != 0) {
                NC_CALL(kLocGenerateUniqueName, st);
                return nullptr;
            }
            if (sid.get()) taken.insert(sid.str());
        } else {
            std::u16string name;
            if (written_name(child, name, kLocGenerateUniqueName) != 0) return nullptr;
            taken.insert(std::move(name));
        }
        OwnedRef next;
        if (int32_t st = Node_GetNextSiblingByType(child, kElementNode, next.out()); st != 0) {
            NC_CALL(kLocGenerateUniqueName, st);
            return nullptr;
        }
        child = std::move(next);
    }
    // The counter runs over the whole positive 32-bit range; the name is built to size.
    for (int64_t counter = 1; counter <= INT32_MAX; ++counter) {
        std::string digits = std::to_string(counter);
        std::u16string candidate = base + std::u16string(digits.begin(), digits.end());
        if (taken.count(candidate) == 0) return new_text(candidate, kLocGenerateUniqueName);
    }
    // Every counter value is taken: no name can be made.
    NC_CALL(kLocGenerateUniqueName, 0);
    return nullptr;
}

char16_t *build_tabbed_list(VQSObject node) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocBuildTabbedList) != 0) return nullptr;
    std::u16string list;
    VQSObject current = node;
    bool first = true;
    while (current) {
        OwnedText literal;
        if (int16_t st = ZFLGetLiteralExW(current, nullptr, literal.out()); st != 0) {
            NC_CALL(kLocBuildTabbedList, st);
            return nullptr;
        }
        if (!first) list += u'\t';
        list += literal.str();
        first = false;
        current = ZFLGetNext(current);
    }
    return new_text(list, kLocBuildTabbedList);
}

// ---- coordinates and cells ----

int32_t set_coordinates(VQSObject node, int16_t x, int16_t y, int16_t left, int16_t top, int16_t width,
                        int16_t height) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocSetCoordinates) != 0) return -1;
    // A box of negative size has no inside to place a point in.
    if (width < 0 || height < 0) {
        NC_INVALID(kLocSetCoordinates);
        return -1;
    }
    VQSObject option = ZFLDereferenceW(node, nullptr, kCoordinatesCode, 0x10001);
    if (!option) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocSetCoordinates, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    if (width == 0 || height == 0) return 0;
    int32_t dx = static_cast<int32_t>(x) - left, dy = static_cast<int32_t>(y) - top;
    dx = dx < 0 ? 0 : (dx > width ? width : dx);
    dy = dy < 0 ? 0 : (dy > height ? height : dy);
    const int32_t values[2] = {dx * 1000 / width, dy * 1000 / height};
    const char16_t *refs[2] = {u"[0]", u"[1]"};
    for (int i = 0; i < 2; ++i) {
        std::string digits = std::to_string(values[i]);
        std::u16string text(digits.begin(), digits.end());
        if (int16_t st = ZFLSetLiteralByRefW(option, refs[i], 0, text.c_str()); st != 0) {
            NC_REPORT(TB_ERRKIND_NEW, st, kLocSetCoordinates, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
    }
    return 0;
}

int32_t create_cell(VQSObject node, const char16_t *identifier, const char16_t *group, VQSObject *cell) {
    if (cell) *cell = nullptr;
    VQSObject page = nullptr;
    if (element_of(node, &page, kLocCreateCell, kDomGetXFDLType) != 0) return -1;
    if (!cell) {
        NC_INVALID(kLocCreateCell);
        return -1;
    }
    uint32_t kind = 0;
    if (element_kind(page, &kind, kLocCreateCell) != 0) return -1;
    if (kind != kKindPage) {
        NC_INVALID(kLocCreateCellInterface);
        return -1;
    }
    if (check_sid(page, nullptr, kKindItem, identifier, naming_version(page), "ZFLCreateCell", kLocCreateCell) != 0)
        return -1;
    OwnedText ns;
    if (int32_t st = find_nearest_xfdl_namespace(page, ns.out()); st != 0) {
        NC_CALL(kLocCreateCell, st);
        return st;
    }
    if (!ns.get()) {
        char16_t *fallback = new_text(newest_xfdl_namespace(), kLocCreateCell);
        if (!fallback) return -1;
        *ns.out() = fallback;
    }
    std::u16string cellName, groupName;
    if (qualify_in(page, ns.get(), u"cell", cellName, kLocCreateCell) != 0 ||
        qualify_in(page, ns.get(), u"group", groupName, kLocCreateCell) != 0)
        return -1;
    OwnedRef document, cellElement, groupElement, appended, inserted;
    if (int32_t st = Node_GetOwnerDocument(page, document.out()); st != 0 || !document) {
        NC_CALL(kLocCreateCell, st);
        return st ? st : -1;
    }
    if (int32_t st = Document_CreateElementNSW(document, ns.get(), cellName.c_str(), cellElement.out()); st != 0) {
        NC_CALL(kLocCreateCell, st);
        return st;
    }
    if (int32_t st = Document_CreateElementNSW(document, ns.get(), groupName.c_str(), groupElement.out()); st != 0) {
        NC_CALL(kLocCreateCell, st);
        return st;
    }
    if (int32_t st = Element_SetAttributeNSW(cellElement, nullptr, u"sid", identifier); st != 0) {
        NC_PASS(kLocCreateCell, st);
        return st;
    }
    if (int32_t st = Element_SetXFDLValueW(groupElement, group); st != 0) {
        NC_PASS(kLocCreateCell, st);
        return st;
    }
    if (int32_t st = Node_AppendChildWithWS(cellElement, groupElement, 0, appended.out()); st != 0) {
        NC_PASS(kLocCreateCell, st);
        return st;
    }
    if (int32_t st = Node_AppendChildWithWS(page, cellElement, -1, inserted.out()); st != 0) {
        NC_PASS(kLocCreateCell, st);
        return st;
    }
    if (int32_t st = form_node_of(cellElement.release(), cell, true); st != 0) {
        NC_PASS(kLocCreateCell, st);
        return st;
    }
    return 0;
}

// ---- what the DOM does not keep ----

int32_t get_line_numbers(VQSObject node, int32_t *first, int32_t *last) {
    if (first) *first = 0;
    if (last) *last = 0;
    DOMformNodePData *data = nullptr;
    return get_node_data(node, &data, kLocGetLineNumbers) == 0 ? 0 : -1;
}

int32_t traverse(VQSObject node, const char16_t *, int16_t, const char16_t *, int16_t, int16_t, VQSObject, VQSObject) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocTraverse) != 0) return -1;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocTraverse);
    return -1;
}

char16_t *node_debug(VQSObject node, int16_t) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocNodeDebug) != 0) return nullptr;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocNodeDebug);
    return nullptr;
}

} // namespace

void fill_navigation_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLGetNodeType, get_node_type);
    NC_SLOT(table, ZFLGetRefCode, get_ref_code);
    NC_SLOT(table, ZFLSetRefCode, set_ref_code);
    NC_SLOT(table, ZFLGetInfo, get_info);
    NC_SLOT(table, ZFLGetInfoEx, get_info_ex);
    NC_SLOT(table, ZFLGetType, get_type);
    NC_SLOT(table, ZFLGetIdentifier, get_identifier);
    NC_SLOT(table, ZFLGetParent, get_parent);
    NC_SLOT(table, ZFLGetChildren, get_children);
    NC_SLOT(table, ZFLGetNext, get_next);
    NC_SLOT(table, ZFLGetPrevious, get_previous);
    NC_SLOT(table, ZFLGetLast, get_last);
    NC_SLOT(table, ZFLGetTopNode, get_top_node);
    NC_SLOT(table, ZFLCountChildren, count_children);
    NC_SLOT(table, ZFLGetDepth, get_depth);
    NC_SLOT(table, ZFLSetIdentifier, set_identifier);
    NC_SLOT(table, ZFLSetType, set_type);
    NC_SLOT(table, ZFLSetCoordinates, set_coordinates);
    NC_SLOT(table, ZFLGenerateUniqueName, generate_unique_name);
    NC_SLOT(table, ZFLBuildTabbedList, build_tabbed_list);
    NC_SLOT(table, ZFLCreateCell, create_cell);
    NC_SLOT(table, ZFLGetLineNumbers, get_line_numbers);
    NC_SLOT(table, ZFLTraverse, traverse);
    NC_SLOT(table, ZFLNodeDebug, node_debug);
}

} // namespace tb::nodecompat
