// Private data of the error-system objects, shared by the files of this folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "internal/java_frame_seam.h"
#include "objects/object_system.h"

namespace tb::core {

struct ErrThread {
    std::atomic<int32_t> refs{1};
    uint32_t info = 0;
    // The seed and flag pushed by the error system the thread is active in, and the
    // records dropped on this thread's behalf (disabled registration, re-entry, no
    // system): they count into the seed and raise the drop flag, so the seed test of a
    // value-returning call still sees the failure. The Java binding's frame reads them
    // as memory (internal/java_frame_seam.h).
    ErrorSeedCells cells;
    // The manager generation the thread was attached under (a new manager attaches anew).
    int32_t generation = 0;
    // The ids of the error systems that took a record of this thread (one or a few): as
    // the thread ends, its records are taken out of each (err_thread_records_end).
    std::mutex heldLock;
    std::vector<int32_t> held;
};

// Notes that the system `id` holds a record of the thread.
void err_thread_note_system(ErrThread *t, int32_t id);
// The thread ends: its records leave every error system that holds them, so that neither
// their memory nor the cost of the lists outlives the thread. Records made without a
// thread (every thread's) stay.
void err_thread_records_end(ErrThread *t);

// The number of systems in the table of live systems (those a thread's end may still take
// records from): a system leaves it as it is deleted.
size_t err_live_systems();

// A record was dropped on the calling thread: keep the failure visible to the seed test.
void err_note_dropped();

// The manager's generation (err_manager_generation), which a new manager moves.
extern std::atomic<int32_t> err_generation_cell;
// What err_thread_cells answers for a thread attached under the current manager already,
// read in place; null when err_thread_cells must be asked (null, or not attached yet).
inline const ErrorSeedCells *err_thread_cells_attached(ErrThread *t) {
    return t && t->generation == err_generation_cell.load(std::memory_order_acquire) ? &t->cells : nullptr;
}

namespace err {

inline constexpr uint32_t kRecordVersion = 0x01010300u;
inline constexpr uint32_t kSystemVersion = 0x01010300u;
inline constexpr uint32_t kHandlerVersion = 0x01000300u;
inline constexpr uint32_t kManagerVersion = 0x01000300u;
inline constexpr const char16_t *kRecordClass = u"com.vexo.error.VQSError";
inline constexpr const char16_t *kSystemClass = u"com.vexo.error.VQSErrorSystem";
inline constexpr const char16_t *kHandlerClass = u"com.vexo.error.VQSErrorHandler";
inline constexpr const char16_t *kEventHandlerClass = u"com.vexo.error.VQSEventErrorHandler";
inline constexpr const char16_t *kLogHandlerClass = u"com.vexo.error.VQSLogErrorHandler";
inline constexpr const char16_t *kManagerClass = u"com.vexo.error.VQSErrorManager";

struct Data {
    virtual ~Data() = default;
};

struct RecordData : Data {
    int32_t line = 0, type = 0, code = 0, location = 0, message = 0, time = 0;
    std::string string, file, stamp;
    bool hasString = false, hasFile = false, hasStamp = false;
    ErrThread *thread = nullptr;
    VQSObject process = nullptr;
    ~RecordData() override;
};

struct Suspension {
    ErrThread *thread;
    int32_t level;
    VQSObject previous;
};

struct SystemData : Data {
    int32_t counter = 0;
    VQSObject last = nullptr;
    std::vector<VQSObject> list;
    std::string stack;
    bool stackValid = false;
    std::vector<ErrThread *> attached;
    std::vector<int32_t> attachCounts;
    std::vector<ErrThread *> active;
    std::vector<Suspension> suspended;
    std::vector<VQSObject> handlers;
    int32_t id = 0;
    int32_t registering = -1;
    int32_t status = 0;
};

enum class HandlerKind { Base, Event, Log };

struct HandlerData : Data {
    HandlerKind kind = HandlerKind::Base;
    ErrPerformProc perform = nullptr;
    // The systems it is registered with, by id, without references: a system holds its
    // handlers, and its end takes itself off the lists of its handlers.
    std::vector<std::pair<int32_t, VQSObject>> systems;
    int32_t matchCode = 0, matchLocation = 0, matchMessage = 0, matchType = 0;
    std::string matchString = "*";
    bool hasMatchString = true;
    int32_t status = 0;
    std::vector<VQSObject> listeners; // event handler
    std::string logFile;              // log handler
    bool hasLogFile = false;
};

struct ManagerData : Data {
    // The listener on the process manager (24115, 24116) and the manager it listens on
    // (compared only, never dereferenced once that manager may be gone).
    VQSObject threadListener = nullptr;
    VQSObject listenedManager = nullptr;
    std::vector<std::string> prefixes;
    std::vector<VQSObject> systems;
    VQSObject defaultHandler = nullptr;
    VQSObject defaultSystem = nullptr;
    int32_t status = 0;
};

// The private data of an object made by this folder (stored in the word of its last level).
template <class T> T *data_of(VQSObject o) {
    if (!o || !o->vepv || o->vepv->levelCount < 1) return nullptr;
    return dynamic_cast<T *>(reinterpret_cast<Data *>(o->levelWords[o->vepv->levelCount - 1]));
}

// Allocates an object of `cls` and hangs `data` off it; one reference; null on failure.
VQSObject make_object(const char16_t *cls, uint32_t version, Data *data, int32_t loc);

// Scoped object locks (default time-out); `ok()` tells whether the lock was had.
class ReadLock {
  public:
    explicit ReadLock(VQSObject o) : o_(o), st_(VQS_VQSObject_LockForRead(o, -1)) {}
    ~ReadLock() { release(); }
    void release() {
        if (st_ == 0 && o_) VQS_VQSObject_ReleaseReadLock(o_);
        o_ = nullptr;
    }
    TBStatus status() const { return st_; }
  private:
    VQSObject o_;
    TBStatus st_;
};
class WriteLock {
  public:
    explicit WriteLock(VQSObject o) : o_(o), st_(VQS_VQSObject_LockForWrite(o, -1)) {}
    ~WriteLock() { release(); }
    void release() {
        if (st_ == 0 && o_) VQS_VQSObject_ReleaseWriteLock(o_);
        o_ = nullptr;
    }
    TBStatus status() const { return st_; }
  private:
    VQSObject o_;
    TBStatus st_;
};

// Case-sensitive whole-text wildcard match ('*', '?', '\' escapes).
bool match_wildcards(const char *pattern, const char *text);
// Case-insensitive match of `pattern` against the start of `text`: the matched length
// (shortest), or -1.
int32_t match_prefix_ci(const char *pattern, const char *text);

// A new heap copy (cp_freeA) of a text; null for an empty optional.
char *dup_text(const std::string &s);

// The calling thread's system (`current`) or the system with the id, with one reference
// for the caller; null after registering the failure (107 when there is none) at `loc`.
VQSObject find_system(bool current, int32_t id, int32_t loc);

// The prefixes of the manager, copied (empty without a manager).
std::vector<std::string> manager_prefixes();

// Reference counting that accepts null.
inline void addref(VQSObject o) {
    if (o) VQS_VQSObject_AddRef(o);
}
inline void release(VQSObject o) {
    if (o) VQS_VQSObject_ReleaseRef(o);
}

} // namespace err
} // namespace tb::core
