// The build stamp and source that the generated C functions' error records carry: the
// stub's path with "/" and a date in the layout of asctime, as Python reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "GenericInterface.h"
#include "capiruntime/frame/stamp.h"
#include "capiruntime/report.h"

namespace {

struct Seen {
    std::string source, date;
    int32_t location = 0, message = 0;
};
Seen g_seen;

void keep(void *, const char *source, const char *date, int32_t, int32_t, int32_t, int32_t location,
          int32_t message, const char *) {
    g_seen = {source ? source : "", date ? date : "", location, message};
}

// Python parses the stamp with the asctime layout and writes it back with asctime; the
// stamp must survive the round trip (a day below 10 is padded with a space, as asctime does).
std::string python_round_trip(const std::string &stamp) {
    std::string cmd = "python3 -c \"import sys, time; "
                      "print(time.asctime(time.strptime(sys.argv[1], '%a %b %d %H:%M:%S %Y')))\" '" +
                      stamp + "'";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[128];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(StubStamp, HasTheAsctimeLayout) {
    std::string stamp = tb::frame::stub_stamp();
    ASSERT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(python_round_trip(stamp), stamp);
}

TEST(StubStamp, GeneratedFunctionsRecordItWithTheirStubSource) {
    g_seen = {};
    tb::capi::set_registrar(keep);
    tb::capi::set_stub_unbound(0);
    VQSObject registry = nullptr;
    EXPECT_EQ(GIGetVQX(nullptr, &registry), -1);
    tb::capi::set_stub_unbound(-1);
    tb::capi::set_registrar(nullptr);
    EXPECT_EQ(g_seen.source, "gen_c/stubs/GenericInterface_stub");
    EXPECT_EQ(g_seen.date, tb::frame::stub_stamp());
    EXPECT_EQ(g_seen.message, 107);
}

} // namespace
