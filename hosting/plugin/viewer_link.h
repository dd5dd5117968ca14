// The plug-in's connection to one embedded viewer: the viewer is started in embedding
// mode on one end of a socket pair, and they speak the viewer's embedding protocol
// (docs/viewer.md, "Embedding protocol"). The host's thread queues what goes out and never
// waits on the socket; one thread of the link hands the queue to the viewer as it reads,
// takes the viewer's messages and hands them to the owner, and ends a session whose viewer
// stops reading.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/instrumented.h"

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
// Never on the wire: the link's own word to its owner that the session ended.
constexpr uint16_t kLinkEnded = 0xFFFF;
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

// The most the host's thread waits on the viewer: for a load's outcome where the host
// cannot take work on its thread, for the viewer to take what was sent to it, and for the
// viewer to end after Close (then it is stopped). The browser's thread is never held
// longer; longer in a build whose viewer runs under a sanitizer.
constexpr int kHostWaitSeconds = 2 * tb::platform::kInstrumentedWaitScale;

// The most bytes waiting for a viewer that does not read: far more than the few frames
// the plug-in has to say at once (a load names a path and a URL; window changes replace
// each other). A viewer that lets more wait has stopped reading, and the session ends.
constexpr size_t kMaxQueuedBytes = 4u << 20;

class ViewerLink {
  public:
    using Handler = std::function<void(const ViewerMessage &)>;
    // Why a session ended.
    enum class End : int32_t {
        None = 0,
        Closed = 1,  // the viewer ended: its process, or the connection (or that failed)
        Stalled = 2, // the viewer took nothing sent to it within kHostWaitSeconds, or let
                     // more than kMaxQueuedBytes wait
        Broken = 3,  // the viewer sent a frame out of bounds
    };

    ViewerLink() = default;
    ~ViewerLink();
    ViewerLink(const ViewerLink &) = delete;
    ViewerLink &operator=(const ViewerLink &) = delete;

    // Starts `program --embedding --ipc-fd=N`. Every message goes to `handler` on the
    // link's own thread; Result and FormLoaded are also kept for wait_result and
    // wait_loaded. When the session ends, the handler gets one message of the type
    // wire::kLinkEnded whose payload is the End as a 32-bit value. False (errno set) when
    // it cannot start.
    bool start(const std::string &program, Handler handler);
    bool running() const { return pid_ > 0; }
    // Queues a frame for the viewer and never waits: the link's thread hands it over as the
    // viewer reads. A SetContainerWindow or SetContainerSize replaces one of its type that
    // still waits (only the latest window and size matter). False when the session has
    // ended, or ends now because too much waits.
    bool send(uint16_t type, const std::vector<uint8_t> &payload);
    // Why the session ended; End::None while it lasts.
    End ended() const { return end_.load(); }
    // Waits up to `seconds` for the Result of `request` and, for a load, the FormLoaded
    // that follows; the statuses, or false when the session ended or time ran out.
    bool wait_result(uint16_t request, int seconds, int32_t *status);
    bool wait_loaded(int seconds, int32_t *status);
    // Sends Close and waits, `seconds` in all, for the viewer to take it and end; then (at
    // once for a viewer that stopped reading) it is stopped. The link's thread is joined
    // and the viewer reaped. A second call does nothing.
    void close(int seconds);

  private:
    struct Outgoing {
        uint16_t type = 0;
        std::vector<uint8_t> bytes; // the whole frame
        size_t sent = 0;            // bytes of it the viewer has taken
    };
    void io_loop();
    // Hands the viewer what it takes without waiting; 0, or the errno of a failure.
    int flush_locked();
    // Ends the session for `why` unless it has ended already; the link's thread tells.
    void end_locked(End why);
    void wake();

    int fd_ = -1;
    int wake_fd_ = -1; // an eventfd: the link's thread looks at the queue again
    int pid_fd_ = -1;  // the viewer's process, readable once it has ended (-1: not watched)
    pid_t pid_ = -1;
    std::thread thread_;
    Handler handler_;
    std::mutex out_lock_; // the queue, its size and clock, closing_ and write_shut_
    std::deque<Outgoing> out_;
    size_t queued_ = 0;
    std::chrono::steady_clock::time_point waiting_since_; // the viewer last took bytes
    bool closing_ = false;   // Close is queued: nothing more is, and the write side is shut once it went
    bool write_shut_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<End> end_{End::None};
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<ViewerMessage> answers_; // Result and FormLoaded, in order; the newest kept
    std::atomic<bool> gone_{false};
};

} // namespace tb::hosting
