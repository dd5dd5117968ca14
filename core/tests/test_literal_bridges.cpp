// The form-node literal functions across string kinds: character sets checked against
// Python's codecs and iconv, what the implementation receives, the results and failures,
// and the plain forms finding the implementation in the object's level-2 table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core_report.h"
#include "forms/literal_bridges.h"
#include "python_codecs.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace {

using namespace tb::core;

// "Grüße €𝄞" (a supplementary character among them) and a Latin-1 share of it.
const std::u16string kText = u"Gr\u00fc\u00dfe \u20ac\U0001D11E";
const std::u16string kLatin = u"Gr\u00fc\u00dfe";
const char *kTextUtf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\xf0\x9d\x84\x9e";

// Runs a shell command and returns its standard output; false when it failed.
bool run(const std::string &command, std::string *out) {
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}

std::string utf8(const std::u16string &s) {
    char *a = nullptr;
    EXPECT_EQ(cp_convertWToA(s.c_str(), &a), 0);
    std::string r = a ? a : "";
    cp_freeA(a);
    return r;
}

// The bytes of a text in a codec, as Python encodes it.
// Characters the codec lacks become "?" (Python's "replace").
std::string python_encode(const std::u16string &text, const char *codec) {
    std::string bytes = utf8(text);
    return pycodecs::unhex(pycodecs::recode_hex(pycodecs::hex(bytes), "utf-8", codec, "strict", "replace"));
}

// What the fake implementations saw and answer.
struct Seen {
    int calls = 0;
    bool charSetNull = false;
    bool outGiven = false;
    std::u16string wide[3];
    std::string narrow[3];
    bool nullArg[3] = {};
    int32_t answer = 0;
    std::u16string giveWide = kText;
    std::string giveNarrow = kTextUtf8;
    int16_t code = 0;
};
Seen g;

std::vector<ErrorRecordArgs> g_records;
void sink(const ErrorRecordArgs &r) { g_records.push_back(r); }

TBWChar *new_wide(const std::u16string &s) {
    TBWChar *p = nullptr;
    cp_replaceW(&p, s.c_str());
    return p;
}
char *new_narrow(const std::string &s) {
    char *p = nullptr;
    cp_replaceA(&p, s.c_str());
    return p;
}
void see(int i, const TBWChar *s) {
    g.nullArg[i] = !s;
    g.wide[i] = s ? s : u"";
}
void see(int i, const char *s) {
    g.nullArg[i] = !s;
    g.narrow[i] = s ? s : "";
}

// Wide implementations (a narrow caller's converters call them).
int32_t wide_get_ex(VQSObject, const TBWChar *cs, TBWChar **literal) {
    ++g.calls;
    g.charSetNull = !cs;
    g.outGiven = literal != nullptr;
    if (literal && g.answer == 0) *literal = new_wide(g.giveWide);
    return g.answer;
}
int32_t wide_set_ex(VQSObject, const TBWChar *cs, const TBWChar *literal) {
    ++g.calls;
    g.charSetNull = !cs;
    see(0, literal);
    return g.answer;
}
int32_t wide_get_by_ref_ex(VQSObject, const TBWChar *scheme, const TBWChar *ref, int16_t code, const TBWChar *cs,
                           VQSObject, TBWChar **literal) {
    ++g.calls;
    see(1, scheme);
    see(2, ref);
    g.code = code;
    g.charSetNull = !cs;
    g.outGiven = literal != nullptr;
    if (literal && g.answer == 0) *literal = new_wide(g.giveWide);
    return g.answer;
}
int32_t wide_set_by_ref_ex(VQSObject, const TBWChar *scheme, const TBWChar *ref, int16_t code, const TBWChar *cs,
                           VQSObject, const TBWChar *literal) {
    ++g.calls;
    see(0, literal);
    see(1, scheme);
    see(2, ref);
    g.code = code;
    g.charSetNull = !cs;
    return g.answer;
}
int32_t wide_info_ex(VQSObject, TBWChar **t, TBWChar **l, TBWChar **c, TBWChar **i, const TBWChar *cs) {
    ++g.calls;
    g.charSetNull = !cs;
    TBWChar **outs[] = {t, l, c, i};
    const char16_t *texts[] = {u"field", kText.c_str(), u"", u"NAME"};
    g.outGiven = false;
    for (int k = 0; k < 4; ++k)
        if (outs[k]) *outs[k] = new_wide(texts[k]);
    return g.answer;
}

// Narrow implementations (a wide caller's converters call them).
int32_t narrow_get_ex(VQSObject, const char *cs, char **literal) {
    ++g.calls;
    g.charSetNull = !cs;
    g.outGiven = literal != nullptr;
    if (literal && g.answer == 0) *literal = new_narrow(g.giveNarrow);
    return g.answer;
}
int32_t narrow_set_ex(VQSObject, const char *cs, const char *literal) {
    ++g.calls;
    g.charSetNull = !cs;
    see(0, literal);
    return g.answer;
}

std::vector<std::u16string> g_wideList;
std::vector<std::string> g_narrowList;
int32_t wide_set_literals(VQSObject, VQSObject *, int32_t, const TBWChar **values, int32_t count,
                          const TBWChar **cs, int32_t csCount) {
    ++g.calls;
    g.charSetNull = !cs && csCount == 0;
    g_wideList.clear();
    for (int32_t i = 0; i < count; ++i) g_wideList.push_back(values[i] ? values[i] : u"<null>");
    return g.answer;
}
int32_t narrow_set_literals(VQSObject, VQSObject *, int32_t, const char **values, int32_t count, const char **cs,
                            int32_t csCount) {
    ++g.calls;
    g.charSetNull = !cs && csCount == 0;
    g_narrowList.clear();
    for (int32_t i = 0; i < count; ++i) g_narrowList.push_back(values[i] ? values[i] : "<null>");
    return g.answer;
}

template <class F> VQSProc P(F f) { return reinterpret_cast<VQSProc>(f); }

// An object whose level-2 table holds the given slots (only what these functions read).
struct FakeObject {
    std::vector<unsigned char> table, set, object;
    FakeObject(std::initializer_list<std::pair<int32_t, VQSProc>> slots, int32_t count = 121)
        : table(sizeof(EPV) + sizeof(VQSProc) * count), set(sizeof(VEPV) + 3 * sizeof(EPV *)),
          object(sizeof(VQSObjectHeader) + 3 * sizeof(uintptr_t)) {
        auto *t = reinterpret_cast<EPV *>(table.data());
        t->slotCount = count;
        t->version = 0x01030300u;
        for (auto &[slot, proc] : slots) t->slots[slot] = proc;
        auto *v = reinterpret_cast<VEPV *>(set.data());
        v->levelCount = 3;
        v->levels[2] = t;
        obj()->vepv = v;
        obj()->flags = VQS_OBJ_ALL_WIDE;
    }
    VQSObject obj() { return reinterpret_cast<VQSObject>(object.data()); }
};

class LiteralBridges : public ::testing::Test {
  protected:
    void SetUp() override {
        g = Seen{};
        g_records.clear();
        set_error_sink(&sink);
    }
    void TearDown() override { set_error_sink(nullptr); }
    bool has(int32_t location, int32_t message) const {
        for (auto &r : g_records)
            if (r.location == location && r.message == message) return true;
        return false;
    }
    VQSObject node = reinterpret_cast<VQSObject>(&g); // any object: the ByProc forms only pass it on
};

// A narrow caller reads a wide implementation's literal in the character set it names;
// the implementation always gets no character set.
TEST_F(LiteralBridges, NarrowCallerReadsInItsCharacterSetAsPythonEncodes) {
    struct Case {
        const char *charSet;
        const char *codec;
        std::u16string text;
    } cases[] = {
        {"UTF-8", "utf-8", kText},
        {"ISO-8859-15", "iso-8859-15", u"Gr\u00fc\u00dfe \u20ac"},
        {"WINDOWS-1252", "cp1252", u"Gr\u00fc\u00dfe \u20ac"},
        {nullptr, "latin-1", kLatin}, // the narrow caller's default
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        g.calls = 0;
        g.giveWide = c.text;
        char *out = nullptr;
        ASSERT_EQ(ZFLGetLiteralExAToWByProc(node, P(&wide_get_ex), c.charSet, &out), 0);
        EXPECT_TRUE(g.charSetNull);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), python_encode(c.text, c.codec));
        cp_freeA(out);
    }
}

// The narrow default is ISO-8859-1 as iconv spells it; characters it lacks become "?"
// as Python replaces them; a character set that does not exist fails and hands the
// caller nothing.
TEST_F(LiteralBridges, NarrowDefaultMatchesIconvAndRefusesWhatItCannotHold) {
    std::string expected;
    ASSERT_TRUE(run("printf 'Gr\\303\\274\\303\\237e' | iconv -f UTF-8 -t ISO-8859-1", &expected));
    g.giveWide = kLatin;
    char *out = nullptr;
    ASSERT_EQ(ZFLGetLiteralExAToWByProc(node, P(&wide_get_ex), nullptr, &out), 0);
    EXPECT_EQ(std::string(out), expected);
    cp_freeA(out);

    g.giveWide = kText; // the euro sign and U+1D11E are not Latin-1
    out = nullptr;
    ASSERT_EQ(ZFLGetLiteralExAToWByProc(node, P(&wide_get_ex), nullptr, &out), 0);
    EXPECT_EQ(std::string(out), python_encode(kText, "latin-1"));
    cp_freeA(out);

    out = nullptr;
    EXPECT_EQ(ZFLGetLiteralExAToWByProc(node, P(&wide_get_ex), "no such set", &out), -1);
    EXPECT_EQ(out, nullptr);
    // A set the system does not know is the caller's argument, refused naming the function.
    EXPECT_TRUE(has(3523, 107));
}

// A wide caller of a narrow implementation: without a character set the implementation's
// text is the system's narrow text (not bytes read as UTF-16); a named set decodes.
TEST_F(LiteralBridges, WideCallerReadsPlainTextOrTheNamedSet) {
    struct Case {
        const char16_t *charSet;
        const char *codec; // null: the plain (UTF-8) narrow text
        std::u16string text;
    } cases[] = {
        {nullptr, nullptr, kText},
        {u"ISO-8859-1", "latin-1", kLatin},
        {u"UTF-8", "utf-8", kText},
        {u"ISO-8859-15", "iso-8859-15", u"Gr\u00fc\u00dfe \u20ac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec ? c.codec : "plain");
        g.giveNarrow = c.codec ? python_encode(c.text, c.codec) : utf8(c.text);
        TBWChar *out = nullptr;
        ASSERT_EQ(ZFLGetLiteralExWToAByProc(node, P(&narrow_get_ex), c.charSet, &out), 0);
        EXPECT_TRUE(g.charSetNull);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::u16string(out), c.text);
        cp_freeW(out);
    }
}

// Set: the caller's literal reaches the implementation converted by the character set.
TEST_F(LiteralBridges, SetConvertsTheLiteralByTheCharacterSet) {
    const std::string latin = python_encode(kLatin, "latin-1");
    ASSERT_EQ(ZFLSetLiteralExAToWByProc(node, P(&wide_set_ex), nullptr, latin.c_str()), 0);
    EXPECT_EQ(g.wide[0], kLatin);
    EXPECT_TRUE(g.charSetNull);
    const std::string u8 = python_encode(kText, "utf-8");
    ASSERT_EQ(ZFLSetLiteralExAToWByProc(node, P(&wide_set_ex), "UTF-8", u8.c_str()), 0);
    EXPECT_EQ(g.wide[0], kText);

    ASSERT_EQ(ZFLSetLiteralExWToAByProc(node, P(&narrow_set_ex), nullptr, kText.c_str()), 0);
    EXPECT_EQ(g.narrow[0], utf8(kText));
    ASSERT_EQ(ZFLSetLiteralExWToAByProc(node, P(&narrow_set_ex), u"ISO-8859-15", u"Gr\u00fc\u00dfe \u20ac"), 0);
    EXPECT_EQ(g.narrow[0], python_encode(u"Gr\u00fc\u00dfe \u20ac", "iso-8859-15"));
    // A set that does not exist: the implementation is not called.
    g.calls = 0;
    EXPECT_EQ(ZFLSetLiteralExWToAByProc(node, P(&narrow_set_ex), u"no such set", kText.c_str()), -1);
    EXPECT_EQ(g.calls, 0);
    // A set the system does not know is the caller's argument, refused naming the function.
    EXPECT_TRUE(has(3526, 107));
    // A null literal stays null.
    ASSERT_EQ(ZFLSetLiteralExWToAByProc(node, P(&narrow_set_ex), nullptr, nullptr), 0);
    EXPECT_TRUE(g.nullArg[0]);
}

// By reference: scheme and reference converted plainly, the code whole, the literal by set.
TEST_F(LiteralBridges, ByReferenceFormsPassTheirArguments) {
    char *out = nullptr;
    ASSERT_EQ(ZFLGetLiteralByRefExAToWByProc(node, P(&wide_get_by_ref_ex), "xfdl", "page1.f\xc3\xbc", 0x1234,
                                             "UTF-8", nullptr, &out),
              0);
    EXPECT_EQ(g.wide[1], u"xfdl");
    EXPECT_EQ(g.wide[2], u"page1.f\u00fc");
    EXPECT_EQ(g.code, 0x1234);
    EXPECT_TRUE(g.charSetNull);
    EXPECT_EQ(std::string(out), kTextUtf8);
    cp_freeA(out);
    // No literal asked for: the implementation gets no place for it.
    ASSERT_EQ(ZFLGetLiteralByRefExAToWByProc(node, P(&wide_get_by_ref_ex), nullptr, "a", 1, nullptr, nullptr,
                                             nullptr),
              0);
    EXPECT_FALSE(g.outGiven);
    EXPECT_TRUE(g.nullArg[1]);

    ASSERT_EQ(ZFLSetLiteralByRefExAToWByProc(node, P(&wide_set_by_ref_ex), "s", "r", 7, "ISO-8859-1",
                                             nullptr, "\xe9t\xe9"),
              0);
    EXPECT_EQ(g.wide[0], u"\u00e9t\u00e9");
    EXPECT_EQ(g.code, 7);
}

// Statuses: the low 16 bits of the implementation's answer count; a failure is passed on
// with its record, and a failed read hands the caller nothing.
TEST_F(LiteralBridges, ImplementationStatusByItsLow16Bits) {
    struct Case {
        int32_t answer;
        int16_t expected;
    } cases[] = {{0, 0}, {0x10000, 0}, {5, 5}, {-1, -1}, {0x10007, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        g_records.clear();
        g.answer = c.answer;
        char *out = nullptr;
        EXPECT_EQ(ZFLGetLiteralExAToWByProc(node, P(&wide_get_ex), nullptr, &out), c.expected);
        EXPECT_EQ(has(3523, 118), c.expected != 0);
        if (c.expected != 0) {
            EXPECT_EQ(out, nullptr);
        }
        cp_freeA(out);
    }
}

TEST_F(LiteralBridges, GetInfoAsksOnlyForTheOutsGiven) {
    char *type = nullptr, *literal = nullptr;
    ASSERT_EQ(ZFLGetInfoExAToWByProc(node, P(&wide_info_ex), &type, &literal, nullptr, nullptr, "UTF-8"), 0);
    EXPECT_EQ(std::string(type), "field");
    EXPECT_EQ(std::string(literal), kTextUtf8);
    cp_freeA(type);
    cp_freeA(literal);
    // A set that does not exist: -1 and nothing handed over.
    type = literal = nullptr;
    char *id = nullptr;
    EXPECT_EQ(ZFLGetInfoExAToWByProc(node, P(&wide_info_ex), &type, &literal, nullptr, &id, "no such set"), -1);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(literal, nullptr);
    EXPECT_EQ(id, nullptr);
    // A set the system does not know is the caller's argument, refused naming the function.
    EXPECT_TRUE(has(3602, 107));
}

TEST_F(LiteralBridges, SetLiteralsTakesEachLiteralsOwnCharacterSet) {
    const std::string latin = python_encode(u"\u00e9", "latin-1");
    const std::string e15 = python_encode(u"\u20ac", "iso-8859-15");
    const char *values[] = {latin.c_str(), e15.c_str(), "\xc3\xa9", nullptr};
    const char *sets[] = {nullptr, "ISO-8859-15", "UTF-8"};
    ASSERT_EQ(ZFLSetLiteralsExAToWByProc(node, P(&wide_set_literals), nullptr, 0, values, 4, sets, 3), 0);
    EXPECT_TRUE(g.charSetNull);
    EXPECT_EQ(g_wideList, (std::vector<std::u16string>{u"\u00e9", u"\u20ac", u"\u00e9", u"<null>"}));

    const TBWChar *wvalues[] = {u"\u00e9", u"\u20ac"};
    const TBWChar *wsets[] = {u"ISO-8859-1"};
    ASSERT_EQ(ZFLSetLiteralsExWToAByProc(node, P(&narrow_set_literals), nullptr, 0, wvalues, 2, wsets, 1), 0);
    EXPECT_EQ(g_narrowList, (std::vector<std::string>{"\xe9", "\xe2\x82\xac"})); // the second plainly
}

// Three literals and one character set: the second and third are read as the narrow
// default ("ISO-8859-1"), whatever the first's set was.
TEST_F(LiteralBridges, LiteralsBeyondTheCharacterSetsTakeTheDefault) {
    const std::string latin = python_encode(u"\u00e9\u00fc", "latin-1");
    const char *values[] = {"\xe2\x82\xac", latin.c_str(), latin.c_str()};
    const char *sets[] = {"UTF-8"};
    ASSERT_EQ(ZFLSetLiteralsExAToWByProc(node, P(&wide_set_literals), nullptr, 0, values, 3, sets, 1), 0);
    EXPECT_EQ(g_wideList, (std::vector<std::u16string>{u"\u20ac", u"\u00e9\u00fc", u"\u00e9\u00fc"}));
}

// A narrow caller that asks for no literal still has the implementation called, with no
// place for a literal.
TEST_F(LiteralBridges, ReadingWithoutAPlaceForTheLiteralStillCalls) {
    ASSERT_EQ(ZFLGetLiteralExAToWByProc(node, P(&wide_get_ex), "UTF-8", nullptr), 0);
    EXPECT_EQ(g.calls, 1);
    EXPECT_FALSE(g.outGiven);
    EXPECT_TRUE(g.charSetNull);
}

// Refusals: 107 and -1 with nothing called.
TEST_F(LiteralBridges, MissingArgumentsAreRefused) {
    const char *one[] = {"x"};
    struct Case {
        const char *what;
        int16_t got;
        int32_t location;
    } cases[] = {
        {"null node", ZFLGetLiteralExAToWByProc(nullptr, P(&wide_get_ex), nullptr, nullptr), 3523},
        {"null procedure", ZFLSetLiteralExWToAByProc(node, nullptr, nullptr, u"x"), 3526},
        {"values null with a count", ZFLSetLiteralsExAToWByProc(node, P(&wide_set_literals), nullptr, 0, nullptr, 2,
                                                                nullptr, 0),
         3604},
        {"sets null with a count", ZFLSetLiteralsExAToWByProc(node, P(&wide_set_literals), nullptr, 0, one, 1,
                                                              nullptr, 1),
         3604},
        {"by reference, null node", ZFLGetLiteralByRefAToW(nullptr, "r", 1, nullptr), 3176},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, -1);
        EXPECT_TRUE(has(c.location, 107));
    }
    EXPECT_EQ(g.calls, 0);
}

// The plain forms call the object's own level-2 slot; an empty slot is refused.
TEST_F(LiteralBridges, PlainFormsCallTheObjectsOwnSlot) {
    FakeObject o({{kSlotGetLiteralEx, P(&wide_get_ex)},
                  {kSlotSetLiteralEx, P(&wide_set_ex)},
                  {kSlotGetInfoEx, P(&wide_info_ex)},
                  {kSlotGetLiteralByRefEx, P(&wide_get_by_ref_ex)},
                  {kSlotSetLiteralByRefEx, P(&wide_set_by_ref_ex)},
                  {kSlotXfdlSetLiteralsEx, P(&wide_set_literals)}});
    char *out = nullptr;
    ASSERT_EQ(ZFLGetLiteralExAToW(o.obj(), "UTF-8", &out), 0);
    EXPECT_EQ(std::string(out), kTextUtf8);
    cp_freeA(out);
    EXPECT_EQ(ZFLSetLiteralExAToW(o.obj(), nullptr, "x"), 0);
    EXPECT_EQ(ZFLGetInfoExAToW(o.obj(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ZFLGetLiteralByRefExAToW(o.obj(), nullptr, "r", 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ZFLSetLiteralByRefExAToW(o.obj(), nullptr, "r", 1, nullptr, nullptr, "x"), 0);
    const char *values[] = {"a"};
    EXPECT_EQ(ZFLSetLiteralsExByObjectAToW(o.obj(), nullptr, 0, values, 1, nullptr, 0), 0);
    EXPECT_EQ(g.calls, 6);

    FakeObject empty({}, 10);
    EXPECT_EQ(ZFLGetLiteralExAToW(empty.obj(), nullptr, &out), -1);
    EXPECT_TRUE(has(3523, 107));
    EXPECT_EQ(g.calls, 6);
}

} // namespace
