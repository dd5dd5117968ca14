// The compute system that a form document gets while no compute module is installed: it
// keeps its options ("in_startup", "active") and accepts every call, with nothing ever
// due. The class is registered at start-up only when no other module registered it.
#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "manager/manager_internal.h"
#include "support/report.h"
#include "support/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

#define FM_SOURCE u"src/formmodel/manager/ComputeSystem"

namespace {

constexpr const char16_t *kClass = u"com.Tamberly.compute.ComputeSystem";
constexpr uint32_t kVersion = 0x01000300u;
constexpr int32_t kLevel = 1;
constexpr int32_t kLocBase = 117600;
constexpr int32_t kLocRegister = kLocBase + 1;
constexpr int32_t kLocCreation = kLocBase + 4;
int32_t location_of(int32_t slot) { return kLocBase + 10 + 3 * slot; }

struct Options {
    std::mutex lock;
    std::map<std::u16string, std::u16string> values;
};

Options *options_of(VQSObject o) { return reinterpret_cast<Options *>(o->levelWords[kLevel]); }

int32_t ok_if_given(VQSObject o, int32_t slot) {
    if (!o) {
        FM_INVALID(location_of(slot));
        return -1;
    }
    return 0;
}

int32_t add_compute(VQSObject o, VQSObject, int32_t) { return ok_if_given(o, 0); }
int32_t remove_compute(VQSObject o, VQSObject) { return ok_if_given(o, 1); }
int32_t get_compute_list(VQSObject o, VQSObject, int32_t, VQSObject **computes, int32_t *count) {
    if (computes) *computes = nullptr;
    if (count) *count = 0;
    if (!o || !computes || !count) {
        FM_INVALID(location_of(2));
        return -1;
    }
    return 0;
}
int32_t remove_all_computes(VQSObject o, VQSObject, int32_t) { return ok_if_given(o, 3); }
int32_t event(VQSObject o, int32_t type, VQSObject) {
    if (!o || type < 1 || type > 3) {
        FM_INVALID(location_of(4));
        return -1;
    }
    return 0; // no compute is ever due
}
int32_t add_references(VQSObject o, VQSObject, VQSObject, int32_t) { return ok_if_given(o, 5); }
int32_t remove_references(VQSObject o, VQSObject, VQSObject, int32_t) { return ok_if_given(o, 6); }
int32_t execute_compute(VQSObject o, VQSObject) { return ok_if_given(o, 7); }

int32_t set_option(VQSObject o, const TBWChar *name, const TBWChar *value) {
    if (!o || !name || !options_of(o)) {
        FM_INVALID(location_of(8));
        return -1;
    }
    Options *opts = options_of(o);
    try {
        std::lock_guard<std::mutex> g(opts->lock);
        opts->values[name] = value ? value : u"";
    } catch (const std::bad_alloc &) {
        FM_NO_MEMORY(location_of(8));
        return -1;
    }
    return 0;
}

int32_t get_option(VQSObject o, const TBWChar *name, TBWChar **value) {
    if (value) *value = nullptr;
    if (!o || !name || !value || !options_of(o)) {
        FM_INVALID(location_of(9));
        return -1;
    }
    Options *opts = options_of(o);
    std::lock_guard<std::mutex> g(opts->lock);
    auto found = opts->values.find(name);
    if (found == opts->values.end()) return 0;
    *value = cp_strdupW(found->second.c_str());
    if (!*value) {
        FM_NO_MEMORY(location_of(9));
        return -1;
    }
    return 0;
}

TBStatus on_creation(VQSObject o) {
    auto *opts = o ? new (std::nothrow) Options : nullptr;
    if (!opts) {
        FM_NO_MEMORY(kLocCreation);
        return -1;
    }
    o->levelWords[kLevel] = reinterpret_cast<uintptr_t>(opts);
    return 0;
}

TBStatus on_destruction(VQSObject o) {
    if (!o) return 0;
    delete options_of(o);
    o->levelWords[kLevel] = 0;
    return 0;
}

} // namespace

extern "C" int32_t FormModel_RegisterComputeSystemStandIn() {
    uint32_t highest = 0;
    if (VQSObject_LookupHighestClassVersionW(kClass, &highest) == 0) return 0; // a compute module has it
    static const VQSProc kSlots[] = {
        reinterpret_cast<VQSProc>(&add_compute),       reinterpret_cast<VQSProc>(&remove_compute),
        reinterpret_cast<VQSProc>(&get_compute_list),  reinterpret_cast<VQSProc>(&remove_all_computes),
        reinterpret_cast<VQSProc>(&event),             reinterpret_cast<VQSProc>(&add_references),
        reinterpret_cast<VQSProc>(&remove_references), reinterpret_cast<VQSProc>(&execute_compute),
        reinterpret_cast<VQSProc>(&set_option),        reinterpret_cast<VQSProc>(&get_option),
    };
    static const char16_t *const kNames[] = {u"AddCompute",       u"RemoveCompute",    u"GetComputeList",
                                             u"RemoveAllComputes", u"Event",            u"AddReferences",
                                             u"RemoveReferences", u"ExecuteCompute",   u"SetOption",
                                             u"GetOption"};
    static tb::formmodel::Table<10> table;
    table.version = kVersion;
    std::copy(std::begin(kSlots), std::end(kSlots), table.slots);
    tb::formmodel::ClassDefinition def{};
    def.name = kClass;
    def.version = kVersion;
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = 0x02011300u;
    def.location = kLocRegister;
    def.levelCount = kLevel + 1;
    def.levels[kLevel] = {table.epv(), nullptr};
    def.functionNames = kNames;
    def.functionCount = 10;
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    int32_t st = tb::formmodel::register_class_now(def);
    if (st != 0) FM_CALL(kLocRegister, st);
    return st;
}
