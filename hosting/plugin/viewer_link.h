// The plug-in's connection to one embedded viewer: the viewer is started in embedding
// mode on one end of a socket pair, and they speak the viewer's embedding protocol
// (docs/viewer.md, "Embedding protocol"). Requests go out on the host's thread; one reader
// thread takes the viewer's messages and hands them to the owner.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tb::hosting {

namespace wire {
// Message types, as docs/viewer.md numbers them.
constexpr uint16_t kLoadFile = 2;
constexpr uint16_t kSetContainerWindow = 6;
constexpr uint16_t kClose = 8;
constexpr uint16_t kOfferDisplaySite = 9;
constexpr uint16_t kSiteAnswer = 10;
constexpr uint16_t kSiteResult = 11;
constexpr uint16_t kSetContainerSize = 12;
constexpr uint16_t kResult = 0x81;
constexpr uint16_t kFormLoaded = 0x82;
constexpr uint16_t kStatusText = 0x83;
constexpr uint16_t kSiteIsAvailable = 0x85;
constexpr uint16_t kSiteDisplayURL = 0x86;
constexpr uint16_t kSitePostURL = 0x87;
constexpr uint16_t kObjectClosed = 0x88;
// The largest frame taken from the viewer: more ends the session.
constexpr uint32_t kMaxFrame = 64u << 20;
// The longest string field taken from the viewer.
constexpr uint32_t kMaxField = 65536;
// The widest and tallest window the viewer takes.
constexpr uint32_t kMaxWindowSide = 32767;

void put_u16(std::vector<uint8_t> &out, uint16_t v);
void put_u32(std::vector<uint8_t> &out, uint32_t v);
void put_u64(std::vector<uint8_t> &out, uint64_t v);
void put_string(std::vector<uint8_t> &out, const std::string &s);
// The payload of SetContainerSize; false (nothing written) for a side of 0 or over
// kMaxWindowSide, which the viewer refuses.
bool put_window_size(std::vector<uint8_t> &out, uint32_t width, uint32_t height);

// Reads fields from a payload in order; any read past the end or over a limit fails all
// later reads.
class Reader {
  public:
    explicit Reader(const std::vector<uint8_t> &payload) : p_(payload) {}
    bool u16(uint16_t *v);
    bool u32(uint32_t *v);
    bool i32(int32_t *v);
    bool string(std::string *s, uint32_t limit = kMaxField);
    bool done() const { return ok_ && at_ == p_.size(); }

  private:
    const std::vector<uint8_t> &p_;
    size_t at_ = 0;
    bool ok_ = true;
};
} // namespace wire

struct ViewerMessage {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
};

// A message of the viewer that the host's thread handles: its status text or a request of
// its display site.
struct ViewerRequest {
    uint16_t type = 0;     // kStatusText, kSiteIsAvailable, kSiteDisplayURL or kSitePostURL
    uint32_t call = 0;     // the site's number for the call
    std::string text;      // status text
    std::string url, target, data_file, content_type, headers;
};

// Reads a message of those types; false for another type, a field over its limit or with
// NUL, bytes missing or left over.
bool read_viewer_request(const ViewerMessage &m, ViewerRequest *out);

// Splits the bytes from the viewer into messages. A frame shorter than its type or longer
// than wire::kMaxFrame breaks the stream for good.
class FrameSplitter {
  public:
    bool feed(const uint8_t *bytes, size_t length);
    bool next(ViewerMessage *out);
    bool broken() const { return broken_; }

  private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    bool broken_ = false;
};

class ViewerLink {
  public:
    using Handler = std::function<void(const ViewerMessage &)>;
    ViewerLink() = default;
    ~ViewerLink();
    ViewerLink(const ViewerLink &) = delete;
    ViewerLink &operator=(const ViewerLink &) = delete;

    // Starts `program --embedding --ipc-fd=N`. Every message goes to `handler` on the
    // reader thread; Result and FormLoaded are also kept for wait_result and wait_loaded.
    // False (errno set) when it cannot start.
    bool start(const std::string &program, Handler handler);
    bool running() const { return pid_ > 0; }
    bool send(uint16_t type, const std::vector<uint8_t> &payload);
    // Waits up to `seconds` for the Result of `request` and, for a load, the FormLoaded
    // that follows; the statuses, or false when the viewer went away or time ran out.
    bool wait_result(uint16_t request, int seconds, int32_t *status);
    bool wait_loaded(int seconds, int32_t *status);
    // Sends Close, waits up to `seconds` for the viewer to end (then kills it), and stops
    // the reader. A second call does nothing.
    void close(int seconds);

  private:
    void read_loop();

    int fd_ = -1;
    pid_t pid_ = -1;
    std::thread reader_;
    Handler handler_;
    std::mutex send_lock_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<ViewerMessage> answers_; // Result and FormLoaded, in order; the newest kept
    std::atomic<bool> gone_{false};
};

} // namespace tb::hosting
