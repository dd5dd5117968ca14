// The compute engine "XFDL" (com.Tamberly.compute.FormComputeEngine): parses compute text
// into a compute object. It keeps no state.
#include <cstring>

#include "ComputeEngine_impl.h"
#include "compute_classes.h"
#include "language/parse.h"
#include "modulekit/classes.h"
#include "objects/objects.h"
#include "reference/reference.h"
#include "tamberly/cp_string.h"

#define CP_SOURCE u"src/compute/FormComputeEngine"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocGetName = 3262;
constexpr int32_t kLocParse = 3263;
constexpr int32_t kLocRegister = 3264;

modulekit::ClassGuard g_guard;

int32_t get_name(VQSObject self, TBWChar **name) {
    if (name) *name = nullptr;
    if (!self || !name) {
        CP_INVALID(kLocGetName);
        return -1;
    }
    *name = cp_strdupW(kEngineName);
    if (!*name) {
        CP_NO_MEMORY(kLocGetName);
        return -1;
    }
    return 0;
}

int32_t parse(VQSObject self, const TBWChar *text, VQSObject contextNode, VQSObject resultNode, VQSObject notifier,
              VQSObject *compute) {
    if (compute) *compute = nullptr;
    if (!self || !compute) {
        CP_INVALID(kLocParse);
        return -1;
    }
    ParseState state;
    if (ParseStateInitialize(&state, text ? text : u"", contextNode) != 0) {
        ResolutionMemos::clear_this_threads();
        ParseStateFree(&state);
        CP_CALL(kLocParse, -1);
        return -1;
    }
    if (ParseRun(&state) != kParseOk) {
        // The computes' start ends here: the nodes kept for their first runs go.
        ResolutionMemos::clear_this_threads();
        // The parser's message, with its excerpt; a failed call into another component is
        // passed on without text.
        if (state.errorCode == TB_MSG_CALL_FAILED || state.errorCode == 0)
            CP_CALL(kLocParse, -1);
        else
            CP_REPORT(TB_ERRKIND_NEW, 0, kLocParse, state.errorCode, state.errorText);
        ParseStateFree(&state);
        return -1;
    }
    VQSObject made = nullptr;
    if (XCUNewCompute(state.root, state.toggleBuilt, contextNode, resultNode, notifier, text, &made) != 0) {
        ResolutionMemos::clear_this_threads();
        CP_CALL(kLocParse, -1);
        ParseStateFree(&state);
        return -1;
    }
    // The compute owns the tree now: freeing the state must leave it alone.
    state.liveCount = 0;
    ParseStateFree(&state);
    *compute = made;
    return 0;
}

} // namespace

int32_t VQS_FormComputeEngine_RegisterClass() {
    if (g_guard.done == 0) return 0;
    static modulekit::Table<ComputeEngine_SlotCount> table;
    table.version = kComputeVersion;
    table.set(ComputeEngine_Slot_GetName, &get_name);
    table.set(ComputeEngine_Slot_Parse, &parse);
    modulekit::ClassDefinition def{};
    def.name = kFormComputeEngineClass;
    def.version = kComputeVersion;
    def.interfaceName = kComputeEngineInterface;
    def.interfaceVersion = kComputeVersion;
    def.location = kLocRegister;
    def.source = CP_SOURCE;
    def.levelCount = ComputeEngine_LEVEL + 1;
    def.levels[ComputeEngine_LEVEL] = {table.epv(), nullptr};
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::compute
