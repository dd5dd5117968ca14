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
#include <tuple>
#include <vector>

#include "Element.h"
#include "Node.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "compute_test_support.h"
#include "copying_forms.h"
#include "formnodes_fixture.h"
#include "modulekit/form_limits.h"
#include "platform/instrumented.h"
#include "platform/utf.h"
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
        size_t mostItems; // the items the page holds after the read, exactly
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
        // Exactly at the limit: one copy fewer or more is a bound that is off by one.
        EXPECT_EQ(sids.size(), c.mostItems) << "the copies stop at the limit";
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

namespace {

// The records left on the thread, their texts in UTF-8 (cleared).
std::vector<std::string> record_texts() {
    std::vector<std::string> texts;
    for (const xdomtest::ErrorRec &r : xdomtest::thread_errors()) texts.push_back(tb::platform::utf16_to_utf8(r.text.c_str()));
    ZEClearError(0);
    return texts;
}

// The elements below a form node and the node itself, counted through the form nodes'
// own walk (every option and element under an item is a child form node).
size_t elements_of(VQSObject node) {
    size_t n = 0;
    std::vector<VQSObject> stack{node};
    while (!stack.empty()) {
        VQSObject at = stack.back();
        stack.pop_back();
        ++n;
        for (VQSObject c = ZFLGetChildren(at); c; c = ZFLGetNext(c)) stack.push_back(c);
    }
    ZEClearError(0);
    return n;
}

// The pages of a form, by sid, and the elements of the whole form.
std::pair<std::vector<std::string>, size_t> pages_and_elements(VQSObject form) {
    std::vector<std::string> sids;
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        char *type = nullptr, *value = nullptr, *compute = nullptr, *sid = nullptr;
        if (ZFLGetInfo(page, &type, &value, &compute, &sid) == 0 && sid) sids.emplace_back(sid);
    }
    ZEClearError(0);
    return {sids, elements_of(form)};
}

// What a read of the file made: its pages and elements, the records it left (the read
// leaves none: they are read from the switch of the computes on a second read), or a failure.
struct Opened {
    std::string failure;
    std::vector<std::string> pages;
    size_t elements = 0;
    std::vector<std::string> records;
};

Opened open_form(const std::string &path, const std::string &saveAs = "") {
    Opened o;
    ZEClearError(0);
    VQSObject form = ZFLReadForm(path.c_str(), 0);
    if (!form) {
        o.failure = last_error().stack;
        return o;
    }
    std::tie(o.pages, o.elements) = pages_and_elements(form);
    if (!saveAs.empty() && ZFLWriteForm(form, saveAs.c_str(), nullptr, 0) != 0) o.failure = "the save failed";
    ZFLDestroy(form);
    ZEClearError(0);
    form = ZFLReadForm(path.c_str(), ZFL_READ_NO_COMPUTES);
    if (!form) {
        o.failure = "the form does not read with computes off";
        return o;
    }
    if (ZFLSetActiveForComputationalSystem(form, ZFL_YES) == 0) o.records.emplace_back("<the switch succeeded>");
    for (const std::string &t : record_texts()) o.records.push_back(t);
    ZFLDestroy(form);
    return o;
}

bool holds(const std::vector<std::string> &records, const std::string &text) {
    for (const std::string &r : records)
        if (r == text) return true;
    return false;
}

// The elements of one copy of the page, as the read makes it (the read adds options to
// items): the page's elements in the form read with computes off.
size_t page_elements(const std::string &path, const char *page) {
    VQSObject form = ZFLReadForm(path.c_str(), ZFL_READ_NO_COMPUTES);
    if (!form) return 0;
    VQSObject p = ZFLDereference(form, page, 0, ZFL_REFERENCE_PAGE);
    const size_t n = p ? elements_of(p) : 0;
    ZFLDestroy(form);
    return n;
}

// Copies made by computes spend the elements they bring from one budget per pass, refused
// before the copy that would pass it, with a text that names the limit, and the pass ends.
// The limit is set to a count of whole copies and one element either side of it, so that a
// bound one off is seen: a page whose item copies the page makes as many copies as fit
// (each nested in the one before, within the depth limit); the form as saved after that read
// makes as many more at its next read; copies that set one another off in breadth stop with
// no room left for the next.
TEST(FailingComputes, CopiesStopAtTheLimitOnCopiedElements) {
    constexpr int kItems = 100;
    TempFolder folder;
    const std::string page = folder.write("page.xfdl", copyingforms::self_copying_page(kItems));
    const size_t perCopy = page_elements(page, "PAGE1");
    ASSERT_GT(perCopy, size_t{2 * kItems}) << "a page of fields with their values";
    auto refusal = [](uint64_t limit) {
        return "The computes of the form copy more than " + std::to_string(limit) +
               " elements in one pass (the limit on copied elements, maxFormCopiedElements).";
    };
    struct Case {
        const char *name;
        uint64_t limit;
        size_t copies;
    };
    const Case cases[] = {
        {"room for three copies exactly", 3 * perCopy, 3},
        {"one element short of three copies", 3 * perCopy - 1, 2},
        {"one element over three copies", 3 * perCopy + 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(set_setting(u"maxFormCopiedElements", tb::platform::utf8_to_utf16(std::to_string(c.limit)).c_str()));
        const std::string saved = (folder.path / "saved.xfdl").string();
        const Opened first = open_form(page, saved);
        ASSERT_EQ(first.failure, "");
        // The global page, PAGE1 and its copies.
        EXPECT_EQ(first.pages.size(), 2 + c.copies);
        EXPECT_TRUE(holds(first.records, refusal(c.limit))) << "the refusal names the limit";
        // The saved form: each page's GO copies PAGE1 again, within a budget of its own pass.
        const Opened again = open_form(saved);
        ASSERT_EQ(again.failure, "");
        EXPECT_EQ(again.pages.size(), 2 + 2 * c.copies) << "the saved form grows by the copies one pass allows";
        EXPECT_TRUE(holds(again.records, refusal(c.limit)));
    }
    // The copies set one another off: GO copies P2, whose C sets X (which every GO reads)
    // and copies GO. Each copy's elements are spent: the read adds no more than the limit,
    // and stops only when the next copy would not fit.
    const std::string setOff = folder.write("set-off.xfdl", copyingforms::set_off_copies(kItems));
    const size_t pageCopy = page_elements(setOff, "P2");
    const uint64_t limit = 5 * pageCopy;
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxFormCopiedElements", tb::platform::utf8_to_utf16(std::to_string(limit)).c_str()));
    VQSObject plain = ZFLReadForm(setOff.c_str(), ZFL_READ_NO_COMPUTES);
    ASSERT_NE(plain, nullptr);
    const size_t before = pages_and_elements(plain).second;
    ZFLDestroy(plain);
    const Opened opened = open_form(setOff);
    ASSERT_EQ(opened.failure, "");
    EXPECT_GT(opened.pages.size(), size_t{3}) << "pages were copied";
    const size_t added = opened.elements - before;
    EXPECT_LE(added, limit) << "the copies add no more than the limit";
    EXPECT_GT(added + pageCopy, limit) << "the copies stop only where the next page would not fit";
    EXPECT_TRUE(holds(opened.records, refusal(limit)));
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxFormCopiedElements", u""));
    ZEClearError(0);
}

} // namespace
