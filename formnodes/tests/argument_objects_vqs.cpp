// The makers of the core's objects for the argument tables' calls (argument_objects.h): errors,
// dictionaries, configuration, properties and the locale's formatters, each made as a program
// would make it.
#include "argument_objects.h"

#include "Calendar.h"
#include "ConfigManager.h"
#include "DictionaryManager.h"
#include "Formatter.h"
#include "LocalizationManager.h"
#include "MapDictionary.h"
#include "ObjectDictionary.h"
#include "PropertyManager.h"
#include "StringDictionary.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

namespace argtest {

namespace {

constexpr uint32_t kVersion = 0x01000300u;

// An object the locale manager hands out for the default locale, or, where no bundle gives
// one, an object of the core's own class as the bundles make it (its locale set).
template <int32_t (*Get)(const char *, VQSObject *)>
VQSObject localized(Objects &o, const char *cls, int32_t (*setLocale)(VQSObject, const char *)) {
    VQSObject x = nullptr;
    if (Get(nullptr, &x) == 0 && x) return o.keep(x);
    x = o.keep(VQSObject_AllocateObject(cls, kVersion, 0, 0));
    return x && setLocale(x, "en_US") == 0 ? x : nullptr;
}

VQSObject make_calendar(Objects &o) {
    VQSObject x = nullptr;
    if (LocalizationManager_GetCalendar(nullptr, 0, &x) == 0 && x) return o.keep(x);
    x = o.keep(VQSObject_AllocateObject("com.vexo.i18n.Calendar", kVersion, 0, 0));
    return x && Calendar_SetLocale(x, "en_US") == 0 ? x : nullptr;
}
VQSObject make_date_formatter(Objects &o) {
    return localized<&LocalizationManager_GetDateFormatter>(o, "com.vexo.i18n.DateFormatter", &Formatter_SetLocale);
}
VQSObject make_number_formatter(Objects &o) {
    return localized<&LocalizationManager_GetNumberFormatter>(o, "com.vexo.i18n.NumberFormatter",
                                                              &Formatter_SetLocale);
}
VQSObject make_message_formatter(Objects &o) {
    return localized<&LocalizationManager_GetMessageFormatter>(o, "com.vexo.i18n.MessageFormatter",
                                                               &Formatter_SetLocale);
}
// A formatter of its own: a number formatter serves, as each kind derives from it.
VQSObject make_formatter(Objects &o) { return make_number_formatter(o); }

// A bundle of the core's base class, as a program makes the one it registers for a locale.
VQSObject make_locale_bundle(Objects &o) {
    return o.keep(VQSObject_AllocateObject("com.vexo.i18n.LocaleBundle", kVersion, 0, 0));
}

// A configuration of its own (not the process's current one), read from the product's files.
VQSObject make_config(Objects &o) {
    VQSObject manager = o.singleton(&ConfigManager_GetSingleton), config = nullptr;
    if (!manager || ConfigManager_GenerateConfig(manager, "tb_argument_kinds", "6.5.0", &config) != 0) return nullptr;
    return o.keep(config);
}

// A new dictionary of a registered type, with one item "k" = "v" for its walks to find.
VQSObject dictionary(Objects &o, const char *type) {
    VQSObject manager = o.singleton(&DictionaryManager_GetSingleton), d = nullptr;
    if (!manager || DictionaryManager_Create(manager, type, &d) != 0 || !o.keep(d)) return nullptr;
    return StringDictionary_SetStringItem(d, "k", "v") == 0 ? d : nullptr;
}
VQSObject make_string_dictionary(Objects &o) { return dictionary(o, "application/x-stringdictionary"); }
VQSObject make_object_dictionary(Objects &o) { return make_string_dictionary(o); }
// A new, empty dictionary of a registered type.
VQSObject empty_dictionary(Objects &o, const char *type) {
    VQSObject manager = o.singleton(&DictionaryManager_GetSingleton), d = nullptr;
    if (!manager || DictionaryManager_Create(manager, type, &d) != 0) return nullptr;
    return o.keep(d);
}
VQSObject make_filter_map_dictionary(Objects &o) { return empty_dictionary(o, "application/x-filtermapdictionary"); }
VQSObject make_map_dictionary(Objects &o) { return empty_dictionary(o, "application/x-mapdictionary"); }
VQSObject make_dictionary_constraint(Objects &o) {
    VQSObject manager = o.singleton(&DictionaryManager_GetSingleton), c = nullptr;
    if (!manager || DictionaryManager_CreateConstraint(manager, "mandatory", &c) != 0) return nullptr;
    return o.keep(c);
}
VQSObject make_dictionary_iterator(Objects &o) {
    VQSObject d = make_string_dictionary(o), it = nullptr;
    if (!d || ObjectDictionary_GetForwardIterator(d, &it) != 0) return nullptr;
    return o.keep(it);
}
VQSObject make_string_dictionary_iterator(Objects &o) {
    VQSObject d = make_string_dictionary(o), it = nullptr;
    if (!d || StringDictionary_GetForwardStringIterator(d, &it) != 0) return nullptr;
    return o.keep(it);
}

// A typed value, as a program makes one to hand a value in.
VQSObject make_user_data(Objects &o) {
    return o.keep(VQSObject_AllocateObject("com.vexo.VQSUserData", 0x01030300u, -1, 0));
}

// The property access of a typed value: every object answers one.
VQSObject make_property_access(Objects &o) {
    VQSObject target = make_user_data(o), access = nullptr;
    if (!target || VQSObject_QueryInterface(target, "com.Tamberly.PropertyAccess", &access) != 0) return nullptr;
    return o.keep(access);
}

// The descriptor of a property that the reference class registers with its module.
VQSObject make_property(Objects &o) {
    VQSObject manager = o.singleton(&PropertyManager_GetSingleton), p = nullptr;
    if (!manager || PropertyManager_GetProperty(manager, "com.Tamberly.xmlutils.XFDLReference", kVersion,
                                                "reference_string", &p) != 0)
        return nullptr;
    return o.keep(p);
}

// An error system of its own, ended at the end: rows that change it leave the calling
// thread's system alone.
VQSObject make_error_system(Objects &o) {
    VQSObject manager = o.singleton(&VQSErrorManager_GetSingleton), system = nullptr;
    int32_t id = 0;
    if (!manager || ZECreateSystem(&id) != 0) return nullptr;
    o.at_end([id] { ZEDestroySystem(id); });
    if (VQSErrorManager_GetErrorSystemByID(manager, id, &system) != 0) return nullptr;
    return o.keep(system);
}

// A handler that takes every record of an error system of its own and does nothing with it.
VQSObject make_error_handler(Objects &o) {
    VQSObject system = make_error_system(o);
    int32_t id = 0;
    intptr_t handler = 0;
    if (!system || VQSErrorSystem_GetID(system, &id) != 0 || ZENewHandlerBySystem(id, &handler) != 0 || !handler)
        return nullptr;
    VQSObject h = reinterpret_cast<VQSObject>(handler);
    return VQSObject_AddRef(h) == 0 ? o.keep(h) : nullptr;
}

// A record of the calling thread's system, taken from it and then cleared there.
VQSObject make_error(Objects &o) {
    VQSObject manager = o.singleton(&VQSErrorManager_GetSingleton), system = nullptr, record = nullptr;
    if (!manager || VQSErrorManager_GetCurrentErrorSystem(manager, &system) != 0 || !o.keep(system)) return nullptr;
    ZERegisterStrError(nullptr, 1, 8, 0, 1, 107, "argument tables");
    const int32_t st = VQSErrorSystem_GetLastError(system, &record);
    ZEClearError(0);
    return st == 0 ? o.keep(record) : nullptr;
}

} // namespace

void add_vqs_makers(Makers &m) {
    m["i18n.Calendar"] = make_calendar;
    m["i18n.DateFormatter"] = make_date_formatter;
    m["i18n.Formatter"] = make_formatter;
    m["i18n.LocaleBundle"] = make_locale_bundle;
    m["i18n.MessageFormatter"] = make_message_formatter;
    m["i18n.NumberFormatter"] = make_number_formatter;
    m["util.Config"] = make_config;
    m["DictionaryConstraint"] = make_dictionary_constraint;
    m["DictionaryIterator"] = make_dictionary_iterator;
    m["FilterMapDictionary"] = make_filter_map_dictionary;
    m["MapDictionary"] = make_map_dictionary;
    m["ObjectDictionary"] = make_object_dictionary;
    m["StringDictionary"] = make_string_dictionary;
    m["StringDictionaryIterator"] = make_string_dictionary_iterator;
    m["Property"] = make_property;
    m["PropertyAccess"] = make_property_access;
    m["VQSUserData"] = make_user_data;
    m["error.VQSError"] = make_error;
    m["error.VQSErrorHandler"] = make_error_handler;
    m["error.VQSErrorSystem"] = make_error_system;
}

} // namespace argtest
