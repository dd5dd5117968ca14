// The profile reader of Windows CGI.
#include "cgi/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <utility>

#include "platform/ascii.h"

namespace tb::urlagent::cgi {

const char *profile_fault_text(ProfileFault fault) {
    switch (fault) {
    case ProfileFault::None: return "";
    case ProfileFault::Unreadable: return "the profile file cannot be read";
    // The numbers in these texts are written out by hand: 1048576 is kMaxProfileBytes (1 << 20)
    // and 32000 is kMaxProfileLine, so a changed limit needs its text changed too.
    case ProfileFault::TooLarge: return "the profile file is larger than 1048576 bytes";
    case ProfileFault::LineTooLong: return "a line of the profile file is longer than 32000 characters";
    case ProfileFault::NulByte: return "the profile file holds a NUL byte";
    }
    return "";
}

ProfileFault Profile::parse(std::string_view text, Profile *out) {
    // Cleared before any check, so that a refused text leaves *out empty instead of holding an
    // earlier profile.
    out->sections_.clear();
    if (text.size() > kMaxProfileBytes) return ProfileFault::TooLarge;
    if (text.find('\0') != std::string_view::npos) return ProfileFault::NulByte;
    // Points into sections_, whose push_back may move the elements; it is therefore set again
    // right after each one.
    Section *open = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without LF, end is text.size(), so start passes it and the loop ends.
        start = end + 1;
        // Measured before trimming, so blanks and a CR count: 32000 characters followed by CR LF
        // make 32001 and are refused.
        if (line.size() > kMaxProfileLine) {
            out->sections_.clear();
            return ProfileFault::LineTooLong;
        }
        line = platform::trim(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A "[" line without "]" opens nothing; the keys after it still go to the section open
            // before.
            if (close == std::string_view::npos) continue;
            // For "[CGI]" close is 4, and substr(1, 3) gives "CGI"; whatever follows the "]" is
            // dropped.
            out->sections_.push_back(Section{std::string(platform::trim(line.substr(1, close - 1))), {}});
            open = &out->sections_.back();
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || !open) continue;
        const std::string_view key = platform::trim(line.substr(0, eq));
        if (key.empty()) continue;
        // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". "a=" is kept with an
        // empty value, which find() tells apart from an absent key.
        open->entries.push_back(Entry{std::string(key), std::string(platform::trim(line.substr(eq + 1)))});
    }
    return ProfileFault::None;
}

ProfileFault Profile::load(const std::string &path, Profile *out) {
    out->sections_.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ProfileFault::Unreadable;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ProfileFault::Unreadable;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Checked after each piece, so text never grows more than one buffer past the limit,
        // however long the file is.
        if (text.size() > kMaxProfileBytes) {
            ::close(fd);
            return ProfileFault::TooLarge;
        }
    }
    ::close(fd);
    return parse(text, out);
}

// The pointer goes into sections_ and is good only until the profile is parsed or loaded again, or
// destroyed; the same holds for what find() returns.
const Profile::Section *Profile::section_of(std::string_view name) const {
    for (const Section &s : sections_)
        if (platform::same_ignoring_case(s.name, name)) return &s;
    return nullptr;
}

bool Profile::has_section(std::string_view section) const { return section_of(section) != nullptr; }

const std::string *Profile::find(std::string_view section, std::string_view key) const {
    const Section *s = section_of(section);
    if (!s) return nullptr;
    // Only the first section of that name is searched; a key that stands only in a later one of
    // the same name gives null.
    for (const Entry &e : s->entries)
        if (platform::same_ignoring_case(e.key, key)) return &e.value;
    return nullptr;
}

std::vector<std::string> Profile::keys(std::string_view section) const {
    std::vector<std::string> r;
    const Section *s = section_of(section);
    if (!s) return r;
    std::unordered_set<std::string> seen; // lower-cased
    for (const Entry &e : s->entries) {
        std::string lower = e.key;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The lower-cased copy serves only to spot repeats: "Accept" followed by "ACCEPT" gives
        // just "Accept".
        if (seen.insert(std::move(lower)).second) r.push_back(e.key);
    }
    return r;
}

} // namespace tb::urlagent::cgi
