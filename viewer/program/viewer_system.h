// The viewer's start-up over the API library: binding the system, the error handler, the
// event channel, the extension of the viewer, the user's folders and preferences.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "prefs/viewer_prefs.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

class ProgramFunctionHost;

// Bundle ids of the texts the start-up shows.
inline constexpr uint32_t kMsgChannelName = 7115;      // "lumaview"
inline constexpr uint32_t kMsgTempPattern = 7001;      // "ZT_TMP_*.*"
inline constexpr uint32_t kMsgApiFailed = 7100;        // "Forms API Initialization Failed"
inline constexpr uint32_t kMsgOutOfMemory = 7051;
inline constexpr uint32_t kMsgUserProfile = 8023;
inline constexpr uint32_t kMsgMarkerFailed = 8243;
inline constexpr uint32_t kMsgUnableToLoad = 8277;
inline constexpr uint32_t kMsgErrorTitle = 7020;
inline constexpr uint32_t kMsgUntitled = 7039;

// What the start-up sets up, for the rest of the program.
struct ViewerSystem {
    std::string exeDir;        // folder of the program
    std::string exePath;
    std::string userFolder;    // <user folder>/Tamberly
    std::string dictionaryDir; // <user folder>/Tamberly/SSCE514
    std::string defaultDir;    // where file dialogs start
    std::string defaultExtension = "xfdl";
    std::string channelId;     // "lumaview" with -R-, else "LV<pid>"
    bool apiReady = false;
    std::unique_ptr<ViewerPrefs> prefs;
    // The host of the forms' "viewer" functions (set at start-up, attached to the window).
    std::shared_ptr<ProgramFunctionHost> functions;
    // Makes `functions` and gives it to the "viewer" package, called by the start-up with
    // the address book's folder and a reader of configuration values; set by the program,
    // which knows the host's type.
    std::function<void(ViewerSystem &, const std::string &cardsFolder, std::string (*config)(const char *))>
        installFunctions;
};

// The bundle text of an id in the current locale ("" when none).
std::string bundle_text(uint32_t id);

// The start-up of the API (its steps in order); false after the message of the failing
// step was shown. `cl` chooses the channel identifier.
bool initialize_api(const CommandLine &cl, ViewerSystem *sys);
// The program folder for the channel's starts, stale temporary files, preferences.
void prepare_program(ViewerSystem *sys);
// Registers the viewer's error handler on the calling thread's error system: it is given
// the text of every record of the kinds 1 to 64 and shows it (a box once the event loop
// runs), unless errors become the error form (errors_as_error_form: then they stay on the
// error system for it). The handler, or 0 on failure.
intptr_t register_error_handler();
// Writes the preferences, closes the channel, shuts the API down.
void shutdown_api(ViewerSystem *sys);
// Writes the configuration's changed settings to their files (shutdown_api does it too).
void update_config_files();

// Runs `step` with the current configuration and the configuration template (resource
// 10004 of the viewer bundle) as a memory pool; true when it answered 0.
bool with_config_template(const std::function<int32_t(VQSObject config, VQSObject pool)> &step);
// Every preference the preferences form writes that the profile lacks is added with its
// default (the form's value when it shows the viewer's table of defaults); a value the
// profile has, whatever it is, stays as it is. Then the preferred locale is applied.
void fill_missing_preferences(const ViewerSystem &sys);

// While one lives on a thread, the errors registered there show no box of their own: the
// code that holds them reports the failure as one message (a form that cannot be read is
// one box, not one per line of the reader's error stack).
class ErrorBoxesHeld {
  public:
    ErrorBoxesHeld();
    ~ErrorBoxesHeld();
    ErrorBoxesHeld(const ErrorBoxesHeld &) = delete;
    ErrorBoxesHeld &operator=(const ErrorBoxesHeld &) = delete;
};

// An error shown to the user: a message box when a window system runs, else stderr.
void report_message(const std::string &title, const std::string &text);
// A message of the viewer's own that must reach the user (a form that cannot be loaded):
// while errors become the error form it goes to a relaunched viewer showing the error form,
// else it is a box (scripted and recorded when headless). Headless runs and runs without
// a window system also write it on stderr. A reason (why the reader refused the form,
// naming the file) follows the message on a line of its own, in the box, in the error
// form's message and on stderr; the details (the texts of the reading thread's other
// records) become error records of their own before the message's, so the error form's
// Details list each sentence once.
void report_viewer_message(uint32_t messageId, const std::string &reason = "",
                           const std::vector<std::string> &details = {});
// The viewer's part in building an error form (the builder of the core's error form): it
// writes the form's Details, every record of the error system once as the user reads it
// (newest first, as the form says, with the time it came), without the program's source
// places and without the reports' title records, and titles the form's window by the
// newest of those titles (else "Error", text 7020). The form, the program's name and the
// message are the core's.
int16_t build_error_form(int32_t zero, int32_t systemId, int32_t step, intptr_t *form);
// Makes build_error_form the core's error form builder for this process.
void install_error_form_builder();
// The calling thread's error stack as text, cleared.
std::string take_error_stack();

// Writes the current error form to a temporary file, relaunches the viewer with "-error"
// on it and waits (at most five seconds) until the new viewer has taken the file.
bool launch_error_form(const ViewerSystem &sys);

} // namespace tb::viewer
