// The package interface com.vexo.xfdl.FunctionCall: its class and default procedures.
//
// A package of form functions is an object of this class on which its module installs two
// procedures (FunctionCall_SetObjectProcW with ids 12521 and 12569): one that evaluates a
// call and one that describes a function. Until a procedure is installed the defaults
// answer: evaluation is refused as unimplemented, help describes nothing.
#include "FunctionCall_impl.h"
#include "formnode/node.h"
#include "functioncalls/functioncalls.h"
#include "modulekit/classes.h"

#define NC_SOURCE u"FunctionCall"

namespace tb::nodecompat {
namespace {

constexpr const char16_t *kClass = u"" FunctionCall_CLASS_NAME;
constexpr uint32_t kClassVersion = 0x01010300u;
constexpr const char16_t *kBase = u"com.vexo.GenericInterface";
constexpr uint32_t kBaseVersion = 0x01010300u;
constexpr int32_t kLocRegister = 101541;
constexpr int32_t kLocEvaluate = 101550;

// Evaluation of a package that installed no evaluation procedure.
int16_t default_evaluate(VQSObject, const TBWChar *, const TBWChar *, uint32_t, intptr_t, int16_t, VQSObject,
                         VQSObject, VQSObject *, VQSObject *, const VQSObject *, int32_t, VQSObject) {
    NC_REPORT(TB_ERRKIND_NEW, 0, kLocEvaluate, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// Help of a package that installed no help procedure: every output given is emptied.
int32_t default_help(VQSObject, const TBWChar *, const TBWChar *, uint32_t, VQSObject *, TBWChar **shortDescription,
                     TBWChar **description, TBWChar **example, TBWChar ***paramNames, int32_t *paramNamesCount,
                     TBWChar ***paramDescriptions, int32_t *paramDescriptionsCount, int16_t **paramKinds,
                     int32_t *paramKindsCount, TBWChar **resultDescription, int16_t *resultKind) {
    empty_help_outputs(shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                       paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);
    return 0;
}

const char16_t *const kMethodNames[] = {u"FunctionCallEvaluate", u"FunctionCallHelp"};

modulekit::ClassGuard g_guard;

} // namespace

int32_t register_function_call_class() {
    if (g_guard.done == 0) return 0;
    static modulekit::Table<FunctionCall_SlotCount> table;
    table.version = kClassVersion;
    table.set(FunctionCall_Slot_FunctionCallEvaluate, &default_evaluate);
    table.set(FunctionCall_Slot_FunctionCallHelp, &default_help);
    modulekit::ClassDefinition def{};
    def.name = kClass;
    def.version = kClassVersion;
    def.base = kBase;
    def.baseVersion = kBaseVersion;
    def.flags = VQS_CLASS_OWN_WIDE;
    def.location = kLocRegister;
    def.source = NC_SOURCE;
    def.levelCount = FunctionCall_LEVEL + 1;
    def.levels[FunctionCall_LEVEL] = {table.epv(), nullptr};
    def.functionNames = kMethodNames;
    def.functionCount = 2;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::nodecompat
