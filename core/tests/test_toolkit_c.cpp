// The toolkit object's and the escape service's C functions on a running core: the
// singleton forms (narrow and wide), the answers of methods newer than the first
// version when an object lacks them, the colour lookup and the escapes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "APIUtils.h"
#include "APIUtils_impl.h"
#include "StringsManager.h"
#include "VOD.h"
#include "VOD_impl.h"
#include "colour/colour.h"
#include "core_report.h"
#include "errors/errors.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "capiruntime/report.h"
#include "started_core_fixture.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"

namespace {

struct Rec {
    int32_t kind, cause, location, message;
    bool operator==(const Rec &) const = default;
};
std::vector<Rec> g_capi; // records of the C functions
std::vector<Rec> g_core; // records of the core implementations
void capi_registrar(void *, const char *, const char *, int32_t, int32_t kind, int32_t cause, int32_t location,
                    int32_t message, const char *) {
    g_capi.push_back({kind, cause, location, message});
}
void core_sink(const tb::core::ErrorRecordArgs &r) { g_core.push_back({r.kind, r.cause, r.location, r.message}); }
// Every record, the implementations' and the C functions' (which reach the error system
// through the core's routes once the library is bound).
std::vector<Rec> all_records() {
    std::vector<Rec> all = g_core;
    all.insert(all.end(), g_capi.begin(), g_capi.end());
    return all;
}
bool has_message(int32_t location, int32_t message) {
    for (const Rec &r : all_records())
        if (r.location == location && r.message == message) return true;
    return false;
}
// Whether the call registered any error record (the error system's seed moves with each).
template <class F> bool records_any(F call, int32_t *result) {
    const int32_t seed = tb::core::ZEGetErrorSeed();
    *result = call();
    return tb::core::ZEGetErrorSeed() != seed;
}

class ToolkitC : public startedtest::StartedCore {
  protected:
    void SetUp() override {
        StartedCore::SetUp();
        // The library's functions find the singletons through the global registry.
        VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
        ASSERT_TRUE(tb::legacy::install_routes());
        tb::capi::set_stub_unbound(0);
        // The shutdown puts the error system's own routes back to the defaults.
        tb::capi::set_registrar(&capi_registrar);
        tb::core::set_error_sink(&core_sink);
        // This installation has no message bundles: the colours come from the list their
        // table is built from, given as a colour file.
        ASSERT_EQ(tb::core::ZURGBInit(TB_SOURCE_DIR "/msgs/resources/colours.txt"), 0);
        clear();
    }
    void TearDown() override {
        tb::capi::set_stub_unbound(-1);
        tb::legacy::remove_routes();
        tb::legacy::reset_for_tests();
        VQSSetGlobalVQX(nullptr);
        StartedCore::TearDown();
    }
    static void clear() {
        g_capi.clear();
        g_core.clear();
    }
    // A toolkit object with its own method tables, so emptying its slots touches it alone.
    static VQSObject own_toolkit() {
        VQSObject vod = nullptr, made = nullptr;
        EXPECT_EQ(VOD_GetSingleton(&vod), 0);
        EXPECT_EQ(VOD_AllocateObject(vod, "com.vexo.VOD", VOD_VERSION, 1, 0, &made), 0);
        VQSObject_ReleaseRef(vod);
        return made;
    }
};

std::string take(char *s) {
    std::string out = s ? s : "(null)";
    cp_freeA(s);
    return out;
}
std::u16string take(TBWChar *s) {
    std::u16string out = s ? s : u"(null)";
    cp_freeW(s);
    return out;
}

TEST_F(ToolkitC, SingletonFormsNarrowAndWide) {
    char *a = nullptr;
    TBWChar *w = nullptr;
    ASSERT_EQ(VOD_GetProgramName(&a), 0);
    EXPECT_EQ(take(a), "Viewer");
    ASSERT_EQ(VOD_GetProgramNameW(&w), 0);
    EXPECT_EQ(take(w), u"Viewer");
    ASSERT_EQ(VOD_GetProgramVersion(&a), 0);
    EXPECT_EQ(take(a), "6.5.0");
    ASSERT_EQ(VOD_GetMinimumAPIVersionW(&w), 0);
    EXPECT_EQ(take(w), u"6.5");
    // Freeing a copy does not touch later answers.
    ASSERT_EQ(VOD_GetProgramName(&a), 0);
    EXPECT_EQ(take(a), "Viewer");

    VQSObject vod = nullptr;
    ASSERT_EQ(VOD_GetSingleton(&vod), 0);
    ASSERT_EQ(VOD_GetProgramNameByObject(vod, &a), 0);
    EXPECT_EQ(take(a), "Viewer");
    ASSERT_EQ(VOD_GetProgramVersionWByObject(vod, &w), 0);
    EXPECT_EQ(take(w), u"6.5.0");
    // The initialisation methods take any strings, null ones too, and do nothing.
    EXPECT_EQ(VOD_VQSInitialize(vod, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VOD_VQSInitializeWithLocaleW(vod, u"p", u"1", u"6.5", u"fr_CA"), 0);
    EXPECT_EQ(VOD_DebugString(vod, "%d %s stays as it is"), 0);
    VQSObject registry = nullptr;
    ASSERT_EQ(VOD_GetGlobalVQX(vod, &registry), 0);
    EXPECT_NE(registry, nullptr);
    VQSObject_ReleaseRef(vod);
    EXPECT_EQ(all_records(), std::vector<Rec>{});
}

// Each plain function keeps its own pointer to the singleton but not the reference that
// came with it: the registry's reference alone keeps the object.
TEST_F(ToolkitC, CachedSingletonKeepsNoReference) {
    VQSObject vod = nullptr;
    ASSERT_EQ(VOD_GetSingleton(&vod), 0);
    int32_t before = 0, after = 0;
    ASSERT_EQ(VQSObject_GetRefCount(vod, &before), 0);
    char *a = nullptr;
    uint32_t colour = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(VOD_GetProgramName(&a), 0);
        cp_freeA(a);
        ASSERT_EQ(VOD_FindRGB("red", &colour), 0);
        ASSERT_EQ(APIUtils_AddEscapes("a b", 1, &a), 0);
        cp_freeA(a);
    }
    ASSERT_EQ(VQSObject_GetRefCount(vod, &after), 0);
    EXPECT_EQ(after, before);
    VQSObject_ReleaseRef(vod);
}

// Methods of the first version answer an object without them with 749; the later ones
// with their defaults and no record (InstallSecurityManager: a silent failure).
TEST_F(ToolkitC, EmptiedSlotsAnswerDefaults) {
    VQSObject vod = own_toolkit();
    ASSERT_NE(vod, nullptr);
    char *a = nullptr;
    ASSERT_EQ(VOD_GetProgramNameByObject(vod, &a), 0);
    EXPECT_EQ(take(a), "Viewer");
    for (int32_t id = VOD_ID_AllocateObject; id <= VOD_ID_FindRGB; id += 3)
        ASSERT_EQ(VOD_SetObjectProc(vod, nullptr, id), 0) << id;
    clear();

    const bool none = false;
    const auto too_old = [](int32_t) { return true; }; // 749 under the stub id
    TBWChar *w = reinterpret_cast<TBWChar *>(1);
    uint32_t colour = 7;
    VQSObject out = reinterpret_cast<VQSObject>(1);
    enum Out { kNone, kA, kW, kColour, kObject }; // the out parameter that must come back empty
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t result;
        bool records;
        Out out = kNone;
    };
    const std::vector<Case> cases = {
        {"AllocateObject", [&] { return VOD_AllocateObject(vod, "com.vexo.VOD", VOD_VERSION, 0, 0, &out); }, -1,
         too_old(VOD_ID_AllocateObject), kObject},
        {"GetGlobalVQX", [&] { return VOD_GetGlobalVQX(vod, &out); }, -1, too_old(VOD_ID_GetGlobalVQX), kObject},
        {"DebugString", [&] { return VOD_DebugString(vod, "x"); }, -1, too_old(VOD_ID_DebugString)},
        {"DebugStringW", [&] { return VOD_DebugStringW(vod, u"x"); }, -1, too_old(VOD_ID_DebugString)},
        {"InstallSecurityManager", [&] { return VOD_InstallSecurityManagerByObject(vod); }, -1, none},
        {"GetProgramName", [&] { return VOD_GetProgramNameByObject(vod, &a); }, 0, none, kA},
        {"GetProgramVersionW", [&] { return VOD_GetProgramVersionWByObject(vod, &w); }, 0, none, kW},
        {"GetMinimumAPIVersion", [&] { return VOD_GetMinimumAPIVersionByObject(vod, &a); }, 0, none, kA},
        {"VQSInitialize", [&] { return VOD_VQSInitialize(vod, "p", "1", "6.5"); }, 0, none},
        {"VQSInitializeWithLocaleW", [&] { return VOD_VQSInitializeWithLocaleW(vod, u"p", u"1", u"6.5", u"en"); },
         0, none},
        {"OnDebugString", [&] { return VOD_OnDebugString(vod, "x"); }, 0, none},
        {"GetLicenseAttributionsW", [&] { return VOD_GetLicenseAttributionsWByObject(vod, &w); }, 0, none, kW},
        {"FindRGB", [&] { return VOD_FindRGBByObject(vod, "red", &colour); }, 0, none, kColour},
        {"FindRGBW", [&] { return VOD_FindRGBWByObject(vod, u"red", &colour); }, 0, none, kColour},
    };
    for (const Case &c : cases) {
        clear();
        a = reinterpret_cast<char *>(1);
        w = reinterpret_cast<TBWChar *>(1);
        colour = 7;
        out = reinterpret_cast<VQSObject>(1);
        int32_t result = 0;
        EXPECT_EQ(records_any(c.call, &result), c.records) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        if (c.out == kA) {
            EXPECT_EQ(a, nullptr) << c.what;
        } else if (c.out == kW) {
            EXPECT_EQ(w, nullptr) << c.what;
        } else if (c.out == kColour) {
            EXPECT_EQ(colour, 0u) << c.what;
        } else if (c.out == kObject) {
            EXPECT_EQ(out, nullptr) << c.what;
        }
    }
    // The singleton's own table is untouched.
    ASSERT_EQ(VOD_GetProgramName(&a), 0);
    EXPECT_EQ(take(a), "Viewer");
    VQSObject_ReleaseRef(vod);
}

// A by-procedure form without text refuses a caller kind other than narrow or wide
// instead of answering success without calling anything.
TEST_F(ToolkitC, TextlessByProcRefusesUnknownKind) {
    int32_t result = 0;
    EXPECT_TRUE(records_any(
        [] { return VOD_InstallSecurityManagerByProc(reinterpret_cast<VQSProc>(&VQSObject_AddRef), 5, -1); },
        &result));
    EXPECT_EQ(result, -1);
}

TEST_F(ToolkitC, FindRGB) {
    struct Case {
        const char *name;
        int32_t result;
        uint32_t colour;
    };
    const Case cases[] = {
        {"240\t248\t255", 0, 0x00F0F8FFu},
        {"255\t0\t0", 0, 0x00FF0000u},
        {"0\t0\t0", 0, 0},
        {"Alice Blue", 0, 0x00F0F8FFu},
        {"NAVY", 0, 0x00000080u},
        {"no such colour", -1, 0},
        // Numbers above 255 are refused, not reduced modulo 256 into another colour.
        {"256\t0\t0", -1, 0},
        {"0\t300\t0", -1, 0},
        {"0\t0\t99999999999999999999", -1, 0},
        {"255\t0", -1, 0},
    };
    for (const Case &c : cases) {
        uint32_t colour = 7;
        EXPECT_EQ(VOD_FindRGB(c.name, &colour), c.result) << c.name;
        EXPECT_EQ(colour, c.colour) << c.name;
        colour = 7;
        std::u16string wide = startedtest::w(c.name);
        EXPECT_EQ(VOD_FindRGBW(wide.c_str(), &colour), c.result) << c.name;
        EXPECT_EQ(colour, c.colour) << c.name;
    }
    // A null name or colour pointer is refused by the function before anything is read: the
    // newest record, as a caller reads it, is 107 under the function's id naming the function
    // and the argument, and the implementation records nothing.
    const struct Null {
        const char *what;
        std::function<int32_t()> call;
        const char *text;
    } nulls[] = {
        {"no name", [] { uint32_t c = 7; return VOD_FindRGB(nullptr, &c); },
         "VOD_FindRGB: the name (its first argument) is null"},
        {"no colour", [] { return VOD_FindRGB("red", nullptr); },
         "VOD_FindRGB: the colour (its second argument) is null"},
        {"no wide name", [] { uint32_t c = 7; return VOD_FindRGBW(nullptr, &c); },
         "VOD_FindRGB: the name (its first argument) is null"},
        {"no colour of a wide name", [] { return VOD_FindRGBW(u"red", nullptr); },
         "VOD_FindRGB: the colour (its second argument) is null"},
    };
    for (const Null &n : nulls) {
        SCOPED_TRACE(n.what);
        ZEClearError(0);
        clear();
        int32_t result = 0;
        EXPECT_TRUE(records_any(n.call, &result));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(g_core, std::vector<Rec>{});
        int32_t location = 0, message = 0;
        char *text = nullptr;
        ZERetrieveError(0, nullptr, nullptr, nullptr, &location, &message, &text);
        EXPECT_EQ(location, VOD_ID_FindRGB);
        EXPECT_EQ(message, 107);
        EXPECT_EQ(take(text), n.text);
        ZEClearError(0);
    }
}

// The attribution text is message 6204 of the strings manager, as it stands (line feeds
// alone), or null while no bundle holds it.
TEST_F(ToolkitC, LicenseAttributionsComeFromTheStringsManager) {
    VQSObject strings = nullptr;
    ASSERT_EQ(StringsManager_GetSingleton(&strings), 0);
    char *expected = nullptr;
    const int32_t lookup = StringsManager_VQSLookupString(strings, 6204, &expected);
    VQSObject_ReleaseRef(strings);
    char *a = reinterpret_cast<char *>(1);
    TBWChar *w = reinterpret_cast<TBWChar *>(1);
    if (lookup != 0) {
        EXPECT_EQ(VOD_GetLicenseAttributions(&a), -1);
        EXPECT_EQ(a, nullptr);
        return;
    }
    const std::string want = expected ? expected : "(null)";
    cp_freeA(expected);
    ASSERT_EQ(VOD_GetLicenseAttributions(&a), 0);
    EXPECT_EQ(take(a), want);
    ASSERT_EQ(VOD_GetLicenseAttributionsW(&w), 0);
    EXPECT_EQ(take(w), want == "(null)" ? u"(null)" : startedtest::w(want));
    EXPECT_EQ(want.find('\r'), std::string::npos);
}

TEST_F(ToolkitC, EscapesThroughTheCFunctions) {
    struct Case {
        bool add;
        const char *text;
        int32_t kind;
        int32_t result;
        const char *out; // null: none
    };
    const Case cases[] = {
        {true, "a b", 1, 0, "a+b"},
        {true, "a b", 5, 0, "a%20b"},
        {true, "a b", 8, 0, "a%20b"},
        {true, "a+b", 5, 0, "a+b"},
        {true, "<?\t", 3, 0, "&lt;&#x3F;&#x09;"},
        {true, "\n~", 4, 0, "\\n\\x07E"},
        {false, "\\n\\x07E", 2, 0, "\n~"},
        {false, "&#65;&#x41;", 3, 0, "AA"},
        {true, "", 7, 0, ""},
        {true, "x", 0, -1, nullptr},
        {false, "x", 9, -1, nullptr},
    };
    VQSObject utils = nullptr;
    ASSERT_EQ(APIUtils_GetSingleton(&utils), 0);
    for (const Case &c : cases) {
        char *a = reinterpret_cast<char *>(1);
        TBWChar *w = reinterpret_cast<TBWChar *>(1);
        char *b = reinterpret_cast<char *>(1);
        std::u16string wide = startedtest::w(c.text);
        int32_t narrowSt = c.add ? APIUtils_AddEscapes(c.text, c.kind, &a) : APIUtils_RemoveEscapes(c.text, c.kind, &a);
        int32_t wideSt =
            c.add ? APIUtils_AddEscapesW(wide.c_str(), c.kind, &w) : APIUtils_RemoveEscapesW(wide.c_str(), c.kind, &w);
        int32_t objectSt = c.add ? APIUtils_AddEscapesByObject(utils, c.text, c.kind, &b)
                                 : APIUtils_RemoveEscapesByObject(utils, c.text, c.kind, &b);
        EXPECT_EQ(narrowSt, c.result) << c.text;
        EXPECT_EQ(wideSt, c.result) << c.text;
        EXPECT_EQ(objectSt, c.result) << c.text;
        const std::string want = c.out ? c.out : "(null)";
        EXPECT_EQ(take(a), want) << c.text;
        EXPECT_EQ(take(w), c.out ? startedtest::w(c.out) : u"(null)") << c.text;
        EXPECT_EQ(take(b), want) << c.text;
    }
    // A refused kind leaves the escape service's record and the C function's 118.
    clear();
    char *a = nullptr;
    int32_t result = 0;
    EXPECT_TRUE(records_any([&] { return APIUtils_AddEscapes("x", 0, &a); }, &result));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(a, nullptr);
    VQSObject_ReleaseRef(utils);
}

} // namespace
