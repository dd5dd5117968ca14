// The mailto reader and the SMTP recipient list: on any address, a header field the
// reader fills holds no control character, and every recipient the SMTP client would
// send fits RCPT TO's path limit and holds no CR, LF, "<" or ">".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "urlagent/mail/mailto.h"
#include "urlagent/mail/message.h"
#include "urlagent/mail/smtp.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::urlagent::mail;
    const std::string address(reinterpret_cast<const char *>(data), size);
    MailtoFields f;
    if (parse_mailto(address, &f) == MailtoError::none) {
        for (const std::string *v : {&f.to, &f.cc, &f.bcc, &f.subject, &f.fileName}) require(!has_control(*v, false));
        require(f.given <= kGivenAll);
        // What the builder makes of them is a message or a refusal, never a bare LF.
        MessageParts p;
        p.from = "s@x";
        p.to = f.to;
        p.cc = f.cc;
        p.subject = f.subject;
        p.text = f.body;
        std::string m;
        if (build_message(p, &m) == BuildError::none)
            for (size_t i = 0; i < m.size(); ++i)
                if (m[i] == '\n') require(i > 0 && m[i - 1] == '\r');
    }
    std::vector<std::string> rcpts;
    if (recipients_of(address, &rcpts))
        for (const std::string &r : rcpts) {
            require(!r.empty() && r.size() + 2 <= kMaxPath);
            require(r.find_first_of("\r\n<>") == std::string::npos);
        }
    return 0;
}
