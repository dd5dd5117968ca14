// The data pool manager (file, temporary and pass-through pools), the filter interface,
// the class registrations and the data pools' start-up and shutdown steps.
#define TB_SOURCE "src/datapool/manager"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>

#include "Base64DataPool_impl.h"
#include "CompressDataPool_impl.h"
#include "DataPoolFilter_impl.h"
#include "DataPoolManager_impl.h"
#include "DataPool_impl.h"
#include "config/config.h"
#include "core_report.h"
#include "datapool/datapool.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "util/util_file.h"

namespace tb::core {

namespace {

// Error locations are a class's base id plus a fixed offset. A failure in open_temporary, for
// example, is reported at 105020 + 19 = 105039. The asserts below tie the base to the interface
// definitions, so changing it on one side stops the build.
constexpr int32_t kManagerBase = 105020;
constexpr int32_t kLocManagerRegister = kManagerBase + 1;
constexpr int32_t kLocOpenFile = kManagerBase + 10;
constexpr int32_t kLocOpenTemporary = kManagerBase + 19;
constexpr int32_t kLocOpenPassthrough = kManagerBase + 22;
constexpr int32_t kFilterBase = 105000;
constexpr int32_t kLocFilterRegister = kFilterBase + 1;
constexpr int32_t kLocOpenFilter = kFilterBase + 10;
constexpr int32_t kLocInitialize = 1361;
constexpr int32_t kLocPoolRegister = kDataPoolBase + 1;
constexpr int32_t kManagerSlotCount = 5;

// The generated C functions call these classes' slots through the interface definitions'
// typedefs: names, versions, ids and prototypes must agree with what the core implements.
static_assert(same_name(kDataPoolClass, DataPool_CLASS_NAME) && kDataPoolVersion == DataPool_VERSION &&
              kDataPoolMinVersion == DataPool_MIN_VERSION && kDataPoolLevel == DataPool_LEVEL &&
              kDataPoolBase == DataPool_BASE_ID && kDataPoolSlotCount == DataPool_SlotCount);
static_assert(same_name(kManagerClass, DataPoolManager_CLASS_NAME) && kManagerVersion == DataPoolManager_VERSION &&
              kManagerMinVersion == DataPoolManager_MIN_VERSION && kManagerBase == DataPoolManager_BASE_ID &&
              kManagerSlotCount == DataPoolManager_SlotCount);
static_assert(same_name(kFilterClass, DataPoolFilter_CLASS_NAME) && kFilterVersion == DataPoolFilter_VERSION &&
              kFilterBase == DataPoolFilter_BASE_ID);
static_assert(same_name(kBase64PoolClass, Base64DataPool_CLASS_NAME) &&
              same_name(kCompressPoolClass, CompressDataPool_CLASS_NAME) &&
              kStackedPoolVersion == Base64DataPool_VERSION && kStackedPoolVersion == CompressDataPool_VERSION &&
              kStackedPoolLevel == Base64DataPool_LEVEL && kStackedPoolLevel == CompressDataPool_LEVEL);
// Slots are stored as plain VQSProc through reinterpret_cast, so the compiler cannot notice a
// wrong signature where a slot is filled or called. Each use of this macro therefore checks three
// things: the slot number, the typedef that the core calls through, and the type of the
// implementing function. Methods with the same signature share a typedef: DPUnGetc is checked
// against DPPutcProc.
#define TB_DP_SLOT(method, short_name, proc) \
    static_assert(int32_t{DataPool_Slot_##method} == int32_t{kSlot##short_name}); \
    static_assert(std::is_same_v<DataPool_##method##_SlotA, proc>); \
    static_assert(std::is_same_v<DataPool_##method##_SlotA, decltype(&VQS_DataPool_##method)>);
TB_DP_SLOT(DPRead, Read, DPReadProc)
TB_DP_SLOT(DPWrite, Write, DPWriteProc)
TB_DP_SLOT(DPTell, Tell, DPTellProc)
TB_DP_SLOT(DPSeek, Seek, DPSeekProc)
TB_DP_SLOT(DPEof, Eof, DPEofProc)
TB_DP_SLOT(DPClose, Close, DPCloseProc)
TB_DP_SLOT(DPGetc, Getc, DPGetcProc)
TB_DP_SLOT(DPPutc, Putc, DPPutcProc)
TB_DP_SLOT(DPUnGetc, UnGetc, DPPutcProc)
TB_DP_SLOT(DPGets, Gets, DPGetsProc)
TB_DP_SLOT(DPCopyFile, CopyFile, DPCopyFileProc)
TB_DP_SLOT(DPCopyBytes, CopyBytes, DPCopyBytesProc)
TB_DP_SLOT(DPBigRead, BigRead, DPBigReadProc)
TB_DP_SLOT(DPBigWrite, BigWrite, DPBigWriteProc)
TB_DP_SLOT(DPFlush, Flush, DPFlushProc)
TB_DP_SLOT(DPGetOption, GetOption, DPGetOptionProc)
TB_DP_SLOT(DPSetOption, SetOption, DPSetOptionProc)
TB_DP_SLOT(DPChangeAccessMode, ChangeAccessMode, DPChangeAccessModeProc)
TB_DP_SLOT(DPToString, ToString, DPToStringProc)
TB_DP_SLOT(DPGetAccessMode, GetAccessMode, DPGetStringProc)
TB_DP_SLOT(DPMark, Mark, DPMarkProc)
TB_DP_SLOT(DPReset, Reset, DPResetProc)
TB_DP_SLOT(DPReadAvailable, ReadAvailable, DPReadAvailableProc)
TB_DP_SLOT(DPReadAvailableIntoBuffer, ReadAvailableIntoBuffer, DPReadAvailableIntoBufferProc)
TB_DP_SLOT(DPSetEncoding, SetEncoding, DPSetEncodingProc)
TB_DP_SLOT(DPGetEncoding, GetEncoding, DPGetStringProc)
#undef TB_DP_SLOT
static_assert(std::is_same_v<DataPool_DPGets_SlotW, DPGetsWProc>);
// These asserts compare prototypes and nothing else. The manager's slot numbers are written as
// literals in register_manager_class, so a reordering there has to be matched by hand in
// kManagerMethodNames.
static_assert(std::is_same_v<DataPoolManager_DPOpenFile_SlotA, decltype(&VQS_DataPoolManager_DPOpenFile)>);
static_assert(std::is_same_v<DataPoolManager_DPCompress_SlotA, decltype(&VQS_DataPoolManager_DPCompress)>);
static_assert(std::is_same_v<DataPoolManager_DPDecompress_SlotA, decltype(&VQS_DataPoolManager_DPDecompress)>);
static_assert(std::is_same_v<DataPoolManager_DPOpenTemporary_SlotA, decltype(&VQS_DataPoolManager_DPOpenTemporary)>);
static_assert(
    std::is_same_v<DataPoolManager_DPOpenPassthrough_SlotA, decltype(&VQS_DataPoolManager_DPOpenPassthrough)>);
static_assert(std::is_same_v<DataPoolFilter_DPOpenFilter_SlotA, decltype(&VQS_DataPoolFilter_DPOpenFilter)>);

// Plain data of one decoding is limited to this many bytes unless configured otherwise.
constexpr int64_t kDefaultDecompressionLimit = 268435456;

// Entry i names slot i, so the order must be that of the kSlot constants and of the slots array in
// register_pool_class. A missing name would still compile and leave a null pointer at the end of
// the array.
const char16_t *const kPoolMethodNames[kDataPoolSlotCount] = {
    u"DPRead",      u"DPWrite",        u"DPTell",         u"DPSeek",           u"DPEof",
    u"DPClose",     u"DPGetc",         u"DPPutc",         u"DPUnGetc",         u"DPGets",
    u"DPCopyFile",  u"DPCopyBytes",    u"DPBigRead",      u"DPBigWrite",       u"DPFlush",
    u"DPGetOption", u"DPSetOption",    u"DPChangeAccessMode", u"DPToString",   u"DPGetAccessMode",
    u"DPMark",      u"DPReset",        u"DPReadAvailable", u"DPReadAvailableIntoBuffer", u"DPSetEncoding",
    u"DPGetEncoding"};
const char16_t *const kManagerMethodNames[kManagerSlotCount] = {u"DPOpenFile", u"DPCompress", u"DPDecompress",
                                                                u"DPOpenTemporary", u"DPOpenPassthrough"};
const char16_t *const kFilterMethodNames[1] = {u"DPOpenFilter"};

// Zero until register_pool_class fills it. data_pool_slots takes a non-null first entry as the
// sign that the table is filled.
VQSProc g_pool_slots[kDataPoolSlotCount] = {};

// The answer starts as -1 and 0 means registered, so a failed call, or one that leaves the answer
// alone, counts as not registered.
bool class_registered(const char16_t *name, uint32_t version) {
    int16_t answer = -1;
    return VQSObject_IsClassRegistered(name, version, &answer) == 0 && answer == 0;
}

TBStatus register_pool_class() {
    const VQSProc slots[kDataPoolSlotCount] = {
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPRead),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPWrite),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPTell),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPSeek),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPEof),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPClose),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPGetc),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPPutc),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPUnGetc),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPGets),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPCopyFile),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPCopyBytes),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPBigRead),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPBigWrite),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPFlush),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPGetOption),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPSetOption),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPChangeAccessMode),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPToString),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPGetAccessMode),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPMark),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPReset),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPReadAvailable),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPReadAvailableIntoBuffer),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPSetEncoding),
        reinterpret_cast<VQSProc>(&VQS_DataPool_DPGetEncoding),
    };
    // The copy comes before the check for an existing class. Otherwise the early return would
    // leave g_pool_slots empty and data_pool_slots would answer null although the class is
    // registered.
    std::copy(std::begin(slots), std::end(slots), g_pool_slots);
    if (class_registered(kDataPoolClass, kDataPoolVersion)) return 0;
    TableBuffer own(kDataPoolSlotCount, kDataPoolVersion);
    for (int32_t i = 0; i < kDataPoolSlotCount; ++i) own.set(i, slots[i]);
    // The two lower levels are passed as null and the third carries the pool's own methods. The
    // name list and the table have the same length, kDataPoolSlotCount.
    TBStatus st = register_class_tables(kDataPoolClass, kDataPoolVersion, kDataPoolMinVersion, kGenericInterfaceClass,
                                        kGenericInterfaceVersion, 0, {nullptr, nullptr, own.epv()},
                                        kPoolMethodNames, kDataPoolSlotCount);
    if (st != 0) TB_CORE_CALL(kLocPoolRegister, st);
    return st;
}

// ---- the manager's slots ----

VQSObject open_file(const char *path, const char *mode) {
    if (!path || !mode) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocOpenFile, TB_MSG_INVALID_PARAMETERS,
                      !path ? "DPOpenFile: the file name (its first argument) is null"
                            : "DPOpenFile: the mode (its second argument) is null");
        return nullptr;
    }
    VQSObject pool = dp_new_object(kDataPoolClass, kDataPoolVersion, kKindFile, kLocOpenFile);
    if (!pool) return nullptr;
    DataPoolRecord *r = dp_record(pool);
    // Both strings are copied, so the caller may free its own after the call. From here on each
    // failure deletes the pool object and releases nothing separately.
    if (!(r->mode = cp_strdupA(mode)) || !(r->path = cp_strdupA(path))) {
        TB_CORE_NO_MEMORY(kLocOpenFile);
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    // Three reserved names stand for the process's own streams. The mode is recorded for them but
    // not applied, since nothing is opened.
    if (!std::strcmp(path, "_STDIN_")) r->stream = stdin;
    else if (!std::strcmp(path, "_STDOUT_")) r->stream = stdout;
    else if (!std::strcmp(path, "_STDERR_")) r->stream = stderr;
    // This has to be set before the branch below: once a named file is open its stream is non-null
    // too, and the file would be taken for a standard stream.
    r->standardStream = r->stream != nullptr;
    if (!r->stream) {
        // "t" acts as "b": the stream is opened without it.
        std::string m;
        // Drops the letter wherever it stands, so "rt" becomes "r" and "wt+" becomes "w+". A "b"
        // stays in the mode. The record keeps the caller's spelling, because r->mode was copied
        // before this.
        for (const char *p = mode; *p; ++p)
            if (*p != 't') m += *p;
        r->stream = ZUFopen(path, m.c_str());
        if (!r->stream) {
            // errno is passed on before the pool is deleted, because the deletion may change it.
            TB_CORE_ERROR(TB_ERRKIND_CALL, errno, kLocOpenFile, TB_MSG_CALL_FAILED, path);
            VQSObject_DeleteObject(pool);
            return nullptr;
        }
    }
    return pool;
}

// Builds a temporary pool out of a memory pool: DPOpenMem makes the pool over a pointer variable
// allocated here, and the record is then changed to that of a temporary pool. A null mode skips
// the spelling check and is left to DPOpenMem.
int16_t open_temporary(const char *mode, VQSObject *out) {
    if (!out) {
        TB_CORE_INVALID(kLocOpenTemporary);
        return -1;
    }
    *out = nullptr;
    // A mode of another spelling is the caller's argument refused, under the function's name.
    if (mode && !valid_memory_mode(mode)) {
        // The fixed text has 114 characters and the quoted mode is cut at 40, so the longest
        // message is 154 characters plus the terminator and fits. Count again when the wording
        // changes.
        char text[160];
        std::snprintf(text, sizeof text,
                      "DPOpenTemporary: the mode (its first argument) \"%.40s\" is none of rb, rb+, ab, ab+, wb and wb+ "
                      "(with t for b, the same)",
                      mode);
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocOpenTemporary, kMsgBadMode, text);
        return -1;
    }
    // The pool works through the address of this variable after the function has returned, so it
    // lives on the heap and not on the stack. It belongs to this function until r->ownedVar takes
    // it, which is why the failure path of DPOpenMem frees it here.
    auto **var = static_cast<void **>(std::calloc(1, sizeof(void *)));
    if (!var) {
        TB_CORE_NO_MEMORY(kLocOpenTemporary);
        return -1;
    }
    VQSObject pool = DPOpenMem(var, 0, mode);
    if (!pool) {
        TB_CORE_CALL(kLocOpenTemporary, -1);
        std::free(var);
        return -1;
    }
    DataPoolRecord *r = dp_record(pool);
    // The flag is added to the kind that DPOpenMem set, not put in its place. The threshold given
    // below is a starting value: open_filter_temp replaces it through the pool's option for the
    // pools of filters.
    r->kind |= kKindTemporary;
    r->keepFile = 0;
    r->threshold = kDefaultThreshold;
    r->ownedVar = var;
    *out = pool;
    return 0;
}

// A null inner pool is accepted. The filters depend on this: internal_open first makes the
// pass-through with no target, installs its listener and slots, and attaches the temporary pool
// afterwards.
int16_t open_passthrough(VQSObject inner, VQSObject *out) {
    if (!out) {
        TB_CORE_INVALID(kLocOpenPassthrough);
        return -1;
    }
    *out = nullptr;
    VQSObject pool = dp_new_object(kDataPoolClass, kDataPoolVersion, kKindPassthrough, kLocOpenPassthrough);
    if (!pool) return -1;
    // The setter takes the reference on a counted inner pool and reports its own errors, so a
    // failure here needs just the deletion of the new pool.
    if (dp_set_passthrough_target(pool, inner) != 0) {
        VQSObject_DeleteObject(pool);
        return -1;
    }
    *out = pool;
    return 0;
}

TBStatus register_manager_class() {
    if (class_registered(kManagerClass, kManagerVersion)) return 0;
    TableBuffer own(kManagerSlotCount, kManagerVersion);
    // The numbers follow kManagerMethodNames: slot 3, for instance, must be DPOpenTemporary in
    // both places.
    own.set(0, reinterpret_cast<VQSProc>(&VQS_DataPoolManager_DPOpenFile))
        .set(1, reinterpret_cast<VQSProc>(&VQS_DataPoolManager_DPCompress))
        .set(2, reinterpret_cast<VQSProc>(&VQS_DataPoolManager_DPDecompress))
        .set(3, reinterpret_cast<VQSProc>(&VQS_DataPoolManager_DPOpenTemporary))
        .set(4, reinterpret_cast<VQSProc>(&VQS_DataPoolManager_DPOpenPassthrough));
    // Unlike the pool and filter classes, which pass 0 here, the manager's class is registered as
    // counted. This is why the code that looks the manager up has a reference to give back.
    TBStatus st = register_class_tables(kManagerClass, kManagerVersion, kManagerMinVersion, kGenericInterfaceClass,
                                        kGenericInterfaceVersion, VQS_CLASS_COUNTED, {nullptr, nullptr, own.epv()},
                                        kManagerMethodNames, kManagerSlotCount);
    if (st != 0) TB_CORE_CALL(kLocManagerRegister, st);
    return st;
}

TBStatus register_filter_class() {
    if (class_registered(kFilterClass, kFilterVersion)) return 0;
    TableBuffer own(1, kFilterVersion);
    own.set(0, reinterpret_cast<VQSProc>(&VQS_DataPoolFilter_DPOpenFilter));
    TBStatus st = register_class_tables(kFilterClass, kFilterVersion, kFilterVersion, kGenericInterfaceClass,
                                        kGenericInterfaceVersion, 0, {nullptr, nullptr, own.epv()},
                                        kFilterMethodNames, 1);
    if (st != 0) TB_CORE_CALL(kLocFilterRegister, st);
    return st;
}

// Answers null both when nothing matches and when the look-up fails, so callers cannot tell the
// two apart. The criteria are a flat list of names and values and count is the number of strings:
// one pair is passed as 2. A counted result carries a reference, which dp_manager and
// dp_open_filter release after use.
VQSObject lookup(const char16_t *name, uint32_t version, const char16_t *const *criteria, int32_t count) {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = 0;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, name, version, 0, criteria, count, &match, &found) != 0) return nullptr;
    return found;
}

} // namespace

// Null before the first register_pool_class, so callers must be ready for a missing table.
const VQSProc *data_pool_slots() { return g_pool_slots[0] ? g_pool_slots : nullptr; }

int16_t dp_set_passthrough_target(VQSObject pool, VQSObject inner) {
    DataPoolRecord *r = dp_record(pool);
    // The low 16 bits of kind hold the sort of pool and the higher bits may hold flags, so the
    // mask is needed for the comparison.
    if (!r || (r->kind & 0xffff) != kKindPassthrough) {
        TB_CORE_INVALID(kLocOpenPassthrough);
        return -1;
    }
    // The new target gains its reference before the old one loses its own. Setting the same pool
    // again therefore cannot drop its last reference, and when AddRef fails the old target stays
    // attached and unchanged.
    if (inner && (object_flags(inner) & VQS_OBJ_COUNTED)) {
        TBStatus st = VQS_VQSObject_AddRef(inner);
        if (st != 0) {
            TB_CORE_CALL(kLocOpenPassthrough, st);
            return -1;
        }
    }
    // An uncounted target is held as a bare pointer. Whoever owns such a pool has to detach it, by
    // passing null here, before closing it, as filter_change_access_mode does with its temporary
    // pool.
    if (r->inner && (object_flags(r->inner) & VQS_OBJ_COUNTED)) VQS_VQSObject_ReleaseRef(r->inner);
    r->inner = inner;
    return 0;
}

// The manager argument is ignored here, while the temporary and pass-through versions below refuse
// a null manager.
VQSObject VQS_DataPoolManager_DPOpenFile(VQSObject, const char *path, const char *mode) { return open_file(path, mode); }

int16_t VQS_DataPoolManager_DPOpenTemporary(VQSObject manager, const char *mode, VQSObject *out) {
    if (!manager) {
        if (out) *out = nullptr;
        TB_CORE_INVALID(kLocOpenTemporary);
        return -1;
    }
    return open_temporary(mode, out);
}

int16_t VQS_DataPoolManager_DPOpenPassthrough(VQSObject manager, VQSObject inner, VQSObject *out) {
    if (!manager) {
        if (out) *out = nullptr;
        TB_CORE_INVALID(kLocOpenPassthrough);
        return -1;
    }
    return open_passthrough(inner, out);
}

// The class's default for slot 0, which refuses to open anything. dp_register_filter puts the real
// open function of an encoding over it, so this answer is seen on a filter whose slot was never
// replaced.
int16_t VQS_DataPoolFilter_DPOpenFilter(VQSObject filter, VQSObject, const char *, VQSObject *out) {
    if (!filter || !out) {
        TB_CORE_INVALID(kLocOpenFilter);
        return -1;
    }
    *out = nullptr;
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocOpenFilter, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// The result is a borrowed pointer that callers must not release. Null means that no manager is
// registered, which DPInitialize uses as its test for creating one.
VQSObject dp_manager() {
    VQSObject m = lookup(kManagerClass, kManagerVersion, nullptr, 0);
    // The registry keeps the manager; the reference of the look-up is not needed here.
    if (m && (object_flags(m) & VQS_OBJ_COUNTED)) VQS_VQSObject_ReleaseRef(m);
    return m;
}

VQSObject dp_open_file(const char *path, const char *mode) { return open_file(path, mode); }
int16_t dp_open_temporary(const char *mode, VQSObject *out) { return open_temporary(mode, out); }
int16_t dp_open_passthrough(VQSObject inner, VQSObject *out) { return open_passthrough(inner, out); }

int16_t dp_open_filter(const char *encoding, VQSObject pool, const char *mode, VQSObject *out, int32_t location) {
    *out = nullptr;
    // Widens byte by byte, which is enough for ASCII names such as "gzip2". The string must
    // outlive the look-up, because the criteria point into it.
    std::u16string name;
    for (const char *p = encoding; *p; ++p) name += static_cast<char16_t>(*p);
    const char16_t *criteria[] = {u"content-encoding", name.c_str()};
    VQSObject filter = lookup(kFilterClass, kFilterVersion, criteria, 2);
    if (!filter) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgNoFilter, encoding);
        return -1;
    }
    VQSProc p = nullptr;
    // Each step down to the slot is checked. If the level is absent, null or without slots, p
    // stays null and the call is answered with -1 instead of jumping through a bad pointer.
    VEPV *v = __atomic_load_n(&filter->vepv, __ATOMIC_ACQUIRE);
    if (v && v->levelCount > kDataPoolLevel && v->levels[kDataPoolLevel] && v->levels[kDataPoolLevel]->slotCount > 0)
        p = v->levels[kDataPoolLevel]->slots[0];
    int16_t st = p ? reinterpret_cast<int16_t (*)(VQSObject, VQSObject, const char *, VQSObject *)>(p)(filter, pool,
                                                                                                      mode, out)
                   : -1;
    // The filter is released after the call, not before it, since the open function is reached
    // through the filter's own table and receives the filter as an argument. The release happens
    // on failure too.
    if (object_flags(filter) & VQS_OBJ_COUNTED) VQS_VQSObject_ReleaseRef(filter);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return -1;
    }
    return 0;
}

// The filters registered here share one class and differ in two things: the function in slot 0 and
// the content-encoding under which the object is registered. A new encoding therefore needs an
// open function and a call of this, but no new class.
int16_t dp_register_filter(VQSObject registry, const char16_t *encoding, VQSProc open, int32_t location) {
    VQSObject filter = VQSObject_AllocateObjectImpl(kFilterClass, kFilterVersion, -1, 0);
    if (!filter) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    TBStatus st = -1;
    VEPV *v = filter->vepv;
    if (v && v->levelCount > kDataPoolLevel && v->levels[kDataPoolLevel]) {
        __atomic_store_n(&v->levels[kDataPoolLevel]->slots[0], open, __ATOMIC_RELEASE);
        st = 0;
        // The open function takes its mode as a narrow string. On an object that is flagged as
        // wide or as having kinds per slot, this slot must be marked narrow.
        if (object_flags(filter) & (VQS_OBJ_ALL_WIDE | VQS_OBJ_PER_SLOT_KINDS))
            st = VQSObject_SetFunctionMultibyte(filter, kDataPoolLevel, 0, VQS_KIND_NARROW);
    }
    const char16_t *criteria[] = {u"content-encoding", encoding};
    if (st == 0)
        st = VQXRegisterInterface(registry, filter, kFilterClass, kFilterVersion, kFilterVersion, kFilterVersion, 0,
                                  criteria, 2, nullptr);
    // The status is passed on as it came and is not turned into -1. The filter is deleted here
    // because no registration has taken it over.
    if (st != 0) {
        TB_CORE_CALL(location, st);
        VQSObject_DeleteObject(filter);
        return st;
    }
    // The registration holds its own reference: the filter lives by it from here on.
    VQS_VQSObject_ReleaseRef(filter);
    return 0;
}

namespace {

// A whole decimal number from 0 to max, or -1.
int64_t whole_number(const std::string &text, int64_t max) {
    // Signs, blanks and the empty string give -1, while leading zeros are accepted: "007" is 7.
    // The limit is tested after each digit, so with a max of 100 the text "250" passes 2 and 25
    // and is refused at 250.
    if (text.empty() || text.size() > 19) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
        if (n > max) return -1;
    }
    return n;
}

} // namespace

std::string dp_filter_threshold() {
    // A configured value that is no whole number a pool can hold would make every filter
    // fail to open: the default stands in for it.
    std::string value;
    // The number is used for the check alone. The configured text itself is returned, because the
    // pool option takes its value as a string.
    if (config_current_value(u"DPOption Temporary Threshold", &value) && whole_number(value, kMaxPoolSize) >= 0)
        return value;
    return "25000000";
}

int64_t dp_decompression_limit() {
    // The environment's limit comes first; then the configuration's; then the default.
    // Text that is no whole number counts as not given.
    if (const char *env = ::secure_getenv("TAMBERLY_DECOMPRESS_LIMIT"); env && *env) {
        // The bound is INT64_MAX / 10, that is 922337203685477580. A larger number counts as not
        // given, just like "abc", and the search goes on to the configuration. "0" is a valid
        // value and is returned as 0. secure_getenv ignores the variable in a process that runs
        // with raised privileges.
        int64_t v = whole_number(env, INT64_MAX / 10);
        if (v >= 0) return v;
    }
    std::string value;
    if (config_current_value(u"DPOption Decompression Limit", &value)) {
        int64_t v = whole_number(value, INT64_MAX / 10);
        if (v >= 0) return v;
    }
    // 268435456 bytes are 256 * 1024 * 1024.
    return kDefaultDecompressionLimit;
}

// May be called again: each step first looks for what is already registered. The first failing
// step leaves st non-zero and the later ones are skipped, but what was registered before it stays.
// The class has to come before the object made from it.
int16_t DPInitialize() {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) {
        TB_CORE_CALL(kLocInitialize, -1);
        return -1;
    }
    TBStatus st = register_manager_class();
    if (st == 0 && !dp_manager()) {
        VQSObject manager = VQSObject_AllocateObjectImpl(kManagerClass, kManagerVersion, 0, 0);
        st = manager ? VQXRegisterInterface(vqx, manager, kManagerClass, kManagerVersion, kManagerMinVersion,
                                            0x01000300u, 0, nullptr, 0, nullptr)
                     : -1;
        // Gives back the reference from the allocation, whether or not the registration worked.
        // After a success the registry's own reference keeps the manager alive.
        if (manager) VQS_VQSObject_ReleaseRef(manager);
    }
    if (st == 0) st = register_pool_class();
    if (st == 0) st = register_filter_class();
    if (st == 0) {
        // The five encodings, once per registry.
        const char16_t *criteria[] = {u"content-encoding", u"base64"};
        // One encoding stands for all five. DPShutdown leaves the filters registered, so without
        // this test a second start-up on the same registry would register them again.
        VQSObject known = lookup(kFilterClass, kFilterVersion, criteria, 2);
        if (!known) {
            st = CompressionFilterInit(vqx);
            if (st == 0) st = Base64FilterInit(vqx);
            if (st == 0) st = GZIP2FilterInit(vqx);
            if (st == 0) st = Base64GZIP2FilterInit(vqx);
            // This is the function that registers "base64", the encoding tested above.
            // Base64FilterInit is a different function in spite of the similar name, and both
            // calls are needed.
            if (st == 0) st = Base64FilterInitialize(vqx);
        }
    }
    if (st != 0) {
        TB_CORE_CALL(kLocInitialize, st);
        return -1;
    }
    return 0;
}

// The manager leaves the registry and is deleted, so its delete listeners run: the API
// library's functions drop their cached pointers to it, and a later start-up registers a
// new manager that they find instead of the dead one.
int16_t DPShutdown() {
    VQSObject vqx = VQXGetGlobalVQX();
    VQSObject manager = vqx ? lookup(kManagerClass, kManagerVersion, nullptr, 0) : nullptr;
    // Shutting down without a manager, or twice, is a success.
    if (!manager) return 0;
    // Leaving the registry comes first, so that a look-up can no longer find the manager while it
    // is being deleted. If the deletion reports a failure, the reference taken by the look-up
    // above is given back instead.
    VQXDeregisterInterface(vqx, manager);
    if (VQSObject_DeleteObject(manager) != 0 && (object_flags(manager) & VQS_OBJ_COUNTED))
        VQS_VQSObject_ReleaseRef(manager);
    return 0;
}

} // namespace tb::core
