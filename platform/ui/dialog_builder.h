// Dialogs and menus built from their descriptions (description.h). Every control becomes
// the Qt widget of its kind, found again by its control id; buttons tell the dialog their
// id as a command; OK (1) and Cancel (2) end the dialog with their id, closing it ends it
// with 2. Pictures come from the caller's picture source (a bitmap resource, or a system
// icon by its number).
#pragma once

#include <QDialog>
#include <QMenu>
#include <QPixmap>

#include <functional>
#include <map>
#include <memory>

#include "platform/ui/description.h"

namespace tb::ui {

// A picture of a description by kind and id; a null pixmap leaves the picture empty.
using PictureSource = std::function<QPixmap(PictureKind kind, int id)>;

// The system icon numbers that descriptions name (the classic ids: 32513 error, 32514
// question, 32515 warning, 32516 information) as Qt's standard icons; others null.
QPixmap standard_icon(int id, int size = 32);

class DescribedDialog : public QDialog {
  public:
    DescribedDialog(const DialogDescription &description, QWidget *parent, const PictureSource &pictures);
    ~DescribedDialog() override;

    int dialogId() const { return id_; }
    // The control of an id (labels of id -1 are not found), or null.
    QWidget *control(int id) const;
    std::vector<int> controlIds() const;
    // Presses a button control as a user would (false: no such enabled button).
    bool press(int id);

    // Ends the dialog with `code`, as the programs' end codes go (1 OK, 2 Cancel, ...).
    void endDialog(int code) { done(code); }

  protected:
    // A button was pressed. The default ends the dialog for 1 and 2.
    virtual void onCommand(int id);
    void reject() override { done(2); }

  private:
    int id_;
    std::map<int, QWidget *> controls_;
};

// A built dialog, or null when the description is refused (*why says why).
std::unique_ptr<DescribedDialog> build_dialog(std::string_view descriptionText, int expectedId, QWidget *parent,
                                              const PictureSource &pictures, std::string *why = nullptr);

// A menu's popups, one QMenu each, their actions carrying the item ids as data.
std::vector<std::unique_ptr<QMenu>> build_menus(const MenuDescription &menu, QWidget *parent);

// Runs a modal dialog. Under a script or headless the dialog is not run: the scripted
// control is pressed (or the scripted code ends it), else its default button is pressed,
// else it ends with 2; what the dialog showed is recorded.
int run_modal(QDialog &dialog);

struct DialogAction {
    bool press = true; // press the control `value`; false: end with the code `value`
    int value = 0;
};
struct DialogRecord {
    std::string title;
    std::vector<std::string> texts; // the dialog's visible texts in child order
    int result = 0;
};
void script_dialogs(std::vector<DialogAction> actions);
// True when run_modal does not run dialogs (a script is active, or the platform is headless).
bool dialogs_scripted();
void end_dialog_script();
std::vector<DialogRecord> take_dialog_records();

} // namespace tb::ui
