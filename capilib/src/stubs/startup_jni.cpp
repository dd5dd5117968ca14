// The Java start-up: the initialize natives of the toolkit class (com.vexo.vod and
// com.Tamberly.VOD, the same operations under two class names) and the reporter that
// turns a start-up failure into a java.lang.IllegalStateException. Every failed start-up
// ends in that exception, also one that the worker registered instead of reporting.
#define TB_SOURCE "src/stubs/mpalib3"

#include "stubs/binder.h"

#include <cstring>

#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "capiruntime/legacy/legacy_rt.h"

#if __has_include(<jni.h>)
#include <jni.h>
#define TB_HAVE_JNI 1
#endif


namespace tb::capi::stub {

#ifdef TB_HAVE_JNI

void StubJavaReporter(StubErrorReporter *reporter, const char *text) {
    auto *env = static_cast<JNIEnv *>(reporter->javaEnv);
    if (!env) {
        StubMessageBoxReporter(reporter, text);
        return;
    }
    char *message = cp_smprintfA("Initialization error: %s", text);
    jclass cls = env->FindClass("java/lang/IllegalStateException");
    if (cls) {
        env->ThrowNew(cls, message ? message : text);
        env->DeleteLocalRef(cls);
    }
    cp_freeA(message);
}

void StubThrowNotStarted(JNIEnv *env);

// A Java native of the toolkit or the marshaller called before start-up: the program
// learns why with the exception that a failed start-up throws, not by a null result.
void StubThrowNotStarted(JNIEnv *env) {
    if (!env || env->ExceptionCheck()) return;
    jclass cls = env->FindClass("java/lang/IllegalStateException");
    if (!cls) return; // FindClass left its own error pending
    env->ThrowNew(cls, "Initialization error: An API function call was made before calling VQSInitialize "
                       "(from Java: VOD.initialize or vod.VQSInitialize)");
    env->DeleteLocalRef(cls);
}

namespace {

constexpr int32_t kProcInitializeImpl = 548;

// A new wide copy of a Java string. A null reference gives null (the worker then reports
// invalid parameters); a pending exception fails silently and stays pending.
bool to_wide(JNIEnv *env, StubErrorReporter *reporter, jstring s, TBWChar **out) {
    *out = nullptr;
    if (!s) return true;
    jsize length = env->GetStringLength(s);
    if (env->ExceptionCheck()) return false;
    auto *copy = static_cast<TBWChar *>(cp_mallocW(length + 1));
    if (!copy) {
        StubReportError(reporter, "Out of memory: %ls", u"converting a java string to a C string");
        return false;
    }
    env->GetStringRegion(s, 0, length, reinterpret_cast<jchar *>(copy));
    if (env->ExceptionCheck()) {
        cp_freeW(copy);
        return false;
    }
    copy[length] = 0;
    *out = copy;
    return true;
}

// Core keeps the engine pattern itself as its criterion: a text that lives as long as the
// process.
constexpr TBWChar kEnginePattern[] = u"Sun VM*";

void initialize(JNIEnv *env, jclass cls, jstring name, jstring version, jstring apiVersion, jstring locale) {
    StubErrorReporter reporter{&StubJavaReporter, nullptr, env, 0};
    TBWChar *w[4] = {};
    jstring in[4] = {name, version, apiVersion, locale};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) ok = to_wide(env, &reporter, in[i], &w[i]);
    int32_t result = -1;
    if (ok) result = StubInitialize(w[0], w[1], w[2], &reporter, kEnginePattern, w[3], nullptr);
    for (TBWChar *p : w) cp_freeW(p);
    if (result != 0) {
        // Failures the start-up told through the reporter are pending as exceptions. The
        // others it registered with the error functions (a later start-up that resolves
        // to another installation, the program name that could not be registered as a
        // global setting): the Java program learns of them here, not by silence.
        if (!env->ExceptionCheck())
            StubReportError(&reporter, "The API could not be initialized (status %d).", static_cast<int>(result));
        return;
    }
    // The core's Java side of the start-up (procedure kProcInitializeImpl, which takes
    // (env, cls, name, version, apiVersion)).
    VQSProc proc = nullptr;
    if (::tb::legacy::StubGetProcedure(kProcInitializeImpl, &proc) != 0 || !proc) {
        if (!env->ExceptionCheck())
            StubReportError(&reporter, "The core has no Java start-up (procedure %d).",
                            static_cast<int>(kProcInitializeImpl));
        return;
    }
    using InitializeImpl = void (*)(JNIEnv *, jclass, jstring, jstring, jstring);
    reinterpret_cast<InitializeImpl>(proc)(env, cls, name, version, apiVersion);
}

} // namespace

#else

void StubJavaReporter(StubErrorReporter *reporter, const char *text) { StubMessageBoxReporter(reporter, text); }

#endif

} // namespace tb::capi::stub

#ifdef TB_HAVE_JNI
extern "C" {

TB_API void Java_com_vexo_vod_VQSInitialize(JNIEnv *env, jclass cls, jstring name, jstring version,
                                            jstring apiVersion) {
    tb::capi::stub::initialize(env, cls, name, version, apiVersion, nullptr);
}

TB_API void Java_com_Tamberly_VOD_initialize(JNIEnv *env, jclass cls, jstring name, jstring version,
                                             jstring apiVersion) {
    tb::capi::stub::initialize(env, cls, name, version, apiVersion, nullptr);
}

TB_API void Java_com_vexo_vod_VQSInitializeWithLocale(JNIEnv *env, jclass cls, jstring name, jstring version,
                                                      jstring apiVersion, jstring locale) {
    tb::capi::stub::initialize(env, cls, name, version, apiVersion, locale);
}

TB_API void Java_com_Tamberly_VOD_initializeWithLocale(JNIEnv *env, jclass cls, jstring name, jstring version,
                                                       jstring apiVersion, jstring locale) {
    tb::capi::stub::initialize(env, cls, name, version, apiVersion, locale);
}

} // extern "C"
#endif
