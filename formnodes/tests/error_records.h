// The error system serving the calling thread and the records its stack shows, as a
// program reads them through the library's calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"

// The id of the error system that serves the calling thread (the default one).
inline int32_t own_system() {
    uint32_t info = 0;
    int32_t id = 0;
    ZUGetCurrentThreadID(&info);
    ZEGetSystemByThread(info, &id);
    return id;
}

// The records of a system as its stack shows them: one "\tat" line each (the text is the
// library's, kept for the thread until its next call).
inline size_t records_of(int32_t system) {
    const char *stack = ZEGetErrorStackBySystem(system);
    size_t n = 0;
    for (const char *p = stack; p && (p = std::strstr(p, "\tat ")); ++p) ++n;
    return n;
}
