// The marshaller and marshal types in a started core: the bindings chosen for pairs of
// language ids (exact pair before the "0-" wildcard), their installation and removal,
// and the one-time typing of marshal types. Request classes here are stand-ins
// registered by the test (the real request class comes with the translator module).
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "MarshalRequest_impl.h"
#include "MarshalType.h"
#include "Marshaller.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "objects/class_tables.h"
#include "in_process_core_fixture.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_varargs.h"
#include "values/typed_value.h"

namespace {

using namespace tb::core;

// Registers a request stand-in (no methods) under `name`.
TBStatus register_stand_in(const char *name) {
    std::u16string wname = tb::platform::utf8_to_utf16(name);
    // Starts at -1 so that only an answer really written as 0 counts as registered. Both the
    // call's status and this value have to be 0 before the registration below is skipped.
    int16_t known = -1;
    if (VQSObject_IsClassRegistered(wname.c_str(), MarshalRequest_VERSION, &known) == 0 && known == 0) return 0;
    MarshalRequest_EPV own{};
    MarshalRequest_InitTable(as_epv(own), MarshalRequest_VERSION);
    std::u16string w = tb::platform::utf8_to_utf16(name);
    return register_generated_class(w.c_str(), MarshalRequest_VERSION, MarshalRequest_MIN_VERSION, kRootClassName,
                                    kRootVersion, 2, {nullptr, as_epv(own)}, MarshalRequest_MethodNames,
                                    static_cast<int32_t>(std::size(MarshalRequest_MethodNames)));
}

std::string class_of(VQSObject o) {
    char16_t *name = nullptr;
    uint32_t version = 0;
    if (VQSObject_GetObjectClass(o, &name, &version) != 0) return "<none>";
    std::string s = tb::platform::utf16_to_utf8(name);
    cp_freeW(name);
    return s;
}

void no_sink(inprocess::SinkFn) {} // the core's records go to the error system

// Each test gets a started core and its own reference to the marshaller in `m`. Two request
// classes with the same empty behaviour are registered under different names, so a test can tell
// from the class name alone which binding was used.
class Marshal : public inprocess::InProcessCore<&no_sink> {
  protected:
    VQSObject m = nullptr;
    void SetUp() override {
        InProcessCore::SetUp();
        ASSERT_EQ(Marshaller_GetSingleton(&m), 0);
        ASSERT_NE(m, nullptr);
        // The default 0-1 binding names this class, so it has to be registered before a request
        // can be created through it. "test.marshal.X" is bound only where a test asks for it.
        ASSERT_EQ(register_stand_in(MarshalRequest_CLASS_NAME), 0);
        ASSERT_EQ(register_stand_in("test.marshal.X"), 0);
    }
    void TearDown() override {
        // The reference is given up while the core still runs, and only then is the core shut
        // down. `m` is still null if SetUp stopped early.
        if (m) release_or_delete(m);
        InProcessCore::TearDown();
    }
};

TEST_F(Marshal, BindingsPickTheRequestClass) {
    struct Case {
        const char *what;
        // a binding installed before the request (caller, target, class; null: none)
        uint32_t setCaller, setTarget;
        const char *setClass;
        uint32_t caller, target;
        int32_t status;
        const char *made; // class of the new request, null for none
    };
    // With 3-1 bound to "test.marshal.X", the pair 3-1 finds its exact entry, while 4-1 finds none
    // and falls back to 0-1, which gives the plain request class. For 1-5 neither 1-5 nor 0-5
    // exists, so creation fails.
    const Case cases[] = {
        {"exact 1-1", 0, 0, nullptr, 1, 1, 0, MarshalRequest_CLASS_NAME},
        {"2-1 falls back to 0-1", 0, 0, nullptr, 2, 1, 0, MarshalRequest_CLASS_NAME},
        {"exact pair wins over the wildcard", 3, 1, "test.marshal.X", 3, 1, 0, "test.marshal.X"},
        {"the wildcard stays for others", 3, 1, "test.marshal.X", 4, 1, 0, MarshalRequest_CLASS_NAME},
        {"no 1-5 and no 0-5 (150 inside, -1 from the C function)", 0, 0, nullptr, 1, 5, -1, nullptr},
        {"32-bit ids form the key", 0xFFFFFFFFu, 7, "test.marshal.X", 0xFFFFFFFFu, 7, 0, "test.marshal.X"},
        {"a bound class not registered", 9, 9, "test.marshal.Missing", 9, 9, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setClass) {
            // Binding does not check that the class exists: "test.marshal.Missing" is accepted
            // here, and the failure comes from CreateRequestByID.
            ASSERT_EQ(Marshaller_SetLanguageBinding(m, c.setCaller, c.setTarget, c.setClass, 0x01000300u), 0);
        }
        // A non-null start value shows that a failed call sets the output to null and does not
        // just leave it alone.
        VQSObject request = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(Marshaller_CreateRequestByID(m, c.caller, c.target, &request), c.status);
        if (c.made) {
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(class_of(request), c.made);
            release_or_delete(request);
        } else {
            EXPECT_EQ(request, nullptr);
        }
        if (c.setClass) {
            // A null class name removes the binding, so the next row starts from the default
            // bindings again.
            EXPECT_EQ(Marshaller_SetLanguageBinding(m, c.setCaller, c.setTarget, nullptr, 0), 0);
        }
    }
}

// Covers the removal path: a pair without an entry is an error, and with 0-1 gone the pair 2-1 has
// nothing to fall back to. A null marshaller and a null output are refused with the same -1.
TEST_F(Marshal, RemovingABindingThatIsNotThereFails) {
    EXPECT_EQ(Marshaller_SetLanguageBinding(m, 6, 6, nullptr, 0), -1);
    // Removing the wildcard leaves 2-1 unbound.
    ASSERT_EQ(Marshaller_SetLanguageBinding(m, 0, 1, nullptr, 0), 0);
    VQSObject request = nullptr;
    EXPECT_EQ(Marshaller_CreateRequestByID(m, 2, 1, &request), -1);
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(Marshaller_CreateRequestByID(nullptr, 1, 1, &request), -1);
    EXPECT_EQ(Marshaller_CreateRequestByID(m, 1, 1, nullptr), -1);
    // Binds the wildcard again, so that the marshaller is left with the 0-1 entry the test took
    // away.
    ASSERT_EQ(Marshaller_SetLanguageBinding(m, 0, 1, MarshalRequest_CLASS_NAME, 0x01000300u), 0);
}

// A marshal type starts with id 0 and takes an id once. The id then decides which extra data it
// accepts: an interface name with 6, an element type with 12. The accessors for the other kind
// fail.
TEST_F(Marshal, TypesTakeOneId) {
    VQSObject t = nullptr;
    ASSERT_EQ(Marshaller_CreateType(m, &t), 0);
    // 99 is neither the initial id nor one set later, so reading 0 proves that the call wrote the
    // output.
    uint32_t id = 99;
    EXPECT_EQ(MarshalType_GetTypeID(t, &id), 0);
    EXPECT_EQ(id, 0u);
    char *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(MarshalType_GetInterfaceName(t, &name), -1); // not an interface type
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(MarshalType_SetTypeID(t, 6), 0);
    EXPECT_EQ(MarshalType_SetTypeID(t, 6), -1); // a second id, even the same, fails
    EXPECT_EQ(MarshalType_GetTypeID(t, &id), 0);
    EXPECT_EQ(id, 6u);
    EXPECT_EQ(MarshalType_GetInterfaceName(t, &name), 0); // no name yet
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(MarshalType_SetInterfaceName(t, "com.Tamberly.event.ActionEvent"), 0);
    EXPECT_EQ(MarshalType_GetInterfaceName(t, &name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "com.Tamberly.event.ActionEvent");
    // GetInterfaceName hands out text that the caller has to free.
    cp_freeA(name);
    VQSObject e = nullptr;
    // `t` has id 6 by now, so it takes an interface name but no element type.
    EXPECT_EQ(MarshalType_SetSequenceType(t, t), -1); // not a sequence type
    release_or_delete(t);

    VQSObject seq = nullptr, element = nullptr;
    ASSERT_EQ(Marshaller_CreateType(m, &seq), 0);
    ASSERT_EQ(Marshaller_CreateType(m, &element), 0);
    ASSERT_EQ(MarshalType_SetTypeID(seq, 12), 0);
    ASSERT_EQ(MarshalType_SetTypeID(element, 5), 0);
    EXPECT_EQ(MarshalType_GetSequenceType(seq, &e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(MarshalType_SetSequenceType(seq, element), 0);
    EXPECT_EQ(MarshalType_SetSequenceType(seq, element), 0); // the same type again keeps it alive
    // Drops the test's own reference. From here only the sequence keeps the element alive, which
    // is why comparing with `element` below still makes sense.
    release_or_delete(element);
    ASSERT_EQ(MarshalType_GetSequenceType(seq, &e), 0);
    ASSERT_EQ(e, element);
    EXPECT_EQ(MarshalType_GetTypeID(e, &id), 0);
    EXPECT_EQ(id, 5u);
    // GetSequenceType returned a reference of its own, released here before the sequence that also
    // holds the element.
    release_or_delete(e);
    release_or_delete(seq);
}

} // namespace

namespace {

// A request stand-in that records what the proxy handler gives it (no parameters: the
// signatures below have no directives or fail before any is made).
struct Seen {
    // Empty strings and a zero count mean that the method was not called. `target` is only
    // compared as an address, and no reference is taken for it.
    std::string className, operation;
    uint32_t flags = 0;
    int runs = 0;
    VQSObject target = nullptr;
};
// The method table holds plain functions with no place for test state, so the recorders write to
// this one global. Tests reset it before the calls they examine.
Seen g_seen;

int32_t rec_set_class(VQSObject, const char *name) {
    // A null name is recorded as visible text, so it cannot be confused with the empty string of a
    // method that was never called.
    g_seen.className = name ? name : "<null>";
    return 0;
}
int32_t rec_set_operation(VQSObject, const char *name) {
    g_seen.operation = name ? name : "<null>";
    return 0;
}
int32_t rec_set_target(VQSObject, VQSObject target) {
    g_seen.target = target;
    return 0;
}
// Accepts only an empty list. If the handler made a parameter from one of these signatures, the
// call would fail here.
int32_t rec_set_args(VQSObject, const VQSObject *, int32_t count) { return count == 0 ? 0 : -1; }
int32_t rec_get_args(VQSObject, VQSObject **list, int32_t *count) {
    *list = nullptr;
    *count = 0;
    return 0;
}
int32_t rec_run(VQSObject, uint32_t flags) {
    g_seen.flags = flags;
    ++g_seen.runs;
    return 0;
}

constexpr const char *kRecorder = "test.marshal.Recorder";
// SetUp binds the pair 1-7 to the recorder, and the proxy calls reach it: the C proxy handlers ask
// for requests with 1 as the caller's language.
constexpr uint32_t kTestLanguage = 7;

TBStatus register_recorder() {
    std::u16string wname = tb::platform::utf8_to_utf16(kRecorder);
    int16_t known = -1;
    if (VQSObject_IsClassRegistered(wname.c_str(), MarshalRequest_VERSION, &known) == 0 && known == 0) return 0;
    MarshalRequest_EPV own{};
    MarshalRequest_InitTable(as_epv(own), MarshalRequest_VERSION);
    // The recorders are put in after InitTable has filled the table, so they replace whatever it
    // placed in these six slots. The other slots keep its entries.
    own.SetClassName = &rec_set_class;
    own.SetOperation = &rec_set_operation;
    own.SetTarget = &rec_set_target;
    own.SetArgList = &rec_set_args;
    own.GetArgList = &rec_get_args;
    own.RunOperation = &rec_run;
    return register_generated_class(wname.c_str(), MarshalRequest_VERSION, MarshalRequest_MIN_VERSION, kRootClassName,
                                    kRootVersion, 2, {nullptr, as_epv(own)}, MarshalRequest_MethodNames,
                                    static_cast<int32_t>(std::size(MarshalRequest_MethodNames)));
}

// Adds the recorder class, its binding and a proxy object to the marshaller fixture. The proxy has
// no language until a test calls set_language.
class ProxyCalls : public Marshal {
  protected:
    VQSObject proxy = nullptr; // an object standing for one of another binding
    void SetUp() override {
        Marshal::SetUp();
        ASSERT_EQ(register_recorder(), 0);
        ASSERT_EQ(Marshaller_SetLanguageBinding(m, 1, kTestLanguage, kRecorder, 0x01000300u), 0);
        // A typed value serves as the proxy because the tests need only an object that can carry a
        // property.
        proxy = new_typed_value();
        ASSERT_NE(proxy, nullptr);
        g_seen = Seen{};
    }
    void TearDown() override {
        if (proxy) release_or_delete(proxy);
        // The binding is removed while `m` is still held, since the base TearDown releases it. The
        // status is not checked, because SetUp may have stopped before the binding was made.
        Marshaller_SetLanguageBinding(m, 1, kTestLanguage, nullptr, 0);
        Marshal::TearDown();
    }
    // Stores the language as an unsigned long value in the property the handler reads. A second
    // call replaces the earlier language, which the failure table below relies on when it goes
    // from 5 to 7.
    void set_language(uint32_t language) {
        VQSObject value = new_typed_value();
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(VQUDSetUnsignedLong(value, language), 0);
        ASSERT_EQ(VQSObject_SetProperty(proxy, u"ProxyLanguageID", value), 0);
        release_or_delete(value);
    }
};

TEST_F(ProxyCalls, TheObjectsLanguagePicksTheRequest) {
    set_language(kTestLanguage);
    // The flags travel as a pointer-sized value: the integer 3 cast to a pointer arrives in
    // RunOperation as 3. The signature text has no percent sign, so no parameters are made.
    EXPECT_EQ(C_ProxyHandlerEx(proxy, "com.Tamberly.event.ActionEvent", "getCommand",
                               reinterpret_cast<const void *>(uintptr_t{3}), "no directives"),
              0);
    EXPECT_EQ(g_seen.runs, 1);
    EXPECT_EQ(g_seen.flags, 3u);
    EXPECT_EQ(g_seen.className, "com.Tamberly.event.ActionEvent");
    EXPECT_EQ(g_seen.operation, "getCommand");
    EXPECT_EQ(g_seen.target, proxy);
    // The wide entries hand the three names on as narrow text; the plain ones pass flags 0.
    EXPECT_EQ(C_ProxyHandlerW(proxy, u"com.x.W\u00e9", u"r\u00fcn", u""), 0);
    EXPECT_EQ(g_seen.runs, 2);
    EXPECT_EQ(g_seen.flags, 0u);
    // The wide name arrives as UTF-8: U+00E9 becomes the bytes C3 A9, and U+00FC in the method
    // name becomes C3 BC.
    EXPECT_EQ(g_seen.className, "com.x.W\xc3\xa9");
    EXPECT_EQ(g_seen.operation, "r\xc3\xbcn");
}

// Each row must fail before the request is given its operation name, so a bad signature is found
// before anything reaches the request's method.
TEST_F(ProxyCalls, FailuresBeforeTheCall) {
    struct Case {
        const char *what;
        bool withLanguage;
        uint32_t language;
        // A function and not an object, because the proxy is created in SetUp: a row can ask for
        // the fixture's proxy or for null.
        VQSObject (*object)(VQSObject proxy);
        const char *method, *signature;
    };
    auto same = [](VQSObject p) { return p; };
    auto none = [](VQSObject) { return VQSObject{nullptr}; };
    // The row without a language has to stay first. The property is set on the one shared proxy
    // and is not removed between rows, so after any row with a language the proxy would have one.
    const Case cases[] = {
        {"no ProxyLanguageID property", false, 0, same, "m", ""},
        {"a language bound to no request class", true, 5, same, "m", ""},
        {"a null object", true, kTestLanguage, none, "m", ""},
        {"a null method name", true, kTestLanguage, same, nullptr, ""},
        {"a null signature", true, kTestLanguage, same, "m", nullptr},
        {"a type code outside the language", true, kTestLanguage, same, "m", "%ix"},
        {"a direction outside the language", true, kTestLanguage, same, "m", "%qs"},
        {"h without u or s", true, kTestLanguage, same, "m", "%ihx"},
        {"ll without u or s", true, kTestLanguage, same, "m", "%illx"},
        {"a result before another directive", true, kTestLanguage, same, "m", "%rs%ils"},
        {"a sequence of sequences", true, kTestLanguage, same, "m", "%iaas"},
        {"an interface without its separators", true, kTestLanguage, same, "m", "%io"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_seen = Seen{};
        if (c.withLanguage) set_language(c.language);
        // The 1 and 2 are the variable arguments that the signatures could refer to. The test asks
        // only for a nonzero status, since the failures come from different stages.
        EXPECT_NE(C_ProxyHandler(c.object(proxy), "com.x.I", c.method, c.signature, 1, 2), 0);
        EXPECT_EQ(g_seen.runs, 0);
        EXPECT_EQ(g_seen.operation, ""); // no request was filled
    }
}

} // namespace
