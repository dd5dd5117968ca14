// Forms whose computes fail when they are read: an evaluation error of the language or of a
// form function, a limit on loops, and computes that copy their own items without end. The
// form is read from a saved file with ZFLReadForm, as a program reads it: the failing
// compute keeps the value the file holds, every other compute runs, and the read returns
// its form. Switching the computes on after a read with computes off reports each failure.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Element.h"
#include "Node.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "compute_test_support.h"
#include "formnodes_fixture.h"
#include "modulekit/form_limits.h"
#include "platform/instrumented.h"
#include "small_stack.h"
#include "system_dom.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

using namespace nctest;
using computetest::set_setting;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

// The English message table, number to text, read from the bundle's source.
std::map<int32_t, std::string> english_messages() {
    std::map<int32_t, std::string> table;
    std::ifstream in(source_path("msgs/data/en.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        const std::string number = line.substr(0, tab);
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        table[std::stoi(number)] = line.substr(tab + 1);
    }
    return table;
}

// A saved travel claim of version 6.5: R holds "kept" and computes `compute`; OK computes
// from DAYS, so that it shows the other computes ran; `extra` adds items.
std::string claim(const std::string &days, const std::string &compute, const std::string &extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\""
           " version=\"6.5\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"DAYS\"><value>" + days + "</value></field>\n"
           "<field sid=\"N\"><value>0</value></field>\n"
           "<field sid=\"D1\"><format><datatype>date</datatype></format><value>20050301</value></field>\n"
           "<field sid=\"D2\"><format><datatype>date</datatype></format><value>20050228</value></field>\n"
           "<field sid=\"R\"><value xfdl:compute=\"" + compute + "\">kept</value></field>\n"
           "<field sid=\"OK\"><value xfdl:compute=\"DAYS.value +. ' days'\"></value></field>\n" +
           extra + "</page>\n</XFDL>\n";
}

// The literal of `reference` (from the form's root node), "<none>" when it has none.
std::string literal(VQSObject form, const char *reference) {
    char *text = nullptr;
    if (ZFLGetLiteralByRef(form, reference, 0, &text) != 0) {
        ZEClearError(0);
        return "<none>";
    }
    return text ? text : ""; // kept by the node
}

// Reads the saved form with computes off and switches them on: the switch's status and the
// message numbers of the records it left (cleared).
std::pair<int32_t, std::vector<int32_t>> switched_on(const std::string &path) {
    ZEClearError(0);
    VQSObject form = ZFLReadForm(path.c_str(), ZFL_READ_NO_COMPUTES);
    if (!form) return {1, {}};
    const int32_t st = ZFLSetActiveForComputationalSystem(form, ZFL_YES);
    std::vector<int32_t> messages;
    for (const xdomtest::ErrorRec &r : xdomtest::thread_errors()) messages.push_back(r.message);
    ZEClearError(0);
    ZFLDestroy(form);
    return {st, messages};
}

bool has(const std::vector<int32_t> &messages, int32_t message) {
    for (int32_t m : messages)
        if (m == message) return true;
    return false;
}

// Every evaluation error that a saved form's compute can meet: the operators' errors of the
// language, the form functions' own errors (a write to a node that cannot be made, a name the
// function does not know), and the bound on loops. Each form reads with ZFLReadForm, the
// failing compute keeping its saved value and the others computed; switching the computes on
// reports the error's message, whose text is the message table's.
TEST(FailingComputes, AFormWhoseComputeFailsReadsWithItsSavedValue) {
    const std::map<int32_t, std::string> messages = english_messages();
    struct Case {
        const char *name;
        std::string form;
        int32_t message;
    };
    const Case cases[] = {
        {"a string in arithmetic: Days typed as 3x", claim("3x", "DAYS.value * '120'"), 13230},
        {"a string negated", claim("3", "- 'x'"), 13230},
        {"division by zero", claim("3", "DAYS.value / '0'"), 13227},
        {"a float divided by zero", claim("3", "'1.5' / '0'"), 13227},
        {"a remainder by zero", claim("3", "'7' % '0'"), 13227},
        {"a negative base", claim("3", "'-2' ^ '2'"), 13228},
        {"a date plus a date", claim("3", "D1.value + D2.value"), 13244},
        {"a loop past its limit", claim("3", "forLoop('N.value', '1', '2147483647', 'x')"), TB_MSG_OS_ERROR},
        {"set of an option of an item that is not there", claim("3", "set('NOWHERE.value', '1')"), 12309},
        {"get of a type the function does not know", claim("3", "get('DAYS.value', 'nonsense')"), TB_MSG_CALL_FAILED},
    };
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxComputeLoopIterations", u"1000"));
    TempFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(messages.count(c.message)) << "message " << c.message << " is in the table";
        const std::string path = folder.write("claim.xfdl", c.form);
        ZEClearError(0);
        VQSObject form = ZFLReadForm(path.c_str(), 0);
        ASSERT_NE(form, nullptr) << "the saved form reads: " << last_error().stack;
        EXPECT_EQ(ZEIsError(), -1) << "the read leaves no record";
        EXPECT_EQ(literal(form, "PAGE1.R.value"), "kept") << "the failing compute keeps the saved value";
        EXPECT_NE(literal(form, "PAGE1.OK.value").find(" days"), std::string::npos) << "the other computes ran";
        ZFLDestroy(form);
        const auto [status, records] = switched_on(path);
        EXPECT_EQ(status, -1) << "switching the computes on reports the failure";
        EXPECT_TRUE(has(records, c.message)) << messages.at(c.message);
    }
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxComputeLoopIterations", u""));
    ZEClearError(0);
}

// The items whose computes copy items: "duplicate" inserts a copy of an item after it, and
// the copy's compute runs as soon as it is inserted, inside the compute that made it.
std::string copying_form(const std::string &items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\""
           " version=\"6.5\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"DAYS\"><value>3</value></field>\n"
           "<field sid=\"OK\"><value xfdl:compute=\"DAYS.value +. ' days'\"></value></field>\n" +
           items + "</page>\n</XFDL>\n";
}

std::string copier(const std::string &sid, const std::string &copies, const std::string &more = "") {
    return "<field sid=\"" + sid + "\"><value xfdl:compute=\"" + more + "duplicate('PAGE1." + copies +
           "', 'item', 'PAGE1." + copies + "', 'item', 'after_sibling', '')\"></value></field>\n";
}

// The items of the form's page, by sid, in order.
std::vector<std::string> item_sids(VQSObject form) {
    std::vector<std::string> sids;
    VQSObject page = ZFLDereference(form, "PAGE1", 0, ZFL_REFERENCE_PAGE);
    for (VQSObject item = page ? ZFLGetChildren(page) : nullptr; item; item = ZFLGetNext(item)) {
        char *type = nullptr, *value = nullptr, *compute = nullptr, *sid = nullptr;
        if (ZFLGetInfo(item, &type, &value, &compute, &sid) == 0 && sid) sids.emplace_back(sid);
    }
    ZEClearError(0);
    return sids;
}

// A compute that copies its own item, two items that copy each other, and a copy whose
// compute sets a value that sets off the first copier again, on every copy the first makes:
// each chain of copies, which ran the thread out of stack (a crash), ends with a record naming
// its limit, and the form reads with the copies made up to there. A chain in depth stops at
// the limit on computes nested in one another, and the form's other computes run; one that
// grows in breadth stops at the limit on computes added while computes run, which ends the
// pass, the computes it has not run keeping their saved values. The read runs on a thread of
// 2 MiB, a quarter of a secondary thread's usual stack (in a build under a sanitizer, whose
// frames are several times larger, on the usual 8 MiB).
TEST(FailingComputes, ComputesThatCopyTheirItemsWithoutEndStopAtTheLimit) {
    constexpr size_t kDepth = tb::modulekit::kMostNestedComputeRuns;
    constexpr size_t kAdded = tb::modulekit::kMostComputesAddedByComputes;
    // The page's global item, DAYS, OK, the copiers and X, beside the copies (the copy whose
    // compute is refused stands in the form, its compute not run).
    struct Case {
        const char *name;
        std::string items;
        size_t mostItems;
        const char *ok; // OK's value after the read
        const char *limit;
    };
    const Case cases[] = {
        {"a compute that copies itself", copier("GO", "GO"), 4 + kDepth, "3 days",
         "The computes of the form start one another more than 64 deep (the limit on nested compute runs)."},
        {"two items that copy each other", copier("A", "B") + copier("B", "A"), 5 + 2 * kDepth, "3 days",
         "The computes of the form start one another more than 64 deep (the limit on nested compute runs)."},
        {"a copy whose compute sets a value that sets off the first",
         copier("GO", "C", "X.value +. ") + "<field sid=\"X\"><value>0</value></field>\n" +
             copier("C", "GO", "set('PAGE1.X.value', X.value +. '1') +. "),
         6 + kAdded + 1, "",
         "The computes of the form add more than 1024 computes while they run (the limit on computes added by "
         "computes)."},
    };
    TempFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write("copies.xfdl", copying_form(c.items));
        std::vector<std::string> sids;
        std::string failure, ok;
        xdomtest::on_small_stack((tb::platform::kInstrumentedWaitScale > 1 ? size_t{8} : size_t{2}) << 20, [&] {
            ZEClearError(0);
            VQSObject form = ZFLReadForm(path.c_str(), 0);
            if (!form) {
                failure = last_error().stack;
                return;
            }
            ok = literal(form, "PAGE1.OK.value");
            sids = item_sids(form);
            ZFLDestroy(form);
            ZEClearError(0);
        });
        ASSERT_EQ(failure, "") << "the form reads";
        EXPECT_EQ(ok, c.ok);
        EXPECT_GT(sids.size(), 5u) << "copies were made";
        EXPECT_LE(sids.size(), c.mostItems) << "the copies stop at the limit";
        // Switching the computes on reports the limit.
        ZEClearError(0);
        VQSObject form = ZFLReadForm(path.c_str(), ZFL_READ_NO_COMPUTES);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(ZFLSetActiveForComputationalSystem(form, ZFL_YES), -1);
        bool named = false;
        for (const xdomtest::ErrorRec &r : xdomtest::thread_errors())
            named = named || tb::platform::utf16_to_utf8(r.text.c_str()) == c.limit;
        EXPECT_TRUE(named) << c.limit;
        ZEClearError(0);
        ZFLDestroy(form);
    }
}

} // namespace
