// An edit-check record's input, set by name. The record's C function hands its narrow text
// to every implementation unconverted; run by name, the text reaches the slot in the kind
// the implementation declares, so a wide implementation reads UTF-16 and never UTF-8 bytes
// as 16-bit units.
#include <string>

#include "FTCheckRec_impl.h"
#include "capiruntime/frame/frame.h"
#include "hand/ctransl_hand.h"
#include "platform/utf.h"

namespace tb::ctransl::hand {
namespace {

namespace fr = tb::frame;

constexpr int32_t kLocation = 100950; // FTCheckRec_Marshal

// The method as the frame sees it: text, so that the implementation's kind is looked up;
// the status is judged on its low 16 bits, as the C function does.
constexpr fr::Method kSetInput{"gen_c/translators/c/to/hand",
                               FTCheckRec_LEVEL,
                               FTCheckRec_Slot_FTSetInputString,
                               0x01000300u,
                               FTCheckRec_ID_FTSetInputString,
                               FTCheckRec_ID_FTSetInputString + 1,
                               fr::Result::Status,
                               16,
                               fr::Missing::Error,
                               true,
                               true,
                               fr::TextlessKinds::Caller,
                               false,
                               false,
                               true};

} // namespace

int32_t FTCheckRec_FTSetInputString(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {5};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 0, kLocation)) return -1;
    if (!target) return rt::null_target(FTCheckRec_ID_FTSetInputString, kLocation);
    // Veto, table version and slot: reported by the frame under the method's id.
    fr::Located at = fr::locate(kSetInput, target, kSetInput.id, fr::kNarrow, false, nullptr, 0);
    if (at.state == fr::Located::Failed) return rt::failed(-1, kLocation);
    if (at.state == fr::Located::Absent) return 0;
    const char *input = a[0]->value.stringValue;
    int32_t r;
    if (at.implKind == fr::kWide) {
        std::u16string wide = input ? tb::platform::utf8_to_utf16(input) : std::u16string();
        r = reinterpret_cast<int32_t (*)(VQSObject, const char16_t *)>(at.proc)(target,
                                                                               input ? wide.c_str() : nullptr);
    } else {
        r = reinterpret_cast<FTCheckRec_FTSetInputString_SlotA>(at.proc)(target, input);
    }
    int32_t cause = fr::status_cause(kSetInput, r);
    if (cause != 0) return rt::failed(cause, kLocation);
    return 0;
}

} // namespace tb::ctransl::hand
