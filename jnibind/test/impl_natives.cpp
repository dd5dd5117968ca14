// The C side of ImplementTest.java: Java objects implementing interfaces that no module
// implements (a web-service interface and a DOM interface) reach C as a C program receives
// them, and C calls their methods through the interfaces' C functions.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "TypeInfo.h"
#include "WSDLLocator.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace {

void release(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

// The Java object as the object C sees, then the text the C function answers: "status N"
// and the thread's error records when the conversion or the call fails, "null" for no text.
jstring call_text(JNIEnv *env, jobject java, int32_t (*call)(VQSObject, char **)) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject o = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, java, &o, nullptr);
    char *text = nullptr;
    if (st == 0) st = o ? call(o, &text) : -1;
    release(o);
    std::string out = st != 0 ? "status " + std::to_string(st) : text ? text : "null";
    if (st != 0)
        if (char *stack = ZEGetErrorStack(0)) {
            out += " ";
            out += stack;
            // The stack text is the thread's, kept by the error system.
        }
    if (text) cp_free(text);
    return env->NewStringUTF(out.c_str());
}

} // namespace

extern "C" JNIEXPORT jstring JNICALL Java_ImplementTest_baseUri(JNIEnv *env, jclass, jobject locator) {
    return call_text(env, locator, &WSDLLocator_GetBaseURI);
}
extern "C" JNIEXPORT jstring JNICALL Java_ImplementTest_latestImportUri(JNIEnv *env, jclass, jobject locator) {
    return call_text(env, locator, &WSDLLocator_GetLatestImportURI);
}
extern "C" JNIEXPORT jstring JNICALL Java_ImplementTest_typeName(JNIEnv *env, jclass, jobject info) {
    return call_text(env, info, &TypeInfo_GetTypeName);
}
extern "C" JNIEXPORT jstring JNICALL Java_ImplementTest_typeNamespace(JNIEnv *env, jclass, jobject info) {
    return call_text(env, info, &TypeInfo_GetTypeNamespace);
}
