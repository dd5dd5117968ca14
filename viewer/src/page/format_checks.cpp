#include "page/format_checks.h"

#include <QTextCursor>
#include <QVariant>

#include <set>
#include <string>

#include "binding/spell_checker.h"
#include "formNodeP.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/items.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "page/pane.h"
#include "platform/ui/message_box.h"
#include "tamberly/debuglog.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

// Texts of the viewer bundle.
constexpr uint32_t kMsgNotCompleted = 8012;   // "One or more of the items in this form have not yet been completed correctly. ..."
constexpr uint32_t kMsgProceedAnyway = 8104;  // "... contains an invalid value.\r\nDo you want to proceed anyway?"
constexpr uint32_t kTitleWarning = 7021;      // "WARNING"
constexpr uint32_t kMsgClickField = 8041;     // "You must click on an active, read-write text field ..."
constexpr uint32_t kMsgFinishedField = 8042;  // "The spell-checker has finished checking the %s text field"
constexpr uint32_t kWordWhole = 8043;         // "whole"
constexpr uint32_t kWordSelected = 8044;      // "selected text in the"
constexpr uint32_t kMsgSpellFailed = 8045;    // "The spell-checker module has failed."
constexpr uint32_t kMsgFinishedAll = 8046;    // "The spell-checker has finished checking all text in all form fields."
constexpr uint32_t kTitleFinished = 8033;     // "Finished"
constexpr uint32_t kAskStyle = 0x2024;        // Yes and No, question icon, task-modal

// Marking modes of the transmit flags.
constexpr int32_t kMarkNone = 0, kMarkAction = 2, kMarkSignature = 32;
constexpr int16_t kCannotCheck = -6, kUserEnded = -17;

// Property names of the state kept on the panes and the view.
constexpr const char *kWarnAgain = "tbWarnAgain";
constexpr const char *kSpellState = "tbSpellState";

bool checked_type(int32_t type) {
    switch (type) {
    case 8194: // button
    case 8197: // combobox
    case 8199: // field
    case 8203: // label
    case 8205: // list
    case 8206: // popup
        return true;
    default: return false;
    }
}

bool warn_again(Pane *pane) {
    QVariant v = pane->property(kWarnAgain);
    return !v.isValid() || v.toBool();
}
void set_warn_again(Pane *pane, bool on) { pane->setProperty(kWarnAgain, on); }

int spell_state(PageViewWidget &view) { return view.property(kSpellState).toInt(); }
void set_spell_state(PageViewWidget &view, int state) { view.setProperty(kSpellState, state); }

int32_t marking_mode(VQSObject action) {
    if (!action) return kMarkNone;
    return reference_literal(action, "type").value_or("") == "signature" ? kMarkSignature : kMarkAction;
}

int64_t g_markings = 0;

// The form's transmit marks for the action, made when the check first needs them: only a
// node that fails its format is asked whether the action takes it, so a form whose
// checked items all pass is never marked (a marking run visits every node of the form).
class ActionMarks {
  public:
    ActionMarks(VQSObject form, VQSObject action) : form_(form), action_(action), mode_(marking_mode(action)) {}
    // Whether the action concerns the node.
    bool taken(VQSObject node) {
        if (!action_) return true;
        if (mode_ == kMarkSignature && node == action_) return false; // the signature's own item
        VQSObject asked = node;
        if (mode_ == kMarkSignature) {
            asked = option_node(node, "value");
            if (!asked) return true;
        }
        mark();
        return ZFLOKToTransmit(asked) == 0;
    }

  private:
    void mark() {
        if (marked_) return;
        marked_ = true;
        if (!form_) return;
        ++g_markings;
        if (ZFLMarkTransmitFlags(form_, action_, mode_, nullptr, 0, nullptr, 0) != 0) ZEClearError(0);
    }
    VQSObject form_, action_;
    int32_t mode_;
    bool marked_ = false;
};

bool fails_format(VQSObject node) { return ZFLGetFormatResult(node) != 0; }

// A box shown directly even while errors become the error form.
int plain_box(uint32_t titleId, uint32_t messageId, uint32_t style, QWidget *owner, const std::string &text = {}) {
    const bool saved = errors_as_error_form();
    set_errors_as_error_form(false);
    int answer = report_app_msg(nullptr, text.empty() ? nullptr : text.c_str(), titleId, messageId, style, owner);
    set_errors_as_error_form(saved);
    return answer;
}

// The item's text editor (a field's is made when it shows its face).
QTextEdit *text_control(VisibleItem *item) {
    if (auto *field = dynamic_cast<FieldItem *>(item)) return field->field_widget();
    return item ? qobject_cast<QTextEdit *>(item->widget()) : nullptr;
}

void focus_first(PageViewWidget &view, Pane *pane, VisibleItem *first) {
    if (!first) return;
    pane->set_current_item(first, true);
    pane->setFocus();
    view.set_focus_item(first);
    if (QWidget *w = first->has_window() ? first->focus_widget() : nullptr) w->setFocus();
    if (QTextEdit *edit = text_control(first)) edit->selectAll();
}

// Checks one pane (its page, or with wholeForm the form's other pages).
bool check_pane(PageViewWidget &view, Pane *pane, int32_t policy, ActionMarks &marks, bool wholeForm) {
    if (!pane) return true;
    int count = 0;
    VisibleItem *first = nullptr;
    if (!wholeForm) {
        // Text being typed goes into the value before the check.
        if (VisibleItem *current = pane->current_item()) {
            QTextEdit *edit = text_control(current);
            QTextCursor kept = edit ? edit->textCursor() : QTextCursor();
            current->validate_on_leave();
            if (edit) edit->setTextCursor(kept);
        }
        if (ItemList *items = pane->items()) {
            ListCursor c = nullptr;
            while (MeasurableItem *m = items->get_next(c)) {
                auto *item = dynamic_cast<InteractiveItem *>(m);
                if (!item || !item->node() || !checked_type(item->type())) continue;
                if (!fails_format(item->node()) || !marks.taken(item->node())) continue;
                ++count;
                item->mark_visited();
                if (!first) first = item;
            }
        }
    } else {
        VQSObject page = view.page_node();
        VQSObject form = page ? ZFLGetParent(page) : nullptr;
        std::vector<VQSObject> pages = node_children(form);
        for (size_t p = 1; p < pages.size(); ++p) {
            if (pages[p] == page) continue;
            std::vector<VQSObject> items = node_children(pages[p]);
            for (size_t i = 1; i < items.size(); ++i) {
                VQSObject node = items[i];
                if (!checked_type(node_type(node)) || !fails_format(node) || !marks.taken(node)) continue;
                ++count;
                if (auto *item = dynamic_cast<VisibleItem *>(view.find_item_for_node(node))) item->mark_visited();
            }
        }
    }
    if (count == 0) return true;
    switch (policy) {
    case format_policy::kGoOn: return true;
    case format_policy::kRefuse:
        plain_box(msg::kError, kMsgNotCompleted, 0, &view);
        focus_first(view, pane, first);
        return false;
    case format_policy::kAsk:
        if (!warn_again(pane)) {
            set_warn_again(pane, true);
            return true;
        }
        if (report_app_msg(nullptr, nullptr, kTitleWarning, kMsgProceedAnyway, kAskStyle, &view) == ui::answer::kYes) {
            set_warn_again(pane, false);
            return true;
        }
        focus_first(view, pane, first);
        return false;
    default: focus_first(view, pane, first); return false;
    }
}

bool can_spell_check(VisibleItem *item) {
    auto *field = dynamic_cast<FieldItem *>(item);
    return field && field->is_active() && field->edit_state(true) == 0 && field->field_widget();
}

} // namespace

bool check_format_errors(PageViewWidget &view, int32_t policy, VQSObject action) {
    ActualOnDebugStringf("CPageViewer::CheckFormatErrors");
    VQSObject page = view.page_node();
    ActionMarks marks(page ? ZFLGetParent(page) : nullptr, action);
    Pane *firstPane = view.focus_pane() ? view.focus_pane() : view.form_pane();
    Pane *secondPane = firstPane == view.form_pane() ? view.toolbar_pane() : view.form_pane();
    // The other pages' items have no item objects to mark visited, so under the go-on
    // policy (which lets the action go on whatever it counts) their pass changes nothing.
    bool ok = check_pane(view, firstPane, policy, marks, false) &&
              check_pane(view, secondPane, policy, marks, false) &&
              (policy == format_policy::kGoOn || check_pane(view, view.form_pane(), policy, marks, true));
    if (firstPane) set_warn_again(firstPane, true);
    if (secondPane) set_warn_again(secondPane, true);
    return ok;
}

int64_t format_check_markings() { return g_markings; }

int16_t spell_check_item(PageViewWidget &view, Pane *pane, VisibleItem *item, bool interactive) {
    ActualOnDebugStringf("CPageViewer::SpellCheckItem");
    SpellChecker &checker = spell_checker();
    if (interactive) checker.check_spelling(0, 0, false);
    if (!item || !can_spell_check(item)) {
        if (interactive) plain_box(msg::kError, kMsgClickField, 0, &view);
        return kCannotCheck;
    }
    auto *field = static_cast<FieldItem *>(item);
    FieldWidget *widget = field->field_widget();
    if (pane) pane->ensure_visible(item);
    if (spell_state(view) == 0) set_spell_state(view, 1);
    QTextCursor c = widget->textCursor();
    const bool selectionOnly = interactive && c.selectionStart() != c.selectionEnd();
    widget->document()->setModified(false);
    int16_t r = checker.bind() == 0 ? checker.check_spelling(reinterpret_cast<uintptr_t>(static_cast<QWidget *>(&view)),
                                                               reinterpret_cast<uintptr_t>(static_cast<QWidget *>(widget)),
                                                               selectionOnly)
                                    : 0;
    if (widget->document()->isModified()) field->commit_input();
    if (r >= 0) {
        if (interactive) {
            std::string word = bundle_string(selectionOnly ? kWordSelected : kWordWhole, 49, false);
            std::string text = format_text(bundle_string(kMsgFinishedField, 0, false), {std::string_view(word)});
            plain_box(kTitleFinished, 0, 0, &view, text);
        }
    } else if (r != kUserEnded) {
        plain_box(msg::kError, kMsgSpellFailed, 0, &view);
    }
    if (spell_state(view) == 1) {
        set_spell_state(view, 0);
        if (pane) pane->setFocus();
        field->request_focus(false);
    }
    return r;
}

int16_t spell_check_all(PageViewWidget &view) {
    ActualOnDebugStringf("CPageViewer::SpellCheckAll");
    Pane *pane = view.focus_pane() ? view.focus_pane() : view.form_pane();
    VisibleItem *start = pane ? pane->current_item() : nullptr;
    set_spell_state(view, 2);
    SpellChecker &checker = spell_checker();
    int16_t r = checker.bind() == 0 ? checker.check_spelling(0, 0, false) : 0;
    std::set<VisibleItem *> visited;
    auto pane_of = [&view](VisibleItem *item) -> Pane * {
        for (Pane *p : {view.form_pane(), view.toolbar_pane()}) {
            if (!p || !p->items()) continue;
            ListCursor c = nullptr;
            while (MeasurableItem *m = p->items()->get_next(c))
                if (m == item) {
                    p->items()->release_cursor(c);
                    return p;
                }
        }
        return nullptr;
    };
    // Tab order from the start item.
    for (VisibleItem *item = start; item && r >= 0;) {
        Pane *p = pane_of(item);
        if (can_spell_check(item)) {
            r = spell_check_item(view, p, item, false);
            if (r < 0) break;
        }
        visited.insert(item);
        VisibleItem *next = p ? p->next_in_tab_order(item, true) : nullptr;
        if (!next || next == start || visited.count(next)) break;
        item = next;
    }
    // Page order over what the tab order did not reach.
    if (r >= 0 && pane && pane->items()) {
        std::vector<VisibleItem *> order;
        for (Pane *p : {view.form_pane(), view.toolbar_pane()}) {
            if (!p || !p->items()) continue;
            ListCursor c = nullptr;
            while (MeasurableItem *m = p->items()->get_next(c))
                if (auto *v = dynamic_cast<VisibleItem *>(m)) order.push_back(v);
        }
        for (VisibleItem *item : order) {
            if (visited.count(item) || !can_spell_check(item)) continue;
            r = spell_check_item(view, pane_of(item), item, false);
            if (r < 0) break;
            visited.insert(item);
        }
    }
    if (r >= 0) plain_box(kTitleFinished, kMsgFinishedAll, 0, &view);
    set_spell_state(view, 0);
    if (pane) pane->setFocus();
    if (auto *i = dynamic_cast<InteractiveItem *>(start)) i->request_focus(false);
    return r;
}

bool rich_text_focus(const PageViewWidget &view) {
    Pane *pane = view.focus_pane();
    auto *field = pane ? dynamic_cast<FieldItem *>(pane->current_item()) : nullptr;
    return field && field == view.focus_item() && field->is_rich_text() && field->edit_state(true) == 0 &&
           field->field_widget();
}

bool spellable_focus(const PageViewWidget &view) {
    Pane *pane = view.focus_pane();
    return pane && can_spell_check(pane->current_item());
}

namespace {
// Runs a rich-text dialog of the focused field, only where the tool bar offers it: a
// writable rich field that has the focus.
void run_rich_field_command(PageViewWidget &view, int command) {
    if (!rich_text_focus(view)) return;
    static_cast<FieldItem *>(view.focus_pane()->current_item())->field_widget()->run_command(command);
}
} // namespace

void show_font_dialog(PageViewWidget &view) { run_rich_field_command(view, 10); }

void show_paragraph_dialog(PageViewWidget &view) { run_rich_field_command(view, 11); }

} // namespace tb::viewer
