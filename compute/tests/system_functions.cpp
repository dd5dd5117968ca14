// Form functions called from the computes of real forms, with the whole system started: the
// compute engine asks the function-call manager, which calls the "system" package or a
// package of the test. Values before and after edits; toggle as a function of a 5.0 form;
// a package's per-call-site state keyed by each call node's address, freed with the form.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Element.h"
#include "FunctionCall.h"
#include "FunctionCallManager.h"
#include "FunctionCall_impl.h"
#include "VQX.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "tamberly/legacy_objects.h"

using namespace nctest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

constexpr uint32_t kFunctionCallVersion = 0x01010300u;
// Registration flags and reasons of the package interface.
constexpr uint32_t kFlagNotifyInstanceFree = 0x02;
constexpr uint32_t kFlagInstances = 0x04;
constexpr uint32_t kFlagNotifyInstanceNew = 0x10;
constexpr int16_t kReasonEvaluate = 1;
constexpr int16_t kReasonInstanceFree = 2;
constexpr int16_t kReasonInstanceNew = 5;

// A form of the version's namespace with a NAME field and the fields of `extra`.
std::string form_with(const std::string &version, const std::string &extra) {
    const std::string ns = "http://www.tamberly.example/XFDL/" + version;
    // Forms before 6.0 have no global page or global items: reading adds them.
    const bool older = version < "6";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">\n"
           + (older ? "" : "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n") +
           "<page sid=\"PAGE1\">" + (older ? "" : "<global sid=\"global\"/>") + "\n"
           "<field sid=\"NAME\"><value>hello</value></field>\n" +
           extra + "</page>\n</XFDL>\n";
}

std::string computed(const char *sid, const char *compute) {
    return std::string("<field sid=\"") + sid + "\"><value xfdl:compute=\"" + compute + "\"></value></field>\n";
}

// The system package's strlen (also as an operand) and toupper, and a function that no
// package offers (not available: the empty string), evaluated as the form is read and again
// after each edit of what they read.
TEST(FormFunctions, ComputesCallTheSystemPackage) {
    Form form;
    ASSERT_TRUE(read_form(form_with("6.5", computed("LEN", "strlen(NAME.value)") +
                                               computed("QLEN", "strlen(NAME.value) + '1'") +
                                               computed("UPPER", "toupper(NAME.value)") +
                                               computed("NONE", "nosuch.fn(NAME.value) +. 'x'")),
                          form, 0));
    struct Step {
        const char16_t *name;
        std::vector<std::string> expected; // LEN, QLEN, UPPER
    } steps[] = {
        {nullptr, {"5", "6", "HELLO"}},
        {u"hi", {"2", "3", "HI"}},
        {u"", {"0", "1", ""}},
        {u"caf\u00e9 au lait", {"12", "13", "CAF\xc3\xa9 AU LAIT"}}, // ASCII-only case mapping
    };
    for (const Step &s : steps) {
        if (s.name) {
            ASSERT_EQ(set_value(form.root, u"NAME", s.name), 0);
        }
        EXPECT_EQ((std::vector<std::string>{value_of(form.root, u"LEN"), value_of(form.root, u"QLEN"),
                                             value_of(form.root, u"UPPER")}),
                  s.expected);
        EXPECT_EQ(value_of(form.root, u"NONE"), "") << "a function no package offers is not available";
    }
}

// Before 6.0, toggle is a function of the system package: 1 right after the value it watches
// changes, 0 when it is evaluated again without a change.
TEST(FormFunctions, ToggleOfAnOlderFormIsTheSystemPackagesFunction) {
    Form form;
    ASSERT_TRUE(read_form(form_with("5.0", "<field sid=\"OTHER\"><value>a</value></field>\n" +
                                               computed("TOG", "toggle(NAME.value) +. OTHER.value")),
                          form, 0));
    EXPECT_EQ(value_of(form.root, u"TOG"), "0a") << "no change yet";
    ASSERT_EQ(set_value(form.root, u"NAME", u"changed"), 0);
    EXPECT_EQ(value_of(form.root, u"TOG"), "1a");
    ASSERT_EQ(set_value(form.root, u"OTHER", u"b"), 0);
    EXPECT_EQ(value_of(form.root, u"TOG"), "0b") << "evaluated again, NAME unchanged";
}

// ---- a package of the test with per-call-site state ----

// What the package saw: "<reason> <key>" in order, and one counter per instance key.
std::mutex g_lock;
std::vector<std::pair<int16_t, intptr_t>> g_calls;
std::map<intptr_t, int> g_live; // instance data made and not yet freed, by key

int16_t sites_evaluate(VQSObject, const TBWChar *, const TBWChar *, uint32_t, intptr_t key, int16_t reason,
                       VQSObject, VQSObject, VQSObject *, VQSObject *instanceData, const VQSObject *arguments,
                       int32_t count, VQSObject result) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_calls.emplace_back(reason, key);
    if (reason == kReasonInstanceNew) {
        // The instance data is a counter of this call site's evaluations.
        *instanceData = reinterpret_cast<VQSObject>(new int(0));
        ++g_live[key];
        return 0;
    }
    if (reason == kReasonInstanceFree) {
        delete reinterpret_cast<int *>(*instanceData);
        *instanceData = nullptr;
        --g_live[key];
        return 0;
    }
    if (reason != kReasonEvaluate || !*instanceData) return -1;
    int &n = *reinterpret_cast<int *>(*instanceData);
    ++n;
    TBWChar *argument = nullptr;
    if (count > 0) ZFLGetLiteralW(arguments[0], &argument); // kept by the node
    std::u16string text = (argument ? std::u16string(argument) : u"") + u"#";
    for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
    return result ? static_cast<int16_t>(ZFLSetLiteralW(result, text.c_str())) : 0;
}

// Registered for the scope of a test, with the manager's criteria handler.
struct SitesPackage {
    VQSObject object = nullptr;
    SitesPackage() {
        object = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FunctionCall", kFunctionCallVersion, -1, 0);
        EXPECT_NE(object, nullptr);
        if (!object) return;
        EXPECT_EQ(FunctionCall_SetObjectProcW(object, reinterpret_cast<VQSProc>(&sites_evaluate),
                                              FunctionCall_ID_FunctionCallEvaluate),
                  0);
        VQSObject handler = FCMGetDefaultListener();
        EXPECT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), object, u"com.vexo.xfdl.FunctionCall",
                                        kFunctionCallVersion, 0x01000300u, kFunctionCallVersion, 0, nullptr, 0,
                                        handler),
                  0);
        if (handler) VQSObject_ReleaseRef(handler);
        EXPECT_EQ(FCMRegisterFunctionCallW(object, u"sites", u"count",
                                           7, kFlagInstances | kFlagNotifyInstanceNew | kFlagNotifyInstanceFree,
                                           u"S", 0x01000300u, u"Counts its evaluations per call site."),
                  0);
    }
    ~SitesPackage() {
        if (object) VQXDeregisterInterface(VQSGetGlobalVQXW(), object);
    }
};

// Two computes calling the same function have two instances, keyed by their call nodes'
// addresses (pointer-sized): each counts its own evaluations, and each instance is freed
// with its compute when the form goes.
TEST(FormFunctions, EachCallSiteHasItsOwnInstanceFreedWithTheForm) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_calls.clear();
        g_live.clear();
    }
    SitesPackage package;
    {
        Form form;
        ASSERT_TRUE(read_form(form_with("6.5", computed("ONE", "sites.count(NAME.value)") +
                                                   "<field sid=\"OTHER\"><value>x</value></field>\n" +
                                                   computed("TWO", "sites.count(OTHER.value)")),
                              form, 0));
        EXPECT_EQ(value_of(form.root, u"ONE"), "hello#1");
        EXPECT_EQ(value_of(form.root, u"TWO"), "x#1");
        ASSERT_EQ(set_value(form.root, u"NAME", u"again"), 0);
        EXPECT_EQ(value_of(form.root, u"ONE"), "again#2");
        EXPECT_EQ(value_of(form.root, u"TWO"), "x#1") << "the other call site keeps its own count";

        std::lock_guard<std::mutex> hold(g_lock);
        std::vector<intptr_t> keys;
        for (auto &[reason, key] : g_calls)
            if (reason == kReasonInstanceNew) keys.push_back(key);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_NE(keys[0], keys[1]);
        for (intptr_t key : keys) {
            // The first thing the package hears of a call site is its instance notice.
            auto first = std::find_if(g_calls.begin(), g_calls.end(), [&](auto &c) { return c.second == key; });
            EXPECT_EQ(first->first, kReasonInstanceNew);
            EXPECT_EQ(g_live[key], 1);
        }
    }
    // The form is gone: every instance was freed, with the key it was made under.
    std::lock_guard<std::mutex> hold(g_lock);
    int freed = 0;
    for (auto &[reason, key] : g_calls) freed += reason == kReasonInstanceFree;
    EXPECT_EQ(freed, 2);
    for (auto &[key, live] : g_live) EXPECT_EQ(live, 0) << "instance " << key;
}

} // namespace
