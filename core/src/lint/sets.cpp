// The lint set ("com.vexo.zidad.ZidadSet"): a named list of rules with an optional test
// handler, and the rule cache through which RunRules matches nodes without calling or
// locking the rules.
#define TB_SOURCE "src/lint/sets"

#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include "ZidadRule_impl.h"
#include "ZidadSet_impl.h"
#include "ZidadTestHandler_impl.h"
#include "formNodeP.h"
#include "lint/common.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "util/util_string.h"

namespace tb::core {
namespace lint {
namespace {

static_assert(same_name(kZidadSetClass, ZidadSet_CLASS_NAME) && ZidadSet_LEVEL == kOwnLevel);

constexpr int32_t kBase = ZidadSet_BASE_ID;
constexpr int32_t kLocCreate = 6401;
constexpr int32_t kLocRebuildCache = 6410;
// Slots count from 0 for set_name to 9 for run_rules, in the order of the table in the register
// function.
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }

// One rule as the cache saw it at its last rebuild.
struct CachedRule {
    // A plain pointer: copying an entry adds no reference, so an entry must end up in exactly one
    // RuleCache.
    VQSObject rule = nullptr; // one reference, released with the cache
    uint32_t runType = 0;
    uint32_t constraintType = 0;
    // The keys are copies, so a change to the rule itself shows in matching only after the next
    // rebuild.
    std::u16string constraint; // a missing constraint is kept as an empty one
};

struct RuleCache {
    std::vector<CachedRule> entries;
    RuleCache() = default;
    // The destructor drops one reference for each entry; a copied cache would drop them twice.
    RuleCache(const RuleCache &) = delete;
    RuleCache &operator=(const RuleCache &) = delete;
    ~RuleCache() {
        for (CachedRule &e : entries) drop(e.rule);
    }
};

// The cache is rebuilt by the first RunRules that finds it stale. Several threads may run
// the set at once under its read lock, so the rebuild has a mutex of its own; each run
// keeps the cache it started with, so a rebuild (even one that a handler of this very run
// causes) never frees entries that a run is still walking.
struct SetRecord {
    Text name;
    // Null until a handler is set; otherwise the record holds one reference to it.
    VQSObject testHandler = nullptr;
    RefList rules;
    // Guards cacheValid and cache. It is taken after the set's own lock, as in add_rule and
    // run_rules, and that order must be kept to avoid a deadlock.
    std::mutex cacheLock;
    bool cacheValid = false;
    // Const because several runs may walk the same entries at once; a rebuild puts a new cache
    // here instead of changing the old one.
    std::shared_ptr<const RuleCache> cache;
};

SetRecord *set_of(VQSObject o) { return static_cast<SetRecord *>(record_of(o, kZidadSetClass, kOwnLevel)); }

TBStatus VQS_ZidadSet_OnCreation(VQSObject o) {
    return attach_record(o, new (std::nothrow) SetRecord, kLocCreate);
}

TBStatus VQS_ZidadSet_OnDestruction(VQSObject o) {
    // testHandler is a plain pointer that no destructor releases, so its reference is dropped by
    // hand while the detached record still exists.
    if (auto r = detach_record<SetRecord>(o)) drop(r->testHandler);
    return 0;
}

// Only marks the cache; the old entries stay until a rebuild replaces them. A removed rule can
// thus stay referenced until then, and longer if a run still holds that cache.
void mark_stale(SetRecord *r) {
    std::lock_guard<std::mutex> g(r->cacheLock);
    r->cacheValid = false;
}

// A rule's keys through its own methods; a missing constraint reads as empty.
TBStatus read_rule(VQSObject rule, CachedRule &out, int32_t location) {
    // Each call is made only if those before it succeeded. On failure out may be partly filled, so
    // callers must discard it.
    TBStatus st = ZidadRule_GetRunType(rule, &out.runType);
    if (st == 0) st = ZidadRule_GetConstraintType(rule, &out.constraintType);
    W *constraint = nullptr;
    if (st == 0) st = ZidadRule_GetConstraintW(rule, &constraint);
    if (st != 0) {
        cp_freeW(constraint);
        return call_failed(location, st);
    }
    // The text belongs to this function and the assignment can throw, so it is freed on that path
    // too before the exception goes on.
    try {
        out.constraint = constraint ? constraint : u"";
    } catch (...) {
        cp_freeW(constraint);
        throw;
    }
    cp_freeW(constraint);
    return 0;
}

// The cache for a run (the set's read lock held): rebuilt from the rule list when stale.
TBStatus int_ZidadSet_RebuildCache(SetRecord *r, std::shared_ptr<const RuleCache> *out) {
    // Held for the whole rebuild: of several runs that find the cache stale, the first rebuilds it
    // while the others wait and then find it valid.
    std::lock_guard<std::mutex> g(r->cacheLock);
    if (!r->cacheValid || !r->cache) {
        // Built aside and installed only when complete. If a rule cannot be read, the destructor
        // of fresh drops the references taken so far and the cache stays stale, so the next run
        // tries again.
        auto fresh = std::make_shared<RuleCache>();
        // Besides saving reallocations, this keeps push_back from having to allocate after hold,
        // when an exception would lose the reference that e.rule carries.
        fresh->entries.reserve(r->rules.items().size());
        for (VQSObject rule : r->rules.items()) {
            CachedRule e;
            if (TBStatus st = read_rule(rule, e, kLocRebuildCache); st != 0) return st;
            // The reference is taken after read_rule, so its early return has nothing to give back
            // for this rule.
            hold(rule);
            e.rule = rule;
            fresh->entries.push_back(std::move(e));
        }
        // Runs that started with the old cache keep it alive through their own shared pointers.
        r->cache = std::move(fresh);
        r->cacheValid = true;
    }
    *out = r->cache;
    return 0;
}

// The node's name and reference, each read when a rule first needs it.
class NodeKeys {
  public:
    explicit NodeKeys(VQSObject node) : node_(node) {}

    TBStatus name(const std::u16string **out) {
        if (!nameRead_) {
            // The depth decides which text counts as the name: a node at depth 2 goes by its type,
            // one at depth 3 by its identifier.
            const int16_t depth = ZFLGetDepth(node_);
            W *type = nullptr, *identifier = nullptr;
            if (int16_t st = ZFLGetInfoW(node_, &type, nullptr, nullptr, &identifier); st != 0)
                return call_failed(loc(9), st);
            // The texts stay the node's: copied before anything else asks the node.
            const W *chosen = depth < 3 ? type : identifier;
            name_ = chosen ? chosen : u"";
            // Set only after a successful read, so a failed one is not taken for an empty name.
            nameRead_ = true;
        }
        *out = &name_;
        return 0;
    }

    TBStatus reference(const std::string **out) {
        if (!referenceRead_) {
            // Unlike the texts in name, this one must be freed here, on the error path and on an
            // exception as well.
            W *reference = nullptr;
            if (int16_t st = ZFLGetReferenceW(node_, &reference); st != 0) {
                cp_freeW(reference);
                return call_failed(loc(9), st);
            }
            try {
                reference_ = utf8_of(reference ? reference : u"");
            } catch (...) {
                cp_freeW(reference);
                throw;
            }
            cp_freeW(reference);
            referenceRead_ = true;
        }
        *out = &reference_;
        return 0;
    }

  private:
    VQSObject node_;
    bool nameRead_ = false, referenceRead_ = false;
    std::u16string name_;
    std::string reference_;
};

// Whether the cached rule applies to the node in this phase.
TBStatus applies(const CachedRule &e, uint32_t phase, NodeKeys &keys, bool *yes) {
    *yes = false;
    // Most mismatches end here, before anything is read from the node.
    if (e.runType != phase) return 0;
    // A fallback rule applies to any node it is offered; its constraint type and constraint are
    // not looked at.
    if (phase == kFallback) {
        *yes = true;
        return 0;
    }
    // A phase outside the three known ones matches nothing, even if a rule's run type has the same
    // number.
    if (phase != kBeforeChildren && phase != kAfterChildren) return 0;
    switch (e.constraintType) {
    // An exact comparison, so an empty constraint matches only a node whose name is empty.
    case kByName: {
        const std::u16string *name = nullptr;
        if (TBStatus st = keys.name(&name); st != 0) return st;
        *yes = *name == e.constraint;
        return 0;
    }
    case kByReference: {
        // The rule's constraint is the pattern, the node's reference the text.
        const std::string *reference = nullptr;
        // The result of the match must be exactly 1; any other value counts as no match.
        if (TBStatus st = keys.reference(&reference); st != 0) return st;
        *yes = ZUMatchWildcards(utf8_of(e.constraint).c_str(), reference->c_str()) == 1;
        return 0;
    }
    // Such a rule applies before the children only. With a run type of kAfterChildren it passes
    // the phase check above and still does not apply.
    case kAny:
        *yes = phase == kBeforeChildren;
        return 0;
    // An unknown constraint type, such as the 0xFFFFFFFF of a new rule, is no error: the rule just
    // does not apply.
    default:
        return 0;
    }
}

int16_t set_name(VQSObject o, const W *name) try {
    SetRecord *r = set_of(o);
    // A null name is refused, whereas a rule accepts a null constraint.
    if (!r || !name) {
        TB_CORE_INVALID(loc(0));
        return -1;
    }
    Text copy{std::u16string(name)};
    // Renaming hands mark_stale along too, although the cache does not hold the name.
    return store_text(o, r->name, copy, loc(0), [r] { mark_stale(r); });
}
TB_CORE_C_BOUNDARY(loc(0), -1)

int16_t get_name(VQSObject o, W **out) {
    if (out) *out = nullptr;
    SetRecord *r = set_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(loc(1));
        return -1;
    }
    return copy_text_locked(o, r->name, out, loc(1));
}

int16_t add_rule(VQSObject o, VQSObject rule) try {
    SetRecord *r = set_of(o);
    if (!r || !rule) {
        TB_CORE_INVALID(loc(2));
        return -1;
    }
    Lock lock(o, Lock::Write, loc(2));
    if (lock.status() != 0) return lock.status();
    // The list is changed and the cache marked under one write lock. run_rules needs the read
    // lock, so no run can start between the two and use a cache without the new rule.
    r->rules.append(rule);
    mark_stale(r);
    return 0;
}
TB_CORE_C_BOUNDARY(loc(2), -1)

int16_t remove_rule(VQSObject o, VQSObject rule) {
    SetRecord *r = set_of(o);
    if (!r || !rule) {
        TB_CORE_INVALID(loc(3));
        return -1;
    }
    // The callback marks the cache stale, as add_rule does by itself.
    return remove_equal(o, r->rules, rule, loc(3), [r] { mark_stale(r); });
}

int16_t get_rule_list(VQSObject o, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    SetRecord *r = set_of(o);
    if (!r || !out || !count) {
        TB_CORE_INVALID(loc(4));
        return -1;
    }
    return copy_list_locked(o, r->rules, out, count, loc(4));
}

// Returns the first rule with these three keys, or creates one and adds it to the set. Either way
// the caller receives one reference.
int16_t get_rule(VQSObject o, uint32_t runType, uint32_t constraintType, const W *constraint, VQSObject *out) try {
    constexpr int32_t location = loc(5);
    if (out) *out = nullptr;
    SetRecord *r = set_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // Null and empty are the same in the search, as in read_rule, so asking with null also finds a
    // rule whose constraint is an empty text.
    const std::u16string wanted = constraint ? constraint : u"";
    {
        // The lock ends with this block. It must be gone before ZidadSet_AddRule below, which
        // takes the write lock of the same set.
        Lock lock(o, Lock::Read, location);
        if (lock.status() != 0) return lock.status();
        for (VQSObject rule : r->rules.items()) {
            CachedRule keys;
            // Asks the rules themselves instead of the cache, so changes made to a rule since the
            // last rebuild are seen here.
            if (TBStatus st = read_rule(rule, keys, location); st != 0) return st;
            if (keys.runType == runType && keys.constraintType == constraintType && keys.constraint == wanted) {
                hold(rule);
                *out = rule;
                return 0;
            }
        }
    }
    VQSObject rule = new_lint_object(kZidadRuleClass, location);
    if (!rule) return -1;
    int16_t st = ZidadRule_SetRunType(rule, runType);
    if (st == 0) st = ZidadRule_SetConstraintType(rule, constraintType);
    // Passes the caller's pointer and not wanted, so a null constraint stays missing in the new
    // rule instead of becoming an empty text.
    if (st == 0) st = ZidadRule_SetConstraintW(rule, constraint);
    if (st == 0) st = ZidadSet_AddRule(o, rule);
    // Reached when a setter or the adding fails; our reference is dropped because the caller
    // receives no rule.
    if (st != 0) {
        drop(rule);
        return call_failed(location, st);
    }
    *out = rule;
    return 0;
}
TB_CORE_C_BOUNDARY(loc(5), -1)

int16_t set_test_handler(VQSObject o, VQSObject handler) {
    SetRecord *r = set_of(o);
    // Null is refused, so a handler can be replaced through this method but not taken away.
    if (!r || !handler) {
        TB_CORE_INVALID(loc(6));
        return -1;
    }
    VQSObject old = nullptr;
    {
        Lock lock(o, Lock::Write, loc(6));
        if (lock.status() != 0) return lock.status();
        // The new reference comes before the old one is dropped, which keeps a handler alive when
        // it is set a second time.
        hold(handler);
        old = r->testHandler;
        r->testHandler = handler;
    }
    // Done outside the lock, since dropping the last reference can run the old handler's
    // destruction.
    drop(old);
    return 0;
}

int16_t get_test_handler(VQSObject o, VQSObject *out) {
    if (out) *out = nullptr;
    SetRecord *r = set_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(loc(7));
        return -1;
    }
    Lock lock(o, Lock::Read, loc(7));
    if (lock.status() != 0) return lock.status();
    // The reference is added under the lock; otherwise set_test_handler could swap the handler and
    // drop it first. With no handler set the call succeeds and gives null.
    hold(r->testHandler);
    *out = r->testHandler;
    return 0;
}

int16_t test_if_suggested_set(VQSObject o, VQSObject form, int32_t *suggested) {
    if (suggested) *suggested = -1;
    SetRecord *r = set_of(o);
    if (!r || !suggested) {
        TB_CORE_INVALID(loc(8));
        return -1;
    }
    // Stays locked during the handler's call, so the handler cannot be replaced and released while
    // it runs.
    Lock lock(o, Lock::Read, loc(8));
    if (lock.status() != 0) return lock.status();
    // No handler is not a failure: the answer is 0, while -1 is left behind by a call that failed.
    if (!r->testHandler) {
        *suggested = 0;
        return 0;
    }
    auto test = proc_of<ZidadTestHandler_TestIfSuggested_SlotW>(r->testHandler, ZidadTestHandler_LEVEL,
                                                                ZidadTestHandler_Slot_TestIfSuggested);
    if (!test) {
        TB_CORE_INVALID(loc(8));
        return -1;
    }
    // The handler writes to a local, so whatever it leaves there before failing does not reach the
    // caller.
    int32_t answer = -1;
    if (int16_t st = test(r->testHandler, form, &answer); st != 0) return call_failed(loc(8), st);
    *suggested = answer;
    return 0;
}

// Runs the rules that apply to one node in one phase, in list order. ran, which may be null,
// becomes 0 if a rule applied and -1 if none did. errors and count are appended to by the rules
// and not cleared here, since the runner passes the same list for all nodes.
int16_t run_rules(VQSObject o, VQSObject node, uint32_t level, VQSObject dictionary, uint32_t phase, uint32_t version,
                  VQSObject **errors, int32_t *count, int32_t *ran) try {
    constexpr int32_t location = loc(9);
    if (ran) *ran = -1;
    SetRecord *r = set_of(o);
    if (!r || !node || !dictionary || !errors || !count) {
        TB_CORE_INVALID(location);
        return -1;
    }
    Lock lock(o, Lock::Read, location);
    if (lock.status() != 0) return lock.status();
    // This copy of the pointer keeps the entries alive for the loop, even if the cache is replaced
    // meanwhile.
    std::shared_ptr<const RuleCache> cache;
    if (TBStatus st = int_ZidadSet_RebuildCache(r, &cache); st != 0) return call_failed(location, st);
    NodeKeys keys(node);
    int32_t answer = -1;
    for (const CachedRule &e : cache->entries) {
        bool yes = false;
        if (TBStatus st = applies(e, phase, keys, &yes); st != 0) return st;
        if (!yes) continue;
        // Set before the rule runs, so a rule that applied and then failed also counts as run.
        answer = 0;
        auto run = proc_of<ZidadRule_RunHandlers_SlotW>(e.rule, ZidadRule_LEVEL, ZidadRule_Slot_RunHandlers);
        if (!run) {
            TB_CORE_INVALID(location);
            return -1;
        }
        if (int16_t st = run(e.rule, node, level, dictionary, version, errors, count); st != 0) {
            if (ran) *ran = answer;
            return call_failed(location, st);
        }
    }
    if (ran) *ran = answer;
    return 0;
}
TB_CORE_C_BOUNDARY(loc(9), -1)

} // namespace
} // namespace lint

TBStatus VQS_ZidadSet_RegisterClass() {
    using namespace lint;
    ZidadSet_EPV t{};
    ZidadSet_InitTable(as_epv(t), ZidadSet_VERSION);
    t.SetName = wide_slot<ZidadSet_SetName_SlotA, ZidadSet_SetName_SlotW>(&set_name);
    t.GetName = wide_slot<ZidadSet_GetName_SlotA, ZidadSet_GetName_SlotW>(&get_name);
    t.AddRule = &add_rule;
    t.RemoveRule = &remove_rule;
    t.GetRuleList = &get_rule_list;
    // The methods that take or return text go through wide_slot, which is given both slot types, A
    // and W; the function behind it handles wide text only.
    t.GetRule = wide_slot<ZidadSet_GetRule_SlotA, ZidadSet_GetRule_SlotW>(&get_rule);
    t.SetTestHandler = &set_test_handler;
    t.GetTestHandler = &get_test_handler;
    t.TestIfSuggestedSet = &test_if_suggested_set;
    t.RunRules = &run_rules;
    return register_lint_class(kZidadSetClass, as_epv(t), ZidadSet_MethodNames,
                               static_cast<int32_t>(std::size(ZidadSet_MethodNames)), &VQS_ZidadSet_OnCreation, &VQS_ZidadSet_OnDestruction,
                               kBase + 1);
}

} // namespace tb::core
