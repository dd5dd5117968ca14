// A "mailto:" address read into the mail form's fields.
#include "urlagent/mail/mailto.h"

#include <strings.h>

#include "urlagent/mail/message.h"

namespace tb::urlagent::mail {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void put_address(std::string &field, const std::string &value, bool already) {
    if (!already) {
        field = value;
        return;
    }
    std::string joined = value + "," + field;
    for (char &c : joined)
        if (c == ';') c = ',';
    field = std::move(joined);
}

bool is(std::string_view name, const char *want) {
    return name.size() == std::char_traits<char>::length(want) && strncasecmp(name.data(), want, name.size()) == 0;
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                r += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        r += text[i];
    }
    return r;
}

MailtoError parse_mailto(std::string_view address, MailtoFields *f) {
    if (address.size() > kMaxMailtoAddress) return MailtoError::tooLong;
    const size_t colon = address.find(':');
    if (colon == std::string_view::npos) return MailtoError::none;
    const size_t query = address.find('?', colon + 1);
    MailtoFields out = *f;
    auto header_ok = [](const std::string &v) { return !has_control(v, false); };

    const std::string recipients =
        percent_decode(address.substr(colon + 1, query == std::string_view::npos ? address.npos : query - colon - 1));
    if (!recipients.empty()) {
        if (!header_ok(recipients)) return MailtoError::controlInHeader;
        put_address(out.to, recipients, out.given & kGivenTo);
        out.given |= kGivenTo;
    }
    size_t at = query;
    while (at != std::string_view::npos && at < address.size()) {
        const size_t start = at + 1;
        const size_t amp = address.find('&', start);
        const std::string_view param = address.substr(start, amp == std::string_view::npos ? address.npos : amp - start);
        at = amp;
        const size_t eq = param.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == param.size()) break;
        const std::string_view name = param.substr(0, eq);
        const std::string value = percent_decode(param.substr(eq + 1));
        if (is(name, "body")) {
            out.body = value;
            out.given |= kGivenBody;
            continue;
        }
        if (!header_ok(value)) {
            if (is(name, "to") || is(name, "cc") || is(name, "bcc") || is(name, "subject") || is(name, "filename"))
                return MailtoError::controlInHeader;
            continue;
        }
        if (is(name, "filename")) {
            out.fileName = value;
            out.hasFileName = true;
        } else if (is(name, "subject")) {
            out.subject = value;
            out.given |= kGivenSubject;
        } else if (is(name, "to")) {
            put_address(out.to, value, out.given & kGivenTo);
            out.given |= kGivenTo;
        } else if (is(name, "cc")) {
            put_address(out.cc, value, out.given & kGivenCc);
            out.given |= kGivenCc;
        } else if (is(name, "bcc")) {
            put_address(out.bcc, value, out.given & kGivenBcc);
            out.given |= kGivenBcc;
        }
    }
    *f = std::move(out);
    return MailtoError::none;
}

} // namespace tb::urlagent::mail
