// The limits of reading outside input: settings, the per-parse meter, the metered memory
// manager and byte stream.
#include "parse/read_limits.h"

#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/util/BinMemInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace tb::xdom {

namespace {

// A non-negative decimal number from the environment, or `fallback`.
uint64_t setting(const char *name, uint64_t fallback, uint64_t highest) {
    const char *env = ::secure_getenv(name);
    if (!env || !*env) return fallback;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(env, &end, 10);
    if (errno != 0 || !end || *end != 0 || *env == '-' || v > highest) return fallback;
    return v;
}

std::u16string decimal(uint64_t v) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v);
    return s;
}

thread_local ReadMeter *t_meter = nullptr;

class MeteredMemory final : public xercesc::MemoryManager {
  public:
    xercesc::MemoryManager *getExceptionMemoryManager() override {
        return xercesc::XMLPlatformUtils::fgMemoryManager->getExceptionMemoryManager();
    }
    void *allocate(XMLSize_t size) override {
        if (ReadMeter *m = t_meter) {
            if (!m->allocation_fits(size))
                throw ReadLimitExceeded(ReadLimitExceeded::Kind::Expansion, m->limits().expansion);
            // Every reader is one object of Xerces-C's reader class (with the memory
            // header of its placement new); no other object of the parser has that size.
            // An entity's reader is made right after the memory stream over its text;
            // refusing that stream (nothing is half made then) stops the next expansion.
            if (size >= sizeof(xercesc::XMLReader) && size <= sizeof(xercesc::XMLReader) + 64) m->add_reader();
            if (size >= sizeof(xercesc::BinMemInputStream) && size <= sizeof(xercesc::BinMemInputStream) + 64)
                m->check_readers();
        }
        return xercesc::XMLPlatformUtils::fgMemoryManager->allocate(size);
    }
    void deallocate(void *p) override { xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(p); }
};

} // namespace

ReadLimits read_limits() {
    ReadLimits limits;
    limits.expansion = setting("TAMBERLY_XML_EXPANSION_LIMIT", kDefaultExpansionLimit,
                               std::numeric_limits<uint32_t>::max());
    limits.depth = static_cast<uint32_t>(setting("TAMBERLY_XML_DEPTH_LIMIT", kDefaultDepthLimit, 1u << 20));
    limits.expansions = static_cast<uint32_t>(
        setting("TAMBERLY_XML_EXPANSION_COUNT_LIMIT", ReadLimits::kDefaultExpansionsLimit, 1u << 24));
    limits.attributes = static_cast<uint32_t>(
        setting("TAMBERLY_XML_ATTRIBUTE_LIMIT", ReadLimits::kDefaultAttributesLimit, 1u << 24));
    limits.namespaces = static_cast<uint32_t>(
        setting("TAMBERLY_XML_NAMESPACE_LIMIT", ReadLimits::kDefaultNamespacesLimit, 1u << 24));
    return limits;
}

std::u16string ReadLimitExceeded::message() const {
    if (kind_ == Kind::Depth)
        return u"The document nests elements more than " + decimal(limit_) +
               u" levels deep (the nesting depth limit, TAMBERLY_XML_DEPTH_LIMIT).";
    if (kind_ == Kind::Attributes)
        return u"The document gives an element more than " + decimal(limit_) +
               u" attributes (the attribute count limit, TAMBERLY_XML_ATTRIBUTE_LIMIT).";
    if (kind_ == Kind::Namespaces)
        return u"The document declares more than " + decimal(limit_) +
               u" namespaces (the namespace count limit, TAMBERLY_XML_NAMESPACE_LIMIT).";
    if (kind_ == Kind::Expansions)
        return u"The document expands entities more than " + decimal(limit_) +
               u" times (the entity expansion count limit, TAMBERLY_XML_EXPANSION_COUNT_LIMIT).";
    return u"The document expands to more than " + decimal(limit_) +
           u" characters beyond its own size (the expanded text limit, TAMBERLY_XML_EXPANSION_LIMIT).";
}

void ReadMeter::reset(ReadLimits limits) {
    limits_ = limits;
    input_ = text_ = 0;
    depth_ = deepest_ = 0;
    readers_ = 0;
    namespaces_.clear();
}

void ReadMeter::check_attributes(uint64_t count) const {
    if (count > limits_.attributes) throw ReadLimitExceeded(ReadLimitExceeded::Kind::Attributes, limits_.attributes);
}

void ReadMeter::add_namespace(const char16_t *prefix, const char16_t *uri) {
    std::u16string key = prefix ? prefix : u"";
    key.push_back(u'\0');
    if (uri) key += uri;
    if (namespaces_.count(key)) return;
    if (namespaces_.size() >= limits_.namespaces)
        throw ReadLimitExceeded(ReadLimitExceeded::Kind::Namespaces, limits_.namespaces);
    namespaces_.insert(std::move(key));
}

void ReadMeter::check_readers() const {
    // The document's own reader and a few external entities, each read as no bytes, come on top.
    if (readers_ >= limits_.expansions + 64)
        throw ReadLimitExceeded(ReadLimitExceeded::Kind::Expansions, limits_.expansions);
}

void ReadMeter::add_text(uint64_t chars) {
    text_ += chars;
    if (text_ > input_ + limits_.expansion) throw ReadLimitExceeded(ReadLimitExceeded::Kind::Expansion, limits_.expansion);
}

void ReadMeter::enter_element() {
    if (++depth_ > limits_.depth) throw ReadLimitExceeded(ReadLimitExceeded::Kind::Depth, limits_.depth);
    if (depth_ > deepest_) deepest_ = depth_;
}

bool ReadMeter::allocation_fits(uint64_t bytes) const {
    // Four bytes per character: two for UTF-16, twice that for a buffer that grows by doubling;
    // 64 KiB more for the parser's own fixed buffers.
    return bytes <= 4 * (input_ + limits_.expansion) + (64u << 10);
}

ReadMeter *active_meter() { return t_meter; }

ActiveMeter::ActiveMeter(ReadMeter *meter) : previous_(t_meter) { t_meter = meter; }
ActiveMeter::~ActiveMeter() { t_meter = previous_; }

xercesc::MemoryManager *metered_memory() {
    // Never destroyed: documents hold it until the process ends.
    static MeteredMemory *memory = new MeteredMemory;
    return memory;
}

XMLSize_t MeteredBinInputStream::readBytes(XMLByte *toFill, XMLSize_t maxToRead) {
    XMLSize_t n = inner_->readBytes(toFill, maxToRead);
    if (ReadMeter *m = t_meter) {
        m->add_input(n);
        if (!scan_.feed(toFill, n, m->limits().attributes))
            throw ReadLimitExceeded(ReadLimitExceeded::Kind::Attributes, m->limits().attributes);
    }
    return n;
}

} // namespace tb::xdom
