// Getters with an object out, as rows of a table: each row calls one getter and its
// by-procedure form with a stale out, and keeps what they wrote in g_out. give_object
// is the implementation that fills such a slot; expect_common_steps drives a row
// through the steps that every such getter shares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "capiruntime/frame/seam.h"
#include "frame_records.h"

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

// The steps of one row on default objects of `Object`: a null object, an empty slot,
// the filled slot, a table older than the interface (`older` makes one), the
// pre-function hook `veto` that refuses with `cause`, and the by-procedure refusal of
// an unknown caller kind; a method without text ignores the procedure's kind
// (`procKind`, neither -1 nor 0).
template <class Object, class MakeOlder>
void expect_common_steps(const Row &r, MakeOlder older, int16_t (*veto)(VQSObject, int32_t), int32_t cause,
                         int32_t procKind) {
    VQSProc proc = reinterpret_cast<VQSProc>(give_object);

    // A null object: 107 at the method id, the out untouched; by procedure likewise.
    EXPECT_EQ(r.plain(nullptr), -1);
    EXPECT_EQ(g_out, kStale);
    EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 107, ""}));
    EXPECT_EQ(r.byProc(Object().get(), nullptr, -1, -1), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 107, ""}));

    // An empty slot: 749, the out cleared.
    Object o;
    EXPECT_EQ(r.plain(o.get()), -1);
    EXPECT_EQ(g_out, nullptr);
    EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 749, ""}));

    // Filled: the slot is called with the object.
    o.tables[r.level].slots[r.slot] = proc;
    g_calls = 0;
    EXPECT_EQ(r.plain(o.get()), 0);
    EXPECT_EQ(g_out, kResult);
    EXPECT_EQ(g_calls, 1);

    // A table older than the interface's first version: 749, by procedure too though it
    // never uses the slot.
    Object old = older();
    old.tables[r.level].slots[r.slot] = proc;
    EXPECT_EQ(r.plain(old.get()), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 749, ""}));
    EXPECT_EQ(r.byProc(old.get(), proc, -1, -1), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 749, ""}));

    // The pre-function hook vetoes with its status as the cause.
    o.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(veto);
    EXPECT_EQ(r.plain(o.get()), -1);
    EXPECT_EQ(g_out, nullptr);
    EXPECT_EQ(g_records.back(), (Record{32, cause, r.id, 118, ""}));
    o.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = nullptr;

    // By procedure: a caller kind other than -1 and 0 is refused (107, -1), nothing is
    // called; a method without text reads only the caller's kind.
    g_calls = 0;
    EXPECT_EQ(r.byProc(o.get(), proc, 1, -1), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 107, ""}));
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(g_out, nullptr);
    EXPECT_EQ(r.byProc(o.get(), proc, 0, procKind), 0);
    EXPECT_EQ(g_out, kResult);
}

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
