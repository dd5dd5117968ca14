// The makers of the xfdl family's objects for the argument tables' calls (argument_objects.h):
// each makes its object as a program would, from what the base objects give.
//
// - An edit-check record: a new one from the edit-check manager (FTNewRec), loaded with a
//   string format, as a program loads its record before it sets an input; ended with
//   FTDestroy.
// - A function package: the system package the module registers in the interface registry
//   under com.vexo.xfdl.FunctionCall, as the registry lists its instances.
// - The lint objects: a rule set of the lint manager under a name of this row's own (removed
//   from the manager at the end), a rule of that set, a handler that the lint rules module
//   added to the manager's default set, an error the manager adds to a list, and a runner of
//   the lint framework's class.
//
// The form handler, the form traverser, the default provider, the parser and the lint test
// handler are objects that only a program (or a module of its own, or a language binding)
// makes, installing its own procedures: the system makes none, so no maker is here.
#include "argument_objects.h"

#include <string>

#include "FTCheckRec.h"
#include "FTManager.h"
#include "VQX.h"
#include "ZidadError.h"
#include "ZidadManager.h"
#include "ZidadRule.h"
#include "ZidadRunner.h"
#include "ZidadSet.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace argtest {

namespace {

constexpr uint32_t kFunctionCallVersion = 0x01010300u;
constexpr uint32_t kLintVersion = 0x01000300u;
// The set that the lint rules module fills with its handlers.
constexpr const char *kDefaultSet = "DefaultZidadSet";

VQSObject make_check_record(Objects &o) {
    VQSObject record = FTNewRec();
    if (record && FTLoad(record, "string") != 0) FTDestroy(&record);
    if (record)
        o.at_end([record] {
            VQSObject r = record;
            FTDestroy(&r);
        });
    return record;
}

VQSObject make_function_package(Objects &o) {
    VQSObject registry = o.of("vqx.VQX");
    VQSObject *packages = nullptr;
    int32_t count = 0;
    if (!registry ||
        VQXGetInterfaceInstances(registry, "com.vexo.xfdl.FunctionCall", kFunctionCallVersion, &packages, &count) != 0)
        return nullptr;
    // The list's entries carry references: the first is kept, the others given back.
    VQSObject package = count > 0 ? packages[0] : nullptr;
    for (int32_t i = 1; i < count; ++i) VQSObject_ReleaseRef(packages[i]);
    zt_free(packages);
    return o.keep(package);
}

VQSObject make_lint_set(Objects &o) {
    VQSObject manager = o.singleton(&ZidadManager_GetSingleton);
    if (!manager) return nullptr;
    // A name of this set's own, so that what a row does to it reaches no other set.
    static int made = 0;
    const std::string name = "ArgumentTableSet" + std::to_string(++made);
    VQSObject set = nullptr;
    if (ZidadManager_GetSet(manager, name.c_str(), &set) != 0 || !set) return nullptr;
    o.at_end([manager, set] { ZidadManager_RemoveSet(manager, set); });
    return o.keep(set);
}

// The rule of the row's set for the fields, which the manager makes as it adds a handler of
// the lint rules module to it: its handlers run a real check.
VQSObject make_lint_rule(Objects &o) {
    VQSObject manager = o.singleton(&ZidadManager_GetSingleton);
    VQSObject set = o.of("zidad.ZidadSet");
    VQSObject handler = o.of("zidad.ZidadHandler");
    char *name = nullptr;
    if (!manager || !set || !handler || ZidadSet_GetName(set, &name) != 0 || !name) return nullptr;
    const int16_t added = ZidadManager_AddHandler(manager, handler, 0, 0, "field", name);
    cp_freeA(name);
    VQSObject rule = nullptr;
    if (added != 0 || ZidadSet_GetRule(set, 0, 0, "field", &rule) != 0) return nullptr;
    return o.keep(rule);
}

// A handler of the lint rules module: the first of the first rule of the default set that has one.
VQSObject make_lint_handler(Objects &o) {
    VQSObject manager = o.singleton(&ZidadManager_GetSingleton);
    VQSObject set = nullptr;
    if (!manager || ZidadManager_GetSet(manager, kDefaultSet, &set) != 0 || !o.keep(set)) return nullptr;
    VQSObject *rules = nullptr;
    int32_t ruleCount = 0;
    if (ZidadSet_GetRuleList(set, &rules, &ruleCount) != 0) return nullptr;
    VQSObject handler = nullptr;
    for (int32_t i = 0; i < ruleCount; ++i) {
        VQSObject *handlers = nullptr;
        int32_t handlerCount = 0;
        if (!handler && ZidadRule_GetHandlerList(rules[i], &handlers, &handlerCount) == 0 && handlerCount > 0) {
            handler = handlers[0];
            VQSObject_AddRef(handler);
        }
        VQSObject_ReleaseRefList(handlers, handlerCount);
    }
    VQSObject_ReleaseRefList(rules, ruleCount);
    return o.keep(handler);
}

VQSObject make_lint_error(Objects &o) {
    VQSObject manager = o.singleton(&ZidadManager_GetSingleton);
    VQSObject node = o.of("xfdl.formNodeP");
    VQSObject *errors = nullptr;
    int32_t count = 0;
    if (!manager || ZidadManager_AddErrorToList(manager, "found", node, 1, 0, 1, &errors, &count) != 0) return nullptr;
    VQSObject error = count > 0 ? errors[0] : nullptr;
    for (int32_t i = 1; i < count; ++i) VQSObject_ReleaseRef(errors[i]);
    zt_free(errors);
    return o.keep(error);
}

// A runner of the lint framework's class, running the row's set (and so its rule).
VQSObject make_lint_runner(Objects &o) {
    VQSObject runner = o.keep(VQSObject_AllocateObject("com.vexo.zidad.ZidadRunner", kLintVersion, -1, 0));
    VQSObject set = o.of("zidad.ZidadSet");
    if (!runner || !set || !o.of("zidad.ZidadRule") || ZidadRunner_AddSet(runner, set) != 0) return nullptr;
    return runner;
}

} // namespace

void add_xfdl_makers(Makers &m) {
    m["editchecking.FTCheckRec"] = make_check_record;
    m["xfdl.FunctionCall"] = make_function_package;
    m["zidad.ZidadSet"] = make_lint_set;
    m["zidad.ZidadRule"] = make_lint_rule;
    m["zidad.ZidadHandler"] = make_lint_handler;
    m["zidad.ZidadError"] = make_lint_error;
    m["zidad.ZidadRunner"] = make_lint_runner;
}

} // namespace argtest
