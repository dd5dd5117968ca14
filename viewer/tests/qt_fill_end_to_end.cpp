// A form filled end to end off screen: the page of a fixture form is built, 12 and 30 are
// typed into the real field widgets with key clicks, the change pass runs, and the form
// holds the computed total "42" while the total field's pixels show the background colour
// the form's compute chose for it. The colour's name is looked up in the X11 colour table
// (rgb.txt), not through the system's own colour names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "offscreen_system.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_fill_end_to_end"));

// The colour of a name in the X11 colour table (names compared without case or blanks).
std::optional<QColor> x11_colour(const std::string &name) {
    auto squeeze = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    for (const char *path : {"/usr/share/X11/rgb.txt", "/etc/X11/rgb.txt"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream row(line);
            int r = 0, g = 0, b = 0;
            std::string rest, word;
            if (!(row >> r >> g >> b)) continue;
            while (row >> word) rest += word;
            if (squeeze(rest) == squeeze(name)) return QColor(r, g, b);
        }
    }
    return std::nullopt;
}

struct FilledPage {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/fill-total.xfdl").c_str(), 0x300000);
    std::unique_ptr<PageViewWidget> view;
    FilledPage() {
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.apiCallInProgress = [] { return true; }; // the test runs the change pass itself
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        if (form && view->build_page("PAGE1")) {
            view->resize(400, 240);
            view->show();
            QApplication::processEvents();
        }
    }
    ~FilledPage() {
        if (view) view->release_form();
        view.reset();
        if (form) ZFLDestroy(form);
    }
    VQSObject item_node(const char *name) const { return child_named(child_named(form, "PAGE1"), name); }
    FieldWidget *widget(const char *name) const {
        auto *item = dynamic_cast<FieldItem *>(view->find_item_by_reference(name));
        return item ? item->field_widget() : nullptr;
    }
    // The colour of the view's pixels at points in the right half of a widget (away from
    // the text at its left and from its frame), when all of them agree.
    std::optional<QColor> field_colour(QWidget *w) const {
        const QImage shot = view->grab().toImage();
        const QPoint origin = w->mapTo(view.get(), QPoint(0, 0));
        const int dpr = static_cast<int>(shot.devicePixelRatio());
        std::optional<QColor> seen;
        for (int fx : {60, 75, 90})
            for (int fy : {35, 50, 65}) {
                const QPoint p = origin + QPoint(w->width() * fx / 100, w->height() * fy / 100);
                const QColor c = shot.pixelColor(p * dpr);
                if (seen && *seen != c) return std::nullopt;
                seen = c;
            }
        return seen;
    }
};

void type_and_tab(QWidget *w, const char *text) {
    w->setFocus();
    QTest::keyClicks(w, QString::fromUtf8(text));
    QTest::keyClick(w, Qt::Key_Tab);
    QApplication::processEvents(); // the posted Tab moves the focus
}

TEST(FillEndToEnd, TypedValuesGiveTheTotalAndItsComputedColour) {
    FilledPage p;
    ASSERT_NE(p.form, nullptr);
    ASSERT_TRUE(p.view->page_built());
    FieldWidget *a = p.widget("A"), *b = p.widget("B"), *total = p.widget("TOTAL");
    ASSERT_TRUE(a && b && total);

    // Before: the compute gives white to an empty total.
    const std::optional<QColor> white = x11_colour("white");
    ASSERT_TRUE(white) << "no X11 colour table (x11-common, scripts/install-deps.sh)";
    EXPECT_EQ(p.field_colour(total), white);

    type_and_tab(a, "12");
    type_and_tab(b, "30");
    p.view->apply_form_changes(nullptr, 0, nullptr);
    QApplication::processEvents();

    EXPECT_EQ(reference_literal(p.item_node("TOTAL"), "value").value_or(""), "42");
    EXPECT_EQ(total->plain_text(), QString("42"));
    const std::string named = reference_literal(p.item_node("TOTAL"), "bgcolor[0]").value_or("");
    EXPECT_EQ(named, "seagreen") << "the form's compute names the colour of a total above 40";
    const std::optional<QColor> expected = x11_colour(named);
    ASSERT_TRUE(expected) << named << " is not in the X11 colour table";
    const std::optional<QColor> shown = p.field_colour(total);
    ASSERT_TRUE(shown) << "the total field is not one colour";
    EXPECT_EQ(shown->name().toStdString(), expected->name().toStdString());

    // Back under 40: the colour follows at the next pass.
    a->setFocus();
    a->selectAll();
    type_and_tab(a, "2");
    p.view->apply_form_changes(nullptr, 0, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(reference_literal(p.item_node("TOTAL"), "value").value_or(""), "32");
    const std::optional<QColor> back = p.field_colour(total);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name().toStdString(), white->name().toStdString());
}

} // namespace
} // namespace tb::viewer
