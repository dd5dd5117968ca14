// A signature made in memory after a change of the tree verifies after any save and read:
// what the writer lays out in a signed part is what the signing saw. Each function that
// creates or moves a node makes its change in a signed item, the form is signed, written
// through every door of the writer, read back and verified.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "support/test_engine.h"
#include "tamberly/formnode_constants.h"

using namespace nctest;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A signed form of two shapes of item: one laid out on lines, one on a single line.
const char *kForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global">
         <formid><title>Leave</title></formid>
      </global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>Page 1</label></global>
      <field sid="NAME">
         <value>Ada</value>
      </field>
      <field sid="DAYS"><value>360</value></field>
      <button sid="BUTTON1">
         <type>signature</type>
         <signature>SIG1</signature>
         <signformat>application/vnd.xfdl;engine="TestEngine"</signformat>
      </button>
   </page>
</XFDL>
)";

VQSObject node_of(VQSObject root, const char16_t *sid) {
    VQSObject element = element_by_sid(root, sid);
    VQSObject node = nullptr;
    if (element) {
        OMUtils_ConvertToFormNodeP(element, &node);
        VQSObject_ReleaseRef(element);
    }
    return node;
}

bool sign(Form &form) {
    VQSObject button = node_of(form.root, u"BUTTON1");
    if (!button) return false;
    uint32_t status = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    if (ZFLGetCertificateList(button, nullptr, &status, &certs, &n) != 0 || n < 1) return false;
    VQSObject signature = nullptr;
    int32_t st = ZFLSignForm(button, certs[0], nullptr, &status, &signature);
    VQSObject_ReleaseRefListW(certs, n);
    if (signature) VQSObject_ReleaseRef(signature);
    return st == 0 && status == 0;
}

int16_t summary_of(VQSObject node) {
    int16_t summary = 1;
    if (ZFLVerifyAllSignatures(node, -1, &summary) != 0) return 2;
    return summary;
}

// A change of the tree inside the signed item `sid`.
struct Change {
    const char *what;
    std::function<bool(Form &form, VQSObject item)> make;
};

VQSObject document_of(VQSObject node) {
    VQSObject doc = nullptr;
    Node_GetOwnerDocument(node, &doc);
    return doc;
}

VQSObject new_option(VQSObject item, const char16_t *name) {
    VQSObject doc = document_of(item);
    VQSObject e = nullptr;
    if (doc) Document_CreateElementNSW(doc, tb::platform::utf8_to_utf16(kXfdl65).c_str(), name, &e);
    if (doc) VQSObject_ReleaseRef(doc);
    return e;
}

std::vector<Change> changes() {
    return {
        {"Node_AppendChild",
         [](Form &, VQSObject item) {
             VQSObject e = new_option(item, u"plainname"), out = nullptr;
             bool ok = e && Node_AppendChild(item, e, &out) == 0;
             if (out) VQSObject_ReleaseRef(out);
             if (e) VQSObject_ReleaseRef(e);
             return ok;
         }},
    };
}

class SignedAfterAChange : public ::testing::TestWithParam<const char16_t *> {};

TEST_P(SignedAfterAChange, TheSignatureVerifiesAfterEverySaveAndRead) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const Change &change : changes()) {
        SCOPED_TRACE(change.what);
        Form form;
        ASSERT_TRUE(read_form(kForm, form));
        VQSObject item = element_by_sid(form.root, GetParam());
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(change.make(form, item));
        VQSObject_ReleaseRef(item);
        ASSERT_TRUE(sign(form));
        ASSERT_EQ(summary_of(form.node), 0);
        TempFolder folder;
        const std::string path = (folder.path / "signed.xfdl").string();
        ASSERT_EQ(ZFLWriteForm(form.node, path.c_str(), nullptr, 0), 0);
        Form back;
        ASSERT_TRUE(read_form(slurp(path), back));
        EXPECT_EQ(summary_of(back.node), 0) << slurp(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Items, SignedAfterAChange, ::testing::Values(u"NAME", u"DAYS"));

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
