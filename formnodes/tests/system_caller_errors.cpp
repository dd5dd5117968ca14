// Failures a caller of the form-node functions can cause: each leaves, as the record the
// caller reads last (ZERetrieveError), a text that names what was wrong: the reference
// and its flags, the node a request could not make, the file and the system's reason.
#include <gtest/gtest.h>

#include <string>

#include "Node.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"

namespace {

using namespace nctest;

// Runs a table of calls that must fail against one open form. A row passes when its lambda reports
// the failure, the last record carries the expected message code, and that record's text holds
// each listed fragment. The rows share the form and the item, so a row added here must leave both
// usable for the rows after it.
TEST(NodeCompatCallerErrors, EachFailureNamesWhatWasWrong) {
    const std::string sample = source_path("examples/forms/sample.xfdl");
    VQSObject form = ZFLReadForm(sample.c_str(), 0);
    ASSERT_NE(form, nullptr);
    VQSObject item = ZFLDereference(form, "PAGE1.NAME", 0, ZFL_REFERENCE_ITEM);
    ASSERT_NE(item, nullptr);
    // Drops whatever the setup recorded, so the rows start from a cleared error state. This
    // happens once, ahead of the loop, and not between rows.
    ZEClearError(0);
    const struct Case {
        const char *what;
        // Returns true when the call failed as expected. It is a plain function pointer, so a
        // row's lambda cannot capture anything and gets the form and item as arguments.
        bool (*fails)(VQSObject form, VQSObject item);
        int32_t message;
        // Each fragment is searched for on its own, so their order and the wording between them
        // are free. For the first row the text must hold "PAGE1.TOTAL.value", "0x0" and
        // "ZFL_REFERENCE_OPTION".
        std::vector<std::string> said; // in the last record's text
        std::string stacked;           // in the error stack, "" for none
    } cases[] = {
        {"a dereference without a reference kind",
         [](VQSObject f, VQSObject) { return ZFLDereference(f, "PAGE1.TOTAL.value", 0, 0) == nullptr; },
         TB_MSG_CALL_FAILED, {"PAGE1.TOTAL.value", "0x0", "ZFL_REFERENCE_OPTION"}, ""},
        {"an option given a type",
         [](VQSObject, VQSObject i) {
             // Starts null so that the !made test shows the failed call handed back no node.
             VQSObject made = nullptr;
             return ZFLCreateNode(i, PLACE_LAST_CHILD, "value", "3", nullptr, nullptr, &made) != 0 && !made;
         },
         TB_MSG_CALL_FAILED, {"option", "\"value\"", "identifier"}, ""},
        {"a placement of none",
         [](VQSObject, VQSObject i) {
             VQSObject made = nullptr;
             // Type is null and the identifier is given, the reverse of the row above, which
             // leaves the placement as the argument the text has to name.
             return ZFLCreateNode(i, PLACE_NONE, nullptr, "3", nullptr, "value", &made) != 0 && !made;
         },
         TB_MSG_CALL_FAILED, {"placement 4", "PLACE_LAST_CHILD"}, ""},
        {"an item given a value",
         [](VQSObject f, VQSObject) {
             // The form's first child serves as the page that would receive the new item.
             VQSObject page = ZFLGetChildren(f), made = nullptr;
             return ZFLCreateNode(page, PLACE_LAST_CHILD, "field", "3", nullptr, "EXTRA", &made) != 0 && !made;
         },
         TB_MSG_CALL_FAILED, {"item", "\"3\"", "\"value\""}, ""},
        {"a duplicate placed nowhere known",
         [](VQSObject f, VQSObject i) { return ZFLDuplicate(i, ZFLGetChildren(f), 9, nullptr) == nullptr; },
         TB_MSG_CALL_FAILED, {"placement", "PLACE_LAST_CHILD", "PLACE_NONE"}, ""},
        {"a page given an item type",
         [](VQSObject f, VQSObject) { return ZFLSetType(ZFLGetChildren(f), "field") != 0; },
         TB_MSG_CALL_FAILED, {"only an item has a type"}, ""},
        {"a reference code of no keyword",
         [](VQSObject, VQSObject i) { return ZFLSetRefCode(i, 0x2FFE) != 0; },
         TB_MSG_CALL_FAILED, {"reference code", "ZFLFindCodeByName"}, ""},
        {"a write into a missing folder",
         [](VQSObject f, VQSObject) { return ZFLWriteForm(f, "/nonexistent-folder/out.xfdl", nullptr, 0) != 0; },
         TB_MSG_CALL_FAILED, {"/nonexistent-folder/out.xfdl"}, "No such file or directory"},
        {"a literal set on no node",
         [](VQSObject, VQSObject) { return ZFLSetLiteralByRef(nullptr, "value", 0, "3") != 0; },
         TB_MSG_INVALID_PARAMETERS, {"ZFLSetLiteralByRef", "object", "null"}, ""},
        {"a child asked of no node",
         [](VQSObject, VQSObject) {
             VQSObject first = nullptr;
             return Node_GetFirstChild(nullptr, &first) != 0 && !first;
         },
         TB_MSG_INVALID_PARAMETERS, {"Node_GetFirstChild", "object", "null"}, ""},
        {"a form read from no file",
         [](VQSObject, VQSObject) { return ZFLReadForm(nullptr, 0) == nullptr; },
         TB_MSG_INVALID_PARAMETERS, {"ZFLReadForm", "file name", "null"}, ""},
        {"a code of no name",
         [](VQSObject, VQSObject) { return ZFLFindCodeByName(nullptr, 0x10000) == -1; },
         TB_MSG_INVALID_PARAMETERS, {"ZFLFindCodeByName", "keyword", "null"}, ""},
        {"a dereference with a code of no kind",
         [](VQSObject f, VQSObject) {
             // The setup resolves the same reference and kind with code 0, so the code 0x3FFF is
             // what the text must report.
             return ZFLDereferenceEx(f, nullptr, "PAGE1.NAME", 0x3FFF, ZFL_REFERENCE_ITEM, nullptr) == nullptr;
         },
         TB_MSG_CALL_FAILED, {"0x3FFF", "cannot be dereferenced"}, ""},
        {"a node made beside the form",
         [](VQSObject f, VQSObject) {
             VQSObject made = nullptr;
             return ZFLCreateNode(f, PLACE_AFTER_NODE, "page", nullptr, nullptr, "PAGE9", &made) != 0 && !made;
         },
         TB_MSG_CALL_FAILED, {"a form has no siblings", "PLACE_LAST_CHILD"}, ""},
        {"a write over a system file",
         [](VQSObject f, VQSObject) { return ZFLWriteForm(f, "/proc/version", nullptr, 0) != 0; },
         TB_MSG_CALL_FAILED, {"/proc/version", "its folder /proc takes no new files"}, ""},
    };
    for (const Case &c : cases) {
        // All rows fail at the same source lines, so the trace adds the row's name to a failure
        // message.
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.fails(form, item));
        // Read straight after the call, before another library call can add a newer record.
        const LastError last = last_error();
        EXPECT_EQ(last.message, c.message);
        for (const std::string &s : c.said) EXPECT_NE(last.text.find(s), std::string::npos) << last.text;
        // An empty string skips the stack check; only the missing folder row asks for the system's
        // reason there.
        if (!c.stacked.empty()) {
            EXPECT_NE(last.stack.find(c.stacked), std::string::npos) << last.stack;
        }
    }
    // Comes after the loop because every row is handed the form.
    ZFLDestroy(form);
}

} // namespace

// The environment has to be registered before RUN_ALL_TESTS, which sets it up ahead of the first
// test. GoogleTest takes ownership of the pointer, so it must not be deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
