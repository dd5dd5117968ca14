// The two pool classes of their own that content encodings "gzip" and "asc-gzip" stack:
// com.vexo.io.CompressDataPool (plain data over the block format) and
// com.vexo.io.Base64DataPool (bytes over base64 text). Each keeps the plain data in a
// temporary pool, to which most of its DataPool methods forward.
#define TB_SOURCE "src/datapool/stacked"

#include <cstring>
#include <cerrno>
#include <new>

#include "core_report.h"
#include "datapool/datapool.h"
#include "datapool/filter_internal.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

// Plain data of these pools stays in memory up to this many bytes.
constexpr const char *kStackedThreshold = "5000000";
// This is the key under which the base64 pool hangs on the compress pool. asc_gzip_open_filter
// stores the layer with it and delete_base64_pool looks it up again, so both must use this same
// constant.
constexpr const char16_t *kDataBase64Layer = u"DPB64DELETECOMPRESSLISTENER";

// Report locations, one field per operation. The two tables below fill the fields by position, so
// a new or moved field needs the same change in both; for example the tenth value, 16482 or 16486,
// belongs to mark.
struct Locs {
    int32_t read, write, tell, seek, eof, close, getc, getOption, setOption, mark, reset, avail, availInto, open,
        init, remove, registerClass;
};
constexpr Locs kCompressLoc{1388, 1389, 1396, 1395, 1394, 1393, 1392, 1398, 1399, 16482,
                            16483, 16484, 16485, 16468, 16467, 16471, 105201};
constexpr Locs kBase64Loc{16404, 16405, 16412, 16411, 16410, 16409, 16408, 16414, 16415, 16486,
                          16487, 16488, 16489, 16472, 16473, 16476, 105251};
// Access mode changes of both classes report here, which is why this value stands outside Locs.
constexpr int32_t kLocChange = 105106;
constexpr int32_t kLocDeleteCompress = 16479;

// The record is made in open_stacked, hangs in the pool's level word and is freed in
// stacked_delete. It survives a change of access mode, so the two option flags carry over while
// temp is replaced.
struct StackedState {
    bool base64;                    // Base64DataPool; else CompressDataPool
    // It must outlive this pool, because the encoded data is written into it as late as the pool's
    // deletion.
    VQSObject underlying = nullptr; // not owned
    VQSObject temp = nullptr;       // owned
    // Only 0 makes finish_writing produce output. For that reason -1 also serves as "write
    // nothing" in quiet_stacked and after a failed open.
    int16_t direction = -1;         // -1 reading, 0 writing
    // In both flags 0 stands for "OK" and -1 for "NOTOK", so a new pool answers "OK" for breakline
    // and "NOTOK" for oldlinebreak.
    int32_t breakline = 0;
    int32_t oldlinebreak = -1;
};

// Gives null for a null pool, for an object with too few levels and for a pool whose level word is
// already cleared, so callers must test the result.
StackedState *state_of(VQSObject pool) {
    if (!pool) return nullptr;
    VEPV *v = __atomic_load_n(&pool->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kStackedPoolLevel) return nullptr;
    return reinterpret_cast<StackedState *>(pool->levelWords[kStackedPoolLevel]);
}

// Without a record the class is unknown, and the compress locations are used.
const Locs &locs(const StackedState *s) { return s && s->base64 ? kBase64Loc : kCompressLoc; }

// The temporary pool of a forwarding slot, or null after registering 107.
VQSObject temp_of(VQSObject pool, int32_t Locs::*which, bool compressFallback = true) {
    // The temporary pool can be missing on a live object: after a mode change that failed midway
    // the record remains but temp is null, and the forwarding calls then fail here.
    StackedState *s = state_of(pool);
    if (!s || !s->temp) {
        // The member pointer picks the operation and the record picks the table: a tell on a
        // base64 pool without temp reports 16412, on a compress pool 1396.
        TB_CORE_INVALID(compressFallback ? locs(s).*which : kBase64Loc.*which);
        return nullptr;
    }
    return s->temp;
}

// The result is a count, so failure shows as 0 and not as -1. A null buffer also gives 0, but
// without a report.
int32_t fwd_read(VQSObject pool, void **buffer, int32_t, int32_t size, int32_t count) {
    VQSObject t = buffer ? temp_of(pool, &Locs::read) : nullptr;
    return t ? dp_read(t, *buffer, size, count) : 0;
}
int32_t fwd_write(VQSObject pool, const void *buffer, int32_t, int32_t size, int32_t count) {
    VQSObject t = buffer ? temp_of(pool, &Locs::write) : nullptr;
    return t ? dp_write(t, buffer, size, count) : 0;
}
// Positions count plain bytes in the temporary pool, not encoded bytes in the underlying one.
int32_t fwd_tell(VQSObject pool) {
    VQSObject t = temp_of(pool, &Locs::tell);
    return t ? dp_tell(t) : -1;
}
int16_t fwd_seek(VQSObject pool, int32_t offset, int32_t origin) {
    VQSObject t = temp_of(pool, &Locs::seek);
    return t ? dp_seek(t, offset, origin) : -1;
}
int16_t fwd_eof(VQSObject pool) {
    VQSObject t = temp_of(pool, &Locs::eof);
    return t ? dp_eof(t) : -1;
}
int16_t fwd_getc(VQSObject pool) {
    VQSObject t = temp_of(pool, &Locs::getc);
    return t ? dp_getc(t) : -1;
}
// Locs has no fields for putc, ungetc and flush, so these three report under the getc location.
int16_t fwd_putc(VQSObject pool, int16_t c) {
    VQSObject t = temp_of(pool, &Locs::getc);
    return t ? dp_putc(t, c) : -1;
}
int16_t fwd_ungetc(VQSObject pool, int16_t c) {
    VQSObject t = temp_of(pool, &Locs::getc);
    return t ? dp_ungetc(t, c) : -1;
}
// This flushes the temporary pool only. Encoded data reaches the underlying pool in
// finish_writing, at a mode change or at deletion, so a flush does not make it visible there.
int16_t fwd_flush(VQSObject pool) {
    VQSObject t = temp_of(pool, &Locs::getc);
    return t ? dp_flush(t) : -1;
}
int16_t fwd_mark(VQSObject pool, int32_t limit) {
    VQSObject t = temp_of(pool, &Locs::mark);
    return t ? dp_mark(t, limit) : -1;
}
int16_t fwd_reset(VQSObject pool) {
    VQSObject t = temp_of(pool, &Locs::reset);
    return t ? dp_reset(t) : -1;
}
int16_t fwd_read_available(VQSObject pool, uint8_t **buffer, int32_t *count) {
    VQSObject t = temp_of(pool, &Locs::avail);
    return t ? dp_read_available(t, buffer, count) : -1;
}
int16_t fwd_read_available_into(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count) {
    VQSObject t = temp_of(pool, &Locs::availInto);
    return t ? dp_read_available_into_buffer(t, buffer, size, count) : -1;
}
// Closing deletes the object, so the handle is dead afterwards, even when -1 is returned.
int16_t stacked_close(VQSObject pool) {
    if (!pool) {
        TB_CORE_INVALID(locs(nullptr).close);
        return -1;
    }
    // The delete listener returns 0 even when the last encoding failed and only notes the failure
    // in this counter. Comparing the count before and after the deletion turns such a loss into
    // -1: a count going from 4 to 5 fails the close.
    const uint64_t before = dp_close_failures();
    if (VQSObject_DeleteObject(pool) != 0 || dp_close_failures() != before) {
        TB_CORE_CALL(locs(nullptr).close, -1);
        return -1;
    }
    return 0;
}

// The result is cleared before the checks, so a caller never sees a stale pointer after a failure.
int16_t stacked_get_option(VQSObject pool, const char *name, char **value) {
    if (value) *value = nullptr;
    StackedState *s = state_of(pool);
    if (!s || !name || !value) {
        TB_CORE_INVALID(locs(s).getOption);
        return -1;
    }
    // A compress pool has no options of its own and hands the request down. Over a base64 pool
    // this reaches that pool's breakline and oldlinebreak.
    if (!s->base64) return dp_get_option(s->underlying, name, value);
    int32_t *flag = !std::strcmp(name, "breakline") ? &s->breakline
                    : !std::strcmp(name, "oldlinebreak") ? &s->oldlinebreak
                                                           : nullptr;
    // An unknown name is not an error: the call returns 0 and *value stays null, so callers must
    // test the pointer too.
    if (!flag) return 0;
    if (!(*value = cp_strdupA(*flag == 0 ? "OK" : "NOTOK"))) {
        TB_CORE_NO_MEMORY(kBase64Loc.getOption);
        return -1;
    }
    return 0;
}

// The flags are read only when finish_writing encodes, so an option set after data was written
// still applies to the whole output of that round.
int16_t stacked_set_option(VQSObject pool, const char *name, const char *value) {
    StackedState *s = state_of(pool);
    if (!s || !name) {
        TB_CORE_INVALID(locs(s).setOption);
        return -1;
    }
    if (!s->base64) return dp_set_option(s->underlying, name, value);
    int32_t *flag = !std::strcmp(name, "breakline") ? &s->breakline
                    : !std::strcmp(name, "oldlinebreak") ? &s->oldlinebreak
                                                           : nullptr;
    // Unknown names are accepted and ignored, whereas a known name with a null or unrecognised
    // value fails and leaves the flag as it was.
    if (!flag) return 0;
    if (value && !cp_stricmpA(value, "OK")) *flag = 0;
    else if (value && !cp_stricmpA(value, "NOTOK")) *flag = -1;
    else {
        TB_CORE_INVALID(kBase64Loc.setOption);
        return -1;
    }
    return 0;
}

// Writes the whole temporary pool of a writing pool into the underlying pool.
int16_t finish_writing(StackedState *s, int32_t location) {
    // A reading pool and a pool without temp have nothing to deliver, which counts as success.
    if (s->direction != 0 || !s->temp) return 0;
    // The caller may have left the position anywhere. Going to the end first makes dp_tell give
    // the full length, so data behind the current position is not cut off.
    if (dp_seek(s->temp, 0, 2) != 0) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    int32_t length = dp_tell(s->temp);
    if (dp_change_access_mode(s->temp, "rb") != 0) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    // An empty pool leaves the underlying pool untouched; the encoder is not called for zero
    // bytes.
    if (length == 0) return 0;
    // The base64 encoder's status is reduced to 0 or -1, while blocks_write keeps its own status.
    // The line break flags matter to the base64 branch alone.
    int16_t st = s->base64 ? static_cast<int16_t>(B64EncodeFromPoolToPoolEx(s->temp, length, s->underlying, nullptr,
                                                                             s->breakline, s->oldlinebreak) == 0
                                                      ? 0
                                                      : -1)
                           : blocks_write(s->temp, length, s->underlying, nullptr, location);
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}

// Opens the temporary pool and, reading, decodes `length` bytes of the underlying pool.
int16_t start_direction(StackedState *s, const char *mode, int64_t length, int32_t location) {
    // The comparison is exact: "rb+" counts as binary, but "r", "rt" and the spelling "r+b" do
    // not.
    const bool binary = !std::strcmp(mode, "rb") || !std::strcmp(mode, "wb") || !std::strcmp(mode, "ab") ||
                        !std::strcmp(mode, "rb+") || !std::strcmp(mode, "wb+") || !std::strcmp(mode, "ab+");
    s->direction = mode_writes(mode) ? 0 : -1;
    s->temp = open_filter_temp(temp_mode(binary), kStackedThreshold, location);
    if (!s->temp) return -1;
    // Writing starts with an empty temporary pool, so length is ignored in this direction.
    if (s->direction == 0) return 0;
    // The limit is tested on the 64-bit value, before the base64 branch narrows it to int32_t.
    if (length > kMaxPoolSize) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // Decoding happens completely at opening, not as the caller reads. The decompression limit
    // goes to both decoders because the encoded length alone does not tell how large the plain
    // data becomes.
    int16_t st = s->base64 ? b64_decode_pools(s->underlying, static_cast<int32_t>(length), s->temp, nullptr,
                                              dp_decompression_limit(), location)
                           : blocks_read(s->underlying, length, s->temp, nullptr, dp_decompression_limit(), location);
    // The decoder leaves the position behind the data it wrote; without the rewind the first read
    // would find the end.
    if (st != 0 || dp_seek(s->temp, 0, 0) != 0) {
        TB_CORE_CALL(location, st ? st : -1);
        return -1;
    }
    return 0;
}

int16_t stacked_change_access_mode(VQSObject pool, const char *mode) {
    StackedState *s = state_of(pool);
    if (!s || !mode) {
        TB_CORE_INVALID(kLocChange);
        return -1;
    }
    // Pending output must be encoded before the underlying pool changes its mode, while that pool
    // can still be written. If this fails, the underlying pool keeps its mode and temp is not
    // dropped.
    if (finish_writing(s, kLocChange) != 0) return -1;
    // From here until start_direction opens a new one there is no temporary pool. An early return
    // leaves it null, so a later deletion has nothing to encode.
    close_quietly(&s->temp, kLocChange);
    if (dp_change_access_mode(s->underlying, mode) != 0) {
        TB_CORE_CALL(kLocChange, -1);
        return -1;
    }
    int64_t length = 0;
    if (!mode_writes(mode)) {
        // For reading, the whole underlying pool is decoded again from its start: its end gives
        // the length, then it is rewound for the decoder.
        if (dp_seek(s->underlying, 0, 2) != 0) {
            TB_CORE_CALL(kLocChange, -1);
            return -1;
        }
        length = dp_tell(s->underlying);
        if (dp_seek(s->underlying, 0, 0) != 0) {
            TB_CORE_CALL(kLocChange, -1);
            return -1;
        }
    }
    return start_direction(s, mode, length, kLocChange);
}

// The class delete listener: finishes writing and frees the own record.
TBStatus stacked_delete(VQSObject pool) {
    StackedState *s = state_of(pool);
    if (!s) return 0;
    // The word is cleared first, so a call that reaches this pool during the final encoding finds
    // no record instead of one about to be freed.
    pool->levelWords[kStackedPoolLevel] = 0;
    // The order is fixed: the encoder reads from temp, and locs(s) needs the record, so both are
    // given up only afterwards.
    int16_t st = finish_writing(s, locs(s).remove);
    close_quietly(&s->temp, locs(s).remove);
    delete s;
    // The failure goes into the counter that stacked_close compares, since this listener returns 0
    // either way.
    if (st != 0) dp_note_close_failure();
    return 0;
}

// The late listener of an "asc-gzip" compress pool: deletes its base64 pool.
TBStatus delete_base64_pool(VQSObject pool) {
    // This must run after the compress pool's own listener, which still writes its blocks into the
    // base64 pool. Deleting the base64 pool then encodes those bytes as text into the pool below;
    // the reverse order would leave the compressor without a target.
    delete_layer(pool, kDataBase64Layer, kLocDeleteCompress);
    return 0;
}

// Nothing was written through the pool: its delete writes nothing.
void quiet_stacked(VQSObject pool) {
    // The reading direction makes finish_writing return at once, while stacked_delete still closes
    // temp and frees the record.
    if (StackedState *s = state_of(pool)) s->direction = -1;
}

TBStatus register_stacked_class(const char16_t *name, int32_t location) {
    int16_t known = -1;
    // A class already registered counts as success, so calling an Init function again does not
    // build the tables twice.
    if (VQSObject_IsClassRegistered(name, kStackedPoolVersion, &known) == 0 && known == 0) return 0;
    const VQSProc *base = data_pool_slots();
    if (!base) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    TableBuffer pool(kDataPoolSlotCount, kDataPoolVersion);
    // The base slots are copied first and then partly replaced; a slot not named below keeps the
    // base class's behaviour.
    for (int32_t i = 0; i < kDataPoolSlotCount; ++i) pool.set(i, base[i]);
    pool.set(kSlotRead, reinterpret_cast<VQSProc>(&fwd_read))
        .set(kSlotWrite, reinterpret_cast<VQSProc>(&fwd_write))
        .set(kSlotTell, reinterpret_cast<VQSProc>(&fwd_tell))
        .set(kSlotSeek, reinterpret_cast<VQSProc>(&fwd_seek))
        .set(kSlotEof, reinterpret_cast<VQSProc>(&fwd_eof))
        .set(kSlotClose, reinterpret_cast<VQSProc>(&stacked_close))
        .set(kSlotGetc, reinterpret_cast<VQSProc>(&fwd_getc))
        .set(kSlotPutc, reinterpret_cast<VQSProc>(&fwd_putc))
        .set(kSlotUnGetc, reinterpret_cast<VQSProc>(&fwd_ungetc))
        .set(kSlotFlush, reinterpret_cast<VQSProc>(&fwd_flush))
        .set(kSlotGetOption, reinterpret_cast<VQSProc>(&stacked_get_option))
        .set(kSlotSetOption, reinterpret_cast<VQSProc>(&stacked_set_option))
        .set(kSlotChangeAccessMode, reinterpret_cast<VQSProc>(&stacked_change_access_mode))
        .set(kSlotMark, reinterpret_cast<VQSProc>(&fwd_mark))
        .set(kSlotReset, reinterpret_cast<VQSProc>(&fwd_reset))
        .set(kSlotReadAvailable, reinterpret_cast<VQSProc>(&fwd_read_available))
        .set(kSlotReadAvailableIntoBuffer, reinterpret_cast<VQSProc>(&fwd_read_available_into));
    // The class adds no slots of its own, hence the table of size 0.
    TableBuffer own(0, kStackedPoolVersion);
    TBStatus st = register_class_tables(name, kStackedPoolVersion, kStackedPoolVersion, kDataPoolClass,
                                        kDataPoolVersion, 0, {nullptr, nullptr, pool.epv(), own.epv()}, nullptr, 0);
    // Without this listener a deleted pool would lose its unwritten output and leak its record and
    // temp.
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(name, kStackedPoolVersion, &stacked_delete, 0);
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}

// A new stacked pool over the underlying pool in the mode's direction; null on failure.
VQSObject open_stacked(bool base64, VQSObject underlying, const char *mode, int32_t location) {
    VQSObject pool = dp_new_object(base64 ? kBase64PoolClass : kCompressPoolClass, kStackedPoolVersion, kKindMemory,
                                   location);
    if (!pool) return nullptr;
    auto *s = new (std::nothrow) StackedState{base64};
    if (!s) {
        TB_CORE_NO_MEMORY(location);
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    s->underlying = underlying;
    // From this line the pool's deletion frees the record, so the failure paths below delete the
    // pool and never s itself.
    pool->levelWords[kStackedPoolLevel] = reinterpret_cast<uintptr_t>(s);
    int64_t length = 0;
    // Only reading needs a length. If measuring fails, direction is still -1 and temp null, so the
    // deletion writes nothing.
    if (!mode_writes(mode) && (length = dp_length_to_end(underlying, location)) < 0) {
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    if (start_direction(s, mode, length, location) != 0) {
        s->direction = -1; // nothing to write at the deletion
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    return pool;
}

// The first argument is ignored. On failure *out is null, and the caller keeps the underlying
// pool, which this filter does not own.
int16_t compress_open_filter(VQSObject, VQSObject underlying, const char *mode, VQSObject *out) {
    if (out) *out = nullptr;
    if (!underlying || !mode || !out) {
        TB_CORE_INVALID(kCompressLoc.open);
        return -1;
    }
    VQSObject pool = open_stacked(false, underlying, mode, kCompressLoc.open);
    if (!pool) return -1;
    *out = pool;
    return 0;
}

int16_t asc_gzip_open_filter(VQSObject, VQSObject underlying, const char *mode, VQSObject *out) {
    if (out) *out = nullptr;
    if (!underlying || !mode || !out) {
        TB_CORE_INVALID(kBase64Loc.open);
        return -1;
    }
    // Two pools are stacked here, base64 next to the underlying pool and gzip on top. Written data
    // passes through the compress temp, then the base64 temp, then the underlying pool, each step
    // taken as its pool is deleted. Reading decodes both layers in the opposite direction at
    // opening.
    VQSObject b64 = open_stacked(true, underlying, mode, kBase64Loc.open);
    if (!b64) return -1;
    *out = open_over_layer("gzip", b64, mode, kDataBase64Layer, &delete_base64_pool, 0, &quiet_stacked,
                           kBase64Loc.open);
    // The opened layer is the only sign of success, so a null result becomes -1.
    return *out ? 0 : -1;
}

} // namespace

// The class comes first because the filter creates its pool by class name; if that registration
// fails, the filter is not registered either.
int16_t CompressionFilterInit(VQSObject registry) {
    TBStatus st = register_stacked_class(kCompressPoolClass, kCompressLoc.registerClass);
    if (st == 0)
        st = dp_register_filter(registry, u"gzip", reinterpret_cast<VQSProc>(&compress_open_filter), kCompressLoc.init);
    return st;
}

// Works like CompressionFilterInit, but the filter registered here opens its upper layer under the
// name "gzip", which CompressionFilterInit registers.
int16_t Base64FilterInit(VQSObject registry) {
    TBStatus st = register_stacked_class(kBase64PoolClass, kBase64Loc.registerClass);
    if (st == 0)
        st = dp_register_filter(registry, u"asc-gzip", reinterpret_cast<VQSProc>(&asc_gzip_open_filter), kBase64Loc.init);
    return st;
}

} // namespace tb::core
