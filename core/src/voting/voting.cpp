// The voting manager and the voting member base class.
#define TB_SOURCE "src/voting/voting"

#include "voting/voting.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "VotingManager_impl.h"
#include "VotingMember_impl.h"
#include "core_report.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"

namespace tb::core {
namespace {

constexpr int32_t kLocInitialize = 2050;
constexpr int32_t kLocShutdown = 2051;
constexpr int32_t kLocMemberCreate = 2067;
constexpr int32_t kLocMemberDelete = 2068;
constexpr int32_t kManagerBase = 101650;
constexpr int32_t kMemberBase = 101620;
constexpr int32_t kLocManagerRegister = kManagerBase + 1;
constexpr int32_t kLocRegisterMember = impl_location(kManagerBase, 0);
constexpr int32_t kLocDeregisterMember = impl_location(kManagerBase, 1);
constexpr int32_t kLocVote = impl_location(kManagerBase, 2);
constexpr int32_t kLocMemberRegister = kMemberBase + 1;
constexpr int32_t kLocCastVote = impl_location(kMemberBase, 0);
constexpr int32_t kLocGetElected = impl_location(kMemberBase, 1);
constexpr int32_t kLocSetElectable = impl_location(kMemberBase, 2);
constexpr int32_t kLocGetElectable = impl_location(kMemberBase, 4);
constexpr int32_t kMemberLevel = VotingMember_LEVEL;

static_assert(same_name(kVotingManagerClass, VotingManager_CLASS_NAME) &&
              kVotingManagerVersion == VotingManager_VERSION && kManagerBase == VotingManager_BASE_ID);
static_assert(same_name(kVotingMemberClass, VotingMember_CLASS_NAME) &&
              kVotingMemberVersion == VotingMember_VERSION && kMemberBase == VotingMember_BASE_ID);
static_assert(std::is_same_v<VotingManager_VMVote_SlotA, decltype(&VM_Vote)>);
static_assert(std::is_same_v<VotingManager_VMRegisterVotingMember_SlotA, decltype(&VM_RegisterVotingMember)>);
static_assert(std::is_same_v<VotingMember_VMCastVote_SlotA, decltype(&VM_CastVote)>);
static_assert(std::is_same_v<VotingMember_VMGetElectedObject_SlotA, decltype(&VM_GetElectedObject)>);
static_assert(std::is_same_v<VotingMember_VMSetElectableObject_SlotA, decltype(&VM_SetElectableObject)>);
static_assert(std::is_same_v<VotingMember_VMNotElected_SlotA, decltype(&VM_NotElected)>);
static_assert(std::is_same_v<VotingMember_VMGetElectableObject_SlotA, decltype(&VM_GetElectableObject)>);

// One vote group: its members in registration order. The group's lock is held for a
// whole vote, so registrations, deregistrations and other votes of the group wait; it
// is recursive so that a member asked during a vote may itself use the manager.
struct Group {
    std::recursive_mutex lock;
    std::vector<VQSObject> members; // the group holds one reference of a counted member
};

// The group table: from VotingManager_Initialize to VotingManager_Shutdown. Groups are
// never removed before shutdown, so a group found under the table lock stays valid.
std::mutex g_tableLock;
std::map<std::string, std::shared_ptr<Group>> *g_groups = nullptr;

// Each vote takes the next id; atomic, so two simultaneous votes never share one.
std::atomic<uint32_t> g_voteCounter{0};

// The member's private cell: the electable object.
struct MemberCell {
    VQSObject electable = nullptr;
};

MemberCell *member_cell(VQSObject member) {
    VEPV *v = __atomic_load_n(&member->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kMemberLevel) return nullptr;
    return reinterpret_cast<MemberCell *>(member->levelWords[kMemberLevel]);
}

bool class_registered(const char16_t *name, uint32_t version) {
    int16_t answer = -1;
    return VQSObject_IsClassRegistered(name, version, &answer) == 0 && answer == 0;
}

// The group of that name; `create` makes a missing one. Null: no such group (or no
// table, or out of memory with `create`, which `created_failed` tells).
std::shared_ptr<Group> find_group(const char *name, bool create, bool *noTable) {
    std::lock_guard<std::mutex> g(g_tableLock);
    *noTable = g_groups == nullptr;
    if (!g_groups) return nullptr;
    auto it = g_groups->find(name);
    if (it != g_groups->end()) return it->second;
    if (!create) return nullptr;
    auto group = std::make_shared<Group>();
    (*g_groups)[name] = group;
    return group;
}

void drop_member(VQSObject member) {
    TBStatus st = release_or_delete(member);
    if (st != 0) TB_CORE_CALL(kLocShutdown, st);
}

TBStatus member_created(VQSObject member) {
    // Each member gets its own method tables: the vote procedure a competitor installs
    // (VotingMember_SetObjectProc, id 2040) is its own, not every member's.
    if (make_vepv_private(member) != 0) {
        TB_CORE_NO_MEMORY(kLocMemberCreate);
        return -1;
    }
    auto *cell = new (std::nothrow) MemberCell;
    if (!cell) {
        TB_CORE_NO_MEMORY(kLocMemberCreate);
        return -1;
    }
    member->levelWords[kMemberLevel] = reinterpret_cast<uintptr_t>(cell);
    return 0;
}

TBStatus member_deleted(VQSObject member) {
    MemberCell *cell = member_cell(member);
    if (!cell) return 0;
    member->levelWords[kMemberLevel] = 0;
    if (cell->electable && is_counted(cell->electable)) {
        TBStatus st = VQS_VQSObject_ReleaseRef(cell->electable);
        if (st != 0) TB_CORE_CALL(kLocMemberDelete, st);
    }
    delete cell;
    return 0;
}

// Takes the electable object for the caller (a reference added when it is counted).
int16_t take_electable(VQSObject member, VQSObject *out, int32_t location) {
    *out = nullptr;
    MemberCell *cell = member_cell(member);
    if (!cell) {
        TB_CORE_INVALID(location);
        return -1;
    }
    TBStatus st = VQS_VQSObject_LockForRead(member, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return static_cast<int16_t>(st);
    }
    VQSObject object = cell->electable;
    if (object && is_counted(object)) VQS_VQSObject_AddRef(object);
    st = VQS_VQSObject_ReleaseReadLock(member);
    if (st != 0) {
        if (object && is_counted(object)) VQS_VQSObject_ReleaseRef(object);
        TB_CORE_CALL(location, st);
        return static_cast<int16_t>(st);
    }
    *out = object;
    return 0;
}

} // namespace

TBStatus VQS_VotingManager_RegisterClass() {
    if (class_registered(kVotingManagerClass, kVotingManagerVersion)) return 0;
    VotingManager_EPV own{};
    VotingManager_InitTable(as_epv(own), VotingManager_VERSION);
    own.VMRegisterVotingMember = &VM_RegisterVotingMember;
    own.VMDeregisterVotingMember = &VM_DeregisterVotingMember;
    own.VMVote = &VM_Vote;
    TBStatus st = register_generated_class(kVotingManagerClass, kVotingManagerVersion, VotingManager_MIN_VERSION,
                                           kGenericInterfaceClass, kGenericInterfaceVersion, 0,
                                           {nullptr, nullptr, as_epv(own)}, VotingManager_MethodNames,
                                           static_cast<int32_t>(std::size(VotingManager_MethodNames)));
    if (st != 0) TB_CORE_CALL(kLocManagerRegister, st);
    return st;
}

TBStatus VQS_VotingMember_RegisterClass() {
    if (class_registered(kVotingMemberClass, kVotingMemberVersion)) return 0;
    VotingMember_EPV own{};
    VotingMember_InitTable(as_epv(own), VotingMember_VERSION);
    own.VMCastVote = &VM_CastVote;
    own.VMGetElectedObject = &VM_GetElectedObject;
    own.VMSetElectableObject = &VM_SetElectableObject;
    own.VMNotElected = &VM_NotElected;
    own.VMGetElectableObject = &VM_GetElectableObject;
    TBStatus st = register_generated_class(kVotingMemberClass, kVotingMemberVersion, VotingMember_MIN_VERSION,
                                           kRootClassName, kRootVersion, VQS_CLASS_COUNTED,
                                           {nullptr, as_epv(own)}, VotingMember_MethodNames,
                                           static_cast<int32_t>(std::size(VotingMember_MethodNames)));
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kVotingMemberClass, kVotingMemberVersion, &member_created, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kVotingMemberClass, kVotingMemberVersion, &member_deleted, 0);
    if (st != 0) TB_CORE_CALL(kLocMemberRegister, st);
    return st;
}

TBStatus VotingManager_Initialize() try {
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        if (g_groups) return 0;
        g_groups = new std::map<std::string, std::shared_ptr<Group>>();
    }
    TBStatus st = VQS_VotingManager_RegisterClass();
    if (st == 0) st = VQS_VotingMember_RegisterClass();
    VQSObject manager = nullptr;
    if (st == 0) {
        manager = VQSObject_AllocateObjectImpl(kVotingManagerClass, kVotingManagerVersion, 0, 0);
        if (!manager) st = -1;
    }
    if (st == 0)
        st = VQXRegisterInterface(VQXGetGlobalVQX(), manager, kVotingManagerClass, kVotingManagerVersion,
                                  kVotingManagerVersion, kVotingManagerVersion, 0, nullptr, 0, nullptr);
    // The registry keeps the singleton: a counted one holds the registry's reference,
    // an uncounted one is the registry's to delete.
    if (manager && (st != 0 || is_counted(manager))) release_or_delete(manager);
    if (st != 0) {
        TB_CORE_CALL(kLocInitialize, st);
        std::lock_guard<std::mutex> g(g_tableLock);
        delete g_groups;
        g_groups = nullptr;
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocInitialize, -1)

TBStatus VotingManager_Shutdown() {
    std::map<std::string, std::shared_ptr<Group>> *groups = nullptr;
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        groups = g_groups;
        g_groups = nullptr;
    }
    if (!groups) return 0;
    for (auto &entry : *groups) {
        std::vector<VQSObject> members;
        {
            std::lock_guard<std::recursive_mutex> g(entry.second->lock);
            members.swap(entry.second->members);
        }
        for (VQSObject m : members) drop_member(m);
    }
    delete groups;
    return 0;
}

int16_t VM_RegisterVotingMember(VQSObject manager, VQSObject member, const char *voteName) try {
    if (!manager || !member || !voteName) {
        TB_CORE_INVALID(kLocRegisterMember);
        return -1;
    }
    bool noTable = false;
    std::shared_ptr<Group> group = find_group(voteName, true, &noTable);
    if (!group) {
        TB_CORE_CALL(kLocRegisterMember, TB_MSG_NO_GLOBAL_LIST);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> g(group->lock);
    for (VQSObject m : group->members)
        if (m == member) return 0; // already in the group: the entry stays
    if (is_counted(member)) {
        TBStatus st = VQS_VQSObject_AddRef(member);
        if (st != 0) {
            TB_CORE_CALL(kLocRegisterMember, st);
            return static_cast<int16_t>(st);
        }
    }
    try {
        group->members.push_back(member);
    } catch (const std::bad_alloc &) {
        if (is_counted(member)) VQS_VQSObject_ReleaseRef(member);
        throw;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocRegisterMember, -1)

int16_t VM_DeregisterVotingMember(VQSObject manager, VQSObject member, const char *voteName) try {
    if (!manager || !member || !voteName) {
        TB_CORE_INVALID(kLocDeregisterMember);
        return -1;
    }
    bool noTable = false;
    std::shared_ptr<Group> group = find_group(voteName, false, &noTable);
    if (!group) return 0;
    VQSObject removed = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(group->lock);
        for (auto it = group->members.begin(); it != group->members.end(); ++it) {
            if (*it == member) {
                removed = *it;
                group->members.erase(it);
                break;
            }
        }
    }
    if (removed) {
        TBStatus st = release_or_delete(removed);
        if (st != 0) {
            TB_CORE_CALL(kLocDeregisterMember, st);
            return static_cast<int16_t>(st);
        }
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocDeregisterMember, -1)

int16_t VM_Vote(VQSObject manager, const char *voteName, const VQSObject *data, int32_t dataCount,
                VQSObject *elected) try {
    if (!manager || !voteName || !elected) {
        TB_CORE_INVALID(kLocVote);
        return -1;
    }
    *elected = nullptr;
    bool noTable = false;
    std::shared_ptr<Group> group = find_group(voteName, false, &noTable);
    if (!group) return 0;
    std::lock_guard<std::recursive_mutex> g(group->lock);
    const uint32_t voteId = g_voteCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    // The members asked, held for the vote so that a member leaving meanwhile stays alive.
    std::vector<VQSObject> members = group->members;
    for (VQSObject m : members)
        if (is_counted(m)) VQS_VQSObject_AddRef(m);
    auto release_all = [&members] {
        for (VQSObject m : members)
            if (is_counted(m)) VQS_VQSObject_ReleaseRef(m);
    };
    VQSObject leader = nullptr;
    int32_t best = 0;
    for (VQSObject m : members) {
        int32_t score = 0;
        int16_t st = VMCastVote(m, voteId, voteName, data, dataCount, &score);
        if (st != 0) {
            TB_CORE_CALL(kLocVote, st);
            release_all();
            return st;
        }
        if (score > best) {
            best = score;
            leader = m;
        }
    }
    for (VQSObject m : members) {
        if (m == leader) continue;
        int16_t st = VMNotElected(m, voteId);
        if (st != 0) TB_CORE_CALL(kLocVote, st);
    }
    int16_t result = 0;
    if (leader) {
        VQSObject object = nullptr;
        int16_t st = VMGetElectedObject(leader, voteId, &object);
        if (st != 0) {
            TB_CORE_CALL(kLocVote, st);
            result = st;
        } else {
            *elected = object;
        }
    }
    release_all();
    return result;
}
TB_CORE_C_BOUNDARY(kLocVote, -1)

int16_t VM_CastVote(VQSObject member, uint32_t, const char *, const VQSObject *, int32_t, int32_t *vote) {
    if (vote) *vote = 0;
    (void)member;
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocCastVote, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int16_t VM_GetElectedObject(VQSObject member, uint32_t, VQSObject *elected) {
    if (!member || !elected) {
        TB_CORE_INVALID(kLocGetElected);
        return -1;
    }
    return take_electable(member, elected, kLocGetElected);
}

int16_t VM_GetElectableObject(VQSObject member, VQSObject *electable) {
    if (!member || !electable) {
        TB_CORE_INVALID(kLocGetElectable);
        return -1;
    }
    return take_electable(member, electable, kLocGetElectable);
}

int16_t VM_SetElectableObject(VQSObject member, VQSObject electable) {
    MemberCell *cell = member ? member_cell(member) : nullptr;
    if (!cell) {
        TB_CORE_INVALID(kLocSetElectable);
        return -1;
    }
    TBStatus st = VQS_VQSObject_LockForWrite(member, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(kLocSetElectable, st);
        return static_cast<int16_t>(st);
    }
    VQSObject old = cell->electable;
    if (electable && is_counted(electable)) VQS_VQSObject_AddRef(electable);
    cell->electable = electable;
    st = VQS_VQSObject_ReleaseWriteLock(member);
    // The object replaced is given back: the cell held one reference of it.
    if (old && is_counted(old)) VQS_VQSObject_ReleaseRef(old);
    if (st != 0) {
        TB_CORE_CALL(kLocSetElectable, st);
        return static_cast<int16_t>(st);
    }
    return 0;
}

int16_t VM_NotElected(VQSObject, uint32_t) { return 0; }

void voting_forget_electable(VQSObject member) {
    MemberCell *cell = member ? member_cell(member) : nullptr;
    if (!cell) return;
    const bool locked = VQS_VQSObject_LockForWrite(member, VQS_TIMEOUT_DEFAULT) == 0;
    cell->electable = nullptr; // even unlocked: the object is going away
    if (locked) VQS_VQSObject_ReleaseWriteLock(member);
}

uint32_t voting_peek_next_id() { return g_voteCounter.load() + 1; }

} // namespace tb::core
