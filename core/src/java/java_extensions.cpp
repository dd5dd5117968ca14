#include "java/java_extensions.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "java/java_errors.h"
#include "java/jni_text.h"
#include "platform/ascii.h"
#include "platform/places.h"
#include "tamberly/debuglog.h"

namespace tb::core::java {

namespace {

bool trusted(const std::string &path, const struct stat &st) {
    std::string why;
    if (platform::trusted_place(st, &why)) return true;
    ActualOnDebugStringf("API: Passing over %s: %s", path.c_str(), why.c_str());
    return false;
}

bool is_archive(const std::string &name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const char *ext = name.c_str() + dot;
    return ::strcasecmp(ext, ".jar") == 0 || ::strcasecmp(ext, ".zip") == 0;
}

bool folder_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void walk(const std::string &folder, int depth, std::vector<std::string> *out) {
    if (depth > kMaxFolderDepth) {
        ActualOnDebugStringf("API: Passing over %s: folders nested too deep", folder.c_str());
        return;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trusted(folder, st)) return;
    std::vector<std::string> names;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    // "locales" first.
    auto locales = std::find_if(names.begin(), names.end(), [&](const std::string &n) {
        return ::strcasecmp(n.c_str(), "locales") == 0 && folder_exists(folder + "/" + n);
    });
    if (locales != names.end()) {
        std::string first = *locales;
        names.erase(locales);
        names.insert(names.begin(), first);
    }
    for (const std::string &n : names) {
        std::string path = folder + "/" + n;
        struct stat e;
        if (::stat(path.c_str(), &e) != 0) continue;
        if (S_ISDIR(e.st_mode)) {
            walk(path, depth + 1, out);
        } else if (S_ISREG(e.st_mode) && is_archive(n) && trusted(path, e)) {
            out->push_back(path);
        }
    }
}

} // namespace

std::vector<std::string> java_archives(const std::string &folder) {
    std::vector<std::string> out;
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    walk(f, 0, &out);
    return out;
}

std::vector<std::string> installation_class_path(const std::string &first, const std::string &second) {
    std::vector<std::string> out;
    std::vector<std::string> done;
    for (std::string dir : {second, first}) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (dir.empty()) continue;
        char buf[PATH_MAX];
        std::string id = ::realpath(dir.c_str(), buf) ? std::string(buf) : dir;
        if (std::find(done.begin(), done.end(), id) != done.end()) continue;
        done.push_back(id);
        std::string java = dir + "/java";
        for (std::string &a : java_archives(java + "/classes")) out.push_back(std::move(a));
        std::string source = java + "/source";
        struct stat st;
        if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && trusted(source, st)) out.push_back(source);
    }
    return out;
}

std::vector<SourceLine> parse_source_txt(std::string_view text) {
    std::vector<SourceLine> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() > kMaxSourceLine) line = line.substr(0, kMaxSourceLine);
        std::string t(platform::trim(line));
        if (t.empty()) continue;
        SourceLine s;
        size_t ws = t.find_first_of(" \t\f\v\r");
        if (ws == std::string::npos) {
            s.class_name = t;
        } else {
            s.class_name = t.substr(0, ws);
            std::string rest(platform::trim(std::string_view(t).substr(ws)));
            if (!rest.empty()) s.engine = rest + "*";
        }
        out.push_back(std::move(s));
    }
    return out;
}

int32_t load_java_class(JNIEnv *env, const std::string &className, std::string *why) {
    why->clear();
    if (!env || className.empty()) {
        *why = "no class name";
        return -1;
    }
    if (env->PushLocalFrame(8) != 0) {
        env->ExceptionClear();
        *why = "out of local references";
        return -1;
    }
    int32_t st = -1;
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    jclass classClass = loaderClass ? env->FindClass("java/lang/Class") : nullptr;
    jmethodID system = classClass ? env->GetStaticMethodID(loaderClass, "getSystemClassLoader",
                                                            "()Ljava/lang/ClassLoader;")
                                  : nullptr;
    jmethodID forName = system ? env->GetStaticMethodID(classClass, "forName",
                                                         "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;")
                               : nullptr;
    if (forName) {
        jobject loader = env->CallStaticObjectMethod(loaderClass, system);
        jstring name = env->ExceptionCheck() ? nullptr : new_java_string_utf8(env, className);
        jobject cls = name ? env->CallStaticObjectMethod(classClass, forName, name, JNI_TRUE, loader) : nullptr;
        if (cls && !env->ExceptionCheck()) st = 0;
    }
    if (st != 0) {
        jthrowable t = env->ExceptionOccurred();
        env->ExceptionClear();
        ThrowableText text;
        // The text of the failure; the system's exception classes may not be there.
        if (t && describe_throwable(env, t, &text)) *why = text.message.substr(0, text.message.find('\n'));
        else if (t) {
            env->ExceptionClear();
            jclass tc = env->GetObjectClass(t);
            jmethodID ts = env->GetMethodID(tc, "toString", "()Ljava/lang/String;");
            auto s = ts ? static_cast<jstring>(env->CallObjectMethod(t, ts)) : nullptr;
            if (!s || !read_java_string_utf8(env, s, why)) *why = "the class could not be loaded";
            env->ExceptionClear();
        } else {
            *why = "the class could not be loaded";
        }
    }
    env->PopLocalFrame(nullptr);
    return st;
}

} // namespace tb::core::java
