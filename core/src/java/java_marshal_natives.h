// The natives of the marshal classes' Java proxies (Marshaller, MarshallerProxy,
// MarshalRequestProxy, MarshalParameterProxy, MarshalTypeProxy in both packages). The API
// library exports them under their JNI names and forwards here by procedure id.
//
// Every native stores the thread's environment, finds the native object behind `self`,
// converts its arguments, runs the operation and converts the result; objects come back
// as proxies of the caller's package. A failure registers error 118 at the native's
// location and throws a VEXOException into Java; the result is then 0, false or null.
// Booleans cross as 0 for true and -1 for false; chars as their low 8 bits, and a native
// char comes back zero-extended (0xE9 is the Java char 0x00E9).
#pragma once

#include <jni.h>

namespace tb::core {

#define TB_MN_SET(name, loc, J, N, op) void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, J value);
#define TB_MN_GET(name, loc, J, N, op) J Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self);
#define TB_MN_SET_TEXT(name, loc, op) void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jstring value);
#define TB_MN_GET_TEXT(name, loc, op) jstring Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self);
#define TB_MN_SET_OBJECT(name, loc, op) void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jobject value);
#define TB_MN_GET_OBJECT(name, loc, op) jobject Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self);
#define TB_MN_SET_LIST(name, loc, op) \
    void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jobjectArray value);
#define TB_MN_GET_LIST(name, loc, op) jobjectArray Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self);
#define TB_MN_SET_BYTES(name, loc, op) \
    void Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self, jbyteArray value);
#define TB_MN_GET_BYTES(name, loc, op) jbyteArray Java_com_vexo_marshal_##name##Impl(JNIEnv *env, jobject self);
#include "java/java_marshal_natives.inc"
#undef TB_MN_SET
#undef TB_MN_GET
#undef TB_MN_SET_TEXT
#undef TB_MN_GET_TEXT
#undef TB_MN_SET_OBJECT
#undef TB_MN_GET_OBJECT
#undef TB_MN_SET_LIST
#undef TB_MN_GET_LIST
#undef TB_MN_SET_BYTES
#undef TB_MN_GET_BYTES

// The natives that depart from the shapes.
jobject Java_com_vexo_marshal_Marshaller_intGetInstanceImpl(JNIEnv *env, jclass cls);
jobject Java_com_Tamberly_marshal_Marshaller_intGetInstanceImpl(JNIEnv *env, jclass cls);
void Java_com_vexo_marshal_MarshallerProxy_GIRegisterListenerImpl(JNIEnv *env, jobject self, jobject listener,
                                                                  jint event, jint order);
void Java_com_vexo_marshal_MarshallerProxy_GIDeregisterListenerImpl(JNIEnv *env, jobject self, jobject listener,
                                                                    jint event);
void Java_com_vexo_marshal_MarshallerProxy_GINotifyListenersImpl(JNIEnv *env, jobject self, jobject event);
jboolean Java_com_vexo_marshal_MarshallerProxy_GIIsListenerImpl(JNIEnv *env, jobject self, jint event);
jobject Java_com_vexo_marshal_MarshallerProxy_CreateRequestImpl(JNIEnv *env, jobject self, jobject target,
                                                               jstring className, jstring operation);
// Binds the language pair to the request class (reached by procedure id only: the API
// library exports no JNI entry point for it).
void Java_com_vexo_marshal_MarshallerProxy_SetLanguageBindingImpl(JNIEnv *env, jobject self, jint caller, jint target,
                                                                 jstring className, jint version);
jobject Java_com_vexo_marshal_MarshallerProxy_CreateRequestByIDImpl(JNIEnv *env, jobject self, jint caller,
                                                                   jint target);
jobject Java_com_vexo_marshal_MarshalRequestProxy_NewArg2Impl(JNIEnv *env, jobject self, jstring name, jint flags);
void Java_com_vexo_marshal_MarshalRequestProxy_RunOperationImpl(JNIEnv *env, jobject self, jint flags);

} // namespace tb::core
