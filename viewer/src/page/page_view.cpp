// The page view (see page_view.h).
#include "page/page_view.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <unordered_map>

#include "formNodeP.h"
#include "items/field_widget.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "platform/ascii.h"
#include "tamberly/formnode_functions.h"
#include "functions/function_rules.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_images.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr int kPageTimerMs = 1000;
constexpr int kIdleTimerMs = 100;
constexpr uint32_t kVersion50 = 0x5000000;
// The least width of the frame's page area (the window manager's frame lies outside).
constexpr int32_t kLeastFrameWidth = 557;

} // namespace

QString status_text(const QString &text) {
    QString out = text;
    for (QChar &c : out)
        if (c.isSpace()) c = u' ';
    return out;
}

std::string dropped_instance_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() < 4) return "";
    if (!platform::same_ignoring_case(std::string_view(name).substr(name.size() - 4), ".xml")) return "";
    return name.substr(0, name.size() - 4);
}

PageViewWidget::PageViewWidget(QWidget *parent, PageContext context) : QWidget(parent), ctx_(std::move(context)) {
    setObjectName("PageView");
    toolbarPane_ = new Pane(this, this, true);
    formPane_ = new Pane(this, this, false);
    changeView_ = make_page_change_view(*this);
    shownPage_ = make_shown_page(*this);
    messageTool_ = new MessageTool(this);
    pass_ = std::make_unique<ChangePass>(*changeView_);
    pageTimer_ = startTimer(kPageTimerMs);
    idleTimer_ = startTimer(kIdleTimerMs);
    setAcceptDrops(true);
}

PageViewWidget::~PageViewWidget() {
    // A child widget is destroyed from its parent's QWidget destructor, after the owner's
    // own members are gone: the owner's callbacks must not run from here.
    ctx_ = PageContext{};
    guard_.reset();
    tear_down_page(true);
    if (pageTimer_) killTimer(pageTimer_);
    ids_.clear();
}

int32_t PageViewWidget::zoom() const {
    const int32_t z = ctx_.zoom ? ctx_.zoom() : 100;
    return z > 0 ? z : 100;
}

bool PageViewWidget::preference(uint32_t id) const { return ctx_.preference && ctx_.preference(id); }

int32_t PageViewWidget::assign_control_id(VisibleItem *item) { return ids_.assign(item); }

void PageViewWidget::release_control_ids(VisibleItem *item) {
    if (item && item->control_id() >= ControlIdTable::kFirstId) ids_.release(item, item->control_id());
}

void PageViewWidget::item_destroyed(VisibleItem *item) {
    release_control_ids(item);
    if (mouseOver_ == item) mouseOver_ = nullptr;
    if (pressedItem_ == item) pressedItem_ = nullptr;
    formPane_->forget_item(item);
    toolbarPane_->forget_item(item);
}

VisibleItem *PageViewWidget::item_for_control_id(int32_t id) const {
    return static_cast<VisibleItem *>(ids_.get(id));
}

bool PageViewWidget::build_page(const std::string &pageSid) {
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (!form) return false;
    VQSObject page = nullptr;
    if (pageSid.empty()) {
        std::vector<VQSObject> pages = node_children(form);
        page = pages.size() > 1 ? pages[1] : nullptr;
    } else {
        page = child_named(form, pageSid);
    }
    if (!page) return false;
    view_event(0, page);
    return is_page_built();
}

bool PageViewWidget::page_built() const { return page_ && is_page_built(); }

bool PageViewWidget::is_page_built() const { return !(page_ && !formPane_->has_items() && !toolbarPane_->has_items()); }

void PageViewWidget::view_event(int type, VQSObject node) {
    switch (type) {
    case 0: init(node, true); break;
    case 1: init(node, false); break;
    case 4:
        // A page torn down for another (a flip) keeps what was typed on it.
        if (page_ && is_page_built()) commit_typed_input();
        tear_down_page(true);
        break;
    case 5:
        // While the page waits for its delay -1 actions it has no items yet: the item gets
        // the focus once the page is shown.
        if (pageAwaitsEarlyActions_) focusAwaitingPage_ = node;
        else set_focus_item(dynamic_cast<InteractiveItem *>(find_item_for_node(node)));
        break;
    default: break;
    }
}

bool PageViewWidget::init(VQSObject pageNode, bool full) {
    // A form is shown only with its deletion guard: without it a compute could destroy a
    // node whose item is on screen.
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (form && (!guard_ || guard_->form() != form)) {
        guard_.reset();
        guard_ = DeletionGuard::install(
            form, [this]() -> ShownPage * { return page_ ? shownPage_.get() : nullptr; },
            [] { return api_call_in_progress(); });
        if (!guard_) {
            ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 8, 0, 7020, 118,
                                 "CFormViewer::RegisterDeleteHandler");
            tear_down_page(true);
            return false;
        }
    }
    if (full) {
        // What was typed on the page going away is taken first (a page flip, a rebuild).
        if (page_ && form && is_page_built()) commit_typed_input();
        // A form's suspension of actions lasts no longer than its page.
        fn::end_action_suspension_for_page();
        if (pageNode == page_) {
            tear_down_page(false);
        } else {
            tear_down_page(true);
            page_ = pageNode;
        }
    }
    // The panes are sized, zoomed and sized again: their widgets are placed once, after.
    struct HeldPlacing {
        Pane *panes[2];
        HeldPlacing(Pane *a, Pane *b) : panes{a, b} {
            for (Pane *p : panes) p->hold_placing(true);
        }
        ~HeldPlacing() {
            for (Pane *p : panes) p->hold_placing(false);
        }
    };
    if (!actions_ && page_) {
        actions_ = std::make_shared<ActionList>();
        actions_->build(page_, this, false);
    }
    // A page with an active delay -1 action is built and shown only once those actions have
    // run: they prepare what the page shows (a value, a page switch).
    if (page_ && actions_ && actions_->state() == ActionList::kEarlyPending && !ctx_.timedActions) {
        pageAwaitsEarlyActions_ = true;
        QMetaObject::invokeMethod(
            this, [this, list = std::weak_ptr<ActionList>(actions_)] { run_early_actions(list); },
            Qt::QueuedConnection);
        return true;
    }
    {
        // The items' options are read once for the whole build, placing included.
        const OptionReadScope reads;
        HeldPlacing held(formPane_, toolbarPane_);
        if (!build_widgets() || !build_panes() || !set_sizing()) return false;
        set_zoom(true, full);
        pageHasHelp_ = find_help();
    }
    do_normal_init();
    return true;
}

void PageViewWidget::show_held_page() {
    if (!pageAwaitsEarlyActions_ || !page_) return;
    pageAwaitsEarlyActions_ = false;
    VQSObject focus = focusAwaitingPage_;
    focusAwaitingPage_ = nullptr;
    init(page_, false);
    if (focus)
        if (auto *item = dynamic_cast<InteractiveItem *>(find_item_for_node(focus))) set_focus_item(item);
}

void PageViewWidget::run_early_actions(const std::weak_ptr<ActionList> &which) {
    // From the event loop, as the page timer runs actions: while a modal call or a print
    // runs, the timer's ticks take them up instead. A form that suspended its actions
    // gets its page now; the actions then wait for the suspension's end, as ordinary ones do.
    // One action a round, each round as a tick would run it; the round after the last
    // builds the page. A task that takes the page away (a flip, a close) ends the rounds.
    for (size_t rounds = 0; pageAwaitsEarlyActions_ && actions_ && actions_ == which.lock(); ++rounds) {
        if (rounds > actions_->size() || close_pending()) return;
        if (ctx_.apiCallInProgress && ctx_.apiCallInProgress()) return;
        if (fn::actions_suspended()) {
            show_held_page();
            return;
        }
        run_timed_actions(std::time(nullptr));
    }
}

bool PageViewWidget::build_widgets() {
    ids_.restart();
    if (!errorSet_) {
        errorSet_ = true;
        errorColour_ = kDefaultErrorColour;
        palette_.add(errorColour_, 1);
    }
    if (!mandatorySet_) {
        mandatorySet_ = true;
        mandatoryColour_ = kDefaultMandatoryColour;
        palette_.add(mandatoryColour_, 1);
    }
    for (Pane *pane : {formPane_, toolbarPane_}) {
        auto *list = new ItemList(&fonts_, pane, this);
        list->create_items(page_, false, pane->is_toolbar(), true);
        // The box list is built from the list before the pane may drop an empty one.
        auto *boxes = new BoxItemList;
        boxes->build(page_, pane->is_toolbar(), *list);
        pane->set_item_list(list);
        pane->set_box_list(pane->has_items() ? boxes : (delete boxes, nullptr));
    }
    return true;
}

bool PageViewWidget::build_panes() {
    DeletionGuard::OwnEdits own(guard_.get());
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    std::vector<VQSObject> children = node_children(page_);
    VQSObject first = children.empty() ? nullptr : children[0];
    VQSObject toolbar = nullptr;
    for (VQSObject c : children)
        if (node_type(c) == item_type::kToolbar) {
            toolbar = c;
            break;
        }
    toolbarPane_->set_nodes(form, page_, toolbar ? toolbar : first);
    formPane_->set_nodes(form, page_, first);
    return true;
}

PaneSizes PageViewWidget::page_sizes(int32_t availableWidth, int32_t availableHeight) const {
    return compute_pane_sizes(toolbarPane_->content_width(), toolbarPane_->content_height(),
                              toolbarPane_->has_items(), formPane_->content_width(), formPane_->content_height(),
                              formPane_->has_items(), availableWidth, availableHeight, false);
}

bool PageViewWidget::set_sizing() {
    if (!formPane_->has_items() && !toolbarPane_->has_items()) {
        if (page_) {
            // A page with only actions shows nothing.
            hide();
        }
        return true;
    }
    toolbarPane_->compute_content_extent();
    formPane_->compute_content_extent();
    const QRect screen = screen_geometry();
    const PaneSizes s = page_sizes(screen.width(), screen.height());
    toolbarPane_->set_pane_rect(0, 0, s.toolbarWidth, s.toolbarHeight, true);
    formPane_->set_pane_rect(0, s.toolbarHeight, s.formWidth, s.formHeight, true);
    // The frame is at least as wide as its tool bar needs, plus 2.
    if (ctx_.sizeToPage) ctx_.sizeToPage(std::max(s.toolbarWidth, kLeastFrameWidth) + 2, s.toolbarHeight + s.formHeight);
    palette_.add(toolbarPane_->background_colour(), FormPalette::kMaxWeight);
    palette_.add(formPane_->background_colour(), FormPalette::kMaxWeight);
    return true;
}

QRect PageViewWidget::screen_geometry() const {
    if (const QScreen *s = screen()) return s->availableGeometry();
    return QRect(0, 0, 1024, 768);
}

void PageViewWidget::size_panes() {
    const PaneSizes s =
        compute_pane_sizes(toolbarPane_->content_width(), toolbarPane_->content_height(), toolbarPane_->has_items(),
                           formPane_->content_width(), formPane_->content_height(), formPane_->has_items(), width(),
                           height(), true);
    const int32_t scaled = static_cast<int32_t>(int64_t{zoom()} * s.toolbarHeight / 100);
    toolbarPane_->set_pane_rect(0, 0, s.toolbarWidth, scaled, true);
    formPane_->set_pane_rect(0, scaled, s.formWidth, s.formHeight + (s.toolbarHeight - scaled), true);
}

void PageViewWidget::set_zoom(bool rezoom, bool keepScroll) {
    // The focused widget keeps the keyboard focus across the zoom.
    auto focus_current = [this] {
        if (VisibleItem *item = focus_item(); item && item->has_window())
            if (QWidget *w = item->focus_widget()) w->setFocus();
    };
    if (rezoom) focus_current();
    for (Pane *p : {toolbarPane_, formPane_}) p->apply_zoom(rezoom, keepScroll);
    update();
    if (!rezoom) focus_current();
    size_panes();
}

void PageViewWidget::activate_form() {
    toolbarPane_->activate_pane();
    formPane_->activate_pane();
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (VQSObject g = item_by_reference(form, "global.global")) {
        ZFLSetLiteralByRef(g, "activated", 0, "on");
        ZFLSetLiteralByRef(g, "focused", 0, "on");
        forget_option_reads();
    }
    if (VisibleItem *item = focus_item(); item && item->has_window())
        if (QWidget *w = item->focus_widget()) w->setFocus();
    run_change_pass();
}

void PageViewWidget::deactivate_form() {
    messageTool_->hide();
    toolbarPane_->deactivate_pane();
    formPane_->deactivate_pane();
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (VQSObject g = item_by_reference(form, "global.global")) {
        ZFLSetLiteralByRef(g, "activated", 0, "off");
        ZFLSetLiteralByRef(g, "focused", 0, "off");
        forget_option_reads();
    }
    run_change_pass();
}

std::string PageViewWidget::page_label() const {
    if (!page_) return "";
    return reference_literal(page_, "global.label").value_or("");
}

void PageViewWidget::do_normal_init() {
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if ((formPane_->has_items() || toolbarPane_->has_items()) && ctx_.title) {
        const std::string t = page_label();
        if (!t.empty()) ctx_.title(QString::fromStdString(t));
    }
    // The view's window on the form: what the signing dialogs are owned by.
    if (form) ZFLSetFormData(form, kViewWindowFormData, static_cast<QWidget *>(this));
    choose_first_focus();
    post(view_message::kAfterSetup);
}

void PageViewWidget::choose_first_focus() {
    VisibleItem *chosen = nullptr;
    VQSObject first = first_child(page_);
    const std::string next = first ? reference_literal(first, "next").value_or("") : "";
    if (!next.empty())
        if (auto *named = dynamic_cast<VisibleItem *>(find_item_by_reference(next)))
            if (Pane *p = pane_of(named)) chosen = p->first_focusable(named);
    // The document may name the item the page opens on (an error form's history).
    if (VQSObject node = !chosen && ctx_.firstFocus ? ctx_.firstFocus(page_) : nullptr)
        if (auto *named = dynamic_cast<VisibleItem *>(find_item_for_node(node)))
            if (Pane *p = pane_of(named)) chosen = p->first_focusable(named);
    if (!chosen) chosen = formPane_->first_focusable(nullptr);
    if (!chosen) chosen = toolbarPane_->first_focusable(nullptr);
    focusPane_ = chosen ? pane_of(chosen) : formPane_;
    focusPane_->set_current_item(chosen, false);
    if (preference(pref::kFocusIndicator)) {
        (focusPane_ == formPane_ ? toolbarPane_ : formPane_)->move_focus_indicator(-1, -1);
        focusPane_->setFocus();
        focusPane_->show_focus_indicator_at(chosen);
    }
    focusPane_->setFocus();
}

Pane *PageViewWidget::pane_of(VisibleItem *item) const {
    if (!item || !item->list()) return nullptr;
    return item->list()->pane() == static_cast<PaneSurface *>(toolbarPane_) ? toolbarPane_ : formPane_;
}

VisibleItem *PageViewWidget::focus_item() const { return focusPane_ ? focusPane_->current_item() : nullptr; }

void PageViewWidget::commit_typed_input() {
    if (!page_) return;
    // Typing needs the focus, so the focused field is the one that holds text in practice;
    // every field is asked all the same (a field whose focus went without a commit, to
    // another application or a hidden widget, keeps its text until now). The items stay
    // while their computes run: a rebuild they ask for is posted.
    for (Pane *p : {formPane_, toolbarPane_}) {
        if (!p->items()) continue;
        ListCursor c = nullptr;
        while (MeasurableItem *m = p->items()->get_next(c))
            if (auto *item = dynamic_cast<VisibleItem *>(m)) item->commit_typed_input(true);
    }
}

void PageViewWidget::values_taken() { valuesTakenAt_ = FieldWidget::edit_clock(); }

void PageViewWidget::refresh_edit_states() {
    for (Pane *p : {formPane_, toolbarPane_}) {
        if (!p->items()) continue;
        ListCursor c = nullptr;
        while (MeasurableItem *m = p->items()->get_next(c))
            if (auto *item = dynamic_cast<InteractiveItem *>(m)) item->on_edit_state_changed();
    }
}

void PageViewWidget::set_focus_pane(Pane *pane) {
    if (focusPane_) focusPane_->leave_current_item();
    focusPane_ = pane;
}

void PageViewWidget::focusInEvent(QFocusEvent *e) {
    QWidget::focusInEvent(e);
    Pane *target = focusPane_ == toolbarPane_ ? toolbarPane_ : formPane_;
    (target == toolbarPane_ ? formPane_ : toolbarPane_)->move_focus_indicator(-1, -1);
    target->setFocus();
}

void PageViewWidget::set_focus_item(VisibleItem *item) {
    if (close_pending() || !page_) return;
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    const bool tracking = !(ctx_.noFocusTracking && ctx_.noFocusTracking()) && form;
    VisibleItem *target = tracking ? item : nullptr;
    if (!focusPane_) focusPane_ = formPane_;
    VisibleItem *current = focusPane_->current_item();
    if (!target || target != current) {
        if (current) {
            if (current != target && current->node()) {
                // The pass is told the change is the view's own: it must not take the
                // item that still is the focus item for one the form turned off.
                write_event_option(current, "focused", "off");
                run_change_pass(current->node(), change_code::kFocused, "off");
            }
            if (target && pane_of(target) != pane_of(current)) focusPane_->move_focus_indicator(-1, -1);
        }
        focusPane_->leave_current_item();
        focusPane_ = target ? pane_of(target) : formPane_;
        focusPane_->set_current_item(target, true);
    }
    if (target && target->node()) {
        write_event_option(target, "focused", "on");
        run_change_pass(target->node(), change_code::kFocused, "on");
    } else {
        run_change_pass();
    }
    if (preference(pref::kFocusIndicator) && target) focusPane_->show_focus_indicator_at(target);
    if (form && form_version_of(form) >= kVersion50) {
        if (VQSObject first = first_child(page_))
            ZFLSetLiteralByRef(first, "focuseditem", 0, target ? target->name().c_str() : "");
        forget_option_reads();
    }
    if (!target) {
        // No item has the focus: nothing is said of the one that had it.
        messageTool_->hide();
        return;
    }
    // The status bar keeps the last of the texts that is not empty.
    const std::string error = target->error_message().value_or("");
    const std::string help = target->help_text().value_or("");
    const std::string signature = target->signature_note().value_or("");
    if (mouseOver_) {
        const std::vector<const std::string *> order = help_mode() == 1
                                                           ? std::vector<const std::string *>{&signature, &help, &error}
                                                           : std::vector<const std::string *>{&signature, &error};
        const std::string *shown = nullptr;
        for (const std::string *t : order)
            if (!t->empty()) shown = t;
        set_status(shown ? QString::fromStdString(*shown) : QString());
    }
    show_item_texts(target, error, help, signature);
    target->notify_focus_event();
}

void PageViewWidget::show_item_texts(VisibleItem *item, const std::string &error, const std::string &help,
                                     const std::string &signature) {
    item->name_widget();
    readerText_.set_text(QString::fromStdString(item->build_description(true, true, true, true)), item->widget());
    // The tool speaks of the item the keyboard is on: nothing while the keyboard focus is
    // elsewhere (the tool bar, a dialog, another program), even when a focus request of the
    // form reaches the page meanwhile.
    QWidget *keyboard = QApplication::focusWidget();
    if (!item->has_window() || !isVisible() || (keyboard && keyboard != this && !isAncestorOf(keyboard))) {
        messageTool_->hide(); // the texts of an item shown before are not this one's
        return;
    }
    // The error shows once the user left the item or it has a value; help in help mode.
    const bool showError = item->visited() || !item->value().value_or("").empty();
    const QRect place = item->window_rect();
    QWidget *surface = item->widget() ? item->widget()->parentWidget() : item->pane() ? item->pane()->surface() : nullptr;
    const QRect box(surface ? surface->mapToGlobal(place.topLeft()) : place.topLeft(), place.size());
    messageTool_->set_system_colours(preference(pref::kUseSystemColors));
    messageTool_->show_texts(box, QRect(mapToGlobal(QPoint(0, 0)), size()),
                             showError ? QString::fromStdString(error) : QString(),
                             help_mode() == 1 ? QString::fromStdString(help) : QString(),
                             QString::fromStdString(signature));
}

void PageViewWidget::help_mode_changed() {
    VisibleItem *item = focus_item();
    if (!item || !item->node()) return;
    show_item_texts(item, item->error_message().value_or(""), item->help_text().value_or(""),
                    item->signature_note().value_or(""));
}

void PageViewWidget::show_focus_item_texts() {
    if (!close_pending()) help_mode_changed();
}

bool PageViewWidget::has_help() const {
    if (!page_) return false;
    if (!pageHasHelp_) pageHasHelp_ = find_help();
    return *pageHasHelp_;
}

void PageViewWidget::help_texts_changed() {
    pageHasHelp_.reset();
    if (ctx_.toolBarChanged) ctx_.toolBarChanged();
}

bool PageViewWidget::find_help() const {
    for (Pane *p : {formPane_, toolbarPane_}) {
        if (!p || !p->items()) continue;
        ListCursor c = nullptr;
        while (MeasurableItem *m = p->items()->get_next(c)) {
            auto *item = dynamic_cast<VisibleItem *>(m);
            if (item && item->node() && !item->help_text().value_or("").empty()) {
                p->items()->release_cursor(c);
                return true;
            }
        }
    }
    return false;
}

void PageViewWidget::set_mouse_over_item(VisibleItem *item, Pane *pane) {
    if (close_pending()) return;
    if (!(ctx_.inForeground ? ctx_.inForeground() : window()->isActiveWindow())) return;
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if ((ctx_.noFocusTracking && ctx_.noFocusTracking()) || !form) item = nullptr, pane = nullptr;
    if (mouseOver_ && mouseOver_ != item && mouseOver_->node())
        write_event_option(mouseOver_, "mouseover", "off");
    mouseOver_ = item;
    auto write_if_different = [](VQSObject node, const char *state) {
        if (!node || reference_literal(node, "mouseover") == state) return true;
        ZFLSetLiteralByRef(node, "mouseover", 0, state);
        forget_option_reads();
        return reference_literal(node, "mouseover") == state;
    };
    if (page_) {
        // A compute or a lock that keeps the old value gets a beep.
        if (!write_if_different(item_by_reference(page_, "global"), item || pane ? "on" : "off")) QApplication::beep();
    }
    VQSObject owner = toolbarPane_->owner_node();
    if (owner && node_type(owner) == item_type::kToolbar) {
        const bool in = pane == toolbarPane_ || (item && pane_of(item) == toolbarPane_);
        write_if_different(owner, in ? "on" : "off");
    }
    if (item && item->node() && reference_literal(item->node(), "mouseover") != "on") {
        write_event_option(item, "mouseover", "on");
        const std::string error = item->error_message().value_or("");
        const std::string help = item->help_text().value_or("");
        const std::string signature = item->signature_note().value_or("");
        const std::string value = item->value().value_or("");
        std::string shown;
        bool any = false;
        auto show = [&](const std::string &t) {
            if (!t.empty()) shown = t, any = true;
        };
        show(signature);
        if (help_mode() == 1) show(help);
        if (!error.empty() && (item->visited() || !value.empty())) show(error);
        if (any) set_status(QString::fromStdString(shown));
    }
    run_change_pass();
}

void PageViewWidget::update_focus_indicator() {
    if (!preference(pref::kFocusIndicator) || !focusPane_) return;
    QWidget *focus = QApplication::focusWidget();
    const bool inPane = focus && (focus->parentWidget() == focusPane_ || focus->parentWidget() == focusPane_->viewport());
    if (inPane && focus_item()) focusPane_->show_focus_indicator_at(focus_item());
    else focusPane_->move_focus_indicator(-1, -1);
}

void PageViewWidget::post(int message, intptr_t wparam, intptr_t lparam) {
    QCoreApplication::postEvent(this, new ViewMessage(message, wparam, lparam));
}

void PageViewWidget::after_setup() {
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (form) {
        // The form's first page and the shown page are activated and focused; the rest not.
        std::vector<VQSObject> pages = node_children(form);
        for (size_t i = 0; i < pages.size(); ++i) {
            const char *state = (i <= 1 || pages[i] == page_) ? "on" : "off";
            VQSObject g = item_by_reference(pages[i], "global");
            if (!g) continue;
            ZFLSetLiteralByRef(g, "activated", 0, state);
            ZFLSetLiteralByRef(g, "focused", 0, state);
            forget_option_reads();
        }
        run_change_pass();
    } else {
        tear_down_page(true);
    }
    formPane_->end_building();
    toolbarPane_->end_building();
    afterSetupSeen_ = true;
    if (VisibleItem *item = focus_item()) {
        if (item->has_window())
            if (QWidget *w = item->focus_widget()) w->setFocus();
        set_focus_item(item);
    }
    if (ctx_.pageShown) ctx_.pageShown();
    // The layout security test of the shown page: a failure is shown with its errors.
    if (form && ctx_.layoutTest && !ctx_.layoutTest()) {
        ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 8, 0, 7020, 8405, nullptr);
        if (ctx_.reportErrors) ctx_.reportErrors();
        else report_app_msg(nullptr, nullptr, 0, 0, 0, this);
    }
}

bool PageViewWidget::event(QEvent *e) {
    if (e->type() >= QEvent::User + view_message::kAfterSetup &&
        e->type() <= QEvent::User + view_message::kChangeLayoutNow) {
        auto *m = static_cast<ViewMessage *>(e);
        switch (m->message) {
        case view_message::kAfterSetup: after_setup(); break;
        case view_message::kCloseForm:
            if (ctx_.closeRequest) ctx_.closeRequest(static_cast<int32_t>(m->wparam));
            break;
        case view_message::kFocusObject:
        case view_message::kActivateObject: view_event(5, reinterpret_cast<VQSObject>(m->lparam)); break;
        case view_message::kRebuildPageNow: rebuild_page_now(reinterpret_cast<VQSObject>(m->lparam)); break;
        case view_message::kChangeLayoutNow: change_layout_now(); break;
        default: break;
        }
        return true;
    }
    return QWidget::event(e);
}

void PageViewWidget::timerEvent(QTimerEvent *e) {
    if (e->timerId() == idleTimer_) {
        ++idleCalls_;
        ZUIdle();
        return;
    }
    if (e->timerId() == pageTimer_) {
        // A form's suspension quiets the timed work only; the error display, and with it
        // the signature and tamper warnings, keep to the API-call flag alone.
        const bool modal = ctx_.apiCallInProgress && ctx_.apiCallInProgress();
        const bool busy = modal || fn::actions_suspended();
        // A page held for its delay -1 actions is not held through a suspension of actions.
        if (!modal && busy) show_held_page();
        if (!busy && page_) on_page_timer(std::time(nullptr));
        return;
    }
    QWidget::timerEvent(e);
}

void PageViewWidget::on_page_timer(std::time_t now) {
    ++pageTimerRuns_;
    if (close_pending()) return;
    // The mouse left the view: nothing is under it.
    if (mouseOver_ && !rect().contains(mapFromGlobal(QCursor::pos()))) set_mouse_over_item(nullptr, nullptr);
    VQSObject focusNode = nullptr;
    switch (deferredWork_.take(item_pressed(), &focusNode)) {
    case DeferredWork::Layout: change_layout_now(); break;
    case DeferredWork::Rebuild: rebuild_page_now(focusNode); return;
    case DeferredWork::None:
        if (deferredWork_.waiting() == DeferredWork::None) run_change_pass();
        break;
    }
    if (now > 0) {
        if (ctx_.timedActions) ctx_.timedActions(now);
        else run_timed_actions(now);
    }
    update_focus_indicator();
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (form && form_version_of(form) >= kVersion50 && !formPane_->current_item() && !toolbarPane_->current_item()) {
        if (VQSObject first = first_child(page_)) ZFLSetLiteralByRef(first, "focuseditem", 0, "");
        forget_option_reads();
    }
}

void PageViewWidget::run_timed_actions(std::time_t now) {
    // A task may take the page, and the list with it, away while it runs.
    std::shared_ptr<ActionList> list = actions_;
    if (!list) return;
    const bool early = list->state() == ActionList::kEarlyPending || list->state() == ActionList::kEarlyArmed;
    const bool done = list->fire(now, [this](int32_t code) {
        if (ctx_.closeRequest) ctx_.closeRequest(code);
    });
    // Every delay -1 action ran: the ordinary ones are armed at the next tick, and the page
    // they held back is built and shown now.
    if (done && early && list->state() == ActionList::kEarlyArmed) {
        list->reset();
        if (list == actions_) show_held_page();
    }
}

void PageViewWidget::tear_down_page(bool dropPage) {
    focusAwaitingPage_ = nullptr;
    pageHasHelp_.reset();
    if (messageTool_) messageTool_->hide();
    DeletionGuard::OwnEdits own(guard_.get());
    if (dropPage) page_ = nullptr;
    if (pass_) pass_->changes().clear();
    mouseOver_ = nullptr;
    pressedItem_ = nullptr;
    if (dropPage) actions_.reset();
    pageAwaitsEarlyActions_ = false;
    // The keyboard focus leaves the page's widgets before the panes hide: hiding them would
    // hand it to the window's next widget (the tool bar's zoom box), which a screen reader
    // would read out before the next page takes the focus.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    toolbarPane_->clear_pane();
    formPane_->clear_pane();
}

void PageViewWidget::resizeEvent(QResizeEvent *) {
    messageTool_->hide();
    // Placing every widget again reads each item's options: once.
    const OptionReadScope reads;
    if (formPane_->has_items() || toolbarPane_->has_items()) size_panes();
}

bool PageViewWidget::set_colour(const char *text, uint32_t fallback, uint32_t &colour, bool &isSet) {
    ++appearanceGeneration_;
    isSet = true;
    if (!text) {
        colour = fallback;
        palette_.add(colour, 1);
        return false;
    }
    uint32_t c = fallback;
    uint8_t r = 0, g = 0, b = 0;
    if (*text && ZURGBFind(text, &r, &g, &b) == 0) c = uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16;
    if (c == colour) return false;
    colour = c;
    palette_.add(colour, 0);
    return true;
}

bool PageViewWidget::set_error_colour(const char *text) {
    return set_colour(text, kDefaultErrorColour, errorColour_, errorSet_);
}
bool PageViewWidget::set_mandatory_colour(const char *text) {
    return set_colour(text, kDefaultMandatoryColour, mandatoryColour_, mandatorySet_);
}

MeasurableItem *PageViewWidget::find_item_for_node(VQSObject node) const {
    if (!node) return nullptr;
    if (node_type(node) == item_type::kCell) return cell_item(node);
    if (!page_ || ZFLGetParent(node) != page_) return nullptr;
    const std::string name = node_name(node);
    if (name.empty()) return nullptr;
    for (Pane *p : {formPane_, toolbarPane_})
        if (p->items())
            if (MeasurableItem *i = p->items()->get_by_key(name)) return i;
    return nullptr;
}

bool PageViewWidget::option_changed(VQSObject option) {
    ++appearanceGeneration_;
    // The option is the child of the item node on the path up from the changed node.
    MeasurableItem *item = nullptr;
    for (int depth = 0; option && depth < 8 && !item; ++depth) {
        VQSObject parent = ZFLGetParent(option);
        item = parent ? find_item_for_node(parent) : nullptr;
        if (!item) option = parent;
    }
    if (!item) return false;
    item->set_option_node(option);
    const int32_t code = node_type(option);
    switch (code) {
    case option_code::kFontInfo: item->on_font_changed(); break;
    case option_code::kLabelFontInfo: item->on_label_font_changed(); break;
    case option_code::kValue: item->on_value_changed(); break;
    case option_code::kLabel: item->on_label_changed(); break;
    case option_code::kImage:
        if (auto *label = dynamic_cast<LabelItem *>(item)) {
            label->load_image();
            label->invalidate_area();
        }
        break;
    case option_code::kActive:
    case option_code::kBgColor:
    case option_code::kBorderWidth:
    case option_code::kFontColor:
    case option_code::kJustify:
    case option_code::kLabelBgColor:
    case option_code::kLabelBorderWidth:
    case option_code::kLabelFontColor:
    case option_code::kLineSpacing:
    case option_code::kScrollHoriz:
    case option_code::kScrollVert:
    case option_code::kThickness:
    case option_code::kVisible:
        if (auto *visible = dynamic_cast<VisibleItem *>(item)) visible->on_appearance_changed(code);
        break;
    default: break;
    }
    if (!item->needs_relayout(code)) return false;
    if (deferredWork_.waiting() == DeferredWork::None) post(view_message::kChangeLayoutNow);
    return true;
}

MeasurableItem *PageViewWidget::find_item_by_reference(const std::string &reference) const {
    return find_item_for_node(item_by_reference(page_, reference.c_str()));
}

namespace {
// The newest cell item of each cell node that has one (UI thread only). An entry lives while
// its item does: an item going hands its node to the item made before it, or drops the
// entry, and a cell node deleted under the page drops its entry first. (A property object on
// each cell node cost the form library about 900 bytes a cell: most of a long list's items.)
std::unordered_map<VQSObject, MeasurableItem *> &cell_items() {
    static std::unordered_map<VQSObject, MeasurableItem *> items;
    return items;
}
} // namespace

MeasurableItem *PageViewWidget::cell_item(VQSObject cellNode) {
    if (!cellNode) return nullptr;
    const auto &items = cell_items();
    const auto it = items.find(cellNode);
    return it == items.end() ? nullptr : it->second;
}

void PageViewWidget::set_cell_item(VQSObject cellNode, MeasurableItem *item) {
    if (!cellNode) return;
    if (item) {
        if (node_type(cellNode) == item_type::kCell) cell_items()[cellNode] = item;
    } else {
        cell_items().erase(cellNode);
    }
}

void PageViewWidget::set_status(const QString &text) {
    if (ctx_.statusText) ctx_.statusText(status_text(text));
}

std::vector<std::string> PageViewWidget::xml_files(const QMimeData *data) const {
    std::vector<std::string> out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl &u : data->urls()) {
        if (!u.isLocalFile()) continue;
        const std::string path = u.toLocalFile().toStdString();
        if (!dropped_instance_name(path).empty()) out.push_back(path);
    }
    return out;
}

void PageViewWidget::dragEnterEvent(QDragEnterEvent *e) {
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (dropped_.empty() && form) dropped_ = xml_files(e->mimeData());
    if (form && !dropped_.empty()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void PageViewWidget::dragMoveEvent(QDragMoveEvent *e) {
    if (!dropped_.empty()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void PageViewWidget::dragLeaveEvent(QDragLeaveEvent *e) {
    dropped_.clear();
    QWidget::dragLeaveEvent(e);
}

void PageViewWidget::dropEvent(QDropEvent *e) {
    VQSObject form = ctx_.form ? ctx_.form() : nullptr;
    if (dropped_.empty() || !form) {
        e->ignore();
        return;
    }
    for (const std::string &path : dropped_) {
        const std::string name = dropped_instance_name(path);
        ZFLEncloseInstance(form, name.c_str(), path.c_str(), 0, nullptr, nullptr, nullptr, 0);
        ZFLBindModelUpdate(form);
    }
    dropped_.clear();
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

QImage PageViewWidget::render_page() {
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace tb::viewer
