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
// address longer than kMaxMailtoAddress; *why (when given) then says what was refused.
MailtoError parse_mailto(std::string_view address, MailtoFields *fields, std::string *why = nullptr);

// Percent-decoding as above.
std::string percent_decode(std::string_view text);

// ---- the user's mail program ----

// An address as the user's mail program is to be handed it: read through split_mailto,
// with only plain recipients (a recipient is never read by the program as an option or
// as a mailto URL of its own, which could name files to attach), every parameter named
// to, cc, bcc, subject, body or filename and written with "=", and no control character
// in a recipient or the subject. The bodies given are joined by line breaks (an empty one
// adds nothing).
struct ProgramMail {
    std::vector<std::string> to, cc, bcc;
    std::string subject, body, fileName;
};
// False when the address is refused; *why (when given) then says what was refused.
bool read_program_mail(std::string_view address, ProgramMail *out, std::string *why = nullptr);

// Why a path may not go to the mail program as its attachment, or "" when it may: it must
// be a full path without control characters, quotes (either kind), ",", "=", "&", "?",
// "%" or backslash. xdg-email decodes the path once and a Thunderbird-style program gets
// it between single quotes, with "," and "=" between its fields, so any of these would
// let the path end early and add fields of its own.
std::string attachment_path_fault(std::string_view path);

// The mail program's (xdg-email's) argument that carries the fields: a mailto URL of them,
// every byte but ASCII letters, digits, "-", ".",
// "_", "~" and "@" percent-encoded, a line feed of the body as "%0D%0A". xdg-email passes
// the text of its values through the shell's echo more than once on the way to the mail
// program, which reads a backslash as an escape ("\c" ends the text, "\0NNN" is a byte,
// so a subject could add an "attach=" or a "bcc=" of its own); a value is therefore never
// handed as an option's text, and the URL holds no backslash and nothing else echo reads.
// The mail program decodes each value back to exactly the form's bytes.
std::string program_mailto(const ProgramMail &mail);

} // namespace tb::urlagent::mail
