// Preference forms (see config_forms.h). The form is reached through the form-node C
// functions and the dictionaries through the dictionary C functions, both of the API
// library: a preferences form is any form-node tree, and the map dictionary computes its
// renamings with the form-node module's engine.
#define TB_SOURCE "src/config/config_forms"

#include "config/config_forms.h"

#include <new>
#include <string>

#include "DictionaryManager.h"
#include "MapDictionary.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "StringDictionaryIterator.h"
#include "config/config_values.h"
#include "core_report.h"
#include "dictionary/dictionary.h"
#include "formNodeP.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"
#include "tamberly/formnode_functions.h"

namespace tb::core::config {
namespace {

// The dereference finds the item that a reference names without creating anything.
constexpr uint32_t kItemReference = 0x00020000u;
// The dereference by keyword code finds an option of the node itself.
constexpr uint32_t kOptionOfNode = 0x00010000u;
constexpr int16_t kValueOptionCode = 0x4036;

struct Ref {
    VQSObject o = nullptr;
    Ref() = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() {
        if (o) VQS_VQSObject_ReleaseRef(o);
    }
};

struct Wide {
    TBWChar *p = nullptr;
    Wide() = default;
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
    ~Wide() { cp_freeW(p); }
};

bool has(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

// A new string dictionary, or null after a registered failure.
VQSObject new_dictionary(const char16_t *type, int32_t loc) {
    Ref manager;
    manager.o = dictionary_manager();
    VQSObject d = nullptr;
    int32_t st = manager.o ? ::DictionaryManager_CreateW(manager.o, type, &d) : -1;
    if (st != 0 || !d) {
        TB_CORE_CALL(loc, st ? st : -1);
        if (d) VQS_VQSObject_ReleaseRef(d);
        return nullptr;
    }
    return d;
}

// Maps the dictionary through the map read from the pool, in the direction named, and
// calls visit for each mapped key and value (null for none) in order. 0, or the failing
// status (visit's own as it is).
template <class Visit>
int32_t map_each(VQSObject input, VQSObject mapPool, const char16_t *direction, int32_t loc, Visit visit) {
    Ref map;
    map.o = new_dictionary(kTypeMapDictionary, loc);
    if (!map.o) return -1;
    int32_t st = ::ObjectDictionary_Read(map.o, mapPool);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    Ref mapped;
    st = ::MapDictionary_MapW(map.o, input, nullptr, direction, &mapped.o);
    if (st != 0 || !mapped.o) {
        TB_CORE_CALL(loc, st ? st : -1);
        return st ? st : -1;
    }
    Ref it;
    st = ::StringDictionary_GetForwardStringIterator(mapped.o, &it.o);
    if (st != 0 || !it.o) {
        TB_CORE_CALL(loc, st ? st : -1);
        return st ? st : -1;
    }
    for (;;) {
        Wide key, value;
        st = ::StringDictionaryIterator_GetNextStringW(it.o, &key.p, &value.p);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return st;
        }
        if (!key.p) return 0;
        if (has(key.p, u"__")) continue;
        if ((st = visit(key.p, value.p)) != 0) return st;
    }
}

// The name of an item: its identifier, or its type when it has none. The node keeps the
// texts, so they are copied at once.
bool item_name(VQSObject item, std::u16string *name) {
    TBWChar *type = nullptr, *identifier = nullptr;
    if (ZFLGetInfoW(item, &type, nullptr, nullptr, &identifier) != 0) return false;
    name->assign(identifier && *identifier ? identifier : (type ? type : u""));
    return true;
}

// The name of an option or argument: its identifier.
bool node_name(VQSObject node, std::u16string *name) {
    TBWChar *identifier = nullptr;
    if (ZFLGetInfoW(node, nullptr, nullptr, nullptr, &identifier) != 0) return false;
    name->assign(identifier ? identifier : u"");
    return true;
}

// The node's literal (empty for none); false when it cannot be read.
bool literal_of(VQSObject node, std::u16string *literal) {
    TBWChar *text = nullptr; // kept by the node
    if (ZFLGetLiteralW(node, &text) != 0) return false;
    literal->assign(text ? text : u"");
    return true;
}

int32_t put(VQSObject dictionary, const std::u16string &key, const std::u16string &value, int32_t loc) {
    int32_t st = ::StringDictionary_SetStringItemW(dictionary, key.c_str(), value.c_str());
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

// The entries of a global item: "<option>[<argument>]" for each named argument (not the
// array elements "ae", nothing namespaced), then "<option>" with the option's literal.
int32_t collect_global(VQSObject item, VQSObject into, int32_t loc) {
    for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option)) {
        std::u16string optionName, literal;
        if (!node_name(option, &optionName)) {
            TB_CORE_CALL(loc, -1);
            return -1;
        }
        if (has(optionName, u":")) continue;
        for (VQSObject argument = ZFLGetChildren(option); argument; argument = ZFLGetNext(argument)) {
            std::u16string argumentName;
            if (!node_name(argument, &argumentName) || !literal_of(argument, &literal)) {
                TB_CORE_CALL(loc, -1);
                return -1;
            }
            if (argumentName.empty() || argumentName == u"ae" || has(argumentName, u":")) continue;
            if (int32_t st = put(into, optionName + u"[" + argumentName + u"]", literal, loc); st != 0) return st;
        }
        if (!literal_of(option, &literal)) {
            TB_CORE_CALL(loc, -1);
            return -1;
        }
        if (int32_t st = put(into, optionName, literal, loc); st != 0) return st;
    }
    return 0;
}

} // namespace

int32_t populate_form(const ValueTable &values, VQSObject form, VQSObject mapPool, int32_t loc) try {
    return map_each(values_dictionary(values), mapPool, u"input", loc,
                    [&](const TBWChar *key, const TBWChar *value) -> int32_t {
                        std::u16string k(key), reference;
                        if (has(k, u"[")) {
                            reference = u"global.global." + k;
                        } else {
                            std::u16string item = u"*." + k;
                            if (!ZFLDereferenceExW(form, u"XFDL", item.c_str(), 0, kItemReference, nullptr))
                                return 0; // the form has no such item
                            reference = item + u".value";
                        }
                        if (!value) return 0;
                        int16_t st = ZFLSetLiteralByRefW(form, reference.c_str(), 0, value);
                        if (st != 0) TB_CORE_CALL(loc, st);
                        return st;
                    });
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(loc);
    return -1;
}

int32_t collect_form(VQSObject form, VQSObject mapPool, int32_t loc,
                     const std::function<int32_t(const char16_t *key, const char16_t *value)> &set) try {
    Ref collected;
    collected.o = new_dictionary(kTypeStringDictionary, loc);
    if (!collected.o) return -1;
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            std::u16string name;
            if (!item_name(item, &name)) {
                TB_CORE_CALL(loc, -1);
                return -1;
            }
            if (name == u"global") {
                if (int32_t st = collect_global(item, collected.o, loc); st != 0) return st;
                continue;
            }
            VQSObject value = ZFLDereferenceW(item, nullptr, kValueOptionCode, kOptionOfNode);
            if (!value) continue;
            std::u16string literal;
            if (!literal_of(value, &literal)) {
                TB_CORE_CALL(loc, -1);
                return -1;
            }
            if (int32_t st = put(collected.o, name, literal, loc); st != 0) return st;
        }
    }
    return map_each(collected.o, mapPool, u"output", loc, set);
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(loc);
    return -1;
}

} // namespace tb::core::config
