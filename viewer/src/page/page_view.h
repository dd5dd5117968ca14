// The page view: the window that shows one page of the form in a tool bar pane over a
// form pane. It builds the items of the page and their widgets, sizes the panes, applies
// the zoom, hands out the widgets' control ids, runs the page timers, keeps the error and
// mandatory colours, and encloses dropped XML files as data instances. It is the page
// view of the document's seam.
#pragma once

#include <QEvent>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "document/document_state.h"
#include "document/seams.h"
#include "items/action_items.h"
#include "items/items.h"
#include "items/option_reads.h"
#include "page/change_pass.h"
#include "page/deletion_guard.h"
#include "page/message_tool.h"
#include "page/pane.h"
#include "page/pane_geometry.h"

namespace tb::viewer {

// What the page view asks of the program around it.
struct PageContext {
    std::function<VQSObject()> form;                       // the document's form, or null
    std::function<int32_t()> zoom;                         // the document's zoom percentage
    std::function<bool(uint32_t)> preference;              // a viewer preference by its bundle id
    std::function<bool()> apiCallInProgress;               // a modal call pumps messages
    std::function<void()> changePass;                      // the change pass (none until it exists)
    std::function<void(std::time_t)> timedActions;         // the page's timed actions (by default its own list)
    std::function<void(int32_t, int32_t)> sizeToPage;      // the frame fits the page's panes
    std::function<void()> pageShown;                       // the page is built: show the main window
    std::function<void(const QString &)> statusText;       // the frame's status bar
    std::function<void(const QString &)> title;            // the frame's title
    std::function<VQSObject(VQSObject)> firstFocus;        // the item of a page that takes the focus first, or null
    std::function<void(int32_t)> closeRequest;             // a close request with its reason
    std::function<int()> helpMode;                         // the document's help mode (1: help texts shown)
    std::function<bool()> closePending;                    // the document has a close request pending
    std::function<bool()> noFocusTracking;                 // the document tracks no focus or mouse-over
    std::function<bool()> modifiable;                      // the document's values may change
    std::function<bool()> inForeground;                    // the view's window is the active one
    ComputeSuppression *computeSuppression = nullptr;      // the document's count (> 0: it writes options itself)
    std::function<void(VQSObject)> readViewerSettings;     // the document reads an item's settings
    std::function<void()> clearModified;                   // the document counts as unmodified
    std::function<void()> markModified;                    // a value typed or chosen changed the document
    std::function<void()> reportErrors;                    // pending errors are shown (a box by default)
    std::function<bool()> layoutTest;                      // the page's layout test after a relayout
    std::function<int32_t(VQSObject, int32_t)> runTask;    // a button's, cell's or action's task (item node, task type)
    std::function<void()> toolBarChanged;                  // what the frame's tool bar offers may have changed
};

// A field that shows rich text: what the change pass needs of it to keep the plain and the
// rich value in step.
class RichTextField {
  public:
    virtual ~RichTextField() = default;
    virtual void set_rich_mode(bool rich) = 0;
    // The plain value as rich text in the item's font, colour and justification.
    virtual std::string value_as_rtf(const std::string &plain) = 0;
    virtual void show_rtf(const std::string &rtf) = 0;
    // The control's plain text after it reloaded its value.
    virtual std::u16string control_text() = 0;
    // The control forgets that the user modified it.
    virtual void clear_modified() = 0;
};

// A view message with its two words (the numbers are in page/change_pass.h).
class ViewMessage : public QEvent {
  public:
    static QEvent::Type type_of(int message) { return static_cast<QEvent::Type>(QEvent::User + message); }
    ViewMessage(int message, intptr_t wparam, intptr_t lparam)
        : QEvent(type_of(message)), message(message), wparam(wparam), lparam(lparam) {}
    int message;
    intptr_t wparam, lparam;
};

// The default error and mandatory colours (0x00BBGGRR).
inline constexpr uint32_t kDefaultErrorColour = 0x8080FF;
inline constexpr uint32_t kDefaultMandatoryColour = 0xD0FFFF;
// A page host without a window, for item lists that measure, place or print a page
// nobody sees: zoom 100, the default colours, no preferences.
struct WindowlessHost : PageHost {
    ControlIdTable ids;
    FormPalette pal;
    int32_t zoom() const override { return 100; }
    int32_t assign_control_id(VisibleItem *item) override { return ids.assign(item); }
    void release_control_ids(VisibleItem *) override {}
    uint32_t error_colour() const override { return kDefaultErrorColour; }
    uint32_t mandatory_colour() const override { return kDefaultMandatoryColour; }
    FormPalette *palette() override { return &pal; }
    bool preference(uint32_t) const override { return false; }
    void item_destroyed(VisibleItem *) override {}
};

// The form data key under which the view's window is stored on the form.
inline constexpr int32_t kViewWindowFormData = 12050;

// Replaces every white-space character with a blank (texts of the status bar).
QString status_text(const QString &text);
// The instance name of a dropped file: the name after the last '/' without ".xml" (any
// case); empty when the name does not end in ".xml".
std::string dropped_instance_name(const std::string &path);

class PageViewWidget;
std::unique_ptr<ChangeView> make_page_change_view(PageViewWidget &view);
std::unique_ptr<ShownPage> make_shown_page(PageViewWidget &view);

class PageViewWidget : public QWidget, public PageView, public PageHost, public PaneOwner {
    Q_OBJECT
  public:
    PageViewWidget(QWidget *parent, PageContext context);
    ~PageViewWidget() override;

    // PageView: builds the named page (the first page after the global one when empty).
    bool build_page(const std::string &pageSid) override;
    bool page_built() const override;

    // The document's view events: 0 build (full), 1 build, 4 tear down, 5 focus.
    void view_event(int type, VQSObject node);
    bool init(VQSObject pageNode, bool full);
    void tear_down_page(bool dropPage);
    bool is_page_built() const;
    VQSObject page_node() const { return page_; }
    // The shown page's own title: the label of its global item ("" when it has none, or
    // when no page is shown).
    std::string page_label() const;
    void set_zoom(bool rezoom, bool keepScroll);
    // The form is handed to the user again (or taken away while another activity has it):
    // both panes and the form's global item are activated and focused (or not), and the
    // change pass runs.
    void activate_form();
    void deactivate_form();
    void size_panes();
    // The frame size the page asks for (panes at zoom 100 plus their bars).
    PaneSizes page_sizes(int32_t availableWidth, int32_t availableHeight) const;
    // An option node of an item on the page was created or changed: the item keeps the node,
    // its handler runs (fonts, value, label, image), and when the change moves items the
    // page is laid out again (posted; kept for the page timer while a change waits).
    // True when a new layout was asked for.
    bool option_changed(VQSObject option);
    bool set_error_colour(const char *text);
    bool set_mandatory_colour(const char *text);
    MeasurableItem *find_item_for_node(VQSObject node) const override;
    MeasurableItem *find_item_by_reference(const std::string &reference) const override;
    VisibleItem *item_for_control_id(int32_t id) const override;
    int32_t next_control_id() const override { return ids_.next(); }
    Pane *form_pane() const { return formPane_; }
    Pane *toolbar_pane() const { return toolbarPane_; }
    const ControlIdTable &control_ids() const { return ids_; }
    // The newest item of a cell node (null for none), kept by the page views for all of
    // them; set_cell_item with null forgets the node.
    static MeasurableItem *cell_item(VQSObject cellNode);
    static void set_cell_item(VQSObject cellNode, MeasurableItem *item);
    void set_status(const QString &text) override;
    // Draws both panes as they show into an image (the page off screen).
    QImage render_page();

    // PageHost
    int32_t zoom() const override;
    int32_t assign_control_id(VisibleItem *item) override;
    void release_control_ids(VisibleItem *item) override;
    uint32_t error_colour() const override { return errorColour_; }
    uint32_t mandatory_colour() const override { return mandatoryColour_; }
    FormPalette *palette() override { return &palette_; }
    bool preference(uint32_t id) const override;
    bool modifiable() const override { return !ctx_.modifiable || ctx_.modifiable(); }
    void item_destroyed(VisibleItem *item) override;
    void apply_form_changes() override { run_change_pass(); }
    void mark_modified() override {
        if (ctx_.markModified) ctx_.markModified();
    }
    uint64_t values_taken_at() const override { return valuesTakenAt_; }
    // The document takes the form's values (a save, a submit; the form's changed mark goes
    // off): what is typed from now on is an edit that save did not write.
    void values_taken();
    uint64_t appearance_generation() const override { return appearanceGeneration_; }
    void set_pressed_item(VisibleItem *item) override { pressedItem_ = item; }
    VisibleItem *pressed_item() const override { return pressedItem_; }
    // Raises (or lowers) the document's compute-suppression count; without a document
    // nothing is held.
    void hold_change_pass(bool hold) override;
    void apply_item_change(VQSObject node, int32_t code, const char *text) override {
        apply_form_changes(node, code, text);
    }
    int32_t run_task(VQSObject node, int32_t taskType) override { return ctx_.runTask ? ctx_.runTask(node, taskType) : 0; }
    // The page's timed actions (built with the page).
    ActionList *actions() const { return actions_.get(); }
    // One tick of the timed actions at `now`: the delay -1 actions first, then the others.
    void run_timed_actions(std::time_t now);
    // Runs the delay -1 actions of the list (if it is still the page's) and then builds
    // the page they held back.
    void run_early_actions(const std::weak_ptr<ActionList> &which);
    // Builds and shows the page that waited for its delay -1 actions (nothing otherwise).
    void show_held_page();

    // Focus and mouse-over (PaneOwner).
    void set_focus_item(VisibleItem *item) override;
    void set_focus_pane(Pane *pane) override;
    void show_focus_item_texts() override;
    Pane *focus_pane() const override { return focusPane_; }
    bool close_pending() const override { return ctx_.closePending && ctx_.closePending(); }
    void set_mouse_over_item(VisibleItem *item, Pane *pane) override;
    // The focused item: the focus pane's current item.
    VisibleItem *focus_item() const;
    // Text typed into a field of either pane and not yet taken goes into the form: every
    // command that reads the form (save, print, mail, submit, a page flip, closing) calls
    // this first.
    void commit_typed_input();
    // Every interactive item of both panes applies its edit state again (after a signature
    // locked items, or the document's settings changed).
    void refresh_edit_states();
    VisibleItem *mouse_over_item() const { return mouseOver_; }

    // The change pass: every change of the form reaches the items (the caller's own change,
    // when it made one, is named so that focused and activated recognise it).
    void apply_form_changes(VQSObject callerNode = nullptr, int32_t callerCode = 0, const char *callerText = nullptr);
    ChangePass &change_pass() { return *pass_; }
    // The page is laid out again (boxes compared before and after; the panes resized and
    // the focused item kept in view when something moved), or built again keeping both
    // panes' scroll positions and focusing the item of the node. Both wait while an item is
    // held pressed.
    void change_layout_now();
    void rebuild_page_now(VQSObject focusNode);
    const DeferredWork &deferred_work() const { return deferredWork_; }
    // A node of the form goes while its page shows: the view lets go of the item (0), or
    // refuses while the item writes its focused or mouse-over option (-1, message 7927).
    int16_t on_node_deleted(VQSObject node);
    // The form goes: its deletion guard is removed and the page torn down (the document
    // calls this before it destroys the form).
    void release_form();
    bool has_deletion_guard() const { return guard_ != nullptr; }
    // The message tool beside the focused item and the focused item's description for
    // screen readers.
    MessageTool *message_tool() const { return messageTool_; }
    // The document's help mode changed: the focused item's texts show again in the new
    // mode (its help text appears or goes at once).
    void help_mode_changed();
    // Whether an item of the shown page has a help text (the help mode command is offered
    // only then). Found when the page is built, and again only after a change that may give
    // an item a help text or take it (help_texts_changed): the tool bar asks at every focus
    // change, which so costs the same however many items the page holds.
    bool has_help() const;
    // A change of the form may have given an item of the page a help text or taken it.
    void help_texts_changed();
    const ScreenReaderText &screen_reader_text() const { return readerText_; }
    // True while an item's widget is held down (the pressed-item mark, or the focused item).
    bool item_pressed() const;

    // Counters the tests read.
    int idle_calls() const { return idleCalls_; }
    int page_timer_runs() const { return pageTimerRuns_; }

  protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

  private:
    bool build_widgets();
    bool build_panes();
    bool set_sizing();
    QRect screen_geometry() const;
    void do_normal_init();
    void after_setup();
    void post(int message, intptr_t wparam = 0, intptr_t lparam = 0);
    bool set_colour(const char *text, uint32_t fallback, uint32_t &colour, bool &isSet);
    void on_page_timer(std::time_t now);
    Pane *pane_of(VisibleItem *item) const;
    int help_mode() const { return ctx_.helpMode ? ctx_.helpMode() : 0; }
    // The change pass, naming the caller's own change when it made one.
    void run_change_pass(VQSObject callerNode = nullptr, int32_t callerCode = 0, const char *callerText = nullptr) {
        const OptionReadPause pause; // the pass reads the form itself
        if (ctx_.changePass) ctx_.changePass();
        else apply_form_changes(callerNode, callerCode, callerText);
    }
    void choose_first_focus();
    bool find_help() const;
    void update_focus_indicator();
    std::vector<std::string> xml_files(const QMimeData *data) const;

    PageContext ctx_;
    FontList fonts_;
    FormPalette palette_;
    Pane *toolbarPane_ = nullptr;
    Pane *formPane_ = nullptr;
    VQSObject page_ = nullptr;
    ControlIdTable ids_;
    uint32_t errorColour_ = kDefaultErrorColour, mandatoryColour_ = kDefaultMandatoryColour;
    bool errorSet_ = false, mandatorySet_ = false;
    DeferredWork deferredWork_;
    friend class PageChangeView;
    std::unique_ptr<ChangeView> changeView_;
    std::unique_ptr<ChangePass> pass_;
    int passDepth_ = 0;
    // The form's deletion guard, made when a page of a new form is built.
    friend class ViewShownPage;
    std::unique_ptr<ShownPage> shownPage_;
    std::unique_ptr<DeletionGuard> guard_;
    // The item writing its focused or mouse-over option (it must not go meanwhile).
    VisibleItem *writingEvent_ = nullptr;
    MessageTool *messageTool_ = nullptr;
    ScreenReaderText readerText_;
    void show_item_texts(VisibleItem *item, const std::string &error, const std::string &help,
                         const std::string &signature);
    void write_event_option(VisibleItem *item, const char *option, const char *literal);
    std::vector<std::string> dropped_;
    int pageTimer_ = 0, idleTimer_ = 0;
    int idleCalls_ = 0, pageTimerRuns_ = 0;
    bool afterSetupSeen_ = false;
    // Whether an item of the shown page has a help text; unknown after a change that may
    // have given or taken one.
    mutable std::optional<bool> pageHasHelp_;
    uint64_t appearanceGeneration_ = 1;
    uint64_t valuesTakenAt_ = 0; // the fields' edit clock at values_taken()
    Pane *focusPane_ = nullptr;
    VisibleItem *mouseOver_ = nullptr;
    VisibleItem *pressedItem_ = nullptr;
    std::shared_ptr<ActionList> actions_;
    // The page waits for its delay -1 actions before it is built and shown.
    bool pageAwaitsEarlyActions_ = false;
    // An item of the held page asked for the focus (a page switch's target), given it once
    // the page is shown.
    VQSObject focusAwaitingPage_ = nullptr;
};

} // namespace tb::viewer
