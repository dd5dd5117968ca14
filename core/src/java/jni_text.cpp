#include "java/jni_text.h"

#include <climits>
#include <cstring>

#include "java/jvm_launch.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"

namespace tb::core::java {

jstring new_java_string(JNIEnv *env, std::u16string_view text) {
    if (!env || text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    static_assert(sizeof(jchar) == sizeof(char16_t));
    return env->NewString(reinterpret_cast<const jchar *>(text.data()), static_cast<jsize>(text.size()));
}

jstring new_java_string_utf8(JNIEnv *env, std::string_view text) {
    std::u16string wide;
    try {
        wide = platform::utf8_to_utf16(text);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return new_java_string(env, wide);
}

bool read_java_string(JNIEnv *env, jstring text, std::u16string *out) {
    out->clear();
    if (!env || !text) return false;
    jsize n = env->GetStringLength(text);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return false;
    }
    try {
        out->resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        return false;
    }
    env->GetStringRegion(text, 0, n, reinterpret_cast<jchar *>(out->data()));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        out->clear();
        return false;
    }
    return true;
}

bool read_java_string_utf8(JNIEnv *env, jstring text, std::string *out) {
    std::u16string wide;
    if (!read_java_string(env, text, &wide)) return false;
    try {
        *out = platform::utf16_to_utf8(wide);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

} // namespace tb::core::java

namespace tb::core {

TBWChar *VQSJjstring2charP(JNIEnv *env, jstring text) {
    std::u16string wide;
    if (!java::read_java_string(env, text, &wide) || wide.size() >= static_cast<size_t>(INT32_MAX)) return nullptr;
    TBWChar *out = cp_mallocW(static_cast<int32_t>(wide.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    out[wide.size()] = 0;
    return out;
}

jstring VQSJcharP2jstring(JNIEnv *env, const TBWChar *text) {
    if (!text) return nullptr;
    return java::new_java_string(env, std::u16string_view(reinterpret_cast<const char16_t *>(text)));
}

// The detach marker is an optional output.
int32_t VQSJGetJavaEnv(int32_t, JNIEnv **env, int32_t *value) {
    int32_t marker = -1;
    return java::get_thread_env(env, value ? value : &marker);
}

int32_t VQSJSetJavaEnv(int32_t, JNIEnv *env, int32_t value) { return java::set_thread_env(env, value); }

} // namespace tb::core
