// The TLV codec.
#include "sealkit/ber.h"

namespace tb::sealkit::ber {

void put(Bytes &out, uint8_t tag, const uint8_t *content, size_t length) {
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else {
        uint8_t digits[8];
        int n = 0;
        for (size_t l = length; l; l >>= 8) digits[n++] = static_cast<uint8_t>(l & 0xFF);
        out.push_back(static_cast<uint8_t>(0x80 | n));
        while (n) out.push_back(digits[--n]);
    }
    if (length) out.insert(out.end(), content, content + length);
}

void put_integer(Bytes &out, int64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (56 - 8 * i));
    int start = 0;
    // Drop leading bytes that only repeat the sign.
    while (start < 7 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
        ++start;
    put(out, kInteger, bytes + start, static_cast<size_t>(8 - start));
}

bool Reader::at_end() const {
    if (indefinite_) return end_ - p_ >= 2 && p_[0] == 0 && p_[1] == 0;
    return p_ == end_;
}

bool Reader::header(uint8_t *tag, size_t *length, bool *indefinite) {
    if (end_ - p_ < 2) return false;
    *tag = p_[0];
    if ((*tag & 0x1F) == 0x1F) return false; // multi-byte tag numbers are not used
    uint8_t first = p_[1];
    const uint8_t *q = p_ + 2;
    *indefinite = false;
    if (first < 0x80) {
        *length = first;
    } else if (first == 0x80) {
        *indefinite = true;
        *length = 0;
    } else {
        int n = first & 0x7F;
        if (n > 4 || end_ - q < n) return false;
        size_t l = 0;
        for (int i = 0; i < n; ++i) l = (l << 8) | q[i];
        q += n;
        *length = l;
    }
    if (!*indefinite && static_cast<size_t>(end_ - q) < *length) return false;
    p_ = q;
    return true;
}

bool Reader::primitive(uint8_t tag, const uint8_t **content, size_t *length) {
    const uint8_t *start = p_;
    uint8_t t = 0;
    bool indefinite = false;
    if (at_end() || !header(&t, length, &indefinite) || t != tag || indefinite || (t & 0x20)) {
        p_ = start;
        return false;
    }
    *content = p_;
    p_ += *length;
    return true;
}

bool Reader::constructed(uint8_t tag, Reader *inner) {
    const uint8_t *start = p_;
    uint8_t t = 0;
    size_t length = 0;
    bool indefinite = false;
    if (at_end() || !header(&t, &length, &indefinite) || t != tag || !(t & 0x20)) {
        p_ = start;
        return false;
    }
    if (indefinite) {
        *inner = Reader(p_, end_, true);
    } else {
        *inner = Reader(p_, p_ + length, false);
        p_ += length;
    }
    return true;
}

bool Reader::close(Reader &outer) {
    if (!indefinite_) return p_ == end_;
    if (!at_end()) return false;
    // The outer level goes on after the end-of-contents octets.
    outer.p_ = p_ + 2;
    return true;
}

} // namespace tb::sealkit::ber
