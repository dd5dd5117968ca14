// An edit-check record's input, set by name. The record's C function hands its narrow text
// to every implementation unconverted; run by name, the text reaches the slot in the kind
// the implementation declares, so a wide implementation reads UTF-16 and never UTF-8 bytes
// as 16-bit units.
#include <atomic>
#include <string>

#include "FTCheckRec_impl.h"
#include "hand/ctransl_hand.h"
#include "platform/utf.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/legacy_objects.h"

namespace tb::ctransl::hand {
namespace {

constexpr int32_t kLocation = 100950; // FTCheckRec_Marshal

// The record's FTSetInputString slot, where its table is recent enough to hold it.
VQSProc input_slot(VQSObject target) {
    VEPV *set = target->vepv;
    if (!set || set->levelCount <= FTCheckRec_LEVEL) return nullptr;
    EPV *table = set->levels[FTCheckRec_LEVEL];
    if (!table || table->version < 0x01000300u || table->slotCount <= FTCheckRec_Slot_FTSetInputString) return nullptr;
    return std::atomic_ref<VQSProc>(table->slots[FTCheckRec_Slot_FTSetInputString]).load(std::memory_order_acquire);
}

} // namespace

int32_t FTCheckRec_FTSetInputString(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {5};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 0, kLocation)) return -1;
    if (!target) return rt::null_target(FTCheckRec_ID_FTSetInputString, kLocation);
    const char *input = a[0]->value.stringValue;
    VQSProc proc = input_slot(target);
    int16_t st;
    if (proc && VQSObject_IsMultibyte(target, FTCheckRec_LEVEL, FTCheckRec_Slot_FTSetInputString) == VQS_KIND_WIDE) {
        // The by-procedure form runs the veto and judges the status as the C function does;
        // it hands the slot the pointer it is given, here the UTF-16 text.
        std::u16string wide = input ? tb::platform::utf8_to_utf16(input) : std::u16string();
        st = FTSetInputStringByProc(target, proc, VQS_KIND_WIDE, VQS_KIND_WIDE,
                                    input ? reinterpret_cast<const char *>(wide.c_str()) : nullptr);
    } else {
        // A narrow slot, or none: the C function (its table test reports a missing slot).
        st = FTSetInputString(target, input);
    }
    if (st != 0) return rt::failed(st, kLocation);
    return 0;
}

} // namespace tb::ctransl::hand

// The edit checks' text results, run by name and reached through proxies. The record's and
// the manager's C functions hold FTGetFieldTemplate, FTGetMessage, FTGetOutputString and the
// manager's message and output string as data of the object: the return record gets a copy.
// The Ex forms and the manager's field template belong to the caller and go in as returned.
// Behind a proxy the kept strings are the slot's to keep (keep_text).
namespace tb::ctransl::hand {
namespace {

constexpr int32_t kManagerLocation = 100850; // FTManager_Marshal

using RecText = char *(*)(VQSObject);
int32_t record_text(RecText fn, bool borrowed, VQSObject target, Rec **a, int32_t n, Rec *ret) {
    if (!rt::records_ok(a, n, nullptr, 0, ret, 5, kLocation)) return -1;
    return text_result(ret, borrowed, kLocation, [&] { return fn(target); });
}

using NodeText = char *(*)(VQSObject, VQSObject);
int32_t manager_text(NodeText fn, bool borrowed, VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {6};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 5, kManagerLocation)) return -1;
    VQSObject node = a[0]->value.objectValue;
    return text_result(ret, borrowed, kManagerLocation, [&] { return fn(target, node); });
}

} // namespace

int32_t FTCheckRec_FTGetFieldTemplate(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return record_text(&FTGetFieldTemplate, true, target, a, n, ret);
}
int32_t FTCheckRec_FTGetMessage(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return record_text(&FTGetMessage, true, target, a, n, ret);
}
int32_t FTCheckRec_FTGetOutputString(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return record_text(&FTGetOutputString, true, target, a, n, ret);
}
int32_t FTCheckRec_FTGetOutputStringEx(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return record_text(&FTGetOutputStringEx, false, target, a, n, ret);
}
int32_t FTCheckRec_FTGetMessageEx(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return record_text(&FTGetMessageEx, false, target, a, n, ret);
}
int32_t FTCheckRec_FTGetFieldTemplateEx(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return record_text(&FTGetFieldTemplateEx, false, target, a, n, ret);
}

int32_t FTCheckRec_FTSetInputString_Slot(const rt::ProxyCall &call, VQSObject object, const char *input) {
    return handle(call, object, "%is", input) == 0 ? 0 : -1;
}

char *FTCheckRec_FTGetFieldTemplate_Slot(const rt::ProxyCall &call, VQSObject object) {
    return keep_text(object, "FTGetFieldTemplate", text_slot(call, object, "%rs"));
}
char *FTCheckRec_FTGetMessage_Slot(const rt::ProxyCall &call, VQSObject object) {
    return keep_text(object, "FTGetMessage", text_slot(call, object, "%rs"));
}
char *FTCheckRec_FTGetOutputString_Slot(const rt::ProxyCall &call, VQSObject object) {
    return keep_text(object, "FTGetOutputString", text_slot(call, object, "%rs"));
}
char *FTCheckRec_FTGetOutputStringEx_Slot(const rt::ProxyCall &call, VQSObject object) {
    return text_slot(call, object, "%rs");
}
char *FTCheckRec_FTGetMessageEx_Slot(const rt::ProxyCall &call, VQSObject object) {
    return text_slot(call, object, "%rs");
}
char *FTCheckRec_FTGetFieldTemplateEx_Slot(const rt::ProxyCall &call, VQSObject object) {
    return text_slot(call, object, "%rs");
}

// FTSetInputStringByNode: a value result, the 16-bit answer into the return record. The
// manager's by-object C function hands the input over as its narrow text.
int32_t FTManager_FTSetInputStringByNode(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {6, 5};
    if (!rt::records_ok(a, n, kCodes, 2, ret, 4, kManagerLocation)) return -1;
    int32_t seed = rt::seed();
    int16_t v = FTSetInputStringByNodeByObject(target, a[0]->value.objectValue, a[1]->value.stringValue);
    ret->value.shortValue = v;
    if (rt::seed_failed(seed, kManagerLocation)) return -1;
    return 0;
}
int32_t FTManager_FTGetFieldTemplateByNode(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return manager_text(&FTGetFieldTemplateByNodeByObject, false, target, a, n, ret);
}
int32_t FTManager_FTGetMessageByNode(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return manager_text(&FTGetMessageByNodeByObject, true, target, a, n, ret);
}
int32_t FTManager_FTGetOutputStringByNode(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return manager_text(&FTGetOutputStringByNodeByObject, true, target, a, n, ret);
}

// The manager's proxy slots name the form node class of their side.
int32_t FTManager_FTSetInputStringByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node,
                                              const char *input) {
    const char *sig = call.side == 0 ? "%io__com.vexo.xfdl.formNodeP%is%rhs"
                                     : "%io__com.Tamberly.xfdl.FormNodeP%is%rhs";
    int16_t result = 0;
    if (handle(call, object, sig, node, input, &result) != 0) return -1;
    return result;
}
char *FTManager_FTGetFieldTemplateByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node) {
    return text_slot(call, object, call.side == 0 ? "%io__com.vexo.xfdl.formNodeP%rs"
                                                  : "%io__com.Tamberly.xfdl.FormNodeP%rs", node);
}
char *FTManager_FTGetMessageByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node) {
    return keep_text(object, "FTGetMessageByNode",
                     text_slot(call, object, call.side == 0 ? "%io__com.vexo.xfdl.formNodeP%rs"
                                                            : "%io__com.Tamberly.xfdl.FormNodeP%rs", node));
}
char *FTManager_FTGetOutputStringByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node) {
    return keep_text(object, "FTGetOutputStringByNode",
                     text_slot(call, object, call.side == 0 ? "%io__com.vexo.xfdl.formNodeP%rs"
                                                            : "%io__com.Tamberly.xfdl.FormNodeP%rs", node));
}

} // namespace tb::ctransl::hand
