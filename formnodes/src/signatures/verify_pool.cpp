// The verify pool: see verify_pool.h.
//
// A pool either hands every byte written into it to the verifier, in order, or fails and
// stays failed: once a hand-on fails the verification is over, so a later write or close
// never sends bytes again (a resent block would feed the digest twice). The buffer counts
// as empty as soon as it is handed on. A close that fails leaves the pool to its owner,
// who releases it. The buffer is allocated when the object comes into scope; without it
// the pool is not made at all.
#include "signatures/verify_pool.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DataPool.h"
#include "DataPool_impl.h"
#include "Signature.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

#define VP_SOURCE u"src/nodecompat/digisign/verify_pool"
#define VP_INVALID(loc) VK_INVALID(VP_SOURCE, loc)
#define VP_CALL(loc, cause) VK_CALL(VP_SOURCE, loc, cause)
#define VP_UNIMPLEMENTED(loc) VK_UNIMPLEMENTED(VP_SOURCE, loc)
#define VP_REPORT(kind, cause, loc, message) VK_REPORT(VP_SOURCE, kind, cause, loc, message, nullptr)

namespace tb::nodecompat::digisign {
namespace {

constexpr int32_t kLocRegister = 6677;

// Each method reports under its implementation id.
#define VP_LOC(Method) (DataPool_ID_##Method - 1)

struct PoolRecord {
    VQSObject verifyState;     // the verification state of Signature VerifyStart (counted)
    VQSObject verifySignature; // the signature being verified (counted)
    uint8_t *buffer;           // kVerifyPoolBufferSize bytes
    int32_t fill;              // bytes waiting in `buffer`
    int32_t failed;            // a hand-on failed: the pool takes no more bytes
};

int32_t g_dataToken = 0;
modulekit::ClassGuard g_guard;

// One buffer kept for the next pool: a verification of many signatures makes a pool for
// each, and a new block of 1 MiB for each would be taken from the top of the heap and given
// back to it (with glibc, every free of a block that large also merges the heap's small
// free blocks) once a signature. A pool takes the kept buffer when there is one, and gives
// its own back when none is kept; any thread may.
std::atomic<uint8_t *> g_spareBuffer{nullptr};

uint8_t *take_buffer() {
    if (uint8_t *kept = g_spareBuffer.exchange(nullptr, std::memory_order_acquire)) return kept;
    return static_cast<uint8_t *>(std::malloc(kVerifyPoolBufferSize));
}

void give_back_buffer(uint8_t *buffer) {
    if (!buffer) return;
    uint8_t *none = nullptr;
    if (!g_spareBuffer.compare_exchange_strong(none, buffer, std::memory_order_release)) std::free(buffer);
}

// The pool's record, or null (reported: 107 for a null pool, 118 without a record).
PoolRecord *record_of(VQSObject pool, int32_t location) {
    if (!pool) {
        VP_INVALID(location);
        return nullptr;
    }
    void *data = nullptr;
    if (VQSObject_GetDataByToken(pool, g_dataToken, &data) != 0 || !data) {
        VP_CALL(location, 0);
        return nullptr;
    }
    return static_cast<PoolRecord *>(data);
}

// One block to the verifier. A failure marks the pool failed.
bool hand_on(PoolRecord *rec, const uint8_t *bytes, int32_t count, int32_t location) {
    if (!rec->verifySignature) {
        rec->failed = -1;
        VP_INVALID(location);
        return false;
    }
    int32_t st = Signature_VerifyNext(rec->verifySignature, rec->verifyState, bytes, count);
    if (st != 0) {
        rec->failed = -1;
        VP_CALL(location, st);
        return false;
    }
    return true;
}

// Refuses a pool that failed before: its verification is over.
bool usable(PoolRecord *rec, int32_t location) {
    if (rec->failed == 0) return true;
    VP_CALL(location, -1);
    return false;
}

int32_t in_scope(VQSObject object, uintptr_t, AMArgsMap *args) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_dataToken, &data) != 0 || !data) {
        VP_CALL(kLocRegister, 0);
        return -1;
    }
    auto *rec = static_cast<PoolRecord *>(data);
    // Only the bytes written into it are ever read: it needs no clearing.
    rec->buffer = take_buffer();
    if (!rec->buffer) {
        // Without its buffer the pool would take writes it cannot keep: it is not made.
        VP_REPORT(TB_ERRKIND_NEW, errno, kLocRegister, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    rec->fill = 0;
    rec->failed = 0;
    if (args) {
        rec->verifySignature = reinterpret_cast<VQSObject>(AM_Get(args, u"signature", AM_CLASS_OBJECT));
        rec->verifyState = reinterpret_cast<VQSObject>(AM_Get(args, u"state", AM_CLASS_OBJECT));
    }
    return 0;
}

int32_t out_of_scope(VQSObject object, uintptr_t) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_dataToken, &data) != 0 || !data) return 0;
    auto *rec = static_cast<PoolRecord *>(data);
    give_back_buffer(rec->buffer);
    rec->buffer = nullptr;
    rec->fill = 0;
    int32_t result = 0;
    VQSObject signature = rec->verifySignature, state = rec->verifyState;
    rec->verifySignature = rec->verifyState = nullptr;
    if (signature) {
        if (int32_t st = VQSObject_ReleaseRef(signature); st != 0) {
            VP_CALL(kLocRegister, st);
            result = st;
        }
    }
    if (state) VQSObject_ReleaseRef(state);
    return result;
}

// ---- the supported methods ----

int32_t dp_write(VQSObject pool, const void *buffer, int32_t, int32_t size, int32_t count) {
    constexpr int32_t loc = VP_LOC(DPWrite);
    if (!pool) {
        VP_INVALID(loc);
        return 0;
    }
    PoolRecord *rec = record_of(pool, loc);
    if (!rec || !usable(rec, loc)) return -1;
    int64_t n = static_cast<int64_t>(size) * count;
    if (size < 0 || count < 0 || n > INT32_MAX || (n > 0 && !buffer)) {
        VP_INVALID(loc);
        return -1;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    if (rec->fill + n < kVerifyPoolBufferSize) {
        if (n > 0) std::memcpy(rec->buffer + rec->fill, bytes, static_cast<size_t>(n));
        rec->fill += static_cast<int32_t>(n);
        return count;
    }
    // The buffered bytes go first (also when there are none), then the new ones directly.
    if (!hand_on(rec, rec->buffer, rec->fill, loc)) return -1;
    rec->fill = 0;
    if (!hand_on(rec, bytes, static_cast<int32_t>(n), loc)) return -1;
    return count;
}

int16_t dp_close(VQSObject pool) {
    constexpr int32_t loc = VP_LOC(DPClose);
    PoolRecord *rec = record_of(pool, loc);
    if (!rec) return -1;
    // A pool whose verification failed hands on nothing more; like a failed hand-on here,
    // the close fails and the pool stays for its owner to release.
    if (!usable(rec, loc)) return -1;
    if (rec->fill >= 1) {
        if (!hand_on(rec, rec->buffer, rec->fill, loc)) return -1;
        rec->fill = 0;
    }
    if (int16_t st = VQSObject_DeleteObjectW(pool); st != 0) {
        VP_CALL(loc, st);
        return -1;
    }
    return 0;
}

int16_t dp_putc(VQSObject pool, int16_t c) {
    constexpr int32_t loc = VP_LOC(DPPutc);
    if (!pool) {
        VP_INVALID(loc);
        return -1;
    }
    uint8_t byte = static_cast<uint8_t>(c & 0xFF);
    return DPWrite(&byte, 1, 1, pool) == 1 ? c : -1;
}

int16_t dp_copy_bytes(VQSObject pool, VQSObject source, int32_t count) {
    constexpr int32_t loc = VP_LOC(DPCopyBytes);
    if (!pool || !source || count < 0) {
        VP_INVALID(loc);
        return -1;
    }
    // One byte more than a chunk, as the chunked copies of the system's pools keep it.
    auto *work = static_cast<uint8_t *>(std::malloc(kVerifyPoolCopyChunk + 1));
    if (!work) {
        VP_REPORT(TB_ERRKIND_NEW, errno, loc, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    int16_t result = 0;
    while (count > 0) {
        int32_t chunk = count < kVerifyPoolCopyChunk ? count : kVerifyPoolCopyChunk;
        errno = 0;
        if (DPRead(work, chunk, 1, source) != 1 || DPWrite(work, chunk, 1, pool) != 1) {
            VP_CALL(loc, errno);
            result = -1;
            break;
        }
        count -= chunk;
    }
    std::free(work);
    return result;
}

int16_t dp_big_write(VQSObject pool, const void *buffer, int32_t count) {
    constexpr int32_t loc = VP_LOC(DPBigWrite);
    if (!pool || count < 0 || (count > 0 && !buffer)) {
        VP_INVALID(loc);
        return -1;
    }
    // The memory pool only reads the bytes ("rb").
    void *view = const_cast<void *>(buffer);
    VQSObject source = DPOpenMemW(&view, count, u"rb");
    if (!source) {
        VP_CALL(loc, 0);
        return -1;
    }
    int16_t st = DPCopyBytes(pool, source, count);
    if (st != 0) VP_CALL(loc, st);
    DPClose(&source);
    if (source) VQSObject_ReleaseRef(source);
    return st == 0 ? 0 : -1;
}

int16_t dp_flush(VQSObject pool) {
    if (!pool) {
        VP_INVALID(VP_LOC(DPFlush));
        return -1;
    }
    return 0; // the buffer waits for the next write or the close
}

int16_t dp_get_option(VQSObject pool, const TBWChar *, TBWChar **value) {
    if (!pool || !value) {
        VP_INVALID(VP_LOC(DPGetOption));
        return -1;
    }
    *value = nullptr;
    return 0;
}

int16_t dp_set_option(VQSObject pool, const TBWChar *, const TBWChar *) {
    if (!pool) {
        VP_INVALID(VP_LOC(DPSetOption));
        return -1;
    }
    return 0;
}

int16_t dp_get_access_mode(VQSObject pool, TBWChar **mode) {
    constexpr int32_t loc = VP_LOC(DPGetAccessMode);
    if (!pool || !mode) {
        VP_INVALID(loc);
        return -1;
    }
    *mode = cp_strdupW(u"wb");
    if (!*mode) {
        VP_REPORT(TB_ERRKIND_NEW, errno, loc, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

// ---- the methods a write-only pool does not offer ----

// 107 for a null pool, else 144; the result is the method's failure value.
template <class R> R refuse(VQSObject pool, int32_t location, R failure) {
    if (!pool)
        VP_INVALID(location);
    else
        VP_UNIMPLEMENTED(location);
    return failure;
}

int32_t dp_read(VQSObject pool, void **, int32_t, int32_t, int32_t) { return refuse<int32_t>(pool, VP_LOC(DPRead), 0); }
int32_t dp_tell(VQSObject pool) { return refuse<int32_t>(pool, VP_LOC(DPTell), 0); }
int16_t dp_seek(VQSObject pool, int32_t, int32_t) { return refuse<int16_t>(pool, VP_LOC(DPSeek), -1); }
int16_t dp_eof(VQSObject pool) { return refuse<int16_t>(pool, VP_LOC(DPEof), -1); }
int16_t dp_getc(VQSObject pool) { return refuse<int16_t>(pool, VP_LOC(DPGetc), -1); }
int16_t dp_ungetc(VQSObject pool, int16_t) { return refuse<int16_t>(pool, VP_LOC(DPUnGetc), -1); }
TBWChar *dp_gets(VQSObject pool, TBWChar **, int32_t) {
    return refuse<TBWChar *>(pool, VP_LOC(DPGets), nullptr);
}
int16_t dp_copy_file(VQSObject pool, VQSObject, int16_t) { return refuse<int16_t>(pool, VP_LOC(DPCopyFile), -1); }
int16_t dp_big_read(VQSObject pool, void **, int32_t *) { return refuse<int16_t>(pool, VP_LOC(DPBigRead), -1); }
int16_t dp_change_access_mode(VQSObject pool, const TBWChar *) {
    return refuse<int16_t>(pool, VP_LOC(DPChangeAccessMode), -1);
}
int16_t dp_to_string(VQSObject pool, int32_t *count, TBWChar **text) {
    if (count) *count = 0;
    if (text) *text = nullptr;
    return refuse<int16_t>(pool, VP_LOC(DPToString), -1);
}
int16_t dp_mark(VQSObject pool, int32_t) { return refuse<int16_t>(pool, VP_LOC(DPMark), -1); }
int16_t dp_reset(VQSObject pool) { return refuse<int16_t>(pool, VP_LOC(DPReset), -1); }
int16_t dp_read_available(VQSObject pool, uint8_t **buffer, int32_t *count) {
    if (buffer) *buffer = nullptr;
    if (count) *count = 0;
    return refuse<int16_t>(pool, VP_LOC(DPReadAvailable), -1);
}
int16_t dp_read_available_into(VQSObject pool, uint8_t *, int32_t, int32_t *count) {
    if (count) *count = 0;
    return refuse<int16_t>(pool, VP_LOC(DPReadAvailableIntoBuffer), -1);
}
int16_t dp_set_encoding(VQSObject pool, const TBWChar *) { return refuse<int16_t>(pool, VP_LOC(DPSetEncoding), -1); }
int16_t dp_get_encoding(VQSObject pool, TBWChar **) { return refuse<int16_t>(pool, VP_LOC(DPGetEncoding), -1); }

} // namespace

int32_t register_verify_pool_class() {
    static modulekit::Table<DataPool_SlotCount> table;
    table.version = DataPool_VERSION;
    table.set(DataPool_Slot_DPRead, static_cast<DataPool_DPRead_SlotW>(&dp_read));
    table.set(DataPool_Slot_DPWrite, static_cast<DataPool_DPWrite_SlotW>(&dp_write));
    table.set(DataPool_Slot_DPTell, static_cast<DataPool_DPTell_SlotW>(&dp_tell));
    table.set(DataPool_Slot_DPSeek, static_cast<DataPool_DPSeek_SlotW>(&dp_seek));
    table.set(DataPool_Slot_DPEof, static_cast<DataPool_DPEof_SlotW>(&dp_eof));
    table.set(DataPool_Slot_DPClose, static_cast<DataPool_DPClose_SlotW>(&dp_close));
    table.set(DataPool_Slot_DPGetc, static_cast<DataPool_DPGetc_SlotW>(&dp_getc));
    table.set(DataPool_Slot_DPPutc, static_cast<DataPool_DPPutc_SlotW>(&dp_putc));
    table.set(DataPool_Slot_DPUnGetc, static_cast<DataPool_DPUnGetc_SlotW>(&dp_ungetc));
    table.set(DataPool_Slot_DPGets, static_cast<DataPool_DPGets_SlotW>(&dp_gets));
    table.set(DataPool_Slot_DPCopyFile, static_cast<DataPool_DPCopyFile_SlotW>(&dp_copy_file));
    table.set(DataPool_Slot_DPCopyBytes, static_cast<DataPool_DPCopyBytes_SlotW>(&dp_copy_bytes));
    table.set(DataPool_Slot_DPBigRead, static_cast<DataPool_DPBigRead_SlotW>(&dp_big_read));
    table.set(DataPool_Slot_DPBigWrite, static_cast<DataPool_DPBigWrite_SlotW>(&dp_big_write));
    table.set(DataPool_Slot_DPFlush, static_cast<DataPool_DPFlush_SlotW>(&dp_flush));
    table.set(DataPool_Slot_DPGetOption, static_cast<DataPool_DPGetOption_SlotW>(&dp_get_option));
    table.set(DataPool_Slot_DPSetOption, static_cast<DataPool_DPSetOption_SlotW>(&dp_set_option));
    table.set(DataPool_Slot_DPChangeAccessMode, static_cast<DataPool_DPChangeAccessMode_SlotW>(&dp_change_access_mode));
    table.set(DataPool_Slot_DPToString, static_cast<DataPool_DPToString_SlotW>(&dp_to_string));
    table.set(DataPool_Slot_DPGetAccessMode, static_cast<DataPool_DPGetAccessMode_SlotW>(&dp_get_access_mode));
    table.set(DataPool_Slot_DPMark, static_cast<DataPool_DPMark_SlotW>(&dp_mark));
    table.set(DataPool_Slot_DPReset, static_cast<DataPool_DPReset_SlotW>(&dp_reset));
    table.set(DataPool_Slot_DPReadAvailable, static_cast<DataPool_DPReadAvailable_SlotW>(&dp_read_available));
    table.set(DataPool_Slot_DPReadAvailableIntoBuffer,
              static_cast<DataPool_DPReadAvailableIntoBuffer_SlotW>(&dp_read_available_into));
    table.set(DataPool_Slot_DPSetEncoding, static_cast<DataPool_DPSetEncoding_SlotW>(&dp_set_encoding));
    table.set(DataPool_Slot_DPGetEncoding, static_cast<DataPool_DPGetEncoding_SlotW>(&dp_get_encoding));
    modulekit::ClassDefinition def{};
    def.name = kVerifyPoolClass;
    def.version = kVerifyPoolVersion;
    def.interfaceName = u"com.vexo.io.DataPool";
    def.interfaceVersion = DataPool_VERSION;
    def.flags = VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;
    def.location = kLocRegister;
    def.source = VP_SOURCE;
    def.levelCount = DataPool_LEVEL + 1;
    def.levels[DataPool_LEVEL] = {table.epv(), nullptr};
    def.inScope = &in_scope;
    def.outOfScope = &out_of_scope;
    def.dataSize = sizeof(PoolRecord);
    def.dataToken = &g_dataToken;
    return modulekit::register_class(def, g_guard);
}

VQSObject new_verify_pool(VQSObject signature, VQSObject state, int32_t location) {
    AMArgsMap *args = AM_New(2);
    bool ok = args && AM_Set(args, u"signature", AM_CLASS_OBJECT, reinterpret_cast<intptr_t>(signature)) &&
              AM_Set(args, u"state", AM_CLASS_OBJECT, reinterpret_cast<intptr_t>(state));
    // The object system takes the map when it makes the object; otherwise it stays ours.
    VQSObject pool = ok ? VQSObject_AllocateObjectWithArgsW(kVerifyPoolClass, kVerifyPoolVersion, 0, 0, args) : nullptr;
    if (!pool) AM_Destroy(args);
    if (!pool) VK_CALL(VP_SOURCE, location, 0);
    return pool;
}

} // namespace tb::nodecompat::digisign
