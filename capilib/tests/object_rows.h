// Getters with an object out, as rows of a table: each row calls one getter and its
// by-procedure form with a stale out, and keeps what they wrote in g_out. give_object
// is the implementation that fills such a slot.
#pragma once

#include <cstdint>
#include <functional>

#include "frame/seam.h"

namespace frametest {

inline VQSObject const kResult = reinterpret_cast<VQSObject>(0x5a5a0);
inline VQSObject const kStale = reinterpret_cast<VQSObject>(0x777);
inline int g_calls = 0;
inline int32_t give_object(VQSObject, VQSObject *out) {
    ++g_calls;
    *out = kResult;
    return 0;
}

inline VQSObject g_out = nullptr;
struct Row {
    const char *name;
    int32_t level, slot, id;
    std::function<int32_t(VQSObject)> plain;
    std::function<int32_t(VQSObject, VQSProc, int32_t, int32_t)> byProc;
};

} // namespace frametest

// The row of the getter I_M at its level, slot and location id.
#define FRAMETEST_OBJECT_ROW(I, M, level, slot, id)                                             \
    ::frametest::Row {                                                                          \
        #I "_" #M, level, slot, id,                                                             \
            [](VQSObject o) {                                                                   \
                VQSObject out = ::frametest::kStale;                                            \
                int32_t r = I##_##M(o, &out);                                                   \
                ::frametest::g_out = out;                                                       \
                return r;                                                                       \
            },                                                                                  \
            [](VQSObject o, VQSProc p, int32_t ck, int32_t pk) {                                \
                VQSObject out = ::frametest::kStale;                                            \
                int32_t r = I##_##M##ByProc(o, p, ck, pk, &out);                                \
                ::frametest::g_out = out;                                                       \
                return r;                                                                       \
            }                                                                                   \
    }
