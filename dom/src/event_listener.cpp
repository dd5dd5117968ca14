// The default event listener (com.Tamberly.dom.events.EventListener): registration, the
// per-object filter record and the three slots.
#include "event_listener.h"

#include <atomic>
#include <cerrno>
#include <iterator>

#include "EventListener_impl.h"
#include "dom_report.h"
#include "capiruntime/skel/skel_frame.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

// Each listener object carries a small heap record, attached as named data when the object is
// created and freed when it is deleted; the name-filter slots find it again by its key on every
// call. Strings cross the boundary only as copies, so neither side holds a pointer into the
// other's memory. Registration ties this together by giving the object system the slot table, the
// method names and the two life-cycle listeners.
#define TB_DOM_SOURCE u"src/dom/EventListener"

namespace {

constexpr const char16_t *kClass = u"com.Tamberly.dom.events.EventListener";
// Serves as the version of the class and of its slot table; the parent class is named with its
// own, different version.
constexpr uint32_t kVersion = 0x01000300u;
// The key of the filter record in the object's named data.
constexpr const char16_t *kDataKey = u"com.Tamberly.dom.events.EventListener";
constexpr int32_t kLocRegister = 118101;
constexpr int32_t kLocHandleEvent = 118110;
constexpr int32_t kLocGetNameFilter = 118113;
constexpr int32_t kLocSetNameFilter = 118116;
constexpr int32_t kLocCreation = 3363;
constexpr int32_t kLocDestruction = 3364;

// The per-object record; it owns both strings.
struct EventListenerFilter {
    TBWChar *namespaceUri;
    TBWChar *localName;
};

// Progress of this class's registration, kept between calls so that a repeated
// VQS_EventListener_RegisterClass answers 0 without registering again.
tb::skel::Registration g_registration;
// Atomic because set_filter_copy may exchange the function while another thread is reading a
// filter.
std::atomic<tb::dom::StringCopy> g_copy{&cp_replaceW};

// The object's record: 0 with the record, or the status of the failing lookup.
int32_t record_of(VQSObject listener, EventListenerFilter **record) {
    // The status and the record are separate answers: a lookup can succeed and still give null, so
    // callers test both.
    void *data = nullptr;
    int32_t s = VQSObject_GetDataW(listener, kDataKey, &data);
    *record = static_cast<EventListenerFilter *>(data);
    return s;
}

} // namespace

namespace tb::dom {
void set_filter_copy(StringCopy copy) { g_copy.store(copy ? copy : &cp_replaceW); }
} // namespace tb::dom

extern "C" {

// The event is not looked at. The default counts as a failure on purpose: a listener without a
// handler of its own leaves a record instead of seeming to have handled the event.
int32_t VQS_EventListener_HandleEvent(VQSObject listener, VQSObject) {
    if (!listener) {
        TB_DOM_INVALID(kLocHandleEvent);
        return -1;
    }
    TB_DOM_UNIMPLEMENTED(kLocHandleEvent);
    return -1;
}

int32_t VQS_EventListener_GetNameFilter(VQSObject listener, TBWChar **namespaceUri, TBWChar **localName) {
    if (!listener) {
        TB_DOM_INVALID(kLocGetNameFilter);
        return -1;
    }
    // Cleared before the lookup, so a failure there leaves null in the outs, and the copy
    // function, which gets each out by address, finds null and not a leftover value. A string the
    // caller still had in an out is overwritten, not freed.
    if (namespaceUri) *namespaceUri = nullptr;
    if (localName) *localName = nullptr;
    EventListenerFilter *record = nullptr;
    int32_t s = record_of(listener, &record);
    if (s != 0 || !record) {
        // A lookup status such as 150 is recorded as it is; a successful lookup with a null record
        // has no status, so -1 stands in. Both cases return -1.
        TB_DOM_CALL(kLocGetNameFilter, s != 0 ? s : -1);
        return -1;
    }
    // Loaded once, so both strings go through the same function even if it is exchanged during the
    // call.
    tb::dom::StringCopy copy = g_copy.load();
    // An out that is null is skipped without copying. Unlike the failures above, a failing copy
    // returns its own status.
    if (namespaceUri && (s = copy(namespaceUri, record->namespaceUri)) != 0) {
        TB_DOM_CALL(kLocGetNameFilter, s);
        return s;
    }
    if (localName && (s = copy(localName, record->localName)) != 0) {
        // Nothing is handed back from a failed call: the first copy is taken back.
        if (namespaceUri) {
            cp_freeW(*namespaceUri);
            *namespaceUri = nullptr;
        }
        TB_DOM_CALL(kLocGetNameFilter, s);
        return s;
    }
    return 0;
}

int32_t VQS_EventListener_SetNameFilter(VQSObject listener, const TBWChar *namespaceUri, const TBWChar *localName) {
    if (!listener) {
        TB_DOM_INVALID(kLocSetNameFilter);
        return -1;
    }
    EventListenerFilter *record = nullptr;
    int32_t s = record_of(listener, &record);
    if (s != 0 || !record) {
        TB_DOM_CALL(kLocSetNameFilter, s != 0 ? s : -1);
        return -1;
    }
    tb::dom::StringCopy copy = g_copy.load();
    // The record's own fields are the targets, so the copies belong to the record and
    // OnDestruction frees them. The second copy runs only if the first gave 0, and `s` then holds
    // the status of the one that failed.
    if ((s = copy(&record->namespaceUri, namespaceUri)) != 0 || (s = copy(&record->localName, localName)) != 0) {
        TB_DOM_CALL(kLocSetNameFilter, s);
        return s;
    }
    return 0;
}

TBStatus VQS_EventListener_OnCreation(VQSObject listener) {
    if (!listener) {
        TB_DOM_INVALID(kLocCreation);
        return -1;
    }
    auto *record = static_cast<EventListenerFilter *>(zt_cmalloc(sizeof(EventListenerFilter)));
    if (!record) {
        // errno is read straight after the failed allocation, before another call can change it.
        TB_DOM_NO_MEMORY(kLocCreation, errno);
        return -1;
    }
    // Ownership passes here: once attached, the record lives until OnDestruction; if attaching
    // fails, nothing else knows of it and it must be freed below.
    int32_t s = VQSObject_SetDataW(listener, kDataKey, record);
    if (s != 0) {
        TB_DOM_CALL(kLocCreation, s);
        zt_free(record);
        return -1;
    }
    return 0;
}

TBStatus VQS_EventListener_OnDestruction(VQSObject listener) {
    if (!listener) {
        TB_DOM_INVALID(kLocDestruction);
        return -1;
    }
    EventListenerFilter *record = nullptr;
    int32_t s = record_of(listener, &record);
    // Must come before the general test, which would otherwise turn the deletion of an object
    // without a record into an error.
    if (s == 150) return 0; // no record was ever attached
    if (s != 0) {
        TB_DOM_CALL(kLocDestruction, s);
        return -1;
    }
    if (!record) return 0;
    // The strings go first, because the record holds the only pointers to them.
    cp_freeW(record->localName);
    cp_freeW(record->namespaceUri);
    zt_free(record);
    return 0;
}

int32_t VQS_EventListener_RegisterClass(void) {
    // The order is the slot order of the class and must match kNames below: entry 1 is
    // GetNameFilter in both.
    static const VQSProc kSlots[] = {
        reinterpret_cast<VQSProc>(&VQS_EventListener_HandleEvent),
        reinterpret_cast<VQSProc>(&VQS_EventListener_GetNameFilter),
        reinterpret_cast<VQSProc>(&VQS_EventListener_SetNameFilter),
    };
    static_assert(std::size(kSlots) == EventListener_SlotCount);
    // The casts in kSlots accept any function type, so these comparisons are what ties each
    // function to the signature its callers use.
    static_assert(std::is_same_v<decltype(&VQS_EventListener_HandleEvent), EventListener_HandleEvent_SlotW>);
    static_assert(std::is_same_v<decltype(&VQS_EventListener_GetNameFilter), EventListener_GetNameFilter_SlotW>);
    static_assert(std::is_same_v<decltype(&VQS_EventListener_SetNameFilter), EventListener_SetNameFilter_SlotW>);
    // A new method needs an entry here and in kSlots, and the literal 3 in the function-map call
    // has to grow with them.
    static const char16_t *const kNames[] = {u"HandleEvent", u"GetNameFilter", u"SetNameFilter"};
    // The steps are handed over in the order they depend on each other: the class first, then the
    // names and listeners that refer to it by name and version.
    return tb::skel::register_steps(
        g_registration, TB_DOM_SOURCE, kLocRegister,
        [] {
            // Two levels: 0 for the root class, which is not filled in here, and 1 for this
            // class's three slots.
            tb::skel::Descriptor descriptor(2);
            if (!descriptor.set_level(1, kSlots, EventListener_SlotCount, kVersion)) return int32_t{-1};
            return int32_t{VQSObject_RegisterClassW(kClass, kVersion, kVersion, u"com.vexo.VQSObject", 0x02011300u,
                                                    tb::skel::kDeclarationFlags, descriptor.get())};
        },
        [] { return int32_t{VQSObject_RegisterFunctionMapW(kClass, kVersion, kNames, 3)}; },
        [] {
            return int32_t{VQSObject_RegisterClassStartupListenerW(kClass, kVersion, &VQS_EventListener_OnCreation, 0)};
        },
        [] {
            return int32_t{
                VQSObject_RegisterClassDeleteListenerW(kClass, kVersion, &VQS_EventListener_OnDestruction, 0)};
        });
}

} // extern "C"
