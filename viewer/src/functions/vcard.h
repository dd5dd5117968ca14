// The address book's cards: a reader of vCard files (RFC 6350; the 3.0 and 2.1 forms read
// the same way for the properties used here) that gives each card's display name and mail
// address, and the rules that turn the picked entries into the form's To, Cc and Bcc lists.
// The files come from outside the viewer, so the reader bounds what it takes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::viewer::addr {

// Limits of the reader, each a refusal that names itself.
// A card file larger than this is not an address book but something else.
inline constexpr size_t kMaxFileBytes = 1u << 20;
// Entries taken from all files of the folder together: more than a picker can show.
inline constexpr size_t kMaxEntries = 10000;
// Card files read from the folder.
inline constexpr size_t kMaxFiles = 1000;
// Bytes read from the folder's files together, so that the many files allowed cannot
// together make the picker read a gigabyte.
inline constexpr size_t kMaxFolderBytes = 16u << 20;
// One property line after unfolding; longer lines are skipped, not kept in part.
inline constexpr size_t kMaxLineBytes = 16u << 10;

// One card: its display name (FN, else the mail address) and its preferred mail address
// (empty when the card has none).
struct Entry {
    std::string name;
    std::string email;
    bool operator==(const Entry &) const = default;
};

// The cards of one file's text. `error` names the limit a refused text exceeded.
struct ReadResult {
    std::vector<Entry> entries;
    std::string error;
};
ReadResult read_vcards(std::string_view text, size_t maxEntries = kMaxEntries);

// Every `*.vcf` file of a folder, in name order; files over the size limit are skipped and
// named in `error`.
ReadResult read_folder(const std::string &folder);

// The recipient wells.
enum Well { kTo = 0, kCc = 1, kBcc = 2 };
struct Pick {
    size_t entry;
    Well well;
};

// The address an entry contributes: its mail address reduced to a plain SMTP address
// ("SMTP:" prefixes removed, an address starting with "@" kept whole, Exchange forms
// reduced to the part after "/cn="), or, for an entry without one, its display name when
// `useMapi` is on. None when the entry cannot be used (then it belongs in the Problem box).
// Nothing holding a comma, a quote, a semicolon or a control character is used, since the lists are
// joined by "," and become mail headers.
std::optional<std::string> address_of(const Entry &e, bool useMapi);

// The lists the picks give, each joined by ",", and the names of the unusable entries.
struct Outcome {
    std::array<std::string, 3> lists;
    std::vector<std::string> unusable;
};
Outcome apply_picks(const std::vector<Entry> &entries, const std::vector<Pick> &picks, bool useMapi);

} // namespace tb::viewer::addr
