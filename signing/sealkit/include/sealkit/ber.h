// A small hand-written TLV codec for the Basic Encoding Rules (ITU-T X.690), enough for the
// engines' records: one-byte tags (numbers below 31), minimal definite lengths out,
// definite (short and long forms up to four length bytes) and indefinite lengths in.
// Everything works on plain memory and needs no other part of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tb::sealkit::ber {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kIA5String = 0x16;
inline constexpr uint8_t kWrappedOctets = 0x36; // universal 22, constructed
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kInteger = 0x02;

// Appends tag, minimal definite length and contents.
void put(Bytes &out, uint8_t tag, const uint8_t *content, size_t length);
inline void put(Bytes &out, uint8_t tag, const Bytes &content) { put(out, tag, content.data(), content.size()); }
inline void put(Bytes &out, uint8_t tag, const std::string &content) {
    put(out, tag, reinterpret_cast<const uint8_t *>(content.data()), content.size());
}
// An INTEGER in the fewest two's-complement bytes.
void put_integer(Bytes &out, int64_t value);

// A reader over one level of elements: the whole input, or the contents of a constructed
// element (definite: exactly its bytes; indefinite: up to its end-of-contents octets).
class Reader {
  public:
    Reader(const uint8_t *data, size_t length) : p_(data), end_(data + length), indefinite_(false) {}

    // Whether this level has ended: all its bytes read (definite) or the end-of-contents
    // octets next (indefinite).
    bool at_end() const;
    // Reads the next element's header and, for a primitive element, its contents. A
    // constructed element gives `inner`, a reader over its contents. False for a malformed
    // header, a length past the level's end, an indefinite primitive, a tag number of 31
    // or more, or an unexpected tag.
    bool primitive(uint8_t tag, const uint8_t **content, size_t *length);
    bool constructed(uint8_t tag, Reader *inner);
    // Closes a level read by `constructed`: a definite level must be used up, an
    // indefinite one must stand at its end-of-contents octets, which are consumed; the
    // outer reader then goes on after it. False when elements or bytes are left over.
    bool close(Reader &outer);

    Reader() : p_(nullptr), end_(nullptr), indefinite_(false) {}

  private:
    Reader(const uint8_t *p, const uint8_t *end, bool indefinite) : p_(p), end_(end), indefinite_(indefinite) {}
    bool header(uint8_t *tag, size_t *length, bool *indefinite);

    const uint8_t *p_;
    const uint8_t *end_;
    bool indefinite_;
};

} // namespace tb::sealkit::ber
