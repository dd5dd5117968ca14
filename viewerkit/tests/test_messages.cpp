// Bundle texts and reports: the edge cases of lookups and reports, the bounded formatter.
#include <gtest/gtest.h>

#include "platform/ui/message_box.h"
#include "system.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/messages.h"

namespace {

using namespace tb::viewer;
namespace box = tb::ui::box;

constexpr uint32_t kLongText = 6204;  // an API text of 322 characters
constexpr uint32_t kEmptyText = 1001; // an API text that is empty
// An id without a text; its digits are looked for in the failure box below.
constexpr uint32_t kMissing = 9999999;

TEST(ViewerMessages, LookupsAreOwnedAndBounded) {
    const std::string full = bundle_string(kLongText, 100000);
    // The limit of 255 counts the terminator, so 254 characters of the 322 remain.
    ASSERT_EQ(full.size(), 254u); // the largest length asked for still means 255
    struct Case {
        uint32_t id;
        size_t length;
        size_t want;
    } cases[] = {
        {kLongText, 0, 254}, {kLongText, 1000, 254}, {kLongText, 255, 254}, {kLongText, 11, 10},
        {msg::kError, 1, 0}, {msg::kError, 0, 5},
    };
    for (const Case &c : cases) EXPECT_EQ(bundle_string(c.id, c.length, false).size(), c.want) << c.id << " " << c.length;
    // Two lookups keep their own texts.
    const std::string error = bundle_string(msg::kError), stack = bundle_string(msg::kErrorStack);
    EXPECT_EQ(error, "Error");
    EXPECT_EQ(stack, "The Error Stack");
}

TEST(ViewerMessages, AMissingTextIsEmptyAndNamedInABox) {
    tb::ui::script_boxes({});
    // The third argument decides whether a failed lookup is shown in a box. The text is empty
    // either way, so a caller cannot tell a missing text from an empty one by the result.
    EXPECT_EQ(bundle_string(kMissing, 0, true), "");
    auto boxes = tb::ui::take_box_records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("string 9999999"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(bundle_string(kMissing, 0, false), "");
    // Taking the records also empties them, so the box of the first lookup is gone and this proves
    // that the silent lookup made none.
    EXPECT_TRUE(tb::ui::take_box_records().empty());
    tb::ui::end_box_script();
    ZEClearError(0);
}

TEST(ViewerMessages, ReportsAsBoxes) {
    // The mode stays set between calls, so each test that depends on it sets it first.
    set_errors_as_error_form(false);
    struct Case {
        const char *what;
        const char *title, *message;
        uint32_t titleId, messageId, style;
        int scripted;
        std::string wantText, wantCaption;
        int wantAnswer;
        size_t boxes; // including failure boxes
    } cases[] = {
        {"nothing", nullptr, nullptr, 0, 0, 0, 0, "", "", 1, 1},
        {"texts", "T", "M", 0, 0, 0, 0, "M", "T", 1, 1},
        {"ids", nullptr, nullptr, msg::kError, msg::kErrorStack, 0, 0, "The Error Stack", "Error", 1, 1},
        {"empty message text", nullptr, nullptr, msg::kError, kEmptyText, 0, 0,
         "An undefined error condition has occurred.", "Error", 1, 1},
        {"missing message text", nullptr, nullptr, msg::kError, kMissing, 0, 0,
         "An undefined error condition has occurred.", "Error", 1, 2},
        {"question", "Q", "Save?", 0, 0, 0x2003, 7, "Save?", "Q", 7, 1},
    };
    for (const Case &c : cases) {
        // A scripted value of 0 means an empty script, and the box then answers 1.
        tb::ui::script_boxes(c.scripted ? std::vector<int>{c.scripted} : std::vector<int>{});
        EXPECT_EQ(report_app_msg(c.title, c.message, c.titleId, c.messageId, c.style, nullptr), c.wantAnswer) << c.what;
        auto boxes = tb::ui::take_box_records();
        // For the missing message text the failed lookup shows its own box before the report,
        // which makes two. The report is therefore checked as the last record, not the first.
        ASSERT_EQ(boxes.size(), c.boxes) << c.what;
        EXPECT_EQ(boxes.back().text, c.wantText) << c.what;
        EXPECT_EQ(boxes.back().caption, c.wantCaption) << c.what;
        // The task modal flag is expected for style 0 too, so the report adds it when the caller
        // does not.
        EXPECT_TRUE(boxes.back().style & box::kTaskModal) << c.what;
        EXPECT_FALSE(api_call_in_progress());
    }
    tb::ui::end_box_script();
}

TEST(ViewerMessages, ErrorFormModeRegistersErrorsAndQuestionsStayBoxes) {
    set_errors_as_error_form(true);
    std::string stack;
    // The launcher runs while the error is still registered, so it can copy the stack here. It
    // holds a reference to the local text and must be taken out again before the test ends.
    set_error_form_launcher([&] {
        const char *s = ZEGetErrorStack(0);
        stack = s ? s : "";
        return true;
    });
    // The single scripted answer is meant for the question further down. The first report must not
    // use it up, which its answer of 1 and the empty records confirm.
    tb::ui::script_boxes({6});
    // A title text given together with a title id wins: the stack shows "My title", not the text
    // of id 5.
    EXPECT_EQ(report_app_msg("My title", "My message", 5, 0, 0, nullptr), 1);
    EXPECT_TRUE(tb::ui::take_box_records().empty());
    EXPECT_NE(stack.find("Title=My title"), std::string::npos) << stack;
    EXPECT_NE(stack.find("My message"), std::string::npos) << stack;
    // A value other than 0 means that no error is left.
    EXPECT_NE(ZEIsError(), 0); // the report cleared what it registered
    // A question is asked directly, whatever the mode.
    EXPECT_EQ(report_app_msg("Q", "Save?", 0, 0, 0x2003, nullptr), 6);
    EXPECT_EQ(tb::ui::take_box_records().size(), 1u);
    // Without an error form the boxes come one after the other.
    set_error_form_launcher([] { return false; });
    EXPECT_EQ(report_app_msg(nullptr, "Lost", 0, 0, 0, nullptr), 1);
    auto boxes = tb::ui::take_box_records();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, bundle_string(msg::kNoErrorForm));
    EXPECT_EQ(boxes[1].text, "Lost");
    tb::ui::end_box_script();
    set_error_form_launcher(nullptr);
    set_errors_as_error_form(false);
}

TEST(ViewerMessages, TheFormatterTakesOnlyTheArgumentsItIsGiven) {
    struct Case {
        const char *format;
        std::string want;
    } cases[] = {
        {"Title=%-10s|", "Title=ab        |"},
        {"%s and %s", "ab and %s"},             // no second argument: left as written
        {"%d", "%d"},                           // a text where a number is wanted
        {"%n%p%%", "%n%p%"},                    // conversions it does not make
        {"%5000s", "%5000s"},                   // a width beyond the bound
        {"%.1s", "a"},
    };
    // Every format gets the one argument "ab". What cannot be converted stays in the output as
    // written, and nothing is read beyond the argument list. With "%-10s" the text is padded on
    // the right to 10 characters.
    for (const Case &c : cases) EXPECT_EQ(format_text(c.format, {std::string_view("ab")}), c.want) << c.format;
    EXPECT_EQ(format_text("%05ld|%x", {42LL, 255LL}), "00042|ff");
    // Two fields of 1000 characters would make 2000, and the last argument cuts the result to
    // 1500. A width of 1000 is thus still honoured, unlike the 5000 above.
    EXPECT_EQ(format_text("%-1000s%-1000s", {std::string_view("a"), std::string_view("b")}, 1500).size(), 1500u);
}

} // namespace
