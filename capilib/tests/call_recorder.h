// A recording implementation for any slot prototype, and the values that the generated
// call tables pass and expect. Recorder<Slot>::proc has the slot's exact prototype; it
// notes the object and one text per argument (an in value as it arrived, an out pointer
// as the preset its target holds), then answers every out with a known value, so a table
// row can check what reached the implementation and what came back to the caller.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace calltest {

inline int g_calls = 0;
inline VQSObject g_object = nullptr;
inline int32_t g_hookId = 0;
inline std::vector<std::string> g_args;

inline void reset() {
    g_calls = 0;
    g_object = nullptr;
    g_hookId = 0;
    g_args.clear();
}

// Object handles that the functions pass on unchecked: never dereferenced.
inline VQSObject handle(int n) { return reinterpret_cast<VQSObject>(static_cast<uintptr_t>(0x1000 + 16 * n)); }
inline std::string handle_text(VQSObject o) {
    if (!o) return "null";
    return std::to_string((reinterpret_cast<uintptr_t>(o) - 0x1000) / 16);
}

inline std::string utf8(const char16_t *w) {
    std::string s;
    for (; *w; ++w) s += *w < 0x80 ? static_cast<char>(*w) : '?';
    return s;
}

// ---- in values, as they arrived ----
inline std::string describe(const char *s) { return s ? "A:" + std::string(s) : "A:null"; }
inline std::string describe(const char16_t *s) { return s ? "W:" + utf8(s) : "W:null"; }
inline std::string describe(VQSObject o) { return "O:" + handle_text(o); }
inline std::string describe(int32_t v) { return "i:" + std::to_string(v); }
inline std::string describe(int16_t v) { return "h:" + std::to_string(v); }
inline std::string describe(int64_t v) { return "q:" + std::to_string(v); }
inline std::string describe(float v) { return "f:" + std::to_string(v); }
inline std::string describe(double v) { return "d:" + std::to_string(v); }
inline std::string describe(char v) { return "c:" + std::to_string(static_cast<unsigned char>(v)); }
inline std::string describe(char16_t v) { return "C:" + std::to_string(static_cast<unsigned>(v)); }
template <class C> inline std::string list_text(const char *tag, const C *const *l) {
    // The count follows as its own argument; the tables pass two entries.
    if (!l) return std::string(tag) + "null";
    std::string s = tag;
    for (int i = 0; i < 2; ++i) s += (i ? "," : "") + describe(l[i]).substr(2);
    return s;
}
inline std::string describe(const char *const *l) { return list_text("LA:", l); }
inline std::string describe(const char16_t *const *l) { return list_text("LW:", l); }

// ---- out pointers, as the preset left their targets ----
template <class T> inline std::string preset(const char *tag, T *p, std::string value) {
    return std::string(tag) + (p ? value : "nullptr");
}
inline std::string describe(char **p) { return preset("pA:", p, p && *p ? "set" : "null"); }
inline std::string describe(char16_t **p) { return preset("pW:", p, p && *p ? "set" : "null"); }
inline std::string describe(VQSObject *p) { return preset("pO:", p, p ? handle_text(*p) : ""); }
inline std::string describe(char ***p) { return preset("pLA:", p, p && *p ? "set" : "null"); }
inline std::string describe(char16_t ***p) { return preset("pLW:", p, p && *p ? "set" : "null"); }
inline std::string describe(VQSObject **p) { return preset("pLO:", p, p && *p ? "set" : "null"); }
inline std::string describe(uint8_t **p) { return preset("pT:", p, p && *p ? "set" : "null"); }
inline std::string describe(int32_t *p) { return preset("p:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(uint32_t *p) { return preset("pu:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(int16_t *p) { return preset("ph:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(uint16_t *p) { return preset("pH:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(int64_t *p) { return preset("pq:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(uint64_t *p) { return preset("pQ:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(float *p) { return preset("pf:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(double *p) { return preset("pd:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(uint8_t *p) { return preset("pt:", p, p ? std::to_string(*p) : ""); }
inline std::string describe(char *p) {
    return preset("pc:", p, p ? std::to_string(static_cast<unsigned char>(*p)) : "");
}
inline std::string describe(char16_t *p) { return preset("pC:", p, p ? std::to_string(static_cast<unsigned>(*p)) : ""); }

// ---- the implementation's answers: every out gets a known value ----
template <class T> inline void fill(T) {} // in values
inline void fill(char **p) {
    if (p) *p = cp_strdupA("out");
}
inline void fill(char16_t **p) {
    if (!p) return;
    *p = cp_mallocW(4);
    std::memcpy(*p, u"out", 4 * sizeof(char16_t));
}
inline void fill(VQSObject *p) {
    if (p) *p = handle(9);
}
template <class T> inline T *two(T a, T b) {
    T *l = static_cast<T *>(zt_malloc(2 * sizeof(T)));
    l[0] = a;
    l[1] = b;
    return l;
}
inline void fill(char ***p) {
    if (p) *p = two(cp_strdupA("x"), cp_strdupA("y"));
}
inline void fill(char16_t ***p) {
    if (!p) return;
    char16_t *x = cp_mallocW(2), *y = cp_mallocW(2);
    x[0] = u'x', x[1] = 0, y[0] = u'y', y[1] = 0;
    *p = two(x, y);
}
inline void fill(VQSObject **p) {
    if (p) *p = two(handle(7), handle(8));
}
inline void fill(uint8_t **p) {
    if (p) *p = two<uint8_t>(0xAB, 0xCD);
}
template <class T> inline void fill_number(T *p) {
    if (p) *p = static_cast<T>(2);
}
inline void fill(int32_t *p) { fill_number(p); } // also every count: the lists hold two
inline void fill(uint32_t *p) { fill_number(p); }
inline void fill(int16_t *p) { fill_number(p); }
inline void fill(uint16_t *p) { fill_number(p); }
inline void fill(int64_t *p) { fill_number(p); }
inline void fill(uint64_t *p) { fill_number(p); }
inline void fill(float *p) { fill_number(p); }
inline void fill(double *p) { fill_number(p); }
inline void fill(uint8_t *p) { fill_number(p); }
inline void fill(char *p) {
    if (p) *p = 'z';
}
inline void fill(char16_t *p) {
    if (p) *p = u'z';
}

template <class Slot> struct Recorder;
template <class R, class... A> struct Recorder<R (*)(VQSObject, A...)> {
    static R proc(VQSObject object, A... a) {
        ++g_calls;
        g_object = object;
        g_args.clear();
        (g_args.push_back(describe(a)), ...);
        (fill(a), ...);
        return 0;
    }
    static VQSProc address() { return reinterpret_cast<VQSProc>(&proc); }
};

// The pre-function that the table's objects carry: notes the id it is asked with.
inline int16_t hook(VQSObject, int32_t id) {
    g_hookId = id;
    return 0;
}

// ---- what the caller finds after the call ----
inline void expect_written(char *s) {
    EXPECT_STREQ(s, "out");
    cp_freeA(s);
}
inline void expect_written(char16_t *s) {
    EXPECT_EQ(std::u16string(s ? s : u"<null>"), u"out");
    cp_freeW(s);
}
inline void expect_written(VQSObject o) { EXPECT_EQ(o, handle(9)); }
template <class T> inline void expect_written_number(T v) { EXPECT_EQ(v, static_cast<T>(2)); }
inline void expect_written(int32_t v) { expect_written_number(v); }
inline void expect_written(uint32_t v) { expect_written_number(v); }
inline void expect_written(int16_t v) { expect_written_number(v); }
inline void expect_written(uint16_t v) { expect_written_number(v); }
inline void expect_written(int64_t v) { expect_written_number(v); }
inline void expect_written(uint64_t v) { expect_written_number(v); }
inline void expect_written(float v) { expect_written_number(v); }
inline void expect_written(double v) { expect_written_number(v); }
inline void expect_written(uint8_t v) { expect_written_number(v); }
// A character out: the caller's buffer holds the character, and the unit after it (the
// caller's own) is untouched.
inline void expect_char(const char (&c)[2]) {
    EXPECT_EQ(c[0], 'z');
    EXPECT_EQ(c[1], '#');
}
inline void expect_char(const char16_t (&c)[2]) {
    EXPECT_EQ(c[0], u'z');
    EXPECT_EQ(c[1], u'#');
}
inline void expect_list(char **l, int32_t n) {
    ASSERT_EQ(n, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l[0], "x");
    EXPECT_STREQ(l[1], "y");
    cp_freelistA(&l, n);
}
inline void expect_list(char16_t **l, int32_t n) {
    ASSERT_EQ(n, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(std::u16string(l[0]), u"x");
    EXPECT_EQ(std::u16string(l[1]), u"y");
    cp_freelistW(&l, n);
}
inline void expect_list(VQSObject *l, int32_t n) {
    ASSERT_EQ(n, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l[0], handle(7));
    EXPECT_EQ(l[1], handle(8));
    zt_free(l);
}
inline void expect_list(uint8_t *l, int32_t n) {
    ASSERT_EQ(n, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l[0], 0xAB);
    EXPECT_EQ(l[1], 0xCD);
    zt_free(l);
}

// One exported function of the table.
struct Row {
    const char *name;
    int32_t (*install)(VQSObject, VQSProc, int32_t); // null: the by-procedure form
    int32_t id;                                      // the stub id
    int32_t level, slot;
    bool wide;
    VQSProc recorder;                                // of the form's string kind
    std::vector<std::string> expected;               // what reached the implementation
    int32_t (*call)(VQSObject object, VQSProc proc); // calls the form and checks its outs
};

} // namespace calltest
