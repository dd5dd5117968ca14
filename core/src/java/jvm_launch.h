// Starting a Java VM in this process over the JNI invocation interface, or attaching to
// the one already running there, and each thread's Java record.
//
// The VM library is opened with dlopen and reached through JNI_CreateJavaVM and
// JNI_GetCreatedJavaVMs (the JNI 1.2 way: an option list). The options, in order: the
// class path ("-Djava.class.path=", entries joined by ':' without empty ones), the print
// hook (every line the VM prints goes to the debug log and to stderr), then the
// configured options "jvmOptions.1", "jvmOptions.2", ... up to the first one not set.
// Unrecognized options are ignored only when "jvmIgnoreUnrecognized" is exactly "on".
//
// After the start, the XML parser property "javax.xml.parsers.DocumentBuilderFactory"
// names the system's document builder factory only when that class is on the class
// path: naming a class nobody supplies would break every parser lookup of the VM.
//
// The first VM started or attached becomes the process VM, which threads attach to on
// first use. Each thread's record (environment, detach marker and the thread's own error
// system) lives in a pthread key whose destructor gives the error system up and detaches
// the thread when the marker is 0 (the system attached it).
#pragma once

#include <jni.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "errors/err_internal.h"
#include "tamberly/vqs_object.h"

namespace tb {
struct ErrorSeedCells; // internal/java_frame_seam.h
}

namespace tb::core::java {

inline constexpr const char *kDocumentBuilderProperty = "javax.xml.parsers.DocumentBuilderFactory";
inline constexpr const char *kDocumentBuilderClass = "com.Tamberly.dom.TamberlyDocumentBuilderFactory";

// Statuses of this file besides 0.
inline constexpr int32_t kNoVm = 150; // no process VM to attach the thread to

// Reads one configuration key (UTF-8); false when it is not set.
using ConfigLookup = std::function<bool(const std::string &key, std::string *value)>;

// The class path text: the entries joined by ':' with empty entries left out.
std::string join_class_path(const std::vector<std::string> &entries);
// "jvmOptions.1", "jvmOptions.2", ... up to the first key not set.
std::vector<std::string> configured_jvm_options(const ConfigLookup &get);
// Whether "jvmIgnoreUnrecognized" is exactly "on".
bool configured_ignore_unrecognized(const ConfigLookup &get);

struct JvmStart {
    std::string library;                 // path of libjvm.so
    std::vector<std::string> class_path; // entries
    std::vector<std::string> options;    // further option texts, in order
    bool ignore_unrecognized = false;
};

// The option texts passed to the VM (the print hook's entry is "vfprintf").
std::vector<std::string> jvm_option_texts(const JvmStart &start);

// Opens the library and creates a VM; on success *vm and *env are set and the VM becomes
// the process VM when none is known. On failure the library is closed and *why says
// what failed (the JNI code included). A process can create one VM only.
int32_t start_jvm(const JvmStart &start, JavaVM **vm, JNIEnv **env, std::string *why);

// Finds the VM already running in the process through the library (opened when it is
// not mapped yet), attaches the calling thread (marker 0; a thread the VM knows already
// keeps marker -1) and makes it the process VM when none is known.
int32_t attach_running_jvm(const std::string &library, JavaVM **vm, JNIEnv **env, std::string *why);

// The process VM, or null.
JavaVM *process_vm();
// Tests only: forgets the process VM (the VM itself stays).
void forget_process_vm_for_tests();

// The VM's print hook: the text goes to the debug log and to stderr.
jint JNICALL vm_print_hook(FILE *stream, const char *format, va_list args);

// ---- the thread's Java record ----
// The thread's environment and marker. A thread without one is attached to the process
// VM now with marker 0 (the system attached it, so it detaches when it ends); without a
// process VM the result is kNoVm.
int32_t get_thread_env(JNIEnv **env, int32_t *marker);
// Stores the thread's environment and marker; a null environment clears the record. A new
// record gets an error system of its own for the thread (none while no error manager
// exists); when that cannot be made, no record is kept and the status is returned.
int32_t set_thread_env(JNIEnv *env, int32_t marker);
// As set_thread_env(env, -1), answering the seed cells of the thread's error system thread
// (attached as err_current_thread attaches it; null when the thread has none): the first
// step of every generated native (internal/java_frame_seam.h). Inline below: a thread
// bound before is bound again in place.
int32_t bind_thread(JNIEnv *env, const ErrorSeedCells **seed);
// bind_thread's every step, out of line.
int32_t bind_thread_fully(JNIEnv *env, const ErrorSeedCells **seed);

// The head of a thread's Java record (the launcher's own ThreadRecord begins with it), which
// bind_thread reads and writes in place, and the key that finds the calling thread's record
// (valid once g_thread_key_made is true).
struct ThreadRecordHead {
    JNIEnv *env = nullptr;
    int32_t marker = -1;
    // The error system's thread of this thread (one reference), whose seed cells a
    // native's frame reads: found once, where every native binds its thread, instead of
    // through the error system's thread storage on every read.
    ErrThread *thread = nullptr;
};
extern pthread_key_t g_thread_key;
extern std::atomic<bool> g_thread_key_made;

// A thread bound before (every call of a native after its thread's first): its record's
// environment and marker written again, as a binding writes them, and its cells read in
// place once the thread is attached under the current manager. The record is the calling
// thread's own (its key's): a thread whose binding ended (its record gone) and began again,
// even with the same environment, is bound the full way.
inline int32_t bind_thread(JNIEnv *env, const ErrorSeedCells **seed) {
    if (env && g_thread_key_made.load(std::memory_order_acquire)) [[likely]] {
        if (auto *rec = static_cast<ThreadRecordHead *>(::pthread_getspecific(g_thread_key))) [[likely]] {
            // Written only when they differ (the same values otherwise), so that a call
            // stores as little as it can ahead of its hold's locked step.
            if (rec->env != env) rec->env = env;
            if (rec->marker != -1) rec->marker = -1;
            if (const ErrorSeedCells *cells = err_thread_cells_attached(rec->thread)) [[likely]] {
                *seed = cells;
                return 0;
            }
        }
    }
    return bind_thread_fully(env, seed);
}
// Tests: the error system of the calling thread's record (no reference), or null.
VQSObject thread_error_system_for_tests();

} // namespace tb::core::java
