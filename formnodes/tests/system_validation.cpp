// Validation, requirements, data-model update and data fragments of form nodes on forms
// without those services, and schema names taken from a form: a path or URL that the
// schema manager does not resolve in its folder is left out, so validating never makes a
// connection.
#include "literals_fixture.h"
#include "loopback_listener.h"

using namespace nctest;

namespace {

std::string form_naming_schemas(const std::string &names) {
    std::string form = literal_form();
    const std::string root = "<XFDL ";
    form.replace(form.find(root), root.size(),
                 "<XFDL xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" + names +
                     "\" ");
    return form;
}

TEST(NodeCompatValidation, FormsWithoutTheServicesAnswerQuietly) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME");
    TBWChar *errors = reinterpret_cast<TBWChar *>(1);
    ASSERT_EQ(ZFLGetValidationErrorsW(name, &errors), 0);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(ZFLBindModelUpdate(form.node), 0);
    EXPECT_EQ(ZFLSaveDataFragments(name), 0);
    clear_errors();
    EXPECT_EQ(ZFLProcessRequirementsW(form.node, 0, nullptr, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
}

// The schema names of the form's xsi:schemaLocation point at a listener on this machine
// and at a file outside the schema folder; validating leaves both out and knocks nowhere.
TEST(NodeCompatValidation, SchemaNamesFromAFormNeverReachOut) {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/schema.xsd";
    Form form;
    ASSERT_TRUE(read_form(form_naming_schemas("urn:example:one " + url + " urn:example:two /etc/passwd"), form));
    EXPECT_FALSE(listener.knocked()) << "reading made a connection";
    TBWChar *errors = nullptr;
    int32_t st = ZFLSchemaValidateW(form.node, -1, nullptr, u"http://www.w3.org/2001/XMLSchema-instance",
                                    u"schemaLocation", &errors);
    cp_freeW(errors);
    clear_errors();
    EXPECT_FALSE(listener.knocked()) << "validating made a connection";
    (void)st;

    EXPECT_EQ(ZFLSchemaValidateW(form.node, -1, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
