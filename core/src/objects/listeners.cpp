// Lifecycle listeners of classes and objects, and the running of an event.
#define TB_SOURCE "src/vqx/VQSObject"

#include <cerrno>
#include <new>

#include "core_report.h"
#include "objects/object_system.h"
#include "platform/utf.h"

namespace tb::core {

namespace {

TBStatus add_listener(ListenerList &list, VQSProc cb, int32_t priority, int32_t bit,
                      std::recursive_timed_mutex *mutex) {
    auto *e = new (std::nothrow) ListenerEntry{nullptr, nullptr, cb, priority, bit};
    if (!e) {
        TB_CORE_NO_MEMORY(6124);
        return -1;
    }
    std::unique_lock<std::recursive_timed_mutex> g;
    if (mutex) g = std::unique_lock<std::recursive_timed_mutex>(*mutex);
    if (!list.first) {
        e->next = e->prev = e;
        list.first = e;
    } else {
        ListenerEntry *at = list.first;
        bool found = false;
        do {
            if (at->priority >= priority) {
                found = true;
                break;
            }
            at = at->next;
        } while (at != list.first);
        if (!found) at = list.first; // at the end: just before the first
        e->next = at;
        e->prev = at->prev;
        at->prev->next = e;
        at->prev = e;
        if (found && at == list.first && priority <= at->priority) list.first = e;
    }
    list.bits.fetch_or(bit, std::memory_order_release);
    return 0;
}

TBStatus class_listener(const char16_t *name, uint32_t version, VQSProc cb, int32_t priority,
                        int32_t bit, int32_t loc) {
    if (!name || !cb) {
        TB_CORE_INVALID(6134);
        return -1;
    }
    ClassRecord *cls = nullptr;
    VQSObject_FindClass(name, version, &cls, -1);
    std::string n = tb::platform::utf16_to_utf8(name);
    if (!cls) {
        TB_CORE_ERROR(8, 0, 6134, 713, n.c_str());
        return -1;
    }
    std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
    int32_t f = cls->flags.load();
    if (f & VQS_CLASS_INTERFACE) {
        TB_CORE_ERROR(8, 0, 6134, 1706, n.c_str());
        return -1;
    }
    if (f & VQS_CLASS_HAS_OBJECTS) {
        TB_CORE_ERROR(8, 0, 6134, 3359, n.c_str());
        return -1;
    }
    TBStatus st = add_listener(cls->listeners, cb, priority, bit, nullptr);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

TBStatus instance_listener(VQSObject object, VQSProc cb, bool after, int32_t priority,
                           int32_t beforeBit, int32_t afterBit, int32_t loc) {
    if (!object || !cb) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    VQSInstanceRecord *inst = object->instance;
    TBStatus st = add_listener(inst->listeners, cb, priority, after ? afterBit : beforeBit,
                               &inst->privateMutex);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

// Runs one list: forward from the first entry (ascending priority) or backward from the
// last (descending). The first failing callback stops the walk.
int32_t run_list(const ListenerList &list, bool backward, int32_t bit, VQSObject object, Event ev,
                 uintptr_t token, AMArgsMap *args) {
    if (!(list.bits.load(std::memory_order_acquire) & bit) || !list.first) return 0;
    int32_t loc = ev == Event::Startup || ev == Event::Delete ? 6125
                  : ev == Event::Activate                     ? 6126
                  : ev == Event::InScope                      ? 6426
                                                              : 6127;
    ListenerEntry *start = backward ? list.first->prev : list.first;
    ListenerEntry *e = start;
    do {
        ListenerEntry *next = backward ? e->prev : e->next;
        if (e->bits & bit) {
            int32_t st;
            switch (ev) {
            case Event::Startup:
            case Event::Delete:
                st = reinterpret_cast<StartupListener>(e->callback)(object);
                break;
            case Event::InScope:
                st = reinterpret_cast<InScopeListener>(e->callback)(object, token, args);
                break;
            default:
                st = reinterpret_cast<TokenListener>(e->callback)(object, token);
                break;
            }
            if (st != 0) {
                TB_CORE_CALL(loc, st);
                return st;
            }
        }
        e = next;
    } while (e != start);
    return 0;
}

} // namespace

void drop_own_listeners(VQSObject object) {
    VQSInstanceRecord *inst = object->instance;
    std::lock_guard<std::recursive_timed_mutex> g(inst->privateMutex);
    inst->listeners.clear();
}

size_t own_listener_count(VQSObject object) {
    VQSInstanceRecord *inst = object->instance;
    std::lock_guard<std::recursive_timed_mutex> g(inst->privateMutex);
    if (!inst->listeners.first) return 0;
    size_t n = 0;
    ListenerEntry *e = inst->listeners.first;
    do {
        ++n;
        e = e->next;
    } while (e != inst->listeners.first);
    return n;
}

int32_t run_event_lists(VQSObject object, Event ev, uintptr_t token, AMArgsMap *args) {
    const EventBits &b = event_bits(ev);
    VQSInstanceRecord *inst = object->instance;
    // The object's own list is asked only when it holds a listener of the event.
    int32_t st = 0;
    if (inst->listeners.bits.load(std::memory_order_acquire) & b.before) st = run_list(inst->listeners, b.ending, b.before, object, ev, token, args);
    ClassRecord *cls = inst->cls;
    // Once the class has objects its hierarchy's listeners are fixed: an event none of them
    // takes needs no walk over their lists, and one that some take walks only theirs, in
    // the same order (root first, or the class first for an ending event).
    const bool known = cls->hierarchyBitsKnown.load(std::memory_order_acquire);
    const bool classListens = !known || (cls->hierarchyBits.load(std::memory_order_relaxed) & b.cls);
    const auto &h = cls->hierarchy;
    if (!classListens) {
        // nothing to run at the class levels
    } else if (known && cls->levels_fit_word()) {
        uint64_t levels = cls->listeningLevels[static_cast<int>(ev)].load(std::memory_order_relaxed);
        while (st == 0 && levels) {
            const int i = b.ending ? 63 - __builtin_clzll(levels) : __builtin_ctzll(levels);
            levels &= ~(uint64_t{1} << i);
            st = run_list(h[static_cast<size_t>(i)]->listeners, b.ending, b.cls, object, ev, token, args);
        }
    } else if (b.ending) {
        for (auto it = h.rbegin(); st == 0 && it != h.rend(); ++it)
            st = run_list((*it)->listeners, true, b.cls, object, ev, token, args);
    } else {
        for (auto it = h.begin(); st == 0 && it != h.end(); ++it)
            st = run_list((*it)->listeners, false, b.cls, object, ev, token, args);
    }
    // The object's after-listeners. Their bit is loaded here, once the class levels have
    // run, not with the before bit at the start: a listener of this event (one of the
    // object's before-listeners or a class listener) may have given the object an
    // after-listener of it, and that one runs too. run_list tests the same bit itself;
    // testing it here, as for the before bit, only spares the call when the object has
    // no listener of the event.
    if (st == 0 && (inst->listeners.bits.load(std::memory_order_acquire) & b.after))
        st = run_list(inst->listeners, b.ending, b.after, object, ev, token, args);
    return st;
}

TBStatus VQSObject_RegisterClassStartupListener(const char16_t *name, uint32_t version,
                                                StartupListener cb, int32_t priority) {
    return class_listener(name, version, reinterpret_cast<VQSProc>(cb), priority, kEvStartup, 744);
}
TBStatus VQSObject_RegisterClassDeleteListener(const char16_t *name, uint32_t version,
                                               StartupListener cb, int32_t priority) {
    return class_listener(name, version, reinterpret_cast<VQSProc>(cb), priority, kEvDelete, 752);
}
TBStatus VQSObject_RegisterClassActivateListenerImpl(const char16_t *name, uint32_t version,
                                                     TokenListener cb, int32_t priority) {
    return class_listener(name, version, reinterpret_cast<VQSProc>(cb), priority, kEvActivate, 4191);
}
TBStatus VQSObject_RegisterClassPassivateListenerImpl(const char16_t *name, uint32_t version,
                                                      TokenListener cb, int32_t priority) {
    return class_listener(name, version, reinterpret_cast<VQSProc>(cb), priority, kEvPassivate, 4190);
}
TBStatus VQSObject_RegisterClassInScopeListenerImpl(const char16_t *name, uint32_t version,
                                                    InScopeListener cb, int32_t priority) {
    return class_listener(name, version, reinterpret_cast<VQSProc>(cb), priority, kEvInScope, 6129);
}
TBStatus VQSObject_RegisterClassOutOfScopeListenerImpl(const char16_t *name, uint32_t version,
                                                       TokenListener cb, int32_t priority) {
    return class_listener(name, version, reinterpret_cast<VQSProc>(cb), priority, kEvOutOfScope, 6128);
}

TBStatus VQSObject_RegisterDeleteListener(VQSObject object, StartupListener cb, int16_t after,
                                          int32_t priority) {
    return instance_listener(object, reinterpret_cast<VQSProc>(cb), after != 0, priority,
                             kEvDeleteBefore, kEvDeleteAfter, 719);
}
TBStatus VQSObject_RegisterActivateListenerImpl(VQSObject object, TokenListener cb, int32_t after,
                                                int32_t priority) {
    return instance_listener(object, reinterpret_cast<VQSProc>(cb), after != 0, priority,
                             kEvActivateBefore, kEvActivateAfter, 6130);
}
TBStatus VQSObject_RegisterPassivateListenerImpl(VQSObject object, TokenListener cb, int32_t after,
                                                 int32_t priority) {
    return instance_listener(object, reinterpret_cast<VQSProc>(cb), after != 0, priority,
                             kEvPassivateBefore, kEvPassivateAfter, 6131);
}
TBStatus VQSObject_RegisterInScopeListenerImpl(VQSObject object, InScopeListener cb, int32_t after,
                                               int32_t priority) {
    return instance_listener(object, reinterpret_cast<VQSProc>(cb), after != 0, priority,
                             kEvInScopeBefore, kEvInScopeAfter, 6132);
}
TBStatus VQSObject_RegisterOutOfScopeListenerImpl(VQSObject object, TokenListener cb, int32_t after,
                                                  int32_t priority) {
    return instance_listener(object, reinterpret_cast<VQSProc>(cb), after != 0, priority,
                             kEvOutOfScopeBefore, kEvOutOfScopeAfter, 6133);
}

} // namespace tb::core
