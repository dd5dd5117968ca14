// Edit checks around evaluation: the value type that the edit check of a node gives the
// values read from it, and the formatting of a result before it is written to a node.
#include "FTCheckRec.h"
#include "Element.h"
#include "Node.h"
#include "evaluate/value.h"
#include "evaluate/values_internal.h"
#include "reference/direct_calls.h"
#include "tamberly/cp_string.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "modulekit/direct_calls.h"
#include "modulekit/form_calls.h"
#include "tamberly/edit_check_functions.h"

#define CP_SOURCE u"src/compute/FormComputeUtils"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocApplyFormat = 3300;
constexpr int32_t kLocGetCheckRec = 3301;
constexpr int32_t kLocSetTypeFromFormat = 3302;

// Check types of edit-check records.
enum CheckType : int16_t {
    kCheckVoid = 0,
    kCheckInteger = 1,
    kCheckString = 2,
    kCheckDollar = 3,
    kCheckFloat = 4,
    kCheckMonth = 5,
    kCheckDayOfWeek = 6,
    kCheckYear = 7,
    kCheckTime = 8,
    kCheckDayOfMonth = 9,
    kCheckDate = 10,
};
constexpr int16_t kCheckError = -1000;

int32_t value_type_of_check(int16_t check) {
    switch (check) {
    case kCheckInteger:
        return kValueInteger;
    case kCheckDollar:
    case kCheckFloat:
        return kValueFloat;
    case kCheckString:
        return kValueString;
    case kCheckMonth:
        return kValueMonth;
    case kCheckDayOfWeek:
        return kValueDayOfWeek;
    case kCheckDate:
        return kValueDate;
    case kCheckDayOfMonth:
        return kValueDayOfMonth;
    case kCheckYear:
        return kValueYear;
    case kCheckTime:
        return kValueTime;
    default:
        return kValueUntyped;
    }
}

// ZFLGetCheckRec, its slot called without the call frame where the frame would do nothing
// else (modulekit/direct_calls.h). The method's status is 16 bits wide and judged on its low
// 16 bits, as the generated function judges it; a failure is recorded as that function
// records it.
int32_t form_node_check_rec(VQSObject formNode, VQSObject *record) {
    static constexpr modulekit::FrameMethod kGetCheckRec = TB_FRAME_METHOD(formNodeP, ZFLGetCheckRec);
    auto slot = modulekit::plain_slot<formNodeP_ZFLGetCheckRec_SlotW>(formNode, kGetCheckRec);
    if (!slot) return ZFLGetCheckRec(formNode, record);
    *record = nullptr;
    const auto cause = static_cast<int16_t>(slot(formNode, record));
    return cause == 0 ? 0 : modulekit::failed_as_frame(kGetCheckRec, cause);
}

} // namespace

int32_t XCUGetCheckRec(VQSObject node, VQSObject *record) {
    if (!record) {
        CP_INVALID(kLocGetCheckRec);
        return -1;
    }
    *record = nullptr;
    if (!node) return 0;
    uint32_t level = 0;
    if (int32_t st = direct::xfdl_type(node, &level); st != 0) {
        CP_CALL(kLocGetCheckRec, st);
        return st;
    }
    if (level != 4) return 0;
    int32_t isValue = -1;
    if (int32_t st = direct::check_local_name(node, u"value", &isValue); st != 0) {
        CP_CALL(kLocGetCheckRec, st);
        return st;
    }
    if (isValue != 0) return 0;
    int32_t inXFDL = -1;
    if (int32_t st = direct::in_xfdl_namespace(node, &inXFDL); st != 0) {
        CP_CALL(kLocGetCheckRec, st);
        return st;
    }
    if (inXFDL != 0) return 0;
    // The form node belongs to the DOM node and the record to the form node: neither is
    // counted for the caller.
    // The utilities' slot is called without the frame where the frame would only call it.
    VQSObject formNode = nullptr;
    if (int32_t st = modulekit::forms::convert_to_form_node(node, &formNode); st != 0) {
        CP_CALL(kLocGetCheckRec, st);
        return st;
    }
    if (!formNode) return 0;
    if (int32_t st = form_node_check_rec(formNode, record); st != 0) {
        *record = nullptr;
        CP_CALL(kLocGetCheckRec, st);
        return st;
    }
    return 0;
}

int32_t XCUSetTypeFromFormat(VQSObject node, int32_t *type) {
    if (!type) {
        CP_INVALID(kLocSetTypeFromFormat);
        return -1;
    }
    *type = kValueUntyped;
    VQSObject record = nullptr;
    if (int32_t st = XCUGetCheckRec(node, &record); st != 0) {
        CP_CALL(kLocSetTypeFromFormat, st);
        return st;
    }
    if (!record) return 0;
    const int16_t check = FTGetCheckType(record);
    if (check == kCheckError) {
        CP_CALL(kLocSetTypeFromFormat, check);
        return check;
    }
    *type = value_type_of_check(check);
    return 0;
}

int32_t XCUApplyFormat(VQSObject resultNode, ComputeValue *value) {
    if (!value) {
        CP_INVALID(kLocApplyFormat);
        return -1;
    }
    VQSObject record = nullptr;
    if (int32_t st = XCUGetCheckRec(resultNode, &record); st != 0) {
        CP_CALL(kLocApplyFormat, st);
        return st;
    }
    if (!record) return 0;
    const int16_t check = FTGetCheckType(record);
    // Whole-number types take a float result rounded, not its decimals.
    if (value->format == kFormatDouble &&
        (check == kCheckInteger || check == kCheckMonth || check == kCheckDayOfWeek || check == kCheckYear ||
         check == kCheckDayOfMonth)) {
        XCUConvertToInteger(value);
    }
    if (int32_t st = XCUConvertToString(value); st != 0) {
        CP_CALL(kLocApplyFormat, st);
        return st;
    }
    if (FTSetInputStringExW(record, ValueText(value)) != 0) {
        CP_CALL(kLocApplyFormat, -1);
        return -1;
    }
    // A rejected value stays as it was, unformatted.
    if (FTCheckFinalValue(record) != 0) return 0;
    TBWChar *formatted = FTGetOutputStringExW(record);
    if (formatted) {
        SetIntegerPayload(value, 0); // frees the old text
        value->format = kFormatOwned;
        value->string = formatted;
    } else {
        SetIntegerPayload(value, 0);
        value->format = kFormatBorrowed;
        value->string = const_cast<char16_t *>(EmptyText());
    }
    return 0;
}

} // namespace tb::compute
