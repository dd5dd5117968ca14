// The form transformer that upgrades forms of older XFDL versions to 6.0, 6.1, 6.2, 6.4 or
// 6.5: its class, the vote it casts for the five upgrade URIs, and TranslateForm.
//
// TranslateForm reads the whole form first: the target must not be older than the form,
// and in a form older than 6.0 every compute text is rewritten into a plan (references
// normalised, the 6.0 syntax, custom option names prefixed), which fails on an
// unterminated string, an invalid reference or an unbalanced ")" or ":". Only a form that
// passes is changed, so a refused form stays as it was.
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "Attr.h"
#include "Document.h"
#include "Element.h"
#include "FormTransformer_impl.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VotingMember.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "formnode/pool_filters.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "platform/ascii.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/xfdl_namespace.h"
#include "upgrade/upgrade.h"
#include "upgrade/walk.h"

#define NC_SOURCE u"src/nodecompat/upgrade/transformer"

namespace tb::nodecompat::upgrade {

using formmodel::OwnedRef;
using formmodel::OwnedText;

namespace {

constexpr const char16_t *kClassName = u"com.Tamberly.parser.xfdl60.XFDL60UpgradeTransformer";
constexpr uint32_t kClassVersion = 0x01000300u;
constexpr int32_t kVoteMethodId = 2040;
constexpr int32_t kMatchScore = 95;
constexpr uint32_t kFirst60 = 0x06000300u; // forms below it get the full treatment
constexpr uint32_t kFirst61 = 0x06010300u;
constexpr uint16_t kTextNode = 3;
constexpr uint16_t kCDataNode = 4;
constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";
constexpr const char16_t *kXfdl65Namespace = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.5";

#define NC_NS(path) u"" TB_NAMESPACE_BASE_URI path

struct Target {
    const char16_t *uri;
    const char16_t *text;
    const char16_t *ns;
    uint32_t version;
};

constexpr Target kTargets[] = {
    {NC_NS("/XFDL/Upgrade/6.0"), u"6.0.0", NC_NS("/XFDL/6.0"), 0x06000300u},
    {NC_NS("/XFDL/Upgrade/6.1"), u"6.1.0", NC_NS("/XFDL/6.1"), 0x06010300u},
    {NC_NS("/XFDL/Upgrade/6.2"), u"6.2.0", NC_NS("/XFDL/6.2"), 0x06020300u},
    {NC_NS("/XFDL/Upgrade/6.4"), u"6.4.0", NC_NS("/XFDL/6.4"), 0x06040300u},
    {NC_NS("/XFDL/Upgrade/6.5"), u"6.5.0", NC_NS("/XFDL/6.5"), 0x06050300u},
};

// The form's own XFDL namespace, for forms of 6.0 and later.
const char16_t *old_namespace(uint32_t version) {
    if (version < 0x06010300u) return NC_NS("/XFDL/6.0");
    if (version < 0x06020300u) return NC_NS("/XFDL/6.1");
    if (version < 0x06040300u) return NC_NS("/XFDL/6.2");
    if (version < 0x06050300u) return NC_NS("/XFDL/6.4");
    return NC_NS("/XFDL/6.5");
}

// The row whose URI begins the given one (case-sensitive), or null.
const Target *target_of(const char16_t *uri) {
    if (!uri) return nullptr;
    const std::u16string_view u(uri);
    for (const Target &t : kTargets)
        if (u.substr(0, std::char_traits<char16_t>::length(t.uri)) == t.uri) return &t;
    return nullptr;
}

// ---- class, start-up and vote ----

int16_t on_creation(VQSObject object) {
    auto *record = new (std::nothrow) uint32_t(0);
    if (!record) {
        NC_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    if (int32_t st = VQSObject_SetDataW(object, kClassName, record); st != 0) {
        delete record;
        NC_CALL(kLocOnCreation, st);
        return -1;
    }
    return 0;
}

int16_t on_destruction(VQSObject object) {
    void *data = nullptr;
    if (object && VQSObject_GetDataW(object, kClassName, &data) == 0 && data) {
        VQSObject_SetDataW(object, kClassName, nullptr);
        delete static_cast<uint32_t *>(data);
    }
    return 0;
}

int16_t vote(VQSObject member, uint32_t, const TBWChar *, const VQSObject *request, int32_t count, int32_t *score) {
    if (!member || !score) {
        NC_INVALID(kLocVote);
        return -1;
    }
    *score = 0;
    if (count < 1 || !request) return 0;
    OwnedText uri;
    if (int32_t st = VQUDGetStringW(request[0], uri.out()); st != 0) {
        NC_CALL(kLocVote, st);
        return -1;
    }
    if (target_of(uri.get())) *score = kMatchScore;
    return 0;
}

int32_t get_voting_member(VQSObject transformer, VQSObject *member) {
    if (!transformer || !member) {
        NC_INVALID(kLocGetVotingMember);
        return -1;
    }
    *member = nullptr;
    OwnedRef made(VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", 0x01010300u, -1, 0));
    int32_t st = made ? VMSetElectableObject(made, transformer) : -1;
    if (st == 0) st = VotingMember_SetObjectProcW(made, reinterpret_cast<VQSProc>(&vote), kVoteMethodId);
    if (st != 0) {
        NC_CALL(kLocGetVotingMember, st);
        return st;
    }
    *member = made.release();
    return 0;
}

// ---- the steps that change the form ----

int32_t remove_content_attribute(VQSObject element) {
    constexpr int32_t loc = kLocRemoveContent;
    OwnedRef attribute;
    if (int32_t st = Element_GetXFDLAttributeNodeW(element, u"content", attribute.out()); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    if (attribute) {
        OwnedText value;
        int32_t st = Attr_GetValueW(attribute, value.out());
        if (st == 0 && (value.view() == u"array" || value.view() == u"compute")) {
            OwnedRef removed;
            st = Element_RemoveAttributeNode(element, attribute, removed.out());
        }
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
    }
    return for_each_child_element(element, loc, [](VQSObject child) { return remove_content_attribute(child); });
}

int32_t add_custom_namespace(VQSObject root, VQSObject document) {
    OwnedRef attribute, replaced;
    int32_t st = Document_CreateAttributeNSW(document, kXmlnsNamespace, u"xmlns:" TB_XFDL_CUSTOM_PREFIX,
                                             attribute.out());
    if (st == 0) st = Attr_SetValueW(attribute, u"" TB_XFDL_CUSTOM_NAMESPACE);
    if (st == 0) st = Element_SetAttributeNodeNS(root, attribute, replaced.out());
    if (st != 0) {
        NC_CALL(kLocCustomNamespace, st);
        return st;
    }
    return 0;
}

// Appends an "ae" element with `value` to a font option.
int32_t append_font_element(VQSObject option, VQSObject document, const char16_t *value) {
    OwnedRef ae, appended;
    int32_t st = Document_CreateElementNSW(document, kXfdl65Namespace, u"ae", ae.out());
    if (st == 0) st = Element_SetXFDLValueW(ae, value);
    if (st == 0) st = Node_AppendChildWithWS(option, ae, 0, appended.out());
    if (st != 0) NC_CALL(kLocLegacyFonts, st);
    return st;
}

// The value of an item's "value" option moved into the private-use block U+F000 that
// symbol fonts draw from.
int32_t move_value_to_symbols(VQSObject option) {
    OwnedRef item, value;
    OwnedText text;
    int32_t st = Node_GetParentNode(option, item.out());
    if (st == 0 && item) st = Element_GetSingleElementByQualifiedNameW(item, u"value", item, -1, value.out());
    if (st == 0 && value) st = Element_GetXFDLValueW(value, text.out());
    if (st == 0 && text.filled()) {
        std::u16string moved = text.str();
        for (char16_t &c : moved) c = static_cast<char16_t>(c | 0xF000);
        st = Element_SetXFDLValueW(value, moved.c_str());
    }
    if (st != 0) NC_CALL(kLocLegacyFonts, st);
    return st;
}

// One option: a font option naming a legacy font gets the font's new description.
int32_t upgrade_legacy_font(VQSObject element, VQSObject document) {
    constexpr int32_t loc = kLocLegacyFonts;
    OwnedText local;
    if (int32_t st = Node_GetLocalNameW(element, local.out()); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    if (local.view() != u"fontinfo" && local.view() != u"labelfontinfo") return 0;
    // The font's name is the value of the option's first child element.
    std::u16string name;
    bool first = true;
    int32_t st = for_each_child_element(element, loc, [&](VQSObject child) -> int32_t {
        if (!first) return 0;
        first = false;
        OwnedText value;
        int32_t s = Element_GetXFDLValueW(child, value.out());
        if (s != 0) NC_CALL(loc, s);
        name = value.str();
        return s;
    });
    if (st != 0) return st;
    if (platform::same_ignoring_case(name, u"Symbol")) {
        if ((st = move_value_to_symbols(element)) != 0) return st;
        return append_font_element(element, document, u"symbol");
    }
    if (platform::same_ignoring_case(name, u"CG Times")) return append_font_element(element, document, u"Central European (ISO)");
    return 0;
}

int32_t upgrade_legacy_fonts(VQSObject element, VQSObject document) {
    return for_each_of_kind(element, kKindOption, NC_SOURCE, kLocLegacyFonts,
                            [&](VQSObject option) { return upgrade_legacy_font(option, document); });
}

// Replaces the first occurrence of the first of `from` found in `value` by `to`.
bool replace_first_of(std::u16string &value, std::initializer_list<std::u16string_view> from, std::u16string_view to) {
    for (std::u16string_view f : from)
        if (size_t at = value.find(f); at != std::u16string::npos) {
            replace_string_at_location(value, at, f.size(), to, true);
            return true;
        }
    return false;
}

// Compresses `bytes` as "base64-gzip" text through the data pool filter registered for
// that content encoding; a new narrow text in `out` (freed with zt_free).
int32_t gzip_base64(const uint8_t *bytes, int32_t count, char **out) {
    *out = nullptr;
    const char16_t *criteria[] = {u"content-encoding", u"base64-gzip"};
    int16_t match = 3;
    OwnedRef filter;
    int32_t st = VQXLookupInterfaceW(VQSGetGlobalVQXW(), u"com.vexo.io.DataPoolFilter", 0x01000300u, 0, criteria, 2,
                                     &match, filter.out());
    if (st == 0 && (match != 2 || !filter)) st = -1;
    if (st != 0) return st;
    return encode_through_filter(filter, bytes, count, out);
}

// An enclosure in "base64" becomes one in "base64-gzip". Its data is compressed, not only
// renamed: the new name promises a gzip member, and data that is not one would no longer
// decode. Text that is no base64 keeps its old name.
int32_t recompress_enclosure(VQSObject mimedata) {
    constexpr int32_t loc = kLocEncoding;
    OwnedText text;
    int32_t st = Element_GetXFDLValueW(mimedata, text.out());
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    uint8_t *bytes = nullptr;
    int32_t count = 0;
    if (B64DecodeFromMemoryW(text.get() ? text.get() : u"", -1, &bytes, &count) != 0) return 0;
    char *encoded = nullptr;
    st = gzip_base64(bytes, count, &encoded);
    zt_free(bytes);
    OwnedText wide;
    if (st == 0 && (cp_convertAToW(encoded, wide.out()) != 0 || !wide.get())) st = -1;
    zt_free(encoded);
    if (st == 0) st = Element_SetXFDLValueW(mimedata, wide.get());
    if (st == 0) st = Element_SetXFDLAttributeW(mimedata, u"encoding", u"base64-gzip");
    if (st != 0) NC_CALL(loc, st);
    return st;
}

// One option: a format option naming a legacy encoding names its successor, and an
// enclosure in "base64" is compressed.
int32_t upgrade_encoding_of(VQSObject element) {
    constexpr int32_t loc = kLocEncoding;
    OwnedText local;
    int32_t st = Node_GetLocalNameW(element, local.out());
    const std::u16string_view name = local.view();
    if (st == 0 && (name == u"transmitformat" || name == u"saveformat" || name == u"signformat")) {
        OwnedText text;
        st = Element_GetXFDLValueW(element, text.out());
        if (st == 0) {
            std::u16string value = text.str();
            bool changed = replace_first_of(
                value, {u"application/x-xfdl", u"application/vexo_form", u"application/vnd.ufdl"}, u"application/vnd.xfdl");
            if (value.find(u"base64-gzip") == std::u16string::npos)
                changed = replace_first_of(value, {u"asc-gzip", u"gzip"}, u"base64-gzip") || changed;
            if (changed) st = Element_SetXFDLValueW(element, value.c_str());
        }
    } else if (st == 0 && name == u"mimedata") {
        OwnedText encoding;
        st = Element_GetXFDLAttributeW(element, u"encoding", encoding.out());
        if (st == 0 && encoding.view() == u"base64") st = recompress_enclosure(element);
    }
    if (st != 0) NC_CALL(loc, st);
    return st;
}

int32_t upgrade_encoding(VQSObject element) {
    return for_each_of_kind(element, kKindOption, NC_SOURCE, kLocEncoding, upgrade_encoding_of);
}

int32_t apply_char_mappings_to(VQSObject node) {
    constexpr int32_t loc = kLocCharMappings;
    return for_each_child(node, loc, [](VQSObject child, uint16_t type) -> int32_t {
        if (type == kTextNode || type == kCDataNode) {
            OwnedText value;
            int32_t st = Node_GetNodeValueW(child, value.out());
            if (st == 0 && value.filled()) {
                std::u16string text = value.str();
                if (apply_char_mappings(text)) st = Node_SetNodeValueW(child, text.c_str());
            }
            if (st != 0) NC_CALL(loc, st);
            return st;
        }
        return apply_char_mappings_to(child);
    });
}

int32_t add_designer_namespace(VQSObject document) {
    constexpr int32_t loc = kLocDesignerNamespace;
    constexpr const char16_t *kDesigner = u"" TB_DESIGNER_NAMESPACE;
    OwnedRef root, attribute;
    int32_t st = Document_GetDocumentElement(document, root.out());
    if (st == 0 && root) st = Element_GetAttributeNodeNSW(root, kXmlnsNamespace, u"" TB_DESIGNER_PREFIX, attribute.out());
    if (st == 0 && root) {
        if (attribute) {
            st = Attr_SetValueW(attribute, kDesigner);
        } else {
            OwnedRef replaced;
            st = Document_CreateAttributeNSW(document, kXmlnsNamespace, u"xmlns:" TB_DESIGNER_PREFIX, attribute.out());
            if (st == 0) st = Element_SetAttributeNodeNS(root, attribute, replaced.out());
            if (st == 0) st = Attr_SetValueW(attribute, kDesigner);
        }
    }
    if (st != 0) NC_CALL(loc, st);
    return st;
}

// Typed values of a document work, released together.
struct Values {
    std::vector<VQSObject> v;
    ~Values() {
        for (VQSObject o : v) VQSObject_ReleaseRef(o);
    }
    VQSObject add() {
        VQSObject o = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
        if (o) v.push_back(o);
        return o;
    }
};

int32_t format_child_nodes(VQSObject document, VQSObject root) {
    Values values;
    VQSObject node = values.add(), version = values.add();
    int32_t st = node && version ? VQUDSetInterface(node, root) : -1;
    if (st == 0) st = VQUDSetUnsignedLong(version, kFirst61);
    if (st == 0) st = Document_PerformWorkW(document, u"FormatChildNodes", values.v.data(), 2, nullptr, nullptr);
    if (st != 0) NC_CALL(kLocTranslateForm, st);
    return st;
}

int32_t add_namespaces(VQSObject document, const char16_t *target, const char16_t *old) {
    Values values;
    VQSObject fresh = values.add(), former = values.add(), declarations = values.add();
    int32_t st = fresh && former && declarations ? VQUDSetStringW(fresh, target) : -1;
    if (st == 0) st = VQUDSetStringW(former, old);
    // Document works read -1 as yes and 0 as no: the declarations are not left alone.
    if (st == 0) st = VQUDSetBoolean(declarations, 0);
    if (st == 0) st = Document_PerformWorkW(document, u"AddNamespaces", values.v.data(), 3, nullptr, nullptr);
    if (st != 0) NC_CALL(kLocTranslateForm, st);
    return st;
}

int32_t set_version(VQSObject root, const Target &target) {
    if (int32_t st = Element_SetXFDLByReferenceW(root, u"xfdl", u"global.global.version", 0, target.text, root);
        st != 0) {
        NC_CALL(kLocVersionNumber, st);
        return st;
    }
    return 0;
}

// ---- the plan of the compute texts ----

bool is_blank_unit(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Calls `f(element, isRoot)` for every element at or below `element` that has an XFDL
// "compute" attribute, in document order.
template <class F> int32_t for_each_compute(VQSObject element, bool isRoot, F &f) {
    int32_t present = -1;
    if (int32_t st = Element_HasXFDLAttributeW(element, u"compute", &present); st != 0) {
        NC_CALL(kLocAllComputes, st);
        return st;
    }
    if (present == 0)
        if (int32_t st = f(element, isRoot); st != 0) return st;
    return for_each_child_element(element, kLocAllComputes,
                                  [&](VQSObject child) { return for_each_compute(child, false, f); });
}

struct Plan {
    CustomNames names;
    std::vector<std::u16string> computes; // the final texts, in document order
    int32_t moved = 0;                    // computes below the root element
};

// Reads the form and plans every compute text; changes nothing.
int32_t plan_computes(VQSObject root, Plan &plan) {
    if (int32_t st = collect_custom_options(root, plan.names); st != 0) return st;
    auto one = [&](VQSObject element, bool isRoot) -> int32_t {
        OwnedText value;
        if (int32_t st = Element_GetXFDLAttributeW(element, u"compute", value.out()); st != 0) {
            NC_CALL(kLocAllComputes, st);
            return st;
        }
        std::u16string text = value.str();
        // References normalised first, then the 6.0 syntax (the root element's compute
        // is not among the moved ones), then the custom names.
        if (int32_t st = update_custom_compute(element, text, nullptr); st != 0) {
            NC_CALL(kLocAllComputes, st);
            return st;
        }
        if (!isRoot) {
            ++plan.moved;
            if (upgrade_compute_string(text) != 0) {
                NC_REPORT(TB_ERRKIND_NEW, 0, kLocMoveComputes, TB_MSG_CALL_FAILED, value.get());
                return -1;
            }
            size_t first = 0, last = text.size();
            while (first < last && is_blank_unit(text[first])) ++first;
            while (last > first && is_blank_unit(text[last - 1])) --last;
            text = text.substr(first, last - first);
        }
        if (int32_t st = update_custom_compute(element, text, &plan.names); st != 0) {
            NC_CALL(kLocAllComputes, st);
            return st;
        }
        plan.computes.push_back(std::move(text));
        return 0;
    };
    return for_each_compute(root, true, one);
}

// Writes the planned texts to the same elements, met in the same order.
int32_t write_computes(VQSObject root, const Plan &plan) {
    size_t next = 0;
    auto one = [&](VQSObject element, bool) -> int32_t {
        if (next >= plan.computes.size()) {
            NC_CALL(kLocMoveComputes, 0);
            return -1;
        }
        OwnedRef attribute;
        int32_t st = Element_GetXFDLAttributeNodeW(element, u"compute", attribute.out());
        if (st == 0 && attribute) st = Attr_SetValueW(attribute, plan.computes[next].c_str());
        ++next;
        if (st != 0) NC_CALL(kLocMoveComputes, st);
        return st;
    };
    return for_each_compute(root, true, one);
}

std::u16string decimal(int32_t n) {
    std::u16string s;
    for (char c : std::to_string(n)) s.push_back(static_cast<char16_t>(c));
    return s;
}

// The upgrade of a form older than 6.0, once its plan is made.
int32_t upgrade_pre60(VQSObject root, VQSObject document, const Plan &plan, std::u16string &log) {
    int32_t st = write_computes(root, plan);
    if (st == 0 && (st = remove_content_attribute(root)) == 0) log += u"\n\t:Removed 'content=\"array\"' attribute.";
    if (st == 0)
        log += u"\n\t:Computes moved to attributes and upgraded.\n\t\t:" + decimal(plan.moved) + u" Computes processed.";
    if (st == 0) st = add_custom_namespace(root, document);
    int32_t items = 0, options = 0;
    if (st == 0) st = upgrade_custom_items(root, document, &items, &options);
    if (st == 0) st = upgrade_xfdl_filters(root, plan.names);
    if (st == 0)
        log += u"\n\t:Upgraded Custom Items to custom namespace.\n\t\t:" + decimal(items) +
               u" Custom Items processed.\n\t\t:" + decimal(options) + u" Custom Options processed.";
    if (st == 0 && (st = upgrade_legacy_fonts(root, document)) == 0)
        log += u"\n\t:Upgraded Legacy Fonts to include charset.";
    if (st == 0 && (st = upgrade_encoding(root)) == 0) log += u"\n\t:Upgraded Legacy Encoding formats.";
    if (st == 0) st = apply_char_mappings_to(root);
    if (st == 0) st = format_child_nodes(document, root);
    if (st == 0) st = Document_SetEncodingW(document, u"ISO-8859-1");
    if (st == 0) st = Document_SetActualEncodingW(document, u"ISO-8859-1");
    return st;
}

int32_t translate(VQSObject root, const Target &target, std::u16string &log) {
    constexpr int32_t loc = kLocTranslateForm;
    OwnedRef document;
    uint32_t version = 0;
    int32_t st = Node_GetOwnerDocument(root, document.out());
    if (st == 0) st = Node_GetXFDLVersion(root, &version);
    if (st != 0 || !document) {
        NC_CALL(loc, st);
        return st ? st : -1;
    }
    // An upgrade never goes back: a target older than the form is refused.
    if (version > target.version) {
        NC_INVALID(loc);
        return -1;
    }
    OwnedText from;
    if ((st = ZUConvertVersionNumberToStringW(version, from.out())) != 0) {
        NC_CALL(loc, st);
        return st;
    }
    log = u"\tUpgrading Form from " + from.str() + u" to " + target.text;

    // Everything that can refuse the form runs before the first change.
    const bool pre60 = version < kFirst60;
    Plan plan;
    if (pre60 && (st = plan_computes(root, plan)) != 0) return st;

    // The version goes first: it fails on a form without a global item to hold it, and
    // then nothing else has changed.
    if ((st = set_version(root, target)) != 0) return st;
    if (!pre60 && (st = add_namespaces(document, target.ns, old_namespace(version))) != 0) return st;
    if (pre60 && (st = upgrade_pre60(root, document, plan, log)) != 0) return st;
    if (target.version >= kFirst61 && (st = add_designer_namespace(document)) != 0) return st;
    if (!pre60) log += u"\n\t:Upgraded to XFDL " + std::u16string(target.text) + u" namespace.";
    return 0;
}

int32_t translate_form(VQSObject transformer, VQSObject root, const TBWChar *uri, TBWChar **report, VQSObject *out) {
    constexpr int32_t loc = kLocTranslateForm;
    if (report) *report = nullptr;
    if (!transformer || !out) {
        NC_INVALID(loc);
        return -1;
    }
    *out = nullptr;
    const Target *target = target_of(uri);
    if (!target || !root) {
        NC_INVALID(loc);
        return -1;
    }
    int32_t st = 0;
    std::u16string log;
    try {
        st = translate(root, *target, log);
    } catch (const std::bad_alloc &) {
        NC_NO_MEMORY(loc);
        return -1;
    } catch (...) {
        NC_CALL(loc, -1);
        return -1;
    }
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    if (report) {
        *report = cp_strdupW(log.c_str());
        if (!*report) {
            NC_NO_MEMORY(loc);
            return -1;
        }
    }
    VQSObject_AddRef(root);
    *out = root;
    return 0;
}

modulekit::ClassGuard g_guard;

} // namespace

int32_t register_transformer_class() {
    static modulekit::Table<2> table;
    table.version = kClassVersion;
    table.set(0, &get_voting_member);
    table.set(1, &translate_form);
    modulekit::ClassDefinition def{};
    def.name = kClassName;
    def.version = kClassVersion;
    def.interfaceName = u"" FormTransformer_CLASS_NAME;
    def.interfaceVersion = FormTransformer_VERSION;
    def.levelCount = 2;
    def.levels[1] = {table.epv(), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.location = kLocRegisterClass;
    def.source = NC_SOURCE;
    return modulekit::register_class(def, g_guard);
}

int32_t transformer_on_startup() {
    OwnedRef manager;
    if (int32_t st = ObjectModelManager_GetSingleton(manager.out()); st != 0 || !manager) {
        NC_CALL(kLocRunOnStartup, st);
        return st ? st : -1;
    }
    OwnedRef transformer(VQSObject_AllocateObjectW(kClassName, kClassVersion, -1, 0));
    if (!transformer) {
        // Told, and start-up goes on: the upgrade URIs then find no transformer.
        NC_CALL(kLocRunOnStartup, 0);
        return 0;
    }
    if (int32_t st = ObjectModelManager_RegisterFormTransformer(manager, transformer); st != 0) {
        NC_CALL(kLocRunOnStartup, st);
        return st;
    }
    return 0;
}

} // namespace tb::nodecompat::upgrade
