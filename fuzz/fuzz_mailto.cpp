// The mailto reader and the SMTP recipient list: on any address, a header field the
// reader fills holds no control character, every recipient it gives is a plain address
// (nothing a mail program reads as a URL or an option), the message built from it holds
// its boundary only on the boundary's own lines, and every recipient the SMTP client
// would send fits RCPT TO's path limit and holds no CR, LF, "<" or ">". The mailto URL the
// user's mail program (xdg-email) is handed holds no backslash, nor any byte the shell's
// echo or the program's own splitting reads, and gives back exactly the values read; the
// name its attachment is given holds nothing xdg-email or the program reads as syntax.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "urlagent/mail/mailto.h"
#include "urlagent/mail/message.h"
#include "urlagent/mail/smtp.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The "boundary" parameter of a Content-Type value (RFC 2045 section 5.1): parameters
// split at ";" outside quoted strings, names without letter case, a value a token or a
// quoted string (a backslash quotes the next character). None unless exactly one.
std::optional<std::string> boundary_parameter(std::string_view value) {
    std::optional<std::string> found;
    int seen = 0;
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i; // past ";"
        const size_t eq = value.find('=', i);
        if (eq == std::string_view::npos) break;
        const std::string_view name = trimmed(value.substr(i, eq - i));
        size_t j = eq + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
        std::string v;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                v += value[j];
            }
            if (j < value.size()) ++j; // the closing quote
            i = value.find(';', j);
        } else {
            const size_t end = value.find(';', j);
            v = std::string(trimmed(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end;
        }
        if (same_ignoring_case(name, "boundary")) {
            ++seen;
            found = v;
        }
    }
    return seen == 1 ? found : std::nullopt;
}

// The boundary the message's own header names: the header block is the text before the
// first empty line, a line that begins with a blank continues the field before it, and
// the Content-Type field (its name without letter case) must be there exactly once. What
// the fields hold (a subject that reads 'boundary="x"') is never taken for it.
std::optional<std::string> message_boundary(const std::string &m) {
    const size_t end = m.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    for (size_t at = 0; at < end + 2;) {
        const size_t eol = m.find("\r\n", at);
        const std::string line = m.substr(at, eol - at);
        at = eol + 2;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !fields.empty()) fields.back() += line;
        else fields.push_back(line);
    }
    std::optional<std::string> boundary;
    int contentTypes = 0;
    for (const std::string &f : fields) {
        const size_t colon = f.find(':');
        if (colon == std::string::npos || !same_ignoring_case(trimmed(std::string_view(f).substr(0, colon)), "content-type"))
            continue;
        ++contentTypes;
        boundary = boundary_parameter(std::string_view(f).substr(colon + 1));
    }
    return contentTypes == 1 ? boundary : std::nullopt;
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
            const std::optional<std::string> found = message_boundary(m);
            require(found && !found->empty());
            const std::string &boundary = *found;
            size_t seen = 0;
            for (size_t at = m.find(boundary); at != std::string::npos; at = m.find(boundary, at + 1)) ++seen;
            require(seen == 4);
        }
    }
    ProgramMail pm;
    if (read_program_mail(address, &pm)) {
        const std::string url = program_mailto(pm);
        require(url.rfind("mailto:", 0) == 0);
        for (size_t i = 7; i < url.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(url[i]);
            const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                    c == '-' || c == '.' || c == '_' || c == '~' || c == '@';
            require(unreserved || c == '%' || c == '?' || c == '&' || c == '=' || c == ',');
        }
        MailtoParts parts;
        require(split_mailto(url, &parts));
        std::string to;
        for (const std::string &t : pm.to) to += (to.empty() ? "" : ",") + t;
        require(parts.recipients == to);
        std::vector<std::string> cc, bcc;
        std::string subject, body;
        for (const MailtoParam &p : parts.params) {
            require(p.hasEquals);
            if (p.name == "cc") cc.push_back(p.value);
            else if (p.name == "bcc") bcc.push_back(p.value);
            else if (p.name == "subject") subject = p.value;
            else if (p.name == "body") body = p.value;
            else require(false);
        }
        // A line feed of the body is a mailto URL's line break.
        std::string crlf;
        for (size_t i = 0; i < pm.body.size(); ++i) {
            if (pm.body[i] == '\n' && (i == 0 || pm.body[i - 1] != '\r')) crlf += '\r';
            crlf += pm.body[i];
        }
        require(cc == pm.cc && bcc == pm.bcc && subject == pm.subject && body == crlf);
        const std::string name = attachment_file_name(pm.fileName);
        require(!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..");
        require(attachment_path_fault("/a/" + name).empty());
    }
    std::vector<std::string> rcpts;
    if (recipients_of(address, &rcpts))
        for (const std::string &r : rcpts) {
            require(!r.empty() && r.size() + 2 <= kMaxPath && plain_address(r));
            require(r.find_first_of("\r\n<>") == std::string::npos);
        }
    return 0;
}
