// A look at a document's bytes ahead of the parser that counts the attributes of each start
// tag. The parser resolves an attribute's prefix by searching the prefixes declared in scope
// one by one, before the start tag reaches the builder, so one start tag with tens of
// thousands of declarations and prefixed attributes costs the square of their count inside
// Xerces-C; counted in the bytes, such a tag is refused before the parser scans it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tb::xdom {

class StartTagScan {
  public:
    // `asciiBased`: the bytes are in an encoding where markup characters are single ASCII
    // bytes (UTF-8, US-ASCII, ISO-8859-x, windows-125x). Otherwise, and when the document's
    // declaration names another encoding or the first bytes show UTF-16, UTF-32 or EBCDIC,
    // nothing is counted: the builder's count at each start tag still bounds the DOM.
    explicit StartTagScan(bool asciiBased = true) : state_(asciiBased ? kHead : kOff) {}

    // The next bytes of the document; false from a start tag with more than `limit`
    // attributes on (the bytes after it are not looked at).
    bool feed(const unsigned char *bytes, size_t count, uint32_t limit);
    // The largest number of attributes of one start tag seen so far.
    uint32_t most() const { return most_; }
    // Whether the bytes are being counted (false once the encoding ruled it out).
    bool counting() const { return state_ != kOff; }

  private:
    enum State : uint8_t {
        kHead,      // the first bytes, kept until the encoding is known
        kOff,       // not counted
        kText,      // character data
        kOpen,      // after "<"
        kTag,       // inside a start tag
        kTagQuote,  // inside an attribute value
        kEndTag,    // inside an end tag
        kBang,      // after "<!"
        kBangDash,  // after "<!-"
        kComment,   // inside a comment
        kPI,        // inside a processing instruction (or the XML declaration)
        kCData,     // inside a CDATA section
        kDecl,      // inside a declaration (the document type, with its internal subset)
        kDeclQuote, // inside a quoted string of a declaration
        kDeclOpen,  // after "<" in the internal subset
        kDeclBang,  // after "<!" in the internal subset
    };
    void decide();
    void step(unsigned char b, uint32_t limit);

    State state_;
    State back_ = kText; // where a comment or processing instruction returns to
    unsigned char quote_ = 0;
    unsigned char prev_ = 0;
    uint32_t run_ = 0;   // '-' or ']' in a row, for the ends of comments and CDATA sections
    uint32_t count_ = 0; // attributes of the current start tag
    uint32_t depth_ = 0; // brackets open in a declaration
    uint32_t most_ = 0;
    bool over_ = false; // a start tag passed the limit
    std::string head_;
};

} // namespace tb::xdom
