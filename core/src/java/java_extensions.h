// Java extensions of the installation. Java classes come only from the installation's
// own folders: the "java/classes" and "java/source" folders of the two API folders and
// the module folders that the system scans. A folder or archive that another user could
// change (world-writable, or owned by someone other than the process's user and root) is
// passed over with a debug line, as module scanning does. Nothing is ever loaded from a
// form or from the network.
//
// An archive is a ".jar" or ".zip" file (any case). A folder is listed once, in name
// order; its "locales" subfolder (any case) is taken first, then the other entries, each
// subfolder when it is met. The walk stops at a depth of 32 folders.
//
// "source.txt" (in java/source) names classes to load at start-up, one a line: the class
// name, then, after white space, an optional engine name to which "*" is appended.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb::core::java {

inline constexpr int kMaxFolderDepth = 32;
inline constexpr size_t kMaxSourceLine = 1023;

// The archives of a folder tree in load order.
std::vector<std::string> java_archives(const std::string &folder);

// The installation's class path: for the second API folder, then the first (once when
// they are one folder), the archives of "<folder>/java/classes" and then the folder
// "<folder>/java/source" when it exists. An empty folder name adds nothing.
std::vector<std::string> installation_class_path(const std::string &first, const std::string &second);

struct SourceLine {
    std::string class_name;
    std::string engine; // pattern with "*" appended; empty when the line names none
};
// The lines of a source.txt: white space trimmed, empty lines skipped; a line longer
// than kMaxSourceLine characters is cut there.
std::vector<SourceLine> parse_source_txt(std::string_view text);

// Loads and initialises a class ("a.b.C") through the VM's system class loader. 0, or -1
// with *why (the Java exception's text; the exception is cleared).
int32_t load_java_class(JNIEnv *env, const std::string &className, std::string *why);

} // namespace tb::core::java
