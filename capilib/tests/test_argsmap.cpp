// The argument map: typed values by name, ownership of copies and references, and the
// reports it always registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capiruntime/report.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace {

struct Report {
    std::string source;
    int32_t kind, cause, location, message;
    bool has_object;
};
std::vector<Report> g_reports;

void capture(void *object, const char *source, const char *, int32_t, int32_t kind, int32_t cause,
             int32_t location, int32_t message, const char *) {
    g_reports.push_back({source ? source : "", kind, cause, location, message, object != nullptr});
}

// A reference-counted object as the object system lays it out: a header whose method
// table set has a root table of version 0x02011300 with counting AddRef/ReleaseRef.
struct Counter {
    int refs = 1;
    bool fail_add = false;
    bool fail_release = false;
};

TBStatus fake_add_ref(VQSObject o) {
    auto *c = reinterpret_cast<Counter *>(o->instance);
    if (c->fail_add) return -1;
    ++c->refs;
    return 0;
}
TBStatus fake_release_ref(VQSObject o) {
    auto *c = reinterpret_cast<Counter *>(o->instance);
    if (c->fail_release) return -1;
    --c->refs;
    return 0;
}

class FakeObject {
  public:
    explicit FakeObject(uint16_t flags = VQS_OBJ_COUNTED) {
        std::memset(epv_mem_, 0, sizeof epv_mem_);
        std::memset(vepv_mem_, 0, sizeof vepv_mem_);
        std::memset(header_mem_, 0, sizeof header_mem_);
        auto *epv = reinterpret_cast<EPV *>(epv_mem_);
        epv->slotCount = VQS_ROOT_SLOT_COUNT;
        epv->version = VQS_ROOT_VERSION;
        epv->slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(&fake_add_ref);
        epv->slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&fake_release_ref);
        auto *vepv = reinterpret_cast<VEPV *>(vepv_mem_);
        vepv->levelCount = 1;
        vepv->levels[0] = epv;
        header()->instance = reinterpret_cast<VQSInstanceRecord *>(&counter);
        header()->vepv = vepv;
        header()->flags = flags;
    }
    FakeObject(const FakeObject &) = delete;
    FakeObject &operator=(const FakeObject &) = delete;

    VQSObjectHeader *header() { return reinterpret_cast<VQSObjectHeader *>(header_mem_); }
    intptr_t value() { return reinterpret_cast<intptr_t>(header()); }

    Counter counter;

  private:
    alignas(EPV) unsigned char epv_mem_[sizeof(EPV) + VQS_ROOT_SLOT_COUNT * sizeof(VQSProc)];
    alignas(VEPV) unsigned char vepv_mem_[sizeof(VEPV) + sizeof(EPV *)];
    alignas(VQSObjectHeader) unsigned char header_mem_[sizeof(VQSObjectHeader) + 2 * sizeof(uintptr_t)];
};

intptr_t P(const void *p) { return reinterpret_cast<intptr_t>(p); }

constexpr int32_t kLocNew = 6629, kLocSet = 6628, kLocGet = 6630, kLocDestroy = 6631;

class ArgsMapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reports.clear();
        // Left unbound on purpose: the map registers its reports even before binding.
        tb::capi::set_stub_unbound(-1);
        tb::capi::set_registrar(&capture);
    }
    void TearDown() override {
        tb::capi::set_registrar(nullptr);
        tb::capi::set_stub_unbound(-1);
    }
    // The single report expected since the last call, then forgets it.
    void ExpectReport(int32_t kind, int32_t message, int32_t location) {
        ASSERT_EQ(g_reports.size(), 1u);
        const Report &r = g_reports[0];
        EXPECT_EQ(r.source, "src/zelkutil/ArgsMap");
        EXPECT_EQ(r.kind, kind);
        EXPECT_EQ(r.message, message);
        EXPECT_EQ(r.location, location);
        EXPECT_EQ(r.cause, 0);
        EXPECT_FALSE(r.has_object);
        g_reports.clear();
    }
    void ExpectNoReport() {
        EXPECT_TRUE(g_reports.empty());
        g_reports.clear();
    }
};

TEST_F(ArgsMapTest, WideStringIsCopiedOnSetAndOnEveryRead) {
    AMArgsMap *map = AM_New(4);
    ASSERT_NE(map, nullptr);
    TBWChar text[] = u"encoding-utf8";
    ASSERT_EQ(AM_Set(map, u"encoding", AM_CLASS_WSTRING, P(text)), map);
    text[0] = u'X'; // the caller's string changes; the map's copy does not

    auto *a = reinterpret_cast<TBWChar *>(AM_Get(map, u"encoding", AM_CLASS_WSTRING));
    auto *b = reinterpret_cast<TBWChar *>(AM_Get(map, u"encoding", AM_CLASS_WSTRING));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::u16string(a), u"encoding-utf8");
    EXPECT_EQ(std::u16string(b), u"encoding-utf8");
    cp_freeW(a);
    cp_freeW(b);
    AM_Destroy(map);
    ExpectNoReport();
}

TEST_F(ArgsMapTest, NarrowReadsOfWideAndNarrowEntries) {
    AMArgsMap *map = AM_New(4);
    // U+00E9, U+20AC and U+1F600 (a surrogate pair in UTF-16) in UTF-8 are the bytes below.
    const char16_t wide[] = u"caf\u00e9 \u20ac \U0001F600";
    const char utf8[] = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    // A narrow entry keeps its exact bytes, even ones that are not valid UTF-8.
    const char raw[] = "ab\xFF\xC3";
    ASSERT_EQ(AM_Set(map, u"wide", AM_CLASS_WSTRING, P(wide)), map);
    ASSERT_EQ(AM_Set(map, u"narrow", AM_CLASS_STRING, P(raw)), map);

    auto *w = reinterpret_cast<char *>(AM_Get(map, u"wide", AM_CLASS_STRING));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, utf8);
    cp_freeA(w);

    auto *n = reinterpret_cast<char *>(AM_Get(map, u"narrow", AM_CLASS_STRING));
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n, raw);
    EXPECT_STREQ(n, raw);
    cp_freeA(n);
    ExpectNoReport();

    // Narrow text is never handed out as wide text.
    EXPECT_EQ(AM_Get(map, u"narrow", AM_CLASS_WSTRING), 0);
    ExpectReport(32, 144, kLocGet);
    AM_Destroy(map);
}

TEST_F(ArgsMapTest, NullStringValuesReadAsNull) {
    AMArgsMap *map = AM_New(2);
    ASSERT_EQ(AM_Set(map, u"w", AM_CLASS_WSTRING, 0), map);
    ASSERT_EQ(AM_Set(map, u"n", AM_CLASS_STRING, 0), map);
    EXPECT_EQ(AM_Get(map, u"w", AM_CLASS_WSTRING), 0);
    EXPECT_EQ(AM_Get(map, u"w", AM_CLASS_STRING), 0);
    EXPECT_EQ(AM_Get(map, u"n", AM_CLASS_STRING), 0);
    ExpectNoReport();
    AM_Destroy(map);
}

// Reading under another class: plain values (classes 4 to 7) interchange and a wide
// string reads as narrow; anything else is refused, so an integer is never taken for
// a pointer.
TEST_F(ArgsMapTest, ClassesAreComparedOnRead) {
    const TBWChar wide[] = u"x";
    struct Case {
        const char *what;
        uint32_t stored;
        uint32_t wanted;
        bool allowed;
    } cases[] = {
        {"int4 as int4", AM_CLASS_INT4, AM_CLASS_INT4, true},
        {"int4 as int5", AM_CLASS_INT4, AM_CLASS_INT5, true},
        {"int7 as int4", AM_CLASS_INT7, AM_CLASS_INT4, true},
        {"int6 as int7", AM_CLASS_INT6, AM_CLASS_INT7, true},
        {"int4 as object", AM_CLASS_INT4, AM_CLASS_OBJECT, false},
        {"int4 as wide string", AM_CLASS_INT4, AM_CLASS_WSTRING, false},
        {"int5 as narrow string", AM_CLASS_INT5, AM_CLASS_STRING, false},
        {"int5 as block", AM_CLASS_INT5, AM_CLASS_BYTES, false},
        {"wide string as int4", AM_CLASS_WSTRING, AM_CLASS_INT4, false},
        {"wide string as object", AM_CLASS_WSTRING, AM_CLASS_OBJECT, false},
        {"unknown class 9 as int5", 0x90000, AM_CLASS_INT5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AMArgsMap *map = AM_New(1);
        const bool is_string = c.stored == AM_CLASS_WSTRING;
        const intptr_t value = is_string ? P(wide) : 0x1234;
        AM_Set(map, u"v", c.stored, value);
        g_reports.clear(); // the unknown class is refused on set; only the read matters here
        intptr_t got = AM_Get(map, u"v", c.wanted);
        if (c.allowed) {
            EXPECT_EQ(got, 0x1234);
            ExpectNoReport();
        } else {
            EXPECT_EQ(got, 0);
            ExpectReport(32, 144, kLocGet);
        }
        AM_Destroy(map);
    }
}

TEST_F(ArgsMapTest, BlockByReferenceIsTakenOnceAndNeverFreed) {
    unsigned char block[16] = {1, 2, 3};
    AMArgsMap *map = AM_New(2);
    const uint32_t by_ref = AM_CLASS_BYTES | AM_OPT_BYREF | AM_OPT_UNSUPPORTED; // 0x30003
    ASSERT_EQ(AM_Set(map, u"bytes", by_ref, P(block)), map);
    EXPECT_EQ(AM_Get(map, u"bytes", by_ref), P(block));
    EXPECT_EQ(AM_Get(map, u"bytes", by_ref), 0);
    ExpectNoReport();
    AM_Destroy(map); // freeing the stack block here would be caught by the sanitizers
    ExpectNoReport();
}

TEST_F(ArgsMapTest, TakingAnOwnedCopyHandsItToTheCaller) {
    AMArgsMap *map = AM_New(1);
    ASSERT_EQ(AM_Set(map, u"name", AM_CLASS_WSTRING, P(u"abc")), map);
    EXPECT_EQ(AM_Get(map, u"name", AM_CLASS_STRING | AM_OPT_BYREF), 0); // other class: refused
    ExpectReport(32, 144, kLocGet);
    auto *taken = reinterpret_cast<TBWChar *>(AM_Get(map, u"name", AM_CLASS_WSTRING | AM_OPT_BYREF));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(std::u16string(taken), u"abc");
    EXPECT_EQ(AM_Get(map, u"name", AM_CLASS_WSTRING), 0);
    AM_Destroy(map); // must not free what was taken
    cp_freeW(taken);
    ExpectNoReport();
}

TEST_F(ArgsMapTest, RefusedSetsAndReads) {
    unsigned char block[4] = {};
    struct Case {
        const char *what;
        uint32_t type;
        intptr_t value;
        int32_t message;
    } cases[] = {
        {"block without by-reference", AM_CLASS_BYTES, P(block), 118},
        {"unsupported option", AM_CLASS_WSTRING | AM_OPT_UNSUPPORTED, P(u"x"), 144},
        {"unknown class 0", 0, 5, 118},
        {"unknown class 9", 0x90000, 5, 118},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AMArgsMap *map = AM_New(2);
        EXPECT_EQ(AM_Set(map, u"v", c.type, c.value), nullptr);
        ExpectReport(32, c.message, kLocSet);
        // The entry stays, holding no value; a later name still fits.
        ASSERT_EQ(AM_Set(map, u"w", AM_CLASS_INT4, 7), map);
        EXPECT_EQ(AM_Set(map, u"third", AM_CLASS_INT4, 7), nullptr);
        ExpectReport(32, 118, kLocSet);
        AM_Destroy(map);
        ExpectNoReport();
    }

    AMArgsMap *map = AM_New(1);
    AM_Set(map, u"v", AM_CLASS_INT4, 3);
    EXPECT_EQ(AM_Get(map, u"v", AM_CLASS_INT4 | AM_OPT_UNSUPPORTED), 0);
    ExpectReport(32, 144, kLocGet);
    AM_Set(map, u"v", AM_CLASS_BYTES | AM_OPT_BYREF, P(block));
    EXPECT_EQ(AM_Get(map, u"v", AM_CLASS_BYTES), 0); // blocks are only taken
    ExpectReport(32, 118, kLocGet);
    AM_Destroy(map);
}

TEST_F(ArgsMapTest, ObjectReferences) {
    FakeObject obj;
    AMArgsMap *map = AM_New(2);
    ASSERT_EQ(AM_Set(map, u"reference", AM_CLASS_OBJECT, obj.value()), map);
    EXPECT_EQ(obj.counter.refs, 2);

    EXPECT_EQ(AM_Get(map, u"reference", AM_CLASS_OBJECT | AM_OPT_NOREF), obj.value());
    EXPECT_EQ(obj.counter.refs, 2);
    EXPECT_EQ(AM_Get(map, u"reference", AM_CLASS_OBJECT), obj.value());
    EXPECT_EQ(obj.counter.refs, 3); // the caller's own reference
    VQSObject_ReleaseRef(obj.header());

    AM_Destroy(map);
    EXPECT_EQ(obj.counter.refs, 1);
    ExpectNoReport();
}

TEST_F(ArgsMapTest, UncountedAndNullObjectsAreKeptAsGiven) {
    FakeObject plain(0);
    AMArgsMap *map = AM_New(2);
    ASSERT_EQ(AM_Set(map, u"plain", AM_CLASS_OBJECT, plain.value()), map);
    ASSERT_EQ(AM_Set(map, u"none", AM_CLASS_OBJECT, 0), map);
    EXPECT_EQ(AM_Get(map, u"plain", AM_CLASS_OBJECT), plain.value());
    EXPECT_EQ(AM_Get(map, u"none", AM_CLASS_OBJECT), 0);
    AM_Destroy(map);
    EXPECT_EQ(plain.counter.refs, 1);
    ExpectNoReport();
}

TEST_F(ArgsMapTest, FailedReferenceIsReported) {
    FakeObject obj;
    obj.counter.fail_add = true;
    AMArgsMap *map = AM_New(1);
    EXPECT_EQ(AM_Set(map, u"o", AM_CLASS_OBJECT, obj.value()), nullptr);
    // VQSObject_AddRef registers its own failure first (it is not the map's report).
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back().location, kLocSet);
    EXPECT_EQ(g_reports.back().message, 118);
    g_reports.clear();
    EXPECT_EQ(AM_Get(map, u"o", AM_CLASS_OBJECT), 0); // the entry holds no object

    obj.counter.fail_add = false;
    ASSERT_EQ(AM_Set(map, u"o", AM_CLASS_OBJECT, obj.value()), map);
    obj.counter.fail_add = true;
    EXPECT_EQ(AM_Get(map, u"o", AM_CLASS_OBJECT), 0);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back().location, kLocGet);
    EXPECT_EQ(g_reports.back().message, 118);
    g_reports.clear();
    AM_Destroy(map);
    EXPECT_EQ(obj.counter.refs, 1);
}

// Destruction goes on past what it cannot release and always frees the map: the
// sanitizer build's leak check catches a map or a copy left behind.
TEST_F(ArgsMapTest, DestroyReleasesEverythingItCan) {
    FakeObject stuck, first, last;
    stuck.counter.fail_release = true;
    AMArgsMap *map = AM_New(5);
    ASSERT_EQ(AM_Set(map, u"first", AM_CLASS_OBJECT, first.value()), map);
    EXPECT_EQ(AM_Set(map, u"block", AM_CLASS_BYTES, P(&map)), nullptr); // refused, entry left
    ASSERT_EQ(AM_Set(map, u"stuck", AM_CLASS_OBJECT, stuck.value()), map);
    ASSERT_EQ(AM_Set(map, u"text", AM_CLASS_WSTRING, P(u"owned copy")), map);
    ASSERT_EQ(AM_Set(map, u"last", AM_CLASS_OBJECT, last.value()), map);
    g_reports.clear();

    AM_Destroy(map);
    EXPECT_EQ(first.counter.refs, 1);
    EXPECT_EQ(last.counter.refs, 1);
    EXPECT_EQ(stuck.counter.refs, 2); // its release failed and was reported
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back().location, kLocDestroy);
    EXPECT_EQ(g_reports.back().message, 118);
}

TEST_F(ArgsMapTest, SettingANameAgainReplacesAndReleases) {
    FakeObject a, b;
    AMArgsMap *map = AM_New(1); // one slot: a second entry would not fit
    ASSERT_EQ(AM_Set(map, u"v", AM_CLASS_WSTRING, P(u"first")), map);
    ASSERT_EQ(AM_Set(map, u"v", AM_CLASS_OBJECT, a.value()), map); // the copy is freed
    ASSERT_EQ(AM_Set(map, u"v", AM_CLASS_OBJECT, b.value()), map);
    EXPECT_EQ(a.counter.refs, 1);
    EXPECT_EQ(b.counter.refs, 2);
    ASSERT_EQ(AM_Set(map, u"v", AM_CLASS_INT5, 42), map);
    EXPECT_EQ(b.counter.refs, 1);
    EXPECT_EQ(AM_Get(map, u"v", AM_CLASS_INT5), 42);
    AM_Destroy(map);
    ExpectNoReport();
}

TEST_F(ArgsMapTest, NamesAreComparedExactly) {
    // The map keeps the caller's name pointers; equal texts at other addresses match.
    std::u16string name = u"bytesSize";
    AMArgsMap *map = AM_New(3);
    ASSERT_EQ(AM_Set(map, name.c_str(), AM_CLASS_INT5, 100), map);
    ASSERT_EQ(AM_Set(map, u"bytes", AM_CLASS_INT5, 200), map);
    EXPECT_EQ(AM_Get(map, u"bytesSize", AM_CLASS_INT5), 100);
    EXPECT_EQ(AM_Get(map, u"bytes", AM_CLASS_INT5), 200);
    EXPECT_EQ(AM_Get(map, u"BytesSize", AM_CLASS_INT5), 0);
    EXPECT_EQ(AM_Get(map, u"bytesSiz", AM_CLASS_INT5), 0);
    EXPECT_EQ(AM_Get(map, u"", AM_CLASS_INT5), 0);
    ExpectNoReport(); // absence is not reported
    AM_Destroy(map);

    AMArgsMap *empty = AM_New(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(AM_Get(empty, u"x", AM_CLASS_INT4), 0);
    ExpectNoReport();
    EXPECT_EQ(AM_Set(empty, u"x", AM_CLASS_INT4, 1), nullptr);
    ExpectReport(32, 118, kLocSet);
    AM_Destroy(empty);
}

TEST_F(ArgsMapTest, NestedCallsAndInvalidArguments) {
    AMArgsMap *map = AM_Set(AM_Set(AM_New(2), u"classVersion", AM_CLASS_INT4, 0x0600),
                            u"fileName", AM_CLASS_WSTRING, P(u"a.xfd"));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(AM_Get(map, u"classVersion", AM_CLASS_INT4), 0x0600);
    AM_Destroy(map);
    ExpectNoReport();

    // A NULL map from a failed inner call fails every outer call, each reporting.
    EXPECT_EQ(AM_Set(AM_Set(nullptr, u"a", AM_CLASS_INT4, 1), u"b", AM_CLASS_INT4, 2), nullptr);
    ASSERT_EQ(g_reports.size(), 2u);
    for (const Report &r : g_reports) {
        EXPECT_EQ(r.kind, 8);
        EXPECT_EQ(r.message, 107);
        EXPECT_EQ(r.location, kLocSet);
    }
    g_reports.clear();
    EXPECT_EQ(AM_Get(nullptr, u"a", AM_CLASS_INT4), 0);
    ExpectReport(8, 107, kLocGet);
    EXPECT_EQ(AM_New(-1), nullptr);
    ExpectReport(8, 107, kLocNew);
    AM_Destroy(nullptr);
    ExpectNoReport();
}

} // namespace
