// The look-ups of the interface registry: the registrations of a name that serve the
// version asked for and match its criteria (by wildcards, or by the registration's criteria
// handler), then the interface listeners of the name and the global ones, each answer
// competing for the best full or partial match; the list of names and the instances of a
// name.
#define TB_SOURCE "src/vqx/vqx"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "VQXCriteriaMatchingHandler_impl.h"
#include "VQX_impl.h"
#include "core_report.h"
#include "generic/generic_interface.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registrations.h"
#include "registry/registry.h"
#include "registry/registry_internal.h"
#include "tamberly/cp_string.h"

namespace tb::core {

using namespace registry_detail;

namespace {

// Calls a criteria handler's installed method (wide, or narrow copies for a narrow one).
TBStatus call_match_criteria(VQSObject handler, VQSObject candidate, uint32_t version,
                             const char16_t *const *criteria, int32_t count, uint32_t *score, int16_t *match,
                             int32_t loc) {
    *match = -1;
    *score = 0;
    constexpr int32_t level = VQXCriteriaMatchingHandler_LEVEL;
    constexpr int32_t slot = VQXCriteriaMatchingHandler_Slot_VQXInterfaceMatchCriteria;
    VQSProc proc = method_slot(handler, level, slot, kCriteriaHandlerVersion);
    if (!proc) {
        TB_CORE_ERROR(8, 0, loc, 749, nullptr);
        return -1;
    }
    TBStatus st;
    if (VQSObject_IsMultibyte(handler, level, slot) == 0) {
        st = reinterpret_cast<VQXCriteriaMatchingHandler_VQXInterfaceMatchCriteria_SlotW>(proc)(handler, candidate, version, 0, criteria, count,
                                                                    score, match);
    } else {
        std::vector<std::string> copies;
        std::vector<const char *> ptrs;
        try {
            for (int32_t i = 0; i < count; ++i)
                copies.push_back(criteria[i] ? platform::utf16_to_utf8(criteria[i]) : std::string());
            for (int32_t i = 0; i < count; ++i) ptrs.push_back(criteria[i] ? copies[i].c_str() : nullptr);
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
        st = reinterpret_cast<VQXCriteriaMatchingHandler_VQXInterfaceMatchCriteria_SlotA>(proc)(handler, candidate, version, 0,
                                                                    count > 0 ? ptrs.data() : nullptr, count, score,
                                                                    match);
    }
    if (st != 0) {
        TB_CORE_CALL(kLocMatchCriteria, st);
        return -1;
    }
    return 0;
}

// The best answer of a lookup so far. It holds a reference on a counted object from the
// moment it is offered, taken while the registration (or the listener's answer) still
// keeps the object, so that a deregistration and release by another thread cannot end
// the object before the caller gets it.
struct Candidate {
    uint32_t version = 0;
    uint32_t score = 0;
    VQSObject object = nullptr;
    bool fromRegistration = false; // offered by a registration, not by an interface listener
    Candidate() = default;
    Candidate(const Candidate &) = delete;
    Candidate &operator=(const Candidate &) = delete;
    ~Candidate() { release_or_delete_counted(object); }
    // 0, or the failure of the reference (then the offer does not count).
    TBStatus offer(uint32_t v, uint32_t s, VQSObject o, int32_t loc, bool registration = false) {
        if (!(v > version || (v == version && s > score))) return 0;
        if (o && is_counted(o)) {
            TBStatus st = VQS_VQSObject_AddRef(o);
            if (st != 0) {
                TB_CORE_CALL(loc, st);
                return st;
            }
        }
        release_or_delete_counted(object);
        version = v;
        score = s;
        object = o;
        fromRegistration = registration;
        return 0;
    }
    // Hands the object and its reference to the caller.
    VQSObject take() {
        VQSObject o = object;
        object = nullptr;
        return o;
    }

private:
    static void release_or_delete_counted(VQSObject o) {
        if (o && is_counted(o)) VQS_VQSObject_ReleaseRef(o);
    }
};

// The interface listeners of a list as they stand, each with a reference of the look-up's
// own: a listener's call may remove it or any other listener (the list then gives its own
// reference back at once), and the look-up still holds those it has yet to ask or is asking.
// A few are kept in place, more on the heap.
class ListedListeners {
public:
    ListedListeners() = default;
    ListedListeners(const ListedListeners &) = delete;
    ListedListeners &operator=(const ListedListeners &) = delete;
    ~ListedListeners() {
        for (size_t i = 0; i < size_; ++i) VQS_VQSObject_ReleaseRef(at(i));
    }
    size_t size() const { return size_; }
    VQSObject at(size_t i) const { return i < kFew ? few_[i] : more_[i - kFew]; }
    // Takes a reference of its own to the listener (false without room).
    bool add(VQSObject listener) {
        try {
            if (size_ >= kFew) more_.push_back(listener);
        } catch (const std::bad_alloc &) {
            return false;
        }
        if (size_ < kFew) few_[size_] = listener;
        if (!VQSObject_AddRefIfLive(listener)) {
            // Its end has begun (its last reference is being given back by another thread).
            if (size_ >= kFew) more_.pop_back();
            return true;
        }
        ++size_;
        return true;
    }

private:
    static constexpr size_t kFew = 8; // most names have a listener or two, none many
    VQSObject few_[kFew] = {};
    std::vector<VQSObject> more_;
    size_t size_ = 0;
};

TBStatus list_listeners(ZULList *list, int32_t loc, ListedListeners &out) {
    int16_t st = ZULLockOrder(list, 0);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    int32_t size = 0;
    TBStatus result = ZULGetSize(list, 0, &size);
    for (int32_t i = 0; result == 0 && i < size; ++i) {
        intptr_t value = 0;
        ZULEntryLock lock = nullptr;
        if ((result = ZULGet(list, 0, i, &value, &lock)) != 0) break;
        // Referenced while the entry is locked, so that its removal cannot end it first.
        if (!out.add(reinterpret_cast<VQSObject>(value))) {
            TB_CORE_NO_MEMORY(loc);
            result = -1;
        }
        ZULReleaseEntryLock(list, 0, &lock);
    }
    ZULUnlockOrder(list, 0);
    if (result != 0) TB_CORE_CALL(loc, result);
    return result;
}

// Whether the listener is still in the list (a call of this look-up may have removed it).
bool still_listed(ZULList *list, VQSObject listener) {
    if (ZULLockOrder(list, 0) != 0) return false;
    int32_t size = 0;
    bool found = false;
    if (ZULGetSize(list, 0, &size) == 0) {
        for (int32_t i = 0; !found && i < size; ++i) {
            intptr_t value = 0;
            ZULEntryLock lock = nullptr;
            if (ZULGet(list, 0, i, &value, &lock) != 0) break;
            found = reinterpret_cast<VQSObject>(value) == listener;
            ZULReleaseEntryLock(list, 0, &lock);
        }
    }
    ZULUnlockOrder(list, 0);
    return found;
}

// Asks every interface listener of a list, in list order, and lets the answers compete.
// The list is read once, before the first is asked, and no lock of it is held while a
// listener runs: a listener removed by an earlier one's call (or by its own) is not asked
// again, and the others are all asked, so a removal inside the look-up never ends it.
TBStatus ask_listeners(ZULList *list, const char16_t *name, uint32_t version, const char16_t *const *criteria,
                       int32_t count, Candidate &full, Candidate &partial, int32_t loc) {
    ListedListeners listeners;
    const uint32_t removals = g_listener_removals.load(std::memory_order_acquire);
    TBStatus result = list_listeners(list, loc, listeners);
    for (size_t i = 0; result == 0 && i < listeners.size(); ++i) {
        VQSObject listener = listeners.at(i);
        if (g_listener_removals.load(std::memory_order_acquire) != removals && !still_listed(list, listener)) continue;
        VQSObject obj = nullptr;
        uint32_t objVersion = 0, score = 0;
        int16_t match = -1;
        result = call_ask_for_interface(listener, name, version, criteria, count, &obj, &objVersion, &score, &match,
                                        loc);
        // An answer that cannot serve the requested version does not compete.
        if (result == 0 && obj && objVersion >= version) {
            if (match == kMatchFull) result = full.offer(objVersion, score, obj, loc);
            else if (match == kMatchPartial) result = partial.offer(objVersion, score, obj, loc);
        }
    }
    if (result != 0) TB_CORE_CALL(loc, result);
    return result;
}

bool valid_array(const void *array, int32_t count) { return array ? count != 0 : count <= 0; }

// Walks an interface's registrations in list order; `visit` sees each record while the
// name entry's lock (held by the caller) and the record's own entry lock keep it filed.
// A non-zero status from `visit` ends the walk and is returned. A failed step is
// reported and returned; running out of memory in `visit` is reported and returns -1.
template <class Visit>
TBStatus each_registration(ZULList *registrations, int32_t loc, Visit visit) {
    bool stepFailed = false;
    TBStatus st;
    try {
        st = ZULForEach(registrations, ZULWalk::Forward, &stepFailed, [&](const TBWChar *, intptr_t, intptr_t value) {
            return visit(reinterpret_cast<Registration *>(value));
        });
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    if (stepFailed) TB_CORE_CALL(loc, st);
    return st;
}

// One pass of a look-up: the registrations of the name, its interface listeners, then the
// global ones, each answer competing for the full or the partial candidate.
TBStatus lookup_pass(const char16_t *name, uint32_t version, const char16_t *const *criteria, int32_t count,
                     Candidate &full, Candidate &partial, int32_t loc) {
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = find_entry(name, false, loc, &entry, &nlock);
    if (st != 0) return st;
    if (entry) {
        st = each_registration(entry->registrations, loc, [&](Registration *r) -> TBStatus {
            if (is_ending(r)) return 0;
            if (r->minVersion > version || version > r->version) return 0;
            if (!(r->version > full.version || r->version > partial.version)) return 0;
            if (count <= 0) return full.offer(r->version, r->implVersion, r->object, loc, true);
            if (r->count > 0) {
                if (r->count != count) return 0;
                bool all = true;
                for (int32_t i = 0; all && i < count; ++i) all = match_wildcards(criteria[i], r->criteria[i]);
                return all ? full.offer(r->version, r->implVersion, r->object, loc, true) : TBStatus(0);
            }
            if (r->handler) {
                uint32_t score = 0;
                int16_t kind = -1;
                TBStatus ms = call_match_criteria(r->handler, r->object, version, criteria, count, &score, &kind, loc);
                if (ms != 0) {
                    TB_CORE_CALL(loc, ms);
                    return ms;
                }
                // A handler that ended the registration it was asked about does not offer it.
                if (is_ending(r)) return 0;
                if (kind == kMatchFull) return full.offer(r->version, score, r->object, loc, true);
                if (kind == kMatchPartial) return partial.offer(r->version, score, r->object, loc, true);
            }
            return 0;
        });
        if (st == 0) st = ask_listeners(entry->ifListeners, name, version, criteria, count, full, partial, loc);
        ZULReleaseEntryLock(g_names, 0, &nlock);
        if (st != 0) return st;
    }
    return ask_listeners(g_global_listeners, name, version, criteria, count, full, partial, loc);
}
} // namespace

TBStatus VQXLookupInterface(VQSObject vqx, const char16_t *name, uint32_t version, uint32_t,
                            const char16_t *const *criteria, int32_t count, int16_t *match, VQSObject *out) {
    const int32_t loc = slot_loc(VQX_Slot_VQXLookupInterface);
    // The match out is optional: the object found is the answer, and whether it matched in
    // full or in part goes only to a caller who asks.
    if (!vqx || !name || !version || !valid_array(criteria, count) || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    int16_t ignored = kMatchNone;
    if (!match) match = &ignored;
    *match = kMatchNone;
    *out = nullptr;
    RegistryCall call;                // no shutdown from inside the handlers' and listeners' calls
    LookupInProgress inProgress(loc); // ends, after the candidates, what its calls deregistered
    for (;;) {
        Candidate full, partial;
        TBStatus st = lookup_pass(name, version, criteria, count, full, partial, loc);
        if (st != 0) return st;
        Candidate &winner = full.object ? full : partial;
        if (!winner.object) return 0;
        // A registration ended by a later call of this look-up, after it had been offered, is
        // no answer: the pass is made again without it (and without every other one ended so
        // far), so the answer is the one the registrations that stand give.
        if (winner.fromRegistration && ended_inside_lookup(winner.object)) continue;
        // The winner already carries the caller's reference; the other candidate's goes with it.
        *match = full.object ? kMatchFull : kMatchPartial;
        *out = winner.take();
        return 0;
    }
}

TBStatus VQXGetInterfaceNameList(VQSObject vqx, char16_t ***names, int32_t *count) {
    const int32_t loc = slot_loc(VQX_Slot_VQXGetInterfaceNameList);
    if (!vqx || !names || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *names = nullptr;
    *count = 0;
    std::lock_guard<std::mutex> g(g_names_mutex);
    const size_t n = g_name_order.size();
    if (n == 0) return 0;
    auto **out = static_cast<char16_t **>(std::calloc(n, sizeof(char16_t *)));
    if (!out) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!(out[i] = cp_strdupW(g_name_order[i].c_str()))) {
            TB_CORE_NO_MEMORY(loc);
            free_strings(out, static_cast<int32_t>(i));
            return -1;
        }
    }
    *names = out;
    *count = static_cast<int32_t>(n);
    return 0;
}

TBStatus VQXGetInterfaceInstances(VQSObject vqx, const char16_t *name, uint32_t version, VQSObject **objects,
                                  int32_t *count) {
    const int32_t loc = slot_loc(VQX_Slot_VQXGetInterfaceInstances);
    if (!vqx || !name || !objects || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *objects = nullptr;
    *count = 0;
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = find_entry(name, false, loc, &entry, &nlock);
    if (st != 0 || !entry) return st;
    std::vector<VQSObject> found;
    st = each_registration(entry->registrations, loc, [&](Registration *r) -> TBStatus {
        if (is_ending(r) || (version != 0 && (r->minVersion > version || version > r->version))) return 0;
        found.push_back(r->object);
        TBStatus rs = add_ref_if_counted(r->object, loc);
        if (rs != 0) found.pop_back();
        return rs;
    });
    ZULReleaseEntryLock(g_names, 0, &nlock);
    VQSObject *out = nullptr;
    if (st == 0 && !found.empty()) {
        out = static_cast<VQSObject *>(std::calloc(found.size(), sizeof(VQSObject)));
        if (!out) {
            TB_CORE_NO_MEMORY(loc);
            st = -1;
        }
    }
    if (st != 0) {
        for (VQSObject o : found)
            if (is_counted(o)) VQS_VQSObject_ReleaseRef(o);
        return st;
    }
    for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
    *objects = out;
    *count = static_cast<int32_t>(found.size());
    return 0;
}

} // namespace tb::core
