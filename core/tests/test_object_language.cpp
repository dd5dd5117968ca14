// Class names in other languages, compact names and class stubs.
#include <cstdlib>
#include <string>

#include "object_fixture.h"
#include "platform/utf.h"

using namespace tb::core;
using objtest::ObjectTest;
using objtest::register_class;

namespace {

constexpr uint32_t V1 = 0x01000300u, V2 = 0x02000300u, V3 = 0x03000300u;

// A translation as the lookup gives it: the name (empty when none) and version.
struct Got {
    TBStatus status;
    std::u16string name;
    bool none;
    uint32_t version;
};

Got lookup(int32_t from, const char16_t *name, uint32_t version, int32_t to) {
    char16_t *out = reinterpret_cast<char16_t *>(1);
    uint32_t v = 77;
    Got g{VQSObject_LookupLanguageClassImpl(from, name, version, to, &out, &v), u"", out == nullptr, v};
    if (out) g.name = out;
    std::free(out);
    return g;
}

// The extra texts of the records, copied while they are valid.
std::vector<std::string> g_extras;
void copying_sink(const ErrorRecordArgs &r) {
    objtest::sink(r);
    g_extras.push_back(r.extra ? r.extra : "");
}

class LanguageTest : public ObjectTest {
  protected:
    void SetUp() override {
        ObjectTest::SetUp();
        g_extras.clear();
        set_error_sink(&copying_sink);
        // Registered classes; the compact names are registered before one of them exists.
        ASSERT_EQ(VQSObject_RegisterCompactClass(u"com.Tamberly.wsdl.Binding", V1, u"com.Tamberly.wsdl.WSDLBinding", V1), 0);
        ASSERT_EQ(register_class(u"com.Tamberly.wsdl.WSDLBinding", {nullptr, nullptr}, 0), 0);
        ASSERT_EQ(register_class(u"com.vexo.t.Plain", {nullptr, nullptr}, 0), 0);
        ASSERT_EQ(register_class(u"com.vexo.t.Named", {nullptr, nullptr}, 0), 0);
        ASSERT_EQ(VQSObject_RegisterCompactClass(u"com.vexo.t.N", V1, u"com.vexo.t.Named", V1), 0);
        ASSERT_EQ(VQSObject_RegisterLanguageClassImpl(1, u"com.vexo.t.Named", V1, 3, u"t3.Named", V2), 0);
        // One compact name for three versions, registered out of order.
        for (uint32_t v : {V2, V3, V1}) {
            std::u16string cls = u"com.vexo.t.Multi" + std::u16string(1, char16_t(u'0' + (v >> 24)));
            ASSERT_EQ(register_class(cls.c_str(), {nullptr, nullptr}, 0), 0);
            ASSERT_EQ(VQSObject_RegisterCompactClass(u"t.Multi", v, cls.c_str(), V1), 0);
        }
    }
};

} // namespace

TEST_F(LanguageTest, TranslatesBetweenLanguages) {
    struct Case {
        int32_t from;
        const char16_t *name;
        uint32_t version;
        int32_t to;
        const char16_t *want; // null: no translation
        uint32_t wantVersion;
    } cases[] = {
        // Compact name ↔ class name.
        {2, u"com.Tamberly.wsdl.Binding", V1, 1, u"com.Tamberly.wsdl.WSDLBinding", V1},
        {1, u"com.Tamberly.wsdl.WSDLBinding", V1, 2, u"com.Tamberly.wsdl.Binding", V1},
        {2, u"com.Tamberly.wsdl.Binding", 0, 1, u"com.Tamberly.wsdl.WSDLBinding", V1},
        // A class without an entry for the language answers with its own name.
        {1, u"com.vexo.t.Plain", V1, 2, u"com.vexo.t.Plain", V1},
        {1, u"com.vexo.t.Plain", 0, 3, u"com.vexo.t.Plain", V1},
        // A "com.Tamberly." name found only as "com.vexo.": its entry, or its name
        // with the prefix turned back.
        {1, u"com.Tamberly.t.Named", V1, 2, u"com.Tamberly.t.N", V1},
        {1, u"com.Tamberly.t.Plain", V1, 2, u"com.Tamberly.t.Plain", V1},
        {1, u"com.Tamberly.t.Missing", V1, 2, nullptr, 0},
        // Version 0 takes the highest registered version; others must match exactly.
        {2, u"t.Multi", 0, 1, u"com.vexo.t.Multi3", V1},
        {2, u"t.Multi", V2, 1, u"com.vexo.t.Multi2", V1},
        {2, u"t.Multi", V1, 1, u"com.vexo.t.Multi1", V1},
        {2, u"t.Multi", 0x04000300u, 1, nullptr, 0},
        // From one foreign language to another, through the class.
        {3, u"t3.Named", V2, 2, u"com.vexo.t.N", V1},
        {3, u"t3.Named", 0, 1, u"com.vexo.t.Named", V1},
        // A foreign name without an entry for the from-language is not found.
        {3, u"com.vexo.t.N", 0, 1, nullptr, 0},
        // A name the language table does not know is taken as a class name.
        {2, u"com.vexo.t.Named", V1, 3, u"t3.Named", V2},
        {1, u"com.vexo.t.Unknown", V1, 2, nullptr, 0},
    };
    for (const Case &c : cases) {
        std::string label = tb::platform::utf16_to_utf8(c.name) + " from " + std::to_string(c.from) + " to " +
                            std::to_string(c.to);
        Got g = lookup(c.from, c.name, c.version, c.to);
        EXPECT_EQ(g.status, 0) << label;
        if (c.want) {
            EXPECT_EQ(g.name, c.want) << label;
            EXPECT_EQ(g.version, c.wantVersion) << label;
        } else {
            EXPECT_TRUE(g.none) << label;
            EXPECT_EQ(g.version, 0u) << label;
        }
    }
    EXPECT_TRUE(objtest::g_records.empty());
}

TEST_F(LanguageTest, CompactAndFullLookups) {
    char16_t *name = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(VQSObject_LookupFullClass(u"com.vexo.t.N", V1, &name, &version), 0);
    EXPECT_EQ(std::u16string(name), u"com.vexo.t.Named");
    std::free(name);
    ASSERT_EQ(VQSObject_LookupCompactClass(u"com.vexo.t.Named", V1, &name, &version), 0);
    EXPECT_EQ(std::u16string(name), u"com.vexo.t.N");
    std::free(name);
    // A later registration of the same language replaces the name.
    ASSERT_EQ(VQSObject_RegisterCompactClass(u"com.vexo.t.N2", V2, u"com.vexo.t.Named", V1), 0);
    ASSERT_EQ(VQSObject_LookupCompactClass(u"com.vexo.t.Named", V1, &name, &version), 0);
    EXPECT_EQ(std::u16string(name), u"com.vexo.t.N2");
    EXPECT_EQ(version, V2);
    std::free(name);

    EXPECT_EQ(VQSObject_LookupCompactClass(u"com.vexo.t.Unknown", V1, &name, &version), -1);
    EXPECT_EQ(name, nullptr);
    ASSERT_FALSE(objtest::g_records.empty());
    const auto &r = objtest::g_records.back();
    EXPECT_EQ(r.location, 846);
    EXPECT_EQ(r.message, 713);
    EXPECT_EQ(r.kind, 8);
    EXPECT_EQ(g_extras.back(), "com.vexo.t.Unknown");
}

TEST_F(LanguageTest, RejectsBadArguments) {
    char16_t *name = nullptr;
    struct Case {
        TBStatus status;
        int32_t location;
    } cases[] = {
        {VQSObject_RegisterLanguageClassImpl(2, u"com.vexo.t.Plain", V1, 3, u"x", V1), 6415},
        {VQSObject_RegisterLanguageClassImpl(1, nullptr, V1, 3, u"x", V1), 6415},
        {VQSObject_RegisterLanguageClassImpl(1, u"com.vexo.t.Plain", V1, 3, nullptr, V1), 6415},
        {VQSObject_RegisterLanguageClassImpl(1, u"com.vexo.t.Plain", V1, -1, u"x", V1), 6415},
        {VQSObject_RegisterLanguageClassImpl(1, u"com.vexo.t.Plain", V1, 0x7fffffff, u"x", V1), 6415},
        {VQSObject_LookupLanguageClassImpl(1, nullptr, V1, 2, &name, nullptr), 6416},
        {VQSObject_LookupLanguageClassImpl(1, u"com.vexo.t.Plain", V1, 2, nullptr, nullptr), 6416},
        {VQSObject_SetClassStub(u"com.vexo.t.Plain", V1, -1, nullptr), 834},
        {VQSObject_SetClassStub(u"com.vexo.t.Plain", V1, 0x7fffffff, nullptr), 834},
        {VQSObject_GetClassStub(nullptr, V1, 0, reinterpret_cast<void **>(&name)), 835},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].status, -1) << i;
        EXPECT_TRUE(has_record(cases[i].location, 107)) << i;
    }
}

TEST_F(LanguageTest, ClassStubsGrowPerBindingIndex) {
    int a = 0, b = 0;
    ASSERT_EQ(VQSObject_SetClassStub(u"com.vexo.t.Plain", V1, 3, &a), 0);
    for (int32_t i = 0; i < 4; ++i) {
        void *stub = &b;
        ASSERT_EQ(VQSObject_GetClassStub(u"com.vexo.t.Plain", 0, i, &stub), 0);
        EXPECT_EQ(stub, i == 3 ? static_cast<void *>(&a) : nullptr) << i;
    }
    ASSERT_EQ(VQSObject_SetClassStub(u"com.vexo.t.Plain", V1, 1, &b), 0);
    void *stub = nullptr;
    VQSObject_GetClassStub(u"com.vexo.t.Plain", V1, 1, &stub);
    EXPECT_EQ(stub, &b);
    EXPECT_TRUE(objtest::g_records.empty());

    // Beyond the array: message 118; an unknown class: 713 for reading, nothing for writing.
    stub = &a;
    EXPECT_EQ(VQSObject_GetClassStub(u"com.vexo.t.Plain", V1, 4, &stub), -1);
    EXPECT_EQ(stub, nullptr);
    EXPECT_TRUE(has_record(835, 118));
    EXPECT_EQ(VQSObject_GetClassStub(u"com.vexo.t.Unknown", V1, 0, &stub), -1);
    EXPECT_TRUE(has_record(835, 713));
    EXPECT_EQ(VQSObject_SetClassStub(u"com.vexo.t.Unknown", V1, 0, &a), 0);
}

// Shutdown empties the language table: a fresh registry translates nothing.
TEST_F(LanguageTest, ShutdownForgetsLanguageNames) {
    VQSObject_Shutdown();
    ASSERT_EQ(VQSObject_Initialize(), 0);
    Got g = lookup(2, u"com.Tamberly.wsdl.Binding", V1, 1);
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(g.none);
}
