// The embedded viewer's side of the embedding protocol: messages from the host's socket
// (inherited as --ipc-fd=N, checked to be a connected stream socket of this user) go to
// the document; results and events go back.
#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <string>

#include "embedding/protocol.h"

class QSocketNotifier;

namespace tb::viewer {

class FormDocument;
class MainWindow;

// Whether the descriptor is a connected Unix stream socket whose peer runs under this
// user; only such an inherited socket is served.
bool is_host_socket(int fd);

class ContainerServer : public QObject {
  public:
    ContainerServer(int fd, FormDocument &doc, MainWindow &window);
    ~ContainerServer() override;
    int host_mode() const { return hostMode_; }
    uint64_t container_window() const { return containerWindow_; }
    // A parameter the host passed ("" when none).
    std::string param(const std::string &name) const {
        auto it = params_.find(name);
        return it == params_.end() ? "" : it->second;
    }

  private:
    void readable();
    void handle(const embed::Frame &f);
    void send(embed::Type type, const std::vector<uint8_t> &payload);
    void result(embed::Type request, int32_t status);
    void form_loaded(int32_t status);

    int fd_;
    FormDocument &doc_;
    MainWindow &window_;
    QSocketNotifier *notifier_ = nullptr;
    embed::Decoder decoder_;
    int hostMode_ = 0;
    uint64_t containerWindow_ = 0;
    std::map<std::string, std::string> params_;
};

} // namespace tb::viewer
