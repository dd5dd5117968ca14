// A node of a destroyed form (ZFLDestroy on its root, while the program still holds the
// node): every public function that takes a form node refuses it with a text that names
// the function the program called and says that the node's form is gone, and answers its
// failure value (null, -1, 0 for a 32-bit value), never a success. The table holds
// one call of every such function; the list of functions is read from the installed
// headers, so that a function added to them without a row here fails the test. The
// edit-check functions that take a node and the core's functions of the forms family that
// take one are called in every form a program has (narrow, wide, by procedure, by object,
// argument list), each naming its plain function.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "FTCheckRec.h"
#include "FTCheckRec_impl.h" // the slots of the methods a by-procedure form is handed
#include "FTManager.h"
#include "FTManager_impl.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formNodeP_impl.h" // the slots of the node methods a bridge is handed
#include "formnodes_fixture.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_varargs.h"
#include "tamberly/tb_messages.h"

namespace {

using namespace nctest;

// The functions a header declares (the narrow form of each: not the W, ByProc, ByObject
// forms unless `everyForm`, nor the installers and the singleton's lookup), with their
// parameter lists.
std::map<std::string, std::string> declared(const std::string &path, bool everyForm = false) {
    // A path that cannot be opened gives empty text and so an empty map, not an error. The caller
    // has to notice it from the number of names it gets back.
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // Comments out, so that a name a comment mentions is not taken for a declaration.
    for (size_t at = text.find("/*"); at != std::string::npos; at = text.find("/*", at)) {
        const size_t end = text.find("*/", at);
        // The search goes on from the same position, because the text after the comment has moved
        // there. For a comment of five characters at position 0, the closing mark is found at 3
        // and 3 + 2 - 0 = 5 characters go. A comment that is never closed takes the rest of the
        // text with it.
        text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
    std::map<std::string, std::string> functions;
    // Every occurrence of the export macro is taken as the start of a declaration, and the step of
    // 6 is the macro's own length. The parameter text is what stands between the next '(' and the
    // first ')' after it.
    for (size_t at = text.find("TB_API"); at != std::string::npos; at = text.find("TB_API", at + 6)) {
        const size_t open = text.find('(', at), close = text.find(')', open);
        if (open == std::string::npos || close == std::string::npos) break;
        size_t begin = open;
        // Walks back from the '(' over identifier characters, so that the return type is left out:
        // "TB_API int32_t ZFLDestroy(" yields "ZFLDestroy". The cast is needed because isalnum is
        // undefined for negative char values.
        while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_'))
            --begin;
        const std::string name = text.substr(begin, open - begin);
        // A suffix counts only when something stands before it, so a name that consists of the
        // suffix alone is not filtered out.
        auto ends = [&](const char *s) {
            const std::string t(s);
            return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
        };
        // The installers and the singleton's lookup are dropped in both modes. With everyForm
        // unset ZFLGetUserData is kept and ZFLGetUserDataW is dropped; with it set both are kept,
        // and each then needs a row of its own in the table.
        if ((!everyForm && (ends("W") || ends("ByProc") || ends("ByObject"))) ||
            name.find("SetObjectProc") != std::string::npos || ends("_GetSingleton"))
            continue;
        // Keyed by name: a function declared twice counts once, with the parameter list of its
        // last declaration.
        functions[name] = text.substr(open + 1, close - open - 1);
    }
    return functions;
}

// Whether a parameter list takes a form node other than as the object of a form-node
// method: a VQSObject named so.
bool takes_a_form_node(const std::string &params) {
    // The choice rests on the parameter's name, since a form node and every other object share the
    // type VQSObject. A header that names its node parameter differently has to be added to this
    // list, or its function is not asked for.
    for (const char *name : {"node", "formNode", "form", "reference", "referenceNode"}) {
        const std::string want = std::string("VQSObject ") + name;
        for (size_t at = params.find(want); at != std::string::npos; at = params.find(want, at + 1)) {
            // The name must end here, so that "VQSObject form" does not match a parameter called
            // formatter. The search then goes on, as a later parameter may still match. An output
            // such as "VQSObject *node" is not found at all, because the star stands between type
            // and name.
            const size_t after = at + want.size();
            if (after == params.size() || params[after] == ',' || params[after] == ' ') return true;
        }
    }
    return false;
}

// Passed with a length of 1, so the zero byte is not part of the data. The code and name arrays
// below likewise go with a count of 1.
const uint8_t kBytes[] = {'x', 0};
const int16_t kCodes[] = {0};
const char *const kNames[] = {"x"};
// The wide strings carry their own closing 0, because the functions that take them are given no
// length.
const TBWChar kWideX[] = {'x', 0};
const TBWChar kWideValue[] = {'v', 'a', 'l', 'u', 'e', 0};
// The argument-list form of the lookup by child numbers, as a program hands it its list.
void *by_number_list(bool wide, void *node, ...) {
    va_list path;
    va_start(path, node);
    // The list is handed over already started, and va_end has to follow in this same function. For
    // that reason the result is kept in a variable first and returned afterwards. The rows end
    // their child numbers with -1.
    void *found = wide ? ZFLVGetByNumberW(node, path) : ZFLVGetByNumber(node, path);
    va_end(path);
    return found;
}
// The callback of the form check rows. It ignores its arguments and answers 0 each time.
int32_t no_problem(int32_t, const char *, const char *, const char *, int32_t, int32_t, int32_t) { return 0; }
// A file no call may read or write: its folder does not exist.
const char *const kNowhere = "/nonexistent-destroyed-form/x.xfdl";

// The edit-check manager and an empty check record, for the edit-check rows.
VQSObject g_manager = nullptr;
// These objects are globals because the rows are plain function pointers and can capture nothing.
// They stay null until the refusal test fills them, just before it walks the table. The test that
// compares names with the headers never calls a row, so it can run without them.
VQSObject g_record = nullptr;
// A live pool for the pool arguments: only the node is of the destroyed form.
VQSObject g_pool = nullptr;
// An object of the traverser interface for the traversal (its class as the system declares it).
VQSObject g_traverser = nullptr;
// A certificate of the core's default class, for the signing function, which needs one.
VQSObject g_certificate = nullptr;

// The procedure a program hands to a by-procedure form: the object's own method.
VQSProc method_of(VQSObject object, int32_t level, int32_t slot) { return object->vepv->levels[level]->slots[slot]; }
// Reads the method out of the manager object, so g_manager must be set before a row uses this. The
// slot numbers come from the FTManager_impl.h header.
VQSProc manager_method(int32_t slot) { return method_of(g_manager, FTManager_LEVEL, slot); }
// Takes the method from the node under test itself. This works only because the refusal test holds
// a reference: the node object still exists and has its method tables although its form is gone.
VQSProc node_method(VQSObject n, int32_t slot) { return method_of(n, formNodeP_LEVEL, slot); }

// What a call answered: a pointer (null or not), a number, or nothing (a function of no
// result, whose failure only its record tells).
struct Answer {
    // Says which field counts: with pointer set the test looks at null alone, otherwise at number,
    // unless nothing is set.
    bool pointer = false;
    bool null = false;
    // Wide enough to keep signed and unsigned results apart. A 16-bit or 32-bit -1 stays -1, while
    // an unsigned 0xFFFFFFFF becomes 4294967295 and is not mistaken for the failure value -1.
    int64_t number = 0;
    bool nothing = false;
};
// The fields are in the order pointer, null, number, nothing. A row without a result returns this,
// and the test then judges it by its error record alone.
constexpr Answer kNoResult{false, false, 0, true};
template <class T> Answer answer(T value) {
    // The choice is made at compile time, and it has to be: a pointer cannot be turned into an
    // integer by static_cast, so the other branch must not be compiled for pointer types.
    if constexpr (std::is_pointer_v<T>)
        return {true, value == nullptr, 0};
    else
        return {false, false, static_cast<int64_t>(value)};
}
// The same for a string the caller frees.
template <class T, class Free> Answer answer(T *value, Free free) {
    // Notes whether the value is null before it is freed, and keeps only that, not the address.
    // The free function is called in either case, so on the expected path it is handed null.
    const Answer a = answer(value);
    free(value);
    return a;
}

// One row of the table. The row's function is both its key in the comparison with the headers and
// its label in failures, so each name may stand only once.
struct Case {
    const char *function; // as called
    // A plain function pointer: the lambdas of the table capture nothing and get the node as their
    // argument. Whatever else a call needs comes from the constants and globals above.
    Answer (*call)(VQSObject n);
    // Needed for the wide, by-procedure and by-object forms, whose refusal names the plain
    // function: ZFLGetUserDataW is expected to report ZFLGetUserData. When left out, the refusal
    // must carry the row's own name.
    const char *names = nullptr; // the function the refusal names, when not `function` (its plain form)
};

// One call of every function, on the node `n` of the destroyed form; the other arguments
// are plain values the function would take for a live node (an object it needs: the node).
const Case kCases[] = {
        {"ZFLWriteForm", [](VQSObject n) { return answer(ZFLWriteForm(n, kNowhere, nullptr, 0)); }},
        {"ZFLCreateNode", [](VQSObject n) { VQSObject o0{}; return answer(ZFLCreateNode(n, 0, "x", "x", "x", "x", &o0)); }},
        {"ZFLDestroy", [](VQSObject n) { return answer(ZFLDestroy(n)); }},
        {"ZFLSetLiteralByRef", [](VQSObject n) { return answer(ZFLSetLiteralByRef(n, "value", 0, "x")); }},
        {"ZFLSetLiteral", [](VQSObject n) { return answer(ZFLSetLiteral(n, "x")); }},
        {"ZFLSetComputation", [](VQSObject n) { return answer(ZFLSetComputation(n, "x")); }},
        {"ZFLSetFormula", [](VQSObject n) { return answer(ZFLSetFormula(n, "x")); }},
        {"ZFLDuplicate", [](VQSObject n) { return answer(ZFLDuplicate(n, nullptr, 0, "x")); }},
        {"ZFLDereference", [](VQSObject n) { return answer(ZFLDereference(n, "value", 0, 0)); }},
        {"ZFLEncloseFile", [](VQSObject n) { return answer(ZFLEncloseFile(n, kNowhere, "x", "value", "x")); }},
        {"ZFLExtractFile", [](VQSObject n) { return answer(ZFLExtractFile(n, kNowhere)); }},
        {"ZFLRemoveEnclosure", [](VQSObject n) { return answer(ZFLRemoveEnclosure(n, "x")); }},
        {"ZFLSetProperty", [](VQSObject n) { return answer(ZFLSetProperty(n, 0, 0, nullptr)); }},
        {"ZFLGetProperty", [](VQSObject n) { VQSObject o0{}; return answer(ZFLGetProperty(n, 0, 0, &o0)); }},
        {"ZFLCreateSignature", [](VQSObject n) { return answer(ZFLCreateSignature(n, n, "x")); }},
        {"ZFLDeleteSignature", [](VQSObject n) { return answer(ZFLDeleteSignature(n, n)); }},
        {"ZFLVerifySignature",
         [](VQSObject n) {
             // Outputs here and in the rows below start as null or zero and are not looked at
             // after the call. The test judges the returned value and the error record. The node
             // also stands in for the second object argument, so both objects of this call belong
             // to the destroyed form.
             char *o0{};
             int16_t o1{};
             return answer(ZFLVerifySignature(n, n, &o0, 0, &o1));
         }},
        {"ZFLVerifyAllSignatures", [](VQSObject n) { int16_t o0{}; return answer(ZFLVerifyAllSignatures(n, 0, &o0)); }},
        {"ZFLGetSigLockCount", [](VQSObject n) { return answer(ZFLGetSigLockCount(n)); }},
        {"ZFLGetSignatureVerificationStatus",
         [](VQSObject n) {
             // The function's return is its success code and the status itself would come through
             // the pointer, so a refusal shows as -1 whatever o0 holds.
             int16_t o0{};
             return answer(ZFLGetSignatureVerificationStatus(n, &o0));
         }},
        {"ZFLGetIdentityList", [](VQSObject n) { char **o0{}; int32_t o1{}; return answer(ZFLGetIdentityList(n, "x", &o0, &o1)); }},
        {"ZFLGetSignatureDemographics",
         [](VQSObject n) {
             // Both the node and the signature argument are n. The refusal is expected to carry
             // this function's name, not that of a function it may use inside.
             int16_t o0{};
             char *o1{};
             return answer(ZFLGetSignatureDemographics(n, n, 0, &o0, &o1));
         }},
        {"ZFLWriteFormPool", [](VQSObject n) { return answer(ZFLWriteFormPool(n, g_pool, nullptr, 0)); }},
        {"ZFLTraverse", [](VQSObject n) { return answer(ZFLTraverse(n, "x", 0, "x", 0, 0, g_traverser, nullptr)); }},
        {"ZFLGetRefCode", [](VQSObject n) { return answer(ZFLGetRefCode(n)); }},
        {"ZFLSetRefCode", [](VQSObject n) { return answer(ZFLSetRefCode(n, 0)); }},
        {"ZFLGetChildren", [](VQSObject n) { return answer(ZFLGetChildren(n)); }},
        {"ZFLGetParent", [](VQSObject n) { return answer(ZFLGetParent(n)); }},
        {"ZFLGetNext", [](VQSObject n) { return answer(ZFLGetNext(n)); }},
        {"ZFLGetPrevious", [](VQSObject n) { return answer(ZFLGetPrevious(n)); }},
        {"ZFLGetLast", [](VQSObject n) { return answer(ZFLGetLast(n)); }},
        {"ZFLSetIdentifier", [](VQSObject n) { return answer(ZFLSetIdentifier(n, "x")); }},
        {"ZFLSetType", [](VQSObject n) { return answer(ZFLSetType(n, "x")); }},
        {"ZFLSetCoordinates", [](VQSObject n) { return answer(ZFLSetCoordinates(n, 0, 0, 0, 0, 0, 0)); }},
        {"ZFLFindByEnclosure", [](VQSObject n) { return answer(ZFLFindByEnclosure(n, "value", "x")); }},
        {"ZFLGetFlags", [](VQSObject n) { return answer(ZFLGetFlags(n)); }},
        {"ZFLSetFlags", [](VQSObject n) { return answer(ZFLSetFlags(n, 0)); }},
        {"ZFLOKToTransmit", [](VQSObject n) { return answer(ZFLOKToTransmit(n)); }},
        {"ZFLVersionCheck", [](VQSObject n) { return answer(ZFLVersionCheck(n, "x")); }},
        {"ZFLGetBinMemLiteralByRef",
         [](VQSObject n) {
             // The data pointer and its length are separate outputs. Neither is freed, since the
             // call is expected to fail and hand nothing over.
             uint8_t *o0{};
             int32_t o1{};
             return answer(ZFLGetBinMemLiteralByRef(n, "value", 0, &o0, &o1));
         }},
        {"ZFLSetBinMemLiteralByRef", [](VQSObject n) { return answer(ZFLSetBinMemLiteralByRef(n, "value", 0, kBytes, 1)); }},
        {"ZFLMarkTransmitFlags", [](VQSObject n) { return answer(ZFLMarkTransmitFlags(n, nullptr, 0, kCodes, 1, kNames, 1)); }},
        {"ZFLCountChildren", [](VQSObject n) { return answer(ZFLCountChildren(n)); }},
        {"ZFLCopyNode", [](VQSObject n) { VQSObject o0{}; return answer(ZFLCopyNode(n, &o0)); }},
        {"ZFLPasteNode", [](VQSObject n) { return answer(ZFLPasteNode(n, n, 0, "x")); }},
        {"ZFLGetDepth", [](VQSObject n) { return answer(ZFLGetDepth(n)); }},
        {"ZFLGetCheckRec", [](VQSObject n) { VQSObject o0{}; return answer(ZFLGetCheckRec(n, &o0)); }},
        {"ZFLGetFormatResult", [](VQSObject n) { return answer(ZFLGetFormatResult(n)); }},
        {"ZFLGetReference", [](VQSObject n) { char *o0{}; return answer(ZFLGetReference(n, &o0)); }},
        {"ZFLGetReadMIMEType", [](VQSObject n) { char *o0{}; return answer(ZFLGetReadMIMEType(n, &o0)); }},
        {"ZFLWriteOption",
         [](VQSObject n) {
             // The pool is a live one, opened by the test, so that the node is the only argument
             // that gives a reason to refuse the call.
             int32_t o0{};
             int32_t o1{};
             return answer(ZFLWriteOption(n, g_pool, 0, 0, nullptr, &o0, &o1));
         }},
        {"ZFLGetTopNode", [](VQSObject n) { return answer(ZFLGetTopNode(n)); }},
        {"ZFLGetLineNumbers", [](VQSObject n) { int32_t o0{}; int32_t o1{}; return answer(ZFLGetLineNumbers(n, &o0, &o1)); }},
        {"ZFLWriteFormToString", [](VQSObject n) { char *o0{}; return answer(ZFLWriteFormToString(n, &o0, nullptr, 0)); }},
        {"ZFLMerge", [](VQSObject n) { return answer(ZFLMerge(n, n, 0)); }},
        {"ZFLMergeOptions", [](VQSObject n) { return answer(ZFLMergeOptions(n, n, 0)); }},
        {"ZFLGetFormVersion", [](VQSObject n) { return answer(ZFLGetFormVersion(n)); }},
        {"ZFLGetLiteralWithEncoding",
         [](VQSObject n) {
             // The encoded literal comes back as bytes with a length. The setter's row below sends
             // the one byte of kBytes instead.
             uint8_t *o0{};
             int32_t o1{};
             return answer(ZFLGetLiteralWithEncoding(n, 0, &o0, &o1));
         }},
        {"ZFLSetLiteralWithEncoding", [](VQSObject n) { return answer(ZFLSetLiteralWithEncoding(n, 0, kBytes, 1)); }},
        {"ZFLSetActiveForComputationalSystem", [](VQSObject n) { return answer(ZFLSetActiveForComputationalSystem(n, 0)); }},
        {"ZFLGetActiveForComputationalSystem",
         [](VQSObject n) {
             int16_t o0{};
             return answer(ZFLGetActiveForComputationalSystem(n, &o0));
         }},
        {"ZFLIsControlled", [](VQSObject n) { return answer(ZFLIsControlled(n)); }},
        {"ZFLVerifySignatureAndLock",
         [](VQSObject n) {
             // The locking variant has one more output than ZFLVerifySignature. No lock is
             // expected to be taken on the refused node, so the row releases nothing.
             char *o0{};
             uint32_t o1{};
             int16_t o2{};
             return answer(ZFLVerifySignatureAndLock(n, n, &o0, 0, 0, &o1, &o2));
         }},
        {"ZFLVerifyAllSignaturesAndLock",
         [](VQSObject n) {
             int16_t o0{};
             return answer(ZFLVerifyAllSignaturesAndLock(n, 0, 0, &o0));
         }},
        {"ZFLDoesSignerExist", [](VQSObject n) { int16_t o0{}; return answer(ZFLDoesSignerExist(n, "x", &o0)); }},
        {"ZFLWriteDocument", [](VQSObject n) { char *o0{}; return answer(ZFLWriteDocument(n, kNowhere, nullptr, 0, "x", &o0)); }},
        {"ZFLWriteDocumentPool",
         [](VQSObject n) {
             // Same call as the row above, but written to the open pool where that one names a
             // path in a folder that does not exist.
             char *o0{};
             return answer(ZFLWriteDocumentPool(n, g_pool, nullptr, 0, "x", &o0));
         }},
        {"ZFLSetReadMIMEType", [](VQSObject n) { return answer(ZFLSetReadMIMEType(n, "x")); }},
        {"ZFLGetFormFlags", [](VQSObject n) { uint32_t o0{}; return answer(ZFLGetFormFlags(n, &o0)); }},
        {"ZFLSetFormFlags", [](VQSObject n) { return answer(ZFLSetFormFlags(n, 0)); }},
        {"ZFLIsLockedBySignature", [](VQSObject n) { int32_t o0{}; return answer(ZFLIsLockedBySignature(n, 0, &o0)); }},
        {"ZFLFilterPermitsNode", [](VQSObject n) { int32_t o0{}; return answer(ZFLFilterPermitsNode(n, 0, nullptr, &o0)); }},
        {"ZFLCreateCell", [](VQSObject n) { VQSObject o0{}; return answer(ZFLCreateCell(n, "x", "x", &o0)); }},
        {"ZFLIsValidFormat", [](VQSObject n) { int32_t o0{}; return answer(ZFLIsValidFormat(n, "x", &o0)); }},
        {"ZFLCheckValidFormats",
         [](VQSObject n) {
             // The list output is an array of objects with its count. The row would have to
             // release them if the call could succeed; on a destroyed form the expected answer is
             // -1 and no list.
             VQSObject *o0{};
             int32_t o1{};
             return answer(ZFLCheckValidFormats(n, &o0, &o1));
         }},
        {"ZFLGetComputation", [](VQSObject n) { char *o0{}; return answer(ZFLGetComputation(n, &o0)); }},
        {"ZFLGetFormattedComputation", [](VQSObject n) { char *o0{}; return answer(ZFLGetFormattedComputation(n, &o0)); }},
        {"ZFLSetFormattedComputation", [](VQSObject n) { return answer(ZFLSetFormattedComputation(n, "x")); }},
        {"ZFLSignForm",
         [](VQSObject n) {
             // The second argument is a real certificate object, not n as in the
             // ZFLCreateSignature row, because this function needs an object of that class.
             uint32_t o0{};
             VQSObject o1{};
             return answer(ZFLSignForm(n, g_certificate, nullptr, &o0, &o1));
         }},
        {"ZFLGetCertificateList",
         [](VQSObject n) {
             // Three outputs: a status, the array of certificates and its length. All are local to
             // the row, so no state passes from one row to the next.
             uint32_t o0{};
             VQSObject *o1{};
             int32_t o2{};
             return answer(ZFLGetCertificateList(n, "x", &o0, &o1, &o2));
         }},
        {"ZFLGetSecurityEngine", [](VQSObject n) { VQSObject o0{}; return answer(ZFLGetSecurityEngine(n, 0, &o0)); }},
        {"ZFLGetSignature", [](VQSObject n) { VQSObject o0{}; return answer(ZFLGetSignature(n, &o0)); }},
        {"ZFLValidateHMACWithSecret",
         [](VQSObject n) {
             // This row gives the secret as text, and the next one gives it as bytes with a
             // length. They are separate public functions, so each has to name itself.
             uint32_t o0{};
             int16_t o1{};
             return answer(ZFLValidateHMACWithSecret(n, "x", nullptr, &o0, &o1));
         }},
        {"ZFLValidateHMACWithHashedSecret",
         [](VQSObject n) {
             uint32_t o0{};
             int16_t o1{};
             return answer(ZFLValidateHMACWithHashedSecret(n, kBytes, 1, nullptr, &o0, &o1));
         }},
        {"ZFLGetSecurityEngineName", [](VQSObject n) { char *o0{}; return answer(ZFLGetSecurityEngineName(n, 0, &o0)); }},
        {"ZFLSetComputationAndLiteral", [](VQSObject n) { return answer(ZFLSetComputationAndLiteral(n, "x", "x")); }},
        {"ZFLGetLocalName", [](VQSObject n) { char *o0{}; return answer(ZFLGetLocalName(n, &o0)); }},
        {"ZFLGetNamespaceURI", [](VQSObject n) { char *o0{}; return answer(ZFLGetNamespaceURI(n, &o0)); }},
        {"ZFLGetPrefix", [](VQSObject n) { char *o0{}; return answer(ZFLGetPrefix(n, &o0)); }},
        {"ZFLGetActiveNamespaceURIs",
         [](VQSObject n) {
             // Two parallel lists, each an array with its own count.
             char **o0{};
             int32_t o1{};
             char **o2{};
             int32_t o3{};
             return answer(ZFLGetActiveNamespaceURIs(n, &o0, &o1, &o2, &o3));
         }},
        {"ZFLGetPrefixFromNamespaceURI", [](VQSObject n) { char *o0{}; return answer(ZFLGetPrefixFromNamespaceURI(n, "x", &o0)); }},
        {"ZFLGetNamespaceURIFromPrefix",
         [](VQSObject n) {
             char *o0{};
             return answer(ZFLGetNamespaceURIFromPrefix(n, "value", &o0));
         }},
        {"ZFLAddNamespace", [](VQSObject n) { return answer(ZFLAddNamespace(n, "x", "value")); }},
        {"ZFLRemoveNamespace", [](VQSObject n) { return answer(ZFLRemoveNamespace(n, "value", "x")); }},
        {"ZFLIsXFDL", [](VQSObject n) { int32_t o0{}; return answer(ZFLIsXFDL(n, &o0)); }},
        {"ZFLGetVersion", [](VQSObject n) { uint32_t o0{}; return answer(ZFLGetVersion(n, &o0)); }},
        {"ZFLGetXFDLAttributeList",
         [](VQSObject n) {
             // The list rows pass the array and its count by address, as the header declares them.
             // The strings in it would belong to a successful call only, so nothing is freed.
             char **o0{};
             int32_t o1{};
             return answer(ZFLGetXFDLAttributeList(n, &o0, &o1));
         }},
        {"ZFLGetXFDLAttribute", [](VQSObject n) { char *o0{}; return answer(ZFLGetXFDLAttribute(n, "x", &o0)); }},
        {"ZFLSetXFDLAttribute", [](VQSObject n) { return answer(ZFLSetXFDLAttribute(n, "x", "x")); }},
        {"ZFLRemoveXFDLAttribute", [](VQSObject n) { return answer(ZFLRemoveXFDLAttribute(n, "x")); }},
        {"ZFLGetAttributeList",
         [](VQSObject n) {
             // Here the two lists are the attributes' names and their namespaces in separate
             // arrays, and as in the rows above they stay untouched by the test.
             char **o0{};
             int32_t o1{};
             char **o2{};
             int32_t o3{};
             return answer(ZFLGetAttributeList(n, &o0, &o1, &o2, &o3));
         }},
        {"ZFLGetAttribute", [](VQSObject n) { char *o0{}; return answer(ZFLGetAttribute(n, "x", "x", &o0)); }},
        {"ZFLSetAttribute", [](VQSObject n) { return answer(ZFLSetAttribute(n, "x", "x", "x")); }},
        {"ZFLRemoveAttribute", [](VQSObject n) { return answer(ZFLRemoveAttribute(n, "x", "x")); }},
        {"ZFLSetSignatureVerificationStatus", [](VQSObject n) { return answer(ZFLSetSignatureVerificationStatus(n, 0)); }},
        {"ZFLChangeSigLockCount", [](VQSObject n) { return answer(ZFLChangeSigLockCount(n, 0, 0, 0)); }},
        {"ZFLClearSigLockCount", [](VQSObject n) { return answer(ZFLClearSigLockCount(n, 0)); }},
        {"ZFLGetNodeType", [](VQSObject n) { uint32_t o0{}; return answer(ZFLGetNodeType(n, &o0)); }},
        {"ZFLMarkTransmitFlagsEx", [](VQSObject n) { return answer(ZFLMarkTransmitFlagsEx(n, nullptr, 0, "x")); }},
        {"ZFLDereferenceEx", [](VQSObject n) { return answer(ZFLDereferenceEx(n, "value", "value", 0, 0, nullptr)); }},
        {"ZFLGetReferenceEx",
         [](VQSObject n) {
             // The null arguments are optional values left out. The row depends on the node being
             // examined first: the refusal must be about the destroyed form and not about another
             // argument.
             char *o0{};
             return answer(ZFLGetReferenceEx(n, "value", nullptr, nullptr, 0, &o0));
         }},
        {"ZFLExtractInstanceToPool",
         [](VQSObject n) {
             // Goes to the live pool, whereas the ZFLExtractInstance row names a file that cannot
             // be created. The other arguments of the two rows are the same.
             return answer(ZFLExtractInstanceToPool(n, "x", nullptr, "value", g_pool, 0, "value", "value", nullptr));
         }},
        {"ZFLExtractInstance",
         [](VQSObject n) {
             return answer(ZFLExtractInstance(n, "x", nullptr, "value", kNowhere, 0, "value", "value", nullptr));
         }},
        {"ZFLEncloseInstanceFromPool",
         [](VQSObject n) {
             // The reading counterpart: the pool is open but nothing has been written to it by the
             // test. The refusal has to come from the node and not from a failed attempt to read
             // an instance.
             return answer(ZFLEncloseInstanceFromPool(n, "x", g_pool, 0, "value", "value", nullptr, 0));
         }},
        {"ZFLEncloseInstance", [](VQSObject n) { return answer(ZFLEncloseInstance(n, "x", kNowhere, 0, "value", "value", nullptr, 0)); }},
        {"ZFLBindModelUpdate", [](VQSObject n) { return answer(ZFLBindModelUpdate(n)); }},
        {"ZFLGetType", [](VQSObject n) { char *o0{}; return answer(ZFLGetType(n, &o0)); }},
        {"ZFLGetIdentifier", [](VQSObject n) { char *o0{}; return answer(ZFLGetIdentifier(n, &o0)); }},
        {"ZFLSchemaValidate", [](VQSObject n) { char *o0{}; return answer(ZFLSchemaValidate(n, 0, "x", "x", "x", &o0)); }},
        {"ZFLGetValidationErrors", [](VQSObject n) { char *o0{}; return answer(ZFLGetValidationErrors(n, &o0)); }},
        {"ZFLSaveDataFragments", [](VQSObject n) { return answer(ZFLSaveDataFragments(n)); }},
        {"ZFLProcessRequirements",
         [](VQSObject n) {
             // The return value is the success code, while the text and the number come through
             // the pointers.
             char *o0{};
             int32_t o1{};
             return answer(ZFLProcessRequirements(n, 0, &o0, &o1));
         }},
        {"ZFLIsWriteable", [](VQSObject n) { int32_t o0{}; return answer(ZFLIsWriteable(n, 0, &o0)); }},
        {"ZFLIsSigned", [](VQSObject n) { int32_t o0{}; return answer(ZFLIsSigned(n, 0, &o0)); }},
        {"ZFLCheckSignatureStatus",
         [](VQSObject n) {
             int32_t o0{};
             return answer(ZFLCheckSignatureStatus(n, 0, nullptr, 0, &o0));
         }},
        {"ZFLGetLiteralByRef", [](VQSObject n) { char *o0{}; return answer(ZFLGetLiteralByRef(n, "value", 0, &o0)); }},
        {"ZFLGetInfo",
         [](VQSObject n) {
             // Four separate string outputs. They are plain locals of the row and are not freed.
             char *o0{};
             char *o1{};
             char *o2{};
             char *o3{};
             return answer(ZFLGetInfo(n, &o0, &o1, &o2, &o3));
         }},
        {"ZFLGetLiteral", [](VQSObject n) { char *o0{}; return answer(ZFLGetLiteral(n, &o0)); }},
        {"ZFLGenerateUniqueName", [](VQSObject n) { return answer(ZFLGenerateUniqueName(n, "x")); }},
        {"ZFLBuildTabbedList", [](VQSObject n) { return answer(ZFLBuildTabbedList(n)); }},
        {"ZFLNodeDebug", [](VQSObject n) { return answer(ZFLNodeDebug(n, 0)); }},
        {"ZFLGetChangeList", [](VQSObject n) { uint16_t o0{}; return answer(ZFLGetChangeList(n, &o0)); }},
        {"ZFLGetFormatChangeList", [](VQSObject n) { uint16_t o0{}; return answer(ZFLGetFormatChangeList(n, &o0)); }},
        {"ZFLGetLiteralByRefEx",
         [](VQSObject n) {
             // Differs from the plain lookup in the extra encoding and namespace arguments, and
             // must be refused under its own name with the Ex ending. The search for the expected
             // text tells the two apart, because a colon follows the name.
             char *o0{};
             return answer(ZFLGetLiteralByRefEx(n, "value", "value", 0, "x", nullptr, &o0));
         }},
        {"ZFLGetLiteralEx", [](VQSObject n) { char *o0{}; return answer(ZFLGetLiteralEx(n, "x", &o0)); }},
        {"ZFLSetLiteralByRefEx",
         [](VQSObject n) {
             return answer(ZFLSetLiteralByRefEx(n, "value", "value", 0, nullptr, nullptr, "x"));
         }},
        {"ZFLSetLiteralEx", [](VQSObject n) { return answer(ZFLSetLiteralEx(n, nullptr, "x")); }},
        {"ZFLGetInfoEx",
         [](VQSObject n) {
             char *o0{};
             char *o1{};
             char *o2{};
             char *o3{};
             return answer(ZFLGetInfoEx(n, &o0, &o1, &o2, &o3, "x"));
         }},

        // The functions of the form service that read a form node they are given.
        {"ZFLCreate", [](VQSObject n) { return answer(ZFLCreate(n, PLACE_LAST_CHILD, nullptr, "x", nullptr, "value")); }},
        {"ZFLConvertToLong", [](VQSObject n) { int32_t v{}; int16_t c{}; return answer(ZFLConvertToLong("12", n, &v, &c)); }},

        // The edit-check functions that take a form node, in each of their forms.
        {"FTCheckRunningValueByNode", [](VQSObject n) { return answer(FTCheckRunningValueByNode(n)); }},
        {"FTCheckRunningValueByNodeByProc",
         [](VQSObject n) {
             // The by-procedure form gets no manager object. It is handed the manager's own
             // method, read from its slot, and then the node. The refusal names the plain
             // function, as the third member of the row says.
             return answer(FTCheckRunningValueByNodeByProc(manager_method(FTManager_Slot_FTCheckRunningValueByNode), -1, 0, n));
         },
         "FTCheckRunningValueByNode"},
        {"FTCheckRunningValueByNodeByObject", [](VQSObject n) { return answer(FTCheckRunningValueByNodeByObject(g_manager, n)); },
         "FTCheckRunningValueByNode"},
        {"FTCheckFinalValueByNode", [](VQSObject n) { return answer(FTCheckFinalValueByNode(n)); }},
        {"FTCheckFinalValueByNodeByProc",
         [](VQSObject n) {
             // The slot constant must be the one of the function in the row's name. With another
             // slot the call would reach a different method, and the refusal would carry the wrong
             // name.
             return answer(FTCheckFinalValueByNodeByProc(manager_method(FTManager_Slot_FTCheckFinalValueByNode), -1, 0, n));
         },
         "FTCheckFinalValueByNode"},
        {"FTCheckFinalValueByNodeByObject", [](VQSObject n) { return answer(FTCheckFinalValueByNodeByObject(g_manager, n)); },
         "FTCheckFinalValueByNode"},
        {"FTCheckValueByNode", [](VQSObject n) { return answer(FTCheckValueByNode(n, 0)); }},
        {"FTCheckValueByNodeByProc",
         [](VQSObject n) { return answer(FTCheckValueByNodeByProc(manager_method(FTManager_Slot_FTCheckValueByNode), -1, 0, n, 0)); },
         "FTCheckValueByNode"},
        {"FTCheckValueByNodeByObject", [](VQSObject n) { return answer(FTCheckValueByNodeByObject(g_manager, n, 0)); },
         "FTCheckValueByNode"},
        {"FTSetInputStringByNode", [](VQSObject n) { return answer(FTSetInputStringByNode(n, "x")); }},
        {"FTSetInputStringByNodeByProc",
         [](VQSObject n) {
             // The text follows the node in the by-procedure form just as it does in the plain
             // one.
             return answer(FTSetInputStringByNodeByProc(manager_method(FTManager_Slot_FTSetInputStringByNode), -1, 0, n, "x"));
         },
         "FTSetInputStringByNode"},
        {"FTSetInputStringByNodeByObject", [](VQSObject n) { return answer(FTSetInputStringByNodeByObject(g_manager, n, "x")); },
         "FTSetInputStringByNode"},
        {"FTSetUserPrefsByNode", [](VQSObject n) { return answer(FTSetUserPrefsByNode(n, 1)); }},
        {"FTSetUserPrefsByNodeByProc",
         [](VQSObject n) {
             return answer(FTSetUserPrefsByNodeByProc(manager_method(FTManager_Slot_FTSetUserPrefsByNode), -1, 0, n, 1));
         },
         "FTSetUserPrefsByNode"},
        {"FTSetUserPrefsByNodeByObject", [](VQSObject n) { return answer(FTSetUserPrefsByNodeByObject(g_manager, n, 1)); },
         "FTSetUserPrefsByNode"},
        {"FTGetFieldTemplateByNode", [](VQSObject n) { return answer(FTGetFieldTemplateByNode(n), cp_freeA); }},
        {"FTGetFieldTemplateByNodeW", [](VQSObject n) { return answer(FTGetFieldTemplateByNodeW(n), cp_freeW); },
         "FTGetFieldTemplateByNode"},
        {"FTGetFieldTemplateByNodeByProc",
         [](VQSObject n) {
             // The template string belongs to the caller, so these rows use the answer overload
             // that frees it. Narrow forms go with cp_freeA and wide ones with cp_freeW.
             return answer(FTGetFieldTemplateByNodeByProc(manager_method(FTManager_Slot_FTGetFieldTemplateByNode), -1, 0, n), cp_freeA);
         },
         "FTGetFieldTemplateByNode"},
        {"FTGetFieldTemplateByNodeByObject",
         [](VQSObject n) { return answer(FTGetFieldTemplateByNodeByObject(g_manager, n), cp_freeA); }, "FTGetFieldTemplateByNode"},
        {"FTGetFieldTemplateByNodeWByObject",
         [](VQSObject n) { return answer(FTGetFieldTemplateByNodeWByObject(g_manager, n), cp_freeW); }, "FTGetFieldTemplateByNode"},
        {"FTGetCheckTypeByNode", [](VQSObject n) { return answer(FTGetCheckTypeByNode(n)); }},
        {"FTGetCheckTypeByNodeByProc",
         [](VQSObject n) { return answer(FTGetCheckTypeByNodeByProc(manager_method(FTManager_Slot_FTGetCheckTypeByNode), -1, 0, n)); },
         "FTGetCheckTypeByNode"},
        {"FTGetCheckTypeByNodeByObject", [](VQSObject n) { return answer(FTGetCheckTypeByNodeByObject(g_manager, n)); },
         "FTGetCheckTypeByNode"},
        {"FTGetChangedFlagByNode", [](VQSObject n) { return answer(FTGetChangedFlagByNode(n)); }},
        {"FTGetChangedFlagByNodeByProc",
         [](VQSObject n) {
             // The flag functions answer a number, so the refusal must be -1. A 0 would read as a
             // real answer, that nothing has changed.
             return answer(FTGetChangedFlagByNodeByProc(manager_method(FTManager_Slot_FTGetChangedFlagByNode), -1, 0, n));
         },
         "FTGetChangedFlagByNode"},
        {"FTGetChangedFlagByNodeByObject", [](VQSObject n) { return answer(FTGetChangedFlagByNodeByObject(g_manager, n)); },
         "FTGetChangedFlagByNode"},
        {"FTGetInputEmptyFlagByNode", [](VQSObject n) { return answer(FTGetInputEmptyFlagByNode(n)); }},
        {"FTGetInputEmptyFlagByNodeByProc",
         [](VQSObject n) {
             // As with the changed flag, 0 is an ordinary answer here and does not count as a
             // refusal.
             return answer(FTGetInputEmptyFlagByNodeByProc(manager_method(FTManager_Slot_FTGetInputEmptyFlagByNode), -1, 0, n));
         },
         "FTGetInputEmptyFlagByNode"},
        {"FTGetInputEmptyFlagByNodeByObject", [](VQSObject n) { return answer(FTGetInputEmptyFlagByNodeByObject(g_manager, n)); },
         "FTGetInputEmptyFlagByNode"},
        // The message and the output are kept on the manager (or the object named): never freed.
        {"FTGetMessageByNode", [](VQSObject n) { return answer(FTGetMessageByNode(n)); }},
        {"FTGetMessageByNodeW", [](VQSObject n) { return answer(FTGetMessageByNodeW(n)); }, "FTGetMessageByNode"},
        {"FTGetMessageByNodeByProc",
         [](VQSObject n) { return answer(FTGetMessageByNodeByProc(manager_method(FTManager_Slot_FTGetMessageByNode), -1, 0, n)); },
         "FTGetMessageByNode"},
        {"FTGetMessageByNodeByObject", [](VQSObject n) { return answer(FTGetMessageByNodeByObject(g_manager, n)); },
         "FTGetMessageByNode"},
        {"FTGetMessageByNodeWByObject", [](VQSObject n) { return answer(FTGetMessageByNodeWByObject(g_manager, n)); },
         "FTGetMessageByNode"},
        {"FTGetOutputStringByNode", [](VQSObject n) { return answer(FTGetOutputStringByNode(n)); }},
        {"FTGetOutputStringByNodeW", [](VQSObject n) { return answer(FTGetOutputStringByNodeW(n)); }, "FTGetOutputStringByNode"},
        {"FTGetOutputStringByNodeByProc",
         [](VQSObject n) {
             // Uses the answer overload that does not free, because the string stays with the
             // manager. Freeing it here would release memory the manager still holds.
             return answer(FTGetOutputStringByNodeByProc(manager_method(FTManager_Slot_FTGetOutputStringByNode), -1, 0, n));
         },
         "FTGetOutputStringByNode"},
        {"FTGetOutputStringByNodeByObject", [](VQSObject n) { return answer(FTGetOutputStringByNodeByObject(g_manager, n)); },
         "FTGetOutputStringByNode"},
        {"FTGetOutputStringByNodeWByObject", [](VQSObject n) { return answer(FTGetOutputStringByNodeWByObject(g_manager, n)); },
         "FTGetOutputStringByNode"},
        {"FTLoadNode", [](VQSObject n) { return answer(FTLoadNode(g_record, n)); }},
        {"FTLoadNodeByProc",
         [](VQSObject n) {
             // A method of the check record, not of the manager: it is read from g_record with the
             // record's own level and slot, and the record is passed as the first argument.
             return answer(FTLoadNodeByProc(g_record, method_of(g_record, FTCheckRec_LEVEL, FTCheckRec_Slot_FTLoadNode), -1, 0, n));
         },
         "FTLoadNode"},

        // The core's form-data functions and the string-form bridges of the form-node
        // functions, in each of their forms, and the form check.
        {"ZFLSetUserData", [](VQSObject n) { ZFLSetUserData(n, nullptr); return kNoResult; }},
        {"ZFLSetUserDataW", [](VQSObject n) { ZFLSetUserDataW(n, nullptr); return kNoResult; }, "ZFLSetUserData"},
        {"ZFLGetUserData", [](VQSObject n) { return answer(ZFLGetUserData(n)); }},
        {"ZFLGetUserDataW", [](VQSObject n) { return answer(ZFLGetUserDataW(n)); }, "ZFLGetUserData"},
        {"ZFLSetFormData", [](VQSObject n) { return answer(ZFLSetFormData(n, 5, nullptr)); }},
        {"ZFLSetFormDataW", [](VQSObject n) { return answer(ZFLSetFormDataW(n, 5, nullptr)); }, "ZFLSetFormData"},
        {"ZFLGetFormData", [](VQSObject n) { void *o0{}; return answer(ZFLGetFormData(n, 5, &o0)); }},
        {"ZFLGetFormDataW", [](VQSObject n) { void *o0{}; return answer(ZFLGetFormDataW(n, 5, &o0)); }, "ZFLGetFormData"},
        {"ZFLLiteralInList", [](VQSObject n) { return answer(ZFLLiteralInList(n, "x", 0)); }},
        {"ZFLLiteralInListW", [](VQSObject n) { return answer(ZFLLiteralInListW(n, kWideX, 0)); }, "ZFLLiteralInList"},
        {"ZFLGetByNumber", [](VQSObject n) { return answer(ZFLGetByNumber(n, 0, -1)); }},
        {"ZFLGetByNumberW", [](VQSObject n) { return answer(ZFLGetByNumberW(n, 0, -1)); }, "ZFLGetByNumber"},
        // The core serves both forms and cannot tell which one was called: the entry point's name.
        {"ZFLVGetByNumber", [](VQSObject n) { return answer(by_number_list(false, n, 0, -1)); }, "ZFLGetByNumber"},
        {"ZFLVGetByNumberW", [](VQSObject n) { return answer(by_number_list(true, n, 0, -1)); }, "ZFLGetByNumber"},
        {"ZFLGetLiteralByRefAToW", [](VQSObject n) { char *o0{}; return answer(ZFLGetLiteralByRefAToW(n, "value", 0, &o0)); },
         "ZFLGetLiteralByRef"},
        {"ZFLGetLiteralByRefWToA",
         [](VQSObject n) { TBWChar *o0{}; return answer(ZFLGetLiteralByRefWToA(n, kWideValue, 0, &o0)); }, "ZFLGetLiteralByRef"},
        {"ZFLGetLiteralByRefAToWByProc",
         [](VQSObject n) {
             // The AToW bridges are called with narrow strings and a narrow output. In the
             // by-procedure form the node comes first and then its method for the plain function,
             // which is also the name the refusal must carry.
             char *o0{};
             return answer(ZFLGetLiteralByRefAToWByProc(n, node_method(n, formNodeP_Slot_ZFLGetLiteralByRef), "value", 0, &o0));
         },
         "ZFLGetLiteralByRef"},
        {"ZFLGetLiteralByRefWToAByProc",
         [](VQSObject n) {
             // The WToA counterpart takes wide strings and gives a wide output, but hands over the
             // same slot as the AToW row.
             TBWChar *o0{};
             return answer(ZFLGetLiteralByRefWToAByProc(n, node_method(n, formNodeP_Slot_ZFLGetLiteralByRef), kWideValue, 0, &o0));
         },
         "ZFLGetLiteralByRef"},
        {"ZFLGetLiteralByRefExAToW",
         [](VQSObject n) { char *o0{}; return answer(ZFLGetLiteralByRefExAToW(n, "value", "value", 0, "x", nullptr, &o0)); },
         "ZFLGetLiteralByRefEx"},
        {"ZFLGetLiteralByRefExWToA",
         [](VQSObject n) {
             // The wide rows leave out the encoding that the narrow rows give as "x".
             TBWChar *o0{};
             return answer(ZFLGetLiteralByRefExWToA(n, kWideValue, kWideValue, 0, nullptr, nullptr, &o0));
         },
         "ZFLGetLiteralByRefEx"},
        {"ZFLGetLiteralByRefExAToWByProc",
         [](VQSObject n) {
             char *o0{};
             return answer(ZFLGetLiteralByRefExAToWByProc(n, node_method(n, formNodeP_Slot_ZFLGetLiteralByRefEx), "value", "value",
                                            0, "x", nullptr, &o0));
         },
         "ZFLGetLiteralByRefEx"},
        {"ZFLGetLiteralByRefExWToAByProc",
         [](VQSObject n) {
             // The slot is that of the Ex method. The bridges of the plain and the Ex lookup take
             // different argument lists, so the slot and the bridge have to change together.
             TBWChar *o0{};
             return answer(ZFLGetLiteralByRefExWToAByProc(n, node_method(n, formNodeP_Slot_ZFLGetLiteralByRefEx), kWideValue,
                                            kWideValue, 0, nullptr, nullptr, &o0));
         },
         "ZFLGetLiteralByRefEx"},
        {"ZFLSetLiteralByRefExAToW",
         [](VQSObject n) { return answer(ZFLSetLiteralByRefExAToW(n, "value", "value", 0, nullptr, nullptr, "x")); },
         "ZFLSetLiteralByRefEx"},
        {"ZFLSetLiteralByRefExWToA",
         [](VQSObject n) { return answer(ZFLSetLiteralByRefExWToA(n, kWideValue, kWideValue, 0, nullptr, nullptr, kWideX)); },
         "ZFLSetLiteralByRefEx"},
        {"ZFLSetLiteralByRefExAToWByProc",
         [](VQSObject n) {
             // For the setters the new literal is the last argument and there is no output. Only
             // the returned number and the error record tell what happened.
             return answer(ZFLSetLiteralByRefExAToWByProc(n, node_method(n, formNodeP_Slot_ZFLSetLiteralByRefEx), "value", "value",
                                            0, nullptr, nullptr, "x"));
         },
         "ZFLSetLiteralByRefEx"},
        {"ZFLSetLiteralByRefExWToAByProc",
         [](VQSObject n) {
             // All strings of this call are wide, the literal included. Mixing in a narrow one
             // would not compile, as the parameter types differ.
             return answer(ZFLSetLiteralByRefExWToAByProc(n, node_method(n, formNodeP_Slot_ZFLSetLiteralByRefEx), kWideValue,
                                            kWideValue, 0, nullptr, nullptr, kWideX));
         },
         "ZFLSetLiteralByRefEx"},
        {"ZFLGetLiteralExAToW", [](VQSObject n) { char *o0{}; return answer(ZFLGetLiteralExAToW(n, "x", &o0)); }, "ZFLGetLiteralEx"},
        {"ZFLGetLiteralExWToA", [](VQSObject n) { TBWChar *o0{}; return answer(ZFLGetLiteralExWToA(n, nullptr, &o0)); },
         "ZFLGetLiteralEx"},
        {"ZFLGetLiteralExAToWByProc",
         [](VQSObject n) {
             char *o0{};
             return answer(ZFLGetLiteralExAToWByProc(n, node_method(n, formNodeP_Slot_ZFLGetLiteralEx), "x", &o0));
         },
         "ZFLGetLiteralEx"},
        {"ZFLGetLiteralExWToAByProc",
         [](VQSObject n) {
             // The output is a wide string pointer, as in the direct ZFLGetLiteralExWToA row.
             TBWChar *o0{};
             return answer(ZFLGetLiteralExWToAByProc(n, node_method(n, formNodeP_Slot_ZFLGetLiteralEx), nullptr, &o0));
         },
         "ZFLGetLiteralEx"},
        {"ZFLSetLiteralExAToW", [](VQSObject n) { return answer(ZFLSetLiteralExAToW(n, nullptr, "x")); }, "ZFLSetLiteralEx"},
        {"ZFLSetLiteralExWToA", [](VQSObject n) { return answer(ZFLSetLiteralExWToA(n, nullptr, kWideX)); }, "ZFLSetLiteralEx"},
        {"ZFLSetLiteralExAToWByProc",
         [](VQSObject n) { return answer(ZFLSetLiteralExAToWByProc(n, node_method(n, formNodeP_Slot_ZFLSetLiteralEx), nullptr, "x")); },
         "ZFLSetLiteralEx"},
        {"ZFLSetLiteralExWToAByProc",
         [](VQSObject n) {
             return answer(ZFLSetLiteralExWToAByProc(n, node_method(n, formNodeP_Slot_ZFLSetLiteralEx), nullptr, kWideX));
         },
         "ZFLSetLiteralEx"},
        {"ZFLGetInfoExAToW",
         [](VQSObject n) {
             // All four outputs are narrow and the encoding follows them, as in the plain
             // ZFLGetInfoEx row.
             char *o0{}, *o1{}, *o2{}, *o3{};
             return answer(ZFLGetInfoExAToW(n, &o0, &o1, &o2, &o3, "x"));
         },
         "ZFLGetInfoEx"},
        {"ZFLGetInfoExWToA",
         [](VQSObject n) {
             TBWChar *o0{}, *o1{}, *o2{}, *o3{};
             return answer(ZFLGetInfoExWToA(n, &o0, &o1, &o2, &o3, kWideX));
         },
         "ZFLGetInfoEx"},
        {"ZFLGetInfoExAToWByProc",
         [](VQSObject n) {
             char *o0{}, *o1{}, *o2{}, *o3{};
             return answer(ZFLGetInfoExAToWByProc(n, node_method(n, formNodeP_Slot_ZFLGetInfoEx), &o0, &o1, &o2, &o3, "x"));
         },
         "ZFLGetInfoEx"},
        {"ZFLGetInfoExWToAByProc",
         [](VQSObject n) {
             // The same four outputs in the wide type, after the node and its method. The bridges
             // expect them in the same order as the plain function does.
             TBWChar *o0{}, *o1{}, *o2{}, *o3{};
             return answer(ZFLGetInfoExWToAByProc(n, node_method(n, formNodeP_Slot_ZFLGetInfoEx), &o0, &o1, &o2, &o3, kWideX));
         },
         "ZFLGetInfoEx"},
        {"FLTCheckForm", [](VQSObject n) { return answer(FLTCheckForm(n, 0, no_problem, 0)); }},
        {"FLTCheckFormW", [](VQSObject n) { return answer(FLTCheckFormW(n, 0, no_problem, 0)); }, "FLTCheckForm"},
};

// Functions whose failure answers a number other than -1: the 32-bit values (the flags, the
// form's version) answer 0.
const std::map<std::string, int64_t> kFailsWithOther = {
    {"ZFLGetFlags", 0},
    {"ZFLGetFormVersion", 0},
};

// Functions of the form service that take an object under a form node's name but read no
// form through it.
const std::map<std::string, const char *> kReadsNoForm = {
    {"ZFLConvertToDouble", "converts the text alone"},
};

// Functions of the edit-check headers that take a form node and read nothing of it: the
// traverser hands the node to the program's own visit, whose form-node calls refuse it.
const std::map<std::string, const char *> kHandsTheNodeOn = {
    {"ZFLTraverseFormNode", "the program's visit"},
    {"ZFLTraverseFormNodeByProc", "the program's visit"},
};

// Functions of the forms family whose parameter named `node` is not a form node.
const std::map<std::string, const char *> kNotANode = {
    {"ZFLSetLiteralsExAToW", "the form service"},
    {"ZFLSetLiteralsExWToA", "the form service"},
    {"ZFLSetLiteralsExAToWByProc", "the form service"},
    {"ZFLSetLiteralsExWToAByProc", "the form service"},
};

// Compares names in both directions and calls nothing from the table. A new function in a header
// fails for want of a row, and a row whose function has left the headers, or is filtered out of
// them, fails as well.
TEST(DestroyedForm, EveryFunctionOfTheHeadersHasACall) {
    std::set<std::string> tabled;
    // The set's insert reports whether the name was new, so a second row for the same function is
    // caught here instead of being silently merged.
    for (const Case &c : kCases) EXPECT_TRUE(tabled.insert(c.function).second) << c.function << " twice";
    std::set<std::string> wanted;
    // Every function of the form-node headers takes a node as its object.
    for (const char *header : {TB_GEN_HEADERS "/formNodeP.h", TB_SOURCE_DIR "/include/tamberly/formnode_functions.h"})
        for (const auto &[name, params] : declared(header)) wanted.insert(name);
    // Guards against headers that were not found or not understood. Such a header gives an empty
    // list, and without this check there would simply be less to compare.
    ASSERT_GT(wanted.size(), 130u);
    // Every function of the form service that takes a form node beside its own object.
    for (const auto &[name, params] : declared(TB_GEN_HEADERS "/XFDL.h"))
        if (takes_a_form_node(params) && !kReadsNoForm.count(name)) wanted.insert(name);
    // Every form of every edit-check function that takes a form node.
    size_t editChecks = 0;
    // Unlike the form-node headers, these are read with all forms kept. The functions take the
    // node as one parameter among others, so the parameter list decides which of them count.
    for (const char *header : {TB_GEN_HEADERS "/FTManager.h", TB_GEN_HEADERS "/FTCheckRec.h",
                               TB_SOURCE_DIR "/include/tamberly/edit_check_functions.h"})
        for (const auto &[name, params] : declared(header, true))
            if (takes_a_form_node(params) && !kHandsTheNodeOn.count(name)) editChecks += wanted.insert(name).second;
    // The counter rises only for names not yet in the set, since insert yields 1 for a new name
    // and 0 for a known one. The same counting is used for the forms family below.
    ASSERT_GT(editChecks, 40u);
    // Every form of every function of the core's forms family that takes a form node, and
    // the node lookup by child numbers of the argument-list family.
    size_t forms = 0;
    for (const auto &[name, params] : declared(TB_GEN_HEADERS "/legacy/tamberly/legacy_forms.h", true))
        if (takes_a_form_node(params) && !kNotANode.count(name)) forms += wanted.insert(name).second;
    ASSERT_GT(forms, 30u);
    // Here the node is declared as void *, which takes_a_form_node does not look for. The list
    // must begin with it: rfind with position 0 tests the start of the text only.
    for (const auto &[name, params] : declared(TB_GEN_HEADERS "/legacy/tamberly/legacy_varargs.h", true))
        if (params.rfind("void *node", 0) == 0) wanted.insert(name);
    // The first loop finds functions without a row. The second finds rows without a function, for
    // instance after a rename, or when a function was put on one of the exception lists but its
    // row was kept.
    for (const std::string &name : wanted) EXPECT_TRUE(tabled.count(name)) << name << " has no row";
    for (const std::string &name : tabled) EXPECT_TRUE(wanted.count(name)) << name << " is in no header";
}

// Every row runs against the same node, so a refusal must also leave that node usable for the rows
// after it. This holds for the ZFLDestroy row too, which stands near the top of the table.
TEST(DestroyedForm, EveryFunctionNamesItselfInItsRefusal) {
    const std::string sample = source_path("examples/forms/sample.xfdl");
    VQSObject form = ZFLReadForm(sample.c_str(), 0);
    ASSERT_NE(form, nullptr);
    VQSObject item = ZFLDereference(form, "PAGE1.NAME", 0, ZFL_REFERENCE_ITEM);
    ASSERT_NE(item, nullptr);
    // The reference has to be taken before the form is destroyed. It keeps the node object itself
    // in existence, so that the calls below meet a node whose form is gone and not freed memory.
    ASSERT_EQ(VQSObject_AddRef(item), 0);
    // Destroys the whole form through its root. From here on the root is not used again, and only
    // the item is.
    ASSERT_EQ(ZFLDestroy(form), 0);
    // The helper objects must all exist before the loop, because the rows read them from the
    // globals. Each is checked with ASSERT, as a null helper could make a row fail for a reason
    // other than the node.
    ASSERT_EQ(FTManager_GetSingleton(&g_manager), 0);
    ASSERT_NE(g_manager, nullptr);
    g_record = FTNewRec();
    ASSERT_NE(g_record, nullptr);
    ASSERT_EQ(DPOpenTemporary("wb+", &g_pool), 0);
    g_traverser = VQSObject_AllocateObject("com.vexo.xfdl.FormTraverser", 0x01000300u, 0, 0);
    ASSERT_NE(g_traverser, nullptr);
    g_certificate = VQSObject_AllocateObject("com.vexo.security.DefaultCertificate", 0x01000300u, 0, 0);
    ASSERT_NE(g_certificate, nullptr);
    // Discards whatever the setup may have recorded, so that the first row is judged by its own
    // error.
    ZEClearError(0);
    for (const Case &c : kCases) {
        // Adds the row's function to every failure message of this pass, as the checks below are
        // the same for all rows.
        SCOPED_TRACE(c.function);
        const Answer got = c.call(item);
        // The refusal is a failure by the function's own answer too: null, or its failure
        // number.
        if (got.pointer) {
            EXPECT_TRUE(got.null) << "a node of a destroyed form answered a pointer";
        } else if (!got.nothing) {
            // Most functions are not in the map and must answer -1. ZFLGetFlags and
            // ZFLGetFormVersion must answer 0, since they return 32-bit values.
            const auto other = kFailsWithOther.find(c.function);
            EXPECT_EQ(got.number, other == kFailsWithOther.end() ? -1 : other->second) << "not the failure value";
        }
        // Read straight after the row's own checks, before any other library call could record
        // something else.
        const LastError last = last_error();
        // For the row FTLoadNodeByProc this gives "FTLoadNode: the node's form was destroyed
        // (ZFLDestroy)". The name and the reason are searched as one piece, so that they must
        // belong to the same message.
        const std::string said =
                std::string(c.names ? c.names : c.function) + ": the node's form was destroyed (ZFLDestroy)";
        const size_t at = last.text.find(said);
        // The name must open the text or follow a space, so a longer name that merely ends in the
        // same letters does not pass. At the other end the colon does the same: "ZFLGetLiteral:"
        // is not found in "ZFLGetLiteralEx:".
        EXPECT_TRUE(at != std::string::npos && (at == 0 || last.text[at - 1] == ' ')) << last.text;
        // 118 over the 107 that found the node.
        EXPECT_EQ(last.message, TB_MSG_CALL_FAILED) << last.stack;
    }
    // The checks in the loop are all EXPECT, so a failing row neither hides the later ones nor
    // skips these releases.
    FTDestroy(&g_record);
    DPClose(&g_pool);
    VQSObject_ReleaseRef(g_traverser);
    VQSObject_ReleaseRef(g_certificate);
    // Gives back the reference that FTManager_GetSingleton handed out.
    VQSObject_ReleaseRef(g_manager);
    // Matches the AddRef made before the form was destroyed. It comes last, since the node had to
    // exist through the whole table.
    VQSObject_ReleaseRef(item);
}

} // namespace

// The system is started by the environment object, which GoogleTest owns and sets up ahead of the
// tests. Both tests need main to register it before RUN_ALL_TESTS.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
