// The data pool's stream-shaped methods, run by name: DPRead and DPWrite move size × count
// bytes through argument 0's octets, DPGets reads a line into argument 0's string, DPBigRead
// and DPBigWrite move the octets whole, DPReadAvailableIntoBuffer fills them. The byte count
// a caller names is checked against what the record holds before the C function sees the
// buffer, in 64 bits so that no product of two 32-bit values wraps.
//
// Their proxy slots: the handler frees and replaces what a by-reference item holds, and the
// buffers here are the caller's own (often on its stack). So the slots give the handler a
// buffer of their own, copy back only bytes that fit in the caller's buffer, and free it.
#include "hand/ctransl_hand.h"

#include <cstdint>
#include <cstring>

#include "gen/ctransl_gen_rt.h"
#include "tamberly/cp_string.h"
#include "DataPool_impl.h"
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

// DPBigRead and DPBigWrite: argument 0's octets, their data and length as values; a 16-bit
// status, sign-extended when it fails.
int32_t DataPool_DPBigRead(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {13};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 0, kLocation)) return -1;
    auto &buf = a[0]->value.sequence;
    int16_t st = DPBigRead(buf.data, buf.data ? buf.length : 0, target);
    if (st != 0) return rt::failed(st, kLocation);
    return 0;
}

int32_t DataPool_DPBigWrite(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {13};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 0, kLocation)) return -1;
    const auto &buf = a[0]->value.sequence;
    int16_t st = DPBigWrite(buf.data, buf.data ? buf.length : 0, target);
    if (st != 0) return rt::failed(st, kLocation);
    return 0;
}

// DPReadAvailableIntoBuffer: argument 0's octets as data and length, the count read into the
// return record. The C function runs the veto and the table test; a null target is refused
// first, as for every method that the slot serves.
int32_t DataPool_DPReadAvailableIntoBuffer(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {13};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 2, kLocation)) return -1;
    if (!target) return rt::null_target(DataPool_ID_DPReadAvailableIntoBuffer, kLocation);
    auto &buf = a[0]->value.sequence;
    int32_t got = 0;
    int16_t st = DPReadAvailableIntoBuffer(target, static_cast<uint8_t *>(buf.data), buf.data ? buf.length : 0, &got);
    if (st != 0) return rt::failed(st, kLocation);
    ret->value.longValue = got;
    return 0;
}

namespace {

// The bytes a proxy slot's buffer holds: size × count in 64 bits, -1 when negative or past
// what a 32-bit length can name.
int32_t slot_bytes(int32_t size, int32_t count) {
    if (size < 0 || count < 0) return -1;
    int64_t want = static_cast<int64_t>(size) * count;
    return want > INT32_MAX ? -1 : static_cast<int32_t>(want);
}

// A buffer the handler may free and replace, freed when the slot ends.
struct Owned {
    uint8_t *data = nullptr;
    int32_t length = 0;
    ~Owned() { zt_free(data); }
};

// Copies what the handler delivered into the caller's buffer of `room` bytes; more than fits
// is a failure of the other side ((32, -1, location, 118)), nothing copied.
bool deliver(const Owned &got, void *to, int32_t room, int32_t location) {
    if (got.length < 0 || got.length > room || (got.length > 0 && !got.data)) {
        rt::proxy_failed(-1, location);
        return false;
    }
    if (got.length > 0) std::memcpy(to, got.data, static_cast<size_t>(got.length));
    return true;
}

} // namespace

// read: the C function hands the address of its buffer argument and a null length; the
// handler gets a buffer of the slot's own, and the result is the count it reports.
int32_t DataPool_DPRead_Slot(const rt::ProxyCall &call, VQSObject object, void **buffer, int32_t zero, int32_t size,
                             int32_t count) {
    (void)zero;
    int32_t room = slot_bytes(size, count);
    if (room < 0 || !buffer || (room > 0 && !*buffer)) {
        rt::invalid(call.location);
        return 0;
    }
    Owned got;
    int32_t result = 0;
    if (handle(call, object, "%bat%ils%ils%rls", &got.data, &got.length, size, count, &result) != 0) return 0;
    // A count of elements beyond the bytes delivered would have the caller read bytes
    // that never arrived.
    if (result < 0 || static_cast<int64_t>(result) * size > got.length) {
        rt::proxy_failed(-1, call.location);
        return 0;
    }
    if (!deliver(got, *buffer, room, call.location)) return 0;
    return result;
}

int32_t DataPool_DPWrite_Slot(const rt::ProxyCall &call, VQSObject object, const void *buffer, int32_t bytes,
                              int32_t size, int32_t count) {
    if (bytes < 0 || (bytes > 0 && !buffer)) {
        rt::invalid(call.location);
        return 0;
    }
    int32_t result = 0;
    if (handle(call, object, "%iat%ils%ils%rls", static_cast<const uint8_t *>(buffer), bytes, size, count, &result) !=
        0)
        return 0;
    return result;
}

// gets: the line comes back as the result string and is copied into the caller's buffer with
// its terminator; a null result (nothing left to read) is null. The count travels as 16
// bits, so a larger buffer is offered 32767 bytes.
char *DataPool_DPGets_Slot(const rt::ProxyCall &call, VQSObject object, char **buffer, int32_t size) {
    if (!buffer || !*buffer || size <= 0) {
        rt::invalid(call.location);
        return nullptr;
    }
    int wanted = size > INT16_MAX ? INT16_MAX : static_cast<int>(size);
    char *held = nullptr;
    char *line = nullptr;
    int32_t st = handle(call, object, "%bs%ihs%rs", &held, wanted, &line);
    cp_freeA(held);
    if (st != 0) {
        cp_freeA(line);
        return nullptr;
    }
    if (!line) return nullptr;
    size_t length = std::strlen(line);
    if (length >= static_cast<size_t>(wanted)) {
        cp_freeA(line);
        rt::proxy_failed(-1, call.location);
        return nullptr;
    }
    std::memcpy(*buffer, line, length + 1);
    cp_freeA(line);
    return *buffer;
}

// bigRead: the caller's count is what its buffer holds; the bytes delivered replace the
// buffer's start and their number the count.
int16_t DataPool_DPBigRead_Slot(const rt::ProxyCall &call, VQSObject object, void **buffer, int32_t *count) {
    if (!buffer || !count || *count < 0 || (*count > 0 && !*buffer)) {
        rt::invalid(call.location);
        return -1;
    }
    Owned got;
    if (handle(call, object, "%bat", &got.data, &got.length) != 0) return -1;
    if (!deliver(got, *buffer, *count, call.location)) return -1;
    *count = got.length;
    return 0;
}

int16_t DataPool_DPBigWrite_Slot(const rt::ProxyCall &call, VQSObject object, const void *buffer, int32_t count) {
    if (count < 0 || (count > 0 && !buffer)) {
        rt::invalid(call.location);
        return -1;
    }
    return handle(call, object, "%iat", static_cast<const uint8_t *>(buffer), count) == 0 ? 0 : -1;
}

// readAvailableIntoBuffer: the buffer travels by reference, so that the bytes read come
// back (an input item would leave them on the other side); the count may not pass what
// was delivered.
int16_t DataPool_DPReadAvailableIntoBuffer_Slot(const rt::ProxyCall &call, VQSObject object, uint8_t *buffer,
                                                int32_t size, int32_t *count) {
    if (!count || size < 0 || (size > 0 && !buffer)) {
        rt::invalid(call.location);
        return -1;
    }
    Owned got;
    int32_t result = 0;
    if (handle(call, object, "%bat%rls", &got.data, &got.length, &result) != 0) return -1;
    if (result < 0 || result > got.length) {
        rt::proxy_failed(-1, call.location);
        return -1;
    }
    if (!deliver(got, buffer, size, call.location)) return -1;
    *count = result;
    return 0;
}

} // namespace tb::ctransl::hand
