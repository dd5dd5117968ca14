// Format checks before an action on a page built off screen, the boxes answered by a
// script: refuse shows 8012 and focuses the first bad field with its text selected, ask
// goes on with Yes and stops with No, go on marks the bad items visited, a bad field on
// another page alone still stops a refusing action, and a signature does not count its
// own item. A page flip (a pagedone button clicked, through the item tasks) marks the form
// for its action only when a value fails its format.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <string>

#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_item.h"
#include "items/node_access.h"
#include "items/rich_field_cache.h"
#include "offscreen_system.h"
#include "page/format_checks.h"
#include "page/page_view.h"
#include "tasks/item_tasks.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"

namespace tb::viewer {
namespace {

class System : public test::OffscreenSystem {
  public:
    System() : OffscreenSystem("viewer_format_checks") {}

  protected:
    void started() override { cache_ = new RichFieldCache; }
    void ending() override {
        delete cache_;
        cache_ = nullptr;
    }

  private:
    RichFieldCache *cache_ = nullptr;
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

struct Page {
    VQSObject form;
    std::unique_ptr<PageViewWidget> view;
    std::unique_ptr<ItemTasks> tasks;
    explicit Page(const char *file) : form(ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/" + file).c_str(), 0x300000)) {
        PageContext ctx;
        // Buttons run the item tasks, whose page flips and sends check the formats.
        ctx.runTask = [this](VQSObject node, int32_t type) { return tasks ? tasks->run(node, type) : 0; };
        ctx.form = [this] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; };
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        TaskContext t;
        t.form = [this] { return form; };
        t.pageView = [this] { return view.get(); };
        t.formatCheck = [this](FormatPolicy policy, VQSObject node) {
            return check_format_errors(*view, static_cast<int32_t>(policy), node);
        };
        tasks = std::make_unique<ItemTasks>(std::move(t));
        if (form && view->build_page("PAGE1")) {
            view->resize(420, 260);
            view->show();
            QApplication::processEvents();
        }
    }
    ~Page() {
        tasks.reset();
        view.reset();
        if (form) ZFLDestroy(form);
    }
    VQSObject node(const char *ref) const { return ZFLDereference(form, ref, 0, 0x20000); }
    VisibleItem *item(const char *ref) const {
        return dynamic_cast<VisibleItem *>(view->find_item_for_node(node(ref)));
    }
    // Clicks the button of the shown page; the page shown afterwards.
    std::string click(const char *sid) {
        auto *button = dynamic_cast<VisibleItem *>(view->find_item_by_reference(sid));
        if (!button || !button->widget()) return "(no button)";
        QTest::mouseClick(button->widget(), Qt::LeftButton, {}, QPoint(5, 5));
        QApplication::processEvents();
        return node_name(view->page_node());
    }
    // Runs a check with the boxes answered in turn; the boxes shown.
    std::vector<ui::BoxRecord> check(int32_t policy, const char *action, std::vector<int> answers, bool *result) {
        ui::script_boxes(std::move(answers));
        *result = check_format_errors(*view, policy, action ? node(action) : nullptr);
        std::vector<ui::BoxRecord> shown = ui::take_box_records();
        ui::end_box_script();
        ZEClearError(0);
        return shown;
    }
};

TEST(FormatChecks, PoliciesOfAnActionOverABadField) {
    struct Case {
        const char *name;
        int32_t policy;
        std::vector<int> answers;
        bool result;
        size_t boxes;
        bool badFocused;
    } cases[] = {
        {"refuse", format_policy::kRefuse, {}, false, 1, true},
        {"ask, yes", format_policy::kAsk, {ui::answer::kYes}, true, 1, false},
        {"ask, no", format_policy::kAsk, {ui::answer::kNo}, false, 1, true},
        {"go on", format_policy::kGoOn, {}, true, 0, false},
        {"unknown policy", 7, {}, false, 0, true},
    };
    for (const Case &c : cases) {
        Page page("format-checks.xfdl");
        ASSERT_TRUE(page.view->page_built()) << c.name;
        VisibleItem *bad = page.item("PAGE1.BAD");
        ASSERT_NE(bad, nullptr);
        bool result = !c.result;
        std::vector<ui::BoxRecord> boxes = page.check(c.policy, "PAGE1.SUBMIT", c.answers, &result);
        EXPECT_EQ(result, c.result) << c.name;
        ASSERT_EQ(boxes.size(), c.boxes) << c.name;
        if (c.policy == format_policy::kRefuse) {
            EXPECT_NE(boxes[0].text.find("have not yet been completed correctly"), std::string::npos) << boxes[0].text;
            EXPECT_EQ(boxes[0].caption, "Error");
        }
        if (c.policy == format_policy::kAsk) {
            EXPECT_NE(boxes[0].text.find("Do you want to proceed anyway?"), std::string::npos) << boxes[0].text;
            EXPECT_EQ(boxes[0].caption, "WARNING");
        }
        EXPECT_EQ(page.view->focus_item() == bad, c.badFocused) << c.name;
        if (c.badFocused) {
            auto *edit = qobject_cast<QTextEdit *>(bad->widget());
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->textCursor().selectedText(), "twelve") << "the whole text is selected";
        }
        EXPECT_TRUE(bad->visited()) << c.name << ": counted items are marked visited";
    }
}

TEST(FormatChecks, AYesIsAskedAgainAtTheNextCheck) {
    Page page("format-checks.xfdl");
    bool result = false;
    EXPECT_EQ(page.check(format_policy::kAsk, "PAGE1.SUBMIT", {ui::answer::kYes}, &result).size(), 1u);
    EXPECT_TRUE(result);
    EXPECT_EQ(page.check(format_policy::kAsk, "PAGE1.SUBMIT", {ui::answer::kYes}, &result).size(), 1u);
    EXPECT_TRUE(result);
}

TEST(FormatChecks, ABadFieldOnAnotherPageAloneStopsARefusingAction) {
    Page page("format-checks.xfdl");
    ASSERT_EQ(ZFLSetLiteralByRef(page.node("PAGE1.BAD"), "value", 0, "13"), 0);
    page.view->apply_form_changes(nullptr, 0, nullptr);
    VisibleItem *focused = page.view->focus_item();
    bool result = true;
    std::vector<ui::BoxRecord> boxes = page.check(format_policy::kRefuse, "PAGE1.SUBMIT", {}, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(page.view->focus_item(), focused) << "the focus stays where it is";
    // Without any bad item the action goes on without a box.
    ASSERT_EQ(ZFLSetLiteralByRef(page.node("PAGE2.LATER"), "value", 0, "14"), 0);
    EXPECT_TRUE(page.check(format_policy::kRefuse, "PAGE1.SUBMIT", {}, &result).empty());
    EXPECT_TRUE(result);
}

TEST(FormatChecks, ASignatureDoesNotCountItsOwnItem) {
    Page page("format-signature.xfdl");
    ASSERT_TRUE(page.view->page_built());
    ASSERT_NE(ZFLGetFormatResult(page.node("PAGE1.SIGN")), 0) << "the button's own value fails its format";
    bool result = false;
    EXPECT_TRUE(page.check(format_policy::kRefuse, "PAGE1.SIGN", {}, &result).empty());
    EXPECT_TRUE(result) << "the signature's own item is not counted";
    // Without an action every item counts, the button too.
    EXPECT_EQ(page.check(format_policy::kRefuse, nullptr, {}, &result).size(), 1u);
    EXPECT_FALSE(result);
}

// A flip of a form whose values pass their formats marks no node of the form, however
// often the pages turn (the check asks the action's marks only of a failing value); with a
// failing value on the page the flip marks the form once, and the failing field is still
// marked visited while its page shows.
TEST(FormatChecks, APageFlipMarksTheFormOnlyForAFailingValue) {
    Page page("format-flip.xfdl");
    ASSERT_TRUE(page.view->page_built());
    const int64_t before = format_check_markings();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(page.click("NEXT"), "PAGE2");
        ASSERT_EQ(page.click("BACK"), "PAGE1");
    }
    EXPECT_EQ(format_check_markings(), before) << "six flips of an unchanged form marked it";

    ASSERT_EQ(ZFLSetLiteralByRef(page.node("PAGE1.NUMBER"), "value", 0, "thirteen"), 0);
    page.view->apply_form_changes(nullptr, 0, nullptr);
    bool result = false;
    EXPECT_TRUE(page.check(format_policy::kGoOn, "PAGE1.NEXT", {}, &result).empty());
    EXPECT_TRUE(result);
    EXPECT_EQ(format_check_markings(), before + 1) << "a failing value needs the action's marks, once a check";
    EXPECT_TRUE(page.item("PAGE1.NUMBER")->visited());
    ASSERT_EQ(page.click("NEXT"), "PAGE2");
    EXPECT_EQ(format_check_markings(), before + 2);
}

// The marks are made when a failing value needs them, and then answer as before: an action
// that leaves the failing field out does not count it; one that takes it does.
TEST(FormatChecks, AFailingFieldTheActionLeavesOutIsNotCounted) {
    Page page("format-flip.xfdl");
    ASSERT_EQ(ZFLSetLiteralByRef(page.node("PAGE1.NUMBER"), "value", 0, "thirteen"), 0);
    page.view->apply_form_changes(nullptr, 0, nullptr);
    bool result = false;
    EXPECT_TRUE(page.check(format_policy::kRefuse, "PAGE1.SENDGOOD", {}, &result).empty());
    EXPECT_TRUE(result) << "the send keeps only the good field";
    EXPECT_FALSE(page.item("PAGE1.NUMBER")->visited());
    EXPECT_EQ(page.check(format_policy::kRefuse, "PAGE1.NEXT", {}, &result).size(), 1u);
    EXPECT_FALSE(result) << "the flip takes every item";
    EXPECT_TRUE(page.item("PAGE1.NUMBER")->visited());
    // A value failing on another page counts for a refusing check, not for a flip's go-on.
    ASSERT_EQ(ZFLSetLiteralByRef(page.node("PAGE1.NUMBER"), "value", 0, "13"), 0);
    ASSERT_EQ(ZFLSetLiteralByRef(page.node("PAGE2.LATER"), "value", 0, "fourteen"), 0);
    page.view->apply_form_changes(nullptr, 0, nullptr);
    EXPECT_EQ(page.check(format_policy::kRefuse, "PAGE1.NEXT", {}, &result).size(), 1u);
    EXPECT_FALSE(result);
    const int64_t before = format_check_markings();
    EXPECT_TRUE(page.check(format_policy::kGoOn, "PAGE1.NEXT", {}, &result).empty());
    EXPECT_TRUE(result);
    EXPECT_EQ(format_check_markings(), before) << "the other pages' values change nothing a go-on check shows";
}

} // namespace
} // namespace tb::viewer
