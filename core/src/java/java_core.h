// The Java core as objects of the object system.
//
// "com.vexo.java.JavaCore" is the singleton through which the system uses Java: the names
// of the installed VMs (the registered engine factories), the engines that run, the
// default engine's name, the class path, and the start of a VM by name. Its record is
// read under the object's read lock and changed under its write lock: engines are added
// on the start-up thread and on the threads that read forms.
//
// "com.vexo.java.JavaInvocationEngineFactory" knows one installed VM by a name and its
// library; "com.vexo.java.JavaInvocationEngine" starts that VM or attaches to the one
// running in the process and loads Java extensions into it. Both base classes keep the
// name and library and answer 144 for what only a concrete engine does; the Sun classes
// ("SunVM_JavaInvocationEngine" and its factory) are the concrete ones, over jvm_launch.h.
// "com.vexo.vqx.VQXJavaLoader" is the interface of the Java-side loader; its core class
// answers 144, the working loader is the Java class com.Tamberly.vqx.VQXJavaLoaderImpl.
//
// Java classes come only from the installation's folders (java_extensions.h): an engine
// loads an archive only when it lies in an API folder or a module folder the system
// scanned, and only when nobody else can change it. Archives inside forms are never
// loaded: the form listener writes one debug line per such item and nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "java/jvm_discovery.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kJavaCoreClass = u"com.vexo.java.JavaCore";
inline constexpr const char16_t *kJavaEngineClass = u"com.vexo.java.JavaInvocationEngine";
inline constexpr const char16_t *kJavaFactoryClass = u"com.vexo.java.JavaInvocationEngineFactory";
inline constexpr const char16_t *kSunEngineClass = u"com.vexo.java.SunVM_JavaInvocationEngine";
inline constexpr const char16_t *kSunFactoryClass = u"com.vexo.java.SunVM_JavaInvocationEngineFactory";
inline constexpr const char16_t *kJavaLoaderClass = u"com.vexo.vqx.VQXJavaLoader";
inline constexpr uint32_t kJavaClassVersion = 0x01000300u;
inline constexpr uint32_t kJavaLoaderVersion = 0x01010300u;

// Load modes of an engine: 1 an extension of the installation, 2 an archive from a form
// (always refused).
inline constexpr uint32_t kLoadInstallation = 1;
inline constexpr uint32_t kLoadFromForm = 2;

inline constexpr int32_t kEventFormRead = 24100;
inline constexpr int32_t kEventFormDestroyed = 24102;
inline constexpr int32_t kJavaCoreStartupOrder = 30000;

// The Java class of the loader, and its older package's form.
inline constexpr const char *kJavaLoaderImplClass = "com/Tamberly/vqx/VQXJavaLoaderImpl";

// Registers the engine, factory, Sun, JavaCore and loader classes (each once per object
// system); 0 or the failing status.
TBStatus register_java_core_classes();

// The quick start-up's Java step: registers the classes, the JavaCore singleton and the
// listener for the end of the start-up (Java_ListenerOnStartup).
TBStatus JavaCore_ExtensionInit(VQSObject registry);
// At the end of the start-up: the form listener on the forms service (when there is
// one), the folder listener on the registry, the attach to a Java program's VM, and the
// classes the installation's source.txt files name.
TBStatus Java_ListenerOnStartup(VQSObject listener, VQSObject event);
// Folder scanned (24000): the folder's Java archives are loaded. A form read (24100):
// one debug line per Java archive item, nothing loaded.
TBStatus JavaListener(VQSObject listener, VQSObject event);

// The JavaCore singleton with one reference for the caller, or null.
VQSObject java_core_singleton();

// Registers one Sun factory per candidate with the global registry (its name as the
// criteria value) and sets the default engine name on JavaCore.
TBStatus register_jvm_factories(VQSObject registry, const std::vector<java::JvmCandidate> &cands,
                                const std::string &defaultName);

// Loads the Java archives of a folder tree (its "locales" subfolder first) into a running
// engine, started when none runs. 0, or the failing status.
TBStatus java_scan_for_ext(VQSObject registry, uint32_t mode, const std::string &folder);

// The folders whose archives engines may load: the API folders and the module folders
// scanned so far (resolved paths).
void add_java_folder(const std::string &folder);
bool java_folder_allowed(const std::string &path);

} // namespace tb::core
