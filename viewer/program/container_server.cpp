// The embedded viewer's side of the embedding protocol.
#include "container_server.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/plugin_map.h"
#include "app/startup_files.h"
#include "embedded_session.h"
#include "form_document.h"
#include "form_reading.h"
#include "platform/places.h"
#include "main_window.h"
#include "page/document_wait.h"
#include "tasks/changes_question.h"
#include "site/display_site.h"
#include "tamberly/debuglog.h"
#include "viewer_system.h"

#include <openssl/sha.h>

namespace tb::viewer {
namespace {

// An instance is logged by its length and digest, never by its content.
std::string digest_of(const std::u16string &text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size() * sizeof(char16_t), d);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : d) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// Enters the page the host gave in the plug-in map (up to its first "?"); a host that gave
// none leaves no entry, so nothing resolves against a page this viewer does not show.
void record_page(const std::string &page) {
    const long pid = static_cast<long>(::getpid());
    if (page.empty()) {
        unregister_from_map(tb::platform::runtime_dir(), pid);
        return;
    }
    if (!register_with_map(tb::platform::runtime_dir(), pid, page, boot_time()))
        ActualOnDebugStringf("CInPlaceFrame::RegisterWithMap could not write the plug-in map");
}

} // namespace

bool is_host_socket(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    sockaddr_storage addr{};
    socklen_t alen = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0 || addr.ss_family != AF_UNIX) return false;
    ucred cred{};
    socklen_t clen = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0) return false;
    return cred.uid == ::geteuid();
}

ContainerServer::ContainerServer(int fd, FormDocument &doc, MainWindow &window)
    : fd_(fd), doc_(doc), window_(window),
      link_(fd, decoder_, [this] { courier_.post([this] { drain(); }); }),
      reading_(std::make_unique<FormReading>(doc)) {
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readable(); });
}

ContainerServer::~ContainerServer() {
    // A reading still under way is dropped (its thread is waited for: a regular file).
    give_up_reading();
    reading_.reset();
    // The program ends first: what the host asked and still waits is answered.
    refuse_waiting();
    if (site_) site_->set_host(nullptr);
    unregister_from_map(tb::platform::runtime_dir(), static_cast<long>(::getpid()));
    ::close(fd_);
}

void ContainerServer::readable() {
    uint8_t buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        // The host went away: the embedded viewer ends with it.
        notifier_->setEnabled(false);
        host_ended();
        return;
    }
    decoder_.feed(buffer, static_cast<size_t>(n));
    drain();
}

void ContainerServer::drain() {
    // Frames kept while a display-site call waited came first.
    for (;;) {
        embed::Frame f;
        std::deque<embed::Frame> held = link_.take_held();
        if (!held.empty()) {
            for (embed::Frame &h : held) handle(h);
            continue;
        }
        if (!decoder_.next(&f)) break;
        handle(f);
    }
    if (link_.ended() || decoder_.state() != embed::Decoder::State::Ok) {
        if (decoder_.state() != embed::Decoder::State::Ok)
            ActualOnDebugStringf("lumaview: the host sent a frame over the limit; the session ends");
        notifier_->setEnabled(false);
        host_ended();
    }
}

void ContainerServer::host_ended() {
    // A host that asked something and then ended its side (a Close and the end of what it
    // sends, as a host closes) has what it asked carried out first; the session ends after.
    if (!waiting_.empty()) {
        hostGone_ = true;
        ask_turn();
        return;
    }
    end_embedded_session();
}

void ContainerServer::set_display_site(site::DisplaySite *site) {
    if (site_ && site_ != site) site_->set_host(nullptr);
    site_ = site;
    if (site_) site_->set_host(siteOffered_ ? &link_ : nullptr);
}

void ContainerServer::notify_closed() {
    ActualOnDebugStringf("CFormViewer::SendOnClose");
    send(embed::Type::ObjectClosed, {});
}

void ContainerServer::send(embed::Type type, const std::vector<uint8_t> &payload) {
    embed::send_frame(fd_, type, payload);
}

void ContainerServer::result(embed::Type request, int32_t status) {
    send(embed::Type::Result, embed::make_result(request, status));
}

void ContainerServer::form_loaded(int32_t status) {
    send(embed::Type::FormLoaded, embed::make_status(status));
    if (status == 0) {
        const std::string title = doc_.title();
        send(embed::Type::StatusText, embed::make_string_payload(title));
    }
    window_.document_changed();
}

void ContainerServer::fit_to_container() {
    // Inside the host's window the viewer's window fills it from its top left corner.
    if (inHostWindow_) window_.move(0, 0);
    if (containerSize_.width > 0)
        window_.resize(static_cast<int>(containerSize_.width), static_cast<int>(containerSize_.height));
}

void ContainerServer::handle(const embed::Frame &f) {
    using embed::Type;
    // The host's answers and outcomes of display-site calls are not answered.
    if (embed::HostSiteLink::take_site_frame(f, site_)) return;
    // A Close while this server's own LoadFile reads (and nothing else is under way): the
    // read never reaches the document.
    if (f.type == Type::Close && reading_->busy() && !document_waiting(WaitKind::Ceremony) &&
        !document_waiting(WaitKind::Check) && !changes_question_up())
        return serve(f);
    // While the person is asked about unsaved changes, what the host asks (a Close among it)
    // waits for their answer, as it waits for the document.
    if (!waiting_.empty() || reading_->busy() || document_busy() || changes_question_up()) {
        waiting_.push_back(f);
        return ask_turn();
    }
    serve(f);
}

void ContainerServer::ask_turn() {
    if (turnAsked_) return;
    turnAsked_ = true;
    QPointer<ContainerServer> self(this);
    after_changes_question([self] {
        if (self)
            after_document_wait([self] {
                if (self) self->take_turn();
            });
    });
}

void ContainerServer::take_turn() {
    turnAsked_ = false;
    while (!waiting_.empty()) {
        // A request carried out may start a wait of its own (LoadFile reads): the rest waits
        // for it.
        if (reading_->busy() || document_waiting() || changes_question_up()) return ask_turn();
        const embed::Frame f = std::move(waiting_.front());
        waiting_.pop_front();
        serve(f);
    }
    if (std::exchange(hostGone_, false)) end_embedded_session();
}

void ContainerServer::give_up_reading() {
    if (!reading_->busy()) return;
    reading_->cancel();
    result(embed::Type::LoadFile, embed::kFail);
}

void ContainerServer::refuse_waiting() {
    std::deque<embed::Frame> waiting = std::move(waiting_);
    waiting_.clear();
    for (const embed::Frame &f : waiting)
        result(f.type, f.type == embed::Type::Close ? embed::kOk : embed::kFail);
}

void ContainerServer::serve(const embed::Frame &f) {
    using embed::Type;
    switch (f.type) {
    case Type::LoadStream: {
        if (f.payload.size() % 2) return result(f.type, embed::kInvalidArg);
        // Known before the form's computes run, which may ask for it.
        hostMode_ = embed::host_mode_after(hostMode_, f.type);
        const int32_t st = doc_.open_utf16le(std::string(f.payload.begin(), f.payload.end()));
        const int32_t status = st == 0 ? embed::kOk : embed::kFail;
        result(f.type, status);
        return form_loaded(status);
    }
    case Type::LoadFile: {
        std::string path, page;
        if (!embed::read_load_file(f.payload, &path, &page) || path.empty())
            return result(f.type, embed::kInvalidArg);
        hostMode_ = embed::host_mode_after(hostMode_, f.type);
        return load_file(path, page);
    }
    case Type::SetXMLInstance: {
        embed::XmlInstance x;
        if (!embed::read_instance(f.payload, &x) || (x.mode != 1 && x.mode != 2))
            return result(f.type, embed::kInvalidArg);
        ActualOnDebugStringf("CFormViewer::SetXMLInstance name \"%s\", instance of %zu characters, SHA-256 %s",
                             x.name.c_str(), x.instance.size(), digest_of(x.instance).c_str());
        const int32_t st = doc_.set_xml_instance(x.name, x.instance, x.mode, x.reference);
        return result(f.type, st == 0 ? embed::kOk : st == -3 ? embed::kNoForm : embed::kFail);
    }
    case Type::SetHostMode: {
        uint16_t mode = 0;
        if (!embed::read_u16(f.payload, &mode) || mode > embed::kHostHtmlObject) return result(f.type, embed::kInvalidArg);
        hostMode_ = mode;
        return result(f.type, embed::kOk);
    }
    case Type::SetContainerParams: {
        std::map<std::string, std::string> params;
        if (!embed::read_params(f.payload, &params)) return result(f.type, embed::kInvalidArg);
        params_ = std::move(params);
        return result(f.type, embed::kOk);
    }
    case Type::SetContainerWindow: {
        uint64_t id = 0;
        if (!embed::read_u64(f.payload, &id)) return result(f.type, embed::kInvalidArg);
        containerWindow_ = id;
        // On X11 the viewer's window goes inside the host's; elsewhere the id is kept.
        if (id != 0 && QGuiApplication::platformName() == "xcb") {
            if (QWindow *host = QWindow::fromWinId(static_cast<WId>(id))) {
                window_.winId();
                if (QWindow *own = window_.windowHandle()) own->setParent(host);
                // The host's window stands in Qt as a window of ours: it is deleted when the
                // viewer's window has gone (its window was the host's child until then), or
                // when a later host window takes its place.
                delete hostWindow_;
                hostWindow_ = host;
                QObject::connect(&window_, &QObject::destroyed, host, [host] { delete host; });
                inHostWindow_ = true;
                fit_to_container();
                window_.show();
            }
        }
        return result(f.type, embed::kOk);
    }
    case Type::SetContainerSize: {
        embed::WindowSize size;
        if (!embed::read_window_size(f.payload, &size)) return result(f.type, embed::kInvalidArg);
        containerSize_ = size;
        fit_to_container();
        return result(f.type, embed::kOk);
    }
    case Type::Save: {
        if (!f.payload.empty()) return result(f.type, embed::kInvalidArg);
        std::string bytes;
        if (!doc_.has_form()) return result(f.type, embed::kNoForm);
        if (!doc_.current_form_utf16le(&bytes)) return result(f.type, embed::kFail);
        send(Type::SaveData, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        doc_.set_modified(false);
        doc_.host_saved();
        return result(f.type, embed::kOk);
    }
    case Type::OfferDisplaySite: {
        uint16_t offered = 0;
        if (!embed::read_u16(f.payload, &offered) || offered > 1) return result(f.type, embed::kInvalidArg);
        siteOffered_ = offered == 1;
        if (site_) site_->set_host(siteOffered_ ? &link_ : nullptr);
        return result(f.type, embed::kOk);
    }
    case Type::Close:
        // A reading under way never reaches the document; it and what waited for it are
        // answered as not done, before the Close.
        give_up_reading();
        refuse_waiting();
        result(f.type, embed::kOk);
        doc_.close();
        end_embedded_session();
        return;
    default:
        return result(f.type, embed::kInvalidArg);
    }
}

void ContainerServer::load_file(const std::string &path, const std::string &page) {
    reading_->start(path, 0, [this, page](int32_t message) { loaded_file(page, message); });
}

void ContainerServer::loaded_file(const std::string &page, int32_t message) {
    const int32_t status = message == 0 ? embed::kOk : embed::kFail;
    if (status != embed::kOk)
        ActualOnDebugStringf("CFormViewer::LoadFile refused: %s", doc_.failure().reason.c_str());
    // Hosts learn from the plug-in map which page this viewer shows: the page's URL the
    // host gave, never the file's path (relative URLs of the form resolve against it).
    if (status == embed::kOk) record_page(page);
    result(embed::Type::LoadFile, status);
    form_loaded(status);
    // What came meanwhile is carried out in its turn, once the read's wait is over.
    if (!waiting_.empty()) ask_turn();
}

} // namespace tb::viewer
