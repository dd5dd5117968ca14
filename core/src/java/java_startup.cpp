// Sets up Java support in stages: SunJavaInit starts the bridge and registers a listener, and the
// system-initialised event later makes that listener discover the JVMs and choose a default. The
// result is kept in g_state under g_lock. start_java_vm works from a copy of it, so discovery has
// to come first unless the process already has a VM. When a Java program loads the library itself,
// the native initialiser only records the calling thread's environment.
#define TB_SOURCE "src/java/java_startup"
#include "java/java_startup.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <mutex>

#include "config/config.h"
#include "core_report.h"
#include "events/event.h"
#include "events/startup_events.h"
#include "objects/object_system.h"
#include "java/java_bridge.h"
#include "java/java_extensions.h"
#include "java/jvm_launch.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "util/process_values.h"

namespace tb::core {

namespace {

constexpr int32_t kLocSunJavaInit = 5747;
constexpr int32_t kLocStartupListener = 5986;
constexpr int32_t kLocDiscovery = 5730;
constexpr int32_t kLocInitializeImpl = 4135;
constexpr int32_t kLocStartVm = 101738;
constexpr int32_t kMsgNoFactory = 4156;

std::mutex g_lock;
java::JavaState g_state;

// Running out of memory reads as "no value", so a caller such as discover_and_choose carries on as
// if the key were not set. Other exceptions pass through.
bool config_value(const std::string &key, std::string *value) {
    try {
        std::u16string wide = platform::utf8_to_utf16(key);
        return config_current_value(wide.c_str(), value);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

namespace java {

// Returns a copy, so callers can search the candidates without holding g_lock and a later
// discovery cannot change the list under them.
JavaState java_state() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_state;
}

TBStatus discover_and_choose() try {
    const char *home = ::secure_getenv("JAVA_HOME");
    std::vector<JvmCandidate> cands = discover_jvms(home);
    for (const JvmCandidate &c : cands) {
        if (c.unknown) ActualOnDebugStringf("Registering Default Sun VM");
        else ActualOnDebugStringf("Registering VM DLL %s with name %s", c.library.c_str(), c.name.c_str());
    }
    std::string configured;
    // This branch only logs. The choice is made by choose_default, which gets the configured name
    // even when it is empty or matches no candidate.
    if (config_value("javaVM", &configured) && !configured.empty()) {
        ActualOnDebugStringf("API: Default JVM (from config) is %s", configured.c_str());
        if (best_match(cands, {configured}) >= 0) ActualOnDebugStringf("Default JVM from config will be used.");
    }
    int i = choose_default(cands, configured, home);
    // Copy the name before cands is moved into g_state below. A negative index leaves the default
    // name empty.
    std::string name = i >= 0 ? cands[static_cast<size_t>(i)].name : std::string();
    if (!name.empty()) ActualOnDebugStringf("Setting the default VM as the one with the name %s", name.c_str());
    // The lock covers only the two assignments, so readers never see a new list with an old
    // default name, nor wait while discovery runs.
    std::lock_guard<std::mutex> g(g_lock);
    g_state.candidates = std::move(cands);
    g_state.default_name = std::move(name);
    return 0;
}
TB_CORE_C_BOUNDARY(kLocDiscovery, -1)

TBStatus start_java_vm(const std::string &pattern, const std::vector<std::string> &classPath, JavaVM **vm,
                       JNIEnv **env) try {
    *vm = nullptr;
    *env = nullptr;
    // A VM already in the process wins: pattern, classPath and the configured options are then
    // ignored. *vm is set only once the environment is obtained, so it stays null on failure.
    if (JavaVM *running = process_vm()) {
        int32_t marker = 0;
        TBStatus st = get_thread_env(env, &marker);
        if (st != 0) {
            TB_CORE_CALL(kLocStartVm, st);
            return -1;
        }
        *vm = running;
        return 0;
    }
    JavaState state = java_state();
    const std::string want = pattern.empty() ? state.default_name : pattern;
    ActualOnDebugStringf("Trying to find the engine: %s", want.empty() ? "(NULL)" : want.c_str());
    // A name without a default matches nothing.
    int i = want.empty() ? -1 : best_match(state.candidates, {want});
    // Test i first, since -1 cast to size_t would index far outside the list. A match marked
    // unknown is refused just like no match.
    if (i < 0 || state.candidates[static_cast<size_t>(i)].unknown) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocStartVm, kMsgNoFactory, "Unable to find the Java Factory");
        return -1;
    }
    JvmStart s;
    s.library = state.candidates[static_cast<size_t>(i)].library;
    s.class_path = classPath;
    s.options = configured_jvm_options(&config_value);
    s.ignore_unrecognized = configured_ignore_unrecognized(&config_value);
    std::string why;
    if (start_jvm(s, vm, env, &why) != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocStartVm, 1001, why.c_str());
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocStartVm, -1)

} // namespace java

TBStatus SunJava_ListenerOnStartup(VQSObject, VQSObject event) try {
    uint32_t type = 0;
    if (!event || VQXGetEventType(event, &type) != 0) {
        TB_CORE_INVALID(kLocStartupListener);
        return -1;
    }
    // Other event types count as success and do nothing.
    if (type != static_cast<uint32_t>(kEventSystemInitialised)) return 0;
    TBStatus st = java::discover_and_choose();
    if (st != 0) {
        TB_CORE_CALL(kLocStartupListener, st);
        return st;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocStartupListener, -1)

TBStatus SunJavaInit(VQSObject registry) {
    if (!registry) {
        TB_CORE_INVALID(kLocSunJavaInit);
        return -1;
    }
    TBStatus started = java::bridge_start();
    // Without the seam the binding's natives take the legacy procedures: no reason to fail.
    if (started == 0) java::publish_frame_seam(registry);
    if (started != 0) {
        TB_CORE_CALL(kLocSunJavaInit, started);
        return started;
    }
    VQSObject listener = new_event_listener(&SunJava_ListenerOnStartup);
    if (!listener) {
        TB_CORE_CALL(kLocSunJavaInit, -1);
        return -1;
    }
    TBStatus st = VQXRegisterListener(registry, listener, static_cast<uint32_t>(kEventSystemInitialised),
                                      kJavaStartupOrder);
    // Drops this function's own reference whether or not registration worked, so the error path
    // needs no cleanup of its own.
    VQS_VQSObject_ReleaseRef(listener);
    if (st != 0) TB_CORE_CALL(kLocSunJavaInit, st);
    return st;
}

void Java_com_vexo_vod_VQSInitializeImpl(JNIEnv *env, jclass, jstring, jstring, jstring) {
    // No VM is started here, and the three strings are ignored. The method returns void, so a
    // failure shows only in the printed line and the error report.
    if (java::set_thread_env(env, -1) != 0) {
        std::fputs("Java_com_vexo_vod_InitVQS: Unable to set the java env\n", stdout);
        TB_CORE_CALL(kLocInitializeImpl, -1);
        return;
    }
    ActualOnDebugStringf("API: Java start-up complete on the program's VM");
}

} // namespace tb::core
