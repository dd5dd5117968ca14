// Starts OpenJDK 17 in this process (one VM per process, so CTest runs this program once
// per case, named by the first argument). The VM is the one the discovery picks for the
// configured pattern "Sun VM 17*" on this machine's /usr/lib/jvm: a machine without
// OpenJDK 17 fails every case.
#include <jni.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "JavaCore.h"
#include "JavaInvocationEngine.h"
#include "core_report.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "entry/entry.h"
#include "platform/utf.h"
#include "java/java_errors.h"
#include "java/java_extensions.h"
#include "java/jni_text.h"
#include "java/jvm_discovery.h"
#include "java/jvm_launch.h"
#include "tamberly/cp_string.h"

using namespace tb::core::java;

namespace {

int failures = 0;
std::string g_classes; // the system's Java classes (second argument)

void check(bool ok, const std::string &what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED %s\n", what.c_str());
        ++failures;
    }
}

void check_eq(const std::string &got, const std::string &want, const std::string &what) {
    check(got == want, what + ": [" + got + "], expected [" + want + "]");
}

bool run(const std::string &command, std::string *out) {
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}

std::string hex(const void *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<const unsigned char *>(data)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The configuration of a case.
struct Config {
    std::map<std::string, std::string> values;
    ConfigLookup lookup() const {
        return [this](const std::string &key, std::string *value) {
            auto it = values.find(key);
            if (it == values.end()) return false;
            *value = it->second;
            return true;
        };
    }
};

// The library of the VM the configured pattern picks.
std::string pinned_library(const Config &config) {
    std::vector<JvmCandidate> found = discover_jvms(nullptr);
    std::string pattern;
    config.lookup()("javaVM", &pattern);
    int i = choose_default(found, pattern, nullptr);
    if (i < 0 || found[static_cast<size_t>(i)].unknown || found[static_cast<size_t>(i)].version.rfind("17", 0) != 0) {
        check(false, "no OpenJDK 17 among the installed VMs for the pattern [" + pattern + "]");
        return std::string();
    }
    return found[static_cast<size_t>(i)].library;
}

int32_t start(const Config &config, const std::vector<std::string> &classPath, JavaVM **vm, JNIEnv **env,
              std::string *why) {
    JvmStart s;
    s.library = pinned_library(config);
    if (s.library.empty()) {
        *why = "no library";
        return -1;
    }
    s.class_path = classPath;
    s.options = configured_jvm_options(config.lookup());
    s.ignore_unrecognized = configured_ignore_unrecognized(config.lookup());
    return start_jvm(s, vm, env, why);
}

std::string property(JNIEnv *env, const char *key) {
    jclass system = env->FindClass("java/lang/System");
    jmethodID get = env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
    jstring k = env->NewStringUTF(key);
    auto v = static_cast<jstring>(env->CallStaticObjectMethod(system, get, k));
    std::string out = "(null)";
    if (v) read_java_string_utf8(env, v, &out);
    return out;
}

Config pinned() {
    Config c;
    c.values["javaVM"] = "Sun VM 17*";
    return c;
}

// An archive of a test installation, made at test time: javac compiles the sources
// (paths relative to `src`, against the class path `cp` when given) into src/classes and
// jar packs them with the manifest text (none when empty), readable by all, writable by
// the owner only. False with the tools' output in *out.
bool make_jar(const std::string &src, const std::vector<std::string> &sources, const std::string &jar,
              const std::string &manifest, const std::string &cp, std::string *out) {
    namespace fs = std::filesystem;
    std::string files;
    for (const std::string &f : sources) files += " '" + f + "'";
    std::ofstream(src + "/manifest.txt") << manifest;
    fs::create_directories(fs::path(jar).parent_path());
    const std::string javac = "javac" + (cp.empty() ? std::string() : " -cp '" + cp + "'") + " -d classes";
    const bool ok = run("cd '" + src + "' && " + javac + files + " 2>&1 && jar cfm '" + jar +
                            "' manifest.txt -C classes . 2>&1",
                        out);
    ::chmod(jar.c_str(), 0644);
    return ok;
}

void exceptions_without_classes(JNIEnv *env);

// ---- cases ----

// Configured options in order up to the first gap, the class path without empty entries,
// and the parser property left alone when its class is not on the class path.
void case_options() {
    Config c = pinned();
    c.values["jvmOptions.1"] = "-Dx.y=z";
    c.values["jvmOptions.3"] = "-Dthird=3";
    c.values["jvmIgnoreUnrecognized"] = "true";
    JavaVM *vm;
    JNIEnv *env;
    std::string why;
    check(start(c, {"", "/nonexistent/a.jar", "", "/nonexistent/b"}, &vm, &env, &why) == 0, "start: " + why);
    if (failures) return;
    check_eq(property(env, "x.y"), "z", "jvmOptions.1");
    check_eq(property(env, "third"), "(null)", "jvmOptions.3 after a gap");
    check_eq(property(env, "java.class.path"), "/nonexistent/a.jar:/nonexistent/b", "class path");
    check_eq(property(env, "java.version").substr(0, 2), "17", "the VM's version");
    check_eq(property(env, kDocumentBuilderProperty), "(null)", "parser property without its class");
    // A parser can be had.
    jclass f = env->FindClass("javax/xml/parsers/DocumentBuilderFactory");
    jmethodID make = f ? env->GetStaticMethodID(f, "newInstance", "()Ljavax/xml/parsers/DocumentBuilderFactory;") : nullptr;
    jobject made = make ? env->CallStaticObjectMethod(f, make) : nullptr;
    check(made != nullptr && !env->ExceptionCheck(), "DocumentBuilderFactory.newInstance");
    env->ExceptionClear();
    check(process_vm() == vm, "the started VM is the process VM");
    exceptions_without_classes(env);
    // The discovery now sees the mapped library: the unknown VM matches and the pinned
    // JDK's score says loaded.
    std::vector<JvmCandidate> found = discover_jvms(nullptr);
    check(!found.empty() && found.back().unknown, "the unknown VM is listed");
    MatchResult unknown = match_candidate(found.back(), {"*"});
    check(unknown.kind == kMatchFull && unknown.score == kScoreUnknown, "the unknown VM matches once a VM is mapped");
    int i = best_match(found, {"Sun VM 17*"});
    check(i >= 0 && match_candidate(found[static_cast<size_t>(i)], {"Sun VM 17*"}).score == kScoreLoaded,
          "the pinned JDK scores as loaded");
}

// The parser property names the system's factory when that class is on the class path.
void case_parser_property() {
    char tmpl[] = "/tmp/tb_jvmcp_XXXXXX";
    check(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/com/Tamberly/dom");
    std::ofstream(dir + "/com/Tamberly/dom/TamberlyDocumentBuilderFactory.class") << "x";
    JavaVM *vm;
    JNIEnv *env;
    std::string why;
    check(start(pinned(), {dir}, &vm, &env, &why) == 0, "start: " + why);
    if (!failures) check_eq(property(env, kDocumentBuilderProperty), kDocumentBuilderClass, "parser property");
    std::filesystem::remove_all(dir);
}

void case_bogus(bool ignore) {
    Config c = pinned();
    c.values["jvmOptions.1"] = "-Xbogus";
    // Only "on" sets the flag: "true" leaves it off.
    c.values["jvmIgnoreUnrecognized"] = ignore ? "on" : "true";
    JavaVM *vm;
    JNIEnv *env;
    std::string why;
    int32_t st = start(c, {}, &vm, &env, &why);
    if (ignore) check(st == 0, "-Xbogus with jvmIgnoreUnrecognized on: " + why);
    else check(st != 0 && why.find("JNI_CreateJavaVM failed") == 0, "-Xbogus refused: [" + why + "]");
}

// "é€😀" and an embedded NUL cross both ways unchanged; Java's own UTF-8 encoder agrees
// with Python's.
void case_strings() {
    JavaVM *vm;
    JNIEnv *env;
    std::string why;
    check(start(pinned(), {}, &vm, &env, &why) == 0, "start: " + why);
    if (failures) return;
    std::string python;
    check(run("python3 -c \"import sys; sys.stdout.write('\\u00e9\\u20ac\\U0001F600'.encode('utf-8').hex())\"", &python),
          "python3 runs");
    const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    check_eq(hex(text.data(), text.size()), python, "the test text is Python's");
    jstring j = new_java_string_utf8(env, text);
    check(j != nullptr, "new string");
    check(env->GetStringLength(j) == 4, "four UTF-16 units");
    jchar units[4] = {};
    env->GetStringRegion(j, 0, 4, units);
    check_eq(hex(units, sizeof units), "e900ac203dd800de", "UTF-16 units");
    // Java's own encoder.
    jclass sc = env->FindClass("java/lang/String");
    jmethodID getBytes = env->GetMethodID(sc, "getBytes", "(Ljava/lang/String;)[B");
    auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(j, getBytes, env->NewStringUTF("UTF-8")));
    std::string javaUtf8(static_cast<size_t>(env->GetArrayLength(bytes)), '\0');
    env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(javaUtf8.size()), reinterpret_cast<jbyte *>(javaUtf8.data()));
    check_eq(hex(javaUtf8.data(), javaUtf8.size()), python, "Java's UTF-8");
    std::string back;
    check(read_java_string_utf8(env, j, &back) && back == text, "UTF-8 round trip");
    // Embedded NUL.
    const std::string nul("a\0b", 3);
    jstring jn = new_java_string_utf8(env, nul);
    check(env->GetStringLength(jn) == 3, "NUL kept in Java");
    check(read_java_string_utf8(env, jn, &back) && back == nul, "NUL round trip");
    // The glue functions (wide).
    TBWChar *w = tb::core::VQSJjstring2charP(env, j);
    check(w && std::u16string(w) == u"\u00e9\u20ac\U0001F600", "VQSJjstring2charP");
    cp_freeW(w);
    check(tb::core::VQSJjstring2charP(env, nullptr) == nullptr, "VQSJjstring2charP of null");
    jstring j2 = tb::core::VQSJcharP2jstring(env, u"\u00e9\u20ac\U0001F600");
    check(j2 && env->GetStringLength(j2) == 4, "VQSJcharP2jstring");
    check(tb::core::VQSJcharP2jstring(env, nullptr) == nullptr, "VQSJcharP2jstring of null");
}

int java_thread_count(JNIEnv *env) {
    jclass mf = env->FindClass("java/lang/management/ManagementFactory");
    jmethodID bean = env->GetStaticMethodID(mf, "getThreadMXBean", "()Ljava/lang/management/ThreadMXBean;");
    jobject b = env->CallStaticObjectMethod(mf, bean);
    jclass bc = env->FindClass("java/lang/management/ThreadMXBean");
    jmethodID count = env->GetMethodID(bc, "getThreadCount", "()I");
    return env->CallIntMethod(b, count);
}

// A thread that needs Java is attached on first use with marker 0 and detached when it
// ends; a record stored with marker -1 is only cleared.
void case_threads() {
    JavaVM *vm;
    JNIEnv *env;
    std::string why;
    check(start(pinned(), {}, &vm, &env, &why) == 0, "start: " + why);
    if (failures) return;
    JNIEnv *mine = nullptr;
    int32_t marker = 7;
    check(tb::core::VQSJGetJavaEnv(0, &mine, &marker) == 0 && mine == env && marker == -1,
          "the starting thread keeps its environment");
    const int before = java_thread_count(env);
    struct Seen {
        int32_t st = -1, marker = 7, attachedCount = 0;
        JavaVM *vm = nullptr;
    } seen;
    seen.vm = vm;
    pthread_t t;
    auto body = [](void *p) -> void * {
        auto *s = static_cast<Seen *>(p);
        JNIEnv *e = nullptr;
        s->st = tb::core::VQSJGetJavaEnv(0, &e, &s->marker);
        if (s->st == 0) s->attachedCount = java_thread_count(e);
        return nullptr;
    };
    check(::pthread_create(&t, nullptr, body, &seen) == 0, "thread");
    ::pthread_join(t, nullptr);
    check(seen.st == 0 && seen.marker == 0, "a new thread is attached with marker 0");
    check(seen.attachedCount == before + 1, "the VM counted the attached thread");
    check(java_thread_count(env) == before, "the ended thread was detached: " + std::to_string(java_thread_count(env)) +
                                                " threads, " + std::to_string(before) + " before");
    // Without a process VM, a thread without a record gets 150.
    forget_process_vm_for_tests();
    struct NoVm {
        int32_t st = 0;
    } nv;
    check(::pthread_create(&t, nullptr, [](void *p) -> void * {
        JNIEnv *e = nullptr;
        int32_t m = 0;
        static_cast<NoVm *>(p)->st = tb::core::VQSJGetJavaEnv(0, &e, &m);
        return nullptr;
    }, &nv) == 0, "thread");
    ::pthread_join(t, nullptr);
    check(nv.st == kNoVm, "no VM: 150");
    check(tb::core::VQSJSetJavaEnv(0, nullptr, -1) == 0, "clearing a record");
}


// The records an exception coming back from Java leaves.
std::vector<tb::core::ErrorRecordArgs> g_records;
std::vector<std::string> g_texts;
void capture(const tb::core::ErrorRecordArgs &r) {
    g_records.push_back(r);
    g_texts.emplace_back(r.extra ? r.extra : "");
}

jthrowable make_throwable(JNIEnv *env, const char *cls, const char *message) {
    jclass c = env->FindClass(cls);
    jmethodID init = c ? env->GetMethodID(c, "<init>", "(Ljava/lang/String;)V") : nullptr;
    if (!init) {
        env->ExceptionClear();
        return nullptr;
    }
    return static_cast<jthrowable>(env->NewObject(c, init, env->NewStringUTF(message)));
}

// A plain Java exception gives the text printStackTrace writes, whose first line is the
// one the java launcher prints; the system's own exception gives its message as a record
// and its frames, when it has any, as a second; without the system's classes nothing can
// be described.
void case_exceptions() {
    JavaVM *vm;
    JNIEnv *env;
    std::string why;
    check(start(pinned(), {g_classes}, &vm, &env, &why) == 0, "start: " + why);
    if (failures) return;
    tb::core::set_error_sink(&capture);
    // What the launcher prints for the same exception.
    char tmpl[] = "/tmp/tb_jvmboom_XXXXXX";
    check(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    std::string dir = tmpl;
    std::ofstream(dir + "/Boom.java")
        << "public class Boom { public static void main(String[] a) { throw new IllegalStateException(\"boom\"); } }\n";
    std::string printed;
    run("java " + dir + "/Boom.java 2>&1", &printed); // exits 1 by design
    std::filesystem::remove_all(dir);
    const std::string prefix = "Exception in thread \"main\" ";
    std::string launcherLine = printed.substr(0, printed.find('\n'));
    check(launcherLine.rfind(prefix, 0) == 0, "the launcher's line: [" + launcherLine + "]");
    launcherLine = launcherLine.substr(std::min(prefix.size(), launcherLine.size()));

    jthrowable boom = make_throwable(env, "java/lang/IllegalStateException", "boom");
    check(boom != nullptr, "IllegalStateException made");
    ThrowableText t;
    check(describe_throwable(env, boom, &t), "described");
    check_eq(t.message.substr(0, t.message.find('\n')), launcherLine, "first line");
    check(t.code == 0 && t.stack.empty(), "no code and no stack text");
    check(!t.message.empty() && t.message.back() != '\n', "trailing white space removed");
    g_records.clear();
    g_texts.clear();
    check(register_throwable(env, boom) == 0, "registered");
    check(g_records.size() == 1 && g_records[0].kind == 8 && g_records[0].message == kMsgSystemText &&
              g_records[0].location == kLocThrowException && g_texts[0] == t.message,
          "one record of the printed text");

    for (const char *cls : {kVexoExceptionClass, kVexoRuntimeExceptionClass}) {
        jthrowable own = make_throwable(env, cls, "the form is \u00e9crit");
        check(own != nullptr, std::string(cls) + " made (is the class path right?)");
        if (!own) continue;
        g_records.clear();
        g_texts.clear();
        check(register_throwable(env, own) == 0, "registered");
        std::string dotted = cls;
        for (char &c : dotted)
            if (c == '/') c = '.';
        // The stack record holds only the frames: an exception made here has none, so it
        // leaves the message record alone; the message is never recorded twice.
        check(g_records.size() == 1, std::string(cls) + ": one record, got " + std::to_string(g_records.size()));
        if (g_records.empty()) continue;
        check(g_records[0].kind == 8 && g_records[0].message == kMsgSystemText, "message record");
        check_eq(g_texts[0], "the form is \xC3\xA9" "crit", "message text");
        for (size_t i = 1; i < g_texts.size(); ++i)
            check(g_texts[i].find(dotted) == std::string::npos, "the stack record does not repeat the message");
    }
    // A pending exception is never left behind.
    check(!env->ExceptionCheck(), "no pending exception");
    tb::core::set_error_sink(nullptr);
}

// Without the system's classes on the class path an exception cannot be described.
void exceptions_without_classes(JNIEnv *env) {
    tb::core::set_error_sink(&capture);
    g_records.clear();
    g_texts.clear();
    jthrowable boom = make_throwable(env, "java/lang/IllegalStateException", "boom");
    check(register_throwable(env, boom) == -1, "no system classes: refused");
    check(!g_texts.empty() && g_texts[0] == std::string("Error encountered while finding ") + kVexoExceptionClass + " class",
          "the missing class is named");
    check(!env->ExceptionCheck(), "no pending exception");
    tb::core::set_error_sink(nullptr);
}

// A test installation whose archives are made by javac and jar: classes named in
// source.txt load from the archives of java/classes and from java/source; an archive
// another user could change is not on the class path, so its class does not load.
void case_extensions() {
    char tmpl[] = "/tmp/tb_jvmext_XXXXXX";
    check(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    const std::string inst = tmpl;
    namespace fs = std::filesystem;
    // Each class records in a system property that its static initialiser ran.
    auto source = [&](const std::string &dir, const std::string &pkg, const std::string &cls) {
        fs::create_directories(dir + "/" + pkg);
        std::ofstream(dir + "/" + pkg + "/" + cls + ".java")
            << "package " << pkg << ";\npublic class " << cls << " { static { System.setProperty(\"tb.loaded." << cls
            << "\", \"" << pkg << "." << cls << "\"); } }\n";
    };
    std::string out;
    auto build_jar = [&](const std::string &cls, const std::string &jar) {
        std::string src = inst + "/src_" + cls;
        source(src, "ext", cls);
        check(make_jar(src, {"ext/" + cls + ".java"}, jar, "", "", &out), "javac and jar for " + cls + ": " + out);
    };
    build_jar("Hello", inst + "/second/java/classes/hello.jar");
    build_jar("Nested", inst + "/first/java/classes/more/nested.JAR");
    build_jar("Open", inst + "/first/java/classes/open.jar");
    ::chmod((inst + "/first/java/classes/open.jar").c_str(), 0666);
    // A class in the source folder, compiled in place.
    source(inst + "/first/java/source", "ext", "Plain");
    check(run("cd '" + inst + "/first/java/source' && javac ext/Plain.java 2>&1", &out), "javac Plain: " + out);
    std::ofstream(inst + "/first/java/source/source.txt")
        << "ext.Hello\n  ext.Nested   Sun VM 17\n\next.Plain\next.Open\n";

    std::vector<std::string> cp = installation_class_path(inst + "/first", inst + "/second");
    JavaVM *vm;
    JNIEnv *env;
    std::string why;
    check(start(pinned(), cp, &vm, &env, &why) == 0, "start: " + why);
    if (failures) {
        fs::remove_all(inst);
        return;
    }
    check_eq(property(env, "java.class.path"),
             inst + "/second/java/classes/hello.jar:" + inst + "/first/java/classes/more/nested.JAR:" + inst +
                 "/first/java/source",
             "class path of the installation");
    std::ifstream in(inst + "/first/java/source/source.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<SourceLine> lines = parse_source_txt(text);
    check(lines.size() == 4 && lines[1].engine == "Sun VM 17*", "source.txt lines");
    std::vector<std::string> results;
    for (const SourceLine &l : lines) {
        int32_t st = load_java_class(env, l.class_name, &why);
        results.push_back(l.class_name + (st == 0 ? " loaded" : " refused: " + why));
    }
    check(results.size() == 4 && results[0] == "ext.Hello loaded" && results[1] == "ext.Nested loaded" &&
              results[2] == "ext.Plain loaded" &&
              results[3] == "ext.Open refused: java.lang.ClassNotFoundException: ext.Open",
          "loads: " + (results.size() == 4 ? results[0] + ", " + results[1] + ", " + results[2] + ", " + results[3] : ""));
    check_eq(property(env, "tb.loaded.Hello"), "ext.Hello", "Hello's initialiser ran");
    check_eq(property(env, "tb.loaded.Plain"), "ext.Plain", "Plain's initialiser ran");
    check_eq(property(env, "tb.loaded.Open"), "(null)", "Open never ran");
    check(!env->ExceptionCheck(), "no pending exception");
    fs::remove_all(inst);
}
// The whole system started on a test installation: source.txt starts the VM its first
// line names and loads the classes of both lines (the second, naming no VM, into the
// running one); the extensions folder's archives load through the Java loader, its
// "locales" first, an archive others could change passed over; a class of a loaded
// archive loads by name; archives from forms or from elsewhere are refused; the class
// path JavaCore gives is the VM's.
std::vector<std::string> g_errors;
void keep_error(const tb::core::ErrorRecordArgs &r) {
    g_errors.push_back(std::to_string(r.location) + ":" + std::to_string(r.message) + ":" + (r.extra ? r.extra : ""));
}

void case_system() {
    namespace fs = std::filesystem;
    ::umask(022);
    char tmpl[] = "/tmp/tb_jvmsys_XXXXXX";
    check(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    const std::string inst = tmpl;
    std::string out;
    // A class whose initialiser appends its name to the property "tb.order".
    auto jar = [&](const std::string &path, const std::vector<std::string> &classes, const std::string &listed) {
        std::string src = inst + "/src/" + fs::path(path).filename().string();
        fs::create_directories(src + "/ext");
        std::vector<std::string> files;
        for (const std::string &c : classes) {
            std::ofstream(src + "/ext/" + c + ".java")
                << "package ext;\npublic class " << c << " { static { String o = System.getProperty(\"tb.order\", \"\");"
                << " System.setProperty(\"tb.order\", o + \"" << c << " \"); } }\n";
            files.push_back("ext/" + c + ".java");
        }
        check(make_jar(src, files, path, listed.empty() ? "" : "Extension-Classes: " + listed + "\n", "", &out),
              "javac and jar for " + path + ": " + out);
    };
    const std::string first = inst + "/first", second = inst + "/second";
    // The system's Java classes (the loader among them) in the first folder's java/classes.
    fs::create_directories(first + "/java/classes");
    check(run("jar cf '" + first + "/java/classes/tamberly.jar' -C '" + g_classes + "' com 2>&1", &out),
          "jar of the system's classes: " + out);
    jar(first + "/java/classes/start.jar", {"Nested", "Hello"}, "");
    fs::create_directories(first + "/java/source");
    std::ofstream(first + "/java/source/source.txt") << "ext.Nested   Sun VM 17\n\n  ext.Hello\n";
    const std::string mods = second + "/extensions";
    jar(mods + "/b.jar", {"B"}, "ext.B");
    jar(mods + "/Locales/l.jar", {"L"}, "ext.L");
    jar(mods + "/sub/c.jar", {"C", "Extra"}, "ext.C");
    jar(mods + "/open.jar", {"Open"}, "ext.Open");
    ::chmod((mods + "/open.jar").c_str(), 0666);
    jar(inst + "/elsewhere/e.jar", {"Elsewhere"}, "ext.Elsewhere");
    if (failures) {
        fs::remove_all(inst);
        return;
    }

    tb::core::set_error_sink(&keep_error);
    std::u16string f = tb::platform::utf8_to_utf16(first), sc = tb::platform::utf8_to_utf16(second);
    check(VQSQuickInit3(f.c_str(), sc.c_str(), nullptr, u"jvmtest", u"1.0", u"6.5", nullptr, 0) == 0,
          "the system starts");
    // The C functions reach the core started in this process.
    VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
    check(tb::legacy::install_routes(), "routes of the C functions");
    tb::capi::set_stub_unbound(0);
    VQSObject jc = nullptr;
    check(JavaCore_GetSingleton(&jc) == 0 && jc, "JavaCore");
    VQSObject engine = nullptr;
    if (jc) check(JCGetRunningEngineByNameW(jc, u"Sun VM 17*", &engine) == 0 && engine, "a running Sun VM 17");
    JNIEnv *env = nullptr;
    int32_t marker = 0;
    check(get_thread_env(&env, &marker) == 0 && env, "the thread's environment");
    if (!engine || !env) {
        for (const std::string &e : g_errors) std::fprintf(stderr, "record %s\n", e.c_str());
        fs::remove_all(inst);
        return;
    }
    check_eq(property(env, "tb.order"), "Nested Hello L B C ", "load order");
    const std::string b = mods + "/b.jar";
    check(JIELoadFromFile(engine, 2, b.c_str()) != 0, "an archive from a form is refused");
    const std::string e = inst + "/elsewhere/e.jar";
    check(JIELoadFromFile(engine, 1, e.c_str()) != 0, "an archive outside the installation is refused");
    check(JIELoadFromClassName(engine, 1, "ext.Extra") == 0, "a class of a loaded archive by name");
    check(JIELoadFromClassName(engine, 1, "ext.Open") != 0, "a class of an archive passed over");
    check_eq(property(env, "tb.order"), "Nested Hello L B C Extra ", "after the loads by hand");
    TBWChar *cp = nullptr;
    check(JCGetClassPathW(jc, &cp) == 0 && cp, "the class path");
    check_eq(cp ? tb::platform::utf16_to_utf8(cp) : "", property(env, "java.class.path"), "JavaCore's class path");
    cp_freeW(cp);
    char *name = nullptr;
    check(JIEGetName(engine, &name) == 0 && name && std::string(name).rfind("Sun VM 17", 0) == 0, "engine name");
    cp_freeA(name);
    VQSObject_ReleaseRef(engine);
    VQSObject_ReleaseRef(jc);
    check(!env->ExceptionCheck(), "no pending exception");
    tb::capi::set_stub_unbound(-1);
    tb::legacy::remove_routes();
    VQSSetGlobalVQX(nullptr);
    tb::core::ShutdownVQS();
    tb::core::set_error_sink(nullptr);
    fs::remove_all(inst);
}

// The C example whose object is a Java extension's, run on a test installation made here:
// the staged installation's modules (its system folder linked), the system's Java classes
// and the example's extension archive in java/classes, and a source.txt that names the
// extension's class and the VM to start for it. The example prints what the Java object
// answered through the interface's C function and through C_ProxyHandlerEx.
void case_example_javaext(const std::string &program, const std::string &stagedApi, const std::string &source) {
    namespace fs = std::filesystem;
    ::umask(022);
    char tmpl[] = "/tmp/tb_javaext_XXXXXX";
    check(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    const std::string inst = tmpl, api = inst + "/API";
    std::string out;
    fs::create_directories(api + "/java/classes");
    fs::create_directories(api + "/java/source");
    fs::create_directories(inst + "/src/ext");
    fs::create_symlink(stagedApi + "/system", api + "/system");
    check(run("jar cf '" + api + "/java/classes/tamberly.jar' -C '" + g_classes + "' com 2>&1", &out),
          "jar of the system's classes: " + out);
    fs::copy_file(source, inst + "/src/ext/Greeting.java");
    check(make_jar(inst + "/src", {"ext/Greeting.java"}, api + "/java/classes/greeting.jar", "", g_classes, &out),
          "javac and jar of the extension: " + out);
    std::ofstream(api + "/java/source/source.txt") << "ext.Greeting   Sun VM 17\n";
    std::ofstream(inst + "/TamberlyAPI.ini") << "[API]\n* = " << api << "\n";
    if (failures == 0) {
        check(run("TAMBERLY_INI='" + inst + "/TamberlyAPI.ini' '" + program + "' 2>&1", &out), "the example ran: " + out);
        check_eq(out,
                 "ActionEvent_GetCommand: Hello from Java, C caller\n"
                 "C_ProxyHandlerEx getCommand: Hello from Java, C caller\n",
                 "the example's output");
    }
    fs::remove_all(inst);
}
} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    g_classes = argc > 2 ? argv[2] : "";
    std::map<std::string, std::function<void()>> cases = {
        {"options", case_options},
        {"parser_property", case_parser_property},
        {"bogus_refused", [] { case_bogus(false); }},
        {"bogus_ignored", [] { case_bogus(true); }},
        {"strings", case_strings},
        {"threads", case_threads},
        {"exceptions", case_exceptions},
        {"extensions", case_extensions},
        {"system", case_system},
        // The C example: its program, the staged installation, the extension's source.
        {"example_javaext", [&] { case_example_javaext(argc > 5 ? argv[3] : "", argc > 5 ? argv[4] : "",
                                                       argc > 5 ? argv[5] : ""); }},
    };
    auto it = cases.find(mode);
    if (it == cases.end()) {
        std::fprintf(stderr, "FAILED unknown case [%s]\n", mode.c_str());
        return 1;
    }
    it->second();
    std::printf("jvm %s: %s\n", mode.c_str(), failures ? "failed" : "all passed");
    return failures ? 1 : 0;
}
