// Data-path reduction and the one list parser of the engines.
#include "sealkit/paths.h"

namespace tb::sealkit {

namespace {
// Takes colon-separated paths and comma-separated lists apart, removing spaces, tabs and line
// breaks from the names, inside them as well as around them.
bool blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
} // namespace

std::u16string strip_blanks(const std::u16string &text) {
    std::u16string out;
    for (char16_t c : text)
        if (!blank(c)) out.push_back(c);
    return out;
}

// Without a colon the whole path is the segment: "x: b c" and "b c" both give "bc".
std::u16string last_segment(const std::u16string &path) {
    size_t colon = path.rfind(u':');
    return strip_blanks(colon == std::u16string::npos ? path : path.substr(colon + 1));
}

bool split_first(const std::u16string &path, std::u16string *prefix, std::u16string *rest) {
    size_t colon = path.find(u':');
    if (colon == std::u16string::npos) {
        // The rest is never stripped, unlike the prefix: "A : b:c" gives "A" and " b:c".
        prefix->clear();
        *rest = path;
        return false;
    }
    *prefix = strip_blanks(path.substr(0, colon));
    *rest = path.substr(colon + 1);
    return true;
}

std::vector<std::u16string> name_list(const std::u16string &text) {
    std::vector<std::u16string> names;
    size_t start = 0;
    // Reaching text.size() is allowed, as after a trailing comma; the empty name found there is
    // dropped. "a,,b c," gives "a" and "bc".
    while (start <= text.size()) {
        size_t comma = text.find(u',', start);
        size_t end = comma == std::u16string::npos ? text.size() : comma;
        std::u16string name = strip_blanks(text.substr(start, end - start));
        if (!name.empty()) names.push_back(std::move(name));
        if (comma == std::u16string::npos) break;
        start = comma + 1;
    }
    return names;
}

} // namespace tb::sealkit
