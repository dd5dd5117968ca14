// The viewer's texts by message id and its reports to the user. Every text comes from the
// viewer bundles through the localization manager as an owned string: no lookup can
// overwrite another caller's text. Formats taken from the bundles are applied by a
// bounded formatter that takes only the arguments it is given.
#pragma once

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamberly/vqs_object.h"
#include "viewerkit/format.h"

namespace tb::viewer {

// Message ids of the viewer bundle used here.
namespace msg {
inline constexpr uint32_t kError = 7020;              // "Error"
inline constexpr uint32_t kUndefinedError = 7050;     // "An undefined error condition has occurred."
inline constexpr uint32_t kNoMemoryForErrors = 7500;  // "Not enough memory to display errors"
inline constexpr uint32_t kNoErrorForm = 7501;        // "The error system was unable to generate an error form. ..."
inline constexpr uint32_t kErrorStack = 7502;         // "The Error Stack"
inline constexpr uint32_t kTitleFormat = 7804;        // "Title=%-90s"
inline constexpr uint32_t kExtraIsMessage = 1001;     // API: the record's extra string is its whole message
inline constexpr uint32_t kCallFailed = 118;          // API: "Internal function call failed."
} // namespace msg

// The longest text a lookup hands out when the caller names no length: 254 bytes, as a
// lookup into 255 bytes with its terminator.
inline constexpr size_t kDefaultTextLength = 255;

// The text of `id` from the viewer bundles, cut to at most `length` - 1 bytes (`length` 0
// or above 255: 255) at a character boundary. Empty when the lookup fails; then, with
// `showFailureBox`, a box names the id ("Error trying to get string <id> from locale
// bundle", or "The string returned from locale bundle was NULL for string <id>").
std::string bundle_string(uint32_t id, size_t length = 0, bool showFailureBox = true);


// Error-form mode: while set, a plain report (style 0) becomes error records that the
// error form presents (the launcher below), else every report is a box. The application
// sets it at start-up and the page view as forms come and go.
void set_errors_as_error_form(bool on);
bool errors_as_error_form();
// The launcher of the error form: true when it presented the pending errors.
void set_error_form_launcher(std::function<bool()> launcher);

// The API-call-in-progress flag: set around every modal window and extension call that
// pumps events, so the page timer and the error display skip their work meanwhile.
bool api_call_in_progress();
class ApiCallScope {
  public:
    ApiCallScope();
    ~ApiCallScope();
    ApiCallScope(const ApiCallScope &) = delete;
    ApiCallScope &operator=(const ApiCallScope &) = delete;

  private:
    bool previous_;
};

// Reports a message: by text or by id for each of title and message (a text wins and its
// id becomes 7020 or 1001). Answers the box's button (1 OK, 2 Cancel, 6 Yes, 7 No) when a
// box was shown, else 1. A plain report (style 0) in error-form mode registers the title
// and the message as errors and has the error form show them.
int report_app_msg(const char *title, const char *message, uint32_t titleId, uint32_t messageId, uint32_t boxStyle,
                   QWidget *owner);

// How many reports have shown an error or a note so far in this process (a box with OK
// alone, or the error form; a question is not counted): a caller that must not show the
// same failure again and again (a repeating action) compares it before and after a task.
uint64_t error_reports_shown();
// Counts an error shown another way (the program's own error box).
void error_report_shown();

// One error record as the user reads it: when it was registered (seconds since 1970) and
// its text, the message's text followed by the record's own string, without the program's
// source place.
struct ErrorRecordText {
    uint32_t time = 0;
    std::string text;
    int32_t message = 0; // the record's message id
    std::string own;     // the record's own string alone
};
// The records of an error system (the calling thread's current one for 0), oldest first.
// The title records of reports (7804, "Title=...") are not among them: their titles go to
// `titles` when it is given, oldest first. Nor are the records that only pass an inner
// call's failure on ("Internal function call failed." without a text of their own) once an
// older record has said why: each sentence is listed once.
std::vector<ErrorRecordText> error_record_texts(int32_t systemId, std::vector<std::string> *titles = nullptr);

// Tells the current error system's handlers that the root was reached; true when errors
// remain pending after it. False when the error manager or its system cannot be had.
bool notify_error_root();

// Writes an option's literal and keeps its compute. 0, or the callee's failure status
// after registering a passed-on error (kind 32, location 7020, message 118).
int32_t set_literal_keeping_compute(VQSObject option, const char *literal);
int32_t set_literal_keeping_compute_w(VQSObject option, const char16_t *literal);

} // namespace tb::viewer
