#define TB_SOURCE "src/java/java_errors"
#include "java/java_errors.h"

#include "core_report.h"
#include "java/jni_text.h"

namespace tb::core::java {

namespace {

void trim_right(std::string *s) {
    while (!s->empty() && (s->back() == ' ' || s->back() == '\t' || s->back() == '\r' || s->back() == '\n'))
        s->pop_back();
}

// Clears a pending exception; true when there was one.
bool failed(JNIEnv *env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// Message, stack text and code of an exception of the system's own classes.
bool describe_own(JNIEnv *env, jclass cls, jthrowable t, ThrowableText *out) {
    jmethodID message = env->GetMethodID(cls, "getMessage", "()Ljava/lang/String;");
    jmethodID stack = message ? env->GetMethodID(cls, "getStackTraceString", "()Ljava/lang/String;") : nullptr;
    jmethodID code = stack ? env->GetMethodID(cls, "getCode", "()I") : nullptr;
    if (!code) {
        failed(env);
        return false;
    }
    auto m = static_cast<jstring>(env->CallObjectMethod(t, message));
    if (failed(env)) return false;
    if (m) read_java_string_utf8(env, m, &out->message);
    auto s = static_cast<jstring>(env->CallObjectMethod(t, stack));
    if (failed(env)) return false;
    if (s) read_java_string_utf8(env, s, &out->stack);
    out->code = env->CallIntMethod(t, code);
    if (failed(env)) return false;
    // The stack text starts with what toString gives (the class and the whole message,
    // which is registered as a record of its own): only the frames after it are kept, so
    // the message is shown once.
    jmethodID name = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    auto head = name ? static_cast<jstring>(env->CallObjectMethod(t, name)) : nullptr;
    if (failed(env)) return false;
    std::string first;
    if (head && read_java_string_utf8(env, head, &first) && !first.empty() && out->stack.rfind(first, 0) == 0) {
        size_t from = first.size();
        while (from < out->stack.size() && (out->stack[from] == '\r' || out->stack[from] == '\n')) ++from;
        out->stack.erase(0, from);
    }
    return true;
}

// What printStackTrace writes.
bool describe_other(JNIEnv *env, jthrowable t, ThrowableText *out) {
    if (env->PushLocalFrame(8) != 0) {
        failed(env);
        return false;
    }
    bool ok = false;
    jclass sw = env->FindClass("java/io/StringWriter");
    jclass pw = sw ? env->FindClass("java/io/PrintWriter") : nullptr;
    jclass th = pw ? env->FindClass("java/lang/Throwable") : nullptr;
    jmethodID swInit = th ? env->GetMethodID(sw, "<init>", "()V") : nullptr;
    jmethodID swText = swInit ? env->GetMethodID(sw, "toString", "()Ljava/lang/String;") : nullptr;
    jmethodID pwInit = swText ? env->GetMethodID(pw, "<init>", "(Ljava/io/Writer;)V") : nullptr;
    jmethodID pwFlush = pwInit ? env->GetMethodID(pw, "flush", "()V") : nullptr;
    jmethodID print = pwFlush ? env->GetMethodID(th, "printStackTrace", "(Ljava/io/PrintWriter;)V") : nullptr;
    if (print) {
        jobject writer = env->NewObject(sw, swInit);
        jobject printer = writer ? env->NewObject(pw, pwInit, writer) : nullptr;
        if (printer) {
            env->CallVoidMethod(t, print, printer);
            if (!env->ExceptionCheck()) env->CallVoidMethod(printer, pwFlush);
            if (!env->ExceptionCheck()) {
                auto text = static_cast<jstring>(env->CallObjectMethod(writer, swText));
                ok = text && !env->ExceptionCheck() && read_java_string_utf8(env, text, &out->message);
            }
        }
    }
    failed(env);
    env->PopLocalFrame(nullptr);
    out->code = 0;
    return ok;
}

} // namespace

bool describe_throwable(JNIEnv *env, jthrowable throwable, ThrowableText *out) {
    *out = ThrowableText{};
    if (!env || !throwable) return false;
    bool ok = false, own = false;
    for (const char *name : {kVexoExceptionClass, kVexoRuntimeExceptionClass}) {
        jclass cls = env->FindClass(name);
        if (!cls) {
            failed(env);
            std::string text = std::string("Error encountered while finding ") + name + " class";
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocThrowException, kMsgSystemText, text.c_str());
            return false;
        }
        if (env->IsInstanceOf(throwable, cls)) {
            own = true;
            ok = describe_own(env, cls, throwable, out);
        }
        env->DeleteLocalRef(cls);
        if (own) break;
    }
    if (!own) ok = describe_other(env, throwable, out);
    trim_right(&out->message);
    trim_right(&out->stack);
    return ok;
}

int32_t register_throwable(JNIEnv *env, jthrowable throwable) {
    ThrowableText t;
    if (!describe_throwable(env, throwable, &t)) {
        TB_CORE_CALL(kLocThrowException, -1);
        return -1;
    }
    bool message = false;
    if (t.code == 0) {
        if (!t.message.empty()) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocThrowException, kMsgSystemText, t.message.c_str());
            message = true;
        }
    } else {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocThrowException, t.code, t.message.c_str());
        message = true;
    }
    if (!t.stack.empty())
        TB_CORE_ERROR(message ? TB_ERRKIND_CALL : TB_ERRKIND_NEW, 0, kLocThrowException, kMsgSystemText, t.stack.c_str());
    return 0;
}

} // namespace tb::core::java
