// The XFDL library's text results, run by name and reached through proxies: the library's
// version and the name of a keyword code, both new strings that belong to the caller. The
// code travels as a 16-bit value: the class stub passes the low 16 bits of its record, the
// proxy slot hands the handler the 16-bit code widened with its sign.
#include "hand/ctransl_hand.h"
#include "tamberly/xfdl_functions.h"

namespace tb::ctransl::hand {
namespace {

constexpr int32_t kLocation = 101100; // XFDL_Marshal

} // namespace

int32_t XFDL_ZFLGetLibVersion(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    if (!rt::records_ok(a, n, nullptr, 0, ret, 5, kLocation)) return -1;
    return text_result(ret, false, kLocation, [&] { return ZFLGetLibVersionByObject(target); });
}

int32_t XFDL_ZFLFindNameByCode(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {1};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 5, kLocation)) return -1;
    int16_t code = static_cast<int16_t>(a[0]->value.ulongValue);
    return text_result(ret, false, kLocation, [&] { return ZFLFindNameByCodeByObject(target, code); });
}

char *XFDL_ZFLGetLibVersion_Slot(const rt::ProxyCall &call, VQSObject object) {
    return text_slot(call, object, "%rs");
}

char *XFDL_ZFLFindNameByCode_Slot(const rt::ProxyCall &call, VQSObject object, int32_t code) {
    return text_slot(call, object, "%ilu%rs", static_cast<int>(static_cast<int16_t>(code)));
}

} // namespace tb::ctransl::hand
