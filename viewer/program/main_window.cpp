// The viewer's main window.
#include "main_window.h"

#include "function_host.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QWindow>

#include "about_box.h"
#include "app/relaunch.h"
#include "embedded_session.h"
#include "form_document.h"
#include "form_reading.h"
#include "page/document_wait.h"
#include "page/message_tool.h"
#include "page/page_view.h"
#include "items/list_items.h"
#include "items/node_access.h"
#include "print_host.h"
#include "print/print_settings.h"
#include "viewerkit/bundle_dialogs.h"
#include "viewerkit/messages.h"
#include "binding/ceremony.h"
#include "binding/signing_views.h"
#include "binding/spell_checker.h"
#include "layout/layout_tester.h"
#include "page/format_checks.h"
#include "tasks/changes_question.h"
#include "tasks/enclosures.h"
#include "tasks/item_tasks.h"
#include "prefs/viewer_prefs.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_ext_events.h"
#include "viewer_system.h"
#include "platform/ascii.h"
#include "platform/ui/desktop.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"

namespace tb::viewer {
namespace {

constexpr uint32_t kMsgSaveForm = 8049;       // "SAVE FORM"
constexpr uint32_t kMsgOpenForm = 7112;       // "OPEN FORM"
constexpr const char *kFormFilters = "XFDL (*.xfdl *.xfd *.frm);;All Files (*)";
constexpr uint32_t kMsgSaveChanges = 8061;    // "Do you want to save changes?"
constexpr uint32_t kMsgReadingForm = 8253;    // "Reading Form"
constexpr uint32_t kMsgSignaturesBeingChecked = 971; // "The signer is being checked..."
// Mail: the preferences the URL agent sends by ("mailHost", "returnEmailAddress", "useMAPI")
// and its request to fill them; the tool tip "Email Form" titles the question.
constexpr uint32_t kPrefMailHost = 7250, kPrefReturnAddress = 7251, kPrefUseMapi = 8111;
constexpr uint32_t kMsgFillMailPreferences = 23203, kMsgTitleEmail = 7011;
// The items of an error form's pages that the error system fills: the message, and the
// history of the errors (on the page Details opens).
constexpr const char *kErrorMessageValue = "ERROR_LABEL.value";
constexpr const char *kErrorLabelWidth = "ERROR_LABEL.size[0]";
constexpr const char *kErrorHistoryItem = "ERROR_HISTORY_FIELD";
constexpr int kPageWidth = 600;               // the page view's size until it measures a page
constexpr int kPageHeight = 400;

QString q(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The pictures of the tool bar's commands that the viewer bundle carries (bitmaps 17 to
// 33); a command without one (Save As, About) shows its name.
uint32_t tool_picture(int command) {
    switch (command) {
    case 57601: return 17; // open
    case 57603: return 18; // save
    case 57607: return 19; // print
    case 136: return 20;   // mail
    case 137: return 21;   // preferences
    case 140: return 22;   // check spelling
    case 141: return 23;   // check all spelling
    case 142: return 25;   // help mode
    case 138: return 29;   // font
    case 139: return 30;   // paragraph
    case 143: return 31;   // viewer help
    case 145: return 32;   // zoom in
    case 144: return 33;   // zoom out
    default: return 0;
    }
}

} // namespace

MainWindow::MainWindow(ViewerSystem &sys, FormDocument &doc, bool embedded)
    : sys_(sys), doc_(doc), embedded_(embedded) {
    ActualOnDebugStringf("CViewerFrame::OnCreate");
    setObjectName("TamberlyViewer");
    kiosk_ = !embedded && sys_.prefs && sys_.prefs->get_bool(kPrefKioskMode);
    if (kiosk_) setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    build_tool_bar();
    PageContext ctx;
    ctx.form = [this] { return doc_.form(); };
    ctx.zoom = [this] { return zoom_ ? zoom_->currentData().toInt() : 100; };
    // The check box style is asked as "are check marks drawn as an X".
    ctx.preference = [this](uint32_t id) {
        if (!sys_.prefs) return false;
        return id == kPrefCheckBoxStyle ? sys_.prefs->is_check_box_style_x() : sys_.prefs->get_bool(id);
    };
    ctx.sizeToPage = [this](int32_t w, int32_t h) { size_to_page(w, h); };
    ctx.pageShown = [this] {
        // A window closed while its form was being opened stays closed.
        opening_ = false;
        if (!embedded_ && !isVisible() && !closedWhileOpening_ && !hiddenForClose_) show();
        apply_tool_state(); // the page decides whether help mode is offered
        describe_error_form();
    };
    ctx.helpMode = [this] { return doc_.help_mode() ? 1 : 0; };
    // A change of the form gave an item a help text or took it (or changed the form's
    // settings): the bar follows once the change pass is over, once however many came.
    ctx.toolBarChanged = [this] {
        if (toolStateAsked_) return;
        toolStateAsked_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                toolStateAsked_ = false;
                apply_tool_state();
            },
            Qt::QueuedConnection);
    };
    ctx.statusText = [this](const QString &t) { statusBar()->showMessage(t); };
    ctx.title = [this](const QString &t) { setWindowTitle(t); };
    // An error form's page that shows the history opens on it: Details takes a screen
    // reader's user to what it opened.
    ctx.firstFocus = [this](VQSObject page) -> VQSObject {
        return (doc_.flags() & kDocErrorForm) && page ? item_by_reference(page, kErrorHistoryItem) : nullptr;
    };
    ctx.computeSuppression = &doc_.compute_suppression();
    // What the user types or chooses makes the form modified: the close asks about it.
    ctx.markModified = [this] { doc_.set_modified(true); };
    // While a modal call or a print runs, or the document waits (a ceremony, a check of its
    // signatures), the page timer, its change pass and timed actions wait.
    ctx.apiCallInProgress = [] { return api_call_in_progress() || document_waiting(); };
    // No task acts on the form while it waits: the person's presses are held until the
    // wait is over, so only a task that came another way is refused here.
    ctx.runTask = [this](VQSObject node, int32_t type) {
        if (document_waiting()) {
            tb::ui::beep();
            return 0;
        }
        return tasks_ ? tasks_->run(node, type) : 0;
    };
    // The layout security test: the whole form when a form's first page is shown, the
    // shown page afterwards (after each relayout).
    ctx.layoutTest = [this] {
        VQSObject form = doc_.form();
        if (!form) return true;
        if (layoutPending_) {
            layoutPending_ = false;
            return verify_signature_layout(form, nullptr, layout_options());
        }
        return verify_signature_layout(form, page_ ? page_->page_node() : nullptr, layout_options());
    };
    page_ = new PageViewWidget(this, std::move(ctx));
    if (sys_.functions) sys_.functions->attach(&doc_, page_, this, embedded_);
    build_tasks();
    doc_.before_release = [this] { page_->release_form(); };
    doc_.values_taken = [this] { page_->values_taken(); };
    // Help mode changes from the tool bar and from the form's own functions alike. A
    // compute changes it while the form is being evaluated: the bar and the page read the
    // form once that is over.
    doc_.help_mode_changed = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                apply_tool_state();
                page_->help_mode_changed();
            },
            Qt::QueuedConnection);
    };
    setCentralWidget(page_);
    // The commands that follow the focused item are brought up to date whenever the
    // keyboard focus moves (after the page view has taken its new focus item).
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && (now == this || isAncestorOf(now))) apply_tool_state();
        // The message tool speaks of the page's focused item: once the keyboard focus is
        // neither on the page nor on the tool itself (the tool bar, a dialog, another
        // program), it goes. A platform that made the tool the active window on showing
        // it took the focus nowhere: the tool hands the activation back.
        MessageTool *tool = page_ ? page_->message_tool() : nullptr;
        const bool onTool = now == tool || (!now && QApplication::activeWindow() == tool);
        if (tool && tool->isVisible() && !onTool && !(now && (page_->isAncestorOf(now) || now == page_)))
            tool->hide();
    });
    statusBar()->setObjectName("StatusBar");
    // What the person does to this window while the document waits is held for after.
    hold_input_during_waits(this);
    // Closes of the window are seen before Qt acts on them (eventFilter).
    qApp->installEventFilter(this);
    // The close command (Alt+F4) closes the window as the window manager's close does; in
    // kiosk mode it does nothing.
    auto *closeCommand = new QAction(this);
    closeCommand->setObjectName("CloseCommand");
    closeCommand->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    addAction(closeCommand);
    connect(closeCommand, &QAction::triggered, this, [this] {
        if (!kiosk_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    document_changed();
}

void MainWindow::build_tasks() {
    TaskContext t;
    t.form = [this] { return doc_.form(); };
    t.pageView = [this] { return page_; };
    t.mainWindow = [this]() -> QWidget * { return this; };
    t.startedOnFile = [this] { return !embedded_; };
    t.offline = [this] { return sys_.prefs && sys_.prefs->is_offline(); };
    t.modified = [this] { return doc_.is_modified(); };
    t.setModified = [this](bool on) { doc_.set_modified(on); };
    t.modifiable = [this] { return doc_.settings().modifiable; };
    t.prefsForm = [this] { return doc_.is_prefs_run(); };
    t.settings = [this] { return &doc_.settings(); };
    t.defaultFileName = [this] { return doc_.default_name(); };
    t.permanentFileName = [this] { return doc_.save_path(); };
    // The window keeps the shown page's title; only a title that came from the file's name
    // follows the new name.
    t.savedAs = [this](const std::string &path) {
        doc_.saved_to(path);
        const std::string page = page_->page_label();
        setWindowTitle(q(page.empty() ? doc_.title() : page));
    };
    t.savePrompt = [this](const std::string &name) {
        // The document's own name is proposed in the folder the form came from.
        const std::string start = !name.empty() && name == doc_.default_name() ? doc_.save_proposal() : name;
        return tb::ui::file_dialog(this, {true, bundle_text(kMsgSaveForm), start, kFormFilters});
    };
    // A preferences run's save writes the configuration; a failure shows the error stack.
    t.applyPrefsForm = [this] {
        if (doc_.apply_preferences()) return true;
        report_message(bundle_text(kMsgErrorTitle), take_error_stack());
        return false;
    };
    t.formatCheck = [this](FormatPolicy policy, VQSObject node) {
        return check_format_errors(*page_, static_cast<int32_t>(policy), node);
    };
    t.createRequests = [this](VQSObject item, int32_t type, bool changed) {
        RequestList *queue = doc_.request_list();
        return queue ? queue->create_requests(item, type, changed) : -1;
    };
    t.signingCeremony = [this](VQSObject item) {
        CeremonyHost host;
        host.window = page_;
        host.modifiable = [this] { return doc_.settings().modifiable; };
        host.markModified = [this] { doc_.set_modified(true); };
        host.identityFilter = [this] {
            std::optional<std::string> filter;
            if (sys_.prefs) filter = sys_.prefs->get_string(kPrefCertIdentityFilter);
            return filter.value_or(std::string());
        };
        return run_signing_ceremony(host, item);
    };
    t.layoutBeforeSign = [this](VQSObject item) { return record_signature_layout(item, layout_options()); };
    t.layoutAfterSign = [this](VQSObject item) {
        if (!layout_signature_completed(item)) return true; // nothing was signed
        return verify_signature_layout(doc_.form(), nullptr, layout_options());
    };
    t.enclosures = [this](VQSObject item, int mode) {
        EnclosureContext e;
        e.parent = this;
        e.markModified = [this] { doc_.set_modified(true); };
        // An enclosure is shown by the URL agent, as the form's display request.
        e.display = [this](const std::string &suffix, const std::string &bytes) {
            RequestList *queue = doc_.request_list();
            return queue && queue->display_data(suffix, bytes.data(), bytes.size());
        };
        Enclosures(std::move(e), item, page_->page_node(), mode).run();
        return true;
    };
    // A button or cell is pressed by the user; an action runs on its own, so its print
    // shows the dialog whatever the form says.
    t.print = [this](VQSObject item) { print(item, PrintStartedByUser(item)); };
    // A page flip brings back the preferred zoom (the zoom box's step of that percentage).
    t.zoomPreference = [this] { return sys_.prefs ? sys_.prefs->get_int(kPrefZoomFactor) : 100; };
    t.applyZoom = [this](int32_t percent) {
        const int index = zoom_ ? zoom_->findData(percent) : -1;
        if (index >= 0 && index != zoom_->currentIndex()) zoom_->setCurrentIndex(index);
    };
    // A cancel closes the window once its task is over (the question was asked already).
    t.closeRequest = [this](int32_t) { QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection); };
    tasks_ = std::make_unique<ItemTasks>(std::move(t));
}

MainWindow::~MainWindow() {
    // The focus moves while the window's children go: nothing of this window may answer.
    disconnect(focusWatch_);
    if (sys_.functions) sys_.functions->attach(nullptr, nullptr, nullptr, false);
    doc_.before_release = nullptr;
    doc_.values_taken = nullptr;
    doc_.help_mode_changed = nullptr;
    // The document's print engine outlives the window: it keeps none of the window's hooks.
    if (auto *engine = dynamic_cast<ProgramPrintEngine *>(&doc_.print_engine())) {
        engine->owner = nullptr;
        engine->currentPage = nullptr;
        engine->printingChanged = nullptr;
    }
    page_->release_form();
}

void MainWindow::build_tool_bar() {
    toolBar_ = addToolBar("Tools");
    toolBar_->setObjectName("Toolbelt");
    toolBar_->setMovable(false);
    // A command shows its picture, or its name when the bundles carry no picture for it.
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int i = 0; i < kToolRecords; ++i) {
        const ToolRecord &r = kToolTable[static_cast<size_t>(i)];
        if (i == kZoomPlaceholder) {
            zoom_ = new QComboBox(toolBar_);
            zoom_->setObjectName("ZoomBox");
            for (int step : kZoomSteps) zoom_->addItem(QString::number(step) + "%", step);
            zoom_->setCurrentIndex(4);
            zoom_->setMinimumWidth(ToolBarModel::placeholder_width(logicalDpiX() / 96.0));
            zoom_->setToolTip(q(bundle_text(tool_tip_id(146))));
            connect(zoom_, &QComboBox::currentIndexChanged, this, [this](int) {
                apply_tool_state();
                if (page_ && page_->page_node()) {
                    page_->set_zoom(true, false);
                    size_to_page(page_sized_.width(), page_sized_.height());
                }
            });
            actions_[static_cast<size_t>(i)] = toolBar_->addWidget(zoom_);
            continue;
        }
        if (r.style == ToolStyle::Separator) {
            actions_[static_cast<size_t>(i)] = toolBar_->addSeparator();
            continue;
        }
        const std::string tip = bundle_text(tool_tip_id(r.command));
        QAction *a = toolBar_->addAction(q(tip.empty() ? std::to_string(r.command) : tip));
        a->setToolTip(q(tip));
        a->setStatusTip(q(tip));
        a->setCheckable(r.style == ToolStyle::Check);
        a->setData(r.command);
        if (const uint32_t picture = tool_picture(r.command)) {
            const QPixmap pixmap = bundle_bitmap(picture);
            if (!pixmap.isNull()) a->setIcon(QIcon(pixmap));
        }
        actions_[static_cast<size_t>(i)] = a;
        connect(a, &QAction::triggered, this, [this, command = r.command] { run_command(command); });
        switch (r.command) {
        case 57601: a->setShortcut(QKeySequence::Open); break;
        case 57603: a->setShortcut(QKeySequence::Save); break;
        case 57607: a->setShortcut(QKeySequence::Print); break;
        case 136: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M)); break;
        case 57664: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Slash)); break;
        case 137: a->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F12)); break;
        case 144: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus)); break;
        case 145: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal)); break;
        case 138: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F)); break;
        case 139: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G)); break;
        case 142: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H)); break;
        default: break;
        }
        // Viewer help stays disabled: there is no viewer help file.
    }
}

// A command of the tool bar (a click or its key). While the document waits, or what was held
// during its wait is still being delivered, the command waits its turn: it runs once the
// wait is over, after what the person did before it.
void MainWindow::run_command(int command) {
    if (document_busy()) {
        QPointer<MainWindow> self(this);
        after_document_wait([self, command] {
            if (self) self->run_command(command);
        });
        return;
    }
    // Whatever a command does, a key or a click on the bar started it while a field may hold
    // typed text: the text goes into the form first.
    page_->commit_typed_input();
    switch (command) {
    case 57601: open(); break;
    case 57603: save(); break;
    case 57604: save_as(); break;
    case 57607: print(nullptr, true); break;
    case 136: mail(); break;
    case 57664: show_about(); break;
    case 137: open_preferences(); break;
    case 144: zoom_->setCurrentIndex(std::max(0, zoom_->currentIndex() - 1)); break;
    case 145: zoom_->setCurrentIndex(std::min(zoom_->count() - 1, zoom_->currentIndex() + 1)); break;
    // The dialogs of the focused rich text field; the action is enabled only while one has
    // the focus (apply_tool_state).
    case 138: show_font_dialog(*page_); break;
    case 139: show_paragraph_dialog(*page_); break;
    case 140: spell_check_item(*page_, page_->focus_pane(), page_->focus_item(), true); break;
    case 141: spell_check_all(*page_); break;
    // The check mark follows the document (apply_tool_state), not the click.
    case 142:
        if (doc_.has_form()) doc_.set_help_mode(!doc_.help_mode());
        else apply_tool_state();
        break;
    default: break;
    }
}

void MainWindow::apply_tool_state() {
    ToolInputs in;
    in.menuVisible = doc_.settings().menuVisible;
    in.menuEnabled = doc_.settings().menuEnabled;
    in.formVersion = doc_.version();
    in.prefsForm = (doc_.flags() & kDocPrefsForm) != 0;
    in.offline = sys_.prefs && sys_.prefs->is_offline();
    in.prefsModifiable = !sys_.prefs || sys_.prefs->get_bool(kPrefPrefsModifiable);
    in.zoomIndex = zoom_ ? zoom_->currentIndex() : 4;
    // Spelling is offered only when a spell checker module is there.
    in.spellCheckerBound = spell_checker().bind() == 0;
    // The font and paragraph dialogs and the spelling of one field follow the focused item.
    in.richTextFocus = page_ && rich_text_focus(*page_);
    in.spellableFocus = in.spellCheckerBound && page_ && spellable_focus(*page_);
    in.helpMode = doc_.help_mode();
    in.formHasHelp = doc_.has_form() && page_ && page_->has_help();
    model_.update(in);
    const ToolState &s = model_.state();
    for (int i = 0; i < kToolRecords; ++i) {
        QAction *a = actions_[static_cast<size_t>(i)];
        if (!a) continue;
        a->setVisible(s.shown[static_cast<size_t>(i)]);
        a->setEnabled(s.enabled[static_cast<size_t>(i)]);
    }
    actions_[20]->setChecked(s.helpChecked);
    // Viewer help stays off: there is no viewer help file.
    actions_[21]->setEnabled(false);
}

LayoutTestOptions MainWindow::layout_options() const {
    LayoutTestOptions o;
    o.useSystemColors = sys_.prefs && sys_.prefs->get_bool(kPrefUseSystemColors);
    return o;
}

namespace {

// The columns the error form's message is wrapped at: its label's width in characters.
size_t error_label_width(VQSObject page) {
    const std::optional<std::string> width = reference_literal(page, kErrorLabelWidth);
    const long n = width ? std::strtol(width->c_str(), nullptr, 10) : 0;
    return n > 0 && n < 1000 ? static_cast<size_t>(n) : 0;
}

} // namespace

// The message of an error form is a label, which no key reaches: the window's description
// holds it on one line, which a screen reader reads as the window opens (a word the wrap
// cut at the label's width, as a long path, read whole). Other forms' windows have none.
void MainWindow::describe_error_form() {
    QString description;
    VQSObject page = page_ ? page_->page_node() : nullptr;
    if ((doc_.flags() & kDocErrorForm) && page)
        description = q(tb::platform::unwrapped_line(reference_literal(page, kErrorMessageValue).value_or(""),
                                                     error_label_width(page)));
    if (accessibleDescription() == description) return;
    setAccessibleDescription(description);
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void MainWindow::document_changed() {
    layoutPending_ = true;
    reading_ = false;
    endRead_ = nullptr;
    // The form's first page is made now; the window shows the form once it is laid out.
    opening_ = doc_.has_form();
    statusBar()->clearMessage();
    setWindowTitle(q(doc_.title()));
    apply_tool_state();
    page_sized_ = QSize(kPageWidth, kPageHeight);
    size_to_page(kPageWidth, kPageHeight);
    // The page view builds the first page and fits the frame to it.
    if (doc_.has_form()) page_->build_page("");
    else page_->tear_down_page(true);
    // A form whose signatures do not hold is shown, and the user is told.
    doc_.report_signature_check(this);
}

void MainWindow::reading_form(const std::string &path, int docFlags, std::function<void()> endRead) {
    endRead_ = std::move(endRead);
    std::string name = path.substr(path.rfind('/') + 1);
    if ((docFlags & kDocTemporary) || name.empty()) name = doc_.title();
    setWindowTitle(q(name));
    statusBar()->showMessage(q(bundle_text(kMsgReadingForm)));
    reading_ = true;
    opening_ = true;
    closedWhileOpening_ = false;
}

void MainWindow::signatures_being_checked() {
    if (!reading_) return;
    std::string text = bundle_text(kMsgSignaturesBeingChecked);
    if (text.empty()) text = "The signer is being checked...";
    statusBar()->showMessage(q(text));
}

void MainWindow::size_to_page(int width, int height) {
    page_sized_ = QSize(width, height);
    if (embedded_) return;
    QScreen *screen = this->screen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    if (kiosk_) {
        setGeometry(avail);
        return;
    }
    // A move the person or the window manager made while the viewer was busy (building the
    // page) has not reached the viewer yet, and its news, once taken, tells where the window
    // system has the window then: after the resize below, where the viewer put it. The window
    // system is asked, so the place is kept and not centred again.
    if (centred_at_ && *centred_at_ == pos())
        if (const std::optional<QPoint> now = tb::ui::window_system_position(this); now && *now != geometry().topLeft())
            move(pos() + (*now - geometry().topLeft()));
    const int toolBarHeight = toolBar_ ? toolBar_->sizeHint().height() : kDefaultToolBarHeight;
    const int statusHeight = statusBar() ? statusBar()->sizeHint().height() : kDefaultStatusBarHeight;
    const int zoom = zoom_ ? zoom_->currentData().toInt() : 100;
    // The frame is never narrower than its tool bar, so no command hides behind the bar's
    // extension button (the screen still cuts it).
    if (toolBar_) width = std::max(width, toolBar_->sizeHint().width());
    // The whole frame, the window manager's decorations included (none are known before
    // the window is first shown), fits into the screen's available area.
    const QMargins decorations(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                               frameGeometry().right() - geometry().right(),
                               frameGeometry().bottom() - geometry().bottom());
    const QRect room = avail.marginsRemoved(decorations);
    const Rect r = frame_for_page(0, 0, width, height + toolBarHeight + statusHeight, zoom, toolBarHeight,
                                  statusHeight, ScreenSize{room.width(), room.height()}, nullptr);
    resize(r.width, r.height);
    // Sized to the page and centred on the screen, and centred again for each page the
    // frame is fitted to until the user (or the window manager) moves it: a window put
    // somewhere stays there, moved only as far as it takes to keep the whole frame on the
    // screen.
    if (!centred_at_ || *centred_at_ == pos()) {
        tb::ui::centre_window(this);
        centred_at_ = pos();
    } else if (const QPoint inside = tb::ui::kept_inside(frameGeometry(), avail); inside != pos()) {
        move(inside);
    }
}

void MainWindow::watch_channel(int descriptor) {
    if (descriptor < 0) return;
    channel_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(channel_, &QSocketNotifier::activated, this, [this] { take_channel_records(); });
    take_channel_records(); // records that came before the watch
}

void MainWindow::end_channel() {
    if (channel_) channel_->setEnabled(false);
    take_channel_records(true);
}

void MainWindow::take_channel_records(bool ending) {
    for (;;) {
        ZECEventRecord *r = nullptr;
        if (ZECReceiveEvent(0, ending ? ZEC_MSG_CLOSE : ZEC_MSG_POKE, 0, 0, &r) != 0 || !r) break;
        ++records_;
        if (r->type == ZEC_SHUTDOWN && ending) {
            ZECFreeEventRecord(0, &r); // the run ends already
            continue;
        }
        if (r->type == ZEC_SHUTDOWN) {
            // The programs of the channel are asked to end. The end is queued: a shutdown
            // taken before the event loop runs (records that came before the watch) would
            // otherwise be lost, since a direct quit outside the loop does nothing. An
            // embedded viewer ends its session as the host's Close would (a quit could be
            // refused by its window inside the host's); the host sees the connection end.
            // During a wait of the document the embedded session ends in its turn, after
            // what the host and the person asked before it (a plain window's close waits so).
            ZECFreeEventRecord(0, &r);
            if (embedded_) after_document_wait([] { end_embedded_session(); });
            else QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            return;
        }
        ActualOnDebugStringf("CViewerFrame::WM_DDEPoke type %d from %s", r->type, r->senderId ? r->senderId : "?");
        // The URL agent's answers go to the form's request queue. An answer ends a request
        // and acts on the form (closes or replaces it, restores its changed mark, reports):
        // while the document waits it waits its turn, in the order the agent sent it. The
        // agent waits for none of them (a ping's answer included). At the run's end it is
        // handled now.
        if (doc_.request_list() && is_agent_record(*r)) {
            std::shared_ptr<ZECEventRecord> answer(r, [](ZECEventRecord *p) { ZECFreeEventRecord(0, &p); });
            auto handle = [self = QPointer<MainWindow>(this), answer] {
                if (RequestList *queue = self ? self->doc_.request_list() : nullptr) queue->handle_event(*answer);
            };
            if (ending) handle();
            else after_document_wait(std::move(handle));
            continue;
        }
        // A request is answered, so its sender knows this viewer took it.
        if ((r->type == ZEC_REQUEST || r->type == ZEC_REQUEST_EX || r->type == ZEC_PLAIN) && r->senderId) {
            ZECEventRecord *answer = nullptr;
            if (ZECCreateEventRecord(0, &answer) == 0 && answer) {
                answer->type = ZEC_ACK;
                answer->requestKey = r->requestKey;
                answer->u.ack.status = 0;
                ZECSendEvent(0, r->senderId, answer);
                ZECFreeEventRecord(0, &answer);
            }
        }
        ZECFreeEventRecord(0, &r);
    }
}

bool MainWindow::save() {
    ActualOnDebugStringf("CFormViewer::DoFileSave");
    return save_through_task(false);
}

bool MainWindow::save_as() {
    if (!doc_.has_form() || !save_as_shown(doc_.version(), doc_.flags() & kDocPrefsForm)) return false;
    return save_through_task(true);
}

// The window's Save and Save As save as the form's own save button does: through the
// task's save, which checks the values' formats under the form's `savewithformaterrors`
// policy (warn, refuse or permit), asks for a file when it must, writes and reports.
bool MainWindow::save_through_task(bool saveAs) {
    ActualOnDebugStringf("CFormViewer::DoFileSaveEx");
    if (!doc_.has_form() || !(doc_.settings().menuEnabled & kMenuSave) || !tasks_) return false;
    const int32_t saved = tasks_->save_form(nullptr, saveAs);
    apply_tool_state();
    return saved >= 0;
}

bool MainWindow::open() {
    if (doc_.has_form() && !(doc_.settings().menuEnabled & kMenuOpen & doc_.settings().menuVisible)) return false;
    const std::optional<std::string> path =
        tb::ui::file_dialog(this, {false, bundle_text(kMsgOpenForm), sys_.defaultDir, kFormFilters});
    if (!path || path->empty()) return false;
    closedWhileOpening_ = false;
    // A second form opens in a viewer of its own; this window keeps its form.
    if (doc_.has_form()) {
        const pid_t pid = relaunch(sys_.exePath, *path, 0, "");
        reap_in_background(pid);
        return pid > 0;
    }
    open_form(*path, 0);
    return true;
}

void MainWindow::open_form(const std::string &path, int docFlags, std::function<void(int32_t)> opened) {
    if (!formReading_) formReading_ = std::make_unique<FormReading>(doc_);
    if (formReading_->busy()) return; // a read under way makes commands wait: not reached
    FormReading *reading = formReading_.get();
    // Meanwhile the window is titled by the file and says that it is read, and that the
    // form's signatures are being checked once the reading waits for a signer's list.
    reading_form(path, docFlags, [reading] { reading->cancel(); });
    on_signature_check_waiting([shown = QPointer<MainWindow>(this)] {
        if (shown) shown->signatures_being_checked();
    });
    reading->start(path, docFlags, [this, opened = std::move(opened)](int32_t result) {
        on_signature_check_waiting(nullptr);
        if (opened) opened(result);
        document_changed();
        if (result != 0)
            report_viewer_message(static_cast<uint32_t>(result), doc_.failure().reason, doc_.failure().details);
    });
}

bool MainWindow::form_being_read() const { return formReading_ && formReading_->reading(); }

void MainWindow::print(VQSObject item, bool userStarted) {
    if (!doc_.has_form()) return;
    if (!item && !(doc_.settings().menuEnabled & kMenuPrint)) return;
    if (auto *engine = dynamic_cast<ProgramPrintEngine *>(&doc_.print_engine())) {
        engine->owner = [this]() -> QWidget * { return this; };
        engine->currentPage = [this] { return page_ ? page_->page_node() : nullptr; };
        // The print button stays off while a print runs.
        engine->printingChanged = [this](bool on) {
            if (QAction *a = actions_[5]) a->setEnabled(!on && model_.state().enabled[5]);
        };
    }
    doc_.print_engine().print_item(item, userStarted);
}

// The tool bar's mail: the values must pass their formats (the user may go on past a
// warning); the file name proposed is the document's, none when the viewer is embedded.
void MainWindow::mail() {
    if (!doc_.has_form() || !(doc_.settings().menuEnabled & kMenuMail)) return;
    if (QAction *a = actions_[6]; a && !a->isEnabled()) return; // offline, or mail switched off
    if (!check_format_errors(*page_, format_policy::kAsk, nullptr)) return;
    if (!mail_preferences_filled()) {
        // The URL agent would refuse the mail: the user is asked to fill the preferences
        // (OK opens them) instead of being shown the agent's failure.
        std::string text = bundle_text(kMsgFillMailPreferences);
        if (text.empty()) text = "Please fill out the preferences form before sending mail.";
        const int answer = tb::ui::message_box(this, text, bundle_text(kMsgTitleEmail),
                                               tb::ui::box::kOkCancel | tb::ui::box::kIconInformation);
        if (answer == tb::ui::answer::kOk) open_preferences();
        return;
    }
    doc_.requests().mail_form(doc_.form(), embedded_ ? std::string() : doc_.default_name());
}

// The agent sends mail through the relay and return address of the preferences, unless
// "useMAPI" hands it to the desktop's mail program.
bool MainWindow::mail_preferences_filled() const {
    if (!sys_.prefs) return true;
    if (tb::platform::lowered(sys_.prefs->get_string(kPrefUseMapi).value_or("")) == "on") return true;
    for (uint32_t id : {kPrefMailHost, kPrefReturnAddress})
        if (tb::platform::trim(sys_.prefs->get_string(id).value_or("")).empty()) return false;
    return true;
}

void MainWindow::open_preferences() {
    reap_in_background(relaunch(sys_.exePath, "", kDocPrefsForm | kDocTemporary | kDocTemporaryToo, ""));
}

void MainWindow::show_about() { show_about_box(doc_.settings().aboutBoxInfo, this); }

// Text typed into a field of the page and not yet taken into the form.
bool MainWindow::page_holds_typed_text() const {
    for (const QTextEdit *e : page_->findChildren<QTextEdit *>())
        if (e->document()->isModified()) return true;
    for (const QPlainTextEdit *e : page_->findChildren<QPlainTextEdit *>())
        if (e->document()->isModified()) return true;
    for (const QLineEdit *e : page_->findChildren<QLineEdit *>())
        if (e->isModified()) return true;
    return false;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Close && changes_question_up() &&
        (watched == this || (windowHandle() && watched == windowHandle()))) {
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (kiosk_ && !QApplication::closingDown() && event->spontaneous()) {
        event->ignore(); // Alt+F4 does nothing in kiosk mode
        return;
    }
    // A list's choice is taken once the list's own handling of the key or click is over
    // (posted), and the window system may hand the close over before that: the close goes
    // behind the choices posted before it, so that it asks about them.
    if (ListItem::choices_posted() > 0) {
        event->ignore();
        QPointer<MainWindow> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->close();
            },
            Qt::QueuedConnection);
        return;
    }
    // A form read on the person's request holds nothing of theirs yet: a close during the
    // read, when nothing waits for after it (no key, click or command held, no signing or
    // check under way), ends the read (its form never reaches the document) and the window.
    if (reading_ && endRead_ && document_waiting(WaitKind::Reading) && !document_waiting(WaitKind::Ceremony) &&
        !document_waiting(WaitKind::Check) && !held_for_after_wait()) {
        reading_ = false;
        std::exchange(endRead_, nullptr)();
        closedWhileOpening_ = true;
        event->accept();
        return;
    }
    // While the document waits (a ceremony, a check of its signatures, a read), the form is in
    // the middle of it: the close is carried out in its turn once the wait is over, after
    // what the person did before it, and asks then. A form that nothing can have changed
    // goes from the screen at once: no change, no typed text, no input held and no ceremony
    // under way (a signing changes the form).
    if (document_busy()) {
        event->ignore();
        if (!doc_.is_modified() && !page_holds_typed_text() && !input_held() && !document_waiting(WaitKind::Ceremony)) {
            hiddenForClose_ = true;
            hide();
        }
        QPointer<MainWindow> self(this);
        after_document_wait([self] {
            if (!self) return;
            self->hiddenForClose_ = false;
            self->close();
        });
        return;
    }
    // Typed text counts as a change the close asks about, and is what a save keeps.
    page_->commit_typed_input();
    // With requests pending or a print running the close waits (the window is minimised)
    // until the request queue resumes the document.
    bool minimise = false;
    if (doc_.close_state().request(doc_.requests().has_requests(), doc_.print_engine().printing(), &minimise) ==
        CloseState::Outcome::Wait) {
        if (minimise) showMinimized();
        event->ignore();
        return;
    }
    if (!embedded_ && doc_.is_modified()) {
        std::string question = bundle_text(kMsgSaveChanges);
        if (question.empty()) question = "Do you want to save changes?";
        // The question is asked with the form it is about on the screen. Until it is
        // answered, and the save asked for is over, no other close ends the viewer.
        if (!isVisible()) show();
        const ChangesQuestion asking;
        const int answer = tb::ui::message_box(this, question, doc_.title(),
                                               tb::ui::box::kYesNoCancel | tb::ui::box::kIconQuestion);
        if (answer == tb::ui::answer::kCancel || (answer == tb::ui::answer::kYes && !save())) {
            event->ignore();
            return;
        }
    }
    if (opening_) closedWhileOpening_ = true;
    event->accept();
}

} // namespace tb::viewer
