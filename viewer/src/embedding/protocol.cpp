// The embedding protocol's bytes.
#include "embedding/protocol.h"

#include <cstring>

namespace tb::viewer::embed {
namespace {

void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    // Shifting fixes the order whatever the machine's own: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get32(const uint8_t *p) {
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // not fit after moving 24 places.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put_bytes(std::vector<uint8_t> &b, const void *data, size_t n) {
    put32(b, static_cast<uint32_t>(n));
    const auto *p = static_cast<const uint8_t *>(data);
    b.insert(b.end(), p, p + n);
}

// A reader over one payload that never reads past its end.
struct Cursor {
    const std::vector<uint8_t> &b;
    size_t at = 0;
    bool u32(uint32_t *v) {
        // at never passes b.size(), so this subtraction cannot wrap; each reader here moves at
        // only after checking what remains.
        if (b.size() - at < 4) return false;
        *v = get32(b.data() + at);
        at += 4;
        return true;
    }
    bool u16(uint16_t *v) {
        if (b.size() - at < 2) return false;
        *v = get16(b.data() + at);
        at += 2;
        return true;
    }
    // Hands back a pointer into the payload, not a copy, so it is valid only while that vector
    // lives unchanged. After a failure at may already stand past the count, so the readers give up
    // at the first false.
    bool bytes(uint32_t limit, const uint8_t **p, uint32_t *n) {
        if (b.size() - at < 4) return false;
        *n = get32(b.data() + at);
        at += 4;
        // The announced count is held against the caller's limit and against the bytes really
        // present before it is used.
        if (*n > limit || b.size() - at < *n) return false;
        *p = b.data() + at;
        at += *n;
        return true;
    }
    bool text(uint32_t limit, std::string *out) {
        const uint8_t *p = nullptr;
        uint32_t n = 0;
        if (!bytes(limit, &p, &n)) return false;
        if (std::memchr(p, 0, n)) return false; // no embedded NUL: the text names things
        out->assign(reinterpret_cast<const char *>(p), n);
        return true;
    }
    // The readers finish with this so that a payload with bytes left over is refused.
    bool done() const { return at == b.size(); }
};

} // namespace

std::vector<uint8_t> encode(Type type, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> b;
    b.reserve(6 + payload.size());
    // The length counts the two type bytes but not itself: Close with an empty payload becomes 02
    // 00 00 00 08 00.
    put32(b, static_cast<uint32_t>(payload.size() + 2));
    put16(b, static_cast<uint16_t>(type));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Decoder::State Decoder::feed(const uint8_t *bytes, size_t length) {
    // TooLarge is final: nothing resets it, and from then on feed drops its input and next returns
    // false, since the start of the following frame can no longer be found.
    if (state_ != State::Ok) return state_;
    // Drop what was consumed before growing.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    if (buffer_.size() - start_ >= 4 && get32(buffer_.data() + start_) > kMaxFrameBytes + 2u) {
        state_ = State::TooLarge;
        return state_;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    if (buffer_.size() - start_ >= 4) {
        const uint32_t n = get32(buffer_.data() + start_);
        // This looks at the frame at start_ only; next checks the lengths behind it as it reaches
        // them. A length under 2 cannot hold the type, and it ends in the same TooLarge state.
        if (n < 2 || n > kMaxFrameBytes + 2u) state_ = State::TooLarge;
    }
    return state_;
}

// Takes the oldest complete frame. False means either that more bytes are needed or that the
// stream is broken; state() tells the two apart.
bool Decoder::next(Frame *out) {
    if (state_ != State::Ok) return false;
    const size_t have = buffer_.size() - start_;
    if (have < 4) return false;
    const uint32_t n = get32(buffer_.data() + start_);
    if (n < 2 || n > kMaxFrameBytes + 2u) {
        state_ = State::TooLarge;
        return false;
    }
    // An incomplete frame stays untouched in the buffer, and a later call starts again from its
    // length field.
    if (have - 4 < n) return false;
    const uint8_t *p = buffer_.data() + start_ + 4;
    out->type = static_cast<Type>(get16(p));
    out->payload.assign(p + 2, p + n);
    // Steps over the length field and the n bytes it counts: a two-byte payload has n = 4, so
    // start_ moves by 8.
    start_ += 4 + n;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > (1u << 20)) {
        // Erasing at the front shifts all the remaining bytes, so it waits until more than 1 MiB
        // has been consumed instead of happening for each small frame.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    // A frame that announces more than the limit is refused as soon as its length is seen.
    if (buffer_.size() - start_ >= 4 && get32(buffer_.data() + start_) > kMaxFrameBytes + 2u) state_ = State::TooLarge;
    return true;
}

std::vector<uint8_t> make_string_payload(const std::string &text) {
    std::vector<uint8_t> b;
    put_bytes(b, text.data(), text.size());
    return b;
}
std::vector<uint8_t> make_u16(uint16_t v) {
    std::vector<uint8_t> b;
    put16(b, v);
    return b;
}
std::vector<uint8_t> make_u64(uint64_t v) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
std::vector<uint8_t> make_result(Type request, int32_t status) {
    std::vector<uint8_t> b;
    put16(b, static_cast<uint16_t>(request));
    // A negative status travels as two's complement: -2 is sent as FE FF FF FF, and read_result
    // casts it back.
    put32(b, static_cast<uint32_t>(status));
    return b;
}
std::vector<uint8_t> make_status(int32_t status) {
    std::vector<uint8_t> b;
    put32(b, static_cast<uint32_t>(status));
    return b;
}
std::vector<uint8_t> utf16le_bytes(const std::u16string &text) {
    std::vector<uint8_t> b;
    b.reserve(text.size() * 2);
    for (char16_t c : text) put16(b, static_cast<uint16_t>(c));
    return b;
}
std::vector<uint8_t> make_instance(const XmlInstance &x) {
    std::vector<uint8_t> b;
    put16(b, x.mode);
    put_bytes(b, x.name.data(), x.name.size());
    const std::vector<uint8_t> wide = utf16le_bytes(x.instance);
    // The count in front is in bytes, not UTF-16 units: a three-unit instance is sent with count
    // 6.
    put_bytes(b, wide.data(), wide.size());
    put_bytes(b, x.reference.data(), x.reference.size());
    return b;
}
std::vector<uint8_t> make_params(const std::map<std::string, std::string> &params) {
    std::vector<uint8_t> b;
    put16(b, static_cast<uint16_t>(params.size()));
    // The map is walked in key order, so equal parameters give equal bytes.
    for (const auto &[k, v] : params) {
        put_bytes(b, k.data(), k.size());
        put_bytes(b, v.data(), v.size());
    }
    return b;
}

std::vector<uint8_t> make_site_call(Type type, const SiteCall &c) {
    std::vector<uint8_t> b;
    put32(b, c.call);
    // The payloads nest: the number alone, then url and target, then the three post fields.
    // read_site_call must take them in this same order.
    if (type == Type::SiteDisplayURL || type == Type::SitePostURL) {
        put_bytes(b, c.url.data(), c.url.size());
        put_bytes(b, c.target.data(), c.target.size());
    }
    if (type == Type::SitePostURL) {
        put_bytes(b, c.dataFile.data(), c.dataFile.size());
        put_bytes(b, c.contentType.data(), c.contentType.size());
        put_bytes(b, c.headers.data(), c.headers.size());
    }
    return b;
}
// Fixed layout of 4 + 2 + 4 + 2 = 12 bytes, which read_site_answer picks apart at offsets 0, 4, 6
// and 10.
std::vector<uint8_t> make_site_answer(const SiteAnswer &a) {
    std::vector<uint8_t> b;
    put32(b, a.call);
    put16(b, a.result);
    put32(b, static_cast<uint32_t>(a.code));
    put16(b, a.available ? 1 : 0);
    return b;
}
std::vector<uint8_t> make_site_outcome(const SiteOutcome &o) {
    std::vector<uint8_t> b;
    put32(b, o.call);
    put16(b, o.success ? 1 : 0);
    put_bytes(b, o.errorData.data(), o.errorData.size());
    return b;
}

std::vector<uint8_t> make_window_size(const WindowSize &size) {
    std::vector<uint8_t> b;
    put32(b, size.width);
    put32(b, size.height);
    return b;
}

bool read_string(const std::vector<uint8_t> &payload, uint32_t limit, std::string *out) {
    Cursor c{payload};
    return c.text(limit, out) && c.done();
}
std::vector<uint8_t> make_load_file(const std::string &path, const std::string &pageUrl) {
    std::vector<uint8_t> b = make_string_payload(path);
    // Without a URL nothing is appended, not even a zero count; read_load_file recognises this by
    // the payload ending after the path.
    if (!pageUrl.empty()) {
        const std::vector<uint8_t> page = make_string_payload(pageUrl);
        b.insert(b.end(), page.begin(), page.end());
    }
    return b;
}
bool read_load_file(const std::vector<uint8_t> &payload, std::string *path, std::string *pageUrl) {
    Cursor c{payload};
    // Cleared first, so that a URL from an earlier message does not survive when this one carries
    // none.
    pageUrl->clear();
    if (!c.text(kMaxPathBytes, path)) return false;
    return c.done() || (c.text(kMaxPageUrlBytes, pageUrl) && c.done());
}
bool read_u16(const std::vector<uint8_t> &payload, uint16_t *out) {
    if (payload.size() != 2) return false;
    *out = get16(payload.data());
    return true;
}
bool read_u64(const std::vector<uint8_t> &payload, uint64_t *out) {
    if (payload.size() != 8) return false;
    uint64_t v = 0;
    // Starts at the last byte, the highest, so each shift makes room for the next lower one.
    for (int i = 7; i >= 0; --i) v = v << 8 | payload[static_cast<size_t>(i)];
    *out = v;
    return true;
}
bool read_result(const std::vector<uint8_t> &payload, Type *request, int32_t *status) {
    if (payload.size() != 6) return false;
    *request = static_cast<Type>(get16(payload.data()));
    *status = static_cast<int32_t>(get32(payload.data() + 2));
    return true;
}
bool read_window_size(const std::vector<uint8_t> &payload, WindowSize *out) {
    if (payload.size() != 8) return false;
    const uint32_t width = get32(payload.data()), height = get32(payload.data() + 4);
    // Both sides are checked before out is written, so a refused size leaves the caller's old one
    // intact.
    if (width < 1 || width > kMaxWindowSide || height < 1 || height > kMaxWindowSide) return false;
    out->width = width;
    out->height = height;
    return true;
}
bool read_utf16le(const std::vector<uint8_t> &bytes, std::u16string *out) {
    if (bytes.size() % 2) return false;
    out->clear();
    out->reserve(bytes.size() / 2);
    // Units are copied as they come; surrogate pairs are not checked for being complete.
    for (size_t i = 0; i < bytes.size(); i += 2) out->push_back(static_cast<char16_t>(get16(bytes.data() + i)));
    return true;
}
bool valid_instance_name(const std::string &name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    // The ranges are plain ASCII, so a name with any multi-byte UTF-8 character is refused.
    for (char ch : name) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                        ch == '.' || ch == '-';
        if (!ok) return false;
    }
    return true;
}
bool read_instance(const std::vector<uint8_t> &payload, XmlInstance *out) {
    Cursor c{payload};
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    if (!c.u16(&out->mode) || !c.text(kMaxNameBytes, &out->name) || !valid_instance_name(out->name)) return false;
    // Read as raw bytes because text() refuses NUL, and UTF-16LE is full of zero bytes: the letter
    // A is 41 00. An odd count would cut a unit in half.
    if (!c.bytes(kMaxFrameBytes, &p, &n) || n % 2) return false;
    out->instance.clear();
    for (uint32_t i = 0; i < n; i += 2) out->instance.push_back(static_cast<char16_t>(get16(p + i)));
    return c.text(kMaxPathBytes, &out->reference) && c.done();
}
bool read_params(const std::vector<uint8_t> &payload, std::map<std::string, std::string> *out) {
    Cursor c{payload};
    uint16_t count = 0;
    if (!c.u16(&count) || count > kMaxParams) return false;
    out->clear();
    // A repeated key keeps its last value. A failure midway leaves the pairs read so far in out,
    // so its contents count only when the result is true.
    for (uint16_t i = 0; i < count; ++i) {
        std::string k, v;
        if (!c.text(kMaxParamBytes, &k) || k.empty() || !c.text(kMaxParamBytes, &v)) return false;
        (*out)[k] = v;
    }
    return c.done();
}

bool read_site_call(Type type, const std::vector<uint8_t> &payload, SiteCall *out) {
    if (type != Type::SiteIsAvailable && type != Type::SiteDisplayURL && type != Type::SitePostURL) return false;
    Cursor c{payload};
    *out = SiteCall{};
    if (!c.u32(&out->call)) return false;
    if (type != Type::SiteIsAvailable &&
        (!c.text(kMaxSiteFieldBytes, &out->url) || !c.text(kMaxSiteFieldBytes, &out->target)))
        return false;
    if (type == Type::SitePostURL &&
        (!c.text(kMaxPathBytes, &out->dataFile) || !c.text(kMaxSiteFieldBytes, &out->contentType) ||
         !c.text(kMaxSiteFieldBytes, &out->headers)))
        return false;
    return c.done();
}
bool read_site_answer(const std::vector<uint8_t> &payload, SiteAnswer *out) {
    if (payload.size() != 12) return false;
    const uint16_t result = get16(payload.data() + 4), available = get16(payload.data() + 10);
    // Nothing is written to out until both values pass. HostSiteLink::call casts result straight
    // to site::Result and relies on it being 0 to 2.
    if (result > 2 || available > 1) return false;
    out->call = get32(payload.data());
    out->result = result;
    out->code = static_cast<int32_t>(get32(payload.data() + 6));
    out->available = available == 1;
    return true;
}
bool read_site_outcome(const std::vector<uint8_t> &payload, SiteOutcome *out) {
    Cursor c{payload};
    uint16_t success = 0;
    // Insisting on 0 or 1 leaves a single encoding for each outcome. out->call may already be set
    // when this fails.
    if (!c.u32(&out->call) || !c.u16(&success) || success > 1) return false;
    out->success = success == 1;
    return c.text(kMaxSiteErrorBytes, &out->errorData) && c.done();
}

const char *host_mode_name(uint16_t mode) {
    switch (mode) {
    case kHostEclipse: return "eclipse";
    case kHostBrowser: return "browser";
    case kHostHtmlObject: return "html-object";
    default: return "standalone";
    }
}

// From standalone the first load decides: LoadFile gives browser, which a later LoadStream keeps,
// while LoadStream gives eclipse, which a later LoadFile keeps.
uint16_t host_mode_after(uint16_t mode, Type request) {
    if (request == Type::LoadFile) return mode == kHostStandalone ? kHostBrowser : mode;
    if (request == Type::LoadStream) return mode == kHostHtmlObject || mode == kHostBrowser ? mode : kHostEclipse;
    return mode;
}

} // namespace tb::viewer::embed
