// The C functions of com.vexo.io.DataPool that depart from the generated pattern: the
// pool comes last (the argument order of the C stream functions), the implementation
// receives computed arguments (DPRead, DPWrite, DPBigRead, DPGets), DPClose takes the
// address of the caller's pool variable, and DPGets converts through the dedicated line
// helpers instead of the frame's conversions. Each still runs the frame's steps (object
// test, veto, table version and slot, error seed) through the generated slot typedefs.
#include <cstdint>

#include "DataPool.h"
#include "DataPool_impl.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"

namespace {

namespace fr = tb::frame;

constexpr const char *kSource = "capilib/datapool/datapool_c";

// The interface every pool's level holds: the records name it, and the frame refuses an
// object of another interface.
constexpr fr::Interface kInterface = TB_FRAME_INTERFACE(DataPool_CLASS_NAME);

// The records of the functions that take the pool last, as the C stream functions take
// their stream; DPClose takes the address of the caller's pool variable first.
constexpr fr::Method named(fr::Method m, const char *function) {
    m = fr::named(m, function, &kInterface);
    m.objectArgument = "the pool (its last argument)";
    return m;
}
constexpr fr::Method value_method(int32_t slot, int32_t width, const char *function) {
    return named(fr::Method{kSource, DataPool_LEVEL, slot, 0x01000300u, 105056 + 3 * slot, 105057 + 3 * slot,
                            fr::Result::Value, static_cast<uint8_t>(width), fr::Missing::Error, true, false,
                            fr::TextlessKinds::Caller},
                 function);
}
constexpr fr::Method status_method(int32_t slot, const char *function) {
    return named(fr::Method{kSource, DataPool_LEVEL, slot, 0x01000300u, 105056 + 3 * slot, 105057 + 3 * slot,
                            fr::Result::Status, 16, fr::Missing::Error, true, false, fr::TextlessKinds::Caller},
                 function);
}

constexpr fr::Method kM_DPRead = value_method(DataPool_Slot_DPRead, 32, "DPRead");
constexpr fr::Method kM_DPWrite = value_method(DataPool_Slot_DPWrite, 32, "DPWrite");
constexpr fr::Method kM_DPClose = [] {
    fr::Method m = status_method(DataPool_Slot_DPClose, "DPClose");
    m.objectArgument = "the pool (its first argument)"; // the pool its variable holds
    return m;
}();
constexpr fr::Method kM_DPPutc = value_method(DataPool_Slot_DPPutc, 16, "DPPutc");
constexpr fr::Method kM_DPUnGetc = value_method(DataPool_Slot_DPUnGetc, 16, "DPUnGetc");
constexpr fr::Method kM_DPGets = value_method(DataPool_Slot_DPGets, 32, "DPGets");
constexpr fr::Method kM_DPBigRead = status_method(DataPool_Slot_DPBigRead, "DPBigRead");
constexpr fr::Method kM_DPBigWrite = status_method(DataPool_Slot_DPBigWrite, "DPBigWrite");
constexpr fr::Method kM_DPReadAvailableIntoBuffer = [] {
    fr::Method m = status_method(DataPool_Slot_DPReadAvailableIntoBuffer, "DPReadAvailableIntoBuffer");
    m.version = 0x01030300u;
    m.objectArgument = nullptr; // the pool comes first here
    return m;
}();
static_assert(kM_DPRead.id == DataPool_ID_DPRead && kM_DPGets.id == DataPool_ID_DPGets &&
              kM_DPBigWrite.id == DataPool_ID_DPBigWrite);

// size × count in 64 bits: a negative factor or a total beyond 2^31-1 is handed on as -1,
// which the implementation refuses (107) before a byte moves.
int32_t total_bytes(int32_t size, int32_t count) {
    if (size < 0 || count < 0) return -1;
    int64_t total = static_cast<int64_t>(size) * count;
    return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

template <class Ret, class SlotA, class SlotW, class... A>
Ret plain(const fr::Method &m, VQSObject pool, A... a) {
    return fr::call<Ret, SlotA, SlotW>(m, pool, fr::kNarrow, fr::Plain<A>(a)...);
}
template <class Ret, class SlotA, class SlotW, class... A>
Ret by_proc(const fr::Method &m, VQSObject pool, VQSProc proc, int32_t callerKind, int32_t procKind, A... a) {
    return fr::call_by_proc<Ret, SlotA, SlotW>(m, pool, proc, callerKind, procKind, fr::Plain<A>(a)...);
}

// A null buffer for bytes to move (a count above 0) is refused before anything else,
// naming the function and the buffer; with nothing to move a null buffer is an empty one.
bool buffer_refused(const fr::Method &m, const void *buffer, bool bytes, const char *which) {
    return bytes && fr::null_refused(m, m.id, buffer, which);
}

bool line_buffer_refused(const void *buffer, int32_t size) {
    if (buffer || size == 0) return false;
    TB_FRAME_REFUSE(kM_DPGets, kM_DPGets.id, "the buffer (its first argument) is null, with a size of %d (a new line is "
                    "asked for with a null buffer and a size of 0)", static_cast<int>(size));
    return true;
}
// A buffer has room for a character and its NUL, a size of 2 or more: a smaller one is refused,
// once the pool is known to be one, before anything is read, naming the size and why.
bool line_size_refused(const void *buffer, int32_t size, bool wide) {
    if (!buffer || size >= 2) return false;
    TB_FRAME_REFUSE(kM_DPGets, kM_DPGets.id,
                    "the size (its second argument) of the buffer is %d, which holds no character before its NUL "
                    "(a buffer needs a size of 2 %s or more; a null buffer with a size of 0 asks for a new line)",
                    static_cast<int>(size), wide ? "units" : "bytes");
    return true;
}

int16_t close_variable(VQSObject *pool, VQSProc proc, int32_t callerKind, int32_t procKind, bool byProc) {
    if (!pool) {
        TB_FRAME_REFUSE(kM_DPClose, kM_DPClose.id, "the address of the pool variable (its first argument) is null");
        return -1;
    }
    if (!*pool) return 0;
    int16_t r = byProc ? fr::call_by_proc<int16_t, DataPool_DPClose_SlotA, DataPool_DPClose_SlotW>(
                             kM_DPClose, *pool, proc, callerKind, procKind)
                       : fr::call<int16_t, DataPool_DPClose_SlotA, DataPool_DPClose_SlotW>(kM_DPClose, *pool,
                                                                                           fr::kNarrow);
    if (r == 0) *pool = nullptr;
    return r;
}

// The count out is required, and a null buffer takes no bytes: both refused before anything
// else, naming the function and the argument.
bool available_refused(const uint8_t *buffer, int32_t size, int32_t *count) {
    if (count) *count = 0;
    return buffer_refused(kM_DPReadAvailableIntoBuffer, buffer, size > 0, "buffer (its second argument)") ||
           fr::null_refused(kM_DPReadAvailableIntoBuffer, kM_DPReadAvailableIntoBuffer.id, count,
                            "count (its fourth argument)");
}

} // namespace

extern "C" {

// DataPool.DPRead id 105056
int32_t DPRead(void *buffer, int32_t size, int32_t count, VQSObject pool) {
    if (buffer_refused(kM_DPRead, buffer, size > 0 && count > 0, "buffer (its first argument)")) return 0;
    return plain<int32_t, DataPool_DPRead_SlotA, DataPool_DPRead_SlotW>(kM_DPRead, pool, &buffer, int32_t{0}, size,
                                                                         count);
}
int32_t DPReadByProc(VQSProc proc, int32_t callerKind, int32_t procKind, void *buffer, int32_t size, int32_t count,
                     VQSObject pool) {
    if (buffer_refused(kM_DPRead, buffer, size > 0 && count > 0, "buffer (its first argument)")) return 0;
    return by_proc<int32_t, DataPool_DPRead_SlotA, DataPool_DPRead_SlotW>(kM_DPRead, pool, proc, callerKind,
                                                                           procKind, &buffer, int32_t{0}, size, count);
}

// DataPool.DPWrite id 105059
int32_t DPWrite(const void *buffer, int32_t size, int32_t count, VQSObject pool) {
    if (buffer_refused(kM_DPWrite, buffer, size > 0 && count > 0, "buffer (its first argument)")) return 0;
    return plain<int32_t, DataPool_DPWrite_SlotA, DataPool_DPWrite_SlotW>(kM_DPWrite, pool, buffer,
                                                                           total_bytes(size, count), size, count);
}
int32_t DPWriteByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const void *buffer, int32_t size,
                      int32_t count, VQSObject pool) {
    if (buffer_refused(kM_DPWrite, buffer, size > 0 && count > 0, "buffer (its first argument)")) return 0;
    return by_proc<int32_t, DataPool_DPWrite_SlotA, DataPool_DPWrite_SlotW>(
        kM_DPWrite, pool, proc, callerKind, procKind, buffer, total_bytes(size, count), size, count);
}

// DataPool.DPClose id 105071
int16_t DPClose(VQSObject *pool) { return close_variable(pool, nullptr, 0, 0, false); }
int16_t DPCloseByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject *pool) {
    return close_variable(pool, proc, callerKind, procKind, true);
}

// DataPool.DPPutc id 105077
int16_t DPPutc(int16_t c, VQSObject pool) {
    return plain<int16_t, DataPool_DPPutc_SlotA, DataPool_DPPutc_SlotW>(kM_DPPutc, pool, c);
}
int16_t DPPutcByProc(VQSProc proc, int32_t callerKind, int32_t procKind, int16_t c, VQSObject pool) {
    return by_proc<int16_t, DataPool_DPPutc_SlotA, DataPool_DPPutc_SlotW>(kM_DPPutc, pool, proc, callerKind,
                                                                           procKind, c);
}

// DataPool.DPUnGetc id 105080
int16_t DPUnGetc(int16_t c, VQSObject pool) {
    return plain<int16_t, DataPool_DPUnGetc_SlotA, DataPool_DPUnGetc_SlotW>(kM_DPUnGetc, pool, c);
}
int16_t DPUnGetcByProc(VQSProc proc, int32_t callerKind, int32_t procKind, int16_t c, VQSObject pool) {
    return by_proc<int16_t, DataPool_DPUnGetc_SlotA, DataPool_DPUnGetc_SlotW>(kM_DPUnGetc, pool, proc, callerKind,
                                                                               procKind, c);
}

// DataPool.DPGets id 105083: a reader of the other kind is reached through the line
// helpers, which convert the line.
// The pool's slot kind is read only after the frame's object test: a null pool, and a pool
// of an earlier start (its method tables are gone), are refused before anything of it is read.
// A null buffer is the caller's asking for a new string, with a size of 0 only: with any other
// size it is refused before anything else, naming the function and the buffer.
char *DPGets(char *buffer, int32_t size, VQSObject pool) {
    if (line_buffer_refused(buffer, size)) return nullptr;
    if (fr::object_refused(kM_DPGets, kM_DPGets.id, pool, false, nullptr) ||
        fr::interface_refused(kM_DPGets, pool, kM_DPGets.id) || line_size_refused(buffer, size, false))
        return nullptr;
    if (fr::slot_kind(pool, DataPool_LEVEL, DataPool_Slot_DPGets) == fr::kWide) return DPGetsAToW(pool, &buffer, size);
    return plain<char *, DataPool_DPGets_SlotA, DataPool_DPGets_SlotA>(kM_DPGets, pool, &buffer, size);
}
TBWChar *DPGetsW(TBWChar *buffer, int32_t size, VQSObject pool) {
    if (line_buffer_refused(buffer, size)) return nullptr;
    if (fr::object_refused(kM_DPGets, kM_DPGets.id, pool, false, nullptr) ||
        fr::interface_refused(kM_DPGets, pool, kM_DPGets.id) || line_size_refused(buffer, size, true))
        return nullptr;
    if (fr::slot_kind(pool, DataPool_LEVEL, DataPool_Slot_DPGets) != fr::kWide) return DPGetsWToA(pool, &buffer, size);
    return fr::call<TBWChar *, DataPool_DPGets_SlotW, DataPool_DPGets_SlotW>(
        kM_DPGets, pool, fr::kWide, fr::Plain<TBWChar **>(&buffer), fr::Plain<int32_t>(size));
}
char *DPGetsByProc(VQSProc proc, int32_t callerKind, int32_t procKind, char *buffer, int32_t size,
                   VQSObject pool) {
    // The line helpers of the other kind are reached only with a pool the frame accepts.
    if (line_buffer_refused(buffer, size)) return nullptr;
    if (fr::object_refused(kM_DPGets, kM_DPGets.id, pool, true, proc) ||
        fr::interface_refused(kM_DPGets, pool, kM_DPGets.id) ||
        line_size_refused(buffer, size, callerKind == fr::kWide))
        return nullptr;
    if (callerKind != procKind && (callerKind == fr::kWide || callerKind == fr::kNarrow) &&
        (procKind == fr::kWide || procKind == fr::kNarrow)) {
        if (callerKind == fr::kNarrow) return DPGetsAToWByProc(pool, proc, &buffer, size);
        auto *w = reinterpret_cast<TBWChar *>(buffer);
        return reinterpret_cast<char *>(DPGetsWToAByProc(pool, proc, &w, size));
    }
    // Same kinds: the procedure reads lines of the caller's kind.
    if (callerKind == fr::kWide) {
        auto *w = reinterpret_cast<TBWChar *>(buffer);
        return reinterpret_cast<char *>(by_proc<TBWChar *, DataPool_DPGets_SlotW, DataPool_DPGets_SlotW>(
            kM_DPGets, pool, proc, callerKind, procKind, &w, size));
    }
    return by_proc<char *, DataPool_DPGets_SlotA, DataPool_DPGets_SlotA>(kM_DPGets, pool, proc, callerKind,
                                                                          procKind, &buffer, size);
}

// DataPool.DPBigRead id 105092
int16_t DPBigRead(void *buffer, int32_t count, VQSObject pool) {
    if (buffer_refused(kM_DPBigRead, buffer, count > 0, "buffer (its first argument)")) return -1;
    return plain<int16_t, DataPool_DPBigRead_SlotA, DataPool_DPBigRead_SlotW>(kM_DPBigRead, pool, &buffer, &count);
}
int16_t DPBigReadByProc(VQSProc proc, int32_t callerKind, int32_t procKind, void *buffer, int32_t count,
                        VQSObject pool) {
    if (buffer_refused(kM_DPBigRead, buffer, count > 0, "buffer (its first argument)")) return -1;
    return by_proc<int16_t, DataPool_DPBigRead_SlotA, DataPool_DPBigRead_SlotW>(kM_DPBigRead, pool, proc,
                                                                                 callerKind, procKind, &buffer, &count);
}

// DataPool.DPBigWrite id 105095
int16_t DPBigWrite(const void *buffer, int32_t count, VQSObject pool) {
    if (buffer_refused(kM_DPBigWrite, buffer, count > 0, "buffer (its first argument)")) return -1;
    return plain<int16_t, DataPool_DPBigWrite_SlotA, DataPool_DPBigWrite_SlotW>(kM_DPBigWrite, pool, buffer, count);
}
int16_t DPBigWriteByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const void *buffer, int32_t count,
                         VQSObject pool) {
    if (buffer_refused(kM_DPBigWrite, buffer, count > 0, "buffer (its first argument)")) return -1;
    return by_proc<int16_t, DataPool_DPBigWrite_SlotA, DataPool_DPBigWrite_SlotW>(kM_DPBigWrite, pool, proc,
                                                                                   callerKind, procKind, buffer, count);
}

// DataPool.DPReadAvailableIntoBuffer id 105125: the caller's buffer is filled as it is
// (no preset is written into it, so a buffer of size 0 is never touched); the count out
// is preset to 0.
int16_t DPReadAvailableIntoBuffer(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count) {
    if (available_refused(buffer, size, count)) return -1;
    return fr::call<int16_t, DataPool_DPReadAvailableIntoBuffer_SlotA, DataPool_DPReadAvailableIntoBuffer_SlotA>(
        kM_DPReadAvailableIntoBuffer, pool, fr::kNarrow, fr::Plain<uint8_t *>(buffer), fr::Plain<int32_t>(size),
        fr::Out<int32_t>(count, 0, true));
}
int16_t DPReadAvailableIntoBufferByProc(VQSObject pool, VQSProc proc, int32_t callerKind, int32_t procKind,
                                        uint8_t *buffer, int32_t size, int32_t *count) {
    if (available_refused(buffer, size, count)) return -1;
    return fr::call_by_proc<int16_t, DataPool_DPReadAvailableIntoBuffer_SlotA,
                            DataPool_DPReadAvailableIntoBuffer_SlotA>(
        kM_DPReadAvailableIntoBuffer, pool, proc, callerKind, procKind, fr::Plain<uint8_t *>(buffer),
        fr::Plain<int32_t>(size), fr::Out<int32_t>(count, 0, true));
}

} // extern "C"
