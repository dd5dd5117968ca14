// Hand-written C functions of com.vexo.xfdl.FunctionCall (a package of form functions):
// the evaluation, whose failure by the error seed carries the package's answer as cause,
// and the help record. They run the generated slot typedefs through the common frame.
#include "capiruntime/frame/frame.h"
#include "FunctionCall_impl.h"
#include "formNodeP_impl.h"
#include "stubs/function_help.h"
#include "tamberly/function_call_functions.h"

namespace {

using namespace tb::frame;

// The records name the interface's stub, as the generated functions do.
constexpr const char *kSource = "gen_c/stubs/FunctionCall_stub";
constexpr uint32_t kSince = 0x01010300u;
constexpr Interface kInterface = TB_FRAME_INTERFACE(FunctionCall_CLASS_NAME);
constexpr Interface kFormNode = TB_FRAME_INTERFACE(formNodeP_CLASS_NAME);

constexpr Method kEvaluate = named(Method{kSource, FunctionCall_LEVEL, FunctionCall_Slot_FunctionCallEvaluate, kSince,
                                          FunctionCall_ID_FunctionCallEvaluate, FunctionCall_ID_FunctionCallEvaluate,
                                          Result::Value, 16, Missing::Error, true, true, TextlessKinds::Caller,
                                          /*multiOut*/ false, /*listCount*/ false, /*lowBits*/ false,
                                          /*valueCause*/ true},
                                   "FunctionCallEvaluate", &kInterface);
constexpr Method kHelp = named(Method{kSource, FunctionCall_LEVEL, FunctionCall_Slot_FunctionCallHelp, kSince,
                                      FunctionCall_ID_FunctionCallHelp, FunctionCall_ID_FunctionCallHelp,
                                      Result::Status, 16, Missing::Error, true, true, TextlessKinds::Caller,
                                      /*multiOut*/ false, /*listCount*/ false, /*lowBits*/ true},
                               "FunctionCallHelp", &kInterface);

using EvaluateA = FunctionCall_FunctionCallEvaluate_SlotA;
using EvaluateW = FunctionCall_FunctionCallEvaluate_SlotW;
using HelpA = FunctionCall_FunctionCallHelp_SlotA;
using HelpW = FunctionCall_FunctionCallHelp_SlotW;

// The three forms of the evaluation; `proc` is null for the object's own slot.
template <class C>
int16_t evaluate(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const C *packageName,
                 const C *functionName, uint32_t functionId, intptr_t instanceKey, int16_t command,
                 VQSObject form, VQSObject referenceNode, VQSObject *functionData, VQSObject *instanceData,
                 const VQSObject *arguments, int32_t argumentsCount, VQSObject result, bool byProc) {
    // The holders are what a package cannot work without: a null one is refused before
    // anything else, naming it (no out is reset, nothing is called). They are passed through
    // for the package to replace its data; never reset. A null name is handed on as null.
    if (null_refused(kEvaluate, kEvaluate.id, functionData, "functionData (its ninth argument)") ||
        null_refused(kEvaluate, kEvaluate.id, instanceData, "instanceData (its tenth argument)"))
        return -1;
    // An object of an earlier start in any position is refused as the package's is.
    if (entries_refused(kEvaluate, kEvaluate.id, arguments, argumentsCount, "arguments (its eleventh argument)"))
        return -1;
    if (earlier_refused(kEvaluate, kEvaluate.id, form, "form (its seventh argument)") ||
        earlier_refused(kEvaluate, kEvaluate.id, referenceNode, "referenceNode (its eighth argument)") ||
        earlier_refused(kEvaluate, kEvaluate.id, functionData, "functionData (its ninth argument)") ||
        earlier_refused(kEvaluate, kEvaluate.id, instanceData, "instanceData (its tenth argument)") ||
        earlier_list_refused(kEvaluate, kEvaluate.id, arguments, argumentsCount, "arguments (its eleventh argument)") ||
        earlier_refused(kEvaluate, kEvaluate.id, result, "result (its argument 13)"))
        return -1;
    // The nodes are form nodes: an object of another interface has none of their methods
    // (judged once no argument is of an earlier start, the package's included). The holders
    // hold what the package put there, which is the package's own to read.
    if (first_earlier_refused(kEvaluate, kEvaluate.id, object)) return -1;
    if (argument_interface_refused(kEvaluate, kEvaluate.id, form, kFormNode, "form (its seventh argument)") ||
        argument_interface_refused(kEvaluate, kEvaluate.id, referenceNode, kFormNode, "referenceNode (its eighth argument)") ||
        list_interface_refused(kEvaluate, kEvaluate.id, arguments, argumentsCount, kFormNode, "arguments (its eleventh argument)") ||
        argument_interface_refused(kEvaluate, kEvaluate.id, result, kFormNode, "result (its argument 13)"))
        return -1;
    StrIn<C> w_packageName(packageName);
    StrIn<C> w_functionName(functionName);
    Plain<uint32_t> w_functionId(functionId);
    Plain<intptr_t> w_instanceKey(instanceKey);
    Plain<int16_t> w_command(command);
    Plain<VQSObject> w_form(form);
    Plain<VQSObject> w_referenceNode(referenceNode);
    Out<VQSObject> w_functionData(functionData, nullptr, false);
    Out<VQSObject> w_instanceData(instanceData, nullptr, false);
    Plain<const VQSObject *> w_arguments(arguments);
    Plain<int32_t> w_argumentsCount(argumentsCount);
    Plain<VQSObject> w_result(result);
    if (byProc)
        return call_by_proc<int16_t, EvaluateA, EvaluateW>(
            kEvaluate, object, proc, callerKind, procKind, w_packageName, w_functionName, w_functionId,
            w_instanceKey, w_command, w_form, w_referenceNode, w_functionData, w_instanceData, w_arguments,
            w_argumentsCount, w_result);
    return call<int16_t, EvaluateA, EvaluateW>(kEvaluate, object, callerKind, w_packageName, w_functionName,
                                                w_functionId, w_instanceKey, w_command, w_form, w_referenceNode,
                                                w_functionData, w_instanceData, w_arguments, w_argumentsCount,
                                                w_result);
}

// The three forms of the help record (fields 3 to 13).
template <class C>
int16_t help(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const C *packageName,
             const C *functionName, uint32_t functionId, VQSObject *functionData, C **shortDescription,
             C **description, C **example, C ***paramNames, int32_t *paramNamesCount, C ***paramDescriptions,
             int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
             C **resultDescription, int16_t *resultKind, bool byProc) {
    // Refused before anything is reset: the caller's outs stay as they were.
    if (null_refused(kHelp, kHelp.id, functionData, "functionData (its fifth argument)") ||
        earlier_refused(kHelp, kHelp.id, functionData, "functionData (its fifth argument)"))
        return -1;
    StrIn<C> w_packageName(packageName);
    StrIn<C> w_functionName(functionName);
    Plain<uint32_t> w_functionId(functionId);
    Out<VQSObject> w_functionData(functionData, nullptr, false);
    tb::stubs::HelpFields<C> fields(shortDescription, description, example, paramNames, paramNamesCount,
                                    paramDescriptions, paramDescriptionsCount, paramKinds, paramKindsCount,
                                    resultDescription, resultKind);
    return fields.apply([&](auto &...out) -> int16_t {
        if (byProc)
            return call_by_proc<int16_t, HelpA, HelpW>(kHelp, object, proc, callerKind, procKind, w_packageName,
                                                        w_functionName, w_functionId, w_functionData, out...);
        return call<int16_t, HelpA, HelpW>(kHelp, object, callerKind, w_packageName, w_functionName,
                                            w_functionId, w_functionData, out...);
    });
}

template <class T, class F> auto as_wide(F *p) { return reinterpret_cast<T>(p); }

} // namespace

extern "C" {

// FunctionCall.FunctionCallEvaluate id 12521
int16_t FunctionCallEvaluate(VQSObject object, const char *packageName, const char *functionName, uint32_t functionId,
                             intptr_t instanceKey, int16_t command, VQSObject form, VQSObject referenceNode,
                             VQSObject *functionData, VQSObject *instanceData, const VQSObject *arguments,
                             int32_t argumentsCount, VQSObject result) {
    return evaluate<char>(object, nullptr, kNarrow, 0, packageName, functionName, functionId, instanceKey, command,
                          form, referenceNode, functionData, instanceData, arguments, argumentsCount, result, false);
}

// FunctionCall.FunctionCallEvaluate id 12521
int16_t FunctionCallEvaluateW(VQSObject object, const TBWChar *packageName, const TBWChar *functionName,
                              uint32_t functionId, intptr_t instanceKey, int16_t command, VQSObject form,
                              VQSObject referenceNode, VQSObject *functionData, VQSObject *instanceData,
                              const VQSObject *arguments, int32_t argumentsCount, VQSObject result) {
    return evaluate<char16_t>(object, nullptr, kWide, 0, packageName, functionName, functionId, instanceKey,
                              command, form, referenceNode, functionData, instanceData, arguments, argumentsCount,
                              result, false);
}

// FunctionCall.FunctionCallEvaluate id 12521
int16_t FunctionCallEvaluateByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                   const char *packageName, const char *functionName, uint32_t functionId,
                                   intptr_t instanceKey, int16_t command, VQSObject form, VQSObject referenceNode,
                                   VQSObject *functionData, VQSObject *instanceData, const VQSObject *arguments,
                                   int32_t argumentsCount, VQSObject result) {
    // The caller's kind says which kind its names hold.
    if (callerKind == kWide)
        return evaluate<char16_t>(object, proc, callerKind, procKind, as_wide<const char16_t *>(packageName),
                                  as_wide<const char16_t *>(functionName), functionId, instanceKey, command, form,
                                  referenceNode, functionData, instanceData, arguments, argumentsCount, result,
                                  true);
    return evaluate<char>(object, proc, callerKind, procKind, packageName, functionName, functionId, instanceKey,
                          command, form, referenceNode, functionData, instanceData, arguments, argumentsCount,
                          result, true);
}

// FunctionCall.FunctionCallHelp id 12569
int16_t FunctionCallHelp(VQSObject object, const char *packageName, const char *functionName, uint32_t functionId,
                         VQSObject *functionData, char **shortDescription, char **description, char **example,
                         char ***paramNames, int32_t *paramNamesCount, char ***paramDescriptions,
                         int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                         char **resultDescription, int16_t *resultKind) {
    return help<char>(object, nullptr, kNarrow, 0, packageName, functionName, functionId, functionData,
                      shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                      paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind, false);
}

// FunctionCall.FunctionCallHelp id 12569
int16_t FunctionCallHelpW(VQSObject object, const TBWChar *packageName, const TBWChar *functionName,
                          uint32_t functionId, VQSObject *functionData, TBWChar **shortDescription,
                          TBWChar **description, TBWChar **example, TBWChar ***paramNames, int32_t *paramNamesCount,
                          TBWChar ***paramDescriptions, int32_t *paramDescriptionsCount, int16_t **paramKinds,
                          int32_t *paramKindsCount, TBWChar **resultDescription, int16_t *resultKind) {
    return help<char16_t>(object, nullptr, kWide, 0, packageName, functionName, functionId, functionData,
                          shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                          paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind,
                          false);
}

// FunctionCall.FunctionCallHelp id 12569
int16_t FunctionCallHelpByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                               const char *packageName, const char *functionName, uint32_t functionId,
                               VQSObject *functionData, char **shortDescription, char **description, char **example,
                               char ***paramNames, int32_t *paramNamesCount, char ***paramDescriptions,
                               int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                               char **resultDescription, int16_t *resultKind) {
    if (callerKind == kWide)
        return help<char16_t>(object, proc, callerKind, procKind, as_wide<const char16_t *>(packageName),
                              as_wide<const char16_t *>(functionName), functionId, functionData,
                              as_wide<char16_t **>(shortDescription), as_wide<char16_t **>(description),
                              as_wide<char16_t **>(example), as_wide<char16_t ***>(paramNames), paramNamesCount,
                              as_wide<char16_t ***>(paramDescriptions), paramDescriptionsCount, paramKinds,
                              paramKindsCount, as_wide<char16_t **>(resultDescription), resultKind, true);
    return help<char>(object, proc, callerKind, procKind, packageName, functionName, functionId, functionData,
                      shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                      paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind, true);
}

} // extern "C"
