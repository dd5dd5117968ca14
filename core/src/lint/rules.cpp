// The lint rule ("com.vexo.zidad.ZidadRule"): a run type, a constraint type and a
// constraint that say in which phase and on which nodes its handlers run, and the list of
// those handlers.
#define TB_SOURCE "src/lint/rules"

#include <iterator>
#include <new>

#include "ZidadHandler_impl.h"
#include "ZidadRule_impl.h"
#include "lint/common.h"
#include "generic/generic_interface.h"

namespace tb::core {
namespace lint {
namespace {

// The build stops if the two headers disagree: records are looked up by kZidadRuleClass and
// kOwnLevel, while the method table is built from the ZidadRule_ constants, so both must name the
// same class and level.
static_assert(same_name(kZidadRuleClass, ZidadRule_CLASS_NAME) && ZidadRule_LEVEL == kOwnLevel);

constexpr int32_t kBase = ZidadRule_BASE_ID;
constexpr int32_t kLocCreate = 6405;
// Slots follow the order of the table in the register function, from 0 for set_constraint to 9 for
// run_handlers, so an error's location tells which method reported it.
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }

// State of one rule, used under the lock of its object. Both types start at 0xFFFFFFFF, so a rule
// whose run type was not set matches none of the phases 0, 1 and 2 of the runner's walk.
struct RuleRecord {
    uint32_t runType = 0xFFFFFFFFu;
    uint32_t constraintType = 0xFFFFFFFFu;
    Text constraint;
    RefList handlers;
};

RuleRecord *rule_of(VQSObject o) { return static_cast<RuleRecord *>(record_of(o, kZidadRuleClass, kOwnLevel)); }

TBStatus VQS_ZidadRule_OnCreation(VQSObject o) {
    // With std::nothrow a shortage of memory reaches attach_record as a null pointer instead of an
    // exception leaving this callback.
    return attach_record(o, new (std::nothrow) RuleRecord, kLocCreate);
}

TBStatus VQS_ZidadRule_OnDestruction(VQSObject o) {
    detach_record<RuleRecord>(o);
    return 0;
}

int16_t set_constraint(VQSObject o, const W *constraint) try {
    RuleRecord *r = rule_of(o);
    if (!r) {
        TB_CORE_INVALID(loc(0));
        return -1;
    }
    Text copy;
    // A null constraint leaves the copy without a value, which takes the rule's constraint away.
    // The copy is made before store_text, so an allocation that throws here leaves the stored text
    // as it was.
    if (constraint) copy.emplace(constraint);
    return store_text(o, r->constraint, copy, loc(0));
}
// Supplies the catch clause for the function's try block, so the two must be added or removed
// together.
TB_CORE_C_BOUNDARY(loc(0), -1)

int16_t get_constraint(VQSObject o, W **out) {
    if (out) *out = nullptr;
    RuleRecord *r = rule_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(loc(1));
        return -1;
    }
    return copy_text_locked(o, r->constraint, out, loc(1));
}

// One body serves both type fields; the member pointer picks the field and Slot the error
// location. The value is stored unchecked: the set's matching simply finds no node by an unknown
// constraint type.
template <uint32_t RuleRecord::*Field, int32_t Slot> int16_t set_type(VQSObject o, uint32_t value) {
    RuleRecord *r = rule_of(o);
    if (!r) {
        TB_CORE_INVALID(loc(Slot));
        return -1;
    }
    Lock lock(o, Lock::Write, loc(Slot));
    if (lock.status() != 0) return lock.status();
    r->*Field = value;
    return 0;
}

template <uint32_t RuleRecord::*Field, int32_t Slot> int16_t get_type(VQSObject o, uint32_t *out) {
    // A new rule also holds this value, so a caller must go by the returned status to tell a
    // failure from a type that was not set.
    if (out) *out = 0xFFFFFFFFu;
    RuleRecord *r = rule_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(loc(Slot));
        return -1;
    }
    Lock lock(o, Lock::Read, loc(Slot));
    if (lock.status() != 0) return lock.status();
    *out = r->*Field;
    return 0;
}

int16_t add_handler(VQSObject o, VQSObject handler) try {
    RuleRecord *r = rule_of(o);
    if (!r || !handler) {
        TB_CORE_INVALID(loc(6));
        return -1;
    }
    Lock lock(o, Lock::Write, loc(6));
    if (lock.status() != 0) return lock.status();
    r->handlers.append(handler);
    return 0;
}
TB_CORE_C_BOUNDARY(loc(6), -1)

int16_t remove_handler(VQSObject o, VQSObject handler) {
    RuleRecord *r = rule_of(o);
    if (!r || !handler) {
        TB_CORE_INVALID(loc(7));
        return -1;
    }
    // Matches through remove_equal, unlike the runner's remove_set, which compares pointers.
    return remove_equal(o, r->handlers, handler, loc(7));
}

int16_t get_handler_list(VQSObject o, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    RuleRecord *r = rule_of(o);
    if (!r || !out || !count) {
        TB_CORE_INVALID(loc(8));
        return -1;
    }
    return copy_list_locked(o, r->handlers, out, count, loc(8));
}

// Runs the rule's handlers in list order and stops at the first one that fails. errors and count
// are a running list shared by the whole walk, so unlike the getters' outputs they are not cleared
// here.
int16_t run_handlers(VQSObject o, VQSObject node, uint32_t level, VQSObject dictionary, uint32_t version,
                     VQSObject **errors, int32_t *count) try {
    RuleRecord *r = rule_of(o);
    if (!r || !errors || !count) {
        TB_CORE_INVALID(loc(9));
        return -1;
    }
    Lock lock(o, Lock::Read, loc(9));
    if (lock.status() != 0) return lock.status();
    // The handlers as they stand now, each held for its call: a handler may change the
    // rule's list while it runs.
    Snapshot handlers(r->handlers.items());
    for (VQSObject h : handlers.items()) {
        // add_handler accepts any non-null object, so an object without a Run method is noticed
        // here, when the handlers before it have already run.
        auto run = proc_of<ZidadHandler_Run_SlotW>(h, ZidadHandler_LEVEL, ZidadHandler_Slot_Run);
        if (!run) {
            TB_CORE_INVALID(loc(9));
            return -1;
        }
        if (int16_t st = run(h, node, level, dictionary, version, errors, count); st != 0) return st;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(loc(9), -1)

} // namespace

} // namespace lint

TBStatus VQS_ZidadRule_RegisterClass() {
    using namespace lint;
    ZidadRule_EPV t{};
    ZidadRule_InitTable(as_epv(t), ZidadRule_VERSION);
    t.SetConstraint = wide_slot<ZidadRule_SetConstraint_SlotA, ZidadRule_SetConstraint_SlotW>(&set_constraint);
    t.GetConstraint = wide_slot<ZidadRule_GetConstraint_SlotA, ZidadRule_GetConstraint_SlotW>(&get_constraint);
    // The second template argument must be the method's own slot. The constraint type takes 2 and
    // 3 and the run type 4 and 5, the reverse of the field order in RuleRecord.
    t.SetConstraintType = &set_type<&RuleRecord::constraintType, 2>;
    t.GetConstraintType = &get_type<&RuleRecord::constraintType, 3>;
    t.SetRunType = &set_type<&RuleRecord::runType, 4>;
    t.GetRunType = &get_type<&RuleRecord::runType, 5>;
    t.AddHandler = &add_handler;
    t.RemoveHandler = &remove_handler;
    t.GetHandlerList = &get_handler_list;
    t.RunHandlers = &run_handlers;
    return register_lint_class(kZidadRuleClass, as_epv(t), ZidadRule_MethodNames,
                               static_cast<int32_t>(std::size(ZidadRule_MethodNames)), &VQS_ZidadRule_OnCreation, &VQS_ZidadRule_OnDestruction,
                               kBase + 1);
}

} // namespace tb::core
