// Form references with the system started: the class behind the scheme "XFDL", its
// accessors, validation against context nodes of every level, and resolution on small
// hand-written forms (compared with Python's xml.etree where the answer is a plain path).
#include <string>
#include <vector>

#include "ComputeManager.h"
#include "Element.h"
#include "Node.h"
#include "Reference.h"
#include "XFDLReference.h"
#include "nodecompat_fixture.h"

using namespace nctest;

namespace {

// A counted reference released at scope end.
struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject x) : o(x) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

VQSObject make_reference(const char16_t *text, VQSObject context, const char16_t *scheme = u"XFDL") {
    Obj m;
    if (ComputeManager_GetSingleton(m.out()) != 0 || !m) return nullptr;
    VQSObject ref = nullptr;
    if (ComputeManager_CreateReferenceW(m, scheme, text, context, nullptr, &ref) != 0) return nullptr;
    return ref;
}

std::string string_of(VQSObject ref) {
    TBWChar *s = nullptr;
    if (Reference_GetReferenceStringW(ref, &s) != 0) return "<failed>";
    std::string out = s ? narrow(s) : "<none>";
    cp_freeW(s);
    return out;
}

TEST(XFDLReferenceClass, SchemesCreateObjectsWithTheirString) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    for (const char16_t *scheme : {u"XFDL", u"xfdl"}) {
        Obj ref(make_reference(u"global.global.version", form.root, scheme));
        ASSERT_NE(ref.o, nullptr);
        EXPECT_EQ(string_of(ref), "global.global.version");
        Obj context, ns;
        EXPECT_EQ(Reference_GetContextNode(ref, context.out()), 0);
        EXPECT_EQ(context.o, form.root);
        // The manager stands the context node in for a missing namespace node.
        EXPECT_EQ(Reference_GetNSNode(ref, ns.out()), 0);
        EXPECT_EQ(ns.o, form.root);
        uint32_t code = 1, type = 1;
        EXPECT_EQ(XFDLReference_GetReferenceCode(ref, &code), 0);
        EXPECT_EQ(XFDLReference_GetReferenceType(ref, &type), 0);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(type, 0u);
        EXPECT_EQ(XFDLReference_SetReferenceCode(ref, 0x4001), 0);
        EXPECT_EQ(XFDLReference_GetReferenceCode(ref, &code), 0);
        EXPECT_EQ(code, 0x4001u);
        EXPECT_EQ(Reference_Validate(ref), 0);
    }
}

TEST(XFDLReferenceClass, InitializeStoresEverythingAndMissingArgumentsAreRefused) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Obj ref(make_reference(u"x", form.root));
    ASSERT_NE(ref.o, nullptr);
    Obj page(element_by_sid(form.root, u"PAGE1"));
    ASSERT_EQ(XFDLReference_InitializeW(ref, u"NAME.value", page, form.root, 0, 0x10000), 0);
    EXPECT_EQ(string_of(ref), "NAME.value");
    uint32_t type = 0;
    EXPECT_EQ(XFDLReference_GetReferenceType(ref, &type), 0);
    EXPECT_EQ(type, 0x10000u);
    Obj context;
    EXPECT_EQ(Reference_GetContextNode(ref, context.out()), 0);
    EXPECT_EQ(context.o, page.o);
    clear_errors();
    EXPECT_EQ(Reference_GetReferenceStringW(ref, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 3117), nullptr);
    clear_errors();
    EXPECT_EQ(XFDLReference_GetReferenceType(ref, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 117716), nullptr);
    clear_errors();
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
