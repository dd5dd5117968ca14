// A form with a data model reads back with the values it was saved with: after an instance
// is enclosed that lacks nodes the bindings name, the fields hold in memory what they hold
// once the saved file is read again; and a bound instance node that holds only elements and
// indentation reads as no text, when the form is read and when such data is enclosed.
// Through the C functions a program calls, over the example's leave request.
#include "bindmodel_fixture.h"

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

using namespace bmtest;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string example_form() { return read_file(TB_SOURCE_DIR "/examples/forms/leave-data.xfdl"); }

// The value of a field of PAGE1 ("<none>" when it cannot be read).
std::string field_value(VQSObject form, const std::string &sid) {
    VQSObject item = ZFLDereference(form, ("PAGE1." + sid).c_str(), 0, 0x20000);
    char *text = nullptr;
    const bool read = item && ZFLGetLiteralByRefEx(item, nullptr, "value", 0, nullptr, nullptr, &text) == 0;
    const std::string value = read ? (text ? text : "") : "<none>";
    cp_freeA(text);
    ZEClearError(0);
    return value;
}

std::map<std::string, std::string> fields(VQSObject form) {
    return {{"NAME", field_value(form, "NAME")}, {"DAYS", field_value(form, "DAYS")},
            {"NOTES", field_value(form, "NOTES")}};
}

// The instance "leave" as the form extracts it.
std::string instance_of(VQSObject form, const std::string &path) {
    if (ZFLExtractInstance(form, "leave", nullptr, nullptr, path.c_str(), 0, nullptr, nullptr, nullptr) != 0) {
        ZEClearError(0);
        return "<not extracted>";
    }
    return read_file(path);
}

TEST(FormsReadBack, AnEnclosedInstanceThatLacksBoundNodesReadsBackWithTheValuesItWasSavedWith) {
    const struct {
        const char *what;
        const char *data;
        std::map<std::string, std::string> missingEmpty; // the fields whose node the data lacks
    } cases[] = {
        {"the days in another namespace",
         "<p:leave xmlns:p=\"urn:p\"><name>G</name><p:days>5</p:days><notes>n</notes></p:leave>", {{"DAYS", ""}}},
        {"no name and no notes", "<leave xmlns=\"\"><days>7</days></leave>", {{"NAME", ""}, {"NOTES", ""}}},
        {"nothing but the root", "<leave xmlns=\"\"/>", {{"NAME", ""}, {"DAYS", ""}, {"NOTES", ""}}},
        {"every node", "<leave xmlns=\"\"><name>G</name><days>5</days><notes>n</notes></leave>", {}},
    };
    TempFolder folder;
    const std::string file = folder.write("leave.xfdl", example_form());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = folder.write("data.xml", c.data);
        VQSObject form = ZFLReadForm(file.c_str(), 0);
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(ZFLEncloseInstance(form, "leave", data.c_str(), 0, nullptr, nullptr, nullptr, 0), 0);
        const auto inMemory = fields(form);
        for (const auto &[sid, value] : c.missingEmpty) EXPECT_EQ(inMemory.at(sid), value) << sid;
        const std::string instance = instance_of(form, (folder.path / "before.xml").string());
        const std::string saved = (folder.path / "saved.xfdl").string();
        ASSERT_EQ(ZFLWriteForm(form, saved.c_str(), nullptr, 0), 0);
        ZFLDestroy(form);
        VQSObject again = ZFLReadForm(saved.c_str(), 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(fields(again), inMemory);
        EXPECT_EQ(instance_of(again, (folder.path / "after.xml").string()), instance);
        // A second save and read changes nothing more.
        const std::string savedAgain = (folder.path / "saved2.xfdl").string();
        ASSERT_EQ(ZFLWriteForm(again, savedAgain.c_str(), nullptr, 0), 0);
        EXPECT_EQ(read_file(savedAgain), read_file(saved));
        ZFLDestroy(again);
        ZEClearError(0);
    }
}

// NAME's instance node holds two elements laid out on lines of their own: no text of it
// reaches NAME, whether the form is read so or such data is enclosed, and the node keeps its
// elements (the option's echo writes nothing back).
TEST(FormsReadBack, ABoundNodeOfElementsAndIndentationReadsAsNoText) {
    const std::string name = "<name>\n      <first>Ada</first>\n      <last>Lovelace</last>\n   </name>";
    std::string form = example_form();
    const std::string from = "<name>Ada Lovelace</name>";
    const size_t at = form.find(from);
    ASSERT_NE(at, std::string::npos);
    form.replace(at, from.size(), name);
    TempFolder folder;
    const std::string read = folder.write("read.xfdl", form);
    const std::string plain = folder.write("plain.xfdl", example_form());
    const std::string data =
        folder.write("data.xml", "<leave xmlns=\"\">" + name + "<days>4</days><notes>n</notes></leave>");
    for (bool enclose : {false, true}) {
        SCOPED_TRACE(enclose ? "enclosed" : "read");
        VQSObject f = ZFLReadForm((enclose ? plain : read).c_str(), 0);
        ASSERT_NE(f, nullptr);
        if (enclose) {
            EXPECT_EQ(field_value(f, "NAME"), "Ada Lovelace");
            ASSERT_EQ(ZFLEncloseInstance(f, "leave", data.c_str(), 0, nullptr, nullptr, nullptr, 0), 0);
        }
        EXPECT_EQ(field_value(f, "NAME"), "");
        const std::string instance = instance_of(f, (folder.path / "instance.xml").string());
        EXPECT_NE(instance.find("<first>Ada</first>"), std::string::npos) << instance;
        EXPECT_NE(instance.find("<last>Lovelace</last>"), std::string::npos) << instance;
        ZFLDestroy(f);
        ZEClearError(0);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
