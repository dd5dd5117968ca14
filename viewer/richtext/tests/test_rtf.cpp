// The RTF reader and writer: one row per control word, round trips, the text of the
// writer's RTF as unrtf reads it, the rescaling for the screen, code-page characters as
// Python encodes them, and hostile input.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/ui/pooled_threads.h"
#include "viewer/richtext/rtf.h"

namespace tb::richtext {
namespace {

// Feeds RTF strings to the reader, writer and rescaler and compares the texts, formats and status
// values that come back. App is a global environment, so Qt's application exists before the first
// test runs and is gone after the last. Most tests read into a QTextDocument and then look into it
// through format_at_x or text_of. Two tests also start Python or unrtf through run, so these
// programs must be on the machine.
class App : public ::testing::Environment {
  public:
    // The platform variable has to be set before the application is constructed, because Qt picks
    // its platform plugin there; "offscreen" needs no display.
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QGuiApplication keeps a reference to argc and uses argv for its whole life, so these are
        // static; plain locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "viewer_richtext";
        static char *argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    // The application is deleted here, while main is still running, and not during static
    // destruction. The wait for the pooled threads comes after it.
    void TearDown() override {
        delete app_;
        tb::ui::wait_for_pooled_threads();
    }

  private:
    QGuiApplication *app_ = nullptr;
};
::testing::Environment *const g_app = ::testing::AddGlobalTestEnvironment(new App);

// The outer group is left open on purpose: a test appends its body and the closing brace. Font 0
// is the default through \deff0. The empty first entry of the colour table takes index 0, so \cf1
// is red and index 2 is blue.
const char *kHead = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fmodern "
                    "Courier New;}}{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";

// The character format at the first character of the text "x".
QTextCharFormat format_at_x(const QTextDocument &d) {
    const int at = static_cast<int>(d.toPlainText().indexOf(QLatin1Char('x')));
    // QTextCursor wants a non-const document; the cast is only used to read.
    QTextCursor c(const_cast<QTextDocument *>(&d));
    // charFormat answers for the character before the cursor, hence the + 1: in "yx" the x is at 1
    // and the cursor goes to 2. The text must contain an x, and the first one is the one looked
    // at.
    c.setPosition(at + 1);
    return c.charFormat();
}

// The text of the blocks joined by line feeds (line separators kept).
QString text_of(const QTextDocument &d) {
    // toPlainText turns the line separator U+2028 into a line feed, which would make \line look
    // like \par. The text of a block keeps it, so the two stay distinguishable.
    QStringList blocks;
    for (QTextBlock b = d.begin(); b.isValid(); b = b.next()) blocks << b.text();
    return blocks.join(QLatin1Char('\n'));
}

struct Row {
    const char *body;
    // Judges the document read from kHead, the body and a closing brace.
    std::function<bool(const QTextDocument &)> holds;
};

TEST(Rtf, EachControlWordReads) {
    // Font sizes are in half points, so \fs40 is 20 points. Indents are in twips, 1440 to the
    // inch, and the margins expected are pixels at 96 to the inch: 720 / 15 = 48, and -360 / 15 =
    // -24.
    const Row rows[] = {
        {"\\b x", [](auto &d) { return format_at_x(d).fontWeight() == QFont::Bold; }},
        {"\\b\\b0 x", [](auto &d) { return format_at_x(d).fontWeight() == QFont::Normal; }},
        {"\\i x", [](auto &d) { return format_at_x(d).fontItalic(); }},
        {"\\ul x", [](auto &d) { return format_at_x(d).fontUnderline(); }},
        {"\\ul\\ulnone x", [](auto &d) { return !format_at_x(d).fontUnderline(); }},
        {"\\ul\\ul0 x", [](auto &d) { return !format_at_x(d).fontUnderline(); }},
        {"\\fs40 x", [](auto &d) { return format_at_x(d).fontPointSize() == 20.0; }},
        {"\\f1 x", [](auto &d) { return format_at_x(d).fontFamilies().toStringList().value(0) == "Courier New"; }},
        {"x", [](auto &d) { return format_at_x(d).fontFamilies().toStringList().value(0) == "Arial"; }}, // \deff
        {"\\cf1 x", [](auto &d) { return format_at_x(d).foreground().color() == QColor(255, 0, 0); }},
        {"\\highlight2 x", [](auto &d) { return format_at_x(d).background().color() == QColor(0, 0, 255); }},
        {"\\cb2 x", [](auto &d) { return format_at_x(d).background().color() == QColor(0, 0, 255); }},
        {"\\cf0 x", [](auto &d) { return !format_at_x(d).hasProperty(QTextFormat::ForegroundBrush); }},
        {"\\b\\i\\fs40\\plain x", [](auto &d) {
             // \plain goes back to RTF's default size of 24 half points, not to the size of an
             // enclosing group.
             const QTextCharFormat f = format_at_x(d);
             return f.fontWeight() == QFont::Normal && !f.fontItalic() && f.fontPointSize() == 12.0;
         }},
        {"\\qc x", [](auto &d) { return d.begin().blockFormat().alignment() == Qt::AlignHCenter; }},
        {"\\qr x", [](auto &d) { return d.begin().blockFormat().alignment() == Qt::AlignRight; }},
        {"\\qj x", [](auto &d) { return d.begin().blockFormat().alignment() == Qt::AlignJustify; }},
        {"\\qr\\ql x", [](auto &d) { return d.begin().blockFormat().alignment() == Qt::AlignLeft; }},
        {"\\qr\\li720\\pard x", [](auto &d) {
             return d.begin().blockFormat().alignment() == Qt::AlignLeft && d.begin().blockFormat().leftMargin() == 0;
         }},
        {"\\li720 x", [](auto &d) { return d.begin().blockFormat().leftMargin() == 48.0; }},
        {"\\ri360 x", [](auto &d) { return d.begin().blockFormat().rightMargin() == 24.0; }},
        {"\\fi-360 x", [](auto &d) { return d.begin().blockFormat().textIndent() == -24.0; }},
        {"a\\par x", [](auto &d) { return d.blockCount() == 2 && d.toPlainText() == "a\nx"; }},
        {"a\\line x", [](auto &d) { return d.blockCount() == 1 && text_of(d) == QString("a") + QChar(0x2028) + "x"; }},
        {"a\\tab x", [](auto &d) { return d.toPlainText() == "a\tx"; }},
        {"\\\\\\{\\}x", [](auto &d) { return d.toPlainText() == "\\{}x"; }},
        {"\\'e9x", [](auto &d) { return d.toPlainText() == QString::fromUtf8("éx"); }},
        {"\\u8364?x", [](auto &d) { return d.toPlainText() == QString::fromUtf8("€x"); }},
        {"\\uc2\\u8364\\'80\\'80x", [](auto &d) { return d.toPlainText() == QString::fromUtf8("€x"); }},
        {"\\u-4064?x", [](auto &d) { return d.toPlainText() == QString(QChar(0xF020)) + "x"; }},
        {"{\\*\\unknown hidden}x", [](auto &d) { return d.toPlainText() == "x"; }},
        {"{\\info{\\title hidden}}x", [](auto &d) { return d.toPlainText() == "x"; }},
        {"\\zzzunknown12 x", [](auto &d) { return d.toPlainText() == "x"; }},
        {"{\\b y}x", [](auto &d) { return format_at_x(d).fontWeight() == QFont::Normal && d.toPlainText() == "yx"; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        QTextDocument d;
        // A body that is not read ends the whole test here, while a failed predicate below lets
        // the remaining rows run.
        ASSERT_EQ(read_rtf(std::string(kHead) + r.body + "}", d), Status::ok);
        EXPECT_TRUE(r.holds(d)) << d.toPlainText().toStdString();
    }
}

// In code page 1252 the same two bytes would be accented Latin letters, so the result depends on
// \ansicpg being followed.
TEST(Rtf, TheDocumentsCodePageReadsItsBytes) {
    QTextDocument d;
    ASSERT_EQ(read_rtf("{\\rtf1\\ansi\\ansicpg1251 \\'c0\\'e1}", d), Status::ok);
    EXPECT_EQ(d.toPlainText(), QString::fromUtf8("Аб"));
}

// Runs a command and answers its standard output.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    // A pipe that can't be opened gives an empty string, which the callers' comparisons then
    // reject.
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // For a pipeline the shell reports the status of the last command only, so a failure earlier
    // in it has to show in the output.
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

TEST(Rtf, CodePageCharactersAsPythonEncodesThem) {
    const std::string text = "é€œŸ";
    // Python gives the code-page bytes; each is written as \'hh and must read back as the text.
    const std::string hex = run("python3 -c \"import sys; sys.stdout.write('é€œŸ'.encode('cp1252').hex())\"");
    // Four characters at one byte each make eight hex digits. The loops below take them in pairs,
    // so nothing goes on without them.
    ASSERT_EQ(hex.size(), 8u);
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 ";
    for (size_t i = 0; i < hex.size(); i += 2) rtf += "\\'" + hex.substr(i, 2);
    rtf += "}";
    QTextDocument d;
    ASSERT_EQ(read_rtf(rtf, d), Status::ok);
    EXPECT_EQ(d.toPlainText().toStdString(), text);
    // \u233 is the same character as \'e9.
    QTextDocument u;
    ASSERT_EQ(read_rtf("{\\rtf1\\ansi\\u233?}", u), Status::ok);
    EXPECT_EQ(u.toPlainText().toStdString(), "é");
    // The writer writes those characters as the code page's bytes.
    QTextCharFormat f;
    const std::string out = text_to_rtf(QString::fromStdString(text), f, Qt::AlignLeft);
    std::string expected;
    for (size_t i = 0; i < hex.size(); i += 2) expected += "\\'" + hex.substr(i, 2);
    // The bytes are looked for as one unbroken run, so the writer must put nothing between
    // characters of the same format, and must use lower-case hex digits as Python does.
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(Rtf, RoundTripsAreExact) {
    // The emoji lies outside the 16-bit range and is two units in a QString; both must come back
    // in order.
    const char *texts[] = {"", "plain", "two\nlines", "tab\there", "braces {} and \\ backslash", "é€ and 你好 and 😀",
                           "line\u2028break", "\n\nleading and trailing\n"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        QTextCharFormat f;
        f.setFontFamilies({QStringLiteral("Liberation Serif")});
        f.setFontPointSize(11);
        f.setFontItalic(true);
        f.setForeground(QColor(10, 20, 30));
        const std::string rtf = text_to_rtf(QString::fromUtf8(t), f, Qt::AlignRight, QColor(200, 210, 220));
        QTextDocument d;
        ASSERT_EQ(read_rtf(rtf, d), Status::ok);
        EXPECT_EQ(text_of(d), QString::fromUtf8(t));
        // Compares byte for byte what text_to_rtf wrote with what write_rtf makes of the document
        // read from it, so both must choose the same words in the same order.
        EXPECT_EQ(write_rtf(d), rtf) << "written again, the same RTF";
        // Line feeds became paragraph breaks and carry no text to inspect. For the last text the
        // first real character is at 2; for the empty text the result is -1 and the format checks
        // are skipped.
        const int first = static_cast<int>(QString::fromUtf8(t).indexOf(QRegularExpression("[^\\n]")));
        if (first >= 0) {
            QTextCursor c(&d);
            c.setPosition(first + 1);
            EXPECT_TRUE(c.charFormat().fontItalic());
            EXPECT_EQ(c.charFormat().foreground().color(), QColor(10, 20, 30));
            EXPECT_EQ(c.charFormat().background().color(), QColor(200, 210, 220));
            EXPECT_EQ(c.charFormat().fontPointSize(), 11.0);
            EXPECT_EQ(d.begin().blockFormat().alignment(), Qt::AlignRight);
        }
    }
    // Mixed formats and paragraph settings survive too.
    QTextDocument d;
    ASSERT_EQ(read_rtf(std::string(kHead) + "\\pard\\qc\\li720\\ri360\\fi-360 \\b bold\\b0  \\ul u\\ulnone\\par\\pard\\qj "
                                           "\\f1\\fs40\\cf1 next}",
                       d),
              Status::ok);
    // The input is hand-written and need not look like the writer's own form, so the comparison is
    // between the first and second writing.
    const std::string once = write_rtf(d);
    QTextDocument again;
    ASSERT_EQ(read_rtf(once, again), Status::ok);
    EXPECT_EQ(write_rtf(again), once);
    EXPECT_EQ(again.toPlainText(), d.toPlainText());
    EXPECT_EQ(again.begin().blockFormat().leftMargin(), 48.0);
    EXPECT_EQ(again.begin().next().blockFormat().alignment(), Qt::AlignJustify);
}

TEST(Rtf, TheWritersTextIsWhatUnrtfReads) {
    const char *texts[] = {"Hello world", "two\nlines of text", "braces {x} and back\\slash", "Caf\xc3\xa9 \xc3\xbc \xc3\x9f 5"};
    // The process id keeps test runs going on at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rtf_unrtf_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        QTextCharFormat f;
        f.setFontPointSize(10);
        const std::string rtf = text_to_rtf(QString::fromUtf8(t), f, Qt::AlignLeft);
        const std::filesystem::path file = dir / "t.rtf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before unrtf opens it.
        std::ofstream(file, std::ios::binary) << rtf;
        // unrtf writes a header of "###" lines and a rule, then the text in ISO-8859-1 (so
        // the texts keep to it); Python takes the text out.
        const std::string out = run("unrtf --text " + file.string() +
                                    " | python3 -c \"import sys; t=sys.stdin.buffer.read().decode('latin-1');"
                                    "lines=[l for l in t.split('\\n') if not l.startswith('###')];"
                                    "t='\\n'.join(lines).strip('\\n');"
                                    "t=t.split('-----------------\\n',1)[-1];"
                                    "sys.stdout.buffer.write(t.strip('\\n').encode('utf-8'))\"");
        // The Python step strips line feeds at both ends, so a text used here must not begin or
        // end with one.
        EXPECT_EQ(out, t);
    }
    std::filesystem::remove_all(dir);
}

TEST(Rtf, SizesAndIndentsAreRescaledForTheScreen) {
    EXPECT_EQ(rescale_rtf("\\fs24 x", 96), "\\fs30 x");
    EXPECT_EQ(rescale_rtf("\\li-360 x", 96), "\\li-450 x");
    EXPECT_EQ(rescale_rtf("\\fs0 x", 96), "\\fs0 x");
    EXPECT_EQ(rescale_rtf("\\\\fs24 x", 96), "\\\\fs24 x") << "an escaped backslash is copied";
    // A number may end at the next backslash or at the end of the input. 7 * 120 / 96 is 8
    // remainder 72; twice that exceeds 96, so 9. \b1 is not a measure and keeps its number.
    EXPECT_EQ(rescale_rtf("\\fi100\\ri7\\b1\\fs24", 96), "\\fi125\\ri9\\b1\\fs30");
    EXPECT_EQ(rescale_rtf("\\fs24 x", 120), "\\fs24 x");
    // 7 * 120 / 144 = 5 remainder 120: twice that exceeds 144, so 6; 5 * 120 / 144 = 4
    // remainder 24 stays 4.
    EXPECT_EQ(rescale_rtf("\\fs7", 144), "\\fs6");
    EXPECT_EQ(rescale_rtf("\\fs5", 144), "\\fs4");
}

TEST(Rtf, HostileInputIsRefusedWithoutHarm) {
    QTextDocument d;
    // The same document goes through all the refusals below, so one check at the end covers them
    // together.
    d.setPlainText("kept");
    EXPECT_EQ(read_rtf("plain text", d), Status::notRtf);
    EXPECT_EQ(read_rtf("{\\rtf1 {unbalanced}", d), Status::unbalanced);
    EXPECT_EQ(read_rtf("{\\rtf1 x\\", d), Status::unbalanced);
    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < 100000; ++i) deep += '{';
    // These groups are never closed either, yet the answer is tooDeep: the depth has to be checked
    // while reading, not at the end.
    EXPECT_EQ(read_rtf(deep, d), Status::tooDeep);
    // The header and the closing brace bring this 8 bytes over the limit. It also holds more text
    // than kMaxTextChars, so the size must be the first limit to answer.
    std::string huge = "{\\rtf1 " + std::string(kMaxRtfBytes, 'a') + "}";
    EXPECT_EQ(read_rtf(huge, d), Status::tooLarge);
    std::string fonts = "{\\rtf1{\\fonttbl";
    for (int i = 0; i < kMaxTableEntries + 5; ++i) fonts += "{\\f" + std::to_string(i) + " F;}";
    EXPECT_EQ(read_rtf(fonts + "}x}", d), Status::tooManyEntries);
    // Has to stand before the next read, which succeeds and replaces the text.
    EXPECT_EQ(d.toPlainText(), QString("kept")) << "a refused text leaves the document alone";
    EXPECT_EQ(read_rtf("{\\rtf1 x}}", d), Status::ok) << "what follows the document's group is ignored";
    // Numbers beyond their bounds are held at them.
    ASSERT_EQ(read_rtf("{\\rtf1\\fs99999999999999999999 x\\li-99999999999 y}", d), Status::ok);
    EXPECT_EQ(d.toPlainText(), QString("xy"));
    // At the start of a block that is not empty, charFormat answers for the character after the
    // cursor, here the x.
    EXPECT_LE(QTextCursor(d.begin()).charFormat().fontPointSize(), 1638.0);
}

} // namespace
} // namespace tb::richtext
