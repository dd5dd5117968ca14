// Literals of form nodes: text set and read back unchanged (computes dropped), the kept
// strings of the legacy getter, and binary literals under every content encoding checked
// against Python's base64 and gzip in 5.x and 6.x forms; plain-text binary literals that
// would be cut or mangled are refused, and a write that finds no node is a failure.
#include "literals_fixture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_functions.h"

using namespace nctest;

namespace {

struct Element {
    VQSObject p = nullptr;
    explicit Element(VQSObject e) : p(e) {}
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
    ~Element() {
        if (p) VQSObject_ReleaseRef(p);
    }
};

std::string bytes_of(const uint8_t *data, int32_t count) {
    return data ? std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(count)) : std::string();
}

// Equal bytes, or where they part (long data is not printed whole).
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were expected; they part at byte " << i;
}

// A buffer of the library's heap holding `bytes`, as ZFLSetBinMemLiteralByRef takes it.
uint8_t *heap_copy(const std::string &bytes) {
    auto *p = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(bytes.size()) + 1));
    if (p && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

TEST(NodeCompatLiterals, TextComesBackUnchangedAndASetLiteralDropsTheCompute) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject days = node_at(form, u"PAGE1.DAYS.value");
    ASSERT_NE(days, nullptr);
    const std::u16string values[] = {u"plain", u"a < b && c > d", u"ends ]]> here", u"caf\u00e9 \u4e2d",
                                     u"emoji \U0001F600", u""};
    for (const std::u16string &v : values) {
        SCOPED_TRACE(narrow(v.c_str()));
        ASSERT_EQ(ZFLSetLiteralExW(days, nullptr, v.c_str()), 0);
        TBWChar *back = nullptr;
        ASSERT_EQ(ZFLGetLiteralExW(days, nullptr, &back), 0);
        EXPECT_EQ(std::u16string(back ? back : u""), v);
        cp_freeW(back);
    }
    Element value(element_at(form, u"PAGE1.DAYS.value"));
    EXPECT_EQ(xfdl_attribute(value.p, u"compute"), "") << "a literal set by hand replaces the compute";

    // A character set is not taken by this class.
    clear_errors();
    TBWChar *literal = nullptr;
    EXPECT_EQ(ZFLGetLiteralExW(days, u"ISO-8859-1", &literal), -1);
    EXPECT_EQ(literal, nullptr);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
}

TEST(NodeCompatLiterals, TheKeptLiteralIsTheSamePointerUntilTheValueChanges) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME.value");
    ASSERT_NE(name, nullptr);
    TBWChar *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(name, &first), 0);
    ASSERT_EQ(ZFLGetLiteralW(name, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(narrow(first), "Ada");
    ASSERT_EQ(ZFLSetLiteralW(name, u"Grace"), 0);
    ASSERT_EQ(ZFLGetLiteralW(name, &third), 0);
    EXPECT_EQ(narrow(third), "Grace");
}

// A batch whose literal or character-set list is shorter than its node list is refused
// before anything is read past the lists' ends; a full batch sets every literal.
TEST(NodeCompatLiterals, LiteralBatchesRefuseShortLists) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    const VQSObject nodes[] = {node_at(form, u"PAGE1.NAME.value"), node_at(form, u"PAGE1.DAYS.value")};
    ASSERT_TRUE(nodes[0] && nodes[1]);
    const TBWChar *one[] = {u"only"};
    const TBWChar *two[] = {u"Grace", u"4"};
    const TBWChar *noSets[] = {nullptr};
    clear_errors();
    EXPECT_EQ(ZFLSetLiteralsW(nodes, 2, one, 1), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
    EXPECT_EQ(ZFLSetLiteralsExW(nodes, 2, two, 2, noSets, 1), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
    TBWChar *literal = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(nodes[0], &literal), 0);
    EXPECT_EQ(narrow(literal), "Ada") << "a refused batch sets nothing";
    ASSERT_EQ(ZFLSetLiteralsW(nodes, 2, two, 2), 0);
    ASSERT_EQ(ZFLGetLiteralW(nodes[1], &literal), 0);
    EXPECT_EQ(narrow(literal), "4");
}

// Plain-text binary literals must come back byte for byte: a zero byte would cut them and
// bytes that are not UTF-8 would be replaced, so such data is refused and nothing changes.
TEST(NodeCompatLiterals, PlainTextLiteralsRefuseBytesTheyCannotCarry) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME.value");
    ASSERT_NE(name, nullptr);
    const std::string refused[] = {std::string("ab\0cd", 5), "\xff\xfe", "caf\xe9", "\xed\xa0\x80", "bell\x07"};
    for (const std::string &bytes : refused) {
        SCOPED_TRACE(pycodecs::hex(bytes));
        clear_errors();
        EXPECT_EQ(ZFLSetLiteralWithEncoding(name, 0, reinterpret_cast<const uint8_t *>(bytes.data()),
                                            static_cast<int32_t>(bytes.size())),
                  -1);
        // Refused as an argument is, naming the function and the bytes.
        EXPECT_NE(find_error(thread_errors(), 107), nullptr);
        Element value(element_at(form, u"PAGE1.NAME.value"));
        EXPECT_EQ(value_of(value.p), "Ada");
    }
    clear_errors();
    // Text (with a terminating zero that the count includes) is taken.
    const char text[] = "caf\xc3\xa9\t\xef\xbf\xbd";
    ASSERT_EQ(ZFLSetLiteralWithEncoding(name, 0, reinterpret_cast<const uint8_t *>(text), sizeof text), 0);
    Element value(element_at(form, u"PAGE1.NAME.value"));
    EXPECT_EQ(value_of(value.p), std::string(text));
    EXPECT_EQ(xfdl_attribute(value.p, u"encoding"), "xml");
}

// ---- binary literals (reach the dereferencing and attribute methods) ----

struct VersionCase {
    const char *version;
    const char *chosen;  // the encoding a new enclosure gets
};

void PrintTo(const VersionCase &c, std::ostream *os) { *os << "XFDL " << c.version; }

class NodeCompatBinaryLiterals : public ::testing::TestWithParam<VersionCase> {};

// Bytes stored in an option without "encoding" get the version's encoding; the literal is
// what Python decodes to the same bytes, and the node gives the bytes back.
TEST_P(NodeCompatBinaryLiterals, StoredBytesDecodeInPythonAndComeBack) {
    const VersionCase c = GetParam();
    Form form;
    ASSERT_TRUE(read_form(literal_form(c.version), form));
    VQSObject mimedata = node_at(form, u"PAGE1.DATA1.mimedata");
    ASSERT_NE(mimedata, nullptr);
    ASSERT_FALSE(other_areas_missing(mimedata)) << "the attribute and reference methods are not joined";
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7) % 256);
    ASSERT_EQ(ZFLSetBinMemLiteralByRefW(mimedata, nullptr, 0, heap_copy(bytes), static_cast<int32_t>(bytes.size())),
              0);
    Element element(element_at(form, u"PAGE1.DATA1.mimedata"));
    EXPECT_EQ(xfdl_attribute(element.p, u"encoding"), c.chosen);
    EXPECT_TRUE(same_bytes(py_decode(c.chosen, value_of(element.p)), bytes));

    uint8_t *back = nullptr, *again = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZFLGetBinMemLiteralByRefW(mimedata, nullptr, 0, &back, &count), 0);
    EXPECT_TRUE(same_bytes(bytes_of(back, count), bytes));
    ASSERT_EQ(ZFLGetBinMemLiteralByRefW(mimedata, nullptr, 0, &again, &count), 0);
    EXPECT_EQ(again, back) << "unchanged data gives the kept buffer";
}

INSTANTIATE_TEST_SUITE_P(Versions, NodeCompatBinaryLiterals,
                         ::testing::Values(VersionCase{"6.5", "base64-gzip"}, VersionCase{"6.0", "base64-gzip"},
                                           VersionCase{"5.2", "base64"}, VersionCase{"5.0", "base64"}),
                         [](const ::testing::TestParamInfo<VersionCase> &info) {
                             std::string name = std::string("XFDL") + info.param.version;
                             name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                             return name;
                         });

// Every encoding both ways: bytes stored under a given "encoding" decode in Python, and a
// text Python encoded decodes in the node.
TEST(NodeCompatLiterals, EveryEncodingAgreesWithPython) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject mimedata = node_at(form, u"PAGE1.DATA1.mimedata");
    ASSERT_NE(mimedata, nullptr);
    ASSERT_FALSE(other_areas_missing(mimedata)) << "the attribute and reference methods are not joined";
    const std::string binary = std::string("\x00\x01\xfe\xff", 4) + std::string(70000, 'z') + "tail";
    struct Case {
        const char16_t *encoding;
        std::string bytes;
        bool fromPython;  // the text Python makes decodes to the bytes
    } cases[] = {
        {u"xml", "text \xc3\xa9 <&> ]]>", true},
        {u"base64", binary, true},
        {u"base64-gzip", binary, true},
        {u"asc-gzip", binary, false},
        {u"base64", "", true},
    };
    for (const Case &c : cases) {
        const std::string encoding = narrow(c.encoding);
        SCOPED_TRACE(encoding + " of " + std::to_string(c.bytes.size()) + " bytes");
        ASSERT_EQ(ZFLSetXFDLAttributeW(mimedata, u"encoding", c.encoding), 0);
        ASSERT_EQ(ZFLSetBinMemLiteralByRefW(mimedata, nullptr, 0, heap_copy(c.bytes),
                                            static_cast<int32_t>(c.bytes.size())),
                  0);
        Element element(element_at(form, u"PAGE1.DATA1.mimedata"));
        EXPECT_TRUE(same_bytes(py_decode(encoding, value_of(element.p)), c.bytes));
        if (!c.fromPython) continue;
        const std::string text = py_encode(encoding, c.bytes);
        ASSERT_EQ(Element_SetXFDLValue(element.p, text.c_str()), 0);
        uint8_t *back = nullptr;
        int32_t count = -1;
        ASSERT_EQ(ZFLGetBinMemLiteralByRefW(mimedata, nullptr, 0, &back, &count), 0);
        EXPECT_TRUE(same_bytes(bytes_of(back, count), c.bytes));
    }

    // Plain text refuses bytes it cannot carry; the literal stays as it was.
    ASSERT_EQ(ZFLSetXFDLAttributeW(mimedata, u"encoding", u"xml"), 0);
    Element element(element_at(form, u"PAGE1.DATA1.mimedata"));
    const std::string before = value_of(element.p);
    clear_errors();
    uint8_t *withZero = heap_copy(std::string("a\0b", 3));
    EXPECT_EQ(ZFLSetBinMemLiteralByRefW(mimedata, nullptr, 0, withZero, 3), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    EXPECT_EQ(value_of(element.p), before);
    zt_free(withZero);  // a refused buffer stays the caller's
    clear_errors();
}

// A write by reference that finds and creates nothing fails (here the reference itself is
// invalid, 12308) and leaves the buffer with the caller: it is freed here once, and a
// second free would show under the sanitizer. A read that finds nothing is no failure.
TEST(NodeCompatLiterals, ABinaryWriteThatFindsNoNodeFails) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    ASSERT_FALSE(other_areas_missing(form.node)) << "the attribute and reference methods are not joined";
    VQSObject page = node_at(form, u"PAGE1"), item = node_at(form, u"PAGE1.DATA1");
    ASSERT_TRUE(page && item);
    uint8_t *bytes = heap_copy("abc");
    clear_errors();
    EXPECT_EQ(ZFLSetBinMemLiteralByRefW(page, u"mimedata", 0, bytes, 3), -1);
    // An option name from a page, outside any item, is an invalid reference.
    EXPECT_NE(find_error(thread_errors(), 12308), nullptr);
    zt_free(bytes);
    clear_errors();
    TBWChar *literal = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(ZFLGetLiteralByRefW(item, u"missing", 0, &literal), 0);
    EXPECT_EQ(literal, nullptr);
    uint8_t *none = reinterpret_cast<uint8_t *>(1);
    int32_t count = 7;
    EXPECT_EQ(ZFLGetBinMemLiteralByRefW(item, u"missing", 0, &none, &count), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(thread_errors().empty());
}

TEST(NodeCompatLiterals, LiteralWithEncodingGivesTheTextOrItsBase64) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME.value");
    ASSERT_NE(name, nullptr);
    ASSERT_FALSE(other_areas_missing(name)) << "the attribute and reference methods are not joined";
    ASSERT_EQ(ZFLSetLiteralW(name, u"na\u00efve"), 0);
    uint8_t *bytes = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZFLGetLiteralWithEncoding(name, 0, &bytes, &count), 0);
    EXPECT_EQ(bytes_of(bytes, count), "na\xc3\xafve");
    EXPECT_EQ(bytes[count], 0) << "a zero byte follows the bytes";
    ASSERT_EQ(ZFLGetLiteralWithEncoding(name, 1, &bytes, &count), 0);
    std::string b64 = bytes_of(bytes, count);
    b64.erase(std::remove_if(b64.begin(), b64.end(), [](char ch) { return ch == '\r' || ch == '\n'; }), b64.end());
    EXPECT_EQ(b64, py_encode("base64", "na\xc3\xafve"));
}

TEST(NodeCompatLiterals, LiteralWithEncodingFixesTheEncodingOfMimedataByVersion) {
    struct Case {
        const char *version;
        int16_t mode;
        const char *expected;
    } cases[] = {{"6.5", 0, "base64-gzip"}, {"6.5", 1, "base64-gzip"}, {"5.0", 0, "base64"}, {"5.0", 1, "base64"},
                 {"5.0", 2, "xml"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " mode " + std::to_string(c.mode));
        Form form;
        ASSERT_TRUE(read_form(literal_form(c.version), form));
        VQSObject mimedata = node_at(form, u"PAGE1.DATA1.mimedata");
        VQSObject value = node_at(form, u"PAGE1.NAME.value");
        ASSERT_TRUE(mimedata && value);
        ASSERT_FALSE(other_areas_missing(value)) << "the reference-code method is not joined";
        const char text[] = "QUJD";
        ASSERT_EQ(ZFLSetLiteralWithEncoding(mimedata, c.mode, reinterpret_cast<const uint8_t *>(text), 4), 0);
        Element element(element_at(form, u"PAGE1.DATA1.mimedata"));
        EXPECT_EQ(xfdl_attribute(element.p, u"encoding"), c.expected);
        EXPECT_EQ(value_of(element.p), "QUJD") << "the text is stored as given";
        ASSERT_EQ(ZFLSetLiteralWithEncoding(value, c.mode, reinterpret_cast<const uint8_t *>(text), 4), 0);
        Element other(element_at(form, u"PAGE1.NAME.value"));
        EXPECT_EQ(xfdl_attribute(other.p, u"encoding"), "xml");
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
