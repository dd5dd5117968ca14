// Limits of every parse of outside input: how much text a document may add to its own
// size by expanding entities (and attribute defaults), how deep its elements may nest, how
// many attributes one element may carry and how many namespaces a document may declare.
// A meter counts, during one parse, the bytes read, the text handed to the document and
// the open elements; a memory manager for the parser refuses any single allocation that
// only runaway expansion could need, so text that is built up before it is handed over
// (an attribute value, a default in the document type) is bounded as well.
#pragma once

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_set>

#include "parse/start_tag_scan.h"

namespace tb::xdom {

// The limits in force. Defaults: 1 MiB of expanded text, 256 levels, 10,000 entity
// expansions (a count the document type's expansions share with the body's), 1,000
// attributes on one element (namespace declarations included) and 1,000 namespace
// declarations in a document (distinct pairs of prefix and name; the same declaration
// repeated on many elements counts once). The last two keep the parse linear: the DOM
// looks an element's attributes up one by one, and every distinct name or namespace goes
// into a table of fixed size, so both cost the square of their count. The environment
// variables TAMBERLY_XML_EXPANSION_LIMIT (characters), TAMBERLY_XML_DEPTH_LIMIT (levels),
// TAMBERLY_XML_EXPANSION_COUNT_LIMIT (expansions), TAMBERLY_XML_ATTRIBUTE_LIMIT (attributes)
// and TAMBERLY_XML_NAMESPACE_LIMIT (declarations), read with secure_getenv, override them;
// a value that is not a number is ignored.
struct ReadLimits {
    uint64_t expansion;
    uint32_t depth;
    uint32_t expansions = kDefaultExpansionsLimit;
    uint32_t attributes = kDefaultAttributesLimit;
    uint32_t namespaces = kDefaultNamespacesLimit;
    static constexpr uint32_t kDefaultExpansionsLimit = 10000;
    static constexpr uint32_t kDefaultAttributesLimit = 1000;
    static constexpr uint32_t kDefaultNamespacesLimit = 1000;
};
inline constexpr uint64_t kDefaultExpansionLimit = 1u << 20;
inline constexpr uint32_t kDefaultDepthLimit = 256;
ReadLimits read_limits();

// Thrown by the meter (from parser callbacks, streams and the memory manager) when a
// document goes past a limit; the parse is then refused with message().
class ReadLimitExceeded final : public std::exception {
  public:
    enum class Kind { Expansion, Depth, Expansions, Attributes, Namespaces };
    ReadLimitExceeded(Kind kind, uint64_t limit) : kind_(kind), limit_(limit) {}
    Kind kind() const { return kind_; }
    uint64_t limit() const { return limit_; }
    const char *what() const noexcept override { return "read limit exceeded"; }
    // The refusal as the error record gives it, naming the limit.
    std::u16string message() const;

  private:
    Kind kind_;
    uint64_t limit_;
};

// Counts one parse. Text is what the document hands over: character data, attribute
// values (defaults included), comments, processing instructions, the values of the
// document type's declarations. It may exceed the bytes read only by the expansion limit.
class ReadMeter {
  public:
    explicit ReadMeter(ReadLimits limits = read_limits()) : limits_(limits) {}
    void reset(ReadLimits limits = read_limits());

    void add_input(uint64_t bytes) { input_ += bytes; }
    void add_text(uint64_t chars);
    void enter_element();
    // The parser opened a reader: the document, an external entity or an entity's
    // replacement text. Expansions in the document type are not counted by Xerces-C, so
    // the meter counts them all (the readers of the document and external entities
    // within a small allowance). check_readers() throws once the count is reached.
    void add_reader() { ++readers_; }
    void check_readers() const;
    // An element with `count` attributes begins; throws past the attribute limit.
    void check_attributes(uint64_t count) const;
    // The element declares the namespace `uri` for `prefix` (empty for the default
    // namespace); throws once the document has declared more distinct ones than the limit.
    void add_namespace(const char16_t *prefix, const char16_t *uri);
    void leave_element() {
        if (depth_ > 0) --depth_;
    }
    // Whether one allocation of `bytes` fits: twice the bytes of the largest text the
    // document may hold (UTF-16, and room for a buffer to double).
    bool allocation_fits(uint64_t bytes) const;
    const ReadLimits &limits() const { return limits_; }
    uint64_t input() const { return input_; }
    uint64_t text() const { return text_; }
    // The deepest nesting of elements reached since the reset (the document element is 1).
    uint32_t deepest() const { return deepest_; }

  private:
    ReadLimits limits_;
    uint64_t input_ = 0;
    uint64_t text_ = 0;
    uint32_t depth_ = 0;
    uint32_t deepest_ = 0;
    uint32_t readers_ = 0;
    // The namespace declarations met, each as prefix, NUL, name; never more than the limit.
    std::unordered_set<std::u16string> namespaces_;
};

// The meter of the parse running on this thread, or null.
ReadMeter *active_meter();

// Makes `meter` the thread's active meter for its lifetime (restoring the previous one).
class ActiveMeter {
  public:
    explicit ActiveMeter(ReadMeter *meter);
    ~ActiveMeter();
    ActiveMeter(const ActiveMeter &) = delete;
    ActiveMeter &operator=(const ActiveMeter &) = delete;

  private:
    ReadMeter *previous_;
};

// The memory manager of the module's parsers: Xerces-C's own, except that while a meter
// is active an allocation the meter does not admit throws ReadLimitExceeded. It lives as
// long as the process (documents keep allocating through it after their parse).
xercesc::MemoryManager *metered_memory();

// A byte stream that adds what it reads to the active meter (it owns `inner`) and counts
// the attributes of each start tag in the bytes before the parser scans them
// (parse/start_tag_scan.h); `asciiBased` as there.
class MeteredBinInputStream final : public xercesc::BinInputStream {
  public:
    explicit MeteredBinInputStream(xercesc::BinInputStream *inner, bool asciiBased = true)
        : inner_(inner), scan_(asciiBased) {}
    ~MeteredBinInputStream() override { delete inner_; }
    XMLFilePos curPos() const override { return inner_->curPos(); }
    XMLSize_t readBytes(XMLByte *toFill, XMLSize_t maxToRead) override;
    const XMLCh *getContentType() const override { return inner_->getContentType(); }
    const XMLCh *getEncoding() const override { return inner_->getEncoding(); }

  private:
    xercesc::BinInputStream *inner_;
    StartTagScan scan_;
};

} // namespace tb::xdom
