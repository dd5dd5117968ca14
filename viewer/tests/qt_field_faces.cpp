// Fields shown by their faces, off screen: every page looks as the page of the fields'
// editors looks, pixel for pixel, and the user meets the editor wherever the face was — a
// click places the cursor where it would in the editor, the first key typed is not lost,
// Tab goes through the fields in the same order, what is typed reaches the form, and a
// compute's new value shows on a face. Each page is built twice, with faces and with every
// field's editor made with the page, and the two compared.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "offscreen_system.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_face.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/node_access.h"
#include "items/rich_field_cache.h"
#include "page/page_view.h"
#include "page/pane.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

namespace tb::viewer {
namespace {

class System : public test::OffscreenSystem {
  public:
    System() : OffscreenSystem("viewer_field_faces") {}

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

// A fixture's first page shown at a zoom, its fields with faces or with their editors
// made with the page (for as long as the page lives).
struct Shown {
    bool faces;
    int32_t zoom;
    VQSObject form;
    std::unique_ptr<PageViewWidget> view;
    Shown(const char *file, bool withFaces, int32_t atZoom = 100)
        : faces(withFaces), zoom(atZoom),
          form(ZFLReadForm((file[0] == '/' ? std::string(file) : std::string(TB_VIEWER_FORMS) + "/" + file).c_str(),
                           0x300000)) {
        FieldFace::set_enabled(faces);
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [this] { return zoom; };
        ctx.apiCallInProgress = [] { return true; }; // the test runs the change pass itself
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        if (form && view->build_page("")) {
            view->resize(560, 380);
            view->show();
            view->activateWindow();
            QApplication::processEvents();
        }
    }
    ~Shown() {
        if (view) view->release_form();
        view.reset();
        if (form) ZFLDestroy(form);
        FieldFace::set_enabled(true);
    }
    FieldItem *item(const char *name) const { return dynamic_cast<FieldItem *>(view->find_item_by_reference(name)); }
    std::string value(const char *name) const {
        return reference_literal(child_named(view->page_node(), name), "value").value_or("");
    }
    // The faces the page shows (painted by the pane: no widget of their own).
    int face_count() const {
        int n = 0;
        for (VisibleItem *item : view->form_pane()->faced_items())
            if (item->face()->shown()) ++n;
        return n;
    }
    QWidget *surface() const { return view->form_pane()->surface(); }
    QImage image() {
        QApplication::processEvents();
        return view->render_page();
    }
};

// Where two images differ, for the failure message: how many pixels, the first and the
// rectangle around them.
std::string first_difference(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) return "sizes differ";
    int count = 0;
    QRect around;
    std::string first = "none";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (count++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + QColor(a.pixel(x, y)).name().toStdString() +
                            " / " + QColor(b.pixel(x, y)).name().toStdString();
                around |= QRect(x, y, 1, 1);
            }
    return std::to_string(count) + " pixels differ, the first at " + first + ", within " +
           std::to_string(around.x()) + "," + std::to_string(around.y()) + " " + std::to_string(around.width()) + "x" +
           std::to_string(around.height());
}

// A face of the given font, text, border and size, its text not laid out yet.
struct FaceFont {
    const char *family;
    double points;
    bool bold;
};
std::unique_ptr<FieldFace> made_face(QWidget *parent, const FaceFont &f, const char *text, bool border, int width,
                                     int height) {
    QFont font(f.family);
    font.setPointSizeF(f.points);
    font.setBold(f.bold);
    auto face = std::make_unique<FieldFace>(parent);
    face->set_base_font(font);
    face->set_text(QString::fromUtf8(text));
    face->set_border(border);
    face->resize(width, height);
    return face;
}

// A face that says its line fits without laying the text out is right: the document's
// own layout fits it too, for fonts, sizes and heights around the edge, and for text
// some of which another font shows.
TEST(FieldFaces, TheQuickFitAgreesWithTheLayout) {
    QWidget parent;
    const FaceFont fonts[] = {{"Helvetica", 8, false}, {"Helvetica", 10, false}, {"Helvetica", 14, true},
                 {"Courier", 12, true},   {"Times", 9, false},      {"Times", 20, false}};
    int quick = 0;
    for (const FaceFont &f : fonts)
        for (const char *text : {"plain", "", "gjpqy ÅÉ", "日本語 mixed"})
            for (int height = 8; height <= 40; ++height)
                for (bool border : {false, true}) {
                    SCOPED_TRACE(std::string(f.family) + " " + std::to_string(f.points) + " [" + text + "] in " +
                                 std::to_string(height));
                    const auto fresh = made_face(&parent, f, text, border, 100, height);
                    const auto laidOut = made_face(&parent, f, text, border, 100, height);
                    laidOut->plain_text(); // makes and lays out its document
                    const bool exact = laidOut->fits();
                    if (fresh->fits()) {
                        ++quick;
                        EXPECT_TRUE(exact);
                    }
                }
    EXPECT_GT(quick, 100) << "the quick answer is given";
}

// The same for the width: a face that says its line is narrower than the room without
// laying the text out is right, for fonts, widths around the edge, trailing blanks, a tab
// and text some of which another font shows; and a face that lays it out says what the
// document says.
TEST(FieldFaces, TheQuickWidthAgreesWithTheLayout) {
    QWidget parent;
    const FaceFont fonts[] = {{"Helvetica", 8, false}, {"Helvetica", 14, true}, {"Courier", 12, true}, {"Times", 20, false}};
    int quick = 0;
    for (const FaceFont &f : fonts)
        for (const char *text : {"(555) 123-4567", "", "WWW iii   ", "a\tb", "日本語 mixed", "___-__-____"})
            for (int width = 10; width <= 220; width += 3)
                for (bool border : {false, true}) {
                    SCOPED_TRACE(std::string(f.family) + " " + std::to_string(f.points) + " [" + text + "] in " +
                                 std::to_string(width));
                    const auto fresh = made_face(&parent, f, text, border, width, 30);
                    const auto laidOut = made_face(&parent, f, text, border, width, 30);
                    laidOut->plain_text(); // makes and lays out its document
                    const bool exact = laidOut->fits_width();
                    if (fresh->fits_width()) {
                        ++quick;
                        EXPECT_TRUE(exact);
                    } else {
                        EXPECT_FALSE(exact);
                    }
                }
    EXPECT_GT(quick, 100) << "the quick answer is given";
}

// Faces are made for single lines of plain text shown as typed; a field that wraps,
// scrolls, masks, hides its text behind stars, holds rich text or has a line taller than
// its box has its editor at once, and so has the field the page gives the first focus.
TEST(FieldFaces, SingleLinesOfPlainTextShowFaces) {
    Shown page("field-faces.xfdl", true);
    ASSERT_TRUE(page.view->page_built());
    struct Expect {
        const char *name;
        bool face;
    } expected[] = {{"PLAIN", false},      {"LONG", true},      {"NOBORDER", true}, {"WIDEBORDER", true},
                    {"STYLED", true},     {"UNDERLINED", true}, {"CENTER", true},   {"RIGHT", true},
                    {"READONLY", true},   {"INACTIVE", true},  {"DOLLARS", true},  {"DATE", true},
                    {"BADNUMBER", true},  {"MANDATORY", true}, {"COMPUTED", true}, {"CHARACTERS", true},
                    {"LABELLED", true},   {"EMPTY", true},     {"HIDDEN", true},   {"SIZED", true},
                    {"MULTI", true},      {"SCROLLED", true},  {"SECRET", false},  {"PHONE", true},
                    {"RICH", false},      {"TIGHT", true},     {"TIGHTPHONE", true}, {"PATTERN", true},
                    {"LAST", true}};
    for (const Expect &e : expected) {
        FieldItem *item = page.item(e.name);
        ASSERT_NE(item, nullptr) << e.name;
        EXPECT_EQ(item->face() != nullptr, e.face) << e.name;
        EXPECT_EQ(item->editor() != nullptr, !e.face) << e.name;
        EXPECT_EQ(item->widget() == nullptr, e.face) << e.name << ": a face has no widget";
        EXPECT_TRUE(item->has_window()) << e.name << ": the page gives it the focus and keeps it in view";
    }
}

// Fields whose scroll bars show are faces; painting a face's bars makes no widget: the surface holds the editors and
// the pane's own widgets only, however many bars are painted.
TEST(FieldFaces, ScrollBarsArePaintedWithoutWidgets) {
    Shown page("field-faces-bars.xfdl", true);
    ASSERT_TRUE(page.view->page_built());
    struct Expect {
        const char *name;
        bool face;
    } expected[] = {{"BARRED", true},   {"WRAPPED", true},   {"NEEDED", true},  {"NEEDLESS", true},
                    {"BOTHBARS", true}, {"UNBARRED", true}, {"NEEDBOTH", true}};
    for (const Expect &e : expected) {
        FieldItem *item = page.item(e.name);
        ASSERT_NE(item, nullptr) << e.name;
        EXPECT_EQ(item->face() != nullptr, e.face) << e.name;
    }
    const qsizetype before = page.surface()->findChildren<QWidget *>().size();
    const QImage shown = page.image();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(page.surface()->findChildren<QWidget *>().size(), before) << "painting made a widget";
    for (QScrollBar *bar : page.surface()->findChildren<QScrollBar *>())
        EXPECT_NE(bar->parentWidget(), page.surface()) << "a bar of the surface's own, not of an editor";
}

// The page with faces is the page of editors, pixel for pixel, for every kind of field the
// build makes and at the tool bar's zooms, and again for the other fixture forms.
TEST(FieldFaces, APageOfFacesLooksAsThePageOfEditors) {
    struct Case {
        const char *form;
        int32_t zoom;
        int32_t rezoom = 0; // then zoomed to this on the page shown
    } cases[] = {{"field-faces.xfdl", 100, 50}, {"field-faces.xfdl", 50, 100}, {"field-faces.xfdl", 100, 75},
                 {"field-faces.xfdl", 100}, {"field-faces.xfdl", 150}, {"field-faces.xfdl", 50},
                 {"field-faces.xfdl", 200}, {"field-fill.xfdl", 100},  {"option-reads.xfdl", 100},
                 {"page-items.xfdl", 100},  {"format-checks.xfdl", 125}, {"fill-total.xfdl", 100},
                 {"field-faces-bars.xfdl", 100}, {"field-faces-bars.xfdl", 50}, {"field-faces-bars.xfdl", 150},
                 {"field-faces-bars.xfdl", 200}, {"field-faces-bars.xfdl", 100, 75}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.form) + " at " + std::to_string(c.zoom) + " then " + std::to_string(c.rezoom));
        auto rezoom = [&c](Shown &page) {
            if (c.rezoom == 0) return;
            page.zoom = c.rezoom;
            page.view->set_zoom(true, false);
            QApplication::processEvents();
        };
        QImage editors, faces;
        {
            Shown page(c.form, false, c.zoom);
            ASSERT_TRUE(page.view->page_built());
            EXPECT_EQ(page.face_count(), 0);
            rezoom(page);
            QApplication::processEvents();
            editors = page.image();
        }
        {
            Shown page(c.form, true, c.zoom);
            ASSERT_TRUE(page.view->page_built());
            const int shown = page.face_count();
            if (std::string(c.form) == "field-faces.xfdl" && c.zoom >= 100) {
                EXPECT_GT(shown, 10) << "the page shows faces";
            }
            rezoom(page);
            // What the page posted for itself (its first focus) has run.
            QApplication::processEvents();
            const int rezoomed = page.face_count();
            faces = page.image();
            EXPECT_EQ(page.face_count(), rezoomed) << "painting makes no editor";
        }
        ASSERT_FALSE(editors.isNull());
        EXPECT_TRUE(faces == editors) << first_difference(faces, editors);
        if (faces != editors && std::getenv("TB_FACES_DUMP")) {
            faces.save(QString("/tmp/faces-%1-%2.png").arg(c.zoom).arg(c.rezoom));
            editors.save(QString("/tmp/editors-%1-%2.png").arg(c.zoom).arg(c.rezoom));
        }
    }
}

// A field's vertical bar as needed shows only for a text taller than the room, on the face
// as in the editor: fields of several lines, wrapped and not, at every height from well
// below their text's to well above it, one pixel apart (so that one of them is exactly as
// tall as its text), look alike on the page of faces and on the page of editors.
TEST(FieldFaces, AnAsNeededBarShowsOnlyForATextTallerThanTheRoom) {
    const std::string file = "/tmp/tb_field_faces_needed_" + std::to_string(::getpid()) + ".xfdl";
    constexpr int kLow = 36, kHigh = 60, kWidth = 76;
    {
        std::ofstream out(file);
        out << "<?xml version=\"1.0\"?><XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">"
               "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"PAGE1\">"
               "<global sid=\"global\"/>";
        // What takes the page's first focus: no field, so no caret blinks in one picture.
        out << "<button sid=\"FIRST\"><itemlocation><ae><ae>absolute</ae><ae>820</ae><ae>0</ae></ae></itemlocation>"
               "<value>first</value></button>";
        int i = 0;
        for (const bool wraps : {false, true})
            for (int h = kLow; h <= kHigh; ++h, ++i) {
                out << "<field sid=\"F" << i << "\"><itemlocation><ae><ae>absolute</ae><ae>" << (i % 10) * 80
                    << "</ae><ae>" << (i / 10) * 66 << "</ae></ae><ae><ae>extent</ae><ae>" << kWidth << "</ae><ae>" << h
                    << "</ae></ae></itemlocation>";
                if (wraps) out << "<scrollhoriz>wordwrap</scrollhoriz><value>one two three four five</value>";
                else out << "<value>one\ntwo\nthree</value>";
                out << "</field>";
            }
        out << "</page></XFDL>";
    }
    const int n = 2 * (kHigh - kLow + 1);
    auto shown = [&](bool faces, int &exact) {
        Shown page(file.c_str(), faces);
        EXPECT_TRUE(page.view->page_built());
        page.view->resize(900, 440);
        QApplication::processEvents();
        exact = 0;
        if (!faces)
            for (int i = 0; i < n; ++i) {
                FieldItem *item = page.item(("F" + std::to_string(i)).c_str());
                FieldWidget *w = item ? item->editor() : nullptr;
                EXPECT_NE(w, nullptr) << i;
                if (!w) continue;
                EXPECT_TRUE(w->multi_line()) << i;
                const int text = w->document()->size().toSize().height(), room = w->viewport()->height();
                if (text == room) ++exact;
            }
        else
            EXPECT_EQ(page.face_count(), n) << "every field shows its face";
        return page.image();
    };
    int exact = 0, unused = 0;
    const QImage editors = shown(false, exact), faces = shown(true, unused);
    std::remove(file.c_str());
    EXPECT_GE(exact, 2) << "fields exactly as tall as their text, wrapped and not";
    ASSERT_FALSE(editors.isNull());
    EXPECT_TRUE(faces == editors) << first_difference(faces, editors);
    if (faces != editors && std::getenv("TB_FACES_DUMP")) {
        faces.save("/tmp/faces-needed.png");
        editors.save("/tmp/editors-needed.png");
    }
}

// An editor that the pane lets go (the person has since left more items than the pane keeps
// widgets for) gives way to its face only where the face shows what it shows: one left as
// it was made does, and so does one whose typed text the form took when the person left
// it (its face shows that text), but not one whose lines are scrolled down (the face shows
// them from the top): it stays scrolled. The person clicks into the field, types or goes to
// its text's end with Ctrl+End, clicks into another field and walks on with Tab through
// the page's other fields.
TEST(FieldFaces, AnEditorLeftLongAgoGivesWayToItsFaceUnlessScrolled) {
    // The page of fields with bars, and enough one-line fields after them that the pane lets
    // go of the first field's editor.
    const std::string file = "/tmp/tb_field_faces_left_" + std::to_string(::getpid()) + ".xfdl";
    {
        std::ifstream in(std::string(TB_VIEWER_FORMS) + "/field-faces-bars.xfdl");
        std::string form((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string fillers;
        for (int i = 0; i < 40; ++i)
            fillers += "<field sid=\"PAD" + std::to_string(i) + "\"><itemlocation><ae><ae>absolute</ae><ae>10</ae><ae>" +
                       std::to_string(220 + 28 * i) +
                       "</ae></ae><ae><ae>extent</ae><ae>100</ae><ae>24</ae></ae></itemlocation><value>pad</value></field>";
        const std::size_t end = form.rfind("</page>");
        ASSERT_NE(end, std::string::npos);
        form.insert(end, fillers);
        std::ofstream(file) << form;
    }
    enum class Done { nothing, typed, scrolled };
    struct Case {
        const char *field;
        Done done;
    } cases[] = {{"WRAPPED", Done::nothing}, {"BARRED", Done::nothing}, {"WRAPPED", Done::typed},
                 {"BARRED", Done::typed},    {"UNBARRED", Done::typed}, {"WRAPPED", Done::scrolled},
                 {"BOTHBARS", Done::scrolled}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.done == Done::typed ? " typed into" : c.done == Done::scrolled ? " scrolled" : ""));
        Shown page(file.c_str(), true);
        ASSERT_TRUE(page.view->page_built());
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
        FieldItem *item = page.item(c.field);
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->face(), nullptr);
        QTest::mouseClick(page.surface(), Qt::LeftButton, Qt::NoModifier, item->window_rect().topLeft() + QPoint(8, 8));
        QApplication::processEvents();
        FieldWidget *w = item->editor();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->hasFocus());
        if (c.done == Done::typed) QTest::keyClicks(w, "x");
        int scrolledTo = 0;
        if (c.done == Done::scrolled) {
            QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier);
            scrolledTo = w->verticalScrollBar()->value();
            ASSERT_GT(scrolledTo, 0);
        }
        const std::string typed = w->plain_text().toStdString();
        // Left with a click into the next field (a Tab would take the caret back to the
        // text's start), then on through more fields than the pane keeps widgets for.
        FieldItem *next = page.item("PAD0");
        ASSERT_NE(next, nullptr);
        QTest::mouseClick(page.surface(), Qt::LeftButton, Qt::NoModifier, next->window_rect().topLeft() + QPoint(8, 8));
        QApplication::processEvents();
        ASSERT_NE(next->editor(), nullptr);
        ASSERT_TRUE(next->editor()->hasFocus());
        for (int i = 0; i < 36; ++i) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, Qt::Key_Tab);
            QApplication::processEvents();
        }
        QApplication::processEvents();
        QApplication::processEvents(); // the editors given back
        ASSERT_NE(page.view->form_pane()->current_item(), item);
        if (c.done == Done::scrolled) {
            ASSERT_EQ(item->editor(), w) << "the editor is kept";
            EXPECT_EQ(item->face(), nullptr);
            EXPECT_EQ(w->verticalScrollBar()->value(), scrolledTo) << "and stays scrolled";
            continue;
        }
        EXPECT_EQ(item->editor(), nullptr) << "the editor gives way to its face";
        ASSERT_NE(item->face(), nullptr);
        if (c.done == Done::typed) {
            EXPECT_EQ(page.value(c.field), typed) << "the form took what was typed";
            EXPECT_EQ(item->face()->plain_text().toStdString(), typed) << "and the face shows it";
        }
    }
    std::remove(file.c_str());
}

// Scrolled step by step, the pane shows the faces where it shows the editors, each step
// repainting only what it uncovers: what the window shows at every offset (its backing
// store, the window's own repaint path) is the page of editors', for a page taller than
// several of the bands the pane finds what to paint through.
TEST(FieldFaces, AScrolledPageOfFacesLooksAsTheScrolledPageOfEditors) {
    auto scrolled = [](bool faces) {
        std::vector<QImage> seen;
        Shown page("field-faces.xfdl", faces, 200);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.view.get()));
        Pane &pane = *page.view->form_pane();
        QScrollBar *bar = pane.verticalScrollBar();
        EXPECT_GE(bar->maximum(), 10) << "the page is taller than its pane";
        QApplication::processEvents();
        for (int at = 0; at <= bar->maximum(); at += std::max(1, bar->maximum() / 9)) {
            bar->setValue(at);
            QApplication::processEvents();
            const QPoint corner = pane.viewport()->mapTo(page.view->window(), QPoint(0, 0));
            const QImage window = page.view->window()->windowHandle()->screen()->grabWindow(page.view->window()->winId()).toImage();
            seen.push_back(window.copy(QRect(corner, pane.viewport()->size())));
        }
        if (faces) {
            EXPECT_GT(page.face_count(), 10) << "the page shows faces";
        }
        return seen;
    };
    const std::vector<QImage> editors = scrolled(false), faces = scrolled(true);
    ASSERT_GE(editors.size(), 5u);
    ASSERT_EQ(faces.size(), editors.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        ASSERT_FALSE(editors[i].isNull());
        EXPECT_TRUE(faces[i] == editors[i]) << "step " << i << ": " << first_difference(faces[i], editors[i]);
    }
}

// A click into a face gives the field's editor the focus and the cursor where a click at
// the same place in the editor puts it; the keys typed then go in there and reach the form.
TEST(FieldFaces, AClickPlacesTheCursorAsInTheEditor) {
    struct Case {
        const char *field;
        QPoint at; // in the field's widget
        const char *typed;
        int position; // where the editor puts the cursor (-1: past the last character)
    } cases[] = {{"WIDEBORDER", QPoint(4, 12), "X", 0},   {"WIDEBORDER", QPoint(38, 12), "X", 6},
                 {"RIGHT", QPoint(157, 12), "yz", -1},     {"LONG", QPoint(60, 12), "Q", 9},
                 {"RIGHT", QPoint(100, 12), "w", 1},       {"CENTER", QPoint(80, 8), "1", 3},        {"EMPTY", QPoint(50, 12), "new", 0},
                 {"NOBORDER", QPoint(30, 5), "-", 5},      {"READONLY", QPoint(20, 12), "no", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " at " + std::to_string(c.at.x()));
        struct Result {
            int position = -1;
            QString text;
            std::string value;
            bool focused = false;
        };
        auto click_and_type = [&](bool faces) {
            Result r;
            Shown page("field-faces.xfdl", faces);
            FieldItem *item = page.item(c.field);
            if (!item || !item->has_window()) return r;
            EXPECT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
            if (faces) {
                // The click lands on the pane's surface, where the face is painted.
                EXPECT_NE(item->face(), nullptr);
                EXPECT_EQ(item->widget(), nullptr);
                QTest::mouseClick(page.surface(), Qt::LeftButton, Qt::NoModifier, item->window_rect().topLeft() + c.at);
            } else {
                FieldWidget *e = item->editor();
                QTest::mouseClick(e->viewport(), Qt::LeftButton, Qt::NoModifier, e->viewport()->mapFrom(e, c.at));
            }
            FieldWidget *editor = item->editor();
            if (!editor) return r;
            r.focused = editor->hasFocus();
            r.position = editor->textCursor().position();
            QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(c.typed));
            r.text = editor->plain_text();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QApplication::processEvents();
            r.value = page.value(c.field);
            return r;
        };
        const Result editors = click_and_type(false), faces = click_and_type(true);
        ASSERT_GE(editors.position, 0);
        const int end = static_cast<int>(QString::fromStdString(Shown("field-faces.xfdl", false).value(c.field)).size());
        EXPECT_EQ(editors.position, c.position < 0 ? end : c.position) << "the case clicks where it means to";
        EXPECT_TRUE(editors.focused);
        EXPECT_TRUE(faces.focused) << "the editor has the focus";
        EXPECT_EQ(faces.position, editors.position) << "the cursor is placed alike";
        EXPECT_EQ(faces.text.toStdString(), editors.text.toStdString());
        EXPECT_EQ(faces.value, editors.value) << "the form takes the same value";
    }
}

// The first keys reach the editor however the face got them: through the focus the page
// gives it (Tab, a program's focus request), or through the pane taking the focus with the
// field as its current item (a click on the pane, the window activated).
TEST(FieldFaces, TheFirstKeyTypedIsNotLost) {
    struct Case {
        const char *field;
        bool toTheFace; // the focus given to the pane with the field current, not to the field
        const char *typed;
    } cases[] = {{"LONG", false, "abc"}, {"LONG", true, "abc"},  {"EMPTY", false, "1"},
                 {"EMPTY", true, "1"},    {"DOLLARS", false, "7"}, {"READONLY", true, "x"},
                 {"INACTIVE", true, "x"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.toTheFace ? " to the face" : " to the focus"));
        auto type = [&](bool faces) {
            Shown page("field-faces.xfdl", faces);
            FieldItem *item = page.item(c.field);
            if (!item || !item->has_window()) return std::make_pair(std::string("no field"), std::string());
            EXPECT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
            if (c.toTheFace) {
                page.view->form_pane()->set_current_item(item);
                page.view->form_pane()->setFocus(Qt::OtherFocusReason);
            } else {
                item->focus_widget()->setFocus(Qt::TabFocusReason);
            }
            QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(c.typed));
            FieldWidget *editor = item->editor();
            const std::string text = editor ? editor->plain_text().toStdString() : "no editor";
            if (editor) QTest::keyClick(editor, Qt::Key_Tab);
            QApplication::processEvents();
            return std::make_pair(text, page.value(c.field));
        };
        const auto editors = type(false), faces = type(true);
        EXPECT_EQ(faces.first, editors.first) << "the editor shows what was typed";
        EXPECT_EQ(faces.second, editors.second) << "the form holds the same value";
    }
}

// The names of the fields' items in the order of Qt's focus chain from the view.
std::vector<std::string> focus_chain(const Shown &page, const std::vector<const char *> &names) {
    std::vector<std::string> order;
    QWidget *w = page.view.get();
    for (int guard = 0; guard < 10000; ++guard) {
        w = w->nextInFocusChain();
        if (w == page.view.get()) break;
        for (const char *n : names)
            if (FieldItem *item = page.item(n); item && item->widget() == w) order.push_back(n);
    }
    return order;
}

// Tab goes from field to field in the same order, and Shift+Tab back, each face handing over
// to its editor (the pane's focus step), and every editor made for a face takes the place
// in Qt's focus chain that the page's own editor had.
TEST(FieldFaces, TabGoesThroughTheFieldsInTheSameOrder) {
    const std::vector<const char *> names{"PLAIN",     "LONG",     "NOBORDER",  "WIDEBORDER", "STYLED",  "UNDERLINED",
                                          "CENTER",    "RIGHT",    "READONLY",  "INACTIVE",   "DOLLARS", "DATE",
                                          "BADNUMBER", "MANDATORY", "COMPUTED", "CHARACTERS", "LABELLED", "EMPTY",
                                          "SIZED",     "MULTI",    "SCROLLED",  "SECRET",     "PHONE",   "RICH",
                                          "TIGHT",     "LAST"};
    struct Walk {
        std::vector<std::string> visited, back, chain, chainBefore, faced, edited;
    };
    auto walk = [&](bool faces) {
        Walk r;
        Shown page("field-faces.xfdl", faces);
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
        r.chainBefore = focus_chain(page, names);
        for (const char *n : names)
            if (FieldItem *item = page.item(n); item && item->face()) r.faced.push_back(n);
        FieldItem *first = page.item("PLAIN");
        if (!first) return r;
        first->focus_widget()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        auto step = [&](std::vector<std::string> &seen, bool back) {
            for (int i = 0; i < 40; ++i) {
                VisibleItem *now = page.view->focus_item();
                seen.push_back(now ? now->name() : "none");
                QWidget *focus = QApplication::focusWidget();
                if (!focus) break;
                QTest::keyClick(focus, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
                QApplication::processEvents();
            }
        };
        step(r.visited, false);
        r.chain = focus_chain(page, names);
        for (const char *n : names)
            if (FieldItem *item = page.item(n); item && item->editor()) r.edited.push_back(n);
        step(r.back, true);
        return r;
    };
    const Walk editors = walk(false), faces = walk(true);
    ASSERT_GT(editors.visited.size(), 10u);
    EXPECT_EQ(faces.visited, editors.visited);
    EXPECT_EQ(faces.back, editors.back) << "Shift+Tab goes back alike";
    EXPECT_GT(faces.faced.size(), 10u) << "the walk starts among faces";
    std::vector<std::string> unfaced;
    for (const std::string &n : editors.chainBefore)
        if (std::find(faces.faced.begin(), faces.faced.end(), n) == faces.faced.end()) unfaced.push_back(n);
    EXPECT_EQ(faces.chainBefore, unfaced) << "a face is in no focus chain; the editors made with the page are in order";
    std::vector<std::string> made;
    for (const std::string &n : editors.chain)
        if (std::find(faces.edited.begin(), faces.edited.end(), n) != faces.edited.end()) made.push_back(n);
    EXPECT_EQ(faces.chain, made) << "the editors made took the page's editors' places";
    EXPECT_EQ(editors.chain.size(), names.size()) << "every shown field is in the chain";
    for (const char *n : names) {
        if (std::find(faces.visited.begin(), faces.visited.end(), n) == faces.visited.end()) continue;
        EXPECT_NE(std::find(faces.chain.begin(), faces.chain.end(), n), faces.chain.end())
            << n << ": every field Tab reached has its editor in the chain";
    }
}

// The fields a person walks through leave no editor each: an editor the focus left some
// fields ago gives way to its face again, which shows what the editor showed (the value
// typed), and every value typed reaches the form as from the editors made with the page.
TEST(FieldFaces, TheFieldsWalkedThroughLeaveNoEditorEach) {
    // Fields of one line, and fields of several lines (wrapped, with a vertical bar always,
    // never, or as needed beside a bar below).
    for (const bool lines : {false, true}) {
    SCOPED_TRACE(lines ? "several lines" : "one line");
    const std::string file = "/tmp/tb_field_faces_walk_" + std::to_string(::getpid()) + ".xfdl";
    constexpr int n = 90;
    {
        std::ofstream out(file);
        out << "<?xml version=\"1.0\"?><XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">"
               "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"PAGE1\">"
               "<global sid=\"global\"/>";
        for (int i = 0; i < n; ++i) {
            const int x = (i % 3) * 160, y = (i / 3) * 30;
            static const char *const kLines[3] = {
                "<scrollvert>always</scrollvert><scrollhoriz>wordwrap</scrollhoriz>",
                "<scrollvert>never</scrollvert><justify>right</justify>",
                "<scrollhoriz>always</scrollhoriz><justify>center</justify>"};
            out << "<field sid=\"F" << i << "\"><itemlocation><ae><ae>absolute</ae><ae>" << x << "</ae><ae>"
                << (lines ? y * 2 : y) << "</ae></ae><ae><ae>extent</ae><ae>150</ae><ae>"
                << (lines ? 56 : i % 3 == 1 ? 18 : 24) << "</ae></ae></itemlocation>";
            if (lines) out << kLines[i % 3];
            else if (i % 3 == 1) out << "<fontinfo><ae>Helvetica</ae><ae>14</ae></fontinfo>";
            out << "<value>value " << i << "</value></field>";
        }
        out << "</page></XFDL>";
    }
    struct Result {
        std::vector<std::string> values;
        qsizetype editors = 0;
        QImage image;
    };
    auto walk = [&](bool faces) {
        Result r;
        FieldFace::set_enabled(faces);
        PageContext ctx;
        VQSObject form = ZFLReadForm(file.c_str(), 0x300000);
        EXPECT_NE(form, nullptr);
        if (!form) return r;
        ctx.form = [form] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.apiCallInProgress = [] { return true; };
        {
            PageViewWidget view(nullptr, ctx);
            EXPECT_TRUE(view.build_page(""));
            view.resize(560, 380);
            view.show();
            view.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
            auto *first = dynamic_cast<VisibleItem *>(view.find_item_by_reference("F0"));
            if (first && first->focus_widget()) first->focus_widget()->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            for (int i = 0; i < n; ++i) {
                QWidget *focus = QApplication::focusWidget();
                if (!focus) break;
                QTest::keyClick(focus, Qt::Key_End);
                QTest::keyClicks(focus, "x");
                QTest::keyClick(focus, Qt::Key_Tab);
                QApplication::processEvents();
            }
            QApplication::processEvents();
            QApplication::processEvents(); // the editors given back
            r.editors = view.findChildren<FieldWidget *>().size();
            for (int i = 0; i < n; ++i)
                r.values.push_back(
                    reference_literal(child_named(view.page_node(), ("F" + std::to_string(i)).c_str()), "value")
                        .value_or(""));
            view.form_pane()->scroll_to(0, 0);
            QApplication::processEvents();
            r.image = view.render_page();
            view.release_form();
        }
        ZFLDestroy(form);
        FieldFace::set_enabled(true);
        return r;
    };
    const Result editors = walk(false), faces = walk(true);
    std::remove(file.c_str());
    ASSERT_EQ(editors.values.size(), static_cast<size_t>(n));
    EXPECT_EQ(editors.values[0], "value 0x");
    EXPECT_EQ(editors.values[n - 1], "value " + std::to_string(n - 1) + "x");
    EXPECT_EQ(faces.values, editors.values) << "every value typed reached the form";
    EXPECT_EQ(editors.editors, n);
    EXPECT_LE(faces.editors, 34) << "the fields left some fields ago show their faces again";
    EXPECT_TRUE(faces.image == editors.image) << first_difference(faces.image, editors.image);
    }
}

// A compute that changes a value shows on the face of the field it goes to, as it shows in
// that field's editor; the face stays a face.
TEST(FieldFaces, AComputedValueShowsOnTheFace) {
    auto fill = [](bool faces) {
        Shown page("fill-total.xfdl", faces);
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
        // A, Tab to B, and Shift+Tab back: the total is never given the focus.
        FieldItem *a = page.item("A");
        if (!a || !a->has_window()) return std::make_pair(std::string("no field"), QImage());
        a->focus_widget()->setFocus(Qt::TabFocusReason);
        for (auto [text, key] : {std::pair{"12", Qt::Key_Tab}, std::pair{"30", Qt::Key_Backtab}}) {
            QTest::keyClicks(QApplication::focusWidget(), text);
            QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QApplication::processEvents();
        }
        page.view->apply_form_changes(nullptr, 0, nullptr);
        QApplication::processEvents();
        FieldItem *total = page.item("TOTAL");
        if (faces) {
            EXPECT_NE(total->face(), nullptr) << "the total was never edited";
            if (FieldFace *face = total->face()) {
                EXPECT_EQ(face->text(), QString("42"));
            }
        }
        return std::make_pair(page.value("TOTAL"), page.image());
    };
    const auto editors = fill(false), faces = fill(true);
    EXPECT_EQ(editors.first, "42");
    EXPECT_EQ(faces.first, "42");
    EXPECT_TRUE(faces.second == editors.second) << first_difference(faces.second, editors.second);
}

// A field shows its value's format result in its background, face or editor alike: the
// error colour for a value that fails, white for one that passes, as the page is built
// after the read and after values written through the form library change the results.
TEST(FieldFaces, TheFormatResultsShowAsTheyChange) {
    for (bool faces : {true, false}) {
        SCOPED_TRACE(faces ? "faces" : "editors");
        Shown page("format-checks.xfdl", faces);
        ASSERT_TRUE(page.view && page.view->page_built());
        const uint32_t e = page.view->error_colour();
        const QColor error(e & 0xFF, (e >> 8) & 0xFF, (e >> 16) & 0xFF), white(Qt::white);
        auto base = [&](const char *name) {
            FieldItem *item = page.item(name);
            if (item && item->widget()) return item->widget()->palette().color(QPalette::Base);
            return item && item->face() ? item->face()->palette().color(QPalette::Base) : QColor();
        };
        EXPECT_EQ(base("GOOD"), white);
        EXPECT_EQ(base("BAD"), error);
        if (faces) { // the first field has the page's focus and so its editor; the other a face
            EXPECT_NE(page.item("BAD")->face(), nullptr);
        }
        // Each value written turns its field's result round.
        const struct {
            const char *field, *value;
        } writes[] = {{"GOOD", "twelve"}, {"BAD", "12"}};
        for (const auto &w : writes)
            ASSERT_EQ(ZFLSetLiteralByRef(child_named(page.view->page_node(), w.field), "value", 0, w.value), 0);
        page.view->apply_form_changes(nullptr, 0, nullptr);
        QApplication::processEvents();
        EXPECT_EQ(base("GOOD"), error);
        EXPECT_EQ(base("BAD"), white);
    }
}

// The mouse moved over a field, as the window system moves it, finds the same item under
// it over a face as over an editor, and the form's mouseover options follow alike.
TEST(FieldFaces, TheMouseOverAFaceIsTheMouseOverItsEditor) {
    auto hover = [](bool faces) {
        std::vector<std::string> seen;
        Shown page("field-faces.xfdl", faces);
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
        QWindow *window = page.view->windowHandle();
        if (!window) return seen;
        // First over the page away from any item: the moves reach the page.
        QTest::mouseMove(window, page.view->form_pane()->surface()->mapTo(page.view->window(), QPoint(530, 360)));
        QApplication::processEvents();
        seen.push_back("page's mouseover " +
                       reference_literal(child_named(page.view->page_node(), "global"), "mouseover").value_or(""));
        for (const char *name : {"LONG", "STYLED", "EMPTY", "MULTI", "LAST"}) {
            FieldItem *item = page.item(name);
            if (!item || !item->has_window()) continue;
            const QRect r = item->window_rect();
            const QPoint at = page.surface()->mapTo(page.view->window(), r.topLeft() + QPoint(r.width() / 2, r.height() / 2));
            QTest::mouseMove(window, at);
            QApplication::processEvents();
            VisibleItem *over = page.view->mouse_over_item();
            seen.push_back(std::string(name) + " over " + (over ? over->name() : "none") + ", mouseover " +
                           reference_literal(child_named(page.view->page_node(), name), "mouseover").value_or(""));
        }
        return seen;
    };
    const std::vector<std::string> editors = hover(false), faces = hover(true);
    ASSERT_EQ(editors.size(), 6u);
    EXPECT_EQ(editors[0], "page's mouseover on");
    EXPECT_EQ(editors[1], "LONG over LONG, mouseover on") << "the field under the mouse is the mouse's item";
    EXPECT_EQ(faces, editors);
}

// A screen reader exploring the page without moving the focus meets each face as it met
// the field's editor: among the children of the pane's surface, an editable text named by
// the field's label, with the field's value, read-only, disabled and focusable as the editor is, at the field's place;
// and every shown field is such a child, though only the edited one has a widget.
TEST(FieldFaces, AScreenReaderReadsAFaceAsItsEditor) {
    auto described = [](bool faces) {
        std::vector<std::string> seen;
        Shown page("field-faces.xfdl", faces);
        QAccessibleInterface *surface = QAccessible::queryAccessibleInterface(page.surface());
        if (!surface) return std::vector<std::string>{"the surface is not accessible"};
        // The surface's children as a screen reader walks them.
        std::vector<QAccessibleInterface *> children;
        for (int i = 0; i < surface->childCount(); ++i)
            if (QAccessibleInterface *c = surface->child(i)) {
                EXPECT_EQ(surface->indexOfChild(c), i);
                EXPECT_EQ(c->parent(), surface);
                children.push_back(c);
            }
        int texts = 0;
        for (QAccessibleInterface *c : children)
            if (c->role() == QAccessible::EditableText && !c->state().invisible) ++texts;
        seen.push_back("shown editable texts " + std::to_string(texts));
        for (const char *name : {"LONG", "NOBORDER", "STYLED", "CENTER", "READONLY", "INACTIVE", "DOLLARS",
                                 "BADNUMBER", "COMPUTED", "CHARACTERS", "LABELLED", "EMPTY", "LAST"}) {
            FieldItem *item = page.item(name);
            if (!item || !item->has_window()) {
                seen.push_back(std::string(name) + " missing");
                continue;
            }
            EXPECT_EQ(item->face() != nullptr, faces) << name;
            const QRect r = item->window_rect();
            const QRect place(page.surface()->mapToGlobal(r.topLeft()), r.size());
            QAccessibleInterface *a = nullptr;
            for (QAccessibleInterface *c : children)
                if (c->rect() == place) a = c;
            if (!a) {
                seen.push_back(std::string(name) + " not among the surface's children");
                continue;
            }
            EXPECT_EQ(a->object() == nullptr, faces) << name << ": a face has no widget behind it";
            EXPECT_EQ(surface->childAt(place.center().x(), place.center().y()), a) << name;
            const QAccessible::State st = a->state();
            seen.push_back(std::string(name) + " role " + std::to_string(int(a->role())) + " value \"" +
                           a->text(QAccessible::Value).toStdString() + "\" name \"" +
                           a->text(QAccessible::Name).toStdString() + "\" readOnly " +
                           std::to_string(st.readOnly) + " editable " + std::to_string(st.editable) +
                           " disabled " + std::to_string(st.disabled) + " focusable " + std::to_string(st.focusable));
        }
        return seen;
    };
    const std::vector<std::string> editors = described(false), faces = described(true);
    ASSERT_EQ(editors.size(), 14u);
    EXPECT_NE(editors[0], "shown editable texts 0");
    EXPECT_NE(editors[1].find("role " + std::to_string(int(QAccessible::EditableText))), std::string::npos) << editors[1];
    EXPECT_NE(editors[5].find("readOnly 1"), std::string::npos) << editors[5];
    EXPECT_NE(editors[11].find("name \"A label\""), std::string::npos) << editors[11] << ": named by its label";
    EXPECT_EQ(faces, editors);
}

// Code that asks a field for its editor gets it, in the face's place, showing the value;
// the face is gone from sight and from the focus.
TEST(FieldFaces, AskingForTheEditorMakesItInTheFacesPlace) {
    // A line that fits, one taller than its box, which the face and the editor show from its
    // top, and a line typed through an edit mask, whose editor is masked.
    for (const char *name : {"TIGHT", "PHONE", "TIGHTPHONE", "PATTERN", "STYLED"}) {
        SCOPED_TRACE(name);
        Shown page("field-faces.xfdl", true);
        FieldItem *item = page.item(name);
        ASSERT_NE(item, nullptr);
        FieldFace *face = item->face();
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->fits(), std::string(name).rfind("TIGHT", 0) != 0);
        const QImage before = page.image();
        FieldWidget *editor = item->field_widget();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->verticalScrollBar()->value(), 0);
        EXPECT_EQ(editor->mask() != nullptr, std::string(name).find("PHONE") != std::string::npos)
            << "a masked field's editor is masked";
        EXPECT_TRUE(page.image() == before) << first_difference(page.image(), before);
    }
    Shown page("field-faces.xfdl", true);
    FieldItem *item = page.item("STYLED");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->face(), nullptr);
    const QRect place = item->window_rect();
    const QFont font = item->face()->document_font();
    const size_t faced = page.view->form_pane()->faced_items().size();
    const QImage before = page.image();
    FieldWidget *editor = item->field_widget();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(item->widget(), editor);
    EXPECT_EQ(editor->geometry(), place);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->plain_text(), QString("Styled"));
    EXPECT_EQ(editor->font(), font);
    EXPECT_EQ(editor->document()->defaultFont(), font);
    EXPECT_FALSE(editor->has_typed_input());
    EXPECT_EQ(item->face(), nullptr) << "the face is gone";
    EXPECT_EQ(page.view->form_pane()->faced_items().size(), faced - 1);
    EXPECT_EQ(item->field_widget(), editor) << "made once";
    EXPECT_NE(QApplication::focusWidget(), editor) << "the face had no focus to give";
    EXPECT_TRUE(page.image() == before) << "the editor looks as the face did";

    // The focus the pane passes on to its current item, shown by its face, goes to the
    // item's new editor.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
    FieldItem *other = page.item("LONG");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->face(), nullptr);
    page.view->form_pane()->set_current_item(other);
    page.view->form_pane()->setFocus(Qt::OtherFocusReason);
    ASSERT_NE(other->editor(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), other->editor());
}

// The widgets a page of N fields makes: none a field — every field, whatever its line (one
// that fits, one taller than its box, one typed through an edit mask), shows a face the pane
// paints — and an editor only for the field that takes the focus; so a page's cost follows
// the fields a person edits, not the fields it holds.
TEST(FieldFaces, APageOfNFieldsMakesNoEditorButTheFocusedOne) {
    const std::string file = "/tmp/tb_field_faces_many_" + std::to_string(::getpid()) + ".xfdl";
    const char *path = file.c_str();
    for (int n : {30, 300}) {
        SCOPED_TRACE(n);
        {
            std::ofstream out(path);
            out << "<?xml version=\"1.0\"?><XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">"
                   "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"PAGE1\">"
                   "<global sid=\"global\"/>";
            for (int i = 0; i < n; ++i) {
                const int x = (i % 3) * 160, y = (i / 3) * 30;
                out << "<field sid=\"F" << i << "\"><itemlocation><ae><ae>absolute</ae><ae>" << x << "</ae><ae>" << y
                    << "</ae></ae><ae><ae>extent</ae><ae>150</ae><ae>" << (i % 3 == 1 ? 18 : 24)
                    << "</ae></ae></itemlocation>";
                if (i % 3 == 1) out << "<fontinfo><ae>Helvetica</ae><ae>14</ae></fontinfo>";
                if (i % 3 == 2) out << "<format><datatype>string</datatype><template>###-####</template></format>";
                out << "<value>" << (i % 3 == 2 ? "5550199" : "value " + std::to_string(i)) << "</value></field>";
            }
            out << "</page></XFDL>";
        }
        FieldFace::set_enabled(true);
        PageContext ctx;
        VQSObject form = ZFLReadForm(path, 0x300000);
        ASSERT_NE(form, nullptr);
        ctx.form = [form] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.apiCallInProgress = [] { return true; };
        {
            PageViewWidget view(nullptr, ctx);
            ASSERT_TRUE(view.build_page(""));
            view.resize(560, 380);
            view.show();
            QApplication::processEvents();
            EXPECT_LE(view.findChildren<FieldWidget *>().size(), 1) << "only the focused field has its editor";
            EXPECT_GE(static_cast<int>(view.form_pane()->faced_items().size()), n - 1);
            // The view's own widgets (panes, bars, the focus indicator) and the one editor's.
            static qsizetype widgetsAt30 = 0;
            const qsizetype widgets = view.findChildren<QWidget *>().size();
            if (n == 30) widgetsAt30 = widgets;
            else EXPECT_EQ(widgets, widgetsAt30) << "ten times the fields, no widget more";
            EXPECT_LT(widgets, 30) << "no widget a field";
            view.release_form();
        }
        ZFLDestroy(form);
    }
    std::remove(path);
}

} // namespace
} // namespace tb::viewer
