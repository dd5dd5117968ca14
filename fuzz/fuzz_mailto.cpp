// The mailto reader and the SMTP recipient list: on any address, a header field the
// reader fills holds no control character, every recipient it gives is a plain address
// (nothing a mail program reads as a URL or an option), the message built from it holds
// its boundary only on the boundary's own lines, and every recipient the SMTP client
// would send fits RCPT TO's path limit and holds no CR, LF, "<" or ">".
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
        for (const std::string *v : {&f.to, &f.cc, &f.bcc}) require(plain_address_list(*v));
        // What the builder makes of them is a message or a refusal, never a bare LF.
        MessageParts p;
        p.from = "s@x";
        p.to = f.to;
        p.cc = f.cc;
        p.subject = f.subject;
        p.text = f.body;
        p.enclosures = {{f.fileName, "text/plain", f.body}};
        std::string m;
        if (build_message(p, &m) == BuildError::none) {
            for (size_t i = 0; i < m.size(); ++i)
                if (m[i] == '\n') require(i > 0 && m[i - 1] == '\r');
            const size_t b = m.find("boundary=\"");
            require(b != std::string::npos);
            const std::string boundary = m.substr(b + 10, m.find('"', b + 10) - b - 10);
            size_t seen = 0;
            for (size_t at = m.find(boundary); at != std::string::npos; at = m.find(boundary, at + 1)) ++seen;
            require(seen == 4);
        }
    }
    std::vector<std::string> rcpts;
    if (recipients_of(address, &rcpts))
        for (const std::string &r : rcpts) {
            require(!r.empty() && r.size() + 2 <= kMaxPath && plain_address(r));
            require(r.find_first_of("\r\n<>") == std::string::npos);
        }
    return 0;
}
