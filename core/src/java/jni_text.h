// Text between the system and Java. Java strings are UTF-16: they are made with
// NewString and read with GetStringRegion, so every character (those outside the Basic
// Multilingual Plane and embedded NULs included) crosses unchanged; the JNI's modified
// UTF-8 is never used for text. Narrow text is UTF-8.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tamberly/vqs_object.h"

namespace tb::core::java {

// A new local reference, or null (with the VM's exception pending) on failure.
jstring new_java_string(JNIEnv *env, std::u16string_view text);
jstring new_java_string_utf8(JNIEnv *env, std::string_view text);
// The string's characters; false when it is null or reading fails (exception cleared).
bool read_java_string(JNIEnv *env, jstring text, std::u16string *out);
bool read_java_string_utf8(JNIEnv *env, jstring text, std::string *out);

} // namespace tb::core::java

namespace tb::core {

// The glue functions of the API library (wide implementations; the narrow forms convert).
// A new wide copy of the Java string (freed with cp_freeW), or null.
TBWChar *VQSJjstring2charP(JNIEnv *env, jstring text);
// A new Java string of the text (a local reference), or null.
jstring VQSJcharP2jstring(JNIEnv *env, const TBWChar *text);
// The calling thread's environment and detach marker (an optional output; attaching the
// thread to the process VM when it has none); 150 when no VM runs.
int32_t VQSJGetJavaEnv(int32_t zero, JNIEnv **env, int32_t *value);
// Stores the calling thread's environment and detach marker; a null environment clears.
int32_t VQSJSetJavaEnv(int32_t zero, JNIEnv *env, int32_t value);

} // namespace tb::core
