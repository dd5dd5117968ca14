// The embedding protocol between a host program and an embedded viewer: length-prefixed
// messages over the socket the host hands down (--embedding --ipc-fd=N). docs/viewer.md
// describes the bytes.
//
//   frame   = length (u32 LE, bytes after this field) · type (u16 LE) · payload
//   string  = byte count (u32 LE) · bytes (UTF-8, or UTF-16LE where said)
//
// Every reader bound is a named limit; a frame over one is refused and ends the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tb::viewer::embed {

enum class Type : uint16_t {
    // host → viewer
    LoadStream = 1,         // payload: the form as UTF-16LE bytes
    LoadFile = 2,           // payload: string path (UTF-8) · optional string page URL
    SetXMLInstance = 3,     // u16 mode (1 replace, 2 append) · string name · string instance (UTF-16LE) · string reference
    SetHostMode = 4,        // u16 mode: 0 standalone, 1 eclipse, 2 browser, 3 html-object
    SetContainerParams = 5, // u16 count · count × (string key · string value)
    SetContainerWindow = 6, // u64 LE X11 window id
    Save = 7,               // empty: the viewer answers SaveData, then Result
    Close = 8,              // empty
    OfferDisplaySite = 9,   // u16: 1 the host shows URLs and takes posts for the viewer's display site, 0 no longer
    SiteAnswer = 10,        // u32 call · u16 result (0 OK, 1 not implemented, 2 failed) · i32 code · u16 available
    SiteResult = 11,        // u32 call · u16 success (0 or 1) · string error data: the outcome of an answered call
    SetContainerSize = 12,  // u32 LE width · u32 LE height: the host window's size in pixels
    // viewer → host
    Result = 0x81,          // u16 the request's type · i32 LE status (0 success, negative failure)
    FormLoaded = 0x82,      // i32 LE status
    StatusText = 0x83,      // string text (UTF-8)
    SaveData = 0x84,        // payload: the current form as UTF-16LE bytes
    SiteIsAvailable = 0x85, // u32 call: may URLs be shown through the host's site
    SiteDisplayURL = 0x86,  // u32 call · string url · string target
    SitePostURL = 0x87,     // u32 call · string url · string target · string data file · string content type · string headers
    ObjectClosed = 0x88,    // empty: the viewer's object closed (its form is gone); the session ends
};

// A form handed over whole: the largest accepted.
inline constexpr uint32_t kMaxFrameBytes = 64u << 20;
// Paths, names, references, keys and values: the longest accepted.
inline constexpr uint32_t kMaxPathBytes = 4096;
// The URL of the page a form came from (what the plug-in map holds): the longest accepted.
inline constexpr uint32_t kMaxPageUrlBytes = 8192;
inline constexpr uint32_t kMaxNameBytes = 64;
inline constexpr uint32_t kMaxParamBytes = 4096;
// A display-site call's fields (what one display-site frame can hold) and the error text
// of an outcome.
inline constexpr uint32_t kMaxSiteFieldBytes = 65536;
inline constexpr uint32_t kMaxSiteErrorBytes = 4096;
// The widest and tallest host window taken (X11 windows are at most 32767 pixels a side).
inline constexpr uint32_t kMaxWindowSide = 32767;
// Container parameters in one message.
inline constexpr uint16_t kMaxParams = 256;
// Statuses.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFail = -1;          // the operation failed
inline constexpr int32_t kInvalidArg = -2;    // the message was refused
inline constexpr int32_t kNoForm = -3;        // no form loaded

// The size of the host's window; each side 1 to kMaxWindowSide.
struct WindowSize {
    uint32_t width = 0, height = 0;
    bool operator==(const WindowSize &) const = default;
};

struct Frame {
    Type type{};
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> encode(Type type, const std::vector<uint8_t> &payload);

// Collects frames from bytes as they arrive.
class Decoder {
  public:
    enum class State { Ok, TooLarge };
    // Appends bytes; frames complete so far can be taken with next().
    State feed(const uint8_t *bytes, size_t length);
    bool next(Frame *out);
    State state() const { return state_; }

  private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    State state_ = State::Ok;
};

// ---- payload builders and readers ----
struct XmlInstance {
    uint16_t mode = 1;
    std::string name;          // [A-Za-z0-9_.-]{1,64}
    std::u16string instance;
    std::string reference;
};

// A display-site call passed to the host (SiteIsAvailable, SiteDisplayURL, SitePostURL).
struct SiteCall {
    uint32_t call = 0;
    std::string url, target, dataFile, contentType, headers;
};
// The host's answer to a call; result 0 OK, 1 not implemented, 2 failed.
struct SiteAnswer {
    uint32_t call = 0;
    uint16_t result = 2;
    int32_t code = -1;
    bool available = false;
};
// The outcome of a call the host answered OK.
struct SiteOutcome {
    uint32_t call = 0;
    bool success = false;
    std::string errorData;
};

std::vector<uint8_t> make_string_payload(const std::string &text);
std::vector<uint8_t> make_u16(uint16_t v);
std::vector<uint8_t> make_u64(uint64_t v);
std::vector<uint8_t> make_result(Type request, int32_t status);
std::vector<uint8_t> make_status(int32_t status);
std::vector<uint8_t> make_instance(const XmlInstance &x);
std::vector<uint8_t> make_params(const std::map<std::string, std::string> &params);
std::vector<uint8_t> utf16le_bytes(const std::u16string &text);
// The payload of a call of that type (the fields the type carries).
std::vector<uint8_t> make_site_call(Type type, const SiteCall &c);
std::vector<uint8_t> make_site_answer(const SiteAnswer &a);
std::vector<uint8_t> make_site_outcome(const SiteOutcome &o);
std::vector<uint8_t> make_window_size(const WindowSize &size);

bool read_string(const std::vector<uint8_t> &payload, uint32_t limit, std::string *out);
// LoadFile: the path, then the page's URL when the host gives one ("" when it does not).
std::vector<uint8_t> make_load_file(const std::string &path, const std::string &pageUrl);
bool read_load_file(const std::vector<uint8_t> &payload, std::string *path, std::string *pageUrl);
bool read_u16(const std::vector<uint8_t> &payload, uint16_t *out);
bool read_u64(const std::vector<uint8_t> &payload, uint64_t *out);
bool read_result(const std::vector<uint8_t> &payload, Type *request, int32_t *status);
bool read_instance(const std::vector<uint8_t> &payload, XmlInstance *out);
bool read_params(const std::vector<uint8_t> &payload, std::map<std::string, std::string> *out);
// A call of that type; false for another type, a field over its limit or with NUL, bytes
// missing or left over.
bool read_site_call(Type type, const std::vector<uint8_t> &payload, SiteCall *out);
// An answer: result 0 to 2, available 0 or 1.
bool read_site_answer(const std::vector<uint8_t> &payload, SiteAnswer *out);
// An outcome: success 0 or 1, error data at most kMaxSiteErrorBytes without NUL.
bool read_site_outcome(const std::vector<uint8_t> &payload, SiteOutcome *out);
// A window size: exactly eight bytes, each side 1 to kMaxWindowSide.
bool read_window_size(const std::vector<uint8_t> &payload, WindowSize *out);
// UTF-16LE bytes (an even count) as text.
bool read_utf16le(const std::vector<uint8_t> &bytes, std::u16string *out);

bool valid_instance_name(const std::string &name);

// ---- the host's kind ----
// What a host is, as SetHostMode names it and the form function internalEnv answers.
inline constexpr uint16_t kHostStandalone = 0, kHostEclipse = 1, kHostBrowser = 2, kHostHtmlObject = 3;
// "standalone", "eclipse", "browser" or "html-object"; "standalone" for any other value.
const char *host_mode_name(uint16_t mode);
// The kind after the host handed a form over with `request`: a form opened by its path
// (LoadFile) makes a host that has not said what it is a browser; a form handed over whole
// (LoadStream) makes the host an eclipse one unless it is an html object or a browser.
// Every other request leaves the kind as it is.
uint16_t host_mode_after(uint16_t mode, Type request);

} // namespace tb::viewer::embed
