// A signature made over a form whose data model instance was enclosed in memory (in no
// namespace, in one of its own, prefixed, or a prefixed root over elements of none)
// verifies after the form is written through each door of the writer and read again: the
// bytes signed in memory are those of the tree the saved file reads back to.
#include <fstream>
#include <sstream>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "support/test_engine.h"
#include "support/write_doors.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The examples' leave request with a signature button that signs the whole form with the
// test engine, its bindings naming the fields with `prefix`.
std::string signed_leave_form(const std::string &prefix) {
    std::string form = slurp(source_path("examples/forms/leave-data.xfdl"));
    if (form.empty()) return form;
    form = replaced(form, "version=\"6.5\">", "xmlns:l=\"urn:leave\" xmlns:p=\"urn:p\" version=\"6.5\">");
    form = replaced(form, "[0][null:", "[0][" + prefix + ":");
    return replaced(form, "      <button sid=\"SEND\">",
                    "      <button sid=\"SIGN\"><type>signature</type><signature>SIG1</signature>"
                    "<signformat>application/vnd.xfdl;engine=\"TestEngine\"</signformat></button>\n"
                    "      <button sid=\"SEND\">");
}

const struct {
    const char *what;
    const char *prefix;
    const char *xml;
    const char *extra; // appended to the root by a reference
} kShapes[] = {
    {"no namespace", "null", "<leave><name>Grace Hopper</name><days>5</days><notes>n</notes></leave>", "<extra>x</extra>"},
    {"a default namespace of its own", "l",
     "<leave xmlns=\"urn:leave\"><name>Grace Hopper</name><days>5</days><notes>n</notes></leave>",
     "<extra xmlns=\"urn:leave\">x</extra>"},
    {"prefixed", "p", "<p:leave xmlns:p=\"urn:p\"><p:name>Grace Hopper</p:name><p:days>5</p:days><p:notes>n</p:notes></p:leave>",
     "<p:extra xmlns:p=\"urn:p\">x</p:extra>"},
    {"a prefixed root over elements of no namespace", "null",
     "<p:leave xmlns:p=\"urn:p\"><name>Grace Hopper</name><days>5</days><notes>n</notes><box xmlns=\"urn:box\"><in xmlns=\"\">i</in></box></p:leave>",
     "<extra>x</extra>"},
};

using write_doors::kWriteDoors;

VQSObject item_of(VQSObject form, const char16_t *sid) {
    VQSObject root = nullptr;
    OMUtils_ConvertToNode(form, &root);
    VQSObject element = root ? element_by_sid(root, sid) : nullptr;
    if (root) VQSObject_ReleaseRef(root);
    VQSObject node = nullptr;
    if (element) {
        OMUtils_ConvertToFormNodeP(element, &node);
        VQSObject_ReleaseRef(element);
    }
    return node;
}

bool sign(VQSObject form) {
    VQSObject button = item_of(form, u"SIGN");
    if (!button) return false;
    uint32_t status = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    if (ZFLGetCertificateList(button, nullptr, &status, &certs, &n) != 0 || n < 1) return false;
    VQSObject signature = nullptr;
    const int32_t st = ZFLSignForm(button, certs[0], nullptr, &status, &signature);
    VQSObject_ReleaseRefListW(certs, n);
    if (signature) VQSObject_ReleaseRef(signature);
    return st == 0 && status == 0;
}

// The summary of a full verification and the state of the signature (32: not verified).
std::pair<int16_t, uint32_t> verified(VQSObject form) {
    int16_t summary = 99;
    ZFLVerifyAllSignaturesAndLock(form, -1, -1, &summary);
    VQSObject item = item_of(form, u"SIG1");
    uint32_t state = 32;
    int16_t message = 0;
    if (!item || ZFLVerifySignatureAndLock(form, item, nullptr, -1, -1, &state, &message) != 0) state = 32;
    return {summary, state};
}

TEST(SignaturesOverInstances, ASignatureMadeAfterAnEncloseVerifiesAfterEveryDoor) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const auto &shape : kShapes) {
        const std::string form = folder.write("leave.xfdl", signed_leave_form(shape.prefix));
        const std::string instance = folder.write("instance.xml", shape.xml);
        const std::string extra = folder.write("extra.xml", shape.extra);
        for (const auto &door : kWriteDoors) {
            SCOPED_TRACE(std::string(shape.what) + ", written by " + door.what);
            ReadForm read(form);
            ASSERT_NE(read.root, nullptr) << last_error().stack;
            ASSERT_EQ(ZFLEncloseInstance(read.root, "leave", instance.c_str(), 0, nullptr, nullptr, nullptr, 0), 0)
                << last_error().stack;
            ASSERT_EQ(ZFLEncloseInstance(read.root, "leave", extra.c_str(), 0, nullptr, "[0]", nullptr, 1), 0)
                << last_error().stack;
            ASSERT_EQ(ZFLSetLiteralByRef(read.root, "PAGE1.DAYS.value", 0, "7"), 0) << last_error().stack;
            ASSERT_TRUE(sign(read.root)) << last_error().stack;
            EXPECT_EQ(verified(read.root), std::make_pair(int16_t{0}, uint32_t{0})) << "in memory";
            const std::string saved = (folder.path / "saved.xfdl").string();
            ASSERT_TRUE(door.write(read.root, saved)) << last_error().stack;
            ReadForm again(saved);
            ASSERT_NE(again.root, nullptr) << last_error().stack;
            EXPECT_EQ(verified(again.root), std::make_pair(int16_t{0}, uint32_t{0})) << slurp(saved);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
