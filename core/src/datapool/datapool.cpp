// The data pool class: the pool record, the memory, file and pass-through kinds, the
// basic stream methods, the temporary pool's move to a file, and the calls through a
// pool's method table that every other part of the data pools uses.
#define TB_SOURCE "src/datapool/datapool"

#include "datapool/datapool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core_report.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "util/util_file.h"

namespace tb::core {

namespace {

constexpr int32_t kLocOpenMem = 1301;
constexpr int32_t kLocOpenDescriptor = 1302;
constexpr int32_t kLocCleanup = kDataPoolBase + 1; // the class's own records
// Memory pools double their capacity up to this size and then grow by this step.
constexpr int64_t kGrowthStep = 0x100000;
// Every buffer a memory pool allocates has this many spare bytes beyond its capacity.
constexpr int64_t kSpareBytes = 16;
// The pushback stack starts with room for this many bytes and doubles.
constexpr int32_t kPushbackStart = 4;

// The delete listener answers 0 even when a pool failed to close, so the failure travels through
// this counter. DPClose reads it before and after deleting the object and takes any change as its
// own failure. It is per thread so that a pool closed on another thread in the meantime doesn't
// disturb the comparison.
thread_local uint64_t t_close_failures = 0;

// The low 16 bits of kind hold exactly one pool kind and the bits above hold flags. A pool of kind
// kKindFile | kKindTemporary therefore still matches kKindFile, which a plain comparison of the
// whole field would miss.
bool is_kind(const DataPoolRecord *r, int32_t kind) { return (r->kind & 0xffff) == kind; }
bool is_temporary(const DataPoolRecord *r) { return (r->kind & kKindTemporary) != 0; }

// A null result means either a null input or no memory. A caller whose text may be null has to
// tell the two apart itself, as DPSetEncoding does. The copy is released with cp_freeA.
char *copy_text(const char *s) { return s ? cp_strdupA(s) : nullptr; }

// Only registers the error under the slot's location. The caller still has to return the failure
// value that fits its own method, which is 0 for reads and writes and -1 for most of the status
// methods.
void fail(int32_t slot, int32_t message = TB_MSG_INVALID_PARAMETERS) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(slot), message, nullptr);
}

// "t" acts as "b": the C library's mode without it.
std::string stream_mode(const char *mode) {
    // Drops each 't' and keeps the rest in order: "rt+" becomes "r+", "wt" becomes "w", and "rb+"
    // stays as it is.
    std::string m;
    for (const char *p = mode; *p; ++p)
        if (*p != 't') m += *p;
    return m;
}

// Used for memory pools, where no C stream enforces appending: DPWrite moves the position to the
// end before each write in these two modes. With "ab+" or "at+" a memory pool writes at its
// current position.
bool appends_always(const char *mode) { return mode && (std::strcmp(mode, "ab") == 0 || std::strcmp(mode, "at") == 0); }

// The position as a reader sees it, with pushed back bytes counted as unread. DPTell, the mark
// check and DPUnGetc all measure with it, so they agree with each other while pushback is pending.
int64_t logical_position(const DataPoolRecord *r) {
    int64_t pos = 0;
    if (is_kind(r, kKindFile)) {
        // A pipe or a device has no position: the bytes written into it stand for it, so
        // that a writer measures what it wrote into a FIFO as into a file.
        off_t p = r->stream ? ::ftello(r->stream) : -1;
        pos = p < 0 ? (errno == ESPIPE ? r->streamWritten : 0) : static_cast<int64_t>(p);
    } else {
        pos = r->position;
    }
    // Pushing a byte back leaves the stream or the memory position where it was, so the pending
    // bytes are subtracted here. A file at offset 10 with two bytes pushed back is at logical
    // position 8.
    pos -= r->pushback ? r->pushbackCount : 0;
    // The difference can drop below zero on a pipe that was only read: its written count is 0, and
    // an incomplete read may have put bytes on the stack.
    return pos < 0 ? 0 : pos;
}

// Forgets the bytes but keeps the allocation, so pushbackCapacity stays valid for the next push.
void clear_pushback(DataPoolRecord *r) { r->pushbackCount = 0; }

// Trims a memory pool's buffer to its length plus the spare bytes.
bool trim_buffer(DataPoolRecord *r, int32_t location) {
    // Nothing to do when the buffer has no room beyond the content. That includes a capacity of 0,
    // the state of a buffer this pool has not allocated itself, whose real size is unknown here
    // and which must not be resized.
    if (!r->bufferVar || r->length >= r->capacity) return true;
    // capacity doesn't count the spare bytes, so they are added to the new size and to the old
    // one. With length 70 and capacity 128 the buffer goes from 144 bytes to 86.
    void *moved = zt_realloc(*r->bufferVar, static_cast<ptrdiff_t>(r->length + kSpareBytes),
                             static_cast<ptrdiff_t>(r->capacity + kSpareBytes));
    if (!moved) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    *r->bufferVar = moved;
    // Capacity now equals length, so the next write at the end has to grow the buffer again.
    r->capacity = r->length;
    return true;
}

// Opens a stream on a file the pool created itself, without following a symbolic link
// and only when it is still the same file as `sameAs` (when given).
FILE *open_own_file(const char *path, const char *mode, const struct stat *sameAs) {
    std::string m = stream_mode(mode);
    bool plus = m.find('+') != std::string::npos;
    // O_CREAT is never added, so the file must already exist, even for the 'w' and 'a' modes.
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (m.empty() ? 'r' : m[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    int fd = ::open(path, flags);
    if (fd < 0) return nullptr;
    struct stat st;
    // The checks run on the open descriptor and not on the path, so the file they describe is the
    // one the stream will use. Device and inode number together identify a file; a different file
    // now standing under the same name fails with EPERM.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (sameAs && (st.st_dev != sameAs->st_dev || st.st_ino != sameAs->st_ino))) {
        ::close(fd);
        errno = EPERM;
        return nullptr;
    }
    FILE *f = ::fdopen(fd, m.c_str());
    // fdopen takes over the descriptor only when it succeeds. After a failure it is still ours to
    // close.
    if (!f) ::close(fd);
    return f;
}

// The stream mode a temporary pool takes once it lives in a file, by its opening mode;
// null for a mode that cannot write.
const char *spilled_mode(const char *mode) {
    // The 'w' modes turn into "r+" modes because the file holds the pool's content from then on,
    // and opening it again in a 'w' mode would empty it. The 'a' modes stay as they are. "rb" and
    // "rt" are absent, so a pool opened with them cannot be moved to a file.
    static const char *const kMap[][2] = {{"wt", "rt+"}, {"rt+", "rt+"}, {"wt+", "rt+"}, {"at", "at"},
                                          {"at+", "at+"}, {"wb", "rb+"}, {"rb+", "rb+"}, {"wb+", "rb+"},
                                          {"ab", "ab"},   {"ab+", "ab+"}};
    for (auto &e : kMap)
        if (mode && std::strcmp(e[0], mode) == 0) return e[1];
    return nullptr;
}

bool write_all(FILE *f, const void *data, int64_t n) {
    // Zero bytes count as written without looking at data, so an empty pool may pass a null
    // pointer here.
    return n <= 0 || std::fwrite(data, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
}

// Moves a temporary memory pool to a new temporary file, writing its content and the
// pending write at the pool's position. On failure the file is gone and the pool stays
// in memory as it was.
bool spill_to_file(DataPoolRecord *r, const void *pending, int64_t bytes, int32_t location) {
    // Decided before any file exists, so a mode that cannot write leaves nothing to clean up.
    const char *mapped = spilled_mode(r->mode);
    if (!mapped) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, r->mode);
        return false;
    }
    char *path = ZUCreateTempFile(nullptr);
    if (!path) {
        TB_CORE_CALL(location, -1);
        return false;
    }
    struct stat created;
    FILE *f = nullptr;
    // The file's identity is taken right after its creation, and both opens below compare against
    // it. If lstat fails, f stays null and the common failure branch removes the file.
    if (::lstat(path, &created) == 0) f = open_own_file(path, "rb+", &created);
    const unsigned char *data = r->bufferVar ? static_cast<const unsigned char *>(*r->bufferVar) : nullptr;
    // The content goes out from offset 0, then the pending bytes at the pool's position, which may
    // lie inside the content. With length 100, position 40 and 20 pending bytes, the bytes 40 to
    // 59 are replaced and the file stays 100 bytes long. The flush makes all of it visible to the
    // second stream opened below.
    bool ok = f && write_all(f, data, r->length) && ::fseeko(f, static_cast<off_t>(r->position), SEEK_SET) == 0 &&
              write_all(f, pending, bytes) && std::fflush(f) == 0;
    FILE *reopened = nullptr;
    if (ok) {
        // The stream of the mode that follows from the opening mode, on the same file.
        reopened = open_own_file(path, mapped[0] == 'a' ? mapped : "rb+", &created);
        ok = reopened != nullptr;
        // The next write must continue behind the pending bytes: position 40 with 20 bytes pending
        // gives offset 60. An append stream needs no such step, since its writes go to the end of
        // the file anyway.
        if (ok && mapped[0] != 'a')
            ok = ::fseeko(reopened, static_cast<off_t>(r->position + bytes), SEEK_SET) == 0;
    }
    // The last step that can fail. Up to here the record is unchanged, which is what lets a
    // failure leave the pool in memory as it was.
    char *modeCopy = ok ? copy_text(mapped) : nullptr;
    if (!ok || !modeCopy) {
        // Saved first, because the closing and unlinking below may overwrite errno before it is
        // reported.
        int err = errno;
        if (reopened) std::fclose(reopened);
        if (f) std::fclose(f);
        ::unlink(path);
        cp_freeA(path);
        cp_freeA(modeCopy);
        TB_CORE_ERROR(TB_ERRKIND_CALL, err, location, TB_MSG_CALL_FAILED, nullptr);
        return false;
    }
    // From here on the pool changes over and nothing may fail any more. This stream was flushed
    // above, so closing it has no content left to write.
    std::fclose(f);
    // The buffer is reached through bufferVar, so it has to be freed before ownedVar. Both
    // pointers are then cleared, or releasing the record later would free them again.
    if (r->bufferVar) zt_free(*r->bufferVar);
    if (r->ownedVar) std::free(r->ownedVar);
    r->bufferVar = r->ownedVar = nullptr;
    r->position = r->length = r->capacity = 0;
    cp_freeA(r->mode);
    // The pool now reports this mode: one opened with "wb" answers "rb+" from DPGetAccessMode
    // after the move.
    r->mode = modeCopy;
    r->stream = reopened;
    // The record takes over the path string, and with keepFile at 0 dp_release_record unlinks the
    // file when the pool goes away.
    r->path = path;
    r->keepFile = 0;
    r->kind = kKindFile | kKindTemporary;
    dp_drop_mark(r);
    return true;
}

// Runs while the object is being deleted, as the listener dp_new_object registered. It returns 0
// in every case; a failed release is only counted, and DPClose turns the count into its result.
TBStatus pool_cleanup(VQSObject pool) {
    if (dp_release_record(pool) != 0) dp_note_close_failure();
    return 0;
}

// ---- calls through the table ----

EPV *pool_table(VQSObject pool) {
    if (!pool) return nullptr;
    VEPV *v = __atomic_load_n(&pool->vepv, __ATOMIC_ACQUIRE);
    // An object whose class has no data pool level has no entry at this index, so the count is
    // checked before the table is read.
    if (!v || v->levelCount <= kDataPoolLevel) return nullptr;
    return v->levels[kDataPoolLevel];
}

// The slot's procedure, or null after registering 107 (no pool) or 749 (no slot).
VQSProc slot_of(VQSObject pool, int32_t slot) {
    if (!pool) {
        fail(slot);
        return nullptr;
    }
    EPV *t = pool_table(pool);
    // The acquire load pairs with the release store in dp_install, so a thread that sees a newly
    // installed procedure also sees what was written before it was installed. A slot beyond the
    // table's end is treated like an empty one.
    VQSProc p = t && slot < t->slotCount ? __atomic_load_n(&t->slots[slot], __ATOMIC_ACQUIRE) : nullptr;
    if (!p) fail(slot, TB_MSG_NOT_IMPLEMENTED);
    return p;
}

// Only the answer 0 means wide. Every other answer makes the callers below pass narrow texts
// unchanged.
bool wide_slot(VQSObject pool, int32_t slot) { return VQSObject_IsMultibyte(pool, kDataPoolLevel, slot) == 0; }

// A narrow text as a new wide string (null stays null); false when memory runs out.
bool to_wide(const char *in, TBWChar **out) {
    *out = nullptr;
    if (!in) return true;
    // The conversion has to report success and also deliver a string, so a null output never
    // passes for a converted text.
    return cp_convertAToW(in, out) == 0 && *out;
}
bool to_narrow(const TBWChar *in, char **out) {
    *out = nullptr;
    if (!in) return true;
    return cp_convertWToA(in, out) == 0 && *out;
}

// Calls a status slot that takes texts in and gives none back, converting for a wide slot.
template <class... Texts> int16_t call_text_in(VQSObject pool, int32_t slot, Texts... texts) {
    // Null texts are allowed and reach the procedure as null in both forms. The wide branch
    // handles one or two texts only; a call with three would need a further case there, since
    // anything but one is called with w[0] and w[1].
    VQSProc p = slot_of(pool, slot);
    if (!p) return -1;
    if (!wide_slot(pool, slot))
        return reinterpret_cast<int16_t (*)(VQSObject, Texts...)>(p)(pool, texts...);
    TBWChar *w[sizeof...(Texts)] = {};
    const char *in[] = {texts...};
    int16_t st = 0;
    for (size_t i = 0; i < sizeof...(Texts) && st == 0; ++i)
        if (!to_wide(in[i], &w[i])) st = -1;
    if (st == 0) {
        if constexpr (sizeof...(Texts) == 1)
            st = reinterpret_cast<int16_t (*)(VQSObject, const TBWChar *)>(p)(pool, w[0]);
        else
            st = reinterpret_cast<int16_t (*)(VQSObject, const TBWChar *, const TBWChar *)>(p)(pool, w[0], w[1]);
    } else {
        // When a conversion fails the procedure isn't called at all, so the pool is not changed by
        // half of its arguments.
        TB_CORE_CALL(dp_location(slot), -1);
    }
    // The wide copies live only for this call and are freed whatever the result. A wide procedure
    // that wants to keep a text has to copy it.
    for (TBWChar *x : w) cp_freeW(x);
    return st;
}

// Calls a status slot that hands out one new text, converting for a wide slot.
int16_t call_text_out(VQSObject pool, int32_t slot, char **out) {
    // In the wide case the procedure's text is freed here once the narrow copy exists, so the
    // caller receives one string to release in either case.
    VQSProc p = slot_of(pool, slot);
    if (!p) return -1;
    if (!wide_slot(pool, slot)) return reinterpret_cast<DPGetStringProc>(p)(pool, out);
    TBWChar *w = nullptr;
    int16_t st = reinterpret_cast<int16_t (*)(VQSObject, TBWChar **)>(p)(pool, &w);
    if (st == 0 && !to_narrow(w, out)) {
        TB_CORE_CALL(dp_location(slot), -1);
        st = -1;
    }
    cp_freeW(w);
    return st;
}

} // namespace

void dp_note_close_failure() { ++t_close_failures; }
uint64_t dp_close_failures() { return t_close_failures; }

// Null for a null pool, for an object without the data pool level, and for a pool whose record was
// already released, because dp_release_record clears the word. The methods below check for it
// before they touch the record.
DataPoolRecord *dp_record(VQSObject pool) {
    if (!pool) return nullptr;
    VEPV *v = __atomic_load_n(&pool->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kDataPoolLevel) return nullptr;
    return reinterpret_cast<DataPoolRecord *>(pool->levelWords[kDataPoolLevel]);
}

void dp_drop_mark(DataPoolRecord *r) {
    // -1 stands for no mark, since 0 is a valid position to mark.
    r->markPosition = -1;
    r->markLimit = 0;
}

void dp_check_mark(VQSObject, DataPoolRecord *r) {
    if (r->markPosition < 0 || r->markLimit <= 0) return;
    // The mark survives as long as at most markLimit bytes were read past it. A mark at 100 with
    // limit 10 still holds at position 110 and is dropped at 111.
    if (logical_position(r) - r->markPosition > r->markLimit) dp_drop_mark(r);
}

// Builds an object with an attached record that has only its kind set; the openers fill in the
// rest. Once this returns a pool, VQSObject_DeleteObject also releases the record through the
// listener, so an opener that fails later needs no cleanup beyond that call and whatever it hasn't
// yet stored in the record.
VQSObject dp_new_object(const char16_t *cls, uint32_t version, int32_t kind, int32_t location) {
    VQSObject pool = VQSObject_AllocateObjectImpl(cls, version, 0, 0);
    if (!pool) {
        TB_CORE_CALL(location, -1);
        return nullptr;
    }
    auto *r = new (std::nothrow) DataPoolRecord{};
    if (!r) {
        TB_CORE_NO_MEMORY(location);
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    r->kind = kind;
    pool->levelWords[kDataPoolLevel] = reinterpret_cast<uintptr_t>(r);
    TBStatus st = VQSObject_RegisterDeleteListener(pool, &pool_cleanup, 0, 0);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        // Without a registered listener nobody else would free the record, so it is detached and
        // deleted by hand before the object goes.
        pool->levelWords[kDataPoolLevel] = 0;
        delete r;
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    return pool;
}

TBStatus dp_release_record(VQSObject pool) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) return 0;
    // Cleared before anything is freed, so a second call finds no record and returns 0. The steps
    // below carry on after a failure and only remember it in result, because the rest of the
    // record must be freed either way.
    pool->levelWords[kDataPoolLevel] = 0;
    TBStatus result = 0;
    if (is_kind(r, kKindFile)) {
        // A standard stream belongs to the process and is left open. For other streams fclose also
        // writes what is still buffered, so an error here can mean lost data and is reported.
        if (r->stream && !r->standardStream && std::fclose(r->stream) != 0) {
            TB_CORE_ERROR(TB_ERRKIND_OS, errno, kLocCleanup, kMsgCloseFailed, r->path);
            result = -1;
        }
        // Unlinked only after the stream is closed. A pool without a path, such as one over a
        // descriptor, has nothing to unlink.
        if (r->keepFile == 0 && r->path) ::unlink(r->path);
    } else if (is_kind(r, kKindMemory)) {
        // A temporary pool owns its buffer and frees it. Otherwise the buffer stays with the
        // caller's variable and is only cut to the length of its content.
        if (is_temporary(r)) {
            if (r->bufferVar) zt_free(*r->bufferVar);
            std::free(r->ownedVar);
        } else if (!trim_buffer(r, kLocCleanup)) {
            result = -1;
        }
    } else if (is_kind(r, kKindPassthrough) && r->inner && (object_flags(r->inner) & VQS_OBJ_COUNTED)) {
        // Only a counted inner pool holds a reference to give back. An inner pool without counting
        // is left alone.
        TBStatus st = VQS_VQSObject_ReleaseRef(r->inner);
        if (st != 0) {
            TB_CORE_CALL(kLocCleanup, st);
            result = -1;
        }
    }
    cp_freeA(r->path);
    cp_freeA(r->mode);
    cp_freeA(r->encoding);
    std::free(r->pushback);
    delete r;
    return result;
}

// Takes over an existing file: keepFile is set to 0 at once, so the file is removed when the pool
// is released. That holds for the failure branch too, once the path has been copied into the
// record.
VQSObject dp_open_temporary_file(const char *path, const char *mode, int32_t location) {
    VQSObject pool = dp_new_object(kDataPoolClass, kDataPoolVersion, kKindFile | kKindTemporary, location);
    if (!pool) return nullptr;
    DataPoolRecord *r = dp_record(pool);
    r->keepFile = 0;
    r->stream = open_own_file(path, mode, nullptr);
    r->mode = copy_text(mode);
    r->path = copy_text(path);
    if (!r->stream || !r->mode || !r->path) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, errno, location, TB_MSG_CALL_FAILED, path);
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    return pool;
}

// ---- DPOpenMem ----

bool valid_memory_mode(const char *mode) {
    static const char *const kModes[] = {"rb", "rt", "rb+", "rt+", "ab", "at", "ab+", "at+", "wb", "wt", "wb+", "wt+"};
    for (const char *m : kModes)
        if (std::strcmp(m, mode) == 0) return true;
    return false;
}

// The pool keeps the address of the caller's variable and not just the buffer. Writing may move
// the buffer and then updates *buffer, so the variable must outlive the pool. The buffer remains
// the caller's after closing.
VQSObject DPOpenMem(void **buffer, int32_t size, const char *mode) {
    if (!buffer || !mode || size < 0) {
        TB_CORE_INVALID(kLocOpenMem);
        return nullptr;
    }
    if (!valid_memory_mode(mode)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocOpenMem, kMsgBadMode, mode);
        return nullptr;
    }
    VQSObject pool = dp_new_object(kDataPoolClass, kDataPoolVersion, kKindMemory, kLocOpenMem);
    if (!pool) return nullptr;
    DataPoolRecord *r = dp_record(pool);
    r->bufferVar = buffer;
    r->length = size;
    // The mode is copied before a 'w' mode frees the caller's buffer, so running out of memory
    // here doesn't cost the caller its content.
    if (!(r->mode = copy_text(mode))) {
        TB_CORE_NO_MEMORY(kLocOpenMem);
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    // Appending starts behind the existing content and 'w' starts with none. The 'r' modes keep
    // the content and start at its beginning.
    if (mode[0] == 'a') {
        r->position = size;
    } else if (mode[0] == 'w') {
        zt_free(*buffer);
        *buffer = nullptr;
        r->length = 0;
    }
    return pool;
}

// ---- DPOpenDescriptor ----

VQSObject DPOpenDescriptor(int32_t descriptor, const char *mode) {
    if (!mode) {
        TB_CORE_INVALID(kLocOpenDescriptor);
        return nullptr;
    }
    // Only binary modes pass: "rt" is reduced to "r" here and rejected below, and so are the
    // append modes.
    const std::string m = stream_mode(mode);
    if (m != "rb" && m != "rb+" && m != "wb" && m != "wb+") {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocOpenDescriptor, kMsgBadMode, mode);
        return nullptr;
    }
    // A duplicate shares the descriptor's file and position; the stream over it never cuts
    // the file (as fdopen never does) and its close leaves the caller's descriptor open.
    const int copy = descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        // A negative descriptor never reaches fcntl, so errno says nothing about it and EBADF is
        // reported in its place.
        TB_CORE_ERROR(TB_ERRKIND_OS, descriptor < 0 ? EBADF : errno, kLocOpenDescriptor, TB_MSG_CALL_FAILED, nullptr);
        return nullptr;
    }
    VQSObject pool = dp_new_object(kDataPoolClass, kDataPoolVersion, kKindFile, kLocOpenDescriptor);
    if (!pool) {
        ::close(copy);
        return nullptr;
    }
    DataPoolRecord *r = dp_record(pool);
    r->stream = ::fdopen(copy, m.c_str());
    if (!r->stream) {
        const int err = errno;
        ::close(copy);
        TB_CORE_ERROR(TB_ERRKIND_OS, err, kLocOpenDescriptor, TB_MSG_CALL_FAILED, nullptr);
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    // From here on the stream owns the duplicate, and deleting the pool closes it. The record gets
    // no path, so DPChangeAccessMode refuses such a pool.
    if (!(r->mode = copy_text(mode))) {
        TB_CORE_NO_MEMORY(kLocOpenDescriptor);
        VQSObject_DeleteObject(pool);
        return nullptr;
    }
    return pool;
}

// ---- basic methods ----

int32_t VQS_DataPool_DPRead(VQSObject pool, void **buffer, int32_t, int32_t size, int32_t count) {
    DataPoolRecord *r = dp_record(pool);
    // Multiplied in 64 bits, since two valid 32-bit factors can give a product that no longer fits
    // 32 bits.
    const int64_t total = static_cast<int64_t>(size) * count;
    if (!r || !buffer || !*buffer || size < 0 || count < 0 || total > kMaxPoolSize) {
        fail(kSlotRead);
        return 0;
    }
    if (is_kind(r, kKindPassthrough)) return dp_read(r->inner, *buffer, size, count);
    if (!is_kind(r, kKindFile) && !is_kind(r, kKindMemory)) {
        fail(kSlotRead, TB_MSG_UNIMPLEMENTED);
        return 0;
    }
    // Also keeps a size of 0 away from the divisions below.
    if (total == 0) return 0;
    auto *out = static_cast<unsigned char *>(*buffer);
    int64_t n = std::min<int64_t>(r->pushbackCount, total);
    // The stack is read from its top, so the byte pushed back last comes out first.
    for (int64_t i = 0; i < n; ++i) out[i] = r->pushback[--r->pushbackCount];
    if (n == total) return count;
    // Pushback may end inside an item. With size 4, count 3 and 6 pushed back bytes, fromPushback
    // is 1 and partial is 2, so the source must first supply 2 bytes to finish the second item.
    const int64_t fromPushback = n / size, partial = n % size;
    int64_t items = fromPushback;
    // Bytes of an incomplete item go back onto the stack in the order they had.
    auto give_back = [&](int64_t from, int64_t to) {
        // Pushed from last to first, so that the next read pops them in their original order. The
        // caller makes sure the stack has room.
        for (int64_t i = to; i > from; --i) r->pushback[r->pushbackCount++] = out[i - 1];
    };
    if (is_kind(r, kKindFile)) {
        if (!r->stream) {
            fail(kSlotRead, TB_MSG_CALL_FAILED);
            return 0;
        }
        unsigned char *at = out + n;
        int64_t left = count - fromPushback;
        if (partial > 0) {
            size_t need = static_cast<size_t>(size - partial);
            size_t got = std::fread(at, 1, need, r->stream);
            if (got < need) {
                // The bytes of the incomplete item cannot be completed: all go back.
                int64_t end = n + static_cast<int64_t>(got);
                int64_t start = fromPushback * size;
                // The stack is empty at this point, but the bytes going back include some that
                // came from the stream, so there may be more of them than it ever held. With size
                // 4, 6 bytes from pushback and 1 of the 2 missing ones read, the bytes 4 to 6 go
                // back and 3 places are needed.
                if (r->pushbackCapacity < end - start) {
                    auto *grown = static_cast<unsigned char *>(std::realloc(r->pushback, static_cast<size_t>(end - start)));
                    if (!grown) {
                        TB_CORE_NO_MEMORY(dp_location(kSlotRead));
                        return static_cast<int32_t>(items);
                    }
                    r->pushback = grown;
                    r->pushbackCapacity = static_cast<int32_t>(end - start);
                }
                give_back(start, end);
                dp_check_mark(pool, r);
                return static_cast<int32_t>(items);
            }
            ++items;
            --left;
            at += need;
        }
        if (left > 0) items += static_cast<int64_t>(std::fread(at, static_cast<size_t>(size), static_cast<size_t>(left), r->stream));
    } else {
        int64_t avail = r->length - r->position;
        const unsigned char *data = r->bufferVar && *r->bufferVar ? static_cast<const unsigned char *>(*r->bufferVar) : nullptr;
        if (partial > 0 && avail < size - partial) {
            // These bytes came off the stack in this same call, so they fit without growing it.
            // The memory position hasn't moved yet.
            give_back(fromPushback * size, n);
            dp_check_mark(pool, r);
            return static_cast<int32_t>(items);
        }
        // The partial bytes already delivered count towards the first item. With size 4, count 3,
        // partial 2 and 5 bytes available, (5 + 2) / 4 gives 1 whole item, which takes 1 * 4 - 2 =
        // 2 bytes from memory. The other 3 stay unread, as they don't complete an item.
        int64_t whole = std::min<int64_t>(count - fromPushback, (avail + partial) / size);
        int64_t bytes = whole * size - partial;
        if (bytes > 0 && data) std::memcpy(out + n, data + r->position, static_cast<size_t>(bytes));
        r->position += bytes;
        items += whole;
    }
    // Reading moves the position forward and may pass the mark's limit.
    dp_check_mark(pool, r);
    return static_cast<int32_t>(items);
}

// Returns the number of whole items written, and 0 after an error. A pass-through pool forwards
// before its own record is touched; the other kinds lose their mark, as the content behind it may
// change.
int32_t VQS_DataPool_DPWrite(VQSObject pool, const void *buffer, int32_t, int32_t size, int32_t count) {
    DataPoolRecord *r = dp_record(pool);
    const int64_t bytes = static_cast<int64_t>(size) * count;
    if (!r || !buffer || size < 0 || count < 0 || bytes > kMaxPoolSize) {
        fail(kSlotWrite);
        return 0;
    }
    if (is_kind(r, kKindPassthrough)) return dp_write(r->inner, buffer, size, count);
    dp_drop_mark(r);
    if (is_kind(r, kKindFile)) {
        if (!r->stream) {
            fail(kSlotWrite, TB_MSG_CALL_FAILED);
            return 0;
        }
        if (bytes == 0) return 0;
        size_t n = std::fwrite(buffer, static_cast<size_t>(size), static_cast<size_t>(count), r->stream);
        // Counts only the items fwrite accepted. logical_position uses the sum as the position of
        // a stream that cannot tell one.
        r->streamWritten += static_cast<int64_t>(n) * size;
        if (r->standardStream) std::fflush(r->stream);
        return static_cast<int32_t>(n);
    }
    if (!is_kind(r, kKindMemory)) {
        fail(kSlotWrite, TB_MSG_UNIMPLEMENTED);
        return 0;
    }
    if (bytes == 0) return 0;
    if (appends_always(r->mode)) r->position = r->length;
    const int64_t end = r->position + bytes;
    if (end > kMaxPoolSize) {
        fail(kSlotWrite);
        return 0;
    }
    // A write that ends inside the existing content needs no new room, even if capacity is still
    // 0. With length 100, 10 bytes written at position 20 go straight into the buffer.
    if (end >= r->length && end >= r->capacity) {
        int64_t growth = r->capacity <= kGrowthStep ? std::max(r->capacity, bytes) : std::max(kGrowthStep, bytes);
        int64_t capacity = r->capacity + growth;
        // The new capacity decides, not the content's length. With capacity 64 and threshold 100,
        // writing 10 bytes at position 60 doubles the capacity to 128 and moves the pool to a
        // file, though it would hold only 70 bytes.
        if (is_temporary(r) && capacity > r->threshold) {
            if (!spill_to_file(r, buffer, bytes, dp_location(kSlotWrite))) return 0;
            // The move wrote the pending bytes as well and freed the buffer, so the copy below
            // must not run.
            return count;
        }
        void *moved = zt_realloc(*r->bufferVar, static_cast<ptrdiff_t>(capacity + kSpareBytes),
                                 static_cast<ptrdiff_t>(r->capacity ? r->capacity + kSpareBytes : r->length));
        if (!moved) {
            TB_CORE_NO_MEMORY(dp_location(kSlotWrite));
            return 0;
        }
        *r->bufferVar = moved;
        r->capacity = capacity;
    }
    std::memcpy(static_cast<unsigned char *>(*r->bufferVar) + r->position, buffer, static_cast<size_t>(bytes));
    r->position = end;
    // Overwriting in the middle leaves the length alone; only a write past the end extends it.
    if (end > r->length) r->length = end;
    return count;
}

int32_t VQS_DataPool_DPTell(VQSObject pool) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotTell);
        return 0;
    }
    if (is_kind(r, kKindPassthrough)) return dp_tell(r->inner);
    // A return of 0 can mean the start of the pool or an error, and only the registered error
    // tells them apart. A position beyond kMaxPoolSize is refused and not cut to 32 bits.
    int64_t pos = logical_position(r);
    if (pos > kMaxPoolSize) {
        fail(kSlotTell);
        return 0;
    }
    return static_cast<int32_t>(pos);
}

int16_t VQS_DataPool_DPSeek(VQSObject pool, int32_t offset, int32_t origin) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotSeek);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_seek(r->inner, offset, origin);
    // Pushback and mark are gone even if the seek then fails.
    clear_pushback(r);
    dp_drop_mark(r);
    if (is_kind(r, kKindFile)) {
        int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
        if (!r->stream || whence < 0) return -1;
        return ::fseeko(r->stream, offset, whence) == 0 ? 0 : -1;
    }
    int64_t target = origin == 0 ? offset : origin == 1 ? r->position + offset : origin == 2 ? r->length + offset : -1;
    // A memory pool accepts positions from 0 up to and including its length, so a seek never
    // leaves a gap behind the content. A bad origin or target returns -1 without registering an
    // error.
    if ((origin < 0 || origin > 2) || target < 0 || target > r->length) return -1;
    r->position = target;
    return 0;
}

int16_t VQS_DataPool_DPEof(VQSObject pool) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotEof);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_eof(r->inner);
    // Pushed back bytes are still to be read, so the pool isn't at its end even if its source is.
    if (r->pushbackCount > 0) return 0;
    // The end value differs by kind, 16 for a file and -1 for memory, so callers should test for
    // nonzero. A file reports its end only after a read has run into it, a memory pool as soon as
    // the position reaches the length.
    if (is_kind(r, kKindFile)) return r->stream && std::feof(r->stream) ? 16 : 0;
    return r->position >= r->length ? -1 : 0;
}

int16_t VQS_DataPool_DPClose(VQSObject pool) {
    if (!pool) {
        fail(kSlotClose);
        return -1;
    }
    const uint64_t before = dp_close_failures();
    // Deletion runs pool_cleanup, which closes the stream and frees the record. Its status doesn't
    // show a failed close, hence the comparison of the counter below.
    TBStatus st = VQSObject_DeleteObject(pool);
    if (st != 0) {
        TB_CORE_CALL(dp_location(kSlotClose), st);
        return -1;
    }
    if (dp_close_failures() != before) {
        TB_CORE_CALL(dp_location(kSlotClose), -1);
        return -1;
    }
    return 0;
}

int16_t VQS_DataPool_DPGetc(VQSObject pool) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotGetc);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_getc(r->inner);
    int16_t c = -1;
    if (r->pushbackCount > 0) {
        c = r->pushback[--r->pushbackCount];
    } else if (is_kind(r, kKindFile)) {
        int v = r->stream ? std::fgetc(r->stream) : EOF;
        c = v == EOF ? -1 : static_cast<int16_t>(v);
    } else if (r->position < r->length && r->bufferVar && *r->bufferVar) {
        // Read as an unsigned byte, so the result lies between 0 and 255 and the byte 0xFF isn't
        // mistaken for the -1 that marks the end.
        c = static_cast<const unsigned char *>(*r->bufferVar)[r->position++];
    }
    dp_check_mark(pool, r);
    return c;
}

int16_t VQS_DataPool_DPPutc(VQSObject pool, int16_t c) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotPutc);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_putc(r->inner, c);
    dp_drop_mark(r);
    unsigned char byte = static_cast<unsigned char>(c & 0xff);
    // Goes through the method table and not straight to DPWrite, so a pool with its own write
    // procedure receives single bytes too. Only the low 8 bits are written.
    return dp_write(pool, &byte, 1, 1) == 1 ? c : -1;
}

int16_t VQS_DataPool_DPUnGetc(VQSObject pool, int16_t c) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotUnGetc);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_ungetc(r->inner, c);
    // Nothing lies before the start, so there is nothing to push back, and the logical position
    // can't become negative.
    if (logical_position(r) == 0) return -1;
    dp_drop_mark(r);
    if (r->pushbackCount >= r->pushbackCapacity) {
        // The capacity runs 4, 8, 16 and so on. The record is updated only after realloc
        // succeeded, so a failure keeps the pending bytes.
        int32_t capacity = r->pushbackCapacity ? r->pushbackCapacity * 2 : kPushbackStart;
        auto *grown = static_cast<unsigned char *>(std::realloc(r->pushback, static_cast<size_t>(capacity)));
        if (!grown) {
            TB_CORE_CALL(dp_location(kSlotUnGetc), errno);
            return -1;
        }
        r->pushback = grown;
        r->pushbackCapacity = capacity;
    }
    // The byte goes onto the stack only; the file or the memory buffer isn't changed, even if c
    // differs from the byte that was read there.
    r->pushback[r->pushbackCount++] = static_cast<unsigned char>(c & 0xff);
    return c;
}

int16_t VQS_DataPool_DPFlush(VQSObject pool) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotFlush);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_flush(r->inner);
    dp_drop_mark(r);
    if (is_kind(r, kKindFile)) return r->stream && std::fflush(r->stream) == 0 ? 0 : -1;
    // For memory, flushing means giving back unused room. Frequent flushes between writes make the
    // buffer shrink and grow each time.
    return trim_buffer(r, dp_location(kSlotFlush)) ? 0 : -1;
}

// No option can be read from this class: any name succeeds and leaves *value null.
int16_t VQS_DataPool_DPGetOption(VQSObject pool, const char *name, char **value) {
    if (value) *value = nullptr;
    if (!pool || !name || !value) {
        fail(kSlotGetOption);
        return -1;
    }
    return 0;
}

int16_t VQS_DataPool_DPSetOption(VQSObject pool, const char *name, const char *value) {
    DataPoolRecord *r = dp_record(pool);
    if (!r || !name) {
        fail(kSlotSetOption);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return 0;
    dp_drop_mark(r);
    // Unknown names, and the threshold on a pool that isn't temporary, are accepted and ignored,
    // so callers can set options without asking for the pool's kind.
    if (std::strcmp(name, "DPOption Temporary Threshold") != 0 || !is_temporary(r)) return 0;
    if (!value || !*value) {
        fail(kSlotSetOption);
        return -1;
    }
    int64_t n = 0;
    for (const char *p = value; *p; ++p) {
        // Checking n before the multiplication keeps it from overflowing, however long the digit
        // string is. The last digit can still lift n over the limit, which the check after the
        // loop catches. Signs and blanks are rejected like any other non-digit.
        if (*p < '0' || *p > '9' || n > kMaxPoolSize) {
            fail(kSlotSetOption);
            return -1;
        }
        n = n * 10 + (*p - '0');
    }
    if (n > kMaxPoolSize) {
        fail(kSlotSetOption);
        return -1;
    }
    // Takes effect when a write next has to grow the buffer. Content already above the new
    // threshold stays in memory until then.
    r->threshold = n;
    return 0;
}

int16_t VQS_DataPool_DPChangeAccessMode(VQSObject pool, const char *mode) {
    DataPoolRecord *r = dp_record(pool);
    const int32_t loc = dp_location(kSlotChangeAccessMode);
    if (!r || !mode) {
        fail(kSlotChangeAccessMode);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_change_access_mode(r->inner, mode);
    dp_drop_mark(r);
    char *copy = copy_text(mode);
    if (!copy) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    if (is_kind(r, kKindFile)) {
        // The file is opened again by its path, so pools over a standard stream or a bare
        // descriptor cannot change their mode.
        if (r->standardStream || !r->stream || !r->path) {
            cp_freeA(copy);
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, r->path);
            return -1;
        }
        // The new stream first: a failed open leaves the pool with its old stream and mode.
        std::fflush(r->stream);
        FILE *next = nullptr;
        if (is_temporary(r)) {
            // The identity comes from the stream still open, so the path is accepted only if it
            // still names the pool's own temporary file.
            struct stat same;
            if (::fstat(::fileno(r->stream), &same) == 0) next = open_own_file(r->path, mode, &same);
        } else {
            std::string m = stream_mode(mode);
            next = ZUFopen(r->path, m.c_str());
        }
        if (!next) {
            cp_freeA(copy);
            TB_CORE_ERROR(TB_ERRKIND_CALL, errno, loc, TB_MSG_CALL_FAILED, r->path);
            return -1;
        }
        int16_t result = 0;
        // A failed close is reported, but the pool still moves to the new stream, because the old
        // one can't be used after fclose either way.
        if (std::fclose(r->stream) != 0) {
            TB_CORE_ERROR(TB_ERRKIND_OS, errno, loc, kMsgCloseFailed, r->path);
            result = -1;
        }
        r->stream = next;
        cp_freeA(r->mode);
        r->mode = copy;
        clear_pushback(r);
        return result;
    }
    cp_freeA(r->mode);
    r->mode = copy;
    clear_pushback(r);
    // A memory pool keeps its content and returns to the start whatever the new mode is. In "ab"
    // or "at" the next write still goes to the end, as DPWrite moves the position there.
    r->position = 0;
    return trim_buffer(r, loc) ? 0 : -1;
}

int16_t VQS_DataPool_DPGetAccessMode(VQSObject pool, char **mode) {
    if (mode) *mode = nullptr;
    DataPoolRecord *r = dp_record(pool);
    if (!r || !mode) {
        fail(kSlotGetAccessMode);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_get_access_mode(r->inner, mode);
    // The caller gets its own copy to release. A pool without a mode succeeds with null.
    if (r->mode && !(*mode = copy_text(r->mode))) {
        TB_CORE_NO_MEMORY(dp_location(kSlotGetAccessMode));
        return -1;
    }
    return 0;
}

int16_t VQS_DataPool_DPSetEncoding(VQSObject pool, const char *encoding) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotSetEncoding);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_set_encoding(r->inner, encoding);
    // Copied before the old text is freed, so a failure keeps the old encoding. Null is valid and
    // clears it. The name is only stored here; none of the reads and writes above look at it.
    char *copy = copy_text(encoding);
    if (encoding && !copy) {
        TB_CORE_NO_MEMORY(dp_location(kSlotSetEncoding));
        return -1;
    }
    cp_freeA(r->encoding);
    r->encoding = copy;
    return 0;
}

int16_t VQS_DataPool_DPGetEncoding(VQSObject pool, char **encoding) {
    if (encoding) *encoding = nullptr;
    DataPoolRecord *r = dp_record(pool);
    if (!r || !encoding) {
        fail(kSlotGetEncoding);
        return -1;
    }
    if (is_kind(r, kKindPassthrough)) return dp_get_encoding(r->inner, encoding);
    if (r->encoding && !(*encoding = copy_text(r->encoding))) {
        TB_CORE_NO_MEMORY(dp_location(kSlotGetEncoding));
        return -1;
    }
    return 0;
}

// ---- calls through the table ----

int32_t dp_read(VQSObject pool, void *buffer, int32_t size, int32_t count) {
    VQSProc p = slot_of(pool, kSlotRead);
    // The procedure takes the address of a buffer pointer. It gets the address of this function's
    // parameter, so a pointer it stores there doesn't reach the caller.
    return p ? reinterpret_cast<DPReadProc>(p)(pool, &buffer, 0, size, count) : 0;
}
int32_t dp_write(VQSObject pool, const void *buffer, int32_t size, int32_t count) {
    VQSProc p = slot_of(pool, kSlotWrite);
    // The byte count the C functions pass along; the implementation checks size and count.
    const int64_t bytes = static_cast<int64_t>(size) * count;
    const int32_t passed = bytes < 0 || bytes > kMaxPoolSize ? 0 : static_cast<int32_t>(bytes);
    return p ? reinterpret_cast<DPWriteProc>(p)(pool, buffer, passed, size, count) : 0;
}
int32_t dp_tell(VQSObject pool) {
    VQSProc p = slot_of(pool, kSlotTell);
    return p ? reinterpret_cast<DPTellProc>(p)(pool) : 0;
}
int16_t dp_seek(VQSObject pool, int32_t offset, int32_t origin) {
    VQSProc p = slot_of(pool, kSlotSeek);
    return p ? reinterpret_cast<DPSeekProc>(p)(pool, offset, origin) : -1;
}
int16_t dp_eof(VQSObject pool) {
    VQSProc p = slot_of(pool, kSlotEof);
    return p ? reinterpret_cast<DPEofProc>(p)(pool) : -1;
}
int16_t dp_close(VQSObject *pool) {
    if (!pool) {
        fail(kSlotClose);
        return -1;
    }
    // A successful close sets the variable to null, so closing the same variable again ends here
    // with 0.
    if (!*pool) return 0;
    VQSProc p = slot_of(*pool, kSlotClose);
    if (!p) return -1;
    int16_t st = reinterpret_cast<DPCloseProc>(p)(*pool);
    if (st == 0) *pool = nullptr;
    return st;
}
int16_t dp_getc(VQSObject pool) {
    VQSProc p = slot_of(pool, kSlotGetc);
    return p ? reinterpret_cast<DPGetcProc>(p)(pool) : -1;
}
int16_t dp_putc(VQSObject pool, int16_t c) {
    VQSProc p = slot_of(pool, kSlotPutc);
    return p ? reinterpret_cast<DPPutcProc>(p)(pool, c) : -1;
}
int16_t dp_ungetc(VQSObject pool, int16_t c) {
    VQSProc p = slot_of(pool, kSlotUnGetc);
    return p ? reinterpret_cast<DPPutcProc>(p)(pool, c) : -1;
}
char *dp_gets(VQSObject pool, char *buffer, int32_t size) {
    VQSProc p = slot_of(pool, kSlotGets);
    if (!p) return nullptr;
    if (wide_slot(pool, kSlotGets)) return DPGetsAToW(pool, &buffer, size);
    return reinterpret_cast<DPGetsProc>(p)(pool, &buffer, size);
}
int16_t dp_copy_file(VQSObject source, VQSObject destination, int16_t closeBoth) {
    // The source's table chooses the procedure here, while dp_copy_bytes uses the destination's. A
    // pool that replaces one of these slots is asked only when it stands on that side.
    VQSProc p = slot_of(source, kSlotCopyFile);
    return p ? reinterpret_cast<DPCopyFileProc>(p)(source, destination, closeBoth) : -1;
}
int16_t dp_copy_bytes(VQSObject destination, VQSObject source, int32_t count) {
    VQSProc p = slot_of(destination, kSlotCopyBytes);
    return p ? reinterpret_cast<DPCopyBytesProc>(p)(destination, source, count) : -1;
}
int16_t dp_big_read(VQSObject pool, void *buffer, int32_t count) {
    VQSProc p = slot_of(pool, kSlotBigRead);
    // The procedure receives the address of the local count, so a number it writes back is lost
    // and the caller learns only the status.
    return p ? reinterpret_cast<DPBigReadProc>(p)(pool, &buffer, &count) : -1;
}
int16_t dp_big_write(VQSObject pool, const void *buffer, int32_t count) {
    VQSProc p = slot_of(pool, kSlotBigWrite);
    return p ? reinterpret_cast<DPBigWriteProc>(p)(pool, buffer, count) : -1;
}
int16_t dp_flush(VQSObject pool) {
    VQSProc p = slot_of(pool, kSlotFlush);
    return p ? reinterpret_cast<DPFlushProc>(p)(pool) : -1;
}
int16_t dp_get_option(VQSObject pool, const char *name, char **value) {
    // Cleared before the slot is looked up, so the caller finds null after any failure to reach
    // the procedure.
    if (value) *value = nullptr;
    VQSProc p = slot_of(pool, kSlotGetOption);
    if (!p) return -1;
    if (!wide_slot(pool, kSlotGetOption)) return reinterpret_cast<DPGetOptionProc>(p)(pool, name, value);
    TBWChar *wname = nullptr, *wvalue = nullptr;
    int16_t st = to_wide(name, &wname) ? 0 : -1;
    if (st == 0) st = reinterpret_cast<int16_t (*)(VQSObject, const TBWChar *, TBWChar **)>(p)(pool, wname, &wvalue);
    // value may be null in the wide case, and then the text is simply dropped. wvalue is freed
    // below either way.
    if (st == 0 && value && !to_narrow(wvalue, value)) st = -1;
    cp_freeW(wname);
    cp_freeW(wvalue);
    return st;
}
int16_t dp_set_option(VQSObject pool, const char *name, const char *value) {
    return call_text_in(pool, kSlotSetOption, name, value);
}
int16_t dp_change_access_mode(VQSObject pool, const char *mode) {
    return call_text_in(pool, kSlotChangeAccessMode, mode);
}
int16_t dp_to_string(VQSObject pool, int32_t *count, char **text) {
    if (text) *text = nullptr;
    if (count) *count = 0;
    VQSProc p = slot_of(pool, kSlotToString);
    if (!p) return -1;
    if (!wide_slot(pool, kSlotToString)) return reinterpret_cast<DPToStringProc>(p)(pool, count, text);
    TBWChar *w = nullptr;
    int16_t st = reinterpret_cast<int16_t (*)(VQSObject, int32_t *, TBWChar **)>(p)(pool, count, &w);
    if (st == 0 && text && !to_narrow(w, text)) st = -1;
    cp_freeW(w);
    return st;
}
int16_t dp_get_access_mode(VQSObject pool, char **mode) { return call_text_out(pool, kSlotGetAccessMode, mode); }
int16_t dp_mark(VQSObject pool, int32_t limit) {
    VQSProc p = slot_of(pool, kSlotMark);
    return p ? reinterpret_cast<DPMarkProc>(p)(pool, limit) : -1;
}
int16_t dp_reset(VQSObject pool) {
    VQSProc p = slot_of(pool, kSlotReset);
    return p ? reinterpret_cast<DPResetProc>(p)(pool) : -1;
}
int16_t dp_read_available(VQSObject pool, uint8_t **buffer, int32_t *count) {
    VQSProc p = slot_of(pool, kSlotReadAvailable);
    return p ? reinterpret_cast<DPReadAvailableProc>(p)(pool, buffer, count) : -1;
}
int16_t dp_read_available_into_buffer(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count) {
    VQSProc p = slot_of(pool, kSlotReadAvailableIntoBuffer);
    return p ? reinterpret_cast<DPReadAvailableIntoBufferProc>(p)(pool, buffer, size, count) : -1;
}
int16_t dp_set_encoding(VQSObject pool, const char *encoding) {
    return call_text_in(pool, kSlotSetEncoding, encoding);
}
int16_t dp_get_encoding(VQSObject pool, char **encoding) { return call_text_out(pool, kSlotGetEncoding, encoding); }

int64_t dp_length_to_end(VQSObject pool, int32_t location) {
    // Works by seeking to the end and back: at position 30 of 100 it returns 70. Seeking drops
    // pushback and mark in the file and memory kinds, but since here already counts pushed back
    // bytes as unread, the pool reads on from the same place. A stream that can't seek, such as a
    // pipe, gives -1.
    int32_t here = dp_tell(pool);
    if (dp_seek(pool, 0, 2) != 0) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    int32_t end = dp_tell(pool);
    if (dp_seek(pool, here, 0) != 0) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    return end >= here ? end - here : 0;
}

TBStatus dp_install(VQSObject pool, int32_t slot, VQSProc proc) {
    // The object gets its own table first; writing into a shared one would change the procedure
    // for other objects as well.
    TBStatus st = make_vepv_private(pool);
    EPV *t = st == 0 ? pool_table(pool) : nullptr;
    if (!t || slot >= t->slotCount) return -1;
    __atomic_store_n(&t->slots[slot], proc, __ATOMIC_RELEASE);
    // wide_slot asks for the kind of the slot, so on objects that are all wide or keep kinds per
    // slot the new procedure has to be marked narrow. Otherwise the calls above would hand it wide
    // texts. An installed procedure must therefore take narrow ones.
    if (object_flags(pool) & (VQS_OBJ_ALL_WIDE | VQS_OBJ_PER_SLOT_KINDS))
        return VQSObject_SetFunctionMultibyte(pool, kDataPoolLevel, slot, VQS_KIND_NARROW);
    return 0;
}

} // namespace tb::core
