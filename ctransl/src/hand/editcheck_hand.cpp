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
