// The native methods of the Java toolkit classes (com.vexo.vod and com.Tamberly.VOD) that
// the core serves; the API library exports them under their JNI names and forwards here.
#pragma once

#include <jni.h>

namespace tb::core {

// The toolkit object as a Java proxy of the older (com.vexo.vod) or newer class.
jobject Java_com_vexo_vod_getInstanceImpl(JNIEnv *env, jclass cls);
jobject Java_com_Tamberly_VOD_getInstanceImpl(JNIEnv *env, jclass cls);
// The global interface registry as a Java proxy.
jobject Java_com_vexo_vod_VQSGetGlobalVQXImpl(JNIEnv *env, jclass cls);
jobject Java_com_Tamberly_VOD_getGlobalVQXImpl(JNIEnv *env, jclass cls);
// Gives up the native object behind a Java proxy: the proxy's handle is taken from the
// handle table (so a second call finds nothing and does nothing), the proxy's handle
// becomes 0 and the reference it held is released.
void Java_com_vexo_vod_ClearProxyImpl(JNIEnv *env, jclass cls, jobject proxy);
// "sjava:<loader index>@<className>" for the class loader of the object's class.
jstring Java_com_vexo_vod_GetVQSClassNameImpl(JNIEnv *env, jclass cls, jobject object, jstring className);
// The toolkit's version number (the API library's VQSGetVODVersion); the thread's
// environment is not stored.
jint Java_com_vexo_vod_VQSGetVODVersionImpl(JNIEnv *env, jclass cls);
// The toolkit's texts: null when the toolkit has none. A failure throws a VEXOException.
jstring Java_com_vexo_vod_GetLicenseAttributionsImpl(JNIEnv *env, jclass cls);
jstring Java_com_vexo_vod_GetProgramNameImpl(JNIEnv *env, jclass cls);
jstring Java_com_vexo_vod_GetProgramVersionImpl(JNIEnv *env, jclass cls);
jstring Java_com_vexo_vod_GetMinimumAPIVersionImpl(JNIEnv *env, jclass cls);
// The colour of a name (red << 16 | green << 8 | blue); an unknown name throws.
jint Java_com_vexo_vod_FindRGBImpl(JNIEnv *env, jclass cls, jstring name);

} // namespace tb::core
