// The embedded viewer's side of the embedding protocol: messages from the host's socket
// (inherited as --ipc-fd=N, checked to be a connected stream socket of this user) go to
// the document; results and events go back. A host that offers a display site of its own
// gets the display site's calls on the same connection.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "embedding/host_site.h"
#include "embedding/protocol.h"
#include "function_host.h"
#include "platform/ui/courier.h"

class QSocketNotifier;

namespace tb::viewer {

class FormDocument;
class FormReading;
class MainWindow;
namespace site {
class DisplaySite;
}

// Whether the descriptor is a connected Unix stream socket whose peer runs under this
// user; only such an inherited socket is served.
bool is_host_socket(int fd);

class ContainerServer : public QObject, public HostFacts {
  public:
    ContainerServer(int fd, FormDocument &doc, MainWindow &window);
    ~ContainerServer() override;
    // What the host said it is (SetHostMode), else what its way of handing the form over
    // shows (embed::host_mode_after).
    int host_mode() const override { return hostMode_; }
    uint64_t container_window() const { return containerWindow_; }
    // A parameter the host passed ("" when none).
    std::string param(const std::string &name) const override {
        auto it = params_.find(name);
        return it == params_.end() ? "" : it->second;
    }
    // The viewer's display site (null when it has none): its calls go to the host while
    // the host offers a site, and the host's outcomes come back to it.
    void set_display_site(site::DisplaySite *site);
    // Tells the host that the object closed (its form is gone); the session then ends.
    void notify_closed();

  private:
    void readable();
    // Handles the frames kept while a display-site call waited, then those decoded, and
    // ends the session when the connection ended meanwhile.
    void drain();
    // Every frame of the host passes here. Every request of the host acts on the form or on
    // what the viewer is and shows (none is a read that changes nothing), so while the
    // document waits (a signing ceremony, a check of its signatures, a form being read), or
    // requests that came before still wait, the frame waits its turn: it is carried out,
    // and answered, in the order the host sent it, once the wait is over. The display-site
    // answers pass at once. A Close while this server's own LoadFile reads gives the read up.
    void handle(const embed::Frame &f);
    // Carries out one request now and answers it.
    void serve(const embed::Frame &f);
    // The waiting requests are carried out in their turn after the document's wait.
    void ask_turn();
    void take_turn();
    // The requests that still wait are answered without being carried out: a Close that ends
    // the session, or the program's end, comes first. A waiting Close is answered as done.
    void refuse_waiting();
    // A LoadFile still reading is given up (its form never reaches the document) and
    // answered as not done.
    void give_up_reading();
    // The host ended the connection: after what it asked before is carried out.
    void host_ended();
    // LoadFile: the file is read off the UI thread; its answers go when the document took
    // the form (or refused it), and the frames that came meanwhile are carried out then, in
    // their order.
    void load_file(const std::string &path, const std::string &page);
    void loaded_file(const std::string &page, int32_t message);
    void send(embed::Type type, const std::vector<uint8_t> &payload);
    void result(embed::Type request, int32_t status);
    void form_loaded(int32_t status);
    // Gives the viewer's window the host window's size.
    void fit_to_container();

    int fd_;
    FormDocument &doc_;
    MainWindow &window_;
    QSocketNotifier *notifier_ = nullptr;
    // Before the link: the link's calls hand the reader's turn to it from their threads.
    ui::Courier courier_;
    embed::Decoder decoder_;
    embed::HostSiteLink link_;
    site::DisplaySite *site_ = nullptr;
    bool siteOffered_ = false;
    uint16_t hostMode_ = embed::kHostStandalone;
    uint64_t containerWindow_ = 0;
    embed::WindowSize containerSize_;
    bool inHostWindow_ = false;
    // The host's window as Qt knows it (QWindow::fromWinId); see SetContainerWindow.
    QPointer<QWindow> hostWindow_;
    std::map<std::string, std::string> params_;
    std::unique_ptr<FormReading> reading_;
    std::deque<embed::Frame> waiting_; // requests waiting their turn, oldest first
    bool turnAsked_ = false;
    bool hostGone_ = false;
};

} // namespace tb::viewer
