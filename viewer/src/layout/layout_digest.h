// What a signature records of where its signed items sit: the page string (each described
// item's name, position relative to its pane and size, tool bar first), its MD5 digest in
// base64, the tolerance two items may overlap by, and the overlap sweep over one pane with
// the rules that decide which overlapping pairs a signature allows. Plain rules over plain
// records: the form-facing tester feeds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tb::viewer::layout {

// The page string of a page for which nothing was recorded.
inline constexpr const char *kEmptyPageString = "<TOOLBAR></TOOLBAR><FORMPANE></FORMPANE>";
// The code page item names are written in when they are digested, as signatures made on
// the older platform wrote them.
inline constexpr const char *kDefaultNameCodePage = "WINDOWS-1252";
// The overlap tolerance without one a signature covers, and the largest one a form may set:
// a larger tolerance would let an unsigned item hide a good part of a signed one.
inline constexpr int32_t kDefaultValidOverlap = 2;
inline constexpr int32_t kMaxValidOverlap = 10;
// The most items one pane's sweep takes (the older event order is sorted by insertion).
inline constexpr size_t kMaxSweepItems = 20000;
// The most refused pairs one pane's sweep collects: past the first refusal the answer is
// already that the layout was tampered with, so the sweep stops at this many; a few names
// are kept to tell the user where (a pane of overlapping items would otherwise keep about
// n^2/2 pairs of names).
inline constexpr size_t kMaxRefusedPairs = 16;

// One item as the page string describes it (form pixels).
struct DescribedItem {
    std::string name; // UTF-8, as the form holds it
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The smallest x and the smallest y over the items (each only from values of 0 or more);
// -1 when none.
struct PaneOrigin {
    int32_t x = -1, y = -1;
    void take(int32_t ix, int32_t iy);
};

// How item names enter the string: converted to a code page (iconv), or left as UTF-8.
struct NameEncoding {
    std::string codePage = kDefaultNameCodePage; // empty: UTF-8 as it is
};

// The bytes of a name in the encoding; a name the code page cannot hold stays UTF-8.
std::string encode_name(const std::string &utf8, const NameEncoding &encoding);

// The page string of the described items of the tool bar and the form pane (each in
// item-list order).
std::string page_string(const std::vector<DescribedItem> &toolbar, const std::vector<DescribedItem> &formPane,
                        const NameEncoding &encoding);

// The MD5 of the bytes, base64 with padding: 24 characters. Empty when the digest could
// not be made.
std::string digest_text(const std::string &bytes);

// Whether a recorded digest matches the items: the names in the configured code page, or
// (as forms written by UTF-8 builds carry them) in UTF-8.
bool digest_matches(const std::string &recorded, const std::vector<DescribedItem> &toolbar,
                    const std::vector<DescribedItem> &formPane, const NameEncoding &encoding);

// The tolerance two items may overlap by on forms of 5.0 and later: the page's
// `kvo_settings[validoverlap]`, else the form's; counted only when a signature covers the
// value (else any form could loosen the test it is checked by), and capped.
struct OverlapSetting {
    std::optional<std::string> text; // absent when the option is not there
    bool covered = false;            // a signature covers the option
};
int32_t valid_overlap(const OverlapSetting &page, const OverlapSetting &form);

// ---- the sweep

// One item of a pane for the sweep: its box, whether it is a box item, its place in the
// pane's item list and the signatures that signed it (one slot per signature).
struct SweepItem {
    std::string name;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool box = false;
    size_t order = 0;
    std::vector<bool> signedBy;
};

enum class PairMode { Record, Verify };

// Whether signature `slot` allows A (the item whose start is being processed) and B (an
// item already active) to overlap.
bool pair_allowed(const SweepItem &a, const SweepItem &b, size_t slot);

// A pair the sweep found overlapping that some signature does not allow.
struct RefusedPair {
    std::string first, second; // A's and B's names
    int64_t minOverlap = 0;    // the smaller overlapping extent (5.0 order only)
};

struct SweepResult {
    bool completed = true; // false: the items could not be swept (too many, malformed)
    std::vector<RefusedPair> refused; // at most kMaxRefusedPairs, in the order found
    bool stopped = false;             // the sweep stopped at kMaxRefusedPairs refused pairs
    bool passed() const { return completed && refused.empty(); }
};

// The sweep over one pane: forms of 5.0 and later (`newOrder`) with the tolerance, older
// forms with their own event order and extents. Every signature slot of the items is
// judged. Edges and overlaps are computed in 64 bits, so any int32 box sweeps soundly.
SweepResult sweep_pane(const std::vector<SweepItem> &items, bool newOrder, int32_t validOverlap);

// The one error text of a pane's refused pairs: ": Overlapping elements: P.a - P.b" for each
// pair, separated by ", " and ended by "."; when the sweep stopped at its bound, the text
// says so.
std::string refused_pairs_text(const std::string &page, const SweepResult &result);

} // namespace tb::viewer::layout
