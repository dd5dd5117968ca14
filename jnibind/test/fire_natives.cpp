// The C side of the runner's listener cases: a command that an action event answers, and
// the firing of the action listener that a typed value holds, as C code of the system
// fires a listener it was given.
#include <jni.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "ActionEvent.h"
#include "ActionListener.h"
#include "GenericInterface.h"
#include "VQSUserData.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_varargs.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace {

std::mutex g_lock;
std::u16string g_command;

// The event's GetCommand: a new copy of the command the runner set.
int32_t command_of(VQSObject, TBWChar **command) {
    std::lock_guard<std::mutex> g(g_lock);
    *command = cp_strdupW(reinterpret_cast<const TBWChar *>(g_command.c_str()));
    return *command ? 0 : -1;
}

void release(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

} // namespace

// Makes the event answer GetCommand with the text.
extern "C" JNIEXPORT void JNICALL Java_BindTest_answerCommand(JNIEnv *env, jclass, jobject event, jstring text) {
    VQSJSetJavaEnvW(0, env, -1);
    const jsize n = env->GetStringLength(text);
    const jchar *chars = env->GetStringChars(text, nullptr);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_command.assign(reinterpret_cast<const char16_t *>(chars), static_cast<size_t>(n));
    }
    env->ReleaseStringChars(text, chars);
    VQSObject e = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, event, &e, nullptr);
    if (st == 0) st = ActionEvent_SetObjectProcW(e, reinterpret_cast<VQSProc>(&command_of), 107511);
    release(e);
    if (st != 0) VQSJThrowExceptionExW(env, event);
}

// Fires the listener that the typed value holds with the event; the status of the call.
// A failure also leaves the thread's error records as a VEXOException.
extern "C" JNIEXPORT jint JNICALL Java_BindTest_fireAction(JNIEnv *env, jclass, jobject holder, jobject event) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject h = nullptr, e = nullptr, listener = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, holder, &h, nullptr);
    if (st == 0) st = VQSJConvertToVEXOExW(env, event, &e, nullptr);
    if (st == 0) st = VQUDGetInterface(h, &listener);
    if (st == 0) st = ActionListener_actionPerformed(listener, e);
    release(listener);
    release(e);
    release(h);
    if (st != 0) VQSJThrowExceptionExW(env, holder);
    return st;
}

// Asks the object that the typed value holds whether it listens for the event type
// (GIIsListener: 0 is yes); a failure throws.
extern "C" JNIEXPORT jint JNICALL Java_BindTest_askListening(JNIEnv *env, jclass, jobject holder, jint type) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject h = nullptr, held = nullptr;
    int16_t listening = 1;
    int32_t st = VQSJConvertToVEXOExW(env, holder, &h, nullptr);
    if (st == 0) st = VQUDGetInterface(h, &held);
    if (st == 0) st = GIIsListener(held, static_cast<uint32_t>(type), &listening);
    release(held);
    release(h);
    if (st != 0) VQSJThrowExceptionExW(env, holder);
    return listening;
}

// Fires the listener that the typed value holds from a thread of C's own (the bridge
// attaches it to the VM for the call); the status of the call on that thread.
extern "C" JNIEXPORT jint JNICALL Java_BindTest_fireActionOnThread(JNIEnv *env, jclass, jobject holder,
                                                                    jobject event) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject h = nullptr, e = nullptr, listener = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, holder, &h, nullptr);
    if (st == 0) st = VQSJConvertToVEXOExW(env, event, &e, nullptr);
    if (st == 0) st = VQUDGetInterface(h, &listener);
    if (st == 0) {
        std::thread t([&st, listener, e] { st = ActionListener_actionPerformed(listener, e); });
        t.join();
    }
    release(listener);
    release(e);
    release(h);
    return st;
}

// Calls GIIsListener on the object that the typed value holds as a request whose result
// is text, which the Java method does not declare; the status of the call (a failure
// throws with the thread's records).
extern "C" JNIEXPORT jint JNICALL Java_BindTest_askListeningAsText(JNIEnv *env, jclass, jobject holder) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject h = nullptr, held = nullptr;
    char *text = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, holder, &h, nullptr);
    if (st == 0) st = VQUDGetInterface(h, &held);
    if (st == 0)
        st = C_ProxyHandlerEx(held, "com.Tamberly.GenericInterface", "gIIsListener",
                              reinterpret_cast<const void *>(uintptr_t{3}), "%ilu%rs", uint32_t{7}, &text);
    cp_freeA(text);
    release(held);
    release(h);
    if (st != 0) VQSJThrowExceptionExW(env, holder);
    return st;
}
