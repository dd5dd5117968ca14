// The program's side of the request queue and the display site: what the queue asks of
// the document, the window and the application, the channel's records handed to the
// queue, its once-a-second check of the agent, and the display site served while the
// viewer runs embedded.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

#include "document/request_queue.h"
#include "site/display_site.h"

class QSocketNotifier;
class QTimer;

namespace tb::viewer {

class ContainerServer;
class FormDocument;
class MainWindow;
struct ViewerSystem;

class ViewerRequestHost : public RequestHost {
  public:
    ViewerRequestHost(const ViewerSystem &sys, FormDocument &doc, MainWindow *window, bool embedded);
    ~ViewerRequestHost() override;
    void set_server(ContainerServer *server) { server_ = server; }

    VQSObject form() const override;
    bool is_modified() const override;
    void set_modified(bool modified) override;
    uint64_t saves() const override;
    int host_mode() const override;
    bool embedded() const override { return embedded_; }
    std::string container_param(const std::string &name) const override;
    std::string default_extension() const override;
    void begin_request_wait() override;
    void end_request_wait() override;
    void post_close_request() override;
    void tear_down_page() override;
    void notify_closed() override;
    void resume_after_request() override;
    bool relaunch(const std::string &path, int flags) override;
    void report(uint32_t messageId, const std::string &arg) override;

  private:
    const ViewerSystem &sys_;
    FormDocument &doc_;
    QPointer<MainWindow> window_;
    bool embedded_;
    ContainerServer *server_ = nullptr;
    int waits_ = 0;
};

// The queue of the document with its host, the check timer, and (embedded) the display
// site listening on its socket, which hands its calls to the host's own site when the
// host offers one.
class RequestWiring : public QObject {
  public:
    RequestWiring(const ViewerSystem &sys, FormDocument &doc, MainWindow *window, bool embedded,
                  ContainerServer *server = nullptr);
    ~RequestWiring() override;
    ViewerRequestHost &host() { return *host_; }

  private:
    FormDocument &doc_;
    ContainerServer *server_;
    std::unique_ptr<ViewerRequestHost> host_;
    std::unique_ptr<site::DisplaySite> site_;
    QSocketNotifier *siteNotifier_ = nullptr;
    QTimer *timer_ = nullptr;
};

} // namespace tb::viewer
