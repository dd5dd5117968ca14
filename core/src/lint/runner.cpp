// The lint runner ("com.vexo.zidad.ZidadRunner"): a list of rule sets run over a form.
// The walk offers every page, item and option to every set: phase 0 on entering the
// node, phase 1 after its children, and phase 2 to the sets that ran no rule in phase 1.
#define TB_SOURCE "src/lint/runner"

#include <array>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include "ZidadRunner_impl.h"
#include "ZidadSet_impl.h"
#include "formNodeP.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "util/util_misc.h"

namespace tb::core {
namespace lint {
namespace {

static_assert(same_name(kZidadRunnerClass, ZidadRunner_CLASS_NAME) && ZidadRunner_LEVEL == kOwnLevel);

constexpr int32_t kBase = ZidadRunner_BASE_ID;
constexpr int32_t kLocCreate = 6407;
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }
// Shared by run and by Walk::run_set, so a failure deep in the walk is reported at the location of
// the Run method.
constexpr int32_t kLocRun = impl_location(kBase, 4);

constexpr const char16_t *kDictionaryClass = u"com.vexo.ObjectDictionary";
// Passed along when run has to allocate a dictionary of its own.
constexpr uint32_t kDictionaryVersion = 0x01010300u;
constexpr const char16_t *kVersionReference = u"global.global.version";
constexpr uint32_t kOptionReference = 0x10000;

struct RunnerRecord {
    RefList sets;
};

RunnerRecord *runner_of(VQSObject o) {
    return static_cast<RunnerRecord *>(record_of(o, kZidadRunnerClass, kOwnLevel));
}

TBStatus VQS_ZidadRunner_OnCreation(VQSObject o) {
    return attach_record(o, new (std::nothrow) RunnerRecord, kLocCreate);
}

TBStatus VQS_ZidadRunner_OnDestruction(VQSObject o) {
    detach_record<RunnerRecord>(o);
    return 0;
}

int16_t add_set_list(VQSObject o, const VQSObject *sets, int32_t count) try {
    // A negative count is refused even when the list is null.
    constexpr int32_t location = loc(0);
    RunnerRecord *r = runner_of(o);
    // A null list of no sets is an empty one: nothing is added.
    if (!r || (!sets && count > 0) || count < 0) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // One write lock covers the whole list, so other threads that take the lock do not see it half
    // added.
    Lock lock(o, Lock::Write, location);
    if (lock.status() != 0) return lock.status();
    for (int32_t i = 0; i < count; ++i) {
        // With the sets A, null, B, A is appended, the call returns -1 and B is not reached.
        if (!sets[i]) { // the sets before it stay appended
            TB_CORE_INVALID(location);
            return -1;
        }
        r->sets.append(sets[i]);
    }
    return 0;
}
TB_CORE_C_BOUNDARY(loc(0), -1)

int16_t add_set(VQSObject o, VQSObject set) try {
    RunnerRecord *r = runner_of(o);
    if (!r || !set) {
        TB_CORE_INVALID(loc(1));
        return -1;
    }
    Lock lock(o, Lock::Write, loc(1));
    if (lock.status() != 0) return lock.status();
    r->sets.append(set);
    return 0;
}
TB_CORE_C_BOUNDARY(loc(1), -1)

// The runner compares identity; it does not ask Equals.
int16_t remove_set(VQSObject o, VQSObject set) {
    RunnerRecord *r = runner_of(o);
    if (!r || !set) {
        TB_CORE_INVALID(loc(2));
        return -1;
    }
    // Carries the list's reference out of the locked block. Dropping the last reference can run
    // the set's destruction, which should not happen while the runner is write-locked.
    VQSObject removed = nullptr;
    {
        Lock lock(o, Lock::Write, loc(2));
        if (lock.status() != 0) return lock.status();
        const auto &items = r->sets.items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i] == set) {
                // The list has changed after take, so the loop must end here. One call removes one
                // entry: a set added twice stays in the list once. A set that is not found leaves
                // removed null, and the call still succeeds.
                removed = r->sets.take(i);
                break;
            }
        }
    }
    drop(removed);
    return 0;
}

int16_t get_set_list(VQSObject o, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    RunnerRecord *r = runner_of(o);
    if (!r || !out || !count) {
        TB_CORE_INVALID(loc(3));
        return -1;
    }
    return copy_list_locked(o, r->sets, out, count, loc(3));
}

// The form's version number from the literal of "global.global.version"; 0 when the
// option is missing or empty or its literal cannot be read or converted.
uint32_t form_version(VQSObject form) {
    VQSObject option = ZFLDereferenceW(form, kVersionReference, 0, kOptionReference);
    if (!option) return 0;
    W *literal = nullptr; // kept by the node
    // The literal must not be freed here. An empty one counts as no version, and the resulting 0
    // makes run fail before any rule is tried.
    if (ZFLGetLiteralW(option, &literal) != 0 || !literal || !*literal) return 0;
    uint32_t number = 0;
    if (ZUConvertVersionStringToNumber(utf8_of(literal).c_str(), &number) != 0) return 0;
    return number;
}

// One run: its sets, dictionary, version, flag arrays and growing error list.
class Walk {
  public:
    // The set list is kept by reference and the dictionary as a plain pointer, so the caller must
    // keep both alive for as long as the walk.
    Walk(const std::vector<VQSObject> &sets, VQSObject dictionary, uint32_t level, uint32_t version)
        : sets_(sets), dictionary_(dictionary), level_(level), version_(version) {
        for (auto &flags : flags_) flags.assign(sets_.size(), -1);
    }
    // A copy would share errors_, and both destructors would release the same list.
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;
    // Covers the runs that stop early, by an error status or an exception: the errors gathered so
    // far are released and the caller gets none of them.
    ~Walk() { VQSObject_ReleaseRefList(errors_, count_); }

    // Walks the form's pages, their items and the items' options.
    TBStatus run(VQSObject form) { return children(form, 0); }

    // Passes ownership of the list to the caller. The members must be reset, or the destructor
    // would release what the caller has just received.
    void hand_over(VQSObject **errors, int32_t *count) {
        *errors = errors_;
        *count = count_;
        errors_ = nullptr;
        count_ = 0;
    }

  private:
    // `depth`: 0 pages, 1 items, 2 options.
    TBStatus children(VQSObject parent, size_t depth) {
        // The next sibling is asked for after the node's visit, so the walk goes on from the tree
        // as the handlers left it.
        for (VQSObject node = ZFLGetChildren(parent); node; node = ZFLGetNext(node))
            if (TBStatus st = visit(node, depth); st != 0) return st;
        return 0;
    }

    // Runs the phases for one node in their fixed order, with the node's children between the
    // first two. Any failure ends the whole walk.
    TBStatus visit(VQSObject node, size_t depth) {
        // Each depth has its own flags, because the visits to a node's children reset theirs while
        // this node still waits for its later phases.
        std::vector<int32_t> &flags = flags_[depth];
        flags.assign(sets_.size(), -1);
        for (size_t i = 0; i < sets_.size(); ++i)
            if (TBStatus st = run_set(i, node, kBeforeChildren, &flags[i]); st != 0) return st;
        // Options, at depth 2, end the descent; they still go through all the phases themselves.
        if (depth < 2)
            if (TBStatus st = children(node, depth + 1); st != 0) return st;
        // Writes to the same flags as the first phase, and run_rules resets its flag on entry, so
        // this result replaces the earlier one. A set that ran a rule before the children (0) but
        // none after them (-1) is therefore still offered the fallback.
        for (size_t i = 0; i < sets_.size(); ++i)
            if (TBStatus st = run_set(i, node, kAfterChildren, &flags[i]); st != 0) return st;
        for (size_t i = 0; i < sets_.size(); ++i) {
            // 0 means that at least one rule of the set applied after the children; -1 means none
            // did.
            if (flags[i] == 0) continue;
            // The fallback is the last phase, so nothing reads whether a rule ran in it.
            int32_t ignored = -1;
            if (TBStatus st = run_set(i, node, kFallback, &ignored); st != 0) return st;
        }
        return 0;
    }

    TBStatus run_set(size_t i, VQSObject node, uint32_t phase, int32_t *ran) {
        if (!sets_[i]) {
            TB_CORE_INVALID(kLocRun);
            return -1;
        }
        // The runner takes any non-null object as a set, so an object without RunRules is first
        // noticed here and ends the walk.
        auto runRules = proc_of<ZidadSet_RunRules_SlotW>(sets_[i], ZidadSet_LEVEL, ZidadSet_Slot_RunRules);
        if (!runRules) {
            TB_CORE_INVALID(kLocRun);
            return -1;
        }
        // The addresses of the members are passed, so the errors of all sets and nodes collect in
        // one list.
        int16_t st = runRules(sets_[i], node, level_, dictionary_, phase, version_, &errors_, &count_, ran);
        return st == 0 ? 0 : call_failed(kLocRun, st);
    }

    const std::vector<VQSObject> &sets_;
    VQSObject dictionary_;
    uint32_t level_, version_;
    // Indexed by the depth of the walk: pages, items, options.
    std::array<std::vector<int32_t>, 3> flags_;
    VQSObject *errors_ = nullptr;
    int32_t count_ = 0;
};

int16_t run(VQSObject o, VQSObject form, uint32_t level, VQSObject dictionary, VQSObject **errors,
            int32_t *count) try {
    // The outputs stay null and 0 unless the whole walk succeeds; hand_over fills them at the very
    // end.
    if (errors) *errors = nullptr;
    if (count) *count = 0;
    RunnerRecord *r = runner_of(o);
    if (!r || !form || !errors || !count) {
        TB_CORE_INVALID(kLocRun);
        return -1;
    }
    // The walk works on a copy of the set list and holds no lock of the runner.
    std::optional<Snapshot> sets;
    {
        Lock lock(o, Lock::Read, kLocRun);
        if (lock.status() != 0) return lock.status();
        sets.emplace(r->sets.items());
    }
    VQSObject dict = dictionary;
    if (dict) {
        // Takes a reference of our own, to match the one that a newly allocated dictionary comes
        // with. Either way releaseDictionary drops exactly one.
        hold(dict);
    } else if (!(dict = VQSObject_AllocateObjectImpl(kDictionaryClass, kDictionaryVersion, 0, 0))) {
        TB_CORE_CALL(kLocRun, -1);
        return -1;
    }
    // Declared before the walk and so destroyed after it, which keeps the dictionary alive while
    // the walk exists, on every return and on an exception.
    struct Release {
        VQSObject o;
        ~Release() { drop(o); }
    } releaseDictionary{dict};
    const uint32_t version = form_version(form);
    // A form without a readable version is not walked at all.
    if (version == 0) {
        TB_CORE_CALL(kLocRun, -1);
        return -1;
    }
    Walk walk(sets->items(), dict, level, version);
    if (TBStatus st = walk.run(form); st != 0) return st;
    walk.hand_over(errors, count);
    return 0;
}
TB_CORE_C_BOUNDARY(kLocRun, -1)

} // namespace
} // namespace lint

TBStatus VQS_ZidadRunner_RegisterClass() {
    using namespace lint;
    ZidadRunner_EPV t{};
    ZidadRunner_InitTable(as_epv(t), ZidadRunner_VERSION);
    t.AddSetList = &add_set_list;
    t.AddSet = &add_set;
    t.RemoveSet = &remove_set;
    t.GetSetList = &get_set_list;
    t.Run = &run;
    return register_lint_class(kZidadRunnerClass, as_epv(t), ZidadRunner_MethodNames,
                               static_cast<int32_t>(std::size(ZidadRunner_MethodNames)), &VQS_ZidadRunner_OnCreation,
                               &VQS_ZidadRunner_OnDestruction, kBase + 1);
}

} // namespace tb::core
