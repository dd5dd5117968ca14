// The peer of the binding's benchmark: bare JNI functions that make the same C call as the
// generated native VQSUserData.getLong, without the frame (no binding of the thread, no
// look-up of the proxy's object, no error reporting).
#include <jni.h>

#include "VQSUserData.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"

// The object behind a proxy, with a reference the caller gives back with `release`.
extern "C" JNIEXPORT jlong JNICALL Java_JniBench_objectOf(JNIEnv *env, jclass, jobject proxy) {
    VQSObject o = nullptr;
    if (VQSJSetJavaEnvW(0, env, -1) != 0 || VQSJConvertToVEXOExW(env, proxy, &o, nullptr) != 0) return 0;
    return reinterpret_cast<jlong>(o);
}

extern "C" JNIEXPORT void JNICALL Java_JniBench_release(JNIEnv *, jclass, jlong object) {
    auto o = reinterpret_cast<VQSObject>(object);
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

extern "C" JNIEXPORT jint JNICALL Java_JniBench_bareGetLong(JNIEnv *, jclass, jlong object) {
    int32_t v = 0;
    VQUDGetLong(reinterpret_cast<VQSObject>(object), &v);
    return v;
}
