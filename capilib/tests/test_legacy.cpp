// The legacy forwarders against a fake core: a global registry that answers one
// "com.vexo.VQS_API" object whose procedure table the tests fill, with either string
// kind per id. Each conversion shape runs once with a narrow and once with a wide
// implementation; the fetch failures and the conversion failures run through the same
// fake.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VQS_API_impl.h"
#include "VQX_impl.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "platform/utf.h"
#include "report_capture.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_images.h"
#include "tamberly/legacy_lists.h"
#include "tamberly/legacy_mime.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/legacy_varargs.h"

namespace {

using tb::legacy::reset_for_tests;
using tb::legacy::set_conversion_fault;

// ---- a fake object with a root level and one level of its own ----

struct FakeObject {
    explicit FakeObject(std::vector<VQSProc> slots, uint32_t version, uint16_t flags) {
        root = make_epv({}, 0);
        own = make_epv(slots, version);
        vepvStore.resize(sizeof(VEPV) + 2 * sizeof(EPV *));
        auto *v = reinterpret_cast<VEPV *>(vepvStore.data());
        v->levelCount = 2;
        v->className = nullptr;
        v->levels[0] = root;
        v->levels[1] = own;
        header = static_cast<VQSObjectHeader *>(std::calloc(1, sizeof(VQSObjectHeader) + 4 * sizeof(uintptr_t)));
        header->vepv = v;
        header->flags = flags;
    }
    ~FakeObject() {
        std::free(root);
        std::free(own);
        std::free(header);
    }
    static EPV *make_epv(const std::vector<VQSProc> &slots, uint32_t version) {
        auto *e = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * (slots.size() + 1)));
        e->slotCount = static_cast<int32_t>(slots.size());
        e->version = version;
        for (size_t i = 0; i < slots.size(); ++i) e->slots[i] = slots[i];
        return e;
    }
    VQSObject obj() { return header; }
    VQSObjectHeader *header = nullptr;
    EPV *root = nullptr;
    EPV *own = nullptr;
    std::vector<unsigned char> vepvStore;
};

// ---- the fake core ----

struct Slot {
    VQSProc proc = nullptr;
    int32_t kind = -1;
};
Slot g_table[818];
int g_getProcCalls = 0;
int16_t g_lookupStatus = 0;
int16_t g_lookupMatch = 0;
VQSObject g_api = nullptr;

int16_t fake_get_procedure(VQSObject, int32_t id, intptr_t *out) {
    ++g_getProcCalls;
    *out = 0;
    if (id < 0 || id > 817 || !g_table[id].proc) return -1;
    *out = reinterpret_cast<intptr_t>(g_table[id].proc);
    return 0;
}
int32_t fake_get_kind(VQSObject, int32_t id, int32_t *kind) {
    *kind = -1;
    if (id < 0 || id > 817) return -1;
    *kind = g_table[id].kind;
    return 0;
}
int32_t fake_set_procedure(VQSObject, int32_t, intptr_t, int32_t) { return -1; }

int16_t fake_lookup(VQSObject, const TBWChar *name, uint32_t version, uint32_t, const TBWChar *const *, int32_t,
                    int16_t *match, VQSObject *out) {
    EXPECT_EQ(std::u16string(name), u"com.vexo.VQS_API");
    EXPECT_EQ(version, 0x01010300u);
    *match = g_lookupMatch;
    *out = g_lookupMatch == 3 ? nullptr : g_api;
    return g_lookupStatus;
}

std::string u8(const TBWChar *w) { return w ? tb::platform::utf16_to_utf8(w) : "<null>"; }
std::string u8(const char *a) { return a ? a : "<null>"; }
TBWChar *wdup(const char *a) {
    std::u16string w = tb::platform::utf8_to_utf16(a);
    TBWChar *r = cp_mallocW(static_cast<int32_t>(w.size() + 1));
    std::memcpy(r, w.c_str(), (w.size() + 1) * sizeof(TBWChar));
    return r;
}
char *adup(const char *a) {
    char *r = cp_mallocA(static_cast<int32_t>(std::strlen(a) + 1));
    std::strcpy(r, a);
    return r;
}
template <class C> C *dup(const char *a);
template <> char *dup<char>(const char *a) { return adup(a); }
template <> TBWChar *dup<TBWChar>(const char *a) { return wdup(a); }

// What the last fake implementation received, in UTF-8, and which kind it was.
std::vector<std::string> g_seen;
int g_implKind = 99;
int g_calls = 0;

template <class C> void saw(std::initializer_list<std::string> args) {
    g_seen = args;
    g_implKind = std::is_same_v<C, char> ? -1 : 0;
    ++g_calls;
}

// ---- implementations of both kinds, one per shape ----

template <class C> int16_t impl_set_file_date(const C *path, int32_t time) { // string in
    saw<C>({u8(path), std::to_string(time)});
    return 7;
}
template <class C> int16_t impl_lookup_string(void *, uint32_t id, C **out) { // string out
    saw<C>({std::to_string(id)});
    *out = id == 0 ? nullptr : dup<C>("found é");
    return 0;
}
template <class C> C *impl_full_path(const C *path) { // string in, new string result
    saw<C>({u8(path)});
    return path ? dup<C>((u8(path) + "/full").c_str()) : nullptr;
}
template <class C> C *impl_error_stack(intptr_t) { // kept result, owned by the implementation
    static C *kept = dup<C>("stack ü");
    saw<C>({});
    return kept;
}
template <class C> int16_t impl_convert_delim(C **path, const C *sep) { // in-out, in
    saw<C>({u8(*path), u8(sep)});
    C *fresh = dup<C>((u8(*path) + "!").c_str());
    tb::legacy::free_text(*path);
    *path = fresh;
    return 3;
}
template <class C> int16_t impl_path_of_self(C **path) { // optional out
    saw<C>({path ? "ptr" : "null"});
    if (path) *path = dup<C>("/self");
    return 0;
}
template <class C> int32_t impl_build_list(const C *text, C sep, C ***list) { // in, char, list out
    saw<C>({u8(text), std::string(1, static_cast<char>(sep))});
    auto **l = static_cast<C **>(zt_malloc(2 * sizeof(C *)));
    l[0] = dup<C>("a");
    l[1] = dup<C>("b");
    *list = l;
    return 2;
}
template <class C> int16_t impl_list_prefix(C ***list, int32_t *count) { // list out, count by pointer
    saw<C>({});
    *count = 1;
    auto **l = static_cast<C **>(zt_malloc(sizeof(C *)));
    l[0] = dup<C>("/prefix");
    *list = l;
    return 0;
}
template <class C>
int32_t impl_next_word(const C *text, int32_t, int32_t, C **words, int16_t n, int32_t *) { // list in
    std::string all = u8(text) + ":";
    for (int i = 0; words && i < n; ++i) all += u8(words[i]) + ",";
    saw<C>({all, words ? "list" : "null"});
    return 5;
}
template <class C> int16_t impl_platform(C ***info) { // record out
    saw<C>({});
    auto **r = static_cast<C **>(zt_malloc(4 * sizeof(C *)));
    for (int i = 0; i < 4; ++i) r[i] = dup<C>(("p" + std::to_string(i)).c_str());
    *info = r;
    return 0;
}
template <class C> C *impl_unix_to_dos(C *buffer, int32_t *length) { // taken over, new result
    saw<C>({u8(buffer)});
    C *r = dup<C>((u8(buffer) + "\r\n").c_str());
    tb::legacy::free_text(buffer);
    if (length) *length = 0;
    return r;
}
template <class C> int32_t impl_program_name(C **name) { // out, narrow form converts
    saw<C>({});
    *name = dup<C>("prog");
    return 0;
}

template <class C> const C *impl_readdir(void *dir) { // kept result, any length
    struct Kept {
        C *text = nullptr;
        ~Kept() { tb::legacy::free_text(text); }
    };
    static thread_local Kept kept;
    saw<C>({});
    tb::legacy::free_text(kept.text);
    size_t n = static_cast<size_t>(reinterpret_cast<intptr_t>(dir));
    kept.text = n ? dup<C>(std::string(n, 'e').c_str()) : nullptr;
    return kept.text;
}

template <class F> VQSProc P(F f) { return reinterpret_cast<VQSProc>(f); }

void install(int32_t id, VQSProc narrow, VQSProc wide, int32_t kind) {
    g_table[id] = {kind == 0 ? wide : narrow, kind};
}

class Legacy : public tbtest::ReportCapture {
  protected:
    void SetUp() override {
        ReportCapture::SetUp();
        for (auto &s : g_table) s = {};
        g_getProcCalls = 0;
        g_lookupStatus = 0;
        g_lookupMatch = 0;
        g_calls = 0;
        g_implKind = 99;
        g_api = api.obj();
        reset_for_tests();
        VQSSetGlobalVQX(vqx.obj());
    }
    void TearDown() override {
        set_conversion_fault(-1);
        reset_for_tests();
        VQSSetGlobalVQX(nullptr);
        ReportCapture::TearDown();
    }
    FakeObject api{{P(&fake_get_procedure), P(&fake_get_kind), P(&fake_set_procedure)}, VQS_API_VERSION, 0};
    FakeObject vqx{make_vqx_slots(), VQX_VERSION, VQS_OBJ_ALL_WIDE};

    static std::vector<VQSProc> make_vqx_slots() {
        std::vector<VQSProc> s(VQX_SlotCount, nullptr);
        s[VQX_Slot_VQXLookupInterface] = P(&fake_lookup);
        return s;
    }
};

// ---- every shape with both implementation kinds ----

struct ShapeCase {
    const char *name;
    int32_t id;
    VQSProc narrow, wide;
    void (*run)(); // calls the wide form (or, where said, the narrow one) and checks
};

const ShapeCase kShapes[] = {
    {"string in", 73, P(&impl_set_file_date<char>), P(&impl_set_file_date<TBWChar>),
     [] {
         EXPECT_EQ(ZUSetFileDateW(u"dir/ä.txt", 42), 7);
         EXPECT_EQ(g_seen, (std::vector<std::string>{"dir/ä.txt", "42"}));
         EXPECT_EQ(ZUSetFileDateW(nullptr, 1), 7); // no text stays no text
         EXPECT_EQ(g_seen[0], "<null>");
     }},
    {"string out", 289, P(&impl_lookup_string<char>), P(&impl_lookup_string<TBWChar>),
     [] {
         TBWChar *s = nullptr;
         EXPECT_EQ(ZGLookUpStringW(nullptr, 5, &s), 0);
         EXPECT_EQ(u8(s), "found é");
         cp_freeW(s);
         s = reinterpret_cast<TBWChar *>(1);
         EXPECT_EQ(ZGLookUpStringW(nullptr, 0, &s), 0); // unset out text comes back as none
         EXPECT_EQ(s, nullptr);
     }},
    {"new string result", 125, P(&impl_full_path<char>), P(&impl_full_path<TBWChar>),
     [] {
         TBWChar *r = ZUGetFullPathW(u"p");
         EXPECT_EQ(u8(r), "p/full");
         cp_freeW(r);
     }},
    {"kept string result", 250, P(&impl_error_stack<char>), P(&impl_error_stack<TBWChar>),
     [] { EXPECT_EQ(u8(ZEGetErrorStackW(0)), "stack ü"); }},
    {"string in and out", 732, P(&impl_convert_delim<char>), P(&impl_convert_delim<TBWChar>),
     [] {
         TBWChar *original = wdup("a\\b");
         TBWChar *path = original;
         EXPECT_EQ(ZUConvertFileDelimiterW(&path, u"/"), 3);
         EXPECT_EQ(g_seen, (std::vector<std::string>{"a\\b", "/"}));
         EXPECT_EQ(u8(path), "a\\b!");
         if (g_implKind == -1) {
             EXPECT_NE(path, original);
             EXPECT_EQ(u8(original), "a\\b"); // the caller's string is untouched
             cp_freeW(original);
         }
         cp_freeW(path);
     }},
    {"optional string out", 81, P(&impl_path_of_self<char>), P(&impl_path_of_self<TBWChar>),
     [] {
         TBWChar *p = nullptr;
         EXPECT_EQ(ZUGetPathOfSelfW(&p), 0);
         EXPECT_EQ(u8(p), "/self");
         cp_freeW(p);
         EXPECT_EQ(ZUGetPathOfSelfW(nullptr), 0);
         EXPECT_EQ(g_seen[0], "null");
     }},
    {"character in, list out", 119, P(&impl_build_list<char>), P(&impl_build_list<TBWChar>),
     [] {
         TBWChar **list = nullptr;
         EXPECT_EQ(ZUBuildListW(u"a,b", u',', &list), 2);
         EXPECT_EQ(g_seen, (std::vector<std::string>{"a,b", ","}));
         ASSERT_NE(list, nullptr);
         EXPECT_EQ(u8(list[0]), "a");
         EXPECT_EQ(u8(list[1]), "b");
         cp_freelistW(&list, 2);
     }},
    {"list out with its count by pointer", 284, P(&impl_list_prefix<char>), P(&impl_list_prefix<TBWChar>),
     [] {
         TBWChar **list = nullptr;
         int32_t n = 0;
         EXPECT_EQ(ZEListPrefixIgnoreW(&list, &n), 0);
         ASSERT_EQ(n, 1);
         EXPECT_EQ(u8(list[0]), "/prefix");
         cp_freelistW(&list, n);
     }},
    {"list in", 123, P(&impl_next_word<char>), P(&impl_next_word<TBWChar>),
     [] {
         const TBWChar *words[] = {u"x", u"y"};
         int32_t len = 0;
         EXPECT_EQ(ZUFindNextWordW(u"t", 0, 0, const_cast<TBWChar **>(words), 2, &len), 5);
         EXPECT_EQ(g_seen[0], "t:x,y,");
         EXPECT_EQ(ZUFindNextWordW(u"t", 0, 0, const_cast<TBWChar **>(words), 0, &len), 5);
         if (g_implKind == -1) {
            EXPECT_EQ(g_seen[1], "null"); // a count of 0 passes no list
        }
     }},
    {"record out", 77, P(&impl_platform<char>), P(&impl_platform<TBWChar>),
     [] {
         TBWChar **info = nullptr;
         EXPECT_EQ(ZUGetPlatformInfoW(&info), 0);
         ASSERT_NE(info, nullptr);
         for (int i = 0; i < 4; ++i) EXPECT_EQ(u8(info[i]), "p" + std::to_string(i));
         for (int i = 0; i < 4; ++i) cp_freeW(info[i]);
         zt_free(info);
     }},
    {"buffer taken over, new result", 92, P(&impl_unix_to_dos<char>), P(&impl_unix_to_dos<TBWChar>),
     [] {
         TBWChar *buffer = wdup("line");
         int32_t len = 4;
         TBWChar *r = ZUUnixToDosW(buffer, &len);
         EXPECT_EQ(u8(r), "line\r\n");
         if (r != buffer) cp_freeW(r);
         if (g_implKind == -1) cp_freeW(buffer); // the wide caller keeps its buffer
     }},
    {"entry name kept per thread, sized to the name", 148, P(&impl_readdir<char>), P(&impl_readdir<TBWChar>),
     [] {
         auto dir = [](intptr_t n) { return reinterpret_cast<ZUDir *>(n); };
         for (intptr_t n : {1, 255, 4000}) // a long name comes back whole
             EXPECT_EQ(u8(ZUReaddirW(dir(n))), std::string(static_cast<size_t>(n), 'e'));
         EXPECT_EQ(ZUReaddirW(dir(0)), nullptr); // the end of the listing
         const TBWChar *mine = ZUReaddirW(dir(3));
         std::thread other([&] { EXPECT_EQ(u8(ZUReaddirW(dir(7))), "eeeeeee"); });
         other.join();
         EXPECT_EQ(u8(mine), "eee"); // another thread's entry did not replace this one
     }},
    {"narrow form converting (string out)", 580, P(&impl_program_name<char>), P(&impl_program_name<TBWChar>),
     [] {
         char *name = nullptr;
         EXPECT_EQ(ZUGetProgramName(&name), 0);
         EXPECT_EQ(u8(name), "prog");
         cp_freeA(name);
     }},
};

class LegacyShapes : public Legacy, public ::testing::WithParamInterface<std::tuple<ShapeCase, int32_t>> {};

TEST_P(LegacyShapes, ConvertsOnlyForTheOtherKind) {
    const auto &[c, kind] = GetParam();
    install(c.id, c.narrow, c.wide, kind);
    c.run();
    EXPECT_GT(g_calls, 0);
    EXPECT_EQ(g_implKind, kind); // the implementation of the table's kind was reached
    EXPECT_TRUE(tbtest::g_records.empty());
}

INSTANTIATE_TEST_SUITE_P(All, LegacyShapes,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Values(-1, 0)),
                         [](const auto &info) {
                             std::string n = std::get<0>(info.param).name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n + (std::get<1>(info.param) == 0 ? "_wide" : "_narrow");
                         });

// ---- binding ----

TEST_F(Legacy, NarrowFormsNeverConvertWhateverTheKind) {
    install(73, P(&impl_set_file_date<char>), nullptr, -1);
    g_table[73].kind = 0; // a wide kind recorded for a narrow implementation
    EXPECT_EQ(ZUSetFileDate("x", 1), 7);
    EXPECT_EQ(g_seen[0], "x");
}

TEST_F(Legacy, OddKindMakesBothFormsConvert) {
    install(580, nullptr, P(&impl_program_name<TBWChar>), 0);
    g_table[580].kind = 1;
    // Neither -1 nor 0: the narrow form converts and hands the wide implementation a
    // wide temporary.
    char *name = nullptr;
    EXPECT_EQ(ZUGetProgramName(&name), 0);
    EXPECT_EQ(u8(name), "prog");
    cp_freeA(name);
}

TEST_F(Legacy, EachFormBindsOnItsFirstCallAndKeepsIt) {
    install(93, P(+[](const char *, const char *) -> int32_t { return 1; }), nullptr, -1);
    install(618, nullptr, P(+[](const TBWChar *, const TBWChar *) -> int32_t { return 2; }), 0);
    EXPECT_EQ(ZUStrcmp("a", "b"), 1);
    EXPECT_EQ(g_getProcCalls, 1);
    EXPECT_EQ(ZUStrcmp("a", "b"), 1);
    EXPECT_EQ(g_getProcCalls, 1); // cached
    g_table[93].proc = nullptr;   // a later change of the table does not reach it
    EXPECT_EQ(ZUStrcmp("a", "b"), 1);
    EXPECT_EQ(ZUStrcmpW(u"a", u"b"), 2); // the wide form has an id of its own
    EXPECT_EQ(g_getProcCalls, 2);
}

TEST_F(Legacy, EmptySlotFailsWithTheMessageAndRetries) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ZUStrlen("abc"), 0);
    // -1: the one failure value of the free-space call, which no success returns.
    EXPECT_EQ(ZUDiskFree("/", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ZUSetFileDate("x", 0), -1);
    ZUSetHInstance(1); // returns at once
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load function id 95 from the VQS_API object."), std::string::npos);
    EXPECT_NE(err.find("Unable to load function id 187 from the VQS_API object."), std::string::npos);
    // The fetcher's own report goes to the default reporter; each of the four calls leaves
    // one record, the procedure-table call's own failure (never an invalid parameter).
    ASSERT_EQ(tbtest::g_records.size(), 4u);
    for (const auto &r : tbtest::g_records) {
        EXPECT_EQ(r.kind, 32);
        EXPECT_EQ(r.location, 100261); // VQSCoreGetProcedure
        EXPECT_EQ(r.message, 118);
    }
    install(95, P(+[](const char *s) -> int32_t { return static_cast<int32_t>(std::strlen(s)); }), nullptr, -1);
    EXPECT_EQ(ZUStrlen("abc"), 3);
}

TEST_F(Legacy, KindFetchFailureTriesNoProcedure) {
    g_lookupStatus = 0;
    install(95, P(+[](const char *) -> int32_t { return 9; }), nullptr, -1);
    // An id outside the table fails the kind fetch; nothing else is asked.
    ::testing::internal::CaptureStderr();
    int32_t kind = 0;
    EXPECT_EQ(tb::legacy::StubGetProcedureMultibyte(900, &kind), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load multibyte status for function id 900"), std::string::npos);
    EXPECT_EQ(g_getProcCalls, 0);
}

TEST_F(Legacy, InterfaceLookupFailures) {
    struct Case {
        int16_t status, match;
        const char *message;
    } cases[] = {
        {-1, 0, "Unable to query for the VQS_API interface."},
        {0, 3, "An application compiled with a pre-4.5 API"},
    };
    install(95, P(+[](const char *) -> int32_t { return 9; }), nullptr, -1);
    for (const Case &c : cases) {
        g_lookupStatus = c.status;
        g_lookupMatch = c.match;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ZUStrlen("x"), 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    g_lookupStatus = 0;
    g_lookupMatch = 0;
    EXPECT_EQ(ZUStrlen("x"), 9);
}

TEST_F(Legacy, BeforeStartUpShowsTheMessageAndBindsNothing) {
    install(95, P(+[](const char *) -> int32_t { return 9; }), nullptr, -1);
    VQSSetGlobalVQX(nullptr);
    for (int i = 0; i < 2; ++i) { // once per call
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ZUStrlen("x"), 0);
        EXPECT_EQ(ZERetrieveErrorW(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("An API function call was made before calling VQSInitialize"), std::string::npos);
    }
    VQSSetGlobalVQX(vqx.obj());
    EXPECT_EQ(ZUStrlen("x"), 9); // works after the start-up without more set-up
}

// ---- conversion failures ----

TEST_F(Legacy, FailedConversionInCallsNothingAndReturnsItsValue) {
    install(85, P(+[](const char *, int32_t *, int32_t *, char **) -> int16_t { return 4; }), nullptr, -1);
    install(86, P(+[](const char *, const char *) -> int32_t { return 4; }), nullptr, -1);
    install(111, P(+[](const char *, const char *) -> int32_t { return 4; }), nullptr, -1);
    install(282, P(+[](const char *) -> int16_t { return 4; }), nullptr, -1);
    struct Case {
        const char *name;
        int32_t after; // successful conversions before the failing one
        int32_t (*call)();
        int32_t expected;
    } cases[] = {
        {"ZUDiskFreeW", 0, [] { return int32_t{ZUDiskFreeW(u"/", nullptr, nullptr, nullptr)}; }, -1},
        {"ZUCopyFileByNameW second path", 1, [] { return ZUCopyFileByNameW(u"a", u"b"); }, -1},
        {"ZUCSMatchWildcardsW text", 1, [] { return ZUCSMatchWildcardsW(u"*", u"b"); }, 0},
        {"ZEAddPrefixIgnoreW", 0, [] { return int32_t{ZEAddPrefixIgnoreW(u"p")}; }, -1},
    };
    for (const Case &c : cases) {
        tbtest::g_records.clear();
        set_conversion_fault(c.after);
        EXPECT_EQ(c.call(), c.expected) << c.name;
        set_conversion_fault(-1);
        ASSERT_EQ(tbtest::g_records.size(), 1u) << c.name;
        EXPECT_EQ(tbtest::g_records[0].location, 1679) << c.name; // ConvertWToA
    }
    // The procedures were bound (fetches succeed) but never called with half the texts.
    EXPECT_EQ(ZUCopyFileByNameW(u"a", u"b"), 4);
}

TEST_F(Legacy, RetrieveErrorConversionFailureValues) {
    install(235, P(+[](intptr_t, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, char **s) -> int32_t {
                *s = adup("text");
                return 5;
            }),
            nullptr, -1);
    install(236, P(+[](int32_t, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, char **s, int32_t *,
                       uint32_t *) -> int32_t {
                *s = adup("text");
                return 5;
            }),
            nullptr, -1);
    TBWChar *s = reinterpret_cast<TBWChar *>(1);
    set_conversion_fault(0);
    EXPECT_EQ(ZERetrieveErrorW(0, nullptr, nullptr, nullptr, nullptr, nullptr, &s), 0);
    EXPECT_EQ(s, nullptr);
    set_conversion_fault(0);
    EXPECT_EQ(ZERetrieveErrorBySystemW(1, nullptr, nullptr, nullptr, nullptr, nullptr, &s, nullptr, nullptr), -1);
    // No pointer for a delivered text: the conversion reports the missing out argument.
    tbtest::g_records.clear();
    EXPECT_EQ(ZERetrieveErrorBySystemW(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    ASSERT_EQ(tbtest::g_records.size(), 1u);
    EXPECT_EQ(tbtest::g_records[0].message, 107);
}

TEST_F(Legacy, PlatformRecordFailureLeavesNothing) {
    install(77, P(&impl_platform<char>), nullptr, -1);
    TBWChar **info = reinterpret_cast<TBWChar **>(1);
    set_conversion_fault(2); // the third string fails
    EXPECT_EQ(ZUGetPlatformInfoW(&info), -1);
    EXPECT_EQ(info, nullptr);
    install(77, P(+[](char ***r) -> int16_t {
                *r = nullptr;
                return 0;
            }),
            nullptr, -1);
    reset_for_tests();
    EXPECT_EQ(ZUGetPlatformInfoW(&info), -1);
}

// ---- kept texts are per thread ----

TEST_F(Legacy, KeptResultBelongsToTheCallingThread) {
    install(250, P(+[](intptr_t) -> char * {
                static thread_local std::string t;
                t = "stack of " + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 1000);
                return t.data();
            }),
            nullptr, -1);
    TBWChar *mine = ZEGetErrorStackW(0);
    std::string before = u8(mine);
    std::thread other([] { EXPECT_NE(ZEGetErrorStackW(0), nullptr); });
    other.join();
    EXPECT_EQ(u8(mine), before); // another thread's call did not free this thread's text
}

// ---- the shapes of the list and object families, with both implementation kinds ----

// A refusal across kinds: the cursor step hands out the list's own key, which cannot be
// converted; a procedure of the other kind is refused with message 144 at the step's
// location, every time, and not called.
template <class C>
int16_t impl_next(ZULList *, int32_t, ZULCursor **, const C **key, intptr_t *, intptr_t *, ZULEntryLock *) {
    saw<C>({});
    static const C own[] = {'k', 0};
    *key = own;
    return 0;
}

TEST_F(Legacy, CursorStepRefusesTheOtherKind) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(39, P(&impl_next<char>), P(&impl_next<TBWChar>), kind);
        install(769, P(&impl_next<char>), P(&impl_next<TBWChar>), kind);
        tbtest::g_records.clear();
        g_calls = 0;
        const char *a = nullptr;
        const TBWChar *w = nullptr;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ZULGetNext(nullptr, 1, nullptr, &a, nullptr, nullptr, nullptr), kind == -1 ? 0 : -1);
            EXPECT_EQ(ZULGetNextW(nullptr, 1, nullptr, &w, nullptr, nullptr, nullptr), kind == 0 ? 0 : -1);
        }
        EXPECT_EQ(g_calls, 2); // only the form of the table's kind was called
        ASSERT_EQ(tbtest::g_records.size(), 2u);
        for (const auto &r : tbtest::g_records) {
            EXPECT_EQ(r.location, 1913);
            EXPECT_EQ(r.message, 144);
        }
    }
}

// The wide gate: a narrow implementation is refused without a record; the narrow form of
// an always-wide function converts the class name for a wide one.
template <class C> VQSObject impl_allocate(const C *name, uint32_t, int16_t, int32_t, AMArgsMap *) {
    saw<C>({u8(name)});
    return reinterpret_cast<VQSObject>(static_cast<intptr_t>(0x10));
}

TEST_F(Legacy, WideGateAndAlwaysWide) {
    install(765, P(&impl_allocate<char>), nullptr, -1);
    EXPECT_EQ(VQSObject_AllocateObjectWithArgs("c", 1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(VQSObject_AllocateObjectWithArgsW(u"c", 1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(tbtest::g_records.empty());
    reset_for_tests();
    install(765, nullptr, P(&impl_allocate<TBWChar>), 0);
    EXPECT_NE(VQSObject_AllocateObjectWithArgs("cl\xc3\xa4ss", 1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(g_seen[0], "cl\xc3\xa4ss");
    EXPECT_EQ(g_implKind, 0);
    EXPECT_NE(VQSObject_AllocateObjectWithArgsW(u"c", 1, 0, 0, nullptr), nullptr);
}

// Records in: each record's text converted, its values copied, a null array passed as
// null, a negative count refused before anything is called.
template <class C, class E>
int32_t impl_register_impl(const C *name, uint32_t, const C *base, uint32_t, int32_t, const VQSClassDescriptor *,
                           const E *entries, int32_t count) {
    std::string all = u8(name) + "<" + u8(base) + ":";
    for (int32_t i = 0; entries && i < count; ++i)
        all += u8(entries[i].name) + "/" + std::to_string(entries[i].version) + "/" +
               std::to_string(entries[i].value) + ",";
    saw<C>({all, entries ? "list" : "null"});
    return 3;
}

TEST_F(Legacy, RecordsInConvertTheirTexts) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(641, P(&impl_register_impl<char, VQSClassEntry>), P(&impl_register_impl<TBWChar, VQSClassEntryW>),
                kind);
        const VQSClassEntry narrow[] = {{"r\xc3\xb6ot", 2, 7}, {nullptr, 0, 9}};
        const VQSClassEntryW wide[] = {{u"r\u00f6ot", 2, 7}, {nullptr, 0, 9}};
        const std::string want = "n<b:r\xc3\xb6ot/2/7,<null>/0/9,";
        EXPECT_EQ(VQSObject_RegisterImplementation("n", 1, "b", 1, 0, nullptr, narrow, 2), 3);
        EXPECT_EQ(g_seen, (std::vector<std::string>{want, "list"}));
        if (kind == 0) { // the wide form never converts: the id's implementation is wide
            EXPECT_EQ(VQSObject_RegisterImplementationW(u"n", 1, u"b", 1, 0, nullptr, wide, 2), 3);
            EXPECT_EQ(g_seen, (std::vector<std::string>{want, "list"}));
        }
        EXPECT_EQ(VQSObject_RegisterImplementation("n", 1, "b", 1, 0, nullptr, nullptr, 5), 3);
        EXPECT_EQ(g_seen[1], "null");
        EXPECT_EQ(g_implKind, kind);
    }
    // A negative count is refused by the converting form without calling (the direct
    // form hands it to the implementation, which refuses it itself).
    reset_for_tests();
    install(641, nullptr, P(&impl_register_impl<TBWChar, VQSClassEntryW>), 0);
    g_calls = 0;
    tbtest::g_records.clear();
    const VQSClassEntry one[] = {{"a", 1, 1}};
    EXPECT_EQ(VQSObject_RegisterImplementation("n", 1, "b", 1, 0, nullptr, one, -1), -1);
    EXPECT_EQ(g_calls, 0);
    ASSERT_EQ(tbtest::g_records.size(), 1u);
    EXPECT_EQ(tbtest::g_records[0].message, 107);
}

// The running state before the start-up: the narrow form answers 100 without a fetch
// while nothing is bound; once bound it always asks the core.
TEST_F(Legacy, RunningStateBeforeStartUp) {
    install(197, P(+[]() -> int32_t { return 300; }), nullptr, -1);
    VQSSetGlobalVQX(nullptr);
    EXPECT_EQ(VQSGetRunningState(), 100);
    EXPECT_EQ(g_getProcCalls, 0);
    VQSSetGlobalVQX(vqx.obj());
    EXPECT_EQ(VQSGetRunningState(), 300);
    VQSSetGlobalVQX(nullptr);
    EXPECT_EQ(VQSGetRunningState(), 300); // bound: the core answers
}

// An out key of a cursor step converted for the caller (a null key address passes null).
template <class C>
int16_t impl_next_ex(ZULList *, int32_t, ZULCursor **, C **key, intptr_t *, intptr_t *, ZULEntryLock *) {
    saw<C>({key ? "ptr" : "null"});
    if (key) *key = dup<C>("k\xc3\xa9y");
    return 0;
}

TEST_F(Legacy, CursorStepOutKey) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(699, P(&impl_next_ex<char>), P(&impl_next_ex<TBWChar>), kind);
        char *a = nullptr;
        EXPECT_EQ(ZULGetNextEx(nullptr, 1, nullptr, &a, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(u8(a), "k\xc3\xa9y");
        cp_freeA(a);
        EXPECT_EQ(ZULGetNextEx(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(g_seen[0], "null");
        EXPECT_EQ(g_implKind, kind);
    }
}

// The failure value of each family's shapes after a failed fetch (empty slots).
TEST_F(Legacy, FamilyFailureValuesAfterAFailedFetch) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ZULCreate(0, nullptr), nullptr);
    EXPECT_EQ(ZULCreateHashW(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(ZULSetByKey(nullptr, 1, "k", 0, 0, nullptr), -1);
    EXPECT_EQ(ZULStringKeyCompare(nullptr, "a", 0, 0, "b", 0, 0), 0);
    EXPECT_EQ(ZULStringKeyHashW(u"a", 0), 0u);
    ZULStringFree(nullptr, "a", 0, 0); // returns at once
    EXPECT_EQ(VQSObject_AllocateObject("c", 1, 0, 0), nullptr);
    EXPECT_EQ(VQSObject_RegisterClass("c", 1, 1, nullptr, 0, 0, nullptr), -1);
    EXPECT_EQ(VQSObject_GetObjectClassW(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VQSObject_LookupClassFunction(nullptr, "m", "c", 1), nullptr);
    EXPECT_EQ(VQSGetRunningStateW(), 0);
    EXPECT_EQ(VQSGetRunningState(), 0); // the registry exists: no longer "before start-up"
    EXPECT_EQ(VQSGetVODVersion(), 0u);
    EXPECT_EQ(ShutdownVQS(), -1);
    EXPECT_EQ(ZUIsIdleNeeded(), -1); // the negative answer, never "needed"
    EXPECT_EQ(ZUGetVQSSystemDirs(nullptr, nullptr), -1);
    EXPECT_EQ(C_VProxyHandlerExW(nullptr, u"i", u"m", nullptr, u"f", nullptr), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load function id 191 from the VQS_API object."), std::string::npos);
}

// A wide form whose in/out text pointer is null passes null on and converts nothing back;
// the implementation answers the missing argument itself.
template <class C> int16_t impl_fix_name(void *, C **name) {
    saw<C>({name ? u8(*name) : "null"});
    return name ? 0 : -1;
}

TEST_F(Legacy, NullInOutTextPointerPassesNull) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(141, P(&impl_fix_name<char>), P(&impl_fix_name<TBWChar>), kind);
        tbtest::g_records.clear();
        EXPECT_EQ(ZUFixFileNameW(nullptr, nullptr), -1);
        EXPECT_EQ(g_seen[0], "null");
        EXPECT_EQ(g_implKind, kind);
        EXPECT_TRUE(tbtest::g_records.empty()); // nothing converted, nothing reported
    }
}

// The utility family: truth tests and statuses whose success is 0 fail with -1, after a
// failed fetch and after a failed conversion alike.
TEST_F(Legacy, UtilityFailureValues) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ZUPathExists("/"), -1);
    EXPECT_EQ(ZUPathExistsW(u"/"), -1);
    EXPECT_EQ(ZUIsDirW(u"/"), -1);
    EXPECT_EQ(ZUIsUFDLMIMEType("application/vnd.ufdl"), -1);
    EXPECT_EQ(ZUIsXFDLMIMETypeW(u"application/vnd.xfdl"), -1);
    EXPECT_EQ(ZUCompareThreadIDs(1, 1), -1);
    EXPECT_EQ(ZUFixFileNameW(nullptr, nullptr), -1);
    EXPECT_EQ(ZUIdle(), -1);
    EXPECT_EQ(ZURegisterCallbackW(1, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(ZUSetDefaultLockTimeout(10), -1);
    EXPECT_EQ(ZUCountVariableArgs("%d", nullptr), 0);
    EXPECT_EQ(ZUReaddirW(nullptr), nullptr);
    ZURewinddir(nullptr); // returns at once
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load function id 165 from the VQS_API object."), std::string::npos);

    install(165, P(+[](const char *) -> int16_t { return 0; }), nullptr, -1);
    install(168, P(+[](const char *) -> int16_t { return 0; }), nullptr, -1);
    g_calls = 0;
    for (auto call : {+[] { return ZUPathExistsW(u"/"); }, +[] { return ZUIsXFDLMIMETypeW(u"t"); }}) {
        set_conversion_fault(0);
        EXPECT_EQ(call(), -1);
        set_conversion_fault(-1);
        EXPECT_EQ(call(), 0);
    }
}

// The event channel: the target name converted, the record passed as the caller made it;
// every status fails with -1 so no caller reads a failed fetch as a made record.
template <class C> int16_t impl_send_event(intptr_t, const C *target, ZECEventRecord *record) {
    saw<C>({u8(target), std::to_string(reinterpret_cast<intptr_t>(record))});
    return 0;
}

TEST_F(Legacy, EventChannel) {
    auto *record = reinterpret_cast<ZECEventRecord *>(intptr_t{0x40});
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(343, P(&impl_send_event<char>), P(&impl_send_event<TBWChar>), kind);
        EXPECT_EQ(ZECSendEventW(0, u"LV\u00e9", record), 0);
        EXPECT_EQ(g_seen, (std::vector<std::string>{"LV\xc3\xa9", "64"}));
        EXPECT_EQ(g_implKind, kind);
    }
    reset_for_tests();
    ::testing::internal::CaptureStderr();
    ZECEventRecord *made = record;
    EXPECT_EQ(ZECCreateEventRecord(0, &made), -1);
    EXPECT_EQ(made, record); // left as the caller set it
    EXPECT_EQ(ZECReceiveEventW(0, 0x3e5, 0, 0, &made), -1);
    EXPECT_EQ(ZECInitialize(0), -1);
    EXPECT_EQ(ZECGetLibVersionW(), nullptr);
    TBWChar *folder = nullptr;
    EXPECT_EQ(ZECGetApplicationDirPathW(0, &folder), -1);
    EXPECT_EQ(folder, nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load function id 338 from the VQS_API object."), std::string::npos);
}

// The function-call table: the narrow form hands a wide implementation the wide package
// name and a copy of the table with wide texts and equal values; the wide form refuses a
// narrow implementation (message 144 at 12580) on every call.
template <class C, class R>
int16_t impl_bulk_register(VQSObject, VQSObject, const C *package, const R *calls, int32_t count) {
    std::string all = u8(package) + ":";
    for (int32_t i = 0; calls && i < count; ++i)
        all += u8(calls[i].name) + "/" + std::to_string(calls[i].id) + "/" + std::to_string(calls[i].flags) + "/" +
               u8(calls[i].parameterTypes) + "/" + std::to_string(calls[i].version) + "/" +
               u8(calls[i].description) + ",";
    saw<C>({all, calls ? "table" : "null", std::to_string(count)});
    return 6;
}

TEST_F(Legacy, FunctionCallTable) {
    std::vector<std::string> names;
    std::vector<FunctionCallRecord> table;
    for (int i = 0; i < 23; ++i) names.push_back("f\xc3\xbc" + std::to_string(i));
    std::string want = "viewer:";
    for (int i = 0; i < 23; ++i) {
        const char *description = i == 3 ? nullptr : "d";
        table.push_back({names[static_cast<size_t>(i)].c_str(), static_cast<uint32_t>(i), 2, "S,I", 0x01000300u,
                         description});
        want += names[static_cast<size_t>(i)] + "/" + std::to_string(i) + "/2/S,I/16777984/" +
                (description ? "d" : "<null>") + ",";
    }
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(304, P(&impl_bulk_register<char, FunctionCallRecord>),
                P(&impl_bulk_register<TBWChar, FunctionCallRecordW>), kind);
        EXPECT_EQ(FCMBulkRegisterFunctionCalls(nullptr, nullptr, "viewer", table.data(), 23), 6);
        EXPECT_EQ(g_seen, (std::vector<std::string>{want, "table", "23"}));
        EXPECT_EQ(g_implKind, kind);
        EXPECT_EQ(FCMBulkRegisterFunctionCalls(nullptr, nullptr, "viewer", table.data(), 0), 6);
        EXPECT_EQ(g_seen, (std::vector<std::string>{"viewer:", "table", "0"})); // an empty copy
        const FunctionCallRecordW wide[] = {{u"g", 1, 0, u"", 2, nullptr}};
        tbtest::g_records.clear();
        g_calls = 0;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(FCMBulkRegisterFunctionCallsW(nullptr, nullptr, u"p", wide, 1), kind == 0 ? 6 : -1);
        if (kind == -1) {
            EXPECT_EQ(g_calls, 0);
            ASSERT_EQ(tbtest::g_records.size(), 2u);
            for (const auto &r : tbtest::g_records) {
                EXPECT_EQ(r.location, 12580);
                EXPECT_EQ(r.message, 144);
            }
        }
    }
    // Against the wide implementation: a failed text of the fifth record, and a negative
    // count, call nothing; what was converted is freed (the leak checker sees the rest).
    reset_for_tests();
    install(304, nullptr, P(&impl_bulk_register<TBWChar, FunctionCallRecordW>), 0);
    g_calls = 0;
    set_conversion_fault(1 + 4 * 3 + 1); // the package, four records, the fifth's name
    EXPECT_EQ(FCMBulkRegisterFunctionCalls(nullptr, nullptr, "viewer", table.data(), 23), -1);
    set_conversion_fault(-1);
    tbtest::g_records.clear();
    EXPECT_EQ(FCMBulkRegisterFunctionCalls(nullptr, nullptr, "viewer", table.data(), -1), -1);
    EXPECT_EQ(g_calls, 0);
    ASSERT_EQ(tbtest::g_records.size(), 1u);
    EXPECT_EQ(tbtest::g_records[0].message, 107);
}

// A string result of the namespace helper: converted for the caller, the implementation's
// string freed whether or not the conversion succeeded.
template <class C> C *impl_namespace_uri(int32_t version) {
    saw<C>({std::to_string(version)});
    return version ? dup<C>("http://www.ex\xc3\xa4mple.com/XFDL/7.5") : nullptr;
}

TEST_F(Legacy, NamespaceUriResult) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(771, P(&impl_namespace_uri<char>), P(&impl_namespace_uri<TBWChar>), kind);
        char *uri = XFDLUtils_GetNamespaceURI(75);
        EXPECT_EQ(u8(uri), "http://www.ex\xc3\xa4mple.com/XFDL/7.5");
        cp_freeA(uri);
        TBWChar *wuri = XFDLUtils_GetNamespaceURIW(75);
        EXPECT_EQ(u8(wuri), "http://www.ex\xc3\xa4mple.com/XFDL/7.5");
        cp_freeW(wuri);
        EXPECT_EQ(XFDLUtils_GetNamespaceURI(0), nullptr); // none, nothing to free
        EXPECT_EQ(g_implKind, kind);
        if (kind == 0) {
            set_conversion_fault(0);
            EXPECT_EQ(XFDLUtils_GetNamespaceURI(75), nullptr);
            set_conversion_fault(-1);
        }
    }
}

// The forms family's failure values: the list test and the lint check answer -1 (not in
// the list, check not completed), never their success 0.
TEST_F(Legacy, FormsFailureValues) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ZFLLiteralInList(nullptr, "a", 0), -1);
    EXPECT_EQ(ZFLLiteralInListW(nullptr, u"a", 0), -1);
    EXPECT_EQ(FLTCheckForm(nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(FLTCheckFormW(nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(ZFLGetUserDataW(nullptr), nullptr);
    EXPECT_EQ(XFDLUtils_IsXFDLNamespaceW(u"u"), -1);
    EXPECT_EQ(XFDLUtils_GetVersionNumber("u"), -1);
    EXPECT_EQ(DPOpenMemW(nullptr, 0, u"rb"), nullptr);
    EXPECT_EQ(DPVPrintfW(nullptr, u"%d", nullptr), 0);
    EXPECT_EQ(DPGetsAToW(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(FormModel_GetCheckRec(nullptr, nullptr), -1);
    EXPECT_EQ(ZFLGetLiteralByRefAToWByProc(nullptr, nullptr, "r", 0, nullptr), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load function id 757 from the VQS_API object."), std::string::npos);

    install(299, P(+[](VQSObject, const char *, int32_t) -> int16_t { return 0; }), nullptr, -1);
    set_conversion_fault(0);
    EXPECT_EQ(ZFLLiteralInListW(nullptr, u"a", 0), -1); // the literal cannot be converted
    set_conversion_fault(-1);
    EXPECT_EQ(ZFLLiteralInListW(nullptr, u"a", 0), 0);
}

// ---- the MIME helpers ----

// Gopher types: a character in and a character result, and a short name written into the
// caller's buffer, each converted through the code page for an implementation of the
// other kind.
template <class C> C impl_gopher_by_name(const C *name) {
    saw<C>({u8(name)});
    return static_cast<C>('I');
}
template <class C> void impl_gopher_name(C *buffer, C type) {
    saw<C>({std::string(1, static_cast<char>(type)), buffer ? "buffer" : "null"});
    if (!buffer) return;
    const char *name = type == 'I' ? "Image" : "Unknown type";
    for (size_t i = 0; i <= std::strlen(name); ++i) buffer[i] = static_cast<C>(name[i]);
}

TEST_F(Legacy, GopherCharactersAndNames) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(202, P(&impl_gopher_by_name<char>), P(&impl_gopher_by_name<TBWChar>), kind);
        install(201, P(&impl_gopher_name<char>), P(&impl_gopher_name<TBWChar>), kind);
        EXPECT_EQ(ZUMIMEGetGopherTypeByNameW(u"Image"), u'I');
        EXPECT_EQ(g_seen[0], "Image");
        TBWChar buffer[32];
        ZUMIMEGetGopherTypeNameW(buffer, u'I');
        EXPECT_EQ(u8(buffer), "Image");
        EXPECT_EQ(g_seen, (std::vector<std::string>{"I", "buffer"}));
        char narrow[32];
        ZUMIMEGetGopherTypeName(narrow, 'x');
        if (kind == -1) {
            EXPECT_EQ(u8(narrow), "Unknown type");
        }
        ZUMIMEGetGopherTypeNameW(nullptr, u'I'); // no buffer: null reaches the implementation
        EXPECT_EQ(g_seen[1], "null");
        EXPECT_EQ(g_implKind, kind);
    }
    // The character result's and the character argument's failed conversions.
    reset_for_tests();
    install(202, P(&impl_gopher_by_name<char>), nullptr, -1);
    install(201, P(&impl_gopher_name<char>), nullptr, -1);
    g_calls = 0;
    set_conversion_fault(1); // the name converts, the result does not
    EXPECT_EQ(ZUMIMEGetGopherTypeByNameW(u"Image"), 0);
    set_conversion_fault(0);
    TBWChar buffer[8] = {u'k', 0};
    ZUMIMEGetGopherTypeNameW(buffer, u'I');
    set_conversion_fault(-1);
    EXPECT_EQ(g_calls, 1); // the name call never ran
    EXPECT_EQ(u8(buffer), "k");
}

// The parts of a MIME text: type and subtype always, each list only when asked for; a
// failed conversion stores nothing and leaves nothing allocated.
template <class C>
int16_t impl_break(const C *text, C **type, C **subtype, C ***keys, C ***values, int16_t *count) {
    saw<C>({u8(text), keys ? "keys" : "no keys", values ? "values" : "no values"});
    *type = dup<C>("text");
    *subtype = dup<C>("pl\xc3\xa4in");
    *count = 2;
    auto make = [](const char *a, const char *b) {
        auto **l = static_cast<C **>(zt_malloc(2 * sizeof(C *)));
        l[0] = dup<C>(a);
        l[1] = dup<C>(b);
        return l;
    };
    if (keys) *keys = make("charset", "format");
    if (values) *values = make("utf-8", "flowed");
    return 0;
}

TEST_F(Legacy, MimeParts) {
    const TBWChar *text = u"text/pl\u00e4in; charset=utf-8; format=flowed";
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(215, P(&impl_break<char>), P(&impl_break<TBWChar>), kind);
        TBWChar *type = nullptr, *subtype = nullptr, **keys = nullptr, **values = nullptr;
        int16_t count = 0;
        ASSERT_EQ(ZUMIMEBreakIntoPartsW(text, &type, &subtype, &keys, &values, &count), 0);
        EXPECT_EQ(u8(type), "text");
        EXPECT_EQ(u8(subtype), "pl\xc3\xa4in");
        ASSERT_EQ(count, 2);
        EXPECT_EQ(u8(keys[1]), "format");
        EXPECT_EQ(u8(values[0]), "utf-8");
        cp_freeW(type);
        cp_freeW(subtype);
        cp_freelistW(&keys, count);
        cp_freelistW(&values, count);
        // Only the values asked for: no key list is requested or built.
        ASSERT_EQ(ZUMIMEBreakIntoPartsW(text, &type, &subtype, nullptr, &values, &count), 0);
        EXPECT_EQ(g_seen[1], "no keys");
        EXPECT_EQ(g_seen[2], "values");
        EXPECT_EQ(u8(values[1]), "flowed");
        cp_freeW(type);
        cp_freeW(subtype);
        cp_freelistW(&values, count);
        EXPECT_EQ(g_implKind, kind);
    }
    for (int32_t after : {1, 2, 4}) { // the subtype, the first key, the second value
        reset_for_tests();
        install(215, P(&impl_break<char>), nullptr, -1);
        TBWChar *type = nullptr, *subtype = nullptr, **keys = nullptr, **values = nullptr;
        int16_t count = 0;
        set_conversion_fault(after + 1); // after the text
        EXPECT_EQ(ZUMIMEBreakIntoPartsW(text, &type, &subtype, &keys, &values, &count), -1) << after;
        set_conversion_fault(-1);
        EXPECT_EQ(type, nullptr);
        EXPECT_EQ(subtype, nullptr);
        EXPECT_EQ(keys, nullptr);
        EXPECT_EQ(values, nullptr);
    }
}

// Building a MIME text: type, subtype and the two lists converted in, the text out.
template <class C>
int16_t impl_create(C **text, const C *type, const C *subtype, C **keys, C **values, int16_t count) {
    std::string all = u8(type) + "/" + u8(subtype);
    for (int i = 0; keys && values && i < count; ++i) all += "; " + u8(keys[i]) + "=" + u8(values[i]);
    saw<C>({all, keys ? "keys" : "null"});
    *text = dup<C>(all.c_str());
    return 0;
}

TEST_F(Legacy, MimeBuilding) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(217, P(&impl_create<char>), P(&impl_create<TBWChar>), kind);
        const TBWChar *keys[] = {u"charset", u"n\u00e4me"};
        const TBWChar *values[] = {u"utf-8", u"x"};
        TBWChar *text = nullptr;
        ASSERT_EQ(ZUMIMECreateMIMEW(&text, u"text", u"plain", const_cast<TBWChar **>(keys),
                                    const_cast<TBWChar **>(values), 2),
                  0);
        EXPECT_EQ(u8(text), "text/plain; charset=utf-8; n\xc3\xa4me=x");
        cp_freeW(text);
        ASSERT_EQ(ZUMIMECreateMIMEW(&text, u"text", u"plain", nullptr, nullptr, 0), 0);
        EXPECT_EQ(u8(text), "text/plain");
        cp_freeW(text);
        EXPECT_EQ(g_implKind, kind);
    }
}

// Kept results belong to the calling thread: another thread's call of the same form does
// not free this thread's text.
TEST_F(Legacy, MimeKeptResultsPerThread) {
    install(204, P(+[](const char *name, const ZUMIMESuffix *, int16_t) -> const char * {
                static thread_local std::string t;
                t = std::string("type of ") + name;
                return t.c_str();
            }),
            nullptr, -1);
    const TBWChar *mine = ZUMIMEFindMIMETypeW(u"a.xfdl", nullptr, 0);
    std::thread other([] {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(u8(ZUMIMEFindMIMETypeW(u"b.txt", nullptr, 0)), "type of b.txt");
    });
    other.join();
    EXPECT_EQ(u8(mine), "type of a.xfdl");
    const TBWChar *next = ZUMIMEFindMIMETypeW(u"c", nullptr, 0);
    EXPECT_EQ(u8(next), "type of c");
}

// The MIME family's failure values: statuses whose success is 0 fail with -1, character
// results with 0, kept results with null.
TEST_F(Legacy, MimeFailureValues) {
    ::testing::internal::CaptureStderr();
    TBWChar *type = nullptr, *subtype = nullptr;
    int16_t count = 0;
    EXPECT_EQ(ZUMIMEBreakIntoPartsW(u"a/b", &type, &subtype, nullptr, nullptr, &count), -1);
    EXPECT_EQ(ZUMIMEBreakIntoParts("a/b", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ZUMIMECreateMIME(nullptr, "a", "b", nullptr, nullptr, 0), -1);
    EXPECT_EQ(ZUMIMEAddKeyValueW(nullptr, u"k", u"v"), -1);
    EXPECT_EQ(ZUMIMEAddMA2MIME(nullptr, "a", "b", "c"), -1);
    EXPECT_EQ(ZUMIMEAddSuffixW(u"xfdl", nullptr, nullptr), -1);
    EXPECT_EQ(ZUMIMEDeleteSuffix("xfdl", nullptr, nullptr), -1);
    EXPECT_EQ(ZUMIMEGetGopherTypeByNameW(u"Image"), 0);
    EXPECT_EQ(ZUMIMEFindMIMETypeW(u"a", nullptr, 0), nullptr);
    EXPECT_EQ(ZUMIMEIsValidMIME("a/b", nullptr), -1);
    ZUMIMEDestroySuffixListW(nullptr, nullptr); // returns at once
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load function id 215 from the VQS_API object."), std::string::npos);
    EXPECT_EQ(type, nullptr);

    // A null in/out text pointer passes null on and converts nothing back.
    install(218, P(+[](char **text, const char *, const char *) -> int16_t {
                saw<char>({text ? "ptr" : "null"});
                return text ? 0 : -1;
            }),
            nullptr, -1);
    tbtest::g_records.clear();
    EXPECT_EQ(ZUMIMEAddKeyValueW(nullptr, u"k", u"v"), -1);
    EXPECT_EQ(g_seen[0], "null");
    EXPECT_TRUE(tbtest::g_records.empty());
}

// ---- images and colours ----

// The record's file type: the narrow form hands out the record's own text, the wide form
// always a new copy the caller frees, whatever the implementation's kind.
template <class C> C *impl_file_type(IMGImage *) {
    static C *own = dup<C>("image/p\xc3\xa4ng");
    saw<C>({});
    return own;
}

TEST_F(Legacy, ImageFileTypeCopy) {
    for (int32_t kind : {-1, 0}) {
        reset_for_tests();
        install(370, P(&impl_file_type<char>), P(&impl_file_type<TBWChar>), kind);
        TBWChar *first = IMGGetFileTypeW(nullptr);
        TBWChar *second = IMGGetFileTypeW(nullptr);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second); // two separate copies
        EXPECT_EQ(u8(first), "image/p\xc3\xa4ng");
        EXPECT_EQ(u8(second), u8(first));
        cp_freeW(first);
        cp_freeW(second);
        EXPECT_EQ(g_implKind, kind);
        EXPECT_EQ(u8(impl_file_type<TBWChar>(nullptr)), "image/p\xc3\xa4ng"); // the record's text stays
    }
}

TEST_F(Legacy, ImageAndColourFailureValues) {
    ::testing::internal::CaptureStderr();
    uint8_t r = 1, g = 2, b = 3;
    EXPECT_EQ(ZURGBInit("colours"), -1); // never the success 0
    EXPECT_EQ(ZURGBInitW(u"colours"), -1);
    EXPECT_EQ(ZURGBFindW(u"red", &r, &g, &b), -1);
    EXPECT_EQ(r, 1); // outs untouched
    EXPECT_EQ(IMGGetDepthW(nullptr), 0);
    EXPECT_EQ(IMGGetFileType(nullptr), nullptr);
    EXPECT_EQ(IMGReadFromFileW(nullptr, u"a.png"), -1);
    EXPECT_EQ(IMGGammaCorrect(nullptr, 1.0, 1.0, 1.0), -1);
    IMGSetImageBuffer(nullptr, nullptr); // returns at once
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load function id 387 from the VQS_API object."), std::string::npos);

    install(388, P(+[](const char *, uint8_t *, uint8_t *, uint8_t *) -> int16_t { return 0; }), nullptr, -1);
    install(371, P(+[](IMGImage *, const char *) { saw<char>({}); }), nullptr, -1);
    set_conversion_fault(0);
    EXPECT_EQ(ZURGBFindW(u"red", &r, &g, &b), -1);
    set_conversion_fault(0);
    g_calls = 0;
    IMGSetFileTypeW(nullptr, u"image/png"); // a failed conversion skips the call
    set_conversion_fault(-1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(ZURGBFindW(u"red", &r, &g, &b), 0);
}

// ---- routes ----

int g_registered = 0;
void fake_register_str(void *, const char *, const char *, int32_t, int32_t, int32_t, int32_t, int32_t,
                       const char *) {
    ++g_registered;
}
void fake_vregister(void *, const char *, const char *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *,
                    va_list) {
    ++g_registered;
}

TEST_F(Legacy, RoutesInstallOnlyWhenTheErrorFunctionsBind) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tb::legacy::install_routes());
    ::testing::internal::GetCapturedStderr();
    install(280, P(&fake_register_str), nullptr, -1);
    install(281, P(&fake_vregister), nullptr, -1);
    install(277, P(+[]() -> int16_t { return -1; }), nullptr, -1);
    install(278, P(+[]() -> int32_t { return 0; }), nullptr, -1);
    ASSERT_TRUE(tb::legacy::install_routes());
    g_registered = 0;
    tb::capi::report("src/x", 1, 8, 0, 5, 107, nullptr, true);
    tb::capi::report("src/x", 1, 32, 4, 5, 118, nullptr, true);
    EXPECT_EQ(g_registered, 2);
    tb::legacy::remove_routes();
}

} // namespace
