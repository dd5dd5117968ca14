// The page string, its digest, the overlap tolerance and the overlap sweep of the layout
// security test.
#include "layout/layout_digest.h"

#include <openssl/evp.h>

#include <iconv.h>

#include <algorithm>
#include <cstdlib>

namespace tb::viewer::layout {

// Two separate checks of a laid-out page live here. One writes the toolbar and form pane items
// into a single string, digests it and compares the result with a recorded digest. The other turns
// the items of one pane into start and end events, walks them from top to bottom with a list of
// the items currently open, and collects overlapping pairs whose signatures do not permit the
// overlap. The sweep's result is then worded by refused_pairs_text.
void PaneOrigin::take(int32_t ix, int32_t iy) {
    // A negative origin means none found yet. The axes are independent, so x and y may come from
    // different items.
    if (ix >= 0 && (x < 0 || ix < x)) x = ix;
    if (iy >= 0 && (y < 0 || iy < y)) y = iy;
}

std::string encode_name(const std::string &utf8, const NameEncoding &encoding) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii || encoding.codePage.empty()) return utf8;
    iconv_t cd = iconv_open(encoding.codePage.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    // Four bytes of output per input byte; should a conversion need more, iconv fails and the name
    // is returned unconverted.
    std::string out(utf8.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *o = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // A character the code page has no byte for: the name stays as the form holds it.
    if (r == static_cast<size_t>(-1) || inLeft != 0) return utf8;
    out.resize(out.size() - outLeft);
    return out;
}

namespace {

void append_pane(std::string &out, const std::vector<DescribedItem> &items, const NameEncoding &encoding) {
    PaneOrigin origin;
    for (const DescribedItem &i : items) origin.take(i.x, i.y);
    for (const DescribedItem &i : items) {
        int32_t x = i.x, y = i.y;
        // Positions are made relative to the pane only when both lie on it.
        if (x >= 0 && y >= 0) {
            // With items at (10, 20) and (25, -1) the origin is (10, 20): the first is written as
            // 0:0, the second keeps 25:-1.
            if (origin.x >= 0) x -= origin.x;
            if (origin.y >= 0) y -= origin.y;
        }
        out += encode_name(i.name, encoding);
        out += ':' + std::to_string(x) + ':' + std::to_string(y) + ':' + std::to_string(i.width) + ':' +
               std::to_string(i.height) + ':';
    }
}

} // namespace

std::string page_string(const std::vector<DescribedItem> &toolbar, const std::vector<DescribedItem> &formPane,
                        const NameEncoding &encoding) {
    std::string out = "<TOOLBAR>";
    append_pane(out, toolbar, encoding);
    out += "</TOOLBAR><FORMPANE>";
    append_pane(out, formPane, encoding);
    out += "</FORMPANE>";
    return out;
}

std::string digest_text(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The 16 digest bytes encode to 24 characters, and EVP_EncodeBlock adds a terminating zero
    // that fits in the 32-byte buffer. Failure gives an empty string.
    if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_md5(), nullptr) != 1 || length != 16) return {};
    unsigned char b64[32] = {};
    const int n = EVP_EncodeBlock(b64, md, static_cast<int>(length));
    return n == 24 ? std::string(reinterpret_cast<char *>(b64), 24) : std::string();
}

bool digest_matches(const std::string &recorded, const std::vector<DescribedItem> &toolbar,
                    const std::vector<DescribedItem> &formPane, const NameEncoding &encoding) {
    // Must come first: a failed digest is also empty and would otherwise equal an empty record.
    if (recorded.empty()) return false;
    if (digest_text(page_string(toolbar, formPane, encoding)) == recorded) return true;
    // Also accepts a digest taken over the names as the form holds them, without the code page
    // conversion.
    return !encoding.codePage.empty() && digest_text(page_string(toolbar, formPane, NameEncoding{""})) == recorded;
}

int32_t valid_overlap(const OverlapSetting &page, const OverlapSetting &form) {
    // A page text wins even when it proves unusable; the result is then the default, not the
    // form's setting.
    const OverlapSetting &chosen = page.text ? page : form;
    if (!chosen.text || !chosen.covered) return kDefaultValidOverlap;
    const std::string &t = *chosen.text;
    // Only the leading number counts: "12px" gives 12, "abc" the default, "0" a real zero.
    // Negative values give the default and large ones are capped.
    const long v = std::strtol(t.c_str(), nullptr, 10);
    // A text that reads as 0 without being written as 0 is no setting.
    if (v == 0 && (t.empty() || t[0] != '0')) return kDefaultValidOverlap;
    if (v < 0) return kDefaultValidOverlap;
    return static_cast<int32_t>(std::min<long>(v, kMaxValidOverlap));
}

bool pair_allowed(const SweepItem &a, const SweepItem &b, size_t slot) {
    // A slot past the end of an item's list counts as unsigned.
    const bool as = slot < a.signedBy.size() && a.signedBy[slot];
    const bool bs = slot < b.signedBy.size() && b.signedBy[slot];
    if (as == bs) return true;
    // Exactly one of the two is signed from here on. A signed box at order 3 allows an unsigned
    // box at order 5, but not one at order 2.
    if (as) return (a.box && !b.box) || (a.box && b.box && b.order > a.order);
    // The unsigned box may lie over the signed one only when it follows it in the item list,
    // the rule the signing applied.
    return (!a.box && b.box) || (a.box && b.box && a.order > b.order);
}

namespace {

struct Event {
    int kind; // 0 start, 1 end
    size_t item;
    int64_t pos;
};

struct Active {
    int64_t start, end;
    size_t item;
};

bool judged(const std::vector<SweepItem> &items, size_t a, size_t b) {
    const size_t slots = std::max(items[a].signedBy.size(), items[b].signedBy.size());
    for (size_t s = 0; s < slots; ++s)
        if (!pair_allowed(items[a], items[b], s)) return false;
    return true;
}

void insert_active(std::vector<Active> &active, Active e) {
    // Keeps the list sorted by left edge, which the older sweep relies on to leave its loop early.
    auto at = std::find_if(active.begin(), active.end(), [&](const Active &x) { return x.start >= e.start; });
    active.insert(at, e);
}

bool remove_active(std::vector<Active> &active, size_t item) {
    auto at = std::find_if(active.begin(), active.end(), [&](const Active &x) { return x.item == item; });
    if (at == active.end()) return false;
    active.erase(at);
    return true;
}

bool tall(const SweepItem &i) { return i.height > 2; }

// The older event order is not a strict weak ordering (the one-pixel rule between a tall
// and a low item), so it is applied by insertion, which any comparison keeps well-defined.
bool old_before(const std::vector<SweepItem> &items, const Event &e1, const Event &e2) {
    const SweepItem &i1 = items[e1.item], &i2 = items[e2.item];
    // Decides only between events of the same kind: within one pixel, a low item starts before a
    // tall one and a tall item ends before a low one. A tall end at 21 thus precedes a low end at
    // 20.
    if (tall(i1) != tall(i2) && (e1.pos - e2.pos <= 1 && e2.pos - e1.pos <= 1)) {
        auto first = [&](const Event &e, const SweepItem &i) {
            return (tall(i) && e.kind == 1) || (!tall(i) && e.kind == 0);
        };
        const bool f1 = first(e1, i1), f2 = first(e2, i2);
        if (f1 != f2) return f1;
    }
    if (e1.pos != e2.pos) return e1.pos < e2.pos;
    // At equal positions ends go first, the reverse of the newer order, so items that merely touch
    // are not open together.
    if (e1.kind != e2.kind) return e1.kind == 1;
    return i1.x < i2.x;
}

} // namespace

SweepResult sweep_pane(const std::vector<SweepItem> &items, bool newOrder, int32_t v) {
    SweepResult result;
    if (items.size() > kMaxSweepItems) {
        result.completed = false;
        return result;
    }
    std::vector<Event> events;
    events.reserve(items.size() * 2);
    for (size_t i = 0; i < items.size(); ++i) {
        const SweepItem &it = items[i];
        // An item without area covers nothing.
        if (it.width < 1 || it.height < 1) continue;
        const int64_t y = it.y, height = it.height;
        // For y 10, the newer order gives height 5 the rows 10 to 14, both inclusive. The older
        // gives it 11 to 14, and a low item of height 2 gets 10 to 12.
        if (newOrder) {
            events.push_back({0, i, y});
            events.push_back({1, i, y + height - 1});
        } else if (tall(it)) {
            events.push_back({0, i, y + 1});
            events.push_back({1, i, y + height - 1});
        } else {
            events.push_back({0, i, y});
            events.push_back({1, i, y + height});
        }
    }
    if (newOrder) {
        // By position, a start before an end; stable, so one item's start stays first.
        std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) {
            if (a.pos != b.pos) return a.pos < b.pos;
            return a.kind < b.kind;
        });
    } else {
        for (size_t i = 1; i < events.size(); ++i) {
            Event e = events[i];
            size_t j = i;
            while (j > 0 && old_before(items, e, events[j - 1])) {
                events[j] = events[j - 1];
                --j;
            }
            events[j] = e;
        }
    }
    if (!events.empty() && events.front().kind != 0) {
        result.completed = false;
        return result;
    }
    std::vector<Active> active;
    // Past the bound the answer is known: the sweep stops.
    auto refuse = [&](RefusedPair pair) {
        // Stopped is set only when one more pair turns up after the list is full, so exactly
        // kMaxRefusedPairs pairs still count as a finished sweep.
        if (result.refused.size() == kMaxRefusedPairs) {
            result.stopped = true;
            return false;
        }
        result.refused.push_back(std::move(pair));
        return true;
    };
    for (const Event &e : events) {
        if (e.kind == 1) {
            // An end sorted ahead of its own start finds nothing to remove; the sweep is then
            // reported as not completed.
            if (!remove_active(active, e.item)) {
                result.completed = false;
                return result;
            }
            continue;
        }
        const SweepItem &a = items[e.item];
        if (newOrder) {
            const int64_t left = a.x, right = left + a.width - 1, top = a.y, bottom = top + a.height - 1;
            for (const Active &m : active) {
                const SweepItem &b = items[m.item];
                const int64_t bl = b.x, br = bl + b.width - 1, bt = b.y, bb = bt + b.height - 1;
                // An overlap must exceed v pixels in both directions. With v 3 and a right edge at
                // 99, a neighbour starting at 97 shares three columns and passes; one starting at
                // 96 is judged.
                if (!(right - v >= bl && left + v <= br && bottom - v >= bt && top + v <= bb)) continue;
                if (judged(items, e.item, m.item)) continue;
                const int64_t ox = std::min(right, br) - std::max(left, bl) + 1;
                const int64_t oy = std::min(bottom, bb) - std::max(top, bt) + 1;
                // The depth reported is the smaller of the two extents: 4 columns by 20 rows gives
                // 4.
                if (!refuse({a.name, b.name, std::min(ox, oy)})) return result;
            }
            insert_active(active, {left, right, e.item});
            continue;
        }
        const bool wide = a.width > 2;
        const int64_t x = a.x, width = a.width;
        const int64_t s = wide ? x + 1 : x, en = wide ? x + width - 1 : x + width;
        // Judged on the trimmed span: width 5 at x 0 becomes 1 to 4 and is wide, width 4 becomes 1
        // to 3 and is narrow.
        const bool nWide = en - s > 2;
        for (const Active &m : active) {
            const int64_t ma = m.start, d = m.end;
            // Later entries start at least as far right, so none of them can reach this item.
            if (en < ma) break;
            const bool mWide = d - ma > 2;
            // Stays false for two narrow items. For two wide ones, sharing two columns is
            // tolerated and three is an overlap: 0 to 99 against a start at 98 passes, at 97 it
            // does not.
            bool overlap = false;
            if (nWide && mWide) overlap = s <= d - 1 && ma <= en - 1;
            else if (!nWide && mWide) overlap = (ma <= s - 1 && s <= d - 2) || (en <= d - 1 && en - 2 >= ma);
            else if (nWide && !mWide) overlap = (s <= ma - 1 && ma <= en - 2) || (d <= en - 1 && d - 2 >= s);
            if (!overlap || judged(items, e.item, m.item)) continue;
            // The older order does not measure depth, so 0 is recorded.
            if (!refuse({a.name, items[m.item].name, 0})) return result;
        }
        insert_active(active, {s, en, e.item});
    }
    return result;
}

std::string refused_pairs_text(const std::string &page, const SweepResult &result) {
    std::string text = ": Overlapping elements: ";
    for (size_t i = 0; i < result.refused.size(); ++i) {
        if (i) text += ", ";
        // Page P with items A and B reads "P.A - P.B"; further pairs follow after a comma.
        text += page + "." + result.refused[i].first + " - " + page + "." + result.refused[i].second;
    }
    text += ".";
    if (result.stopped)
        text += " The test stopped after " + std::to_string(result.refused.size()) + " overlapping pairs.";
    return text;
}

} // namespace tb::viewer::layout
