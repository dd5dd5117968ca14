// RTF reader and writer over Qt's text documents (see rtf.h).
#include "rtf.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace tb::richtext {
namespace {

// Turns RTF bytes into a Qt text document, writes such a document back as RTF, and rescales sizes
// directly in RTF text. The reader walks its input once: braces save and restore a formatting
// state, control words change that state, and text bytes wait in a buffer that is decoded and
// inserted under the state they were read in. The buffer must therefore be emptied before the
// state changes. The writer builds the body first, because the font and colour tables that precede
// it in the output are collected on the way. Both directions share the 15 twips per pixel scale,
// so margins survive a round trip.
constexpr int kMaxWordLength = 32;
// Ten digits reach at most 9999999999, which fits a long long even after the multiplication by 120
// in rescale_rtf. The reader clamps the number to the int range afterwards.
constexpr int kMaxDigits = 10;
constexpr double kTwipsPerPixel = 15.0; // document pixels are 1/96 inch

// Bytes in a code page to text, through iconv; an unknown code page reads as 1252.
QString decode_bytes(const std::string &bytes, int codePage) {
    if (bytes.empty()) return {};
    std::string name = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Four output bytes per input byte, plus a little, leave room for the UTF-8 form and for the
    // three-byte replacement character.
    std::string out(bytes.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    char *o = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // iconv moves `in` and `o` along as it converts, so after a failure both stand at the
        // offending byte and the loop resumes from there. Success means the whole input was used
        // up.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // A byte the code page does not have: a replacement character, and on.
        ++in;
        --inLeft;
        if (outLeft >= 3) {
            std::memcpy(o, "\xEF\xBF\xBD", 3);
            o += 3;
            outLeft -= 3;
        }
    }
    iconv_close(cd);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size() - outLeft));
}

// An entry comes into being the first time its number is mentioned in the font table. While its
// name is empty, char_format sets no family and the document's default font applies.
struct FontEntry {
    QString name;
    int charset = 0;
    QString family = QStringLiteral("fnil");
};

struct State {
    enum class Dest { text, fontTable, colourTable, skip };
    Dest dest = Dest::text;
    int font = -1;       // the font number (-1: the default font)
    // Half points, as \fs counts them: 24 is 12 pt.
    int halfPoints = 24;
    bool bold = false, italic = false, underline = false;
    int fg = 0, bg = 0;  // colour table indexes (0: automatic)
    int uc = 1;
    Qt::Alignment align = Qt::AlignLeft;
    int left = 0, right = 0, first = 0; // twips
};

// A one-pass parser that writes into the given document through a cursor. An instance serves one
// run, because its position, tables and counters are not reset. The document may hold partial
// content when run fails, which is why read_rtf hands it a scratch document.
class Reader {
  public:
    Reader(std::string_view in, QTextDocument &doc) : in_(in), cursor_(&doc) {}

    Status run() {
        size_t i = 0;
        while (i < in_.size() && (in_[i] == ' ' || in_[i] == '\r' || in_[i] == '\n' || in_[i] == '\t')) ++i;
        if (in_.substr(i, 5) != "{\\rtf") return Status::notRtf;
        // The position stays on the opening brace, so the main loop counts the document's own
        // group like any other.
        pos_ = i;
        std::vector<State> stack;
        State st;
        int depth = 0;
        bool started = false;
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                // Text before the brace belongs to the outer state and is inserted before that
                // state is saved. The inner group then starts as a copy of it.
                flush(st);
                if (++depth > kMaxDepth) return Status::tooDeep;
                stack.push_back(st);
                ++pos_;
                started = true;
                continue;
            }
            if (c == '}') {
                // The flush must come before the state is restored: in "{\b x}y" the x is inserted
                // bold here, and y later with the outer format.
                flush(st);
                if (depth == 0) return Status::unbalanced;
                // A last font name without its closing semicolon is still stored. After a normal
                // ";" the name is already empty, so the font is not counted twice.
                if (st.dest == State::Dest::fontTable && !fontName_.isEmpty()) end_font();
                --depth;
                st = stack.back();
                stack.pop_back();
                ++pos_;
                if (depth == 0) break; // the document's group ends
                continue;
            }
            if (c == '\\') {
                Status s = control(st);
                if (s != Status::ok) return s;
                continue;
            }
            ++pos_;
            // Bare line breaks in RTF are only layout of the source. They are neither text nor
            // part of the fallback characters counted by skipCount_.
            if (c == '\r' || c == '\n') continue;
            if (skipCount_ > 0) {
                --skipCount_;
                continue;
            }
            text_byte(st, c);
            if (chars_ > kMaxTextChars) return Status::tooMuchText;
            if (entries_ > kMaxTableEntries) return Status::tooManyEntries;
        }
        flush(st);
        if (!started || depth != 0) return Status::unbalanced;
        return Status::ok;
    }

  private:
    // Sends one byte to where the current destination wants it. Plain characters, \'xx bytes and
    // escaped symbols all come through here, after the callers have dealt with skipCount_.
    void text_byte(State &st, char c) {
        switch (st.dest) {
        case State::Dest::skip: return;
        case State::Dest::fontTable:
            if (c == ';') end_font();
            else fontName_ += QChar::fromLatin1(c);
            return;
        case State::Dest::colourTable:
            if (c == ';') {
                // Each semicolon closes one entry, even an empty one, so that positions match the
                // \cf and \highlight numbers. "{\colortbl ;\red255\green0\blue0;}" gives an
                // invalid colour at 0, meaning automatic, and red at 1.
                colours_.push_back(colourSet_ ? QColor(r_, g_, b_) : QColor());
                r_ = g_ = b_ = 0;
                colourSet_ = false;
                ++entries_;
            }
            return;
        case State::Dest::text:
            // Bytes are gathered rather than decoded one by one, because a character may take
            // several in a multi-byte code page: under 932, \'82\'a0 is a single character and
            // must reach iconv whole.
            pending_ += c;
            ++chars_;
            return;
        }
    }

    void end_font() {
        FontEntry &f = fonts_[fontNumber_];
        f.name = fontName_.trimmed();
        fontName_.clear();
        ++entries_;
    }

    // Pending code-page bytes become text in the state's format.
    void flush(const State &st) {
        // Emptying the buffer even when nothing is inserted keeps old bytes from turning up later
        // under another state.
        if (pending_.empty() || st.dest != State::Dest::text) {
            pending_.clear();
            return;
        }
        const QString t = decode_bytes(pending_, codePage_);
        pending_.clear();
        insert(st, t);
    }

    // Builds the complete format from the state each time, so nothing is inherited from the text
    // before the cursor. Unknown font numbers and colour indexes outside the table leave that
    // property unset.
    QTextCharFormat char_format(const State &st) const {
        QTextCharFormat f;
        const int number = st.font >= 0 ? st.font : defaultFont_;
        auto it = fonts_.find(number);
        if (it != fonts_.end() && !it->second.name.isEmpty()) f.setFontFamilies({it->second.name});
        f.setFontPointSize(st.halfPoints / 2.0);
        f.setFontWeight(st.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(st.italic);
        f.setFontUnderline(st.underline);
        if (st.fg > 0 && st.fg < static_cast<int>(colours_.size()) && colours_[st.fg].isValid())
            f.setForeground(colours_[st.fg]);
        if (st.bg > 0 && st.bg < static_cast<int>(colours_.size()) && colours_[st.bg].isValid())
            f.setBackground(colours_[st.bg]);
        return f;
    }

    // Converts twips to the document's pixels: \li720 becomes a left margin of 48 pixels, half an
    // inch. The writer's twips() is the inverse.
    QTextBlockFormat block_format(const State &st) const {
        QTextBlockFormat b;
        b.setAlignment(st.align);
        b.setLeftMargin(st.left / kTwipsPerPixel);
        b.setRightMargin(st.right / kTwipsPerPixel);
        b.setTextIndent(st.first / kTwipsPerPixel);
        return b;
    }

    void insert(const State &st, const QString &t) {
        if (t.isEmpty()) return;
        // The first text in a paragraph fixes its block format. Alignment or indent words read
        // after it take effect from the next \par on.
        if (!blockStarted_) {
            cursor_.setBlockFormat(block_format(st));
            blockStarted_ = true;
        }
        cursor_.insertText(t, char_format(st));
    }

    void paragraph(const State &st) {
        flush(st);
        if (st.dest != State::Dest::text) return;
        // An empty paragraph never passed through insert, so its format is applied here before the
        // next block is opened.
        if (!blockStarted_) cursor_.setBlockFormat(block_format(st));
        cursor_.insertBlock(block_format(st), char_format(st));
        // The new block inherits the current format but counts as not started, so a \pard or \qc
        // right after \par can still change it.
        blockStarted_ = false;
        ++chars_;
    }

    // A control word or symbol at pos_ (a backslash).
    Status control(State &st) {
        // On entry pos_ is at the backslash, and on return it is past the whole control, including
        // its number and the one space that ends it. The caller does not advance it.
        ++pos_;
        if (pos_ >= in_.size()) return Status::unbalanced;
        const char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '\\':
            case '{':
            case '}': symbol(st, c); break;
            case '\'': {
                int value = 0, n = 0;
                while (n < 2 && pos_ < in_.size() && std::isxdigit(static_cast<unsigned char>(in_[pos_]))) {
                    const char h = in_[pos_++];
                    // The two hex digits make one byte in the document's code page, not a Unicode
                    // value: \'e9 gives 14 * 16 + 9 = 233, which is é under 1252. The byte joins
                    // the pending ones and is decoded with them.
                    value = value * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                    ++n;
                }
                if (n == 0) break;
                if (skipCount_ > 0) {
                    --skipCount_;
                    break;
                }
                text_byte(st, static_cast<char>(value));
                break;
            }
            case '*': st.dest = State::Dest::skip; break;
            // The no-break space is inserted as Unicode and bypasses the byte buffer, so the bytes
            // before it have to go in first to keep the order.
            case '~': flush(st); insert(st, QString(QChar(0xA0))); break;
            case '_': flush(st); insert(st, QString(QChar(0x2011))); break;
            case '\r':
            case '\n': paragraph(st); break;
            default: break;
            }
            return Status::ok;
        }
        std::string word;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_]))) {
            // Letters beyond the limit are consumed but not stored, so an overlong word does not
            // spill into the text.
            if (static_cast<int>(word.size()) < kMaxWordLength) word += in_[pos_];
            ++pos_;
        }
        bool has = false, negative = false;
        long long number = 0;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            if (digits < kMaxDigits) number = number * 10 + (in_[pos_] - '0');
            ++digits;
            ++pos_;
            has = true;
        }
        number = std::clamp<long long>(negative ? -number : number, -2147483648LL, 2147483647LL);
        // One space after a control word is its delimiter and not text; a second one would be
        // text.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        apply(st, word, has, static_cast<int>(number));
        return Status::ok;
    }

    void symbol(State &st, char c) {
        if (skipCount_ > 0) {
            --skipCount_;
            return;
        }
        text_byte(st, c);
    }

    // Words whose group holds no body text for this reader. The whole group is dropped, as for \*,
    // because apply sets the destination to skip until the closing brace restores it.
    static bool skipped_destination(const std::string &w) {
        static const char *const kWords[] = {"stylesheet", "info", "pict", "header", "headerl", "headerr", "headerf",
                                             "footer", "footerl", "footerr", "footerf", "footnote", "fldinst",
                                             "object", "listtable", "listoverridetable", "revtbl", "rsidtbl",
                                             "generator", "xmlnstbl", "themedata", "colorschememapping",
                                             "latentstyles", "datastore", "pgdsctbl", "author", "title", "subject",
                                             "operator", "company", "bkmkstart", "bkmkend", "pn", "pntext",
                                             "listtext", "shp", "nonshppict", "background", "filetbl", "falt",
                                             "panose", "comment", "keywords", "doccomm", "template", "userprops"};
        return std::any_of(std::begin(kWords), std::end(kWords), [&](const char *k) { return w == k; });
    }

    // Acts on one control word; `has` tells \b from \b0, as `n` is 0 in both. Words that open a
    // destination are tested first, then the current destination decides how the rest are read, so
    // \f names an entry inside the font table but selects a font in the text. Unknown words are
    // ignored.
    void apply(State &st, const std::string &w, bool has, int n) {
        if (w == "fonttbl") {
            flush(st);
            st.dest = State::Dest::fontTable;
            return;
        }
        if (w == "colortbl") {
            flush(st);
            st.dest = State::Dest::colourTable;
            return;
        }
        if (skipped_destination(w)) {
            flush(st);
            st.dest = State::Dest::skip;
            return;
        }
        if (st.dest == State::Dest::skip) return;
        if (st.dest == State::Dest::fontTable) {
            if (w == "f" && has) {
                // A new font number also ends a previous name that lacked its semicolon, and it
                // must do so before fontNumber_ changes.
                if (!fontName_.isEmpty()) end_font();
                fontNumber_ = n;
            } else if (w == "fcharset" && has) {
                fonts_[fontNumber_].charset = n;
            } else if (w == "fnil" || w == "froman" || w == "fswiss" || w == "fmodern" || w == "fscript" ||
                       w == "fdecor" || w == "ftech" || w == "fbidi") {
                fonts_[fontNumber_].family = QString::fromStdString(w);
            }
            return;
        }
        if (st.dest == State::Dest::colourTable) {
            const int v = std::clamp(n, 0, 255);
            if (w == "red") r_ = v, colourSet_ = true;
            else if (w == "green") g_ = v, colourSet_ = true;
            else if (w == "blue") b_ = v, colourSet_ = true;
            return;
        }
        // Text destination.
        if (w == "par") return paragraph(st);
        // Text read so far takes the format, and the code page, from before this word. \par
        // returns earlier because paragraph flushes by itself.
        flush(st);
        if (w == "ansicpg" && has) codePage_ = n;
        else if (w == "deff" && has) defaultFont_ = n;
        else if (w == "line") insert(st, QString(QChar::LineSeparator)), ++chars_;
        else if (w == "tab") insert(st, QStringLiteral("\t")), ++chars_;
        else if (w == "u" && has) {
            // RTF writes the unit as a signed 16-bit number, so values from 0x8000 up arrive
            // negative: -1279 + 65536 = 64257, which is U+FB01.
            const int unit = n < 0 ? n + 65536 : n;
            if (unit >= 0 && unit <= 0xFFFF) insert(st, QString(QChar(static_cast<char16_t>(unit))));
            ++chars_;
            skipCount_ = st.uc;
        } else if (w == "uc" && has) st.uc = std::clamp(n, 0, 10);
        else if (w == "plain") {
            st.font = -1;
            st.halfPoints = 24;
            st.bold = st.italic = st.underline = false;
            st.fg = st.bg = 0;
        } else if (w == "pard") {
            st.align = Qt::AlignLeft;
            st.left = st.right = st.first = 0;
            if (!blockStarted_) cursor_.setBlockFormat(block_format(st));
        } else if (w == "f" && has) st.font = n;
        else if (w == "fs" && has) st.halfPoints = std::clamp(n, 1, 3276);
        else if (w == "b") st.bold = !has || n != 0;
        else if (w == "i") st.italic = !has || n != 0;
        else if (w == "ul") st.underline = !has || n != 0;
        else if (w == "ulnone") st.underline = false;
        else if (w == "cf" && has) st.fg = std::max(0, n);
        else if ((w == "highlight" || w == "cb") && has) st.bg = std::max(0, n);
        else if (w == "ql") st.align = Qt::AlignLeft;
        else if (w == "qc") st.align = Qt::AlignHCenter;
        else if (w == "qr") st.align = Qt::AlignRight;
        else if (w == "qj") st.align = Qt::AlignJustify;
        else if (w == "li" && has) st.left = std::clamp(n, -31680, 31680);
        else if (w == "ri" && has) st.right = std::clamp(n, -31680, 31680);
        else if (w == "fi" && has) st.first = std::clamp(n, -31680, 31680);
        if (!blockStarted_ && (w == "ql" || w == "qc" || w == "qr" || w == "qj" || w == "li" || w == "ri" || w == "fi"))
            cursor_.setBlockFormat(block_format(st));
    }

    std::string_view in_;
    QTextCursor cursor_;
    size_t pos_ = 0;
    // Raw bytes in codePage_, not yet decoded; flush is the way out.
    std::string pending_;
    int codePage_ = 1252;
    int defaultFont_ = 0;
    std::map<int, FontEntry> fonts_;
    int fontNumber_ = 0;
    QString fontName_;
    std::vector<QColor> colours_;
    int r_ = 0, g_ = 0, b_ = 0;
    bool colourSet_ = false;
    int skipCount_ = 0;
    size_t chars_ = 0;
    // Fonts and colours together, held against the single limit kMaxTableEntries.
    int entries_ = 0;
    // False until the current paragraph receives text; until then its block format may still be
    // replaced.
    bool blockStarted_ = false;
};

// ---- writing

// A character as one byte of code page 1252 (false when it has none).
bool to_cp1252(char16_t c, unsigned char &out) {
    // Opened on the first call and kept, since the function runs once per character.
    static iconv_t cd = iconv_open("CP1252", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // The two bytes are laid out low byte first to match UTF-16LE, whatever the byte order of the
    // machine.
    char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    char buf[4];
    char *ip = in, *op = buf;
    size_t il = 2, ol = sizeof buf;
    // Returns the descriptor to its initial state, so that an earlier failed character does not
    // influence this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - buf != 1) return false;
    out = static_cast<unsigned char>(buf[0]);
    return true;
}

void write_text(std::string &out, const QString &text) {
    char buf[16];
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            // The trailing space ends the control word; without it, following letters would become
            // part of its name.
            out += "\\tab ";
        } else if (c == 0x2028) {
            out += "\\line ";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            unsigned char b = 0;
            if (c >= 0x80 && to_cp1252(c, b)) {
                // Characters that code page 1252 has take the short byte form: the euro sign
                // becomes \'80.
                std::snprintf(buf, sizeof buf, "\\'%02x", b);
            } else {
                std::snprintf(buf, sizeof buf, "\\u%d?", static_cast<int>(static_cast<int16_t>(c)));
            }
            out += buf;
        }
    }
}

std::string colour_words(const QColor &c) {
    return "\\red" + std::to_string(c.red()) + "\\green" + std::to_string(c.green()) + "\\blue" + std::to_string(c.blue()) + ";";
}

int twips(qreal pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerPixel)); }

} // namespace

Status read_rtf(std::string_view rtf, QTextDocument &document) {
    if (rtf.size() > kMaxRtfBytes) return Status::tooLarge;
    // Parsing goes into a scratch document, so on any error the caller's document keeps its
    // content.
    QTextDocument scratch;
    Reader reader(rtf, scratch);
    const Status s = reader.run();
    if (s != Status::ok) return s;
    document.clear();
    QTextCursor c(&document);
    c.insertFragment(QTextDocumentFragment(&scratch));
    QTextCursor first(&document);
    // The first block's alignment and margins are copied explicitly, as the fragment goes into a
    // block that already exists in the cleared document.
    first.setBlockFormat(scratch.begin().blockFormat());
    return Status::ok;
}

std::string write_rtf(const QTextDocument &document) {
    std::vector<QString> fonts;
    std::vector<QColor> colours;
    auto font_index = [&](const QString &f) {
        auto it = std::find(fonts.begin(), fonts.end(), f);
        if (it != fonts.end()) return static_cast<int>(it - fonts.begin());
        fonts.push_back(f);
        return static_cast<int>(fonts.size() - 1);
    };
    auto colour_index = [&](const QColor &c) {
        // Rebuilding the colour from its three components drops transparency, which the colour
        // table cannot express, so shades differing only in alpha share an entry.
        const QColor rgb = QColor(c.red(), c.green(), c.blue());
        auto it = std::find(colours.begin(), colours.end(), rgb);
        // Indexes start at 1 because entry 0 of the written table is the empty automatic colour.
        if (it != colours.end()) return static_cast<int>(it - colours.begin()) + 1;
        colours.push_back(rgb);
        return static_cast<int>(colours.size());
    };
    const QString defaultFamily = document.defaultFont().family();
    // Registered first, so the default family gets number 0 and agrees with \deff0 in the header.
    font_index(defaultFamily);
    std::string body;
    bool firstBlock = true;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        // \par separates blocks and is not written after the last one, where the reader would open
        // an extra empty paragraph.
        if (!firstBlock) body += "\\par\n";
        firstBlock = false;
        const QTextBlockFormat bf = b.blockFormat();
        body += "\\pard";
        const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
        body += a == Qt::AlignHCenter ? "\\qc" : a == Qt::AlignRight ? "\\qr" : a == Qt::AlignJustify ? "\\qj" : "\\ql";
        if (int v = twips(bf.leftMargin())) body += "\\li" + std::to_string(v);
        if (int v = twips(bf.rightMargin())) body += "\\ri" + std::to_string(v);
        if (int v = twips(bf.textIndent())) body += "\\fi" + std::to_string(v);
        body += ' ';
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat cf = f.charFormat();
            const QStringList families = cf.fontFamilies().toStringList();
            const QString family = families.isEmpty() ? defaultFamily : families.first();
            // A font sized in pixels reports no point size (-1), so the size falls back to the
            // document's font and then to 12 pt. Doubling keeps half sizes: 10.5 pt is written as
            // \fs21.
            const double pt = cf.fontPointSize() > 0 ? cf.fontPointSize() : document.defaultFont().pointSizeF();
            const int half = std::max(1, static_cast<int>(std::lround((pt > 0 ? pt : 12.0) * 2)));
            // \plain resets the character format for each fragment, so only attributes that are on
            // need writing.
            body += "\\plain\\f" + std::to_string(font_index(family)) + "\\fs" + std::to_string(half);
            if (cf.fontWeight() > QFont::Normal) body += "\\b";
            if (cf.fontItalic()) body += "\\i";
            if (cf.fontUnderline()) body += "\\ul";
            if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
                body += "\\cf" + std::to_string(colour_index(cf.foreground().color()));
            if (cf.hasProperty(QTextFormat::BackgroundBrush) && cf.background().style() != Qt::NoBrush)
                body += "\\highlight" + std::to_string(colour_index(cf.background().color()));
            body += ' ';
            write_text(body, f.text());
        }
    }
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
        std::string name;
        write_text(name, fonts[i]);
        // A semicolon would end the name early in the font table, so it is removed from the name.
        name.erase(std::remove(name.begin(), name.end(), ';'), name.end());
        out += name + ";}";
    }
    out += "}";
    if (!colours.empty()) {
        out += "{\\colortbl ;";
        for (const QColor &c : colours) out += colour_words(c);
        out += "}";
    }
    out += "\n" + body + "}";
    return out;
}

// Lays plain text out as one paragraph per line, all with the same format and alignment, and lets
// write_rtf do the encoding. Empty text still yields one paragraph, and an invalid background
// leaves the given format's own in place.
std::string text_to_rtf(const QString &text, const QTextCharFormat &format, Qt::Alignment alignment,
                        const QColor &background) {
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextBlockFormat bf;
    bf.setAlignment(alignment);
    c.setBlockFormat(bf);
    QTextCharFormat f = format;
    if (background.isValid()) f.setBackground(background);
    QString t = text;
    // Windows line ends are reduced first; otherwise each line would keep a carriage return at its
    // end.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = t.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) c.insertBlock(bf, f);
        c.insertText(lines[i], f);
    }
    return write_rtf(doc);
}

// Multiplies the numbers of \fs, \fi, \li and \ri by 120 / dpi and copies everything else as it
// stands. A dpi of 120, or one that is not positive, returns the input unchanged.
std::string rescale_rtf(std::string_view rtf, int dpi) {
    if (dpi <= 0 || dpi == 120) return std::string(rtf);
    std::string out;
    out.reserve(rtf.size() + 16);
    size_t i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= rtf.size()) {
            out += c;
            break;
        }
        const char next = rtf[i + 1];
        // Copying both characters together matters for an escaped backslash: in "\\fs24" the
        // second backslash must not be taken as the start of a control word.
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            out += c;
            out += next; // an escaped character goes as it is
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j])) && j - i <= kMaxWordLength) ++j;
        const std::string_view word = rtf.substr(i + 1, j - i - 1);
        out.append(rtf.substr(i, j - i));
        i = j;
        // For other words only the name has been copied so far; the loop then copies their number
        // like ordinary characters.
        if (word != "fs" && word != "fi" && word != "li" && word != "ri") continue;
        bool negative = false;
        if (i < rtf.size() && rtf[i] == '-') {
            negative = true;
            ++i;
        }
        size_t k = i;
        long long n = 0;
        while (k < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[k])) && k - i < kMaxDigits)
            n = n * 10 + (rtf[k++] - '0');
        if (k == i) {
            if (negative) out += '-';
            continue;
        }
        if (n != 0) {
            const long long scaled = n * 120;
            long long q = scaled / dpi;
            // Rounds to the nearest, with exact halves going down. At 96 dpi, 24 gives 2880 / 96 =
            // 30, 23 gives 28.75 and so 29, and 22 gives 27.5 and so 27. The sign is kept apart,
            // so negative indents round by the same amounts.
            if (2 * (scaled % dpi) > dpi) ++q;
            n = q;
        }
        if (negative) out += '-';
        out += std::to_string(n);
        i = k;
    }
    return out;
}

} // namespace tb::richtext
