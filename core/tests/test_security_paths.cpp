// Distinguished names and their data paths, the tables of paths each kind of
// security object answers, and the data-path filters (expressions, AND, OR,
// NOT, Filter).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DSOMFilter.h"
#include "DataPathFilter.h"
#include "DistinguishedName.h"
#include "media_fixture.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "security/paths.h"
#include "tamberly/cp_string.h"

namespace {

using mediatest::g_records;
using mediatest::has_record;
namespace core = tb::core;
namespace sec = tb::core::security;

struct Obj {
    VQSObject o = nullptr;
    explicit Obj(VQSObject object = nullptr) : o(object) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
};

VQSObject make(const char16_t *cls) { return core::VQSObject_AllocateObjectImpl(cls, 0x01000300u, 0, 0); }

std::u16string take(TBWChar *s) {
    std::u16string out = s ? s : u"<none>";
    cp_freeW(s);
    return out;
}

std::string narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

class SecurityPaths : public mediatest::MediaTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MediaTest::SetUp());
        g_records.clear();
    }
    // A name with the common names A and B, the organisational unit U and the
    // whole name in both forms.
    VQSObject sample_name() {
        VQSObject n = make(sec::kDistinguishedNameClass);
        EXPECT_NE(n, nullptr);
        EXPECT_EQ(DistinguishedName_SetW(n, 2, 0, u"A"), 0);
        EXPECT_EQ(DistinguishedName_SetW(n, 2, 1, u"B"), 0);
        EXPECT_EQ(DistinguishedName_SetW(n, 6, 0, u"U"), 0);
        EXPECT_EQ(DistinguishedName_SetW(n, 0, 0, u"CN=A"), 0);
        EXPECT_EQ(DistinguishedName_SetW(n, 0, 1, u"CN=B"), 0);
        EXPECT_EQ(DistinguishedName_SetW(n, 1, 0, u"A"), 0);
        EXPECT_EQ(DistinguishedName_SetW(n, 1, 1, u"B"), 0);
        return n;
    }
};

TEST_F(SecurityPaths, NamePartsAreSetAndReadByCodeAndIndex) {
    Obj n(make(sec::kDistinguishedNameClass));
    ASSERT_NE(n.o, nullptr);
    ASSERT_EQ(DistinguishedName_SetW(n.o, 4, 2, u"third"),
              0); // grows the list with empty entries
    ASSERT_EQ(DistinguishedName_SetW(n.o, 10, 0, u"ignored"), 0);
    ASSERT_EQ(DistinguishedName_SetW(n.o, 5, 0, u"gone"), 0);
    ASSERT_EQ(DistinguishedName_SetW(n.o, 5, 0, nullptr),
              0); // NULL empties the entry
    struct Case {
        uint32_t code;
        int32_t index;
        const char *expected;
    } cases[] = {
        {4, 2, "third"},  {4, 0, "<none>"},  {4, 3, "<none>"}, {4, -1, "<none>"},
        {5, 0, "<none>"}, {10, 0, "<none>"}, {2, 0, "<none>"}, {0xFFFFFFFFu, 0, "<none>"},
    };
    for (const Case &c : cases) {
        TBWChar *text = nullptr;
        EXPECT_EQ(DistinguishedName_GetW(n.o, c.code, c.index, &text), 0) << c.code << "/" << c.index;
        EXPECT_EQ(narrow(take(text)), c.expected) << c.code << "/" << c.index;
    }
    // Negative or huge indexes are refused and change nothing.
    for (int32_t index : {-1, 1 << 30, INT32_MAX}) {
        g_records.clear();
        EXPECT_EQ(DistinguishedName_SetW(n.o, 2, index, u"x"), -1) << index;
        EXPECT_TRUE(has_record(104863, 107)) << index;
    }
    TBWChar *text = nullptr;
    EXPECT_EQ(DistinguishedName_GetW(n.o, 2, 0, nullptr), -1);
    EXPECT_EQ(DistinguishedName_GetW(n.o, 2, 0, &text), 0);
    EXPECT_EQ(text, nullptr);
}

TEST_F(SecurityPaths, NameDataPaths) {
    Obj n(sample_name());
    struct Case {
        const char16_t *path;
        int32_t valueOnly;
        const char *expected;
    } cases[] = {
        {u"CN", 0, "CN=A, CN=B"},
        {u"CN", -1, "A, B"},
        {u" C N ", -1, "A, B"},
        {u"\tCN\r\n", 0, "CN=A, CN=B"},
        {u"CN: 1", 0, "CN=B"},
        {u"CN:1", -1, "B"},
        {u"CN: 0", -1, "A"},
        {u"CN: 2", -1, "<none>"},
        {u"CN: x", -1, "<none>"},
        {u"CN: -1", -1, "<none>"},
        {u"CN: 99999999999", -1, "<none>"},
        {u"OU", 0, "OU=U"},
        {u"E", 0, "<none>"},
        {u"cn", -1, "<none>"},
        {u"All", 0, "CN=A, CN=B"},
        {u"All", -1, "A, B"},
        {u"All: 0", -1, "<none>"},
        {u"Other", -1, "<none>"},
        {u"", -1, "<none>"},
    };
    for (const Case &c : cases) {
        TBWChar *answer = nullptr;
        int32_t flag = 0;
        EXPECT_EQ(DistinguishedName_GetDataByPathW(n.o, c.path, c.valueOnly, &flag, &answer), 0);
        EXPECT_EQ(narrow(take(answer)), c.expected) << narrow(c.path) << " " << c.valueOnly;
        EXPECT_EQ(flag, -1);
    }
    g_records.clear();
    EXPECT_EQ(DistinguishedName_GetDataByPathW(n.o, u"CN", -1, nullptr, nullptr), -1);
    // Refused by the C function before the name is read (the required arguments' table
    // reads its text).
    EXPECT_FALSE(has_record(477, 107));
}

// The "All" part holds the name as engines list it; joined with ", " it reads
// as OpenSSL's one-line form with "sep_comma_plus_space" (forward order). The
// parts of a certificate made by openssl, read from its multi-line form, fill
// the name as an engine would.
TEST_F(SecurityPaths, WholeNameJoinsAsOpensslPrintsIt) {
    const std::string dir = ::testing::TempDir();
    const std::string key = dir + "/sec_paths_key.pem", cert = dir + "/sec_paths_cert.pem";
    const std::string subj = "/CN=Anna "
                             "Muster/CN=Zweiter/OU=Einheit/OU=R\xC3\xA4ume/"
                             "O=Firma/C=CH/L=Z\xC3\xBCrich/ST=ZH";
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -utf8 -keyout '" + key + "' -out '" +
                          cert + "' -subj '" + subj + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto run = [&](const std::string &opts) {
        std::string cmd = "openssl x509 -in '" + cert + "' -noout -subject -nameopt " + opts;
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        return out;
    };
    std::string lines = run("sep_multiline,sname,utf8,-esc_msb");
    std::string oneLine = run("sep_comma_plus_space,sname,utf8,-esc_msb");
    std::remove(key.c_str());
    std::remove(cert.c_str());
    ASSERT_EQ(oneLine.rfind("subject=", 0), 0u);
    oneLine = oneLine.substr(8);
    while (!oneLine.empty() && (oneLine.back() == '\n' || oneLine.back() == ' ')) oneLine.pop_back();

    Obj n(make(sec::kDistinguishedNameClass));
    std::vector<int32_t> counts(10, 0);
    const std::vector<std::string> keywords = {"", "", "CN", "E", "T", "O", "OU", "C", "L", "ST"};
    size_t pos = 0;
    int32_t whole = 0;
    while ((pos = lines.find('\n', pos)) != std::string::npos) {
        size_t end = lines.find('\n', pos + 1);
        std::string line = lines.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        pos = pos + 1;
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        line = line.substr(start);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        std::u16string wideValue = tb::platform::utf8_to_utf16(value);
        std::u16string wideLine = tb::platform::utf8_to_utf16(line);
        ASSERT_EQ(DistinguishedName_SetW(n.o, 0, whole, wideLine.c_str()), 0);
        ASSERT_EQ(DistinguishedName_SetW(n.o, 1, whole++, wideValue.c_str()), 0);
        for (uint32_t code = 2; code < 10; ++code)
            if (keywords[code] == name) {
                ASSERT_EQ(DistinguishedName_SetW(n.o, code, counts[code]++, wideValue.c_str()), 0);
            }
    }
    ASSERT_EQ(whole, 8);
    TBWChar *answer = nullptr;
    ASSERT_EQ(DistinguishedName_GetDataByPathW(n.o, u"All", 0, nullptr, &answer), 0);
    EXPECT_EQ(tb::platform::utf16_to_utf8(take(answer)), oneLine);
    ASSERT_EQ(DistinguishedName_GetDataByPathW(n.o, u"CN", -1, nullptr, &answer), 0);
    EXPECT_EQ(tb::platform::utf16_to_utf8(take(answer)), "Anna Muster, Zweiter");
    ASSERT_EQ(DistinguishedName_GetDataByPathW(n.o, u"OU: 1", 0, nullptr, &answer), 0);
    EXPECT_EQ(tb::platform::utf16_to_utf8(take(answer)), "OU=R\xC3\xA4ume");
    ASSERT_EQ(DistinguishedName_GetDataByPathW(n.o, u"L", -1, nullptr, &answer), 0);
    EXPECT_EQ(tb::platform::utf16_to_utf8(take(answer)), "Z\xC3\xBCrich");
}

TEST_F(SecurityPaths, PathTablesByKindAndMask) {
    struct Case {
        int32_t kind;
        uint32_t mask;
        int32_t count;
        const char *first;
    } cases[] = {
        {1, 1, 2, "Subject: CN"}, {1, 0, 26, "Subject: CN"}, {1, 2, 23, "Subject: CN"}, {0, 0, 3, "Name"},
        {0, 1, 1, "Name"},        {2, 2, 2, "CreateDate"},   {2, 1, 1, "Demographics"}, {3, 2, 9, "CN"},
        {4, 0, 14, "Issuer: CN"}, {4, 1, 2, "Issuer: CN"},   {0, 4, 0, nullptr},
    };
    for (const Case &c : cases) {
        TBWChar **paths = nullptr, **descriptions = nullptr;
        int32_t n = -7, m = -7;
        ASSERT_EQ(sec::data_path_info(c.kind, c.mask, &paths, &n, &descriptions, &m), 0);
        if (c.count == 0) {
            EXPECT_EQ(paths, nullptr);
            EXPECT_EQ(n, -7); // left as the caller set it
            continue;
        }
        EXPECT_EQ(n, c.count) << c.kind << "/" << c.mask;
        EXPECT_EQ(m, c.count);
        EXPECT_EQ(narrow(paths[0]), c.first);
        for (int32_t i = 0; i < m; ++i) EXPECT_EQ(descriptions[i][0], u'\0');
        cp_freelistW(&paths, n);
        cp_freelistW(&descriptions, m);
    }
    TBWChar **paths = nullptr, **descriptions = nullptr;
    int32_t n = 0, m = 0;
    EXPECT_EQ(sec::data_path_info(5, 0, &paths, &n, &descriptions, &m), -1);
    EXPECT_TRUE(has_record(489, 488));
}

VQSObject expression(const char16_t *path, uint32_t op, const char16_t *value) {
    VQSObject f = make(sec::kDataPathFilterClass);
    EXPECT_EQ(DataPathFilter_SetType(f, 0), 0);
    EXPECT_EQ(DataPathFilter_SetExpressionW(f, path, op, value), 0);
    return f;
}

VQSObject combine(uint32_t type, std::initializer_list<VQSObject> children) {
    VQSObject f = make(sec::kDataPathFilterClass);
    EXPECT_EQ(DataPathFilter_SetType(f, type), 0);
    for (VQSObject c : children) {
        EXPECT_EQ(DataPathFilter_AddFilter(f, c), 0);
        VQSObject_ReleaseRef(c);
    }
    return f;
}

// Rejected (-1) or passed (0) for the sample name (CN A and B, OU U).
TEST_F(SecurityPaths, FiltersDecideByDataPaths) {
    Obj n(sample_name());
    struct Case {
        const char *what;
        VQSObject filter;
        int32_t rejected;
    } cases[] = {
        {"CN = A (one of two)", expression(u"CN", 0, u"A"), 0},
        {"CN = C", expression(u"CN", 0, u"C"), -1},
        {"CN != C (every value differs)", expression(u"CN", 1, u"C"), 0},
        {"CN != A (one value equal)", expression(u"CN", 1, u"A"), -1},
        {"CN matches B*", expression(u"CN", 2, u"B*"), 0},
        {"CN matches b*", expression(u"CN", 2, u"b*"), -1},
        {"OU = U (one value)", expression(u"OU", 0, u"U"), 0},
        {"OU != U", expression(u"OU", 1, u"U"), -1},
        {"E missing = empty", expression(u"E", 0, u""), 0},
        {"E missing != x", expression(u"E", 1, u"x"), 0},
        {"E missing matches empty pattern", expression(u"E", 2, u""), 0},
        {"E missing matches *", expression(u"E", 2, u"*"), -1},
        {"OU matches empty pattern", expression(u"OU", 2, u""), -1},
        {"AND pass pass", combine(1, {expression(u"CN", 0, u"A"), expression(u"OU", 0, u"U")}), 0},
        {"AND pass reject", combine(1, {expression(u"CN", 0, u"A"), expression(u"OU", 0, u"V")}), -1},
        {"OR reject pass", combine(2, {expression(u"CN", 0, u"Z"), expression(u"OU", 0, u"U")}), 0},
        {"OR reject reject", combine(2, {expression(u"CN", 0, u"Z"), expression(u"OU", 0, u"V")}), -1},
        {"NOT reject", combine(3, {expression(u"CN", 0, u"Z")}), 0},
        {"NOT pass", combine(3, {expression(u"CN", 0, u"A")}), -1},
    };
    for (const Case &c : cases) {
        uint32_t code = 9;
        int32_t rejected = 5;
        EXPECT_EQ(DSOMFilter_Accept(c.filter, n.o, &code, &rejected), 0) << c.what;
        EXPECT_EQ(rejected, c.rejected) << c.what;
        EXPECT_EQ(code, 0u) << c.what;
        VQSObject_ReleaseRef(c.filter);
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(SecurityPaths, FilterKeepsThePassingObjectsInOrder) {
    Obj a(make(sec::kDistinguishedNameClass)), b(make(sec::kDistinguishedNameClass)),
        c(make(sec::kDistinguishedNameClass));
    DistinguishedName_SetW(a.o, 2, 0, u"Alice");
    DistinguishedName_SetW(b.o, 2, 0, u"Bob");
    DistinguishedName_SetW(c.o, 2, 0, u"Alex");
    Obj f(expression(u"CN", 2, u"Al*"));
    VQSObject items[] = {a.o, b.o, c.o};
    VQSObject *kept = nullptr;
    int32_t count = -1;
    uint32_t code = 7;
    ASSERT_EQ(DSOMFilter_Filter(f.o, items, 3, &code, &kept, &count), 0);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(kept[0], a.o);
    EXPECT_EQ(kept[1], c.o);
    core::VQSObject_ReleaseRefList(kept, count);
    Obj none(expression(u"CN", 0, u"Nobody"));
    ASSERT_EQ(DSOMFilter_Filter(none.o, items, 3, nullptr, &kept, &count), 0);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(DSOMFilter_Filter(none.o, items, 0, nullptr, &kept, &count), 0);
    EXPECT_EQ(DSOMFilter_Filter(none.o, items, -1, nullptr, &kept, &count), -1);
    // The base class's own Accept is not implemented; its Filter passes the
    // failure on.
    Obj base(make(sec::kDSOMFilterClass));
    int32_t rejected = 0;
    EXPECT_EQ(DSOMFilter_Accept(base.o, a.o, &code, &rejected), -1);
    EXPECT_EQ(rejected, -1);
    EXPECT_TRUE(has_record(104880, 144));
    EXPECT_NE(DSOMFilter_Filter(base.o, items, 3, nullptr, &kept, &count), 0);
    EXPECT_EQ(kept, nullptr);
}

TEST_F(SecurityPaths, FilterSettersAndUnsetFilters) {
    Obj n(sample_name());
    Obj unset(make(sec::kDataPathFilterClass)), expr(make(sec::kDataPathFilterClass)),
        andF(make(sec::kDataPathFilterClass)), notF(make(sec::kDataPathFilterClass));
    ASSERT_EQ(DataPathFilter_SetType(expr.o, 0), 0);
    ASSERT_EQ(DataPathFilter_SetType(andF.o, 1), 0);
    ASSERT_EQ(DataPathFilter_SetType(notF.o, 3), 0);
    Obj child(expression(u"CN", 0, u"A"));
    struct Case {
        const char *what;
        int32_t status;
        int32_t location;
        int32_t message;
    } cases[] = {
        {"type above 3", DataPathFilter_SetType(unset.o, 4), 106910, 107},
        {"type set twice", DataPathFilter_SetType(expr.o, 1), 106910, 982},
        {"child of EXPR", DataPathFilter_AddFilter(expr.o, child.o), 106913, 983},
        {"child of unset", DataPathFilter_AddFilter(unset.o, child.o), 106913, 983},
        {"second child of NOT", (DataPathFilter_AddFilter(notF.o, child.o), DataPathFilter_AddFilter(notF.o, child.o)),
         106913, 984},
        {"expression on AND", DataPathFilter_SetExpressionW(andF.o, u"CN", 0, u"A"), 106916, 985},
        {"expression on unset", DataPathFilter_SetExpressionW(unset.o, u"CN", 0, u"A"), 106916, 985},
        {"operator above 6", DataPathFilter_SetExpressionW(expr.o, u"CN", 7, u"A"), 106916, 107},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, c.location == 106913 && c.message == 984 ? -1 : -1) << c.what;
        EXPECT_TRUE(has_record(c.location, c.message)) << c.what;
    }
    // A child that is no filter is refused by the C function as an object of another
    // interface, before the implementation is reached: the implementation records nothing.
    g_records.clear();
    EXPECT_EQ(DataPathFilter_AddFilter(andF.o, n.o), -1);
    EXPECT_FALSE(has_record(106913, 107));
    // Unusable filters: no type, EXPR without an expression, AND without
    // children.
    for (VQSObject f : {unset.o, expr.o, andF.o}) {
        g_records.clear();
        uint32_t code = 3;
        int32_t rejected = 0;
        EXPECT_EQ(DSOMFilter_Accept(f, n.o, &code, &rejected), -1);
        EXPECT_EQ(rejected, -1);
        EXPECT_EQ(code, 0u);
        EXPECT_TRUE(has_record(979, 986));
    }
    // Accepted but not implemented operators.
    Obj later(expression(u"CN", 3, u"A"));
    int32_t rejected = 0;
    EXPECT_EQ(DSOMFilter_Accept(later.o, n.o, nullptr, &rejected), -1);
    EXPECT_TRUE(has_record(979, 144));
    // The expression can be replaced; NULL strings become empty ones.
    ASSERT_EQ(DataPathFilter_SetExpressionW(expr.o, nullptr, 0, nullptr), 0);
    ASSERT_EQ(DataPathFilter_SetExpressionW(expr.o, u"CN", 1, u"Z"), 0);
    EXPECT_EQ(DSOMFilter_Accept(expr.o, n.o, nullptr, &rejected), 0);
    EXPECT_EQ(rejected, 0);
}

} // namespace
