// The text side of preference files and configuration values: the line grammar of
// "prefs.config" files, the preference folders, comma-separated value lists and the
// keys that form references name.
//
// Line grammar (one line, without its end): leading white space is dropped; an empty
// line or one that then starts with "#" is a comment; any other line is split at its
// first "=": the key is the text before it without trailing white space, the value the
// text after it without leading and trailing white space. A line without "=" is ignored.
// There are no escapes and no quoting. Lines end at a line feed, a carriage return and
// line feed, or a lone carriage return.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tb::core::config {

inline constexpr const char *kPrefsFileName = "prefs.config";
// The header line of a user file that the system creates (written without a line end).
inline constexpr const char *kGeneratedHeader = "# Generated config file.";

enum class LineKind { Comment, Ignored, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Comment;
    std::string_view key;   // Entry only
    std::string_view value; // Entry only
};

// The line without its leading white space (blank, tab, vertical tab, form feed).
std::string_view strip_leading(std::string_view line);
ParsedLine parse_line(std::string_view line);
// Calls visit with each line of the text, without its line end. A final line end does
// not start another line.
void for_each_line(std::string_view text, const std::function<void(std::string_view line)> &visit);
// Every entry of a file's text in order of appearance (a repeated key appears again).
std::vector<std::pair<std::string, std::string>> read_entries(std::string_view text);

// The version text of a preference folder: "major.minor" from a version string that
// reads as a nonzero version number, the string itself otherwise.
std::string version_text(const std::string &version);
// "<base>/Tamberly/<product> <version text>/prefs".
std::string prefs_folder(const std::string &base, const std::string &product, const std::string &versionText);

// Comma-separated value lists: elements are neither trimmed nor unquoted.
std::vector<std::u16string_view> split_list(std::u16string_view value);
// Whether the item is one whole element of the list.
bool list_has(std::u16string_view value, std::u16string_view item);
// The list without any element equal to the item, the rest joined by ",".
std::u16string list_without(std::u16string_view value, std::u16string_view item);

// The configuration key that a form reference names; false for none. A reference with
// fewer than two "." is its own key. Otherwise, by the first character after the first
// ".": "*" takes the text after the second "." less its last six characters (".value");
// "g" takes the text after the first "." that follows the second; anything else, and a
// text that would be cut to nothing, names no key.
bool strip_pref(std::u16string_view reference, std::u16string *key);

} // namespace tb::core::config
