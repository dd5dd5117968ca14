// The frame of every Java native of the system's interfaces. A generated native wraps its
// Java arguments (one wrapper per argument and one for the result), hands them to a Frame
// and calls the method's C function between `begin` and `end`:
//
//   tb::jni::Frame f(env, self, source, id, family, __LINE__);
//   tb::jni::Out<int32_t, jint> r;
//   tb::jni::StrIn w_name(name);
//   if (f.begin(w_name)) f.status(Foo_BarW(f.object, w_name.c(), r.addr()));
//   return f.end(r, w_name);
//
// begin: binds the thread's JNI environment, finds the object behind the proxy, reads the
//   in-out holders and converts the arguments in declaration order (the first failure ends
//   the conversions).
// status / value_done: a status in the callee's width (a 16-bit status widened with its
//   sign) or, for a value method, the thread's error seed.
// end: converts the result and stores the holders in declaration order, then gives back
//   the result's own resources, the object behind the proxy and the arguments in
//   declaration order, each exactly once on every path. A failed release turns a success
//   into a failure. Every failure registers one record (kind 32 and message 118 under the
//   native's id unless said otherwise) and leaves a VEXOException pending; a pending Java
//   exception of a JNI call is logged into the error system, registered and turned into a
//   VEXOException too.
#pragma once

#include <jni.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "tamberly/cp_string.h"
#include "internal/java_frame_seam.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

#include "jnibind/native_memory.h"

extern "C" {
// The API library's global VQX object (declared by no header of its own for this library).
TB_API VQSObject VQSGetGlobalVQXW(void);
}

namespace tb::jni {

inline constexpr int32_t kKindCallee = 32;
inline constexpr int32_t kKindNew = 8;
inline constexpr int32_t kMsgInvalid = 107;
inline constexpr int32_t kMsgNoMemory = 108;
inline constexpr int32_t kMsgCallFailed = 118;

// The services the frame reaches outside itself: the language bridge, the error system and
// the release of a reference. Tests point them at recording stand-ins.
struct Services {
    int32_t (*set_env)(int32_t zero, JNIEnv *env, int32_t value);
    int32_t (*to_object)(JNIEnv *env, jobject proxy, VQSObject *object, int32_t *family);
    int32_t (*to_proxy)(JNIEnv *env, VQSObject object, jobject *proxy, int32_t *local, int32_t skipNative,
                        int32_t family);
    TBWChar *(*to_wide)(JNIEnv *env, jstring text);
    jstring (*to_string)(JNIEnv *env, const TBWChar *text);
    void (*raise)(JNIEnv *env, jobject source);
    void (*log_exception)(JNIEnv *env, jthrowable exception);
    void (*register_error)(void *object, const TBWChar *file, const TBWChar *stamp, int32_t line, int32_t kind,
                           int32_t cause, int32_t location, int32_t message, const TBWChar *extra);
    int16_t (*is_error)();
    int32_t (*error_seed)();
    TBStatus (*release)(VQSObject object);
    // Gives up the object behind a proxy the frame made (the proxy then holds nothing).
    void (*give_up)(JNIEnv *env, jclass unused, jobject proxy);
    // Makes a proxy the frame made the owner of its object (a form just read): the object is
    // destroyed once the proxy is unreachable, and `bytes`, what the object is estimated to
    // hold, count toward the collection of unreachable proxies until it ends (null: nothing
    // is marked).
    void (*own)(JNIEnv *env, jobject proxy, VQSObject object, int64_t bytes);
    // Has a node's proxy the frame made keep the form that `from`, the proxy it was reached
    // through, keeps or owns; both proxies are of the package family given (null: nothing
    // is kept).
    // `inLoop`: the caller makes many proxies in one native (a list), so the local reference
    // of the keeper read goes at once; else it goes with the native's return.
    void (*keep)(JNIEnv *env, jobject proxy, jobject from, int32_t family, bool inLoop);
    // Before a call that ends the object behind `self` whatever its count: gives up the
    // handle of `self` and, when a proxy owns the object, the owner's handle too, so that the
    // collector cannot end it a second time. False when another call has taken either
    // handle first (that call ends the object; this one must not). Null: `give_up` of self.
    bool (*end_owned)(JNIEnv *env, jobject self, VQSObject object);
};

// The proxy base class's lifetime marks. A proxy that owns its object (a form just read)
// is marked by VEXOProxy.Proxy_Own (called once per form) and noted with its handle, by
// object, so that a destroy through any other proxy of the form takes the owner's handle
// first. A node's proxy made by a call on another proxy takes that proxy's keeper (the
// owning proxy of its form, if any) into its own field "keeper", read and written here
// through field ids kept per package family (a walk's step gives it in Java instead:
// StepOut). A pending exception is cleared: the proxy then only lives without the mark.
// Each owned object is also charged what it is estimated to hold (native_memory.h), given
// back when the object ends through a proxy (its destroy, or the collector's).
struct OwnedObjects {
    struct Owner {
        jlong handle;  // the owner's handle
        int64_t bytes; // what the object was charged
    };
    std::mutex lock;
    std::unordered_map<VQSObject, Owner> handles; // by owned object
};
inline OwnedObjects &owned_objects() {
    static OwnedObjects *o = new OwnedObjects; // lives as long as the proxies
    return *o;
}
// A proxy's handle (0 for none or on a pending exception, which is cleared).
inline jlong proxy_handle(JNIEnv *env, jobject proxy) {
    jclass cls = env->GetObjectClass(proxy);
    jmethodID get = cls ? env->GetMethodID(cls, "Proxy_GetCObject", "()J") : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    const jlong h = get ? env->CallLongMethod(proxy, get) : 0;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    return h;
}
inline void own_proxy(JNIEnv *env, jobject proxy, VQSObject object, int64_t bytes) {
    jclass cls = env->GetObjectClass(proxy);
    jmethodID m = cls ? env->GetMethodID(cls, "Proxy_Own", "()V") : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    if (m) env->CallVoidMethod(proxy, m);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return;
    }
    const jlong h = proxy_handle(env, proxy);
    if (h == 0) return;
    OwnedObjects &o = owned_objects();
    int64_t stale = 0;
    bool noted = false;
    {
        std::lock_guard<std::mutex> g(o.lock);
        try {
            auto [it, fresh] = o.handles.try_emplace(object, OwnedObjects::Owner{h, bytes});
            // An entry left by an object that ended out of Java's sight, at the same address.
            if (!fresh) stale = std::exchange(it->second, OwnedObjects::Owner{h, bytes}).bytes;
            noted = true;
        } catch (...) {
            // Unnoted, the owner still destroys the form once unreachable; only a destroy
            // through another proxy cannot take its handle first, and it is not charged.
        }
    }
    if (stale != 0) charge_native(env, -stale);
    // Out of the lock: the charge may run the collector and wait for the cleaners.
    if (noted && bytes != 0) charge_native(env, bytes);
}
inline void keep_proxy(JNIEnv *env, jobject proxy, jobject from, int32_t family, bool inLoop) {
    static std::atomic<jfieldID> fields[2]{};
    std::atomic<jfieldID> &cached = fields[family == 0 ? 0 : 1];
    jfieldID keeper = cached.load(std::memory_order_acquire);
    if (!keeper) {
        jclass base = env->FindClass(family == 0 ? "com/Tamberly/VEXOProxy" : "com/vexo/VEXOProxy");
        keeper = base ? env->GetFieldID(base, "keeper", "Ljava/lang/Object;") : nullptr;
        if (base) env->DeleteLocalRef(base);
        if (!keeper) {
            env->ExceptionClear();
            return;
        }
        cached.store(keeper, std::memory_order_release);
    }
    jobject k = env->GetObjectField(from, keeper);
    if (k) {
        env->SetObjectField(proxy, keeper, k);
        // One proxy's keeper is left to the native's return, which frees every local
        // reference it made (a walk's step makes one proxy: one JNI call less).
        if (inLoop) env->DeleteLocalRef(k);
    }
}
// Gives up a handle held by no proxy at hand, through a proxy of the class of `like` made
// for it; true when the handle was live and is now given up.
inline bool give_up_handle(JNIEnv *env, jobject like, jlong handle) {
    jclass cls = env->GetObjectClass(like);
    jmethodID init = cls ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jmethodID set = init ? env->GetMethodID(cls, "Proxy_SetCObject", "(JZ)V") : nullptr;
    jobject stand = set ? env->NewObject(cls, init) : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    if (!stand) {
        env->ExceptionClear();
        return false;
    }
    env->CallVoidMethod(stand, set, handle, JNI_FALSE);
    bool taken = false;
    if (!env->ExceptionCheck()) {
        Java_com_Tamberly_VOD_ClearProxy(env, nullptr, stand);
        taken = !env->ExceptionCheck() && proxy_handle(env, stand) == 0;
    }
    env->ExceptionClear();
    env->DeleteLocalRef(stand);
    return taken;
}
inline bool end_owned_object(JNIEnv *env, jobject self, VQSObject object) {
    const jlong mine = proxy_handle(env, self);
    jlong owner = 0;
    int64_t bytes = 0;
    {
        OwnedObjects &o = owned_objects();
        std::lock_guard<std::mutex> g(o.lock);
        auto it = o.handles.find(object);
        if (it != o.handles.end()) {
            owner = it->second.handle;
            bytes = it->second.bytes;
            o.handles.erase(it);
        }
    }
    if (bytes != 0) charge_native(env, -bytes);
    bool ok = owner == 0 || owner == mine || give_up_handle(env, self, owner);
    Java_com_Tamberly_VOD_ClearProxy(env, nullptr, self);
    env->ExceptionClear();
    return ok && mine != 0 && proxy_handle(env, self) == 0;
}

inline constexpr Services kSystemServices{
    VQSJSetJavaEnvW,   VQSJConvertToVEXOExW, VQSJConvertToJavaExW,  VQSJjstring2charPW,
    VQSJcharP2jstringW, VQSJThrowExceptionExW, VQSJLogExceptionW,    ZERegisterStrErrorExW,
    ZEIsErrorW,        ZEGetErrorSeedW,      VQSObject_ReleaseRef,  Java_com_Tamberly_VOD_ClearProxy,
    own_proxy,         keep_proxy,           end_owned_object};
inline const Services *g_services = &kSystemServices;
inline const Services &sv() { return *g_services; }
// Points the frame at other services (null: the system's again).
inline void set_services(const Services *s) { g_services = s ? s : &kSystemServices; }

inline int32_t error_seed() { return sv().error_seed(); }

// The core's frame seam (internal/java_frame_seam.h), found once: after a native of the
// system's services bound its thread and found its object the legacy way, it looks the
// registry's entry up and keeps what it found (the address lies in the core module, which
// stays loaded; a restarted system publishes the same one). While it is null the frame
// binds, finds and reads the seed through the services. Only the system's services look
// it up; tests set one of their own.
inline std::atomic<const JavaFrameSeam *> g_seam{nullptr};
inline const JavaFrameSeam *frame_seam() { return g_seam.load(std::memory_order_acquire); }
inline void set_frame_seam(const JavaFrameSeam *seam) { g_seam.store(seam, std::memory_order_release); }
inline void find_frame_seam() {
    if (g_services != &kSystemServices || g_seam.load(std::memory_order_relaxed)) return;
    void *found = nullptr;
    VQSObject registry = VQSGetGlobalVQXW();
    if (!registry || VQSObject_GetDataW(registry, kJavaFrameSeamEntry, &found) != 0 || !found) return;
    const auto *seam = static_cast<const JavaFrameSeam *>(found);
    if (seam->size >= sizeof(JavaFrameSeam) && seam->enter) g_seam.store(seam, std::memory_order_release);
}

inline bool counted(VQSObject o) { return o && (o->flags & VQS_OBJ_COUNTED) != 0; }

template <class Derived> class ListOutBase;

// What the frame knows of its receiver's class: a generated native's receiver is an
// instance of its generated proxy class (the VM guarantees a native method's receiver is of
// its declaring class), and every generated proxy class extends its package family's
// VEXOProxy, so the core does not test that class again.
enum class Receiver : uint8_t { Any, FamilyProxy };

class Frame {
public:
    Frame(JNIEnv *env, jobject self, const char16_t *source, int32_t id, int32_t family, int line,
          Receiver receiver = Receiver::Any)
        : env(env), self_(self), source_(source), id_(id), line_(line),
          proxyFamily_(receiver == Receiver::FamilyProxy ? (family == 0 ? 0 : 1) : -1) {
        // The rest of the entry is written by `begin` (the seam's `enter_frame` writes it
        // whole); only what `end` and the family's readers ask before that is set here.
        entry_.held = 0;
        entry_.family = family;
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    JNIEnv *const env;
    VQSObject object = nullptr;

    // The package family of the proxies this call returns: the caller's (0 current, -1 older).
    int32_t family() const { return entry_.family; }
    int32_t id() const { return id_; }
    bool ok() const { return ok_; }

    template <class... W> bool begin(W &...w) {
        if (!enter()) return false;
        ((ok_ = ok_ && w.in(*this)), ...);
        return ok_;
    }

    // The thread's error seed before a value method's call: read from the cells the
    // core answered, or asked of the error system.
    int32_t seed() const { return entry_.seed ? entry_.seed->value() : sv().error_seed(); }

    // The callee's status: 0 is success; any other value is the cause of the failure.
    void status(int32_t st) {
        if (st != 0) fail(st);
    }
    // A value method failed when an error was registered after the seed was read. The
    // seed is compared first: it moves only when a record is registered, so the error
    // flag is read only then.
    // The seed test is inline (two loads and a compare); what follows a seed that moved,
    // and the services' test, are out of line.
    void value_done(int32_t seed) {
        if (entry_.seed) [[likely]] {
            if (entry_.seed->value() != seed) [[unlikely]] seed_moved();
            return;
        }
        value_done_other(seed);
    }

    template <class R, class... W> auto end(R &r, W &...w) -> decltype(r.get()) {
        if (ok_) r.out(*this);
        ((ok_ ? w.out(*this) : void()), ...);
        r.release(*this);
        let_go();
        (w.release(*this), ...);
        if (!ok_) {
            raise();
            return r.failure();
        }
        return r.get();
    }

    // As `end`, for the natives whose definitions give the release order "arguments_first":
    // on success the result, the object behind the proxy, then the arguments in declaration
    // order, each checked; once the call has failed (or a release failed) whatever is still
    // held goes back as the arguments in declaration order, then the object behind the
    // proxy, then the result (a list result before the object).
    template <class R, class... W> auto end_arguments_first(R &r, W &...w) -> decltype(r.get()) {
        if (ok_) r.out(*this);
        ((ok_ ? w.out(*this) : void()), ...);
        bool resultGiven = false;
        if (ok_) {
            r.release(*this);
            resultGiven = true;
        }
        if (ok_) let_go();
        (w.release(*this), ...);
        if constexpr (std::is_base_of_v<ListOutBase<R>, R>) {
            // A list the call handed over goes back before the object behind the proxy.
            if (!resultGiven) r.release(*this);
            resultGiven = true;
        }
        let_go();
        if (!resultGiven) r.release(*this);
        if (!ok_) {
            raise();
            return r.failure();
        }
        return r.get();
    }

    // As `end`, for the natives whose definitions give the order "result_first": the
    // result is converted and given back before the holders are written (a verification
    // context is wrapped and released, a certificate list becomes its array and goes back,
    // and only then is the status holder written), then the object behind the proxy and
    // the arguments in declaration order; once the call or a step has failed, the
    // arguments go back before the object. A holder that cannot be written drops the result.
    template <class R, class... W> auto end_result_first(R &r, W &...w) -> decltype(r.get()) {
        if (ok_) r.out(*this);
        r.release(*this);
        ((ok_ ? w.out(*this) : void()), ...);
        if (ok_) let_go();
        (w.release(*this), ...);
        let_go();
        if (!ok_) {
            raise();
            return r.failure();
        }
        return r.get();
    }

    // Registers a failure of this native (the first failure of a call registers; later
    // ones of the same call are the same failure's consequences). Always false.
    bool fail(int32_t cause, int32_t kind = kKindCallee, int32_t message = kMsgCallFailed) {
        if (ok_) sv().register_error(nullptr, source_, kStamp, line_, kind, cause, id_, message, nullptr);
        ok_ = false;
        return false;
    }
    bool no_memory() { return fail(errno, kKindNew, kMsgNoMemory); }
    bool invalid() { return fail(0, kKindNew, kMsgInvalid); }
    // The text of the refusal of a Java string holding U+0000 at unit `at`.
    static std::string holds_nul(int32_t at) {
        return "a string argument holds U+0000 (at unit " + std::to_string(at) +
               "): the C function would read only the text before it";
    }
    // A refusal (107) whose record says what was refused and why (ASCII text).
    bool invalid(const std::string &why) {
        if (ok_) {
            const std::u16string text(why.begin(), why.end());
            sv().register_error(nullptr, source_, kStamp, line_, kKindNew, 0, id_, kMsgInvalid, text.c_str());
        }
        ok_ = false;
        return false;
    }

    // After a JNI call that can raise: a pending Java exception is logged into the thread's
    // error system and cleared, and the native fails. True when nothing is pending.
    bool jni_ok() {
        if (!env->ExceptionCheck()) return true;
        sv().log_exception(env, nullptr);
        env->ExceptionClear();
        return fail(0);
    }

    // Gives back one reference of a counted object; a failure counts while the call still
    // succeeds (afterwards it is part of the failure already reported).
    void release(VQSObject o) {
        if (!counted(o)) return;
        const int32_t st = sv().release(o);
        if (st != 0 && ok_) fail(st);
    }
    // Releases every counted entry of a list (all of them, whatever fails) and frees it.
    void release_list(VQSObject *list, int32_t count) {
        if (!list) return;
        int32_t first = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (!counted(list[i])) continue;
            const int32_t st = sv().release(list[i]);
            if (st != 0 && first == 0) first = st;
        }
        zt_free(list);
        if (first != 0 && ok_) fail(first);
    }

    // Stores a value into the field "value" of a holder (a null holder is skipped).
    template <class J> bool store(jobject holder, const char *sig, J value) {
        if (!holder || !ok_) return ok_;
        jfieldID field = field_of(holder, sig);
        if (!field) return false;
        if constexpr (std::is_same_v<J, jint>) env->SetIntField(holder, field, value);
        else if constexpr (std::is_same_v<J, jshort>) env->SetShortField(holder, field, value);
        else if constexpr (std::is_same_v<J, jlong>) env->SetLongField(holder, field, value);
        else if constexpr (std::is_same_v<J, jboolean>) env->SetBooleanField(holder, field, value);
        else if constexpr (std::is_same_v<J, jchar>) env->SetCharField(holder, field, value);
        else if constexpr (std::is_same_v<J, jbyte>) env->SetByteField(holder, field, value);
        else if constexpr (std::is_same_v<J, jfloat>) env->SetFloatField(holder, field, value);
        else if constexpr (std::is_same_v<J, jdouble>) env->SetDoubleField(holder, field, value);
        else env->SetObjectField(holder, field, value);
        return jni_ok();
    }
    // Reads the field "value" of an in-out holder (a null holder leaves `*value`).
    template <class J> bool load(jobject holder, const char *sig, J *value) {
        if (!holder) return true;
        jfieldID field = field_of(holder, sig);
        if (!field) return false;
        if constexpr (std::is_same_v<J, jint>) *value = env->GetIntField(holder, field);
        else if constexpr (std::is_same_v<J, jshort>) *value = env->GetShortField(holder, field);
        else if constexpr (std::is_same_v<J, jlong>) *value = env->GetLongField(holder, field);
        else if constexpr (std::is_same_v<J, jboolean>) *value = env->GetBooleanField(holder, field);
        else if constexpr (std::is_same_v<J, jchar>) *value = env->GetCharField(holder, field);
        else if constexpr (std::is_same_v<J, jbyte>) *value = env->GetByteField(holder, field);
        else if constexpr (std::is_same_v<J, jfloat>) *value = env->GetFloatField(holder, field);
        else if constexpr (std::is_same_v<J, jdouble>) *value = env->GetDoubleField(holder, field);
        else *value = static_cast<J>(env->GetObjectField(holder, field));
        return jni_ok();
    }

    // A Java string as a new wide string; a string holding U+0000 is refused, since the C
    // side would see only its head. A null string gives null.
    bool to_wide(jstring s, TBWChar **out, int32_t *length = nullptr) {
        *out = nullptr;
        if (length) *length = 0;
        if (!s) return true;
        TBWChar *w = sv().to_wide(env, s);
        if (!w) return fail(0);
        const jsize n = env->GetStringLength(s);
        if (const int32_t at = cp_strlenW(w); at != n) {
            cp_freeW(w);
            return invalid(holds_nul(at));
        }
        *out = w;
        if (length) *length = n;
        return true;
    }
    // A wide string as a new Java string (null for null).
    bool to_java(const TBWChar *w, jstring *out) {
        *out = nullptr;
        if (!w) return true;
        *out = sv().to_string(env, w);
        if (!*out) return jni_ok() && fail(0);
        return true;
    }
    // An object as its Java proxy, of the caller's package family. With `kept`, for a
    // caller that gives one reference of the object back after the proxy is made: *kept is
    // true when the proxy made keeps that reference instead (the core's seam says so for a
    // form node's shared-handle proxy), so the caller gives nothing back.
    bool to_java(VQSObject o, jobject *out, bool *local, bool *kept = nullptr) {
        *out = nullptr;
        *local = false;
        if (kept) *kept = false;
        if (!o) return true;
        int32_t isLocal = -1, isKept = 0;
        const JavaFrameSeam *seam = kept ? frame_seam() : nullptr;
        const int32_t st = seam && seam->to_proxy ? seam->to_proxy(env, o, out, &isLocal, entry_.family, &isKept)
                                                  : sv().to_proxy(env, o, out, &isLocal, 0, entry_.family);
        if (kept) *kept = st == 0 && isKept != 0;
        if (st != 0) {
            *out = nullptr;
            return fail(st);
        }
        *local = isLocal == 0;
        return true;
    }
    // Before a call that destroys the object behind a proxy: the proxy gives up its handle
    // (and its reference) while the object still lives, so no handle ever names a freed
    // object. The call's own reference (the frame's, or an argument's) keeps the object
    // alive until the call.
    void give_up(jobject proxy) {
        if (proxy == self_) own_reference();
        if (proxy) sv().give_up(env, nullptr, proxy);
    }
    jobject self() const { return self_; }

    // The object behind the proxy, for a call that ends it whatever its count (a form's
    // destroy ends its root node, which goes back to its class's pool at once). The proxy
    // gives up its handle and its reference first, while the frame's reference keeps the
    // object alive; the frame's reference is then dropped without a release, since after
    // the call the object may already serve another thread. A call that fails leaves that
    // one count behind, never a count given back to another object.
    // When a proxy owns the object (a form Java read), the owner's handle is given up too,
    // and a call that finds either handle taken by another (an explicit destroy racing the
    // collector's) gives null: only one call ends the object.
    VQSObject ending() {
        own_reference();
        VQSObject o = object;
        if (sv().end_owned) {
            if (!sv().end_owned(env, self_, o)) o = nullptr;
        } else {
            give_up(self_);
        }
        object = nullptr;
        return o;
    }

    // A proxy this call made, reached through the proxy the call was made on: it keeps the
    // form that proxy keeps or owns (a node of a form Java read, reached from another), so
    // the form is not destroyed while a proxy of any of its nodes is reachable.
    void keep(jobject made, VQSObject o, bool inLoop = false) {
        if (made && o && self_ && sv().keep) sv().keep(env, made, self_, entry_.family, inLoop);
    }
    // A proxy this call made for an object only it holds: the object goes with the proxy,
    // and what it holds (`bytes`) counts until it ends.
    void own(jobject made, VQSObject o, int64_t bytes) {
        if (made && o && sv().own) sv().own(env, made, o, bytes);
    }

    // The field "value" of a holder, looked up before what goes into it is built (null with
    // the failure registered when the holder has no such field).
    jfieldID holder_field(jobject holder, const char *sig) { return ok_ ? field_of(holder, sig) : nullptr; }
    // Sets a holder's object field found by `holder_field`.
    bool set_field(jobject holder, jfieldID field, jobject value) {
        env->SetObjectField(holder, field, value);
        return jni_ok();
    }

    // Before the proxy gives its handle up (which gives the handle's reference back at once),
    // or a call that uses up the call's reference (a close through the object's address):
    // a held handle gives way to a reference of the call's own, which keeps the object.
    void own_reference() {
        if (!entry_.held) return;
        if (entry_.alone) seam_->leave_alone(entry_.held, object, 1);
        else seam_->leave(entry_.held, object, 1);
        entry_.held = 0;
    }

    // Lets go of the object behind the proxy, once: ends the hold of its handle, or gives its
    // reference back.
    void let_go() {
        if (entry_.held) {
            // A hold with its count word is ended here, without a call of the core (one made
            // alone without a locked step).
            if (entry_.alone) end_frame_hold_alone(seam_, entry_.held, entry_.holds, entry_.alone);
            else if (entry_.holds) end_frame_hold(seam_, entry_.held, entry_.holds);
            else seam_->leave(entry_.held, object, 0);
            entry_.held = 0;
        } else if (object) {
            release(object);
        }
        object = nullptr;
    }

    // Drops a local reference that the frame made.
    void drop(jobject ref) {
        if (ref) env->DeleteLocalRef(ref);
    }

    static constexpr const char16_t *kStamp = u"Wed Dec 16 00:00:00 2026";

private:
    // Binds the thread and finds the object behind the proxy: one call of the core's seam
    // (the object held by its handle when the handle holds a reference), else the long way.
    bool enter() {
        const JavaFrameSeam *seam = frame_seam();
        if (seam && seam->enter_frame) [[likely]] {
            const int32_t st = seam->enter_frame(env, self_, proxyFamily_, &entry_);
            object = entry_.object;
            if (st != 0) [[unlikely]] return enter_failed(st);
            seam_ = seam;
            return true;
        }
        return enter_other(seam);
    }
    [[gnu::noinline]] bool enter_failed(int32_t st) {
        object = nullptr;
        entry_.object = nullptr;
        entry_.held = 0;
        entry_.holds = nullptr;
        entry_.alone = nullptr;
        return fail(st);
    }
    // A seam without `enter_frame` (a stand-in's), or none yet: the services' steps.
    [[gnu::noinline]] bool enter_other(const JavaFrameSeam *seam) {
        entry_.object = nullptr;
        entry_.seed = nullptr;
        entry_.holds = nullptr;
        entry_.alone = nullptr;
        if (seam) {
            const int32_t st = seam->enter_held ? seam->enter_held(env, self_, proxyFamily_, &object, &entry_.family,
                                                                   &entry_.seed, &entry_.held)
                                                : seam->enter(env, self_, proxyFamily_, &object, &entry_.family,
                                                              &entry_.seed);
            if (st != 0) return enter_failed(st);
            seam_ = seam;
            return true;
        }
        int32_t st = sv().set_env(0, env, -1);
        if (st != 0) return fail(st);
        st = sv().to_object(env, self_, &object, &entry_.family);
        if (st != 0) {
            object = nullptr;
            return fail(st);
        }
        if (object) find_frame_seam();
        return true;
    }

    [[gnu::noinline]] void seed_moved() {
        if (entry_.seed->is_error() == 0) fail(0);
    }
    [[gnu::noinline]] void value_done_other(int32_t seed) {
        if (sv().error_seed() != seed && sv().is_error() == 0) fail(0);
    }

    jfieldID field_of(jobject holder, const char *sig) {
        jclass cls = env->GetObjectClass(holder);
        if (!jni_ok()) return nullptr;
        jfieldID field = env->GetFieldID(cls, "value", sig);
        env->DeleteLocalRef(cls);
        if (!jni_ok()) return nullptr;
        return field;
    }
    // Leaves a VEXOException pending (the bridge builds it from the thread's records); a
    // bridge that cannot throw leaves an IllegalStateException, so no failure goes unseen.
    void raise() {
        sv().raise(env, self_);
        if (env->ExceptionCheck()) return;
        jclass ise = env->FindClass("java/lang/IllegalStateException");
        if (ise) {
            env->ThrowNew(ise, "the system could not report the failure of a native method");
            env->DeleteLocalRef(ise);
        }
    }

    jobject self_;
    const char16_t *source_;
    int32_t id_;
    int line_;
    int32_t proxyFamily_; // the seam's proxyFamily: 0, 1, or -1 when not known
    bool ok_ = true;
    // What the core's seam answered: the hold of the proxy's handle that keeps `object`
    // instead of a reference of the frame's own (held 0: the frame holds a reference, or
    // nothing) and its count word, the thread's error seed cells, and the package family of
    // the proxies this call returns (the caller's, then the object's); and the seam that
    // answered, which ends the hold.
    JavaFrameEntry entry_;
    const JavaFrameSeam *seam_; // set with a hold
};

// ---- results and arguments ----

// No result (a void native).
struct NoResult {
    void out(Frame &) {}
    void release(Frame &) {}
    void get() {}
    void failure() {}
};

// A number, character or boolean passed in unchanged (a Java value of the C value's width).
template <class C, class J> class In {
public:
    explicit In(J j) : v_(static_cast<C>(j)) {}
    bool in(Frame &) { return true; }
    void out(Frame &) {}
    void release(Frame &) {}
    C c() const { return v_; }

private:
    C v_;
};

// A Java boolean as a system boolean: true is 0, anything else -1.
template <class C> class BoolIn {
public:
    explicit BoolIn(jboolean j) : v_(static_cast<C>(j == JNI_TRUE ? 0 : -1)) {}
    bool in(Frame &) { return true; }
    void out(Frame &) {}
    void release(Frame &) {}
    C c() const { return v_; }

private:
    C v_;
};

// A Java string as a new wide string (null for null), freed after the call.
class StrIn {
public:
    explicit StrIn(jstring j) : j_(j) {}
    bool in(Frame &f) { return f.to_wide(j_, &w_, &n_); }
    void out(Frame &) {}
    void release(Frame &) {
        if (w_) cp_freeW(w_);
        w_ = nullptr;
    }
    const TBWChar *c() const { return w_; }
    int32_t count() const { return n_; }

private:
    jstring j_;
    TBWChar *w_ = nullptr;
    int32_t n_ = 0;
};

// A Java object as the object behind it (null for null), released after the call.
class ObjIn {
public:
    explicit ObjIn(jobject j) : j_(j) {}
    bool in(Frame &f) {
        if (!j_) return true;
        const int32_t st = sv().to_object(f.env, j_, &o_, nullptr);
        if (st != 0) {
            o_ = nullptr;
            return f.fail(st);
        }
        return true;
    }
    void out(Frame &) {}
    void release(Frame &f) {
        f.release(o_);
        o_ = nullptr;
    }
    VQSObject c() const { return o_; }
    // The object's variable, for a call that destroys the object and clears the variable.
    VQSObject *addr() { return &o_; }

private:
    jobject j_;
    VQSObject o_ = nullptr;
};

// A count of a text's units given beside the text: one past the text's end is refused (107),
// since the callee would read beyond it; the record names the function, the count and the text.
inline bool count_within(Frame &f, const char *function, const char *countName, const char *textName, int64_t count,
                         int32_t available) {
    if (count <= available) return true;
    return f.invalid(std::string(function) + ": the " + countName + " (" + std::to_string(count) +
                     ") is past the end of the " + textName + " (" + std::to_string(available) + " units long)");
}

// Lists that go to the callee as one batch (a node and its value, index by index): lists of
// different lengths are refused (107), whichever is the longer; the record names the function
// and the lists with their lengths.
inline bool same_length(Frame &f, const char *function, std::initializer_list<const char *> names,
                        std::initializer_list<int64_t> counts) {
    bool same = true;
    for (int64_t c : counts) same = same && c == *counts.begin();
    if (same) return true;
    std::string why = std::string(function) + ": the lists ";
    const char *const *name = names.begin();
    size_t i = 0;
    for (int64_t c : counts) {
        if (i > 0) why += i + 1 == counts.size() ? " and " : ", ";
        why += std::string(name[i++]) + " (" + std::to_string(c) + ")";
    }
    return f.invalid(why + " differ in length: the call takes them index by index");
}

// Room for `count` entries of `size` bytes, or null with 108 registered (an overflowing
// count too). At least one byte, so an empty list is a list.
inline void *alloc_list(Frame &f, int64_t count, size_t size) {
    if (count < 0 || static_cast<uint64_t>(count) > static_cast<uint64_t>(PTRDIFF_MAX) / size) {
        errno = ENOMEM;
        f.no_memory();
        return nullptr;
    }
    void *p = zt_cmalloc(static_cast<ptrdiff_t>(count == 0 ? 1 : count * static_cast<int64_t>(size)));
    if (!p) f.no_memory();
    return p;
}

// A Java array of objects as a list of the objects behind them (null for null).
class ObjListIn {
public:
    explicit ObjListIn(jobjectArray j) : j_(j) {}
    bool in(Frame &f) {
        if (!j_) return true;
        const jsize n = f.env->GetArrayLength(j_);
        list_ = static_cast<VQSObject *>(alloc_list(f, n, sizeof(VQSObject)));
        if (!list_) return false;
        n_ = n;
        for (jsize i = 0; i < n; ++i) {
            jobject e = f.env->GetObjectArrayElement(j_, i);
            if (!f.jni_ok()) return false;
            if (!e) continue;
            const int32_t st = sv().to_object(f.env, e, &list_[i], nullptr);
            f.drop(e);
            if (st != 0) {
                list_[i] = nullptr;
                return f.fail(st);
            }
        }
        return true;
    }
    void out(Frame &) {}
    void release(Frame &f) {
        f.release_list(list_, n_);
        list_ = nullptr;
    }
    VQSObject *c() const { return list_; }
    int32_t count() const { return n_; }

private:
    jobjectArray j_;
    VQSObject *list_ = nullptr;
    int32_t n_ = 0;
};

// A Java array of strings as a list of new wide strings (null for null; a null element
// gives a null entry).
class StrListIn {
public:
    explicit StrListIn(jobjectArray j) : j_(j) {}
    bool in(Frame &f) {
        if (!j_) return true;
        const jsize n = f.env->GetArrayLength(j_);
        list_ = static_cast<TBWChar **>(alloc_list(f, n, sizeof(TBWChar *)));
        if (!list_) return false;
        n_ = n;
        for (jsize i = 0; i < n; ++i) {
            auto e = static_cast<jstring>(f.env->GetObjectArrayElement(j_, i));
            if (!f.jni_ok()) return false;
            const bool ok = f.to_wide(e, &list_[i]);
            f.drop(e);
            if (!ok) return false;
        }
        return true;
    }
    void out(Frame &) {}
    void release(Frame &) {
        if (list_) cp_freelistW(&list_, n_);
        list_ = nullptr;
    }
    TBWChar **c() const { return list_; }
    int32_t count() const { return n_; }

private:
    jobjectArray j_;
    TBWChar **list_ = nullptr;
    int32_t n_ = 0;
};

// A Java array of numbers as a copy of its elements (null for null).
template <class C, class A> class ScalarsIn {
public:
    explicit ScalarsIn(A j) : j_(j) {}
    bool in(Frame &f) {
        if (!j_) return true;
        const jsize n = f.env->GetArrayLength(j_);
        buf_ = static_cast<C *>(alloc_list(f, n, sizeof(C)));
        if (!buf_) return false;
        n_ = n;
        using E = std::conditional_t<std::is_same_v<A, jbyteArray>, jbyte,
                                     std::conditional_t<std::is_same_v<A, jshortArray>, jshort, jint>>;
        static_assert(sizeof(E) == sizeof(C), "a Java array of the C value's width");
        if constexpr (std::is_same_v<A, jbyteArray>) {
            if (n > 0) f.env->GetByteArrayRegion(j_, 0, n, reinterpret_cast<E *>(buf_));
        } else if constexpr (std::is_same_v<A, jshortArray>) {
            if (n > 0) f.env->GetShortArrayRegion(j_, 0, n, reinterpret_cast<E *>(buf_));
        } else {
            if (n > 0) f.env->GetIntArrayRegion(j_, 0, n, reinterpret_cast<E *>(buf_));
        }
        return f.jni_ok();
    }
    void out(Frame &) {}
    void release(Frame &) {
        if (buf_) zt_free(buf_);
        buf_ = nullptr;
    }
    C *c() const { return buf_; }
    int32_t count() const { return n_; }

private:
    A j_;
    C *buf_ = nullptr;
    int32_t n_ = 0;
};

// A Java byte array as a copy of its bytes (null for null).
using BytesIn = ScalarsIn<uint8_t, jbyteArray>;

// ---- outs: the native's result (no holder) or a holder argument ----

class OutBase {
public:
    OutBase() = default;
    OutBase(jobject holder, const char *sig) : holder_(holder), sig_(sig) {}

protected:
    bool is_result() const { return sig_ == nullptr; }
    jobject holder_ = nullptr;
    const char *sig_ = nullptr;
};

// A number or character out, preset before the call.
template <class C, class J> class Out : public OutBase {
public:
    Out() = default;
    Out(jobject holder, const char *sig, C preset = C{}) : OutBase(holder, sig), v_(preset) {}
    bool in(Frame &) { return true; }
    void out(Frame &f) {
        if (!is_result()) f.store(holder_, sig_, static_cast<J>(v_));
    }
    void release(Frame &) {}
    C *addr() { return &v_; }
    void put(C v) { v_ = v; }
    J get() const { return static_cast<J>(v_); }
    J failure() const { return J{}; }

protected:
    C v_ = C{};
};

// An in-out number: the holder's value goes in, the method's comes back.
template <class C, class J> class InOut : public Out<C, J> {
public:
    InOut(jobject holder, const char *sig, C preset = C{}) : Out<C, J>(holder, sig, preset) {}
    bool in(Frame &f) {
        J j = static_cast<J>(this->v_);
        if (!f.load(this->holder_, this->sig_, &j)) return false;
        this->v_ = static_cast<C>(j);
        return true;
    }
};

// A system boolean out (preset false, -1): Java true exactly when the C value is 0.
template <class C> class BoolOut : public OutBase {
public:
    BoolOut() = default;
    BoolOut(jobject holder, const char *sig) : OutBase(holder, sig) {}
    bool in(Frame &) { return true; }
    void out(Frame &f) {
        if (!is_result()) f.store(holder_, sig_, get());
    }
    void release(Frame &) {}
    C *addr() { return &v_; }
    void put(C v) { v_ = v; }
    jboolean get() const { return v_ == 0 ? JNI_TRUE : JNI_FALSE; }
    jboolean failure() const { return JNI_FALSE; }

private:
    C v_ = static_cast<C>(-1);
};

// A Java boolean as a boolean whose every value but 0 is true (the security functions'):
// true is -1, false 0.
template <class C> class NzBoolIn {
public:
    explicit NzBoolIn(jboolean j) : v_(static_cast<C>(j == JNI_TRUE ? -1 : 0)) {}
    bool in(Frame &) { return true; }
    void out(Frame &) {}
    void release(Frame &) {}
    C c() const { return v_; }

private:
    C v_;
};

// A boolean out whose every value but 0 is true, preset as its function presets it (false,
// 0, unless the function's preset is all ones): Java true exactly when the C value is not 0.
template <class C> class NzBoolOut : public OutBase {
public:
    NzBoolOut(jobject holder, const char *sig, C preset) : OutBase(holder, sig), v_(preset) {}
    bool in(Frame &) { return true; }
    void out(Frame &f) {
        if (!is_result()) f.store(holder_, sig_, get());
    }
    void release(Frame &) {}
    C *addr() { return &v_; }
    void put(C v) { v_ = v; }
    jboolean get() const { return v_ != 0 ? JNI_TRUE : JNI_FALSE; }
    jboolean failure() const { return JNI_FALSE; }

private:
    C v_;
};

// A wide string out, freed after its conversion.
class StrOut : public OutBase {
public:
    StrOut() = default;
    StrOut(jobject holder, const char *sig) : OutBase(holder, sig) {}
    bool in(Frame &) { return true; }
    void out(Frame &f) {
        jstring s = nullptr;
        if (!f.to_java(w_, &s)) return;
        if (is_result()) {
            j_ = s;
            return;
        }
        f.store(holder_, sig_, static_cast<jobject>(s));
        f.drop(s);
    }
    void release(Frame &) {
        if (w_) cp_freeW(w_);
        w_ = nullptr;
    }
    TBWChar **addr() { return &w_; }
    jstring get() const { return j_; }
    jstring failure() const { return nullptr; }

private:
    TBWChar *w_ = nullptr;
    jstring j_ = nullptr;
};

// A wide string out that the callee keeps owning (a node's literal, say): converted, never
// freed, so the callee's copy stays valid.
class KeptStrOut : public StrOut {
public:
    KeptStrOut() = default;
    KeptStrOut(jobject holder, const char *sig) : StrOut(holder, sig) {}
    void release(Frame &) {}
};

// An object out as its Java proxy; the reference the call gave is released after.
// Made with `charges` (a call that makes a document or a pool): the proxy made is charged
// what the object is estimated to hold (native_memory.h), given back as it gives the object up.
class ObjOut : public OutBase {
public:
    ObjOut() = default;
    ObjOut(jobject holder, const char *sig) : OutBase(holder, sig) {}
    explicit ObjOut(Charges &charges) : charges_(&charges) { window_.open(charges); }
    ObjOut(jobject holder, const char *sig, Charges &charges) : OutBase(holder, sig), charges_(&charges) {
        window_.open(charges);
    }
    bool in(Frame &) { return true; }
    void out(Frame &f) {
        // No holder: no proxy is made, so the object (a lock, say) goes with the release
        // below instead of living on in an unreachable proxy.
        if (!is_result() && !holder_) return;
        jobject j = nullptr;
        bool local = false;
        if (!f.to_java(o_, &j, &local, &kept_)) return;
        // A step's node proxy sharing its node's handle (kept_) takes its keeper in Java.
        if (local && !(step_ && kept_)) f.keep(j, o_);
        if (is_result()) {
            j_ = j;
            local_ = local;
            return;
        }
        // A proxy that could not be stored gives its object up at once.
        if (!f.store(holder_, sig_, j)) {
            if (local) sv().give_up(f.env, nullptr, j);
        } else if (local && charges_) {
            charge_proxy(f.env, j, charge_of(*charges_, window_));
        }
        if (local) f.drop(j);
    }
    void release(Frame &f) {
        // A result reaches Java only when the call succeeded.
        if (charges_ && local_ && j_ && f.ok()) charge_proxy(f.env, j_, charge_of(*charges_, window_));
        // A proxy that kept the reference this would give back: it is the proxy's now.
        if (!kept_) f.release(o_);
        o_ = nullptr;
        kept_ = false;
    }
    VQSObject *addr() { return &o_; }
    void put(VQSObject o) { o_ = o; }
    jobject get() const { return j_; }
    jobject failure() const { return nullptr; }

protected:
    VQSObject o_ = nullptr;
    jobject j_ = nullptr;
    bool kept_ = false;
    bool local_ = false;

private:
    Charges *charges_ = nullptr;
    ChargeWindow window_; // open from before the call while it makes a charged object

protected:
    bool step_ = false; // StepOut
};

// The result of a step of a walk (a node's first child, next sibling, parent...): as ObjOut,
// except that a node's proxy that shares its node's handle is not given its keeper here.
// The method of the proxy class that called the native gives it, in Java, the keeper of
// the proxy it was called on (VEXOProxy.Proxy_Kept, a field read and a field write there),
// so a step makes none of the two JNI calls into the VM that the keeper costs here. Every
// other proxy the step makes (a form's root, which keeps a handle of its own) takes its
// keeper here as any result does, and Proxy_Kept leaves it alone; so the proxy's keeper is
// the one ObjOut would give it. The generator makes a native's result a StepOut only with
// that method beside it (and its proxy class the only one that can call the native).
class StepOut : public ObjOut {
public:
    StepOut() { step_ = true; }
    // ObjOut's steps for a result made without charges, which is all a step is: nothing of
    // a holder's or a charge's is asked.
    void out(Frame &f) {
        jobject j = nullptr;
        bool local = false;
        if (!f.to_java(o_, &j, &local, &kept_)) return;
        if (local && !kept_) f.keep(j, o_);
        j_ = j;
        local_ = local;
    }
    void release(Frame &f) {
        if (!kept_) f.release(o_);
        o_ = nullptr;
        kept_ = false;
    }
};

// Builds a Java array of `count` elements of the class; null with the failure registered.
inline jobjectArray new_array(Frame &f, const char *elementClass, int32_t count) {
    if (count < 0) {
        f.invalid();
        return nullptr;
    }
    jclass cls = f.env->FindClass(elementClass);
    if (!f.jni_ok()) return nullptr;
    jobjectArray a = f.env->NewObjectArray(count, cls, nullptr);
    f.drop(cls);
    if (!f.jni_ok()) return nullptr;
    return a;
}

// A result or holder array: a null list gives a null result, and an empty array in a
// holder (a holder always receives an array).
template <class Derived> class ListOutBase : public OutBase {
public:
    ListOutBase() = default;
    ListOutBase(jobject holder, const char *sig) : OutBase(holder, sig) {}
    bool in(Frame &) { return true; }
    int32_t *count_addr() { return &n_; }
    jobject get() const { return j_; }
    jobject failure() const { return nullptr; }
    // A holder's order: the frame looks the holder's field up before it builds the array,
    // so a holder that cannot take it costs no array; a native whose definition gives the
    // order "array_first" builds the array first and then finds the field. A null holder
    // builds nothing either way.
    void array_first() { array_first_ = true; }

protected:
    // Before the array is built: false when nothing is to be built.
    bool start(Frame &f) {
        if (is_result()) return true;
        if (!holder_) return false;
        if (array_first_) return true;
        field_ = f.holder_field(holder_, sig_);
        return field_ != nullptr;
    }
    void finish(Frame &f, jobject array) {
        if (is_result()) {
            j_ = array;
            return;
        }
        if (field_) f.set_field(holder_, field_, array);
        else f.store(holder_, sig_, array);
        f.drop(array);
    }
    int32_t n_ = 0;
    jobject j_ = nullptr;
    bool array_first_ = false;
    jfieldID field_ = nullptr;
};

class StrListOut : public ListOutBase<StrListOut> {
public:
    StrListOut() = default;
    StrListOut(jobject holder, const char *sig) : ListOutBase(holder, sig) {}
    void out(Frame &f) {
        if (!list_ && is_result()) return;
        if (!this->start(f)) return;
        jobjectArray a = new_array(f, "java/lang/String", list_ ? n_ : 0);
        if (!a) return;
        for (int32_t i = 0; list_ && i < n_; ++i) {
            if (!list_[i]) continue;
            jstring s = nullptr;
            if (!f.to_java(list_[i], &s)) break;
            f.env->SetObjectArrayElement(a, i, s);
            f.drop(s);
            if (!f.jni_ok()) break;
        }
        if (!f.ok()) {
            f.drop(a);
            return;
        }
        finish(f, a);
    }
    void release(Frame &) {
        if (list_) cp_freelistW(&list_, n_);
        list_ = nullptr;
    }
    TBWChar ***addr() { return &list_; }
    jobjectArray get() const { return static_cast<jobjectArray>(j_); }
    jobjectArray failure() const { return nullptr; }

private:
    TBWChar **list_ = nullptr;
};

class ObjListOut : public ListOutBase<ObjListOut> {
public:
    explicit ObjListOut(const char *elementClass) : element_(elementClass) {}
    ObjListOut(jobject holder, const char *sig, const char *elementClass)
        : ListOutBase(holder, sig), element_(elementClass) {}
    void out(Frame &f) {
        if (!list_ && is_result()) return;
        if (!this->start(f)) return;
        jobjectArray a = new_array(f, element_, list_ ? n_ : 0);
        if (!a) return;
        for (int32_t i = 0; list_ && i < n_; ++i) {
            if (!list_[i]) continue;
            jobject j = nullptr;
            bool local = false;
            if (!f.to_java(list_[i], &j, &local)) break;
            if (local) f.keep(j, list_[i], true);
            f.env->SetObjectArrayElement(a, i, j);
            if (local) f.drop(j);
            if (!f.jni_ok()) break;
        }
        if (!f.ok()) {
            f.drop(a);
            return;
        }
        finish(f, a);
    }
    void release(Frame &f) {
        f.release_list(list_, n_);
        list_ = nullptr;
    }
    VQSObject **addr() { return &list_; }
    jobjectArray get() const { return static_cast<jobjectArray>(j_); }
    jobjectArray failure() const { return nullptr; }

private:
    const char *element_;
    VQSObject *list_ = nullptr;
};

class BytesOut : public ListOutBase<BytesOut> {
public:
    BytesOut() = default;
    BytesOut(jobject holder, const char *sig) : ListOutBase(holder, sig) {}
    void out(Frame &f) {
        if (!buf_ && is_result()) return;
        if (!this->start(f)) return;
        const int32_t n = buf_ ? n_ : 0;
        if (n < 0) {
            f.invalid();
            return;
        }
        jbyteArray a = f.env->NewByteArray(n);
        if (!f.jni_ok()) return;
        if (n > 0) f.env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte *>(buf_));
        if (!f.jni_ok()) {
            f.drop(a);
            return;
        }
        finish(f, a);
    }
    void release(Frame &) {
        if (buf_) zt_free(buf_);
        buf_ = nullptr;
    }
    uint8_t **addr() { return &buf_; }
    jbyteArray get() const { return static_cast<jbyteArray>(j_); }
    jbyteArray failure() const { return nullptr; }

private:
    uint8_t *buf_ = nullptr;
};

// A list of numbers out as a Java array of the same width (freed after its conversion).
template <class C, class A> class ScalarsOut : public ListOutBase<ScalarsOut<C, A>> {
public:
    ScalarsOut() = default;
    ScalarsOut(jobject holder, const char *sig) : ListOutBase<ScalarsOut<C, A>>(holder, sig) {}
    void out(Frame &f) {
        if (!buf_ && this->is_result()) return;
        if (!this->start(f)) return;
        const int32_t n = buf_ ? this->n_ : 0;
        if (n < 0) {
            f.invalid();
            return;
        }
        A a;
        if constexpr (std::is_same_v<A, jshortArray>) {
            static_assert(sizeof(C) == sizeof(jshort), "a Java array of the C value's width");
            a = f.env->NewShortArray(n);
            if (!f.jni_ok()) return;
            if (n > 0) f.env->SetShortArrayRegion(a, 0, n, reinterpret_cast<const jshort *>(buf_));
        } else {
            static_assert(sizeof(C) == sizeof(jint), "a Java array of the C value's width");
            a = f.env->NewIntArray(n);
            if (!f.jni_ok()) return;
            if (n > 0) f.env->SetIntArrayRegion(a, 0, n, reinterpret_cast<const jint *>(buf_));
        }
        if (!f.jni_ok()) {
            f.drop(a);
            return;
        }
        this->finish(f, a);
    }
    void release(Frame &) {
        if (buf_) zt_free(buf_);
        buf_ = nullptr;
    }
    C **addr() { return &buf_; }
    A get() const { return static_cast<A>(this->j_); }
    A failure() const { return nullptr; }

private:
    C *buf_ = nullptr;
};

// An in-out object: the holder's proxy goes in as the object behind it (a null holder or
// field as null), and whatever the variable holds after the call comes back. The variable
// owns one reference throughout: a callee that replaces the object gives up the old one.
class ObjInOut : public ObjOut {
public:
    ObjInOut(jobject holder, const char *sig) : ObjOut(holder, sig), holder_in_(holder), sig_in_(sig) {}
    bool in(Frame &f) {
        if (!holder_in_) return true;
        jobject j = nullptr;
        if (!f.load(holder_in_, sig_in_, &j)) return false;
        if (!j) return true;
        const int32_t st = sv().to_object(f.env, j, addr(), nullptr);
        f.drop(j);
        if (st != 0) {
            *addr() = nullptr;
            return f.fail(st);
        }
        return true;
    }

private:
    jobject holder_in_;
    const char *sig_in_;
};

// An in-out list of objects: the holder's array goes in as a list of the objects behind it
// (a null holder or array as an empty list), the callee may grow it with zt_resize, and the
// whole list comes back into the holder. Every entry owns one reference, given back after.
class ObjListInOut : public ObjListOut {
public:
    ObjListInOut(jobject holder, const char *sig, const char *elementClass)
        : ObjListOut(holder, sig, elementClass), holder_in_(holder), sig_in_(sig) {}
    bool in(Frame &f) {
        if (!holder_in_) return true;
        jobject array = nullptr;
        if (!f.load(holder_in_, sig_in_, &array)) return false;
        if (!array) return true;
        auto a = static_cast<jobjectArray>(array);
        const jsize n = f.env->GetArrayLength(a);
        VQSObject *list = static_cast<VQSObject *>(alloc_list(f, n, sizeof(VQSObject)));
        if (!list) {
            f.drop(array);
            return false;
        }
        *addr() = list;
        *count_addr() = n;
        for (jsize i = 0; i < n; ++i) {
            jobject e = f.env->GetObjectArrayElement(a, i);
            if (!f.jni_ok()) break;
            if (!e) continue;
            const int32_t st = sv().to_object(f.env, e, &list[i], nullptr);
            f.drop(e);
            if (st != 0) {
                list[i] = nullptr;
                f.fail(st);
                break;
            }
        }
        f.drop(array);
        return f.ok();
    }

private:
    jobject holder_in_;
    const char *sig_in_;
};

// ---- secrets, and objects only the call holds ----

// Overwrites memory with zeros through a volatile pointer, a store the compiler keeps.
inline void wipe(void *p, size_t bytes) {
    auto *v = static_cast<volatile unsigned char *>(p);
    for (size_t i = 0; p && i < bytes; ++i) v[i] = 0;
}

inline void free_wide(TBWChar *w) { cp_freeW(w); }
inline void free_block(uint8_t *b) { zt_free(b); }

// A secret Java string (a key in clear) as a new wide string, as StrIn; the copy is
// overwritten with zeros before it is freed, on every path, so the secret does not linger
// in freed memory. `Free` frees the wiped copy.
template <void (*Free)(TBWChar *) = &free_wide> class SecretStrInT {
public:
    explicit SecretStrInT(jstring j) : j_(j) {}
    bool in(Frame &f) {
        if (!j_) return true;
        TBWChar *w = sv().to_wide(f.env, j_);
        if (!w) return f.fail(0);
        const jsize n = f.env->GetStringLength(j_);
        const int32_t have = cp_strlenW(w);
        if (have != n) {
            // U+0000 inside: refused like every string in, the copy wiped all the same.
            wipe(w, static_cast<size_t>(have) * sizeof(TBWChar));
            Free(w);
            return f.invalid(Frame::holds_nul(have));
        }
        w_ = w;
        n_ = n;
        return true;
    }
    void out(Frame &) {}
    void release(Frame &) {
        if (w_) {
            wipe(w_, static_cast<size_t>(n_) * sizeof(TBWChar));
            Free(w_);
        }
        w_ = nullptr;
    }
    const TBWChar *c() const { return w_; }
    int32_t count() const { return n_; }

private:
    jstring j_;
    TBWChar *w_ = nullptr;
    int32_t n_ = 0;
};
using SecretStrIn = SecretStrInT<>;

// A secret Java byte array (a hashed key) as a copy of its bytes, as BytesIn; the copy is
// overwritten with zeros before it is freed.
template <void (*Free)(uint8_t *) = &free_block> class SecretBytesInT {
public:
    explicit SecretBytesInT(jbyteArray j) : j_(j) {}
    bool in(Frame &f) {
        if (!j_) return true;
        const jsize n = f.env->GetArrayLength(j_);
        buf_ = static_cast<uint8_t *>(alloc_list(f, n, 1));
        if (!buf_) return false;
        n_ = n;
        if (n > 0) f.env->GetByteArrayRegion(j_, 0, n, reinterpret_cast<jbyte *>(buf_));
        return f.jni_ok();
    }
    void out(Frame &) {}
    void release(Frame &) {
        if (buf_) {
            wipe(buf_, static_cast<size_t>(n_));
            Free(buf_);
        }
        buf_ = nullptr;
    }
    uint8_t *c() const { return buf_; }
    int32_t count() const { return n_; }

private:
    jbyteArray j_;
    uint8_t *buf_ = nullptr;
    int32_t n_ = 0;
};
using SecretBytesIn = SecretBytesInT<>;

// An object out that only this call holds, such as a form just read (form nodes carry no
// count, so a release gives nothing back): when it does not reach Java (no holder, a
// holder that cannot take it, a result dropped because the call failed after all) it is
// destroyed with `destroy`, and the failure is raised as usual.
class OwnedObjOut : public OutBase {
public:
    using Destroy = int16_t (*)(VQSObject);
    // Made before the call: the C heap's count is taken here when this call is measured.
    // `charges`: the estimate of the objects this call makes (forms', unless said).
    explicit OwnedObjOut(Destroy destroy, Charges &charges = form_charges())
        : destroy_(destroy), charges_(&charges) {
        window_.open(charges);
    }
    OwnedObjOut(jobject holder, const char *sig, Destroy destroy, Charges &charges = form_charges())
        : OutBase(holder, sig), destroy_(destroy), charges_(&charges) {
        window_.open(charges);
    }
    bool in(Frame &) { return true; }
    void out(Frame &f) {
        if (!o_ || (!is_result() && !holder_)) return;
        jobject j = nullptr;
        bool local = false;
        if (!f.to_java(o_, &j, &local)) return;
        if (is_result()) {
            j_ = j;
            local_ = local;
            return;
        }
        if (f.store(holder_, sig_, j)) {
            handed_ = true;
            if (local) f.own(j, o_, charge_of(*charges_, window_));
        } else if (local) {
            sv().give_up(f.env, nullptr, j);
        }
        if (local) f.drop(j);
    }
    void release(Frame &f) {
        if (is_result() && j_) {
            if (f.ok()) {
                handed_ = true;
                if (local_) f.own(j_, o_, charge_of(*charges_, window_));
            } else {
                // The call fails: Java gets null, so the proxy made lets go of the object.
                if (local_) sv().give_up(f.env, nullptr, j_);
                f.drop(j_);
                j_ = nullptr;
            }
        }
        if (o_ && !handed_ && destroy_) {
            const int16_t st = destroy_(o_);
            if (st != 0 && f.ok()) f.fail(st);
        } else {
            f.release(o_);
        }
        o_ = nullptr;
    }
    VQSObject *addr() { return &o_; }
    void put(VQSObject o) { o_ = o; }
    jobject get() const { return j_; }
    jobject failure() const { return nullptr; }

private:
    Destroy destroy_;
    Charges *charges_;
    ChargeWindow window_; // open from before the call until the object's charge is known
    VQSObject o_ = nullptr;
    jobject j_ = nullptr;
    bool local_ = false;
    bool handed_ = false;
};

// Closes a pool no Java proxy reached (DPClose takes the pool variable's address): the
// destroy of a pool a call opened for Java.
inline int16_t close_pool(VQSObject pool) { return DPClose(&pool); }

} // namespace tb::jni
