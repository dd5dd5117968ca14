// Enclosures of the form (see enclosures.h).
#include "tasks/enclosures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "formNodeP.h"
#include "items/node_access.h"
#include "items/probe_errors.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_mime.h"
#include "viewerkit/bundle_dialogs.h"
#include "viewerkit/format.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

using namespace enclosure_msg;

// Node codes of the form-node interface.
constexpr int16_t kDataItemType = 0x2006;
// These codes drive ZFLDereference in two ways: kFirstInGroup starts at a page and kNextInGroup
// goes on from the item last found, which together walk a data group, while kItemReference
// resolves the single reference held in a button's data option.
constexpr uint32_t kFirstInGroup = 0x40001, kNextInGroup = 0x40000, kItemReference = 0x20000;
// Control ids in the kDialog layout: the action button, the list of folders (data groups), the
// list of files and the label that repeats the chosen folder.
constexpr int kActionButton = 153, kGroupList = 151, kFileList = 152, kGroupText = 154;

std::string text_of(uint32_t id) { return bundle_string(id, 0, false); }

// A box with a text of our own under a title of our own.
int box(const std::string &title, const std::string &text, uint32_t style, QWidget *owner) {
    return report_app_msg(title.c_str(), text.c_str(), 0, 0, style, owner);
}
int box_id(uint32_t titleId, uint32_t messageId, uint32_t style, QWidget *owner) {
    return report_app_msg(nullptr, nullptr, titleId, messageId, style, owner);
}
// A plain box whatever the error-form mode.
int plain(const std::string &title, const std::string &text, QWidget *owner) {
    // The former mode is put back rather than simply switched on, so a caller that had already
    // turned it off finds it still off.
    const bool mode = errors_as_error_form();
    set_errors_as_error_form(false);
    const int a = box(title, text, tb::ui::box::kOk, owner);
    set_errors_as_error_form(mode);
    return a;
}

// An item without a filename option gives an empty string, which select_group takes as a reason to
// leave it out of the list.
std::string file_name_of(VQSObject dataItem) { return reference_literal(dataItem, "filename").value_or(""); }

// The bundle's filter ("All Files (*.*)|*.*|") as the file dialog's: every file.
std::string all_files_filter() {
    // "All Files (*.*)|*.*|" is cut at the first bar to "All Files (*.*)", then at " (" to "All
    // Files", and comes back as "All Files (*)". A label without either mark passes through whole,
    // since substr up to npos keeps everything.
    std::string label = text_of(kAllFiles);
    label = label.substr(0, label.find('|'));
    label = label.substr(0, label.find(" ("));
    return (label.empty() ? std::string("All Files") : label) + " (*)";
}

std::string cwd() {
    char buf[4096];
    // Empty when getcwd fails, for instance because the path does not fit the buffer;
    // extract_selected then proposes the bare name without a folder.
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

} // namespace

// The folder is checked before the file, so a mistyped directory is told as such and not as a
// missing file. The caller gets only 0 or -1, and the boxes have been shown by then; the attach
// and extract loops take -1 as the signal to ask for a path again.
int file_name_status(const std::string &path, int mode, QWidget *owner, const std::string &title) {
    const std::string boxTitle =
        title.empty() ? text_of(kStatusFailed) : format_text(text_of(kStatusFailedFor), {std::string_view(title)});
    const size_t slash = path.rfind('/');
    // "/tmp/a.txt" has its folder "/tmp" checked. "a.txt" has no slash and "/a.txt" has it at 0,
    // so neither has a folder part to test: they lie in the current folder and in the root.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            box(boxTitle, format_text(text_of(kUnknownDirectory), {std::string_view(folder)}), 0, owner);
            return -1;
        }
    }
    struct stat st {};
    // stat follows links, so a link is judged by the file it leads to, and one that leads nowhere
    // counts as not existing.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (mode == 1) {
        if (!exists) return 0;
        // The owner's write bit decides, as the file's attributes would (also for root).
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
            box(boxTitle, format_text(text_of(kCannotOverwrite), {std::string_view(path)}), 0, owner);
            return -1;
        }
        // This is a question and not a failure, so it carries the plain title instead of boxTitle.
        // Any answer but Yes gives -1, which in extract_selected brings the file dialog back for
        // another name.
        return box(title, text_of(kOverwrite), tb::ui::box::kYesNo, owner) == tb::ui::answer::kYes ? 0 : -1;
    }
    if (exists && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR)) return 0;
    box(boxTitle, text_of(kNoFile), 0, owner);
    return -1;
}

// The steps build on one another: cut to the last part, drop control characters, drop leading
// dots, then disarm the suffix and the whole name. "docs/.profile" becomes ".profile" and then
// "profile"; a name of dots alone, or one ending in a slash, becomes empty.
std::string extract_proposal(const std::string &enclosureName) {
    // Either separator counts, whichever comes last: "a/b\c.txt" and "a\b/c.txt" both leave
    // "c.txt".
    const size_t cut = enclosureName.find_last_of("/\\");
    std::string name;
    // The cast to unsigned char matters: where char is signed, the bytes of UTF-8 letters beyond
    // ASCII are negative and would be dropped as if they were control characters.
    for (char c : cut == std::string::npos ? enclosureName : enclosureName.substr(cut + 1))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
    // This must follow the removal of control characters, otherwise one placed before a leading
    // dot would shield the dot. For a name of dots alone the search gives npos and erase empties
    // the string.
    name.erase(0, name.find_first_not_of('.'));
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string suffix = name.substr(dot + 1);
        if (valid_suffix(suffix) && display_kind(suffix) == DisplayKind::Refused) name[dot] = '_';
    }
    // A name the desktop's openers give a type that runs by another of its globs (a whole
    // name, "SConscript.*", "*.ps.gz"): its dots become "_" from the last, then "_" ends it,
    // until no glob gives it such a type; a name no such step disarms is not proposed.
    for (int step = 0; step < 16 && !name.empty() && tb::urlrule::name_runs(name); ++step) {
        // If name_runs kept saying yes, "a.b.c" would go to "a.b_c", "a_b_c", "a_b_c_" and so on,
        // one change for each step.
        const size_t at = name.rfind('.');
        if (at != std::string::npos) name[at] = '_';
        else name += '_';
    }
    // Asked once more because the loop may also have ended by reaching its 16 steps with the name
    // still matching.
    return tb::urlrule::name_runs(name) ? std::string() : name;
}

Enclosures::Enclosures(EnclosureContext context, VQSObject button, VQSObject page, int mode)
    : ctx_(std::move(context)), mode_(mode & 0xF), page_(page), button_(button) {
    // The data option wins: datagroup is read only when data is absent. A groupCount_ of 0
    // therefore means either a button for one data item or a button that names no group, and run()
    // tells the two apart by looking at data again.
    if (!option_node(button_, "data")) {
        groupList_ = option_node(button_, "datagroup");
        groupCount_ = static_cast<int>(node_children(groupList_).size());
    }
}

// Defined here because the header only forward-declares DescribedDialog, and the unique_ptr needs
// the complete type to delete it.
Enclosures::~Enclosures() = default;

std::vector<VQSObject> Enclosures::group_items(VQSObject page, const std::string &group) {
    std::vector<VQSObject> out;
    const ProbeErrors probe;
    VQSObject item = ZFLDereference(page, group.c_str(), kDataItemType, kFirstInGroup);
    // A null item is the normal end of the walk. The cap of 100000 bounds it should the chain lead
    // back into itself.
    while (item && out.size() < 100000) {
        out.push_back(item);
        item = ZFLDereference(item, group.c_str(), kDataItemType, kNextInGroup);
    }
    return out;
}

// Settles what to act on, then picks one of three endings. Reported means a message stopped the
// action before it began, Dialog that the user worked in the dialog, and Direct that the action
// ran at once, even if it then failed or was cancelled.
Enclosures::Outcome Enclosures::run() {
    VQSObject data = option_node(button_, "data");
    if (data) {
        const std::string ref = node_literal(data).value_or("");
        if (!ref.empty()) {
            const ProbeErrors probe;
            target_ = ZFLDereference(data, ref.c_str(), 0, kItemReference);
        }
        // Attaching may go on without a target: the data item need not exist yet, and enclose_file
        // then creates it under the page with the name the data option gives.
        if (!target_ && mode_ != enclosure_mode::kAttach) {
            box_id(msg::kError, kNoDataItem, 0, ctx_.parent);
            return Outcome::Reported;
        }
    } else {
        if (groupCount_ == 0) {
            box_id(kErrorInForm, kNoGroupGiven, 0, ctx_.parent);
            return Outcome::Reported;
        }
    }
    int direct = 0;
    // With two or more groups run_direct is not called at all, so direct_ stays false and the
    // handlers work from the dialog's selection.
    if (groupCount_ >= 2 || run_direct(&direct)) {
        if (!make_dialog()) {
            box(text_of(msg::kError), text_of(kDialogFailed), 0, ctx_.parent);
            return Outcome::Reported;
        }
        const ApiCallScope busy;
        tb::ui::run_modal(*dialog_);
        return Outcome::Dialog;
    }
    return direct == 1 ? Outcome::Reported : Outcome::Direct;
}

// True when the dialog must be shown; *result 1 when a message ended the action.
bool Enclosures::run_direct(int *result) {
    *result = 0;
    if (!target_ && groupCount_ > 0) {
        // Even a single group gets the dialog for attaching, so attach_one_file is reached only
        // from a button that names one data item.
        if (mode_ == enclosure_mode::kAttach) return true;
        const std::vector<VQSObject> children = node_children(groupList_);
        // The group name is kept when the group holds exactly one item, because remove_selected
        // passes it on with that item. With none or several it is cleared again, and in the dialog
        // select_group sets it.
        group_ = node_literal(children[0]).value_or("");
        haveGroup_ = true;
        const std::vector<VQSObject> items = group_items(page_, group_);
        if (items.empty()) {
            haveGroup_ = false;
            group_.clear();
            plain(text_of(msg::kError), text_of(kNoItemsInGroup), ctx_.parent);
            *result = 1;
            return false;
        }
        // target_ keeps the first item even when several lead to the dialog. The handlers do not
        // use it there: with direct_ false they look the item up by the selected name.
        target_ = items[0];
        if (items.size() > 1) {
            haveGroup_ = false;
            group_.clear();
            return true;
        }
    }
    // Must be set before on_action, whose handlers read it to choose between target_ and the
    // selection.
    direct_ = true;
    on_action();
    return false;
}

bool Enclosures::make_dialog() {
    dialog_ = bundle_dialog(kDialog, ctx_.parent);
    if (!dialog_) return false;
    const uint32_t caption = mode_ & enclosure_mode::kDisplay  ? kDisplay
                             : mode_ & enclosure_mode::kRemove  ? kRemove
                             : mode_ & enclosure_mode::kExtract ? kExtract
                                                                : kAttach;
    if (auto *b = qobject_cast<QAbstractButton *>(dialog_->control(kActionButton))) {
        b->setText(QString::fromStdString(text_of(caption)));
        // The dialog is the context object of the connections, so they end with it; since this
        // object owns the dialog, the captured pointer stays valid while they can fire.
        QObject::connect(b, &QAbstractButton::clicked, dialog_.get(), [this] { on_action(); });
    }
    groups_ = qobject_cast<QListWidget *>(dialog_->control(kGroupList));
    files_ = qobject_cast<QListWidget *>(dialog_->control(kFileList));
    // Both lists are required, while a missing button or label is tolerated.
    if (!groups_ || !files_) return false;
    for (VQSObject g : node_children(groupList_))
        groups_->addItem(QString::fromStdString(node_literal(g).value_or("")));
    QObject::connect(groups_, &QListWidget::currentRowChanged, dialog_.get(), [this](int row) { select_group(row); });
    // In attach mode the list shows files that are already enclosed, so a double click there
    // chooses nothing to attach and is ignored.
    QObject::connect(files_, &QListWidget::itemDoubleClicked, dialog_.get(), [this](QListWidgetItem *) {
        if (!(mode_ & enclosure_mode::kAttach)) on_action();
    });
    if (groups_->count() > 0) groups_->setCurrentRow(0);
    // Called outright because an empty list emits no row change, and the label and file list must
    // still be reset. When the signal did fire, this second pass gives the same result, as
    // select_group clears the list before filling it.
    select_group(groups_->currentRow());
    return true;
}

void Enclosures::select_group(int row) {
    // Reset ahead of the early returns, so that no earlier group stays in force when no valid row
    // is chosen.
    haveGroup_ = false;
    group_.clear();
    if (!files_ || !groups_) return;
    files_->clear();
    auto *text = qobject_cast<QLabel *>(dialog_->control(kGroupText));
    if (row < 0 || row >= groups_->count()) {
        if (text) text->clear();
        return;
    }
    group_ = groups_->item(row)->text().toStdString();
    haveGroup_ = true;
    if (text) text->setText(QString::fromStdString(group_));
    for (VQSObject item : group_items(page_, group_)) {
        const std::string name = file_name_of(item);
        if (!name.empty()) files_->addItem(QString::fromStdString(name));
    }
}

bool Enclosures::select_entry(const std::string &name) {
    if (!files_) return false;
    for (int i = 0; i < files_->count(); ++i)
        if (files_->item(i)->text().toStdString() == name) {
            files_->setCurrentRow(i);
            return true;
        }
    return false;
}

std::vector<std::string> Enclosures::entries() const {
    std::vector<std::string> out;
    if (files_)
        for (int i = 0; i < files_->count(); ++i) out.push_back(files_->item(i)->text().toStdString());
    return out;
}

std::string Enclosures::selected_entry() const {
    // clearSelection leaves Qt's current item in place, hence the isSelected test: without it the
    // action button would work on the previous entry again after clear_selection.
    if (!files_ || !files_->currentItem() || !files_->currentItem()->isSelected()) return std::string();
    return files_->currentItem()->text().toStdString();
}

// The entry of exactly this name goes (a name that only begins the same stays).
void Enclosures::remove_entry(const std::string &name) {
    if (!files_) return;
    for (int i = 0; i < files_->count(); ++i)
        if (files_->item(i)->text().toStdString() == name) {
            // takeItem hands ownership to the caller, so the item must be deleted here. Leaving at
            // once keeps the loop from running on over shifted rows, and of two equal names only
            // the first goes.
            delete files_->takeItem(i);
            return;
        }
}

void Enclosures::clear_selection() {
    if (files_ && files_->count() > 0) files_->clearSelection();
}

void Enclosures::on_action() {
    if (mode_ & enclosure_mode::kAttach) {
        if (direct_) attach_one_file();
        else attach_files();
    } else if (mode_ & enclosure_mode::kExtract) {
        extract_selected();
    } else if (mode_ & enclosure_mode::kRemove) {
        remove_selected();
    } else if (mode_ & enclosure_mode::kDisplay) {
        display_selected();
        // Showing a file ends the dialog whatever came of it, while attaching, extracting and
        // removing leave it open for the next file.
        if (dialog_ && !direct_) dialog_->endDialog(1);
    }
}

void Enclosures::attach_files() {
    QWidget *owner = dialog_ ? dialog_.get() : ctx_.parent;
    for (;;) {
        const std::optional<std::vector<std::string>> paths =
            tb::ui::files_dialog(owner, {false, text_of(kAttachTitle), cwd(), all_files_filter()});
        if (!paths) return;
        // All or none: one unreadable file attaches nothing.
        bool all = true;
        // The loop does not stop at the first bad file, so the user gets a box for each one before
        // the file dialog comes back.
        for (const std::string &p : *paths)
            if (file_name_status(p, 0, owner, text_of(kAttachFile)) != 0) all = false;
        if (!all) continue;
        for (const std::string &p : *paths) enclose_file(p);
        // ZEIsError gives 0 when an error is registered, as enclose_file does on failure. One box
        // thus covers the whole batch, and a No to the "already attached" question, which
        // registers nothing, is not told as a failure.
        if (ZEIsError() == 0) box_id(msg::kError, kAttachFailed, 0, owner);
        return;
    }
}

void Enclosures::attach_one_file() {
    QWidget *owner = dialog_ ? dialog_.get() : ctx_.parent;
    for (;;) {
        const std::optional<std::string> path =
            tb::ui::file_dialog(owner, {false, text_of(kAttachOneTitle), cwd(), all_files_filter()});
        if (!path || path->empty()) return;
        if (file_name_status(*path, 0, owner, text_of(kAttachFile)) != 0) continue;
        enclose_file(*path);
        if (ZEIsError() == 0) box_id(msg::kError, kAttachFailed, 0, owner);
        return;
    }
}

// Chooses the parent for the new enclosure. An existing data item is its own parent; a file
// already in the group is replaced through its old item once the user agrees; otherwise the page
// is the parent, with the name from the data option if the button has one.
bool Enclosures::enclose_file(const std::string &path) {
    VQSObject parent = nullptr;
    std::string itemName;
    if (!target_ && groupCount_ == 0) {
        itemName = node_literal(option_node(button_, "data")).value_or("");
    } else if (!target_ && haveGroup_) {
        VQSObject existing = nullptr;
        {
            const ProbeErrors probe;
            // Finding nothing is the usual case here, so the lookup runs under ProbeErrors.
            existing = ZFLFindByEnclosure(page_, group_.c_str(), path.c_str());
        }
        if (existing) {
            const std::string text = path + "\n\n" + text_of(kAlreadyAttached);
            const int answer = box(text_of(kWarning), text, tb::ui::box::kTaskModal | tb::ui::box::kYesNo,
                                   dialog_ ? dialog_.get() : ctx_.parent);
            if (answer != tb::ui::answer::kYes) return false;
            // The old entry goes first because the enclosed file is added to the list again below;
            // otherwise the same name would stand there twice.
            remove_entry(file_name_of(existing));
            parent = existing;
        }
    } else if (target_ && groupCount_ == 0) {
        parent = target_;
    }
    if (!parent) parent = page_;
    const char *mime = ZUMIMEFindMIMEType(path.c_str(), nullptr, 0);
    VQSObject item = ZFLEncloseFile(parent, path.c_str(), mime, haveGroup_ ? group_.c_str() : nullptr,
                                    itemName.empty() ? nullptr : itemName.c_str());
    if (!item) {
        // Registered but not shown: the attach loops check for it and put up the box.
        ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 32, 0, msg::kError, kAttachFailed,
                             path.c_str());
        return false;
    }
    // Listed under the filename the item itself carries, not the path picked, because later
    // lookups go by that name and select_group lists the same one.
    if (files_) files_->addItem(QString::fromStdString(file_name_of(item)));
    if (ctx_.markModified) ctx_.markModified();
    return true;
}

void Enclosures::extract_selected() {
    QWidget *owner = dialog_ ? dialog_.get() : ctx_.parent;
    // The error-form mode is off for the whole action, so every way out has to restore it: the
    // early return for an empty selection as well as the end.
    const bool mode = errors_as_error_form();
    set_errors_as_error_form(false);
    std::string name;
    VQSObject item = nullptr;
    if (direct_) {
        item = target_;
        name = file_name_of(item);
    } else {
        name = selected_entry();
        if (name.empty()) {
            box_id(msg::kError, kSelectExtract, 0, owner);
            set_errors_as_error_form(mode);
            return;
        }
    }
    // The form names the enclosure: only a plain file name in the current folder is
    // proposed, never a folder of the form's choosing.
    const std::string folder = cwd();
    const std::string proposal = extract_proposal(name);
    // With an empty proposal the start is the folder and a slash, so the dialog opens there
    // without a name.
    const std::string start = folder.empty() ? proposal : folder + "/" + proposal;
    for (;;) {
        const std::optional<std::string> path =
            tb::ui::file_dialog(owner, {true, text_of(kExtractTitle), start, all_files_filter()});
        if (!path || path->empty()) break;
        if (file_name_status(*path, 1, owner, text_of(kExtractFile)) != 0) continue;
        // In the dialog case the item is looked up only after a path has been accepted; in the
        // direct case it is already known.
        if (!item) {
            const ProbeErrors probe;
            item = ZFLFindByEnclosure(page_, group_.c_str(), name.c_str());
        }
        if (!item || ZFLExtractFile(item, path->c_str()) != 0) box_id(msg::kError, kExtractFailed, 0, owner);
        break;
    }
    set_errors_as_error_form(mode);
    clear_selection();
}

void Enclosures::remove_selected() {
    // The boxes below run an event loop in which a second click could start another removal. The
    // flag is static, so it holds across all Enclosures objects, and each return after it is set
    // must clear it.
    static bool busy = false;
    if (busy) return;
    busy = true;
    QWidget *owner = dialog_ ? dialog_.get() : ctx_.parent;
    std::string name;
    VQSObject item = nullptr;
    if (direct_) {
        item = target_;
        // Read before the removal, since remove_entry needs the name once the enclosure is gone.
        name = file_name_of(item);
    } else {
        name = selected_entry();
        if (name.empty()) {
            // An empty list says there are no items; a filled one asks the user to select.
            plain(text_of(msg::kError), text_of(files_ && files_->count() > 0 ? kSelectRemove : kNoItemsInGroup), owner);
            busy = false;
            return;
        }
    }
    if (box_id(kRemoveTitle, kSure, tb::ui::box::kTaskModal | tb::ui::box::kYesNo, owner) == tb::ui::answer::kYes) {
        if (!item && groupCount_ > 0) {
            const ProbeErrors probe;
            item = ZFLFindByEnclosure(page_, group_.c_str(), name.c_str());
        }
        if (item && ZFLRemoveEnclosure(item, haveGroup_ ? group_.c_str() : nullptr) == 0) {
            remove_entry(name);
            if (ctx_.markModified) ctx_.markModified();
        } else {
            box_id(msg::kError, kRemoveFailed, 0, owner);
        }
    }
    clear_selection();
    busy = false;
}

void Enclosures::display_selected() {
    QWidget *owner = dialog_ ? dialog_.get() : ctx_.parent;
    const std::string title = text_of(kCantDisplay);
    VQSObject item = nullptr;
    if (direct_) {
        item = target_;
    } else {
        const std::string name = selected_entry();
        if (name.empty()) {
            plain(title, text_of(kSelectDisplay), owner);
            return;
        }
        if (groupCount_ > 0) {
            const ProbeErrors probe;
            item = ZFLFindByEnclosure(page_, group_.c_str(), name.c_str());
        }
    }
    auto fail = [&](uint32_t id) {
        box(title, text_of(id), 0, owner);
        clear_selection();
    };
    // Covers a name the group lookup did not find as well as a button without groups.
    if (!item) return fail(kDisplayFailed);
    const std::string fileName = file_name_of(item);
    const size_t dot = fileName.rfind('.');
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", and a name without a dot
    // gives an empty suffix, which display_kind still has to judge.
    const std::string suffix = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    uint8_t *data = nullptr;
    int32_t size = 0;
    {
        const ProbeErrors probe;
        // A failed call resets data to null, so the single test below handles failure and empty
        // content alike and proves size positive before the cast.
        if (ZFLGetBinMemLiteralByRef(item, "mimedata", 0, &data, &size) != 0) data = nullptr;
    }
    if (!data || size <= 0) return fail(kDisplayFailed);
    const std::string bytes(reinterpret_cast<const char *>(data), static_cast<size_t>(size));
    // The form does not choose what runs: only what shows is opened, and never a program.
    const DisplayKind kind = display_kind(suffix);
    // Refusal comes before the question, so the user is never asked about a file that would not be
    // opened anyway.
    if (kind == DisplayKind::Refused) return fail(kDisplayFailed);
    if (kind == DisplayKind::Ask) {
        const std::string question = fileName + "\n\n" + text_of(kDisplay) + "?";
        if (box(title, question, tb::ui::box::kYesNo | tb::ui::box::kIconQuestion, owner) != tb::ui::answer::kYes)
            return;
    }
    // The queue writes the copy and asks the URL agent to show it; it reports its own
    // failures.
    if (!ctx_.display) return fail(kDisplayFailed);
    // Just the suffix and the bytes are handed over, not the file name the form gave.
    if (!ctx_.display(suffix, bytes)) clear_selection();
}

} // namespace tb::viewer
