// The dictionary module's tests run in a started system (which loads the module from the
// staged system folder): dictionaries made through the manager, pools over bytes, and the
// calling thread's error records.
#pragma once

#include <string>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "DictionaryManager.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "formnodes_fixture.h"
#include "tamberly/dictionary_functions.h"

namespace dicttest {

using namespace nctest;

struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject object) : o(object) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
        return &o;
    }
};

// A pool closed when the holder goes.
struct Pool {
    VQSObject p = nullptr;
    explicit Pool(VQSObject pool) : p(pool) {}
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    ~Pool() {
        if (p) DPClose(&p);
    }
};

inline VQSObject dictionary_manager() {
    VQSObject m = nullptr;
    DictionaryManager_GetSingleton(&m);
    return m;
}

// A new dictionary of the MIME type (null on failure).
inline VQSObject create(const char16_t *type) {
    Obj manager(dictionary_manager());
    VQSObject d = nullptr;
    if (!manager.o || DictionaryManager_CreateW(manager.o, type, &d) != 0) return nullptr;
    return d;
}

// An empty temporary pool for writing.
inline VQSObject out_pool() {
    VQSObject pool = nullptr;
    if (DPOpenTemporaryW(u"wb", &pool) != 0) return nullptr;
    return pool;
}

// The whole content of a pool.
inline std::string pool_bytes(VQSObject pool) {
    char *text = nullptr;
    int32_t count = 0;
    if (DPToString(pool, &count, &text) != 0) {
        ADD_FAILURE() << "DPToString failed";
        return {};
    }
    std::string out(text ? text : "", static_cast<size_t>(count));
    cp_freeA(text);
    return out;
}

inline std::u16string u16(const std::string &utf8) { return tb::platform::utf8_to_utf16(utf8); }
inline std::string u8(const char16_t *text) { return text ? tb::platform::utf16_to_utf8(text) : std::string(); }

// The wide string item, "<null>" for none and "<failed>" after a failure.
inline std::string item(VQSObject d, const std::string &key) {
    TBWChar *v = nullptr;
    if (StringDictionary_GetStringItemW(d, u16(key).c_str(), &v) != 0) return "<failed>";
    if (!v) return "<null>";
    std::string s = u8(v);
    cp_freeW(v);
    return s;
}

inline bool has_message(int32_t message) { return find_error(thread_errors(), message) != nullptr; }

// Python's answer to a program that reads its input from a file named as the argument.
inline std::string python_on(const std::string &program, const std::string &input) {
    char path[] = "/tmp/dicttest_in_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
    close(fd);
    std::string out = run_python(program, path);
    std::remove(path);
    return out;
}

} // namespace dicttest
