// The input stream's ReadChars, run by name and reached through proxies: the C function hands
// out a counted character array, which goes into the return record's sequence (an array
// the record held before is freed once replaced); the proxy slot lets the handler store the
// array and its 32-bit length straight in the caller's variables.
#include "hand/ctransl_hand.h"
#include "tamberly/stream_functions.h"

namespace tb::ctransl::hand {
namespace {

constexpr int32_t kLocation = 128600; // InputDataStream_Marshal
constexpr uint32_t kCharCode = 9;

} // namespace

int32_t InputDataStream_ReadChars(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {2};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 12, kLocation)) return -1;
    char *chars = nullptr;
    int32_t length = 0;
    int32_t st = InputDataStream_ReadChars(target, a[0]->value.longValue, &chars, &length);
    if (st != 0) {
        zt_free(chars);
        return rt::failed(st, kLocation);
    }
    void *old = ret->value.sequence.data;
    ret->value.sequence.data = chars;
    ret->value.sequence.length = chars ? length : 0;
    ret->value.sequence.value = 1;
    rt::replaced(ret->value, old, kCharCode);
    return 0;
}

int32_t InputDataStream_ReadChars_Slot(const rt::ProxyCall &call, VQSObject object, int32_t count, char **chars,
                                       int32_t *length) {
    if (!chars || !length) {
        rt::invalid(call.location);
        return -1;
    }
    *chars = nullptr;
    *length = 0;
    return handle(call, object, "%ils%rac", count, chars, length) == 0 ? 0 : -1;
}

} // namespace tb::ctransl::hand
