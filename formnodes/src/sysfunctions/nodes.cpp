// The functions of the "system" package that read, change, copy, destroy, locate and
// check the nodes of the calling form. They work from the calling node (the node whose
// compute makes the call) or from the form's top node. Every function that changes the
// form first asks the node it would change whether a signature forbids writing it
// (ZFLIsWriteable) and changes nothing when it does.
#include "sysfunctions/call.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "ConfigManager.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "NodeList.h"
#include "OMUtils.h"
#include "FTCheckRec.h"
#include "FTManager.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "modulekit/form_limits.h"
#include "tamberly/form_globals.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"

#define NC_SOURCE u"src/nodecompat/fci_sys/nodes"

namespace tb::nodecompat::sysfn {
namespace {

constexpr int32_t kMsgNoSuchReference = 12309;
constexpr int32_t kLocNoForm = 101451;

constexpr uint32_t kVersionWithoutGroupReset = 0x04030000u;

constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
constexpr uint32_t kTypedValueVersion = 0x01030300u;

// The reference types a function names its node by.
enum class Type { Form, Page, Item, Option, Array, Parent, Unknown };

Type type_of(std::u16string_view name) {
    static constexpr struct {
        const char16_t *name;
        Type type;
    } kTypes[] = {{u"form", Type::Form},     {u"page", Type::Page},   {u"item", Type::Item},
                  {u"option", Type::Option}, {u"array", Type::Array}, {u"parent", Type::Parent}};
    for (const auto &t : kTypes)
        if (same_ignoring_case(name, t.name)) return t.type;
    return Type::Unknown;
}

uint32_t kind_of(Type type) {
    switch (type) {
    case Type::Form: return kKindForm;
    case Type::Page: return kKindPage;
    case Type::Item: return kKindItem;
    case Type::Option: return kKindOption;
    default: return kKindArray;
    }
}

// The lookup of a node by reference, type and scheme from the calling node.
struct Lookup {
    std::u16string reference;
    std::u16string_view type;
    const char16_t *scheme = nullptr;
    bool acceptForm = false; // "form" is a type of this function
    bool create = false;     // a missing option or array is created; a missing form, page or item fails
    bool watchSeed = false;  // an error registered by the lookup without an error state fails it
};

// Finds the node (null when there is none and the lookup does not create). Non-zero after
// reporting the failure.
int32_t find(Call &call, const Lookup &l, VQSObject *node) {
    *node = nullptr;
    Type type = type_of(l.type);
    if (type == Type::Unknown || (type == Type::Form && !l.acceptForm)) return call_failed(0);
    VQSObject start = call.caller;
    if (type == Type::Parent) start = call.caller ? ZFLGetParent(call.caller) : nullptr;
    const uint32_t kind = kind_of(type);
    const int32_t seed = ZEGetErrorSeedW();
    VQSObject found = ZFLDereferenceExW(start, l.scheme, l.reference.c_str(), 0, kind, call.caller);
    if (l.watchSeed && ZEGetErrorSeedW() != seed && ZEIsErrorW() == 0) return call_failed(0);
    if (!found && l.create) {
        if (type == Type::Form || type == Type::Page || type == Type::Item) return call_failed(0);
        found = ZFLDereferenceExW(start, l.scheme, l.reference.c_str(), 0, kind + kCreate, call.caller);
        if (!found) {
            VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgNoSuchReference, l.reference.c_str());
            return -1;
        }
    }
    *node = found;
    return 0;
}

// The plain lookup of `duplicate`, `generateUniqueName` and `destroy` (no scheme, no
// context): "form" is the calling form's top node.
int32_t find_plain(Call &call, std::u16string_view reference, std::u16string_view typeName, bool acceptForm,
                   VQSObject *node) {
    *node = nullptr;
    Type type = type_of(typeName);
    if (type == Type::Unknown || (type == Type::Form && !acceptForm)) return call_failed(0);
    if (!call.caller) return 0;
    if (type == Type::Form) {
        *node = ZFLGetTopNode(call.caller);
        return 0;
    }
    VQSObject start = type == Type::Parent ? ZFLGetParent(call.caller) : call.caller;
    std::u16string ref(reference);
    *node = start ? ZFLDereferenceW(start, ref.c_str(), 0, kind_of(type)) : nullptr;
    return 0;
}

// Whether a signature forbids writing the node. Non-zero after reporting a failure.
int32_t refused(VQSObject node, bool *no) {
    *no = true;
    int32_t flag = -1;
    if (int32_t st = ZFLIsWriteable(node, 0, &flag); st != 0) return call_failed(st);
    *no = flag != 0;
    return 0;
}

// The scheme argument at i: absent gives `absent` (null or "XFDL").
int32_t scheme_arg(Call &call, int32_t i, const char16_t *absent, std::u16string *storage, const char16_t **scheme) {
    *scheme = absent;
    if (!call.has(i)) return 0;
    if (int32_t st = text_arg(call, i, storage); st != 0) return st;
    *scheme = storage->c_str();
    return 0;
}

// The reference, type and scheme of `set`, `for` and `countChildren` (creating lookups):
// an empty type means "option", an absent scheme "XFDL".
int32_t creating_lookup(Call &call, int32_t refAt, int32_t typeAt, int32_t schemeAt, Lookup *l,
                        std::u16string *typeStorage, std::u16string *schemeStorage) {
    if (int32_t st = text_arg(call, refAt, &l->reference); st != 0) return st;
    if (call.has(typeAt))
        if (int32_t st = text_arg(call, typeAt, typeStorage); st != 0) return st;
    l->type = typeStorage->empty() ? std::u16string_view(u"option") : std::u16string_view(*typeStorage);
    if (int32_t st = scheme_arg(call, schemeAt, u"XFDL", schemeStorage, &l->scheme); st != 0) return st;
    l->acceptForm = true;
    l->create = true;
    l->watchSeed = true;
    return 0;
}

// A number in decimal digits.
std::u16string decimal(long long n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// Visits the items of the copy's group (a cell with a non-empty "group" option) and sets the
// "group" option of each item whose code is in `codes` to "a" and back, so that it rebuilds
// its choices.
int32_t refresh_group(VQSObject cell, std::initializer_list<int16_t> codes) {
    if (ZFLGetRefCode(cell) != kCodeCell) return 0;
    TBWChar *kept = nullptr;
    if (int32_t st = ZFLGetLiteralByRefW(cell, nullptr, kCodeGroup, &kept); st != 0) return call_failed(st);
    if (!kept || !*kept) return 0;
    const std::u16string group(kept);
    VQSObject member = ZFLDereferenceW(cell, group.c_str(), 0, kKindFirstInGroup);
    while (member) {
        const int16_t code = ZFLGetRefCode(member);
        for (int16_t wanted : codes) {
            if (code != wanted) continue;
            if (int32_t st = ZFLSetLiteralByRefW(member, nullptr, kCodeGroup, u"a"); st != 0) return call_failed(st);
            if (int32_t st = ZFLSetLiteralByRefW(member, nullptr, kCodeGroup, group.c_str()); st != 0)
                return call_failed(st);
        }
        member = ZFLDereferenceW(member, group.c_str(), 0, kKindNextInGroup);
    }
    return 0;
}

// The XFDL date order of the current configuration, as the check records take it.
int32_t configured_date_order(int16_t *order) {
    *order = 0;
    VQSObject config = nullptr;
    if (int32_t st = ConfigManager_GetSingleton(&config); st != 0 || !config) return call_failed(st);
    OwnedText value;
    int32_t st = ConfigManager_GetFromCurrentConfigW(config, u"defaultDateFormat", &value.p);
    VQSObject_ReleaseRef(config);
    if (st != 0) return call_failed(st);
    const std::u16string_view v = value.view();
    if (v == u"DayMonthYear") *order = 2;
    else if (v == u"MonthDayYear") *order = 1;
    else if (v == u"YearMonthDay") *order = 4;
    return 0;
}

// `isValidFormat` and `formatString`: the text checked against the format option that the
// second argument names. The option is only looked up, never created: a check must not
// change the form.
int32_t check_format(Call &call, bool formatting) {
    std::u16string text, reference;
    if (int32_t st = text_args(call, 0, {&text, &reference}); st != 0) return st;
    VQSObject record = FTNewRec();
    if (!record) return call_failed(0);
    auto done = [&](int32_t status) {
        FTDestroy(&record);
        return status;
    };
    VQSObject format = call.caller ? ZFLDereferenceW(call.caller, reference.c_str(), 0, kKindOption) : nullptr;
    if (!format || FTLoadNode(record, format) != 0) {
        call.set_result(u"");
        return done(0);
    }
    int16_t order = 0;
    if (int32_t st = configured_date_order(&order); st != 0) return done(st);
    FTSetUserPrefs(record, order);
    if (int32_t st = FTSetInputStringExW(record, text.c_str()); st != 0) return done(call_failed(st));
    if (FTCheckFinalValue(record) == 0) {
        if (formatting) {
            OwnedText out;
            out.p = FTGetOutputStringExW(record);
            call.set_result(out.view());
        } else {
            call.set_result(u"1");
        }
    } else {
        call.set_result(formatting ? std::u16string_view(text) : std::u16string_view(u"0"));
    }
    return done(0);
}

// The namespace and local name of an attribute name: "prefix:local" with the prefix
// resolved on the node ("null" for no namespace), a plain name in the XFDL namespace of
// the node's version.
int32_t attribute_name(VQSObject node, std::u16string_view name, OwnedText *ns, std::u16string *local) {
    const size_t colon = name.find(u':');
    if (colon != std::u16string_view::npos) {
        const std::u16string prefix(name.substr(0, colon));
        local->assign(name.substr(colon + 1));
        if (prefix == u"null") return 0;
        if (int32_t st = ZFLGetNamespaceURIFromPrefixW(node, prefix.c_str(), &ns->p); st != 0) return call_failed(st);
        return 0;
    }
    local->assign(name);
    uint32_t version = 0;
    if (int32_t st = ZFLGetVersion(node, &version); st != 0) return call_failed(st);
    ns->p = XFDLUtils_GetNamespaceURIW(static_cast<int32_t>(version));
    if (!ns->p) return call_failed(0);
    return 0;
}

// The node of `getReference`, `getAttr`, `setAttr` and `getPosition`: an empty type is the
// calling node itself.
int32_t node_or_caller(Call &call, int32_t refAt, int32_t typeAt, const char16_t *scheme, VQSObject *node) {
    *node = nullptr;
    std::u16string type;
    if (int32_t st = text_arg(call, typeAt, &type); st != 0) return st;
    if (type.empty()) {
        *node = call.caller;
        return 0;
    }
    Lookup l;
    if (int32_t st = text_arg(call, refAt, &l.reference); st != 0) return st;
    l.type = type;
    l.scheme = scheme;
    return find(call, l, node);
}

} // namespace

int32_t fn_set(Call &call) {
    call.set_result(u"0");
    Lookup l;
    std::u16string type, scheme, value;
    if (int32_t st = creating_lookup(call, 0, 2, 3, &l, &type, &scheme); st != 0) return st;
    if (l.reference.empty()) return 0;
    if (int32_t st = text_arg(call, 1, &value); st != 0) return st;
    VQSObject node = nullptr;
    if (int32_t st = find(call, l, &node); st != 0) return st;
    bool no = true;
    if (int32_t st = refused(node, &no); st != 0) return st;
    if (no) return 0;
    if (int32_t st = ZFLSetLiteralW(node, value.c_str()); st != 0) return call_failed(st);
    call.set_result(u"1");
    return 0;
}

int32_t fn_toggle(Call &call) {
    call.set_result(u"");
    if (!call.instanceData) return call_failed(0);
    auto &slot = *call.instanceData;
    if (call.reason == kReasonInstanceNew) {
        std::u16string current;
        if (int32_t st = text_arg(call, 0, &current); st != 0) return st;
        VQSObject seen = VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, 0, 0);
        if (!seen) return call_failed(0);
        if (int32_t st = VQUDSetStringW(seen, current.c_str()); st != 0) {
            VQSObject_ReleaseRef(seen);
            return call_failed(st);
        }
        slot = reinterpret_cast<intptr_t>(seen);
        return 0;
    }
    auto seen = reinterpret_cast<VQSObject>(slot);
    if (call.reason == kReasonInstanceFree) {
        if (seen) VQSObject_ReleaseRef(seen);
        slot = 0;
        return 0;
    }
    if (!seen) return call_failed(0);
    std::u16string current;
    if (int32_t st = text_arg(call, 0, &current); st != 0) return st;
    OwnedText previous;
    if (int32_t st = VQUDGetStringW(seen, &previous.p); st != 0) return call_failed(st);
    bool changed = false;
    if (call.count == 1) {
        changed = previous.view() != current;
    } else if (call.count == 3) {
        std::u16string from, to;
        if (int32_t st = text_args(call, 1, {&from, &to}); st != 0) return st;
        changed = previous.view() == from && current == to;
    }
    if (int32_t st = VQUDSetStringW(seen, current.c_str()); st != 0) return call_failed(st);
    call.set_result(changed ? u"1" : u"0");
    return 0;
}

int32_t fn_isValidFormat(Call &call) { return check_format(call, false); }

int32_t fn_formatString(Call &call) { return check_format(call, true); }

int32_t fn_get(Call &call) {
    call.set_result(u"");
    std::u16string type, scheme;
    Lookup l;
    if (int32_t st = text_arg(call, 0, &l.reference); st != 0) return st;
    VQSObject node = nullptr;
    if (call.has(1)) {
        if (int32_t st = text_arg(call, 1, &type); st != 0) return st;
    } else {
        type = u"option";
    }
    if (type.empty()) {
        node = call.caller;
    } else {
        l.type = type;
        if (int32_t st = scheme_arg(call, 2, u"XFDL", &scheme, &l.scheme); st != 0) return st;
        l.acceptForm = true;
        l.watchSeed = true;
        if (int32_t st = find(call, l, &node); st != 0) return st;
    }
    if (!node) return 0;
    OwnedText literal;
    if (int32_t st = ZFLGetLiteralExW(node, nullptr, &literal.p); st != 0) return call_failed(st);
    call.set_result(literal.view());
    return 0;
}

// The name a form's own copy takes where it goes: its source's, unless a node of that kind
// there (a child of `scope`) has it already; then the first name the source's name with a
// number after it gives that none there has ("NAME1", "NAME2" ...). The function answers
// the copy's reference, which must find the copy, and the form with the copy must still be
// saved: a person who typed into it keeps what was typed.
int32_t name_for_copy(VQSObject source, VQSObject scope, std::u16string *name) {
    OwnedText own;
    if (int32_t st = ZFLGetIdentifierW(source, &own.p); st != 0) return call_failed(st);
    if (!own.p || !own.p[0]) return 0;
    bool taken = false;
    for (VQSObject c = ZFLGetChildren(scope); c && !taken; c = ZFLGetNext(c)) {
        OwnedText there;
        if (int32_t st = ZFLGetIdentifierW(c, &there.p); st != 0) return call_failed(st);
        taken = there.view() == own.view();
    }
    if (!taken) return 0;
    OwnedText unique;
    unique.p = ZFLGenerateUniqueNameW(scope, own.p);
    if (!unique.p) return call_failed(0);
    *name = unique.view();
    return 0;
}

// Whether the pass of computes running on this thread may copy `source` (the copy brings
// the element and every element below it): the compute system of the calling form counts the
// copies its computes make in a pass. Non-zero, with the refusal recorded, when it may not;
// a form without computes counts nothing.
int32_t copy_fits(Call &call, VQSObject source) {
    VQSObject caller = nullptr, document = nullptr, element = nullptr, list = nullptr;
    int32_t st = OMUtils_ConvertToNode(call.caller, &caller);
    if (st == 0 && caller) st = Node_GetOwnerDocument(caller, &document);
    void *raw = nullptr;
    if (st == 0 && document) st = FormModel_GetGlobals(document, &raw);
    VQSObject system = raw ? static_cast<TBFormGlobals *>(raw)->computeSystem : nullptr;
    void *data = nullptr;
    if (st == 0 && system && VQSObject_GetDataW(system, tb::modulekit::kCopiedElementsSpendKey, &data) != 0) data = nullptr;
    int32_t below = 0;
    if (st == 0 && data) {
        st = OMUtils_ConvertToNode(source, &element);
        if (st == 0 && !element) st = -1;
        if (st == 0) st = Element_GetElementsByTagNameNSW(element, u"*", u"*", &list);
        if (st == 0 && list) st = NodeList_GetLength(list, &below);
    }
    for (VQSObject o : {list, element, document, caller})
        if (o) VQSObject_ReleaseRef(o);
    if (st != 0) return call_failed(st);
    if (!data) return 0;
    const auto spend = reinterpret_cast<tb::modulekit::CopiedElementsSpendProc>(data);
    return spend(1 + static_cast<uint64_t>(below > 0 ? below : 0)) ? 0 : -1;
}

int32_t fn_duplicate(Call &call) {
    call.set_result(u"");
    std::u16string ref, type, newRef, newType, location, newName;
    if (int32_t st = text_args(call, 0, {&ref, &type, &newRef, &newType, &location}); st != 0) return st;
    if (call.has(5))
        if (int32_t st = text_arg(call, 5, &newName); st != 0) return st;
    VQSObject source = nullptr, destination = nullptr;
    if (int32_t st = find_plain(call, ref, type, true, &source); st != 0) return st;
    if (int32_t st = find_plain(call, newRef, newType, true, &destination); st != 0) return st;
    if (!source || !destination) return 0;
    static constexpr struct {
        const char16_t *spaced, *joined;
        int16_t code;
    } kLocations[] = {{u"append child", u"append_child", 1},
                      {u"after sibling", u"after_sibling", 2},
                      {u"before sibling", u"before_sibling", 3},
                      {u"prepend child", u"prepend_child", 5}};
    int16_t code = 0;
    for (const auto &l : kLocations)
        if (same_ignoring_case(location, l.spaced) || same_ignoring_case(location, l.joined)) code = l.code;
    if (code == 0) return call_failed(0);
    // The copy goes into the destination (a child) or into its parent (a sibling): that is
    // the node that must be writeable.
    VQSObject changed = (code == 1 || code == 5) ? destination : ZFLGetParent(destination);
    if (!changed) return call_failed(0);
    bool no = true;
    if (int32_t st = refused(changed, &no); st != 0) return st;
    if (no) return 0;
    if (newName.empty())
        if (int32_t st = name_for_copy(source, changed, &newName); st != 0) return st;
    if (int32_t st = copy_fits(call, source); st != 0) return st;
    VQSObject copy = ZFLDuplicateW(source, destination, code, newName.empty() ? nullptr : newName.c_str());
    if (!copy) return call_failed(0);
    if (int32_t st = refresh_group(copy, {kCodeList, kCodePopup}); st != 0) return st;
    OwnedText reference;
    if (int32_t st = ZFLGetReferenceW(copy, &reference.p); st != 0) return call_failed(st);
    call.set_result(reference.view());
    return 0;
}

int32_t fn_generateUniqueName(Call &call) {
    call.set_result(u"");
    std::u16string ref, type, prefix;
    if (int32_t st = text_args(call, 0, {&ref, &type, &prefix}); st != 0) return st;
    VQSObject node = nullptr;
    if (int32_t st = find_plain(call, ref, type, true, &node); st != 0) return st;
    if (!node) return 0;
    OwnedText name;
    name.p = ZFLGenerateUniqueNameW(node, prefix.c_str());
    if (!name.p) return call_failed(0);
    call.set_result(name.view());
    return 0;
}

int32_t fn_destroy(Call &call) {
    call.set_result(u"");
    std::u16string ref, type;
    if (int32_t st = text_args(call, 0, {&ref, &type}); st != 0) return st;
    VQSObject node = nullptr;
    if (int32_t st = find_plain(call, ref, type, false, &node); st != 0) return st;
    if (!node) return 0;
    bool no = true;
    if (int32_t st = refused(node, &no); st != 0) return st;
    if (no) return 0;
    if (ZFLGetFormVersion(node) < kVersionWithoutGroupReset)
        if (int32_t st = refresh_group(node, {kCodeList, kCodePopup, kCodeCombobox}); st != 0) return st;
    // The node goes whatever the destruction reports: a node that stays is no failure of
    // the function.
    ZFLDestroy(node);
    return 0;
}

int32_t fn_getReference(Call &call) {
    call.set_result(u"");
    std::u16string level, schemeText;
    const char16_t *scheme = nullptr;
    if (int32_t st = scheme_arg(call, 3, u"XFDL", &schemeText, &scheme); st != 0) return st;
    VQSObject node = nullptr;
    if (int32_t st = node_or_caller(call, 0, 1, scheme, &node); st != 0) return st;
    if (int32_t st = text_arg(call, 2, &level); st != 0) return st;
    int16_t depth = 0;
    if (same_ignoring_case(level, u"page")) depth = 1;
    else if (same_ignoring_case(level, u"item")) depth = 2;
    else if (same_ignoring_case(level, u"option")) depth = 3;
    else if (same_ignoring_case(level, u"array")) depth = -1;
    else return call_failed(0);
    if (!node) return 0;
    int16_t own = ZFLGetDepth(node);
    if (depth == -1) depth = own;
    if (own < depth) return 0;
    for (; own > depth && node; --own) node = ZFLGetParent(node);
    if (!node) return call_failed(0);
    OwnedText reference;
    if (int32_t st = ZFLGetReferenceExW(node, scheme, node, nullptr, -1, &reference.p); st != 0)
        return call_failed(st);
    call.set_result(reference.view());
    return 0;
}

int32_t fn_checkValidFormats(Call &call) {
    call.set_result(u"");
    if (!call.form) {
        VK_INVALID(NC_SOURCE, kLocNoForm);
        return call_failed(0);
    }
    VQSObject *items = nullptr;
    int32_t count = 0;
    if (int32_t st = ZFLCheckValidFormats(call.form, &items, &count); st != 0) return call_failed(st);
    auto done = [&](int32_t status) {
        zt_free(items);
        return status;
    };
    std::u16string reference;
    if (call.count == 1)
        if (int32_t st = text_arg(call, 0, &reference); st != 0) return done(st);
    if (!reference.empty()) {
        VQSObject result = call.caller ? ZFLDereferenceW(call.caller, reference.c_str(), 0, kKindOption + kCreate)
                                       : nullptr;
        if (!result) {
            VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgNoSuchReference, reference.c_str());
            return done(-1);
        }
        bool no = true;
        if (int32_t st = refused(result, &no); st != 0) return done(st);
        if (no) return done(0);
        ZFLDestroy(result);
        result = ZFLDereferenceW(call.caller, reference.c_str(), 0, kKindOption + kCreate);
        if (!result) {
            VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgNoSuchReference, reference.c_str());
            return done(-1);
        }
        for (int32_t i = 0; i < count; ++i) {
            OwnedText itemReference;
            if (int32_t st = ZFLGetReferenceW(items[i], &itemReference.p); st != 0) return done(call_failed(st));
            const std::u16string child = u"[" + decimal(i) + u"]";
            if (int32_t st = ZFLSetLiteralByRefW(result, child.c_str(), 0, itemReference.p ? itemReference.p : u"");
                st != 0)
                return done(call_failed(st));
        }
    }
    call.set_format("%lu", static_cast<unsigned long>(count));
    return done(0);
}

int32_t fn_getAttr(Call &call) {
    call.set_result(u"");
    std::u16string schemeText, name;
    const char16_t *scheme = nullptr;
    if (int32_t st = scheme_arg(call, 3, nullptr, &schemeText, &scheme); st != 0) return st;
    VQSObject node = nullptr;
    if (int32_t st = node_or_caller(call, 0, 1, scheme, &node); st != 0) return st;
    if (!node) return 0;
    if (int32_t st = text_arg(call, 2, &name); st != 0) return st;
    OwnedText ns, value;
    std::u16string local;
    if (int32_t st = attribute_name(node, name, &ns, &local); st != 0) return st;
    if (int32_t st = ZFLGetAttributeW(node, ns.p, local.c_str(), &value.p); st != 0) return call_failed(st);
    call.set_result(value.view());
    return 0;
}

int32_t fn_setAttr(Call &call) {
    call.set_result(u"");
    std::u16string schemeText, name, value;
    const char16_t *scheme = nullptr;
    if (int32_t st = scheme_arg(call, 4, nullptr, &schemeText, &scheme); st != 0) return st;
    VQSObject node = nullptr;
    if (int32_t st = node_or_caller(call, 0, 1, scheme, &node); st != 0) return st;
    if (!node) return 0;
    if (int32_t st = text_args(call, 2, {&name, &value}); st != 0) return st;
    bool no = true;
    if (int32_t st = refused(node, &no); st != 0) return st;
    if (no) {
        call.set_result(u"0");
        return 0;
    }
    OwnedText ns;
    std::u16string local;
    if (int32_t st = attribute_name(node, name, &ns, &local); st != 0) return st;
    if (int32_t st = ZFLSetAttributeW(node, ns.p, local.c_str(), value.c_str()); st != 0) return call_failed(st);
    call.set_result(u"1");
    return 0;
}

int32_t fn_getPosition(Call &call) {
    call.set_result(u"");
    std::u16string schemeText;
    const char16_t *scheme = nullptr;
    if (int32_t st = scheme_arg(call, 2, nullptr, &schemeText, &scheme); st != 0) return st;
    VQSObject node = nullptr;
    if (int32_t st = node_or_caller(call, 0, 1, scheme, &node); st != 0) return st;
    if (!node) return 0;
    VQSObject parent = ZFLGetParent(node);
    if (!parent) return 0;
    long index = 0;
    for (VQSObject child = ZFLGetChildren(parent); child; child = ZFLGetNext(child), ++index) {
        if (child == node) {
            call.set_format("%ld", index);
            return 0;
        }
    }
    return call_failed(0);
}

int32_t fn_for(Call &call) {
    call.set_result(u"0");
    Lookup l;
    std::u16string type, scheme;
    if (int32_t st = creating_lookup(call, 0, 3, 4, &l, &type, &scheme); st != 0) return st;
    if (l.reference.empty()) return 0;
    VQSObject index = nullptr;
    if (int32_t st = find(call, l, &index); st != 0) return st;
    int32_t first = 0, last = 0;
    bool ok = true;
    if (call.has(1)) {
        if (int32_t st = call.arg_long(1, &first, &ok); st != 0) return st;
        if (!ok) return 0;
    }
    if (call.has(2)) {
        if (int32_t st = call.arg_long(2, &last, &ok); st != 0) return st;
        if (!ok) return 0;
    }
    bool no = true;
    if (int32_t st = refused(index, &no); st != 0) return st;
    if (no) return 0;
    // Counted in 64 bits, so that a last value at the top of the 32-bit range ends the loop.
    for (int64_t i = first; i <= last; ++i) {
        const std::u16string text = decimal(i);
        if (int32_t st = ZFLSetLiteralW(index, text.c_str()); st != 0) return call_failed(st);
    }
    call.set_result(u"1");
    return 0;
}

int32_t fn_countChildren(Call &call) {
    call.set_result(u"0");
    Lookup l;
    std::u16string type, scheme;
    if (int32_t st = creating_lookup(call, 0, 1, 2, &l, &type, &scheme); st != 0) return st;
    if (l.reference.empty()) return 0;
    VQSObject node = nullptr;
    if (int32_t st = find(call, l, &node); st != 0) return st;
    call.set_format("%hd", ZFLCountChildren(node));
    return 0;
}

} // namespace tb::nodecompat::sysfn
