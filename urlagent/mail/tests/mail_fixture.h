// The mail tests' helpers: the scripted SMTP sink (smtp_sink.py) as a child process, the
// message reader (check_mail.py) and the un-stuffing of DATA.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tb::urlagent::mail::testing {

class SmtpSink {
  public:
    SmtpSink(const std::string &scenario, const std::string &folder);
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;
    int port() const { return port_; }
    // Recorded transaction n (from 1): its envelope lines and its data; false when none.
    bool transaction(int n, std::vector<std::string> *envelope, std::string *data) const;

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int port_ = 0;
    std::string folder_;
};

// What check_mail.py prints for a message file ("name" -> "value"); with a zone and a
// time, the Date checks too.
std::map<std::string, std::string> read_mail(const std::string &file, const std::string &tz = "", long when = 0);
// The message as the server keeps it: the end-of-data line taken off, doubled leading
// dots undone.
std::string unstuff(const std::string &data);
std::string hex(const std::string &s);

} // namespace tb::urlagent::mail::testing
