// vCard files read into address-book entries, and the picks turned into recipient lists.
#include "functions/vcard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/ascii.h"

namespace tb::viewer::addr {
namespace {

using platform::lowered;
using platform::same_ignoring_case;
using platform::starts_ignoring_case;
using platform::trim;

// The text of a value with its escapes undone (RFC 6350 3.4: \\, \, \; \n).
std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char c = v[++i];
            out += (c == 'n' || c == 'N') ? '\n' : c;
        } else {
            out += v[i];
        }
    }
    return out;
}

// The card being read.
struct Card {
    bool open = false;
    std::string name, email;
    bool emailPreferred = false;
};

// One unfolded content line: name (group removed), parameters and value. The value starts
// after the first ":" outside a quoted parameter value.
void take_line(std::string_view line, Card &card, std::vector<Entry> &out) {
    size_t colon = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return;
    std::string_view head = line.substr(0, colon), value = line.substr(colon + 1);
    const size_t semi = head.find(';');
    std::string_view name = head.substr(0, semi), params = semi == std::string_view::npos ? "" : head.substr(semi);
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    if (same_ignoring_case(name, "BEGIN") && same_ignoring_case(trim(value), "VCARD")) {
        card = Card{};
        card.open = true;
        return;
    }
    if (!card.open) return;
    if (same_ignoring_case(name, "END") && same_ignoring_case(trim(value), "VCARD")) {
        Entry e{card.name, card.email};
        if (e.name.empty()) e.name = e.email;
        if (!e.name.empty()) out.push_back(std::move(e));
        card = Card{};
        return;
    }
    if (same_ignoring_case(name, "FN") && card.name.empty()) {
        card.name = std::string(trim(unescape(value)));
    } else if (same_ignoring_case(name, "EMAIL")) {
        // The first address, unless a later one is marked preferred (PREF=1 or TYPE=pref).
        const std::string p = lowered(params);
        const bool preferred = p.find("pref=1") != std::string::npos || p.find("=pref") != std::string::npos ||
                               p.find(",pref") != std::string::npos;
        std::string address(trim(unescape(value)));
        if (starts_ignoring_case(address, "mailto:")) address.erase(0, 7);
        if (!address.empty() && (card.email.empty() || (preferred && !card.emailPreferred))) {
            card.email = address;
            card.emailPreferred = preferred;
        }
    }
}

bool usable_text(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == ',' || c == '"' || c == ';') return false;
    return true;
}

} // namespace

ReadResult read_vcards(std::string_view text, size_t maxEntries) {
    ReadResult r;
    if (text.size() > kMaxFileBytes) {
        r.error = "card file larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return r;
    }
    Card card;
    std::string line;
    bool overlong = false;
    auto flush = [&] {
        if (!overlong && !line.empty()) take_line(line, card, r.entries);
        line.clear();
        overlong = false;
    };
    size_t pos = 0;
    while (pos < text.size() && r.entries.size() < maxEntries) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // A line starting with a blank or a tab continues the one before (folding).
        if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) {
            raw.remove_prefix(1);
        } else {
            flush();
        }
        if (overlong || line.size() + raw.size() > kMaxLineBytes) {
            overlong = true;
            continue;
        }
        line.append(raw);
    }
    if (r.entries.size() < maxEntries) flush();
    if (r.entries.size() >= maxEntries && pos < text.size())
        r.error = "more than " + std::to_string(maxEntries) + " address book entries";
    return r;
}

ReadResult read_folder(const std::string &folder) {
    namespace fs = std::filesystem;
    ReadResult r;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        std::string ext = p.extension().string();
        if (!same_ignoring_case(ext, ".vcf") || !it->is_regular_file(ec)) continue;
        if (files.size() >= kMaxFiles) {
            r.error = "more than " + std::to_string(kMaxFiles) + " card files";
            break;
        }
        files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    size_t total = 0;
    for (const fs::path &p : files) {
        if (r.entries.size() >= kMaxEntries) break;
        const auto size = fs::file_size(p, ec);
        if (ec || size > kMaxFileBytes) {
            r.error = p.filename().string() + ": card file larger than " + std::to_string(kMaxFileBytes) + " bytes";
            continue;
        }
        if (total + size > kMaxFolderBytes) {
            r.error = "card files larger than " + std::to_string(kMaxFolderBytes) + " bytes together";
            break;
        }
        total += static_cast<size_t>(size);
        std::ifstream in(p, std::ios::binary);
        std::string text(static_cast<size_t>(size), '\0');
        if (!in.read(text.data(), static_cast<std::streamsize>(size))) continue;
        ReadResult one = read_vcards(text, kMaxEntries - r.entries.size());
        for (Entry &e : one.entries) r.entries.push_back(std::move(e));
        if (!one.error.empty()) r.error = p.filename().string() + ": " + one.error;
    }
    return r;
}

std::optional<std::string> address_of(const Entry &e, bool useMapi) {
    if (e.email.empty()) {
        if (useMapi && usable_text(e.name)) return e.name;
        return std::nullopt;
    }
    std::string a = e.email;
    if (a.find(':') != std::string::npos && a[0] != '@') {
        if (starts_ignoring_case(a, "SMTP:")) {
            a.erase(0, 5);
        } else if (starts_ignoring_case(a, "EX:")) {
            return std::nullopt;
        } else {
            // An Exchange directory name: the part after "/cn=" (after the second when the
            // first names the recipients container).
            const std::string lower = lowered(a);
            size_t cn = lower.find("/cn=");
            if (cn == std::string::npos) return std::nullopt;
            if (lower.compare(cn + 4, 10, "recipients") == 0) {
                const size_t next = lower.find("/cn=", cn + 4);
                if (next != std::string::npos) cn = next;
            }
            a.erase(0, cn + 4);
        }
    }
    if (!usable_text(a) || a.find(' ') != std::string::npos) return std::nullopt;
    return a;
}

Outcome apply_picks(const std::vector<Entry> &entries, const std::vector<Pick> &picks, bool useMapi) {
    Outcome o;
    for (const Pick &p : picks) {
        if (p.entry >= entries.size() || p.well < kTo || p.well > kBcc) continue;
        const Entry &e = entries[p.entry];
        if (std::optional<std::string> a = address_of(e, useMapi)) {
            std::string &list = o.lists[p.well];
            if (!list.empty()) list += ',';
            list += *a;
        } else {
            o.unusable.push_back(e.name);
        }
    }
    return o;
}

} // namespace tb::viewer::addr
