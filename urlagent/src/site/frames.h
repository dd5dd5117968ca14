// The frames of the display-site protocol (docs/display_site.md) and the text rules of
// what the agent offers a display site. No I/O here: the codec is fed bytes and hands out
// whole frames, so it is tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlagent::site {

// Largest frame payload in either direction.
inline constexpr uint32_t kMaxFrame = 65536;
// Most bytes of a site's error data the agent keeps.
inline constexpr size_t kMaxErrorData = 1024;

enum class Type : uint8_t {
    IsAvailable = 1,
    DisplayURL = 2,
    PostURL = 3,
    Answer = 0x80,
    HandleResult = 0x81
};

// The answer to a call.
enum class Result : uint8_t { Ok = 0, NotImplemented = 1, Fail = 2 };

struct Frame {
    Type type = Type::IsAvailable;
    // Calls: DisplayURL {url, target, context}; PostURL {url, target, data file, content
    // type, headers, context}; HandleResult {context, error data}.
    std::vector<std::string> strings;
    Result result = Result::Ok;  // Answer
    int32_t code = 0;            // Answer: the site's failure code
    bool flag = false;           // Answer to IsAvailable: available; HandleResult: success
};

// The bytes of a frame: a 4-byte big-endian payload length, then the payload.
std::vector<uint8_t> encode(const Frame &f);

// Reads frames from a byte stream.
class Decoder {
  public:
    enum class State { Ok, Bad };
    // Adds bytes; Bad once a length is 0 or over kMaxFrame (the stream cannot be trusted
    // any further).
    State feed(const uint8_t *data, size_t size);
    // The next whole frame. False when none is complete yet, or when the payload is not a
    // well-formed frame (then the decoder is Bad).
    bool next(Frame *out);
    bool bad() const { return bad_; }

  private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    bool bad_ = false;
};

// A payload read as a frame; nullopt when it is not a well-formed one: an unknown type,
// a field count other than the type's, a string holding NUL or running past the end,
// bytes left over.
std::optional<Frame> parse_payload(const uint8_t *data, size_t size);

// The content type with its "content-encoding" parameter removed (name without regard to
// case), every other parameter kept as written.
std::string without_content_encoding(std::string_view contentType);

} // namespace tb::urlagent::site
