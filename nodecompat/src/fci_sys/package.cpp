// The "system" package object: its evaluation procedure (dispatch by reason and function
// id), its help procedure and its start-up (FCISystemExtensionInit).
#include "fci_sys/package.h"

#include "formlibs/formlibs.h"

#include "fci_sys/call.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"

#define NC_SOURCE u"src/nodecompat/fci_sys/package"

namespace tb::nodecompat::sysfn {
namespace {

// Message ids for the refusals in FCISimpleFunctions. The first two are reported with the
// offending name, the unknown reason with no text.
constexpr int32_t kMsgWrongPackage = 13701;
constexpr int32_t kMsgWrongFunction = 13703;
constexpr int32_t kMsgUnknownReason = 13704;
// The one function id whose instance-new and instance-free calls are passed on to its handler.
constexpr uint32_t kToggleId = 302;

// Searches the table from the start, so the first entry wins if an id occurs twice; null means
// that no entry has the id.
Handler handler_of(uint32_t id) {
    for (const DispatchEntry &e : kDispatch)
        if (e.id == id) return e.handler;
    return nullptr;
}

} // namespace

// Checks the names, then the reason, then the id, and only then runs the handler. A refusal leaves
// an error report and answers -1; a handler's own non-zero status is passed back.
int16_t FCISimpleFunctions(VQSObject package, const TBWChar *packageName, const TBWChar *functionName,
                           uint32_t functionId, intptr_t instanceKey, int16_t reason, VQSObject form,
                           VQSObject caller, VQSObject *functionData, VQSObject *instanceData,
                           const VQSObject *arguments, int32_t count, VQSObject result) {
    // Tested first for every reason, since the comparison and the reports below use these names.
    if (!packageName || !functionName) {
        VK_INVALID(NC_SOURCE, kLocEvaluate);
        return -1;
    }
    if (cp_strcmpW(packageName, u"system") != 0) {
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgWrongPackage, packageName);
        return -1;
    }
    switch (reason) {
    case kReasonEvaluate:
        break;
    case kReasonInstanceFree:
    case kReasonInstanceNew:
        // For instance-new with id 501 the answer is 0 at once; with id 302 control goes on to the
        // handler, which can tell the cases apart by call.reason.
        if (functionId != kToggleId) return 0;
        break;
    case kReasonFunctionFree:
    case kReasonRegister:
        // Answered before the id is looked up, so an unknown id is no error for these reasons.
        return 0;
    default:
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgUnknownReason, nullptr);
        return -1;
    }
    Handler handler = handler_of(functionId);
    if (!handler) {
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgWrongFunction, functionName);
        return -1;
    }
    Call call;
    call.package = package;
    call.packageName = packageName;
    call.functionName = functionName;
    call.id = functionId;
    call.instanceKey = static_cast<uintptr_t>(instanceKey);
    call.reason = reason;
    call.form = form;
    call.caller = caller;
    // The handler gets the caller's own slots, viewed as integers, so what it stores there reaches
    // the caller directly.
    call.functionData = reinterpret_cast<intptr_t *>(functionData);
    call.instanceData = reinterpret_cast<intptr_t *>(instanceData);
    call.args = const_cast<VQSObject *>(arguments);
    // A null argument array forces the count to 0, whatever the caller passed, so a handler that
    // loops by count never touches it.
    call.count = arguments ? count : 0;
    if (int32_t st = handler(call); st != 0) return static_cast<int16_t>(st);
    // Only an evaluation delivers a text. With a null result node the handler has still run, and
    // its text is dropped.
    if (reason != kReasonEvaluate || !result) return 0;
    std::u16string text(call.result());
    if (int32_t st = ZFLSetLiteralW(result, text.c_str()); st != 0) return static_cast<int16_t>(call_failed(st));
    return 0;
}

int16_t FCISimpleFunctionsHelp(VQSObject, const TBWChar *, const TBWChar *, uint32_t, VQSObject *,
                               TBWChar **shortDescription, TBWChar **description, TBWChar **example,
                               TBWChar ***paramNames, int32_t *paramNamesCount, TBWChar ***paramDescriptions,
                               int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                               TBWChar **resultDescription, int16_t *resultKind) {
    // Not built yet: every output empty.
    for (TBWChar **p : {shortDescription, description, example, resultDescription})
        if (p) *p = nullptr;
    for (TBWChar ***p : {paramNames, paramDescriptions})
        if (p) *p = nullptr;
    for (int32_t *p : {paramNamesCount, paramDescriptionsCount, paramKindsCount})
        if (p) *p = 0;
    if (paramKinds) *paramKinds = nullptr;
    if (resultKind) *resultKind = 0;
    return 0;
}

int32_t FCISystemExtensionInit(VQSObject, VQSObject) {
    return 0; // not built yet
}

} // namespace tb::nodecompat::sysfn

namespace tb::nodecompat {

int32_t start_system_package(VQSObject) { return 0; } // not built yet

} // namespace tb::nodecompat
