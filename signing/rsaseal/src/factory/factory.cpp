// The "Generic RSA" engine factory: keeps the list of the RSA-capable factories that the
// security manager holds (rebuilt whenever the manager's factory change seed moves), offers
// their merged parameters and data paths, votes for every operation that names no engine
// or names "Generic RSA", and creates engines that hold one concrete engine per factory.
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tamberly/cp_string.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSecurityEngineFactory_impl.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityManager.h"
#include "StringDictionary.h"
#include "modulekit/classes.h"
#include "rsaseal.h"
#include "support/support.h"
#include "sealkit/paths.h"

namespace tb::rsaseal {
namespace {

using tb::sealkit::with_path_lists;

constexpr const char16_t *kSrc = kSrcFactory;
// The kLoc numbers are passed with kSrc to the error reports, so a report names the operation that
// failed. kLocRegister and kLocCreated hold the same number, so those two steps cannot be told
// apart by location alone.
constexpr int32_t kLocCreate = 13555;
constexpr int32_t kLocParamInfo = 13560;
constexpr int32_t kLocParamCount = 13562;
constexpr int32_t kLocStatus = 13586;
constexpr int32_t kLocVote = 13944;
constexpr int32_t kLocDataPaths = 1246;
constexpr int32_t kLocBuild = 13599;
constexpr int32_t kLocRegister = 13544;
constexpr int32_t kLocCreated = 13544;

// The vote given when the criteria name no engine or name this one; in other cases the vote is 0.
constexpr int32_t kVoteOwn = 95;
// Compared with bits 16 to 23 of the kind given to get_data_path_info. This value asks for the
// paths that all factories share, and other values ask for the union.
constexpr uint32_t kDataPathModeCommon = 1;

// Per-object state of the factory. The list and the seed belong together and are replaced under
// the object's write lock; readers of the list hold the read lock.
struct FactoryRecord {
    std::vector<VQSObject> factories; // one reference each
    // The manager's change seed at the time of the last complete build. Zero means that no usable
    // list exists, so the next call builds one.
    int32_t seed = 0;
};

// Handed to the class definition as dataToken and used by each record access, so the class must be
// registered before record_of can find anything.
int32_t g_token = 0;
modulekit::ClassGuard g_guard;

FactoryRecord *record_of(VQSObject o) { return record_at<FactoryRecord>(o, g_token); }

// Stores the name and the engine class in the base object. The base's CreateSecurityEngine, which
// create_engine calls, depends on that class: the result is rejected unless it is an instance of
// kEngineClass.
int16_t created(VQSObject o) {
    if (int16_t st = make_record<FactoryRecord>(o, g_token, kSrc, kLocCreated)) return st;
    int32_t st = DefaultSecurityEngineFactory_SetNameW(o, kEngineName);
    if (st == 0) st = DefaultSecurityEngineFactory_SetSecurityEngineClassW(o, kEngineClass, kEngineVersion);
    if (st != 0) return call_failed(kSrc, kLocCreated, st);
    return 0;
}

// Gives back the one reference held for each entry and empties the list, so a second call does
// nothing. While the object is in use, the caller must hold the write lock.
void release_all(std::vector<VQSObject> &list) {
    for (VQSObject f : list)
        if (f) VQSObject_ReleaseRef(f);
    list.clear();
}

// Copes with an object that has no record, for which there is nothing to release.
int16_t destroyed(VQSObject o) {
    if (auto r = take_record<FactoryRecord>(o, g_token)) release_all(r->factories);
    return 0;
}

// The base class's procedure of `method`.
VQSProc base_proc(VQSObject o, const char16_t *method, int32_t *kind) {
    return VQSObject_LookupSuperClassFunctionAndMultibyteW(o, method, kind, kFactoryClass, kFactoryVersion);
}

// The factory never stands among its own concrete factories (its status marks it
// RSA-capable once built): an engine holding itself would be created without end.
bool excluded(VQSObject self, VQSObject f) { return f == self; }

// Adds the other factory's parameters whose names are not yet merged, at the next merged
// indexes; the first factory that offers a name describes it.
int32_t merge_params(VQSObject self, VQSObject f, std::vector<std::u16string> &names) {
    // The merged parameters are stored in the base object of `self`, where get_param_info and
    // get_param_count later find them. Example: if the first factory offers P and Q and the second
    // Q and R, P gets index 0, Q index 1 with the first factory's description, and R index 2.
    int32_t count = 0;
    int32_t st = SecurityEngineFactory_GetParamCount(f, &count);
    if (st != 0) return st;
    for (int32_t i = 0; i < count; ++i) {
        WText name, label, description, defaultValue;
        WList values;
        uint32_t kind = 0, flags = 0;
        st = SecurityEngineFactory_GetParamInfoW(f, i, name.out(), label.out(), description.out(), &kind,
                                                 &values.items, &values.count, defaultValue.out(), &flags);
        if (st != 0) return st;
        std::u16string n = name.str();
        bool known = false;
        for (const std::u16string &m : names) known = known || m == n;
        // Skipping here leaves names.size() unchanged, so duplicates cause no gaps in the merged
        // indexes.
        if (known) continue;
        // names.size() is the next free index because a name is added only after its parameter has
        // been stored.
        st = DefaultSecurityEngineFactory_SetParamInfoW(self, static_cast<int32_t>(names.size()), name.get(),
                                                        label.get(), description.get(), kind, values.items,
                                                        values.count, defaultValue.get(), flags);
        if (st != 0) return st;
        names.push_back(n);
    }
    return 0;
}

// Replaces the list, merged parameters and status in one pass. The caller holds the write lock.
// The code `st` carries the first failure past the remaining steps, so that the manager's list is
// released on one common path.
int32_t rebuild(VQSObject self, FactoryRecord *r) {
    Ref manager;
    int32_t st = SecurityManager_GetSingleton(manager.out());
    if (st != 0 || !manager) return call_failed(kSrc, kLocBuild, st);
    VQSObject *list = nullptr;
    int32_t count = 0, seed = 0;
    if ((st = SecurityManager_GetSecurityEngineFactories(manager.get(), &list, &count)) != 0)
        return call_failed(kSrc, kLocBuild, st);
    st = SecurityManager_GetSecurityEngineFactoryChangeSeed(manager.get(), &seed);
    manager.reset();
    // Must come before merging, which numbers parameters from 0 again. Otherwise parameters of
    // factories that have gone would remain behind the new ones.
    if (st == 0) st = DefaultSecurityEngineFactory_ClearParamInfo(self);
    release_all(r->factories);
    // Marks the record as not built while it is being changed. If a later step fails, the zero
    // stays and makes the next call rebuild, even when the manager's seed has not moved.
    r->seed = 0;
    // Starts with the RSA bit, so this factory reports itself RSA-capable even when no concrete
    // factory is found. The status bits of the accepted factories are added: 0x1 and 0x3 give 0x3,
    // which includes kStatusTakesFormNode.
    uint32_t status = kStatusRsaCapable;
    std::vector<std::u16string> names;
    for (int32_t i = 0; st == 0 && i < count; ++i) {
        VQSObject f = list[i];
        // The test for self must precede the status query. Asking this object for its status would
        // enter get_status and build_factory_list again in the middle of the rebuild.
        if (!f || excluded(self, f)) continue;
        uint32_t fs = 0;
        if ((st = SecurityEngineFactory_GetStatus(f, &fs)) != 0) break;
        if (!(fs & kStatusRsaCapable)) continue;
        status |= fs;
        // The record needs its own reference because the manager's list is released below. The
        // factory is stored only after AddRef succeeds, so each stored entry is one that
        // release_all may release.
        if ((st = VQSObject_AddRef(f)) != 0) break;
        r->factories.push_back(f);
        st = merge_params(self, f, names);
    }
    if (st == 0) st = DefaultSecurityEngineFactory_SetStatus(self, status);
    VQSObject_ReleaseRefList(list, count);
    if (st != 0) {
        // A half-built list is not kept: the next call builds again.
        release_all(r->factories);
        return call_failed(kSrc, kLocBuild, st);
    }
    // Set last, so that a non-zero seed stands for a build in which every step succeeded.
    r->seed = seed;
    return 0;
}

// Brings the list of RSA-capable factories up to date with the security manager.
int32_t build_factory_list(VQSObject self, FactoryRecord *r) {
    // The manager's seed is read before this object's lock is taken, and the inner block drops the
    // manager reference as soon as the seed is known.
    int32_t seed = 0;
    {
        Ref manager;
        int32_t st = SecurityManager_GetSingleton(manager.out());
        if (st == 0 && manager) st = SecurityManager_GetSecurityEngineFactoryChangeSeed(manager.get(), &seed);
        if (st != 0 || !manager) return call_failed(kSrc, kLocBuild, st);
    }
    {
        Lock lock(self, Lock::Read);
        if (lock.status() != 0) return call_failed(kSrc, kLocBuild, lock.status());
        // The usual path: an unchanged seed needs only the read lock. The test for zero comes
        // first, so a record that was never built is not taken as current when the manager's seed
        // is also 0.
        if (r->seed != 0 && r->seed == seed) return 0;
    }
    // The read lock ended with its block, so this thread does not wait for itself. Several threads
    // may find the list stale together; each then rebuilds in turn, and the last result stands.
    Lock lock(self, Lock::Write);
    if (lock.status() != 0) return call_failed(kSrc, kLocBuild, lock.status());
    return rebuild(self, r);
}

// Checks the object and brings the list up to date; the record or null after a report.
FactoryRecord *prepared(VQSObject o, int32_t location) {
    // The locks used for the update are released before this returns. A caller that walks
    // r->factories must take the read lock itself, since another thread may replace the list in
    // the meantime.
    FactoryRecord *r = record_of(o);
    if (!r) {
        RSA_INVALID(kSrc, location);
        return nullptr;
    }
    if (build_factory_list(o, r) != 0) {
        RSA_CALL(kSrc, location, -1);
        return nullptr;
    }
    return r;
}

// First lets the base class make the generic engine, then creates one concrete engine per factory
// and hands them all to it. *engine is null until everything has succeeded, so a failure never
// gives the caller a partly filled engine.
int32_t create_engine(VQSObject o, VQSObject initData, VQSObject *engine) {
    if (!engine) {
        RSA_INVALID(kSrc, kLocCreate);
        return -1;
    }
    *engine = nullptr;
    FactoryRecord *r = prepared(o, kLocCreate);
    if (!r) return -1;
    int32_t kind = 0;
    VQSProc proc = base_proc(o, u"SecurityEngineFactory_CreateSecurityEngine", &kind);
    if (!proc) return call_failed(kSrc, kLocCreate, -1);
    Ref made;
    int32_t st = SecurityEngineFactory_CreateSecurityEngineByProc(o, proc, 0, kind, initData, made.out());
    if (st != 0 || !made) return call_failed(kSrc, kLocCreate, st);
    // IsInstanceOf answers 0 for a match. SetEngineList needs an engine of this module's class, so
    // anything else the base returned is refused here.
    if (VQSObject_IsInstanceOfW(made.get(), kEngineClass) != 0) return call_failed(kSrc, kLocCreate, -1);

    // Held through the loop, so that a rebuild in another thread cannot release the factories
    // while they are being used.
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocCreate, lock.status());
    // Without concrete factories the generic engine is returned as the base made it, and creation
    // still succeeds.
    if (!r->factories.empty()) {
        Ref formNode;
        // The result is not needed: when the engine has no form node, formNode stays empty and the
        // step that passes it on is skipped.
        SecurityEngine_GetObjectDataW(made.get(), u"formNodeP", formNode.out());
        std::vector<VQSObject> engines;
        std::vector<std::u16string> names;
        // Drops the local references to the concrete engines. It runs once after the loop, whether
        // the list was handed over or a step failed.
        auto release_engines = [&] {
            for (VQSObject e : engines)
                if (e) VQSObject_ReleaseRef(e);
        };
        for (VQSObject f : r->factories) {
            VQSObject e = nullptr;
            st = SecurityEngineFactory_CreateSecurityEngine(f, initData, &e);
            // Success without an engine counts as a failure, so no null entry reaches the engine
            // list.
            if (st == 0 && !e) st = -1;
            if (st != 0) break;
            // Stored before the calls that can still fail, so a later break leaves the engine
            // where release_engines finds it.
            engines.push_back(e);
            WText name;
            uint32_t fs = 0;
            if ((st = SecurityEngineFactory_GetNameW(f, name.out())) != 0) break;
            if ((st = SecurityEngineFactory_GetStatus(f, &fs)) != 0) break;
            // Names and engines are matched by position. A break can leave one name missing, but
            // the lists are handed over only when st is 0, and then they have equal lengths.
            names.push_back(name.str());
            // The form node goes only to engines whose factory declares that it takes one. An
            // engine that refuses it makes the whole creation fail.
            if ((fs & kStatusTakesFormNode) && formNode &&
                (st = SecurityEngine_SetObjectDataW(e, u"formNodeP", formNode.get())) != 0)
                break;
        }
        if (st == 0) {
            std::vector<const char16_t *> ptrs;
            // The pointers refer to the strings in `names`, which must not change until
            // SetEngineList has returned.
            for (const std::u16string &n : names) ptrs.push_back(n.c_str());
            st = VQS_SERSASecurityEngine_SetEngineList(made.get(), engines.data(), static_cast<int32_t>(engines.size()),
                                                       ptrs.data(), static_cast<int32_t>(ptrs.size()));
        }
        release_engines();
        if (st != 0) return call_failed(kSrc, kLocCreate, st);
    }
    *engine = made.release();
    return 0;
}

// The base's answers over the merged parameters and the combined status.
int32_t get_param_info(VQSObject o, int32_t index, TBWChar **name, TBWChar **label, TBWChar **description,
                       uint32_t *kind, TBWChar ***values, int32_t *valueCount, TBWChar **defaultValue,
                       uint32_t *flags) {
    // prepared must run first: the base answers from the parameters that rebuild stored there, and
    // `index` counts over that merged list.
    if (!prepared(o, kLocParamInfo)) return -1;
    int32_t k = 0;
    VQSProc proc = base_proc(o, u"SecurityEngineFactory_GetParamInfo", &k);
    if (!proc) return call_failed(kSrc, kLocParamInfo, -1);
    // The ByProc call is declared with narrow text, so the wide pointers are cast, and `k` goes
    // along to tell which convention the procedure uses.
    int32_t st = SecurityEngineFactory_GetParamInfoByProc(
        o, proc, 0, k, index, reinterpret_cast<char **>(name), reinterpret_cast<char **>(label),
        reinterpret_cast<char **>(description), kind, reinterpret_cast<char ***>(values), valueCount,
        reinterpret_cast<char **>(defaultValue), flags);
    return st != 0 ? call_failed(kSrc, kLocParamInfo, st) : 0;
}

int32_t get_param_count(VQSObject o, int32_t *count) {
    // Brings the merged parameters up to date first, so the count fits the indexes that
    // get_param_info accepts as long as the manager's seed does not move between the two calls.
    if (!prepared(o, kLocParamCount)) return -1;
    int32_t k = 0;
    VQSProc proc = base_proc(o, u"SecurityEngineFactory_GetParamCount", &k);
    if (!proc) return call_failed(kSrc, kLocParamCount, -1);
    int32_t st = SecurityEngineFactory_GetParamCountByProc(o, proc, 0, k, count);
    return st != 0 ? call_failed(kSrc, kLocParamCount, st) : 0;
}

int32_t get_status(VQSObject o, uint32_t *status) {
    // The base returns the status that rebuild stored, the union of the accepted factories' bits.
    // Without this step a new object would answer with a status that no build had set.
    if (!prepared(o, kLocStatus)) return -1;
    int32_t k = 0;
    VQSProc proc = base_proc(o, u"SecurityEngineFactory_GetStatus", &k);
    if (!proc) return call_failed(kSrc, kLocStatus, -1);
    int32_t st = SecurityEngineFactory_GetStatusByProc(o, proc, 0, k, status);
    return st != 0 ? call_failed(kSrc, kLocStatus, st) : 0;
}

// The operation itself is not looked at; only the engine name in the criteria decides. The list is
// still refreshed first, and if that fails, the vote call fails with *vote at 0.
int32_t vote_on_use(VQSObject o, uint32_t, VQSObject criteria, int32_t *vote) {
    if (!vote) {
        RSA_INVALID(kSrc, kLocVote);
        return -1;
    }
    *vote = 0;
    if (!prepared(o, kLocVote)) return -1;
    WText engine;
    // Missing criteria or a missing item leave `engine` empty, which counts as no preference and
    // gives 95. "Generic RSA" gives 95 too, and any other name gives 0.
    if (criteria) StringDictionary_GetStringItemW(criteria, u"engine", engine.out());
    *vote = engine.empty() || engine.str() == kEngineName ? kVoteOwn : 0;
    return 0;
}

// True when every one of the other lists names `name`.
bool listed_in_all(const std::vector<std::vector<std::u16string>> &lists, const std::u16string &name) {
    // An empty `lists` would give true for any name, so the caller checks that there is at least
    // one list.
    for (const auto &l : lists) {
        bool found = false;
        for (const std::u16string &n : l) found = found || n == name;
        if (!found) return false;
    }
    return true;
}

int32_t get_data_path_info(VQSObject o, uint32_t kind, TBWChar ***names, int32_t *nameCount, TBWChar ***texts,
                           int32_t *textCount) {
    // A call with a null list pointer is passed to with_path_lists along with this function and
    // the function that frees the lists. Below this point both list pointers are set.
    if (!names || !texts)
        return with_path_lists<TBWChar>(&get_data_path_info, o, kind, names, nameCount, texts, textCount, &cp_freelistW);
    if (!names || !nameCount || !texts || !textCount) {
        RSA_INVALID(kSrc, kLocDataPaths);
        return -1;
    }
    *names = *texts = nullptr;
    *nameCount = *textCount = 0;
    FactoryRecord *r = prepared(o, kLocDataPaths);
    if (!r) return -1;
    // Takes the mode from bits 16 to 23: 0x00010002 gives 1 and selects the common paths, while
    // 0x00020002 gives 2 and selects the union. The factories receive the whole `kind` unchanged.
    bool commonOnly = ((kind >> 16) & 0xFFu) == kDataPathModeCommon;
    std::vector<std::vector<std::u16string>> allNames, allTexts;
    {
        // Protects the factory list during the queries. The names and texts are copied into
        // strings, so the merge below needs no lock.
        Lock lock(o, Lock::Read);
        if (lock.status() != 0) return call_failed(kSrc, kLocDataPaths, lock.status());
        for (VQSObject f : r->factories) {
            WList n, t;
            int32_t st = SecurityEngineFactory_GetDataPathInfoW(f, kind, &n.items, &n.count, &t.items, &t.count);
            if (st != 0) return call_failed(kSrc, kLocDataPaths, st);
            std::vector<std::u16string> fn, ft;
            // Names and texts are paired by index, which works only with equal counts. Otherwise
            // the factory contributes an empty list, and in common mode no path can then be shared
            // by all.
            if (n.count == t.count)
                for (int32_t i = 0; i < n.count; ++i) {
                    fn.push_back(n.items[i] ? n.items[i] : u"");
                    ft.push_back(t.items[i] ? t.items[i] : u"");
                }
            allNames.push_back(std::move(fn));
            allTexts.push_back(std::move(ft));
        }
    }
    // Sorted by path name; in the union a later factory's description wins.
    std::map<std::u16string, std::u16string> merged;
    if (commonOnly) {
        // A common path must appear in the first list, so only that list is searched, and its
        // description is used. Example: with x="a1", y="a2" from the first factory and x="b1" from
        // the second, common mode gives x="a1", while the union gives x="b1" and y="a2".
        if (!allNames.empty())
            for (size_t i = 0; i < allNames[0].size(); ++i)
                if (listed_in_all(allNames, allNames[0][i])) merged[allNames[0][i]] = allTexts[0][i];
    } else {
        for (size_t f = 0; f < allNames.size(); ++f)
            for (size_t i = 0; i < allNames[f].size(); ++i) merged[allNames[f][i]] = allTexts[f][i];
    }
    std::vector<std::u16string> outNames, outTexts;
    // Filling both vectors in one walk keeps each name and its text at the same index.
    for (const auto &[n, t] : merged) {
        outNames.push_back(n);
        outTexts.push_back(t);
    }
    if (!list_out(outNames, names, nameCount)) {
        RSA_NO_MEMORY(kSrc, kLocDataPaths);
        return -1;
    }
    if (!list_out(outTexts, texts, textCount)) {
        // The name list has already been handed out at this point. `drop` takes it over and frees
        // it at the end of the block, and the caller's pointer and count are reset, so a failed
        // call returns no lists.
        WList drop;
        drop.items = *names;
        drop.count = *nameCount;
        *names = nullptr;
        *nameCount = 0;
        RSA_NO_MEMORY(kSrc, kLocDataPaths);
        return -1;
    }
    return 0;
}

} // namespace

int32_t register_factory_class() {
    // The tables are static so that the entry point vectors put into the definition still exist
    // after this function returns.
    static modulekit::Table<SecurityEngineFactory_SlotCount> face;
    face.version = SecurityEngineFactory_VERSION;
    face.set(SecurityEngineFactory_Slot_CreateSecurityEngine, &create_engine);
    face.set(SecurityEngineFactory_Slot_GetParamInfo, &get_param_info);
    face.set(SecurityEngineFactory_Slot_GetParamCount, &get_param_count);
    face.set(SecurityEngineFactory_Slot_GetStatus, &get_status);
    face.set(SecurityEngineFactory_Slot_GetDataPathInfo, &get_data_path_info);
    static modulekit::Table<DefaultSecurityEngineFactory_SlotCount> own;
    own.version = DefaultSecurityEngineFactory_VERSION;
    own.set(DefaultSecurityEngineFactory_Slot_VoteOnOperationalUse, &vote_on_use);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kFactoryClass;
    def.version = kFactoryVersion;
    def.minVersion = kMinVersion;
    def.base = u"com.vexo.security.DefaultSecurityEngineFactory";
    def.baseVersion = DefaultSecurityEngineFactory_VERSION;
    def.location = kLocRegister;
    def.source = kSrc;
    def.levelCount = 3;
    // Level 1 carries the overrides of the SecurityEngineFactory interface and level 2 those of
    // DefaultSecurityEngineFactory, where the vote belongs. Level 0 is not filled in here.
    def.levels[1] = {face.epv()};
    def.levels[2] = {own.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    // The object's own data is a single pointer; the FactoryRecord it refers to is made in
    // `created` and taken back in `destroyed`.
    def.dataSize = sizeof(FactoryRecord *);
    def.dataToken = &g_token;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::rsaseal
