// The model element wrapper: one wrapper per element, kept on it and reused, that behaves
// as the element and gives the data model of the element's document.
#include "BindModelElement.h"
#include "model_forms.h"

using namespace bmtest;

namespace {

// Empty but present, which is enough for the form to get a model; the case with "" in its place
// gets none.
const std::string kEmptyModel = "<bindmodel></bindmodel>";

// Gives a reference the caller must release, or null when the query fails.
VQSObject wrapper_of(VQSObject element) {
    VQSObject wrapper = nullptr;
    if (VQSObject_QueryInterfaceW(element, u"com.Tamberly.bindmodel.BindModelElement", &wrapper) != 0) return nullptr;
    return wrapper;
}

TEST(BindModelElementWrapper, OneWrapperPerElementThatActsAsTheElement) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.5", kEmptyModel), form));
    VQSObject field = element_by_sid(form.root, u"NAME");
    ASSERT_NE(field, nullptr);
    VQSObject first = wrapper_of(field);
    // The second query gives the same pointer but counts its own reference, so `first` and
    // `second` are both released below.
    VQSObject second = wrapper_of(field);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, field);
    EXPECT_EQ(class_of(first), "com.Tamberly.bindmodel.XFDL60BindModelElement");
    // Every DOM method goes to the element.
    TBWChar *sid = nullptr;
    EXPECT_EQ(Element_GetAttributeW(first, u"sid", &sid), 0);
    EXPECT_EQ(narrow(sid), "NAME");
    cp_freeW(sid);
    // Asked for the element interface the wrapper gives the element itself.
    VQSObject back = nullptr;
    // Counted while both wrapper references are held, so the rise of one comes from the query
    // alone.
    const int32_t before = refs(field);
    EXPECT_EQ(VQSObject_QueryInterfaceW(first, u"com.Tamberly.dom.Element", &back), 0);
    EXPECT_EQ(back, field);
    EXPECT_EQ(refs(field), before + 1);
    VQSObject_ReleaseRef(back);
    VQSObject_ReleaseRef(second);
    VQSObject_ReleaseRef(first);
    VQSObject_ReleaseRef(field);
}

// An idle wrapper must not keep its element alive: the element's count goes from `alone` to `alone
// + 1` while the wrapper is in use, and back on release.
TEST(BindModelElementWrapper, IdleWrapperHoldsNoReferenceAndStaysAttached) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.5", kEmptyModel), form));
    VQSObject field = element_by_sid(form.root, u"NAME");
    ASSERT_NE(field, nullptr);
    const int32_t alone = refs(field);
    VQSObject wrapper = wrapper_of(field);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(refs(field), alone + 1);
    VQSObject_ReleaseRef(wrapper);
    EXPECT_EQ(refs(field), alone);
    VQSObject again = wrapper_of(field);
    // After its release `wrapper` serves only as an address to compare; the match shows that the
    // idle wrapper was kept and not made anew.
    EXPECT_EQ(again, wrapper);
    EXPECT_EQ(refs(field), alone + 1);
    VQSObject_ReleaseRef(again);
    VQSObject_ReleaseRef(field);
}

// File-wide because the listener is a plain function that cannot capture a local; the test sets it
// to zero before use.
int g_wrappersDeleted = 0;
TBStatus count_deleted(VQSObject) {
    ++g_wrappersDeleted;
    return 0;
}

TEST(BindModelElementWrapper, EndedElementDeletesItsWrapper) {
    g_wrappersDeleted = 0;
    Form form;
    ASSERT_TRUE(read_form(model_form("6.5", kEmptyModel), form));
    VQSObject field = element_by_sid(form.root, u"NAME");
    ASSERT_NE(field, nullptr);
    VQSObject wrapper = wrapper_of(field);
    ASSERT_NE(wrapper, nullptr);
    ASSERT_EQ(VQSObject_RegisterDeleteListenerW(wrapper, &count_deleted, 0, 0), 0);
    VQSObject_ReleaseRef(wrapper);
    // Giving up the last outside reference only idles the wrapper, so the listener has not run
    // yet.
    EXPECT_EQ(g_wrappersDeleted, 0);
    // The element object ends (into its class's pool): the wrapper goes with it, and the
    // object, made again for the node, gets a new wrapper.
    EXPECT_EQ(VQSObject_DeleteObjectW(field), 0);
    EXPECT_EQ(g_wrappersDeleted, 1);
    // `field` is not used or released after its deletion; the node is looked up again for a new
    // object.
    VQSObject again = element_by_sid(form.root, u"NAME");
    ASSERT_NE(again, nullptr);
    VQSObject fresh = wrapper_of(again);
    ASSERT_NE(fresh, nullptr);
    TBWChar *sid = nullptr;
    EXPECT_EQ(Element_GetAttributeW(fresh, u"sid", &sid), 0);
    EXPECT_EQ(narrow(sid), "NAME");
    cp_freeW(sid);
    VQSObject_ReleaseRef(fresh);
    VQSObject_ReleaseRef(again);
}

TEST(BindModelElementWrapper, GetBindModelGivesTheDocumentsModelOrNull) {
    struct Case {
        const char *name;
        std::string form;
        uint32_t flags;
        bool hasModel;
    } const cases[] = {
        {"model", model_form("6.5", kEmptyModel), 0x2 | kSkipIdentifierCheck, true},
        {"no bindmodel option", model_form("6.5", ""), 0x2 | kSkipIdentifierCheck, false},
        {"model not yet constructed", model_form("6.5", kEmptyModel), 0x2 | kSkipIdentifierCheck | 0x80, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form form;
        ASSERT_TRUE(read_form(c.form, form, c.flags));
        VQSObject wrapper = wrapper_of(form.root);
        ASSERT_NE(wrapper, nullptr);
        // Starts non-null so that a null result proves the call wrote it: having no model still
        // returns 0 and must clear the output.
        VQSObject model = wrapper;
        EXPECT_EQ(BindModelElement_GetBindModel(wrapper, &model), 0);
        BindModelGlobals *globals = record_of(form);
        ASSERT_NE(globals, nullptr);
        EXPECT_EQ(model, globals->model);
        // The comparison with the record would also pass with null on both sides, so this checks
        // which of the two the case expects.
        EXPECT_EQ(model != nullptr, c.hasModel);
        if (model) VQSObject_ReleaseRef(model);
        VQSObject_ReleaseRef(wrapper);
    }
}

} // namespace

// GoogleTest takes ownership of the environment and sets it up before the first test, so it is not
// deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
