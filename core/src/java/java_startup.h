// The Java side of the core's start-up.
//
// SunJavaInit (a built-in extension) registers a listener for the end of the system's
// initialisation (event 24003). Then the installed VMs are found (jvm_discovery.h) and
// the default is chosen, the configured "javaVM" pattern first. The Java core
// (java_core.h), later on the same event, registers them as engine factories, attaches to
// the VM of a Java program that started the system and loads the classes the
// installation's source.txt files name. start_java_vm starts a VM directly, with the
// installation's class path.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "java/jvm_discovery.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr int32_t kJavaStartupOrder = 4000;

TBStatus SunJavaInit(VQSObject registry);
TBStatus SunJava_ListenerOnStartup(VQSObject listener, VQSObject event);

// Procedure 548: the Java start-up's last step, run by the initialize natives once the
// system started. It stores the calling thread's environment (marker -1: the thread is
// the Java program's own).
void Java_com_vexo_vod_VQSInitializeImpl(JNIEnv *env, jclass cls, jstring name, jstring version, jstring apiVersion);

namespace java {

// What the start-up found: the candidates and the default's name (empty when none).
struct JavaState {
    std::vector<JvmCandidate> candidates;
    std::string default_name;
};
JavaState java_state();

// Runs the discovery and the choice of the default now (the start-up's listener does).
TBStatus discover_and_choose();

// Starts the VM of the first candidate matching the pattern (the default's name when
// the pattern is empty) with the class path entries; the process VM when one runs already.
TBStatus start_java_vm(const std::string &pattern, const std::vector<std::string> &classPath, JavaVM **vm,
                       JNIEnv **env);

} // namespace java
} // namespace tb::core
