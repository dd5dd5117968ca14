// Java exceptions that come back from Java become error records of the calling thread.
//
// An exception of the system's own classes (com.Tamberly.error.VEXOException and
// VEXORuntimeException) gives its message, its stack text and its code; any other gives
// the text that printStackTrace writes (its first line is what the java launcher prints
// after "Exception in thread ..."), with code 0. Trailing white space is removed from
// both texts.
//
// Records: with code 0 the message is one record (message 1001 with the text, kind 8)
// and the stack text a further one (message 1001, kind 32 after a message, else 8); with
// another code the message is registered under that code (kind 8) and the stack text
// follows (message 1001, kind 32).
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

namespace tb::core::java {

inline constexpr const char *kVexoExceptionClass = "com/Tamberly/error/VEXOException";
inline constexpr const char *kVexoRuntimeExceptionClass = "com/Tamberly/error/VEXORuntimeException";
inline constexpr int32_t kLocThrowException = 5798;
inline constexpr int32_t kMsgSystemText = 1001;

struct ThrowableText {
    std::string message;
    std::string stack;
    int32_t code = 0;
};

// The texts and code of a throwable; false after a JNI failure (its exception cleared)
// or when the system's exception classes cannot be found.
bool describe_throwable(JNIEnv *env, jthrowable throwable, ThrowableText *out);

// Registers the throwable's records on the calling thread; 0, or -1 when it could not
// be described (an error 118 or the missing class is registered instead).
int32_t register_throwable(JNIEnv *env, jthrowable throwable);

} // namespace tb::core::java
