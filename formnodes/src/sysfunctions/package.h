// The "system" package of form functions: its two procedures, installed on a
// com.vexo.xfdl.FunctionCall object, and its start-up, which publishes that object and
// registers the package's functions with the function-call manager.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat::sysfn {

// FunctionCallEvaluate (method id 12521): stores the function's result as the literal of
// the result node.
int16_t FCISimpleFunctions(VQSObject package, const TBWChar *packageName, const TBWChar *functionName,
                           uint32_t functionId, intptr_t instanceKey, int16_t reason, VQSObject form,
                           VQSObject caller, VQSObject *functionData, VQSObject *instanceData,
                           const VQSObject *arguments, int32_t count, VQSObject result);

// FunctionCallHelp (method id 12569): fills the help outputs from the package's help record
// (new strings and arrays owned by the caller: cp_freeW, cp_freelistW, zt_free): the help
// text, the example, the parameters and the result. The short description output stays
// empty: the manager gives the registered description.
int32_t FCISimpleFunctionsHelp(VQSObject package, const TBWChar *packageName, const TBWChar *functionName,
                               uint32_t functionId, VQSObject *functionData, TBWChar **description,
                               TBWChar **helpText, TBWChar **example, TBWChar ***paramNames,
                               int32_t *paramNamesCount, TBWChar ***paramDescriptions,
                               int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                               TBWChar **resultDescription, int16_t *resultKind);

// The extension-initialisation procedure of the package (run once by the module's start-up,
// right after the function-call manager is published).
// Publishes the package object in the registry, seeds rand's generator and registers the 85
// functions with the manager; the registry entry is withdrawn again when that fails.
int16_t FCISystemExtensionInit(VQSObject extension, VQSObject registry);

} // namespace tb::nodecompat::sysfn

// Applies the last step of the standard number format to a text in place: trailing zeros and
// white space after a "." go, then a trailing ".", and "-0" becomes "0". -1 for a null text.
extern "C" int16_t FCITruncateZeros(TBWChar *text);
