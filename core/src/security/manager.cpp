// The security manager ("com.vexo.security.SecurityManager"): the one registry of engine
// factories (by name), certificate verifiers and profile values of a process. It hands
// out engines by factory name or by a vote among the factories, finds hash algorithms in
// any engine and classifies a signature's verification status into a signature state.
#define TB_SOURCE "src/security/manager"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CertificateVerifier.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager_impl.h"
#include "Signature.h"
#include "VotingManager.h"
#include "events/event.h"
#include "interfaces/support.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "security/common.h"
#include "security/security.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"
#include "voting/voting.h"

namespace tb::core {
namespace security {
namespace {

using lint::drop;
using lint::hold;
using lint::Lock;

// The level matters for registration, which passes the manager's own table as the third entry, at
// index 2.
static_assert(same_name(kSecurityManagerClass, SecurityManager_CLASS_NAME) && SecurityManager_LEVEL == 2);

constexpr int32_t kOwnLevel = SecurityManager_LEVEL;
constexpr int32_t kBase = SecurityManager_BASE_ID;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocCreate = 13934;
// The argument is the method's slot in the manager's table, so reports from register_factory carry
// slot 0 and those from get_verifiers slot 15.
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }

constexpr int32_t kMsgAlreadyRegistered = 13930;
constexpr int32_t kMsgOtherRegistered = 13931;
constexpr int32_t kMsgNotRegistered = 13932;
constexpr int32_t kMsgVerifierNotRegistered = 13933;

// Joining, leaving and voting must all use this one group name; a factory that joined another
// group would never be asked in determine_engine.
constexpr const char *kVoteGroup = "SecurityManager_Voting_Description";

// Status bits of a verification: any of the first makes a signature invalid, any of the
// second (without the first) leaves it unverifiable; 0x00020000 alone is "verified, not
// authenticated".
constexpr uint32_t kInvalidBits = 0xFF7C7B17u;
// Together with the invalid bits and the not-authenticated bit this covers all 32 bits without
// overlap, so every bit of a status belongs to exactly one of the three groups.
constexpr uint32_t kUnverifiableBits = 0x008184E8u;
constexpr uint32_t kNotAuthenticatedBit = 0x00020000u;

// The manager's record. The factory registry and the profile table have mutexes of their
// own, so that the operations that take no lock of the manager (engine look-ups, profile
// values) never see them half-changed; factories and engines are always called with
// neither mutex held.
struct ManagerRecord {
    std::mutex factoriesLock;
    // Kept in order of registration, which is the order the factories are collected in for a hash
    // search. A name occurs at most once, because register_factory checks for it under the
    // object's write lock.
    std::vector<std::pair<std::u16string, VQSObject>> factories; // each holds one reference
    std::mutex profileLock;
    // An absent key and an empty value are different things to get_profile_value, while for the
    // allowed engines both mean no restriction.
    std::map<std::u16string, std::u16string> profile;
    // Moves forward by one with each completed registration or deregistration of a factory, so a
    // caller can compare two readings to notice a change.
    int32_t seed = 0; // under the object's lock
    lint::RefList verifiers; // under the object's lock
};

ManagerRecord *manager_of(VQSObject o) {
    return static_cast<ManagerRecord *>(lint::record_of(o, kSecurityManagerClass, kOwnLevel));
}

void report_name(int32_t location, int32_t message, const std::u16string &name) {
    const std::string extra = platform::utf16_to_utf8(name);
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, message, extra.c_str());
}

TBStatus manager_created(VQSObject o) {
    if (!o) {
        TB_CORE_INVALID(kLocCreate);
        return -1;
    }
    return attach_record<ManagerRecord>(o, kOwnLevel, kLocCreate);
}

TBStatus manager_destroyed(VQSObject o) {
    auto *r = detach_record<ManagerRecord>(o, kOwnLevel);
    if (!r) return 0;
    // The registry holds bare pointers, so its references are given back by hand. No mutex is
    // needed, as the record is already detached from the object.
    for (auto &entry : r->factories) drop(entry.second);
    r->factories.clear();
    delete r;
    return 0;
}

// The factory's name as its class answers it (a derived GetName is asked); false after a
// record at `location`.
bool factory_name(VQSObject factory, int32_t location, std::u16string *name, TBStatus *status) {
    W *text = nullptr;
    const int32_t st = SecurityEngineFactory_GetNameW(factory, &text);
    // The text is freed on this path too, in case the call set it before failing.
    if (st != 0) {
        cp_freeW(text);
        *status = call_failed(location, static_cast<TBStatus>(st));
        return false;
    }
    *name = text ? text : u"";
    // Freed only after the name has been copied; a null text has become an empty name by then.
    cp_freeW(text);
    return true;
}

bool same_object(VQSObject a, VQSObject b, int32_t location, TBStatus *status) {
    TBStatus st = 0;
    // Searches a list of one, so index 0 means equal. A failed comparison also returns false, and
    // callers have to look at *status before they trust that answer.
    const int64_t at = lint::find_equal({b}, a, location, &st);
    *status = st;
    return st == 0 && at == 0;
}

// The voting manager singleton, with a reference; null after a record.
VQSObject voting_manager(int32_t location) {
    VQSObject vm = nullptr;
    const int32_t st = VotingManager_GetSingleton(&vm);
    // Success without an object is treated as a failure as well, so callers need to test only for
    // null.
    if (st != 0 || !vm) {
        call_failed(location, static_cast<TBStatus>(st));
        return nullptr;
    }
    return vm;
}

// Joins the factory's voting member to (or takes it out of) the manager's vote group.
TBStatus vote_membership(VQSObject factory, bool join, int32_t location) {
    VQSObject member = nullptr;
    // The member comes with a reference that each path below gives back; this function keeps none
    // after joining or leaving the group.
    int32_t st = SecurityEngineFactory_GetVotingMember(factory, &member);
    if (st != 0) {
        drop(member);
        return call_failed(location, static_cast<TBStatus>(st));
    }
    VQSObject vm = voting_manager(location);
    // The failure is already recorded by voting_manager, so only the status is returned.
    if (!vm) {
        drop(member);
        return -1;
    }
    st = join ? VM_RegisterVotingMember(vm, member, kVoteGroup) : VM_DeregisterVotingMember(vm, member, kVoteGroup);
    drop(vm);
    drop(member);
    return st == 0 ? 0 : call_failed(location, static_cast<TBStatus>(st));
}

// The factory registered under the name, with a reference for the caller; null for none.
VQSObject find_factory(ManagerRecord *r, const std::u16string &name) {
    std::lock_guard<std::mutex> g(r->factoriesLock);
    for (auto &entry : r->factories)
        if (entry.first == name) {
            // Taken while the mutex is held: otherwise a deregistration on another thread could
            // release the last reference before the caller has its own.
            hold(entry.second);
            return entry.second;
        }
    return nullptr;
}

// Whether the profile value "AllowedEngines" lets the manager hand out engines of the named
// factory: absent or empty allows every engine; otherwise the name must be one of the
// comma-separated names (spaces around a name do not count).
bool engine_allowed(ManagerRecord *r, const std::u16string &name) {
    std::u16string allowed;
    {
        // The text is copied under the mutex and taken apart after it is released, so a long list
        // does not hold up other profile calls.
        std::lock_guard<std::mutex> g(r->profileLock);
        auto it = r->profile.find(kAllowedEnginesKey);
        if (it == r->profile.end()) return true;
        allowed = it->second;
    }
    auto blank = [](W c) { return c == u' ' || c == u'\t'; };
    bool any = false;
    size_t start = 0;
    // Each round handles the piece up to the next comma. For "A, B" the pieces are "A" and " B";
    // the second ends at 4, the length, so start becomes 5 and the loop ends. The "<=" lets a
    // trailing comma produce one last empty piece, which is ignored.
    while (start <= allowed.size()) {
        size_t end = allowed.find(u',', start);
        if (end == std::u16string::npos) end = allowed.size();
        size_t b = start, e = end;
        while (b < e && blank(allowed[b])) ++b;
        while (e > b && blank(allowed[e - 1])) --e;
        if (e > b) {
            any = true;
            // The comparison is exact, including upper and lower case, and covers the whole
            // trimmed piece: "Eng" in the list does not allow "Engine".
            if (allowed.compare(b, e - b, name) == 0) return true;
        }
        start = end + 1;
    }
    // A value made only of commas and blanks, such as " , ", names nothing and so allows every
    // engine. Once one real name was seen, a name that did not match is refused.
    return !any;
}

// Lets the factory make an engine with the init data, unless the policy excludes it: then
// the answer is success and no engine.
TBStatus engine_from(ManagerRecord *r, VQSObject factory, VQSObject initData, VQSObject *engine, int32_t location) {
    // The factory itself is asked for its name, so the policy works the same for a factory found
    // by name and for one elected by vote.
    std::u16string name;
    TBStatus st = 0;
    if (!factory_name(factory, location, &name, &st)) return st;
    // Decided before the factory is called, so an excluded factory makes no engine at all. The
    // caller's *engine is still null from its own start.
    if (!engine_allowed(r, name)) return 0;
    const int32_t made = SecurityEngineFactory_CreateSecurityEngine(factory, initData, engine);
    // A factory that fails after setting the output has its engine released here, so callers never
    // get an object together with an error.
    if (made != 0) {
        drop(*engine);
        *engine = nullptr;
        return call_failed(location, static_cast<TBStatus>(made));
    }
    return 0;
}

int32_t register_factory(VQSObject o, VQSObject factory) try {
    constexpr int32_t location = loc(0);
    ManagerRecord *r = manager_of(o);
    if (!r || !factory) {
        TB_CORE_INVALID(location);
        return -1;
    }
    {
        // Held from the name check to the seed change, so two threads registering the same name
        // cannot both find it free. The factories' mutex alone would not do, as it is released
        // between the check and the insertion.
        Lock lock(o, Lock::Write, location);
        if (lock.status() != 0) return lock.status();
        std::u16string name;
        TBStatus st = 0;
        if (!factory_name(factory, location, &name, &st)) return st;
        VQSObject present = find_factory(r, name);
        if (present) {
            // The name is taken, by this factory or by another: nothing changes.
            drop(present);
            report_name(location, kMsgAlreadyRegistered, name);
            return -1;
        }
        {
            // Covers only the insertion. vote_membership calls into the factory afterwards, and
            // must do so with this mutex free.
            std::lock_guard<std::mutex> g(r->factoriesLock);
            r->factories.reserve(r->factories.size() + 1);
            hold(factory);
            r->factories.emplace_back(name, factory);
        }
        st = vote_membership(factory, true, location);
        if (st != 0) return st; // the factory stays registered
        // Changed only after the factory has joined the vote group, and still under the write lock
        // that get_seed reads against.
        ++r->seed;
    }
    // Listeners run after the manager's lock is released, so that they may call it.
    const TBStatus st = VQSNotifyListenersOfObject(o, factory, kEventFactoryRegistered);
    // A failing notification is reported to the caller, but the registration it announces stays in
    // force.
    return st == 0 ? 0 : call_failed(location, st);
}
TB_CORE_C_BOUNDARY(loc(0), -1)

int32_t deregister_factory(VQSObject o, VQSObject factory) try {
    constexpr int32_t location = loc(1);
    ManagerRecord *r = manager_of(o);
    if (!r || !factory) {
        TB_CORE_INVALID(location);
        return -1;
    }
    {
        Lock lock(o, Lock::Write, location);
        if (lock.status() != 0) return lock.status();
        std::u16string name;
        TBStatus st = 0;
        if (!factory_name(factory, location, &name, &st)) return st;
        // The look-up goes by name and the next step compares the objects, because another factory
        // may be registered under the same name.
        VQSObject present = find_factory(r, name);
        if (!present) {
            report_name(location, kMsgNotRegistered, name);
            return -1;
        }
        const bool same = same_object(factory, present, location, &st);
        // Released before either answer is looked at, so no return below leaks it; the registry's
        // own reference keeps the factory alive.
        drop(present);
        if (st != 0) return st;
        if (!same) {
            report_name(location, kMsgOtherRegistered, name);
            return -1;
        }
        // The factory leaves the vote group before the registry. If that fails, the registry and
        // the seed are unchanged and the factory can still be found by name.
        st = vote_membership(factory, false, location);
        if (st != 0) return st;
        VQSObject removed = nullptr;
        {
            std::lock_guard<std::mutex> g(r->factoriesLock);
            for (auto it = r->factories.begin(); it != r->factories.end(); ++it)
                if (it->first == name) {
                    // The registry's reference passes to `removed` without a release, so the
                    // factory outlives its entry until the listeners have been told.
                    removed = it->second;
                    r->factories.erase(it);
                    break;
                }
        }
        ++r->seed;
        // Listeners run after the lock is released; the event's typed value takes its own
        // reference before the registry's goes.
        lock.release();
        const TBStatus notified = VQSNotifyListenersOfObject(o, factory, kEventFactoryDeregistered);
        drop(removed);
        // The factory is already gone from the registry here; an error tells only that the
        // notification failed.
        return notified == 0 ? 0 : call_failed(location, notified);
    }
}
TB_CORE_C_BOUNDARY(loc(1), -1)

int32_t get_seed(VQSObject o, int32_t *seed) {
    ManagerRecord *r = manager_of(o);
    if (!r || !seed) {
        TB_CORE_INVALID(loc(2));
        return -1;
    }
    // Reading under the object's lock waits for a registration in progress, so the seed never runs
    // ahead of the registry.
    Lock lock(o, Lock::Read, loc(2));
    if (lock.status() != 0) return lock.status();
    *seed = r->seed;
    return 0;
}

int32_t get_engine(VQSObject o, const W *name, VQSObject initData, VQSObject *engine) try {
    constexpr int32_t location = loc(3);
    ManagerRecord *r = manager_of(o);
    if (!r || !name || !engine) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *engine = nullptr;
    // An unknown name is not an error: the caller gets success with a null engine, the same answer
    // as for a factory the policy excludes.
    VQSObject factory = find_factory(r, name);
    if (!factory) return 0;
    const TBStatus st = engine_from(r, factory, initData, engine, location);
    // The reference from find_factory is needed until the engine is made, since a deregistration
    // may run at the same time.
    drop(factory);
    return st;
}
TB_CORE_C_BOUNDARY(loc(3), -1)

int32_t get_factories(VQSObject o, VQSObject **out, int32_t *count) try {
    constexpr int32_t location = loc(4);
    if (out) *out = nullptr;
    if (count) *count = 0;
    ManagerRecord *r = manager_of(o);
    if (!r || !out || !count) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // Keeps registrations out for the whole call; the mutex below is still needed, because it is
    // what guards the vector itself.
    Lock lock(o, Lock::Read, location);
    if (lock.status() != 0) return lock.status();
    std::vector<VQSObject> items;
    {
        std::lock_guard<std::mutex> g(r->factoriesLock);
        // These are borrowed pointers without references of their own, so they are good only until
        // the mutex is released.
        for (auto &entry : r->factories) items.push_back(entry.second);
        // The copies take their references while the registry still holds its own.
        return lint::copy_list_out(items, out, count, location) ? 0 : -1;
    }
}
TB_CORE_C_BOUNDARY(loc(4), -1)

int32_t determine_engine(VQSObject o, VQSObject initData, uint32_t usage, VQSObject *engine) try {
    constexpr int32_t location = loc(5);
    ManagerRecord *r = manager_of(o);
    if (!r || !engine) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *engine = nullptr;
    // A vote needs init data to judge by, so null is refused here, whereas get_engine passes it on
    // to the factory.
    if (!initData) {
        TB_CORE_INVALID(location);
        return call_failed(location, -1);
    }
    // The request to the voting members has two parts in a fixed order: the usage as a typed value
    // first, then the init data.
    VQSObject usageValue = new_typed_value();
    if (!usageValue) return call_failed(location, -1);
    TBStatus st = VQUDSetUnsignedLong(usageValue, usage);
    if (st != 0) {
        drop(usageValue);
        return call_failed(location, st);
    }
    // Gives the array a reference to both parts, so they can be dropped alike after the vote.
    hold(initData);
    VQSObject request[2] = {usageValue, initData};
    VQSObject elected = nullptr;
    VQSObject vm = voting_manager(location);
    // Without a voting manager the status becomes -1, and the common cleanup below still runs.
    st = vm ? static_cast<TBStatus>(VM_Vote(vm, kVoteGroup, request, 2, &elected)) : -1;
    drop(vm);
    drop(request[0]);
    drop(request[1]);
    if (st != 0) {
        drop(elected);
        return call_failed(location, st);
    }
    // A vote without a winner is a success with a null engine.
    if (!elected) return 0;
    // Winning the vote does not bypass the policy: engine_from checks the elected factory's name
    // before it makes an engine.
    st = engine_from(r, elected, initData, engine, location);
    drop(elected);
    return st;
}
TB_CORE_C_BOUNDARY(loc(5), -1)

int32_t lookup_hash(VQSObject o, const W *name, VQSObject *hash) try {
    constexpr int32_t location = loc(6);
    ManagerRecord *r = manager_of(o);
    if (!r || !name || !hash) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *hash = nullptr;
    std::vector<VQSObject> factories;
    {
        std::lock_guard<std::mutex> g(r->factoriesLock);
        for (auto &entry : r->factories) factories.push_back(entry.second);
        // These temporary references bridge the gap between releasing the mutex and building the
        // snapshot, during which a deregistration could otherwise destroy a factory.
        for (VQSObject f : factories) hold(f);
    }
    lint::Snapshot held(factories);
    for (VQSObject f : factories) drop(f); // the snapshot holds them now
    // The search walks the snapshot without the mutex, because making engines and asking for
    // hashes runs foreign code that may come back to the manager. Registrations made meanwhile are
    // not seen by this call.
    for (VQSObject factory : held.items()) {
        VQSObject engine = nullptr;
        // Engines are made here without init data, just to ask them for the algorithm; each is
        // released before the next factory is tried.
        int32_t st = SecurityEngineFactory_CreateSecurityEngine(factory, nullptr, &engine);
        // A factory that succeeds without an engine is passed over, and the status stays 0 so that
        // the search goes on.
        if (st == 0 && engine) st = SecurityEngine_GetHashW(engine, name, hash);
        drop(engine);
        // An error ends the search at once instead of moving on to the next factory, and a hash
        // set by the failing call is released.
        if (st != 0) {
            drop(*hash);
            *hash = nullptr;
            return call_failed(location, static_cast<TBStatus>(st));
        }
        // The first engine that knows the name supplies the hash. When none does, the loop ends
        // and the caller gets success with a null hash.
        if (*hash) return 0;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(loc(6), -1)

int32_t register_checker(VQSObject o, VQSObject) {
    if (!manager_of(o)) {
        TB_CORE_INVALID(loc(7));
        return -1;
    }
    // The object is checked first, so a wrong manager is reported as an invalid argument and a
    // valid one as unimplemented; the checker passed in is not looked at.
    report_unimplemented(loc(7));
    return -1;
}

int32_t deregister_checker(VQSObject o, VQSObject) {
    if (!manager_of(o)) {
        TB_CORE_INVALID(loc(8));
        return -1;
    }
    report_unimplemented(loc(8));
    return -1;
}

int32_t get_checkers(VQSObject o, VQSObject **out, int32_t *count) {
    if (!manager_of(o) || !out || !count) {
        TB_CORE_INVALID(loc(9));
        return -1;
    }
    *out = nullptr;
    *count = 0;
    // The outputs are null and 0 by now, so a caller that ignores the status finds an empty list.
    report_unimplemented(loc(9));
    return -1;
}

int32_t get_profile_value(VQSObject o, const W *key, W **value) try {
    constexpr int32_t location = loc(10);
    ManagerRecord *r = manager_of(o);
    if (!r || !key || !value) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *value = nullptr;
    std::lock_guard<std::mutex> g(r->profileLock);
    auto it = r->profile.find(key);
    // A missing key is a success with a null value; a key set to empty text is found and goes
    // through the copy below.
    if (it == r->profile.end()) return 0;
    // The copy is made while the mutex is held, because set_profile_value may replace the stored
    // text at any other time.
    return lint::copy_text_out(it->second, value, location) ? 0 : -1;
}
TB_CORE_C_BOUNDARY(loc(10), -1)

int32_t set_profile_value(VQSObject o, const W *key, const W *value) try {
    ManagerRecord *r = manager_of(o);
    if (!r || !key || !value) {
        TB_CORE_INVALID(loc(11));
        return -1;
    }
    // Copied before the mutex is taken, which keeps that allocation out of the locked part; the
    // text is then moved into the table.
    std::u16string copy(value);
    std::lock_guard<std::mutex> g(r->profileLock);
    // Replaces an earlier value of the key. engine_allowed reads the table anew for each request,
    // so a changed list of allowed engines applies from the next one.
    r->profile[key] = std::move(copy);
    return 0;
}
TB_CORE_C_BOUNDARY(loc(11), -1)

// The state of one signature; `seen` holds the signatures already on the approval chain,
// so that a cycle of approvals ends (the signature that closes it is not approved).
TBStatus signature_state(VQSObject signature, std::vector<VQSObject> &seen, uint32_t *state, int32_t location) {
    *state = 2;
    // The states are 0 for valid, 1 for invalid, 2 for unverifiable, 4 for verified but not
    // authenticated, and 16 for invalid yet approved by a valid signature. The unverifiable state
    // is set before this call, so it is what stands when the status cannot be read.
    uint32_t status = 0;
    int32_t st = Signature_GetStatus(signature, &status);
    if (st != 0) return call_failed(location, static_cast<TBStatus>(st));
    // The invalid bits are tested first and win over the rest: the status 0x00020001 has an
    // invalid bit and the not-authenticated bit, and the state is 1, not 4.
    if (status & kInvalidBits) {
        VQSObject approver = nullptr;
        st = Signature_GetApprovingSignature(signature, &approver);
        if (st != 0) {
            drop(approver);
            return call_failed(location, static_cast<TBStatus>(st));
        }
        *state = 1;
        // Compares pointers, which is enough to end a cycle. If A is approved by B and B by A,
        // both invalid, B finds A in the list and stays 1, so A stays 1 too.
        if (approver && std::find(seen.begin(), seen.end(), approver) == seen.end()) {
            // Approved only by a signature that is itself valid.
            seen.push_back(approver);
            uint32_t approverState = 2;
            const TBStatus inner = signature_state(approver, seen, &approverState, location);
            // Only state 0 approves. An approver that is itself merely approved, with state 16,
            // leaves this signature at 1, so approval does not pass along a chain. A failure while
            // judging the approver also leaves 1, and this call still succeeds.
            if (inner == 0 && approverState == 0) *state = 16;
        }
        // Released after the recursion, because `seen` keeps bare pointers that must stay good
        // while deeper approvers are compared with them.
        drop(approver);
        return 0;
    }
    // Tested before the not-authenticated bit: 0x00020008 contains an unverifiable bit and gives
    // 2, while 0x00020000 alone gives 4 and a status of 0 gives 0.
    if (status & kUnverifiableBits)
        *state = 2;
    else
        *state = (status & kNotAuthenticatedBit) ? 4 : 0;
    return 0;
}

int32_t get_signature_state(VQSObject o, VQSObject signature, uint32_t *state) try {
    constexpr int32_t location = loc(12);
    if (!manager_of(o) || !state) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *state = 2;
    // Reported after the state was set, so a call without a signature fails but leaves the caller
    // with "unverifiable".
    if (!signature) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // Starts the chain with the signature itself, so one that names itself as its approver is not
    // approved.
    std::vector<VQSObject> seen{signature};
    return signature_state(signature, seen, state, location);
}
TB_CORE_C_BOUNDARY(loc(12), -1)

int32_t register_verifier(VQSObject o, VQSObject verifier) try {
    constexpr int32_t location = loc(13);
    ManagerRecord *r = manager_of(o);
    if (!r || !verifier) {
        TB_CORE_INVALID(location);
        return -1;
    }
    Lock lock(o, Lock::Write, location);
    if (lock.status() != 0) return lock.status();
    TBStatus st = 0;
    const int64_t at = lint::find_equal(r->verifiers.items(), verifier, location, &st);
    if (st != 0) return st;
    // A verifier that is already in the list is not added again and the call still succeeds,
    // unlike a second registration of a factory. The write lock covers the search and the append,
    // so two threads cannot both add it.
    if (at < 0) r->verifiers.append(verifier);
    return 0;
}
TB_CORE_C_BOUNDARY(loc(13), -1)

int32_t deregister_verifier(VQSObject o, VQSObject verifier) try {
    constexpr int32_t location = loc(14);
    ManagerRecord *r = manager_of(o);
    if (!r || !verifier) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // Declared outside the locked block so that the final release below happens with the lock
    // free.
    VQSObject removed = nullptr;
    {
        Lock lock(o, Lock::Write, location);
        if (lock.status() != 0) return lock.status();
        TBStatus st = 0;
        const int64_t at = lint::find_equal(r->verifiers.items(), verifier, location, &st);
        if (st != 0) return st;
        // A negative index means not found; here, unlike in registration, that is an error.
        if (at < 0) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgVerifierNotRegistered, nullptr);
            return -1;
        }
        // The list's reference passes to `removed`, so it must be dropped exactly once after the
        // lock is released.
        removed = r->verifiers.take(static_cast<size_t>(at));
    }
    drop(removed);
    return 0;
}
TB_CORE_C_BOUNDARY(loc(14), -1)

int32_t get_verifiers(VQSObject o, VQSObject **out, int32_t *count) try {
    constexpr int32_t location = loc(15);
    if (out) *out = nullptr;
    if (count) *count = 0;
    ManagerRecord *r = manager_of(o);
    if (!r || !out || !count) {
        TB_CORE_INVALID(location);
        return -1;
    }
    Lock lock(o, Lock::Read, location);
    if (lock.status() != 0) return lock.status();
    // Copied out under the read lock, so the list cannot change between counting the verifiers and
    // handing them over.
    return lint::copy_list_out(r->verifiers.items(), out, count, location) ? 0 : -1;
}
TB_CORE_C_BOUNDARY(loc(15), -1)

} // namespace
} // namespace security

TBStatus VQS_SecurityManager_RegisterClass() {
    using namespace security;
    if (class_registered(kSecurityManagerClass, kSecurityManagerVersion)) return 0;
    SecurityManager_EPV t{};
    SecurityManager_InitTable(as_epv(t), SecurityManager_VERSION);
    t.RegisterSecurityEngineFactory = &register_factory;
    t.DeregisterSecurityEngineFactory = &deregister_factory;
    t.GetSecurityEngineFactoryChangeSeed = &get_seed;
    // The manager's text methods are written for wide text only; wide_slot fits such a function to
    // a slot that has A and W forms.
    t.GetSecurityEngine = wide_slot<SecurityManager_GetSecurityEngine_SlotA, SecurityManager_GetSecurityEngine_SlotW>(
        &get_engine);
    t.GetSecurityEngineFactories = &get_factories;
    t.DetermineSecurityEngine = &determine_engine;
    t.LookupHashAlgorithm =
        wide_slot<SecurityManager_LookupHashAlgorithm_SlotA, SecurityManager_LookupHashAlgorithm_SlotW>(&lookup_hash);
    t.RegisterCRLChecker = &register_checker;
    t.DeregisterCRLChecker = &deregister_checker;
    t.GetCRLCheckers = &get_checkers;
    t.GetProfileValue =
        wide_slot<SecurityManager_GetProfileValue_SlotA, SecurityManager_GetProfileValue_SlotW>(&get_profile_value);
    t.SetProfileValue =
        wide_slot<SecurityManager_SetProfileValue_SlotA, SecurityManager_SetProfileValue_SlotW>(&set_profile_value);
    t.GetSignatureState = &get_signature_state;
    t.RegisterCertificateVerifier = &register_verifier;
    t.DeregisterCertificateVerifier = &deregister_verifier;
    t.GetCertificateVerifiers = &get_verifiers;
    // The two null tables leave the methods of both parent levels as they are; the third belongs
    // to the manager's own level.
    return register_security_class(kSecurityManagerClass, kSecurityManagerVersion, kSecurityManagerMinVersion,
                                   kGenericInterfaceClass, kGenericInterfaceVersion, {nullptr, nullptr, as_epv(t)},
                                   SecurityManager_MethodNames,
                                   static_cast<int32_t>(std::size(SecurityManager_MethodNames)), &manager_created,
                                   &manager_destroyed, kLocRegister);
}

TBStatus security_manager_start(VQSObject registry) {
    VQSObject manager = VQSObject_AllocateObjectImpl(kSecurityManagerClass, kSecurityManagerVersion, 0, 0);
    // When the manager could not be allocated, the registry is not called and the status is -1,
    // which is reported below like a refused registration.
    const TBStatus st = manager ? VQXRegisterInterface(registry, manager, kSecurityManagerClass,
                                                       kSecurityManagerVersion, kSecurityManagerMinVersion,
                                                       kSecurityManagerImplVersion, 0, nullptr, 0, nullptr)
                                : -1;
    lint::drop(manager); // the registry keeps its own
    if (st != 0) TB_CORE_CALL(security::kLocCreate, st);
    return st;
}

VQSObject security_manager() {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = kMatchNone;
    VQSObject found = nullptr;
    // A failed look-up and a missing global registry both give null, so callers have to test the
    // result before they use it.
    if (VQXLookupInterface(vqx, kSecurityManagerClass, kSecurityManagerVersion, 0, nullptr, 0, &match, &found) != 0)
        return nullptr;
    return found;
}

} // namespace tb::core
