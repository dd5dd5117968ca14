// Counting the attributes of each start tag in a document's bytes ahead of the parser.
#include "parse/start_tag_scan.h"

#include <algorithm>
#include <cctype>


namespace tb::xdom {

namespace {

// The first bytes are kept until the XML declaration has ended (or never began); a
// declaration longer than this is read as naming no encoding of its own.
constexpr size_t kHeadBytes = 512;

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// The encoding the XML declaration at the start of `head` names, lower case; empty without one.
std::string declared_encoding(const std::string &head) {
    if (!starts_with(head, "<?xml")) return {};
    const size_t end = head.find("?>");
    const std::string decl = head.substr(0, end);
    const size_t at = decl.find("encoding");
    if (at == std::string::npos) return {};
    size_t i = decl.find_first_of("\"'", at);
    if (i == std::string::npos) return {};
    const size_t close = decl.find(decl[i], i + 1);
    if (close == std::string::npos) return {};
    std::string name = decl.substr(i + 1, close - i - 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

bool ascii_based(const std::string &encoding) {
    if (encoding.empty()) return true;
    for (const char *family : {"utf-8", "utf8", "us-ascii", "ascii", "iso-8859-", "iso8859", "latin", "windows-125",
                               "cp125"})
        if (starts_with(encoding, family)) return true;
    return false;
}

} // namespace

void StartTagScan::decide() {
    const auto byte = [&](size_t i) { return i < head_.size() ? static_cast<unsigned char>(head_[i]) : 0x100; };
    // UTF-16 and UTF-32 (with or without a byte order mark) and EBCDIC are not counted.
    const bool wide = byte(0) == 0x00 || byte(0) == 0xFE || byte(0) == 0xFF || byte(1) == 0x00 || byte(0) == 0x4C;
    size_t skip = starts_with(head_, "\xEF\xBB\xBF") ? 3 : 0;
    const std::string rest = head_.substr(skip);
    std::string pending;
    pending.swap(head_);
    if (wide || !ascii_based(declared_encoding(rest))) {
        state_ = kOff;
        return;
    }
    state_ = kText;
    for (size_t i = skip; i < pending.size(); ++i) step(static_cast<unsigned char>(pending[i]), UINT32_MAX);
}

bool StartTagScan::feed(const unsigned char *bytes, size_t count, uint32_t limit) {
    size_t i = 0;
    if (state_ == kHead) {
        const size_t take = std::min(count, kHeadBytes - head_.size());
        head_.append(reinterpret_cast<const char *>(bytes), take);
        i = take;
        // Decided once the declaration is complete, at the end of the data (count 0), or when
        // the head is full.
        const bool declarationOpen = head_.find("<?xml") != std::string::npos && head_.find("?>") == std::string::npos;
        if (count != 0 && head_.size() < kHeadBytes && (declarationOpen || head_.size() < 8)) return true;
        decide();
        if (most_ > limit) over_ = true;
    }
    if (state_ == kOff) return !over_;
    for (; i < count && !over_; ++i) step(bytes[i], limit);
    return !over_;
}

void StartTagScan::step(unsigned char b, uint32_t limit) {
    switch (state_) {
    case kText:
        if (b == '<') state_ = kOpen;
        break;
    case kOpen:
        if (b == '/') state_ = kEndTag;
        else if (b == '!') state_ = kBang;
        else if (b == '?') {
            state_ = kPI;
            back_ = kText;
        } else {
            state_ = kTag;
            count_ = 0;
        }
        break;
    case kTag:
        if (b == '"' || b == '\'') {
            quote_ = b;
            state_ = kTagQuote;
        } else if (b == '=') {
            most_ = std::max(most_, ++count_);
            if (count_ > limit) over_ = true;
        } else if (b == '>') {
            state_ = kText;
        }
        break;
    case kTagQuote:
        if (b == quote_) state_ = kTag;
        break;
    case kEndTag:
        if (b == '>') state_ = kText;
        break;
    case kBang:
        if (b == '-') state_ = kBangDash;
        else if (b == '[') {
            state_ = kCData;
            run_ = 0;
        } else {
            state_ = kDecl;
            depth_ = 0;
            step(b, limit);
        }
        break;
    case kBangDash:
        state_ = b == '-' ? kComment : kDecl;
        back_ = kText;
        run_ = 0;
        depth_ = 0;
        break;
    case kComment:
        if (b == '>' && run_ >= 2) state_ = back_;
        run_ = b == '-' ? run_ + 1 : 0;
        break;
    case kPI:
        if (b == '>' && prev_ == '?') state_ = back_;
        break;
    case kCData:
        if (b == '>' && run_ >= 2) state_ = kText;
        run_ = b == ']' ? run_ + 1 : 0;
        break;
    case kDecl:
        if (b == '"' || b == '\'') {
            quote_ = b;
            state_ = kDeclQuote;
        } else if (b == '[') {
            ++depth_;
        } else if (b == ']') {
            if (depth_ > 0) --depth_;
        } else if (b == '<' && depth_ > 0) {
            state_ = kDeclOpen;
        } else if (b == '>' && depth_ == 0) {
            state_ = kText;
        }
        break;
    case kDeclQuote:
        if (b == quote_) state_ = kDecl;
        break;
    case kDeclOpen:
        if (b == '!') state_ = kDeclBang;
        else if (b == '?') {
            state_ = kPI;
            back_ = kDecl;
        } else {
            state_ = kDecl;
            step(b, limit);
        }
        break;
    case kDeclBang:
        // A comment in the internal subset; any other declaration there ends at its '>'.
        if (b == '-') {
            state_ = kComment;
            back_ = kDecl;
            run_ = 0;
        } else {
            state_ = kDecl;
            step(b, limit);
        }
        break;
    case kHead:
    case kOff:
        break;
    }
    prev_ = b;
}

} // namespace tb::xdom
