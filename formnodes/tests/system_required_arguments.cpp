// Required arguments: every C function whose definition names arguments it cannot do
// without (an out's address, an in text or object) refuses a null one before anything else,
// with message 107 and a text that names the function and the argument as the plain
// function numbers it. The table is written from the definitions (gen_required_table.py),
// so a method that gains a required argument gains a row. Each function is called with every
// argument empty (null pointers, zero values) on a live form node; the refusal comes before
// the object is looked at. Beside the table, the refusals that implementations make of
// values a header rules out, each under the function's own name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "argument_calls.h"
#include "argument_headers.inc"
#include "formnodes_fixture.h"
#include "required_headers.inc"
#include "capiruntime/legacy/legacy_rt.h"
#include "tamberly/legacy_objects.h"
#include "VQX.h"
#include "WSDLDefinition.h"
#include "WSDLOperation.h"
#include "tamberly/tb_messages.h"

using namespace nctest;

namespace {

// A call of a function that takes the object first, every other argument empty.
template <class R, class... A> void call_with(R (*f)(VQSObject, A...), VQSObject object) { f(object, A{}...); }
// A call of a singleton's own form, every argument empty.
template <class R, class... A> void call_self(R (*f)(A...), VQSObject) { f(A{}...); }

// Runs `call` and reads the newest record: its message and its whole text.
void expect_refused(const std::string &what, const std::function<void()> &call, int32_t message,
                    const std::string &text) {
    SCOPED_TRACE(what);
    ZEClearError(0);
    call();
    const LastError e = last_error();
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.text, text);
}

struct Row {
    const char *interface;
    const char *text;
    void (*call)(VQSObject);
};

const Row kRows[] = {
#include "required_table.inc"
};

// Every required argument in turn, left null while every other argument is given.
const argtest::Row kEachRequired[] = {
#include "required_arguments.inc"
};

// The outs that a function exists to fill, and the arguments of the functions named by the
// last rounds, written here by hand: a definition that drops one of them from its `required`
// drops the generated check and the generated row together, but not these.
#define TB_NAMED_ROW(interface, function, text, at) \
    {interface, #function, text, at, false, [](const argtest::Given &g) { argtest::call_object(&function, g); }}
const argtest::Row kNamedRequired[] = {
    TB_NAMED_ROW("formNodeP", ZFLWriteFormToString, "ZFLWriteFormToString: the text (its second argument) is null", 1),
    TB_NAMED_ROW("formNodeP", ZFLCheckValidFormats,
                 "ZFLCheckValidFormats: the invalidItems (its second argument) is null", 1),
    TB_NAMED_ROW("formNodeP", ZFLCheckValidFormats,
                 "ZFLCheckValidFormats: the invalidItemsCount (its third argument) is null", 2),
    TB_NAMED_ROW("formNodeP", ZFLGetLiteralWithEncoding,
                 "ZFLGetLiteralWithEncoding: the bytes (its third argument) is null", 2),
    TB_NAMED_ROW("formNodeP", ZFLGetLiteralWithEncoding,
                 "ZFLGetLiteralWithEncoding: the bytesCount (its fourth argument) is null", 3),
    TB_NAMED_ROW("formNodeP", ZFLGetBinMemLiteralByRef,
                 "ZFLGetBinMemLiteralByRef: the data (its fourth argument) is null", 3),
    TB_NAMED_ROW("XFDL", ZFLDecodeFromMemory, "ZFLDecodeFromMemory: the bytes (its third argument) is null", 2),
    TB_NAMED_ROW("formNodeP", ZFLGetIdentityList,
                 "ZFLGetIdentityList: the identities (its third argument) is null", 2),
    TB_NAMED_ROW("formNodeP", ZFLGetXFDLAttributeList,
                 "ZFLGetXFDLAttributeList: the names (its second argument) is null", 1),
    TB_NAMED_ROW("formNodeP", ZFLGetCertificateList,
                 "ZFLGetCertificateList: the certificates (its fourth argument) is null", 3),
    TB_NAMED_ROW("DataPool", DPGetOption, "DPGetOption: the value (its third argument) is null", 2),
    TB_NAMED_ROW("formNodeP", ZFLGetChangeList, "ZFLGetChangeList: the count (its second argument) is null", 1),
    TB_NAMED_ROW("formNodeP", ZFLGetFormatChangeList,
                 "ZFLGetFormatChangeList: the count (its second argument) is null", 1),
    TB_NAMED_ROW("formNodeP", ZFLGenerateUniqueName,
                 "ZFLGenerateUniqueName: the baseName (its second argument) is null", 1),
    TB_NAMED_ROW("FunctionCallManager", FCMGetFunctionCallHelp,
                 "FCMGetFunctionCallHelp: the functionName (its second argument) is null", 1),
    TB_NAMED_ROW("Node", Node_ReplaceChild, "Node_ReplaceChild: the newChild (its second argument) is null", 1),
    TB_NAMED_ROW("Node", Node_ReplaceChild, "Node_ReplaceChild: the oldChild (its third argument) is null", 2),
    TB_NAMED_ROW("Node", Node_GetParentNode, "Node_GetParentNode: the parent (its second argument) is null", 1),
    TB_NAMED_ROW("Node", Node_HasAttributes, "Node_HasAttributes: the hasAttributes (its second argument) is null", 1),
    TB_NAMED_ROW("Element", Element_GetXFDLAttributeNode,
                 "Element_GetXFDLAttributeNode: the attribute (its third argument) is null", 2),
    TB_NAMED_ROW("Element", Element_GetAttributeByName,
                 "Element_GetAttributeByName: the value (its fourth argument) is null", 3),
    TB_NAMED_ROW("Document", Document_GetValidationErrors,
                 "Document_GetValidationErrors: the errors (its second argument) is null", 1),
    TB_NAMED_ROW("SecurityManager", SecurityManager_GetCertificateVerifiers,
                 "SecurityManager_GetCertificateVerifiers: the verifiers (its second argument) is null", 1),
};
#undef TB_NAMED_ROW

// The started system and a small form read through the form service, ended after each test.
class RequiredArguments : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        ASSERT_EQ(VQSInitialize("tb_required_arguments", "6.5.0", "6.5"), 0);
        root = read_form_node(sample_form());
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override {
        if (root) {
            EXPECT_EQ(ZFLDestroy(root), 0);
        }
    }
    VQSObject root = nullptr;
};

TEST_F(RequiredArguments, EveryRequiredArgumentLeftNullIsRefusedNamingTheFunctionAndTheArgument) {
    EXPECT_GT(sizeof kRows / sizeof kRows[0], 1u);
    for (const Row &r : kRows)
        expect_refused(std::string(r.interface) + " " + r.text, [&] { r.call(root); }, TB_MSG_INVALID_PARAMETERS, r.text);
}

// Each required argument alone left null (the count of a required list out among them),
// every other argument given: the refusal names that argument, not another.
TEST_F(RequiredArguments, EachRequiredArgumentAloneLeftNullIsRefusedNamingIt) {
    EXPECT_GT(sizeof kEachRequired / sizeof kEachRequired[0], 1u);
    for (const argtest::Row &r : kEachRequired) {
        argtest::Given g;
        g.at = r.at;
        g.null = true;
        g.live = root;
        expect_refused(std::string(r.function) + " argument " + std::to_string(r.at), [&] { r.call(g); },
                       TB_MSG_INVALID_PARAMETERS, r.text);
    }
}

TEST_F(RequiredArguments, EachNamedOutLeftNullIsRefusedNamingIt) {
    for (const argtest::Row &r : kNamedRequired) {
        argtest::Given g;
        g.at = r.at;
        g.null = true;
        g.live = root;
        expect_refused(std::string(r.function) + " argument " + std::to_string(r.at), [&] { r.call(g); },
                       TB_MSG_INVALID_PARAMETERS, r.text);
    }
}

// Values a header rules out, and a null argument beside given ones: each refused under the
// function's own name, as the newest record (no 118 over it).
TEST_F(RequiredArguments, ValuesTheHeadersRuleOutAreRefusedUnderTheFunctionsName) {
    int16_t status = 0;
    VQSObject pool = nullptr;
    struct Case {
        const char *what;
        std::function<void()> call;
        int32_t message;
        std::string text;
    };
    const Case cases[] = {
        {"a report flag neither 0 nor -1", [&] { ZFLVerifyAllSignaturesAndLock(root, 5, -1, &status); },
         TB_MSG_INVALID_PARAMETERS,
         "ZFLVerifyAllSignaturesAndLock: the report flag (its second argument) is 5, neither 0 nor -1"},
        {"a lock flag neither 0 nor -1", [&] { ZFLVerifyAllSignaturesAndLock(root, 0, 1, &status); },
         TB_MSG_INVALID_PARAMETERS,
         "ZFLVerifyAllSignaturesAndLock: the lock flag (its third argument) is 1, neither 0 nor -1"},
        {"a verification without its status", [&] { ZFLVerifyAllSignaturesAndLock(root, 0, 0, nullptr); },
         TB_MSG_INVALID_PARAMETERS,
         "ZFLVerifyAllSignaturesAndLock: the verificationStatus (its fourth argument) is null"},
        {"a temporary pool's mode of another spelling", [&] { DPOpenTemporary("w+b", &pool); }, 117,
         "DPOpenTemporary: the mode (its first argument) \"w+b\" is none of rb, rb+, ab, ab+, wb and wb+ "
         "(with t for b, the same)"},
        {"a tree walker without its out", [&] { DocumentTraversal_CreateTreeWalker(root, root, 0xFFFF, nullptr, 0, nullptr); },
         TB_MSG_INVALID_PARAMETERS, "DocumentTraversal_CreateTreeWalker: the walker (its sixth argument) is null"},
        {"a literal in a character set the system does not know", [&] { ZFLSetLiteralEx(root, "NO-SUCH", "x"); },
         TB_MSG_INVALID_PARAMETERS,
         "ZFLSetLiteralEx: the character set (its second argument) \"NO-SUCH\" is none the system knows"},
        {"a literal read in a character set the system does not know",
         [&] {
             char *literal = nullptr;
             ZFLGetLiteralEx(root, "NO-SUCH", &literal);
         },
         TB_MSG_INVALID_PARAMETERS,
         "ZFLGetLiteralEx: the character set (its second argument) \"NO-SUCH\" is none the system knows"},
        {"a kept literal without its out", [&] { ZFLGetLiteralByRef(root, "PAGE1.NAME.value", 0, nullptr); },
         TB_MSG_INVALID_PARAMETERS, "ZFLGetLiteralByRef: the literal (its fourth argument) is null"},
    };
    for (const Case &c : cases) expect_refused(c.what, c.call, c.message, c.text);
    EXPECT_EQ(pool, nullptr);
}

// The refusals of functions outside the tables (the base object functions, the flat property
// functions), of values the implementations rule out, and of an object of another interface
// that the registry cannot tell: each names the function and the argument, or the interface
// and the class.
TEST_F(RequiredArguments, RefusalsOutsideTheTablesNameTheFunctionAndTheArgument) {
    VQSObject out = nullptr;
    struct Case {
        const char *what;
        std::function<void()> call;
        int32_t message;
        std::string text; // the text, or its beginning when it ends with "..."
    };
    VQSPropertyAccessProc access = [](VQSObject, const char *, int32_t, VQSObject, int32_t, VQSObject, TBWChar **) -> int16_t {
        return 0;
    };
    const Case cases[] = {
        {"an interface of no object", [&] { VQSObject_QueryInterface(nullptr, "x", &out); }, TB_MSG_INVALID_PARAMETERS,
         "VQSObject_QueryInterface: the object (its first argument) is null"},
        {"an interface without its out", [&] { VQSObject_QueryInterface(root, "com.vexo.xfdl.formNodeP", nullptr); },
         TB_MSG_INVALID_PARAMETERS, "VQSObject_QueryInterface: the out object (its third argument) is null"},
        {"an interface of no name", [&] { VQSObject_QueryInterface(root, nullptr, &out); }, TB_MSG_INVALID_PARAMETERS,
         "VQSObject_QueryInterface: the interface name (its second argument) is null"},
        {"a reference added to no object", [&] { VQSObject_AddRef(nullptr); }, TB_MSG_INVALID_PARAMETERS,
         "VQSObject_AddRef: the object (its first argument) is null"},
        {"a reference added by no procedure", [&] { VQSObject_AddRefByProc(root, nullptr, -1, -1); },
         TB_MSG_INVALID_PARAMETERS, "VQSObject_AddRef: the procedure to call (its second argument) is null"},
        {"a comparison by a procedure",
         [&] {
             int32_t same = 0;
             VQSObject_EqualsByProc(root, reinterpret_cast<VQSProc>(&ZFLGetDepth), -1, -1, root, &same);
         },
         TB_MSG_INVALID_PARAMETERS, "VQSObject_Equals: its by-procedure form is not served: call the plain function"},
        {"an access function of no property", [&] { Property_SetFunction(nullptr, access); },
         TB_MSG_INVALID_PARAMETERS, "Property_SetFunction: the property (its first argument) is null"},
        {"an access function of a form node", [&] { Property_SetFunction(root, access); }, TB_MSG_INVALID_PARAMETERS,
         "Property_SetFunction: the property (its first argument) is no property of PropertyManager_RegisterProperty, "
         "but an object of the class ..."},
        {"a dereference without a kind", [&] { ZFLDereference(root, "PAGE1", 0, 0); }, TB_MSG_CALL_FAILED,
         "ZFLDereference: the flags (its fourth argument) 0x0 of the reference \"PAGE1\" name no reference kind..."},
        {"a placed copy without a target", [&] { ZFLDuplicate(ZFLGetChildren(root), nullptr, 1, "X"); },
         TB_MSG_INVALID_PARAMETERS,
         "ZFLDuplicate: the target (its second argument) is null, and the placement 1 puts the copy beside or into "
         "it: only PLACE_NONE takes no target"},
        {"an operation's question to a form node",
         [&] {
             int32_t undefined = 0;
             WSDLOperation_IsUndefined(root, &undefined);
         },
         0, "WSDLOperation_IsUndefined: ..."},
        {"a binding's fault made by a form node", [&] { WSDLDefinition_CreateBindingFault(root, &out); }, 0,
         "WSDLDefinition_CreateBindingFault: ..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        c.call();
        const LastError e = last_error();
        const bool prefix = c.text.size() > 3 && c.text.compare(c.text.size() - 3, 3, "...") == 0;
        if (prefix) EXPECT_EQ(e.text.substr(0, c.text.size() - 3), c.text.substr(0, c.text.size() - 3));
        else EXPECT_EQ(e.text, c.text);
        if (c.message) {
            EXPECT_EQ(e.message, c.message);
        } else {
            // An object of another interface (the web-service module is not loaded, so the
            // registry knows no class of its interfaces): the text names both.
            EXPECT_EQ(e.message, TB_MSG_INVALID_PARAMETERS);
            EXPECT_NE(e.text.find("com.Tamberly.wsdl.WSDL"), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("formNodeP"), std::string::npos) << e.text;
        }
    }
    EXPECT_EQ(out, nullptr);
}

// The registry's look-up with its match out left null finds the object all the same.
TEST_F(RequiredArguments, ALookUpWithoutItsMatchOutFindsTheObject) {
    VQSObject found = nullptr;
    ZEClearError(0);
    EXPECT_EQ(VQXLookupInterface(VQSGetGlobalVQX(), "com.vexo.xfdl.XFDL", 0x01000300u, 0, nullptr, 0, nullptr, &found),
              0);
    EXPECT_NE(found, nullptr);
    if (found) VQSObject_ReleaseRef(found);
}

// A node of a destroyed form given with a character set the system does not know: the node
// is refused first, saying its form was destroyed, under the function's name.
TEST_F(RequiredArguments, ANodeOfADestroyedFormIsRefusedBeforeItsCharacterSet) {
    VQSObject page = ZFLGetChildren(root);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(VQSObject_AddRef(page), 0);
    ASSERT_EQ(ZFLDestroy(root), 0);
    root = nullptr;
    for (const char *charSet : {"NO-SUCH", "UTF-8"}) {
        SCOPED_TRACE(charSet);
        ZEClearError(0);
        EXPECT_EQ(ZFLSetLiteralEx(page, charSet, "x"), -1);
        const LastError e = last_error();
        // 118 over the 107 that found the node, whose text it carries.
        EXPECT_EQ(e.message, TB_MSG_CALL_FAILED);
        EXPECT_NE(e.text.find(" ZFLSetLiteralEx: the node's form was destroyed"), std::string::npos) << e.text;
    }
    VQSObject_ReleaseRef(page);
}

} // namespace
