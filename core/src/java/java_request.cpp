// The marshal request whose target stands for a Java object
// ("com.vexo.marshal.Sun_MarshalRequest"). It inherits everything from the marshal request
// of the C binding but RunOperation, which calls the Java method named by the operation
// through JNI: arguments in by value, out and in-and-out arguments in holder objects
// ("com/vexo/IntHolder", or "com/Tamberly/IntHolder" with call flag 2) whose "value"
// field is read back after the call. The JNI signature of the method is built from the
// parameters' types (jni_signature.h).
#define TB_SOURCE "src/java/java_request"
#include "java/java_request.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MarshalParameter.h"
#include "MarshalParameter_impl.h"
#include "capiruntime/marshal/parameter_record.h"
#include "MarshalRequest.h"
#include "MarshalRequest_impl.h"
#include "MarshalType.h"
#include "core_report.h"
#include "java/java_bridge.h"
#include "java/java_method_names.h"
#include "java/jni_signature.h"
#include "java/jni_text.h"
#include "java/jvm_launch.h"
#include "objects/class_tables.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"

namespace tb::core::java {

namespace {

constexpr int32_t kLocRun = 5824;
constexpr int32_t kLocRegister = 5825;
constexpr int32_t kLocWriteArray = 5838;
constexpr int32_t kLocReadArray = 5839;
constexpr int32_t kMsgUnimplemented = 144;
constexpr uint32_t kFlagIn = 1;
constexpr uint32_t kFlagInOut = 4;
constexpr uint32_t kCallNewClasses = 2;
constexpr uint32_t kParameterVersion = 0x01020300u;
constexpr const char16_t *kParameterClass = u"com.vexo.marshal.MarshalParameter";

void release(VQSObject o) {
    if (o && (object_flags(o) & 2)) VQS_VQSObject_ReleaseRef(o);
}

// A failure that a pending Java exception explains: the exception becomes records.
int32_t java_failed(JNIEnv *env, int32_t location) {
    VQSJLogException(env, nullptr);
    TB_CORE_CALL(location, -1);
    return -1;
}

// The type of a parameter or of a marshal type object.
int32_t read_type(VQSObject typeObject, MarshalParamType *out) {
    uint32_t code = 0;
    if (!typeObject || MarshalType_GetTypeID(typeObject, &code) != 0) return -1;
    out->code = static_cast<int32_t>(code);
    out->element = 0;
    out->interface_name.clear();
    VQSObject nameHolder = typeObject;
    VQSObject element = nullptr;
    if (code == kMarshalSequence) {
        uint32_t ecode = 0;
        if (MarshalType_GetSequenceType(typeObject, &element) != 0 || !element ||
            MarshalType_GetTypeID(element, &ecode) != 0) {
            release(element);
            return -1;
        }
        out->element = static_cast<int32_t>(ecode);
        nameHolder = element;
    }
    if ((code == kMarshalInterface) || (code == kMarshalSequence && out->element == kMarshalInterface)) {
        char *name = nullptr;
        if (MarshalType_GetInterfaceName(nameHolder, &name) == 0 && name) out->interface_name = name;
        cp_freeA(name);
    }
    release(element);
    return 0;
}

int32_t param_type(VQSObject parameter, MarshalParamType *out) {
    VQSObject t = nullptr;
    if (MarshalParameter_GetType(parameter, &t) != 0 || !t) {
        TB_CORE_INVALID(kLocRun);
        return -1;
    }
    int32_t st = read_type(t, out);
    release(t);
    if (st != 0) TB_CORE_CALL(kLocRun, st);
    return st;
}

// The slash name of an interface's Java class.
std::string interface_class(const std::string &dotted, uint32_t callFlags) {
    std::string n = (callFlags & kCallNewClasses) ? vexo_to_tamberly(dotted) : tamberly_to_vexo(dotted);
    for (char &c : n)
        if (c == '.') c = '/';
    return n;
}

// The by-value JNI type of a code ("I", "Ljava/lang/String;", ...).
std::string value_signature(const MarshalParamType &t, uint32_t callFlags) {
    std::string s;
    if (append_param_signature(t, kParamByValue, static_cast<int32_t>(callFlags), &s) != 0) return std::string();
    return s;
}

// ---- values between marshal parameters and Java ----

// The signed and unsigned forms of one width are one Java type.
int32_t get_long(VQSObject p, int32_t code, int32_t *out) {
    if (code == kMarshalLong) return MarshalParameter_GetLongValue(p, out);
    uint32_t u = 0;
    int32_t st = MarshalParameter_GetUnsignedLongValue(p, &u);
    *out = static_cast<int32_t>(u);
    return st;
}
int32_t get_short(VQSObject p, int32_t code, int16_t *out) {
    if (code == kMarshalShort) return MarshalParameter_GetShortValue(p, out);
    uint16_t u = 0;
    int32_t st = MarshalParameter_GetUnsignedShortValue(p, &u);
    *out = static_cast<int16_t>(u);
    return st;
}
int32_t get_longlong(VQSObject p, int32_t code, int64_t *out) {
    if (code == kMarshalLongLong) return MarshalParameter_GetLongLongValue(p, out);
    uint64_t u = 0;
    int32_t st = MarshalParameter_GetUnsignedLongLongValue(p, &u);
    *out = static_cast<int64_t>(u);
    return st;
}

// The shared record of a marshal parameter, or null for another object.
tb::marshal::MarshalParameterRecord *record_of(VQSObject p) {
    if (!p || VQSObject_IsInstanceOf(p, kParameterClass) != 0) return nullptr;
    return reinterpret_cast<tb::marshal::MarshalParameterRecord *>(p->levelWords[MarshalParameter_LEVEL]);
}

// The type id a parameter holds (0 when untyped).
uint32_t held_type(VQSObject p) {
    VQSObject t = nullptr;
    uint32_t id = 0;
    if (MarshalParameter_GetType(p, &t) == 0 && t) MarshalType_GetTypeID(t, &id);
    release(t);
    return id;
}

// A new element parameter of the code, its value set by `set`.
template <class Set> VQSObject new_element(Set set) {
    VQSObject e = VQSObject_AllocateObjectImpl(kParameterClass, kParameterVersion, 0, 0);
    if (e && set(e) != 0) {
        release(e);
        e = nullptr;
    }
    return e;
}

// ---- scalar elements: one Java type per width ----
// An element parameter's value as the Java value (unsigned forms in the signed Java type
// of their width; booleans: 0 is true; chars zero-extended).
int32_t java_value(VQSObject p, int32_t code, jint *out) {
    int32_t v = 0;
    const int32_t st = get_long(p, code, &v);
    *out = v;
    return st;
}
int32_t java_value(VQSObject p, int32_t code, jshort *out) {
    int16_t v = 0;
    const int32_t st = get_short(p, code, &v);
    *out = v;
    return st;
}
int32_t java_value(VQSObject p, int32_t code, jlong *out) {
    int64_t v = 0;
    const int32_t st = get_longlong(p, code, &v);
    *out = v;
    return st;
}
int32_t java_value(VQSObject p, int32_t, jfloat *out) { return MarshalParameter_GetFloatValue(p, out); }
int32_t java_value(VQSObject p, int32_t, jdouble *out) { return MarshalParameter_GetDoubleValue(p, out); }
int32_t java_value(VQSObject p, int32_t, jboolean *out) {
    int32_t v = -1;
    const int32_t st = MarshalParameter_GetBooleanValue(p, &v);
    *out = v == 0 ? JNI_TRUE : JNI_FALSE;
    return st;
}
int32_t java_value(VQSObject p, int32_t, jchar *out) {
    char v = 0;
    const int32_t st = MarshalParameter_GetCharValue(p, &v);
    *out = static_cast<unsigned char>(v);
    return st;
}

// A Java value stored into an element parameter of the code (the reverse of java_value;
// a char keeps its low 8 bits).
int32_t set_value(VQSObject p, int32_t code, jint v) {
    return code == kMarshalLong ? MarshalParameter_SetLongValue(p, v)
                                : MarshalParameter_SetUnsignedLongValue(p, static_cast<uint32_t>(v));
}
int32_t set_value(VQSObject p, int32_t code, jshort v) {
    return code == kMarshalShort ? MarshalParameter_SetShortValue(p, v)
                                 : MarshalParameter_SetUnsignedShortValue(p, static_cast<uint16_t>(v));
}
int32_t set_value(VQSObject p, int32_t code, jlong v) {
    return code == kMarshalLongLong ? MarshalParameter_SetLongLongValue(p, v)
                                    : MarshalParameter_SetUnsignedLongLongValue(p, static_cast<uint64_t>(v));
}
int32_t set_value(VQSObject p, int32_t, jfloat v) { return MarshalParameter_SetFloatValue(p, v); }
int32_t set_value(VQSObject p, int32_t, jdouble v) { return MarshalParameter_SetDoubleValue(p, v); }
int32_t set_value(VQSObject p, int32_t, jboolean v) { return MarshalParameter_SetBooleanValue(p, v ? 0 : -1); }
int32_t set_value(VQSObject p, int32_t, jchar v) { return MarshalParameter_SetCharValue(p, static_cast<char>(v & 0xff)); }

// The JNI functions of one primitive array type.
template <class A, class E> struct JniArray {
    A (JNIEnv::*make)(jsize);
    void (JNIEnv::*read)(A, jsize, jsize, E *);
    void (JNIEnv::*write)(A, jsize, jsize, const E *);
};

// Runs f with the JNI array functions of a scalar element code; false for other codes.
template <class F> bool with_scalar_array(int32_t code, F f) {
    switch (code) {
    case kMarshalULong:
    case kMarshalLong:
        f(JniArray<jintArray, jint>{&JNIEnv::NewIntArray, &JNIEnv::GetIntArrayRegion, &JNIEnv::SetIntArrayRegion});
        return true;
    case kMarshalUShort:
    case kMarshalShort:
        f(JniArray<jshortArray, jshort>{&JNIEnv::NewShortArray, &JNIEnv::GetShortArrayRegion,
                                        &JNIEnv::SetShortArrayRegion});
        return true;
    case kMarshalLongLong:
    case kMarshalULongLong:
        f(JniArray<jlongArray, jlong>{&JNIEnv::NewLongArray, &JNIEnv::GetLongArrayRegion, &JNIEnv::SetLongArrayRegion});
        return true;
    case kMarshalFloat:
        f(JniArray<jfloatArray, jfloat>{&JNIEnv::NewFloatArray, &JNIEnv::GetFloatArrayRegion,
                                        &JNIEnv::SetFloatArrayRegion});
        return true;
    case kMarshalDouble:
        f(JniArray<jdoubleArray, jdouble>{&JNIEnv::NewDoubleArray, &JNIEnv::GetDoubleArrayRegion,
                                          &JNIEnv::SetDoubleArrayRegion});
        return true;
    case kMarshalBoolean:
        f(JniArray<jbooleanArray, jboolean>{&JNIEnv::NewBooleanArray, &JNIEnv::GetBooleanArrayRegion,
                                            &JNIEnv::SetBooleanArrayRegion});
        return true;
    case kMarshalChar:
        f(JniArray<jcharArray, jchar>{&JNIEnv::NewCharArray, &JNIEnv::GetCharArrayRegion, &JNIEnv::SetCharArrayRegion});
        return true;
    default:
        return false;
    }
}

// A new Java array of the elements' values (null when it cannot be made).
template <class A, class E>
A write_scalars(JNIEnv *env, const JniArray<A, E> &fns, const VQSObject *elements, jsize count, int32_t code,
                int32_t *st) {
    std::vector<E> values(static_cast<size_t>(count));
    for (jsize i = 0; i < count; ++i) *st |= java_value(elements[i], code, &values[static_cast<size_t>(i)]);
    A a = (env->*fns.make)(count);
    if (a) (env->*fns.write)(a, 0, count, values.data());
    return a;
}

// One element parameter per value of the Java array (false when one cannot be made).
template <class A, class E>
bool read_scalars(JNIEnv *env, const JniArray<A, E> &fns, jobject array, jsize n, int32_t code,
                  std::vector<VQSObject> *made) {
    std::vector<E> values(static_cast<size_t>(n));
    if (n > 0) (env->*fns.read)(static_cast<A>(array), 0, n, values.data());
    if (env->ExceptionCheck()) return false;
    for (const E v : values) {
        VQSObject e = new_element([&](VQSObject p) { return set_value(p, code, v); });
        if (!e) return false;
        made->push_back(e);
    }
    return true;
}

// A Java array of a sequence parameter's elements (null for an empty one).
int32_t write_array(JNIEnv *env, VQSObject parameter, const MarshalParamType &t, uint32_t callFlags, jobject *out) {
    *out = nullptr;
    VQSObject *elements = nullptr;
    int32_t n = 0;
    if (MarshalParameter_GetSequenceValue(parameter, &elements, &n) != 0) {
        TB_CORE_CALL(kLocWriteArray, -1);
        return -1;
    }
    struct Free {
        VQSObject *e;
        int32_t n;
        ~Free() { VQSObject_ReleaseRefList(e, n); }
    } f{elements, n};
    if (n <= 0) return 0;
    const jsize count = n;
    int32_t st = 0;
    const bool scalar = with_scalar_array(t.element, [&](const auto &fns) {
        *out = write_scalars(env, fns, elements, count, t.element, &st);
    });
    if (!scalar && (t.element == kMarshalString || t.element == kMarshalInterface || t.element == kMarshalAny)) {
        std::string cls = t.element == kMarshalString ? "java/lang/String"
                          : t.element == kMarshalAny
                              ? ((callFlags & kCallNewClasses) ? "com/Tamberly/VQSUserData" : "com/vexo/VQSUserData")
                              : interface_class(t.interface_name, callFlags);
        jclass ec = env->FindClass(cls.c_str());
        jobjectArray a = ec ? env->NewObjectArray(count, ec, nullptr) : nullptr;
        if (ec) env->DeleteLocalRef(ec);
        for (jsize i = 0; a && i < count && st == 0; ++i) {
            jobject v = nullptr;
            int32_t local = 0;
            if (t.element == kMarshalString) {
                char *s = nullptr;
                st = MarshalParameter_GetStringValue(elements[i], &s);
                if (st == 0 && s) v = new_java_string_utf8(env, s);
                cp_freeA(s);
            } else {
                VQSObject o = nullptr;
                st = t.element == kMarshalAny ? MarshalParameter_GetAnyValue(elements[i], &o)
                                              : MarshalParameter_GetInterfaceValue(elements[i], &o);
                if (st == 0 && o)
                    st = VQSJConvertToJavaEx(env, o, &v, &local, 0, (callFlags & kCallNewClasses) ? 0 : -1);
                release(o);
            }
            if (v) env->SetObjectArrayElement(a, i, v);
            if (v && local == 0) env->DeleteLocalRef(v);
        }
        *out = a;
    } else if (!scalar) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocWriteArray, kMsgUnimplemented, nullptr);
        return -1;
    }
    if (env->ExceptionCheck() || !*out) return java_failed(env, kLocWriteArray);
    if (st != 0) {
        TB_CORE_CALL(kLocWriteArray, st);
        return -1;
    }
    return 0;
}

// The elements of a Java array stored into a sequence parameter (a null array: none).
int32_t read_array(JNIEnv *env, jobject array, VQSObject parameter, const MarshalParamType &t) {
    const jsize n = array ? env->GetArrayLength(static_cast<jarray>(array)) : 0;
    std::vector<VQSObject> made;
    struct Free {
        std::vector<VQSObject> *m;
        ~Free() {
            for (VQSObject o : *m) release(o);
        }
    } f{&made};
    made.reserve(static_cast<size_t>(n));
    bool ok = true;
    const bool scalar = with_scalar_array(t.element, [&](const auto &fns) {
        ok = read_scalars(env, fns, array, n, t.element, &made);
    });
    for (jsize i = 0; !scalar && ok && i < n; ++i) {
        VQSObject e = nullptr;
        switch (t.element) {
        case kMarshalString: {
            auto s = static_cast<jstring>(env->GetObjectArrayElement(static_cast<jobjectArray>(array), i));
            std::string text;
            const bool read = !s || read_java_string_utf8(env, s, &text);
            if (s) env->DeleteLocalRef(s);
            if (read)
                e = new_element([&](VQSObject p) { return MarshalParameter_SetStringValue(p, s ? text.c_str() : nullptr); });
            break;
        }
        case kMarshalInterface:
        case kMarshalAny: {
            jobject j = env->GetObjectArrayElement(static_cast<jobjectArray>(array), i);
            VQSObject o = nullptr;
            const bool converted = VQSJConvertToVEXOEx(env, j, &o, nullptr) == 0;
            if (j) env->DeleteLocalRef(j);
            if (converted)
                e = new_element([&](VQSObject p) {
                    return t.element == kMarshalAny ? MarshalParameter_SetAnyValue(p, o)
                                                    : MarshalParameter_SetInterfaceValue(p, o);
                });
            release(o);
            break;
        }
        default:
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocReadArray, kMsgUnimplemented, nullptr);
            return -1;
        }
        if (e) made.push_back(e);
        else ok = false;
    }
    if (env->ExceptionCheck()) return java_failed(env, kLocReadArray);
    if (!ok) {
        TB_CORE_CALL(kLocReadArray, -1);
        return -1;
    }
    // An empty Java array and a null one both give an empty sequence; its element type
    // comes from the parameter's type.
    int32_t st = MarshalParameter_SetSequenceValue(parameter, made.data(), static_cast<int32_t>(made.size()));
    if (st != 0) TB_CORE_CALL(kLocReadArray, st);
    return st;
}

// A parameter's value as a JNI value. *mark becomes 0 for a new local reference.
int32_t to_java(JNIEnv *env, VQSObject p, const MarshalParamType &t, uint32_t callFlags, jvalue *v, int32_t *mark) {
    *mark = -1;
    v->j = 0;
    int32_t st = 0;
    switch (t.code) {
    case kMarshalULong:
    case kMarshalLong: {
        int32_t x = 0;
        st = get_long(p, t.code, &x);
        v->i = x;
        break;
    }
    case kMarshalLongLong:
    case kMarshalULongLong: {
        int64_t x = 0;
        st = get_longlong(p, t.code, &x);
        v->j = x;
        break;
    }
    case kMarshalUShort:
    case kMarshalShort: {
        int16_t x = 0;
        st = get_short(p, t.code, &x);
        v->s = x;
        break;
    }
    case kMarshalBoolean: {
        int32_t x = -1;
        st = MarshalParameter_GetBooleanValue(p, &x);
        v->z = x == 0 ? JNI_TRUE : JNI_FALSE;
        break;
    }
    case kMarshalChar: {
        char x = 0;
        st = MarshalParameter_GetCharValue(p, &x);
        v->c = static_cast<unsigned char>(x); // zero-extended
        break;
    }
    case kMarshalOctet: {
        uint8_t x = 0;
        st = MarshalParameter_GetOctetValue(p, &x);
        v->b = static_cast<jbyte>(x);
        break;
    }
    case kMarshalFloat:
        st = MarshalParameter_GetFloatValue(p, &v->f);
        break;
    case kMarshalDouble:
        st = MarshalParameter_GetDoubleValue(p, &v->d);
        break;
    case kMarshalString: {
        char *s = nullptr;
        st = MarshalParameter_GetStringValue(p, &s);
        if (st == 0 && s) {
            v->l = new_java_string_utf8(env, s);
            *mark = 0;
            if (!v->l) st = -1;
        }
        cp_freeA(s);
        break;
    }
    case kMarshalInterface:
    case kMarshalAny: {
        VQSObject o = nullptr;
        st = t.code == kMarshalAny ? MarshalParameter_GetAnyValue(p, &o) : MarshalParameter_GetInterfaceValue(p, &o);
        if (st == 0 && o) st = VQSJConvertToJavaEx(env, o, &v->l, mark, 0, (callFlags & kCallNewClasses) ? 0 : -1);
        release(o);
        break;
    }
    case kMarshalOctets: {
        uint8_t *bytes = nullptr;
        int32_t n = 0;
        st = MarshalParameter_GetOctetSequenceValue(p, &bytes, &n);
        if (st == 0) {
            jbyteArray a = env->NewByteArray(n > 0 ? n : 0);
            if (a && n > 0) env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte *>(bytes));
            v->l = a;
            *mark = 0;
            if (!a) st = -1;
        }
        zt_free(bytes);
        break;
    }
    case kMarshalSequence:
        st = write_array(env, p, t, callFlags, &v->l);
        if (st == 0) *mark = 0;
        return st;
    default:
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRun, kMsgUnimplemented, nullptr);
        return -1;
    }
    if (env->ExceptionCheck()) return java_failed(env, kLocRun);
    if (st != 0) TB_CORE_CALL(kLocRun, st);
    return st;
}

// Stores a Java value (of the parameter's type) into the parameter.
int32_t set_fresh(JNIEnv *env, VQSObject p, const MarshalParamType &t, const jvalue &v) {
    int32_t st = 0;
    switch (t.code) {
    case kMarshalULong: st = MarshalParameter_SetUnsignedLongValue(p, static_cast<uint32_t>(v.i)); break;
    case kMarshalLong: st = MarshalParameter_SetLongValue(p, v.i); break;
    case kMarshalULongLong: st = MarshalParameter_SetUnsignedLongLongValue(p, static_cast<uint64_t>(v.j)); break;
    case kMarshalLongLong: st = MarshalParameter_SetLongLongValue(p, v.j); break;
    case kMarshalUShort: st = MarshalParameter_SetUnsignedShortValue(p, static_cast<uint16_t>(v.s)); break;
    case kMarshalShort: st = MarshalParameter_SetShortValue(p, v.s); break;
    case kMarshalBoolean: st = MarshalParameter_SetBooleanValue(p, v.z ? 0 : -1); break;
    case kMarshalChar: st = MarshalParameter_SetCharValue(p, static_cast<char>(v.c & 0xff)); break;
    case kMarshalOctet: st = MarshalParameter_SetOctetValue(p, static_cast<uint8_t>(v.b)); break;
    case kMarshalFloat: st = MarshalParameter_SetFloatValue(p, v.f); break;
    case kMarshalDouble: st = MarshalParameter_SetDoubleValue(p, v.d); break;
    case kMarshalString: {
        std::string text;
        if (v.l && !read_java_string_utf8(env, static_cast<jstring>(v.l), &text)) return java_failed(env, kLocRun);
        st = MarshalParameter_SetStringValue(p, v.l ? text.c_str() : nullptr);
        break;
    }
    case kMarshalInterface:
    case kMarshalAny: {
        VQSObject o = nullptr;
        st = VQSJConvertToVEXOEx(env, v.l, &o, nullptr);
        if (st == 0)
            st = t.code == kMarshalAny ? MarshalParameter_SetAnyValue(p, o) : MarshalParameter_SetInterfaceValue(p, o);
        release(o);
        break;
    }
    case kMarshalOctets: {
        auto a = static_cast<jbyteArray>(v.l);
        const jsize n = a ? env->GetArrayLength(a) : 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        if (n > 0) env->GetByteArrayRegion(a, 0, n, reinterpret_cast<jbyte *>(bytes.data()));
        if (env->ExceptionCheck()) return java_failed(env, kLocRun);
        st = MarshalParameter_SetOctetSequenceValue(p, bytes.data(), n);
        break;
    }
    case kMarshalSequence: return read_array(env, v.l, p, t);
    default:
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRun, kMsgUnimplemented, nullptr);
        return -1;
    }
    if (st != 0) TB_CORE_CALL(kLocRun, st);
    return st;
}

// Stores a Java value into the parameter. A parameter takes one type in its life, so a
// typed one (an out or in-and-out argument, a result typed by its return type) gets the
// value of a new parameter of the same type: the two records swap their values, and the
// new parameter frees the old value as it goes.
int32_t from_java(JNIEnv *env, VQSObject p, const MarshalParamType &t, const jvalue &v) {
    if (held_type(p) == 0) return set_fresh(env, p, t, v);
    VQSObject tmp = VQSObject_AllocateObjectImpl(kParameterClass, kParameterVersion, 0, 0);
    if (!tmp) {
        TB_CORE_CALL(kLocRun, -1);
        return -1;
    }
    int32_t st = set_fresh(env, tmp, t, v);
    tb::marshal::MarshalParameterRecord *a = record_of(p), *b = record_of(tmp);
    if (st == 0 && (!a || !b || held_type(tmp) != static_cast<uint32_t>(t.code))) {
        TB_CORE_CALL(kLocRun, -1);
        st = -1;
    }
    if (st == 0) {
        std::swap(a->value, b->value);
        std::swap(a->heldObjectFlags, b->heldObjectFlags);
    }
    release(tmp);
    return st;
}

// Reads or writes a holder's "value" field.
bool holder_field(JNIEnv *env, jobject holder, const std::string &sig, jfieldID *out) {
    jclass c = env->GetObjectClass(holder);
    *out = c ? env->GetFieldID(c, "value", sig.c_str()) : nullptr;
    if (c) env->DeleteLocalRef(c);
    return *out != nullptr;
}

void set_field(JNIEnv *env, jobject h, jfieldID f, char kind, const jvalue &v) {
    switch (kind) {
    case 'I': env->SetIntField(h, f, v.i); break;
    case 'J': env->SetLongField(h, f, v.j); break;
    case 'S': env->SetShortField(h, f, v.s); break;
    case 'Z': env->SetBooleanField(h, f, v.z); break;
    case 'C': env->SetCharField(h, f, v.c); break;
    case 'B': env->SetByteField(h, f, v.b); break;
    case 'F': env->SetFloatField(h, f, v.f); break;
    case 'D': env->SetDoubleField(h, f, v.d); break;
    default: env->SetObjectField(h, f, v.l); break;
    }
}

jvalue get_field(JNIEnv *env, jobject h, jfieldID f, char kind) {
    jvalue v;
    v.j = 0;
    switch (kind) {
    case 'I': v.i = env->GetIntField(h, f); break;
    case 'J': v.j = env->GetLongField(h, f); break;
    case 'S': v.s = env->GetShortField(h, f); break;
    case 'Z': v.z = env->GetBooleanField(h, f); break;
    case 'C': v.c = env->GetCharField(h, f); break;
    case 'B': v.b = env->GetByteField(h, f); break;
    case 'F': v.f = env->GetFloatField(h, f); break;
    case 'D': v.d = env->GetDoubleField(h, f); break;
    default: v.l = env->GetObjectField(h, f); break;
    }
    return v;
}

struct Argument {
    VQSObject parameter = nullptr;
    MarshalParamType type;
    uint32_t flags = 0;
    std::string valueSig;
};

// The call itself: arguments, signature, method, result, write-back.
int32_t call_java(JNIEnv *env, VQSObject request, jobject target, std::vector<Argument> &args,
                  std::vector<jvalue> &values, std::vector<int32_t> &marks, VQSObject returnType, VQSObject result,
                  uint32_t callFlags) {
    std::string signature = "(";
    for (size_t i = 0; i < args.size(); ++i) {
        Argument &a = args[i];
        int32_t st = param_type(a.parameter, &a.type);
        if (st != 0) return st;
        MarshalParameter_GetFlags(a.parameter, &a.flags);
        a.valueSig = value_signature(a.type, callFlags);
        const bool byValue = (a.flags & kFlagIn) != 0;
        std::string sig;
        st = append_param_signature(a.type, byValue ? kParamByValue : 0, static_cast<int32_t>(callFlags), &sig);
        if (st != 0 || a.valueSig.empty() ||
            (!byValue && a.type.code == kMarshalOctets && (a.flags & kFlagInOut))) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRun, kMsgUnimplemented, nullptr);
            return -1;
        }
        signature += sig;
        if (byValue) {
            st = to_java(env, a.parameter, a.type, callFlags, &values[i], &marks[i]);
            if (st != 0) return st;
            continue;
        }
        // A holder: "L<class>;" of the signature names its class.
        const std::string holderClass = sig.substr(1, sig.size() - 2);
        jclass hc = env->FindClass(holderClass.c_str());
        jobject holder = hc ? env->AllocObject(hc) : nullptr;
        if (hc) env->DeleteLocalRef(hc);
        if (!holder) return java_failed(env, kLocRun);
        values[i].l = holder;
        marks[i] = 0;
        if (a.flags & kFlagInOut) {
            jvalue v;
            int32_t mark = -1;
            jfieldID f = nullptr;
            if ((st = to_java(env, a.parameter, a.type, callFlags, &v, &mark)) != 0) return st;
            if (!holder_field(env, holder, a.valueSig, &f)) {
                if (mark == 0 && v.l) env->DeleteLocalRef(v.l);
                return java_failed(env, kLocRun);
            }
            set_field(env, holder, f, a.valueSig[0], v);
            if (mark == 0 && v.l) env->DeleteLocalRef(v.l);
        }
    }
    signature += ")";
    MarshalParamType rt;
    bool hasResult = false;
    if (returnType) {
        if (read_type(returnType, &rt) != 0) {
            TB_CORE_CALL(kLocRun, -1);
            return -1;
        }
        hasResult = rt.code != 0;
    }
    const std::string resultSig = hasResult ? value_signature(rt, callFlags) : "V";
    if (resultSig.empty()) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRun, kMsgUnimplemented, nullptr);
        return -1;
    }
    signature += resultSig;
    char *operation = nullptr;
    if (MarshalRequest_GetOperation(request, &operation) != 0 || !operation) {
        cp_freeA(operation);
        TB_CORE_CALL(kLocRun, -1);
        return -1;
    }
    // A method of one of the system's interfaces has the Java name its generated interface
    // declares, which the proxy's operation need not be.
    std::string methodName = operation;
    cp_freeA(operation);
    char *interfaceName = nullptr;
    const JavaMethodName *row = nullptr;
    if (MarshalRequest_GetClassName(request, &interfaceName) == 0 && interfaceName)
        row = find_java_method(interfaceName, methodName);
    cp_freeA(interfaceName);
    if (row) {
        if (signature != row->descriptor) {
            const std::string text = std::string(row->interface_name) + "." + row->java_name + row->descriptor +
                                     " called as " + signature;
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRun, TB_MSG_CALL_FAILED, text.c_str());
            return -1;
        }
        methodName = row->java_name;
    }
    jclass tc = env->GetObjectClass(target);
    jmethodID method = tc ? env->GetMethodID(tc, methodName.c_str(), signature.c_str()) : nullptr;
    if (tc) env->DeleteLocalRef(tc);
    if (!method) return java_failed(env, kLocRun);
    jvalue r;
    r.j = 0;
    const jvalue *argv = values.empty() ? nullptr : values.data();
    switch (hasResult ? resultSig[0] : 'V') {
    case 'V': env->CallVoidMethodA(target, method, argv); break;
    case 'Z': r.z = env->CallBooleanMethodA(target, method, argv); break;
    case 'C': r.c = env->CallCharMethodA(target, method, argv); break;
    case 'B': r.b = env->CallByteMethodA(target, method, argv); break;
    case 'S': r.s = env->CallShortMethodA(target, method, argv); break;
    case 'I': r.i = env->CallIntMethodA(target, method, argv); break;
    case 'J': r.j = env->CallLongMethodA(target, method, argv); break;
    case 'F': r.f = env->CallFloatMethodA(target, method, argv); break;
    case 'D': r.d = env->CallDoubleMethodA(target, method, argv); break;
    default: r.l = env->CallObjectMethodA(target, method, argv); break;
    }
    if (env->ExceptionCheck()) return java_failed(env, kLocRun);
    int32_t st = 0;
    if (hasResult) {
        if (rt.code == kMarshalSequence || rt.code == kMarshalOctets) st = MarshalParameter_SetType(result, returnType);
        if (st == 0) st = from_java(env, result, rt, r);
        const bool object = resultSig[0] == 'L' || resultSig[0] == '[';
        if (object && r.l) env->DeleteLocalRef(r.l);
        if (st != 0) return st;
    }
    st = MarshalRequest_SetReturnValue(request, result);
    if (st != 0) {
        TB_CORE_CALL(kLocRun, st);
        return st;
    }
    // The holders' values back into the out and in-and-out parameters.
    for (size_t i = 0; i < args.size(); ++i) {
        Argument &a = args[i];
        if (a.flags & kFlagIn) continue;
        jfieldID f = nullptr;
        if (!holder_field(env, values[i].l, a.valueSig, &f)) return java_failed(env, kLocRun);
        jvalue v = get_field(env, values[i].l, f, a.valueSig[0]);
        if (env->ExceptionCheck()) return java_failed(env, kLocRun);
        st = from_java(env, a.parameter, a.type, v);
        const bool object = a.valueSig[0] == 'L' || a.valueSig[0] == '[';
        if (object && v.l) env->DeleteLocalRef(v.l);
        if (st != 0) return st;
    }
    return 0;
}

int32_t run_operation(VQSObject request, uint32_t callFlags) try {
    if (!request) {
        TB_CORE_INVALID(kLocRun);
        return -1;
    }
    JNIEnv *env = nullptr;
    int32_t marker = -1;
    if (get_thread_env(&env, &marker) != 0 || !env) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocRun, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    VQSObject target = nullptr;
    int32_t st = MarshalRequest_GetTarget(request, &target);
    void *proxy = nullptr;
    if (st == 0 && target) st = VQSObject_GetProxy(target, 1, &proxy);
    release(target);
    if (st != 0 || !proxy) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, st, kLocRun, TB_MSG_CALL_FAILED, "the target stands for no Java object");
        return st ? st : -1;
    }
    VQSObject *list = nullptr;
    int32_t n = 0;
    if ((st = MarshalRequest_GetArgList(request, &list, &n)) != 0) {
        TB_CORE_CALL(kLocRun, st);
        return st;
    }
    VQSObject returnType = nullptr;
    MarshalRequest_GetReturnType(request, &returnType);
    VQSObject result = VQSObject_AllocateObjectImpl(kParameterClass, kParameterVersion, 0, 0);
    std::vector<Argument> args(static_cast<size_t>(n > 0 ? n : 0));
    std::vector<jvalue> values(args.size());
    std::vector<int32_t> marks(args.size(), -1);
    for (size_t i = 0; i < args.size(); ++i) {
        args[i].parameter = list[i];
        values[i].j = 0;
    }
    if (!result) {
        TB_CORE_CALL(kLocRun, -1);
        st = -1;
    } else {
        // The call's local references live in a frame of their own.
        if (env->PushLocalFrame(static_cast<jint>(2 * args.size() + 16)) != 0) {
            st = java_failed(env, kLocRun);
        } else {
            st = call_java(env, request, static_cast<jobject>(proxy), args, values, marks, returnType, result,
                           callFlags);
            for (size_t i = 0; i < args.size(); ++i)
                if (marks[i] == 0 && values[i].l) env->DeleteLocalRef(values[i].l);
            env->PopLocalFrame(nullptr);
        }
    }
    release(result);
    release(returnType);
    VQSObject_ReleaseRefList(list, n);
    return st;
}
TB_CORE_C_BOUNDARY(kLocRun, -1)

} // namespace

TBStatus register_java_request_class() {
    // Once per object system: a later system (after a shutdown) registers it again.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    int16_t known = -1;
    if (VQSObject_IsClassRegistered(kJavaRequestClass, kJavaRequestVersion, &known) == 0 && known == 0) return 0;
    static MarshalRequest_EPV table = [] {
        MarshalRequest_EPV t{};
        MarshalRequest_InitTable(as_epv(t), MarshalRequest_VERSION);
        t.RunOperation = &run_operation;
        return t;
    }();
    static std::vector<unsigned char> own(sizeof(EPV));
    auto *ownTable = reinterpret_cast<EPV *>(own.data());
    ownTable->slotCount = 0;
    ownTable->version = kJavaRequestVersion;
    TBStatus st = register_class_tables(kJavaRequestClass, kJavaRequestVersion, kJavaRequestVersion,
                                        u"com.vexo.marshal.MarshalRequest", MarshalRequest_VERSION, 2,
                                        {nullptr, as_epv(table), ownTable}, nullptr, 0);
    if (st != 0) TB_CORE_CALL(kLocRegister, st);
    return st;
}

} // namespace tb::core::java
