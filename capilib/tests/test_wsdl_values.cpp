// Values through the web-service functions, against independent answers: texts and text
// lists converted as Python's codecs convert them, characters that stand alone in both
// kinds (and the refusal of one that does not), the typed part writers and readers of a
// WSIF message byte for byte against Python's struct.pack, a text list out without its
// count, and a text out left null by its caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "WSDLOperation.h"
#include "WSIFMessage.h"
#include "fake_frame.h"
#include "python_codecs.h"

namespace {

using namespace frametest;

constexpr uint32_t kVersion = 0x01000300u;

struct Object : FakeObject<2, 40> {
    explicit Object(uint16_t flags = 0) : FakeObject(2, kVersion, flags) {}
};

// What the implementations saw and give back.
int g_calls = 0;
std::string g_narrow;
std::u16string g_wide;
std::vector<std::string> g_list;
std::string g_bytes; // the raw bytes of a number handed in
std::u16string g_answerW;
char16_t g_charW = 0;
char g_charA = 0;
bool g_nullOut = false;

class WsdlValues : public FrameTest {
protected:
    WsdlValues() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        g_calls = 0;
    }
};

std::string utf16_hex(const std::u16string &w) { return pycodecs::hex(w.data(), w.size() * sizeof(char16_t)); }

// Python's struct.pack of one value, as hex.
std::string py_pack(const std::string &format, const std::string &value) {
    std::string cmd = "python3 -c \"import struct, sys; sys.stdout.write(struct.pack('" + format + "', " + value +
                      ").hex())\"";
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "python3 could not be run";
        return {};
    }
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) ADD_FAILURE() << "python3 failed: " << cmd;
    return out;
}

int32_t setNameW(VQSObject, const char16_t *name) {
    ++g_calls;
    g_wide = name ? name : u"<null>";
    return 0;
}
int32_t setNameA(VQSObject, const char *name) {
    ++g_calls;
    g_narrow = name ? name : "<null>";
    return 0;
}
int32_t getNameW(VQSObject, char16_t **name) {
    ++g_calls;
    g_nullOut = !name;
    if (!name) return 0;
    *name = cp_mallocW(static_cast<int32_t>(g_answerW.size() + 1));
    std::memcpy(*name, g_answerW.c_str(), (g_answerW.size() + 1) * sizeof(char16_t));
    return 0;
}

// Texts in and out against Python's codecs: a narrow text reaches a wide implementation
// as the UTF-16 that Python makes of its UTF-8, a wide implementation's text reaches a
// narrow caller as Python's UTF-8 of it, and a wide text reaches a narrow implementation
// as UTF-8. An empty text stays an empty (allocated) text; a byte that starts no UTF-8
// sequence becomes U+FFFD, as Python's "replace" handler makes it.
TEST_F(WsdlValues, TextsConvertAsPythonsCodecsDo) {
    struct Case {
        const char *name;
        std::string utf8;
    } cases[] = {
        {"Zürich", "Z\xC3\xBCrich"},
        {"a surrogate pair", "clef \xF0\x9D\x84\x9E"},
        {"empty", ""},
        {"a lone byte", "\xE9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const std::string wideHex = pycodecs::recode_hex(pycodecs::hex(c.utf8), "utf-8", "utf-16-le", "replace");
        Object wide(VQS_OBJ_ALL_WIDE);
        wide.fill(1, 1, setNameW);
        wide.fill(1, 0, getNameW);
        ASSERT_EQ(WSIFMessage_SetName(wide.get(), c.utf8.c_str()), 0);
        EXPECT_EQ(utf16_hex(g_wide), wideHex);
        g_answerW = pycodecs::utf16le(wideHex);
        char *back = nullptr;
        ASSERT_EQ(WSIFMessage_GetName(wide.get(), &back), 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(pycodecs::hex(std::string(back)), pycodecs::recode_hex(wideHex, "utf-16-le", "utf-8"));
        cp_freeA(back);
        Object narrow;
        narrow.fill(1, 1, setNameA);
        ASSERT_EQ(WSIFMessage_SetNameW(narrow.get(), g_answerW.c_str()), 0);
        EXPECT_EQ(pycodecs::hex(g_narrow), pycodecs::recode_hex(wideHex, "utf-16-le", "utf-8"));
        EXPECT_TRUE(g_records.empty());
    }
}

int32_t orderingInW(VQSObject, const char16_t *const *names, int32_t n) {
    ++g_calls;
    g_list.clear();
    if (!names) g_list.push_back("<no list>");
    for (int32_t i = 0; names && i < n; ++i) {
        if (!names[i]) {
            g_list.push_back("<null>");
            continue;
        }
        std::u16string w = names[i];
        g_list.push_back(utf16_hex(w));
    }
    return 0;
}
int32_t orderingOutW(VQSObject, char16_t ***names, int32_t *n) {
    ++g_calls;
    auto **l = static_cast<char16_t **>(zt_malloc(3 * sizeof(char16_t *)));
    l[0] = cp_mallocW(2);
    l[0][0] = u'a', l[0][1] = 0;
    l[1] = nullptr;
    l[2] = cp_mallocW(3);
    l[2][0] = 0xD834, l[2][1] = 0xDD1E, l[2][2] = 0; // U+1D11E
    *names = l;
    *n = 3;
    return 0;
}

// Text lists: every entry converts as Python's codecs say, a null entry stays null in both
// directions, and an empty list reaches the implementation as an empty one.
TEST_F(WsdlValues, TextListsKeepTheirNullEntries) {
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(1, 11, orderingInW);
    wide.fill(1, 12, orderingOutW);
    const char *names[] = {"Z\xC3\xBCrich", nullptr, ""};
    ASSERT_EQ(WSDLOperation_SetParameterOrdering(wide.get(), names, 3), 0);
    EXPECT_EQ(g_list, (std::vector<std::string>{
                          pycodecs::recode_hex(pycodecs::hex(std::string(names[0])), "utf-8", "utf-16-le"), "<null>", ""}));
    ASSERT_EQ(WSDLOperation_SetParameterOrdering(wide.get(), names, 0), 0);
    EXPECT_TRUE(g_list.empty());
    char **out = nullptr;
    int32_t n = 0;
    ASSERT_EQ(WSDLOperation_GetParameterOrdering(wide.get(), &out, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(out[0], "a");
    EXPECT_EQ(out[1], nullptr);
    EXPECT_EQ(pycodecs::hex(std::string(out[2])), pycodecs::recode_hex("34d81edd", "utf-16-le", "utf-8"));
    cp_freelistA(&out, n);
    EXPECT_TRUE(g_records.empty());
}

// A text list out asked for without its count address is refused before the call (its
// conversion would read the count through a null pointer, and the caller could never
// free the list); a text out that the caller leaves null reaches a converting
// implementation as null, as it does a direct one, and the call succeeds.
TEST_F(WsdlValues, NullCountsAndNullTextOuts) {
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(1, 12, orderingOutW);
    wide.fill(1, 0, getNameW);
    char **out = nullptr;
    char16_t **outW = nullptr;
    g_calls = 0;
    EXPECT_EQ(WSDLOperation_GetParameterOrdering(wide.get(), &out, nullptr), -1);
    EXPECT_EQ(WSDLOperation_GetParameterOrderingW(wide.get(), &outW, nullptr), -1);
    EXPECT_EQ(WSDLOperation_GetParameterOrderingByProc(wide.get(), VQSProc(orderingOutW), -1, 0, &out, nullptr), -1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 125847, 107, ""}, {8, 0, 125847, 107, ""}, {8, 0, 125847, 107, ""}}));
    g_records.clear();
    g_answerW = u"name";
    EXPECT_EQ(WSIFMessage_GetName(wide.get(), nullptr), 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_TRUE(g_nullOut);
    EXPECT_TRUE(g_records.empty());
}

int32_t setCharW(VQSObject, const char16_t *, char16_t c) {
    ++g_calls;
    g_charW = c;
    return 0;
}
int32_t getCharW(VQSObject, const char16_t *, char16_t *c) {
    ++g_calls;
    *c = g_charW;
    return 0;
}
int32_t getCharA(VQSObject, const char *, char *c) {
    ++g_calls;
    *c = g_charA;
    return 0;
}

// Characters: 'A' stands alone in both kinds and converts; 'é' needs two UTF-8 units, so a
// narrow caller can neither pass it nor receive it: the converter's record and 118, the
// implementation not called (or its character not delivered). A narrow caller's character
// out is one byte, in the by-procedure form too; a wide caller's is two.
TEST_F(WsdlValues, CharactersThatStandAloneConvert) {
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(1, 23, setCharW);
    wide.fill(1, 11, getCharW);
    ASSERT_EQ(WSIFMessage_SetCharPart(wide.get(), "c", 'A'), 0);
    EXPECT_EQ(g_charW, u'A');
    EXPECT_EQ(WSIFMessage_SetCharPart(wide.get(), "c", static_cast<char>(0xE9)), -1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 1677, 1678, ""}, {32, -1, 127780, 118, ""}}));
    g_records.clear();
    char got[2] = {'#', '#'};
    g_charW = u'A';
    ASSERT_EQ(WSIFMessage_GetCharPart(wide.get(), "c", got), 0);
    EXPECT_EQ(got[0], 'A');
    EXPECT_EQ(got[1], '#');
    g_charW = u'\u00E9';
    got[0] = '#';
    EXPECT_EQ(WSIFMessage_GetCharPart(wide.get(), "c", got), -1);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], '#');
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 1679, 1680, ""}, {32, -1, 127744, 118, ""}}));
    g_records.clear();
    // By procedure: a narrow caller of a wide procedure owns one byte, a wide caller two.
    g_charW = u'A';
    got[0] = got[1] = '#';
    ASSERT_EQ(WSIFMessage_GetCharPartByProc(wide.get(), VQSProc(getCharW), -1, 0, "c", got), 0);
    EXPECT_EQ(got[0], 'A');
    EXPECT_EQ(got[1], '#');
    char16_t gotW[2] = {u'#', u'#'};
    g_charA = 'B';
    ASSERT_EQ(WSIFMessage_GetCharPartByProc(wide.get(), VQSProc(getCharA), 0, -1,
                                             reinterpret_cast<const char *>(u"c"), reinterpret_cast<char *>(gotW)),
              0);
    EXPECT_EQ(gotW[0], u'B');
    EXPECT_EQ(gotW[1], u'#');
    EXPECT_TRUE(g_records.empty());
}

// The writers hand the implementation the caller's value as it is: the bytes it receives
// are those of Python's struct.pack (little-endian) of the same value, a float not
// widened to a double and 2^32 whole through the 64-bit writer of unsigned longs.
template <class T> int32_t keepBytes(VQSObject, const char *, T v) {
    ++g_calls;
    g_bytes = pycodecs::hex(&v, sizeof v);
    return 0;
}

TEST_F(WsdlValues, WritersPassValuesBitExact) {
    Object o;
    o.fill(1, 24, keepBytes<int16_t>);
    o.fill(1, 27, keepBytes<int32_t>);
    o.fill(1, 29, keepBytes<int64_t>);
    o.fill(1, 30, keepBytes<int64_t>);
    o.fill(1, 31, keepBytes<float>);
    o.fill(1, 32, keepBytes<double>);
    o.fill(1, 33, keepBytes<int32_t>);
    struct Case {
        const char *name;
        std::function<int32_t()> write;
        const char *format, *value;
    } cases[] = {
        {"float 0.1", [&] { return WSIFMessage_SetFloatPart(o.get(), "p", 0.1f); }, "<f", "0.1"},
        {"double 0.1", [&] { return WSIFMessage_SetDoublePart(o.get(), "p", 0.1); }, "<d", "0.1"},
        {"unsigned long 2^32", [&] { return WSIFMessage_SetUnsignedLongPart(o.get(), "p", 4294967296LL); }, "<q",
         "4294967296"},
        {"long long -2", [&] { return WSIFMessage_SetLongLongPart(o.get(), "p", -2); }, "<q", "-2"},
        {"byte -2 as a short", [&] { return WSIFMessage_SetBytePart(o.get(), "p", -2); }, "<h", "-2"},
        {"unsigned short 65535 as a long", [&] { return WSIFMessage_SetUnsignedShortPart(o.get(), "p", 65535); },
         "<i", "65535"},
        {"boolean true", [&] { return WSIFMessage_SetBooleanPart(o.get(), "p", 0); }, "<i", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_bytes.clear();
        ASSERT_EQ(c.write(), 0);
        EXPECT_EQ(g_bytes, py_pack(c.format, c.value));
    }
    EXPECT_TRUE(g_records.empty());
}

int32_t readLongLong(VQSObject, const char *, int64_t *v) {
    *v = -4294967297LL;
    return 0;
}
int32_t readDouble(VQSObject, const char *, double *v) {
    *v = 0.1;
    return 0;
}

// An 8-byte reader writes its eight bytes, Python's packing of the value, and nothing
// beside them.
TEST_F(WsdlValues, EightByteReadersKeepTheirNeighbours) {
    Object o;
    o.fill(1, 18, readLongLong);
    o.fill(1, 21, readDouble);
    struct {
        uint32_t before;
        int64_t value;
        uint32_t after;
    } q{0xAAAAAAAAu, 7, 0x55555555u};
    ASSERT_EQ(WSIFMessage_GetLongLongPart(o.get(), "p", &q.value), 0);
    EXPECT_EQ(pycodecs::hex(&q.value, 8), py_pack("<q", "-4294967297"));
    EXPECT_EQ(q.before, 0xAAAAAAAAu);
    EXPECT_EQ(q.after, 0x55555555u);
    struct {
        uint32_t before;
        double value;
        uint32_t after;
    } d{0xAAAAAAAAu, 7, 0x55555555u};
    ASSERT_EQ(WSIFMessage_GetDoublePart(o.get(), "p", &d.value), 0);
    EXPECT_EQ(pycodecs::hex(&d.value, 8), py_pack("<d", "0.1"));
    EXPECT_EQ(d.before, 0xAAAAAAAAu);
    EXPECT_EQ(d.after, 0x55555555u);
}

} // namespace
