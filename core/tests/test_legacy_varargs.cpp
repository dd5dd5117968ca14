// The variable-argument entry points end to end: each collects its values into an
// argument list and reaches, through its argument-list form, the procedure that a started
// core's table holds for the id. The tests put implementations of either string kind into
// the table; a proxy handler whose procedure takes the other kind refuses.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "legacy_link_fixture.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_varargs.h"

namespace {

std::u16string w(const TBWChar *s) { return s ? std::u16string(s) : u"<null>"; }
std::string a(const char *s) { return s ? std::string(s) : "<null>"; }

// What the test implementations saw.
std::vector<std::string> g_narrow;
std::vector<std::u16string> g_wide;
int g_calls = 0;

int32_t impl_printf(VQSObject, const char *format, va_list args) {
    ++g_calls;
    char *text = cp_vsmprintfA(format, args);
    g_narrow = {a(text)};
    cp_freeA(text);
    return 41;
}
int32_t impl_printf_w(VQSObject, const TBWChar *format, va_list args) {
    ++g_calls;
    TBWChar *text = cp_vsmprintfW(format, args);
    g_wide = {w(text)};
    cp_freeW(text);
    return 42;
}
// Follows child numbers until a negative one; the "node" is an array of ints.
void *impl_by_number(void *node, va_list args) {
    ++g_calls;
    auto *at = static_cast<int *>(node);
    for (int32_t n = va_arg(args, int32_t); n >= 0; n = va_arg(args, int32_t)) at += n;
    return at;
}
int32_t impl_proxy(VQSObject, const char *iface, const char *method, const char *format, va_list args) {
    ++g_calls;
    g_narrow = {a(iface), a(method), a(format), a(va_arg(args, const char *)), std::to_string(va_arg(args, int))};
    return 7;
}
int32_t impl_proxy_w(VQSObject, const TBWChar *iface, const TBWChar *method, const TBWChar *format, va_list args) {
    ++g_calls;
    g_wide = {w(iface), w(method), w(format), w(va_arg(args, const TBWChar *))};
    return 8;
}
int32_t impl_proxy_ex(VQSObject, const char *iface, const char *method, const void *type, const char *format,
                      va_list args) {
    ++g_calls;
    g_narrow = {a(iface), a(method), a(static_cast<const char *>(type)), a(format),
                std::to_string(va_arg(args, double))};
    return 9;
}
int32_t impl_proxy_ex_w(VQSObject, const TBWChar *iface, const TBWChar *method, const void *type,
                        const TBWChar *format, va_list args) {
    ++g_calls;
    g_wide = {w(iface), w(method), w(static_cast<const TBWChar *>(type)), w(format),
              std::u16string(1, static_cast<char16_t>(u'@' + va_arg(args, int)))};
    return 10;
}

class Varargs : public tbtest::LegacyTableLink {
  protected:
    void SetUp() override {
        LegacyTableLink::SetUp();
        g_narrow.clear();
        g_wide.clear();
        g_calls = 0;
        ZEClearError(0);
    }
    void TearDown() override {
        ZEClearError(0);
        LegacyTableLink::TearDown();
    }
    // The location and message of the error on the thread, or (0, 0).
    static std::pair<int32_t, int32_t> last_error() {
        if (ZEIsError() != 0) return {0, 0};
        int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
        char *text = nullptr;
        ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
        cp_freeA(text);
        return {location, message};
    }
};

TEST_F(Varargs, PrintfFormsReachTheirOwnIdsWithTheirValues) {
    put(224, impl_printf, -1);
    put(656, impl_printf_w, 0);
    EXPECT_EQ(DPPrintf(nullptr, "%s=%d %.2f", "size", 12, 2.5), 41);
    EXPECT_EQ(g_narrow, std::vector<std::string>{"size=12 2.50"});
    // The wide format's %s takes wide strings, passed untouched.
    EXPECT_EQ(DPPrintfW(nullptr, u"%s/%d", u"caf\u00e9", -3), 42);
    EXPECT_EQ(g_wide, std::vector<std::u16string>{u"caf\u00e9/-3"});
}

TEST_F(Varargs, GetByNumberHandsOnEveryChildNumber) {
    put(298, impl_by_number, -1);
    int nodes[10] = {};
    EXPECT_EQ(ZFLGetByNumber(nodes, 2, 3, -1), &nodes[5]);
    EXPECT_EQ(ZFLGetByNumberW(nodes, 1, 1, 1, 1, -1), &nodes[4]);
    EXPECT_EQ(g_calls, 2);
}

TEST_F(Varargs, ProxyHandlersCallImplementationsOfTheirOwnKind) {
    put(404, impl_proxy, -1);
    put(659, impl_proxy_w, 0);
    put(743, impl_proxy_ex, -1);
    put(744, impl_proxy_ex_w, 0);
    EXPECT_EQ(C_ProxyHandler(nullptr, "com.x.I", "run", "%is%ils", "value", 5), 7);
    EXPECT_EQ(g_narrow, (std::vector<std::string>{"com.x.I", "run", "%is%ils", "value", "5"}));
    EXPECT_EQ(C_ProxyHandlerW(nullptr, u"com.x.I", u"r\u00fcn", u"%is", u"w\u00e9rt"), 8);
    EXPECT_EQ(g_wide, (std::vector<std::u16string>{u"com.x.I", u"r\u00fcn", u"%is", u"w\u00e9rt"}));
    EXPECT_EQ(C_ProxyHandlerEx(nullptr, "com.x.I", "scale", "%rd", "%id", 1.5), 9);
    EXPECT_EQ(g_narrow, (std::vector<std::string>{"com.x.I", "scale", "%rd", "%id", "1.500000"}));
    EXPECT_EQ(C_ProxyHandlerExW(nullptr, u"com.x.I", u"m", u"%rls", u"%ils", 1), 10);
    EXPECT_EQ(g_wide, (std::vector<std::u16string>{u"com.x.I", u"m", u"%rls", u"%ils", u"A"}));
    EXPECT_EQ(last_error(), std::make_pair(0, 0));
}

// A wide caller's string values cannot be converted inside an argument list: a form whose
// id holds an implementation of the other kind refuses on every call, calling nothing.
TEST_F(Varargs, ProxyHandlersRefuseAnImplementationOfTheOtherKind) {
    put(404, impl_proxy_w, 0);
    put(659, impl_proxy, -1);
    put(743, impl_proxy_ex_w, 0);
    put(744, impl_proxy_ex, -1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(C_ProxyHandlerW(nullptr, u"com.x.I", u"run", u"%is", u"value"), -1);
        EXPECT_EQ(last_error(), std::make_pair(14053, 144));
        EXPECT_EQ(C_ProxyHandlerExW(nullptr, u"com.x.I", u"run", nullptr, u"%is", u"value"), -1);
        EXPECT_EQ(last_error(), std::make_pair(14053, 144));
        EXPECT_EQ(C_ProxyHandler(nullptr, "com.x.I", "run", "%is", "value"), -1);
        EXPECT_EQ(last_error(), std::make_pair(14053, 144));
        EXPECT_EQ(C_ProxyHandlerEx(nullptr, "com.x.I", "run", nullptr, "%is", "value"), -1);
        EXPECT_EQ(last_error(), std::make_pair(14053, 144));
    }
    EXPECT_EQ(g_calls, 0);
}

TEST_F(Varargs, EmptySlotsGiveTheFailureValues) {
    // The core has no implementations of the proxy handlers yet; the lookup by child
    // numbers refuses a missing start node.
    EXPECT_EQ(ZFLGetByNumber(nullptr, 1, -1), nullptr);
    EXPECT_EQ(C_ProxyHandlerW(nullptr, u"i", u"m", u"%is", u"v"), -1);
    EXPECT_EQ(C_ProxyHandlerEx(nullptr, "i", "m", nullptr, "%is", "v"), -1);
    EXPECT_EQ(g_calls, 0);
}

// Formatted writing reaches the core's pool printer, which refuses a missing pool.
TEST_F(Varargs, PoolPrintingReachesTheCore) {
    EXPECT_EQ(DPPrintf(nullptr, "%d", 1), -1);
    EXPECT_EQ(DPPrintfW(nullptr, u"%d", 1), -1);
    EXPECT_EQ(g_calls, 0);
}

} // namespace
