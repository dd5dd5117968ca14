// Files carried inside the form: an enclosure button attaches files, extracts one to disk,
// removes one or shows one. A button names one data item (its `data` option) or a list of
// data groups (`datagroup`). When one target suffices the action runs at once; otherwise
// the "Attachments" dialog of the viewer bundle lets the user pick a folder and a file.
// Also the check of a path before a file is read or written. An enclosure to be shown goes
// to the URL agent as a display request of the form's request queue.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "site/display_site.h"
#include "tamberly/vqs_object.h"

class QListWidget;

namespace tb::ui {
class DescribedDialog;
}

namespace tb::viewer {

// Viewer bundle messages of the enclosures.
namespace enclosure_msg {
inline constexpr uint32_t kDialog = 150;
inline constexpr uint32_t kUnknownDirectory = 7108, kCannotOverwrite = 7109, kNoFile = 7052, kOverwrite = 7057;
inline constexpr uint32_t kStatusFailedFor = 7121, kStatusFailed = 7120;
inline constexpr uint32_t kNoDataItem = 7725, kNoGroupGiven = 7690, kErrorInForm = 7691, kNoItemsInGroup = 7720;
inline constexpr uint32_t kDisplay = 7696, kRemove = 7695, kExtract = 7694, kAttach = 7693;
inline constexpr uint32_t kAttachTitle = 7724, kAttachOneTitle = 7698, kAttachFile = 7699, kAllFiles = 7726;
inline constexpr uint32_t kAttachFailed = 7702, kDialogFailed = 7721, kAlreadyAttached = 7700, kWarning = 7021;
inline constexpr uint32_t kSelectExtract = 7704, kExtractTitle = 7705, kExtractFile = 7706, kExtractFailed = 7723;
inline constexpr uint32_t kSelectRemove = 7711, kSure = 7712, kRemoveTitle = 7713, kRemoveFailed = 7710;
inline constexpr uint32_t kSelectDisplay = 7715, kDisplayFailed = 7714, kNoMemory = 7718, kCantDisplay = 7719;
} // namespace enclosure_msg

// Mode bits of the actions.
namespace enclosure_mode {
inline constexpr int kAttach = 1, kExtract = 2, kRemove = 4, kDisplay = 8;
}

// 0 when the path may be used, -1 when not (the user was told why under `title`). Mode 0:
// an existing regular file the owner may read. Mode 1: a file to be written: a new name
// in an existing folder, or an existing regular file the owner may write, after the user
// agreed to overwrite it.
int file_name_status(const std::string &path, int mode, QWidget *owner, const std::string &title);

// The file name the extract dialog proposes for an enclosure's name, which the form
// chose: its last part only (after the last slash or backslash), without control characters and
// leading dots (no hidden file), and a suffix that the display rule refuses (what runs)
// has its dot replaced by "_". Empty when nothing is left.
std::string extract_proposal(const std::string &enclosureName);

// How an enclosure is shown, by the suffix of its file name (the display site's rule:
// what runs is refused, what shows opens, the rest is asked for first).
using site::DisplayKind;
using site::display_kind;
using site::valid_suffix;

// What the enclosures need around them.
struct EnclosureContext {
    QWidget *parent = nullptr;
    std::function<void()> markModified;                     // the document changed (the button's form)
    // Hands an enclosure's bytes to the form's request queue, which writes them to a
    // private 0600 file with the suffix and asks the URL agent to show it; false when that
    // failed (the queue told the user why).
    std::function<bool(const std::string &suffix, const std::string &bytes)> display;
};

class Enclosures {
  public:
    // How an action went.
    enum class Outcome { Direct, Dialog, Reported };

    // The button's node, the page shown and the mode bit of the button's task.
    Enclosures(EnclosureContext context, VQSObject button, VQSObject page, int mode);
    ~Enclosures();
    Enclosures(const Enclosures &) = delete;
    Enclosures &operator=(const Enclosures &) = delete;

    // Resolves the target and runs the action on it, or shows the dialog modally.
    Outcome run();

    // The dialog's parts (for the dialog's own handlers and tests).
    bool make_dialog();
    ui::DescribedDialog *dialog() const { return dialog_.get(); }
    void select_group(int row);
    bool select_entry(const std::string &name);
    std::vector<std::string> entries() const;
    void on_action();
    // The data items of a group under the page, in form order.
    static std::vector<VQSObject> group_items(VQSObject page, const std::string &group);

  private:
    bool run_direct(int *result);
    void attach_files();
    void attach_one_file();
    bool enclose_file(const std::string &path);
    void extract_selected();
    void remove_selected();
    void display_selected();
    std::string selected_entry() const;
    void remove_entry(const std::string &name);
    void clear_selection();

    EnclosureContext ctx_;
    int mode_;
    bool direct_ = false;
    std::string group_;
    bool haveGroup_ = false;
    VQSObject groupList_ = nullptr;
    int groupCount_ = 0;
    VQSObject page_, button_;
    VQSObject target_ = nullptr;
    std::unique_ptr<ui::DescribedDialog> dialog_;
    QListWidget *groups_ = nullptr, *files_ = nullptr;
};

} // namespace tb::viewer
