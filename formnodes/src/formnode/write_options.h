// The form writer's vocabulary: the write flags, the write options string handed to a
// canonicalizer, the canonicalizer method URIs, and the escaping of option values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tb::nodecompat {

// Write flags: one word passed to every write method, to the transmit marking and to the
// canonicalizer. Bits not named here are passed on unchanged.
enum WriteFlag : uint32_t {
    kWriteForTransmit = 0x0002,
    kWriteForSave = 0x0004,
    kWriteGzip = 0x0008,
    kWriteForSignature = 0x0020,
    kWriteNoEncodingFilters = 0x0040,
    kWriteNoTransmitMarking = 0x0080,
    kWriteControlledOptions = 0x0100,
    kWriteRemoveCval = 0x0200,
    kWriteNoComments = 0x0400,
    // Of the writers to a file only: a FIFO that no program reads is refused at once
    // (platform::FileReplacement::open without waiting); cleared before the form is written.
    kWriteNoWait = 0x0800,
    // Set by the writer alone (a caller's bit is cleared): the old layout of a form before
    // 6.0 is written only when it carries the whole tree, else the canonicalizer declines
    // before any byte reaches the pool.
    kWriteOldLayoutOnlyIfCarried = 0x40000000,
    // Set by the writer alone (a caller's bit is cleared): the pool is a new file that is
    // thrown away when the write is refused, so the checked write hands its bytes on as it
    // encodes them instead of holding the whole form until the end.
    kWriteStreamed = 0x20000000,
};

// The written type with which the old layout's canonicalizer answers a write it declines
// (its status 0, no byte written).
inline constexpr std::u16string_view kOldLayoutDeclined = u"x-old-layout-declined";

// Form versions are system version numbers: major in bits 31-24, minor in bits 23-16.
inline constexpr uint32_t kVersion60 = 0x06000300u;
inline constexpr uint32_t kVersion30 = 0x03000000u;

// A value as it goes into the write options: every byte of its UTF-8 form outside the
// unreserved characters (letters, digits, "-", ".", "_", "~") written "%XX", so that a
// value holding "&" or "=" cannot add or change an option.
std::u16string escape_option_value(const std::u16string &value);

// The name=value pairs of an options string ("a=b&c=d&", the last "&" optional), names
// and values unescaped. Malformed escapes are kept as they stand.
std::vector<std::pair<std::u16string, std::u16string>> parse_write_options(const std::u16string &options);

// The write options for a write with `flags` of a form of `version` whose document is in
// `encoding` (null or empty: "UTF-8"), with the trigger item's reference when it is not
// null. Each pair ends in "&".
std::u16string build_write_options(uint32_t flags, uint32_t version, const char16_t *encoding,
                                   const char16_t *triggerReference);

// The canonicalizer method URIs: "<base>/XFDL/C14N/<type>/<subtype>/<major>.<minor>?<options>"
// and, without the version, "<base>/XFDL/C14N/<type>/<subtype>?<options>".
std::u16string versioned_method_uri(const std::u16string &type, const std::u16string &subtype, uint32_t version,
                                    const std::u16string &options);
std::u16string unversioned_method_uri(const std::u16string &type, const std::u16string &subtype,
                                      const std::u16string &options);

// The prefix every canonicalizer method URI of XFDL forms begins with.
const std::u16string &method_uri_prefix();

} // namespace tb::nodecompat
