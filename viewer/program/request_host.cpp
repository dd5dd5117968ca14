// The program's side of the request queue and the display site.
#include "request_host.h"

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <ctime>

#include "app/plugin_map.h"
#include "app/relaunch.h"
#include "container_server.h"
#include "embedded_session.h"
#include "form_document.h"
#include "main_window.h"
#include "page/document_wait.h"
#include "platform/places.h"
#include "tamberly/debuglog.h"
#include "viewer_system.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
ViewerRequestHost::ViewerRequestHost(const ViewerSystem &sys, FormDocument &doc, MainWindow *window, bool embedded)
    : sys_(sys), doc_(doc), window_(window), embedded_(embedded) {}

ViewerRequestHost::~ViewerRequestHost() {
    for (; waits_ > 0; --waits_) QApplication::restoreOverrideCursor();
}

VQSObject ViewerRequestHost::form() const { return doc_.form(); }
bool ViewerRequestHost::is_modified() const { return doc_.is_modified(); }
void ViewerRequestHost::set_modified(bool modified) { doc_.set_modified(modified); }
uint64_t ViewerRequestHost::saves() const { return doc_.saves(); }
int ViewerRequestHost::host_mode() const { return server_ ? server_->host_mode() : 0; }
std::string ViewerRequestHost::container_param(const std::string &name) const {
    return server_ ? server_->param(name) : "";
}
std::string ViewerRequestHost::default_extension() const { return sys_.defaultExtension; }

// The request wait is the busy cursor over the whole program while requests are queued.
void ViewerRequestHost::begin_request_wait() {
    ++waits_;
    QApplication::setOverrideCursor(Qt::BusyCursor);
}
void ViewerRequestHost::end_request_wait() {
    if (waits_ <= 0) return;
    --waits_;
    QApplication::restoreOverrideCursor();
}

void ViewerRequestHost::post_close_request() {
    ActualOnDebugStringf("CFormViewer::PostCloseRequest");
    if (MainWindow *w = window_.data()) QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
}

void ViewerRequestHost::tear_down_page() {
    ActualOnDebugStringf("CFormViewer::DeleteContents");
    MainWindow *w = window_.data();
    // Queued, and then in its turn should a wait of the document have begun meanwhile.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [doc = &doc_, w = QPointer<MainWindow>(w)] {
            after_document_wait([doc, w] {
                doc->close();
                if (w) w->document_changed();
            });
        },
        Qt::QueuedConnection);
}

void ViewerRequestHost::notify_closed() {
    // The host is told that the object closed; the session then ends, as the host's Close
    // would end it.
    if (server_) server_->notify_closed();
    else ActualOnDebugStringf("CFormViewer::SendOnClose");
    end_embedded_session();
}

void ViewerRequestHost::resume_after_request() {
    if (doc_.close_state().resume())
        if (MainWindow *w = window_.data()) w->showNormal();
}

bool ViewerRequestHost::relaunch(const std::string &path, int flags) {
    const pid_t pid = tb::viewer::relaunch(sys_.exePath, path, flags, "");
    if (pid < 0) return false;
    reap_in_background(pid);
    return true;
}

void ViewerRequestHost::report(uint32_t messageId, const std::string &arg) {
    if (messageId == 0) {
        report_message(bundle_text(kMsgErrorTitle), take_error_stack());
        return;
    }
    std::string text = bundle_text(messageId);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, arg);
    report_message(bundle_text(kMsgErrorTitle), text);
}

RequestWiring::RequestWiring(const ViewerSystem &sys, FormDocument &doc, MainWindow *window, bool embedded,
                             ContainerServer *server)
    : doc_(doc), server_(server), host_(std::make_unique<ViewerRequestHost>(sys, doc, window, embedded)) {
    host_->set_server(server);
    doc_.set_requests(std::make_unique<RequestList>(*host_, make_event_channel()));
    timer_ = new QTimer(this);
    // The check fails a request whose agent has gone, which acts on the form as its answer
    // would: not while the document waits (a later check does it).
    connect(timer_, &QTimer::timeout, this, [this] {
        if (document_busy()) return;
        if (RequestList *list = doc_.request_list()) list->tick(std::time(nullptr));
    });
    timer_->start(1000);
    if (!embedded) return;
    site::SiteOptions o;
    o.runtimeFolder = platform::runtime_dir();
    o.spoolFolder = o.runtimeFolder.empty() ? "" : o.runtimeFolder + "/zec/spool";
    o.trace = [](const std::string &line) { ActualOnDebugStringf("%s", line.c_str()); };
    site_ = std::make_unique<site::DisplaySite>(o);
    if (!site_->listen(static_cast<long>(::getpid()))) {
        ActualOnDebugStringf("KQSDisplaySite::Register - Unable to register object.");
        site_.reset();
        return;
    }
    // The host's own site, when it offers one, gets the calls.
    if (server_) server_->set_display_site(site_.get());
    siteNotifier_ = new QSocketNotifier(site_->listen_fd(), QSocketNotifier::Read, this);
    connect(siteNotifier_, &QSocketNotifier::activated, this, [this] {
        // Relative URLs resolve against the page the host shows.
        site_->set_base_url(page_of(platform::runtime_dir(), static_cast<long>(::getpid())));
        site_->accept_one();
    });
}

RequestWiring::~RequestWiring() {
    if (siteNotifier_) siteNotifier_->setEnabled(false);
    if (server_) server_->set_display_site(nullptr);
    site_.reset();
    // The queue goes before its host.
    doc_.set_requests(std::make_unique<NoRequests>());
}

} // namespace tb::viewer
