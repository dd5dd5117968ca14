// The reader of dialog and menu descriptions: lines, shell words, bounds and rules.
#include "platform/ui/description.h"

#include <set>

namespace tb::ui {
namespace {

// Turns the text of a dialog or menu description into a checked structure, stopping at the first
// broken rule. Both readers send the text through lines_of, which bounds its size, checks its
// encoding and splits the lines that hold entries into words, keeping their source line numbers
// for refusals. The readers then take the first entry as the head and check the rest in order,
// building a local result that is moved to the caller after the last check. Calls share no mutable
// state; the kind table is constant.
constexpr int kMaxId = 65535; // resource and control ids are 16-bit

// The one table serves both directions of the lookup. A kind without a row here has its word
// refused by the dialog reader and gets an empty string from control_kind_word.
struct Kind {
    const char *word;
    ControlKind kind;
};
constexpr Kind kKinds[] = {
    {"label", ControlKind::label},
    {"text", ControlKind::text},
    {"edit", ControlKind::edit},
    {"password", ControlKind::password},
    {"readonly-edit", ControlKind::readonlyEdit},
    {"multiline-readonly-edit", ControlKind::multilineReadonlyEdit},
    {"richedit", ControlKind::richedit},
    {"button", ControlKind::button},
    {"default-button", ControlKind::defaultButton},
    {"listbox", ControlKind::listbox},
    {"combobox", ControlKind::combobox},
    {"group", ControlKind::group},
    {"radio", ControlKind::radio},
    {"checkbox", ControlKind::checkbox},
    {"picture", ControlKind::picture},
    {"help-button", ControlKind::helpButton},
};

// Well-formed UTF-8 without NUL.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // NUL is valid UTF-8, but it would cut the text short for code that later reads it as a C
        // string.
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        // The lead byte gives the count n of continuation bytes and the top bits of the code
        // point. A stray continuation byte such as 0x80 matches none of the patterns and is
        // refused.
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        for (size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is refused before the read could pass the
            // view.
            if (i + k >= s.size()) return false;
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then
            // 0x20AC.
            cp = cp << 6 | (d & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the last code point. C0 80, for
        // instance, decodes to 0 with n = 1; without this test it would be a second spelling of
        // NUL that passes the check above.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// The newline is absent because lines_of has already cut the text there. The carriage return is
// present so that a CR LF line ending leaves no CR on the last word.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Splits a line into shell words (POSIX rules, no comments inside a line). False for an
// open quote or a trailing backslash.
bool split_words(std::string_view line, std::vector<std::string> *words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string w;
        // A word runs to the next blank outside quotes, so touching pieces join: a"b c"d is the
        // single word ab cd. Quotes with nothing between them still make an empty word, which lets
        // an empty title or text keep its place in the word count.
        while (i < line.size() && !blank(line[i])) {
            char c = line[i];
            if (c == '"') {
                ++i;
                for (;;) {
                    if (i >= line.size()) return false;
                    char d = line[i];
                    if (d == '"') {
                        ++i;
                        break;
                    }
                    // Before other characters the backslash stays in the word. A quoted \n
                    // therefore arrives as two characters, which shown_text later turns into a
                    // line break.
                    if (d == '\\' && i + 1 < line.size() &&
                        (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`')) {
                        w.push_back(line[i + 1]);
                        i += 2;
                        continue;
                    }
                    w.push_back(d);
                    ++i;
                }
            } else if (c == '\'') {
                ++i;
                size_t end = line.find('\'', i);
                if (end == std::string_view::npos) return false;
                w.append(line.substr(i, end - i));
                i = end + 1;
            } else if (c == '\\') {
                if (i + 1 >= line.size()) return false;
                w.push_back(line[i + 1]);
                i += 2;
            } else {
                w.push_back(c);
                ++i;
            }
        }
        words->push_back(std::move(w));
    }
    return true;
}

bool parse_id(const std::string &w, int *out) {
    // Five digits keep v at 99999 or less, so the sum cannot overflow before it is compared with
    // kMaxId. Leading zeros count as digits: 00007 gives 7, while 000007 is refused.
    if (w.empty() || w.size() > 5) return false;
    int v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > kMaxId) return false;
    *out = v;
    return true;
}

struct Line {
    size_t number;
    std::vector<std::string> words;
};

// The description's entries as words, with the common bounds checked.
bool lines_of(std::string_view text, const DescriptionLimits &limits, std::vector<Line> *out, std::string *why) {
    auto refuse = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    // The size is tested first, so the scans below run over a bounded text.
    if (text.size() > limits.maxBytes) return refuse("description larger than " + std::to_string(limits.maxBytes) + " bytes");
    if (!valid_utf8(text)) return refuse("description is not UTF-8 text");
    size_t number = 0, start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Counted before blank and comment lines are skipped, so the number in a refusal is the
        // line's place in the source text.
        ++number;
        size_t first = 0;
        while (first < line.size() && blank(line[first])) ++first;
        // A # after leading blanks still makes a comment line; further along the line it is an
        // ordinary character.
        if (first < line.size() && line[first] != '#') {
            Line l{number, {}};
            if (!split_words(line, &l.words)) return refuse("line " + std::to_string(number) + ": open quote");
            for (const std::string &w : l.words)
                if (w.size() > limits.maxText)
                    return refuse("line " + std::to_string(number) + ": text longer than " +
                                  std::to_string(limits.maxText) + " bytes");
            // The head is counted in out as well, hence > and not >=. With maxEntries 256, the
            // 257th entry finds 256 stored and is added, making a head and 256 controls; the 258th
            // finds 257 and is refused.
            if (out->size() > limits.maxEntries)
                return refuse("more than " + std::to_string(limits.maxEntries) + " entries");
            out->push_back(std::move(l));
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    // A text of blank lines and comments ends here, so the readers may call lines.front() without
    // a test of their own.
    if (out->empty()) return refuse("empty description");
    return true;
}

} // namespace

const char *control_kind_word(ControlKind k) {
    for (const Kind &x : kKinds)
        if (x.kind == k) return x.word;
    return "";
}

// The match is exact, case included. For an unknown word *out keeps its value.
bool control_kind_of(std::string_view word, ControlKind *out) {
    for (const Kind &x : kKinds)
        if (word == x.word) {
            *out = x.kind;
            return true;
        }
    return false;
}

bool read_dialog_description(std::string_view text, int expectedId, DialogDescription *out, std::string *why,
                             const DescriptionLimits &limits) {
    std::vector<Line> lines;
    if (!lines_of(text, limits, &lines, why)) return false;
    auto refuse = [&](const Line &l, const char *reason) {
        if (why) *why = "line " + std::to_string(l.number) + ": " + reason;
        return false;
    };
    DialogDescription d;
    const Line &head = lines.front();
    // parse_id must come before the test for 0, as it fills d.id. Id 0 is refused in the text; as
    // expectedId it means that any id will do.
    if (head.words.size() != 3 || head.words[0] != "dialog" || !parse_id(head.words[1], &d.id) || d.id == 0)
        return refuse(head, "expected 'dialog <id> \"<title>\"'");
    if (expectedId != 0 && d.id != expectedId) return refuse(head, "the description names another dialog");
    d.title = head.words[2];
    std::set<int> ids;
    for (size_t i = 1; i < lines.size(); ++i) {
        const Line &l = lines[i];
        const auto &w = l.words;
        ControlDescription c;
        if ((w.size() != 4 && w.size() != 6) || w[0] != "control" || !control_kind_of(w[2], &c.kind))
            return refuse(l, "expected 'control <id> <kind> \"<text>\" [bitmap|icon <id>]'");
        // parse_id takes no sign, so a label's -1 has to be caught first. With another kind, -1
        // goes on to parse_id and is refused.
        if (w[1] == "-1" && c.kind == ControlKind::label) c.id = -1;
        else if (!parse_id(w[1], &c.id)) return refuse(l, "control id out of 0-65535");
        c.text = w[3];
        // The two extra words are optional even for a picture: with four words it is accepted and
        // keeps PictureKind::none and pictureId 0.
        if (w.size() == 6) {
            if (c.kind != ControlKind::picture) return refuse(l, "only pictures carry a bitmap or an icon");
            if (w[4] == "bitmap") c.picture = PictureKind::bitmap;
            else if (w[4] == "icon") c.picture = PictureKind::icon;
            else return refuse(l, "expected 'bitmap' or 'icon'");
            if (!parse_id(w[5], &c.pictureId)) return refuse(l, "picture id out of 0-65535");
        }
        // Controls at -1 stay out of the set, so several labels can share it. A label with a
        // number of its own is checked for repeats like the other kinds.
        if (c.id != -1 && !ids.insert(c.id).second) return refuse(l, "control id given twice");
        d.controls.push_back(std::move(c));
    }
    *out = std::move(d);
    return true;
}

bool read_menu_description(std::string_view text, int expectedId, MenuDescription *out, std::string *why,
                           const DescriptionLimits &limits) {
    std::vector<Line> lines;
    if (!lines_of(text, limits, &lines, why)) return false;
    auto refuse = [&](const Line &l, const char *reason) {
        if (why) *why = "line " + std::to_string(l.number) + ": " + reason;
        return false;
    };
    MenuDescription m;
    const Line &head = lines.front();
    if (head.words.size() != 2 || head.words[0] != "menu" || !parse_id(head.words[1], &m.id) || m.id == 0)
        return refuse(head, "expected 'menu <id>'");
    if (expectedId != 0 && m.id != expectedId) return refuse(head, "the description names another menu");
    std::set<int> ids;
    for (size_t i = 1; i < lines.size(); ++i) {
        const Line &l = lines[i];
        const auto &w = l.words;
        MenuEntry e;
        if (w.size() == 2 && w[0] == "popup") {
            e.kind = MenuEntry::Kind::popup;
            e.text = w[1];
        } else if (w.size() == 1 && w[0] == "separator") {
            e.kind = MenuEntry::Kind::separator;
        } else if (w.size() == 3 && w[0] == "item") {
            if (!parse_id(w[1], &e.id)) return refuse(l, "item id out of 0-65535");
            // The set covers the whole menu, so two popups cannot hold items with the same id.
            if (!ids.insert(e.id).second) return refuse(l, "item id given twice");
            e.text = w[2];
        } else {
            return refuse(l, "expected 'popup \"<text>\"', 'item <id> \"<text>\"' or 'separator'");
        }
        // Makes the first entry a popup, so a later item or separator has a group to belong to. A
        // menu with nothing after its head passes with no entries.
        if ((e.kind != MenuEntry::Kind::popup) && (m.entries.empty()))
            return refuse(l, "an item or separator before the first popup");
        m.entries.push_back(std::move(e));
    }
    *out = std::move(m);
    return true;
}

std::string shown_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The four characters a\nb come out as three, with a line break in the middle. A backslash
        // before another character, or at the very end, is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace tb::ui
