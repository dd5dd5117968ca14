// What the form document decides without touching a window: the viewer settings a form
// carries in its kvo_settings option, the version gate, the file-name rules and the close
// state machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tb::viewer {

// Menu bits of both masks.
enum MenuBit : int {
    kMenuOpen = 0x1,
    kMenuSave = 0x2,
    kMenuClose = 0x4,
    kMenuPrint = 0x8,
    kMenuMail = 0x10,
    kMenuPreferences = 0x20,
    kMenuSpellCheck = 0x80,
    kMenuSpellCheckAll = 0x100,
    kMenuHelp = 0x200,
    kMenuFontDialog = 0x1000,
    kMenuParagraphDialog = 0x2000,
    kMenuViewerHelp = 0x4000,
    kMenuZoom = 0x8000,
};
inline constexpr int kMenuEnabledEmpty = 0x4021;   // open, preferences, viewer help
inline constexpr int kMenuEnabledWithForm = 0xC39A; // or-ed in once a form is read
inline constexpr int kMenuAll = 0xFFFF;

enum class FormatPolicy { Permit = 0, Warn = 1, Deny = 2 };

// The task types whose request sends the form marked unchanged: the task clears the form's
// changed mark before the form is written for the request (done, submit). Every ending of
// such a request but success puts the mark back when the form was changed before the task
// (and nothing saved it since).
inline constexpr int32_t kTasksSentUnchanged[] = {4 /* done */, 5 /* submit */};
inline bool task_sends_unchanged(int32_t taskType) {
    for (int32_t t : kTasksSentUnchanged)
        if (t == taskType) return true;
    return false;
}

// The viewer's version as a version number, and the gate of forms above 6.5.x.
inline constexpr uint32_t kViewerApiVersion = 0x06050000;
inline constexpr int32_t kMsgFormVersionTooHigh = 8010;
bool form_version_supported(uint32_t formVersion);
// The version a form's root element declares (its version attribute, else the version of
// its XFDL namespace) from the start of the file, as a version number (6.6 is
// 0x06060000); 0 when the start holds none. The form reader refuses versions it does not
// know, so the viewer reads this first to tell the user that the viewer is too old.
uint32_t sniff_form_version(const std::string &start);
// Save As exists for forms of 6.5 and later (and while the version is unknown), never on
// the preferences form.
bool save_as_shown(uint32_t formVersion, bool prefsForm);

struct ViewerSettings {
    int menuEnabled = kMenuEnabledEmpty;
    int menuVisible = kMenuAll;
    bool modifiable = true;
    bool scrollFieldsOnZoom = true;
    bool helpCursor = true;
    FormatPolicy submitPolicy = FormatPolicy::Deny;
    FormatPolicy savePolicy = FormatPolicy::Warn;
    FormatPolicy signPolicy = FormatPolicy::Warn;
    FormatPolicy printPolicy = FormatPolicy::Warn;
    std::string aboutBoxInfo;
};

// The literal of a kvo_settings reference such as "[menu][save]", or none.
using SettingLookup = std::function<std::optional<std::string>(const char *reference)>;

// Before each page's settings: both masks all set, the defaults back.
void reset_viewer_settings(ViewerSettings *s);
// Reads one node's kvo_settings (the form's global item, then the page's, so the page
// wins). Returns whether "modifiable" changed.
bool read_viewer_settings(ViewerSettings *s, const SettingLookup &lookup);

// A name the viewer must not save over: the file name begins with "tmp" or ends with
// ".tmp" (case not regarded).
bool is_temp_file_name(const std::string &path);

// The close of a document: 0 none, 1 asked while it could not happen, 2 under way.
class CloseState {
  public:
    enum class Outcome { Close, Wait };
    // A close is asked; with requests pending or a print running it waits (and the window
    // is minimised from the second ask on, as the old viewer did).
    Outcome request(bool hasRequests, bool printing, bool *minimise);
    // A request ended: a waiting close is given up and the window comes back.
    bool resume();
    void asked_but_refused() { state_ = 1; }
    int state() const { return state_; }

  private:
    int state_ = 0;
    bool hideOnPendingClose_ = true;
};

// The document's compute-suppression count: raised around the option writes the document
// makes itself (an item's `activated` state, a dialog that fills values), so that the
// page's change pass, which does nothing while the count is above 0, does not react to
// them half-way; the pass then runs once for the change. Closing the document resets it.
class ComputeSuppression {
  public:
    void raise() { ++count_; }
    void lower() {
        if (count_ > 0) --count_;
    }
    int count() const { return count_; }
    void reset() { count_ = 0; }

  private:
    int count_ = 0;
};

} // namespace tb::viewer
