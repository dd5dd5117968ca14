// The forms test's change of identity: the JVM acts as another user for a while (its
// effective user and group ids, for every thread of the process as glibc's setresuid
// changes them; the saved ids stay root's, so it can act as root again), and an
// environment variable set for the C library, which Java cannot set.
#include <jni.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// FormsTest.actAs(id): the effective user and group ids become `id` (0: root again). 0, or
// the errno.
extern "C" JNIEXPORT jint JNICALL Java_FormsTest_actAs(JNIEnv *, jclass, jint id) {
    const uid_t to = static_cast<uid_t>(id);
    if (to == 0) {
        if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) return errno;
        return ::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) != 0 ? errno : 0;
    }
    if (::setresgid(static_cast<gid_t>(-1), static_cast<gid_t>(to), static_cast<gid_t>(-1)) != 0) return errno;
    return ::setresuid(static_cast<uid_t>(-1), to, static_cast<uid_t>(-1)) != 0 ? errno : 0;
}

// FormsTest.setEnvironment(name, value): sets (value null: removes) the variable.
extern "C" JNIEXPORT void JNICALL Java_FormsTest_setEnvironment(JNIEnv *env, jclass, jstring name, jstring value) {
    const char *n = env->GetStringUTFChars(name, nullptr);
    if (!n) return;
    const char *v = value ? env->GetStringUTFChars(value, nullptr) : nullptr;
    if (v) ::setenv(n, v, 1);
    else if (!value) ::unsetenv(n);
    if (v) env->ReleaseStringUTFChars(value, v);
    env->ReleaseStringUTFChars(name, n);
}
