// The object bridge between the object system and Java.
//
// A native object reaches Java as a proxy: a new Java object of the class that stands for
// the object's class ("<name>NativeProxy", else "<name>Proxy", walking up the object's
// base classes), holding a handle of the process's handle table (handle_table.h), never
// an address. Converting one native object twice gives two distinct proxies, each with
// its own handle and, for a counted object, its own reference, which ClearProxy (or
// the proxy's own release) gives back.
//
// A Java object that implements an interface of the object system reaches the system as
// one native object: an object of the class registered as "<interface>Proxy", whose
// language-1 proxy is a global reference to the Java object and whose property
// "ProxyLanguageID" holds 2, so that C callers reach it through C_ProxyHandlerEx and the
// marshaller's Java binding. The object table keeps the pair while the native object
// lives, so the same Java object always gives the same native object.
//
// Errors cross both ways: a Java exception that comes back becomes error records of the
// calling thread (java_errors.h); the thread's current error becomes a VEXOException
// thrown into Java, with the error stack text as message and a copy of the error system.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::core {

// The glue functions (procedure ids of the API library's exports).
// A Java proxy of the object. *local becomes 0 when *out is a new local reference that
// the caller deletes. skipNativeProxy (-1: skip) leaves out the "NativeProxy" classes;
// olderNames (-1) names the classes in the older package form.
int32_t VQSJConvertToJavaEx(JNIEnv *env, VQSObject object, jobject *out, int32_t *local, int32_t skipNativeProxy,
                            int32_t olderNames);
int32_t VQSJConvertToJava(JNIEnv *env, VQSObject object, jobject *out, int32_t *local);
// The native object of a Java object (one reference for the caller when counted).
// *family becomes 0 when the Java object belongs to the newer package form, else -1.
int32_t VQSJConvertToVEXOEx(JNIEnv *env, jobject proxy, VQSObject *out, int32_t *family);
int32_t VQSJConvertToVEXO(JNIEnv *env, jobject proxy, VQSObject *out);
// Throws the thread's current error into Java as a VEXOException of the source's package
// form (the older one without a source).
void VQSJThrowExceptionEx(JNIEnv *env, jobject source);
void VQSJThrowException(JNIEnv *env);
// Turns the throwable (the pending exception when null, which is cleared) into error
// records of the calling thread.
void VQSJLogException(JNIEnv *env, jthrowable throwable);
// Asks the system's security manager, when one is installed, about native access.
int16_t VQSJCheckSecurity(JNIEnv *env, const char *text);

} // namespace tb::core

namespace tb::core::java {

// Starts the bridge for the object system (again after a restart): registers the marshal
// request class that runs requests on Java objects, binds the language pairs "1-2" and
// "0-2" to it in the marshaller, and the construction callback of the "sjava:" class
// names. 0 or a status.
TBStatus bridge_start();
// Stores the address of the core's Java frame seam as the registry's named data (every
// start: a registry is made anew), where the Java binding finds it
// (internal/java_frame_seam.h). 0 or a status.
TBStatus publish_frame_seam(VQSObject registry);
// Its first part: the construction callback of the "sjava:" class names.
TBStatus register_class_name_constructor();

// The class name under which the object system makes an object of the Java class
// `className` ("a.b.C") loaded by the class loader: "sjava:<index>@a.b.C", where the
// loader is kept in the process's loader table (a null loader is the system loader).
// Empty on failure (a JNI failure is logged into error records).
std::string java_class_object_name(JNIEnv *env, jobject loader, const std::string &className);

// Calls a Java object's method through the C-style proxy route: the same as
// C_ProxyHandlerEx on the native object that stands for it (VQSJConvertToVEXO), with
// call flags 3 as the generated proxies pass them (holders and proxies of the newer
// package form). The signature language is that of C_ProxyHandler.
int32_t call_java_object(VQSObject object, const char *interfaceName, const char *methodName,
                         const char *signature, ...);

// Forgets the proxy classes chosen per class of object (a start of the object system
// makes new class records, which may reuse an old record's memory).
void forget_proxy_recipes();

// Tests: whether the proxy-class cache knows the slash name: -1 not looked up yet, 0
// known to be absent, 1 found.
int proxy_class_cache_state(const std::string &slashName);
// Tests: a function run by the next throws into Java while their guard is held.
void set_throw_hook_for_tests(void (*hook)(JNIEnv *env));

// Tests: the live handles of Java proxies and the object table's entries.
size_t live_proxy_handles();
size_t object_table_entries();

} // namespace tb::core::java
