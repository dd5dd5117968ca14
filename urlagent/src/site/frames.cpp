// The display-site frames and text rules.
#include "site/frames.h"

#include <cstring>

#include "platform/ascii.h"

namespace tb::urlagent::site {

namespace {

// Turns frames into length-prefixed bytes and bytes back into frames, and strips one parameter
// from the content type offered to a site. encode and parse_payload mirror each other and share
// this table of string counts, so a change to a type's layout has to be made in the table and in
// both of them. Decoder collects stream bytes in feed; next cuts out one payload at a time and
// hands it to parse_payload. A bad length or payload sets bad_, which nothing clears, so reading
// ends there.
size_t string_count(Type t) {
    switch (t) {
    case Type::IsAvailable: return 0;
    case Type::DisplayURL: return 3;
    case Type::PostURL: return 6;
    case Type::HandleResult: return 2;
    case Type::Answer: return 0;
    }
    return 0;
}

// Runs before the byte is cast to Type, so an unlisted value cannot become a Frame; a new
// enumerator must be added here too.
bool known_type(uint8_t t) {
    return t == 1 || t == 2 || t == 3 || t == 0x80 || t == 0x81;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Reads 4 bytes, which the caller has checked are there. Each is widened first, since a byte of
// 0x80 or more shifted by 24 would not fit an int.
uint32_t get32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The blanks around the parts of a header value: spaces and tabs, as HTTP has them.
constexpr std::string_view kHeaderBlanks = " \t";

} // namespace

// The payload is built first because its length goes in front. An Answer with result Ok, code 0
// and the flag set gives the payload 80 00 00 00 00 00 01, so the frame starts 00 00 00 07.
std::vector<uint8_t> encode(const Frame &f) {
    std::vector<uint8_t> payload;
    payload.push_back(static_cast<uint8_t>(f.type));
    if (f.type == Type::Answer) {
        payload.push_back(static_cast<uint8_t>(f.result));
        put32(payload, static_cast<uint32_t>(f.code));
        payload.push_back(f.flag ? 1 : 0);
    } else if (f.type == Type::HandleResult) {
        payload.push_back(f.flag ? 1 : 0);
    }
    const size_t n = string_count(f.type);
    for (size_t i = 0; i < n; ++i) {
        // A string the caller left out is sent empty, which keeps the count parse_payload expects;
        // surplus strings are not sent.
        const std::string &s = i < f.strings.size() ? f.strings[i] : std::string();
        put32(payload, static_cast<uint32_t>(s.size()));
        payload.insert(payload.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 4);
    put32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<Frame> parse_payload(const uint8_t *data, size_t size) {
    if (!data || size == 0 || !known_type(data[0])) return std::nullopt;
    Frame f;
    f.type = static_cast<Type>(data[0]);
    size_t at = 1;
    if (f.type == Type::Answer) {
        if (size - at < 6 || data[at] > 2 || data[at + 5] > 1) return std::nullopt;
        f.result = static_cast<Result>(data[at]);
        f.code = static_cast<int32_t>(get32(data + at + 1));
        f.flag = data[at + 5] == 1;
        at += 6;
    } else if (f.type == Type::HandleResult) {
        if (size - at < 1 || data[at] > 1) return std::nullopt;
        f.flag = data[at] == 1;
        at += 1;
    }
    const size_t n = string_count(f.type);
    for (size_t i = 0; i < n; ++i) {
        if (size - at < 4) return std::nullopt;
        const uint32_t len = get32(data + at);
        at += 4;
        // Compared with what is left, as at + len could wrap where size_t has 32 bits.
        if (len > size - at) return std::nullopt;
        const char *s = reinterpret_cast<const char *>(data + at);
        if (std::memchr(s, 0, len)) return std::nullopt;
        f.strings.emplace_back(s, len);
        at += len;
    }
    if (at != size) return std::nullopt;
    return f;
}

Decoder::State Decoder::feed(const uint8_t *data, size_t size) {
    if (bad_) return State::Bad;
    if (size) buffer_.insert(buffer_.end(), data, data + size);
    // A length is checked as soon as its 4 bytes are here.
    if (buffer_.size() - start_ >= 4) {
        const uint32_t len = get32(buffer_.data() + start_);
        if (len == 0 || len > kMaxFrame) bad_ = true;
    }
    return bad_ ? State::Bad : State::Ok;
}

bool Decoder::next(Frame *out) {
    if (bad_ || buffer_.size() - start_ < 4) return false;
    const uint32_t len = get32(buffer_.data() + start_);
    if (len == 0 || len > kMaxFrame) {
        bad_ = true;
        return false;
    }
    if (buffer_.size() - start_ - 4 < len) return false;
    std::optional<Frame> f = parse_payload(buffer_.data() + start_ + 4, len);
    start_ += 4 + len;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (buffer_.size() - start_ >= 4) {
        // feed looks at the front length only, so the next one is checked here. The frame just
        // read is still returned even when this turns the decoder bad.
        const uint32_t following = get32(buffer_.data() + start_);
        if (following == 0 || following > kMaxFrame) bad_ = true;
    }
    if (!f) {
        bad_ = true;
        return false;
    }
    if (out) *out = std::move(*f);
    return true;
}

// Example: "text/plain;Content-Encoding=gzip; charset=utf-8" becomes "text/plain; charset=utf-8".
// The first part is the type itself and is kept whatever it says.
std::string without_content_encoding(std::string_view contentType) {
    // Split at ";" outside quoted strings.
    std::vector<std::string_view> parts;
    size_t begin = 0;
    bool quoted = false;
    for (size_t i = 0; i < contentType.size(); ++i) {
        const char c = contentType[i];
        if (quoted) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string and expose a later semicolon.
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            parts.push_back(contentType.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    parts.push_back(contentType.substr(begin < contentType.size() ? begin : contentType.size()));
    std::string out(platform::trim(parts[0], kHeaderBlanks));
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view p = platform::trim(parts[i], kHeaderBlanks);
        const size_t eq = p.find('=');
        if (platform::same_ignoring_case(platform::trim(p.substr(0, eq), kHeaderBlanks), "content-encoding")) continue;
        out += "; ";
        out += p;
    }
    return out;
}

} // namespace tb::urlagent::site
