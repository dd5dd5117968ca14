#include "ceremony/ceremony.h"

#include "modulekit/report.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::sealstage {
namespace {

constexpr const char16_t *kSrc = u"src/sealstage";
constexpr int32_t kLocExecute = 102810, kLocOK = 102813, kLocSign = 102816, kLocDelete = 102819,
                  kLocAdvanced = 102822, kLocIdentity = 102825, kLocDemographics = 102828,
                  kLocCertificate = 102831;
constexpr int32_t kMsgNoWindow = 13564;
constexpr int32_t kMsgBeingChecked = 971; // "The signer is being checked..."

constexpr uint32_t kVersion650 = 0x06050300u;
constexpr uint32_t kWriteFlags = 96, kWriteFlagsNoCval = 608;

// The busy flag of the module: set while the certificate choice of a signing runs.
int g_busy = 0;
// The ceremonies running now: a ceremony asked for while one runs (its dialog lets the
// window's event loop turn) does not start inside it.
int g_running = 0;

std::u16string message(int32_t id) {
    std::u16string out;
    if (TBWChar *t = cp_smprintfW(u"%#s", id)) {
        out = t;
        cp_freeW(t);
    }
    return out;
}

void invalid(int32_t location) { VK_INVALID(kSrc, location); }
int32_t callee(int32_t location, int32_t st) {
    VK_CALL(kSrc, location, st);
    return st != 0 ? st : -1;
}

// The state of one viewer dialog and its command handling.
} // namespace

class ViewerDialogImpl : public ViewerDialog {
  public:
    ViewerDialogImpl(Ceremony &c, uintptr_t window, VQSObject form, VQSObject button, const std::u16string &filter,
                     bool readOnly, bool engineUnavailable)
        : c_(c), window_(window), form_(form), button_(button), filter_(filter), readOnly_(readOnly),
          engineUnavailable_(engineUnavailable) {}

    // The signature's check, once the dialog shows: until it is done the dialog says that
    // the signer is being checked.
    int32_t start() override {
        if (!checking) return 0;
        int32_t st = c_.get_demographic_text(window_, form_, button_, true, &text);
        checking = false;
        return st == 0 ? 0 : -1;
    }

    int32_t command(int32_t id) override {
        if (signingNow) {
            // A certificate is being chosen: the dialog takes no commands meanwhile.
            if (id == kCmdSign || id == kCmdDelete || id == kCmdAdvanced || id == kCmdOK) c_.view_->beep();
            return 0;
        }
        if (checking && id != kCmdOK) {
            // The signature is still being checked: only the dialog's close is taken.
            if (id == kCmdSign || id == kCmdDelete || id == kCmdAdvanced) c_.view_->beep();
            return 0;
        }
        int32_t changed = -1, st = 0;
        switch (id) {
        case kCmdSign:
            signingNow = true;
            st = c_.handle_sign(window_, form_, button_, filter_, &changed);
            signingNow = false;
            break;
        case kCmdDelete:
            st = c_.handle_delete(window_, form_, button_, filter_, text, engineUnavailable_, &changed);
            break;
        case kCmdAdvanced:
            return c_.handle_advanced(window_, form_, button_, text) == 0 ? 0 : -1;
        case kCmdOK:
            if (c_.handle_ok(&changed) != 0) return -1;
            return changed == 0 ? 1 : 0;
        default:
            return 0;
        }
        if (st != 0) return -1;
        if (changed == 0 && c_.view_ && !c_.view_->viewer_open()) {
            // Closed while the command was waited for: what the dialog would show is not
            // asked for.
            result = 0;
            return 0;
        }
        if (changed == 0) {
            std::u16string fresh;
            if (c_.get_demographic_text(window_, form_, button_, false, &fresh) != 0) return -1;
            text = fresh;
            result = 0;
        }
        return 0;
    }

    int32_t refresh(ViewerState *s) override {
        *s = ViewerState{};
        if (checking) {
            // Nothing to act on before the check is done: only the dialog's close.
            s->displayState = 0;
            s->banner = message(kMsgBeingChecked);
            if (s->banner.empty()) s->banner = u"The signer is being checked...";
            s->focus = kCmdOK;
            return 0;
        }
        int32_t locked = c_.ops_.locked_value(button_);
        if (!text.empty()) {
            bool hmac = false;
            displayState = display_state_of(c_.ops_.signature_state(button_, &hmac));
            SplitText parts = split_demographics(text);
            for (int i = 0; i < 4; ++i) s->lines[i] = parts.lines[i];
            s->details = parts.details;
            s->signEnabled = false;
            s->advancedEnabled = true;
            s->deleteEnabled = !readOnly_ && locked != 0 && delete_allowed_by_format();
            s->focus = kCmdAdvanced;
        } else {
            displayState = 1;
            s->advancedEnabled = false;
            s->deleteEnabled = false;
            s->signEnabled = !engineUnavailable_ && !readOnly_ && locked != 0;
            s->focus = s->signEnabled ? kCmdSign : kCmdOK;
        }
        s->displayState = displayState;
        s->banner = banner_text(displayState);
        return 0;
    }

    std::u16string text;
    int32_t result = -1;
    int32_t displayState = 0;
    bool checking = false; // the signature's check is still to come (start)
    bool signingNow = false;  // this dialog's Sign runs (a certificate is being chosen, or signed with)

  private:
    // On forms of XFDL 6.5 and later, the signature item's format may forbid deleting.
    bool delete_allowed_by_format() {
        VQSObject item = c_.ops_.signature_item(button_);
        if (!item || c_.ops_.version(item) < kVersion650) return true;
        std::u16string format = c_.ops_.option(item, kOptSignFormat);
        if (format.empty()) return true;
        return c_.ops_.format_param(format, u"delete") != u"off";
    }

    Ceremony &c_;
    uintptr_t window_;
    VQSObject form_, button_;
    std::u16string filter_;
    bool readOnly_, engineUnavailable_;
};

std::u16string banner_text(int32_t state) {
    switch (state) {
    case 1: return message(951);
    case 2: return message(952);
    case 3: return message(953);
    case 4: return message(954);
    case 5: return message(1255);
    case 6: {
        // A text of the viewer's own bundle; the API bundle does not carry it.
        std::u16string t = message(8337);
        return t.empty() ? u"Valid by Approval" : t;
    }
    default: return {};
    }
}

int32_t display_state_of(uint32_t s) {
    switch (s) {
    case 0: return 2;
    case 2: return 4;
    case 4: return 5;
    case 16: return 6;
    default: return 3;
    }
}

SplitText split_demographics(const std::u16string &text) {
    static const std::u16string kBlank = u"\r\n\r\n";
    SplitText out;
    size_t at = text.find(kBlank);
    if (at == std::u16string::npos) return out;
    at += kBlank.size();
    for (int i = 0; i < 4; ++i) {
        size_t end = text.find(kBlank, at);
        if (end == std::u16string::npos) {
            // The last block without a blank line after it is no line: it is the rest.
            break;
        }
        out.lines[i] = text.substr(at, end - at);
        at = end + kBlank.size();
    }
    out.details = at < text.size() ? text.substr(at) : std::u16string();
    return out;
}

EngineRule engine_rule(const std::u16string &engine) {
    if (engine == u"RozUr") return {false, true};
    if (engine == u"DevorAzev" || engine == u"HMAC-DevorAzev" || engine == u"SignaturePad") return {false, false};
    return {};
}

bool ceremony_busy() { return g_busy != 0; }

int32_t Ceremony::execute(uintptr_t window, VQSObject form, VQSObject button, const std::u16string &filter,
                          bool readOnly, bool engineUnavailable, int32_t *changed) {
    if (!changed) {
        invalid(kLocExecute);
        return -1;
    }
    *changed = -1;
    if (!window) window = ops_.form_window(form);
    if (!window || !view_) {
        // No window to show the dialog over, or no view that could show it.
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, kLocExecute, kMsgNoWindow, nullptr);
        return -1;
    }
    if (g_running) {
        // A ceremony runs already (its dialog up, or waiting for a signer's list): a second one
        // would act on a form whose signing is half done. Nothing starts, nothing changes.
        view_->beep();
        return 0;
    }
    struct Running {
        Running() { ++g_running; }
        ~Running() { --g_running; }
    } running;
    ViewerDialogImpl dialog(*this, window, form, button, filter, readOnly, engineUnavailable);
    // A view that shows the dialog at once has it check the signature once it is up (it then
    // says that the signer is being checked, and the window keeps answering meanwhile).
    if (view_->starts_dialogs())
        dialog.checking = true;
    else if (int32_t st = get_demographic_text(window, form, button, true, &dialog.text); st != 0)
        return callee(kLocExecute, st);
    int32_t result = view_->run_viewer(window, dialog);
    if (result != 0) return callee(kLocExecute, result);
    *changed = dialog.result;
    return 0;
}

int32_t Ceremony::handle_ok(int32_t *changed) {
    if (!changed) {
        invalid(kLocOK);
        return -1;
    }
    *changed = 0;
    return 0;
}

int32_t Ceremony::handle_sign(uintptr_t window, VQSObject, VQSObject button, const std::u16string &filter,
                              int32_t *changed) {
    if (!changed) {
        invalid(kLocSign);
        return -1;
    }
    *changed = -1;
    // No button: nothing to sign, nothing changed.
    if (!button) return 0;
    EngineRule rule;
    std::u16string useFilter = filter;
    std::u16string format = ops_.option(button, kOptSignFormat);
    if (!format.empty()) {
        rule = engine_rule(ops_.format_param(format, u"engine"));
        if (!rule.useFilter) useFilter.clear();
    }
    VQSObject cert = nullptr;
    g_busy = 1;
    int32_t st = get_certificate(window, button, useFilter, &cert);
    g_busy = 0;
    if (st != 0) return st;
    if (!cert) return 0;
    uint32_t status = 0;
    if (view_) view_->busy_cursor(true);
    st = ops_.sign(button, cert, &status);
    if (view_) view_->busy_cursor(false);
    VQSObject_ReleaseRef(cert);
    if (st != 0) return callee(kLocSign, st);
    if (ops_.option(button, kOptSignature).empty()) return 0;
    // Only a signature that was made changes the form. An engine whose signing the user can
    // cancel (a name not given, a capture or consent abandoned) answers a status word and
    // makes none: nothing changed, and no word about a private key either.
    if (status == 0 && ops_.signature_item(button)) {
        *changed = 0;
        return 0;
    }
    if (rule.privateKeyMessage && view_) view_->inform(window, message(955), message(956));
    return 0;
}

bool Ceremony::can_delete(VQSObject button, bool engineUnavailable) {
    std::u16string engine, commonName;
    uint32_t factoryStatus = 0;
    if (!ops_.signature_owner(button, &engine, &factoryStatus, &commonName)) return false;
    std::u16string signer;
    if (engine == u"Entrust") {
        signer = ops_.option(button, kOptSigner);
    } else {
        // An engine that does not identify signers by certificate cannot show whose the
        // signature is: the user is asked rather than the signature taken for theirs.
        if (!(factoryStatus & 1u)) return false;
        signer = commonName;
    }
    if (signer.empty()) return false;
    return !engineUnavailable && ops_.signer_exists(button, signer);
}

int32_t Ceremony::handle_delete(uintptr_t window, VQSObject form, VQSObject button, const std::u16string &,
                                const std::u16string &text, bool engineUnavailable, int32_t *changed) {
    if (!changed) {
        invalid(kLocDelete);
        return -1;
    }
    *changed = -1;
    if (text.empty() || ops_.option(button, kOptSignature).empty()) return 0;
    VQSObject item = ops_.signature_item(button);
    if (!item) return 0;
    bool hmac = false;
    uint32_t state = ops_.signature_state(button, &hmac);
    struct Question {
        int32_t text, title;
    } question{0, 0};
    if (state == 1)
        question = {957, 958};
    else if (state == 0 && hmac)
        question = {1485, 1484};
    else if (!can_delete(button, engineUnavailable))
        question = {960, 959};
    if (question.text != 0) {
        if (!view_ || !view_->confirm(window, message(question.text), message(question.title))) return 0;
    }
    if (view_) view_->busy_cursor(true);
    int32_t st = ops_.delete_signature(form, item);
    if (view_) view_->busy_cursor(false);
    if (st != 0) return callee(kLocDelete, st);
    *changed = 0;
    return 0;
}

int32_t Ceremony::handle_advanced(uintptr_t window, VQSObject form, VQSObject button, const std::u16string &text) {
    // No button: no signature to show.
    if (!button || ops_.option(button, kOptSignature).empty()) return 0;
    VQSObject item = ops_.signature_item(button);
    if (!item) return 0;
    if (!view_) {
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, kLocAdvanced, kMsgNoWindow, nullptr);
        return -1;
    }
    std::u16string format = ops_.option(item, kOptSignFormat);
    uint32_t flags = ops_.format_param(format, u"cval") == u"off" ? kWriteFlagsNoCval : kWriteFlags;
    std::u16string plain;
    if (int32_t st = ops_.signed_text(form, item, flags, &plain); st != 0) return callee(kLocAdvanced, st);
    int32_t result = view_->show_advanced(window, text, plain);
    return result != 0 ? callee(kLocAdvanced, result) : 0;
}

int32_t Ceremony::get_demographic_text(uintptr_t, VQSObject form, VQSObject button, bool verify,
                                       std::u16string *text) {
    if (!text) {
        invalid(kLocDemographics);
        return -1;
    }
    text->clear();
    VQSObject item = ops_.option(button, kOptSignature).empty() ? nullptr : ops_.signature_item(button);
    if (!item || !ops_.item_signed(item)) return 0;
    if (view_) view_->busy_cursor(true);
    int32_t st = ops_.demographics(form, item, verify, text);
    if (view_) view_->busy_cursor(false);
    if (st != 0) {
        text->clear();
        return callee(kLocDemographics, st);
    }
    return 0;
}

void Ceremony::tell_no_identity(uintptr_t window, VQSObject button) {
    if (!view_) return;
    std::u16string text, title;
    ops_.no_certificate_texts(button, &text, &title);
    if (!text.empty() && !title.empty())
        view_->inform(window, text, title);
    else
        view_->inform(window, message(966), message(965));
}

int32_t Ceremony::get_certificate(uintptr_t window, VQSObject button, const std::u16string &filter,
                                  VQSObject *certificate) {
    if (!certificate) {
        invalid(kLocCertificate);
        return -1;
    }
    *certificate = nullptr;
    // No button: no certificate to offer.
    if (!button) return 0;
    bool handled = false;
    std::vector<VQSObject> list;
    if (int32_t st = ops_.certificates(button, filter, &handled, &list); st != 0) return callee(kLocCertificate, st);
    auto release_all = [&](size_t keep) {
        for (size_t i = 0; i < list.size(); ++i)
            if (i != keep) VQSObject_ReleaseRef(list[i]);
    };
    if (view_ && !view_->viewer_open()) {
        // The person closed the dialog while the certificates were listed (their lists
        // waited for): nothing is offered.
        release_all(list.size());
        return 0;
    }
    if (handled) {
        release_all(list.size());
        return 0;
    }
    if (list.empty()) {
        tell_no_identity(window, button);
        return 0;
    }
    if (list.size() == 1) {
        *certificate = list[0];
        return 0;
    }
    if (!view_) {
        release_all(list.size());
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, kLocCertificate, kMsgNoWindow, nullptr);
        return -1;
    }
    std::vector<std::u16string> columns = ops_.dialog_columns(button);
    std::vector<std::u16string> lines;
    for (VQSObject c : list) {
        std::u16string line;
        if (!columns.empty()) {
            for (size_t i = 0; i < columns.size(); ++i)
                line += (i ? u", " : u"") + ops_.certificate_value(c, columns[i]);
        } else {
            line = ops_.certificate_value(c, u"Subject: CN") + u", " + ops_.certificate_value(c, u"EndDate");
        }
        lines.push_back(line);
    }
    int32_t chosen = view_->choose(window, u"Select Your Signature Identity", lines);
    if (chosen < 0 || static_cast<size_t>(chosen) >= lines.size()) {
        // Nothing chosen: no certificate, and no signing.
        release_all(list.size());
        return 0;
    }
    release_all(static_cast<size_t>(chosen));
    *certificate = list[static_cast<size_t>(chosen)];
    return 0;
}

int32_t Ceremony::get_identity(uintptr_t window, VQSObject button, const std::u16string &filter,
                               std::u16string *identity) {
    if (!identity) {
        invalid(kLocIdentity);
        return -1;
    }
    identity->clear();
    // No button: no identity to choose.
    if (!button) return 0;
    std::vector<std::u16string> names;
    if (int32_t st = ops_.identities(button, filter, &names); st != 0) return callee(kLocIdentity, st);
    if (names.empty()) {
        tell_no_identity(window, button);
        return 0;
    }
    if (names.size() == 1) {
        *identity = names[0];
        return 0;
    }
    if (!view_) {
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, kLocIdentity, kMsgNoWindow, nullptr);
        return -1;
    }
    int32_t chosen = view_->choose(window, u"Select Your Signature Identity", names);
    if (chosen >= 0 && static_cast<size_t>(chosen) < names.size()) *identity = names[static_cast<size_t>(chosen)];
    return 0;
}

} // namespace tb::sealstage
