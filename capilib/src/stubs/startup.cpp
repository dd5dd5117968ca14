// Start-up: the VQSInitialize entry points, the worker behind them, the library's global
// block and the attachment of a copy of the library loaded while core already runs.
//
// Core is loaded with dlopen(RTLD_NOW | RTLD_LOCAL) from "<API folder>/system/core.vqx":
// every symbol is resolved at once, so a broken installation fails here with message 1
// rather than later in the middle of a call; nothing needs core's symbols in the global
// scope, since the library reaches core only through the entry points it looks up and
// the procedure table behind them, and extension modules link against this library. The
// modules that core needs are found through core's own run path.
#define TB_SOURCE "src/stubs/mpalib3"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "platform/places.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "stubs/binder.h"
#include "capiruntime/binding.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"

#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "tamberly/legacy_errors.h"

// The instance-handle setter belongs to a family of legacy functions this library does
// not carry yet; the step is skipped without it (the handle is never set on this platform
// unless a caller sets theStubGlobalHINSTANCE).
extern "C" {
__attribute__((weak)) void ZUSetHInstance(intptr_t instance);
}

extern "C" {
TB_API void *theStubGlobalHINSTANCE = nullptr;
}

namespace tb::capi {
namespace {

constexpr int32_t kLocInitialize = 1989;
constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kMsgOtherBinding = 1990;
constexpr uint32_t kProgramNameKey = 1002;

// The six process-wide variables of the global block.
void *g_globalVQX = nullptr;
::StubErrorReporter g_defaultReporter = {&stub::StubMessageBoxReporter, nullptr, nullptr, 0};
int32_t g_unbound = -1;
int16_t g_shortValue = -1;
VQSProgressCallback g_progress = nullptr;

VQSGlobalData g_block = {&g_globalVQX, &g_defaultReporter, &g_unbound, &g_shortValue, &g_progress,
                         &theStubGlobalHINSTANCE};

// The bound folders (never freed) and core's module, once loaded and started.
std::u16string *g_boundApi = nullptr;
void *g_core = nullptr;

int g_attach = 0;

void set_unbound(int32_t value) {
    g_unbound = value;
    set_stub_unbound(value);
}

using QuickInit3 = int16_t (*)(const TBWChar *, const TBWChar *, const TBWChar *, const TBWChar *,
                               const TBWChar *, const TBWChar *, const TBWChar *, intptr_t);
using QuickInit2 = int16_t (*)(const char *, const char *, const char *, const char *, const char *,
                               const char *, const char *);
using QuickInit = int16_t (*)(const char *, const char *, const char *);
using GetVQX = void *(*)();
using SetData = void (*)(void *);
using GetData = void *(*)();

// The span of the core's start-up call. A start-up that fails leaves the process
// unbound: the routes go back to the defaults and the interface objects found in the
// core's registry are forgotten.
class StartingCore {
  public:
    explicit StartingCore(GetVQX source) {
        set_starting_core(source);
        ::tb::legacy::install_start_routes();
    }
    ~StartingCore() { end(false); }
    void end(bool bound) {
        if (done_) return;
        done_ = true;
        set_starting_core(nullptr);
        if (bound) return; // the steps after binding put the routes in place for good
        ::tb::legacy::remove_routes();
        ::tb::legacy::forget_system();
    }
    StartingCore(const StartingCore &) = delete;
    StartingCore &operator=(const StartingCore &) = delete;

  private:
    bool done_ = false;
};

const TBWChar *cstr(const std::optional<std::u16string> &s) { return s ? s->c_str() : nullptr; }

// A narrow copy (null stays null) for the older entry points.
struct Narrow {
    char *text = nullptr;
    bool ok = true;
    explicit Narrow(const TBWChar *w) {
        if (w && cp_convertWToA(w, &text) != 0) ok = false;
    }
    ~Narrow() { cp_freeA(text); }
    Narrow(const Narrow &) = delete;
    Narrow &operator=(const Narrow &) = delete;
};

// Whether core's folder and file may choose the code the process loads; the same rule
// as the binder's, applied to what is about to be loaded.
bool trusted_file(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true; // missing: dlopen reports it
    std::string why;
    if (platform::trusted_place(st, &why)) return true;
    ActualOnDebugStringf("API: Passing over %s: %s", path.c_str(), why.c_str());
    return false;
}

// Steps after binding: hand core the instance handle and the global block, and register
// the program name as global setting 1002.
int32_t after_binding(const std::u16string &programName, void *core) {
    if (theStubGlobalHINSTANCE) {
        if (ZUSetHInstance) ZUSetHInstance(reinterpret_cast<intptr_t>(theStubGlobalHINSTANCE));
    }
    if (core) {
        if (auto set = reinterpret_cast<SetData>(dlsym(core, "VQSSetGlobalData"))) set(&g_block);
    }
    // Failures of this library and of its generated functions are registered with the
    // core's error system from now on.
    if (!::tb::legacy::install_routes())
        ActualOnDebugStringf("API: The error functions of the core could not be bound; "
                             "failures stay on the default reporter.");
    intptr_t old = 0;
    int16_t st = ZGLookUpGlobal(nullptr, kProgramNameKey, &old);
    if (st != 0 && st != 150 && st != 111) {
        report(TB_SOURCE, __LINE__, 0x20, st, kLocInitialize, kMsgCallFailed, nullptr, false);
        return st;
    }
    bool found = st == 0;
    char *name = nullptr;
    if (cp_convertWToA(programName.c_str(), &name) != 0 || !name) {
        report(TB_SOURCE, __LINE__, 0x20, -1, kLocInitialize, kMsgCallFailed, nullptr, false);
        return -1;
    }
    const char *oldText = reinterpret_cast<const char *>(old);
    if (found && oldText && std::strcmp(oldText, name) == 0) {
        cp_freeA(name);
        return 0;
    }
    if (found) {
        st = ZGDeRegisterGlobal(nullptr, kProgramNameKey);
        if (st != 0) {
            cp_freeA(name);
            report(TB_SOURCE, __LINE__, 0x20, st, kLocInitialize, kMsgCallFailed, nullptr, false);
            return st;
        }
        cp_freeA(const_cast<char *>(oldText));
    }
    // The narrow conversion is already a copy of our own; core keeps it as the setting.
    st = ZGRegisterGlobal(nullptr, kProgramNameKey, reinterpret_cast<intptr_t>(name));
    if (st != 0) {
        cp_freeA(name);
        report(TB_SOURCE, __LINE__, 0x20, st, kLocInitialize, kMsgCallFailed, nullptr, false);
        return st;
    }
    return 0;
}

// A later start-up: it must resolve to the folder that is bound.
int32_t already_bound(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                      StubErrorReporter *reporter) {
    std::optional<std::u16string> base, api;
    if (stub::PerformBinding(reporter, name, version, apiVersion, &base, &api) != 0) return -1;
    if (api && *api == *g_boundApi) return after_binding(name, nullptr);
    std::string bound = platform::utf16_to_utf8(*g_boundApi);
    report(TB_SOURCE, __LINE__, 8, 0, kLocInitialize, kMsgOtherBinding, bound.c_str(), false);
    return -1;
}

// Core's entry points: the newest start-up function it has and its registry's.
struct CoreEntries {
    QuickInit3 init3 = nullptr;
    QuickInit2 init2 = nullptr;
    QuickInit init1 = nullptr;
    GetVQX getVQX = nullptr;
};

// Finds the entry points of the loaded core; reports the one missing and gives false.
bool find_entries(void *core, const std::u16string &api, StubErrorReporter *reporter, CoreEntries *e) {
    ActualOnDebugStringf("API: core.vqx loaded, looking for entry point.");
    e->init3 = reinterpret_cast<QuickInit3>(dlsym(core, "VQSQuickInit3"));
    e->init2 = e->init3 ? nullptr : reinterpret_cast<QuickInit2>(dlsym(core, "VQSQuickInit2"));
    e->init1 = e->init3 || e->init2 ? nullptr : reinterpret_cast<QuickInit>(dlsym(core, "VQSQuickInit"));
    if (!e->init3 && !e->init2 && !e->init1) {
        ActualOnDebugStringf("API: No VQSQuickInit found in core.vqx.");
        stub::StubReportError(reporter, "2. The directory %ls does not contain a valid API installation.",
                              api.c_str());
        return false;
    }
    e->getVQX = reinterpret_cast<GetVQX>(dlsym(core, "VQSGetGlobalVQXImpl"));
    if (!e->getVQX) {
        ActualOnDebugStringf("API: No VQSGetGlobalVQX found in core.vqx.");
        stub::StubReportError(reporter, "3. The directory %ls does not contain a valid API installation.",
                              api.c_str());
        return false;
    }
    return true;
}

// Runs the loaded core's start-up and, when it succeeds, binds the library to it.
int32_t start_core(void *core, const CoreEntries &e, std::optional<std::u16string> base, std::u16string api,
                   const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                   StubErrorReporter *reporter, const TBWChar *enginePattern, const TBWChar *locale,
                   VQSProgressCallback callback) {
    // From here until the start-up call returns, the library reaches the core being
    // started: its registry stands in for the global VQX object, and the routes into its
    // error system and procedures are put in place once it offers them, so that the
    // extension modules it loads and the listeners of its start-up events can use this
    // library. StubUnboundFlag stays -1 until the start-up has succeeded.
    StartingCore starting(e.getVQX);
    bool started = false;
    if (e.init3) {
        started = e.init3(cstr(base), api.c_str(), enginePattern, name, version, apiVersion, locale,
                          reinterpret_cast<intptr_t>(callback)) == 0;
        if (!started) ActualOnDebugStringf("API: VQSQuickInit3 failed.");
    } else {
        Narrow b(cstr(base)), a(api.c_str()), en(enginePattern), n(name), v(version), av(apiVersion), l(locale);
        if (!b.ok || !a.ok || !en.ok || !n.ok || !v.ok || !av.ok || !l.ok) {
            stub::StubReportError(reporter, "Unable to convert string");
            return -1;
        }
        if (e.init2) {
            started = e.init2(b.text, a.text, en.text, n.text, v.text, av.text, l.text) == 0;
            if (!started) ActualOnDebugStringf("API: VQSQuickInit2 failed.");
        } else {
            started = e.init1(b.text, a.text, en.text) == 0;
            if (!started) ActualOnDebugStringf("API: VQSQuickInit failed.");
        }
    }
    void *registry = started ? e.getVQX() : nullptr;
    if (started && !registry) ActualOnDebugStringf("API: VQSGetGlobalVQX failed.");
    if (registry) std::atomic_ref<void *>(g_globalVQX).store(registry, std::memory_order_release);
    starting.end(registry != nullptr);
    if (!registry) {
        // Core stays loaded: it may hold threads or exit handlers of its own.
        stub::StubReportError(reporter, "Unable to initialize the API at %ls.", api.c_str());
        return -1;
    }
    set_unbound(0);
    if (!g_boundApi) {
        g_boundApi = new std::u16string(std::move(api));
        g_core = core;
    }
    return after_binding(name, core);
}

// A start-up after ShutdownVQS: the bound core stays loaded, so the start-up must resolve
// to its folder, and the core is started again.
int32_t restart(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                StubErrorReporter *reporter, const TBWChar *enginePattern, const TBWChar *locale,
                VQSProgressCallback callback) {
    std::optional<std::u16string> base, api;
    if (stub::PerformBinding(reporter, name, version, apiVersion, &base, &api) != 0) return -1;
    if (!api || *api != *g_boundApi) {
        std::string bound = platform::utf16_to_utf8(*g_boundApi);
        report(TB_SOURCE, __LINE__, 8, 0, kLocInitialize, kMsgOtherBinding, bound.c_str(), false);
        return -1;
    }
    ActualOnDebugStringf("API: Starting the core again after its shutdown.");
    g_progress = callback;
    set_unbound(-1);
    CoreEntries e;
    if (!find_entries(g_core, *api, reporter, &e)) return -1;
    return start_core(g_core, e, std::move(base), std::move(*api), name, version, apiVersion, reporter,
                      enginePattern, locale, callback);
}

int32_t start(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
              StubErrorReporter *reporter, const TBWChar *enginePattern, const TBWChar *locale,
              VQSProgressCallback callback) {
    if (g_boundApi) {
        // ShutdownVQS leaves the library without a global VQX object.
        if (!std::atomic_ref<void *>(g_globalVQX).load(std::memory_order_acquire))
            return restart(name, version, apiVersion, reporter, enginePattern, locale, callback);
        return already_bound(name, version, apiVersion, reporter);
    }
    g_progress = callback;

    std::optional<std::u16string> base, api;
    if (stub::PerformBinding(reporter, name, version, apiVersion, &base, &api) != 0) return -1;
    if (!api) {
        stub::StubReportError(reporter,
                              "Could not find a version of the API to bind to.\n   Program name: %ls\n"
                              "   Program version: %ls\n   API version: %ls",
                              name, version, apiVersion);
        return -1;
    }
    std::string apiNarrow = platform::utf16_to_utf8(*api);
    std::string corePath = apiNarrow + "/system/core.vqx";
    ActualOnDebugStringf("API: Looking for core.vqx at %s", corePath.c_str());

    void *core = nullptr;
    if (trusted_file(apiNarrow + "/system") && trusted_file(corePath))
        core = dlopen(corePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!core) {
        const char *why = dlerror();
        ActualOnDebugStringf("API: Failed to load core.vqx.%s%s", why ? " " : "", why ? why : "");
        stub::StubReportError(reporter, "1. The directory %ls does not contain a valid API installation.",
                              api->c_str());
        return -1;
    }
    CoreEntries e;
    if (!find_entries(core, *api, reporter, &e)) {
        dlclose(core);
        return -1;
    }
    return start_core(core, e, std::move(base), std::move(*api), name, version, apiVersion, reporter,
                      enginePattern, locale, callback);
}

// Finds core.vqx among the loaded objects without loading it.
int find_core(dl_phdr_info *info, size_t, void *data) {
    const char *name = info->dlpi_name;
    if (!name || !*name) return 0;
    const char *slash = std::strrchr(name, '/');
    if (std::strcmp(slash ? slash + 1 : name, "core.vqx") != 0) return 0;
    *static_cast<std::string *>(data) = name;
    return 1;
}

// A copy of the library loaded while core runs takes its variables from core's block.
//
// This runs while the library is being loaded, possibly before the static objects of its
// other source files are made (the order among them follows the link). Without a running
// core it therefore touches nothing but constant-initialised variables; the debug log,
// whose names are such objects, is written only when there is a core to attach to, and
// in the shared library the debug log's objects come first in the link.
//
// A library cannot refuse to load from here: when core runs but offers no global block,
// the failure goes to the debug log and this copy keeps its own variables (unbound).
__attribute__((constructor)) void attach_to_running_core() {
    std::string corePath;
    dl_iterate_phdr(find_core, &corePath);
    void *core = corePath.empty() ? nullptr : dlopen(corePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!core) return;
    Dl_info self{};
    dladdr(reinterpret_cast<void *>(&attach_to_running_core), &self);
    ActualOnDebugStringf("API: DLL_PROCESS_ATTACH to capilib: hinst=%08lX coreModule=%08lX",
                         reinterpret_cast<unsigned long>(self.dli_fbase), reinterpret_cast<unsigned long>(core));
    ActualOnDebugStringf("API: DLL_PROCESS_ATTACH to capilib, and core.vqx already loaded.");
    ActualOnDebugStringf("API: Checking for VQSGetGlobalData() in core.vqx");
    auto get = reinterpret_cast<GetData>(dlsym(core, "VQSGetGlobalData"));
    dlclose(core);
    if (!get) {
        ActualOnDebugStringf("API: No VQSGetGlobalData() in core.vqx, attach failed.");
        g_attach = -1;
        return;
    }
    ActualOnDebugStringf("API: Found VQSGetGlobalData(). Calling...");
    auto *block = static_cast<VQSGlobalData *>(get());
    if (!block) {
        ActualOnDebugStringf("API: Global data from core.vqx was NULL, attach failed.");
        g_attach = -1;
        return;
    }
    ActualOnDebugStringf("API: Got global data from core.vqx, attach successful.");
    set_unbound(*block->unboundFlag);
    g_shortValue = *block->shortValue;
    g_progress = *block->progressCallback;
    g_defaultReporter = *block->defaultReporter;
    g_globalVQX = *block->globalVQX;
    theStubGlobalHINSTANCE = *block->instanceHandle;
    g_attach = 1;
}

} // namespace

void **global_vqx_slot() { return &g_globalVQX; }
VQSGlobalData *global_data() { return &g_block; }
int attach_state() { return g_attach; }

namespace stub {

StubErrorReporter *default_reporter() { return &g_defaultReporter; }
VQSProgressCallback *progress_callback_slot() { return &g_progress; }

void StubMessageBoxReporter(StubErrorReporter *, const char *text) {
    // This platform has no modal message box for a library: the message becomes a line on
    // stderr and in the debug log, announced to the progress callback like a dialog.
    VQSProgressCallback callback = g_progress;
    if (callback) callback(nullptr, -1, 4, -1);
    default_report(text);
    if (callback) callback(nullptr, -1, 8, -1);
}

void StubBufferReporter(StubErrorReporter *reporter, const char *text) {
    if (!reporter->quiet) StubMessageBoxReporter(reporter, text);
    if (reporter->messageSlot) {
        // The slot was emptied by the entry point, so what it holds now is an earlier
        // report of this start-up: freed, so that only the last one stays and none leaks.
        cp_freeA(*reporter->messageSlot);
        *reporter->messageSlot = cp_strdupA(text);
    }
}

// The worker behind every entry point.
int32_t StubInitialize(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                       StubErrorReporter *reporter, const TBWChar *enginePattern, const TBWChar *locale,
                       VQSProgressCallback callback) {
    if (!name || !version || !apiVersion) {
        StubReportError(reporter, "Invalid parameters passed to VQSInitialize");
        return -1;
    }
    try {
        return start(name, version, apiVersion, reporter, enginePattern, locale, callback);
    } catch (const std::bad_alloc &) {
        StubReportError(reporter, "Out of memory: %ls", u"allocating path buffer");
        return -1;
    }
}

} // namespace stub
} // namespace tb::capi

using tb::capi::stub::StubInitialize;

namespace {

// Wide copies of narrow arguments; a null stays null.
struct Wide {
    TBWChar *text = nullptr;
    bool ok = true;
    explicit Wide(const char *s) {
        if (s && cp_convertAToW(s, &text) != 0) ok = false;
    }
    ~Wide() { cp_freeW(text); }
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
};

StubErrorReporter buffer_reporter(char **slot, int32_t quiet) {
    if (slot) *slot = nullptr;
    return StubErrorReporter{&tb::capi::stub::StubBufferReporter, slot, nullptr, quiet};
}

} // namespace

extern "C" {

TB_API int32_t VQSInitializeWithLocaleExW(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                                          const TBWChar *locale, VQSProgressCallback callback) {
    return StubInitialize(name, version, apiVersion, tb::capi::stub::default_reporter(), nullptr, locale,
                          callback);
}

TB_API int32_t VQSInitializeW(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion) {
    return VQSInitializeWithLocaleExW(name, version, apiVersion, nullptr, nullptr);
}

TB_API int32_t VQSInitializeWithLocaleW(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                                        const TBWChar *locale) {
    return VQSInitializeWithLocaleExW(name, version, apiVersion, locale, nullptr);
}

TB_API int32_t VQSInitializeWithLocaleEx(const char *name, const char *version, const char *apiVersion,
                                         const char *locale, VQSProgressCallback callback) {
    Wide n(name), v(version), a(apiVersion), l(locale);
    if (!n.ok || !v.ok || !a.ok || !l.ok) return -1;
    return VQSInitializeWithLocaleExW(n.text, v.text, a.text, l.text, callback);
}

TB_API int32_t VQSInitialize(const char *name, const char *version, const char *apiVersion) {
    return VQSInitializeWithLocaleEx(name, version, apiVersion, nullptr, nullptr);
}

TB_API int32_t VQSInitializeWithLocale(const char *name, const char *version, const char *apiVersion,
                                       const char *locale) {
    return VQSInitializeWithLocaleEx(name, version, apiVersion, locale, nullptr);
}

TB_API int32_t VQSInitializeEx(const char *name, const char *version, const char *apiVersion, int32_t quiet,
                               char **message) {
    StubErrorReporter reporter = buffer_reporter(message, quiet);
    Wide n(name), v(version), a(apiVersion);
    if (!n.ok || !v.ok || !a.ok) return -1;
    return StubInitialize(n.text, v.text, a.text, &reporter, nullptr, nullptr, nullptr);
}

TB_API int32_t VQSInitializeExW(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                                int32_t quiet, TBWChar **message) {
    char *narrow = nullptr;
    StubErrorReporter reporter = buffer_reporter(&narrow, quiet);
    if (message) *message = nullptr;
    int32_t result = StubInitialize(name, version, apiVersion, &reporter, nullptr, nullptr, nullptr);
    if (message && narrow && cp_convertAToW(narrow, message) != 0) result = -1;
    cp_freeA(narrow);
    return result;
}

TB_API int32_t VQSInitializeFromCOM(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                                    const TBWChar *locale, char **message) {
    StubErrorReporter reporter = buffer_reporter(message, 1);
    return StubInitialize(name, version, apiVersion, &reporter, nullptr, locale, nullptr);
}

} // extern "C"
