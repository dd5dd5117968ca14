// The group, datagroup, locale-cell, data-model, schema and signature-data functions of
// the "system" package. They work through the form-node interface from the calling node or
// the form's top node; objects taken from the object system are released on every path.
#include <string>
#include <unordered_set>

#include "BindModel.h"
#include "Instance.h"
#include "LocalizationManager.h"
#include "Node.h"
#include "OMUtils.h"
#include "Signature.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "sysfunctions/call.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

#define NC_SOURCE u"src/nodecompat/fci_sys/groups"

namespace tb::nodecompat::sysfn {
namespace {

constexpr int32_t kLocBindModelUpdate = 106708;

constexpr int16_t kCreateAsLastChild = 1;

constexpr const char16_t *kBindModel = u"com.Tamberly.bindmodel.BindModel";

// Null for the empty string: an empty optional argument counts as absent.
const char16_t *or_null(const std::u16string &s) { return s.empty() ? nullptr : s.c_str(); }

// A form-node lookup (ZFLDereferenceExW). Finding nothing is no failure; an error the
// lookup registered is reported as 118 and its status returned.
int32_t look_up(VQSObject from, const char16_t *scheme, const char16_t *reference, uint32_t kind, VQSObject context,
             VQSObject *found) {
    const int32_t seed = ZEGetErrorSeedW();
    *found = ZFLDereferenceExW(from, scheme, reference, 0, kind, context);
    if (!*found && ZEGetErrorSeedW() != seed && ZEIsErrorW() == 0) return call_failed(0);
    return 0;
}

// The literal of a node as the node keeps it; *hasValue is false when it has none.
int32_t literal_of(VQSObject node, std::u16string *text, bool *hasValue) {
    TBWChar *literal = nullptr;
    if (int32_t st = ZFLGetLiteralW(node, &literal); st != 0) return call_failed(st);
    *hasValue = literal != nullptr;
    text->assign(literal ? literal : u"");
    return 0;
}

// What getGroupedItem and countGroupedItems share: the group, the option and literal an
// item must carry, and the scheme.
struct GroupQuery {
    std::u16string reference; // the group, qualified by its page context when one is given
    std::u16string option, literal;
    bool hasOption = false, hasLiteral = false;
    std::u16string scheme = u"XFDL";
    bool refused = false; // a context of a type other than "page": the result is empty
};

int32_t read_group_query(Call &call, int32_t schemeArg, GroupQuery *q) {
    std::u16string group, context, contextType, scheme;
    if (int32_t st = text_args(call, 0, {&group, &q->option, &q->literal, &context, &contextType}); st != 0)
        return st;
    if (int32_t st = text_arg(call, schemeArg, &scheme); st != 0) return st;
    q->hasOption = !q->option.empty();
    q->hasLiteral = !q->literal.empty();
    if (!scheme.empty()) q->scheme = scheme;
    if (context.empty()) {
        q->reference = group;
    } else if (!same_ignoring_case(contextType, u"page")) {
        q->refused = true;
    } else {
        q->reference = group.find(u'.') != std::u16string::npos ? group : context + u"." + group;
    }
    return 0;
}

// Whether an item of the group matches the query. `markerMatchesNoValue`: an option
// without a value matches the literal exactly when that literal is the empty marker.
int32_t item_matches(const GroupQuery &q, VQSObject item, bool markerMatchesNoValue, bool *matches) {
    *matches = false;
    if (!q.hasOption) {
        *matches = true;
        return 0;
    }
    VQSObject option = nullptr;
    if (int32_t st = look_up(item, q.scheme.c_str(), q.option.c_str(), kKindOption, nullptr, &option); st != 0) return st;
    if (!option) return 0;
    if (!q.hasLiteral) {
        *matches = true;
        return 0;
    }
    std::u16string literal;
    bool hasValue = false;
    if (int32_t st = literal_of(option, &literal, &hasValue); st != 0) return st;
    if (hasValue)
        *matches = literal == q.literal;
    else
        *matches = markerMatchesNoValue && q.literal == kEmptyMarker;
    return 0;
}

// Visits the items of a group or datagroup in order: `first` from the calling node, then
// `next` from each item. `visit` returns false to stop. A walk that comes back to an item
// already seen stops there instead of going round for ever.
template <typename Visit>
int32_t walk(VQSObject caller, const char16_t *scheme, const std::u16string &reference, uint32_t first,
             uint32_t next, Visit visit) {
    std::unordered_set<VQSObject> seen;
    VQSObject item = nullptr;
    if (int32_t st = look_up(caller, scheme, reference.c_str(), first, nullptr, &item); st != 0) return st;
    while (item && seen.insert(item).second) {
        bool more = true;
        if (int32_t st = visit(item, &more); st != 0) return st;
        if (!more) return 0;
        VQSObject following = nullptr;
        if (int32_t st = look_up(item, scheme, reference.c_str(), next, nullptr, &following); st != 0) return st;
        item = following;
    }
    return 0;
}

// The ancestor of `node` (or the node itself) at `depth`; null when the node is less deep.
VQSObject ancestor_at(VQSObject node, int16_t depth) {
    int16_t own = ZFLGetDepth(node);
    if (own < depth) return nullptr;
    for (; node && own > depth; --own) node = ZFLGetParent(node);
    return node;
}

// The reference of a grouped item within the scope that the reference type names: "form"
// (from the page), "page", "item", "option" or "array". *known is false for another type;
// an item less deep than the scope gives the empty string.
int32_t scoped_reference(VQSObject item, const std::u16string &type, const std::u16string &scheme,
                         std::u16string *reference, bool *known) {
    reference->clear();
    *known = true;
    VQSObject scope = nullptr;
    if (same_ignoring_case(type, u"form")) {
        scope = nullptr;
    } else {
        int16_t depth = 0;
        if (same_ignoring_case(type, u"page"))
            depth = 1;
        else if (same_ignoring_case(type, u"item"))
            depth = 2;
        else if (same_ignoring_case(type, u"option"))
            depth = 3;
        else if (same_ignoring_case(type, u"array"))
            depth = ZFLGetDepth(item);
        else {
            *known = false;
            return 0;
        }
        if (!(scope = ancestor_at(item, depth))) return 0;
    }
    OwnedText text;
    if (int32_t st = ZFLGetReferenceExW(item, scheme.c_str(), nullptr, scope, -1, &text.p); st != 0)
        return call_failed(st);
    if (text.p) reference->assign(text.p);
    return 0;
}

// The form's XML data model (a new reference in *model, null when the form has none): the
// top node's DOM node answers for the model's interface.
int32_t data_model(Call &call, VQSObject *model) {
    *model = nullptr;
    OwnedRef node;
    if (int32_t st = OMUtils_ConvertToNode(call.form, &node.o); st != 0 || !node.o) return call_failed(st);
    if (int32_t st = VQSObject_QueryInterfaceW(node.o, kBindModel, model); st != 0) return call_failed(st);
    return 0;
}

// The datum that the signature of a signature item gives for a data path, value only
// (*found false when the item has no signature or the path names nothing). The signature
// answers through its own GetDataByPath, so an engine's keywords take part. An item whose
// signature cannot be taken (form nodes do not carry signature objects yet, and their
// ZFLGetSignature reports itself unimplemented) gives no datum, as an unsigned item does;
// its error record stays for the caller to see.
int32_t signature_datum(VQSObject item, const std::u16string &path, std::u16string *value, bool *found) {
    value->clear();
    *found = false;
    OwnedRef signature;
    if (ZFLGetSignature(item, &signature.o) != 0 || !signature.o) return 0;
    OwnedText datum;
    if (int32_t st = Signature_GetDataByPathW(signature.o, path.c_str(), -1, nullptr, &datum.p); st != 0)
        return call_failed(st);
    if (datum.p) {
        value->assign(datum.p);
        *found = true;
    }
    return 0;
}

} // namespace

int32_t fn_getGroupedItem(Call &call) {
    call.set_result(u"");
    GroupQuery q;
    if (int32_t st = read_group_query(call, 6, &q); st != 0) return st;
    std::u16string referenceType;
    if (int32_t st = text_arg(call, 5, &referenceType); st != 0) return st;
    if (referenceType.empty()) referenceType = u"form";
    if (q.refused) return 0;
    VQSObject match = nullptr;
    int32_t st = walk(call.caller, q.scheme.c_str(), q.reference, kKindFirstInGroup, kKindNextInGroup,
                      [&](VQSObject item, bool *more) {
                          bool matches = false;
                          if (int32_t s = item_matches(q, item, true, &matches); s != 0) return s;
                          if (matches) {
                              match = item;
                              *more = false;
                          }
                          return 0;
                      });
    if (st != 0 || !match) return st;
    std::u16string reference;
    bool known = true;
    if ((st = scoped_reference(match, referenceType, q.scheme, &reference, &known)) != 0) return st;
    if (!known) return call_failed(0);
    call.set_result(reference);
    return 0;
}

int32_t fn_countGroupedItems(Call &call) {
    call.set_result(u"");
    GroupQuery q;
    if (int32_t st = read_group_query(call, 5, &q); st != 0) return st;
    if (q.refused) return 0;
    int32_t count = 0;
    int32_t st = walk(call.caller, q.scheme.c_str(), q.reference, kKindFirstInGroup, kKindNextInGroup,
                      [&](VQSObject item, bool *) {
                          bool matches = false;
                          if (int32_t s = item_matches(q, item, false, &matches); s != 0) return s;
                          if (matches) ++count;
                          return 0;
                      });
    if (st != 0) return st;
    call.set_format("%d", static_cast<int>(count));
    return 0;
}

int32_t fn_countDatagroupItems(Call &call) {
    call.set_result(u"");
    std::u16string name;
    if (int32_t st = text_arg(call, 0, &name); st != 0) return st;
    int32_t count = 0;
    int32_t st = walk(call.caller, u"XFDL", name, kKindFirstInDatagroup, kKindNextInDatagroup,
                      [&](VQSObject, bool *) {
                          ++count;
                          return 0;
                      });
    if (st != 0) return st;
    call.set_format("%d", static_cast<int>(count));
    return 0;
}

int32_t fn_createLocaleCells(Call &call) {
    call.set_result(u"");
    std::u16string group;
    if (int32_t st = text_arg(call, 0, &group); st != 0) return st;
    if (group.empty()) {
        call.set_result(u"0");
        return 0;
    }
    // The page that holds the calling node (its ancestor at depth 1).
    VQSObject page = call.caller ? ancestor_at(call.caller, 1) : nullptr;
    if (!page) return call_failed(0);
    TBWChar **locales = nullptr;
    int32_t localeCount = 0;
    if (int32_t st = LocalizationManager_GetLocaleListW(&locales, &localeCount); st != 0) return call_failed(st);
    int32_t count = 0, st = 0;
    for (int32_t i = 0; i < localeCount && st == 0; ++i) {
        const TBWChar *locale = locales[i];
        if (!locale || !*locale) continue;
        VQSObject item = nullptr;
        if ((st = look_up(page, u"XFDL", locale, kKindItem, nullptr, &item)) != 0) break;
        if (!item) {
            // A new cell named for the locale, showing the locale's own name for itself.
            uint32_t messageId = 0;
            OwnedText friendly;
            if ((st = LocalizationManager_GetLocaleDataByKeyW(locale, u"FriendlyName", &messageId)) != 0 ||
                (st = LocalizationManager_GetStringW(locale, messageId, &friendly.p)) != 0 ||
                (st = ZFLCreateNodeW(page, kCreateAsLastChild, u"cell", nullptr, nullptr, locale, &item)) != 0 ||
                !item ||
                (st = ZFLSetLiteralByRefW(item, nullptr, kCodeValue, friendly.p ? friendly.p : u"")) != 0) {
                st = call_failed(st);
                break;
            }
        }
        if ((st = ZFLSetLiteralByRefW(item, nullptr, kCodeGroup, group.c_str())) != 0) {
            st = call_failed(st);
            break;
        }
        ++count;
    }
    if (locales) cp_freelistW(&locales, localeCount);
    if (st != 0) return st;
    call.set_format("%d", static_cast<int>(count));
    return 0;
}

int32_t fn_bindmodelUpdate(Call &call) {
    call.set_result(u"");
    if (!call.form) {
        VK_INVALID(NC_SOURCE, kLocBindModelUpdate);
        return call_failed(0);
    }
    if (int32_t st = ZFLBindModelUpdate(call.form); st != 0) return call_failed(st);
    return 0;
}

int32_t fn_schemaValidate(Call &call) {
    call.set_result(u"");
    std::u16string reference, type, scheme, locations, ns, attribute;
    if (int32_t st = text_args(call, 0, {&reference, &type, &scheme, &locations, &ns, &attribute}); st != 0)
        return st;
    VQSObject node = nullptr;
    if (type == u"form") {
        node = call.form;
    } else {
        uint32_t kind = 0;
        if (same_ignoring_case(type, u"page"))
            kind = kKindPage;
        else if (same_ignoring_case(type, u"item"))
            kind = kKindItem;
        else if (same_ignoring_case(type, u"option"))
            kind = kKindOption;
        else if (same_ignoring_case(type, u"array"))
            kind = kKindArray;
        else
            return call_failed(0);
        if (int32_t st = look_up(call.form, or_null(scheme), reference.c_str(), kind, nullptr, &node); st != 0)
            return st;
    }
    // The form-node method is the only way to the validator: it resolves schema names only
    // within the schema manager's folder, so a form cannot make it open a path or a URL.
    OwnedText messages;
    if (int32_t st = ZFLSchemaValidateW(node, -1, or_null(locations), or_null(ns), or_null(attribute), &messages.p);
        st != 0)
        return call_failed(st);
    if (messages.p) call.set_result(messages.p);
    return 0;
}

int32_t fn_bindmodelValidate(Call &call) {
    call.set_result(u"");
    OwnedRef model;
    if (int32_t st = data_model(call, &model.o); st != 0 || !model.o) return st;
    OwnedText messages;
    if (int32_t st = BindModel_SchemaValidateW(model.o, -1, nullptr, &messages.p); st != 0) return call_failed(st);
    if (messages.p) call.set_result(messages.p);
    return 0;
}

int32_t fn_getInstanceRef(Call &call) {
    call.set_result(u"");
    std::u16string id, scheme;
    if (int32_t st = text_args(call, 0, {&id, &scheme}); st != 0) return st;
    OwnedRef model, instance, data;
    if (int32_t st = data_model(call, &model.o); st != 0 || !model.o) return st;
    if (int32_t st = BindModel_GetInstanceByIDW(model.o, id.c_str(), &instance.o); st != 0) return call_failed(st);
    if (!instance.o) return 0;
    if (int32_t st = Instance_GetTrackerW(instance.o, nullptr, nullptr, nullptr, nullptr, 0, &data.o);
        st != 0 || !data.o)
        return call_failed(st);
    OwnedText reference;
    if (int32_t st = Node_GetReferenceW(data.o, or_null(scheme), data.o, nullptr, -1, &reference.p); st != 0)
        return call_failed(st);
    if (reference.p) call.set_result(reference.p);
    return 0;
}

int32_t fn_getDataByPath(Call &call) {
    call.set_result(u"");
    std::u16string type, typeData, path;
    if (int32_t st = text_args(call, 0, {&type, &typeData, &path}); st != 0) return st;
    if (type == u"signature") {
        VQSObject item = nullptr;
        if (int32_t st = look_up(call.caller, nullptr, typeData.c_str(), kKindItem, call.caller, &item); st != 0)
            return st;
        if (!item) return 0;
        std::u16string value;
        bool found = false;
        if (int32_t st = signature_datum(item, path, &value, &found); st != 0) return st;
        if (found) call.set_result(value);
        return 0;
    }
    // The data of the installed security engines is no business of a form: it gets nothing.
    if (type == u"engine") return 0;
    return call_failed(0);
}

} // namespace tb::nodecompat::sysfn
