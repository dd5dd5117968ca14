// Set-up shared by the benchmark programs that read forms through the system: the system
// started once (through the staged installation named by TAMBERLY_INI), a form held in a
// temporary pool, its read; and the reporter of printed ratios (bench_ratio.h).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "ObjectModelManager.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "bench_ratio.h"

namespace benchsupport {

// Starts the system once for the program (`program` names it); true when it started.
// TB_BENCH_INI is the configuration file the build stages; an INI set by the caller wins.
inline bool system_started(const char *program) {
    setenv("TAMBERLY_INI", TB_BENCH_INI, 0);
    static const bool started = VQSInitialize(program, "6.5.0", "6.5") == 0;
    return started;
}

// The object model manager of the system started for `program` (a reference the caller
// releases), or null when the system did not start.
inline VQSObject object_model_manager(const char *program) {
    VQSObject manager = nullptr;
    if (!system_started(program) || ObjectModelManager_GetSingleton(&manager) != 0) return nullptr;
    return manager;
}

// The object model manager as object_model_manager gives it; where the system did not
// start, the benchmark is skipped with that error and null is returned.
inline VQSObject manager_or_skip(benchmark::State &state, const char *program) {
    VQSObject manager = object_model_manager(program);
    if (!manager) state.SkipWithError("the system did not start");
    return manager;
}

// A temporary pool holding the bytes, open for reading (null when none could be made).
inline VQSObject form_pool(const std::string &bytes) {
    VQSObject pool = nullptr;
    if (DPOpenTemporaryW(u"wb", &pool) == 0 && pool) {
        DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool);
        DPChangeAccessModeW(pool, u"rb");
    }
    return pool;
}

// The root element of the form read from the start of the pool with the read flags (a
// reference the caller releases), or null when the read failed.
inline VQSObject read_root(VQSObject manager, VQSObject pool, uint32_t flags) {
    DPSeek(pool, 0, 0);
    VQSObject root = nullptr;
    if (ObjectModelManager_ReadDOMFormW(manager, pool, u"application/vnd.xfdl", flags, &root) != 0) return nullptr;
    return root;
}

// A form of the generator (form_generator.h) as the system started for 6.5 reads it:
// the XFDL 6.5 namespace and version, and the global item on every page.
inline std::string readable_form(const std::string &generated) {
    std::string f = generated;
    for (const char *from : {"/XFDL/7.5\"", "version=\"7.5\""}) {
        const std::string a = from;
        std::string b = a;
        b.replace(b.find("7.5"), 3, "6.5");
        if (size_t at = f.find(a); at != std::string::npos) f.replace(at, a.size(), b);
    }
    for (size_t at = f.find("<page "); at != std::string::npos; at = f.find("<page ", at + 1))
        f.insert(f.find('>', at) + 1, "<global sid=\"global\"/>");
    return f;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when there is none.
inline long long status_bytes(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':') return std::atoll(line.c_str() + n + 1) * 1024;
    return -1;
}

} // namespace benchsupport
