#define TB_SOURCE "src/java/java_bridge"
#include "java/java_bridge.h"

#include <cstdarg>

#include "core_report.h"
#include "java/handle_table.h"
#include "marshal/marshal.h"

namespace tb::core {

int32_t VQSJConvertToJavaEx(JNIEnv *, VQSObject, jobject *out, int32_t *local, int32_t, int32_t) {
    if (out) *out = nullptr;
    if (local) *local = -1;
    return -1;
}

int32_t VQSJConvertToJava(JNIEnv *env, VQSObject object, jobject *out, int32_t *local) {
    return VQSJConvertToJavaEx(env, object, out, local, -1, -1);
}

int32_t VQSJConvertToVEXOEx(JNIEnv *, jobject, VQSObject *out, int32_t *family) {
    if (out) *out = nullptr;
    if (family) *family = -1;
    return -1;
}

int32_t VQSJConvertToVEXO(JNIEnv *env, jobject proxy, VQSObject *out) {
    return VQSJConvertToVEXOEx(env, proxy, out, nullptr);
}

void VQSJThrowExceptionEx(JNIEnv *, jobject) {}
void VQSJThrowException(JNIEnv *env) { VQSJThrowExceptionEx(env, nullptr); }
void VQSJLogException(JNIEnv *, jthrowable) {}
int16_t VQSJCheckSecurity(JNIEnv *, const char *) { return 0; }

} // namespace tb::core

namespace tb::core::java {

TBStatus bridge_start() { return -1; }

std::string java_class_object_name(JNIEnv *, jobject, const std::string &) { return std::string(); }

int32_t call_java_object(VQSObject object, const char *interfaceName, const char *methodName, const char *signature,
                         ...) {
    va_list args;
    va_start(args, signature);
    int32_t st = C_VProxyHandlerExImpl(object, interfaceName, methodName, nullptr, signature, args);
    va_end(args);
    return st;
}

size_t live_proxy_handles() { return java_handles().size(); }
size_t object_table_entries() { return 0; }

} // namespace tb::core::java
