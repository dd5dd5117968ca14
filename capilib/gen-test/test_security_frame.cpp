// The security families' frame (profiles sec32 and sec16) over the synthetic interfaces
// GenSec32, GenSec16, GenSecDefault, GenSecEngine and GenSecManager, driven against
// hand-built objects: one table of calls, one table of installer chains, the singleton
// and the conversions against Python's codecs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GenSec16_impl.h"
#include "GenSec32_impl.h"
#include "GenSecDefault_impl.h"
#include "GenSecEngine_impl.h"
#include "GenSecManager_impl.h"
#include "capiruntime/frame/frame.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"

#include "../tests/fake_frame.h"
#include "../tests/python_codecs.h"

namespace {

using namespace frametest;

// ---- hand-built objects: the root and up to two levels of 16 slots ----

constexpr uint32_t kOld = 0x01000300u; // a table built before the later methods
constexpr uint32_t kNew = 0x01010300u;

struct Object : FakeObject<3, 16> {
    std::atomic<int> refs{1};
    // `levels` tables: the root, then the given versions of levels 1 and 2.
    explicit Object(int levels = 3, uint32_t version = kNew, uint16_t flags = 0)
        : FakeObject(levels, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {16, version}, {16, version}}, flags) {}
    VQSObject obj() { return get(); }
};

// ---- implementations: each appends what it saw to g_via ----

std::string g_via;
int32_t g_status = 0;      // what the implementations return
int16_t g_hook = 0;
int32_t g_hookId = 0;

std::string utf8(const char16_t *w) {
    std::string s;
    for (size_t i = 0, n = w ? std::char_traits<char16_t>::length(w) : 0; i < n;)
        tb::platform::utf8_put(s, tb::platform::utf16_decode(w, n, i));
    return s;
}
char *dupA(const std::string &s) {
    char *p = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}
TBWChar *dupW(const std::u16string &s) {
    TBWChar *p = cp_mallocW(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
}
std::string shown(const char *s) { return s ? s : "null"; }
std::string shown(const char16_t *s) { return s ? utf8(s) : "null"; }

int16_t hook(VQSObject, int32_t id) {
    g_hookId = id;
    return g_hook;
}
// Leaves every out as the frame preset it.
int32_t verify(VQSObject, VQSObject, uint32_t *, uint32_t *) {
    g_via += "verify;";
    return g_status;
}
int32_t verifyProc(VQSObject, VQSObject, uint32_t *status, uint32_t *) {
    g_via += "proc;";
    *status = 0;
    return g_status;
}
template <class C> int32_t rename(VQSObject, const C *first, const C *second, C **name) {
    g_via += std::string(sizeof(C) == 1 ? "renameA(" : "renameW(") + shown(first) + "," + shown(second) + "," +
             (name ? "out" : "null") + ");";
    if (name) *name = nullptr;
    return g_status;
}
// Two names when the caller asks for the list; the count whenever its address is given.
template <class C> int32_t names(VQSObject, int32_t, C ***list, int32_t *count) {
    g_via += std::string(sizeof(C) == 1 ? "namesA(" : "namesW(") + (list ? "list" : "null") + "," +
             (count ? "count" : "null") + ");";
    if (list) {
        auto **l = reinterpret_cast<C **>(cp_mallocA(2 * sizeof(C *)));
        if constexpr (sizeof(C) == 1) l[0] = dupA("a"), l[1] = dupA("b");
        else l[0] = dupW(u"a"), l[1] = dupW(u"b");
        *list = l;
    }
    if (count) *count = list ? 2 : 0;
    return g_status;
}
int32_t paramInfoW(VQSObject, uint32_t, TBWChar **label, TBWChar ***values, int32_t *count, uint32_t *) {
    g_via += std::string("paramInfoW(") + (label ? "label" : "null") + "," + (values ? "list" : "null") + "," +
             (count ? "count" : "null") + ");";
    return g_status;
}
int32_t flags(VQSObject, int32_t *, int32_t *) {
    g_via += "flags;";
    return g_status;
}
int32_t window(VQSObject, intptr_t w, intptr_t m, intptr_t wp, intptr_t lp, int32_t *) {
    g_via += "window(" + std::to_string(w) + "," + std::to_string(m) + "," + std::to_string(wp) + "," +
             std::to_string(lp) + ");";
    return g_status;
}
int32_t laterStatus(VQSObject, VQSObject, uint32_t *, VQSObject *) {
    g_via += "laterStatus;";
    return g_status;
}
int32_t laterSet(VQSObject, VQSObject) {
    g_via += "laterSet;";
    return g_status;
}
int32_t laterStrict(VQSObject, uint32_t) {
    g_via += "laterStrict;";
    return g_status;
}
int32_t setStatus(VQSObject, uint32_t) {
    g_via += "setStatus;";
    return g_status;
}
// The 16-bit family's implementations answer in 32 bits.
int32_t signA(VQSObject, const char *text, uint32_t *code, char **signature) {
    g_via += "signA(" + shown(text) + ");";
    *code = 0;
    if (signature) *signature = dupA("sig");
    return g_status;
}
int32_t check(VQSObject, int16_t *, int16_t *) {
    g_via += "check;";
    return g_status;
}
int32_t infoW(VQSObject, int16_t *, uint32_t, TBWChar ***, int32_t *) {
    g_via += "infoW;";
    return g_status;
}
int32_t install(VQSObject, const uint8_t *, int32_t) {
    g_via += "install;";
    return g_status;
}

// A security object: the root with the hook, GenSec32 or GenSec16 at level 1 and
// GenSecDefault at level 2, every slot filled; narrow unless `flags` says otherwise.
std::unique_ptr<Object> sec32(int levels = 3, uint32_t version = kNew, uint16_t flags = 0) {
    auto o = std::make_unique<Object>(levels, version, flags);
    bool wide = flags & VQS_OBJ_ALL_WIDE;
    o->fill(0, VQS_ROOT_PRE_FUNCTION, hook);
    o->fill(1, GenSec32_Slot_Verify, verify);
    o->fill(1, GenSec32_Slot_Rename, wide ? VQSProc(rename<char16_t>) : VQSProc(rename<char>));
    o->fill(1, GenSec32_Slot_Names, wide ? VQSProc(names<char16_t>) : VQSProc(names<char>));
    o->fill(1, GenSec32_Slot_ParamInfo, paramInfoW);
    o->fill(1, GenSec32_Slot_Flags, ::flags);
    o->fill(1, GenSec32_Slot_Window, window);
    o->fill(1, GenSec32_Slot_LaterStatus, laterStatus);
    o->fill(1, GenSec32_Slot_LaterSet, laterSet);
    o->fill(1, GenSec32_Slot_LaterStrict, laterStrict);
    o->fill(2, GenSecDefault_Slot_SetStatus, setStatus);
    return o;
}
std::unique_ptr<Object> sec16(int levels = 3, uint32_t version = kNew, uint16_t flags = 0) {
    auto o = std::make_unique<Object>(levels, version, flags);
    o->fill(0, VQS_ROOT_PRE_FUNCTION, hook);
    o->fill(1, GenSec16_Slot_Sign, signA);
    o->fill(1, GenSec16_Slot_Check, check);
    o->fill(1, GenSec16_Slot_Info, infoW);
    o->fill(1, GenSec16_Slot_Install, install);
    return o;
}

class SecurityFrame : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        g_foundStatus = 0;
        g_via.clear();
        g_status = 0;
        g_hook = 0;
        g_hookId = 0;
    }
    void TearDown() override {
        GenSecManager_OnSingletonDestruction(nullptr);
        FrameTest::TearDown();
    }
};

uint16_t u16(int16_t r) { return static_cast<uint16_t>(r); }

// ---- one table of calls ----

// Each case builds what it needs, calls one function and checks its outputs; the table
// compares the result, the records and what the implementations saw.
TEST_F(SecurityFrame, Cases) {
    uint32_t status = 7, code = 7;
    int32_t b32a = 7, b32b = 7;
    int16_t b16a = 7, b16b = 7;
    char *text = nullptr;
    TBWChar *wtext = nullptr;
    char **list = nullptr;
    int32_t count = 7;
    VQSObject found = reinterpret_cast<VQSObject>(&status);
    VQSObject data = reinterpret_cast<VQSObject>(&code);
    struct Case {
        const char *name;
        std::function<int64_t()> call;
        int64_t result;
        std::vector<Record> records;
        std::string via;
        std::function<bool()> outs;
    };
    const Case cases[] = {
        // A null object or procedure: 107 before anything, the outputs as the caller left them.
        {"null object", [&] { return GenSec32_Verify(nullptr, data, &status, &code); }, -1,
         {{8, 0, 902011, 107, ""}}, "", [&] { return status == 7 && code == 7; }},
        {"null object, 16-bit", [&] { return u16(GSCheck(nullptr, &b16a, &b16b)); }, 0xFFFF,
         {{8, 0, 902114, 107, ""}}, "", [&] { return b16a == 7 && b16b == 7; }},
        {"null procedure", [&] { auto o = sec32(); return GenSec32_VerifyByProc(o->obj(), nullptr, -1, -1, data, &status, &code); },
         -1, {{8, 0, 902011, 107, ""}}, "", [&] { return status == 7; }},

        // Presets: verifications read "not carried out", outcome codes all ones, a plain
        // boolean false (0) and a boolean preset all ones true (-1).
        {"verification preset fail-closed", [&] { auto o = sec32(); return GenSec32_Verify(o->obj(), data, &status, &code); }, 0,
         {}, "verify;", [&] { return status == 0x10000u && code == 0xFFFFFFFFu; }},
        {"booleans", [&] { auto o = sec32(); return GenSec32_Flags(o->obj(), &b32a, &b32b); }, 0, {}, "flags;",
         [&] { return b32a == 0 && b32b == -1; }},
        {"16-bit booleans", [&] { auto o = sec16(); return GSCheck(o->obj(), &b16a, &b16b); }, 0, {}, "check;",
         [&] { return b16a == 0 && b16b == -1; }},
        {"null outs are skipped", [&] { auto o = sec32(); return GenSec32_Verify(o->obj(), data, nullptr, nullptr); }, 0,
         {}, "verify;", [] { return true; }},
        {"window values keep their width",
         [&] { auto o = sec32(); return GenSec32_Window(o->obj(), intptr_t(0x123456789), -2, intptr_t(1) << 40, -3, &b32a); },
         0, {}, "window(4886718345,-2,1099511627776,-3);", [&] { return b32a == -1; }},

        // The veto: recorded with its status; the presets stand. An old root table is never asked.
        {"veto", [&] { auto o = sec32(); g_hook = 5; return GenSec32_Verify(o->obj(), data, &status, &code); }, -1,
         {{32, 5, 902011, 118, ""}}, "", [&] { return status == 0x10000u && g_hookId == 902011; }},
        {"veto, 16-bit", [&] { auto o = sec16(); g_hook = -2; return u16(GSCheck(o->obj(), &b16a, &b16b)); }, 0xFFFF,
         {{32, -2, 902114, 118, ""}}, "", [&] { return b16a == 0 && b16b == -1; }},
        {"old root table not asked",
         [&] { auto o = sec32(); o->tables[0].version = 0x02000200u; g_hook = 5; return GenSec32_Verify(o->obj(), data, &status, &code); },
         0, {}, "verify;", [&] { return g_hookId == 0; }},

        // Old tables and empty slots: a first-version method and a later one without a
        // fallback record 749; later methods with a fallback give their values, no record.
        {"empty slot of a first method",
         [&] { auto o = sec32(); o->fill(1, GenSec32_Slot_Verify, nullptr); return GenSec32_Verify(o->obj(), data, &status, &code); },
         -1, {{8, 0, 902011, 749, ""}}, "", [&] { return status == 0x10000u && code == 0xFFFFFFFFu; }},
        {"later status, old table", [&] { auto o = sec32(3, kOld); return GenSec32_LaterStatus(o->obj(), data, &status, &found); },
         0, {}, "", [&] { return status == 0xFFFFFFFFu && found == nullptr; }},
        {"later status, empty slot",
         [&] { auto o = sec32(); o->fill(1, GenSec32_Slot_LaterStatus, nullptr); return GenSec32_LaterStatus(o->obj(), data, &status, &found); },
         0, {}, "", [&] { return status == 0xFFFFFFFFu && found == nullptr; }},
        {"later status, called", [&] { auto o = sec32(); return GenSec32_LaterStatus(o->obj(), data, &status, &found); }, 0, {},
         "laterStatus;", [&] { return status == 0x10000u; }},
        {"later path keeps its presets", [&] { auto o = sec32(3, kOld); return GenSec32_LaterPath(o->obj(), "p", 0, &text, &status); },
         0, {}, "", [&] { return text == nullptr && status == 2; }},
        {"later setter fails silently", [&] { auto o = sec32(3, kOld); return GenSec32_LaterSet(o->obj(), data); }, -1, {}, "",
         [] { return true; }},
        {"later method without a fallback", [&] { auto o = sec32(3, kOld); return GenSec32_LaterStrict(o->obj(), 1); }, -1,
         {{8, 0, 902038, 749, ""}}, "", [] { return true; }},
        {"later method of level 2", [&] { auto o = sec32(3, kOld); return GenSecDefault_SetStatus(o->obj(), 1); }, -1,
         {{8, 0, 902211, 749, ""}}, "", [] { return true; }},
        {"16-bit later method with a fallback",
         [&] { auto o = sec16(3, kOld); return GSInfo(o->obj(), &b16a, 0, &list, &count); }, 0, {}, "",
         [&] { return b16a == 0 && list == nullptr && count == 0; }},
        {"16-bit later method without a fallback",
         [&] { auto o = sec16(3, kOld); uint8_t d = 1; return u16(GSInstall(o->obj(), &d, 1)); }, 0xFFFF,
         {{8, 0, 902120, 749, ""}}, "", [] { return true; }},

        // An object without the interface's level: no object of the interface, refused (107)
        // as an object of another interface is, whatever the method's fallback.
        {"missing level", [&] { auto o = sec32(2); return GenSecDefault_SetStatus(o->obj(), 1); }, -1,
         {{8, 0, 902211, 107, ""}}, "", [] { return true; }},
        {"missing level of a later method", [&] { auto o = sec32(1); return GenSec32_LaterStatus(o->obj(), data, &status, &found); },
         -1, {{8, 0, 902029, 107, ""}}, "", [&] { return status == 0x10000u; }},
        {"missing level, 16-bit", [&] { auto o = sec16(1); return u16(GSCheck(o->obj(), &b16a, &b16b)); }, 0xFFFF,
         {{8, 0, 902114, 107, ""}}, "", [&] { return b16a == 0; }},

        // By-procedure forms: the version alone decides; a method without text reads the
        // caller's flag only; any flag but -1 or 0 is refused.
        {"by-procedure, empty slot",
         [&] { auto o = sec32(); o->fill(1, GenSec32_Slot_LaterStatus, nullptr); return GenSec32_LaterStatusByProc(o->obj(), VQSProc(laterStatus), 0, 0, data, &status, &found); },
         0, {}, "laterStatus;", [] { return true; }},
        {"by-procedure, old table with a fallback",
         [&] { auto o = sec32(3, kOld); return GenSec32_LaterStatusByProc(o->obj(), VQSProc(laterStatus), -1, -1, data, &status, &found); },
         0, {}, "", [&] { return status == 0xFFFFFFFFu; }},
        {"by-procedure, old table without a fallback",
         [&] { auto o = sec32(3, kOld); return GenSec32_LaterStrictByProc(o->obj(), VQSProc(laterStrict), -1, -1, 1); }, -1,
         {{8, 0, 902038, 749, ""}}, "", [] { return true; }},
        {"textless, procedure flag ignored",
         [&] { auto o = sec32(); return GenSec32_VerifyByProc(o->obj(), VQSProc(verifyProc), 0, 1, data, &status, &code); }, 0,
         {}, "proc;", [&] { return status == 0; }},
        {"textless, caller flag 1",
         [&] { auto o = sec32(); return GenSec32_VerifyByProc(o->obj(), VQSProc(verifyProc), 1, -1, data, &status, &code); }, -1,
         {{8, 0, 902011, 107, ""}}, "", [&] { return status == 0x10000u && code == 0xFFFFFFFFu; }},
        {"text, caller flag 1",
         [&] { auto o = sec32(); return GenSec32_RenameByProc(o->obj(), VQSProc(rename<char>), 1, -1, "a", "b", &text); }, -1,
         {{8, 0, 902014, 107, ""}}, "", [] { return true; }},
        {"text, procedure flag 2",
         [&] { auto o = sec32(); return GenSec32_RenameByProc(o->obj(), VQSProc(rename<char>), -1, 2, "a", "b", &text); }, -1,
         {{8, 0, 902014, 107, ""}}, "", [] { return true; }},
        {"16-bit, caller flag 2",
         [&] { auto o = sec16(); return u16(GSCheckByProc(o->obj(), VQSProc(check), 2, -1, &b16a, &b16b)); }, 0xFFFF,
         {{8, 0, 902114, 107, ""}}, "", [&] { return b16a == 0 && b16b == -1; }},
        {"narrow caller, narrow procedure",
         [&] { auto o = sec32(); return GenSec32_RenameByProc(o->obj(), VQSProc(rename<char>), -1, -1, "a", "b", &text); }, 0, {},
         "renameA(a,b,out);", [] { return true; }},
        {"narrow caller, wide procedure",
         [&] { auto o = sec32(); return GenSec32_RenameByProc(o->obj(), VQSProc(rename<char16_t>), -1, 0, "a", "b", &text); }, 0,
         {}, "renameW(a,b,out);", [] { return true; }},
        {"wide caller, narrow procedure",
         [&] {
             auto o = sec32();
             return GenSec32_RenameByProc(o->obj(), VQSProc(rename<char>), 0, -1, reinterpret_cast<const char *>(u"a"),
                                          reinterpret_cast<const char *>(u"b"), reinterpret_cast<char **>(&wtext));
         },
         0, {}, "renameA(a,b,out);", [] { return true; }},
        {"wide caller, wide procedure",
         [&] {
             auto o = sec32();
             return GenSec32_RenameByProc(o->obj(), VQSProc(rename<char16_t>), 0, 0, reinterpret_cast<const char *>(u"a"),
                                          reinterpret_cast<const char *>(u"b"), reinterpret_cast<char **>(&wtext));
         },
         0, {}, "renameW(a,b,out);", [] { return true; }},

        // Text in and out of a converting call.
        {"second in string fails to convert",
         [&] { auto o = sec32(3, kNew, VQS_OBJ_ALL_WIDE); tb::frame::set_conversion_fault(1); return GenSec32_Rename(o->obj(), "a", "b", &text); },
         -1, {{8, 0, 1677, 1678, ""}, {32, -1, 902014, 118, ""}}, "", [&] { return text == nullptr; }},
        {"null out string reaches the implementation as null",
         [&] { auto o = sec32(3, kNew, VQS_OBJ_ALL_WIDE); return GenSec32_Rename(o->obj(), "a", nullptr, nullptr); }, 0, {},
         "renameW(a,null,null);", [] { return true; }},
        {"null out string, wide caller",
         [&] { auto o = sec32(); return GenSec32_RenameW(o->obj(), u"a", u"", nullptr); }, 0, {}, "renameA(a,,null);",
         [] { return true; }},

        // Text lists out: a count address is needed, a null list reaches the implementation as null.
        {"list without its count", [&] { auto o = sec32(3, kNew, VQS_OBJ_ALL_WIDE); return GenSec32_Names(o->obj(), 0, &list, nullptr); },
         -1, {{8, 0, 902017, 107, ""}}, "", [&] { return list == nullptr; }},
        {"list without its count, direct call", [&] { auto o = sec32(); return GenSec32_Names(o->obj(), 0, &list, nullptr); }, -1,
         {{8, 0, 902017, 107, ""}}, "", [] { return true; }},
        {"count without its list", [&] { auto o = sec32(3, kNew, VQS_OBJ_ALL_WIDE); return GenSec32_Names(o->obj(), 0, nullptr, &count); },
         0, {}, "namesW(null,count);", [&] { return count == 0; }},
        {"list and count converted",
         [&] { auto o = sec32(3, kNew, VQS_OBJ_ALL_WIDE); return GenSec32_Names(o->obj(), 0, &list, &count); }, 0, {},
         "namesW(list,count);",
         [&] {
             bool ok = count == 2 && list && std::strcmp(list[0], "a") == 0 && std::strcmp(list[1], "b") == 0;
             cp_freelistA(&list, count);
             return ok;
         }},
        {"optional list without its count",
         [&] { char *l = nullptr; auto o = sec32(); return GenSec32_ParamInfo(o->obj(), 0, &l, &list, nullptr, &status); }, -1,
         {{8, 0, 902020, 107, ""}}, "", [] { return true; }},
        {"optional list and label left null",
         [&] { auto o = sec32(); return GenSec32_ParamInfo(o->obj(), 0, nullptr, nullptr, nullptr, &status); }, 0, {},
         "paramInfoW(null,null,null);", [&] { return status == 0xFFFFFFFFu; }},
        {"16-bit list without its count",
         [&] { auto o = sec16(); return u16(GSInfo(o->obj(), &b16a, 0, &list, nullptr)); }, 0xFFFF,
         {{8, 0, 902117, 107, ""}}, "", [&] { return b16a == 7; }},

        // 16-bit statuses of 32-bit implementations count by their low 16 bits.
        {"0x10000 is success", [&] { auto o = sec16(); g_status = 0x10000; return GSSign(o->obj(), "t", &code, nullptr); }, 0,
         {}, "signA(t);", [&] { return code == 0; }},
        {"low bits fail", [&] { auto o = sec16(); g_status = 0x1FFFF; return u16(GSSign(o->obj(), "t", &code, nullptr)); },
         0xFFFF, {{32, -1, 902111, 118, ""}}, "signA(t);", [] { return true; }},
        {"low bits are the cause", [&] { auto o = sec16(); g_status = 0x50005; return u16(GSCheck(o->obj(), &b16a, &b16b)); },
         0xFFFF, {{32, 5, 902114, 118, ""}}, "check;", [] { return true; }},
        {"32-bit status in full", [&] { auto o = sec32(); g_status = 0x10000; return GenSec32_Verify(o->obj(), data, &status, &code); },
         -1, {{32, 0x10000, 902011, 118, ""}}, "verify;", [&] { return status == 0x10000u; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        g_via.clear();
        g_status = 0;
        g_hook = 0;
        g_hookId = 0;
        status = code = 7;
        b32a = b32b = 7;
        b16a = b16b = 7;
        count = 7;
        found = reinterpret_cast<VQSObject>(&status);
        EXPECT_EQ(c.call(), c.result);
        tb::frame::set_conversion_fault(-1);
        EXPECT_EQ(g_records, c.records);
        EXPECT_EQ(g_via, c.via);
        EXPECT_TRUE(c.outs());
        cp_freeA(text);
        cp_freeW(wtext);
        text = nullptr;
        wtext = nullptr;
    }
}

// ---- installer chains ----

int32_t someProc() { return 0; }

// Own ids store in the interface's level (marked wide by the wide installer, and by the
// narrow one only on objects that keep kinds); every other id goes to the base's wide
// installer, from both installers, down to the root.
TEST_F(SecurityFrame, InstallerChains) {
    const VQSProc p = VQSProc(someProc);
    struct Stored {
        int level, slot;
    };
    struct Case {
        const char *name;
        std::function<int32_t(VQSObject)> install;
        uint16_t flags;
        int levels;
        int32_t result;
        std::vector<Stored> stored;
        std::vector<Mark> marks;
        std::vector<RootCall> root;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"base method through the derived narrow installer", [&](VQSObject o) { return GenSecDefault_SetObjectProc(o, p, 902011); },
         0, 3, 0, {{1, 0}}, {{1, 0, 0}}, {}, {}},
        {"own method, narrow installer", [&](VQSObject o) { return GenSecDefault_SetObjectProc(o, p, 902211); }, 0, 3, 0,
         {{2, 0}}, {}, {}, {}},
        {"own method, narrow installer, kinds kept", [&](VQSObject o) { return GenSecDefault_SetObjectProc(o, p, 902211); },
         VQS_OBJ_PER_SLOT_KINDS, 3, 0, {{2, 0}}, {{2, 0, -1}}, {}, {}},
        {"own method, wide installer", [&](VQSObject o) { return GenSecDefault_SetObjectProcW(o, p, 902211); }, 0, 3, 0,
         {{2, 0}}, {{2, 0, 0}}, {}, {}},
        {"an id between two methods' ids reaches the root", [&](VQSObject o) { return GenSecDefault_SetObjectProc(o, p, 902012); },
         0, 3, 0, {}, {}, {{902012, 1}}, {}},
        {"an implementation id reaches the root", [&](VQSObject o) { return GenSec32_SetObjectProc(o, p, 902010); }, 0, 3, 0, {},
         {}, {{902010, 1}}, {}},
        {"every id of an interface without methods goes on", [&](VQSObject o) { return GenSecEngine_SetObjectProc(o, p, 902111); },
         0, 3, 0, {{1, 0}}, {{1, 0, 0}}, {}, {}},
        {"an id no level knows", [&](VQSObject o) { return GenSecEngine_SetObjectProc(o, p, 902112); }, 0, 3, 0, {}, {},
         {{902112, 1}}, {}},
        {"null object", [&](VQSObject) { return u16(GenSecEngine_SetObjectProcW(nullptr, p, 902111)); }, 0, 3, 0xFFFF, {}, {},
         {}, {{8, 0, 902303, 107, ""}}},
        {"id 0", [&](VQSObject o) { return u16(GenSecEngine_SetObjectProc(o, p, 0)); }, 0, 3, 0xFFFF, {}, {}, {},
         {{8, 0, 902302, 107, ""}}},
        {"a failing root's status travels up", [&](VQSObject o) { g_rootStatus = -3; return u16(GenSecEngine_SetObjectProc(o, p, 5)); },
         0, 3, 0xFFFD, {}, {}, {{5, 1}}, {{32, -3, 902103, 118, ""}, {32, -3, 902302, 118, ""}}},
        {"an object without the base's level", [&](VQSObject o) { return GenSecDefault_SetObjectProc(o, p, 902011); }, 0, 1, -1,
         {}, {}, {}, {{8, 0, 902003, 107, ""}, {32, -1, 902202, 118, ""}}},
        {"a failed marking stores nothing", [&](VQSObject o) { g_markStatus = 108; return GenSec32_SetObjectProcW(o, p, 902014); },
         0, 3, 108, {}, {{1, 1, 0}}, {}, {{32, 108, 902003, 118, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Object o(c.levels, kNew, c.flags);
        EXPECT_EQ(c.install(o.obj()), c.result);
        std::vector<std::pair<int, int>> stored, want;
        for (int l = 1; l < 3; ++l)
            for (int s = 0; s < 16; ++s)
                if (o.tables[l].slots[s]) stored.push_back({l, s});
        for (const Stored &s : c.stored) want.push_back({s.level, s.slot});
        EXPECT_EQ(stored, want);
        EXPECT_EQ(g_marks, c.marks);
        EXPECT_EQ(g_rootCalls, c.root);
        EXPECT_EQ(g_records, c.records);
    }
}

// A null procedure empties the slot: the next call answers 749, or the fallback.
TEST_F(SecurityFrame, ANullProcedureEmptiesTheSlot) {
    auto o = sec32();
    ASSERT_EQ(GenSec32_SetObjectProcW(o->obj(), nullptr, 902038), 0);
    ASSERT_EQ(GenSec32_SetObjectProcW(o->obj(), nullptr, 902029), 0);
    uint32_t status = 0;
    EXPECT_EQ(GenSec32_LaterStrict(o->obj(), 1), -1);
    EXPECT_EQ(GenSec32_LaterStatus(o->obj(), nullptr, &status, nullptr), 0);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 902038, 749, ""}}));
    EXPECT_EQ(g_via, "");
}

// ---- conversions against Python's codecs ----

// The narrow form of a wide implementation hands it the UTF-16 that Python makes of the
// UTF-8 text, and the wide form of a narrow implementation the UTF-8 of the UTF-16 text
// (expected values computed by python3 at test time); an empty text stays an empty text.
std::u16string g_seenW;
std::string g_seenA;
int32_t keepW(VQSObject, const TBWChar *first, const TBWChar *, TBWChar **name) {
    g_seenW = first ? first : u"<null>";
    if (name) *name = dupW(first ? first : u"");
    return 0;
}
int32_t keepA(VQSObject, const char *first, const char *, char **name) {
    g_seenA = first ? first : "<null>";
    if (name) *name = dupA(first ? first : "");
    return 0;
}

TEST_F(SecurityFrame, ConversionsAgreeWithPythonCodecs) {
    for (const std::string &text : {std::string("Z\xC3\xBCrich"), std::string("\xF0\x9F\x98\x80"), std::string()}) {
        SCOPED_TRACE(pycodecs::hex(text));
        std::u16string wide = pycodecs::utf16le(pycodecs::recode_hex(pycodecs::hex(text), "utf-8", "utf-16-le"));
        Object w(3, kNew, VQS_OBJ_ALL_WIDE);
        w.fill(1, GenSec32_Slot_Rename, keepW);
        char *back = nullptr;
        ASSERT_EQ(GenSec32_Rename(w.obj(), text.c_str(), nullptr, &back), 0);
        EXPECT_EQ(g_seenW, wide);
        ASSERT_NE(back, nullptr); // an empty text comes back empty, not null
        EXPECT_EQ(std::string(back), text);
        cp_freeA(back);

        Object n(3, kNew, 0);
        n.fill(1, GenSec32_Slot_Rename, keepA);
        TBWChar *wback = nullptr;
        ASSERT_EQ(GenSec32_RenameW(n.obj(), wide.c_str(), nullptr, &wback), 0);
        EXPECT_EQ(g_seenA, text);
        ASSERT_NE(wback, nullptr);
        EXPECT_EQ(std::u16string(wback), wide);
        cp_freeW(wback);
    }
    EXPECT_TRUE(g_records.empty());
}

// ---- the singleton ----

int32_t getState(VQSObject, VQSObject, uint32_t *state) {
    *state = 0;
    return 0;
}
int16_t addRef(VQSObject o) {
    ++reinterpret_cast<Object *>(o)->refs;
    return 0;
}
int16_t releaseRef(VQSObject o) {
    --reinterpret_cast<Object *>(o)->refs;
    return 0;
}
std::unique_ptr<Object> manager() {
    auto o = std::make_unique<Object>(2, GenSecManager_VERSION, VQS_OBJ_COUNTED);
    o->fill(0, VQS_ROOT_ADD_REF, addRef);
    o->fill(0, VQS_ROOT_RELEASE_REF, releaseRef);
    o->fill(1, GenSecManager_Slot_GetState, getState);
    return o;
}

// 550 before an implementation is registered; the first lookup hands out the registry's
// reference, a second call adds one without asking the registry; after the object's
// deletion the registry is asked again; a listener that cannot be registered gives the
// reference back and leaves nothing cached.
TEST_F(SecurityFrame, SingletonLife) {
    VQSObject out = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(GenSecManager_GetSingleton(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 902402, 550, "com.vexo.test.GenSecManager"}}));
    EXPECT_EQ(GenSecManager_GetSingleton(nullptr), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 902402, 107, ""}));

    auto first = manager();
    g_registered = first->obj();
    g_records.clear();
    ASSERT_EQ(GenSecManager_GetSingleton(&out), 0);
    EXPECT_EQ(out, first->obj());
    EXPECT_EQ(first->refs.load(), 1);
    ASSERT_EQ(GenSecManager_GetSingleton(&out), 0);
    EXPECT_EQ(first->refs.load(), 2);
    EXPECT_EQ(g_lookups, 2); // the unregistered call and the first
    EXPECT_EQ(g_listeners, 1);
    EXPECT_EQ(g_listener, &GenSecManager_OnSingletonDestruction);
    // Its functions take their object like any other.
    uint32_t state = 7;
    EXPECT_EQ(GenSecManager_GetState(nullptr, nullptr, &state), -1);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(GenSecManager_GetState(out, nullptr, &state), 0);
    EXPECT_EQ(state, 0u);

    EXPECT_EQ(g_listener(first->obj()), 0);
    auto second = manager();
    g_registered = second->obj();
    ASSERT_EQ(GenSecManager_GetSingleton(&out), 0);
    EXPECT_EQ(out, second->obj());
    EXPECT_EQ(g_lookups, 3);

    GenSecManager_OnSingletonDestruction(nullptr);
    auto third = manager();
    third->refs = 2; // the registry's own and the one its lookup adds for the caller
    g_registered = third->obj();
    g_listenerStatus = 44;
    g_records.clear();
    EXPECT_EQ(GenSecManager_GetSingleton(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(third->refs.load(), 1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 44, 902402, 118, ""}}));
    g_listenerStatus = 0;
    third->refs = 2;
    ASSERT_EQ(GenSecManager_GetSingleton(&out), 0);
    EXPECT_EQ(out, third->obj());
    EXPECT_EQ(third->refs.load(), 2);
    EXPECT_EQ(g_lookups, 5);
    g_registered = nullptr;
}

// Threads that look the singleton up together: one registry lookup, one listener, and
// every caller holds a reference of its own (run under ThreadSanitizer in the sanitizer
// build). The registry waits for a second caller before it answers, so the first lookups
// overlap.
std::atomic<int> g_waiting{0};
std::atomic<int> g_slowLookups{0};
std::atomic<int> g_slowListeners{0};
std::atomic<VQSObject> g_slowRegistered{nullptr};
const tb::frame::Services kRacingServices{
    kServices.error_seed,
    kServices.is_error,
    kServices.register_error,
    kServices.highest_class_version,
    [](const char16_t *, uint32_t, int16_t *status, VQSObject *out) -> int16_t {
        ++g_slowLookups;
        for (int i = 0; i < 200 && g_waiting.load() < 2; ++i) std::this_thread::yield();
        *out = g_slowRegistered.load();
        *status = *out ? 0 : 3;
        return 0;
    },
    [](VQSObject, tb::frame::DeleteListener, int16_t, int32_t) -> int16_t {
        ++g_slowListeners;
        return 0;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,    nullptr,
};

TEST_F(SecurityFrame, ConcurrentFirstLookups) {
    tb::frame::set_services(&kRacingServices);
    g_waiting = 0;
    g_slowLookups = 0;
    g_slowListeners = 0;
    auto s = manager();
    g_slowRegistered = s->obj();
    constexpr int kThreads = 4;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            ++g_waiting;
            VQSObject out = nullptr;
            if (GenSecManager_GetSingleton(&out) == 0 && out == s->obj()) ++ok;
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads);
    EXPECT_EQ(g_slowLookups.load(), 1);
    EXPECT_EQ(g_slowListeners.load(), 1);
    EXPECT_EQ(s->refs.load(), kThreads); // the lookup's reference and one added per later caller
    g_slowRegistered = nullptr;
}

} // namespace
