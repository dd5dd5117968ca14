// The agent's mail message: a multipart/mixed MIME message (RFC 2045-2049) made from the
// fields of a mail form, written as the bytes an SMTP server receives after DATA: CRLF
// line ends throughout, lines that begin with "." doubled (RFC 5321 §4.5.2), and the
// end-of-data line last.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlagent::mail {

struct Enclosure {
    std::string fileName; // UTF-8; may be empty
    std::string mimeType; // "" or not a media type: application/octet-stream
    std::string data;     // the bytes enclosed
};

struct MessageParts {
    std::string from;
    std::string to, cc, bcc; // comma-separated addresses; white space is dropped
    bool withBcc = false;    // whether the Bcc header is written
    std::string subject;     // UTF-8
    std::string text;        // UTF-8, line ends as the user wrote them
    std::vector<Enclosure> enclosures;
    std::time_t when = 0;    // the Date header's moment
    // Where boundaries come from: random_boundary() when empty (tests give their own).
    std::function<std::string()> boundarySource;
};

enum class BuildError {
    none,
    noRecipient,  // the To value is empty
    badHeader,    // a header value holds CR, LF or another control character, or an
                  // address that is not plain (see plain_address)
    badFileName,  // an enclosure's name holds a control character
    noBoundary    // no boundary drawn was free of the message's parts
};

// The whole message into *out; on error nothing usable is written. An address that is
// not plain is named in *why (when given).
BuildError build_message(const MessageParts &parts, std::string *out, std::string *why = nullptr);

// The pieces, tested on their own.

// "Date:" value by RFC 5322 §3.3 in the C locale: "16 Dec 2026 09:05:00 -0500", the
// zone from the local time's offset, daylight saving time included.
std::string date_value(std::time_t when);
// "sarvekURL-boundary-" and 32 hexadecimal digits from the kernel's random source. The
// builder draws again while a boundary occurs anywhere in the message but its own lines.
std::string random_boundary();
// Whether a text is one plain mail address that no mail program, relay or xdg-email can
// read as anything else: not empty, no control character, blank, ":", "?", "&", "/",
// "\\", "<", ">", ",", ";", "=", "%" or quote (either kind), and no leading "-".
bool plain_address(std::string_view address);
// Why a text is not a plain mail address ("it holds \"'\"", "it begins with \"-\"", ...),
// or "" when it is one.
std::string address_fault(std::string_view address);
// Every address of a list split at "," and ";" (blanks around each dropped, empty pieces
// skipped) is plain; the pieces go to *out when given. When one is not, *why (when
// given) says which and why, for the refusal's message.
bool plain_address_list(std::string_view list, std::vector<std::string> *out = nullptr, std::string *why = nullptr);
// The last part of an enclosure's name after "/" and "\\"; "" for ".", ".." or nothing.
std::string attachment_base_name(std::string_view name);
// The name of the file the agent hands to the user's mail program: the base name with
// every character outside ASCII letters, digits, ".", "-", "_", "+" and blank, and outside
// the letters of other scripts, made "_" (so the name holds nothing xdg-email or a mail
// program reads as its own syntax: quotes, ",", "=", "&", "?", "%", "\\"); "enclform" when
// nothing is left.
std::string attachment_file_name(std::string_view name);
// A file name within a file system's limit of `limit` bytes: the name as it is when it
// fits, else cut at the end of a character with its suffix (from the last ".", when that
// is less than half the limit) kept, so the desktop still knows its type.
std::string shorten_file_name(std::string_view name, size_t limit);
// A header value as it stands when it is printable ASCII, else RFC 2047 encoded words
// (UTF-8, base64) folded between words; the header's name length keeps lines short.
std::string encode_header_text(std::string_view value, size_t nameLength);
// The parameter of a file name: name="x" for printable ASCII, else RFC 2231's
// name*=utf-8''%.. form.
std::string file_name_parameter(std::string_view param, std::string_view name);
// UTF-8 text as quoted-printable (RFC 2045 §6.7) with CRLF line ends and soft breaks
// at 76 characters; any line end of the input (CRLF, LF, CR) becomes a CRLF.
std::string quoted_printable(std::string_view text);
// Base64 (RFC 4648) in lines of 61 characters, each line ended by CRLF and one more
// CRLF after the last character (so a length that is a multiple of 61 ends in an empty
// line).
std::string base64_lines(std::string_view data);
// Every line beginning with "." gets another "." in front (the transparency of DATA).
std::string dot_stuff(std::string_view crlfText);
// Whether a text contains a byte below 32 (other than tab) or DEL.
bool has_control(std::string_view s, bool allowTab = true);

} // namespace tb::urlagent::mail
