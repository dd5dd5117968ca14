// The global VQX object, the two procedure fetchers, the forwarders' cache entries and
// the string conversion helpers.
#define TB_SOURCE "src/stubs/mpalib3"

#include "capiruntime/legacy/legacy_rt.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "VQS_API.h"
#include "VQX.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/cp_convert.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "tamberly/tb_messages.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"

#include "capiruntime/legacy/routes.h"
#include "capiruntime/binding.h"

namespace tb::legacy {
namespace {

constexpr int32_t kLocAToW = 1677;
constexpr int32_t kLocWToA = 1679;
constexpr int32_t kLocArrayAToW = 1681;
constexpr int32_t kLocArrayWToA = 1682;
constexpr int32_t kLocCharAToW = 1683;
constexpr int32_t kLocCharWToA = 1684;

constexpr const char *kBeforeInit = "An API function call was made before calling VQSInitialize";
constexpr const char *kOldApi =
    "An application compiled with a pre-4.5 API has loaded an VQX built with a 4.5 or later API. "
    "Only applications compiled with a 4.5 or later API can do this.";

// The global VQX object lives in slot 0 of the library's global block.
VQSObject *vqx_cell() { return reinterpret_cast<VQSObject *>(capi::global_vqx_slot()); }
// While the core is inside its start-up call the library has no object of its own yet and
// reaches the registry of the core being started.
VQSObject load_vqx() {
    VQSObject vqx = std::atomic_ref<VQSObject>(*vqx_cell()).load(std::memory_order_acquire);
    return vqx ? vqx : static_cast<VQSObject>(capi::starting_registry());
}
// Set once ShutdownVQS has stopped a system, cleared by the next start's registry.
std::atomic<bool> g_stopped{false};
void store_vqx(VQSObject vqx) {
    if (vqx) g_stopped.store(false, std::memory_order_release);
    std::atomic_ref<VQSObject>(*vqx_cell()).store(vqx, std::memory_order_release);
}
// One interface object per fetcher, each kept once found.
std::atomic<VQSObject> g_proc_iface{nullptr};
std::atomic<VQSObject> g_kind_iface{nullptr};

thread_local int32_t t_fault = -1;

struct CacheBlock {
    Cache *caches;
    int32_t count;
};

std::mutex &blocks_lock() {
    static std::mutex m;
    return m;
}
std::vector<CacheBlock> &blocks() {
    static std::vector<CacheBlock> b;
    return b;
}

bool fault() {
    if (t_fault < 0) return false;
    return t_fault-- == 0;
}

// The fetcher's interface object, looked up on first use. Two threads that look it up
// at once each get a reference; the one that loses the race gives its reference back.
VQSObject interface_object(std::atomic<VQSObject> &cell) {
    VQSObject known = cell.load(std::memory_order_acquire);
    if (known) return known;
    VQSObject vqx = VQSGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = -1;
    VQSObject found = nullptr;
    int16_t st = VQXLookupInterface(vqx, kInterfaceName, kInterfaceVersion, 0, nullptr, 0, &match, &found);
    if (st != 0) {
        capi::default_report("Unable to query for the VQS_API interface.");
        return nullptr;
    }
    if (match == 3 || !found) {
        capi::default_report(kOldApi);
        return nullptr;
    }
    VQSObject expected = nullptr;
    if (!cell.compare_exchange_strong(expected, found, std::memory_order_acq_rel)) {
        VQSObject_ReleaseRef(found);
        return expected;
    }
    return found;
}

void report_id(const char *format, int32_t id) {
    char text[160];
    std::snprintf(text, sizeof text, format, static_cast<int>(id));
    capi::default_report(text);
}

// Converts n narrow units (n < 0: to the terminator, which is kept) into a new wide
// buffer; false when the conversion is refused.
bool to_wide(const char *in, size_t len, bool terminate, TBWChar **out, int32_t loc) {
    if (fault()) {
        TB_REPORT_OS(loc, EILSEQ);
        return false;
    }
    std::u16string w;
    try {
        for (size_t i = 0; i < len;)
            platform::utf16_put(w, platform::utf8_decode(reinterpret_cast<const unsigned char *>(in), len, i));
    } catch (const std::bad_alloc &) {
        TB_REPORT_NO_MEMORY(loc, ENOMEM);
        return false;
    }
    TBWChar *r = cp_mallocW(static_cast<int32_t>(w.size() + (terminate ? 1 : 0)));
    if (!r && (w.size() || terminate)) {
        TB_REPORT_NO_MEMORY(loc, errno);
        return false;
    }
    std::char_traits<char16_t>::copy(r, w.data(), w.size());
    if (terminate) r[w.size()] = 0;
    *out = r;
    return true;
}

bool to_narrow(const TBWChar *in, size_t len, char **out, int32_t loc) {
    if (fault()) {
        TB_REPORT_OS(loc, EILSEQ);
        return false;
    }
    std::string a;
    try {
        for (size_t i = 0; i < len;) platform::utf8_put(a, platform::utf16_decode(in, len, i));
    } catch (const std::bad_alloc &) {
        TB_REPORT_NO_MEMORY(loc, ENOMEM);
        return false;
    }
    char *r = cp_mallocA(static_cast<int32_t>(a.size() + 1));
    if (!r) {
        TB_REPORT_NO_MEMORY(loc, errno);
        return false;
    }
    std::char_traits<char>::copy(r, a.data(), a.size());
    r[a.size()] = 0;
    *out = r;
    return true;
}

} // namespace

VQSObject global_vqx_quiet() { return load_vqx(); }

bool interface_ready() {
    if (g_proc_iface.load(std::memory_order_acquire)) return true;
    VQSObject vqx = load_vqx();
    if (!vqx) return false;
    int16_t match = -1;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, kInterfaceName, kInterfaceVersion, 0, nullptr, 0, &match, &found) != 0)
        return false;
    if (!found) return false;
    VQSObject_ReleaseRef(found);
    return match != 3;
}

int32_t running_state_unbound() {
    return g_stopped.load(std::memory_order_acquire) ? kRunningStateStopped : kRunningStateNotStarted;
}

void after_shutdown(int16_t status) {
    if (status != 0) return;
    forget_system();
    g_stopped.store(true, std::memory_order_release);
}

void forget_system() {
    store_vqx(nullptr);
    // The error system ended with the rest: until a new start the frame reports through
    // the default reporter.
    remove_routes();
    g_proc_iface.store(nullptr, std::memory_order_release);
    g_kind_iface.store(nullptr, std::memory_order_release);
    // The object system is gone with every singleton it held: no generated function may
    // keep a pointer to one.
    ::tb::frame::clear_singleton_caches();
}

bool register_caches(Cache *caches, int32_t count) {
    std::lock_guard<std::mutex> g(blocks_lock());
    try {
        blocks().push_back({caches, count});
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void reset_for_tests() {
    {
        std::lock_guard<std::mutex> g(blocks_lock());
        for (const CacheBlock &b : blocks())
            for (int32_t i = 0; i < b.count; ++i) b.caches[i].pair.store(nullptr, -1);
    }
    for (auto *cell : {&g_proc_iface, &g_kind_iface})
        if (VQSObject o = cell->exchange(nullptr, std::memory_order_acq_rel)) VQSObject_ReleaseRef(o);
    g_stopped.store(false, std::memory_order_release);
}

int16_t StubGetProcedure(int32_t id, VQSProc *proc) {
    *proc = nullptr;
    VQSObject api = interface_object(g_proc_iface);
    if (!api) return -1;
    intptr_t p = 0;
    if (VQSCoreGetProcedure(api, id, &p) != 0 || p == 0) {
        report_id("Unable to load function id %d from the VQS_API object.", id);
        return -1;
    }
    *proc = reinterpret_cast<VQSProc>(p);
    return 0;
}

int16_t StubGetProcedureMultibyte(int32_t id, int32_t *kind) {
    *kind = -1;
    VQSObject api = interface_object(g_kind_iface);
    if (!api) return -1;
    if (VQSCoreGetProcedureMultibyte(api, id, kind) != 0) {
        report_id("Unable to load multibyte status for function id %d from the VQS_API object.", id);
        return -1;
    }
    return 0;
}

VQSProc fetch_and_bind(Cache &cache, int32_t id, int32_t &kind) {
    // Threads that race here fetch the same pair; each store publishes it whole.
    int32_t k = -1;
    if (StubGetProcedureMultibyte(id, &k) != 0) return nullptr;
    VQSProc p = nullptr;
    if (StubGetProcedure(id, &p) != 0) return nullptr;
    // The pair is published at once: no thread sees this procedure with another kind.
    cache.pair.store(p, k);
    kind = k;
    return p;
}

void set_conversion_fault(int32_t after) { t_fault = after; }

void refuse(int32_t location) { TB_REPORT_MESSAGE(location, TB_MSG_UNIMPLEMENTED, nullptr); }

namespace {
// The record of a forwarder's refusal: its name and location, reported from here.
frame::Method forwarder_method(const char *function, int32_t location) {
    return frame::named(frame::Method{TB_SOURCE, 0, 0, 0, location, location, frame::Result::Status, 32,
                                      frame::Missing::Error, false, false, frame::TextlessKinds::Caller},
                        function, nullptr);
}
} // namespace

bool earlier_refusal(const char *function, int32_t location, VQSObject argument, const char *which) {
    return frame::earlier_refused(forwarder_method(function, location), location, argument, which);
}

namespace {
// The namer's own reads of the records go through forwarders that name their nulls too.
thread_local bool t_naming = false;
} // namespace

// Whether the thread's newest record is another function's refusal of a null (the flat
// function handed its null on to a function that named itself: "DPOpenFile: the file name
// (its first argument) is null" after IMGReadFromFile): the function called names its own.
namespace {
bool another_refused_null(const char *function) {
    int32_t type = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, nullptr, &type, nullptr, nullptr, &message, &text);
    const std::string_view said = text ? std::string_view(text) : std::string_view();
    const std::string_view isNull = " is null", called = function;
    bool another = type == 8 && message == TB_MSG_INVALID_PARAMETERS && said.size() > isNull.size() &&
                   said.substr(said.size() - isNull.size()) == isNull;
    if (another) {
        const size_t colon = said.find(": ");
        const std::string_view named = colon == std::string_view::npos ? std::string_view() : said.substr(0, colon);
        // Its own name, or a form's (a W form names its plain function).
        another = !named.empty() && named.find(' ') == std::string_view::npos && called.substr(0, named.size()) != named &&
                  named.substr(0, called.size()) != called;
    }
    cp_freeA(text);
    return another;
}
} // namespace

int32_t NullNamer::seed() { return t_naming ? 0 : frame::error_seed(); }

void NullNamer::name(const char *function, int32_t location, const char *which, int32_t seed) {
    if (t_naming || frame::error_seed() == seed) return;
    t_naming = true;
    // The records are read only where the routes that read them are in place (as the test of
    // a bare refusal reads them).
    const frame::Services *routes = frame::services();
    const bool bare = frame::bare_refusal() || (routes && routes->bare_refusal && another_refused_null(function));
    if (bare) {
        char named[frame::kRefusalTextRoom];
        std::snprintf(named, sizeof named, "%s: the %s is null", function, which);
        frame::register_error(TB_SOURCE, __LINE__, 8, 0, location, TB_MSG_INVALID_PARAMETERS, named);
    }
    t_naming = false;
}

bool interface_refused(const char *function, int32_t location, VQSObject argument, const char16_t *name,
                       const char *nameA, const char *which) {
    if (!argument) return false;
    return frame::argument_interface_refused(forwarder_method(function, location), location, argument,
                                             frame::Interface{name, nameA}, which);
}

bool earlier_list_refused(const char *function, int32_t location, const VQSObject *list, int32_t count,
                          const char *which) {
    if (!list) return false;
    for (int32_t i = 0; i < count; ++i)
        if (list[i] && frame::of_earlier_start(list[i]))
            return frame::earlier_list_refused(forwarder_method(function, location), location, list, count, which);
    return false;
}

bool entries_room(int32_t count, size_t size, bool to_wide, size_t &bytes) {
    int32_t loc = to_wide ? kLocArrayAToW : kLocArrayWToA;
    if (count == -2) { // the allocation itself failed
        TB_REPORT_NO_MEMORY(loc, errno);
        return false;
    }
    if (count < 0) {
        TB_REPORT_INVALID(loc);
        return false;
    }
    if (size && static_cast<size_t>(count) > static_cast<size_t>(PTRDIFF_MAX) / size) {
        TB_REPORT_NO_MEMORY(loc, ENOMEM);
        return false;
    }
    bytes = static_cast<size_t>(count) * size;
    return true;
}

int32_t ConvertAToW(const char *in, TBWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(kLocAToW);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    return to_wide(in, std::char_traits<char>::length(in), true, out, kLocAToW) ? 0 : -1;
}

int32_t ConvertWToA(const TBWChar *in, char **out) {
    if (!out) {
        TB_REPORT_INVALID(kLocWToA);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    return to_narrow(in, std::char_traits<char16_t>::length(in), out, kLocWToA) ? 0 : -1;
}

int32_t ConvertAToWN(const char *in, int32_t count, TBWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(kLocAToW);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    if (count < 1) {
        TB_REPORT_OS(kLocAToW, EINVAL);
        return -1;
    }
    return to_wide(in, static_cast<size_t>(count), false, out, kLocAToW) ? 0 : -1;
}

int32_t ConvertWToAN(const TBWChar *in, int32_t count, char **out) {
    if (!out) {
        TB_REPORT_INVALID(kLocWToA);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    return to_narrow(in, count < 1 ? 0 : static_cast<size_t>(count), out, kLocWToA) ? 0 : -1;
}

namespace {
template <class From, class To>
int32_t convert_list(const From *const *in, int32_t count, To ***out, int32_t loc) {
    if (!out) {
        TB_REPORT_INVALID(loc);
        return -1;
    }
    *out = nullptr;
    if (!in || count < 1) return 0;
    auto **list = static_cast<To **>(zt_malloc(static_cast<ptrdiff_t>(sizeof(To *)) * count));
    if (!list) {
        TB_REPORT_NO_MEMORY(loc, errno);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) list[i] = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        int32_t st = convert(in[i], &list[i]);
        if (st != 0) {
            TB_REPORT_CALL(loc, st);
            free_list(list, count);
            return -1;
        }
    }
    *out = list;
    return 0;
}

template <class From, class To>
int32_t convert_one(From in, To *out, int32_t loc) {
    if (!out) {
        TB_REPORT_INVALID(loc);
        return -1;
    }
    From text[2] = {in, 0};
    To *r = nullptr;
    int32_t st = convert(static_cast<const From *>(text), &r);
    if (st != 0) {
        TB_REPORT_CALL(loc, st);
        return -1;
    }
    *out = r ? r[0] : To{};
    free_text(r);
    return 0;
}
} // namespace

int32_t ConvertArrayAToW(const char *const *in, int32_t count, TBWChar ***out) {
    return convert_list(in, count, out, kLocArrayAToW);
}
int32_t ConvertArrayWToA(const TBWChar *const *in, int32_t count, char ***out) {
    return convert_list(in, count, out, kLocArrayWToA);
}
int32_t ConvertCharAToW(char in, TBWChar *out) { return convert_one(in, out, kLocCharAToW); }
int32_t ConvertCharWToA(TBWChar in, char *out) { return convert_one(in, out, kLocCharWToA); }

} // namespace tb::legacy

extern "C" {

// The converters as C functions of the library (the generated functions' own
// conversions run through the same code).
TB_API int32_t ConvertAToW(const char *in, TBWChar **out) { return tb::legacy::ConvertAToW(in, out); }
TB_API int32_t ConvertWToA(const TBWChar *in, char **out) { return tb::legacy::ConvertWToA(in, out); }
TB_API int32_t ConvertArrayAToW(const char *const *in, int32_t count, TBWChar ***out) {
    return tb::legacy::ConvertArrayAToW(in, count, out);
}
TB_API int32_t ConvertArrayWToA(const TBWChar *const *in, int32_t count, char ***out) {
    return tb::legacy::ConvertArrayWToA(in, count, out);
}

TB_API VQSObject VQSGetGlobalVQX(void) {
    VQSObject vqx = tb::legacy::load_vqx();
    if (vqx) return vqx;
    // A module of the old API that is already loaded is told apart by its name; the
    // lookup never loads it.
    void *old = dlopen("ufdl.vqx", RTLD_LAZY | RTLD_NOLOAD);
    if (old) dlclose(old);
    tb::capi::default_report(old ? tb::legacy::kOldApi : tb::legacy::kBeforeInit);
    return nullptr;
}

TB_API void VQSSetGlobalVQX(VQSObject vqx) { tb::legacy::store_vqx(vqx); }

} // extern "C"

TB_ALIAS(VQSGetGlobalVQXW, VQSGetGlobalVQX);
TB_ALIAS(VQSSetGlobalVQXW, VQSSetGlobalVQX);
