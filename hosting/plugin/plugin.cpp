// The plug-in object, its instances and stream listeners, and the working object behind
// each instance.
#include "hosting/plugin/plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "hosting/plugin/adapter.h"
#include "hosting/plugin/viewer_link.h"
#include "hosting/trace/hosttrace.h"
#include "platform/places.h"
#include "platform/urlrule/url_rule.h"

namespace tb::hosting {

namespace {

// Download pieces: the most copied at once.
constexpr uint32_t kPieceBytes = 32000;

constexpr int kStatusError = 14600;
constexpr int kStatusLoading = 14606;
constexpr int kStatusReady = 14607;

const char *or_null(const char *s) { return s ? s : "<null>"; }

// What the status line says of a download over the cap.
std::string too_large_reason(uint64_t cap) {
    return "the form is larger than " + std::to_string(cap) + " bytes (TAMBERLY_PLUGIN_MAX_DOWNLOAD)";
}

} // namespace

const char *status_text(int id) {
    static const char *const texts[] = {
        "An Error Occurred",
        "Unable to create parking window",
        "Wait for idle viewer failed",
        "Unable to create a plugin object",
        "No MIME type was supplied",
        "Out of memory",
        "Loading Form Viewer",
        "Form Ready",
        "Unable to access OLE Server because",
        "Unable to inform the OLE Server of the client site because",
        "Unable to create a temporary file because",
        "Unable to save file because",
        "Unable to completely save the file because",
        "Unable to activate the inplace editing because",
    };
    if (id < 14600 || id > 14613) return nullptr;
    return texts[id - 14600];
}

const char *mime_description() {
    return "application/vnd.xfdl:xfd:Tamberly Viewer Plug-in (*.xfd);"
           "application/x-xfdl:xfdl:Tamberly Viewer Plug-in (*.xfdl);"
           "application/vexo_form:frm:Tamberly Viewer Plug-in (*.frm)";
}

std::string viewer_for_type(const char *mime_type) {
    static const char *const types[] = {"application/vnd.xfdl", "application/x-xfdl", "application/vexo_form"};
    bool known = false;
    for (const char *t : types) known = known || (mime_type && strcasecmp(mime_type, t) == 0);
    if (!known) return {};
    const std::string over = platform::env("TAMBERLY_PLUGIN_VIEWER");
    if (!over.empty()) return over;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&mime_description), &info) || !info.dli_fname) return {};
    std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    return dir + "/../bin/lumaview";
}

void plug_result(const char *text, Result code) {
    const uint32_t bits = static_cast<uint32_t>(code);
    if ((bits & 0xFFFF0000u) == 0x80070000u) {
        char buffer[256];
        const char *why = strerror_r(static_cast<int>(bits & 0xFFFF), buffer, sizeof buffer);
        HostDebugStringf("%s %08lx (%s)", or_null(text), static_cast<unsigned long>(bits), why);
    } else {
        HostDebugStringf("%s %08lx", or_null(text), static_cast<unsigned long>(bits));
    }
}

bool postable_file(const std::string &path) {
    const std::string spool = platform::runtime_dir() + "/zec/spool";
    if (path.size() <= spool.size() + 1 || path.compare(0, spool.size(), spool) != 0 || path[spool.size()] != '/')
        return false;
    const std::string name = path.substr(spool.size() + 1);
    if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
    const int dir = open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(dir);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                    (st.st_mode & 07777) == 0600;
    close(fd);
    return ok;
}

std::string url_for_page(const std::string &url, const std::string &page) {
    const urlrule::Verdict v = urlrule::judge_url(url, page, urlrule::Receiver::WebPage);
    return v.allowed ? v.url : std::string();
}

uint64_t max_download() {
    const std::string text = platform::env("TAMBERLY_PLUGIN_MAX_DOWNLOAD");
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return kDefaultMaxDownload;
    const uint64_t n = std::stoull(text);
    return n == 0 ? kDefaultMaxDownload : n;
}

namespace {

class PluginInstanceImpl;

// What the viewer's reader thread and the work it hands to the host's thread share with
// the instance. The work runs on the host's thread, as does the instance's end, so `alive`
// needs no more than an atomic.
struct Session {
    ViewerLink link;
    std::atomic<bool> alive{true};
    PluginInstanceImpl *instance = nullptr; // valid while alive
};

struct HostWork {
    std::shared_ptr<Session> session;
    ViewerMessage message;
};

// The work handed to the host's thread stays the plug-in's until it runs. A host drops the
// calls still queued for an instance it destroys (browsers do), so the host is given a
// number, never a pointer: what it never runs is freed at the session's end, and a call
// that comes after that finds nothing. The rest goes when the module is unloaded.
class PendingWork {
  public:
    void *add(std::unique_ptr<HostWork> work) {
        std::lock_guard<std::mutex> guard(lock_);
        const uint64_t key = next_++;
        works_.emplace(key, std::move(work));
        return reinterpret_cast<void *>(static_cast<uintptr_t>(key));
    }
    std::unique_ptr<HostWork> take(void *data) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = works_.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)));
        if (it == works_.end()) return nullptr;
        std::unique_ptr<HostWork> work = std::move(it->second);
        works_.erase(it);
        return work;
    }
    // Called once the session's reader has ended, so nothing more comes for it.
    void drop(const Session *session) {
        std::vector<std::unique_ptr<HostWork>> dropped; // freed outside the lock
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = works_.begin(); it != works_.end();) {
            if (it->second->session.get() == session) {
                dropped.push_back(std::move(it->second));
                it = works_.erase(it);
            } else {
                ++it;
            }
        }
    }

  private:
    std::mutex lock_;
    uint64_t next_ = 1;
    std::unordered_map<uint64_t, std::unique_ptr<HostWork>> works_;
};

PendingWork g_pending;

void run_on_host(void *data);

// The working object behind one instance.
class ActiveDocPlugin {
  public:
    explicit ActiveDocPlugin(PluginInstanceImpl *instance) : instance_(instance) {}
    ~ActiveDocPlugin() { shutdown(); }

    Result on_start_binding(StreamInfo *info);
    Result write(InputStream *input, uint32_t count);
    Result file_available(const char *path);
    Result destroy_stream(StreamInfo *info, Result status);
    Result set_window(NPWindow *window);
    void shutdown();
    void show_status(const char *text);
    void show_status_id(int id, const char *reason = nullptr);
    // A message of the viewer, on the host's thread: a request of its display site, its
    // status text, an answer to a request, or the link's word that the session ended.
    void serve(const ViewerMessage &m);

  private:
    void drop_download();
    bool start_viewer(const std::string &program);
    // Sends the window's size to the viewer; false when it has none the viewer takes.
    bool send_window_size();
    // The viewer's answers: a Result or FormLoaded; a load's outcome is shown once.
    void answered(const ViewerMessage &m);
    void loaded_outcome(int32_t status);
    // The session with the viewer ended (the viewer's end at any time, a viewer that
    // stopped reading or broke the protocol): the error status, once per session.
    void session_ended(ViewerLink::End why);

    // Appends bytes to the download; false when the cap is passed (the download is then
    // dropped and the reason shown) or the file cannot be written (*result says which).
    bool append(const char *bytes, uint64_t count, Result *result);

    PluginInstanceImpl *instance_;
    std::string temp_path_;
    std::string url_;
    int fd_ = -1;
    uint64_t written_ = 0, cap_ = kDefaultMaxDownload;
    uint64_t window_ = 0;
    uint32_t width_ = 0, height_ = 0;
    int loads_pending_ = 0; // LoadFile frames sent whose outcome is not yet shown
    bool end_shown_ = false; // the session's end was handled
    std::shared_ptr<Session> session_;
};

class PluginInstanceImpl final : public PluginInstance {
  public:
    explicit PluginInstanceImpl(PluginManager *manager) : manager_(manager), doc_(this) {
        HostDebugStringf("KQSPluginInstance::KQSPluginInstance()");
        if (manager_) manager_->add_ref();
    }
    ~PluginInstanceImpl() override {
        doc_.shutdown();
        if (peer_) peer_->release();
        if (manager_) manager_->release();
    }
    InstancePeer *peer_ref() const { return peer_; }
    PluginManager *manager() const { return manager_; }
    ActiveDocPlugin &doc() { return doc_; }

    Result initialize(InstancePeer *peer) override {
        HostDebugStringf("KQSPluginInstance::Initialize");
        if (!peer) return kPointer;
        peer->add_ref();
        if (peer_) peer_->release();
        peer_ = peer;
        int mode = NP_FULL;
        if (!failed(peer->mode(&mode))) mode_ = mode;
        return kOk;
    }
    Result peer(InstancePeer **out) override {
        if (!out) return kPointer;
        *out = peer_;
        if (!peer_) return kFail;
        peer_->add_ref();
        return kOk;
    }
    Result start() override { return kOk; }
    Result stop() override { return kOk; }
    Result destroy() override {
        HostDebugStringf("KQSPluginInstance::Destroy");
        doc_.shutdown();
        // The peer holds this instance; letting it go here ends the cycle.
        InstancePeer *p = peer_;
        peer_ = nullptr;
        if (p) p->release();
        return kOk;
    }
    Result set_window(NPWindow *window) override { return doc_.set_window(window); }
    Result new_stream(PluginStreamListener **out) override;
    Result print(NPPrint *) override { return kOk; }

  private:
    InstancePeer *peer_ = nullptr;
    PluginManager *manager_;
    int mode_ = NP_FULL;
    ActiveDocPlugin doc_;
};

class StreamListenerImpl final : public PluginStreamListener {
  public:
    explicit StreamListenerImpl(PluginInstanceImpl *instance) : instance_(instance) { instance_->add_ref(); }
    ~StreamListenerImpl() override { instance_->release(); }
    Result on_start_binding(StreamInfo *info) override { return instance_->doc().on_start_binding(info); }
    Result on_data_available(StreamInfo *, InputStream *input, uint32_t length) override {
        return instance_->doc().write(input, length);
    }
    Result on_file_available(StreamInfo *, const char *path) override {
        return instance_->doc().file_available(path);
    }
    Result on_stop_binding(StreamInfo *info, Result status) override {
        return instance_->doc().destroy_stream(info, status);
    }
    Result stream_type(uint16_t *type) override {
        if (!type) return kPointer;
        *type = NP_NORMAL;
        return kOk;
    }

  private:
    PluginInstanceImpl *instance_;
};

Result PluginInstanceImpl::new_stream(PluginStreamListener **out) {
    if (!out) return kPointer;
    *out = new (std::nothrow) StreamListenerImpl(this);
    return *out ? kOk : kOutOfMemory;
}

// ---- ActiveDocPlugin ----

void ActiveDocPlugin::show_status(const char *text) {
    HostDebugStringf("Updating status message=%s", or_null(text));
    if (InstancePeer *peer = instance_->peer_ref()) peer->show_status(text ? text : "");
}

void ActiveDocPlugin::show_status_id(int id, const char *reason) {
    std::string text = status_text(id) ? status_text(id) : "";
    if (reason && *reason) text += std::string(": ") + reason;
    show_status(text.c_str());
}

void ActiveDocPlugin::drop_download() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    temp_path_.clear();
}

Result ActiveDocPlugin::on_start_binding(StreamInfo *info) {
    HostDebugStringf("ActiveDocPlugin::OnStartBinding");
    url_.clear();
    if (!info) return kPointer;
    const char *url = nullptr;
    const Result r = info->url(&url);
    if (failed(r)) return r;
    url_ = url ? url : "";
    drop_download();
    written_ = 0;
    cap_ = max_download();
    // A download that says it is larger than the cap is not begun.
    uint32_t length = 0;
    if (!failed(info->length(&length)) && length > cap_) {
        HostDebugStringf("The download of %u bytes is over the cap of %llu bytes", static_cast<unsigned>(length),
                         static_cast<unsigned long long>(cap_));
        show_status_id(kStatusError, too_large_reason(cap_).c_str());
        return kUnexpected;
    }
    std::string name = platform::temp_dir() + "/ZLKXXXXXX.xfdl";
    const int fd = mkstemps(name.data(), 5); // 0600
    if (fd < 0) {
        plug_result(status_text(14610), static_cast<Result>(0x80070000u | static_cast<uint32_t>(errno)));
        return kUnexpected;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
    temp_path_ = name;
    return kOk;
}

Result ActiveDocPlugin::write(InputStream *input, uint32_t count) {
    HostDebugStringf("ActiveDocPlugin::Write (%08lx) bytes=%u", reinterpret_cast<unsigned long>(this), count);
    if (fd_ < 0 || count == 0 || !input) return kOk;
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kPieceBytes]);
    if (!piece) return kOutOfMemory;
    uint32_t left = count;
    while (left > 0) {
        uint32_t got = 0;
        const Result r = input->read(piece.get(), left < kPieceBytes ? left : kPieceBytes, &got);
        if (failed(r)) return r;
        if (got == 0) break; // the stream has no more than it said
        Result written = kOk;
        if (!append(piece.get(), got, &written)) return written;
        left -= got;
    }
    return kOk;
}

bool ActiveDocPlugin::append(const char *bytes, uint64_t count, Result *result) {
    if (count > cap_ - written_) {
        // Past the cap: the partial file goes, and the browser is told to stop.
        HostDebugStringf("The download passed the cap of %llu bytes", static_cast<unsigned long long>(cap_));
        drop_download();
        show_status_id(kStatusError, too_large_reason(cap_).c_str());
        *result = kUnexpected;
        return false;
    }
    for (uint64_t done = 0; done < count;) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *result = kStreamOsError;
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    written_ += count;
    return true;
}

Result ActiveDocPlugin::file_available(const char *path) {
    HostDebugStringf("ActiveDocPlugin::FileAvailable");
    // A host that delivers the form as a file only: its content becomes the download.
    if (fd_ < 0 || !path) return kOk;
    const int in = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return kFail;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return kFail;
    }
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kPieceBytes]);
    Result result = piece ? kOk : kOutOfMemory;
    while (!failed(result)) {
        const ssize_t got = read(in, piece.get(), kPieceBytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) result = kFail;
        if (got <= 0) break;
        if (!append(piece.get(), static_cast<uint64_t>(got), &result)) break;
    }
    close(in);
    return result;
}

bool ActiveDocPlugin::start_viewer(const std::string &program) {
    if (session_ && session_->link.running()) return true;
    session_ = std::make_shared<Session>();
    session_->instance = instance_;
    end_shown_ = false;
    std::weak_ptr<Session> weak = session_;
    InstancePeer *peer = instance_->peer_ref();
    const bool ok = session_->link.start(program, [weak, peer](const ViewerMessage &m) {
        // The reader thread: the message is handled on the host's thread.
        std::shared_ptr<Session> s = weak.lock();
        if (!s || !s->alive || !peer) return;
        std::unique_ptr<HostWork> work(new (std::nothrow) HostWork{s, m});
        if (!work) return;
        void *key = g_pending.add(std::move(work));
        if (!peer->call_on_browser_thread(run_on_host, key)) {
            g_pending.take(key); // a host without the hand-over: the viewer's status is not shown
        }
    });
    if (!ok) {
        plug_result("Unable to start the viewer", static_cast<Result>(0x80070000u | static_cast<uint32_t>(errno)));
        session_.reset();
    }
    return ok;
}

Result ActiveDocPlugin::destroy_stream(StreamInfo *info, Result status) {
    HostDebugStringf("ActiveDocPlugin::DestroyStream (%08lx) theStatus=%08lx", reinterpret_cast<unsigned long>(this),
                     static_cast<unsigned long>(static_cast<uint32_t>(status)));
    if (fd_ < 0) return kOk;
    if (failed(status)) {
        // A download that did not end as done is incomplete: nothing of it is loaded.
        drop_download();
        show_status_id(kStatusError, "the download did not complete");
        return kOk;
    }
    const char *type = nullptr;
    if (!info || failed(info->content_type(&type))) {
        HostDebugStringf("Unable to get MIME type of stream");
        drop_download();
        show_status_id(kStatusError, status_text(14604));
        return kUnexpected;
    }
    const std::string program = viewer_for_type(type);
    if (program.empty()) {
        HostDebugStringf("Unable to get CLSID for %s", or_null(type));
        drop_download();
        show_status_id(kStatusError, "no viewer for the type");
        return kUnexpected;
    }
    close(fd_);
    fd_ = -1;
    show_status_id(kStatusLoading);
    if (!start_viewer(program)) {
        HostDebugStringf("Unable to create instance of form viewer");
        show_status_id(kStatusError, "the viewer did not start");
        return kUnexpected;
    }
    // The form is loaded first and the window attached after it; the viewer answers the
    // frames in the order they came, the window's once the form is read.
    ViewerLink &link = session_->link;
    std::vector<uint8_t> p;
    // The file, and the page it came from: the download's URL, which the viewer records
    // in the plug-in map (up to its first "?") for relative URLs to resolve against.
    wire::put_string(p, temp_path_);
    wire::put_string(p, url_);
    if (!link.send(wire::kLoadFile, p)) {
        HostDebugStringf("Unable to load the file %s (the viewer's connection is gone)", temp_path_.c_str());
        show_status_id(kStatusError, "the viewer could not read the form");
        return kOk;
    }
    ++loads_pending_;
    if (window_) {
        p.clear();
        wire::put_u64(p, window_);
        link.send(wire::kSetContainerWindow, p);
        send_window_size();
    }
    // The host's site for the viewer's display site: only where requests can be handed to
    // the host's thread. Otherwise the viewer uses its own way.
    InstancePeer *peer = instance_->peer_ref();
    if (peer && peer->call_on_browser_thread(nullptr, nullptr)) {
        p.clear();
        wire::put_u16(p, 1);
        link.send(wire::kOfferDisplaySite, p);
        // The answers come to the host's thread (answered()); its thread does not wait.
        return kOk;
    }
    // A host that cannot take work on its thread: the outcome is waited for here, a short
    // time only, so that the browser is never held up by a viewer that does not answer.
    int32_t answer = -1, loaded = -1;
    const bool known = link.wait_result(wire::kLoadFile, kHostWaitSeconds, &answer) &&
                       (answer != 0 || link.wait_loaded(kHostWaitSeconds, &loaded));
    if (known) {
        loaded_outcome(answer == 0 ? loaded : answer);
    } else if (link.ended() != ViewerLink::End::None) {
        session_ended(link.ended());
    } else {
        HostDebugStringf("The viewer had not read the form within %d s: its outcome is not shown", kHostWaitSeconds);
    }
    return kOk;
}

void ActiveDocPlugin::session_ended(ViewerLink::End why) {
    if (end_shown_) return;
    end_shown_ = true;
    const char *reason = why == ViewerLink::End::Stalled  ? "the viewer stopped reading"
                         : why == ViewerLink::End::Broken ? "the viewer broke the embedding protocol"
                                                          : "the viewer ended";
    HostDebugStringf("The session with the viewer ended: %s", reason);
    // Whenever it ends, while a form loads or long after it was shown: the page no longer
    // holds a form, and says so.
    loads_pending_ = 0;
    show_status_id(kStatusError, reason);
}

void ActiveDocPlugin::loaded_outcome(int32_t status) {
    if (loads_pending_ > 0) --loads_pending_;
    if (status != 0) {
        HostDebugStringf("Unable to load the file %s (status %d)", temp_path_.c_str(), static_cast<int>(status));
        show_status_id(kStatusError, "the viewer could not read the form");
        return;
    }
    show_status_id(kStatusReady);
}

void ActiveDocPlugin::answered(const ViewerMessage &m) {
    wire::Reader r(m.payload);
    int32_t status = 0;
    if (m.type == wire::kFormLoaded) {
        if (r.i32(&status) && r.done() && loads_pending_ > 0) loaded_outcome(status);
        return;
    }
    uint16_t request = 0;
    if (!r.u16(&request) || !r.i32(&status) || !r.done() || status == 0) return;
    // A refused load is followed by no FormLoaded.
    if (request == wire::kLoadFile && loads_pending_ > 0) loaded_outcome(status);
    else if (request == wire::kSetContainerWindow) HostDebugStringf("The viewer did not take the window");
    else if (request == wire::kSetContainerSize) HostDebugStringf("The viewer did not take the window's size");
    else if (request == wire::kOfferDisplaySite) HostDebugStringf("The viewer did not take the display site");
}

Result ActiveDocPlugin::set_window(NPWindow *window) {
    HostDebugStringf("ActiveDocPlugin::SetWindow");
    const uint64_t id = window ? reinterpret_cast<uintptr_t>(window->window) : 0;
    const uint32_t width = window ? window->width : 0, height = window ? window->height : 0;
    const bool moved = id != window_, resized = width != width_ || height != height_;
    window_ = id;
    width_ = width;
    height_ = height;
    // The viewer learns of a new window and of a new size; the host's thread neither waits
    // for its answers nor for the viewer to read (the link queues, and a viewer that stops
    // reading ends the session).
    if (!session_ || !session_->link.running()) return kOk;
    if (const ViewerLink::End end = session_->link.ended(); end != ViewerLink::End::None) {
        // A host without the hand-over hears of the end here.
        session_ended(end);
        return kOk;
    }
    if (!id) return kOk;
    if (moved) {
        std::vector<uint8_t> p;
        wire::put_u64(p, id);
        session_->link.send(wire::kSetContainerWindow, p);
    }
    if (moved || resized) send_window_size();
    return kOk;
}

bool ActiveDocPlugin::send_window_size() {
    std::vector<uint8_t> p;
    if (!wire::put_window_size(p, width_, height_)) {
        HostDebugStringf("The window's size %ux%u is not given to the viewer", static_cast<unsigned>(width_),
                         static_cast<unsigned>(height_));
        return false;
    }
    return session_->link.send(wire::kSetContainerSize, p);
}

void ActiveDocPlugin::shutdown() {
    if (!session_ && temp_path_.empty() && fd_ < 0) return;
    HostDebugStringf("ActiveDocPlugin::ShutdownPlugin (%08lx)", reinterpret_cast<unsigned long>(this));
    if (session_) {
        session_->alive = false;
        session_->link.close(kHostWaitSeconds);
        g_pending.drop(session_.get());
        session_.reset();
    }
    loads_pending_ = 0;
    drop_download();
    url_.clear();
}

void ActiveDocPlugin::serve(const ViewerMessage &m) {
    if (m.type == wire::kResult || m.type == wire::kFormLoaded) {
        answered(m);
        return;
    }
    if (m.type == wire::kLinkEnded) {
        wire::Reader r(m.payload);
        uint32_t why = 0;
        if (r.u32(&why) && r.done()) session_ended(static_cast<ViewerLink::End>(why));
        return;
    }
    ViewerLink *link = session_ ? &session_->link : nullptr;
    ViewerRequest q;
    if (!link || !read_viewer_request(m, &q)) return;
    auto answer = [link](uint32_t call, uint16_t result, int32_t code, bool available) {
        std::vector<uint8_t> p;
        wire::put_u32(p, call);
        wire::put_u16(p, result);
        wire::put_u32(p, static_cast<uint32_t>(code));
        wire::put_u16(p, available ? 1 : 0);
        link->send(wire::kSiteAnswer, p);
    };
    auto outcome = [link](uint32_t call) {
        std::vector<uint8_t> p;
        wire::put_u32(p, call);
        wire::put_u16(p, 1);
        wire::put_string(p, "Success");
        link->send(wire::kSiteResult, p);
    };
    if (q.type == wire::kStatusText) {
        show_status(q.text.c_str());
        return;
    }
    if (q.type == wire::kSiteIsAvailable) {
        // NPN_PostURL takes a file that starts with its header block.
        answer(q.call, 0, 0, true);
        return;
    }
    const bool post = q.type == wire::kSitePostURL;
    HostDebugStringf(post ? "ActiveDocPlugin::PostURL: url=\"%s\" target=\"%s\""
                          : "ActiveDocPlugin::DisplayURL: url=\"%s\" target=\"%s\"",
                     url_for_trace(q.url).c_str(), q.target.c_str());
    Result result = kFail;
    PluginManager *manager = nullptr;
    const char *target = q.target.empty() ? nullptr : q.target.c_str();
    const std::string url = url_for_page(q.url, url_);
    if (url.empty()) {
        HostDebugStringf("The URL is not handed to the browser");
    } else if (post && !postable_file(q.data_file)) {
        HostDebugStringf("The data file is not a file of the viewer's spool folder");
    } else if (!instance_->manager() || failed(instance_->manager()->get_service(kPluginManagerClass, &manager))) {
        plug_result("Unable to get the plugin manager", kFail);
    } else {
        result = post ? manager->post_url(instance_, url.c_str(), static_cast<uint32_t>(q.data_file.size() + 1),
                                          q.data_file.c_str(), true, target, nullptr, {})
                      : manager->get_url(instance_, url.c_str(), target, nullptr, {});
        if (result != kOk) plug_result(post ? "Unable to post the URL" : "Unable to get the URL", result);
        manager->release();
    }
    const bool ok = result == kOk;
    answer(q.call, ok ? 0 : 2, ok ? 0 : result, false);
    if (ok) outcome(q.call);
    HostDebugStringf(post ? "ActiveDocPlugin::PostURL Finished processing URL %08lx"
                          : "ActiveDocPlugin::DisplayURL Finished processing URL %08lx",
                     static_cast<unsigned long>(static_cast<uint32_t>(result)));
}

void run_on_host(void *data) {
    std::unique_ptr<HostWork> work = g_pending.take(data);
    if (!work || !work->session->alive) return;
    work->session->instance->doc().serve(work->message);
}

// The plug-in object.
class PluginFactoryImpl final : public Plugin {
  public:
    explicit PluginFactoryImpl(PluginManager *manager) : manager_(manager) {
        if (manager_) manager_->add_ref();
    }
    ~PluginFactoryImpl() override {
        if (manager_) manager_->release();
    }
    Result create_plugin_instance(const char *mime_type, PluginInstance **out) override {
        if (!out) return kPointer;
        *out = nullptr;
        if (!mime_type) {
            HostDebugStringf("%s", status_text(14604));
            return kInvalidArg;
        }
        *out = new (std::nothrow) PluginInstanceImpl(manager_);
        return *out ? kOk : kOutOfMemory;
    }
    Result initialize() override { return kOk; }
    Result shutdown() override { return kOk; }
    Result mime_description(const char **text) override {
        if (!text) return kPointer;
        *text = tb::hosting::mime_description();
        return kOk;
    }

  private:
    PluginManager *manager_;
};

} // namespace

} // namespace tb::hosting

using namespace tb::hosting;

extern "C" TB_PLUGIN_EXPORT Result NSGetFactory(PluginManager *service_manager, const char *class_id, const char *class_name,
                               const char *contract_id, Plugin **out) {
    (void)class_name;
    HostDebugStringf("NSGetFactory servMgr|%08lx| class|%s| contract|%s|", reinterpret_cast<unsigned long>(service_manager),
                     class_id ? class_id : "(NULL)", contract_id ? contract_id : "(NULL)");
    if (!out) return kPointer;
    *out = new (std::nothrow) PluginFactoryImpl(service_manager);
    return *out ? kOk : kOutOfMemory;
}
