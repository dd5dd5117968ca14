// The whole system shut down and started again in one process, as a program may do: the
// extension modules stay loaded, so each must forget what named the ended object system's
// class records (its registration guards, class tokens) for the second start to register
// its classes anew. Each run is in a child process of its own, since a process-wide start
// and stop would disturb other tests of the same program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/tests/in_child.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"

using namespace nctest;

namespace {

// A small form: a compute that joins two values, and an option (a field's label).
std::string small_form() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 +
           "\" xmlns:xfdl=\"" + kXfdl65 + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"QTY\"><label>Quantity</label><value>2</value></field>\n"
           "<field sid=\"PRICE\"><value>10</value></field>\n"
           "<field sid=\"TOTAL\"><value xfdl:compute=\"QTY.value +. 'x' +. PRICE.value\"></value></field>\n"
           "</page>\n</XFDL>\n";
}

using tb::testing::in_child;

// One round: start, read the form (computes on), read the compute's value and the label,
// write the form. The transcript names the first step that failed.
std::string one_round() {
    if (VQSInitialize("tb_restart_test", "6.5.0", "6.5") != 0) {
        std::string t = "start failed:";
        for (const auto &r : xdomtest::thread_errors())
            t += " " + std::to_string(r.message) + "@" + std::to_string(r.location);
        return t + "\n";
    }
    std::string t;
    {
        Form form;
        if (!read_form(small_form(), form, kSkipIdentifierCheck)) {
            t += "read failed\n";
        } else {
            t += "TOTAL " + value_of(form.root, u"TOTAL") + "\n";
            char *label = nullptr; // kept by the node
            int16_t st = ZFLGetLiteralByRef(form.node, "PAGE1.QTY.label", 0, &label);
            t += "label " + std::to_string(st) + " " + (label ? label : "") + "\n";
            char *text = nullptr;
            st = ZFLWriteFormToString(form.node, &text, nullptr, 0);
            t += "written " + std::to_string(st) + " " + (text ? text : "") + "\n";
            cp_freeA(text);
        }
    }
    return t;
}

// The second start registers every module's classes again and gives what the first gave;
// the second system is ended by the automatic shutdown at the child's exit, which tells the
// modules too.
TEST(SystemRestart, SecondStartInTheSameProcessReadsComputesAndWritesAsTheFirst) {
    std::string transcript = in_child([]() -> std::string {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        std::string a = one_round();
        a += "shutdown " + std::to_string(ShutdownVQS()) + "\n";
        return a + "--\n" + one_round();
    });
    const size_t split = transcript.find("--\n");
    ASSERT_NE(split, std::string::npos) << transcript;
    const std::string first = transcript.substr(0, split);
    const std::string second = transcript.substr(split + 3);
    EXPECT_NE(first.find("TOTAL 2x10\nlabel 0 Quantity\nwritten 0 <?xml"), std::string::npos) << first;
    EXPECT_NE(first.find("QTY.value +. 'x' +. PRICE.value"), std::string::npos) << first;
    EXPECT_NE(first.find("shutdown 0\n"), std::string::npos) << first;
    EXPECT_EQ(second + "shutdown 0\n", first);
}

} // namespace
