/* A C program whose object is implemented in Java by an extension of the installation.
 *
 * The installation's java/source/source.txt names the extension's class and the Java VM
 * to start for it ("ext.Greeting   Sun VM 17"), and its archive lies in java/classes: so
 * starting the system starts OpenJDK 17 in this process and loads the class. The program
 * makes one Greeting in Java, hands it to the system as an object (an action event whose
 * implementation is in Java) and calls it the way any C caller does: through the
 * interface's C functions, whose proxy reaches Java through C_ProxyHandlerEx, and through
 * C_ProxyHandlerEx itself. */
#include <jni.h>
#include <stdint.h>
#include <stdio.h>

#include "ActionEvent.h"
#include "example_support.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_varargs.h"
#include "tamberly/vqs_object.h"
#include "tamberly/vqs_startup.h"

/* A new object of the extension's class, handed to the system; null on failure. */
static VQSObject make_greeting(void) {
    JNIEnv *env = NULL;
    /* The calling thread's JNI environment (the thread is attached to the VM on first use). */
    if (VQSJGetJavaEnv(0, &env, NULL) != 0 || !env) return NULL;
    jclass cls = (*env)->FindClass(env, "ext/Greeting");
    jmethodID init = cls ? (*env)->GetMethodID(env, cls, "<init>", "()V") : NULL;
    jobject made = init ? (*env)->NewObject(env, cls, init) : NULL;
    VQSObject greeting = NULL;
    if (made) VQSJConvertToVEXO(env, made, &greeting);
    if ((*env)->ExceptionCheck(env)) (*env)->ExceptionClear(env);
    if (made) (*env)->DeleteLocalRef(env, made);
    if (cls) (*env)->DeleteLocalRef(env, cls);
    return greeting;
}

int main(void) {
    if (VQSInitialize("tb_javaext", "1.0", "6.5") != 0) {
        fprintf(stderr, "tb_javaext: the system did not start\n");
        return 1;
    }
    int failed = 1;
    VQSObject greeting = make_greeting();
    if (!greeting) {
        print_error_record("tb_javaext", "no Greeting from the Java extension");
    } else if (ActionEvent_SetCommand(greeting, "C caller") != 0) {
        print_error_record("tb_javaext", "ActionEvent_SetCommand");
    } else {
        char *command = NULL;
        if (ActionEvent_GetCommand(greeting, &command) == 0 && command) {
            printf("ActionEvent_GetCommand: %s\n", command);
            cp_freeA(command);
            /* The same call as the proxy makes it: interface, Java method name, call flags
             * (2: the newer package form) and the signature, here a string result. */
            char *direct = NULL;
            if (C_ProxyHandlerEx(greeting, "com.Tamberly.event.ActionEvent", "getCommand", (const void *)(uintptr_t)2,
                                 "%rs", &direct) == 0 && direct) {
                printf("C_ProxyHandlerEx getCommand: %s\n", direct);
                cp_freeA(direct);
                failed = 0;
            } else {
                print_error_record("tb_javaext", "C_ProxyHandlerEx");
            }
        } else {
            print_error_record("tb_javaext", "ActionEvent_GetCommand");
        }
    }
    if (greeting) VQSObject_ReleaseRef(greeting);
    ShutdownVQS();
    return failed;
}
