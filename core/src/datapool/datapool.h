// Data pools: the system's one byte stream, over a caller's memory buffer, a named file
// or standard stream, a temporary store that moves to a file past a threshold, or
// another pool (pass-through, the base of the content-encoding filters).
//
// A pool is an object of class "com.vexo.io.DataPool"; its record lives in the header
// word of the DataPool level. Every operation reaches a pool through the DataPool
// level's method table (dp_* below), so a filter's replaced methods are honoured.
//
// Widths: positions, lengths and capacities are 64-bit inside; the interface carries
// 32-bit counts and positions, and any total, position or length beyond 2^31-1, and any
// negative size or count, is refused with message 107 before a byte moves.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// ---- class, versions and levels ----
inline constexpr const char16_t *kDataPoolClass = u"com.vexo.io.DataPool";
inline constexpr uint32_t kDataPoolVersion = 0x01040300u;
inline constexpr uint32_t kDataPoolMinVersion = 0x01000300u;
inline constexpr int32_t kDataPoolLevel = 2; // VQSObject > GenericInterface > DataPool
inline constexpr int32_t kDataPoolSlotCount = 26;
inline constexpr int32_t kDataPoolBase = 105045; // B of the DataPool ids

inline constexpr const char16_t *kManagerClass = u"com.vexo.io.DataPoolManager";
inline constexpr uint32_t kManagerVersion = 0x01020300u;
inline constexpr uint32_t kManagerMinVersion = 0x01000300u;

inline constexpr const char16_t *kFilterClass = u"com.vexo.io.DataPoolFilter";
inline constexpr uint32_t kFilterVersion = 0x01000300u;

inline constexpr const char16_t *kBase64PoolClass = u"com.vexo.io.Base64DataPool";
inline constexpr const char16_t *kCompressPoolClass = u"com.vexo.io.CompressDataPool";
inline constexpr uint32_t kStackedPoolVersion = 0x01000300u; // both classes
inline constexpr int32_t kStackedPoolLevel = 3;

// ---- messages of the data pools (the common ones are in tamberly/tb_messages.h) ----
inline constexpr int32_t kMsgCloseFailed = 113;    // "Unable to close file."
inline constexpr int32_t kMsgBadMode = 117;        // "Invalid open mode."
inline constexpr int32_t kMsgUnknownEncoding = 336; // "unknown encoding"
inline constexpr int32_t kMsgCompression = 1360;   // "An error occurred in the compression library"
inline constexpr int32_t kMsgBadBase64 = 11676;    // "The input is not valid base64 encoded data."
inline constexpr int32_t kMsgNoFilter = 12486;     // "ZFL_Unable_To_Find_Filter"
inline constexpr int32_t kMsgBadMark = 16481;      // "The mark for this datapool is invalid"

// ---- kinds ----
inline constexpr int32_t kKindFile = 1366;
inline constexpr int32_t kKindMemory = 1367;
inline constexpr int32_t kKindPassthrough = 3380;
inline constexpr int32_t kKindTemporary = 0x10000; // bit on file and memory kinds

// The largest count, position or length the 32-bit interface can carry.
inline constexpr int64_t kMaxPoolSize = 0x7fffffff;
// A temporary pool moves to a file once its buffer would grow past this many bytes.
inline constexpr int64_t kDefaultThreshold = 600000;

// ---- slots of the DataPool level, in order ----
enum DataPoolSlot : int32_t {
    kSlotRead, kSlotWrite, kSlotTell, kSlotSeek, kSlotEof, kSlotClose, kSlotGetc, kSlotPutc, kSlotUnGetc,
    kSlotGets, kSlotCopyFile, kSlotCopyBytes, kSlotBigRead, kSlotBigWrite, kSlotFlush, kSlotGetOption,
    kSlotSetOption, kSlotChangeAccessMode, kSlotToString, kSlotGetAccessMode, kSlotMark, kSlotReset,
    kSlotReadAvailable, kSlotReadAvailableIntoBuffer, kSlotSetEncoding, kSlotGetEncoding
};
// The implementation id (location) of slot k.
constexpr int32_t dp_location(int32_t slot) { return kDataPoolBase + 10 + 3 * slot; }

// Exact prototypes of the narrow slots, as the C functions call them.
using DPReadProc = int32_t (*)(VQSObject pool, void **buffer, int32_t zero, int32_t size, int32_t count);
using DPWriteProc = int32_t (*)(VQSObject pool, const void *buffer, int32_t bytes, int32_t size, int32_t count);
using DPTellProc = int32_t (*)(VQSObject pool);
using DPSeekProc = int16_t (*)(VQSObject pool, int32_t offset, int32_t origin);
using DPEofProc = int16_t (*)(VQSObject pool);
using DPCloseProc = int16_t (*)(VQSObject pool);
using DPGetcProc = int16_t (*)(VQSObject pool);
using DPPutcProc = int16_t (*)(VQSObject pool, int16_t c);
using DPGetsProc = char *(*)(VQSObject pool, char **buffer, int32_t size);
using DPGetsWProc = TBWChar *(*)(VQSObject pool, TBWChar **buffer, int32_t size);
using DPCopyFileProc = int16_t (*)(VQSObject source, VQSObject destination, int16_t closeBoth);
using DPCopyBytesProc = int16_t (*)(VQSObject destination, VQSObject source, int32_t count);
using DPBigReadProc = int16_t (*)(VQSObject pool, void **buffer, int32_t *count);
using DPBigWriteProc = int16_t (*)(VQSObject pool, const void *buffer, int32_t count);
using DPFlushProc = int16_t (*)(VQSObject pool);
using DPGetOptionProc = int16_t (*)(VQSObject pool, const char *name, char **value);
using DPSetOptionProc = int16_t (*)(VQSObject pool, const char *name, const char *value);
using DPChangeAccessModeProc = int16_t (*)(VQSObject pool, const char *mode);
using DPToStringProc = int16_t (*)(VQSObject pool, int32_t *count, char **text);
using DPGetStringProc = int16_t (*)(VQSObject pool, char **text); // GetAccessMode, GetEncoding
using DPMarkProc = int16_t (*)(VQSObject pool, int32_t limit);
using DPResetProc = int16_t (*)(VQSObject pool);
using DPReadAvailableProc = int16_t (*)(VQSObject pool, uint8_t **buffer, int32_t *count);
using DPReadAvailableIntoBufferProc = int16_t (*)(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count);
using DPSetEncodingProc = int16_t (*)(VQSObject pool, const char *encoding);

// ---- the pool record ----
struct DataPoolRecord {
    int32_t kind = 0;        // kKindFile / kKindMemory / kKindPassthrough, | kKindTemporary
    char *mode = nullptr;    // owned narrow copy of the open mode
    int32_t keepFile = -1;   // -1 the file stays at close; 0 it is deleted (temporary pools)
    int64_t markPosition = -1;
    int32_t markLimit = 0;
    int64_t threshold = kDefaultThreshold;
    char *path = nullptr;    // file pools: owned copy of the file name
    FILE *stream = nullptr;  // file pools
    bool standardStream = false;
    int64_t streamWritten = 0; // file pools: bytes written, the position of a stream that has none (a pipe)
    int64_t position = 0;    // memory pools
    int64_t length = 0;
    int64_t capacity = 0;
    void **bufferVar = nullptr; // memory pools: the variable that holds the buffer
    void **ownedVar = nullptr;  // temporary pools: the variable they allocated themselves
    unsigned char *pushback = nullptr;
    int32_t pushbackCapacity = 0;
    int32_t pushbackCount = 0;
    char *encoding = nullptr;
    VQSObject inner = nullptr;  // pass-through pools
};

// The record of a pool object (null for an object without one).
DataPoolRecord *dp_record(VQSObject pool);

// ---- calls through a pool's DataPool-level table (the C functions' work, without the
// error framing): a missing pool or slot registers 107 or 749 at the slot's location ----
int32_t dp_read(VQSObject pool, void *buffer, int32_t size, int32_t count);
int32_t dp_write(VQSObject pool, const void *buffer, int32_t size, int32_t count);
int32_t dp_tell(VQSObject pool);
int16_t dp_seek(VQSObject pool, int32_t offset, int32_t origin);
int16_t dp_eof(VQSObject pool);
int16_t dp_close(VQSObject *pool); // the variable is set to null after a successful close
int16_t dp_getc(VQSObject pool);
int16_t dp_putc(VQSObject pool, int16_t c);
int16_t dp_ungetc(VQSObject pool, int16_t c);
char *dp_gets(VQSObject pool, char *buffer, int32_t size);
int16_t dp_copy_file(VQSObject source, VQSObject destination, int16_t closeBoth);
int16_t dp_copy_bytes(VQSObject destination, VQSObject source, int32_t count);
int16_t dp_big_read(VQSObject pool, void *buffer, int32_t count);
int16_t dp_big_write(VQSObject pool, const void *buffer, int32_t count);
int16_t dp_flush(VQSObject pool);
int16_t dp_get_option(VQSObject pool, const char *name, char **value);
int16_t dp_set_option(VQSObject pool, const char *name, const char *value);
int16_t dp_change_access_mode(VQSObject pool, const char *mode);
int16_t dp_to_string(VQSObject pool, int32_t *count, char **text);
int16_t dp_get_access_mode(VQSObject pool, char **mode);
int16_t dp_mark(VQSObject pool, int32_t limit);
int16_t dp_reset(VQSObject pool);
int16_t dp_read_available(VQSObject pool, uint8_t **buffer, int32_t *count);
int16_t dp_read_available_into_buffer(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count);
int16_t dp_set_encoding(VQSObject pool, const char *encoding);
int16_t dp_get_encoding(VQSObject pool, char **encoding);
// Length from the pool's position to its end (seek to the end, tell, seek back); -1 on
// failure (registered at `location`).
int64_t dp_length_to_end(VQSObject pool, int32_t location);

// Installs a narrow procedure in slot k of one pool's own copy of its table.
TBStatus dp_install(VQSObject pool, int32_t slot, VQSProc proc);

// ---- the DataPool implementations (slots of the class's table) ----
int32_t VQS_DataPool_DPRead(VQSObject pool, void **buffer, int32_t zero, int32_t size, int32_t count);
int32_t VQS_DataPool_DPWrite(VQSObject pool, const void *buffer, int32_t bytes, int32_t size, int32_t count);
int32_t VQS_DataPool_DPTell(VQSObject pool);
int16_t VQS_DataPool_DPSeek(VQSObject pool, int32_t offset, int32_t origin);
int16_t VQS_DataPool_DPEof(VQSObject pool);
int16_t VQS_DataPool_DPClose(VQSObject pool);
int16_t VQS_DataPool_DPGetc(VQSObject pool);
int16_t VQS_DataPool_DPPutc(VQSObject pool, int16_t c);
int16_t VQS_DataPool_DPUnGetc(VQSObject pool, int16_t c);
char *VQS_DataPool_DPGets(VQSObject pool, char **buffer, int32_t size);
int16_t VQS_DataPool_DPCopyFile(VQSObject source, VQSObject destination, int16_t closeBoth);
int16_t VQS_DataPool_DPCopyBytes(VQSObject destination, VQSObject source, int32_t count);
int16_t VQS_DataPool_DPBigRead(VQSObject pool, void **buffer, int32_t *count);
int16_t VQS_DataPool_DPBigWrite(VQSObject pool, const void *buffer, int32_t count);
int16_t VQS_DataPool_DPFlush(VQSObject pool);
int16_t VQS_DataPool_DPGetOption(VQSObject pool, const char *name, char **value);
int16_t VQS_DataPool_DPSetOption(VQSObject pool, const char *name, const char *value);
int16_t VQS_DataPool_DPChangeAccessMode(VQSObject pool, const char *mode);
int16_t VQS_DataPool_DPToString(VQSObject pool, int32_t *count, char **text);
int16_t VQS_DataPool_DPGetAccessMode(VQSObject pool, char **mode);
int16_t VQS_DataPool_DPMark(VQSObject pool, int32_t limit);
int16_t VQS_DataPool_DPReset(VQSObject pool);
int16_t VQS_DataPool_DPReadAvailable(VQSObject pool, uint8_t **buffer, int32_t *count);
int16_t VQS_DataPool_DPReadAvailableIntoBuffer(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count);
int16_t VQS_DataPool_DPSetEncoding(VQSObject pool, const char *encoding);
int16_t VQS_DataPool_DPGetEncoding(VQSObject pool, char **encoding);
// The DataPool-level table of the class (26 slots, version 0x01040300), for classes
// derived from it; null before registration.
const VQSProc *data_pool_slots();

// ---- record helpers shared by the pool kinds ----
// Mark bookkeeping: drop when the logical position went past the limit / drop always.
void dp_check_mark(VQSObject pool, DataPoolRecord *r);
void dp_drop_mark(DataPoolRecord *r);
// Allocates a DataPool-class object (or one of a derived class) with a zeroed record and
// its cleanup registered; null after registering the failure at `location`.
VQSObject dp_new_object(const char16_t *cls, uint32_t version, int32_t kind, int32_t location);
// Frees what the record owns and the record (cleanup of every pool kind); a failure to
// close a stream or to trim a buffer is registered and answered with -1.
TBStatus dp_release_record(VQSObject pool);
// Opens a file pool on a temporary file that was just created (no symbolic link is
// followed); the pool deletes the file when closed. Null on failure.
VQSObject dp_open_temporary_file(const char *path, const char *mode, int32_t location);

// Counts failures of cleanups that ran during deletions on this thread: a pool's
// deletion completes (nothing leaks) and DPClose reports the failure.
void dp_note_close_failure();
uint64_t dp_close_failures();

// ---- functions of the data pool family ----
// A memory pool over *buffer holding size bytes; null on failure (107, 117, 108).
// One of the twelve memory modes ("rb", "rb+", "ab", "ab+", "wb", "wb+", and each with "t"
// for "b").
bool valid_memory_mode(const char *mode);
VQSObject DPOpenMem(void **buffer, int32_t size, const char *mode);
// A file pool over a duplicate of the caller's descriptor (mode "rb", "rb+", "wb" or "wb+",
// "t" for "b" the same); the file is never cut and the caller's descriptor stays open.
// Null on failure (107, 117, an OS error).
VQSObject DPOpenDescriptor(int32_t descriptor, const char *mode);
// Formatted writing: bytes written, 0 when nothing was to be written, -1 on failure.
int32_t DPVPrintf(VQSObject pool, const char *format, va_list args);
int32_t DPVPrintfW(VQSObject pool, const TBWChar *format, va_list args);
int32_t DPPrintf(VQSObject pool, const char *format, ...);
int32_t DPPrintfW(VQSObject pool, const TBWChar *format, ...);
// Line reading across string kinds: a narrow caller and a wide reader (AToW), a wide
// caller and a narrow reader (WToA); the ByProc forms call the given reader. *buffer is
// the caller's buffer (or null with size 0: a new string is returned).
char *DPGetsAToW(VQSObject pool, char **buffer, int32_t size);
TBWChar *DPGetsWToA(VQSObject pool, TBWChar **buffer, int32_t size);
char *DPGetsAToWByProc(VQSObject pool, VQSProc proc, char **buffer, int32_t size);
TBWChar *DPGetsWToAByProc(VQSObject pool, VQSProc proc, TBWChar **buffer, int32_t size);

// ---- the manager (methods of com.vexo.io.DataPoolManager; the manager argument of the
// plain functions is the singleton, found by the C functions) ----
VQSObject VQS_DataPoolManager_DPOpenFile(VQSObject manager, const char *path, const char *mode);
int16_t VQS_DataPoolManager_DPCompress(VQSObject manager, VQSObject source, int32_t count, VQSObject destination,
                                       int32_t *written);
int16_t VQS_DataPoolManager_DPDecompress(VQSObject manager, VQSObject source, int32_t count,
                                         VQSObject destination, int32_t *written);
int16_t VQS_DataPoolManager_DPOpenTemporary(VQSObject manager, const char *mode, VQSObject *out);
int16_t VQS_DataPoolManager_DPOpenPassthrough(VQSObject manager, VQSObject inner, VQSObject *out);
int16_t VQS_DataPoolFilter_DPOpenFilter(VQSObject filter, VQSObject pool, const char *mode, VQSObject *out);
// The manager object registered by DPInitialize (no reference added), or null.
VQSObject dp_manager();
// Shorthands without a manager object, for the core's own use.
VQSObject dp_open_file(const char *path, const char *mode);
int16_t dp_open_temporary(const char *mode, VQSObject *out);
int16_t dp_open_passthrough(VQSObject inner, VQSObject *out);
// Points a pass-through pool at another inner pool (the old one is not closed).
int16_t dp_set_passthrough_target(VQSObject pool, VQSObject inner);
// Looks up the filter registered for a content encoding and opens it over the pool.
// 12486 with the name when none is registered.
int16_t dp_open_filter(const char *encoding, VQSObject pool, const char *mode, VQSObject *out, int32_t location);

// The current configuration's "DPOption Temporary Threshold" for filter pools
// ("25000000" when it has none, or none that is a whole number a pool can hold) and the
// limit of one decoding's plain output: the environment's TAMBERLY_DECOMPRESS_LIMIT, else
// the configuration's "DPOption Decompression Limit", else 268435456.
std::string dp_filter_threshold();
int64_t dp_decompression_limit();

// ---- start-up ----
int16_t DPInitialize();
int16_t DPShutdown();

// ---- base64 over pools ----
// Decodes base64 text from the source's position (length -1: to its end) and writes the
// bytes at the destination's position; *written (may be null) the bytes written.
int16_t B64DecodeFromPoolToPool(VQSObject source, int32_t length, VQSObject destination, int32_t *written);
// Encodes length bytes (-1: to the end) as base64 text; noBreak 0 breaks lines of 76
// characters, -1 writes one line; lineFeedOnly 0 ends lines with CR LF, other values LF.
int32_t B64EncodeFromPoolToPoolEx(VQSObject source, int32_t length, VQSObject destination, int32_t *written,
                                  int32_t noBreak, int32_t lineFeedOnly);
int16_t B64EncodeFromPoolToPool(VQSObject source, int32_t length, VQSObject destination, int32_t *written,
                                int32_t noBreak);
// Decodes base64 text of the pool into a new buffer (zt_free). *inputBytes (null or -1:
// the rest of the pool) gets the bytes consumed; maxOutput -1 is no limit.
int16_t B64DecodeFromPool(VQSObject pool, int32_t *inputBytes, unsigned char **buffer, int32_t *length,
                          int32_t maxOutput);
// Encodes length bytes of memory as base64 text into the pool.
int16_t B64EncodeToPool(const void *data, int32_t length, VQSObject pool, int32_t noBreak);

// ---- filter registration (DPInitialize step 5) ----
int16_t CompressionFilterInit(VQSObject registry);
int16_t Base64FilterInit(VQSObject registry);
int16_t GZIP2FilterInit(VQSObject registry);
int16_t Base64GZIP2FilterInit(VQSObject registry);
int16_t Base64FilterInitialize(VQSObject registry);
// Registers one filter object for a content encoding with the registry.
int16_t dp_register_filter(VQSObject registry, const char16_t *encoding, VQSProc open, int32_t location);

// gzip member of length bytes of the source (-1: to its end) appended to the destination,
// and one member read back (length counts from its first header byte; -1 no limit).
int16_t GZIP2Compress(VQSObject source, int32_t length, VQSObject destination, int32_t *written);
int16_t GZIP2Decompress(VQSObject source, int32_t length, VQSObject destination, int32_t *written);

} // namespace tb::core
