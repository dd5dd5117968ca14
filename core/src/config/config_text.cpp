// The line grammar of preference files, preference folders, value lists and form keys.
#include "config/config_text.h"

#include "util/util_misc.h"

namespace tb::core::config {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view strip_trailing(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Length of the suffix ".value" that a "*" reference ends in.
constexpr size_t kValueSuffix = 6;

} // namespace

std::string_view strip_leading(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return line.substr(i);
}

ParsedLine parse_line(std::string_view line) {
    ParsedLine out;
    line = strip_leading(line);
    if (line.empty() || line.front() == '#') return out;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        out.kind = LineKind::Ignored;
        return out;
    }
    out.kind = LineKind::Entry;
    out.key = strip_trailing(line.substr(0, eq));
    out.value = strip_trailing(strip_leading(line.substr(eq + 1)));
    return out;
}

void for_each_line(std::string_view text, const std::function<void(std::string_view line)> &visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            visit(text.substr(start));
            return;
        }
        visit(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

std::vector<std::pair<std::string, std::string>> read_entries(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    for_each_line(text, [&out](std::string_view line) {
        ParsedLine p = parse_line(line);
        if (p.kind == LineKind::Entry) out.emplace_back(std::string(p.key), std::string(p.value));
    });
    return out;
}

std::string version_text(const std::string &version) {
    uint32_t number = 0;
    if (ZUConvertVersionStringToNumber(version.c_str(), &number) != 0 || number == 0) return version;
    return std::to_string(number >> 24) + "." + std::to_string((number >> 16) & 0xFF);
}

std::string prefs_folder(const std::string &base, const std::string &product, const std::string &versionText) {
    std::string folder = base;
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder + "Tamberly/" + product + " " + versionText + "/prefs";
}

std::vector<std::u16string_view> split_list(std::u16string_view value) {
    std::vector<std::u16string_view> out;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(u',', start);
        if (comma == std::u16string_view::npos) {
            out.push_back(value.substr(start));
            return out;
        }
        out.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
}

bool list_has(std::u16string_view value, std::u16string_view item) {
    for (std::u16string_view e : split_list(value))
        if (e == item) return true;
    return false;
}

std::u16string list_without(std::u16string_view value, std::u16string_view item) {
    std::u16string out;
    bool first = true;
    for (std::u16string_view e : split_list(value)) {
        if (e == item) continue;
        if (!first) out.push_back(u',');
        out.append(e);
        first = false;
    }
    return out;
}

bool strip_pref(std::u16string_view reference, std::u16string *key) {
    size_t first = reference.find(u'.');
    size_t second = first == std::u16string_view::npos ? first : reference.find(u'.', first + 1);
    if (second == std::u16string_view::npos) {
        key->assign(reference);
        return true;
    }
    std::u16string_view rest = reference.substr(second + 1);
    char16_t lead = first + 1 < second ? reference[first + 1] : u'\0';
    if (lead == u'*') {
        if (rest.size() <= kValueSuffix) return false;
        key->assign(rest.substr(0, rest.size() - kValueSuffix));
        return true;
    }
    if (lead == u'g') {
        size_t dot = rest.find(u'.');
        if (dot == std::u16string_view::npos || dot + 1 == rest.size()) return false;
        key->assign(rest.substr(dot + 1));
        return true;
    }
    return false;
}

} // namespace tb::core::config
