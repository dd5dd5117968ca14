// A form of a version before the data model (XFDL 5.x) that carries an option named
// "bindmodel": the option is only data there, and the form reads without a model.
#include "bindmodel_fixture.h"

#include "OMUtils.h"
#include "formNodeP.h"
#include "tamberly/xfdl_namespace.h"

using namespace bmtest;

namespace {

struct VersionRow {
    uint32_t number;
    const char *text;
};
#define BM_TEST_ROW(number, text) {number, text},
constexpr VersionRow kVersions[] = {TB_XFDL_VERSION_ROWS(BM_TEST_ROW)};
#undef BM_TEST_ROW

std::string older_form(const std::string &version) {
    const std::string ns = std::string(TB_NAMESPACE_BASE_URI "/XFDL/") + version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns +
           "\" version=\"" + version + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><bindmodel><instances><instance id=\"a\">"
           "<data xmlns=\"\"><n>1</n></data></instance></instances></bindmodel></global></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/><field sid=\"NAME\"><value>Ada</value></field></page>\n"
           "</XFDL>\n";
}

// Every 5.x version of the read's version table: the form reads, with no error left, no
// data model, and its "bindmodel" option kept as the data it is.
TEST(BindModelOlderVersions, AFiveFormWithABindmodelOptionReadsWithoutAModel) {
    size_t rows = 0;
    for (const VersionRow &row : kVersions) {
        if ((row.number >> 24) != 5) continue;
        ++rows;
        SCOPED_TRACE(row.text);
        ZEClearError(0);
        VQSObject form = read_form_node(older_form(row.text), 0);
        const LastError e = last_error();
        ASSERT_NE(form, nullptr) << e.text << "\n" << e.stack;
        EXPECT_EQ(e.message, 0) << e.text;
        EXPECT_EQ(e.stack, "");
        VQSObject root = nullptr, model = nullptr;
        ASSERT_EQ(OMUtils_ConvertToNode(form, &root), 0);
        EXPECT_EQ(VQSObject_QueryInterfaceW(root, u"com.Tamberly.bindmodel.BindModel", &model), 0);
        EXPECT_EQ(model, nullptr);
        if (model) VQSObject_ReleaseRef(model);
        TBWChar *literal = nullptr; // kept by the node
        EXPECT_EQ(ZFLGetLiteralByRefW(form, u"PAGE1.NAME.value", 0, &literal), 0);
        EXPECT_EQ(narrow(literal), "Ada");
        // The option and its content stay in the form.
        VQSObject option = nullptr, first = nullptr;
        EXPECT_EQ(Element_GetSingleByReferenceW(root, u"XFDL", u"global.global.bindmodel", 0, root, &option), 0);
        ASSERT_NE(option, nullptr);
        Node_GetFirstChildByType(option, 1, &first);
        ASSERT_NE(first, nullptr);
        TBWChar *name = nullptr;
        Node_GetLocalNameW(first, &name);
        EXPECT_EQ(narrow(name), "instances");
        cp_freeW(name);
        VQSObject_ReleaseRef(first);
        VQSObject_ReleaseRef(option);
        VQSObject_ReleaseRef(root);
        ZFLDestroy(form);
    }
    EXPECT_EQ(rows, 3u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
