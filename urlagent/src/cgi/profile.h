// The reader of the profile files a web server writes for a Windows CGI program: sections
// in brackets and key=value lines, with sections and keys compared without letter case.
// It stands alone, so that its fuzz target compiles it without the rest of the agent.
//
// A profile is outside input: the reader refuses a file larger than kMaxProfileBytes, a
// line longer than kMaxProfileLine and a NUL byte, rather than read part of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlagent::cgi {

// A server's profile holds a few dozen short lines; a megabyte leaves ample room for
// long [Accept] and [Extra Headers] sections.
inline constexpr size_t kMaxProfileBytes = 1u << 20;
// The longest line: the launch-info form reads values into a buffer of 32000 characters.
inline constexpr size_t kMaxProfileLine = 32000;

enum class ProfileFault { None, Unreadable, TooLarge, LineTooLong, NulByte };

class Profile {
  public:
    // Reads the text: "[section]" lines open a section (blanks around the name dropped);
    // "key=value" lines add a key to the open section, blanks around key and value
    // dropped; lines beginning with ";" and lines without "=" are skipped, as are keys
    // before the first section. Line ends are LF or CR LF.
    static ProfileFault parse(std::string_view text, Profile *out);
    // Reads the file (at most kMaxProfileBytes).
    static ProfileFault load(const std::string &path, Profile *out);

    // The value of the key in the section (the first such section and the first such key
    // in it), or null when either is absent.
    const std::string *find(std::string_view section, std::string_view key) const;
    // Whether the section exists.
    bool has_section(std::string_view section) const;
    // The keys of the section in the order of the file (each once, as first written).
    std::vector<std::string> keys(std::string_view section) const;

  private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section *section_of(std::string_view name) const;
    std::vector<Section> sections_;
};

// A text for the fault ("" for None).
const char *profile_fault_text(ProfileFault fault);

} // namespace tb::urlagent::cgi
