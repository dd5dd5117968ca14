// A "mailto:" address (or the selector "send_mail_message") read into the fields of the
// agent's mail form.
//
// The recipients come after the first ":" up to "?"; the parameters follow "?" and "&",
// each a name (compared without letter case, not decoded) and a value after "=". An empty
// value is taken as empty (RFC 6068 §2); a parameter with an empty name or without "="
// is skipped and the rest is read. Values, and the recipients, are percent-decoded
// (RFC 3986 §2.1; "+" stays "+", as RFC 6068 §2 has it, and a "%" without two hexadecimal
// digits stays as it is). A "to", "cc" or "bcc" given again is placed before the
// addresses already there, joined by ",", with every ";" turned into ","; an empty one
// names its field and adds no address. Other names are ignored; a later "body" or
// "subject" replaces an earlier one.
//
// Both ways of sending read an address through split_mailto, so that they decode it
// alike, and take only plain recipients (plain_address in message.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlagent::mail {

// The set of fields an address gave.
enum : uint8_t { kGivenTo = 1, kGivenCc = 2, kGivenBcc = 4, kGivenSubject = 8, kGivenBody = 16, kGivenAll = 31 };

struct MailtoFields {
    std::string to, cc, bcc, subject, body;
    std::string fileName;
    bool hasFileName = false;
    uint8_t given = 0;
};

enum class MailtoError { none, controlInHeader, tooLong, badRecipient };

// The most an address may hold (its text before decoding).
inline constexpr size_t kMaxMailtoAddress = 1 << 20;

// An address taken apart: the decoded recipients and, in order, each parameter's name
// (as written) and decoded value; hasEquals is false for a parameter without "=".
struct MailtoParam {
    std::string name, value;
    bool hasEquals = true;
};
struct MailtoParts {
    std::string recipients;
    std::vector<MailtoParam> params;
};
// False for an address without ":" (nothing to read).
bool split_mailto(std::string_view address, MailtoParts *out);

// Reads the address into *fields (starting from the values already there). A decoded
// recipient, subject or file name holding a control character (CR and LF included)
// refuses the whole address, as does a recipient that is not a plain address and an
// address longer than kMaxMailtoAddress.
MailtoError parse_mailto(std::string_view address, MailtoFields *fields);

// Percent-decoding as above.
std::string percent_decode(std::string_view text);

} // namespace tb::urlagent::mail
