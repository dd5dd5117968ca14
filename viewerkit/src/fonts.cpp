// Fonts: face mapping, heights, the shared list and measurements over QFontMetrics.
#include "viewerkit/fonts.h"

#include <QFontMetrics>

#include <algorithm>

#include "platform/ascii.h"
#include "tamberly/cp_convert.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

using platform::starts_ignoring_case;

// Viewer bundle texts of the faces and prefixes compared here (they read the same in
// every locale; the bundle is asked first and these stand in when it has no text).
struct Text {
    uint32_t id;
    const char *fallback;
};
constexpr Text kSymbolPrefix{7640, "symbol"}, kCourier{7641, "courier"}, kPica{7642, "pica"}, kElite{7643, "elite"},
    kMonaco{7644, "monaco"}, kHelvetica{7645, "Helvetica"}, kArial{7646, "Arial"}, kTimes{7647, "times"},
    kRoman{7648, "roman"}, kPalatino{7649, "palatino"}, kTimesNewRoman{7650, "Times New Roman"},
    kCourierNew{7062, "Courier New"}, kCGTimes{7035, "CG Times"}, kAnsi{8151, "ANSI"};
constexpr int32_t kMsgBadCharset = 3543;
constexpr int32_t kLocError = 7020;
constexpr uint32_t kVersion6 = 0x5FFFFFFu; // forms above this are 6.0 or later

// A missing bundle text is expected here, so the failure box is turned off. Length 0 asks for the
// default length.
std::string text(const Text &t) {
    std::string s = bundle_string(t.id, 0, false);
    return s.empty() ? std::string(t.fallback) : s;
}

// Empty lines are kept, because they count towards a height: "a\n\nb" gives three lines, "a\n"
// gives two and an empty text gives one. A '\r' before the break stays for the caller to remove.
std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = s.find('\n', start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

} // namespace

// Faces are matched by prefix on the requested name and the first match wins, so "Courier 10"
// becomes the Courier New text. Names that match nothing pass through.
std::string map_font_face(const std::string &face, int32_t size) {
    std::string out = face;
    if (starts_ignoring_case(face, text(kCourier))) out = text(kCourierNew);
    else if (starts_ignoring_case(face, text(kHelvetica))) out = text(kArial);
    else if (starts_ignoring_case(face, text(kTimes)) || starts_ignoring_case(face, text(kRoman)) ||
             starts_ignoring_case(face, text(kPalatino)))
        out = text(kTimesNewRoman);
    // Tested on the mapped name, after the replacement above: Helvetica at size 5 first becomes
    // Arial and then Small Fonts, while courier at size -4 stays Courier New. The symbol faces are
    // left alone because another font would show different glyphs.
    if (std::abs(size) <= 5 && !platform::same_ignoring_case(out, text(kCourierNew)) &&
        !starts_ignoring_case(out, "Symbol") && !starts_ignoring_case(out, "Wingdings") &&
        !starts_ignoring_case(out, "ZapfDingbats"))
        out = "Small Fonts";
    return out;
}

// A null face counts as fixed pitch. The match is by prefix, so the mapped name Courier New is
// found through "courier".
bool is_fixed_pitch_face(const char *face) {
    if (!face) return true;
    const std::string f = face;
    return starts_ignoring_case(f, text(kCourier)) || starts_ignoring_case(f, text(kPica)) ||
           starts_ignoring_case(f, text(kElite)) || starts_ignoring_case(f, text(kMonaco));
}

// Computes offset - size * 5/3 * numerator/denominator, so a font height comes out negative. A
// zero denominator returns the offset alone.
int32_t scaled_height(int32_t size, int32_t offset, int32_t numerator, int32_t denominator) {
    int64_t b = int64_t{numerator} * size * 5;
    const int64_t c = int64_t{denominator} * 3;
    if (c == 0) return offset;
    // Rounds to the nearest whole number before the division truncates. Size 10 at 1/1 gives b =
    // 50 and c = 3; the remainder 2 is above 1, so b becomes 53 and the result is -17. Size 11
    // leaves remainder 1 and gives -18.
    if (c / 2 < b % c) b += c;
    return static_cast<int32_t>(offset - b / c);
}

// Newer forms take the character set from the requested code page, older ones from the face name
// alone. The result 0 matters to FontList::get(), which then falls back to the ANSI code page
// unless that was the one requested.
int32_t FontEntry::charset() const {
    if (version_ > kVersion6) {
        int32_t set = 0;
        if (cp_getCreateFontCharSetA(requested_.c_str(), &set) != 0) return 0;
        return set;
    }
    if (starts_ignoring_case(face_, text(kSymbolPrefix))) return 2;
    if (starts_ignoring_case(face_, text(kCGTimes))) return 238;
    return 0;
}

QFont FontEntry::scaledFont(int32_t offset, int32_t numerator, int32_t denominator) const {
    QFont f(QString::fromStdString(face_));
    // scaled_height() is negative for a normal font, so the sign is turned: size 10 gives 17
    // pixels. The lower bound of 1 covers tiny sizes and large offsets, as Qt refuses a pixel size
    // of zero or less.
    f.setPixelSize(std::max(1, -scaled_height(size_, offset, numerator, denominator)));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(weight_, 1, 1000)));
    f.setItalic(italic_);
    f.setUnderline(underline_);
    f.setStyleHint(is_fixed_pitch_face(face_.c_str()) ? QFont::TypeWriter : QFont::AnyStyle);
    return f;
}

// Compares the code page that was asked for, not the effective one. Otherwise a font that fell
// back to ANSI would not be found again and each request would add another entry.
bool FontEntry::same(const std::string &face, int32_t size, int32_t weight, bool italic, bool underline,
                     const std::string &codePage, uint32_t version) const {
    return size_ == size && face_ == face && requested_ == codePage && weight_ == weight && italic_ == italic &&
           underline_ == underline && version_ == version;
}

namespace {
// A negative line spacing never takes more than the line itself.
int32_t bounded_spacing(int32_t spacing, int32_t line) { return spacing < -line ? -line : spacing; }
// A measured extent summed in 64 bits from a form's counts and spacings, kept within 32.
int32_t bounded_sum(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
constexpr int kMeasuredLine = 255; // characters of one line that are measured
} // namespace

// The width is that of the widest line and the return value is the height of one line. An empty
// text still measures one line high. Either output pointer may be null.
int32_t FontEntry::measureText(const std::string &s, int32_t *width, int32_t *height, bool withoutLeading,
                               int32_t lineSpacing) const {
    if (width) *width = 0;
    if (height) *height = 0;
    QFontMetrics m(font_);
    const int32_t line = withoutLeading ? textHeight_ : lineHeight_;
    const int32_t spacing = bounded_spacing(lineSpacing, line);
    int32_t w = 0;
    int64_t lines = 0;
    for (std::string l : lines_of(s)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        QString q = QString::fromStdString(l).left(kMeasuredLine);
        w = std::max<int32_t>(w, m.horizontalAdvance(q));
        ++lines;
    }
    if (width) *width = w;
    // Spacing lies between lines, so there is one less of it: three lines of 16 with spacing 2
    // give 48 + 4 = 52. With spacing -20, bounded to -16, they give 48 - 32 = 16, the height of
    // one line.
    if (height) *height = bounded_sum(lines * line + int64_t{spacing} * (lines - 1));
    return line;
}

void FontEntry::measureLabel(const std::string &text, bool newForm, int32_t *width, int32_t *height,
                             int32_t lineSpacing) const {
    if (width) *width = 0;
    if (height) *height = 0;
    // An empty label takes no room at all, unlike an empty text in measureText(), which is one
    // line high.
    if (text.empty()) return;
    int32_t w = 0, h = 0;
    measureText(text, &w, &h, false, lineSpacing);
    const int32_t extra = newForm ? 4 : 2;
    if (width) *width = bounded_sum(int64_t{w} + extra);
    if (height) *height = bounded_sum(int64_t{h} + extra);
}

// Estimates a size from counts instead of a text: ten characters of average width 7 are 70 wide.
int32_t FontEntry::measureCells(int32_t characters, int32_t lines, int32_t *width, int32_t *height,
                                bool textHeightOnly, int32_t lineSpacing) const {
    const int32_t line = textHeightOnly ? textHeight_ : lineHeight_;
    const int32_t spacing = bounded_spacing(lineSpacing, line);
    // In 64 bits and kept within 32: a size of a form may give any count.
    if (width) *width = bounded_sum(int64_t{characters} * averageWidth_);
    // The first line carries no spacing, which matches measureText(): 16 + (16 + 2) * 2 = 52 for
    // three lines.
    if (height) *height = bounded_sum(line + (int64_t{line} + spacing) * (int64_t{lines} - 1));
    return line;
}

QTextCharFormat FontEntry::charFormat(int verticalDpi) const {
    QTextCharFormat f;
    f.setFontFamilies({QString::fromStdString(face_)});
    // Points at the device's resolution, when one is given: size x 2400 / dpi twips.
    f.setFontPointSize(verticalDpi > 0 ? size_ * 120.0 / verticalDpi : size_);
    // Only weight 700 is bold here; other weights become normal, whereas scaledFont() passes the
    // weight on.
    f.setFontWeight(weight_ == 700 ? QFont::Bold : QFont::Normal);
    f.setFontItalic(italic_);
    f.setFontUnderline(underline_);
    f.setFontFixedPitch(is_fixed_pitch_face(face_.c_str()));
    return f;
}

// Entries go whatever their reference counts, so pointers from get() must not be used after the
// list is gone.
FontList::~FontList() {
    for (FontEntry *e : entries_) delete e;
}

FontEntry *FontList::get(const std::string &face, int32_t size, int32_t weight, bool italic, bool underline,
                         const std::string &codePage, uint32_t version) {
    // Mapping comes before the search, so requests for Helvetica and Arial with otherwise equal
    // values can share one entry.
    const std::string mapped = map_font_face(face, size);
    for (FontEntry *e : entries_)
        if (e->same(mapped, size, weight, italic, underline, codePage, version)) {
            ++e->refs_;
            return e;
        }
    auto *e = new FontEntry;
    e->face_ = mapped;
    e->requested_ = e->effective_ = codePage;
    e->size_ = size;
    e->weight_ = weight;
    e->italic_ = italic;
    e->underline_ = underline;
    e->version_ = version;
    // charset() reads the face, the requested code page and the version, so those fields must be
    // filled in first. A code page without a character set is registered as an error, but the
    // caller still gets a usable entry under ANSI.
    if (codePage != text(kAnsi) && e->charset() == 0) {
        ZERegisterStrErrorEx(nullptr, "viewerkit/fonts", "", __LINE__, 8, 0, kLocError, kMsgBadCharset, nullptr);
        e->effective_ = text(kAnsi);
    }
    // The metrics below are taken from this font, so it has to exist before the heights and widths
    // are set.
    e->font_ = e->scaledFont(0, 1, 1);
    QFontMetrics m(e->font_);
    e->textHeight_ = m.height();
    e->leading_ = std::max(0, m.leading());
    e->lineHeight_ = e->textHeight_ + e->leading_;
    // The average width of the cells: halfway between a narrow and a wide letter.
    e->averageWidth_ = (std::max(1, m.horizontalAdvance(QLatin1Char('i'))) + std::max(1, m.horizontalAdvance(QLatin1Char('W')))) / 2;
    entries_.insert(entries_.begin(), e);
    return e;
}

// Gives back one reference taken by get(). The last one removes the entry from the list before
// deleting it, so a later search cannot meet a dead pointer.
void FontList::release(FontEntry *entry) {
    if (!entry) return;
    if (--entry->refs_ > 0) return;
    entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    delete entry;
}

} // namespace tb::viewer
