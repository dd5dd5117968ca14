// The click-wrap records' schemas over the TLV codec.
#include "sealkit/clickrecord.h"

#include <ctime>

#include "sealkit/ber.h"

namespace tb::sealkit {
namespace {

using ber::Bytes;
using ber::Reader;

// One element of a schema: the field it fills.
enum class Kind { Text, Octets, Wrapped };
// An element points at a field of a ClickRecord instead of holding a value, so one schema serves
// both encoding and decoding and the two cannot drift apart in order. A schema is usable only
// while its record lives. Text uses the text pointer; Octets and Wrapped use octets.
struct Element {
    Kind kind;
    std::string *text = nullptr;
    Bytes *octets = nullptr;
};
using Schema = std::vector<Element>;

Element text(std::string &s) { return {Kind::Text, &s, nullptr}; }
Element octets(Bytes &b) { return {Kind::Octets, nullptr, &b}; }
Element wrapped(Bytes &b) { return {Kind::Wrapped, nullptr, &b}; }

// The primary data schema of either record over the record's fields.
Schema primary_schema(ClickRecord &r, RecordKind kind) {
    // The order of the pushes is the order of the encoded elements. A plain record has 2 + 1 + 3 +
    // 10 + 5 = 21 of them, an HMAC record 23, because two lists come before its digest.
    Schema s{text(r.clickTime), text(r.hashAlg)};
    if (kind == RecordKind::Hmac) {
        s.push_back(text(r.signerList));
        s.push_back(text(r.secretList));
        s.push_back(octets(r.dataDigest));
    } else {
        s.push_back(wrapped(r.dataDigest));
    }
    for (std::string *t : {&r.title, &r.mainPrompt, &r.mainText}) s.push_back(text(*t));
    for (int i = 0; i < 5; ++i) {
        s.push_back(text(r.question[i]));
        s.push_back(text(r.answer[i]));
    }
    for (std::string *t : {&r.echoPrompt, &r.echoText, &r.buttonPrompt, &r.acceptText, &r.rejectText})
        s.push_back(text(*t));
    return s;
}

// The HMAC form holds two bare octet strings, digest first; the plain form holds one digest inside
// a wrapper.
Schema signature_schema(ClickRecord &r, RecordKind kind) {
    if (kind == RecordKind::Hmac) return {octets(r.primaryDigest), octets(r.hmac)};
    return {wrapped(r.primaryDigest)};
}

Bytes encode_sequence(const Schema &schema) {
    Bytes content;
    for (const Element &e : schema) {
        switch (e.kind) {
        case Kind::Text:
            ber::put(content, ber::kIA5String, *e.text);
            break;
        case Kind::Octets:
            ber::put(content, ber::kOctetString, *e.octets);
            break;
        case Kind::Wrapped: {
            // The octet string is built first because the wrapper's length covers its header too:
            // a 20-byte digest becomes 04 14 plus 20 bytes, and those 22 bytes follow 36 16.
            Bytes inner;
            ber::put(inner, ber::kOctetString, *e.octets);
            ber::put(content, ber::kWrappedOctets, inner);
            break;
        }
        }
    }
    Bytes out;
    ber::put(out, ber::kSequence, content);
    return out;
}

bool read_octets(Reader &level, uint8_t tag, Bytes *out) {
    const uint8_t *c = nullptr;
    size_t n = 0;
    // The output is assigned only after a successful read, so a wrong tag leaves the field as it
    // was.
    if (!level.primitive(tag, &c, &n)) return false;
    out->assign(c, c + n);
    return true;
}

// Reads a sequence's elements into the schema's fields; a sequence that ends early leaves
// the rest empty, one with more elements than the schema is refused.
bool decode_sequence(Reader &outer, const Schema &schema) {
    Reader level;
    if (!outer.constructed(ber::kSequence, &level)) return false;
    for (const Element &e : schema) {
        if (level.at_end()) break;
        switch (e.kind) {
        case Kind::Text: {
            Bytes b;
            if (!read_octets(level, ber::kIA5String, &b)) return false;
            e.text->assign(b.begin(), b.end());
            break;
        }
        case Kind::Octets:
            if (!read_octets(level, ber::kOctetString, e.octets)) return false;
            break;
        case Kind::Wrapped: {
            Reader inner;
            if (!level.constructed(ber::kWrappedOctets, &inner)) return false;
            // An empty wrapper is accepted and leaves the field empty. The inner reader must be
            // closed before the next element is read from level, and a second octet string in the
            // wrapper makes that close fail.
            if (!inner.at_end() && !read_octets(inner, ber::kOctetString, e.octets)) return false;
            if (!inner.close(level)) return false;
            break;
        }
        }
    }
    return level.close(outer);
}

bool read_version(Reader &level, int64_t *version) {
    const uint8_t *c = nullptr;
    size_t n = 0;
    // Eight bytes is the most an int64_t can hold; an integer without content is refused.
    if (!level.primitive(ber::kInteger, &c, &n) || n == 0 || n > 8) return false;
    // Starting from -1 when the top bit is set extends the sign: FF gives -1, while 01 00 gives
    // 256. The shift is done unsigned because the value may be negative.
    int64_t v = (c[0] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < n; ++i) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | c[i]);
    *version = v;
    return true;
}

} // namespace

// encode_record embeds these same bytes, so a digest taken over this result covers the primary
// sequence exactly as it stands in the record.
std::vector<uint8_t> encode_primary(const ClickRecord &record, RecordKind kind) {
    ClickRecord &r = const_cast<ClickRecord &>(record); // the schema only reads here
    return encode_sequence(primary_schema(r, kind));
}

std::vector<uint8_t> encode_record(const ClickRecord &record, RecordKind kind) {
    ClickRecord &r = const_cast<ClickRecord &>(record);
    Bytes content;
    if (kind == RecordKind::Hmac) ber::put_integer(content, r.version);
    Bytes primary = encode_sequence(primary_schema(r, kind));
    // The sequence already carries its own tag and length, so it is appended as it is, without
    // another ber::put.
    content.insert(content.end(), primary.begin(), primary.end());
    Bytes signature = encode_sequence(signature_schema(r, kind));
    content.insert(content.end(), signature.begin(), signature.end());
    Bytes out;
    ber::put(out, ber::kSequence, content);
    return out;
}

bool decode_record(const uint8_t *data, size_t length, RecordKind kind, ClickRecord *record) {
    if (!data || !record) return false;
    *record = ClickRecord{};
    // The record has been reset by now, so elements missing from the input cannot show values from
    // an earlier decode. On failure it may be left partly filled, and callers should use it only
    // after true.
    Reader top(data, length);
    Reader outer;
    if (!top.constructed(ber::kSequence, &outer)) return false;
    if (kind == RecordKind::Hmac) {
        // The version comes first and must be 1.
        if (outer.at_end() || !read_version(outer, &record->version) || record->version != 1) return false;
    }
    // Either sequence may be missing at the end of the record, and its fields then stay empty;
    // only the HMAC version is mandatory.
    if (!outer.at_end() && !decode_sequence(outer, primary_schema(*record, kind))) return false;
    if (!outer.at_end() && !decode_sequence(outer, signature_schema(*record, kind))) return false;
    // Nothing may follow the record's last element or the record itself.
    return outer.close(top) && top.at_end();
}

// The time is written in UTC without a zone mark: 0 gives 19700101T000000. A value that gmtime_r
// cannot represent gives an empty string.
std::string click_time_text(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    if (!gmtime_r(&t, &parts)) return {};
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &parts);
    return std::string(buffer, n);
}

} // namespace tb::sealkit
