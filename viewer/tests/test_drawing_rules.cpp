// The drawing layer's arithmetic without a window: exact scales (checked against Python's
// fractions), line wrapping with fixed-width measures, the zoom rules and the fixed-point
// resampler.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/fraction.h"
#include "drawing/scaling_dc.h"
#include "drawing/zoom.h"
#include "platform/ui/text_lines.h"
#include "erasing_split.h"

namespace tb::viewer {
namespace {

std::string run(const std::string &command) {
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

TEST(ScaleFraction, ReducesAsPythonsFractions) {
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {1440, 120}, {1200, 100}, {600, 100}, {2400, 100}, {0, 7},       {-6, 4},       {6, -4},
        {12, 12},    {100, 75},   {7, 3},     {1, 1},      {2147483647, 2}, {-2147483647, 6}, {65536, 4096}};
    std::string script = "from fractions import Fraction\n";
    for (const auto &c : cases)
        script += "f=Fraction(" + std::to_string(c.first) + "," + std::to_string(c.second) +
                  ");print(f.numerator,f.denominator)\n";
    const std::string out = run("python3 -c '" + script + "'");
    std::istringstream in(out);
    for (const auto &c : cases) {
        long long pn = 0, pd = 0;
        ASSERT_TRUE(in >> pn >> pd) << "python3 gave no answer for " << c.first << "/" << c.second;
        const Fraction f(c.first, c.second);
        // The same value with the same magnitudes (Python keeps the sign on the numerator).
        EXPECT_EQ(static_cast<long long>(f.num) * pd, pn * f.den) << c.first << "/" << c.second;
        EXPECT_EQ(std::llabs(f.num), std::llabs(pn)) << c.first << "/" << c.second;
        EXPECT_EQ(std::llabs(f.den), pd) << c.first << "/" << c.second;
    }
    EXPECT_EQ(Fraction(1440, 120), (Fraction{12, 1}));
}

TEST(ScaleFraction, ComparesAsPythonsFractions) {
    const std::vector<std::array<int32_t, 4>> cases = {
        {12, 1, 6, 1}, {6, 1, 12, 1}, {2, 4, 1, 2}, {1, 3, 1, 2}, {-1, 2, 1, 3}, {2147483647, 3, 2147483646, 3},
        {7, 5, 10, 7}, {1200, 100, 2400, 100}};
    std::string script = "from fractions import Fraction as F\n";
    for (const auto &c : cases)
        script += "print(int(F(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + ")<F(" + std::to_string(c[2]) +
                  "," + std::to_string(c[3]) + ")))\n";
    std::istringstream in(run("python3 -c '" + script + "'"));
    for (const auto &c : cases) {
        int less = -1;
        ASSERT_TRUE(in >> less) << "python3 gave no answer";
        Fraction a(c[0], c[1]), b(c[2], c[3]);
        EXPECT_EQ(a.IsLessThan(b), less == 1) << c[0] << "/" << c[1] << " < " << c[2] << "/" << c[3];
    }
}

TEST(ScaleFraction, ZeroDenominatorsNeverDivide) {
    Fraction five(5, 0);
    EXPECT_EQ(five, (Fraction{1, 0}));
    Fraction none(0, 0); // reduced without a division by a zero divisor
    EXPECT_EQ(none.num, 0);
    EXPECT_EQ(none.den, 0);
    EXPECT_FALSE(none.scales());
    EXPECT_EQ(none.Apply(17), 17);
    EXPECT_EQ(none.ApplyInverse(17), 17);
    EXPECT_EQ(Fraction(0, 3).ApplyInverse(9), 9);
    // 64-bit intermediates: no overflow of a x num.
    EXPECT_EQ(Fraction(1000000, 1).Apply(3000), 2147483647); // clamped, not wrapped
    EXPECT_EQ(Fraction(50000, 100000).Apply(2000000000), 1000000000);
    EXPECT_EQ(Fraction(12, 1).ApplyInverse(1440), 120);
}

TEST(ScaleSetting, SetScaleTakesTheSmallerRatioAndRefusesZeroExtents) {
    struct Row {
        const char *what;
        int mode, width, height, extentX, extentY;
        Fraction scale;
    };
    const Row rows[] = {
        {"actual size", ScalingDC::kTwipsMode, 100, 100, 1200, 1200, Fraction(12, 1)},
        {"the smaller ratio", ScalingDC::kTwipsMode, 100, 100, 600, 2400, Fraction(6, 1)},
        {"equal ratios", ScalingDC::kTwipsMode, 200, 100, 1200, 600, Fraction(6, 1)},
        {"zero extent", ScalingDC::kTwipsMode, 100, 100, 0, 1200, Fraction(1, 1)},
        {"zero window", ScalingDC::kTwipsMode, 0, 0, 1200, 1200, Fraction(1, 1)},
        {"negative extent", ScalingDC::kTwipsMode, 100, 100, -1200, 1200, Fraction(1, 1)},
        {"text mode", ScalingDC::kTextMode, 100, 100, 1200, 1200, Fraction(1, 1)},
    };
    for (const Row &r : rows) {
        ScalingDC dc;
        dc.SetScale(r.mode, r.width, r.height, 0, 0, r.extentX, r.extentY);
        EXPECT_EQ(dc.scale(), r.scale) << r.what;
    }
    ScalingDC dc;
    dc.SetScale(ScalingDC::kTwipsMode, 100, 100, 0, 0, 1200, 1200);
    Edges box{10, 20, 30, 40};
    dc.ToDevice(box);
    EXPECT_EQ(box, (Edges{120, -240, 360, -480}));
    dc.FromDevice(box);
    EXPECT_EQ(box, (Edges{10, 20, 30, 40}));
    int pen = 2;
    dc.ScaleLength(pen);
    EXPECT_EQ(pen, 24);
}

// Every character is 10 wide.
int fixed_width(std::u16string_view run) { return 10 * static_cast<int>(run.size()); }

TEST(LineSplitter, WrapLineWithFixedWidthsNeverCutsNothing) {
    struct Row {
        const char16_t *text;
        int width;
        std::vector<std::u16string> lines;
    };
    const Row rows[] = {
        {u"abcdefghij", 35, {u"abc", u"def", u"ghi", u"j"}},
        {u"abcdef", 5, {u"a", u"b", u"c", u"d", u"e", u"f"}}, // narrower than one character
        {u"abc", 0, {u"a", u"b", u"c"}},
        {u"hello world", 60, {u"hello ", u"world"}}, // a cut after a blank keeps it
        {u"hello world", 110, {u"hello world"}},
        {u"one two three", 75, {u"one two", u"three"}},
        {u"aa  bb", 30, {u"aa ", u"bb"}},     // the blank after the cut is dropped
        // Every blank after the cut is dropped: the next line starts with its word.
        {u"aa  bb", 20, {u"aa", u"bb"}},
        {u"aa   bb", 30, {u"aa ", u"bb"}},
        {u"ab \t cd", 20, {u"ab", u"cd"}},
        {u"ab\t\tcd", 30, {u"ab\t", u"cd"}},
        {u"ab          cd", 50, {u"ab   ", u"cd"}}, // a run of blanks wider than the line
        {u"ab  ", 20, {u"ab"}},                     // and at the text's end: no line of blanks
        {u"ab\u3000\u00a0cd", 20, {u"ab", u"cd"}},  // and any other white space
        {u"ab\tcd", 30, {u"ab\t", u"cd"}},
        {u"ab cdefgh", 50, {u"ab", u"cdefg", u"h"}}, // back to the blank, which is dropped
        {u"x", 100, {u"x"}},
    };
    for (const Row &r : rows) {
        std::u16string rest = r.text;
        std::vector<std::u16string> got;
        for (int guard = 0; !rest.empty() && guard < 100; ++guard) {
            const std::size_t before = rest.size();
            got.push_back(tb::ui::wrap_line(rest, r.width, 10, fixed_width));
            ASSERT_LT(rest.size(), before) << "no progress";
        }
        EXPECT_EQ(got, r.lines) << std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text)) << " in "
                                << r.width;
    }
    std::u16string empty;
    EXPECT_EQ(tb::ui::wrap_line(empty, 50, 10, fixed_width), u"");
}

TEST(LineSplitter, TabStopsAndWhereALineStands) {
    // A tab goes to the next stop, one on a stop (a tab that starts a line) to the one after.
    struct Stop {
        int x, stop, next;
    };
    for (const Stop &c : {Stop{0, 56, 56}, Stop{1, 56, 56}, Stop{55, 56, 56}, Stop{56, 56, 112}, Stop{57, 56, 112},
                          Stop{112, 56, 168}, Stop{7, 0, 7}})
        EXPECT_EQ(tb::ui::next_tab_stop(c.x, c.stop), c.next) << c.x << " / " << c.stop;
    // A line stands by its placed part across the room; one wider than the room at its left.
    using tb::ui::LineAlign;
    struct Place {
        int room, shown;
        LineAlign align;
        int offset;
    };
    for (const Place &c : {Place{100, 40, LineAlign::left, 0}, Place{100, 40, LineAlign::center, 30},
                           Place{100, 41, LineAlign::center, 29}, Place{100, 40, LineAlign::right, 60},
                           Place{100, 100, LineAlign::right, 0}, Place{100, 130, LineAlign::center, 0},
                           Place{100, 130, LineAlign::right, 0}})
        EXPECT_EQ(tb::ui::line_offset(c.room, c.shown, c.align), c.offset) << c.room << " " << c.shown;
    // The blanks and tabs before a wrapping cut take no room; those the text ends with do.
    EXPECT_EQ(tb::ui::placed_part(u"one two \t ", false), u"one two");
    EXPECT_EQ(tb::ui::placed_part(u"one two \t ", true), u"one two \t ");
    EXPECT_EQ(tb::ui::placed_part(u"\t\t", false), u"");
}

TEST(LineSplitter, BreaksAndSingleLines) {
    struct Row {
        const char16_t *text;
        bool single, wrap;
        int width;
        std::vector<std::u16string> lines;
    };
    const Row rows[] = {
        {u"a\r\nb\rc\nd", false, false, 100, {u"a", u"b", u"c", u"d"}},
        {u"a\n\nb", false, true, 100, {u"a", u"", u"b"}},
        {u"a\n", false, false, 100, {u"a", u""}},
        {u"first\r\nsecond", true, false, 100, {u"first"}},
        {u"abcd efgh\nij", false, true, 40, {u"abcd", u"efgh", u"ij"}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(tb::ui::split_text_lines(r.text, r.single, r.wrap, r.width, 10, fixed_width), r.lines);
}

TEST(LineSplitter, EachLineEndsWhereTheNextStarts) {
    // Blanks at cuts, blanks kept at a line's end, runs of blanks, words broken inside, and
    // every kind of break, empty lines among them.
    const char16_t *const texts[] = {
        u"hello world", u"aa  bb   cc", u"ab\tcd ef", u"ab cdefgh ij", u"ab \ncd", u"a\r\nb\rc\nd",
        u"one two\r\n\r\nthree four five ", u"x", u"", u"\n", u"abcdefghijklmno pq", u"ab  cd\n ef\r\n\ngh",
    };
    for (const char16_t *text : texts)
        for (int width = 5; width <= 75; width += 10) {
            const std::u16string_view t = text;
            const auto lines = tb::ui::split_text_lines(t, false, true, width, 10, fixed_width);
            const auto ends = tb::ui::line_ends(t, lines);
            ASSERT_EQ(ends.size(), lines.size());
            std::size_t start = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(t.substr(start, lines[i].size()), lines[i]) << "line " << i << " at " << width;
                EXPECT_LE(start + lines[i].size(), ends[i]);
                // Between a line and the next only the blanks its cut dropped and a break lie.
                std::size_t between = start + lines[i].size();
                while (between < ends[i] && (t[between] == u' ' || t[between] == u'\t')) ++between;
                EXPECT_LE(ends[i] - between, 2u) << "line " << i << " at " << width;
                const auto is_break = [](char16_t c) { return c == u'\r' || c == u'\n'; };
                for (std::size_t c = between; c < ends[i]; ++c) EXPECT_TRUE(is_break(t[c]));
                // A line after a cut starts with no blank (it would stand a blank from where
                // an editor shows it).
                if (i > 0 && ends[i - 1] < t.size() && !is_break(t[ends[i - 1] - 1]) && start < t.size()) {
                    EXPECT_FALSE(t[start] == u' ' || t[start] == u'\t') << "line " << i << " at " << width;
                }
                start = ends[i];
            }
            EXPECT_EQ(start, t.size()) << "the last line ends the text, at " << width;
        }
}

// A proportional face: narrow i, l and blanks, wide m and w, tabs to 32.
int proportional_width(std::u16string_view run) {
    int x = 0;
    for (char16_t c : run) {
        switch (c) {
        case u'i': case u'l': x += 3; break;
        case u' ': x += 4; break;
        case u'm': case u'w': x += 14; break;
        case u'\t': x = (x / 32 + 1) * 32; break;
        default: x += 8;
        }
    }
    return x;
}

// The linear splitter gives the lines the erasing one gave, for texts of words, long words,
// runs of blanks and tabs and every kind of break, at widths from nothing to wide, with
// fixed and proportional measures.
TEST(LineSplitter, TheLinearSplitterGivesTheLinesItGaveBefore) {
    const std::u16string texts[] = {
        u"",
        u"x",
        u"hello world",
        u"one two three four five six seven eight nine ten",
        u"aa  bb   cc    dd",
        u"ab\tcd\t\tef ghij\tkl",
        u"supercalifragilisticexpialidocious and a short tail",
        u"mmmmwwww iiiilll mmmm iiii wwwwwwwwwwwwwwwwwwww llll",
        u"first line\r\nsecond  line\rthird\nfourth\n\n\nsixth ",
        u"  leading blanks and trailing blanks  ",
        u"\t\ttabs first then words then a verylongwordthatneverends",
        u"\n",
        u"a b c d e f g h i j k l m n o p q r s t u v w x y z",
    };
    const int widths[] = {0, 1, 5, 13, 35, 60, 77, 100, 333, 5000};
    const std::pair<tb::ui::MeasureRun, int> measures[] = {
        {fixed_width, 10}, {proportional_width, 7}, {proportional_width, 10}, {fixed_width, 3}};
    int compared = 0;
    for (const auto &text : texts)
        for (int width : widths)
            for (const auto &[measure, average] : measures) {
                EXPECT_EQ(tb::ui::split_text_lines(text, false, true, width, average, measure),
                          erasing_split(text, width, average, measure))
                    << std::string(text.begin(), text.end()) << " in " << width;
                ++compared;
            }
    EXPECT_EQ(compared, 13 * 10 * 4);
}

// A proportional face with kerning: a pair of certain characters is drawn closer than its
// two widths, so that a line is narrower than the sum of its characters (still growing
// with every character).
int kerned_width(std::u16string_view run) {
    int x = proportional_width(run);
    for (std::size_t i = 1; i < run.size(); ++i)
        if ((run[i - 1] == u'a' && run[i] == u'v') || (run[i - 1] == u'T' && run[i] == u'o') ||
            (run[i - 1] == u'w' && run[i] == u'a'))
            x -= 3;
    return x;
}

// A text whose cuts are guessed from its characters' widths is cut where the erasing
// splitter cut it: the same lines for the short texts above repeated to about one line,
// a few lines and past 4,000 characters, one paragraph each, at every width, with fixed,
// proportional and kerned measures.
TEST(LineSplitter, AGuessedTextGivesTheLinesOfTheErasingSplitter) {
    const std::u16string pieces[] = {
        u"one two three four five six seven eight nine ten ",
        u"aa  bb   cc    dd ",
        u"ab\tcd\t\tef ghij\tkl ",
        u"supercalifragilisticexpialidocious and a short tail ",
        u"mmmmwwww iiiilll mmmm iiii wwwwwwwwwwwwwwwwwwww llll ",
        u"Tomorrow we avow a wave of avocados ",
        u"verylongwordthatneverendsverylongwordthatneverendsverylongwordthatneverends",
        u"first line\r\nsecond  line\rthird\nfourth\n\n\nsixth ",
    };
    const int widths[] = {0, 5, 13, 60, 77, 100, 333, 5000};
    const std::pair<tb::ui::MeasureRun, int> measures[] = {
        {fixed_width, 10}, {proportional_width, 7}, {kerned_width, 7}, {kerned_width, 12}};
    for (const auto &piece : pieces)
        for (std::size_t size : {std::size_t{60}, std::size_t{300}, std::size_t{4100}}) {
            std::u16string text;
            while (text.size() < size) text += piece;
            for (int width : widths)
                for (const auto &[measure, average] : measures)
                    EXPECT_EQ(tb::ui::split_text_lines(text, false, true, width, average, measure),
                              erasing_split(text, width, average, measure))
                        << std::string(piece.begin(), piece.end()) << " to " << size << " in " << width;
        }
}

// A text of several lines, short or long, is measured about twice a line (the guessed cut
// fits, one more character does not) and once for each distinct character, not five to
// eight times a line as when each line is probed from the average width.
TEST(LineSplitter, ATextIsMeasuredAboutTwiceALine) {
    for (std::size_t size : {std::size_t{1000}, std::size_t{200000}})
        for (const auto &row : std::initializer_list<std::pair<int, tb::ui::MeasureRun>>{
                 {400, proportional_width}, {400, kerned_width}, {150, kerned_width}}) {
            std::u16string text;
            while (text.size() < size) text += u"Tomorrow we avow a wave of lorem ipsum dolor sit amet consectetur ";
            const int width = row.first;
            const tb::ui::MeasureRun &measure = row.second;
            SCOPED_TRACE(std::to_string(size) + " characters in " + std::to_string(width));
            std::size_t measured = 0;
            const tb::ui::MeasureRun counting = [&](std::u16string_view run) {
                ++measured;
                return measure(run);
            };
            const auto lines = tb::ui::split_text_lines(text, false, true, width, 7, counting);
            EXPECT_EQ(lines, erasing_split(text, width, 7, measure));
            EXPECT_LE(measured, 3 * lines.size() + 64) << measured << " measures for " << lines.size() << " lines";
        }
}

// The characters the splitter examines grow with the text, not with its square: a text of
// 2 M characters costs twice one of 1 M (the erasing splitter moved the rest of the text
// for every line, about 10^10 characters for 1 M).
TEST(LineSplitter, WrappingIsLinearInTheText) {
    auto words = [](std::size_t size) {
        const std::u16string word = u"lorem ipsum dolor sit amet, consectetur adipiscing elit ";
        std::u16string text;
        text.reserve(size + word.size());
        while (text.size() < size) text += word;
        text.resize(size);
        return text;
    };
    auto work_of = [](const std::u16string &text, int width) {
        const std::uint64_t before = tb::ui::text_lines_work();
        const auto lines = tb::ui::split_text_lines(text, false, true, width, 7, proportional_width);
        EXPECT_GT(lines.size(), text.size() / 200);
        return tb::ui::text_lines_work() - before;
    };
    for (int width : {400, 40}) {
        SCOPED_TRACE(width);
        const std::uint64_t one = work_of(words(1 << 20), width), two = work_of(words(2 << 20), width);
        EXPECT_LE(one, std::uint64_t{16} << 20); // at most 16 characters examined per character
        EXPECT_GE(two, 2 * one - one / 50);
        EXPECT_LE(two, 2 * one + one / 50);
    }
    // One word of 1 M characters, cut at the width every time.
    const std::u16string word(1 << 20, u'x');
    EXPECT_LE(work_of(word, 400), std::uint64_t{16} << 20);
}

// A text is wrapped once per width and font: drawn again, it is not measured again. Another
// width or another font wraps it anew; the lines are those of the splitter.
TEST(LineSplitter, ATextIsWrappedOncePerWidthAndFont) {
    tb::ui::clear_wrapped_texts();
    int measured = 0;
    const tb::ui::MeasureRun counting = [&](std::u16string_view run) {
        ++measured;
        return proportional_width(run);
    };
    const std::u16string text = u"one two three four five six seven eight nine ten eleven twelve";
    auto wrap = [&](int width, std::u16string_view font) {
        measured = 0;
        auto lines = tb::ui::split_text_lines_cached(text, false, true, width, 7, counting, font);
        EXPECT_EQ(*lines, tb::ui::split_text_lines(text, false, true, width, 7, proportional_width));
        return std::make_pair(lines, measured);
    };
    const auto first = wrap(60, u"Sans 10");
    EXPECT_GT(first.second, 0);
    const auto again = wrap(60, u"Sans 10");
    EXPECT_EQ(again.second, 0);
    EXPECT_EQ(again.first, first.first);
    EXPECT_GT(wrap(80, u"Sans 10").second, 0);
    EXPECT_GT(wrap(60, u"Serif 10").second, 0);
    EXPECT_EQ(wrap(60, u"Sans 10").second, 0);
    // The cache holds a few dozen texts: the first of 40 others is gone, the last is kept.
    for (int i = 0; i < 40; ++i) wrap(100 + i, u"Sans 10");
    EXPECT_GT(wrap(100, u"Sans 10").second, 0);
    EXPECT_EQ(wrap(139, u"Sans 10").second, 0);
    tb::ui::clear_wrapped_texts();
}

// A face with a ligature: "fi" is drawn narrower than "f" alone, so a line's width does not
// always grow with its characters (the splitter's guesses then go astray and must still
// end where the measure says).
int ligature_width(std::u16string_view run) {
    int x = proportional_width(run);
    for (std::size_t i = 1; i < run.size(); ++i)
        if (run[i - 1] == u'f' && run[i] == u'i') x -= 6;
    return x;
}

} // namespace
} // namespace tb::viewer
namespace tb::ui {
void PrintTo(const ParagraphLine &line, std::ostream *out) {
    *out << "{" << line.start << "+" << line.take << "->" << line.next << " r"
         << (line.reach == ParagraphLine::kAnything ? std::string("*") : std::to_string(line.reach)) << "}";
}
} // namespace tb::ui
namespace tb::viewer {
namespace {

// The lines of a paragraph as the texts they show.
std::vector<std::u16string> shown(std::u16string_view text, const std::vector<tb::ui::ParagraphLine> &lines) {
    std::vector<std::u16string> out;
    for (const auto &line : lines) out.emplace_back(text.substr(line.start, line.take));
    return out;
}

// A paragraph edited and cut again from its old lines is cut as from scratch: the same
// lines, the same starts and the same reach, for edits at the start, in the middle and at
// the end (a letter, a blank, a deletion, a blank taken out between two words, a long word,
// a paste that makes a short text long, a cut that makes a long one short, everything
// replaced), in short and in long paragraphs, at several widths, with measures that kern
// and that shrink; and a run of keys typed one after another, each cut from the last.
TEST(LineSplitter, AnEditedParagraphIsCutAsFromScratch) {
    struct Edit {
        const char *name;
        double where; // of the text's length
        std::size_t removed;
        std::u16string added;
    };
    const std::u16string pasted = [] {
        std::u16string t;
        while (t.size() < 3000) t += u"pasted words of a paragraph, fine and final ";
        return t;
    }();
    const Edit edits[] = {
        {"a letter at the start", 0, 0, u"x"},
        {"a letter in the middle", 0.5, 0, u"x"},
        {"a letter at the end", 1, 0, u"x"},
        {"a blank in the middle", 0.5, 0, u" "},
        {"a blank at the start", 0, 0, u" "},
        {"a character taken out at the start", 0, 1, u""},
        {"a character taken out in the middle", 0.5, 1, u""},
        {"a character taken out at the end", 1, 1, u""},
        {"a long word in the middle", 0.5, 0, u"Supercalifragilisticexpialidociousandmoreofitwithoutanyblank"},
        {"a paste in the middle", 0.5, 0, pasted},
        {"a paste at the end", 1, 0, pasted},
        {"most of the text cut out", 0.1, 2500, u""},
        {"the middle replaced", 0.4, 40, u"fifty fine fish find final fields"},
        {"everything replaced", 0, 100000, u"a new text"},
    };
    const std::u16string pieces[] = {
        u"one two three four five six seven eight nine ten ",
        u"aa  bb   cc    dd ",
        u"ab\tcd\t\tef ghij\tkl ",
        u"fine fit fifty fifth finish fish ",
        u"Tomorrow we avow a wave of avocados ",
        u"verylongwordthatneverendsverylongwordthatneverends",
    };
    const int widths[] = {13, 60, 100, 333};
    const std::pair<tb::ui::MeasureRun, int> measures[] = {
        {fixed_width, 10}, {proportional_width, 7}, {kerned_width, 7}, {ligature_width, 7}};
    for (const auto &piece : pieces)
        for (const std::size_t length : {std::size_t{300}, std::size_t{4100}}) {
            std::u16string text;
            while (text.size() < length) text += piece;
            text.resize(length);
            for (const int width : widths)
                for (const auto &[measure, average] : measures) {
                    const auto before = tb::ui::wrap_paragraph(text, width, average, measure);
                    ASSERT_EQ(shown(text, before), tb::ui::split_text_lines(text, false, true, width, average, measure));
                    for (const Edit &edit : edits) {
                        SCOPED_TRACE(std::string(edit.name) + " of " + std::to_string(length) + " in " +
                                     std::to_string(width) + ": " + std::string(piece.begin(), piece.end()));
                        const std::size_t removed = std::min(edit.removed, text.size());
                        const std::size_t at = std::min(
                            static_cast<std::size_t>(edit.where * static_cast<double>(text.size())), text.size() - removed);
                        std::u16string edited = text;
                        edited.replace(at, removed, edit.added);
                        const auto again = tb::ui::wrap_paragraph(edited, width, average, measure, text, &before);
                        EXPECT_EQ(again, tb::ui::wrap_paragraph(edited, width, average, measure));
                        EXPECT_EQ(shown(edited, again),
                                  tb::ui::split_text_lines(edited, false, true, width, average, measure));
                    }
                    // Keys typed one after another in the middle, each laid out from the last.
                    std::u16string typed = text;
                    auto lines = before;
                    const std::u16string keys = u"fi fifty  words\ttyped";
                    for (std::size_t k = 0; k < keys.size(); ++k) {
                        std::u16string next = typed;
                        next.insert(text.size() / 2 + k, 1, keys[k]);
                        auto cut = tb::ui::wrap_paragraph(next, width, average, measure, typed, &lines);
                        ASSERT_EQ(cut, tb::ui::wrap_paragraph(next, width, average, measure)) << "key " << k;
                        typed = std::move(next);
                        lines = std::move(cut);
                    }
                }
        }
}

// An edit in a long paragraph cuts again only the lines about it: a letter typed into the
// middle of 100,000 characters measures a few lines, not the 100,000 characters' lines.
TEST(LineSplitter, AnEditCutsAgainOnlyTheLinesAboutIt) {
    std::u16string text;
    while (text.size() < 100000) text += u"Tomorrow we avow a wave of lorem ipsum dolor sit amet consectetur ";
    int measured = 0;
    const tb::ui::MeasureRun counting = [&](std::u16string_view run) {
        ++measured;
        return kerned_width(run);
    };
    const auto before = tb::ui::wrap_paragraph(text, 150, 7, counting);
    ASSERT_GT(before.size(), 1000u);
    for (const std::size_t at : {std::size_t{0}, text.size() / 2, text.size()}) {
        std::u16string edited = text;
        edited.insert(at, u"x");
        measured = 0;
        const auto again = tb::ui::wrap_paragraph(edited, 150, 7, counting, text, &before);
        EXPECT_LE(measured, 200) << "a letter at " << at;
        EXPECT_EQ(again, tb::ui::wrap_paragraph(edited, 150, 7, kerned_width));
    }
}

TEST(ZoomRules, RepositionRules) {
    // A 1-pixel line keeps a pixel at 50 %.
    EXPECT_EQ(zoom_line({10, 10, 1, 40}, 50), (ZoomRect{5, 5, 1, 20}));
    EXPECT_EQ(zoom_line({10, 10, 40, 1}, 50), (ZoomRect{5, 5, 20, 1}));
    EXPECT_EQ(zoom_line({10, 10, 40, 0}, 50), (ZoomRect{5, 5, 20, 0}));
    // A 100 x 20 body at 50 % is half of everything.
    EXPECT_EQ(zoom_box({40, 60, 100, 20}, 50), (ZoomRect{20, 30, 50, 10}));
    EXPECT_EQ(zoom_box({3, 3, 7, 7}, 150), (ZoomRect{4, 4, 10, 10}));
    // A field without a border is inset by 2 first.
    EXPECT_EQ(zoom_box({10, 10, 104, 24}, 200, true), (ZoomRect{24, 24, 200, 40}));
    // The 6 pixels of a list's frame keep their size.
    EXPECT_EQ(zoom_list({0, 0, 100, 50}, 200), (ZoomRect{0, 0, 194, 94}));
    EXPECT_EQ(zoom_label({8, 9, 30, 12}, 100), (ZoomRect{8, 9, 30, 12}));
}

TEST(ZoomRules, WeightTables) {
    EXPECT_EQ(MakeWeights(3, 1, true), (std::vector<Weights>{{1365, 0}, {1365, 0}, {1365, -1}}));
    EXPECT_EQ(MakeWeights(2, 1, true), (std::vector<Weights>{{2048, 0}, {2048, -1}}));
    EXPECT_EQ(MakeWeights(3, 2, false), (std::vector<Weights>{{4096, 0}, {2048, 2048}, {4096, -1}}));
    EXPECT_TRUE(MakeWeights(0, 3, true).empty());
}

uint32_t grey(uint32_t v) { return v << 24 | v << 16 | v << 8 | v; }

TEST(ZoomRules, ResampleImage) {
    // Uniform 2 x 2 blocks keep their value when shrunk to one pixel each.
    const uint32_t blocks[] = {grey(200), grey(200), grey(40), grey(40), //
                               grey(200), grey(200), grey(40), grey(40)};
    auto half = ResampleImage(blocks, 4, 2, 2, 1);
    ASSERT_TRUE(half);
    EXPECT_EQ(*half, (std::vector<uint32_t>{grey(200), grey(40)}));
    // 255 shrunk from 3 to 1 loses one step to the truncated weights.
    const uint32_t white[] = {grey(255), grey(255), grey(255)};
    auto one = ResampleImage(white, 3, 1, 1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at(0), grey(254));
    // One direction shrinking while the other grows is refused.
    std::vector<uint32_t> wide(100 * 10, grey(9));
    EXPECT_FALSE(ResampleImage(wide.data(), 100, 10, 120, 8));
    EXPECT_FALSE(ResampleImage(wide.data(), 100, 10, 0, 10));
    // 2 to 3 at 150 %: the middle pixel takes half of each.
    const uint32_t two[] = {grey(100), grey(200)};
    auto three = ResampleImage(two, 2, 1, 3, 1);
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, (std::vector<uint32_t>{grey(100), grey(150), grey(200)}));
    // Uniform areas keep their value when enlarged, or lose one step where the truncated
    // weights of two pixels meet; whole multiples keep it everywhere.
    std::vector<uint32_t> flat(7 * 5, grey(77));
    auto big = ResampleImage(flat.data(), 7, 5, 13, 11);
    ASSERT_TRUE(big);
    for (uint32_t p : *big)
        ASSERT_TRUE(p == grey(77) || p == grey(76)) << std::hex << p;
    EXPECT_EQ(big->front(), grey(77));
    auto twice = ResampleImage(flat.data(), 7, 5, 14, 10);
    ASSERT_TRUE(twice);
    for (uint32_t p : *twice)
        ASSERT_EQ(p, grey(77));
    // Channels stay apart.
    const uint32_t colour[] = {0x80FF4020u, 0x80FF4020u};
    auto same = ResampleImage(colour, 2, 1, 1, 1);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->at(0), 0x80FF4020u);
}

} // namespace
} // namespace tb::viewer
