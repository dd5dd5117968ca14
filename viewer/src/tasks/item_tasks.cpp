// What buttons, cells and actions do (see item_tasks.h).
#include "tasks/item_tasks.h"

#include <filesystem>
#include <string>

#include "formNodeP.h"
#include "items/activated_event.h"
#include "items/items.h"
#include "items/node_access.h"
#include "items/probe_errors.h"
#include "page/page_view.h"
#include "platform/utf.h"
#include "platform/ui/message_box.h"
#include "tasks/changes_question.h"
#include "tamberly/debuglog.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"
#include "viewerkit/format.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr uint32_t kVersion45 = 0x4050000, kVersion65 = 0x6050000;
// The form writer's flags: 4 writes the form's save format; 0x0800 (WRITE_NO_WAIT) refuses
// at once a FIFO that no program reads, which the window's thread would otherwise wait on.
constexpr uint32_t kWriteSaveFormat = 4, kWriteNoWait = 0x0800;

// A box of the tasks: a bundle message under a bundle title.
int report(uint32_t titleId, uint32_t messageId, uint32_t style, QWidget *owner) {
    return report_app_msg(nullptr, nullptr, titleId, messageId, style, owner);
}

// A plain box whatever the error-form mode.
int plain_box(uint32_t titleId, uint32_t messageId, QWidget *owner) {
    const bool mode = errors_as_error_form();
    set_errors_as_error_form(false);
    const int answer = report(titleId, messageId, tb::ui::box::kOk, owner);
    set_errors_as_error_form(mode);
    return answer;
}

void register_error(int32_t kind, int32_t location, int32_t message, const std::string &extra) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, kind, 0, location, message,
                         extra.empty() ? nullptr : extra.c_str());
}

// Why the form writer did not write the form. *inForm tells a refusal of what the form
// holds, whose record names ZFLWriteForm and a reason (message 107: what in the form cannot
// be written, or where it was to go); otherwise the reason the file could not be written,
// when the writer's record gives one in words naming the file (`path`: "the file may not be
// written", "its folder ... may not be written", "the disk is full", "no program is reading
// it"). Empty when the record says neither.
std::string writer_refusal(const std::string &path, bool *inForm) {
    *inForm = false;
    int32_t message = 0;
    TBWChar *said = nullptr;
    ZERetrieveErrorW(0, nullptr, nullptr, nullptr, nullptr, &message, &said);
    const std::string text = said ? platform::utf16_to_utf8(said) : std::string();
    cp_freeW(said);
    constexpr std::string_view kWriter = "ZFLWriteForm: ";
    if (message == TB_MSG_INVALID_PARAMETERS && text.rfind(kWriter, 0) == 0) {
        *inForm = true;
        return text.substr(kWriter.size());
    }
    // The writer's words name the file it was given, or the file its links lead to.
    if (path.empty()) return {};
    std::error_code ec;
    const std::string followed = std::filesystem::weakly_canonical(path, ec).string();
    for (const std::string &file : {path, ec ? path : followed}) {
        const size_t named = text.find(file + ": ");
        if (named != std::string::npos) return text.substr(named);
    }
    return {};
}

// The form's global item: the first item of the form's first page.
VQSObject global_item(VQSObject form) {
    VQSObject page = form ? ZFLGetChildren(form) : nullptr;
    return page ? ZFLGetChildren(page) : nullptr;
}

// The item may not change because a signature covers it.
bool locked_by_signature(VQSObject item) {
    int32_t locked = 0;
    if (ZFLIsWriteable(item, 0, &locked) != 0) {
        ZEClearError(0);
        return false;
    }
    return locked != 0;
}

// The literals of the item's url option, "url[0]" and its siblings.
std::vector<std::string> url_literals(VQSObject item) {
    return argument_literals(option_node(item, "url"));
}

// Whether a task takes what was typed into the focused field first.
bool reads_typed_input(VQSObject item, int32_t type) {
    if (node_type(item) != item_type::kAction) return true;
    switch (type) {
    case task_type::kCancel:
    case task_type::kLink:
    case task_type::kReplace:
    case task_type::kDone:
    case task_type::kSubmit:
    case task_type::kPrint:
    case task_type::kSave:
    case task_type::kSaveForm:
    case task_type::kPageDone:
    case task_type::kSignature: return true;
    default: return false;
    }
}

} // namespace

QWidget *ItemTasks::owner() const {
    if (ctx_.startedOnFile && ctx_.startedOnFile() && ctx_.mainWindow) return ctx_.mainWindow();
    if (ctx_.pageView) return ctx_.pageView();
    return nullptr;
}

const ViewerSettings &ItemTasks::settings() const {
    const ViewerSettings *s = ctx_.settings ? ctx_.settings() : nullptr;
    return s ? *s : defaults_;
}

bool ItemTasks::format_check(FormatPolicy policy, VQSObject node) const {
    return !ctx_.formatCheck || ctx_.formatCheck(policy, node);
}

void ItemTasks::apply_changes() {
    if (PageViewWidget *v = ctx_.pageView ? ctx_.pageView() : nullptr) static_cast<PageHost *>(v)->apply_form_changes();
}

void ItemTasks::set_modified(bool on) {
    if (ctx_.setModified) ctx_.setModified(on);
}

bool ItemTasks::has_page_link(VQSObject item) const {
    for (const std::string &u : url_literals(item))
        if (!u.empty() && u[0] == '#') return true;
    return false;
}

bool ItemTasks::item_active(VQSObject item) const {
    PageViewWidget *v = ctx_.pageView ? ctx_.pageView() : nullptr;
    if (MeasurableItem *i = v ? v->find_item_for_node(item) : nullptr) return i->is_active();
    return reference_literal(item, "active").value_or("") != "off";
}

void ItemTasks::set_activated(VQSObject item, int32_t state) {
    if (!item) return;
    const char *text = state == kActivatedOn ? "on" : state == kActivatedOff ? "off" : "maybe";
    PageViewWidget *v = ctx_.pageView ? ctx_.pageView() : nullptr;
    if (v) v->hold_change_pass(true);
    {
        const ProbeErrors probe;
        ZFLSetLiteralByRef(item, "activated", 0, text);
    }
    if (v) {
        v->hold_change_pass(false);
        v->apply_item_change(item, kOptionActivated, text);
    }
}

int32_t ItemTasks::get_activated(VQSObject item) const {
    const std::optional<std::string> v = reference_literal(item, "activated");
    if (v == "on") return kActivatedOn;
    if (v == "maybe") return kActivatedMaybe;
    return kActivatedOff;
}

int32_t ItemTasks::run(VQSObject item, int32_t type) {
    if (!item || type == task_type::kNone) return 0;
    // What was typed into the focused field goes into the form before the task reads it:
    // for every task of a button or cell the user pressed, and for the tasks of an action
    // (which fires on its own, perhaps while the user types) that send, keep, print, sign
    // or leave the page.
    if (PageViewWidget *v = ctx_.pageView ? ctx_.pageView() : nullptr; v && reads_typed_input(item, type))
        v->commit_typed_input();
    if (check_before_run(item, type)) return 0;
    set_activated(item, kActivatedOn);
    int32_t out = 0;
    bool finished = execute(item, type, &out);
    if (out == -1) {
        // The button's and cell's own tasks: enclosures and signing. Only a button signs
        // (a cell's signature task ends at once); only a button or a cell works on its
        // enclosures. Any other item given these tasks (an action) runs nothing: it has
        // no signature of its own to sign, nor a file list to change. A button or cell
        // locked by a signature neither encloses nor removes: it beeps.
        out = 0;
        const int32_t kind = node_type(item);
        const bool cellOrButton = kind == item_type::kCell || kind == item_type::kButton;
        const bool enclosures = type >= task_type::kEnclose && type <= task_type::kRemove;
        if (enclosures && cellOrButton && type != task_type::kExtract && locked_by_signature(item))
            tb::ui::beep();
        else if (enclosures && cellOrButton) run_enclosures(item, type);
        else if (type == task_type::kSignature && kind == item_type::kButton) sign_form(item);
        finished = true;
    }
    if (finished) set_activated(item, kActivatedOff);
    if (out > 0 && ctx_.closeRequest) ctx_.closeRequest(out);
    return out > 0 ? out : 0;
}

bool ItemTasks::check_before_run(VQSObject item, int32_t type) {
    if (!item_active(item)) {
        tb::ui::beep();
        return true;
    }
    if (type == task_type::kPageDone) {
        if (has_page_link(item)) return false;
        report(msg::kError, task_msg::kPageDoneNeedsUrl, 0, owner());
        return true;
    }
    if (!has_page_link(item)) return false;
    report(msg::kError, task_msg::kPageSwitchNeedsPageDone, 0, owner());
    return true;
}

bool ItemTasks::execute(VQSObject item, int32_t type, int32_t *out) {
    *out = 0;
    PageViewWidget *view = ctx_.pageView ? ctx_.pageView() : nullptr;
    switch (type) {
    case task_type::kCancel:
        *out = cancel_form(task_type::kCancel);
        if (*out > 0 && view) view->deactivate_form();
        return true;
    case task_type::kLink:
        if (!make_request(item, type, out, is_modified())) *out = 0;
        return true;
    case task_type::kDone:
    case task_type::kSubmit:
        if (check_before_send(item, type)) return true;
        [[fallthrough]];
    case task_type::kReplace: {
        // What the form was before cancel_form cleared a done's or submit's mark: the
        // request keeps it, so that any ending but success puts the mark back.
        const bool changed = is_modified();
        *out = cancel_form(type);
        if (*out == 0) return true;
        *out = 0;
        if (!make_request(item, type, out, task_sends_unchanged(type) ? changed : is_modified())) *out = 0;
        return true;
    }
    case task_type::kPrint:
        if (ctx_.print && format_check(settings().printPolicy, item)) ctx_.print(item);
        set_activated(item, kActivatedOff);
        return true;
    case task_type::kSave:
    case task_type::kSaveForm:
        save_form(item, false);
        return true;
    case task_type::kSelect: set_modified(true); return true;
    case task_type::kDisplay: run_enclosures(item, type); return true;
    case task_type::kPageDone: {
        if (!format_check(FormatPolicy::Permit, item)) return false;
        set_activated(item, kActivatedOn);
        if (get_activated(item) == kActivatedOff) return false; // its activation was refused
        VQSObject page = nullptr, target = nullptr;
        if (find_page_target(item, &page, &target) && page) {
            set_activated(item, kActivatedOff);
            flip_page(page, target);
        }
        return false;
    }
    case task_type::kRefresh: refresh(item); return true;
    default: *out = -1; return true;
    }
}

void ItemTasks::refresh(VQSObject item) {
    VQSObject global = global_item(form_of(item));
    VQSObject page = ZFLGetParent(item);
    const std::string pageName = page ? node_name(page) : std::string();
    bool ok = global && !pageName.empty();
    if (ok) {
        // Empty first, so the change is seen even when the same text was there.
        const std::string text = pageName + "." + node_name(item);
        ok = ZFLSetLiteralByRef(global, "triggeritem", 0, "") == 0 &&
             ZFLSetLiteralByRef(global, "triggeritem", 0, text.c_str()) == 0;
    }
    if (!ok) {
        register_error(8, msg::kError, msg::kCallFailed, bundle_string(task_msg::kRefreshFailed, 0, false));
        return;
    }
    apply_changes();
    set_modified(true);
}

int32_t ItemTasks::cancel_form(int32_t type) {
    ActualOnDebugStringf("CTask::CancelForm WidgetType = %d", type);
    if (type == task_type::kNone) type = task_type::kCancel;
    // The form is sent marked unchanged; its request restores the mark unless it succeeds.
    if (task_sends_unchanged(type)) {
        set_modified(false);
        return -1;
    }
    if (is_modified()) {
        // Until the person has answered, and the save they asked for is over, nothing else
        // ends the viewer or the form.
        const ChangesQuestion asking;
        const int answer = report(task_msg::kFormHasChanged, task_msg::kSaveChanges,
                                  tb::ui::box::kTaskModal | tb::ui::box::kYesNoCancel, owner());
        if (answer == tb::ui::answer::kCancel) {
            PageViewWidget *v = ctx_.pageView ? ctx_.pageView() : nullptr;
            if (v && v->focus_item()) v->set_focus_item(v->focus_item());
            return 0;
        }
        if (answer == tb::ui::answer::kYes) {
            // A save that was refused or failed keeps the form open.
            if (save_form(nullptr, false) < 0) return 0;
        } else {
            set_modified(false);
        }
    }
    return type == task_type::kCancel ? 1 : -1;
}

bool ItemTasks::make_request(VQSObject item, int32_t type, int32_t *out, bool changed) {
    ActualOnDebugStringf("CTask::MakeRequest pObject = 0x%p WidgetType = %d", static_cast<void *>(item), type);
    PageViewWidget *view = ctx_.pageView ? ctx_.pageView() : nullptr;
    // A request that is never made sends nothing: a done's or submit's cleared mark comes back.
    auto not_sent = [&] {
        if (task_sends_unchanged(type) && changed) set_modified(true);
    };
    if (ctx_.offline && ctx_.offline()) {
        plain_box(task_msg::kNote, task_msg::kOfflineRequest, ctx_.mainWindow ? ctx_.mainWindow() : owner());
        not_sent();
        *out = 0;
        return true;
    }
    if (type == task_type::kReplace) {
        if (ctx_.clearPendingClose) ctx_.clearPendingClose();
        if (view) view->deactivate_form();
    }
    const int32_t made = ctx_.createRequests ? ctx_.createRequests(item, type, changed) : -1;
    if (made != -1) {
        if (type == task_type::kReplace || type == task_type::kDone) {
            *out = 2;
            return true;
        }
        if (type == task_type::kSubmit) set_modified(false);
        return false;
    }
    not_sent();
    if ((type == task_type::kDone || type == task_type::kReplace) && view) view->activate_form();
    *out = 0;
    return true;
}

bool ItemTasks::set_trigger_item(VQSObject item, bool always) {
    VQSObject global = global_item(form_of(item));
    VQSObject page = ZFLGetParent(item);
    const std::string pageName = page ? node_name(page) : std::string();
    if (!global || pageName.empty()) {
        register_error(8, msg::kError, msg::kCallFailed, bundle_string(task_msg::kNoPageTag, 0, false));
        return false;
    }
    const std::string text = pageName + "." + node_name(item);
    if (!always && reference_literal(global, "triggeritem") == text) return true;
    if (ZFLSetLiteralByRef(global, "triggeritem", 0, text.c_str()) != 0) return false;
    apply_changes();
    return true;
}

bool ItemTasks::check_before_send(VQSObject item, int32_t type) {
    PageViewWidget *view = ctx_.pageView ? ctx_.pageView() : nullptr;
    if (ctx_.offline && ctx_.offline()) {
        plain_box(task_msg::kNote, task_msg::kOfflineSubmit, ctx_.mainWindow ? ctx_.mainWindow() : owner());
        return true;
    }
    if (type == task_type::kDone) {
        if (ctx_.clearPendingClose) ctx_.clearPendingClose();
        if (view) view->deactivate_form();
    }
    if (item && !node_name(item).empty()) set_trigger_item(item, false);
    if (!format_check(settings().submitPolicy, item)) {
        if (type == task_type::kDone && view) view->activate_form();
        return true;
    }
    int16_t status = 0;
    if (ZFLGetSignatureVerificationStatus(form_of(item), &status) != 0) {
        register_error(8, msg::kError, msg::kCallFailed, bundle_string(task_msg::kStatusFailed, 0, false));
        return false;
    }
    if (status != -1) return false;
    if (type == task_type::kDone && view) view->activate_form();
    report(msg::kError, task_msg::kSignaturesInvalid, 0, owner());
    return true;
}

int32_t ItemTasks::save_form(VQSObject item, bool forceDialog) {
    ActualOnDebugStringf("CTask::SaveForm pObj = 0x%p", static_cast<void *>(item));
    PageViewWidget *view = ctx_.pageView ? ctx_.pageView() : nullptr;
    VQSObject form = ctx_.form ? ctx_.form() : form_of(item);
    if (ctx_.closing && ctx_.closing()) {
        report(msg::kError, task_msg::kSaveClosed, 0, owner());
        return -1;
    }
    if (ctx_.prefsForm && ctx_.prefsForm()) {
        if (!format_check(FormatPolicy::Deny, item)) return -1;
        if (ctx_.applyPrefsForm && !ctx_.applyPrefsForm()) return -1;
        set_modified(false);
        return 1;
    }
    // A save refused by the format checks saves nothing: the caller must not go on as
    // though it had saved.
    if (!format_check(settings().savePolicy, item)) return -1;
    std::string name = ctx_.defaultFileName ? ctx_.defaultFileName() : std::string();
    const int32_t type = item ? item_task_type(item, default_task_type(item)) : task_type::kNone;
    const bool reuse = type == task_type::kSaveForm ||
                       (type != task_type::kSave && form && ZFLGetFormVersion(form) >= kVersion65);
    const std::string permanent = ctx_.permanentFileName ? ctx_.permanentFileName() : std::string();
    const std::string permanentName = permanent.substr(permanent.rfind('/') + 1);
    bool asked = true;
    if (reuse && !forceDialog && !permanent.empty() && QString::fromStdString(permanentName)
                                                              .compare(QString::fromStdString(name),
                                                                       Qt::CaseInsensitive) == 0) {
        name = permanent;
        asked = false;
    }
    if (asked) {
        std::optional<std::string> chosen = ctx_.savePrompt ? ctx_.savePrompt(name) : std::nullopt;
        if (!chosen || chosen->empty()) {
            ActualOnDebugStringf("Saving file \"%s\" cancelled", name.c_str());
            if (view && ctx_.startedOnFile && ctx_.startedOnFile() && view->focus_item())
                view->set_focus_item(view->focus_item());
            return -1;
        }
        name = *chosen;
    }
    if (form && ZFLSaveDataFragments(form) != 0) {
        report(msg::kError, task_msg::kSaveFailed, 0, owner());
        return -1;
    }
    // The saved form says it is unmodified; a failed write makes it modified again.
    const bool wasModified = is_modified();
    set_modified(false);
    if (write_form_to_file(name, item) != 0) {
        set_modified(wasModified);
        // A refusal of what the form holds is told as the writer names it, and so is the
        // known reason the file could not be written; 8038's list of possible causes only
        // where the writer gave none.
        bool inForm = false;
        const std::string why = writer_refusal(name, &inForm);
        if (why.empty()) {
            report(msg::kError, task_msg::kSaveFailed, 0, owner());
        } else {
            const std::string said = format_text(
                bundle_string(inForm ? task_msg::kSaveRefused : task_msg::kSaveNotWritten, 0, false),
                {std::string_view(why)});
            report_app_msg(nullptr, said.c_str(), msg::kError, 0, 0, owner());
        }
        return -1;
    }
    if (ctx_.savedAs) ctx_.savedAs(name);
    return 0;
}

int32_t ItemTasks::write_form_to_file(const std::string &path, VQSObject trigger) {
    VQSObject form = ctx_.form ? ctx_.form() : form_of(trigger);
    if (!form || path.empty()) return -1;
    if (!trigger) {
        PageViewWidget *v = ctx_.pageView ? ctx_.pageView() : nullptr;
        VQSObject page = v ? v->page_node() : nullptr;
        trigger = page ? ZFLGetChildren(page) : nullptr;
    }
    const uint32_t flags = ctx_.ignoreSaveFormat && ctx_.ignoreSaveFormat() ? 0 : kWriteSaveFormat;
    // The form writer writes beside the file, flushes and renames over it with the old
    // file's owner, group and mode (or writes it in place once the form is complete, where
    // the new file cannot take them): a failure leaves the old file whole. It writes a FIFO
    // or a character device as a stream, refuses a folder, a block device or a socket, and
    // follows a link to the file it names, as every save of the system does. The window's
    // thread never waits on a FIFO's open: one that no program reads is refused at once.
    return ZFLWriteForm(form, path.c_str(), trigger, flags | kWriteNoWait) == 0 ? 0 : -1;
}

bool ItemTasks::find_page_target(VQSObject item, VQSObject *page, VQSObject *target) {
    *page = nullptr;
    *target = nullptr;
    std::string url;
    for (const std::string &u : url_literals(item))
        if (!u.empty() && u[0] == '#') {
            url = u;
            break;
        }
    const size_t dot = url.find('.');
    const std::string pageName = url.substr(url.empty() ? 0 : 1, dot == std::string::npos ? std::string::npos : dot - 1);
    VQSObject form = form_of(item);
    if (!pageName.empty()) *page = child_named(form, pageName);
    if (!*page) {
        report(msg::kError, task_msg::kNoSuchPage, 0, owner());
        return false;
    }
    if (dot != std::string::npos && dot + 1 < url.size()) {
        VQSObject t = child_named(*page, url.substr(dot + 1));
        *target = t && node_type(t) != item_type::kGlobal ? t : nullptr;
    }
    return true;
}

int32_t ItemTasks::flip_page(VQSObject page, VQSObject target) {
    ActualOnDebugStringf("CTask::FlipPage");
    PageViewWidget *view = ctx_.pageView ? ctx_.pageView() : nullptr;
    if (!view) return -1;
    view->set_mouse_over_item(nullptr, nullptr);
    view->view_event(4, nullptr);
    view->view_event(0, page);
    if (target) view->view_event(5, target);
    if (ctx_.zoomPreference && ctx_.applyZoom) ctx_.applyZoom(ctx_.zoomPreference());
    return 0;
}

void ItemTasks::run_enclosures(VQSObject item, int32_t type) {
    const bool changes = type == task_type::kEnclose || type == task_type::kRemove;
    if (changes && ctx_.modifiable && !ctx_.modifiable()) {
        tb::ui::beep();
        return;
    }
    const int mode = type == task_type::kEnclose   ? 1
                     : type == task_type::kExtract ? 2
                     : type == task_type::kRemove  ? 4
                     : type == task_type::kDisplay ? 8
                                                   : 0;
    PageViewWidget *view = ctx_.pageView ? ctx_.pageView() : nullptr;
    if (view && view->message_tool()) view->message_tool()->hide();
    bool made = false;
    {
        const ApiCallScope busy;
        made = ctx_.enclosures && ctx_.enclosures(item, mode);
    }
    if (view) view->setFocus();
    if (!made) {
        report(msg::kError, task_msg::kOutOfMemory, 0, owner());
        return;
    }
    apply_changes();
}

void ItemTasks::sign_form(VQSObject item) {
    PageViewWidget *view = ctx_.pageView ? ctx_.pageView() : nullptr;
    VQSObject form = form_of(item);
    if (reference_literal(item, "signer").value_or("").empty() && !format_check(settings().signPolicy, item)) return;
    if (view && view->message_tool()) view->message_tool()->hide();
    const bool layoutTested = ZFLGetFormVersion(form) >= kVersion45 && ctx_.layoutBeforeSign;
    auto tampered = [this] {
        register_error(8, static_cast<int32_t>(task_msg::kTamperLocation), static_cast<int32_t>(task_msg::kTampered),
                       "");
        report_app_msg(nullptr, nullptr, 0, 0, 0, owner());
    };
    if (layoutTested && !ctx_.layoutBeforeSign(item)) {
        tampered();
        return;
    }
    if (ctx_.signingCeremony) ctx_.signingCeremony(item);
    // The items the signature now locks refuse typing on screen, as the form refuses it.
    if (view) view->refresh_edit_states();
    apply_changes();
    // After the ceremony, completed or not: a signature item left with only its layout goes.
    if (layoutTested && ctx_.layoutAfterSign && !ctx_.layoutAfterSign(item)) {
        tampered();
        return;
    }
    // Errors of the ceremony itself are shown as they are, not as tampering.
    if (ZEIsError() == 0) report_app_msg(nullptr, nullptr, 0, 0, 0, owner());
}

} // namespace tb::viewer
