// The process manager and the process object.
//
// The manager's object write lock guards its tables (known threads, known processes,
// the cached current process, start records, thread handles, idle entries); it is never
// held while a listener runs, while a thread is joined or while a new thread is awaited.
#define TB_SOURCE "src/zelkutil/VQSProcessManager"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core_report.h"
#include "errors/errors.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "platform/thread_record.h"
#include "process_manager.h"
#include "mutex/recursive_mutex.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "threads.h"
#include "util/callbacks.h"
#include "values/typed_value.h"

namespace tb::core {

// The four resets are called from shutdown_thread_classes once the manager has stopped, together
// with clearing the two flags kept here, so that a later register_thread_classes registers every
// class anew.
void reset_thread_class_registration();
void reset_mutex_registration();
void reset_signal_event_registration();
void reset_runnable_registration();

namespace {

// Report locations: each number is handed to the TB_CORE macros to tell which method reported.
// Those of the manager's methods are offsets from this base, so an error from GetCurrentThread
// carries 102700 + 13 = 102713.
constexpr int32_t kBase = 102700;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocGetSingleton = kBase + 2;
constexpr int32_t kLocGetCurrentProcess = kBase + 10;
constexpr int32_t kLocGetCurrentThread = kBase + 13;
constexpr int32_t kLocGetThreadByInfo = kBase + 16;
constexpr int32_t kLocGetProcessByInfo = kBase + 19;
constexpr int32_t kLocCreateThread = kBase + 22;
constexpr int32_t kLocWaitForMultipleSignals = kBase + 25;
constexpr int32_t kLocIsKnownThreadByInfo = kBase + 28;
constexpr int32_t kLocGetKnownThreadList = kBase + 31;
constexpr int32_t kLocCreateSuspendedThread = kBase + 34;
constexpr int32_t kLocRegisterIdleCallback = kBase + 37;
constexpr int32_t kLocDeRegisterIdleCallback = kBase + 40;
constexpr int32_t kLocOnCreation = 2084;
constexpr int32_t kLocReleaseRef = 2088;
constexpr int32_t kLocNewThread = 2120;
constexpr int32_t kLocListener = 2066;
constexpr int32_t kLocIdleProc = 6939;
constexpr int32_t kLocEventWait = 103467;

constexpr int32_t kProcessBase = 103050;
constexpr int32_t kLocProcessRegister = kProcessBase + 1;
constexpr int32_t kLocGetName = kProcessBase + 10;
constexpr int32_t kLocGetProcessInfo = kProcessBase + 13;

// Both bounds are in milliseconds, 60 seconds for a new thread to confirm its start and 15 seconds
// for runnables to end at shutdown. process_manager_set_bounds replaces them and brings them back
// when given a negative value.
constexpr int32_t kDefaultStartWait = 60000;
constexpr int32_t kDefaultShutdownWait = 15000;

// ---- start records ----

// States of a start handshake; only CreateThread moves Waiting to Go or Abandoned, only
// the new thread moves Waiting to Failed.
enum StartState : int { kWaiting, kGo, kAbandoned, kFailed };

// Shared by the creating call, the manager's two tables and the new thread, so whichever lets go
// last frees it. The thread can therefore outlive both the CreateThread call and the manager and
// still read its arguments here.
struct StartRecord {
    std::vector<VQSObject> args; // copies of the caller's array; counted ones referenced
    int32_t count = 0;
    VQSObject runnable = nullptr; // one reference
    VQSObject started = nullptr;  // the new thread confirms its start
    VQSObject go = nullptr;       // the creator lets it run (or abandons it)
    uint64_t generation = 0;      // of the manager that started it
    std::atomic<int> state{kWaiting};
    // Stored by the new thread before it signals started and read by the creator only after that
    // signal, so the creator sees the real id and not the initial 0.
    std::atomic<uint32_t> threadId{0};
    // Set as the last step of the thread's body, after its objects are dropped. Once true, only
    // the thread's exit work remains, which is why the holders of the handle then join instead of
    // detaching.
    std::atomic<bool> ended{false};

    // The thread's own hold on the arguments and the runnable ends with its body; the
    // two handshake events stay until the last holder of the record lets go, since the
    // creator may still be waiting on them.
    void drop_objects() {
        for (VQSObject o : args)
            if (o && (object_flags(o) & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
        // Clearing the array and nulling the runnable below make a second call harmless: the
        // thread calls this at the end of its body, and the destructor calls it again.
        args.clear();
        if (runnable) VQSObject_ReleaseRef(runnable);
        runnable = nullptr;
    }
    ~StartRecord() {
        drop_objects();
        if (started) VQSObject_ReleaseRef(started);
        if (go) VQSObject_ReleaseRef(go);
    }
};

// A std::thread that is still joinable must not be destroyed, since that ends the process. Code
// that removes a handle from the table therefore moves the thread out first and passes it to
// let_go.
struct ThreadHandle {
    std::thread thread;
    std::shared_ptr<StartRecord> record;
};

// Pairs a runnable with the id its callback was registered under. The pointer carries no
// reference, so the caller keeps the runnable alive until it takes the callback off again.
struct IdleEntry {
    VQSObject runnable;
    int32_t callbackId;
};

// Hangs on the manager object's level word from the end of manager_on_creation until
// manager_on_destruction. The generation tells managers apart across a stop and restart, so that
// thread slots filled under an earlier one are not taken for this one's.
struct ManagerRecord {
    uint64_t generation = 0;
    // The manager's one listener object: on the manager for 24116, on the global
    // registry for 400 and 401 (when it runs), on each started runnable for 24117.
    VQSObject listener = nullptr;
    VQSObject registry = nullptr; // the registry the listener was registered on
    std::map<uint32_t, VQSObject> threads;   // one reference each
    std::map<uint32_t, VQSObject> processes; // one reference each
    VQSObject currentProcess = nullptr;      // one reference of its own
    // Keyed by runnable, as is handles, but with a shorter life. An entry here goes when the end
    // notice of the runnable arrives, while its handle stays until the next CreateThread for that
    // runnable, shutdown, unload or destruction lets go of the thread.
    std::map<VQSObject, std::shared_ptr<StartRecord>> starts;
    std::map<VQSObject, ThreadHandle> handles;
    std::vector<IdleEntry> idle;
};

// Doubles as the validity check of the manager's methods: null for a null object, for one whose
// tables do not reach the manager's level, and for one whose record is not set. The level count is
// tested first because the level word may be read only if that level exists.
ManagerRecord *record_of(VQSObject manager) {
    if (!manager || !manager->vepv || manager->vepv->levelCount <= kProcessManagerLevel) return nullptr;
    return reinterpret_cast<ManagerRecord *>(manager->levelWords[kProcessManagerLevel]);
}

// ---- process-wide state ----

struct Singleton {
    std::mutex m;
    VQSObject manager = nullptr;
};
Singleton &singleton() {
    static auto *s = new Singleton; // reached from thread-exit paths: never destroyed
    return *s;
}
// Counts managers made in this process. The first gets generation 1, so the 0 in a fresh OwnSlot
// matches no manager.
std::atomic<uint64_t> g_generation{0};
std::atomic<int32_t> g_startWait{kDefaultStartWait};
std::atomic<int32_t> g_shutdownWait{kDefaultShutdownWait};
std::atomic<int32_t> g_liveThreads{0};
// -1 means not registered and 0 registered. The register functions return at once on 0, and
// shutdown_thread_classes sets both back to -1.
int16_t g_processRegistered = -1;
int16_t g_managerRegistered = -1;

// The manager with a reference, or null; registers nothing. The global interface
// registry is asked first; the manager this module made serves while the registry is
// not running or holds none yet (during start-up, before its registration).
VQSObject acquire_manager() {
    if (VQSObject vqx = VQXGetGlobalVQX()) {
        int16_t match = kMatchNone;
        VQSObject found = nullptr;
        // The match value is not looked at; the found object counts only if the lookup returned 0
        // and record_of accepts it. The reference that came with it passes to the caller, or is
        // released when the object is turned down.
        if (VQXLookupInterface(vqx, kProcessManagerClass, kProcessManagerVersion, 0, nullptr, 0, &match, &found) == 0 &&
            found) {
            if (record_of(found)) return found;
            VQSObject_ReleaseRef(found); // not a manager of this module
        }
    }
    Singleton &s = singleton();
    // The mutex covers both the null test and the added reference. Without it process_manager_stop
    // could clear the pointer and release the manager between the two.
    std::lock_guard<std::mutex> g(s.m);
    if (!s.manager || VQSObject_AddRef(s.manager) != 0) return nullptr;
    return s.manager;
}

uint32_t own_thread_id() {
    uint32_t id = 0;
    ZUGetCurrentThreadID(&id);
    return id;
}

void raise_thread_detach(uint64_t generation);

// The calling thread's own thread object, without a reference: the known-threads table
// holds it. Arms the thread-exit notice.
struct OwnSlot {
    uint64_t generation = 0;
    VQSObject thread = nullptr;
    bool started = false; // a thread of CreateThread: counted live until its very end
    // The detach notice goes out before the count drops, so a thread still busy with its notice is
    // counted by process_manager_live_threads. Threads not started by CreateThread leave the count
    // alone.
    ~OwnSlot() {
        if (thread) raise_thread_detach(generation);
        if (started) g_liveThreads.fetch_sub(1);
    }
};
// A ThreadRecord: a thread that first meets the manager in its last destructors is
// followed to its end as any other. A thread with no record (no memory) has no slot to keep.
using Slots = ::tb::platform::ThreadRecord<OwnSlot>;

// ---- locks ----

class ManagerLock {
  public:
    // The constructor may fail to get the lock, for instance by running into the default timeout,
    // so status() has to be checked before the tables are touched. The status is also the record
    // of ownership: 0 means the lock is held.
    ManagerLock(VQSObject manager, bool write) : manager_(manager), write_(write) {
        status_ = write ? VQS_VQSObject_LockForWrite(manager, VQS_TIMEOUT_DEFAULT)
                        : VQS_VQSObject_LockForRead(manager, VQS_TIMEOUT_DEFAULT);
    }
    ~ManagerLock() { unlock(); }
    TBStatus status() const { return status_; }
    // Can be called early and again by the destructor. Setting the status to -1 after the release
    // keeps the lock from being released twice, and a lock that was never taken is not released at
    // all.
    void unlock() {
        if (status_ != 0) return;
        if (write_) VQS_VQSObject_ReleaseWriteLock(manager_);
        else VQS_VQSObject_ReleaseReadLock(manager_);
        status_ = -1;
    }
    ManagerLock(const ManagerLock &) = delete;
    ManagerLock &operator=(const ManagerLock &) = delete;

  private:
    VQSObject manager_;
    bool write_;
    TBStatus status_;
};

// Ends our hold on a thread: joins one that has finished, detaches one still running
// (never kills it), and never joins the calling thread itself.
void let_go(std::thread &t, bool ended) {
    // A default-made or moved-from thread has nothing to join, and CreateThread passes one
    // whenever the runnable had no earlier thread. Joining or detaching it would throw.
    if (!t.joinable()) return;
    // The test for the calling thread matters when the last release of the manager, or a listener,
    // runs on a thread of CreateThread: joining itself would never return, so it is detached.
    if (ended && t.get_id() != std::this_thread::get_id()) t.join();
    else t.detach();
}

// ---- slots through the method tables ----

template <typename Proc> Proc slot_of(VQSObject object, int32_t level, int32_t slot) {
    // The cast is not checked, so Proc must be the signature of exactly this level and slot. Calls
    // go through the object's own table, so a class that replaced a method has its version called;
    // the wrappers below turn an empty slot into -1.
    return reinterpret_cast<Proc>(thread_class_slot(object, level, slot));
}

// The event comes back with a reference that the caller releases, as new_thread_proc and
// on_shutdown do after signalling it.
int32_t runnable_get_event(VQSObject runnable, int32_t slot, VQSObject *event) {
    auto proc = slot_of<RunnableGetEventProc>(runnable, kRunnableLevel, slot);
    return proc ? proc(runnable, event) : -1;
}
int32_t runnable_set_flag(VQSObject runnable, int32_t slot, int32_t value) {
    auto proc = slot_of<RunnableSetFlagProc>(runnable, kRunnableLevel, slot);
    return proc ? proc(runnable, value) : -1;
}
int32_t runnable_action(VQSObject runnable, int32_t slot) {
    auto proc = slot_of<RunnableActionProc>(runnable, kRunnableLevel, slot);
    return proc ? proc(runnable) : -1;
}
int32_t runnable_run(VQSObject runnable, const VQSObject *objects, int32_t count) {
    auto proc = slot_of<RunnableRunProc>(runnable, kRunnableLevel, kRunnableRun);
    return proc ? proc(runnable, objects, count) : -1;
}

TBStatus manager_listener(VQSObject listener, VQSObject event);

// Sends the end notice of a runnable's body (24117, the runnable as source, no data)
// to the runnable's listeners.
void raise_runnable_ended(VQSObject runnable) {
    // Only an answer of exactly 0 means somebody listens. In the other cases, a failed query
    // included, no event object is built.
    int16_t listening = -1;
    if (GIIsListener(runnable, kEventRunnableEnded, &listening) != 0 || listening != 0) return;
    VQSObject notice = VQSCreateEvent(runnable, nullptr, kEventRunnableEnded);
    if (!notice) {
        TB_CORE_CALL(kLocNewThread, -1);
        return;
    }
    TBStatus st = GINotifyListeners(runnable, notice);
    if (st != 0) TB_CORE_CALL(kLocNewThread, st);
    VQSObject_ReleaseRef(notice);
}

// ---- the thread procedure of CreateThread ----

void new_thread_proc(std::shared_ptr<StartRecord> rec) {
    if (OwnSlot *slot = Slots::get()) slot->started = true; // the thread-exit notice ends its count of live threads
    // Make this thread known (24115) before confirming the start, so that the creator
    // finds its object.
    int32_t st = -1;
    // Asking for the current thread through the manager has two effects wanted here: it puts this
    // thread in the known-threads table and fills its slot, which arms the exit notice. The
    // returned reference is given back at once, because the table keeps its own.
    if (VQSObject manager = acquire_manager()) {
        auto getCurrent = slot_of<PmGetObjectProc>(manager, kProcessManagerLevel, kPmGetCurrentThread);
        VQSObject self = nullptr;
        st = getCurrent ? getCurrent(manager, &self) : -1;
        if (self) VQSObject_ReleaseRef(self);
        VQSObject_ReleaseRef(manager);
    }
    rec->threadId.store(own_thread_id());
    if (st != 0) {
        TB_CORE_CALL(kLocNewThread, st);
        int expected = kWaiting;
        // Moves the state only if it is still waiting. If the creator gave up first the state
        // stays abandoned, and the creator's decision stands.
        rec->state.compare_exchange_strong(expected, kFailed);
    }
    // Signalled after a failure too, so that the creator wakes at once and reads the failed state
    // instead of sitting out its whole start bound.
    signal_event_signal(rec->started);
    if (st == 0) {
        int32_t go = kNo;
        // No time limit is needed because the creator signals go on both outcomes, after storing
        // either go or abandoned. A thread that failed above skips the wait, since nobody signals
        // it.
        signal_event_wait(rec->go, -1, kYes, &go);
    }
    // The event only wakes the thread; the state decides. An abandoned or failed thread goes
    // straight to dropping its objects, without running the runnable and without raising its end
    // notice.
    if (rec->state.load() == kGo) {
        VQSObject runnable = rec->runnable;
        VQSObject startEvent = nullptr, endEvent = nullptr;
        bool running = false;
        st = runnable_get_event(runnable, kRunnableGetStartEvent, &startEvent);
        // The end event is fetched before anything runs, so that it can still be signalled below
        // when a later step or the run itself fails. Each step runs only if the one before
        // returned 0, and the start event is signalled once the running flag is set.
        if (st == 0) st = runnable_get_event(runnable, kRunnableGetEndEvent, &endEvent);
        if (st == 0) st = runnable_action(runnable, kRunnableStartRunning);
        if (st == 0 && (st = runnable_set_flag(runnable, kRunnableSetRunning, kYes)) == 0) running = true;
        if (st == 0) st = signal_event_signal(startEvent);
        if (startEvent) VQSObject_ReleaseRef(startEvent);
        if (st == 0) {
            VQSObject_AddRef(runnable);
            st = runnable_run(runnable, rec->args.empty() ? nullptr : rec->args.data(), rec->count);
            VQSObject_ReleaseRef(runnable);
        }
        if (st != 0) TB_CORE_CALL(kLocNewThread, st);
        // Cleared only if it was set above, and before the end notice and the end event, so that
        // those who react to either find the runnable no longer marked as running.
        if (running) runnable_set_flag(runnable, kRunnableSetRunning, kNo);
        // Raised before the end event is signalled: the manager's listener removes the start entry
        // on this notice, so code that waits for the end event and then starts the same runnable
        // again is not turned away as already running.
        raise_runnable_ended(runnable);
        if (endEvent) {
            signal_event_signal(endEvent);
            VQSObject_ReleaseRef(endEvent);
        }
    }
    // The objects go before ended is set, so whoever sees ended as true knows the thread no longer
    // holds the arguments or the runnable.
    rec->drop_objects();
    rec->ended.store(true);
    rec.reset();
}

// ---- thread exit ----

void raise_thread_detach(uint64_t generation) {
    // Runs in the last destructors of a leaving thread, when the manager may already have been
    // stopped. Nothing is announced then.
    VQSObject manager = acquire_manager();
    if (!manager) return;
    ManagerRecord *r = record_of(manager);
    // A slot filled under an earlier manager says nothing about the tables of this one. With
    // generation 1 in the slot and 2 in the record, the notice is skipped.
    if (r && r->generation == generation) {
        VQSObject thread = nullptr;
        // This lookup only finds, whereas GetThreadByInfo would make a new object for a thread
        // about to vanish. The reference it adds keeps the object alive while the listener removes
        // it from the table and drops the table's reference.
        VQS_VQSProcessManager_IsKnownThreadByInfo(manager, own_thread_id(), &thread);
        if (thread) {
            VQSNotifyListenersOfObject(manager, thread, kEventThreadDetach);
            VQSObject_ReleaseRef(thread);
        }
    }
    VQSObject_ReleaseRef(manager);
}

// ---- shutdown ----

// Drops the cached current process (the manager's own reference).
void drop_current_process(ManagerRecord *r) {
    if (r->currentProcess) {
        // This is the release that VQSProcess_ReleaseRef itself builds on. Calling it directly
        // keeps clear of that override, which may look up the manager and ask for its lock, while
        // callers of this function may already hold the lock.
        VQS_VQSObject_ReleaseRef(r->currentProcess);
        r->currentProcess = nullptr;
    }
}

// Asks every started runnable to terminate, then polls until all their threads have ended or the
// bound has passed. Finished threads are joined as they are found; those left at the deadline are
// detached.
void on_shutdown(VQSObject manager) {
    ManagerRecord *r = record_of(manager);
    {
        ManagerLock lock(manager, true);
        if (lock.status() != 0) {
            TB_CORE_CALL(kLocListener, lock.status());
            return;
        }
        for (auto &[runnable, rec] : r->starts) {
            VQSObject terminate = nullptr;
            if (runnable_get_event(runnable, kRunnableGetTerminateEvent, &terminate) == 0) {
                signal_event_signal(terminate);
                VQSObject_ReleaseRef(terminate);
            }
        }
    }
    // The clock starts after the terminate events are signalled, and the one deadline serves all
    // the threads together, not each in turn.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_shutdownWait.load());
    for (;;) {
        std::vector<std::thread> done;
        int32_t active = 0;
        {
            ManagerLock lock(manager, true);
            if (lock.status() != 0) {
                TB_CORE_CALL(kLocListener, lock.status());
                return;
            }
            for (auto it = r->handles.begin(); it != r->handles.end();) {
                if (it->second.record->ended.load()) {
                    // The thread is moved out before its entry is erased and joined only after the
                    // lock is released. A leaving thread reads the known-threads table on its way
                    // out, so joining it with the write lock held would leave each waiting for the
                    // other.
                    done.push_back(std::move(it->second.thread));
                    it = r->handles.erase(it);
                } else {
                    ++active;
                    ++it;
                }
            }
            if (active == 0) drop_current_process(r);
        }
        for (auto &t : done) let_go(t, true);
        if (active == 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Sleeps 50 ms or whatever is left, if that is less. With a bound of 120 ms the table is
        // looked at after about 0, 50, 100 and 120 ms, and the last look ends the loop.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                                   deadline - now));
    }
    // The bound has passed: the runnables still running did not heed the terminate
    // event. They are let go, not killed; their start records stay until they end.
    std::vector<std::thread> running;
    {
        ManagerLock lock(manager, true);
        if (lock.status() != 0) return;
        for (auto &[runnable, h] : r->handles) running.push_back(std::move(h.thread));
        r->handles.clear();
    }
    for (auto &t : running) let_go(t, false);
}

// Unlike shutdown this does not wait: threads whose body has ended are joined, the others
// detached. The handles are moved out under the lock and let go after it.
void on_unload(VQSObject manager) {
    ManagerRecord *r = record_of(manager);
    std::vector<ThreadHandle> handles;
    {
        ManagerLock lock(manager, true);
        if (lock.status() != 0) {
            TB_CORE_CALL(kLocListener, lock.status());
            return;
        }
        for (auto &[runnable, h] : r->handles) handles.push_back(std::move(h));
        r->handles.clear();
        drop_current_process(r);
    }
    for (auto &h : handles) let_go(h.thread, h.record->ended.load());
}

// Serves every event the manager listens to: a runnable's end drops its start entry, a thread's
// exit drops its table entry, and shutdown and unload let go of the threads. Once the event has
// been read it returns 0, as later failures are only reported.
TBStatus manager_listener(VQSObject listener, VQSObject event) {
    uint32_t type = 0;
    VQSObject source = nullptr, data = nullptr;
    TBStatus st = thread_event_read(event, &type, &data);
    if (st == 0 && type == kEventRunnableEnded) st = VQXGetEventSource(event, &source);
    if (st != 0) {
        TB_CORE_CALL(kLocListener, st);
        if (data && is_counted(data)) VQSObject_ReleaseRef(data);
        return st;
    }
    VQSObject manager = acquire_manager();
    ManagerRecord *r = record_of(manager);
    // Only the current manager's own listener acts; one left behind by an earlier
    // manager does nothing.
    bool ours = r && r->listener == listener;
    if (type == kEventRunnableEnded && source) {
        // CreateThread registers the listener anew for each start, so each end takes one
        // registration off again. This happens even if the listener belongs to an earlier manager,
        // which would otherwise stay on the runnable's list.
        GIDeregisterListener(source, listener, kEventRunnableEnded);
        if (ours) {
            // Declared ahead of the lock so that it is destroyed after it. If this is the last
            // hold on the record, its destructor releases events and objects, and that should not
            // happen with the manager locked.
            std::shared_ptr<StartRecord> gone;
            ManagerLock lock(manager, true);
            if (lock.status() == 0) {
                auto it = r->starts.find(source);
                if (it != r->starts.end() && it->second->ended.load() == false) {
                    gone = std::move(it->second);
                    r->starts.erase(it);
                }
            } else {
                TB_CORE_CALL(kLocListener, lock.status());
            }
            lock.unlock();
        }
    } else if (type == kEventThreadDetach && ours && data) {
        uint32_t id = 0;
        auto getInfo = slot_of<ThreadGetThreadInfoProc>(data, kThreadLevel, kThreadGetThreadInfo);
        if (getInfo && getInfo(data, &id) == 0) {
            // Taken out of the table under the lock but released after it, because the release may
            // destroy the thread object.
            VQSObject forgotten = nullptr;
            {
                ManagerLock lock(manager, true);
                if (lock.status() == 0) {
                    auto it = r->threads.find(id);
                    if (it != r->threads.end()) {
                        forgotten = it->second;
                        r->threads.erase(it);
                    }
                } else {
                    TB_CORE_CALL(kLocListener, lock.status());
                }
            }
            // The slot holds the object without a reference, so its pointer is cleared before the
            // table's reference goes. Otherwise a later GetCurrentThread on this thread could hand
            // out an object that no longer exists.
            if (OwnSlot *slot = Slots::find(); slot && forgotten && slot->thread == forgotten) slot->thread = nullptr;
            if (forgotten) VQSObject_ReleaseRef(forgotten);
        }
    } else if (type == kEventShutdown && ours) {
        on_shutdown(manager);
    } else if (type == kEventUnload && ours) {
        on_unload(manager);
    }
    // The event's objects came with a reference only when they count references.
    for (VQSObject o : {source, data})
        if (o && is_counted(o)) VQSObject_ReleaseRef(o);
    if (manager) VQSObject_ReleaseRef(manager);
    return 0;
}

// ---- idle callbacks ----

int16_t idle_proc(int32_t, intptr_t, intptr_t, intptr_t user) {
    // The user value is the runnable as RegisterIdleCallback passed it. It is run with no
    // arguments on whichever thread works off the idle callbacks, and a failure is reported but
    // still answered with 0.
    auto runnable = reinterpret_cast<VQSObject>(user);
    int32_t st = runnable_run(runnable, nullptr, 0);
    if (st != 0) TB_CORE_CALL(kLocIdleProc, st);
    return 0;
}

// ---- lifecycle of the manager object ----

// Takes the manager's listener off the registry it was registered on.
void leave_registry(ManagerRecord *r) {
    if (!r->registry) return;
    // The stored pointer carries no reference, so it is used only while it is still the running
    // registry. If that registry has stopped or been replaced, the pointer is just forgotten.
    if (r->registry == VQXGetGlobalVQX()) {
        VQXDeregisterListener(r->registry, r->listener, kEventShutdown);
        VQXDeregisterListener(r->registry, r->listener, kEventUnload);
    }
    r->registry = nullptr;
}

// Builds the record completely before hanging it on the object. A failure at any step undoes the
// earlier ones and returns with the level word untouched, so no pointer to a deleted record is
// left behind.
TBStatus manager_on_creation(VQSObject manager) {
    auto *r = new (std::nothrow) ManagerRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    // fetch_add returns the value before the addition, so the first manager gets 0 + 1 = 1.
    r->generation = g_generation.fetch_add(1) + 1;
    r->listener = thread_event_listener(&manager_listener, kLocOnCreation);
    TBStatus st = r->listener ? 0 : -1;
    if (st == 0) st = GIRegisterListener(manager, r->listener, kEventThreadDetach, 0);
    // Shutdown and unload come from the global registry; without a running registry the
    // manager hears neither (process_manager_stop still lets go of everything).
    if (VQSObject vqx = VQXGetGlobalVQX(); st == 0 && vqx) {
        st = VQXRegisterListener(vqx, r->listener, kEventShutdown, 0);
        if (st == 0) {
            // Noted between the two registrations, so that when the second fails, leave_registry
            // below still takes the first one off.
            r->registry = vqx;
            st = VQXRegisterListener(vqx, r->listener, kEventUnload, 0);
        }
    }
    if (st != 0) {
        TB_CORE_CALL(kLocOnCreation, st);
        if (r->listener) {
            GIDeregisterListener(manager, r->listener, kEventThreadDetach);
            leave_registry(r);
            VQSObject_ReleaseRef(r->listener);
        }
        delete r;
        return st;
    }
    manager->levelWords[kProcessManagerLevel] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

// The listener comes off the registry and the runnables, and the idle callbacks are taken off,
// before the listener and the record are freed, since they would otherwise be reached through
// stale pointers. An object whose creation failed has no record and returns at once.
TBStatus manager_on_destruction(VQSObject manager) {
    ManagerRecord *r = record_of(manager);
    if (!r) return 0;
    // The manager's own lists go with it; the registry's and the runnables' stay.
    leave_registry(r);
    for (auto &[runnable, rec] : r->starts) GIDeregisterListener(runnable, r->listener, kEventRunnableEnded);
    for (const IdleEntry &e : r->idle) ZUDeRegisterCallback(e.callbackId);
    drop_current_process(r);
    for (auto &[id, p] : r->processes) VQS_VQSObject_ReleaseRef(p);
    for (auto &[id, t] : r->threads) VQSObject_ReleaseRef(t);
    // Threads still running are detached and keep their start record through their own shared
    // hold, so deleting the manager's record does not pull the arguments from under them.
    for (auto &[runnable, h] : r->handles) let_go(h.thread, h.record->ended.load());
    VQSObject_ReleaseRef(r->listener);
    delete r;
    manager->levelWords[kProcessManagerLevel] = 0;
    return 0;
}

bool valid_truth(int32_t v) { return v == kYes || v == kNo; }

} // namespace

// ---- the process object ----

int32_t VQS_VQSProcess_GetName(VQSObject process, char **name) {
    if (!process || !name) {
        TB_CORE_INVALID(kLocGetName);
        return -1;
    }
    *name = nullptr;
    TBStatus st = VQS_VQSObject_LockForWrite(process, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(kLocGetName, st);
        return st;
    }
    // The longest text is 6 characters of "/proc/", up to 20 digits and 4 of "/exe", which with
    // the closing zero makes 31, so 64 bytes are enough.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%lu/exe", static_cast<unsigned long>(process->levelWords[kProcessLevel]));
    char path[PATH_MAX];
    ssize_t n = readlink(link, path, sizeof path - 1);
    // Saved at once, because releasing the lock may itself change errno before the error is
    // reported.
    int err = errno;
    VQS_VQSObject_ReleaseWriteLock(process);
    if (n < 0) {
        TB_CORE_ERROR(64, err, kLocGetName, 1001, nullptr);
        return -1;
    }
    // readlink writes no closing zero, which is why it was offered one byte less than the buffer
    // holds. On success the caller receives a copy of its own to free.
    path[n] = '\0';
    char *copy = cp_strdupA(path);
    if (!copy) {
        TB_CORE_NO_MEMORY(kLocGetName);
        return -1;
    }
    *name = copy;
    return 0;
}

int32_t VQS_VQSProcess_GetProcessInfo(VQSObject process, uint32_t *processId) {
    if (!process || !processId) {
        TB_CORE_INVALID(kLocGetProcessInfo);
        return -1;
    }
    *processId = static_cast<uint32_t>(process->levelWords[kProcessLevel]);
    return 0;
}

// Stands in the root ReleaseRef slot of process objects, so that one which nobody but the
// manager's table holds also leaves the table. Without it every process ever asked about would
// stay known until the manager is destroyed.
TBStatus VQSProcess_ReleaseRef(VQSObject process) {
    if (!process) return 0;
    int32_t count = 0;
    TBStatus st = VQS_VQSObject_LockForWrite(process, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(kLocReleaseRef, st);
        return st;
    }
    VQS_VQSObject_GetRefCount(process, &count);
    VQS_VQSObject_ReleaseWriteLock(process);
    // Read before the release, after which the object may be gone.
    auto pid = static_cast<uint32_t>(process->levelWords[kProcessLevel]);
    st = VQS_VQSObject_ReleaseRef(process);
    if (st != 0) {
        TB_CORE_CALL(kLocReleaseRef, st);
        return st;
    }
    // The count was taken before our release: 2 means the caller and the table, so only the table
    // is left now. The current process, while cached, has a third reference and stays.
    if (count != 2) return 0;
    // Only the manager's table held it besides us: the manager lets go of it.
    VQSObject manager = acquire_manager();
    if (!manager) return 0;
    ManagerRecord *r = record_of(manager);
    VQSObject dropped = nullptr;
    {
        ManagerLock lock(manager, true);
        if (lock.status() == 0 && r) {
            auto it = r->processes.find(pid);
            // The entry must still hold this very object, as the id may meanwhile have been given
            // a new one. The cached current process is left in the table.
            if (it != r->processes.end() && it->second == process && r->currentProcess != process) {
                dropped = it->second;
                r->processes.erase(it);
            }
        }
    }
    // Released after the lock, since it can destroy the process object, and through the root
    // release so that this method is not entered again.
    if (dropped) VQS_VQSObject_ReleaseRef(dropped);
    VQSObject_ReleaseRef(manager);
    return 0;
}

// ---- the manager's methods ----

int32_t VQS_VQSProcessManager_GetCurrentThread(VQSObject manager, VQSObject *thread) {
    ManagerRecord *r = record_of(manager);
    if (!r || !thread) {
        TB_CORE_INVALID(kLocGetCurrentThread);
        return -1;
    }
    *thread = nullptr;
    // The short way for a thread that is already known: no lock, because the slot is the thread's
    // own and the table holds the reference behind it. The generation must match, since a pointer
    // left from a stopped manager may no longer be valid.
    if (const OwnSlot *slot = Slots::find(); slot && slot->thread && slot->generation == r->generation) {
        TBStatus st = VQSObject_AddRef(slot->thread);
        if (st != 0) {
            TB_CORE_CALL(kLocGetCurrentThread, st);
            return st;
        }
        *thread = slot->thread;
        return 0;
    }
    // Goes through the method table, so a replaced GetThreadByInfo is respected. For a thread not
    // yet known, that method makes the object, fills the slot and announces the thread.
    auto byInfo = slot_of<PmGetByIdProc>(manager, kProcessManagerLevel, kPmGetThreadByInfo);
    int32_t st = byInfo ? byInfo(manager, own_thread_id(), thread) : -1;
    if (st != 0) TB_CORE_CALL(kLocGetCurrentThread, st);
    return st;
}

// Finds or makes the object for an id, so an id not seen before becomes known just by being asked
// about. Use IsKnownThreadByInfo to ask without that effect.
int32_t VQS_VQSProcessManager_GetThreadByInfo(VQSObject manager, uint32_t threadId, VQSObject *thread) {
    ManagerRecord *r = record_of(manager);
    if (!r || !thread) {
        TB_CORE_INVALID(kLocGetThreadByInfo);
        return -1;
    }
    *thread = nullptr;
    VQSObject found = nullptr;
    bool made = false;
    {
        // A write lock from the start, although the thread is often found: lookup and insertion
        // have to be one step, or two callers could make two objects for the same id.
        ManagerLock lock(manager, true);
        if (lock.status() != 0) {
            TB_CORE_CALL(kLocGetThreadByInfo, lock.status());
            return lock.status();
        }
        auto it = r->threads.find(threadId);
        if (it != r->threads.end()) {
            found = it->second;
        } else {
            found = VQSObject_AllocateObjectImpl(kThreadClass, kThreadClassVersion, 0, 0);
            if (!found) {
                TB_CORE_CALL(kLocGetThreadByInfo, -1);
                return -1;
            }
            thread_object_set_id(found, threadId);
            try {
                r->threads.emplace(threadId, found); // the table keeps the allocation's reference
            } catch (const std::bad_alloc &) {
                VQSObject_ReleaseRef(found);
                TB_CORE_NO_MEMORY(kLocGetThreadByInfo);
                return -1;
            }
            made = true;
            // A slot is private to its thread, so it is filled only when the caller asks for its
            // own id. Asking about another thread leaves the caller's slot as it is.
            if (OwnSlot *slot = threadId == own_thread_id() ? Slots::get() : nullptr) {
                slot->generation = r->generation;
                slot->thread = found;
            }
        }
        // A second reference, for the caller, beside the table's. Taken under the lock, so that
        // the object cannot leave the table and be freed in between.
        TBStatus st = VQSObject_AddRef(found);
        if (st != 0) {
            TB_CORE_CALL(kLocGetThreadByInfo, st);
            return st;
        }
    }
    // Announced outside the lock: listeners may call back into the manager.
    if (made) VQSNotifyListenersOfObject(manager, found, kEventThreadKnown);
    *thread = found;
    return 0;
}

// An unknown id is not an error: the result is 0 with a null thread, so callers must test the
// pointer as well as the status. A thread that is found comes with a reference.
int32_t VQS_VQSProcessManager_IsKnownThreadByInfo(VQSObject manager, uint32_t threadId, VQSObject *thread) {
    ManagerRecord *r = record_of(manager);
    if (!r || !thread) {
        TB_CORE_INVALID(kLocIsKnownThreadByInfo);
        return -1;
    }
    *thread = nullptr;
    ManagerLock lock(manager, false);
    if (lock.status() != 0) {
        TB_CORE_CALL(kLocIsKnownThreadByInfo, lock.status());
        return lock.status();
    }
    auto it = r->threads.find(threadId);
    if (it == r->threads.end()) return 0;
    TBStatus st = VQSObject_AddRef(it->second);
    if (st != 0) {
        TB_CORE_CALL(kLocIsKnownThreadByInfo, st);
        return st;
    }
    *thread = it->second;
    return 0;
}

// The caller gets a malloc'd array, to be freed, with one reference on each thread, to be
// released. The order is by ascending thread id, as the map keeps it. With no known threads the
// result is 0 with a null array and a count of 0.
int32_t VQS_VQSProcessManager_GetKnownThreadList(VQSObject manager, VQSObject **threads, int32_t *count) {
    ManagerRecord *r = record_of(manager);
    if (!r || !threads || !count) {
        TB_CORE_INVALID(kLocGetKnownThreadList);
        return -1;
    }
    *threads = nullptr;
    *count = 0;
    ManagerLock lock(manager, false);
    if (lock.status() != 0) {
        TB_CORE_CALL(kLocGetKnownThreadList, lock.status());
        return lock.status();
    }
    if (r->threads.empty()) return 0;
    auto *list = static_cast<VQSObject *>(std::malloc(sizeof(VQSObject) * r->threads.size()));
    if (!list) {
        TB_CORE_NO_MEMORY(kLocGetKnownThreadList);
        return -1;
    }
    int32_t n = 0;
    for (auto &[id, t] : r->threads) {
        VQSObject_AddRef(t);
        list[n++] = t;
    }
    *threads = list;
    *count = n;
    return 0;
}

// Works as GetThreadByInfo does, but raises no event for a new object. The id is not checked
// against the system, so a result of 0 does not mean that such a process exists.
int32_t VQS_VQSProcessManager_GetProcessByInfo(VQSObject manager, uint32_t processId, VQSObject *process) {
    ManagerRecord *r = record_of(manager);
    if (!r || !process) {
        TB_CORE_INVALID(kLocGetProcessByInfo);
        return -1;
    }
    *process = nullptr;
    ManagerLock lock(manager, true);
    if (lock.status() != 0) {
        TB_CORE_CALL(kLocGetProcessByInfo, lock.status());
        return lock.status();
    }
    VQSObject found = nullptr;
    auto it = r->processes.find(processId);
    if (it != r->processes.end()) {
        found = it->second;
    } else {
        found = VQSObject_AllocateObjectImpl(kProcessClass, kProcessVersion, 0, 0);
        if (!found) {
            TB_CORE_CALL(kLocGetProcessByInfo, -1);
            return -1;
        }
        found->levelWords[kProcessLevel] = processId;
        try {
            r->processes.emplace(processId, found);
        } catch (const std::bad_alloc &) {
            VQS_VQSObject_ReleaseRef(found);
            TB_CORE_NO_MEMORY(kLocGetProcessByInfo);
            return -1;
        }
    }
    TBStatus st = VQSObject_AddRef(found);
    if (st != 0) {
        TB_CORE_CALL(kLocGetProcessByInfo, st);
        return st;
    }
    *process = found;
    return 0;
}

int32_t VQS_VQSProcessManager_GetCurrentProcess(VQSObject manager, VQSObject *process) {
    ManagerRecord *r = record_of(manager);
    if (!r || !process) {
        TB_CORE_INVALID(kLocGetCurrentProcess);
        return -1;
    }
    *process = nullptr;
    {
        // The cached process needs only a read lock. It has to be released before the lookup
        // below, because GetProcessByInfo takes the write lock on the same manager.
        ManagerLock lock(manager, false);
        if (lock.status() != 0) {
            TB_CORE_CALL(kLocGetCurrentProcess, lock.status());
            return lock.status();
        }
        if (r->currentProcess) {
            TBStatus st = VQSObject_AddRef(r->currentProcess);
            if (st != 0) {
                TB_CORE_CALL(kLocGetCurrentProcess, st);
                return st;
            }
            *process = r->currentProcess;
            return 0;
        }
    }
    auto byInfo = slot_of<PmGetByIdProc>(manager, kProcessManagerLevel, kPmGetProcessByInfo);
    VQSObject found = nullptr;
    int32_t st = byInfo ? byInfo(manager, static_cast<uint32_t>(getpid()), &found) : -1;
    if (st != 0) {
        TB_CORE_CALL(kLocGetCurrentProcess, st);
        return st;
    }
    {
        ManagerLock lock(manager, true);
        if (lock.status() != 0) {
            VQSObject_ReleaseRef(found);
            TB_CORE_CALL(kLocGetCurrentProcess, lock.status());
            return lock.status();
        }
        // Tested again because another thread may have filled the cache while no lock was held.
        // The cache takes a reference of its own, and the one from the lookup passes to the
        // caller.
        if (!r->currentProcess && VQSObject_AddRef(found) == 0) r->currentProcess = found;
    }
    *process = found;
    return 0;
}

// Starts the runnable in two steps: the new thread first makes itself known and signals started,
// then waits for go. The caller thus either receives the thread's object or an error, and on an
// error before go the runnable is not run at all.
int32_t VQS_VQSProcessManager_CreateThread(VQSObject manager, VQSObject runnable, const VQSObject *objects, int32_t count,
                                           VQSObject *thread) {
    ManagerRecord *r = record_of(manager);
    if (!r || !runnable || !thread || count < 0 || (count > 0 && !objects)) {
        TB_CORE_INVALID(kLocCreateThread);
        return -1;
    }
    *thread = nullptr;
    std::shared_ptr<StartRecord> rec;
    try {
        rec = std::make_shared<StartRecord>();
        rec->args.assign(objects, objects + count);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocCreateThread);
        return -1;
    }
    rec->count = count;
    for (VQSObject o : rec->args)
        if (o && (object_flags(o) & VQS_OBJ_COUNTED)) VQSObject_AddRef(o);
    // Stored only if the reference was really added, so the record's destructor does not release
    // one it never had. The early return below relies on that destructor to give back everything
    // gathered so far.
    if (VQSObject_AddRef(runnable) == 0) rec->runnable = runnable;
    rec->started = signal_event_create(kLocCreateThread);
    rec->go = signal_event_create(kLocCreateThread);
    rec->generation = r->generation;
    if (!rec->runnable || !rec->started || !rec->go) {
        TB_CORE_CALL(kLocCreateThread, -1);
        return -1;
    }
    {
        ManagerLock lock(manager, true);
        if (lock.status() != 0) {
            TB_CORE_CALL(kLocCreateThread, lock.status());
            return lock.status();
        }
        // One live start per runnable: a runnable runs again only after its thread ended.
        auto live = r->starts.find(runnable);
        // The end notice usually has removed the entry by now. One that is still there but marked
        // as ended is no obstacle and is overwritten below.
        if (live != r->starts.end() && !live->second->ended.load()) {
            TB_CORE_ERROR(8, 0, kLocCreateThread, 118, "runnable already running");
            return -1;
        }
        std::thread previous;
        auto old = r->handles.find(runnable);
        try {
            if (old != r->handles.end()) {
                // Moved out before the entry is erased, because destroying a joinable thread would
                // end the process. The join itself waits until the lock is released.
                previous = std::move(old->second.thread);
                r->handles.erase(old);
            }
            r->starts[runnable] = rec;
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(kLocCreateThread);
            return -1;
        }
        if (TBStatus st = GIRegisterListener(runnable, r->listener, kEventRunnableEnded, 0); st != 0) {
            r->starts.erase(runnable);
            TB_CORE_CALL(kLocCreateThread, st);
            return st;
        }
        // Counted before the thread exists. The other way round, a very short thread could take
        // itself off first and drive the count below zero.
        g_liveThreads.fetch_add(1);
        try {
            // The thread receives its own copy of the shared pointer, so its record lives on even
            // if this call gives up and returns.
            ThreadHandle h{std::thread(new_thread_proc, rec), rec};
            r->handles.emplace(runnable, std::move(h));
        } catch (const std::system_error &e) {
            g_liveThreads.fetch_sub(1);
            r->starts.erase(runnable);
            GIDeregisterListener(runnable, r->listener, kEventRunnableEnded);
            TB_CORE_ERROR(8, e.code().value(), kLocCreateThread, 118, nullptr);
            return -1;
        } catch (const std::bad_alloc &) {
            // The thread may exist already: it waits for the go event, which abandons it.
            rec->state.store(kAbandoned);
            signal_event_signal(rec->go);
            r->starts.erase(runnable);
            GIDeregisterListener(runnable, r->listener, kEventRunnableEnded);
            TB_CORE_NO_MEMORY(kLocCreateThread);
            return -1;
        }
        // The new thread needs the manager's write lock to enter the table, and the earlier thread
        // may need a read lock to leave it. Holding the lock any longer would block the join below
        // and let the start wait run out.
        lock.unlock();
        // The earlier thread of this runnable has ended (its start record said so).
        let_go(previous, true);
    }
    // Wait, holding no lock, for the new thread to make itself known.
    int32_t started = kNo;
    signal_event_wait(rec->started, g_startWait.load(), kYes, &started);
    int expected = kWaiting;
    // Both parts are needed: started is also signalled by a thread that failed to make itself
    // known, and then the state is failed, not waiting.
    bool confirmed = started == kYes && rec->state.load() == kWaiting;
    // Succeeds only from waiting. If the thread has already reported failure, the exchange does
    // nothing and no go signal is sent, since that thread does not wait for one.
    if (!confirmed && rec->state.compare_exchange_strong(expected, kAbandoned)) {
        // Not confirmed in time: the thread is told it was abandoned and never runs the
        // runnable, however late it comes to its handshake.
        signal_event_signal(rec->go);
    }
    VQSObject self = nullptr;
    int32_t st = -1;
    if (confirmed) {
        auto byInfo = slot_of<PmGetByIdProc>(manager, kProcessManagerLevel, kPmGetThreadByInfo);
        // The thread entered the table before it confirmed, so this finds its object and adds the
        // reference that is handed to the caller at the end.
        st = byInfo ? byInfo(manager, rec->threadId.load(), &self) : -1;
        if (st != 0) {
            rec->state.store(kAbandoned);
            signal_event_signal(rec->go);
        }
    }
    if (!confirmed || st != 0) {
        std::thread abandoned;
        {
            ManagerLock lock(manager, true);
            if (lock.status() == 0) {
                auto s = r->starts.find(runnable);
                // Compared with this call's own record because no lock was held during the wait; a
                // later start of the same runnable may have put its own entry here, which must
                // stay.
                if (s != r->starts.end() && s->second == rec) r->starts.erase(s);
                auto h = r->handles.find(runnable);
                if (h != r->handles.end() && h->second.record == rec) {
                    abandoned = std::move(h->second.thread);
                    r->handles.erase(h);
                }
            }
        }
        GIDeregisterListener(runnable, r->listener, kEventRunnableEnded);
        // Detached and not joined, since a thread that is late to its handshake could hold up the
        // caller for an unknown time.
        let_go(abandoned, false);
        if (confirmed) TB_CORE_CALL(kLocCreateThread, st);
        else TB_CORE_ERROR(8, 0, kLocCreateThread, 118, nullptr);
        return -1;
    }
    // Stored before the signal: the thread reads the state as soon as it wakes, and would take
    // anything but go as a reason not to run.
    rec->state.store(kGo);
    st = signal_event_signal(rec->go);
    if (st != 0) {
        VQSObject_ReleaseRef(self);
        TB_CORE_CALL(kLocCreateThread, st);
        return st;
    }
    *thread = self;
    return 0;
}

int32_t VQS_VQSProcessManager_CreateSuspendedThread(VQSObject manager, VQSObject, const VQSObject *, int32_t,
                                                    VQSObject *thread) {
    if (thread) *thread = nullptr;
    (void)manager;
    TB_CORE_ERROR(8, 0, kLocCreateSuspendedThread, 144, nullptr);
    return -1;
}

// Returns 0 both when signalled and when time runs out; signaled tells the two apart. A timeout of
// -1 waits without limit, 0 only looks, and other values are milliseconds.
int32_t VQS_VQSProcessManager_WaitForMultipleSignals(VQSObject manager, const VQSObject *events, int32_t count,
                                                     int32_t reset, int32_t waitAll, int32_t timeout,
                                                     int32_t *signaled) {
    if (signaled) *signaled = kNo;
    if (!manager || !events || count < 1 || !signaled || !valid_truth(reset) || !valid_truth(waitAll)) {
        TB_CORE_INVALID(kLocWaitForMultipleSignals);
        return -1;
    }
    // All events are checked before the first wait, so a null at the end of the array cannot cause
    // a failure after earlier events have been waited for and perhaps reset.
    for (int32_t i = 0; i < count; ++i) {
        if (!events[i]) {
            TB_CORE_INVALID(kLocEventWait);
            TB_CORE_CALL(kLocWaitForMultipleSignals, -1);
            return -1;
        }
    }
    using Clock = std::chrono::steady_clock;
    // Other negative values count as bounded and put the deadline in the past. With -5, waiting
    // for all returns unsignalled at once, and waiting for any looks at each event once.
    bool bounded = timeout != -1 && timeout != 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeout : 0);
    auto remaining_ms = [&]() -> int64_t {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };
    if (waitAll == kYes) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t wait = timeout;
            if (bounded) {
                int64_t left = remaining_ms();
                if (left <= 0) return 0;
                // The events share one deadline: with a timeout of 1000, if the first takes 400
                // ms, the second may take about 600. They are waited for one after the other, not
                // as a single step, so with reset an early event may be used up although a later
                // one times out.
                wait = static_cast<int32_t>(left);
            }
            int32_t got = kNo;
            int32_t st = signal_event_wait(events[i], wait, reset, &got);
            if (st != 0) {
                TB_CORE_CALL(kLocWaitForMultipleSignals, st);
                return st;
            }
            if (got != kYes) return 0;
        }
        *signaled = kYes;
        return 0;
    }
    for (;;) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t got = kNo;
            // Looks without waiting. The first signalled event in array order ends the call, so
            // the events after it are neither looked at nor reset; which event it was is not
            // returned.
            int32_t st = signal_event_wait(events[i], 0, reset, &got);
            if (st != 0) {
                TB_CORE_CALL(kLocWaitForMultipleSignals, st);
                return st;
            }
            if (got == kYes) {
                *signaled = kYes;
                return 0;
            }
        }
        if (timeout == 0) return 0;
        // Waiting for any event is done by polling, so a signal may be noticed up to about 250 ms
        // late. With a timeout of 600 the events are looked at after about 0, 250, 500 and 600 ms.
        int64_t pause = 250;
        if (bounded) {
            int64_t left = remaining_ms();
            if (left <= 0) return 0;
            pause = std::min<int64_t>(pause, left);
        }
        ZUSleep(static_cast<int32_t>(pause));
    }
}

// Adds no reference to the runnable, so it must stay alive until DeRegisterIdleCallback or the end
// of the manager. Registering the same runnable twice makes two callbacks with two entries.
int32_t VQS_VQSProcessManager_RegisterIdleCallback(VQSObject manager, VQSObject runnable, int32_t interval) {
    ManagerRecord *r = record_of(manager);
    if (!r) {
        TB_CORE_INVALID(kLocRegisterIdleCallback);
        return -1;
    }
    ManagerLock lock(manager, true);
    if (lock.status() != 0) {
        TB_CORE_CALL(kLocRegisterIdleCallback, lock.status());
        return lock.status();
    }
    try {
        // Room is made before the callback is registered, so that the push_back below cannot fail
        // and leave a running callback that no entry knows of.
        r->idle.reserve(r->idle.size() + 1);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocRegisterIdleCallback);
        return -1;
    }
    int32_t id = 0;
    int16_t st = ZURegisterCallback(ZU_IDLE_CALLBACK, &idle_proc, &id, reinterpret_cast<intptr_t>(runnable), interval);
    if (st != 0) {
        TB_CORE_CALL(kLocRegisterIdleCallback, st);
        return st;
    }
    r->idle.push_back(IdleEntry{runnable, id});
    return 0;
}

int32_t VQS_VQSProcessManager_DeRegisterIdleCallback(VQSObject manager, VQSObject runnable) {
    ManagerRecord *r = record_of(manager);
    if (!r) {
        TB_CORE_INVALID(kLocDeRegisterIdleCallback);
        return -1;
    }
    ManagerLock lock(manager, true);
    if (lock.status() != 0) {
        TB_CORE_CALL(kLocDeRegisterIdleCallback, lock.status());
        return lock.status();
    }
    // Takes the first match, which is the oldest registration. A runnable registered twice needs
    // two calls.
    auto it = std::find_if(r->idle.begin(), r->idle.end(), [&](const IdleEntry &e) { return e.runnable == runnable; });
    if (it == r->idle.end()) return 150; // an answer, not a failure
    int16_t st = ZUDeRegisterCallback(it->callbackId);
    // The entry goes whatever the deregistration returned, so destruction does not try the same
    // callback id again. A failure is still reported to the caller.
    r->idle.erase(it);
    if (st != 0) {
        TB_CORE_CALL(kLocDeRegisterIdleCallback, st);
        return st;
    }
    return 0;
}

// ---- registration ----

int16_t VQS_VQSProcess_RegisterClass() {
    // Repeated calls do nothing once registration has succeeded. After a failure the flag stays at
    // -1, so the next call tries again.
    if (g_processRegistered == 0) return 0;
    VQSProcess_EPV table{};
    VQSProcess_InitTable(reinterpret_cast<EPV *>(&table), VQSProcess_VERSION);
    table.GetName = &VQS_VQSProcess_GetName;
    table.GetProcessInfo = &VQS_VQSProcess_GetProcessInfo;
    // The root level: only ReleaseRef is replaced.
    static const VQSProc root[VQS_ROOT_SLOT_COUNT] = {
        nullptr, nullptr, nullptr, reinterpret_cast<VQSProc>(&VQSProcess_ReleaseRef)};
    ThreadClassDefinition cls{kProcessClass, VQSProcess_VERSION, VQSProcess_MIN_VERSION, kRootClassName,
                         kObjectBaseVersion, kProcessLevel, reinterpret_cast<const EPV *>(&table),
                         VQSProcess_MethodNames, sizeof VQSProcess_MethodNames / sizeof VQSProcess_MethodNames[0],
                         VQSProcess_SlotCount, nullptr, nullptr, root, kLocProcessRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_processRegistered = 0;
    return st;
}

int16_t VQS_VQSProcessManager_RegisterClass() {
    if (g_managerRegistered == 0) return 0;
    VQSProcessManager_EPV table{};
    // The table is zeroed and initialised first and the methods are put in afterwards, so that the
    // initialisation cannot overwrite them.
    VQSProcessManager_InitTable(reinterpret_cast<EPV *>(&table), VQSProcessManager_VERSION);
    table.GetCurrentProcess = &VQS_VQSProcessManager_GetCurrentProcess;
    table.GetCurrentThread = &VQS_VQSProcessManager_GetCurrentThread;
    table.GetThreadByInfo = &VQS_VQSProcessManager_GetThreadByInfo;
    table.GetProcessByInfo = &VQS_VQSProcessManager_GetProcessByInfo;
    table.CreateThread = &VQS_VQSProcessManager_CreateThread;
    table.WaitForMultipleSignals = &VQS_VQSProcessManager_WaitForMultipleSignals;
    table.IsKnownThreadByInfo = &VQS_VQSProcessManager_IsKnownThreadByInfo;
    table.GetKnownThreadList = &VQS_VQSProcessManager_GetKnownThreadList;
    table.CreateSuspendedThread = &VQS_VQSProcessManager_CreateSuspendedThread;
    table.RegisterIdleCallback = &VQS_VQSProcessManager_RegisterIdleCallback;
    table.DeRegisterIdleCallback = &VQS_VQSProcessManager_DeRegisterIdleCallback;
    // The two idle methods are reached by slot only: the name map stops before them.
    ThreadClassDefinition cls{kProcessManagerClass, VQSProcessManager_VERSION, VQSProcessManager_MIN_VERSION,
                         kServiceBaseClass, kServiceBaseVersion, kProcessManagerLevel,
                         reinterpret_cast<const EPV *>(&table), VQSProcessManager_MethodNames,
                         sizeof VQSProcessManager_MethodNames / sizeof VQSProcessManager_MethodNames[0],
                         kPmRegisterIdleCallback, &manager_on_creation, &manager_on_destruction, nullptr,
                         kLocRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_managerRegistered = 0;
    return st;
}

// Registers everything the manager depends on, then the manager itself. Must have succeeded before
// process_manager_start, which allocates an object of the manager's class.
int16_t register_thread_classes() {
    // The generic interface, typed values, events and listeners come first: the runnable
    // and the manager derive from the one and send the others.
    if (TBStatus st = register_registry_classes(); st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        return st;
    }
    int16_t (*const steps[])() = {&VQS_VQSSignalEvent_RegisterClass, &VQS_VQSMutex_RegisterClass,
                                  &VQS_VQSThread_RegisterClass,      &VQS_VQSRunnable_RegisterClass,
                                  &VQS_VQSProcess_RegisterClass,     &VQS_VQSProcessManager_RegisterClass};
    // Stops at the first failure and leaves the earlier classes registered.
    for (auto step : steps) {
        int16_t st = step();
        if (st != 0) return st;
    }
    return 0;
}

// ---- the singleton ----

namespace {
// Calling it again while a manager exists changes nothing and returns 0. The allocation's
// reference belongs to the singleton until process_manager_stop gives it back.
int16_t create_manager() {
    Singleton &s = singleton();
    std::lock_guard<std::mutex> g(s.m);
    if (s.manager) return 0;
    VQSObject manager = VQSObject_AllocateObjectImpl(kProcessManagerClass, kProcessManagerVersion, 0, 0);
    if (!manager) {
        TB_CORE_CALL(kLocRegister, -1);
        return -1;
    }
    s.manager = manager;
    return 0;
}

} // namespace

int16_t process_manager_start() {
    int16_t st = create_manager();
    // The error manager attaches the threads this manager announces and detaches those
    // that leave.
    if (st == 0) st = err_listen_to_process_manager();
    return st;
}


// Cuts both ways by which acquire_manager finds the manager, the singleton and the registry, and
// then drops the singleton's reference. Others who still hold one keep the object alive, so it is
// not necessarily destroyed on return.
void process_manager_stop() {
    VQSObject manager;
    {
        Singleton &s = singleton();
        std::lock_guard<std::mutex> g(s.m);
        manager = s.manager;
        s.manager = nullptr;
    }
    if (!manager) return;
    // The registry's registration would keep the stopped manager alive and findable.
    if (VQSObject vqx = VQXGetGlobalVQX()) VQXDeregisterInterface(vqx, manager);
    // Released outside the singleton's mutex. Destruction may join threads that call
    // acquire_manager as they leave, and with the mutex held they would wait for it while this
    // thread waits for them.
    VQSObject_ReleaseRef(manager);
}

// The manager is stopped first, because its teardown still works with objects of these classes.
void shutdown_thread_classes() {
    process_manager_stop();
    g_processRegistered = -1;
    g_managerRegistered = -1;
    reset_thread_class_registration();
    reset_mutex_registration();
    reset_signal_event_registration();
    reset_runnable_registration();
}

// On success the caller owns a reference and has to release it. On failure the output is not
// written, so it should be set to null beforehand if it is going to be read.
int32_t process_manager_get(VQSObject *manager) {
    if (!manager) {
        TB_CORE_INVALID(kLocGetSingleton);
        return -1;
    }
    VQSObject m = acquire_manager();
    if (!m) {
        TB_CORE_ERROR(8, 0, kLocGetSingleton, 550, "com.vexo.VQSProcessManager");
        return -1;
    }
    *manager = m;
    return 0;
}

// For callers to whom a missing manager is no error: it reports nothing and returns null. A
// manager that is returned carries a reference to release.
VQSObject process_manager_peek() { return acquire_manager(); }

// The thread comes with a reference for the caller, while the manager's is given back here. If
// there is no manager, the thread output is left unwritten.
int32_t process_manager_current_thread(VQSObject *thread) {
    VQSObject manager = nullptr;
    int32_t st = process_manager_get(&manager);
    if (st != 0) return st;
    auto proc = slot_of<PmGetObjectProc>(manager, kProcessManagerLevel, kPmGetCurrentThread);
    st = proc ? proc(manager, thread) : -1;
    VQSObject_ReleaseRef(manager);
    return st;
}

// A negative value restores the default, while 0 is kept as a real bound. So (-1, 500) gives 60000
// ms for the start and 500 ms for the shutdown. A wait already in progress keeps the bound it
// read.
void process_manager_set_bounds(int32_t startWait, int32_t shutdownWait) {
    g_startWait.store(startWait < 0 ? kDefaultStartWait : startWait);
    g_shutdownWait.store(shutdownWait < 0 ? kDefaultShutdownWait : shutdownWait);
}

// Counts threads of CreateThread from just before their creation to the end of their slot's
// destructor, so detached and abandoned ones are included for as long as they really run.
int32_t process_manager_live_threads() { return g_liveThreads.load(); }

} // namespace tb::core
