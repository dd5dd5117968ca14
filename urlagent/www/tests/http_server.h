// The loopback servers of the HTTP layer's tests (http_fixture.py), what they recorded,
// and small helpers: private folders and shell-free commands.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tb::urlagent::www::testing {

struct Recorded {
    int port = 0;
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (letter case ignored), "" when there is none.
    std::string header(const std::string &name) const;
    bool has_header(const std::string &name) const;
};

class LoopbackServer {
  public:
    // Starts the servers, recording into <folder>/record; TLS on the first port when a
    // certificate and key are given; HTTP/1.0 servers (never "100 Continue") with `http10`.
    explicit LoopbackServer(const std::string &folder, const std::string &cert = "", const std::string &key = "",
                            bool http10 = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    int second() const { return second_; }
    // The requests recorded so far, in order of arrival.
    std::vector<Recorded> requests() const;

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int port_ = 0, second_ = 0;
    std::string record_;
};

// A new private folder (0700) under TMPDIR or /tmp; removed by remove_tree.
std::string make_private_dir();
void remove_tree(const std::string &dir);
// Runs a command line without a shell; its standard output, the exit status in *status.
std::string run_capture(const std::vector<std::string> &argv, int *status, const std::string &input = "");
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

} // namespace tb::urlagent::www::testing
