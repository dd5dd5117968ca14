// Hand-written C functions of com.vexo.xfdl.FunctionCallManager: the function-help record
// (slot 5), whose lists are asked of a converting implementation only with their counts.
// The manager is obtained on every call and released after it; the by-object forms take
// it explicitly.
#include "capiruntime/frame/frame.h"
#include "FunctionCallManager_impl.h"
#include "stubs/function_help.h"
#include "tamberly/function_call_functions.h"

namespace {

using namespace tb::frame;

// Fetches the help record of one function through five C entry points that differ in text width
// and in how the target is found. All of them end in one template, which refuses a missing
// function name, wraps inputs and outputs, and then calls either the manager given or the one
// looked up for this call. The outputs are wrapped before any lookup, so a failed lookup leaves
// reset fields, not old contents. The by-procedure entry point first picks the narrow or wide
// instance from the caller's kind.
constexpr const char *kSource = "gen_c/stubs/FunctionCallManager_stub";
// The id of the forms that look up the manager, 101586. The descriptor's next number, 101587, is
// the by-object id.
constexpr int32_t kHelpId = FunctionCallManager_ID_FCMGetFunctionCallHelp;
constexpr Interface kInterface = TB_FRAME_INTERFACE(FunctionCallManager_CLASS_NAME);
// text is true because names and descriptions cross the call as strings, so the narrow and wide
// slot types differ. The initialiser stops after TextlessKinds::Caller; the fields behind it keep
// the defaults that Method gives them.
constexpr Method kHelp = named(Method{kSource, FunctionCallManager_LEVEL, FunctionCallManager_Slot_FCMGetFunctionCallHelp,
                                      0x01010300u, kHelpId, kHelpId + 1, Result::Value, 16, Missing::Error, true,
                                      true, TextlessKinds::Caller},
                               "FCMGetFunctionCallHelp", &kInterface);

using HelpA = FunctionCallManager_FCMGetFunctionCallHelp_SlotA;
using HelpW = FunctionCallManager_FCMGetFunctionCallHelp_SlotW;

// Self and ByProc both look up the manager and differ in whether the caller's procedure is used;
// ByObject uses the manager passed in and ignores proc and procKind.
enum class Form { Self, ByProc, ByObject };

// Common body for both text widths. C and callerKind have to agree, char with kNarrow and char16_t
// with kWide: the template does not compare them, and a mismatch would have the strings treated as
// the wrong width. The id of a refusal follows the form, so a null functionName is reported under
// 101587 for ByObject and under 101586 otherwise. packageName is not tested here and goes on as it
// came.
template <class C>
int16_t help(Form form, VQSObject manager, VQSProc proc, int32_t callerKind, int32_t procKind,
             const C *packageName, const C *functionName, uint32_t *flags, uint32_t *version,
             C **shortDescription, C **description, C **example, C ***paramNames, int32_t *paramNamesCount,
             C ***paramDescriptions, int32_t *paramDescriptionsCount, int16_t **paramKinds,
             int32_t *paramKindsCount, C **resultDescription, int16_t *resultKind) {
    // A function of no name has no help: refused before anything is reset or looked up.
    if (null_refused(kHelp, form == Form::ByObject ? kHelp.objectId : kHelp.id, functionName,
                     "functionName (its second argument)"))
        return -1;
    // The wrappers are locals of this function and are used by reference inside the lambda below,
    // so they have to be declared before apply and live until it returns.
    StrIn<C> w_packageName(packageName);
    StrIn<C> w_functionName(functionName);
    // flags and version are single numbers and get a wrapper each, with 0 as the value to reset
    // to; the strings, the lists with their counts and the result kind are grouped in HelpFields.
    Out<uint32_t> w_flags(flags, 0);
    Out<uint32_t> w_version(version, 0);
    tb::stubs::HelpFields<C> fields(shortDescription, description, example, paramNames, paramNamesCount,
                                    paramDescriptions, paramDescriptionsCount, paramKinds, paramKindsCount,
                                    resultDescription, resultKind);
    // apply supplies the wrappers of the grouped fields as a pack, which is appended after the two
    // names, flags and version. That order is the argument order of HelpA and HelpW, so a new
    // field has to take the same place in HelpFields and in both slot types. The lambda's int16_t
    // is what help returns.
    return fields.apply([&](auto &...out) -> int16_t {
        // No lookup takes place here: the manager is the caller's and is passed on as given.
        if (form == Form::ByObject)
            return call_by_object<int16_t, HelpA, HelpW>(kHelp, manager, callerKind, w_packageName,
                                                          w_functionName, w_flags, w_version, out...);
        // Every field given is reset before the manager is looked up.
        return call_singleton_fresh<int16_t, HelpA, HelpW>(kHelp, FunctionCallManager_GetSingleton, callerKind,
                                                            form == Form::ByProc, proc, procKind, w_packageName,
                                                            w_functionName, w_flags, w_version, out...);
    });
}

// Changes the pointer's type only; no character is converted. It is right only when the caller
// really passed wide text behind the narrow signature. T is written out and F deduced, so one
// helper serves const char *, char ** and char ***; being a reinterpret_cast, it cannot drop a
// const by mistake.
template <class T, class F> auto as_wide(F *p) { return reinterpret_cast<T>(p); }

} // namespace

extern "C" {

// FunctionCallManager.FCMGetFunctionCallHelp id 101586
int16_t FCMGetFunctionCallHelp(const char *packageName, const char *functionName, uint32_t *flags, uint32_t *version,
                               char **shortDescription, char **description, char **example, char ***paramNames,
                               int32_t *paramNamesCount, char ***paramDescriptions, int32_t *paramDescriptionsCount,
                               int16_t **paramKinds, int32_t *paramKindsCount, char **resultDescription,
                               int16_t *resultKind) {
    // The null manager and procedure and the procKind of 0 are fillers: Self looks up its manager
    // and does not use a procedure.
    return help<char>(Form::Self, nullptr, nullptr, kNarrow, 0, packageName, functionName, flags, version,
                      shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                      paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);
}

// FunctionCallManager.FCMGetFunctionCallHelp id 101586
int16_t FCMGetFunctionCallHelpW(const TBWChar *packageName, const TBWChar *functionName, uint32_t *flags,
                                uint32_t *version, TBWChar **shortDescription, TBWChar **description,
                                TBWChar **example, TBWChar ***paramNames, int32_t *paramNamesCount,
                                TBWChar ***paramDescriptions, int32_t *paramDescriptionsCount, int16_t **paramKinds,
                                int32_t *paramKindsCount, TBWChar **resultDescription, int16_t *resultKind) {
    // No cast is needed because TBWChar and char16_t are the same type; the pointers to pointers
    // would not compile otherwise.
    return help<char16_t>(Form::Self, nullptr, nullptr, kWide, 0, packageName, functionName, flags, version,
                          shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                          paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);
}

// FunctionCallManager.FCMGetFunctionCallHelp id 101586
int16_t FCMGetFunctionCallHelpByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const char *packageName,
                                     const char *functionName, uint32_t *flags, uint32_t *version,
                                     char **shortDescription, char **description, char **example,
                                     char ***paramNames, int32_t *paramNamesCount, char ***paramDescriptions,
                                     int32_t *paramDescriptionsCount, int16_t **paramKinds,
                                     int32_t *paramKindsCount, char **resultDescription, int16_t *resultKind) {
    // The signature is narrow for both kinds, so callerKind decides what the char pointers really
    // point to. With kWide every text pointer is recast, inputs and outputs alike, while flags,
    // version, the counts, paramKinds and resultKind have the same type in both widths and pass
    // unchanged. A text pointer added later needs its cast here.
    if (callerKind == kWide)
        return help<char16_t>(Form::ByProc, nullptr, proc, callerKind, procKind,
                              as_wide<const char16_t *>(packageName), as_wide<const char16_t *>(functionName), flags,
                              version, as_wide<char16_t **>(shortDescription), as_wide<char16_t **>(description),
                              as_wide<char16_t **>(example), as_wide<char16_t ***>(paramNames), paramNamesCount,
                              as_wide<char16_t ***>(paramDescriptions), paramDescriptionsCount, paramKinds,
                              paramKindsCount, as_wide<char16_t **>(resultDescription), resultKind);
    // Any kind other than kWide ends up here and is treated as char, with callerKind still
    // forwarded as it was given.
    return help<char>(Form::ByProc, nullptr, proc, callerKind, procKind, packageName, functionName, flags, version,
                      shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                      paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);
}

// FunctionCallManager.FCMGetFunctionCallHelp id 101587
int16_t FCMGetFunctionCallHelpByObject(VQSObject manager, const char *packageName, const char *functionName,
                                       uint32_t *flags, uint32_t *version, char **shortDescription,
                                       char **description, char **example, char ***paramNames,
                                       int32_t *paramNamesCount, char ***paramDescriptions,
                                       int32_t *paramDescriptionsCount, int16_t **paramKinds,
                                       int32_t *paramKindsCount, char **resultDescription, int16_t *resultKind) {
    // The lookup is skipped, so the caller has to hold the manager for the length of the call.
    return help<char>(Form::ByObject, manager, nullptr, kNarrow, 0, packageName, functionName, flags, version,
                      shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                      paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);
}

// FunctionCallManager.FCMGetFunctionCallHelp id 101587
int16_t FCMGetFunctionCallHelpWByObject(VQSObject manager, const TBWChar *packageName, const TBWChar *functionName,
                                        uint32_t *flags, uint32_t *version, TBWChar **shortDescription,
                                        TBWChar **description, TBWChar **example, TBWChar ***paramNames,
                                        int32_t *paramNamesCount, TBWChar ***paramDescriptions,
                                        int32_t *paramDescriptionsCount, int16_t **paramKinds,
                                        int32_t *paramKindsCount, TBWChar **resultDescription, int16_t *resultKind) {
    // Wide twin of the form above: char16_t and kWide change together, as help requires.
    return help<char16_t>(Form::ByObject, manager, nullptr, kWide, 0, packageName, functionName, flags, version,
                          shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                          paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);
}

} // extern "C"
