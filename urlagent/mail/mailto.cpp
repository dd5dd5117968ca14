// A "mailto:" address read into the mail form's fields.
#include "urlagent/mail/mailto.h"

#include <strings.h>

#include <cstring>

#include "urlagent/mail/message.h"

namespace tb::urlagent::mail {

namespace {

// Gives 0 to 15, or -1 for any other character, so that a caller can tell a bad digit from the
// digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Puts a new value before the addresses in the field. Only a field this address has already given
// is joined: a value the form held beforehand is replaced. With "x" given and then "y;z", the
// field becomes "y,z,x"; a value that is stored alone keeps its ";".
void put_address(std::string &field, const std::string &value, bool already) {
    if (!already || field.empty()) {
        field = value;
        return;
    }
    std::string joined = value + "," + field;
    for (char &c : joined)
        if (c == ';') c = ',';
    field = std::move(joined);
}

bool is(std::string_view name, const char *want) {
    // The lengths are compared first: a string_view need not end in a zero byte, and without that
    // test "t" would match "to".
    return name.size() == std::char_traits<char>::length(want) && strncasecmp(name.data(), want, name.size()) == 0;
}

void refuse(std::string *why, std::string text) {
    if (why) *why = std::move(text);
}

std::string lowered(std::string_view s) {
    std::string r(s);
    for (char &c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// A parameter's name as a refusal shows it: quoted, at most 40 bytes, none when it holds
// a control character.
std::string shown(std::string_view name) {
    if (has_control(name, false)) return "";
    // 37 bytes and the three dots make the 40. The blank after the closing quote belongs to the
    // result, so that a message still reads well when the name is left out.
    if (name.size() > 40) return "\"" + std::string(name.substr(0, 37)) + "...\" ";
    return "\"" + std::string(name) + "\" ";
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text: "%4" at the end is copied as it stands, while
        // "%41" becomes "A". The result is not decoded again, so "%2541" gives "%41".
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

// Cuts at the separators before anything is decoded, so an encoded "%26" or "%3D" in a value
// becomes text and never starts a parameter. *out is emptied first, even when the result is false.
bool split_mailto(std::string_view address, MailtoParts *out) {
    *out = MailtoParts{};
    const size_t colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    const size_t query = address.find('?', colon + 1);
    out->recipients =
        percent_decode(address.substr(colon + 1, query == std::string_view::npos ? address.npos : query - colon - 1));
    size_t at = query;
    // `at` stands on the "?" or "&" before the next parameter. Two separators in a row, or one at
    // the end, give a parameter with an empty name and no "=".
    while (at != std::string_view::npos && at < address.size()) {
        const size_t start = at + 1;
        const size_t amp = address.find('&', start);
        const std::string_view param = address.substr(start, amp == std::string_view::npos ? address.npos : amp - start);
        at = amp;
        // Only the first "=" divides, so "subject=a=b" has the value "a=b". Without one, the whole
        // text is the name.
        const size_t eq = param.find('=');
        MailtoParam p;
        p.hasEquals = eq != std::string_view::npos;
        p.name = std::string(param.substr(0, eq));
        if (p.hasEquals) p.value = percent_decode(param.substr(eq + 1));
        out->params.push_back(std::move(p));
    }
    return true;
}

MailtoError parse_mailto(std::string_view address, MailtoFields *f, std::string *why) {
    if (address.size() > kMaxMailtoAddress) {
        refuse(why, "the address is longer than " + std::to_string(kMaxMailtoAddress) + " bytes");
        return MailtoError::tooLong;
    }
    MailtoParts parts;
    if (!split_mailto(address, &parts)) return MailtoError::none;
    // The work is done on a copy, so a refusal at any later parameter leaves the caller's fields
    // as they were.
    MailtoFields out = *f;
    auto header_ok = [](const std::string &v) { return !has_control(v, false); };
    // A recipient list: no control character, every address plain.
    auto recipients_ok = [&](const std::string &v, MailtoError *e) {
        // Tested before the list is split, because plain_address_list trims tabs around an address
        // and would let them through there.
        if (!header_ok(v)) {
            refuse(why, "a recipient holds a control character");
            *e = MailtoError::controlInHeader;
        } else if (!plain_address_list(v, nullptr, why)) {
            *e = MailtoError::badRecipient;
        } else {
            return true;
        }
        return false;
    };
    MailtoError e = MailtoError::none;
    if (!parts.recipients.empty()) {
        if (!recipients_ok(parts.recipients, &e)) return e;
        put_address(out.to, parts.recipients, out.given & kGivenTo);
        out.given |= kGivenTo;
    }
    for (const MailtoParam &p : parts.params) {
        if (!p.hasEquals || p.name.empty()) continue;
        const std::string_view name = p.name;
        const std::string &value = p.value;
        // The body comes before the control character test since it may hold line breaks.
        if (is(name, "body")) {
            out.body = value;
            out.given |= kGivenBody;
            continue;
        }
        if (!header_ok(value)) {
            if (is(name, "to") || is(name, "cc") || is(name, "bcc") || is(name, "subject") || is(name, "filename")) {
                refuse(why, "the " + lowered(name) + " holds a line break or another control character");
                return MailtoError::controlInHeader;
            }
            // An unknown name is ignored whatever its value holds; only the fields used here
            // refuse the address.
            continue;
        }
        if (is(name, "filename")) {
            // An empty name keeps an earlier one. A file name is recorded in hasFileName and has
            // no bit in `given`, so kGivenAll does not depend on it.
            if (value.empty()) continue;
            out.fileName = value;
            out.hasFileName = true;
        } else if (is(name, "subject")) {
            out.subject = value;
            out.given |= kGivenSubject;
        } else if (is(name, "to") || is(name, "cc") || is(name, "bcc")) {
            if (!recipients_ok(value, &e)) return e;
            const uint8_t bit = is(name, "to") ? kGivenTo : is(name, "cc") ? kGivenCc : kGivenBcc;
            std::string &field = bit == kGivenTo ? out.to : bit == kGivenCc ? out.cc : out.bcc;
            // An empty value leaves the addresses alone, but the bit below is still set: the field
            // counts as given.
            if (!value.empty()) put_address(field, value, out.given & bit);
            out.given |= bit;
        }
    }
    *f = std::move(out);
    return MailtoError::none;
}

// Stricter than parse_mailto: an unknown name or a missing "=" refuses the address instead of
// being skipped. Recipients are appended in the order read, not placed in front.
bool read_program_mail(std::string_view address, ProgramMail *a, std::string *why) {
    *a = ProgramMail{};
    const auto fail = [&](std::string text) {
        refuse(why, std::move(text));
        *a = ProgramMail{};
        return false;
    };
    if (address.size() > kMaxMailtoAddress)
        return fail("the address is longer than " + std::to_string(kMaxMailtoAddress) + " bytes");
    MailtoParts parts;
    if (!split_mailto(address, &parts)) return fail("the address has no \"mailto:\"");
    if (has_control(parts.recipients, false)) return fail("a recipient holds a control character");
    std::string fault;
    if (!plain_address_list(parts.recipients, &a->to, &fault)) return fail(fault);
    for (const MailtoParam &p : parts.params) {
        const std::string &value = p.value;
        const std::string_view name = p.name;
        if (!p.hasEquals) return fail("the parameter " + shown(name) + "has no \"=\"");
        if (is(name, "filename")) {
            if (!value.empty()) a->fileName = value;
        } else if (is(name, "to") || is(name, "cc") || is(name, "bcc")) {
            std::vector<std::string> &list = is(name, "to") ? a->to : is(name, "cc") ? a->cc : a->bcc;
            if (has_control(value, false)) return fail("a recipient holds a control character");
            if (!plain_address_list(value, &list, &fault)) return fail(fault);
        } else if (is(name, "body")) {
            if (value.empty()) continue;
            if (!a->body.empty()) a->body += '\n';
            a->body += value;
        } else if (is(name, "subject")) {
            a->subject = value;
        } else {
            return fail("the field " + shown(name) + "is not one the mail program has");
        }
    }
    // Tested after the loop, on the subject that is kept; one replaced by a later parameter is not
    // looked at.
    if (has_control(a->subject, false)) return fail("the subject holds a line break or another control character");
    return true;
}

std::string attachment_path_fault(std::string_view path) {
    if (path.empty() || path.front() != '/') return "it is not a full path";
    for (unsigned char c : path) {
        // This test must precede strchr, which would also find a zero byte, as the end of its own
        // string.
        if (c < 32 || c == 127) return "it holds a control character";
        if (std::strchr("'\",=&?%\\", c)) return std::string("it holds \"") + static_cast<char>(c) + "\"";
    }
    return "";
}

namespace {

// Every byte but the unreserved ones (and "@") as "%XX"; with `lines`, a line feed not
// after a carriage return as "%0D%0A", the line break of a mailto URL's body.
void put_encoded(std::string &out, std::string_view value, bool lines) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < value.size(); ++i) {
        // Unsigned, so that the shift below gives an index of 0 to 15 for bytes above 127 too:
        // 0xC3 becomes "%C3".
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '@') {
            out += static_cast<char>(c);
        } else if (lines && (c == '\n' || (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n'))) {
            // Steps over the line feed of a pair, so that CRLF gives one line break and not two. A
            // carriage return alone is encoded as "%0D".
            if (c == '\r') ++i;
            out += "%0D%0A";
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

} // namespace

// Recipients "x" and "y" with the subject "Hi you" give "mailto:x,y?subject=Hi%20you". The file
// name is not part of the URL.
std::string program_mailto(const ProgramMail &m) {
    std::string url = "mailto:";
    for (size_t i = 0; i < m.to.size(); ++i) {
        // Added outside put_encoded, which would turn the separating comma into "%2C".
        if (i) url += ',';
        put_encoded(url, m.to[i], false);
    }
    // The first parameter written, whichever it is, takes "?" and the later ones "&".
    char sep = '?';
    auto param = [&](const char *name, std::string_view value, bool lines) {
        url += sep;
        sep = '&';
        url += name;
        url += '=';
        put_encoded(url, value, lines);
    };
    for (const std::string &c : m.cc) param("cc", c, false);
    for (const std::string &b : m.bcc) param("bcc", b, false);
    if (!m.subject.empty()) param("subject", m.subject, false);
    if (!m.body.empty()) param("body", m.body, true);
    return url;
}

} // namespace tb::urlagent::mail
