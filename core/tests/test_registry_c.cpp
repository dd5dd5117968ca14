// The registry, typed value, generic interface and callback classes reached end to end
// through the API library's generated C functions: narrow and wide forms land in the
// core's implementations, with the string conversions the class's slot kinds call for,
// and the method-name maps name the slots the tables fill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GenericInterface_impl.h"
#include "VQSUserData_impl.h"
#include "VQXCriteriaMatchingHandler_impl.h"
#include "VQXEvent_impl.h"
#include "VQXInterfaceListener_impl.h"
#include "VQXListener_impl.h"
#include "VQXPropertyFreeHandler_impl.h"
#include "VQXPropertyLock_impl.h"
#include "VQX_impl.h"
#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

// The generated C functions and the core's implementations share their names; this file
// calls the C functions (global namespace) and reaches the core only by qualified names.
namespace core = tb::core;

namespace {

struct Rec {
    int32_t kind, cause, location, message;
};
std::vector<Rec> g_core; // records of the core implementations
std::vector<Rec> g_capi; // records of the C functions
void core_sink(const core::ErrorRecordArgs &r) { g_core.push_back({r.kind, r.cause, r.location, r.message}); }
void capi_registrar(void *, const char *, const char *, int32_t, int32_t kind, int32_t cause, int32_t location,
                    int32_t message, const char *) {
    g_capi.push_back({kind, cause, location, message});
}
bool has(const std::vector<Rec> &recs, int32_t kind, int32_t cause, int32_t location, int32_t message) {
    for (const Rec &r : recs)
        if (r.kind == kind && r.cause == cause && r.location == location && r.message == message) return true;
    return false;
}

// What the installed narrow procedures saw and answer.
struct Seen {
    int calls = 0;
    uint32_t eventType = 0;
    std::vector<std::string> criteria;
    int16_t status = 0;
} g_seen;

int16_t listener_proc(VQSObject, VQSObject event) {
    ++g_seen.calls;
    EXPECT_EQ(VQXGetEventType(event, &g_seen.eventType), 0);
    return g_seen.status;
}
int16_t match_proc(VQSObject, VQSObject, uint32_t, uint32_t, const char *const *criteria, int32_t count,
                   uint32_t *score, int16_t *match) {
    ++g_seen.calls;
    g_seen.criteria.assign(criteria, criteria + count);
    *score = 7;
    *match = 2;
    return 0;
}

class RegistryCTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_core.clear();
        g_capi.clear();
        g_seen = Seen{};
        core::set_error_sink(&core_sink);
        tb::capi::set_registrar(&capi_registrar);
        tb::capi::set_stub_unbound(0);
        ASSERT_EQ(core::VQSObject_Initialize(), 0);
        ASSERT_EQ(core::register_registry_classes(), 0);
        ASSERT_EQ(core::VQXInitialize(), 0);
        vqx = core::VQXGetGlobalVQX();
        ASSERT_NE(vqx, nullptr);
    }
    void TearDown() override {
        core::VQSObject_PurgeCache();
        core::VQXShutdown();
        tb::capi::set_stub_unbound(-1);
        tb::capi::set_registrar(nullptr);
        core::set_error_sink(nullptr);
    }
    // An object of a callback class with its own copy of the method tables, so that a
    // procedure installed into it belongs to it alone.
    static VQSObject callback(const char16_t *cls) {
        VQSObject o = core::VQSObject_AllocateObjectImpl(cls, 0x01000300u, 0, 0);
        EXPECT_NE(o, nullptr);
        EXPECT_EQ(core::make_vepv_private(o), 0);
        return o;
    }
    VQSObject vqx = nullptr;
};

// Every name of a class's generated method-name map finds, through the object system,
// the procedure its table holds in the named slot; the tables carry the generated
// versions and slot counts.
TEST_F(RegistryCTest, MethodNameMapsNameTheSlotsTheTablesFill) {
    struct Case {
        const char16_t *cls;
        uint32_t version;
        int32_t level, slots;
        const TBMethodName *map;
        size_t count;
    };
    const Case cases[] = {
        {core::kGenericInterfaceClass, GenericInterface_VERSION, GenericInterface_LEVEL, GenericInterface_SlotCount,
         GenericInterface_MethodNames, std::size(GenericInterface_MethodNames)},
        {core::kUserDataClass, VQSUserData_VERSION, VQSUserData_LEVEL, VQSUserData_SlotCount,
         VQSUserData_MethodNames, std::size(VQSUserData_MethodNames)},
        {core::kEventClass, VQXEvent_VERSION, VQXEvent_LEVEL, VQXEvent_SlotCount, VQXEvent_MethodNames,
         std::size(VQXEvent_MethodNames)},
        {core::kListenerClass, VQXListener_VERSION, VQXListener_LEVEL, VQXListener_SlotCount,
         VQXListener_MethodNames, std::size(VQXListener_MethodNames)},
        {core::kInterfaceListenerClass, VQXInterfaceListener_VERSION, VQXInterfaceListener_LEVEL,
         VQXInterfaceListener_SlotCount, VQXInterfaceListener_MethodNames,
         std::size(VQXInterfaceListener_MethodNames)},
        {core::kPropertyFreeHandlerClass, VQXPropertyFreeHandler_VERSION, VQXPropertyFreeHandler_LEVEL,
         VQXPropertyFreeHandler_SlotCount, VQXPropertyFreeHandler_MethodNames,
         std::size(VQXPropertyFreeHandler_MethodNames)},
        {core::kPropertyLockClass, VQXPropertyLock_VERSION, VQXPropertyLock_LEVEL, VQXPropertyLock_SlotCount,
         VQXPropertyLock_MethodNames, std::size(VQXPropertyLock_MethodNames)},
        {core::kCriteriaHandlerClass, VQXCriteriaMatchingHandler_VERSION, VQXCriteriaMatchingHandler_LEVEL,
         VQXCriteriaMatchingHandler_SlotCount, VQXCriteriaMatchingHandler_MethodNames,
         std::size(VQXCriteriaMatchingHandler_MethodNames)},
        {core::kRegistryClass, VQX_VERSION, VQX_LEVEL, VQX_SlotCount, VQX_MethodNames, std::size(VQX_MethodNames)},
    };
    for (const Case &c : cases) {
        const std::string cls = tb::platform::utf16_to_utf8(c.cls);
        VQSObject o = c.cls == core::kRegistryClass ? vqx : core::VQSObject_AllocateObjectImpl(c.cls, c.version, 0, 0);
        ASSERT_NE(o, nullptr) << cls;
        EPV *table = o->vepv->levels[c.level];
        ASSERT_NE(table, nullptr) << cls;
        EXPECT_EQ(table->version, c.version) << cls;
        EXPECT_EQ(table->slotCount, c.slots) << cls;
        for (size_t i = 0; i < c.count; ++i) {
            const std::u16string name = tb::platform::utf8_to_utf16(c.map[i].name);
            EXPECT_EQ(core::VQSObject_LookupClassFunction(o, name.c_str(), c.cls, c.version),
                      table->slots[c.map[i].slot])
                << cls << "." << c.map[i].name;
        }
        if (o != vqx) core::release_or_delete(o);
    }
}

// The typed value's C functions reach the core's slots: values of every width come back
// as set, a raw word keeps a full pointer, and strings are converted between the narrow
// caller and the wide slots both ways.
TEST_F(RegistryCTest, TypedValueThroughTheCFunctions) {
    VQSObject ud = core::new_typed_value();
    ASSERT_NE(ud, nullptr);
    int32_t type = -5;

    int16_t s = 0;
    ASSERT_EQ(VQUDSetShort(ud, -32768), 0);
    EXPECT_EQ(VQUDGetShort(ud, &s), 0);
    EXPECT_EQ(s, -32768);
    uint16_t us = 0;
    ASSERT_EQ(VQUDSetUnsignedShort(ud, 65535), 0);
    EXPECT_EQ(VQUDGetUnsignedShort(ud, &us), 0);
    EXPECT_EQ(us, 65535);
    int32_t l = 0;
    ASSERT_EQ(VQUDSetLong(ud, INT32_MIN), 0);
    EXPECT_EQ(VQUDGetLong(ud, &l), 0);
    EXPECT_EQ(l, INT32_MIN);
    EXPECT_EQ(VQUDGetType(ud, &type), 0);
    EXPECT_EQ(type, core::kUDLong);
    uint32_t ul = 0;
    ASSERT_EQ(VQUDSetUnsignedLong(ud, 0xFFFFFFFFu), 0);
    EXPECT_EQ(VQUDGetUnsignedLong(ud, &ul), 0);
    EXPECT_EQ(ul, 0xFFFFFFFFu);
    intptr_t raw = 0;
    const intptr_t address = reinterpret_cast<intptr_t>(&raw);
    ASSERT_EQ(VQUDSetRaw(ud, address), 0);
    EXPECT_EQ(VQUDGetRaw(ud, &raw), 0);
    EXPECT_EQ(raw, address);

    // A getter of the wrong kind fails in the core (627) and in the C function (118).
    EXPECT_EQ(VQUDGetLong(ud, &l), -1);
    EXPECT_TRUE(has(g_core, 8, 0, 100190, core::kMsgUserDataWrongKind));
    EXPECT_TRUE(has(g_capi, 32, -1, VQSUserData_ID_VQUDGetLong, 118));

    // "Grüße €" in UTF-8 and UTF-16.
    const char *narrow = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
    const std::u16string wide = u"Gr\u00FC\u00DFe \u20AC";
    ASSERT_EQ(VQUDSetString(ud, narrow), 0);
    TBWChar *w = nullptr;
    ASSERT_EQ(VQUDGetStringW(ud, &w), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), wide);
    cp_freeW(w);
    ASSERT_EQ(VQUDSetStringW(ud, u"\u00E9t\u00E9"), 0);
    char *n = nullptr;
    ASSERT_EQ(VQUDGetString(ud, &n), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, "\xC3\xA9t\xC3\xA9");
    cp_freeA(n);

    // The newest methods (table version 0x01030300) are reached too.
    VQSObject item = core::new_typed_value();
    int16_t added = 1;
    ASSERT_EQ(VQUDSetObjectList(ud, nullptr, 0), 0);
    EXPECT_EQ(VQUDAddToObjectList(ud, item, -1, -1, &added), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(VQUDAddToObjectList(ud, item, -1, -1, &added), 0);
    EXPECT_EQ(added, -1); // no duplicates asked for
    EXPECT_EQ(VQUDRemoveFromObjectList(ud, item, -1), 0);
    core::VQS_VQSObject_ReleaseRef(item);
    core::VQS_VQSObject_ReleaseRef(ud);
}

// Registration and lookup through the narrow and wide C functions; a criteria handler
// whose procedure was installed narrow receives narrow copies of the lookup's criteria.
TEST_F(RegistryCTest, RegisterAndLookUpThroughTheCFunctions) {
    // A counted implementation object; the test keeps one reference.
    VQSObject impl = core::new_typed_value();
    ASSERT_NE(impl, nullptr);
    VQSObject handler = callback(core::kCriteriaHandlerClass);
    ASSERT_EQ(VQXCriteriaMatchingHandler_SetObjectProc(handler, reinterpret_cast<VQSProc>(&match_proc),
                                                       VQXCriteriaMatchingHandler_ID_VQXInterfaceMatchCriteria),
              0);
    // The interface is a class of its own (the registration announces itself up its
    // class chain); the handler is handed to the registration, which owns it from then on.
    ASSERT_EQ(core::register_class_tables(u"t.C.Service", 0x01020300u, 0x01000300u, core::kGenericInterfaceClass,
                                          GenericInterface_VERSION, 0, {nullptr, nullptr}, nullptr, 0),
              0);
    ASSERT_EQ(VQXRegisterInterface(vqx, impl, "t.C.Service", 0x01020300u, 0x01000300u, 5, 0, nullptr, 0, handler), 0);

    const TBWChar *criteria[] = {u"key", u"v\u00E4lue"};
    int16_t match = 0;
    VQSObject found = nullptr;
    ASSERT_EQ(VQXLookupInterfaceW(vqx, u"t.C.Service", 0x01010300u, 0, criteria, 2, &match, &found), 0);
    EXPECT_EQ(match, 2);
    EXPECT_EQ(found, impl);
    EXPECT_EQ(g_seen.criteria, (std::vector<std::string>{"key", "v\xC3\xA4lue"}));
    core::VQS_VQSObject_ReleaseRef(found);

    // Nothing registered under the name: match 3, no object.
    found = impl;
    ASSERT_EQ(VQXLookupInterface(vqx, "t.C.Missing", 0x01000300u, 0, nullptr, 0, &match, &found), 0);
    EXPECT_EQ(match, 3);
    EXPECT_EQ(found, nullptr);

    char *name = nullptr;
    ASSERT_EQ(VQXGetInterfaceName(vqx, impl, &name), 0);
    EXPECT_STREQ(name, "t.C.Service");
    cp_freeA(name);
    uint32_t version = 0;
    ASSERT_EQ(VQXGetInterfaceImplementationVersion(vqx, impl, &version), 0);
    EXPECT_EQ(version, 5u);

    // Properties by a string key and by a numeric key; the getter answers 150 for a
    // missing one without an error.
    VQSObject value = core::new_typed_value();
    ASSERT_EQ(VQXSetInterfaceProperty(vqx, impl, "colour", 0, value, nullptr), 0);
    ASSERT_EQ(VQXSetInterfacePropertyW(vqx, impl, nullptr, 0xFFFFFFFFu, value, nullptr), 0);
    VQSObject got = nullptr;
    EXPECT_EQ(VQXGetInterfacePropertyW(vqx, impl, u"colour", 0, &got, nullptr), 0);
    EXPECT_EQ(got, value);
    core::VQS_VQSObject_ReleaseRef(got);
    EXPECT_EQ(VQXGetInterfaceProperty(vqx, impl, nullptr, 0xFFFFFFFFu, &got, nullptr), 0);
    EXPECT_EQ(got, value);
    core::VQS_VQSObject_ReleaseRef(got);
    g_capi.clear();
    EXPECT_EQ(VQXGetInterfaceProperty(vqx, impl, "size", 0, &got, nullptr), 150);
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(g_capi.empty());
    core::VQS_VQSObject_ReleaseRef(value);

    int32_t seed = 0;
    EXPECT_EQ(VQXGetRegisteredInterfaceInstanceChangeSeed(vqx, &seed), 0);
    EXPECT_EQ(seed, -1);
    ASSERT_EQ(VQXDeregisterInterface(vqx, impl), 0);
    core::VQS_VQSObject_ReleaseRef(impl);
}

// A property's key is a text or a number, exactly one of the two: neither, or both, is
// refused with message 107 and a text that names the function and says which, before the
// registration is looked for.
std::vector<std::string> g_texts;
void text_sink(const core::ErrorRecordArgs &r) {
    if (r.message == 107) g_texts.push_back(r.extra ? r.extra : "");
}
TEST_F(RegistryCTest, APropertyKeyOfNeitherOrBothKindsIsRefusedNamingTheFunction) {
    VQSObject impl = core::new_typed_value();
    ASSERT_NE(impl, nullptr);
    VQSObject value = core::new_typed_value();
    const std::string neither = ": the name (its third argument) is null, and the key (its fourth argument) is 0";
    const std::string both = ": the name (its third argument) and the key (its fourth argument) are both given";
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        std::string text;
    };
    VQSObject got = nullptr;
    const Case cases[] = {
        {"set without a key", [&] { return VQXSetInterfaceProperty(vqx, impl, nullptr, 0, value, nullptr); },
         "VQXSetInterfaceProperty" + neither},
        {"set with both keys", [&] { return VQXSetInterfaceProperty(vqx, impl, "k", 3, value, nullptr); },
         "VQXSetInterfaceProperty" + both},
        {"get without a key", [&] { return VQXGetInterfacePropertyW(vqx, impl, nullptr, 0, &got, nullptr); },
         "VQXGetInterfaceProperty" + neither},
        {"get with both keys", [&] { return VQXGetInterfaceProperty(vqx, impl, "k", 3, &got, nullptr); },
         "VQXGetInterfaceProperty" + both},
    };
    core::set_error_sink(&text_sink);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_texts.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(g_texts, std::vector<std::string>{c.text});
        EXPECT_EQ(got, nullptr);
    }
    core::set_error_sink(&core_sink);
    core::VQS_VQSObject_ReleaseRef(value);
    core::VQS_VQSObject_ReleaseRef(impl);
}

// Listeners installed through the generated installer hear events sent through the
// generic interface's C functions; a failing listener stops the notification, and the
// class's placeholder reports that it is unimplemented.
TEST_F(RegistryCTest, GenericInterfaceListenersThroughTheCFunctions) {
    VQSObject gi = core::VQSObject_AllocateObjectImpl(core::kGenericInterfaceClass, GenericInterface_VERSION, 0, 0);
    ASSERT_NE(gi, nullptr);
    VQSObject registry = nullptr;
    ASSERT_EQ(GIGetVQX(gi, &registry), 0);
    EXPECT_EQ(registry, vqx);

    VQSObject listener = callback(core::kListenerClass);
    ASSERT_EQ(VQXListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&listener_proc),
                                        VQXListener_ID_VQXHandleEvent),
              0);
    int16_t listening = 0;
    ASSERT_EQ(GIIsListener(gi, 77, &listening), 0);
    EXPECT_EQ(listening, -1);
    ASSERT_EQ(GIRegisterListener(gi, listener, 77, 10), 0);
    ASSERT_EQ(GIIsListener(gi, 77, &listening), 0);
    EXPECT_EQ(listening, 0);

    VQSObject event = core::VQSCreateEvent(gi, nullptr, 0);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(VQXSetEventType(event, 77), 0);
    ASSERT_EQ(GINotifyListeners(gi, event), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.eventType, 77u);

    g_seen.status = 5;
    EXPECT_EQ(GINotifyListeners(gi, event), -1);
    EXPECT_TRUE(has(g_core, 32, 5, VQXListener_ID_VQXHandleEvent, 118));
    EXPECT_TRUE(has(g_capi, 32, -1, GenericInterface_ID_GINotifyListeners, 118));

    ASSERT_EQ(GIDeregisterListener(gi, listener, 77), 0);
    ASSERT_EQ(GIIsListener(gi, 77, &listening), 0);
    EXPECT_EQ(listening, -1);

    // A listener whose slot was never filled runs the class's placeholder.
    VQSObject plain = core::VQSObject_AllocateObjectImpl(core::kListenerClass, VQXListener_VERSION, 0, 0);
    g_core.clear();
    g_capi.clear();
    EXPECT_EQ(VQXHandleEvent(plain, event), -1);
    EXPECT_TRUE(has(g_core, 8, 0, 100560, 144));
    EXPECT_TRUE(has(g_capi, 32, -1, VQXListener_ID_VQXHandleEvent, 118));

    core::VQS_VQSObject_ReleaseRef(plain);
    core::VQS_VQSObject_ReleaseRef(event);
    core::VQS_VQSObject_ReleaseRef(listener);
    core::release_or_delete(gi);
}

} // namespace
