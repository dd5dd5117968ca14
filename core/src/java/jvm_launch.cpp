#include "java/jvm_launch.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "errors/err_internal.h"
#include "errors/errors.h"
#include "java/jvm_discovery.h"
#include "objects/object_system.h"
#include "tamberly/debuglog.h"

namespace tb::core::java {

pthread_key_t g_thread_key;
std::atomic<bool> g_thread_key_made{false};

namespace {

std::atomic<JavaVM *> g_process_vm{nullptr};

void adopt_process_vm(JavaVM *vm) {
    JavaVM *none = nullptr;
    g_process_vm.compare_exchange_strong(none, vm);
}

using CreateVmFn = jint(JNICALL *)(JavaVM **, void **, void *);
using CreatedVmsFn = jint(JNICALL *)(JavaVM **, jsize, jsize *);

// Whether a class is on the VM's class path, found as a resource of the system loader
// (nothing is loaded or initialised).
bool class_on_class_path(JNIEnv *env, const char *dotted) {
    std::string resource = dotted;
    for (char &c : resource)
        if (c == '.') c = '/';
    resource += ".class";
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    if (!loaderClass) {
        env->ExceptionClear();
        return false;
    }
    jmethodID system = env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    jmethodID getResource = env->GetMethodID(loaderClass, "getResource", "(Ljava/lang/String;)Ljava/net/URL;");
    bool found = false;
    if (system && getResource) {
        jobject loader = env->CallStaticObjectMethod(loaderClass, system);
        jstring name = loader ? env->NewStringUTF(resource.c_str()) : nullptr;
        jobject url = name ? env->CallObjectMethod(loader, getResource, name) : nullptr;
        found = url != nullptr && !env->ExceptionCheck();
        if (url) env->DeleteLocalRef(url);
        if (name) env->DeleteLocalRef(name);
        if (loader) env->DeleteLocalRef(loader);
    }
    env->ExceptionClear();
    env->DeleteLocalRef(loaderClass);
    return found;
}

void set_system_property(JNIEnv *env, const char *key, const char *value) {
    jclass system = env->FindClass("java/lang/System");
    jmethodID set = system ? env->GetStaticMethodID(system, "setProperty",
                                                    "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;")
                           : nullptr;
    if (set) {
        jstring k = env->NewStringUTF(key);
        jstring v = k ? env->NewStringUTF(value) : nullptr;
        if (v) {
            jobject old = env->CallStaticObjectMethod(system, set, k, v);
            if (old) env->DeleteLocalRef(old);
        }
        if (v) env->DeleteLocalRef(v);
        if (k) env->DeleteLocalRef(k);
    }
    env->ExceptionClear();
    if (system) env->DeleteLocalRef(system);
}

// ---- thread records ----
// The thread's own error system: made with the record, attached to the thread (which
// leaves the system it was active in until the record goes), with an event error handler,
// and registered with the error manager. A record made while no error manager exists has
// none. Given up with the record, unless the manager it was registered with is gone (a
// shutdown took the objects along).
struct ThreadErrors {
    VQSObject system = nullptr; // one reference
    ErrThread *thread = nullptr; // one reference
    int32_t generation = 0;
};

void release_object(VQSObject o) {
    if (o) VQS_VQSObject_ReleaseRef(o);
}

void drop_thread_errors(ThreadErrors *e) {
    if (!e->system) return;
    VQSObject manager = err_manager();
    if (manager && e->generation == err_manager_generation()) {
        // A thread that ends leaves the error system it is active in on its own (the error
        // manager's thread record goes first): it is detached here only while still in it,
        // so that no detach meets a thread that is no longer there.
        int32_t active = -1;
        if (VQS_VQSErrorSystem_IsActiveThread(e->system, e->thread, &active) == 0 && active == 0)
            VQS_VQSErrorSystem_DetachThread(e->system, e->thread);
        VQS_VQSErrorManager_DeregisterErrorSystem(manager, e->system);
        release_object(e->system);
        err_thread_release(e->thread);
    }
    release_object(manager);
    *e = ThreadErrors{};
}

// 0, or the failing step's status with nothing left behind.
int32_t make_thread_errors(ThreadErrors *e) {
    *e = ThreadErrors{};
    VQSObject manager = err_manager();
    if (!manager) return 0;
    ErrThread *thread = err_current_thread();
    VQSObject system = thread ? err_new_system() : nullptr;
    int32_t st = system ? 0 : -1;
    if (st == 0) {
        err_thread_addref(thread);
        e->system = system;
        e->thread = thread;
        e->generation = err_manager_generation();
        st = VQS_VQSErrorSystem_AttachThread(system, thread);
        if (st != 0) {
            // Not attached: only the references are given up.
            release_object(system);
            err_thread_release(thread);
            *e = ThreadErrors{};
        }
    }
    if (st == 0) {
        VQSObject handler = err_new_event_handler();
        st = handler ? VQS_VQSErrorSystem_RegisterErrorHandler(system, handler) : -1;
        release_object(handler);
        if (st == 0) st = VQS_VQSErrorManager_RegisterErrorSystem(manager, system);
        if (st != 0) drop_thread_errors(e);
    }
    release_object(manager);
    return st;
}

struct ThreadRecord : ThreadRecordHead {
    ThreadErrors errors;
};

pthread_key_t &g_key = g_thread_key;

void delete_record(ThreadRecord *rec) {
    drop_thread_errors(&rec->errors);
    err_thread_release(rec->thread);
    delete rec;
}

void thread_ends(void *p) {
    auto *rec = static_cast<ThreadRecord *>(p);
    const bool detach = rec->env && rec->marker == 0;
    delete_record(rec);
    if (detach) {
        if (JavaVM *vm = g_process_vm.load()) vm->DetachCurrentThread();
    }
}

// Every Java native binds its thread through the key, so it is made once by a function's
// static: once made, the check is one load (std::call_once writes thread-local state on
// every call, which in a loaded module costs a look-up of the module's thread storage).
inline bool thread_key() {
    static const bool valid = [] {
        const bool made = ::pthread_key_create(&g_key, &thread_ends) == 0;
        if (made) g_thread_key_made.store(true, std::memory_order_release);
        return made;
    }();
    return valid;
}

} // namespace

std::string join_class_path(const std::vector<std::string> &entries) {
    std::string out;
    for (const std::string &e : entries) {
        if (e.empty()) continue;
        if (!out.empty()) out.push_back(':');
        out += e;
    }
    return out;
}

std::vector<std::string> configured_jvm_options(const ConfigLookup &get) {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
        std::string value;
        if (!get("jvmOptions." + std::to_string(n), &value)) break;
        out.push_back(std::move(value));
    }
    return out;
}

bool configured_ignore_unrecognized(const ConfigLookup &get) {
    std::string value;
    return get("jvmIgnoreUnrecognized", &value) && value == "on";
}

std::vector<std::string> jvm_option_texts(const JvmStart &start) {
    std::vector<std::string> out;
    out.push_back("-Djava.class.path=" + join_class_path(start.class_path));
    out.emplace_back("vfprintf");
    for (const std::string &o : start.options) out.push_back(o);
    return out;
}

jint JNICALL vm_print_hook(FILE *, const char *format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return n;
    std::string text;
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    std::fputs(text.c_str(), stderr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) ActualOnDebugStringf("Java VM: %s", text.c_str());
    return n;
}

int32_t start_jvm(const JvmStart &start, JavaVM **vm, JNIEnv **env, std::string *why) {
    *vm = nullptr;
    *env = nullptr;
    ActualOnDebugStringf("Loading the Java VM in the library %s", start.library.c_str());
    void *lib = ::dlopen(start.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *e = ::dlerror();
        *why = std::string("cannot load ") + start.library + ": " + (e ? e : "unknown error");
        return -1;
    }
    auto create = reinterpret_cast<CreateVmFn>(::dlsym(lib, "JNI_CreateJavaVM"));
    if (!create) {
        *why = "the library has no JNI_CreateJavaVM";
        ::dlclose(lib);
        return -1;
    }
    std::vector<std::string> texts = jvm_option_texts(start);
    std::vector<JavaVMOption> options(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        options[i].optionString = texts[i].data();
        options[i].extraInfo = texts[i] == "vfprintf" ? reinterpret_cast<void *>(&vm_print_hook) : nullptr;
        if (i > 0) ActualOnDebugStringf("Java VM option: %s", texts[i].c_str());
    }
    ActualOnDebugStringf("Classpath: %s", texts[0].c_str() + sizeof("-Djava.class.path=") - 1);
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_2;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = start.ignore_unrecognized ? JNI_TRUE : JNI_FALSE;
    JavaVM *made = nullptr;
    void *madeEnv = nullptr;
    jint rc = create(&made, &madeEnv, &args);
    if (rc != JNI_OK) {
        *why = "JNI_CreateJavaVM failed with " + std::to_string(rc);
        // A VM that refused to start may still hold the library; it is closed only when
        // none was made.
        if (!made) ::dlclose(lib);
        return -1;
    }
    JNIEnv *e = static_cast<JNIEnv *>(madeEnv);
    if (class_on_class_path(e, kDocumentBuilderClass)) set_system_property(e, kDocumentBuilderProperty, kDocumentBuilderClass);
    adopt_process_vm(made);
    // The starting thread is the VM's own main thread: it stays attached.
    set_thread_env(e, -1);
    *vm = made;
    *env = e;
    return 0;
}

int32_t attach_running_jvm(const std::string &library, JavaVM **vm, JNIEnv **env, std::string *why) {
    *vm = nullptr;
    *env = nullptr;
    void *lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) {
        ActualOnDebugStringf("Unable to find a module handle. Attempting to load the library %s", library.c_str());
        lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib) {
        const char *e = ::dlerror();
        *why = std::string("cannot load ") + library + ": " + (e ? e : "unknown error");
        return -1;
    }
    auto created = reinterpret_cast<CreatedVmsFn>(::dlsym(lib, "JNI_GetCreatedJavaVMs"));
    JavaVM *vms[9] = {};
    jsize count = 0;
    if (!created || created(vms, 9, &count) != JNI_OK || count == 0) {
        *why = created ? "no Java VM runs in the process" : "the library has no JNI_GetCreatedJavaVMs";
        ::dlclose(lib); // the reference taken here; a mapped VM stays mapped
        return -1;
    }
    void *e = nullptr;
    // A thread the VM knows already (the Java program's own, calling in through a native)
    // is not the system's to detach: it keeps marker -1.
    int32_t marker = -1;
    if (vms[0]->GetEnv(&e, JNI_VERSION_1_2) != JNI_OK) {
        if (vms[0]->AttachCurrentThread(&e, nullptr) != JNI_OK) {
            *why = "AttachCurrentThread failed";
            return -1;
        }
        marker = 0;
    }
    adopt_process_vm(vms[0]);
    set_thread_env(static_cast<JNIEnv *>(e), marker);
    *vm = vms[0];
    *env = static_cast<JNIEnv *>(e);
    return 0;
}

JavaVM *process_vm() { return g_process_vm.load(); }

void forget_process_vm_for_tests() { g_process_vm.store(nullptr); }

int32_t get_thread_env(JNIEnv **env, int32_t *marker) {
    if (!env || !marker) return -1;
    *env = nullptr;
    *marker = -1;
    if (!thread_key()) return -1;
    if (auto *rec = static_cast<ThreadRecord *>(::pthread_getspecific(g_key)); rec && rec->env) {
        *env = rec->env;
        *marker = rec->marker;
        return 0;
    }
    JavaVM *vm = g_process_vm.load();
    if (!vm) return kNoVm;
    void *e = nullptr;
    // A thread the VM already knows (a Java thread in a native call) keeps its state;
    // only a thread attached here is detached again when it ends.
    if (vm->GetEnv(&e, JNI_VERSION_1_2) == JNI_OK) {
        if (set_thread_env(static_cast<JNIEnv *>(e), -1) != 0) return -1;
        *env = static_cast<JNIEnv *>(e);
        return 0;
    }
    if (vm->AttachCurrentThread(&e, nullptr) != JNI_OK) return -1;
    if (set_thread_env(static_cast<JNIEnv *>(e), 0) != 0) {
        vm->DetachCurrentThread();
        return -1;
    }
    *env = static_cast<JNIEnv *>(e);
    *marker = 0;
    return 0;
}

namespace {
// The calling thread's record holding the environment and marker, made when the thread has
// none; null when it cannot be made, with the status in *status.
ThreadRecord *bound_record(JNIEnv *env, int32_t marker, int32_t *status) {
    auto *rec = static_cast<ThreadRecord *>(::pthread_getspecific(g_key));
    if (!rec) {
        *status = -1;
        rec = new (std::nothrow) ThreadRecord;
        if (!rec) return nullptr;
        if (const int32_t st = make_thread_errors(&rec->errors); st != 0) {
            delete rec;
            *status = st;
            return nullptr;
        }
        rec->thread = err_current_thread();
        err_thread_addref(rec->thread);
        if (::pthread_setspecific(g_key, rec) != 0) {
            delete_record(rec);
            return nullptr;
        }
    }
    rec->env = env;
    rec->marker = marker;
    return rec;
}
} // namespace

int32_t set_thread_env(JNIEnv *env, int32_t marker) {
    if (!thread_key()) return -1;
    if (!env) {
        if (auto *rec = static_cast<ThreadRecord *>(::pthread_getspecific(g_key))) {
            ::pthread_setspecific(g_key, nullptr);
            delete_record(rec);
        }
        return 0;
    }
    int32_t st = 0;
    return bound_record(env, marker, &st) ? 0 : st;
}

int32_t bind_thread_fully(JNIEnv *env, const ErrorSeedCells **seed) {
    *seed = nullptr;
    if (!env || !thread_key()) return set_thread_env(env, -1);
    // A thread bound before: its record's environment and marker written again, as
    // bound_record writes them.
    if (auto *rec = static_cast<ThreadRecord *>(::pthread_getspecific(g_key))) {
        rec->env = env;
        rec->marker = -1;
        *seed = err_thread_cells(rec->thread);
        return 0;
    }
    int32_t st = 0;
    const ThreadRecord *rec = bound_record(env, -1, &st);
    if (!rec) return st;
    *seed = err_thread_cells(rec->thread);
    return 0;
}

VQSObject thread_error_system_for_tests() {
    if (!thread_key()) return nullptr;
    auto *rec = static_cast<ThreadRecord *>(::pthread_getspecific(g_key));
    return rec ? rec->errors.system : nullptr;
}

} // namespace tb::core::java
