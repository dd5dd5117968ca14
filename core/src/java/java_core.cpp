// The Java core, the engine and factory classes and the Java-side loader's interface.
#define TB_SOURCE "src/java/java_core"

#include "java/java_core.h"

#include <jni.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>

#include "JavaCore_impl.h"
#include "JavaInvocationEngineFactory_impl.h"
#include "JavaInvocationEngine_impl.h"
#include "VQXJavaLoader_impl.h"
#include "config/config.h"
#include "formNodeP.h"
#include "core_report.h"
#include "events/event.h"
#include "events/startup_events.h"
#include "generic/generic_interface.h"
#include "generic/global_vqx.h"
#include "interfaces/support.h"
#include "java/java_errors.h"
#include "java/java_extensions.h"
#include "java/java_startup.h"
#include "java/jni_text.h"
#include "java/jvm_launch.h"
#include "modules/extension.h"
#include "objects/class_tables.h"
#include "objects/object_system.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "util/process_values.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

// Offers Java virtual machines to the object system as engine and factory objects, and loads Java
// archives and classes into them. JavaCore_ExtensionInit registers the classes, makes the JavaCore
// object and listens for the system's start; that event registers a factory for each discovered VM
// and loads what source.txt names, and later folder scans go through java_scan_for_ext. A needed
// engine comes from JavaCore's list of running engines or from jc_start, which has a factory
// create one; sun_start or sun_attach then gives it a VM and engine_running puts it on the list.
// Records hang in the objects' level words under the objects' own locks, while the list of
// permitted folders is global to the process with its own mutex.
static_assert(same_name(kJavaCoreClass, JavaCore_CLASS_NAME) && JavaCore_LEVEL == 2);
// The level is checked as well as the name because the code below reaches method tables and
// records with a literal 2.
static_assert(same_name(kJavaEngineClass, JavaInvocationEngine_CLASS_NAME) && JavaInvocationEngine_LEVEL == 2);
static_assert(same_name(kJavaFactoryClass, JavaInvocationEngineFactory_CLASS_NAME) &&
              JavaInvocationEngineFactory_LEVEL == 2);
static_assert(same_name(kJavaLoaderClass, VQXJavaLoader_CLASS_NAME) && VQXJavaLoader_LEVEL == 2);

// The Sun classes derive from the level 2 engine and factory, so what they add sits at index 3;
// the level 2 word of the same object still holds its NameDll.
constexpr int32_t kSunLevel = 3;
constexpr int32_t kClassFlagsNarrow = 2;
constexpr int32_t kClassFlagsLoader = 0x400;

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocStartupListener = 4155;
constexpr int32_t kLocJavaListener = 4154;
constexpr int32_t kLocScan = 4151;
constexpr int32_t kLocCoreCreation = 4071;
constexpr int32_t kLocCoreDeletion = 4072;
constexpr int32_t kLocEngineClass = 101751;
constexpr int32_t kLocEngineCreation = 5796;
constexpr int32_t kLocEngineDeletion = 5797;
constexpr int32_t kLocFactoryClass = 101801;
constexpr int32_t kLocFactoryDeletion = 5795;
constexpr int32_t kLocSunFactoryClass = 5733;
constexpr int32_t kLocSunCreateEngine = 5794;
constexpr int32_t kLocSunEngineClass = 5732;
constexpr int32_t kLocSunCreation = 5805;
constexpr int32_t kLocSunDeletion = 5806;
constexpr int32_t kLocAttachClasses = 5735;
constexpr int32_t kLocDiscovery = 5730;
constexpr int32_t kLocLoaderClass = 100421;
constexpr int32_t kMsgNoFactory = 4156;
constexpr int32_t kMsgNoInterface = 550;

// Turns a method's slot into the location its errors are reported under. The numbers follow the
// order in which the methods are set in the tables below: jc(5) belongs to jc_class_path, the
// sixth entry of JavaCore's table. A method that moves to another slot needs its number changed
// too.
constexpr int32_t jc(int32_t slot) { return impl_location(JavaCore_BASE_ID, slot); }
constexpr int32_t jie(int32_t slot) { return impl_location(JavaInvocationEngine_BASE_ID, slot); }
constexpr int32_t jief(int32_t slot) { return impl_location(JavaInvocationEngineFactory_BASE_ID, slot); }
constexpr int32_t jl(int32_t slot) { return impl_location(VQXJavaLoader_BASE_ID, slot); }

// ---- records ----

// Name and library of an engine or a factory (level 2), under the object's locks.
struct NameDll {
    std::string name, dll;
    // The flags keep "not set" apart from "set to an empty text": get_text answers null for the
    // first and an empty string for the second.
    bool hasName = false, hasDll = false;
};

// A Sun engine's own record (level 3), under the object's locks.
struct SunData {
    // Null until engine_running stores the VM; engine_env takes null to mean that the engine was
    // not started and refuses to go on.
    JavaVM *vm = nullptr;
    jobject loader = nullptr; // global reference to the Java loader, or null
};

// JavaCore's record (level 2), under the object's locks.
struct CoreData {
    std::u16string defaultName;
    // False means no default at all, in which case jc_get_default succeeds with a null name.
    bool hasDefault = false;
    std::vector<VQSObject> running; // one reference each
};

// Reads the level word as a pointer to the record. The cast checks nothing, so type and level must
// be the pair that make_record was called with. The result is null for a null object and after the
// deletion listener has zeroed the word.
template <class T> T *record(VQSObject o, int32_t level) {
    return o ? reinterpret_cast<T *>(o->levelWords[level]) : nullptr;
}

// Run from the creation listeners. The level word owns the new record until the matching deletion
// listener frees it.
template <class T> TBStatus make_record(VQSObject o, int32_t level, int32_t loc) {
    // The nothrow form turns a failed allocation into an error record and a status, so no
    // exception passes through the object system that calls the listener.
    auto *d = new (std::nothrow) T();
    if (!d) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    o->levelWords[level] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

// Null has two meanings here, "not set" and "out of memory"; the caller tells them apart by the
// flag it passed in. A copy is freed with cp_freeA.
char *copy_or_null(bool has, const std::string &s) { return has ? cp_strdupA(s.c_str()) : nullptr; }

std::string utf8(const TBWChar *s) { return s ? platform::utf16_to_utf8(s) : std::string(); }

// Escapes the wildcard characters of a name, so that it matches only itself.
std::u16string literal_pattern(const std::string &name) {
    // A VM called "vm*1" becomes "vm\*1", which the registry's wildcard matching takes as the
    // plain name. Without this, a name holding a star could select the factory of another VM.
    std::u16string out;
    for (char16_t c : platform::utf8_to_utf16(name)) {
        if (c == u'*' || c == u'?' || c == u'\\') out += u'\\';
        out += c;
    }
    return out;
}

// ---- calls through the objects' method tables (the object system's own dispatch) ----

template <class Fn, class... A> int16_t via_slot(VQSObject o, int32_t level, int32_t slot, A... a) {
    // Looks the method up in the object's own table, so an override is reached: for a Sun engine
    // slot JIEStartVM leads to sun_start, not to the refusing engine_start. Fn must be the exact
    // type of that slot, since the pointer is cast unchecked.
    VQSProc p = method_slot(o, level, slot, 0);
    if (!p) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocJavaListener, 749, nullptr);
        return -1;
    }
    return static_cast<int16_t>(reinterpret_cast<Fn>(p)(o, a...));
}
int16_t call_get_name(VQSObject e, char **name) {
    return via_slot<JavaInvocationEngine_JIEGetName_SlotA>(e, 2, JavaInvocationEngine_Slot_JIEGetName, name);
}
int16_t call_load_class(VQSObject e, uint32_t mode, const char *name) {
    return via_slot<JavaInvocationEngine_JIELoadFromClassName_SlotA>(e, 2, JavaInvocationEngine_Slot_JIELoadFromClassName,
                                                                     mode, name);
}
int16_t call_load_file(VQSObject e, uint32_t mode, const char *path) {
    return via_slot<JavaInvocationEngine_JIELoadFromFile_SlotA>(e, 2, JavaInvocationEngine_Slot_JIELoadFromFile, mode,
                                                                path);
}
int16_t call_start(VQSObject e) {
    return via_slot<JavaInvocationEngine_JIEStartVM_SlotA>(e, 2, JavaInvocationEngine_Slot_JIEStartVM);
}
int16_t call_attach(VQSObject e) {
    // The number is part of the slot's signature; sun_attach ignores it.
    return via_slot<JavaInvocationEngine_JIELoadAlreadyRunningVM_SlotA>(
        e, 2, JavaInvocationEngine_Slot_JIELoadAlreadyRunningVM, uint32_t(0));
}
int16_t call_data_match(VQSObject e, uint32_t data, int16_t *match) {
    return via_slot<JavaInvocationEngine_JIEDoesVMDataMatch_SlotA>(e, 2, JavaInvocationEngine_Slot_JIEDoesVMDataMatch,
                                                                   data, match);
}
int16_t call_factory_name(VQSObject f, char **name) {
    return via_slot<JavaInvocationEngineFactory_JIEFGetName_SlotA>(f, 2, JavaInvocationEngineFactory_Slot_JIEFGetName,
                                                                   name);
}
int16_t call_create_engine(VQSObject f, VQSObject *engine) {
    return via_slot<JavaInvocationEngineFactory_JIEFCreateEngine_SlotA>(
        f, 2, JavaInvocationEngineFactory_Slot_JIEFCreateEngine, engine);
}

// JavaCore's methods, called directly (the object is always this file's).
int16_t jc_running(VQSObject core, VQSObject **engines, int32_t *count);
int16_t jc_by_name(VQSObject core, const TBWChar *pattern, VQSObject *engine);
int16_t jc_set_default(VQSObject core, const TBWChar *name);
int16_t jc_start(VQSObject core, const TBWChar *pattern, VQSObject *engine);
int16_t jc_add(VQSObject core, VQSObject engine);

// ---- the base engine and factory: name and library ----

int16_t get_text(VQSObject o, char **out, bool dll, int32_t loc) {
    // Shared by the name and library getters of engines and factories, which differ in the flag
    // and in the location reported. The caller owns the copy it gets.
    if (!o || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *out = nullptr;
    NameDll *d = record<NameDll>(o, 2);
    if (!d) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    // Flag and text are read under one lock, so set_texts cannot replace the record between the
    // two reads.
    ReadLock lock(o, loc);
    if (lock.status() != 0) return -1;
    bool has = dll ? d->hasDll : d->hasName;
    char *copy = copy_or_null(has, dll ? d->dll : d->name);
    // A null copy counts as a failure only when the text is set; otherwise null is the proper
    // answer and the call succeeds.
    if (has && !copy) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    *out = copy;
    return 0;
}

// Replaces name and library together: a null argument clears its text instead of keeping the old
// one.
int16_t set_texts(VQSObject o, const char *name, const char *dll, int32_t loc) try {
    if (!o) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    NameDll *d = record<NameDll>(o, 2);
    if (!d) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    // The new record is built before the lock is taken. If copying a text runs out of memory, the
    // old record is untouched, and the lock is held just for the move.
    NameDll fresh;
    fresh.hasName = name != nullptr;
    fresh.hasDll = dll != nullptr;
    if (name) fresh.name = name;
    if (dll) fresh.dll = dll;
    WriteLock lock(o, loc);
    if (lock.status() != 0) return -1;
    *d = std::move(fresh);
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(loc);
    return -1;
}

int16_t engine_get_name(VQSObject o, char **out) { return get_text(o, out, false, jie(0)); }
int16_t engine_get_dll(VQSObject o, char **out) { return get_text(o, out, true, jie(9)); }
int16_t engine_set(VQSObject o, const char *name, const char *dll) { return set_texts(o, name, dll, jie(8)); }
// In the base engine the methods that need a real VM report that they are not implemented. The Sun
// engine's table puts its own functions in six of these slots.
int16_t engine_load_class(VQSObject o, uint32_t, const char *name) {
    return static_cast<int16_t>(refuse_unimplemented(jie(1), o, &name));
}
int16_t engine_load_file(VQSObject o, uint32_t, const char *path) {
    return static_cast<int16_t>(refuse_unimplemented(jie(2), o, &path));
}
int16_t engine_start(VQSObject o) { return static_cast<int16_t>(refuse_unimplemented(jie(3), o)); }
int16_t engine_data_match(VQSObject o, uint32_t, int16_t *match) {
    int16_t st = static_cast<int16_t>(refuse_unimplemented(jie(4), o, match));
    // Set after the refusal, so that a caller who looks at the answer despite the status reads "no
    // match"; 0 would mean a match.
    if (o && match) *match = -1;
    return st;
}
// The Sun engine does not replace this slot, so asking it for its VM data is refused too.
int16_t engine_get_data(VQSObject o, uint32_t *data) {
    return static_cast<int16_t>(refuse_unimplemented(jie(5), o, data));
}
int16_t engine_throw(VQSObject o, intptr_t, intptr_t) { return static_cast<int16_t>(refuse_unimplemented(jie(6), o)); }
int16_t engine_attach(VQSObject o, uint32_t) { return static_cast<int16_t>(refuse_unimplemented(jie(7), o)); }

int16_t factory_get_name(VQSObject o, char **out) { return get_text(o, out, false, jief(0)); }
int16_t factory_get_dll(VQSObject o, char **out) { return get_text(o, out, true, jief(4)); }
int16_t factory_set(VQSObject o, const char *name, const char *dll) { return set_texts(o, name, dll, jief(3)); }
int16_t factory_create(VQSObject o, VQSObject *engine) {
    return static_cast<int16_t>(refuse_unimplemented(jief(1), o, engine));
}
int16_t factory_multiple(VQSObject o, int16_t *answer) {
    if (!o || !answer) {
        TB_CORE_INVALID(jief(2));
        return -1;
    }
    *answer = -1;
    return 0;
}

// Serves engines and factories alike, since both keep a NameDll at level 2. The Sun classes
// register no listener for that level and rely on these.
TBStatus on_name_dll_creation(VQSObject o) { return make_record<NameDll>(o, 2, kLocEngineCreation); }
TBStatus on_name_dll_deletion(VQSObject o) {
    delete record<NameDll>(o, 2);
    // The cleared word makes a later record() answer null instead of a freed pointer.
    o->levelWords[2] = 0;
    return 0;
}

// ---- the Sun factory ----

int16_t sun_factory_create(VQSObject factory, VQSObject *engine) {
    // Makes an engine that carries the factory's own name and library; no VM is started here. The
    // reference in *engine belongs to the caller, who then calls the start or the attach method.
    if (!factory || !engine) {
        TB_CORE_INVALID(kLocSunCreateEngine);
        return -1;
    }
    *engine = nullptr;
    char *name = nullptr, *dll = nullptr;
    // Both pointers start as null, so a failure of the first call leaves nothing to free and a
    // failure of the second leaves the name, which is freed here.
    if (factory_get_name(factory, &name) != 0 || factory_get_dll(factory, &dll) != 0) {
        cp_freeA(name);
        TB_CORE_CALL(kLocSunCreateEngine, -1);
        return -1;
    }
    VQSObject e = VQSObject_AllocateObjectImpl(kSunEngineClass, kJavaClassVersion, 0, 0);
    // Name and library go in before the engine is handed out, because sun_start and sun_attach
    // read the library back from the engine to know what to load.
    int16_t st = e ? engine_set(e, name, dll) : int16_t(-1);
    cp_freeA(name);
    cp_freeA(dll);
    if (st != 0) {
        TB_CORE_CALL(kLocSunCreateEngine, st);
        release_or_delete(e);
        return -1;
    }
    *engine = e;
    return 0;
}

// ---- the Sun engine ----

SunData *sun_data(VQSObject o) { return record<SunData>(o, kSunLevel); }

TBStatus on_sun_creation(VQSObject o) { return make_record<SunData>(o, kSunLevel, kLocSunCreation); }
TBStatus on_sun_deletion(VQSObject o) {
    SunData *d = sun_data(o);
    if (!d) return 0;
    // The word is cleared before the record is taken apart, so sun_data answers null from here on.
    o->levelWords[kSunLevel] = 0;
    // The loader's global reference goes while the VM still runs (it never ends before
    // the process does).
    if (d->loader && d->vm) {
        JNIEnv *env = nullptr;
        int32_t marker = 0;
        // A JNI environment is valid only in its own thread, and the deletion may run in another
        // thread than the start did, so the current thread's environment is fetched instead of a
        // stored one.
        if (java::get_thread_env(&env, &marker) == 0 && env) env->DeleteGlobalRef(d->loader);
    }
    delete d;
    return 0;
}

// Makes the Java loader of the engine once (com.Tamberly.vqx.VQXJavaLoaderImpl). A VM
// without the system's classes has no loader: archives of module folders cannot be loaded
// into it, classes of the class path still can.
TBStatus attach_to_classes(VQSObject engine, JNIEnv *env) {
    SunData *d = sun_data(engine);
    if (!d) {
        TB_CORE_CALL(kLocAttachClasses, -1);
        return -1;
    }
    // The write lock is held while the Java object is constructed. Two threads that load at once
    // would otherwise both find no loader and make one each, losing a global reference.
    WriteLock lock(engine, kLocAttachClasses);
    if (lock.status() != 0) return -1;
    if (d->loader) return 0;
    if (env->PushLocalFrame(4) != 0) {
        // A failed PushLocalFrame leaves an OutOfMemoryError pending in the thread, which must be
        // cleared before other JNI calls are made.
        env->ExceptionClear();
        TB_CORE_NO_MEMORY(kLocAttachClasses);
        return -1;
    }
    // Each step runs only when the one before gave a result, because lookups and constructions
    // must not be called with a Java exception pending. A missing class thus falls through to the
    // check of d->loader below.
    jclass cls = env->FindClass(kJavaLoaderImplClass);
    jmethodID init = cls ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jobject loader = init ? env->NewObject(cls, init) : nullptr;
    // A local reference would end with the frame and would be of no use to other threads; the
    // global one lasts until the engine is deleted.
    if (loader) d->loader = env->NewGlobalRef(loader);
    if (!d->loader) {
        jthrowable t = env->ExceptionOccurred();
        // The exception is cleared before register_throwable uses JNI again. The throwable is a
        // local reference of this frame, so it has to be recorded before the frame is popped.
        env->ExceptionClear();
        ActualOnDebugStringf("API: The Java VM has no extension loader (%s)", kJavaLoaderImplClass);
        if (t) java::register_throwable(env, t);
    }
    env->PopLocalFrame(nullptr);
    return d->loader ? 0 : -1;
}

// The thread's environment of a running engine (attached on first use).
JNIEnv *engine_env(VQSObject engine, int32_t loc) {
    // Gives the calling thread's environment, or null with error records made. It is fetched on
    // each call and must not be kept for use in another thread.
    SunData *d = sun_data(engine);
    if (!d) {
        TB_CORE_CALL(loc, -1);
        return nullptr;
    }
    {
        // The lock covers just the look at the VM pointer and is gone before the thread is
        // attached, so a slow attach does not hold up other users of the engine.
        ReadLock lock(engine, loc);
        if (lock.status() != 0) return nullptr;
        if (!d->vm) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, 1001, "The Java VM of the engine is not running");
            return nullptr;
        }
    }
    JNIEnv *env = nullptr;
    int32_t marker = 0;
    TBStatus st = java::get_thread_env(&env, &marker);
    if (st != 0 || !env) {
        TB_CORE_CALL(loc, st ? st : -1);
        return nullptr;
    }
    return env;
}

// Calls a method (String, int) of the engine's loader; a Java exception becomes records.
int16_t call_loader(VQSObject engine, const char *method, const std::string &text, uint32_t mode, int32_t loc) {
    JNIEnv *env = engine_env(engine, loc);
    if (!env) return -1;
    // Usually the loader exists already and this returns at once. It is tried again here because
    // engine_running goes on when the loader could not be made.
    if (attach_to_classes(engine, env) != 0) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    jobject loader = nullptr;
    {
        ReadLock lock(engine, loc);
        if (lock.status() != 0) return -1;
        // The pointer is used after the lock is released. That holds because the global reference
        // lives until the engine's deletion, so the caller must keep the engine alive during the
        // call.
        loader = sun_data(engine)->loader;
    }
    // Room for the class, the string and a throwable. Popping the frame frees them together, which
    // matters in a native thread that never returns to Java.
    if (env->PushLocalFrame(4) != 0) {
        env->ExceptionClear();
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    jclass cls = env->GetObjectClass(loader);
    // The Java method takes three arguments, an Object, a String and an int; the Object is passed
    // as null below.
    jmethodID m = env->GetMethodID(cls, method, "(Ljava/lang/Object;Ljava/lang/String;I)V");
    jstring s = m ? java::new_java_string_utf8(env, text) : nullptr;
    if (s) env->CallVoidMethod(loader, m, nullptr, s, static_cast<jint>(mode));
    int16_t st = 0;
    // The test for a missing string also covers a method that was not found, since the string is
    // then not made, and a string that failed without leaving an exception.
    if (env->ExceptionCheck() || !s) {
        jthrowable t = env->ExceptionOccurred();
        env->ExceptionClear();
        if (t) java::register_throwable(env, t);
        TB_CORE_CALL(loc, -1);
        st = -1;
    }
    env->PopLocalFrame(nullptr);
    return st;
}

// An empty class name is refused like a null one, before a VM is needed.
int16_t sun_load_class(VQSObject engine, uint32_t mode, const char *name) {
    if (!engine || !name || !*name) {
        TB_CORE_INVALID(jie(1));
        return -1;
    }
    return call_loader(engine, "loadJavaExtension", name, mode, jie(1));
}

int16_t sun_load_file(VQSObject engine, uint32_t mode, const char *path) {
    constexpr int32_t loc = jie(2);
    if (!engine || !path || !*path) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    // Archives from forms are never run; archives elsewhere than the installation's
    // folders, or that someone else could change, neither.
    if (mode == kLoadFromForm) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, 1001, "Java archives from forms are not loaded");
        return -1;
    }
    struct stat st;
    std::string why;
    // The file is examined first because trusted_place needs the filled structure. Both stat and
    // java_folder_allowed follow symbolic links, so a link inside an allowed folder is judged by
    // the file it points to. A folder or a device is refused as not being a regular file.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || !platform::trusted_place(st, &why) ||
        !java_folder_allowed(path)) {
        // The reason is put in brackets only when there is one: with the reason "x" the text ends
        // in "a.jar (x)", without one it ends in "a.jar".
        std::string text = std::string("Not a Java archive of the installation: ") + path + (why.empty() ? "" : " (") +
                           why + (why.empty() ? "" : ")");
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, 1001, text.c_str());
        return -1;
    }
    return call_loader(engine, "loadJavaFile", path, mode, loc);
}

int16_t sun_data_match(VQSObject engine, uint32_t, int16_t *match) {
    if (!engine || !match) {
        TB_CORE_INVALID(jie(4));
        return -1;
    }
    *match = 0; // one VM per process: every environment is this engine's
    return 0;
}

// The environment and the throwable travel as plain integers through the slot. The environment
// must be that of the calling thread, and the throwable a reference valid there.
int16_t sun_throw(VQSObject engine, intptr_t env, intptr_t throwable) {
    if (!engine || !env || !throwable) {
        TB_CORE_INVALID(jie(6));
        return -1;
    }
    return static_cast<int16_t>(java::register_throwable(reinterpret_cast<JNIEnv *>(env),
                                                         reinterpret_cast<jthrowable>(throwable)));
}

// Has the form in which the start-up code asks for settings, and is passed to it by address.
// Running out of memory while the key is converted counts as a setting that is not there.
bool config_value(const std::string &key, std::string *value) {
    try {
        std::u16string wide = platform::utf8_to_utf16(key);
        return config_current_value(wide.c_str(), value);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The API folders given at start-up, in UTF-8 (empty when absent).
void api_folders(std::string *first, std::string *second) {
    // Both pointers start as null and are freed on either path. When the call fails the output
    // strings are left as they were, so callers pass fresh, empty ones.
    TBWChar *a = nullptr, *b = nullptr;
    if (ZUGetVQSSystemDirs(&a, &b) == 0) {
        *first = a ? platform::utf16_to_utf8(a) : std::string();
        *second = b ? platform::utf16_to_utf8(b) : std::string();
    }
    cp_freeW(a);
    cp_freeW(b);
}

// Adds a started or attached engine to JavaCore's list (once) and makes its loader.
TBStatus engine_running(VQSObject engine, JavaVM *vm, JNIEnv *env, int32_t loc) {
    // The common end of sun_start and sun_attach. The VM pointer is stored first because
    // engine_env refuses an engine without one.
    SunData *d = sun_data(engine);
    {
        // The block ends the lock before JavaCore is called and before attach_to_classes takes the
        // same engine's write lock.
        WriteLock lock(engine, loc);
        if (lock.status() != 0) return -1;
        d->vm = vm;
    }
    VQSObject core = java_core_singleton();
    if (!core) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, kMsgNoInterface, "com.vexo.java.JavaCore");
        return -1;
    }
    VQSObject *list = nullptr;
    int32_t n = 0;
    // Starting an engine that runs already must not list it twice, since jc_add itself does not
    // look for duplicates. Engines are compared by address.
    bool listed = false;
    if (jc_running(core, &list, &n) == 0) {
        for (int32_t i = 0; i < n; ++i) listed = listed || list[i] == engine;
        VQSObject_ReleaseRefList(list, n);
    }
    // The list takes a reference of its own, so a counted engine stays alive after the caller has
    // released it.
    int16_t st = listed ? 0 : jc_add(core, engine);
    VQS_VQSObject_ReleaseRef(core);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return -1;
    }
    attach_to_classes(engine, env); // a VM without the loader still serves its class path
    return 0;
}

int16_t sun_start(VQSObject engine) {
    constexpr int32_t loc = jie(3);
    // Also refuses a null engine, for which sun_data answers null.
    if (!sun_data(engine)) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    ActualOnDebugStringf("VQS_SunJavaInvocationEngine_JIEStartVM");
    char *dll = nullptr;
    if (engine_get_dll(engine, &dll) != 0) return -1;
    std::string library = dll ? dll : "";
    cp_freeA(dll);
    ActualOnDebugStringf("Loading the Sun VM in the library %s", library.empty() ? "(NULL)" : library.c_str());
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    // In this case the engine's library, the class path and the configured options have no effect:
    // the VM keeps what it was started with, and the current thread is merely attached to it.
    if (JavaVM *running = java::process_vm()) {
        // A process has one VM: a second engine shares it.
        int32_t marker = 0;
        if (java::get_thread_env(&env, &marker) != 0) {
            TB_CORE_CALL(loc, -1);
            return -1;
        }
        vm = running;
    } else {
        std::string first, second;
        api_folders(&first, &second);
        java::JvmStart s;
        s.library = library;
        // The class path is fixed when the VM starts. Archives found later in scanned folders go
        // through the Java loader instead.
        s.class_path = java::installation_class_path(first, second);
        s.options = java::configured_jvm_options(&config_value);
        s.ignore_unrecognized = java::configured_ignore_unrecognized(&config_value);
        std::string why;
        if (java::start_jvm(s, &vm, &env, &why) != 0) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, 1001, why.c_str());
            return -1;
        }
    }
    return static_cast<int16_t>(engine_running(engine, vm, env, loc));
}

// Takes on a VM that something else in the process has started, so no class path or options are
// given. The engine ends up in the same state as after sun_start.
int16_t sun_attach(VQSObject engine, uint32_t) {
    constexpr int32_t loc = jie(7);
    if (!sun_data(engine)) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    ActualOnDebugStringf("VQS_SunJavaInvocationEngine_JIELoadAlreadyRunningVM");
    char *name = nullptr, *dll = nullptr;
    if (engine_get_name(engine, &name) != 0 || engine_get_dll(engine, &dll) != 0) {
        cp_freeA(name);
        return -1;
    }
    ActualOnDebugStringf("SunVM Engine Name: %s", name ? name : "(NULL)");
    ActualOnDebugStringf("SunVM Engine DLL: %s", dll ? dll : "(NULL)");
    std::string library = dll ? dll : "";
    cp_freeA(name);
    cp_freeA(dll);
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    std::string why;
    if (java::attach_running_jvm(library, &vm, &env, &why) != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, 1001, why.c_str());
        return -1;
    }
    return static_cast<int16_t>(engine_running(engine, vm, env, loc));
}

// ---- JavaCore ----

CoreData *core_data(VQSObject o) { return record<CoreData>(o, JavaCore_LEVEL); }

TBStatus on_core_creation(VQSObject o) { return make_record<CoreData>(o, JavaCore_LEVEL, kLocCoreCreation); }
TBStatus on_core_deletion(VQSObject o) {
    CoreData *d = core_data(o);
    if (!d) return 0;
    o->levelWords[JavaCore_LEVEL] = 0;
    TBStatus st = 0;
    // A failing release does not stop the loop, so the other references are still given back. The
    // first failure is the one reported: statuses 0, 5 and 7 give 5.
    for (VQSObject e : d->running) {
        TBStatus r = release_or_delete(e);
        if (r != 0 && st == 0) st = r;
    }
    delete d;
    if (st != 0) TB_CORE_CALL(kLocCoreDeletion, st);
    return st;
}

// Despite its slot's name this lists the VMs that could be started, one name per registered
// factory, whether or not an engine runs. The caller frees each name with cp_freeW and the array
// with free.
int16_t jc_engine_names(VQSObject core, TBWChar ***names, int32_t *count) {
    constexpr int32_t loc = jc(0);
    if (!core || !names || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *names = nullptr;
    *count = 0;
    VQSObject *factories = nullptr;
    int32_t n = 0;
    TBStatus st = VQXGetInterfaceInstances(global_registry(), kJavaFactoryClass, kJavaClassVersion, &factories, &n);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return -1;
    }
    // No factory is a normal answer: success with a null list and a count of 0.
    if (n == 0) return 0;
    auto **out = static_cast<TBWChar **>(std::calloc(static_cast<size_t>(n), sizeof(TBWChar *)));
    int32_t made = 0;
    st = out ? 0 : -1;
    // Stops at the first failure. "made" counts the finished names, so exactly those are freed
    // afterwards: if the third of four names fails, two are freed and the caller gets nothing.
    for (int32_t i = 0; st == 0 && i < n; ++i) {
        char *name = nullptr;
        st = call_factory_name(factories[i], &name);
        if (st == 0) {
            try {
                std::u16string w = platform::utf8_to_utf16(name ? name : "");
                out[made] = cp_strdupW(w.c_str());
            } catch (const std::bad_alloc &) {
                out[made] = nullptr;
            }
            st = out[made] ? 0 : -1;
            if (st == 0) ++made;
        }
        cp_freeA(name);
    }
    VQSObject_ReleaseRefList(factories, n);
    if (st != 0) {
        // The array itself may be the allocation that failed, hence the test of "out" in the loop.
        for (int32_t i = 0; out && i < made; ++i) cp_freeW(out[i]);
        std::free(out);
        TB_CORE_CALL(loc, st);
        return -1;
    }
    *names = out;
    *count = made;
    return 0;
}

// Copies the list and takes a reference for each counted engine. The caller gives them back with
// VQSObject_ReleaseRefList, or one by one as jc_by_data does, and then frees the array.
int16_t jc_running(VQSObject core, VQSObject **engines, int32_t *count) {
    constexpr int32_t loc = jc(1);
    CoreData *d = core_data(core);
    if (!d || !engines || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *engines = nullptr;
    *count = 0;
    ReadLock lock(core, loc);
    if (lock.status() != 0) return -1;
    // With no running engine the result is success, a null list and a count of 0.
    if (d->running.empty()) return 0;
    auto *out = static_cast<VQSObject *>(std::calloc(d->running.size(), sizeof(VQSObject)));
    if (!out) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    for (size_t i = 0; i < d->running.size(); ++i) {
        out[i] = d->running[i];
        // The reference is taken while the list is locked, so the copy stays usable whatever
        // happens to the list afterwards.
        if (is_counted(out[i])) VQS_VQSObject_AddRef(out[i]);
    }
    *engines = out;
    *count = static_cast<int32_t>(d->running.size());
    return 0;
}

// A null pattern takes the first engine of the list, the one that has been running longest.
// Finding none is a success with *engine null, so callers must test both the status and the
// pointer.
int16_t jc_by_name(VQSObject core, const TBWChar *pattern, VQSObject *engine) {
    constexpr int32_t loc = jc(2);
    CoreData *d = core_data(core);
    if (!d || !engine) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *engine = nullptr;
    ReadLock lock(core, loc);
    if (lock.status() != 0) return -1;
    for (VQSObject e : d->running) {
        bool hit = !pattern;
        if (!hit) {
            char *name = nullptr;
            // This takes the engine's lock while the core's is held. engine_running lets go of the
            // engine's lock before it calls the core; locking in the opposite order there could
            // leave two threads waiting for each other.
            if (call_get_name(e, &name) != 0) {
                TB_CORE_CALL(loc, -1);
                return -1;
            }
            try {
                hit = name && match_wildcards(pattern, platform::utf8_to_utf16(name).c_str());
            } catch (const std::bad_alloc &) {
                cp_freeA(name);
                TB_CORE_NO_MEMORY(loc);
                return -1;
            }
            cp_freeA(name);
        }
        if (hit) {
            // The reference for the caller is taken before the core's lock ends with the return.
            if (is_counted(e)) VQS_VQSObject_AddRef(e);
            *engine = e;
            return 0;
        }
    }
    return 0;
}

int16_t jc_get_default(VQSObject core, TBWChar **name) {
    constexpr int32_t loc = jc(3);
    CoreData *d = core_data(core);
    if (!d || !name) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *name = nullptr;
    ReadLock lock(core, loc);
    if (lock.status() != 0) return -1;
    // No default is not an error; the name stays null.
    if (!d->hasDefault) return 0;
    *name = cp_strdupW(d->defaultName.c_str());
    if (!*name) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    return 0;
}

int16_t jc_set_default(VQSObject core, const TBWChar *name) try {
    constexpr int32_t loc = jc(4);
    CoreData *d = core_data(core);
    if (!d) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    // The text is copied before the lock, so a failed allocation leaves the old default in place.
    // A null name removes the default.
    std::u16string copy = name ? std::u16string(name) : std::u16string();
    WriteLock lock(core, loc);
    if (lock.status() != 0) return -1;
    d->defaultName = std::move(copy);
    d->hasDefault = name != nullptr;
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(jc(4));
    return -1;
}

int16_t jc_class_path(VQSObject core, TBWChar **out) try {
    constexpr int32_t loc = jc(5);
    if (!core || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *out = nullptr;
    // Works the path out anew from the installation's folders instead of asking a VM, so it
    // answers before any engine runs. An empty path is a success with a null text.
    std::string first, second;
    api_folders(&first, &second);
    std::string text = java::join_class_path(java::installation_class_path(first, second));
    if (text.empty()) return 0;
    *out = cp_strdupW(platform::utf8_to_utf16(text).c_str());
    if (!*out) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(jc(5));
    return -1;
}

int16_t jc_start(VQSObject core, const TBWChar *pattern, VQSObject *engine) try {
    constexpr int32_t loc = jc(6);
    if (!core || !engine) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *engine = nullptr;
    TBWChar *fallback = nullptr;
    // The default is asked for only when the caller gives no pattern. With neither, "want" stays
    // empty and the call ends in the error about the missing factory.
    if (!pattern && jc_get_default(core, &fallback) != 0) return -1;
    const bool named = pattern || fallback;
    std::string want = utf8(pattern ? pattern : fallback);
    cp_freeW(fallback);
    ActualOnDebugStringf("Trying to find the engine: %s", named ? want.c_str() : "(NULL)");
    // The best candidate for the pattern (a VM already mapped scores higher), then its
    // factory by its exact name. A null pattern matches nothing.
    java::JavaState state = java::java_state();
    // An empty text is kept away from the matching and gives -1, "no candidate". The index is
    // valid for this copy of the state only, so the name is read from the same copy.
    int i = want.empty() ? -1 : java::best_match(state.candidates, {want});
    VQSObject factory = nullptr;
    if (i >= 0) {
        // The winner's name is escaped so that the lookup finds this candidate's factory and not
        // another whose name merely fits the pattern.
        std::u16string exact = literal_pattern(state.candidates[static_cast<size_t>(i)].name);
        const char16_t *criteria[] = {exact.c_str()};
        int16_t kind = kMatchNone;
        TBStatus st =
            VQXLookupInterface(global_registry(), kJavaFactoryClass, kJavaClassVersion, 0, criteria, 1, &kind, &factory);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return -1;
        }
    }
    if (!factory) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, kMsgNoFactory, "Unable to find the Java Factory");
        return -1;
    }
    VQSObject e = nullptr;
    int16_t st = call_create_engine(factory, &e);
    // The engine carries its own copies of name and library, so the factory can go before the VM
    // is started.
    release_or_delete(factory);
    // Starting also lists the engine in JavaCore. The reference from the factory passes to the
    // caller on success and is dropped on failure.
    if (st == 0) st = call_start(e);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        release_or_delete(e);
        return -1;
    }
    *engine = e;
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(jc(6));
    return -1;
}

// Returns the first running engine that recognises the data. As sun_data_match says yes to
// everything, with Sun engines this is the head of the list.
int16_t jc_by_data(VQSObject core, uint32_t data, VQSObject *engine) {
    constexpr int32_t loc = jc(7);
    if (!core || !engine) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *engine = nullptr;
    VQSObject *list = nullptr;
    int32_t n = 0;
    if (jc_running(core, &list, &n) != 0) return -1;
    int32_t hit = -1;
    for (int32_t i = 0; i < n && hit < 0; ++i) {
        int16_t match = -1;
        // The answer counts only when the call succeeded and wrote 0; "match" starts at -1, so an
        // engine that fails to write it is not taken for a match.
        if (call_data_match(list[i], data, &match) == 0 && match == 0) hit = i;
    }
    if (hit >= 0) {
        *engine = list[hit];
        list[hit] = nullptr; // its reference passes to the caller
    }
    for (int32_t i = 0; i < n; ++i) release_or_delete(list[i]);
    std::free(list);
    return 0;
}

int16_t jc_add(VQSObject core, VQSObject engine) try {
    constexpr int32_t loc = jc(8);
    CoreData *d = core_data(core);
    if (!d || !engine) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    WriteLock lock(core, loc);
    if (lock.status() != 0) return -1;
    // Room is made before the reference is taken. The push_back below then cannot throw, and a
    // failed allocation leaves neither an extra reference nor a changed list.
    d->running.reserve(d->running.size() + 1);
    if (is_counted(engine)) VQS_VQSObject_AddRef(engine);
    d->running.push_back(engine);
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(jc(8));
    return -1;
}

// ---- the loader interface: the core's class answers 144 ----

int16_t loader_extension(VQSObject o, VQSObject, const TBWChar *, uint32_t) {
    // The two load methods of this class refuse with "not implemented", whereas the security
    // manager's slot answers success without doing anything.
    return static_cast<int16_t>(refuse_unimplemented(jl(0), o));
}
int16_t loader_file(VQSObject o, VQSObject, const TBWChar *, uint32_t) {
    return static_cast<int16_t>(refuse_unimplemented(jl(1), o));
}
int16_t loader_security(VQSObject) { return 0; }

// ---- registration ----

struct EmptyLevel {
    // Takes the place of a method table for a level that adds no methods, and is cast to EPV when
    // registered. The order of the fields must therefore stay that of a table's head.
    int32_t **kindHolder;
    int32_t slotCount;
    uint32_t version;
};

// Fills a complete table of the engine level. It serves the base class and is also the starting
// point for the Sun engine, whose registration then overwrites single slots.
void fill_engine_table(JavaInvocationEngine_EPV &t) {
    JavaInvocationEngine_InitTable(as_epv(t), JavaInvocationEngine_VERSION);
    t.JIEGetName = &engine_get_name;
    t.JIELoadFromClassName = &engine_load_class;
    t.JIELoadFromFile = &engine_load_file;
    t.JIEStartVM = &engine_start;
    t.JIEDoesVMDataMatch = &engine_data_match;
    t.JIEGetData = &engine_get_data;
    t.JIEThrowException = &engine_throw;
    t.JIELoadAlreadyRunningVM = &engine_attach;
    t.JIESetNameAndDLL = &engine_set;
    t.JIEGetDLL = &engine_get_dll;
}

void fill_factory_table(JavaInvocationEngineFactory_EPV &t) {
    JavaInvocationEngineFactory_InitTable(as_epv(t), JavaInvocationEngineFactory_VERSION);
    t.JIEFGetName = &factory_get_name;
    t.JIEFCreateEngine = &factory_create;
    t.JIEFCanHaveMultipleEngines = &factory_multiple;
    t.JIEFSetNameAndDLL = &factory_set;
    t.JIEFGetDLL = &factory_get_dll;
}

// Ties the functions that make and free a record to the life of a class's objects. They are cast
// back from a general procedure type, so both must really take one VQSObject and return a
// TBStatus.
TBStatus listeners(const char16_t *cls, VQSProc create, VQSProc remove, int32_t loc) {
    TBStatus st = VQSObject_RegisterClassStartupListener(cls, kJavaClassVersion,
                                                         reinterpret_cast<TBStatus (*)(VQSObject)>(create), 0);
    if (st == 0)
        st = VQSObject_RegisterClassDeleteListener(cls, kJavaClassVersion,
                                                   reinterpret_cast<TBStatus (*)(VQSObject)>(remove), 0);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

TBStatus register_engine_classes() {
    // Each class is looked up before it is registered, so the whole function may run again without
    // registering anything twice.
    if (!class_registered(kJavaEngineClass, kJavaClassVersion)) {
        // The table is static because its address is handed to the class registration and has to
        // stay valid after this function returns.
        static JavaInvocationEngine_EPV t{};
        fill_engine_table(t);
        // The position in the list of tables is the level: nothing for levels 0 and 1, this table
        // for level 2.
        TBStatus st = register_interface_class(kJavaEngineClass, kGenericInterfaceClass, kGenericInterfaceVersion,
                                               {nullptr, nullptr, as_epv(t)}, JavaInvocationEngine_MethodNames,
                                               static_cast<int32_t>(std::size(JavaInvocationEngine_MethodNames)),
                                               kLocEngineClass, kClassFlagsNarrow);
        if (st == 0)
            st = listeners(kJavaEngineClass, reinterpret_cast<VQSProc>(&on_name_dll_creation),
                           reinterpret_cast<VQSProc>(&on_name_dll_deletion), kLocEngineDeletion);
        if (st != 0) return st;
    }
    // The two base classes come before the Sun classes, which name them as their parents.
    if (!class_registered(kJavaFactoryClass, kJavaClassVersion)) {
        static JavaInvocationEngineFactory_EPV t{};
        fill_factory_table(t);
        TBStatus st = register_interface_class(
            kJavaFactoryClass, kGenericInterfaceClass, kGenericInterfaceVersion, {nullptr, nullptr, as_epv(t)},
            JavaInvocationEngineFactory_MethodNames,
            static_cast<int32_t>(std::size(JavaInvocationEngineFactory_MethodNames)), kLocFactoryClass,
            kClassFlagsNarrow);
        if (st == 0)
            st = listeners(kJavaFactoryClass, reinterpret_cast<VQSProc>(&on_name_dll_creation),
                           reinterpret_cast<VQSProc>(&on_name_dll_deletion), kLocFactoryDeletion);
        if (st != 0) return st;
    }
    // Shared by both Sun classes, which override methods of level 2 and add none at level 3.
    static EmptyLevel own{nullptr, 0, kJavaClassVersion};
    if (!class_registered(kSunFactoryClass, kJavaClassVersion)) {
        // The whole table of the factory level, the Sun slot in place of the base's.
        static JavaInvocationEngineFactory_EPV t{};
        fill_factory_table(t);
        t.JIEFCreateEngine = &sun_factory_create;
        // Four tables now, the last being the empty level 3, and no method names because there are
        // no new methods. No listeners follow: the Sun factory keeps no record beyond the NameDll
        // of its base.
        TBStatus st = register_generated_class(kSunFactoryClass, kJavaClassVersion, kJavaClassVersion,
                                               kJavaFactoryClass, kJavaClassVersion, kClassFlagsNarrow,
                                               {nullptr, nullptr, as_epv(t), reinterpret_cast<EPV *>(&own)}, nullptr, 0);
        if (st != 0) {
            TB_CORE_CALL(kLocSunFactoryClass, st);
            return st;
        }
    }
    if (!class_registered(kSunEngineClass, kJavaClassVersion)) {
        static JavaInvocationEngine_EPV t{};
        // The slots not replaced below, those for the name, the library and the VM data, keep the
        // base functions. These work on the level 2 record that a Sun engine has as well.
        fill_engine_table(t);
        t.JIELoadFromClassName = &sun_load_class;
        t.JIELoadFromFile = &sun_load_file;
        t.JIEStartVM = &sun_start;
        t.JIEDoesVMDataMatch = &sun_data_match;
        t.JIEThrowException = &sun_throw;
        t.JIELoadAlreadyRunningVM = &sun_attach;
        TBStatus st = register_generated_class(kSunEngineClass, kJavaClassVersion, kJavaClassVersion,
                                               kJavaEngineClass, kJavaClassVersion, kClassFlagsNarrow,
                                               {nullptr, nullptr, as_epv(t), reinterpret_cast<EPV *>(&own)}, nullptr, 0);
        if (st == 0)
            st = listeners(kSunEngineClass, reinterpret_cast<VQSProc>(&on_sun_creation),
                           reinterpret_cast<VQSProc>(&on_sun_deletion), kLocSunDeletion);
        if (st != 0) {
            TB_CORE_CALL(kLocSunEngineClass, st);
            return st;
        }
    }
    return 0;
}

TBStatus register_core_class() {
    if (class_registered(kJavaCoreClass, kJavaClassVersion)) return 0;
    static JavaCore_EPV t{};
    JavaCore_InitTable(as_epv(t), JavaCore_VERSION);
    // Methods with text are written for UTF-16 and go through wide_slot, which fits them to the
    // slot's type. jc_running, jc_by_data and jc_add carry no text and are set directly.
    t.JCGetInvocationEngineList =
        wide_slot<JavaCore_JCGetInvocationEngineList_SlotA, JavaCore_JCGetInvocationEngineList_SlotW>(&jc_engine_names);
    t.JCGetRunningInvocationEngineList = &jc_running;
    t.JCGetRunningEngineByName =
        wide_slot<JavaCore_JCGetRunningEngineByName_SlotA, JavaCore_JCGetRunningEngineByName_SlotW>(&jc_by_name);
    t.JCGetDefaultInvocationEngine =
        wide_slot<JavaCore_JCGetDefaultInvocationEngine_SlotA, JavaCore_JCGetDefaultInvocationEngine_SlotW>(
            &jc_get_default);
    t.JCSetDefaultInvocationEngine =
        wide_slot<JavaCore_JCSetDefaultInvocationEngine_SlotA, JavaCore_JCSetDefaultInvocationEngine_SlotW>(
            &jc_set_default);
    t.JCGetClassPath = wide_slot<JavaCore_JCGetClassPath_SlotA, JavaCore_JCGetClassPath_SlotW>(&jc_class_path);
    t.JCStartVM = wide_slot<JavaCore_JCStartVM_SlotA, JavaCore_JCStartVM_SlotW>(&jc_start);
    t.JCGetRunningEngineByVMData = &jc_by_data;
    t.JCAddRunningEngine = &jc_add;
    TBStatus st = register_interface_class(kJavaCoreClass, kGenericInterfaceClass, kGenericInterfaceVersion,
                                           {nullptr, nullptr, as_epv(t)}, JavaCore_MethodNames,
                                           static_cast<int32_t>(std::size(JavaCore_MethodNames)), kLocExtensionInit);
    if (st == 0)
        st = listeners(kJavaCoreClass, reinterpret_cast<VQSProc>(&on_core_creation),
                       reinterpret_cast<VQSProc>(&on_core_deletion), kLocCoreDeletion);
    return st;
}

// This class keeps no record, so it needs no creation or deletion listeners.
TBStatus register_loader_class() {
    if (class_registered(kJavaLoaderClass, kJavaLoaderVersion)) return 0;
    static VQXJavaLoader_EPV t{};
    VQXJavaLoader_InitTable(as_epv(t), VQXJavaLoader_VERSION);
    t.VQXLoadJavaExtension =
        wide_slot<VQXJavaLoader_VQXLoadJavaExtension_SlotA, VQXJavaLoader_VQXLoadJavaExtension_SlotW>(
            &loader_extension);
    t.VQXLoadJavaFile = wide_slot<VQXJavaLoader_VQXLoadJavaFile_SlotA, VQXJavaLoader_VQXLoadJavaFile_SlotW>(&loader_file);
    t.VQXInstallSecurityManager = &loader_security;
    TBStatus st = register_generated_class(kJavaLoaderClass, kJavaLoaderVersion, kJavaClassVersion,
                                           kGenericInterfaceClass, kGenericInterfaceVersion, kClassFlagsLoader,
                                           {nullptr, nullptr, as_epv(t)}, VQXJavaLoader_MethodNames,
                                           static_cast<int32_t>(std::size(VQXJavaLoader_MethodNames)));
    if (st != 0) TB_CORE_CALL(kLocLoaderClass, st);
    return st;
}

// ---- the folders classes may come from ----

std::mutex g_folders_lock;
// Folders are added and not taken out again, so a folder scanned once stays permitted for the life
// of the process.
std::vector<std::string> g_folders; // resolved

// Follows links and removes "." and ".." so that paths can be compared as text. A path that does
// not exist gives an empty string, which callers treat as a refusal.
std::string resolved(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// ---- start-up ----

TBStatus load_source_txt(VQSObject core) {
    std::string first, second;
    api_folders(&first, &second);
    // Either folder may hold a source.txt; a folder that is not set, or has no such file, is
    // passed over.
    for (const std::string &dir : {first, second}) {
        if (dir.empty()) continue;
        std::ifstream in(dir + "/java/source/source.txt");
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const java::SourceLine &line : java::parse_source_txt(text)) {
            std::u16string pattern = platform::utf8_to_utf16(line.engine);
            // A line without an engine name gives a null pattern: the first running engine, or
            // else the default one. "pattern" must stay in scope as long as p is used.
            const TBWChar *p = line.engine.empty() ? nullptr : pattern.c_str();
            VQSObject engine = nullptr;
            if (jc_by_name(core, p, &engine) != 0) return -1;
            if (!engine) {
                ActualOnDebugStringf("API: Starting VM %s for class in source.txt",
                                     line.engine.empty() ? "(NULL)" : line.engine.c_str());
                // An engine that cannot be started costs just this line, whereas a class that
                // fails to load further down ends the whole function with its status.
                if (jc_start(core, p, &engine) != 0 || !engine) continue; // registered; the next line may do
            }
            ActualOnDebugStringf("API: Loading class %s", line.class_name.c_str());
            int16_t st = call_load_class(engine, kLoadInstallation, line.class_name.c_str());
            // On success JavaCore's list still holds the engine, so it keeps running for the next
            // line.
            release_or_delete(engine);
            if (st != 0) {
                TB_CORE_CALL(kLocStartupListener, st);
                return st;
            }
        }
    }
    return 0;
}

// The VM of the Java program that started the system, by the start-up's pattern.
TBStatus attach_host_vm(const TBWChar *pattern) {
    std::string want = utf8(pattern);
    java::JavaState state = java::java_state();
    // Chooses the factory as jc_start does, but the engine attaches to the running VM instead of
    // starting one.
    int i = java::best_match(state.candidates, {want});
    VQSObject factory = nullptr;
    std::string name;
    if (i >= 0) {
        name = state.candidates[static_cast<size_t>(i)].name;
        // The exact, escaped name is used here too, so the factory found belongs to the candidate
        // that was chosen.
        std::u16string exact = literal_pattern(name);
        const char16_t *criteria[] = {exact.c_str()};
        int16_t kind = kMatchNone;
        VQXLookupInterface(global_registry(), kJavaFactoryClass, kJavaClassVersion, 0, criteria, 1, &kind, &factory);
    }
    if (!factory) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocStartupListener, kMsgNoInterface, want.c_str());
        return -1;
    }
    VQSObject engine = nullptr;
    int16_t st = call_create_engine(factory, &engine);
    release_or_delete(factory);
    if (st == 0) st = call_attach(engine);
    // Dropped whether or not the attach worked. After a success the engine lives on through the
    // reference in JavaCore's list; after a failure this one was the last.
    release_or_delete(engine);
    if (st != 0) {
        TB_CORE_CALL(kLocStartupListener, st);
        return -1;
    }
    ActualOnDebugStringf("API: Attached to the Java VM of the program (%s)", name.c_str());
    return 0;
}

// The literal of a node found from `node` by code and flags, in UTF-8 (empty when none).
std::string item_mime_type(VQSObject item) {
    constexpr int16_t kMimeDataCode = 0x2006;
    constexpr uint32_t kMimeDataFlags = 0x50000;
    constexpr int16_t kMimeTypeCode = 0x4020;
    VQSObject data = ZFLDereference(item, nullptr, kMimeDataCode, kMimeDataFlags);
    if (!data) return std::string();
    char *type = nullptr; // kept by the node
    if (ZFLGetLiteralByRef(data, nullptr, kMimeTypeCode, &type) != 0 || !type) return std::string();
    // The text belongs to the node, so it is copied into the returned string.
    return type;
}

// A form was read: archives inside it are never loaded, only told in the debug log. With the
// log off there is nothing to tell, so the form is not walked: the walk dereferences every
// item and would otherwise cost each read as much as building its object model.
TBStatus on_form_read(VQSObject event) {
    if (VQSGetLoggingLevel() == 0) return 0;
    VQSObject data = nullptr, form = nullptr;
    if (VQXGetEventData(event, &data) != 0 || !data) return 0;
    // The form comes with its own reference, which is why the event data can be released at once
    // while the form is still walked and then released at the end.
    VQUDGetInterface(data, &form);
    VQS_VQSObject_ReleaseRef(data);
    if (!form) return 0;
    // Two levels are walked, the form's pages and the items of each page. The comparison tests the
    // start of the type, so "application/vexo_jar" followed by parameters is told as well.
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page))
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item))
            if (item_mime_type(item).rfind("application/vexo_jar", 0) == 0)
                ActualOnDebugStringf("API: Found a JAR within a form; Java code in forms is not run");
    if (is_counted(form)) VQS_VQSObject_ReleaseRef(form);
    return 0;
}

} // namespace

void add_java_folder(const std::string &folder) {
    // A folder that does not exist is ignored without an error. Resolving comes before the lock
    // because it reads the file system.
    std::string r = resolved(folder);
    if (r.empty()) return;
    std::lock_guard<std::mutex> g(g_folders_lock);
    for (const std::string &f : g_folders)
        if (f == r) return;
    g_folders.push_back(r);
}

bool java_folder_allowed(const std::string &path) {
    // The file must exist to be allowed, as a path that cannot be resolved gives an empty text.
    std::string r = resolved(path);
    if (r.empty()) return false;
    std::string first, second;
    api_folders(&first, &second);
    // The system's own folders are added on each call, so they count even when no folder scan has
    // run; add_java_folder drops repeats.
    for (const std::string &dir : {first, second})
        if (!dir.empty()) add_java_folder(dir);
    // Taken only now because add_java_folder locks the same mutex, which is not recursive.
    std::lock_guard<std::mutex> g(g_folders_lock);
    // The path must go on with a slash after the folder's name: "/opt/api" allows "/opt/api/x.jar"
    // but not "/opt/apix/x.jar", whose next character is "x". The root already ends in its slash
    // and has a case of its own. The folder itself, being no longer than the entry, is not
    // allowed.
    for (const std::string &f : g_folders)
        if (r.size() > f.size() && r.compare(0, f.size(), f) == 0 && (f == "/" || r[f.size()] == '/')) return true;
    return false;
}

TBStatus register_java_core_classes() {
    TBStatus st = register_engine_classes();
    if (st == 0) st = register_core_class();
    if (st == 0) st = register_loader_class();
    return st;
}

// The caller gets a reference and must release it. Null stands alike for no registry, a failed
// lookup and a system without a JavaCore, so callers add their own error record.
VQSObject java_core_singleton() {
    VQSObject vqx = global_registry();
    if (!vqx) return nullptr;
    VQSObject core = nullptr;
    int16_t kind = kMatchNone;
    if (VQXLookupInterface(vqx, kJavaCoreClass, kJavaClassVersion, 0, nullptr, 0, &kind, &core) != 0) return nullptr;
    return core;
}

TBStatus register_jvm_factories(VQSObject registry, const std::vector<java::JvmCandidate> &cands,
                                const std::string &defaultName) try {
    // The first candidate that fails ends the loop; factories registered before it stay
    // registered.
    for (const java::JvmCandidate &c : cands) {
        VQSObject f = VQSObject_AllocateObjectImpl(kSunFactoryClass, kJavaClassVersion, 0, 0);
        if (!f) {
            TB_CORE_CALL(kLocDiscovery, -1);
            return -1;
        }
        // The name is registered as the factory's criterion, and it is what jc_start and
        // attach_host_vm look up with their escaped patterns.
        std::u16string name = platform::utf8_to_utf16(c.name);
        const char16_t *criteria[] = {name.c_str()};
        TBStatus st = factory_set(f, c.name.c_str(), c.library.c_str());
        if (st == 0)
            st = VQXRegisterInterface(registry, f, kJavaFactoryClass, kJavaClassVersion, kJavaClassVersion,
                                      c.unknown ? java::kScoreUnknown : kJavaClassVersion, 0, criteria, 1, nullptr);
        release_or_delete(f);
        if (st != 0) {
            TB_CORE_CALL(kLocDiscovery, st);
            return st;
        }
    }
    // Without a discovered default, a name already set in JavaCore is left alone.
    if (defaultName.empty()) return 0;
    VQSObject core = java_core_singleton();
    if (!core) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocDiscovery, kMsgNoInterface, "com.vexo.java.JavaCore");
        return -1;
    }
    std::u16string w = platform::utf8_to_utf16(defaultName);
    TBStatus st = jc_set_default(core, w.c_str());
    VQS_VQSObject_ReleaseRef(core);
    if (st != 0) TB_CORE_CALL(kLocDiscovery, st);
    return st;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(kLocDiscovery);
    return -1;
}

TBStatus java_scan_for_ext(VQSObject registry, uint32_t mode, const std::string &folder) try {
    ActualOnDebugStringf("API: Looking for Java VQX's in %s", folder.c_str());
    if (!registry || folder.empty()) {
        TB_CORE_INVALID(kLocScan);
        return -1;
    }
    // This must come before the loading: sun_load_file asks java_folder_allowed, which would
    // refuse the archives of a folder not yet on the list.
    add_java_folder(folder);
    std::vector<std::string> archives = java::java_archives(folder);
    // Core and engine are fetched in the loop at the first archive, so a folder without archives
    // does not start a VM.
    VQSObject core = nullptr, engine = nullptr, context = extension_context();
    TBStatus st = 0;
    // From here to the matching pop, errors leave the loop with "break" and not with a return, so
    // that the context is popped and the references are released.
    if (context) VQS_ExtensionContext_PushContext(context);
    for (const std::string &path : archives) {
        if (!core && !(core = java_core_singleton())) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocScan, kMsgNoInterface, "com.vexo.java.JavaCore");
            st = -1;
            break;
        }
        if (!engine) {
            // A running engine is preferred; only when there is none is the default one started.
            // The engine is then kept for the rest of the archives.
            if ((st = jc_by_name(core, nullptr, &engine)) != 0) break;
            if (!engine) {
                ActualOnDebugStringf("API: Starting VM %s", "(NULL)");
                if ((st = jc_start(core, nullptr, &engine)) != 0) break;
            }
        }
        ActualOnDebugStringf("API: Loading Java VQX: %s", path.c_str());
        // Set before the load, so that code which runs during it can read from the context which
        // archive it came from.
        if (context) VQS_ExtensionContext_SetString(context, kContextPathKey, path.c_str());
        // The first archive that fails ends the scan, and the ones after it in this folder are not
        // loaded.
        if ((st = call_load_file(engine, mode, path.c_str())) != 0) break;
    }
    if (context) {
        VQS_ExtensionContext_PopContext(context);
        release_or_delete(context);
    }
    release_or_delete(engine);
    release_or_delete(core);
    if (st != 0) {
        TB_CORE_CALL(kLocScan, st);
        return st;
    }
    ActualOnDebugStringf("API: Finished looking for Java VQX's in %s", folder.c_str());
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(kLocScan);
    return -1;
}

TBStatus JavaListener(VQSObject, VQSObject event) try {
    uint32_t type = 0;
    if (!event || VQXGetEventType(event, &type) != 0) {
        TB_CORE_INVALID(kLocJavaListener);
        return -1;
    }
    // One listener object serves both events, so the type decides what is done; other types are
    // answered with success.
    if (type == static_cast<uint32_t>(kEventFormRead)) return on_form_read(event);
    if (type != static_cast<uint32_t>(kEventFolderScanned)) return 0;
    VQSObject data = nullptr;
    if (VQXGetEventData(event, &data) != 0 || !data) return 0;
    char16_t *folder = nullptr;
    VQUDGetString(data, &folder);
    release_or_delete(data);
    std::string path = utf8(folder);
    cp_freeW(folder);
    if (path.empty()) return 0;
    // The system goes on without an extension that does not load; the records say why.
    TBStatus st = java_scan_for_ext(global_registry(), kLoadInstallation, path);
    if (st != 0) TB_CORE_CALL(kLocJavaListener, st);
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(kLocJavaListener);
    return -1;
}

TBStatus Java_ListenerOnStartup(VQSObject, VQSObject event) try {
    uint32_t type = 0;
    if (!event || VQXGetEventType(event, &type) != 0) {
        TB_CORE_INVALID(kLocStartupListener);
        return -1;
    }
    if (type != static_cast<uint32_t>(kEventSystemInitialised)) return 0;
    VQSObject registry = global_registry();
    // The factories of the VMs the discovery found (it ran earlier on this event), and the
    // default's name.
    java::JavaState state = java::java_state();
    // A failure here is recorded and the start goes on, as factories registered before it can
    // still be used.
    if (register_jvm_factories(registry, state.candidates, state.default_name) != 0)
        TB_CORE_CALL(kLocStartupListener, -1);
    VQSObject listener = new_event_listener(&JavaListener);
    if (!listener) {
        TB_CORE_CALL(kLocStartupListener, -1);
        return -1;
    }
    // Registered before any VM is attached or started, so folder scans are followed even when the
    // Java part of this function ends early.
    TBStatus st = VQXRegisterListener(registry, listener, static_cast<uint32_t>(kEventFolderScanned), 0);
    // The forms service, when a forms module runs.
    VQSObject xfdl = nullptr;
    int16_t kind = kMatchNone;
    // A system without the forms service is normal: a failed or empty lookup leaves "st" at 0, and
    // just the event for read forms goes unheard.
    if (st == 0 && VQXLookupInterface(registry, u"com.vexo.xfdl.XFDL", 0x01050300u, 0, nullptr, 0, &kind, &xfdl) == 0 &&
        xfdl) {
        st = GIRegisterListener(xfdl, listener, static_cast<uint32_t>(kEventFormRead), 0);
        release_or_delete(xfdl);
    }
    // Gives up this function's own reference, after the last registration that uses the listener.
    VQS_VQSObject_ReleaseRef(listener);
    if (st != 0) {
        TB_CORE_CALL(kLocStartupListener, st);
        return -1;
    }
    // The system goes on without Java when the program's VM cannot be had, or a class of
    // source.txt does not load; the records say why.
    if (const TBWChar *criteria = java_engine_criteria()) {
        // Done before source.txt is read, so that lines without an engine name find the attached
        // VM running and do not start another. If the attach fails, source.txt is not read at all.
        if (attach_host_vm(criteria) != 0) {
            TB_CORE_CALL(kLocStartupListener, -1);
            return 0;
        }
    }
    VQSObject core = java_core_singleton();
    if (!core) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocStartupListener, kMsgNoInterface, "com.vexo.java.JavaCore");
        return 0;
    }
    // A failure is recorded but not returned, so the system's start is not stopped by it.
    if (load_source_txt(core) != 0) TB_CORE_CALL(kLocStartupListener, -1);
    VQS_VQSObject_ReleaseRef(core);
    return 0;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(kLocStartupListener);
    return -1;
}

TBStatus JavaCore_ExtensionInit(VQSObject registry) {
    if (!registry) {
        TB_CORE_INVALID(kLocExtensionInit);
        return -1;
    }
    // The classes come first because JavaCore's creation listener, which makes its record, must be
    // registered before the object is created.
    TBStatus st = register_java_core_classes();
    if (st == 0) {
        // One JavaCore per registry.
        VQSObject core = nullptr;
        int16_t kind = kMatchNone;
        // Looks for an existing object first, so a second call with the same registry does not
        // make another; the reference from the lookup is given back straight away.
        st = VQXLookupInterface(registry, kJavaCoreClass, kJavaClassVersion, 0, nullptr, 0, &kind, &core);
        if (st == 0 && core) release_or_delete(core);
        else if (st == 0) st = start_service_singleton(registry, kJavaCoreClass, kLocExtensionInit);
    }
    if (st == 0) {
        VQSObject listener = new_event_listener(&Java_ListenerOnStartup);
        // Nothing Java-related is started yet. The work waits for the system's start event, at a
        // place in the order where the discovery of the VMs has already run.
        st = listener ? VQXRegisterListener(registry, listener, static_cast<uint32_t>(kEventSystemInitialised),
                                            kJavaCoreStartupOrder)
                      : -1;
        release_or_delete(listener);
    }
    if (st != 0) {
        TB_CORE_CALL(kLocExtensionInit, st);
        return -1;
    }
    return 0;
}

} // namespace tb::core
