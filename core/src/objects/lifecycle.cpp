// Objects: allocation, reference counts, cloning, pooling and deletion.
#define TB_SOURCE "src/vqx/VQSObject"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "capiruntime/frame/seam.h"
#include "core_report.h"
#include "objects/data_areas.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "tamberly/debuglog.h"

namespace tb::core {

namespace {

struct StaticArgsNode {
    StaticArgsNode *next;
    VQSObject args;
};

struct Constructor {
    ConstructorCallback callback;
    int32_t kind;
};

struct LifecycleState {
    std::mutex staticArgsMutex;
    std::atomic<StaticArgsNode *> tokens{nullptr};
    std::recursive_mutex constructorMutex; // held while a constructor callback runs
    std::unordered_map<std::u16string, Constructor> constructors;
};

LifecycleState &state() {
    static LifecycleState *s = new LifecycleState;
    return *s;
}

// Every live object of the running start, in lists by address (a lock each, so that threads
// making and ending objects seldom meet), and the objects that earlier starts ended while a
// program still held them. The ended ones keep their memory for the life of the process:
// their addresses are never handed out again, so the set tells them apart exactly.
struct LiveList {
    std::mutex lock;
    VQSObject first = nullptr;
};
constexpr size_t kLiveLists = 64;
struct LiveObjects {
    LiveList lists[kLiveLists];
    std::shared_mutex endedLock;
    std::unordered_set<VQSObject> ended;
    std::atomic<bool> anyEnded{false};
};
LiveObjects &live() {
    static LiveObjects *l = new LiveObjects; // never destroyed: calls may come at exit
    return *l;
}
LiveList &live_list(VQSObject object) {
    return live().lists[(reinterpret_cast<uintptr_t>(object) >> 4) % kLiveLists];
}
void track_live(VQSObject object) {
    // An ended object's memory is never freed by the system; should a caller have freed it
    // after all, its address now names this new object, which is no longer ended.
    LiveObjects &all = live();
    if (all.anyEnded.load(std::memory_order_acquire) && object_of_earlier_start(object)) {
        std::unique_lock<std::shared_mutex> g(all.endedLock);
        all.ended.erase(object);
    }
    LiveList &l = live_list(object);
    std::lock_guard<std::mutex> g(l.lock);
    VQSInstanceRecord *inst = object->instance;
    inst->liveNext = l.first;
    if (l.first) l.first->instance->livePrev = object;
    l.first = object;
}
// An object never tracked (one whose making failed) is on no list and is left as it is.
void untrack_live(VQSObject object) {
    LiveList &l = live_list(object);
    std::lock_guard<std::mutex> g(l.lock);
    VQSInstanceRecord *inst = object->instance;
    if (inst->livePrev) inst->livePrev->instance->liveNext = inst->liveNext;
    else if (l.first == object) l.first = inst->liveNext;
    else return;
    if (inst->liveNext) inst->liveNext->instance->livePrev = inst->livePrev;
    inst->livePrev = inst->liveNext = nullptr;
}

// Size of the header plus the per-level words.
size_t header_size(int32_t levels) {
    return sizeof(VQSObjectHeader) + sizeof(uintptr_t) * static_cast<size_t>(levels);
}

// Where the instance record lies in an object's block: after the header, the level words,
// the extra size and the data tokens' room, aligned. One block holds both, so making an
// object allocates once and ending it frees once.
size_t instance_offset(size_t objectSize) {
    constexpr size_t a = alignof(VQSInstanceRecord);
    return (objectSize + a - 1) / a * a;
}

// An object that ended with the shutdown of an earlier start (a program kept it across
// ShutdownVQS): refused naming the function, without reading the object.
bool refused_as_ended(VQSObject object, const char *function, int32_t loc) {
    if (!object_of_earlier_start(object)) return false;
    char text[192];
    std::snprintf(text, sizeof text, "%s: the object (its first argument) %s", function, tb::frame::kEarlierStartText);
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, text);
    return true;
}

void free_object_memory(VQSObject object) {
    VQSInstanceRecord *inst = object->instance;
    if (inst) {
        untrack_live(object);
        if (object->vepv && object->vepv != inst->cls->vepv) free_vepv(object->vepv);
        delete inst->lock.load();
        inst->~VQSInstanceRecord();
    }
    std::free(object);
}

// Takes the object off its class's pool chain, if it is on one (class mutex held).
void unchain_pooled(VQSObject object) {
    ClassRecord *cls = object->instance->cls;
    for (PoolNode *n = cls->pool; n; n = n->next) {
        VQSObject *link = &n->first;
        while (*link) {
            if (*link == object) {
                *link = object->instance->pool.next;
                cls->pooledObjects.fetch_sub(1, std::memory_order_relaxed);
                return;
            }
            link = &(*link)->instance->pool.next;
        }
    }
}

VQSObject allocate_new(ClassRecord *cls, int16_t mode, int32_t extraSize, uintptr_t token,
                       AMArgsMap *args) {
    if (build_vepv(cls) != 0) {
        TB_CORE_CALL(4193, -1);
        return nullptr;
    }
    // Every class of the hierarchy now has objects: none may take class listeners. A class
    // marked once stays marked, so only the first allocation takes its lock (the mark is
    // set under the lock under which a class listener is added, so no addition slips in).
    // The hierarchy is fixed once the method-table set is built, and its listener bits are
    // known only after every class of it was marked: a class whose bits are known needs no
    // walk over its hierarchy's marks.
    if (!cls->hierarchyBitsKnown.load(std::memory_order_acquire)) {
        for (ClassRecord *c : cls->hierarchy) {
            if (c->flags.load(std::memory_order_acquire) & VQS_CLASS_HAS_OBJECTS) continue;
            std::lock_guard<std::recursive_timed_mutex> g(c->mutex);
            c->flags.fetch_or(VQS_CLASS_HAS_OBJECTS);
        }
        int32_t bits = 0;
        for (ClassRecord *c : cls->hierarchy) bits |= c->listeners.bits.load(std::memory_order_acquire);
        cls->hierarchyBits.store(bits, std::memory_order_relaxed);
        // Which levels listen to each event, so that an event walks only their lists. Two
        // first allocations at once store the same values.
        if (cls->levels_fit_word()) {
            for (size_t e = 0; e < kEventCount; ++e) {
                uint64_t levels = 0;
                for (size_t i = 0; i < cls->hierarchy.size(); ++i)
                    if (cls->hierarchy[i]->listeners.bits.load(std::memory_order_acquire) & kEventBits[e].cls)
                        levels |= uint64_t{1} << i;
                cls->listeningLevels[e].store(levels, std::memory_order_relaxed);
            }
        }
        cls->hierarchyBitsKnown.store(true, std::memory_order_release);
    }
    int32_t levels = cls->vepv->levelCount;
    size_t size = header_size(levels) + token_area_start(extraSize) + static_cast<size_t>(cls->tokenTotal);
    const size_t instAt = instance_offset(size);
    auto object = static_cast<VQSObject>(std::calloc(1, instAt + sizeof(VQSInstanceRecord)));
    if (!object) {
        TB_CORE_NO_MEMORY(4193);
        return nullptr;
    }
    auto *inst = new (reinterpret_cast<char *>(object) + instAt) VQSInstanceRecord;
    object->instance = inst;
    inst->cls = cls;
    inst->extraSize = extraSize;
    inst->pool.token = token;
    if (mode == 0) {
        object->vepv = cls->vepv;
    } else if (!(object->vepv = copy_vepv(cls->vepv))) {
        free_object_memory(object);
        TB_CORE_NO_MEMORY(715);
        return nullptr;
    }
    int32_t mask = 0x4327 | (!args && mode == 0 ? VQS_CLASS_POOLED : 0);
    object->flags = static_cast<uint16_t>(cls->flags.load() & mask);
    if (object->flags & VQS_OBJ_REF_TRACE)
        ActualOnDebugStringf("%s %#08lX created", narrow_class_name(object).c_str(),
                             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)));
    track_live(object);
    return object;
}

} // namespace

VQSObject VQSObject_AllocateObjectByTokenImpl(ClassRecord *cls, int16_t mode, int32_t extraSize,
                                              uintptr_t token, AMArgsMap *args) {
    if (!cls || (mode != 0 && mode != -1) || extraSize < 0) {
        TB_CORE_INVALID(4193);
        return nullptr;
    }
    VQSObject object = nullptr;
    // The count is read without the lock: an object pooled by another thread at this
    // moment is missed as it would be had this allocation locked first.
    if ((cls->flags.load() & VQS_CLASS_POOLED) && !args && mode == 0 &&
        cls->pooledObjects.load(std::memory_order_acquire) > 0) {
        std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
        // Only an object made with the same extra room serves: a larger request would write
        // past a smaller object's end, and the class's data would not lie where the caller
        // finds it in objects of its size.
        for (PoolNode *n = cls->pool; n; n = n->next) {
            if (n->token == token && n->first && n->first->instance->extraSize == extraSize) {
                object = n->first;
                VQSObject next = object->instance->pool.next;
                n->first = next;
                object->instance->pool.next = nullptr;
                // The object that now heads the chain is read ahead while the caller uses
                // this one. An object waits in its pool from one form's end to the next
                // form's making, so its block has left the caches by then, and the next
                // allocation from the chain reads the header and then the instance record,
                // one miss after the other (the record is found through the header). The
                // objects of one class and extra size share one layout: the record lies at
                // this object's offset in the next one too (a hint at a wrong place would
                // only read memory).
                if (next) {
                    const auto *at = reinterpret_cast<const char *>(next);
                    const auto offset = reinterpret_cast<const char *>(object->instance) -
                                        reinterpret_cast<const char *>(object);
                    __builtin_prefetch(at);
                    __builtin_prefetch(at + offset);
                    __builtin_prefetch(at + offset + 64);
                }
                cls->pooledObjects.fetch_sub(1, std::memory_order_relaxed);
                object_flags_clear(object, VQS_OBJ_POOLED);
                break;
            }
        }
    }
    bool reused = object != nullptr;
    if (!object && !(object = allocate_new(cls, mode, extraSize, token, args))) return nullptr;
    int32_t st = run_event(object, reused ? Event::Activate : Event::Startup, token, args);
    if (st != 0) {
        TB_CORE_CALL(4193, st);
        // A new object whose start-up failed never became visible: free it as it is.
        if (!reused) free_object_memory(object);
        else VQSObject_DeleteObject(object);
        return nullptr;
    }
    st = run_event(object, Event::InScope, token, args);
    if (st != 0) {
        TB_CORE_CALL(4193, st);
        VQSObject_DeleteObject(object);
        return nullptr;
    }
    if (args) AM_Destroy(args);
    return object;
}

VQSObject VQSObject_AllocateObjectWithArgsImpl(const char16_t *name, uint32_t version, int16_t mode,
                                               int32_t extraSize, AMArgsMap *args) {
    if (!name) {
        TB_CORE_INVALID(4192);
        return nullptr;
    }
    std::u16string_view n(name);
    size_t colon = n.find(u':');
    if (colon != std::u16string_view::npos) {
        std::u16string prefix(n.substr(0, colon));
        std::string narrowPrefix = tb::platform::utf16_to_utf8(prefix);
        std::lock_guard<std::recursive_mutex> g(state().constructorMutex);
        auto it = state().constructors.find(prefix);
        if (it == state().constructors.end()) {
            TB_CORE_ERROR(8, 0, 4197, kStatusNoEntry, narrowPrefix.c_str());
            return nullptr;
        }
        VQSObject out = nullptr;
        TBStatus st;
        if (it->second.kind == -1) {
            std::string narrowName = tb::platform::utf16_to_utf8(n);
            st = it->second.callback(narrowName.c_str(), version, mode, extraSize, &out);
        } else {
            st = it->second.callback(name, version, mode, extraSize, &out);
        }
        if (st != 0) {
            TB_CORE_ERROR(32, st, 4197, 118, narrowPrefix.c_str());
            return nullptr;
        }
        return out;
    }
    ClassRecord *cls = nullptr;
    if (version == 0) VQSObject_FindClass(name, 0, &cls, 1); // the highest version
    else VQSObject_GetClassTokenImpl(name, version, &cls);
    if (!cls || !cls->registered.load()) {
        TB_CORE_ERROR(8, 0, 4197, 713, tb::platform::utf16_to_utf8(n).c_str());
        return nullptr;
    }
    return VQSObject_AllocateObjectByTokenImpl(cls, mode, extraSize, 0, args);
}

VQSObject VQSObject_AllocateObjectImpl(const char16_t *name, uint32_t version, int16_t mode,
                                       int32_t extraSize) {
    if (!name) {
        TB_CORE_INVALID(4197);
        return nullptr;
    }
    return VQSObject_AllocateObjectWithArgsImpl(name, version, mode, extraSize, nullptr);
}

TBStatus VQSObject_RegisterConstructorCallbackW(const char16_t *prefix, ConstructorCallback callback) {
    if (!prefix || !callback) {
        TB_CORE_INVALID(847);
        return -1;
    }
    try {
        std::lock_guard<std::recursive_mutex> g(state().constructorMutex);
        state().constructors[prefix] = Constructor{callback, 0};
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(847);
        return -1;
    }
    return 0;
}

TBStatus VQSObject_RegisterConstructorCallback(const char *prefix, ConstructorCallback callback) {
    if (!prefix || !callback) {
        TB_CORE_INVALID(847);
        return -1;
    }
    try {
        std::u16string wide = tb::platform::utf8_to_utf16(prefix);
        std::lock_guard<std::recursive_mutex> g(state().constructorMutex);
        state().constructors[wide] = Constructor{callback, -1};
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(847);
        return -1;
    }
    return 0;
}

TBStatus VQSObject_GetStaticArgsTokenImpl(VQSObject args, uintptr_t *out) {
    if (!out) {
        TB_CORE_INVALID(4187);
        return -1;
    }
    *out = 0;
    std::lock_guard<std::mutex> g(state().staticArgsMutex);
    for (StaticArgsNode *n = state().tokens.load(); n; n = n->next) {
        bool match = !n->args && !args;
        if (n->args && args) {
            int32_t eq = -1;
            match = VQSObject_Equals(n->args, args, &eq) == 0 && eq == 0;
        }
        if (match) {
            *out = reinterpret_cast<uintptr_t>(n);
            return 0;
        }
    }
    auto *node = new (std::nothrow) StaticArgsNode{state().tokens.load(), args};
    if (!node) {
        TB_CORE_NO_MEMORY(4187);
        return -1;
    }
    if (args && VQSObject_AddRef(args) != 0) {
        delete node;
        TB_CORE_CALL(4187, -1);
        return -1;
    }
    state().tokens.store(node);
    *out = reinterpret_cast<uintptr_t>(node);
    return 0;
}

TBStatus VQSObject_GetStaticArgsByTokenImpl(uintptr_t token, VQSObject *out) {
    if (!token || !out) {
        TB_CORE_INVALID(4188);
        return -1;
    }
    *out = reinterpret_cast<StaticArgsNode *>(token)->args;
    if (*out && VQSObject_AddRef(*out) != 0) {
        *out = nullptr;
        TB_CORE_CALL(4188, -1);
        return -1;
    }
    return 0;
}

namespace {
// Adds one reference. With `onlyIfLive`, an object outside a relationship group whose
// count already reached 0 (its deletion has begun) gets none and the answer is 1; a
// group member stays alive while its group has a live member, so it always gets one.
TBStatus add_ref(VQSObject object, bool onlyIfLive) {
    VQSInstanceRecord *inst = object->instance;
    uint16_t f = object_flags(object);
    // The common case first (counted already, no trace, in no group): the steps below for
    // it, without the rest of the function around them.
    if ((f & (VQS_OBJ_COUNTED | VQS_OBJ_REF_TRACE)) == VQS_OBJ_COUNTED &&
        !inst->group.load(std::memory_order_acquire)) [[likely]] {
        if (!onlyIfLive) {
            inst->refCount.fetch_add(1);
            return 0;
        }
        int32_t seen = inst->refCount.load();
        do {
            if (seen <= 0) return 1;
        } while (!inst->refCount.compare_exchange_weak(seen, seen + 1));
        return 0;
    }
    if (!(f & VQS_OBJ_COUNTED)) {
        if (f & VQS_OBJ_NO_LOCKING) {
            object_flags_set(object, VQS_OBJ_COUNTED);
        } else {
            std::lock_guard<std::recursive_timed_mutex> g(inst->privateMutex);
            object_flags_set(object, VQS_OBJ_COUNTED);
        }
    }
    int32_t count;
    for (;;) {
        if (!inst->group.load(std::memory_order_acquire)) {
            if (!onlyIfLive) {
                count = inst->refCount.fetch_add(1) + 1;
                break;
            }
            int32_t seen = inst->refCount.load();
            do {
                if (seen <= 0) return 1;
            } while (!inst->refCount.compare_exchange_weak(seen, seen + 1));
            count = seen + 1;
            break;
        }
        // A member already live stays live: only a count's change from or to 0 moves its
        // group's live count, and only such a change is made under the group's lock (a
        // change from 0 there, one to 0 in ReleaseRef), so a count above 0 goes up without
        // it. A count that reached 0 meanwhile fails the exchange and takes the lock.
        if (int32_t seen = inst->refCount.load(std::memory_order_relaxed);
            seen > 0 && inst->refCount.compare_exchange_strong(seen, seen + 1)) {
            count = seen + 1;
            break;
        }
        // The hold keeps the group alive while this thread waits on its lock, even if a
        // merge absorbs it meanwhile; the pointer is read again under the lock.
        GroupRef g = pin_group(inst);
        if (!g) continue;
        std::lock_guard<std::recursive_mutex> lk(g->lock);
        if (inst->group.load(std::memory_order_acquire) != g.get()) continue; // moved meanwhile
        count = inst->refCount.fetch_add(1) + 1;
        if (count == 1) ++g->live;
        break;
    }
    if (f & VQS_OBJ_REF_TRACE) {
        unsigned long addr = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object));
        if (count == 1)
            ActualOnDebugStringf("%s %#08lX created", narrow_class_name(object).c_str(), addr);
        else
            ActualOnDebugStringf("%s %#08lX incremented to %d", narrow_class_name(object).c_str(), addr,
                                 count);
    }
    return 0;
}
} // namespace

TBStatus VQS_VQSObject_AddRef(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(758);
        return -1;
    }
    if (refused_as_ended(object, "VQSObject_AddRef", 758)) return -1;
    return add_ref(object, false);
}

bool add_ref_if_live(VQSObject object) { return object && add_ref(object, true) == 0; }

int32_t VQSObject_OwnCountsAndRelatingImpl(VQSObject object) { return own_counts_and_relating(object) ? 1 : 0; }

namespace {

// Takes every member out of a group whose last live member went (group lock held): the
// relationships among them are dropped so that no deletion leaves a partner pointing
// at a freed object, and each member loses the group. The caller deletes the members
// once the lock is left; the group goes with its last hold.
std::vector<VQSObject> detach_group(RelationshipGroup *g) {
    std::vector<VQSObject> members;
    members.swap(g->members);
    for (size_t i = 0; i < members.size(); ++i) {
        read_members_ahead<kShortStepNear, kShortStepFar>(members, i);
        VQSInstanceRecord *inst = members[i]->instance;
        inst->relations.clear();
        inst->relations.shrink_to_fit();
    }
    leave_groups(members);
    return members;
}

} // namespace

namespace {
// The end of a release outside a group that left the count at `count`: the object is
// deleted at 0, and a count below 0 is reported with the class name the caller read before
// the decrement (empty for an untraced object).
[[gnu::noinline]] TBStatus release_reached(VQSObject object, int32_t count, const char *name = "") {
    if (count < 0)
        ActualOnDebugStringf(
            "INTERNAL ERROR: The object (%#08lX) of class \"%s\" had its reference count decremented to %d",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)), name, count);
    if (count != 0) return 0;
    TBStatus st = VQSObject_DeleteObject(object);
    if (st != 0) {
        TB_CORE_CALL(759, st);
        return -1;
    }
    return 0;
}
TBStatus release_ref(VQSObject object, uint16_t f);
} // namespace

TBStatus VQS_VQSObject_ReleaseRef(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(759);
        return -1;
    }
    if (refused_as_ended(object, "VQSObject_ReleaseRef", 759)) return -1;
    uint16_t f = object_flags(object);
    if (!(f & VQS_OBJ_COUNTED)) return 0;
    // The common case first (no trace, in no group): one decrement, and the object's end
    // when it was the last reference.
    VQSInstanceRecord *inst = object->instance;
    if (!(f & VQS_OBJ_REF_TRACE) && !inst->group.load(std::memory_order_acquire)) [[likely]] {
        const int32_t count = inst->refCount.fetch_sub(1) - 1;
        return count > 0 ? 0 : release_reached(object, count);
    }
    return release_ref(object, f);
}

namespace {
// A release of a traced object or of a group's member (and of one whose group went
// meanwhile): the whole of it.
TBStatus release_ref(VQSObject object, uint16_t f) {
    VQSInstanceRecord *inst = object->instance;
    // What the trace lines need is read before the decrement: once another holder may
    // end the object, it is not touched again.
    std::string name = (f & VQS_OBJ_REF_TRACE) ? narrow_class_name(object) : std::string();
    unsigned long addr = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object));
    int32_t count;
    for (;;) {
        if (!inst->group.load(std::memory_order_acquire)) {
            count = inst->refCount.fetch_sub(1) - 1;
            break;
        }
        // A count above 1 goes down without the group's lock: the member stays live, so
        // neither the group's live count nor its end is concerned (see add_ref).
        if (int32_t seen = inst->refCount.load(std::memory_order_relaxed);
            seen > 1 && inst->refCount.compare_exchange_strong(seen, seen - 1)) {
            count = seen - 1;
            break;
        }
        std::vector<VQSObject> dead;
        {
            GroupRef g = pin_group(inst);
            if (!g) continue;
            std::lock_guard<std::recursive_mutex> lk(g->lock);
            if (inst->group.load(std::memory_order_acquire) != g.get()) continue;
            if (g->arriving.load()) { // a split is still filling it: it may not end yet
                std::this_thread::yield();
                continue;
            }
            count = inst->refCount.fetch_sub(1) - 1;
            if (f & VQS_OBJ_REF_TRACE)
                ActualOnDebugStringf("%s %#08lX decremented to %d", name.c_str(), addr, count);
            if (count < 0)
                ActualOnDebugStringf(
                    "INTERNAL ERROR: The object (%#08lX) of class \"%s\" had its reference count decremented to %d",
                    addr, name.empty() ? narrow_class_name(object).c_str() : name.c_str(), count);
            if (count != 0 || --g->live != 0) return 0;
            dead = detach_group(g.get());
        }
        // Every member of the group ends; a failure does not stop the others.
        TBStatus result = 0;
        for (size_t i = 0; i < dead.size(); ++i) {
            // Each member is deleted here in turn, and so stays allocated until reached.
            read_members_ahead<kLongStepNear, kLongStepFar>(dead, i);
            TBStatus st = VQSObject_DeleteObject(dead[i]);
            if (st != 0 && result == 0) {
                TB_CORE_CALL(759, st);
                result = -1;
            }
        }
        return result;
    }
    if (f & VQS_OBJ_REF_TRACE) ActualOnDebugStringf("%s %#08lX decremented to %d", name.c_str(), addr, count);
    return release_reached(object, count, name.c_str());
}
} // namespace

int32_t VQS_VQSObject_GetRefCount(VQSObject object, int32_t *count) {
    if (!object || !count) {
        TB_CORE_INVALID(839);
        return -1;
    }
    if (refused_as_ended(object, "VQSObject_GetRefCount", 839)) return -1;
    uint16_t f = object_flags(object);
    if (!(f & VQS_OBJ_COUNTED)) {
        *count = -1;
        return 0;
    }
    if (f & VQS_OBJ_NO_LOCKING) {
        *count = object->instance->refCount.load();
    } else {
        std::lock_guard<std::recursive_timed_mutex> g(object->instance->privateMutex);
        *count = object->instance->refCount.load();
    }
    return 0;
}

int32_t VQS_VQSObject_Equals(VQSObject object, VQSObject other, int32_t *result) {
    if (!object || !result) {
        TB_CORE_INVALID(843);
        return -1;
    }
    *result = object == other ? 0 : -1;
    return 0;
}

TBStatus VQSObject_Clone(VQSObject object, VQSObject *out) {
    if (!object || !out) {
        TB_CORE_INVALID(693);
        return -1;
    }
    *out = nullptr;
    EPV *root = object->vepv->levels[0];
    auto clone = root ? reinterpret_cast<VQSCloneProc>(root->slots[VQS_ROOT_CLONE]) : nullptr;
    if (!clone) {
        TB_CORE_ERROR(8, 0, 693, 694, nullptr);
        return -1;
    }
    TBStatus st = clone(object, out);
    if (st != 0) {
        TB_CORE_CALL(693, st);
        return st;
    }
    return 0;
}

TBStatus VQSObject_DeleteObject(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(552);
        return -1;
    }
    if (refused_as_ended(object, "VQSObject_DeleteObject", 552)) return -1;
    VQSInstanceRecord *inst = object->instance;
    ClassRecord *cls = inst->cls;
    if (locked_by_other_thread(object)) {
        TB_CORE_ERROR(8, 0, 552, 118, nullptr);
        return -1;
    }
    uint16_t f = object_flags(object);
    uintptr_t token = inst->pool.token;
    if (!(f & VQS_OBJ_POOLED)) {
        int32_t st = run_event(object, Event::OutOfScope, token, nullptr);
        if (st != 0) {
            TB_CORE_CALL(552, st);
            return -1;
        }
    }
    // Partners are told before the object goes into the pool or ends, so none keeps
    // pointing at it. An object with a partner is always in a group: a relationship puts
    // both objects in one before either lists the other, and a removal takes an object out
    // of its group only once it has no partner left (a group's end empties every member's
    // list before it points them at none). So an object outside any group has no partner to
    // tell, and its private mutex is not taken to find that out: most objects that end (a
    // released tree's wrappers and nodes, whose group has already ended) are such.
    if (inst->group.load(std::memory_order_acquire)) {
        TBStatus st = remove_all_relationships(object);
        if (st != 0) {
            TB_CORE_CALL(552, st);
            return -1;
        }
    }
    // An object with its own method tables (procedures installed on it) is deleted, not
    // pooled: a later allocation of the class must get the class's methods. A class's pool
    // keeps at most kPooledObjectsMost objects: the objects of many forms that end at once
    // (a node of each kept past its form's end, then let go) are freed beyond it, as a purge
    // frees them, rather than kept for the process's life.
    if ((f & VQS_OBJ_POOLABLE) && !(f & VQS_OBJ_POOLED) && object->vepv == cls->vepv &&
        cls->pooledObjects.load(std::memory_order_relaxed) < kPooledObjectsMost) {
        int32_t ps = run_event(object, Event::Passivate, token, nullptr);
        if (ps != 0) {
            TB_CORE_CALL(552, ps);
            return -1;
        }
        // The use has ended: its own listeners go with it. A later use of the object from
        // the pool hears only what it registers itself, and nothing an earlier use left
        // runs at that use's activation, end or the object's deletion.
        if (inst->listeners.bits.load(std::memory_order_acquire)) drop_own_listeners(object);
        std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
        PoolNode *node = cls->pool;
        while (node && node->token != token) node = node->next;
        if (!node) {
            if (!(node = new (std::nothrow) PoolNode{cls->pool, token, nullptr})) {
                TB_CORE_NO_MEMORY(552);
                return -1;
            }
            cls->pool = node;
        }
        inst->pool.next = node->first;
        node->first = object;
        cls->pooledObjects.fetch_add(1, std::memory_order_release);
        object_flags_set(object, VQS_OBJ_POOLED);
        return 0;
    }
    if (f & VQS_OBJ_POOLED) {
        std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
        unchain_pooled(object);
    }
    if (f & VQS_OBJ_REF_TRACE) {
        unsigned long addr = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object));
        int32_t count = inst->refCount.load();
        if (count != 0)
            ActualOnDebugStringf("%s %#08lX deleted with reference count %d", narrow_class_name(object).c_str(),
                                 addr, count);
        else
            ActualOnDebugStringf("%s %#08lX deleted", narrow_class_name(object).c_str(), addr);
    }
    int32_t ds = run_event(object, Event::Delete, 0, nullptr);
    if (ds != 0) {
        TB_CORE_CALL(552, ds);
        return -1;
    }
    if (clear_data_entries(object, false) != 0) {
        TB_CORE_CALL(552, -1);
        return -1;
    }
    free_object_memory(object);
    return 0;
}

TBStatus VQSObject_ReleaseRefList(VQSObject *objects, int32_t count) {
    if (!objects) return 0;
    for (int32_t i = 0; i < count; ++i) {
        if (objects[i] && (object_flags(objects[i]) & VQS_OBJ_COUNTED)) {
            TBStatus st = VQSObject_ReleaseRef(objects[i]);
            if (st != 0) {
                TB_CORE_CALL(769, st);
                return st;
            }
        }
    }
    std::free(objects);
    return 0;
}

TBStatus VQSObject_PurgeCache() {
    TBStatus result = 0;
    for (ClassRecord *cls : all_classes()) {
        std::vector<VQSObject> pooled;
        {
            std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
            for (PoolNode *n = cls->pool; n; n = n->next) {
                for (VQSObject o = n->first; o; o = o->instance->pool.next) pooled.push_back(o);
                n->first = nullptr;
            }
            cls->pooledObjects.store(0, std::memory_order_relaxed);
        }
        for (VQSObject o : pooled) {
            o->instance->pool.next = nullptr;
            TBStatus st = VQSObject_DeleteObject(o);
            if (st != 0 && result == 0) {
                TB_CORE_CALL(4199, st);
                result = st;
            }
        }
    }
    return result;
}

int32_t VQS_VQSObject_Passivate(VQSObject object, uintptr_t) {
    if (!object) {
        TB_CORE_INVALID(4200);
        return -1;
    }
    if (clear_data_entries(object, true) != 0) {
        TB_CORE_CALL(4200, -1);
        return -1;
    }
    object->instance->refCount.store(1);
    reset_lock(object);
    return 0;
}

void end_live_objects() {
    LiveObjects &l = live();
    std::unique_lock<std::shared_mutex> g(l.endedLock);
    for (LiveList &list : l.lists) {
        std::lock_guard<std::mutex> h(list.lock);
        for (VQSObject o = list.first; o;) {
            VQSObject next = o->instance->liveNext;
            o->instance->livePrev = o->instance->liveNext = nullptr;
            try {
                l.ended.insert(o);
            } catch (const std::bad_alloc &) {
                // Without room to remember it the object stays as it is: a later call may
                // still reach it, as before.
            }
            o = next;
        }
        list.first = nullptr;
    }
    l.anyEnded.store(!l.ended.empty(), std::memory_order_release);
}

const std::atomic<bool> *objects_ended_flag() { return &live().anyEnded; }

int16_t object_of_earlier_start(VQSObject object) {
    LiveObjects &l = live();
    if (!object || !l.anyEnded.load(std::memory_order_acquire)) return 0;
    std::shared_lock<std::shared_mutex> g(l.endedLock);
    return l.ended.count(object) ? 1 : 0;
}

void shutdown_objects() {
    LifecycleState &s = state();
    std::lock_guard<std::mutex> g(s.staticArgsMutex);
    for (StaticArgsNode *n = s.tokens.exchange(nullptr); n;) {
        StaticArgsNode *next = n->next;
        delete n; // the arguments objects ended with their classes' objects
        n = next;
    }
    std::lock_guard<std::recursive_mutex> c(s.constructorMutex);
    s.constructors.clear();
}

} // namespace tb::core
