// The readers of the shared MIME database's magic and globs, as the desktops' own openers
// (GIO, Qt) tell a file by them: the rules of the types a caller cares about are kept,
// within bounds that hold whatever the files say and however many data folders hold them,
// and a file's start or name is matched against what was kept.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlrule {

// The most of a file's start read to tell what it is.
inline constexpr size_t kSniffBytes = 4096;

// Which types' rules are kept: the caller's tag for a type (0 or more), or -1 to leave its
// rules out.
using MimeTypeTag = std::function<int(std::string_view type)>;

// The magic rules kept from the database's magic files ("MIME-Magic\0\n", then sections
// "[priority:type]\n" of lines "indent>offset=<2-byte length>value[&mask][~word size]
// [+range]\n"). Bounds, over every file read into one set (a total, not per file):
// - a rule nests at most kMagicDepth levels below its top; a deeper line breaks the format
//   and its file is read no further;
// - at most kMagicSections sections are kept, and at most kMagicSectionsRead are read,
//   kept or not;
// - a line's value and its offsets count only within the kSniffBytes a file's start is
//   read to: a value that cannot fit there never holds and costs nothing, and a range is
//   cut to the offsets that lie there;
// - matching one start costs at most kMagicWork byte comparisons over every kept line (a
//   line costs one, plus its value's length for each offset it is tried at): a section
//   that would pass the bound is not kept, nor any after it.
// The files are best read in order of trust (the installed database first), so that the
// bound keeps their rules.
inline constexpr unsigned kMagicDepth = 32;
inline constexpr size_t kMagicSections = 4096;
inline constexpr size_t kMagicSectionsRead = 65536;
inline constexpr size_t kMagicWork = size_t{1} << 21;

class MimeMagic {
  public:
    // Reads one magic file and keeps the sections of the types `tag` tags. A line with
    // something unknown before its end is left out, as the database's readers leave it
    // out; a file that breaks the format is read no further.
    void read(std::string_view text, const MimeTypeTag &tag);
    // The tag of the first kept section that holds for a file's start, -1 for none. A line
    // holds with its conditions when it holds and, if it has any, one of them does; a
    // section holds when one of its lines at the top holds so.
    int match(std::string_view start) const;
    size_t sections() const { return sections_.size(); }
    // The most byte comparisons one match can make: at most kMagicWork.
    size_t work() const { return work_; }
    // Whether a section was left out for the bound on work or on sections.
    bool full() const { return full_; }

  private:
    struct Line {
        unsigned indent = 0;
        size_t offset = 0, range = 1;
        std::string value, mask; // the mask empty or of the value's size; value empty: never holds
    };
    struct Section {
        int tag = -1;
        std::vector<Line> lines;
    };
    std::vector<Section> sections_;
    size_t work_ = 0, read_ = 0;
    bool full_ = false;
};

// The globs kept from the database's globs2 files ("weight:type:glob[:flags]" lines; a
// globs file's "type:glob" lines are read too). A glob is matched as the database's
// readers match it, against a file's whole name with letter case ignored: "*" any text,
// "?" any one byte, "[...]" one of a set ("!" or "^" first for none of it, ranges with
// "-"), a backslash takes the next byte as it is. Bounds, over every file read into one
// set: at most kGlobLinesRead lines are read, at most kGlobCount globs kept, kGlobBytes
// bytes of them together; a glob is kept with
// its runs of "*" made one, and left out when more than a name's 255 bytes would be needed
// to match it. Matching a name costs at most its length for each byte of a kept glob.
inline constexpr size_t kGlobCount = 2048;
inline constexpr size_t kGlobBytes = 32768;
inline constexpr size_t kGlobLinesRead = 65536;

class MimeGlobs {
  public:
    // Reads one globs2 (or globs) file and keeps the globs of the types `tag` tags.
    void read(std::string_view text, const MimeTypeTag &tag);
    // The tag of the first kept glob a file's name (its last segment) matches, -1 for none.
    int match(std::string_view name) const;
    size_t size() const { return globs_.size(); }
    bool full() const { return full_; }

  private:
    struct Glob {
        int tag = -1;
        std::string pattern;
    };
    std::vector<Glob> globs_;
    size_t bytes_ = 0, read_ = 0;
    bool full_ = false;
};

// Whether a name matches a glob as MimeGlobs matches it.
bool glob_matches(std::string_view glob, std::string_view name);

} // namespace tb::urlrule
