#define TB_SOURCE "src/java/java_marshal_natives"
#include "java/java_marshal_natives.h"

#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "GenericInterface.h"
#include "MarshalParameter.h"
#include "MarshalRequest.h"
#include "MarshalType.h"
#include "Marshaller.h"
#include "core_report.h"
#include "java/java_bridge.h"
#include "java/jni_text.h"
#include "java/jvm_launch.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"

namespace tb::core {

namespace {

constexpr int32_t kLocGetInstanceOld = 5808;
constexpr int32_t kLocCallerClass = 5807;
constexpr int32_t kLocGetInstanceNew = 2694;
constexpr int32_t kLocDeregister = 5750;
constexpr int32_t kLocCreateById = 5751;
constexpr int32_t kLocSetBinding = 2671;
constexpr int32_t kLocNotify = 5753;
constexpr int32_t kLocCreate = 5754;
constexpr int32_t kLocRegister = 5755;
constexpr int32_t kLocIsListener = 5756;
constexpr int32_t kLocRun = 5811;
constexpr int32_t kLocNewArg2 = 5813;

void release(VQSObject o) {
    if (o && (object_flags(o) & 2)) VQS_VQSObject_ReleaseRef(o);
}

// The native object behind `self` and the caller's package (0 newer, -1 older).
struct Self {
    VQSObject object = nullptr;
    int32_t family = -1;
    Self() = default;
    Self(const Self &) = delete;
    Self &operator=(const Self &) = delete;
    ~Self() { release(object); }
};

// Registers the failure and throws it into Java.
void fail(JNIEnv *env, jobject self, int32_t location, int32_t status) {
    TB_CORE_ERROR(TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED, nullptr);
    VQSJThrowExceptionEx(env, self);
}

bool enter(JNIEnv *env, jobject self, Self *s, int32_t location) {
    if (!env) return false;
    if (java::set_thread_env(env, -1) != 0) {
        fail(env, self, location, -1);
        return false;
    }
    const int32_t st = VQSJConvertToVEXOEx(env, self, &s->object, &s->family);
    if (st != 0 || !s->object) {
        fail(env, self, location, st ? st : -1);
        return false;
    }
    return true;
}

// A Java argument as the native value (booleans: true is 0; chars: the low 8 bits).
template <class N, class J> N to_native(J v) {
    if constexpr (std::is_same_v<J, jboolean>) return v ? 0 : -1;
    else if constexpr (std::is_same_v<N, char>) return static_cast<char>(v & 0xff);
    else return static_cast<N>(v);
}
// A native value for Java (booleans: 0 is true; chars zero-extended).
template <class J, class N> J to_java(N v) {
    if constexpr (std::is_same_v<J, jboolean>) return v == 0 ? JNI_TRUE : JNI_FALSE;
    else if constexpr (std::is_same_v<N, char>) return static_cast<jchar>(static_cast<unsigned char>(v));
    else return static_cast<J>(v);
}

// A Java proxy of the caller's package for a native object (the proxy holds its own
// reference; the one given here is released).
jobject proxy_for(JNIEnv *env, jobject self, VQSObject o, int32_t family, int32_t location) {
    if (!o) return nullptr;
    jobject out = nullptr;
    int32_t local = -1;
    const int32_t st = VQSJConvertToJavaEx(env, o, &out, &local, -1, family);
    release(o);
    if (st != 0) {
        fail(env, self, location, st);
        return nullptr;
    }
    return out;
}

// The Java class of parameter arrays, one global reference per package made once.
jclass parameter_array_class(JNIEnv *env, int32_t family) {
    static std::mutex lock;
    static jclass classes[2] = {};
    const int i = family == 0 ? 0 : 1;
    std::lock_guard<std::mutex> g(lock);
    if (!classes[i]) {
        jclass local = env->FindClass(i == 0 ? "com/Tamberly/marshal/MarshalParameter" : "com/vexo/marshal/MarshalParameter");
        if (!local) {
            VQSJLogException(env, nullptr);
            return nullptr;
        }
        classes[i] = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
    }
    return classes[i];
}

template <class J, class N, auto Op, int32_t Loc> void set_shape(JNIEnv *env, jobject self, J value) {
    Self s;
    if (!enter(env, self, &s, Loc)) return;
    const int32_t st = Op(s.object, to_native<N>(value));
    if (st != 0) fail(env, self, Loc, st);
}

template <class J, class N, auto Op, int32_t Loc> J get_shape(JNIEnv *env, jobject self) {
    Self s;
    if (!enter(env, self, &s, Loc)) return J{};
    N v{};
    const int32_t st = Op(s.object, &v);
    if (st != 0) {
        fail(env, self, Loc, st);
        return J{};
    }
    return to_java<J>(v);
}

template <auto Op, int32_t Loc> void set_text_shape(JNIEnv *env, jobject self, jstring value) {
    Self s;
    if (!enter(env, self, &s, Loc)) return;
    std::string text;
    if (value && !java::read_java_string_utf8(env, value, &text)) {
        fail(env, self, Loc, -1);
        return;
    }
    const int32_t st = Op(s.object, value ? text.c_str() : nullptr);
    if (st != 0) fail(env, self, Loc, st);
}

template <auto Op, int32_t Loc> jstring get_text_shape(JNIEnv *env, jobject self) {
    Self s;
    if (!enter(env, self, &s, Loc)) return nullptr;
    char *text = nullptr;
    const int32_t st = Op(s.object, &text);
    if (st != 0) {
        cp_freeA(text);
        fail(env, self, Loc, st);
        return nullptr;
    }
    jstring out = text ? java::new_java_string_utf8(env, text) : nullptr;
    cp_freeA(text);
    return out;
}

template <auto Op, int32_t Loc> void set_object_shape(JNIEnv *env, jobject self, jobject value) {
    Self s;
    if (!enter(env, self, &s, Loc)) return;
    VQSObject arg = nullptr;
    int32_t st = VQSJConvertToVEXOEx(env, value, &arg, nullptr);
    if (st == 0) st = Op(s.object, arg);
    release(arg);
    if (st != 0) fail(env, self, Loc, st);
}

template <auto Op, int32_t Loc> jobject get_object_shape(JNIEnv *env, jobject self) {
    Self s;
    if (!enter(env, self, &s, Loc)) return nullptr;
    VQSObject o = nullptr;
    const int32_t st = Op(s.object, &o);
    if (st != 0) {
        release(o);
        fail(env, self, Loc, st);
        return nullptr;
    }
    return proxy_for(env, self, o, s.family, Loc);
}

template <auto Op, int32_t Loc> void set_list_shape(JNIEnv *env, jobject self, jobjectArray value) {
    Self s;
    if (!enter(env, self, &s, Loc)) return;
    const jsize n = value ? env->GetArrayLength(value) : 0;
    std::vector<VQSObject> items;
    int32_t st = 0;
    for (jsize i = 0; i < n && st == 0; ++i) {
        jobject e = env->GetObjectArrayElement(value, i);
        VQSObject o = nullptr;
        st = VQSJConvertToVEXOEx(env, e, &o, nullptr);
        if (e) env->DeleteLocalRef(e);
        if (st == 0) items.push_back(o);
    }
    if (st == 0) st = Op(s.object, items.data(), static_cast<int32_t>(items.size()));
    for (VQSObject o : items) release(o);
    if (st != 0) fail(env, self, Loc, st);
}

template <auto Op, int32_t Loc> jobjectArray get_list_shape(JNIEnv *env, jobject self) {
    Self s;
    if (!enter(env, self, &s, Loc)) return nullptr;
    VQSObject *items = nullptr;
    int32_t n = 0;
    int32_t st = Op(s.object, &items, &n);
    jclass cls = st == 0 ? parameter_array_class(env, s.family) : nullptr;
    jobjectArray out = cls ? env->NewObjectArray(n > 0 ? n : 0, cls, nullptr) : nullptr;
    for (int32_t i = 0; out && i < n; ++i) {
        jobject e = nullptr;
        int32_t local = -1;
        if (items[i] && VQSJConvertToJavaEx(env, items[i], &e, &local, -1, s.family) != 0) {
            st = -1;
            break;
        }
        env->SetObjectArrayElement(out, i, e);
        if (e && local == 0) env->DeleteLocalRef(e);
    }
    VQSObject_ReleaseRefList(items, n);
    if (st != 0 || !out) {
        if (out) env->DeleteLocalRef(out);
        fail(env, self, Loc, st ? st : -1);
        return nullptr;
    }
    return out;
}

template <auto Op, int32_t Loc> void set_bytes_shape(JNIEnv *env, jobject self, jbyteArray value) {
    Self s;
    if (!enter(env, self, &s, Loc)) return;
    const jsize n = value ? env->GetArrayLength(value) : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (n > 0) env->GetByteArrayRegion(value, 0, n, reinterpret_cast<jbyte *>(bytes.data()));
    const int32_t st = Op(s.object, n > 0 ? bytes.data() : nullptr, n);
    std::memset(bytes.data(), 0, bytes.size());
    if (st != 0) fail(env, self, Loc, st);
}

template <auto Op, int32_t Loc> jbyteArray get_bytes_shape(JNIEnv *env, jobject self) {
    Self s;
    if (!enter(env, self, &s, Loc)) return nullptr;
    uint8_t *bytes = nullptr;
    int32_t n = 0;
    const int32_t st = Op(s.object, &bytes, &n);
    jbyteArray out = st == 0 ? env->NewByteArray(n > 0 ? n : 0) : nullptr;
    if (out && n > 0) env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte *>(bytes));
    zt_free(bytes);
    if (!out) fail(env, self, Loc, st ? st : -1);
    return out;
}

} // namespace

#define TB_MN_SET(name, loc, J, N, op) \
    void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, J value) { set_shape<J, N, &op, loc>(env, self, value); }
#define TB_MN_GET(name, loc, J, N, op) \
    J Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self) { return get_shape<J, N, &op, loc>(env, self); }
#define TB_MN_SET_TEXT(name, loc, op) \
    void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jstring value) { set_text_shape<&op, loc>(env, self, value); }
#define TB_MN_GET_TEXT(name, loc, op) \
    jstring Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self) { return get_text_shape<&op, loc>(env, self); }
#define TB_MN_SET_OBJECT(name, loc, op) \
    void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jobject value) { set_object_shape<&op, loc>(env, self, value); }
#define TB_MN_GET_OBJECT(name, loc, op) \
    jobject Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self) { return get_object_shape<&op, loc>(env, self); }
#define TB_MN_SET_LIST(name, loc, op) \
    void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jobjectArray value) { set_list_shape<&op, loc>(env, self, value); }
#define TB_MN_GET_LIST(name, loc, op) \
    jobjectArray Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self) { return get_list_shape<&op, loc>(env, self); }
#define TB_MN_SET_BYTES(name, loc, op) \
    void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jbyteArray value) { set_bytes_shape<&op, loc>(env, self, value); }
#define TB_MN_GET_BYTES(name, loc, op) \
    jbyteArray Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self) { return get_bytes_shape<&op, loc>(env, self); }
#include "java/java_marshal_natives.inc"

namespace {

jobject marshaller_proxy(JNIEnv *env, jobject caller, int32_t family, int32_t location) {
    VQSObject m = nullptr;
    const int32_t st = Marshaller_GetSingleton(&m);
    if (st != 0 || !m) {
        fail(env, caller, location, st ? st : -1);
        return nullptr;
    }
    return proxy_for(env, caller, m, family, location);
}

} // namespace

jobject Java_com_vexo_marshal_Marshaller_intGetInstanceImpl(JNIEnv *env, jclass cls) {
    if (!env || java::set_thread_env(env, -1) != 0) return nullptr;
    // The package of the result: that of the calling class.
    jclass classClass = env->FindClass("java/lang/Class");
    jmethodID getName = classClass ? env->GetMethodID(classClass, "getName", "()Ljava/lang/String;") : nullptr;
    auto name = getName ? static_cast<jstring>(env->CallObjectMethod(cls, getName)) : nullptr;
    // A call that threw leaves nothing to read (and JNI allows no further call before the check).
    const bool thrown = env->ExceptionCheck();
    std::string text;
    if (thrown || !name || !java::read_java_string_utf8(env, name, &text)) {
        VQSJLogException(env, nullptr);
        fail(env, cls, kLocCallerClass, -1);
        return nullptr;
    }
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(classClass);
    return marshaller_proxy(env, cls, text.rfind("com.Tamberly.", 0) == 0 ? 0 : -1, kLocGetInstanceOld);
}

jobject Java_com_Tamberly_marshal_Marshaller_intGetInstanceImpl(JNIEnv *env, jclass cls) {
    if (!env || java::set_thread_env(env, -1) != 0) return nullptr;
    return marshaller_proxy(env, cls, 0, kLocGetInstanceNew);
}

void Java_com_vexo_marshal_MarshallerProxy_GIRegisterListenerImpl(JNIEnv *env, jobject self, jobject listener,
                                                                  jint event, jint order) {
    Self s;
    if (!enter(env, self, &s, kLocRegister)) return;
    VQSObject l = nullptr;
    int32_t st = VQSJConvertToVEXOEx(env, listener, &l, nullptr);
    if (st == 0) st = GIRegisterListener(s.object, l, static_cast<uint32_t>(event), order);
    release(l);
    if (st != 0) fail(env, self, kLocRegister, st);
}

void Java_com_vexo_marshal_MarshallerProxy_GIDeregisterListenerImpl(JNIEnv *env, jobject self, jobject listener,
                                                                    jint event) {
    Self s;
    if (!enter(env, self, &s, kLocDeregister)) return;
    VQSObject l = nullptr;
    int32_t st = VQSJConvertToVEXOEx(env, listener, &l, nullptr);
    if (st == 0) st = GIDeregisterListener(s.object, l, static_cast<uint32_t>(event));
    release(l);
    if (st != 0) fail(env, self, kLocDeregister, st);
}

void Java_com_vexo_marshal_MarshallerProxy_GINotifyListenersImpl(JNIEnv *env, jobject self, jobject event) {
    Self s;
    if (!enter(env, self, &s, kLocNotify)) return;
    VQSObject e = nullptr;
    int32_t st = VQSJConvertToVEXOEx(env, event, &e, nullptr);
    if (st == 0) st = GINotifyListeners(s.object, e);
    release(e);
    if (st != 0) fail(env, self, kLocNotify, st);
}

jboolean Java_com_vexo_marshal_MarshallerProxy_GIIsListenerImpl(JNIEnv *env, jobject self, jint event) {
    Self s;
    if (!enter(env, self, &s, kLocIsListener)) return JNI_FALSE;
    int16_t listening = -1;
    const int32_t st = GIIsListener(s.object, static_cast<uint32_t>(event), &listening);
    if (st != 0) {
        fail(env, self, kLocIsListener, st);
        return JNI_FALSE;
    }
    return listening == 0 ? JNI_TRUE : JNI_FALSE;
}

jobject Java_com_vexo_marshal_MarshallerProxy_CreateRequestImpl(JNIEnv *env, jobject self, jobject target,
                                                               jstring className, jstring operation) {
    Self s;
    if (!enter(env, self, &s, kLocCreate)) return nullptr;
    VQSObject t = nullptr;
    std::string cls, op;
    int32_t st = VQSJConvertToVEXOEx(env, target, &t, nullptr);
    if (st == 0 && ((className && !java::read_java_string_utf8(env, className, &cls)) ||
                    (operation && !java::read_java_string_utf8(env, operation, &op))))
        st = -1;
    VQSObject request = nullptr;
    if (st == 0)
        st = Marshaller_CreateRequest(s.object, t, className ? cls.c_str() : nullptr,
                                      operation ? op.c_str() : nullptr, &request);
    release(t);
    if (st != 0) {
        release(request);
        fail(env, self, kLocCreate, st);
        return nullptr;
    }
    return proxy_for(env, self, request, s.family, kLocCreate);
}

void Java_com_vexo_marshal_MarshallerProxy_SetLanguageBindingImpl(JNIEnv *env, jobject self, jint caller, jint target,
                                                                 jstring className, jint version) {
    Self s;
    if (!enter(env, self, &s, kLocSetBinding)) return;
    std::string name;
    int32_t st = -1;
    if (className && java::read_java_string_utf8(env, className, &name))
        st = Marshaller_SetLanguageBinding(s.object, static_cast<uint32_t>(caller), static_cast<uint32_t>(target),
                                           name.c_str(), static_cast<uint32_t>(version));
    if (st != 0) fail(env, self, kLocSetBinding, st);
}

jobject Java_com_vexo_marshal_MarshallerProxy_CreateRequestByIDImpl(JNIEnv *env, jobject self, jint caller,
                                                                   jint target) {
    Self s;
    if (!enter(env, self, &s, kLocCreateById)) return nullptr;
    VQSObject request = nullptr;
    const int32_t st = Marshaller_CreateRequestByID(s.object, static_cast<uint32_t>(caller),
                                                    static_cast<uint32_t>(target), &request);
    if (st != 0) {
        release(request);
        fail(env, self, kLocCreateById, st);
        return nullptr;
    }
    return proxy_for(env, self, request, s.family, kLocCreateById);
}

jobject Java_com_vexo_marshal_MarshalRequestProxy_NewArg2Impl(JNIEnv *env, jobject self, jstring name, jint flags) {
    Self s;
    if (!enter(env, self, &s, kLocNewArg2)) return nullptr;
    std::string text;
    if (name && !java::read_java_string_utf8(env, name, &text)) {
        fail(env, self, kLocNewArg2, -1);
        return nullptr;
    }
    VQSObject p = nullptr;
    const int32_t st = MarshalRequest_NewArg2(s.object, name ? text.c_str() : nullptr, static_cast<uint32_t>(flags), &p);
    if (st != 0) {
        release(p);
        fail(env, self, kLocNewArg2, st);
        return nullptr;
    }
    return proxy_for(env, self, p, s.family, kLocNewArg2);
}

void Java_com_vexo_marshal_MarshalRequestProxy_RunOperationImpl(JNIEnv *env, jobject self, jint flags) {
    Self s;
    if (!enter(env, self, &s, kLocRun)) return;
    char *op = nullptr, *cls = nullptr;
    MarshalRequest_GetOperation(s.object, &op);
    MarshalRequest_GetClassName(s.object, &cls);
    int32_t st = 0;
    if (!op || !cls) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRun, TB_MSG_CALL_FAILED, "a request without class name or operation");
        st = -1;
    } else if (VQSJCheckSecurity(env, (std::string(cls) + "." + op).c_str()) != 0) {
        st = -1; // the security manager refused the call
    } else {
        st = MarshalRequest_RunOperation(s.object, static_cast<uint32_t>(flags));
    }
    cp_freeA(op);
    cp_freeA(cls);
    if (st != 0) fail(env, self, kLocRun, st);
}

} // namespace tb::core
