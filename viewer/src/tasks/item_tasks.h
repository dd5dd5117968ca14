// What buttons, cells and actions do when they are activated: submit, save, cancel, print,
// open a link, flip the page, work on enclosures, sign, refresh. The runner checks whether
// the task may run, writes the item's `activated` "on", runs it through the document and
// the page view, and writes "off" once it is finished. Everything the tasks need of the
// document and its window is a function of the context, so tests can script each one.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "document/document_state.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

class PageViewWidget;

// Viewer bundle messages of the tasks.
namespace task_msg {
inline constexpr uint32_t kPageSwitchNeedsPageDone = 8213; // "Page switches must be of type 'pagedone'"
inline constexpr uint32_t kPageDoneNeedsUrl = 8214;        // "Page switches must have a URL of the form #page.item"
inline constexpr uint32_t kNoSuchPage = 8215;              // "The specified page does not exist"
inline constexpr uint32_t kOutOfMemory = 7051;
inline constexpr uint32_t kFormHasChanged = 8062;          // "FORM HAS CHANGED"
inline constexpr uint32_t kSaveChanges = 8061;             // "Do you want to save changes?"
inline constexpr uint32_t kOfflineRequest = 8029;
inline constexpr uint32_t kOfflineSubmit = 8028;
inline constexpr uint32_t kNote = 7022;
inline constexpr uint32_t kSaveClosed = 8039;              // "Saving a closed form is not allowed"
inline constexpr uint32_t kSaveRefused = 8037;             // the form writer's reason follows (%s)
inline constexpr uint32_t kSaveFailed = 8038;
inline constexpr uint32_t kSaveNotWritten = 8036;          // the known reason the file was not written (%s)
inline constexpr uint32_t kSignaturesInvalid = 8473;
inline constexpr uint32_t kRefreshFailed = 8474;
inline constexpr uint32_t kNoPageTag = 8470;
inline constexpr uint32_t kStatusFailed = 8471;
inline constexpr uint32_t kTampered = 8405;
inline constexpr uint32_t kTamperLocation = 8410;
inline constexpr uint32_t kZoomFactor = 8150;              // preference "zoomFactor"
} // namespace task_msg

// What the tasks ask of the document and the window around the page. Each function may be
// left empty: the task then does without it as described beside it.
struct TaskContext {
    std::function<VQSObject()> form;                        // the document's form
    std::function<PageViewWidget *()> pageView;             // the page view, or null
    std::function<QWidget *()> mainWindow;                  // owner of message boxes (else the page view)
    std::function<bool()> startedOnFile;                    // the viewer was started on a file (false)
    std::function<bool()> offline;                          // working offline (false)
    std::function<bool()> modified;                         // the document's modified flag (false)
    std::function<void(bool)> setModified;
    std::function<bool()> modifiable;                       // the document's values may change (true)
    std::function<bool()> closing;                          // the document closes (false)
    std::function<bool()> prefsForm;                        // the document shows the preferences form (false)
    std::function<void()> clearPendingClose;                // forget a close asked while requests ran
    std::function<const ViewerSettings *()> settings;       // the policies (defaults when empty)
    // The format checks of the page before an action: true when the action may go on
    // (a policy that refuses, or a user who said no, answers false). Empty: always true.
    std::function<bool(FormatPolicy, VQSObject node)> formatCheck;
    std::function<std::string()> defaultFileName;           // the name the save prompt proposes
    std::function<std::string()> permanentFileName;         // the file the form was read from or saved to
    std::function<void(const std::string &)> savedAs;       // the form now lives in this file
    // The save prompt with a proposed name: the chosen path, or nothing when cancelled.
    std::function<std::optional<std::string>(const std::string &)> savePrompt;
    std::function<bool()> ignoreSaveFormat;                 // the preference "ignoresaveformat" (false)
    std::function<bool()> applyPrefsForm;                   // the preferences form's values applied
    // The requests of a link, replace, done or submit item: 0 made, -1 failed. Empty: -1.
    // `changed`: whether the form was changed before the task (a done or submit task has
    // cleared the mark by then; its request puts it back unless it succeeds).
    std::function<int32_t(VQSObject item, int32_t type, bool changed)> createRequests;
    // The signing ceremony of a signature button: 0 when it completed and changed the
    // form, -1 when it was cancelled, failed or could not start.
    std::function<int32_t(VQSObject item)> signingCeremony;
    // The layout tests around a signing: before (false: the layout was tampered with)
    // and after the ceremony, whether it completed or not (false: tampered with). Empty:
    // the tests are skipped.
    std::function<bool(VQSObject item)> layoutBeforeSign;
    std::function<bool(VQSObject item)> layoutAfterSign;
    // The enclosures of an item for a mode (1 attach, 2 extract, 4 remove, 8 display);
    // false when no dialog object could be made.
    std::function<bool(VQSObject item, int mode)> enclosures;
    std::function<void(VQSObject item)> print;              // prints the form (nothing when empty)
    std::function<int32_t()> zoomPreference;                // the zoom a page flip restores
    std::function<void(int32_t)> applyZoom;
    std::function<void(int32_t)> closeRequest;              // the document closes with this code
};

class ItemTasks {
  public:
    explicit ItemTasks(TaskContext context) : ctx_(std::move(context)) {}

    // The whole road of one activation: check, "on", run, "off" when finished. Answers
    // the close code the task asks for (above 0), else 0.
    int32_t run(VQSObject item, int32_t type);

    // True when the task must not run (reported already).
    bool check_before_run(VQSObject item, int32_t type);
    // Runs the task. True when finished; *out above 0 asks for a close, -1 means the type
    // has no action of its own here (enclosures and signing run through run()).
    bool execute(VQSObject item, int32_t type, int32_t *out);
    // -1 refused, cancelled or failed; 0 saved; 1 the preferences form was applied. A
    // failed save answers -1, so a close that asked for it stops.
    int32_t save_form(VQSObject item, bool forceDialog);
    // 0 the user cancelled, 1 close the form, -1 go on.
    int32_t cancel_form(int32_t type);
    // `changed`: the form was changed before the task began (see createRequests).
    bool make_request(VQSObject item, int32_t type, int32_t *out, bool changed);
    // True: do not send.
    bool check_before_send(VQSObject item, int32_t type);
    // The page and item a pagedone item's "#page.item" URL names; false when reported.
    bool find_page_target(VQSObject item, VQSObject *page, VQSObject *target);
    int32_t flip_page(VQSObject page, VQSObject target);
    // Writes the form through the form writer's safe save (a new file beside the old one,
    // flushed, then renamed over it, the old file's mode kept). 0 or -1.
    int32_t write_form_to_file(const std::string &path, VQSObject trigger);
    void run_enclosures(VQSObject item, int32_t type);
    void sign_form(VQSObject item);
    void refresh(VQSObject item);

  private:
    QWidget *owner() const;
    const ViewerSettings &settings() const;
    bool format_check(FormatPolicy policy, VQSObject node) const;
    bool has_page_link(VQSObject item) const;
    bool item_active(VQSObject item) const;
    void set_activated(VQSObject item, int32_t state);
    int32_t get_activated(VQSObject item) const;
    void apply_changes();
    void set_modified(bool on);
    bool is_modified() const { return ctx_.modified && ctx_.modified(); }
    bool set_trigger_item(VQSObject item, bool always);

    TaskContext ctx_;
    ViewerSettings defaults_;
};

} // namespace tb::viewer
