// The core module's entry points, its shutdown and its process-wide values.
#define TB_SOURCE "src/entry/entry"

#include "entry/entry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "colour/colour.h"
#include "config/config.h"
#include "containers/lists.h"
#include "core_report.h"
#include "datapool/datapool.h"
#include "forms/form_data.h"
#include "identifier/identifier.h"
#include "java/java_core.h"
#include "locale/locale.h"
#include "mime/mime.h"
#include "modules/extension.h"
#include "objects/object_system.h"
#include "platform/places.h"
#include "platform/thread_record.h"
#include "platform/utf.h"
#include "progress/progress.h"
#include "registry/registry.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "threads/process_manager.h"
#include "util/globals.h"
#include "voting/voting.h"

namespace tb::core {
namespace {

constexpr int32_t kLocQuickInit = 1977;
constexpr int32_t kLocShutdown = 1978; // ShutdownVQS
constexpr int32_t kLocProgramName = 1649;
constexpr int32_t kLocProgramVersion = 1650;
constexpr int32_t kLocMinimumApi = 1651;
constexpr int32_t kLocSystemDirs = 2104;
constexpr int32_t kLocShouldInstall = 1499;
constexpr int32_t kLocInstall = 1641;
constexpr int32_t kEventInstallSecurity = 1642;
constexpr int32_t kTempFolderLimit = 253;

// The values live on the heap and are never destroyed, because the automatic shutdown
// can run after the module's static objects are gone (at process exit).
struct Values {
    std::mutex lock;
    std::u16string first, second, program, version, minimumApi;
    std::u16string java;
    bool hasJava = false;
    char *programGlobal = nullptr; // the text registered as global 1002
    char *tempGlobal = nullptr;    // the text registered as global 303
};
Values &values() {
    static auto *v = new Values;
    return *v;
}

std::atomic<int32_t> g_state{kStateLoaded};
std::atomic<void *> g_globalData{nullptr};
std::atomic<int16_t> g_securityRequest{-1};
std::atomic<intptr_t> g_apiHandle{0};
std::atomic<intptr_t> g_toolkitHandle{0};

TBStatus copy_out(const std::u16string &value, TBWChar **out, int32_t loc) {
    if (!out) {
        TB_CORE_INVALID(loc);
        return 107;
    }
    *out = cp_mallocW(static_cast<int32_t>(value.size() + 1));
    if (!*out) {
        TB_CORE_NO_MEMORY(loc);
        return 108;
    }
    std::memcpy(*out, value.c_str(), (value.size() + 1) * sizeof(TBWChar));
    return 0;
}

char *copy_narrow(const std::string &s) {
    char *p = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Deregisters a global text setting and frees it. The API library's start-up may replace
// the program-name text through the legacy functions: it frees the text it replaces and
// hands its own copy over as the setting, so the text to free is the one the global
// holds now, and ours only while the global still holds it.
void drop_global(uint32_t id, char *&text) {
    if (!text) return;
    intptr_t held = 0;
    if (ZGLookUpGlobal(nullptr, id, &held) == 0 && held) {
        ZGDeRegisterGlobal(nullptr, id);
        cp_freeA(reinterpret_cast<char *>(held));
    }
    text = nullptr;
}

// Every floating-point exception masked and rounding to nearest; a line when that
// changes anything.
void set_floating_point() {
    int enabled = fegetexcept();
    int rounding = fegetround();
    if (enabled == 0 && rounding == FE_TONEAREST) return;
    ActualOnDebugStringf("API: Setting the floating point control state to desired values. "
                         "Original=%08X, New=%08X",
                         static_cast<unsigned>(enabled | rounding), static_cast<unsigned>(FE_TONEAREST));
    fedisableexcept(FE_ALL_EXCEPT);
    fesetround(FE_TONEAREST);
}

// Undoes a start-up that failed after the globals table started: the core's own state
// goes completely, so that the next VQSQuickInit3 starts from nothing.
TBStatus fail_after_globals(TBStatus st) {
    VotingManager_Shutdown(); // a later start-up makes its groups and singleton anew
    shutdown_core_startup();
    Values &v = values();
    drop_global(ZG_TEMP_FOLDER, v.tempGlobal);
    drop_global(ZG_PROGRAM_NAME, v.programGlobal);
    release_global_data_copies();
    ZGShutdown();
    return st ? st : -1;
}

// Thread-end notification: the object is created on a thread's first use of the core and
// destroyed when the thread ends (a ThreadRecord, so a first use in the thread's last
// destructors is followed too).
struct ThreadFollower {
    bool armed = false;
    ~ThreadFollower() {
        if (!armed) return;
        ActualOnDebugStringf("DLL_THREAD_DETACH");
        if (ZGIsInitialized() != 0) return;
        int32_t state = g_state.load();
        if (state == kStateStopping || state == kStateUnloading) return;
        // Event 24116 to the process manager's listeners, for a thread the manager knows,
        // joins here with the process manager.
    }
};

std::atomic<bool> g_automaticDone{false};

// The automatic shutdown (state and event 401) of a started core, once.
void automatic_shutdown() {
    if (g_automaticDone.exchange(true)) return;
    if (ZGIsInitialized() != 0) return;
    sarvekShutdown(0, nullptr, false);
}

// At process end the C library destroys the static objects of every module before it
// runs the modules' destructors, so the module's destructor would find the core's
// containers gone. This guard, made once the core starts and so destroyed before the
// statics made earlier, runs the automatic shutdown first at process end; when the
// module is unloaded earlier, the module's destructor (below) runs it first.
struct ExitShutdown {
    ~ExitShutdown() { automatic_shutdown(); }
};

} // namespace

void arm_exit_shutdown() { static ExitShutdown guard; }

// The globals table arms the shutdown whenever it starts, however the core was started.
[[maybe_unused]] const bool g_start_hooked = (ZGSetStartHook(&arm_exit_shutdown), true);

void follow_current_thread() {
    if (ThreadFollower *f = ::tb::platform::ThreadRecord<ThreadFollower>::get()) f->armed = true;
}

const TBWChar *java_engine_criteria() {
    Values &v = values();
    std::lock_guard<std::mutex> g(v.lock);
    return v.hasJava ? v.java.c_str() : nullptr;
}

TBStatus ZUGetProgramName(TBWChar **out) {
    std::lock_guard<std::mutex> g(values().lock);
    return copy_out(values().program, out, kLocProgramName);
}
TBStatus ZUGetProgramVersion(TBWChar **out) {
    std::lock_guard<std::mutex> g(values().lock);
    return copy_out(values().version, out, kLocProgramVersion);
}
TBStatus ZUGetMinimumAPIVersion(TBWChar **out) {
    std::lock_guard<std::mutex> g(values().lock);
    return copy_out(values().minimumApi, out, kLocMinimumApi);
}

TBStatus ZUGetVQSSystemDirs(TBWChar **first, TBWChar **second) {
    std::lock_guard<std::mutex> g(values().lock);
    if (first) {
        TBStatus st = copy_out(values().first, first, kLocSystemDirs);
        if (st != 0) return st;
    }
    if (second) {
        TBStatus st = copy_out(values().second, second, kLocSystemDirs);
        if (st != 0) {
            if (first) {
                cp_freeW(*first);
                *first = nullptr;
            }
            return st;
        }
    }
    return 0;
}

TBStatus ZUShouldInstallSecurityManager(int16_t *answer) {
    if (!answer) {
        TB_CORE_INVALID(kLocShouldInstall);
        return 107;
    }
    *answer = g_securityRequest.load();
    return 0;
}

TBStatus ZUInstallSecurityManager() {
    g_securityRequest.store(0);
    TBStatus st = registry_notify(global_registry(), kEventInstallSecurity, nullptr);
    if (st != 0) TB_CORE_CALL(kLocInstall, st);
    return st;
}

void ZUSetHInstance(intptr_t handle) { g_apiHandle.store(handle); }
void ZUSetDTKHInstance(intptr_t handle) { g_toolkitHandle.store(handle); }
intptr_t ZUGetHInstance() { return g_apiHandle.load(); }
intptr_t ZUGetDTKHInstance() {
    intptr_t h = g_toolkitHandle.load();
    return h ? h : g_apiHandle.load();
}

int32_t VQSGetRunningState() { return g_state.load(); }
TBStatus VQSSetRunningState(int32_t state) {
    g_state.store(state);
    return 0;
}

void sarvekShutdown(intptr_t, TBStatus *status, bool explicitRequest) {
    TBStatus dummy = 0;
    TBStatus &out = status ? *status : dummy;
    ActualOnDebugStringf("sarvekShutdown called. Beginning shutdown process");
    if (ZGIsInitialized() != 0) {
        out = 0;
        ActualOnDebugStringf("Already shutdown. Exiting peacefully");
        return;
    }
    // A program's code that the registry is calling on this thread (a criteria handler, a
    // listener, a module's initialisation) does not shut the system down: the registry's
    // call still holds the registrations, listeners and lists the shutdown would free.
    if (explicitRequest && registry_call_in_progress()) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocShutdown, TB_MSG_INVALID_PARAMETERS,
                      "ShutdownVQS: called inside a call of the interface registry (a criteria handler's, an "
                      "interface listener's, a listener's of registrations or of the registry's events, or a "
                      "module's initialisation): the system keeps running; shut it down once that registry "
                      "call has returned");
        out = -1;
        return;
    }
    // The errors the program left uncleared are shown while the bundles with the
    // display's caption are still loaded.
    show_uncleared_errors();
    int32_t state = explicitRequest ? kStateStopping : kStateUnloading;
    g_state.store(state);
    ActualOnDebugStringf("Notifying listeners of API stopping");
    TBStatus st = registry_notify(global_registry(), state, nullptr);
    if (st != 0) {
        out = st;
        return;
    }
    VQSObject_PurgeCache();
    ZULShutdownGlobalLists();
    ZURGBFreeTable();
    ActualOnDebugStringf("Shutting down all auto extensions");
    st = VQXShutdownAutoExtensions();
    if (st != 0) {
        out = st;
        return;
    }
    st = VotingManager_Shutdown();
    if (st != 0) {
        out = st;
        return;
    }
    st = DPShutdown();
    if (st != 0) {
        out = st;
        return;
    }
    ActualOnDebugStringf("Shutting down VQX subsystem");
    shutdown_core_startup();
    Values &v = values();
    drop_global(ZG_TEMP_FOLDER, v.tempGlobal);
    drop_global(ZG_PROGRAM_NAME, v.programGlobal);
    release_global_data_copies();
    ActualOnDebugStringf("Shutting down the global system");
    st = ZGShutdown();
    if (st != 0) {
        out = st;
        return;
    }
    {
        std::lock_guard<std::mutex> g(v.lock);
        v.java.clear();
        v.hasJava = false;
    }
    g_state.store(kStateStopped);
    out = 0;
    ActualOnDebugStringf("API is now shutdown");
}

TBStatus ShutdownVQS() {
    TBStatus st = 0;
    sarvekShutdown(0, &st, true);
    return st;
}

} // namespace tb::core

using namespace tb::core;

extern "C" TB_API TBStatus VQSQuickInit3(const TBWChar *firstFolder, const TBWChar *secondFolder,
                                         const TBWChar *javaCriteria, const TBWChar *programName,
                                         const TBWChar *programVersion, const TBWChar *minimumApiVersion,
                                         const TBWChar *locale, intptr_t startArgument) {
    follow_current_thread();
    if (ZGIsInitialized() == 0) {
        // Already running: the calling thread becomes known to the process manager.
        VQSObject thread = nullptr;
        int32_t st = process_manager_current_thread(&thread);
        if (thread) VQS_VQSObject_ReleaseRef(thread);
        if (st != 0) {
            TB_CORE_CALL(kLocQuickInit, st);
            return -1;
        }
        return 0;
    }
    ActualOnDebugStringf("API: Initialization starting with API version %s", kCoreVersionText);
    set_floating_point();

    Values &v = values();
    try {
        auto w = [](const TBWChar *s) { return s ? std::u16string(s) : std::u16string(); };
        std::u16string first = w(firstFolder), second = w(secondFolder), program = w(programName),
                       version = w(programVersion), minimumApi = w(minimumApiVersion), java = w(javaCriteria);
        std::lock_guard<std::mutex> g(v.lock);
        v.first.swap(first);
        v.second.swap(second);
        v.program.swap(program);
        v.version.swap(version);
        v.minimumApi.swap(minimumApi);
        // The core keeps its own copy: VQSQuickInit2 frees its converted text on return.
        v.java.swap(java);
        v.hasJava = javaCriteria != nullptr;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocQuickInit);
        ZGShutdown();
        return -1;
    }
    g_state.store(kStateStarting);
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    ActualOnDebugStringf("VQSQuickInit: ZGInitialize");
    TBStatus st = ZGInitialize();
    if (st != 0) return st;

    ActualOnDebugStringf("VQSQuickInit: Registering program name");
    v.programGlobal = copy_narrow("UNKNOWN");
    if (!v.programGlobal) return fail_after_globals(108);
    st = ZGRegisterGlobal(nullptr, ZG_PROGRAM_NAME, reinterpret_cast<intptr_t>(v.programGlobal));
    if (st != 0) {
        cp_freeA(v.programGlobal);
        v.programGlobal = nullptr;
        return fail_after_globals(st);
    }

    ActualOnDebugStringf("VQSQuickInit: Setting up temp directory");
    try {
        std::string temp = tb::platform::temp_dir();
        if (temp.empty() || temp.size() > static_cast<size_t>(kTempFolderLimit)) return fail_after_globals(-1);
        if (temp.size() > 1 && temp.back() == '/') temp.pop_back();
        struct stat sb;
        if (::stat(temp.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            v.tempGlobal = copy_narrow(temp);
            if (!v.tempGlobal) return fail_after_globals(108);
            st = ZGRegisterGlobal(nullptr, ZG_TEMP_FOLDER, reinterpret_cast<intptr_t>(v.tempGlobal));
            if (st != 0) {
                cp_freeA(v.tempGlobal);
                v.tempGlobal = nullptr;
                return fail_after_globals(st);
            }
        }
    } catch (const std::bad_alloc &) {
        return fail_after_globals(108);
    }

    st = VQXInitialize(startArgument);
    if (st != 0) return fail_after_globals(st);
    st = locale_set_initial_default(locale);
    if (st != 0) return fail_after_globals(st);
    // The default locale and the Java subsystem start around the data pools once they exist.
    progress_report(u"Initialize: DataPool SubSystem");
    st = DPInitialize();
    if (st != 0) return fail_after_globals(st);
    progress_report(u"Initialize: Java SubSystem");
    st = JavaCore_ExtensionInit(global_registry());
    if (st != 0) return fail_after_globals(st);
    progress_report(u"Initialize: MIME SubSystem");
    st = ZUMIMEInitialize();
    if (st != 0) return fail_after_globals(st);
    st = identifier_factory_start();
    if (st != 0) return fail_after_globals(st);
    progress_report(u"Initialize: Voting SubSystem");
    st = VotingManager_Initialize();
    if (st != 0) return fail_after_globals(st);
    st = VQXInitializeAutoExtensions();
    if (st != 0) return fail_after_globals(st);
    st = colour_table_start();
    if (st != 0) return fail_after_globals(st);
    progress_report(u"Initialize: Phase 1 Complete");
    st = registry_notify(global_registry(), kEventPhase1Complete, nullptr);
    if (st != 0) return fail_after_globals(st);
    st = config_apply_mutex_timeout();
    if (st != 0) return fail_after_globals(st);
    g_state.store(kStateStarted);
    progress_report(u"API Initialization Complete");
    if (progress_end_startup() != 0) return -1;
    return 0;
}

extern "C" TB_API TBStatus VQSQuickInit2(const char *firstFolder, const char *secondFolder,
                                         const char *javaCriteria, const char *programName,
                                         const char *programVersion, const char *minimumApiVersion,
                                         const char *locale) {
    try {
        const char *in[7] = {firstFolder, secondFolder,      javaCriteria, programName,
                             programVersion, minimumApiVersion, locale};
        std::u16string wide[7];
        const TBWChar *p[7];
        for (int i = 0; i < 7; ++i) {
            if (in[i]) wide[i] = tb::platform::utf8_to_utf16(in[i]);
            p[i] = in[i] ? wide[i].c_str() : nullptr;
        }
        return VQSQuickInit3(p[0], p[1], p[2], p[3], p[4], p[5], p[6], 0);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocQuickInit);
        return 108;
    }
}

extern "C" TB_API TBStatus VQSQuickInit(const char *firstFolder, const char *secondFolder,
                                        const char *javaCriteria) {
    return VQSQuickInit2(firstFolder, secondFolder, javaCriteria, nullptr, nullptr, nullptr, nullptr) == 0 ? 0
                                                                                                         : -1;
}

extern "C" TB_API VQSObject VQSGetGlobalVQXImpl(void) { return global_registry(); }
extern "C" TB_API void *VQSGetGlobalData(void) { return g_globalData.load(); }
extern "C" TB_API void VQSSetGlobalData(void *block) { g_globalData.store(block); }

namespace {

// Load: the module's own handle becomes the toolkit handle.
__attribute__((constructor)) void core_loaded() {
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&core_loaded), &info) && info.dli_fbase)
        g_toolkitHandle.store(reinterpret_cast<intptr_t>(info.dli_fbase));
}

// Unload: the automatic shutdown (state and event 401) of a started core.
__attribute__((destructor)) void core_unloading() { automatic_shutdown(); }

} // namespace
