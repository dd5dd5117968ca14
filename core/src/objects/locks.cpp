// Read/write locks of objects, and relationships with their groups.
#define TB_SOURCE "src/vqx/VQSObject"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <unordered_set>

#include "core_report.h"
#include "objects/object_system.h"
#include "platform/places.h"
#include "tamberly/debuglog.h"
#include "mutex/recursive_mutex.h"

namespace tb::core {

namespace {

void lock_trace(VQSObject object, const char *what) {
    if (object_flags(object) & VQS_OBJ_LOCK_TRACE)
        ActualOnDebugStringf("%s %#08lX %s", narrow_class_name(object).c_str(),
                           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)), what);
}

// The object's lock record, made on first need under the private mutex.
ObjectLock *lock_record(VQSObject object, int32_t loc) {
    VQSInstanceRecord *inst = object->instance;
    ObjectLock *l = inst->lock.load(std::memory_order_acquire);
    if (l) return l;
    std::lock_guard<std::recursive_timed_mutex> g(inst->privateMutex);
    l = inst->lock.load(std::memory_order_acquire);
    if (!l) {
        l = new (std::nothrow) ObjectLock;
        if (!l) {
            TB_CORE_NO_MEMORY(loc);
            return nullptr;
        }
        inst->lock.store(l, std::memory_order_release);
    }
    return l;
}

// Waits on the record's condition until `ready` holds or the one deadline of the
// time-out passes: 0 tries once, -1 the core's default lock time-out, -2 no limit, as
// the core's mutexes read them (another negative value, also as the default, does not
// wait).
template <class Pred>
bool wait_for(ObjectLock *l, std::unique_lock<std::mutex> &lk, int32_t timeout, Pred ready) {
    if (timeout == VQS_TIMEOUT_DEFAULT) timeout = default_lock_timeout();
    if (timeout != VQS_TIMEOUT_INFINITE && timeout <= 0) return ready();
    if (ready()) return true;
    ++l->waiting;
    bool got = true;
    if (timeout == VQS_TIMEOUT_INFINITE) {
        l->cv.wait(lk, ready);
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        got = l->cv.wait_until(lk, deadline, ready);
    }
    --l->waiting;
    return got;
}

// Group pointers are read with a hold taken, and written, under one of these stripes
// (chosen by the object's address), so that no group is freed between a reader's load
// of the pointer and its hold. A stripe is held for a load or a store and a count only,
// never while another lock is waited for.
constexpr size_t kGroupStripes = 64;
std::mutex *group_stripes() {
    static std::mutex stripes[kGroupStripes];
    return stripes;
}
std::mutex &group_stripe(const VQSInstanceRecord *inst) {
    return group_stripes()[(reinterpret_cast<uintptr_t>(inst) >> 4) % kGroupStripes];
}

void drop_hold(RelationshipGroup *g) {
    if (g && g->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete g;
}

// Holds and locks the groups of both objects (either may have none), lower address
// first, and checks that neither object moved to another group while this thread
// waited; otherwise it lets go and tries again. The caller holds both private mutexes,
// so an object without a group cannot gain one meanwhile.
struct BothGroups {
    GroupRef ga, gb;
    std::unique_lock<std::recursive_mutex> l1, l2;
};

void lock_both_groups(VQSInstanceRecord *a, VQSInstanceRecord *b, BothGroups &out) {
    for (;;) {
        BothGroups t;
        t.ga = pin_group(a);
        t.gb = pin_group(b);
        RelationshipGroup *x = t.ga.get(), *y = t.gb.get();
        if (x && y && y < x) std::swap(x, y);
        if (!x) std::swap(x, y);
        if (x) t.l1 = std::unique_lock<std::recursive_mutex>(x->lock);
        if (y && y != x) t.l2 = std::unique_lock<std::recursive_mutex>(y->lock);
        if (a->group.load(std::memory_order_acquire) == t.ga.get() &&
            b->group.load(std::memory_order_acquire) == t.gb.get() && !(x && x->arriving.load()) &&
            !(y && y->arriving.load())) {
            out = std::move(t);
            return;
        }
        std::this_thread::yield(); // a split is still filling one of the groups
    }
}

int32_t live_of(VQSObject o) { return o->instance->refCount.load() > 0 ? 1 : 0; }

// Takes entry `at` out of the owner's list: the last entry takes its place, and that
// entry's partner learns the new place. Under the group's lock, which every partner of the
// owner shares (the partner's private mutex may be another thread's: the places are read
// and written only under the group's lock).
void erase_relation(VQSInstanceRecord *owner, size_t at) {
    RelationList &v = owner->relations;
    if (v.erase_at(at)) v.partner(at)->instance->relations.set_partner_place(v.partner_place(at), at);
    // Keep the array's room close to its use, as the relationship arrays do.
    if (v.capacity() > 2 && v.size() * 2 < v.capacity()) v.shrink_to_fit();
}

// The end of a wait for the default lock time-out (read once per operation, at the first
// lock that is not free at once), in the form of the core's mutexes: no limit, try once,
// or a point on the steady clock. A lock that is free costs no reading of the time-out and
// no clock.
class LockDeadline {
public:
    // Tries, then waits in short, growing pauses until the deadline. (The mutex's own
    // timed wait goes through a call that ThreadSanitizer does not follow, so that every
    // later unlock would be reported as one of an unlocked mutex.)
    bool lock(std::recursive_timed_mutex &m) const {
        if (m.try_lock()) return true;
        settle();
        if (unlimited_) {
            m.lock();
            return true;
        }
        auto pause = std::chrono::microseconds(20);
        while (!once_ && std::chrono::steady_clock::now() < at_) {
            std::this_thread::sleep_for(pause);
            if (m.try_lock()) return true;
            pause = std::min(pause * 2, std::chrono::microseconds(1000));
        }
        return false;
    }

private:
    void settle() const {
        if (settled_) return;
        settled_ = true;
        const int32_t ms = default_lock_timeout();
        if (ms == VQS_TIMEOUT_INFINITE) unlimited_ = true;
        else if (ms <= 0) once_ = true;
        else at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    mutable bool settled_ = false;
    mutable bool unlimited_ = false;
    mutable bool once_ = false;
    mutable std::chrono::steady_clock::time_point at_{};
};

// Both private mutexes of a relationship operation, taken together before the default
// lock time-out passes, or neither: like ZUWaitFor2Mutexes, a thread never sleeps
// holding one of them while it waits for the other.
struct TwoLocks {
    std::recursive_timed_mutex &a, &b;
    bool held = false;
    TwoLocks(VQSObject x, VQSObject y) : a(x->instance->privateMutex), b(y->instance->privateMutex) {}
    // 0, or 1897 when the time-out passed.
    TBStatus acquire(const LockDeadline &until) {
        std::recursive_timed_mutex *first = &a, *second = &b;
        for (;;) {
            if (!until.lock(*first)) return VQS_STATUS_LOCK_TIMEOUT;
            if (second->try_lock()) {
                held = true;
                return 0;
            }
            first->unlock();
            std::swap(first, second); // wait for the one that was taken
        }
    }
    ~TwoLocks() {
        if (!held) return;
        a.unlock();
        b.unlock();
    }
};

// A relationship operation whose locks were not to be had in time: registered as the
// failure of the wait (message 118 with 1897 as code) and answered with 1897.
TBStatus lock_timed_out(int32_t loc) {
    TB_CORE_CALL(loc, VQS_STATUS_LOCK_TIMEOUT);
    return VQS_STATUS_LOCK_TIMEOUT;
}

} // namespace

TBStatus VQS_VQSObject_LockForWrite(VQSObject object, int32_t timeout) {
    if (!object) {
        TB_CORE_INVALID(765);
        return -1;
    }
    if (object_flags(object) & VQS_OBJ_NO_LOCKING) return 0;
    ObjectLock *l = lock_record(object, 765);
    if (!l) return -1;
    long me = tb::platform::current_thread_id();
    std::unique_lock<std::mutex> lk(l->m);
    auto ready = [&] {
        if (l->writer != 0 && l->writer != me) return false;
        for (long r : l->readers)
            if (r != me) return false;
        return true;
    };
    if (!wait_for(l, lk, timeout, ready)) {
        lk.unlock();
        lock_trace(object, "unable to lock due to private/read mutex timeout");
        return VQS_STATUS_LOCK_TIMEOUT;
    }
    l->writer = me;
    ++l->writeRecursion;
    lk.unlock();
    lock_trace(object, "locked for writing");
    return 0;
}

TBStatus VQS_VQSObject_LockForRead(VQSObject object, int32_t timeout) {
    if (!object) {
        TB_CORE_INVALID(766);
        return -1;
    }
    if (object_flags(object) & VQS_OBJ_NO_LOCKING) return 0;
    ObjectLock *l = lock_record(object, 766);
    if (!l) return -1;
    long me = tb::platform::current_thread_id();
    std::unique_lock<std::mutex> lk(l->m);
    if (!wait_for(l, lk, timeout, [&] { return l->writer == 0 || l->writer == me; })) {
        lk.unlock();
        lock_trace(object, "failed to lock for reading due to private/write mutex timeout");
        return VQS_STATUS_LOCK_TIMEOUT;
    }
    try {
        l->readers.push_back(me);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(766);
        return -1;
    }
    lk.unlock();
    lock_trace(object, "locked for reading");
    return 0;
}

TBStatus VQS_VQSObject_ReleaseWriteLock(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(767);
        return -1;
    }
    if (object_flags(object) & VQS_OBJ_NO_LOCKING) return 0;
    ObjectLock *l = object->instance->lock.load(std::memory_order_acquire);
    if (!l) {
        TB_CORE_ERROR(32, 0, 767, 118, nullptr);
        return -1;
    }
    long me = tb::platform::current_thread_id();
    {
        std::lock_guard<std::mutex> lk(l->m);
        if (l->writer != me || l->writeRecursion <= 0) {
            TB_CORE_ERROR(8, 0, 767, 118, nullptr);
            return -1;
        }
        if (--l->writeRecursion == 0) l->writer = 0;
    }
    l->cv.notify_all();
    lock_trace(object, "released write lock");
    return 0;
}

TBStatus VQS_VQSObject_ReleaseReadLock(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(768);
        return -1;
    }
    if (object_flags(object) & VQS_OBJ_NO_LOCKING) return 0;
    ObjectLock *l = object->instance->lock.load(std::memory_order_acquire);
    if (!l) {
        TB_CORE_ERROR(32, 0, 768, 118, nullptr);
        return -1;
    }
    long me = tb::platform::current_thread_id();
    {
        std::lock_guard<std::mutex> lk(l->m);
        auto it = std::find(l->readers.begin(), l->readers.end(), me);
        if (it == l->readers.end()) {
            TB_CORE_ERROR(8, 0, 768, 118, nullptr);
            return -1;
        }
        *it = l->readers.back();
        l->readers.pop_back();
    }
    l->cv.notify_all();
    lock_trace(object, "released read lock");
    return 0;
}

bool locked_by_other_thread(VQSObject object) {
    ObjectLock *l = object->instance->lock.load(std::memory_order_acquire);
    if (!l) return false;
    long me = tb::platform::current_thread_id();
    std::lock_guard<std::mutex> lk(l->m);
    if (l->writer != 0 && l->writer != me) return true;
    return std::any_of(l->readers.begin(), l->readers.end(), [&](long r) { return r != me; });
}

void reset_lock(VQSObject object) {
    ObjectLock *l = object->instance->lock.load(std::memory_order_acquire);
    if (!l) return;
    {
        std::lock_guard<std::mutex> lk(l->m);
        l->writer = 0;
        l->writeRecursion = 0;
        l->readers.clear();
    }
    l->cv.notify_all();
}

void destroy_lock(VQSObject object) { delete object->instance->lock.exchange(nullptr); }

int32_t VQS_VQSObject_AddRelationship(VQSObject object, VQSObject other, int32_t flags) {
    if (!object || !other || flags != 0 || object == other) {
        TB_CORE_INVALID(6417);
        return -1;
    }
    VQSInstanceRecord *a = object->instance, *b = other->instance;
    TwoLocks both(object, other);
    if (both.acquire(LockDeadline()) != 0) return lock_timed_out(6417);
    BothGroups locked;
    GroupRef created;
    try {
        lock_both_groups(a, b, locked);
        // Room first, so that nothing below can fail half-way.
        a->relations.reserve_one();
        b->relations.reserve_one();
        RelationshipGroup *ga = locked.ga.get(), *gb = locked.gb.get();
        if (!ga && !gb) {
            created = GroupRef(new RelationshipGroup);
            created->holds.store(1); // this reference's
            created->members.reserve(16);
            created->members = {object, other};
            a->groupPlace = 0;
            b->groupPlace = 1;
            locked.l1 = std::unique_lock<std::recursive_mutex>(created->lock);
            created->live = live_of(object) + live_of(other);
            set_group(a, created.get());
            set_group(b, created.get());
        } else if (!ga || !gb) {
            RelationshipGroup *g = ga ? ga : gb;
            VQSObject joiner = ga ? other : object;
            joiner->instance->groupPlace = g->members.size();
            g->members.push_back(joiner);
            g->live += live_of(joiner);
            set_group(joiner->instance, g);
        } else if (ga != gb) {
            // The smaller group moves into the larger; on a tie the other's group moves
            // into the object's. The absorbed group is freed when its last hold goes
            // (ours, after both locks are left), not under a waiting thread's feet.
            RelationshipGroup *target = ga, *absorbed = gb;
            if (ga->members.size() < gb->members.size()) std::swap(target, absorbed);
            target->members.reserve(target->members.size() + absorbed->members.size());
            for (VQSObject m : absorbed->members) {
                m->instance->groupPlace = target->members.size();
                target->members.push_back(m);
                set_group(m->instance, target);
            }
            target->live += absorbed->live;
            absorbed->live = 0;
            absorbed->members.clear();
        }
        // Under the group's lock, so that a walk of the group never sees a half change.
        const size_t placeA = a->relations.size(), placeB = b->relations.size();
        a->relations.push_back(other, placeB);
        b->relations.push_back(object, placeA);
        return 0;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(6417);
        return -1;
    }
}

namespace {

// Walks the relationships from `start`, marking what it reaches; stops going deeper
// once the target is found (when `stopAtTarget`).
void walk(VQSObject start, VQSObject target, bool stopAtTarget, std::unordered_set<VQSObject> &seen,
          bool &found, std::vector<VQSObject> *order = nullptr) {
    std::vector<VQSObject> stack{start};
    while (!stack.empty()) {
        VQSObject o = stack.back();
        stack.pop_back();
        if (!seen.insert(o).second) continue;
        if (order) order->push_back(o);
        if (o == target) {
            found = true;
            if (stopAtTarget) return;
        }
        const auto &rel = o->instance->relations;
        for (auto it = rel.rbegin(); it != rel.rend(); ++it)
            if (!seen.count(*it)) stack.push_back(*it);
    }
}

// Takes `m` out of the group's members (group lock held) by its place: the last member
// takes that place. False when `m` is no member of it.
bool leave_group(RelationshipGroup &g, VQSObject m) {
    const size_t at = m->instance->groupPlace;
    if (at >= g.members.size() || g.members[at] != m) return false;
    VQSObject last = g.members.back();
    g.members[at] = last;
    last->instance->groupPlace = at;
    g.members.pop_back();
    return true;
}

} // namespace

int32_t VQS_VQSObject_RemoveRelationship(VQSObject object, VQSObject other) {
    if (!object || !other) {
        TB_CORE_INVALID(6418);
        return -1;
    }
    VQSInstanceRecord *a = object->instance, *b = other->instance;
    TwoLocks both(object, other);
    if (both.acquire(LockDeadline()) != 0) return lock_timed_out(6418);
    BothGroups locked;
    lock_both_groups(a, b, locked);
    if (a->relations.empty() || b->relations.empty()) {
        TB_CORE_INVALID(6418);
        return -1;
    }
    // A relationship stands in both partners' lists or in neither: the shorter list answers
    // (a page's wrapper relates to every child's), and its entry names the place of the
    // same relationship in the longer list, so that neither list is searched further.
    const bool shorter = a->relations.size() <= b->relations.size();
    VQSInstanceRecord *fewer = shorter ? a : b, *more = shorter ? b : a;
    const RelationList &list = fewer->relations;
    const VQSObject wanted = shorter ? other : object;
    const auto it = std::find(list.begin(), list.end(), wanted);
    if (it == list.end()) {
        TB_CORE_ERROR(8, -1, 6418, 118, nullptr);
        return -1;
    }
    const size_t fewerAt = static_cast<size_t>(it - list.begin());
    const size_t moreAt = list.partner_place(fewerAt);
    // Related objects share one group, now locked.
    RelationshipGroup *g = locked.ga.get();
    if (!g || g != locked.gb.get() || moreAt >= more->relations.size() ||
        more->relations.partner(moreAt) != (shorter ? object : other)) {
        TB_CORE_ERROR(8, -1, 6418, 118, nullptr);
        return -1;
    }
    try {
        // Each list's last entry takes the removed one's place and tells its partner's
        // entry (another relationship of the same pair among them) where it went.
        erase_relation(fewer, fewerAt);
        erase_relation(more, moreAt);
        if (a->relations.empty() && b->relations.empty()) {
            // The group is freed when the last hold goes (ours, after the lock is left).
            g->members.clear();
            g->live = 0;
            set_group(a, nullptr);
            set_group(b, nullptr);
        } else if (a->relations.empty() || b->relations.empty()) {
            VQSObject alone = a->relations.empty() ? object : other;
            if (!leave_group(*g, alone)) {
                TB_CORE_ERROR(8, -1, 6418, 118, nullptr);
                return -1;
            }
            g->live -= live_of(alone);
            set_group(alone->instance, nullptr);
        } else {
            std::unordered_set<VQSObject> seen;
            bool found = false;
            walk(other, object, true, seen, found);
            if (found) return 0;
            // Disconnected: the part reached from `other` becomes a group of its own. Its
            // members (reached through relationships, so all of the group) leave by their
            // places: a split costs the part that leaves, not the whole group.
            seen.clear();
            std::vector<VQSObject> leaving;
            walk(other, nullptr, false, seen, found, &leaving);
            // The new group is complete before any member points at it. While the
            // members move to it, it is marked arriving: another thread that finds it
            // through a moved member waits before merging, splitting or ending it. (It
            // is not locked here: under G's lock that would invert the address order.)
            GroupRef part(new RelationshipGroup);
            part->holds.store(1);
            part->members = leaving;
            int32_t moved = 0;
            for (VQSObject m : leaving) {
                if (!leave_group(*g, m)) {
                    TB_CORE_ERROR(8, -1, 6418, 118, nullptr);
                    return -1;
                }
                moved += live_of(m);
            }
            part->live = moved;
            part->arriving.store(true);
            for (size_t i = 0; i < leaving.size(); ++i) {
                leaving[i]->instance->groupPlace = i;
                set_group(leaving[i]->instance, part.get());
            }
            part->arriving.store(false);
            g->live -= moved;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(6418);
        return -1;
    }
    return 0;
}

int32_t VQS_VQSObject_ListRelationships(VQSObject object, VQSObject **out, int32_t *count) {
    if (!object || !out || !count) {
        TB_CORE_INVALID(6419);
        return -1;
    }
    *out = nullptr;
    *count = -1;
    std::recursive_timed_mutex &m = object->instance->privateMutex;
    if (!LockDeadline().lock(m)) return lock_timed_out(6419);
    std::lock_guard<std::recursive_timed_mutex> g(m, std::adopt_lock);
    const auto &rel = object->instance->relations;
    auto *list = static_cast<VQSObject *>(std::calloc(rel.empty() ? 1 : rel.size(), sizeof(VQSObject)));
    if (!list) {
        TB_CORE_NO_MEMORY(6419);
        return -1;
    }
    int32_t n = 0;
    for (VQSObject r : rel) {
        if ((object_flags(r) & VQS_OBJ_COUNTED) && VQSObject_AddRef(r) != 0) {
            VQSObject_ReleaseRefList(list, n);
            TB_CORE_CALL(6419, -1);
            return -1;
        }
        list[n++] = r;
    }
    *out = list;
    *count = n;
    return 0;
}

GroupRef &GroupRef::operator=(GroupRef &&o) noexcept {
    if (this != &o) {
        drop_hold(g_);
        g_ = o.g_;
        o.g_ = nullptr;
    }
    return *this;
}

GroupRef::~GroupRef() { drop_hold(g_); }

GroupRef pin_group(VQSInstanceRecord *inst) {
    // No group: nothing to hold, and no stripe needed to read it (the stripe only keeps a
    // group from being freed between the load of its pointer and the hold).
    if (!inst->group.load(std::memory_order_acquire)) return GroupRef(nullptr);
    std::lock_guard<std::mutex> s(group_stripe(inst));
    RelationshipGroup *g = inst->group.load(std::memory_order_acquire);
    if (g) g->holds.fetch_add(1, std::memory_order_relaxed);
    return GroupRef(g);
}

void set_group(VQSInstanceRecord *inst, RelationshipGroup *g) {
    if (g) g->holds.fetch_add(1, std::memory_order_relaxed);
    // From none, under the member's private mutex (no other thread changes a pointer from
    // none meanwhile): no old group to let go of, and a reader that loads the new pointer
    // finds it already held for the member, so the stripe keeps nothing from being freed.
    if (g && !inst->group.load(std::memory_order_acquire)) {
        inst->group.store(g, std::memory_order_release);
        return;
    }
    RelationshipGroup *old;
    {
        std::lock_guard<std::mutex> s(group_stripe(inst));
        old = inst->group.exchange(g, std::memory_order_acq_rel);
    }
    // Whoever changes a pointer holds the old group too, so this is never its last hold.
    if (old) old->holds.fetch_sub(1, std::memory_order_acq_rel);
}

void leave_groups(const std::vector<VQSObject> &members) {
    if (members.size() <= kGroupStripes) {
        for (VQSObject m : members) set_group(m->instance, nullptr);
        return;
    }
    // Many members: their pointers go to none without their stripes (the caller holds the
    // old groups, so no member hold given back here is a group's last), then every stripe
    // is taken and left once, one at a time. A reader that loaded an old pointer under its
    // stripe before the change has taken its hold by the time this thread passes that
    // stripe, so the group it holds outlives the caller's hold; one that takes the stripe
    // after it finds none. Until the caller's hold goes, no group is freed either way.
    for (size_t i = 0; i < members.size(); ++i) {
        read_members_ahead<kShortStepNear, kShortStepFar>(members, i);
        if (RelationshipGroup *old = members[i]->instance->group.exchange(nullptr, std::memory_order_acq_rel))
            old->holds.fetch_sub(1, std::memory_order_acq_rel);
    }
    std::mutex *stripes = group_stripes();
    for (size_t i = 0; i < kGroupStripes; ++i) std::lock_guard<std::mutex> pass(stripes[i]);
}

int32_t default_lock_timeout() {
    int32_t ms = ZU_DEFAULT_LOCK_TIMEOUT;
    ZUGetDefaultLockTimeout(&ms);
    return ms;
}

TBStatus remove_all_relationships(VQSObject object) {
    for (;;) {
        VQSObject partner;
        {
            std::lock_guard<std::recursive_timed_mutex> g(object->instance->privateMutex);
            if (object->instance->relations.empty()) return 0;
            partner = object->instance->relations.back();
        }
        int32_t st = VQS_VQSObject_RemoveRelationship(object, partner);
        if (st != 0) return static_cast<TBStatus>(st);
    }
}

} // namespace tb::core
