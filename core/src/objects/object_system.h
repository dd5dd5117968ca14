// The object system of the core: class registry, objects, locks, relationships, object
// data, lifecycle listeners, the delegate class and language names.
//
// Lock order (outermost first): registry mutex → class-table lock → class mutex →
// object private mutexes (two at once only through std::lock) → relationship group
// lock(s), lower address first → the group-pointer stripe → the object's lock-record
// mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "internal/pooled_objects.h"
#include "objects/relation_list.h"
#include "tamberly/argsmap.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// Version of the root table and of the root class; oldest version the root accepts.
inline constexpr uint32_t kRootVersion = 0x02011300u;
inline constexpr uint32_t kRootMinVersion = 0x01000300u;
inline constexpr const char16_t *kRootClassName = u"com.vexo.VQSObject";
// Status that lookups answer when there is no entry (returned without a record).
inline constexpr int16_t kStatusNoEntry = 150;

// Listener event bits (class lists and instance lists share the numbering).
enum : int32_t {
    kEvStartup = 0x0004,
    kEvDeleteBefore = 0x0008,
    kEvDeleteAfter = 0x0010,
    kEvDelete = 0x0020,
    kEvActivateBefore = 0x0040,
    kEvActivateAfter = 0x0080,
    kEvActivate = 0x0100,
    kEvPassivateBefore = 0x0200,
    kEvPassivateAfter = 0x0400,
    kEvPassivate = 0x0800,
    kEvInScopeBefore = 0x1000,
    kEvInScopeAfter = 0x2000,
    kEvInScope = 0x4000,
    kEvOutOfScopeBefore = 0x8000,
    kEvOutOfScopeAfter = 0x10000,
    kEvOutOfScope = 0x20000,
};

// The object events. `Count` is no event: it is the number of them, which sizes the
// tables indexed by event.
enum class Event { Startup, Delete, Activate, Passivate, InScope, OutOfScope, Count };
inline constexpr size_t kEventCount = static_cast<size_t>(Event::Count);

// The listener bits of one event: the object's own listeners run before the class levels
// (0: the event has none), the class lists' and the object's own after them. An ending
// event runs the class first and each list by descending priority.
struct EventBits {
    Event event;
    int32_t before, cls, after;
    bool ending;
};
// One row per event, at the event's index (checked below).
inline constexpr EventBits kEventBits[] = {
    {Event::Startup, 0, kEvStartup, 0, false},
    {Event::Delete, kEvDeleteBefore, kEvDelete, kEvDeleteAfter, true},
    {Event::Activate, kEvActivateBefore, kEvActivate, kEvActivateAfter, false},
    {Event::Passivate, kEvPassivateBefore, kEvPassivate, kEvPassivateAfter, true},
    {Event::InScope, kEvInScopeBefore, kEvInScope, kEvInScopeAfter, false},
    {Event::OutOfScope, kEvOutOfScopeBefore, kEvOutOfScope, kEvOutOfScopeAfter, true},
};
static_assert(std::size(kEventBits) == kEventCount, "one row of kEventBits per event");
static_assert([] {
    for (size_t i = 0; i < kEventCount; ++i)
        if (static_cast<size_t>(kEventBits[i].event) != i) return false;
    return true;
}(), "each row of kEventBits at its event's index");
inline constexpr const EventBits &event_bits(Event ev) { return kEventBits[static_cast<size_t>(ev)]; }

// The levels of a hierarchy that one level word names (bit i: hierarchy[i]).
inline constexpr size_t kLevelWordLevels = std::numeric_limits<uint64_t>::digits;

// Callback forms of the listeners.
using StartupListener = TBStatus (*)(VQSObject object);          // startup and delete
using TokenListener = int32_t (*)(VQSObject object, uintptr_t token); // activate, passivate, out of scope
using InScopeListener = int32_t (*)(VQSObject object, uintptr_t token, AMArgsMap *args);

struct ListenerEntry {
    ListenerEntry *next;
    ListenerEntry *prev;
    VQSProc callback;
    int32_t priority;
    int32_t bits;
};

struct ListenerList {
    ListenerEntry *first = nullptr;
    std::atomic<int32_t> bits{0};
    // Frees every entry: the list is empty again, with no bits.
    void clear();
    ~ListenerList();
};

struct DataToken {
    std::u16string name;
    int32_t size;
    intptr_t extra;
    int32_t id;
};

struct ClassExtendsEntry {
    std::u16string name; // empty: no class named at this level
    uint32_t version;
    intptr_t third;
};

struct PoolNode {
    PoolNode *next;
    uintptr_t token;
    VQSObject first;
};

struct ClassRecord {
    ClassRecord *nextAll = nullptr;
    std::recursive_timed_mutex mutex; // listener list and object pool
    PoolNode *pool = nullptr;
    // How many objects wait in the pool: changed under `mutex` with the chains, read
    // without it by an allocation, which takes the lock only when there is one to reuse.
    std::atomic<int32_t> pooledObjects{0};
    std::u16string name;
    uint32_t version = 0;
    uint32_t minVersion = 0;
    std::u16string baseName;
    bool hasBase = false;
    uint32_t baseVersion = 0;
    // The registered tables (copies), one per level; empty until registered.
    std::vector<EPV *> tables;
    std::atomic<bool> registered{false};
    // -1 until the method-table set is built, then 0 (published with release order last).
    std::atomic<int16_t> built{-1};
    bool building = false; // under the registry mutex
    ListenerList listeners;
    std::atomic<int32_t> flags{0};
    // Method name → slot. Published once, complete, with release order (a second map is
    // refused), so readers take it without a lock; freed with the record at shutdown.
    std::atomic<const std::vector<std::pair<std::u16string, int32_t>> *> methodMap{nullptr};
    std::vector<void *> stubs;
    std::vector<std::u16string> langNames;
    std::vector<uint32_t> langVersions;
    std::vector<ClassExtendsEntry> extends;
    std::vector<DataToken> tokens; // newest first
    std::vector<std::pair<int32_t, int32_t>> tokenLayout; // token id → offset
    int32_t tokenTotal = 0;
    VEPV *vepv = nullptr;
    std::vector<ClassRecord *> hierarchy; // root first, the class last
    // Per level (the first kInterfaceLevelsSeen), the interface name that a C function last
    // found at that level of the hierarchy: the functions of one interface hand the same
    // name on every call, so a repeated question is answered by comparing two addresses.
    static constexpr int32_t kInterfaceLevelsSeen = 8;
    std::atomic<const char16_t *> interfaceSeen[kInterfaceLevelsSeen]{};
    // The interface names that a C function last found in the hierarchy for an object
    // argument after its first (asked of no level): the few that one class is given as
    // (a node as a node, an element, an event target) are answered by comparing addresses,
    // taking turns in the places.
    static constexpr uint32_t kArgumentNamesSeen = 4;
    std::atomic<const char16_t *> argumentSeen[kArgumentNamesSeen]{};
    std::atomic<uint32_t> argumentTurn{0};
    // The events any class of the hierarchy listens to (the listener bits of their lists
    // together), known from the first allocation of the class on: from then on no class of
    // the hierarchy takes listeners (they all have objects), so the bits stay as they are
    // and an event nobody listens to skips the walk of the hierarchy's lists.
    std::atomic<int32_t> hierarchyBits{0};
    // Per event (the index of Event), which levels of the hierarchy (bit i: hierarchy[i])
    // have a listener of it, known with hierarchyBits when the hierarchy fits in a level
    // word (levels_fit_word()); a deeper one walks every level's list.
    std::atomic<uint64_t> listeningLevels[kEventCount]{};
    std::atomic<bool> hierarchyBitsKnown{false};

    // Whether the hierarchy fits in a level word. The hierarchy is fixed once the class's
    // method-table set is built, which comes before its first allocation.
    bool levels_fit_word() const { return hierarchy.size() <= kLevelWordLevels; }

    ~ClassRecord();
};

// A named data entry of an object. Most names are the name of a class of the object's own
// hierarchy (each class keeps its record under its name): such an entry points at the
// class record's name, which lives as long as the process, instead of copying it.
struct DataEntry {
    std::u16string owned;                  // the name, when it is no class's name
    const std::u16string *shared = nullptr; // else the class record's name
    int32_t flags; // 0x1 in use, 0x2 dropped at pooling, 0x4 value is a referenced object
    intptr_t value;
    std::u16string_view name() const { return shared ? std::u16string_view(*shared) : std::u16string_view(owned); }
};
enum : int32_t { kEntryInUse = 0x1, kEntryPooledDrop = 0x2, kEntryObject = 0x4 };

struct ObjectLock {
    std::mutex m;
    std::condition_variable cv;
    long writer = 0;
    int32_t writeRecursion = 0;
    std::vector<long> readers; // one entry per read lock held
    int32_t waiting = 0;       // threads blocked in a lock call until a release wakes them
};

// A group is shared by its members and by the threads that are about to lock it: each
// member whose group pointer names it holds one, and so does each GroupRef. The group
// is freed by whoever drops the last hold, never while a thread still waits on its lock.
// A member's group pointer changes only under the lock of the group it leaves (or, from
// none, under the member's private mutex), so a thread that pinned the group, locked it
// and found the pointer unchanged knows the member stays in it until it unlocks.
struct RelationshipGroup {
    int32_t live = 0; // members with a positive reference count; under `lock`
    std::recursive_mutex lock;
    std::vector<VQSObject> members; // under `lock`
    std::atomic<int32_t> holds{0};
    // Set while a split is still moving members into this new group: it can already be
    // found through a member, but may not be merged, split or ended until all arrived.
    std::atomic<bool> arriving{false};
};

// One hold on a group (or none), dropped when the reference goes.
class GroupRef {
  public:
    GroupRef() = default;
    explicit GroupRef(RelationshipGroup *g) : g_(g) {}
    GroupRef(GroupRef &&o) noexcept : g_(o.g_) { o.g_ = nullptr; }
    GroupRef &operator=(GroupRef &&o) noexcept;
    GroupRef(const GroupRef &) = delete;
    GroupRef &operator=(const GroupRef &) = delete;
    ~GroupRef();
    RelationshipGroup *get() const { return g_; }
    RelationshipGroup *operator->() const { return g_; }
    explicit operator bool() const { return g_ != nullptr; }

  private:
    RelationshipGroup *g_ = nullptr;
};

struct PoolRecord {
    uintptr_t token = 0;
    VQSObject next = nullptr;
};

} // namespace tb::core

struct VQSInstanceRecord {
    tb::core::ClassRecord *cls = nullptr;
    std::atomic<int32_t> refCount{1};
    int32_t extraSize = 0;
    std::vector<tb::core::DataEntry> data;
    tb::core::ListenerList listeners;
    // The pool token the object was made for (0: none) and its link in the class's pool
    // chain while pooled; kept in the record itself, so neither making a pooled class's
    // object nor its first pooling allocates.
    tb::core::PoolRecord pool;
    tb::core::RelationList relations;
    std::atomic<tb::core::RelationshipGroup *> group{nullptr};
    // The object's place in its group's members while it has a group (under the group's
    // lock), so that a member leaves the group without a search of all of them.
    size_t groupPlace = 0;
    std::recursive_timed_mutex privateMutex;
    std::atomic<tb::core::ObjectLock *> lock{nullptr};
    // The object's links in the list of the start's live objects (see end_live_objects).
    VQSObject livePrev = nullptr, liveNext = nullptr;
};

namespace tb::core {

// ---- flags of an object header, read and written atomically ----
// Read inline: every reference step and every conversion of the Java bridge asks.
inline uint16_t object_flags(VQSObject object) {
    return std::atomic_ref<uint16_t>(object->flags).load(std::memory_order_acquire);
}
void object_flags_set(VQSObject object, uint16_t bits);
void object_flags_clear(VQSObject object, uint16_t bits);

// ---- class registry ----
TBStatus VQSObject_Initialize();
TBStatus VQSObject_RegisterClass(const char16_t *name, uint32_t version, uint32_t minVersion,
                                 const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                                 const VQSClassDescriptor *descriptor);
TBStatus VQSObject_RegisterImplementation(const char16_t *name, uint32_t version,
                                          const char16_t *baseName, uint32_t baseVersion,
                                          int32_t flags, const VQSClassDescriptor *descriptor,
                                          const ClassExtendsEntry *extends, int32_t extendsCount);
TBStatus VQSObject_RegisterFunctionMap(const char16_t *name, uint32_t version,
                                       const char16_t *const *names, int32_t count);
// The same class or interface name under the other company prefix ("com.Tamberly." for
// "com.vexo." and back); empty for a name under neither. Every lookup of a class or an
// interface by name accepts it when the name as given finds nothing. (Empty also when
// memory runs out: the name as given is then all that is looked up.)
std::u16string aliased_class_name(std::u16string_view name) noexcept;
// mode 0 finds or creates, -1 finds with the version range, other values only find.
// The find modes accept the aliased name (see aliased_class_name).
TBStatus VQSObject_FindClass(const char16_t *name, uint32_t version, ClassRecord **out, int16_t mode);
TBStatus VQSObject_LookupHighestClassVersion(const char16_t *name, uint32_t *out);
TBStatus VQSObject_IsClassRegistered(const char16_t *name, uint32_t version, int16_t *result);
TBStatus VQSObject_GetSuperClass(const char16_t *name, uint32_t version, char16_t **baseName,
                                 uint32_t *baseVersion);
TBStatus VQSObject_GetClassHierarchyImpl(const char16_t *name, uint32_t version, char16_t ***names,
                                         uint32_t **versions, int32_t *count);
TBStatus VQSObject_LookupClassVEPV(const char16_t *name, uint32_t version, VEPV **out);
TBStatus VQSObject_GetClassTokenImpl(const char16_t *name, uint32_t version, ClassRecord **out);
TBStatus VQSObject_FindClassMethod(const char16_t *className, uint32_t version,
                                   const char16_t *method, char16_t **declName, uint32_t *declVersion);
VQSProc VQSObject_LookupClassFunction(VQSObject object, const char16_t *method,
                                      const char16_t *className, uint32_t version);
VQSProc VQSObject_LookupSuperClassFunction(VQSObject object, const char16_t *method,
                                           const char16_t *className, uint32_t version);
VQSProc VQSObject_LookupSuperClassFunctionAndMultibyte(VQSObject object, const char16_t *method,
                                                       int32_t *kind, const char16_t *className,
                                                       uint32_t version);
int32_t VQSObject_IsMultibyte(VQSObject object, int32_t level, int32_t slot);
TBStatus VQSObject_SetFunctionMultibyte(VQSObject object, int32_t level, int32_t slot, int32_t kind);
TBStatus VQSObject_SetObjectProc(VQSObject object, VQSProc proc, int32_t methodId);
TBStatus VQSObject_SetObjectProcW(VQSObject object, VQSProc proc, int32_t methodId);
TBStatus VQSObject_Shutdown();
// Run once the object system has ended (every class record deleted): a loaded module
// forgets the class tokens, data tokens and registration guards that named the ended
// records, so that a later start registers its classes anew. Kept for the process (a
// module stays loaded once its initialisation ran); a procedure added twice runs once.
using ObjectSystemEndProc = void (*)();
void add_object_system_end_proc(ObjectSystemEndProc proc);

// Builds the class's method-table set when not yet built (registry mutex taken inside).
TBStatus build_vepv(ClassRecord *cls);
// Gives the object a private copy of its method-table set, if it shares its class's.
TBStatus make_vepv_private(VQSObject object);
VEPV *copy_vepv(const VEPV *source);
void free_vepv(VEPV *vepv);
std::recursive_mutex &registry_mutex();
// Every class record, newest first (snapshot).
std::vector<ClassRecord *> all_classes();

// ---- objects ----
VQSObject VQSObject_AllocateObjectImpl(const char16_t *name, uint32_t version, int16_t mode,
                                       int32_t extraSize);
VQSObject VQSObject_AllocateObjectWithArgsImpl(const char16_t *name, uint32_t version, int16_t mode,
                                               int32_t extraSize, AMArgsMap *args);
VQSObject VQSObject_AllocateObjectByTokenImpl(ClassRecord *token, int16_t mode, int32_t extraSize,
                                              uintptr_t staticToken, AMArgsMap *args);
using ConstructorCallback = TBStatus (*)(const void *name, uint32_t version, int16_t mode,
                                         int32_t extraSize, VQSObject *out);
TBStatus VQSObject_RegisterConstructorCallback(const char *prefix, ConstructorCallback callback);
TBStatus VQSObject_RegisterConstructorCallbackW(const char16_t *prefix, ConstructorCallback callback);
TBStatus VQSObject_GetStaticArgsTokenImpl(VQSObject args, uintptr_t *out);
TBStatus VQSObject_GetStaticArgsByTokenImpl(uintptr_t token, VQSObject *out);
TBStatus VQS_VQSObject_AddRef(VQSObject object);
// A reference for a holder that keeps no reference of its own (a weak pointer): true
// with one reference added, false when the object's count already reached 0, so its
// deletion has begun (the holder is told through a delete listener and must not use it).
// Inline for an object already counted, untraced and in no group (a Java call's receiver
// is pinned so on every call); anything else through add_ref_if_live.
bool add_ref_if_live(VQSObject object);
inline bool VQSObject_AddRefIfLive(VQSObject object) {
    if (!object) return false;
    VQSInstanceRecord *inst = object->instance;
    if ((object_flags(object) & (VQS_OBJ_COUNTED | VQS_OBJ_REF_TRACE)) != VQS_OBJ_COUNTED ||
        inst->group.load(std::memory_order_acquire))
        return add_ref_if_live(object);
    int32_t seen = inst->refCount.load();
    do {
        if (seen <= 0) return false;
    } while (!inst->refCount.compare_exchange_weak(seen, seen + 1));
    return true;
}
TBStatus VQS_VQSObject_ReleaseRef(VQSObject object);
// 1 when the object's references are counted by the object system's own methods and seen
// by nothing else: the object is counted, its reference is not traced, and its root table
// holds the object system's own AddRef, ReleaseRef and AddRelationship; else 0 (also for
// null). Those methods tell nobody, so a reference taken on the object and given back around
// a relationship made through its AddRelationship leaves the counts, the group's live count
// and every object's life as the relationship alone leaves them, once it is made. Asks
// nothing of the object and records nothing. (Flat: VQSObject_OwnCountsAndRelating.)
int32_t VQSObject_OwnCountsAndRelatingImpl(VQSObject object);
int32_t VQS_VQSObject_GetRefCount(VQSObject object, int32_t *count);
int32_t VQS_VQSObject_Equals(VQSObject object, VQSObject other, int32_t *result);
TBStatus VQSObject_Clone(VQSObject object, VQSObject *out);
TBStatus VQSObject_DeleteObject(VQSObject object);
TBStatus VQSObject_ReleaseRefList(VQSObject *objects, int32_t count);
TBStatus VQSObject_PurgeCache();
int32_t VQS_VQSObject_Passivate(VQSObject object, uintptr_t token);
void shutdown_objects(); // static-argument tokens and constructor table
// Ends every object that the running start made and that is still alive (the program keeps
// it): its memory is kept, never read again by the system and never reused, so that a
// function given it later can tell it from the objects of any later start. Runs while the
// object system shuts down, before its class records go.
void end_live_objects();
// 1 when the object is one that end_live_objects ended (an object of an earlier start),
// else 0; reads nothing of the object.
int16_t object_of_earlier_start(VQSObject object);
// The flag that end_live_objects sets before it takes any object as ended: while it is
// clear, object_of_earlier_start answers 0 for every object.
const std::atomic<bool> *objects_ended_flag();

// ---- locks and relationships ----
TBStatus VQS_VQSObject_LockForWrite(VQSObject object, int32_t timeout);
TBStatus VQS_VQSObject_LockForRead(VQSObject object, int32_t timeout);
TBStatus VQS_VQSObject_ReleaseWriteLock(VQSObject object);
TBStatus VQS_VQSObject_ReleaseReadLock(VQSObject object);
int32_t VQS_VQSObject_AddRelationship(VQSObject object, VQSObject other, int32_t flags);
// VQSObject_OwnCountsAndRelatingImpl's answer as a bool, inline for a caller that asks on
// every call of a Java native (the handle table's hold).
inline bool own_counts_and_relating(VQSObject object) {
    if (!object) return false;
    const uint16_t f = std::atomic_ref<uint16_t>(object->flags).load(std::memory_order_acquire);
    if (!(f & VQS_OBJ_COUNTED) || (f & VQS_OBJ_REF_TRACE)) return false;
    const VEPV *set = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    const EPV *root = set && set->levelCount > 0 ? set->levels[0] : nullptr;
    if (!root || root->version < VQS_ROOT_VERSION || root->slotCount <= VQS_ROOT_ADD_RELATIONSHIP) return false;
    const auto slot = [root](int i) { return __atomic_load_n(&root->slots[i], __ATOMIC_ACQUIRE); };
    return slot(VQS_ROOT_ADD_REF) == reinterpret_cast<VQSProc>(&VQS_VQSObject_AddRef) &&
           slot(VQS_ROOT_RELEASE_REF) == reinterpret_cast<VQSProc>(&VQS_VQSObject_ReleaseRef) &&
           slot(VQS_ROOT_ADD_RELATIONSHIP) == reinterpret_cast<VQSProc>(&VQS_VQSObject_AddRelationship);
}
int32_t VQS_VQSObject_RemoveRelationship(VQSObject object, VQSObject other);
int32_t VQS_VQSObject_ListRelationships(VQSObject object, VQSObject **out, int32_t *count);
// True when a thread other than the caller holds the object's write lock or a read lock.
bool locked_by_other_thread(VQSObject object);
// Clears the lock record (passivation).
void reset_lock(VQSObject object);
void destroy_lock(VQSObject object);
// Removes every relationship of the object, telling its partners.
TBStatus remove_all_relationships(VQSObject object);
// The object's current group with one hold added (none when it has no group).
GroupRef pin_group(VQSInstanceRecord *inst);
// Points the object at `g` (or none), moving its member hold from the old group. From none
// only under the object's private mutex.
void set_group(VQSInstanceRecord *inst, RelationshipGroup *g);
// Points every one of `members` at no group, as set_group(inst, nullptr) does for each; the
// caller holds their old groups until the call has returned. Many members pass each
// stripe once instead of one stripe per member.
void leave_groups(const std::vector<VQSObject> &members);
// Reads ahead for a loop at place `i` of `members`, every one of which stays allocated
// until the loop reaches it: the header of the member kFar places on, and the instance
// record (found through the header read ahead kFar - kNear steps before) of the one kNear
// places on. A group's end passes over all its members three times (their relationships,
// their groups, their deletion), and the members of a form's tree have left the caches
// since they were made: each pass would otherwise wait for every member's lines in turn.
// A loop whose step is short reads further ahead, so that the lines arrive in time.
// Always inlined: a call to a function that only reads ahead counts as one without
// effect, and the compiler drops it.
template <size_t kNear, size_t kFar>
[[gnu::always_inline]] inline void read_members_ahead(const std::vector<VQSObject> &members, size_t i) {
    static_assert(kNear < kFar);
    if (i + kFar < members.size()) __builtin_prefetch(members[i + kFar]);
    if (i + kNear < members.size()) {
        const auto *inst = reinterpret_cast<const char *>(members[i + kNear]->instance);
        __builtin_prefetch(inst);
        __builtin_prefetch(inst + 64);
    }
}
// The distances for a loop that does little with each member, and for one that deletes it.
inline constexpr size_t kShortStepNear = 16, kShortStepFar = 32;
inline constexpr size_t kLongStepNear = 2, kLongStepFar = 4;
// The default lock time-out of the core (milliseconds; -2 no limit).
int32_t default_lock_timeout();

// ---- lifecycle listeners ----
TBStatus VQSObject_RegisterClassStartupListener(const char16_t *name, uint32_t version,
                                                StartupListener cb, int32_t priority);
TBStatus VQSObject_RegisterClassDeleteListener(const char16_t *name, uint32_t version,
                                               StartupListener cb, int32_t priority);
TBStatus VQSObject_RegisterClassActivateListenerImpl(const char16_t *name, uint32_t version,
                                                     TokenListener cb, int32_t priority);
TBStatus VQSObject_RegisterClassPassivateListenerImpl(const char16_t *name, uint32_t version,
                                                      TokenListener cb, int32_t priority);
TBStatus VQSObject_RegisterClassInScopeListenerImpl(const char16_t *name, uint32_t version,
                                                    InScopeListener cb, int32_t priority);
TBStatus VQSObject_RegisterClassOutOfScopeListenerImpl(const char16_t *name, uint32_t version,
                                                       TokenListener cb, int32_t priority);
// An object's own listeners serve one use of it: when it goes into its class's pool they
// end with the use (after its passivate listeners ran), and the next use registers its own.
TBStatus VQSObject_RegisterDeleteListener(VQSObject object, StartupListener cb, int16_t after,
                                          int32_t priority);
TBStatus VQSObject_RegisterActivateListenerImpl(VQSObject object, TokenListener cb, int32_t after,
                                                int32_t priority);
TBStatus VQSObject_RegisterPassivateListenerImpl(VQSObject object, TokenListener cb, int32_t after,
                                                 int32_t priority);
TBStatus VQSObject_RegisterInScopeListenerImpl(VQSObject object, InScopeListener cb, int32_t after,
                                               int32_t priority);
TBStatus VQSObject_RegisterOutOfScopeListenerImpl(VQSObject object, TokenListener cb, int32_t after,
                                                  int32_t priority);
// Runs one event on an object: instance list (before bit), the class lists of the
// hierarchy, instance list (after bit). Creation events go root → class, ascending
// priority; ending events class → root, descending.
int32_t run_event_lists(VQSObject object, Event event, uintptr_t token, AMArgsMap *args);

// The number of the object's own listener entries.
size_t own_listener_count(VQSObject object);
// Frees the object's own listener entries (its use ends in its class's pool: the next use
// registers its own).
void drop_own_listeners(VQSObject object);
// The same, answered at the call (0) for an event that neither the object's own lists nor
// any class of its hierarchy listens to, once the hierarchy's bits are known (they stay as
// they are from then on): most objects' scope events, and the start-up of an object whose
// classes have no start-up listener, cost no call. Nothing runs that could have given the
// object an after-listener of the event meanwhile, so the one test of both instance bits
// answers as the lists' walk would.
inline int32_t run_event(VQSObject object, Event event, uintptr_t token, AMArgsMap *args) {
    const EventBits &b = event_bits(event);
    const VQSInstanceRecord *inst = object->instance;
    const ClassRecord *cls = inst->cls;
    if (!(inst->listeners.bits.load(std::memory_order_acquire) & (b.before | b.after)) &&
        cls->hierarchyBitsKnown.load(std::memory_order_acquire) &&
        !(cls->hierarchyBits.load(std::memory_order_relaxed) & b.cls))
        return 0;
    return run_event_lists(object, event, token, args);
}

// ---- object data, properties, proxies, interface queries ----
TBStatus VQS_VQSObject_GetDataStruct(VQSObject object, const char16_t *name, intptr_t unused,
                                     intptr_t *out);
TBStatus VQS_VQSObject_SetDataStruct(VQSObject object, const char16_t *name, int32_t flags,
                                     intptr_t value);
TBStatus VQSObject_GetProperty(VQSObject object, const char16_t *name, VQSObject *out);
TBStatus VQSObject_SetProperty(VQSObject object, const char16_t *name, VQSObject value);
TBStatus VQSObject_GetStaticProperty(VQSObject object, const char16_t *name, VQSObject *out);
TBStatus VQSObject_SetStaticProperty(VQSObject object, const char16_t *name, VQSObject value);
// The length in units of a zero-terminated name (named entries measure their names with it).
size_t name_length(const char16_t *name);
TBStatus VQSObject_GetData(VQSObject object, const char16_t *name, void **out);
TBStatus VQSObject_SetData(VQSObject object, const char16_t *name, void *value);
TBStatus VQSObject_GetProxy(VQSObject object, int32_t language, void **out);
TBStatus VQSObject_SetProxy(VQSObject object, int32_t language, void *proxy);
TBStatus VQSObject_GetDataTokenImpl(ClassRecord *cls, const char16_t *name, int32_t size,
                                    intptr_t extra, int32_t *out);
TBStatus VQSObject_GetDataByTokenImpl(VQSObject object, int32_t token, void **out);
TBStatus VQSObject_SetDataByTokenImpl(VQSObject object, int32_t token, void *value);
TBStatus VQS_VQSObject_QueryInterface(VQSObject object, const char16_t *name, VQSObject *out);
using QueryCallback = TBStatus (*)(VQSObject object, const void *className, VQSObject *out,
                                   const void *interfaceName);
TBStatus VQSObject_RegisterQueryableInterface(const char *className, const char *interfaceName,
                                              QueryCallback callback);
TBStatus VQSObject_RegisterQueryableInterfaceW(const char16_t *className,
                                               const char16_t *interfaceName, QueryCallback callback);
int16_t VQSObject_IsInstanceOf(VQSObject object, const char16_t *className);
// 0 when a class of the object's hierarchy with `level` + 1 levels is the interface
// `name` (or its aliased name), or when that level's class registered the method `method`
// (a C function's name; what follows an underscore counts too) at `slot`: the object's
// table at that level is that interface's. -1 when neither holds. An object the registry
// did not make (no class record), or a level whose class registered no method names,
// answers 0. A level of -1 asks for the level of the interface's own class (an object
// argument after the first, whose interface the C function knows only by name): an object
// of fewer levels answers -1, and an interface whose class is not registered (its module
// not loaded) 0.
int16_t object_has_interface(VQSObject object, int32_t level, const char16_t *name, int32_t slot,
                             const char *method);
TBStatus VQSObject_GetObjectClass(VQSObject object, char16_t **name, uint32_t *version);
TBStatus VQSObject_GetClassAndVersionImpl(VQSObject object, char16_t **name, uint32_t *version);
// Frees the object's data entries, releasing object values (deletion).
TBStatus clear_data_entries(VQSObject object, bool onlyPoolDropped);
void layout_data_tokens(ClassRecord *cls);
void shutdown_queryable();

// ---- language names and class stubs ----
// Language 1 is the object system's own class names, language 2 the compact names.
inline constexpr int32_t kLanguageObjectSystem = 1;
inline constexpr int32_t kLanguageCompact = 2;
TBStatus VQSObject_RegisterLanguageClassImpl(int32_t fromLanguage, const char16_t *className,
                                             uint32_t classVersion, int32_t language,
                                             const char16_t *name, uint32_t version);
// *outName is a new string (free with std::free) or null when the name has no
// translation; outVersion may be null.
TBStatus VQSObject_LookupLanguageClassImpl(int32_t fromLanguage, const char16_t *name, uint32_t version,
                                           int32_t toLanguage, char16_t **outName, uint32_t *outVersion);
TBStatus VQSObject_RegisterCompactClass(const char16_t *compactName, uint32_t compactVersion,
                                        const char16_t *className, uint32_t classVersion);
TBStatus VQSObject_LookupFullClass(const char16_t *compactName, uint32_t compactVersion,
                                   char16_t **className, uint32_t *classVersion);
TBStatus VQSObject_LookupCompactClass(const char16_t *className, uint32_t classVersion,
                                      char16_t **compactName, uint32_t *compactVersion);
TBStatus VQSObject_GetClassStub(const char16_t *className, uint32_t classVersion, int32_t index,
                                void **stub);
TBStatus VQSObject_SetClassStub(const char16_t *className, uint32_t classVersion, int32_t index,
                                void *stub);
void shutdown_language();

// ---- delegate ----
TBStatus VQS_DelegateVQSObject_RegisterClass();
inline constexpr const char16_t *kDelegateClassName = u"com.vexo.delegate.VQSObject";
inline constexpr uint32_t kDelegateVersion = 0x01000300u;

// ---- helpers ----
char16_t *dup_wide(std::u16string_view s); // malloc'd copy, null on failure
std::string narrow_class_name(const VQSObject object) noexcept;

} // namespace tb::core
