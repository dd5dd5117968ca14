// What every input item shares: the keypress protocol, the road from the widget's input to
// the item's value, the check of input while typing, and the leave rules (see items.h).
#include <cstring>

#include "FTCheckRec.h"
#include "formNodeP.h"
#include "items/items.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "items/probe_errors.h"
#include "items/placement.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"

namespace tb::viewer {
namespace {
constexpr uint32_t kVersion60 = 0x6000000;
constexpr uint32_t kReferenceCreates = 0x10001;
// Viewer preferences by their bundle ids.
constexpr uint32_t kPrefPredictiveChecking = 7270, kPrefForbidTaboutOnMandatory = 7862,
                   kPrefForbidTaboutOnError = 7863;

// A node without a literal reads the same as one holding an empty text.
std::string literal_of(VQSObject node) { return node_literal(node).value_or(""); }

// Writes `name` into an item's keypress and reads it back.
std::string exchange_keypress(VQSObject item, const std::string &name) {
    const ProbeErrors probe;
    if (!item) return {};
    if (ZFLSetLiteralByRef(item, "keypress", 0, name.c_str()) != 0) {
        // A failed write looks like a keypress that came back empty, so on_key_press passes the
        // key no further.
        return {};
    }
    return reference_literal(item, "keypress").value_or("");
}
} // namespace

// The key climbs from the item to the page global and then the form global, and an empty keypress
// read back at either of the first two ends the climb. The form global is the last stop, so its
// keypress is written and cleared without being read back. Changes are applied at the end however
// far the key got.
void InteractiveItem::on_key_press(const KeyStroke &key) {
    if (!node_) return;
    const std::string name = key_name(key);
    if (!exchange_keypress(node_, name).empty()) {
        ZFLSetLiteralByRef(node_, "keypress", 0, "");
        forget_option_reads();
        if (passes_key_on(key)) {
            VQSObject pageGlobal = page_global();
            if (!exchange_keypress(pageGlobal, name).empty()) {
                ZFLSetLiteralByRef(pageGlobal, "keypress", 0, "");
                forget_option_reads();
                if (VQSObject formGlobal = form_global()) {
                    ZFLSetLiteralByRef(formGlobal, "keypress", 0, name.c_str());
                    ZFLSetLiteralByRef(formGlobal, "keypress", 0, "");
                    forget_option_reads();
                }
            }
        }
    }
    if (PageHost *h = host()) h->apply_form_changes();
}

bool InteractiveItem::passes_key_on(const KeyStroke &) { return true; }

// The lock is looked at first, so a locked write-only item reports 1, not 2. A missing or unknown
// option means read-write.
int32_t InteractiveItem::edit_state(bool withLock) {
    if (withLock && is_locked()) return 1;
    const std::string s = reference_literal(node_, "editstate").value_or("");
    if (s == "readonly") return 1;
    if (s == "writeonly") return 2;
    return 0;
}

// The version test comes first: a form below it is plain even when its texttype says text/rtf.
bool InteractiveItem::is_rich_text() {
    return form_version_at_least(kVersion60) && reference_literal(node_, "texttype") == "text/rtf";
}

std::string InteractiveItem::stored_rtf() { return reference_literal(node_, "rtf").value_or(""); }

// Stores no value itself, it only has the host apply the form's changes; the result is 0 on every
// path, read-only included.
int32_t InteractiveItem::commit_input() {
    if (edit_state(true) == 1) return 0;
    if (is_locked()) {
        tb::ui::beep();
        return 0;
    }
    if (PageHost *h = host()) h->apply_form_changes();
    return 0;
}

// -1 means that there is no node, that no value node could be had, or that it cannot be written.
// Otherwise the result is the format result of what the node now holds, even when write_value
// found nothing to change.
int32_t InteractiveItem::set_value_text(const std::string &text, const std::optional<std::string> &rtf) {
    if (!node_) return -1;
    {
        const ProbeErrors probe;
        if (!cachedValue_) cachedValue_ = ZFLDereference(node_, "value", 0, kReferenceCreates);
        forget_option_reads();
        if (!cachedValue_) return -1;
        int32_t locked = 0;
        if (ZFLIsWriteable(cachedValue_, 0, &locked) != 0 || locked) return -1;
    }
    write_value(cachedValue_, text, rtf);
    return static_cast<int16_t>(ZFLGetFormatResult(cachedValue_));
}

void InteractiveItem::write_value(VQSObject valueNode, const std::string &text, const std::optional<std::string> &rtf) {
    const bool rich = is_rich_text();
    // For rich text both forms must match: "abc" turned bold keeps its text but has new RTF, so it
    // is still written. An absent rtf counts as empty and so clears a stored one. Returning here
    // also keeps an unchanged value from marking the form modified.
    if (literal_of(valueNode) == text && (!rich || stored_rtf() == rtf.value_or(""))) return;
    if (is_locked()) return;
    if (PageHost *h = host()) h->mark_modified();
    ZFLSetLiteral(valueNode, text.c_str());
    if (rich) {
        if (VQSObject r = ZFLDereference(node_, "rtf", 0, kReferenceCreates)) ZFLSetLiteral(r, rtf.value_or("").c_str());
        forget_option_reads();
    }
}

// Mode 0 yields -1 whether or not the item has a check record. In any other mode the input is
// accepted when the preference is off or there is no record, and a null text is refused once there
// is one. Without a host the preference is not asked and the check runs.
int32_t InteractiveItem::check_input(const char *text, int32_t mode) {
    const ProbeErrors probe;
    PageHost *h = host();
    if (h && !h->preference(kPrefPredictiveChecking) && mode != 0) return 0;
    VQSObject record = nullptr;
    if (!node_ || ZFLGetCheckRec(node_, &record) != 0 || !record) {
        return mode != 0 ? 0 : -1;
    }
    if (mode == 0) return -1;
    if (!text) return -100;
    FTSetInputStringEx(record, text);
    // Kept before the record is run again on the stored value, whose own result is dropped.
    const int32_t result = FTCheckValue(record, static_cast<int16_t>(mode));
    // The record goes back to the stored value, so that it describes what the form holds.
    const std::string stored = value().value_or("");
    FTSetInputStringEx(record, stored.c_str());
    FTCheckValue(record, static_cast<int16_t>(mode));
    return result;
}

bool InteractiveItem::can_leave() {
    const ProbeErrors probe;
    if (edit_state(true) == 1 || is_locked()) return true;
    VQSObject v = value_node();
    if (!v || ZFLGetFormatResult(v) == 0) {
        return true;
    }
    PageHost *h = host();
    if (!h) return true;
    const bool empty = literal_of(v).empty();
    // An empty value and a filled one that fails its format answer to different preferences: with
    // only the mandatory one set, an empty field holds the focus while a badly filled one lets it
    // go.
    return !h->preference(empty ? kPrefForbidTaboutOnMandatory : kPrefForbidTaboutOnError);
}

void InteractiveItem::request_focus(bool clear) {
    if (PageHost *h = host()) h->set_focus_item(clear ? nullptr : this);
}

} // namespace tb::viewer
