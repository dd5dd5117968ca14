// The viewer's main window: a QMainWindow with the tool bar (drawn from the tool bar
// model), the page view, a status bar, the three hidden rich-text
// documents, kiosk mode, the event channel's wake-up and the close that asks first.
#pragma once

#include <optional>

#include <QMainWindow>
#include <QSize>

#include <array>
#include <functional>
#include <memory>

#include "frame/frame_model.h"
#include "layout/layout_tester.h"
#include "tamberly/vqs_object.h"

class QAction;
class QComboBox;
class QSocketNotifier;
class QTextDocument;
class QToolBar;

namespace tb::viewer {

class FormDocument;
class FormReading;
class ItemTasks;
class PageViewWidget;
struct ViewerSystem;

class MainWindow : public QMainWindow {
  public:
    MainWindow(ViewerSystem &sys, FormDocument &doc, bool embedded);
    ~MainWindow() override;

    // After a form was opened or closed: title, tool bar, page area, size.
    void document_changed();
    // While the form of `path` is being read for the document: the window is titled by its
    // file's name (a temporary document's by the bundle's) and its status says it is read;
    // signatures_being_checked() says then that the form's signatures are being checked.
    // A close of the window during the read, with nothing held for after it, ends the read
    // through `endRead` (its form never reaches the document) and the window.
    void reading_form(const std::string &path, int docFlags, std::function<void()> endRead = {});
    // Opens the form of `path` into the document, as every opening of a form in this window
    // does (the command line's and Open's): the file is read off the UI thread (FormReading)
    // while the window, titled by the file, keeps answering; a close during the read ends it.
    // Once the document took the form (or the read failed), `opened` is told the result (0,
    // else the bundle message), then the window follows the document and reports a failure.
    void open_form(const std::string &path, int docFlags, std::function<void(int32_t)> opened = {});
    // True while a read started by open_form is still reading the file (also once the read
    // was ended: a read cannot stop halfway).
    bool form_being_read() const;
    void signatures_being_checked();
    // Watches the channel's wake-up descriptor (after the identifier is set).
    void watch_channel(int descriptor);
    // The records received so far (for the channel's test and the log).
    int records_received() const { return records_; }
    // The run ends: the channel stops taking records (the viewer's name is given up, so a
    // sender from now on learns that nobody listens) once the records it took are handled.
    void end_channel();
    // Save and Save As: through the form's save task, which checks formats first. True
    // when the form was saved.
    bool save();
    bool save_as();
    // The Open command: the first form opens here, a second one in a viewer of its own.
    bool open();
    void show_about();
    // Prints the form: for the item that asked (or, with null, the tool bar or menu).
    void print(VQSObject item, bool userStarted);
    void mail();

  protected:
    void closeEvent(QCloseEvent *event) override;
    // While the question about unsaved changes is up, a further close of the window (the
    // window manager's, a close asked in code, the close command) is refused: only the
    // person's answer decides. Qt lets a window manager's close through to a window whose
    // own close is under way even under a modal question, and takes it as done without
    // asking the widget again, so the refusal is made where the close comes to the window.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // A command of the tool bar, by its id (a click or its key).
    void run_command(int command);
    bool page_holds_typed_text() const;
    bool save_through_task(bool saveAs);
    void build_tool_bar();
    void build_tasks();
    void apply_tool_state();
    // An error form's window is described by the shown page's message.
    void describe_error_form();
    // Handles what the channel took; `ending`: the run ends, and the call that finds no
    // record gives the name up.
    void take_channel_records(bool ending = false);
    void size_to_page(int width, int height);
    // The preferences mail needs are there (see mail()); the preferences form opens.
    bool mail_preferences_filled() const;
    void open_preferences();

    ViewerSystem &sys_;
    FormDocument &doc_;
    bool embedded_;
    bool kiosk_ = false;
    ToolBarModel model_;
    QToolBar *toolBar_ = nullptr;
    QComboBox *zoom_ = nullptr;
    std::array<QAction *, kToolRecords> actions_{};
    PageViewWidget *page_ = nullptr;
    // What buttons, cells and actions do, over this window and its document.
    std::unique_ptr<ItemTasks> tasks_;
    // The whole form's layout test waits for the form's first page.
    bool layoutPending_ = true;
    bool reading_ = false; // the document's form is being read (reading_form)
    // From the start of a form's opening (its read, its set-up, its first page's making and
    // layout) until its page is shown: a close meanwhile ends the opening and the window,
    // which the page then shown never brings back.
    bool opening_ = false;
    bool closedWhileOpening_ = false;
    // A close waiting for the document's wait took the window from the screen: it stays off
    // until that close has been carried out (or asks, and shows it).
    bool hiddenForClose_ = false;
    std::function<void()> endRead_; // ends that read
    std::unique_ptr<FormReading> formReading_; // the read of open_form
    LayoutTestOptions layout_options() const;
    QSocketNotifier *channel_ = nullptr;
    QMetaObject::Connection focusWatch_; // the tool bar and message tool follow the focus
    bool toolStateAsked_ = false;        // the tool bar follows the form once the pass is over
    QSize page_sized_;  // the page's size at zoom 100 that the frame was fitted to
    std::optional<QPoint> centred_at_; // where the frame was last centred, while nobody moved it
    // Printing, measuring and converting rich text: three hidden documents.
    int records_ = 0;
};

} // namespace tb::viewer
