// What the CGI and WinCGI modules share: their temporary files, the answer's headers and
// its copy to the server, and the error form as an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "framework/framework.h"

namespace tb::urlagent::cgi {

// The pieces in which bodies and answers are copied.
inline constexpr size_t kCopyPiece = 32000;

// The "Expires" value of an answer: the date of the time in GMT at 00:00:00, as an
// HTTP-date (RFC 9110 §5.6.7).
std::string expires_date(std::time_t now);

// A new empty file (mode 0600) in $TMPDIR (or /tmp) with the suffix; empty on failure
// (registered at the location).
std::string make_temp_file(const char *suffix, int32_t location);

// Writes all bytes to the descriptor, again after EINTR and short writes. A reader that
// has gone (EPIPE) counts as written: the rest is dropped and *gone is set. 0, or the
// errno of another failure.
int write_all(int fd, const char *data, size_t size, bool *gone);

// What goes before an answer's body.
struct AnswerHead {
    bool failed = false; // "Status: 500" first
    std::string type;    // "Content-type", when not empty
    uint64_t length = 0; // "Content-length"
};
// The header lines of an answer, each ended by CR LF, then the empty line.
std::string answer_headers(const AnswerHead &head);
// Whether a content type may stand in a header line (no control characters).
bool header_safe(const std::string &value);

// Sends an answer to the descriptor: the headers unless `withHeaders` is false, then the
// body file's bytes. 0, or a failure registered at the location.
int16_t send_answer(int fd, const AnswerHead &head, bool withHeaders, const std::string &bodyPath,
                    int32_t location);

// Writes the error form of the error system (or, with `ofThread`, of the calling thread)
// into the file. 0, or a failure registered at the location.
int16_t write_error_form_file(const std::string &path, int32_t errorSystem, bool ofThread, int32_t location);

// Answers the errors of the calling thread to the descriptor as the error form with
// "Status: 500" (a plain text of the error stack when no form can be made); failures on
// the way are registered at the location.
void answer_thread_errors(int fd, bool withHeaders, int32_t location);

// Whether an answer was written in this run (one request per process). A run starts
// unanswered when its environment registers the CGI or WinCGI module (ZMCGIModuleInit).
bool answered();
void set_answered(bool value);

// The empty launch-info form (version 3.3.0, page "PAGE1" with its "global" item and the
// item "launch_info", given in *item); null after a failure registered at the location.
VQSObject new_launch_info_form(int32_t location, VQSObject *item);
// Stores the form in the instance, replacing one built before.
void keep_launch_info(SarvekInstance *inst, VQSObject form);

// The bundle text of the message, or the fallback.
std::string message_text(uint32_t id, const char *fallback);

// The size of a file, 0 when it cannot be read.
uint64_t file_size(const std::string &path);

// The index of the module whose instances `create` makes, -1 when none is registered.
int16_t module_index(SarvekEnvironment *env, int16_t (*create)(SarvekEnvironment *, SarvekInstance **));

// Registers a failed call at `location`, frees the half-made instance and returns -1.
int16_t fail_instance(SarvekEnvironment *env, SarvekInstance **inst, int32_t location);

// The CGI modules keep no temporary space of their own.
int16_t no_temp_space(SarvekEnvironment *, SarvekInstance *);

} // namespace tb::urlagent::cgi
