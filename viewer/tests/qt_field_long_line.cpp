// A field of one line holding a long text, off screen: its line laid out in
// pieces shows, places the caret, answers clicks and keys, and scrolls to the
// caret exactly as the same field laid out by Qt as one line; a paint of the
// caret's few pixels draws the characters near the caret only, whatever the
// text's length.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "counting_device.h"
#include "items/field_widget.h"
#include "open_field_host.h"
#include "items/line_layout.h"
#include "offscreen_system.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_field_long_line"));

struct Host : test::OpenFieldHost {
    Host() { multiLine = false; }
};

// Words of one paragraph, `length` characters; `longWord` puts a word longer
// than a piece in its middle, and `blanks` runs of blanks between the words.
QString words(int length, bool longWord = false, bool blanks = false) {
    static const char *const kWords[] = {"lorem", "ipsum", "dolor",    "sit",        "amet",       "WAVE",
                                         "AVOW",  "fifty", "Tomorrow", "well-known", "up-to-date", "fi",
                                         "ffl",   "Ty",    "To",       "VA",         "yes."};
    QString t;
    for (unsigned i = 0; t.size() < length; ++i) {
        if (!t.isEmpty())
            t += blanks && i % 7 == 0 ? QStringLiteral("   ") : QStringLiteral(" ");
        t += QString::fromLatin1(kWords[(i * 7 + i / 3) % (sizeof kWords / sizeof *kWords)]);
        if (longWord && i == 40)
            t += QString(700, QLatin1Char('m'));
    }
    return t.left(length);
}

// `text` with every `every`th blank made a run of `run` tabs.
QString tabbed(QString text, int every, int run = 1) {
    for (qsizetype i = 0, blank = 0; i < text.size(); ++i)
        if (text[i] == QLatin1Char(' ') && ++blank % every == 0) {
            text.replace(i, 1, QString(run, QLatin1Char('\t')));
            i += run - 1;
        }
    return text;
}

// The justifications a field of one line takes: each line stands as in Qt's one line.
struct Justification {
    const char *name;
    Qt::Alignment alignment;
};
// Named in the tests' names by its name.
void PrintTo(const Justification &j, std::ostream *os) { *os << j.name; }
constexpr Justification kJustifications[] = {{"left", Qt::AlignLeft},
                                             {"centred", Qt::AlignHCenter},
                                             {"right", Qt::AlignRight},
                                             {"justified", Qt::AlignJustify}};

// A field of one line 300 x 24 with a border, as a page makes it, shown.
struct Line {
    Host host;
    FieldWidget widget{nullptr, &host, 1, false, false, std::nullopt};
    explicit Line(const QString &text, int32_t zoom = 100, bool qtsOwn = false,
                  Qt::Alignment alignment = Qt::AlignLeft, bool italic = false) {
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(13);
        font.setItalic(italic);
        widget.set_base_font(font);
        widget.apply_zoom(zoom);
        widget.set_border(true);
        widget.set_alignment(alignment);
        widget.set_text(text.toStdString());
        // The same field laid out by Qt as one line: what the pieces must match.
        if (qtsOwn)
            use_line_layout(*widget.document(), false);
        widget.resize(300 * zoom / 100, 24 * zoom / 100);
        widget.show();
        QApplication::processEvents();
    }
    QTextDocument *doc() { return widget.document(); }
    // Where the caret stands at a position, in the document.
    QRect caret_at(int position) {
        QTextCursor c(doc());
        c.setPosition(position);
        return widget.cursorRect(c).translated(widget.horizontalScrollBar()->value(),
                                               widget.verticalScrollBar()->value());
    }
    void place(int anchor, int position) {
        QTextCursor c(doc());
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        widget.setTextCursor(c);
        widget.ensureCursorVisible();
        QApplication::processEvents();
    }
    // What the field shows with the keyboard focus (its caret drawn).
    QImage picture() {
        widget.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&widget));
        // The focus given anew: the caret shows from its blink's start.
        widget.clearFocus();
        QApplication::processEvents();
        widget.setFocus();
        QApplication::processEvents();
        EXPECT_TRUE(widget.hasFocus());
        return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

struct Text {
    const char *name;
    QString text;
    bool pieces; // laid out in pieces (else it stays one line)
};

std::vector<Text> texts() {
    return {
        {"words", words(6000), true},
        {"a word longer than a piece", words(6000, true), true},
        {"runs of blanks", words(6000, false, true), true},
        {"blanks at the end", words(5000) + QStringLiteral("     "), true},
        {"two rows", words(5000) + QStringLiteral("\n") + words(4500), true},
        {"a short row after a long one", words(5000) + QStringLiteral("\nshort row"), true},
        {"a tab", words(3000) + QStringLiteral("\t") + words(3000), true},
        {"tabs in many pieces", tabbed(words(6000), 37), true},
        {"runs of tabs", tabbed(words(6000), 211, 3), true},
        // The text before a line's first tab is one piece, however long.
        {"a tab at the end", words(5000) + QStringLiteral("\t"), false},
        {"tabs and blanks", words(3000) + QStringLiteral("\t  ") + words(3000) + QStringLiteral(" \t") + words(500), true},
        {"a tab in a short row after a long one", words(5000) + QStringLiteral("\nshort\trow"), true},
        {"right-to-left words", words(3000) + QString::fromUtf8(" \u05e9\u05dc\u05d5\u05dd ") + words(3000), false},
        {"right-to-left words past the first plane", words(3000) + QString::fromUtf8(" \U00010900\U00010901 ") + words(3000),
         false},
    };
}

// The document's lines by piece: how many a block holds.
int most_lines(QTextDocument *doc) {
    int most = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        most = std::max(most, b.layout()->lineCount());
    return most;
}

// Each justification a test of its own: a few seconds each.
class LongLineJustified : public ::testing::TestWithParam<Justification> {};

INSTANTIATE_TEST_SUITE_P(Justifications, LongLineJustified, ::testing::ValuesIn(kJustifications),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(LongLineJustified, PiecesPlaceTheCaretAndAnswerClicksAsOneLine) {
    const Justification &j = GetParam();
    for (const Text &t : texts())
        for (const int32_t zoom : {100, 150}) {
            SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(zoom) + " %, " + j.name);
            Line pieces(t.text, zoom, false, j.alignment), one(t.text, zoom, true, j.alignment);
            ASSERT_TRUE(has_line_layout(*pieces.doc()));
            ASSERT_FALSE(has_line_layout(*one.doc()));
            EXPECT_EQ(most_lines(pieces.doc()) > 1, t.pieces);
            EXPECT_EQ(most_lines(one.doc()), 1);
            const int n = pieces.doc()->characterCount() - 1;
            std::vector<int> xs;
            int wrong = 0;
            for (int p = 0; p <= n; ++p) {
                const QRect a = pieces.caret_at(p), b = one.caret_at(p);
                if (a != b && ++wrong < 5)
                    ADD_FAILURE() << "caret at " << p << ": " << a.x() << "," << a.y() << " " << a.width() << "x"
                                  << a.height() << " against " << b.x() << "," << b.y() << " " << b.width() << "x"
                                  << b.height();
                xs.push_back(b.x());
            }
            // Clicks on and between the characters' edges, and past the ends, find
            // the same positions.
            QAbstractTextDocumentLayout *mine = pieces.doc()->documentLayout(), *qts = one.doc()->documentLayout();
            const qreal rowY = one.caret_at(0).center().y();
            wrong = 0;
            // Every position beside a piece's edge, and every 23rd.
            std::vector<bool> near(xs.size(), false);
            for (QTextBlock b = pieces.doc()->begin(); b.isValid(); b = b.next())
                for (int i = 0; i < b.layout()->lineCount(); ++i)
                    for (int d = -3; d <= 3; ++d)
                        if (const int p = b.position() + b.layout()->lineAt(i).textStart() + d; p >= 0 && p < n)
                            near[static_cast<std::size_t>(p)] = true;
            for (int p = 0; p + 1 < static_cast<int>(xs.size()); ++p)
                if (near[static_cast<std::size_t>(p)] || p % 23 == 0)
                    for (const qreal x : {xs[p] - 0.4, xs[p] + 0.0, xs[p] + 0.6, (xs[p] + xs[p + 1]) / 2.0 + 0.1})
                        for (const auto accuracy : {Qt::FuzzyHit, Qt::ExactHit})
                            if (mine->hitTest(QPointF(x, rowY), accuracy) != qts->hitTest(QPointF(x, rowY), accuracy) &&
                                ++wrong < 5)
                                ADD_FAILURE() << "click at " << x << " near " << p << ": "
                                              << mine->hitTest(QPointF(x, rowY), accuracy) << " against "
                                              << qts->hitTest(QPointF(x, rowY), accuracy) << " accuracy " << accuracy;
            for (const qreal x : {-20.0, 1e7})
                EXPECT_EQ(mine->hitTest(QPointF(x, rowY), Qt::FuzzyHit), qts->hitTest(QPointF(x, rowY), Qt::FuzzyHit));
            EXPECT_EQ(mine->documentSize().toSize(), qts->documentSize().toSize())
                << mine->documentSize().width() << " against " << qts->documentSize().width() << " caret at end "
                << one.caret_at(n).x();
        }
}

TEST_P(LongLineJustified, PiecesShowTheTextSelectionsAndCaretAsOneLine) {
    const Justification &j = GetParam();
    for (const Text &t : texts()) {
        SCOPED_TRACE(std::string(t.name) + ", " + j.name);
        Line pieces(t.text, 100, false, j.alignment), one(t.text, 100, true, j.alignment);
        ASSERT_TRUE(has_line_layout(*pieces.doc()));
        const int n = pieces.doc()->characterCount() - 1;
        const QTextLayout *layout = pieces.doc()->begin().layout();
        const int edge = layout->lineCount() > 1 ? layout->lineAt(1).textStart() : n / 2;
        struct Place {
            int anchor, position;
        };
        // The caret at the start, at a piece's edge and beside it, at the end;
        // selections within a piece, across an edge, over many pieces, and of
        // everything.
        const Place places[] = {{0, 0},
                                {edge, edge},
                                {edge + 1, edge + 1},
                                {n, n},
                                {edge - 3, edge - 1},
                                {edge - 5, edge + 5},
                                {n - 9, edge + 3},
                                {10, n - 10},
                                {0, n},
                                {n / 2, n / 2 + 1}};
        for (const Place &place : places) {
            SCOPED_TRACE(std::to_string(place.anchor) + " to " + std::to_string(place.position));
            pieces.place(place.anchor, place.position);
            one.place(place.anchor, place.position);
            ASSERT_EQ(pieces.widget.horizontalScrollBar()->value(), one.widget.horizontalScrollBar()->value());
            ASSERT_EQ(pieces.widget.horizontalScrollBar()->maximum(), one.widget.horizontalScrollBar()->maximum());
            EXPECT_EQ(pieces.picture(), one.picture());
        }
        // Zoomed, and zoomed back: laid out again at the new font, as Qt lays out its line.
        for (const int32_t zoom : {150, 100}) {
            SCOPED_TRACE("zoom " + std::to_string(zoom));
            for (Line *line : {&pieces, &one}) {
                line->widget.apply_zoom(zoom);
                line->place(edge - 5, edge + 5);
            }
            for (const int p : {0, edge - 1, edge, edge + 1, n})
                EXPECT_EQ(pieces.caret_at(p), one.caret_at(p));
            EXPECT_EQ(pieces.picture(), one.picture());
        }
    }
}

// A long text replaced by a short one typed into the field: its line, now one line of the
// same layout, shows and places the caret as Qt's.
TEST(LongLine, AShortTextTypedOverALongOneShowsAsQtsLine) {
    Line pieces(words(5000)), one(QString(), 100, true);
    pieces.place(0, 5000);
    pieces.widget.setFocus();
    QTest::keyClicks(&pieces.widget, QStringLiteral("short words typed"));
    one.widget.setFocus();
    QTest::keyClicks(&one.widget, QStringLiteral("short words typed"));
    ASSERT_TRUE(has_line_layout(*pieces.doc()));
    ASSERT_EQ(pieces.widget.toPlainText(), one.widget.toPlainText());
    for (int p = 0; p <= 17; ++p) EXPECT_EQ(pieces.caret_at(p), one.caret_at(p)) << p;
    for (const auto &[anchor, position] : {std::pair{17, 17}, {0, 5}, {3, 17}}) {
        pieces.place(anchor, position);
        one.place(anchor, position);
        EXPECT_EQ(pieces.picture(), one.picture()) << anchor << " to " << position;
    }
}

// Home, End, Up and Down with and without Shift, arrows, words and typing: the
// caret, the selection and the text after each key are those of the line laid
// out whole.
TEST(LongLine, KeysMoveSelectAndTypeAsInOneLine) {
    const QString text = words(5000) + QStringLiteral("\nsecond row ") + words(3000);
    Line pieces(text), one(text, 100, true);
    struct Key {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {
        {"End", Qt::Key_End, Qt::NoModifier},
        {"Home", Qt::Key_Home, Qt::NoModifier},
        {"Shift+End", Qt::Key_End, Qt::ShiftModifier},
        {"Right", Qt::Key_Right, Qt::NoModifier},
        {"Down", Qt::Key_Down, Qt::NoModifier},
        {"Up", Qt::Key_Up, Qt::NoModifier},
        {"Up again", Qt::Key_Up, Qt::NoModifier},
        {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier},
        {"Shift+Home", Qt::Key_Home, Qt::ShiftModifier},
        {"Shift+Down", Qt::Key_Down, Qt::ShiftModifier},
        {"Shift+Up", Qt::Key_Up, Qt::ShiftModifier},
        {"Left", Qt::Key_Left, Qt::NoModifier},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier},
        {"Up from the end", Qt::Key_Up, Qt::NoModifier},
        {"End of the first row", Qt::Key_End, Qt::NoModifier},
        {"Left", Qt::Key_Left, Qt::NoModifier},
        {"Shift+Home", Qt::Key_Home, Qt::ShiftModifier},
        {"Down", Qt::Key_Down, Qt::NoModifier},
        {"Down in the last row", Qt::Key_Down, Qt::NoModifier},
    };
    for (Line *line : {&pieces, &one})
        line->place(2600, 2600);
    for (const Key &key : keys) {
        SCOPED_TRACE(key.name);
        for (Line *line : {&pieces, &one}) {
            line->widget.setFocus();
            QTest::keyClick(&line->widget, static_cast<Qt::Key>(key.key), key.modifiers);
        }
        EXPECT_EQ(pieces.widget.textCursor().position(), one.widget.textCursor().position());
        EXPECT_EQ(pieces.widget.textCursor().anchor(), one.widget.textCursor().anchor());
        EXPECT_EQ(pieces.widget.horizontalScrollBar()->value(), one.widget.horizontalScrollBar()->value());
        // Keys at the caret land there, in order.
        for (Line *line : {&pieces, &one})
            QTest::keyClicks(&line->widget, QStringLiteral("xyz"));
        EXPECT_EQ(pieces.widget.toPlainText(), one.widget.toPlainText());
        EXPECT_EQ(pieces.widget.textCursor().position(), one.widget.textCursor().position());
    }
    // An input method's committed text lands at the caret, and its caret rectangle is the
    // caret's.
    EXPECT_TRUE(has_line_layout(*pieces.doc()));
    Line imePieces(text), imeOne(text, 100, true);
    for (Line *line : {&imePieces, &imeOne}) {
        line->place(4100, 4100);
        line->widget.setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("\u00fc\u00df"));
        QApplication::sendEvent(&line->widget, &commit);
    }
    EXPECT_EQ(imePieces.widget.toPlainText(), imeOne.widget.toPlainText());
    EXPECT_EQ(imePieces.widget.textCursor().position(), 4102);
    EXPECT_EQ(imePieces.widget.inputMethodQuery(Qt::ImCursorRectangle),
              imeOne.widget.inputMethodQuery(Qt::ImCursorRectangle));
    EXPECT_TRUE(has_line_layout(*imePieces.doc()));
}

// A long paste into an empty field of one line: the text is laid out in pieces,
// and the caret at its end shows in the box; a short text loaded afterwards has
// Qt's layout again.
TEST(LongLine, APasteLeavesTheCaretInViewAtTheEndOfALongLine) {
    for (const int length : {5000, 200000}) {
        SCOPED_TRACE(length);
        Line line{QString()};
        EXPECT_FALSE(has_line_layout(*line.doc()));
        line.widget.setFocus();
        const QString pasted = words(length);
        line.widget.paste_text(pasted);
        QApplication::processEvents();
        EXPECT_TRUE(has_line_layout(*line.doc()));
        EXPECT_EQ(line.widget.toPlainText(), pasted);
        EXPECT_EQ(line.widget.textCursor().position(), length);
        const QRect caret = line.widget.cursorRect();
        EXPECT_TRUE(line.widget.viewport()->rect().contains(caret))
            << caret.x() << " in " << line.widget.viewport()->width();
        QTest::keyClicks(&line.widget, QStringLiteral("abc"));
        EXPECT_TRUE(line.widget.toPlainText().endsWith(QStringLiteral("abc")));
        EXPECT_TRUE(line.widget.viewport()->rect().contains(line.widget.cursorRect()));
        line.widget.set_text("short again");
        EXPECT_FALSE(has_line_layout(*line.doc()));
    }
}

// A paint of the caret's rectangle (a blink) draws the characters of the pieces
// about the caret, not the whole line: the same few at 10,000 and 1,000,000
// characters.
TEST(LongLine, ABlinksPaintDrawsOnlyTheCharactersNearTheCaret) {
    std::vector<qsizetype> drawn;
    for (const int length : {10000, 1000000}) {
        SCOPED_TRACE(length);
        Line line(words(length));
        line.place(length, length);
        QAbstractTextDocumentLayout *layout = line.doc()->documentLayout();
        const QRect caret = line.caret_at(length);
        test::TextRecordingDevice device(400, 100, 96);
        QPainter painter(&device);
        QAbstractTextDocumentLayout::PaintContext context;
        context.cursorPosition = length;
        context.clip = QRectF(caret).adjusted(-4, 0, 4, 0);
        for (int blink = 0; blink < 2; ++blink)
            layout->draw(&painter, context);
        painter.end();
        qsizetype characters = 0;
        for (const auto &run : device.runs())
            characters += run.text.size();
        EXPECT_GT(characters, 0);
        drawn.push_back(characters);
    }
    EXPECT_LE(drawn[1], 2 * 4 * 256);
    EXPECT_LE(drawn[1], drawn[0] + 300);
}

// The line as Qt's one line shows it, position by position: the caret's place and size at
// every position, the document's size, and the pictures with the caret at a few places.
void expect_as_qts_line(Line &pieces, Line &one, const std::vector<int> &places) {
    const int n = pieces.doc()->characterCount() - 1;
    ASSERT_EQ(n, one.doc()->characterCount() - 1);
    int wrong = 0;
    for (int p = 0; p <= n; ++p) {
        const QRect a = pieces.caret_at(p), b = one.caret_at(p);
        if (a != b && ++wrong < 5)
            ADD_FAILURE() << "caret at " << p << ": " << a.x() << "," << a.y() << " " << a.width() << "x" << a.height()
                          << " against " << b.x() << "," << b.y() << " " << b.width() << "x" << b.height();
    }
    EXPECT_EQ(pieces.doc()->documentLayout()->documentSize().toSize(), one.doc()->documentLayout()->documentSize().toSize());
    for (const int at : places) {
        SCOPED_TRACE("caret at " + std::to_string(at));
        pieces.place(at, at);
        one.place(at, at);
        ASSERT_EQ(pieces.widget.horizontalScrollBar()->value(), one.widget.horizontalScrollBar()->value());
        EXPECT_EQ(pieces.picture(), one.picture());
    }
}

// A long line holding a character that the field's font lacks, drawn from a fallback font
// whose line is taller, stands as Qt's one line: on one baseline, as tall as the tallest
// of its characters, in each justification.
TEST_P(LongLineJustified, AGlyphOfATallerFallbackFontStandsAsInQtsLine) {
    const Justification &j = GetParam();
    const QString glyph = QString::fromUtf8("\u4e2d"); // not in the field's font: a fallback's
    QString text = words(6000);
    text.insert(3001, glyph);
    Line pieces(text, 100, false, j.alignment), one(text, 100, true, j.alignment);
    ASSERT_TRUE(has_line_layout(*pieces.doc()));
    // The fallback's line is taller than the font's own: what the case is about.
    Line plain(words(6000), 100, true, j.alignment);
    ASSERT_GT(one.caret_at(3001).height(), plain.caret_at(3001).height())
        << "no fallback font taller than the field's draws " << glyph.toStdString();
    expect_as_qts_line(pieces, one, {0, 3001, 3002, static_cast<int>(text.size())});
}

// A paint of a few pixels of a long italic line (a blink of the caret, a part of the field
// uncovered) draws what Qt's one line draws there: the glyphs of the pieces beside it that
// lean over the pieces' edges included. Each piece's edge, and a pixel either side of it.
TEST(LongLine, APartialPaintOfALongItalicLineIsQtsLine) {
    // A word longer than a piece is cut inside it, so that pieces end in a letter.
    QString text = words(3000) + QString(600, QLatin1Char('f')) + QStringLiteral(" ") +
                   QStringLiteral("WAVEfjord").repeated(80) + QStringLiteral(" ") + words(2000);
    Line pieces(text, 100, false, Qt::AlignLeft, true), one(text, 100, true, Qt::AlignLeft, true);
    ASSERT_TRUE(has_line_layout(*pieces.doc()));
    ASSERT_TRUE(pieces.doc()->defaultFont().italic());
    const QTextLayout *layout = pieces.doc()->begin().layout();
    ASSERT_GT(layout->lineCount(), 4);
    const QSize size = one.doc()->documentLayout()->documentSize().toSize();
    const int rowHeight = size.height();
    auto paint = [&](Line &line, const QRect &clip) {
        QImage image(clip.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.translate(-clip.topLeft());
        painter.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        context.palette.setColor(QPalette::Text, Qt::black);
        line.doc()->documentLayout()->draw(&painter, context);
        painter.end();
        return image;
    };
    int compared = 0, inked = 0;
    for (int i = 1; i < layout->lineCount(); ++i) {
        const QTextLine piece = layout->lineAt(i);
        const int edge = static_cast<int>(std::lround(piece.x()));
        for (const int from : {edge - 2, edge - 1, edge, edge + 1}) {
            for (const int width : {1, 2, 3}) {
                SCOPED_TRACE("piece " + std::to_string(i) + ", " + std::to_string(width) + " px from " +
                             std::to_string(from));
                const QRect clip(from, 0, width, rowHeight);
                const QImage mine = paint(pieces, clip), qts = paint(one, clip);
                EXPECT_EQ(mine, qts);
                ++compared;
                for (int y = 0; y < qts.height(); ++y)
                    for (int x = 0; x < qts.width(); ++x)
                        if (qGray(qts.pixel(x, y)) < 128) {
                            ++inked;
                            y = qts.height();
                            break;
                        }
            }
        }
    }
    EXPECT_GT(compared, 40);
    EXPECT_GT(inked, compared / 4) << "the paints met the glyphs";
}

// An input method's pre-edit string in a long line (as Qt's text control puts it into the
// block's layout while a person composes) lays the line out as Qt's one line with it: the
// carets, the size and the pictures, the string at the start, inside and at the end.
TEST(LongLine, AnInputMethodsPreeditInALongLineIsQtsLine) {
    const QString text = words(6000);
    for (const int at : {0, 2999, 6000}) {
        SCOPED_TRACE("pre-edit at " + std::to_string(at));
        Line pieces(text), one(text, 100, true);
        ASSERT_TRUE(has_line_layout(*pieces.doc()));
        for (Line *line : {&pieces, &one}) {
            QTextBlock block = line->doc()->begin();
            block.layout()->setPreeditArea(at, QStringLiteral("pre-edit"));
            line->doc()->markContentsDirty(block.position(), block.length());
            QApplication::processEvents();
        }
        ASSERT_FALSE(pieces.doc()->begin().layout()->preeditAreaText().isEmpty());
        expect_as_qts_line(pieces, one, {at});
    }
}

} // namespace
} // namespace tb::viewer
