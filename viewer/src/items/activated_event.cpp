// The `activated` state and task types (see activated_event.h).
#include "items/activated_event.h"

#include <string>

#include "formNodeP.h"
#include "items/items.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "items/probe_errors.h"

namespace tb::viewer {
namespace {
// Turns the word of a node's type option into a task code, and writes and reads the node's
// activated option. The lookup goes through one table, in which some words count only from a given
// form version, and falls back to the default its caller passes. A write keeps a fixed order: the
// hook, the hold on the change pass, the text, the release, then the pass for that one option.
constexpr uint32_t kVersion60 = 0x6000000, kVersion65 = 0x6050000;

constexpr TaskWord kTypeWords[] = {
    {"select", task_type::kSelect, false},   {"link", task_type::kLink, false},
    {"done", task_type::kDone, false},       {"submit", task_type::kSubmit, false},
    {"replace", task_type::kReplace, false}, {"save", task_type::kSave, false},
    {"saveas", task_type::kSave, true},      {"saveform", task_type::kSaveForm, true},
    {"print", task_type::kPrint, false},     {"enclose", task_type::kEnclose, false},
    {"extract", task_type::kExtract, false}, {"remove", task_type::kRemove, false},
    {"display", task_type::kDisplay, false}, {"cancel", task_type::kCancel, false},
    {"pagedone", task_type::kPageDone, false}, {"signature", task_type::kSignature, false},
    {"refresh", task_type::kRefresh, false},
};

uint32_t version_of(VQSObject node) { return form_version_of(form_of(node)); }
} // namespace

std::span<const TaskWord> task_words() { return kTypeWords; }

int32_t default_task_type(VQSObject node) {
    return version_of(node) >= kVersion60 ? task_type::kSelect : task_type::kLink;
}

int32_t item_task_type(VQSObject node, int32_t defaultType) {
    if (!node) return task_type::kNone;
    const std::optional<std::string> word = reference_literal(node, "type");
    if (!word) return defaultType;
    for (const TaskWord &t : kTypeWords) {
        if (*word != t.word) continue;
        // A word newer than the form counts as no word: saveas in a 6.0 form gives defaultType,
        // not the save code.
        if (t.from65 && version_of(node) < kVersion65) return defaultType;
        return t.code;
    }
    return defaultType;
}

bool ActivatedEvent::set_activated(int32_t state) {
    VQSObject node = item_ ? item_->node() : nullptr;
    if (!node || !item_->form_node()) return false;
    const char *text = state == kActivatedOn ? "on" : state == kActivatedOff ? "off" : "maybe";
    on_activating(state);
    if (host_) host_->hold_change_pass(true);
    // Kept and put back instead of being cleared, so that a nested call on the same event does not
    // end the flag while the outer write is still going on.
    const bool before = writing_;
    writing_ = true;
    {
        const ProbeErrors probe;
        ZFLSetLiteralByRef(node, "activated", 0, text);
        forget_option_reads();
    }
    writing_ = before;
    if (host_) {
        host_->hold_change_pass(false);
        host_->apply_item_change(node, kOptionActivated, text);
        return true;
    }
    // Without a host the text has been written, but no change pass was run for it.
    return false;
}

int32_t ActivatedEvent::get_activated() const {
    VQSObject node = item_ ? item_->node() : nullptr;
    if (!node) return kActivatedOff;
    const std::optional<std::string> v = reference_literal(node, "activated");
    // An optional without a value equals neither word, so an absent option falls through to off.
    if (v == "on") return kActivatedOn;
    if (v == "maybe") return kActivatedMaybe;
    return kActivatedOff;
}

} // namespace tb::viewer
