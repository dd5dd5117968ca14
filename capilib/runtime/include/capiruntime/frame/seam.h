// The one place where the generated C functions meet services that live elsewhere:
// error registration, the thread's error seed, the per-slot string kinds of an object,
// the root interface's installer, the singleton lookup, named object data, the class
// registry's interface check and the string conversions.
//
// Until the error system and the object system's C functions are reachable from the
// API library, the defaults here register through tb::capi::report, keep a per-thread
// seed of their own, read the method table's kind holder directly and answer every
// singleton lookup with "nothing registered". A later step replaces the defaults with
// set_services(); nothing else in the frame changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <type_traits>

#include "capiruntime/frame/stamp.h"
#include "capiruntime/report.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"

namespace tb::frame {

// Message ids the frame registers.
inline constexpr int32_t kMsgInvalid = TB_MSG_INVALID_PARAMETERS;
inline constexpr int32_t kMsgCallFailed = TB_MSG_CALL_FAILED;
inline constexpr int32_t kMsgNoInterface = TB_MSG_NO_SINGLETON;
inline constexpr int32_t kMsgTooOld = TB_MSG_NOT_IMPLEMENTED;
inline constexpr int32_t kMsgAToWFailed = 1678;
inline constexpr int32_t kMsgWToAFailed = 1680;
inline constexpr int32_t kLocAToW = 1677;
inline constexpr int32_t kLocWToA = 1679;
inline constexpr int32_t kKindNew = TB_ERRKIND_NEW;
inline constexpr int32_t kKindCallee = TB_ERRKIND_CALL;

// The root table version from which the pre-function hook is consulted, and the id
// of the root clone slot that the root installer accepts.
inline constexpr uint32_t kHookVersion = 0x02000300u;
inline constexpr int32_t kCloneId = 722;

using DeleteListener = int16_t (*)(VQSObject);

// One recorded slot kind, as the method table's kind holder stores it.
using KindCell = std::remove_pointer_t<std::remove_pointer_t<decltype(EPV::kindHolder)>>;

// Services the frame reaches through this seam. Any null member keeps its default.
struct Services {
    // ZEGetErrorSeedW: the calling thread's error seed.
    int32_t (*error_seed)();
    // ZEIsErrorW: 0 when the thread's error system holds an error, -1 when not.
    int16_t (*is_error)();
    // ZERegisterStrErrorExW / ZERegisterErrorExW: one error record.
    void (*register_error)(const char *source, int32_t line, int32_t kind, int32_t cause,
                           int32_t location, int32_t message, const char *extra);
    // VQSObject_LookupHighestClassVersionW.
    int16_t (*highest_class_version)(const char16_t *name, uint32_t *version);
    // VQXLookupInterfaceW on the global registry (no criteria).
    int16_t (*lookup_interface)(const char16_t *name, uint32_t version, int16_t *status,
                                VQSObject *out);
    // VQSObject_RegisterDeleteListenerW.
    int16_t (*register_delete_listener)(VQSObject object, DeleteListener listener,
                                        int16_t flag, int32_t order);
    // VQSObject_SetFunctionMultibyteW.
    int32_t (*set_function_kind)(VQSObject object, int32_t level, int32_t slot, int32_t kind);
    // VQSObject_SetObjectProc / VQSObject_SetObjectProcW.
    int16_t (*root_set_object_proc)(VQSObject object, VQSProc proc, int32_t id, bool wide);
    // VQSObject_GetDataW: 0 with the pointer stored under the name, 150 when none is.
    int32_t (*get_data)(VQSObject object, const char16_t *name, void **out);
    // VQSObject_SetDataW: stores (or replaces) the pointer under the name.
    int32_t (*set_data)(VQSObject object, const char16_t *name, void *value);
    // Gives the object its own copy of its method tables when it still shares its
    // class's (an installer writes only into the object's own tables); 0 or a status.
    int32_t (*own_tables)(VQSObject object);
    // 0 when the object's method table of `level` is the table of the interface `name`
    // (its class derives from that interface at that level, or registered the method
    // `method` at `slot` of that level, as an implementation of the interface under a name
    // of its own does), -1 when it belongs to another interface. The default knows no
    // classes and answers 0.
    int16_t (*has_interface)(VQSObject object, int32_t level, const char16_t *name, int32_t slot,
                             const char *method) = nullptr;
    // Nonzero when the calling thread's newest error record is a refused argument of the
    // function `function`: message 107 of a new error (kind 8) whose text begins with
    // "<function>:". The default reads no records and answers 0.
    int16_t (*refused_by)(const char *function) = nullptr;
    // Nonzero when the calling thread's newest error record is a refusal that says nothing:
    // message 107 of a new error without a text, or a 118 passing one on. The default
    // reads no records and answers 0.
    int16_t (*bare_refusal)() = nullptr;
};

// The class registry's answer to Services::has_interface, which the core publishes as the
// named data kInterfaceCheckEntry of the registry (the global VQX object) on every start,
// for the API library's frame to find once its routes are in place.
struct InterfaceCheck {
    int16_t (*has_interface)(VQSObject object, int32_t level, const char16_t *name, int32_t slot,
                             const char *method);
    // 1 when the object ended with the shutdown of an earlier start (a program kept it
    // across ShutdownVQS), else 0. It reads nothing of the object.
    int16_t (*earlier_start)(VQSObject object);
    // Set once any object has ended with a shutdown (null: not told). Until then no object
    // is of an earlier start, and the frame reads this flag instead of calling
    // earlier_start, a call that every function taking an object would otherwise pay.
    const std::atomic<bool> *anyEnded = nullptr;
};
inline constexpr const char16_t *kInterfaceCheckEntry = u"tamberly.interfaceCheck";

namespace detail {
inline std::atomic<const Services *> g_services{nullptr};
inline thread_local int32_t t_seed = 0;
inline thread_local int32_t t_conversion_fault = -1;

inline int32_t default_seed() { return t_seed; }
inline int16_t default_is_error() { return t_seed != 0 ? 0 : -1; }
inline void default_register(const char *source, int32_t line, int32_t kind, int32_t cause,
                             int32_t location, int32_t message, const char *extra) {
    ::tb::capi::report(source, line, kind, cause, location, message, extra, false, stub_stamp());
    ++t_seed;
}
// Until the object system is reachable every interface counts as registered in "any
// version" (0), so a lookup reaches the registry, which finds nothing.
inline int16_t default_highest(const char16_t *, uint32_t *version) {
    if (version) *version = 0;
    return 0;
}
inline int16_t default_lookup(const char16_t *, uint32_t, int16_t *status, VQSObject *out) {
    if (out) *out = nullptr;
    if (status) *status = 3;
    return 0;
}
inline int16_t default_delete_listener(VQSObject object, DeleteListener listener, int16_t,
                                       int32_t) {
    return object && listener ? 0 : -1;
}
// Until the object system is reachable, named object data lives in a table of the
// library's own, keyed by object and name.
struct DataStore {
    std::mutex lock;
    std::map<std::pair<VQSObject, std::u16string>, void *> entries;
};
inline DataStore &data_store() {
    static DataStore *store = new DataStore; // never destroyed: listeners may run at exit
    return *store;
}
inline int32_t default_get_data(VQSObject object, const char16_t *name, void **out) {
    if (!object || !name || !out) return -1;
    DataStore &d = data_store();
    std::lock_guard<std::mutex> hold(d.lock);
    auto it = d.entries.find({object, name});
    if (it == d.entries.end()) return 150;
    *out = it->second;
    return 0;
}
inline int32_t default_set_data(VQSObject object, const char16_t *name, void *value) {
    if (!object || !name) return -1;
    try {
        DataStore &d = data_store();
        std::lock_guard<std::mutex> hold(d.lock);
        if (value) d.entries[{object, name}] = value;
        else d.entries.erase({object, name});
    } catch (const std::bad_alloc &) {
        return TB_MSG_OUT_OF_MEMORY;
    }
    return 0;
}
// The object system's test for objects of an earlier start. It outlives the services: the
// routes go with a shutdown, while the core that answers stays loaded and a program may
// still hand the library an object it kept. Null until a core offers one.
inline std::atomic<int16_t (*)(VQSObject)> g_earlier_start{nullptr};
inline std::atomic<const std::atomic<bool> *> g_any_ended{nullptr};
// The class registry's interface check, called directly while the routes are in place
// (null: through the services).
inline std::atomic<int16_t (*)(VQSObject, int32_t, const char16_t *, int32_t, const char *)> g_has_interface{
    nullptr};
} // namespace detail

// What a refusal of such an object says after the function's name (the object as the
// first argument): the generated functions, the library's object functions and the core's.
inline constexpr const char *kEarlierStartText =
    "ended with ShutdownVQS: it is an object of an earlier start of the system";

// The flag, when given, is set before any object is taken as ended, and never cleared.
inline void set_earlier_start_check(int16_t (*check)(VQSObject), const std::atomic<bool> *anyEnded = nullptr) {
    detail::g_any_ended.store(anyEnded, std::memory_order_release);
    detail::g_earlier_start.store(check, std::memory_order_release);
}
inline bool of_earlier_start(VQSObject object) {
    const std::atomic<bool> *anyEnded = detail::g_any_ended.load(std::memory_order_acquire);
    if (anyEnded && !anyEnded->load(std::memory_order_acquire)) return false;
    int16_t (*check)(VQSObject) = detail::g_earlier_start.load(std::memory_order_acquire);
    return check && check(object) != 0;
}

// Installs the services (null: the defaults). The pointer must outlive its use.
inline void set_services(const Services *services) {
    detail::g_services.store(services, std::memory_order_release);
}
inline const Services *services() { return detail::g_services.load(std::memory_order_acquire); }

// ---- per-slot string kinds (the method table's kind holder) ----

inline EPV *level_table(VQSObject object, int32_t level) {
    VEPV *set = object->vepv;
    if (!set || level < 0 || level >= set->levelCount) return nullptr;
    return set->levels[level];
}

// The recorded kind of one slot: -1 narrow, 0 wide; narrow when nothing is recorded.
inline int32_t slot_kind_mark(VQSObject object, int32_t level, int32_t slot) {
    EPV *table = level_table(object, level);
    if (!table || !table->kindHolder || slot < 0 || slot >= table->slotCount) return -1;
    KindCell *kinds = std::atomic_ref<KindCell *>(*table->kindHolder).load(std::memory_order_acquire);
    if (!kinds) return -1;
    return std::atomic_ref<KindCell>(kinds[slot]).load(std::memory_order_acquire) == 0 ? 0 : -1;
}

// VQSObject_IsMultibyteW: 0 when the slot takes wide strings, -1 when narrow.
inline int32_t slot_kind(VQSObject object, int32_t level, int32_t slot) {
    if (object->flags & VQS_OBJ_ALL_WIDE) return 0;
    if (object->flags & VQS_OBJ_PER_SLOT_KINDS) return slot_kind_mark(object, level, slot);
    return -1;
}

// Records the kind of one slot in the table's kind holder, creating the kinds array
// (all narrow) on first use; a table without a holder cannot record kinds.
inline int32_t default_set_function_kind(VQSObject object, int32_t level, int32_t slot,
                                         int32_t kind) {
    EPV *table = level_table(object, level);
    if (!table || !table->kindHolder || slot < 0 || slot >= table->slotCount) return -1;
    std::atomic_ref<KindCell *> holder(*table->kindHolder);
    KindCell *kinds = holder.load(std::memory_order_acquire);
    if (!kinds) {
        auto *fresh = reinterpret_cast<KindCell *>(
            cp_mallocA(table->slotCount * static_cast<int32_t>(sizeof(KindCell))));
        if (!fresh) return TB_MSG_OUT_OF_MEMORY;
        for (int32_t i = 0; i < table->slotCount; ++i) fresh[i] = -1;
        if (!holder.compare_exchange_strong(kinds, fresh, std::memory_order_acq_rel)) {
            cp_freeA(fresh);
        } else {
            kinds = fresh;
        }
    }
    std::atomic_ref<KindCell>(kinds[slot]).store(kind == 0 ? 0 : -1, std::memory_order_release);
    // A wide mark on an object whose slots were all narrow makes its kinds per slot.
    if (kind == 0 && !(object->flags & (VQS_OBJ_ALL_WIDE | VQS_OBJ_PER_SLOT_KINDS)))
        std::atomic_ref<uint16_t>(object->flags).fetch_or(VQS_OBJ_PER_SLOT_KINDS);
    return 0;
}

// ---- slots, published atomically ----

inline VQSProc load_slot(EPV *table, int32_t slot) {
    return std::atomic_ref<VQSProc>(table->slots[slot]).load(std::memory_order_acquire);
}
inline void store_slot(EPV *table, int32_t slot, VQSProc proc) {
    std::atomic_ref<VQSProc>(table->slots[slot]).store(proc, std::memory_order_release);
}

// ---- the services, defaults filled in ----

inline int32_t error_seed() {
    const Services *s = services();
    return s && s->error_seed ? s->error_seed() : detail::default_seed();
}
inline int16_t is_error() {
    const Services *s = services();
    return s && s->is_error ? s->is_error() : detail::default_is_error();
}
inline void register_error(const char *source, int32_t line, int32_t kind, int32_t cause,
                           int32_t location, int32_t message, const char *extra = nullptr) {
    const Services *s = services();
    if (s && s->register_error)
        s->register_error(source, line, kind, cause, location, message, extra);
    else
        detail::default_register(source, line, kind, cause, location, message, extra);
}
inline bool bare_refusal() {
    const Services *s = services();
    return s && s->bare_refusal && s->bare_refusal() != 0;
}
inline bool refused_by(const char *function) {
    const Services *s = services();
    return function && s && s->refused_by && s->refused_by(function) != 0;
}
inline int16_t highest_class_version(const char16_t *name, uint32_t *version) {
    const Services *s = services();
    return s && s->highest_class_version ? s->highest_class_version(name, version)
                                         : detail::default_highest(name, version);
}
inline int16_t lookup_interface(const char16_t *name, uint32_t version, int16_t *status,
                                VQSObject *out) {
    const Services *s = services();
    return s && s->lookup_interface ? s->lookup_interface(name, version, status, out)
                                    : detail::default_lookup(name, version, status, out);
}
inline int16_t register_delete_listener(VQSObject object, DeleteListener listener) {
    const Services *s = services();
    return s && s->register_delete_listener
               ? s->register_delete_listener(object, listener, 0, -32000)
               : detail::default_delete_listener(object, listener, 0, -32000);
}
inline int32_t get_data(VQSObject object, const char16_t *name, void **out) {
    const Services *s = services();
    return s && s->get_data ? s->get_data(object, name, out) : detail::default_get_data(object, name, out);
}
inline int32_t set_data(VQSObject object, const char16_t *name, void *value) {
    const Services *s = services();
    return s && s->set_data ? s->set_data(object, name, value) : detail::default_set_data(object, name, value);
}
inline int32_t set_function_kind(VQSObject object, int32_t level, int32_t slot, int32_t kind) {
    const Services *s = services();
    return s && s->set_function_kind ? s->set_function_kind(object, level, slot, kind)
                                     : default_set_function_kind(object, level, slot, kind);
}
// Without the object system the tables an object points to are its caller's: nothing
// to copy.
inline int32_t own_tables(VQSObject object) {
    const Services *s = services();
    return s && s->own_tables ? s->own_tables(object) : 0;
}

// Whether the object's table of `level` is the table of the interface `name`.
inline bool has_interface(VQSObject object, int32_t level, const char16_t *name, int32_t slot,
                          const char *method) {
    if (auto check = detail::g_has_interface.load(std::memory_order_acquire))
        return check(object, level, name, slot, method) == 0;
    const Services *s = services();
    return !s || !s->has_interface || s->has_interface(object, level, name, slot, method) == 0;
}

// The root interface's installer: only the clone slot can be replaced; every other id
// is accepted and changes nothing.
inline int16_t default_root_set_object_proc(VQSObject object, VQSProc proc, int32_t id, bool wide) {
    if (!object || id == 0) return -1;
    if (id != kCloneId) return 0;
    EPV *root = level_table(object, 0);
    if (!root || root->slotCount <= VQS_ROOT_CLONE) return -1;
    if (int32_t st = own_tables(object); st != 0) return static_cast<int16_t>(st);
    store_slot(level_table(object, 0), VQS_ROOT_CLONE, proc);
    if (wide || (object->flags & (VQS_OBJ_ALL_WIDE | VQS_OBJ_PER_SLOT_KINDS)))
        return static_cast<int16_t>(set_function_kind(object, 0, VQS_ROOT_CLONE, wide ? 0 : -1));
    return 0;
}
inline int16_t root_set_object_proc(VQSObject object, VQSProc proc, int32_t id, bool wide) {
    const Services *s = services();
    return s && s->root_set_object_proc ? s->root_set_object_proc(object, proc, id, wide)
                                        : default_root_set_object_proc(object, proc, id, wide);
}

// ---- string conversions: UTF-8 (the system code page) <-> UTF-16 ----

// Makes the conversion that follows `after` successful ones on this thread fail as if
// out of memory (-1: none): lets the tests reach the failure paths, which the code page
// itself never takes.
inline void set_conversion_fault(int32_t after) { detail::t_conversion_fault = after; }

namespace detail {
inline bool conversion_fault() {
    if (t_conversion_fault < 0) return false;
    return t_conversion_fault-- == 0;
}
inline int32_t conversion_failed(int32_t location, int32_t message) {
    register_error("src/charp/convert", __LINE__, kKindNew, 0, location, message);
    return -1;
}
} // namespace detail

// A new wide copy of n narrow units (n < 0: up to the terminator); *outN gets its length.
inline int32_t to_wide(const char *text, int32_t n, char16_t **out, int32_t *outN = nullptr) {
    *out = nullptr;
    if (outN) *outN = 0;
    if (!text) return 0;
    if (detail::conversion_fault()) return detail::conversion_failed(kLocAToW, kMsgAToWFailed);
    size_t len = n < 0 ? std::char_traits<char>::length(text) : static_cast<size_t>(n);
    std::u16string w;
    try {
        for (size_t i = 0; i < len;)
            platform::utf16_put(w, platform::utf8_decode(
                                       reinterpret_cast<const unsigned char *>(text), len, i));
    } catch (const std::bad_alloc &) {
        return detail::conversion_failed(kLocAToW, kMsgAToWFailed);
    }
    TBWChar *r = cp_mallocW(static_cast<int32_t>(w.size() + 1));
    if (!r) return detail::conversion_failed(kLocAToW, kMsgAToWFailed);
    std::char_traits<char16_t>::copy(r, w.data(), w.size());
    r[w.size()] = 0;
    *out = r;
    if (outN) *outN = static_cast<int32_t>(w.size());
    return 0;
}

// A new narrow copy of n wide units (n < 0: up to the terminator).
inline int32_t to_narrow(const char16_t *text, int32_t n, char **out, int32_t *outN = nullptr) {
    *out = nullptr;
    if (outN) *outN = 0;
    if (!text) return 0;
    if (detail::conversion_fault()) return detail::conversion_failed(kLocWToA, kMsgWToAFailed);
    size_t len = n < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(n);
    std::string a;
    try {
        for (size_t i = 0; i < len;) platform::utf8_put(a, platform::utf16_decode(text, len, i));
    } catch (const std::bad_alloc &) {
        return detail::conversion_failed(kLocWToA, kMsgWToAFailed);
    }
    char *r = cp_mallocA(static_cast<int32_t>(a.size() + 1));
    if (!r) return detail::conversion_failed(kLocWToA, kMsgWToAFailed);
    std::char_traits<char>::copy(r, a.data(), a.size());
    r[a.size()] = 0;
    *out = r;
    if (outN) *outN = static_cast<int32_t>(a.size());
    return 0;
}

inline int32_t convert(const char *in, int32_t n, char16_t **out, int32_t *outN = nullptr) {
    return to_wide(in, n, out, outN);
}
inline int32_t convert(const char16_t *in, int32_t n, char **out, int32_t *outN = nullptr) {
    return to_narrow(in, n, out, outN);
}

inline void free_text(char *p) { cp_freeA(p); }
inline void free_text(char16_t *p) { cp_freeW(p); }
inline void free_list(char **list, int32_t n) { cp_freelistA(&list, n); }
inline void free_list(char16_t **list, int32_t n) { cp_freelistW(&list, n); }

// A new array of n converted strings (null entries stay null). A given array without
// entries stays an array: the implementation sees an empty list, not an absent one.
// On failure nothing is left behind.
template <class From, class To>
inline int32_t convert_array(const From *const *in, int32_t n, To ***out) {
    *out = nullptr;
    if (!in) return 0;
    if (n < 0) n = 0;
    int32_t room = n > 0 ? n : 1;
    To **list = reinterpret_cast<To **>(cp_mallocA(static_cast<int32_t>(sizeof(To *)) * room));
    if (!list) return -1;
    for (int32_t i = 0; i < room; ++i) list[i] = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        if (convert(in[i], -1, &list[i]) != 0) {
            free_list(list, n);
            return -1;
        }
    }
    *out = list;
    return 0;
}

// One character: only the characters that stand alone in both kinds (ASCII in UTF-8)
// convert; any other fails.
inline int32_t convert_char(char in, char16_t *out) {
    if (detail::conversion_fault() || static_cast<unsigned char>(in) >= 0x80)
        return detail::conversion_failed(kLocAToW, kMsgAToWFailed);
    *out = static_cast<char16_t>(in);
    return 0;
}
inline int32_t convert_char(char16_t in, char *out) {
    if (detail::conversion_fault() || in >= 0x80)
        return detail::conversion_failed(kLocWToA, kMsgWToAFailed);
    *out = static_cast<char>(in);
    return 0;
}

} // namespace tb::frame
