// The routes from the library's own reports and from the generated functions' frame
// into the error system and the object system, through the exported legacy forwarders.
#include "capiruntime/legacy/routes.h"

#include <atomic>
#include <new>
#include <string>
#include <string_view>

#include "VQX.h"
#include "capiruntime/frame/seam.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

namespace tb::legacy {
namespace {

// Procedure ids the routes go through.
constexpr int32_t kIdRegisterStrErrorEx = 280;
constexpr int32_t kIdVRegisterErrorEx = 281;
constexpr int32_t kIdIsError = 277;
constexpr int32_t kIdErrorSeed = 278;
constexpr int32_t kIdRegisterDeleteListener = 326;
constexpr int32_t kIdHighestClassVersion = 327;
constexpr int32_t kIdSetObjectProc = 332;
constexpr int32_t kIdIsMultibyte = 660;
constexpr int32_t kIdSetFunctionKind = 661;
constexpr int32_t kIdSetObjectProcW = 662;
constexpr int32_t kIdGetData = 643;
// "Invalid open mode.": a pool's mode refused.
constexpr int32_t kMsgBadMode = 117;
constexpr int32_t kIdSetData = 644;

// A failure of the function itself without text goes through ZERegisterErrorEx with no
// format; every other report (a callee's or the system's failure, or one with a text of
// its own) through ZERegisterStrErrorEx. Neither converts, so a failing conversion is
// never reported through another conversion.
void capi_registrar(void *object, const char *source, const char *date, int32_t line, int32_t kind,
                    int32_t cause, int32_t location, int32_t message, const char *extra) {
    if (kind == 8 && !extra)
        ZERegisterErrorEx(object, source, date, line, kind, cause, location, message, nullptr);
    else
        ZERegisterStrErrorEx(object, source, date, line, kind, cause, location, message, extra);
}

void frame_register(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
                    int32_t message, const char *extra) {
    try {
        std::u16string s = platform::utf8_to_utf16(source ? source : "");
        std::u16string d = platform::utf8_to_utf16(tb::frame::stub_stamp());
        std::u16string e = platform::utf8_to_utf16(extra ? extra : "");
        ZERegisterStrErrorExW(nullptr, s.c_str(), d.c_str(), line, kind, cause, location, message,
                              extra ? e.c_str() : nullptr);
    } catch (const std::bad_alloc &) {
        ZERegisterStrErrorEx(nullptr, source, tb::frame::stub_stamp(), line, kind, cause, location, message, extra);
    }
}

int32_t frame_seed() { return ZEGetErrorSeedW(); }
int16_t frame_is_error() { return ZEIsErrorW(); }

// Whether the thread's newest record is the function's refusal of an argument: a new
// error of message 107 (or 117, an open mode refused) whose text names the function
// ("<function>: ...").
int16_t frame_refused_by(const char *function) {
    int32_t type = 0, message = 0;
    // The text only of a refusal: the text of a record that passes a failure on is its
    // cause's, found by a walk of the whole stack, which a long stack makes dear.
    ZERetrieveError(0, nullptr, &type, nullptr, nullptr, &message, nullptr);
    if (type != TB_ERRKIND_NEW || (message != TB_MSG_INVALID_PARAMETERS && message != kMsgBadMode)) return 0;
    TBWChar *text = nullptr;
    ZERetrieveErrorW(0, nullptr, &type, nullptr, nullptr, &message, &text);
    bool refused = type == TB_ERRKIND_NEW && (message == TB_MSG_INVALID_PARAMETERS || message == kMsgBadMode) && text;
    size_t i = 0;
    for (; refused && function[i]; ++i) refused = text[i] == static_cast<unsigned char>(function[i]);
    refused = refused && text[i] == u':';
    cp_freeW(text);
    return refused ? 1 : 0;
}

int16_t frame_bare_refusal() {
    int32_t type = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, nullptr, &type, nullptr, nullptr, &message, &text);
    // A 118 without a text of its own reads as the text of what it passes on: "Invalid
    // Parameters." for a bare 107 beneath it. A 118 over nothing is some other failure (a
    // procedure that could not be fetched), not a refusal.
    // A 118 over another function's refusal of a null (the flat function handed its null on to
    // a method, which named itself and its own argument) is no refusal of the function called
    // either: the function names its own null over it.
    const std::string_view said = text ? std::string_view(text) : std::string_view();
    const std::string_view passed = "Invalid Parameters. ", isNull = " is null";
    const bool bare = (type == TB_ERRKIND_NEW && message == TB_MSG_INVALID_PARAMETERS && said.empty()) ||
                      (type == 32 && message == TB_MSG_CALL_FAILED &&
                       (said == "Invalid Parameters." ||
                        (said.size() > passed.size() + isNull.size() && said.substr(0, passed.size()) == passed &&
                         said.substr(said.size() - isNull.size()) == isNull)));
    cp_freeA(text);
    return bare ? 1 : 0;
}

int16_t frame_lookup(const char16_t *name, uint32_t version, int16_t *status, VQSObject *out) {
    VQSObject vqx = global_vqx_quiet();
    if (!vqx) {
        if (out) *out = nullptr;
        if (status) *status = 3;
        return 0;
    }
    return VQXLookupInterfaceW(vqx, name, version, 0, nullptr, 0, status, out);
}

int16_t frame_highest(const char16_t *name, uint32_t *version) {
    return VQSObject_LookupHighestClassVersionW(name, version);
}

// A singleton's cache is emptied by this listener when the singleton dies.
int16_t frame_delete_listener(VQSObject object, frame::DeleteListener listener, int16_t after,
                              int32_t priority) {
    return VQSObject_RegisterDeleteListenerW(object, listener, after, priority);
}

int32_t frame_set_kind(VQSObject object, int32_t level, int32_t slot, int32_t kind) {
    return VQSObject_SetFunctionMultibyteW(object, level, slot, kind);
}

// Marking a slot is a change of this object alone, so the object system gives the object
// its own copy of its method tables first; marked with the kind it already has, the slot
// keeps everything else as it was.
int32_t frame_own_tables(VQSObject object) {
    int32_t kind = VQSObject_IsMultibyteW(object, 0, VQS_ROOT_CLONE);
    return VQSObject_SetFunctionMultibyteW(object, 0, VQS_ROOT_CLONE, kind);
}

int16_t frame_root_set_proc(VQSObject object, VQSProc proc, int32_t id, bool wide) {
    return wide ? VQSObject_SetObjectProcW(object, proc, id) : VQSObject_SetObjectProc(object, proc, id);
}

int32_t frame_get_data(VQSObject object, const char16_t *name, void **out) {
    return VQSObject_GetDataW(object, name, out);
}
int32_t frame_set_data(VQSObject object, const char16_t *name, void *value) {
    return VQSObject_SetDataW(object, name, value);
}

// The class registry's interface check, found on the registry when the routes are put in
// place (null: a core that publishes none, whose objects are then not checked).
std::atomic<const frame::InterfaceCheck *> g_interface_check{nullptr};
int16_t frame_has_interface(VQSObject object, int32_t level, const char16_t *name, int32_t slot,
                            const char *method) {
    const frame::InterfaceCheck *check = g_interface_check.load(std::memory_order_acquire);
    return check && check->has_interface ? check->has_interface(object, level, name, slot, method) : 0;
}

// The error routes alone, for a core whose table lacks the object-system functions; the
// object services then keep the frame's defaults.
const frame::Services kErrorServices{&frame_seed, &frame_is_error, &frame_register, nullptr,
                                     &frame_lookup, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr,       nullptr, &frame_refused_by, &frame_bare_refusal};
const frame::Services kServices{&frame_seed,     &frame_is_error,      &frame_register,
                                &frame_highest,  &frame_lookup,        &frame_delete_listener,
                                &frame_set_kind, &frame_root_set_proc, &frame_get_data,
                                &frame_set_data, &frame_own_tables,   &frame_has_interface,
                                &frame_refused_by, &frame_bare_refusal};

bool fetchable(int32_t id) {
    VQSProc p = nullptr;
    int32_t kind = -1;
    return StubGetProcedureMultibyte(id, &kind) == 0 && StubGetProcedure(id, &p) == 0;
}

// While the core is inside its start-up call, the frame gets the services below: the
// first of them called once the core being started offers its registry and the
// "com.vexo.VQS_API" interface puts the real routes in place and goes on through them;
// until then (and while the routes are being put in place) the frame keeps its defaults.
// Every service is forwarded, the object services too: a singleton is looked up in the
// class's highest registered version (the registry refuses version 0), and its cache
// is emptied by a delete listener the core really keeps, so that a singleton the core
// destroys when its start-up fails or at shutdown leaves no pointer behind.
extern const frame::Services kStartServices;
thread_local bool t_opening = false;

bool open_routes() {
    if (frame::services() != &kStartServices) return true;
    if (t_opening) return false;
    t_opening = true;
    bool open = global_vqx_quiet() && interface_ready() && install_routes();
    t_opening = false;
    return open;
}

int32_t start_seed() { return open_routes() ? frame::error_seed() : frame::detail::default_seed(); }
int16_t start_is_error() { return open_routes() ? frame::is_error() : frame::detail::default_is_error(); }
void start_register(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
                    int32_t message, const char *extra) {
    if (open_routes())
        frame::register_error(source, line, kind, cause, location, message, extra);
    else
        frame::detail::default_register(source, line, kind, cause, location, message, extra);
}
int16_t start_lookup(const char16_t *name, uint32_t version, int16_t *status, VQSObject *out) {
    return open_routes() ? frame::lookup_interface(name, version, status, out)
                         : frame::detail::default_lookup(name, version, status, out);
}

int16_t start_highest(const char16_t *name, uint32_t *version) {
    return open_routes() ? frame::highest_class_version(name, version)
                         : frame::detail::default_highest(name, version);
}
int16_t start_delete_listener(VQSObject object, frame::DeleteListener listener, int16_t after,
                              int32_t priority) {
    const frame::Services *s = open_routes() ? frame::services() : nullptr;
    return s && s->register_delete_listener
               ? s->register_delete_listener(object, listener, after, priority)
               : frame::detail::default_delete_listener(object, listener, after, priority);
}
int32_t start_set_kind(VQSObject object, int32_t level, int32_t slot, int32_t kind) {
    return open_routes() ? frame::set_function_kind(object, level, slot, kind)
                         : frame::default_set_function_kind(object, level, slot, kind);
}
int16_t start_root_set_proc(VQSObject object, VQSProc proc, int32_t id, bool wide) {
    return open_routes() ? frame::root_set_object_proc(object, proc, id, wide)
                         : frame::default_root_set_object_proc(object, proc, id, wide);
}

int16_t start_refused_by(const char *function) {
    return open_routes() && frame::refused_by(function) ? 1 : 0;
}
int32_t start_own_tables(VQSObject object) { return open_routes() ? frame::own_tables(object) : 0; }
int16_t start_has_interface(VQSObject object, int32_t level, const char16_t *name, int32_t slot,
                            const char *method) {
    return open_routes() && !frame::has_interface(object, level, name, slot, method) ? -1 : 0;
}

int32_t start_get_data(VQSObject object, const char16_t *name, void **out) {
    return open_routes() ? frame::get_data(object, name, out) : frame::detail::default_get_data(object, name, out);
}
int32_t start_set_data(VQSObject object, const char16_t *name, void *value) {
    return open_routes() ? frame::set_data(object, name, value)
                         : frame::detail::default_set_data(object, name, value);
}

const frame::Services kStartServices{&start_seed,     &start_is_error,      &start_register,
                                     &start_highest,  &start_lookup,        &start_delete_listener,
                                     &start_set_kind, &start_root_set_proc, &start_get_data,
                                     &start_set_data, &start_own_tables,   &start_has_interface,
                                     &start_refused_by};

} // namespace

void install_start_routes() { frame::set_services(&kStartServices); }

bool install_routes() {
    for (int32_t id : {kIdRegisterStrErrorEx, kIdVRegisterErrorEx, kIdIsError, kIdErrorSeed})
        if (!fetchable(id)) return false;
    bool objects = true;
    for (int32_t id : {kIdRegisterDeleteListener, kIdHighestClassVersion, kIdSetObjectProc,
                       kIdIsMultibyte, kIdSetFunctionKind, kIdSetObjectProcW, kIdGetData, kIdSetData})
        objects = objects && fetchable(id);
    capi::set_registrar(&capi_registrar);
    if (objects) {
        void *check = nullptr;
        VQSObject vqx = global_vqx_quiet();
        if (!vqx || VQSObject_GetDataW(vqx, frame::kInterfaceCheckEntry, &check) != 0) check = nullptr;
        auto *found = static_cast<const frame::InterfaceCheck *>(check);
        g_interface_check.store(found, std::memory_order_release);
        // Kept after the routes go: the core stays loaded once it has started.
        if (found && found->earlier_start) frame::set_earlier_start_check(found->earlier_start, found->anyEnded);
    }
    frame::set_services(objects ? &kServices : &kErrorServices);
    // The services' own route to the check goes through them and then the check found;
    // the frame calls it directly while the routes stand.
    frame::detail::g_has_interface.store(objects && g_interface_check.load() ? g_interface_check.load()->has_interface
                                                                             : nullptr,
                                         std::memory_order_release);
    return true;
}

void remove_routes() {
    frame::detail::g_has_interface.store(nullptr, std::memory_order_release);
    g_interface_check.store(nullptr, std::memory_order_release);
    capi::set_registrar(nullptr);
    frame::set_services(nullptr);
}

} // namespace tb::legacy
