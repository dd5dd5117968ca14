// The change pass with items and a page view of the test's own over a real form of the
// started staged installation: options written through the form-node functions reach the
// items as reactions, focus and activation requests are arbitrated, rich and plain values
// are kept in step, the work after the pass is posted, and a nested pass walks nothing.
#include <gtest/gtest.h>

#include <QApplication>

#include <map>
#include <stdlib.h>
#include <string>
#include <vector>

#include "formNodeP.h"
#include "items/node_access.h"
#include "page/change_pass.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "platform/ui/pooled_threads.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "XFDL.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace tb::viewer {
namespace {

// Brings up Qt and then the form library once for the whole test program, and takes them down in
// reverse. The fixtures load forms through that library, so none of them can be built before SetUp
// has run.
class System : public ::testing::Environment {
  public:
    void SetUp() override {
        // The QApplication constructor picks its platform plugin from this variable, so it has to
        // be set first; offscreen lets the tests run without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        tb::ui::pin_desktop_values(true);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "viewer_change_pass";
        static char *argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        ASSERT_EQ(VQSInitialize("viewer_change_pass", "6.5.0", "6.5"), 0);
    }
    void TearDown() override {
        EXPECT_EQ(ShutdownVQS(), 0);
        delete app_;
        tb::ui::wait_for_pooled_threads();
    }

  private:
    QApplication *app_ = nullptr;
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// Owns one loaded form. After loading it fetches both change lists and drops them, and clears the
// error state, so that a test starts from its own writes. The arrays fetched belong to the caller
// and go back through zt_free.
struct Form {
    VQSObject form = nullptr;
    // A failed load leaves form null. The constructor and destructor both allow for that, and
    // PassFixture::SetUp stops the test on it.
    explicit Form(const std::string &path) : form(ZFLReadForm(path.c_str(), 0x300000)) {
        uint16_t count = 0;
        if (form)
            if (VQSObject *read = ZFLGetChangeList(form, &count)) zt_free(read);
        if (form)
            if (VQSObject *read = ZFLGetFormatChangeList(form, &count)) zt_free(read);
        ZEClearError(0);
    }
    ~Form() {
        if (form) ZFLDestroy(form);
    }
};

// The message id and extra text of the last error registered (0 without one).
std::pair<int32_t, std::string> last_error() {
    // ZEIsError answers 0 when an error is registered, so a nonzero result is the empty case here.
    if (ZEIsError() != 0) return {0, ""};
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    // The text is copied before cp_freeA releases it; a null text becomes an empty string.
    std::string t = text ? text : "";
    cp_freeA(text);
    return {message, t};
}

// Shared by all the fake items, so the order of entries is the order of reactions across items. It
// outlives each test, which is why the fixture's SetUp empties it.
std::vector<std::string> g_log; // "<item>:<reaction>"

// Stands in for a page item: type and active state are read from the real form node, while
// reactions are logged instead of drawn. Tests steer its answers through the public fields.
class FakeItem : public ChangeItem {
  public:
    FakeItem(VQSObject node, std::string name) : node_(node), name_(std::move(name)) {}
    VQSObject node() const override { return node_; }
    int32_t type() const override { return node_type(node_); }
    bool interactive() const override { return type() != item_type::kLine; }
    // An item without the option counts as active; nothing but the exact literal "off" makes it
    // inactive.
    bool is_active() override { return reference_literal(node_, "active").value_or("on") != "off"; }
    void react(Reaction r) override {
        // Logged before the callback runs, so whatever the callback sets off appears after its
        // cause: A's entry comes before B's in the nested-pass test.
        g_log.push_back(name_ + ":" + reaction_name(r));
        if (onReact) onReact(r);
    }
    bool needs_relayout(int32_t) override { return relayout; }
    // A fixed wrapping that tests can predict: "fresh" gives "{\rtf1 fresh}".
    std::string value_as_rtf(const std::string &plain) override { return "{\\rtf1 " + plain + "}"; }
    void show_rtf(const std::string &rtf) override { shown = rtf; }
    std::u16string control_text() override { return control; }

    // False by default, so a layout post in a test that leaves it alone cannot come from the
    // item's own answer.
    bool relayout = false;
    std::string shown;
    // What the control is taken to show; the pass reads it when it needs the plain value of a new
    // rich text.
    std::u16string control;
    std::function<void(Reaction)> onReact;

  private:
    VQSObject node_;
    std::string name_;
};

// Stands in for the page view. It owns a fake item for each node of both pages except the global
// items, and records titles, posts and reports rather than acting on them, so posted work is never
// carried out here.
class FakeView : public ChangeView {
  public:
    explicit FakeView(VQSObject form) : form_(form) {
        for (const char *page : {"PAGE1", "PAGE2"}) {
            VQSObject p = child_named(form, page);
            for (VQSObject item : node_children(p))
                if (node_type(item) != item_type::kGlobal)
                    items_[item] = std::make_unique<FakeItem>(item, node_name(item));
        }
        page_ = child_named(form, "PAGE1");
    }
    VQSObject form() override { return form_; }
    VQSObject page() override { return page_; }
    ChangeItem *item_for_node(VQSObject node) override {
        auto it = items_.find(node);
        // Nodes that were given no item, such as the global items, give null.
        if (it == items_.end()) return nullptr;
        // Items of another page are found only when the test says so.
        if (ZFLGetParent(node) != page_ && !otherPages) return nullptr;
        return it->second.get();
    }
    std::vector<ChangeItem *> items() override {
        std::vector<ChangeItem *> out;
        // The map is keyed by node pointer, so this is address order and not page order; tests
        // should not rely on it.
        for (auto &[node, item] : items_) out.push_back(item.get());
        return out;
    }
    ChangeItem *focus_item() override { return focus; }
    // Decided by type alone: neither the item's page nor its active state is looked at.
    bool is_focusable_node(VQSObject node) override {
        const int32_t t = node_type(node);
        return t == item_type::kField || t == item_type::kButton;
    }
    void set_title(const std::string &t) override { titles.push_back(t); }
    void clear_modified_flags() override { ++cleared; }
    void report_errors() override { ++reports; }
    // Keeps the node's name instead of the pointer, so that tests can compare posts with plain
    // strings.
    void post(int message, VQSObject node) override { posts.emplace_back(message, node_name(node)); }
    // Searches both pages whatever otherPages says, and gives null for an unknown name.
    FakeItem *item(const char *name) {
        for (auto &[node, item] : items_)
            if (node_name(node) == name) return item.get();
        return nullptr;
    }

    // Public so that a test can switch the current page by assigning page_.
    VQSObject form_, page_;
    bool otherPages = false;
    ChangeItem *focus = nullptr;
    std::vector<std::string> titles;
    int cleared = 0, reports = 0;
    std::vector<std::pair<int, std::string>> posts;
    std::map<VQSObject, std::unique_ptr<FakeItem>> items_;
};

// Members are destroyed in reverse order: the pass first, then the view it refers to, then the
// form whose nodes the view holds. Keep the declarations in this order.
struct PassFixture : ::testing::Test {
    Form form{std::string(TB_VIEWER_FORMS) + "/changes.xfdl"};
    std::unique_ptr<FakeView> view;
    std::unique_ptr<ChangePass> pass;
    void SetUp() override {
        ASSERT_NE(form.form, nullptr);
        view = std::make_unique<FakeView>(form.form);
        pass = std::make_unique<ChangePass>(*view);
        g_log.clear();
        ZEClearError(0);
    }
    void TearDown() override { ZEClearError(0); }
    VQSObject item(const char *path) { return item_by_reference(form.form, path); }
    void set(const char *itemPath, const char *option, const char *literal) {
        // The write goes to the form library and the pass is not told, so run() has to collect the
        // change itself. A failed assertion leaves this helper but not the test that called it.
        ASSERT_EQ(ZFLSetLiteralByRef(item(itemPath), option, 0, literal), 0) << itemPath << "." << option;
    }
    std::string literal(const char *itemPath, const char *option) {
        // The marker keeps a missing option apart from one that is present but empty.
        return reference_literal(item(itemPath), option).value_or("<none>");
    }
    bool posted(int message, const std::string &name) const {
        for (auto &p : view->posts)
            if (p.first == message && p.second == name) return true;
        return false;
    }
    // For messages whose node does not matter; the overload above also compares the node's name.
    bool posted(int message) const {
        for (auto &p : view->posts)
            if (p.first == message) return true;
        return false;
    }
};

TEST_F(PassFixture, OptionsReachTheirItemsByTheTable) {
    struct Case {
        const char *item, *option, *literal;
        const char *reaction; // expected in the log, or "" for none
        bool relayout;        // a relayout is posted (the item says no move is needed)
    };
    const Case cases[] = {
        {"PAGE1.A", "fontcolor", "red", "A:FontColorChanged", false},
        {"PAGE1.A", "labelbgcolor", "blue", "A:LabelBgColorChanged", false},
        {"PAGE1.A", "borderwidth", "3", "A:BorderChanged", false},
        {"PAGE1.A", "visible", "off", "A:VisibleChanged", false},
        {"PAGE1.A", "editstate", "readonly", "A:EditStateChanged", false},
        {"PAGE1.A", "format", "string", "A:FormatChanged", false},
        {"PAGE1.RULE", "thickness", "4", "RULE:ThicknessChanged", true},
        {"PAGE1.A", "label", "Name", "A:LabelChanged", false},
        {"PAGE1.A", "imagemode", "clip", "A:RefreshWithLabel", false},
        {"PAGE1.A", "mouseover", "on", "", false},
    };
    for (const Case &c : cases) {
        g_log.clear();
        // Changes, posts and log are emptied for each row, so a result cannot be carried over from
        // the row before.
        pass->changes().clear();
        view->posts.clear();
        set(c.item, c.option, c.literal);
        pass->run();
        if (*c.reaction) {
            // Looks for the reaction anywhere in the log, so others may come with it.
            EXPECT_NE(std::find(g_log.begin(), g_log.end(), c.reaction), g_log.end()) << c.option;
        } else {
            EXPECT_TRUE(g_log.empty()) << c.option << ": " << (g_log.empty() ? "" : g_log[0]);
        }
        // RULE's item also answers false from needs_relayout, so the post expected for its
        // thickness has to come from the option itself.
        EXPECT_EQ(posted(view_message::kChangeLayoutNow), c.relayout) << c.option;
    }
    // Even the mouseover change, which causes no reaction, is taken off the list.
    EXPECT_TRUE(pass->changes().empty());
}

TEST_F(PassFixture, MovesAreLaidOutOnlyWhenTheItemSaysSo) {
    set("PAGE1.A", "size", "20");
    pass->run();
    EXPECT_FALSE(posted(view_message::kChangeLayoutNow));
    // The same option is written again with only the item's answer changed, which shows that this
    // answer decides about the layout post.
    view->item("A")->relayout = true;
    set("PAGE1.A", "size", "30");
    pass->run();
    EXPECT_TRUE(posted(view_message::kChangeLayoutNow));
    // A rebuild wins over a relayout.
    view->posts.clear();
    set("PAGE1.A", "value", "new");
    // The item still answers true to needs_relayout here, so the missing layout post is due to the
    // rebuild request.
    pass->request_rebuild();
    pass->run();
    EXPECT_FALSE(posted(view_message::kChangeLayoutNow));
    EXPECT_TRUE(posted(view_message::kRebuildPageNow));
    // The request is used up by the pass that posts it; otherwise each later pass would rebuild
    // again.
    EXPECT_FALSE(pass->rebuild_requested());
}

TEST_F(PassFixture, TwoFocusRequestsInOnePassKeepTheFirst) {
    set("PAGE1.A", "focused", "on");
    set("PAGE1.B", "focused", "on");
    // A's request was written first and wins. B's option is written back to "off", so the form
    // does not end up with two items marked as focused.
    pass->run();
    EXPECT_TRUE(posted(view_message::kFocusObject, "A"));
    EXPECT_FALSE(posted(view_message::kFocusObject, "B"));
    EXPECT_EQ(literal("PAGE1.A", "focused"), "on");
    EXPECT_EQ(literal("PAGE1.B", "focused"), "off");
    // The focused item's own "off" is turned back on; another's stays off.
    view->posts.clear();
    // Makes A the holder of the focus, so its "off" contradicts the view and is corrected, while
    // B's agrees with it.
    view->focus = view->item("A");
    set("PAGE1.A", "focused", "off");
    set("PAGE1.B", "focused", "off");
    pass->run();
    EXPECT_EQ(literal("PAGE1.A", "focused"), "on");
    EXPECT_EQ(literal("PAGE1.B", "focused"), "off");
}

TEST_F(PassFixture, TheCallersOwnChangeIsRecognised) {
    set("PAGE1.A", "focused", "on");
    // The three arguments name the node, the option and the literal the caller has just written. A
    // change that matches them is not treated as a request, and its value stays as written.
    pass->run(item("PAGE1.A"), change_code::kFocused, "on");
    EXPECT_FALSE(posted(view_message::kFocusObject)) << "the caller moves the focus itself";
    EXPECT_EQ(literal("PAGE1.A", "focused"), "on");
}

TEST_F(PassFixture, ActivationRequestsThatCannotRunAreTurnedOff) {
    // Without this item_for_node would give null for OTHER; with it the pass gets a real item and
    // has to refuse it because of its page.
    view->otherPages = true;
    set("PAGE2.OTHER", "activated", "on"); // a button of another page
    set("PAGE1.OFF", "activated", "on");   // an inactive button
    pass->run();
    EXPECT_FALSE(posted(view_message::kActivateObject));
    EXPECT_EQ(literal("PAGE2.OTHER", "activated"), "off");
    EXPECT_EQ(literal("PAGE1.OFF", "activated"), "off");
    // An active button of the page runs and takes the focus; a second one in the same
    // pass is turned off.
    view->posts.clear();
    set("PAGE1.GO", "activated", "on");
    set("PAGE1.A", "activated", "on");
    // GO was written before A, so GO gets both posts, activation and focus, and A is turned off
    // although it had asked in the same pass.
    pass->run();
    EXPECT_TRUE(posted(view_message::kActivateObject, "GO"));
    EXPECT_TRUE(posted(view_message::kFocusObject, "GO"));
    EXPECT_EQ(literal("PAGE1.A", "activated"), "off");
}

TEST_F(PassFixture, RichTextKeepsItsPlainValueInStep) {
    set("PAGE1.RICH", "value", "fresh");
    // The plain value goes through value_as_rtf; the result is both written to the item's rtf
    // option and handed to show_rtf, which the next two checks read back.
    pass->run();
    EXPECT_EQ(literal("PAGE1.RICH", "rtf"), "{\\rtf1 fresh}");
    EXPECT_EQ(view->item("RICH")->shown, "{\\rtf1 fresh}");
    EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "RICH:ValueChanged"), g_log.end()) << "the rich text handled it";
    // The pass's own write to rtf is a change as well. Were it left on the list, the next pass
    // would synchronise in the other direction.
    EXPECT_TRUE(pass->changes().empty());
    // A new rich text gives the plain value the control shows.
    view->item("RICH")->control = u"typed";
    set("PAGE1.RICH", "rtf", "{\\rtf1 typed}");
    pass->run();
    // The plain value comes from control_text() and is not parsed out of the rich text, hence the
    // control text set above.
    EXPECT_EQ(literal("PAGE1.RICH", "value"), "typed");
    // Back to plain text: the item reloads its font, colours, justification and value.
    g_log.clear();
    set("PAGE1.RICH", "texttype", "text/plain");
    pass->run();
    // Compares the whole log, so the order counts too: the switch to plain mode comes first and
    // the value last.
    EXPECT_EQ(g_log, (std::vector<std::string>{"RICH:PlainMode", "RICH:FontChanged", "RICH:FontColorChanged",
                                               "RICH:BgColorChanged", "RICH:JustifyChanged", "RICH:ValueChanged"}));
}

// Works on the change list directly, without a pass: what add_changes lets in, and what the two
// remove functions take out.
TEST_F(PassFixture, ATextOptionChangedAgainWhileSynchronisingIsCircular) {
    VQSObject value = option_node(item("PAGE1.RICH"), "value");
    VQSObject rtf = option_node(item("PAGE1.RICH"), "rtf");
    VQSObject other = option_node(item("PAGE1.A"), "value");
    ASSERT_TRUE(value && rtf && other);
    // Allocated with zt_malloc, like the arrays of the form library that are released with
    // zt_free. The test does not free the array after handing it to add_changes.
    auto array = [](std::initializer_list<VQSObject> nodes) {
        auto *a = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(nodes.size() * sizeof(VQSObject))));
        size_t i = 0;
        for (VQSObject n : nodes) a[i++] = n;
        return a;
    };
    ComputeChangeList &list = pass->changes();
    // The third argument is the node being synchronised. Of the three nodes rtf is left out as
    // that node, value is refused with an error because it is the other text option of the same
    // item, and A's value goes in.
    list.add_changes(array({rtf, value, other}), 3, rtf);
    EXPECT_FALSE(list.contains(rtf)) << "the excluded node itself";
    EXPECT_FALSE(list.contains(value));
    EXPECT_TRUE(list.contains(other));
    // The error's extra text names the item, not the option.
    EXPECT_EQ(last_error(), (std::pair<int32_t, std::string>{8209, "RICH"}));
    list.clear();
    // Deeper nodes are entered as their option; forms, pages and items not at all.
    VQSObject arg = ZFLGetChildren(option_node(item("PAGE1.RULE"), "size"));
    ASSERT_NE(arg, nullptr);
    // Four nodes go in and one entry comes out: the argument inside RULE's size is entered as the
    // size option, and the item, the page and the form are dropped.
    list.add_changes(array({arg, item("PAGE1.A"), child_named(form.form, "PAGE1"), form.form}), 4, nullptr);
    EXPECT_EQ(list.entries(), (std::vector<VQSObject>{option_node(item("PAGE1.RULE"), "size")}));
    list.add_changes(array({value, rtf, other}), 3, nullptr);
    // The node passed stays on the list and its rtf counterpart goes. remove_changes_of_item below
    // takes the item's node instead of an option's, and drops A's value.
    list.remove_text_changes_of_item(value);
    EXPECT_TRUE(list.contains(value));
    EXPECT_FALSE(list.contains(rtf));
    list.remove_changes_of_item(item("PAGE1.A"));
    EXPECT_FALSE(list.contains(other));
    list.clear();
}

// The option sits on the form's global item, for which the view has no ChangeItem, so the effect
// shows in the view's counter and not in the reaction log.
TEST_F(PassFixture, DirtyFlagOffClearsTheModifiedMarks) {
    set("global.global", "dirtyflag", "on");
    pass->run();
    EXPECT_EQ(view->cleared, 0);
    set("global.global", "dirtyflag", "off");
    pass->run();
    EXPECT_EQ(view->cleared, 1);
}

TEST_F(PassFixture, WindowTitlesFollowThePageLabelFirst) {
    set("global.global", "label", "Form label");
    pass->run();
    EXPECT_TRUE(view->titles.empty()) << "the page's global item has a label of its own";
    set("PAGE1.global", "label", "Page label");
    pass->run();
    EXPECT_EQ(view->titles, (std::vector<std::string>{"Page label"}));
    // Moves the view to the other page without a pass. The form's label is then used for the
    // title, where on PAGE1 the page's own label kept it out.
    view->page_ = child_named(form.form, "PAGE2");
    set("global.global", "label", "Form label 2");
    pass->run();
    EXPECT_EQ(view->titles, (std::vector<std::string>{"Page label", "Form label 2"}));
}

TEST_F(PassFixture, APassStartedByAReactionWalksNothing) {
    int nested = 0;
    view->item("A")->onReact = [&](Reaction r) {
        // Other reactions of A are ignored, so the counter and the nested run belong to the font
        // colour alone.
        if (r != Reaction::FontColorChanged) return;
        ++nested;
        set("PAGE1.B", "fontcolor", "blue");
        // Runs while the outer pass is still walking its list. It must return without reacting, or
        // B would be handled inside A's reaction.
        pass->run();
    };
    set("PAGE1.A", "fontcolor", "red");
    pass->run();
    EXPECT_EQ(nested, 1);
    // The nested pass collected B's change and the running walk reached it: once, after A.
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:FontColorChanged", "B:FontColorChanged"}));
    EXPECT_TRUE(pass->changes().empty());
}

TEST_F(PassFixture, SuppressedOrErrorsReported) {
    // A view that reports itself as suppressed. It gets a pass of its own over the same form, so
    // the fixture's pass stays unaffected.
    struct Suppressed : FakeView {
        using FakeView::FakeView;
        bool suppressed() override { return true; }
    } quiet(form.form);
    ChangePass q(quiet);
    set("PAGE1.A", "fontcolor", "red");
    q.run();
    EXPECT_TRUE(g_log.empty());
    pass->run();
    // No error is registered yet, so a normal pass does not ask the view to report.
    EXPECT_EQ(view->reports, 0);
    ZERegisterStrErrorEx(nullptr, "t", "t", 1, 8, 0, 7020, 118, "pending");
    // No option was written since the last run; the pending error alone is enough for one report.
    pass->run();
    EXPECT_EQ(view->reports, 1);
}

// Needs no form: the second argument of may_run and the first of take say whether the mouse or key
// is still held, and refused work is remembered until take hands it out.
TEST(DeferredWork, WaitsWhilePressedAndARebuildWins) {
    DeferredWork w;
    EXPECT_TRUE(w.may_run(DeferredWork::Layout, false));
    EXPECT_FALSE(w.may_run(DeferredWork::Layout, true));
    EXPECT_EQ(w.waiting(), DeferredWork::Layout);
    // A made-up address that serves as an identity to compare; the test never reads through it.
    auto *node = reinterpret_cast<VQSObject>(0x10);
    EXPECT_FALSE(w.may_run(DeferredWork::Rebuild, true, node));
    // A layout asked for after a rebuild is refused too, but does not replace the rebuild that is
    // waiting.
    EXPECT_FALSE(w.may_run(DeferredWork::Layout, true));
    EXPECT_EQ(w.waiting(), DeferredWork::Rebuild);
    VQSObject focus = nullptr;
    EXPECT_EQ(w.take(true, &focus), DeferredWork::None) << "still pressed";
    // The refused call at Rebuild stored both the work and its node. Taking them hands out both
    // and leaves nothing waiting, so the work cannot be run twice.
    EXPECT_EQ(w.take(false, &focus), DeferredWork::Rebuild);
    EXPECT_EQ(focus, node);
    EXPECT_EQ(w.waiting(), DeferredWork::None);
}

} // namespace
} // namespace tb::viewer
