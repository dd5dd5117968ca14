#define TB_SOURCE "src/java/java_bridge"
#include "java/java_bridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core_report.h"
#include "errors/errors.h"
#include "java/handle_table.h"
#include "java/java_errors.h"
#include "java/jni_text.h"
#include "java/jvm_launch.h"
#include "marshal/marshal.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "tamberly/debuglog.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

constexpr int32_t kLocLogException = 4006;
constexpr int32_t kLocToJava = 5788;
constexpr int32_t kLocToVexo = 5787;
constexpr int32_t kLocTableStore = 5821;
constexpr int32_t kLocDeleteProxy = 5820;
constexpr int32_t kLocCheckSecurity = 5728;
constexpr int32_t kLocConstructor = 5745;
constexpr int32_t kMsgTwoFamilies = 2683;
constexpr uint16_t kFlagCounted = 2;
constexpr uint32_t kJavaLanguage = 2;
constexpr int32_t kProxyLanguageSlot = 1; // the Java proxy of an object is its language-1 proxy

bool counted(VQSObject o) { return (object_flags(o) & kFlagCounted) != 0; }

// A global reference to a class, or null after clearing a pending exception.
jclass global_class(JNIEnv *env, const char *name) {
    jclass local = env->FindClass(name);
    if (!local) {
        env->ExceptionClear();
        return nullptr;
    }
    auto g = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return g;
}

// The classes and methods of the bridge's own Java side, fetched once per process. The
// newer package's classes are required; the older ones may be missing.
struct Members {
    jclass proxy[2] = {};     // [0] com.Tamberly, [1] com.vexo
    jclass marker[2] = {};
    jclass classInfo[2] = {};
    jmethodID getHandle[2] = {};
    jmethodID lowest[2] = {};
    jclass object = nullptr, cls = nullptr, noClassDef = nullptr, notFound = nullptr;
    jmethodID hashCode = nullptr, getClass = nullptr, getName = nullptr, getInterfaces = nullptr,
              getSuperclass = nullptr;
    bool ready = false;
};
std::mutex g_members_lock;
Members g_members;

const Members *members(JNIEnv *env) {
    std::lock_guard<std::mutex> g(g_members_lock);
    Members &m = g_members;
    if (m.ready) return &m;
    static const char *const kProxy[2] = {"com/Tamberly/VEXOProxy", "com/vexo/VEXOProxy"};
    static const char *const kMarker[2] = {"com/Tamberly/VQSObject", "com/vexo/VQSObject"};
    static const char *const kInfo[2] = {"com/Tamberly/ClassInfo", "com/vexo/ClassInfo"};
    for (int i = 0; i < 2; ++i) {
        if (!m.proxy[i] && (m.proxy[i] = global_class(env, kProxy[i])))
            m.getHandle[i] = env->GetMethodID(m.proxy[i], "Proxy_GetCObject", "()J");
        if (!m.marker[i]) m.marker[i] = global_class(env, kMarker[i]);
        if (!m.classInfo[i] && (m.classInfo[i] = global_class(env, kInfo[i])))
            m.lowest[i] = env->GetMethodID(m.classInfo[i], "getLowestInterfaceName", "()Ljava/lang/String;");
        env->ExceptionClear();
    }
    if (!m.object) m.object = global_class(env, "java/lang/Object");
    if (!m.cls) m.cls = global_class(env, "java/lang/Class");
    if (!m.noClassDef) m.noClassDef = global_class(env, "java/lang/NoClassDefFoundError");
    if (!m.notFound) m.notFound = global_class(env, "java/lang/ClassNotFoundException");
    if (!m.proxy[0] || !m.getHandle[0] || !m.marker[0] || !m.classInfo[0] || !m.lowest[0] || !m.object || !m.cls) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToVexo, TB_MSG_CALL_FAILED, "the system's Java classes are missing");
        return nullptr;
    }
    m.hashCode = env->GetMethodID(m.object, "hashCode", "()I");
    m.getClass = env->GetMethodID(m.object, "getClass", "()Ljava/lang/Class;");
    m.getName = env->GetMethodID(m.cls, "getName", "()Ljava/lang/String;");
    m.getInterfaces = env->GetMethodID(m.cls, "getInterfaces", "()[Ljava/lang/Class;");
    m.getSuperclass = env->GetMethodID(m.cls, "getSuperclass", "()Ljava/lang/Class;");
    if (env->ExceptionCheck()) {
        VQSJLogException(env, nullptr);
        return nullptr;
    }
    m.ready = true;
    return &m;
}

// ---- the proxy-class cache: slash names to a global class reference, or null when the
// class is known to be absent ----
std::mutex g_cache_lock;
std::map<std::string, jclass> g_proxy_classes;

// The class of that name: 0 with *out set (null when absent), -1 after another failure.
int32_t cached_proxy_class(JNIEnv *env, const Members *m, const std::string &slashName, jclass *out) {
    *out = nullptr;
    {
        std::lock_guard<std::mutex> g(g_cache_lock);
        auto it = g_proxy_classes.find(slashName);
        if (it != g_proxy_classes.end()) {
            *out = it->second;
            return 0;
        }
    }
    jclass local = env->FindClass(slashName.c_str());
    jclass global = nullptr;
    if (!local) {
        jthrowable t = env->ExceptionOccurred();
        env->ExceptionClear();
        const bool absent = t && ((m->noClassDef && env->IsInstanceOf(t, m->noClassDef)) ||
                                  (m->notFound && env->IsInstanceOf(t, m->notFound)));
        if (!absent) {
            VQSJLogException(env, t);
            if (t) env->DeleteLocalRef(t);
            return -1;
        }
        if (t) env->DeleteLocalRef(t);
    } else {
        global = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
    }
    std::lock_guard<std::mutex> g(g_cache_lock);
    auto [it, added] = g_proxy_classes.emplace(slashName, global);
    if (!added && global) env->DeleteGlobalRef(global); // another thread cached it first
    *out = it->second;
    return 0;
}

std::string slash_name(std::string name, bool newNames) {
    for (char &c : name)
        if (c == '.') c = '/';
    if (newNames) {
        static const std::string kForm = "com/vexo/xfdl/formNodeP";
        static const std::string kVexo = "com/vexo/";
        if (name.compare(0, kForm.size(), kForm) == 0) name = "com/Tamberly/xfdl/FormNodeP" + name.substr(kForm.size());
        else if (name.compare(0, kVexo.size(), kVexo) == 0) name = "com/Tamberly/" + name.substr(kVexo.size());
    }
    return name;
}

// The names under which an object's classes are known, the object's class first: the
// compact name a class is registered under, else the class's own name.
std::vector<std::string> class_chain(VQSObject object) {
    std::vector<std::string> out;
    char16_t *name = nullptr;
    uint32_t version = 0;
    if (VQSObject_GetObjectClass(object, &name, &version) != 0 || !name) return out;
    for (int depth = 0; name && depth < 64; ++depth) {
        char16_t *compact = nullptr;
        VQSObject_LookupLanguageClassImpl(kLanguageObjectSystem, name, version, kLanguageCompact, &compact, nullptr);
        out.push_back(platform::utf16_to_utf8(compact ? compact : name));
        std::free(compact);
        char16_t *base = nullptr;
        uint32_t baseVersion = 0;
        if (std::u16string_view(name) == kRootClassName ||
            VQSObject_GetSuperClass(name, version, &base, &baseVersion) != 0) {
            std::free(base);
            break;
        }
        std::free(name);
        name = base;
        version = baseVersion;
    }
    std::free(name);
    return out;
}

// ---- the object table: Java objects that implement interfaces, and the native object
// that stands for each. The table holds no reference: the entry goes when the object's
// delete listener runs, and a look-up takes a reference only while the object lives. ----
struct TableEntry {
    jobject java; // the global reference that is also the object's language-1 proxy
    VQSObject object;
};
std::mutex g_table_lock;
std::unordered_multimap<jint, TableEntry> g_table;

VQSObject table_lookup(JNIEnv *env, jint hash, jobject java) {
    std::lock_guard<std::mutex> g(g_table_lock);
    auto range = g_table.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        if (!env->IsSameObject(it->second.java, java)) continue;
        VQSObject o = it->second.object;
        if (!counted(o)) return o;
        return VQSObject_AddRefIfLive(o) ? o : nullptr;
    }
    return nullptr;
}

TBStatus delete_listener(VQSObject object);

// Makes the native object of class `full` for the Java object and records the pair.
int32_t make_standin(JNIEnv *env, jobject java, jint hash, const char16_t *full, uint32_t version, VQSObject *out) {
    VQSObject o = VQSObject_AllocateObjectImpl(full, version, 0, 0);
    if (!o) {
        TB_CORE_CALL(kLocToVexo, -1);
        return -1;
    }
    jobject global = env->NewGlobalRef(java);
    VQSObject language = new_typed_value();
    int32_t st = (global && language) ? 0 : -1;
    if (st == 0) st = VQUDSetUnsignedLong(language, kJavaLanguage);
    if (st == 0) st = VQSObject_SetProperty(o, u"ProxyLanguageID", language);
    if (language) VQS_VQSObject_ReleaseRef(language);
    if (st == 0) st = VQSObject_SetProxy(o, kProxyLanguageSlot, global);
    if (st == 0) st = VQSObject_RegisterDeleteListener(o, &delete_listener, 0, 0);
    if (st != 0) {
        VQSObject_SetProxy(o, kProxyLanguageSlot, nullptr);
        if (global) env->DeleteGlobalRef(global);
        if (counted(o)) VQS_VQSObject_ReleaseRef(o);
        else VQSObject_DeleteObject(o);
        TB_CORE_CALL(kLocToVexo, st);
        return -1;
    }
    try {
        std::lock_guard<std::mutex> g(g_table_lock);
        g_table.emplace(hash, TableEntry{global, o});
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocTableStore);
        // Without its entry the object is still sound: only its identity is lost.
    }
    *out = o;
    return 0;
}

TBStatus delete_listener(VQSObject object) {
    void *proxy = nullptr;
    if (VQSObject_GetProxy(object, kProxyLanguageSlot, &proxy) != 0 || !proxy) return 0;
    auto global = static_cast<jobject>(proxy);
    {
        std::lock_guard<std::mutex> g(g_table_lock);
        for (auto it = g_table.begin(); it != g_table.end(); ++it)
            if (it->second.object == object && it->second.java == global) {
                g_table.erase(it);
                break;
            }
    }
    VQSObject_SetProxy(object, kProxyLanguageSlot, nullptr);
    JNIEnv *env = nullptr;
    int32_t marker = -1;
    if (java::get_thread_env(&env, &marker) != 0 || !env) {
        TB_CORE_CALL(kLocDeleteProxy, -1);
        return 0; // the VM is gone: its references went with it
    }
    env->DeleteGlobalRef(global);
    return 0;
}

// ---- class loaders named by the "sjava:" class names ----
std::mutex g_loader_lock;
std::vector<jobject> g_loaders;

// ---- throwing the thread's error into Java ----
std::recursive_mutex g_throw_lock;
bool g_throwing = false;
void (*g_throw_hook)(JNIEnv *) = nullptr;

void throw_note(const char *text) {
    std::fputs("VQSJThrowException: ", stdout);
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ActualOnDebugStringf("VQSJThrowException: %s", text);
}

} // namespace

int32_t VQSJConvertToJavaEx(JNIEnv *env, VQSObject object, jobject *out, int32_t *local, int32_t skipNativeProxy,
                            int32_t olderNames) try {
    if (out) *out = nullptr;
    if (local) *local = -1;
    if (!env || !out) {
        TB_CORE_INVALID(kLocToJava);
        return -1;
    }
    if (!object) return 0;
    // An object that stands for a Java object gives that Java object.
    void *proxy = nullptr;
    if (VQSObject_GetProxy(object, kProxyLanguageSlot, &proxy) == 0 && proxy) {
        *out = static_cast<jobject>(proxy);
        return 0;
    }
    const Members *m = members(env);
    if (!m) return -1;
    const bool newNames = olderNames == 0;
    jclass cls = nullptr;
    if (narrow_class_name(object) == "com.vexo.VOD") {
        if (cached_proxy_class(env, m, newNames ? "com/Tamberly/VOD" : "com/vexo/vod", &cls) != 0) return -1;
    } else {
        const std::vector<std::string> chain = class_chain(object);
        for (const char *suffix : {"NativeProxy", "Proxy"}) {
            if (suffix[0] == 'N' && skipNativeProxy != 0) continue;
            for (const std::string &n : chain) {
                if (cached_proxy_class(env, m, slash_name(n + suffix, newNames), &cls) != 0) return -1;
                if (cls) break;
            }
            if (cls) break;
        }
    }
    if (!cls) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToJava, TB_MSG_CALL_FAILED, narrow_class_name(object).c_str());
        return -1;
    }
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    jmethodID set = init ? env->GetMethodID(cls, "Proxy_SetCObject", "(JZ)V") : nullptr;
    jobject made = set ? env->NewObject(cls, init) : nullptr;
    if (!made) {
        VQSJLogException(env, nullptr);
        TB_CORE_CALL(kLocToJava, -1);
        return -1;
    }
    const bool isCounted = counted(object);
    if (isCounted) VQS_VQSObject_AddRef(object);
    const int64_t handle = java::java_handles().add(object);
    if (handle != 0) env->CallVoidMethod(made, set, static_cast<jlong>(handle), isCounted ? JNI_TRUE : JNI_FALSE);
    if (handle == 0 || env->ExceptionCheck()) {
        if (handle == 0) TB_CORE_NO_MEMORY(kLocToJava);
        else VQSJLogException(env, nullptr);
        java::java_handles().take(handle);
        if (isCounted) VQS_VQSObject_ReleaseRef(object);
        env->DeleteLocalRef(made);
        return -1;
    }
    *out = made;
    if (local) *local = 0;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocToJava, -1)

int32_t VQSJConvertToJava(JNIEnv *env, VQSObject object, jobject *out, int32_t *local) {
    return VQSJConvertToJavaEx(env, object, out, local, -1, -1);
}

int32_t VQSJConvertToVEXOEx(JNIEnv *env, jobject java, VQSObject *out, int32_t *family) try {
    if (out) *out = nullptr;
    if (family) *family = -1;
    if (!env || !out) {
        TB_CORE_INVALID(kLocToVexo);
        return -1;
    }
    const Members *m = members(env);
    if (!m) return -1;
    if (!java) return 0;
    const bool isNew = env->IsInstanceOf(java, m->marker[0]);
    if (isNew && m->marker[1] && env->IsInstanceOf(java, m->marker[1])) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToVexo, kMsgTwoFamilies, nullptr);
        return -1;
    }
    if (family) *family = isNew ? 0 : -1;
    // A proxy of a native object: its handle, checked against the handle table.
    for (int i = 0; i < 2; ++i) {
        if (!m->proxy[i] || !env->IsInstanceOf(java, m->proxy[i])) continue;
        const jlong handle = env->CallLongMethod(java, m->getHandle[i]);
        if (env->ExceptionCheck()) {
            VQSJLogException(env, nullptr);
            TB_CORE_CALL(kLocToVexo, -1);
            return -1;
        }
        auto *o = static_cast<VQSObject>(java::java_handles().get_pinned(handle, [](void *p) {
            auto *obj = static_cast<VQSObject>(p);
            return !counted(obj) || VQSObject_AddRefIfLive(obj);
        }));
        if (!o) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToVexo, TB_MSG_CALL_FAILED, "the Java proxy holds no live object");
            return -1;
        }
        *out = o;
        return 0;
    }
    // A Java object implementing an interface: the same native object while it lives.
    const jint hash = env->CallIntMethod(java, m->hashCode);
    if (env->ExceptionCheck()) {
        VQSJLogException(env, nullptr);
        TB_CORE_CALL(kLocToVexo, -1);
        return -1;
    }
    if ((*out = table_lookup(env, hash, java))) return 0;
    // The interface it implements: the one ClassInfo names, else the first name up its
    // classes and interfaces for which a "<name>Proxy" class is registered.
    std::vector<std::string> names;
    bool named = false;
    for (int i = 0; i < 2 && !named; ++i) {
        if (!m->classInfo[i] || !env->IsInstanceOf(java, m->classInfo[i])) continue;
        auto s = static_cast<jstring>(env->CallObjectMethod(java, m->lowest[i]));
        std::string n;
        if (s && java::read_java_string_utf8(env, s, &n)) names.push_back(n);
        if (s) env->DeleteLocalRef(s);
        named = true;
    }
    if (!named) {
        // Every call is checked before the next: a pending exception ends the walk.
        const auto name_of = [&](jobject cls, std::string *out) {
            auto s = static_cast<jstring>(env->CallObjectMethod(cls, m->getName));
            const bool ok = !env->ExceptionCheck() && s && java::read_java_string_utf8(env, s, out);
            if (s) env->DeleteLocalRef(s);
            return ok;
        };
        jclass c = static_cast<jclass>(env->CallObjectMethod(java, m->getClass));
        if (env->ExceptionCheck()) c = nullptr;
        for (int depth = 0; c && depth < 64; ++depth) {
            std::string n;
            if (name_of(c, &n)) names.push_back(n);
            auto ifaces = env->ExceptionCheck() ? nullptr
                                                : static_cast<jobjectArray>(env->CallObjectMethod(c, m->getInterfaces));
            const jsize count = ifaces && !env->ExceptionCheck() ? env->GetArrayLength(ifaces) : 0;
            for (jsize k = 0; k < count && !env->ExceptionCheck(); ++k) {
                jobject ic = env->GetObjectArrayElement(ifaces, k);
                if (ic && !env->ExceptionCheck() && name_of(ic, &n)) names.push_back(n);
                if (ic) env->DeleteLocalRef(ic);
            }
            if (ifaces) env->DeleteLocalRef(ifaces);
            auto up = env->ExceptionCheck() ? nullptr : static_cast<jclass>(env->CallObjectMethod(c, m->getSuperclass));
            env->DeleteLocalRef(c);
            c = env->ExceptionCheck() ? nullptr : up;
            if (!c && up) env->DeleteLocalRef(up);
        }
        if (c) env->DeleteLocalRef(c);
    }
    if (env->ExceptionCheck()) {
        VQSJLogException(env, nullptr);
        TB_CORE_CALL(kLocToVexo, -1);
        return -1;
    }
    for (std::string n : names) {
        if (isNew && n.rfind("com.vexo.", 0) == 0) n = "com.Tamberly." + n.substr(9);
        std::u16string compact = platform::utf8_to_utf16(n + "Proxy");
        char16_t *full = nullptr;
        uint32_t version = 0;
        VQSObject_LookupLanguageClassImpl(kLanguageCompact, compact.c_str(), 0, kLanguageObjectSystem, &full, &version);
        if (!full) continue;
        int32_t st = make_standin(env, java, hash, full, version, out);
        std::free(full);
        return st;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToVexo, TB_MSG_CALL_FAILED,
                  names.empty() ? "a Java object of no known interface" : names.front().c_str());
    return -1;
}
TB_CORE_C_BOUNDARY(kLocToVexo, -1)

int32_t VQSJConvertToVEXO(JNIEnv *env, jobject proxy, VQSObject *out) {
    return VQSJConvertToVEXOEx(env, proxy, out, nullptr);
}

void VQSJThrowExceptionEx(JNIEnv *env, jobject source) {
    if (!env) return;
    std::lock_guard<std::recursive_mutex> g(g_throw_lock);
    if (g_throwing) {
        throw_note("Infinite loop detected");
        return;
    }
    g_throwing = true;
    struct Release {
        ~Release() { g_throwing = false; }
    } release;
    if (auto hook = g_throw_hook) {
        g_throw_hook = nullptr;
        hook(env);
    }
    // The package form of the exception: that of the source.
    bool newNames = false;
    if (source) {
        const Members *m = members(env);
        jclass classClass = env->FindClass("java/lang/Class");
        if (classClass && env->IsInstanceOf(source, classClass)) {
            jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
            auto s = getName ? static_cast<jstring>(env->CallObjectMethod(source, getName)) : nullptr;
            std::string n;
            if (s) java::read_java_string_utf8(env, s, &n);
            if (n.rfind("com.Tamberly.", 0) == 0) newNames = true;
            else if (n.rfind("com.vexo.", 0) != 0) {
                env->ExceptionClear();
                throw_note("Object generating errors is not a Tamberly or a VEXO object.");
                return;
            }
        } else if (m && env->IsInstanceOf(source, m->marker[0])) {
            newNames = true;
        } else if (!m || !m->marker[1] || !env->IsInstanceOf(source, m->marker[1])) {
            env->ExceptionClear();
            throw_note("Object generating errors is not a Tamberly or a VEXO object.");
            return;
        }
        if (classClass) env->DeleteLocalRef(classClass);
    }
    const char *exceptionName = newNames ? "com/Tamberly/error/VEXOException" : "com/vexo/error/VEXOException";
    jclass ex = env->FindClass(exceptionName);
    jmethodID init = ex ? env->GetMethodID(ex, "<init>", "(Ljava/lang/String;)V") : nullptr;
    if (!init) {
        env->ExceptionClear();
        throw_note("Unable to find the exception class.");
        return;
    }
    // The message: the thread's error stack, trailing white space removed.
    std::string message;
    if (char *stack = ZEGetErrorStack(0)) {
        message = stack;
        std::free(stack);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '\t'))
        message.pop_back();
    // A copy of the thread's error system travels with the exception.
    jobject systemProxy = nullptr;
    int32_t systemLocal = -1;
    if (VQSObject manager = err_manager()) {
        // The copy is a new error system holding the thread's records: clearing the
        // thread's system afterwards leaves them to the copy.
        VQSObject current = nullptr, copy = nullptr;
        VQSObject *records = nullptr;
        int32_t count = 0;
        if (VQS_VQSErrorManager_GetCurrentErrorSystem(manager, &current) == 0 && current &&
            VQS_VQSErrorSystem_GetErrorList(current, &records, &count) == 0 && (copy = err_new_system())) {
            for (int32_t i = 0; i < count; ++i) VQS_VQSErrorSystem_RegisterError(copy, records[i]);
            VQSJConvertToJavaEx(env, copy, &systemProxy, &systemLocal, 0, newNames ? 0 : -1);
            VQS_VQSObject_ReleaseRef(copy);
        }
        VQSObject_ReleaseRefList(records, count);
        if (current) VQS_VQSObject_ReleaseRef(current);
        VQS_VQSObject_ReleaseRef(manager);
    }
    env->ExceptionClear();
    ZEClearError(0);
    jstring text = java::new_java_string_utf8(env, message);
    auto made = text ? static_cast<jthrowable>(env->NewObject(ex, init, text)) : nullptr;
    if (made && systemProxy) {
        jmethodID setSystem =
            env->GetMethodID(ex, "setErrorSystem",
                             newNames ? "(Lcom/Tamberly/error/VQSErrorSystem;)V" : "(Lcom/vexo/error/VQSErrorSystem;)V");
        if (setSystem) env->CallVoidMethod(made, setSystem, systemProxy);
        env->ExceptionClear();
    }
    if (systemProxy && systemLocal == 0) env->DeleteLocalRef(systemProxy);
    if (text) env->DeleteLocalRef(text);
    // A throw that fails leaves Java without the exception; the process goes on.
    if (!made || env->Throw(made) != 0) {
        env->ExceptionClear();
        throw_note("Unable to throw the message.");
    }
    if (made) env->DeleteLocalRef(made);
    env->DeleteLocalRef(ex);
}

void VQSJThrowException(JNIEnv *env) { VQSJThrowExceptionEx(env, nullptr); }

void VQSJLogException(JNIEnv *env, jthrowable throwable) {
    if (!env) return;
    bool own = false;
    if (!throwable) {
        throwable = env->ExceptionOccurred();
        if (!throwable) return;
        own = true;
    }
    env->ExceptionClear();
    if (java::register_throwable(env, throwable) != 0) {
        TB_CORE_CALL(kLocLogException, -1);
        env->ExceptionClear();
    }
    if (own) env->DeleteLocalRef(throwable);
}

int16_t VQSJCheckSecurity(JNIEnv *env, const char *text) {
    if (!env) {
        TB_CORE_INVALID(kLocCheckSecurity);
        return -1;
    }
    jclass system = env->FindClass("java/lang/System");
    jmethodID get = system ? env->GetStaticMethodID(system, "getSecurityManager", "()Ljava/lang/SecurityManager;")
                           : nullptr;
    jobject manager = get ? env->CallStaticObjectMethod(system, get) : nullptr;
    if (env->ExceptionCheck()) {
        VQSJLogException(env, nullptr);
        return -1;
    }
    int16_t result = 0;
    if (manager) {
        jclass ours = env->FindClass("com/Tamberly/vqx/VEXOSecurityManager");
        env->ExceptionClear();
        if (ours && env->IsInstanceOf(manager, ours)) {
            jmethodID check = env->GetMethodID(ours, "checkNativeAccess", "(Ljava/lang/String;)V");
            jstring s = check ? java::new_java_string_utf8(env, text ? text : "") : nullptr;
            if (s) env->CallVoidMethod(manager, check, s);
            if (!s || env->ExceptionCheck()) {
                VQSJLogException(env, nullptr);
                result = -1;
            }
            if (s) env->DeleteLocalRef(s);
        }
        if (ours) env->DeleteLocalRef(ours);
        env->DeleteLocalRef(manager);
    }
    if (system) env->DeleteLocalRef(system);
    return result;
}

namespace {

// The construction callback of "sjava:<index>@<class>" names: a new object of the Java
// class, loaded by the loader of that index, and its native object.
TBStatus sjava_constructor(const void *name, uint32_t, int16_t, int32_t, VQSObject *out) try {
    *out = nullptr;
    const std::string text = static_cast<const char *>(name);
    const size_t at = text.find('@');
    constexpr size_t kPrefix = 6; // "sjava:"
    uint64_t index = 0;
    bool digits = at != std::string::npos && at > kPrefix && at - kPrefix <= 9;
    for (size_t i = kPrefix; digits && i < at; ++i) {
        if (text[i] < '0' || text[i] > '9') digits = false;
        else index = index * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    jobject loader = nullptr;
    {
        std::lock_guard<std::mutex> g(g_loader_lock);
        if (digits && index < g_loaders.size()) loader = g_loaders[index];
    }
    if (!loader) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocConstructor, TB_MSG_CALL_FAILED, text.c_str());
        return -1;
    }
    JNIEnv *env = nullptr;
    int32_t marker = -1;
    if (java::get_thread_env(&env, &marker) != 0 || !env) {
        TB_CORE_CALL(kLocConstructor, -1);
        return -1;
    }
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    jmethodID loadClass =
        loaderClass ? env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;") : nullptr;
    jstring className = loadClass ? java::new_java_string_utf8(env, text.substr(at + 1)) : nullptr;
    auto cls = className ? static_cast<jclass>(env->CallObjectMethod(loader, loadClass, className)) : nullptr;
    jmethodID init = cls ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jobject made = init ? env->NewObject(cls, init) : nullptr;
    int32_t st = -1;
    if (made) st = VQSJConvertToVEXOEx(env, made, out, nullptr);
    else VQSJLogException(env, nullptr);
    for (jobject r : {static_cast<jobject>(loaderClass), static_cast<jobject>(className), static_cast<jobject>(cls), made})
        if (r) env->DeleteLocalRef(r);
    if (st != 0) TB_CORE_CALL(kLocConstructor, st);
    return st;
}
TB_CORE_C_BOUNDARY(kLocConstructor, -1)

} // namespace

} // namespace tb::core

namespace tb::core::java {

TBStatus register_class_name_constructor() {
    TBStatus st = VQSObject_RegisterConstructorCallback("sjava", &sjava_constructor);
    if (st != 0) TB_CORE_CALL(kLocConstructor, st);
    return st;
}

std::string java_class_object_name(JNIEnv *env, jobject loader, const std::string &className) try {
    if (!env) return std::string();
    jobject own = nullptr;
    if (!loader) {
        // A class of the bootstrap loader has no loader of its own: the system loader
        // finds it as well.
        jclass lc = env->FindClass("java/lang/ClassLoader");
        jmethodID sys = lc ? env->GetStaticMethodID(lc, "getSystemClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
        own = sys ? env->CallStaticObjectMethod(lc, sys) : nullptr;
        if (lc) env->DeleteLocalRef(lc);
        if (!own) {
            VQSJLogException(env, nullptr);
            return std::string();
        }
        loader = own;
    }
    jclass object = env->FindClass("java/lang/Object");
    jmethodID equals = env->GetMethodID(object, "equals", "(Ljava/lang/Object;)Z");
    env->DeleteLocalRef(object);
    size_t index = 0;
    {
        std::lock_guard<std::mutex> g(g_loader_lock);
        for (index = 0; index < g_loaders.size(); ++index)
            if (env->IsSameObject(g_loaders[index], loader) || env->CallBooleanMethod(loader, equals, g_loaders[index]))
                break;
        env->ExceptionClear();
        if (index == g_loaders.size()) g_loaders.push_back(env->NewGlobalRef(loader));
    }
    if (own) env->DeleteLocalRef(own);
    return "sjava:" + std::to_string(index) + "@" + className;
}
TB_CORE_C_BOUNDARY(kLocConstructor, std::string())

int32_t call_java_object(VQSObject object, const char *interfaceName, const char *methodName, const char *signature,
                         ...) {
    va_list args;
    va_start(args, signature);
    int32_t st = C_VProxyHandlerExImpl(object, interfaceName, methodName, reinterpret_cast<const void *>(uintptr_t{3}),
                                       signature, args);
    va_end(args);
    return st;
}

int proxy_class_cache_state(const std::string &slashName) {
    std::lock_guard<std::mutex> g(g_cache_lock);
    auto it = g_proxy_classes.find(slashName);
    return it == g_proxy_classes.end() ? -1 : it->second ? 1 : 0;
}

void set_throw_hook_for_tests(void (*hook)(JNIEnv *env)) {
    std::lock_guard<std::recursive_mutex> g(g_throw_lock);
    g_throw_hook = hook;
}

size_t live_proxy_handles() { return java_handles().size(); }

size_t object_table_entries() {
    std::lock_guard<std::mutex> g(g_table_lock);
    return g_table.size();
}

} // namespace tb::core::java
