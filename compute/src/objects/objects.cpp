// Compute objects (com.Tamberly.compute.FormCompute) and parameter objects
// (com.Tamberly.compute.ComputeParameter).
//
// A compute holds its expression tree, the node that holds its text (context node), the node
// that receives its value (result node), an optional notifier told of each value, and the
// compute system it belongs to. Only the notifier is counted: the compute system holds the
// compute, and the nodes hold the compute system through their document.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "ComputeNotifier.h"
#include "ComputeParameter_impl.h"
#include "Compute_impl.h"
#include "Element.h"
#include "SimpleNodeList.h"
#include "compute_classes.h"
#include "evaluate/value.h"
#include "language/walks.h"
#include "modulekit/classes.h"
#include "modulekit/dom_calls.h"
#include "modulekit/form_limits.h"
#include "object_lock.h"
#include "objects/own_methods.h"
#include "objects/objects.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

#define CP_SOURCE u"src/compute/FormCompute"
#include "compute_report.h"

namespace tb::compute {
namespace {

// ---- locations ----
constexpr int32_t kLocParamRegister = 119801;
constexpr int32_t kLocParamCreate = 3247;
constexpr int32_t kLocParamGetType = 119810;
constexpr int32_t kLocParamSetType = 119813;
constexpr int32_t kLocParamGetFormat = 119816;
constexpr int32_t kLocParamSetString = 119819;
constexpr int32_t kLocParamSetLong = 119822;
constexpr int32_t kLocParamSetDouble = 119825;
constexpr int32_t kLocParamSetNodeList = 119828;
constexpr int32_t kLocParamGetString = 119831;
constexpr int32_t kLocParamGetLong = 119834;
constexpr int32_t kLocParamGetDouble = 119837;
constexpr int32_t kLocParamGetNodeList = 119840;
constexpr int32_t kLocParamClear = 119843;

constexpr int32_t kLocComputeRegister = 3251;
constexpr int32_t kLocComputeCreate = 3252;
constexpr int32_t kLocGetComputeSystem = 3254;
constexpr int32_t kLocSetComputeSystem = 3255;
constexpr int32_t kLocGetContextNode = 3256;
constexpr int32_t kLocSetContextNode = 3257;
constexpr int32_t kLocGetResultNode = 3258;
constexpr int32_t kLocSetResultNode = 3259;
constexpr int32_t kLocExecute = 3260;
constexpr int32_t kLocBuildReferences = 3261;
constexpr int32_t kLocGetComputeString = 3574;
constexpr int32_t kLocGetUnformatted = 3575;
constexpr int32_t kLocGetNotifier = 3605;
constexpr int32_t kLocSetNotifier = 3606;
constexpr int32_t kLocNewCompute = 3607;

constexpr const char16_t *kSimpleNodeListClass = u"com.Tamberly.dom.SimpleNodeList";
constexpr uint32_t kDomVersion = 0x01000300u;

modulekit::ClassGuard g_paramGuard;
modulekit::ClassGuard g_computeGuard;

// Adds a reference for a caller; objects that are not counted are handed on as they are.
int32_t hand_out(VQSObject object, VQSObject *out, int32_t location) {
    *out = nullptr;
    if (!object) return 0;
    if (int32_t st = modulekit::add_ref(object); st != 0) {
        CP_CALL(location, st);
        return st;
    }
    *out = object;
    return 0;
}

// ---- the parameter: one ComputeValue ----

ComputeValue *value_of(VQSObject o) {
    return o ? reinterpret_cast<ComputeValue *>(o->levelWords[ComputeParameter_LEVEL]) : nullptr;
}

// The parameter's value, or null after registering 107 at `location`.
ComputeValue *checked_value(VQSObject o, int32_t location) {
    ComputeValue *v = value_of(o);
    if (!v) CP_INVALID(location);
    return v;
}

TBStatus param_created(VQSObject o) {
    auto *v = new (std::nothrow) ComputeValue();
    if (!v) {
        CP_NO_MEMORY(kLocParamCreate);
        return -1;
    }
    o->levelWords[ComputeParameter_LEVEL] = reinterpret_cast<uintptr_t>(v);
    return 0;
}

TBStatus param_destroyed(VQSObject o) {
    ComputeValue *v = value_of(o);
    if (!v) return 0;
    XCUFreeValue(v);
    delete v;
    o->levelWords[ComputeParameter_LEVEL] = 0;
    return 0;
}

int32_t param_get_type(VQSObject o, int32_t *type) {
    ComputeValue *v = checked_value(o, kLocParamGetType);
    if (!v || !type) {
        if (v) CP_INVALID(kLocParamGetType);
        return -1;
    }
    // The type is kept in 16 bits and read back as a signed 16-bit value (32768 gives -32768).
    *type = static_cast<int16_t>(v->type);
    return 0;
}

int32_t param_set_type(VQSObject o, int32_t type) {
    ComputeValue *v = checked_value(o, kLocParamSetType);
    if (!v) return -1;
    v->type = static_cast<uint16_t>(type);
    return 0;
}

int32_t param_get_format(VQSObject o, int32_t *format) {
    ComputeValue *v = checked_value(o, kLocParamGetFormat);
    if (!v || !format) {
        if (v) CP_INVALID(kLocParamGetFormat);
        return -1;
    }
    // A borrowed string is a string all the same to the caller.
    *format = v->format == kFormatBorrowed ? int32_t{kFormatOwned} : int32_t{v->format};
    return 0;
}

int32_t param_set_string(VQSObject o, const TBWChar *text) {
    ComputeValue *v = checked_value(o, kLocParamSetString);
    if (!v) return -1;
    char16_t *copy = cp_strdupW(text ? text : u"");
    if (!copy) {
        CP_NO_MEMORY(kLocParamSetString);
        return -1;
    }
    XCUFreeValue(v);
    v->format = kFormatOwned;
    v->string = copy;
    return 0;
}

int32_t param_set_long(VQSObject o, int32_t number) {
    ComputeValue *v = checked_value(o, kLocParamSetLong);
    if (!v) return -1;
    XCUFreeValue(v);
    v->format = kFormatInteger;
    v->integer = number;
    return 0;
}

int32_t param_set_double(VQSObject o, double number) {
    ComputeValue *v = checked_value(o, kLocParamSetDouble);
    if (!v) return -1;
    XCUFreeValue(v);
    v->format = kFormatDouble;
    v->real = number;
    return 0;
}

int32_t param_set_node_list(VQSObject o, VQSObject list) {
    ComputeValue *v = checked_value(o, kLocParamSetNodeList);
    if (!v) return -1;
    if (!list) {
        CP_INVALID(kLocParamSetNodeList);
        return -1;
    }
    if (int32_t st = modulekit::add_ref(list); st != 0) {
        CP_CALL(kLocParamSetNodeList, st);
        return st;
    }
    XCUFreeValue(v);
    v->format = kFormatNodeList;
    v->nodes = list;
    return 0;
}

int32_t param_get_string(VQSObject o, TBWChar **text) {
    if (text) *text = nullptr;
    ComputeValue *v = checked_value(o, kLocParamGetString);
    if (!v || !text) {
        if (v) CP_INVALID(kLocParamGetString);
        return -1;
    }
    if (int32_t st = XCUConvertToString(v); st != 0) {
        CP_CALL(kLocParamGetString, st);
        return st;
    }
    char16_t *copy = cp_strdupW(v->string ? v->string : u"");
    if (!copy) {
        CP_NO_MEMORY(kLocParamGetString);
        return -1;
    }
    *text = copy;
    return 0;
}

int32_t param_get_long(VQSObject o, int32_t *number) {
    ComputeValue *v = checked_value(o, kLocParamGetLong);
    if (!v || !number) {
        if (v) CP_INVALID(kLocParamGetLong);
        return -1;
    }
    if (int32_t st = XCUConvertToInteger(v); st != 0) {
        CP_CALL(kLocParamGetLong, st);
        return st;
    }
    *number = v->integer;
    return 0;
}

int32_t param_get_double(VQSObject o, double *number) {
    ComputeValue *v = checked_value(o, kLocParamGetDouble);
    if (!v || !number) {
        if (v) CP_INVALID(kLocParamGetDouble);
        return -1;
    }
    if (int32_t st = XCUConvertToDouble(v); st != 0) {
        CP_CALL(kLocParamGetDouble, st);
        return st;
    }
    *number = v->real;
    return 0;
}

int32_t param_get_node_list(VQSObject o, VQSObject *list) {
    if (list) *list = nullptr;
    ComputeValue *v = checked_value(o, kLocParamGetNodeList);
    if (!v || !list) {
        if (v) CP_INVALID(kLocParamGetNodeList);
        return -1;
    }
    if (v->format != kFormatNodeList) return 0;
    return hand_out(v->nodes, list, kLocParamGetNodeList);
}

int32_t param_clear(VQSObject o) {
    ComputeValue *v = checked_value(o, kLocParamClear);
    if (!v) return -1;
    XCUFreeValue(v);
    v->format = kFormatBorrowed;
    v->string = nullptr;
    return 0;
}

// ---- the compute ----

ComputeRecord *record_of(VQSObject o) {
    return o ? reinterpret_cast<ComputeRecord *>(o->levelWords[Compute_LEVEL]) : nullptr;
}

ComputeRecord *checked_record(VQSObject o, int32_t location) {
    ComputeRecord *r = record_of(o);
    if (!r) CP_INVALID(location);
    return r;
}

// The compute's own lock for a scope; a failure is reported at `location`.
class ObjectLock : public ScopedObjectLock {
  public:
    ObjectLock(VQSObject o, bool write, int32_t location) : ScopedObjectLock(o, write) {
        if (status() != 0) CP_CALL(location, status());
    }
};

// The compute's record lies in its instance data, in the object's own block: made in place
// by the start-up listener, reached through the level word, and gone with the object.
int32_t g_computeDataToken = 0;
struct ComputeRoom {
    alignas(ComputeRecord) unsigned char bytes[sizeof(ComputeRecord)];
};
// The object system places instance data at pointer alignment.
static_assert(alignof(ComputeRecord) <= alignof(void *));
static_assert(std::is_trivially_destructible_v<ComputeRecord>);

TBStatus compute_created(VQSObject o) {
    void *room = nullptr;
    // A copy of this code beside the loaded module (the tests link one) has no token of its
    // own: it finds the data by the class's name.
    const int32_t st = g_computeDataToken ? VQSObject_GetDataByToken(o, g_computeDataToken, &room)
                                          : VQSObject_GetDataW(o, kFormComputeClass, &room);
    if (st != 0 || !room) {
        CP_CALL(kLocComputeCreate, -1);
        return -1;
    }
    auto *r = new (room) ComputeRecord{};
    o->levelWords[Compute_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus compute_destroyed(VQSObject o) {
    ComputeRecord *r = record_of(o);
    if (!r) return 0;
    o->levelWords[Compute_LEVEL] = 0;
    ComputeNodeFree(r->tree);
    cp_freeW(r->computeText);
    modulekit::release(r->notifier);
    // The room goes with the object's block; it keeps no pointer to what was just freed for
    // a later delete listener that reads the class's data by name.
    *r = ComputeRecord{};
    return 0;
}

int32_t get_compute_system(VQSObject o, VQSObject *system) {
    if (system) *system = nullptr;
    ComputeRecord *r = checked_record(o, kLocGetComputeSystem);
    if (!r || !system) {
        if (r) CP_INVALID(kLocGetComputeSystem);
        return -1;
    }
    ObjectLock lock(o, false, kLocGetComputeSystem);
    if (lock.status() != 0) return lock.status();
    return hand_out(r->computeSystem, system, kLocGetComputeSystem);
}

int32_t set_compute_system(VQSObject o, VQSObject system) {
    ComputeRecord *r = checked_record(o, kLocSetComputeSystem);
    if (!r) return -1;
    ObjectLock lock(o, true, kLocSetComputeSystem);
    if (lock.status() != 0) return lock.status();
    if (system == r->computeSystem) return 0;
    // The nested computes of the toggles go with their compute. Only toggle nodes hold them,
    // and the chain of toggles lists every one the tree has: a tree without one needs no walk.
    if (r->tree && r->toggles) {
        ComputeSystemSwitch change{r->computeSystem, system};
        if (int32_t st = XCUWalkTree(r->tree, &XCUAddComputes, &change); st != 0) {
            CP_CALL(kLocSetComputeSystem, st);
            return st;
        }
    }
    r->computeSystem = system;
    return 0;
}

int32_t get_context_node(VQSObject o, VQSObject *node) {
    if (node) *node = nullptr;
    ComputeRecord *r = checked_record(o, kLocGetContextNode);
    if (!r || !node) {
        if (r) CP_INVALID(kLocGetContextNode);
        return -1;
    }
    return hand_out(r->contextNode, node, kLocGetContextNode);
}

int32_t set_context_node(VQSObject o, VQSObject node) {
    ComputeRecord *r = checked_record(o, kLocSetContextNode);
    if (!r) return -1;
    ObjectLock lock(o, true, kLocSetContextNode);
    if (lock.status() != 0) return lock.status();
    r->contextNode = node;
    if (r->tree) {
        if (int32_t st = XCUWalkTree(r->tree, &XCUUpdateContextNode, node); st != 0) {
            CP_CALL(kLocSetContextNode, st);
            return st;
        }
    }
    return 0;
}

int32_t get_result_node(VQSObject o, VQSObject *node) {
    if (node) *node = nullptr;
    ComputeRecord *r = checked_record(o, kLocGetResultNode);
    if (!r || !node) {
        if (r) CP_INVALID(kLocGetResultNode);
        return -1;
    }
    return hand_out(r->resultNode, node, kLocGetResultNode);
}

int32_t set_result_node(VQSObject o, VQSObject node) {
    ComputeRecord *r = checked_record(o, kLocSetResultNode);
    if (!r) return -1;
    r->resultNode = node;
    return 0;
}

int32_t get_notifier(VQSObject o, VQSObject *notifier) {
    if (notifier) *notifier = nullptr;
    ComputeRecord *r = checked_record(o, kLocGetNotifier);
    if (!r || !notifier) {
        if (r) CP_INVALID(kLocGetNotifier);
        return -1;
    }
    ObjectLock lock(o, false, kLocGetNotifier);
    if (lock.status() != 0) return lock.status();
    return hand_out(r->notifier, notifier, kLocGetNotifier);
}

int32_t set_notifier(VQSObject o, VQSObject notifier) {
    ComputeRecord *r = checked_record(o, kLocSetNotifier);
    if (!r) return -1;
    ObjectLock lock(o, true, kLocSetNotifier);
    if (lock.status() != 0) return lock.status();
    if (notifier == r->notifier) return 0;
    if (int32_t st = modulekit::add_ref(notifier); st != 0) {
        CP_CALL(kLocSetNotifier, st);
        return st;
    }
    VQSObject old = r->notifier;
    r->notifier = notifier;
    modulekit::release(old);
    return 0;
}

int32_t get_compute_string(VQSObject o, TBWChar **text) {
    if (text) *text = nullptr;
    ComputeRecord *r = checked_record(o, kLocGetComputeString);
    if (!r || !text) {
        if (r) CP_INVALID(kLocGetComputeString);
        return -1;
    }
    *text = cp_strdupW(r->computeText ? r->computeText : u"");
    if (!*text) {
        CP_NO_MEMORY(kLocGetComputeString);
        return -1;
    }
    return 0;
}

// Frees a value at the end of a scope.
struct ValueScope {
    ComputeValue value;
    ~ValueScope() { XCUFreeValue(&value); }
};

// Whether the compute may write a value of `units`: its form's computed values may hold
// together no more than the setting allows. The count follows the write (the last value of
// each compute); a refusal is recorded at `location` and changes no count.
bool take_computed_text(ComputeRecord *r, uint64_t units, int32_t location) {
    ComputedText *tally = r->shared;
    if (!tally) return true;
    if (units <= r->held) {
        tally->units.fetch_sub(r->held - units);
        r->held = units;
        return true;
    }
    const uint64_t grow = units - r->held;
    const uint64_t after = tally->units.fetch_add(grow) + grow;
    // Forms of usual size never read the setting.
    if (after > modulekit::kComputedTextAlwaysAllowed) {
        const uint64_t limit = modulekit::computed_text_limit();
        if (after > limit) {
            tally->units.fetch_sub(grow);
            const std::u16string text = u"The computed values of the form would hold more than " + modulekit::decimal_text(limit) +
                                        u" characters (the computed text limit, " +
                                        modulekit::kComputedTextLimitSetting + u").";
            CP_REPORT(TB_ERRKIND_NEW, 0, location, TB_MSG_OS_ERROR, text.c_str());
            return false;
        }
    }
    r->held = units;
    return true;
}

int32_t execute(VQSObject o) {
    ComputeRecord *r = checked_record(o, kLocExecute);
    if (!r) return -1;
    ObjectLock lock(o, true, kLocExecute);
    if (lock.status() != 0) return lock.status();
    ValueScope result;
    if (r->tree) {
        int32_t st = XCUComputeEvaluate(r->tree, 0, r->contextNode, &result.value);
        // A toggle reads as toggled for one execution only, failed or not.
        XCUResetToggles(r->toggles);
        if (st != 0) {
            CP_CALL(kLocExecute, st);
            return st;
        }
    }
    if (r->resultNode) {
        int32_t st = XCUApplyFormat(r->resultNode, &result.value);
        if (st == 0) st = XCUConvertToString(&result.value);
        const char16_t *text = result.value.string ? result.value.string : u"";
        if (st == 0 && !take_computed_text(r, std::char_traits<char16_t>::length(text), kLocExecute)) return -1;
        if (st == 0) st = modulekit::dom::set_xfdl_value(r->resultNode, text);
        if (st != 0) {
            CP_CALL(kLocExecute, st);
            return st;
        }
    }
    if (r->notifier) {
        int32_t st = XCUConvertToString(&result.value);
        if (st == 0)
            st = ComputeNotifier_NotifyW(r->notifier, o, result.value.string ? result.value.string : u"");
        if (st != 0) {
            CP_CALL(kLocExecute, st);
            return st;
        }
    }
    return 0;
}

// Gives back what a failed reference build gathered.
void drop_collection(ReferenceCollection &c) {
    if (c.notifiers) {
        if (c.notifierCount > 0) VQSObject_ReleaseRefListW(c.notifiers, c.notifierCount);
        else std::free(c.notifiers);
    }
    modulekit::release(c.targets);
    modulekit::release(c.pathNodes);
    c = ReferenceCollection{};
}

// Walks the compute's tree into the collection. A failed walk drops what was collected and
// records the failure at the reference building's location.
int32_t collect_references(const ComputeRecord *r, ReferenceCollection &c) {
    if (!r->tree) return 0;
    const int32_t st = XCUWalkTree(r->tree, &XCUBuildReferences, &c);
    if (st != 0) {
        drop_collection(c);
        CP_CALL(kLocBuildReferences, st);
    }
    return st;
}

int32_t build_references(VQSObject o, VQSObject *targets, VQSObject *pathNodes, VQSObject **notifiers,
                         int32_t *notifierCount, int32_t *complete) {
    if (targets) *targets = nullptr;
    if (pathNodes) *pathNodes = nullptr;
    if (notifiers) *notifiers = nullptr;
    if (notifierCount) *notifierCount = 0;
    if (complete) *complete = -1;
    ComputeRecord *r = checked_record(o, kLocBuildReferences);
    if (!r || !targets || !pathNodes || !notifiers || !notifierCount || !complete) {
        if (r) CP_INVALID(kLocBuildReferences);
        return -1;
    }
    ObjectLock lock(o, false, kLocBuildReferences);
    if (lock.status() != 0) return lock.status();
    ReferenceCollection c;
    c.targets = VQSObject_AllocateObjectW(kSimpleNodeListClass, kDomVersion, -1, 0);
    c.pathNodes = VQSObject_AllocateObjectW(kSimpleNodeListClass, kDomVersion, -1, 0);
    if (!c.targets || !c.pathNodes) {
        drop_collection(c);
        CP_CALL(kLocBuildReferences, -1);
        return -1;
    }
    if (int32_t st = collect_references(r, c); st != 0) return st;
    *targets = c.targets;
    *pathNodes = c.pathNodes;
    *notifiers = c.notifiers;
    *notifierCount = c.notifierCount;
    *complete = c.complete;
    return 0;
}

int32_t get_unformatted_compute_string(VQSObject o, uint32_t flags, TBWChar **text) {
    if (text) *text = nullptr;
    ComputeRecord *r = checked_record(o, kLocGetUnformatted);
    if (!r || !text) {
        if (r) CP_INVALID(kLocGetUnformatted);
        return -1;
    }
    size_t length = XCUComputeTextLength(r->tree, flags);
    if (length + 1 > static_cast<size_t>(INT32_MAX)) {
        CP_NO_MEMORY(kLocGetUnformatted);
        return -1;
    }
    char16_t *buffer = cp_mallocW(static_cast<int32_t>(length + 1));
    if (!buffer) {
        CP_NO_MEMORY(kLocGetUnformatted);
        return -1;
    }
    if (r->tree) XCUWriteComputeText(buffer, r->tree, flags);
    else buffer[0] = 0;
    *text = buffer;
    return 0;
}

} // namespace

ComputeRecord *XCUComputeRecord(VQSObject compute) { return record_of(compute); }

bool XCURunsOwnBuildReferences(VQSObject compute) {
    return RunsOwnMethod(compute, kComputeBuildReferences, &build_references);
}

int32_t XCUComputeLink(VQSObject compute, ComputeLink link, VQSObject *out) {
    using Getter = int32_t (*)(VQSObject, VQSObject *);
    Getter own = nullptr, api = nullptr;
    const modulekit::FrameMethod *method = nullptr;
    switch (link) {
    case ComputeLink::System:
        own = &get_compute_system, api = &Compute_GetComputeSystem;
        method = &kComputeGetComputeSystem;
        break;
    case ComputeLink::Context:
        own = &get_context_node, api = &Compute_GetContextNode;
        method = &kComputeGetContextNode;
        break;
    case ComputeLink::Result:
        own = &get_result_node, api = &Compute_GetResultNode;
        method = &kComputeGetResultNode;
        break;
    case ComputeLink::Notifier:
        own = &get_notifier, api = &Compute_GetNotifier;
        method = &kComputeGetNotifier;
        break;
    }
    if (!method || !RunsOwnMethod(compute, *method, own)) return api(compute, out);
    const int32_t st = own(compute, out);
    if (st != 0) modulekit::failed_as_frame(*method, st);
    return st;
}

bool XCUPeekComputeLinks(VQSObject compute, ComputeLinks *out) {
    *out = ComputeLinks{};
    ComputeRecord *r = record_of(compute);
    if (!r || !RunsOwnMethod(compute, kComputeGetComputeSystem, &get_compute_system) ||
        !RunsOwnMethod(compute, kComputeGetResultNode, &get_result_node) ||
        !RunsOwnMethod(compute, kComputeGetContextNode, &get_context_node) ||
        !RunsOwnMethod(compute, kComputeGetNotifier, &get_notifier))
        return false;
    // Under the read lock, as the getters of the system and the notifier read them.
    ScopedObjectLock lock(compute, false);
    if (lock.status() != 0) return false; // the counted calls take it again and report
    *out = ComputeLinks{r->computeSystem, r->resultNode, r->contextNode, r->notifier};
    return true;
}

int32_t XCUSetComputeSystem(VQSObject compute, VQSObject system) {
    if (!RunsOwnMethod(compute, kComputeSetComputeSystem, &set_compute_system))
        return Compute_SetComputeSystem(compute, system);
    const int32_t st = set_compute_system(compute, system);
    if (st != 0) modulekit::failed_as_frame(kComputeSetComputeSystem, st);
    return st;
}

void XCUShareComputedText(VQSObject compute, ComputedText *tally) {
    ComputeRecord *r = record_of(compute);
    if (!r) return;
    ScopedObjectLock lock(compute, true);
    if (r->shared) r->shared->units.fetch_sub(r->held);
    r->held = 0;
    r->shared = tally;
}

int32_t XCUCollectReferences(VQSObject o, std::vector<VQSObject> &targets, std::vector<VQSObject> &pathNodes,
                             VQSObject **notifiers, int32_t *notifierCount, int32_t *complete,
                             ResolutionMemos *memos) {
    *notifiers = nullptr;
    *notifierCount = 0;
    *complete = -1;
    ComputeRecord *r = checked_record(o, kLocBuildReferences);
    if (!r) return -1;
    ObjectLock lock(o, false, kLocBuildReferences);
    if (lock.status() != 0) return lock.status();
    ReferenceCollection c;
    c.targetNodes = &targets;
    c.pathNodeList = &pathNodes;
    c.memos = memos;
    if (int32_t st = collect_references(r, c); st != 0) return st;
    *notifiers = c.notifiers;
    *notifierCount = c.notifierCount;
    *complete = c.complete;
    return 0;
}

namespace {

// The compute class's token, looked up once the class is registered, which spares each
// compute the search of the class table by name. It names a record of the running object
// system: the object system's end forgets it, and a later start looks it up again.
std::atomic<VQSClassToken> g_computeToken{nullptr};

void forget_compute_token() { g_computeToken.store(nullptr, std::memory_order_release); }

// A new object of the compute class: by its token once found; until then by name, which
// records why it cannot be made.
//
// Mode 0: the compute shares its class's method tables instead of starting with its own
// copy. What a program can see is the same as with a copy made at the start: an installer
// (`Compute_SetObjectProc`, `VQSObject_SetObjectProc`, `VQSObject_SetFunctionMultibyte`)
// gives the compute its own copy before it stores anything, so one compute's procedure
// never reaches the others; a class's tables never change once registered; and the class
// is not pooled, so mode 0 neither takes a compute from a pool nor puts one back (its
// objects get the same flags in both modes). See docs/decisions.md.
VQSObject allocate_compute() {
    VQSClassToken k = g_computeToken.load(std::memory_order_acquire);
    if (!k) {
        VQSClassToken found = nullptr;
        if (VQSObject_GetClassTokenW(kFormComputeClass, kComputeVersion, &found) == 0 && found) {
            modulekit::on_object_system_end(&forget_compute_token);
            g_computeToken.store(found, std::memory_order_release);
            k = found;
        }
    }
    return k ? VQSObject_AllocateObjectByTokenW(k, 0, 0, 0, nullptr)
             : VQSObject_AllocateObjectW(kFormComputeClass, kComputeVersion, 0, 0);
}

} // namespace

int32_t XCUNewCompute(ComputeNode *tree, bool mayHoldToggles, VQSObject contextNode, VQSObject resultNode,
                      VQSObject notifier, const char16_t *computeText, VQSObject *compute) {
    if (!compute) {
        CP_INVALID(kLocNewCompute);
        return -1;
    }
    *compute = nullptr;
    VQSObject made = allocate_compute();
    ComputeRecord *r = record_of(made);
    if (!made || !r) {
        modulekit::release(made);
        CP_CALL(kLocNewCompute, -1);
        return -1;
    }
    char16_t *text = cp_strdupW(computeText ? computeText : u"");
    if (!text) {
        modulekit::release(made);
        CP_NO_MEMORY(kLocNewCompute);
        return -1;
    }
    ComputeNode *toggles = nullptr;
    if (tree && mayHoldToggles) {
        if (int32_t st = XCUWalkTree(tree, &XCUCollectToggles, &toggles); st != 0) {
            cp_freeW(text);
            modulekit::release(made);
            CP_CALL(kLocNewCompute, st);
            return st;
        }
    }
    if (int32_t st = modulekit::add_ref(notifier); st != 0) {
        cp_freeW(text);
        modulekit::release(made);
        CP_CALL(kLocNewCompute, st);
        return st;
    }
    r->notifier = notifier;
    r->computeText = text;
    r->toggles = toggles;
    r->tree = tree;
    r->contextNode = contextNode;
    r->resultNode = resultNode;
    *compute = made;
    return 0;
}

int32_t VQS_ComputeParameter_RegisterClass() {
    if (g_paramGuard.done == 0) return 0;
    static modulekit::Table<ComputeParameter_SlotCount> table;
    table.version = kComputeVersion;
    table.set(ComputeParameter_Slot_GetType, &param_get_type);
    table.set(ComputeParameter_Slot_SetType, &param_set_type);
    table.set(ComputeParameter_Slot_GetFormat, &param_get_format);
    table.set(ComputeParameter_Slot_SetString, &param_set_string);
    table.set(ComputeParameter_Slot_SetLong, &param_set_long);
    table.set(ComputeParameter_Slot_SetDouble, &param_set_double);
    table.set(ComputeParameter_Slot_SetNodeList, &param_set_node_list);
    table.set(ComputeParameter_Slot_GetString, &param_get_string);
    table.set(ComputeParameter_Slot_GetLong, &param_get_long);
    table.set(ComputeParameter_Slot_GetDouble, &param_get_double);
    table.set(ComputeParameter_Slot_GetNodeList, &param_get_node_list);
    table.set(ComputeParameter_Slot_Clear, &param_clear);
    static const char16_t *const kNames[ComputeParameter_SlotCount] = {
        u"GetType",   u"SetType",   u"GetFormat", u"SetString",   u"SetLong",     u"SetDouble",
        u"SetNodeList", u"GetString", u"GetLong", u"GetDouble", u"GetNodeList", u"Clear"};
    modulekit::ClassDefinition def{};
    def.name = kComputeParameterClass;
    def.version = kComputeVersion;
    def.base = kVQSObjectClass;
    def.baseVersion = kVQSObjectVersion;
    def.location = kLocParamRegister;
    def.source = CP_SOURCE;
    def.levelCount = ComputeParameter_LEVEL + 1;
    def.levels[ComputeParameter_LEVEL] = {table.epv(), nullptr};
    def.functionNames = kNames;
    def.functionCount = ComputeParameter_SlotCount;
    def.onCreation = &param_created;
    def.onDestruction = &param_destroyed;
    return modulekit::register_class(def, g_paramGuard);
}

int32_t VQS_FormCompute_RegisterClass() {
    if (g_computeGuard.done == 0) return 0;
    static modulekit::Table<Compute_SlotCount> table;
    table.version = kComputeVersion;
    table.set(Compute_Slot_GetComputeSystem, &get_compute_system);
    table.set(Compute_Slot_SetComputeSystem, &set_compute_system);
    table.set(Compute_Slot_GetContextNode, &get_context_node);
    table.set(Compute_Slot_SetContextNode, &set_context_node);
    table.set(Compute_Slot_GetResultNode, &get_result_node);
    table.set(Compute_Slot_SetResultNode, &set_result_node);
    table.set(Compute_Slot_GetNotifier, &get_notifier);
    table.set(Compute_Slot_SetNotifier, &set_notifier);
    table.set(Compute_Slot_GetComputeString, &get_compute_string);
    table.set(Compute_Slot_Execute, &execute);
    table.set(Compute_Slot_BuildReferences, &build_references);
    table.set(Compute_Slot_GetUnformattedComputeString, &get_unformatted_compute_string);
    modulekit::ClassDefinition def{};
    def.name = kFormComputeClass;
    def.version = kComputeVersion;
    def.interfaceName = kComputeInterface;
    def.interfaceVersion = kComputeVersion;
    def.location = kLocComputeRegister;
    def.source = CP_SOURCE;
    def.levelCount = Compute_LEVEL + 1;
    def.levels[Compute_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &compute_created;
    def.onDestruction = &compute_destroyed;
    def.dataSize = sizeof(ComputeRoom);
    def.dataToken = &g_computeDataToken;
    return modulekit::register_class(def, g_computeGuard);
}

} // namespace tb::compute
