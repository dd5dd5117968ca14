// Custom items, custom options and the custom elements inside options of older forms
// moved into the custom namespace, their XFDL attributes into the XFDL namespace, and the
// entries of the signing and transmission filters that name them.
#include <initializer_list>
#include <iterator>
#include <string>

#include "Attr.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "XFDL.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "tamberly/cp_string.h"
#include "tamberly/xfdl_namespace.h"
#include "upgrade/upgrade.h"
#include "upgrade/walk.h"

// Walks the element tree of a form and gives the items, options and nested elements whose names
// are not keywords the "custom:" prefix and namespace. collect_custom_options() only reads, and
// fills the CustomNames by which upgrade_xfdl_filters() recognises option names;
// upgrade_custom_items() does the renaming and the counting. On each level an element's kind is
// read first, then its local name, and a custom element has its attributes moved before it is
// renamed. The changes go straight into the document and are not rolled back here, so a failure
// leaves the part already walked upgraded.
#define NC_SOURCE u"src/nodecompat/upgrade/custom_items"

namespace tb::nodecompat::upgrade {

using formmodel::OwnedRef;
using formmodel::OwnedText;

namespace {

constexpr int32_t kFindOptions = 0x10000;
constexpr int32_t kFindItemTypes = 0x20000;
constexpr int16_t kNoItemType = 0x3FFF;
constexpr int16_t kNoOption = 0x7FFF;
// The empty u"" in front joins with the literal of the macro and makes the whole a char16_t
// string, so the narrow macro can be used with the wide functions.
constexpr const char16_t *kCustomNamespace = u"" TB_XFDL_CUSTOM_NAMESPACE;
constexpr const char16_t *kXfdl65Namespace = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.5";

// The local names an element inside an option may have without being custom.
constexpr std::u16string_view kArrayKeywords[] = {
    u"ae", u"range", u"template", u"presentation", u"length", u"message", u"title", u"serialnumber",
    u"version", u"pages", u"dialog", u"orientation", u"copies", u"validoverlap", u"submitwithformaterrors",
    u"modifiable", u"errorcolor", u"mandatorycolor", u"menu", u"save", u"print", u"open", u"mail",
    u"preferences", u"spellcheck", u"spellcheckall", u"help", u"viewerhelp", u"reservedcolors", u"close",
    u"fieldmenu", u"nextform", u"previousform", u"fontdialog", u"paragraphdialog", u"zoom", u"helpcursor",
    u"aboutboxinfo", u"active", u"choice", u"footer", u"header", u"left", u"center", u"right",
    u"dialogcolumns", u"filteridentity", u"borderwidth", u"printpages", u"choices", u"tag", u"value",
};
// Adding or removing a keyword stops the build until this count is changed with it.
static_assert(std::size(kArrayKeywords) == 52);

bool keyword_missing(const char16_t *name, int32_t kind, int16_t none, int32_t *status) {
    *status = 0;
    // The lookup has three outcomes: -1 is a failure and goes to `*status`, `none` means the name
    // is no keyword and so is custom, and another code is a known keyword. A failure also answers
    // false, so callers have to test the status before they act on the result.
    const int16_t code = ZFLFindCodeByNameW(name, kind);
    if (code == -1) {
        *status = -1;
        return false;
    }
    return code == none;
}

// Gives `element` the name "custom:<local name>" in the custom namespace.
int32_t to_custom_namespace(VQSObject element, const std::u16string &local, int32_t location) {
    const std::u16string qualified = u"" TB_XFDL_CUSTOM_PREFIX ":" + local;
    if (int32_t st = Element_SetQualifiedNameW(element, kCustomNamespace, qualified.c_str()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// Moves the element's attribute `name` (without namespace, else its XFDL attribute) to
// "xfdl:<name>" in the XFDL 6.5 namespace.
int32_t add_xfdl_namespace_to_attribute(VQSObject element, VQSObject document, const char16_t *name) {
    constexpr int32_t loc = kLocXfdlAttribute;
    OwnedRef attribute;
    OwnedText ns;
    // An attribute without a namespace is preferred, and `ns` then stays null. For an XFDL
    // attribute `ns` receives its namespace, because the removal below has to name the one the old
    // attribute is in.
    int32_t st = Element_GetAttributeNodeNSW(element, nullptr, name, attribute.out());
    if (st == 0 && !attribute) {
        st = Element_GetXFDLAttributeNodeW(element, name, attribute.out());
        if (st == 0 && attribute) st = Node_GetNamespaceURIW(attribute, ns.out());
    }
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    // An element without the attribute is no error, and none is created for it.
    if (!attribute) return 0;
    OwnedText value;
    OwnedRef fresh;
    const std::u16string qualified = u"xfdl:" + std::u16string(name);
    // The order matters. The value is read and the new attribute created while the old one is
    // still in place, so a failure there loses nothing. The old one is removed before the new one
    // is attached: if it was already in the 6.5 namespace, a later removal by the same namespace
    // and name would hit the new attribute.
    if ((st = Attr_GetValueW(attribute, value.out())) == 0 &&
        (st = Document_CreateAttributeNSW(document, kXfdl65Namespace, qualified.c_str(), fresh.out())) == 0 &&
        (st = Element_RemoveAttributeNSW(element, ns.get(), name)) == 0 &&
        (st = Attr_SetValueW(fresh, value.get() ? value.get() : u"")) == 0) {
        OwnedRef replaced;
        st = Element_SetAttributeNodeNS(element, fresh, replaced.out());
    }
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    return 0;
}

int32_t add_xfdl_namespaces(VQSObject element, VQSObject document, std::initializer_list<const char16_t *> names,
                            int32_t location) {
    for (const char16_t *name : names)
        if (int32_t st = add_xfdl_namespace_to_attribute(element, document, name); st != 0) {
            NC_CALL(location, st);
            return st;
        }
    return 0;
}

// Goes down through argument elements to any depth. A keyword such as "ae" keeps its name, but its
// children are still checked, since a custom element can sit below it. Elements of another kind
// are passed over with all they contain.
int32_t upgrade_custom_array_elements(VQSObject parent, VQSObject document) {
    constexpr int32_t loc = kLocUpgradeArrayElements;
    return for_each_child_element(parent, loc, [&](VQSObject child) -> int32_t {
        uint32_t kind = 0;
        OwnedText local;
        int32_t st = Element_GetXFDLType(child, &kind);
        if (st == 0 && kind == kKindArgument) st = Node_GetLocalNameW(child, local.out());
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        if (kind != kKindArgument) return 0;
        if (!is_array_keyword(local.view())) {
            if ((st = add_xfdl_namespaces(child, document, {u"compute", u"encoding"}, loc)) != 0) return st;
            if ((st = to_custom_namespace(child, local.str(), loc)) != 0) return st;
        }
        return upgrade_custom_array_elements(child, document);
    });
}

// Handles the direct children of an item. A known option keeps its name, yet its contents are
// still searched for custom elements. `*options` counts the custom children found on this level,
// not the elements renamed deeper down, and it goes up before the change is tried.
int32_t upgrade_custom_options(VQSObject item, VQSObject document, int32_t *options) {
    constexpr int32_t loc = kLocCustomOptions;
    return for_each_child_element(item, loc, [&](VQSObject child) -> int32_t {
        uint32_t kind = 0;
        OwnedText local;
        int32_t st = Element_GetXFDLType(child, &kind);
        if (st == 0 && (kind == kKindOption || kind == kKindArgument)) st = Node_GetLocalNameW(child, local.out());
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        if (kind != kKindOption && kind != kKindArgument) return 0;
        const bool custom = is_custom_option(local.get(), &st);
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        if (custom) {
            ++*options;
            if ((st = add_xfdl_namespaces(child, document, {u"compute", u"encoding"}, loc)) != 0) return st;
            if ((st = to_custom_namespace(child, local.str(), loc)) != 0) return st;
        }
        if ((st = upgrade_custom_array_elements(child, document)) != 0) {
            NC_CALL(loc, st);
            return st;
        }
        return 0;
    });
}

// The value of a filter entry, and writing it back.
int32_t value_of(VQSObject element, std::u16string *value, int32_t location) {
    OwnedText text;
    if (int32_t st = Element_GetXFDLValueW(element, text.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    *value = text.str();
    return 0;
}

int32_t set_value(VQSObject element, const std::u16string &value, int32_t location) {
    if (int32_t st = Element_SetXFDLValueW(element, value.c_str()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// The entries of a filter after its first child element (the filter's action).
template <class F> int32_t for_each_filter_entry(VQSObject filter, int32_t location, F f) {
    // The flag lives outside the callback, so only the first child of the whole filter is skipped.
    // Its value is the action and must not be compared with option names or item types.
    bool first = true;
    return for_each_child_element(filter, location, [&](VQSObject entry) -> int32_t {
        if (first) {
            first = false;
            return 0;
        }
        return f(entry);
    });
}

// The first name that matches decides, and an entry is changed at most once. With the name "note",
// "note" becomes "custom:note" and "P1.F.note" becomes "P1.F.custom:note"; an entry without a
// match is not written at all.
int32_t upgrade_option_filter(VQSObject filter, const CustomNames &names) {
    constexpr int32_t loc = kLocOptionFilter;
    return for_each_filter_entry(filter, loc, [&](VQSObject entry) -> int32_t {
        std::u16string v;
        if (int32_t st = value_of(entry, &v, loc); st != 0) return st;
        for (const std::u16string &n : names.names) {
            if (v == n) {
                return set_value(entry, u"custom:" + n, loc);
            }
            if (size_t at = v.find(u"." + n); at != std::u16string::npos) {
                // The replaced run is the dot and the name together, five characters for ".note",
                // which is why the new text begins with a dot again.
                v.replace(at, n.size() + 1, u".custom:" + n);
                return set_value(entry, v, loc);
            }
        }
        return 0;
    });
}

// These entries are looked up as item types, so the keyword lookup decides and the collected
// option names play no part. The prefix goes in front of the whole value.
int32_t upgrade_item_filter(VQSObject filter) {
    constexpr int32_t loc = kLocItemFilter;
    return for_each_filter_entry(filter, loc, [&](VQSObject entry) -> int32_t {
        std::u16string v;
        int32_t st = value_of(entry, &v, loc);
        if (st != 0) return st;
        const bool custom = is_custom_item(v.c_str(), &st);
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        return custom ? set_value(entry, u"custom:" + v, loc) : 0;
    });
}

} // namespace

bool is_custom_item(const char16_t *localName, int32_t *status) {
    return keyword_missing(localName, kFindItemTypes, kNoItemType, status);
}

bool is_custom_option(const char16_t *localName, int32_t *status) {
    return keyword_missing(localName, kFindOptions, kNoOption, status);
}

// The comparison is exact and respects case, so "ae" is a keyword and "AE" is not.
bool is_array_keyword(std::u16string_view localName) {
    for (std::u16string_view k : kArrayKeywords)
        if (k == localName) return true;
    return false;
}

// The names are stored without a prefix, which is the form the filter and compute rewriting
// searches for. An option that occurs in several items is stored once, because CustomNames::add()
// drops duplicates.
int32_t collect_custom_options(VQSObject element, CustomNames &names) {
    constexpr int32_t loc = kLocUpgradeCustomItems;
    return for_each_of_kind(element, kKindItem, NC_SOURCE, loc, [&](VQSObject item) {
        return for_each_child_element(item, loc, [&](VQSObject child) -> int32_t {
            uint32_t childKind = 0;
            OwnedText local;
            int32_t st = Element_GetXFDLType(child, &childKind);
            if (st == 0 && (childKind == kKindOption || childKind == kKindArgument))
                st = Node_GetLocalNameW(child, local.out());
            if (st != 0) {
                NC_CALL(loc, st);
                return st;
            }
            if (childKind != kKindOption && childKind != kKindArgument) return 0;
            // A failed lookup answers false, so no name is added before the status is reported and
            // returned.
            if (is_custom_option(local.get(), &st)) names.add(local.view());
            if (st != 0) NC_CALL(loc, st);
            return st;
        });
    });
}

namespace {

// One item: moved into the custom namespace when its type is a custom one, and its custom
// options moved in any case.
int32_t upgrade_custom_item(VQSObject element, VQSObject document, int32_t *items, int32_t *options) {
    constexpr int32_t loc = kLocUpgradeCustomItems;
    OwnedText local;
    int32_t st = Node_GetLocalNameW(element, local.out());
    // The lookup runs only when the name could be read, and it then sets `st` itself, so the one
    // test below covers both calls.
    const bool custom = st == 0 && is_custom_item(local.get(), &st);
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    if (custom) {
        ++*items;
        // The attributes move first, so that the renamed element finds its "sid" as an
        // XFDL attribute when it works out its kind again.
        if ((st = add_xfdl_namespaces(element, document, {u"sid", u"compute", u"encoding"}, kLocItemToCustom)) != 0 ||
            (st = to_custom_namespace(element, local.str(), kLocItemToCustom)) != 0) {
            NC_CALL(loc, st);
            return st;
        }
    }
    // This runs for known item types as well, since a standard item can carry custom options.
    if ((st = upgrade_custom_options(element, document, options)) != 0) {
        NC_CALL(loc, st);
        return st;
    }
    return 0;
}

} // namespace

// Both counters are added to and not reset here, so the caller has to give them their starting
// values.
int32_t upgrade_custom_items(VQSObject element, VQSObject document, int32_t *items, int32_t *options) {
    return for_each_of_kind(element, kKindItem, NC_SOURCE, kLocUpgradeCustomItems,
                            [&](VQSObject item) { return upgrade_custom_item(item, document, items, options); });
}

// Filters are looked for among the options at each level: directly under the given element and
// under the forms, pages and items below it. The search does not go down into options or into
// elements of other kinds.
int32_t upgrade_xfdl_filters(VQSObject element, const CustomNames &names) {
    constexpr int32_t loc = kLocUpgradeFilters;
    return for_each_child_element(element, loc, [&](VQSObject child) -> int32_t {
        uint32_t kind = 0;
        int32_t st = Element_GetXFDLType(child, &kind);
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        // The nested call has already reported its own failure, so its status is passed up without
        // a second report.
        if (kind == kKindForm || kind == kKindPage || kind == kKindItem) return upgrade_xfdl_filters(child, names);
        if (kind != kKindOption) return 0;
        OwnedText local;
        if ((st = Node_GetLocalNameW(child, local.out())) != 0) {
            NC_CALL(loc, st);
            return st;
        }
        // The filter's local name selects the method: lists of options or option references need
        // the collected names, lists of items need the item type lookup. An option with another
        // name leaves `st` at 0 and is not changed.
        const std::u16string_view n = local.view();
        if (n == u"signoptionrefs" || n == u"transmitoptionrefs" || n == u"signoptions" || n == u"transmitoptions")
            st = upgrade_option_filter(child, names);
        else if (n == u"signitems" || n == u"transmititems")
            st = upgrade_item_filter(child);
        if (st != 0) NC_CALL(loc, st);
        return st;
    });
}

} // namespace tb::nodecompat::upgrade
