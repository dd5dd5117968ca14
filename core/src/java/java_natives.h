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

} // namespace tb::core
