// A "mailto:" address (or the selector "send_mail_message") read into the fields of the
// agent's mail form.
//
// The recipients come after the first ":" up to "?"; the parameters follow "?" and "&",
// each a name (compared without letter case, not decoded) and a value after "=". Reading
// stops, without error, at the first parameter with an empty name or value or without
// "=". Values are percent-decoded (RFC 3986 §2.1; "+" stays "+", as RFC 6068 §2 has it,
// and a "%" without two hexadecimal digits stays as it is). A "to", "cc" or "bcc" given
// again is placed before the addresses already there, joined by ",", with every ";"
// turned into ",". Other names are ignored; a later "body" or "subject" replaces an
// earlier one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tb::urlagent::mail {

// The set of fields an address gave.
enum : uint8_t { kGivenTo = 1, kGivenCc = 2, kGivenBcc = 4, kGivenSubject = 8, kGivenBody = 16, kGivenAll = 31 };

struct MailtoFields {
    std::string to, cc, bcc, subject, body;
    std::string fileName;
    bool hasFileName = false;
    uint8_t given = 0;
};

enum class MailtoError { none, controlInHeader, tooLong };

// The most an address may hold (its text before decoding).
inline constexpr size_t kMaxMailtoAddress = 1 << 20;

// Reads the address into *fields (starting from the values already there). A decoded
// recipient, subject or file name holding a control character (CR and LF included)
// refuses the whole address, as does one longer than kMaxMailtoAddress.
MailtoError parse_mailto(std::string_view address, MailtoFields *fields);

// Percent-decoding as above.
std::string percent_decode(std::string_view text);

} // namespace tb::urlagent::mail
