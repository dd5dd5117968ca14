#define TB_SOURCE "src/java/java_bridge"
#include "java/java_bridge.h"

#include <type_traits>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
#include "internal/java_frame_seam.h"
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

inline bool counted(VQSObject o) { return (object_flags(o) & kFlagCounted) != 0; }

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
    // The proxy's holder of its handle (VEXOProxy.held) and the handle in it (Held.handle),
    // read as fields: every native reads its proxy's handle, and a call into Java for it
    // costs more than the rest of a cheap native.
    jfieldID held[2] = {};
    jfieldID heldHandle[2] = {};
    // What a proxy the system makes holds, set as fields on the new proxy (which no other
    // thread sees yet) instead of a call of Proxy_Adopt: Held.counted and Held.adopted.
    jfieldID heldCounted[2] = {};
    jfieldID heldAdopted[2] = {};
    // VEXOProxy.madeHandle: the handle of a proxy the system made of a class of one family,
    // read by a look-up with one field read of the proxy itself (null when the class lacks it).
    jfieldID madeHandle[2] = {};
    jmethodID lowest[2] = {};
    jclass object = nullptr, cls = nullptr, noClassDef = nullptr, notFound = nullptr;
    jmethodID hashCode = nullptr, getClass = nullptr, getName = nullptr, getInterfaces = nullptr,
              getSuperclass = nullptr;
    bool ready = false;
};
std::mutex g_members_lock;
Members g_members;
// The members once complete (published with release order; they never change after).
std::atomic<const Members *> g_members_ready{nullptr};

// The handle field ids of a proxy class family (left null when its classes lack them).
void find_handle_fields(JNIEnv *env, Members &m, int i, const char *heldClass) {
    m.held[i] = env->GetFieldID(m.proxy[i], "held", (std::string("L") + heldClass + ";").c_str());
    jclass holder = m.held[i] ? env->FindClass(heldClass) : nullptr;
    m.heldHandle[i] = holder ? env->GetFieldID(holder, "handle", "J") : nullptr;
    m.heldCounted[i] = m.heldHandle[i] ? env->GetFieldID(holder, "counted", "Z") : nullptr;
    m.heldAdopted[i] = m.heldCounted[i] ? env->GetFieldID(holder, "adopted", "Z") : nullptr;
    if (holder) env->DeleteLocalRef(holder);
    if (!m.heldAdopted[i]) m.held[i] = m.heldHandle[i] = m.heldCounted[i] = m.heldAdopted[i] = nullptr;
    env->ExceptionClear();
    m.madeHandle[i] = m.held[i] ? env->GetFieldID(m.proxy[i], "madeHandle", "J") : nullptr;
    env->ExceptionClear();
}

// The members once found (every conversion asks): the look-up is made once, out of line.
[[gnu::noinline]] const Members *find_members(JNIEnv *env);
inline const Members *members(JNIEnv *env) {
    if (const Members *ready = g_members_ready.load(std::memory_order_acquire)) return ready;
    return find_members(env);
}
const Members *find_members(JNIEnv *env) {
    if (const Members *ready = g_members_ready.load(std::memory_order_acquire)) return ready;
    std::lock_guard<std::mutex> g(g_members_lock);
    Members &m = g_members;
    if (m.ready) return &m;
    static const char *const kProxy[2] = {"com/Tamberly/VEXOProxy", "com/vexo/VEXOProxy"};
    static const char *const kMarker[2] = {"com/Tamberly/VQSObject", "com/vexo/VQSObject"};
    static const char *const kInfo[2] = {"com/Tamberly/ClassInfo", "com/vexo/ClassInfo"};
    static const char *const kHeld[2] = {"com/Tamberly/VEXOProxy$Held", "com/vexo/VEXOProxy$Held"};
    for (int i = 0; i < 2; ++i) {
        if (!m.proxy[i] && (m.proxy[i] = global_class(env, kProxy[i]))) {
            m.getHandle[i] = env->GetMethodID(m.proxy[i], "Proxy_GetCObject", "()J");
            env->ExceptionClear();
            find_handle_fields(env, m, i, kHeld[i]);
        }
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
    g_members_ready.store(&m, std::memory_order_release);
    return &m;
}

// What a Java object's class is to the bridge: of the newer family or not, of both (refused),
// and a proxy of a native object of which family (-1: an implementation of an interface).
// The class decides it once; the calling thread keeps the verdicts of its last classes,
// since the test of an interface a class does not implement walks all its interfaces.
struct ClassVerdict {
    bool isNew = false;
    bool mixed = false;
    int proxy = -1;
};
struct KnownClass {
    jclass cls = nullptr; // a global reference, kept as long as the thread
    ClassVerdict verdict;
};
constexpr int kKnownClasses = 4; // a native meets its proxy's class and a few arguments'
thread_local KnownClass t_known[kKnownClasses]; // the last class met first
// Trivially destructible: a thread-local with a destructor would end before the thread's
// last destructors, which may still run here (platform/thread_record.h).
static_assert(std::is_trivially_destructible_v<KnownClass>);

ClassVerdict class_verdict(JNIEnv *env, const Members *m, jobject java) {
    jclass c = env->GetObjectClass(java);
    for (int i = 0; i < kKnownClasses && t_known[i].cls; ++i)
        if (env->IsSameObject(t_known[i].cls, c)) {
            env->DeleteLocalRef(c);
            const KnownClass hit = t_known[i];
            for (int k = i; k > 0; --k) t_known[k] = t_known[k - 1];
            t_known[0] = hit;
            return hit.verdict;
        }
    ClassVerdict v;
    v.isNew = env->IsInstanceOf(java, m->marker[0]);
    v.mixed = v.isNew && m->marker[1] && env->IsInstanceOf(java, m->marker[1]);
    for (int i = 0; i < 2 && v.proxy < 0; ++i)
        if (m->proxy[i] && env->IsInstanceOf(java, m->proxy[i])) v.proxy = i;
    if (jclass g = c ? static_cast<jclass>(env->NewGlobalRef(c)) : nullptr) {
        if (t_known[kKnownClasses - 1].cls) env->DeleteGlobalRef(t_known[kKnownClasses - 1].cls);
        for (int k = kKnownClasses - 1; k > 0; --k) t_known[k] = t_known[k - 1];
        t_known[0] = KnownClass{g, v};
    }
    if (c) env->DeleteLocalRef(c);
    return v;
}

// A proxy's handle: its field when the family's classes have it, else through
// Proxy_GetCObject. The field is read without the proxy's monitor: a value read while
// another thread gives the handle up is checked against the handle table like any other,
// and a 64-bit field is read whole. False after logging a pending exception.
bool read_handle(JNIEnv *env, const Members *m, int i, jobject proxy, jlong *handle) {
    if (m->held[i]) {
        // A proxy that shares its node's handle has no holder until its handle is set.
        jobject held = env->GetObjectField(proxy, m->held[i]);
        *handle = held ? env->GetLongField(held, m->heldHandle[i])
                       : m->madeHandle[i] ? env->GetLongField(proxy, m->madeHandle[i]) : 0;
        if (held) env->DeleteLocalRef(held);
    } else {
        *handle = env->CallLongMethod(proxy, m->getHandle[i]);
    }
    if (!env->ExceptionCheck()) return true;
    VQSJLogException(env, nullptr);
    return false;
}

// The object of a live handle, with a reference for the caller when it is counted; null
// when the handle is not live (or its object is ending).
VQSObject pinned_object(jlong handle) {
    return static_cast<VQSObject>(java::java_handles().get_pinned(handle, [](void *p) {
        auto *obj = static_cast<VQSObject>(p);
        return !counted(obj) || VQSObject_AddRefIfLive(obj);
    }));
}

// Gives back the reference of a handle taken while a call held it (its last hold's end), as
// a take gives it back (VOD.ClearProxy).
void give_back_handle_reference(void *p) { VQS_VQSObject_ReleaseRef(static_cast<VQSObject>(p)); }

// The object of a live handle for a call. With `held`: the object of a handle holding a
// reference is held by the handle for the call (*held is then the handle, which the call's
// end hands to frame_leave) instead of given a reference of its own, when its counting is
// the object system's own (no class's AddRef or ReleaseRef of its own, no reference trace),
// so that nobody can tell the reference was not taken and given back; any other object is
// pinned as pinned_object pins it (*held 0), and its reference given back through its
// method as before.
// `word` (the frame seam's enter_frame): *word the hold's count word when the handle is held.
// `alone` (enter_frame): *alone the slot's take flag when the handle is held alone.
[[gnu::always_inline]] inline VQSObject call_object(jlong handle, int64_t *held, std::atomic<uint32_t> **word = nullptr,
                                                    std::atomic<bool> **alone = nullptr) {
    if (!held) return pinned_object(handle);
    bool isHeld = false;
    auto *o = static_cast<VQSObject>(java::java_handles().hold(
        handle,
        [](void *p) {
            auto *obj = static_cast<VQSObject>(p);
            return !counted(obj) || VQSObject_AddRefIfLive(obj);
        },
        [](void *p) { return own_counts_and_relating(static_cast<VQSObject>(p)); }, &give_back_handle_reference,
        &isHeld, word, alone));
    *held = isHeld ? handle : 0;
    return o;
}

// The short way to the object of a proxy the system made of a class of one family (every
// proxy a call hands to Java): its family's class test and one read of its madeHandle,
// whose writer checked the class's verdict once. False sends the caller the long way,
// which registers whatever failure there is (a handle that is not live, say).
// `known`: the family whose VEXOProxy the object's class is known to extend (-1: tested here).
// `held`: as call_object.
bool made_proxy_object(JNIEnv *env, const Members *m, jobject java, VQSObject *out, int32_t *family, int known = -1,
                       int64_t *held = nullptr) {
    for (int i = 0; i < 2; ++i) {
        if (known >= 0 && i != known) continue;
        if (!m->madeHandle[i] || (known < 0 && !env->IsInstanceOf(java, m->proxy[i]))) continue;
        const jlong handle = env->GetLongField(java, m->madeHandle[i]);
        VQSObject o = handle != 0 ? call_object(handle, held) : nullptr;
        if (!o) return false;
        if (family) *family = i == 0 ? 0 : -1;
        *out = o;
        return true;
    }
    return false;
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

// ---- interface classes brought by Java implementations ----
// A Java object that implements an interface stands in C as an object of the interface's
// proxy class, which derives from the interface class. A module that implements the
// interface registers that class; an interface no module implements (the web-service
// interfaces, among others) is registered here, by the binding that brings the Java
// implementation, the first time one crosses: abstract (the proxy class fills every
// slot), in the layout of the proxy class's levels, over the class of the base interface
// that the Java interface extends (registered the same way first when needed).
std::mutex g_interface_lock;

// The Java interface's first superinterface's name (empty for none or on a failure).
std::string java_base_interface(JNIEnv *env, const Members *m, const std::string &javaName) {
    std::string slashed = javaName;
    for (char &c : slashed)
        if (c == '.') c = '/';
    jclass c = env->FindClass(slashed.c_str());
    if (!c || env->ExceptionCheck()) {
        env->ExceptionClear();
        return {};
    }
    auto ifaces = static_cast<jobjectArray>(env->CallObjectMethod(c, m->getInterfaces));
    std::string out;
    if (ifaces && !env->ExceptionCheck() && env->GetArrayLength(ifaces) > 0) {
        jobject first = env->GetObjectArrayElement(ifaces, 0);
        auto s = first && !env->ExceptionCheck() ? static_cast<jstring>(env->CallObjectMethod(first, m->getName))
                                                  : nullptr;
        if (s && !env->ExceptionCheck()) java::read_java_string_utf8(env, s, &out);
        if (s) env->DeleteLocalRef(s);
        if (first) env->DeleteLocalRef(first);
    }
    env->ExceptionClear();
    if (ifaces) env->DeleteLocalRef(ifaces);
    env->DeleteLocalRef(c);
    return out;
}

// The object-system name of the proxy class of a Java interface (empty when none).
std::u16string proxy_class_of(const std::string &javaName, bool isNew, uint32_t *version) {
    std::string n = javaName;
    if (isNew && n.rfind("com.vexo.", 0) == 0) n = "com.Tamberly." + n.substr(9);
    const std::u16string compact = platform::utf8_to_utf16(n + "Proxy");
    char16_t *full = nullptr;
    VQSObject_LookupLanguageClassImpl(kLanguageCompact, compact.c_str(), 0, kLanguageObjectSystem, &full, version);
    std::u16string out = full ? full : u"";
    std::free(full);
    return out;
}

// Whether a class was registered (a proxy class's registration names its base before the
// base is registered: the base's record then exists unregistered).
bool class_known(const std::u16string &name, uint32_t version) {
    ClassRecord *rec = nullptr;
    return VQSObject_FindClass(name.c_str(), version, &rec, 1) == 0 && rec && rec->registered.load();
}

// Makes sure the class the proxy class of the Java interface derives from is registered;
// 0 when it is (or was already), -1 when it could not be.
int32_t ensure_interface_class(JNIEnv *env, const Members *m, const std::string &javaName, bool isNew, int depth) {
    if (depth > 32) return -1;
    uint32_t proxyVersion = 0;
    const std::u16string proxy = proxy_class_of(javaName, isNew, &proxyVersion);
    if (proxy.empty()) return -1;
    char16_t *base = nullptr;
    uint32_t baseVersion = 0;
    if (VQSObject_GetSuperClass(proxy.c_str(), proxyVersion, &base, &baseVersion) != 0 || !base) {
        std::free(base);
        return -1;
    }
    const std::u16string iface = base;
    std::free(base);
    if (class_known(iface, baseVersion)) return 0;
    // The interface's own base first: the class the proxy of the interface it extends
    // derives from.
    const std::string javaBase = java_base_interface(env, m, javaName);
    if (javaBase.empty() || ensure_interface_class(env, m, javaBase, isNew, depth + 1) != 0) return -1;
    uint32_t baseProxyVersion = 0;
    const std::u16string baseProxy = proxy_class_of(javaBase, isNew, &baseProxyVersion);
    char16_t *over = nullptr;
    uint32_t overVersion = 0;
    if (baseProxy.empty() || VQSObject_GetSuperClass(baseProxy.c_str(), baseProxyVersion, &over, &overVersion) != 0 ||
        !over) {
        std::free(over);
        return -1;
    }
    const std::u16string overName = over;
    std::free(over);
    std::lock_guard<std::mutex> g(g_interface_lock);
    if (class_known(iface, baseVersion)) return 0;
    ClassRecord *rec = nullptr;
    if (VQSObject_FindClass(proxy.c_str(), proxyVersion, &rec, 1) != 0 || !rec || rec->tables.empty()) return -1;
    // Empty tables of the proxy class's levels: every slot is inherited or left to the
    // proxy class.
    std::vector<std::unique_ptr<unsigned char[]>> areas;
    const size_t levels = rec->tables.size();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[sizeof(VQSClassDescriptor) + sizeof(EPV *) * levels]());
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(buffer.get());
    desc->levelCount = static_cast<int32_t>(levels);
    for (size_t i = 0; i < levels; ++i) {
        const EPV *from = rec->tables[i];
        const int32_t slots = from ? from->slotCount : 0;
        areas.emplace_back(new unsigned char[sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(slots > 0 ? slots : 0)]());
        auto *t = reinterpret_cast<EPV *>(areas.back().get());
        t->slotCount = slots;
        t->version = from ? from->version : 0;
        desc->levels[i] = t;
    }
    const int32_t st = VQSObject_RegisterClass(iface.c_str(), baseVersion, baseVersion, overName.c_str(), overVersion,
                                               rec->flags.load() & (VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE), desc);
    if (st != 0) TB_CORE_CALL(kLocToVexo, st);
    return st;
}

// ---- how a proxy of an object is made, per class of the object ----
// Choosing the proxy class walks the object's classes and their names; every walk step of
// a Java program makes a proxy, so the choice is kept per class record (with the family
// and whether "NativeProxy" classes count). Class records live until the object system
// shuts down: a start of the bridge forgets every choice (generation), and a choice once
// made is never freed, so a thread that read one before the start uses it safely.
struct ProxyRecipe {
    jclass cls = nullptr;      // a global reference of the proxy-class cache
    jmethodID init = nullptr;  // its no-argument constructor
    jmethodID set = nullptr;   // Proxy_SetCObject for the toolkit, Proxy_Adopt for any other
    int family = -1;           // the proxy base class's family (0 newer, 1 older), -1 neither
    bool toolkit = false;      // the toolkit object: its proxies are not tracked by the collector
    bool formNode = false;     // a form node: its handle holds no reference
    // The class is of its proxy family's package alone (the marker of that family and not
    // the other's): its proxies carry their handle in VEXOProxy.madeHandle too.
    bool oneFamily = false;
    // Its key and the generation of the choices it was made in, set before it is published:
    // the look-up without a lock (seen_recipe) answers it only for them.
    const ClassRecord *key = nullptr;
    int variant = 0;
    uint32_t generation = 0;
};
struct RecipeKey {
    const ClassRecord *cls;
    int variant; // bit 0: newer names, bit 1: "NativeProxy" classes skipped
    bool operator==(const RecipeKey &o) const { return cls == o.cls && variant == o.variant; }
};
struct RecipeKeyHash {
    size_t operator()(const RecipeKey &k) const {
        return std::hash<const void *>()(k.cls) ^ static_cast<size_t>(k.variant);
    }
};
std::mutex g_recipe_lock;
std::unordered_map<RecipeKey, const ProxyRecipe *, RecipeKeyHash> g_recipes; // under the lock
std::vector<std::unique_ptr<ProxyRecipe>> g_recipe_store;                      // never shrinks
std::atomic<uint32_t> g_recipe_generation{1};

// The last choices, by class and variant, read without a lock and without the thread
// storage of a loaded module (a call of the dynamic linker each time), so that a walk's
// step looks nothing up under a lock. A slot holds a recipe, never freed, that answers only
// for its own key and generation: a slot another class took over, or a choice that a start
// of the bridge forgot, is a miss, which takes the lock.
constexpr size_t kRecipesSeen = 64; // a walk meets few classes
std::atomic<const ProxyRecipe *> g_recipes_seen[kRecipesSeen];

// Chooses the proxy class of an object by walking its classes, as the choice is made
// for the first object of a class; null after registering why.
std::unique_ptr<ProxyRecipe> choose_recipe(JNIEnv *env, const Members *m, VQSObject object, bool skipNative,
                                           bool newNames) {
    auto r = std::make_unique<ProxyRecipe>();
    jclass cls = nullptr;
    // The toolkit object lives as long as the system: its proxies are not tracked by the
    // collector (a program may copy their handle into proxies of its own).
    r->toolkit = narrow_class_name(object) == "com.vexo.VOD";
    // A form node ends with its form whatever its count (a form's destroy deletes its nodes):
    // its proxy's reference is never given back, since by then the node may be gone, or its
    // memory serve another node. Its handle is still given back.
    if (r->toolkit) {
        if (cached_proxy_class(env, m, newNames ? "com/Tamberly/VOD" : "com/vexo/vod", &cls) != 0) return nullptr;
    } else {
        const std::vector<std::string> chain = class_chain(object);
        for (const std::string &n : chain)
            if (n == "com.vexo.xfdl.formNodeP" || n == "com.vexo.xfdl.DOMformNodeP") r->formNode = true;
        for (const char *suffix : {"NativeProxy", "Proxy"}) {
            if (suffix[0] == 'N' && skipNative) continue;
            for (const std::string &n : chain) {
                if (cached_proxy_class(env, m, slash_name(n + suffix, newNames), &cls) != 0) return nullptr;
                if (cls) break;
            }
            if (cls) break;
        }
    }
    if (!cls) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToJava, TB_MSG_CALL_FAILED, narrow_class_name(object).c_str());
        return nullptr;
    }
    r->cls = cls;
    r->init = env->GetMethodID(cls, "<init>", "()V");
    // Every other proxy is adopted: it gives its handle (and its reference) back once the
    // collector finds it unreachable.
    r->set = r->init ? env->GetMethodID(cls, r->toolkit ? "Proxy_SetCObject" : "Proxy_Adopt", "(JZ)V") : nullptr;
    if (!r->set) {
        VQSJLogException(env, nullptr);
        TB_CORE_CALL(kLocToJava, -1);
        return nullptr;
    }
    for (int i = 0; i < 2 && r->family < 0; ++i)
        if (m->proxy[i] && env->IsAssignableFrom(cls, m->proxy[i])) r->family = i;
    // The verdict class_verdict gives every proxy of the class: of the newer family exactly
    // when its proxy family is the newer one, and not of both.
    if (r->family >= 0 && m->madeHandle[r->family]) {
        const bool isNew = env->IsAssignableFrom(cls, m->marker[0]);
        const bool isOld = m->marker[1] && env->IsAssignableFrom(cls, m->marker[1]);
        r->oneFamily = r->family == 0 ? isNew && !isOld : !isNew;
    }
    return r;
}

// Gives a new proxy its handle: an adopted proxy (given back by the collector) through its
// holder's fields, the toolkit's through Proxy_SetCObject (and any proxy whose base class
// lacks the fields through its method).
void adopt(JNIEnv *env, const Members *m, const ProxyRecipe *recipe, jobject made, int64_t handle, bool isCounted) {
    const int i = recipe->family;
    if (recipe->toolkit || i < 0 || !m->held[i]) {
        env->CallVoidMethod(made, recipe->set, static_cast<jlong>(handle), isCounted ? JNI_TRUE : JNI_FALSE);
        return;
    }
    jobject held = env->GetObjectField(made, m->held[i]);
    if (!held) {
        env->CallVoidMethod(made, recipe->set, static_cast<jlong>(handle), isCounted ? JNI_TRUE : JNI_FALSE);
        return;
    }
    env->SetLongField(held, m->heldHandle[i], static_cast<jlong>(handle));
    env->SetBooleanField(held, m->heldCounted[i], isCounted ? JNI_TRUE : JNI_FALSE);
    env->SetBooleanField(held, m->heldAdopted[i], JNI_TRUE);
    env->DeleteLocalRef(held);
    if (recipe->oneFamily) env->SetLongField(made, m->madeHandle[i], static_cast<jlong>(handle));
}

// The slot of a class's recipe of the variant among the last choices.
std::atomic<const ProxyRecipe *> &recipe_seen(const ClassRecord *cls, int variant) {
    return g_recipes_seen[(reinterpret_cast<uintptr_t>(cls) >> 6 ^ static_cast<uintptr_t>(variant)) % kRecipesSeen];
}

// Whether a recipe read without a lock is the current choice for the class and variant.
inline bool recipe_answers(const ProxyRecipe *seen, const ClassRecord *cls, int variant) {
    return seen && seen->key == cls && seen->variant == variant &&
           seen->generation == g_recipe_generation.load(std::memory_order_acquire);
}

// The recipe of the object's class among the last choices, or null (nothing is looked up
// or chosen).
inline const ProxyRecipe *seen_recipe(VQSObject object, bool skipNative, bool newNames) {
    const ClassRecord *cls = object->instance->cls;
    const int variant = (newNames ? 1 : 0) | (skipNative ? 2 : 0);
    const ProxyRecipe *seen = recipe_seen(cls, variant).load(std::memory_order_acquire);
    return recipe_answers(seen, cls, variant) ? seen : nullptr;
}

// The recipe of the object's class: the last choices, the process's, else a new choice;
// null after registering why.
const ProxyRecipe *proxy_recipe(JNIEnv *env, const Members *m, VQSObject object, bool skipNative, bool newNames) {
    if (const ProxyRecipe *seen = seen_recipe(object, skipNative, newNames)) return seen;
    const ClassRecord *cls = object->instance->cls; // every object has its class record
    const RecipeKey key{cls, (newNames ? 1 : 0) | (skipNative ? 2 : 0)};
    const ProxyRecipe *recipe = nullptr;
    {
        std::lock_guard<std::mutex> g(g_recipe_lock);
        auto it = g_recipes.find(key);
        if (it != g_recipes.end()) recipe = it->second;
    }
    if (!recipe) {
        std::unique_ptr<ProxyRecipe> made = choose_recipe(env, m, object, skipNative, newNames);
        if (!made) return nullptr;
        std::lock_guard<std::mutex> g(g_recipe_lock);
        if (g_recipe_store.capacity() == g_recipe_store.size()) g_recipe_store.reserve(g_recipe_store.size() * 2 + 16);
        // Under the lock that a start of the bridge takes to forget the choices.
        made->key = cls;
        made->variant = key.variant;
        made->generation = g_recipe_generation.load(std::memory_order_relaxed);
        auto [it, added] = g_recipes.emplace(key, made.get());
        if (added) g_recipe_store.push_back(std::move(made));
        recipe = it->second;
    }
    recipe_seen(cls, key.variant).store(recipe, std::memory_order_release);
    return recipe;
}

// ---- the handle that the proxies of a form node share ----
// Every step of a walk hands Java a new proxy of a node. A node below its form's root has
// one handle for all its proxies, kept in an entry of the node, and taken as the node ends
// (its out-of-scope listener runs whether the node is freed or pooled): no proxy of it
// gives anything back, so none is registered with the collector. The entry and the
// listener belong to one use of the node: both go when the node goes into its class's
// pool, and the node's first crossing in its next use registers the listener again. A form's
// root keeps a handle per proxy, since the proxy that owns a form destroys it by taking a
// handle no other proxy holds; a root is told by its form-level record, which every form
// that its destroy ends as a form has.
constexpr const char16_t *kNodeHandleEntry = u"java.sharedHandle";
constexpr const char16_t *kFormRecordEntry = u"formNodeP_global";
// The entry's flags: dropped when the node goes into its pool, as its listener is.
constexpr int32_t kEntryEndsWithUse = 0x2;
std::mutex g_node_handle_lock; // the first crossing of a node and its end

int32_t node_ended(VQSObject node, uintptr_t) {
    std::lock_guard<std::mutex> g(g_node_handle_lock);
    intptr_t handle = 0;
    if (VQS_VQSObject_GetDataStruct(node, kNodeHandleEntry, 0, &handle) != 0 || handle == 0) return 0;
    java::java_handles().take_shared(handle, node);
    // The entry stays, without a handle, as long as this use (its listener with it).
    VQS_VQSObject_SetDataStruct(node, kNodeHandleEntry, kEntryEndsWithUse, 0);
    return 0;
}

// The shared handles last made, by the node's address, read without a lock: a walk that
// comes back to a node finds its handle without the node's own lock. A slot holds only a
// handle, checked against the table (live, shared, of this node), so a slot another node
// took over, or a handle its node's end took, is a miss, never another node's handle; the
// node's entry stays the record that counts.
// Beside it, the recipe last used for a proxy of the node: found from the node's address
// alone, it is checked while the node's class is read (not after, as the look-up by the
// class must), and answers only for its own key and generation as in the last choices, so
// a slot another node took over (or a pair of fields written by two threads) is a miss.
constexpr size_t kRecentNodes = 1u << 12;
struct RecentNode {
    std::atomic<int64_t> handle{0};
    std::atomic<const ProxyRecipe *> recipe{nullptr};
};
RecentNode g_recent_nodes[kRecentNodes];

RecentNode &recent_node(VQSObject node) {
    const auto at = reinterpret_cast<uintptr_t>(node);
    return g_recent_nodes[(at >> 4 ^ at >> 16) % kRecentNodes];
}
std::atomic<int64_t> &recent_node_handle(VQSObject node) { return recent_node(node).handle; }

// The node's shared handle kept in its entry (0 else), found the next time at once.
[[gnu::noinline]] int64_t stored_node_handle(VQSObject node) {
    intptr_t stored = 0;
    if (VQS_VQSObject_GetDataStruct(node, kNodeHandleEntry, 0, &stored) != 0 || stored == 0 ||
        !java::java_handles().shared_of(stored, node))
        return 0;
    recent_node_handle(node).store(stored, std::memory_order_release);
    return stored;
}

// The node's shared handle when it has one (0 else): the recent one inline, as a walk's
// step comes back to a node's handle.
[[gnu::always_inline]] inline int64_t known_node_handle(VQSObject node) {
    const int64_t recent = recent_node_handle(node).load(std::memory_order_acquire);
    if (recent != 0 && java::java_handles().shared_of(recent, node)) return recent;
    return stored_node_handle(node);
}

// The node's shared handle, made on its first crossing; 0 for a form's root, or when the
// handle could not be made (the node's proxies then keep a handle each, as any other).
int64_t shared_node_handle(VQSObject node) {
    if (const int64_t known = known_node_handle(node)) return known;
    void *record = nullptr;
    if (VQSObject_GetData(node, kFormRecordEntry, &record) == 0 && record) return 0;
    std::lock_guard<std::mutex> g(g_node_handle_lock);
    intptr_t stored = 0;
    const bool listened = VQS_VQSObject_GetDataStruct(node, kNodeHandleEntry, 0, &stored) == 0;
    if (stored != 0 && java::java_handles().shared_of(stored, node)) return stored; // another thread's first
    const int64_t handle = java::java_handles().add_shared(node);
    if (handle == 0) return 0;
    // The entry holds no object and lasts this use of the node: while it is there, this use
    // has the listener. The listener comes first, so that an entry never stands for one
    // not registered.
    if ((!listened && VQSObject_RegisterOutOfScopeListenerImpl(node, &node_ended, 0, 0) != 0) ||
        VQS_VQSObject_SetDataStruct(node, kNodeHandleEntry, kEntryEndsWithUse, static_cast<intptr_t>(handle)) != 0) {
        if (listened) VQS_VQSObject_SetDataStruct(node, kNodeHandleEntry, kEntryEndsWithUse, 0);
        java::java_handles().take_shared(handle, node);
        return 0;
    }
    recent_node_handle(node).store(handle, std::memory_order_release);
    return handle;
}

// Whether the proxies of objects of the recipe's class may share a handle: counted form
// nodes whose proxy class is of one package family (its madeHandle carries the handle).
bool shares_node_handle(const ProxyRecipe *recipe, VQSObject object) {
    return recipe->formNode && recipe->oneFamily && counted(object);
}

// A node's proxy that could not be made (an exception pending): logged, and registered.
[[gnu::noinline, gnu::cold]] int32_t node_proxy_not_made(JNIEnv *env) {
    VQSJLogException(env, nullptr);
    TB_CORE_CALL(kLocToJava, -1);
    return -1;
}

// A new proxy of a node carrying the node's shared handle, made without its constructor
// (nothing is registered with the collector). `kept` (the frame seam's caller, which gives
// one reference of the node back after the proxy is made): the proxy keeps that reference
// instead of taking one, and *kept says so. A proxy not made leaves *out null, *local -1 and
// *kept 0. (Inline: a walk's step makes one through the frame seam's to_proxy.)
[[gnu::always_inline]] inline int32_t shared_node_proxy(JNIEnv *env, const Members *m, const ProxyRecipe *recipe,
                                                        VQSObject node, int64_t shared, jobject *out, int32_t *local,
                                                        int32_t *kept) {
    jobject made = env->AllocObject(recipe->cls); // null only with an exception pending
    if (!made) [[unlikely]] {
        *out = nullptr;
        if (local) *local = -1;
        if (kept) *kept = 0;
        return node_proxy_not_made(env);
    }
    env->SetLongField(made, m->madeHandle[recipe->family], static_cast<jlong>(shared));
    // As every proxy of a form node: one reference, which the proxy never gives back (the
    // generated native gives back, after making the proxy, the node a walk's call lent
    // it). The shared handle holds none: a node ends once its count reaches zero after its
    // element let it go, and a reference held as long as the handle would keep it.
    if (kept) *kept = 1;
    else VQS_VQSObject_AddRef(node);
    *out = made;
    if (local) *local = 0;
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

namespace {
int32_t to_java(JNIEnv *env, VQSObject object, jobject *out, int32_t *local, int32_t skipNativeProxy, int32_t olderNames,
                int32_t *kept);
}

int32_t VQSJConvertToJavaEx(JNIEnv *env, VQSObject object, jobject *out, int32_t *local, int32_t skipNativeProxy,
                            int32_t olderNames) {
    return to_java(env, object, out, local, skipNativeProxy, olderNames, nullptr);
}

namespace {
// VQSJConvertToJavaEx; with `kept`, for the frame seam's caller (shared_node_proxy).
int32_t to_java(JNIEnv *env, VQSObject object, jobject *out, int32_t *local, int32_t skipNativeProxy, int32_t olderNames,
                int32_t *kept) try {
    if (out) *out = nullptr;
    if (local) *local = -1;
    if (kept) *kept = 0;
    if (!env || !out) {
        TB_CORE_INVALID(kLocToJava);
        return -1;
    }
    if (!object) return 0;
    const Members *m = members(env);
    if (!m) return -1;
    // A node that already shares a handle is no object standing for a Java object (its
    // handle was made after that test): its proxy is made at once.
    if (const ProxyRecipe *seen = seen_recipe(object, skipNativeProxy != 0, olderNames == 0);
        seen && shares_node_handle(seen, object))
        if (const int64_t shared = known_node_handle(object))
            return shared_node_proxy(env, m, seen, object, shared, out, local, kept);
    // An object that stands for a Java object gives that Java object.
    void *proxy = nullptr;
    if (VQSObject_GetProxy(object, kProxyLanguageSlot, &proxy) == 0 && proxy) {
        *out = static_cast<jobject>(proxy);
        return 0;
    }
    const ProxyRecipe *recipe = proxy_recipe(env, m, object, skipNativeProxy != 0, olderNames == 0);
    if (!recipe) return -1;
    const bool formNode = recipe->formNode;
    if (shares_node_handle(recipe, object))
        if (const int64_t shared = shared_node_handle(object))
            return shared_node_proxy(env, m, recipe, object, shared, out, local, kept);
    jobject made = env->NewObject(recipe->cls, recipe->init);
    if (!made) {
        VQSJLogException(env, nullptr);
        TB_CORE_CALL(kLocToJava, -1);
        return -1;
    }
    const bool isCounted = counted(object);
    if (isCounted) VQS_VQSObject_AddRef(object);
    const int64_t handle = java::java_handles().add(object, isCounted && !formNode);
    if (handle != 0) adopt(env, m, recipe, made, handle, isCounted);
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
} // namespace

int32_t VQSJConvertToJava(JNIEnv *env, VQSObject object, jobject *out, int32_t *local) {
    return VQSJConvertToJavaEx(env, object, out, local, -1, -1);
}

namespace {
int32_t to_vexo(JNIEnv *env, jobject java, VQSObject *out, int32_t *family, int known, int64_t *held);
}

int32_t VQSJConvertToVEXOEx(JNIEnv *env, jobject java, VQSObject *out, int32_t *family) {
    return to_vexo(env, java, out, family, -1, nullptr);
}

namespace {
// VQSJConvertToVEXOEx, the family of the object's VEXOProxy class given when it is known.
// `held` (the frame seam's caller): as call_object, a handle holding a reference is held for
// the call instead of the object given a reference.
int32_t to_vexo(JNIEnv *env, jobject java, VQSObject *out, int32_t *family, int known, int64_t *held) try {
    if (out) *out = nullptr;
    if (family) *family = -1;
    if (held) *held = 0;
    if (!env || !out) {
        TB_CORE_INVALID(kLocToVexo);
        return -1;
    }
    const Members *m = members(env);
    if (!m) return -1;
    if (!java) return 0;
    if (made_proxy_object(env, m, java, out, family, known, held)) return 0;
    const ClassVerdict v = class_verdict(env, m, java);
    if (v.mixed) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToVexo, kMsgTwoFamilies, nullptr);
        return -1;
    }
    const bool isNew = v.isNew;
    if (family) *family = isNew ? 0 : -1;
    // A proxy of a native object: its handle, checked against the handle table.
    if (v.proxy >= 0) {
        const int i = v.proxy;
        jlong handle = 0;
        if (!read_handle(env, m, i, java, &handle)) {
            TB_CORE_CALL(kLocToVexo, -1);
            return -1;
        }
        VQSObject o = call_object(handle, held);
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
    for (const std::string &original : names) {
        std::string n = original;
        if (isNew && n.rfind("com.vexo.", 0) == 0) n = "com.Tamberly." + n.substr(9);
        std::u16string compact = platform::utf8_to_utf16(n + "Proxy");
        char16_t *full = nullptr;
        uint32_t version = 0;
        VQSObject_LookupLanguageClassImpl(kLanguageCompact, compact.c_str(), 0, kLanguageObjectSystem, &full, &version);
        if (!full) continue;
        ensure_interface_class(env, m, original, isNew, 0);
        int32_t st = make_standin(env, java, hash, full, version, out);
        std::free(full);
        return st;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocToVexo, TB_MSG_CALL_FAILED,
                  names.empty() ? "a Java object of no known interface" : names.front().c_str());
    return -1;
}
TB_CORE_C_BOUNDARY(kLocToVexo, -1)
} // namespace

int32_t VQSJConvertToVEXO(JNIEnv *env, jobject proxy, VQSObject *out) {
    return VQSJConvertToVEXOEx(env, proxy, out, nullptr);
}

namespace {
// The frame seam's one call (internal/java_frame_seam.h): the thread's binding and the
// proxy's object as VQSJSetJavaEnv and VQSJConvertToVEXOEx give them, and the seed cells.
// The long way of frame_enter_held (its steps after the thread's binding): every failure
// and every proxy but a known family's receiver with a live handle.
[[gnu::noinline, gnu::cold]] int32_t frame_find_object(JNIEnv *env, jobject proxy, int known, VQSObject *object,
                                                       int32_t *family, int64_t *held) {
    const int32_t st = to_vexo(env, proxy, object, family, known, held);
    if (st != 0) *object = nullptr;
    return st;
}
int32_t frame_enter_held(JNIEnv *env, jobject proxy, int32_t proxyFamily, VQSObject *object, int32_t *family,
                         const ErrorSeedCells **seed, int64_t *held) {
    *object = nullptr;
    if (held) *held = 0;
    if (const int32_t st = java::bind_thread(env, seed); st != 0) return st;
    const int known = proxyFamily == 0 || proxyFamily == 1 ? proxyFamily : -1;
    // The receiver of a generated native, of a class of the known family: made_proxy_object's
    // one read of its madeHandle, without to_vexo's steps around it (the members are ready
    // after the first call). Anything else, and a handle that is not live, goes the long way,
    // which registers the failure.
    if (known >= 0 && proxy) {
        const Members *m = g_members_ready.load(std::memory_order_acquire);
        if (jfieldID made = m ? m->madeHandle[known] : nullptr) {
            const jlong handle = env->GetLongField(proxy, made);
            if (VQSObject o = handle != 0 ? call_object(handle, held) : nullptr) {
                if (family) *family = known == 0 ? 0 : -1;
                *object = o;
                return 0;
            }
        }
    }
    return frame_find_object(env, proxy, known, object, family, held);
}
int32_t frame_enter(JNIEnv *env, jobject proxy, int32_t proxyFamily, VQSObject *object, int32_t *family,
                    const ErrorSeedCells **seed) {
    return frame_enter_held(env, proxy, proxyFamily, object, family, seed, nullptr);
}
// enter_held's steps with its answers in one record, and the hold's count word with a hold.
// Every field of *e is written on every path (the answers are kept in locals until known, so
// that the call stores little ahead of the hold's locked step).
int32_t frame_enter_frame(JNIEnv *env, jobject proxy, int32_t proxyFamily, JavaFrameEntry *e) {
    if (const int32_t st = java::bind_thread(env, &e->seed); st != 0) [[unlikely]] {
        e->object = nullptr;
        e->held = 0;
        e->holds = nullptr;
        e->alone = nullptr;
        e->family = -1;
        return st;
    }
    const int known = proxyFamily == 0 || proxyFamily == 1 ? proxyFamily : -1;
    if (known >= 0 && proxy) [[likely]] {
        const Members *m = g_members_ready.load(std::memory_order_acquire);
        if (jfieldID made = m ? m->madeHandle[known] : nullptr) [[likely]] {
            const jlong handle = env->GetLongField(proxy, made);
            int64_t held = 0;
            std::atomic<uint32_t> *holds = nullptr;
            std::atomic<bool> *alone = nullptr;
            if (VQSObject o = handle != 0 ? call_object(handle, &held, &holds, &alone) : nullptr) [[likely]] {
                e->object = o;
                e->held = held;
                e->holds = holds;
                e->alone = alone;
                e->family = known == 0 ? 0 : -1;
                return 0;
            }
        }
    }
    // A hold found the long way has no count word here: it is ended through `leave`.
    e->holds = nullptr;
    e->alone = nullptr;
    return frame_find_object(env, proxy, known, &e->object, &e->family, &e->held);
}
void frame_settle(int64_t held) { java::java_handles().settle(held, &give_back_handle_reference); }
void frame_settle_alone(int64_t held) { java::java_handles().settle_alone(held, &give_back_handle_reference); }
void frame_leave_alone(int64_t held, VQSObject object, int32_t keep) {
    // As frame_leave: a reference taken first is the caller's.
    if (keep && object) VQS_VQSObject_AddRef(object);
    java::java_handles().unhold_alone(held, &give_back_handle_reference);
}
void frame_leave(int64_t held, VQSObject object, int32_t keep) {
    // The handle's reference keeps the object until the hold ends: a reference taken first
    // is the caller's.
    if (keep && object) VQS_VQSObject_AddRef(object);
    java::java_handles().unhold(held, &give_back_handle_reference);
}
// Every other case of frame_to_proxy, and a proxy that could not be made: to_java's steps.
[[gnu::noinline]] int32_t frame_to_proxy_other(JNIEnv *env, VQSObject object, jobject *proxy, int32_t *local,
                                               int32_t family, int32_t *kept) {
    return to_java(env, object, proxy, local, 0, family, kept);
}
int32_t frame_to_proxy(JNIEnv *env, VQSObject object, jobject *proxy, int32_t *local, int32_t family,
                       int32_t *kept) try {
    // A walk's step: a node that already shares a handle, of a class whose choice is made,
    // gets its proxy at once (to_java's first step, without the checks around it).
    // Anything else goes to_java's way.
    const Members *m = g_members_ready.load(std::memory_order_acquire);
    if (m && env && object && proxy && kept) [[likely]] {
        // The node's recent recipe, else the class's among the last choices (kept as the
        // node's for its next step).
        RecentNode &recent = recent_node(object);
        const ProxyRecipe *seen = recent.recipe.load(std::memory_order_acquire);
        if (!recipe_answers(seen, object->instance->cls, family == 0 ? 1 : 0)) [[unlikely]] {
            seen = seen_recipe(object, false, family == 0);
            if (seen) recent.recipe.store(seen, std::memory_order_release);
        }
        if (seen && shares_node_handle(seen, object)) [[likely]]
            if (const int64_t shared = known_node_handle(object)) [[likely]]
                return shared_node_proxy(env, m, seen, object, shared, proxy, local, kept);
    }
    return frame_to_proxy_other(env, object, proxy, local, family, kept);
}
TB_CORE_C_BOUNDARY(kLocToJava, -1)
static_assert(java::HandleTable::kOwed == kJavaHoldOwed, "the seam's caller ends a hold as the table does");
constexpr JavaFrameSeam kFrameSeam{sizeof(JavaFrameSeam), &frame_enter, &frame_to_proxy, &frame_enter_held,
                                   &frame_leave, &frame_enter_frame, &frame_settle,
                                   &frame_leave_alone, &frame_settle_alone};
} // namespace

TBStatus java::publish_frame_seam(VQSObject registry) {
    return VQSObject_SetData(registry, kJavaFrameSeamEntry, const_cast<JavaFrameSeam *>(&kFrameSeam));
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

void forget_proxy_recipes() {
    std::lock_guard<std::mutex> g(g_recipe_lock);
    g_recipes.clear();
    g_recipe_generation.fetch_add(1, std::memory_order_acq_rel);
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
