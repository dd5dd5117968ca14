// The data pool's stream-shaped methods, run by name: DPRead and DPWrite move size × count
// bytes through argument 0's octets, DPGets reads a line into argument 0's string. The
// byte count a caller names is checked against what the record holds before the C function
// sees the buffer, in 64 bits so that no product of two 32-bit values wraps.
#include "hand/ctransl_hand.h"

#include <cstring>

#include "gen/ctransl_gen_rt.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"

namespace tb::ctransl::hand {
namespace {

constexpr int32_t kLocation = 105045; // DataPool_Marshal

// size × count bytes fit in `length` bytes: both non-negative, the product computed in
// 64 bits. A null buffer holds nothing.
bool fits(int32_t size, int32_t count, const void *data, int32_t length) {
    if (size < 0 || count < 0 || length < 0) return false;
    int64_t want = static_cast<int64_t>(size) * static_cast<int64_t>(count);
    if (want == 0) return true;
    return data != nullptr && want <= static_cast<int64_t>(length);
}

// DPRead and DPWrite: octets, long size, long count, long result.
template <typename Call>
int32_t move_bytes(VQSObject target, Rec **a, int32_t n, Rec *ret, Call call) {
    static constexpr uint8_t kCodes[] = {13, 2, 2};
    if (!rt::records_ok(a, n, kCodes, 3, ret, 2, kLocation)) return -1;
    auto &buf = a[0]->value.sequence;
    int32_t size = a[1]->value.longValue, count = a[2]->value.longValue;
    if (!fits(size, count, buf.data, buf.length)) return rt::invalid(kLocation);
    int32_t seed = rt::seed();
    int32_t v = call(buf.data, size, count, target);
    if (ret) ret->value.longValue = v;
    if (rt::seed_failed(seed, kLocation)) return -1;
    return 0;
}

} // namespace

int32_t DataPool_DPRead(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return move_bytes(target, a, n, ret, [](void *d, int32_t s, int32_t c, VQSObject p) { return DPRead(d, s, c, p); });
}

int32_t DataPool_DPWrite(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return move_bytes(target, a, n, ret,
                      [](void *d, int32_t s, int32_t c, VQSObject p) { return DPWrite(d, s, c, p); });
}

// DPGets: string buffer (by reference), 16-bit count, string result. The line is read into
// the string argument 0 holds, so the count may not exceed that string's bytes with its
// terminator. The result record gets a copy of the line: the returned pointer can be
// argument 0's own buffer, which that record alone frees.
int32_t DataPool_DPGets(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {5, 4};
    if (!rt::records_ok(a, n, kCodes, 2, ret, 5, kLocation)) return -1;
    char *buffer = a[0]->value.stringValue;
    int16_t count = a[1]->value.shortValue;
    int64_t room = buffer ? static_cast<int64_t>(std::strlen(buffer)) + 1 : 0;
    if (count < 0 || count > room) return rt::invalid(kLocation);
    int32_t seed = rt::seed();
    char *line = DPGets(buffer, count, target);
    if (rt::seed_failed(seed, kLocation)) return -1;
    if (ret) {
        ret->value.stringValue = line;
        if (rt::dup_borrowed(ret->value.stringValue, kLocation) != 0) return -1;
    }
    return 0;
}

} // namespace tb::ctransl::hand
