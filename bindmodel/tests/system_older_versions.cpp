// A form of a version before the data model (XFDL 5.x) that carries an option named
// "bindmodel": the option is only data there, and the form reads without a model and is
// written through every door of the writer.
#include "bindmodel_fixture.h"

#include <cstring>
#include <functional>

#include "OMUtils.h"
#include "formNodeP.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_forms.h"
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

// The doors of the form's writer, each giving the form read back from what it wrote (null
// when the write or the read refused).
VQSObject file_door(VQSObject form, const TempFolder &folder, uint32_t flags) {
    const std::string path = (folder.path / "written.xfdl").string();
    std::remove(path.c_str());
    if (ZFLWriteForm(form, path.c_str(), nullptr, flags) != 0) return nullptr;
    return ZFLReadForm(path.c_str(), 0);
}

const struct {
    const char *what;
    std::function<VQSObject(VQSObject form, const TempFolder &folder)> write_and_read;
} kWriteDoors[] = {
    {"ZFLWriteForm", [](VQSObject f, const TempFolder &d) { return file_door(f, d, 0); }},
    {"ZFLWriteForm gzip", [](VQSObject f, const TempFolder &d) { return file_door(f, d, WRITE_GZIP); }},
    {"ZFLWriteForm for a save", [](VQSObject f, const TempFolder &d) { return file_door(f, d, WRITE_FOR_SAVE); }},
    {"ZFLWriteForm for transmission", [](VQSObject f, const TempFolder &d) { return file_door(f, d, WRITE_FOR_TRANSMIT); }},
    {"ZFLWriteFormPool",
     [](VQSObject f, const TempFolder &) -> VQSObject {
         void *buffer = nullptr;
         VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
         if (!pool) return nullptr;
         const bool written = ZFLWriteFormPool(f, pool, nullptr, 0) == 0;
         const int32_t length = DPTell(pool);
         DPClose(&pool);
         const std::string bytes = written && buffer && length > 0
                                       ? std::string(static_cast<char *>(buffer), static_cast<size_t>(length))
                                       : std::string();
         zt_free(buffer);
         return bytes.empty() ? nullptr : read_form_node(bytes, 0);
     }},
    {"ZFLWriteFormToStringW",
     [](VQSObject f, const TempFolder &) -> VQSObject {
         TBWChar *text = nullptr;
         if (ZFLWriteFormToStringW(f, &text, nullptr, 0) != 0) return nullptr;
         VQSObject back = ZFLReadFormFromStringW(text, 0);
         cp_freeW(text);
         return back;
     }},
};

// What the test looks at in such a form: no data model, NAME's value, and the bindmodel
// option holding its instances.
void expect_read_without_a_model(VQSObject form) {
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
    if (option) Node_GetFirstChildByType(option, 1, &first);
    EXPECT_NE(first, nullptr);
    TBWChar *name = nullptr;
    if (first) Node_GetLocalNameW(first, &name);
    EXPECT_EQ(narrow(name), "instances");
    cp_freeW(name);
    if (first) VQSObject_ReleaseRef(first);
    if (option) VQSObject_ReleaseRef(option);
    VQSObject_ReleaseRef(root);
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
        expect_read_without_a_model(form);
        ZFLDestroy(form);
    }
    EXPECT_EQ(rows, 3u);
}

// Every 5.x version of the read's version table, through every door of the writer: the
// form is written (the string door as the others) and reads back the same, still without
// a model.
TEST(BindModelOlderVersions, AFiveFormWithABindmodelOptionIsWrittenThroughEveryDoor) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    size_t rows = 0;
    for (const VersionRow &row : kVersions) {
        if ((row.number >> 24) != 5) continue;
        ++rows;
        for (const auto &door : kWriteDoors) {
            SCOPED_TRACE(std::string(row.text) + ", " + door.what);
            VQSObject form = read_form_node(older_form(row.text), 0);
            ASSERT_NE(form, nullptr) << last_error().text;
            VQSObject back = door.write_and_read(form, folder);
            const LastError e = last_error();
            EXPECT_NE(back, nullptr) << e.text << "\n" << e.stack;
            if (back) {
                EXPECT_EQ(ZFLGetFormVersion(back), ZFLGetFormVersion(form));
                expect_read_without_a_model(back);
                ZFLDestroy(back);
            }
            ZFLDestroy(form);
        }
    }
    EXPECT_EQ(rows, 3u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
