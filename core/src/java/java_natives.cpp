#define TB_SOURCE "src/java/java_natives"
#include "java/java_natives.h"

#include <string>

#include "VOD.h"
#include "VOD_impl.h"
#include "core_report.h"
#include "generic/global_vqx.h"
#include "java/handle_table.h"
#include "java/java_bridge.h"
#include "java/jni_text.h"
#include "java/jvm_launch.h"
#include "objects/flat_adapters.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "registry/registry.h"

namespace tb::core {

namespace {

constexpr int32_t kLocGetInstanceOld = 5749;
constexpr int32_t kLocGetInstanceNew = 2692;
constexpr int32_t kLocClearProxy = 5792;
constexpr int32_t kLocGetClassName = 4134;
constexpr int32_t kLocGlobalVqx = 5750;
constexpr int32_t kLocLicense = 6943;
constexpr int32_t kLocProgramName = 6942;
constexpr int32_t kLocProgramVersion = 6941;
constexpr int32_t kLocMinimumApi = 6940;
constexpr int32_t kLocFindRgb = 11725;

bool enter(JNIEnv *env) { return env && java::set_thread_env(env, -1) == 0; }

// The Java object of a native object in the calling class's family (newNames for
// com.Tamberly), or null with the failure registered at the location and thrown as the
// exception of the calling class's package. The toolkit's own proxy is a hand-written
// class, found without the search for a generated ("NativeProxy") class; the registry's
// proxy is the binding's generated class, found with it.
jobject proxy_of(JNIEnv *env, jclass source, VQSObject object, bool newNames, bool nativeProxySearch,
                 int32_t location) {
    jobject out = nullptr;
    int32_t local = -1;
    if (VQSJConvertToJavaEx(env, object, &out, &local, nativeProxySearch ? 0 : -1, newNames ? 0 : -1) != 0) {
        TB_CORE_CALL(location, -1);
        VQSJThrowExceptionEx(env, source);
        return nullptr;
    }
    return out;
}

// The toolkit singleton with one reference for the caller (released with release_vod),
// or null with the failure registered at the location and thrown into Java.
VQSObject toolkit_object(JNIEnv *env, jobject source, int32_t location) {
    VQSObject vod = nullptr;
    int16_t match = 0;
    if (VQXLookupInterface(VQXGetGlobalVQX(), u"com.vexo.VOD", VOD_VERSION, 0, nullptr, 0, &match, &vod) != 0 || !vod) {
        TB_CORE_CALL(location, -1);
        VQSJThrowExceptionEx(env, source);
        return nullptr;
    }
    return vod;
}

void release_vod(VQSObject vod) {
    if (object_flags(vod) & 2) VQS_VQSObject_ReleaseRef(vod);
}

jobject toolkit(JNIEnv *env, jclass cls, bool newNames, int32_t location) {
    if (!enter(env)) return nullptr;
    VQSObject vod = toolkit_object(env, cls, location);
    if (!vod) return nullptr;
    jobject out = proxy_of(env, cls, vod, newNames, false, location);
    release_vod(vod); // the proxy holds its own
    return out;
}

// One of the toolkit's text queries as a Java string (null for no text). A failure is
// thrown as the exception of the calling class's package.
jstring toolkit_text(JNIEnv *env, jclass cls, int32_t (*query)(VQSObject, TBWChar **), int32_t location) {
    if (!enter(env)) return nullptr;
    VQSObject vod = toolkit_object(env, cls, location);
    if (!vod) return nullptr;
    TBWChar *text = nullptr;
    const int32_t st = query(vod, &text);
    release_vod(vod);
    if (st != 0) {
        cp_freeW(text);
        TB_CORE_CALL(location, st);
        VQSJThrowExceptionEx(env, cls);
        return nullptr;
    }
    if (!text) return nullptr;
    jstring out = java::new_java_string(env, std::u16string_view(text));
    cp_freeW(text);
    return out;
}

jobject registry(JNIEnv *env, jclass cls, bool newNames, int32_t location) {
    if (!enter(env)) return nullptr;
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) {
        TB_CORE_CALL(location, -1);
        VQSJThrowExceptionEx(env, cls);
        return nullptr;
    }
    return proxy_of(env, cls, vqx, newNames, true, location);
}

} // namespace

jobject Java_com_vexo_vod_getInstanceImpl(JNIEnv *env, jclass cls) { return toolkit(env, cls, false, kLocGetInstanceOld); }
jobject Java_com_Tamberly_VOD_getInstanceImpl(JNIEnv *env, jclass cls) {
    return toolkit(env, cls, true, kLocGetInstanceNew);
}
jobject Java_com_vexo_vod_VQSGetGlobalVQXImpl(JNIEnv *env, jclass cls) {
    return registry(env, cls, false, kLocGlobalVqx);
}
jobject Java_com_Tamberly_VOD_getGlobalVQXImpl(JNIEnv *env, jclass cls) {
    return registry(env, cls, true, kLocGlobalVqx);
}

void Java_com_vexo_vod_ClearProxyImpl(JNIEnv *env, jclass, jobject proxy) {
    if (!proxy || !enter(env)) return;
    jclass cls = env->GetObjectClass(proxy);
    jmethodID get = cls ? env->GetMethodID(cls, "Proxy_GetCObject", "()J") : nullptr;
    jmethodID set = get ? env->GetMethodID(cls, "Proxy_SetCObject", "(JZ)V") : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    if (!set) {
        // Not a proxy of a native object: there is nothing to give up.
        env->ExceptionClear();
        return;
    }
    const jlong handle = env->CallLongMethod(proxy, get);
    if (env->ExceptionCheck()) {
        VQSJLogException(env, nullptr);
        TB_CORE_CALL(kLocClearProxy, -1);
        return;
    }
    // Taking the handle is the one step that can succeed only once. Whether the handle
    // holds a reference comes from the table, not from the object: the object of a form
    // node's handle may have ended with its form.
    bool holds = false;
    auto *object = static_cast<VQSObject>(java::java_handles().take(handle, &holds));
    if (!object) {
        // A form node's proxies share its handle, which goes when the node ends: this
        // proxy alone gives it up.
        if (java::java_handles().shared(handle)) {
            env->CallVoidMethod(proxy, set, jlong{0}, JNI_FALSE);
            if (env->ExceptionCheck()) VQSJLogException(env, nullptr);
        }
        return;
    }
    env->CallVoidMethod(proxy, set, jlong{0}, JNI_FALSE);
    if (env->ExceptionCheck()) VQSJLogException(env, nullptr);
    if (holds) VQS_VQSObject_ReleaseRef(object);
}

jstring Java_com_vexo_vod_GetVQSClassNameImpl(JNIEnv *env, jclass, jobject object, jstring className) {
    if (!enter(env)) return nullptr;
    std::string name;
    if (!object || !className || !java::read_java_string_utf8(env, className, &name)) {
        TB_CORE_INVALID(kLocGetClassName);
        VQSJThrowException(env);
        return nullptr;
    }
    jclass cls = env->GetObjectClass(object);
    jclass classClass = env->FindClass("java/lang/Class");
    jmethodID getLoader = classClass ? env->GetMethodID(classClass, "getClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
    jobject loader = getLoader ? env->CallObjectMethod(cls, getLoader) : nullptr;
    if (env->ExceptionCheck()) {
        VQSJLogException(env, nullptr);
        TB_CORE_CALL(kLocGetClassName, -1);
        VQSJThrowException(env);
        return nullptr;
    }
    // A class of the bootstrap loader (null loader) is named through the system loader.
    const std::string made = java::java_class_object_name(env, loader, name);
    for (jobject r : {static_cast<jobject>(cls), static_cast<jobject>(classClass), loader})
        if (r) env->DeleteLocalRef(r);
    if (made.empty()) {
        TB_CORE_CALL(kLocGetClassName, -1);
        VQSJThrowException(env);
        return nullptr;
    }
    return java::new_java_string_utf8(env, made);
}

jint Java_com_vexo_vod_VQSGetVODVersionImpl(JNIEnv *, jclass) { return static_cast<jint>(flat::VQSGetVODVersion()); }

jstring Java_com_vexo_vod_GetLicenseAttributionsImpl(JNIEnv *env, jclass cls) {
    return toolkit_text(env, cls, &VOD_GetLicenseAttributionsWByObject, kLocLicense);
}
jstring Java_com_vexo_vod_GetProgramNameImpl(JNIEnv *env, jclass cls) {
    return toolkit_text(env, cls, &VOD_GetProgramNameWByObject, kLocProgramName);
}
jstring Java_com_vexo_vod_GetProgramVersionImpl(JNIEnv *env, jclass cls) {
    return toolkit_text(env, cls, &VOD_GetProgramVersionWByObject, kLocProgramVersion);
}
jstring Java_com_vexo_vod_GetMinimumAPIVersionImpl(JNIEnv *env, jclass cls) {
    return toolkit_text(env, cls, &VOD_GetMinimumAPIVersionWByObject, kLocMinimumApi);
}

jint Java_com_vexo_vod_FindRGBImpl(JNIEnv *env, jclass cls, jstring name) {
    if (!enter(env)) return 0;
    std::u16string text;
    if (!name || !java::read_java_string(env, name, &text)) {
        TB_CORE_INVALID(kLocFindRgb);
        VQSJThrowExceptionEx(env, cls);
        return 0;
    }
    VQSObject vod = toolkit_object(env, cls, kLocFindRgb);
    if (!vod) return 0;
    uint32_t colour = 0;
    const int32_t st = VOD_FindRGBWByObject(vod, text.c_str(), &colour);
    release_vod(vod);
    if (st != 0) {
        TB_CORE_CALL(kLocFindRgb, st);
        VQSJThrowExceptionEx(env, cls);
        return 0;
    }
    return static_cast<jint>(colour);
}

} // namespace tb::core
