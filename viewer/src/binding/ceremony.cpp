/*
 * Runs the signing ceremony of a signature button and marks the document modified when it
 * succeeds. The button's "signformat" supplies the parameters that choose a registered ceremony
 * object, which then goes to SCExecute together with the form, the button and the host's state.
 * Failed library calls are reported through report_pending and a ceremony that was not found
 * through report; both prefer the host's callback to a message on its window. Nothing starts while
 * the document is already waiting for a ceremony or a signature check.
 */
#include "binding/ceremony.h"
#include "binding/signing_views.h"

#include <vector>

#include "SigningCeremony.h"
#include "VQX.h"
#include "items/node_access.h"
#include "page/document_wait.h"
#include "formNodeP.h"
#include "XFDL.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_mime.h"
#include "viewerkit/format.h"
#include "viewerkit/messages.h"

extern "C" TB_API VQSObject VQSGetGlobalVQX(void);

namespace tb::viewer {
namespace {

constexpr const char *kCeremonyInterface = "com.vexo.viewer.SigningCeremony";
constexpr uint32_t kCeremonyVersion = 0x01010300u;
constexpr int16_t kNoneMatches = 3;
constexpr uint32_t kMsgCeremonyMissing = 7503; // "... the %1.100s Signing Ceremony was not found."
constexpr uint32_t kMsgDefaultMissing = 7504;  // "... the default Signing Ceremony was not found."

void report_pending(const CeremonyHost &host) {
    if (host.reportErrors) host.reportErrors();
    else report_app_msg(nullptr, nullptr, 0, 0, 0, host.window);
}

// The host's callback gets the id and the bare argument and does its own wording; otherwise the
// argument is put into the bundle text here.
void report(const CeremonyHost &host, uint32_t id, const std::string &argument) {
    if (host.reportMessage) {
        host.reportMessage(id, argument);
        return;
    }
    std::string text = bundle_string(id, 0, false);
    if (!argument.empty()) text = format_text(text, {std::string_view(argument)});
    report_app_msg(nullptr, text.c_str(), msg::kError, 0, 0, host.window);
}

// The ceremony registered under one criterion: 0 found, 1 none matches, -1 failure.
int lookup(const std::string &criterion, VQSObject *found) {
    const char *criteria[] = {criterion.c_str()};
    int16_t match = 0;
    *found = nullptr;
    if (VQXLookupInterface(VQSGetGlobalVQX(), kCeremonyInterface, kCeremonyVersion, 0, criteria, 1, &match, found) !=
        0)
        return -1;
    // An object may come back even when nothing matches, so its reference is released before the
    // pointer is cleared. On 0 the reference passes to the caller, who has to release it.
    if (match == kNoneMatches || !*found) {
        if (*found) VQSObject_ReleaseRef(*found);
        *found = nullptr;
        return 1;
    }
    return 0;
}

// Frees the text on every way out of run_signing_ceremony, which has many early returns.
struct Literal {
    char *text = nullptr;
    ~Literal() { cp_freeA(text); }
};

} // namespace

int32_t run_signing_ceremony(const CeremonyHost &host, VQSObject button) {
    ActualOnDebugStringf("CSigningCeremony::CSigningCeremony");
    // No ceremony starts inside another, nor inside a check of the signatures: the form is
    // in the middle of it.
    if (document_waiting(WaitKind::Ceremony) || document_waiting(WaitKind::Check)) {
        tb::ui::beep();
        return -1;
    }
    Literal format;
    // The call can succeed and still leave format.text null; the parameters are then skipped and
    // the choice falls to the fixed criterion below.
    if (!button || ZFLGetLiteralByRefEx(button, nullptr, "signformat", 0, kLiteralCharSet, nullptr, &format.text) != 0) {
        report_pending(host);
        return -1;
    }
    std::string engine, ceremonyName;
    bool hasCeremony = false, hasEngine = false;
    if (format.text) {
        char *type = nullptr, *subtype = nullptr, **keys = nullptr, **values = nullptr;
        int16_t count = 0;
        if (ZUMIMEBreakIntoParts(format.text, &type, &subtype, &keys, &values, &count) != 0) {
            report_pending(host);
            return -1;
        }
        // A later parameter of the same name replaces an earlier one.
        for (int16_t i = 0; i < count; ++i) {
            // The arrays and their entries may be null: a missing key is skipped, and a missing
            // value becomes an empty string.
            if (!keys || !keys[i]) continue;
            std::string key = keys[i], value = values && values[i] ? values[i] : "";
            // The flags record that a parameter was present, apart from its value, because the
            // choice below depends on presence.
            if (key == "engine") engine = value, hasEngine = true;
            else if (key == "ceremony") ceremonyName = value, hasCeremony = true;
        }
        // Keys and values were copied into strings above, so nothing points into the parts once
        // they are freed.
        ZUMIMECleanUpParts(&type, &subtype, &keys, &values, count);
    }
    VQSObject ceremony = nullptr;
    // The value "default" skips this lookup and leaves ceremony null, which leads straight to the
    // default below.
    if (!(hasCeremony && ceremonyName == "default")) {
        // With engine=E alone the criterion is "E"; with ceremony=X beside it, "X" is used and the
        // engine is ignored.
        std::string criterion = hasCeremony ? ceremonyName : hasEngine ? engine : "No engine Signing Ceremony";
        int found = lookup(criterion, &ceremony);
        if (found < 0) {
            report_pending(host);
            return -1;
        }
        // A ceremony asked for by name must exist, so its absence ends the run. One looked up by
        // engine or by the fixed text may be missing, and the default takes its place.
        if (found > 0 && hasCeremony) {
            report(host, kMsgCeremonyMissing, cut_utf8(ceremonyName, 100));
            return -1;
        }
    }
    if (!ceremony) {
        int found = lookup("Default Signing Ceremony", &ceremony);
        if (found < 0) {
            report_pending(host);
            return -1;
        }
        if (found > 0) {
            report(host, kMsgDefaultMissing, {});
            return -1;
        }
    }
    // From here on each return releases the ceremony. The returns above come before a reference is
    // held.
    struct Release {
        VQSObject o;
        ~Release() { VQSObject_ReleaseRef(o); }
    } release{ceremony};

    // True is passed as -1 and false as 0. A host without the modifiable callback counts as
    // modifiable.
    int32_t readOnly = host.modifiable && !host.modifiable() ? -1 : 0;
    int16_t engineState = 0;
    if (ZFLDigitalSignatureEngineAvailable(format.text, nullptr, &engineState) != 0) {
        report_pending(host);
        return -1;
    }
    int32_t writable = -1;
    {
        int32_t locked = 0;
        // Only a successful query that reports a lock gives 0. Otherwise the pending error is
        // cleared, so that a later report_pending does not show it.
        if (ZFLIsWriteable(button, 0, &locked) == 0 && locked) writable = 0;
        else ZEClearError(0);
    }
    std::string filter = host.identityFilter ? host.identityFilter() : std::string();
    // The form lies two levels above the button.
    VQSObject form = ZFLGetParent(ZFLGetParent(button));
    // Starts as a failure, so a ceremony that leaves it unset does not count as signed.
    int32_t result = -1;
    if (host.apiCallInProgress) host.apiCallInProgress(true);
    int32_t st = 0;
    {
        // The ceremony asks each signer's list once: its listing's answer serves its check
        // after signing.
        CeremonyPass pass;
        // The ceremony is a wait of the document from its start to its end, its dialog shown,
        // hidden or not yet up: the page's input and every command wait for it.
        const DocumentWait wait(WaitKind::Ceremony);
        // The inner block ends the pass and the document's wait as soon as this returns, before
        // the host is told that the call is over and before an error is reported.
        st = SCExecute(ceremony, reinterpret_cast<uintptr_t>(host.window), form, button, filter.c_str(), readOnly,
                       writable, engineState, &result);
    }
    if (host.apiCallInProgress) host.apiCallInProgress(false);
    if (st != 0) {
        report_pending(host);
        return -1;
    }
    // st says whether the call worked, result how the ceremony ended. A non-zero result returns -1
    // without a message and leaves the document unmarked.
    if (result != 0) return -1;
    if (host.markModified) host.markModified();
    return 0;
}

} // namespace tb::viewer
